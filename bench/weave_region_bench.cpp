// Region search grids per connection, on clip regions of 10, 20 and 40 nets
// (a 6000 x 6000 clip on three layers, 200 foreign wires in the base grid,
// each net with 8 base and 8 routed wires): the shared grid (the net's
// owners skipped), the thread's cached private copy taken again, and the
// private copy rebuilt for every connection (copy of the base grid, other
// nets' shapes added). Goal: the first two faster than the rebuild at every
// size. Wall-clock medians of five repetitions.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "bench_Measure.h"
#include "db_Registry.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtGrid3D.h"
#include "../tests/libweave/rt_gridtech.h"

namespace {

struct BenchRegion {
    rtGridTech t{6000};
    rtDetailRouter router{nullptr, t.tech, nullptr};
    rtDetailRouter::Region* R = nullptr;

    explicit BenchRegion(int nets)
    {
        std::mt19937 rng{unsigned(nets)};
        router.m_region = std::make_unique<rtDetailRouter::Region>();
        R = router.m_region.get();
        R->box = cdb::Rect(0, 0, 6000, 6000);
        R->baseGrid = std::make_unique<rtGrid3D>(t.tech, R->box, 0, 2, std::vector<cdb::Rect>{}, 0, false, nullptr);
        R->baseVersion = 1;
        std::uniform_int_distribution<int> pos(0, 5800), len(40, 600), lz(0, 2);
        auto wire = [&]() {
            const int z = lz(rng);
            const rtLayer& l = t.tech.m_layers[size_t(z)];
            const int x = pos(rng), y = pos(rng), n = len(rng);
            return rtGridShapes::Metal{
                z, l.m_horizontal ? cdb::Rect(x, y, x + n, y + l.m_width) : cdb::Rect(x, y, x + l.m_width, y + n), 0,
                0};
        };
        for (int k = 0; k < 200; ++k) {
            const rtGridShapes::Metal m = wire();
            R->baseGrid->addMetalObstacle(m.layer, m.box, false);
        }
        R->baseGrid->indexObstacles();
        router.m_nets.resize(size_t(nets));
        R->baseShapes.resize(size_t(nets));
        R->countedShapes.resize(size_t(nets));
        for (size_t i = 0; i < size_t(nets); ++i) {
            R->nets.push_back(i);
            for (int k = 0; k < 8; ++k) {
                R->baseShapes[i].metal.push_back(wire());
                R->countedShapes[i].metal.push_back(wire());
            }
        }
    }
};

enum Mode { Shared, CacheHit, Rebuilt };

void runRegionGrid(benchmark::State& state, Mode mode)
{
    const int nets = int(state.range(0));
    t_GridCache = rtDetailRouter::GridCache();
    BenchRegion b(nets);
    b.router.m_options.sharedGrid = mode == Shared;
    std::vector<std::pair<int, cdb::Rect>> own;
    std::vector<rtRoute3D::CostBox> boxes;
    // The shared grid or the cached copy exists before the timing starts.
    t_GridCache.grid = b.router.regionGrid(0, own, boxes, nullptr);
    int k = 0;
    for (auto _ : state) {
        const int ri = mode == CacheHit ? 0 : k % nets;
        ++k;
        if (mode == Rebuilt)
            b.R->baseVersion += 1;
        boxes.clear();
        std::unique_ptr<rtGrid3D> g = b.router.regionGrid(ri, own, boxes, nullptr);
        benchmark::DoNotOptimize(g.get());
        benchmark::DoNotOptimize(b.R->searchGrid);
        if (g)
            t_GridCache.grid = std::move(g);
    }
    state.counters["cacheHits"] = double(b.router.m_stats.clipCounters.gridCacheHits);
    t_GridCache = rtDetailRouter::GridCache();
}

void BM_RegionGridShared(benchmark::State& state) { runRegionGrid(state, Shared); }
void BM_RegionGridCacheHit(benchmark::State& state) { runRegionGrid(state, CacheHit); }
void BM_RegionGridRebuilt(benchmark::State& state) { runRegionGrid(state, Rebuilt); }

void sizes(benchmark::internal::Benchmark* b)
{
    BENCH_PAIRED(b->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMicrosecond));
}

BENCHMARK(BM_RegionGridShared)->Apply(sizes);
BENCHMARK(BM_RegionGridCacheHit)->Apply(sizes);
BENCHMARK(BM_RegionGridRebuilt)->Apply(sizes);

} // namespace

int main(int argc, char** argv)
{
    // The registry starts the page allocator the lattice's vias live in.
    db registry;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
