/*
 * Pins the exact text of the detail router's profiling reports: phase times, search-tree figures,
 * batch and span figures, and the slowest nets. The tests fill the router's counters by hand, call
 * one report and compare what messageLog caught with wrapped text; only lines holding real timings
 * are matched by digit patterns. ProfileRouter supplies a router without a design, and SlowNets
 * adds five nets with known figures. Lines that need verbose mode are checked in a child process,
 * which verboseLines starts and whose exit code it judges.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "db_Net.h"
#include "db_TreeStats.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtMessages.h"
#include "rtTech.h"
#include "rt_child.h"
#include "../libvault/db_testlog.h"

namespace {

// Whether text is pattern, where '#' stands for one digit and '*' for one or
// more (timings vary; the rest of a line is fixed).
bool matchesDigits(const std::string& text, const std::string& pattern)
{
    // t walks through text while the loop walks through pattern, and there is no backtracking. A
    // '*' takes the whole run of digits, so "*.#" fits "12.3", but a digit or '#' directly after
    // '*' could never match.
    size_t t = 0;
    for (char c : pattern) {
        if (c == '#' || c == '*') {
            if (t == text.size() || !std::isdigit(static_cast<unsigned char>(text[t])))
                return false;
            ++t;
            while (c == '*' && t < text.size() && std::isdigit(static_cast<unsigned char>(text[t])))
                ++t;
        } else if (t == text.size() || text[t++] != c) {
            return false;
        }
    }
    // Text left over after the pattern ends is a mismatch too, so the whole line is compared and
    // not just its start.
    return t == text.size();
}

// The attribute lets the compiler check the arguments against the format; it sits on a separate
// declaration because GCC does not accept it there on a definition.
std::string printed(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char* fmt, ...)
{
    // Longer results are cut at 2047 characters plus the terminator, which is ample for the single
    // report lines built here.
    char text[2048];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

// What rtMsg hands on for text.
std::string asMsg(const std::string& text)
{
    return rtWrap(text, 80, 0);
}

// Steady clock time in nanoseconds, the unit of m_lastMark. Tests subtract from it to pretend that
// a phase began some time ago, so nothing has to sleep.
int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct ProfileRouter {
    // tech must stay declared before router: members are built in this order, and router is given
    // tech in its initializer.
    rtTech tech;
    rtDetailRouter router{nullptr, tech, nullptr};
    ProfileRouter()
    {
        router.m_options.profile = true;
        // The thread report is off so that profileMark writes only its elapsed line and leaves
        // m_lastCpu at its initial -1.
        router.m_options.threadsReport = false;
    }
};

TEST(rtDetailRouterProfile, markWritesElapsedOnlyWhenProfiling)
{
    ProfileRouter p;
    messageLog log;
    // Starts the phase 2.5 s in the past. The pattern "2.5#" accepts 2.50 to 2.59, which leaves
    // roughly 90 ms for the call itself.
    p.router.m_lastMark = nowNs() - 2'500'000'000;
    p.router.profileMark("phase one");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(matchesDigits(log.lines()[0], "  [profile] phase one: 2.5# s\n"))
        << log.lines()[0];
    // The mark moved to now: the next phase starts from it.
    EXPECT_GE(p.router.m_lastMark, nowNs() - 1'000'000'000);
    log.clear();
    // With profile off, all four reports must stay silent, whatever counters they would otherwise
    // read.
    p.router.m_options.profile = false;
    p.router.profileMark("quiet");
    p.router.profileBatches();
    p.router.profileTrees("quiet");
    p.router.reportSlowNets(0, "quiet");
    EXPECT_TRUE(log.lines().empty());
    // Without a thread report the CPU value is never taken.
    EXPECT_EQ(p.router.m_lastCpu, -1.0);
}

TEST(rtDetailRouterProfile, trees)
{
    ProfileRouter p;
    messageLog log;
    cdb::treeStats drop;
    // The tree figures are not part of the router, so whatever was counted before this point is
    // dropped first; otherwise the "empty" line would not show zeros.
    cdb::treeStatsGet(drop, true);
    // Nothing counted: averages divide by one.
    p.router.profileTrees("empty");
    using I = cdb::treeStats;
    // Positions follow the order of treeStats::Item. Four searches with 10 found give 2.5 each,
    // 3'000'000'000 ns over 4 give 750000 us each, and 1000 nodes over 4 give 250. The 6 pending
    // over 4 make 1.5, printed as 2, and 250'000'000 ns are 0.25 s, printed as 0.2: exact ties
    // round to the even digit.
    const unsigned long long counts[I::NumItems] = {4, 10, 3'000'000'000ull, 7, 500'000'000, 2, 250'000'000, 3'500'000,
                                                    6, 1000};
    for (int i = 0; i < I::NumItems; ++i)
        cdb::treeStatsAdd(I::Item(i), counts[i]);
    p.router.profileTrees("first pass");
    // The figures were reset by the report.
    cdb::treeStats after;
    cdb::treeStatsGet(after, false);
    EXPECT_EQ(after[I::Searches], 0u);
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0],
              asMsg("  [profile] search trees, empty: 0 searches, 0.0 s (0.0 us each), 0.0 found, 0 nodes visited "
                    "and 0 pending scanned a search; 0 made ready, 0.0 s; 0 whole-tree builds of 0.0 M nodes, 0.0 s\n"));
    EXPECT_EQ(log.lines()[1],
              asMsg("  [profile] search trees, first pass: 4 searches, 3.0 s (750000.0 us each), 2.5 found, 250 nodes "
                    "visited and 2 pending scanned a search; 7 made ready, 0.5 s; 2 whole-tree builds of 3.5 M "
                    "nodes, 0.2 s\n"));
}

TEST(rtDetailRouterProfile, batches)
{
    ProfileRouter p;
    messageLog log;
    // In the batch arrays of these statistics, index 0 is the narrow kind and index 1 the wide
    // kind.
    rtDetailStats& s = p.router.m_stats;
    const std::string spanZero = asMsg("  [profile] connections by span (count, set-up + search, all threads): <1: "
                                       "0, 0.0 s + 0.0 s; 1-2: 0, 0.0 s + 0.0 s; 2-4: 0, 0.0 s + 0.0 s; 4-8: 0, "
                                       "0.0 s + 0.0 s; 8-16: 0, 0.0 s + 0.0 s; >=16: 0, 0.0 s + 0.0 s\n");
    // No batch of either kind: the span line alone.
    p.router.profileBatches();
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], spanZero);

    // Wide only, on threads counted as one (below 2), wall time 0.
    log.clear();
    // threads 0 must be reported as 1. batchSeconds[1] is still zero, and the share of threads
    // used then has to come out as 0% instead of dividing by zero.
    p.router.m_options.threads = 0;
    s.jobBatches[1] = 2;
    s.batchJobs[1] = 5;
    s.singleJobBatches[1] = 1;
    // 1.25 and 0.75 are exact in binary, so one decimal rounds them to the even digit: 1.2 and
    // 0.8.
    s.batchJobSeconds[1] = 1.25;
    s.slowestJobSeconds[1] = 0.75;
    p.router.profileBatches();
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0],
              asMsg("  [profile] wide batches: 2, 5 jobs (2.5 a batch, 1 batches of one job); on the threads 0.0 s, "
                    "jobs 1.2 s in all, slowest jobs 0.8 s in all; threads used 0% of 1\n"));
    EXPECT_EQ(log.lines()[1], spanZero);

    // Both kinds, narrow first; spans filled.
    log.clear();
    // Threads used is job seconds over wall seconds times threads: 6.0 / (2.0 * 4) = 75% for
    // narrow, 1.25 / (1.0 * 4) = 31% for wide.
    p.router.m_options.threads = 4;
    s.jobBatches[0] = 3;
    s.batchJobs[0] = 12;
    s.singleJobBatches[0] = 0;
    s.batchSeconds[0] = 2.0;
    s.batchJobSeconds[0] = 6.0;
    s.slowestJobSeconds[0] = 1.5;
    // Only the wall time is new for the wide kind. Its other figures stay from the block above, as
    // the report does not clear m_stats.
    s.batchSeconds[1] = 1.0;
    // Each span gets its own figures, so a swapped or shifted span would show: i = 3 gives 31
    // connections, 0.5 * 3 = 1.5 s set-up and 2.0 + 3 = 5.0 s search.
    for (int i = 0; i < 6; ++i) {
        s.spanCounts[i] = 10 * i + 1;
        s.spanSetupSeconds[i] = 0.5 * i;
        s.spanSearchSeconds[i] = 2.0 + i;
    }
    p.router.profileBatches();
    ASSERT_EQ(log.lines().size(), 3u);
    EXPECT_EQ(log.lines()[0],
              asMsg("  [profile] narrow batches: 3, 12 jobs (4.0 a batch, 0 batches of one job); on the threads 2.0 "
                    "s, jobs 6.0 s in all, slowest jobs 1.5 s in all; threads used 75% of 4\n"));
    EXPECT_EQ(log.lines()[1],
              asMsg("  [profile] wide batches: 2, 5 jobs (2.5 a batch, 1 batches of one job); on the threads 1.0 s, "
                    "jobs 1.2 s in all, slowest jobs 0.8 s in all; threads used 31% of 4\n"));
    EXPECT_EQ(log.lines()[2],
              asMsg("  [profile] connections by span (count, set-up + search, all threads): <1: 1, 0.0 s + 2.0 s; "
                    "1-2: 11, 0.5 s + 3.0 s; 2-4: 21, 1.0 s + 4.0 s; 4-8: 31, 1.5 s + 5.0 s; 8-16: 41, 2.0 s + 6.0 "
                    "s; >=16: 51, 2.5 s + 7.0 s\n"));
}

// Nets for the slow-net report: seconds per net of round 1, with ties.
struct SlowNets : ProfileRouter {
    // Owns the nets that the records in router.m_nets point to. It gets its full size in the
    // constructor and must not grow later, since a reallocation would leave those pointers
    // dangling.
    std::vector<cdb::net> nets;
    SlowNets() : nets(5)
    {
        const char* names[] = {"a", "b", "c", "d", "e"};
        // The seconds add up to 7.0. Nets a and c tie at 1.0 to test the order of equals, and d
        // has no run, so reports count 4 nets and not 5.
        const double seconds[] = {1.0, 3.0, 1.0, 0.0, 2.0};
        const int runs[] = {1, 2, 1, 0, 3};
        for (int i = 0; i < 5; ++i) {
            nets[size_t(i)].name(names[i]);
            rtDetailRouter::NetState ns;
            ns.net = &nets[size_t(i)];
            ns.terminals.resize(size_t(i + 2));
            // The reports print this in um at 1000 units each: a has 1500, shown as 1.5, and e has
            // 7500, shown as 7.5.
            ns.halfPerimeter = 1500 * (i + 1);
            ns.failedPins = i;
            // Index 1 is the round the tests later pass to reportSlowNets; the figures of the
            // other rounds stay as they are by default.
            ns.roundSeconds[1] = seconds[i];
            ns.roundRuns[1] = runs[i];
            ns.roundNodes[1] = 100 * i;
            ns.roundRetries[1] = i % 2;
            router.m_nets.push_back(ns);
        }
    }
};

TEST(rtDetailRouterProfile, slowNetsSummary)
{
    SlowNets p;
    messageLog log;
    // The three slowest take 3.0 + 2.0 + 1.0 = 6.0 s, while the total still covers all four nets
    // that ran.
    p.router.m_options.slowNets = 3;
    p.router.reportSlowNets(1, "wide round");
    // At least one line, not exactly one: lines for single nets may follow the summary when the
    // process is verbose.
    ASSERT_GE(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], asMsg("  [profile] wide round: 4 nets routed, 7.0 s routing them in all (on all "
                                    "threads); the slowest 3, 6.0 s:\n"));
    // slowNets 0: the summary names no net.
    log.clear();
    p.router.m_options.slowNets = 0;
    p.router.reportSlowNets(1, "wide round");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], asMsg("  [profile] wide round: 4 nets routed, 7.0 s routing them in all (on all "
                                    "threads); the slowest 0, 0.0 s:\n"));
    // A round nobody ran, or none at all: silent.
    log.clear();
    p.router.reportSlowNets(0, "first");
    p.router.reportSlowNets(3, "none");
    p.router.reportSlowNets(-1, "none");
    EXPECT_TRUE(log.lines().empty());
}

// The lines that need verbose mode, in a verbose child: the thread lines of
// the marks, the slow nets one by one, and say.
TEST(rtDetailRouterProfileChild, verbose)
{
    // In an ordinary run of the test program this test skips itself. verboseLines sets the
    // variable for the child, and both must use the same name: a skipped test counts as success,
    // so a mismatch would go unnoticed.
    if (!std::getenv("RT_DETAIL_CHILD"))
        GTEST_SKIP() << "runs as a child of rtDetailRouterProfile.verboseLines";
    ASSERT_TRUE(rtVerbose());
    SlowNets p;
    // The thread lines depend on threadsReport alone, so with profile off they are the only output
    // of the marks.
    p.router.m_options.profile = false;
    p.router.m_options.threadsReport = true;
    messageLog log;
    // The first mark has no earlier CPU value: no thread line.
    p.router.profileMark("first");
    EXPECT_TRUE(log.lines().empty());
    EXPECT_GE(p.router.m_lastCpu, 0.0);
    // Puts the start one second back. Only the leading 1 of the elapsed time is fixed in the
    // pattern, as CPU time and busy threads depend on the machine.
    p.router.m_lastMark = nowNs() - 1'000'000'000;
    p.router.profileMark("second");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(matchesDigits(log.lines()[0], "  [threads] second: 1.## s, *.# s cpu, *.# threads busy\n"))
        << log.lines()[0];

    log.clear();
    p.router.m_options.profile = true;
    // More than the nets available: the summary must then say 4, the number that ran, and not 20.
    p.router.m_options.slowNets = 20;
    p.router.reportSlowNets(1, "wide round");
    // Slowest first; equal times by lower net index (a before c); d never ran.
    const std::vector<std::string> expected = {
        asMsg("  [profile] wide round: 4 nets routed, 7.0 s routing them in all (on all threads); the slowest 4, "
              "7.0 s:\n"),
        printed("    %8.2f s  %-30s %5d pins, half perimeter %8.1f um, routed %d times, %lld nodes, %d retries, %d "
                "pins failed\n",
                3.0, "b", 3, 3.0, 2, 100LL, 1, 1),
        printed("    %8.2f s  %-30s %5d pins, half perimeter %8.1f um, routed %d times, %lld nodes, %d retries, %d "
                "pins failed\n",
                2.0, "e", 6, 7.5, 3, 400LL, 0, 4),
        printed("    %8.2f s  %-30s %5d pins, half perimeter %8.1f um, routed %d times, %lld nodes, %d retries, %d "
                "pins failed\n",
                1.0, "a", 2, 1.5, 1, 0LL, 0, 0),
        printed("    %8.2f s  %-30s %5d pins, half perimeter %8.1f um, routed %d times, %lld nodes, %d retries, %d "
                "pins failed\n",
                1.0, "c", 4, 4.5, 1, 200LL, 0, 2),
    };
    ASSERT_EQ(log.lines().size(), expected.size());
    // The summary was already wrapped by asMsg; the net lines come raw from printed and are
    // wrapped here.
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(log.lines()[i], i == 0 ? expected[i] : rtWrap(expected[i], 80, 0)) << i;

    // say: to the notes, cut at 4095 characters; into the job's log when set.
    log.clear();
    const std::string longText(5000, 'x');
    p.router.say("%s", longText.c_str());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], std::string(4095, 'x'));
    log.clear();
    // The earlier content shows that say appends to the job's log and does not replace it.
    std::string jobLog = "before\n";
    t_Log = &jobLog;
    p.router.say("job %d\n", 7);
    // t_Log points to a local string, so it is cleared before that string goes out of scope; later
    // messages on this thread then go to the notes again.
    t_Log = nullptr;
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(jobLog, "before\njob 7\n");
}

TEST(rtDetailRouterProfile, verboseLines)
{
    const std::string out = testing::TempDir() + "/rtDetailProfileChild.txt";
    // The child runs just the one test named here, with both variables set and its output going to
    // the file.
    const int rc = runChild("TORVO_ROUTE_VERBOSE=1 RT_DETAIL_CHILD=1", "rtDetailRouterProfileChild.verbose", out, true);
    std::FILE* f = std::fopen(out.c_str(), "r");
    std::string err;
    // If the file cannot be opened, err stays empty and the exit code alone decides.
    if (f) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            err.append(buf, n);
        std::fclose(f);
    }
    // The child's failed checks are visible only in its output, so that text is attached to the
    // failure here.
    EXPECT_EQ(rc, 0) << err;
}

} // namespace
