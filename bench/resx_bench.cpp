// Resistance extraction of one routed net of 10, 1e2, 1e3 and 1e4 polygons:
// metal1 and metal2 bars in a staircase, joined by clusters of two cuts, a
// device terminal at each end and a pin label on every tenth bar. Timed per
// net and per polygon, with and without reduction; the fracture and the
// polygons' networks are each timed apart.
// Goal: ten times the polygons in at most twelve times the time.
//
// Field-solved polygons: one square plate with four pins solved whole, its
// time against the solver's cell limit up to the default 200,000.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>

#include <string>
#include <vector>

#include "bench_CellView.h"
#include "bench_CheckMain.h"
#include "db_Names.h"
#include "drcApi.h"
#include "geom_EdgeLayer.h"
#include "geom_Net.h"
#include "resApi.h"
#include "resxExtractor.h"

namespace {

struct box {
    int x1, y1, x2, y2;
};

// A staircase net of n bars: bar i runs right on metal1 (i even) or up on
// metal2 (i odd), overlapping the next at a cluster of two cuts.
struct staircase {
    std::vector<box> layers[4]; // metal1, cut, metal2, device
    std::vector<std::pair<int, int>> labels;
};

staircase makeNet(int bars)
{
    staircase s;
    int x = 0, y = 0;
    for (int i = 0; i < bars; ++i) {
        if (i % 2 == 0) {
            s.layers[0].push_back({x, y, x + 10000, y + 1000});
            x += 9000;
        } else {
            s.layers[2].push_back({x, y, x + 1000, y + 10000});
            y += 9000;
        }
        if (i + 1 < bars) {
            s.layers[1].push_back({x + 200, y + 200, x + 400, y + 400});
            s.layers[1].push_back({x + 600, y + 200, x + 800, y + 400});
        }
        if (i % 10 == 0 && i % 2 == 0)
            s.labels.push_back({x - 4000, y + 500});
    }
    s.layers[3].push_back({-1000, 0, 0, 1000});
    s.layers[3].push_back(bars % 2 ? box{x + 1000, y, x + 2000, y + 1000} : box{x, y + 10000, x + 1000, y + 11000});
    return s;
}

// A routed net whose metal1 wires branch: combs of equal-width wires, each a
// trunk with branches standing on it (T-junctions), the branch tips taken to
// metal2 pads by clusters of two cuts, one comb joined to the next by a
// metal2 jumper. Every tenth comb is a long spine 60 um long with ten
// fingers 20 um tall; the others are 10 um long with two fingers 4 um tall.
staircase makeTree(int combs)
{
    staircase s;
    auto cluster = [&](int x, int y) {
        s.layers[1].push_back({x + 200, y + 200, x + 400, y + 400});
        s.layers[1].push_back({x + 600, y + 200, x + 800, y + 400});
    };
    int x = 0;
    for (int i = 0; i < combs; ++i) {
        const bool spine = i % 10 == 9;
        const int length = spine ? 60000 : 10000, fingers = spine ? 10 : 2, height = spine ? 20000 : 4000;
        s.layers[0].push_back({x, 0, x + length, 1000});
        for (int f = 0; f < fingers; ++f) {
            const int bx = x + 2500 + f * (length - 6000) / (fingers - 1);
            s.layers[0].push_back({bx, 500, bx + 1000, 1000 + height});
            s.layers[2].push_back({bx, height, bx + 1000, 1000 + height});
            cluster(bx, height);
        }
        if (i % 10 == 0)
            s.labels.push_back({x + 1500, 500});
        x += length;
        if (i + 1 < combs) {
            s.layers[2].push_back({x - 1000, 0, x + 3000, 1000});
            cluster(x - 1000, 0);
            cluster(x + 2000, 0);
        }
        x += 2000;
    }
    s.layers[3].push_back({-1000, 0, 0, 1000});
    s.layers[3].push_back({x - 2000, 0, x - 1000, 1000});
    return s;
}

// One comb with a finger every two widths, each finger's tip taken to a
// metal2 pad: branches this close are field solved, the whole polygon with
// a terminal per finger.
staircase makeDenseComb(int fingers)
{
    staircase s;
    const int length = 2000 * fingers + 2000;
    s.layers[0].push_back({0, 0, length, 1000});
    for (int f = 0; f < fingers; ++f) {
        const int bx = 2000 * f + 1500;
        s.layers[0].push_back({bx, 500, bx + 1000, 5000});
        s.layers[2].push_back({bx, 4000, bx + 1000, 5000});
        s.layers[1].push_back({bx + 200, 4200, bx + 400, 4400});
        s.layers[1].push_back({bx + 600, 4200, bx + 800, 4400});
    }
    s.layers[3].push_back({-1000, 0, 0, 1000});
    s.layers[3].push_back({length, 0, length + 1000, 1000});
    return s;
}

struct session {
    explicit session(const staircase& net) : top("resbench", {"metal1", "via1", "metal2", "term"})
    {
        // This session's spill files go with it.
        qputenv("TORVO_DRC_WORK_DIR", QFile::encodeName(spill.path()));
        const short text = top.lib->tech()->createLayer("metal1", "label", false);
        for (auto [lx, ly] : net.labels)
            // Appended: GCC 12 at -O2 and above takes "text" + std::string for an
            // overlapping copy (-Wrestrict).
            top.cv->dbCreateLabel(cdb::Point(lx, ly), std::string("p").append(std::to_string(lx)).c_str(), R0, 0.1,
                                  centreCentre, text);
        top.cv->update(false);
        geomBegin(top.cv);
        for (int k = 0; k < 4; ++k) {
            auto* layer = new geom_EdgeLayer(top.layers[k], 4096, nullptr);
            auto* named = new geom_Net(1);
            named->setName("N");
            int part = 0;
            for (const box& b : net.layers[k]) {
                layer->AddRect(b.x1, b.y1, b.x2, b.y2, part);
                if (k == 0 || k == 2) {
                    layer->addPartToNet(part, named);
                    named->addPart(part);
                }
                ++part;
            }
            files[k] = bench::newSpillFile();
            files[k]->store(layer);
        }
        resReset();
        resConductor(files[0], 0.1, "metal1", "label", 0, 0);
        resConductor(files[2], 0.08, nullptr, nullptr, 0, 0);
        resVia(files[1], files[0], files[2], 4.0);
        resDevice(files[0], files[3]);
        resDevice(files[2], files[3]);
    }
    ~session()
    {
        resReset();
        geomEnd();
    }
    QTemporaryDir spill;
    bench::topCell top;
    drcEdgeFile* files[4];
};

void BM_ResExtract(benchmark::State& state)
{
    const int bars = int(state.range(0));
    session s(makeNet(bars));
    for (auto _ : state)
        benchmark::DoNotOptimize(resExtract("N", false, state.range(1) != 0, false));
    state.counters["polygons"] = bars;
    state.counters["per_polygon"] =
        benchmark::Counter(double(bars), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The engine's fracture of the same polygons, alone.
void BM_ResFracture(benchmark::State& state)
{
    const int bars = int(state.range(0));
    session s(makeNet(bars));
    resExtract("N", false, false, false);
    const std::vector<resx::polygon> polygons = resx::extractor::get().polygons;
    for (auto _ : state)
        for (const resx::polygon& p : polygons) {
            geom::res::fracture fr;
            std::vector<geom::res::point> outline;
            for (size_t i = 0; i < p.xs.size(); ++i)
                outline.push_back({p.xs[i], p.ys[i]});
            fr.setBoundary(outline);
            benchmark::DoNotOptimize(fr.run());
        }
    state.counters["polygons"] = bars;
}

// The networks of a net's polygons, alone: each fractured polygon's element
// networks, and the whole-polygon field solution for those too fat for them,
// as a run builds them.
void timeNetworks(benchmark::State& state, const staircase& net)
{
    session s(net);
    resExtract("N", false, false, false);
    resx::extractor& ex = resx::extractor::get();
    std::vector<resx::polygon> polygons = ex.polygons;
    std::vector<size_t> cuts;
    for (const resx::polygon& p : polygons) {
        size_t n = 0;
        for (const geom::res::element& e : p.elements)
            for (const geom::res::edge& g : e.edges)
                if (g.type == 2)
                    n = std::max(n, size_t(g.id) + 1);
        cuts.push_back(n);
    }
    int fat = 0, whole = 0;
    for (auto _ : state) {
        fat = whole = 0;
        for (size_t i = 0; i < polygons.size(); ++i) {
            resx::polygon& p = polygons[i];
            const double sheetRes = ex.conductors[size_t(p.conductor)].sheetRes;
            if (ex.buildNetwork(p, cuts[i], sheetRes, false, nullptr)) {
                ++fat;
                if (ex.fieldNetwork(p, sheetRes))
                    ++whole;
                else
                    ex.buildNetwork(p, cuts[i], sheetRes, true, nullptr);
            }
            benchmark::DoNotOptimize(p.resistors.data());
        }
    }
    state.counters["polygons"] = double(polygons.size());
    state.counters["fat"] = fat;
    state.counters["whole"] = whole;
    state.counters["per_polygon"] = benchmark::Counter(double(polygons.size()),
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

void BM_ResNetworks(benchmark::State& state)
{
    timeNetworks(state, makeNet(int(state.range(0))));
}

// The branched net: T-junctions of equal-width wires on every comb.
void BM_ResBranchedNetworks(benchmark::State& state)
{
    timeNetworks(state, makeTree(int(state.range(0))));
}

void BM_ResDenseCombNetworks(benchmark::State& state)
{
    timeNetworks(state, makeDenseComb(int(state.range(0))));
}

void BM_ResBranchedExtract(benchmark::State& state)
{
    session s(makeTree(int(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(resExtract("N", false, false, false));
    state.counters["polygons"] = double(resx::extractor::get().polygons.size());
}

// One 20 x 20 um plate with a pin at each corner, solved whole with the
// given cell limit and a resolution that just fits it.
void BM_ResFieldPlate(benchmark::State& state)
{
    resx::extractor& ex = resx::extractor::get();
    ex.reset();
    ex.conductors.push_back({nullptr, 0.1, 0, 0, "plate", "", ""});
    resx::polygon p;
    p.conductor = 0;
    p.net = "P";
    p.xs = {0, 20000, 20000, 0};
    p.ys = {0, 0, 20000, 20000};
    for (auto [x, y] : {std::pair{1000, 1000}, {19000, 1000}, {19000, 19000}, {1000, 19000}}) {
        resx::subnode sub;
        sub.kind = resx::pinKind;
        sub.polygon = 0;
        sub.box = {x, y, x, y};
        p.subnodes.push_back(int32_t(ex.subnodes.size()));
        ex.subnodes.push_back(sub);
    }
    geom::res::fracture fr;
    fr.setBoundary({{0, 0}, {20000, 0}, {20000, 20000}, {0, 20000}});
    fr.run();
    p.elements = fr.elements();
    ex.fieldCells = int(state.range(0));
    ex.fieldResolution = std::sqrt(double(state.range(0))) * 0.9;
    bool solved = false;
    for (auto _ : state) {
        resx::polygon copy = p;
        solved = ex.fieldNetwork(copy, 0.1);
        benchmark::DoNotOptimize(copy.resistors.data());
    }
    state.counters["cells"] = double(state.range(0));
    state.counters["solved"] = solved;
    ex.reset();
}

} // namespace

BENCHMARK(BM_ResExtract)
    ->ArgsProduct({{10, 100, 1000, 10000}, {0, 1}})
    ->ArgNames({"polygons", "reduce"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResFracture)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResNetworks)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
// 21 and 208 combs: about 1e2 and 1e3 polygons.
BENCHMARK(BM_ResBranchedNetworks)->Arg(21)->Arg(208)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResBranchedExtract)->Arg(21)->Arg(208)->Unit(benchmark::kMillisecond);
// Fingers on one comb: 10, 100 and 300, the last near the 200,000-cell limit.
BENCHMARK(BM_ResDenseCombNetworks)->Arg(10)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResFieldPlate)->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return bench::runCheckBenchmarks(argc, argv);
}
