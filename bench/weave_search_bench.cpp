// The path search: time per connection and expansions per second on
// 400 x 400 x 6 lattices with 10, 20 and 30 % of the nodes blocked, against
// the Boost Graph Library's A* on a compressed-sparse-row graph of the same
// lattice with the same heuristic (graph building not timed), on 1 and 8
// threads; the cost of a small search on lattices of 0.1M to 10M nodes
// (it should not grow with the lattice); bytes per node of the lattice, the
// search workspace and the own marks, plain and with every feature on; and
// the peak resident size of eight workers on lattice copies, spares kept
// and not, each measured in a process of its own against one that only
// builds the shared lattice. Both sides of the peer comparison are timed in
// wall time, as medians of five runs.
#include <benchmark/benchmark.h>

#include <boost/graph/astar_search.hpp>
#include <boost/graph/compressed_sparse_row_graph.hpp>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_Measure.h"
#include "db_Registry.h"
#include "db_Via.h"
#include "rtGrid3D.h"
#include "rtRoute3D.h"
#include "rtTech.h"

namespace {

using cdb::Point;
using cdb::Rect;

// Six layers on one 100 pitch, alternately horizontal and vertical, so that
// every lattice line is a track of every layer (the plain cost model the
// peer graph can state); a via per layer pair.
struct searchTech {
    rtTech tech;
    std::vector<std::unique_ptr<cdb::via>> vias;

    searchTech()
    {
        for (int z = 0; z < 6; ++z) {
            rtLayer l;
            l.m_num = short(10 + 2 * z);
            l.m_name = std::string("M") + char('1' + z);
            l.m_horizontal = z % 2 == 0;
            l.m_pitch = 100;
            l.m_width = 40;
            l.m_spacing = 40;
            l.m_tracks[0] = rtTracks{0, 100, 200000, false};
            tech.m_layers.push_back(l);
        }
        for (int c = 0; c < 5; ++c) {
            auto* v = new cdb::via((std::string("V") + char('1' + c)).c_str());
            v->addViaLayer(short(10 + 2 * c), Rect(-20, -20, 20, 20));
            v->addViaLayer(short(11 + 2 * c), Rect(-10, -10, 10, 10));
            v->addViaLayer(short(12 + 2 * c), Rect(-20, -20, 20, 20));
            vias.emplace_back(v);
            rtCut cut;
            cut.layer = short(11 + 2 * c);
            cut.spacing = 40;
            cut.via = v;
            cut.vias = {v};
            tech.m_cuts.push_back(cut);
        }
    }
};

// The vias live on the registry's pages and go with them at exit.
const rtTech& techOf()
{
    static searchTech* s_tech = new searchTech;
    return s_tech->tech;
}

rtRoute3D::Options plainOptions(rtRoute3D::Workspace* holder)
{
    rtRoute3D::Options o;
    o.findTerminals = false;
    o.patchArea = false;
    o.eolKeepouts = false;
    o.markHolder = holder;
    return o;
}

struct Connection {
    Point from, to;
    int fromLayer, toLayer;
    size_t source, target;
};

// A side x side x 6 lattice with percent of its nodes made unusable, and 64
// connections between usable nodes.
struct SearchCase {
    std::unique_ptr<rtGrid3D> grid;
    std::vector<Connection> connections;
};

const SearchCase& caseOf(int side, int percent)
{
    static std::map<std::pair<int, int>, SearchCase> s_cases;
    SearchCase& c = s_cases[{side, percent}];
    if (c.grid)
        return c;
    const int span = (side - 1) * 100;
    c.grid = std::make_unique<rtGrid3D>(techOf(), Rect(0, 0, span, span), 0, 5, std::vector<Rect>(), 0, false,
                                        nullptr);
    std::mt19937 rng(unsigned(side * 100 + percent));
    std::uniform_int_distribution<int> hundred(0, 99);
    for (uint8_t& f : c.grid->m_flags)
        if (hundred(rng) < percent)
            f = 0;
    const rtGrid3D& g = *c.grid;
    std::uniform_int_distribution<int> ix(0, int(g.nx()) - 1), iy(0, int(g.ny()) - 1), iz(0, 5);
    while (c.connections.size() < 64) {
        const int fi = ix(rng), fj = iy(rng), fz = iz(rng), ti = ix(rng), tj = iy(rng), tz = iz(rng);
        const size_t s = g.node(fi, fj, fz), t = g.node(ti, tj, tz);
        if (s == t || !(g.m_flags[s] & rtGrid3D::Usable) || !(g.m_flags[t] & rtGrid3D::Usable))
            continue;
        c.connections.push_back({Point(g.m_xs[size_t(fi)], g.m_ys[size_t(fj)]),
                                 Point(g.m_xs[size_t(ti)], g.m_ys[size_t(tj)]), fz, tz, s, t});
    }
    return c;
}

// Routes connections first, first + step, ... over the shared lattice with
// one workspace; returns the expansions.
uint64_t routeShare(const SearchCase& c, size_t first, size_t step, int& found, rtRoute3D::Workspace& holder)
{
    const rtRoute3D::Costs costs;
    uint64_t expansions = 0;
    for (size_t k = first; k < c.connections.size(); k += step) {
        const Connection& n = c.connections[k];
        rtRoute3D r(nullptr, techOf(), *c.grid, "N", n.from, n.fromLayer, n.to, n.toLayer, costs,
                    plainOptions(&holder));
        rtRoutedPath path;
        found += r.route(path) ? 1 : 0;
        expansions += r.m_expansions;
    }
    return expansions;
}

// range(0): percent blocked; range(1): threads.
void BM_Search(benchmark::State& state)
{
    const SearchCase& c = caseOf(400, int(state.range(0)));
    const size_t threads = size_t(state.range(1));
    uint64_t expansions = 0;
    int found = 0;
    // Warm workspaces, as a router's workers keep them from one connection
    // to the next.
    std::vector<rtRoute3D::Workspace> holders(threads);
    for (size_t w = 0; w < threads; ++w) {
        int ignored = 0;
        routeShare(c, w, c.connections.size(), ignored, holders[w]);
    }
    for (auto _ : state) {
        std::vector<uint64_t> counts(threads, 0);
        std::vector<int> hits(threads, 0);
        std::vector<std::thread> workers;
        for (size_t w = 0; w < threads; ++w)
            workers.emplace_back([&, w] { counts[w] = routeShare(c, w, threads, hits[w], holders[w]); });
        for (std::thread& t : workers)
            t.join();
        for (size_t w = 0; w < threads; ++w) {
            expansions += counts[w];
            found += hits[w];
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(c.connections.size()));
    state.counters["expansions_per_s"] = benchmark::Counter(double(expansions), benchmark::Counter::kIsRate);
    state.counters["found_share"] = double(found) / double(state.iterations() * c.connections.size());
}

// The peer: the same lattice as a directed CSR graph with the search's move
// costs, and A* with the search's distance estimate.
struct Peer {
    struct Arc {
        double w;
    };
    using Graph = boost::compressed_sparse_row_graph<boost::directedS, boost::no_property, Arc>;
    std::unique_ptr<Graph> graph;
};

const Peer& peerOf(int percent)
{
    static std::map<int, Peer> s_peers;
    Peer& p = s_peers[percent];
    if (p.graph)
        return p;
    const rtGrid3D& g = *caseOf(400, percent).grid;
    const rtRoute3D::Costs costs;
    std::vector<std::pair<size_t, size_t>> arcs;
    std::vector<Peer::Arc> weights;
    auto usable = [&](size_t m) { return (g.m_flags[m] & rtGrid3D::Usable) != 0; };
    auto link = [&](size_t a, size_t b, double w) {
        arcs.emplace_back(a, b);
        weights.push_back({w});
        arcs.emplace_back(b, a);
        weights.push_back({w});
    };
    for (int z = 0; z <= 5; ++z) {
        const bool horizontal = techOf().m_layers[size_t(z)].m_horizontal;
        for (int j = 0; j < int(g.ny()); ++j)
            for (int i = 0; i < int(g.nx()); ++i) {
                const size_t a = g.node(i, j, z);
                if (!usable(a))
                    continue;
                if (i + 1 < int(g.nx()) && usable(a + 1))
                    link(a, a + 1, (horizontal ? 1.0 : costs.wrongWay) * 100);
                if (j + 1 < int(g.ny()) && usable(g.node(i, j + 1, z)))
                    link(a, g.node(i, j + 1, z), (horizontal ? costs.wrongWay : 1.0) * 100);
                if (z < 5 && usable(g.node(i, j, z + 1)))
                    link(a, g.node(i, j, z + 1), 100 * costs.viaCost);
            }
    }
    p.graph = std::make_unique<Peer::Graph>(boost::edges_are_unsorted_multi_pass, arcs.begin(), arcs.end(),
                                            weights.begin(), size_t(g.nodeCount()));
    return p;
}

struct FoundGoal {};

// Stops at the goal and counts the vertices taken from the open list.
struct GoalVisitor : boost::default_astar_visitor {
    size_t goal;
    uint64_t* examined;
    GoalVisitor(size_t g, uint64_t* count) : goal(g), examined(count) {}
    template <class G>
    void examine_vertex(size_t v, const G&)
    {
        ++*examined;
        if (v == goal)
            throw FoundGoal();
    }
};

struct Estimate : boost::astar_heuristic<Peer::Graph, double> {
    const rtGrid3D* g;
    int gx, gy, gz;
    double viaUnit;
    double operator()(size_t v) const
    {
        int i, j, z;
        g->decode(v, i, j, z);
        const int64_t dx = std::abs(int64_t(g->m_xs[size_t(i)]) - gx), dy = std::abs(int64_t(g->m_ys[size_t(j)]) - gy);
        return double(dx + dy) + std::abs(z - gz) * viaUnit;
    }
};

void BM_SearchPeer(benchmark::State& state)
{
    const int percent = int(state.range(0));
    const SearchCase& c = caseOf(400, percent);
    const Peer::Graph& graph = *peerOf(percent).graph;
    const rtGrid3D& g = *c.grid;
    const size_t n = size_t(g.nodeCount());
    std::vector<size_t> pred(n);
    std::vector<double> dist(n), rank(n);
    int found = 0;
    uint64_t examined = 0;
    for (auto _ : state) {
        for (const Connection& k : c.connections) {
            int tx, ty, tz;
            g.decode(k.target, tx, ty, tz);
            Estimate h;
            h.g = &g;
            h.gx = g.m_xs[size_t(tx)];
            h.gy = g.m_ys[size_t(ty)];
            h.gz = tz;
            h.viaUnit = 100 * rtRoute3D::Costs().viaCost;
            try {
                boost::astar_search(graph, k.source, h,
                                    boost::predecessor_map(pred.data())
                                        .distance_map(dist.data())
                                        .rank_map(rank.data())
                                        .weight_map(boost::get(&Peer::Arc::w, graph))
                                        .visitor(GoalVisitor(k.target, &examined)));
            } catch (const FoundGoal&) {
                ++found;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(c.connections.size()));
    state.counters["expansions_per_s"] = benchmark::Counter(double(examined), benchmark::Counter::kIsRate);
    state.counters["found_share"] = double(found) / double(state.iterations() * c.connections.size());
}

// A search of about a thousand nodes on a side x side x 6 lattice: its cost
// should not depend on the lattice size.
void BM_SmallSearch(benchmark::State& state)
{
    const SearchCase& c = caseOf(int(state.range(0)), 0);
    const rtGrid3D& g = *c.grid;
    const int mid = int(g.nx()) / 2;
    const Point from(g.m_xs[size_t(mid)], g.m_ys[size_t(mid)]), to(g.m_xs[size_t(mid + 12)], g.m_ys[size_t(mid + 9)]);
    rtRoute3D::Workspace holder;
    const rtRoute3D::Costs costs;
    uint64_t expansions = 0;
    {
        // The first search sizes the workspace for the lattice.
        rtRoute3D r(nullptr, techOf(), g, "N", from, 0, to, 1, costs, plainOptions(&holder));
        rtRoutedPath path;
        r.route(path);
    }
    for (auto _ : state) {
        rtRoute3D r(nullptr, techOf(), g, "N", from, 0, to, 1, costs, plainOptions(&holder));
        rtRoutedPath path;
        benchmark::DoNotOptimize(r.route(path));
        expansions = r.m_expansions;
    }
    state.counters["nodes"] = double(g.nodeCount());
    state.counters["expansions"] = double(expansions);
}

double bytesOf(const auto& v) { return double(v.size() * sizeof(v[0])); }

// Bytes per node of the lattice's per-node arrays, of the search workspace
// and of the own marks after one search; range(0) 1 turns every feature on:
// rule arrays and owners on the lattice, cost boxes with history, soft parts
// and guides in the search.
void BM_BytesPerNode(benchmark::State& state)
{
    const bool all = state.range(0) != 0;
    rtGrid3D grid(*caseOf(400, 10).grid);
    const Connection& k = caseOf(400, 10).connections.front();
    if (all) {
        grid.m_tables = true;
        grid.beginOwner(65536 + 1);
        for (int z = 0; z <= 5; ++z)
            grid.addMetal(z, Rect(1000, 1000, 1040, 3000), 40, true, true, false);
        grid.endOwner(false, false);
        for (std::vector<uint8_t>* a : {&grid.m_eolFlags, &grid.m_tableFlags, &grid.m_wideFlags})
            if (a->size() != grid.m_flags.size())
                a->assign(grid.m_flags.size(), 0);
        grid.setSkip(65536, 65536 + 65535);
    }
    rtRoute3D::Workspace holder;
    rtRoute3D::Options o = plainOptions(&holder);
    if (all) {
        o.costBoxes = {{0, Rect(0, 0, 5000, 5000), 1.0, true}};
        o.boxHistory = true;
        o.softPartWeight = 1.0;
        o.guides = {{Rect(0, 0, 39900, 39900), 0, 5}};
    }
    for (auto _ : state) {
        rtRoute3D r(nullptr, techOf(), grid, "N", k.from, k.fromLayer, k.to, k.toLayer, rtRoute3D::Costs(), o);
        rtRoutedPath path;
        benchmark::DoNotOptimize(r.route(path));
    }
    const double nodes = double(grid.nodeCount());
    state.counters["grid_B_per_node"] = (bytesOf(grid.m_flags) + bytesOf(grid.m_eolFlags) + bytesOf(grid.m_tableFlags)
                                         + bytesOf(grid.m_wideFlags) + bytesOf(grid.m_ownerMask)
                                         + bytesOf(grid.m_slotOf) + bytesOf(grid.m_skipOf))
        / nodes;
    state.counters["workspace_B_per_node"]
        = (bytesOf(holder.m_cost) + bytesOf(holder.m_predecessor) + bytesOf(holder.m_state) + bytesOf(holder.m_variant)
           + bytesOf(holder.m_boxCost) + bytesOf(holder.m_boxPadCost) + bytesOf(holder.m_softMark)
           + bytesOf(holder.m_guideClass))
        / nodes;
    state.counters["own_marks_B_per_node"] = bytesOf(holder.m_own) / nodes;
}

// Child job: args[0] "1" keeps the spares in the shared pools; args[1]
// "base" builds the shared lattice only, else eight workers, each on a copy
// of the 400 x 400 x 6 lattice, route the 64 connections.
void peakEightJob(const std::vector<std::string>& args)
{
    const SearchCase& c = caseOf(400, 20);
    if (args.at(1) == "base")
        return;
    rtGrid3D::keepSpares(args.at(0) == "1");
    std::vector<std::thread> workers;
    for (size_t w = 0; w < 8; ++w)
        workers.emplace_back([&, w] {
            SearchCase mine;
            mine.grid = std::make_unique<rtGrid3D>(*c.grid);
            mine.connections = c.connections;
            int found = 0;
            rtRoute3D::Workspace holder;
            routeShare(mine, w, 8, found, holder);
        });
    for (std::thread& t : workers)
        t.join();
}

// range(0) 1 keeps the spares. The peak is the child's own, from its start.
void BM_PeakEightWorkers(benchmark::State& state)
{
    const std::string keep = state.range(0) != 0 ? "1" : "0";
    benchMeasure::childReport work, base;
    for (auto _ : state) {
        work = benchMeasure::runChildJob("peakEight", {keep, "work"});
        base = benchMeasure::runChildJob("peakEight", {keep, "base"});
    }
    benchMeasure::reportCounters(state, "", work);
    benchMeasure::reportCounters(state, "lattice_", base);
    if (work.ok && base.ok)
        state.counters["workers_MB"] = double(work.peakKb - base.peakKb) / 1024.0;
}

void paired(benchmark::internal::Benchmark* b) { BENCH_PAIRED(b); }

} // namespace

BENCHMARK(BM_Search)->ArgsProduct({{10, 20, 30}, {1, 8}})->Unit(benchmark::kMillisecond)->Apply(paired);
BENCHMARK(BM_SearchPeer)->Arg(10)->Arg(20)->Arg(30)->Unit(benchmark::kMillisecond)->Apply(paired);
BENCHMARK(BM_SmallSearch)->Arg(130)->Arg(410)->Arg(1300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BytesPerNode)->Arg(0)->Arg(1)->Iterations(3);
BENCHMARK(BM_PeakEightWorkers)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The vias of the technology come from the database's object allocator,
// which the registry starts.
int main(int argc, char** argv)
{
    db registry;
    benchMeasure::addChildJob("peakEight", peakEightJob);
    if (int rc = benchMeasure::childMain(argc, argv); rc >= 0)
        return rc;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
