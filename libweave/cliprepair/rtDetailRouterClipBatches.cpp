// The clip batches: a design-rule pass's clip jobs run on worker threads in
// rounds of footprint-disjoint batches (or on the clip queue), are finished
// on the calling thread in a fixed order, and those that needed more room
// run again with a wider footprint, finally one at a time. Every job is
// counted once: kept, put back or skipped.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db_CellView.h"
#include "db_Net.h"
#include "rtClipBatchSetup.h"
#include "rtConnectCall.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtMessages.h"
#include "rtTech.h"
#include "rtUtils.h"

namespace {

using BatchesClock = std::chrono::steady_clock;

double cbSecondsSince(BatchesClock::time_point t)
{
    return std::chrono::duration<double>(BatchesClock::now() - t).count();
}

// ZEVOZEDAR_DR_SLOWCLIPS as seconds; -1 when unset.
double cbSlowClips()
{
    // The static is filled once, on the first call, so a later change of the environment is not
    // seen. Text that atof cannot read gives 0, and since every time taken is at least 0, every
    // clip is then reported.
    static const double s_slow = [] {
        const char* v = std::getenv("ZEVOZEDAR_DR_SLOWCLIPS");
        return v ? std::atof(v) : -1.0;
    }();
    return s_slow;
}

// Only presence counts: a variable set to an empty value still switches its output on.
bool cbPresent(const char* name)
{
    return std::getenv(name) != nullptr;
}

// A zone without width or without height counts as empty too, not just an inverted one.
bool cbEmptyZone(const cdb::Rect& z)
{
    return !(z.x1 < z.x2) || !(z.y1 < z.y2);
}

} // namespace

rtClipWatchFn* rtClipJobWatch = nullptr;

// Turns the layer rules and the halo options into distances in database units. P, E and L are each
// the largest value over all layers, and they may come from different layers, so the sums below
// hold for every layer at once.
rtClipReach rtClipReachOf(const rtDetailRouter& r)
{
    rtClipReach c;
    const rtDetailRouterOptions& o = r.m_options;
    for (const rtLayer& l : r.m_tech->m_layers) {
        c.P = std::max<int64_t>(c.P, l.m_pitch);
        c.E = std::max<int64_t>(c.E, int64_t(l.maxSpacing()) + l.m_eolSpace + l.m_eolWithin);
        // Minimum area divided by width gives the length a wire needs to reach that area: 40000
        // over a width of 100 gives 400. Widths below 2 divide by 1, which also keeps a zero width
        // from dividing by zero.
        c.L = std::max<int64_t>(c.L, std::max<int64_t>(0, l.m_minArea / (l.m_width < 2 ? 1 : l.m_width)));
    }
    c.H = o.halo < 2 ? 1 : o.halo;                  // searchHalo
    c.R = std::max<int64_t>(o.wideHalo, o.halo);    // retryHalo
    // With P 100, H 2, R 4, E 150 and L 200 this is 400 + 600 + 300 + 150 + 200 = 1650. F starts
    // out equal to it and is changed only by the options below.
    c.D = c.R * c.P + 3 * c.H * c.P + 3 * c.P + c.E + c.L;
    c.F = c.D;
    const int layer = o.clipModeB; // clipFootprintLayer
    // A valid layer index sizes F by that layer's pitch instead of the largest one. With clipModeC
    // negative, k is 3 * H + R, so the formula matches D except for the pitch: H 2, R 4 and q 50
    // give 13 * 50 + 200 + 150 = 1000 against 1650. An index out of range leaves F at D.
    if (layer >= 0 && size_t(layer) < r.m_tech->m_layers.size()) {
        const int64_t q = std::max(1, r.m_tech->m_layers[size_t(layer)].m_pitch);
        const int64_t k = o.clipModeC >= 0 ? o.clipModeC : 3 * c.H + c.R; // clipFootprintPitches
        c.F = (k + 3) * q + c.L + c.E;
    }
    // With both flags set this replaces whichever F was chosen above, and the retry halo R no
    // longer plays a part. For P 100, E 150, L 200 and H 2 it gives 850, or 1050 when clipFlagJ
    // adds H * P.
    if (o.clipFlagG && o.clipFlagF) // localFootprints, clipLocal
        c.F = c.E + 5 * c.P + c.L + (o.clipFlagJ ? c.H * c.P : 0); // footprintHaloOnce
    return c;
}

// The sums are made in 64 bits, so a box near the edge of the int range cannot overflow before
// rtClampRect gets it.
cdb::Rect rtClipGrow(const cdb::Rect& b, int64_t g)
{
    return rtClampRect(int64_t(b.x1) - g, int64_t(b.y1) - g, int64_t(b.x2) + g, int64_t(b.y2) + g);
}

namespace {

// One clipBatches call: its jobs, footprints and counts, and the callbacks
// the runners are handed.
struct cbRun {
    rtDetailRouter& r;
    std::vector<rtDetailRouter::ClipJob>& jobs;
    const std::function<bool(size_t)>& progress;
    int& kept;
    int& putBack;
    int& skipped;
    rtClipReach reach;
    std::vector<cdb::Rect> footprints;
    // Holds job indexes. The runners speak in positions within this list, so a position must go
    // through order before it is used on jobs or footprints. It must stay unchanged while a runner
    // is working.
    std::vector<size_t> order;
    // Jobs for the next round. The finishing methods add to it while order is still in use, and
    // clipBatches copies it into order once the round is over.
    std::vector<size_t> redo;
    // Atomic because the workers read it at the start of work() while the finishing side may clear
    // it.
    std::atomic<bool> keepGoing{true};
    // Indexed by position, not by job, and sized before each round starts, so each worker writes a
    // slot of its own without a lock.
    std::vector<double> jobSeconds;

    cbRun(rtDetailRouter& router, std::vector<rtDetailRouter::ClipJob>& j, const std::function<bool(size_t)>& p,
          int& k, int& b, int& s)
        : r(router), jobs(j), progress(p), kept(k), putBack(b), skipped(s)
    {
    }

    const rtDetailRouterOptions& o() const { return r.m_options; }
    bool clipPrivate() const { return o().clipPassFlags[1]; }
    int privateMode() const { return o().clipParamH; }
    int workerCheck() const { return o().clipParamI; }
    bool goOn() const { return keepGoing.load(); }
    void stop() { keepGoing.exchange(false); }

    void work(size_t position);
    void workerDecision(rtDetailRouter::ClipJob& job);
    void finishJob(size_t j, std::unordered_set<size_t>& seen, const std::string& log);
    void finishBatch(const std::vector<size_t>& positions, const std::vector<std::string>& logs);
    void putSavedBack(rtDetailRouter::ClipJob& job);
    // Takes regionDecide's result as a number: 0 is kept, 1 is put back and everything else is
    // skipped.
    void count(int code)
    {
        ++(code == 0 ? kept : code == 1 ? putBack : skipped);
    }
    void printLog(const std::string& log) const
    {
        if (!log.empty())
            rtNote("%s", log.c_str());
    }
};

// Copies the saved states over the router's nets, then empties the list, so a second call for the
// same job changes nothing.
void cbRun::putSavedBack(rtDetailRouter::ClipJob& job)
{
    for (auto& [index, state] : job.saved)
        if (index < r.m_nets.size())
            r.m_nets[index] = state;
    job.saved.clear();
}

// Runs one job on a worker thread and leaves its result in the job: new states, marker count and
// perhaps a decision. Counting and queueing for another round are left to finishJob or
// finishBatch, so the shared counters are not touched here.
void cbRun::work(size_t position)
{
    const size_t j = order[position];
    rtDetailRouter::ClipJob& job = jobs[j];
    if (job.skipped || !goOn())
        return;
    const BatchesClock::time_point t0 = BatchesClock::now();
    // A job may come through here again in a later round, so what its last run left behind is
    // cleared first. A stale hasNeededBox, for one, would widen the footprint again for a need
    // this run did not have.
    job.saved.clear();
    job.heldCut.clear();
    job.failedBefore = 0;
    job.wireBefore = 0;
    job.redo = false;
    job.overBudget = false;
    job.hasNeededBox = false;

    rtClipJobLocals restore;
    // A throw leaves shared states half changed: they get their saved
    // states back (private copies are simply dropped with the job).
    struct ThrowBack {
        cbRun& run;
        rtDetailRouter::ClipJob& job;
        // The count at construction is compared with the count at destruction: it is higher only
        // when an exception is unwinding this scope. A plain return therefore does not undo the
        // job's work.
        int pending = std::uncaught_exceptions();
        ~ThrowBack()
        {
            if (std::uncaught_exceptions() > pending && !run.clipPrivate())
                run.putSavedBack(job);
        }
    } throwBack{*this, job};
    auto region = std::make_unique<rtDetailRouter::Region>();
    std::unordered_set<const cdb::dbObj*> cutSet;
    // The footprint grown by 3 * H * P on each side, so 600 when H is 2 and P is 100. The
    // footprint used is the current one, including any widening from an earlier round.
    job.reachBox = rtClipGrow(footprints[j], 3 * reach.H * reach.P);
    t_ClipReach = job.reachBox;
    // The thread locals are handed pointers to region and cutSet, which die when this call
    // returns, so nothing may use them after that.
    t_RegionSlot = region.get();
    t_ClipJob = true;
    t_ClipRedo = false;
    t_ClipHasNeed = false;
    t_Cut = &cutSet;
    t_Ignore = &cutSet;
    t_ClipPrivate = clipPrivate();
    t_ClipLocal = o().clipFlagF; // clipLocal
    // -1 means that no count was made. The finishing methods test for it to tell whether they must
    // count the markers themselves, so 0 has to stay a real result.
    job.workerMarkers = -1;
    t_ClipPitch = job.zoneMargin >= 1 ? job.zoneMargin / 2 : 0;
    t_TrJob = job.trJob ? 1 : 0;
    const double slow = cbSlowClips();
    rtDetailStats statsBefore;
    // The statistics are copied only when slow clips are to be reported. The report prints the
    // differences from this copy, so it must be taken before regionWork.
    if (slow >= 0)
        statsBefore = r.st();

    rtClipWatch(0, j);
    r.regionWork(job, true);
    rtClipWatch(1, j);

    // A redo request wins over a spent budget: such a job is run again instead of being skipped.
    if (job.overBudget && !job.redo) {
        // A job whose search budget ran out keeps nothing of its work; with
        // shared states its nets get their saved states back.
        job.skipped = true;
        // Swapping with an empty vector gives the memory back at once, where clear() would keep
        // the capacity for as long as the job list lives.
        std::vector<rtDetailRouter::NetState>().swap(job.privateStates);
        if (!clipPrivate())
            putSavedBack(job);
    }
    // The worker can count only on private states, and only for a job that really ran and has no
    // count yet. Patches are added before counting, since the finishing side also patches before
    // it counts and the two numbers are compared in mode 2.
    if (workerCheck() >= 1 && clipPrivate() && !job.skipped && !job.redo && job.started && job.workerMarkers < 0) {
        const BatchesClock::time_point c0 = BatchesClock::now();
        if (o().patchMinArea) // minAreaPatches
            r.workerPatch(job);
        const bool clipCheck = o().snapshotChecks;
        job.workerMarkers = r.clipWorkerMarkers(job, cutSet, o().profile || clipCheck ? &job.markerListAfter : nullptr,
                                                clipCheck ? &job.storeNets : nullptr);
        job.workerMarkersValid = clipCheck;
        r.st().regionWork.markerSeconds += cbSecondsSince(c0);
    }
    // Called for skipped and redo jobs as well, because it is also what clears decisionGiven from
    // an earlier run.
    workerDecision(job);

    const double took = cbSecondsSince(t0);
    if (slow >= 0 && took >= slow) {
        const rtDetailStats& now = r.st();
        size_t failed = 0;
        for (size_t k = 0; k < job.privateStates.size(); ++k)
            failed += size_t(std::max(0, job.privateStates[k].failedPins));
        const rtDetailStats::ClipCounters& a = now.clipCounters;
        const rtDetailStats::ClipCounters& b = statsBefore.clipCounters;
        r.say("SLOWCLIP %.3f s clip %d %d %d %d nets %zu failed %zu markers %d -> %d ran %d redo %d: search %.3f "
              "setup %.3f fallback %.3f check %.3f cut %.3f snap %.3f patch %.3f; nodes %lld tries %d fallbacks %d "
              "rounds %d hard %d retries %d budget %d tablefb %d\n",
              took, job.box.x1, job.box.y1, job.box.x2, job.box.y2, job.nets.size(), failed, job.markersBefore,
              job.workerMarkers, job.started ? 1 : 0, job.redo ? 1 : 0,
              a.regionSearchSeconds - b.regionSearchSeconds, a.regionSetupSeconds - b.regionSetupSeconds,
              a.fallbackSeconds - b.fallbackSeconds, now.regionWork.markerSeconds - statsBefore.regionWork.markerSeconds,
              now.regionWork.cutSeconds - statsBefore.regionWork.cutSeconds,
              now.regionWork.snapshotSeconds - statsBefore.regionWork.snapshotSeconds,
              now.patchSeconds - statsBefore.patchSeconds, (long long)(a.regionNodes - b.regionNodes),
              a.searchesOnRegionGrid - b.searchesOnRegionGrid, a.regionFallbacks - b.regionFallbacks,
              a.softRounds - b.softRounds, a.tableBlockedSearches - b.tableBlockedSearches,
              now.retries - statsBefore.retries, job.overBudget ? 1 : 0,
              a.tableUnblockedRetries - b.tableUnblockedRetries);
        r.say("CLIPPHASES nets %d %d %d %d tries %d %d %d %d nodes %lld %lld %lld %lld\n", job.firstRoutes,
              job.softRipups, job.finalConflicts, job.reroutes, job.phaseConnections[0], job.phaseConnections[1],
              job.phaseConnections[2], job.phaseConnections[3], (long long)job.phaseSearchSteps[0],
              (long long)job.phaseSearchSteps[1], (long long)job.phaseSearchSteps[2],
              (long long)job.phaseSearchSteps[3]);
    }
    jobSeconds[position] = took;
}

// Judges the job from its private states alone, so that a refused job never has to reach the
// design. Only a refusal is final: a job judged worth keeping is still applied and goes through
// regionDecide. When any condition here fails, decisionGiven stays false and the finishing side
// decides by itself.
void cbRun::workerDecision(rtDetailRouter::ClipJob& job)
{
    job.decisionGiven = false;
    if (!o().clipFlagH || workerCheck() != 1 || !clipPrivate() || job.skipped || job.redo || !job.started
        || job.workerMarkers < 0 || job.privateStates.size() != job.nets.size())
        return;
    int failedAfter = 0;
    int64_t wireAfter = 0;
    for (const rtDetailRouter::NetState& s : job.privateStates) {
        failedAfter += s.failedPins;
        wireAfter += s.wireLength;
    }
    bool keep = rtClipKeepRule(r, job.failedBefore, failedAfter, job.wireBefore, wireAfter, job.markersBefore,
                               job.workerMarkers);
    const int pass = r.m_clipPass[0];
    // Here more failing pins overrule the keep rule: going from 2 to 3 puts the clip back even if
    // its markers fell to 0.
    if ((o().heldCuts || t_TrJob) && pass >= 0 && failedAfter > job.failedBefore)
        keep = false;
    job.givenKeep = keep;
    job.decisionGiven = true;
    if (!keep && o().profile) {
        static std::atomic<int> s_putBackNotes{0};
        // fetch_add returns the old value, so the first 12 notes are printed, over all threads and
        // all calls together.
        if (s_putBackNotes.fetch_add(1) < 12) {
            const int early = o().heldCuts ? o().clipParamO : o().clipParamC;
            // Used only for the limit shown in the note: with 4 markers before, an early pass
            // shows 20 and other passes show 4.
            const bool inEarly = pass >= 0 && !t_TrJob && pass < early;
            r.say("  [putback] pass %d clip %d,%d: %zu nets (%zu marker nets), failed pins %d -> %d, markers %d -> %d "
                  "(limit %d)\n",
                  pass + 1, job.box.x1, job.box.y1, job.nets.size(), job.askedNets.size(), job.failedBefore,
                  failedAfter, job.markersBefore, job.workerMarkers,
                  inEarly ? 5 * job.markersBefore : job.markersBefore);
        }
    }
    if (cbPresent("ZEVOZEDAR_DR_DECIDELOG"))
        std::fprintf(stderr, "DECIDE pass %d clip %d %d: %s; nets %zu, failed pins %d -> %d, markers %d -> %d\n",
                     pass + 1, job.box.x1, job.box.y1, keep ? "kept" : "back", job.nets.size(), job.failedBefore,
                     failedAfter, job.markersBefore, job.workerMarkers);
    const rtConnectSwitches& env = rtConnectEnv();
    if (env.clipDebug && env.clipX >= job.box.x1 && env.clipX <= job.box.x2 && env.clipY >= job.box.y1
        && env.clipY <= job.box.y2) {
        std::fprintf(stderr, "CLIPDEBUG decided pass %d clip %d,%d: %s; failed pins %d -> %d, markers %d -> %d\n",
                     pass + 1, job.box.x1, job.box.y1, keep ? "kept" : "put back", job.failedBefore, failedAfter,
                     job.markersBefore, job.workerMarkers);
        auto markerLines = [&](const char* when, const std::vector<rtMarker>& list) {
            for (const rtMarker& m : list)
                if ((m.type == 3 || m.type == 4) && m.box.x1 < job.box.x2 && job.box.x1 < m.box.x2
                    && m.box.y1 < job.box.y2 && job.box.y1 < m.box.y2)
                    std::fprintf(stderr, "CLIPDEBUG   %s marker type %d z%d %d,%d %d,%d\n", when, m.type, m.layer,
                                 m.box.x1, m.box.y1, m.box.x2, m.box.y2);
        };
        markerLines("before", job.markerListBefore);
        markerLines("after", job.markerListAfter);
        for (size_t k = 0; k < job.privateStates.size(); ++k) {
            const rtDetailRouter::NetState& s = job.privateStates[k];
            std::fprintf(stderr, "CLIPDEBUG   net %s: %zu pieces, %d failed pins\n", s.net ? s.net->name() : "-",
                         s.pieces.size(), s.failedPins);
            for (const rtDetailRouter::Terminal& t : s.failedTerminals)
                std::fprintf(stderr, "CLIPDEBUG     failing pin %d,%d z%d\n", t.point.x, t.point.y, t.layer);
        }
    }
}

// Finishes one job completely, from splicing to the decision, before the next one starts. The set
// seen holds the nets that earlier jobs of the same batch have written. For those the worker's
// copy is out of date and has to be merged into the present state, not stored over it.
void cbRun::finishJob(size_t j, std::unordered_set<size_t>& seen, const std::string& log)
{
    rtDetailRouter::ClipJob& job = jobs[j];
    printLog(log);
    // Nothing of this job has reached m_nets yet, so freeing the private states is all the undoing
    // needed. It is queued again only if the run goes on.
    if (!goOn() || job.redo) {
        std::vector<rtDetailRouter::NetState>().swap(job.privateStates);
        if (goOn())
            redo.push_back(j);
        return;
    }
    if (job.skipped) {
        ++skipped;
        return;
    }
    // The worker has already refused the result, so the design stays untouched and neither
    // regionApply nor regionDecide is called.
    if (job.decisionGiven && !job.givenKeep) {
        std::vector<rtDetailRouter::NetState>().swap(job.privateStates);
        ++putBack;
        if (!progress(j))
            stop();
        return;
    }
    const bool priv = !job.privateStates.empty();
    // The merged states are collected here first and stored only after every net has been merged.
    // If one merge loses a link, the job can still be dropped with m_nets unchanged.
    std::vector<rtDetailRouter::NetState> spliced(job.nets.size());
    std::vector<uint8_t> isSpliced(job.nets.size(), 0);
    if (priv) {
        for (size_t k = 0; k < job.nets.size() && k < job.privateStates.size(); ++k) {
            const size_t i = job.nets[k];
            // Nets not yet written in this batch need no merge and are moved in whole further
            // down. Nets with a held cut are left alone.
            if (!seen.count(i) || (k < job.heldCut.size() && job.heldCut[k]))
                continue;
            int lost = 0;
            const size_t first = k < job.firstNewPiece.size() ? job.firstNewPiece[k] : 0;
            spliced[k] = r.clipSplice(r.m_nets[i], job.privateStates[k], first, job.zone, lost);
            // One lost link sends the whole job to the next round, not just the net concerned.
            // This returns before the loop that writes m_nets.
            if (lost > 0) {
                r.m_clipBatch.linksLost += lost;
                r.m_clipBatch.doneAgain += 1;
                std::vector<rtDetailRouter::NetState>().swap(job.privateStates);
                redo.push_back(j);
                return;
            }
            isSpliced[k] = 1;
        }
        // The values from before the job are taken anew, since earlier jobs of the batch may have
        // changed these nets after the worker started. If net A had 2 failing pins then and has 1
        // now, the decision must compare against 1.
        job.failedBefore = 0;
        job.wireBefore = 0;
        for (size_t k = 0; k < job.nets.size(); ++k) {
            const size_t i = job.nets[k];
            if (i >= r.m_nets.size())
                continue;
            // The saved state is refreshed before the new one is moved in. Done the other way
            // round, putting the job back would restore its own result; left out, it would wipe
            // the work of earlier jobs on the same net. It relies on saved being in the order of
            // nets.
            if (k < job.saved.size())
                job.saved[k].second = r.m_nets[i];
            job.failedBefore += r.m_nets[i].failedPins;
            job.wireBefore += r.m_nets[i].wireLength;
            if (k < job.heldCut.size() && job.heldCut[k])
                continue;
            if (isSpliced[k]) {
                r.m_nets[i] = std::move(spliced[k]);
                r.m_clipBatch.spliced += 1;
            } else if (k < job.privateStates.size()) {
                r.m_nets[i] = std::move(job.privateStates[k]);
            }
            seen.insert(i);
        }
    }
    std::vector<rtDetailRouter::NetState>().swap(job.privateStates);
    r.regionApply(job);
    r.prepareViewSearch();
    // Only in mode 1 does the worker's count stand in for a count here. In all other cases the
    // nets are patched first and the markers counted afterwards, with the view search prepared
    // again in between because the patches change the nets.
    if (workerCheck() == 1 && job.workerMarkers >= 0) {
        job.markersAfter = job.workerMarkers;
    } else {
        if (o().patchMinArea) {
            for (size_t k = 0; k < job.nets.size(); ++k)
                if (!(k < job.heldCut.size() && job.heldCut[k]) && job.nets[k] < r.m_nets.size())
                    r.patchNet(r.m_nets[job.nets[k]], true, nullptr, nullptr, nullptr, 0);
            r.prepareViewSearch();
        }
        job.markersAfter = r.clipMarkers(job.box, job.nets, o().profile ? &job.markerListAfter : nullptr);
    }
    count(r.regionDecide(job, true));
    if (!progress(j))
        stop();
}

// Finishes a batch in stages: all results are applied, then the nets are patched, then the markers
// are counted in parallel, and last each job is decided in order. States are stored whole without
// merging, so two jobs of a batch must not share a net; clipBatches passes the jobs' nets to
// runJobs as keys for this mode.
void cbRun::finishBatch(const std::vector<size_t>& positions, const std::vector<std::string>& logs)
{
    std::vector<size_t> applied;
    std::vector<size_t> putBackByWorker;
    for (size_t q = 0; q < positions.size(); ++q) {
        const size_t j = order[positions[q]];
        rtDetailRouter::ClipJob& job = jobs[j];
        printLog(q < logs.size() ? logs[q] : std::string());
        if (!goOn() || job.redo) {
            // With shared states the worker wrote straight into m_nets, so those nets must get
            // their saved states back. Private states only have to be freed.
            if (!clipPrivate())
                putSavedBack(job);
            std::vector<rtDetailRouter::NetState>().swap(job.privateStates);
            if (goOn())
                redo.push_back(j);
            continue;
        }
        if (job.skipped) {
            ++skipped;
            continue;
        }
        if (job.decisionGiven && !job.givenKeep) {
            std::vector<rtDetailRouter::NetState>().swap(job.privateStates);
            ++putBack;
            continue;
        }
        for (size_t k = 0; k < job.privateStates.size() && k < job.nets.size(); ++k) {
            const size_t i = job.nets[k];
            if (i >= r.m_nets.size())
                continue;
            // Mode 2 is a comparison only: the splice is worked out, counted and perhaps noted,
            // then thrown away. What gets stored below is the worker's own state.
            if (privateMode() == 2 && !(k < job.heldCut.size() && job.heldCut[k])) {
                int lost = 0;
                const size_t first = k < job.firstNewPiece.size() ? job.firstNewPiece[k] : 0;
                const rtDetailRouter::NetState s = r.clipSplice(r.m_nets[i], job.privateStates[k], first, job.zone, lost);
                r.m_clipBatch.spliced += 1;
                r.m_clipBatch.linksLost += lost;
                if (!r.sameNetState(s, job.privateStates[k])) {
                    r.m_clipBatch.splicedDiffering += 1;
                    if (r.m_clipBatch.spliceNotes++ < 10) {
                        const rtDetailRouter::NetState& p = job.privateStates[k];
                        rtNote("  [splice] net %s differs: pieces %zu / %zu, failed %d / %d, vias %d / %d, old "
                               "objects %zu / %zu, links lost %d\n",
                               p.net ? p.net->name() : "-", s.pieces.size(), p.pieces.size(), s.failedPins,
                               p.failedPins, s.viaCount, p.viaCount, s.deferredDeletes.size(),
                               p.deferredDeletes.size(), lost);
                    }
                }
            }
            r.m_nets[i] = std::move(job.privateStates[k]);
        }
        std::vector<rtDetailRouter::NetState>().swap(job.privateStates);
        r.regionApply(job);
        applied.push_back(j);
    }
    r.prepareViewSearch();
    auto usable = [&](const rtDetailRouter::ClipJob& job) { return workerCheck() == 1 && job.workerMarkers >= 0; };
    if (o().patchMinArea) {
        const BatchesClock::time_point p0 = BatchesClock::now();
        // The patches change nets and are made one after another on this thread. They must be
        // finished, and the view search prepared again, before the parallel count below starts.
        for (size_t j : applied) {
            rtDetailRouter::ClipJob& job = jobs[j];
            if (usable(job))
                continue;
            for (size_t k = 0; k < job.nets.size(); ++k)
                if (!(k < job.heldCut.size() && job.heldCut[k]) && job.nets[k] < r.m_nets.size())
                    r.patchNet(r.m_nets[job.nets[k]], true, nullptr, nullptr, nullptr, 0);
        }
        r.st().patchSeconds += cbSecondsSince(p0);
        r.prepareViewSearch();
    }
    const bool profile = o().profile;
    // Each call writes only to its own job, and m_nets is not changed between here and the
    // decisions, so all the counts see the same design.
    r.parallelFor(applied.size(), [&](size_t a) {
        rtDetailRouter::ClipJob& job = jobs[applied[a]];
        job.markersAfter = usable(job) ? job.workerMarkers
                                       : r.clipMarkers(job.box, job.nets, profile ? &job.markerListAfter : nullptr);
    });
    // In mode 2 usable() is false, so markersAfter is always the finishing side's own count and
    // can be held against the worker's.
    if (workerCheck() == 2)
        for (size_t j : applied) {
            rtDetailRouter::ClipJob& job = jobs[j];
            if (job.workerMarkers < 0)
                continue;
            r.m_clipBatch.workerChecks += 1;
            if (job.workerMarkers == job.markersAfter) {
                r.m_clipBatch.workerChecksSame += 1;
                continue;
            }
            (job.workerMarkers > job.markersAfter ? r.m_clipBatch.workerChecksMore : r.m_clipBatch.workerChecksFewer) += 1;
            if (r.m_clipBatch.workerCheckNotes++ < 10)
                rtNote("  [workercheck] clip %d,%d: worker %d, finish %d markers\n", job.box.x1, job.box.y1,
                       job.workerMarkers, job.markersAfter);
        }
    // Applied jobs are in the design: each is decided even after a stop.
    for (size_t j : applied) {
        count(r.regionDecide(jobs[j], true));
        if (goOn() && !progress(j))
            stop();
    }
}

} // namespace

// Fills in each job's footprint and nets, sorts the jobs, and hands them to the clip queue or to
// up to three rounds of runJobs or runJobsHybrid. Throughout, run.order is the list of work still
// to do: each round replaces it with the jobs to be redone, and what is left at the end is routed
// one at a time.
void rtDetailRouter::clipBatches(std::vector<ClipJob>& jobs, const std::function<bool(size_t)>& progress, int& kept,
                                 int& putBack, int& skipped)
{
    cbRun run(*this, jobs, progress, kept, putBack, skipped);
    const rtDetailRouterOptions& o = m_options;
    run.reach = rtClipReachOf(*this);
    const rtClipReach& c = run.reach;
    const size_t n = jobs.size();
    if (o.profile)
        rtMsg("  [profile] clip batches: footprints grown %d dbu (clips %d dbu a side)\n", int(c.F),
              n ? jobs[0].box.x2 - jobs[0].box.x1 : 0);

    // 1. Footprints, empty zones, the jobs' nets.
    run.footprints.resize(n);
    const int pass = m_clipPass[0];
    for (size_t j = 0; j < n; ++j) {
        ClipJob& job = jobs[j];
        run.footprints[j] = job.box;
        // A negative margin means none was given and becomes twice the largest pitch. A margin of
        // 0 is kept as it is.
        const int margin = job.zoneMargin >= 0 ? job.zoneMargin : int(2 * c.P);
        const cdb::Rect zone = clipZone(job.box, margin);
        // The job stays in the order although it is marked: work() returns at once for it and the
        // finishing method counts it as skipped.
        if (cbEmptyZone(zone)) {
            job.skipped = true;
            continue;
        }
        // Needs clipParamP above 0, heldCuts off and at least clipParamP asked nets: with 4, a job
        // of four nets qualifies and one of three does not.
        job.trJob = !(o.clipParamP <= 0 || o.heldCuts) && job.askedNets.size() >= size_t(o.clipParamP);
        const int trBefore = t_TrJob;
        // Set on the calling thread just while regionNets runs for this job. TrBack puts the old
        // value back at the end of each turn of the loop, so the flag does not carry over to the
        // next job.
        t_TrJob = job.trJob ? 1 : 0;
        struct TrBack {
            int v;
            ~TrBack() { t_TrJob = v; }
        } trBack{trBefore};
        if (job.nets.empty())
            regionNets((o.heldCuts || job.trJob) && pass >= 0 ? job.box : zone, job.askedNets, job.nets);
    }

    // 2. Counts before from the marker store.
    if (o.jobQueue && (o.clipParamM != 0 || o.clipFlagB))
        for (ClipJob& job : jobs) {
            if (job.skipped)
                continue;
            job.fromPass = true;
            job.passMarkers = 0;
            job.passMarkerIndexes.clear();
            for (size_t i : job.nets) {
                if (i >= m_nets.size())
                    continue;
                for (size_t id : m_nets[i].markerIds) {
                    if (id >= m_markers.size())
                        continue;
                    const rtMarker& m = m_markers[id];
                    if (!(m.box.x1 < job.box.x2 && job.box.x1 < m.box.x2 && m.box.y1 < job.box.y2
                          && job.box.y1 < m.box.y2))
                        continue;
                    // A marker can be listed by several nets of the job, and must be weighed once
                    // only.
                    if (std::find(job.passMarkerIndexes.begin(), job.passMarkerIndexes.end(), uint32_t(id))
                        != job.passMarkerIndexes.end())
                        continue;
                    job.passMarkerIndexes.push_back(uint32_t(id));
                    job.passMarkers += markerWeight(m);
                }
            }
        }

    // 3. The order: colour, row, column.
    struct ParallelFlag {
        bool& f;
        ~ParallelFlag() { f = false; }
    } parallelFlag{inParallelWork};
    inParallelWork = true;
    run.order.resize(n);
    for (size_t j = 0; j < n; ++j)
        run.order[j] = j;
    if (o.clipFlagC && n > 0) { // sortClips
        // S is the longest side of any clip and the step of the grid. Starting it at 1 keeps the
        // divisions below from dividing by zero.
        int64_t minX = INT64_MAX, minY = INT64_MAX, S = 1;
        for (const ClipJob& job : jobs) {
            minX = std::min<int64_t>(minX, job.box.x1);
            minY = std::min<int64_t>(minY, job.box.y1);
            S = std::max<int64_t>(S, std::max(int64_t(job.box.x2) - job.box.x1, int64_t(job.box.y2) - job.box.y1));
        }
        const int64_t k = o.clipParamJ < 3 ? 2 : o.clipParamJ; // clipColours
        std::vector<std::tuple<int64_t, int64_t, int64_t>> key(n);
        for (size_t j = 0; j < n; ++j) {
            // Adding S / 2 rounds to the nearest grid step, so a slightly shifted clip keeps its
            // column. With k 2, S 1000 and the minimum at 0, a clip at 3000,1000 gets column 3 and
            // row 1, and so colour 2 * 1 + 1 = 3. Two grid places of one colour lie at least k
            // rows or k columns apart.
            const int64_t col = (jobs[j].box.x1 + S / 2 - minX) / S, row = (jobs[j].box.y1 + S / 2 - minY) / S;
            key[j] = {k * (row % k) + col % k, row, col};
        }
        std::stable_sort(run.order.begin(), run.order.end(), [&](size_t a, size_t b) { return key[a] < key[b]; });
    }

    // 4. The runner.
    const bool priv = run.clipPrivate();
    const bool eachJob = priv && run.privateMode() == 1;
    if (o.jobQueue && o.clipQueue) { // queueRunner
        // With P 100, H 2, E 150 and L 200, clipFlagK gives a growth of 650 and a reach margin of
        // 0, or 1050 and 200 with clipFlagJ as well. Without clipFlagK the growth is D and the
        // margin 600.
        const int64_t growth = o.clipFlagK ? 3 * c.P + c.E + c.L + (o.clipFlagJ ? 2 * c.H * c.P : 0) : c.D;
        const int64_t reachMargin = o.clipFlagK ? (o.clipFlagJ ? c.H * c.P : 0) : 3 * c.H * c.P;
        bool going = run.goOn();
        const std::function<void(RegionResult)> result = [&](RegionResult code) { run.count(int(code)); };
        // The returned list replaces order, and its jobs are the ones done alone at the end. If
        // the queue was stopped, stop() keeps that last loop from running any.
        run.order = clipQueue(jobs, run.footprints, int(std::min<int64_t>(growth, INT32_MAX)),
                              int(std::min<int64_t>(reachMargin, INT32_MAX)), going, result, progress, skipped);
        if (!going)
            run.stop();
    } else {
        const FootprintFn footprint = [&](size_t p, std::vector<cdb::Rect>& out) {
            out.push_back(run.footprints[run.order[p]]);
        };
        const KeysFn group = [&](size_t p, std::vector<size_t>& out) {
            const ClipJob& job = jobs[run.order[p]];
            out.insert(out.end(), job.nets.begin(), job.nets.end());
        };
        const JobFn work = [&](size_t p) { run.work(p); };
        // Finishing happens in the batch callbacks, so this one just tells the runner to carry on.
        const CommitFn commit = [](size_t, const std::string&) { return true; };
        std::vector<std::unordered_set<size_t>> seenSets;
        const BatchCommitFn finishEach = [&](const std::vector<size_t>& positions,
                                             const std::vector<std::string>& logs) {
            std::unordered_set<size_t> seen;
            for (size_t q = 0; q < positions.size(); ++q)
                run.finishJob(run.order[positions[q]], seen, q < logs.size() ? logs[q] : std::string());
            return run.goOn();
        };
        const BatchCommitFn finishBatch = [&](const std::vector<size_t>& positions,
                                              const std::vector<std::string>& logs) {
            run.finishBatch(positions, logs);
            return run.goOn();
        };
        const FinishFn hybridFinish = [&](size_t p, size_t batch, const std::string& log) {
            // The batch number picks the set of nets already written. The list grows on demand:
            // batch 3 arriving with one set there makes it four long.
            if (seenSets.size() <= batch)
                seenSets.resize(batch + 1);
            run.finishJob(run.order[p], seenSets[batch], log);
            return run.goOn();
        };
        const int F = int(std::min<int64_t>(c.F, INT32_MAX));
        const int D = int(std::min<int64_t>(c.D, INT32_MAX));
        static const char* const s_dumpPath = std::getenv("ZEVOZEDAR_DR_CLIPJOBDUMP");
        for (int round = 0; round < 3 && !run.order.empty() && run.goOn(); ++round) {
            prepareViewSearch();
            const size_t count = run.order.size();
            run.redo.clear();
            run.jobSeconds.assign(count, 0.0);
            double seconds = 0.0;
            seenSets.clear();
            if (o.hybridJobs && eachJob) { // hybridRunner
                std::vector<size_t> planOrder;
                runJobsHybrid(count, F, footprint, group, work, hybridFinish, seconds, o.clipFineConflicts, &planOrder,
                              D);
                std::vector<size_t> rank(count, 0);
                std::vector<size_t> posOfJob(n, 0);
                // planOrder lists positions in the planned order, and rank is its inverse. With
                // planOrder 2, 0, 1 the ranks of positions 0, 1 and 2 are 1, 2 and 0, so jobs
                // redone from positions 1 and 2 are sorted as 2, then 1. The next round thus
                // follows the plan and not the order in which jobs happened to finish.
                for (size_t q = 0; q < planOrder.size(); ++q)
                    rank[planOrder[q]] = q;
                for (size_t p = 0; p < count; ++p)
                    posOfJob[run.order[p]] = p;
                std::stable_sort(run.redo.begin(), run.redo.end(),
                                 [&](size_t a, size_t b) { return rank[posOfJob[a]] < rank[posOfJob[b]]; });
            } else {
                // When jobs are finished one by one, no net keys are passed, because finishJob
                // merges nets that two jobs share. finishBatch cannot do that and gets the keys.
                runJobs(count, F, footprint, work, commit, true, seconds, eachJob ? nullptr : &group,
                        eachJob ? &finishEach : &finishBatch, nullptr, o.clipFineConflicts, nullptr);
            }
            // Written before the footprints are widened and before order is replaced, so it shows
            // this round as it was run. An empty path turns it off.
            if (s_dumpPath && *s_dumpPath)
                if (std::FILE* f = std::fopen(s_dumpPath, "a")) {
                    std::fprintf(f, "R %d %d\n", round, F);
                    for (size_t p = 0; p < count; ++p) {
                        const cdb::Rect& b = run.footprints[run.order[p]];
                        std::fprintf(f, "J %zu %d %d %d %d %.5f", p, b.x1, b.y1, b.x2, b.y2, run.jobSeconds[p]);
                        for (size_t i : jobs[run.order[p]].nets)
                            std::fprintf(f, " %zu", i);
                        std::fprintf(f, "\n");
                    }
                    std::fclose(f);
                }
            for (size_t j : run.redo) {
                const ClipJob& job = jobs[j];
                // A job that named no box runs again with its old footprint.
                if (!job.hasNeededBox || rtClipEmptyBox(job.neededBox))
                    continue;
                cdb::Rect& fp = run.footprints[j];
                const cdb::Rect need = rtClampRect(job.neededBox.x1, job.neededBox.y1, job.neededBox.x2,
                                                   job.neededBox.y2);
                // The union of both boxes, so a footprint never shrinks: 0,0 to 1000,1000 with a
                // need of -200,100 to 900,1300 becomes -200,0 to 1000,1300.
                fp = cdb::Rect(std::min(fp.x1, need.x1), std::min(fp.y1, need.y1), std::max(fp.x2, need.x2),
                               std::max(fp.y2, need.y2));
            }
            m_stats.clipCounters.clipsDroppedByRound[round] += int(run.redo.size());
            run.order = run.redo;
        }
        // After a stop nothing may be left over for the loop that runs jobs alone.
        if (!run.goOn())
            run.order.clear();
    }

    // 6. Reports.
    inParallelWork = false;
    // The tallies reported below are members of the router that this function does not reset, so
    // they cover earlier calls too.
    const rtDetailStats& s = m_stats;
    const auto& qt = m_queueTallies;
    const auto& ct = m_clipTallies.counts;
    const auto& rt = m_retryTallies;
    if (o.clipParamK > 0) // repairRounds
        rtNote("  clip route queue so far: %lld clips, %lld rounds, %lld bettering the best\n",
               (long long)qt[clipRepairJobs], (long long)qt[clipRepairRounds], (long long)qt[clipRepairBetter]);
    if (o.retryPolicy > 0)
        rtNote("  clip grid tries again so far: %d, %d of them routed; failing, %d in under 1,000 nodes, %lld nodes in "
               "all\n",
               s.clipCounters.gridAgainSearches, s.clipCounters.gridAgainFound, s.clipCounters.gridAgainSmall,
               (long long)s.clipCounters.gridAgainNodes);
    if ((o.clipFlagI && o.clipParamA > 0) || o.clipParamD > 0) // queueAlways, queueRoutes, latePasses
        rtNote("  per-net queue so far: %lld routes, %lld checks, checks %.1f s cpu\n",
               (long long)ct[clipQueueRoutes], (long long)ct[clipQueueChecks], double(ct[clipQueueCheckMicros]) * 1e-6);
    if (o.heldCuts && o.clipFlagN) // trStyleClips, trMarkerFilter
        rtNote("  clip worker queue so far: %lld markers between fixed shapes left out\n",
               (long long)ct[clipQueueMarkersDropped]);
    if (o.heldCuts && o.clipFlagO) // trRecheckOthers
        rtNote("  clip worker queue so far: %lld routes, %lld checks (%lld of victims alone)\n",
               (long long)ct[clipQueueRoutes], (long long)ct[clipQueueChecks], (long long)ct[clipQueueCheckOnly]);
    if (o.clipParamG > 0) // neighbourRounds
        rtNote("  failed nets ripped up with their blockers so far: %d, %d blockers; %d nets still failing\n",
               rt[clipNeighbourNets], rt[clipNeighbourRipups], rt[clipNeighbourStillFailing]);
    if (o.clipParamF > 0) // failRetryRounds
        rtNote("  failed nets routed again soft so far: %d, crossing %d routed again; %d still failing\n",
               rt[clipRetryNets], rt[clipRetryVictims], rt[clipRetryStillFailing]);
    const ClipBatchTallies& bt = m_clipBatch;
    if (run.workerCheck() == 2)
        rtNote("  worker checks so far: %lld clips, %lld the same as the finish's, %lld more, %lld fewer\n",
               (long long)bt.workerChecks, (long long)bt.workerChecksSame, (long long)bt.workerChecksMore,
               (long long)bt.workerChecksFewer);
    if (o.clipNodeBudget > 0) // searchBudget
        rtNote("  clips stopped over the node budget so far: %lld\n", (long long)ct[clipBudgetStops]);
    if (priv && run.privateMode() > 0)
        rtNote("  clip splices so far: %lld nets spliced, %lld differing from the worker's, %lld links lost (%lld clips "
               "done again)\n",
               (long long)bt.spliced, (long long)bt.splicedDiffering, (long long)bt.linksLost,
               (long long)bt.doneAgain);

    // 7. One at a time.
    m_stats.clipCounters.clipsDoneAlone += int(run.order.size());
    const BatchesClock::time_point a0 = BatchesClock::now();
    int alone = 0;
    for (size_t j : run.order) {
        if (!run.goOn())
            break;
        // Runs on the calling thread with the job's own box and the nets first asked for, not the
        // widened footprint or the longer net list.
        run.count(regionReroute(jobs[j].box, jobs[j].askedNets, true));
        ++alone;
    }
    if (cbPresent("ZEVOZEDAR_DR_BATCHDEBUG"))
        rtNote("CLIPS alone: %d, %.3f s\n", alone, cbSecondsSince(a0));
}
