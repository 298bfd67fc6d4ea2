// Rectilinear Steiner trees of the global router: time for 4 to 1,000 random
// pins in a 1,000 x 1,000 gcell square on 1 and 8 threads, and the tree's
// length against the database's own minimum spanning tree (db_mst) of the
// same pins, timed in the same run. Then the large nets (above
// grSteiner::kLargeNet points, built in about n log n): wall-time medians
// at 4,096, 16,384 and 65,536 pins with the length against db_mst, the growth
// from 4,096 to 65,536 pins timed side by side in one case, and digests of
// trees at and below the bound against those recorded from the candidate
// search before large nets went another way (same_as_before 1).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "bench_Measure.h"
#include "db_Mst.h"
#include "grSteiner.h"
#include "../tests/libcompass/gr_treedigest.h"

namespace {

std::vector<grPoint> randomPins(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::set<std::pair<int, int>> seen;
    std::vector<grPoint> out;
    while (out.size() < n) {
        const int x = int(rng() % 1000), y = int(rng() % 1000);
        if (seen.insert({x, y}).second)
            out.push_back({x, y});
    }
    return out;
}

long long mstLength(const std::vector<grPoint>& pins, db_mst& mst)
{
    mst.pts.clear();
    for (const grPoint& p : pins)
        mst.pts.push_back(cdb::Point(p.x, p.y));
    mst.npts = int32_t(pins.size());
    const auto& e = mst.getEdges();
    long long s = 0;
    for (size_t i = 1; i < pins.size(); ++i)
        s += std::abs(e[i].first.x - e[i].second.x) + std::abs(e[i].first.y - e[i].second.y);
    return s;
}

void BM_Steiner(benchmark::State& state)
{
    const size_t pins = size_t(state.range(0));
    const int threads = int(state.range(1));
    // Several pin sets for the small nets, so the ratio is an average.
    const unsigned sets = pins < 256 ? 16 : 1;
    std::vector<std::vector<grPoint>> inputs;
    double mstTotal = 0;
    db_mst mst;
    for (unsigned s = 0; s < sets; ++s) {
        inputs.push_back(randomPins(pins, 1000 + s));
        mstTotal += double(mstLength(inputs.back(), mst));
    }
    double steinerTotal = 0;
    for (auto _ : state) {
        steinerTotal = 0;
        for (const std::vector<grPoint>& in : inputs) {
            grSteiner st(in, threads);
            steinerTotal += st.length();
            benchmark::DoNotOptimize(st.edges().data());
        }
    }
    state.counters["vsMST"] = steinerTotal / mstTotal;
    state.counters["nets"] = sets;
}
BENCHMARK(BM_Steiner)
    ->ArgsProduct({{4, 16, 64, 256, 1000}, {1, 8}})
    ->ArgNames({"pins", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The peer: the spanning tree alone.
void BM_SpanningTree(benchmark::State& state)
{
    const std::vector<grPoint> in = randomPins(size_t(state.range(0)), 1000);
    db_mst mst;
    for (auto _ : state)
        benchmark::DoNotOptimize(mstLength(in, mst));
}
BENCHMARK(BM_SpanningTree)->Arg(4)->Arg(16)->Arg(64)->Arg(256)->Arg(1000)->ArgName("pins")->Unit(benchmark::kMicrosecond);

// Random distinct pins at the density of the small cases (one in 250
// gcells), so large nets are large fields rather than crowded ones.
std::vector<grPoint> largePins(size_t n)
{
    std::mt19937 rng(4242 + unsigned(n));
    const unsigned side = unsigned(std::sqrt(double(n) * 250.0));
    std::set<std::pair<int, int>> seen;
    std::vector<grPoint> out;
    while (out.size() < n) {
        const int x = int(rng() % side), y = int(rng() % side);
        if (seen.insert({x, y}).second)
            out.push_back({x, y});
    }
    return out;
}

void BM_SteinerLarge(benchmark::State& state)
{
    const std::vector<grPoint> in = largePins(size_t(state.range(0)));
    db_mst mst;
    const double spanning = double(mstLength(in, mst));
    int length = 0;
    for (auto _ : state) {
        grSteiner st(in, 1);
        length = st.length();
        benchmark::DoNotOptimize(st.edges().data());
    }
    state.counters["vsMST"] = double(length) / spanning;
}
BENCHMARK(BM_SteinerLarge)
    ->Arg(4096)
    ->Arg(16384)
    ->Arg(65536)
    ->ArgName("pins")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// 16 times the pins: the time of the larger tree over the smaller, both
// wall-time medians of 9 in this one case, the two sizes alternating so that
// a change of load hits both. The CPU-time ratio (process CPU, the build is
// single-threaded) is reported beside it: on a machine with more runnable
// threads than cores a job much longer than a time slice is stretched by
// the others' turns and a short one mostly is not.
void BM_SteinerGrowth(benchmark::State& state)
{
    const std::vector<grPoint> small = largePins(4096), large = largePins(65536);
    std::vector<double> wallSmall, wallLarge, cpuSmall, cpuLarge;
    const auto timeOne = [](const std::vector<grPoint>& in, std::vector<double>& wall, std::vector<double>& cpu) {
        const double w0 = benchMeasure::wallNow(), c0 = benchMeasure::cpuNow();
        benchmark::DoNotOptimize(grSteiner(in, 1).length());
        cpu.push_back(benchMeasure::cpuNow() - c0);
        wall.push_back(benchMeasure::wallNow() - w0);
    };
    for (auto _ : state)
        for (int r = 0; r < 9; ++r) {
            timeOne(small, wallSmall, cpuSmall);
            timeOne(large, wallLarge, cpuLarge);
        }
    using benchMeasure::median;
    state.counters["t4096_ms"] = median(wallSmall) * 1e3;
    state.counters["t65536_ms"] = median(wallLarge) * 1e3;
    state.counters["ratio"] = median(wallLarge) / median(wallSmall);
    state.counters["cpu_ratio"] = median(cpuLarge) / median(cpuSmall);
}
BENCHMARK(BM_SteinerGrowth)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Trees up to the bound: digests of edges and length equal those the
// candidate search gave before large nets changed method.
void BM_SteinerKept(benchmark::State& state)
{
    const size_t pins = size_t(state.range(0));
    const uint64_t before = pins == 100 ? 0xab848e23e4c35243ull : 0x0909c79cb4945057ull;
    // The recording drew pins as the unit test does: 77 + n as the seed.
    std::mt19937 rng(77 + unsigned(pins));
    std::set<std::pair<int, int>> seen;
    std::vector<grPoint> in;
    while (in.size() < pins) {
        const int x = int(rng() % 1000u), y = int(rng() % 1000u);
        if (seen.insert({x, y}).second)
            in.push_back({x, y});
    }
    bool same = true;
    for (auto _ : state)
        same = grTreeDigest(grSteiner(in, int(state.range(1)))) == before;
    state.counters["same_as_before"] = same ? 1 : 0;
}
BENCHMARK(BM_SteinerKept)
    ->Args({100, 1})
    ->Args({int(grSteiner::kLargeNet), 1})
    ->Args({int(grSteiner::kLargeNet), 8})
    ->ArgNames({"pins", "threads"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
