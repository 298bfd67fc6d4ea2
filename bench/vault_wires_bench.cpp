// Wires: the per-segment rectangles that the detail router reads from every
// path, and the outlines that the checker builds from paths and multi-part
// paths, on Manhattan staircases growing by powers of ten. The peer is
// Boost.Geometry's mitred buffer of the same centre lines.
#include <benchmark/benchmark.h>

#include <boost/geometry.hpp>

#include <memory>
#include <random>
#include <vector>

#include "db_Mpp.h"
#include "db_Outline.h"
#include "db_Path.h"
#include "db_Registry.h"

namespace {

namespace bg = boost::geometry;
using bgPoint = bg::model::d2::point_xy<double>;
using bgPolygon = bg::model::polygon<bgPoint>;

// A staircase centre line of n points, steps of 100 to 500.
std::vector<cdb::Point> staircase(int n)
{
    // Seeding with n gives the same route for a given size on each call, so the benchmarks time
    // identical centre lines.
    std::mt19937 rng{unsigned(n)};
    std::vector<cdb::Point> pts{{0, 0}};
    for (int i = 1; i < n; ++i) {
        const cdb::Point& last = pts.back();
        // The remainder is 0 to 399, so a step is 100 to 499.
        const int step = 100 + int(rng() % 400);
        // Odd points move in x and even ones in y, so n = 4 goes right, up, right. Steps are
        // always positive, so the line never crosses itself.
        pts.push_back((i & 1) ? cdb::Point(last.x + step, last.y) : cdb::Point(last.x, last.y + step));
    }
    return pts;
}

// Both callers declare pts before the path, so the points outlive it.
std::unique_ptr<cdb::path> wire(std::vector<cdb::Point>& pts)
{
    auto p = std::make_unique<cdb::path>();
    p->width(40);
    p->setStyle(PATH_EXTEND);
    // Each end extension is half the width of 40.
    p->beginExt(20);
    p->endExt(20);
    p->ptlist(pts.data(), unsigned(pts.size()), true);
    return p;
}

void BM_PathSegmentRects(benchmark::State& state)
{
    std::vector<cdb::Point> pts = staircase(int(state.range(0)));
    auto p = wire(pts);
    for (auto _ : state) {
        long sum = 0;
        // n points make n - 1 segments. Writing k + 1 on the left avoids the unsigned wrap that
        // size() - 1 would give on an empty list.
        for (unsigned k = 0; k + 1 < pts.size(); ++k)
            sum += p->rectXLo(k) + p->rectYLo(k) + p->rectXHi(k) + p->rectYHi(k);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * (state.range(0) - 1));
}

// The path is built once, outside the timed loop. Each iteration pays for creating the outline and
// for freeing it when ring goes out of scope.
void BM_PathOutline(benchmark::State& state)
{
    std::vector<cdb::Point> pts = staircase(int(state.range(0)));
    auto p = wire(pts);
    for (auto _ : state) {
        unsigned n = 1;
        std::unique_ptr<cdb::Point[]> ring(p->createPolygon(nullptr, n, true));
        benchmark::DoNotOptimize(ring.get());
    }
    // Items here are points, not segments: 10 per iteration at the smallest size, against 9 in
    // BM_PathSegmentRects.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_MppShapes(benchmark::State& state)
{
    std::vector<cdb::Point> pts = staircase(int(state.range(0)));
    cdb::mpp m;
    m.ptlist(pts.data(), unsigned(pts.size()));
    cdb::mppLayer metal, cut;
    metal.m_width = 40;
    metal.m_layer = 10;
    cut.m_width = cut.m_length = 20;
    cut.m_space = 30;
    cut.m_layer = 11;
    m.addLayer(metal);
    m.addLayer(cut);
    for (auto _ : state) {
        std::unique_ptr<cdb::mpp::partShapes> shapes(m.createPolygons(1, 1));
        benchmark::DoNotOptimize(shapes->size());
    }
    // Counts centre-line points, not the shapes produced.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_BoostBuffer(benchmark::State& state)
{
    const std::vector<cdb::Point> pts = staircase(int(state.range(0)));
    bg::model::linestring<bgPoint> line;
    // Converting to double coordinates happens before timing starts.
    for (const cdb::Point& q : pts)
        line.emplace_back(q.x, q.y);
    for (auto _ : state) {
        bg::model::multi_polygon<bgPolygon> out;
        // A distance of 20 on both sides gives the width of 40 that wire() sets.
        bg::buffer(line, out, bg::strategy::buffer::distance_symmetric<double>(20),
                   bg::strategy::buffer::side_straight(), bg::strategy::buffer::join_miter(),
                   bg::strategy::buffer::end_flat(), bg::strategy::buffer::point_square());
        benchmark::DoNotOptimize(out.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void sizes(benchmark::internal::Benchmark* b)
{
    // Yields five sizes: 10, 100, 1000, 10000 and 100000.
    b->RangeMultiplier(10)->Range(10, 100000)->Unit(benchmark::kMicrosecond);
}

} // namespace

BENCHMARK(BM_PathSegmentRects)->Apply(sizes);
BENCHMARK(BM_PathOutline)->Apply(sizes);
BENCHMARK(BM_MppShapes)->Apply(sizes);
BENCHMARK(BM_BoostBuffer)->Apply(sizes);

int main(int argc, char** argv)
{
    // The registry starts the page allocator the figures live on.
    db registry;
    // Flags such as the filter must be parsed before the run. The registry, declared earlier,
    // outlives every benchmark.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
