// Hierarchical window queries of a cell view against a brute-force scan of
// the flattened boxes and against Boost.Geometry's R-tree bulk-loaded with
// them, on generated three-level designs of 1e4 to 1e6 flattened shapes
// (a leaf of 100 boxes, arrayed 5 x 5 into a block, blocks arrayed in four
// orientations into the top), with windows of about 1, 100 and 10,000 hits.
// The hierarchical search also runs on 8 threads after dbPrepareSearch.
#include <benchmark/benchmark.h>

#include "vault_benchdesign.h"

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/box.hpp>
#include <boost/geometry/geometries/point.hpp>
#include <boost/geometry/index/rtree.hpp>

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "db_Array.h"
#include "db_Cell.h"
#include "db_CellView.h"
#include "db_Library.h"
#include "db_Registry.h"
#include "db_View.h"

namespace {

using namespace vaultBench;

design& designOf(int exponent)
{
    return vaultBench::designOf(exponent, "searchbench");
}

// 256 windows for about the given number of hits at the leaf's density of
// one box per 100 x 100, each centred on a random flattened box so that it
// lies where the design has boxes.
const std::vector<cdb::Rect>& windowsOf(int exponent, int hits)
{
    static std::map<std::pair<int, int>, std::vector<cdb::Rect>> s_windows;
    std::vector<cdb::Rect>& out = s_windows[{exponent, hits}];
    if (!out.empty())
        return out;
    const design& d = designOf(exponent);
    const int half = std::max(1, int(100 * std::sqrt(double(hits))) - 25) / 2;
    std::mt19937 rng(hits);
    std::uniform_int_distribution<size_t> pick(0, d.flat.size() - 1);
    while (out.size() < 256) {
        const cdb::Rect& b = d.flat[pick(rng)];
        const int cx = b.x1 + (b.x2 - b.x1) / 2, cy = b.y1 + (b.y2 - b.y1) / 2;
        out.emplace_back(cx - half, cy - half, cx + half, cy + half);
    }
    return out;
}

bool touches(const cdb::Rect& a, const cdb::Rect& b)
{
    return a.x1 <= b.x2 && b.x1 <= a.x2 && a.y1 <= b.y2 && b.y1 <= a.y2;
}

void BM_HierSearch(benchmark::State& state)
{
    const int exponent = int(state.range(0)), hits = int(state.range(1));
    design& d = designOf(exponent);
    const std::vector<cdb::Rect>& ws = windowsOf(exponent, hits);
    size_t next = size_t(state.thread_index()) * 37, found = 0;
    dbObjList<cdb::dbHierObj> list;
    for (auto _ : state) {
        d.top->dbGetHierOverlaps(list, ws[next++ % ws.size()], 1, false, 99, 0);
        found += size_t(list.count());
        for (cdb::dbHierObj* h : list)
            delete h;
        list.clear();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["hits_per_query"] = double(found) / double(state.iterations());
}

void BM_BruteForce(benchmark::State& state)
{
    const int exponent = int(state.range(0)), hits = int(state.range(1));
    const design& d = designOf(exponent);
    const std::vector<cdb::Rect>& ws = windowsOf(exponent, hits);
    size_t next = 0, found = 0;
    for (auto _ : state) {
        const cdb::Rect& w = ws[next++ % ws.size()];
        size_t n = 0;
        for (const cdb::Rect& r : d.flat)
            n += touches(r, w) && (r.x2 > r.x1 || r.y2 > r.y1);
        benchmark::DoNotOptimize(n);
        found += n;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["hits_per_query"] = double(found) / double(state.iterations());
}

void BM_RTree(benchmark::State& state)
{
    const int exponent = int(state.range(0)), hits = int(state.range(1));
    const design& d = designOf(exponent);
    const std::vector<cdb::Rect>& ws = windowsOf(exponent, hits);
    size_t next = 0, found = 0;
    std::vector<bgValue> result;
    for (auto _ : state) {
        const cdb::Rect& w = ws[next++ % ws.size()];
        result.clear();
        d.rtree.query(bgi::intersects(bgBox(bgPoint(w.x1, w.y1), bgPoint(w.x2, w.y2))), std::back_inserter(result));
        found += result.size();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["hits_per_query"] = double(found) / double(state.iterations());
}

void sizes(benchmark::internal::Benchmark* b)
{
    for (int exponent : {4, 5, 6})
        for (int hits : {1, 100, 10000})
            b->Args({exponent, hits});
}

BENCHMARK(BM_HierSearch)->Apply(sizes)->Unit(benchmark::kMicrosecond)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_BruteForce)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RTree)->Apply(sizes)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    db registry;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
