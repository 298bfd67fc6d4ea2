#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "kiv_exception.h"
#include "rtTrGrid.h"
#include "rt_gridtech.h"
#include "rt_jobrig.h"

namespace {

// Waits until count reaches want (or a few seconds pass): items that wait so
// prove that want workers ran at once.
void awaitCount(std::atomic<int>& count, int want)
{
    ++count;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (count.load() < want && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
}

TEST(rtParallelFor, everyItemRunsOnceOnTheWantedWorkers)
{
    struct Case {
        size_t n;
        int threads;
    };
    for (const Case& c : {Case{0, 4}, Case{3, 8}, Case{100000, 8}, Case{50, 0}, Case{50, 1}, Case{50, -1}}) {
        SCOPED_TRACE(testing::Message() << "n " << c.n << " threads " << c.threads);
        rtJobRig rig(c.threads);
        std::vector<std::atomic<int>> hits(c.n);
        std::mutex mu;
        std::vector<size_t> order;
        std::set<std::thread::id> ids;
        std::atomic<int> arrived{0};
        const bool fewItems = c.threads > 0 && c.n > 0 && c.n < size_t(c.threads);
        rig.router.parallelFor(c.n, [&](size_t i) {
            ++hits[i];
            rig.router.st().searchNodes += int64_t(i);
            rig.router.st().retries += 1;
            if (fewItems)
                awaitCount(arrived, int(c.n));
            std::lock_guard<std::mutex> lock(mu);
            order.push_back(i);
            ids.insert(std::this_thread::get_id());
        });
        for (size_t i = 0; i < c.n; ++i) {
            ASSERT_EQ(hits[i].load(), 1) << i;
        }
        // The workers' records are summed into the router's.
        EXPECT_EQ(rig.router.m_stats.searchNodes, int64_t(c.n) * int64_t(c.n ? c.n - 1 : 0) / 2);
        EXPECT_EQ(rig.router.m_stats.retries, int(c.n));
        EXPECT_EQ(t_Stats, nullptr);
        if (c.threads < 2) {
            std::vector<size_t> inOrder(c.n);
            for (size_t i = 0; i < c.n; ++i)
                inOrder[i] = i;
            EXPECT_EQ(order, inOrder);
            EXPECT_EQ(ids, std::set<std::thread::id>{std::this_thread::get_id()});
        }
        if (fewItems) {
            EXPECT_EQ(ids.size(), c.n);
        }
    }
}

// A loop nested in another loop's item gives that worker its record back:
// left null, the worker would count into the router's record unlocked.
TEST(rtParallelFor, nestedCallRestoresTheWorkersRecord)
{
    rtJobRig rig(8);
    std::atomic<int> lost{0};
    rig.router.parallelFor(16, [&](size_t) {
        rtDetailStats* mine = t_Stats;
        rig.router.parallelFor(50, [&](size_t) { rig.router.st().searchNodes += 1; });
        if (t_Stats != mine)
            ++lost;
        rig.router.st().retries += 1;
    });
    EXPECT_EQ(lost.load(), 0);
    EXPECT_EQ(rig.router.m_stats.searchNodes, 16 * 50);
    EXPECT_EQ(rig.router.m_stats.retries, 16);

    // A record the caller had before the call is its record again after it.
    rtDetailStats outer;
    t_Stats = &outer;
    rig.router.parallelFor(10, [&](size_t) { rig.router.st().retries += 1; });
    EXPECT_EQ(t_Stats, &outer);
    t_Stats = nullptr;
    EXPECT_EQ(outer.retries, 10);

    // Extra threads of a loop inside a hybrid job read under its lock.
    std::shared_mutex design;
    t_DbLock = &design;
    std::atomic<int> unlocked{0};
    rig.router.parallelFor(16, [&](size_t) {
        if (t_DbLock != &design)
            ++unlocked;
    });
    t_DbLock = nullptr;
    EXPECT_EQ(unlocked.load(), 0);
}

TEST(rtParallelFor, aThrowingItemStopsTheLoopAndIsRethrownOnTheCaller)
{
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        rtJobRig rig(threads);
        std::atomic<int> ran{0};
        try {
            rig.router.parallelFor(1000, [&](size_t i) {
                ++ran;
                if (i == 5)
                    throw std::runtime_error("item 5 failed");
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            });
            FAIL() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "item 5 failed");
        }
        EXPECT_LT(ran.load(), 1000);
        EXPECT_EQ(t_Stats, nullptr);
        // The router stays usable.
        std::atomic<int> again{0};
        rig.router.parallelFor(100, [&](size_t) { ++again; });
        EXPECT_EQ(again.load(), 100);
    }
}

TEST(rtParallelFor, ticksOnlyOnTheOwnerAtMostEveryQuarterSecond)
{
    // Sleeps overshoot on a loaded machine, so the test checks what the tick
    // promises against the clock rather than after which item it falls.
    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    rtJobRig rig(1);
    std::vector<Clock::time_point> ticks;
    rig.router.m_tick = [&] { ticks.push_back(Clock::now()); };
    rig.router.m_owner = std::this_thread::get_id();
    Clock::time_point start = Clock::now();
    rig.router.parallelFor(5, [&](size_t) { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
    double elapsed = seconds(Clock::now() - start);
    ASSERT_GE(ticks.size(), 1u);
    EXPECT_GE(seconds(ticks[0] - start), 0.25);
    for (size_t i = 1; i < ticks.size(); ++i)
        EXPECT_GE(seconds(ticks[i] - ticks[i - 1]), 0.25);
    EXPECT_LE(double(ticks.size()), elapsed * 4);

    // The caller keeps ticking while an extra thread works on.
    rig.router.m_options.threads = 2;
    ticks.clear();
    std::atomic<int> arrived{0};
    const std::thread::id caller = std::this_thread::get_id();
    start = Clock::now();
    rig.router.parallelFor(2, [&](size_t) {
        awaitCount(arrived, 2);
        if (std::this_thread::get_id() != caller)
            std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    });
    elapsed = seconds(Clock::now() - start);
    EXPECT_GE(ticks.size(), 2u);
    for (size_t i = 1; i < ticks.size(); ++i)
        EXPECT_GE(seconds(ticks[i] - ticks[i - 1]), 0.25);
    EXPECT_LE(double(ticks.size()), 1 + elapsed * 4);

    // Another thread never ticks.
    ticks.clear();
    std::thread([&] {
        rig.router.parallelFor(2, [&](size_t) { std::this_thread::sleep_for(std::chrono::milliseconds(1200)); });
    }).join();
    EXPECT_TRUE(ticks.empty());
}

TEST(rtParallelFor, regionsGetAFreshSlotEachAndTheCallersComesBack)
{
    rtJobRig rig(4);
    rig.router.m_region = std::make_unique<rtDetailRouter::Region>();
    rtDetailRouter::Region* before = rig.router.rg();
    std::mutex mu;
    std::set<rtDetailRouter::Region*> seen;
    std::atomic<int> bad{0};
    rig.router.parallelRegions(40, [&](size_t i) {
        rtDetailRouter::Region* r = rig.router.rg();
        if (!r || r == before || !t_Wide || !r->nets.empty())
            ++bad;
        r->nets.assign(100 + i, i); // freed with the item's region
        std::lock_guard<std::mutex> lock(mu);
        seen.insert(r);
    });
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(rig.router.rg(), before);
    EXPECT_FALSE(t_Wide);
    EXPECT_EQ(t_RegionSlot, nullptr);

    // A throwing item still gives the slot and the flag back.
    rig.router.m_options.threads = 1;
    EXPECT_THROW(rig.router.parallelRegions(3, [](size_t) { throw std::logic_error("x"); }), std::logic_error);
    EXPECT_EQ(rig.router.rg(), before);
    EXPECT_FALSE(t_Wide);
}

// A parallel pass leaves no clip-grid arrays kept on the calling thread.
TEST(rtParallelFor, dropsTheCallersClipGridSpare)
{
    rtGridTech t;
    std::thread([&] {
        {
            rtTrGrid used(t.tech);
            used.nodes.resize(5000); // kept for the thread's next grid
        }
        rtJobRig rig(2);
        rig.router.parallelFor(4, [](size_t) {});
        rtTrGrid next(t.tech);
        EXPECT_EQ(next.nodes.capacity(), 0u);
    }).join();
}

// Items failing at once on several threads: the caller gets the first; the
// system's exceptions that lost are released, not leaked (the leak checker
// of the sanitizer build reports them at exit otherwise).
TEST(rtParallelFor, failuresThatLoseAreReleased)
{
    rtJobRig rig(8);
    std::atomic<int> arrived{0};
    try {
        rig.router.parallelFor(8, [&](size_t) {
            awaitCount(arrived, 8);
            kivThrow("item failed", "rtParallelFor_test", __LINE__);
        });
        FAIL() << "no exception";
    } catch (kivException* e) {
        EXPECT_STREQ(e->message(), "item failed");
        delete e;
    }
}

} // namespace
