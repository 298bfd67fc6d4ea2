#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "db_KdTree.h"
#include "db_Lpp.h"
#include "db_NameTable.h"
#include "db_Net.h"
#include "db_Path.h"
#include "rtFlowMarkers.h"
#include "rtFlowOptions.h"
#include "rtFlowResult.h"
#include "rtRouteDesign.h"
#include "rt_checkbrute.h"
#include "rt_connectivity.h"
#include "rt_detaildesign.h"
#include "../libvault/db_testlog.h"

namespace {

using shapeKey = std::tuple<int, int, int, int, int, int>;

// What the routing left in the design: per net its figures (kind, layer,
// box), sorted; and the marker layer's boxes with their reasons.
struct designSnapshot {
    std::map<std::string, std::vector<shapeKey>> nets;
    std::vector<std::pair<shapeKey, std::string>> markers;
};

designSnapshot snapshotOf(cdb::cellView* view)
{
    designSnapshot s;
    cdb::dbNameForEach(view->netTable(), [&](cdb::net* n) {
        std::vector<shapeKey>& keys = s.nets[n->name()];
        if (n->shapes())
            for (cdb::dbObj* o : *n->shapes()) {
                const cdb::Rect b = o->bBox();
                keys.emplace_back(o->objType(), o->layer(), b.x1, b.y1, b.x2, b.y2);
            }
        std::sort(keys.begin(), keys.end());
    });
    if (cdb::lpp* l = view->getLpp(rtMarkerLayer)) {
        cdb::kdtree::iterator it(l->m_tree);
        for (cdb::dbObj* o; (o = it.next()) != nullptr;) {
            const cdb::Rect b = o->bBox();
            const char* why = o->dbGetStringProp("drcWhy", true);
            s.markers.emplace_back(shapeKey(0, 0, b.x1, b.y1, b.x2, b.y2), why ? why : "");
        }
        std::sort(s.markers.begin(), s.markers.end());
    }
    return s;
}

struct routedDesign {
    rtDetailDesign d;
    rtFlowResult result;
    bool ok = false;
};

void makeWhole(routedDesign& r, const char* name, int nets = 200, unsigned seed = 5, int window = 3)
{
    rtDetailDesignSpec spec;
    spec.nets = nets;
    spec.seed = seed;
    spec.window = window;
    spec.route = false;
    rtMakeDetailDesign(r.d, name, spec);
}

void routeMade(routedDesign& r, int threads, int maxLayers = 0)
{
    rtFlowOptions o;
    o.maxLayers = maxLayers;
    o.gcellTracksX = 10;
    o.detailRoute = true;
    o.globalOptions.m_layerFeedbackRounds = 1;
    o.detailOptions.profile = false;
    o.detailOptions.threads = threads;
    o.markUnroutedPins = o.markViolations = o.listFailedNets = true;
    r.ok = rtRouteDesign(r.d.top, o, r.result);
}

void routeWhole(routedDesign& r, const char* name, int threads)
{
    makeWhole(r, name);
    routeMade(r, threads);
}

// Two nets with pins at one point of the second routing layer: a short no
// routing avoids, written by the flow beside the router's markers.
void addCoincidingPins(rtDetailDesign& d)
{
    const short m2 = d.tech.m_layers[1].m_num;
    const cdb::Rect die = d.top->bBox();
    const cdb::Point at(die.x1 + (die.x2 - die.x1) / 2, die.y1 + (die.y2 - die.y1) / 2);
    const std::vector<cdb::Point> pins[2] = {{at, cdb::Point(at.x, at.y + 3000)}, {at, cdb::Point(at.x + 2000, at.y)}};
    rtAddCoincidingPinNets(d, m2, pins);
}

// The number the flow says it marked (the last such line).
int saidMarked()
{
    int said = -1;
    for (const std::string& l : messageLog::lines()) {
        const size_t at = l.find("design rule violations marked on the marker layer");
        const size_t from = l.find("Route: ");
        if (at != std::string::npos && from != std::string::npos)
            said = std::atoi(l.c_str() + from + 7);
    }
    return said;
}

} // namespace

// A generated design of two hundred nets, routed by one call: every routed
// net's pins are joined through its shapes, no two nets' shapes short, and
// one thread and eight leave the same design, markers and record.
TEST(rtRouteDesignEndToEnd, joinedNoShortsSameOnOneAndEightThreads)
{
    messageLog quiet;
    routedDesign one, eight;
    routeWhole(one, "rtRouteE2E1", 1);
    routeWhole(eight, "rtRouteE2E8", 8);
    ASSERT_TRUE(one.ok);
    ASSERT_TRUE(eight.ok);
    const rtDetailStats& s = one.result.detailStats;
    EXPECT_TRUE(one.result.globalRouted);
    EXPECT_TRUE(one.result.detailRouted);
    EXPECT_GE(s.nets, 150);
    EXPECT_EQ(s.connectionsFailed, 0);
    EXPECT_TRUE(one.result.failedNets.empty());

    // Joined: every net the router routes is one connected group of shapes.
    std::vector<cdb::net*> nets;
    cdb::dbNameForEach(one.d.top->netTable(), [&](cdb::net* n) {
        if (n->isSpecial() || !n->shapes() || n->shapes()->count() == 0)
            return;
        nets.push_back(n);
        rtNetConnectivity conn(one.d.top, one.d.tech, n);
        const std::vector<rtNetConnectivity::Shape>& shapes = conn.shapes();
        for (size_t i = 1; i < shapes.size(); ++i)
            EXPECT_EQ(conn.find(int(i)), conn.find(0)) << n->name() << " shape " << i;
    });
    EXPECT_GE(nets.size(), 150u);
    EXPECT_TRUE(rtBruteOfTypes(rtBruteShortsAndSpacing(one.d.tech, rtBruteShapes(one.d.tech, nets)), {3}).empty());

    // The total wire length is what the layers hold and what the design
    // holds, minimum-area patches and fills included.
    int64_t perLayer = 0, inDesign = 0;
    for (const rtDetailStats::LayerUse& u : s.layerUse)
        perLayer += u.wireLength;
    cdb::dbNameForEach(one.d.top->netTable(), [&](cdb::net* n) {
        if (n->shapes())
            for (cdb::dbObj* o : *n->shapes())
                if (const auto* p = dynamic_cast<const cdb::path*>(o))
                    for (unsigned i = 1; i < p->nPoints(); ++i)
                        inDesign += std::abs(int64_t(p->points()[i].x) - p->points()[i - 1].x)
                            + std::abs(int64_t(p->points()[i].y) - p->points()[i - 1].y);
    });
    EXPECT_EQ(s.wireLength, perLayer);
    EXPECT_EQ(s.wireLength, inDesign);

    const designSnapshot a = snapshotOf(one.d.top), b = snapshotOf(eight.d.top);
    EXPECT_TRUE(a.nets == b.nets);
    EXPECT_TRUE(a.markers == b.markers);
    const rtDetailStats& t = eight.result.detailStats;
    EXPECT_EQ(std::tie(s.nets, s.netsRouted, s.connections, s.connectionsFailed, s.vias, s.wireLength, s.markerTotal),
              std::tie(t.nets, t.netsRouted, t.connections, t.connectionsFailed, t.vias, t.wireLength, t.markerTotal));
    EXPECT_EQ(one.result.violationsMarked, eight.result.violationsMarked);
    EXPECT_EQ(one.result.unroutedPinsMarked, eight.result.unroutedPinsMarked);
    EXPECT_EQ(one.result.globalStats.m_totalOverflow, eight.result.globalStats.m_totalOverflow);
}

// A small congested design (sinks up to twenty cells from their drivers,
// two routing layers) ends with the shorts it could not remove left:
// counted and marked on the marker layer, every failed net listed and its
// unrouted pins marked, the record counting what the marker layer holds;
// one thread and four leave the same design and markers. Pins of two nets
// at one point add a short the flow marks beside the router's; the number
// the flow says it marked is the number the layer holds.
TEST(rtRouteDesignEndToEnd, congestedEndsWithWhatIsLeftMarked)
{
    messageLog quiet;
    routedDesign one, four;
    makeWhole(one, "rtRouteCongested1", 120, 11, 20);
    makeWhole(four, "rtRouteCongested4", 120, 11, 20);
    addCoincidingPins(one.d);
    addCoincidingPins(four.d);
    routeMade(one, 1, 2);
    const int said = saidMarked();
    routeMade(four, 4, 2);
    ASSERT_TRUE(one.ok);
    ASSERT_TRUE(four.ok);
    const rtDetailStats& s = one.result.detailStats;
    EXPECT_TRUE(one.result.detailRouted);
    EXPECT_GT(s.markersByKind[3], 0);
    EXPECT_GT(one.result.violationsMarked, 0);
    EXPECT_EQ(one.result.failedNets.size(), size_t(s.netsFailed));
    EXPECT_EQ(one.result.unroutedPinsMarked > 0, s.connectionsFailed > 0);
    std::map<std::string, int> byReason;
    for (const auto& [box, why] : snapshotOf(one.d.top).markers)
        ++byReason[why.substr(0, why.find(" on "))];
    EXPECT_GT(byReason["Route: short"], 0);
    // The record counts what the marker layer holds, kind by kind.
    EXPECT_EQ(one.result.violationsMarked, s.markerTotal);
    EXPECT_EQ(said, s.markerTotal);
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(byReason[std::string("Route: ") + rtViolationKindName(k)], s.markersByKind[k]) << k;

    const designSnapshot a = snapshotOf(one.d.top), b = snapshotOf(four.d.top);
    EXPECT_TRUE(a.nets == b.nets);
    EXPECT_TRUE(a.markers == b.markers);
    const rtDetailStats& t = four.result.detailStats;
    EXPECT_EQ(std::tie(s.netsRouted, s.connectionsFailed, s.vias, s.wireLength, s.markerTotal, s.passes),
              std::tie(t.netsRouted, t.connectionsFailed, t.vias, t.wireLength, t.markerTotal, t.passes));
}

// Two views routed at the same time by two host threads: each is left with
// the design, markers and record it gets when routed alone.
TEST(rtRouteDesignEndToEnd, twoViewsAtOnceAsAlone)
{
    messageLog log;
    routedDesign alone[2], atOnce[2];
    for (int k = 0; k < 2; ++k) {
        makeWhole(alone[k], ("rtRouteE2EAlone" + std::to_string(k)).c_str(), 60, 5 + unsigned(k));
        makeWhole(atOnce[k], ("rtRouteE2EAtOnce" + std::to_string(k)).c_str(), 60, 5 + unsigned(k));
        routeMade(alone[k], 2);
    }
    std::thread other([&] { routeMade(atOnce[1], 2); });
    routeMade(atOnce[0], 2);
    other.join();
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(alone[k].ok);
        ASSERT_TRUE(atOnce[k].ok);
        const designSnapshot a = snapshotOf(alone[k].d.top), b = snapshotOf(atOnce[k].d.top);
        EXPECT_TRUE(a.nets == b.nets);
        EXPECT_TRUE(a.markers == b.markers);
        const rtDetailStats &s = alone[k].result.detailStats, &t = atOnce[k].result.detailStats;
        EXPECT_GT(s.netsRouted, 0);
        EXPECT_EQ(std::tie(s.nets, s.netsRouted, s.connectionsFailed, s.vias, s.wireLength, s.markerTotal),
                  std::tie(t.nets, t.netsRouted, t.connectionsFailed, t.vias, t.wireLength, t.markerTotal));
    }
}
