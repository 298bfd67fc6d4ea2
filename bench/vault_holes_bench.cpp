// Cutting many holes into one figure: dbCreateHoles (each hole's figure found
// through the layer's index, then one keyhole pass and one rewrite of the
// figure) against Boost.Polygon subtracting the same holes from the same box
// and handing out the polygon with its holes.
#include <benchmark/benchmark.h>

#include <boost/polygon/polygon.hpp>

#include <cmath>
#include <random>
#include <vector>

#include "db_CellView.h"
#include "db_Registry.h"

namespace {

namespace bp = boost::polygon;
using namespace boost::polygon::operators;

constexpr int pitch = 100;
constexpr int side = 50;

// n square holes on a grid of pitch 100 (jittered by up to 20), and the box
// that holds them with a margin of one pitch.
struct holeField {
    cdb::Rect box;
    std::vector<cdb::cellView::holeSpec> specs;
};

holeField makeField(int n)
{
    std::mt19937 rng{unsigned(n)};
    std::uniform_int_distribution<int> jitter(0, 20);
    const int perRow = int(std::ceil(std::sqrt(double(n))));
    holeField f;
    f.box = cdb::Rect(0, 0, (perRow + 1) * pitch + side, (perRow + 1) * pitch + side);
    for (int i = 0; i < n; ++i) {
        const int x = (1 + i % perRow) * pitch + jitter(rng), y = (1 + i / perRow) * pitch + jitter(rng);
        cdb::cellView::holeSpec s;
        s.x = {x, x + side, x + side, x};
        s.y = {y, y, y + side, y + side};
        f.specs.push_back(s);
    }
    return f;
}

void BM_CreateHoles(benchmark::State& state)
{
    holeField f = makeField(int(state.range(0)));
    for (auto _ : state) {
        cdb::cellView cv;
        cv.dbCreateRect(f.box, 1, false);
        benchmark::DoNotOptimize(cv.dbCreateHoles(f.specs, 1));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_BoostPolygonSubtract(benchmark::State& state)
{
    const holeField f = makeField(int(state.range(0)));
    using set90 = bp::polygon_90_set_data<int>;
    for (auto _ : state) {
        set90 outer, holes;
        outer.insert(bp::rectangle_data<int>(f.box.x1, f.box.y1, f.box.x2, f.box.y2));
        for (const auto& s : f.specs)
            holes.insert(bp::rectangle_data<int>(s.x[0], s.y[0], s.x[2], s.y[2]));
        outer -= holes;
        std::vector<bp::polygon_90_with_holes_data<int>> result;
        outer.get(result);
        benchmark::DoNotOptimize(result.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_CreateHoles)->RangeMultiplier(10)->Range(100, 10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BoostPolygonSubtract)->RangeMultiplier(10)->Range(100, 10000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    db registry;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
