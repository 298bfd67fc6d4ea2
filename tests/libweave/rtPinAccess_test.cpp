#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <random>
#include <set>

#include "db_Lpp.h"
#include "db_KdTree.h"
#include "rtPinAccess.h"
#include "rtUtils.h"
#include "rt_pinaccessdesign.h"
#include "test_Name.h"

namespace {

using cdb::Rect;
using Coords = std::vector<std::pair<int, int>>;

TEST(rtPinAccess, coordsKindsAndOrder)
{
    const rtTracks five{100, 200, 5, false}; // 100, 300, ..., 900
    const struct {
        rtTracks tracks;
        int lo, hi;
        Coords want;
    } cases[] = {
        {five, 250, 560, {{300, 0}, {400, 2}, {500, 0}, {405, 3}}},
        {five, 200, 400, {{200, 2}, {300, 0}, {400, 2}}}, // the centre is a track: not repeated
        {five, 310, 390, {{350, 3}}},                     // between a track and the next half track
        {five, 0, 50, {{25, 3}}},                         // below the first track, within reach
        {five, 2000, 2100, {{2050, 3}}},                  // beyond the pattern's reach
        {five, -500, -400, {{-450, 3}}},                  // below the reach
        {rtTracks{100, 200, 2, false}, 350, 480, {{400, 2}, {415, 3}}}, // past the last track
        {rtTracks{0, 0, 0, false}, -21, -10, {{-16, 3}}},               // no tracks; centre truncates to zero
        {rtTracks{0, 10, 0, false}, 0, 100, {{50, 3}}},
    };
    Coords got;
    for (const auto& c : cases) {
        rtPinAccess::coords(c.tracks, c.lo, c.hi, got);
        EXPECT_EQ(got, c.want) << c.lo << ".." << c.hi;
    }
}

using rtPinAccessBuild = rtPinAccessDesign;

TEST_F(rtPinAccessBuild, viaPadCases)
{
    prepare();
    cdb::via* two = addVia("V2PADS", m1, Rect(-40, -20, 40, 20), v1, Rect(-10, -10, 10, 10), m2, Rect(-20, -40, 20, 40));
    two->addViaLayer(m1, Rect(-60, -5, 60, 5));
    two->addViaLayer(m1, Rect()); // an empty rectangle is skipped
    rt.m_cuts[0].vias = {rt.m_cuts[0].via, two};
    const struct {
        int cut, layer, variant;
        bool found;
        Rect pad;
    } cases[] = {
        {0, 0, 0, true, Rect(-50, -30, 50, 30)},
        {0, 1, 0, true, Rect(-30, -50, 30, 50)},
        {0, 0, 1, true, Rect(-60, -20, 60, 20)}, // two rectangles merged
        {0, 0, 7, true, Rect(-50, -30, 50, 30)}, // out of range: the chosen via
        {0, 0, -1, true, Rect(-50, -30, 50, 30)},
        {0, 2, 0, false, Rect()}, // no rectangle on M3
        {1, 2, 0, true, Rect(-60, -40, 60, 40)},
        {2, 2, 0, false, Rect()}, // no layer above the top
        {-1, 0, 0, false, Rect()},
    };
    for (const auto& c : cases) {
        Rect pad;
        EXPECT_EQ(rtPinAccess::viaPad(rt, c.cut, c.layer, pad, c.variant), c.found) << c.cut << " " << c.layer;
        if (c.found) {
            EXPECT_EQ(pad, c.pad) << c.cut << " " << c.layer << " " << c.variant;
        }
    }
    rt.m_cuts[0].via = nullptr;
    Rect pad;
    EXPECT_FALSE(rtPinAccess::viaPad(rt, 0, 0, pad, 0));
}

// Instances see the same geometry relative to the tracks when their origins
// differ by whole track steps on every layer the master's pins use (and the
// layers above); then they share a class and its points.
TEST_F(rtPinAccessBuild, classesShareRelativePoints)
{
    cdb::cellView* cell = master("cell");
    port(cell, "A", pin1, Rect(100, 70, 300, 130));
    port(cell, "B", pin1, Rect(500, 270, 700, 330));
    cell->update(false);
    cdb::inst* a = place("cell", cdb::Point(1000, 1000));
    cdb::inst* b = place("cell", cdb::Point(1000 + 10 * 220, 1000 + 3 * 200)); // whole steps on M1 and M2
    cdb::inst* c = place("cell", cdb::Point(1000 + 110, 1000));                 // half a step on M2
    cdb::inst* d = place("cell", cdb::Point(1000, 1000 + 100));                 // half a step on M1
    cdb::inst* e = place("cell", cdb::Point(1000, 1000), R90);
    cdb::inst* f = place("cell", cdb::Point(1000 + 2200, 1000), R0, 2.0);       // magnified
    std::vector<cdb::instPin*> pins;
    for (cdb::inst* i : {a, b, c, d, e, f}) {
        pins.push_back(connect(("N" + std::to_string(pins.size())).c_str(), i, "A"));
        pins.push_back(connect(("M" + std::to_string(pins.size())).c_str(), i, "B"));
    }
    prepare();
    rtPinAccess pa;
    pa.build(cv, rt, 8, false, false, false);
    EXPECT_EQ(pa.m_numClasses, 5);
    EXPECT_EQ(pa.m_instances, 6);
    EXPECT_EQ(pa.m_pins, 12);
    EXPECT_EQ(pa.m_instClass.at(a), pa.m_instClass.at(b));
    std::set<size_t> classes;
    for (cdb::inst* i : {a, c, d, e, f})
        classes.insert(pa.m_instClass.at(i));
    EXPECT_EQ(classes.size(), 5u);
    // The magnification is part of the key when it is not 1.
    const std::vector<int> layers{0, 1};
    EXPECT_EQ(pa.classKey(a, layers), pa.classKey(b, layers));
    EXPECT_EQ(pa.classKey(f, layers).find(pa.classKey(a, {})), 0u);
    EXPECT_NE(pa.classKey(f, {}), pa.classKey(a, {}));

    // points of any instance are its class's points moved to its origin.
    for (size_t k = 0; k < pins.size(); ++k) {
        cdb::instPin* ip = pins[k];
        std::vector<rtAccessPoint> got;
        ASSERT_TRUE(pa.points(ip, got)) << k;
        const rtPinAccess::Class& cls = pa.m_classes[pa.m_instClass.at(ip->getInst())];
        const std::vector<rtAccessPoint>& stored = cls.points.at(ip->masterPin());
        ASSERT_EQ(got.size(), stored.size());
        const cdb::Point o = ip->getInst()->origin();
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].x, stored[i].x + o.x);
            EXPECT_EQ(got[i].y, stored[i].y + o.y);
            EXPECT_EQ(got[i].cost, stored[i].cost);
        }
        // Worked out for this instance itself, the points are the same.
        std::vector<rtAccessPoint> own;
        pa.workOut(ip->getInst(), ip->masterPin(), own, nullptr);
        ASSERT_EQ(own.size(), got.size()) << k;
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE(own[i].x == got[i].x && own[i].y == got[i].y && own[i].z == got[i].z) << k << " " << i;
    }
    // The magnified instance's points lie on its magnified pin shape.
    std::vector<rtAccessPoint> magnified;
    ASSERT_TRUE(pa.points(pins[10], magnified));
    for (const rtAccessPoint& p : magnified) {
        EXPECT_TRUE(p.x >= 3200 + 200 && p.x <= 3200 + 600 && p.y >= 1000 + 140 && p.y <= 1000 + 260)
            << p.x << "," << p.y;
    }

    // Unclassified instances and unresolved pins have no points.
    std::vector<rtAccessPoint> none{rtAccessPoint()};
    cdb::inst* lone = place("cell", cdb::Point(9000, 9000));
    cdb::instPin* unused = cv->dbCreateNet("LONE")->dbCreateInstPin(lone, "A");
    EXPECT_FALSE(pa.points(unused, none));
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(pa.points(nullptr, none));
}

// One pin on M1 with no obstacles: every candidate is open in all four
// directions, takes a via and is clean; the kinds and the distance to the
// shape's centre set offTrack and the cost.
TEST_F(rtPinAccessBuild, workOutKindsCostsAndOrder)
{
    cdb::pin* a = nullptr;
    cdb::inst* i = onePin(pin1, Rect(100, 70, 300, 130), a);
    rtPinAccess pa;
    pa.build(cv, rt, 10, false, false, false);
    std::vector<rtAccessPoint> pts;
    pa.workOut(i, a, pts, nullptr);
    // Across y in [70, 130]: the half track 100 (the centre too). Along x in
    // [100, 300] on M2's columns: half track 110, track 220, centre 200.
    auto cost = [](int x, int y, int kinds) {
        return float(std::abs(x - 200) + std::abs(y - 100)) / float(200) * 0.01f + float(kinds);
    };
    const struct {
        int x, y;
        int offTrack;
        float cost;
    } want[] = {{220, 100, 1, cost(220, 100, 2)}, {110, 100, 2, cost(110, 100, 4)}, {200, 100, 2, cost(200, 100, 5)}};
    ASSERT_EQ(pts.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(pts[k].x, want[k].x);
        EXPECT_EQ(pts[k].y, want[k].y);
        EXPECT_EQ(pts[k].z, 0);
        EXPECT_EQ(pts[k].dirs, 15);
        EXPECT_EQ(pts[k].viaUp, 1);
        EXPECT_EQ(pts[k].variant, 0);
        EXPECT_EQ(pts[k].clean, 1);
        EXPECT_EQ(pts[k].offTrack, want[k].offTrack) << k;
        EXPECT_EQ(pts[k].cost, want[k].cost) << k;
    }
    // The cap keeps the best.
    pa.m_maxPoints = 2;
    pa.workOut(i, a, pts, nullptr);
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_EQ(pts[1].x, 110);
}

// Every point the router makes lies on the manufacturing grid: on a grid of
// 10, the centre of a pin 70 wide between two columns (x 55) moves to the
// nearest grid line inside the pin and counts as off track; a centre that
// lands on a listed track is not repeated.
TEST_F(rtPinAccessBuild, pointsOnTheManufacturingGrid)
{
    cdb::pin* a = nullptr;
    const Rect pin(20, 130, 90, 280);
    cdb::inst* i = onePin(pin1, pin, a);
    rt.m_grid = 10;
    rtPinAccess pa;
    pa.build(cv, rt, 10, false, false, false);
    std::vector<rtAccessPoint> pts;
    pa.workOut(i, a, pts, nullptr);
    ASSERT_EQ(pts.size(), 1u);
    EXPECT_EQ(pts[0].x, 50);
    EXPECT_EQ(pts[0].y, 200);
    EXPECT_EQ(pts[0].offTrack, 1);
    EXPECT_EQ(pts[0].viaUp, 1);
}

// The cost is single precision throughout: 26 / 200 · 0.01 worked out in
// float is not the float of the double quotient.
TEST_F(rtPinAccessBuild, costInSinglePrecision)
{
    cdb::pin* a = nullptr;
    cdb::inst* i = onePin(pin1, Rect(100, 170, 288, 230), a); // centre x 194
    rtPinAccess pa;
    pa.build(cv, rt, 1, false, false, false);
    std::vector<rtAccessPoint> pts;
    pa.workOut(i, a, pts, nullptr);
    ASSERT_EQ(pts.size(), 1u);
    EXPECT_TRUE(pts[0].x == 220 && pts[0].y == 200 && pts[0].offTrack == 0 && pts[0].clean == 1);
    const float single = 26.0f / 200.0f * 0.01f;
    ASSERT_NE(single, float(26.0 / 200.0 * 0.01));
    EXPECT_EQ(pts[0].cost, single);
}

// On the top router layer no via fits: points live by their open directions
// and cost 2 more.
TEST_F(rtPinAccessBuild, topLayerPinHasNoVia)
{
    cdb::pin* a = nullptr;
    cdb::inst* i = onePin(pin3, Rect(0, 350, 400, 450), a);
    rtPinAccess pa;
    pa.build(cv, rt, 10, false, false, false);
    std::vector<rtAccessPoint> pts;
    pa.workOut(i, a, pts, nullptr);
    ASSERT_FALSE(pts.empty());
    for (const rtAccessPoint& p : pts) {
        EXPECT_EQ(p.z, 2);
        EXPECT_EQ(p.viaUp, 0);
        EXPECT_EQ(p.dirs, 15);
        EXPECT_GE(p.cost, 2.0f);
    }
    EXPECT_EQ(pts[0].x, 200); // the centre, the only along coordinate
    EXPECT_EQ(pts[0].cost, 2.0f + 3.0f);
}

// Strict points keep the spacing table too: a via pad 100 below another
// net's shape keeps the layer's spacing (70) but not the table's (150), so
// the point stays usable but is not clean, costs 6 more and counts as a
// dirty best point.
TEST_F(rtPinAccessBuild, strictKeepsTheTableSpacing)
{
    cdb::cellView* cell = master("cell");
    port(cell, "A", pin1, Rect(100, 80, 300, 120)); // the via's lower pad sticks out 10 above
    rect(cell, Rect(0, 230, 400, 290), m1, cell->dbCreateNet("X"));
    cell->update(false);
    cdb::instPin* ip = connect("N", place("cell", cdb::Point(0, 0)), "A");
    prepare();
    rt.m_layers[0].m_tableWidths = {0};
    rt.m_layers[0].m_tableLengths = {0};
    rt.m_layers[0].m_tableSpacings = {150};
    for (bool strict : {false, true}) {
        rtPinAccess pa;
        pa.build(cv, rt, 4, strict, false, false);
        std::vector<rtAccessPoint> pts;
        ASSERT_TRUE(pa.points(ip, pts));
        EXPECT_EQ(pts[0].x, 220);
        EXPECT_EQ(pts[0].viaUp, 1);
        EXPECT_EQ(pts[0].dirs, 1 | 2 | 8); // +y runs into X
        EXPECT_EQ(pts[0].clean, strict ? 0 : 1);
        EXPECT_EQ(pts[0].cost, float(20 + 0) / 200.0f * 0.01f + float(strict ? 2 + 6 : 2));
        EXPECT_EQ(pa.m_dirtyBest, strict ? 1 : 0);
    }
}

// A pin inside blockages on M1 and M2: every probe leaves the pin's metal
// into the M1 blockage, and every via meets one of them (the lower pad where
// it leaves the pin, else the upper pad), so no point is kept; the
// explanation lists each position with its blockers.
TEST_F(rtPinAccessBuild, explainListsBlockedPositions)
{
    cdb::cellView* cell = master("cell");
    port(cell, "A", pin1, Rect(100, 70, 300, 130));
    rect(cell, Rect(0, 0, 400, 200), blk1, nullptr);
    rect(cell, Rect(0, 0, 400, 200), blk2, nullptr);
    cell->dbCreateLabel(cdb::Point(200, 100), "A", R0, 10, db_TextAlign(0), pin1);
    cell->update(false);
    cdb::inst* i = place("cell", cdb::Point(2200, 2000)); // whole track steps: the same candidates as at (0, 0)
    cdb::instPin* ip = connect("N", i, "A");
    prepare();
    rtPinAccess pa;
    EXPECT_EQ(pa.explain(ip), ""); // not built
    pa.build(cv, rt, 10, false, false, false);
    std::vector<rtAccessPoint> pts;
    EXPECT_FALSE(pa.points(ip, pts));
    EXPECT_EQ(pa.m_noPoint, 1);
    // Without a point the pin's shape is reserved on the layer above.
    std::vector<rtPinAccess::OwnedPad> pads;
    pa.pads(pads);
    ASSERT_EQ(pads.size(), 1u);
    EXPECT_EQ(pads[0].layer, 1);
    EXPECT_EQ(pads[0].box, Rect(2300, 2070, 2500, 2130));
    EXPECT_EQ(pads[0].net, ip->getNet());
    std::string probes = " blocked by";
    for (int k = 0; k < 4; ++k)
        probes += " z0[2200,2000 2600,2200]";
    // At x = 2310 the lower pad leaves the pin; elsewhere it stays on it and
    // the upper pad meets the M2 blockage.
    EXPECT_EQ(pa.explain(ip), "    z0 2310,2100 pin [2300,2070 2500,2130]: dirs 0 via 0;" + probes
                                  + " z0[2200,2000 2600,2200]\n"
                                    "    z0 2420,2100 pin [2300,2070 2500,2130]: dirs 0 via 0;"
                                  + probes + " z1[2200,2000 2600,2200]\n"
                                             "    z0 2400,2100 pin [2300,2070 2500,2130]: dirs 0 via 0;"
                                  + probes + " z1[2200,2000 2600,2200]\n");
    EXPECT_EQ(pa.explain(nullptr), "");
}

// Via variants: the first pair with the best score (inside + 2 · clean) wins,
// and the search stops at the best possible score, so a later variant's
// blocker never shows.
TEST_F(rtPinAccessBuild, viaVariantScore)
{
    cdb::cellView* cell = master("cell");
    // Across y in [70, 190]: the half track 100; the pad 60 high fits there,
    // the one 100 high sticks out below.
    cdb::pin* a = port(cell, "A", pin1, Rect(0, 70, 400, 190));
    rect(cell, Rect(3000, 0, 3100, 200), blk1, nullptr); // far from every probe
    cell->update(false);
    cdb::inst* i = place("cell", cdb::Point(0, 0));
    prepare();
    cdb::via* tall = rt.m_cuts[0].via; // M1 pad 100 wide, 60 high
    cdb::via* taller = addVia("VT", m1, Rect(-50, -50, 50, 50), v1, Rect(-20, -20, 20, 20), m2, Rect(-30, -50, 30, 50));
    cdb::via* wide = addVia("VW", m1, Rect(-3000, -30, 3000, 30), v1, Rect(-20, -20, 20, 20), m2, Rect(-30, -50, 30, 50));
    rtPinAccess pa;
    pa.build(cv, rt, 1, false, false, false);
    const struct {
        std::vector<cdb::via*> vias;
        bool variants, alignPads;
        int variant;
        bool wideBlocker;
    } cases[] = {
        {{taller, tall, wide}, false, true, 0, false}, // one variant only
        {{taller, tall, wide}, true, false, 0, false}, // all score 3: the first wins, the search stops
        // The taller pad leaves the shape: score 2. At x = 0 both first pads
        // stick out sideways, nothing scores 3 and the wide pad is tried.
        {{taller, tall, wide}, true, true, 1, true},
        {{wide, taller}, true, true, 1, true},         // the wide pad is blocked
    };
    for (const auto& c : cases) {
        rt.m_cuts[0].vias = c.vias;
        rt.m_cuts[0].via = c.vias[0];
        pa.m_variants = c.variants;
        pa.m_alignPads = c.alignPads;
        std::vector<rtAccessPoint> pts;
        std::string text;
        pa.workOut(i, a, pts, &text);
        ASSERT_EQ(pts.size(), 1u);
        EXPECT_EQ(pts[0].viaUp, 1);
        EXPECT_EQ(int(pts[0].variant), c.variant) << c.vias.size() << c.variants << c.alignPads;
        EXPECT_EQ(text.find("z0[3000,0 3100,200]") != std::string::npos, c.wideBlocker) << text;
    }
}

// With aligned pads, a point whose via pad leaves the pin's metal gives way to
// the nearest point on the same shape and line whose pad stays on it, which
// takes the lower cost.
TEST_F(rtPinAccessBuild, padsLeavingTheMetalMerge)
{
    cdb::pin* a = nullptr;
    cdb::inst* i = onePin(pin1, Rect(0, 0, 400, 260), a);
    rtPinAccess pa;
    pa.build(cv, rt, 100, false, false, false);
    std::vector<rtAccessPoint> plain, aligned;
    pa.workOut(i, a, plain, nullptr);
    pa.m_alignPads = true;
    pa.workOut(i, a, aligned, nullptr);
    auto find = [](const std::vector<rtAccessPoint>& pts, int x, int y) {
        for (const rtAccessPoint& p : pts)
            if (p.x == x && p.y == y)
                return &p;
        return static_cast<const rtAccessPoint*>(nullptr);
    };
    // Without alignment the row y = 0 is kept (its pad reaches below the shape).
    ASSERT_NE(find(plain, 220, 0), nullptr);
    EXPECT_EQ(find(plain, 220, 30), nullptr);
    // Aligned, the pad edge positions y = 30 and 230 join; the rows y = 0 and
    // 260 merge into them (but at x = 0, where the pad only meets the
    // shape's corner).
    for (const rtAccessPoint& p : aligned)
        EXPECT_TRUE(p.x == 0 || (p.y != 0 && p.y != 260)) << p.x << "," << p.y;
    const rtAccessPoint* q = find(aligned, 220, 30);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->cost, float(20 + 130) / 200.0f * 0.01f);
    EXPECT_EQ(q->offTrack, 1);
}

// The per-layer cap: the best point of each layer first, then by cost.
TEST_F(rtPinAccessBuild, onePerLayerCap)
{
    cdb::cellView* cell = master("cell");
    cdb::pin* a = port(cell, "A", pin1, Rect(0, 170, 700, 230));
    port(cell, "A", pin2, Rect(1000, 0, 1060, 400));
    cell->update(false);
    cdb::inst* i = place("cell", cdb::Point(0, 0));
    prepare();
    rtPinAccess pa;
    pa.build(cv, rt, 1, false, false, false);
    const struct {
        int maxPoints;
        bool onePerLayer;
        std::vector<int> layers;
    } cases[] = {{1, true, {0}}, {2, false, {0, 0}}, {2, true, {0, 1}}, {3, true, {0, 0, 1}}, {3, false, {0, 0, 0}}};
    for (const auto& c : cases) {
        pa.m_maxPoints = c.maxPoints;
        pa.m_onePerLayer = c.onePerLayer;
        std::vector<rtAccessPoint> pts;
        pa.workOut(i, a, pts, nullptr);
        std::vector<int> layers;
        for (const rtAccessPoint& p : pts)
            layers.push_back(p.z);
        EXPECT_EQ(layers, c.layers) << c.maxPoints << c.onePerLayer;
        EXPECT_TRUE(std::is_sorted(pts.begin(), pts.end(),
                                   [](const rtAccessPoint& x, const rtAccessPoint& y) { return x.cost < y.cost; }));
    }
}

// Neighbouring pins of one class whose best via pads on M2 would clash: the
// pin placed later takes its next free point, moved to the front.
TEST_F(rtPinAccessBuild, patternsMoveTheLaterPin)
{
    cdb::cellView* cell = master("cell");
    port(cell, "A", pin1, Rect(0, 170, 700, 230)); // key (y) 200
    port(cell, "B", pin1, Rect(0, 270, 700, 330)); // key 300
    cell->update(false);
    cdb::inst* i = place("cell", cdb::Point(0, 0));
    cdb::instPin* ia = connect("NA", i, "A");
    cdb::instPin* ib = connect("NB", i, "B");
    prepare();
    rtPinAccess pa;
    pa.build(cv, rt, 8, false, false, false);
    std::vector<rtAccessPoint> a0, b0, a1, b1;
    ASSERT_TRUE(pa.points(ia, a0));
    ASSERT_TRUE(pa.points(ib, b0));
    EXPECT_EQ(a0[0].x, 440);
    EXPECT_EQ(b0[0].x, 440);
    EXPECT_EQ(b0[1].x, 220);
    EXPECT_EQ(pa.m_moved, 0);

    pa.m_patterns = true;
    pa.build(cv, rt, 8, false, false, false);
    ASSERT_TRUE(pa.points(ia, a1));
    ASSERT_TRUE(pa.points(ib, b1));
    EXPECT_EQ(pa.m_moved, 1);
    EXPECT_EQ(a1[0].x, 440);
    ASSERT_EQ(b1.size(), b0.size());
    EXPECT_EQ(b1[0].x, 220);
    EXPECT_EQ(b1[1].x, 440);
    for (size_t k = 2; k < b0.size(); ++k)
        EXPECT_TRUE(b1[k].x == b0[k].x && b1[k].y == b0[k].y) << k;
}

// Pins with equal keys go in name order whatever their creation order.
TEST_F(rtPinAccessBuild, equalKeysGoByName)
{
    for (bool aFirst : {true, false}) {
        const std::string name = aFirst ? "ab" : "ba";
        cdb::cellView* cell = master(name.c_str());
        for (int k = 0; k < 2; ++k) {
            if ((k == 0) == aFirst)
                port(cell, "A", pin1, Rect(0, 170, 300, 230));
            else
                port(cell, "B", pin1, Rect(400, 170, 700, 230));
        }
        cell->update(false);
    }
    cdb::inst* i = place("ab", cdb::Point(0, 0));
    cdb::inst* j = place("ba", cdb::Point(0, 4000));
    std::vector<cdb::instPin*> ips{connect("A1", i, "A"), connect("B1", i, "B"), connect("A2", j, "A"),
                                   connect("B2", j, "B")};
    prepare();
    rt.m_layers[1].m_spacing = 200;
    rtPinAccess pa;
    pa.m_patterns = true;
    pa.build(cv, rt, 8, false, false, false);
    EXPECT_EQ(pa.m_moved, 2);
    for (int k = 0; k < 2; ++k) {
        std::vector<rtAccessPoint> a, b;
        ASSERT_TRUE(pa.points(ips[size_t(2 * k)], a));
        ASSERT_TRUE(pa.points(ips[size_t(2 * k + 1)], b));
        EXPECT_EQ(a[0].x, 220) << k; // A keeps its best
        EXPECT_EQ(b[0].x, 660) << k; // B moves away from it
    }
}

// What cannot be reached is left out without a word: a master pin without
// ports, an unresolved instance pin, an unbound instance and a supply net are
// not counted; a pin whose only port is on a cut layer counts, with no point
// and nothing to reserve.
TEST_F(rtPinAccessBuild, skipsWhatCannotBeReached)
{
    cdb::cellView* cell = master("cell");
    port(cell, "A", pin1, Rect(100, 70, 300, 130));
    port(cell, "C", v1, Rect(100, 270, 140, 310));
    cell->dbCreatePin("B", cell->dbCreateNet("B"), INPUT);
    cell->update(false);
    cdb::inst* i = place("cell", cdb::Point(0, 0));
    cdb::instPin* a = connect("NA", i, "A");
    connect("NB", i, "B");
    cdb::instPin* c = connect("NC", i, "C");
    cdb::net* other = cv->dbCreateNet("NZ");
    i->dbCreateInstPin(other, "Z", false);
    cdb::inst* unbound = cv->dbCreateInst(lib, "nosuch", "layout", cdb::Point(4400, 0), R0, 1.0, "U");
    ASSERT_NE(unbound, nullptr);
    ASSERT_EQ(unbound->master(), nullptr);
    unbound->dbCreateInstPin(other, "A", false);
    connect("VDD", place("cell", cdb::Point(8800, 0)), "A");
    cv->dbFindNetByName("VDD")->setUse(4);
    prepare();
    rtPinAccess pa;
    pa.build(cv, rt, 4, false, false, false);
    EXPECT_EQ(pa.m_pins, 2);
    EXPECT_EQ(pa.m_instances, 1);
    EXPECT_EQ(pa.m_numClasses, 1);
    EXPECT_EQ(pa.m_noPoint, 1);
    std::vector<rtAccessPoint> pts;
    EXPECT_TRUE(pa.points(a, pts));
    EXPECT_FALSE(pa.points(c, pts));
    std::vector<rtPinAccess::OwnedPad> pads;
    pa.pads(pads);
    ASSERT_EQ(pads.size(), 1u);
    EXPECT_EQ(pads[0].net, a->getNet());
}

// Pins at the edge of the coordinate range. A pin 20 below INT_MAX has its
// points there. Another instance whose pin would lie past the limit sees its
// shape held at the limit, which is other geometry relative to its origin:
// it is a class of its own, with points at the limit. A pin magnified so far
// out that its points cannot be told relative to its instance origin has
// none: its shape is reserved instead. The pattern choice and the pads run
// on such points without leaving the range.
TEST_F(rtPinAccessBuild, coordinatesAtTheLimit)
{
    cdb::cellView* edge = master("edge");
    port(edge, "A", pin1, Rect(INT_MAX - 40, 0, INT_MAX, 60));
    edge->update(false);
    cdb::cellView* far = master("far");
    port(far, "A", pin1, Rect(1600000000, 0, 1600000100, 60));
    far->update(false);
    cdb::instPin* atEdge = connect("E0", place("edge", cdb::Point(0, 0)), "A");
    cdb::instPin* pastEdge = connect("E1", place("edge", cdb::Point(10 * 220, 0)), "A");
    // At magnification 2 the shape lies at x = 2.2e9 (held at INT_MAX), 3.2e9
    // from the origin.
    cdb::instPin* magnified = connect("F", place("far", cdb::Point(-1000000000, 0), R0, 2.0), "A");
    prepare();
    rt.m_layers[1].m_minArea = 20000;
    rtPinAccess pa;
    pa.m_patterns = pa.m_areaPads = true;
    pa.build(cv, rt, 4, false, false, false);
    EXPECT_EQ(pa.m_pins, 3);
    EXPECT_EQ(pa.m_numClasses, 3);
    std::vector<rtAccessPoint> pts, past;
    ASSERT_TRUE(pa.points(atEdge, pts));
    ASSERT_TRUE(pa.points(pastEdge, past));
    ASSERT_EQ(past.size(), pts.size());
    for (size_t k = 0; k < pts.size(); ++k) {
        EXPECT_TRUE(pts[k].x >= INT_MAX - 40 && pts[k].y >= 0 && pts[k].y <= 60) << pts[k].x << "," << pts[k].y;
        EXPECT_EQ(past[k].x, INT_MAX);
        EXPECT_EQ(past[k].y, pts[k].y);
    }
    EXPECT_FALSE(pa.points(magnified, pts));
    EXPECT_EQ(pa.m_noPoint, 1);
    std::vector<rtPinAccess::OwnedPad> pads;
    pa.pads(pads);
    bool shapeReserved = false;
    for (const rtPinAccess::OwnedPad& p : pads) {
        EXPECT_TRUE(p.box.x1 <= p.box.x2 && p.box.y1 <= p.box.y2);
        shapeReserved = shapeReserved || (p.net == magnified->getNet() && p.box == Rect(INT_MAX, 0, INT_MAX, 120));
    }
    EXPECT_TRUE(shapeReserved);
}

// Random masters (pins on M1 and M2, blockages, other nets' shapes, labels)
// placed in every orientation, some magnified: every open direction's stub
// and every via's two pads keep the spacing from each master shape that is
// not the pin's own net, except where the clash lies on the pin's metal. The
// check places the shapes itself and measures the gaps.
TEST_F(rtPinAccessBuild, pointsKeepSpacingOnRandomMasters)
{
    std::mt19937 rng(28);
    auto uni = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const orient_t orients[] = {R0, R90, R180, R270, MX, MXR90, MY, MYR90};
    struct Placed {
        cdb::inst* inst;
        cdb::pin* pin;
    };
    std::vector<Placed> placed;
    for (int m = 0; m < 6; ++m) {
        const std::string name = "rand" + std::to_string(m);
        cdb::cellView* cell = master(name.c_str());
        std::vector<cdb::pin*> pins;
        for (int p = 0; p < 3; ++p) {
            const std::string pinName = testName("P", p);
            cdb::pin* pin = nullptr;
            for (int s = uni(1, 2); s > 0; --s) {
                const bool vertical = uni(0, 2) == 0;
                const int x = uni(0, 1600), y = uni(0, 1600);
                const Rect box = vertical ? Rect(x, y, x + uni(60, 90), y + uni(150, 500))
                                          : Rect(x, y, x + uni(150, 500), y + uni(60, 90));
                pin = port(cell, pinName.c_str(), vertical ? pin2 : pin1, box);
            }
            pins.push_back(pin);
        }
        cdb::net* other = cell->dbCreateNet("X");
        for (int k = uni(2, 6); k > 0; --k) {
            const int x = uni(0, 1800), y = uni(0, 1800);
            const short layer = std::vector<short>{m1, m2, blk1, blk2, pin1}[size_t(uni(0, 4))];
            rect(cell, Rect(x, y, x + uni(30, 400), y + uni(30, 400)), layer,
                 layer == blk1 || layer == blk2 ? nullptr : other);
        }
        cell->dbCreateLabel(cdb::Point(uni(0, 1000), uni(0, 1000)), "L", R0, 10, db_TextAlign(0), pin1);
        cell->update(false);
        for (int k = 0; k < 8; ++k) {
            const double mag = k % 3 == 2 ? 2.0 : 1.0;
            cdb::inst* i = place(name.c_str(), cdb::Point(uni(-5000, 5000), uni(-5000, 5000)), orients[k], mag);
            for (cdb::pin* p : pins)
                placed.push_back(Placed{i, p});
        }
    }
    prepare();
    cdb::via* variant = addVia("VV", m1, Rect(-30, -60, 30, 60), v1, Rect(-20, -20, 20, 20), m2, Rect(-60, -30, 60, 30));
    rt.m_cuts[0].vias = {rt.m_cuts[0].via, variant};

    // The master shapes that count against the pin, placed by the test's own
    // arithmetic.
    auto obstacles = [&](const Placed& pl, int z) {
        const cdb::inst* i = pl.inst;
        const int o = int(i->orient());
        const int a[8][4] = {{1, 0, 0, 1}, {0, 1, -1, 0}, {-1, 0, 0, -1}, {0, -1, 1, 0},
                             {1, 0, 0, -1}, {0, 1, 1, 0}, {-1, 0, 0, 1}, {0, -1, -1, 0}};
        const double g = double(i->mag());
        auto map = [&](int x, int y, int& mx, int& my) {
            mx = int(g * (a[o][0] * x + a[o][2] * y) + i->origin().x);
            my = int(g * (a[o][1] * x + a[o][3] * y) + i->origin().y);
        };
        std::vector<Rect> list;
        const rtLayer& l = rt.m_layers[size_t(z)];
        for (short number : {l.m_num, l.m_pinNum, l.m_boundaryNum}) {
            cdb::lpp* lp = number < 0 ? nullptr : i->master()->getLpp(number);
            if (!lp)
                continue;
            cdb::kdtree::iterator it(lp->m_tree);
            while (cdb::dbObj* obj = it.next()) {
                if (obj->objType() == 6 || (obj->getNet() && obj->getNet() == pl.pin->getNet()))
                    continue;
                const Rect b = obj->bBox();
                int x1, y1, x2, y2;
                map(b.x1, b.y1, x1, y1);
                map(b.x2, b.y2, x2, y2);
                list.push_back(Rect(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)));
            }
        }
        return list;
    };
    auto own = [&](const Placed& pl, int z) {
        std::vector<Rect> list;
        for (const cdb::shape* s : *pl.pin->ports())
            if (rt.layerIndex(s->layer()) == z)
                list.push_back(rtPlaceRect(s->bBox(), rtPinAccess::placementOf(pl.inst)));
        return list;
    };
    // Every part of region lies on the union of the own rectangles: cut the
    // region at every own edge and test each cell's centre.
    auto covered = [](const Rect& region, const std::vector<Rect>& mine) {
        std::vector<int64_t> xs{region.x1, region.x2}, ys{region.y1, region.y2};
        for (const Rect& r : mine) {
            for (int64_t x : {int64_t(r.x1), int64_t(r.x2)})
                if (x > region.x1 && x < region.x2)
                    xs.push_back(x);
            for (int64_t y : {int64_t(r.y1), int64_t(r.y2)})
                if (y > region.y1 && y < region.y2)
                    ys.push_back(y);
        }
        std::sort(xs.begin(), xs.end());
        std::sort(ys.begin(), ys.end());
        for (size_t i = 0; i + 1 < xs.size(); ++i)
            for (size_t j = 0; j + 1 < ys.size(); ++j) {
                if (xs[i] == xs[i + 1] || ys[j] == ys[j + 1])
                    continue;
                const double cx = (xs[i] + xs[i + 1]) / 2.0, cy = (ys[j] + ys[j + 1]) / 2.0;
                bool in = false;
                for (const Rect& r : mine)
                    in = in || (r.x1 <= cx && cx <= r.x2 && r.y1 <= cy && cy <= r.y2);
                if (!in)
                    return false;
            }
        return true;
    };
    // r keeps the spacing from every obstacle of layer z (a clash is a gap
    // below the spacing in both axes), clashes on own metal forgiven.
    auto keepsSpacing = [&](const Placed& pl, int z, const Rect& r) {
        const int s = rt.m_layers[size_t(z)].m_spacing;
        const std::vector<Rect> mine = own(pl, z);
        for (const Rect& o : obstacles(pl, z)) {
            const int64_t gapX = std::max(int64_t(o.x1) - r.x2, int64_t(r.x1) - o.x2);
            const int64_t gapY = std::max(int64_t(o.y1) - r.y2, int64_t(r.y1) - o.y2);
            if (gapX >= s || gapY >= s)
                continue;
            const Rect clash(std::max(o.x1 - s, r.x1), std::max(o.y1 - s, r.y1), std::min(o.x2 + s, r.x2),
                             std::min(o.y2 + s, r.y2));
            if (!covered(clash, mine))
                return false;
        }
        return true;
    };

    for (bool variants : {false, true}) {
        rtPinAccess pa;
        pa.build(cv, rt, 1, false, variants, false);
        pa.m_maxPoints = 1000;
        size_t stubs = 0, vias = 0, pointsSeen = 0;
        for (const Placed& pl : placed) {
            std::vector<rtAccessPoint> pts;
            pa.workOut(pl.inst, pl.pin, pts, nullptr);
            pointsSeen += pts.size();
            for (const rtAccessPoint& p : pts) {
                const rtLayer& l = rt.m_layers[size_t(p.z)];
                const int hw = l.m_width / 2, reach = hw + 2 * l.m_pitch;
                const Rect probes[4] = {Rect(p.x, p.y - hw, p.x + reach, p.y + hw),
                                        Rect(p.x - reach, p.y - hw, p.x, p.y + hw),
                                        Rect(p.x - hw, p.y, p.x + hw, p.y + reach),
                                        Rect(p.x - hw, p.y - reach, p.x + hw, p.y)};
                for (int d = 0; d < 4; ++d)
                    if (p.dirs & (1 << d)) {
                        ++stubs;
                        EXPECT_TRUE(keepsSpacing(pl, p.z, probes[d]))
                            << pl.inst->name() << " " << pl.pin->name() << " " << p.x << "," << p.y << " dir " << d;
                    }
                if (!p.viaUp)
                    continue;
                ++vias;
                ASSERT_LT(size_t(p.z) + 1, rt.m_layers.size());
                const cdb::via* v = rt.m_cuts[size_t(p.z)].variant(p.variant);
                for (int side = 0; side < 2; ++side) {
                    const int z = p.z + side;
                    Rect pad;
                    for (const cdb::via::layerEntry* e = v->layers(); e; e = e->m_next)
                        if (e->m_layer == rt.m_layers[size_t(z)].m_num)
                            pad = e->m_rect;
                    const Rect placedPad(pad.x1 + p.x, pad.y1 + p.y, pad.x2 + p.x, pad.y2 + p.y);
                    EXPECT_TRUE(keepsSpacing(pl, z, placedPad))
                        << pl.inst->name() << " " << pl.pin->name() << " via at " << p.x << "," << p.y << " z" << z;
                }
            }
        }
        // The check has something to check.
        EXPECT_GT(stubs, 100u);
        EXPECT_GT(vias, 50u);
        EXPECT_GT(pointsSeen, placed.size());
    }
}

} // namespace
