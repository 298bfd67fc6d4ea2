// Global router searches on a 1,000 x 1,000 gcell graph with random
// capacities, demands and histories: maze searches per second for boxes of 50
// to 500 gcells against Boost.Graph's Dijkstra on the same state graph (gcell
// x arrival direction, bend cost on a turn, stopping at the target), the
// after-clear search on 8 threads against 1, and pattern routing against box
// size.
#include <benchmark/benchmark.h>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "grGraph.h"
#include "grPool.h"

namespace {

// Both searches are priced with these two values: the maze search takes them as arguments, and
// stateGraph() folds them into its edge weights. A change therefore reaches both sides of the
// comparison.
constexpr double penalty = 1.5;
constexpr double bend = 0.5;

struct benchGraph {
    grGraph g{1000, 1000, 4};
    grNet* net;

    benchGraph()
    {
        std::mt19937 rng(99);
        // Taking only the east and north edge of each node sets every edge once, since a west or
        // south edge is some neighbour's east or north one. Border nodes have null there. Demand
        // runs to 11 and capacity to 9, so some edges start over capacity.
        for (grNode* n : g.m_nodes)
            for (grEdge* e : {n->m_east, n->m_north})
                if (e) {
                    e->m_capacity = int(rng() % 10);
                    e->m_demand = int(rng() % 12);
                    e->m_history = double(rng() % 100) / 50.0;
                }
        g.setNumNets(1);
        net = g.createNet(nullptr, 2);
        grPin* a = g.createPin(0, net, 400, 400);
        grSegment* s = net->addSegment(a, a);
        std::vector<grNode*> path = {g.node(400, 400)};
        g.straight(400, 400, 600, 400, path);
        g.straight(600, 400, 600, 600, path);
        net->setPath(*s, path);
    }
};

// Built on the first call and then shared by every benchmark. queries() calls it before the timed
// loops start, so the build is not measured.
benchGraph& graph()
{
    static benchGraph b;
    return b;
}

struct Query {
    int xlo, ylo, xhi, yhi;
    grNode* from;
    grNode* to;
};

// Boxes of side `side` about the centre; the ends in opposite corners.
std::vector<Query> queries(int side, int count)
{
    // Seeding by side gives the maze and Boost runs the same boxes, and a shorter list is a prefix
    // of a longer one.
    std::mt19937 rng{unsigned(side)};
    grGraph& g = graph().g;
    std::vector<Query> out;
    for (int i = 0; i < count; ++i) {
        // Corners fall in 250..499, so a box of side 500 ends at 998 at most, inside the 1,000
        // gcells. Sides above 501 could run off the grid.
        const int x = 250 + int(rng() % 250), y = 250 + int(rng() % 250);
        out.push_back({x, y, x + side - 1, y + side - 1, g.node(x, y), g.node(x + side - 1, y + side - 1)});
    }
    return out;
}

void BM_MazeRoute(benchmark::State& state)
{
    const std::vector<Query> qs = queries(int(state.range(0)), 8);
    grGraph& g = graph().g;
    std::vector<grNode*> out;
    size_t i = 0;
    for (auto _ : state) {
        const Query& q = qs[i++ % qs.size()];
        benchmark::DoNotOptimize(g.mazeRoute(graph().net, q.from, q.to, q.xlo, q.ylo, q.xhi, q.yhi, penalty, bend, out));
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_MazeRoute)->Arg(50)->Arg(100)->Arg(200)->Arg(500)->ArgName("box")->Unit(benchmark::kMillisecond);

using StateGraph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                                         boost::property<boost::edge_weight_t, double>>;

struct FoundTarget {};

// Stops the search when the first state of the target gcell is settled, as
// the maze search stops.
struct StopAtTarget : boost::default_dijkstra_visitor {
    size_t first;
    template <class G>
    void examine_vertex(size_t v, const G&) const
    {
        // A gcell's three states have consecutive ids. Dijkstra examines vertices in order of
        // final distance, so the first of the three to appear is the cheapest arrival from any
        // direction.
        if (v >= first && v < first + 3)
            throw FoundTarget();
    }
};

std::unique_ptr<StateGraph> stateGraph(const Query& q)
{
    grGraph& g = graph().g;
    const int h = q.yhi - q.ylo + 1;
    // State k is 0 at the start, 1 after a move along x, 2 after a move along y. With h = 50, the
    // gcell at offset (2, 3) reached along x is (2 * 50 + 3) * 3 + 1 = 310.
    auto id = [&](const grNode* n, int k) { return size_t(((n->m_x - q.xlo) * h + (n->m_y - q.ylo)) * 3 + k); };
    auto sg = std::make_unique<StateGraph>(size_t((q.xhi - q.xlo + 1) * h * 3));
    for (int x = q.xlo; x <= q.xhi; ++x)
        for (int y = q.ylo; y <= q.yhi; ++y) {
            const grNode* n = g.node(x, y);
            for (const grEdge* e : {n->m_east, n->m_west, n->m_north, n->m_south}) {
                if (!e)
                    continue;
                const grNode* m = e->m_lo == n ? e->m_hi : e->m_lo;
                // Without this check a neighbour one row above the box would get the id of the
                // next column's first gcell.
                if (m->m_x < q.xlo || m->m_x > q.xhi || m->m_y < q.ylo || m->m_y > q.yhi)
                    continue;
                const bool alongX = m->m_y == n->m_y;
                // Prices are fixed here, before timing, so the Boost search only reads stored
                // weights.
                const double c = g.edgeCost(e, graph().net, penalty);
                for (int k = 0; k < 3; ++k) {
                    // Leaving state 1 northwards costs c + 0.5 and enters state 2; leaving state 0
                    // never pays the bend. No edge enters state 0.
                    const bool turn = (k == 1 && !alongX) || (k == 2 && alongX);
                    boost::add_edge(id(n, k), id(m, alongX ? 1 : 2), c + (turn ? bend : 0.0), *sg);
                }
            }
        }
    return sg;
}

void BM_BoostDijkstra(benchmark::State& state)
{
    const int side = int(state.range(0));
    // A box of 500 has 750,000 states and about 3 million edges, and all the graphs are held at
    // once.
    const std::vector<Query> qs = queries(side, side >= 500 ? 2 : 8);
    std::vector<std::unique_ptr<StateGraph>> graphs;
    for (const Query& q : qs)
        graphs.push_back(stateGraph(q));
    std::vector<double> dist;
    size_t i = 0;
    for (auto _ : state) {
        const size_t k = i++ % qs.size();
        const Query& q = qs[k];
        StateGraph& sg = *graphs[k];
        dist.assign(boost::num_vertices(sg), 0.0);
        StopAtTarget stop;
        // This and the start below repeat the id formula of stateGraph() and must change with it.
        stop.first = size_t(((q.to->m_x - q.xlo) * (q.yhi - q.ylo + 1) + (q.to->m_y - q.ylo)) * 3);
        const size_t start = size_t(((q.from->m_x - q.xlo) * (q.yhi - q.ylo + 1) + (q.from->m_y - q.ylo)) * 3);
        try {
            boost::dijkstra_shortest_paths(sg, start, boost::distance_map(dist.data()).visitor(stop));
        } catch (const FoundTarget&) {
        }
        benchmark::DoNotOptimize(dist.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_BoostDijkstra)->Arg(50)->Arg(100)->Arg(200)->Arg(500)->ArgName("box")->Unit(benchmark::kMillisecond);

// A batch of 64 searches priced after releasing the net's path, on a pool of
// 1 or 8 threads: searches per second.
void BM_MazeAfterClear(benchmark::State& state)
{
    const int side = int(state.range(0));
    const int threads = int(state.range(1));
    const std::vector<Query> qs = queries(side, 64);
    grGraph& g = graph().g;
    const std::vector<grNode*>& old = graph().net->m_segments[0].m_path;
    grPool pool(threads);
    // One result vector per query, so concurrent searches never write to the same one.
    std::vector<std::vector<grNode*>> outs(qs.size());
    for (auto _ : state) {
        pool.run(qs.size(), [&](size_t i) {
            const Query& q = qs[i];
            g.mazeRouteAfterClear(graph().net, old, q.from, q.to, q.xlo, q.ylo, q.xhi, q.yhi, penalty, bend, outs[i]);
        });
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(qs.size()));
}
// Rates use wall time, because the main thread's CPU time would leave out work done on other
// threads.
BENCHMARK(BM_MazeAfterClear)
    ->ArgsProduct({{50, 200}, {1, 8}})
    ->ArgNames({"box", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PatternRoute(benchmark::State& state)
{
    const std::vector<Query> qs = queries(int(state.range(0)), 8);
    grGraph& g = graph().g;
    std::vector<grNode*> out;
    size_t i = 0;
    for (auto _ : state) {
        const Query& q = qs[i++ % qs.size()];
        // No box is passed; the side only sets how far apart the ends are, 99 steps on each axis
        // for 100.
        g.patternRoute(graph().net, q.from, q.to, penalty, bend, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_PatternRoute)->Arg(10)->Arg(100)->Arg(500)->ArgName("box")->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
