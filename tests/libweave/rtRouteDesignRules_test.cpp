#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db_Net.h"
#include "db_Path.h"
#include "db_Pin.h"
#include "db_Rectangle.h"
#include "db_ViaInst.h"
#include "judge_RuleDeck.h"
#include "rtFlowOptions.h"
#include "rtFlowResult.h"
#include "rtNetGeometry.h"
#include "rtRouteDesign.h"
#include "rt_connectivity.h"
#include "rt_minwidth.h"
#include "rt_detaildesign.h"
#include "../libvault/db_testlog.h"

// Rules an independent deck holds the routed design to that the router's own
// checker does not measure: the manufacturing grid, the design's boundary and
// the minimum width where a via's pad meets a wire.

namespace {

struct routed {
    rtDetailDesign d;
    rtFlowResult result;
    cdb::Rect die;
    bool ok = false;
};

// A generated design without a global route; the caller changes it, then
// routeIt routes it with the flow's own global route.
void makeIt(routed& r, const char* tag, int nets, bool topPins = true)
{
    static int s_count = 0;
    rtDetailDesignSpec spec;
    spec.nets = nets;
    spec.topPins = topPins;
    spec.seed = 3;
    spec.route = false;
    rtMakeDetailDesign(r.d, (std::string("rtRouteRules") + tag + std::to_string(++s_count)).c_str(), spec);
    r.die = r.d.top->bBox();
}

void routeIt(routed& r)
{
    r.d.top->update(false);
    r.d.tech.build(r.d.top, true);
    rtFlowOptions o;
    o.gcellTracksX = 10;
    o.detailRoute = true;
    o.globalOptions.m_layerFeedbackRounds = 1;
    o.detailOptions.profile = false;
    o.detailOptions.threads = 2;
    r.ok = rtRouteDesign(r.d.top, o, r.result);
}

// A top-level pin of the net with one port rectangle on a routing layer.
void topPin(cdb::cellView* top, cdb::net* n, short layer, const cdb::Rect& box)
{
    const std::string name = std::string("IO_") + n->name();
    cdb::pin* p = top->dbCreatePin(name.c_str(), n, INOUT);
    top->dbCreatePort(p, reinterpret_cast<cdb::shape*>(top->dbCreateRect(box, layer, false)));
}

// The routed nets (those with figures) that are not special.
std::vector<cdb::net*> routedNets(cdb::cellView* top)
{
    std::vector<cdb::net*> nets;
    cdb::dbNameForEach(top->netTable(), [&](cdb::net* n) {
        if (n && !n->isSpecial() && n->shapes() && n->shapes()->count() > 0)
            nets.push_back(n);
    });
    return nets;
}

bool onGrid(int64_t v, int grid) { return v % grid == 0; }

// The router's figures (every shape of a routed net but its pins' ports)
// with metal or a cut outside the die, one line each.
std::vector<std::string> outsideTheDie(routed& r)
{
    std::set<const cdb::dbObj*> ports;
    cdb::dbNameForEach(r.d.top->pinTable(), [&](cdb::pin* p) {
        if (p && p->ports())
            for (cdb::shape* s : *p->ports())
                ports.insert(s);
    });
    std::vector<std::string> out;
    std::vector<cdb::Rect> rects;
    const cdb::Rect& die = r.die;
    for (cdb::net* n : routedNets(r.d.top))
        for (cdb::dbObj* o : *n->shapes()) {
            if (ports.count(o))
                continue;
            const cdb::Rect b = o->bBox();
            if (b.x1 < die.x1 || b.y1 < die.y1 || b.x2 > die.x2 || b.y2 > die.y2)
                out.push_back(std::string(n->name()) + " type " + std::to_string(o->objType()) + " at "
                              + std::to_string(b.x1) + "," + std::to_string(b.y1) + " " + std::to_string(b.x2) + ","
                              + std::to_string(b.y2));
        }
    return out;
}

} // namespace

// On a manufacturing grid of 10 units, with top-level pins touching the
// die's edge on the two lowest layers, every point of every wire, via and
// rectangle the router makes lies on the grid and inside the die. The two
// lowest layers are an odd number of grid steps wide, so that a wire drawn
// at that width on its track has both edges half a step off the grid.
TEST(rtRouteDesignRules, routedShapesOnGridAndInsideTheDie)
{
    messageLog quiet;
    routed r;
    makeIt(r, "Grid", 30, false);
    cdb::library* lib = r.d.lib;
    lib->tech()->m_mfgGrid = 10.0 / double(lib->m_dbuPerUU);
    lib->tech()->setLayerWidth(1, 70);
    lib->tech()->setLayerWidth(2, 70);
    // Pins one width square at the die's bottom (M1) and left (M2) edges,
    // where a via at the pin's centre would stick out past the edge.
    topPin(r.d.top, r.d.top->dbFindNetByName("n0"), 1, cdb::Rect(1860, r.die.y1, 1940, r.die.y1 + 80));
    topPin(r.d.top, r.d.top->dbFindNetByName("n1"), 2, cdb::Rect(r.die.x1, 1060, r.die.x1 + 80, 1140));
    routeIt(r);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.d.tech.m_grid, 10);
    EXPECT_EQ(r.result.detailStats.connectionsFailed, 0);

    const int g = 10;
    std::set<const cdb::dbObj*> ports;
    cdb::dbNameForEach(r.d.top->pinTable(), [&](cdb::pin* p) {
        if (p && p->ports())
            for (cdb::shape* s : *p->ports())
                ports.insert(s);
    });
    int paths = 0, vias = 0;
    std::vector<cdb::Rect> rects;
    for (cdb::net* n : routedNets(r.d.top))
        for (cdb::dbObj* o : *n->shapes()) {
            if (ports.count(o))
                continue;
            const cdb::Rect b = o->bBox();
            if (auto* p = dynamic_cast<cdb::path*>(o)) {
                ++paths;
                for (unsigned k = 0; k < p->nPoints(); ++k)
                    EXPECT_TRUE(onGrid(p->points()[k].x, g) && onGrid(p->points()[k].y, g))
                        << n->name() << " path point " << p->points()[k].x << "," << p->points()[k].y;
                EXPECT_TRUE(onGrid(p->beginExt(), g) && onGrid(p->endExt(), g) && onGrid(p->width() / 2, g))
                    << n->name() << " path extensions " << p->beginExt() << "/" << p->endExt() << " width "
                    << p->width();
                unsigned corners = p->nPoints();
                std::unique_ptr<cdb::Point[]> outline(p->createPolygon(nullptr, corners, false));
                for (unsigned k = 0; outline && k < corners; ++k)
                    EXPECT_TRUE(onGrid(outline[k].x, g) && onGrid(outline[k].y, g))
                        << n->name() << " path outline corner " << outline[k].x << "," << outline[k].y;
            } else if (auto* v = dynamic_cast<cdb::viaInst*>(o)) {
                ++vias;
                EXPECT_TRUE(onGrid(v->origin().x, g) && onGrid(v->origin().y, g))
                    << n->name() << " via at " << v->origin().x << "," << v->origin().y;
            } else {
                EXPECT_TRUE(onGrid(b.x1, g) && onGrid(b.y1, g) && onGrid(b.x2, g) && onGrid(b.y2, g))
                    << n->name() << " figure " << b.x1 << "," << b.y1 << " " << b.x2 << "," << b.y2;
            }
            for (int z = 0; z < int(r.d.tech.m_layers.size()); ++z) {
                objRects(o, cdb::transform(), r.d.tech, z, rects);
                for (const cdb::Rect& m : rects)
                    EXPECT_TRUE(m.x1 >= r.die.x1 && m.y1 >= r.die.y1 && m.x2 <= r.die.x2 && m.y2 <= r.die.y2)
                        << n->name() << " z" << z << " metal " << m.x1 << "," << m.y1 << " " << m.x2 << "," << m.y2
                        << " leaves the die";
            }
        }
    EXPECT_GT(paths, 50);
    EXPECT_GT(vias, 50);
}

// Every via pad the router places in the example technology lies in metal at
// least the layer's minimum width across: no via end leaves a narrower tab
// beyond its wire or its pin.
TEST(rtRouteDesignRules, viaPadsLeaveNoNarrowTabs)
{
    messageLog quiet;
    routed r;
    makeIt(r, "Width", 30);
    routeIt(r);
    ASSERT_TRUE(r.ok);
    const rtTech& tech = r.d.tech;
    int pads = 0;
    std::vector<cdb::Rect> rects;
    for (cdb::net* n : routedNets(r.d.top)) {
        rtNetConnectivity conn(r.d.top, tech, n);
        for (cdb::dbObj* o : *n->shapes()) {
            if (!dynamic_cast<cdb::viaInst*>(o))
                continue;
            for (int z = 0; z < int(tech.m_layers.size()); ++z) {
                objRects(o, cdb::transform(), tech, z, rects);
                if (rects.empty())
                    continue;
                std::vector<cdb::Rect> metal;
                for (const rtNetConnectivity::Shape& s : conn.shapes())
                    if (s.layer == z)
                        metal.push_back(s.box);
                for (const cdb::Rect& pad : rects) {
                    ++pads;
                    EXPECT_TRUE(rtPadWide(metal, pad, tech.m_layers[size_t(z)].m_width))
                        << n->name() << " z" << z << " pad " << pad.x1 << "," << pad.y1 << " " << pad.x2 << ","
                        << pad.y2;
                }
            }
        }
    }
    EXPECT_GT(pads, 100);
}

// Top pins at every edge of the die on each of the four lowest layers,
// narrower than a via's pad is long (80 or 90 wide, 80 or 140 deep): no via
// on such a pin and no wire to it reaches past the die, measured by the
// figures' boxes and by the rule deck's metal outside the die.
TEST(rtRouteDesignRules, viasAndWiresOnPinsAtTheDieEdgeStayInside)
{
    messageLog quiet;
    routed r;
    makeIt(r, "Edge", 60);
    r.die = r.d.top->getBoundary();
    const cdb::Rect die = r.die;
    std::vector<std::string> names;
    cdb::dbNameForEach(r.d.top->netTable(), [&](cdb::net* n) {
        if (n && n->name()[0] == 'n')
            names.push_back(n->name());
    });
    std::sort(names.begin(), names.end());
    ASSERT_GE(names.size(), 48u);
    for (int k = 0; k < 16; ++k) {
        const short layer = short(1 + k % 4);
        const int at = 1000 + (2345 * k) % 15000, w = 80 + 10 * (k % 3), h = 80 + 60 * (k % 2);
        const cdb::Rect sides[4] = {cdb::Rect(at, die.y1, at + w, die.y1 + h), cdb::Rect(at, die.y2 - h, at + w, die.y2),
                                    cdb::Rect(die.x1, at, die.x1 + h, at + w), cdb::Rect(die.x2 - h, at, die.x2, at + w)};
        topPin(r.d.top, r.d.top->dbFindNetByName(names[size_t(3 * k)].c_str()), layer, sides[(k / 4) % 4]);
    }
    routeIt(r);
    ASSERT_TRUE(r.ok);
    const std::vector<std::string> outside = outsideTheDie(r);
    EXPECT_TRUE(outside.empty()) << ::testing::PrintToString(outside);
    const judge::DeckResult deck = judge::checkRoutedView(r.d.top);
    for (const judge::DeckMarker& m : deck.markers)
        if (m.kind == judge::DeckKind::outside)
            ADD_FAILURE() << m.where << " outside the die at " << m.box.x1 << "," << m.box.y1 << " " << m.box.x2
                          << "," << m.box.y2;
}
