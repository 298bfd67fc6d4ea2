// The first pass as connection jobs scheduled like a job queue: a job starts
// as soon as none of its cells is in use by a running job, candidates are
// tried in the order of their class and net, and finished nets are written
// in commit phases while no job runs. Outcomes may follow timing.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db_CellView.h"
#include "db_Net.h"
#include "kiv_threadgroup.h"
#include "rtConnJobs.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtFirstFailure.h"
#include "rtMessages.h"

namespace {

using StepClock = std::chrono::steady_clock;

double stepSince(StepClock::time_point t)
{
    return std::chrono::duration<double>(StepClock::now() - t).count();
}

// The new metal of one job, until its net is written.
struct StepHeld {
    // Index into m_nets and m_list, not the router's own net index; m_list translates between the
    // two.
    uint32_t net = 0;
    rtGridShapes shapes;
    // All cells the job had marked busy, not just those under its shapes. A commit uses this list
    // to enter the record in the cells again.
    std::vector<uint64_t> cells;
    // Cleared when the net is written. The record keeps its slot, because cells and nets refer to
    // records by index.
    bool alive = true;
};

// busy counts the running jobs that hold the cell; choose takes a job only if all its cells are at
// 0, so the count is 0 or 1. held lists indices into m_heldRecords.
struct StepCell {
    uint32_t busy = 0;
    std::vector<uint32_t> held;
};

// 16 x 16 cells, made when first touched.
struct StepTile {
    StepCell cells[256];
};

// A net has at most one job at a time. Its index is in m_candidates or m_parked, or its job is
// running, or it waits in m_finished for a commit. That is why a running job may change its own
// entry without the lock.
struct StepNet {
    std::unique_ptr<rtDetailRouter::NetRun> run;
    // Length of the net's piece list when its last job ended. The next job takes the pieces from
    // here on as its new metal.
    size_t piecesBefore = 0;
    // Text gathered by the net's jobs and printed at its commit, so lines of different nets do not
    // mix.
    std::string log;
    // Footprint of the next job, sorted and without duplicates.
    std::vector<uint64_t> cells;
    uint8_t wide = 0;
    uint8_t cls = 0;
    double seconds = 0;
    int connections = 0;
    int failedConnections = 0;
    std::vector<uint32_t> held;
    bool committed = false;
};

struct StepNote {
    double seconds = 0;
    uint32_t cells = 0;
    uint32_t net = 0;
    bool wide = false;
};

// Threads 1 to W choose and run jobs; thread 0 commits and waits. m_mu guards the candidates,
// cells, records and counters, while the routing itself runs unlocked. run sets everything up
// before the workers start and reads the totals after they are joined. Each slot of m_stats is
// written by its own thread and merged only when no job is running.
class StepJobs {
public:
    StepJobs(rtDetailRouter& r, const std::vector<size_t>& nets) : m_r(r), m_list(nets), m_z(r) {}
    bool run(std::vector<unsigned char>& done, const std::function<bool(size_t)>& keepGoing);

private:
    rtDetailRouter& m_r;
    const std::vector<size_t>& m_list;
    rtConnJobSizes m_z;
    std::vector<StepNet> m_nets;
    std::vector<unsigned char>* m_done = nullptr;
    const std::function<bool(size_t)>* m_keepGoing = nullptr;

    // Origin of the grid, side of a cell, cells across and up, and tiles across. They are fixed
    // before the workers start, so cellsOfBox needs no lock.
    int64_t m_ox = 0, m_oy = 0, m_side = 1, m_nx = 1, m_ny = 1, m_tx = 1;
    std::vector<std::unique_ptr<StepTile>> m_tiles;

    std::mutex m_mu;
    std::condition_variable m_cv;
    // Ordered by class and then net index, so the walk from the front meets the lowest class
    // first.
    std::set<std::pair<int, uint32_t>> m_candidates;
    // Wide redos set aside under stepWideLast until the candidate set runs empty.
    std::vector<uint32_t> m_parked;
    // Entries are never removed during the pass, so stored indices stay good. Growth moves only
    // the owning pointers, so the raw pointers given to jobs hold too.
    std::vector<std::unique_ptr<StepHeld>> m_heldRecords;
    std::vector<uint32_t> m_finished;
    size_t m_sinceCommit = 0, m_committed = 0, m_started = 0, m_wideRetries = 0, m_commits = 0;
    int m_running = 0;
    // m_pause holds back new jobs until the running ones drain and a commit is done. m_stop ends
    // the choosing of jobs for good, but nets already finished are still written.
    bool m_pause = false, m_stop = false;
    // Thread 0 left by an exception: the workers end at once.
    bool m_abandon = false;
    rtFirstFailure m_failure;
    std::vector<rtDetailStats> m_stats;
    std::vector<StepNote> m_notes;
    StepClock::time_point m_start, m_batchStart, m_lastProgress, m_lastWaitLine;
    double m_sinceCommitJobSeconds = 0, m_jobSeconds = 0, m_idleSeconds = 0, m_commitWait = 0, m_commitSeconds = 0;
    double m_chooseSeconds = 0, m_snapSeconds = 0, m_tail = -1.0, m_idleEmpty = 0, m_idleBlocked = 0, m_idle0 = 0;
    size_t m_snapShapes = 0;
    // m_B is the number of finished nets that calls for a commit; m_K is how many candidates
    // choose looks at before it gives up.
    size_t m_B = 1, m_K = 1;

    StepCell& cell(uint64_t c);
    void footprint(uint32_t i, bool wide);
    int classOf(uint32_t i) const;
    void cellsOfBox(const cdb::Rect& b, std::vector<uint64_t>& out) const;
    bool choose(std::vector<StepHeld*>& records, uint32_t& job);
    void runJob(int index, uint32_t i, std::vector<StepHeld*>& records, std::unique_lock<std::mutex>& lock);
    void commitPhase(std::unique_lock<std::mutex>& lock);
    void loop(int index);
    void footprintLines() const;
};

// The profile's view of the jobs' footprints: their spread, and the jobs
// with the most cells and the slowest ones.
void StepJobs::footprintLines() const
{
    // A copy, because the tables below sort it twice. The caller makes sure there is at least one
    // note; the percentiles and sizes.back() need that.
    std::vector<StepNote> notes = m_notes;
    std::vector<uint32_t> sizes;
    double all = 0, sum = 0;
    for (const StepNote& n : notes) {
        sizes.push_back(n.cells);
        all += n.seconds;
        sum += n.cells;
    }
    std::sort(sizes.begin(), sizes.end());
    const size_t c = sizes.size();
    // The index is cut down, not rounded: with 25 jobs, 25 * 9 / 10 is 22, so the 23rd smallest
    // footprint is taken.
    const uint32_t p90 = sizes[c * 9 / 10 < c ? c * 9 / 10 : c - 1];
    double big = 0;
    for (const StepNote& n : notes)
        if (n.cells > p90)
            big += n.seconds;
    rtMsg("  [profile] connection job footprints: %.1f cells on average, median %u, 90%% %u, 99%% %u, largest %u; the "
          "largest 10%% of jobs take %.1f s of %.1f s\n",
          sum / double(c), sizes[c / 2], p90, sizes[c * 99 / 100 < c ? c * 99 / 100 : c - 1], sizes.back(), big, all);
    for (int table = 0; table < 2; ++table) {
        // The sort is stable, so in the second table jobs of equal time stay in order of footprint
        // size.
        std::stable_sort(notes.begin(), notes.end(), [&](const StepNote& a, const StepNote& b) {
            return table == 0 ? a.cells > b.cells : a.seconds > b.seconds;
        });
        rtMsg("  [profile] connection jobs, %s:\n", table == 0 ? "largest footprints" : "longest");
        for (size_t k = 0; k < notes.size() && k < 10; ++k) {
            const rtDetailRouter::NetState& ns = m_r.m_nets[m_list[notes[k].net]];
            rtNote("      %s (%d pins): %u cells, %.2f s%s\n", ns.net ? ns.net->name() : "", int(ns.terminals.size()),
                   notes[k].cells, notes[k].seconds, notes[k].wide ? ", wide" : "");
        }
    }
}

// Finds a cell from its number x + y * m_nx. With m_nx 40 and m_tx 3, cell 100 is x 20, y 2: tile
// 1, place 4 + 16 * 2 = 36 in it. Even a lookup may create the tile, so callers hold m_mu once the
// workers run.
StepCell& StepJobs::cell(uint64_t c)
{
    const uint64_t x = c % uint64_t(m_nx), y = c / uint64_t(m_nx);
    std::unique_ptr<StepTile>& t = m_tiles[size_t(x / 16 + uint64_t(m_tx) * (y / 16))];
    if (!t)
        t = std::make_unique<StepTile>();
    return t->cells[(x % 16) + 16 * (y % 16)];
}

// Appends the cells a box touches, in rising order. With origin 0, side 100 and 10 columns, x from
// 150 to 320 gives columns 1 to 3. A box beyond the grid is put in the border cells, so it still
// counts as occupying something. The corners may come in either order.
void StepJobs::cellsOfBox(const cdb::Rect& b, std::vector<uint64_t>& out) const
{
    auto col = [&](int64_t v) { return std::clamp<int64_t>((v - m_ox) / m_side, 0, m_nx - 1); };
    auto row = [&](int64_t v) { return std::clamp<int64_t>((v - m_oy) / m_side, 0, m_ny - 1); };
    const int64_t x0 = col(std::min(b.x1, b.x2)), x1 = col(std::max(b.x1, b.x2));
    const int64_t y0 = row(std::min(b.y1, b.y2)), y1 = row(std::max(b.y1, b.y2));
    for (int64_t y = y0; y <= y1; ++y)
        for (int64_t x = x0; x <= x1; ++x)
            out.push_back(uint64_t(x + y * m_nx));
}

// Works out the cells of the net's next connection, from its start to the point treeStop gives,
// with the wide or the narrow margin. runJob calls it without the lock: the net is not a candidate
// then, so no other thread reads its cells.
void StepJobs::footprint(uint32_t i, bool wide)
{
    StepNet& n = m_nets[i];
    const rtDetailRouter::Options& o = m_r.m_options;
    const rtDetailRouter::NetState& ns = m_r.m_nets[m_list[i]];
    rtDetailRouter::NetRun& run = *n.run;
    const cdb::Point s = m_r.treeStop(run.from.point, run);
    const cdb::Rect box = rtConnJobGrow(rtConnJobSpan(run.from.point, s), wide ? m_z.Gw : m_z.Gn);
    n.cells.clear();
    n.wide = wide;
    cellsOfBox(box, n.cells);
    // With guides in use, only the box's cells near a guide or near either end are kept, so the
    // footprint can only shrink and fewer jobs block each other. A wide job keeps the full box
    // unless wideGuides is set.
    if (o.stepGuideCells && o.guidePitches >= 0 && o.shortSpan < 1 && (!wide || o.wideGuides) && !ns.guides.empty()) {
        const int64_t l = wide ? std::max(o.guidePitches, o.wideHalo) : o.guidePitches;
        // Reach around a guide: with guidePitches 3, P 200 and E 100, a narrow job gets 600 + 100
        // + 400 = 1100.
        const int64_t R = l * m_z.P + m_z.E + 2 * m_z.P;
        std::vector<uint64_t> near;
        for (const rtGuide& g : ns.guides)
            cellsOfBox(rtConnJobGrow(g.box, R), near);
        // The ends count as near even when no guide comes close to them.
        for (const cdb::Point& p : {run.from.point, s})
            cellsOfBox(rtConnJobGrow(cdb::Rect(p.x, p.y, p.x, p.y), R), near);
        std::sort(near.begin(), near.end());
        std::vector<uint64_t> kept;
        for (uint64_t c : n.cells)
            if (std::binary_search(near.begin(), near.end(), c))
                kept.push_back(c);
        n.cells.swap(kept);
    }
    // The snapshot's binary search needs the order, and the busy counts need each cell once, as
    // one is added and taken back per entry.
    std::sort(n.cells.begin(), n.cells.end());
    n.cells.erase(std::unique(n.cells.begin(), n.cells.end()), n.cells.end());
}

// Lower classes are tried first. With stepClasses 2 and stepPinLimit 10, a wide job is 0, a net of
// 12 terminals 1 and one of 4 terminals 2. With stepClasses 1 only wide jobs go ahead; below that
// all are 0 and the net index decides. It reads the wide flag, so footprint has to come first.
int StepJobs::classOf(uint32_t i) const
{
    const rtDetailRouter::Options& o = m_r.m_options;
    if (o.stepClasses < 1 || m_nets[i].wide)
        return 0;
    if (o.stepClasses == 1 || int(m_r.m_nets[m_list[i]].terminals.size()) < o.stepPinLimit)
        return 2;
    return 1;
}

// Takes the first of the front m_K candidates whose cells are all free, with m_mu held by the
// caller. On success the cells are marked, the candidate is gone and the job counts as running. On
// false nothing is taken and job is unchanged.
bool StepJobs::choose(std::vector<StepHeld*>& records, uint32_t& job)
{
    const StepClock::time_point t0 = StepClock::now();
    size_t looked = 0;
    for (auto it = m_candidates.begin(); it != m_candidates.end() && looked < m_K; ++it, ++looked) {
        const uint32_t i = it->second;
        StepNet& n = m_nets[i];
        bool free = true;
        for (uint64_t c : n.cells)
            if (cell(c).busy > 0) {
                free = false;
                break;
            }
        if (!free)
            continue;
        // Noted once, the first time fewer candidates are left than there are workers; this job is
        // still among them.
        if (m_r.m_options.profile && m_tail < 0 && m_candidates.size() < size_t(m_z.W))
            m_tail = stepSince(m_start);
        m_candidates.erase(it);
        // Test and marking happen under one hold of the lock, so two jobs can never both take a
        // cell.
        for (uint64_t c : n.cells)
            ++cell(c).busy;
        // Collects unwritten metal of other nets listed in these cells. The pointers are used
        // after the lock is released: shapes are dropped only in a commit, and a commit waits
        // until no job runs.
        records.clear();
        for (uint64_t c : n.cells)
            for (uint32_t h : cell(c).held)
                if (m_heldRecords[h]->alive && m_heldRecords[h]->net != i)
                    records.push_back(m_heldRecords[h].get());
        // A record is found once for each cell it shares with the job; left in, the repeats would
        // copy its shapes into the snapshot several times.
        std::sort(records.begin(), records.end());
        records.erase(std::unique(records.begin(), records.end()), records.end());
        // Counted once nothing here can throw: runJob undoes it if the job throws.
        ++m_running;
        ++m_started;
        job = i;
        m_chooseSeconds += stepSince(t0);
        return true;
    }
    m_chooseSeconds += stepSince(t0);
    return false;
}

// Routes one connection of the net. Entered with the lock held and the job already marked by
// choose, it releases the lock for the work and takes it again to publish the result, then returns
// with it held.
void StepJobs::runJob(int index, uint32_t i, std::vector<StepHeld*>& records, std::unique_lock<std::mutex>& lock)
{
    // A job that throws (no memory) is no longer running, or thread 0 would
    // wait for it for ever.
    rtConnJobRunning counted{m_running, lock};
    StepNet& n = m_nets[i];
    rtDetailRouter::NetState& ns = m_r.m_nets[m_list[i]];
    const bool wide = n.wide;
    // Copied because footprint replaces the net's cells before this job's cells are released.
    const std::vector<uint64_t> cells = n.cells;
    const size_t before = n.piecesBefore;
    lock.unlock();

    // The snapshot: held shapes of other nets that reach one of this job's
    // cells, tested against the job's sorted cell list.
    const StepClock::time_point s0 = StepClock::now();
    // Kept for each thread so that its buffers are reused from job to job; hence the clearing
    // first.
    thread_local rtGridShapes t_stepSnap;
    rtGridShapes& snap = t_stepSnap;
    snap.metal.clear();
    snap.cuts.clear();
    snap.keepClear.clear();
    std::vector<uint64_t> shapeCells;
    auto reaches = [&](const cdb::Rect& b) {
        shapeCells.clear();
        cellsOfBox(b, shapeCells);
        for (uint64_t c : shapeCells)
            if (std::binary_search(cells.begin(), cells.end(), c))
                return true;
        return false;
    };
    // A record lies in all cells of its old job, so single shapes may be far from this one. If
    // this job has cells 12 and 13, a shape over 13 and 14 is taken and one over 14 and 15 is not.
    for (const StepHeld* h : records) {
        for (const rtGridShapes::Metal& m : h->shapes.metal)
            if (reaches(m.box))
                snap.metal.push_back(m);
        for (const auto& c : h->shapes.cuts)
            if (reaches(c.second))
                snap.cuts.push_back(c);
    }
    const double snapSeconds = stepSince(s0);

    const bool profile = m_r.m_options.profile;
    rtDetailRouter::NetRun& run = *n.run;
    // Start, stop and kind are saved now, since runNext moves the run on to another connection
    // before the profile lines are printed.
    const cdb::Point stop = profile ? m_r.treeStop(run.from.point, run) : cdb::Point();
    const int kind = run.kind;
    const rtDetailRouter::Terminal from = run.from;
    const int64_t nodes0 = m_stats[size_t(index)].searchNodes;
    const StepClock::time_point j0 = StepClock::now();
    bool ok = false, retry = false, more = false;
    auto held = std::make_unique<StepHeld>();
    held->net = i;
    const bool failed = !m_failure.guard([&] {
        const bool empty = snap.metal.empty() && snap.cuts.empty();
        ok = rtConnJobConnect(m_r, ns, run, empty ? nullptr : &snap, wide, &n.log, nullptr);
        // The connection is to be tried again with the wide footprint. Returning here skips
        // runApply and runNext, so the net does not move on and no new shapes are recorded.
        if (ns.stopRun) {
            ns.stopRun = false;
            retry = true;
            return;
        }
        // The result is applied first, then the pieces added since the last job are collected, and
        // only then is the next connection picked. The net is finished off when none is left.
        m_r.runApply(ns, run, ok);
        rtConnJobNewShapes(m_r, ns, before, held->shapes);
        more = m_r.runNext(ns, run);
        if (!more)
            rtConnJobFinishRun(m_r, ns, run);
    });
    const double seconds = stepSince(j0);
    // Only the redo is wide; the net's next connection starts with a narrow footprint again.
    if (!failed && (retry || more))
        footprint(i, retry);
    if (profile) {
        const char* name = ns.net ? ns.net->name() : "";
        const char* soft = m_r.m_softWeight > 0 ? ", soft" : "";
        const int pins = int(ns.terminals.size());
        // Printed only by the job that carries the net's total past 30 s, for example from 28 s to
        // 33 s.
        if (n.seconds < 30.0 && n.seconds + seconds >= 30.0)
            std::fprintf(stderr, "  [profile] slow net so far: %s (%d pins, %zu pieces), %d connections (%d failed), %.1f s%s\n",
                         name, pins, ns.pieces.size(), n.connections + 1, n.failedConnections + (ok ? 0 : 1),
                         n.seconds + seconds, soft);
        if (seconds >= 10.0)
            std::fprintf(stderr,
                         "  [profile] slow connection: net %s (%d pins, %zu pieces), %s at %d,%d z%d to %d,%d, %s%s, %.1f "
                         "s, %lld nodes, %s%s\n",
                         name, pins, ns.pieces.size(), kind == 1 ? "segment" : kind == 3 ? "failed pin" : "pin",
                         from.point.x, from.point.y, from.layer, stop.x, stop.y, wide ? "wide" : "narrow", soft, seconds,
                         (long long)(m_stats[size_t(index)].searchNodes - nodes0), ok ? "made" : "failed",
                         retry ? ", redo" : "");
        if (!failed && !retry && !more && n.seconds + seconds >= 30.0)
            std::fprintf(stderr, "  [profile] slow net: %s (%d pins), %d connections (%d failed), %.1f s, %d pins failed%s\n",
                         name, pins, n.connections + 1, n.failedConnections + (ok ? 0 : 1), n.seconds + seconds,
                         ns.failedPins, soft);
    }

    lock.lock();
    n.seconds += seconds;
    ++n.connections;
    if (!ok)
        ++n.failedConnections;
    n.piecesBefore = ns.pieces.size();
    m_jobSeconds += seconds;
    m_sinceCommitJobSeconds += seconds;
    m_snapSeconds += snapSeconds;
    m_snapShapes += snap.metal.size();
    if (m_r.m_options.profile)
        m_notes.push_back(StepNote{seconds, uint32_t(cells.size()), i, wide});
    // Uses the copy: n.cells may already describe the net's next job, and releasing that would
    // leave this job's cells busy.
    for (uint64_t c : cells)
        --cell(c).busy;
    // The lock stays held from the release of the cells to this listing, so the next job on them
    // cannot miss the new metal. A job that made no shapes leaves no record.
    if (!held->shapes.metal.empty() || !held->shapes.cuts.empty()) {
        held->cells = cells;
        const uint32_t h = uint32_t(m_heldRecords.size());
        for (uint64_t c : cells)
            cell(c).held.push_back(h);
        n.held.push_back(h);
        m_heldRecords.push_back(std::move(held));
    }
    // The net goes back to no list. It stays uncommitted, and run abandons it at the end.
    if (failed) {
        m_stop = true;
    } else if (retry || more) {
        if (retry)
            ++m_wideRetries;
        // Recomputed because a redo has just become wide, or a wide job's net is narrow again.
        n.cls = uint8_t(classOf(i));
        if (retry && m_r.m_options.stepWideLast)
            m_parked.push_back(i);
        else
            m_candidates.insert({n.cls, i});
    } else {
        n.cells.clear();
        m_finished.push_back(i);
        // Once m_B nets are finished no further job starts, and thread 0 commits when the running
        // ones are through.
        if (++m_sinceCommit >= m_B)
            m_pause = true;
    }
    // Disarmed before the count is lowered by hand, or the guard would lower it a second time.
    counted.armed = false;
    --m_running;
    // Freed cells may let a blocked candidate start, and thread 0 may be waiting for the last
    // running job.
    m_cv.notify_all();
    (void)index;
}

// Writes the finished nets. Called by thread 0 when no job runs, and the lock is held throughout,
// so no worker can choose a job until the view search has been prepared again.
void StepJobs::commitPhase(std::unique_lock<std::mutex>& lock)
{
    (void)lock;
    const StepClock::time_point c0 = StepClock::now();
    ++m_commits;
    rtDetailStats& st = m_r.m_stats;
    const double batch = std::chrono::duration<double>(c0 - m_batchStart).count();
    st.batchRouteSeconds += batch;
    st.batchSeconds[0] += batch;
    ++st.batchesRun;
    ++st.jobBatches[0];
    st.batchJobs[0] += int(m_finished.size());
    st.batchJobSeconds[0] += m_sinceCommitJobSeconds;
    m_sinceCommitJobSeconds = 0;
    // Emptied after merging so nothing is counted twice. The slots are assigned in place, as each
    // thread's t_Stats points to its own.
    for (rtDetailStats& s : m_stats) {
        m_r.mergeStats(s);
        s = rtDetailStats();
    }
    // Within a batch nets are written in list order, whatever order they finished in.
    std::sort(m_finished.begin(), m_finished.end());
    for (uint32_t i : m_finished) {
        StepNet& n = m_nets[i];
        rtDetailRouter::NetState& ns = m_r.m_nets[m_list[i]];
        // The net's metal is about to be written, so its records must no longer be handed to jobs
        // as unwritten metal.
        for (uint32_t h : n.held)
            m_heldRecords[h]->alive = false;
        n.held.clear();
        n.committed = true;
        ++m_committed;
        if (!n.log.empty()) {
            rtNote("%s", n.log.c_str());
            n.log.clear();
        }
        n.run.reset();
        // A failure or a refusal by keepGoing stops the pass but not this loop: the other finished
        // nets are still written, only keepGoing is not asked again.
        if (!m_failure.guard([&] { m_r.flushNet(ns); }))
            m_stop = true;
        // done is indexed by the router's net number; numbers past its end are skipped.
        if (m_list[i] < m_done->size())
            (*m_done)[m_list[i]] = 1;
        if (!m_stop && *m_keepGoing) {
            bool going = true;
            if (!m_failure.guard([&] { going = (*m_keepGoing)(m_list[i]); }) || !going)
                m_stop = true;
        }
    }
    m_finished.clear();
    m_sinceCommit = 0;
    // The written nets' records go; the cells list the others again.
    for (auto& t : m_tiles)
        if (t)
            for (StepCell& c : t->cells)
                c.held.clear();
    // Dead records give up their shapes but keep their slot. Live ones belong to nets that still
    // have connections to make.
    for (uint32_t h = 0; h < m_heldRecords.size(); ++h) {
        if (!m_heldRecords[h]->alive) {
            m_heldRecords[h]->shapes = rtGridShapes();
            m_heldRecords[h]->cells.clear();
            continue;
        }
        for (uint64_t c : m_heldRecords[h]->cells)
            cell(c).held.push_back(h);
    }
    const double commitSeconds = stepSince(c0);
    st.batchCommitSeconds += commitSeconds;
    m_commitSeconds += commitSeconds;
    if (m_r.m_options.profile && stepSince(m_lastProgress) >= 60.0) {
        m_lastProgress = StepClock::now();
        rtMsg("  [profile] connection jobs: %zu of %zu nets done, %zu connections; %.0f s so far\n", m_committed,
              m_nets.size(), m_started, stepSince(m_start));
    }
    const StepClock::time_point p0 = StepClock::now();
    // The nets just written changed the view, so this is done before m_pause is cleared and jobs
    // start again.
    m_r.prepareViewSearch();
    st.batchPrepSeconds += stepSince(p0);
    m_batchStart = StepClock::now();
    m_pause = false;
    m_cv.notify_all();
}

// The loop of every thread. Each round checks for a commit, for a stop and for the end, then takes
// a job if it is a worker, and otherwise waits. The lock is held except while a job routes, a tick
// runs or the thread waits.
void StepJobs::loop(int index)
{
    t_Stats = &m_stats[size_t(index)];
    // m_tick is called only when thread 0 is also the router's owner thread.
    const bool owner = index == 0 && std::this_thread::get_id() == m_r.m_owner;
    std::vector<StepHeld*> records;
    std::unique_lock<std::mutex> lock(m_mu);
    for (;;) {
        if (m_abandon)
            break;
        if (m_pause && m_running == 0 && index == 0) {
            commitPhase(lock);
            continue;
        }
        if (m_r.cancelled.load())
            m_stop = true;
        // The parked redos return together once no other candidate is left, even if jobs still
        // running may add more later.
        if (m_candidates.empty() && !m_parked.empty()) {
            for (uint32_t i : m_parked)
                m_candidates.insert({m_nets[i].cls, i});
            m_parked.clear();
        }
        // Either every net is written, or the pass was stopped, the last job has ended and no
        // finished net is left to write.
        if (m_committed == m_nets.size() || (m_stop && m_running == 0 && m_finished.empty()))
            break;
        uint32_t job = 0;
        if (index > 0 && !m_pause && !m_stop && !m_candidates.empty() && choose(records, job)) {
            runJob(index, job, records, lock);
            continue;
        }
        bool idle = true;
        if (!m_pause) {
            // Commits a batch that cannot fill up: with m_B 8 and the last 3 nets finished,
            // nothing runs and nothing can start, so waiting for 8 would never end. After a stop
            // it also gets the finished nets written.
            if (!(m_running > 0 || m_finished.empty() || (!m_stop && !m_candidates.empty()))) {
                m_pause = true;
                continue;
            }
        } else {
            if (index == 0 && m_running == 0)
                continue;
            idle = false;
        }
        const StepClock::time_point w0 = StepClock::now();
        // Read before the wait, so the time is charged to the state that caused it: no job to
        // take, or jobs that were all blocked.
        const bool empty = m_candidates.empty() || m_stop;
        // Workers sleep until notified. Thread 0 wakes after 100 ms at the latest, which is how it
        // notices a cancel or a pause nobody announced.
        if (index > 0) {
            m_cv.wait(lock);
        } else if (m_cv.wait_for(lock, std::chrono::milliseconds(100)) == std::cv_status::timeout && owner
                   && m_r.m_tick) {
            // The tick runs unlocked so that workers can go on finishing and choosing jobs.
            lock.unlock();
            const bool ticked = m_failure.guard(m_r.m_tick);
            lock.lock();
            if (!ticked)
                m_stop = true;
        }
        const double waited = stepSince(w0);
        if (idle) {
            m_idleSeconds += waited;
            (empty ? m_idleEmpty : m_idleBlocked) += waited;
        } else {
            m_commitWait += waited;
        }
        if (index == 0) {
            m_idle0 += waited;
            if (m_r.m_options.profile && stepSince(m_lastWaitLine) >= 5.0) {
                m_lastWaitLine = StepClock::now();
                // Counts blocked jobs only among the candidates choose would look at.
                size_t blocked = 0, first = std::min(m_K, m_candidates.size());
                auto it = m_candidates.begin();
                for (size_t k = 0; k < first; ++k, ++it)
                    for (uint64_t c : m_nets[it->second].cells)
                        if (cell(c).busy > 0) {
                            ++blocked;
                            break;
                        }
                rtMsg("  [profile] connection jobs at %.0f s: %d running, %zu waiting (%zu of the first %zu blocked), "
                      "%zu finished not committed, %zu of %zu committed%s\n",
                      stepSince(m_start), m_running, m_candidates.size(), blocked, first, m_finished.size(),
                      m_committed, m_nets.size(), m_pause ? ", pausing to commit" : "");
            }
        }
    }
    // The others may be asleep with the same end condition now true.
    m_cv.notify_all();
    lock.unlock();
    t_Stats = nullptr;
}

// Sets up the grid and each net's first job, runs the threads, then cleans up. Returns true when
// all nets were written or there was nothing to do, and false after a stop; a recorded failure is
// thrown instead.
bool StepJobs::run(std::vector<unsigned char>& done, const std::function<bool(size_t)>& keepGoing)
{
    m_done = &done;
    m_keepGoing = &keepGoing;
    if (m_list.empty())
        return true;
    const rtDetailRouter::Options& o = m_r.m_options;
    // At least 1 each: with a window of 0 choose would never look at a candidate.
    m_B = size_t(std::max(1, o.queueCommitBatch));
    m_K = size_t(std::max(1, o.queueWindow));

    // 1. The span of the nets' footprints and the grid over it.
    bool any = false;
    cdb::Rect u;
    std::vector<cdb::Rect> rects;
    for (size_t net : m_list) {
        rects.clear();
        m_r.netFootprint(net, false, rects);
        for (const cdb::Rect& r : rects)
            rtConnJobUnite(any, u, r);
    }
    // No net has a footprint, so there is no grid to build; done is left as it was.
    if (!any)
        return true;
    m_r.profileMark("connection jobs, the span");
    // Grown by the wide margin to give redos room around the outermost nets. The side is kept at 1
    // or more because cellsOfBox divides by it.
    const cdb::Rect area = rtConnJobGrow(u, m_z.Gw);
    m_side = std::max<int64_t>(1, m_z.Gn);
    m_ox = area.x1;
    m_oy = area.y1;
    rtConnJobCells(area, m_side, m_nx, m_ny);
    // Rounded up, so 40 cells across need 55 / 16 = 3 tiles, the last one partly used.
    m_tx = (m_nx + 15) / 16;
    m_tiles.resize(size_t(m_tx * ((m_ny + 15) / 16)));

    // 2. First jobs.
    m_nets.resize(m_list.size());
    for (size_t i = 0; i < m_list.size(); ++i) {
        StepNet& n = m_nets[i];
        rtDetailRouter::NetState& ns = m_r.m_nets[m_list[i]];
        n.run = std::make_unique<rtDetailRouter::NetRun>();
        n.run->from.index = -1;
        n.run->from.piece = -1;
        if (m_r.runStart(ns, *n.run) && m_r.runNext(ns, *n.run)) {
            n.piecesBefore = ns.pieces.size();
            footprint(uint32_t(i), false);
            n.cls = uint8_t(classOf(uint32_t(i)));
            m_candidates.insert({n.cls, uint32_t(i)});
            continue;
        }
        if (n.run->terminalCount >= 2)
            rtConnJobFinishRun(m_r, ns, *n.run);
        // A net with no connection to make skips the jobs, but still goes through a commit to be
        // flushed and marked done.
        m_finished.push_back(uint32_t(i));
    }
    m_r.profileMark("connection jobs, each net's first connection");
    const StepClock::time_point p0 = StepClock::now();
    m_r.prepareViewSearch();
    m_r.m_stats.batchPrepSeconds += stepSince(p0);

    // One slot more than there are workers, for thread 0. It must have its full size before any
    // thread keeps a pointer into it.
    m_stats.assign(size_t(m_z.W) + 1, rtDetailStats());
    m_start = StepClock::now();
    m_batchStart = m_lastProgress = m_lastWaitLine = m_start;
    {
        // Leaving by an exception: the workers end without waiting for the
        // commits of thread 0, and are joined.
        kivThreadGroup workers([this] {
            std::lock_guard<std::mutex> lock(m_mu);
            m_abandon = true;
            m_cv.notify_all();
        });
        workers.reserve(size_t(m_z.W));
        // Threads the system refuses leave the pass to those that started;
        // thread 0 only commits, so without any nothing would route.
        for (int w = 1; w <= m_z.W; ++w)
            if (!workers.start([this, w] {
                    try {
                        loop(w);
                    } catch (...) {
                        // Much of a job allocates outside its guard: a failure
                        // there stops the pass as a failed job does, and
                        // reaches the caller after the threads are joined.
                        m_failure.note(std::current_exception());
                        std::lock_guard<std::mutex> lock(m_mu);
                        m_stop = true;
                        m_cv.notify_all();
                    }
                }))
                break;
        if (workers.size() == 0)
            workers.rethrowRefusal();
        // Thread 0 is the calling thread. It returns once all is written or stopped, and the
        // workers leave on the same condition.
        loop(0);
        workers.join();
    }
    const double wall = stepSince(m_start);

    // 9. Nets not written lose this pass's pieces.
    for (const rtDetailStats& s : m_stats)
        m_r.mergeStats(s);
    // Finds something only after a stop or a failure; a full run has committed every net.
    for (size_t i = 0; i < m_nets.size(); ++i)
        if (!m_nets[i].committed) {
            rtConnJobAbandon(m_r.m_nets[m_list[i]]);
            m_nets[i].run.reset();
        }
    m_r.m_stats.netsPutBack = int(m_wideRetries);
    m_r.profileMark("connection jobs, from the first connection to the end");
    if (o.profile) {
        rtMsg("  [profile] connection jobs: %zu nets, %zu connections (%zu again with the retry's footprint) on %d "
              "threads, %.1f s; jobs %.1f s in all; threads idle (nothing could start) %.1f s, waiting for a commit "
              "%.1f s, %zu commits %.1f s, choosing jobs %.1f s, snapshots %.1f s (%.0f shapes a job)\n",
              m_nets.size(), m_started, m_wideRetries, m_z.W, wall, m_jobSeconds, m_idleSeconds, m_commitWait,
              m_commits, m_commitSeconds, m_chooseSeconds, m_snapSeconds,
              double(m_snapShapes) / double(std::max<size_t>(1, m_started)));
        if (!m_notes.empty())
            rtMsg("  [profile] connection jobs idle: no job waiting %.1f s, every job looked at blocked %.1f s, thread "
                  "0 %.1f s; tail (fewer jobs waiting than threads) from %.1f s, %.1f s; cells %d dbu a side\n",
                  m_idleEmpty, m_idleBlocked, m_idle0, m_tail, m_tail < 0 ? 0.0 : wall - m_tail, int(m_side));
        if (!m_notes.empty())
            footprintLines();
    }
    // Comes last, so a failure reaches the caller with the statistics merged and the unwritten
    // nets abandoned.
    m_failure.rethrow();
    return !m_stop;
}

} // namespace

// StepJobs keeps references to the three arguments, which outlive it here. The object serves a
// single pass.
bool rtDetailRouter::routeSteps(const std::vector<size_t>& nets, std::vector<unsigned char>& done,
                                const std::function<bool(size_t)>& keepGoing)
{
    StepJobs jobs(*this, nets);
    return jobs.run(done, keepGoing);
}
