// Rectilinear Steiner trees of the global router: time for 4 to 1,000 random
// pins in a 1,000 x 1,000 gcell square on 1 and 8 threads, and the tree's
// length against the database's own minimum spanning tree (db_mst) of the
// same pins, timed in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "db_Mst.h"
#include "grSteiner.h"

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

} // namespace

BENCHMARK_MAIN();
