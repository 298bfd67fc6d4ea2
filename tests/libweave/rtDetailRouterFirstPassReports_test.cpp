// The clip first pass's reports: the per-net dump and its limit, the totals,
// and the comparison of the clips' marker store with a full check, which
// leaves the store as it found it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "../libvault/db_testlog.h"
#include "db_Net.h"
#include "rtDetailRouter.h"
#include "rtMessages.h"
#include "rt_child.h"
#include "rt_detailroute.h"
#include "rt_printed.h"

namespace {

using Router = rtDetailRouter;

// Runs three of the router's reports on a small routed design and looks for exact lines in the
// captured messages. ReportDesign builds and routes the design; each child test then overwrites
// the router's markers, failed pin counts or boundary points by hand, calls one report under a
// messageLog, and derives the expected lines from the same data. The child tests skip themselves
// unless RT_FIRSTREPORT_CHILD is set. The launching tests at the end set it, together with the
// verbose switch, and pass when the child exits with 0.
struct ReportDesign {
    // Declared before the router, which is built on pointers into it; members are destroyed in
    // reverse order, so the router goes first.
    rtDetailDesign d;
    std::unique_ptr<Router> r;

    explicit ReportDesign(unsigned seed)
    {
        // Lives only until the constructor ends, so messages from building and routing stay out of
        // the log a test opens later.
        messageLog quiet;
        rtDetailDesignSpec spec;
        spec.nets = 20;
        spec.seed = seed;
        rtMakeDetailDesign(d, rtRoutedLibName("rtFirstReports").c_str(), spec);
        r = std::make_unique<Router>(d.top, d.tech, &d.routeDb);
        r->m_options.profile = false;
        r->m_options.threads = 2;
        r->m_options.checkShortsAndSpacing = true;
        rtRouteAllNets(*r, d.tech, 3.0);
        // Set after routing and before gcellEdges(), so the clip reports work on this clip size
        // while the routes come from rtRouteAllNets.
        r->m_options.clipSize = 2;
        r->gcellEdges();
    }
};

using MarkerKey = std::tuple<int, int, int, int, int, int>;
// The nets are left out of the key, so two markers of one type, layer and box count once in a set
// even when they name different nets.
MarkerKey reportKey(const rtMarker& m)
{
    return MarkerKey(m.type, m.layer, m.box.x1, m.box.y1, m.box.x2, m.box.y2);
}

} // namespace

// In a verbose child: the comparison's lines, and the store, its order and
// its per-net index exactly as the clips left it.
TEST(rtFirstPassReports, childCompare)
{
    if (!std::getenv("RT_FIRSTREPORT_CHILD"))
        GTEST_SKIP() << "runs as a child of rtFirstPassReports.compareLeavesTheStore";
    ASSERT_TRUE(rtVerbose());
    ReportDesign g(5);
    Router& r = *g.r;
    r.runChecks(false);
    std::vector<rtMarker> full = r.m_markers;
    // With two markers, one is still shared by the store and the full check after the first is
    // dropped.
    ASSERT_GE(full.size(), 2u) << "the design needs markers to compare";
    // The clips' store: the full check less its first marker, plus one the
    // full check does not find, naming no in-pass net.
    std::vector<rtMarker> store(full.begin() + 1, full.end());
    rtMarker extra;
    extra.type = 4;
    extra.layer = 0;
    extra.box = cdb::Rect(-900, -900, -800, -800);
    // Net 1 is taken out of the pass below, which is what makes this marker name no in-pass net.
    extra.nets = {r.m_nets[1].net};
    store.push_back(extra);
    const rtMarker dropped = full.front();
    r.m_markers = store;
    // The per-net markerIds refer to positions in m_markers, so they are rebuilt for the replaced
    // store before the copy in ids is taken.
    r.indexMarkers();
    r.m_passState.storeCurrent = r.m_passState.markersFromClips = true;
    std::vector<std::vector<size_t>> ids;
    for (const Router::NetState& ns : r.m_nets)
        ids.push_back(ns.markerIds);
    // One byte per net, 1 for a net in the pass. Every net of the dropped marker is cleared as
    // well, so its miss has to be reported as naming no clip net.
    std::vector<uint8_t> inPass(r.m_nets.size(), 1);
    inPass[1] = 0;
    for (const cdb::net* n : dropped.nets)
        for (size_t k = 0; k < r.m_nets.size(); ++k)
            if (r.m_nets[k].net == n)
                inPass[k] = 0;

    messageLog log;
    r.firstPassCompare(inPass);

    ASSERT_EQ(r.m_markers.size(), store.size());
    // Compared position by position, since a store with the same markers in another order would no
    // longer fit the per-net ids.
    for (size_t i = 0; i < store.size(); ++i) {
        EXPECT_EQ(reportKey(r.m_markers[i]), reportKey(store[i])) << i;
        EXPECT_EQ(r.m_markers[i].nets, store[i].nets) << i;
    }
    for (size_t k = 0; k < r.m_nets.size(); ++k)
        EXPECT_EQ(r.m_nets[k].markerIds, ids[k]) << k;
    EXPECT_TRUE(r.m_passState.storeCurrent);
    EXPECT_TRUE(r.m_passState.markersFromClips);

    // The expected counts are of distinct keys, not of markers. With 10 distinct markers, dropping
    // one and adding the extra gives 10 keys on each side, one of them only in the store and one
    // only in the check.
    std::set<MarkerKey> fullKeys, storeKeys;
    for (const rtMarker& m : full)
        fullKeys.insert(reportKey(m));
    for (const rtMarker& m : store)
        storeKeys.insert(reportKey(m));
    // True when another marker of the full check has the dropped one's key. The key is then still
    // in the store, so nothing is missing and the expected miss counts fall to 0.
    const bool droppedTwice = storeKeys.count(reportKey(dropped)) > 0;
    // Indexed by marker type, 0 to 4, in the order the FIRSTMISS line names them: area, eol,
    // table, short, spacing.
    int byType[5] = {};
    byType[dropped.type] = droppedTwice ? 0 : 1;
    // A marker may name fewer than two nets; a dash stands in for each absent name.
    const char* a = dropped.nets.size() > 0 ? dropped.nets[0]->name() : "-";
    const char* b = dropped.nets.size() > 1 ? dropped.nets[1]->name() : "-";
    const std::string all = log.all();
    std::vector<std::string> want = {
        rtPrinted("FIRSTMISS by type (area/eol/table/short/spacing) %d/%d/%d/%d/%d; naming no clip net %d\n",
                   byType[0], byType[1], byType[2], byType[3], byType[4], droppedTwice ? 0 : 1),
        rtPrinted("FIRSTCOMPARE: store %zu, full check %zu; only in the store 1, only in the check %d\n",
                   storeKeys.size(), fullKeys.size(), droppedTwice ? 0 : 1)};
    if (!droppedTwice)
        want.push_back(rtPrinted("FIRSTMISS type %d z%d %d,%d %d,%d nets %zu %s %s (no clip net)\n", dropped.type,
                                  dropped.layer, dropped.box.x1, dropped.box.y1, dropped.box.x2, dropped.box.y2,
                                  dropped.nets.size(), a, b));
    for (const std::string& w : want)
        EXPECT_NE(all.find(w), std::string::npos) << w << "\n" << all;
}

// In a verbose child: a net named by debugNets is always dumped, a failed
// one only while fewer than 8 were dumped, and every failed net gets its
// CLIPFAIL line; the dump's lines read exactly.
TEST(rtFirstPassReports, childDumpLimit)
{
    if (!std::getenv("RT_FIRSTREPORT_CHILD"))
        GTEST_SKIP() << "runs as a child of rtFirstPassReports.dumpLimit";
    ASSERT_TRUE(rtVerbose());
    ReportDesign g(6);
    Router& r = *g.r;
    // Nets 0 to 9 are made to fail and net 10 is the one named for debugging, hence at least 11.
    ASSERT_GE(r.m_nets.size(), 11u);
    for (size_t k = 0; k < 10; ++k)
        r.m_nets[k].failedPins = 1;
    r.m_options.debugNets = r.m_nets[10].net->name();
    // A point of net 10 with its touch count.
    Router::BoundaryPoint p;
    p.net = 10;
    p.layer = 2;
    p.x = 1234;
    p.y = 5678;
    p.onTrack = 1;
    // The default point in front puts p at index 1, the number expected in its "bp 1" line;
    // touches runs parallel to this list.
    r.m_boundaryPoints.points = {Router::BoundaryPoint(), p};
    const std::vector<int> touches = {0, 2};

    messageLog log;
    int dumped = 0;
    for (size_t k = 0; k <= 10; ++k)
        r.clipDebugNet(r.m_nets[k], touches, dumped);
    // Nets 0 to 7 use up the limit of 8, nets 8 and 9 are refused, and net 10 is dumped by name: 8
    // + 1 = 9.
    EXPECT_EQ(dumped, 9);
    const std::string all = log.all();
    for (size_t k = 0; k <= 10; ++k) {
        const Router::NetState& ns = r.m_nets[k];
        const std::string head =
            rtPrinted("CLIPDBG %s: %zu pins, %d failed; pieces:\n", ns.net->name(), ns.terminals.size(), ns.failedPins);
        // The head line must be present for dumped nets and absent for the others, so nets 8 and 9
        // are checked for silence too.
        EXPECT_EQ(all.find(head) != std::string::npos, k < 8 || k == 10) << k;
        EXPECT_EQ(all.find(rtPrinted("CLIPFAIL %s\n", ns.net->name())) != std::string::npos, k < 10) << k;
    }
    const Router::NetState& ns = r.m_nets[10];
    ASSERT_FALSE(ns.terminals.empty());
    ASSERT_FALSE(ns.pieces.empty());
    const Router::Terminal& t = ns.terminals[0];
    int c = 0, row = 0;
    // Fills c and row, so the expected clip comes from the router's own mapping and not from fixed
    // numbers.
    r.clipOf(t.point, 2, 0, c, row);
    const Router::Piece& pc = ns.pieces[0];
    const rtPoint3 a = pc.path.points3.front(), b = pc.path.points3.back();
    // dbIndex leads from the router's net to its entry in the route database, whose first gnode is
    // expected in the dump.
    const rtGnode& gn = g.d.routeDb.m_nets[size_t(ns.dbIndex)].gnodes[0];
    for (const std::string& w :
         {rtPrinted("  pin 0 %d,%d L%d clip %d,%d\n", t.point.x, t.point.y, t.layer, c, row),
          rtPrinted("  gnode %d,%d z %d-%d flags %d neighbour %d\n", int(gn.col), int(gn.row), int(gn.zlo),
                     int(gn.zhi), int(gn.flags), int(gn.parent)),
          rtPrinted("  piece 0: %zu objects, from %d fromPiece %d toPin %d toPiece %d; %d,%d,%d .. %d,%d,%d\n",
                     pc.objects.size(), pc.links.fromPin, pc.links.fromPiece, pc.links.toPin, pc.links.toPiece, a.x,
                     a.y, a.z, b.x, b.y, b.z),
          rtPrinted("  bp 1 1234,5678 L2 touched 2\n")})
        EXPECT_NE(all.find(w), std::string::npos) << w << "\n" << all;
}

// In a verbose child: the failed nets' boundary points, those not reached
// from both sides listed and counted by why; nets that did not fail and
// points reached from both sides stay out.
TEST(rtFirstPassReports, childFailStats)
{
    if (!std::getenv("RT_FIRSTREPORT_CHILD"))
        GTEST_SKIP() << "runs as a child of rtFirstPassReports.failStats";
    ASSERT_TRUE(rtVerbose());
    ReportDesign g(6);
    Router& r = *g.r;
    ASSERT_GE(r.m_nets.size(), 4u);
    r.m_nets[0].failedPins = 2;
    r.m_nets[1].failedPins = 1;
    // All points share layer 1 and y 100, so x alone tells their report lines apart.
    auto point = [](size_t net, int x, uint8_t fixed, uint8_t lost, uint8_t straight) {
        Router::BoundaryPoint p;
        p.net = net;
        p.layer = 1;
        p.x = x;
        p.y = 100;
        p.onTrack = 1;
        p.fixed = fixed;
        p.lost = lost;
        p.straight = straight;
        return p;
    };
    // Net 0: one point fixed by one side, one lost on a straight run, one
    // reached from both sides; net 1 none; net 2 (not failed) one unjoined.
    r.m_boundaryPoints.points = {point(0, 10, 1, 0, 0), point(0, 20, 0, 1, 1), point(0, 30, 1, 0, 0),
                                 point(2, 40, 0, 0, 0)};
    // Touch counts in the order of the points: x 10 is reached from one side, x 20 from none, x 30
    // from both, x 40 from none. Net 0 thus has 3 points with 2 unjoined, and the fixed flag of x
    // 30 must not raise the count of fixed ones above 1.
    const std::vector<int> touches = {1, 0, 2, 0};
    std::vector<uint8_t> inPass(r.m_nets.size(), 1);
    messageLog log;
    r.clipFailStats(inPass, touches);
    const std::string all = log.all();
    const char* n0 = r.m_nets[0].net->name();
    const std::string z1 = g.d.tech.m_layers[1].m_name;
    // Counted, not assumed to be 2, because routing may have left further nets with failed pins.
    // Only net 0 has unjoined points among the failed nets, so the last line expects one less.
    int failedNets = 0;
    for (const Router::NetState& ns : r.m_nets)
        failedNets += ns.failedPins > 0 ? 1 : 0;
    for (const std::string& w :
         {rtPrinted("CLIPFAILPT z1 10 100 touch 1 %s\n", n0), rtPrinted("CLIPFAILPT z1 20 100 touch 0 %s\n", n0),
          rtPrinted("CLIPFAILS failed nets' boundary points 3, not reached from both sides 2 (fixed by one side 1, "
                    "lost 1, on straight runs 1, on the net's own track assignment segment 0)\n"),
          rtPrinted("CLIPFAILS layer z1 (%s): 3 points, reached from one side 1, from none 1\n", z1.c_str()),
          rtPrinted("CLIPFAILS failed nets %d, with no boundary point unjoined %d\n", failedNets, failedNets - 1)})
        EXPECT_NE(all.find(w), std::string::npos) << w << "\n" << all;
    // The space after the coordinate ends the number, so 30 cannot match a longer one such as 300.
    EXPECT_EQ(all.find("CLIPFAILPT z1 30 "), std::string::npos);
    EXPECT_EQ(all.find("CLIPFAILPT z1 40 "), std::string::npos);
}

TEST(rtFirstPassReports, failStats)
{
    int rc = 0;
    // The first string sets the child's environment and the second names the test above, so
    // renaming either the test or the variable means changing it here too.
    const std::string out = runChildOutput("TORVO_ROUTE_VERBOSE=1 RT_FIRSTREPORT_CHILD=1", "rtFirstPassReports.childFailStats",
                                           testing::TempDir() + "/rtFirstReportFails.txt", rc);
    EXPECT_EQ(rc, 0) << out;
}

TEST(rtFirstPassReports, compareLeavesTheStore)
{
    int rc = 0;
    // Each launcher passes a file name of its own, so the three do not share one output file.
    const std::string out = runChildOutput("TORVO_ROUTE_VERBOSE=1 RT_FIRSTREPORT_CHILD=1", "rtFirstPassReports.childCompare",
                                           testing::TempDir() + "/rtFirstReportCompare.txt", rc);
    EXPECT_EQ(rc, 0) << out;
}

TEST(rtFirstPassReports, dumpLimit)
{
    int rc = 0;
    const std::string out = runChildOutput("TORVO_ROUTE_VERBOSE=1 RT_FIRSTREPORT_CHILD=1", "rtFirstPassReports.childDumpLimit",
                                           testing::TempDir() + "/rtFirstReportDump.txt", rc);
    // The child's output is attached to a failure, as its own failed expectations are only visible
    // there.
    EXPECT_EQ(rc, 0) << out;
}
