// Hybrid clip jobs: batches planned as for footprint-disjoint runs, turned
// into a dependency graph so that no worker waits at a batch end. Workers
// only read the design (under DbRead); the calling thread finishes one job at
// a time under the exclusive side of the design lock.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "kiv_threadgroup.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtFirstFailure.h"
#include "rtJobCellGrid.h"
#include "rtMessages.h"

namespace {

using HybridClock = std::chrono::steady_clock;

double hybridSecondsSince(HybridClock::time_point t)
{
    return std::chrono::duration<double>(HybridClock::now() - t).count();
}

// Whether two ascending key lists share a value.
bool sharesKey(const std::vector<size_t>& a, const std::vector<size_t>& b)
{
    size_t i = 0, k = 0;
    while (i < a.size() && k < b.size()) {
        if (a[i] == b[k])
            return true;
        if (a[i] < b[k])
            ++i;
        else
            ++k;
    }
    return false;
}

// A job's boxes sorted by low x, with the largest width among them, so that
// the boxes of a large footprint near one box are found by a binary search
// instead of a scan of them all.
struct HybridBoxes {
    std::vector<cdb::Rect> byX;
    int64_t maxWidth = 0;

    explicit HybridBoxes(const std::vector<cdb::Rect>& boxes) : byX(boxes)
    {
        std::sort(byX.begin(), byX.end(), [](const cdb::Rect& a, const cdb::Rect& b) { return a.x1 < b.x1; });
        for (const cdb::Rect& r : byX)
            maxWidth = std::max(maxWidth, int64_t(r.x2) - r.x1);
    }
};

// Whether some box of a and some box of b overlap when grown by o: a box s
// near r has s.x1 < r.x2 + 2o and s.x2 > r.x1 - 2o, so s.x1 lies above
// r.x1 - 2o - (the widest width) and below r.x2 + 2o.
bool hybridNear(const HybridBoxes& a, const HybridBoxes& b, int64_t o)
{
    const bool aSmall = a.byX.size() <= b.byX.size();
    const HybridBoxes& small = aSmall ? a : b;
    const HybridBoxes& large = aSmall ? b : a;
    if (small.byX.size() * large.byX.size() <= 64)
        return rtFootprintsNear(a.byX, b.byX, o);
    for (const cdb::Rect& r : small.byX) {
        const int64_t lo = int64_t(r.x1) - 2 * o - large.maxWidth;
        const int64_t hi = int64_t(r.x2) + 2 * o;
        auto it = std::upper_bound(large.byX.begin(), large.byX.end(), lo,
                                   [](int64_t v, const cdb::Rect& s) { return v < int64_t(s.x1); });
        for (; it != large.byX.end() && int64_t(it->x1) < hi; ++it)
            if (rtGrownOverlap(r, *it, o))
                return true;
    }
    return false;
}

} // namespace

bool rtDetailRouter::runJobsHybrid(size_t n, int growth, const FootprintFn& footprint, const KeysFn& group,
                                   const JobFn& work, const FinishFn& finish, double& seconds, bool fine,
                                   std::vector<size_t>* order, int margin)
{
    if (n == 0)
        return true;

    // The plan: footprint-disjoint batches, keys left out.
    std::vector<std::vector<size_t>> plan;
    {
        const JobFn idle = [](size_t) {};
        const CommitFn accept = [](size_t, const std::string&) { return true; };
        runJobs(n, growth, footprint, idle, accept, false, seconds, nullptr, nullptr, nullptr, fine, &plan);
    }
    std::vector<JobFootprint> boxes(n);
    std::vector<std::vector<size_t>> keys(n);
    for (size_t j = 0; j < n; ++j) {
        footprint(j, boxes[j]);
        rtOrderCorners(boxes[j]);
        group(j, keys[j]);
        std::sort(keys[j].begin(), keys[j].end());
    }
    std::vector<HybridBoxes> sorted;
    sorted.reserve(n);
    for (size_t j = 0; j < n; ++j)
        sorted.emplace_back(boxes[j]);
    std::vector<size_t> batchOf(n, 0), flat, posOf(n, 0);
    flat.reserve(n);
    for (size_t bi = 0; bi < plan.size(); ++bi)
        for (size_t j : plan[bi]) {
            batchOf[j] = bi;
            posOf[j] = flat.size();
            flat.push_back(j);
        }
    if (order)
        *order = flat;

    // The graph. Candidates come from cells of side 2o, only the high side
    // widened, so that every pair nearer than 2o shares a cell.
    const int64_t o = std::max(growth, margin);
    const int64_t wide2 = std::max<int64_t>(2 * o, 0);
    const cdb::Rect u = rtJobUnion(boxes);
    rtJobCellGrid grid;
    grid.build(u.x1, u.y1, int64_t(u.x2) + wide2 - u.x1, int64_t(u.y2) + wide2 - u.y1, 2 * o >= 2 ? 2 * o : 1);
    std::vector<int32_t> cellHead(grid.cells(), -1);
    std::vector<std::pair<size_t, int32_t>> cellEntries;
    std::unordered_map<size_t, std::vector<size_t>> keyJobs;
    std::vector<int> predecessors(n, 0), sameBatchHold(n, 0);
    std::vector<std::vector<size_t>> successors(n), laterPeers(n), earlierPeers(n);
    std::vector<size_t> candidates;
    // A job is listed in many cells: the stamp keeps each candidate once
    // before the (then short) sort.
    std::vector<size_t> stamp(n, SIZE_MAX);
    auto addCandidate = [&](size_t a, size_t b) {
        if (stamp[a] != b) {
            stamp[a] = b;
            candidates.push_back(a);
        }
    };
    for (size_t b : flat) {
        candidates.clear();
        for (const cdb::Rect& box : boxes[b])
            grid.forCells(box, 0, wide2, [&](size_t c) {
                for (int32_t e = cellHead[c]; e >= 0; e = cellEntries[size_t(e)].second)
                    addCandidate(cellEntries[size_t(e)].first, b);
                if (cellHead[c] < 0 || cellEntries[size_t(cellHead[c])].first != b) {
                    cellEntries.emplace_back(b, cellHead[c]);
                    cellHead[c] = int32_t(cellEntries.size() - 1);
                }
            });
        for (size_t key : keys[b]) {
            std::vector<size_t>& list = keyJobs[key];
            for (size_t a : list)
                addCandidate(a, b);
            if (list.empty() || list.back() != b)
                list.push_back(b);
        }
        std::sort(candidates.begin(), candidates.end());
        for (size_t a : candidates) {
            if (a == b || !(sharesKey(keys[a], keys[b]) || hybridNear(sorted[a], sorted[b], o)))
                continue;
            if (batchOf[a] < batchOf[b]) {
                ++predecessors[b];
                successors[a].push_back(b);
            } else if (batchOf[a] == batchOf[b]) {
                ++sameBatchHold[a];
                ++sameBatchHold[b];
                laterPeers[a].push_back(b);
                earlierPeers[b].push_back(a);
            }
        }
    }
    std::vector<int32_t>().swap(cellHead);
    std::vector<std::pair<size_t, int32_t>>().swap(cellEntries);

    // The run.
    std::mutex mu;
    std::condition_variable workerCv, finisherCv;
    std::shared_mutex dbLock;
    std::set<size_t> readySet, finishSet;
    std::vector<uint8_t> taken(n, 0), worked(n, 0), finished(n, 0);
    std::vector<std::string> logs(n);
    size_t finishedCount = 0, running = 0;
    bool stop = false, halted = false;
    double finishTotal = 0.0, idleTotal = 0.0;
    const int threads = m_options.threads < 2 ? 1 : m_options.threads;
    std::vector<rtDetailStats> records(static_cast<size_t>(threads));
    rtFirstFailure failure;
    for (size_t j = 0; j < n; ++j)
        if (predecessors[j] == 0)
            readySet.insert(posOf[j]);
    const HybridClock::time_point runStart = HybridClock::now();
    prepareViewSearch();

    auto halt = [&] {
        halted = true;
        if (!stop) {
            stop = true;
            workerCv.notify_all();
        }
    };
    auto worker = [&](int w) {
        t_Stats = &records[size_t(w)];
        t_DbLock = &dbLock;
        std::unique_lock<std::mutex> lock(mu);
        for (;;) {
            if (stop || finishedCount == n)
                break;
            if (readySet.empty()) {
                const HybridClock::time_point t0 = HybridClock::now();
                workerCv.wait(lock);
                idleTotal += hybridSecondsSince(t0);
                continue;
            }
            const size_t j = flat[*readySet.begin()];
            readySet.erase(readySet.begin());
            taken[j] = 1;
            ++running;
            lock.unlock();
            bool ok = true;
            if (!cancelled.load()) {
                t_Log = &logs[j];
                ok = failure.guard([&] { work(j); });
                t_Log = nullptr;
            }
            lock.lock();
            worked[j] = 1;
            --running;
            if (!ok)
                halt();
            for (size_t a : earlierPeers[j])
                if (--sameBatchHold[a] == 0 && worked[a] && !finished[a])
                    finishSet.insert(posOf[a]);
            if (sameBatchHold[j] == 0)
                finishSet.insert(posOf[j]);
            finisherCv.notify_one();
        }
        t_DbLock = nullptr;
        t_Stats = nullptr;
        lock.unlock();
        finisherCv.notify_one();
    };
    // Finishes job j under the design's exclusive side; entered and left
    // with the queue mutex held.
    auto finishOne = [&](size_t j, std::unique_lock<std::mutex>& lock) {
        const HybridClock::time_point t0 = HybridClock::now();
        lock.unlock();
        bool kept = true;
        {
            std::unique_lock<std::shared_mutex> writer(dbLock);
            // Workers search the design as soon as the lock is let go: a
            // finish that wrote to it leaves queued objects, and two
            // searches building one index at once free each other's nodes.
            failure.guard([&] {
                kept = finish(j, batchOf[j], logs[j]);
                prepareViewSearch();
            });
        }
        lock.lock();
        finishTotal += hybridSecondsSince(t0);
        finished[j] = 1;
        ++finishedCount;
        if (!kept || failure.failed() || cancelled.load())
            halt();
        for (size_t s : successors[j])
            if (--predecessors[s] == 0 && !stop) {
                readySet.insert(posOf[s]);
                workerCv.notify_one();
            }
        for (size_t a : laterPeers[j])
            if (--sameBatchHold[a] == 0 && worked[a] && !finished[a])
                finishSet.insert(posOf[a]);
    };
    auto tick = [&](std::unique_lock<std::mutex>& lock) {
        if (!m_tick || std::this_thread::get_id() != m_owner)
            return;
        lock.unlock();
        const bool ok = failure.guard(m_tick);
        lock.lock();
        if (!ok)
            halt();
    };

    // Leaving by an exception stops the workers before they are joined.
    kivThreadGroup pool([&] {
        std::lock_guard<std::mutex> lock(mu);
        halt();
    });
    pool.reserve(size_t(threads));
    for (int w = 0; w < threads; ++w)
        if (!pool.start([&worker, w] { worker(w); })) {
            failure.note(pool.refusal());
            std::lock_guard<std::mutex> lock(mu);
            halt();
            break;
        }
    {
        std::unique_lock<std::mutex> lock(mu);
        while (finishedCount < n) {
            if (stop) {
                // Jobs never taken are dropped; work that runs ends first,
                // then every worked job is finished, in plan order.
                readySet.clear();
                for (size_t j = 0; j < n; ++j)
                    if (!taken[j] && !finished[j]) {
                        finished[j] = 1;
                        ++finishedCount;
                    }
                if (running > 0) {
                    if (finisherCv.wait_for(lock, std::chrono::milliseconds(100)) == std::cv_status::timeout)
                        tick(lock);
                    continue;
                }
                for (size_t p = 0; p < n; ++p) {
                    const size_t j = flat[p];
                    if (worked[j] && !finished[j])
                        finishOne(j, lock);
                }
                continue;
            }
            if (!finishSet.empty()) {
                const size_t j = flat[*finishSet.begin()];
                finishSet.erase(finishSet.begin());
                finishOne(j, lock);
                continue;
            }
            if (finisherCv.wait_for(lock, std::chrono::milliseconds(100)) == std::cv_status::timeout)
                tick(lock);
        }
        stop = true;
        workerCv.notify_all();
    }
    pool.join();
    for (const rtDetailStats& r : records)
        mergeStats(r);
    const double runSeconds = hybridSecondsSince(runStart);
    seconds += runSeconds;
    if (m_options.profile)
        rtMsg("  [profile] hybrid clip jobs: %zu jobs in %zu batches, %.1f s; finishes %.1f s; workers idle %.1f "
              "s\n",
              n, plan.size(), runSeconds, finishTotal, idleTotal);
    failure.rethrow();
    return !halted;
}
