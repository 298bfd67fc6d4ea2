// Path making: wire rectangles, point simplification, full joins of flush
// ends and the wires, vias, joins and lattice points made from a node path.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "rtGrid3D.h"
#include "rtRoute3D.h"
#include "rt_gridtech.h"
#include "rt_minwidth.h"

using cdb::Point;
using cdb::Rect;

TEST(rtRoutedPath, wireRectAndSimplify)
{
    rtGridTech t;
    const rtLayer& m1 = t.tech.m_layers[0]; // width 40
    const struct {
        Point a, b;
        bool fa, fb;
        Rect want;
    } rects[] = {
        {Point(100, 0), Point(0, 0), false, false, Rect(-20, -20, 120, 20)},
        {Point(100, 0), Point(0, 0), true, false, Rect(-20, -20, 100, 20)},
        {Point(100, 0), Point(0, 0), false, true, Rect(0, -20, 120, 20)},
        {Point(0, 0), Point(0, 50), true, true, Rect(-20, 0, 20, 50)},
        {Point(0, 50), Point(0, 0), false, true, Rect(-20, 0, 20, 70)},
        {Point(7, 7), Point(7, 7), false, false, Rect(-13, -13, 27, 27)},
    };
    for (const auto& c : rects)
        EXPECT_EQ(wireRect(m1, c.a, c.b, c.fa, c.fb), c.want);

    const struct {
        std::vector<Point> in, want;
    } lists[] = {
        {{Point(0, 0), Point(5, 0), Point(10, 0), Point(10, 0), Point(10, 4)}, {Point(0, 0), Point(10, 0), Point(10, 4)}},
        {{Point(0, 0), Point(10, 0), Point(5, 0)}, {Point(0, 0), Point(5, 0)}},
        {{Point(3, 3), Point(3, 3)}, {Point(3, 3)}},
    };
    for (const auto& c : lists) {
        std::vector<Point> p = c.in;
        simplify(p);
        EXPECT_EQ(p, c.want);
    }
}

// A flush end less than one width inside its own shape is moved so that
// its half-width extension reaches one width in; a deep enough end, an end
// whose edge the shape already holds, or a shallow shape is left alone.
TEST(rtRoutedPath, fullJoin)
{
    rtGridTech t;
    const rtLayer& m1 = t.tech.m_layers[0]; // width 40, half 20
    const struct {
        std::vector<Rect> own;
        Point end;
        Point want;
        bool flushAfter;
    } cases[] = {
        // Wire from the left enters a shape at x 100; end 10 inside: moved to 100 + 20.
        {{Rect(100, -10, 300, 10)}, Point(110, 0), Point(120, 0), false},
        // Already one width in.
        {{Rect(100, -10, 300, 10)}, Point(140, 0), Point(140, 0), true},
        // The shape is less deep than a width.
        {{Rect(100, -10, 130, 10)}, Point(110, 0), Point(110, 0), true},
        // The shape holds the whole end edge.
        {{Rect(100, -30, 300, 30)}, Point(110, 0), Point(110, 0), true},
    };
    for (const auto& c : cases) {
        std::vector<Point> pts{Point(0, 0), c.end};
        bool flush = true;
        fullJoin(m1, c.own, pts, true, flush);
        EXPECT_EQ(pts.back(), c.want);
        EXPECT_EQ(flush, c.flushAfter);
    }
}

namespace {

struct PathScene {
    rtGridTech t{2000};
    rtGrid3D grid{t.tech, Rect(0, 0, 1200, 1200), 0, 2, {}, 0, false, nullptr};
    rtRoute3D::Options o;
    PathScene()
    {
        for (rtLayer& l : t.tech.m_layers) {
            l.m_pitch = 100;
            l.m_tracks[0] = rtTracks{0, 100, 21, false};
        }
        grid = rtGrid3D(t.tech, Rect(0, 0, 1200, 1200), 0, 2, {}, 0, false, nullptr);
        o.findTerminals = false;
    }
    size_t at(int x, int y, int z) const { return grid.node(grid.nearestX(x), grid.nearestY(y), z); }
};

} // namespace

// A path along x that changes layer twice at one point and runs on along
// y: two vias, no middle wire, lattice points merged per straight run.
TEST(rtRoutedPath, makePathStackedViasAndPoints)
{
    PathScene s;
    rtRoute3D r(nullptr, s.t.tech, s.grid, "N", Point(100, 100), 0, Point(300, 300), 2, rtRoute3D::Costs(), s.o);
    const std::vector<size_t> nodes{s.at(100, 100, 0), s.at(200, 100, 0), s.at(300, 100, 0), s.at(300, 100, 1),
                                    s.at(300, 100, 2), s.at(300, 200, 2), s.at(300, 300, 2)};
    const std::vector<signed char> variants{0, 0, 0, 1, 0, 0, 0};
    rtRoutedPath p;
    r.makePath(nodes, variants, p);
    ASSERT_EQ(p.vias.size(), 2u);
    EXPECT_EQ(p.vias[0].layer, 0);
    EXPECT_EQ(p.vias[0].variant, 1);
    EXPECT_EQ(p.vias[1].layer, 1);
    EXPECT_EQ(p.vias[1].at, Point(300, 100));
    ASSERT_EQ(p.wires.size(), 2u);
    EXPECT_EQ(p.wires[0].points, (std::vector<Point>{Point(100, 100), Point(300, 100)}));
    EXPECT_EQ(p.wires[1].layer, 2);
    EXPECT_EQ(p.wires[1].points, (std::vector<Point>{Point(300, 100), Point(300, 300)}));
    EXPECT_EQ(p.wireLength, 400);
    EXPECT_EQ(p.points3, (std::vector<rtPoint3>{{100, 100, 0}, {300, 100, 0}, {300, 100, 2}, {300, 300, 2}}));
}

// Where a wire ends on a via whose pad is narrower than the wire and reaches
// past the wire's end (V1's 40 x 60 upper pad under M2's 50-wide wire), the
// pad is covered at the wire's width, so no narrower tab is left; a pad as
// wide as its wire (V1's lower pad on 40-wide M1) needs nothing.
TEST(rtRoutedPath, makePathCoversNarrowPadsAtWireEnds)
{
    PathScene s;
    rtRoute3D r(nullptr, s.t.tech, s.grid, "N", Point(100, 100), 0, Point(300, 300), 1, rtRoute3D::Costs(), s.o);
    const std::vector<size_t> nodes{s.at(100, 100, 0), s.at(200, 100, 0), s.at(300, 100, 0),
                                    s.at(300, 100, 1), s.at(300, 200, 1), s.at(300, 300, 1)};
    rtRoutedPath p;
    r.makePath(nodes, std::vector<signed char>(nodes.size(), 0), p);
    ASSERT_EQ(p.vias.size(), 1u);
    const Rect pads[2] = {Rect(270, 80, 330, 120), Rect(280, 70, 320, 130)};
    for (int z = 0; z < 2; ++z) {
        const rtLayer& l = s.t.tech.m_layers[size_t(z)];
        std::vector<Rect> metal{pads[z]};
        int wires = 0;
        for (const rtRoutedPath::Wire& w : p.wires) {
            if (w.layer != z)
                continue;
            ++wires;
            for (size_t k = 1; k < w.points.size(); ++k)
                metal.push_back(wireRect(l, w.points[k - 1], w.points[k], k == 1 && w.flushFirst,
                                         k + 1 == w.points.size() && w.flushLast));
        }
        EXPECT_TRUE(rtPadWide(metal, pads[z], l.m_width)) << "layer " << z;
        EXPECT_EQ(wires, z == 0 ? 1 : 2) << "layer " << z;
    }
}

// Joins to the terminal points: a corner when both coordinates differ, a
// straight join when one does, none inside a terminal shape or at an access
// point.
TEST(rtRoutedPath, makePathJoins)
{
    PathScene s;
    const std::vector<size_t> nodes{s.at(200, 200, 0), s.at(300, 200, 0), s.at(400, 200, 0)};
    const std::vector<signed char> variants(3, 0);
    const struct {
        Point from, to;
        std::vector<Rect> fromShapes;
        std::vector<rtPoint3> fromAccess;
        std::vector<Point> want;
    } cases[] = {
        {Point(150, 170), Point(400, 200), {}, {}, {Point(150, 170), Point(200, 170), Point(200, 200), Point(400, 200)}},
        {Point(150, 200), Point(450, 200), {}, {}, {Point(150, 200), Point(450, 200)}},
        {Point(150, 170), Point(420, 260), {Rect(100, 100, 250, 250)}, {}, {Point(200, 200), Point(400, 200),
                                                                              Point(400, 260), Point(420, 260)}},
        {Point(150, 170), Point(400, 200), {}, {{200, 200, 0}}, {Point(200, 200), Point(400, 200)}},
    };
    for (const auto& c : cases) {
        rtRoute3D::Options o = s.o;
        o.fromAccess = c.fromAccess;
        rtRoute3D r(nullptr, s.t.tech, s.grid, "N", c.from, 0, c.to, 0, rtRoute3D::Costs(), o);
        r.m_fromShapes = c.fromShapes;
        rtRoutedPath p;
        r.makePath(nodes, variants, p);
        ASSERT_EQ(p.wires.size(), 1u);
        EXPECT_EQ(p.wires[0].points, c.want);
        EXPECT_EQ(p.points3.front(), (rtPoint3{c.want.front().x, c.want.front().y, 0}));
        EXPECT_EQ(p.points3.back(), (rtPoint3{c.want.back().x, c.want.back().y, 0}));
    }
}

// Ends in the net's own shapes are flush; leading segments wholly inside own
// metal are cut off, but never the last one unless own-gap costs are on and
// it ends at a via of its layer.
TEST(rtRoutedPath, makePathOwnEnds)
{
    PathScene s;
    {
        rtRoute3D r(nullptr, s.t.tech, s.grid, "N", Point(100, 100), 0, Point(600, 100), 0, rtRoute3D::Costs(), s.o);
        r.m_layerRects.assign(3, {});
        r.m_layerRects[0] = {Rect(50, 50, 150, 150), Rect(550, 50, 650, 150)};
        rtRoutedPath p;
        const std::vector<size_t> nodes{s.at(100, 100, 0), s.at(200, 100, 0), s.at(200, 200, 0),
                                        s.at(600, 200, 0), s.at(600, 100, 0)};
        r.makePath(nodes, std::vector<signed char>(nodes.size(), 0), p);
        ASSERT_EQ(p.wires.size(), 1u);
        EXPECT_TRUE(p.wires[0].flushFirst);
        EXPECT_TRUE(p.wires[0].flushLast);
    }
    // The wire runs 100..400 inside own metal 0..450, then on to 800.
    const std::vector<size_t> nodes{s.at(100, 100, 0), s.at(400, 100, 0), s.at(400, 300, 0), s.at(800, 300, 0)};
    for (bool ownGap : {false, true}) {
        rtRoute3D::Options o = s.o;
        o.ownGapCost = ownGap;
        rtRoute3D r(nullptr, s.t.tech, s.grid, "N", Point(100, 100), 0, Point(800, 300), 0, rtRoute3D::Costs(), o);
        r.m_layerRects.assign(3, {});
        r.m_layerRects[0] = {Rect(0, 0, 450, 150)};
        rtRoutedPath p;
        r.makePath(nodes, std::vector<signed char>(nodes.size(), 0), p);
        ASSERT_EQ(p.wires.size(), 1u);
        EXPECT_EQ(p.wires[0].points.front(), Point(400, 100)) << ownGap;
        EXPECT_EQ(p.points3.front(), (rtPoint3{400, 100, 0}));
        EXPECT_EQ(p.wireLength, 600);
    }
    // A two-point first wire wholly in own metal that ends at a via: kept
    // without own-gap costs, reduced and dropped with them.
    const std::vector<size_t> up{s.at(100, 100, 0), s.at(300, 100, 0), s.at(300, 100, 1), s.at(300, 500, 1)};
    for (bool ownGap : {false, true}) {
        rtRoute3D::Options o = s.o;
        o.ownGapCost = ownGap;
        rtRoute3D r(nullptr, s.t.tech, s.grid, "N", Point(100, 100), 0, Point(300, 500), 1, rtRoute3D::Costs(), o);
        r.m_layerRects.assign(3, {});
        r.m_layerRects[0] = {Rect(0, 0, 450, 150)};
        rtRoutedPath p;
        r.makePath(up, std::vector<signed char>(up.size(), 0), p);
        // (The M2 wire's end on V1's narrow upper pad adds a cover on M2.)
        EXPECT_EQ(std::count_if(p.wires.begin(), p.wires.end(), [](const rtRoutedPath::Wire& w) { return w.layer == 0; }),
                  ownGap ? 0 : 1);
        EXPECT_EQ(p.wires.back().layer, 1);
        EXPECT_EQ(p.vias.size(), 1u);
    }
}
