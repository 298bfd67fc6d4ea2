#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "db_Net.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtTech.h"

namespace {

using Router = rtDetailRouter;

// The repair passes' deadline: none until the run sets one (a fresh router
// and 0 are never past), then past once the clock has gone beyond it.
TEST(rtDetailRouter, repairDeadline)
{
    rtTech tech;
    Router r(nullptr, tech, nullptr);
    EXPECT_FALSE(r.pastRepairEnd());
    const double now
        = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    struct Case {
        double end;
        bool past;
    } cases[] = {{0.0, false}, {-5.0, false}, {now - 1.0, true}, {now + 3600.0, false}};
    for (const Case& c : cases) {
        r.m_repairEnd = c.end;
        EXPECT_EQ(r.pastRepairEnd(), c.past) << c.end - now;
    }
}

// st() and rg() follow the thread's slots and fall back to the router's own,
// which may be empty.
TEST(rtDetailRouter, threadSlots)
{
    rtTech tech;
    Router r(nullptr, tech, nullptr);
    EXPECT_EQ(r.rg(), nullptr);
    EXPECT_EQ(&r.st(), &r.m_stats);
    EXPECT_EQ(r.trJobNow(), 0);
    r.m_region = std::make_unique<Router::Region>();
    EXPECT_EQ(r.rg(), r.m_region.get());

    rtDetailStats mine;
    Router::Region slot;
    std::thread worker([&] {
        t_Stats = &mine;
        t_RegionSlot = &slot;
        t_TrJob = 3;
        r.st().retries += 2;
        EXPECT_EQ(r.rg(), &slot);
        EXPECT_EQ(r.trJobNow(), 3);
    });
    worker.join();
    // The owner thread's slots are untouched by the worker's.
    EXPECT_EQ(&r.st(), &r.m_stats);
    EXPECT_EQ(r.rg(), r.m_region.get());
    EXPECT_EQ(r.trJobNow(), 0);
    EXPECT_EQ(mine.retries, 2);
    EXPECT_EQ(r.m_stats.retries, 0);
    r.mergeStats(mine);
    EXPECT_EQ(r.m_stats.retries, 2);
}

// Set-up without a design builds nothing, once.
TEST(rtDetailRouter, setupWithoutDesign)
{
    rtTech tech;
    Router r(nullptr, tech, nullptr);
    r.m_options.profile = false;
    r.setup();
    EXPECT_TRUE(r.m_setupDone);
    EXPECT_TRUE(r.m_nets.empty());
    EXPECT_FALSE(r.m_pinAccessBuilt);
}

} // namespace
