/*
 * Checks the integer box: the empty value and unions with it, the transforms about a pivot, and
 * the four sides given as edges. Boxes may be built with their corners the wrong way round, and
 * the tests pin down where such boxes are put in order. The overloads for other point and edge
 * types are run on the same cases and must agree.
 */
#include <gtest/gtest.h>

#include "db_Rect.h"
#include "db_testutil.h"

using cdb::Edge;
using cdb::EdgeF;
using cdb::Point;
using cdb::PointF;
using cdb::Rect;

TEST(dbRect, EmptyBox)
{
    const Rect e;
    EXPECT_EQ(e, Rect(2147483647, 2147483647, -2147483647 - 1, -2147483647 - 1));
    EXPECT_TRUE(e.isEmpty());
    EXPECT_FALSE(Rect(0, 0, 0, 0).isEmpty()) << "a zero-area box is a valid box";

    // An empty box has to be recognised, not merged by its corners: its huge and tiny coordinates
    // would stretch the result over the whole int range.
    Rect u;
    u.unionWith(Rect(1, 2, 3, 4));
    EXPECT_EQ(u, Rect(1, 2, 3, 4));
    u.unionWith(Rect());
    EXPECT_EQ(u, Rect(1, 2, 3, 4));
    Rect v(0, 0, 1, 1);
    // Both corners of an inverted argument count. Here x and y run from 2 to 5, so the upper
    // corner becomes 5 and not 2.
    v.unionWith(Rect(5, 5, 2, 2));
    EXPECT_EQ(v, Rect(0, 0, 5, 5));
    v.unionWith(Rect(-1, 7, 3, -4));
    EXPECT_EQ(v, Rect(-1, -4, 5, 7));
}

TEST(dbRect, TransformAllOrientations)
{
    struct Case {
        orient_t o;
        Point pivot;
        Rect expected;
    };
    const Rect box(0, 0, 10, 20);
    // The pivot is subtracted, the box turned, and the pivot added again. For R90 about (5,5),
    // corner (10,20) goes to (5,15), then (-15,5), then (-10,10). The unknown orientation 9 leaves
    // the box where it was.
    const Case cases[] = {
        {R0, {5, 5}, {0, 0, 10, 20}},       {R90, {0, 0}, {-20, 0, 0, 10}},
        {R90, {5, 5}, {-10, 0, 10, 10}},    {R180, {5, 5}, {0, -10, 10, 10}},
        {R270, {0, 0}, {0, -10, 20, 0}},    {R270, {5, 5}, {0, 0, 20, 10}},
        {MX, {5, 5}, {0, -10, 10, 10}},     {MXR90, {0, 0}, {0, 0, 20, 10}},
        {MXR90, {5, 5}, {0, 0, 20, 10}},    {MY, {5, 5}, {0, 0, 10, 20}},
        {MY, {0, 0}, {-10, 0, 0, 20}},      {MYR90, {0, 0}, {-20, -10, 0, 0}},
        {MYR90, {5, 5}, {-10, 0, 10, 10}},  {static_cast<orient_t>(9), {5, 5}, {0, 0, 10, 20}},
    };
    for (const Case& c : cases) {
        Rect r = box;
        r.transform(c.o, c.pivot);
        EXPECT_EQ(r, c.expected) << "orientation " << c.o << " about " << c.pivot.x << "," << c.pivot.y;
        Rect q = box;
        q.transform(c.o, QPoint(c.pivot.x, c.pivot.y));
        EXPECT_EQ(q, c.expected);
    }
    // Even R0 and an unknown orientation put inverted corners in order.
    Rect unnormalised(10, 20, 0, 0);
    unnormalised.transform(R0, Point(0, 0));
    EXPECT_EQ(unnormalised, Rect(0, 0, 10, 20));
    Rect other(10, 20, 0, 0);
    other.transform(static_cast<orient_t>(12), Point(0, 0));
    EXPECT_EQ(other, Rect(0, 0, 10, 20));
}

TEST(dbRect, SidesAsEdges)
{
    const Rect r(1, 2, 3, 4);
    // Sides run bottom, right, top, left, each starting where the one before ended.
    const Edge sides[] = {{1, 2, 3, 2}, {3, 2, 3, 4}, {3, 4, 1, 4}, {1, 4, 1, 2}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r.edge(i), sides[i]);
        EXPECT_EQ(r.getEdge(i), sides[i]);
        EXPECT_EQ(r.edgeF(i), EdgeF(sides[i]));
        EXPECT_EQ(r.getEdgeF(i), EdgeF(sides[i]));
        Point a(9, 9), b(9, 9);
        r.getEdge(i, a, b);
        EXPECT_EQ(Edge(a, b), sides[i]);
        PointF fa, fb;
        r.getEdgeF(i, fa, fb);
        EXPECT_EQ(EdgeF(fa, fb), EdgeF(sides[i]));
    }
    // For an index outside 0 to 3 the getEdge forms answer with zeros and overwrite the caller's
    // points, here preset to 9. edge() and edgeF() throw instead.
    for (int i : {-1, 4}) {
        EXPECT_EQ(r.getEdge(i), Edge(0, 0, 0, 0));
        EXPECT_EQ(r.getEdgeF(i), EdgeF(0, 0, 0, 0));
        Point a(9, 9), b(9, 9);
        r.getEdge(i, a, b);
        EXPECT_EQ(a, Point(0, 0));
        EXPECT_EQ(b, Point(0, 0));
        PointF fa(9, 9), fb(9, 9);
        r.getEdgeF(i, fa, fb);
        EXPECT_EQ(fa, PointF(0, 0));
        EXPECT_EQ(fb, PointF(0, 0));
    }
    EXPECT_EQ(thrownText([&] { r.edge(4); }), "Hit unreachable code!  [file db_Rect line 151]\n");
    EXPECT_EQ(thrownText([&] { r.edgeF(-1); }), "Hit unreachable code!  [file db_Rect line 173]\n");
}
