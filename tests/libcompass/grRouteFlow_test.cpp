/*
 * Runs the global router from design to results and checks the outcome against the routing graph.
 * Tests make a design, set the gcell size and options on a grRoute, call route, and read the
 * per-net records through results, which come in the order of the graph's nets. Paths, demand,
 * overflow and via counts are recounted from those records, and runs with different thread counts
 * have to agree. Others stop a run through the progress callback, route again with new options, or
 * pass bad input and check that nothing was built or changed. The summary text is tested through a
 * child process that writes its log to a file.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "../../examples/compass_design.h"
#include "gr_layered.h"
#include "grMessages.h"

namespace {

// Supplies the generated design and the common router settings. Its setUp is a plain helper called
// once per router, apart from the SetUp that the test framework calls by itself.
class grRouteFlow : public grLayered {
protected:
    // The generated design with a few hundred nets.
    cdb::cellView* design(int nets = 300)
    {
        return compassExample::buildDesign(lib, nets, 7);
    }
    static void setUp(grRoute& r, int threads)
    {
        r.m_tracksPerGcellX = r.m_tracksPerGcellY = 10;
        r.m_options.m_threads = threads;
        // One layer feedback round and one whole-net round, so those passes take part in the
        // thread comparisons too.
        r.m_options.m_layerFeedbackRounds = 1;
        r.m_options.m_wholeNetRounds = 1;
        r.m_options.m_wholeNetBatch = 4;
    }
};

using Step = std::tuple<int, int, int, int, int>; // x0, y0, x1, y1, layer
// Turns results into nested lists, net by segment by step, that compare with ==. The path (0,0),
// (1,0), (1,1) on layers 0 and 1 becomes (0,0,1,0,0) and (1,0,1,1,1). A step without a layer gets
// -2, so a missing layer shows up as a difference instead of being read past the end.
std::vector<std::vector<std::vector<Step>>> stepsOf(const std::vector<grNetResult>& res)
{
    std::vector<std::vector<std::vector<Step>>> out;
    for (const grNetResult& r : res) {
        out.emplace_back();
        for (const grNetResult::Segment& s : r.m_segments) {
            out.back().emplace_back();
            for (size_t j = 0; j + 1 < s.m_path.size(); ++j)
                out.back().back().emplace_back(s.m_path[j].x, s.m_path[j].y, s.m_path[j + 1].x, s.m_path[j + 1].y,
                                               j < s.m_layers.size() ? s.m_layers[j] : -2);
        }
    }
    return out;
}

// Routes the generated design end to end and checks the results against the
// graph: trees over the pins, adjacent steps on layers of the step's
// direction, demand and overflow recounted; 1 and 8 threads agree.
TEST_F(grRouteFlow, GeneratedDesignEndToEnd)
{
    cdb::cellView* cv = design();
    std::vector<grNetResult> first;
    for (int threads : {1, 8}) {
        grRoute r(cv);
        setUp(r, threads);
        ASSERT_TRUE(r.route());
        std::vector<grNetResult> res;
        r.results(res);
        const grGraph& g = *r.m_graph;
        ASSERT_EQ(res.size(), g.m_nets.size());
        ASSERT_GT(res.size(), 250u);
        EXPECT_EQ(r.m_numLayers, 4u);
        // Wires per edge over all layers, and below it wires per edge and layer, both recounted
        // from the results alone.
        std::map<const grEdge*, int> demand;
        std::map<std::pair<const grEdge*, int>, int> used;
        int vias = 0;
        for (size_t i = 0; i < res.size(); ++i) {
            const grNetResult& nr = res[i];
            const grNet* n = g.m_nets[i];
            EXPECT_EQ(nr.m_net, n->m_net);
            std::set<std::pair<int, int>> pins;
            for (const grPin* p : n->m_pins)
                if (p->m_kind != 2)
                    pins.insert({p->m_x, p->m_y});
            // A net whose pins share one gcell has a point instead of segments. It is charged one
            // unit on each edge of that gcell; at the border of the grid some of the four are
            // null.
            if (!nr.m_points.empty()) {
                EXPECT_EQ(pins.size(), 1u);
                const grNode* nd = g.node(nr.m_points[0].x, nr.m_points[0].y);
                for (const grEdge* e : {nd->m_east, nd->m_west, nd->m_north, nd->m_south})
                    if (e)
                        ++demand[e];
                continue;
            }
            // The segments join all pin gcells as one tree of end points.
            std::map<std::pair<int, int>, std::pair<int, int>> up;
            // Union-find over the segments' end gcells: find follows the links to the root and
            // shortens the path on the way. A gcell without an entry is its own root.
            std::function<std::pair<int, int>(std::pair<int, int>)> find = [&](std::pair<int, int> c) {
                auto it = up.find(c);
                return it == up.end() || it->second == c ? c : (it->second = find(it->second));
            };
            // Sets, because a net counts once on an edge, or on an edge and layer, however many of
            // its segments pass there.
            std::set<const grEdge*> netEdges;
            std::set<std::pair<const grEdge*, int>> netLayers;
            std::set<std::pair<int, int>> ends;
            for (const grNetResult::Segment& s : nr.m_segments) {
                ASSERT_GE(s.m_path.size(), 1u);
                ASSERT_EQ(s.m_layers.size() + 1, s.m_path.size());
                const std::pair<int, int> a{s.m_path.front().x, s.m_path.front().y};
                const std::pair<int, int> b{s.m_path.back().x, s.m_path.back().y};
                ends.insert(a);
                ends.insert(b);
                // Asked before the two ends are linked: if they already share a root, this segment
                // is one too many for a tree.
                EXPECT_NE(find(a), find(b)) << "segments of net " << i << " close a cycle";
                up[find(a)] = find(b);
                // Vias are the layer changes along the segment, its end layers included; a
                // negative layer means there is none to count from. Starting on 0, with steps on
                // 2, 2, 1 and ending on 0, it adds 2 + 0 + 1 + 1 = 4.
                int prev = s.m_fromLayer;
                for (size_t j = 0; j + 1 < s.m_path.size(); ++j) {
                    const grNode* p = g.node(s.m_path[j].x, s.m_path[j].y);
                    const grNode* q = g.node(s.m_path[j + 1].x, s.m_path[j + 1].y);
                    const grEdge* e = grGraph::joiningEdge(p, q);
                    ASSERT_NE(e, nullptr) << "step between gcells that do not touch";
                    const int l = s.m_layers[j];
                    ASSERT_GE(l, 0);
                    ASSERT_LT(l, 4);
                    // Equal x means the step goes north or south, which only a vertical layer may
                    // carry.
                    EXPECT_EQ(r.m_layerTable[l].m_vertical != 0, p->m_x == q->m_x) << "layer runs the other way";
                    netEdges.insert(e);
                    netLayers.insert({e, l});
                    if (prev >= 0)
                        vias += std::abs(prev - l);
                    prev = l;
                }
                if (s.m_toLayer >= 0 && prev >= 0)
                    vias += std::abs(prev - s.m_toLayer);
            }
            for (const auto& c : pins) {
                EXPECT_EQ(ends.count(c) + 0 * find(c).first, 1u) << "pin gcell without a segment end";
                // A shared root for all pin gcells means the net is in one piece; together with
                // the cycle check above, that makes it a tree.
                EXPECT_EQ(find(c), find(*pins.begin()));
            }
            for (const grEdge* e : netEdges)
                ++demand[e];
            for (const auto& el : netLayers)
                ++used[el];
        }
        EXPECT_EQ(vias, r.m_viaCount);
        // Recount: 2D demand, overflow statistics, per-layer demand at least
        // the wires (pads come on top).
        int edges = 0, total = 0, peak = 0;
        long long layerOver = 0;
        for (const grNode* nd : g.m_nodes)
            for (const grEdge* e : {nd->m_east, nd->m_north}) {
                if (!e)
                    continue;
                EXPECT_EQ(e->m_demand, demand.count(e) ? demand[e] : 0);
                // An edge with demand 7 and capacity 5 adds one to the overflowed edges and 2 to
                // the total.
                const int over = e->m_demand - e->m_capacity;
                if (over > 0) {
                    ++edges;
                    total += over;
                    peak = std::max(peak, over);
                }
                for (int l = 0; l < 4; ++l) {
                    const auto key = std::make_pair(e, l);
                    EXPECT_GE(e->m_layerDemand[l], used.count(key) ? used[key] : 0);
                    // Summed per layer, so a layer with room to spare does not make up for a full
                    // one.
                    layerOver += std::max(0, e->m_layerDemand[l] - e->m_layerCap[l]);
                }
            }
        EXPECT_EQ(r.m_overflowedEdges, edges);
        EXPECT_EQ(r.m_totalOverflow, total);
        EXPECT_EQ(r.m_peakOverflow, peak);
        EXPECT_EQ(r.m_layerOverflow, layerOver);
        // Holds the single-threaded results, which the run with 8 threads is compared with.
        if (first.empty())
            first = res;
        else
            EXPECT_EQ(stepsOf(res), stepsOf(first)) << "8 threads differ from 1";
    }
}

// A thread count far past any machine is bounded: no pass tries to start
// that many threads, and the results are those of one thread.
TEST_F(grRouteFlow, HugeThreadCountIsBounded)
{
    grRoute probe(nullptr);
    probe.m_options.m_threads = std::numeric_limits<int>::max();
    // An assertion that ends the test, so that the routes below never run with an unbounded count.
    // The probe needs no design for this.
    ASSERT_LE(probe.threadCount(), grRoute::kMaxThreads);
    EXPECT_GE(grRoute::kMaxThreads, 8);
    cdb::cellView* cv = design(80);
    std::vector<grNetResult> first;
    for (int threads : {1, std::numeric_limits<int>::max()}) {
        grRoute r(cv);
        setUp(r, threads);
        ASSERT_TRUE(r.route());
        std::vector<grNetResult> res;
        r.results(res);
        if (first.empty())
            first = res;
        else
            EXPECT_EQ(stepsOf(res), stepsOf(first));
    }
}

// Designs with little or nothing to route: no nets at all; a one-pin net, a
// net with both pins in one gcell, and a net with a pin far outside the
// boundary. Each run completes; every net gets a record.
TEST_F(grRouteFlow, DesignsWithLittleToRoute)
{
    design(4); // the technology
    const auto plain = [&](const char* name) {
        cdb::cellView* cv = compassExample::newCellView(lib, name);
        cv->dbCreateRect(cdb::Rect(0, 0, 20000, 20000), cdb::cellView::boundaryLayer, false);
        // The digit in the layer name picks the direction: M1 and M3 get Y tracks, M2 and M4 X
        // tracks. 100 tracks from 100 in steps of 200 reach 19900, just inside the boundary.
        for (const char* l : {"M1", "M2", "M3", "M4"})
            cv->dbAddProp((std::string("TRACK_") + l).c_str(),
                          (std::string(l[1] == '1' || l[1] == '3' ? "Y" : "X") + " 100 DO 100 STEP 200 LAYER " + l)
                              .c_str());
        return cv;
    };
    {
        cdb::cellView* cv = plain("empty");
        cv->update(false);
        grRoute r(cv);
        setUp(r, 4);
        log.clear();
        ASSERT_TRUE(r.route()) << log.all();
        EXPECT_NE(log.all().find("Global route: 0 nets, 0 segments"), std::string::npos) << log.all();
        std::vector<grNetResult> res;
        r.results(res);
        EXPECT_TRUE(res.empty());
        EXPECT_EQ(r.m_wireLength, 0);
        EXPECT_FALSE(r.routeAgain(grRouteOptions())); // a graph without nets
    }
    {
        cdb::cellView* cv = plain("little");
        const auto pinOn = [&](cdb::net* n, const char* name, const cdb::Rect& box) {
            cdb::pin* p = cv->dbCreatePin(name, n, INPUT);
            cv->dbCreatePort(p, reinterpret_cast<cdb::shape*>(cv->dbCreateRect(box, 1, false)));
        };
        pinOn(cv->dbCreateNet("solo"), "s", cdb::Rect(5000, 5000, 5100, 5100));
        cdb::net* pair = cv->dbCreateNet("pair");
        pinOn(pair, "p1", cdb::Rect(8100, 8100, 8200, 8200));
        pinOn(pair, "p2", cdb::Rect(8500, 8500, 8600, 8600));
        cdb::net* far = cv->dbCreateNet("far");
        pinOn(far, "f1", cdb::Rect(1000, 1000, 1100, 1100));
        // Far past the 20000 boundary but still within an int. The path points checked below have
        // to stay inside the grid all the same.
        pinOn(far, "f2", cdb::Rect(900000000, 900000000, 900000100, 900000100));
        cv->update(false);
        std::vector<grNetResult> first;
        for (int threads : {1, 8}) {
            grRoute r(cv);
            setUp(r, threads);
            log.clear();
            ASSERT_TRUE(r.route()) << log.all();
            std::vector<grNetResult> res;
            r.results(res);
            // Nets with nothing to connect count as well: each net of the graph has its record.
            ASSERT_EQ(res.size(), r.m_graph->m_nets.size());
            for (const grNetResult& nr : res)
                for (const grNetResult::Segment& sg : nr.m_segments)
                    for (const grPoint& pt : sg.m_path) {
                        EXPECT_GE(pt.x, 0);
                        EXPECT_GE(pt.y, 0);
                        EXPECT_LT(unsigned(pt.x), r.m_graph->m_nx);
                        EXPECT_LT(unsigned(pt.y), r.m_graph->m_ny);
                    }
            if (first.empty())
                first = res;
            else
                EXPECT_EQ(stepsOf(res), stepsOf(first));
        }
    }
    {
        // Tracks per gcell as large as an int: the whole design is one gcell
        // and every net is local.
        cdb::cellView* cv = design(40);
        grRoute r(cv);
        setUp(r, 4);
        r.m_tracksPerGcellX = r.m_tracksPerGcellY = std::numeric_limits<int>::max();
        ASSERT_TRUE(r.route()) << log.all();
        EXPECT_EQ(r.m_graph->m_nx * r.m_graph->m_ny, 1u);
        std::vector<grNetResult> res;
        r.results(res);
        ASSERT_EQ(res.size(), r.m_graph->m_nets.size());
        for (const grNetResult& nr : res) {
            EXPECT_TRUE(nr.m_segments.empty());
            // With a single gcell there are no edges to cross, so a net is one point and the wire
            // length stays 0.
            EXPECT_EQ(nr.m_points.size(), 1u);
        }
        EXPECT_EQ(r.m_wireLength, 0);
    }
}

// Without via pads the per-layer demand is exactly one per (edge, layer)
// each net's steps use.
TEST_F(grRouteFlow, LayerDemandIsTheWiresWithoutPads)
{
    cdb::cellView* cv = design(120);
    grRoute r(cv);
    setUp(r, 4);
    r.m_options.m_viaPadScale = 0;
    ASSERT_TRUE(r.route());
    std::vector<grNetResult> res;
    r.results(res);
    std::map<std::pair<const grEdge*, int>, int> used;
    for (const grNetResult& nr : res) {
        // Collected per net first, so two segments of a net on the same edge and layer add one,
        // while two nets add two.
        std::set<std::pair<const grEdge*, int>> mine;
        for (const grNetResult::Segment& s : nr.m_segments)
            for (size_t j = 0; j + 1 < s.m_path.size(); ++j)
                mine.insert({grGraph::joiningEdge(r.m_graph->node(s.m_path[j].x, s.m_path[j].y),
                                                  r.m_graph->node(s.m_path[j + 1].x, s.m_path[j + 1].y)),
                             s.m_layers[j]});
        for (const auto& k : mine)
            ++used[k];
    }
    for (const grNode* nd : r.m_graph->m_nodes)
        for (const grEdge* e : {nd->m_east, nd->m_north})
            if (e)
                for (int l = 0; l < 4; ++l) {
                    const auto key = std::make_pair(e, l);
                    // Equality here, where the end-to-end test can only ask for at least the
                    // wires.
                    EXPECT_EQ(e->m_layerDemand[l], used.count(key) ? used[key] : 0);
                }
}

TEST_F(grRouteFlow, CancelAtSetUpAndRouteAgain)
{
    cdb::cellView* cv = design(60);
    grRoute r(cv);
    setUp(r, 2);
    // Returning false stops the run; this callback does so at the set-up stage and lets others
    // pass.
    r.m_options.m_progress = [](const char* stage, int, int) { return std::string(stage) != "Global route set-up"; };
    EXPECT_FALSE(r.route());
    EXPECT_TRUE(r.m_cancelled);
    // The stop comes before the graph is made, so there is none.
    EXPECT_EQ(r.m_graph, nullptr);

    grRouteOptions again;
    EXPECT_FALSE(r.routeAgain(again)); // nothing routed yet
    // The cancelled router is used again as it is; without the callback the same object routes to
    // its end.
    r.m_options.m_progress = nullptr;
    ASSERT_TRUE(r.route());
    // Kept to show that routing again moves wires but leaves the nets and their segments as they
    // were.
    const int nets = r.m_netsRouted, segments = r.m_segmentCount;
    EXPECT_GT(nets, 0);
    again.m_pass = 2;
    again.m_derates.push_back({true, cdb::Rect(0, 0, 4000, 4000), 0.5, -1});
    ASSERT_TRUE(r.routeAgain(again));
    // A successful routeAgain takes over the options it was given, the pass number and the derates
    // among them.
    EXPECT_EQ(r.m_options.m_pass, 2);
    EXPECT_EQ(r.m_netsRouted, nets);
    EXPECT_EQ(r.m_segmentCount, segments);
    EXPECT_EQ(r.m_options.m_derates.size(), 1u);
    std::vector<grNetResult> res;
    r.results(res);
    EXPECT_EQ(res.size(), r.m_graph->m_nets.size());
}

// The stages that read the design ask the callback inside their loops too,
// not only as they begin: a callback slow to answer a stage's first report
// is asked again inside that stage, and a stop there ends the run.
TEST_F(grRouteFlow, StagesAskTheCallbackInsideTheirWork)
{
    cdb::cellView* cv = design();
    for (const std::string stop : {"Global route set-up", "Capacity", "Nets"}) {
        grRoute r(cv);
        setUp(r, 1);
        std::vector<std::string> calls;
        r.m_options.m_progress = [&](const char* stage, int, int) {
            calls.emplace_back(stage);
            if (stop != stage)
                return true;
            // The first report of the chosen stage is answered late but with true, and only the
            // second with false. A stage that asked once, as it began, would never be stopped, and
            // route would succeed.
            if (std::count(calls.begin(), calls.end(), stop) == 1) {
                // Past the callback's throttle: the stage's next poll asks.
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                return true;
            }
            return false;
        };
        EXPECT_FALSE(r.route()) << stop;
        EXPECT_TRUE(r.m_cancelled) << stop;
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), stop);
        // Exactly two: the first report and the poll that stopped the run. The check above shows
        // that no later stage was reported.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), stop), 2) << stop;
    }
}

// A cancelled route leaves nets without trees or paths: routing again on them
// is refused until a route has run to its end.
TEST_F(grRouteFlow, RouteAgainNeedsACompletedRoute)
{
    cdb::cellView* cv = design(60);
    for (const char* stop : {"Steiner trees", "Rip-up and reroute"}) {
        grRoute r(cv);
        setUp(r, 2);
        r.m_options.m_progress = [stop](const char* stage, int, int) {
            // rfind with position 0 matches only at the start, so a stage name with more text
            // after it is caught too.
            return std::string(stage).rfind(stop, 0) != 0;
        };
        EXPECT_FALSE(r.route()) << stop;
        // Unlike a stop in set-up, these stages come after the graph is built, so a graph alone
        // does not prove that there is a finished route.
        ASSERT_NE(r.m_graph, nullptr);
        log.clear();
        grRouteOptions again;
        again.m_pass = 2;
        EXPECT_FALSE(r.routeAgain(again)) << stop;
        EXPECT_NE(log.all().find("Global route: no completed route to route again"), std::string::npos) << stop;
        // The refused call leaves the options alone: the pass is still 0, not 2.
        EXPECT_EQ(r.m_options.m_pass, 0);
        r.m_options.m_progress = nullptr;
        // A full route on the same object lifts the refusal.
        ASSERT_TRUE(r.route());
        EXPECT_TRUE(r.routeAgain(again)) << stop;
    }
}

// Options outside their ranges are refused like non-numbers, with the
// option's name, by route (nothing built) and by routeAgain (nothing changed).
TEST_F(grRouteFlow, OptionsOutsideTheirRangesAreRefused)
{
    cdb::cellView* cv = design(20);
    struct Case {
        const char* name;
        std::function<void(grRouteOptions&)> set;
    };
    // Each setter spoils one option and is applied twice below, to a new router and to the options
    // of a second pass.
    const Case cases[] = {
        {"m_capacityScale", [](grRouteOptions& o) { o.m_capacityScale = 1e9; }},
        {"m_capacityScale", [](grRouteOptions& o) { o.m_capacityScale = -3; }},
        {"m_derates[1].m_factor",
         [](grRouteOptions& o) {
             o.m_derates.push_back({true, cdb::Rect(0, 0, 1, 1), 0.5, -1});
             // Only the second derate is out of range, so the message has to give index 1.
             o.m_derates.push_back({true, cdb::Rect(0, 0, 1, 1), -1e9, -1});
         }},
        {"m_borderFactor", [](grRouteOptions& o) { o.m_borderFactor = 1e4; }},
        {"m_viaCost", [](grRouteOptions& o) { o.m_viaCost = -1; }},
        {"m_bendCost", [](grRouteOptions& o) { o.m_bendCost = 1e12; }},
    };
    // One finished router serves all the cases. That works because a refused routeAgain leaves its
    // options and its overflow as they were, which each case checks.
    grRoute done(cv);
    done.m_tracksPerGcellX = done.m_tracksPerGcellY = 10;
    ASSERT_TRUE(done.route());
    const int total = done.m_totalOverflow;
    for (const Case& c : cases) {
        grRoute r(cv);
        r.m_tracksPerGcellX = r.m_tracksPerGcellY = 10;
        c.set(r.m_options);
        log.clear();
        EXPECT_FALSE(r.route()) << c.name;
        EXPECT_NE(log.all().find(std::string("option ") + c.name + " is "), std::string::npos) << log.all();
        EXPECT_NE(log.all().find("outside the range"), std::string::npos) << c.name;
        EXPECT_EQ(r.m_graph, nullptr);

        grRouteOptions o;
        // A pass number that would show up in done if the refused options were taken over.
        o.m_pass = 3;
        c.set(o);
        EXPECT_FALSE(done.routeAgain(o)) << c.name;
        EXPECT_EQ(done.m_options.m_pass, 0);
        EXPECT_EQ(done.m_totalOverflow, total);
    }
    // The ends of the ranges are taken.
    grRoute r(cv);
    r.m_tracksPerGcellX = r.m_tracksPerGcellY = 10;
    // Zero capacity everywhere is allowed: the route completes and simply overflows.
    r.m_options.m_capacityScale = 0;
    r.m_options.m_costWeight = -1;
    r.m_options.m_derates.push_back({true, cdb::Rect(0, 0, 1, 1), 0.0, -1});
    EXPECT_TRUE(r.route());
}

// Refused before anything is built: tracks per gcell below 1, a grid or
// track count past the bounds, options that are not numbers.
TEST_F(grRouteFlow, BadInputIsRefused)
{
    cdb::cellView* cv = design(20);
    struct Case {
        int tracks;
        const char* message;
    };
    for (const Case& c : {Case{0, "Global route: tracks per gcell must be > 0\n"},
                          Case{-3, "Global route: tracks per gcell must be > 0\n"}}) {
        grRoute r(cv);
        // Only the y value is bad, so a check of x alone would let it through.
        r.m_tracksPerGcellX = 10;
        r.m_tracksPerGcellY = c.tracks;
        log.clear();
        EXPECT_FALSE(r.route());
        EXPECT_NE(log.all().find(c.message), std::string::npos) << c.tracks;
        EXPECT_EQ(r.m_graph, nullptr);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // One value of each kind: not a number, plus infinity inside a derate, and minus infinity.
    for (int k = 0; k < 3; ++k) {
        grRoute r(cv);
        r.m_tracksPerGcellX = r.m_tracksPerGcellY = 10;
        const char* name = k == 0 ? "m_viaCost" : k == 1 ? "m_derates[0].m_factor" : "m_costWeight";
        if (k == 0)
            r.m_options.m_viaCost = nan;
        else if (k == 1)
            r.m_options.m_derates.push_back({true, cdb::Rect(0, 0, 1, 1), std::numeric_limits<double>::infinity(), -1});
        else
            r.m_options.m_costWeight = -std::numeric_limits<double>::infinity();
        log.clear();
        EXPECT_FALSE(r.route());
        EXPECT_NE(log.all().find(std::string("option ") + name + " is not a finite number"), std::string::npos);
        EXPECT_EQ(r.m_graph, nullptr);
    }
    // routeAgain with a bad option changes nothing.
    {
        grRoute r(cv);
        r.m_tracksPerGcellX = r.m_tracksPerGcellY = 10;
        ASSERT_TRUE(r.route());
        const int total = r.m_totalOverflow;
        grRouteOptions o;
        o.m_bendCost = nan;
        // A valid value next to the bad one: it must not be taken over either.
        o.m_pass = 5;
        EXPECT_FALSE(r.routeAgain(o));
        EXPECT_EQ(r.m_options.m_pass, 0);
        EXPECT_EQ(r.m_totalOverflow, total);
    }
    // A huge boundary: gcells past the bound with a gcell of one pitch.
    {
        cdb::cellView* big = compassExample::newCellView(lib, "big");
        // The boundary is 4000000000 wide, more than an int can hold, although each corner fits.
        big->dbCreateRect(cdb::Rect(-2000000000, -2000000000, 2000000000, 2000000000), cdb::cellView::boundaryLayer,
                          false);
        big->update(false);
        grRoute r(big);
        // One track per gcell gives the smallest gcells and so the largest grid.
        r.m_tracksPerGcellX = r.m_tracksPerGcellY = 1;
        log.clear();
        EXPECT_FALSE(r.route());
        EXPECT_NE(log.all().find("tracks over the cell boundary, more than"), std::string::npos) << log.all();
        EXPECT_EQ(r.m_graph, nullptr);
        // With the track lists in bounds (TRACK properties over a small part),
        // the grid itself is refused.
        for (const char* l : {"M1", "M2", "M3", "M4"})
            big->dbAddProp((std::string("TRACK_") + l).c_str(),
                           (std::string(l[1] == '1' || l[1] == '3' ? "Y" : "X") + " 0 DO 100 STEP 200 LAYER " + l).c_str());
        log.clear();
        EXPECT_FALSE(r.route());
        EXPECT_NE(log.all().find("gcells the router takes"), std::string::npos) << log.all();
        EXPECT_EQ(r.m_graph, nullptr);
        r.createGraph(); // the same bound for a direct caller
        EXPECT_EQ(r.m_graph, nullptr);
    }
}

// Run in a verbose child: the summaries of route and routeAgain go to the
// file GR_CHILD_LOG names.
TEST_F(grRouteFlow, DISABLED_SummaryChild)
{
    // The DISABLED_ prefix keeps this out of normal runs; the test below starts it by name in a
    // child process. The log path comes from the environment, which that caller has to set.
    cdb::cellView* cv = design(40);
    grRoute r(cv);
    r.m_tracksPerGcellX = r.m_tracksPerGcellY = 10;
    r.m_options.m_threads = 2;
    const bool ok = r.route();
    grRouteOptions o;
    o.m_pass = 1;
    o.m_layerFeedbackRounds = 2;
    const bool again = r.routeAgain(o);
    // The stream is a temporary, so it is flushed and closed at the end of this statement. That
    // has to happen before _Exit, which runs no destructors.
    std::ofstream(std::getenv("GR_CHILD_LOG")) << log.all();
    // Ends the child at once, and the exit code, 0 only if both runs succeeded, is what the parent
    // checks.
    std::_Exit(ok && again ? 0 : 1);
}

TEST_F(grRouteFlow, SummaryListsTheStages)
{
    std::string all;
    ASSERT_EQ(grRunVerboseChild("grRouteFlow.DISABLED_SummaryChild", all), 0);
    // Stage names in order, with a time each.
    const auto stages = [&](const std::string& prefix) {
        // With " time " added, the prefix "Global route" does not match the line of "Global route
        // pass 1".
        const size_t at = all.find(prefix + " time ");
        EXPECT_NE(at, std::string::npos) << prefix;
        if (at == std::string::npos)
            return std::vector<std::string>();
        // The stages stand between the first bracket after the prefix and the one that ends the
        // line, separated by commas.
        const size_t open = all.find('(', at), close = all.find(")\n", at);
        std::vector<std::string> names;
        std::stringstream list(all.substr(open + 1, close - open - 1));
        std::string item;
        while (std::getline(list, item, ',')) {
            const size_t s = item.find_first_not_of(' ');
            // Cuts at the second space from the end, which drops the time and its unit but keeps
            // names of several words: " Steiner trees 0.12 s" gives "Steiner trees".
            const size_t e = item.rfind(' ', item.rfind(' ') - 1);
            names.push_back(item.substr(s, e - s));
        }
        return names;
    };
    EXPECT_EQ(stages("Global route"),
              (std::vector<std::string>{"setup", "capacity", "nets", "Steiner trees", "pattern routing",
                                        "rip-up and reroute", "layer assignment"}));
    // The second pass keeps the nets, trees and graph, so the stages that make them are absent.
    // Layer feedback is listed because this pass asked for two rounds.
    EXPECT_EQ(stages("Global route pass 1"),
              (std::vector<std::string>{"capacity", "rip-up and reroute", "layer assignment", "layer feedback"}));
    // Ten tracks per gcell at a pitch of 200.
    EXPECT_NE(all.find("Gcell width = 2000, height = 2000\n"), std::string::npos);
    EXPECT_NE(all.find("Pattern routing: "), std::string::npos);
    EXPECT_NE(all.find("Global route pass 1: "), std::string::npos);
    EXPECT_NE(all.find("Layer feedback round 1: "), std::string::npos);
}

} // namespace
