// Net geometry: wire boxes, the shapes of routed pieces, design objects'
// rectangles per router layer, target lists, path equality and net parts.

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "rtDetailRouter.h"
#include "rtNetGeometry.h"
#include "rt_routedesign.h"

namespace {

using cdb::Point;
using cdb::Rect;
using Wire = rtRoutedPath::Wire;

rtRoutedPath::Wire wireOf(int layer, std::vector<Point> pts, bool first = false, bool last = false)
{
    Wire w;
    w.layer = layer;
    w.points = std::move(pts);
    w.flushFirst = first;
    w.flushLast = last;
    return w;
}

using ShapeKey = std::tuple<int, int, int, int, int>;

// Metal as (layer, box), cuts as (-1 - cut, box), sorted.
std::vector<ShapeKey> keys(const rtGridShapes& s)
{
    std::vector<ShapeKey> out;
    for (const auto& m : s.metal)
        out.emplace_back(m.layer, m.box.x1, m.box.y1, m.box.x2, m.box.y2);
    for (const auto& [c, r] : s.cuts)
        out.emplace_back(-1 - c, r.x1, r.y1, r.x2, r.y2);
    std::sort(out.begin(), out.end());
    return out;
}

// A via rectangle turned by an orientation about the origin, then moved to
// at; worked out here from the orientation's turn or mirror.
Rect turnedAt(const Rect& r, orient_t o, Point at)
{
    auto map = [&](int x, int y) {
        switch (o) {
        case R90: return Point(-y, x);
        case R180: return Point(-x, -y);
        case R270: return Point(y, -x);
        case MX: return Point(x, -y);
        case MXR90: return Point(y, x);
        case MY: return Point(-x, y);
        case MYR90: return Point(-y, -x);
        default: return Point(x, y);
        }
    };
    const Point a = map(r.x1, r.y1), b = map(r.x2, r.y2);
    return Rect(std::min(a.x, b.x) + at.x, std::min(a.y, b.y) + at.y, std::max(a.x, b.x) + at.x,
                std::max(a.y, b.y) + at.y);
}

class rtNetGeometry : public rtRoutedDesignFixture {};

} // namespace

// Segment boxes: grown by half except along the wire at a flush first or
// last point; a zero-length segment is grown on all sides, flush or not.
TEST(rtNetGeometryWire, wireRect)
{
    const Wire h = wireOf(0, {Point(0, 0), Point(100, 0)}, true, true);
    const Wire hFirst = wireOf(0, {Point(0, 0), Point(100, 0)}, true, false);
    const Wire hLastBack = wireOf(0, {Point(100, 0), Point(0, 0)}, false, true);
    const Wire vFirstDown = wireOf(0, {Point(0, 100), Point(0, 0)}, true, false);
    const Wire dot = wireOf(0, {Point(5, 5), Point(5, 5)}, true, true);
    const Wire bend = wireOf(0, {Point(0, 0), Point(100, 0), Point(100, 200)}, true, true);
    const Wire plain = wireOf(0, {Point(0, 0), Point(0, 300)});
    const struct {
        const Wire* w;
        size_t i;
        Rect want;
    } cases[] = {
        {&h, 1, Rect(0, -30, 100, 30)},
        {&hFirst, 1, Rect(0, -30, 130, 30)},
        {&hLastBack, 1, Rect(0, -30, 130, 30)},
        {&vFirstDown, 1, Rect(-30, -30, 30, 100)},
        {&dot, 1, Rect(-25, -25, 35, 35)},
        {&bend, 1, Rect(0, -30, 130, 30)},
        {&bend, 2, Rect(70, -30, 130, 200)},
        {&plain, 1, Rect(-30, -30, 30, 330)},
        {&bend, 0, Rect()},
        {&bend, 3, Rect()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wireRect(*c.w, c.i, 30), c.want) << "segment " << c.i;
}

// A listed layer and box is never listed twice, whatever its flag, pin or
// piece; the same box on another layer is a new target.
TEST(rtNetGeometryWire, addTarget)
{
    std::vector<rtTarget> list;
    addTarget(list, 0, Rect(0, 0, 10, 10), true, 3, -1);
    addTarget(list, 0, Rect(0, 0, 10, 10), false, -1, 4);
    addTarget(list, 1, Rect(0, 0, 10, 10), false, -1, 4);
    addTarget(list, 0, Rect(0, 0, 10, 11), false, 2, -1);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_TRUE(list[0].flag);
    EXPECT_EQ(list[0].pin, 3);
    EXPECT_EQ(list[0].piece, -1);
    EXPECT_EQ(list[1].layer, 1);
    EXPECT_EQ(list[1].piece, 4);
    EXPECT_EQ(list[2].box, Rect(0, 0, 10, 11));
}

// Equal paths and one difference at a time, the order of the vias included.
TEST(rtNetGeometryWire, samePath)
{
    rtRoutedPath a;
    a.wires = {wireOf(0, {Point(0, 0), Point(100, 0)}, true, false), wireOf(1, {Point(100, 0), Point(100, 90)})};
    a.vias = {{0, Point(100, 0), 0}, {1, Point(100, 90), 1}};
    a.wireLength = 190;
    a.points3 = {{0, 0, 0}, {100, 0, 0}, {100, 0, 1}};
    EXPECT_TRUE(samePath(a, a));
    const std::vector<void (*)(rtRoutedPath&)> changes = {
        [](rtRoutedPath& p) { std::swap(p.vias[0], p.vias[1]); },
        [](rtRoutedPath& p) { p.vias[1].variant = 0; },
        [](rtRoutedPath& p) { p.vias[0].at.x = 101; },
        [](rtRoutedPath& p) { p.vias[0].layer = 1; },
        [](rtRoutedPath& p) { p.vias.pop_back(); },
        [](rtRoutedPath& p) { p.wires[0].flushFirst = 0; },
        [](rtRoutedPath& p) { p.wires[1].flushLast = 1; },
        [](rtRoutedPath& p) { p.wires[1].layer = 2; },
        [](rtRoutedPath& p) { p.wires[1].points.back().y = 91; },
        [](rtRoutedPath& p) { p.wires[1].points.push_back(Point(100, 95)); },
        [](rtRoutedPath& p) { p.wires.pop_back(); },
        [](rtRoutedPath& p) { p.wireLength = 191; },
        [](rtRoutedPath& p) { p.points3[2].z = 2; },
        [](rtRoutedPath& p) { p.points3.pop_back(); },
    };
    for (size_t k = 0; k < changes.size(); ++k) {
        rtRoutedPath b = a;
        changes[k](b);
        EXPECT_FALSE(samePath(a, b)) << "change " << k;
        EXPECT_FALSE(samePath(b, a)) << "change " << k;
    }
    // The fill count and the patch counters are no part of the path.
    rtRoutedPath c = a;
    c.fillCount = 5;
    c.patched = 1;
    EXPECT_TRUE(samePath(a, c));
}

// The shapes of a net's pieces: a segment box per wire segment, the pads
// and cut of each via placed at its point (the variant's via, the chosen one
// out of range); pathShapes keeps what overlaps the box with area, from a
// first piece on, and with onlyChanged only pieces not in the design.
TEST_F(rtNetGeometry, pieceAndPathShapes)
{
    buildTech();
    // A second M1-M2 via with smaller pads, as variant 1 of cut 0.
    cdb::via* small = addVia("VS", m1, Rect(-35, -30, 35, 30), v1, Rect(-15, -15, 15, 15), m2, Rect(-35, -35, 35, 35));
    rt.m_cuts[0].vias = {rt.m_cuts[0].variant(0), small};
    rtDetailRouter router(cv, rt, nullptr);

    rtDetailRouter::NetState ns;
    ns.pieces.resize(3);
    rtRoutedPath& p0 = ns.pieces[0].path;
    p0.wires = {wireOf(0, {Point(0, 0), Point(1000, 0)}, false, true), wireOf(0, {Point(7, 7)})};
    p0.vias = {{0, Point(1000, 0), 1}, {0, Point(2000, 0), -1}, {0, Point(3000, 0), 2}, {5, Point(0, 0), 0}};
    p0.points3 = {{0, 0, 0}};
    rtRoutedPath& p1 = ns.pieces[1].path;
    p1.wires = {wireOf(1, {Point(1000, 0), Point(1000, 800)})};
    ns.pieces[1].commitPending = true;
    rtRoutedPath& p2 = ns.pieces[2].path;
    p2.wires = {wireOf(2, {Point(5000, 5000), Point(6000, 5000)})};
    ns.pieces[2].objects.push_back(rect(cv, Rect(5000, 4950, 6000, 5050), m3, nullptr)); // in the design

    const std::vector<ShapeKey> p0Shapes = {
        {-1, 985, -15, 1015, 15},                                             // VS cut
        {-1, 1980, -20, 2020, 20},   {-1, 2980, -20, 3020, 20},               // VA cuts
        {0, -30, -30, 1000, 30},                                              // flush-ended wire
        {0, 965, -30, 1035, 30},     {0, 1950, -30, 2050, 30}, {0, 2950, -30, 3050, 30},
        {1, 965, -35, 1035, 35},     {1, 1970, -50, 2030, 50}, {1, 2970, -50, 3030, 50},
    };
    const std::vector<ShapeKey> p1Shapes = {{1, 965, -35, 1035, 835}};
    const std::vector<ShapeKey> p2Shapes = {{2, 4950, 4950, 6050, 5050}};

    rtGridShapes all;
    router.pieceShapes(ns, all);
    std::vector<ShapeKey> want = p0Shapes;
    want.insert(want.end(), p1Shapes.begin(), p1Shapes.end());
    want.insert(want.end(), p2Shapes.begin(), p2Shapes.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(keys(all), want);

    const Rect everywhere(-10000, -10000, 10000, 10000);
    rtGridShapes got;
    router.pathShapes(ns, 1, everywhere, got, false);
    want = p1Shapes;
    want.insert(want.end(), p2Shapes.begin(), p2Shapes.end());
    EXPECT_EQ(keys(got), want);

    // Touching the box is not overlapping it: the wire ends at x = 1000
    // (flush), the pads reach to 1035.
    got = {};
    router.pathShapes(ns, 0, Rect(1035, -100, 1500, 100), got, false);
    EXPECT_TRUE(got.metal.empty() && got.cuts.empty());
    got = {};
    router.pathShapes(ns, 0, Rect(1034, 834, 1500, 900), got, false);
    EXPECT_EQ(keys(got), p1Shapes);

    got = {};
    router.pathShapes(ns, 0, everywhere, got, true);
    EXPECT_EQ(keys(got), p1Shapes);
    // Objectless pieces with lattice points count as changed when asked.
    router.m_options.objectlessChanged = true;
    got = {};
    router.pathShapes(ns, 0, everywhere, got, true);
    want = p0Shapes;
    want.insert(want.end(), p1Shapes.begin(), p1Shapes.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(keys(got), want);
}

// A design object's rectangles on one router layer, per figure type, and a
// via instance's pads turned by each of the eight orientations about its
// origin; a placement transform then moves every box.
TEST_F(rtNetGeometry, objRects)
{
    cdb::dbObj* onM1 = rect(cv, Rect(0, 0, 100, 50), m1, nullptr);
    cdb::dbObj* onPin = rect(cv, Rect(0, 0, 70, 40), pin1, nullptr);
    cdb::dbObj* onBlk = rect(cv, Rect(10, 10, 30, 40), blk1, nullptr);
    cdb::dbObj* onM2 = rect(cv, Rect(0, 0, 100, 50), m2, nullptr);
    Point bendPts[3] = {Point(0, 0), Point(1000, 0), Point(1000, 500)};
    cdb::dbObj* bend = cv->dbCreatePath(bendPts, 3, m1, 60, PATH_FLUSH, 0, 0);
    Point polyPts[5] = {Point(0, 0), Point(300, 0), Point(300, 100), Point(100, 100), Point(100, 300)};
    cdb::dbObj* poly = cv->dbCreatePolygon(polyPts, 5, m2, true);
    buildTech();

    std::vector<Rect> out{Rect(1, 1, 2, 2)};
    const cdb::transform id;
    const struct {
        cdb::dbObj* obj;
        int layer;
        std::vector<Rect> want;
    } figures[] = {
        {onM1, 0, {Rect(0, 0, 100, 50)}},
        {onPin, 0, {Rect(0, 0, 70, 40)}},
        {onBlk, 0, {Rect(10, 10, 30, 40)}},
        {onM2, 0, {}},
        {onM2, 1, {Rect(0, 0, 100, 50)}},
        // Segments meet with their corner filled: inner ends reach half the width on.
        {bend, 0, {Rect(0, -30, 1030, 30), Rect(970, -30, 1030, 500)}},
        {poly, 1, {Rect(0, 0, 300, 300)}},
        {onM1, 7, {}},
        {nullptr, 0, {}},
    };
    for (const auto& f : figures) {
        objRects(f.obj, id, rt, f.layer, out);
        EXPECT_EQ(out, f.want) << "layer " << f.layer;
    }

    const Rect vaM1(-50, -30, 50, 30), vaM2(-30, -50, 30, 50);
    const orient_t orients[8] = {R0, R90, R180, R270, MX, MXR90, MY, MYR90};
    const Point at(4000, 1000);
    for (orient_t o : orients) {
        cdb::viaInst* vi = via(cv, "VA", at, o, nullptr);
        objRects(vi, id, rt, 0, out);
        EXPECT_EQ(out, std::vector<Rect>{turnedAt(vaM1, o, at)}) << "orientation " << int(o);
        objRects(vi, id, rt, 1, out);
        EXPECT_EQ(out, std::vector<Rect>{turnedAt(vaM2, o, at)}) << "orientation " << int(o);
        objRects(vi, id, rt, 2, out);
        EXPECT_TRUE(out.empty());
        // Placed by an instance turned a quarter and moved.
        const cdb::transform place(R90, 1.0, Point(100, 200));
        objRects(vi, place, rt, 0, out);
        const Rect local = turnedAt(vaM1, o, at);
        EXPECT_EQ(out, std::vector<Rect>{turnedAt(local, R90, Point(100, 200))}) << "orientation " << int(o);
    }
    objRects(bend, cdb::transform(R180, 1.0, Point(0, 0)), rt, 0, out);
    EXPECT_EQ(out, (std::vector<Rect>{Rect(-1030, -30, 0, 30), Rect(-1030, -500, -970, 30)}));
}

// Parts of a net: the pieces join terminals 0 and 2 and leave 1 alone;
// parts are named by their lowest element, links out of range join nothing.
TEST_F(rtNetGeometry, netParts)
{
    buildTech();
    rtDetailRouter router(cv, rt, nullptr);
    rtDetailRouter::NetState ns;
    ns.terminals.resize(4);
    ns.pieces.resize(3);
    ns.pieces[0].links = {0, -1, 1, -1};
    ns.pieces[1].links = {2, 9, -1, 7};
    ns.pieces[2].links = {3, -5, -1, -1};
    std::vector<int> tp, pp;
    EXPECT_EQ(router.netParts(ns, tp, pp), 0);
    EXPECT_EQ(tp, (std::vector<int>{0, 1, 0, 3}));
    EXPECT_EQ(pp, (std::vector<int>{0, 0, 3}));
    // Equal groups: the one met first from terminal 0 up wins.
    ns.pieces[0].links = {1, 3, -1, -1};
    ns.pieces[1].links = {0, 2, -1, -1};
    ns.pieces.pop_back();
    EXPECT_EQ(router.netParts(ns, tp, pp), 0);
    ns.pieces[1].links = {-1, -1, -1, -1};
    EXPECT_EQ(router.netParts(ns, tp, pp), 1);
    ns.terminals.clear();
    EXPECT_EQ(router.netParts(ns, tp, pp), 0);
    EXPECT_TRUE(tp.empty());
    EXPECT_EQ(pp, (std::vector<int>{0, 1}));
}
