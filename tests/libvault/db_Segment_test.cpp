/*
 * Exercises two edit handles, a point and a two-point line, that can refer to the shape they
 * belong to. Their boxes are derived from the coordinates, and the line keeps its box only once it
 * has been computed. Their layer is read through the owner pointer, which the tests set by hand.
 * The two react differently to the same transform, so expected values for one can't be reused for
 * the other.
 */
#include <gtest/gtest.h>

#include "db_Segment.h"
#include "db_Shape.h"
#include "db_Transform64.h"
#include "db_Vertex.h"
#include "db_testutil.h"

namespace {

using cdb::Point;
using cdb::Rect;
using cdb::segment;
using cdb::vertex;

TEST(editHandles, typesBoxesAndOwners)
{
    vertex v(100, 200);
    EXPECT_EQ(v.objType(), 15);
    EXPECT_STREQ(v.objName(), "VERTEX");
    // The box reaches 10 units from the point on every side.
    EXPECT_EQ(v.bBox(), Rect(90, 190, 110, 210));
    EXPECT_EQ(v.qBox(), QRect(QPoint(90, 190), QPoint(110, 210)));
    // Without an owner there is no layer to report, and the result is -1.
    EXPECT_EQ(v.layer(), -1);

    segment s(0, 0, 0, 95);
    EXPECT_EQ(s.objType(), 13);
    EXPECT_STREQ(s.objName(), "SEGMENT");
    EXPECT_EQ(s.qBox(), QRect(QPoint(0, 0), QPoint(0, 0))); // nothing computed yet
    // An upright or level line would have a box without thickness, so it is widened by a tenth of
    // its length in integers: 95 / 10 = 9 on both sides. The call also stores the box that qBox
    // returns next.
    EXPECT_EQ(s.bBox(), Rect(-9, 0, 9, 95));
    EXPECT_EQ(s.qBox(), QRect(QPoint(-9, 0), QPoint(9, 95)));
    // 5 / 10 is 0, so a line this short stays flat. Slanted lines, like the next one, are not
    // widened.
    EXPECT_EQ(segment(0, 0, 5, 0).bBox(), Rect(0, 0, 5, 0));
    EXPECT_EQ(segment(0, 0, 30, 40).bBox(), Rect(0, 0, 30, 40));
    EXPECT_EQ(segment(7, 7, 7, 7).bBox(), Rect(7, 7, 7, 7));
    // The ends are sorted first, then 50 / 10 = 5 is applied to y = 3, giving -2 to 8.
    EXPECT_EQ(segment(50, 3, 0, 3).bBox(), Rect(0, -2, 50, 8));

    cdb::shape owner;
    owner.setLayer(12);
    s.m_owner = &owner;
    v.m_owner = &owner;
    EXPECT_EQ(s.layer(), 12);
    EXPECT_EQ(v.layer(), 12);
    EXPECT_EQ(v.Copy(nullptr, Point(1, 1), 1), nullptr);
    EXPECT_EQ(s.Copy(nullptr, Point(1, 1), 1), nullptr);
}

TEST(editHandles, boxCannotBeSet)
{
    vertex v;
    segment s;
    // The file name in the prefix shows which class's setter threw.
    EXPECT_EQ(thrownText([&] { v.bBox(Rect(0, 0, 1, 1)); }).rfind("Hit unreachable code!  [file db_Vertex", 0), 0u);
    EXPECT_EQ(thrownText([&] { s.bBox(Rect(0, 0, 1, 1)); }).rfind("Hit unreachable code!  [file db_Segment", 0), 0u);
}

TEST(editHandles, moveAndTransform)
{
    vertex v(20, 0);
    segment s(20, 0, 30, 0);
    // The point goes to (10, 0) relative to the translation, turns to (0, 10) and is put back at
    // (10, 10). The line's first end turns to (0, 20) and then gets the translation added, giving
    // (10, 20).
    cdb::transform r90(0, 1, -1, 0, 10, 0);
    v.transform(r90);
    s.transform(r90);
    EXPECT_EQ(v.m_point, Point(10, 10)); // about the translation point
    EXPECT_EQ(s.m_p1, Point(10, 20));    // placed: M·p + t
    EXPECT_EQ(s.m_p2, Point(10, 30));

    cdb::transform64 f(0, 1, -1, 0, 10, 0);
    vertex v2(20, 0);
    v2.transform(f);
    EXPECT_EQ(v2.m_point, Point(10, 10));

    cdb::transform shiftOnly(1, 0, 0, 1, 5, 5);
    shiftOnly.identity = true; // a stored identity flag is trusted
    segment s2(1, 1, 2, 2);
    s2.transform(shiftOnly);
    EXPECT_EQ(s2.m_p1, Point(1, 1));
    vertex v3(8, 8);
    v3.transform(shiftOnly);
    EXPECT_EQ(v3.m_point, Point(3, 3)); // the shift is still taken off

    v.Move(nullptr, Point(-10, 5), true);
    s.Move(nullptr, Point(1, 1), false);
    EXPECT_EQ(v.m_point, Point(0, 15));
    EXPECT_EQ(s.m_p1, Point(11, 21));
    EXPECT_EQ(s.m_p2, Point(11, 31));
}

TEST(editHandles, distanceAndNearestPoint)
{
    // A line of zero length has no direction to project on, so the plain distance to its point is
    // used.
    EXPECT_DOUBLE_EQ(segment(0, 0, 0, 0).DistanceToPoint(Point(3, 4)), 5.0);
    EXPECT_DOUBLE_EQ(segment(0, 0, 10, 0).DistanceToPoint(Point(5, 3)), 3.0);
    // The foot of the perpendicular falls past the end, so the distance runs to (10, 0): legs 3
    // and 4 give 5.
    EXPECT_DOUBLE_EQ(segment(0, 0, 10, 0).DistanceToPoint(Point(13, 4)), 5.0);
    EXPECT_DOUBLE_EQ(segment(0, 0, 10, 0).DistanceToPoint(Point(-3, -4)), 5.0);
    EXPECT_EQ(segment(0, 0, 4, 0).NearestPoint(Point(10, 5)), Point(4, 0));
    // The projection parameter is (0*10 + 10*10) / 200 = 0.5, the middle of the line. In the next
    // case it is negative and is clamped to the start.
    EXPECT_EQ(segment(0, 0, 10, 10).NearestPoint(Point(0, 10)), Point(5, 5));
    EXPECT_EQ(segment(0, 0, 10, 10).NearestPoint(Point(-50, -70)), Point(0, 0));
    EXPECT_EQ(segment(3, 3, 3, 3).NearestPoint(Point(9, 9)), Point(3, 3));
    EXPECT_EQ(segment(0, 0, 4, 0).NearestPoint(QPoint(2, 7)), QPoint(2, 0));
}

} // namespace
