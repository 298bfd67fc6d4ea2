// Latency of getNearestSeg through a generated three-level design of 1e4 to
// 1e6 flattened boxes (a leaf of 100 boxes, arrayed 5 x 5 into a block,
// blocks arrayed in four orientations into the top), with a small window
// (radius 100: a box or two) and a large one (radius 2000: about 1,600
// boxes). The peer does the same job on the flattened boxes: a bulk-loaded
// Boost.Geometry R-tree finds the boxes touching the window and the nearest
// edge among them is measured.
#include <benchmark/benchmark.h>

#include "vault_benchdesign.h"

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/box.hpp>
#include <boost/geometry/geometries/point.hpp>
#include <boost/geometry/index/rtree.hpp>

#include <algorithm>
#include <climits>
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
#include "db_Segment.h"
#include "db_View.h"

namespace {

using namespace vaultBench;

design& designOf(int exponent)
{
    return vaultBench::designOf(exponent, "nearestbench");
}

// 256 query points, each beside a random flattened box.
const std::vector<cdb::Point>& pointsOf(int exponent)
{
    static std::map<int, std::vector<cdb::Point>> s_points;
    std::vector<cdb::Point>& out = s_points[exponent];
    if (!out.empty())
        return out;
    const design& d = designOf(exponent);
    std::mt19937 rng(exponent + 100);
    std::uniform_int_distribution<size_t> pick(0, d.flat.size() - 1);
    std::uniform_int_distribution<int> jitter(-60, 60);
    while (out.size() < 256) {
        const cdb::Rect& b = d.flat[pick(rng)];
        out.emplace_back(b.x1 + jitter(rng), b.y1 + jitter(rng));
    }
    return out;
}

double edgeDistance(const cdb::Point& p, int ax, int ay, int bx, int by)
{
    const double vx = double(bx) - ax, vy = double(by) - ay, wx = double(p.x) - ax, wy = double(p.y) - ay;
    const double len2 = vx * vx + vy * vy;
    const double t = len2 == 0 ? 0 : std::clamp((wx * vx + wy * vy) / len2, 0.0, 1.0);
    const double dx = wx - t * vx, dy = wy - t * vy;
    return std::sqrt(dx * dx + dy * dy);
}

void BM_NearestSeg(benchmark::State& state)
{
    const int exponent = int(state.range(0)), radius = int(state.range(1));
    design& d = designOf(exponent);
    const std::vector<cdb::Point>& ps = pointsOf(exponent);
    size_t next = 0, found = 0;
    for (auto _ : state) {
        int r = radius;
        const cdb::segment s = d.top->getNearestSeg(ps[next++ % ps.size()], r, 99);
        benchmark::DoNotOptimize(s.m_p1);
        found += r != INT_MAX;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["found"] = double(found) / double(state.iterations());
}

void BM_RTreeNearestEdge(benchmark::State& state)
{
    const int exponent = int(state.range(0)), radius = int(state.range(1));
    const design& d = designOf(exponent);
    const std::vector<cdb::Point>& ps = pointsOf(exponent);
    size_t next = 0, found = 0;
    std::vector<bgValue> result;
    for (auto _ : state) {
        const cdb::Point& p = ps[next++ % ps.size()];
        result.clear();
        d.rtree.query(bgi::intersects(bgBox(bgPoint(p.x - radius, p.y - radius), bgPoint(p.x + radius, p.y + radius))),
                      std::back_inserter(result));
        int best = INT_MAX;
        for (const bgValue& v : result) {
            const cdb::Rect& b = d.flat[v.second];
            const int sides[4][4] = {
                {b.x1, b.y1, b.x2, b.y1}, {b.x2, b.y1, b.x2, b.y2}, {b.x2, b.y2, b.x1, b.y2}, {b.x1, b.y2, b.x1, b.y1}};
            for (const auto& s : sides)
                best = std::min(best, int(edgeDistance(p, s[0], s[1], s[2], s[3])));
        }
        benchmark::DoNotOptimize(best);
        found += best != INT_MAX;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["found"] = double(found) / double(state.iterations());
}

void sizes(benchmark::internal::Benchmark* b)
{
    for (int exponent : {4, 5, 6})
        for (int radius : {100, 2000})
            b->Args({exponent, radius});
}

BENCHMARK(BM_NearestSeg)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RTreeNearestEdge)->Apply(sizes)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    db registry;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
