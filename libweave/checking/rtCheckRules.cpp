// The rule check's driver: which layers have work, the nearby objects and
// their index, the nets on one or several threads, and the new markers
// sorted and without repeats.

#include "rtCheckRules.h"
#include "rtFirstFailure.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>

#include "db_CellView.h"
#include "db_Net.h"
#include "kiv_threadgroup.h"
#include "rtCheckTimers.h"
#include "rtDetailThreadLocals.h"
#include "rtNetCheck.h"
#include "rtTech.h"
#include "rtViewIndexes.h"

// Running totals in seconds, a separate copy for each thread, so time added on a worker does not
// show in the totals of the thread that started it. checkRules adds to the first one on the
// calling thread.
thread_local double t_CheckNearSeconds = 0.0;
thread_local double t_CheckNetSeconds = 0.0;
thread_local double t_CheckQuerySeconds = 0.0;
thread_local double t_CheckBuildSeconds = 0.0;
thread_local double t_CheckFreeSeconds = 0.0;
thread_local double t_CheckGroupSeconds = 0.0;
thread_local double t_CheckPinsSeconds = 0.0;

namespace {

using NearKept = std::vector<std::vector<rtCheckObj>>;

// Spare nearby-object lists of this thread, their capacity kept.
thread_local std::vector<std::unique_ptr<NearKept>> t_NearSpare;
// Lent out by checkScratchRects. Each thread has its own, so workers do not collide, but two users
// on one thread share the contents and must not overlap.
thread_local std::vector<cdb::Rect> t_ObjRects;

// The list leaves the pool while in use, so a second check on the same thread gets a different
// one. It comes back either without layers or with the emptied layers of an earlier check.
std::unique_ptr<NearKept> takeNearKept()
{
    if (t_NearSpare.empty())
        return std::make_unique<NearKept>();
    std::unique_ptr<NearKept> kept = std::move(t_NearSpare.back());
    t_NearSpare.pop_back();
    return kept;
}

void giveNearKept(std::unique_ptr<NearKept> kept)
{
    // Clearing the inner vectors, not the outer one, is what keeps their capacity. At most two
    // lists are kept per thread; a further one is freed on return.
    for (auto& layer : *kept)
        layer.clear();
    if (t_NearSpare.size() < 2)
        t_NearSpare.push_back(std::move(kept));
}

const char* netName(const cdb::net* n) { return n && n->name() ? n->name() : ""; }

// Asks the host between nets; true: the check stops there (a cancel, in a
// check that may end early).
bool checkCut()
{
    // The host is asked first, so it is reached even in a check that may not stop; swapping the
    // operands would silence it there.
    return !rtAskProgress() && t_CheckMayStop;
}

// Type, layer, box, then the nets' names element by element; a proper
// prefix first.
bool markerBefore(const rtMarker& a, const rtMarker& b)
{
    // Nets are compared by name and not by address, so the order does not change with where they
    // lie in memory. Markers whose nets differ only in identity tie, and the stable sort leaves
    // them as they came.
    if (a.type != b.type)
        return a.type < b.type;
    if (a.layer != b.layer)
        return a.layer < b.layer;
    const auto ka = std::make_tuple(a.box.x1, a.box.y1, a.box.x2, a.box.y2);
    const auto kb = std::make_tuple(b.box.x1, b.box.y1, b.box.x2, b.box.y2);
    if (ka != kb)
        return ka < kb;
    const size_t n = std::min(a.nets.size(), b.nets.size());
    for (size_t i = 0; i < n; ++i)
        if (const int c = std::strcmp(netName(a.nets[i]), netName(b.nets[i])))
            return c < 0;
    return a.nets.size() < b.nets.size();
}

bool sameMarker(const rtMarker& a, const rtMarker& b)
{
    // Compares the net pointers, so two different nets of the same name do not make two markers
    // equal.
    return a.type == b.type && a.layer == b.layer && a.box == b.box && a.nets == b.nets;
}

} // namespace

std::vector<cdb::Rect>& checkScratchRects() { return t_ObjRects; }

// The caller and up to threads - 1 helpers draw indexes from one counter, so a slow item holds up
// only its own thread. Returns true when a cancel left items undone, and rethrows the first
// failure.
bool rtCheckEach(size_t count, int threads, const std::function<void(size_t)>& work)
{
    std::atomic<size_t> next{0}, done{0};
    std::atomic<bool> failed{false}, cut{false};
    std::mutex failMutex;
    std::exception_ptr firstFailure;
    // The first exception is kept for the caller; later ones are handed to rtDropFailure after the
    // lock is released. Setting failed makes the other threads stop at their next index.
    auto fail = [&](std::exception_ptr e) {
        {
            std::lock_guard<std::mutex> lock(failMutex);
            failed = true;
            if (!firstFailure) {
                firstFailure = e;
                return;
            }
        }
        rtDropFailure(e);
    };
    auto worker = [&] {
        try {
            for (;;) {
                const size_t i = next.fetch_add(1);
                // An index drawn after a failure or cancel is given up without being run, which is
                // why finished items have their own counter.
                if (i >= count || failed || cut)
                    break;
                work(i);
                ++done;
                // On the run's owner thread only: the host may cancel.
                if (checkCut())
                    cut = true;
            }
        } catch (...) {
            // Kept for the caller: raised again once every thread has stopped.
            fail(std::current_exception());
        }
    };
    kivThreadGroup pool;
    // Starts at 1 because the caller is a worker too: with 3 items and 8 threads, two helpers are
    // started. After a refusal the caller's own worker sees failed and runs nothing.
    for (int t = 1; t < threads && size_t(t) < count; ++t)
        if (!pool.start(worker)) {
            // A thread that cannot start fails the whole run.
            fail(pool.refusal());
            break;
        }
    worker();
    // The workers use this function's locals by reference, so they must all have ended before it
    // returns or throws.
    pool.join();
    if (firstFailure)
        std::rethrow_exception(firstFailure);
    // A cancel seen only after the last item finished is no early stop: with 5 of 5 done the
    // result is false.
    return done.load() < count;
}

void rtNearIndex::build(const std::vector<rtCheckObj>& objects)
{
    // The difference is taken in 64 bits and clamped, so a very wide box cannot overflow and an
    // inverted one counts as width 0.
    auto width = [&](uint32_t i) {
        const cdb::Rect& b = objects[i].box;
        return int(std::clamp<int64_t>(int64_t(b.x2) - b.x1, 0, INT_MAX));
    };
    // Objects wider than 8 times the 98th percentile of widths (and than
    // 1024 units) go to the scanned list.
    std::vector<int> widths(objects.size());
    for (size_t i = 0; i < objects.size(); ++i)
        widths[i] = width(uint32_t(i));
    // Below 64 objects no limit applies and nothing goes to the wide list. For 200 objects the
    // width at sorted place 196 decides: 100 gives 800, raised to 1024, while 300 gives 2400.
    int64_t limit = INT64_MAX;
    if (objects.size() >= 64) {
        const size_t k = objects.size() * 98 / 100;
        // This reorders widths, so its entries no longer belong to the objects of the same index;
        // the code below therefore calls width(i) again.
        std::nth_element(widths.begin(), widths.begin() + ptrdiff_t(k), widths.end());
        limit = std::max<int64_t>(8 * int64_t(widths[k]), 1024);
    }
    order.clear();
    wide.clear();
    for (uint32_t i = 0; i < objects.size(); ++i)
        (width(i) > limit ? wide : order).push_back(i);
    // Objects with the same left edge stay in index order, so the same input gives the same order.
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return objects[a].box.x1 < objects[b].box.x1; });
    xlo.resize(order.size());
    // Bounds a search to the left: no object in order that starts before x - maxWidth can reach x.
    // Keeping the outliers in wide keeps this distance short.
    maxWidth = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        xlo[i] = objects[order[i]].box.x1;
        maxWidth = std::max(maxWidth, width(order[i]));
    }
}

// Makes a copy of the list, so it has to be called again after checkedNets changes. A null list
// leaves the set empty.
void rtCheckContext::indexChecked()
{
    m_checked.clear();
    if (checkedNets)
        m_checked.insert(checkedNets->begin(), checkedNets->end());
}

// Both rtCheckRules overloads end here. New markers are appended to out, and the result is true
// when a cancel left nets unchecked.
bool checkRules(cdb::cellView* view, const rtTech& tech, bool minArea, bool endOfLine, bool spacingTable,
                std::vector<rtMarker>& out, bool specialNets, const std::vector<cdb::net*>& nets,
                const std::vector<cdb::net*>* checkedNets, const cdb::Rect* area, int threads, bool wideMetal,
                bool shortsAndSpacing, int ownEnds, const rtCheckSnapshot* snapshot, const rtNetPinIndex* pins)
{
    const size_t layers = tech.m_layers.size();
    if (layers < 1)
        return false;
    const bool work = std::any_of(tech.m_layers.begin(), tech.m_layers.end(), [&](const rtLayer& l) {
        return (minArea && l.m_minArea > 0) || (endOfLine && l.m_eolSpace > 0)
            || (spacingTable && !l.m_tableWidths.empty());
    });
    if (!work && !shortsAndSpacing)
        return false;

    std::unique_ptr<NearKept> kept = takeNearKept();
    // Points either at the list taken from the pool or at the snapshot's. The pooled one is given
    // back only at the end, because the context and its indexes refer to its objects during the
    // check.
    const NearKept* near = kept.get();
    NearKept keptCuts;
    const NearKept* nearCuts = &keptCuts;
    if (snapshot) {
        near = &snapshot->near;
        nearCuts = &snapshot->nearCuts;
    } else if (area) {
        const auto t0 = std::chrono::steady_clock::now();
        checkTakeNear(view, tech, endOfLine, spacingTable, shortsAndSpacing, *area, *kept, pins);
        if (shortsAndSpacing)
            checkTakeNearCuts(view, tech, *area, keptCuts);
        t_CheckNearSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    } else {
        kept->resize(layers);
    }

    rtCheckContext cx;
    cx.view = view;
    cx.tech = &tech;
    cx.minArea = minArea;
    cx.endOfLine = endOfLine;
    cx.spacingTable = spacingTable;
    cx.specialNets = specialNets;
    cx.wideMetal = wideMetal;
    cx.shortsAndSpacing = shortsAndSpacing;
    cx.ownEnds = ownEnds;
    cx.checkedNets = checkedNets;
    cx.indexChecked();
    cx.area = area;
    cx.pins = pins;
    // Nearby objects are offered to the check only with an area; without one the context's lists
    // and indexes are left unset.
    if (area) {
        cx.near = near;
        cx.index.resize(layers);
        // Bounded by both sizes, so a list with fewer layers leaves the remaining indexes empty.
        for (size_t z = 0; z < layers && z < near->size(); ++z)
            cx.index[z].build((*near)[z]);
        cx.nearCuts = nearCuts;
        cx.cutIndex.resize(nearCuts->size());
        for (size_t c = 0; c < nearCuts->size(); ++c)
            cx.cutIndex[c].build((*nearCuts)[c]);
    }
    // Entry i of the metal belongs to net i, which holds because the snapshot overload fills its
    // net list from the metal in order. Null when there is no entry.
    auto metalOf = [&](size_t i) -> const rtCheckNetMetal* {
        return snapshot && i < snapshot->metal.size() ? &snapshot->metal[i] : nullptr;
    };

    // Markers already in out before this call stay in front, neither sorted nor compared with the
    // new ones.
    const size_t first = out.size();
    bool stopped = false;
    if (threads < 2 || nets.size() <= 1) {
        rtNetCheck check(cx);
        for (size_t i = 0; i < nets.size(); ++i) {
            check.checkNet(nets[i], metalOf(i), out);
            if (checkCut()) {
                // A cancel after the last net is not a stop, the same rule as in rtCheckEach.
                stopped = i + 1 < nets.size();
                break;
            }
        }
    } else {
        if (!snapshot && view) {
            // The view's own containers on the threads first: after a pass's
            // commits they hold most of what is queued.
            rtViewIndexesPrepare(view, threads);
            view->dbPrepareSearch();
        }
        // A slot per net lets the workers write without a lock. Joining the slots in net order
        // keeps the input of the stable sort, and so the order of ties, independent of thread
        // timing.
        std::vector<std::vector<rtMarker>> perNet(nets.size());
        // A failure on any thread reaches the caller here, and then nothing
        // of this call has been appended.
        try {
            stopped = rtCheckEach(nets.size(), threads, [&](size_t i) {
                rtNetCheck check(cx);
                check.checkNet(nets[i], metalOf(i), perNet[i]);
            });
        } catch (...) {
            giveNearKept(std::move(kept));
            throw;
        }
        for (std::vector<rtMarker>& v : perNet)
            for (rtMarker& m : v)
                out.push_back(std::move(m));
    }

    std::stable_sort(out.begin() + ptrdiff_t(first), out.end(), markerBefore);
    // unique removes only neighbours, so the sort has to come first to bring repeats together.
    out.erase(std::unique(out.begin() + ptrdiff_t(first), out.end(), sameMarker), out.end());
    giveNearKept(std::move(kept));
    return stopped;
}

bool rtCheckRules(cdb::cellView* view, const rtTech& tech, bool minArea, bool endOfLine, bool spacingTable,
                  std::vector<rtMarker>& out, bool specialNets, const std::vector<cdb::net*>* nets,
                  const cdb::Rect* area, int threads, bool wideMetal, bool shortsAndSpacing, int ownEnds)
{
    std::vector<cdb::net*> list;
    // A null list means all nets of the view. The null itself is still passed on as checkedNets,
    // so the context can tell a full check from one of chosen nets.
    if (nets)
        list = *nets;
    else if (view && view->netTable())
        cdb::dbNameForEach(view->netTable(), [&](cdb::net* n) { list.push_back(n); });
    return checkRules(view, tech, minArea, endOfLine, spacingTable, out, specialNets, list, nets, area, threads,
                      wideMetal, shortsAndSpacing, ownEnds, nullptr);
}

void rtCheckRules(const rtCheckSnapshot& snapshot, const rtTech& tech, std::vector<rtMarker>& out, int threads,
                  bool wideMetal, int ownEnds)
{
    std::vector<cdb::net*> list, checked;
    for (const rtCheckNetMetal& m : snapshot.metal) {
        list.push_back(m.net);
        // A skipped net stays in list, which keeps the indexes in step with the metal; it is only
        // left out of the checked nets, and only when skippedAreOthers is set.
        if (!(snapshot.skippedAreOthers && m.skip))
            checked.push_back(m.net);
    }
    // No view is passed, so the nets' metal and the nearby objects come from the snapshot, and the
    // preparation of the view's indexes is passed over.
    checkRules(nullptr, tech, snapshot.minArea, snapshot.endOfLine, snapshot.spacingTable, out,
               snapshot.specialNets, list, &checked, &snapshot.area, threads, wideMetal, snapshot.shortsAndSpacing,
               ownEnds, &snapshot);
}
