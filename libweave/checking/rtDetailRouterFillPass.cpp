// The fill pass at the end of detail routing: each kind of per-net metal fill
// over every net (serially, or by finding the nets with anything to fill on
// plain threads and then filling them in footprint-disjoint job batches), and
// the fill check that takes gap, line-end and neck fills out again where the
// checker finds end-of-line or spacing-table faults near them; the hole fill
// runs once more at the end.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "db_CellView.h"
#include "db_Net.h"
#include "kiv_threadgroup.h"
#include "rtCheckPass.h"
#include "rtCheckRules.h"
#include "rtCommitPath.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtFillRules.h"
#include "rtFirstFailure.h"
#include "rtMessages.h"
#include "rtTech.h"
#include "rtUtils.h"

namespace {

// Adds fill wires to the nets' pieces one kind at a time, then takes some of them out again by
// what the checker reports. fillAllHoles sets the order of the kinds and hands each to
// fillKindPass, which picks the per-net function, and fillKindRun applies it to the nets. The
// pieces in m_nets are the shared state: a fill is an extra wire at the end of a piece's list, and
// the design objects in Piece::objects are rewritten to match. The fill check depends on that
// order, since it tells fills from routing only by wire counts taken after the first hole fill and
// before the other kinds run.
double fillPassNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One fill wire as the fill check sees it.
struct FillCheckWire {
    // The three indexes lead back to m_nets, the net's pieces and the piece's wires. They hold
    // only until a wire is erased, so the fill check builds its lists anew in each round.
    size_t netIndex = 0;
    size_t pieceIndex = 0;
    size_t wireIndex = 0;
    int layer = 0;
    cdb::Rect box;
};

bool fillPassOverlap(const cdb::Rect& a, const cdb::Rect& b)
{
    // Strict comparisons: boxes that merely share an edge do not overlap. A box ending at x 100
    // and one starting at x 100 give false.
    return a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2;
}

cdb::Rect fillPassGrow(const cdb::Rect& r, int64_t by)
{
    // The sums are made in 64 bits and clamped afterwards, so a large margin on a box near the
    // edge of the int range cannot wrap round.
    return rtClampRect(int64_t(r.x1) - by, int64_t(r.y1) - by, int64_t(r.x2) + by, int64_t(r.y2) + by);
}

// The box of a wire's first and last points grown by by.
cdb::Rect fillPassEndBox(const rtRoutedPath::Wire& w, int64_t by)
{
    // The wire must have at least one point, as front and back of an empty list are undefined;
    // eachFill passes on only wires with two or more. Points between the ends are not looked at,
    // so the box covers a straight wire fully but not the bends of one that leaves the span of its
    // ends.
    const cdb::Point& a = w.points.front();
    const cdb::Point& b = w.points.back();
    return rtClampRect(int64_t(std::min(a.x, b.x)) - by, int64_t(std::min(a.y, b.y)) - by,
                       int64_t(std::max(a.x, b.x)) + by, int64_t(std::max(a.y, b.y)) + by);
}

} // namespace

// Half the perimeter of the box round the net's wire points, used to put large nets first. Points
// (0,0), (10,0) and (10,5) give 10 + 5 = 15. Vias and wire widths do not count.
int64_t rtDetailRouter::netExtent(const NetState& ns)
{
    int64_t x1 = INT64_MAX, y1 = INT64_MAX, x2 = INT64_MIN, y2 = INT64_MIN;
    for (const Piece& p : ns.pieces)
        for (const rtRoutedPath::Wire& w : p.path.wires)
            for (const cdb::Point& q : w.points) {
                x1 = std::min<int64_t>(x1, q.x), y1 = std::min<int64_t>(y1, q.y);
                x2 = std::max<int64_t>(x2, q.x), y2 = std::max<int64_t>(y2, q.y);
            }
    // Without any wire point the starting extremes are still crossed, and the net counts as 0
    // instead of overflowing in the subtraction.
    return x1 > x2 ? 0 : (x2 - x1) + (y2 - y1);
}

// Hashes the first wires of a path, as many as the count says, together with all its vias. Passing
// SIZE_MAX takes in the whole path, and passing an earlier wire count shows whether the old part
// still reads the same after wires were appended.
uint64_t rtDetailRouter::fillFingerprint(const rtRoutedPath& path, size_t wires)
{
    uint64_t h = 0x14650fb0739d0383ull;
    // Exclusive-or followed by a multiplication makes the result depend on the order of the
    // values, so the same wires in another order give another print in general.
    auto mix = [&h](int64_t v) { h = (h ^ uint64_t(v)) * 0x100000001b3ull; };
    const size_t n = std::min(wires, path.wires.size());
    for (size_t i = 0; i < n; ++i) {
        const rtRoutedPath::Wire& w = path.wires[i];
        mix(w.layer);
        mix(2 - int64_t(w.flushFirst));
        mix(2 - int64_t(w.flushLast));
        for (const cdb::Point& p : w.points) {
            mix(p.x);
            mix(p.y);
        }
        // Closes the wire's run of points, so that a point moved from the end of one wire to the
        // start of the next changes the sequence that is hashed.
        mix(-1);
    }
    for (const rtRoutedPath::Via& v : path.vias) {
        mix(v.layer);
        mix(v.variant);
        mix(v.at.x);
        mix(v.at.y);
    }
    return h;
}

// Sorts a piece by how its objects must be written: 0 is unchanged, 1 needs the whole piece
// written again, 2 has only new wires at the end. For 2, oldWires receives the index of the first
// new wire; otherwise it is left alone.
unsigned char rtDetailRouter::fillPieceState(const FillPieceRecord& before, const rtRoutedPath& now,
                                             uint32_t& oldWires)
{
    if (now.wires.size() == before.wires && now.vias.size() == before.vias)
        return fillFingerprint(now, now.wires.size()) != before.print ? 1 : 0;
    // The old print covered the vias too, so a match over the first before.wires wires proves both
    // the old wires and the vias unchanged. A piece that went from 5 wires to 7 with a matching
    // print gives state 2 and oldWires 5. Fewer wires, another via count or a changed old wire
    // gives 1.
    if (now.wires.size() > before.wires && now.vias.size() == before.vias
        && fillFingerprint(now, before.wires) == before.print) {
        oldWires = uint32_t(before.wires);
        return 2;
    }
    return 1;
}

// Binds the kind number to its per-net function. The numbers are not the order of running:
// fillAllHoles runs 0, 1, 3, 2 and then 0 again. An unknown kind returns with the three counts
// untouched.
void rtDetailRouter::fillKindPass(int kind, int& nets, int& filled, int& left)
{
    NetFillFn fill;
    switch (kind) {
    case 0:
        fill = [this](NetState& s, int& l, bool c) { return fillNetHoles(s, l, c); };
        break;
    case 1:
        fill = [this](NetState& s, int& l, bool c) { return fillNetGaps(s, l, c); };
        break;
    case 2:
        fill = [this](NetState& s, int& l, bool c) { return fillNetNecks(s, l, c); };
        break;
    case 3:
        fill = [this](NetState& s, int& l, bool c) { return fillNetEnds(s, l, c); };
        break;
    default:
        return;
    }
    fillKindRun(kind, fill, nets, filled, left);
}

// Adds to nets, filled and left and does not reset them, so the caller must start them at zero. A
// net counts in nets once however many fills it got, while left takes what its fill could not do.
void rtDetailRouter::fillKindRun(int kind, const NetFillFn& fill, int& nets, int& filled, int& left)
{
    const Options& opt = m_options;
    // Serially each net's fill sees the fills of the nets before it in the
    // design. The parallel form orders the nets differently (largest first),
    // so where two nets' fills compete for the same room the winner may
    // differ between the two forms; it never depends on the thread count.
    if (opt.threads <= 0 || !opt.parallelFills) {
        for (NetState& ns : m_nets) {
            if (!askProgress())
                break;
            const int r = fill(ns, left, true);
            filled += r;
            nets += r > 0 ? 1 : 0;
        }
        return;
    }

    // Growth: two rule reaches and four pitches keep the jobs of a batch far
    // enough apart that no fill of one can see another's new metal.
    int64_t reach = 0, pitch = 0;
    for (const rtLayer& l : m_tech->m_layers) {
        reach = std::max<int64_t>(reach, int64_t(l.maxSpacing()) + l.m_eolSpace + l.m_eolWithin);
        pitch = std::max<int64_t>(pitch, l.m_pitch);
    }
    // With a largest reach of 250 and a largest pitch of 200 the growth is 2 * 250 + 4 * 200 =
    // 1300. Both maxima run over all layers and may come from different ones; the cap keeps the
    // result within int.
    const int growth = int(std::min<int64_t>(2 * reach + 4 * pitch, INT_MAX));
    std::vector<size_t> all;
    for (size_t i = 0; i < m_nets.size(); ++i)
        if (!m_nets[i].pieces.empty())
            all.push_back(i);
    if (opt.largestNetsFirst) {
        std::vector<int64_t> extent(m_nets.size(), 0);
        for (size_t i : all)
            extent[i] = netExtent(m_nets[i]);
        // The stable sort leaves nets of equal extent in design order, so the job order is the
        // same from run to run and does not hang on the sort's inner workings.
        std::stable_sort(all.begin(), all.end(), [&](size_t a, size_t b) { return extent[a] > extent[b]; });
    }

    // The finding step: every net asked, nothing changed.
    const double t0 = fillPassNow();
    prepareViewSearch();
    if (m_view)
        m_view->dbPrepareSearch();
    const double t1 = fillPassNow();
    // One byte per net and not vector<bool>: finders write neighbouring entries at the same time,
    // and packed bits would share a byte between threads.
    std::vector<uint8_t> any(all.size(), 0);
    std::atomic<size_t> nextJob{0};
    std::mutex sumMu;
    double cpuSum = 0.0, wallSum = 0.0;
    rtFirstFailure failure;
    // Run by the extra threads and by the calling thread as well. That is why t_Stats and t_Log
    // are saved and put back, and why t_FillFind is lowered at the end: the calling thread goes on
    // to other work after the finding.
    auto finder = [&] {
        const double w0 = fillPassNow();
        const double c0 = opt.profile ? rtThreadCpuSeconds() : 0.0;
        rtDetailStats record;
        std::string log;
        rtDetailStats* const savedStats = t_Stats;
        std::string* const savedLog = t_Log;
        t_Stats = &record;
        t_Log = &log;
        t_FillFind = true;
        // A cancel stops the finding: nets not asked get no fills.
        while (!failure.failed() && !cancelled.load()) {
            // Each index is handed out once, so no two finders ask the same net or write the same
            // entry of any. The counter may run past the end, which just ends the loop for that
            // finder.
            const size_t k = nextJob.fetch_add(1);
            if (k >= all.size())
                break;
            failure.guard([&] {
                int count = 0;
                const int r = fill(m_nets[all[k]], count, false);
                // A net with something left but nothing filled becomes a job too; otherwise its
                // left count would be missing from the sums made in commit.
                any[k] = count > 0 || r > 0 ? 1 : 0;
                askProgress();
            });
            // Text written while finding is dropped, since the nets found are filled once more in
            // the job step, which hands its own log to commit.
            log.clear();
        }
        t_FillFind = false;
        t_Log = savedLog;
        t_Stats = savedStats;
        if (opt.profile) {
            const double cpu = rtThreadCpuSeconds() - c0, wall = fillPassNow() - w0;
            std::lock_guard<std::mutex> lock(sumMu);
            cpuSum += cpu;
            wallSum += wall;
        }
    };
    {
        // No more finders than nets to ask.
        const size_t finders = std::max<size_t>(1, std::min(size_t(opt.threads), all.size()));
        kivThreadGroup extra;
        // The calling thread is the last finder, so one thread fewer is started. With 8 threads
        // allowed and 3 nets there are 3 finders, 2 of them extra.
        extra.reserve(finders - 1);
        for (size_t w = 1; w < finders; ++w)
            if (!extra.start(finder)) {
                failure.note(extra.refusal());
                break;
            }
        finder();
        extra.join();
    }
    // Comes after the join, because the finders use this function's locals by reference and must
    // have ended before an exception leaves it.
    failure.rethrow();
    // From here on a job number i stands for net jobs[i]. Walking k upwards keeps the order chosen
    // above, whichever finder answered first.
    std::vector<size_t> jobs;
    for (size_t k = 0; k < all.size(); ++k)
        if (any[k])
            jobs.push_back(all[k]);
    const double t2 = fillPassNow();

    // The job step: the fills made in memory on workers, written into the
    // design on this thread between batches.
    const bool changedOnly = opt.fillChangedPiecesOnly;
    // One slot per job, so that a worker writes only its own entries; the totals are added up
    // later in commit.
    std::vector<int> found(jobs.size(), 0), leftOf(jobs.size(), 0);
    std::vector<std::vector<unsigned char>> pieceStates(changedOnly ? jobs.size() : 0);
    std::vector<std::vector<uint32_t>> oldWires(changedOnly ? jobs.size() : 0);
    prepareViewSearch();
    if (m_view)
        m_view->dbPrepareSearch();
    // These counters run on across passes, so the values at the start are kept and subtracted in
    // the profile note. s_CpDelete and s_CpCreate are per thread and count here because the
    // commits happen on this same thread.
    const int batches0 = m_stats.jobBatches[0];
    const double commit0 = m_stats.batchCommitSeconds, prep0 = m_stats.batchPrepSeconds;
    const double delete0 = s_CpDelete, create0 = s_CpCreate;
    size_t piecesAgain = 0, piecesOfFilled = 0, wiresOnly = 0;

    // Gives centre lines and via points without any width, one box per wire segment. A straight
    // segment yields a box of zero thickness, so the distance between jobs rests on growth.
    const FootprintFn footprint = [&](size_t i, std::vector<cdb::Rect>& out) {
        for (const Piece& p : m_nets[jobs[i]].pieces) {
            for (const rtRoutedPath::Wire& w : p.path.wires)
                for (size_t k = 1; k < w.points.size(); ++k) {
                    const cdb::Point& a = w.points[k - 1];
                    const cdb::Point& b = w.points[k];
                    out.emplace_back(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y));
                }
            for (const rtRoutedPath::Via& v : p.path.vias)
                out.emplace_back(v.at.x, v.at.y, v.at.x, v.at.y);
        }
    };
    const JobFn work = [&](size_t i) {
        NetState& ns = m_nets[jobs[i]];
        std::vector<FillPieceRecord> records;
        // The prints must be taken before fill runs, as they are the only record of what a piece
        // held when its present objects were made.
        if (changedOnly)
            for (const Piece& p : ns.pieces)
                records.push_back(
                    FillPieceRecord{p.path.wires.size(), p.path.vias.size(), fillFingerprint(p.path, SIZE_MAX)});
        // The false keeps the fill in memory; the serial form passes true at this place because it
        // has no commit step of its own.
        const int r = fill(ns, leftOf[i], false);
        found[i] = r;
        if (!changedOnly || r <= 0)
            return;
        std::vector<unsigned char>& states = pieceStates[i];
        std::vector<uint32_t>& old = oldWires[i];
        states.assign(ns.pieces.size(), 0);
        old.assign(ns.pieces.size(), 0);
        // A piece with no record was added by the fill and has no earlier print to compare with,
        // so it is written whole.
        for (size_t k = 0; k < ns.pieces.size(); ++k)
            states[k] = k >= records.size() ? 1 : fillPieceState(records[k], ns.pieces[k].path, old[k]);
    };
    const CommitFn commit = [&](size_t i, const std::string& log) {
        if (!log.empty())
            rtNote("%s", log.c_str());
        NetState& ns = m_nets[jobs[i]];
        if (found[i] >= 1) {
            // Without piece states there is no telling what changed, so the objects of all the
            // net's pieces are deleted and made again.
            if (!changedOnly) {
                for (Piece& p : ns.pieces) {
                    for (cdb::dbObj* obj : p.objects)
                        deleteObject(obj);
                    p.objects.clear();
                    rtCommitPath(m_view, *m_tech, p.path, ns.net, &p.objects);
                }
            } else {
                std::vector<unsigned char>& states = pieceStates[i];
                // The appended-wire pieces must be dealt with before commitPieces, which rewrites
                // any piece whose state is not 0. Setting the state to 0 after adding the wires
                // keeps it from deleting and making the piece a second time.
                for (size_t k = 0; k < states.size() && k < ns.pieces.size(); ++k) {
                    if (states[k] != 2)
                        continue;
                    // Only the appended wires become new objects; the
                    // piece's existing ones stay where they are.
                    Piece& p = ns.pieces[k];
                    rtRoutedPath added;
                    // added holds no vias, as state 2 means the vias did not change; copying them
                    // over would put a second set into the design.
                    added.wires.assign(p.path.wires.begin() + std::min<size_t>(oldWires[i][k], p.path.wires.size()),
                                       p.path.wires.end());
                    const double c0 = fillPassNow();
                    const size_t had = p.objects.size();
                    rtCommitPath(m_view, *m_tech, added, ns.net, &p.objects);
                    // The list already held the old objects and the new ones are put after them,
                    // so the number made is the difference: from 5 to 7 objects adds 2.
                    s_CpCreated += int64_t(p.objects.size() - had);
                    s_CpCreate += fillPassNow() - c0;
                    states[k] = 0;
                    ++wiresOnly;
                }
                for (unsigned char s : states)
                    piecesAgain += s == 1 ? 1 : 0;
                piecesOfFilled += ns.pieces.size();
                commitPieces(ns, states);
            }
        }
        // The sums need no lock, because commit runs on the thread that owns them.
        filled += found[i];
        nets += found[i] >= 1 ? 1 : 0;
        left += leftOf[i];
        return true;
    };
    double workSeconds = 0.0;
    runJobs(jobs.size(), growth, footprint, work, commit, false, workSeconds);

    if (opt.profile && !pieceStates.empty())
        rtMsg("  [profile] fill %d: %zu of %zu nets with anything to fill; %zu of %zu pieces of the nets filled "
              "committed again, %zu with only their wires added\n",
              kind, jobs.size(), all.size(), piecesAgain, piecesOfFilled, wiresOnly);
    if (opt.profile) {
        const double total = fillPassNow() - t0;
        const double commitSeconds = m_stats.batchCommitSeconds - commit0;
        const double prepSeconds = m_stats.batchPrepSeconds - prep0;
        rtMsg("  [profile] fill %d: %.2f s: finding %.2f s (trees made ready %.2f s; %.1f thread-s, thread CPU %.0f%% "
              "of it), %d batches: work %.2f s, commit %.2f s (deleting %.2f s, making %.2f s), trees made ready "
              "%.2f s, the rest (footprints, batching) %.2f s\n",
              kind, total, t2 - t0, t1 - t0, wallSum, wallSum > 0.0 ? 100.0 * cpuSum / wallSum : 0.0,
              m_stats.jobBatches[0] - batches0, workSeconds, commitSeconds, s_CpDelete - delete0,
              s_CpCreate - create0, prepSeconds, total - (t2 - t0) - workSeconds - commitSeconds - prepSeconds);
    }
}

// Runs the wanted kinds, then up to three rounds of checking and taking out, then the holes again.
// End fill depends on fillGaps as well as on its own option.
void rtDetailRouter::fillAllHoles()
{
    const Options& opt = m_options;
    if (opt.status)
        opt.status("Detail route: filling holes");
    askProgress(true);
    const rtTech& tech = *m_tech;
    const int layers = int(tech.m_layers.size());

    // One kind's pass and its note: the note only when something was found
    // (or with report). None starts once the run is cancelled.
    auto pass = [&](int kind, const char* note, int& filledOut, int& leftOut) {
        if (cancelled.load())
            return;
        int nets = 0, filled = 0, left = 0;
        const double start = fillPassNow();
        fillKindPass(kind, nets, filled, left);
        if (filled > 0 || left > 0 || opt.report)
            rtNote(note, filled, nets, left, fillPassNow() - start);
        filledOut = filled;
        leftOut = left;
    };
    int unused = 0;
    if (opt.fillHoles)
        pass(0, "Hole fill: %d holes filled in %d nets, %d left; %.1f s\n", unused, m_stats.holesLeft);

    // What each piece held before the gap, end and neck fills: the wires
    // past it are the fills the check may take out again.
    std::vector<std::vector<size_t>> snapshot(m_nets.size());
    for (size_t i = 0; i < m_nets.size(); ++i)
        for (const Piece& p : m_nets[i].pieces)
            snapshot[i].push_back(p.path.wires.size());

    if (opt.fillGaps) {
        pass(1, "Gap fill: %d gaps filled in %d nets, %d left; %.1f s\n", m_stats.gapsFilled, m_stats.gapsLeft);
        if (opt.fillEnds)
            pass(3, "End fill: %d line ends facing their own net filled in %d nets, %d left; %.1f s\n",
                 m_stats.endsFilled, m_stats.endsLeft);
    }
    if (opt.fillNecks)
        pass(2, "Neck fill: %d necks filled in %d nets, %d left; %.1f s\n", m_stats.necksFilled, m_stats.necksLeft);

    // Last of all, after the fill check, the holes once more: a gap, end or
    // neck fill beside another fill of its net, or a stack the check took
    // some wires out of, may leave a slit between fills closed all round
    // into a hole narrower than the spacing. A hole fill stays inside metal
    // of its own net, so the check has nothing to look at there; the holes
    // left are those of this pass.
    auto holesAgain = [&] {
        if (opt.fillHoles && (opt.fillGaps || opt.fillNecks))
            pass(0, "Hole fill after the other fills: %d holes filled in %d nets, %d left; %.1f s\n", unused,
                 m_stats.holesLeft);
    };
    // holesAgain may be called after a cancel too, since pass tests for that itself.
    if (m_stats.runCancelled || !opt.fillCheck || !(opt.fillGaps || opt.fillNecks)) {
        holesAgain();
        return;
    }
    const double checkStart = fillPassNow();
    // The fill wires of state i's pieces: from the snapshot's count on, in
    // pieces that existed at the snapshot.
    auto eachFill = [&](size_t i, const std::function<void(size_t, size_t, const rtRoutedPath::Wire&)>& visit) {
        const NetState& ns = m_nets[i];
        const size_t pieces = std::min(snapshot[i].size(), ns.pieces.size());
        for (size_t j = 0; j < pieces; ++j) {
            const std::vector<rtRoutedPath::Wire>& wires = ns.pieces[j].path.wires;
            // The tests on points and layer protect the visitors, which use the wire's ends and
            // index the per-layer tables by its layer without asking again.
            for (size_t w = snapshot[i][j]; w < wires.size(); ++w)
                if (wires[w].points.size() >= 2 && wires[w].layer >= 0 && wires[w].layer < layers)
                    visit(j, w, wires[w]);
        }
    };
    // Gathered once before the rounds and kept through them, so a net whose fills were all taken
    // out is still checked in the next round.
    std::vector<cdb::net*> withFills;
    for (size_t i = 0; i < m_nets.size(); ++i) {
        const NetState& ns = m_nets[i];
        bool grew = false;
        for (size_t j = 0; j < std::min(snapshot[i].size(), ns.pieces.size()) && !grew; ++j)
            grew = ns.pieces[j].path.wires.size() > snapshot[i][j];
        if (grew && ns.net)
            withFills.push_back(ns.net);
    }
    // A rule is checked only if some layer has it and its option is on. With neither there are no
    // rounds and no closing profile check.
    bool endOfLine = false, spacingTable = false;
    for (const rtLayer& l : tech.m_layers) {
        endOfLine = endOfLine || l.m_eolSpace > 0;
        spacingTable = spacingTable || !l.m_tableWidths.empty();
    }
    endOfLine = endOfLine && opt.eolKeepouts;
    spacingTable = spacingTable && opt.spacingTables;
    const int threads = std::max(1, opt.threads);

    size_t markersNear = 0, netsTakenFrom = 0;
    int removed = 0;
    for (int round = 0; round < 3 && !withFills.empty() && (endOfLine || spacingTable); ++round) {
        const double r0 = fillPassNow();
        // Built anew in each round, because the round before may have deleted objects and made
        // others.
        rtBuildViewIndexes(m_view, m_options.threads);
        const double r1 = fillPassNow();
        std::vector<rtMarker> markers;
        checkRules(m_view, tech, false, endOfLine, spacingTable, markers, opt.routeSpecialNets, withFills, &withFills,
                   nullptr, threads, opt.checkWideMetal, opt.checkShortsAndSpacing, 0, nullptr, pinIndex());
        const double r2 = fillPassNow();
        if (round == 0)
            markersNear = markers.size();

        // The fills per layer, sorted by their left edge so that a marker
        // meets only those within its reach.
        std::vector<std::vector<FillCheckWire>> fills(static_cast<size_t>(layers));
        // The widest fill box on each layer, which bounds how far left of a marker the search over
        // the sorted list has to start.
        std::vector<int64_t> widest(static_cast<size_t>(layers), 0);
        for (cdb::net* n : withFills) {
            auto it = m_netIndex.find(n);
            if (it == m_netIndex.end() || it->second >= m_nets.size())
                continue;
            const size_t i = it->second;
            eachFill(i, [&](size_t j, size_t w, const rtRoutedPath::Wire& wire) {
                const int z = wire.layer;
                FillCheckWire f{i, j, w, z, fillPassEndBox(wire, tech.m_layers[size_t(z)].m_width / 2)};
                widest[size_t(z)] = std::max<int64_t>(widest[size_t(z)], int64_t(f.box.x2) - f.box.x1);
                fills[size_t(z)].push_back(f);
            });
        }
        for (std::vector<FillCheckWire>& list : fills)
            std::sort(list.begin(), list.end(),
                      [](const FillCheckWire& a, const FillCheckWire& b) { return a.box.x1 < b.box.x1; });
        // The set holds a wire once even if several markers lie near it, and its order by piece
        // and then wire is what the erasing below relies on.
        std::map<size_t, std::set<std::pair<size_t, size_t>>> takeOut;
        for (const rtMarker& m : markers) {
            if (m.layer < 0 || m.layer >= layers)
                continue;
            const rtLayer& l = tech.m_layers[size_t(m.layer)];
            // The first round reaches as far as the layer's own rules; later ones go by pitch.
            // With a pitch of 200 the second round uses 400 and the third 800.
            const int64_t margin
                = round == 0 ? std::max<int64_t>(l.m_eolSpace, l.maxSpacing()) : int64_t(l.m_pitch) * 2 * round;
            const cdb::Rect grown = fillPassGrow(m.box, margin);
            const std::vector<FillCheckWire>& list = fills[size_t(m.layer)];
            // A box starting further left than grown.x1 minus the widest width must end before
            // grown.x1. With grown.x1 1000 and widest 300 the search starts at 700, as a box from
            // 699 ends at 999 at most.
            auto it = std::lower_bound(list.begin(), list.end(), int64_t(grown.x1) - widest[size_t(m.layer)],
                                       [](const FillCheckWire& f, int64_t x) { return f.box.x1 < x; });
            for (; it != list.end() && it->box.x1 < grown.x2; ++it)
                if (fillPassOverlap(it->box, grown))
                    takeOut[it->netIndex].insert(std::make_pair(it->pieceIndex, it->wireIndex));
        }
        if ((markers.empty() || takeOut.empty()) && opt.profile)
            rtMsg("  [profile] fill check round %d: %zu nets checked, %zu markers, none near fills; check %.1f s\n",
                  round, withFills.size(), markers.size(), r2 - r1);
        if (markers.empty())
            break;
        // Markers without a fill in reach do not end the rounds, since the next one looks with
        // another margin.
        if (takeOut.empty())
            continue;

        // Out with them, the last first so that the indexes hold, and the
        // whole net written again.
        int removedNow = 0;
        for (const auto& entry : takeOut) {
            NetState& ns = m_nets[entry.first];
            // Going backwards matters: erasing wire 5 first would move wire 7 to 6, and the next
            // erase would hit the wrong wire. Only wires past the snapshot go, so its counts stay
            // right for the next round.
            for (auto w = entry.second.rbegin(); w != entry.second.rend(); ++w) {
                std::vector<rtRoutedPath::Wire>& wires = ns.pieces[w->first].path.wires;
                wires.erase(wires.begin() + std::ptrdiff_t(w->second));
                ++removedNow;
            }
            for (Piece& p : ns.pieces) {
                for (cdb::dbObj* obj : p.objects)
                    deleteObject(obj);
                p.objects.clear();
                rtCommitPath(m_view, tech, p.path, ns.net, &p.objects);
            }
        }
        removed += removedNow;
        netsTakenFrom += takeOut.size();
        if (opt.profile) {
            int ends = 0;
            for (const rtMarker& m : markers)
                ends += m.type == 1 ? 1 : 0;
            rtMsg("  [profile] fill check round %d: %zu nets checked, %zu markers (%d end of line, %d table), %zu nets "
                  "with %d fills taken out; trees %.1f s, check %.1f s, take out and commit %.1f s\n",
                  round, withFills.size(), markers.size(), ends, int(markers.size()) - ends, takeOut.size(),
                  removedNow, r1 - r0, r2 - r1, fillPassNow() - r2);
        }
    }

    // Runs two checks for the profile: one over the nets of the view's table, one over the nets
    // that got fills.
    if (opt.profile && (endOfLine || spacingTable)) {
        // How the whole design looks after the check, and which of its
        // markers still lie near a fill. Nothing changes here.
        rtBuildViewIndexes(m_view, m_options.threads);
        std::vector<rtMarker> whole, again;
        std::vector<cdb::net*> all;
        if (m_view->netTable())
            cdb::dbNameForEach(m_view->netTable(), [&](cdb::net* n) { all.push_back(n); });
        checkRules(m_view, tech, false, endOfLine, spacingTable, whole, opt.routeSpecialNets, all, nullptr, nullptr,
                   threads, opt.checkWideMetal, opt.checkShortsAndSpacing, 0, nullptr, pinIndex());
        rtBuildViewIndexes(m_view, m_options.threads);
        checkRules(m_view, tech, false, endOfLine, spacingTable, again, opt.routeSpecialNets, withFills, &withFills,
                   nullptr, threads, opt.checkWideMetal, opt.checkShortsAndSpacing, 0, nullptr, pinIndex());
        size_t near = 0;
        for (const rtMarker& m : whole) {
            if (m.layer < 0 || m.layer >= layers)
                continue;
            // Here the wire's end box is grown by two pitches and set against the bare marker, and
            // only fills of the nets named in the marker are looked at.
            const int64_t by = 2 * int64_t(tech.m_layers[size_t(m.layer)].m_pitch);
            bool hit = false;
            for (const cdb::net* n : m.nets) {
                auto it = m_netIndex.find(n);
                if (it == m_netIndex.end() || it->second >= m_nets.size())
                    continue;
                eachFill(it->second, [&](size_t, size_t, const rtRoutedPath::Wire& wire) {
                    hit = hit || (wire.layer == m.layer && fillPassOverlap(fillPassEndBox(wire, by), m.box));
                });
                if (hit)
                    break;
            }
            if (!hit)
                continue;
            ++near;
            rtMsg("  [profile] FILLMISS z%d %d,%d %d,%d %s %s\n", m.layer, m.box.x1, m.box.y1, m.box.x2, m.box.y2,
                  !m.nets.empty() && m.nets[0] ? m.nets[0]->name() : "-",
                  m.nets.size() > 1 && m.nets[1] ? m.nets[1]->name() : "-");
        }
        rtMsg("  [profile] after the fill check: the whole design %zu markers (%zu within two pitches of a fill), the "
              "nets with fills checked %zu\n",
              whole.size(), near, again.size());
    }
    m_stats.fillsTakenOut = removed;
    if (opt.report || removed > 0)
        rtNote("Fill check: %zu markers near fills; %d fills taken out in %zu nets; %.1f s\n", markersNear, removed,
               netsTakenFrom, fillPassNow() - checkStart);
    // Must follow the rounds, because wires appended by this pass would otherwise lie past the
    // snapshot and count as fills to take out.
    holesAgain();
}
