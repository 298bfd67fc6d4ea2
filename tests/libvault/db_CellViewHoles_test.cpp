#include <gtest/gtest.h>

#include <boost/polygon/polygon.hpp>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "db_CellView.h"
#include "db_Arc.h"
#include "db_Ellipse.h"
#include "db_Label.h"
#include "db_Group.h"
#include "db_HoleCut.h"
#include "db_Net.h"
#include "db_Path.h"
#include "db_PathStyle.h"
#include "db_Pin.h"
#include "db_Polygon.h"
#include "db_Rectangle.h"
#include "db_Techfile.h"
#include "db_testlog.h"
#include "db_testutil.h"
#include "db_viafixture.h"

namespace {

namespace bp = boost::polygon;
using namespace boost::polygon::operators;
using bpSet = bp::polygon_set_data<long long>;
using cdb::Point;
using cdb::Rect;
using Ring = std::vector<Point>;

Ring outlineOf(const cdb::shape* s)
{
    std::unique_ptr<Point[]> pts(s->ptlist());
    return pts ? Ring(pts.get(), pts.get() + s->nPoints()) : Ring();
}

// The region a ring encloses, as Boost.Polygon sees it: the two sides of a
// zero-width bridge cancel.
bpSet regionOf(const Ring& ring)
{
    std::vector<bp::point_data<long long>> pts;
    for (const Point& p : ring)
        pts.emplace_back(p.x, p.y);
    bp::polygon_data<long long> poly;
    poly.set(pts.begin(), pts.end());
    bpSet set;
    set.insert(poly);
    return set;
}

Ring square(int x, int y, int side) { return {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}}; }

int turnSign(const Point& a, const Point& b, const Point& c)
{
    const long long v =
        (long long)(b.x - a.x) * (c.y - a.y) - (long long)(b.y - a.y) * (c.x - a.x);
    return (v > 0) - (v < 0);
}

// The number of pairs of outline edges that cross at a point inside both.
// Edges along the bridge only overlap or touch, which is not crossing.
int crossings(const Ring& r)
{
    int count = 0;
    const size_t n = r.size();
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) {
            const Point &a = r[i], &b = r[(i + 1) % n], &c = r[j], &d = r[(j + 1) % n];
            if (turnSign(a, b, c) * turnSign(a, b, d) < 0 && turnSign(c, d, a) * turnSign(c, d, b) < 0)
                ++count;
        }
    return count;
}

// The cut outline encloses exactly the outer ring minus the holes, and does
// not cross itself.
void expectCut(const cdb::shape* s, const Ring& outer, const std::vector<Ring>& holes)
{
    ASSERT_NE(s, nullptr);
    const Ring cut = outlineOf(s);
    bpSet expected = regionOf(outer);
    for (const Ring& h : holes)
        expected -= regionOf(h);
    const bpSet got = regionOf(cut);
    bpSet difference = got;
    difference ^= expected;
    EXPECT_EQ(bp::area(difference), 0.0) << "area " << bp::area(got) << " expected " << bp::area(expected);
    EXPECT_EQ(crossings(cut), 0);
    double holeArea = 0;
    for (const Ring& h : holes)
        holeArea += std::fabs(bp::area(regionOf(h)));
    EXPECT_DOUBLE_EQ(std::fabs(s->area()), bp::area(regionOf(outer)) - holeArea);
}

using holes = viaFixture;

TEST_F(holes, squareHoleInARectangleReplacesAndFreesTheRectangle)
{
    cdb::rectangle* r = cv->dbCreateRect(Rect(0, 0, 100, 80), 10, false);
    cdb::net* n = cv->dbCreateNet("gnd");
    r->setNet(n, true);
    r->dbAddProp("kind", "plate");
    cdb::pin* p = cv->dbCreatePin("G", n, INOUT);
    cv->dbCreatePort(p, r);
    cdb::group* g = cv->dbCreateGroup("g", Point(0, 0), R0);
    g->addObject(r);

    Ring hole = square(40, 30, 20);
    cdb::shape* cut = cv->dbCreateHole(hole.data(), 4, 10, nullptr);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->objType(), 9);
    expectCut(cut, Ring{{0, 0}, {100, 0}, {100, 80}, {0, 80}}, {hole});
    // The polygon holds the rectangle's place: net, properties, group and
    // port; the group lost the rectangle, which only its destruction does.
    EXPECT_EQ(cut->getNet(), n);
    EXPECT_STREQ(cut->dbGetStringProp("kind"), "plate");
    ASSERT_EQ(g->size(), 1u);
    EXPECT_EQ(g->members()[0], cut);
    ASSERT_EQ(p->getNumPorts(), 1);
    EXPECT_EQ(*p->ports()->begin(), cut);
    EXPECT_TRUE(cut->isPort());
    cv->update(false);
    EXPECT_EQ(cv->getNumShapes(10), 1);
}

TEST_F(holes, squareHoleInAnLShapedPolygon)
{
    const Ring outer{{0, 0}, {100, 0}, {100, 40}, {40, 40}, {40, 100}, {0, 100}};
    cdb::shape* poly = cv->dbCreatePolygon(const_cast<Point*>(outer.data()), 6, 10, false);
    const Ring inFoot = square(60, 10, 20), inLeg = square(10, 60, 20);
    EXPECT_EQ(cv->dbCreateHole(const_cast<Point*>(inFoot.data()), 4, 10, poly), poly);
    EXPECT_EQ(cv->dbCreateHole(const_cast<Point*>(inLeg.data()), 4, 10, poly), poly);
    expectCut(poly, outer, {inFoot, inLeg});
}

// A notch rises between the hole and the outline's nearest vertex and
// vertical edge on the hole's line: the bridge drops to the bottom edge
// instead of cutting through the notch.
TEST_F(holes, bridgeDoesNotCutThroughTheOutline)
{
    const Ring outer{{0, 20}, {10, 0}, {35, 0}, {40, 30}, {45, 0}, {100, 0}, {100, 100}, {30, 100}, {30, 20}};
    cdb::shape* poly = cv->dbCreatePolygon(const_cast<Point*>(outer.data()), unsigned(outer.size()), 10, true);
    const Ring hole = square(50, 20, 10);
    EXPECT_EQ(cv->dbCreateHole(const_cast<Point*>(hole.data()), 4, 10, poly), poly);
    expectCut(poly, outer, {hole});
}

// Without axis-parallel edges the bridge follows the nearer of the rays to
// the left and downwards.
TEST_F(holes, diamondTakesTheRayCrossing)
{
    const Ring outer{{50, 0}, {100, 50}, {50, 100}, {0, 50}};
    cdb::shape* poly = cv->dbCreatePolygon(const_cast<Point*>(outer.data()), 4, 10, false);
    const Ring hole = square(40, 45, 10);
    EXPECT_EQ(cv->dbCreateHole(const_cast<Point*>(hole.data()), 4, 10, poly), poly);
    expectCut(poly, outer, {hole});
}

TEST(holeCut, horizontalBridgeToAVertexOnTheHolesLine)
{
    // The vertex (10, 20) on B's line ends a horizontal edge and comes
    // before any edge that touches the line left of B.
    const Ring outer{{10, 20}, {10, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 20}};
    const Ring hole{{50, 20}, {50, 30}, {60, 30}, {60, 20}}; // clockwise from B
    Ring out;
    ASSERT_TRUE(cdb::keyholeCut(outer, hole, out));
    const Ring expected{{10, 20}, {50, 20}, {50, 20}, {50, 30}, {60, 30}, {60, 20}, {50, 20}, {10, 20},
                        {10, 0},  {100, 0}, {100, 100}, {0, 100}, {0, 20}};
    EXPECT_EQ(out, expected);
    EXPECT_EQ(out.size(), outer.size() + hole.size() + 3);
    EXPECT_FALSE(cdb::keyholeCut(Ring(), hole, out));
}

TEST_F(holes, largerOfNestedFiguresReceivesTheHole)
{
    cdb::rectangle* small = cv->dbCreateRect(Rect(20, 20, 80, 80), 10, false);
    cv->dbCreateRect(Rect(0, 0, 100, 100), 10, false);
    cdb::rectangle* elsewhere = cv->dbCreateRect(Rect(500, 500, 600, 600), 10, false);
    const Ring hole = square(40, 40, 10);
    // The given target does not hold the hole: the layer is searched.
    cdb::shape* cut = cv->dbCreateHole(const_cast<Point*>(hole.data()), 4, 10, elsewhere);
    ASSERT_NE(cut, nullptr);
    expectCut(cut, square(0, 0, 100), {hole});
    EXPECT_EQ(small->objType(), 5);
    EXPECT_EQ(small->bBox(), Rect(20, 20, 80, 80));
}

TEST_F(holes, holesNoFigureHolds)
{
    const short m1 = lib->tech()->createLayer("metal1", "drawing", false);
    cv->dbCreateRect(Rect(0, 0, 100, 100), m1, false);
    messageLog log;
    const Ring away = square(500, 500, 10), across = square(90, 90, 20);
    EXPECT_EQ(cv->dbCreateHole(const_cast<Point*>(away.data()), 4, m1, nullptr), nullptr);
    EXPECT_EQ(cv->dbCreateHole(const_cast<Point*>(across.data()), 4, m1, nullptr), nullptr);
    EXPECT_EQ(log.all(), "# ERROR: No shape found for hole on layer metal1 drawing with bbox (500 500) (510 510)\n"
                         "# ERROR: No valid shape found for hole on layer metal1 drawing with bbox (90 90) (110 110)\n");

    cdb::rectangle* holeShape = cv->dbCreateRect(Rect(10, 10, 20, 20), m1, false);
    EXPECT_EQ(thrownText([&] { cv->dbCreateHole(holeShape, nullptr); }).rfind("NULL Pointer: shape pointer\n", 0), 0u);
}

// A path is cut in its outline's polygon form; the path itself is freed.
TEST_F(holes, pathReceivesAHole)
{
    Point centre[2] = {{0, 50}, {200, 50}};
    cdb::path* wire = cv->dbCreatePath(centre, 2, 10, 100, db_PathStyle(0), 0, 0);
    cdb::group* g = cv->dbCreateGroup("g", Point(0, 0), R0);
    g->addObject(wire);
    const Ring hole = square(50, 25, 20);
    cdb::shape* cut = cv->dbCreateHole(const_cast<Point*>(hole.data()), 4, 10, nullptr);
    ASSERT_NE(cut, nullptr);
    expectCut(cut, Ring{{0, 0}, {200, 0}, {200, 100}, {0, 100}}, {hole});
    ASSERT_EQ(g->size(), 1u);
    EXPECT_EQ(g->members()[0], cut);

    messageLog log;
    EXPECT_EQ(cv->dbCreateHole(const_cast<Point*>(hole.data()), 4, -4, nullptr), nullptr);
    EXPECT_EQ(log.all(), "# ERROR: No shape found for hole on layer unknown unknown with bbox (50 25) (70 45)\n");
    EXPECT_EQ(cv->getLpp(-4), nullptr);
}

// An ellipse holds a hole only inside its polygon, not in the corners of its
// box; an arc and a label have no polygon form and receive no hole.
TEST_F(holes, curvesAndLabels)
{
    cdb::ellipse* e = cv->dbCreateCircle(Point(0, 0), 100, 10, 64);
    const Ring corner = square(80, 80, 10), middle = square(-10, -10, 20);
    messageLog log;
    EXPECT_EQ(cv->dbCreateHole(const_cast<Point*>(corner.data()), 4, 10, e), nullptr);
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.all().rfind("# ERROR: No valid shape found for hole", 0), 0u);

    cdb::arc* a = cv->dbCreateArc(Point(500, 0), 100, 100, 0, 180, 11);
    const Ring underArc = square(490, 10, 20);
    EXPECT_EQ(cv->dbCreateHole(const_cast<Point*>(underArc.data()), 4, 11, a), nullptr);
    cdb::label* l = cv->dbCreateLabel(Point(0, 0), "text", R0, 1.0, bottomLeft, 12);
    EXPECT_EQ(cv->dbCreateHole(const_cast<Point*>(middle.data()), 4, 12, l), nullptr);

    // The bridge foot on a slanted chord is rounded to the unit: the area
    // may differ by a sliver.
    const double circleArea = bp::area(regionOf(outlineOf(e)));
    cdb::shape* cut = cv->dbCreateHole(const_cast<Point*>(middle.data()), 4, 10, e);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->objType(), 9);
    EXPECT_NEAR(cut->area(), circleArea - 400, 20);
    EXPECT_EQ(crossings(outlineOf(cut)), 0);
}

TEST_F(holes, holeGivenAsAShape)
{
    cdb::shape* poly = cv->dbCreatePolygon(const_cast<Point*>(square(0, 0, 100).data()), 4, 10, true);
    cdb::rectangle* holeShape = cv->dbCreateRect(Rect(10, 10, 30, 20), 11, false);
    EXPECT_EQ(cv->dbCreateHole(holeShape, poly), poly);
    expectCut(poly, square(0, 0, 100), {{{10, 10}, {30, 10}, {30, 20}, {10, 20}}});
    EXPECT_EQ(holeShape->bBox(), Rect(10, 10, 30, 20)); // the hole shape stays
    cdb::polygon empty;
    EXPECT_EQ(cv->dbCreateHole(&empty, poly), nullptr);
}

TEST_F(holes, createHolesCountsTheHolesJoined)
{
    cdb::rectangle* r = cv->dbCreateRect(Rect(0, 0, 100, 100), 10, false);
    const Ring outer{{200, 0}, {300, 0}, {300, 50}, {250, 50}, {250, 100}, {200, 100}};
    cdb::shape* poly = cv->dbCreatePolygon(const_cast<Point*>(outer.data()), 6, 10, false);
    cdb::ellipse* e = cv->dbCreateCircle(Point(500, 500), 100, 10, 64);
    cdb::group* g = cv->dbCreateGroup("replaced", Point(0, 0), R0);
    g->addObject(r);
    g->addObject(e);

    auto spec = [](const Ring& ring, cdb::shape* target = nullptr) {
        cdb::cellView::holeSpec s;
        for (const Point& p : ring) {
            s.x.push_back(p.x);
            s.y.push_back(p.y);
        }
        s.target = target;
        return s;
    };
    std::vector<cdb::cellView::holeSpec> specs{spec(square(10, 10, 20)), spec(square(60, 60, 20)),
                                               spec(square(210, 10, 20), poly), spec(square(480, 480, 40))};
    specs.push_back(spec({{1, 1}, {2, 2}}));   // too few points
    auto uneven = spec(square(40, 40, 5));
    uneven.y.pop_back();                        // x and y differ in length
    specs.push_back(uneven);
    // Inside the rectangle but on its left side: no bridge can be found.
    specs.push_back(spec({{0, 40}, {10, 40}, {10, 50}, {0, 50}}));
    specs.push_back(spec(square(900, 900, 10))); // held by nothing

    messageLog log;
    EXPECT_EQ(cv->dbCreateHoles(specs, 10), 4);
    EXPECT_EQ(log.all(), std::string("# ERROR: No shape found for hole on layer ") + cv->getLpp(10)->m_layerName + " " +
                             cv->getLpp(10)->m_purpose + " with bbox (900 900) (910 910)\n" +
                             "# WARNING: No edge found for cutpoint at 0, 40\n");
    expectCut(poly, outer, {square(210, 10, 20)});
    // The rectangle and the ellipse were replaced by polygons and freed.
    ASSERT_EQ(g->size(), 2u);
    for (cdb::dbObj* member : g->members())
        EXPECT_EQ(member->objType(), 9);
    cdb::shape* fromRect = static_cast<cdb::shape*>(g->members()[0]);
    expectCut(fromRect, square(0, 0, 100), {square(10, 10, 20), square(60, 60, 20)});
    cv->update(false);
    EXPECT_EQ(cv->getNumShapes(10), 3);
}

TEST_F(holes, roundCornersOfASquare)
{
    cdb::shape* sq = cv->dbCreatePolygon(const_cast<Point*>(square(0, 0, 10000).data()), 4, 10, true);
    cdb::shape* rounded = cv->roundCorners(sq, 1000, 1000, 4, 0);
    ASSERT_NE(rounded, nullptr);
    EXPECT_EQ(rounded->layer(), 10);
    const Ring pts = outlineOf(rounded);
    // Corner by corner, counter-clockwise from the lowest corner, each arc
    // about a centre 1000 inside its corner, from the tangent point on the
    // incoming edge in steps of pi/8 (the last step may fall just short).
    const Point centres[4] = {{1000, 1000}, {9000, 1000}, {9000, 9000}, {1000, 9000}};
    int corner = 0, onCorner = 0;
    double previous = 0;
    for (const Point& p : pts) {
        auto radiusAbout = [&p](const Point& c) { return std::hypot(p.x - c.x, p.y - c.y); };
        if (onCorner > 0 && std::fabs(radiusAbout(centres[corner]) - 1000) > 1.0) {
            EXPECT_GE(onCorner, 4);
            ++corner;
            onCorner = 0;
        }
        ASSERT_LT(corner, 4);
        EXPECT_NEAR(radiusAbout(centres[corner]), 1000, 1.0) << corner;
        const double a = std::atan2(p.y - centres[corner].y, p.x - centres[corner].x);
        if (onCorner > 0) {
            EXPECT_NEAR(std::remainder(a - previous, 2 * M_PI), M_PI / 8, 0.002) << corner;
        }
        previous = a;
        ++onCorner;
    }
    EXPECT_EQ(corner, 3);
    EXPECT_GE(pts.size(), 16u);
    EXPECT_EQ(pts[0], Point(0, 1000)); // the tangent point on the incoming edge
    EXPECT_EQ(cv->getNumShapes(10), 2); // the square stays

    cdb::shape* snapped = cv->roundCorners(sq, 1000, 1000, 7, 0.005);
    for (const Point& p : outlineOf(snapped)) {
        EXPECT_EQ(p.x % 5, 0);
        EXPECT_EQ(p.y % 5, 0);
    }
}

TEST_F(holes, roundCornersConcaveAndRefusals)
{
    const Ring outer{{0, 0}, {6000, 0}, {6000, 3000}, {3000, 3000}, {3000, 6000}, {0, 6000}};
    cdb::shape* ell = cv->dbCreatePolygon(const_cast<Point*>(outer.data()), 6, 10, true);
    cdb::shape* rounded = cv->roundCorners(ell, 500, 1000, 6, 0);
    ASSERT_NE(rounded, nullptr);
    // A fillet's centre lies its radius off both edges, inside a convex
    // corner and outside a concave one: the corner plus r·(d0 + d2) with d0
    // and d2 the unit directions to the neighbours.
    struct circle {
        double x, y, r;
    };
    std::vector<circle> circles;
    for (size_t i = 0; i < outer.size(); ++i) {
        const Point& p0 = outer[(i + outer.size() - 1) % outer.size()];
        const Point& p1 = outer[i];
        const Point& p2 = outer[(i + 1) % outer.size()];
        const bool concave = turnSign(p0, p1, p2) < 0;
        const double r = concave ? 500 : 1000;
        auto unit = [](const Point& from, const Point& to, double& ux, double& uy) {
            const double len = std::hypot(to.x - from.x, to.y - from.y);
            ux = (to.x - from.x) / len;
            uy = (to.y - from.y) / len;
        };
        double ax, ay, bx, by;
        unit(p1, p0, ax, ay);
        unit(p1, p2, bx, by);
        circles.push_back({p1.x + r * (ax + bx), p1.y + r * (ay + by), r});
    }
    const Ring pts = outlineOf(rounded);
    EXPECT_GE(pts.size(), 6u * 2);
    for (const Point& p : pts) {
        double best = HUGE_VAL;
        for (const circle& c : circles)
            best = std::min(best, std::fabs(std::hypot(p.x - c.x, p.y - c.y) - c.r));
        EXPECT_LE(best, 1.0) << p.x << " " << p.y;
    }

    messageLog log;
    EXPECT_EQ(cv->roundCorners(ell, 1, 1, 0, 0), nullptr);
    EXPECT_EQ(cv->roundCorners(ell, 1, 1, -3, 0), nullptr);
    EXPECT_EQ(log.all(), "# ERROR: Invalid number of steps 0 in roundCorners\n"
                         "# ERROR: Invalid number of steps -3 in roundCorners\n");
    EXPECT_EQ(thrownText([&] { cv->roundCorners(nullptr, 1, 1, 4, 0); }).rfind("NULL Pointer: shape pointer\n", 0), 0u);
    cdb::polygon empty;
    empty.setLayer(10);
    cdb::shape* nothing = cv->roundCorners(&empty, 1, 1, 4, 0);
    ASSERT_NE(nothing, nullptr);
    EXPECT_EQ(nothing->nPoints(), 0u);
}

} // namespace
