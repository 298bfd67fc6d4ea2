// The clip reports: the outcome tallies of decided jobs (the kind rising
// most, new markers by class, failed connections by reason), the profile
// report byte for byte, the notes of probed jobs and the pass-count line,
// and the clip set-up queries on a small routed design.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "db_Net.h"
#include "rtDetailRouter.h"
#include "rtMessages.h"
#include "rtTech.h"
#include "rt_child.h"
#include "rt_routedesign.h"
#include "../libvault/db_testlog.h"

namespace {

using cdb::Rect;
using Router = rtDetailRouter;

// A router over an empty technology but for one layer of pitch 100 (so a new
// marker within 200 of a clip side is "at the edge"), with five named nets.
struct WhyRouter {
    rtTech tech;
    std::vector<cdb::net> nets;
    std::unique_ptr<Router> r;
    WhyRouter() : nets(5)
    {
        rtLayer l;
        l.m_pitch = 100;
        l.m_width = 40;
        tech.m_layers.push_back(l);
        r = std::make_unique<Router>(nullptr, tech, nullptr);
        const char* names[] = {"a", "b", "c", "d", "e"};
        for (size_t i = 0; i < 5; ++i) {
            nets[i].name(names[i]);
            Router::NetState ns;
            ns.net = &nets[i];
            r->m_nets.push_back(ns);
        }
    }
    rtMarker mk(int type, int layer, Rect box, std::vector<size_t> on)
    {
        rtMarker m;
        m.type = type;
        m.layer = layer;
        m.box = box;
        for (size_t i : on)
            m.nets.push_back(&nets[i]);
        return m;
    }
};

// Kept: a short and a spacing fixed; the min-area marker moved but touches
// its old box (not new); two new end-of-line markers, one between two job
// nets that the conflict check saw, one of a single asked net at the edge.
Router::ClipJob keptJob(WhyRouter& w)
{
    Router::ClipJob j;
    j.box = Rect(0, 0, 1000, 1000);
    j.nets = {0, 1, 2};
    j.askedNets = {0};
    j.conflictNets = {1};
    j.workerSeconds = 1.5;
    j.conflictsLeft = 1;
    j.markersBefore = 21;
    j.markersAfter = 3;
    j.markerListBefore = {w.mk(3, 0, Rect(100, 100, 200, 200), {0, 1}), w.mk(0, 0, Rect(500, 500, 600, 600), {0}),
                          w.mk(4, 0, Rect(300, 300, 400, 400), {1, 2})};
    j.markerListAfter = {w.mk(0, 0, Rect(600, 600, 700, 700), {0}), w.mk(1, 0, Rect(450, 450, 460, 470), {1, 2}),
                         w.mk(1, 0, Rect(900, 450, 910, 470), {0})};
    return j;
}

// Put back with more markers: a new short (the kind rising most against the
// spacing's equal rise), a min-area marker at the edge, a spacing marker with
// a net outside the job.
Router::ClipJob moreMarkersJob(WhyRouter& w)
{
    Router::ClipJob j;
    j.box = Rect(1000, 0, 2000, 1000);
    j.nets = {0, 3};
    j.askedNets = {3};
    j.workerSeconds = 0.5;
    j.failedBefore = 2;
    j.markerListAfter = {w.mk(3, 1, Rect(1500, 500, 1600, 600), {0, 3}), w.mk(0, 1, Rect(1010, 10, 1020, 20), {3}),
                         w.mk(4, 1, Rect(1300, 300, 1310, 400), {0, 4})};
    return j;
}

// Put back failing more pins, probed, with nine failure texts.
Router::ClipJob failingJob()
{
    Router::ClipJob j;
    j.box = Rect(0, 1000, 1000, 2000);
    j.nets = {1, 2};
    j.askedNets = {1};
    j.workerSeconds = 3.0;
    j.failedBefore = 1;
    j.conflictsLeft = 3;
    j.failCounts[3][3] = 30;
    j.failCounts[1][5] = 1;
    j.failCounts[8][11] = 2;
    j.worseNets[0] = 1;
    j.worseNets[2] = 1;
    j.probe = true;
    for (int i = 0; i < 9; ++i)
        j.failTexts.push_back("text " + std::to_string(i));
    return j;
}

std::vector<std::string> wrapped(const std::vector<std::string>& texts)
{
    std::vector<std::string> out;
    for (const std::string& t : texts)
        out.push_back(rtWrap(t, 80, 0));
    return out;
}

TEST(rtClipReports, reportIsExactAndZeroesEveryTally)
{
    WhyRouter w;
    Router& r = *w.r;
    r.m_options.splitParam = 1;
    r.m_options.reconnectParam = 0;
    r.m_options.clipParamN = 1;
    rtDetailStats::ClipCounters& c = r.m_stats.clipCounters;
    c.clipLinksLost = 7;
    c.clipLinksNear = 3;
    c.clipJoinCutEnds = 2;
    c.clipReconnectsAgain = 4;
    c.clipEolOutsideNets = 5;
    c.conflictCheckSeconds = 2.3;
    messageLog log;
    r.clipWhyReport();
    EXPECT_TRUE(log.lines().empty()) << "nothing noted, nothing printed";

    r.clipWhyNote(keptJob(w), true, 0);
    r.clipWhyNote(moreMarkersJob(w), false, 2);
    r.clipWhyNote(failingJob(), false, 4);
    EXPECT_TRUE(log.lines().empty()) << "notes only in verbose mode";
    r.clipWhyReport();
    const std::vector<std::string> expected = wrapped({
        "  [profile] clip outcomes: 1 kept, 2 put back (1 failing more pins, 1 with more markers; the type rising "
        "most (short/spacing/min area/eol/table) 1/0/0/0/0)\n",
        "  [profile] clip markers (short/spacing/min area/eol/table): kept clips 1/1/1/0/0 -> 0/0/1/2/0, put back "
        "0/0/0/0/0 -> 1/1/1/0/0 (before putting back)\n",
        "  [profile] clip new markers: 1/1/1/2/0; 2 at a clip edge, 3 on the clip's marker nets, 2 only on others; "
        "clips with soft conflicts left 2 (1 kept, 1 put back)\n",
        "  [profile] clip new end of line and spacing: kept clips 1 between its nets, 0 with a net not in it, 1 one "
        "net's; put back 0, 1, 0; end of line between its nets, seen by its conflict check at the end / not: kept "
        "1 / 0, put back 0 / 0\n",
        "  [profile] clip work: kept clips 1.5 s, put back 3.5 s; kept clips fixed 18 weighted markers, 0.28 s each "
        "(of all clips' time)\n",
        "  [profile] clip pins failed: 1 clips put back failing more, nets failing more 2 (marker nets 1, held then "
        "cut 0, cut 1); their failed connections 33, last try: grid no route 30, outside no route 1, no try 2; "
        "first try: beyond reach 1, grid no route 30, boxed in 2; common (first/last): grid no route/grid no route "
        "30, boxed in/no try 2; 1 clips probed\n",
        "  [profile] clip links to pieces cut, lost so far: 7, of them 3 on a part's metal; 2 cut ends made where a "
        "piece cut away joined another (clipNearLinks on)\n",
        "  [profile] clip reconnects swept again so far: 4 (clipReconnectAgain off); nets with a line end facing "
        "metal not the clip's so far 5 (clipEolOutside on); conflict checks 2.3 s\n",
    });
    EXPECT_EQ(log.lines(), expected);

    // Everything was zeroed: nothing the next time, and a lone job reports
    // only itself (the failed-pins line is left out).
    log.clear();
    r.clipWhyReport();
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(r.m_clipWhy.noted, 0);
    r.clipWhyNote(moreMarkersJob(w), true, 2);
    r.clipWhyReport();
    ASSERT_EQ(log.lines().size(), 7u);
    EXPECT_EQ(log.lines()[0], rtWrap("  [profile] clip outcomes: 1 kept, 0 put back (0 failing more pins, 0 with more "
                                     "markers; the type rising most (short/spacing/min area/eol/table) 0/0/0/0/0)\n",
                                     80, 0));
    EXPECT_EQ(log.lines()[2],
              rtWrap("  [profile] clip new markers: 1/1/1/0/0; 1 at a clip edge, 2 on the clip's marker nets, 1 only "
                     "on others; clips with soft conflicts left 0 (0 kept, 0 put back)\n",
                     80, 0));
    EXPECT_EQ(log.lines()[4], rtWrap("  [profile] clip work: kept clips 0.5 s, put back 0.0 s; kept clips fixed -21 "
                                     "weighted markers, 0.00 s each (of all clips' time)\n",
                                     80, 0));
}

// The kind rising most among the markers of a put-back job that did not fail
// more pins; rises are counts after less counts before, shorts and spacing
// weighing 10.
TEST(rtClipReports, risingKind)
{
    struct Case {
        int before[5];
        int after[5];
        int kind; // -1: none counted
    };
    // Index: min area, end of line, spacing table, short, spacing.
    const Case cases[] = {
        {{0, 0, 0, 0, 0}, {9, 0, 0, 1, 0}, 3},  // 10 > 9
        {{0, 0, 0, 0, 0}, {11, 0, 0, 1, 0}, 0}, // 11 beats 10
        {{0, 0, 0, 0, 0}, {0, 0, 0, 1, 1}, 3},  // equal rises: short before spacing
        {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 1}, 4},
        {{0, 0, 0, 0, 0}, {0, 2, 2, 0, 0}, 1},  // table only when above end of line
        {{0, 0, 0, 0, 0}, {0, 2, 3, 0, 0}, 2},
        {{3, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, -1}, // min area fell
        {{0, 1, 0, 1, 0}, {0, 1, 0, 1, 0}, -1}, // nothing rose
        {{5, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, 1},  // a fall counts as no rise
    };
    for (const Case& k : cases) {
        WhyRouter w;
        Router::ClipJob j;
        j.box = Rect(0, 0, 10000, 10000);
        int at = 0;
        for (int t = 0; t < 5; ++t) {
            for (int i = 0; i < k.before[t]; ++i, at += 20)
                j.markerListBefore.push_back(w.mk(t, 0, Rect(at, 0, at + 5, 5), {0}));
            for (int i = 0; i < k.after[t]; ++i, at += 20)
                j.markerListAfter.push_back(w.mk(t, 0, Rect(at, 0, at + 5, 5), {0}));
        }
        w.r->clipWhyNote(j, false, 0);
        const Router::ClipWhyTallies& t = w.r->m_clipWhy;
        EXPECT_EQ(t.moreMarkers, 1);
        for (int kind = 0; kind < 5; ++kind)
            EXPECT_EQ(t.risingKind[kind], kind == k.kind ? 1 : 0) << "case expecting " << k.kind;
    }
    // Failing more pins counts there, not as more markers, and its reasons.
    WhyRouter w;
    w.r->clipWhyNote(failingJob(), false, 5);
    EXPECT_EQ(w.r->m_clipWhy.failingMore, 1);
    EXPECT_EQ(w.r->m_clipWhy.moreMarkers, 0);
    EXPECT_EQ(w.r->m_clipWhy.reasons[3][3], 30);
    EXPECT_EQ(w.r->m_clipWhy.reasons[8][11], 2);
    EXPECT_EQ(w.r->m_clipWhy.probed, 1);
}

TEST(rtClipReportsChild, notes)
{
    if (!std::getenv("RT_CLIPREPORTS_CHILD"))
        GTEST_SKIP() << "runs as a child of rtClipReports.notesInVerboseMode";
    WhyRouter w;
    Router& r = *w.r;
    r.m_options.clipParamL = 2;
    messageLog log;
    r.clipWhyNote(failingJob(), false, 4);
    r.clipWhyNote(keptJob(w), true, 0);
    std::vector<std::string> expected = {"  [clipwhy] probed clip 0,1000 1000,2000 put back, failed pins 1 -> 4:\n"};
    for (int i = 0; i < 8; ++i)
        expected.push_back("      text " + std::to_string(i) + "\n");
    expected.push_back("  [clipwhy] clip 0,0 1000,1000: 3 nets (1 from markers), 1.50 s, kept; failed pins 0 -> 0; "
                       "markers (short/spacing/min area/eol/table) 1/1/1/0/0 -> 0/0/1/2/0, weighted 21 -> 3; soft "
                       "conflicts left 1\n");
    expected.push_back("      new end of line z0 450,450 460,470 nets b c\n");
    expected.push_back("      new end of line z0 900,450 910,470 nets a\n");
    EXPECT_EQ(log.lines(), wrapped(expected));

    // The pass-count line: all parts, then the first part alone; zeroed.
    log.clear();
    Router::PassCounts& p = r.m_passMarkers;
    r.passMarkersReport();
    EXPECT_TRUE(log.lines().empty());
    p.passCountNotCompared = 3;
    p.passCountWeakJobs = 1;
    p.passCountCompared = 2;
    p.passCountSame = 1;
    p.passCountHigher = 1;
    p.passCountSumPass = 40;
    p.passCountSumFresh = 30;
    p.passCountWouldKeep = 1;
    p.passCountWeakCompared = 1;
    p.passCountWeakDiffer = 1;
    p.passCountNotes = 7;
    r.passMarkersReport();
    EXPECT_EQ(p.passCountNotCompared + p.passCountCompared + p.passCountWeakDiffer + p.passCountNotes, 0);
    EXPECT_EQ(p.passCountSumPass + p.passCountSumFresh, 0);
    p.passCountNotCompared = 2;
    r.passMarkersReport();
    r.passMarkersReport();
    EXPECT_EQ(log.lines(),
              wrapped({"  markers before from the pass's check: 3 clips, 1 checked again (a clip kept nearby "
                       "earlier); compared 2: the same 1, more from the pass 1, fewer 0 (sums 40 and 30 checked); "
                       "decisions differing 1 (kept rather than put back), 0 (put back rather than kept); of those, 1 "
                       "checked again: the same 0, decisions differing 1\n",
                       "  markers before from the pass's check: 2 clips, 0 checked again (a clip kept nearby "
                       "earlier)\n"}));
}

TEST(rtClipReports, notesInVerboseMode)
{
    int rc = 0;
    const std::string out = runChildOutput("TORVO_ROUTE_VERBOSE=1 RT_CLIPREPORTS_CHILD=1", "rtClipReportsChild.notes",
                                           ::testing::TempDir() + "rt_clipreports_child.txt", rc);
    EXPECT_EQ(rc, 0) << out;
}

// The set-up queries on M1 (horizontal, pitch 200), M2 (vertical, 220) and
// M3 (horizontal, 400).
class rtClipQueries : public rtRoutedDesignFixture {
protected:
    void SetUp() override
    {
        rtRoutedDesignFixture::SetUp();
        cv->dbCreateRect(Rect(0, 0, 20000, 20000), 4079, false);
        buildTech();
        rt.m_layers[0].m_minArea = 60000; // 1000 long at width 60
        r = std::make_unique<Router>(cv, rt, nullptr);
        for (const char* name : {"A", "B", "C", "D", "E", "F", "G", "H"}) {
            Router::NetState ns;
            ns.net = cv->dbCreateNet(name);
            r->m_netIndex[ns.net] = r->m_nets.size();
            r->m_nets.push_back(ns);
        }
    }
    // Gives net i a piece owning obj.
    void own(size_t i, cdb::dbObj* obj)
    {
        Router::Piece p;
        p.objects.push_back(obj);
        r->m_nets[i].pieces.push_back(p);
    }
    std::unique_ptr<Router> r;
};

TEST_F(rtClipQueries, insetFollowsTheHighestRoutedLayer)
{
    const Rect box(1000, 1000, 3000, 3000);
    // No routing: twice the lowest layer's pitch.
    EXPECT_EQ(r->clipInsetFor(box), 400);
    // A netless M3 shape and M2 metal outside do not count.
    rect(cv, Rect(1500, 1500, 1600, 1600), m3, nullptr);
    wire(cv, {5000, 1000}, {5000, 3000}, m2, 70, r->m_nets[0].net);
    EXPECT_EQ(r->clipInsetFor(box), 400);
    wire(cv, {2000, 900}, {2000, 3100}, m2, 70, r->m_nets[0].net);
    EXPECT_EQ(r->clipInsetFor(box), 440);
    // A via up to M3 lifts it to the largest pitch of M1..M3.
    via(cv, "VB", {2500, 2500}, R0, r->m_nets[1].net);
    EXPECT_EQ(r->clipInsetFor(box), 800);
    Router::ClipJob j;
    j.box = Rect(0, 0, 1000, 1000);
    // g = min area 60000 / 60 + largest spacing + 3 x 400 + 2 x 400.
    int spacing = 0;
    for (const rtLayer& l : rt.m_layers)
        spacing = std::max(spacing, l.maxSpacing());
    const int g = 1000 + spacing + 1200 + 800;
    EXPECT_EQ(r->clipStoreBox(j), Rect(-g, -g, 1000 + g, 1000 + g));
    j.zoneMargin = 0;
    EXPECT_EQ(r->clipStoreBox(j), Rect(-g + 800, -g + 800, 200 + g, 200 + g));
}

TEST_F(rtClipQueries, areaNeighboursTakeTheRoomOfThePatch)
{
    // The marker: 100 long on M1; it needs 1000, so the room grows by
    // 450 + spacing 70 = 520 along x, and across by what the two-wire patch
    // adds (one more width, 60) + 70: x 480..1620, y 870..1190.
    rtMarker m;
    m.type = 0;
    m.layer = 0;
    m.box = Rect(1000, 1000, 1100, 1060);
    m.nets = {r->m_nets[0].net};
    own(0, wire(cv, {1000, 1030}, {1100, 1030}, m1, 60, r->m_nets[0].net));
    own(1, wire(cv, {1500, 1030}, {2500, 1030}, m1, 60, r->m_nets[1].net)); // in the room along
    own(2, wire(cv, {1000, 1150}, {1100, 1150}, m1, 60, r->m_nets[2].net)); // in the room across
    own(3, wire(cv, {1700, 1030}, {2500, 1030}, m1, 60, r->m_nets[3].net)); // beyond 1620
    own(4, via(cv, "VB", {700, 1030}, R0, r->m_nets[4].net));                // M2-M3: another layer pair
    own(5, via(cv, "VA", {600, 1030}, R0, r->m_nets[5].net));                // M1-M2
    // Its box overlaps the room, its segments do not.
    cdb::Point pts[3] = {{300, 800}, {2000, 800}, {2000, 1300}};
    cdb::path* ell = cv->dbCreatePath(pts, 3, m1, 60, PATH_FLUSH, 0, 0);
    ell->setNet(r->m_nets[6].net, false);
    own(6, ell);
    // Metal in the room but no piece owning objects.
    wire(cv, {800, 1030}, {900, 1030}, m1, 60, r->m_nets[7].net);
    std::vector<size_t> out = {99};
    r->areaNeighbours(m, out);
    std::sort(out.begin(), out.end());
    EXPECT_EQ(out, (std::vector<size_t>{1, 2, 5}));

    // M2 (vertical, needing 700 at width 70) given only a spacing table of
    // 80: a marker 100 long is kept from other metal by the table's value,
    // along y by 300 + 80 (y 3620..4480) and across by 70 + 80 (x 3850..4220).
    rtLayer& l2 = rt.m_layers[1];
    l2.m_minArea = 49000;
    l2.m_spacing = 0;
    l2.m_tableLengths = {0};
    l2.m_tableWidths = {0};
    l2.m_tableSpacings = {80};
    rtMarker v;
    v.type = 0;
    v.layer = 1;
    v.box = Rect(4000, 4000, 4070, 4100);
    own(2, wire(cv, {4035, 4450}, {4035, 4700}, m2, 70, r->m_nets[2].net)); // 350 above: within 300 + 80
    own(3, wire(cv, {4200, 4000}, {4200, 4100}, m2, 70, r->m_nets[3].net)); // 95 beside: within 150
    own(4, wire(cv, {4300, 4000}, {4300, 4100}, m2, 70, r->m_nets[4].net)); // 195 beside: clear
    r->areaNeighbours(v, out);
    std::sort(out.begin(), out.end());
    EXPECT_EQ(out, (std::vector<size_t>{2, 3}));
}

} // namespace
