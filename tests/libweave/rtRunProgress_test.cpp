// Progress reports of a routing run, the host's cancel, the fast flow's
// option values, the repair time limit and the usage text.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "rtDetailRouter.h"
#include "rtRunProgress.h"
#include "rt_gridtech.h"

namespace {

using Router = rtDetailRouter;
using Report = std::tuple<int, int, int>;

// A router of n nets whose host callback records each report and answers
// false from the stopAt-th call on (never when stopAt is 0).
struct ProgressFixture {
    rtGridTech t;
    Router router{nullptr, t.tech, nullptr};
    std::vector<Report> seen;
    size_t stopAt = 0;

    explicit ProgressFixture(size_t nets = 0, bool callback = true)
    {
        router.m_nets.resize(nets);
        if (callback)
            router.m_options.progress = [this](int pass, int done, int total) {
                seen.emplace_back(pass, done, total);
                return stopAt == 0 || seen.size() < stopAt;
            };
    }
};

} // namespace

// Within one pass and total done never goes back; a new pass or a new total
// starts again from what is reported.
TEST(rtRunProgress, doneNeverGoesBack)
{
    ProgressFixture f;
    rtRunProgress p(f.router);
    p.start();
    for (auto [pass, done, total] : std::vector<Report>{
             {1, 10, 100}, {1, 5, 100}, {1, 12, 100}, {1, 5, 200}, {2, 3, 200}, {2, 1, 200}})
        EXPECT_TRUE(p.report(pass, size_t(done), size_t(total)));
    EXPECT_EQ(f.seen, (std::vector<Report>{{1, 10, 100}, {1, 10, 100}, {1, 12, 100}, {1, 5, 200}, {2, 3, 200},
                                          {2, 3, 200}}));
    EXPECT_FALSE(f.router.cancelled.load());
    EXPECT_FALSE(f.router.m_stats.runCancelled);
}

// A false answer sets the local flag, the router's cancel flag and the
// statistics' flag; the host is not asked again, the tick and the hooks do
// nothing, and every later report says stop. start() clears the cancel for
// the next run.
TEST(rtRunProgress, falseAnswerCancels)
{
    ProgressFixture f(60);
    f.stopAt = 2;
    rtRunProgress p(f.router);
    p.start();
    p.startFirstPass();
    EXPECT_TRUE(p.report(0, 1, 60));
    EXPECT_FALSE(p.report(0, 2, 60));
    EXPECT_TRUE(p.isCancelled());
    EXPECT_TRUE(f.router.cancelled.load());
    EXPECT_TRUE(f.router.m_stats.runCancelled);
    f.router.m_tick();
    f.router.m_flowHook(5);
    EXPECT_FALSE(p.report(3, 1, 1));
    EXPECT_FALSE(p.passNetDone(4, 9)(0));
    EXPECT_EQ(f.seen.size(), 2u);

    f.router.m_stats.runCancelled = false;
    EXPECT_FALSE(p.report(3, 1, 1));
    EXPECT_TRUE(f.router.m_stats.runCancelled);
    f.stopAt = 0;
    p.start();
    EXPECT_FALSE(f.router.cancelled.load());
    EXPECT_TRUE(p.report(0, 3, 60));
}

// Without a host callback the run cannot be cancelled.
TEST(rtRunProgress, noCallbackNoCancel)
{
    ProgressFixture f(10, false);
    rtRunProgress p(f.router);
    p.start();
    for (int k = 0; k < 100; ++k)
        EXPECT_TRUE(p.report(k % 3, size_t(k), 10));
    f.router.m_tick();
    EXPECT_FALSE(p.isCancelled());
    EXPECT_FALSE(f.router.cancelled.load());
    EXPECT_FALSE(f.router.m_stats.runCancelled);
}

// The tick repeats the last report on the owner thread only; the first-pass
// hook reports pass 0 with the nets done before the call plus its count;
// both are removed by finish() and with the record.
TEST(rtRunProgress, tickAndFirstPassHook)
{
    ProgressFixture f(60);
    {
        rtRunProgress p(f.router);
        p.start();
        EXPECT_EQ(f.router.m_owner, std::this_thread::get_id());
        f.router.m_tick();
        p.report(7, 4, 9);
        f.router.m_tick();
        std::thread other([&] { f.router.m_tick(); });
        other.join();
        p.startFirstPass();
        auto netDone = p.firstPassNetDone();
        for (int k = 0; k < 30; ++k)
            EXPECT_TRUE(netDone(size_t(k)));
        EXPECT_EQ(p.firstPassCount(), 30u);
        f.router.m_flowHook(3);
        std::thread worker([&] { f.router.m_flowHook(4); });
        worker.join();
        auto soft = p.passNetDone(6, 40);
        soft(0);
        soft(0);
        EXPECT_EQ(f.seen, (std::vector<Report>{{0, 0, 0}, {7, 4, 9}, {7, 4, 9}, {0, 0, 60}, {0, 25, 60}, {0, 33, 60},
                                              {6, 0, 40}, {6, 1, 40}}));
        p.finish();
        EXPECT_FALSE(f.router.m_tick);
        EXPECT_FALSE(f.router.m_flowHook);
        p.start();
        p.startFirstPass();
    }
    EXPECT_FALSE(f.router.m_tick);
    EXPECT_FALSE(f.router.m_flowHook);
}

// The first pass reports every 25 nets, from the first, and stops when that
// report is answered false.
TEST(rtRunProgress, firstPassEvery25)
{
    ProgressFixture f(60);
    f.stopAt = 3;
    rtRunProgress p(f.router);
    p.start();
    auto netDone = p.firstPassNetDone();
    int calls = 0;
    while (netDone(0))
        ++calls;
    EXPECT_EQ(calls, 50);
    EXPECT_EQ(f.seen, (std::vector<Report>{{0, 0, 60}, {0, 25, 60}, {0, 50, 60}}));
    EXPECT_TRUE(f.router.m_stats.runCancelled);
}

namespace {

// Sets or removes an environment variable for one scope.
struct EnvSetting {
    const char* name;
    std::string old;
    bool had;
    EnvSetting(const char* n, const char* value) : name(n), had(std::getenv(n) != nullptr)
    {
        if (had)
            old = std::getenv(n);
        if (value)
            setenv(n, value, 1);
        else
            unsetenv(n);
    }
    ~EnvSetting()
    {
        if (had)
            setenv(name, old.c_str(), 1);
        else
            unsetenv(name);
    }
};

} // namespace

// Every value the fast flow gives, from the defaults; the settings it
// raises only from their off values stay when the host chose others.
TEST(rtFastFlow, eachSetting)
{
    EnvSetting env("TORVO_ROUTE_JOB_QUEUE", nullptr);
    rtDetailRouterOptions o;
    Router::applyFastFlow(o);
    EXPECT_TRUE(o.taPadMinSpacing);
    EXPECT_EQ(o.softCost, 256.0);
    EXPECT_TRUE(o.checkShortsAndSpacing);
    EXPECT_TRUE(o.fastFlagB);
    for (bool b : o.clipFlags)
        EXPECT_TRUE(b);
    EXPECT_EQ(o.flowModeA, 1);
    EXPECT_TRUE(o.flowFlagsC[0] && o.flowFlagsC[1]);
    EXPECT_EQ(o.spanDivisor, 2000);
    EXPECT_TRUE(o.fastFlags[0] && o.fastFlags[1]);
    EXPECT_EQ(o.clipModeA, 2);
    EXPECT_EQ(o.fastParamA, 16);
    EXPECT_EQ(o.clipModeB, 1);
    EXPECT_EQ(o.splitParam, 1);
    EXPECT_EQ(o.reconnectParam, 1);
    EXPECT_EQ(o.unlockSearch, 1);
    EXPECT_TRUE(o.treeLevels);
    EXPECT_TRUE(o.wideTables);
    EXPECT_TRUE(o.searchFlags[0] && o.searchFlags[1] && o.searchFlags[2]);
    EXPECT_TRUE(o.accessFlags[2]);
    EXPECT_FALSE(o.accessFlags[0] || o.accessFlags[1] || o.accessFlags[3]);
    EXPECT_TRUE(o.checkTables);
    EXPECT_EQ(o.flowParamJ, 1);
    EXPECT_TRUE(o.parallelFills);
    EXPECT_TRUE(o.areaRoomBoxes);
    EXPECT_EQ(o.taSplitRun, 2);
    EXPECT_EQ(o.nodeLimit, 2000000);
    EXPECT_FALSE(o.jobQueue);
    EXPECT_FALSE(o.stepJobs);

    // Switched off by the host: the fast flow turns them on again.
    rtDetailRouterOptions off;
    off.wideTables = off.checkTables = off.parallelFills = false;
    off.searchFlags[1] = false;
    Router::applyFastFlow(off);
    EXPECT_TRUE(off.wideTables && off.checkTables && off.parallelFills && off.searchFlags[1]);

    // Values the host set stay; the conditions are as given (0, below 1,
    // -1); the split run takes the other setting's value.
    rtDetailRouterOptions own;
    own.softCost = 3.0;
    own.flowModeA = 5;
    own.spanDivisor = 7;
    own.clipModeA = 4;
    own.fastParamA = 9;
    own.clipModeB = 0;
    own.splitParam = -2;
    own.reconnectParam = 3;
    own.flowParamJ = 4;
    own.taSplitRun = 6;
    own.nodeLimit = 11;
    Router::applyFastFlow(own);
    EXPECT_EQ(own.softCost, 3.0);
    EXPECT_EQ(own.flowModeA, 5);
    EXPECT_EQ(own.spanDivisor, 7);
    EXPECT_EQ(own.clipModeA, 4);
    EXPECT_EQ(own.fastParamA, 9);
    EXPECT_EQ(own.clipModeB, 0);
    EXPECT_EQ(own.splitParam, -2);
    EXPECT_EQ(own.reconnectParam, 3);
    EXPECT_EQ(own.flowParamJ, 4);
    EXPECT_EQ(own.taSplitRun, 6);
    EXPECT_EQ(own.nodeLimit, 11);
    rtDetailRouterOptions low;
    low.spanDivisor = -1;
    low.fastParamA = -3;
    low.flowParamJ = 0;
    low.taSplitRun = -1;
    low.taParamB = 5;
    low.nodeLimit = -1;
    low.clipModeA = -1;
    Router::applyFastFlow(low);
    EXPECT_EQ(low.spanDivisor, 2000);
    EXPECT_EQ(low.fastParamA, 16);
    EXPECT_EQ(low.flowParamJ, 1);
    EXPECT_EQ(low.taSplitRun, 5);
    EXPECT_EQ(low.nodeLimit, 2000000);
    EXPECT_EQ(low.clipModeA, -1);
}

// The job queue follows TORVO_ROUTE_JOB_QUEUE's integer value: "0" and a
// non-number leave it off, "1" turns on the queue and the step-wise jobs.
TEST(rtFastFlow, jobQueueVariable)
{
    for (auto [value, on] : std::vector<std::pair<const char*, bool>>{{"0", false}, {"x", false}, {"1", true}, {"12", true}}) {
        EnvSetting env("TORVO_ROUTE_JOB_QUEUE", value);
        rtDetailRouterOptions o;
        Router::applyFastFlow(o);
        EXPECT_EQ(o.jobQueue, on) << value;
        EXPECT_EQ(o.stepJobs, on) << value;
    }
}

// The repair time limit: none at 0 or below, passed only beyond it.
TEST(rtRunProgress, repairEnd)
{
    rtGridTech t;
    Router r(nullptr, t.tech, nullptr);
    const double now =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    for (auto [end, past] : std::vector<std::pair<double, bool>>{{0.0, false}, {-1.0, false}, {now - 5, true}, {now + 3600, false}}) {
        r.m_repairEnd = end;
        EXPECT_EQ(r.pastRepairEnd(), past) << end;
    }
}

TEST(rtRunProgress, usageText)
{
    const std::string text = usageText(0.0);
    double cpu = -1, resident = -1, peak = -1;
    char tail[8] = {};
    ASSERT_EQ(std::sscanf(text.c_str(), ", %lf s cpu, %lf Gb (peak %lf%7s", &cpu, &resident, &peak, tail), 4) << text;
    EXPECT_EQ(std::string(tail), ")");
    EXPECT_GE(cpu, 0.0);
    EXPECT_GE(peak, resident);
    char again[120];
    std::snprintf(again, sizeof again, ", %.1f s cpu, %.1f Gb (peak %.1f)", cpu, resident, peak);
    EXPECT_EQ(text, again);
    EXPECT_EQ(usageText(1e9).substr(0, 3), ", -");
}
