/*
 * Checks a list of polygon vertices in its full form and in the compact form that stores half of
 * an orthogonal ring, along with its measurements, hit tests, transforms and storage. Most cases
 * build a small ring, apply one operation and read the result back through vertex(), which
 * supplies the vertices a compact list leaves out, while points() shows the stored array. The last
 * test applies the same changes to pairs of lists, one drawing on figure storage and one plain,
 * and compares them after each step. It relies on both halves of a pair getting identical input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "db_PointList.h"
#include "db_testutil.h"

using cdb::Edge;
using cdb::Point;
using cdb::pointList;
using cdb::Rect;

namespace {

// Reads through vertex() instead of copying points(), so a compact list and a full one with the
// same ring compare equal.
std::vector<Point> vertices(const pointList& l)
{
    std::vector<Point> v;
    for (unsigned i = 0; i < l.count(); ++i)
        v.push_back(l.vertex(i));
    return v;
}

const std::vector<Point> kListSquare{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
// Counter-clockwise L with its first edge along x.
const std::vector<Point> kListEll{{0, 0}, {20, 0}, {20, 10}, {10, 10}, {10, 20}, {0, 20}};

pointList listOf(const std::vector<Point>& v)
{
    return pointList(v.data(), unsigned(v.size()), false);
}

} // namespace

TEST(dbPointList, StorageAndCompression)
{
    // Three points on one line enclose nothing and compress to an empty list, whereas the
    // two-point list further down comes through compression unchanged.
    const Point colinear[] = {{0, 0}, {5, 5}, {10, 10}};
    EXPECT_EQ(pointList(colinear, 3, true).count(), 0u);

    // The ring runs clockwise from the upper left with (10, 5) in the middle of its right side.
    // Compression drops that point, reverses the direction and starts at the lower left, which
    // gives the square.
    const Point cw[] = {{0, 10}, {10, 10}, {10, 5}, {10, 0}, {0, 0}};
    EXPECT_EQ(vertices(pointList(cw, 5, true)), kListSquare);
    const int xs[] = {0, 10, 10, 5, 0}, ys[] = {10, 10, 0, 0, 0};
    EXPECT_EQ(vertices(pointList(xs, ys, 5, true)), kListSquare);
    EXPECT_EQ(vertices(pointList(xs, ys, 2, true)), (std::vector<Point>{{0, 10}, {10, 10}}));
    EXPECT_EQ(pointList().count(), 0u);
    EXPECT_EQ(pointList().points(), nullptr);

    pointList l;
    l.setPtlist(Rect(0, 0, 10, 5));
    EXPECT_EQ(vertices(l), (std::vector<Point>{{0, 0}, {10, 0}, {10, 5}, {0, 5}}));
    const Point* storage = l.points();
    l.setPtlist(kListSquare.data(), 4, false);
    EXPECT_EQ(l.points(), storage) << "same count reuses the array";
    EXPECT_EQ(vertices(l), kListSquare);
    l.setPtlist(cw, 5, true);
    EXPECT_EQ(vertices(l), kListSquare);
    l.setPtlist(xs, ys, 3, false);
    EXPECT_EQ(vertices(l), (std::vector<Point>{{0, 10}, {10, 10}, {10, 0}}));

    l.append(Point(7, 7));
    EXPECT_EQ(l.count(), 4u);
    EXPECT_EQ(l.vertex(3), Point(7, 7));
    // The square lands at indices 4 to 7, so vertex 5 is its second point, (10, 0).
    l.append(listOf(kListSquare));
    EXPECT_EQ(l.count(), 8u);
    EXPECT_EQ(l.vertex(5), Point(10, 0));

    pointList c(cw, 5, false);
    bool a = true, b = false;
    c.compressPoints(a, b);
    EXPECT_EQ(vertices(c), kListSquare);
    EXPECT_TRUE(a);
    EXPECT_FALSE(b);

    pointList copy(c);
    // A copy must own a separate array, since either list may later rewrite its points in place.
    EXPECT_NE(copy.points(), c.points());
    EXPECT_EQ(vertices(copy), kListSquare);
    pointList moved(std::move(copy));
    EXPECT_EQ(vertices(moved), kListSquare);
}

TEST(dbPointList, SetFirstVertex)
{
    const std::vector<Point> six{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}};
    pointList l = listOf(six);
    // Only the half-open range from 0 up to 5 is rotated: index 2 moves to the front, 0 and 1
    // follow 4, and the point at index 5 stays where it is.
    l.setFirstVertex(2, 5);
    EXPECT_EQ(vertices(l), (std::vector<Point>{{2, 0}, {3, 0}, {4, 0}, {0, 0}, {1, 0}, {5, 0}}));
    l.setFirstVertex(0, 6);
    EXPECT_EQ(l.vertex(0), Point(2, 0));
    // The first index may not exceed the last. The message is compared whole, so the place named
    // in it is part of the expectation.
    EXPECT_EQ(thrownText([&] { l.setFirstVertex(3, 2); }),
              "Assertion failed: xFirst <= xLast\n [file db_PointList line 228]\n");
    EXPECT_NE(thrownText([&] { l.setFirstVertex(1, 7); }), "nothing thrown") << "beyond the vertices";
    // Both rejected calls must leave the order from the first rotation intact, so the checks have
    // to come before any point moves.
    EXPECT_EQ(vertices(l), (std::vector<Point>{{2, 0}, {3, 0}, {4, 0}, {0, 0}, {1, 0}, {5, 0}}));
}

TEST(dbPointList, CompactOrthogonalForm)
{
    pointList l = listOf(kListSquare);
    l.makeOrtho(true);
    // The count word keeps the number of vertices, 4, although two points are stored. The top bit
    // marks the compact form and the next one says that the first edge runs along x.
    EXPECT_EQ(l.countWord(), 4u | 0x80000000u | 0x40000000u);
    EXPECT_EQ(l.points()[0], Point(0, 0));
    EXPECT_EQ(l.points()[1], Point(10, 10));
    // The missing vertices come from their neighbours. With x first, vertex 1 takes x from (10,
    // 10) and y from (0, 0), giving (10, 0); vertex 3 wraps round to the first point and becomes
    // (0, 10).
    EXPECT_EQ(vertices(l), kListSquare);
    EXPECT_EQ(l.area(), 100.0);
    EXPECT_EQ(l.perimeter(), 40);
    EXPECT_TRUE(l.isOrthogonal(true));
    EXPECT_TRUE(l.contains(Point(5, 5), false));
    EXPECT_FALSE(l.isSelfIntersecting(true));

    // First edge along y: the y-first form.
    const std::vector<Point> yFirst{{0, 0}, {0, 10}, {10, 10}, {10, 0}};
    pointList y = listOf(yFirst);
    // The even vertices are (0, 0) and (10, 10), as in the square, so the direction bit has to
    // tell the rings apart. Here vertex 1 keeps x and takes the next y, giving (0, 10).
    y.makeOrtho(false);
    EXPECT_EQ(y.countWord(), 4u | 0x80000000u);
    EXPECT_EQ(vertices(y), yFirst);
    EXPECT_EQ(y.area(), -100.0);

    pointList ell = listOf(kListEll);
    ell.makeOrtho(true);
    EXPECT_EQ(vertices(ell), kListEll);
    EXPECT_EQ(ell.area(), 300.0);

    // Editing expands the list to the full form first.
    pointList copy(ell);
    EXPECT_EQ(vertices(copy), kListEll);
    ell.append(Point(0, 10));
    EXPECT_FALSE(ell.isCompact());
    EXPECT_EQ(ell.count(), 7u);
    // Vertex 5 was implied, not stored, while the list was compact. Reading it after the append
    // shows that it was filled in during the expansion and not lost.
    EXPECT_EQ(ell.vertex(5), Point(0, 20));
    bool a, b;
    copy.compressPoints(a, b);
    EXPECT_TRUE(copy.isCompact()) << "a compact list is left unchanged";

    // Scaling works on the stored points.
    pointList s = listOf(kListSquare);
    s.makeOrtho(true);
    s.scale(2.0, 0);
    // Scaling the stored (10, 10) to (20, 20) is enough, because the implied corners (20, 0) and
    // (0, 20) follow from it.
    EXPECT_EQ(vertices(s), (std::vector<Point>{{0, 0}, {20, 0}, {20, 20}, {0, 20}}));

    pointList odd = listOf({{0, 0}, {1, 0}, {1, 1}});
    odd.makeOrtho(true);
    EXPECT_FALSE(odd.isCompact()) << "only even counts have a compact form";
}

TEST(dbPointList, MeasurementsAndTests)
{
    pointList box;
    box.setPtlist(Rect(0, 0, 10, 5));
    EXPECT_EQ(box.area(), 50.0);
    EXPECT_EQ(box.perimeter(), 30);
    const std::vector<Point> reversed{{0, 5}, {10, 5}, {10, 0}, {0, 0}};
    // The sign of the area gives the direction: counter-clockwise is positive, clockwise negative.
    EXPECT_EQ(listOf(reversed).area(), -50.0);
    EXPECT_EQ(pointList().area(), 0.0);
    // The two diagonals are about 4.24 long and count 4 each; the closing edge from (0, 6) back to
    // the start adds 6.
    EXPECT_EQ(listOf({{0, 0}, {3, 3}, {0, 6}}).perimeter(), 4 + 4 + 6);

    EXPECT_TRUE(listOf(kListSquare).isOrthogonal(true));
    // Edges parallel to the axes are not enough when the argument is true: (0, 10), (0, 5), (0, 0)
    // runs on along y without a turn. With false the same ring passes.
    EXPECT_FALSE(listOf({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 5}}).isOrthogonal(true));
    EXPECT_TRUE(listOf({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 5}}).isOrthogonal(false));
    EXPECT_FALSE(listOf({{0, 0}, {10, 0}, {0, 10}}).isOrthogonal(false));
    EXPECT_TRUE(listOf({{0, 0}, {10, 0}, {10, 0}, {10, 10}}).isOrthogonal(false)) << "a repeated vertex passes";
    EXPECT_TRUE(pointList().isOrthogonal(true));
    EXPECT_TRUE(listOf({{3, 4}}).isOrthogonal(false));

    // The edges (0, 0)-(10, 10) and (10, 0)-(0, 10) cross and both belong to the open chain, so
    // the answer doesn't depend on the closing edge.
    const std::vector<Point> bowTie{{0, 0}, {10, 10}, {10, 0}, {0, 10}};
    EXPECT_TRUE(listOf(bowTie).isSelfIntersecting(true));
    EXPECT_TRUE(listOf(bowTie).isSelfIntersecting(false));
    EXPECT_FALSE(listOf(kListSquare).isSelfIntersecting(true));
    EXPECT_FALSE(listOf(kListEll).isSelfIntersecting(true));
    // Only the closing edge crosses.
    const std::vector<Point> openCross{{0, 0}, {10, 10}, {20, 0}, {30, 10}};
    // The closing edge from (30, 10) to (0, 0) meets the middle edge at (15, 5); the argument
    // decides whether that edge is tested.
    EXPECT_TRUE(listOf(openCross).isSelfIntersecting(true));
    EXPECT_FALSE(listOf(openCross).isSelfIntersecting(false));
    // Touching and colinear overlap do not count.
    EXPECT_FALSE(listOf({{0, 0}, {10, 0}, {5, 0}, {5, 5}}).isSelfIntersecting(true));
}

TEST(dbPointList, Containment)
{
    const pointList sq = listOf(kListSquare);
    // On the boundary: the left and bottom sides answer true either way, the
    // right and top sides only with touch.
    struct Case {
        Point p;
        bool plain, touch;
    };
    // Corners follow the same split: (0, 0) touches only the left and bottom sides and counts
    // either way, while (10, 0) is also on the right side and needs touch.
    const Case cases[] = {
        {{5, 5}, true, true},  {{15, 5}, false, false}, {{10, 10}, false, true}, {{0, 0}, true, true},
        {{5, 0}, true, true},  {{0, 5}, true, true},    {{10, 5}, false, true},  {{5, 10}, false, true},
        {{10, 0}, false, true}, {{-1, 5}, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sq.contains(c.p, false), c.plain) << c.p.x << "," << c.p.y;
        EXPECT_EQ(sq.contains(c.p, true), c.touch) << c.p.x << "," << c.p.y;
    }
    // One corner inside is enough for a rectangle: (8, 8) lies in the square although the rest
    // extends beyond it.
    EXPECT_TRUE(sq.contains(Rect(8, 8, 20, 20), false));
    EXPECT_FALSE(sq.contains(Rect(11, 11, 20, 20), true));
    EXPECT_TRUE(sq.overlaps(Rect(-5, -5, 1, 1), false)) << "through the corner (1, 1)";
    EXPECT_FALSE(sq.overlaps(Rect(-5, 2, 20, 3), true)) << "crossings without a contained corner are not seen";

    EXPECT_TRUE(sq.overlaps(listOf({{20, 20}, {5, 5}, {30, 20}}), false));
    EXPECT_FALSE(sq.overlaps(listOf({{-5, 2}, {20, 2}, {20, 3}, {-5, 3}}), true));
    // The corner inside the square, (5, 5), has index 2 and is therefore one of the two points the
    // compact form stores.
    pointList compact = listOf({{20, 20}, {5, 20}, {5, 5}, {20, 5}});
    compact.makeOrtho(true);
    EXPECT_TRUE(sq.overlaps(compact, false));

    // The vertical edge also crosses the top at (5, 10), but the bottom side is tested earlier and
    // its hit is returned.
    EXPECT_EQ(sq.intersectsAt(Edge(5, -5, 5, 20), true), Point(5, 0));
    EXPECT_EQ(sq.intersectsAt(Edge(-5, 5, 5, 5), true), Point(0, 5)) << "the closing edge comes first";
    EXPECT_EQ(sq.intersectsAt(Edge(-5, 5, 5, 5), false), Point(0, 0)) << "no hit on the open chain";
    // A miss is reported as (0, 0), the same value a hit at the origin would give.
    EXPECT_EQ(sq.intersectsAt(Edge(20, 20, 30, 30), true), Point(0, 0));
}

TEST(dbPointList, TransformAndScale)
{
    pointList l = listOf({{1, 2}, {-3, 4}, {5, -7}});
    cdb::transform flagged(1, 0, 0, 1, 0, 0);
    // Writing tx directly bypasses the constructor. If the list relied on an identity flag set
    // earlier, it could skip the shift and leave the points where they were.
    flagged.tx = 10;
    l.transform(flagged);
    EXPECT_FALSE(flagged.identity) << "the flag is recomputed first";
    EXPECT_EQ(vertices(l), (std::vector<Point>{{11, 2}, {7, 4}, {15, -7}}));

    cdb::transform half(0.5, 0, 0, -0.5, 0, 0.5);
    // The point (11, 2) becomes (5.5, -0.5) and is stored as (5, 0); rounding halves up would give
    // 6 for x.
    l.transform(half);
    EXPECT_EQ(vertices(l), (std::vector<Point>{{5, -0}, {3, -1}, {7, 4}})) << "truncated toward zero";

    cdb::transform64 rot(cdb::transform(R90, 1, {0, 0}));
    l.transform(rot);
    // A quarter turn maps (x, y) to (-y, x), so (3, -1) goes to (1, 3).
    EXPECT_EQ(vertices(l), (std::vector<Point>{{0, 5}, {1, 3}, {-4, 7}}));

    cdb::transform id;
    id.identity = false;
    l.transform(id);
    EXPECT_TRUE(id.identity);

    pointList s = listOf({{7, -7}, {3, -3}, {0, 14}});
    // The second argument is a grid: 10.5 lands on 10, 4.5 on 0 and 21 on 20. Zero, as in the next
    // case, means no grid, and 1.5 is cut to 1.
    s.scale(1.5, 10);
    EXPECT_EQ(vertices(s), (std::vector<Point>{{10, -10}, {0, 0}, {0, 20}}));
    pointList h = listOf({{3, -3}});
    h.scale(0.5, 0);
    EXPECT_EQ(h.vertex(0), Point(1, -1));
}

namespace {

// A ring of n points round the box (x, y)-(x + w, y + h), counter-clockwise
// from the lower left: all but the four corners lie on a side, so that
// compaction leaves four.
std::vector<Point> boxRing(unsigned n, int x, int y, int w, int h)
{
    // Positions are distances along the outline from the lower left. They are 64-bit because i *
    // perimeter reaches about 4e11 for the ring of 100000 points.
    const long long corners[4] = {0, w, 0LL + w + h, 2LL * w + h}, perimeter = 2LL * (w + h);
    std::vector<long long> along;
    for (unsigned i = 0; i < n; ++i)
        along.push_back(i < 4 ? corners[i] : i * perimeter / n);
    // The corners were added first, so sorting puts them in order along the outline. An even step
    // may also hit a corner: with n = 16 on a 50 by 30 box, i = 5 gives 50 again, so compaction
    // meets repeated vertices too.
    std::sort(along.begin(), along.end());
    std::vector<Point> v;
    for (long long d : along) {
        // Each failed test takes a finished side off d for the next one. On the 50 by 30 box, 100
        // becomes 50, then 20, which is 20 back from the right end of the top side: (30, 30).
        if (d < w)
            v.emplace_back(x + int(d), y);
        else if ((d -= w) < h)
            v.emplace_back(x + w, y + int(d));
        else if ((d -= h) < w)
            v.emplace_back(x + w - int(d), y + h);
        else
            v.emplace_back(x, y + h - int(d - w));
    }
    return v;
}

// An orthogonal staircase of 2m vertices, its first edge along x.
std::vector<Point> staircase(unsigned m, int x, int y)
{
    std::vector<Point> v;
    // Each pass adds two vertices and the last two close the ring, giving 2m. With m = 2 the
    // result is a 10 by 10 square. Writing j + 1 < m avoids the unsigned wrap that m - 1 would
    // have at zero.
    for (unsigned j = 0; j + 1 < m; ++j) {
        v.emplace_back(x + int(j) * 10, y + int(j) * 10);
        v.emplace_back(x + int(j + 1) * 10, y + int(j) * 10);
    }
    v.emplace_back(x + int(m - 1) * 10, y + int(m - 1) * 10);
    v.emplace_back(x, y + int(m - 1) * 10);
    return v;
}

void expectSame(const pointList& figure, const pointList& plain, const std::string& where)
{
    // Comparing the whole word covers the form bits as well as the count. A failed ASSERT leaves
    // only this helper, so the calling loop carries on.
    ASSERT_EQ(figure.countWord(), plain.countWord()) << where;
    ASSERT_EQ(vertices(figure), vertices(plain)) << where;
    const unsigned stored = plain.isCompact() ? plain.count() / 2 : plain.count();
    // An empty list may have a null array, so the raw comparison is limited to lists that store
    // something.
    if (stored) {
        ASSERT_TRUE(std::equal(plain.points(), plain.points() + stored, figure.points())) << where;
    }
}

} // namespace

// A figure's list takes its small arrays from the object allocator and gives
// each back by the size its count word stores. Every change of the count
// (growth, compaction across the pooled sizes, the compact form, copies and
// moves) must therefore leave the list and every other list as a list on
// new[] has them.
TEST(dbPointList, FigureStorageHoldsWhatPlainStorageHolds)
{
    struct step {
        const char* what;
        std::vector<Point> ring;
        bool compress;
        unsigned count;
    };
    const step table[] = {
        {"no points", {}, false, 0},
        {"one point", {{3, 4}}, false, 1},
        {"marker", {{0, 0}, {10, 0}, {12, 5}, {2, 5}}, false, 4},
        {"16 compacted to 4 in the pool", boxRing(16, 0, 0, 50, 30), true, 4},
        {"17 from new[] compacted into the pool", boxRing(17, 0, 0, 50, 30), true, 4},
        {"40 compacted to 4", boxRing(40, -5, -5, 100, 100), true, 4},
        {"100000 kept on new[]", boxRing(100000, 0, 0, 1000000, 1000000), false, 100000},
        {"100000 compacted into the pool", boxRing(100000, 0, 0, 1000000, 1000000), true, 4},
        {"three colinear compacted to nothing", {{0, 0}, {5, 5}, {10, 10}}, true, 0},
    };
    for (const step& s : table) {
        // The braces keep this an object; with parentheses after the type it could be read as a
        // function declaration.
        pointList figure(pointList::figureStorage{}), plain;
        figure.setPtlist(s.ring.data(), unsigned(s.ring.size()), s.compress);
        plain.setPtlist(s.ring.data(), unsigned(s.ring.size()), s.compress);
        expectSame(figure, plain, s.what);
        EXPECT_EQ(figure.count(), s.count) << s.what;
        pointList built(pointList::figureStorage{});
        built = plain; // an assigned copy keeps the figure's storage
        expectSame(built, plain, std::string(s.what) + ", assigned");
    }

    // A walk of random changes over many lists alive at once: an array given
    // back at a wrong size would be handed out again over a neighbour.
    std::mt19937 rng(96);
    // The generator has a fixed seed, so the step number in a failure message leads to the same
    // state when that build runs again.
    constexpr unsigned kLists = 200;
    std::vector<pointList> figures, plains(kLists);
    for (unsigned i = 0; i < kLists; ++i)
        figures.emplace_back(pointList::figureStorage{});
    for (int k = 0; k < 20000; ++k) {
        const unsigned i = rng() % kLists, j = rng() % kLists;
        pointList& f = figures[i];
        pointList& p = plains[i];
        // Sizes from 0 to 39 fall on both sides of the step from 16 to 17 points that the table
        // above straddles.
        const unsigned n = rng() % 40;
        const int x = int(rng() % 1000), y = int(rng() % 1000);
        const int op = int(rng() % 11);
        switch (op) {
        case 0: {
            const std::vector<Point> ring = rng() % 2 ? boxRing(n, x, y, 1 + int(rng() % 90), 1 + int(rng() % 90))
                                                      : staircase(n / 2 + 2, x, y);
            const bool compress = rng() % 2;
            f.setPtlist(ring.data(), unsigned(ring.size()), compress);
            p.setPtlist(ring.data(), unsigned(ring.size()), compress);
            break;
        }
        case 1: {
            std::vector<int> xs(n), ys(n);
            for (unsigned m = 0; m < n; ++m)
                xs[m] = int(rng() % 100), ys[m] = int(rng() % 100);
            f.setPtlist(xs.data(), ys.data(), n, false);
            p.setPtlist(xs.data(), ys.data(), n, false);
            break;
        }
        case 2:
            f.append(Point(x, y));
            p.append(Point(x, y));
            break;
        case 3:
            // The figure must take its copy first. When i equals j, the next call appends
            // plains[j] to itself, and a figure served afterwards would receive the doubled list.
            f.append(plains[j]);
            p.append(plains[j]);
            break;
        case 4: {
            bool a = false, b = false;
            f.compressPoints(a, b);
            p.compressPoints(a, b);
            break;
        }
        // The ring need not be orthogonal or begin along the chosen axis; the two lists only have
        // to come out alike.
        case 5: {
            const bool xFirst = rng() % 2;
            f.makeOrtho(xFirst);
            p.makeOrtho(xFirst);
            break;
        }
        case 6:
            // The guard keeps the modulo from dividing by zero on an empty list.
            if (p.count() > 0) {
                const int first = int(rng() % p.count());
                f.setFirstVertex(first, int(p.count()));
                p.setFirstVertex(first, int(p.count()));
            }
            break;
        case 7: {
            cdb::transform t(R90, 1.0, Point(x, y));
            f.transform(t);
            p.transform(t);
            break;
        }
        case 8:
            f.setPtlist(Rect(x, y, x + 5, y + 7));
            p.setPtlist(Rect(x, y, x + 5, y + 7));
            break;
        case 9:
            f = plains[j];
            p = plains[j];
            break;
        default: {
            // A list moved brings its storage along: a plain list holding
            // a figure's array gives it back as the figure would.
            pointList from(pointList::figureStorage{});
            // Earlier comparisons tie figures[j] to plains[j], so p can be set from the plain twin
            // while f receives the figure's points by way of a move.
            from = figures[j];
            pointList held;
            held = std::move(from);
            f = held;
            p = plains[j];
            pointList taken(pointList::figureStorage{});
            // This is the opposite direction: a figure list takes over the array of a plain
            // temporary. Nothing is asserted about it here; an array released wrongly at the end
            // of the block would show up as damage in later comparisons.
            taken = pointList(plains[j]);
            // A list made by moving one takes over where its array came from.
            pointList filled(pointList::figureStorage{});
            filled = plains[j];
            pointList carried(std::move(filled));
            expectSame(carried, plains[j], "step " + std::to_string(k) + ", moved");
            break;
        }
        }
        expectSame(f, p, "step " + std::to_string(k) + ", change " + std::to_string(op));
    }
    // Each step compares only the pair it changed. Damage to another list may have gone unnoticed
    // since that list's last turn, so the whole set is compared once more.
    for (unsigned i = 0; i < kLists; ++i)
        expectSame(figures[i], plains[i], "list " + std::to_string(i) + " at the end");
}
