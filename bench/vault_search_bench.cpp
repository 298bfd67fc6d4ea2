// Hierarchical window queries of a cell view against a brute-force scan of
// the flattened boxes and against Boost.Geometry's R-tree bulk-loaded with
// them, on generated three-level designs of 1e4 to 1e6 flattened shapes
// (a leaf of 100 boxes, arrayed 5 x 5 into a block, blocks arrayed in four
// orientations into the top), with windows of about 1, 100 and 10,000 hits.
// The hierarchical search also runs on 8 threads after dbPrepareSearch.
#include <benchmark/benchmark.h>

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
    cdb::Rect box;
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

// Top arrays of rows x cols blocks in each of four orientations: 4 · rows ·
// cols · 25 · 100 flattened shapes.
design& designOf(int exponent)
{
    static std::map<int, design> s_designs;
    design& d = s_designs[exponent];
    if (d.top)
        return d;
    const std::string tag = "e" + std::to_string(exponent);
    auto* lib = new cdb::library(("searchbench" + tag).c_str());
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
    // Each orientation's element (0, 0) is shifted back onto its quadrant.
    const quadrant quadrants[] = {{R0, cdb::Point(0, 0)},
                                  {R90, cdb::Point(w + blockPitch, 0)},
                                  {MX, cdb::Point(0, h + blockPitch)},
                                  {R180, cdb::Point(w + blockPitch, h + blockPitch)}};
    for (const quadrant& q : quadrants)
        d.top->dbCreateArray(lib, "block", "layout", q.at, q.o, 1, uint16_t(rows), uint16_t(cols), blockPitch,
                             blockPitch, nullptr);
    d.top->update(false);
    d.top->dbPrepareSearch();
    d.box = d.top->bBox();

    dbObjList<cdb::dbHierObj> all;
    d.top->dbGetHierOverlaps(all, d.box, 1, false, 99, 0);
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
