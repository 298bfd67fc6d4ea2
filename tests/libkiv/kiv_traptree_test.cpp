/*
 * Tests the polygon triangulator through its C-style entry point and through the table functions
 * beneath it. Input gathers contours and passes them on as flat arrays, and the same contours are
 * rebuilt as a judge polygon, so that expectTiling can check the triangles against independent
 * geometry. The triangulator keeps its tables between calls: point location answers from the
 * latest triangulation, and the overflow test fills the tables on purpose before showing that a
 * new call recovers.
 */
#include "kiv_traptree.h"

#include "kiv_exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "judge_Geometry.h"

namespace {

using Ring = std::vector<std::array<double, 2>>;

// Contours in the calling convention: vertices from index 1, counts per contour.
struct Input {
    std::vector<int> counts;
    // Entry 0 is a placeholder that keeps real vertices starting at index 1; size() leaves it out.
    std::vector<std::array<double, 2>> vertices{{0, 0}};

    void add(const Ring& ring)
    {
        counts.push_back(int(ring.size()));
        vertices.insert(vertices.end(), ring.begin(), ring.end());
    }
    int size() const { return int(vertices.size()) - 1; }
    // The first ring added is the outer one and the rest are holes, so the outer ring must be
    // added before this count is used.
    int holes() const { return int(counts.size()) - 1; }

    std::vector<std::array<int, 3>> triangulate()
    {
        // A polygon with n vertices and h holes gives n + 2h - 2 triangles: a square with one
        // square hole has 8 + 2 - 2 = 8. One more entry is allocated as the guard.
        std::vector<std::array<int, 3>> tris(size_t(size() + 2 * holes() - 2 + 1), {-1, -1, -1});
        // The leading :: is needed because this member has the same name and would otherwise hide
        // the global function. The casts rely on an array of std::array having the layout of a
        // plain two-dimensional array.
        EXPECT_EQ(::triangulate(int(counts.size()), counts.data(),
                                reinterpret_cast<double(*)[2]>(vertices.data()),
                                reinterpret_cast<int(*)[3]>(tris.data())),
                  0);
        // The guard entry past the expected count stays untouched.
        EXPECT_EQ(tris.back()[0], -1);
        // Dropping the guard leaves exactly the expected count for callers to iterate over.
        tris.pop_back();
        return tris;
    }

    judge::Polygon polygon() const
    {
        judge::Polygon p;
        // The index runs on across contours and starts at 1 to pass over the placeholder. With
        // counts {4, 4}, the outer ring takes vertices 1 to 4 and the hole 5 to 8.
        size_t at = 1;
        for (size_t c = 0; c < counts.size(); ++c) {
            auto& ring = c == 0 ? p.outer : p.holes.emplace_back();
            for (int k = 0; k < counts[c]; ++k, ++at)
                ring.push_back({vertices[at][0], vertices[at][1]});
        }
        return p;
    }
};

Ring rect(double x0, double y0, double x1, double y1, bool clockwise)
{
    // With y pointing up, going from (x0, y0) to (x0, y1) and then right is clockwise, the
    // direction the tests use for holes; outer rings run anticlockwise.
    if (clockwise)
        return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// A star-shaped polygon about the origin, anticlockwise, on integer points.
Ring star(int n, std::mt19937& rng)
{
    std::uniform_real_distribution<double> radius(1000, 2000);
    Ring ring;
    for (int i = 0; i < n; ++i) {
        // The angle only grows, so the ring cannot cross itself. Radii of at least 1000 leave room
        // for the holes placed near the origin and keep rounding small by comparison.
        const double a = 2 * M_PI * i / n;
        const double r = radius(rng);
        ring.push_back({std::round(r * std::cos(a)), std::round(r * std::sin(a))});
    }
    return ring;
}

// Every triangle lies in the polygon, and together they cover its area.
void expectTiling(Input& in)
{
    // The checks complement each other: a centroid outside the polygon exposes a misplaced
    // triangle, while the area sum exposes gaps or overlaps that centroids would miss. Indices are
    // range-checked before they are used to look up vertices.
    const auto tris = in.triangulate();
    ASSERT_EQ(int(tris.size()), in.size() + 2 * in.holes() - 2);
    const judge::Region poly(in.polygon());
    double sum = 0;
    for (const auto& t : tris) {
        judge::Ring tri; // three corners
        for (int v : t) {
            ASSERT_GE(v, 1);
            ASSERT_LE(v, in.size());
            tri.push_back({in.vertices[size_t(v)][0], in.vertices[size_t(v)][1]});
        }
        sum += judge::area(tri);
        const judge::Pt centroid{(tri[0].x + tri[1].x + tri[2].x) / 3, (tri[0].y + tri[1].y + tri[2].y) / 3};
        EXPECT_TRUE(poly.within(centroid));
    }
    // The tolerance is relative: for a 100 by 100 square with a 20 by 20 hole, the area is 9600
    // and the sum may differ by 0.0096.
    EXPECT_NEAR(sum, poly.area(), 1e-6 * poly.area());
}

// Takes ownership of the exception. The text is copied before the delete because what() points
// into memory the exception may own.
std::string trapMessageOf(kivException* e)
{
    std::string s = e->what();
    delete e;
    return s;
}

} // namespace

TEST(Triangulate, SimplePolygonsGiveNMinusTwoTriangles)
{
    Input triangle;
    triangle.add({{0, 0}, {10, 0}, {5, 8}});
    auto tris = triangle.triangulate();
    ASSERT_EQ(tris.size(), 1u);
    // Sorted because the triangle may start at any corner and run either way.
    std::array<int, 3> sorted = tris[0];
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::array<int, 3>{1, 2, 3}));

    Input quad;
    quad.add({{0, 0}, {10, 1}, {12, 9}, {-1, 7}});
    expectTiling(quad);

    // Many vertices sharing each y: the order by x decides.
    Input comb;
    comb.add({{0, 0}, {100, 0}, {100, 10}, {10, 10}, {10, 20}, {100, 20}, {100, 30}, {10, 30},
              {10, 40}, {100, 40}, {100, 50}, {10, 50}, {10, 60}, {100, 60}, {100, 70}, {0, 70}});
    expectTiling(comb);

    std::mt19937 rng(7);
    for (int n : {5, 6, 17, 64, 300}) {
        Input in;
        in.add(star(n, rng));
        SCOPED_TRACE(n);
        expectTiling(in);
    }
}

TEST(Triangulate, HolesGiveNPlusTwoHMinusTwoTriangles)
{
    Input one;
    one.add(rect(0, 0, 100, 100, false));
    one.add(rect(40, 40, 60, 60, true));
    expectTiling(one);

    Input two;
    two.add(rect(0, 0, 100, 100, false));
    two.add(rect(10, 10, 30, 30, true));
    two.add(rect(50, 20, 90, 80, true));
    // Twelve vertices and two holes must give 12 + 4 - 2 = 14 triangles.
    expectTiling(two);

    std::mt19937 rng(11);
    Input starWithHoles;
    starWithHoles.add(star(200, rng));
    starWithHoles.add(rect(-300, -300, -100, -100, true));
    starWithHoles.add({{100, 100}, {150, 400}, {300, 120}}); // clockwise triangle
    expectTiling(starWithHoles);

    // Point location in the last map: the ring is inside, the holes are not.
    double inRing[2] = {-500, 0};
    double inHole[2] = {-200, -200};
    double outside[2] = {5000, 5000};
    // These queries must come before another triangulation replaces the map. The first point is
    // 500 from the centre, well inside the minimum radius of 1000; the second is the middle of the
    // square hole; the third is beyond the maximum radius of 2000.
    EXPECT_EQ(is_point_inside_polygon(inRing), 1);
    EXPECT_EQ(is_point_inside_polygon(inHole), 0);
    EXPECT_EQ(is_point_inside_polygon(outside), 0);
}

TEST(Triangulate, SameSecondSameTriangles)
{
    std::mt19937 rng(3);
    Input in;
    in.add(star(100, rng));
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::time_t before = std::time(nullptr);
        const auto first = in.triangulate();
        const auto second = in.triangulate();
        // An unchanged clock means both runs fell within the same second, the only case in which
        // equal results are required. Otherwise the pair is tried again, up to three times.
        if (std::time(nullptr) == before) {
            EXPECT_EQ(first, second);
            return;
        }
    }
    GTEST_SKIP() << "the clock kept crossing a second";
}

TEST(Triangulate, PointOrderUsesTheTolerance)
{
    using namespace kivTrapTree;
    // Points are ordered by y, then by x. a and c differ in y by only 1e-8, so they count as
    // equal, while d is higher by almost 1 and wins despite its smaller x.
    const point_t a{5, 1e-8}, b{1, 0}, c{5, 0}, d{0, 1};
    EXPECT_TRUE(_greater_than(&a, &b));   // same y within 1e-7: x decides
    EXPECT_FALSE(_greater_than(&b, &a));
    EXPECT_TRUE(_equal_to(&a, &c));
    EXPECT_FALSE(_greater_than(&a, &c));
    EXPECT_TRUE(_greater_than_equal_to(&a, &c));
    EXPECT_TRUE(_greater_than(&d, &a));   // higher y wins over x
    EXPECT_TRUE(_less_than(&b, &c));
    point_t m;
    _max(&m, &b, &a);
    EXPECT_EQ(m.x, 5);
    _min(&m, &a, &b);
    EXPECT_EQ(m.x, 1);
    // The expected value is one less than the number of steps.
    EXPECT_EQ(math_logstar_n(16), 3); // 16 -> 4 -> 2 -> 1 -> 0: four steps
    EXPECT_EQ(math_N(16, 0), 1);
    EXPECT_EQ(math_N(16, 1), 4);
}

TEST(Triangulate, TableOverflowsAndBadInputThrow)
{
    using namespace kivTrapTree;
    Input in;
    in.add(rect(0, 0, 10, 10, false));
    // Builds the tables first, so the direct calls below start from a state left by a real run.
    in.triangulate();

    // An unused node has no kind.
    const int fresh = newnode();
    point_t p{1, 1};
    try {
        locate_endpoint(&p, &p, fresh);
        FAIL() << "no throw";
    } catch (kivException* e) {
        EXPECT_EQ(trapMessageOf(e).rfind("locate_endpoint: Internal error [file kiv_traptree line ", 0), 0u);
    }

    try {
        // Some nodes are already in use, and QSIZE + 1 further requests exceed the table whatever
        // that number is. The trapezoid loop below works the same way.
        for (int i = 0; i <= QSIZE; ++i)
            newnode();
        FAIL() << "no throw";
    } catch (kivException* e) {
        EXPECT_EQ(trapMessageOf(e).rfind("newnode: Query-table overflow [file kiv_traptree line ", 0), 0u);
    }
    try {
        for (int i = 0; i <= TRSIZE; ++i)
            newtrap();
        FAIL() << "no throw";
    } catch (kivException* e) {
        EXPECT_EQ(trapMessageOf(e).rfind("newtrap: Trapezoid-table overflow [file kiv_traptree line ", 0), 0u);
    }

    // Too many vertices for the tables is refused before anything is read.
    int counts[1] = {SEGSIZE};
    int tris[1][3];
    try {
        ::triangulate(1, counts, nullptr, tris);
        FAIL() << "no throw";
    } catch (kivException* e) {
        EXPECT_EQ(trapMessageOf(e).rfind("Assertion failed: n < SEGSIZE\n [file kiv_traptree", 0), 0u);
    }

    // The tables are rebuilt by the next call.
    expectTiling(in);
}

TEST(Triangulate, LargestPolygonFitsTheTables)
{
    // The largest count that passes n < SEGSIZE. With no holes the result is n - 2, which is
    // SEGSIZE - 3 triangles.
    const int n = kivTrapTree::SEGSIZE - 1;
    Ring circle;
    for (int i = 0; i < n; ++i)
        circle.push_back({1e6 * std::cos(2 * M_PI * i / n), 1e6 * std::sin(2 * M_PI * i / n)});
    Input in;
    in.add(circle);
    const auto tris = in.triangulate();
    EXPECT_EQ(int(tris.size()), kivTrapTree::SEGSIZE - 3);
}
