/*
 * Checks the process-wide services: the message functions with their callbacks, the timer and
 * counters, and the tables that map an index to a property list or group. A message is formatted
 * into a buffer of its thread and then handed to one of two callbacks, depending on whether the
 * function belongs to the NoPrompt family. Callbacks are global state, so the fixture saves,
 * clears and restores them around each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "db_Properties.h"
#include "db_Registry.h"
#include "db_testutil.h"

namespace {

// The callbacks are plain functions and can carry no state, so the lines they receive are copied
// into these globals. They outlive a test, and SetUp empties them.
std::vector<std::string> s_first;
std::vector<std::string> s_second;

void toFirst(const char* line) { s_first.emplace_back(line); }
void toSecond(const char* line) { s_second.emplace_back(line); }

// Leaves the process-wide callbacks as it found them.
class registryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_log = db::m_log;
        m_logNoPrompt = db::m_logNoPrompt;
        // Both start as null, so a test that sets no callback really runs without one.
        db::m_log = db::m_logNoPrompt = nullptr;
        s_first.clear();
        s_second.clear();
    }
    void TearDown() override
    {
        db::m_log = m_log;
        db::m_logNoPrompt = m_logNoPrompt;
    }

private:
    db::logCallback m_log = nullptr;
    db::logCallback m_logNoPrompt = nullptr;
};

TEST_F(registryTest, eachMessageFunctionPrefixesItsLineAndPicksItsCallback)
{
    db::setLog(toFirst);
    db::setLogNoPrompt(toSecond);
    EXPECT_TRUE(db::m_IsLogSet);

    db::msg("plain %d\n", 1);
    db::info("i %s\n", "x");
    db::warn("w %d\n", 3);
    db::error("e %%\n");
    db::msgNoPrompt("plain %d\n", 2);
    db::infoNoPrompt("i\n");
    db::warnNoPrompt("w\n");
    db::errorNoPrompt("e %c\n", 'z');

    EXPECT_EQ(s_first, (std::vector<std::string>{"plain 1\n", "# INFO: i x\n", "# WARNING: w 3\n",
                                                 "# ERROR: e %\n"}));
    EXPECT_EQ(s_second, (std::vector<std::string>{"plain 2\n", "# INFO: i\n", "# WARNING: w\n",
                                                  "# ERROR: e z\n"}));
}

TEST_F(registryTest, setLogAloneServesBothFamilies)
{
    // SetUp has cleared both callbacks, so this one call must also supply the one used by the
    // NoPrompt functions.
    db::setLog(toFirst);
    db::errorNoPrompt("x\n");
    db::error("y\n");
    EXPECT_EQ(s_first, (std::vector<std::string>{"# ERROR: x\n", "# ERROR: y\n"}));
    EXPECT_TRUE(s_second.empty());
}

TEST_F(registryTest, withoutCallbackTheMessageIsFormattedThenThrown)
{
    // rfind with position 0 asks whether the text begins with the given words. The buffer checked
    // next shows that formatting is done before the missing callback is noticed.
    EXPECT_EQ(thrownText([] { db::msg("kept %d\n", 42); }).rfind("NULL Pointer: db logfile callback\n", 0),
              0u);
    EXPECT_STREQ(db::m_msgbuf, "kept 42\n");
    db::setLog(toFirst);
    // Cleared by hand, because setLog has just filled it as well. The NoPrompt functions then
    // throw and do not fall back on the other callback.
    db::m_logNoPrompt = nullptr;
    EXPECT_NE(thrownText([] { db::warnNoPrompt("x\n"); }), "nothing thrown");
    EXPECT_NE(thrownText([] { db::OutputNoPrompt("x\n"); }), "nothing thrown");
}

TEST_F(registryTest, nullFormatDoesNothingEvenWithoutCallback)
{
    const char* none = nullptr;
    // The format is tested for null before the callback is, so nothing is thrown although no
    // callback is set.
    EXPECT_EQ(thrownText([&] { db::error(none); }), "nothing thrown");
    db::setLog(toFirst);
    db::msg(none);
    EXPECT_TRUE(s_first.empty());
}

TEST_F(registryTest, outputPassesTextUnchanged)
{
    db::setLog(toFirst);
    db::setLogNoPrompt(toSecond);
    // Output does no formatting, so the "%s" without an argument must arrive as it is.
    db::Output("100%s\n");
    db::OutputNoPrompt("raw");
    EXPECT_EQ(s_first, (std::vector<std::string>{"100%s\n"}));
    EXPECT_EQ(s_second, (std::vector<std::string>{"raw"}));
}

TEST_F(registryTest, overlongMessageIsCutToTheBuffer)
{
    db::setLog(toFirst);
    // The prefix takes part of the buffer and the ending zero one byte, so msgBufSize - 1
    // characters arrive and the newline at the end is cut off.
    std::string big(3 * db::msgBufSize, 'a');
    db::warn("%s\n", big.c_str());
    ASSERT_EQ(s_first.size(), 1u);
    EXPECT_EQ(s_first[0].size(), size_t(db::msgBufSize - 1));
    EXPECT_EQ(s_first[0].rfind("# WARNING: aaa", 0), 0u);
}

namespace {

// Each line the callback receives, checked on the spot: one letter repeated,
// of the length the thread that sent it wrote. A line formatted over by
// another thread shows another letter or length.
std::atomic<int> s_mixed{0};

// The first letter tells which length to expect: a line of 'c' must have 400 + 2 * 40 = 480
// letters before its newline. It runs on the reporting threads, so it only raises the atomic
// counter and leaves the assertion to the test.
void checkWhole(const char* line)
{
    const size_t n = std::strlen(line);
    const char c = line[0];
    bool whole = n >= 2 && line[n - 1] == '\n';
    for (size_t i = 0; whole && i + 1 < n; ++i)
        whole = line[i] == c;
    if (!whole || n - 1 != size_t(400 + (c - 'a') * 40))
        ++s_mixed;
}

} // namespace

// Threads that report at the same time: each callback gets its own thread's
// line, whole.
TEST_F(registryTest, linesOfThreadsReportingAtOnceStayWhole)
{
    db::setLog(checkWhole);
    s_mixed = 0;
    std::vector<std::thread> threads;
    // Letter and length both differ from thread to thread, so a mix of two lines shows up in at
    // least one of them.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            const std::string line(size_t(400 + t * 40), char('a' + t));
            for (int k = 0; k < 4000; ++k)
                db::msg("%s\n", line.c_str());
            // The thread's latest line is its own.
            if (std::string(db::m_msgbuf) != line + "\n")
                ++s_mixed;
        });
    // Joining first makes sure that no thread is still counting when the result is read.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(s_mixed.load(), 0);
}

TEST(registry, timerCountersAndBanner)
{
    EXPECT_STREQ(db::m_version, "Torvo Release version 6.1.7");
    EXPECT_EQ(db::m_MaxErrCount, 20);
    EXPECT_FLOAT_EQ(db::m_scale, db::calcScale());
    EXPECT_GT(db::calcScale(), 0.0f);
    EXPECT_EQ(db::startTimer(), db::m_start);
    EXPECT_LT(db::getElapsed(), 0.5f);
    EXPECT_NE(dbptr, nullptr);
    EXPECT_NE(db::m_libs, nullptr);

    int before = db::renderHoldCount();
    // The function returns a reference, so this changes the global counter itself, and it is put
    // back afterwards.
    ++db::renderHoldCount();
    EXPECT_EQ(db::renderHoldCount(), before + 1);
    --db::renderHoldCount();
    EXPECT_NE(&db::renderBusyCount(), &db::renderSkipped());
}

// Removing an entry must not hand another object's list to anyone: every
// index keeps naming what it named.
TEST(registry, removedTableEntriesKeepLaterIndicesStable)
{
    auto* a = new cdb::properties;
    auto* b = new cdb::properties;
    auto* c = new cdb::properties;
    int ia = db::dbAddPropList(a);
    int ib = db::dbAddPropList(b);
    int ic = db::dbAddPropList(c);
    EXPECT_EQ(ib, ia + 1);
    // Removal empties the slot and does not close the gap, so ic still names c. The empty slot can
    // be filled again through dbSetPropList.
    db::dbRemovePropList(ib);
    EXPECT_EQ(db::dbGetPropList(ia), a);
    EXPECT_EQ(db::dbGetPropList(ib), nullptr);
    EXPECT_EQ(db::dbGetPropList(ic), c);
    auto* d = new cdb::properties;
    db::dbSetPropList(ib, d);
    EXPECT_EQ(db::dbGetPropList(ib), d);

    // INT_MIN is answered with null, whereas -1 and an index past the end throw. For groups, the
    // negative index -5 below gives null too.
    EXPECT_EQ(db::dbGetPropList(INT_MIN), nullptr);
    EXPECT_THROW(db::dbGetPropList(-1), std::out_of_range);
    EXPECT_THROW(db::dbGetPropList(ic + 1000), std::out_of_range);

    int g1 = db::dbAddGroup(nullptr);
    // The cast address serves only as a recognisable non-null value to compare. It points to a
    // local variable, so the entry is removed before the test ends.
    int g2 = db::dbAddGroup(reinterpret_cast<cdb::group*>(&g1));
    db::dbRemoveGroup(g1);
    EXPECT_EQ(db::dbGetGroup(g2), reinterpret_cast<cdb::group*>(&g1));
    EXPECT_EQ(db::dbGetGroup(-5), nullptr);
    EXPECT_THROW(db::dbGetGroup(g2 + 1000), std::out_of_range);
    db::dbRemoveGroup(g2);
}

} // namespace
