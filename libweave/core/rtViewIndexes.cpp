// Builds of a view's spatial indexes spread over threads by container. After
// the first pass writes every net, the calling thread built the indexes of
// all containers one after the other while the workers waited for the next
// pass: at 1e5 nets that was a serial stretch of seconds.

#include "rtViewIndexes.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "db_CellView.h"
#include "db_KdTree.h"
#include "db_Lpp.h"
#include "kiv_threadgroup.h"
#include "rtFirstFailure.h"

namespace {

// Below this many objects to index, starting threads costs more than it saves.
constexpr int64_t s_threadedObjects = 16384;

// cost(container): the objects op will go through there, 0 when it has next
// to nothing to do.
template <class Op, class Cost>
void eachContainer(cdb::cellView* view, int threads, Op op, Cost cost)
{
    if (!view)
        return;
    std::vector<cdb::lpp*> all;
    for (const auto& entry : view->lpps())
        all.push_back(entry.first);
    for (cdb::lpp* container : view->refusedLpps())
        all.push_back(container);
    // The containers with work to do: the others take next to no time.
    std::vector<cdb::lpp*> heavy;
    int64_t queued = 0;
    for (cdb::lpp* c : all)
        if (const int64_t n = c && c->m_tree ? cost(*c) : 0; n > 0) {
            heavy.push_back(c);
            queued += n;
        }
    if (threads < 2 || heavy.size() < 2 || queued < s_threadedObjects) {
        for (cdb::lpp* c : all)
            op(c);
        return;
    }
    std::vector<cdb::lpp*> done = heavy;
    std::sort(done.begin(), done.end(), std::less<cdb::lpp*>());
    // Largest first, so that the last one to finish is a small one.
    std::stable_sort(heavy.begin(), heavy.end(),
                     [](const cdb::lpp* a, const cdb::lpp* b) { return a->m_count > b->m_count; });
    std::atomic<size_t> next{0};
    rtFirstFailure failure;
    auto work = [&] {
        for (;;) {
            const size_t k = next.fetch_add(1);
            if (k >= heavy.size() || failure.failed())
                return;
            failure.guard([&] { op(heavy[k]); });
        }
    };
    {
        kivThreadGroup group;
        const size_t helpers = std::min(size_t(threads), heavy.size()) - 1;
        group.reserve(helpers);
        // A thread the system refuses leaves its share to the others.
        for (size_t t = 0; t < helpers; ++t)
            if (!group.start(work))
                break;
        work();
        group.join();
    }
    failure.rethrow();
    // The rest, in the order of the serial walk.
    for (cdb::lpp* c : all)
        if (!std::binary_search(done.begin(), done.end(), c, std::less<cdb::lpp*>()))
            op(c);
}

} // namespace

void rtViewIndexesBuild(cdb::cellView* view, int threads)
{
    // A build goes through all of a container's objects.
    eachContainer(
        view, threads, [](cdb::lpp* c) { c->optimiseTree(false); },
        [](const cdb::lpp& c) { return c.m_tree->upToDate() ? int64_t(0) : int64_t(c.m_count); });
}

void rtViewIndexesPrepare(cdb::cellView* view, int threads)
{
    // A prepare builds only once the queue outgrew what a search scans;
    // with a few objects queued, as between the batches of a pass, it takes
    // microseconds, where starting and joining threads took milliseconds.
    eachContainer(
        view, threads, [](cdb::lpp* c) { c->prepareSearch(); },
        [](const cdb::lpp& c) {
            const cdb::kdtree& t = *c.m_tree;
            const bool builds = !t.upToDate() && (t.nodeCount() < 2 || t.pendingCount() > t.scanLimit());
            return builds ? int64_t(c.m_count) : int64_t(0);
        });
}
