// The job queue: a job starts as soon as no running job shares a grid cell
// with it, and sees the uncommitted results of finished jobs in its cells as
// other nets' shapes. The calling thread commits in cycles, in job order.
// Outcomes follow timing.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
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

using QueueClock = std::chrono::steady_clock;

// The steady clock does not step back, so the time sums built from this never shrink.
double queueSecondsSince(QueueClock::time_point t)
{
    return std::chrono::duration<double>(QueueClock::now() - t).count();
}

} // namespace

// Workers 1 to threads choose and run jobs; the calling thread is participant 0, which commits,
// ticks and waits but runs no job. Once enough jobs have finished, no new one starts, the running
// ones end, and one cycle commits everything finished. The time between cycles is added to
// seconds, which is not reset. Returns false if a cancel or a commit returning false stopped the
// queue; an exception from a job, a commit or the tick is rethrown after the workers are joined.
bool rtDetailRouter::runQueue(size_t n, int growth, const std::vector<JobFootprint>& footprints,
                              const cdb::Rect& bounds, const JobFn& work, const CommitFn& commit, bool wide,
                              double& seconds, const SnapshotFn& snapshot)
{
    const QueueClock::time_point callStart = QueueClock::now();
    // Counts workers only: the calling thread comes on top, so a setting of 1 still uses two
    // threads.
    const int threads = m_options.threads < 2 ? 1 : m_options.threads;
    const size_t commitBatch = m_options.queueCommitBatch < 2 ? 1 : size_t(m_options.queueCommitBatch);
    // At least 1, so that a scan looks at one job with cells. When nothing runs that job is free,
    // so the queue cannot stall.
    const size_t window = m_options.queueWindow < 2 ? 1 : size_t(m_options.queueWindow);
    const size_t reserve = m_options.queueReserve < 0 ? 0 : size_t(m_options.queueReserve);
    const int slot = wide ? 1 : 0;
    const char* kind = wide ? "wide" : "narrow";
    const int64_t g = growth;

    rtJobCellGrid grid;
    grid.buildGrown(bounds, g);
    // Every job's distinct cells, in visiting order, flat.
    std::vector<size_t> cellFirst(n + 1, 0);
    std::vector<size_t> jobCells;
    {
        // Holds j + 1 for the last job that listed the cell, so nothing is cleared between jobs.
        // If two boxes of job 4 cover a cell, the first stamps 5 and the second finds 5 and skips
        // it.
        std::vector<uint32_t> seen(grid.cells(), 0);
        for (size_t j = 0; j < n; ++j) {
            cellFirst[j] = jobCells.size();
            for (const cdb::Rect& b : footprints[j])
                grid.forCells(b, g, g, [&](size_t c) {
                    if (seen[c] != uint32_t(j + 1)) {
                        seen[c] = uint32_t(j + 1);
                        jobCells.push_back(c);
                    }
                });
        }
        // The closing entry gives the last job an end too; a job without boxes gets an empty
        // range.
        cellFirst[n] = jobCells.size();
    }
    auto cellsOf = [&](size_t j) {
        return std::make_pair(jobCells.begin() + std::ptrdiff_t(cellFirst[j]),
                              jobCells.begin() + std::ptrdiff_t(cellFirst[j + 1]));
    };

    std::mutex mu;
    // Participant 0 (this thread) and the workers wait apart, so that a
    // change wakes only who can act on it.
    std::condition_variable committerCv, workerCv;
    std::vector<uint8_t> started(n, 0);
    // Links for skipping started jobs: an entry equal to its own index is still open. Entry n is
    // never started and ends the search.
    std::vector<size_t> nextUnstarted(n + 1);
    for (size_t i = 0; i <= n; ++i)
        nextUnstarted[i] = i;
    // busy is non-zero while a running job holds the cell. mark holds the number of the scan that
    // last reserved it, so raising choice drops all old reservations at once.
    std::vector<int> busy(grid.cells(), 0), mark(grid.cells(), 0);
    int choice = 0;
    // Only cells under a finished job's shapes have a list: a dense table
    // of millions of empty lists costs more to make than a run of jobs.
    std::unordered_map<size_t, std::vector<size_t>> pending;
    // Sized once, so that a worker can read finished entries without the mutex while another
    // stores its own.
    std::vector<std::unique_ptr<rtGridShapes>> snapshots(n);
    std::vector<std::string> logs(n);
    std::vector<size_t> ready;
    size_t running = 0, startedCount = 0, finishedSinceCycle = 0, committed = 0;
    int cycles = 0;
    bool commitWanted = false, stop = false;
    // Thread 0 left by an exception: the workers end at once.
    bool abandon = false;
    double runSum = 0.0, runMax = 0.0, idleTotal = 0.0, waitCommitTotal = 0.0, committingTotal = 0.0,
           choosingTotal = 0.0, snapshotTotal = 0.0, shapeTotal = 0.0;
    QueueClock::time_point lastCycleEnd = callStart, lastProfile = callStart;
    std::vector<rtDetailStats> records(static_cast<size_t>(threads) + 1);
    rtFirstFailure failure;

    {
        const QueueClock::time_point t0 = QueueClock::now();
        prepareViewSearch();
        m_stats.batchPrepSeconds += queueSecondsSince(t0);
    }

    // Needs the mutex. A stop is never taken back: no further job starts, but running jobs end and
    // finished ones still go through a commit cycle.
    auto setStop = [&] {
        if (stop)
            return;
        stop = true;
        committerCv.notify_all();
        workerCv.notify_all();
    };
    // Runs on participant 0 with the mutex held and no job running, so no worker can start between
    // two commits of a cycle.
    auto commitCycle = [&] {
        const QueueClock::time_point cycleStart = QueueClock::now();
        ++cycles;
        const double since = std::chrono::duration<double>(cycleStart - lastCycleEnd).count();
        seconds += since;
        m_stats.jobBatches[slot] += 1;
        m_stats.batchJobs[slot] += int(ready.size());
        m_stats.singleJobBatches[slot] += ready.size() == 1 ? 1 : 0;
        m_stats.batchSeconds[slot] += since;
        m_stats.batchJobSeconds[slot] += runSum;
        m_stats.slowestJobSeconds[slot] += runMax;
        m_stats.batchesRun += 1;
        runSum = runMax = 0.0;
        // No job is counting now. Each record is emptied after merging, or the next cycle would
        // add it again.
        for (rtDetailStats& r : records) {
            mergeStats(r);
            r = rtDetailStats();
        }
        // Jobs finish in any order. The sort gives job order within this cycle only: job 9 may be
        // committed a cycle before job 4.
        std::sort(ready.begin(), ready.end());
        for (size_t job : ready) {
            snapshots[job].reset();
            auto [first, last] = cellsOf(job);
            // The cell's whole list may go, other jobs' entries included, because every job listed
            // there is in ready and belongs to this same cycle.
            for (auto it = first; it != last; ++it)
                pending.erase(*it);
            ++committed;
            bool kept = true;
            failure.guard([&] { kept = commit(job, logs[job]); });
            // The loop goes on after a stop, so that each finished job is still counted and its
            // snapshot and log are freed.
            if (!kept || failure.failed())
                setStop();
            std::string().swap(logs[job]);
        }
        ready.clear();
        finishedSinceCycle = 0;
        const double commitSeconds = queueSecondsSince(cycleStart);
        m_stats.batchCommitSeconds += commitSeconds;
        if (m_options.profile && queueSecondsSince(lastProfile) >= 60.0) {
            lastProfile = QueueClock::now();
            rtMsg("  [profile] %s queue: %zu of %zu jobs done, %d commits; %.0f s so far\n", kind, committed, n,
                  cycles, queueSecondsSince(callStart));
        }
        const QueueClock::time_point prepStart = QueueClock::now();
        // Done again after the commits and before commitWanted is cleared, so it is complete
        // before the next job can start.
        prepareViewSearch();
        m_stats.batchPrepSeconds += queueSecondsSince(prepStart);
        lastCycleEnd = QueueClock::now();
        committingTotal += queueSecondsSince(cycleStart);
        commitWanted = false;
        // One wake is enough: a worker that starts a job wakes the next one in runJob.
        workerCv.notify_one();
    };
    // A job that may start now, or n; the caller holds the mutex.
    auto choose = [&]() -> size_t {
        const QueueClock::time_point t0 = QueueClock::now();
        ++choice;
        size_t chosen = n, examined = 0, blocked = 0;
        for (size_t j = rtFirstOpen(nextUnstarted, 0); j < n && examined < window;
             j = rtFirstOpen(nextUnstarted, j + 1)) {
            auto [first, last] = cellsOf(j);
            // A job without cells conflicts with nothing, so it starts at once and does not use up
            // the window.
            if (first == last) {
                chosen = j;
                break;
            }
            ++examined;
            bool free = true;
            for (auto it = first; it != last && free; ++it)
                free = busy[*it] == 0 && mark[*it] != choice;
            if (free) {
                chosen = j;
                break;
            }
            // The first blocked jobs reserve their cells, or later jobs could keep them waiting
            // again and again. If job 3 needs cells 5 and 6 and only 5 is busy, job 4 wanting cell
            // 6 is passed over. With a reserve of 2, the third blocked job reserves nothing.
            if (blocked++ < reserve)
                for (auto it = first; it != last; ++it)
                    mark[*it] = choice;
        }
        choosingTotal += queueSecondsSince(t0);
        return chosen;
    };
    // Runs job u on participant m; entered and left with the mutex held.
    auto runJob = [&](size_t u, std::unique_lock<std::mutex>& lock) {
        started[u] = 1;
        nextUnstarted[u] = u + 1;
        ++running;
        ++startedCount;
        auto [first, last] = cellsOf(u);
        std::vector<size_t> seen;
        for (auto it = first; it != last; ++it) {
            // Taken before the mutex is released, so that no other worker can choose a job in
            // these cells.
            ++busy[*it];
            auto listed = pending.find(*it);
            if (listed != pending.end())
                seen.insert(seen.end(), listed->second.begin(), listed->second.end());
        }
        std::sort(seen.begin(), seen.end());
        // A finished job is listed under each of its cells, but its shapes must be collected once.
        seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
        // Another worker may start a job too.
        if (startedCount < n)
            workerCv.notify_one();
        lock.unlock();

        // Finished jobs' snapshots stay put while any job runs: only commit
        // cycles, which wait for running jobs, free them.
        const QueueClock::time_point collectStart = QueueClock::now();
        std::vector<size_t> mine(first, last);
        // The cells are in visiting order; the binary search in inMine needs them sorted.
        std::sort(mine.begin(), mine.end());
        auto inMine = [&](const cdb::Rect& box) {
            bool hit = false;
            // No growth here, since the job's own cells were already gathered with growth g.
            grid.forCells(box, 0, 0, [&](size_t c) { hit = hit || std::binary_search(mine.begin(), mine.end(), c); });
            return hit;
        };
        rtGridShapes others;
        for (size_t k : seen) {
            for (const rtGridShapes::Metal& s : snapshots[k]->metal)
                if (inMine(s.box))
                    others.metal.push_back(s);
            for (const auto& cut : snapshots[k]->cuts)
                if (inMine(cut.second))
                    others.cuts.push_back(cut);
        }
        const double collectSeconds = queueSecondsSince(collectStart);
        // others lives in this call, so the pointer has to be cleared before returning.
        t_Other = others.metal.empty() && others.cuts.empty() ? nullptr : &others;
        t_Log = &logs[u];
        const QueueClock::time_point runStart = QueueClock::now();
        bool ok = failure.guard([&] { work(u); });
        const double runSeconds = queueSecondsSince(runStart);
        t_Log = nullptr;
        t_Other = nullptr;
        auto shapes = std::make_unique<rtGridShapes>();
        ok = ok && failure.guard([&] { snapshot(u, *shapes); });

        lock.lock();
        snapshotTotal += collectSeconds;
        shapeTotal += double(others.metal.size());
        // Freeing the cells and listing the new shapes share one hold of the mutex; otherwise a
        // job could start in these cells without seeing the shapes.
        for (auto it = first; it != last; ++it)
            --busy[*it];
        --running;
        if (ok) {
            const bool any = !shapes->metal.empty() || !shapes->cuts.empty();
            snapshots[u] = std::move(shapes);
            ready.push_back(u);
            runSum += runSeconds;
            runMax = std::max(runMax, runSeconds);
            if (any)
                for (auto it = first; it != last; ++it)
                    pending[*it].push_back(u);
            // With a batch of 8 the eighth finished job asks for the commit. Jobs still running
            // then join the same cycle, which can so hold more than 8.
            if (++finishedSinceCycle >= commitBatch)
                commitWanted = true;
        } else {
            // A failed job is never committed; what ran ends, then the queue
            // commits what finished and stops.
            setStop();
        }
        if (commitWanted || running == 0)
            committerCv.notify_one();
        if (!commitWanted)
            workerCv.notify_one();
    };
    auto participant = [&](int m) {
        t_Stats = &records[size_t(m)];
        t_Wide = wide;
        std::unique_lock<std::mutex> lock(mu);
        bool woke = false;
        for (;;) {
            if (abandon)
                break;
            if (m == 0)
                while (commitWanted && running == 0)
                    commitCycle();
            // Setting the flag wakes nobody here; the timed wait of participant 0 brings it back
            // to this check about every 100 ms.
            if (cancelled.load())
                setStop();
            if (committed == n)
                break;
            // After a stop, participants leave only when the finished jobs have been committed.
            if (stop && running == 0 && ready.empty())
                break;
            size_t u = n;
            if (m != 0 && !stop && !commitWanted && startedCount < n)
                u = choose();
            if (u < n) {
                woke = false;
                runJob(u, lock);
                continue;
            }
            // Counts the wakes after which a worker found no job to start.
            if (woke && m != 0)
                ++m_queueIdleWakes;
            woke = false;
            bool forCommit = false;
            if (!commitWanted) {
                // Nothing more will start, so a partial batch is committed as well. With 20 jobs,
                // a batch of 8 and one worker, the cycles hold 8, 8 and 4 jobs.
                if (running == 0 && !ready.empty() && (stop || startedCount == n)) {
                    commitWanted = true;
                    committerCv.notify_one();
                    continue;
                }
            } else {
                if (m == 0 && running == 0)
                    continue;
                forCommit = true;
            }
            const QueueClock::time_point waitStart = QueueClock::now();
            if (m == 0) {
                // The timeout keeps the tick going while no job finishes. The tick runs only on
                // the owner thread, and without the mutex so that workers can go on meanwhile.
                if (committerCv.wait_for(lock, std::chrono::milliseconds(100)) == std::cv_status::timeout
                    && m_tick && std::this_thread::get_id() == m_owner) {
                    lock.unlock();
                    const bool ticked = failure.guard(m_tick);
                    lock.lock();
                    if (!ticked)
                        setStop();
                }
            } else {
                // No predicate is needed, as the loop checks the whole state again after any wake,
                // even a spurious one.
                workerCv.wait(lock);
                woke = true;
            }
            (forCommit ? waitCommitTotal : idleTotal) += queueSecondsSince(waitStart);
        }
        // Whoever leaves lets the others look again: none must sleep on.
        committerCv.notify_all();
        workerCv.notify_all();
        lock.unlock();
        t_Stats = nullptr;
        t_Wide = false;
    };

    // Leaving by an exception stops the workers before they are joined.
    kivThreadGroup pool([&] {
        std::lock_guard<std::mutex> lock(mu);
        abandon = true;
        committerCv.notify_all();
        workerCv.notify_all();
    });
    pool.reserve(size_t(threads));
    for (int m = 1; m <= threads; ++m)
        if (!pool.start([&participant, m] { participant(m); })) {
            // Workers started earlier may be running, hence the lock below. They end, participant
            // 0 commits what they finished, and the refusal is rethrown last.
            failure.note(pool.refusal());
            std::lock_guard<std::mutex> lock(mu);
            setStop();
            break;
        }
    if (pool.size() == 0) {
        // No worker could start: nothing ran.
        failure.rethrow();
    }
    participant(0);
    pool.join();
    if (m_options.profile)
        rtMsg("  [profile] %s queue: %zu jobs on %d threads, %.1f s; threads idle (nothing could start) %.1f s, "
              "waiting for a commit %.1f s, %zu commits %.1f s, choosing jobs %.1f s, snapshots %.1f s (%.0f "
              "shapes a job)\n",
              kind, n, threads, queueSecondsSince(callStart), idleTotal, waitCommitTotal, size_t(cycles),
              committingTotal, choosingTotal, snapshotTotal, shapeTotal / double(std::max<size_t>(n, 1)));
    failure.rethrow();
    return !stop;
}
