/*
 * Checks how a range text becomes bounds in database units, and how the session's length and app
 * limits take, keep and lose such a range. A table drives parseRange directly and compares the
 * resulting fields, then the two limit setters are run against g_workspace, across geomEnd and a
 * new geomBegin.
 */
#include <gtest/gtest.h>

#include "geom_Boolean.h"
#include "geom_Range.h"
#include "verity_support.h"

namespace {

using rangeTest = sessionFixture;

TEST_F(rangeTest, parseRange)
{
    // The expected bounds are user units times 1000, so 0.5 becomes 500; with another g_dbu the
    // accepted rows would fail for the wrong reason.
    ASSERT_EQ(g_dbu, 1000);
    struct Case {
        const char* text;
        bool ok;
        geom_Range r; // set, hasLower, lowerInclusive, hasUpper, upperInclusive, lower, upper
    } cases[] = {
        {"value > 1.0", true, {true, true, false, false, false, 1000, 0}},
        {"1.0 < value", true, {true, true, false, false, false, 1000, 0}},
        {"0.5 < value <= 2.0", true, {true, true, false, true, true, 500, 2000}},
        {"value == 0.2", true, {true, true, true, true, true, 200, 200}},
        {"value>1", true, {true, true, false, false, false, 1000, 0}},
        {"length < 3", true, {true, false, false, true, false, 0, 3000}},
        {"2 >= x", true, {true, false, false, true, true, 0, 2000}},
        {"0.1 == value == 0.2", false, {}},
        {"value = 1.0", false, {}},
        {"value =< 1.0", false, {}},
        {"value > 1.0 mm", false, {}},
        {"1 < 2", false, {}},
        {"a < b", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A refused row expects {}, so a failed parse must leave this fresh range as an empty one.
        geom_Range r;
        // The message is compared whole, so text from an earlier case must be gone.
        log.clear();
        EXPECT_EQ(parseRange(c.text, r, "geomSetAppLimit"), c.ok);
        EXPECT_EQ(r.set, c.r.set);
        EXPECT_EQ(r.hasLower, c.r.hasLower);
        EXPECT_EQ(r.lowerInclusive, c.r.lowerInclusive);
        EXPECT_EQ(r.hasUpper, c.r.hasUpper);
        EXPECT_EQ(r.upperInclusive, c.r.upperInclusive);
        EXPECT_EQ(r.lower, c.r.lower);
        EXPECT_EQ(r.upper, c.r.upper);
        if (!c.ok) {
            EXPECT_EQ(log.all(), std::string("geomSetAppLimit: can't read the range \"") + c.text +
                                     "\": give e.g. \"value > 1.0\" or \"0.5 < value <= 2.0\"\n");
        }
    }
}

TEST_F(rangeTest, limitsOfTheEngine)
{
    EXPECT_TRUE(geomSetLengthLimit("value > 1.0"));
    EXPECT_TRUE(g_workspace->m_lengthLimit.set);
    EXPECT_FALSE(g_workspace->m_appLimit.set);
    EXPECT_FALSE(geomSetLengthLimit("value = 2")); // refused: the limit stays
    EXPECT_EQ(g_workspace->m_lengthLimit.lower, 1000);
    // A null text clears the limit, unlike an unreadable one, which keeps it.
    EXPECT_TRUE(geomSetLengthLimit(nullptr));
    EXPECT_FALSE(g_workspace->m_lengthLimit.set);
    EXPECT_TRUE(geomSetAppLimit("value <= 0.3"));
    EXPECT_EQ(g_workspace->m_appLimit.upper, 300);

    // Without a session even the clearing null is refused, and the 300 set above must not reach
    // the next session.
    geomEnd();
    log.clear();
    EXPECT_FALSE(geomSetAppLimit("value > 1"));
    EXPECT_FALSE(geomSetLengthLimit(nullptr));
    EXPECT_EQ(log.all(), "geomSetAppLimit: call geomBegin first\ngeomSetLengthLimit: call geomBegin first\n");
    geomBegin(cv);
    EXPECT_FALSE(g_workspace->m_appLimit.set);
}

} // namespace
