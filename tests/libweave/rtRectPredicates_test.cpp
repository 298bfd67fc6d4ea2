/*
 * Checks the box predicates of rtRectPredicates.h against two tables of worked cases, one for
 * pairs of boxes and one for a point in a box. Each row holds its inputs and the expected answers,
 * and a loop runs the predicates over the rows, so a new case needs only a new row. The rows share
 * no state and may stand in any order.
 */
#include <gtest/gtest.h>

#include <climits>

#include "rtRectPredicates.h"

namespace {

using cdb::Rect;

// Each pair against the 10 x 10 box at the origin, or another where given:
// separate, touching along an edge and at a corner, overlapping, nested,
// equal, degenerate (a line and a point) and empty (corners reversed).
TEST(rtRectPredicates, pairsOfBoxes)
{
    const Rect box(0, 0, 10, 10);
    // The expected values follow from comparing corners as given: overlap needs a.x1 < b.x2 and
    // b.x1 < a.x2, and the same in y; touching also allows equality; a holds b when b.x1 >= a.x1
    // and b.x2 <= a.x2. For the reversed box (15, 4, 5, 6), 15 < 10 fails, so nothing overlaps,
    // yet 15 >= 0 and 5 <= 10 make it held.
    const struct {
        const char* what;
        Rect a, b;
        bool overlaps, touches, aHoldsB, bHoldsA;
    } cases[] = {
        {"apart", box, Rect(20, 0, 30, 10), false, false, false, false},
        {"one unit apart", box, Rect(11, 0, 20, 10), false, false, false, false},
        {"touching along an edge", box, Rect(10, 0, 20, 10), false, true, false, false},
        {"touching at a corner", box, Rect(10, 10, 20, 20), false, true, false, false},
        {"overlapping by one unit", box, Rect(9, 9, 20, 20), true, true, false, false},
        {"crossing", box, Rect(-5, 4, 15, 6), true, true, false, false},
        {"nested", box, Rect(2, 2, 8, 8), true, true, true, false},
        {"nested on an edge", box, Rect(0, 2, 8, 8), true, true, true, false},
        {"equal", box, box, true, true, true, true},
        {"a line on the edge", box, Rect(0, 0, 0, 10), false, true, true, false},
        {"a line inside", box, Rect(5, 0, 5, 10), true, true, true, false},
        {"a point inside", box, Rect(5, 5, 5, 5), true, true, true, false},
        {"a point at a corner", box, Rect(10, 10, 10, 10), false, true, true, false},
        {"a point outside", box, Rect(11, 5, 11, 5), false, false, false, false},
        // Corners reversed are read as given, not ordered.
        {"empty, inside", box, Rect(6, 6, 4, 4), true, true, true, false},
        {"empty, reaching past the edge", box, Rect(15, 4, 5, 6), false, false, true, false},
        {"empty, apart", box, Rect(30, 30, 20, 20), false, false, false, false},
        {"both empty", Rect(10, 10, 0, 0), Rect(10, 10, 0, 0), false, false, true, true},
        {"the whole range", Rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX), box, true, true, true, false},
    };
    // Overlapping and touching are symmetric, so the swapped call expects the same value; holding
    // is not, so each direction has its own column.
    for (const auto& c : cases) {
        EXPECT_EQ(rtOverlapsOpen(c.a, c.b), c.overlaps) << c.what;
        EXPECT_EQ(rtOverlapsOpen(c.b, c.a), c.overlaps) << c.what << " (swapped)";
        EXPECT_EQ(rtTouches(c.a, c.b), c.touches) << c.what;
        EXPECT_EQ(rtTouches(c.b, c.a), c.touches) << c.what << " (swapped)";
        EXPECT_EQ(rtContains(c.a, c.b), c.aHoldsB) << c.what;
        EXPECT_EQ(rtContains(c.b, c.a), c.bHoldsA) << c.what << " (swapped)";
    }
}

// Edges and corners belong to the box. The reversed box (6, 6, 4, 4) doesn't hold even (5, 5),
// since 5 >= 6 fails.
TEST(rtRectPredicates, pointsInABox)
{
    const struct {
        Rect r;
        // 64-bit, so that INT_MAX + 1 arrives intact; narrowed to int it would become INT_MIN,
        // which the whole-range box holds.
        int64_t x, y;
        bool holds;
    } cases[] = {
        {Rect(0, 0, 10, 10), 5, 5, true},
        {Rect(0, 0, 10, 10), 0, 0, true},
        {Rect(0, 0, 10, 10), 10, 10, true},
        {Rect(0, 0, 10, 10), 10, 5, true},
        {Rect(0, 0, 10, 10), 11, 5, false},
        {Rect(0, 0, 10, 10), 5, -1, false},
        {Rect(5, 5, 5, 5), 5, 5, true},
        {Rect(6, 6, 4, 4), 5, 5, false},
        // One step past the coordinate range is outside, not wrapped in.
        {Rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX), int64_t(INT_MAX) + 1, 0, false},
        {Rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX), 0, int64_t(INT_MIN) - 1, false},
        {Rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX), INT_MAX, INT_MIN, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rtHolds(c.r, c.x, c.y), c.holds) << c.x << "," << c.y;
}

} // namespace
