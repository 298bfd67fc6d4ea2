// The search-and-repair engine on generated designs.
//
// Designs of 200, 1e3 and 1e4 nets, routed net by net by the connection search
// (every fourth net left with its last terminal unjoined, so that gap clips
// have opens to join), then the engine's passes from iteration 1 (the first
// two rip up every clip) on 1 and 8 threads: wall time, violations and open
// nets before and after, wire length, vias, passes and seconds per pass as
// counters. The two thread counts must give the same counters; the goal is
// at least 4x from 1e4 nets. With TRBENCH_PEAK set, the peak memory of one
// run on the 200-net design is measured in a child process afterwards.
//
// Design check: one whole check against an incremental one over 16 changed
// clip boxes of the same design.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_Measure.h"
#include "db_CellView.h"
#include "db_Registry.h"
#include "rtDetailRouter.h"
#include "../tests/libweave/rt_trdesign.h"

namespace {

void trbQuiet(const char*) {}

// Passes run per case (the engine reads this at every call).
constexpr const char* kPasses = "4";

struct TrbRun {
    double seconds = 0;
    size_t before = 0, after = 0, opensBefore = 0, opensAfter = 0;
    int passes = 0;
    int vias = 0, viasBefore = 0;
    int64_t wire = 0;
};

TrbRun trbPass(int nets, int threads, rtTrRouted& t)
{
    rtTrRoute(t, "trBench", nets, 7, 4, threads);
    rtDetailRouter& r = *t.r;
    r.m_options.useTrEngine = true;
    r.m_options.checkShortsAndSpacing = true;
    TrbRun run;
    run.before = r.trDesignCheck("start", nullptr, nullptr);
    run.opensBefore = r.m_trNets.size();
    for (const rtDetailRouter::NetState& ns : r.m_nets)
        run.viasBefore += ns.viaCount;
    setenv("ZEVOZEDAR_TRPASS_PASSES", kPasses, 1);
    setenv("ZEVOZEDAR_TRPASS_FIRSTITER", "1", 1);
    const auto t0 = std::chrono::steady_clock::now();
    r.trEnginePass();
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.trFinish();
    run.after = r.m_markers.size();
    run.opensAfter = r.m_trNets.size();
    run.passes = r.m_trCounts[2];
    run.vias = r.m_stats.vias;
    run.wire = r.m_stats.wireLength;
    return run;
}

void BM_trEnginePass(benchmark::State& state)
{
    const int nets = int(state.range(0)), threads = int(state.range(1));
    TrbRun run;
    for (auto _ : state) {
        // Only the engine is timed (manual time): routing the design is
        // set-up.
        auto t = std::make_unique<rtTrRouted>();
        run = trbPass(nets, threads, *t);
        state.SetIterationTime(run.seconds);
    }
    state.counters["violationsBefore"] = double(run.before);
    state.counters["violationsAfter"] = double(run.after);
    state.counters["opensBefore"] = double(run.opensBefore);
    state.counters["opensAfter"] = double(run.opensAfter);
    state.counters["passes"] = run.passes;
    state.counters["secondsPerPass"] = run.passes ? run.seconds / run.passes : 0.0;
    state.counters["vias"] = run.vias;
    state.counters["viasBefore"] = run.viasBefore;
    state.counters["wire"] = double(run.wire);
}

void BM_trDesignCheck(benchmark::State& state)
{
    const bool incremental = state.range(1) != 0;
    rtTrRouted t;
    rtTrRoute(t, "trBenchCheck", int(state.range(0)), 9, 4, 8);
    rtDetailRouter& r = *t.r;
    r.m_options.checkShortsAndSpacing = true;
    r.trDesignCheck("start", nullptr, nullptr);
    const cdb::Rect die = t.d.top->bBox();
    std::vector<cdb::Rect> areas;
    std::unordered_set<const cdb::net*> changed;
    for (int i = 0; i < 16; ++i) {
        const int x = die.x1 + int(int64_t(die.x2 - die.x1) * i / 16), y = die.y1 + (die.y2 - die.y1) / 2;
        areas.emplace_back(x, y, x + 6000, y + 6000);
    }
    for (size_t i = 0; i < r.m_nets.size(); i += 8)
        changed.insert(r.m_nets[i].net);
    size_t markers = 0;
    for (auto _ : state)
        markers = incremental ? r.trDesignCheck("pass", &areas, &changed) : r.trDesignCheck("whole", nullptr, nullptr);
    state.counters["markers"] = double(markers);
}

} // namespace

int main(int argc, char** argv)
{
    // Child jobs are known before a child looks for its own.
    benchMeasure::addChildJob("trEnginePass", [](const std::vector<std::string>& args) {
        db registry;
        db::setLog(&trbQuiet);
        db::setLogNoPrompt(&trbQuiet);
        rtTrRouted t;
        trbPass(std::stoi(args.at(0)), std::stoi(args.at(1)), t);
    });
    if (int rc = benchMeasure::childMain(argc, argv); rc >= 0)
        return rc;
    db registry;
    db::setLog(&trbQuiet);
    db::setLogNoPrompt(&trbQuiet);
    for (int nets : {200, 1000, 10000})
        for (int threads : {1, 8})
            benchmark::RegisterBenchmark("trEnginePass", BM_trEnginePass)
                ->Args({nets, threads})
                ->UseManualTime()
                ->Iterations(1)
                ->Repetitions(3)
                ->ReportAggregatesOnly(true)
                ->Unit(benchmark::kSecond);
    for (int inc : {0, 1})
        BENCH_PAIRED(benchmark::RegisterBenchmark("trDesignCheck", BM_trDesignCheck)
                         ->Args({200, inc})
                         ->Unit(benchmark::kMillisecond));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (std::getenv("TRBENCH_PEAK"))
        for (int threads : {1, 8}) {
            const benchMeasure::childReport rep =
                benchMeasure::runChildJob("trEnginePass", {"200", std::to_string(threads)});
            std::printf("trEnginePass 200 nets, %d threads, own process: peak %ld kB, wall %.2f s\n", threads,
                        rep.peakKb, rep.wall);
        }
    return 0;
}
