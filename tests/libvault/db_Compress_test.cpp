/*
 * Covers the point compression that drops repeated and colinear points from closed rings and open
 * chains, in place, and returns how many are left. Rings can also be given a direction and a fixed
 * starting point, while chains keep their two ends. The same algorithms run over point arrays, Qt
 * points and separate x and y arrays, with int and double coordinates.
 */
#include <gtest/gtest.h>

#include <QPolygon>

#include <vector>

#include "db_Compress.h"

using cdb::Point;
using Ring = std::vector<Point>;

namespace {

// The ring is taken by value because compress overwrites it; the survivors sit at the front and
// resize cuts off the rest.
Ring compressed(Ring pts, bool ccw, bool rotate)
{
    cdb_compress::PointArray<Point, int> array(pts.data());
    pts.resize(cdb_compress::compress(array, unsigned(pts.size()), ccw, rotate, cdb_compress::NoDelete()));
    return pts;
}

} // namespace

TEST(dbCompress, ClosedRings)
{
    struct Case {
        Ring in;
        // ccw asks for the direction of the result, so a ring running the other way is reversed.
        // rotate moves the lowest point to the front; without it the first surviving point stays
        // first.
        bool ccw, rotate;
        Ring out;
    };
    const Ring square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    // A ring with fewer than three points left comes back empty, as four points on one line or a
    // repeated point plus one other do.
    const Case cases[] = {
        {{{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}}, true, true, square},
        {{{0, 0}, {0, 10}, {10, 10}, {10, 0}}, true, true, square},
        {{{0, 0}, {0, 10}, {10, 10}, {10, 0}}, false, true, {{0, 0}, {0, 10}, {10, 10}, {10, 0}}},
        {square, false, true, {{0, 0}, {0, 10}, {10, 10}, {10, 0}}},
        {{{10, 10}, {0, 10}, {0, 0}, {10, 0}, {10, 5}}, true, true, square},
        {{{10, 10}, {0, 10}, {0, 0}, {10, 0}, {10, 5}}, true, false, {{10, 10}, {0, 10}, {0, 0}, {10, 0}}},
        // The first point is the one that goes in the closing pass.
        {{{5, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, true, false, {{10, 0}, {10, 10}, {0, 10}, {0, 0}}},
        // A spike along the bottom collapses.
        {{{0, 0}, {10, 0}, {5, 0}, {5, 5}}, true, true, {{0, 0}, {5, 0}, {5, 5}}},
        {{{0, 0}, {0, 0}, {10, 0}, {10, 0}, {10, 10}, {10, 10}, {0, 0}}, true, true, {{0, 0}, {10, 0}, {10, 10}}},
        {{{0, 0}, {1, 0}, {2, 0}, {3, 0}}, true, true, {}},
        {{{0, 0}, {0, 0}, {5, 5}}, true, true, {}},
        {{{1, 1}}, true, true, {}},
        {{}, true, true, {}},
        // Lowest x, then lowest y starts the ring.
        {{{5, 0}, {10, 5}, {5, 10}, {0, 6}, {0, 4}}, true, true, {{0, 4}, {5, 0}, {10, 5}, {5, 10}, {0, 6}}},
    };
    // c must be a reference into the array, or the pointer difference that gives the case number
    // would be meaningless.
    for (const Case& c : cases)
        EXPECT_EQ(compressed(c.in, c.ccw, c.rotate), c.out) << "case " << (&c - cases);
}

TEST(dbCompress, SeparateArraysIntAndDouble)
{
    // The point (10,5) lies on the closing edge from (10,0) to (10,10), so it goes only if the
    // ring is treated as wrapping round.
    int xs[] = {10, 0, 0, 10, 10}, ys[] = {10, 10, 0, 0, 5};
    cdb_compress::XYArrays<int> ints(xs, ys);
    ASSERT_EQ(cdb_compress::compress(ints, 5, true, true, cdb_compress::NoDelete()), 4u);
    EXPECT_EQ(std::vector<int>(xs, xs + 4), (std::vector<int>{0, 10, 10, 0}));
    EXPECT_EQ(std::vector<int>(ys, ys + 4), (std::vector<int>{0, 0, 10, 10}));

    // Exact double colinearity: 0.1 steps are not exactly colinear in binary.
    double dx[] = {0, 0.5, 1, 1, 0}, dy[] = {0, 0, 0, 1, 1};
    cdb_compress::XYArrays<double> doubles(dx, dy);
    EXPECT_EQ(cdb_compress::compress(doubles, 5, true, true, cdb_compress::NoDelete()), 4u);
    // The halves are exact in binary, so 0.5 is dropped and the 1 behind it moves into its place.
    EXPECT_EQ(dx[1], 1.0);

    int rx[] = {1, 2, 3, 4}, ry[] = {5, 6, 7, 8};
    cdb_compress::XYArrays<int> r(rx, ry);
    // Only the first three entries turn, by one place to the left; the fourth stays. Turning by
    // the full length or by 0 changes nothing.
    r.rotate(1, 3);
    EXPECT_EQ(std::vector<int>(rx, rx + 4), (std::vector<int>{2, 3, 1, 4}));
    EXPECT_EQ(std::vector<int>(ry, ry + 4), (std::vector<int>{6, 7, 5, 8}));
    r.rotate(3, 3);
    r.rotate(0, 3);
    EXPECT_EQ(std::vector<int>(rx, rx + 4), (std::vector<int>{2, 3, 1, 4}));
}

TEST(dbCompress, ExactForLargeCoordinates)
{
    // Cross products of 32-bit coordinates overflow 64 bits; a nearly colinear
    // point must stay.
    Ring big{{-2000000000, -2000000000}, {2000000000, 1999999999}, {2000000000, 2000000000}};
    // The spans reach 4000000000, so each product is near 1.6e19, beyond a signed 64-bit integer,
    // while the two products differ by only 4000000000.
    EXPECT_EQ(compressed(big, true, false).size(), 3u);
}

TEST(dbCompress, OpenChains)
{
    struct Case {
        Ring in, out;
    };
    // A chain that doubles back keeps its turning point, where a ring would lose the spike. Both
    // ends stay even when they coincide, so two equal points remain two.
    const Case cases[] = {
        {{{0, 0}, {0, 0}, {5, 0}, {10, 0}, {10, 5}}, {{0, 0}, {10, 0}, {10, 5}}},
        {{{0, 0}, {10, 0}, {5, 0}}, {{0, 0}, {10, 0}, {5, 0}}},
        {{{3, 3}, {3, 3}}, {{3, 3}, {3, 3}}},
        {{{0, 0}, {5, 5}, {10, 10}, {10, 10}}, {{0, 0}, {10, 10}}},
        {{{0, 0}, {5, 0}, {5, 5}, {5, 10}, {0, 10}}, {{0, 0}, {5, 0}, {5, 10}, {0, 10}}},
    };
    for (const Case& c : cases) {
        std::vector<int> xs, ys;
        for (const Point& p : c.in) {
            xs.push_back(p.x);
            ys.push_back(p.y);
        }
        cdb_compress::XYArrays<int> array(xs.data(), ys.data());
        const unsigned k = cdb_compress::compressOpen(array, unsigned(xs.size()), cdb_compress::NoDelete());
        Ring out;
        // Only the first k entries are the result; the vectors keep their old length with
        // leftovers behind it.
        for (unsigned i = 0; i < k; ++i)
            out.push_back(Point(xs[i], ys[i]));
        EXPECT_EQ(out, c.out) << "case " << (&c - cases);
    }
}

// The exact three-point test on a Qt polygon's points, j the middle one.
TEST(dbCompress, ColinearOnPolygonPoints)
{
    QPolygon poly;
    poly << QPoint(0, 0) << QPoint(5, 5) << QPoint(10, 10) << QPoint(3, 3) << QPoint(10, 11) << QPoint(0, 0);
    const cdb_compress::PointArray<QPoint, int> points(poly.data());
    EXPECT_TRUE(cdb_compress::colinear(points, 0, 1, 2)) << "straight on";
    EXPECT_TRUE(cdb_compress::colinear(points, 0, 2, 3)) << "a spike comes back along the line";
    EXPECT_TRUE(cdb_compress::colinear(points, 0, 5, 4)) << "a repeated point";
    // Seen from (0,0), the cross product of (10,10) and (10,11) is 110 - 100 = 10, so one unit off
    // the line is enough to count as a corner.
    EXPECT_FALSE(cdb_compress::colinear(points, 0, 2, 4));
}
