// Clip pins: instance pins placed with their whole placement (orientation
// and magnification), which pins belong to a clip, the candidate points and
// their filters, points made at track crossings, and the stage filter.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "db_InstPin.h"
#include "db_Transform.h"
#include "rtTrClipPins.h"
#include "rt_routedesign.h"

namespace {

using cdb::Point;
using cdb::Rect;
using Points = std::vector<rtPoint3>;
using PinShapes = rtTrClipPins::PinShapes;

// Two layers: 0 horizontal (tracks give y), 1 vertical (tracks give x),
// tracks every 100 from 0, a manufacturing grid of 25.
rtTech twoLayerTech()
{
    rtTech t;
    t.m_layers.resize(2);
    t.m_layers[0].m_horizontal = true;
    t.m_layers[1].m_horizontal = false;
    for (rtLayer& l : t.m_layers)
        l.m_tracks[0] = rtTracks{0, 100, 100, false};
    t.m_grid = 25;
    return t;
}

rtAccessPoint ap(int x, int y, int z, bool viaUp = true, bool clean = true)
{
    rtAccessPoint a;
    a.x = x;
    a.y = y;
    a.z = z;
    a.viaUp = viaUp;
    a.clean = clean;
    return a;
}

rtPoint3 pt(int x, int y, int z) { return rtPoint3{x, y, z}; }

class rtTrClipPinsDesign : public rtRoutedDesignFixture {};

} // namespace

// Every orientation at magnification 2 places the pin's box as the
// database's own transform maps its corners; own pins follow, untransformed;
// a flagged instance pin of a special net is left out.
TEST_F(rtTrClipPinsDesign, instancePinsPlacedWholeAtMagnification)
{
    cdb::cellView* cell = master("cellA");
    cdb::net* a = cell->dbCreateNet("A");
    cdb::pin* p = cell->dbCreatePin("A", a, INPUT);
    const Rect port(10, 20, 110, 60);
    cell->dbCreatePort(p, reinterpret_cast<cdb::shape*>(cell->dbCreateRect(port, m1, false)));
    cell->update(false);

    cdb::net* n = cv->dbCreateNet("n");
    cdb::net* s = cv->dbCreateNet("s");
    s->setSpecial(true);
    const orient_t orients[8] = {R0, R90, R180, R270, MX, MXR90, MY, MYR90};
    std::map<const cdb::inst*, Rect> placed;
    for (int k = 0; k < 8; ++k) {
        const Point at(5000 + 3000 * k, 5000 + 700 * k);
        cdb::inst* i = cv->dbCreateInst(lib, "cellA", "layout", at, orients[k], 2.0, nullptr);
        ASSERT_NE(i, nullptr);
        ASSERT_NE(n->dbCreateInstPin(i, "A"), nullptr);
        const cdb::transform xf(orients[k], 2.0, at);
        const cdb::PointF lo = xf.map(port.x1, port.y1), hi = xf.map(port.x2, port.y2);
        placed[i] = (Rect(int(std::min(lo.x, hi.x)), int(std::min(lo.y, hi.y)), int(std::max(lo.x, hi.x)),
                            int(std::max(lo.y, hi.y))));
        cdb::instPin* sp = s->dbCreateInstPin(i, "A");
        ASSERT_NE(sp, nullptr);
        sp->m_flags |= cdb::instPin::specialBit;
    }
    cdb::pin* top = cv->dbCreatePin("T", n, INOUT);
    const Rect topBox(1000, 1000, 1080, 1200);
    cv->dbCreatePort(top, reinterpret_cast<cdb::shape*>(cv->dbCreateRect(topBox, m2, false)));
    rect(cv, Rect(0, 0, 40000, 20000), m3, nullptr);
    buildTech();
    // Instance pins come in the net's list order.
    std::vector<Rect> want;
    for (const cdb::instPin* ip : *n->instPins())
        want.push_back(placed.at(ip->getInst()));
    want.push_back(topBox);

    rtTrPinSettings set;
    set.byShapes = true;
    set.makeMode = 0;
    rtTrClipPins clip(rt, nullptr, Rect(0, 0, 40000, 20000), set);
    std::vector<Points> pins;
    std::vector<PinShapes> shapes;
    clip.clipPins(n, pins, &shapes);
    ASSERT_EQ(shapes.size(), want.size());
    ASSERT_EQ(pins.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(shapes[k], (PinShapes{{k < 8 ? 0 : 1, want[k]}})) << "pin " << k;
        const Rect& w = want[k];
        EXPECT_EQ(pins[k], (Points{pt((w.x1 + w.x2) / 2, (w.y1 + w.y2) / 2, k < 8 ? 0 : 1)})) << "pin " << k;
    }
    clip.clipPins(s, pins, &shapes);
    EXPECT_TRUE(pins.empty() && shapes.empty());
    s->setSpecial(false);
    clip.clipPins(s, pins, nullptr);
    EXPECT_EQ(pins.size(), 8u);
}

// Which pins belong, the points just outside, the candidates and the
// shape-centre point.
TEST(rtTrClipPins, pinPointsBelongingAndCandidates)
{
    const rtTech t = twoLayerTech();
    const Rect box(1000, 1000, 2000, 2000);
    std::vector<Points> pins;
    // Straddles the right border; its first via-up point lies outside.
    const PinShapes straddle{{0, Rect(1900, 1503, 2100, 1557)}};
    const std::vector<rtAccessPoint> straddleAps{ap(2050, 1500, 0, false), ap(2100, 1500, 0), ap(1950, 1500, 0)};
    {
        rtTrClipPins c(t, nullptr, box, rtTrPinSettings());
        c.pinPoints(straddle, straddleAps, pins, nullptr);
        EXPECT_TRUE(pins.empty());
        ASSERT_EQ(c.outsideAps.size(), 1u);
        EXPECT_EQ(c.outsideAps[0].x, 2100);
        EXPECT_TRUE(c.allAps.empty());
        // A net end point in the shape makes it belong.
        c.endPoints = {pt(1950, 1520, 0)};
        c.pinPoints(straddle, straddleAps, pins, nullptr);
        EXPECT_EQ(pins, (std::vector<Points>{{pt(1950, 1500, 0)}}));
        EXPECT_EQ(c.allAps, (Points{pt(1950, 1500, 0)}));
    }
    {
        // By shapes it belongs; no access point in the box: the centre of
        // its part in the box, snapped down to the grid of 25.
        rtTrPinSettings set;
        set.byShapes = true;
        rtTrClipPins c(t, nullptr, box, set);
        pins.clear();
        c.pinPoints(straddle, {ap(2100, 1500, 0)}, pins, nullptr);
        EXPECT_EQ(pins, (std::vector<Points>{{pt(1950, 1525, 0)}}));
        EXPECT_TRUE(c.outsideAps.empty());
    }
    {
        // Half open: a point on the right border is outside.
        rtTrPinSettings set;
        set.byShapes = true;
        set.halfOpen = true;
        rtTrClipPins c(t, nullptr, box, set);
        pins.clear();
        c.pinPoints({{0, Rect(1900, 1100, 2000, 1300)}}, {ap(2000, 1200, 0)}, pins, nullptr);
        ASSERT_EQ(pins.size(), 1u);
        EXPECT_NE(pins[0][0].x, 2000);
        EXPECT_TRUE(c.allAps.empty());
        set.halfOpen = false;
        rtTrClipPins closed(t, nullptr, box, set);
        pins.clear();
        closed.pinPoints({{0, Rect(1900, 1100, 2000, 1300)}}, {ap(2000, 1200, 0)}, pins, nullptr);
        EXPECT_EQ(pins, (std::vector<Points>{{pt(2000, 1200, 0)}}));
    }
    // Candidates: clean ones only when there are any; a via-less layer-0
    // point yields to a clean via-up one unless noViaAps.
    const PinShapes inside{{0, Rect(1100, 1100, 1500, 1500)}};
    const std::vector<rtAccessPoint> mixed{ap(1100, 1200, 0, false, true), ap(1200, 1300, 0, true, true),
                                           ap(1300, 1400, 0, true, false)};
    for (bool noVia : {false, true}) {
        rtTrPinSettings set;
        set.noViaAps = noVia;
        rtTrClipPins c(t, nullptr, box, set);
        pins.clear();
        c.pinPoints(inside, mixed, pins, nullptr);
        const Points want = noVia ? Points{pt(1100, 1200, 0), pt(1200, 1300, 0)} : Points{pt(1200, 1300, 0)};
        EXPECT_EQ(pins, std::vector<Points>{want}) << "noViaAps " << noVia;
        EXPECT_EQ(c.allAps.size(), 3u);
        EXPECT_EQ(c.apMap.size(), 3u);
    }
    // A pin without shapes never belongs.
    rtTrClipPins c(t, nullptr, box, rtTrPinSettings());
    pins.clear();
    c.pinPoints({}, {ap(1500, 1500, 0)}, pins, nullptr);
    EXPECT_TRUE(pins.empty() && c.allAps.empty() && c.outsideAps.empty());
}

// Points made at track crossings inside the pin, nearest the shape's centre
// first, per make mode.
TEST(rtTrClipPins, madePoints)
{
    const rtTech t = twoLayerTech();
    const Rect box(1000, 1000, 2000, 2000);
    const PinShapes shape{{0, Rect(1100, 1100, 1300, 1300)}};
    const std::vector<rtAccessPoint> offBoth{ap(1150, 1250, 0)}, ownOnly{ap(1150, 1200, 0)};
    const struct {
        int mode;
        const std::vector<rtAccessPoint>* aps;
        size_t count;
        bool keepsCandidate;
    } cases[] = {
        {0, &offBoth, 1, true}, {3, &offBoth, 5, true},  {1, &offBoth, 4, false},
        {2, &offBoth, 4, false}, {2, &ownOnly, 1, true}, {1, &ownOnly, 4, false},
    };
    for (const auto& k : cases) {
        rtTrPinSettings set;
        set.makeMode = k.mode;
        rtTrClipPins c(t, nullptr, box, set);
        std::vector<Points> pins;
        c.pinPoints(shape, *k.aps, pins, nullptr);
        ASSERT_EQ(pins.size(), 1u);
        const Points& got = pins[0];
        ASSERT_EQ(got.size(), k.count) << "mode " << k.mode;
        const rtPoint3 cand = pt((*k.aps)[0].x, (*k.aps)[0].y, 0);
        EXPECT_EQ(got[0] == cand, k.keepsCandidate) << "mode " << k.mode;
        if (k.count < 4)
            continue;
        // The shape's centre is a crossing: made first; then four at 100.
        const size_t first = k.keepsCandidate ? 1 : 0;
        EXPECT_EQ(got[first], pt(1200, 1200, 0)) << "mode " << k.mode;
        for (size_t i = first + 1; i < got.size(); ++i)
            EXPECT_EQ(std::abs(got[i].x - 1200) + std::abs(got[i].y - 1200), 100) << "mode " << k.mode;
    }
    // A made point never repeats a known access point.
    rtTrClipPins c(t, nullptr, box, rtTrPinSettings());
    c.apMap[{1200, 1200, 0}] = ap(1200, 1200, 0);
    std::vector<Points> pins;
    c.pinPoints(shape, offBoth, pins, nullptr);
    ASSERT_EQ(pins.size(), 1u);
    EXPECT_EQ(std::count(pins[0].begin(), pins[0].end(), pt(1200, 1200, 0)), 0);
}

// A pin crossed by a dense track pattern still gets its nearest crossings
// without walking every one of them.
TEST(rtTrClipPins, madePointsOnDenseTracks)
{
    rtTech t = twoLayerTech();
    for (rtLayer& l : t.m_layers)
        l.m_tracks[0] = rtTracks{0, 1, 2000000000, false};
    const Rect box(0, 0, 1000000, 1000000);
    rtTrClipPins c(t, nullptr, box, rtTrPinSettings());
    std::vector<Points> pins;
    c.pinPoints({{0, Rect(0, 0, 1000000, 1000000)}}, {ap(7, 3, 0, true, true)}, pins, nullptr);
    ASSERT_EQ(pins.size(), 1u);
    ASSERT_EQ(pins[0].size(), 1u);
    // Off the tracks of both layers only with a wider step.
    for (rtLayer& l : t.m_layers)
        l.m_tracks[0] = rtTracks{0, 2, 1000000000, false};
    rtTrClipPins d(t, nullptr, box, rtTrPinSettings());
    pins.clear();
    d.pinPoints({{0, Rect(0, 0, 1000000, 1000000)}}, {ap(7, 3, 0, true, true)}, pins, nullptr);
    ASSERT_EQ(pins.size(), 1u);
    ASSERT_EQ(pins[0].size(), 5u);
    EXPECT_EQ(pins[0][1], pt(500000, 500000, 0));
}

// The stage filter with its groups by track distance, and its plain forms.
TEST(rtTrClipPins, stageFilter)
{
    const rtTech t = twoLayerTech();
    // On layer 0 the own track is y, the neighbour's (layer 1) x.
    const rtPoint3 both1 = pt(1100, 1200, 0), both2 = pt(1300, 1400, 0), halves = pt(1150, 1250, 0),
                   ownOnly = pt(1130, 1300, 0), nbrOnly = pt(1200, 1230, 0), neither = pt(1130, 1230, 0);
    const struct {
        int minAps;
        bool stages;
        Points in, want;
    } cases[] = {
        {3, true, {both1}, {both1}},
        {3, true, {neither, both1}, {both1, neither}},
        {3, true, {both1, halves, ownOnly, both2}, {both1, both2, halves}},
        {1, true, {ownOnly, both1, both2}, {both1, both2}},
        {2, false, {neither, ownOnly, nbrOnly, both1}, {both1, nbrOnly}},
        {4, false, {neither, ownOnly, nbrOnly, both1}, {both1, nbrOnly, ownOnly, neither}},
        {0, true, {neither, ownOnly, nbrOnly, both1}, {both1}},
        {0, true, {neither, ownOnly, nbrOnly}, {nbrOnly, ownOnly}},
        {0, true, {neither, ownOnly}, {ownOnly}},
        {0, true, {neither, halves}, {neither, halves}},
    };
    for (const auto& k : cases) {
        rtTrPinSettings set;
        set.minAps = k.minAps;
        set.apStages = k.stages;
        const rtTrClipPins c(t, nullptr, Rect(0, 0, 5000, 5000), set);
        EXPECT_EQ(c.stageFilter(k.in), k.want) << "minAps " << k.minAps << " stages " << k.stages;
    }
}
