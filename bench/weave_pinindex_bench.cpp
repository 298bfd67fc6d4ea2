// The pins of a supply net near a clip: the plain scan of all its pins
// against the pin index, on the realistic library's design, where VDD has
// a pin on every instance; at 1e4, 1e5 and 1e6 pins. The index is asked
// 10^4 clip-sized boxes (the scan fewer); the counter ns_per_query is what
// one answer costs. The scan grows with the net, the index should stay
// about flat.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Net.h"
#include "db_Registry.h"
#include "rtNetPinIndex.h"
#include "rtTech.h"
#include "../tests/libweave/rt_stdcelldesign.h"

namespace {

struct PinDesign {
    rtStdCell::design d;
    rtTech tech;
    cdb::net* vdd = nullptr;
    int layer = 0;
    std::vector<cdb::Rect> boxes;
};

// The designs die before the registry that owns their libraries.
std::map<int, std::unique_ptr<PinDesign>>& designs()
{
    static std::map<int, std::unique_ptr<PinDesign>> s_designs;
    return s_designs;
}

void quiet(const char*) {}

// Built once per size: about `pins` VDD pins. The generated design has
// about two instances a net; past 2e5 pins the design of 1e5 nets gets
// rows of one-site fillers above its die, on VDD as well, up to the count.
PinDesign& designOf(int pins)
{
    std::unique_ptr<PinDesign>& p = designs()[pins];
    if (!p) {
        p = std::make_unique<PinDesign>();
        const int nets = std::min(pins / 2, 100000);
        rtStdCell::build(p->d, ("weavePinIndexBench" + std::to_string(pins)).c_str(), nets, 11);
        p->vdd = p->d.top->dbFindNetByName("VDD");
        const int have = p->vdd && p->vdd->instPins() ? p->vdd->instPins()->count() : 0;
        const int perRow = std::max(1, (p->d.die.x2 - p->d.die.x1) / rtStdCell::kSite);
        for (int k = 0; k + have < pins && p->vdd; ++k) {
            const cdb::Point at(p->d.die.x1 + (k % perRow) * rtStdCell::kSite,
                                p->d.die.y2 + rtStdCell::kRow * (1 + k / perRow));
            cdb::inst* in = p->d.top->dbCreateInst(p->d.lib, "FILL1", "layout", at, R0, 1.0,
                                                   rtStdCell::numbered("extra", k).c_str());
            if (in)
                p->vdd->dbCreateInstPin(in, "VDD");
        }
        p->d.top->update(false);
        p->tech.build(p->d.top, true);
        // The layer with most of VDD's pin boxes.
        size_t best = 0;
        for (int z = 0; z < int(p->tech.m_layers.size()); ++z) {
            std::vector<cdb::Rect> all;
            rtNetPinsScan(p->tech, p->vdd, z, cdb::Rect(-(1 << 30), -(1 << 30), 1 << 30, 1 << 30), all);
            if (all.size() > best) {
                best = all.size();
                p->layer = z;
            }
        }
        // Boxes of a clip with its margins: twelve rows square, anywhere on
        // the die.
        std::mt19937 rng(5);
        const cdb::Rect die = p->d.die;
        const int side = 12 * rtStdCell::kRow;
        for (int k = 0; k < 10000; ++k) {
            const int x = die.x1 + int(rng() % uint32_t(std::max(1, die.x2 - die.x1)));
            const int y = die.y1 + int(rng() % uint32_t(std::max(1, die.y2 - die.y1)));
            p->boxes.emplace_back(x, y, x + side, y + side);
        }
    }
    return *p;
}

// Asks the first `count` boxes.
template <class F> void askAll(benchmark::State& state, PinDesign& p, size_t count, F&& ask)
{
    std::vector<cdb::Rect> out;
    size_t found = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (size_t k = 0; k < count; ++k) {
            out.clear();
            ask(p.boxes[k], out);
            found += out.size();
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(out.data());
    }
    const double queries = double(state.iterations()) * double(count);
    state.counters["pins"] = double(p.vdd && p.vdd->instPins() ? p.vdd->instPins()->count() : 0);
    state.counters["ns_per_query"] = seconds * 1e9 / queries;
    state.counters["found_per_query"] = double(found) / queries;
}

void BM_netPinsScan(benchmark::State& state)
{
    PinDesign& p = designOf(int(state.range(0)));
    // Fewer boxes as the net grows (a tenth at 1e4 pins): the scan of the
    // largest would take hours for all of them.
    askAll(state, p, std::max<size_t>(20, size_t(1e7 / double(state.range(0)))), [&](const cdb::Rect& box, std::vector<cdb::Rect>& out) {
        rtNetPinsScan(p.tech, p.vdd, p.layer, box, out);
    });
}

void BM_netPinsIndex(benchmark::State& state)
{
    PinDesign& p = designOf(int(state.range(0)));
    // A fresh index: its build is part of the first pass, as in a run.
    rtNetPinIndex index;
    askAll(state, p, p.boxes.size(), [&](const cdb::Rect& box, std::vector<cdb::Rect>& out) {
        index.netPins(p.tech, p.vdd, p.layer, box, out);
    });
}

} // namespace

BENCHMARK(BM_netPinsScan)->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_netPinsIndex)->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    db registry;
    db::setLog(&quiet);
    db::setLogNoPrompt(&quiet);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    designs().clear();
    return 0;
}
