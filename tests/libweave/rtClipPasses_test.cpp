// The design rule clip passes: the pass-head rules and the offsets as tables
// of cases, and the passes on a generated routed design (the same result on
// 1 and 8 threads, the search pools released when a clip job throws, no pass
// without markers, the pass lines).

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "rtClipBatchSetup.h"
#include "rtClipPassRules.h"
#include "rtDetailRouter.h"
#include "rtGrid3D.h"
#include "rt_child.h"
#include "rt_checkeddesign.h"
#include "rt_routerdigest.h"
#include "../libvault/db_testlog.h"

namespace {

using CpStop = rtClipPassStop;
using CpOptionsFn = std::function<void(rtDetailRouterOptions&)>;

// One call of the passes fed with the counts of each pass head in turn: the
// heads' decisions, then the clip size and cost scale after the last head.
struct CpHeadCase {
    const char* name;
    CpOptionsFn set;
    int passes;
    std::vector<rtClipPassCounts> heads;
    std::vector<CpStop> expect;
    int sizeAfter;
    double scaleAfter;
    bool cancelled = false;
    bool pastEnd = false;
};

rtClipPassCounts cpCounts(size_t markers, int clashes, int minArea = 0, int failedNets = 0)
{
    rtClipPassCounts c;
    c.markers = markers;
    c.clashes = clashes;
    c.minArea = minArea;
    c.failedNets = failedNets;
    return c;
}

void cpClashRepairOn(rtDetailRouterOptions& o)
{
    o.checkShortsAndSpacing = true;
}

TEST(rtClipPassRules, passHeadsStopAsTheRulesSay)
{
    const CpStop G = CpStop::Go;
    const std::vector<CpHeadCase> cases = {
        {"no markers: no pass", nullptr, 2, {cpCounts(0, 0)}, {CpStop::Clean}, 7, 1.0},
        {"no planned pass without clash repair", nullptr, 0, {cpCounts(50, 5)}, {CpStop::Planned}, 7, 1.0},
        {"failed nets keep a clean design going with noRipup",
         [](rtDetailRouterOptions& o) { o.flowFlagD = true; }, 1, {cpCounts(0, 0, 0, 3)}, {G}, 7, 1.0},
        {"planned passes run, then stop", nullptr, 2, {cpCounts(100, 0), cpCounts(50, 0), cpCounts(20, 0)},
         {G, G, CpStop::Planned}, 7, 1.0},
        // The third pass of a call follows one that kept over 95% of the
        // markers: stopped with a run of 1 when clashes are few.
        {"slow pass stops the third", nullptr, 5, {cpCounts(100, 0), cpCounts(80, 0), cpCounts(77, 10)},
         {G, G, CpStop::Slow}, 7, 1.0},
        {"slow pass with many clashes goes on", nullptr, 5, {cpCounts(100, 0), cpCounts(80, 0), cpCounts(77, 11)},
         {G, G, G}, 7, 1.0},
        {"a slow second pass is allowed", nullptr, 5, {cpCounts(100, 0), cpCounts(99, 0)}, {G, G}, 7, 1.0},
        {"slow rule off", [](rtDetailRouterOptions& o) { o.flowParamJ = 0; }, 5,
         {cpCounts(100, 0), cpCounts(100, 0), cpCounts(100, 0)}, {G, G, G}, 7, 1.0},
        {"cancelled", nullptr, 2, {cpCounts(100, 3)}, {CpStop::Cancelled}, 7, 1.0, true},
        {"time limit", nullptr, 2, {cpCounts(100, 3)}, {CpStop::TimeUp}, 7, 1.0, false, true},
        // Clash repair: past the planned passes while clashes remain, until
        // the clashes stop falling for two passes.
        {"clash repair goes on while clashes fall", cpClashRepairOn, 1,
         {cpCounts(100, 20), cpCounts(80, 15), cpCounts(70, 12)}, {G, G, G}, 7, 1.0},
        {"clash repair stops when stuck", cpClashRepairOn, 1,
         {cpCounts(100, 20), cpCounts(90, 15), cpCounts(85, 15), cpCounts(82, 16)}, {G, G, G, CpStop::Stuck}, 7, 1.0},
        {"clash repair stops at the most passes",
         [](rtDetailRouterOptions& o) {
             o.checkShortsAndSpacing = true;
             o.flowParamG = 2;
         },
         1, {cpCounts(100, 20), cpCounts(80, 15), cpCounts(60, 10)}, {G, G, CpStop::Planned}, 7, 1.0},
        // A congested design: thousands of clashes falling by a fraction
        // of a percent a pass no longer keep the passes going.
        {"many clashes falling by under 5% stop", cpClashRepairOn, 1,
         {cpCounts(121000, 120000), cpCounts(110000, 119400), cpCounts(109500, 118800)}, {G, G, CpStop::Slow}, 7,
         1.0},
        {"many clashes falling by 5% go on", cpClashRepairOn, 1,
         {cpCounts(1000, 400), cpCounts(990, 300), cpCounts(985, 200), cpCounts(980, 150)}, {G, G, G, G}, 7, 1.0},
        {"clean of clashes, still falling by 5%", cpClashRepairOn, 1, {cpCounts(100, 0), cpCounts(95, 0)}, {G, G}, 7, 1.0},
        {"clean of clashes, falling by under 5%", cpClashRepairOn, 1, {cpCounts(100, 0), cpCounts(96, 0)},
         {G, CpStop::Planned}, 7, 1.0},
        {"minimum area falling keeps extra passes",
         [](rtDetailRouterOptions& o) {
             o.checkShortsAndSpacing = true;
             o.fastFlagB = true;
             o.clipPassFlags[0] = false;
         },
         1, {cpCounts(100, 0, 10), cpCounts(99, 0, 8), cpCounts(99, 0, 8)}, {G, G, CpStop::Planned}, 7, 1.0},
        // Growth: stepped offsets off, clashes not falling: 2 gcells a pass
        // from the second pass, up to 15.
        {"clip size grows while clashes stay",
         [](rtDetailRouterOptions& o) {
             o.checkShortsAndSpacing = true;
             o.clipPassFlagA = false;
             o.flowParamK = 0;
             o.flowParamJ = 0;
         },
         9, {cpCounts(50, 5), cpCounts(50, 5), cpCounts(50, 5), cpCounts(50, 5), cpCounts(50, 5), cpCounts(50, 6)},
         {G, G, G, G, G, G}, 15, 1.0},
        {"no growth while clashes fall",
         [](rtDetailRouterOptions& o) {
             o.checkShortsAndSpacing = true;
             o.clipPassFlagA = false;
         },
         9, {cpCounts(50, 5), cpCounts(40, 4), cpCounts(30, 3)}, {G, G, G}, 7, 1.0},
        // The cost scale doubles from pass 2 on while clashes remain and a
        // soft weight is in use.
        {"cost scale grows",
         [](rtDetailRouterOptions& o) {
             o.checkShortsAndSpacing = true;
             o.softCost = 256.0;
         },
         3, {cpCounts(50, 5), cpCounts(40, 4), cpCounts(30, 0)}, {G, G, G}, 7, 2.0},
        // The largest factor over a long call: held at the ceiling, where
        // unheld it would pass 1e308 and become infinite.
        {"cost scale held at its ceiling",
         [](rtDetailRouterOptions& o) {
             o.checkShortsAndSpacing = true;
             o.softCost = 1e6;
             o.historyFactor = 1e3;
         },
         120, std::vector<rtClipPassCounts>(120, cpCounts(50, 11)), std::vector<CpStop>(120, G), 7,
         kRtMaxGrownWeight},
    };
    for (const CpHeadCase& c : cases) {
        SCOPED_TRACE(c.name);
        rtDetailRouterOptions o;
        o.checkShortsAndSpacing = false;
        o.fastFlagB = false;
        if (c.set)
            c.set(o);
        rtClipPassState s;
        s.firstPass = 1;
        int size = 7;
        double scale = 1.0;
        ASSERT_EQ(c.heads.size(), c.expect.size());
        for (size_t k = 0; k < c.heads.size(); ++k) {
            const CpStop got =
                rtClipPassHead(o, s, 1 + int(k), c.passes, c.heads[k], c.cancelled, c.pastEnd, size, scale);
            EXPECT_EQ(int(got), int(c.expect[k])) << "head " << k;
            if (got != CpStop::Go)
                break;
            s.prevMarkers = c.heads[k].markers;
            s.first = false;
        }
        EXPECT_EQ(size, c.sizeAfter);
        EXPECT_DOUBLE_EQ(scale, c.scaleAfter);
        if (c.expect.back() == CpStop::Slow) {
            EXPECT_EQ(s.slowRun, 1);
        }
    }
}

// The weights the passes grow keep their value while small and stop at the
// ceiling, where the search's largest products of them stay finite.
TEST(rtClipPassRules, grownWeightsStayFinite)
{
    EXPECT_DOUBLE_EQ(rtGrownWeight(3.0, 2.0), 6.0);
    EXPECT_DOUBLE_EQ(rtClipPassWeight(2.0, 3), 8.0);
    EXPECT_DOUBLE_EQ(rtClipPassWeight(0.5, 0), 1.0);
    double soft = 1e6;
    for (int pass = 0; pass < 100; ++pass)
        soft = rtGrownWeight(soft, 1e3);
    for (double w : {soft, rtClipPassWeight(1e3, 100)}) {
        EXPECT_DOUBLE_EQ(w, kRtMaxGrownWeight);
        // A soft term: the weight by a via cost, the widest pitch, an
        // attempt factor, a clip cost and a count, summed over a node budget.
        EXPECT_TRUE(std::isfinite(w * 1e6 * double(1 << 20) * 1e3 * 1e6 * 1e6 * 1e9));
    }
}

TEST(rtClipPassRules, offsetsFollowTheSchedule)
{
    struct OffsetCase {
        const char* name;
        bool stepped;
        int pattern;
        int size;
        int firstPass;
        std::vector<int> expect;
    };
    const std::vector<OffsetCase> cases = {
        {"stepped, pattern 0", true, 0, 7, 1, {0, -1, -2, -3, -4, -5, -6, 0, -1}},
        {"stepped, pattern 1", true, 1, 7, 1, {-2, -5, 0, -1, -2, -3, -4, -5, -6, 0}},
        {"stepped, pattern 2", true, 2, 7, 1, {-3, 0, -1, -2, -3, -4, -5, -6, 0}},
        {"stepped, size 1", true, 0, 1, 1, {0, 0, 0, 0}},
        {"pattern 1, size 1", true, 1, 1, 1, {0, 0, 0, 0}},
        {"halves by pass number", false, 0, 7, 1, {0, -3, 0, -3}},
        {"halves by pass number, even first", false, 2, 7, 4, {-3, 0, -3, 0}},
    };
    for (const OffsetCase& c : cases) {
        SCOPED_TRACE(c.name);
        rtDetailRouterOptions o;
        o.clipPassFlagA = c.stepped;
        o.clipParamB = c.pattern;
        std::vector<int> got;
        for (size_t done = 0; done < c.expect.size(); ++done)
            got.push_back(rtClipPassOffset(o, c.firstPass + int(done), int(done), c.size));
        EXPECT_EQ(got, c.expect);
    }
}

// A checked routed design with the progress reports of its passes.
struct CpPassDesign : rtCheckedDesign {
    std::vector<std::string> reports;

    CpPassDesign(unsigned seed, int nets, int threads) : rtCheckedDesign("rtClipPasses", seed, nets, threads)
    {
        r->summarise();
    }
    int run(int firstPass, int passes, int& size)
    {
        return r->runClipPasses(
            firstPass, passes, size,
            [&](int pass, size_t done, size_t total) {
                // The search pools are kept while a threaded pass's jobs run.
                EXPECT_TRUE(r->m_options.threads <= 0 || rtGrid3D::sparesKept());
                reports.push_back(std::to_string(pass) + ":" + std::to_string(done) + "/" + std::to_string(total));
                return true;
            },
            std::chrono::steady_clock::now());
    }
};

// The passes leave the same design, net states, markers, clip size and pass
// number on 1 and 8 threads, and repair some of what they were given.
TEST(rtClipPasses, oneAndEightThreadsAgree)
{
    std::vector<std::string> digests[2];
    rtMarkerKeyList markers[2];
    int next[2] = {}, sizes[2] = {};
    for (int t = 0; t < 2; ++t) {
        CpPassDesign p(5, 120, t == 0 ? 1 : 8);
        const size_t before = p.r->m_markers.size();
        ASSERT_GE(before, 8u);
        int size = 3;
        messageLog quiet;
        next[t] = p.run(1, 2, size);
        sizes[t] = size;
        EXPECT_GE(next[t], 2);
        EXPECT_LT(p.r->m_markers.size(), before);
        EXPECT_FALSE(p.r->m_inClipPass);
        EXPECT_EQ(p.r->m_clipPass[0], -1);
        EXPECT_EQ(p.r->m_clipPass[1], -1);
        EXPECT_FALSE(p.reports.empty());
        digests[t] = rtRouterDigest(*p.r);
        markers[t] = rtRouterMarkerKeys(*p.r);
    }
    EXPECT_EQ(next[0], next[1]);
    EXPECT_EQ(sizes[0], sizes[1]);
    EXPECT_EQ(markers[0], markers[1]);
    ASSERT_EQ(digests[0].size(), digests[1].size());
    for (size_t i = 0; i < digests[0].size(); ++i)
        EXPECT_EQ(digests[0][i], digests[1][i]) << "net " << i;
}

// With no threads every clip is rerouted in turn on the calling thread,
// progress asked before each; a false answer reroutes nothing more of the
// pass and the run stops at the next head.
TEST(rtClipPasses, serialPathAsksBeforeEachClipAndStopsOnCancel)
{
    CpPassDesign p(7, 80, 0);
    const size_t before = p.r->m_markers.size();
    ASSERT_GE(before, 4u);
    int size = 3;
    messageLog quiet;
    std::vector<size_t> asked;
    size_t total = 0;
    const int next = p.r->runClipPasses(
        4, 2, size,
        [&](int pass, size_t done, size_t all) {
            EXPECT_EQ(pass, 4 + p.r->m_options.passParam + p.r->m_options.ripupPasses);
            asked.push_back(done);
            total = all;
            if (done == 1) {
                p.r->m_stats.runCancelled = true;
                return false;
            }
            return true;
        },
        std::chrono::steady_clock::now());
    EXPECT_EQ(next, 5);
    EXPECT_EQ(asked, (std::vector<size_t>{0, 1}));
    EXPECT_GE(total, 2u);
    EXPECT_FALSE(p.r->m_inClipPass);
}

// A clip job that throws reaches the caller; the search pools are no longer
// kept and hold nothing, and the router's pass state is cleared.
TEST(rtClipPasses, aThrowingJobReleasesTheSearchPools)
{
    CpPassDesign p(11, 80, 4);
    ASSERT_FALSE(p.r->m_markers.empty());
    rtClipWatchFn watch = [](int event, size_t job) {
        if (event == 1 && job == 0)
            throw std::runtime_error("job failed");
    };
    rtClipJobWatch = &watch;
    int size = 3;
    {
        messageLog quiet;
        EXPECT_THROW(p.run(1, 2, size), std::runtime_error);
    }
    rtClipJobWatch = nullptr;
    EXPECT_FALSE(rtGrid3D::sparesKept());
    {
        std::lock_guard<std::mutex> lock(rtGrid3D::Spare::s_PoolMu);
        EXPECT_TRUE(rtGrid3D::Spare::s_PoolSets.empty());
        EXPECT_TRUE(rtGrid3D::Spare::s_PoolMarks.empty());
    }
    EXPECT_FALSE(p.r->m_inClipPass);
    EXPECT_EQ(p.r->m_clipPass[0], -1);
}

// No markers: no pass runs, nothing is printed, the first pass is returned.
TEST(rtClipPasses, nothingToRepairRunsNoPass)
{
    CpPassDesign p(3, 20, 2);
    p.r->m_markers.clear();
    p.r->indexMarkers();
    int size = 7;
    messageLog log;
    EXPECT_EQ(p.run(3, 2, size), 3);
    EXPECT_TRUE(log.lines().empty()) << log.all();
    EXPECT_TRUE(p.reports.empty());
}

// The pass lines: the short one counts violations (singular only for one)
// and adds failed connections only when some failed; the verbose one prints
// the clip size twice and the offset with its sign.
TEST(rtClipPasses, passLines)
{
    if (std::getenv("CLIPPASS_VERBOSE_CHILD")) {
        CpPassDesign p(5, 60, 2);
        int size = 7;
        p.r->m_options.clipParamB = 2;
        messageLog log;
        p.run(1, 1, size);
        std::fputs(log.all().c_str(), stdout);
        return;
    }
    const std::string out = testing::TempDir() + "/clippass_lines.txt";
    int rc = 0;
    const std::string text
        = runChildOutput("TORVO_ROUTE_VERBOSE=1 CLIPPASS_VERBOSE_CHILD=1", "rtClipPasses.passLines", out, rc);
    EXPECT_EQ(rc, 0) << text;
    EXPECT_NE(text.find("Design rule clip pass 1 (7x7 gcells, offset -3): "), std::string::npos) << text;

    // One pass: clash repair would add more.
    CpPassDesign p(5, 60, 2);
    p.r->m_options.checkShortsAndSpacing = false;
    int size = 7;
    messageLog log;
    p.run(1, 1, size);
    const std::string all = log.all();
    const size_t at = all.find("Design rule clip pass 1: ");
    ASSERT_NE(at, std::string::npos) << all;
    const size_t left = p.r->m_markers.size();
    const std::string count = std::to_string(left) + (left == 1 ? " violation;" : " violations");
    EXPECT_EQ(all.compare(at + 25, count.size(), count), 0) << all;
    EXPECT_EQ(all.find("connections failed") != std::string::npos, p.r->m_stats.connectionsFailed > 0) << all;
}

} // namespace
