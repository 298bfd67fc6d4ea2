// Pin access: building the access points and reservations of 1e3, 1e4 and
// 1e5 placed instances of 20 masters (the points are worked out once per
// class, so the time per class should stay flat while the time per instance
// pin stays near the bare walk over the design's instance pins, which is
// measured beside it), and the reserved-pad query of the detail router's search
// windows (10 pitches of the widest layer) on the 1e4 design.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_CellView.h"
#include "db_Cell.h"
#include "db_CellView.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Library.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Rectangle.h"
#include "db_Registry.h"
#include "db_Techfile.h"
#include "db_Via.h"
#include "db_View.h"
#include "grRouteDb.h"
#include "rtPinAccess.h"
#include "rtTech.h"

namespace {

constexpr int s_masters = 20;

void quiet(const char*) {}

// prefix followed by the number, built by appending: GCC 12 reports a false
// overlapping copy (-Wrestrict) for a literal + std::to_string at -O2.
std::string numbered(const char* prefix, size_t number)
{
    std::string out(prefix);
    out += std::to_string(number);
    return out;
}

struct design {
    cdb::cellView* top = nullptr;
    rtTech tech;
    size_t instances = 0;
};

// Three routing layers (M1 and M3 horizontal, M2 vertical) with pin and
// boundary purposes, two vias, 20 masters of four M1 pins and a blockage,
// placed in rows at whole track steps, R0 and MX alternating; nets of four
// instance pins.
design& designOf(size_t count)
{
    static std::map<size_t, std::unique_ptr<design>> s_designs;
    std::unique_ptr<design>& slot = s_designs[count];
    if (slot)
        return *slot;
    slot = std::make_unique<design>();
    design& d = *slot;
    auto* lib = new cdb::library(numbered("pinAccessBench", size_t(count)).c_str());
    cdb::techFile* tech = lib->tech();
    short routing[3], pins[3], blocks[3], cuts[2];
    const int pitch[3] = {200, 220, 400}, width[3] = {60, 70, 100}, spacing[3] = {70, 80, 100};
    for (int z = 0; z < 3; ++z) {
        const std::string name = numbered("M", size_t(z + 1));
        routing[z] = tech->createLayer(name.c_str(), "net", false);
        tech->setLayerType(routing[z], ROUTING);
        tech->setLayerDir(routing[z], z == 1 ? VERTICAL : HORIZONTAL);
        tech->setLayerPitch(routing[z], pitch[z]);
        tech->setLayerWidth(routing[z], width[z]);
        tech->setLayerSpacing(routing[z], spacing[z]);
        pins[z] = tech->createLayer(name.c_str(), "pin", false);
        blocks[z] = tech->createLayer(name.c_str(), "boundary", false);
        if (z < 2) {
            cuts[z] = tech->createLayer(numbered("V", size_t(z + 1)).c_str(), "drawing", false);
            tech->setLayerType(cuts[z], CUT);
        }
    }
    auto via = [&](const char* name, int z, cdb::Rect low, cdb::Rect high) {
        auto* v = new cdb::via(name);
        v->addViaLayer(routing[z], low);
        v->addViaLayer(cuts[z], cdb::Rect(-20, -20, 20, 20));
        v->addViaLayer(routing[z + 1], high);
        v->setViaDefault(true);
        lib->addVia(v, true);
    };
    via("VA", 0, cdb::Rect(-50, -30, 50, 30), cdb::Rect(-30, -50, 30, 50));
    via("VB", 1, cdb::Rect(-30, -50, 30, 50), cdb::Rect(-60, -40, 60, 40));

    std::mt19937 rng{unsigned(count)};
    std::uniform_int_distribution<int> offset(0, 200);
    std::vector<std::string> masters;
    for (int m = 0; m < s_masters; ++m) {
        masters.push_back(numbered("cell", size_t(m)));
        cdb::cellView* cell = bench::newCellView(lib, masters.back().c_str());
        for (int p = 0; p < 4; ++p) {
            const std::string name(1, char('A' + p));
            cdb::net* n = cell->dbCreateNet(name.c_str());
            cdb::pin* pin = cell->dbCreatePin(name.c_str(), n, INPUT);
            const int x = 100 + 400 * p + offset(rng), y = 300 + offset(rng) * 4;
            cdb::rectangle* r = cell->dbCreateRect(cdb::Rect(x, y, x + 60, y + 300 + offset(rng)), pins[0], false);
            r->setNet(n, false);
            cell->dbCreatePort(pin, r);
        }
        cell->dbCreateRect(cdb::Rect(0, 0, 1800, 120), blocks[0], false);
        cell->dbCreateRect(cdb::Rect(0, 1900, 1800, 2000), blocks[0], false);
        cell->update(false);
    }
    cdb::cellView* top = bench::newCellView(lib, "top");
    const size_t perRow = 100;
    const size_t rows = (count + perRow - 1) / perRow;
    top->dbCreateRect(cdb::Rect(0, 0, int(perRow) * 2200, int(rows) * 2000), 4079, false);
    std::uniform_int_distribution<int> pickMaster(0, s_masters - 1);
    std::vector<cdb::inst*> placed;
    for (size_t k = 0; k < count; ++k) {
        const size_t row = k / perRow, col = k % perRow;
        const bool mirrored = row % 2 == 1;
        const cdb::Point at(int(col) * 2200, int(row) * 2000 + (mirrored ? 2000 : 0));
        placed.push_back(top->dbCreateInst(lib, masters[size_t(pickMaster(rng))].c_str(), "layout", at,
                                           mirrored ? MX : R0, 1.0, numbered("I", size_t(k)).c_str()));
    }
    std::uniform_int_distribution<size_t> pickInst(0, count - 1);
    for (size_t k = 0; k < count; ++k) {
        cdb::net* n = top->dbCreateNet(numbered("n", size_t(k)).c_str());
        for (int p = 0; p < 4; ++p)
            n->dbCreateInstPin(placed[(k + size_t(p) * 7) % count], std::string(1, char('A' + p)).c_str());
    }
    top->update(false);
    d.top = top;
    d.instances = count;
    d.tech.build(top, true);
    return d;
}

void BM_Build(benchmark::State& state)
{
    design& d = designOf(size_t(state.range(0)));
    rtPinAccess pa;
    for (auto _ : state) {
        pa.build(d.top, d.tech, 4, false, false, false);
        benchmark::DoNotOptimize(pa.m_pads.data());
    }
    state.counters["classes"] = pa.m_numClasses;
    state.counters["pins"] = pa.m_pins;
    state.counters["secondsPerClass"] = benchmark::Counter(
        double(pa.m_numClasses), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["secondsPerPin"] =
        benchmark::Counter(double(pa.m_pins), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The floor under build: walking every net's instance pins to their
// instances, masters and master pins, as build does before any work.
void BM_Walk(benchmark::State& state)
{
    design& d = designOf(size_t(state.range(0)));
    size_t pins = 0;
    for (auto _ : state) {
        pins = 0;
        for (cdb::net* n : grNetsOf(d.top))
            if (n->instPins())
                for (cdb::instPin* ip : *n->instPins()) {
                    cdb::pin* p = ip->masterPin();
                    cdb::inst* i = ip->getInst();
                    if (p && i && i->master() && p->ports() && !p->ports()->empty())
                        ++pins;
                }
        benchmark::DoNotOptimize(pins);
    }
    state.counters["secondsPerPin"] =
        benchmark::Counter(double(pins), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Reserved(benchmark::State& state)
{
    design& d = designOf(10000);
    rtPinAccess pa;
    pa.build(d.top, d.tech, 4, false, false, false);
    const int side = 10 * 400;
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> x(pa.m_box.x1, pa.m_box.x2 - side), y(pa.m_box.y1, pa.m_box.y2 - side);
    std::vector<cdb::Rect> windows;
    for (int k = 0; k < 4096; ++k) {
        const int wx = x(rng), wy = y(rng);
        windows.push_back(cdb::Rect(wx, wy, wx + side, wy + side));
    }
    std::vector<std::pair<int, cdb::Rect>> out;
    size_t k = 0, found = 0;
    for (auto _ : state) {
        out.clear();
        pa.reserved(windows[k++ % windows.size()], nullptr, out);
        found += out.size();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["padsPerWindow"] = double(found) / double(state.iterations());
}

} // namespace

BENCHMARK(BM_Build)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Walk)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Reserved)->Repetitions(3)->ReportAggregatesOnly(true);

// Names and list nodes come from the database's object allocator, which the
// registry starts.
int main(int argc, char** argv)
{
    db registry;
    db::setLog(&quiet);
    db::setLogNoPrompt(&quiet);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
