// Filling a cell view with figures: rectangles and polygons created through
// the view (the index insertions are deferred) and one update() that builds
// every layer's index, against loading the same boxes into Boost.Geometry's
// packed R-tree.
#include <benchmark/benchmark.h>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/box.hpp>
#include <boost/geometry/geometries/point.hpp>
#include <boost/geometry/index/rtree.hpp>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "db_CellView.h"
#include "db_Registry.h"

namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using bgPoint = bg::model::point<int, 2, bg::cs::cartesian>;
using bgBox = bg::model::box<bgPoint>;
using bgValue = std::pair<bgBox, unsigned>;

// Wire-like boxes at one box per 100 x 100 on average, over four layers.
std::vector<cdb::Rect> wireBoxes(int n)
{
    std::mt19937 rng{unsigned(n)};
    const int field = int(std::sqrt(double(n)) * 100);
    std::uniform_int_distribution<int> pos(0, field);
    std::vector<cdb::Rect> out;
    out.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        const int x = pos(rng), y = pos(rng);
        const int len = 20 + int(rng() % 400), width = 10 + int(rng() % 20);
        out.push_back((rng() & 1) ? cdb::Rect(x, y, x + len, y + width) : cdb::Rect(x, y, x + width, y + len));
    }
    return out;
}

void BM_CreateRects(benchmark::State& state)
{
    const std::vector<cdb::Rect> boxes = wireBoxes(int(state.range(0)));
    for (auto _ : state) {
        cdb::cellView cv;
        short layer = 0;
        for (const cdb::Rect& r : boxes)
            benchmark::DoNotOptimize(cv.dbCreateRect(r, short(1 + (layer++ & 3)), false));
        cv.update(false);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Box outlines, so that every other one (keepPolygon clear) comes out as a
// rectangle and the rest as polygons.
void BM_CreatePolygons(benchmark::State& state)
{
    const std::vector<cdb::Rect> boxes = wireBoxes(int(state.range(0)));
    for (auto _ : state) {
        cdb::cellView cv;
        bool keep = false;
        for (const cdb::Rect& r : boxes) {
            cdb::Point pts[4] = {{r.x1, r.y1}, {r.x2, r.y1}, {r.x2, r.y2}, {r.x1, r.y2}};
            benchmark::DoNotOptimize(cv.dbCreatePolygon(pts, 4, 1, keep));
            keep = !keep;
        }
        cv.update(false);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_RTreePackedLoad(benchmark::State& state)
{
    const std::vector<cdb::Rect> boxes = wireBoxes(int(state.range(0)));
    for (auto _ : state) {
        std::vector<bgValue> values;
        values.reserve(boxes.size());
        unsigned i = 0;
        for (const cdb::Rect& r : boxes)
            values.emplace_back(bgBox(bgPoint(r.x1, r.y1), bgPoint(r.x2, r.y2)), i++);
        bgi::rtree<bgValue, bgi::rstar<16>> tree(values.begin(), values.end());
        benchmark::DoNotOptimize(tree.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_CreateRects)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CreatePolygons)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RTreePackedLoad)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    db registry;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
