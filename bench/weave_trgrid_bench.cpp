// The clip grid of the search-and-repair engine on generated clips of 3, 7
// and 15 gcells (a gcell being 15 pitches of the lowest layer), with nets and
// blockages in proportion to the clip's area: build time and node count;
// rule-cost zones added and removed per second; search pops per second
// against the Boost Graph Library's A* on a compressed-sparse-row copy of
// the same grid with the same step weights and distance estimate (the copy
// not timed); and seconds per clip of routing every net once and of the
// route-and-check queue. Both sides of the peer comparison are timed in wall
// time as medians of five runs; growth with the clip size shows across the
// three sizes.
#include <benchmark/benchmark.h>

#include <boost/graph/astar_search.hpp>
#include <boost/graph/compressed_sparse_row_graph.hpp>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_Measure.h"
#include "db_Registry.h"
#include "db_Via.h"
#include "rtTech.h"
#include "rtTrGrid.h"

namespace {

using cdb::Rect;
using Grid = rtTrGrid;

// Four layers, alternately horizontal and vertical, pitches 100 to 160,
// line-end rules on the lower two, a via per pair.
struct trTech {
    rtTech tech;
    std::vector<std::unique_ptr<cdb::via>> vias;
    trTech()
    {
        const int pitch[4] = {100, 120, 140, 160};
        for (int z = 0; z < 4; ++z) {
            rtLayer l;
            l.m_num = short(10 + 2 * z);
            l.m_name = std::string("M") + char('1' + z);
            l.m_horizontal = z % 2 == 0;
            l.m_pitch = pitch[z];
            l.m_width = pitch[z] * 2 / 5;
            l.m_spacing = pitch[z] * 2 / 5;
            l.m_minArea = int64_t(l.m_width) * pitch[z] * 3;
            if (z < 2) {
                l.m_eolSpace = l.m_spacing + 10;
                l.m_eolWidth = l.m_width + 10;
                l.m_eolWithin = 20;
            }
            l.m_tracks[0] = rtTracks{0, pitch[z], 100000, false};
            tech.m_layers.push_back(l);
        }
        for (int c = 0; c < 3; ++c) {
            auto* v = new cdb::via((std::string("V") + char('1' + c)).c_str());
            v->addViaLayer(short(10 + 2 * c), Rect(-25, -20, 25, 20));
            v->addViaLayer(short(11 + 2 * c), Rect(-10, -10, 10, 10));
            v->addViaLayer(short(12 + 2 * c), Rect(-20, -25, 20, 25));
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

const rtTech& techOf()
{
    static trTech* s_tech = new trTech;
    return s_tech->tech;
}

// One generated clip: its box, nets of two to four pins on tracks, and
// blockages; about one net per 4 square gcells.
struct Clip {
    Rect box;
    std::vector<Grid::NetPins> pins;
    std::vector<rtPoint3> points;
    std::vector<Grid::Fixed> blocks;
};

const Clip& clipOf(int gcells)
{
    static std::map<int, Clip> s_clips;
    Clip& c = s_clips[gcells];
    if (!c.pins.empty())
        return c;
    const int side = gcells * 1500;
    c.box = Rect(0, 0, side, side);
    std::mt19937 rng{static_cast<unsigned>(gcells)};
    const int nets = std::max(3, gcells * gcells / 4 * 3);
    for (int n = 0; n < nets; ++n) {
        Grid::NetPins net;
        const int x0 = int(rng() % unsigned(side - 1500)), y0 = int(rng() % unsigned(side - 1500));
        const int count = 2 + int(rng() % 3);
        for (int p = 0; p < count; ++p) {
            const int x = (x0 + int(rng() % 1500)) / 120 * 120, y = (y0 + int(rng() % 1500)) / 100 * 100;
            net.push_back({{x, y, int(rng() % 2)}});
            c.points.push_back(net.back()[0]);
        }
        c.pins.push_back(net);
    }
    for (int k = 0; k < nets / 3; ++k) {
        Grid::Fixed f;
        f.z = int(rng() % 4);
        const int x = int(rng() % unsigned(side)), y = int(rng() % unsigned(side));
        f.box = Rect(x, y, x + 300, y + 80);
        c.blocks.push_back(f);
    }
    return c;
}

void makeGrid(Grid& g, const Clip& c)
{
    g.build(nullptr, nullptr, c.box, 2000, c.points, false, nullptr, nullptr);
    g.fixedShapes = c.blocks;
    g.initCosts(0);
    g.nets.resize(c.pins.size());
}

void BM_Build(benchmark::State& state)
{
    const Clip& c = clipOf(int(state.range(0)));
    size_t nodes = 0;
    for (auto _ : state) {
        Grid g(techOf());
        makeGrid(g, c);
        nodes = g.nodes.size();
        benchmark::DoNotOptimize(g.nodes.data());
    }
    state.counters["nodes"] = double(nodes);
    state.counters["nodes_per_s"] = benchmark::Counter(double(nodes) * double(state.iterations()),
                                                       benchmark::Counter::kIsRate);
}

void BM_ZoneAddRemove(benchmark::State& state)
{
    const Clip& c = clipOf(int(state.range(0)));
    Grid g(techOf());
    makeGrid(g, c);
    std::mt19937 rng(7);
    std::vector<Grid::Seg> segs;
    for (int k = 0; k < 200; ++k) {
        Grid::Seg s;
        s.z = int(rng() % 4);
        s.halfWidth = g.layerRules[size_t(s.z)].width / 2;
        s.x1 = int(rng() % unsigned(c.box.x2 - 600));
        s.y1 = int(rng() % unsigned(c.box.y2 - 600));
        if (s.z % 2 == 0) {
            s.x2 = s.x1 + 500;
            s.y2 = s.y1;
        } else {
            s.x2 = s.x1;
            s.y2 = s.y1 + 500;
        }
        s.beginExt = s.endExt = s.halfWidth;
        segs.push_back(s);
    }
    for (auto _ : state) {
        for (const Grid::Seg& s : segs)
            g.modPathCost(s, 1);
        for (const Grid::Seg& s : segs)
            g.modPathCost(s, 0);
    }
    state.counters["zones_per_s"] = benchmark::Counter(2.0 * double(segs.size()) * double(state.iterations()),
                                                       benchmark::Counter::kIsRate);
}

// Searches between the pins of every net on the grid with the nets' routing
// in place (its zones make the costs uneven).
struct SearchCase {
    std::unique_ptr<Grid> grid;
    std::vector<std::pair<Grid::Idx3, Grid::Idx3>> pairs;
};

const SearchCase& searchOf(int gcells)
{
    static std::map<int, SearchCase> s_cases;
    SearchCase& s = s_cases[gcells];
    if (s.grid)
        return s;
    const Clip& c = clipOf(gcells);
    s.grid = std::make_unique<Grid>(techOf());
    makeGrid(*s.grid, c);
    for (size_t n = 0; n < c.pins.size(); ++n) {
        Grid::Route r;
        s.grid->routeNet(n, c.pins[n], {}, r);
    }
    // Pairs of nodes inside the route box (the halo has no edges), from
    // layer 1 to layer 2, where no access point is closed in.
    std::mt19937 rng(11);
    Grid& g = *s.grid;
    int xlo, ylo, xhi, yhi;
    g.idxBox(g.routeBox, xlo, ylo, xhi, yhi);
    auto pick = [&](int z) {
        return Grid::Idx3{xlo + int(rng() % unsigned(xhi - xlo + 1)), ylo + int(rng() % unsigned(yhi - ylo + 1)), z};
    };
    for (int k = 0; k < 40; ++k) {
        const Grid::Idx3 a = pick(1), b = pick(2);
        s.pairs.push_back({a, b});
    }
    return s;
}

void BM_Search(benchmark::State& state)
{
    const SearchCase& sc = searchOf(int(state.range(0)));
    Grid& g = *sc.grid;
    int64_t pops = 0;
    int found = 0;
    for (auto _ : state)
        for (const auto& [a, b] : sc.pairs) {
            Grid::clearSet(g.backDir, g.backDirSet, g.nodes.size());
            Grid::clearSet(g.srcMark, g.srcSet, g.nodes.size());
            Grid::clearSet(g.dstMark, g.dstSet, g.nodes.size());
            const uint64_t sa = g.nodeNum(a[0], a[1], a[2]), sb = g.nodeNum(b[0], b[1], b[2]);
            g.srcMark[sa] = 1;
            g.srcSet.push_back(sa);
            g.dstMark[sb] = 1;
            g.dstSet.push_back(sb);
            std::vector<Grid::Idx3> connected{a}, path;
            Grid::Idx3 lo = a, hi = a;
            found += g.search(connected, {b}, path, lo, hi, cdb::Point(0, 0), pops);
        }
    state.counters["pops_per_s"] = benchmark::Counter(double(pops), benchmark::Counter::kIsRate);
    state.counters["found_share"] = double(found) / double(state.iterations() * sc.pairs.size());
}

// The peer: the grid's edges as a directed CSR graph weighted by the step
// cost without bends, and A* with the coordinate distance to the goal.
struct Peer {
    struct Arc {
        double w;
    };
    using Graph = boost::compressed_sparse_row_graph<boost::directedS, boost::no_property, Arc>;
    std::unique_ptr<Graph> graph;
};

const Peer& peerOf(int gcells)
{
    static std::map<int, Peer> s_peers;
    Peer& p = s_peers[gcells];
    if (p.graph)
        return p;
    const Grid& g = *searchOf(gcells).grid;
    std::vector<std::pair<size_t, size_t>> arcs;
    std::vector<Peer::Arc> weights;
    for (int z = 0; z < g.nz(); ++z)
        for (int y = 0; y < g.ny(); ++y)
            for (int x = 0; x < g.nx(); ++x)
                for (auto d : {Grid::North, Grid::East, Grid::South, Grid::West, Grid::Up, Grid::Down}) {
                    if (!g.hasEdgeT(x, y, z, d))
                        continue;
                    int mx = x, my = y, mz = z;
                    Grid::nextGrid(mx, my, mz, d);
                    Grid::Wave w;
                    w.x = x;
                    w.y = y;
                    w.z = z;
                    arcs.emplace_back(size_t(g.nodeNum(x, y, z)), size_t(g.nodeNum(mx, my, mz)));
                    weights.push_back({double(g.nextPathCost(w, d))});
                }
    p.graph = std::make_unique<Peer::Graph>(boost::edges_are_unsorted_multi_pass, arcs.begin(), arcs.end(),
                                            weights.begin(), g.nodes.size());
    return p;
}

struct FoundGoal {};

struct GoalVisitor : boost::default_astar_visitor {
    size_t goal;
    int64_t* examined;
    GoalVisitor(size_t g, int64_t* count) : goal(g), examined(count) {}
    template <class G>
    void examine_vertex(size_t v, const G&)
    {
        ++*examined;
        if (v == goal)
            throw FoundGoal();
    }
};

struct Estimate : boost::astar_heuristic<Peer::Graph, double> {
    const Grid* g;
    int64_t gx, gy, gz;
    double operator()(size_t v) const
    {
        const size_t nx = g->xs.size(), ny = g->ys.size();
        const size_t x = v % nx, y = (v / nx) % ny, z = v / (nx * ny);
        return double(std::abs(g->xs[x] - gx) + std::abs(g->ys[y] - gy) + std::abs(g->zs[z] - gz));
    }
};

void BM_SearchPeer(benchmark::State& state)
{
    const SearchCase& sc = searchOf(int(state.range(0)));
    const Peer::Graph& graph = *peerOf(int(state.range(0))).graph;
    const Grid& g = *sc.grid;
    const size_t n = g.nodes.size();
    std::vector<size_t> pred(n);
    std::vector<double> dist(n), rank(n);
    int64_t examined = 0;
    int found = 0;
    for (auto _ : state)
        for (const auto& [a, b] : sc.pairs) {
            Estimate h;
            h.g = &g;
            h.gx = g.xs[size_t(b[0])];
            h.gy = g.ys[size_t(b[1])];
            h.gz = g.zs[size_t(b[2])];
            try {
                boost::astar_search(graph, size_t(g.nodeNum(a[0], a[1], a[2])), h,
                                    boost::predecessor_map(pred.data())
                                        .distance_map(dist.data())
                                        .rank_map(rank.data())
                                        .weight_map(boost::get(&Peer::Arc::w, graph))
                                        .visitor(GoalVisitor(size_t(g.nodeNum(b[0], b[1], b[2])), &examined)));
            } catch (const FoundGoal&) {
                ++found;
            }
        }
    state.counters["pops_per_s"] = benchmark::Counter(double(examined), benchmark::Counter::kIsRate);
    state.counters["found_share"] = double(found) / double(state.iterations() * sc.pairs.size());
}

void BM_RouteNets(benchmark::State& state)
{
    const Clip& c = clipOf(int(state.range(0)));
    int routed = 0;
    for (auto _ : state) {
        Grid g(techOf());
        makeGrid(g, c);
        for (size_t n = 0; n < c.pins.size(); ++n) {
            Grid::Route r;
            routed += g.routeNet(n, c.pins[n], {}, r);
        }
    }
    state.counters["nets"] = double(c.pins.size());
    state.counters["routed_share"] = double(routed) / double(state.iterations() * c.pins.size());
}

// The queue with a check that reports each net against the next one on its
// first route: every clip negotiates a little.
void BM_RouteQueue(benchmark::State& state)
{
    const Clip& c = clipOf(int(state.range(0)));
    int routes = 0;
    for (auto _ : state) {
        Grid g(techOf());
        makeGrid(g, c);
        std::vector<int> seen(c.pins.size(), 0);
        Grid::QueueStats stats;
        g.routeQueue(
            c.pins, {}, 3, [](size_t) {},
            [&](size_t n, std::vector<Grid::Marker>& out) {
                if (seen[n]++ == 0 && !g.nets[n].segs.empty()) {
                    const Grid::Seg& s = g.nets[n].segs[0];
                    out.push_back({s.z, s.box(), {int(n), int((n + 1) % seen.size())}, false});
                }
            },
            stats, nullptr, nullptr, nullptr);
        routes += stats.routes;
    }
    state.counters["routes"] = double(routes) / double(state.iterations());
}

void paired(benchmark::internal::Benchmark* b) { BENCH_PAIRED(b); }

} // namespace

BENCHMARK(BM_Build)->Arg(3)->Arg(7)->Arg(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZoneAddRemove)->Arg(3)->Arg(7)->Arg(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search)->Arg(3)->Arg(7)->Arg(15)->Unit(benchmark::kMillisecond)->Apply(paired);
BENCHMARK(BM_SearchPeer)->Arg(3)->Arg(7)->Arg(15)->Unit(benchmark::kMillisecond)->Apply(paired);
BENCHMARK(BM_RouteNets)->Arg(3)->Arg(7)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RouteQueue)->Arg(3)->Arg(7)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();

// The vias of the technology come from the database's object allocator,
// which the registry starts.
int main(int argc, char** argv)
{
    db registry;
    if (int rc = benchMeasure::childMain(argc, argv); rc >= 0)
        return rc;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
