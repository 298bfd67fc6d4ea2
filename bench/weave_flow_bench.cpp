// Flow bookkeeping of the detail router at growing sizes.
//
// updateHistory: one update over 1e3, 1e4 and 1e5 markers (a fifth of them
// minimum-area markers, equal boxes recurring), from the history the same
// markers left, against the same update with a plain list search for equal
// boxes (paired, wall-clock medians). Goal: linear growth of the hashed
// update; the list search grows with the square.
//
// findPinVictims and gapClips over 1e3 and 1e4 failing nets: for every
// failing net its victims (three nets' wires and a pin around each failed
// pin, in a design of four nets per failing net), and the gap clips of all
// of them (two lone pins each). Goal: linear growth, a flat time per net.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_Measure.h"
#include "db_Net.h"
#include "db_Registry.h"
#include "rtClosestPair.h"
#include "rtDetailRouter.h"
#include "../tests/libweave/rt_detaildesign.h"
#include "../tests/libweave/rt_gridtech.h"
#include "../tests/libweave/rt_history.h"

namespace {

void quiet(const char*) {}

// History: a router whose marker store holds n random markers and whose
// history is what one update of them left.
struct HistoryScene {
    rtGridTech t;
    rtDetailRouter router{nullptr, t.tech, nullptr};
    std::vector<rtRoute3D::CostBox> start;

    explicit HistoryScene(int n)
    {
        for (rtLayer& l : t.tech.m_layers)
            l.m_minArea = 30000;
        std::mt19937 rng(3);
        router.m_markers = randomMarkers(rng, size_t(n), 3);
        router.updateHistory();
        start = router.m_history;
    }
};

// The scenes of one kind, built once per size. They die before the registry
// at the end of main (its allocator holds their memory).
template <class Scene>
std::map<int, std::unique_ptr<Scene>>& scenes()
{
    static std::map<int, std::unique_ptr<Scene>> s_scenes;
    return s_scenes;
}

template <class Scene>
Scene& sceneOf(int n)
{
    auto& slot = scenes<Scene>()[n];
    if (!slot)
        slot = std::make_unique<Scene>(n);
    return *slot;
}

void BM_UpdateHistory(benchmark::State& state)
{
    HistoryScene& s = sceneOf<HistoryScene>(int(state.range(0)));
    for (auto _ : state) {
        s.router.m_history = s.start;
        s.router.updateHistory();
        benchmark::DoNotOptimize(s.router.m_history.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
    state.counters["boxes"] = double(s.router.m_history.size());
}

void BM_UpdateHistoryPlainList(benchmark::State& state)
{
    HistoryScene& s = sceneOf<HistoryScene>(int(state.range(0)));
    std::vector<rtRoute3D::CostBox> history;
    for (auto _ : state) {
        history = s.start;
        plainUpdateHistory(history, s.router.m_markers, s.t.tech, s.router.m_options);
        benchmark::DoNotOptimize(history.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
    state.counters["boxes"] = double(history.size());
}


// Victims: a small generated design (for its library and technology) with
// n failing nets laid out in a grid beside it; around each failed pin three
// other nets' wires, one of them with a pin near it, one out of reach.
struct VictimScene {
    rtDetailDesign d;
    std::unique_ptr<rtDetailRouter> router;
    std::vector<size_t> failing;

    explicit VictimScene(int n)
    {
        rtDetailDesignSpec spec;
        spec.nets = 20;
        spec.route = false;
        rtMakeDetailDesign(d, ("weaveFlowBench" + std::to_string(n)).c_str(), spec);
        router = std::make_unique<rtDetailRouter>(d.top, d.tech, nullptr);
        rtDetailRouter& r = *router;
        int p = 0;
        for (const rtLayer& l : d.tech.m_layers)
            p = std::max(p, l.m_pitch);
        const int step = 50 * p;
        const cdb::Rect die = d.top->bBox();
        r.m_nets.reserve(size_t(n) * 4);
        auto addNet = [&] {
            const size_t k = r.m_nets.size();
            rtDetailRouter::NetState& ns = r.m_nets.emplace_back();
            ns.net = d.top->dbCreateNet(("fb" + std::to_string(k)).c_str());
            r.m_netIndex[ns.net] = k;
            return k;
        };
        auto wire = [&](size_t k, int z, cdb::Point a, cdb::Point b) {
            rtDetailRouter::NetState& ns = r.m_nets[k];
            rtDetailRouter::Piece& piece = ns.pieces.emplace_back();
            piece.path.wires.push_back({z, {a, b}, 0, 0});
            r.commitPiece(ns, piece);
        };
        for (int i = 0; i < n; ++i) {
            const cdb::Point pin(die.x2 + step * (1 + i % 100), die.y1 + step * (i / 100));
            const size_t f = addNet();
            rtDetailRouter::Terminal& t = r.m_nets[f].failedTerminals.emplace_back();
            t.point = pin;
            t.layer = 0;
            failing.push_back(f);
            const size_t a = addNet(), b = addNet(), c = addNet();
            wire(a, 0, cdb::Point(pin.x - 4 * p, pin.y + p), cdb::Point(pin.x + 4 * p, pin.y + p));
            wire(b, 1, cdb::Point(pin.x + 2 * p, pin.y - 4 * p), cdb::Point(pin.x + 2 * p, pin.y + 4 * p));
            wire(c, 0, cdb::Point(pin.x - 4 * p, pin.y + 5 * p), cdb::Point(pin.x + 4 * p, pin.y + 5 * p));
            r.m_nets[b].terminals.emplace_back().point = cdb::Point(pin.x + p, pin.y);
        }
        d.top->update(false);
    }
};

void BM_FindPinVictims(benchmark::State& state)
{
    VictimScene& s = sceneOf<VictimScene>(int(state.range(0)));
    std::vector<size_t> victims;
    size_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (size_t f : s.failing) {
            s.router->findPinVictims(s.router->m_nets[f], 3, 8, victims);
            found += victims.size();
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
    state.counters["victimsPerNet"] = double(found) / double(s.failing.size());
}

// Gap clips: n failing nets in a grid of 100 per row, 20 gcells apart, each
// with its main part and two lone pins 7 gcells east and 3 gcells north.
struct GapScene {
    rtGridTech t;
    rtDetailRouter router{nullptr, t.tech, nullptr};

    explicit GapScene(int n)
    {
        const int cols = 100 * 20 + 20, rows = (n / 100 + 1) * 20 + 20;
        for (int k = 0; k <= cols; ++k)
            router.m_gcellEdges[0].push_back(100 * k);
        for (int k = 0; k <= rows; ++k)
            router.m_gcellEdges[1].push_back(100 * k);
        for (int i = 0; i < n; ++i) {
            const cdb::Point m(100 * (20 * (i % 100) + 5) + 50, 100 * (20 * (i / 100) + 5) + 50);
            rtDetailRouter::NetState& ns = router.m_nets.emplace_back();
            for (cdb::Point p : {m, m, cdb::Point(m.x + 700, m.y), cdb::Point(m.x, m.y + 300)})
                ns.terminals.emplace_back().point = p;
            rtDetailRouter::Piece& piece = ns.pieces.emplace_back();
            piece.links.fromPin = 0;
            piece.links.toPin = 1;
            piece.path.points3 = {{m.x, m.y, 0}, {m.x + 100, m.y, 0}};
            ns.failedPins = 2;
        }
    }
};

void BM_GapClips(benchmark::State& state)
{
    GapScene s(int(state.range(0)));
    std::vector<std::pair<cdb::Rect, std::vector<size_t>>> out;
    for (auto _ : state) {
        s.router.gapClips(1, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
    state.counters["clips"] = double(out.size());
}
// One failed net of n pins: a main part of n/2 points and n/20 parts of ten
// points each, scattered over a block; the closest pair of every part to the
// main part, as the gap clips ask it.
void BM_GapClosestPairs(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> coord(0, 4000000);
    std::vector<cdb::Point> mainPart(n / 2);
    for (cdb::Point& p : mainPart)
        p = cdb::Point(coord(rng), coord(rng));
    std::vector<std::vector<cdb::Point>> parts(n / 20, std::vector<cdb::Point>(10));
    for (auto& part : parts)
        for (cdb::Point& p : part)
            p = cdb::Point(coord(rng), coord(rng));
    for (auto _ : state) {
        const rtClosestPair toMain(mainPart);
        cdb::Point a, b;
        for (const auto& part : parts)
            toMain.find(part, a, b);
        benchmark::DoNotOptimize(a);
    }
    state.counters["per_pin"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate |
                                                                     benchmark::Counter::kInvert);
}

void registerAll()
{
    using benchmark::RegisterBenchmark;
    const auto ms = benchmark::kMillisecond;
    BENCH_PAIRED(RegisterBenchmark("BM_UpdateHistory", BM_UpdateHistory)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(ms));
    BENCH_PAIRED(RegisterBenchmark("BM_UpdateHistoryPlainList", BM_UpdateHistoryPlainList)->Arg(1000)->Arg(10000)->Unit(ms));
    // The list search at 1e5 takes seconds a run: three single runs.
    RegisterBenchmark("BM_UpdateHistoryPlainList", BM_UpdateHistoryPlainList)
        ->Arg(100000)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime()->Unit(ms);
    BENCH_PAIRED(RegisterBenchmark("BM_FindPinVictims", BM_FindPinVictims)->Arg(1000)->Arg(10000)->Unit(ms));
    BENCH_PAIRED(RegisterBenchmark("BM_GapClips", BM_GapClips)->Arg(1000)->Arg(10000)->Unit(ms));
    BENCH_PAIRED(RegisterBenchmark("BM_GapClosestPairs", BM_GapClosestPairs)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(ms));
}

} // namespace

int main(int argc, char** argv)
{
    db registry;
    db::setLog(&quiet);
    db::setLogNoPrompt(&quiet);
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    scenes<VictimScene>().clear();
    scenes<HistoryScene>().clear();
    return 0;
}
