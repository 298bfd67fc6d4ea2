#include <gtest/gtest.h>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "gr_randomgraph.h"
#include "grMazeHeap.h"

namespace {

struct Box {
    int xlo, ylo, xhi, yhi;
};

// The search's state graph built for Boost.Graph: (gcell of the box, how it
// was reached: start, along x, along y), each move priced by edgeCost with the
// net plus the bend cost on a turn. Returns the shortest distance from the
// start state to any state of `to`; +infinity when none is reachable.
double dijkstraDistance(const grGraph& g, const grNet* net, const grNode* from, const grNode* to, Box b,
                        double p, double bend)
{
    using namespace boost;
    using Graph = adjacency_list<vecS, vecS, directedS, no_property, property<edge_weight_t, double>>;
    const int w = b.xhi - b.xlo + 1, h = b.yhi - b.ylo + 1;
    auto id = [&](const grNode* n, int kind) { return size_t(((n->m_x - b.xlo) * h + (n->m_y - b.ylo)) * 3 + kind); };
    Graph sg(size_t(w * h * 3));
    for (int x = b.xlo; x <= b.xhi; ++x) {
        for (int y = b.ylo; y <= b.yhi; ++y) {
            const grNode* n = g.node(x, y);
            for (const grEdge* e : {n->m_east, n->m_west, n->m_north, n->m_south}) {
                if (!e)
                    continue;
                const grNode* m = e->m_lo == n ? e->m_hi : e->m_lo;
                if (m->m_x < b.xlo || m->m_x > b.xhi || m->m_y < b.ylo || m->m_y > b.yhi)
                    continue;
                const bool alongX = m->m_y == n->m_y;
                const double c = g.edgeCost(e, net, p);
                for (int kind = 0; kind < 3; ++kind) {
                    const bool turn = (kind == 1 && !alongX) || (kind == 2 && alongX);
                    add_edge(id(n, kind), id(m, alongX ? 1 : 2), c + (turn ? bend : 0.0), sg);
                }
            }
        }
    }
    std::vector<double> d(num_vertices(sg));
    dijkstra_shortest_paths(sg, id(from, 0), distance_map(d.data()));
    double best = std::numeric_limits<double>::infinity();
    for (int kind = 0; kind < 3; ++kind)
        best = std::min(best, d[id(to, kind)]);
    return best;
}

bool inBox(const grNode* n, Box b)
{
    return n->m_x >= b.xlo && n->m_x <= b.xhi && n->m_y >= b.ylo && n->m_y <= b.yhi;
}

void expectPath(const std::vector<grNode*>& path, const grNode* from, const grNode* to, Box b)
{
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), from);
    EXPECT_EQ(path.back(), to);
    for (size_t i = 0; i < path.size(); ++i) {
        EXPECT_TRUE(inBox(path[i], b));
        if (i > 0) {
            ASSERT_NE(grGraph::joiningEdge(path[i - 1], path[i]), nullptr);
        }
    }
}

Box clamp(Box b, const grGraph& g)
{
    return {std::max(b.xlo, 0), std::max(b.ylo, 0), std::min(b.xhi, int(g.m_nx) - 1), std::min(b.yhi, int(g.m_ny) - 1)};
}

TEST(grGraphMaze, ShortestAgainstDijkstra)
{
    std::mt19937 rng(31);
    for (int round = 0; round < 250; ++round) {
        randomGraph r(10 + unsigned(rng() % 6), 8 + unsigned(rng() % 6), rng);
        grGraph& g = r.g;
        const grNet* net = round % 4 == 0 ? nullptr : r.net;
        const double p = 1.0 + double(rng() % 100) / 30.0;
        const double bend = double(rng() % 100) / 40.0;
        grNode* from = g.node(int(rng() % g.m_nx), int(rng() % g.m_ny));
        grNode* to = g.node(int(rng() % g.m_nx), int(rng() % g.m_ny));
        // A box around both ends with a random margin, at times past the grid.
        const int margin = int(rng() % 3) + (round % 7 == 0 ? 20 : 0);
        Box b{std::min(from->m_x, to->m_x) - margin, std::min(from->m_y, to->m_y) - margin,
              std::max(from->m_x, to->m_x) + margin, std::max(from->m_y, to->m_y) + margin};
        std::vector<grNode*> out = {g.node(0, 0)};
        const bool ok = g.mazeRoute(net, from, to, b.xlo, b.ylo, b.xhi, b.yhi, p, bend, out);
        ASSERT_TRUE(ok) << "round " << round;
        const Box c = clamp(b, g);
        expectPath(out, from, to, c);
        const double want = dijkstraDistance(g, net, from, to, c, p, bend);
        ASSERT_NEAR(g.pathCost(net, out, p, bend), want, 1e-9 * std::max(1.0, want)) << "round " << round;
    }
}

TEST(grGraphMaze, FailuresAndSmallCases)
{
    std::mt19937 rng(2);
    randomGraph r(8, 8, rng);
    grGraph& g = r.g;
    std::vector<grNode*> out = {g.node(1, 1)};
    // from = to: the start is popped as the target.
    EXPECT_TRUE(g.mazeRoute(r.net, g.node(3, 3), g.node(3, 3), 0, 0, 7, 7, 1, 1, out));
    EXPECT_EQ(out, std::vector<grNode*>{g.node(3, 3)});
    EXPECT_TRUE(g.mazeRouteAfterClear(r.net, {}, g.node(3, 3), g.node(3, 3), 0, 0, 7, 7, 1, 1, out));
    EXPECT_EQ(out, std::vector<grNode*>{g.node(3, 3)});
    // A box that excludes `to`.
    EXPECT_FALSE(g.mazeRoute(r.net, g.node(1, 1), g.node(6, 6), 0, 0, 4, 4, 1, 1, out));
    EXPECT_TRUE(out.empty());
    out = {g.node(1, 1)};
    EXPECT_FALSE(g.mazeRouteAfterClear(r.net, {}, g.node(1, 1), g.node(6, 6), 0, 0, 4, 4, 1, 1, out));
    EXPECT_TRUE(out.empty());
    // mazeRoute does not require `from` inside the box: its first step enters.
    ASSERT_TRUE(g.mazeRoute(r.net, g.node(0, 2), g.node(4, 2), 1, 0, 4, 4, 1, 1, out));
    EXPECT_EQ(out.front(), g.node(0, 2));
    expectPath({out.begin() + 1, out.end()}, g.node(1, 2), g.node(4, 2), Box{1, 0, 4, 4});
    // `from` outside the box, and a box empty after clamping.
    out = {g.node(1, 1)};
    EXPECT_FALSE(g.mazeRouteAfterClear(r.net, {}, g.node(6, 6), g.node(2, 2), 0, 0, 4, 4, 1, 1, out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(g.mazeRouteAfterClear(nullptr, {}, g.node(1, 1), g.node(2, 2), 9, 0, 12, 7, 1, 1, out));
    EXPECT_FALSE(g.mazeRouteAfterClear(nullptr, {}, g.node(1, 1), g.node(2, 2), 3, 3, 2, 7, 1, 1, out));

    // The old path is the net's only use of an edge: after the clear that edge
    // costs as with demand m_demand, while mazeRoute treats it as the net's.
    grGraph line(3, 1, 1);
    line.setNumNets(1);
    grNet* n = line.createNet(nullptr, 2);
    grPin* a = line.createPin(0, n, 0, 0);
    grSegment* s = n->addSegment(a, a);
    const std::vector<grNode*> old = {line.node(0, 0), line.node(1, 0)};
    n->setPath(*s, old);
    grEdge* e = line.node(0, 0)->m_east;
    e->m_capacity = 1; // demand 1 with the net
    ASSERT_TRUE(line.mazeRoute(n, line.node(0, 0), line.node(1, 0), 0, 0, 2, 0, 2.0, 0, out));
    EXPECT_DOUBLE_EQ(line.pathCost(n, out, 2.0, 0), 0.2);
    ASSERT_TRUE(line.mazeRouteAfterClear(n, old, line.node(0, 0), line.node(1, 0), 0, 0, 2, 0, 2.0, 0, out));
    n->clearPath(*s);
    EXPECT_DOUBLE_EQ(line.pathCost(n, out, 2.0, 0), 1.0); // c = 1 = cap: no overflow
    EXPECT_DOUBLE_EQ(line.edgeCostAt(e, 1 - 1, false, 2.0), 1.0);
}

// mazeRouteAfterClear must give exactly the nodes of clearPath then mazeRoute.
void expectAfterClearMatches(randomGraph& r, std::mt19937& rng, int round)
{
    grGraph& g = r.g;
    grNet* net = r.net;
    grSegment& seg = net->m_segments[rng() % net->m_segments.size()];
    const std::vector<grNode*> old = seg.m_path;
    grNode* from = old.empty() ? g.node(int(rng() % g.m_nx), int(rng() % g.m_ny)) : old.front();
    grNode* to = g.node(int(rng() % g.m_nx), int(rng() % g.m_ny));
    const int margin = int(rng() % 3);
    Box b{std::min(from->m_x, to->m_x) - margin, std::min(from->m_y, to->m_y) - margin,
          std::max(from->m_x, to->m_x) + margin, std::max(from->m_y, to->m_y) + margin};
    const double p = 1.0 + double(rng() % 50) / 10.0, bend = double(rng() % 5) / 4.0;
    std::vector<grNode*> before;
    ASSERT_TRUE(g.mazeRouteAfterClear(net, old, from, to, b.xlo, b.ylo, b.xhi, b.yhi, p, bend, before));
    net->clearPath(seg);
    std::vector<grNode*> after;
    ASSERT_TRUE(g.mazeRoute(net, from, to, b.xlo, b.ylo, b.xhi, b.yhi, p, bend, after));
    ASSERT_EQ(before, after) << "round " << round;
    const Box c = clamp(b, g);
    ASSERT_NEAR(g.pathCost(net, after, p, bend), dijkstraDistance(g, net, from, to, c, p, bend), 1e-9 * 100);
    net->setPath(seg, after);
}

TEST(grGraphMaze, AfterClearEqualsClearThenRoute)
{
    std::mt19937 rng(77);
    for (int round = 0; round < 300; ++round) {
        randomGraph r(9 + unsigned(rng() % 5), 7 + unsigned(rng() % 5), rng);
        expectAfterClearMatches(r, rng, round);
    }
}

// The settled gcells bound what the search read: any change to edges with
// no settled end (demand, history, the net's use of them) gives the same
// path and the same settled gcells.
TEST(grGraphMaze, AfterClearReadsOnlyEdgesAtSettledGcells)
{
    std::mt19937 rng(2024);
    int unsettled = 0;
    for (int round = 0; round < 200; ++round) {
        randomGraph r(10 + unsigned(rng() % 6), 8 + unsigned(rng() % 6), rng);
        grGraph& g = r.g;
        const grSegment& seg = r.net->m_segments[rng() % r.net->m_segments.size()];
        const std::vector<grNode*> old = seg.m_path;
        grNode* from = old.front();
        grNode* to = g.node(int(rng() % g.m_nx), int(rng() % g.m_ny));
        const Box b = clamp({std::min(from->m_x, to->m_x) - 2, std::min(from->m_y, to->m_y) - 2,
                             std::max(from->m_x, to->m_x) + 2, std::max(from->m_y, to->m_y) + 2},
                            g);
        const double p = 1.0 + double(rng() % 30) / 10.0, bend = double(rng() % 3) / 2.0;
        std::vector<grNode*> first, again;
        std::vector<uint8_t> settled, settledAgain;
        ASSERT_TRUE(g.mazeRouteAfterClear(r.net, old, from, to, b.xlo, b.ylo, b.xhi, b.yhi, p, bend, first, &settled));
        const size_t bh = size_t(b.yhi - b.ylo + 1);
        ASSERT_EQ(settled.size(), size_t(b.xhi - b.xlo + 1) * bh);
        const auto isSettled = [&](const grNode* n) {
            return n->m_x >= b.xlo && n->m_x <= b.xhi && n->m_y >= b.ylo && n->m_y <= b.yhi &&
                   settled[size_t(n->m_x - b.xlo) * bh + size_t(n->m_y - b.ylo)] != 0;
        };
        EXPECT_TRUE(isSettled(from));
        EXPECT_TRUE(isSettled(to));
        for (const grNode* n : first)
            EXPECT_TRUE(isSettled(n)) << "round " << round;
        // Every other edge made dear or free, some taken into the net.
        for (grNode* n : g.m_nodes)
            for (grEdge* e : {n->m_east, n->m_north}) {
                if (!e || isSettled(e->m_lo) || isSettled(e->m_hi))
                    continue;
                ++unsettled;
                e->m_demand = rng() % 2 ? 0 : 50;
                e->m_history = double(rng() % 4);
                if (rng() % 4 == 0)
                    r.net->addEdge(e);
            }
        ASSERT_TRUE(g.mazeRouteAfterClear(r.net, old, from, to, b.xlo, b.ylo, b.xhi, b.yhi, p, bend, again,
                                          &settledAgain));
        EXPECT_EQ(again, first) << "round " << round;
        EXPECT_EQ(settledAgain, settled) << "round " << round;
    }
    EXPECT_GT(unsettled, 0);
}

TEST(grGraphMaze, StampsAcrossWrapAround)
{
    std::mt19937 rng(404);
    randomGraph r(12, 10, rng);
    grGraph& g = r.g;
    // The state marks hold twice the search stamp, so the search stamps wrap
    // at half the range and the net stamp at the whole range: run through
    // both points, and start past half the range, where a stamp doubled
    // without wrapping gives the marks of stamp 1 again.
    for (const unsigned last : {UINT_MAX - 2, 0x7fffffffu - 2, 0x80000000u}) {
        // Leave stamps of value 1 behind: searches at the first epochs, with
        // the net marking its edges.
        g.m_mazeEpoch = 0;
        g.m_netEpoch = 0;
        grGraph::setThreadMazeStamp(0);
        std::vector<grNode*> out;
        g.mazeRoute(r.net, g.node(0, 0), g.node(11, 9), 0, 0, 11, 9, 1.5, 0.5, out);
        g.mazeRouteAfterClear(r.net, {}, g.node(0, 0), g.node(11, 9), 0, 0, 11, 9, 1.5, 0.5, out);
        // Then run through the wrap, without the net: stale own-net marks or
        // stale done states would change the answers.
        g.m_mazeEpoch = last;
        g.m_netEpoch = UINT_MAX - 2;
        grGraph::setThreadMazeStamp(last);
        for (int i = 0; i < 6; ++i) {
            grNode* from = g.node(int(rng() % 12), int(rng() % 10));
            grNode* to = g.node(int(rng() % 12), int(rng() % 10));
            const Box b{0, 0, 11, 9};
            std::vector<grNode*> viaMaze, viaClear;
            ASSERT_TRUE(g.mazeRoute(nullptr, from, to, b.xlo, b.ylo, b.xhi, b.yhi, 1.5, 0.5, viaMaze));
            ASSERT_TRUE(
                g.mazeRouteAfterClear(nullptr, {}, from, to, b.xlo, b.ylo, b.xhi, b.yhi, 1.5, 0.5, viaClear));
            const double want = dijkstraDistance(g, nullptr, from, to, b, 1.5, 0.5);
            EXPECT_NEAR(g.pathCost(nullptr, viaMaze, 1.5, 0.5), want, 1e-9 * want) << last << " " << i;
            EXPECT_EQ(viaMaze, viaClear) << last << " " << i;
        }
        EXPECT_LT(g.m_mazeEpoch, 10u);
        EXPECT_LT(g.m_netEpoch, 10u);
    }
    // And with the net again after the wrap.
    expectAfterClearMatches(r, rng, -1);
}

// The search over states numbered across the whole grid (3 per gcell, x
// outer), each step priced by edgeCost: the answer the box-numbered search
// must give path for path, ties included.
bool wholeGridSearch(const grGraph& g, const grNet* net, grNode* from, grNode* to, Box b, double p, double bend,
                     std::vector<grNode*>& out)
{
    out.clear();
    b = clamp(b, g);
    const size_t ny = g.m_ny;
    std::vector<double> cost(3 * g.m_nx * ny, 0.0);
    std::vector<long> parent(cost.size(), -1);
    std::vector<char> seen(cost.size(), 0), done(cost.size(), 0);
    std::vector<grMazeHeap::Entry> heap;
    const size_t start = 3 * (size_t(from->m_x) * ny + size_t(from->m_y));
    seen[start] = 1;
    grMazeHeap::push(heap, {0.2 * (std::abs(from->m_x - to->m_x) + std::abs(from->m_y - to->m_y)), start});
    while (!heap.empty()) {
        const size_t s = grMazeHeap::pop(heap).second;
        if (done[s])
            continue;
        done[s] = 1;
        const grNode* here = g.m_nodes[s / 3];
        if (here == to) {
            for (long v = long(s); v != -1; v = parent[size_t(v)])
                out.push_back(g.m_nodes[size_t(v) / 3]);
            std::reverse(out.begin(), out.end());
            return true;
        }
        const grEdge* edges[4] = {here->m_east, here->m_west, here->m_north, here->m_south};
        for (int d = 0; d < 4; ++d) {
            const grEdge* e = edges[d];
            if (!e)
                continue;
            const grNode* n = e->m_lo == here ? e->m_hi : e->m_lo;
            if (!inBox(n, b))
                continue;
            const bool alongX = d < 2;
            const unsigned kind = unsigned(s % 3);
            double next = cost[s] + g.edgeCost(e, net, p);
            if ((kind == 1 && !alongX) || (kind == 2 && alongX))
                next += bend;
            const size_t ns = 3 * (size_t(n->m_x) * ny + size_t(n->m_y)) + (alongX ? 1 : 2);
            if (done[ns])
                continue;
            if (!seen[ns] || next < cost[ns]) {
                seen[ns] = 1;
                cost[ns] = next;
                parent[ns] = long(s);
                grMazeHeap::push(heap, {next + 0.2 * (std::abs(n->m_x - to->m_x) + std::abs(n->m_y - to->m_y)), ns});
            }
        }
    }
    return false;
}

// One graph searched again and again with boxes of changing size and place
// (the scratch of a larger box left behind for a smaller one), costs with
// many exact ties, a start outside the box, a target outside it, boxes past
// the grid and of one row or column.
TEST(grGraphMaze, SameAsWholeGridSearch)
{
    std::mt19937 rng(2024);
    struct Case {
        unsigned nx, ny;
        bool dyadic;
        int maxMargin;
    };
    const Case cases[] = {{25, 19, true, 3}, {25, 19, false, 6}, {40, 7, true, 20}, {6, 33, false, 2}, {1, 12, true, 1}};
    for (const Case& k : cases) {
        randomGraph r(k.nx, k.ny, rng, k.dyadic);
        grGraph& g = r.g;
        for (int round = 0; round < 200; ++round) {
            const grNet* net = round % 5 == 0 ? nullptr : r.net;
            grNode* from = g.node(int(rng() % g.m_nx), int(rng() % g.m_ny));
            grNode* to = g.node(int(rng() % g.m_nx), int(rng() % g.m_ny));
            const int m = int(rng() % unsigned(k.maxMargin + 1));
            Box b{std::min(from->m_x, to->m_x) - m, std::min(from->m_y, to->m_y) - m,
                  std::max(from->m_x, to->m_x) + m, std::max(from->m_y, to->m_y) + m};
            if (round % 7 == 3) // a box one gcell short of the start
                b.xlo = std::min(from->m_x + 1, b.xhi);
            if (round % 11 == 5) // a box that ends before the target
                b.yhi = to->m_y - 1;
            const double p = k.dyadic ? 2.0 : 1.0 + double(rng() % 60) / 13.0;
            const double bend = k.dyadic ? 0.5 * double(rng() % 3) : double(rng() % 9) / 7.0;
            std::vector<grNode*> want, got = {g.node(0, 0)};
            const bool wantOk = wholeGridSearch(g, net, from, to, b, p, bend, want);
            const bool ok = g.mazeRoute(net, from, to, b.xlo, b.ylo, b.xhi, b.yhi, p, bend, got);
            ASSERT_EQ(ok, wantOk) << k.nx << "x" << k.ny << " round " << round;
            ASSERT_EQ(got, want) << k.nx << "x" << k.ny << " round " << round;
        }
    }
}

TEST(grGraphMaze, AfterClearFromManyThreads)
{
    std::mt19937 rng(9);
    randomGraph r(30, 30, rng);
    struct Job {
        size_t segment;
        grNode* to;
        Box box;
    };
    std::vector<Job> jobs;
    for (int i = 0; i < 120; ++i) {
        const size_t s = rng() % r.net->m_segments.size();
        grNode* from = r.net->m_segments[s].m_path.front();
        grNode* to = r.g.node(int(rng() % 30), int(rng() % 30));
        const int m = int(rng() % 4);
        jobs.push_back({s, to, {std::min(from->m_x, to->m_x) - m, std::min(from->m_y, to->m_y) - m,
                                std::max(from->m_x, to->m_x) + m, std::max(from->m_y, to->m_y) + m}});
    }
    auto runJob = [&](const Job& j, std::vector<grNode*>& out) {
        const std::vector<grNode*>& old = r.net->m_segments[j.segment].m_path;
        r.g.mazeRouteAfterClear(r.net, old, old.front(), j.to, j.box.xlo, j.box.ylo, j.box.xhi, j.box.yhi, 2.0,
                                0.5, out);
    };
    std::vector<std::vector<grNode*>> serial(jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i)
        runJob(jobs[i], serial[i]);
    std::vector<std::vector<std::vector<grNode*>>> parallel(8, std::vector<std::vector<grNode*>>(jobs.size()));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (size_t k = 0; k < jobs.size(); ++k) {
                const size_t i = (k + size_t(t) * 15) % jobs.size();
                runJob(jobs[i], parallel[size_t(t)][i]);
            }
        });
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < 8; ++t)
        for (size_t i = 0; i < jobs.size(); ++i)
            ASSERT_EQ(parallel[size_t(t)][i], serial[i]) << "thread " << t << " job " << i;
}

} // namespace
