#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "grGraph.h"
#include "grRoute.h"

namespace {

// A router on a bare graph (no cell view): nx x ny gcells, one layer of the
// given capacity in both directions, and random nets.
struct grBareRoute {
    grRoute gr{nullptr};

    grBareRoute(int nx, int ny, int cap, int threads)
    {
        gr.m_graph = new grGraph(unsigned(nx), unsigned(ny), 1);
        gr.m_graph->setHorizontalCapacity(0, cap);
        gr.m_graph->setVerticalCapacity(0, cap);
        gr.m_options.m_threads = threads;
    }
    grNet* net(const std::vector<grPoint>& pins)
    {
        grNet* n = gr.m_graph->createNet(nullptr, pins.size());
        for (const grPoint& p : pins)
            gr.m_graph->createPin(0, n, p.x, p.y);
        return n;
    }
    void randomNets(unsigned seed, int count, int nx, int ny, int maxPins, int spread)
    {
        std::mt19937 rng(seed);
        for (int i = 0; i < count; ++i) {
            const int pins = 2 + int(rng() % unsigned(maxPins - 1));
            const int cx = int(rng() % unsigned(nx)), cy = int(rng() % unsigned(ny));
            std::vector<grPoint> pts;
            for (int k = 0; k < pins; ++k)
                pts.push_back({std::clamp(cx + int(rng() % unsigned(2 * spread + 1)) - spread, 0, nx - 1),
                               std::clamp(cy + int(rng() % unsigned(2 * spread + 1)) - spread, 0, ny - 1)});
            net(pts);
        }
    }
};

using SegKey = std::tuple<int, int, int, int, unsigned>;
std::vector<std::vector<SegKey>> segmentsOf(const grRoute& gr)
{
    std::vector<std::vector<SegKey>> out;
    for (const grNet* n : gr.m_graph->m_nets) {
        out.emplace_back();
        for (const grSegment& s : n->m_segments)
            out.back().emplace_back(s.m_from->m_x, s.m_from->m_y, s.m_to->m_x, s.m_to->m_y, s.m_to->m_kind);
    }
    return out;
}

std::vector<std::vector<std::pair<int, int>>> pathsOf(const grRoute& gr)
{
    std::vector<std::vector<std::pair<int, int>>> out;
    for (const grNet* n : gr.m_graph->m_nets)
        for (const grSegment& s : n->m_segments) {
            out.emplace_back();
            for (const grNode* nd : s.m_path)
                out.back().emplace_back(nd->m_x, nd->m_y);
        }
    return out;
}

// Every path steps between neighbours from its first pin's gcell to its
// second's, and every edge's demand equals the nets crossing it plus the
// local nets of its two gcells.
void expectConsistent(const grRoute& gr)
{
    std::map<const grEdge*, int> count;
    for (const grNet* n : gr.m_graph->m_nets) {
        std::set<const grEdge*> crossed;
        for (const grSegment& s : n->m_segments) {
            ASSERT_GE(s.m_path.size(), 1u);
            EXPECT_EQ(s.m_path.front()->m_x, s.m_from->m_x);
            EXPECT_EQ(s.m_path.front()->m_y, s.m_from->m_y);
            EXPECT_EQ(s.m_path.back()->m_x, s.m_to->m_x);
            EXPECT_EQ(s.m_path.back()->m_y, s.m_to->m_y);
            for (size_t k = 0; k + 1 < s.m_path.size(); ++k) {
                const grEdge* e = grGraph::joiningEdge(s.m_path[k], s.m_path[k + 1]);
                ASSERT_NE(e, nullptr);
                crossed.insert(e);
            }
        }
        for (const grEdge* e : crossed)
            ++count[e];
        if (n->m_local) {
            const grNode* nd = gr.m_graph->node(n->m_pins[0]->m_x, n->m_pins[0]->m_y);
            for (const grEdge* e : {nd->m_east, nd->m_west, nd->m_north, nd->m_south})
                if (e)
                    ++count[e];
        }
    }
    for (const grNode* nd : gr.m_graph->m_nodes)
        for (const grEdge* e : {nd->m_east, nd->m_north}) {
            if (e) {
                EXPECT_EQ(e->m_demand, count.count(e) ? count[e] : 0);
            }
        }
}

TEST(grRouteTrees, SmallCases)
{
    grBareRoute b(4, 4, 5, 1);
    grNet* three = b.net({{0, 0}, {2, 1}, {1, 2}});
    grNet* local = b.net({{3, 3}, {3, 3}});
    grNet* two = b.net({{1, 1}, {1, 1}, {3, 1}, {3, 1}});
    b.gr.createSegments();
    ASSERT_EQ(three->m_segments.size(), 3u);
    ASSERT_EQ(three->m_pins.size(), 4u);
    EXPECT_EQ(three->m_pins[3]->m_kind, 2u);
    EXPECT_EQ(three->m_pins[3]->m_x, 1);
    EXPECT_EQ(three->m_pins[3]->m_y, 1);
    EXPECT_TRUE(local->m_local);
    EXPECT_TRUE(local->m_segments.empty());
    EXPECT_EQ(b.gr.m_graph->node(3, 3)->m_west->m_demand, 1);
    ASSERT_EQ(two->m_segments.size(), 1u);
    EXPECT_EQ(two->m_segments[0].m_from, two->m_pins[0]);
    EXPECT_EQ(two->m_segments[0].m_to, two->m_pins[2]);
    EXPECT_EQ(b.gr.m_segmentCount, 4);
    EXPECT_EQ(b.gr.m_netsRouted, 3);
    EXPECT_EQ(b.gr.m_spanningTreeNets, 0);

    // Prim from point 0, lowest index among equal distances.
    std::vector<std::pair<grPoint, grPoint>> edges;
    grRoute::spanningTree({{0, 0}, {2, 0}, {0, 2}, {2, 2}}, edges);
    ASSERT_EQ(edges.size(), 3u);
    EXPECT_EQ(edges[0].second, (grPoint{2, 0}));
    EXPECT_EQ(edges[1].second, (grPoint{0, 2}));
    EXPECT_EQ(edges[2].first, (grPoint{2, 0}));
    EXPECT_TRUE(grRoute::connectsAll({{0, 0}, {2, 0}, {0, 2}, {2, 2}}, edges));
    edges.pop_back();
    EXPECT_FALSE(grRoute::connectsAll({{0, 0}, {2, 0}, {0, 2}, {2, 2}}, edges));
    // Through a point outside the list.
    EXPECT_TRUE(grRoute::connectsAll({{0, 0}, {2, 2}}, {{{0, 0}, {1, 1}}, {{2, 2}, {1, 1}}}));
    EXPECT_TRUE(grRoute::connectsAll({{5, 5}}, {}));
}

TEST(grRouteTrees, SameTreesOnOneAndEightThreads)
{
    std::vector<std::vector<SegKey>> results[2];
    int counts[2] = {};
    for (int r = 0; r < 2; ++r) {
        grBareRoute b(60, 60, 4, r == 0 ? 1 : 8);
        b.randomNets(11, 400, 60, 60, 12, 6);
        // Two nets of 128 and more distinct pin gcells.
        for (int big = 0; big < 2; ++big) {
            std::vector<grPoint> pts;
            for (int k = 0; k < 130 + 20 * big; ++k)
                pts.push_back({k % 50 + big, (k / 50) * 10 + k % 7});
            b.net(pts);
        }
        // And one above the large-net bound, its pins each twice.
        std::vector<grPoint> large;
        for (int k = 0; k < 1200; ++k)
            large.push_back({(k * 7) % 60, (k / 60) * 3 + (k % 3 == 0 ? 1 : 0)});
        large.insert(large.end(), large.begin(), large.end());
        b.net(large);
        b.gr.createSegments();
        results[r] = segmentsOf(b.gr);
        counts[r] = b.gr.m_segmentCount;
        for (const grNet* n : b.gr.m_graph->m_nets) {
            std::vector<grPoint> pins;
            std::vector<std::pair<grPoint, grPoint>> edges;
            for (const grPin* p : n->m_pins)
                if (p->m_kind != 2 && std::find(pins.begin(), pins.end(), grPoint{p->m_x, p->m_y}) == pins.end())
                    pins.push_back({p->m_x, p->m_y});
            for (const grSegment& s : n->m_segments)
                edges.push_back({{s.m_from->m_x, s.m_from->m_y}, {s.m_to->m_x, s.m_to->m_y}});
            EXPECT_TRUE(grRoute::connectsAll(pins, edges));
        }
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(counts[0], counts[1]);
    EXPECT_GT(results[0][results[0].size() - 2].size(), 140u);
    EXPECT_GT(results[0].back().size(), 1000u);
}

TEST(grRouteTrees, CancelAndFailures)
{
    for (int threads : {1, 8}) {
        grBareRoute b(40, 40, 4, threads);
        b.randomNets(3, 300, 40, 40, 8, 5);
        int calls = 0;
        b.gr.m_options.m_progress = [&](const char* stage, int done, int) {
            EXPECT_STREQ(stage, "Steiner trees");
            EXPECT_EQ(done, 0);
            ++calls;
            return false;
        };
        b.gr.createSegments();
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(b.gr.m_cancelled);
        EXPECT_EQ(b.gr.m_segmentCount, 0);
        EXPECT_EQ(b.gr.m_netsRouted, 0);
        for (const grNet* n : b.gr.m_graph->m_nets)
            EXPECT_TRUE(n->m_segments.empty());
    }
    // A callback that throws while workers run: all joined, the failure
    // reaches the caller, nothing is built.
    grBareRoute b(40, 40, 4, 8);
    b.randomNets(5, 2000, 40, 40, 8, 5);
    int calls = 0;
    b.gr.m_options.m_progress = [&](const char*, int, int) {
        if (++calls == 2)
            throw std::runtime_error("stop");
        return true;
    };
    EXPECT_THROW(b.gr.createSegments(), std::runtime_error);
    EXPECT_EQ(b.gr.m_segmentCount, 0);
}

TEST(grRouteInitial, PatternRoutingAndMeasure)
{
    grBareRoute b(6, 4, 5, 1);
    std::vector<std::tuple<int, int, int>> reports;
    b.gr.m_options.m_progress = [&](const char*, int d, int t) {
        reports.emplace_back(d, t, 0);
        return true;
    };
    b.gr.initialRoute();
    EXPECT_EQ(reports, (std::vector<std::tuple<int, int, int>>{{0, 0, 0}}));

    grNet* row = b.net({{0, 2}, {5, 2}});
    b.net({{1, 1}, {4, 3}});
    b.gr.createSegments();
    b.gr.initialRoute();
    ASSERT_EQ(row->m_segments[0].m_path.size(), 6u);
    for (size_t k = 0; k < 6; ++k)
        EXPECT_EQ(row->m_segments[0].m_path[k]->m_y, 2);
    expectConsistent(b.gr);

    int edges = -1, total = -1, peak = -1;
    b.gr.measure(edges, total, peak);
    EXPECT_EQ(std::tie(edges, total, peak), std::make_tuple(0, 0, 0));
    grEdge* e = b.gr.m_graph->node(0, 0)->m_east;
    e->m_demand = 7;
    b.gr.measure(edges, total, peak);
    EXPECT_EQ(std::tie(edges, total, peak), std::make_tuple(1, 2, 2));
    e->m_layerCap[1] = 3;
    b.gr.m_options.m_countDerated = true;
    b.gr.measure(edges, total, peak);
    EXPECT_EQ(std::tie(edges, total, peak), std::make_tuple(0, 0, 0));
}

// A segment whose every shape costs infinity keeps no path, not the one
// routed just before it.
TEST(grRouteInitial, NoFiniteShapeLeavesTheSegmentUnrouted)
{
    grBareRoute b(4, 4, 5, 1);
    grNet* first = b.net({{0, 3}, {1, 3}});
    grNet* blocked = b.net({{0, 0}, {2, 0}});
    b.gr.createSegments();
    b.gr.m_graph->node(0, 0)->m_east->m_history = std::numeric_limits<double>::infinity();
    b.gr.initialRoute();
    EXPECT_EQ(first->m_segments[0].m_path.size(), 2u);
    EXPECT_TRUE(blocked->m_segments[0].m_path.empty());
}

// Pattern routing on threads leaves the paths and demand the serial order
// leaves: on a fresh tree, and again over paths that rip-up and reroute took
// outside their segments' boxes.
TEST(grRouteInitial, SameResultOnAnyThreadCount)
{
    std::vector<std::vector<std::pair<int, int>>> paths[2][2];
    const int threadCounts[2] = {1, 8};
    for (int r = 0; r < 2; ++r) {
        grBareRoute b(40, 40, 2, threadCounts[r]);
        b.randomNets(33, 900, 40, 40, 5, 6);
        b.gr.createSegments();
        b.gr.initialRoute();
        expectConsistent(b.gr);
        paths[r][0] = pathsOf(b.gr);
        b.gr.m_options.m_maxIterations = 2;
        b.gr.reroute();
        b.gr.initialRoute();
        expectConsistent(b.gr);
        paths[r][1] = pathsOf(b.gr);
    }
    EXPECT_EQ(paths[1][0], paths[0][0]);
    EXPECT_EQ(paths[1][1], paths[0][1]);
    EXPECT_NE(paths[0][1], paths[0][0]);
}

TEST(grRouteReroute, EarlyEnds)
{
    grBareRoute b(10, 10, 1, 1);
    b.randomNets(1, 40, 10, 10, 4, 3);
    b.gr.createSegments();
    b.gr.initialRoute();
    const auto before = pathsOf(b.gr);
    b.gr.m_options.m_maxIterations = 0;
    b.gr.reroute();
    EXPECT_EQ(pathsOf(b.gr), before);
    EXPECT_EQ(b.gr.m_ripupIterations, 0);

    grBareRoute free(10, 10, 100, 1);
    free.randomNets(1, 40, 10, 10, 4, 3);
    free.gr.createSegments();
    free.gr.initialRoute();
    free.gr.reroute();
    EXPECT_EQ(free.gr.m_ripupIterations, 0);
}

// Paths, histories and overflow equal for 1, 2 and 8 threads, with
// consistent paths and demand after every iteration. The sparse design runs
// its iterations in the claimed order; in the dense one every box meets
// every other, so the segments are searched ahead of the commits before them
// and many of those searches are made again. In the small crowded one a
// commit often frees an edge a later search of its round read, which that
// search must see.
TEST(grRouteReroute, SameResultOnAnyThreadCount)
{
    struct Design {
        int side, capacity, nets, spread;
    };
    for (const Design& d : {Design{40, 3, 900, 6}, Design{16, 4, 160, 8}, Design{10, 3, 80, 3}}) {
        std::vector<std::vector<std::pair<int, int>>> paths[3];
        std::vector<double> history[3];
        int overflow[3] = {};
        int initial[3] = {};
        int iterations[3] = {};
        const int threadCounts[3] = {1, 2, 8};
        for (int r = 0; r < 3; ++r) {
            grBareRoute b(d.side, d.side, d.capacity, threadCounts[r]);
            b.randomNets(21, d.nets, d.side, d.side, 5, d.spread);
            b.gr.createSegments();
            b.gr.initialRoute();
            int e0 = 0, t0 = 0, p0 = 0;
            b.gr.measure(e0, t0, p0);
            ASSERT_GT(t0, 0);
            b.gr.m_options.m_progress = [&](const char*, int done, int total) {
                if (done == total)
                    expectConsistent(b.gr);
                return true;
            };
            b.gr.reroute();
            int e = 0, t = 0, p = 0;
            b.gr.measure(e, t, p);
            EXPECT_LT(t, t0);
            paths[r] = pathsOf(b.gr);
            for (const grNode* nd : b.gr.m_graph->m_nodes)
                for (const grEdge* ed : {nd->m_east, nd->m_north})
                    if (ed)
                        history[r].push_back(ed->m_history);
            overflow[r] = t;
            initial[r] = t0;
            iterations[r] = b.gr.m_ripupIterations;
        }
        for (int r = 1; r < 3; ++r) {
            EXPECT_EQ(paths[r], paths[0]) << d.side << " " << threadCounts[r];
            EXPECT_EQ(history[r], history[0]) << d.side << " " << threadCounts[r];
            EXPECT_EQ(initial[r], initial[0]) << d.side << " " << threadCounts[r];
            EXPECT_EQ(overflow[r], overflow[0]) << d.side << " " << threadCounts[r];
            EXPECT_EQ(iterations[r], iterations[0]) << d.side << " " << threadCounts[r];
        }
    }
}

// A crowded design where commits change edges that a later search of their
// round read from one end only (it settled the upper or right gcell, not
// the lower or left): the segments searched on threads ahead of their
// commits end as the serial order leaves them.
TEST(grRouteReroute, SearchesAheadMatchTheSerialOrder)
{
    struct Case {
        int side, capacity, nets, spread, maxPins;
        unsigned seed;
        double bend, history, growth;
        int iterations;
    };
    for (const Case& c : {Case{11, 5, 141, 3, 6, 3779300783u, 1.0, 1.5, 1.4, 11}}) {
        std::vector<std::vector<std::pair<int, int>>> paths[2];
        std::vector<double> history[2];
        int overflow[2] = {};
        int iterations[2] = {};
        const int threadCounts[2] = {1, 8};
        for (int r = 0; r < 2; ++r) {
            grBareRoute b(c.side, c.side, c.capacity, threadCounts[r]);
            b.gr.m_options.m_bendCost = c.bend;
            b.gr.m_options.m_historyIncrement = c.history;
            b.gr.m_options.m_penaltyGrowth = c.growth;
            b.gr.m_options.m_maxIterations = c.iterations;
            b.randomNets(c.seed, c.nets, c.side, c.side, c.maxPins, c.spread);
            b.gr.createSegments();
            b.gr.initialRoute();
            b.gr.reroute();
            int e = 0, p = 0;
            b.gr.measure(e, overflow[r], p);
            paths[r] = pathsOf(b.gr);
            for (const grNode* nd : b.gr.m_graph->m_nodes)
                for (const grEdge* ed : {nd->m_east, nd->m_north})
                    if (ed)
                        history[r].push_back(ed->m_history);
            iterations[r] = b.gr.m_ripupIterations;
        }
        EXPECT_EQ(paths[1], paths[0]) << c.seed;
        EXPECT_EQ(history[1], history[0]) << c.seed;
        EXPECT_EQ(overflow[1], overflow[0]) << c.seed;
        EXPECT_EQ(iterations[1], iterations[0]) << c.seed;
    }
}

TEST(grRouteReroute, OverflowCapAndCancel)
{
    grBareRoute b(20, 20, 1, 1);
    b.randomNets(4, 400, 20, 20, 5, 5);
    b.gr.createSegments();
    b.gr.initialRoute();
    b.gr.m_options.m_overflowCap = 0;
    b.gr.m_options.m_overflowCapAfter = 2;
    b.gr.reroute();
    EXPECT_EQ(b.gr.m_ripupIterations, 2);

    grBareRoute c(20, 20, 1, 8);
    c.randomNets(4, 400, 20, 20, 5, 5);
    c.gr.createSegments();
    c.gr.initialRoute();
    c.gr.m_options.m_progress = [](const char* stage, int, int) { return std::string(stage) != "Rip-up and reroute 2"; };
    c.gr.reroute();
    EXPECT_TRUE(c.gr.m_cancelled);
    EXPECT_EQ(c.gr.m_ripupIterations, 1);

    // Cancelled after the first segment of an iteration was committed, the
    // searches made ahead for the others of its round dropped: every path
    // and demand is whole.
    grBareRoute d(20, 20, 1, 8);
    d.randomNets(4, 400, 20, 20, 5, 5);
    d.gr.createSegments();
    d.gr.initialRoute();
    int reports = 0;
    d.gr.m_options.m_progress = [&](const char* stage, int done, int) {
        if (std::string(stage) != "Rip-up and reroute 2")
            return true;
        if (done == 0) {
            // The next report comes at the next segment.
            std::this_thread::sleep_for(std::chrono::milliseconds(120));
            return true;
        }
        ++reports;
        return false;
    };
    d.gr.reroute();
    EXPECT_TRUE(d.gr.m_cancelled);
    EXPECT_EQ(d.gr.m_ripupIterations, 1);
    EXPECT_EQ(reports, 1);
    expectConsistent(d.gr);
}

} // namespace
