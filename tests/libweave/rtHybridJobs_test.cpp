#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "rtDbRead.h"
#include "rt_jobrig.h"

namespace {

using cdb::Rect;
using Router = rtDetailRouter;

const Router::KeysFn s_noKeys = [](size_t, std::vector<size_t>&) {};

// What one hybrid run saw: the event ticks of every job's work and finish,
// the batch index each finish got, and faults seen on the way.
struct HybridLog {
    std::vector<uint64_t> workFrom, workTo, finishFrom, finishTo;
    std::vector<int> finishes;
    std::vector<size_t> batchOf;
    std::atomic<int> readers{0};
    int finishesDuringReads = 0;

    explicit HybridLog(size_t n)
        : workFrom(n, 0), workTo(n, 0), finishFrom(n, 0), finishTo(n, 0), finishes(n, 0), batchOf(n, 0)
    {
    }
    Router::JobFn work(uint32_t seed)
    {
        auto rng = std::make_shared<std::mt19937>(seed);
        auto mu = std::make_shared<std::mutex>();
        return [this, rng, mu](size_t j) {
            unsigned pause;
            {
                std::lock_guard<std::mutex> lock(*mu);
                pause = (*rng)() % 400;
            }
            DbRead read;
            workFrom[j] = rtJobTick();
            ++readers;
            std::this_thread::sleep_for(std::chrono::microseconds(pause));
            --readers;
            workTo[j] = rtJobTick();
        };
    }
    Router::FinishFn finish(std::function<bool(size_t)> answer = nullptr)
    {
        return [this, answer](size_t j, size_t batch, const std::string&) {
            finishFrom[j] = rtJobTick();
            if (readers.load())
                ++finishesDuringReads;
            ++finishes[j];
            batchOf[j] = batch;
            finishTo[j] = rtJobTick();
            return answer ? answer(j) : true;
        };
    }
};

// Random jobs with keys on 8 threads, a dependency margin above the growth:
// an earlier-batch job near or keyed is finished before the later one starts;
// near peers of one batch finish in plan order, each after the other was
// worked; no finish overlaps a reader. Seed 6 gives a few jobs a hundred
// boxes more, so that nearness is found in a sorted footprint.
TEST(rtHybridJobs, dependenciesHoldOnRandomJobs)
{
    for (uint32_t seed : {4u, 5u, 6u}) {
        SCOPED_TRACE(seed);
        const rtJobSet set(300, 3000, 200, 30, seed, seed == 6 ? 4 : 0);
        const size_t n = set.boxes.size();
        const int growth = 20, margin = 60;
        rtJobRig rig(8);
        HybridLog log(n);
        std::vector<size_t> order;
        double seconds = 0.0;
        const auto fp = set.footprint();
        const auto kf = set.group();
        EXPECT_TRUE(rig.router.runJobsHybrid(n, growth, fp, kf, log.work(seed), log.finish(), seconds, true, &order,
                                             margin));
        EXPECT_EQ(log.finishes, std::vector<int>(n, 1));
        EXPECT_EQ(log.finishesDuringReads, 0);
        // The order lists every job once, batch by batch, each batch rising.
        ASSERT_EQ(order.size(), n);
        std::vector<size_t> pos(n);
        for (size_t p = 0; p < n; ++p) {
            pos[order[p]] = p;
            if (p > 0) {
                const size_t a = order[p - 1], b = order[p];
                EXPECT_TRUE(log.batchOf[a] < log.batchOf[b] || (log.batchOf[a] == log.batchOf[b] && a < b));
            }
        }
        int samePeers = 0;
        for (size_t a = 0; a < n; ++a)
            for (size_t b = 0; b < n; ++b) {
                if (pos[a] >= pos[b] || !(set.near(a, b, margin) || set.keyed(a, b)))
                    continue;
                if (log.batchOf[a] < log.batchOf[b]) {
                    EXPECT_LT(log.finishTo[a], log.workFrom[b]) << a << " before " << b;
                } else {
                    ++samePeers;
                    EXPECT_GT(log.finishFrom[a], log.workTo[b]) << a << " peer " << b;
                    EXPECT_GT(log.finishFrom[b], log.finishTo[a]) << a << " peer " << b;
                }
            }
        EXPECT_GT(samePeers, 0);
    }
}

// Jobs that read and write only their footprints end in the same design as
// with runJobs, on 1 and 8 threads.
TEST(rtHybridJobs, endStateEqualsThatOfBatches)
{
    const rtJobSet set(400, 300, 40, 0, 7);
    const size_t n = set.boxes.size();
    const int side = 400;
    auto cellsOf = [&](size_t j, auto&& f) {
        for (const Rect& b : set.boxes[j])
            for (int y = b.y1; y < b.y2; ++y)
                for (int x = b.x1; x < b.x2; ++x)
                    f(size_t(y) * side + size_t(x));
    };
    auto run = [&](bool hybrid, int threads) {
        std::vector<uint64_t> design(size_t(side) * side, 1), result(n, 0);
        const Router::JobFn work = [&](size_t j) {
            DbRead read;
            uint64_t sum = 0;
            cellsOf(j, [&](size_t c) { sum += design[c]; });
            result[j] = sum * 31 + j;
        };
        auto apply = [&](size_t j) { cellsOf(j, [&](size_t c) { design[c] = design[c] * 7 + result[j]; }); };
        rtJobRig rig(threads);
        double seconds = 0.0;
        const auto fp = set.footprint();
        if (hybrid) {
            const Router::FinishFn finish = [&](size_t j, size_t, const std::string&) {
                apply(j);
                return true;
            };
            EXPECT_TRUE(rig.router.runJobsHybrid(n, 1, fp, s_noKeys, work, finish, seconds, true, nullptr, 1));
        } else {
            const Router::CommitFn commit = [&](size_t j, const std::string&) {
                apply(j);
                return true;
            };
            EXPECT_TRUE(rig.router.runJobs(n, 1, fp, work, commit, false, seconds, nullptr, nullptr, nullptr, true));
        }
        return design;
    };
    const std::vector<uint64_t> batches = run(false, 1);
    EXPECT_TRUE(run(true, 1) == batches);
    EXPECT_TRUE(run(true, 8) == batches);
}

// A stop: work that runs ends and is finished once; jobs never taken are
// dropped; the call answers false.
TEST(rtHybridJobs, aStopFinishesEveryWorkedJobOnceAndAnswersFalse)
{
    // Jobs 0 and 1 apart in batch 1; jobs 2 to 9 on job 0's box, later.
    const Router::FootprintFn fp = [](size_t j, std::vector<Rect>& o) {
        o = {j == 1 ? Rect(1000, 0, 1010, 10) : Rect(0, 0, 10, 10)};
    };
    for (int threads : {2, 8}) {
        SCOPED_TRACE(threads);
        rtJobRig rig(threads);
        HybridLog log(10);
        const Router::JobFn work = [&](size_t j) {
            log.workFrom[j] = rtJobTick();
            if (j == 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            log.workTo[j] = rtJobTick();
        };
        double seconds = 0.0;
        EXPECT_FALSE(rig.router.runJobsHybrid(10, 0, fp, s_noKeys, work, log.finish([](size_t j) { return j != 0; }),
                                              seconds, false, nullptr, 0));
        EXPECT_EQ(log.finishes, (std::vector<int>{1, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
        EXPECT_GT(log.finishFrom[1], log.workTo[1]);
        for (size_t j = 2; j < 10; ++j)
            EXPECT_EQ(log.workFrom[j], 0u) << j;
    }
    // A cancel seen after a finish stops the run the same way.
    rtJobRig rig(2);
    HybridLog log(10);
    double seconds = 0.0;
    EXPECT_FALSE(rig.router.runJobsHybrid(10, 0, fp, s_noKeys, log.work(1), log.finish([&](size_t) {
        rig.router.cancelled = true;
        return true;
    }),
                                          seconds, false, nullptr, 0));
    EXPECT_EQ(std::count(log.finishes.begin() + 2, log.finishes.end(), 1), 0);
}

// A throwing work or finish: the other worked jobs are finished, the
// exception comes back on the caller, the router stays usable.
TEST(rtHybridJobs, failuresAreRethrownAfterWorkedJobsAreFinished)
{
    const Router::FootprintFn fp = [](size_t j, std::vector<Rect>& o) {
        o = {Rect(int(j) * 100, 0, int(j) * 100 + 10, 10)};
    };
    for (bool inFinish : {false, true}) {
        SCOPED_TRACE(inFinish ? "finish throws" : "work throws");
        rtJobRig rig(4);
        std::vector<int> worked(6, 0), finished(6, 0);
        const Router::JobFn work = [&](size_t j) {
            worked[j] = 1;
            if (!inFinish && j == 2)
                throw std::runtime_error("work failed");
        };
        const Router::FinishFn finish = [&](size_t j, size_t, const std::string&) {
            ++finished[j];
            if (inFinish && j == 2)
                throw std::runtime_error("finish failed");
            return true;
        };
        double seconds = 0.0;
        EXPECT_THROW(rig.router.runJobsHybrid(6, 0, fp, s_noKeys, work, finish, seconds, false, nullptr, 0),
                     std::runtime_error);
        for (size_t j = 0; j < 6; ++j)
            EXPECT_EQ(finished[j], worked[j]) << j;
        EXPECT_EQ(t_DbLock, nullptr);
        std::vector<int> again(6, 0);
        const Router::FinishFn count = [&](size_t j, size_t, const std::string&) {
            ++again[j];
            return true;
        };
        EXPECT_TRUE(rig.router.runJobsHybrid(6, 0, fp, s_noKeys, [](size_t) {}, count, seconds, false, nullptr, 0));
        EXPECT_EQ(again, std::vector<int>(6, 1));
    }
}

TEST(rtHybridJobs, edgeCases)
{
    rtJobRig rig(2);
    double seconds = 0.0;
    bool asked = false;
    const Router::FootprintFn none = [&](size_t, std::vector<Rect>&) { asked = true; };
    const Router::FinishFn accept = [](size_t, size_t, const std::string&) { return true; };
    EXPECT_TRUE(rig.router.runJobsHybrid(0, 0, none, s_noKeys, [](size_t) {}, accept, seconds, false, nullptr, 0));
    EXPECT_FALSE(asked);

    // Boxes across the whole coordinate range with a margin of one: the
    // candidate grid coarsens instead of overflowing.
    const std::vector<Rect> far = {Rect(-2000000000, -2000000000, -1999999990, -1999999990),
                                   Rect(2000000000, 2000000000, 2000000010, 2000000010), Rect(0, 0, 10, 10)};
    const Router::FootprintFn fp = [&](size_t j, std::vector<Rect>& o) { o = {far[j]}; };
    std::vector<size_t> order;
    EXPECT_TRUE(rig.router.runJobsHybrid(3, 1, fp, s_noKeys, [](size_t) {}, accept, seconds, false, &order, 1));
    EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2}));

    // Ticks only on the owner thread.
    int ticks = 0;
    rig.router.m_tick = [&] { ++ticks; };
    rig.router.m_owner = std::this_thread::get_id();
    const Router::JobFn slow = [](size_t) { std::this_thread::sleep_for(std::chrono::milliseconds(250)); };
    std::thread([&] { rig.router.runJobsHybrid(1, 0, fp, s_noKeys, slow, accept, seconds, false, nullptr, 0); }).join();
    EXPECT_EQ(ticks, 0);
    rig.router.runJobsHybrid(1, 0, fp, s_noKeys, slow, accept, seconds, false, nullptr, 0);
    EXPECT_GE(ticks, 1);
}

} // namespace
