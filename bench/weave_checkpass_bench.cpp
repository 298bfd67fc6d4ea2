// The design check pass and the minimum-area pass on generated designs of
// 1000 and 10000 nets (100000 with WEAVE_CHECKPASS_BIG set), routed by the
// first-pass connection jobs with minimum areas of four pitch squares.
//
// BM_FullCheck: runChecks(false) over the whole design. BM_ChangedCheck: the
// changed-net mode after 1 % of the nets were rerouted (the store from before
// put back before every repetition). Goal: changed-net mode >= 20x faster
// than the full check at 1e5.
// BM_PatchAll/nets/threads: patchAll from the same routed state every
// repetition (the nets put back untimed). Counters: spots worked, patched,
// still too small, minimum-area markers before and after, and a digest of
// all pieces that must be equal for 1 and 8 threads. Goals: 8 threads >= 4x
// one; time per spot at the largest size within 1.5x of that at 1e3. The
// "commit s" counter is the part of a pass spent rewriting patched pieces.
// WEAVE_CHECKPASS_LEVELS set: the design index keeps pending inserts as
// small trees instead of a list each search scans.
// Wall-clock medians of five repetitions.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_Measure.h"
#include "db_KdTree.h"
#include "db_Registry.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "../tests/libvault/db_testlog.h"
#include "../tests/libweave/rt_detaildesign.h"

namespace {

using Router = rtDetailRouter;

struct CheckPassDesign {
    rtDetailDesign d;
    std::unique_ptr<Router> r;
    // The routed state every patch repetition starts from.
    std::vector<std::pair<size_t, Router::NetState>> routed;
    // The store before 1 % of the nets were rerouted, and those nets.
    std::vector<rtMarker> storeBefore;
    std::vector<size_t> changed;
    int areaMarkersBefore = 0;

    explicit CheckPassDesign(int nets)
    {
        messageLog quiet;
        rtDetailDesignSpec spec;
        spec.nets = nets;
        rtMakeDetailDesign(d, ("checkPassBench" + std::to_string(nets)).c_str(), spec);
        for (rtLayer& l : d.tech.m_layers)
            l.m_minArea = int64_t(l.m_width) * l.m_pitch * 4;
        r = std::make_unique<Router>(d.top, d.tech, &d.routeDb);
        r->m_options.profile = false;
        r->m_options.threads = 8;
        r->m_options.checkShortsAndSpacing = true;
        r->setup();
        std::vector<size_t> all(r->m_nets.size());
        for (size_t i = 0; i < all.size(); ++i)
            all[i] = i;
        std::vector<unsigned char> done(all.size(), 0);
        r->m_batchMode = true;
        r->routeConnOrdered(all, done, [](size_t) { return true; });
        r->m_batchMode = false;

        r->runChecks(false);
        storeBefore = r->m_markers;
        areaMarkersBefore = r->m_stats.markersByKind[0];
        // 1 % of the routed nets rerouted.
        std::mt19937 rng(7);
        for (size_t i = 0; i < r->m_nets.size(); ++i)
            if (!r->m_nets[i].pieces.empty() && rng() % 100 == 0)
                changed.push_back(i);
        for (size_t i : changed) {
            r->ripup(r->m_nets[i]);
            r->route(r->m_nets[i]);
        }
        for (size_t i = 0; i < r->m_nets.size(); ++i)
            routed.emplace_back(i, r->m_nets[i]);
    }
};

// The designs built so far; emptied before the database registry goes.
std::map<int, std::unique_ptr<CheckPassDesign>>& designs()
{
    static std::map<int, std::unique_ptr<CheckPassDesign>> all;
    return all;
}

CheckPassDesign& design(int nets)
{
    std::unique_ptr<CheckPassDesign>& slot = designs()[nets];
    if (!slot)
        slot = std::make_unique<CheckPassDesign>(nets);
    return *slot;
}

void BM_FullCheck(benchmark::State& state)
{
    CheckPassDesign& b = design(int(state.range(0)));
    messageLog quiet;
    for (auto _ : state)
        b.r->runChecks(false);
    state.counters["markers"] = double(b.r->m_markers.size());
    state.counters["nets"] = double(b.r->m_nets.size());
}

void BM_ChangedCheck(benchmark::State& state)
{
    CheckPassDesign& b = design(int(state.range(0)));
    messageLog quiet;
    Router& r = *b.r;
    r.m_options.incrementalCheck = true;
    for (auto _ : state) {
        state.PauseTiming();
        r.m_markers = b.storeBefore;
        r.m_passState.storeCurrent = true;
        r.m_changedNets.insert(b.changed.begin(), b.changed.end());
        state.ResumeTiming();
        r.runChecks(true);
    }
    r.m_options.incrementalCheck = false;
    state.counters["markers"] = double(r.m_markers.size());
    state.counters["changed nets"] = double(b.changed.size());
}

uint64_t piecesDigest(const Router& r)
{
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](int64_t v) { h = (h ^ uint64_t(v)) * 1099511628211ull; };
    for (const Router::NetState& ns : r.m_nets)
        for (const Router::Piece& p : ns.pieces) {
            for (const rtRoutedPath::Wire& w : p.path.wires) {
                mix(w.layer);
                for (const cdb::Point& q : w.points)
                    mix(q.x), mix(q.y);
            }
            for (const rtRoutedPath::Via& v : p.path.vias)
                mix(v.layer), mix(v.at.x), mix(v.at.y);
        }
    return h;
}

void BM_PatchAll(benchmark::State& state)
{
    CheckPassDesign& b = design(int(state.range(0)));
    messageLog quiet;
    Router& r = *b.r;
    r.m_options.threads = int(state.range(1));
    const double commit0 = Router::s_CpDelete + Router::s_CpCreate;
    for (auto _ : state) {
        state.PauseTiming();
        r.restore(b.routed);
        r.summarise();
        state.ResumeTiming();
        r.patchAll();
        if (std::getenv("WEAVE_CHECKPASS_DIGESTS"))
            std::fprintf(stderr, "digest %llu\n", (unsigned long long)piecesDigest(r));
    }
    state.counters["commit s"] = (Router::s_CpDelete + Router::s_CpCreate - commit0) / double(state.iterations());
    state.counters["spots"] = double(r.m_stats.minAreaPatched + r.m_stats.minAreaLeft);
    state.counters["patched"] = double(r.m_stats.minAreaPatched);
    state.counters["left"] = double(r.m_stats.minAreaLeft);
    state.counters["digest"] = double(piecesDigest(r) % 1000000007ull);
    r.m_options.threads = 8;
    r.runChecks(false);
    state.counters["area markers before"] = double(b.areaMarkersBefore);
    state.counters["area markers after"] = double(r.m_stats.markersByKind[0]);
    r.restore(b.routed);
}

void sizes(benchmark::internal::Benchmark* bm, bool threads)
{
    std::vector<int> n = {1000, 10000};
    if (std::getenv("WEAVE_CHECKPASS_BIG"))
        n.push_back(100000);
    for (int k : n) {
        if (threads) {
            bm->Args({k, 1});
            bm->Args({k, 8});
        } else {
            bm->Arg(k);
        }
    }
    BENCH_PAIRED(bm->Unit(benchmark::kMillisecond));
}

BENCHMARK(BM_FullCheck)->Apply([](benchmark::internal::Benchmark* bm) { sizes(bm, false); });
BENCHMARK(BM_ChangedCheck)->Apply([](benchmark::internal::Benchmark* bm) { sizes(bm, false); });
BENCHMARK(BM_PatchAll)->Apply([](benchmark::internal::Benchmark* bm) { sizes(bm, true); });

} // namespace

int main(int argc, char** argv)
{
    db registry;
    // The design index's level mode (pending inserts kept as small trees)
    // for comparison: WEAVE_CHECKPASS_LEVELS set.
    if (std::getenv("WEAVE_CHECKPASS_LEVELS"))
        cdb::kdtreeSetPendingLevels(true);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    designs().clear();
    return 0;
}
