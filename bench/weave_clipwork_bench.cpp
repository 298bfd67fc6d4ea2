// One clip rerouted serially (regionReroute's work and finish) over the
// 7-gcell clips around markers of generated designs of 1000 and 10000 nets
// (100000 with WEAVE_CLIPWORK_BIG set), routed by the first-pass connection
// jobs with minimum areas of four pitch squares and checked with shorts and
// spacing. Up to 20 clips per design, spread over the marker store; after
// each job the design is put back untimed, so every repetition starts from
// the same routing.
//
// Counters per job: seconds in all and by phase (work: cut, snapshot,
// markers before, routing; finish: patches, markers after, apply and
// decide), and over the clips: kept, put back, skipped, weighted markers,
// failed pins, wire length and vias of the job nets before and after.
// Goal: a job's time follows its clip, so s/job at 1e4 within 1.5x of 1e3.
// Wall-clock medians of five repetitions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_Measure.h"
#include "bench_RoutedDesign.h"
#include "db_Registry.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "../tests/libvault/db_testlog.h"
#include "../tests/libweave/rt_detaildesign.h"

namespace {

using Router = rtDetailRouter;

struct ClipWorkDesign {
    rtDetailDesign d;
    std::unique_ptr<Router> r;
    std::vector<std::pair<cdb::Rect, std::vector<size_t>>> clips;

    explicit ClipWorkDesign(int nets)
    {
        messageLog quiet;
        rtDetailDesignSpec spec;
        spec.nets = nets;
        rtMakeDetailDesign(d, ("clipWorkBench" + std::to_string(nets)).c_str(), spec);
        for (rtLayer& l : d.tech.m_layers)
            l.m_minArea = int64_t(l.m_width) * l.m_pitch * 4;
        r = std::make_unique<Router>(d.top, d.tech, &d.routeDb);
        benchFirstPass(*r, 4);
        r->runChecks(false);
        d.top->dbPrepareSearch();

        // Clips around markers spread over the store, each box once.
        const size_t step = std::max<size_t>(1, r->m_markers.size() / 20);
        for (size_t k = 0; k < r->m_markers.size() && clips.size() < 20; k += step) {
            const rtMarker& m = r->m_markers[k];
            int c = 0, row = 0;
            r->clipOf(cdb::Point((m.box.x1 + m.box.x2) / 2, (m.box.y1 + m.box.y2) / 2), 7, 0, c, row);
            const cdb::Rect box = r->clipBox(c, row, 7, 0);
            std::vector<size_t> nets;
            for (const cdb::net* n : m.nets) {
                const auto it = r->m_netIndex.find(n);
                if (n && it != r->m_netIndex.end() && std::find(nets.begin(), nets.end(), it->second) == nets.end())
                    nets.push_back(it->second);
            }
            const bool seen = std::any_of(clips.begin(), clips.end(), [&](const auto& e) { return e.first == box; });
            if (!nets.empty() && !seen)
                clips.emplace_back(box, nets);
        }
    }
};

std::map<int, std::unique_ptr<ClipWorkDesign>>& designs()
{
    static std::map<int, std::unique_ptr<ClipWorkDesign>> all;
    return all;
}

ClipWorkDesign& design(int nets)
{
    std::unique_ptr<ClipWorkDesign>& slot = designs()[nets];
    if (!slot)
        slot = std::make_unique<ClipWorkDesign>(nets);
    return *slot;
}

double secondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct JobTotals {
    double work = 0, finish = 0, cut = 0, snapshot = 0, markers = 0, patch = 0, afterMarkers = 0;
    int jobs = 0, kept = 0, putBack = 0, skipped = 0;
    int64_t markersBefore = 0, markersAfter = 0, failedBefore = 0, failedAfter = 0;
    int64_t wireBefore = 0, wireAfter = 0, viasBefore = 0, viasAfter = 0;
};

void BM_RegionReroute(benchmark::State& state)
{
    ClipWorkDesign& b = design(int(state.range(0)));
    Router& r = *b.r;
    messageLog quiet;
    JobTotals t;
    for (auto _ : state) {
        t = JobTotals();
        for (const auto& [box, nets] : b.clips) {
            const rtDetailStats before = r.m_stats;
            Router::ClipJob job;
            job.box = box;
            job.askedNets = nets;
            const auto t0 = std::chrono::steady_clock::now();
            r.regionWork(job, true);
            const double work = secondsSince(t0);
            const double markersBefore = r.m_stats.regionWork.markerSeconds - before.regionWork.markerSeconds;
            const auto t1 = std::chrono::steady_clock::now();
            const int result = r.regionFinish(job, true);
            const double finish = secondsSince(t1);

            state.PauseTiming();
            ++t.jobs;
            t.work += work;
            t.finish += finish;
            t.cut += r.m_stats.regionWork.cutSeconds - before.regionWork.cutSeconds;
            t.snapshot += r.m_stats.regionWork.snapshotSeconds - before.regionWork.snapshotSeconds;
            t.markers += markersBefore;
            t.afterMarkers += r.m_stats.regionWork.markerSeconds - before.regionWork.markerSeconds - markersBefore;
            t.patch += r.m_stats.patchSeconds - before.patchSeconds;
            t.kept += result == Router::Kept;
            t.putBack += result == Router::PutBack;
            t.skipped += result == Router::Skipped;
            if (result != Router::Skipped) {
                t.markersBefore += job.markersBefore;
                t.markersAfter += job.markersAfter;
                t.failedBefore += job.failedBefore;
                for (const auto& [i, saved] : job.saved) {
                    t.wireBefore += saved.wireLength;
                    t.viasBefore += saved.viaCount;
                    t.failedAfter += r.m_nets[i].failedPins;
                    t.wireAfter += r.m_nets[i].wireLength;
                    t.viasAfter += r.m_nets[i].viaCount;
                }
            }
            // Every repetition starts from the same routing.
            if (result == Router::Kept) {
                std::vector<std::pair<size_t, Router::NetState>> back;
                for (size_t k = 0; k < job.saved.size(); ++k)
                    if (k >= job.heldCut.size() || !job.heldCut[k])
                        back.push_back(job.saved[k]);
                r.restore(back);
            }
            state.ResumeTiming();
        }
    }
    const double jobs = std::max(1, t.jobs);
    state.counters["clips"] = double(t.jobs);
    state.counters["s/job"] = (t.work + t.finish) / jobs;
    state.counters["work s/job"] = t.work / jobs;
    state.counters["cut s/job"] = t.cut / jobs;
    state.counters["snapshot s/job"] = t.snapshot / jobs;
    state.counters["markers s/job"] = t.markers / jobs;
    state.counters["routing s/job"] = (t.work - t.cut - t.snapshot - t.markers) / jobs;
    state.counters["finish s/job"] = t.finish / jobs;
    state.counters["patch s/job"] = t.patch / jobs;
    state.counters["after s/job"] = t.afterMarkers / jobs;
    state.counters["kept"] = double(t.kept);
    state.counters["put back"] = double(t.putBack);
    state.counters["skipped"] = double(t.skipped);
    state.counters["markers before"] = double(t.markersBefore);
    state.counters["markers after"] = double(t.markersAfter);
    state.counters["failed before"] = double(t.failedBefore);
    state.counters["failed after"] = double(t.failedAfter);
    state.counters["wire before"] = double(t.wireBefore);
    state.counters["wire after"] = double(t.wireAfter);
    state.counters["vias before"] = double(t.viasBefore);
    state.counters["vias after"] = double(t.viasAfter);
}

void sizes(benchmark::internal::Benchmark* b)
{
    b->Arg(1000)->Arg(10000);
    if (std::getenv("WEAVE_CLIPWORK_BIG"))
        b->Arg(100000);
    BENCH_PAIRED(b)->Unit(benchmark::kMillisecond)->Iterations(1);
}

} // namespace

BENCHMARK(BM_RegionReroute)->Apply(sizes);

int main(int argc, char** argv)
{
    if (int rc = benchMeasure::childMain(argc, argv); rc >= 0)
        return rc;
    db registry;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    designs().clear();
    benchmark::Shutdown();
    return 0;
}
