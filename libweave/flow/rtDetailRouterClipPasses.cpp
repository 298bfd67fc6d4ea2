// The design rule clip passes: after the first pass and the rip-up passes,
// what the router's own checker still reports is repaired by rerouting small
// square windows (clips) of the design, pass after pass, the clip grid
// shifted between passes so that later passes cut the design elsewhere.

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "db_Net.h"
#include "rtClipPassRules.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtMessages.h"
#include "rtRunProgress.h"
#include "rtSearchLog.h"
#include "rtUtils.h"

namespace {

using CpClipKey = std::pair<int, int>;
using CpClipTable = std::map<CpClipKey, std::vector<size_t>>;

// Counted from the clock's own epoch, so only the difference of two calls means anything.
double cpSteadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double cpCpuSeconds()
{
    // rtUsage fills three figures; the two on memory are dropped here.
    double cpu = 0, resident = 0, peak = 0;
    rtUsage(cpu, resident, peak);
    return cpu;
}

// The debug area of ZEVOZEDAR_DR_CLIPAREA, read once per process; false when
// unset or not four numbers.
bool cpDebugArea(cdb::Rect& area)
{
    static const std::pair<bool, cdb::Rect> s_area = [] {
        const char* v = std::getenv("ZEVOZEDAR_DR_CLIPAREA");
        int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        // Fewer than four numbers count as no area at all, and then cpInDebugArea lets each clip
        // through.
        if (v && std::sscanf(v, "%d,%d,%d,%d", &x1, &y1, &x2, &y2) == 4)
            return std::make_pair(true, cdb::Rect(x1, y1, x2, y2));
        return std::make_pair(false, cdb::Rect(0, 0, 0, 0));
    }();
    area = s_area.second;
    return s_area.first;
}

// Whether a clip box passes the debug area (always without one).
bool cpInDebugArea(const cdb::Rect& clip)
{
    cdb::Rect a;
    if (!cpDebugArea(a))
        return true;
    // Boxes that share only an edge do not count: a clip ending at x 100 is outside an area that
    // starts at 100.
    return !(clip.x1 >= a.x2 || clip.x2 <= a.x1 || clip.y1 >= a.y2 || clip.y2 <= a.y1);
}

// Adds net to list unless present or the list holds cap nets; true when added.
bool cpAddNet(std::vector<size_t>& list, size_t net, size_t cap)
{
    // Nets keep the order in which they were added, so when the cap is reached the early ones hold
    // the places. A cap of 0 takes none.
    if (list.size() >= cap || std::find(list.begin(), list.end(), net) != list.end())
        return false;
    list.push_back(net);
    return true;
}

cdb::Rect cpGrow(const cdb::Rect& b, int m)
{
    // A negative m shrinks the box.
    return cdb::Rect(b.x1 - m, b.y1 - m, b.x2 + m, b.y2 + m);
}

const char* cpNetName(const cdb::net* n)
{
    return n ? n->name() : "-";
}

// Clears the router's clip-pass state however the pass ends.
struct cpPassGuard {
    rtDetailRouter& r;
    // The guard lives inside the pass loop, so this runs at the end of each pass and also when the
    // clip work throws. On the normal path the same fields are already reset earlier, before the
    // checks.
    ~cpPassGuard()
    {
        r.m_inClipPass = false;
        r.m_clipPass[0] = -1;
        r.m_clipPass[1] = -1;
    }
};

} // namespace

// Each pass asks rtClipPassHead whether to go on, sorts markers and failed terminals into squares
// of the clip grid, reroutes those squares one by one or as jobs in batches, then renews the stats
// and markers that the next head judges. Returns the number of the first pass not run: starting at
// 3 and running two passes gives 5. A caller that passes clipSize shares it with this loop by
// reference.
int rtDetailRouter::runClipPasses(int firstPass, int passes, int& clipSize, const ClipPassProgress& progress,
                                  std::chrono::steady_clock::time_point routeStart)
{
    // Returns at once unless a debugging switch asks for a test run; such a run ends the process
    // here, and no pass follows.
    clipTestPaths();

    const Options& o = m_options;
    rtClipPassState state;
    state.firstPass = firstPass;
    int pass = firstPass;
    // The loop has no bound of its own: the pass limit goes to rtClipPassHead, and any answer but
    // Go ends the loop.
    for (;; ++pass) {
        // Pass head.
        rtClipPassCounts counts;
        // These counts come from the last check, so they describe the design as the previous pass
        // left it.
        counts.markers = m_markers.size();
        counts.clashes = m_stats.markersByKind[3] + m_stats.markersByKind[4];
        counts.minArea = m_stats.markersByKind[0];
        // Counts nets with at least one failed pin, not the pins: nets with 3, 0 and 1 failed pins
        // make 2.
        for (const NetState& ns : m_nets)
            counts.failedNets += ns.failedPins > 0 ? 1 : 0;
        const bool isCancelled = m_stats.runCancelled || cancelled.load();
        const rtClipPassStop stop = rtClipPassHead(o, state, pass, passes, counts, isCancelled, pastRepairEnd(),
                                                   clipSize, m_historyWeight);
        if (stop == rtClipPassStop::TimeUp)
            rtMsg("Design rule clip passes stopped: the repair time limit (%.0f s) is up\n", o.flowSeconds);
        else if (stop == rtClipPassStop::Slow)
            rtMsg("Design rule clip passes stopped: %d in a row cut the markers by under 5%% (%zu left)\n",
                  state.slowRun, counts.markers);
        if (stop != rtClipPassStop::Go)
            break;
        updateHistory();

        const int done = pass - firstPass;
        // One size and one offset serve the whole pass. clipOf and clipBox must get the same pair,
        // or a column and row from one would name a different square in the other.
        const int S = clipSize;
        const int offset = rtClipPassOffset(o, pass, done, S);

        // Pass start.
        rtSearchLogNote(("clip pass " + std::to_string(pass)).c_str());
        const double cpuStart = cpCpuSeconds();
        const double wallStart = cpSteadySeconds();
        cpPassGuard guard{*this};
        m_clipPass[0] = done;
        // Only the first pass of this call gets lastPassValue; later ones get -1.
        m_clipPass[1] = done == 0 ? o.lastPassValue : -1;
        m_clipWeight = rtClipPassWeight(o.clipWeightBase, done);
        // Without a cap a clip takes as many nets as its markers name. Otherwise a positive
        // flowParamP goes before regionNetsLimit: 0 and 12 give a cap of 12. A negative limit
        // becomes 0, since it would turn into a huge number as size_t.
        size_t cap = SIZE_MAX;
        if (!o.clipPassFlagsD[0] && !trJobNow())
            cap = size_t(std::max(0, o.flowParamP > 0 ? o.flowParamP : o.regionNetsLimit));

        std::FILE* dump = nullptr;
        // Opened for appending, so the passes of a run follow one another in one file. If it
        // cannot be opened, dump stays null and the pass goes on without it.
        if (const char* name = std::getenv("ZEVOZEDAR_DR_MARKERDUMP"))
            dump = std::fopen(name, "a");
        const bool clipDebug = std::getenv("ZEVOZEDAR_DR_CLIPDEBUG") != nullptr;
        int bareNets = 0;

        // Gathering the clips: markers first, in the store's order.
        CpClipTable table;
        for (const rtMarker& m : m_markers) {
            // The centre alone picks the square, so a marker across a clip border goes to one
            // clip: a box from x 100 to 160 is placed by x 130.
            const cdb::Point centre((m.box.x1 + m.box.x2) / 2, (m.box.y1 + m.box.y2) / 2);
            int column = 0, row = 0;
            clipOf(centre, S, offset, column, row);
            const cdb::Rect box = clipBox(column, row, S, offset);
            if (dump) {
                // Distance from the marker's centre to the nearest side of its clip: in a clip
                // from 0,0 to 1000,1000 the centre 130,500 gives 130. It is below zero when the
                // centre lies outside the clip box.
                const int64_t d = std::min({int64_t(centre.x) - box.x1, int64_t(box.x2) - centre.x,
                                            int64_t(centre.y) - box.y1, int64_t(box.y2) - centre.y});
                std::fprintf(dump, "M %d %d %d %d %d %d %d %d %d %d %d %d %zu", pass, m.type, m.layer, m.box.x1,
                             m.box.y1, m.box.x2, m.box.y2, box.x1, box.y1, box.x2, box.y2, int(d), m.nets.size());
                for (const cdb::net* n : m.nets)
                    std::fprintf(dump, " %s", cpNetName(n));
                std::fputc('\n', dump);
            }
            if (!cpInDebugArea(box))
                continue;
            // This makes the entry even if no net gets into it, which is why the loops below step
            // over empty lists.
            std::vector<size_t>& list = table[{column, row}];
            for (cdb::net* n : m.nets) {
                const auto it = m_netIndex.find(n);
                if (it == m_netIndex.end())
                    continue;
                const NetState& ns = m_nets[it->second];
                // A net whose pieces hold no objects does not enter through a marker. It can still
                // come in below through its failed terminals.
                const bool hasObjects = std::any_of(ns.pieces.begin(), ns.pieces.end(),
                                                    [](const Piece& p) { return !p.objects.empty(); });
                if (!hasObjects) {
                    // bareNets starts at 0 in each pass, so at most eight of these lines appear
                    // per pass.
                    if (clipDebug && bareNets < 8) {
                        const int ta = int(std::count_if(ns.pieces.begin(), ns.pieces.end(),
                                                         [](const Piece& p) { return p.trackAssigned; }));
                        std::fprintf(stderr,
                                     "CLIPDEBUG pass %d: marker type %d z%d %d,%d names %s: %zu pieces (%d ta), "
                                     "failed %d, %zu pins\n",
                                     pass, m.type, m.layer, m.box.x1, m.box.y1, cpNetName(n), ns.pieces.size(), ta,
                                     ns.failedPins, ns.terminals.size());
                    }
                    ++bareNets;
                    continue;
                }
                cpAddNet(list, it->second, cap);
            }
            // A minimum area marker also brings in neighbours, up to flowParamR nets that were not
            // listed yet. With a limit of 2 and the neighbours A (already listed), B, C and D,
            // nets B and C are added.
            if (m.type == 0) {
                std::vector<size_t> near;
                areaNeighbours(m, near);
                int added = 0;
                for (size_t k : near) {
                    if (added >= o.flowParamR || list.size() >= cap)
                        break;
                    added += cpAddNet(list, k, cap) ? 1 : 0;
                }
            }
        }
        if (dump)
            std::fclose(dump);
        if (clipDebug)
            std::fprintf(stderr, "CLIPDEBUG pass %d: %d marker nets with no objects\n", pass, bareNets);
        // Failed nets make clips of their own failed terminals, unless they
        // come as gap clips.
        if (o.flowFlagD && !o.clipPassFlagsD[1])
            for (size_t i = 0; i < m_nets.size(); ++i) {
                const NetState& ns = m_nets[i];
                if (ns.failedPins == 0)
                    continue;
                // A net joins the clip of each of its failed terminals, so it can be in several
                // clips at once. The marker nets came first, so at a full cap they keep their
                // places.
                for (const Terminal& t : ns.failedTerminals) {
                    int column = 0, row = 0;
                    clipOf(t.point, S, offset, column, row);
                    if (!cpInDebugArea(clipBox(column, row, S, offset)))
                        continue;
                    cpAddNet(table[{column, row}], i, cap);
                }
            }

        // Rerouting the clips.
        const int progressPass = pass + o.passParam + o.ripupPasses + o.flowParamQ + o.ripupParamD;
        int kept = 0, putBack = 0, skipped = 0;
        size_t finished = 0;
        // Set only around the clip work; patching and the checks further down run with it cleared.
        m_inClipPass = true;
        const int h = o.clipPassFlagB ? 2 * maxPitch() : 0;
        // Widens a clip to the box handed to the rerouting. With clipPassFlagB alone the margin is
        // h: a largest pitch of 200 makes it 400, and a clip from 0 to 3000 becomes -400 to 3400.
        // With clipPassFlagC the inset is worked out from the box grown by h; it is also the
        // margin if clipPassFlagB is set, else the box stays as it is. An inset of -1 means none
        // was worked out.
        auto grownBox = [&](const CpClipKey& key, int& inset) {
            const cdb::Rect box = clipBox(key.first, key.second, S, offset);
            int margin = h;
            inset = -1;
            if (o.clipPassFlagC) {
                inset = clipInsetFor(cpGrow(box, h));
                margin = o.clipPassFlagB ? inset : h;
            }
            return cpGrow(box, margin);
        };
        if (o.threads <= 0) {
            for (const auto& [key, nets] : table) {
                // A false answer leaves the remaining clips as they are, but the pass still goes
                // on to its summary and checks.
                if (!progress(progressPass, finished++, table.size()))
                    break;
                if (nets.empty())
                    continue;
                int inset = -1;
                const int code = regionReroute(grownBox(key, inset), nets, true);
                ++(code == 0 ? kept : code == 1 ? putBack : skipped);
            }
        } else {
            std::vector<ClipJob> jobs;
            // The map hands out its keys sorted by column, then row, so the job order does not
            // depend on which marker came first.
            for (const auto& [key, nets] : table) {
                if (nets.empty())
                    continue;
                ClipJob job;
                job.box = grownBox(key, job.zoneMargin);
                job.askedNets = nets;
                jobs.push_back(std::move(job));
            }
            if (o.flowFlagD && o.clipPassFlagsD[1]) {
                std::vector<std::pair<cdb::Rect, std::vector<size_t>>> gaps;
                gapClips(pass, gaps);
                for (auto& [box, nets] : gaps) {
                    if (!cpInDebugArea(box))
                        continue;
                    ClipJob job;
                    // Gap clips use their box as given; grownBox is not applied to them.
                    job.box = box;
                    job.askedNets = std::move(nets);
                    jobs.push_back(std::move(job));
                }
                if (o.profile)
                    rtMsg("  [profile] gap clips: %zu\n", gaps.size());
            }
            // The search arrays stay pooled between the pass's jobs and go
            // once after them, also when the clip work throws.
            KeepSpares spares;
            const size_t total = jobs.size();
            clipBatches(
                jobs, [&](size_t) { return progress(progressPass, finished++, total); }, kept, putBack, skipped);
        }
        m_inClipPass = false;

        // After the clips.
        if (o.flowFlagsC[1] && o.patchMinArea && !(m_stats.runCancelled || cancelled.load())) {
            const double t0 = cpSteadySeconds();
            size_t considered = 0;
            // Patches go in before the summary and the checks, so the new markers already reflect
            // them.
            const unsigned patched = patchAreaNets(considered);
            if (o.profile)
                rtMsg("  [profile] pass patches: %zu nets with minimum area violations, %u patched, %.1f s\n",
                      considered, patched, cpSteadySeconds() - t0);
        }
        m_clipPass[0] = -1;
        m_clipPass[1] = -1;
        const double clipWall = cpSteadySeconds() - wallStart;
        const double clipCpu = cpCpuSeconds() - cpuStart;
        // Both must come before the reports and the next pass head, which read the stats and
        // markers.
        summarise();
        runChecks(true);

        const double sinceStart =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - routeStart).count();
        const rtDetailStats& s = m_stats;
        if (rtVerbose()) {
            rtMsg("Design rule clip pass %d (%dx%d gcells, offset %d): %d clips kept, %d put back, %d skipped; %d of "
                  "%d nets routed, %d failed (%d connections)%s; %.1f s\n",
                  pass, S, S, offset, kept, putBack, skipped, s.netsRouted, s.nets, s.netsFailed, s.connectionsFailed,
                  markerSummary().c_str(), sinceStart);
        } else {
            const size_t total = m_markers.size();
            std::string failed;
            if (s.connectionsFailed > 0)
                failed = ", " + std::to_string(s.connectionsFailed) + " connections failed";
            rtMsg("Design rule clip pass %d: %zu violation%s%s; %.1f s%s\n", pass, total, total == 1 ? "" : "s",
                  failed.c_str(), cpSteadySeconds() - wallStart, usageText(cpuStart).c_str());
        }
        if (rtVerbose()) {
            const double wall = cpSteadySeconds() - wallStart;
            const double cpu = cpCpuSeconds() - cpuStart;
            // 48 s of processor time in 12 s is 4.0 threads busy; a pass too short to measure
            // gives 0 instead of a division by zero.
            rtNote("  pass %d: %.1f s cpu in %.1f s, %.1f threads busy\n", pass, cpu, wall,
                   wall > 0.0 ? cpu / wall : 0.0);
            if (o.threadsReport)
                rtNote("  [threads] clip pass %d: clips %.2f s, %.1f s cpu; check and report %.2f s, %.1f s cpu\n",
                       pass, clipWall, clipCpu, wall - clipWall, cpu - clipCpu);
            const rtDetailStats::ClipCounters& cc = s.clipCounters;
            if (o.threads > 0)
                rtNote("  in batches on %d threads: so far %d clips dropped in the first round, %d in the second, %d "
                       "done alone (a connection ending too far from the clip); %d connections off the clips' grids "
                       "in jobs\n",
                       o.threads, cc.clipsDroppedByRound[0], cc.clipsDroppedByRound[1], cc.clipsDoneAlone,
                       cc.regionFallbacks);
            const rtDetailStats& t = st();
            const rtDetailStats::ClipCounters& tc = t.clipCounters;
            rtNote("  so far: checks %.1f s (the shapes near the clip %.1f s, of it the design's queries %.1f s, the "
                   "objects made %.1f s, the queries' lists freed %.1f s, the pins' and nets' outlines %.1f s (the "
                   "nets' pins %.1f s); the nets' metal %.1f s), cutting %.1f s, snapshots %.1f s, searches %.1f s "
                   "(setup %.1f s, grids %.1f s; %d on a clip's grid (%lld nodes), %lld of them on the thread's last, "
                   "made from the same), patches %.1f s, put back %.1f s\n",
                   t.regionWork.markerSeconds, tc.clipCheckSeconds[0], tc.clipCheckSeconds[1], tc.clipCheckSeconds[3],
                   tc.clipCheckSeconds[4], tc.clipCheckSeconds[5], tc.clipCheckSeconds[6], tc.clipCheckSeconds[2],
                   t.regionWork.cutSeconds, t.regionWork.snapshotSeconds, tc.regionSearchSeconds,
                   tc.regionSetupSeconds, t.gridSeconds, tc.searchesOnRegionGrid, (long long)tc.regionNodes,
                   (long long)tc.gridCacheHits, t.patchSeconds, tc.clipRestoreSeconds);
        }
        if (o.profile) {
            clipWhyReport();
            profileTrees("clip pass");
        }
        passMarkersReport();

        // This is the count from before the pass. The next head gets it beside the fresh one, 200
        // against 150 for instance, and can tell how much the pass cut.
        state.prevMarkers = counts.markers;
        state.first = false;
    }
    return pass;
}
