#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "db_PolyOffset.h"
#include "db_Utils.h"
#include "db_randompoly.h"

using cdb::Point;
using Ring = std::vector<Point>;

namespace {

const Ring kOffsetSquare{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
const Ring kOffsetEll{{0, 0}, {20, 0}, {20, 10}, {10, 10}, {10, 20}, {0, 20}};

Ring sized(const Ring& r, int amount)
{
    unsigned n = unsigned(r.size());
    std::unique_ptr<Point[]> out(cdb::sizePoly(r.data(), n, amount));
    return Ring(out.get(), out.get() + n);
}

QPolygon toQPolygon(const Ring& r)
{
    QPolygon q;
    for (const Point& p : r)
        q << QPoint(p.x, p.y);
    return q;
}

} // namespace

TEST(dbPolyOffset, MinkowskiSum)
{
    const Ring unit{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    EXPECT_EQ(cdb::minkowski_sum(unit, unit), (Ring{{0, 0}, {2, 0}, {2, 2}, {0, 2}}));
    EXPECT_EQ(cdb::minkowski_sum(unit, Ring{{5, 7}}), (Ring{{5, 7}, {6, 7}, {6, 8}, {5, 8}}));
    EXPECT_EQ(cdb::minkowski_sum(Ring{{1, 1}, {0, 1}, {0, 0}, {1, 0}}, Ring{{5, 7}}),
              (Ring{{5, 7}, {6, 7}, {6, 8}, {5, 8}}))
        << "starts at the lowest vertex";
    // A square and a diamond make an octagon.
    const Ring diamond{{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
    EXPECT_EQ(cdb::minkowski_sum(kOffsetSquare, diamond),
              (Ring{{0, -1}, {10, -1}, {11, 0}, {11, 10}, {10, 11}, {0, 11}, {-1, 10}, {-1, 0}}));
    EXPECT_TRUE(cdb::minkowski_sum(Ring{}, unit).empty());

    Ring r{{3, 1}, {0, 0}, {2, 0}};
    cdb::reorder_polygon(r);
    EXPECT_EQ(r, (Ring{{0, 0}, {2, 0}, {3, 1}}));
    Ring one{{4, 4}};
    cdb::reorder_polygon(one);
    EXPECT_EQ(one, (Ring{{4, 4}}));
}

TEST(dbPolyOffset, SizePolyMovesAlongBisectors)
{
    EXPECT_EQ(sized(kOffsetSquare, 1), (Ring{{11, -1}, {11, 11}, {-1, 11}, {-1, -1}}));
    EXPECT_EQ(sized(kOffsetSquare, -1), (Ring{{9, 1}, {9, 9}, {1, 9}, {1, 1}}));
    const Ring ell = sized(kOffsetEll, 1);
    ASSERT_EQ(ell.size(), 6u);
    EXPECT_EQ(ell[2], Point(11, 11)) << "the concave vertex (10, 10)";
    EXPECT_EQ(ell, (Ring{{21, -1}, {21, 11}, {11, 11}, {11, 21}, {-1, 21}, {-1, -1}}));
    // A 45-degree corner moves by amount / sin(22.5°) along its bisector.
    const Ring tri{{0, 0}, {100, 0}, {0, 100}};
    const Ring grown = sized(tri, 10);
    EXPECT_EQ(grown[2], Point(-10, -10));
    EXPECT_EQ(grown[0], Point(124, -9)) << "(124.14, -9.99...) truncated toward zero";

    unsigned n = 0;
    std::unique_ptr<Point[]> empty(cdb::sizePoly(kOffsetSquare.data(), n, 5));
    EXPECT_NE(empty, nullptr);
    EXPECT_EQ(n, 0u);
}

TEST(dbPolyOffset, RoundPolyFillets)
{
    QPolygon in = toQPolygon(kOffsetSquare), out;
    cdb::roundPoly(in, out, 2, 2, 4, false);
    EXPECT_GT(out.size(), 4);
    EXPECT_LE(out.size(), 20);
    for (const QPoint& p : out) {
        EXPECT_TRUE(p.x() >= 0 && p.x() <= 10 && p.y() >= 0 && p.y() <= 10) << p.x() << "," << p.y();
        // Each point lies on the arc of radius 2 around its corner's centre.
        const double cx = p.x() > 5 ? 8 : 2, cy = p.y() > 5 ? 8 : 2;
        EXPECT_NEAR(std::hypot(p.x() - cx, p.y() - cy), 2.0, 1.0);
    }
    // The corner (10, 0) comes first (vertex 1): its arc around (8, 2) starts
    // at the bottom tangent point (8, 0); the next corner's at (10, 8).
    EXPECT_EQ(out.first(), QPoint(8, 0));
    EXPECT_TRUE(out.contains(QPoint(10, 8)));
}

TEST(dbPolyOffset, RoundPolyGrowAndConcave)
{
    QPolygon in = toQPolygon(kOffsetSquare), out;
    cdb::roundPoly(in, out, 2, 2, 4, true);
    EXPECT_GT(out.size(), 4);
    for (const QPoint& p : out) {
        // Arcs of radius 2 centred on the corners.
        const double cx = p.x() > 5 ? 10 : 0, cy = p.y() > 5 ? 10 : 0;
        EXPECT_NEAR(std::hypot(p.x() - cx, p.y() - cy), 2.0, 1.0);
        EXPECT_TRUE(p.x() < 0 || p.x() > 10 || p.y() < 0 || p.y() > 10 || std::hypot(p.x() - cx, p.y() - cy) < 2.5);
    }

    // The concave corner of the L: grow puts the offset corner there, a fillet
    // makes an arc whose points stay outside the ring.
    QPolygon ell = toQPolygon(kOffsetEll), grown, filleted;
    cdb::roundPoly(ell, grown, 3, 3, 4, true);
    EXPECT_TRUE(grown.contains(QPoint(13, 13)));
    cdb::roundPoly(ell, filleted, 3, 1, 4, false);
    const Ring ring = kOffsetEll;
    int nearConcave = 0;
    for (const QPoint& p : filleted)
        if (p.x() >= 10 && p.x() <= 13 && p.y() >= 10 && p.y() <= 13) {
            ++nearConcave;
            EXPECT_NE(cdb::ptInPoly(ring.data(), 6, Point(p.x(), p.y())), 1) << p.x() << "," << p.y();
        }
    EXPECT_GE(nearConcave, 2);

    QPolygon none, nothing;
    cdb::roundPoly(none, nothing, 1, 1, 4, false);
    EXPECT_TRUE(nothing.isEmpty());
}

// Sizing of random Manhattan and 45-degree polygons against Boost.Geometry's
// mitred buffer. Manhattan results must be the very same polygon; 45-degree
// corners land on non-integer points, so there every vertex must lie within
// the truncation (under 1.5 units) of the exact outline.
TEST(dbPolyOffset, SizePolyAgreesWithBoostGeometryBuffer)
{
    std::mt19937 rng(4512);
    for (int round = 0; round < 80; ++round) {
        const bool diagonals = round % 2 == 1;
        const int amount = (round % 3 == 0 ? -1 : 1) * (1 + round % 5);
        Ring ring = randomMonotonePolygon(rng, diagonals, 30);
        unsigned n = unsigned(ring.size());
        cdb::compressPoints(ring.data(), n, true);
        ASSERT_GE(n, 4u);
        ring.resize(n);
        SCOPED_TRACE(testing::Message() << "round " << round << ", amount " << amount << ", " << n << " vertices");

        const Ring ours = sized(ring, amount);
        ASSERT_EQ(ours.size(), n);

        const judge::MultiPolygon expected = mitredBuffer(asPolygon(ring), amount);
        ASSERT_EQ(expected.size(), 1u);
        ASSERT_TRUE(expected[0].holes.empty());
        const judge::Polygon got = asPolygon(ours);
        if (!diagonals) {
            EXPECT_EQ(judge::area(got), judge::area(expected[0]));
            EXPECT_TRUE(judge::equals(got, expected[0]));
            continue;
        }
        // A concave corner of 315 degrees moves by the corrected half angle of
        // its own rule, not onto the mitre point; those corners are left out.
        bool sharpPocket = false;
        for (unsigned k = 0; k < n; ++k) {
            const Point p = ring[k], q = ring[(k + 1) % n], r = ring[(k + 2) % n];
            const double turn = double(q.x - p.x) * (r.y - p.y) - double(q.y - p.y) * (r.x - p.x);
            const double dot = double(p.x - q.x) * (r.x - q.x) + double(p.y - q.y) * (r.y - q.y);
            if (turn < 0 && dot > 0) {
                sharpPocket = true;
                continue;
            }
            EXPECT_LT(judge::boundaryDistance({double(ours[k].x), double(ours[k].y)}, expected[0]), 1.5)
                << ours[k].x << "," << ours[k].y;
        }
        if (!sharpPocket) {
            EXPECT_NEAR(judge::area(got), judge::area(expected[0]), 1.5 * judge::perimeter(expected[0]));
        }
    }
}
