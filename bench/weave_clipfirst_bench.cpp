// The first pass done clip by clip, followed by the net-by-net pass for what
// it left, against the core's net-by-net first pass alone, on the core's
// generated designs of 1e3 and 1e4 nets (1e5 with WEAVE_CLIPFIRST_HUGE set)
// after track assignment; clips of 3 and 7 gcells, clips routed on 1 and 8
// threads. Each repetition starts from the state after track assignment and
// times the passes alone; wall-clock medians of three.
// Counters: failed pins, markers of a full check afterwards, wire length
// against the nets' half perimeters, vias per net, boundary points reached
// from both sides, one side and none, nets left to the net-by-net pass, and
// a fingerprint of the result (equal on 1 and 8 threads).
// Goals: identical results on 1 and 8 threads, and from 1e4 nets the clip
// pass on 8 threads at least 4x faster than on 1.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_Measure.h"
#include "db_Registry.h"
#include "rtDetailRouter.h"
#include "rtFixedShapes.h"
#include "../tests/libvault/db_testlog.h"
#include "../tests/libweave/rt_detaildesign.h"

namespace {

struct ClipFirstDesign {
    rtDetailDesign d;
    std::unique_ptr<rtDetailRouter> r;
    std::vector<rtDetailRouter::NetState> fresh;
    int64_t halfPerimeters = 0;
    size_t nets = 0;

    explicit ClipFirstDesign(int count)
    {
        messageLog quiet;
        rtDetailDesignSpec spec;
        spec.nets = count;
        rtMakeDetailDesign(d, ("clipFirstBench" + std::to_string(count)).c_str(), spec);
        r = std::make_unique<rtDetailRouter>(d.top, d.tech, &d.routeDb);
        r->m_options.profile = false;
        r->setup();
        r->m_fixed = std::make_unique<rtFixedShapes>(d.top, d.tech);
        r->m_firstPass = true;
        r->trackAssign();
        fresh = r->m_nets;
        for (const rtDetailRouter::NetState& ns : r->m_nets)
            if (ns.terminals.size() >= 2) {
                ++nets;
                halfPerimeters += ns.halfPerimeter;
            }
    }

    // Back to the state after track assignment, the pieces drawn again.
    void reset()
    {
        messageLog quiet;
        r->ripupAll();
        r->m_placeholders.clear();
        r->m_nets = fresh;
        r->taCommit();
        r->m_markers.clear();
        r->m_passState = rtDetailRouter::PassState();
        d.top->dbPrepareSearch();
    }
};

std::map<int, std::unique_ptr<ClipFirstDesign>>& designs()
{
    static std::map<int, std::unique_ptr<ClipFirstDesign>> s_designs;
    return s_designs;
}

ClipFirstDesign& design(int nets)
{
    std::unique_ptr<ClipFirstDesign>& slot = designs()[nets];
    if (!slot)
        slot = std::make_unique<ClipFirstDesign>(nets);
    return *slot;
}

// An FNV-1a fingerprint of every net's committed wires and vias.
double fingerprint(const rtDetailRouter& r)
{
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](int64_t v) {
        h ^= uint64_t(v);
        h *= 1099511628211ull;
    };
    for (const rtDetailRouter::NetState& ns : r.m_nets) {
        mix(ns.failedPins);
        for (const rtDetailRouter::Piece& pc : ns.pieces) {
            for (const rtRoutedPath::Wire& w : pc.path.wires) {
                mix(w.layer);
                for (const cdb::Point& p : w.points) {
                    mix(p.x);
                    mix(p.y);
                }
            }
            for (const rtRoutedPath::Via& v : pc.path.vias) {
                mix(v.layer);
                mix(v.at.x);
                mix(v.at.y);
            }
        }
    }
    // Keep it exact in a double counter.
    return double(h >> 12);
}

// range(0) nets, range(1) clip size (0: the core's first pass alone),
// range(2) threads.
void BM_ClipFirst(benchmark::State& state)
{
    ClipFirstDesign& f = design(int(state.range(0)));
    rtDetailRouter& r = *f.r;
    const int size = int(state.range(1));
    r.m_options.threads = int(state.range(2));
    r.m_options.clipSize = size;
    r.m_options.clipFirstFlagF = true;
    size_t left = 0;
    double clipSeconds = 0.0;
    for (auto _ : state) {
        f.reset();
        std::vector<unsigned char> done(r.m_nets.size(), 0);
        messageLog quiet;
        auto all = [](size_t) { return true; };
        const auto t0 = std::chrono::steady_clock::now();
        if (size > 0) {
            r.boundaryPoints(size, 0);
            r.clipFirstPass(done, all);
        }
        const auto t1 = std::chrono::steady_clock::now();
        left = size_t(std::count(done.begin(), done.end(), 0));
        r.routeBatches(done, all);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        clipSeconds = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(s);
    }
    int64_t failed = 0, wire = 0, vias = 0;
    for (const rtDetailRouter::NetState& ns : r.m_nets) {
        failed += ns.failedPins;
        wire += ns.wireLength;
        vias += ns.viaCount;
    }
    const double print = fingerprint(r);
    {
        messageLog quiet;
        r.runChecks(false);
    }
    const auto& bc = r.m_stats.bpCounters;
    state.counters["clipPassSeconds"] = clipSeconds;
    state.counters["failedPins"] = double(failed);
    state.counters["markers"] = double(r.m_markers.size());
    state.counters["wireOverHpwl"] = double(wire) / double(std::max<int64_t>(1, f.halfPerimeters));
    state.counters["viasPerNet"] = double(vias) / double(std::max<size_t>(1, f.nets));
    state.counters["bothSides"] = size > 0 ? double(bc.bpReachedBoth) : 0.0;
    state.counters["oneSide"] = size > 0 ? double(bc.bpReachedOne) : 0.0;
    state.counters["noSide"] = size > 0 ? double(bc.bpReachedNone) : 0.0;
    state.counters["leftToNetByNet"] = double(left);
    state.counters["print"] = print;
    state.counters["nets"] = double(f.nets);
}

void clipFirstArgs(benchmark::internal::Benchmark* b)
{
    std::vector<int64_t> sizes = {1000, 10000};
    if (std::getenv("WEAVE_CLIPFIRST_HUGE"))
        sizes.push_back(100000);
    for (int64_t n : sizes) {
        for (int64_t threads : {1, 8})
            b->Args({n, 0, threads});
        for (int64_t clip : {3, 7})
            for (int64_t threads : {1, 8})
                b->Args({n, clip, threads});
    }
}

BENCHMARK(BM_ClipFirst)->Apply(clipFirstArgs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    if (int rc = benchMeasure::childMain(argc, argv); rc >= 0)
        return rc;
    db registry;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    designs().clear();
    return 0;
}
