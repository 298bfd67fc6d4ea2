/*
 * Checks the integer Edge and its floating-point twin EdgeF, mostly by running one table of cases
 * through both so that the two classes must agree. The tests go from plain values and rounding to
 * the signed area, and then to what builds on such geometry: intersection, containment, distance,
 * projection and the crossing of boxes and rings. Much of what they pin down is how fractions
 * become integers, which differs between methods: some truncate, some send halves away from zero
 * and some send halves upward. Swapping one rounding for another therefore breaks expectations
 * here.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "db_Edge.h"
#include "db_EdgeF.h"
#include "db_Rect.h"
#include "db_testutil.h"

using cdb::Edge;
using cdb::EdgeF;
using cdb::Point;
using cdb::PointF;
using cdb::Rect;

namespace {

// Runs left to right along y = 0, so points above it have a positive signed area and points below
// it a negative one.
const Edge kBottom(0, 0, 10, 0);

} // namespace

TEST(dbEdge, ValueSemantics)
{
    Edge e(1, 2, 3, 4);
    e.tag = 77;
    Edge f;
    f.tag = 5;
    f = e;
    EXPECT_EQ(f.tag, 5) << "assignment copies the end points only";
    EXPECT_EQ(f, e);
    EXPECT_NE(e, Edge(3, 4, 1, 2)) << "an edge differs from its reverse";
    f.offset(1, -1);
    EXPECT_EQ(f, Edge(2, 1, 4, 3));
    EXPECT_TRUE(Edge::Xor(true, false));
    EXPECT_FALSE(Edge::Xor(true, true));
}

TEST(dbEdge, LengthsAndRounding)
{
    EXPECT_EQ(Edge(0, 0, 3, 3).length(), 4);
    EXPECT_EQ(Edge(0, 0, 3, 4).length(), 5);
    EXPECT_EQ(Edge(0, 0, 0, 0).length(), 0);
    // EdgeF answers a whole number here too: sqrt(18) is about 4.24 and comes back as 4.0.
    EXPECT_EQ(EdgeF(0, 0, 3, 3).length(), 4.0);
    // Halves go away from zero here, -2.5 to -3 and 2.5 to 3. The intersection and projection
    // methods below treat negative halves differently.
    EXPECT_EQ(Edge::round(-2.5), -3);
    EXPECT_EQ(Edge::round(2.5), 3);
    EXPECT_EQ(Edge::round(-2.4), -2);
    EXPECT_EQ(EdgeF::round(-0.5), -1);
}

TEST(dbEdge, AreaColinearBetween)
{
    // The value is the cross product of the edge and the vector to the point, twice the area of
    // the triangle: 10 * 3 - 0 * 5 = 30.
    EXPECT_EQ(kBottom.area2(Point(5, 3)), 30);
    EXPECT_EQ(kBottom.area2(Point(5, -3)), -30);
    EXPECT_TRUE(kBottom.colinear(Point(-100, 0)));
    EXPECT_FALSE(kBottom.colinear(Point(1, 1)));
    // The coordinate differences of 2000000000 still fit in 32 bits, but their product, 4 * 10^18,
    // needs 64.
    EXPECT_EQ(Edge(-1000000000, -1000000000, 1000000000, 1000000000).area2(Point(-1000000000, 1000000000)),
              4000000000000000000LL)
        << "exact in 64 bits";

    // A point is between when it is on the line and within the end points, both included. The
    // reversed and vertical rows make sure the answer depends neither on the edge's direction nor
    // on x alone.
    struct Case {
        Edge e;
        Point q;
        bool between;
    };
    const Case cases[] = {
        {kBottom, {0, 0}, true},          {kBottom, {10, 0}, true},     {kBottom, {11, 0}, false},
        {kBottom, {5, 1}, false},         {{10, 0, 0, 0}, {3, 0}, true}, {{0, 0, 0, 10}, {0, 5}, true},
        {{0, 10, 0, 0}, {0, 11}, false},  {{0, 0, 4, 4}, {2, 2}, true},  {{0, 0, 4, 4}, {5, 5}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.e.between(c.q), c.between) << c.q.x << "," << c.q.y;
        EXPECT_EQ(EdgeF(c.e).between(PointF(c.q)), c.between) << c.q.x << "," << c.q.y;
    }
    // The cross product is 10 * 0.09 = 0.9 here and 10 * 0.1 = 1 in the next check, which is
    // enough to leave the line. The area below is truncated as well: -1.9 becomes -1.
    EXPECT_TRUE(EdgeF(0, 0, 10, 0).colinear(PointF(5, 0.09))) << "|cross| < 1 counts as on the line";
    EXPECT_FALSE(EdgeF(0, 0, 10, 0).colinear(PointF(5, 0.1)));
    EXPECT_EQ(EdgeF(0, 0, 10, 0).area2(PointF(5, -0.19)), -1);
}

TEST(dbEdge, Intersections)
{
    // touch is the answer when meeting at an end point counts, proper when it does not. code is 0
    // for parallel edges, even overlapping ones, 1 for a meeting point on the edges and 2 for one
    // where only the extended lines meet. The later end point test shows a case where 1 is looser
    // than that.
    struct Case {
        Edge a, b;
        bool touch, proper;
        int code;
        Point at;
    };
    // Parallel edges must leave the output point alone, so it starts from a value that no other
    // row expects.
    const Point kUnset(-99, -99);
    const Case cases[] = {
        {kBottom, {5, -5, 5, 5}, true, true, 1, {5, 0}},
        {kBottom, {10, 0, 10, 5}, true, false, 1, {10, 0}},
        {kBottom, {20, -5, 20, 5}, false, false, 2, {20, 0}},
        {kBottom, {5, 0, 15, 0}, false, false, 0, kUnset},
        {kBottom, {2, 0, 8, 0}, false, false, 0, kUnset},
        {kBottom, {0, 3, 10, 3}, false, false, 0, kUnset},
        {kBottom, {5, 1, 5, 8}, false, false, 2, {5, 0}},
        {{0, 0, 10, 10}, {0, 10, 10, 0}, true, true, 1, {5, 5}},
        {{0, 0, 3, 1}, {0, 1, 3, 0}, true, true, 1, {1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.b.p1.x << "," << c.b.p1.y << "-" << c.b.p2.x << "," << c.b.p2.y);
        EXPECT_EQ(c.a.intersects(c.b, true), c.touch);
        EXPECT_EQ(c.a.intersects(c.b, false), c.proper);
        EXPECT_EQ(EdgeF(c.a).intersects(EdgeF(c.b), true), c.touch);
        EXPECT_EQ(EdgeF(c.a).intersects(EdgeF(c.b), false), c.proper);
        Point at = kUnset;
        EXPECT_EQ(c.a.intersects(c.b, at), c.code);
        EXPECT_EQ(at, c.at);
    }
    // The integer intersection truncates, the line intersection rounds (R).
    Point at;
    EXPECT_EQ(Edge(0, 0, 3, 1).intersects(Edge(0, 1, 3, 0), at), 1);
    EXPECT_EQ(at, Point(1, 0));
    // The lines meet at (1.5, 0.5), which the call above cut to (1, 0) and this one rounds to (2,
    // 1). Halves go upward, so in the next check (-1.5, -0.5) becomes (-1, 0), unlike Edge::round.
    EXPECT_EQ(Edge(0, 0, 3, 1).intersectsAt(Edge(0, 1, 3, 0)), Point(2, 1));
    EXPECT_EQ(Edge(0, 0, -3, -1).intersectsAt(Edge(0, -1, -3, 0)), Point(-1, 0));
    EXPECT_EQ(kBottom.intersectsAt(Edge(5, -5, 5, 5)), Point(5, 0));
    EXPECT_EQ(kBottom.intersectsAt(Edge(20, 1, 20, 2)), Point(20, 0)) << "lines, not segments";
    PointF atF;
    EXPECT_EQ(EdgeF(0, 0, 3, 1).intersects(EdgeF(0, 1, 3, 0), atF), 1);
    EXPECT_EQ(atF, PointF(1.5, 0.5));
    EXPECT_EQ(EdgeF(0, 0, 3, 1).intersectsAt(EdgeF(0, 1, 3, 0)), PointF(1.5, 0.5));

    EXPECT_EQ(thrownText([] { kBottom.intersectsAt(Edge(0, 3, 10, 3)); }),
              "Assertion failed: denom != 0.0\n [file db_Edge line 381]\n");
    // The two edges share the point (1, 1), but they have the same direction, so the denominator
    // is 0 and the call throws all the same.
    EXPECT_EQ(thrownText([] { EdgeF(0, 0, 1, 1).intersectsAt(EdgeF(1, 1, 2, 2)); }),
              "Assertion failed: denom != 0.0\n [file db_Edge line 1105]\n");
}

TEST(dbEdge, EndPointCodesIgnoreTheOtherParameter)
{
    // s = 0 (this edge's start lies on the other line) answers 1 even though
    // the point is far outside the other segment.
    Point at;
    EXPECT_EQ(Edge(0, 0, 0, 10).intersects(Edge(100, 0, 200, 0), at), 1);
    EXPECT_EQ(at, Point(0, 0));
}

TEST(dbEdge, ContainsAndColinearity)
{
    const Edge diag(0, 0, 10, 10);
    EXPECT_FALSE(diag.contains(Point(0, 0), false));
    EXPECT_TRUE(diag.contains(Point(0, 0), true));
    EXPECT_TRUE(diag.contains(Point(5, 5), false));
    EXPECT_FALSE(diag.contains(Point(11, 11), true));
    EXPECT_FALSE(diag.contains(Point(5, 6), true));
    const EdgeF diagF(diag);
    EXPECT_FALSE(diagF.contains(PointF(0, 0), false));
    EXPECT_TRUE(diagF.contains(PointF(5, 5), false));
    // The overload taking an integer Point compares it with rounded end points, while the PointF
    // overload compares exactly. That is why the edge starting at (-0.4, -0.4) refuses Point(0, 0)
    // as an end below but accepts PointF(0, 0) as an inner point.
    EXPECT_TRUE(diagF.contains(Point(5, 5), false));
    EXPECT_FALSE(EdgeF(0.4, 0.4, 10, 10).contains(Point(0, 0), true)) << "outside the box";
    EXPECT_FALSE(EdgeF(-0.4, -0.4, 10, 10).contains(Point(0, 0), false)) << "end point rounds to (0, 0)";
    EXPECT_TRUE(EdgeF(-0.4, -0.4, 10, 10).contains(PointF(0, 0), false));

    // Lying on one line is not enough for isColinear: one edge must also lie within the other,
    // whichever is asked, so the partial overlap in the first row fails. parallel is tolerant: a
    // rise of 1 over 10 passes, a rise of 11 over 10 does not.
    struct Case {
        Edge a, b;
        bool colinear, parallel;
    };
    const Case cases[] = {
        {kBottom, {5, 0, 15, 0}, false, true}, {kBottom, {2, 0, 8, 0}, true, true},
        {kBottom, {8, 0, 2, 0}, true, true},   {{2, 0, 8, 0}, kBottom, true, true},
        {kBottom, {2, 1, 8, 1}, false, true},  {kBottom, {0, 0, 10, 1}, false, true},
        {kBottom, {0, 0, 10, 11}, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a.isColinear(c.b), c.colinear);
        EXPECT_EQ(c.a.parallel(c.b), c.parallel);
        EXPECT_EQ(EdgeF(c.a).isColinear(EdgeF(c.b)), c.colinear);
        EXPECT_EQ(EdgeF(c.a).parallel(EdgeF(c.b)), c.parallel);
    }
    EXPECT_TRUE(Edge(0, 0, 3, -3).isDiagonal());
    EXPECT_FALSE(Edge(0, 0, 3, 2).isDiagonal());
    // The test compares |dx| with |dy|, so an edge of no length passes with 0 = 0.
    EXPECT_TRUE(Edge(4, 4, 4, 4).isDiagonal());
    EXPECT_TRUE(EdgeF(0, 0, -1.5, 1.5).isDiagonal());
}

TEST(dbEdge, DistancesAndProjections)
{
    // Distances lose their fraction instead of being rounded: in the last row the gap is (2, 3),
    // sqrt(13) is about 3.6, and the answer is 3. Rows with equal end points treat the edge as a
    // single point.
    struct Case {
        Edge a, b;
        int distance;
    };
    const Case cases[] = {
        {kBottom, {0, 5, 10, 5}, 5},  {kBottom, {12, 0, 20, 0}, 2},  {kBottom, {5, -5, 5, 5}, 0},
        {kBottom, {13, 4, 20, 9}, 5}, {kBottom, {3, 3, 3, 3}, 3},  {kBottom, {13, 4, 13, 4}, 5}, {{3, 3, 3, 3}, {3, 3, 3, 3}, 0},    {{0, 0, 0, 0}, {3, 4, 3, 4}, 5},
        {kBottom, {-3, 1, -3, 9}, 3}, {kBottom, {12, 3, 30, 3}, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a.distance(c.b), c.distance);
        EXPECT_EQ(c.b.distance(c.a), c.distance);
    }
    EXPECT_DOUBLE_EQ(EdgeF(kBottom).distance(EdgeF(12.5, 0, 20, 0)), 2.5);

    EXPECT_EQ(kBottom.pointToEdge(Point(0, 3)), 3);
    EXPECT_EQ(Edge(0, 0, 3, 3).pointToEdge(Point(0, 3)), 2);
    EXPECT_EQ(kBottom.pointToEdge(Point(13, 4)), 5);
    EXPECT_DOUBLE_EQ(EdgeF(0, 0, 3, 3).pointToEdge(Point(0, 3)), 3 / std::sqrt(2.0));
    EXPECT_EQ(Edge(0, 0, 3, 3).nearestPoint(Point(0, 3)), Point(2, 2)) << "(1.5, 1.5) by rule R";
    EXPECT_EQ(Edge(0, 0, -3, -3).nearestPoint(Point(0, -3)), Point(-1, -1)) << "(-1.5, -1.5) by rule R";
    EXPECT_EQ(kBottom.nearestPoint(Point(-4, 4)), Point(0, 0));
    EXPECT_EQ(kBottom.nearestPoint(Point(14, 4)), Point(10, 0));
    EXPECT_EQ(Edge(2, 2, 2, 2).nearestPoint(Point(9, 9)), Point(2, 2));
    EXPECT_EQ(EdgeF(0, 0, 3, 3).nearestPoint(PointF(0, 3)), PointF(1.5, 1.5));
    EXPECT_EQ(kBottom.normalTo(Point(14, 4)), PointF(14, 0)) << "not clamped";
    // With no length there is no direction to project on, and the result is NaN. Callers must
    // check for it; nearestPoint answers the end point in the same case.
    EXPECT_TRUE(std::isnan(Edge(1, 1, 1, 1).normalTo(Point(2, 2)).x));
    EXPECT_EQ(EdgeF(0, 0, 0, 4).normalTo(PointF(3, 1)), PointF(0, 1));

    // pa is the part of a that faces b, and pb the part of b that faces a. For a = (0,0)-(10,0)
    // and b = (0,5)-(10,15), the foot of (0, 0) falls before b and is held at (0, 5), while (10,
    // 0) lands on (2.5, 7.5), stored as (3, 8). The direction of pb is part of the expectation: in
    // the first two rows it runs against b.
    struct Projection {
        Edge a, b;
        bool ok;
        Edge pa, pb;
    };
    const Edge kUntouched(-1, -1, -1, -1);
    const Projection projections[] = {
        {kBottom, {4, 3, 20, 3}, true, {4, 0, 10, 0}, {10, 3, 4, 3}},
        {{0, 0, 0, 10}, {5, 4, 5, 30}, true, {0, 4, 0, 10}, {5, 10, 5, 4}},
        {kBottom, {11, 3, 20, 3}, false, kUntouched, kUntouched},
        {{0, 0, 0, 10}, {5, 11, 5, 30}, false, kUntouched, kUntouched},
        {kBottom, {0, 0, 10, 11}, false, kUntouched, kUntouched},
        {kBottom, {0, 0, 10, 10}, true, {0, 0, 10, 0}, {0, 0, 5, 5}},
        {kBottom, {0, 5, 10, 15}, true, {0, 0, 10, 0}, {0, 5, 3, 8}},
        {{0, 0, 100, 1}, {50, 10, 150, 11}, true, {50, 1, 100, 1}, {50, 10, 100, 10}},
    };
    for (const Projection& c : projections) {
        Edge pa = kUntouched, pb = kUntouched;
        EXPECT_EQ(Edge::projects(c.a, c.b, pa, pb), c.ok);
        EXPECT_EQ(pa, c.pa);
        EXPECT_EQ(pb, c.pb);
        EdgeF fa(kUntouched), fb(kUntouched);
        EXPECT_EQ(EdgeF::projects(EdgeF(c.a), EdgeF(c.b), fa, fb), c.ok);
        // The floating results are compared after conversion to integer points, which must round
        // (2.5, 7.5) to (3, 8) just as the integer version does.
        if (c.ok) {
            EXPECT_EQ(Edge(Point(fa.p1), Point(fa.p2)), c.pa);
            EXPECT_EQ(Edge(Point(fb.p1), Point(fb.p2)), c.pb);
        }
    }
}

TEST(dbEdge, CrossesBoxesAndRings)
{
    const Rect box(0, 0, 10, 10);
    EXPECT_TRUE(Edge(-5, 5, 5, 5).crosses(box, false));
    // Only the outline counts, so an edge inside the box crosses nothing. The flag decides whether
    // touching a side is enough, as the edge starting at (10, 5) shows.
    EXPECT_FALSE(Edge(2, 2, 8, 8).crosses(box, true)) << "wholly inside";
    EXPECT_FALSE(Edge(20, 0, 30, 10).crosses(box, true));
    EXPECT_TRUE(Edge(10, 5, 20, 5).crosses(box, true));
    EXPECT_FALSE(Edge(10, 5, 20, 5).crosses(box, false));
    EXPECT_TRUE(EdgeF(-5, 5, 5, 5).crosses(box, false));
    EXPECT_FALSE(EdgeF(2, 2, 8, 8).crosses(box, true));

    const Point ring[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const PointF ringF[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    EXPECT_TRUE(Edge(-5, 5, 5, 5).crosses(ring, 4, false));
    EXPECT_TRUE(Edge(2, 5, 4, 3).crosses(ring, 3, false)) << "only the closing edge (10,10)-(0,0) is hit";
    EXPECT_FALSE(Edge(2, 2, 8, 8).crosses(ring, 4, true));
    // A ring of no points has no closing edge either, so the answer is false.
    EXPECT_FALSE(Edge(-5, 5, 5, 5).crosses(ring, 0, true));
    EXPECT_TRUE(EdgeF(-5, 5, 5, 5).crosses(ring, 4, false));
    EXPECT_TRUE(EdgeF(-5, 5, 5, 5).crosses(ringF, 4, false));
    EXPECT_FALSE(EdgeF(2, 2, 8, 8).crosses(ringF, 4, true));
}
