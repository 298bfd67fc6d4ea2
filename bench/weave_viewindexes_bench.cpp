// The spatial index builds of a routed view's layer containers, on one
// thread and spread over threads one container each (rtViewIndexesBuild).
// The view holds about as many objects as a 1e5-net routed design: 3.2
// million rectangles over eight layers, shared as a router leaves them (the
// lower metals and their vias hold most). Every repetition queues one object
// per layer, so that each container is built again whole, as after a pass
// that wrote into every layer.
//
// BM_ViewIndexesBuild/threads: wall per build of all containers. The ratio
// of 1 to 6 threads is bounded by the share of the largest container.
// BM_ViewIndexesPrepare/threads: wall per making the view ready for searches
// from threads after one object was queued per layer, as between the batches
// of a pass: little to do, so threads must not cost more than one does.
// Wall-clock medians of five repetitions.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "bench_CellView.h"
#include "db_Registry.h"
#include "rtViewIndexes.h"

namespace {

struct IndexDesign {
    std::unique_ptr<bench::topCell> top;

    IndexDesign()
    {
        top = std::make_unique<bench::topCell>(
            "viewIndexesBench", std::vector<const char*>{"M1", "V1", "M2", "V2", "M3", "V3", "M4", "V4"});
        // Thousandths of the objects per layer.
        const int share[] = {220, 150, 200, 110, 140, 60, 80, 40};
        constexpr int total = 3200000;
        std::mt19937 rng(11);
        std::uniform_int_distribution<int> at(0, 20000000), len(200, 20000);
        for (size_t l = 0; l < top->layers.size(); ++l)
            for (int k = 0; k < total / 1000 * share[l]; ++k) {
                const int x = at(rng), y = at(rng);
                const bool across = (l & 2) != 0;
                const cdb::Rect r = across ? cdb::Rect(x, y, x + 100, y + len(rng)) : cdb::Rect(x, y, x + len(rng), y + 100);
                top->cv->dbCreateRect(r, top->layers[l], false);
            }
        rtViewIndexesBuild(top->cv, 1);
    }
};

IndexDesign& design()
{
    static IndexDesign d;
    return d;
}

void BM_ViewIndexesBuild(benchmark::State& state)
{
    IndexDesign& d = design();
    const int threads = int(state.range(0));
    int k = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (short layer : d.top->layers)
            d.top->cv->dbCreateRect(cdb::Rect(k, k, k + 100, k + 100), layer, false);
        ++k;
        state.ResumeTiming();
        rtViewIndexesBuild(d.top->cv, threads);
    }
}

void BM_ViewIndexesPrepare(benchmark::State& state)
{
    IndexDesign& d = design();
    rtViewIndexesBuild(d.top->cv, 1);
    const int threads = int(state.range(0));
    int k = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (short layer : d.top->layers)
            d.top->cv->dbCreateRect(cdb::Rect(k, -k, k + 100, 100 - k), layer, false);
        ++k;
        state.ResumeTiming();
        rtViewIndexesPrepare(d.top->cv, threads);
    }
}

} // namespace

BENCHMARK(BM_ViewIndexesPrepare)
    ->Arg(1)
    ->Arg(6)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Iterations(200);

BENCHMARK(BM_ViewIndexesBuild)
    ->Arg(1)
    ->Arg(6)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Iterations(3);

int main(int argc, char** argv)
{
    db registry;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
