// The cell view's own work: rebuilding every layer's index through
// optimiseTrees (pool workers above 10000 objects) against the same rebuilds
// one container after another on the calling thread, and finding nets by
// name in the view's name table against a std::unordered_map of strings.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "db_CellView.h"
#include "db_Net.h"
#include "db_Registry.h"

namespace {

// Wire-like boxes over eight layers of uneven size (layer k holds about
// twice as many as layer k + 1), so that the largest-first order matters.
void fill(cdb::cellView& cv, int n)
{
    std::mt19937 rng{unsigned(n)};
    std::uniform_int_distribution<int> pos(0, 1000000);
    for (int i = 0; i < n; ++i) {
        short layer = 1;
        while (layer < 8 && (rng() & 1))
            ++layer;
        const int x = pos(rng), y = pos(rng);
        cv.dbCreateRect(cdb::Rect(x, y, x + 20 + int(rng() % 400), y + 10 + int(rng() % 20)), layer, false);
    }
}

void BM_OptimiseTrees(benchmark::State& state)
{
    cdb::cellView cv;
    fill(cv, int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(cv.optimiseTrees());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_OptimiseTreesOneThread(benchmark::State& state)
{
    cdb::cellView cv;
    fill(cv, int(state.range(0)));
    for (auto _ : state)
        for (const auto& entry : cv.lpps())
            entry.first->optimiseTree(true);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

std::vector<std::string> netNames(int n)
{
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i)
        names.push_back("top/block" + std::to_string(i % 97) + "/net" + std::to_string(i));
    return names;
}

void BM_FindNetByName(benchmark::State& state)
{
    const std::vector<std::string> names = netNames(int(state.range(0)));
    cdb::cellView cv;
    for (const std::string& name : names)
        cv.dbCreateNet(name.c_str());
    for (auto _ : state)
        for (const std::string& name : names)
            benchmark::DoNotOptimize(cv.dbFindNetByName(name.c_str()));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_FindNetStdMap(benchmark::State& state)
{
    const std::vector<std::string> names = netNames(int(state.range(0)));
    cdb::cellView cv;
    std::unordered_map<std::string, cdb::net*> map;
    for (const std::string& name : names)
        map.emplace(name, cv.dbCreateNet(name.c_str()));
    for (auto _ : state)
        for (const std::string& name : names)
            benchmark::DoNotOptimize(map.find(name));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_OptimiseTrees)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OptimiseTreesOneThread)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FindNetByName)->RangeMultiplier(10)->Range(100, 100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindNetStdMap)->RangeMultiplier(10)->Range(100, 100000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    db registry;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
