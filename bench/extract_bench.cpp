// Connectivity extraction: geomConnect on generated two-metal layouts of
// 1e4, 1e5 and 1e6 parts with a thread budget of 1 and 8, the graph build
// and the naming walk timed apart (from the operation's own report),
// against Boost.Polygon's connectivity extraction of the same boxes (the
// same job: metal1 with the cuts, metal2 with the cuts, then the
// components). saveInterconnect of the connected layers in shapes per
// second.
//
// Layout: a square grid of cells; metal1 bars span two cells of a row,
// metal2 bars two cells of a column, and half the cells, at random, hold a
// cut where the bars cross. About 1.5 parts a cell.
#include <benchmark/benchmark.h>

#include <boost/polygon/polygon.hpp>

#include <cmath>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench_CellView.h"
#include "bench_CheckMain.h"
#include "drcApi.h"
#include "drcApiExtract.h"
#include "geom_EdgeLayer.h"

namespace {

struct box {
    int x1, y1, x2, y2;
};

// The log: the last build and walk times geomConnect reported.
double s_build = 0, s_walk = 0;
void capture(const char* text)
{
    std::sscanf(text, "# INFO: Build connectivity took %lf", &s_build);
    std::sscanf(text, "# INFO: Graph search took %lf", &s_walk);
}

struct layout {
    std::vector<box> layers[3]; // metal1, cut, metal2
};

layout makeLayout(long parts)
{
    const int side = int(std::ceil(std::sqrt(parts / 1.5)));
    std::mt19937 rng(7);
    std::bernoulli_distribution cut(0.5);
    layout l;
    for (int j = 0; j < side; ++j)
        for (int i = (j % 2); i + 1 < side; i += 2)
            l.layers[0].push_back({100 * i + 10, 100 * j + 30, 100 * (i + 1) + 90, 100 * j + 70});
    for (int i = 0; i < side; ++i)
        for (int j = (i % 2); j + 1 < side; j += 2)
            l.layers[2].push_back({100 * i + 30, 100 * j + 10, 100 * i + 70, 100 * (j + 1) + 90});
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i)
            if (cut(rng))
                l.layers[1].push_back({100 * i + 40, 100 * j + 40, 100 * i + 60, 100 * j + 60});
    return l;
}

struct session {
    explicit session(const layout& l) : top("benchlib", {"metal1", "via1", "metal2"})
    {
        geomBegin(top.cv);
        for (int k = 0; k < 3; ++k)
            files[k] = bench::newSpillFile();
        restore(l);
    }
    ~session() { geomEnd(); }
    // Unnamed layers again, as geomGetShapes would give them.
    void restore(const layout& l)
    {
        for (int k = 0; k < 3; ++k) {
            auto* layer = new geom_EdgeLayer(top.layers[k], 4096, nullptr);
            int part = 0;
            for (const box& b : l.layers[k])
                layer->AddRect(b.x1, b.y1, b.x2, b.y2, part++);
            files[k]->store(layer);
        }
        g_netId = 0;
    }
    bench::topCell top;
    drcEdgeFile* files[3];
};

void BM_Connect(benchmark::State& state)
{
    const layout l = makeLayout(state.range(0));
    session s(l);
    const std::string budget = std::to_string(state.range(1));
    qputenv("TORVO_THREADED_EXTRACTION", budget.c_str());
    const int threads = g_numThreads;
    g_numThreads = 8;
    double build = 0, walk = 0;
    for (auto _ : state) {
        state.PauseTiming();
        s.restore(l);
        state.ResumeTiming();
        connectLayers group{s.files, 3};
        geomConnect(&group, 1);
        build += s_build;
        walk += s_walk;
    }
    g_numThreads = threads;
    qunsetenv("TORVO_THREADED_EXTRACTION");
    state.counters["build_s"] = benchmark::Counter(build, benchmark::Counter::kAvgIterations);
    state.counters["walk_s"] = benchmark::Counter(walk, benchmark::Counter::kAvgIterations);
    state.counters["nets"] = g_netId;
}

// The same components by Boost.Polygon, from the boxes in memory.
void BM_ConnectPeer(benchmark::State& state)
{
    namespace gtl = boost::polygon;
    const layout l = makeLayout(state.range(0));
    const std::size_t n1 = l.layers[0].size(), nv = l.layers[1].size(), n2 = l.layers[2].size();
    std::size_t components = 0;
    for (auto _ : state) {
        std::vector<std::size_t> parent(n1 + nv + n2);
        std::iota(parent.begin(), parent.end(), 0);
        auto find = [&](std::size_t i) {
            while (parent[i] != i)
                i = parent[i] = parent[parent[i]];
            return i;
        };
        for (int metal : {0, 2}) {
            gtl::connectivity_extraction_90<int> ce;
            std::vector<std::size_t> index;
            for (int k : {metal, 1}) {
                const std::size_t offset = k == 0 ? 0 : k == 1 ? n1 : n1 + nv;
                for (std::size_t i = 0; i < l.layers[k].size(); ++i) {
                    const box& b = l.layers[k][i];
                    ce.insert(gtl::rectangle_data<int>(b.x1, b.y1, b.x2, b.y2));
                    index.push_back(offset + i);
                }
            }
            std::vector<std::set<int>> graph(index.size());
            ce.extract(graph);
            for (std::size_t i = 0; i < graph.size(); ++i)
                for (int j : graph[i])
                    parent[find(index[i])] = find(index[std::size_t(j)]);
        }
        components = 0;
        for (std::size_t i = 0; i < parent.size(); ++i)
            components += find(i) == i;
        benchmark::DoNotOptimize(components);
    }
    state.counters["components"] = double(components);
}

void BM_SaveInterconnect(benchmark::State& state)
{
    const layout l = makeLayout(state.range(0));
    session s(l);
    connectLayers group{s.files, 3};
    geomConnect(&group, 1);
    int run = 0;
    long shapes = 0;
    for (auto _ : state) {
        const std::string view = "ext" + std::to_string(run++);
        setExtViewName(view.c_str());
        saveLayers records[3] = {{s.files[0], nullptr, nullptr}, {s.files[1], nullptr, nullptr},
                                 {s.files[2], nullptr, nullptr}};
        saveInterconnect(records, 3);
        for (int k = 0; k < 3; ++k)
            shapes += long(l.layers[k].size());
    }
    setExtViewName("extracted");
    state.counters["shapes_per_s"] = benchmark::Counter(double(shapes), benchmark::Counter::kIsRate);
}

void sizes(benchmark::internal::Benchmark* b)
{
    for (long parts : {10000L, 100000L, 1000000L})
        for (int budget : {1, 8})
            b->Args({parts, budget});
}

} // namespace

BENCHMARK(BM_Connect)->Apply(sizes)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true)
    ->UseRealTime();
BENCHMARK(BM_ConnectPeer)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond)
    ->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_SaveInterconnect)->RangeMultiplier(10)->Range(10000, 100000)->Unit(benchmark::kMillisecond)
    ->Iterations(2)->UseRealTime();

int main(int argc, char** argv)
{
    return bench::runCheckBenchmarks(argc, argv, capture);
}
