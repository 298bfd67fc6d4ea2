// The detail router's thread runners on synthetic jobs.
//
// Batching: runJobs in planning mode on 1e3, 1e4 and 1e5 jobs with random
// footprints, sparse (boxes far apart on average) and crowded (a box near a
// dozen others). Reported: batching time per job and the batch count.
// Goal: the time per job at 1e5 within 2x of that at 1e3.
//
// Runners: 1e4 jobs of 1 ms (a sleep, so that the figures show how well a
// runner keeps threads busy rather than how loaded the shared machine is) on
// 1, 2, 4 and 8 threads for parallelFor, runJobs, the job queue and the hybrid
// runner, sparse and crowded. Reported: wall time and thread use, job seconds
// / (wall x threads). Goal: parallelFor and sparse runJobs at least 5x faster
// on 8 threads than on 1. One iteration each: a case runs for seconds.
//
// Big footprint: one job of 1e3 or 1e5 pin boxes among 1e4 one-box jobs,
// planned in fine mode and through the hybrid runner's graph.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "rtDetailRouter.h"
#include "rtRouteDB.h"
#include "rtTech.h"

namespace {

using Router = rtDetailRouter;

struct BenchJobs {
    std::vector<std::vector<cdb::Rect>> boxes;

    BenchJobs(size_t n, bool crowded)
    {
        std::mt19937 rng(11);
        // Sparse: about one box per 2000 x 2000 square; crowded: per 60 x 60,
        // so that a box is near a dozen others.
        const int span = int(std::sqrt(double(n)) * (crowded ? 60 : 2000));
        boxes.resize(n);
        for (auto& job : boxes) {
            const int x = int(rng() % uint32_t(span)), y = int(rng() % uint32_t(span));
            job.emplace_back(x, y, x + 100 + int(rng() % 200), y + 100 + int(rng() % 200));
        }
    }
    Router::FootprintFn footprint() const
    {
        return [this](size_t j, std::vector<cdb::Rect>& out) { out = boxes[j]; };
    }
};

struct BenchRouter {
    rtTech tech;
    rtRouteDB db;
    Router router{nullptr, tech, &db};
};

void BM_Batching(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    const BenchJobs jobs(n, state.range(1) != 0);
    BenchRouter r;
    const auto fp = jobs.footprint();
    const Router::JobFn none = [](size_t) {};
    const Router::CommitFn accept = [](size_t, const std::string&) { return true; };
    size_t batches = 0;
    for (auto _ : state) {
        std::vector<std::vector<size_t>> plan;
        double seconds = 0.0;
        r.router.runJobs(n, 50, fp, none, accept, false, seconds, nullptr, nullptr, nullptr, true, &plan);
        batches = plan.size();
    }
    state.counters["batches"] = double(batches);
    state.counters["perJob"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate
                                                                 | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Batching)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}})
    ->ArgNames({"jobs", "crowded"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A net of many pins among small ones: job 0's footprint is a box per pin
// (boxes pins, spread over the whole area), the other jobs one box each.
// Planning in fine mode (runner 0) and building the hybrid runner's graph
// (runner 1, jobs of no work). Goal: the cost follows the boxes that share
// cells, not the big job's box count times its neighbours.
void BM_BigFootprint(benchmark::State& state)
{
    const bool hybrid = state.range(0) != 0;
    const size_t pins = size_t(state.range(1));
    const size_t n = 10000;
    BenchJobs jobs(n, false);
    std::mt19937 rng(5);
    const int span = int(std::sqrt(double(n)) * 2000);
    jobs.boxes[0].clear();
    for (size_t k = 0; k < pins; ++k) {
        const int x = int(rng() % uint32_t(span)), y = int(rng() % uint32_t(span));
        jobs.boxes[0].emplace_back(x, y, x + 40, y + 40);
    }
    BenchRouter r;
    const auto fp = jobs.footprint();
    const Router::JobFn none = [](size_t) {};
    const Router::CommitFn accept = [](size_t, const std::string&) { return true; };
    const Router::KeysFn noKeys = [](size_t, std::vector<size_t>&) {};
    const Router::FinishFn finish = [](size_t, size_t, const std::string&) { return true; };
    for (auto _ : state) {
        double seconds = 0.0;
        if (hybrid) {
            r.router.runJobsHybrid(n, 50, fp, noKeys, none, finish, seconds, true, nullptr, 50);
        } else {
            std::vector<std::vector<size_t>> plan;
            r.router.runJobs(n, 50, fp, none, accept, false, seconds, nullptr, nullptr, nullptr, true, &plan);
        }
    }
}
BENCHMARK(BM_BigFootprint)
    ->ArgsProduct({{0, 1}, {1000, 100000}})
    ->ArgNames({"hybrid", "pins"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Runner 0 parallelFor, 1 runJobs, 2 the job queue, 3 the hybrid runner.
void BM_Runners(benchmark::State& state)
{
    const int runner = int(state.range(0));
    const int threads = int(state.range(1));
    const bool crowded = state.range(2) != 0;
    const size_t n = size_t(state.range(3));
    const BenchJobs jobs(n, crowded);
    BenchRouter r;
    r.router.m_options.threads = threads;
    const auto fp = jobs.footprint();
    const Router::JobFn work = [](size_t) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    const Router::CommitFn accept = [](size_t, const std::string&) { return true; };
    const Router::SnapshotFn snapshot = [](size_t, rtGridShapes&) {};
    const Router::KeysFn noKeys = [](size_t, std::vector<size_t>&) {};
    const Router::FinishFn finish = [](size_t, size_t, const std::string&) { return true; };
    double wall = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        double seconds = 0.0;
        switch (runner) {
        case 0:
            r.router.parallelFor(n, work);
            break;
        case 1:
            r.router.runJobs(n, 50, fp, work, accept, false, seconds, nullptr, nullptr, nullptr, true);
            break;
        case 2:
            r.router.m_options.jobQueue = true;
            r.router.runJobs(n, 50, fp, work, accept, false, seconds, nullptr, nullptr, &snapshot, true);
            break;
        default:
            r.router.runJobsHybrid(n, 50, fp, noKeys, work, finish, seconds, true, nullptr, 50);
            break;
        }
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["threadUse"] = double(n) * 1e-3 / (wall * threads);
}
BENCHMARK(BM_Runners)
    ->ArgsProduct({{0, 1, 2, 3}, {1, 2, 4, 8}, {0, 1}, {10000}})
    ->ArgNames({"runner", "threads", "crowded", "jobs"})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
