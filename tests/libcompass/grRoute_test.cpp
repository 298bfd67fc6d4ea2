/*
 * Covers the parts of the router that need no design: option defaults and copies, the pass name in
 * messages, the throttled progress callback and the verbose switch. The tick test moves the
 * router's stored time back instead of sleeping. The verbose switch is read once per process, so
 * each setting is tried in a child run of this same binary, which answers through its exit status.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gr_design.h"
#include "grMessages.h"
#include "grRoute.h"

namespace {

TEST(grRouteObject, OptionDefaultsAndCopies)
{
    const grRouteOptions d;
    EXPECT_EQ(d.m_maxIterations, 30);
    EXPECT_EQ(d.m_noGainIterations, 5);
    EXPECT_EQ(d.m_overflowCap, -1);
    EXPECT_EQ(d.m_overflowCapAfter, 10);
    EXPECT_DOUBLE_EQ(d.m_bendCost, 0.5);
    EXPECT_DOUBLE_EQ(d.m_penaltyGrowth, 1.5);
    EXPECT_DOUBLE_EQ(d.m_viaCost, 2.0);
    EXPECT_DOUBLE_EQ(d.m_overflowWeight, 100.0);
    EXPECT_DOUBLE_EQ(d.m_layerDistanceWeight, 0.1);
    EXPECT_EQ(d.m_runThreshold, 8);
    EXPECT_TRUE(d.m_layerTargetOn);
    EXPECT_DOUBLE_EQ(d.m_congestionRatioWeight, 2.0);
    EXPECT_DOUBLE_EQ(d.m_borderFactor, 1.0);
    EXPECT_EQ(d.m_layerReserve, (std::vector<double>{0.9, 0.8}));
    EXPECT_EQ(d.m_wholeNetMargin, 10);
    EXPECT_EQ(d.m_wholeNetBatch, 1);
    EXPECT_TRUE(d.m_parallelWaves);
    EXPECT_TRUE(d.m_parallelAssign);
    EXPECT_EQ(d.m_feedbackFirstLayer, 2);
    EXPECT_EQ(d.m_threads, 0);
    EXPECT_FALSE(d.m_progress);

    grRouteOptions a;
    int calls = 0;
    // The counter is captured by reference, so copies of the callback share it: one call through b
    // and one through c make 2.
    a.m_progress = [&calls](const char*, int, int) { return ++calls > 0; };
    a.m_trackSpacing["M1"] = 7;
    a.m_viaPadTracks["M2"] = 3;
    a.m_derates.push_back({false, cdb::Rect(1, 2, 3, 4), 0.5, 2});
    a.m_obstacles.push_back({1, cdb::Rect(5, 6, 7, 8)});
    a.m_padBoxes.push_back({cdb::Rect(9, 9, 10, 10)});
    grRouteOptions b(a);
    grRouteOptions c;
    // c already exists, so this runs assignment, while b above runs the copy constructor.
    c = a;
    for (const grRouteOptions* o : {&b, &c}) {
        EXPECT_EQ(o->m_trackSpacing.at("M1"), 7);
        EXPECT_EQ(o->m_viaPadTracks.at("M2"), 3);
        ASSERT_EQ(o->m_derates.size(), 1u);
        EXPECT_EQ(o->m_derates[0].m_area, cdb::Rect(1, 2, 3, 4));
        EXPECT_EQ(o->m_obstacles[0].m_layer, 1);
        EXPECT_EQ(o->m_padBoxes[0].m_box, cdb::Rect(9, 9, 10, 10));
        ASSERT_TRUE(o->m_progress);
        o->m_progress("x", 0, 0);
    }
    EXPECT_EQ(calls, 2);

    grRoute gr(nullptr);
    gr.m_totalOverflow = 17;
    // Too large for 32 bits, where it would be cut to 0.
    gr.m_wireLength = int64_t(1) << 40;
    gr.m_cancelled = true;
    const grRouteStats copy = gr; // the caller's copy of the statistics
    EXPECT_EQ(copy.m_totalOverflow, 17);
    EXPECT_EQ(copy.m_wireLength, int64_t(1) << 40);
    EXPECT_TRUE(copy.m_cancelled);
    EXPECT_EQ(gr.m_graph, nullptr);
}

TEST(grRouteObject, PassName)
{
    grRouteOptions o;
    EXPECT_EQ(passName(o), "Global route");
    o.m_pass = -1;
    EXPECT_EQ(passName(o), "Global route");
    o.m_pass = 3;
    EXPECT_EQ(passName(o), "Global route pass 3");
}

TEST(grRouteObject, TickThrottle)
{
    grRoute gr(nullptr);
    EXPECT_TRUE(gr.tick("s", 5, 100)); // no callback
    std::vector<std::pair<int, int>> calls;
    bool answer = true;
    gr.m_options.m_progress = [&](const char* stage, int done, int total) {
        EXPECT_STREQ(stage, "s");
        calls.emplace_back(done, total);
        return answer;
    };
    // Starting the clock now puts the next two calls inside the 100 ms window, so neither reaches
    // the callback, whether or not the count is a multiple of 64.
    gr.m_lastTick = std::chrono::steady_clock::now();
    EXPECT_TRUE(gr.tick("s", 5, 100));
    EXPECT_TRUE(gr.tick("s", 64, 100)); // within 100 ms
    EXPECT_TRUE(calls.empty());
    gr.m_lastTick -= std::chrono::milliseconds(150);
    EXPECT_TRUE(gr.tick("s", 64, 100));
    // Counts off the multiples of 64 are asked too once the time is up.
    gr.m_lastTick -= std::chrono::milliseconds(150);
    EXPECT_TRUE(gr.tick("s", 70, 100));
    EXPECT_TRUE(gr.tick("s", 71, 100)); // within 100 ms again
    EXPECT_TRUE(gr.tick("s", 100, 100)); // the last always
    EXPECT_TRUE(gr.tick("s", 0, 100));   // the first always
    // The callback takes int, so larger counts are held at INT_MAX; plain truncation of 2^40 would
    // report 0 of 0.
    EXPECT_TRUE(gr.tick("s", size_t(1) << 40, size_t(1) << 40));
    const std::vector<std::pair<int, int>> want = {{64, 100}, {70, 100}, {100, 100}, {0, 100}, {INT_MAX, INT_MAX}};
    EXPECT_EQ(calls, want);
    answer = false;
    EXPECT_FALSE(gr.tick("s", 0, 1));
    EXPECT_TRUE(gr.m_cancelled);
    answer = true;
    EXPECT_FALSE(gr.tick("s", 0, 1)); // stays cancelled
    // Five calls were recorded above and the refused one is the sixth. The last tick returned
    // false without asking, although the callback would have agreed again.
    EXPECT_EQ(calls.size(), 6u);
}

// Run in a child process: exits 10 when grNote and grInfo print, 11 when not.
TEST(grRouteVerboseChild, DISABLED_Emit)
{
    messageLog log;
    grNote("note %d\n", 1);
    grInfo("info\n");
    const std::string text = log.all();
    const bool both = text.find("note 1") != std::string::npos && text.find("info") != std::string::npos;
    // Status 12 means that some text came out but not both messages. _Exit ends the process at
    // once, so the test framework cannot replace the status with its own.
    std::_Exit(both ? 10 : text.empty() ? 11 : 12);
}

TEST(grRouteObject, VerboseVariableReadOncePerProcess)
{
    struct Case {
        const char* value;
        int status;
    };
    // "00" counts as on, so the value is not judged as a number: just "0" and the empty text turn
    // messages off.
    for (const Case& c : {Case{"0", 11}, Case{"1", 10}, Case{"00", 10}, Case{"", 11}}) {
        // The child runs one test whatever shard of the tests this process runs.
        const std::string cmd = std::string("env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX TORVO_ROUTE_VERBOSE='") +
                                c.value + "' /proc/" + std::to_string(getpid()) +
                                "/exe --gtest_also_run_disabled_tests --gtest_filter=grRouteVerboseChild.DISABLED_Emit "
                                ">/dev/null 2>&1";
        // The path names this process by its id because /proc/self would mean the child's own env
        // program. system returns a wait status, so WIFEXITED has to hold before the exit code is
        // taken from it.
        const int rc = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(rc)) << c.value;
        EXPECT_EQ(WEXITSTATUS(rc), c.status) << "'" << c.value << "'";
    }
    // Changing the variable later does not change this process's answer.
    const bool before = grVerbose();
    // The new value is the opposite of the current answer, so a second reading of the variable
    // would show up as a change.
    setenv("TORVO_ROUTE_VERBOSE", before ? "0" : "1", 1);
    EXPECT_EQ(grVerbose(), before);
    unsetenv("TORVO_ROUTE_VERBOSE");
}

} // namespace
