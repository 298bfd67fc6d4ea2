// The detail route driver: set-up, instance shapes, track assignment,
// boundary points, the first pass, its report, the repair passes, the check
// and the stop that asks for a new global route, the clip passes or the
// search-and-repair engine, the clash reroute rounds, the final patches, the
// fills and the final check, in that order.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "db_CellView.h"
#include "db_KdTree.h"
#include "db_Library.h"
#include "db_Lpp.h"
#include "db_Net.h"
#include "db_Registry.h"
#include "db_TreeStats.h"
#include "rtConnectCall.h"
#include "rtDetailRouter.h"
#include "rtDetailRouterOptionsCheck.h"
#include "rtHeapTrim.h"
#include "rtFixedShapes.h"
#include "rtMessages.h"
#include "rtMicrons.h"
#include "rtRoute3D.h"
#include "rtRunProgress.h"
#include "rtTech.h"
#include "rtTrEngine.h"
#include "rtUtils.h"

namespace {

using RouteClock = std::chrono::steady_clock;

// The fills append wires to written pieces without counting their length:
// each piece's and net's length is taken again from the wires, so that the
// totals are what the layers and the design hold.
void recountWireLength(std::vector<rtDetailRouter::NetState>& nets)
{
    for (rtDetailRouter::NetState& ns : nets) {
        ns.wireLength = 0;
        for (rtDetailRouter::Piece& p : ns.pieces) {
            p.path.wireLength = p.path.wiresLength();
            ns.wireLength += p.path.wireLength;
        }
    }
}

double routeSince(RouteClock::time_point t0)
{
    return std::chrono::duration<double>(RouteClock::now() - t0).count();
}

// The level mode of the view's spatial indexes for one run: switched on
// when asked and put back as it was when the run ends, also by a throw.
// Indexes are looked up again at the end, so one that went away during the
// run is not touched.
class RouteLevelModes {
public:
    RouteLevelModes(cdb::cellView* view, bool on) : m_view(view)
    {
        if (!on || !view)
            return;
        m_active = true;
        m_pending = cdb::kdtreeGetPendingLevels();
        cdb::kdtreeSetPendingLevels(true);
        for (const auto& entry : view->lpps()) {
            cdb::kdtree* tree = entry.first ? entry.first->m_tree : nullptr;
            if (!tree)
                continue;
            m_saved.emplace_back(tree, tree->levelMode());
            tree->setLevelMode(true);
        }
    }
    ~RouteLevelModes()
    {
        if (!m_active)
            return;
        for (const auto& entry : m_view->lpps()) {
            cdb::kdtree* tree = entry.first ? entry.first->m_tree : nullptr;
            for (const auto& s : m_saved)
                if (s.first == tree && tree->levelMode() != s.second)
                    tree->setLevelMode(s.second);
        }
        cdb::kdtreeSetPendingLevels(m_pending);
    }
    RouteLevelModes(const RouteLevelModes&) = delete;
    RouteLevelModes& operator=(const RouteLevelModes&) = delete;

private:
    cdb::cellView* m_view;
    bool m_active = false;
    bool m_pending = false;
    std::vector<std::pair<cdb::kdtree*, bool>> m_saved;
};

// What a run sets in the router for its passes, put back by every exit, a
// throw included, so that a later net-by-net or interactive route does not
// run with the first pass's flags, its soft weight or a stale copy of the
// instances' shapes.
class RouteRunFlags {
public:
    explicit RouteRunFlags(rtDetailRouter& r) : m_r(r) {}
    ~RouteRunFlags()
    {
        m_r.m_firstPass = false;
        m_r.m_batchMode = false;
        m_r.m_round = 0;
        m_r.m_softWeight = 0.0;
        m_r.m_fixed.reset();
    }
    RouteRunFlags(const RouteRunFlags&) = delete;
    RouteRunFlags& operator=(const RouteRunFlags&) = delete;

private:
    rtDetailRouter& m_r;
};

} // namespace

bool rtDetailRouter::route()
{
    // Numbers outside their ranges and technology rules past what the
    // coordinates hold are refused before anything changes.
    std::string refused = rtDetailOptionsProblem(m_options);
    if (refused.empty() && m_tech)
        refused = rtTechProblem(*m_tech);
    if (!refused.empty()) {
        db::errorNoPrompt("Detail route: %s\n", refused.c_str());
        return false;
    }
    // A heap trim that a pass left running ends with the run, however it ends.
    struct TrimJoin {
        ~TrimJoin() { rtJoinHeapTrim(); }
    } trimJoin;
    // The pin index holds for this run only: the design's pins may change
    // between runs. Workers are joined before route() returns.
    struct PinIndexRun {
        rtDetailRouter& r;
        explicit PinIndexRun(rtDetailRouter& router) : r(router)
        {
            r.m_pinIndex.clear();
            r.m_pinIndexOn = true;
        }
        ~PinIndexRun()
        {
            r.m_pinIndexOn = false;
            r.m_pinIndex.clear();
        }
    } pinIndexRun(*this);
    // Start and set-up.
    const RouteClock::time_point start = RouteClock::now();
    double cpuStart = 0.0, resident = 0.0, peak = 0.0;
    rtUsage(cpuStart, resident, peak);
    m_lastMark = std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
    m_lastCpu = m_options.threadsReport ? cpuStart : -1.0;
    if (m_options.fastFlow)
        applyFastFlow(m_options);
    const Options& o = m_options;
    if (o.profile) {
        cdb::treeStatsEnable(true);
        cdb::treeStats discard;
        cdb::treeStatsGet(discard, true);
    }
    const RouteLevelModes levels(m_view, o.treeLevels);
    const RouteRunFlags flags(*this);
    // The progress state, its clock started with the run; its end removes
    // the tick and the first-pass hook, also when a pass throws.
    rtRunProgress progress(*this);
    auto status = [&](const char* text) {
        if (o.status)
            o.status(text);
    };
    auto storeSeconds = [&] { m_stats.seconds = routeSince(start); };

    status("Detail route: the nets and their pins' access");
    profileMark("route start (the trees' level mode)");
    setup();
    profileMark("the nets and their pins' access");
    if (m_nets.empty())
        return false;
    m_stats = rtDetailStats();

    if (o.fixedShapes) {
        status("Detail route: the shapes in instances");
        m_fixed = std::make_unique<rtFixedShapes>(m_view, *m_tech);
        m_stats.flowSeconds = m_fixed->m_seconds;
        profileMark("the shapes in instances");
        rtNote("Detail route: %zu shapes in instances collected, %d corridors cut in blockages to their pins; %.1f s\n",
               m_fixed->numShapes(), int(m_fixed->m_corridors), m_fixed->m_seconds);
    }
    if (o.spacingTables && o.tableBlocking > 0) {
        std::string layers;
        for (size_t z = 0; z < m_tech->m_layers.size(); ++z)
            if (rtRoute3D::tableBlockLayer(*m_tech, int(z)))
                layers += " " + m_tech->m_layers[z].m_name;
        rtNote("Detail route: spacing table blocked%s on%s\n", o.tableBlocking == 1 ? " in the first pass" : "",
               layers.empty() ? " no layers" : layers.c_str());
    }
    // Every connection counts as failed until it is routed.
    for (NetState& ns : m_nets)
        ns.failedPins = int(ns.terminals.size()) - 1;

    progress.start();
    auto cancelledNow = [&] { return progress.isCancelled(); };

    if (o.trackAssignOn) {
        status("Detail route: track assignment");
        trackAssign();
        profileMark("track assignment");
        if (o.taCommitPieces) {
            taCommit();
            profileMark("track assignment's segments committed");
        }
    }
    status("Detail route: first pass");
    profileMark("up to the first pass");
    if (const char* dump = std::getenv("RT_GUIDEDUMP"); dump && m_routeDb)
        rtMsg("Global route guides %s %s\n", m_routeDb->writeGuides(dump) ? "written to" : "NOT written to", dump);
    if (o.clipSize > 0) {
        boundaryPoints(o.clipSize, 0);
        profileMark("boundary points");
        if (o.boundaryPoints) {
            m_fixed.reset();
            storeSeconds();
            return true;
        }
    }

    // First pass.
    const size_t netCount = m_nets.size();
    std::vector<unsigned char> done(netCount, 0);
    progress.startFirstPass();
    const std::function<bool(size_t)> netDone = progress.firstPassNetDone();
    m_firstPass = true;
    m_softWeight = o.passSoftWeight;
    bool replaced = false;
    if (o.adopted) {
        const RouteClock::time_point t0 = RouteClock::now();
        adoptRouting(done);
        rtMsg("Adopted routing: the first pass skipped; %.1f s\n", routeSince(t0));
        replaced = true;
    } else if (!o.checkpointLoad.empty()) {
        const RouteClock::time_point t0 = RouteClock::now();
        if (!loadCheckpoint(o.checkpointLoad, done)) {
            rtMsg("Checkpoint %s NOT read: stopped\n", o.checkpointLoad.c_str());
            m_firstPass = false;
            m_softWeight = 0.0;
            m_fixed.reset();
            storeSeconds();
            return false;
        }
        rtMsg("Checkpoint %s read: the first pass skipped; %.1f s\n", o.checkpointLoad.c_str(), routeSince(t0));
        replaced = true;
    } else if (o.clipRoutes > 0) {
        routeClips(done, netDone);
    }
    // The clip first pass also follows a first pass by clips: it routes what
    // those left.
    if (!replaced && o.clipSize > 0 && o.firstPassMode)
        clipFirstPass(done, netDone);
    if (m_passState.firstPassStopped) {
        m_batchMode = false;
        m_firstPass = false;
        m_stats.nets = int(netCount);
        m_stats.firstPassStopped = true;
        rtMsg("Detail route: the first pass had %zu markers for %zu nets part way (over %.0f%% of them): stopped "
              "there, for the design to be routed again from a global route with whole nets rerouted\n",
              m_markers.size(), netCount, o.firstPassMarkerLimit * 100.0);
        storeSeconds();
        return true;
    }
    if (!replaced && o.threads >= 1)
        routeBatches(done, netDone);
    profileMark("first pass, in batches or jobs");
    m_batchMode = o.flowFlagL;
    for (size_t i = 0; i < netCount && !cancelledNow(); ++i) {
        if (done[i])
            continue;
        // The batches' callback: a report every 25 nets of one count, false
        // once that report cancels.
        if (!netDone(i))
            break;
        route(m_nets[i]);
        if (m_batchMode)
            flushNet(m_nets[i]);
    }
    if (!cancelledNow())
        progress.report(0, progress.firstPassCount(), netCount);
    m_batchMode = false;
    m_firstPass = false;

    if (rtConnectEnv().jog) {
        rtNote("JOGSTATS first pass searches from the box: %lld found, %lld crossing another net's metal, %lld with a "
               "wrong-way wire, %lld both; %lld in a region or soft; %lld retries, %lld of them with a wrong-way "
               "wire\n",
               (long long)s_JogStats[0].load(), (long long)s_JogStats[1].load(), (long long)s_JogStats[2].load(),
               (long long)s_JogStats[3].load(), (long long)s_JogStats[4].load(), (long long)s_JogStats[5].load(),
               (long long)s_JogStats[6].load());
    }
    m_softWeight = 0.0;
    if (std::getenv("ZEVOZEDAR_DR_NETVIAS"))
        for (const NetState& ns : m_nets)
            rtNote("NETVIAS %s %d %lld\n", ns.net ? ns.net->name() : "", ns.viaCount, (long long)ns.wireLength);
    profileMark("first pass, the nets left one by one");

    if (!o.checkpointSave.empty() && !cancelledNow())
        rtMsg("Checkpoint %s %s\n", o.checkpointSave.c_str(),
              saveCheckpoint(o.checkpointSave) ? "written" : "NOT written");

    summarise();
    if (o.flowFlagK)
        runChecks(false);
    profileMark("first pass summarised and checked");
    m_repairEnd = o.flowSeconds > 0.0
        ? std::chrono::duration<double>(start.time_since_epoch()).count() + o.flowSeconds
        : 0.0;

    if (rtConnectEnv().wrongWay)
        wrongWayLines("after the first pass");

    const rtDetailStats& s = m_stats;
    rtMsg("Detail route, first pass: %d of %d nets routed, %d failed (%d of %d connections)%s; %.1f s%s\n",
          s.netsRouted, s.nets, s.netsFailed, s.connectionsFailed, s.connections,
          o.flowFlagK ? markerSummary().c_str() : "", routeSince(start), usageText(cpuStart).c_str());
    if (o.threads >= 1)
        rtNote("  in %d batches on %d threads; %d nets put back for a wider search, at the end; trees ready %.1f s, "
               "batches routed %.1f s, committed %.1f s, wide batches routed %.1f s\n",
               s.batchesRun, o.threads, s.netsPutBack, s.batchPrepSeconds, s.batchRouteSeconds, s.batchCommitSeconds,
               s.wideBatchRouteSeconds);
    if (o.trackAssignOn && o.taCommitPieces) {
        const cdb::library* lib = m_view ? m_view->lib() : nullptr;
        const double unit = 1000.0 * std::max(1, lib ? int(lib->m_dbuPerUU) : 1);
        rtNote("  track assignment segments: %d of %d joined; %d pieces deleted as joining no pins; %.1f mm trimmed "
               "off ends\n",
               s.taPiecesUsed, s.taCounters.taSegmentCount, s.taFinishCount, double(s.taFinishLength) / unit);
    }
    if (o.profile) {
        profileBatches();
        reportSlowNets(0, "first pass");
        reportSlowNets(1, "first pass, wide round");
        profileTrees("setup and first pass");
    }
    m_round = 2;

    // Repair passes.
    runSoftPasses(progress);
    if (!o.flowFlagD)
        ripupPass(progress, 1, false, nullptr);
    runRegionPasses(progress);
    runPinClearPasses(progress);
    profileMark("first pass reported, rip-up and pin-clearing passes");
    staleCheck("after the first pass");
    if (!cancelledNow() && !(o.flowFlagE && o.clipSize >= 1 && o.firstPassMode))
        patchAll();
    staleCheck("after the patches");
    profileMark("minimum area patches");
    profileTrees("minimum area patches");
    runDesignRulePasses(progress);

    // The check, and the stop that asks for a new global route.
    if ((o.flowParamC > 0 || o.checkShortsAndSpacing) && !cancelledNow()) {
        gcellEdges();
        if (!(o.flowFlagA && m_passState.markersFromClips && m_passState.storeCurrent))
            runChecks(false);
    }
    if (o.firstPassMarkerLimit > 0.0 && s.nets > 0 && !cancelledNow()
        && double(m_markers.size()) > double(s.nets) * o.firstPassMarkerLimit) {
        m_stats.firstPassStopped = true;
        rtMsg("Detail route: the first pass left %zu markers for %d nets (over %.0f%% of them): stopped there, for the "
              "design to be routed again from a global route with whole nets rerouted\n",
              m_markers.size(), s.nets, o.firstPassMarkerLimit * 100.0);
        storeSeconds();
        return true;
    }

    // The search-and-repair engine in place of the clip passes.
    profileMark("up to the clip passes");
    const bool engine = o.useTrEngine && !cancelledNow();
    int clipPass = 1;
    int clipSize = std::max(o.storeCellGcells, 1);
    if (!engine) {
        clipPass = runClipPasses(
            1, o.flowParamC, clipSize,
            [&progress](int p, size_t done, size_t total) { return progress.report(p, done, total); }, start);
    } else {
        rtTrEnginePieces pieces(*this);
        trEnginePass();
        if (!cancelledNow() && trPatchArea(nullptr, nullptr) > 0)
            trDesignCheck("patched", nullptr, nullptr);
        trFinish();
        pieces.dismiss();
        clipPass = 1;
    }
    profileMark("clip passes");
    m_historyWeight = 1.0;

    if (!engine && !o.flowFlagF)
        clashRounds(progress, start, clipPass, clipSize);
    profileMark("shorts and spacing clashes left, nets routed again whole");
    staleCheck("after the clip passes");

    // Final patches, fills, final check and the end.
    if (!engine && o.flowFlagsC[0] && o.patchMinArea && !cancelledNow()) {
        const int before = s.markersByKind[0];
        size_t count = 0;
        const unsigned patched = patchAreaNets(count);
        if (patched > 0) {
            summarise();
            runChecks(false);
        }
        rtNote("Final patches: %zu nets with minimum area violations, %d patched; minimum area %d -> %d\n", count,
               int(patched), before, s.markersByKind[0]);
    }
    profileMark("final patches");
    staleCheck("before the fills");
    if (!engine && !cancelledNow()) {
        fillAllHoles();
        recountWireLength(m_nets);
    }
    staleCheck("after the fills");
    profileMark("fills");
    if (!engine) {
        summarise();
        const int64_t fills = int64_t(s.necksFilled) + s.gapsFilled + s.endsFilled + s.fillsTakenOut;
        if (!cancelledNow() && (s.pathTally + fills > 0 || (s.drPasses == 0 && o.flowParamC == 0)))
            runChecks(false);
    }
    profileMark("final check");

    if (m_view)
        for (const auto& entry : m_view->lpps())
            if (entry.first)
                entry.first->optimiseTree(false);
    m_fixed.reset();
    storeSeconds();
    if (o.profile) {
        reportSlowNets(2, "passes after the first");
        profileTrees("the rest");
        cdb::treeStatsEnable(false);
    }
    m_round = 0;
    if (cancelledNow())
        rtMsg("Detail route cancelled\n");
    if (o.report)
        rtNote("Detail route: %d of %d nets routed, %d connections failed; %d vias, wire length %lld; %d retries, %d "
               "rip-ups in %d passes; %.2f s\n",
               s.netsRouted, s.nets, s.connectionsFailed, s.vias, (long long)s.wireLength, s.retries, s.ripUps,
               s.passes, s.seconds);
    return true;
}

void rtDetailRouter::wrongWayLines(const char* when) const
{
    const size_t layers = m_tech->m_layers.size();
    // Per layer: along, across, across in runs of a micron or more.
    std::vector<int64_t> sums(layers * 3, 0);
    const int64_t micron = rtDbuPerMicron(m_view);
    for (const NetState& ns : m_nets)
        for (const Piece& p : ns.pieces)
            for (const rtRoutedPath::Wire& w : p.path.wires) {
                if (w.layer < 0 || size_t(w.layer) >= layers || w.points.size() < 2)
                    continue;
                const bool horizontal = m_tech->m_layers[size_t(w.layer)].m_horizontal;
                int64_t* sum = &sums[size_t(w.layer) * 3];
                for (size_t i = 1; i < w.points.size(); ++i) {
                    const int64_t dx = std::llabs(int64_t(w.points[i].x) - w.points[i - 1].x);
                    const int64_t dy = std::llabs(int64_t(w.points[i].y) - w.points[i - 1].y);
                    const int64_t across = horizontal ? dy : dx;
                    sum[0] += horizontal ? dx : dy;
                    sum[1] += across;
                    if (across >= micron)
                        sum[2] += across;
                }
            }
    rtMsg("Wrong-way wire %s (um: along / across / across in runs of 1 um+; searches' runs of 1 um+ by first try / "
          "retry / grid again):\n",
          when);
    for (size_t z = 0; z < layers; ++z) {
        int64_t searches[3] = {};
        for (int k = 0; k < 3; ++k)
            searches[k] = z < 16 ? m_wrongWayRuns[k][z].load() : 0;
        rtMsg("  %-8s %10lld %8lld %8lld   %8lld %8lld %8lld\n", m_tech->m_layers[z].m_name.c_str(),
              (long long)rtMicrons(sums[z * 3], m_view), (long long)rtMicrons(sums[z * 3 + 1], m_view),
              (long long)rtMicrons(sums[z * 3 + 2], m_view), (long long)rtMicrons(searches[0], m_view),
              (long long)rtMicrons(searches[1], m_view), (long long)rtMicrons(searches[2], m_view));
    }
}
