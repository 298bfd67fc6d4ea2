/*
 * Pins down how integer points, double points and vectors combine: where doubles are rounded to
 * integer coordinates, where integers wrap, and where doubles stay exact. The rounding table comes
 * first because the expected values of the mixed arithmetic follow from it. Several tests carry
 * one point through a chain of updates, so each expected value depends on the steps before it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "db_Point.h"

using cdb::Point;
using cdb::PointF;
using cdb::Vector;

TEST(dbPoint, RoundingRules)
{
    struct Case {
        double v;
        int r, t;
    };
    // Halves go up, not away from zero: -2.5 gives -2 while -2.6 gives -3. Values beyond the int
    // range stop at its ends, and NaN becomes 0.
    const Case cases[] = {
        {2.5, 3, 2},   {-2.5, -2, -2}, {-2.6, -3, -2}, {-0.5, 0, 0},      {-0.49, 0, 0},
        {-1.5, -1, -1}, {1.5, 2, 1},   {0.0, 0, 0},    {1e12, INT32_MAX, INT32_MAX},
        {-1e12, INT32_MIN, INT32_MIN}, {std::numeric_limits<double>::quiet_NaN(), 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cdb::roundHalfUp(c.v), c.r) << c.v;
        EXPECT_EQ(cdb::truncCoord(c.v), c.t) << c.v;
    }
}

TEST(dbPoint, ArithmeticRoundsByRuleR)
{
    EXPECT_EQ(Point(10, 10) + Vector(2.5, -2.5), Point(13, 8));
    // The vector is rounded before it is subtracted: 2.5 becomes 3 and -2.5 becomes -2, giving 7
    // and 12. Rounding the difference 7.5 instead would give 8.
    EXPECT_EQ(Point(10, 10) - Vector(2.5, -2.5), Point(7, 12));
    EXPECT_EQ(Point(10, 10) + PointF(0.5, -0.5), Point(11, 10));
    EXPECT_EQ(Point(3, -3) * 0.5, Point(2, -1));
    EXPECT_EQ(Point(-5, 5) / 2.0, Point(-2, 3));
    EXPECT_EQ(Point(PointF(-0.5, -0.49)), Point(0, 0));
    EXPECT_EQ(Point(PointF(-1.5, 1.5)), Point(-1, 2));

    Point p(3, -3);
    p *= 0.5;
    EXPECT_EQ(p, Point(2, -1));
    // Halving (2, -1) gives -0.5 for y, which rounds up to 0.
    p /= 2.0;
    EXPECT_EQ(p, Point(1, 0));
    p *= 7;
    EXPECT_EQ(p, Point(7, 0));
    p += 2;
    EXPECT_EQ(p, Point(9, 2));
    p += QPoint(1, 1);
    p -= Point(5, 5);
    EXPECT_EQ(p, Point(5, -2));
    p.offset(-5, 2);
    EXPECT_EQ(p, Point(0, 0));
    p.offset(QPoint(4, 4));
    p = p - QPoint(1, 2);
    EXPECT_EQ(p, Point(3, 2));
    p = QPoint(-7, 8);
    EXPECT_EQ(p, Point(-7, 8));
    EXPECT_EQ(Point(1, 2) + QPoint(3, 4), Point(4, 6));
}

TEST(dbPoint, IntegerArithmeticWraps)
{
    EXPECT_EQ(Point(INT32_MAX, 0) + Point(1, 0), Point(INT32_MIN, 0));
    Point p(0x40000000, 3);
    // The product is 2 to the power 32, whose low 32 bits are zero; unlike the conversion from
    // double, integer arithmetic doesn't stop at the limit.
    p *= 4;
    EXPECT_EQ(p, Point(0, 12));
    // The subtraction wraps as integers before the result becomes a double, so dx is the largest
    // int and not one below the smallest.
    const Vector v = Point(INT32_MIN, 0) - Point(1, 0);
    EXPECT_EQ(v.dx, double(INT32_MAX));
}

TEST(dbPoint, DifferencesAreVectors)
{
    const Vector v = Point(0, 0) - Point(3, 4);
    EXPECT_EQ(v.dx, -3.0);
    EXPECT_EQ(v.dy, -4.0);
    // With a double operand the difference keeps its fractions.
    const Vector w = Point(1, 1) - PointF(0.25, 2.5);
    EXPECT_EQ(w.dx, 0.75);
    EXPECT_EQ(w.dy, -1.5);
}

TEST(dbPoint, Ordering)
{
    // The x coordinates decide, and y counts only when they are equal.
    EXPECT_TRUE(Point(1, 5) > Point(1, 4));
    EXPECT_FALSE(Point(0, 9) > Point(1, 0));
    EXPECT_FALSE(Point(2, 2) > Point(2, 2));
    EXPECT_TRUE(PointF(0, 9) < PointF(1, 0));
    EXPECT_FALSE(PointF(1, 1) < PointF(1, 1));
    EXPECT_FALSE(PointF(1, 1) > PointF(1, 1));
    EXPECT_TRUE(PointF(1, 2) > PointF(1, 1));
}

TEST(dbPointF, PlainDoubleArithmetic)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(PointF(1, nan) == PointF(1, nan));
    EXPECT_TRUE(PointF(1, nan) != PointF(1, nan));

    PointF p(Point(2, -3));
    EXPECT_EQ(p, PointF(2, -3));
    EXPECT_EQ(p + Vector(0.5, 0.5), PointF(2.5, -2.5));
    EXPECT_EQ(p - Vector(0.5, 0.5), PointF(1.5, -3.5));
    EXPECT_EQ(p + QPointF(1, 1), PointF(3, -2));
    EXPECT_EQ(p - QPointF(1, 1), PointF(1, -4));
    EXPECT_EQ(p * 0.5, PointF(1, -1.5));
    EXPECT_EQ(p / 4.0, PointF(0.5, -0.75));
    const Vector d = PointF(1, 1) - PointF(0.5, 3);
    EXPECT_EQ(d.dx, 0.5);
    EXPECT_EQ(d.dy, -2.0);
    // The values in this chain are exact binary fractions, so comparing doubles for equality is
    // reliable here.
    p += 1.0;
    EXPECT_EQ(p, PointF(3, -2));
    p *= 2;
    EXPECT_EQ(p, PointF(6, -4));
    p /= 4.0;
    EXPECT_EQ(p, PointF(1.5, -1));
    p -= QPointF(0.5, 0);
    p += PointF(0, 1);
    EXPECT_EQ(p, PointF(1, 0));
    p.offset(0.25, 0.25);
    p.offset(QPointF(1, 1));
    EXPECT_EQ(p, PointF(2.25, 1.25));
    p = QPointF(7, 8);
    EXPECT_EQ(p, PointF(7, 8));
}
