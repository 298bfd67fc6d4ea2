// Adopted routing: one net of n captured segments turned into its graph and
// adopted as the router's first pass, for n = 1e2 .. 1e5.
//
// Two shapes of net: "comb" (shape 0), one long spine with n - 1 teeth ending
// on it, so the spine is split at n - 1 nodes; "stairs" (shape 1), one chain
// of n alternating steps, two nodes per segment.
//
// BM_AdoptGraph/n/shape: the graph with its adjacency (rtAdoptGraph: nodes
// indexed per line, a binary search per segment).
// BM_AdoptGraphScan/n/shape: the same adjacency found by comparing every
// segment with every node of the net (the quadratic split), as the
// reference; counter "same" is 1 when both adjacencies are equal. At 1e5 it
// is skipped unless WEAVE_ADOPT_SCAN_HUGE is set (tens of seconds).
// BM_AdoptRouting/n/shape/many: rtDetailRouter::adoptRouting on a design
// with that net and ten terminals, or with many set one per ten segments
// (the graph, matching, joins, the pieces committed into the view);
// counters "pieces" and "failed".
// Goal: time per segment of the graph and of the whole adoption at 1e5
// within 3x of that at 1e3 (n log n); the scan grows with n squared.
// Wall-clock medians of five repetitions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_Measure.h"
#include "db_Registry.h"
#include "rtAdoptGraph.h"
#include "rtAdoptedRouting.h"
#include "rtDetailRouter.h"
#include "../tests/libvault/db_testlog.h"
#include "../tests/libweave/rt_detaildesign.h"

namespace {

// The segments of a net of n segments of the shape on router layer 0.
std::vector<std::vector<cdb::Point>> adoptBenchWires(int n, int shape)
{
    std::vector<std::vector<cdb::Point>> wires;
    if (shape == 0) {
        const int teeth = std::max(n - 1, 0);
        wires.push_back({cdb::Point(0, 0), cdb::Point(std::max(teeth, 1) * 200, 0)});
        for (int k = 0; k < teeth; ++k)
            wires.push_back({cdb::Point(k * 200 + 100, 0), cdb::Point(k * 200 + 100, 1000)});
    } else {
        std::vector<cdb::Point> stairs{cdb::Point(0, 0)};
        for (int k = 0; k < n; ++k) {
            const cdb::Point& p = stairs.back();
            stairs.push_back(k % 2 ? cdb::Point(p.x, p.y + 200) : cdb::Point(p.x + 200, p.y));
        }
        for (size_t k = 1; k < stairs.size(); ++k)
            wires.push_back({stairs[k - 1], stairs[k]});
    }
    return wires;
}

void adoptBenchGraph(rtAdoptGraph& g, const std::vector<std::vector<cdb::Point>>& wires)
{
    g.clear();
    for (const auto& w : wires)
        g.addSegment(0, w[0].x, w[0].y, w[1].x, w[1].y);
}

// The adjacency found by comparing every segment with every node.
std::vector<std::vector<int>> adoptScanAdjacency(const rtAdoptGraph& g)
{
    std::vector<std::vector<int>> adj(g.nodes.size());
    std::vector<std::pair<int, int>> on;
    for (const rtAdoptGraph::Segment& s : g.segments) {
        on.clear();
        const bool horizontal = s.y0 == s.y1;
        for (size_t i = 0; i < g.nodes.size(); ++i) {
            const rtPoint3& p = g.nodes[i];
            if (p.z != s.layer)
                continue;
            if (horizontal && p.y == s.y0 && p.x >= std::min(s.x0, s.x1) && p.x <= std::max(s.x0, s.x1))
                on.emplace_back(p.x, int(i));
            else if (!horizontal && p.x == s.x0 && p.y >= std::min(s.y0, s.y1) && p.y <= std::max(s.y0, s.y1))
                on.emplace_back(p.y, int(i));
        }
        std::sort(on.begin(), on.end());
        for (size_t k = 1; k < on.size(); ++k)
            if (on[k].second != on[k - 1].second) {
                adj[size_t(on[k - 1].second)].push_back(on[k].second);
                adj[size_t(on[k].second)].push_back(on[k - 1].second);
            }
    }
    for (const auto& e : g.viaEdges) {
        adj[size_t(e.first)].push_back(e.second);
        adj[size_t(e.second)].push_back(e.first);
    }
    return adj;
}

void BM_AdoptGraph(benchmark::State& state)
{
    const auto wires = adoptBenchWires(int(state.range(0)), int(state.range(1)));
    rtAdoptGraph g;
    for (auto _ : state) {
        adoptBenchGraph(g, wires);
        g.buildAdjacency();
        benchmark::DoNotOptimize(g.adjacency.data());
    }
    state.counters["nodes"] = double(g.nodes.size());
    state.counters["ns per segment"] = benchmark::Counter(double(wires.size()) * 1e-9,
                                                          benchmark::Counter::kIsIterationInvariantRate |
                                                              benchmark::Counter::kInvert);
}

void BM_AdoptGraphScan(benchmark::State& state)
{
    const int n = int(state.range(0));
    if (n >= 100000 && !std::getenv("WEAVE_ADOPT_SCAN_HUGE")) {
        state.SkipWithError("set WEAVE_ADOPT_SCAN_HUGE=1 to run the quadratic scan at 1e5");
        return;
    }
    const auto wires = adoptBenchWires(n, int(state.range(1)));
    rtAdoptGraph g;
    adoptBenchGraph(g, wires);
    g.buildAdjacency();
    std::vector<std::vector<int>> adj;
    for (auto _ : state) {
        adoptBenchGraph(g, wires);
        adj = adoptScanAdjacency(g);
        benchmark::DoNotOptimize(adj.data());
    }
    g.buildAdjacency();
    state.counters["same"] = adj == g.adjacency ? 1 : 0;
    state.counters["ns per segment"] = benchmark::Counter(double(wires.size()) * 1e-9,
                                                          benchmark::Counter::kIsIterationInvariantRate |
                                                              benchmark::Counter::kInvert);
}

void BM_AdoptRouting(benchmark::State& state)
{
    messageLog quiet;
    const int n = int(state.range(0));
    const int shape = int(state.range(1));
    rtDetailDesign d;
    rtDetailDesignSpec spec;
    spec.nets = 4;
    spec.route = false;
    static int s_made = 0;
    rtMakeDetailDesign(d, ("adoptBench" + std::to_string(++s_made)).c_str(), spec);
    const auto wires = adoptBenchWires(n, shape);
    auto record = std::make_shared<rtAdoptedRouting>();
    rtAdoptedRouting::Net& net = record->nets["adopted"];
    for (const auto& w : wires)
        net.wires.push_back({d.tech.m_layers[0].m_num, w});
    rtDetailRouter r(d.top, d.tech, nullptr);
    r.m_options.profile = false;
    r.m_options.adopted = record;
    r.m_nets.emplace_back();
    rtDetailRouter::NetState& ns = r.m_nets.back();
    ns.net = d.top->dbCreateNet("adopted");
    // Terminals at ends of the routing, spread along it: ten, or one per
    // ten segments.
    const int pins = state.range(2) ? std::max(n / 10, 10) : 10;
    for (int k = 0; k < pins; ++k) {
        const auto& w = wires[size_t(k) * (wires.size() - 1) / size_t(pins - 1)];
        rtDetailRouter::Terminal t;
        t.point = w[1];
        t.layer = 0;
        t.index = k;
        ns.terminals.push_back(t);
    }
    std::vector<unsigned char> loaded(1, 0);
    for (auto _ : state)
        r.adoptRouting(loaded);
    state.counters["pieces"] = double(ns.pieces.size());
    state.counters["failed"] = double(ns.failedPins);
    state.counters["ns per segment"] = benchmark::Counter(double(wires.size()) * 1e-9,
                                                          benchmark::Counter::kIsIterationInvariantRate |
                                                              benchmark::Counter::kInvert);
}

void adoptBenchSizes(benchmark::internal::Benchmark* b)
{
    for (int shape : {0, 1})
        for (int n : {100, 1000, 10000, 100000})
            b->Args({n, shape});
}

void adoptBenchPins(benchmark::internal::Benchmark* b)
{
    for (int shape : {0, 1})
        for (int n : {100, 1000, 10000, 100000})
            b->Args({n, shape, 0});
    for (int n : {1000, 10000, 100000})
        b->Args({n, 0, 1});
}

} // namespace

BENCHMARK(BM_AdoptGraph)->Apply(adoptBenchSizes)->Unit(benchmark::kMillisecond)->Apply([](auto* b) {
    BENCH_PAIRED(b);
});
BENCHMARK(BM_AdoptGraphScan)->Apply(adoptBenchSizes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_AdoptRouting)->Apply(adoptBenchPins)->Unit(benchmark::kMillisecond)->Apply([](auto* b) {
    BENCH_PAIRED(b);
});

int main(int argc, char** argv)
{
    if (int rc = benchMeasure::childMain(argc, argv); rc >= 0)
        return rc;
    db registry;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
