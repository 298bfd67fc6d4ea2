// Footprint-disjoint job batches: jobs whose grown footprints stay apart and
// whose group keys differ run together on worker threads; the calling thread
// commits each batch before the next one is built. The batches depend only on
// the footprints, growth, mode and keys, never on timing or thread count.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "db_CellView.h"
#include "db_Lpp.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtFirstFailure.h"
#include "rtJobCellGrid.h"
#include "rtMessages.h"
#include "rtViewIndexes.h"

namespace {

using BatchClock = std::chrono::steady_clock;

double batchSecondsSince(BatchClock::time_point t)
{
    return std::chrono::duration<double>(BatchClock::now() - t).count();
}

// Caps how many jobs one batch holds. Jobs left out stay open in nextOpen and are picked up by a
// later batch.
constexpr size_t s_batchMaxJobs = 4096;
// Caps the jobs tested per batch, so a long run of conflicting jobs cannot make the building of
// one small batch scan the whole list.
constexpr size_t s_batchMaxExamined = 16384;

// The worker threads of one runJobs call: started with the first batch that
// runs, asleep between batches, stopped and joined when the call ends (also
// when it ends by an exception).
class BatchWorkers {
public:
    explicit BatchWorkers(int count) : m_count(count) {}
    ~BatchWorkers() { stop(); }
    BatchWorkers(const BatchWorkers&) = delete;
    BatchWorkers& operator=(const BatchWorkers&) = delete;

    // Runs task(w) once on every worker; returns at once.
    void run(const std::function<void(int)>& task)
    {
        // New threads start with seen = 0 and the first task is generation 1, so a thread that
        // reaches its wait late still finds the task.
        if (m_threads.empty())
            for (int w = 0; w < m_count; ++w)
                m_threads.emplace_back([this, w] { loop(w); });
        {
            std::lock_guard<std::mutex> lock(m_mu);
            // Only the address is kept, so the caller's function object must outlive the task, up
            // to the return of waitIdle.
            m_task = &task;
            // Overwrites the count, so the previous task must be idle before run is called again.
            m_working = int(m_threads.size());
            ++m_generation;
        }
        m_wake.notify_all();
    }
    // Waits until no worker is inside the task.
    void waitIdle()
    {
        std::unique_lock<std::mutex> lock(m_mu);
        m_idle.wait(lock, [this] { return m_working == 0; });
    }
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mu);
            // Set under the mutex, so that a worker between testing its condition and falling
            // asleep cannot miss the wake-up.
            m_stop = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads)
            t.join();
        if (!m_threads.empty())
            rtGiveBackFreedHeap();
        m_threads.clear();
    }

private:
    // Body of worker w. It holds the mutex except while inside the task, and compares generations
    // so that a spurious wake-up never runs the same task twice.
    void loop(int w)
    {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(m_mu);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stop || m_generation != seen; });
            if (m_stop)
                return;
            seen = m_generation;
            const std::function<void(int)>* task = m_task;
            lock.unlock();
            (*task)(w);
            lock.lock();
            if (--m_working == 0)
                m_idle.notify_all();
        }
    }

    std::mutex m_mu;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    uint64_t m_generation = 0;
    int m_working = 0;
    bool m_stop = false;
    const std::function<void(int)>* m_task = nullptr;
    std::vector<std::thread> m_threads;
    int m_count = 1;
};

// A dump file named by an environment variable, or none when the variable is
// unset or the file cannot be opened.
std::FILE* openBatchDump(const char* variable, int call)
{
    const char* path = std::getenv(variable);
    if (!path || !*path)
        return nullptr;
    // The first call of the process starts the file afresh and later calls append to it.
    return std::fopen(path, call == 1 ? "w" : "a");
}

} // namespace

void rtDetailRouter::prepareViewSearch() const
{
    rtViewIndexesPrepare(m_view, m_options.threads);
}

// Returns true when no open job is left, false when a commit refused or the run was cancelled; a
// caught failure is thrown again once its batch is committed. With batchesOut the batches are only
// listed: no job runs and nothing is committed. In the batch path seconds is added to, not reset.
bool rtDetailRouter::runJobs(size_t n, int growth, const FootprintFn& footprint, const JobFn& work,
                             const CommitFn& commit, bool wide, double& seconds, const KeysFn* group,
                             const BatchCommitFn* batchCommit, const SnapshotFn* snapshot, bool fine,
                             std::vector<std::vector<size_t>>* batchesOut)
{
    if (n == 0)
        return true;
    std::vector<JobFootprint> boxes(n);
    // Footprints are read once, before any job runs, so commits made during the call do not change
    // the batches. Corners are ordered because forCells walks from low to high and would visit no
    // cell of a reversed box.
    for (size_t i = 0; i < n; ++i) {
        footprint(i, boxes[i]);
        rtOrderCorners(boxes[i]);
    }
    const cdb::Rect bounds = rtJobUnion(boxes);
    bool anyBox = false;
    for (const JobFootprint& f : boxes)
        anyBox = anyBox || !f.empty();
    if (snapshot && m_options.jobQueue && !group && !batchCommit && anyBox)
        return runQueue(n, growth, boxes, bounds, work, commit, wide, seconds, *snapshot);

    const int threads = m_options.threads < 2 ? 1 : m_options.threads;
    const int64_t g = growth;
    rtJobCellGrid grid;
    grid.buildGrown(bounds, g);
    // Coarse mode: the last batch that claimed each cell (fine mode reads
    // only the cell lists below).
    std::vector<int32_t> owner(fine ? 0 : grid.cells(), 0);
    // Fine mode: per cell the boxes of the current batch's jobs that cover
    // it, as lists threaded through one entry pool (the head is the latest
    // entry). Boxes, not jobs: a job of a hundred thousand boxes is then
    // compared only by its boxes in the cells a new box covers.
    struct FineEntry {
        // Points into boxes, which must not be resized while batches are being built.
        const cdb::Rect* box;
        // Index of the next entry in cellEntries; -1 ends the list.
        int32_t next;
    };
    std::vector<int32_t> cellHead;
    std::vector<FineEntry> cellEntries;
    // Cells whose list is not empty, so that a new batch resets only these and not the whole grid,
    // which can have 2^22 cells.
    std::vector<size_t> usedCells;
    if (fine)
        cellHead.assign(grid.cells(), -1);
    std::vector<uint8_t> done(n, 0);
    // Skip links for rtFirstOpen; entry n is the sentinel. With n = 5 and jobs 0 and 2 taken the
    // links read 1, 1, 3, 3, 4, 5, so the next batch starts at job 1 and goes on to 3.
    std::vector<size_t> nextOpen(n + 1);
    for (size_t i = 0; i <= n; ++i)
        nextOpen[i] = i;
    std::vector<std::vector<size_t>> keys;
    // The last batch that claimed each key. Old entries need no clearing, because they hold a
    // smaller batch number.
    std::unordered_map<size_t, int> keyBatch;
    if (group) {
        keys.resize(n);
        for (size_t i = 0; i < n; ++i)
            (*group)(i, keys[i]);
    }

    static std::atomic<int> s_RunJobsCall{0};
    const int call = ++s_RunJobsCall;
    const char* kindShort = wide ? "w" : "n";
    const char* kindLong = wide ? "wide" : "narrow";
    std::FILE* jobDump = openBatchDump("ZEVOZEDAR_DR_JOBDUMP", call);
    // For the job dump: the sequence number of the last job whose grown footprint covered each
    // cell, -1 for none.
    std::vector<int64_t> lastClaimant;
    int64_t commitSeq = 0;
    if (jobDump)
        lastClaimant.assign(grid.cells(), -1);
    // Visiting marks, so that a job's cells are listed once.
    std::vector<uint32_t> cellMark;
    uint32_t markNow = 0;
    // Lists each cell of job j once though its boxes may share cells: a cell counts as seen when
    // its mark equals the current stamp, so raising the stamp replaces clearing the marks.
    auto distinctCells = [&](size_t j, std::vector<size_t>& out) {
        if (cellMark.empty())
            cellMark.assign(grid.cells(), 0);
        ++markNow;
        out.clear();
        for (const cdb::Rect& b : boxes[j])
            grid.forCells(b, g, g, [&](size_t c) {
                if (cellMark[c] != markNow) {
                    cellMark[c] = markNow;
                    out.push_back(c);
                }
            });
    };
    std::vector<size_t> cellList;
    if (std::FILE* cellDump = openBatchDump("ZEVOZEDAR_DR_CELLDUMP", call)) {
        for (size_t j = 0; j < n; ++j) {
            distinctCells(j, cellList);
            std::fprintf(cellDump, "%d %s %zu", call, kindShort, j);
            for (size_t c : cellList)
                std::fprintf(cellDump, " %zu", c);
            std::fprintf(cellDump, "\n");
        }
        std::fclose(cellDump);
    }
    // Holds a reference to jobDump and closes it on every way out of the function, including a
    // rethrown failure.
    struct DumpCloser {
        std::FILE*& f;
        ~DumpCloser()
        {
            if (f)
                std::fclose(f);
            f = nullptr;
        }
    } closer{jobDump};

    const BatchClock::time_point callStart = BatchClock::now();
    BatchClock::time_point lastProfile = callStart;
    // Raised before each batch is built, so the first is 1 and the zeros in owner match no batch.
    int batchNo = 0;
    size_t jobsRun = 0;
    std::vector<size_t> batch;
    std::unique_ptr<BatchWorkers> workers;
    rtFirstFailure failure;
    const int slot = wide ? 1 : 0;

    // Whether job j comes too near a job already in the batch. Coarse mode refuses any shared
    // cell, fine mode only a real overlap. With growth 100 and the grid starting at -100, x ranges
    // 0..50 and 260..300 cover columns 0..2 and 2..5: in the same rows they conflict in coarse
    // mode, but not in fine mode, as the grown boxes end at 150 and begin at 160.
    auto conflicts = [&](size_t j) {
        bool hit = false;
        for (const cdb::Rect& r : boxes[j]) {
            grid.forCells(r, g, g, [&](size_t c) {
                // forCells cannot be left early, so the remaining cells are passed over here.
                if (hit)
                    return;
                if (!fine) {
                    hit = owner[c] == batchNo;
                    return;
                }
                for (int32_t e = cellHead[c]; e >= 0 && !hit; e = cellEntries[size_t(e)].next)
                    hit = rtGrownOverlap(r, *cellEntries[size_t(e)].box, g);
            });
            if (hit)
                return true;
        }
        if (group)
            for (size_t key : keys[j]) {
                auto it = keyBatch.find(key);
                if (it != keyBatch.end() && it->second == batchNo)
                    return true;
            }
        return false;
    };
    // Takes job j into the batch: its keys and cells are marked for later conflict tests, and its
    // link is moved on so that no later scan finds it.
    auto claim = [&](size_t j) {
        if (group)
            for (size_t key : keys[j])
                keyBatch[key] = batchNo;
        for (const cdb::Rect& r : boxes[j])
            grid.forCells(r, g, g, [&](size_t c) {
                if (!fine) {
                    owner[c] = batchNo;
                    return;
                }
                const int32_t head = cellHead[c];
                if (head < 0)
                    usedCells.push_back(c);
                // The new entry points to the old head and then becomes the head. With four
                // entries in the pool and head 1, entry 4 gets next = 1 and the walk goes 4, 1 and
                // on.
                cellEntries.push_back(FineEntry{&r, head});
                cellHead[c] = int32_t(cellEntries.size() - 1);
            });
        done[j] = 1;
        nextOpen[j] = j + 1;
        batch.push_back(j);
    };

    for (;;) {
        // Build the next batch.
        const size_t pos = rtFirstOpen(nextOpen, 0);
        if (pos >= n)
            return true;
        ++batchNo;
        batch.clear();
        for (size_t c : usedCells)
            cellHead[c] = -1;
        usedCells.clear();
        cellEntries.clear();
        size_t examined = 0;
        // Greedy scan in index order, testing only against jobs already taken, not those passed
        // over. If job 1 conflicts with both 0 and 2, which are apart, the batches are {0, 2} and
        // {1}, so job 2 is committed before job 1.
        for (size_t j = pos; j < n && batch.size() < s_batchMaxJobs && examined < s_batchMaxExamined;
             j = rtFirstOpen(nextOpen, j + 1)) {
            ++examined;
            // The first open job is taken untested, so each batch holds at least one job and the
            // loop must end.
            if (batch.empty() || !conflicts(j))
                claim(j);
        }
        if (batchesOut) {
            batchesOut->push_back(batch);
            continue;
        }

        // Run it.
        const size_t b = batch.size();
        jobsRun += b;
        ++m_stats.batchesRun;
        const BatchClock::time_point prepStart = BatchClock::now();
        // Done on the calling thread while the workers sleep, and after the commits of the batch
        // before.
        prepareViewSearch();
        const double prepSeconds = batchSecondsSince(prepStart);
        // Starting order only, as positions in the batch. Logs, times and commits go by batch
        // position, so sorting changes who starts first but not the commit order.
        std::vector<size_t> order(b);
        for (size_t k = 0; k < b; ++k)
            order[k] = k;
        if (b >= 2 && m_options.batchBigFirst) {
            std::vector<int64_t> size(b, 0);
            // A job's size is the sum of width + height + 1 over its boxes: a single box of 30 by
            // 10 counts 41. Equal sizes keep their batch order.
            for (size_t k = 0; k < b; ++k)
                for (const cdb::Rect& r : boxes[batch[k]])
                    size[k] += (int64_t(r.x2) - r.x1) + (int64_t(r.y2) - r.y1) + 1;
            std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t c) { return size[a] > size[c]; });
        }
        std::vector<std::string> logs(b);
        std::vector<double> runTime(b, 0.0);
        // Bytes rather than vector<bool>, whose packed bits would make workers writing
        // neighbouring entries race.
        std::vector<uint8_t> ran(b, 0);
        std::vector<rtDetailStats> records(static_cast<size_t>(threads));
        std::atomic<size_t> startIndex{0};
        std::mutex batchMu;
        std::condition_variable batchCv;
        size_t finished = 0;
        const std::function<void(int)> task = [&](int w) {
            t_Stats = &records[size_t(w)];
            t_Wide = wide;
            for (;;) {
                // Hands out each position once; a worker that draws b or more is finished.
                const size_t k = startIndex.fetch_add(1);
                if (k >= b)
                    break;
                const size_t p = order[k];
                // After a cancel or a failure the remaining jobs are skipped but still counted
                // below, or the calling thread would wait forever. Their ran flag stays 0, so they
                // are not committed.
                if (!cancelled.load() && !failure.failed()) {
                    t_Log = &logs[p];
                    const BatchClock::time_point t0 = BatchClock::now();
                    if (failure.guard([&] { work(batch[p]); }))
                        ran[p] = 1;
                    runTime[p] = batchSecondsSince(t0);
                    t_Log = nullptr;
                }
                {
                    std::lock_guard<std::mutex> lock(batchMu);
                    ++finished;
                }
                batchCv.notify_one();
            }
            // The records and logs die with this batch, so no thread-local pointer to them may
            // remain.
            t_Log = nullptr;
            t_Stats = nullptr;
            t_Wide = false;
        };
        const BatchClock::time_point runStart = BatchClock::now();
        if (!workers)
            workers = std::make_unique<BatchWorkers>(threads);
        workers->run(task);
        {
            std::unique_lock<std::mutex> lock(batchMu);
            // The calling thread wakes at least every 100 ms to report progress, with the lock
            // released so that workers can go on counting. An exception from askProgress is held
            // in failure, because leaving now would destroy locals the workers still use.
            while (finished < b)
                if (!batchCv.wait_for(lock, std::chrono::milliseconds(100), [&] { return finished >= b; })) {
                    lock.unlock();
                    failure.guard([&] { askProgress(); });
                    lock.lock();
                }
        }
        // The last job being counted does not mean the workers have left the task: they still
        // touch startIndex and their thread-locals. Only after this may the locals go and the
        // records be read.
        workers->waitIdle();
        const double wall = batchSecondsSince(runStart);
        const BatchClock::time_point commitStart = BatchClock::now();
        double jobSeconds = 0.0, slowest = 0.0;
        for (double t : runTime) {
            jobSeconds += t;
            slowest = std::max(slowest, t);
        }
        m_stats.jobBatches[slot] += 1;
        m_stats.batchJobs[slot] += int(b);
        m_stats.singleJobBatches[slot] += b == 1 ? 1 : 0;
        m_stats.batchSeconds[slot] += wall;
        m_stats.batchJobSeconds[slot] += jobSeconds;
        m_stats.slowestJobSeconds[slot] += slowest;
        if (m_options.profile && batchSecondsSince(lastProfile) >= 60.0) {
            lastProfile = BatchClock::now();
            rtMsg("  [profile] %s batches: %zu of %zu jobs done in %d batches; this batch %zu jobs, %.1f s, slowest "
                  "job %.1f s; %.0f s so far\n",
                  kindLong, jobsRun, n, batchNo, b, wall, slowest, batchSecondsSince(callStart));
        }
        // The workers are idle, so m_stats is updated by this thread alone and needs no lock.
        for (const rtDetailStats& r : records)
            mergeStats(r);

        bool stop = false;
        if (batchCommit) {
            // Only jobs that ran are passed on, in batch order, with ranLogs[i] belonging to
            // ranJobs[i].
            std::vector<size_t> ranJobs;
            std::vector<std::string> ranLogs;
            for (size_t p = 0; p < b; ++p)
                if (ran[p]) {
                    ranJobs.push_back(batch[p]);
                    ranLogs.push_back(logs[p]);
                }
            failure.guard([&] { stop = !(*batchCommit)(ranJobs, ranLogs); });
        } else {
            // Every job that ran is committed, even after one answered false
            // or threw: its result would otherwise be lost.
            for (size_t p = 0; p < b; ++p)
                if (ran[p])
                    failure.guard([&] {
                        if (!commit(batch[p], logs[p]))
                            stop = true;
                        askProgress();
                    });
        }
        if (cancelled.load())
            stop = true;

        // Writes one line per job of the batch: call, kind, sequence number, batch, seconds, job,
        // then the earlier jobs that last claimed its cells. All lists are gathered before any
        // cell is claimed anew, so jobs of the same batch never name each other. After a first
        // batch of three jobs (0 to 2), the second starts at 3.
        if (jobDump) {
            std::vector<std::vector<int64_t>> deps(b);
            const int64_t firstSeq = commitSeq;
            commitSeq += int64_t(b);
            for (size_t p = 0; p < b; ++p) {
                distinctCells(batch[p], cellList);
                for (size_t c : cellList)
                    if (lastClaimant[c] >= 0
                        && std::find(deps[p].begin(), deps[p].end(), lastClaimant[c]) == deps[p].end())
                        deps[p].push_back(lastClaimant[c]);
            }
            for (size_t p = 0; p < b; ++p) {
                distinctCells(batch[p], cellList);
                for (size_t c : cellList)
                    lastClaimant[c] = firstSeq + int64_t(p);
                std::fprintf(jobDump, "%d %s %lld %d %.6f j%zu", call, kindShort, (long long)(firstSeq + int64_t(p)),
                             batchNo, runTime[p], batch[p]);
                for (int64_t d : deps[p])
                    std::fprintf(jobDump, " %lld", (long long)d);
                std::fprintf(jobDump, "\n");
            }
        }
        const double commitSeconds = batchSecondsSince(commitStart);
        if (std::getenv("ZEVOZEDAR_DR_BATCHDEBUG"))
            rtNote("BATCH %s %d: %d jobs, %.3f s, jobs %.3f s, slowest %.3f s, commit %.3f s, prep %.3f s\n",
                   kindLong, batchNo, int(b), wall, jobSeconds, slowest, commitSeconds, prepSeconds);
        m_stats.batchPrepSeconds += prepSeconds;
        // Only the parallel part counts here; preparation and commit times go to their own
        // statistics.
        seconds += wall;
        m_stats.batchCommitSeconds += commitSeconds;
        if (failure.failed()) {
            // Joins the threads before the exception leaves the function.
            workers.reset();
            failure.rethrow();
        }
        // Tested only now, so a refusal or a cancel still lets the whole batch be committed and
        // counted.
        if (stop)
            return false;
    }
}
