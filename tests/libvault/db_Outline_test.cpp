#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "db_Outline.h"
#include "db_Segment.h"
#include "db_Utils.h"
#include "db_randompoly.h"

using cdb::Point;
using Ring = std::vector<Point>;

namespace {

Ring outline(Ring centre, int width, signed char style, int beginExt, int endExt, int offset = 0,
             bool normalise = false)
{
    unsigned n = unsigned(centre.size());
    std::unique_ptr<Point[]> out(
        cdb::createPathPolygon(centre.data(), n, width, style, beginExt, endExt, offset, normalise));
    return Ring(out.get(), out.get() + n);
}

Ring stretchedPath(Ring pts, Point delta, Point a, Point b, bool keep45, bool addPoints, bool* result = nullptr)
{
    unsigned n = unsigned(pts.size());
    Point* arr = new Point[n];
    std::copy(pts.begin(), pts.end(), arr);
    cdb::segment seg(a, b);
    const bool r = cdb::stretchPathPts(arr, n, delta, &seg, keep45, addPoints);
    if (result)
        *result = r;
    Ring out(arr, arr + n);
    delete[] arr;
    return out;
}

} // namespace

TEST(dbOutline, StraightTwoPointWiresAreIntegerBoxes)
{
    struct Case {
        Ring centre;
        int width;
        signed char style;
        int beginExt, endExt, offset;
        Ring expected;
    };
    const Case cases[] = {
        {{{0, 0}, {100, 0}}, 10, 4, 5, 5, 0, {{-5, -5}, {105, -5}, {105, 5}, {-5, 5}}},
        {{{0, 0}, {100, 0}}, 10, 4, 5, 5, 2, {{-5, -3}, {105, -3}, {105, 7}, {-5, 7}}},
        {{{0, 0}, {100, 0}}, 11, 4, 5, 5, 0, {{-5, -5}, {105, -5}, {105, 5}, {-5, 5}}},
        {{{0, 0}, {100, 0}}, 10, 0, 5, 5, 0, {{0, -5}, {100, -5}, {100, 5}, {0, 5}}},
        // Going left: the offset still leans to the left of travel (down).
        {{{100, 0}, {0, 0}}, 10, 4, 3, 7, 2, {{-7, -7}, {103, -7}, {103, 3}, {-7, 3}}},
        {{{0, 0}, {0, 50}}, 10, 2, 1, 2, 2, {{-7, -1}, {3, -1}, {3, 52}, {-7, 52}}},
        {{{0, 50}, {0, 0}}, 10, 2, 1, 2, 2, {{-3, -2}, {7, -2}, {7, 51}, {-3, 51}}},
        // Repeated points are dropped first.
        {{{0, 0}, {0, 0}, {100, 0}, {100, 0}}, 10, 4, 5, 5, 0, {{-5, -5}, {105, -5}, {105, 5}, {-5, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        EXPECT_EQ(outline(c.centre, c.width, c.style, c.beginExt, c.endExt, c.offset, true), c.expected);
    }
    unsigned n = 0;
    Point p(1, 1);
    EXPECT_EQ(cdb::createPathPolygon(&p, n, 10, 4, 0, 0, 0, true), nullptr);
}

TEST(dbOutline, SinglePointShapes)
{
    const Ring circle = outline({{100, 100}, {100, 100}}, 20, 1, 0, 0);
    ASSERT_EQ(circle.size(), 16u);
    EXPECT_EQ(circle[0], Point(110, 100));
    EXPECT_EQ(circle[4], Point(100, 110)) << "a quarter turn counter-clockwise";
    for (const Point& p : circle)
        EXPECT_NEAR(std::hypot(p.x - 100, p.y - 100), 10.0, 1.5) << "truncated toward zero";

    // ceil(20 / 1.414) - 10 = 5: the octagon starts at its lowest-y, lowest-x vertex.
    EXPECT_EQ(outline({{100, 100}}, 20, 8, 3, 3),
              (Ring{{95, 90}, {105, 90}, {110, 95}, {110, 105}, {105, 110}, {95, 110}, {90, 105}, {90, 95}}));
    EXPECT_EQ(outline({{100, 100}}, 20, 2, 3, 4), (Ring{{97, 90}, {104, 90}, {104, 110}, {97, 110}}));
    EXPECT_EQ(outline({{100, 100}}, 20, 0, 3, 4), (Ring{{100, 90}, {100, 90}, {100, 110}, {100, 110}}));
}

TEST(dbOutline, CornersEndsAndOrientation)
{
    // An L: the inner corner meets the offset lines, the outer one the mitre.
    const Ring ell = outline({{0, 0}, {100, 0}, {100, 100}}, 10, 2, 0, 0);
    EXPECT_EQ(ell, (Ring{{0, 5}, {95, 5}, {95, 100}, {105, 100}, {105, -5}, {0, -5}})) << "clockwise as built";
    EXPECT_EQ(outline({{0, 0}, {100, 0}, {100, 100}}, 10, 2, 0, 0, 0, true),
              (Ring{{0, -5}, {105, -5}, {105, 100}, {95, 100}, {95, 5}, {0, 5}}));

    // Doubling back: a square end hw beyond the turning point on both sides.
    const Ring back = outline({{0, 0}, {100, 0}, {50, 0}}, 10, 2, 0, 0);
    EXPECT_EQ(back, (Ring{{0, 5}, {105, 5}, {105, -5}, {50, -5}, {50, 5}, {105, 5}, {105, -5}, {0, -5}}));

    // A sharp outer corner is cut square at the side distance: the far end
    // of the first offset edge, then the near end of the second; the inner
    // side meets at the crossing of the offset lines.
    EXPECT_EQ(outline({{0, 0}, {100, 0}, {0, 20}}, 10, 2, 0, 0),
              (Ring{{0, 5}, {49, 5}, {-1, 15}, {1, 25}, {106, 4}, {105, -5}, {0, -5}}));
    // Straight on through a middle point: the same side point twice.
    EXPECT_EQ(outline({{0, 0}, {50, 0}, {100, 0}}, 10, 2, 0, 0),
              (Ring{{0, 5}, {55, 5}, {55, 5}, {100, 5}, {100, -5}, {45, -5}, {45, -5}, {0, -5}}));

    // A diagonal wire takes the general passes; normalised it runs
    // counter-clockwise from its lowest-x, then lowest-y vertex.
    // Every side point is rounded on its own: (-3.54, 3.54) becomes (-4, 4).
    EXPECT_EQ(outline({{0, 0}, {100, 100}}, 10, 2, 0, 0, 0, true), (Ring{{-4, 4}, {4, -4}, {104, 96}, {96, 104}}));
    EXPECT_EQ(outline({{0, 0}, {100, 100}}, 10, 2, 0, 0, 0, false), (Ring{{-4, 4}, {96, 104}, {104, 96}, {4, -4}}));

    // Round ends: two quarter ellipses per end, tips twice.
    const Ring round = outline({{0, 0}, {100, 0}, {100, 100}}, 10, 1, 5, 5);
    EXPECT_EQ(round.size(), 4 * 17u + 2);
    EXPECT_EQ(round.front(), Point(-5, 0)) << "starts at the back tip";
    EXPECT_EQ(round.back(), Point(-5, 0)) << "and ends there";

    // Octagonal ends: the chamfer reaches the full width 0.4 of the extension out.
    const Ring oct = outline({{0, 0}, {100, 0}}, 10, 8, 10, 10);
    EXPECT_EQ(oct, (Ring{{-10, 2}, {-4, 5}, {104, 5}, {110, 2}, {110, -2}, {104, -5}, {-4, -5}, {-10, -2}}));
}

// Square-ended outlines of random staircase centre lines against
// Boost.Geometry's mitred buffer of the line lengthened by the extensions.
TEST(dbOutline, OutlinesAgreeWithBoostGeometryBuffer)
{
    std::mt19937 rng(99);
    for (int round = 0; round < 40; ++round) {
        const int width = 2 * (2 + int(rng() % 10)), hw = width / 2;
        Ring centre{{0, 0}};
        const int steps = 2 + int(rng() % 8);
        for (int s = 0; s < steps; ++s) {
            const int len = 3 * width + int(rng() % 50);
            const Point& last = centre.back();
            centre.push_back((s % 2) == (round % 2) ? Point(last.x + len, last.y) : Point(last.x, last.y + len));
        }
        SCOPED_TRACE(testing::Message() << "round " << round << ", width " << width);
        const Ring ours = outline(centre, width, 2, hw, hw, 0, true);

        judge::Line line;
        for (size_t i = 0; i < centre.size(); ++i) {
            double x = centre[i].x, y = centre[i].y;
            if (i == 0 || i + 1 == centre.size()) {
                const Point& other = centre[i == 0 ? 1 : i - 1];
                const double dx = x - other.x, dy = y - other.y, len = std::hypot(dx, dy);
                x += hw * dx / len;
                y += hw * dy / len;
            }
            line.push_back({x, y});
        }
        const judge::MultiPolygon expected = mitredBuffer(line, hw);
        ASSERT_EQ(expected.size(), 1u);
        EXPECT_EQ(cdb::areaPolygon(ours.data(), unsigned(ours.size())), judge::area(expected[0]));
        EXPECT_TRUE(judge::equals(asPolygon(ours), expected[0]));
    }
}

TEST(dbOutline, PolygonListForms)
{
    QPolygon line;
    line << QPoint(0, 0) << QPoint(100, 0) << QPoint(999, 999);
    unsigned n = 2;
    std::unique_ptr<Point[]> arr(cdb::createPolygon(line, 10, 4, 5, 5, n, false));
    EXPECT_EQ(Ring(arr.get(), arr.get() + n), (Ring{{-5, -5}, {105, -5}, {105, 5}, {-5, 5}}));
    EXPECT_EQ(line.size(), 3) << "kept";
    n = 2;
    cdb::createPolygon(n, line, 10, 4, 5, 5, false);
    ASSERT_EQ(line.size(), 4);
    EXPECT_EQ(line[1], QPoint(105, -5));
    n = 0;
    cdb::createPolygon(n, line, 10, 4, 5, 5, false);
    EXPECT_EQ(line.size(), 4);
    EXPECT_EQ(cdb::createPolygon(line, 10, 4, 5, 5, n, false), nullptr);
}

TEST(dbOutline, StretchOpenLists)
{
    const Ring u{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    bool ok = false;
    EXPECT_EQ(stretchedPath(u, {7, 3}, {10, 10}, {10, 0}, false, false, &ok), (Ring{{0, 0}, {17, 0}, {17, 10}, {0, 10}}));
    EXPECT_TRUE(ok);
    EXPECT_EQ(stretchedPath(u, {7, 3}, {10, 0}, {0, 0}, false, false), (Ring{{0, 3}, {10, 3}, {10, 10}, {0, 10}}));
    EXPECT_EQ(stretchedPath(u, {7, 3}, {5, 5}, {6, 6}, false, false, &ok), u);
    EXPECT_FALSE(ok);

    // addPoints keeps the old end and joins the moved edge to it.
    const Ring el{{0, 0}, {10, 0}, {10, 10}};
    EXPECT_EQ(stretchedPath(el, {5, 0}, {10, 0}, {10, 10}, false, true),
              (Ring{{0, 0}, {15, 0}, {15, 10}, {10, 10}}));
    EXPECT_EQ(stretchedPath(el, {0, 4}, {0, 0}, {10, 0}, false, true),
              (Ring{{0, 0}, {0, 4}, {10, 4}, {10, 10}}));
    EXPECT_EQ(stretchedPath({{0, 0}, {10, 0}}, {0, 4}, {0, 0}, {10, 0}, false, true),
              (Ring{{0, 0}, {0, 4}, {10, 4}, {10, 0}}));

    // A lone 45-degree edge: free ends without neighbours stay with keep45;
    // otherwise a missing component makes the motion perpendicular.
    const Ring diag{{0, 0}, {10, 10}};
    EXPECT_EQ(stretchedPath(diag, {5, 0}, {0, 0}, {10, 10}, true, false, &ok), diag);
    EXPECT_TRUE(ok);
    EXPECT_EQ(stretchedPath(diag, {5, 0}, {0, 0}, {10, 10}, false, false), (Ring{{5, -5}, {15, 5}}));
    EXPECT_EQ(stretchedPath(diag, {0, 5}, {0, 0}, {10, 10}, false, false), (Ring{{-5, 5}, {5, 15}}));

    // keep45: the ends of a 45-degree edge follow their neighbours, and a
    // vertical edge's ends slide along 45-degree neighbours.
    EXPECT_EQ(stretchedPath({{0, 0}, {0, 10}, {10, 20}, {20, 20}}, {5, -5}, {0, 10}, {10, 20}, true, false),
              (Ring{{0, 0}, {0, 5}, {15, 20}, {20, 20}}));
    EXPECT_EQ(stretchedPath({{0, 0}, {10, 10}, {10, 30}, {20, 40}}, {5, 0}, {10, 10}, {10, 30}, true, false),
              (Ring{{0, 0}, {15, 15}, {15, 35}, {20, 40}}));
    EXPECT_EQ(stretchedPath({{0, 0}, {10, 10}, {10, 30}, {20, 40}}, {5, 0}, {10, 10}, {10, 30}, false, false),
              (Ring{{0, 0}, {15, 10}, {15, 30}, {20, 40}}));
    // A free end moves with its partner onto the shifted line of the edge.
    EXPECT_EQ(stretchedPath({{0, 0}, {10, 10}, {10, 30}}, {5, -5}, {0, 0}, {10, 10}, true, false),
              (Ring{{0, -5}, {10, 5}, {10, 30}}));

    // An edge of no length moves across like a slanted one; with addPoints
    // the copy of the old end is not matched again.
    EXPECT_EQ(stretchedPath({{0, 0}, {10, 0}, {10, 0}}, {0, 5}, {10, 0}, {10, 0}, true, true),
              (Ring{{0, 0}, {5, 5}, {5, 5}, {10, 0}}));

    unsigned n = 1;
    Point* one = new Point[1]{{0, 0}};
    cdb::segment seg(Point(0, 0), Point(1, 1));
    EXPECT_FALSE(cdb::stretchPathPts(one, n, {1, 1}, &seg, false, false));
    EXPECT_TRUE(cdb::stretchPathPts(one, n, {1, 1}, nullptr, false, false));
    EXPECT_TRUE(cdb::stretchPathPts(one, n, {0, 0}, &seg, false, false));
    delete[] one;
}

TEST(dbOutline, StretchClosedRings)
{
    Ring sq{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    cdb::segment right(Point(10, 0), Point(10, 10));
    EXPECT_TRUE(cdb::stretchPolyPts(sq.data(), 4, {5, 9}, &right, false));
    EXPECT_EQ(sq, (Ring{{0, 0}, {15, 0}, {15, 10}, {0, 10}}));
    cdb::segment closing(Point(0, 10), Point(0, 0));
    EXPECT_TRUE(cdb::stretchPolyPts(sq.data(), 4, {-2, 0}, &closing, false));
    EXPECT_EQ(sq, (Ring{{-2, 0}, {15, 0}, {15, 10}, {-2, 10}}));
    cdb::segment none(Point(1, 1), Point(2, 2));
    EXPECT_FALSE(cdb::stretchPolyPts(sq.data(), 4, {5, 5}, &none, false));
    EXPECT_FALSE(cdb::stretchPolyPts(sq.data(), 0, {5, 5}, &right, false));

    Ring cut{{0, 0}, {20, 0}, {20, 10}, {10, 20}, {0, 20}};
    cdb::segment slanted(Point(20, 10), Point(10, 20));
    EXPECT_TRUE(cdb::stretchPolyPts(cut.data(), 5, {5, 5}, &slanted, true));
    EXPECT_EQ(cut, (Ring{{0, 0}, {20, 0}, {20, 15}, {15, 20}, {0, 20}}));
}
