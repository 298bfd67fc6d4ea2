// Polygon measurements of the cell database against Boost.Geometry on the same
// rings: point containment, signed area and the removal of redundant vertices,
// on star-shaped rings of 4 to 10,000 vertices.
#include <benchmark/benchmark.h>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>

#include <cmath>
#include <random>
#include <vector>

#include "db_Point.h"
#include "db_Utils.h"

namespace {

namespace bg = boost::geometry;
using bgPoint = bg::model::d2::point_xy<double>;
using bgPolygon = bg::model::polygon<bgPoint, false, false>;

constexpr int s_Queries = 1024;

// A counter-clockwise star of n vertices (a square for n = 4) on even
// coordinates, so that the midpoints of its edges are lattice points.
std::vector<cdb::Point> star(int n)
{
    if (n == 4)
        return {{-100000, -100000}, {100000, -100000}, {100000, 100000}, {-100000, 100000}};
    std::vector<cdb::Point> ring;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n, r = i % 2 ? 50000.0 : 100000.0;
        ring.push_back({2 * int(std::lround(r * std::cos(a) / 2)), 2 * int(std::lround(r * std::sin(a) / 2))});
    }
    return ring;
}

// The star of n / 2 corners with the midpoint of every edge added: half of
// its vertices are redundant.
std::vector<cdb::Point> starWithMidpoints(int n)
{
    const std::vector<cdb::Point> corners = star(std::max(4, n / 2));
    std::vector<cdb::Point> ring;
    for (size_t i = 0; i < corners.size(); ++i) {
        const cdb::Point& a = corners[i];
        const cdb::Point& b = corners[(i + 1) % corners.size()];
        ring.push_back(a);
        ring.push_back({(a.x + b.x) / 2, (a.y + b.y) / 2});
    }
    return ring;
}

bgPolygon toBoost(const std::vector<cdb::Point>& ring)
{
    bgPolygon poly;
    for (const cdb::Point& p : ring)
        poly.outer().push_back(bgPoint(p.x, p.y));
    return poly;
}

std::vector<cdb::Point> queries()
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> d(-110000, 110000);
    std::vector<cdb::Point> out(s_Queries);
    for (cdb::Point& p : out)
        p = cdb::Point(d(rng), d(rng));
    return out;
}

void BM_ptInPoly(benchmark::State& state)
{
    std::vector<cdb::Point> ring = star(int(state.range(0)));
    const std::vector<cdb::Point> qs = queries();
    for (auto _ : state)
        for (const cdb::Point& q : qs)
            benchmark::DoNotOptimize(cdb::ptInPoly(ring.data(), unsigned(ring.size()), q));
    state.SetItemsProcessed(state.iterations() * s_Queries);
}

void BM_BoostWithin(benchmark::State& state)
{
    const bgPolygon poly = toBoost(star(int(state.range(0))));
    const std::vector<cdb::Point> qs = queries();
    for (auto _ : state)
        for (const cdb::Point& q : qs)
            benchmark::DoNotOptimize(bg::within(bgPoint(q.x, q.y), poly));
    state.SetItemsProcessed(state.iterations() * s_Queries);
}

void BM_areaPolygon(benchmark::State& state)
{
    std::vector<cdb::Point> ring = star(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(cdb::areaPolygon(ring.data(), unsigned(ring.size())));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_BoostArea(benchmark::State& state)
{
    const bgPolygon poly = toBoost(star(int(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(bg::area(poly));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Both sides copy the ring first, since the compaction works in place.
void BM_compressPoints(benchmark::State& state)
{
    const std::vector<cdb::Point> ring = starWithMidpoints(int(state.range(0)));
    std::vector<cdb::Point> work(ring.size());
    for (auto _ : state) {
        std::copy(ring.begin(), ring.end(), work.begin());
        unsigned n = unsigned(work.size());
        cdb::compressPoints(work.data(), n, true);
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(ring.size()));
}

// The peer: colinear vertices dropped by a zero-tolerance simplification.
void BM_BoostSimplify(benchmark::State& state)
{
    const bgPolygon poly = toBoost(starWithMidpoints(int(state.range(0))));
    bgPolygon out;
    for (auto _ : state) {
        bgPolygon work = poly;
        bg::simplify(work, out, 0.0);
        benchmark::DoNotOptimize(out.outer().size());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(poly.outer().size()));
}

void sizes(benchmark::internal::Benchmark* b)
{
    for (int n : {4, 10, 100, 1000, 10000})
        b->Arg(n);
}

BENCHMARK(BM_ptInPoly)->Apply(sizes);
BENCHMARK(BM_BoostWithin)->Apply(sizes);
BENCHMARK(BM_areaPolygon)->Apply(sizes);
BENCHMARK(BM_BoostArea)->Apply(sizes);
BENCHMARK(BM_compressPoints)->Apply(sizes);
BENCHMARK(BM_BoostSimplify)->Apply(sizes);

} // namespace

BENCHMARK_MAIN();
