// Route set-up: the fixed-shape index built over 1e4 and 1e5 placed
// instances and asked for routing windows, each against a Boost.Geometry
// R-tree over the same shape boxes (bulk load and window queries), and the
// construction of connection routes for windows of 10, 30 and 100 pitches
// with the instances' shapes found through the hierarchy or in the index.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "db_Inst.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Rectangle.h"
#include "db_Techfile.h"
#include "db_Via.h"
#include "db_ViaInst.h"
#include "rtFixedShapes.h"
#include "rtGrid3D.h"
#include "rtHierObjs.h"
#include "rtRoute3D.h"
#include "rtTech.h"
#include "rtUtils.h"
#include "vault_benchdesign.h"

namespace {

namespace bgi = boost::geometry::index;
using vaultBench::bgBox;
using vaultBench::bgPoint;
using vaultBench::bgTree;
using vaultBench::bgValue;
using bench::newCellView;

using cdb::Point;
using cdb::Rect;

constexpr int pitch = 200;
constexpr int cellSide = 2000;
constexpr int cellStep = 2400;

cdb::rectangle* netRect(cdb::cellView* in, const Rect& r, short layer, cdb::net* n)
{
    cdb::rectangle* s = in->dbCreateRect(r, layer, false);
    if (n)
        s->setNet(n, false);
    return s;
}

// Rows of standard-cell-like instances in all eight orientations: three
// masters, each with two pins (M1 pin purpose, M2), other M1 metal, an M1
// blockage beside the pins and a via instance; nets join the pins of
// neighbouring instances; the third master's pin A lies in a second
// blockage. Routing layers M1 (horizontal), M2, M3 at pitch
// 200, vias VA (M1-M2) and VB (M2-M3).
struct design {
    cdb::library* lib = nullptr;
    cdb::cellView* top = nullptr;
    rtTech tech;
    std::unique_ptr<rtFixedShapes> fixed;
    Rect box;
    int side = 0;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
design& designOf(int instances)
{
    static std::map<int, design> s_designs;
    design& d = s_designs[instances];
    if (d.top)
        return d;
    d.lib = new cdb::library(("weaveSetup" + std::to_string(instances)).c_str());
    cdb::techFile* tech = d.lib->tech();
    auto routing = [tech](const char* name, db_RouteDir dir, int width, int spacing) {
        const short n = tech->createLayer(name, "net", false);
        tech->setLayerType(n, ROUTING);
        tech->setLayerDir(n, dir);
        tech->setLayerPitch(n, pitch);
        tech->setLayerWidth(n, width);
        tech->setLayerSpacing(n, spacing);
        return n;
    };
    auto cut = [tech](const char* name, int spacing) {
        const short n = tech->createLayer(name, "drawing", false);
        tech->setLayerType(n, CUT);
        tech->setLayerSpacing(n, spacing);
        return n;
    };
    const short m1 = routing("M1", HORIZONTAL, 60, 70);
    const short v1 = cut("V1", 80);
    const short m2 = routing("M2", VERTICAL, 70, 80);
    const short v2 = cut("V2", 90);
    const short m3 = routing("M3", HORIZONTAL, 80, 90);
    const short pin1 = tech->createLayer("M1", "pin", false);
    const short blk1 = tech->createLayer("M1", "boundary", false);
    auto via = [&d](const char* name, short lo, Rect loPad, short c, Rect cutRect, short hi, Rect hiPad) {
        auto* v = new cdb::via(name);
        v->addViaLayer(lo, loPad);
        v->addViaLayer(c, cutRect);
        v->addViaLayer(hi, hiPad);
        v->setViaDefault(true);
        d.lib->addVia(v, true);
    };
    via("VA", m1, Rect(-50, -30, 50, 30), v1, Rect(-20, -20, 20, 20), m2, Rect(-30, -50, 30, 50));
    via("VB", m2, Rect(-30, -50, 30, 50), v2, Rect(-25, -25, 25, 25), m3, Rect(-60, -40, 60, 40));

    std::mt19937 rng{unsigned(instances)};
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const char* masters[] = {"cellA", "cellB", "cellC"};
    for (const char* name : masters) {
        cdb::cellView* m = newCellView(d.lib, name);
        cdb::net* a = m->dbCreateNet("A");
        cdb::net* b = m->dbCreateNet("B");
        cdb::net* vdd = m->dbCreateNet("VDD");
        m->dbCreatePort(m->dbCreatePin("A", a, INPUT),
                        reinterpret_cast<cdb::shape*>(netRect(m, Rect(pick(100, 300), 300, 700, 360), pin1, a)));
        m->dbCreatePort(m->dbCreatePin("B", b, OUTPUT),
                        reinterpret_cast<cdb::shape*>(netRect(m, Rect(1300, pick(200, 500), 1370, 1400), m2, b)));
        cdb::pin* supply = m->dbCreatePin("VDD", vdd, INOUT);
        supply->setUse(4);
        m->dbCreatePort(supply, reinterpret_cast<cdb::shape*>(netRect(m, Rect(0, 1900, cellSide, 2000), m1, vdd)));
        netRect(m, Rect(200, 700, 900, 760), m1, a);
        netRect(m, Rect(800, 1100, 1200, 1160), m1, nullptr);
        m->dbCreateRect(Rect(1500, 100, 1900, pick(600, 1500)), blk1, false);
        if (name == masters[2]) // a blockage over pin A: corridors are cut
            m->dbCreateRect(Rect(50, 250, 800, 450), blk1, false);
        cdb::viaInst* vi = m->dbCreateViaInst("VA", Point(1335, 1000), R0);
        vi->setNet(b, false);
        m->dbCreateRect(Rect(0, 0, cellSide, cellSide), 4079, false);
        m->update(false);
    }

    d.top = newCellView(d.lib, "top");
    d.side = 1;
    while (d.side * d.side < instances)
        d.side++;
    const int span = d.side * cellStep + 1000;
    d.top->dbCreateRect(Rect(0, 0, span, span), 4079, false);
    const orient_t orients[] = {R0, R90, R180, R270, MX, MXR90, MY, MYR90};
    cdb::inst* previous = nullptr;
    for (int k = 0; k < instances; ++k) {
        const std::string name = "I" + std::to_string(k);
        const int col = k % d.side, row = k / d.side;
        // Turned placements are shifted back onto their slot.
        const orient_t o = orients[k % 8];
        const int dx = (o == R90 || o == R180 || o == MY || o == MXR90) ? cellSide : 0;
        const int dy = (o == R180 || o == R270 || o == MX || o == MXR90) ? cellSide : 0;
        cdb::inst* in = d.top->dbCreateInst(d.lib, masters[k % 3], "layout",
                                            Point(500 + col * cellStep + dx, 500 + row * cellStep + dy), o, 1.0,
                                            name.c_str());
        if (previous) {
            cdb::net* n = d.top->dbCreateNet(("N" + std::to_string(k)).c_str());
            n->dbCreateInstPin(previous, "B");
            n->dbCreateInstPin(in, "A");
        }
        previous = in;
    }
    d.top->update(false);
    d.tech.build(d.top, true);
    d.top->dbPrepareSearch();
    d.box = d.top->bBox();
    d.fixed = std::make_unique<rtFixedShapes>(d.top, d.tech);
    return d;
}
#pragma GCC diagnostic pop

// The shape boxes of each index (the routing layers, then the vias): the
// peer keeps one R-tree per index, as the obstacle collection asks one
// index per layer.
std::vector<std::vector<bgValue>> boxesOf(const rtFixedShapes& f)
{
    std::vector<std::vector<bgValue>> out;
    auto add = [&out](const rtFixedShapes::Index& index) {
        std::vector<bgValue>& values = out.emplace_back();
        for (const rtFixedShapes::Shape& s : index.shapes)
            values.push_back({bgBox(bgPoint(s.box.x1, s.box.y1), bgPoint(s.box.x2, s.box.y2)),
                              unsigned(values.size())});
    };
    for (const rtFixedShapes::Index& index : f.m_layers)
        add(index);
    add(f.m_vias);
    return out;
}

std::vector<Rect> windowsOf(const design& d, int pitches, int count)
{
    std::mt19937 rng{unsigned(pitches)};
    const int side = pitches * pitch;
    std::uniform_int_distribution<int> x(d.box.x1, std::max(d.box.x1, d.box.x2 - side)),
        y(d.box.y1, std::max(d.box.y1, d.box.y2 - side));
    std::vector<Rect> out;
    for (int k = 0; k < count; ++k) {
        const int a = x(rng), b = y(rng);
        out.push_back(Rect(a, b, a + side, b + side));
    }
    return out;
}

// The whole constructor: eight hierarchical searches and the binning.
void BM_FixedShapesBuild(benchmark::State& state)
{
    design& d = designOf(int(state.range(0)));
    size_t shapes = 0;
    for (auto _ : state) {
        rtFixedShapes f(d.top, d.tech);
        shapes = f.numShapes();
        benchmark::DoNotOptimize(f.m_parts.data());
    }
    state.counters["shapes"] = double(shapes);
    state.counters["corridors"] = double(d.fixed->m_corridors);
}

// The peer of the whole build: the same hierarchical searches (every
// routing layer's net, pin and boundary numbers, then the via instances),
// each hit's rectangles and placed box, and one R-tree bulk-loaded per
// routing layer and one for the vias; no corridors.
void BM_RtreeBuild(benchmark::State& state)
{
    design& d = designOf(int(state.range(0)));
    size_t shapes = 0;
    for (auto _ : state) {
        rtHierObjs hits;
        std::vector<Rect> rects;
        std::vector<bgTree> trees;
        auto load = [&](const std::vector<short>& numbers) {
            std::vector<bgValue> values;
            for (short number : numbers) {
                if (number < 0)
                    continue;
                d.top->dbGetHierOverlaps(hits, d.box, number, false, 99, 0);
                for (cdb::dbHierObj* hit = hits.first(); hit; hit = hits.next()) {
                    if (hit->m_cellView == d.top || !hit->m_obj)
                        continue;
                    if (number != cdb::viaInst::viaInstLayer) {
                        rtShapeRects(hit->m_obj, hit->m_transform, rects);
                        if (rects.empty())
                            continue;
                    }
                    const Rect b = rtPlaceRect(hit->m_obj->bBox(), hit->m_transform);
                    values.push_back({bgBox(bgPoint(b.x1, b.y1), bgPoint(b.x2, b.y2)), unsigned(values.size())});
                }
                hits.release();
            }
            shapes += values.size();
            trees.emplace_back(values.begin(), values.end());
        };
        shapes = 0;
        for (const rtLayer& l : d.tech.m_layers)
            load({l.m_num, l.m_pinNum, l.m_boundaryNum});
        load({cdb::viaInst::viaInstLayer});
        benchmark::DoNotOptimize(trees.data());
    }
    state.counters["shapes"] = double(shapes);
}

// Binning the shapes of every index again, against the peer's bulk load of
// the same boxes.
void BM_FixedShapesBin(benchmark::State& state)
{
    design& d = designOf(int(state.range(0)));
    std::vector<rtFixedShapes::Index> copies(d.fixed->m_layers);
    copies.push_back(d.fixed->m_vias);
    for (auto _ : state) {
        for (rtFixedShapes::Index& index : copies) {
            index.starts.clear();
            index.items.clear();
            d.fixed->bucket(index);
        }
        benchmark::DoNotOptimize(copies.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(d.fixed->numShapes()));
}

void BM_RtreeLoad(benchmark::State& state)
{
    design& d = designOf(int(state.range(0)));
    const std::vector<std::vector<bgValue>> values = boxesOf(*d.fixed);
    for (auto _ : state) {
        std::vector<bgTree> trees;
        for (const std::vector<bgValue>& v : values)
            trees.emplace_back(v.begin(), v.end());
        benchmark::DoNotOptimize(trees.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(d.fixed->numShapes()));
}

// Windows of 30 pitches: every index walked by the protocol, as the obstacle
// collection walks them, against the R-tree of each index.
void BM_FixedShapesQuery(benchmark::State& state)
{
    design& d = designOf(int(state.range(0)));
    const std::vector<Rect> windows = windowsOf(d, 30, 1024);
    size_t k = 0, found = 0;
    for (auto _ : state) {
        const Rect& w = windows[k++ & 1023];
        size_t n = 0;
        for (const rtFixedShapes::Index& index : d.fixed->m_layers)
            d.fixed->visit(index, w, [&n](const rtFixedShapes::Shape&) { ++n; });
        d.fixed->visit(d.fixed->m_vias, w, [&n](const rtFixedShapes::Shape&) { ++n; });
        found += n;
        benchmark::DoNotOptimize(n);
    }
    state.counters["shapes/query"] = double(found) / double(std::max<size_t>(k, 1));
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_RtreeQuery(benchmark::State& state)
{
    design& d = designOf(int(state.range(0)));
    std::vector<bgTree> trees;
    for (const std::vector<bgValue>& v : boxesOf(*d.fixed))
        trees.emplace_back(v.begin(), v.end());
    const std::vector<Rect> windows = windowsOf(d, 30, 1024);
    std::vector<bgValue> hits;
    size_t k = 0, found = 0;
    for (auto _ : state) {
        const Rect& w = windows[k++ & 1023];
        const bgBox box(bgPoint(w.x1, w.y1), bgPoint(w.x2, w.y2));
        size_t n = 0;
        for (const bgTree& tree : trees) {
            hits.clear();
            tree.query(bgi::intersects(box), std::back_inserter(hits));
            n += hits.size();
        }
        found += n;
        benchmark::DoNotOptimize(hits.data());
    }
    state.counters["shapes/query"] = double(found) / double(std::max<size_t>(k, 1));
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// One R-tree over the boxes of every index: one query for all layers, which
// cannot tell the layers apart without looking at each hit.
void BM_RtreeQueryAll(benchmark::State& state)
{
    design& d = designOf(int(state.range(0)));
    std::vector<bgValue> values;
    for (const std::vector<bgValue>& v : boxesOf(*d.fixed))
        values.insert(values.end(), v.begin(), v.end());
    const bgTree tree(values.begin(), values.end());
    const std::vector<Rect> windows = windowsOf(d, 30, 1024);
    std::vector<bgValue> hits;
    size_t k = 0, found = 0;
    for (auto _ : state) {
        const Rect& w = windows[k++ & 1023];
        hits.clear();
        tree.query(bgi::intersects(bgBox(bgPoint(w.x1, w.y1), bgPoint(w.x2, w.y2))), std::back_inserter(hits));
        found += hits.size();
        benchmark::DoNotOptimize(hits.data());
    }
    state.counters["shapes/query"] = double(found) / double(std::max<size_t>(k, 1));
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// A connection route of one net across a window of the given pitches on
// M1..M3, the instances' shapes from the hierarchy (0) or the index (1).
void BM_ConnectionRoute(benchmark::State& state)
{
    design& d = designOf(100000);
    const int pitches = int(state.range(0));
    const bool useIndex = state.range(1) != 0;
    const std::vector<Rect> windows = windowsOf(d, pitches, 64);
    rtRoute3D::Costs costs;
    rtRoute3D::Options options;
    options.useWindow = true;
    options.fixedShapes = useIndex ? d.fixed.get() : nullptr;
    size_t k = 0, obstacles = 0, nodes = 0;
    for (auto _ : state) {
        const Rect& w = windows[k++ & 63];
        options.window = w;
        rtRoute3D route(d.top, d.tech, "N7", Point(w.x1 + pitch, w.y1 + pitch), 0, Point(w.x2 - pitch, w.y2 - pitch),
                        1, costs, options);
        for (const auto& list : route.m_grid->m_metalObstacles)
            obstacles += list.size();
        nodes += size_t(route.m_grid->nodeCount());
    }
    state.counters["obstacles"] = double(obstacles) / double(std::max<size_t>(k, 1));
    state.counters["nodes"] = double(nodes) / double(std::max<size_t>(k, 1));
    state.SetItemsProcessed(int64_t(state.iterations()));
}

BENCHMARK(BM_FixedShapesBuild)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RtreeBuild)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FixedShapesBin)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RtreeLoad)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FixedShapesQuery)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RtreeQuery)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RtreeQueryAll)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConnectionRoute)
    ->ArgsProduct({{10, 30, 100}, {0, 1}})
    ->ArgNames({"pitches", "index"})
    ->Unit(benchmark::kMicrosecond);

} // namespace

// The registry starts the page allocator and the hash tables the database
// needs before any library exists. The technology view's notes on purposes
// the design lacks (no M2 pin layer) are dropped.
int main(int argc, char** argv)
{
    db registry;
    db::setLog([](const char*) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
