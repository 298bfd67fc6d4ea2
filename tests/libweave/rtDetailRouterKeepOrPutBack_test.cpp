// The finish of a clip job: writing its held-back work into the design once,
// the keep rule in all its variants, what a kept job leaves for the marker
// store and the tallies, putting cut nets back exactly while held nets stay,
// minimum-area patches of the cut nets, splicing a worker's new pieces into
// old routing, and comparing net states.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "../libvault/db_testlog.h"
#include "db_Net.h"
#include "db_ObjList.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtMessages.h"
#include "rt_child.h"
#include "rt_detailroute.h"
#include "rt_gridtech.h"
#include "rt_netsdesign.h"

namespace {

using cdb::Point;
using cdb::Rect;
using Router = rtDetailRouter;

// A job over nets 0..n-1 of the router, the first `asked` of them asked.
Router::ClipJob keepJob(const Router& r, size_t asked, const std::vector<uint8_t>& held)
{
    Router::ClipJob job;
    job.box = Rect(4000, 4000, 6000, 6000);
    for (size_t i = 0; i < held.size(); ++i) {
        if (i < asked)
            job.askedNets.push_back(i);
        job.nets.push_back(i);
        job.saved.emplace_back(i, r.m_nets[i]);
    }
    job.heldCut = held;
    return job;
}

} // namespace

// The keep rule as one table, through the decision on one net: A_f and A_w
// are the net's counts after, the rest the job's.
TEST(rtKeepOrPutBack, keepRuleTable)
{
    struct Case {
        const char* what;
        bool rules;
        int weight;    // failedPinWeight
        bool limit;    // limitRule
        bool onPins;   // keepOnPins
        int pass;      // clipPassIndex
        int early;     // earlyPasses
        int trEarly;   // trEarlyPasses
        bool trStyle;  // trStyleClips
        bool trJob;    // t_TrJob
        int given;     // 0 none, 1 keep, 2 put back
        int Bf, Af;
        int64_t Bw, Aw;
        int Bm, Am;
        bool keep;
    };
    const Case cases[] = {
        {"no rules: fewer failed pins, more wire", false, 0, false, false, -1, 0, 2, false, false, 0, 2, 1, 100, 500, 0, 99, true},
        {"no rules: equal pins and wire", false, 0, false, false, -1, 0, 2, false, false, 0, 1, 1, 100, 100, 0, 0, false},
        {"no rules: equal pins, less wire", false, 0, false, false, -1, 0, 2, false, false, 0, 1, 1, 100, 99, 9, 0, true},
        {"no rules: more failed pins", false, 0, false, false, -1, 0, 2, false, false, 0, 0, 1, 100, 10, 0, 0, false},
        {"no rules: the limit rule does not apply", false, 0, true, false, -1, 0, 2, false, false, 0, 1, 1, 100, 100, 5, 5, false},
        {"strict: equal pins and markers", true, 0, false, false, -1, 0, 2, false, false, 0, 1, 1, 0, 0, 3, 3, false},
        {"strict: fewer markers", true, 0, false, false, -1, 0, 2, false, false, 0, 1, 1, 0, 0, 3, 2, true},
        {"strict: fewer pins, more markers", true, 0, false, false, -1, 0, 2, false, false, 0, 2, 1, 0, 0, 0, 50, true},
        {"limit: equal counts keep", true, 0, true, false, -1, 0, 2, false, false, 0, 1, 1, 0, 0, 3, 3, true},
        {"limit: one marker more", true, 0, true, false, -1, 0, 2, false, false, 0, 1, 1, 0, 0, 3, 4, false},
        {"limit: more failed pins", true, 0, true, false, -1, 0, 2, false, false, 0, 0, 1, 0, 0, 5, 0, false},
        {"limit, keep on pins: more markers", true, 0, true, true, -1, 0, 2, false, false, 0, 1, 1, 0, 0, 0, 100, true},
        {"limit, keep on pins: more failed pins", true, 0, true, true, -1, 0, 2, false, false, 0, 1, 2, 0, 0, 9, 0, false},
        {"limit, early pass: five times", true, 0, true, false, 0, 1, 2, false, false, 0, 1, 1, 0, 0, 2, 10, true},
        {"limit, early pass: above five times", true, 0, true, false, 0, 1, 2, false, false, 0, 1, 1, 0, 0, 2, 11, false},
        {"limit, early pass, tr job: factor 1", true, 0, true, false, 0, 1, 2, false, true, 0, 1, 1, 0, 0, 2, 3, false},
        {"limit, pass at the early limit", true, 0, true, false, 1, 1, 2, false, false, 0, 1, 1, 0, 0, 2, 3, false},
        {"limit, outside the passes", true, 0, true, false, -1, 3, 3, false, false, 0, 1, 1, 0, 0, 2, 3, false},
        {"limit, tr style: early by trEarlyPasses", true, 0, true, false, 1, 0, 2, true, false, 0, 1, 1, 0, 0, 2, 10, true},
        {"limit, tr style: past trEarlyPasses", true, 0, true, false, 2, 5, 2, true, false, 0, 1, 1, 0, 0, 2, 3, false},
        {"score 2: pins 3 -> 2, markers 1 -> 3", true, 2, false, false, -1, 0, 2, false, false, 0, 3, 2, 0, 0, 1, 3, true},
        {"score 2: pins 3 -> 2, markers 1 -> 4", true, 2, false, false, -1, 0, 2, false, false, 0, 3, 2, 0, 0, 1, 4, false},
        {"score 2, early pass: markers 1 -> 4", true, 2, false, false, 0, 1, 2, false, false, 0, 3, 2, 0, 0, 1, 4, true},
        {"score 2 before the limit rule", true, 2, true, false, -1, 0, 2, false, false, 0, 1, 2, 0, 0, 10, 0, true},
        {"given keep wins", true, 0, true, false, -1, 0, 2, false, false, 1, 0, 5, 0, 0, 0, 100, true},
        {"given put back wins", true, 2, false, false, -1, 0, 2, false, false, 2, 5, 0, 0, 0, 100, 0, false},
        {"given put back wins without rules", false, 0, false, false, -1, 0, 2, false, false, 2, 5, 0, 0, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        rtGridTech t{4000};
        Router r(nullptr, t.tech, nullptr);
        r.m_options.keepScore = c.weight;
        r.m_options.clipFlags[0] = c.limit;
        r.m_options.decideFlag = c.onPins;
        r.m_options.clipParamC = c.early;
        r.m_options.clipParamO = c.trEarly;
        r.m_options.heldCuts = c.trStyle;
        r.m_options.profile = false;
        r.m_clipPass[0] = c.pass;
        r.m_nets.resize(1);
        r.m_nets[0].failedPins = c.Bf;
        r.m_nets[0].wireLength = c.Bw;
        Router::ClipJob job = keepJob(r, 1, {0});
        job.failedBefore = c.Bf;
        job.wireBefore = c.Bw;
        job.markersBefore = c.Bm;
        job.markersAfter = c.Am;
        job.decisionGiven = c.given != 0;
        job.givenKeep = c.given == 1;
        r.m_nets[0].failedPins = c.Af;
        r.m_nets[0].wireLength = c.Aw;
        t_TrJob = c.trJob ? 1 : 0;
        const int code = r.regionDecide(job, c.rules);
        t_TrJob = 0;
        EXPECT_EQ(code, c.keep ? Router::Kept : Router::PutBack) << c.what;
        EXPECT_EQ(job.kept, c.keep) << c.what;
        EXPECT_EQ(r.m_stats.clipCounters.clipKept, c.keep ? 1 : 0) << c.what;
        // Putting back gives the net its saved counts.
        EXPECT_EQ(r.m_nets[0].failedPins, c.keep ? c.Af : c.Bf) << c.what;
    }

    // The score rule alone: 2 x 2 + 3 = 7 <= 2 x 3 + 1 keeps, 8 does not.
    rtGridTech t{4000};
    Router r(nullptr, t.tech, nullptr);
    r.m_options.keepScore = 2;
    EXPECT_TRUE(r.keepByScore(3, 1, 2, 3));
    EXPECT_FALSE(r.keepByScore(3, 1, 2, 4));
}

// A kept job counts itself and its other cut nets; with rules and the
// worker check on it posts the worker's markers for a box grown by the
// rules' reach, or asks for its nets to be checked again. A put-back job
// restores only the nets it cut.
TEST(rtKeepOrPutBack, keptJobsPostAndCount)
{
    rtGridTech t{4000};
    for (rtLayer& l : t.tech.m_layers) {
        l.m_width = 100;
        l.m_pitch = 200;
        l.m_minArea = 10000;
        l.m_spacing = 150;
        l.m_tableSpacings.clear();
    }
    std::deque<cdb::net> handles(4);
    struct Case {
        const char* what;
        bool rules, check, valid;
        int workerMarkers;
        int zoneMargin;
        bool storeNets;
        bool update, recheck;
        Rect box;
    };
    const Rect none(0, 0, 0, 0);
    const Case cases[] = {
        {"no worker check", true, false, true, 3, 100, false, false, false, none},
        {"without rules", false, true, true, 3, 100, false, false, false, none},
        {"worker markers, margin 100", true, true, true, 3, 100, false, true, false, Rect(3050, 3050, 6950, 6950)},
        {"worker markers, margin of two pitches", true, true, true, 0, -1, false, true, false, Rect(2750, 2750, 7250, 7250)},
        {"worker markers for the named nets", true, true, true, 3, 100, true, true, false, Rect(3050, 3050, 6950, 6950)},
        {"no worker count", true, true, true, -1, 100, false, false, true, none},
        {"worker list not valid", true, true, false, 3, 100, false, false, true, none},
    };
    for (const Case& c : cases) {
        Router r(nullptr, t.tech, nullptr);
        r.m_options.snapshotChecks = c.check;
        r.m_nets.resize(4);
        for (size_t i = 0; i < 4; ++i)
            r.m_nets[i].net = &handles[i];
        // Net 0 asked, 1 and 3 cut, 2 held.
        Router::ClipJob job = keepJob(r, 1, {0, 0, 1, 0});
        job.zoneMargin = c.zoneMargin;
        job.workerMarkers = c.workerMarkers;
        job.workerMarkersValid = c.valid;
        job.markerListAfter = {rtMarker{3, 0, Rect(4100, 4100, 4200, 4200), Rect(0, 0, 1, 1), false, {&handles[1]}}};
        if (c.storeNets)
            job.storeNets = {&handles[3]};
        // The outcome is given: only what follows a keep is under test.
        job.decisionGiven = true;
        job.givenKeep = true;
        ASSERT_EQ(r.regionDecide(job, c.rules), Router::Kept) << c.what;
        EXPECT_EQ(r.m_stats.clipCounters.clipKept, 1) << c.what;
        EXPECT_EQ(r.m_keptAsOther, 2) << c.what;
        EXPECT_EQ(r.m_nets[0].keptAsOther + r.m_nets[1].keptAsOther * 10 + r.m_nets[2].keptAsOther * 100
                      + r.m_nets[3].keptAsOther * 1000,
                  1010)
            << c.what;
        ASSERT_EQ(r.m_storeUpdates.size(), c.update ? 1u : 0u) << c.what;
        if (c.update) {
            const Router::StoreUpdate& u = r.m_storeUpdates[0];
            EXPECT_EQ(u.box, c.box) << c.what;
            const std::vector<const cdb::net*> all = {&handles[0], &handles[1], &handles[2], &handles[3]};
            EXPECT_EQ(u.nets, c.storeNets ? std::vector<const cdb::net*>{&handles[3]} : all) << c.what;
            ASSERT_EQ(u.markers.size(), 1u) << c.what;
            EXPECT_EQ(u.markers[0].box, Rect(4100, 4100, 4200, 4200)) << c.what;
        }
        const std::unordered_set<size_t> recheck = c.recheck ? std::unordered_set<size_t>{0, 1, 2, 3}
                                                             : std::unordered_set<size_t>{};
        EXPECT_EQ(r.m_recheckNets, recheck) << c.what;
    }

    // Put back: the cut nets get their saved counts, the held net keeps its
    // own (a saved copy of a held net is never used), nothing is posted.
    Router r(nullptr, t.tech, nullptr);
    r.m_options.snapshotChecks = true;
    r.m_nets.resize(4);
    Router::ClipJob job = keepJob(r, 1, {0, 0, 1, 0});
    job.failedBefore = 0;
    for (size_t i = 0; i < 4; ++i)
        r.m_nets[i].failedPins = int(i) + 1;
    ASSERT_EQ(r.regionDecide(job, true), Router::PutBack);
    EXPECT_FALSE(job.kept);
    EXPECT_EQ(std::make_tuple(r.m_nets[0].failedPins, r.m_nets[1].failedPins, r.m_nets[2].failedPins,
                              r.m_nets[3].failedPins),
              std::make_tuple(0, 0, 3, 0));
    EXPECT_EQ(r.m_keptAsOther, 0);
    EXPECT_EQ(r.m_stats.clipCounters.clipKept, 0);
    EXPECT_TRUE(r.m_storeUpdates.empty());
    EXPECT_TRUE(r.m_recheckNets.empty());
}

// The store update of a kept job waits for the router mutex: while another
// thread holds it the decision does not end.
TEST(rtKeepOrPutBack, keptJobPostsUnderTheRouterMutex)
{
    rtGridTech t{4000};
    Router r(nullptr, t.tech, nullptr);
    r.m_options.snapshotChecks = true;
    r.m_nets.resize(2);
    for (bool valid : {true, false}) {
        Router::ClipJob job = keepJob(r, 1, {0, 0});
        job.decisionGiven = true;
        job.givenKeep = true;
        job.workerMarkers = 0;
        job.workerMarkersValid = valid;
        std::atomic<bool> done{false};
        std::unique_lock<std::mutex> held(r.m_mutex);
        std::thread decide([&] {
            r.regionDecide(job, true);
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(done) << valid;
        held.unlock();
        decide.join();
        EXPECT_TRUE(done);
    }
    EXPECT_EQ(r.m_storeUpdates.size(), 1u);
    EXPECT_EQ(r.m_recheckNets, (std::unordered_set<size_t>{0, 1}));
}

// The decision's lines, in a verbose child with a debug clip: the job's
// note with the asked nets still failing, the note comparing the pass's
// count, and the debug line on standard error.
TEST(rtKeepOrPutBackChild, decisionLines)
{
    if (!std::getenv("RT_KEEP_CHILD"))
        GTEST_SKIP() << "runs as a child of rtKeepOrPutBack.decisionLines";
    ASSERT_TRUE(rtVerbose());
    rtGridTech t{4000};
    Router r(nullptr, t.tech, nullptr);
    r.m_options.report = true;
    r.m_options.profile = true;
    std::deque<cdb::net> handles(3);
    r.m_nets.resize(3);
    for (size_t i = 0; i < 3; ++i) {
        handles[i].name(("n" + std::to_string(i)).c_str());
        r.m_nets[i].net = &handles[i];
    }
    Router::ClipJob job = keepJob(r, 2, {0, 1, 0});
    job.hold = true;
    job.failedBefore = 2;
    job.fromPass = true;
    job.passMarkers = job.passMarkersCompared = 5;
    job.markersBefore = 3;
    job.markersAfter = 4;
    r.m_markers = {rtMarker{3, 0, Rect(4100, 4100, 4200, 4200), Rect(0, 0, 1, 1), false, {}},
                   rtMarker{0, 0, Rect(4300, 4300, 4400, 4400), Rect(0, 0, 1, 1), false, {}}};
    job.passMarkerIndexes = {0, 1, 7};
    job.markerListBefore = {rtMarker{4, 1, Rect(4100, 4100, 4200, 4200), Rect(0, 0, 1, 1), false, {}}};
    r.m_nets[0].failedPins = 1;
    r.m_nets[1].failedPins = 1;
    r.m_nets[2].failedPins = 2;
    messageLog log;
    ASSERT_EQ(r.regionDecide(job, true), Router::PutBack);
    // With profile the decision also feeds the clip report's tallies, whose
    // note names a put-back job that failed more pins.
    const std::vector<std::string> expected = {
        "  [clipwhy] probed clip 4000,4000 6000,6000 put back, failed pins 2 -> 4:\n",
        "  [passmarkers] clip 4000,4000 6000,6000: from the pass 5 (short/spacing/min area/eol/table 1/0/1/0/0), "
        "checked 3 (0/1/0/0/0)\n",
        "  clip 4000,4000 6000,6000: 3 nets (2 failed, 1 held cut), failed pins 2 -> 4 (failed nets 2, held nets 1), "
        "put back\n",
        "    still failing: n0\n",
        "    still failing: n1\n",
    };
    ASSERT_EQ(log.lines().size(), expected.size()) << log.all();
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(log.lines()[i], rtWrap(expected[i], 80, 0)) << i;
}

TEST(rtKeepOrPutBack, decisionLines)
{
    const std::string out = testing::TempDir() + "/rtKeepOrPutBackChild.txt";
    int rc = 0;
    const std::string text = runChildOutput("TORVO_ROUTE_VERBOSE=1 RT_KEEP_CHILD=1 ZEVOZEDAR_DR_CLIPDEBUG=4500,4500",
                                            "rtKeepOrPutBackChild.decisionLines", out, rc);
    EXPECT_EQ(rc, 0) << text;
    EXPECT_NE(text.find("CLIPDEBUG decide pass 0 clip 4000,4000: put back; 3 nets (2 marker nets), hold 1, failed pins "
                        "2 -> 4, markers 3 -> 4 (limit 3; short/spacing/area/eol/table 0/1/0/0/0 -> 0/0/0/0/0), "
                        "0.0 s\n"),
              std::string::npos)
        << text;
}

// The pass's marker count against the fresh one: the tallies of compared,
// not compared and weak jobs, and the decisions the pass count would have
// changed.
TEST(rtKeepOrPutBack, passCountTallies)
{
    struct Case {
        const char* what;
        bool fromPass, weak, limit;
        int markersFromPass;
        int compared; // passMarkersCompared
        int Bm, Am;
        // notCompared, weakJobs, compared, same, higher, lower, weakCompared,
        // weakSame, wouldKeep, wouldPutBack, weakDiffer
        int expect[11];
    };
    const Case cases[] = {
        {"not from a pass", false, false, false, 0, 4, 4, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"no pass count", true, false, false, 0, -1, 4, 3, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"weak, no pass count", true, true, false, 0, -1, 4, 3, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"weak, no pass count, pass counts used", true, true, false, 2, -1, 4, 3, {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"the same count", true, false, false, 0, 4, 4, 3, {0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"pass count higher, would keep as well", true, false, false, 0, 6, 4, 3, {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0}},
        {"pass count lower: would put back", true, false, false, 0, 2, 4, 3, {0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0}},
        {"limit: pass count lower, would put back", true, false, true, 0, 2, 4, 4, {0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0}},
        {"weak, pass count higher: would keep", true, true, false, 2, 6, 4, 5, {0, 1, 1, 0, 1, 0, 1, 0, 1, 0, 1}},
        {"weak, the same count", true, true, false, 2, 4, 4, 3, {0, 1, 1, 1, 0, 0, 1, 1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        rtGridTech t{4000};
        Router r(nullptr, t.tech, nullptr);
        r.m_options.profile = false;
        r.m_options.clipFlags[0] = c.limit;
        r.m_options.clipParamM = c.markersFromPass;
        r.m_nets.resize(1);
        Router::ClipJob job = keepJob(r, 1, {0});
        job.fromPass = c.fromPass;
        job.passCountWeak = c.weak;
        job.passMarkersCompared = c.compared;
        job.passMarkers = c.compared;
        job.markersBefore = c.Bm;
        job.markersAfter = c.Am;
        r.regionDecide(job, true);
        const Router::PassCounts& p = r.m_passMarkers;
        const int got[11] = {p.passCountNotCompared, p.passCountWeakJobs, p.passCountCompared, p.passCountSame,
                             p.passCountHigher, p.passCountLower, p.passCountWeakCompared, p.passCountWeakSame,
                             p.passCountWouldKeep, p.passCountWouldPutBack, p.passCountWeakDiffer};
        EXPECT_EQ(std::vector<int>(got, got + 11), std::vector<int>(c.expect, c.expect + 11)) << c.what;
        EXPECT_EQ(p.passCountSumPass, c.compared >= 0 && c.fromPass ? c.compared : 0) << c.what;
        EXPECT_EQ(p.passCountSumFresh, c.compared >= 0 && c.fromPass ? c.Bm : 0) << c.what;
    }
}

namespace {

// Three routed nets A, B, C in a small design with a route database.
class rtKeepOrPutBackDesign : public rtNetsDesign {
protected:
    void SetUp() override { setUpNets({"A", "B", "C"}); }

    // A crosses the box (4000..6000) on M1 and leaves it up on M2; B crosses
    // it on M2; C runs below it. All committed.
    void routeThree(Router& router)
    {
        Router::NetState& a = addState(router, 0);
        Router::NetState& b = addState(router, 1);
        Router::NetState& c = addState(router, 2);
        a.pieces = {rtWirePiece(0, Point(1000, 5000), Point(9000, 5000), true),
                    rtWirePiece(1, Point(9000, 5000), Point(9000, 8000))};
        a.pieces[1].links.fromPiece = 0;
        b.pieces = {rtWirePiece(1, Point(5000, 1000), Point(5000, 9000))};
        c.pieces = {rtWirePiece(0, Point(1000, 2000), Point(9000, 2000))};
        for (Router::NetState* ns : {&a, &b, &c})
            for (Router::Piece& p : ns->pieces)
                router.commitPiece(*ns, p);
    }

    // What a net's routing is: its pieces' points and links, its counts.
    static std::string routing(const Router::NetState& ns)
    {
        std::string s = std::to_string(ns.failedPins) + "/" + std::to_string(ns.viaCount) + "/"
                      + std::to_string(ns.wireLength) + ":";
        for (const Router::Piece& p : ns.pieces) {
            s += " [";
            for (const rtPoint3& q : p.path.points3)
                s += std::to_string(q.x) + "," + std::to_string(q.y) + "," + std::to_string(q.z) + " ";
            s += std::to_string(p.links.fromPin) + " " + std::to_string(p.links.toPin) + " "
               + std::to_string(p.links.toPiece) + " " + std::to_string(p.links.fromPiece)
               + (p.commitPending ? " pending" : "") + "]";
        }
        return s;
    }

    // A worker's work on the job as the clip-job thread leaves it: A's
    // crossing piece and B's piece ripped (held back), one new pending piece
    // each, A now failing a pin; C, held, is left alone.
    void workOnJob(Router& router, std::unordered_set<const cdb::dbObj*>& cut)
    {
        t_ClipJob = true;
        t_Cut = &cut;
        Router::NetState& a = router.m_nets[0];
        Router::NetState& b = router.m_nets[1];
        router.ripupPieces(a, {0});
        router.ripupPieces(b, {0});
        Router::Piece na = rtWirePiece(0, Point(1000, 5200), Point(9000, 5200), true);
        Router::Piece nb = rtWirePiece(1, Point(5200, 1000), Point(5200, 9000));
        for (auto [ns, p] : {std::make_pair(&a, &na), std::make_pair(&b, &nb)}) {
            p->commitPending = true;
            ns->viaCount += int(p->path.vias.size());
            ns->wireLength += p->path.wireLength;
            ns->pieces.push_back(*p);
        }
        a.failedPins = 1;
        t_ClipJob = false;
        t_Cut = nullptr;
    }
};

} // namespace

// Applying writes the held-back work once: the ripped objects leave the
// design, the pending pieces enter it and the route database, the changed
// box covers both; a second apply writes nothing. The put-back then gives
// the cut nets their design objects, detail and states back exactly, and
// the held net keeps its own.
TEST_F(rtKeepOrPutBackDesign, applyOnceThenPutBack)
{
    Router router(cv, rt, &db.db);
    routeThree(router);
    const auto savedDesign = design();
    const auto savedChains = chains();
    const std::string savedA = routing(router.m_nets[0]), savedB = routing(router.m_nets[1]);
    const std::vector<cdb::dbObj*> objectsC = router.m_nets[2].pieces[0].objects;
    Router::ClipJob job = keepJob(router, 1, {0, 0, 1});
    job.fromPass = true;

    std::unordered_set<const cdb::dbObj*> cut;
    workOnJob(router, cut);
    // The held net's live record differs from its saved copy: a put-back
    // that touched it would show.
    router.m_nets[2].failedPins = 3;
    ASSERT_EQ(design(), savedDesign);
    ASSERT_EQ(cut.size(), 3u);
    Rect expectBox(1000, 1000, 9000, 9000);
    for (const cdb::dbObj* o : cut) {
        const Rect b = o->bBox();
        expectBox = Rect(std::min(expectBox.x1, b.x1), std::min(expectBox.y1, b.y1), std::max(expectBox.x2, b.x2),
                         std::max(expectBox.y2, b.y2));
    }

    router.regionApply(job);
    EXPECT_TRUE(job.changedValid);
    EXPECT_EQ(job.changedBox, expectBox);
    EXPECT_EQ(router.m_changedNets, (std::unordered_set<size_t>{0, 1, 2}));
    std::set<const cdb::dbObj*> listed;
    for (const Router::NetState& ns : router.m_nets) {
        EXPECT_TRUE(ns.deferredDeletes.empty());
        EXPECT_FALSE(ns.deferredPending);
        for (const Router::Piece& p : ns.pieces) {
            EXPECT_FALSE(p.commitPending);
            EXPECT_FALSE(p.objects.empty());
            listed.insert(p.objects.begin(), p.objects.end());
        }
    }
    // The design holds exactly the pieces' objects: the ripped ones are gone
    // (their addresses may be taken again by the new ones).
    EXPECT_EQ(objects(), listed);
    EXPECT_EQ(listed.size(), 5u);
    // The detail is the pieces' points, as a fresh redo makes it.
    const auto appliedChains = chains();
    for (const Router::NetState& ns : router.m_nets)
        router.redoDetail(ns);
    EXPECT_EQ(chains(), appliedChains);
    const auto appliedDesign = design();

    // Twice: nothing more is written.
    router.regionApply(job);
    EXPECT_EQ(objects(), listed);
    EXPECT_EQ(design(), appliedDesign);
    EXPECT_EQ(chains(), appliedChains);

    // A failed pin more, no rules: put back.
    job.failedBefore = 0;
    EXPECT_EQ(router.regionDecide(job, false), Router::PutBack);
    EXPECT_EQ(design(), savedDesign);
    EXPECT_EQ(chains(), savedChains);
    EXPECT_EQ(routing(router.m_nets[0]), savedA);
    EXPECT_EQ(routing(router.m_nets[1]), savedB);
    EXPECT_EQ(router.m_nets[2].failedPins, 3);
    EXPECT_EQ(router.m_nets[2].pieces[0].objects, objectsC);
    EXPECT_GE(router.m_stats.clipCounters.clipRestoreSeconds, 0.0);
    // The nets' object lists name the live objects.
    listed.clear();
    for (const Router::NetState& ns : router.m_nets)
        for (const Router::Piece& p : ns.pieces)
            listed.insert(p.objects.begin(), p.objects.end());
    EXPECT_EQ(objects(), listed);
}

// A kept job leaves the applied routing; its other cut net is counted, the
// held one is not.
TEST_F(rtKeepOrPutBackDesign, keptJobStays)
{
    Router router(cv, rt, &db.db);
    routeThree(router);
    Router::ClipJob job = keepJob(router, 1, {0, 0, 1});
    std::unordered_set<const cdb::dbObj*> cut;
    workOnJob(router, cut);
    router.regionApply(job);
    EXPECT_FALSE(job.changedValid);
    const auto applied = design();
    const std::string a = routing(router.m_nets[0]);
    job.failedBefore = 2;
    EXPECT_EQ(router.regionDecide(job, false), Router::Kept);
    EXPECT_EQ(design(), applied);
    EXPECT_EQ(routing(router.m_nets[0]), a);
    EXPECT_EQ(std::make_tuple(router.m_nets[0].keptAsOther, router.m_nets[1].keptAsOther, router.m_nets[2].keptAsOther),
              std::make_tuple(0, 1, 0));
    EXPECT_EQ(router.m_keptAsOther, 1);
    EXPECT_EQ(router.m_stats.clipCounters.clipKept, 1);
}

// Nothing pending and nothing to delete: the design stays, but a net whose
// detail waits for a redo gets it, and the flag is cleared also for a net
// without a route-database entry.
TEST_F(rtKeepOrPutBackDesign, applyRedoesDetailOnly)
{
    Router router(cv, rt, &db.db);
    routeThree(router);
    const auto before = design();
    const auto chainsBefore = chains();
    db.db.clearDetail(0);
    router.m_nets[0].deferredPending = true;
    router.m_nets[1].dbIndex = -1;
    router.m_nets[1].deferredPending = true;
    db.db.clearDetail(1);
    Router::ClipJob job = keepJob(router, 1, {0, 0, 0});
    job.fromPass = true;
    router.regionApply(job);
    EXPECT_FALSE(job.changedValid);
    EXPECT_EQ(design(), before);
    EXPECT_FALSE(router.m_nets[0].deferredPending);
    EXPECT_FALSE(router.m_nets[1].deferredPending);
    EXPECT_EQ(db.db.numDetail(0), 2u);
    EXPECT_EQ(db.db.numDetail(1), 0u);
    EXPECT_EQ(db.db.numDetail(2), 1u);
    router.m_nets[1].dbIndex = 1;
    router.redoDetail(router.m_nets[1]);
    EXPECT_EQ(chains(), chainsBefore);
}

// Splicing: the old routing cut at the box plus the worker's new pieces.
// From unchanged old routing it gives exactly the worker's state; old
// routing that grew meanwhile keeps its piece and the new pieces' links
// follow their targets by points; a link to a piece that changed is lost;
// a first new piece past the pieces appends nothing. The design and the
// thread's clip flags stay as they were.
TEST_F(rtKeepOrPutBackDesign, spliceNewPiecesIntoOldRouting)
{
    Router router(cv, rt, &db.db);
    routeThree(router);
    const Router::NetState before = router.m_nets[0];
    const Rect box(4000, 4000, 6000, 6000);

    // The worker: A cut at the box, then two new pieces joining the cut
    // ends, the second also reaching A's piece on M2.
    Router::NetState work = before;
    std::unordered_set<const cdb::dbObj*> cut;
    t_ClipJob = true;
    t_Cut = &cut;
    std::vector<Router::Junction> ends;
    router.splitNet(work, box, ends, true);
    t_ClipJob = false;
    t_Cut = nullptr;
    const Router::NetState cutOnly = work;
    const size_t firstNew = work.pieces.size();
    ASSERT_EQ(firstNew, 3u);
    ASSERT_EQ(work.pieces[2].path.points3, before.pieces[1].path.points3);
    Router::Piece n0 = rtWirePiece(0, Point(4000, 5000), Point(5000, 5000));
    n0.links.fromPiece = 0;
    n0.links.toPiece = int(firstNew) + 1;
    n0.commitPending = true;
    Router::Piece n1 = rtWirePiece(0, Point(5000, 5000), Point(6000, 5000));
    n1.links.toPiece = 2;
    n1.links.fromPiece = 1;
    n1.commitPending = true;
    for (const Router::Piece& p : {n0, n1}) {
        work.pieces.push_back(p);
        work.viaCount += int(p.path.vias.size());
        work.wireLength += p.path.wireLength;
    }
    const auto designBefore = design();

    int lost = 0;
    Router::NetState same = router.clipSplice(before, work, firstNew, box, lost);
    EXPECT_TRUE(router.sameNetState(same, work));
    EXPECT_EQ(lost, 0);
    EXPECT_FALSE(t_ClipJob);
    EXPECT_EQ(t_Cut, nullptr);
    EXPECT_EQ(design(), designBefore);

    // Old routing that gained a piece outside the box.
    Router::NetState grown = before;
    grown.pieces.push_back(rtWirePiece(0, Point(1000, 9000), Point(3000, 9000)));
    grown.wireLength += 2000;
    Router::NetState spliced = router.clipSplice(grown, work, firstNew, box, lost);
    EXPECT_EQ(lost, 0);
    ASSERT_EQ(spliced.pieces.size(), firstNew + 3);
    EXPECT_EQ(spliced.pieces[firstNew].path.points3, grown.pieces[2].path.points3);
    const Router::Piece& s0 = spliced.pieces[firstNew + 1];
    const Router::Piece& s1 = spliced.pieces[firstNew + 2];
    EXPECT_EQ(s0.path.points3, n0.path.points3);
    EXPECT_EQ(std::make_tuple(s0.links.fromPiece, s0.links.toPiece), std::make_tuple(0, int(firstNew) + 2));
    EXPECT_EQ(std::make_tuple(s1.links.fromPiece, s1.links.toPiece), std::make_tuple(1, 2));
    EXPECT_TRUE(s0.commitPending);
    EXPECT_EQ(spliced.wireLength, work.wireLength + 2000);
    EXPECT_EQ(spliced.viaCount, work.viaCount);

    // A's piece on M2 changed meanwhile: the link to it is lost.
    Router::NetState moved = before;
    moved.pieces[1] = rtWirePiece(1, Point(9000, 5000), Point(9000, 7000));
    moved.pieces[1].links.fromPiece = 0;
    Router::NetState broken = router.clipSplice(moved, work, firstNew, box, lost);
    EXPECT_EQ(lost, 1);
    ASSERT_EQ(broken.pieces.size(), firstNew + 2);
    EXPECT_EQ(broken.pieces[firstNew + 1].links.toPiece, -1);
    EXPECT_EQ(broken.pieces[firstNew + 1].links.fromPiece, 1);

    // No new pieces: the cut old routing.
    lost = 0;
    Router::NetState bare = router.clipSplice(before, work, work.pieces.size() + 5, box, lost);
    EXPECT_TRUE(router.sameNetState(bare, cutOnly));
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(design(), designBefore);
}

// Two states are the same when their pieces' points, pending flags and
// links, their counts and their deletion lists (in any order) agree; the
// pieces' object lists and the rest of the record do not count.
TEST_F(rtKeepOrPutBackDesign, sameNetStateCases)
{
    Router router(cv, rt, &db.db);
    routeThree(router);
    Router::NetState base = router.m_nets[0];
    cdb::dbObj* x = router.m_nets[1].pieces[0].objects.at(0);
    cdb::dbObj* y = router.m_nets[2].pieces[0].objects.at(0);
    base.deferredDeletes = {x, y};
    struct Case {
        const char* what;
        void (*change)(Router::NetState&, cdb::dbObj*);
        bool same;
    };
    const Case cases[] = {
        {"a copy", [](Router::NetState&, cdb::dbObj*) {}, true},
        {"deletions in another order",
         [](Router::NetState& s, cdb::dbObj*) { std::swap(s.deferredDeletes[0], s.deferredDeletes[1]); }, true},
        {"other object lists", [](Router::NetState& s, cdb::dbObj*) { s.pieces[0].objects.clear(); }, true},
        {"other guides and rip-ups", [](Router::NetState& s, cdb::dbObj*) { s.ripUps = 4; s.guides.resize(2); }, true},
        {"one piece more", [](Router::NetState& s, cdb::dbObj*) { s.pieces.push_back(s.pieces[0]); }, false},
        {"failed pins", [](Router::NetState& s, cdb::dbObj*) { ++s.failedPins; }, false},
        {"via count", [](Router::NetState& s, cdb::dbObj*) { ++s.viaCount; }, false},
        {"wire length", [](Router::NetState& s, cdb::dbObj*) { ++s.wireLength; }, false},
        {"a point", [](Router::NetState& s, cdb::dbObj*) { ++s.pieces[1].path.points3[1].y; }, false},
        {"pending", [](Router::NetState& s, cdb::dbObj*) { s.pieces[1].commitPending = true; }, false},
        {"from pin", [](Router::NetState& s, cdb::dbObj*) { s.pieces[0].links.fromPin = 0; }, false},
        {"to pin", [](Router::NetState& s, cdb::dbObj*) { s.pieces[0].links.toPin = 1; }, false},
        {"to piece", [](Router::NetState& s, cdb::dbObj*) { s.pieces[0].links.toPiece = 1; }, false},
        {"from piece", [](Router::NetState& s, cdb::dbObj*) { s.pieces[1].links.fromPiece = -1; }, false},
        {"another deletion", [](Router::NetState& s, cdb::dbObj* o) { s.deferredDeletes[1] = o; }, false},
        {"one deletion more", [](Router::NetState& s, cdb::dbObj* o) { s.deferredDeletes.push_back(o); }, false},
        {"the same deletion twice", [](Router::NetState& s, cdb::dbObj*) { s.deferredDeletes[1] = s.deferredDeletes[0]; }, false},
    };
    cdb::dbObj* other = router.m_nets[0].pieces[0].objects.at(0);
    for (const Case& c : cases) {
        Router::NetState s = base;
        c.change(s, other);
        EXPECT_EQ(router.sameNetState(base, s), c.same) << c.what;
        EXPECT_EQ(router.sameNetState(s, base), c.same) << c.what;
    }
}

// Minimum-area patches of a job's nets: only with rules and the option on,
// only the nets that were cut, and the patched ones listed, as patching
// each net alone patches it.
TEST(rtKeepOrPutBack, patchesCutNetsOnly)
{
    messageLog quiet;
    rtDetailDesign d;
    rtDetailDesignSpec spec;
    spec.nets = 30;
    spec.seed = 5;
    rtMakeDetailDesign(d, rtRoutedLibName("rtKeepPatch").c_str(), spec);
    Router r(d.top, d.tech, &d.routeDb);
    r.m_options.profile = false;
    rtRouteAllNets(r, d.tech, 4.0);

    // Which nets a patch changes, found on copies (paths only).
    std::vector<uint8_t> wouldPatch;
    for (const Router::NetState& ns : r.m_nets) {
        Router::NetState copy = ns;
        wouldPatch.push_back(r.patchNet(copy, false, nullptr, nullptr, nullptr, 0) ? 1 : 0);
    }
    Router::ClipJob job;
    std::vector<size_t> expect;
    bool heldWould = false;
    for (size_t i = 0; i < r.m_nets.size(); ++i) {
        job.nets.push_back(i);
        job.heldCut.push_back(uint8_t(i % 2));
        if (i % 2 == 0 && wouldPatch[i])
            expect.push_back(i);
        heldWould = heldWould || (i % 2 == 1 && wouldPatch[i]);
    }
    ASSERT_FALSE(expect.empty());
    ASSERT_TRUE(heldWould);

    // Each net's wires and patch counts.
    auto paths = [&] {
        std::vector<std::string> out;
        for (const Router::NetState& ns : r.m_nets) {
            out.emplace_back();
            for (const Router::Piece& p : ns.pieces) {
                out.back() += "|" + std::to_string(p.path.patched);
                for (const rtRoutedPath::Wire& w : p.path.wires) {
                    out.back() += " z" + std::to_string(w.layer);
                    for (const Point& q : w.points)
                        out.back() += " " + std::to_string(q.x) + "," + std::to_string(q.y);
                }
            }
        }
        return out;
    };
    std::vector<size_t> patched;
    const auto unpatched = paths();
    r.regionPatch(job, false, false, &patched);
    r.m_options.patchMinArea = false;
    r.regionPatch(job, true, false, &patched);
    EXPECT_TRUE(patched.empty());
    EXPECT_EQ(paths(), unpatched);

    r.m_options.patchMinArea = true;
    const double seconds = r.m_stats.patchSeconds;
    r.regionPatch(job, true, false, &patched);
    EXPECT_EQ(patched, expect);
    EXPECT_GT(r.m_stats.patchSeconds, seconds);
    const auto after = paths();
    for (size_t i = 0; i < r.m_nets.size(); ++i)
        EXPECT_EQ(after[i] != unpatched[i], i % 2 == 0 && wouldPatch[i]) << i;
}
