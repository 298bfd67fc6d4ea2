/*
 * Pins the polygon helpers for signed area, containment, overlap, clipping, removal of redundant
 * points and choice of the first vertex. Most helpers come in several forms, over an array of
 * points, over separate x and y arrays or over a QPolygon, and the small converters below carry
 * one ring between them so that the forms can be held to the same answers. Hand-worked rings fix
 * the results on edges, corners and degenerate input; random polygons then cover the general case.
 */
#include <gtest/gtest.h>

#include <vector>

#include "db_PointList.h"
#include "db_Utils.h"
#include "db_randompoly.h"

using cdb::Point;
using Ring = std::vector<Point>;

namespace {

// Counter-clockwise, so its area is positive. kClockwise has the same corners and the same start
// in reverse order, which lets it serve as the exact expected result when a ring is reversed.
const Ring kSquare{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
const Ring kClockwise{{0, 0}, {0, 10}, {10, 10}, {10, 0}};

void split(const Ring& r, std::vector<int>& xs, std::vector<int>& ys)
{
    // Emptied first because tests pass the same two vectors again with another ring.
    xs.clear();
    ys.clear();
    for (const Point& p : r) {
        xs.push_back(p.x);
        ys.push_back(p.y);
    }
}

Ring join(const int* xs, const int* ys, unsigned n)
{
    Ring r;
    for (unsigned i = 0; i < n; ++i)
        r.push_back(Point(xs[i], ys[i]));
    return r;
}

QPolygon qpolygon(const Ring& r)
{
    QPolygon q;
    for (const Point& p : r)
        q << QPoint(p.x, p.y);
    return q;
}

Ring ring(const QPolygon& q)
{
    Ring r;
    for (const QPoint& p : q)
        r.push_back(Point(p.x(), p.y()));
    return r;
}

} // namespace

TEST(dbUtils, AreaAndOrientation)
{
    EXPECT_EQ(cdb::areaPolygon(kSquare.data(), 4), 100.0);
    EXPECT_EQ(cdb::areaPolygon(kClockwise.data(), 4), -100.0);
    EXPECT_EQ(cdb::areaPolygon(kSquare.data(), 2), 0.0);
    EXPECT_TRUE(cdb::checkCCW(kSquare.data(), 4));
    EXPECT_FALSE(cdb::checkCCW(kClockwise.data(), 4));
    // False covers both clockwise and degenerate rings, so it does not by itself prove that a ring
    // is clockwise.
    EXPECT_FALSE(cdb::checkCCW(kSquare.data(), 0));
    EXPECT_FALSE(cdb::checkCCW(kSquare.data(), 2));
    // The sides are 4e9 long, more than a 32-bit int can hold, and the area is 4e9 * 4e9 / 2 =
    // 8e18. Twice the area, 1.6e19, would not fit a signed 64-bit integer either.
    const Point big[] = {{-2000000000, -2000000000}, {2000000000, -2000000000}, {2000000000, 2000000000}};
    EXPECT_EQ(cdb::areaPolygon(big, 3), 8e18);
}

TEST(dbUtils, PointInPolygonAndWindingNumber)
{
    std::vector<int> xs, ys;
    split(kSquare, xs, ys);
    struct Case {
        Point p;
        int parity, winding, windingBoundary;
    };
    // ptInPoly gives -1 anywhere on the boundary. contains instead assigns edges to a side:
    // without the flag the left and bottom edges count as inside, with it the right edge does too,
    // and the top edge stays outside both times. Hence the corner (10, 0) goes from 0 to 1 with
    // the flag while (10, 10) stays 0.
    const Case cases[] = {
        {{5, 5}, 1, 1, 1},    {{15, 5}, 0, 0, 0},  {{-1, 0}, 0, 0, 0},   {{5, 11}, 0, 0, 0},
        {{0, 5}, -1, 1, 1},   {{5, 0}, -1, 1, 1},  {{10, 5}, -1, 0, 1},  {{5, 10}, -1, 0, 0},
        {{0, 0}, -1, 1, 1},   {{10, 0}, -1, 0, 1}, {{10, 10}, -1, 0, 0}, {{0, 10}, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p.x << "," << c.p.y);
        EXPECT_EQ(cdb::ptInPoly(kSquare.data(), 4, c.p), c.parity);
        EXPECT_EQ(cdb::ptInPoly(kSquare.data(), 4, QPoint(c.p.x, c.p.y)), c.parity);
        EXPECT_EQ(cdb::ptInPoly(xs.data(), ys.data(), 4, c.p), c.parity);
        EXPECT_EQ(cdb::ptInPoly(xs.data(), ys.data(), 4, QPoint(c.p.x, c.p.y)), c.parity);
        EXPECT_EQ(cdb::ptInPoly(xs.data(), ys.data(), 4, c.p.x, c.p.y), c.parity);
        EXPECT_EQ(cdb::contains(kSquare.data(), 4, c.p, false), c.winding);
        EXPECT_EQ(cdb::contains(kSquare.data(), 4, c.p, true), c.windingBoundary);
        EXPECT_EQ(cdb::contains(xs.data(), ys.data(), 4, c.p, false), c.winding);
        EXPECT_EQ(cdb::contains(xs.data(), ys.data(), 4, c.p, true), c.windingBoundary);
    }
    // The winding number carries the direction of the ring, so callers that want plain containment
    // have to compare it with zero; ptInPoly gives 1 for either direction.
    EXPECT_EQ(cdb::contains(kClockwise.data(), 4, Point(5, 5), false), -1);
    EXPECT_EQ(cdb::ptInPoly(kClockwise.data(), 4, Point(5, 5)), 1);
    EXPECT_EQ(cdb::ptInPoly(kSquare.data(), 0, Point(0, 0)), 0);
    EXPECT_EQ(cdb::contains(kSquare.data(), 0, Point(0, 0), true), 0);

    // A ring wound twice around the point.
    const Ring twice{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 1}, {9, 1}, {9, 9}, {1, 9}, {1, 0}};
    EXPECT_EQ(cdb::contains(twice.data(), unsigned(twice.size()), Point(5, 5), false), 2);
    // A ray to the right from (5, 5) crosses the ring at x = 9 and again at x = 10. The even count
    // makes the point outside by parity, although the ring winds around it twice.
    EXPECT_EQ(cdb::ptInPoly(twice.data(), unsigned(twice.size()), Point(5, 5)), 0);
}

TEST(dbUtils, Overlaps)
{
    const Ring inner{{2, 2}, {8, 2}, {8, 8}, {2, 8}};
    const Ring apart{{20, 20}, {30, 20}, {30, 30}};
    const Ring crossing{{5, -5}, {15, -5}, {15, 5}, {5, 5}};
    const Ring sharing{{10, 0}, {20, 0}, {20, 10}, {10, 10}};
    // No edges cross here, so a test of edge crossings alone would miss the overlap. It is asked
    // both ways round because either ring can be the enclosing one.
    EXPECT_TRUE(cdb::overlaps(kSquare.data(), 4, inner.data(), 4, false));
    EXPECT_TRUE(cdb::overlaps(inner.data(), 4, kSquare.data(), 4, false));
    EXPECT_FALSE(cdb::overlaps(kSquare.data(), 4, apart.data(), 3, true));
    EXPECT_TRUE(cdb::overlaps(kSquare.data(), 4, crossing.data(), 4, false));
    // The two squares have only the edge x = 10 in common; the last argument decides whether such
    // contact counts.
    EXPECT_TRUE(cdb::overlaps(kSquare.data(), 4, sharing.data(), 4, true));
    EXPECT_FALSE(cdb::overlaps(kSquare.data(), 4, sharing.data(), 4, false));
    EXPECT_FALSE(cdb::overlaps(kSquare.data(), 0, inner.data(), 4, true));
    EXPECT_FALSE(cdb::overlaps(kSquare.data(), 4, inner.data(), 0, true));
}

TEST(dbUtils, ClipAgainstConvexPolygon)
{
    const int cxs[] = {0, 10, 10, 0}, cys[] = {0, 0, 10, 10};
    struct Case {
        Ring subject, expected;
    };
    // The clipped ring need not start at the subject's first vertex. In the third case the closing
    // edge from (5, 15) to (5, 5) enters the square at (5, 10), and that intersection comes out
    // ahead of (5, 5).
    const Case cases[] = {
        {{{2, 2}, {8, 2}, {8, 8}, {2, 8}}, {{2, 2}, {8, 2}, {8, 8}, {2, 8}}},
        {{{20, 20}, {30, 20}, {30, 30}}, {}},
        {{{5, 5}, {15, 5}, {15, 15}, {5, 15}}, {{5, 10}, {5, 5}, {10, 5}, {10, 10}}},
        // A vertex on the clip line is outside: it comes out as the exit and
        // the re-entry intersection.
        {{{5, 5}, {10, 7}, {5, 9}}, {{5, 5}, {10, 7}, {10, 7}, {5, 9}}},
        {{{-5, -5}, {15, -5}, {15, 15}, {-5, 15}}, {{0, 10}, {0, 0}, {10, 0}, {10, 10}}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        std::vector<int> vx, vy;
        split(c.subject, vx, vy);
        unsigned n = unsigned(c.subject.size());
        // clip can return more points than it was given, as the triangle case below does with five
        // for four. The arrays therefore come from new[], and the test deletes whatever the
        // pointers hold after the call.
        int* xs = new int[n];
        int* ys = new int[n];
        std::copy(vx.begin(), vx.end(), xs);
        std::copy(vy.begin(), vy.end(), ys);
        // The result is true even when nothing is left: the triangle at (20, 20) and the empty
        // ring both end with n at 0.
        EXPECT_TRUE(cdb::clip(xs, ys, n, cxs, cys, 4));
        EXPECT_EQ(join(xs, ys, n), c.expected);
        delete[] xs;
        delete[] ys;

        unsigned m = unsigned(c.subject.size());
        Point* pts = new Point[m];
        std::copy(c.subject.begin(), c.subject.end(), pts);
        EXPECT_TRUE(cdb::clip(pts, m, cxs, cys, 4));
        EXPECT_EQ(Ring(pts, pts + m), c.expected);
        delete[] pts;
    }
    // (1, 2) lies on the hypotenuse: it leaves and re-enters.
    const int tri[] = {0, 3, 0}, triY[] = {0, 0, 3};
    Point* pts = new Point[4]{{-1, 1}, {1, 1}, {1, 2}, {-1, 2}};
    unsigned n = 4;
    // The side x = 0 cuts the subject at (0, 1) and (0, 2), and with (1, 2) given twice four
    // points become five.
    cdb::clip(pts, n, tri, triY, 3);
    EXPECT_EQ(Ring(pts, pts + n), (Ring{{0, 1}, {1, 1}, {1, 2}, {1, 2}, {0, 2}}));
    delete[] pts;
}

TEST(dbUtils, CompressClosedRings)
{
    // (0, 0) lies on the line x = 0 through its neighbours (0, 10) and (0, 5), so it goes although
    // it sticks out beyond them. The three points left are then rotated to start at the lowest of
    // the leftmost ones, (0, 5).
    Ring pts{{0, 10}, {0, 0}, {0, 5}, {10, 0}};
    unsigned n = 4;
    cdb::compressPoints(pts.data(), n, true);
    EXPECT_EQ(Ring(pts.begin(), pts.begin() + n), (Ring{{0, 5}, {10, 0}, {0, 10}})) << "the spike collapses";

    Ring cw = kSquare;
    n = 4;
    cdb::compressPoints(cw.data(), n, false);
    EXPECT_EQ(cw, kClockwise);

    // Rings without area are reduced to a count of 0, so callers must be ready for an empty
    // result.
    for (Ring bad : {Ring{{0, 0}, {5, 5}}, Ring{{0, 0}, {1, 1}, {2, 2}}}) {
        n = unsigned(bad.size());
        cdb::compressPoints(bad.data(), n, true);
        EXPECT_EQ(n, 0u);
    }
    Ring one{{4, 4}};
    n = 1;
    cdb::compressPoints(one.data(), n, true);
    EXPECT_EQ(n, 1u) << "too short to touch";

    std::vector<int> xs, ys;
    // (10, 5) lies on the closing edge from (10, 0) back to (10, 10), so it is found redundant
    // only if the last point is checked against the first.
    split({{10, 10}, {0, 10}, {0, 0}, {10, 0}, {10, 5}}, xs, ys);
    unsigned short n16 = 5;
    cdb::compressPoints(xs.data(), ys.data(), n16, true);
    EXPECT_EQ(join(xs.data(), ys.data(), n16), kSquare);
    // Filled again because the call above edited the arrays in place.
    split({{10, 10}, {0, 10}, {0, 0}, {10, 0}, {10, 5}}, xs, ys);
    n = 5;
    cdb::compressPoints(xs.data(), ys.data(), n, false);
    EXPECT_EQ(join(xs.data(), ys.data(), n), kClockwise);

    double dx[] = {10, 0, 0, 10, 10}, dy[] = {10, 10, 0, 0, 5};
    n = 5;
    cdb::compressPoints(dx, dy, n, true);
    ASSERT_EQ(n, 4u);
    EXPECT_EQ(dx[0], 0.0);
    EXPECT_EQ(dy[0], 0.0);
    EXPECT_EQ(dx[1], 10.0);

    // The QPolygon form reverses but does not rotate.
    QPolygon q = qpolygon({{10, 10}, {10, 0}, {5, 0}, {0, 0}, {0, 10}});
    const QPolygon shared = q;
    cdb::compressPoints(q, true);
    EXPECT_EQ(ring(q), (Ring{{0, 10}, {0, 0}, {10, 0}, {10, 10}}));
    EXPECT_EQ(shared.size(), 5) << "a shared polygon is detached";
    QPolygon flat = qpolygon({{0, 0}, {5, 0}, {10, 0}});
    cdb::compressPoints(flat, true);
    EXPECT_TRUE(flat.isEmpty());
    QPolygon single = qpolygon({{1, 1}});
    cdb::compressPoints(single, true);
    EXPECT_EQ(single.size(), 1);
}

TEST(dbUtils, CompressPathsAndFirstVertex)
{
    std::vector<int> xs, ys;
    // An open path loses the repeated (0, 0) and the midpoint (5, 0), but the way out to (10, 5)
    // and back is kept, whereas a closed ring would lose such a spike.
    split({{0, 0}, {0, 0}, {5, 0}, {10, 0}, {10, 5}, {10, 0}}, xs, ys);
    unsigned n = 6;
    cdb::compressPathPoints(xs.data(), ys.data(), n);
    EXPECT_EQ(join(xs.data(), ys.data(), n), (Ring{{0, 0}, {10, 0}, {10, 5}, {10, 0}}));
    split({{3, 3}, {3, 3}}, xs, ys);
    unsigned short n16 = 2;
    cdb::compressPathPoints(xs.data(), ys.data(), n16);
    // Two equal points stay two, so the path is not cut down to a single point.
    EXPECT_EQ(n16, 2);
    QPolygon line = qpolygon({{0, 0}, {5, 5}, {10, 10}, {10, 20}});
    cdb::compressPathPoints(line);
    EXPECT_EQ(ring(line), (Ring{{0, 0}, {10, 10}, {10, 20}}));

    Ring r = kSquare;
    cdb::setFirstVertex(r.data(), 4, 2);
    EXPECT_EQ(r, (Ring{{10, 10}, {0, 10}, {0, 0}, {10, 0}}));
    // Index 0 is already first, and an index at or past the count or below zero is ignored instead
    // of being wrapped.
    for (int first : {0, 4, 7, -1}) {
        Ring same = kSquare;
        cdb::setFirstVertex(same.data(), 4, first);
        EXPECT_EQ(same, kSquare);
    }
    r = kSquare;
    cdb::setFirstVertex(r.data(), 3, 1);
    EXPECT_EQ(r, (Ring{{10, 0}, {10, 10}, {0, 0}, {0, 10}})) << "only the first n rotate";

    QPolygon q = qpolygon(kSquare);
    const QPolygon shared = q;
    cdb::setFirstVertex(q, 3, 1);
    EXPECT_EQ(ring(q), (Ring{{10, 0}, {10, 10}, {0, 0}, {0, 10}}));
    EXPECT_EQ(ring(shared), kSquare);
    cdb::setFirstVertex(q, 9, 1);
    EXPECT_EQ(ring(q), (Ring{{10, 0}, {10, 10}, {0, 0}, {0, 10}})) << "n beyond the polygon does nothing";
}

// Area and both containment tests on random Manhattan and 45-degree polygons,
// judged by Boost.Geometry: every integer point of the box around the polygon
// (so vertices and points on every kind of edge) is classified by both.
TEST(dbUtils, AgreesWithBoostGeometryOnRandomPolygons)
{
    // The seed is fixed so that a round number in a failure message leads back to the same polygon
    // on the next run.
    std::mt19937 rng(20261212);
    for (int round = 0; round < 60; ++round) {
        const bool diagonals = round % 2 == 1;
        // The feature size runs from 3 to 6. Its parity follows the round, so Manhattan polygons
        // get 3 or 5 and diagonal ones 4 or 6.
        const int feature = 3 + round % 4;
        Ring ring = randomMonotonePolygon(rng, diagonals, feature);
        const unsigned n = unsigned(ring.size());
        SCOPED_TRACE(testing::Message() << "round " << round << ", " << n << " vertices");
        const judge::Region poly(asPolygon(ring));
        const double boostArea = poly.area();
        const double area = cdb::areaPolygon(ring.data(), n);
        const int orientation = area > 0 ? 1 : -1;
        // Only the magnitude is compared with Boost; the sign depends on the direction of the ring
        // and is checked through checkCCW.
        EXPECT_EQ(std::abs(area), boostArea);
        EXPECT_EQ(cdb::checkCCW(ring.data(), n), area > 0);
        const cdb::pointList list(ring.data(), n, false);
        EXPECT_EQ(list.area(), area);

        std::vector<int> xs, ys;
        split(ring, xs, ys);
        const judge::Box box = poly.envelope();
        // One unit is added on each side so that points just outside the polygon's extremes are
        // tested as well.
        for (int y = int(box.y1) - 1; y <= int(box.y2) + 1; ++y)
            for (int x = int(box.x1) - 1; x <= int(box.x2) + 1; ++x) {
                const Point p(x, y);
                const judge::Pt q{double(x), double(y)};
                const bool inside = poly.within(q);
                // within leaves out the boundary and coveredBy includes it, so a point that passes
                // only the second lies on an edge or a vertex.
                const bool boundary = !inside && poly.coveredBy(q);
                const int expected = boundary ? -1 : inside ? 1 : 0;
                ASSERT_EQ(cdb::ptInPoly(ring.data(), n, p), expected) << x << "," << y;
                ASSERT_EQ(cdb::ptInPoly(xs.data(), ys.data(), n, x, y), expected) << x << "," << y;
                if (boundary)
                    continue; // each test has its own rule there, checked above on the square
                for (bool flag : {false, true}) {
                    // The raw ring gives a signed winding number, so a clockwise polygon yields -1
                    // inside, while the pointList form answers a plain yes or no.
                    ASSERT_EQ(cdb::contains(ring.data(), n, p, flag), inside ? orientation : 0) << x << "," << y;
                    ASSERT_EQ(list.contains(p, flag), inside) << x << "," << y;
                }
            }
    }
}
