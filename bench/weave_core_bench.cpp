// Detail router set-up: setup() on generated designs of 1e3, 1e4 and 1e5
// nets (the global router's example design with turned and magnified cells,
// top pins and special nets; no global route, so no guides), pin access
// built inside it. Reported: time per net, the share of it that building the
// pin access takes, and the bytes one net state holds (record and vectors).
// The goal is a flat time per net: 1e5 within 1.5x of 1e3.
//
// Committing and rip-up: rtCommitPath against the same dbCreatePath and
// dbCreateViaInst calls made directly (goal within 1.3x), and the owner
// thread's rip-up of 1e4 committed pieces on 100 nets against dbDeleteObj of
// the same objects (goal within 1.5x); wall-clock medians of paired
// repetitions.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_Measure.h"
#include "db_Net.h"
#include "db_Path.h"
#include "db_PathStyle.h"
#include "db_Registry.h"
#include "db_Via.h"
#include "db_ViaInst.h"
#include "rtCommitPath.h"
#include "rtDetailRouter.h"
#include "rtUtils.h"
#include "../tests/libweave/rt_detaildesign.h"

namespace {

void quiet(const char*) {}

// The designs die before the registry that owns their libraries.
std::map<int, std::unique_ptr<rtDetailDesign>>& designs()
{
    static std::map<int, std::unique_ptr<rtDetailDesign>> s_designs;
    return s_designs;
}

rtDetailDesign& designOf(int nets)
{
    std::unique_ptr<rtDetailDesign>& slot = designs()[nets];
    if (!slot) {
        slot = std::make_unique<rtDetailDesign>();
        rtDetailDesignSpec spec;
        spec.nets = nets;
        spec.route = false;
        rtMakeDetailDesign(*slot, ("weaveCoreBench" + std::to_string(nets)).c_str(), spec);
    }
    return *slot;
}

size_t netStateBytes(const rtDetailRouter::NetState& ns)
{
    size_t bytes = sizeof ns + ns.terminals.capacity() * sizeof(rtDetailRouter::Terminal)
                 + (ns.guides.capacity() + ns.exactGuides.capacity()) * sizeof(rtGuide);
    for (const rtDetailRouter::Terminal& t : ns.terminals)
        bytes += t.access.capacity() * sizeof(rtPoint3);
    return bytes;
}

void BM_Setup(benchmark::State& state)
{
    rtDetailDesign& d = designOf(int(state.range(0)));
    double pinAccess = 0.0, total = 0.0, cpu = 0.0;
    size_t nets = 0, bytes = 0;
    for (auto _ : state) {
        rtDetailRouter router(d.top, d.tech, nullptr);
        router.m_options.profile = false;
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = rtThreadCpuSeconds();
        router.setup();
        cpu += rtThreadCpuSeconds() - cpuStart;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
        pinAccess += router.m_pinAccess.m_seconds;
        nets = router.m_nets.size();
        bytes = 0;
        for (const rtDetailRouter::NetState& ns : router.m_nets)
            bytes += netStateBytes(ns);
    }
    state.counters["nets"] = double(nets);
    state.counters["usPerNet"] = nets ? total / double(state.iterations()) / double(nets) * 1e6 : 0.0;
    // The machine is shared: the thread's own CPU time shows growth that the
    // wall time hides under other jobs' load.
    state.counters["cpuUsPerNet"] = nets ? cpu / double(state.iterations()) / double(nets) * 1e6 : 0.0;
    state.counters["pinAccessShare"] = total > 0 ? pinAccess / total : 0.0;
    state.counters["bytesPerNetState"] = nets ? double(bytes) / double(nets) : 0.0;
}
BENCHMARK(BM_Setup)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime();

// Pieces of an M1 wire, a via up, an M2 wire and a via up again, spread at
// random over the design: four objects each.
std::vector<rtRoutedPath> benchPieces(const rtDetailDesign& d, size_t count)
{
    std::mt19937 rng(7);
    const cdb::Rect die = d.top->bBox();
    std::uniform_int_distribution<int> x(die.x1 + 2000, die.x2 - 2000), y(die.y1 + 2000, die.y2 - 2000), run(200, 1500);
    std::vector<rtRoutedPath> out(count);
    for (rtRoutedPath& p : out) {
        const cdb::Point a(x(rng), y(rng));
        const cdb::Point b(a.x + run(rng), a.y);
        const cdb::Point c(b.x, b.y + run(rng));
        p.wires.push_back({0, {a, b}, 0, 0});
        p.wires.push_back({1, {b, c}, 1, 0});
        p.vias.push_back({0, b, 0});
        p.vias.push_back({1, c, 0});
        p.wireLength = int64_t(c.x - a.x) + (c.y - b.y);
    }
    return out;
}

// What rtCommitPath does, written out with the view's calls alone.
void directCommit(cdb::cellView* view, const rtTech& tech, const rtRoutedPath& path, cdb::net* net,
                  std::vector<cdb::dbObj*>& objects)
{
    std::vector<int> xs, ys;
    for (const rtRoutedPath::Wire& w : path.wires) {
        const rtLayer& l = tech.m_layers[size_t(w.layer)];
        xs.clear();
        ys.clear();
        for (const cdb::Point& p : w.points) {
            xs.push_back(p.x);
            ys.push_back(p.y);
        }
        const int half = l.m_width / 2;
        cdb::dbObj* o = view->dbCreatePath(xs.data(), ys.data(), unsigned(xs.size()), l.m_num, l.m_width,
                                           w.flushFirst || w.flushLast ? PATH_VARIABLE : PATH_EXTEND,
                                           w.flushFirst ? 0 : half, w.flushLast ? 0 : half);
        o->setNet(net, false);
        objects.push_back(o);
    }
    for (const rtRoutedPath::Via& v : path.vias) {
        cdb::dbObj* o = view->dbCreateViaInst(tech.m_cuts[size_t(v.layer)].variant(v.variant)->getViaName(), v.at, R0);
        o->setNet(net, false);
        objects.push_back(o);
    }
}

// The nets the benchmark's pieces go on, piece k on net k % count. A net
// lists its objects in one chain and the view's deletion walks it, so the
// pieces are spread as over a design's nets rather than piled on one.
std::vector<cdb::net*> benchNets(rtDetailDesign& d, const char* prefix, size_t count)
{
    std::vector<cdb::net*> nets;
    for (size_t k = 0; k < count; ++k) {
        std::string name(prefix);
        name += std::to_string(k);
        cdb::net* n = d.top->dbFindNetByName(name.c_str());
        nets.push_back(n ? n : d.top->dbCreateNet(name.c_str()));
    }
    return nets;
}

constexpr size_t kBenchPieces = 10000;
constexpr size_t kBenchNets = 100;

// Commits 1e4 pieces on 100 nets per iteration, through rtCommitPath (arg
// 1) or the view's calls directly (arg 0); the objects are deleted untimed.
void BM_CommitPath(benchmark::State& state)
{
    rtDetailDesign& d = designOf(1000);
    const bool ours = state.range(0) == 1;
    const std::vector<rtRoutedPath> pieces = benchPieces(d, kBenchPieces);
    const std::vector<cdb::net*> nets = benchNets(d, ours ? "benchCommitOurs" : "benchCommitDirect", kBenchNets);
    std::vector<cdb::dbObj*> objects;
    objects.reserve(pieces.size() * 4);
    size_t made = 0;
    for (auto _ : state) {
        for (size_t k = 0; k < pieces.size(); ++k) {
            if (ours)
                rtCommitPath(d.top, d.tech, pieces[k], nets[k % kBenchNets], &objects);
            else
                directCommit(d.top, d.tech, pieces[k], nets[k % kBenchNets], objects);
        }
        state.PauseTiming();
        made += objects.size();
        // Newest first: a net lists its objects newest first.
        for (auto o = objects.rbegin(); o != objects.rend(); ++o)
            d.top->dbDeleteObj(*o, true, true);
        objects.clear();
        state.ResumeTiming();
    }
    state.counters["objectsPerSecond"] = benchmark::Counter(double(made), benchmark::Counter::kIsRate);
}
void pairedSides(benchmark::internal::Benchmark* b) { BENCH_PAIRED(b->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)); }
BENCHMARK(BM_CommitPath)->ArgName("rtCommitPath")->Apply(pairedSides);

// Rips up 1e4 committed pieces on 100 nets on the owner thread (arg 1)
// against dbDeleteObj of the same objects, newest first as the nets list
// them (arg 0); committing is untimed.
void BM_Ripup(benchmark::State& state)
{
    rtDetailDesign& d = designOf(1000);
    const bool ours = state.range(0) == 1;
    const std::vector<rtRoutedPath> paths = benchPieces(d, kBenchPieces);
    const std::vector<cdb::net*> nets = benchNets(d, ours ? "benchRipupOurs" : "benchRipupDirect", kBenchNets);
    rtDetailRouter router(d.top, d.tech, nullptr);
    std::vector<rtDetailRouter::NetState> states(kBenchNets);
    for (size_t n = 0; n < kBenchNets; ++n)
        states[n].net = nets[n];
    std::vector<cdb::dbObj*> objects;
    size_t deleted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        objects.clear();
        for (size_t k = 0; k < paths.size(); ++k) {
            rtDetailRouter::NetState& ns = states[k % kBenchNets];
            ns.pieces.emplace_back();
            ns.pieces.back().path = paths[k];
            router.commitPiece(ns, ns.pieces.back());
            objects.insert(objects.end(), ns.pieces.back().objects.begin(), ns.pieces.back().objects.end());
        }
        deleted += objects.size();
        state.ResumeTiming();
        if (ours) {
            for (rtDetailRouter::NetState& ns : states)
                router.ripup(ns);
        } else {
            for (auto o = objects.rbegin(); o != objects.rend(); ++o)
                d.top->dbDeleteObj(*o, true, true);
            for (rtDetailRouter::NetState& ns : states)
                ns.pieces.clear();
        }
    }
    state.counters["objectsPerSecond"] = benchmark::Counter(double(deleted), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Ripup)->ArgName("ripup")->Apply(pairedSides);

} // namespace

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
    designs().clear();
    return 0;
}
