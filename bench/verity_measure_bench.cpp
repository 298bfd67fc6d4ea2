// The measurement layer against Boost.Geometry's R-tree on the same rings:
// building (finish: cell size, grids, hole attachment) and device-sized
// window queries over 1e3, 1e4 and 1e5 rings, plus the coverage test and a
// device measurement of a gate-sized polygon.
//
// Layout: diffusion-like rectangles at constant density (one a 100 x 100
// area), every tenth with a hole, and one ring spanning the whole field (a
// well), which the grid keeps out of its cells.
#include <benchmark/benchmark.h>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/box.hpp>
#include <boost/geometry/geometries/point.hpp>
#include <boost/geometry/index/rtree.hpp>

#include <array>
#include <cmath>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "extractGeom.h"
#include "measureLayer.h"

namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using bgPoint = bg::model::point<int, 2, bg::cs::cartesian>;
using bgBox = bg::model::box<bgPoint>;
using bgValue = std::pair<bgBox, unsigned>;
using bgTree = bgi::rtree<bgValue, bgi::rstar<16>>;

// One generated layout, kept as plain coordinates so that the layer and the R-tree are built from
// the same input. The drawn positions lie in 0..field on both axes.
struct ringSet {
    int field = 0;
    // x1, y1, x2, y2 and whether it is a hole.
    std::vector<std::array<int, 5>> rings;
};

// The layout of n drawn rings, made on first use and kept until exit. The returned reference stays
// valid when other sizes are added, because a std::map does not move its elements.
const ringSet& rings(int n)
{
    static std::map<int, ringSet> s_sets;
    ringSet& set = s_sets[n];
    if (!set.rings.empty())
        return set;
    // Seeding with n gives each size the same layout in every run.
    std::mt19937 rng(n);
    // For n = 1000 the side is int(31.62 * 100) = 3162, which is about 10,000 square units per
    // ring.
    set.field = int(std::sqrt(double(n)) * 100);
    std::uniform_int_distribution<int> pos(0, set.field), size(20, 80);
    // The extra 100 keeps everything within this ring: a rectangle reaches at most field + 80, and
    // a query window at most field + 100.
    set.rings.push_back({0, 0, set.field + 100, set.field + 100, 0});
    for (int i = 1; i < n; ++i) {
        const int x = pos(rng), y = pos(rng), w = size(rng), h = size(rng);
        set.rings.push_back({x, y, x + w, y + h, 0});
        // The hole is the middle half of the rectangle just added: x = 100 and w = 40 give 110 to
        // 130. Sides of at least 20 keep it from collapsing. Holes come on top of n, so n = 1000
        // yields 1099 entries.
        if (i % 10 == 0)
            set.rings.push_back({x + w / 4, y + h / 4, x + 3 * w / 4, y + 3 * h / 4, 1});
    }
    return set;
}

void fill(measureLayer& layer, const ringSet& set)
{
    for (const auto& r : set.rings) {
        // Corners run the same way round for outer rings and holes, so only the flag passed below
        // tells them apart.
        const int x[4] = {r[0], r[2], r[2], r[0]}, y[4] = {r[1], r[1], r[3], r[3]};
        layer(x, y, nullptr, 4, r[4] != 0, nullptr);
    }
}

// The finished layer of n rings, built once.
const measureLayer& finished(int n)
{
    // The library may call a benchmark function several times while it settles on an iteration
    // count, and three benchmarks share these layers, so each size is built once, outside the
    // timed loops.
    static std::map<int, std::unique_ptr<measureLayer>> s_layers;
    std::unique_ptr<measureLayer>& layer = s_layers[n];
    if (!layer) {
        layer = std::make_unique<measureLayer>();
        fill(*layer, rings(n));
        layer->finish();
    }
    return *layer;
}

void BM_MeasureLayerBuild(benchmark::State& state)
{
    const ringSet& set = rings(int(state.range(0)));
    for (auto _ : state) {
        // The layer is made anew in each iteration, so its construction and destruction are timed
        // along with the filling and finish().
        measureLayer layer;
        fill(layer, set);
        layer.finish();
        benchmark::DoNotOptimize(layer.box);
    }
    // Counts the entries really added, holes included, not the nominal n.
    state.SetItemsProcessed(state.iterations() * int64_t(set.rings.size()));
}

void BM_RTreeBuild(benchmark::State& state)
{
    const ringSet& set = rings(int(state.range(0)));
    for (auto _ : state) {
        // Collecting the boxes is timed too, as the counterpart of fill() in the layer's build.
        std::vector<bgValue> values;
        for (unsigned i = 0; i < set.rings.size(); ++i) {
            const auto& r = set.rings[i];
            values.emplace_back(bgBox(bgPoint(r[0], r[1]), bgPoint(r[2], r[3])), i);
        }
        // The range constructor bulk-loads the tree, which is faster than inserting the values one
        // by one.
        bgTree tree(values.begin(), values.end());
        benchmark::DoNotOptimize(tree.size());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(set.rings.size()));
}

// Device-sized windows (a gate and its neighbourhood) at random places.
std::vector<cdb::Rect> windows(const ringSet& set)
{
    // The fixed seed gives both query benchmarks the same windows for a given layout.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pos(0, set.field);
    std::vector<cdb::Rect> out;
    for (int i = 0; i < 1024; ++i) {
        const int x = pos(rng), y = pos(rng);
        out.emplace_back(x, y, x + 100, y + 40);
    }
    return out;
}

void BM_MeasureLayerQuery(benchmark::State& state)
{
    const ringSet& set = rings(int(state.range(0)));
    const measureLayer& layer = finished(int(state.range(0)));
    const std::vector<cdb::Rect> w = windows(set);
    std::vector<unsigned> out;
    size_t k = 0;
    for (auto _ : state) {
        // The index wraps, so iteration 1024 takes window 0 again.
        layer.query(w[k++ % w.size()], out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_RTreeQuery(benchmark::State& state)
{
    const ringSet& set = rings(int(state.range(0)));
    std::vector<bgValue> values;
    for (unsigned i = 0; i < set.rings.size(); ++i) {
        const auto& r = set.rings[i];
        // Holes stay out of this tree, as the layer answers for them separately through
        // queryHoles. The stored i remains the position in set.rings: after the first hole, at 11,
        // the value at position 11 carries 12.
        if (!r[4])
            values.emplace_back(bgBox(bgPoint(r[0], r[1]), bgPoint(r[2], r[3])), i);
    }
    bgTree tree(values.begin(), values.end());
    const std::vector<cdb::Rect> w = windows(set);
    std::vector<bgValue> out;
    size_t k = 0;
    for (auto _ : state) {
        const cdb::Rect& r = w[k++ % w.size()];
        // The inserter appends, so without this the hits of earlier windows would pile up.
        // Clearing keeps the capacity.
        out.clear();
        tree.query(bgi::intersects(bgBox(bgPoint(r.x1, r.y1), bgPoint(r.x2, r.y2))), std::back_inserter(out));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_MeasureLayerCovers(benchmark::State& state)
{
    const ringSet& set = rings(int(state.range(0)));
    const measureLayer& layer = finished(int(state.range(0)));
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> pos(0, set.field);
    int covered = 0;
    // Drawing the two coordinates is part of the measured time.
    for (auto _ : state)
        covered += layer.covers(pos(rng), pos(rng));
    benchmark::DoNotOptimize(covered);
    state.SetItemsProcessed(state.iterations());
}

// The ring-relative measures of one gate-sized polygon: touching rings,
// overlap and shared length, as a recogniser evaluates a parameter list.
void BM_MeasureGate(benchmark::State& state)
{
    const ringSet& set = rings(int(state.range(0)));
    const measureLayer& layer = finished(int(state.range(0)));
    const std::vector<cdb::Rect> w = windows(set);
    std::vector<unsigned> outer, holes;
    size_t k = 0;
    double sum = 0;
    for (auto _ : state) {
        const cdb::Rect& r = w[k++ % w.size()];
        const int x[4] = {r.x1, r.x2, r.x2, r.x1}, y[4] = {r.y1, r.y1, r.y2, r.y2};
        // One unit wider on each side, so that a ring which merely abuts the polygon overlaps the
        // search box instead of just meeting its edge.
        const cdb::Rect box(r.x1 - 1, r.y1 - 1, r.x2 + 1, r.y2 + 1);
        layer.query(box, outer);
        layer.queryHoles(box, holes);
        for (unsigned i : outer) {
            const measureLayer::ring& g = layer.rings[i];
            const unsigned n = unsigned(g.x.size());
            // The wider box also brings in rings that do not reach the polygon, and these are
            // dropped before the costlier measures.
            if (extractGeom::polysTouch(x, y, 4, g.x.data(), g.y.data(), n))
                sum += extractGeom::intersectionArea(x, y, 4, g.x.data(), g.y.data(), n) +
                       extractGeom::coincidentLength(x, y, 4, g.x.data(), g.y.data(), n);
        }
        double both, outside, inside, neither;
        // Takes the indices found by both queries above, so it has to follow them. Areas and
        // lengths are added into one sum only to keep the results in use.
        extractGeom::edgeSides(x, y, 4, layer, outer, holes, both, outside, inside, neither);
        sum += both + outside;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

} // namespace

// The multiplier has to be set before Range, which uses it to pick the sizes 1000, 10000 and
// 100000. The default of 8 would give 1000, 4096, 32768 and 100000.
BENCHMARK(BM_MeasureLayerBuild)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RTreeBuild)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeasureLayerQuery)->RangeMultiplier(10)->Range(1000, 100000);
BENCHMARK(BM_RTreeQuery)->RangeMultiplier(10)->Range(1000, 100000);
BENCHMARK(BM_MeasureLayerCovers)->RangeMultiplier(10)->Range(1000, 100000);
BENCHMARK(BM_MeasureGate)->RangeMultiplier(10)->Range(1000, 100000);

BENCHMARK_MAIN();
