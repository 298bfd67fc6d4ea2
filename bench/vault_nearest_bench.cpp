// Latency of getNearestSeg through a generated three-level design of 1e4 to
// 1e6 flattened boxes (a leaf of 100 boxes, arrayed 5 x 5 into a block,
// blocks arrayed in four orientations into the top), with a small window
// (radius 100: a box or two) and a large one (radius 2000: about 1,600
// boxes). The peer does the same job on the flattened boxes: a bulk-loaded
// Boost.Geometry R-tree finds the boxes touching the window and the nearest
// edge among them is measured.
#include <benchmark/benchmark.h>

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

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using bgPoint = bg::model::point<int, 2, bg::cs::cartesian>;
using bgBox = bg::model::box<bgPoint>;
using bgValue = std::pair<bgBox, unsigned>;
using bgTree = bgi::rtree<bgValue, bgi::rstar<16>>;

constexpr int leafShapes = 100;
constexpr int leafPitch = 1000;
constexpr int blockSide = 5;
constexpr int blockPitch = leafPitch * blockSide;

struct design {
    cdb::cellView* top = nullptr;
    std::vector<cdb::Rect> flat;
    bgTree rtree;
};

cdb::cellView* newView(cdb::library* lib, const std::string& cellName)
{
    cdb::cell* c = lib->dbCreateCell(cellName.c_str());
    cdb::view* v = lib->dbCreateView("layout", maskLayout);
    auto* cv = new cdb::cellView;
    cv->lib(lib);
    cv->setCell(c);
    cv->setView(v);
    c->addCellView(cv);
    v->addCellView(cv);
    return cv;
}

// 4 · rows · cols · 25 · 100 flattened boxes.
design& designOf(int exponent)
{
    static std::map<int, design> s_designs;
    design& d = s_designs[exponent];
    if (d.top)
        return d;
    const std::string tag = "e" + std::to_string(exponent);
    auto* lib = new cdb::library(("nearestbench" + tag).c_str());
    std::mt19937 rng(exponent);
    std::uniform_int_distribution<int> pos(0, leafPitch - 40), size(10, 40);
    cdb::cellView* leaf = newView(lib, "leaf");
    for (int k = 0; k < leafShapes; ++k) {
        const int x = pos(rng), y = pos(rng);
        leaf->dbCreateRect(cdb::Rect(x, y, x + size(rng), y + size(rng)), 1, false);
    }
    leaf->update(false);
    cdb::cellView* block = newView(lib, "block");
    block->dbCreateArray(lib, "leaf", "layout", cdb::Point(0, 0), R0, 1, blockSide, blockSide, leafPitch,
                         leafPitch, "leaves");
    block->update(false);
    const int rows = exponent == 4 ? 1 : exponent == 5 ? 2 : 10;
    const int cols = exponent == 4 ? 1 : exponent == 5 ? 5 : 10;
    d.top = newView(lib, "top");
    const int w = cols * blockPitch + 10000, h = rows * blockPitch + 10000;
    struct quadrant {
        orient_t o;
        cdb::Point at;
    };
    const quadrant quadrants[] = {{R0, cdb::Point(0, 0)},
                                  {R90, cdb::Point(w + blockPitch, 0)},
                                  {MX, cdb::Point(0, h + blockPitch)},
                                  {R180, cdb::Point(w + blockPitch, h + blockPitch)}};
    for (const quadrant& q : quadrants)
        d.top->dbCreateArray(lib, "block", "layout", q.at, q.o, 1, uint16_t(rows), uint16_t(cols), blockPitch,
                             blockPitch, nullptr);
    d.top->update(false);
    d.top->dbPrepareSearch();

    dbObjList<cdb::dbHierObj> all;
    d.top->dbGetHierOverlaps(all, d.top->bBox(), 1, false, 99, 0);
    std::vector<bgValue> values;
    for (cdb::dbHierObj* hit : all) {
        const cdb::Rect r = hit->m_obj->bBox();
        const cdb::PointF a = hit->m_transform.map(r.x1, r.y1), b = hit->m_transform.map(r.x2, r.y2);
        const cdb::Rect placed(int(std::min(a.x, b.x)), int(std::min(a.y, b.y)), int(std::max(a.x, b.x)),
                               int(std::max(a.y, b.y)));
        values.push_back({bgBox(bgPoint(placed.x1, placed.y1), bgPoint(placed.x2, placed.y2)),
                          unsigned(d.flat.size())});
        d.flat.push_back(placed);
        delete hit;
    }
    all.clear();
    d.rtree = bgTree(values.begin(), values.end());
    return d;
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
