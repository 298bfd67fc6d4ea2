#include "db_Trapezoid.h"

#include <gtest/gtest.h>

#include <climits>

using cdb::Point;
using cdb::Rect;
using cdb::Trapezoid;
using cdb::trapezoid_detail::sharedHeight;

namespace {

Trapezoid box(int x1, int y1, int x2, int y2)
{
    return Trapezoid{x1, y1, y1, x2, y2, y2};
}

} // namespace

TEST(Trapezoid, OverlapAndTouchOfBoxes)
{
    struct Case {
        Rect other;
        double height;
        bool touch, overlap;
    };
    const Trapezoid a = box(0, 0, 10, 10);
    const Case cases[] = {
        {{5, 5, 15, 15}, 5, true, true},
        {{10, 0, 20, 10}, 10, true, false}, // side by side: zero-width common range
        {{0, 10, 10, 20}, 0, true, false},  // stacked
        {{0, 12, 10, 20}, -2, false, false},
        {{11, 0, 20, 10}, -1, false, false}, // no common x range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.other.x1 << "," << c.other.y1);
        const Trapezoid t = box(c.other.x1, c.other.y1, c.other.x2, c.other.y2);
        EXPECT_EQ(sharedHeight(a, t, true), c.height);
        EXPECT_EQ(a.touchOrOverlaps(c.other), c.touch);
        EXPECT_EQ(a.overlaps(c.other), c.overlap);
        EXPECT_EQ(a.touchOrOverlaps(t), c.touch);
        EXPECT_EQ(a.overlaps(t), c.overlap);
        EXPECT_EQ(t.overlaps(a), c.overlap); // symmetric
    }
    // Without touch a zero-width common range is no overlap at all.
    EXPECT_EQ(sharedHeight(a, box(10, 0, 20, 10), false), -1);
}

TEST(Trapezoid, SlopedEdgesOverlapWhereTheyCross)
{
    struct Case {
        const char* what;
        Trapezoid a, b;
        double height; // with touching allowed
        bool touch, overlap;
    };
    const Case cases[] = {
        // Top sloping from (0,10) to (10,0) against a box from y = 8: the
        // overlap is 2 at x = 0 and shrinks to the right.
        {"sloped top over box", {0, 0, 0, 10, 10, 0}, box(0, 8, 10, 20), 2, true, true},
        // The best overlap lies inside the common range, where two tops cross.
        {"rising and falling tops", {0, 0, 0, 10, 0, 10}, {0, 0, 0, 10, 10, 0}, 5, true, true},
        // The same with the bottoms, under a flat top.
        {"rising and falling bottoms", {0, 0, 10, 10, 20, 20}, {0, 10, 0, 10, 20, 20}, 15, true, true},
        // A triangle whose apex reaches the corner of a box above touches it there only.
        {"apex at a corner", {0, 0, 0, 10, 0, 10}, box(0, 10, 10, 20), 0, true, false},
        {"apex below a box", {0, 0, 0, 10, 0, 10}, box(0, 11, 10, 20), -1, false, false},
        // A zero-width trapezoid is the span of its vertical side; it can only touch.
        {"zero width", {5, 2, 4, 5, 8, 9}, box(0, 0, 10, 10), 7, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DOUBLE_EQ(sharedHeight(c.a, c.b, true), c.height);
        EXPECT_EQ(c.a.touchOrOverlaps(c.b), c.touch);
        EXPECT_EQ(c.a.overlaps(c.b), c.overlap);
        EXPECT_EQ(c.b.overlaps(c.a), c.overlap);
    }
    // The box forms take the box as the trapezoid (x1, y1, y1, x2, y2, y2).
    const Trapezoid sloped{0, 0, 0, 10, 10, 0};
    EXPECT_TRUE(sloped.overlaps(Rect(0, 8, 10, 20)));
    EXPECT_FALSE(sloped.overlaps(Rect(0, 10, 10, 20)));
    EXPECT_TRUE(sloped.touchOrOverlaps(Rect(0, 10, 10, 20)));
}

TEST(Trapezoid, PointTestAndGrid)
{
    const Trapezoid t{0, 0, 0, 10, 10, 0}; // triangle-like: top falls to the right corner
    EXPECT_EQ(t.ptInPoly(Point(2, 2)), 1);
    EXPECT_EQ(t.ptInPoly(Point(8, 8)), 0);
    EXPECT_EQ(t.ptInPoly(Point(5, 5)), -1); // on the sloped top
    EXPECT_EQ(t.ptInPoly(Point(0, 0)), -1); // on a vertex
    EXPECT_EQ(t.ptInPoly(Point(-1, 5)), 0);

    EXPECT_FALSE((Trapezoid{0, 0, 5, 10, 15, 20}.offGrid(5)));
    EXPECT_TRUE((Trapezoid{0, 0, 5, 10, 15, 21}.offGrid(5)));
    EXPECT_TRUE((Trapezoid{0, -3, 5, 10, 15, 20}.offGrid(5)));
    EXPECT_FALSE((Trapezoid{INT_MIN, 0, 0, 0, 0, 0}.offGrid(-1)));
    EXPECT_FALSE((Trapezoid{1, 2, 3, 4, 5, 6}.offGrid(0))); // no grid: nothing is off it
}
