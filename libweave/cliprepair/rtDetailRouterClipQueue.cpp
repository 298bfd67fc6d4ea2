// The clip queue: worker threads take the next pending clip job whose cells
// and nets are free, work it while reading the design under the shared side
// of a reader/writer lock, and hand the result back; the calling thread is
// the only writer and finishes groups of results under the exclusive side.
// The queue mutex is never held while the design lock is taken.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "kiv_threadgroup.h"
#include "rtClipBatchSetup.h"
#include "rtCommitPath.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtFirstFailure.h"
#include "rtJobCellGrid.h"
#include "rtMessages.h"
#include "rtTech.h"
#include "rtUtils.h"

namespace {

using QueueClock = std::chrono::steady_clock;

double cqSecondsSince(QueueClock::time_point t)
{
    return std::chrono::duration<double>(QueueClock::now() - t).count();
}

// Strict on all sides: boxes 0..10 and 10..20 share an edge and do not overlap.
bool cqOverlap(const cdb::Rect& a, const cdb::Rect& b)
{
    return a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2;
}

// A worker's thread-locals for its whole life, cleared however it ends.
struct cqWorkerLocals {
    // Both pointers lead to locals of clipQueue, the worker's statistics record and the design
    // lock, so the thread must not keep them beyond the queue's life; the destructor sees to that
    // even when the loop leaves by an exception.
    cqWorkerLocals(rtDetailStats* stats, std::shared_mutex* lock)
    {
        t_Stats = stats;
        t_Wide = true;
        t_DbLock = lock;
    }
    ~cqWorkerLocals()
    {
        t_DbLock = nullptr;
        t_DbHeld = false;
        t_Wide = false;
        t_Stats = nullptr;
    }
    // A copy's destructor would clear the thread-locals while the worker still runs on them.
    cqWorkerLocals(const cqWorkerLocals&) = delete;
    cqWorkerLocals& operator=(const cqWorkerLocals&) = delete;
};

} // namespace

// Runs the jobs and returns the indices of those sent back too often, which are left to the
// caller. result is called once for each decided job; keepGoing turns false when progress says so,
// on a cancel or when the tick fails, and results still in hand then get their saved states back.
// A failure on a worker or on the calling thread is thrown from here after the workers have been
// joined.
std::vector<size_t> rtDetailRouter::clipQueue(std::vector<ClipJob>& jobs, std::vector<cdb::Rect>& footprints,
                                              int growth, int reachMargin, bool& keepGoing,
                                              const std::function<void(RegionResult)>& result,
                                              const std::function<bool(size_t)>& progress, int& skipped)
{
    std::vector<size_t> leftAlone;
    const size_t n = jobs.size();
    if (n == 0)
        return leftAlone;
    const rtDetailRouterOptions& o = m_options;
    const QueueClock::time_point start = QueueClock::now();

    // Set-up: the cell grid over the footprints (the empty box left out).
    const int workers = o.threads < 1 ? 1 : o.threads;
    // Jobs without a footprint get an inverted box, low corners above high ones; such a job claims
    // no cells and is kept apart from others by its nets alone.
    if (footprints.size() < n)
        footprints.resize(n, cdb::Rect(2147483647, 2147483647, -2147483647 - 1, -2147483647 - 1));
    std::vector<std::vector<cdb::Rect>> boxes(n);
    for (size_t j = 0; j < n; ++j)
        if (!rtClipEmptyBox(footprints[j]))
            boxes[j].push_back(footprints[j]);
    for (std::vector<cdb::Rect>& b : boxes)
        rtOrderCorners(b);
    const cdb::Rect u = rtJobUnion(boxes);
    // The grid is built once, while a job sent back can come with a larger footprint, hence the
    // margin around the union. Growth 100 and reach margin 50 give 100 + 150 = 250 on each side;
    // the cells are as wide as the growth, at least 1.
    const int64_t g = growth, around = int64_t(growth) + 3 * int64_t(reachMargin);
    rtJobCellGrid grid;
    grid.build(int64_t(u.x1) - around, int64_t(u.y1) - around, int64_t(u.x2) - u.x1 + 2 * around,
               int64_t(u.y2) - u.y1 + 2 * around, g >= 2 ? g : 1);
    std::vector<std::vector<size_t>> cells(n);
    // Works out a job's cells again from its footprint. This must not happen while the job is
    // marked busy: freeing subtracts from the cells listed at that time, which have to be the ones
    // marking added to.
    auto cellsOf = [&](size_t j) {
        cells[j].clear();
        if (rtClipEmptyBox(footprints[j]))
            return;
        std::vector<cdb::Rect> b{footprints[j]};
        rtOrderCorners(b);
        grid.forCells(b[0], g, g, [&](size_t c) { cells[j].push_back(c); });
    };
    for (size_t j = 0; j < n; ++j)
        cellsOf(j);
    // Counts instead of flags: a job may name a net twice, and marking and freeing then add and
    // take the same amount.
    std::vector<int> cellBusy(grid.cells(), 0), netBusy(m_nets.size(), 0);
    // Kept in order, so lower job indices are tried first and a job sent back returns to its old
    // place.
    std::set<size_t> pending;
    for (size_t j = 0; j < n; ++j)
        pending.insert(j);
    size_t running = 0, redoCount = 0, finishedTotal = 0, finishes = 0;
    std::vector<size_t> finished;
    QueueClock::time_point firstWaiting = start;
    std::vector<int> jobRedo(n, 0);
    bool stop = false;
    std::vector<cdb::Rect> recheck;
    // One record per worker and one log per job, so both are written without the queue mutex.
    // Neither list is resized later, since workers hold pointers into them.
    std::vector<rtDetailStats> records(static_cast<size_t>(workers));
    std::vector<std::string> logs(n);
    std::shared_mutex dbLock;
    std::mutex mu;
    std::condition_variable cv;
    rtFirstFailure failure;
    double idleSeconds = 0.0, lockWait = 0.0, applySeconds = 0.0, readySeconds = 0.0, patchSeconds = 0.0,
           checkSeconds = 0.0, decideSeconds = 0.0, finishSeconds = 0.0;

    int64_t P = 0, E = 0, L = 0;
    for (const rtLayer& l : m_tech->m_layers) {
        P = std::max<int64_t>(P, l.m_pitch);
        E = std::max<int64_t>(E, int64_t(l.maxSpacing()) + l.m_eolSpace + l.m_eolWithin);
        L = std::max<int64_t>(L, std::max<int64_t>(0, l.m_minArea / (l.m_width < 2 ? 1 : l.m_width)));
    }
    // How far around a changed box a marker count from the pass is no longer relied on. A pitch of
    // 30, an edge reach of 45 and a minimum-area length of 100 give 175.
    const int64_t recheckGrowth = P + E + L;
    prepareViewSearch();

    // The nets each job holds while it runs, as they were when it was
    // marked: the job's work rewrites its own nets (a net named twice is
    // taken once, nets are added), so its release must not read them again,
    // or a count is left behind and every later job on that net waits for
    // ever. Copied here, and for a job sent back on its worker before it
    // takes the mutex, so that marking and freeing allocate nothing: a
    // worker that ran out of memory half-way through marking a job would
    // end the program.
    std::vector<std::vector<size_t>> holds(n);
    for (size_t j = 0; j < n; ++j)
        holds[j] = jobs[j].nets;
    // Called with the queue mutex held, with 1 to mark and -1 to free. cells[j] and holds[j] must
    // not change between the two calls, or counts stay behind.
    auto busy = [&](size_t j, int d) {
        for (size_t c : cells[j])
            cellBusy[c] += d;
        for (size_t i : holds[j])
            if (i < netBusy.size())
                netBusy[i] += d;
    };
    auto isFree = [&](size_t j) {
        for (size_t c : cells[j])
            if (cellBusy[c] > 0)
                return false;
        for (size_t i : holds[j])
            if (i < netBusy.size() && netBusy[i] != 0)
                return false;
        return true;
    };
    // Restores the router's net states alone; the design is not touched, so it serves jobs that
    // have not been applied. Clearing the list makes a second call do nothing.
    auto putSavedBack = [&](ClipJob& job) {
        for (auto& [index, state] : job.saved)
            if (index < m_nets.size())
                m_nets[index] = state;
        job.saved.clear();
    };
    // How many pending jobs a worker looks at for a free one. A value below 2 means just the
    // first: when that one is blocked, the worker waits.
    const size_t look = size_t(o.queueWindow < 2 ? 1 : o.queueWindow); // queueLookahead

    // One job's work on a worker; the mutex is not held.
    auto workJob = [&](size_t j) {
        ClipJob& job = jobs[j];
        rtClipJobLocals restore;
        t_Log = &logs[j];
        // A skipped job still goes to the finishing thread, which counts it.
        if (job.skipped)
            return;
        const QueueClock::time_point w0 = QueueClock::now();
        // A job sent back comes through here again, so whatever its earlier run left has to be
        // wiped first.
        job.saved.clear();
        job.heldCut.clear();
        job.failedBefore = 0;
        job.wireBefore = 0;
        job.redo = false;
        job.hasNeededBox = false;
        job.markerListBefore.clear();
        job.markerListAfter.clear();
        job.workerMarkersValid = false;
        job.storeNets.clear();
        job.conflictsLeft = -1;
        job.kept = false;
        // Worked out anew on each run, because a job sent back may have had its footprint
        // enlarged.
        job.reachBox = rtClipGrow(footprints[j], reachMargin);
        auto region = std::make_unique<Region>();
        std::unordered_set<const cdb::dbObj*> cutSet;
        t_RegionSlot = region.get();
        t_ClipJob = true;
        t_ClipRedo = false;
        t_ClipHasNeed = false;
        t_ClipReach = job.reachBox;
        t_ClipLocal = o.clipFlagK; // queueClipLocal
        // One set serves both pointers: whatever the job cuts is at once among the objects it
        // ignores. This is needed because a worker does not write the design, which still holds
        // the cut objects.
        t_Cut = &cutSet;
        t_Ignore = &cutSet;
        t_TrJob = job.trJob ? 1 : 0;
        t_ClipPrivate = false;
        rtClipWatch(0, j);
        regionWork(job, true);
        // This and the patch step in finishGroup test fastFlags[1] the opposite way round, so
        // minimum-area patches are made in one of the two places, not in both.
        if (o.fastFlags[1] && o.patchMinArea && !job.skipped && !job.redo && job.started) // queuePatchOnWorker
            workerPatch(job);
        job.workerSeconds = cqSecondsSince(w0);
        rtClipWatch(1, j);
    };

    // inHand: the job whose result this worker has not yet handed over.
    auto workerLoop = [&](int w, size_t& inHand) {
        cqWorkerLocals locals(&records[size_t(w)], &dbLock);
        std::unique_lock<std::mutex> lock(mu);
        for (;;) {
            // Once the repair time is over, waiting jobs are dropped without going to leftAlone;
            // those already running are still finished.
            if (!pending.empty() && pastRepairEnd())
                pending.clear();
            if (stop)
                break;
            size_t pick = SIZE_MAX;
            // Takes the first free job in the window. With a window of 4 and jobs 2, 5, 7 and 9
            // pending, of which 2 and 5 are blocked, job 7 is taken.
            if (!pending.empty()) {
                size_t seen = 0;
                for (auto it = pending.begin(); it != pending.end() && seen < look; ++it, ++seen)
                    if (isFree(*it)) {
                        pick = *it;
                        break;
                    }
            } else if (running == 0) {
                // An empty pending set is not enough to leave, since a running job can still be
                // sent back into it.
                break;
            }
            if (pick == SIZE_MAX) {
                const QueueClock::time_point t0 = QueueClock::now();
                // The wait has no condition of its own: after a wake-up the loop tests everything
                // again from the top, so a wake-up without cause does no harm.
                cv.wait(lock);
                idleSeconds += cqSecondsSince(t0);
                continue;
            }
            // Choosing and marking happen under one hold of the mutex; otherwise two workers could
            // take jobs that share a net or a cell.
            pending.erase(pick);
            busy(pick, 1);
            ++running;
            ClipJob& job = jobs[pick];
            if (job.fromPass) {
                // A kept job has changed the design since the pass counted its markers; a clip
                // that overlaps one of those grown boxes must not rely on the pass's count.
                // recheck is read under the mutex because the calling thread adds to it.
                job.passCountWeak = false;
                for (const cdb::Rect& b : recheck)
                    job.passCountWeak = job.passCountWeak || cqOverlap(job.box, b);
            }
            lock.unlock();
            bool ok = failure.guard([&] { workJob(pick); });
            // A job sent back holds its nets as its work left them.
            std::vector<size_t> next;
            if (ok && !job.skipped && job.redo)
                ok = failure.guard([&] { next = job.nets; });
            // A thrower's nets get their saved states back; a job to redo
            // likewise (the design itself was not written).
            if (!ok || (!job.skipped && job.redo))
                failure.guard([&] { putSavedBack(job); });
            // By now a failed or returned job has its saved states back. That is done while its
            // nets are still marked, so no other job sees them half restored.
            lock.lock();
            // From here until the job is in one of the lists, an exception would leave it with no
            // one to settle it; inHand lets the worker's catch block do so.
            inHand = pick;
            --running;
            if (!ok) {
                busy(pick, -1);
                stop = true;
            } else if (job.redo && !job.skipped) {
                // Freed with the list it was marked with; only then does the new list take its
                // place, by a swap that allocates nothing.
                busy(pick, -1);
                holds[pick].swap(next);
                ++redoCount;
                if (job.hasNeededBox && !rtClipEmptyBox(job.neededBox)) {
                    // The footprint becomes the union of the old one and the box the job asked
                    // for: 0..100 and a need of 80..150 give 0..150. The job then claims more
                    // cells and gets a larger reach box on its next run.
                    const cdb::Rect need = rtClampRect(job.neededBox.x1, job.neededBox.y1, job.neededBox.x2,
                                                       job.neededBox.y2);
                    cdb::Rect& fp = footprints[pick];
                    fp = rtClipEmptyBox(fp) ? need
                                            : cdb::Rect(std::min(fp.x1, need.x1), std::min(fp.y1, need.y1),
                                                        std::max(fp.x2, need.x2), std::max(fp.y2, need.y2));
                }
                // The first and second return queue the job again, the third leaves it alone, so a
                // job runs three times at most.
                if (++jobRedo[pick] <= 2) {
                    cellsOf(pick);
                    pending.insert(pick);
                } else {
                    leftAlone.push_back(pick);
                }
            } else {
                // The job stays marked: its nets and cells are freed after its group has been
                // finished. The time of the first result in an empty list decides how long a small
                // group may be held.
                if (finished.empty())
                    firstWaiting = QueueClock::now();
                finished.push_back(pick);
            }
            inHand = SIZE_MAX;
            // Workers and the calling thread wait on the same condition, so waking one alone could
            // wake the wrong one.
            cv.notify_all();
        }
        lock.unlock();
        cv.notify_all();
    };
    auto worker = [&](int w) {
        size_t inHand = SIZE_MAX;
        try {
            workerLoop(w, inHand);
        } catch (...) {
            // Only the queue's own lists get here (no memory for one more
            // entry): a job's work and put-back have guards of their own. The
            // job in hand, never finished, gets its saved states back; the
            // queue stops and the failure reaches the caller after the join.
            failure.note(std::current_exception());
            if (inHand != SIZE_MAX)
                failure.guard([&] { putSavedBack(jobs[inHand]); });
            std::lock_guard<std::mutex> lock(mu);
            stop = true;
            cv.notify_all();
        }
    };

    // One group of results under the design's exclusive side; entered and
    // left without the queue mutex.
    auto finishGroup = [&](std::vector<size_t>& taken) {
        // Applies the group's results, patches small metal, counts the markers in parallel, then
        // decides job by job. The calling thread alone runs this; taking the exclusive side waits
        // for workers that are reading the design, and the time of that wait goes to lockWait.
        const QueueClock::time_point f0 = QueueClock::now();
        std::unique_lock<std::shared_mutex> writer(dbLock);
        lockWait += cqSecondsSince(f0);
        // Results arrive in the order the workers ended; sorting makes the order within a group
        // follow the job index.
        std::sort(taken.begin(), taken.end());
        if (!failure.guard([] { rtClipWatch(2, SIZE_MAX); })) {
            for (size_t j : taken) {
                if (jobs[j].skipped)
                    ++skipped;
                else
                    putSavedBack(jobs[j]);
            }
            finishSeconds += cqSecondsSince(f0);
            return;
        }
        // 0 taken, 1 applied, 2 decided or settled.
        std::vector<uint8_t> stage(taken.size(), 0);
        std::vector<size_t> applied;
        const bool ok = failure.guard([&] {
            QueueClock::time_point t = QueueClock::now();
            for (size_t q = 0; q < taken.size(); ++q) {
                ClipJob& job = jobs[taken[q]];
                std::string& log = logs[taken[q]];
                // Workers only fill their job's log; it is printed here, so messages of different
                // jobs do not mix.
                if (!log.empty()) {
                    rtNote("%s", log.c_str());
                    log.clear();
                }
                if (job.skipped) {
                    ++skipped;
                    stage[q] = 2;
                } else if (keepGoing && !failure.failed()) {
                    // The stage moves to 1 after the call returns: from then on the job is in the
                    // design and takes restore to undo, while before that its states are put back
                    // in the router.
                    regionApply(job);
                    stage[q] = 1;
                    applied.push_back(q);
                } else {
                    putSavedBack(job);
                    stage[q] = 2;
                }
            }
            applySeconds += cqSecondsSince(t);
            t = QueueClock::now();
            // The design has just been written; the parallel steps below search it, so this comes
            // before them.
            prepareViewSearch();
            readySeconds += cqSecondsSince(t);

            t = QueueClock::now();
            if (o.patchMinArea && !o.fastFlags[1]) {
                struct Planned {
                    size_t net;
                    const cdb::Rect* reach;
                    std::vector<rtRoutedPath> paths;
                    std::vector<std::pair<int, cdb::Rect>> patches;
                    bool patched = false;
                };
                // Patching goes in two rounds: the nets are patched in parallel without a commit,
                // then committed one after another. The paths are kept because nets patched side
                // by side do not see each other's patches and may have to be undone.
                std::vector<Planned> plan;
                for (size_t q : applied) {
                    const ClipJob& job = jobs[taken[q]];
                    for (size_t k = 0; k < job.nets.size(); ++k)
                        if (!(k < job.heldCut.size() && job.heldCut[k]) && job.nets[k] < m_nets.size())
                            plan.push_back(Planned{job.nets[k], o.fastFlags[0] ? &job.reachBox : nullptr, {}, {}});
                }
                parallelFor(plan.size(), [&](size_t k) {
                    Planned& p = plan[k];
                    NetState& ns = m_nets[p.net];
                    for (const Piece& piece : ns.pieces)
                        p.paths.push_back(piece.path);
                    p.patched = patchNet(ns, false, &p.patches, p.reach, nullptr, 0);
                });
                std::vector<std::pair<int, cdb::Rect>> placed;
                for (Planned& p : plan) {
                    if (!p.patched)
                        continue;
                    NetState& ns = m_nets[p.net];
                    bool clash = false;
                    // Patches clash when they lie on the same layer and overlap. If net A has
                    // placed 0..50 on layer 2 and net B planned 40..90 there, with the same y
                    // range, B is sent through patchNet again after A's commit.
                    for (const auto& a : p.patches)
                        for (const auto& b : placed)
                            clash = clash || (a.first == b.first && cqOverlap(a.second, b.second));
                    if (clash) {
                        // Takes the planned patches out of the paths, so that the second patchNet
                        // starts from the unpatched net.
                        for (size_t k = 0; k < ns.pieces.size() && k < p.paths.size(); ++k)
                            ns.pieces[k].path = p.paths[k];
                        p.patches.clear();
                        if (!patchNet(ns, true, &p.patches, p.reach, nullptr, 0))
                            p.patches.clear();
                    } else {
                        commitNet(ns);
                    }
                    placed.insert(placed.end(), p.patches.begin(), p.patches.end());
                }
                // The commits above wrote the design again, and the marker counts below read it in
                // parallel.
                prepareViewSearch();
            }
            patchSeconds += cqSecondsSince(t);
            st().patchSeconds += cqSecondsSince(t);

            t = QueueClock::now();
            const bool profile = o.profile;
            // The counts are taken with the whole group in the design and before the first
            // decision, so no job is counted while another is being put back.
            parallelFor(applied.size(), [&](size_t a) {
                ClipJob& job = jobs[taken[applied[a]]];
                job.markersAfter = clipMarkers(job.box, job.nets, profile ? &job.markerListAfter : nullptr);
            });
            checkSeconds += cqSecondsSince(t);
            st().regionWork.markerSeconds += cqSecondsSince(t);

            t = QueueClock::now();
            for (size_t q : applied) {
                ClipJob& job = jobs[taken[q]];
                const int code = regionDecide(job, true);
                // Set before result and progress are called: if one of them throws, this job is
                // already settled and the repair below leaves it alone.
                stage[q] = 2;
                result(RegionResult(code));
                // After progress has said stop it is not asked again, but the group's remaining
                // jobs are still decided, since they are already in the design.
                if (keepGoing && !progress(taken[q]))
                    keepGoing = false;
            }
            decideSeconds += cqSecondsSince(t);
            prepareViewSearch();
        });
        if (!ok) {
            // The job being finished and the group's other unsettled jobs
            // get their saved routing back, in the design or in the router.
            for (size_t q = 0; q < taken.size(); ++q) {
                // Stage 1 is in the design and is undone with restore, leaving out the nets held
                // back by heldCut; stage 0 needs its router states alone; stage 2 is done.
                ClipJob& job = jobs[taken[q]];
                if (stage[q] == 1) {
                    std::vector<std::pair<size_t, NetState>> back;
                    for (size_t k = 0; k < job.saved.size(); ++k)
                        if (!(k < job.heldCut.size() && job.heldCut[k]))
                            back.push_back(job.saved[k]);
                    failure.guard([&] { restore(back); });
                } else if (stage[q] == 0) {
                    putSavedBack(job);
                }
            }
        }
        finishSeconds += cqSecondsSince(f0);
    };

    // Leaving by an exception stops the workers before they are joined.
    kivThreadGroup pool([&] {
        std::lock_guard<std::mutex> lock(mu);
        stop = true;
        cv.notify_all();
    });
    pool.reserve(size_t(workers));
    for (int w = 0; w < workers; ++w)
        if (!pool.start([&worker, w] { worker(w); })) {
            // A thread that cannot be started stops the queue; those already started end through
            // stop and are joined as usual.
            failure.note(pool.refusal());
            std::lock_guard<std::mutex> lock(mu);
            stop = true;
            break;
        }

    const int batchMin = o.fastParamA;         // finishBatchMin
    const double waitMs = o.clipQueueParam;    // finishBatchWaitMs
    QueueClock::time_point lastProfile = start;
    {
        std::unique_lock<std::mutex> lock(mu);
        for (;;) {
            if (failure.failed() && !stop) {
                stop = true;
                cv.notify_all();
            }
            // With batchMin 4 and waitMs 50, two results wait for two more, but 50 ms at most from
            // the first of them. When nothing is running they are finished at once, because
            // pending jobs may be blocked by the very nets these results still hold.
            const bool hold = !finished.empty() && batchMin > 1 && finished.size() < size_t(batchMin) && running > 0
                && !stop && cqSecondsSince(firstWaiting) * 1000.0 < waitMs;
            if (!finished.empty() && !hold) {
                std::vector<size_t> taken;
                // The list is emptied by a swap before the mutex is released, so workers can hand
                // over new results while this group is finished.
                taken.swap(finished);
                lock.unlock();
                finishGroup(taken);
                lock.lock();
                for (size_t j : taken) {
                    // Freed only now, after the group is settled, so the next job on these nets
                    // starts from their final state.
                    busy(j, -1);
                    // A kept job from the pass has changed the design; its changed box, grown,
                    // marks where later clips must not rely on counts from the pass.
                    const ClipJob& job = jobs[j];
                    if (job.fromPass && job.kept && job.changedValid)
                        recheck.push_back(rtClipGrow(job.changedBox, recheckGrowth));
                }
                if (!keepGoing || failure.failed())
                    stop = true;
                finishedTotal += taken.size();
                ++finishes;
                cv.notify_all();
                if (o.profile && cqSecondsSince(lastProfile) >= 60.0) {
                    lastProfile = QueueClock::now();
                    rtMsg("  [profile] clip queue: %zu of %zu clips finished; %.0f s so far\n", finishedTotal, n,
                          cqSecondsSince(start));
                }
                continue;
            }
            if (cancelled.load()) {
                stop = true;
                keepGoing = false;
                cv.notify_all();
            }
            // Results must be used up even after a stop, because finishGroup is where unapplied
            // jobs get their saved states back.
            if ((pending.empty() || stop) && running == 0 && finished.empty())
                break;
            // While results are held the wait is short, so that the end of their holding time is
            // noticed. The tick runs on a timeout, on the owner thread alone and without the
            // mutex, so workers go on meanwhile; if it throws, the failure is kept and the queue
            // stops.
            if (cv.wait_for(lock, std::chrono::milliseconds(finished.empty() ? 100 : 10)) == std::cv_status::timeout
                && m_tick && std::this_thread::get_id() == m_owner) {
                lock.unlock();
                if (!failure.guard(m_tick))
                    keepGoing = false;
                lock.lock();
            }
        }
        stop = true;
    }
    cv.notify_all();
    pool.join();
    // Merged after the join, when no worker writes its record any more.
    for (const rtDetailStats& r : records)
        mergeStats(r);
    m_stats.clipCounters.clipsDroppedByRound[0] += int(redoCount);
    if (o.profile) {
        rtMsg("  [profile] clip queue: %zu clips on %d threads, %.1f s; %zu dropped and queued again, %zu left alone; "
              "workers idle %.1f s; %zu finishes %.1f s (waiting for the lock %.1f s)\n",
              n, workers, cqSecondsSince(start), redoCount, leftAlone.size(), idleSeconds, finishes, finishSeconds,
              lockWait);
        rtMsg("  [profile] clip finishes: apply %.1f s, search ready %.1f s, patch %.1f s, check %.1f s, decide %.1f "
              "s\n",
              applySeconds, readySeconds, patchSeconds, checkSeconds, decideSeconds);
    }
    // Comes last, so the statistics are merged and the threads have ended before the caller sees
    // the failure.
    failure.rethrow();
    return leftAlone;
}
