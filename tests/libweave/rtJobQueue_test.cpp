#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "rt_jobrig.h"

namespace {

using cdb::Rect;
using Router = rtDetailRouter;

// Jobs on a 4 x 4 board of slots, 100 apart: with growth 10 the jobs of one
// slot share their cells and jobs of different slots share none. A job's
// snapshot is one metal shape, its own box, on a layer that names the job.
struct SlotJobs {
    std::vector<int> slot;
    std::vector<uint8_t> emptySnapshot;

    static Rect boxOf(int s) { return Rect(s % 4 * 100 + 20, s / 4 * 100 + 20, s % 4 * 100 + 80, s / 4 * 100 + 80); }
    std::vector<Router::JobFootprint> footprints() const
    {
        std::vector<Router::JobFootprint> out;
        for (int s : slot)
            out.push_back(s < 0 ? Router::JobFootprint{} : Router::JobFootprint{boxOf(s)});
        return out;
    }
    Router::SnapshotFn snapshot() const
    {
        return [this](size_t j, rtGridShapes& shapes) {
            if (slot[j] >= 0 && !emptySnapshot[j])
                shapes.metal.push_back(rtGridShapes::Metal{int(j), boxOf(slot[j]), 0, 0});
        };
    }
};

SlotJobs slotJobs(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    SlotJobs jobs;
    for (size_t j = 0; j < n; ++j) {
        jobs.slot.push_back(int(rng() % 16));
        jobs.emptySnapshot.push_back(rng() % 5 == 0);
    }
    return jobs;
}

std::set<size_t> otherJobs()
{
    std::set<size_t> out;
    if (t_Other)
        for (const rtGridShapes::Metal& m : t_Other->metal)
            out.insert(size_t(m.layer));
    return out;
}

// On eight threads, whatever the timing: running jobs never share a cell; a
// starting job sees exactly the snapshots of the finished, uncommitted jobs
// of its cells; each commit cycle commits in job order.
TEST(rtJobQueue, invariantsHoldOnEightThreads)
{
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const size_t n = 400;
        const SlotJobs jobs = slotJobs(n, seed);
        rtJobRig rig(8);
        rig.router.m_options.queueCommitBatch = 7;
        std::mutex mu;
        std::vector<int> runningIn(16, 0);
        std::vector<std::set<size_t>> uncommitted(16);
        std::vector<int> committed(n, 0);
        std::vector<std::vector<size_t>> cycles;
        int badStarts = 0, shared = 0;
        std::mt19937 rng(seed);
        const Router::JobFn work = [&](size_t j) {
            unsigned pause = 0;
            {
                std::lock_guard<std::mutex> lock(mu);
                const int s = jobs.slot[j];
                if (runningIn[s]++)
                    ++shared;
                std::set<size_t> want;
                for (size_t k : uncommitted[s])
                    if (!jobs.emptySnapshot[k])
                        want.insert(k);
                if (otherJobs() != want)
                    ++badStarts;
                pause = rng() % 300;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(pause));
            std::lock_guard<std::mutex> lock(mu);
            --runningIn[jobs.slot[j]];
            uncommitted[jobs.slot[j]].insert(j);
        };
        const Router::CommitFn commit = [&](size_t j, const std::string&) {
            std::lock_guard<std::mutex> lock(mu);
            ++committed[j];
            uncommitted[jobs.slot[j]].erase(j);
            const size_t cycle = size_t(rig.router.m_stats.jobBatches[0]);
            if (cycles.size() < cycle)
                cycles.resize(cycle);
            cycles[cycle - 1].push_back(j);
            return true;
        };
        double seconds = 0.0;
        const auto fp = jobs.footprints();
        const Router::FootprintFn footprint = [&](size_t j, std::vector<Rect>& o) { o = fp[j]; };
        const Router::SnapshotFn snap = jobs.snapshot();
        rig.router.m_options.jobQueue = true;
        EXPECT_TRUE(rig.router.runJobs(n, 10, footprint, work, commit, false, seconds, nullptr, nullptr, &snap));
        EXPECT_EQ(shared, 0);
        EXPECT_EQ(badStarts, 0);
        EXPECT_EQ(committed, std::vector<int>(n, 1));
        for (const auto& cycle : cycles)
            EXPECT_TRUE(std::is_sorted(cycle.begin(), cycle.end()));
        // A cycle holds the 7 that made it due and what was running then.
        EXPECT_GE(cycles.size(), n / 15);
        EXPECT_EQ(t_Other, nullptr);
    }
}

// A finished job wakes one worker, not all of them: with every job in one
// cell, at most one worker can start at a time, so the others must sleep on.
TEST(rtJobQueue, aFinishedJobWakesOneWorker)
{
    rtJobRig rig(8);
    const size_t n = 120;
    const std::vector<Router::JobFootprint> fps(n, Router::JobFootprint{Rect(0, 0, 10, 10)});
    const Router::JobFn work = [](size_t) { std::this_thread::sleep_for(std::chrono::microseconds(500)); };
    const Router::CommitFn commit = [](size_t, const std::string&) { return true; };
    const Router::SnapshotFn snap = [](size_t, rtGridShapes&) {};
    double seconds = 0.0;
    EXPECT_TRUE(rig.router.runQueue(n, 0, fps, Rect(0, 0, 10, 10), work, commit, false, seconds, snap));
    EXPECT_LE(rig.router.m_queueIdleWakes, int64_t(2 * n));
}

TEST(rtJobQueue, edgeCases)
{
    const Router::SnapshotFn none = [](size_t, rtGridShapes&) {};
    double seconds = 0.0;
    {
        // One worker runs the jobs; the calling thread commits. Jobs without
        // cells start at once and block nothing.
        rtJobRig rig(0);
        std::set<std::thread::id> workers, committers;
        const std::vector<Router::JobFootprint> fps = {{Rect(0, 0, 5, 5)}, {}, {Rect(0, 0, 5, 5)}, {}};
        const Router::JobFn work = [&](size_t) { workers.insert(std::this_thread::get_id()); };
        const Router::CommitFn commit = [&](size_t, const std::string&) {
            committers.insert(std::this_thread::get_id());
            return true;
        };
        EXPECT_TRUE(rig.router.runQueue(4, 0, fps, Rect(0, 0, 5, 5), work, commit, false, seconds, none));
        EXPECT_EQ(workers.size(), 1u);
        EXPECT_EQ(committers, std::set<std::thread::id>{std::this_thread::get_id()});
        EXPECT_FALSE(workers.count(std::this_thread::get_id()));
    }
    {
        // One worker and a commit cycle after every job: each job is
        // committed before the next starts and sees no snapshots.
        rtJobRig rig(1);
        rig.router.m_options.queueCommitBatch = 1;
        SlotJobs jobs;
        jobs.slot = {0, 0, 1, 0, 1, 2};
        jobs.emptySnapshot.assign(6, 0);
        std::mutex mu;
        std::vector<std::string> events;
        int seen = 0;
        const Router::JobFn work = [&](size_t j) {
            std::lock_guard<std::mutex> lock(mu);
            events.push_back("w" + std::to_string(j));
            seen += t_Other != nullptr;
        };
        const Router::CommitFn commit = [&](size_t j, const std::string&) {
            std::lock_guard<std::mutex> lock(mu);
            events.push_back("c" + std::to_string(j));
            return true;
        };
        const auto fps = jobs.footprints();
        EXPECT_TRUE(rig.router.runQueue(6, 10, fps, Rect(20, 20, 280, 80), work, commit, false, seconds,
                                        jobs.snapshot()));
        ASSERT_EQ(events.size(), 12u);
        for (size_t k = 0; k < 12; k += 2) {
            EXPECT_EQ(events[k][0], 'w');
            EXPECT_EQ(events[k + 1], "c" + events[k].substr(1));
        }
        EXPECT_EQ(seen, 0);
    }
    {
        // A false commit in the first cycle: the running jobs finish and are
        // committed, the others are dropped, and the call answers false.
        rtJobRig rig(4);
        rig.router.m_options.queueCommitBatch = 2;
        std::mutex mu;
        std::vector<size_t> ran, commits;
        const std::vector<Router::JobFootprint> fps(50, Router::JobFootprint{Rect(0, 0, 10, 10)});
        const Router::JobFn work = [&](size_t j) {
            std::lock_guard<std::mutex> lock(mu);
            ran.push_back(j);
        };
        const Router::CommitFn commit = [&](size_t j, const std::string&) {
            commits.push_back(j);
            return false;
        };
        EXPECT_FALSE(rig.router.runQueue(50, 0, fps, Rect(0, 0, 10, 10), work, commit, false, seconds, none));
        std::sort(ran.begin(), ran.end());
        EXPECT_EQ(ran, commits);
        EXPECT_LT(ran.size(), 50u);
    }
    for (int threads : {1, 8}) {
        // A cancel and a throwing job both end the queue: what ran is
        // committed, and the call returns (no participant sleeps on).
        for (bool throwing : {false, true}) {
            SCOPED_TRACE(testing::Message() << threads << (throwing ? " throwing" : " cancel"));
            rtJobRig rig(threads);
            std::mutex mu;
            std::vector<size_t> commits;
            const std::vector<Router::JobFootprint> fps(200, Router::JobFootprint{Rect(0, 0, 10, 10)});
            const Router::JobFn work = [&](size_t j) {
                if (j == 3) {
                    if (throwing)
                        throw std::runtime_error("job 3 failed");
                    rig.router.cancelled = true;
                }
            };
            const Router::CommitFn commit = [&](size_t j, const std::string&) {
                commits.push_back(j);
                return true;
            };
            if (throwing)
                EXPECT_THROW(rig.router.runQueue(200, 0, fps, Rect(0, 0, 10, 10), work, commit, false, seconds, none),
                             std::runtime_error);
            else
                EXPECT_FALSE(rig.router.runQueue(200, 0, fps, Rect(0, 0, 10, 10), work, commit, false, seconds, none));
            EXPECT_LT(commits.size(), 200u);
            EXPECT_EQ(std::count(commits.begin(), commits.end(), 3u), throwing ? 0 : 1);
            EXPECT_EQ(t_Stats, nullptr);
        }
    }
}

// A throwing commit: the cycle's other jobs are still committed, the queue
// stops and the exception comes back; footprints across the whole coordinate
// range coarsen the grid instead of overflowing it.
TEST(rtJobQueue, throwingCommitAndHugeArea)
{
    rtJobRig rig(4);
    rig.router.m_options.queueCommitBatch = 1000;
    const std::vector<Router::JobFootprint> fps = {{Rect(-2000000000, -2000000000, -1999999990, -1999999990)},
                                                   {Rect(2000000000, 2000000000, 2000000010, 2000000010)},
                                                   {Rect(0, 0, 10, 10)},
                                                   {Rect(5, 5, 6, 6)}};
    const Rect bounds(-2000000000, -2000000000, 2000000010, 2000000010);
    std::vector<size_t> commits;
    const Router::JobFn none = [](size_t) {};
    const Router::CommitFn commit = [&](size_t j, const std::string&) {
        commits.push_back(j);
        if (j == 1)
            throw std::runtime_error("commit failed");
        return true;
    };
    const Router::SnapshotFn empty = [](size_t, rtGridShapes&) {};
    double seconds = 0.0;
    EXPECT_THROW(rig.router.runQueue(4, 0, fps, bounds, none, commit, false, seconds, empty), std::runtime_error);
    EXPECT_EQ(commits, (std::vector<size_t>{0, 1, 2, 3}));
    commits.clear();
    const Router::CommitFn accept = [&](size_t j, const std::string&) {
        commits.push_back(j);
        return true;
    };
    EXPECT_TRUE(rig.router.runQueue(4, 0, fps, bounds, none, accept, false, seconds, empty));
    EXPECT_EQ(commits.size(), 4u);
}

TEST(rtJobQueue, ticksOnlyOnTheOwnerThread)
{
    rtJobRig rig(2);
    int ticks = 0;
    rig.router.m_tick = [&] { ++ticks; };
    rig.router.m_owner = std::this_thread::get_id();
    const std::vector<Router::JobFootprint> fps(1, Router::JobFootprint{Rect(0, 0, 1, 1)});
    const Router::JobFn slow = [](size_t) { std::this_thread::sleep_for(std::chrono::milliseconds(250)); };
    const Router::CommitFn commit = [](size_t, const std::string&) { return true; };
    const Router::SnapshotFn none = [](size_t, rtGridShapes&) {};
    double seconds = 0.0;
    std::thread([&] { rig.router.runQueue(1, 0, fps, Rect(0, 0, 1, 1), slow, commit, false, seconds, none); }).join();
    EXPECT_EQ(ticks, 0);
    rig.router.runQueue(1, 0, fps, Rect(0, 0, 1, 1), slow, commit, false, seconds, none);
    EXPECT_GE(ticks, 1);
}

} // namespace
