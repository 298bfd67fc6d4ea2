/*
 * Checks how flowMarkers turns a detail router's failed pins and rule violations into rectangles
 * on the marker layer, and how it fills the result's counts and failed-net list. No routing is
 * run: each test writes net states and markers straight into the router, sets switches in the
 * options and calls flowMarkers. The layer is then read back as a multiset of box, reason and net
 * names, and compared with the expected set. Old markers drawn beforehand show which ones a run
 * clears.
 */
#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <set>
#include <string>
#include <vector>

#include "db_KdTree.h"
#include "db_Lpp.h"
#include "db_Net.h"
#include "rtDetailRouter.h"
#include "rtFlowMarkers.h"
#include "rtFlowOptions.h"
#include "rtFlowResult.h"
#include "rtMessages.h"
#include "rt_routedesign.h"

namespace {

// One marker-layer object as the browser sees it.
struct seenObject {
    cdb::Rect box;
    std::string why;
    std::string net;
    // Orders by box corners, then reason, then net, so that objects can sit in a multiset. A field
    // left out here would also drop out of the equality below, and a wrong value in it would pass
    // unnoticed.
    bool operator<(const seenObject& o) const
    {
        return std::tie(box.x1, box.y1, box.x2, box.y2, why, net)
             < std::tie(o.box.x1, o.box.y1, o.box.x2, o.box.y2, o.why, o.net);
    }
    bool operator==(const seenObject& o) const { return !(*this < o) && !(o < *this); }
};

// The base fixture's design with three nets and a router that has routed nothing. Tests fill the
// router's net states and markers by hand before calling flowMarkers.
class rtFlowMarkers : public rtRoutedDesignFixture {
protected:
    void SetUp() override
    {
        rtRoutedDesignFixture::SetUp();
        cv->dbCreateRect(cdb::Rect(0, 0, 20000, 20000), cdb::cellView::boundaryLayer, false);
        buildTech();
        a = cv->dbCreateNet("a");
        b = cv->dbCreateNet("B");
        ab = cv->dbCreateNet("ab");
        // Made last, since it takes the cell view from the base SetUp and the rt data after
        // buildTech has run.
        router = std::make_unique<rtDetailRouter>(cv, rt, nullptr);
    }
    void TearDown() override
    {
        // The router was built on the base fixture's cell view, so it goes before the base class
        // tears that down.
        router.reset();
        rtRoutedDesignFixture::TearDown();
    }
    // A net state with failed pins: the listed terminals, or (none listed)
    // every terminal of the net.
    void failing(cdb::net* n, std::vector<rtDetailRouter::Terminal> terms, bool listed, int count)
    {
        rtDetailRouter::NetState ns;
        ns.net = n;
        ns.terminals = terms;
        if (listed)
            ns.failedTerminals = terms;
        // Set apart from the number of terminals, so a test can claim 3 failed pins with a single
        // terminal and see which of the two is reported.
        ns.failedPins = count;
        router->m_nets.push_back(ns);
    }
    static rtDetailRouter::Terminal at(int x, int y, int layer)
    {
        rtDetailRouter::Terminal t;
        t.point = cdb::Point(x, y);
        t.layer = layer;
        return t;
    }
    // Reads the layer back without depending on the tree's visiting order; being a multiset, it
    // still shows a marker drawn twice. A missing property reads as "-", and a layer that doesn't
    // exist yet gives an empty set.
    std::multiset<seenObject> markerLayer() const
    {
        std::multiset<seenObject> out;
        cdb::lpp* l = cv->getLpp(rtMarkerLayer);
        if (!l)
            return out;
        cdb::kdtree::iterator it(l->m_tree);
        for (cdb::dbObj* o; (o = it.next()) != nullptr;) {
            const char* why = o->dbGetStringProp("drcWhy", true);
            const char* net = o->dbGetStringProp("net", true);
            out.insert(seenObject{o->bBox(), why ? why : "-", net ? net : "-"});
        }
        return out;
    }
    // With a null reason the property is left off altogether, which is not the same as an empty
    // text.
    cdb::rectangle* oldMarker(const cdb::Rect& r, const char* why)
    {
        cdb::rectangle* m = cv->dbCreateRect(r, rtMarkerLayer, false);
        if (why)
            m->dbAddProp("drcWhy", why, true);
        return m;
    }

    cdb::net* a = nullptr;
    cdb::net* b = nullptr;
    cdb::net* ab = nullptr;
    std::unique_ptr<rtDetailRouter> router;
    // Googletest builds a new fixture for each test, so switches start at their defaults, but they
    // and the result carry over between calls within one test.
    rtFlowOptions options;
    rtFlowResult result;
};

} // namespace

// Unrouted pins (layer clamped to the routing layers for the pitch) and
// violations (degenerate boxes widened, unknown kinds and inverted boxes
// skipped, null nets left out of the list); only "Route:" markers of old go.
TEST_F(rtFlowMarkers, pinsAndViolationsReplaceOldRouterMarkers)
{
    oldMarker(cdb::Rect(1, 1, 2, 2), "Route: spacing on M1");
    oldMarker(cdb::Rect(3, 3, 4, 4), "Route: unrouted pin");
    // Differs from the router's prefix only at the sixth character, "s" instead of ":", so a match
    // on "Route" alone would wrongly delete it.
    oldMarker(cdb::Rect(5, 5, 6, 6), "Routes: kept");
    oldMarker(cdb::Rect(7, 7, 8, 8), "Metal1 width");
    oldMarker(cdb::Rect(9, 9, 10, 10), nullptr);
    // With two pitches on each side, the first pin spans 1000 - 400 = 600 to 1400 and the second
    // 2000 - 800 = 1200 to 2800.
    failing(a, {at(1000, 1000, -1), at(2000, 2000, 7)}, true, 2);
    // No failed terminals are listed, so the net's one terminal is marked with the "(route
    // cancelled)" reason, from 3000 - 440 = 2560 to 3440.
    failing(b, {at(3000, 3000, 1)}, false, 1);
    auto marker = [](int type, int layer, cdb::Rect box, std::vector<cdb::net*> nets) {
        rtMarker m;
        m.type = type;
        m.layer = layer;
        m.box = box;
        m.nets = nets;
        return m;
    };
    // The first three are drawn. Layer 9 does no harm in the second, because the minimum area text
    // names no layer. Its point at 500 grows to 499..501 both ways, while the third, flat only in
    // x, becomes 699..701 and keeps its y range. Type 5 has no known text, and the last box has x1
    // = 10 above x2 = 5.
    router->m_markers = {marker(4, 1, cdb::Rect(100, 100, 200, 300), {a, b}),
                         marker(0, 9, cdb::Rect(500, 500, 500, 500), {nullptr, ab}),
                         marker(3, 0, cdb::Rect(700, 100, 700, 300), {}),
                         marker(5, 0, cdb::Rect(0, 0, 10, 10), {a}),
                         marker(1, 0, cdb::Rect(10, 0, 5, 10), {a})};
    options.markUnroutedPins = options.markViolations = true;
    messageLog log;
    flowMarkers(cv, *router, options, result);
    // Two listed terminals of the first net plus the single unlisted one of the second.
    EXPECT_EQ(result.unroutedPinsMarked, 3);
    EXPECT_EQ(result.violationsMarked, 3);
    EXPECT_EQ(log.all(), rtWrap("Route: 3 design rule violations marked on the marker layer (\"Route: ...\" in the "
                                "DRC marker browser)\n",
                                80, 0));
    // Pins grow by two pitches: M1's 200 (layer -1 clamped to the bottom),
    // M3's 400 (layer 7 clamped to the top), M2's 220.
    const std::multiset<seenObject> want = {
        {cdb::Rect(5, 5, 6, 6), "Routes: kept", "-"},
        {cdb::Rect(7, 7, 8, 8), "Metal1 width", "-"},
        {cdb::Rect(9, 9, 10, 10), "-", "-"},
        {cdb::Rect(600, 600, 1400, 1400), "Route: unrouted pin", "a"},
        {cdb::Rect(1200, 1200, 2800, 2800), "Route: unrouted pin", "a"},
        {cdb::Rect(2560, 2560, 3440, 3440), "Route: unrouted pin (route cancelled)", "B"},
        {cdb::Rect(100, 100, 200, 300), "Route: spacing on M2", "a B"},
        {cdb::Rect(499, 499, 501, 501), "Route: minimum area", "ab"},
        {cdb::Rect(699, 100, 701, 300), "Route: short on M1", "-"}};
    EXPECT_EQ(markerLayer(), want);
}

// Switches: both off leaves old markers; violations only still clears old
// unrouted-pin markers; the violation line comes even when none was marked.
TEST_F(rtFlowMarkers, switches)
{
    oldMarker(cdb::Rect(3, 3, 4, 4), "Route: unrouted pin");
    failing(a, {at(1000, 1000, 0)}, true, 1);
    // With both switches off, the failed pin is not drawn and the old marker is not cleared.
    flowMarkers(cv, *router, options, result);
    EXPECT_EQ(markerLayer().size(), 1u);
    EXPECT_EQ(result.unroutedPinsMarked, 0);

    // An unknown type, so the next run has a violation to look at but none to draw.
    rtMarker bad;
    bad.type = 7;
    router->m_markers = {bad};
    options.markViolations = true;
    messageLog log;
    flowMarkers(cv, *router, options, result);
    // The old marker is gone, and the net that still has a failed pin gets no new one, since only
    // violations are switched on.
    EXPECT_TRUE(markerLayer().empty());
    EXPECT_EQ(result.violationsMarked, 0);
    EXPECT_EQ(log.all(), rtWrap("Route: 0 design rule violations marked on the marker layer (\"Route: ...\" in the "
                                "DRC marker browser)\n",
                                80, 0));
}

// The failed nets in byte order of their names, with their counts.
TEST_F(rtFlowMarkers, failedNetsSortedByName)
{
    // Added in an order that is neither by name nor by count, so the expected list can't come from
    // insertion order.
    failing(ab, {at(0, 0, 0)}, true, 3);
    failing(a, {at(0, 0, 0)}, true, 1);
    failing(b, {at(0, 0, 0)}, true, 2);
    flowMarkers(cv, *router, options, result);
    // The list stays empty until its own switch is on, even though three nets have failed pins.
    EXPECT_TRUE(result.failedNets.empty());
    options.listFailedNets = true;
    flowMarkers(cv, *router, options, result);
    ASSERT_EQ(result.failedNets.size(), 3u);
    // Upper case sorts before lower case by byte ("B" is 0x42, "a" is 0x61), and "a" comes before
    // "ab" as its prefix. A sort that ignores case would put "B" last.
    EXPECT_EQ(result.failedNets[0].net, "B");
    EXPECT_EQ(result.failedNets[0].pins, 2);
    EXPECT_EQ(result.failedNets[1].net, "a");
    EXPECT_EQ(result.failedNets[1].pins, 1);
    EXPECT_EQ(result.failedNets[2].net, "ab");
    EXPECT_EQ(result.failedNets[2].pins, 3);
}
