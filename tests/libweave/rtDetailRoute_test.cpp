// The detail route driver on generated designs: its exits, the first pass's
// progress, the clean-up when a callback throws, the search-and-repair
// engine in place of the later passes, a cancel, the stop that asks for a
// new global route, the clash reroute rounds, and whole runs judged by the
// connectivity walk and the brute-force checker, the same on one thread and
// on eight.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "db_CellView.h"
#include "db_KdTree.h"
#include "db_Lpp.h"
#include "db_Net.h"
#include "db_ViaInst.h"
#include "rtAdoptedRouting.h"
#include "rtCheckRules.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtFlowOptions.h"
#include "rtFlowResult.h"
#include "rtMessages.h"
#include "rtNetGeometry.h"
#include "rtRouteDesign.h"
#include "rtRunProgress.h"
#include "rt_checkbrute.h"
#include "rt_connectivity.h"
#include "rt_detaildesign.h"
#include "rt_failalloc.h"
#include "test_Name.h"
#include "../libvault/db_testlog.h"

namespace {

using Router = rtDetailRouter;

// A generated design and a router over it with the options a test sets
// before route().
struct RouteRig {
    rtDetailDesign d;
    std::unique_ptr<Router> r;

    explicit RouteRig(int nets, unsigned seed = 3, bool specialNets = true)
    {
        static std::atomic<int> s_count{0};
        rtDetailDesignSpec spec;
        spec.nets = nets;
        spec.seed = seed;
        spec.specialNets = specialNets;
        spec.topPins = nets > 0;
        spec.route = nets > 0;
        rtMakeDetailDesign(d, testName("rtDetailRoute", ++s_count).c_str(), spec);
        if (nets == 0) {
            // The generator always makes a few nets: take them all out.
            std::vector<cdb::net*> all;
            cdb::dbNameForEach(d.top->netTable(), [&](cdb::net* n) { all.push_back(n); });
            for (cdb::net* n : all)
                d.top->deleteNet(n);
        }
        r = std::make_unique<Router>(d.top, d.tech, &d.routeDb);
        r->m_options.profile = false;
        r->m_options.threadsReport = false;
        r->m_options.fastFlow = false;
        r->m_options.threads = 0;
    }
    Router::Options& o() { return r->m_options; }
};

// The log with every run of white space made one space (lines are wrapped).
std::string routeFlat(const messageLog& log)
{
    std::string text;
    for (char ch : log.all()) {
        const bool space = std::isspace(static_cast<unsigned char>(ch)) != 0;
        if (space && (text.empty() || text.back() == ' '))
            continue;
        text += space ? ' ' : ch;
    }
    return text;
}

bool routeHas(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The routing objects of the view: paths and via instances on nets.
size_t routeObjects(const RouteRig& rig)
{
    size_t n = 0;
    for (const Router::NetState& ns : rig.r->m_nets)
        for (const Router::Piece& p : ns.pieces)
            n += p.objects.size();
    return n;
}

// The terminals a net's routing, read back from the design, leaves apart
// from its largest group.
int routeApart(RouteRig& rig, const Router::NetState& ns)
{
    rtNetConnectivity conn(rig.d.top, rig.d.tech, ns.net);
    std::vector<int> groups;
    for (const Router::Terminal& t : ns.terminals)
        groups.push_back(conn.groupAt(t.layer, t.point));
    int best = 0;
    for (int g : groups)
        if (g >= 0)
            best = std::max(best, int(std::count(groups.begin(), groups.end(), g)));
    return int(ns.terminals.size()) - std::max(best, 1);
}

// Markers in one comparable form: type, layer, box and net names.
std::vector<std::string> routeMarkerKeys(const std::vector<rtMarker>& markers)
{
    std::vector<std::string> out;
    for (const rtMarker& m : markers) {
        std::string k = std::to_string(m.type) + " " + std::to_string(m.layer) + " " + std::to_string(m.box.x1) + " "
                      + std::to_string(m.box.y1) + " " + std::to_string(m.box.x2) + " " + std::to_string(m.box.y2);
        std::vector<std::string> names;
        for (const cdb::net* n : m.nets)
            names.push_back(n ? n->name() : "-");
        std::sort(names.begin(), names.end());
        for (const std::string& s : names)
            k += " " + s;
        out.push_back(k);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A net's rectangles in the design, as layer and box, sorted.
std::vector<std::string> routeNetRects(const RouteRig& rig, cdb::net* net)
{
    std::vector<std::string> out;
    for (const rtBruteShape& r : rtBruteShapes(rig.d.tech, {net}))
        out.push_back(std::to_string(r.layer) + " " + std::to_string(r.box.x1) + " " + std::to_string(r.box.y1) + " "
                      + std::to_string(r.box.x2) + " " + std::to_string(r.box.y2));
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

// The exits: a view without routable nets returns false at once with the
// statistics as they were and nothing routed; boundary points only return
// true before the first pass, and with clip size 0 the switch does nothing;
// a normal run returns true with every net counted.
TEST(rtDetailRoute, exits)
{
    struct Case {
        const char* name;
        int nets;
        int clipSize;
        bool stopAfterPoints;
        bool result;
        bool firstPass;
    } cases[] = {
        {"no nets", 0, 0, false, false, false},
        {"boundary points only", 30, 3, true, true, false},
        {"boundary-point stop without clips", 30, 0, true, true, true},
        {"normal", 30, 0, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messageLog log;
        RouteRig rig(c.nets, 3, c.nets > 0);
        rig.o().clipSize = c.clipSize;
        rig.o().boundaryPoints = c.stopAfterPoints;
        rig.r->m_stats.nets = -7;
        rig.r->m_stats.ripUps = 12;
        EXPECT_EQ(rig.r->route(), c.result);
        const std::string text = routeFlat(log);
        EXPECT_EQ(routeHas(text, "Detail route, first pass:"), c.firstPass) << text;
        EXPECT_FALSE(rig.r->m_tick);
        EXPECT_FALSE(rig.r->m_flowHook);
        EXPECT_FALSE(rig.r->m_fixed);
        if (c.nets == 0) {
            EXPECT_TRUE(rig.r->m_nets.empty());
            EXPECT_EQ(rig.r->m_stats.nets, -7);
            EXPECT_EQ(rig.r->m_stats.ripUps, 12);
            EXPECT_EQ(routeObjects(rig), 0u);
            continue;
        }
        EXPECT_EQ(rig.r->m_stats.ripUps, 0);
        EXPECT_GT(rig.r->m_stats.seconds, 0.0);
        if (c.firstPass) {
            EXPECT_EQ(rig.r->m_stats.nets, int(rig.r->m_nets.size()));
            EXPECT_GT(rig.r->m_stats.netsRouted, 0);
            EXPECT_EQ(rig.r->m_boundaryPoints.clipSize, -1);
        } else {
            EXPECT_EQ(rig.r->m_stats.nets, 0);
            EXPECT_EQ(rig.r->m_boundaryPoints.clipSize, c.clipSize);
            EXPECT_FALSE(rig.r->m_boundaryPoints.points.empty());
        }
    }
}

// Without threads every net is routed one by one: the progress callback
// sees pass 0 at 0, 25, 50 ... and at the net count once more at the end.
TEST(rtDetailRoute, firstPassReportsEveryTwentyFiveNets)
{
    messageLog log;
    RouteRig rig(60);
    std::vector<int> seen;
    int total = -1;
    rig.o().progress = [&](int pass, int done, int of) {
        if (pass == 0 && (seen.empty() || seen.back() != done)) {
            seen.push_back(done);
            total = of;
        }
        return true;
    };
    ASSERT_TRUE(rig.r->route());
    const int n = int(rig.r->m_nets.size());
    ASSERT_GE(n, 50);
    std::vector<int> want;
    for (int k = 0; k < n; k += 25)
        want.push_back(k);
    want.push_back(n);
    EXPECT_EQ(seen, want);
    EXPECT_EQ(total, n);
    EXPECT_FALSE(rig.r->m_stats.runCancelled);
}

// A callback that throws: the exception passes through route(), and the
// tick, the first-pass hook, the trees' level modes, the process-wide
// pending-level default, the first-pass, batch and round flags, the soft
// weight and the instances' shapes are as they were before the run.
TEST(rtDetailRoute, throwLeavesHooksAndLevelModesAsBefore)
{
    struct Case {
        const char* name;
        bool fromStatus;
    } cases[] = {{"status before the first pass", true}, {"progress in the first pass", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messageLog log;
        RouteRig rig(30);
        rig.o().fastFlow = true;
        rig.o().threads = 0;
        rig.o().passSoftWeight = 0.5;
        rig.o().flowFlagL = true;
        rig.d.top->dbPrepareSearch();
        cdb::kdtreeSetPendingLevels(false);
        std::vector<std::pair<cdb::kdtree*, bool>> before;
        for (const auto& e : rig.d.top->lpps())
            if (e.first && e.first->m_tree) {
                e.first->m_tree->setLevelMode(false);
                before.emplace_back(e.first->m_tree, false);
            }
        ASSERT_FALSE(before.empty());
        bool firstPassSeen = false;
        if (c.fromStatus)
            rig.o().status = [](const char* text) {
                if (std::string(text) == "Detail route: first pass")
                    throw std::runtime_error("host stops");
            };
        else
            rig.o().progress = [&](int, int, int) -> bool {
                firstPassSeen = bool(rig.r->m_flowHook) && bool(rig.r->m_tick) && rig.r->m_firstPass
                             && rig.r->m_softWeight == 0.5 && rig.r->m_fixed;
                throw std::runtime_error("host stops");
            };
        EXPECT_THROW(rig.r->route(), std::runtime_error);
        EXPECT_TRUE(rig.r->m_options.treeLevels);
        EXPECT_EQ(firstPassSeen, !c.fromStatus);
        EXPECT_FALSE(rig.r->m_tick);
        EXPECT_FALSE(rig.r->m_flowHook);
        EXPECT_FALSE(rig.r->m_firstPass);
        EXPECT_FALSE(rig.r->m_batchMode);
        EXPECT_EQ(rig.r->m_round, 0);
        EXPECT_EQ(rig.r->m_softWeight, 0.0);
        EXPECT_FALSE(rig.r->m_fixed);
        EXPECT_FALSE(cdb::kdtreeGetPendingLevels());
        for (const auto& e : rig.d.top->lpps())
            for (const auto& b : before) {
                if (e.first && e.first->m_tree == b.first) {
                    EXPECT_EQ(b.first->levelMode(), b.second);
                }
            }
    }
}

// Cancelling in the first pass: its report line is still printed, no later
// pass starts, the run says so and returns true; with the engine in place of
// the clip passes, the clash rounds, final patches, fills and final check
// do not run.
TEST(rtDetailRoute, cancelAndEngineSkipTheLaterPasses)
{
    struct Case {
        const char* name;
        bool cancel;
        bool engine;
    } cases[] = {{"cancel at 25 nets", true, false}, {"engine", false, true}, {"neither", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messageLog log;
        RouteRig rig(60);
        rig.o().checkShortsAndSpacing = true;
        rig.o().flowFlagsC[0] = true;
        rig.o().useTrEngine = c.engine;
        rig.o().progress = [&](int pass, int done, int) { return !(c.cancel && pass == 0 && done >= 25); };
        ASSERT_TRUE(rig.r->route());
        const std::string text = routeFlat(log);
        EXPECT_TRUE(routeHas(text, "Detail route, first pass:")) << text;
        EXPECT_EQ(routeHas(text, "Detail route cancelled"), c.cancel) << text;
        EXPECT_EQ(rig.r->m_stats.runCancelled, c.cancel);
        EXPECT_EQ(bool(rig.r->cancelled), c.cancel);
        const bool later = !c.cancel && !c.engine;
        EXPECT_EQ(routeHas(text, "Final patches:"), later && rtVerbose()) << text;
        EXPECT_EQ(routeHas(text, "search & repair"), c.engine) << text;
        // The first pass leaves failed nets, so without a cancel the rip-up
        // pass runs.
        EXPECT_EQ(routeHas(text, "Rip-up and reroute pass 1:"), !c.cancel) << text;
        EXPECT_FALSE(c.cancel && routeHas(text, "Pin-clearing pass")) << text;
        if (c.cancel) {
            int routed = 0;
            for (const Router::NetState& ns : rig.r->m_nets)
                routed += !ns.pieces.empty() && ns.failedPins == 0 && ns.terminals.size() > 1;
            EXPECT_LT(routed, int(rig.r->m_nets.size()) / 2);
        }
    }
}

namespace {

// What a run left half made: pieces waiting to be written or holding
// objects still to delete, pieces whose objects are not the net's shapes,
// and shapes of the net (wires and vias) that no piece holds. Track
// assignment's placeholder pieces, which may stay without their net, are
// left to the flow.
std::string routeHalfMade(const RouteRig& rig)
{
    std::string out;
    for (const Router::NetState& ns : rig.r->m_nets) {
        if (!ns.net)
            continue;
        std::set<const cdb::dbObj*> shapes, held;
        if (ns.net->shapes())
            for (cdb::dbObj* o : *ns.net->shapes())
                shapes.insert(o);
        if (!ns.deferredDeletes.empty())
            out += std::string(ns.net->name()) + " holds objects to delete\n";
        for (const Router::Piece& p : ns.pieces) {
            if (p.commitPending)
                out += std::string(ns.net->name()) + " has a piece not written\n";
            for (const cdb::dbObj* o : p.objects) {
                held.insert(o);
                if (!p.taPendingNet && !p.trackAssigned && !shapes.count(o))
                    out += std::string(ns.net->name()) + " has a piece object that is not its shape\n";
            }
        }
        for (const cdb::dbObj* o : shapes)
            if ((o->objType() == 8 || o->objType() == 10) && !held.count(o))
                out += std::string(ns.net->name()) + " has a wire or via no piece holds\n";
    }
    return out;
}

// The view's wires and vias without a net.
size_t routeNetless(const rtDetailDesign& d)
{
    size_t count = 0;
    for (const rtLayer& l : d.tech.m_layers)
        for (short num : {l.m_num, cdb::viaInst::viaInstLayer}) {
            cdb::lpp* layer = d.top->getLpp(num);
            if (!layer || !layer->m_tree)
                continue;
            cdb::kdtree::iterator it(layer->m_tree);
            for (cdb::dbObj* o; (o = it.next()) != nullptr;)
                count += !o->getNet() && (o->objType() == 8 || o->objType() == 10);
        }
    return count;
}

} // namespace

// A cancel wherever the run is: a host that answers false at its n-th
// question, for every n a whole run asks, ends the run cancelled with
// nothing half made, and is asked nothing more. Every stage after the
// first pass asks the host at least once, so none runs to its end unseen.
TEST(rtDetailRoute, cancelAtEveryQuestionEndsWhole)
{
    messageLog log;
    const std::vector<std::string> stages = {"Detail route: minimum area patches",
                                             "Detail route: checking the design rules",
                                             "Detail route: filling holes"};
    auto rigFor = [](int threads) {
        auto rig = std::make_unique<RouteRig>(24, 4);
        rig->o().fastFlow = true;
        rig->o().threads = threads;
        rig->o().checkShortsAndSpacing = true;
        return rig;
    };
    for (const int threads : {0, 2}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        // A whole run: the questions, and the stages each followed by one
        // before the next stage begins.
        std::vector<std::string> events;
        {
            auto rig = rigFor(threads);
            rig->o().status = [&](const char* text) { events.emplace_back(text); };
            rig->o().progress = [&](int, int, int) {
                events.emplace_back("?");
                return true;
            };
            ASSERT_TRUE(rig->r->route());
            EXPECT_EQ(routeHalfMade(*rig), "");
        }
        const size_t asked = size_t(std::count(events.begin(), events.end(), "?"));
        ASSERT_GT(asked, 0u);
        for (const std::string& stage : stages) {
            SCOPED_TRACE(stage);
            size_t seen = 0;
            for (size_t k = 0; k < events.size(); ++k) {
                if (events[k] != stage)
                    continue;
                ++seen;
                const bool askedThere = k + 1 < events.size() && events[k + 1] == "?";
                EXPECT_TRUE(askedThere) << "the stage starting at event " << k << " never asks";
            }
            EXPECT_GT(seen, 0u);
        }

        for (size_t n = 1; n <= asked; ++n) {
            SCOPED_TRACE("cancel at question " + std::to_string(n));
            auto rig = rigFor(threads);
            size_t calls = 0;
            rig->o().progress = [&](int, int, int) { return ++calls < n; };
            ASSERT_TRUE(rig->r->route());
            // Questions asked by the clock vary with the machine's speed: a
            // run may end before the n-th.
            EXPECT_LE(calls, n);
            EXPECT_EQ(rig->r->m_stats.runCancelled, calls == n);
            EXPECT_EQ(routeHalfMade(*rig), "");
        }
    }
}

// The engine rewrites nets in the view: afterwards, whole, cancelled in
// its passes, or thrown out of them by the host (also when the pieces'
// first allocation then fails), the nets' pieces hold what the view holds,
// so that a net routed again alone takes away its own current routing
// (never an object the engine deleted) and leaves nothing half made. A
// throw leaves no net-less metal, and a request that deletes the existing
// routing then leaves the view as it leaves a design never routed.
TEST(rtDetailRoute, engineLeavesPiecesAsTheViewHoldsThem)
{
    messageLog log;
    enum Way { Whole, Cancel, Throw, ThrowWithoutMemory };
    // The design never routed before, routed once for both throws.
    std::unique_ptr<RouteRig> twin;
    rtFlowResult fresh;
    for (const Way way : {Whole, Cancel, Throw, ThrowWithoutMemory}) {
        SCOPED_TRACE(testing::Message() << "way " << int(way));
        const bool thrown = way == Throw || way == ThrowWithoutMemory;
        RouteRig rig(60);
        rig.o().fastFlow = true;
        rig.o().useTrEngine = true;
        rig.o().threads = 2;
        const size_t netless = routeNetless(rig.d);
        // The engine's first check leaves its markers before it asks. The
        // throw comes at the first question between clip batches after the
        // engine has written a clip, which deleted some of the nets' old
        // routing; without memory, the first allocation after it fails.
        int engineQuestions = 0;
        rig.o().progress = [&](int, int, int) {
            if (way == Whole || rig.r->m_trMarkers.empty())
                return true;
            if (!thrown)
                return ++engineQuestions < 2;
            if (rig.r->m_trMade.empty() || rig.r->inParallelWork)
                return true;
            std::runtime_error stop("host stops");
            if (way == ThrowWithoutMemory)
                rtFailAllocation(1, false);
            throw stop;
        };
        if (thrown) {
            EXPECT_THROW(rig.r->route(), std::runtime_error);
            rtFailAllocation(0, false);
        } else {
            ASSERT_TRUE(rig.r->route());
            EXPECT_EQ(rig.r->m_stats.runCancelled, way == Cancel);
        }
        ASSERT_TRUE(routeHas(routeFlat(log), "search & repair"));
        ASSERT_EQ(routeHalfMade(rig), "");
        EXPECT_EQ(routeNetless(rig.d), netless);
        int again = 0;
        for (Router::NetState& ns : rig.r->m_nets)
            if (ns.net && ns.terminals.size() > 1 && again < 10) {
                rig.r->routeNet(ns.net);
                ++again;
            }
        EXPECT_EQ(again, 10);
        EXPECT_EQ(routeHalfMade(rig), "");
        if (!thrown)
            continue;
        rtFlowOptions request;
        request.gcellTracksX = 10;
        request.detailRoute = true;
        request.deleteExisting = true;
        request.detailOptions.profile = false;
        request.detailOptions.fastFlow = true;
        request.detailOptions.threads = 2;
        rtFlowResult after;
        ASSERT_TRUE(rtRouteDesign(rig.d.top, request, after));
        if (!twin) {
            twin = std::make_unique<RouteRig>(60);
            ASSERT_TRUE(rtRouteDesign(twin->d.top, request, fresh));
        }
        EXPECT_EQ(routeNetless(rig.d), netless);
        EXPECT_EQ(after.detailStats.markerTotal, fresh.detailStats.markerTotal);
        EXPECT_EQ(after.detailStats.connectionsFailed, fresh.detailStats.connectionsFailed);
        auto routing = [](const RouteRig& r) {
            std::map<std::string, std::vector<std::string>> out;
            cdb::dbNameForEach(r.d.top->netTable(), [&](cdb::net* n) { out[n->name()] = routeNetRects(r, n); });
            return out;
        };
        EXPECT_EQ(routing(rig), routing(*twin));
    }
}

// The stop that asks for a new global route fires only when the markers
// exceed nets x fraction: at a fraction whose product is exactly the marker
// count the run goes on, a hair below it the run stops at once, with the
// percentage in its line; the stop, like every exit, drops the instances'
// shapes, ends the round and stores the run's time.
TEST(rtDetailRoute, markerFractionStopsOnlyAboveTheLimit)
{
    size_t markers = 0;
    int nets = 0;
    {
        messageLog log;
        RouteRig rig(60);
        rig.o().fastFlow = true;
        rig.o().firstPassMarkerLimit = 1e-9;
        ASSERT_TRUE(rig.r->route());
        markers = rig.r->m_markers.size();
        nets = rig.r->m_stats.nets;
        ASSERT_GT(markers, 0u) << "the design needs markers after the first pass";
        EXPECT_TRUE(rig.r->m_stats.firstPassStopped);
    }
    double f = double(markers) / nets;
    while (double(nets) * f < double(markers))
        f = std::nextafter(f, 2.0 * f);
    while (double(nets) * f > double(markers))
        f = std::nextafter(f, 0.0);
    ASSERT_EQ(double(nets) * f, double(markers));
    struct Case {
        double fraction;
        bool stops;
    } cases[] = {{f, false}, {std::nextafter(f, 0.0), true}, {0.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fraction);
        messageLog log;
        RouteRig rig(60);
        rig.o().fastFlow = true;
        rig.o().firstPassMarkerLimit = c.fraction;
        ASSERT_TRUE(rig.r->route());
        const std::string text = routeFlat(log);
        EXPECT_EQ(rig.r->m_stats.firstPassStopped, c.stops);
        EXPECT_EQ(routeHas(text, "Detail route: the first pass left"), c.stops) << text;
        EXPECT_FALSE(rig.r->m_fixed);
        EXPECT_EQ(rig.r->m_round, 0);
        EXPECT_GT(rig.r->m_stats.seconds, 0.0);
        if (c.stops) {
            char want[160];
            std::snprintf(want, sizeof want, "left %zu markers for %d nets (over %.0f%% of them)", markers, nets,
                          c.fraction * 100.0);
            EXPECT_TRUE(routeHas(text, want)) << want << "\n" << text;
        }
    }
}

namespace {

// Whole runs with the fast flow on a design of hundreds of nets: every net
// without failed pins is joined as the design holds it and the brute-force
// checker finds no short or spacing violation the markers lack, with the
// clip passes and with the engine in their place; one thread and eight, and
// with the clip passes two runs on one thread, give the same design, markers
// and statistics (two runs place the nets at other addresses).
// The two flows are two tests: each routes the design several times, and
// the test programs run as shards, which balance only whole tests.
void wholeRunJoinsNetsAndAgreesOnOneAndEightThreads(const bool engine)
{
    messageLog log;
    std::vector<std::unique_ptr<RouteRig>> rigs;
    for (const int threads : engine ? std::vector<int>{1, 8} : std::vector<int>{1, 1, 8}) {
        rigs.push_back(std::make_unique<RouteRig>(300, 9));
        RouteRig& rig = *rigs.back();
        rig.o().fastFlow = true;
        rig.o().useTrEngine = engine;
        rig.o().threads = threads;
        ASSERT_TRUE(rig.r->route());
    }
    RouteRig& one = *rigs[0];
    const Router& a = *one.r;
    ASSERT_GE(a.m_nets.size(), 250u);
    int joined = 0;
    for (const Router::NetState& x : a.m_nets)
        if (x.terminals.size() > 1 && x.failedPins == 0) {
            SCOPED_TRACE(x.net->name());
            EXPECT_EQ(routeApart(one, x), 0);
            ++joined;
        }
    EXPECT_GT(joined, 200);

    // Every short and spacing violation between the nets' shapes is a
    // marker.
    std::vector<cdb::net*> nets;
    for (const Router::NetState& ns : a.m_nets)
        nets.push_back(ns.net);
    const std::vector<rtMarker> brute = rtBruteShortsAndSpacing(one.d.tech, rtBruteShapes(one.d.tech, nets));
    for (const rtMarker& m : brute) {
        const bool listed = std::any_of(a.m_markers.begin(), a.m_markers.end(), [&](const rtMarker& k) {
            return k.type == m.type && k.layer == m.layer && k.box.x1 <= m.box.x2 && m.box.x1 <= k.box.x2
                && k.box.y1 <= m.box.y2 && m.box.y1 <= k.box.y2;
        });
        EXPECT_TRUE(listed) << m.type << " on " << m.layer << " at " << m.box.x1 << "," << m.box.y1;
    }

    for (size_t k = 1; k < rigs.size(); ++k) {
        SCOPED_TRACE("run " + std::to_string(k) + " on " + std::to_string(rigs[k]->o().threads) + " threads");
        RouteRig& other = *rigs[k];
        const Router& b = *other.r;
        ASSERT_EQ(a.m_nets.size(), b.m_nets.size());
        for (size_t i = 0; i < a.m_nets.size(); ++i) {
            const Router::NetState &x = a.m_nets[i], &y = b.m_nets[i];
            SCOPED_TRACE(x.net->name());
            EXPECT_EQ(x.failedPins, y.failedPins);
            EXPECT_EQ(routeNetRects(one, x.net), routeNetRects(other, y.net));
        }
        EXPECT_EQ(routeMarkerKeys(a.m_markers), routeMarkerKeys(b.m_markers));
        const rtDetailStats &s = a.m_stats, &t = b.m_stats;
        EXPECT_EQ(s.nets, t.nets);
        EXPECT_EQ(s.netsRouted, t.netsRouted);
        EXPECT_EQ(s.netsFailed, t.netsFailed);
        EXPECT_EQ(s.connections, t.connections);
        EXPECT_EQ(s.connectionsFailed, t.connectionsFailed);
        EXPECT_EQ(s.vias, t.vias);
        EXPECT_EQ(s.wireLength, t.wireLength);
        EXPECT_EQ(s.ripUps, t.ripUps);
        EXPECT_EQ(s.passes, t.passes);
        EXPECT_EQ(s.minAreaPatched, t.minAreaPatched);
        for (int kind = 0; kind < 5; ++kind)
            EXPECT_EQ(s.markersByKind[kind], t.markersByKind[kind]) << kind;
    }
}

} // namespace

TEST(rtDetailRoute, wholeRunWithTheEngineJoinsNetsAndAgreesOnOneAndEightThreads)
{
    wholeRunJoinsNetsAndAgreesOnOneAndEightThreads(true);
}

TEST(rtDetailRoute, wholeRunWithTheClipPassesJoinsNetsAndAgreesOnOneAndEightThreads)
{
    wholeRunJoinsNetsAndAgreesOnOneAndEightThreads(false);
}

// The clip first pass as the run's first pass: on one thread and on eight,
// every net without failed pins is joined by its committed shapes and no
// two nets short at the end; over the marker limit the pass stops the run
// at once with the router's flags and the instances' shapes dropped.
TEST(rtDetailRoute, clipFirstPassRunJoinsNetsWithoutShorts)
{
    struct Case {
        const char* name;
        int threads;
        bool fromTa;
        double markerLimit;
    } cases[] = {
        {"one thread", 1, false, 0.0},
        {"eight threads, track pieces deleted", 8, true, 0.0},
        {"marker limit", 1, false, 1e-9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messageLog log;
        RouteRig rig(200, 11);
        rig.o().fastFlow = true;
        rig.o().clipSize = 3;
        rig.o().firstPassMode = true;
        rig.o().clipFirstFlagC = c.fromTa;
        rig.o().clipFirstFlagF = true;
        rig.o().threads = c.threads;
        rig.o().passSoftWeight = 0.5;
        rig.o().firstPassMarkerLimit = c.markerLimit;
        if (c.markerLimit > 0.0) {
            rig.o().storeCheckMode = 1;
            rig.o().snapshotChecks = true;
            for (rtLayer& l : rig.d.tech.m_layers)
                l.m_minArea = int64_t(l.m_width) * l.m_pitch * 30;
        }
        ASSERT_TRUE(rig.r->route());
        const std::string text = routeFlat(log);
        EXPECT_EQ(routeHas(text, "Clip first pass (clips of 3x3 gcells)"), rtVerbose()) << text;
        const auto& bp = rig.r->m_stats.bpCounters;
        EXPECT_GT(bp.bpReachedBoth + bp.bpReachedOne + bp.bpReachedNone, 0) << "the clip first pass ran";
        EXPECT_FALSE(rig.r->m_fixed);
        EXPECT_FALSE(rig.r->m_firstPass);
        EXPECT_EQ(rig.r->m_softWeight, 0.0);
        EXPECT_GT(rig.r->m_stats.seconds, 0.0);
        if (c.markerLimit > 0.0) {
            EXPECT_TRUE(rig.r->m_stats.firstPassStopped);
            EXPECT_FALSE(routeHas(text, "Detail route, first pass:")) << text;
            continue;
        }
        EXPECT_FALSE(rig.r->m_stats.firstPassStopped);
        std::vector<cdb::net*> nets;
        int joined = 0;
        for (const Router::NetState& ns : rig.r->m_nets) {
            nets.push_back(ns.net);
            if (ns.terminals.size() < 2 || ns.failedPins != 0)
                continue;
            SCOPED_TRACE(ns.net->name());
            EXPECT_EQ(routeApart(rig, ns), 0);
            ++joined;
        }
        EXPECT_GT(joined, 150);
        const std::vector<rtMarker> shorts =
            rtBruteOfTypes(rtBruteShortsAndSpacing(rig.d.tech, rtBruteShapes(rig.d.tech, nets)), {3});
        EXPECT_TRUE(shorts.empty()) << shorts.size() << " shorts";
    }
}

namespace {

// Whether a routed net has wire.
bool routeWired(const Router::NetState& ns)
{
    return std::any_of(ns.pieces.begin(), ns.pieces.end(),
                       [](const Router::Piece& p) { return !p.path.wires.empty(); });
}

// A short made on purpose: a copy of a wire piece of net a (without its
// vias) committed as a piece of net b.
void routeCopyPiece(Router& r, size_t a, size_t b)
{
    Router::Piece stray;
    for (const Router::Piece& p : r.m_nets[a].pieces)
        if (!p.path.wires.empty()) {
            stray.path = p.path;
            break;
        }
    stray.path.vias.clear();
    r.m_nets[b].pieces.push_back(stray);
    r.commitPiece(r.m_nets[b], r.m_nets[b].pieces.back());
}

// A routed design without clashes, then a short made between two nets of
// two pins. Returns the two nets' indexes.
std::pair<size_t, size_t> routeMakeShort(RouteRig& rig)
{
    Router& r = *rig.r;
    size_t a = r.m_nets.size(), b = r.m_nets.size();
    for (size_t i = 0; i < r.m_nets.size() && b == r.m_nets.size(); ++i) {
        const Router::NetState& ns = r.m_nets[i];
        if (ns.failedPins != 0 || ns.terminals.size() != 2 || !routeWired(ns))
            continue;
        if (a == r.m_nets.size())
            a = i;
        else
            b = i;
    }
    EXPECT_LT(b, r.m_nets.size());
    if (b >= r.m_nets.size())
        return {a, b};
    routeCopyPiece(r, a, b);
    r.summarise();
    r.runChecks(false);
    return {a, b};
}

// Whether a short marker names both nets.
bool routeShortBetween(const Router& r, size_t a, size_t b)
{
    return std::any_of(r.m_markers.begin(), r.m_markers.end(), [&](const rtMarker& m) {
        return m.type == 3 && std::count(m.nets.begin(), m.nets.end(), r.m_nets[a].net)
            && std::count(m.nets.begin(), m.nets.end(), r.m_nets[b].net);
    });
}

} // namespace

// The clash reroute rounds on a short made between two nets: routed again
// whole (plainly or one by one in late repair), the short is gone and one
// line says how many nets were routed again; nets of more pins than the
// limit in late repair, or a cancel before the first net, leave the short;
// without clashes no round starts.
TEST(rtDetailRoute, clashRoundsRerouteTheNetsOfShorts)
{
    struct Case {
        const char* name;
        bool shortMade;
        bool late;
        int pinLimit;
        bool cancel;
        int rounds;
        bool gone;
        const char* line;
    } cases[] = {
        {"plain", true, false, 50, false, 0, true, "Shorts and spacing clashes left: 2 nets routed again whole"},
        {"plain, rounds before the last", true, false, 50, false, 2, true,
         "Shorts and spacing clashes left: 2 nets routed again whole"},
        {"late repair", true, true, 50, false, 0, true, "Shorts and spacing clashes left: 2 nets routed again whole"},
        {"late repair, pins over the limit", true, true, 1, false, 0, false,
         "Shorts and spacing clashes left: 0 nets routed again whole"},
        {"late repair cancelled", true, true, 50, true, 0, false,
         "Shorts and spacing clashes left: 0 nets routed again whole"},
        {"no clash", false, false, 50, false, 0, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messageLog log;
        RouteRig rig(60);
        rig.o().checkShortsAndSpacing = true;
        rig.o().flowFlagF = true;
        ASSERT_TRUE(rig.r->route());
        Router& r = *rig.r;
        ASSERT_EQ(r.m_stats.markersByKind[3] + r.m_stats.markersByKind[4], 0);
        size_t a = 0, b = 0;
        if (c.shortMade) {
            std::tie(a, b) = routeMakeShort(rig);
            ASSERT_TRUE(routeShortBetween(r, a, b));
        }
        r.m_options.clipFlags[3] = c.late;
        r.m_options.clashPinLimit = c.pinLimit;
        r.m_options.flowParamA = c.rounds;
        r.m_options.progress = [&](int, int, int) { return !c.cancel; };
        rtRunProgress progress(r);
        progress.start();
        int pass = 1, clipSize = 7;
        log.clear();
        r.clashRounds(progress, std::chrono::steady_clock::now(), pass, clipSize);
        const std::string text = routeFlat(log);
        if (!c.line) {
            EXPECT_EQ(text, "");
            continue;
        }
        EXPECT_TRUE(routeHas(text, c.line)) << text;
        // The rounds end once no clash is left, or after the last round.
        const size_t first = text.find("Shorts and spacing clashes left");
        EXPECT_EQ(text.find("Shorts and spacing clashes left", first + 1), std::string::npos) << text;
        EXPECT_EQ(routeShortBetween(r, a, b), !c.gone);
        if (c.gone) {
            EXPECT_EQ(r.m_nets[a].failedPins, 0);
            EXPECT_EQ(r.m_nets[b].failedPins, 0);
        }
        if (c.pinLimit == 1 && rtVerbose()) {
            EXPECT_TRUE(routeHas(text, "2 nets in clashes of more than 1 pins left as they are")) << text;
        }
        EXPECT_EQ(r.m_failLimit, -1);
        EXPECT_FALSE(r.m_ripMode);
        EXPECT_FALSE(r.m_keepTa);
    }
}

// A cancel in a whole check of the run stops it after the nets at hand, on
// one thread or several, and the run keeps the markers of the last check
// that ended: on a design with shorts made between pairs of nets (a wired
// piece of one copied onto the other), a check cancelled at its first
// question finds a small part of the shorts, and the router, after shorts
// made on more pairs, still holds the markers it had, with the run
// cancelled, nothing more asked and the marker store not taken for the
// design's.
TEST(rtDetailRoute, cancelStopsTheWholeCheckPartWay)
{
    messageLog log;
    for (const int threads : {0, 2}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        RouteRig rig(60);
        rig.o().checkShortsAndSpacing = true;
        rig.o().threads = threads;
        ASSERT_TRUE(rig.r->route());
        Router& r = *rig.r;
        std::vector<size_t> wired;
        for (size_t i = 0; i < r.m_nets.size(); ++i)
            if (r.m_nets[i].failedPins == 0 && routeWired(r.m_nets[i]))
                wired.push_back(i);
        ASSERT_GE(wired.size(), 24u);
        const size_t half = wired.size() / 2 / 2 * 2;
        for (size_t k = 0; k + 1 < half; k += 2)
            routeCopyPiece(r, wired[k], wired[k + 1]);
        r.summarise();
        r.runChecks(false);
        const size_t before = r.m_markers.size();
        ASSERT_GE(before, 5u);
        for (size_t k = half; k + 1 < wired.size(); k += 2)
            routeCopyPiece(r, wired[k], wired[k + 1]);

        int asked = 0;
        r.m_options.progress = [&](int, int, int) {
            ++asked;
            return false;
        };
        rtRunProgress progress(r);
        progress.start();
        r.runChecks(false);
        EXPECT_EQ(asked, 1);
        EXPECT_TRUE(r.m_stats.runCancelled);
        EXPECT_EQ(r.m_markers.size(), before);
        EXPECT_FALSE(r.m_passState.storeCurrent);

        // The check itself, cut short and whole.
        const int checkThreads = std::max(1, threads);
        std::vector<rtMarker> cut, all;
        t_CheckMayStop = true;
        rtCheckRules(r.m_view, *r.m_tech, false, false, false, cut, true, nullptr, nullptr, checkThreads, false, true,
                     0);
        t_CheckMayStop = false;
        rtCheckRules(r.m_view, *r.m_tech, false, false, false, all, true, nullptr, nullptr, checkThreads, false, true,
                     0);
        progress.finish();
        ASSERT_GE(all.size(), 8u);
        EXPECT_LT(cut.size() * 4, all.size()) << cut.size() << " of " << all.size();

        // The run stays cancelled, but a check that reaches every net is
        // whole: its markers, with the later shorts, replace the old ones.
        r.runChecks(false);
        EXPECT_GT(r.m_markers.size(), before);
        EXPECT_TRUE(r.m_passState.storeCurrent);
    }
}

// The first pass replaced: a checkpoint that is missing stops the run with
// false; one written by a run and read by a run on the same design skips
// the batches and ends as the writing run ended; adopted routing wins over
// a named checkpoint, which is then not read, and joins the nets it held.
TEST(rtDetailRoute, firstPassReplacedByCheckpointOrAdoptedRouting)
{
    char dir[] = "/tmp/rtDetailRouteXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string saved = std::string(dir) + "/first.ckpt";
    const std::string missing = std::string(dir) + "/none/missing.ckpt";

    {
        SCOPED_TRACE("checkpoint missing");
        messageLog log;
        RouteRig rig(30);
        rig.o().checkpointLoad = missing;
        EXPECT_FALSE(rig.r->route());
        const std::string text = routeFlat(log);
        EXPECT_TRUE(routeHas(text, "Checkpoint " + missing + " NOT read: stopped")) << text;
        EXPECT_FALSE(routeHas(text, "Detail route, first pass:")) << text;
        EXPECT_FALSE(rig.r->m_fixed);
        EXPECT_FALSE(rig.r->m_tick);
        EXPECT_FALSE(rig.r->m_flowHook);
        EXPECT_FALSE(rig.r->m_firstPass);
    }
    {
        SCOPED_TRACE("checkpoint written, then read");
        messageLog log;
        RouteRig writer(60), reader(60);
        writer.o().threads = reader.o().threads = 1;
        writer.o().checkpointSave = saved;
        ASSERT_TRUE(writer.r->route());
        EXPECT_TRUE(routeHas(routeFlat(log), "Checkpoint " + saved + " written")) << routeFlat(log);
        log.clear();
        reader.o().checkpointLoad = saved;
        // No net is routed in the first pass: its count stays at 0.
        int firstPassDone = 0;
        reader.o().progress = [&](int pass, int done, int) {
            if (pass == 0)
                firstPassDone = std::max(firstPassDone, done);
            return true;
        };
        ASSERT_TRUE(reader.r->route());
        const std::string text = routeFlat(log);
        EXPECT_TRUE(routeHas(text, "Checkpoint " + saved + " read: the first pass skipped")) << text;
        EXPECT_EQ(firstPassDone, 0);
        const rtDetailStats &w = writer.r->m_stats, &r = reader.r->m_stats;
        EXPECT_EQ(r.netsRouted, w.netsRouted);
        EXPECT_EQ(r.connectionsFailed, w.connectionsFailed);
        EXPECT_EQ(r.vias, w.vias);
        EXPECT_EQ(r.wireLength, w.wireLength);
        EXPECT_EQ(routeMarkerKeys(reader.r->m_markers), routeMarkerKeys(writer.r->m_markers));
    }
    {
        SCOPED_TRACE("adopted routing with a checkpoint named");
        messageLog log;
        RouteRig rig(60);
        ASSERT_TRUE(rig.r->route());
        auto record = std::make_shared<rtAdoptedRouting>();
        rtCaptureRouting(rig.d.top, *record);
        std::vector<int> failed;
        for (const Router::NetState& ns : rig.r->m_nets)
            failed.push_back(ns.failedPins);
        rig.r.reset();
        rtDeleteRouting(rig.d.top, false, false, false, false);
        rig.r = std::make_unique<Router>(rig.d.top, rig.d.tech, &rig.d.routeDb);
        rig.o().profile = false;
        rig.o().fastFlow = false;
        rig.o().threads = 0;
        rig.o().adopted = record;
        rig.o().checkpointLoad = missing;
        log.clear();
        ASSERT_TRUE(rig.r->route());
        const std::string text = routeFlat(log);
        EXPECT_TRUE(routeHas(text, "Adopted routing: the first pass skipped")) << text;
        EXPECT_FALSE(routeHas(text, "Checkpoint")) << text;
        int joined = 0;
        for (const Router::NetState& ns : rig.r->m_nets) {
            if (ns.terminals.size() < 2 || ns.failedPins != 0)
                continue;
            SCOPED_TRACE(ns.net->name());
            EXPECT_EQ(routeApart(rig, ns), 0);
            ++joined;
        }
        EXPECT_GT(joined, 40);
    }
    std::remove(saved.c_str());
    rmdir(dir);
}

// The wrong-way lines count microns in the view's units: a wire across its
// layer's direction, 3 um and 0.5 um long, reads 3 across and 3 in runs of a
// micron or more at 1000 and at 2000 units a micron alike.
TEST(rtDetailRoute, wrongWayLinesUseTheViewsUnits)
{
    for (int units : {1000, 2000}) {
        SCOPED_TRACE(units);
        messageLog log;
        RouteRig rig(4);
        rig.r->setup();
        rig.d.top->m_dbuPerUU = units;
        Router& r = *rig.r;
        int z = -1;
        for (size_t k = 0; k < rig.d.tech.m_layers.size(); ++k)
            if (rig.d.tech.m_layers[k].m_horizontal && z < 0)
                z = int(k);
        ASSERT_GE(z, 0);
        for (Router::NetState& ns : r.m_nets)
            ns.pieces.clear();
        Router::Piece p;
        rtRoutedPath::Wire w;
        w.layer = z;
        // Along 4 um, then across 3 um, then across half a micron.
        w.points = {cdb::Point(0, 0), cdb::Point(4 * units, 0), cdb::Point(4 * units, 3 * units),
                    cdb::Point(4 * units, 3 * units + units / 2)};
        p.path.wires.push_back(w);
        r.m_nets[0].pieces.push_back(p);
        r.wrongWayLines("after the first pass");
        const std::string text = routeFlat(log);
        EXPECT_TRUE(routeHas(text, "Wrong-way wire after the first pass (um:")) << text;
        const std::string row = rig.d.tech.m_layers[size_t(z)].m_name + " 4 3 3 0 0 0";
        EXPECT_TRUE(routeHas(text, row)) << row << "\n" << text;
    }
}

