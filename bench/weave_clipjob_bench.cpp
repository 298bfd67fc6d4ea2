// Clip jobs on generated designs of 1000 and 10000 nets (100000 with
// WEAVE_CLIPJOB_BIG set), each net wired from every terminal to its first by
// an L of two upper layers, committed into the design: one clip of 3, 7 or
// 15 gcells in the middle of the die. BM_CutReconnect cuts every net with
// metal in the clip on a clip-job thread and reconnects it (the saved states
// are put back outside the timing); BM_ClipMarkers counts the clip's markers
// on the design and BM_WorkerMarkers on a worker's snapshot. Goal: a clip's
// cost follows its metal, so the largest design within 1.5x of the smallest
// at each clip size. Counters: nets in the clip, pieces cut. Wall-clock
// medians of five repetitions.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench_Measure.h"
#include "db_Registry.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtSplitPath.h"
#include "../tests/libvault/db_testlog.h"
#include "../tests/libweave/rt_detaildesign.h"

namespace {

struct ClipJobDesign {
    rtDetailDesign d;
    std::unique_ptr<rtDetailRouter> router;

    explicit ClipJobDesign(int nets)
    {
        messageLog quiet;
        rtDetailDesignSpec spec;
        spec.nets = nets;
        rtMakeDetailDesign(d, ("clipJobBench" + std::to_string(nets)).c_str(), spec);
        router = std::make_unique<rtDetailRouter>(d.top, d.tech, &d.routeDb);
        router->m_options.profile = false;
        // Shorts and spacing, as the fast flow checks them.
        router->m_options.checkShortsAndSpacing = true;
        router->setup();
        router->gcellEdges();
        const int top = int(d.tech.m_layers.size()) - 1;
        const int a = std::min(1, top), b = std::min(2, top);
        for (rtDetailRouter::NetState& ns : router->m_nets) {
            if (ns.terminals.size() < 2)
                continue;
            const rtDetailRouter::Terminal& t0 = ns.terminals[0];
            for (size_t i = 1; i < ns.terminals.size(); ++i) {
                const rtDetailRouter::Terminal& t = ns.terminals[i];
                std::vector<rtPoint3> pts{{t.point.x, t.point.y, t.layer}};
                auto to = [&](int x, int y, int z) {
                    const rtPoint3 p{x, y, z};
                    if (p != pts.back())
                        pts.push_back(p);
                };
                for (int z = t.layer + 1; z <= a; ++z)
                    to(t.point.x, t.point.y, z);
                to(t.point.x, t0.point.y, a);
                to(t.point.x, t0.point.y, b);
                to(t0.point.x, t0.point.y, b);
                for (int z = b - 1; z >= t0.layer; --z)
                    to(t0.point.x, t0.point.y, z);
                rtDetailRouter::Piece p;
                pathFromPart(rtRoutedPath(), rtPathPart{pts, false, false}, p.path);
                p.links = {int(i), 0, -1, -1};
                ns.pieces.push_back(p);
                router->commitPiece(ns, ns.pieces.back());
            }
        }
        d.top->update(false);
        d.top->dbPrepareSearch();
    }

    // The clip of size gcells in the middle of the die and its nets.
    cdb::Rect clip(int size, std::vector<size_t>& nets) const
    {
        const std::vector<int>& xs = router->m_gcellEdges[0];
        const std::vector<int>& ys = router->m_gcellEdges[1];
        const size_t cx = xs.size() / 2, cy = ys.size() / 2;
        const size_t x0 = cx > size_t(size / 2) ? cx - size_t(size / 2) : 0, y0 = cy > size_t(size / 2) ? cy - size_t(size / 2) : 0;
        const cdb::Rect box(xs[x0], ys[y0], xs[std::min(xs.size() - 1, x0 + size_t(size))],
                            ys[std::min(ys.size() - 1, y0 + size_t(size))]);
        std::vector<cdb::net*> found;
        router->netsWithMetalIn(box, {}, found);
        nets.clear();
        for (cdb::net* n : found)
            nets.push_back(router->m_netIndex.at(n));
        return box;
    }
};

ClipJobDesign& design(int nets)
{
    static std::map<int, std::unique_ptr<ClipJobDesign>> designs;
    std::unique_ptr<ClipJobDesign>& slot = designs[nets];
    if (!slot)
        slot = std::make_unique<ClipJobDesign>(nets);
    return *slot;
}

void BM_CutReconnect(benchmark::State& state)
{
    ClipJobDesign& b = design(int(state.range(0)));
    rtDetailRouter& r = *b.router;
    std::vector<size_t> nets;
    const cdb::Rect box = b.clip(int(state.range(1)), nets);
    std::vector<rtDetailRouter::NetState> saved;
    for (size_t i : nets)
        saved.push_back(r.m_nets[i]);
    rtDetailStats mine;
    std::unordered_set<const cdb::dbObj*> cut;
    int cutPieces = 0;
    for (auto _ : state) {
        r.m_region = std::make_unique<rtDetailRouter::Region>();
        rtDetailRouter::Region& R = *r.m_region;
        R.box = box;
        R.zone = box;
        R.nets = nets;
        R.failRecords.resize(nets.size());
        t_ClipJob = true;
        t_Cut = &cut;
        t_Stats = &mine;
        std::vector<std::vector<rtDetailRouter::Junction>> ends(nets.size());
        for (size_t k = 0; k < nets.size(); ++k)
            r.splitNet(r.m_nets[nets[k]], box, ends[k], false);
        for (size_t k = 0; k < nets.size(); ++k)
            r.regionReconnect(r.m_nets[nets[k]], ends[k]);
        t_ClipJob = false;
        t_Cut = nullptr;
        t_Stats = nullptr;
        state.PauseTiming();
        cutPieces = mine.clipCounters.clipPiecesCut;
        mine = rtDetailStats();
        cut.clear();
        for (size_t k = 0; k < nets.size(); ++k)
            r.m_nets[nets[k]] = saved[k];
        r.m_region.reset();
        state.ResumeTiming();
    }
    state.counters["nets"] = double(nets.size());
    state.counters["piecesCut"] = double(cutPieces);
}

void BM_Markers(benchmark::State& state, bool worker)
{
    ClipJobDesign& b = design(int(state.range(0)));
    rtDetailRouter& r = *b.router;
    rtDetailRouter::ClipJob job;
    job.box = b.clip(int(state.range(1)), job.nets);
    const rtDetailRouter::ObjSet none;
    int count = 0;
    for (auto _ : state)
        count = worker ? r.clipWorkerMarkers(job, none) : r.clipMarkers(job.box, job.nets);
    state.counters["nets"] = double(job.nets.size());
    state.counters["weighted"] = double(count);
}

void BM_ClipMarkers(benchmark::State& state)
{
    BM_Markers(state, false);
}
void BM_WorkerMarkers(benchmark::State& state)
{
    BM_Markers(state, true);
}

void sizes(benchmark::internal::Benchmark* b)
{
    std::vector<int64_t> nets{1000, 10000};
    if (std::getenv("WEAVE_CLIPJOB_BIG"))
        nets.push_back(100000);
    for (int64_t n : nets)
        for (int64_t s : {3, 7, 15})
            b->Args({n, s});
    BENCH_PAIRED(b)->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_CutReconnect)->Apply(sizes);
BENCHMARK(BM_ClipMarkers)->Apply(sizes);
BENCHMARK(BM_WorkerMarkers)->Apply(sizes);

int main(int argc, char** argv)
{
    if (int rc = benchMeasure::childMain(argc, argv); rc >= 0)
        return rc;
    db registry;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
