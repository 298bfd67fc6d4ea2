#include <gtest/gtest.h>

#include <vector>

#include "db_PointList.h"
#include "db_testutil.h"

using cdb::Edge;
using cdb::Point;
using cdb::pointList;
using cdb::Rect;

namespace {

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
    const Point colinear[] = {{0, 0}, {5, 5}, {10, 10}};
    EXPECT_EQ(pointList(colinear, 3, true).count(), 0u);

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
    EXPECT_NE(copy.points(), c.points());
    EXPECT_EQ(vertices(copy), kListSquare);
    pointList moved(std::move(copy));
    EXPECT_EQ(vertices(moved), kListSquare);
}

TEST(dbPointList, SetFirstVertex)
{
    const std::vector<Point> six{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}};
    pointList l = listOf(six);
    l.setFirstVertex(2, 5);
    EXPECT_EQ(vertices(l), (std::vector<Point>{{2, 0}, {3, 0}, {4, 0}, {0, 0}, {1, 0}, {5, 0}}));
    l.setFirstVertex(0, 6);
    EXPECT_EQ(l.vertex(0), Point(2, 0));
    EXPECT_EQ(thrownText([&] { l.setFirstVertex(3, 2); }),
              "Assertion failed: xFirst <= xLast\n [file db_PointList line 228]\n");
    EXPECT_NE(thrownText([&] { l.setFirstVertex(1, 7); }), "nothing thrown") << "beyond the vertices";
    EXPECT_EQ(vertices(l), (std::vector<Point>{{2, 0}, {3, 0}, {4, 0}, {0, 0}, {1, 0}, {5, 0}}));
}

TEST(dbPointList, CompactOrthogonalForm)
{
    pointList l = listOf(kListSquare);
    l.makeOrtho(true);
    EXPECT_EQ(l.countWord(), 4u | 0x80000000u | 0x40000000u);
    EXPECT_EQ(l.points()[0], Point(0, 0));
    EXPECT_EQ(l.points()[1], Point(10, 10));
    EXPECT_EQ(vertices(l), kListSquare);
    EXPECT_EQ(l.area(), 100.0);
    EXPECT_EQ(l.perimeter(), 40);
    EXPECT_TRUE(l.isOrthogonal(true));
    EXPECT_TRUE(l.contains(Point(5, 5), false));
    EXPECT_FALSE(l.isSelfIntersecting(true));

    // First edge along y: the y-first form.
    const std::vector<Point> yFirst{{0, 0}, {0, 10}, {10, 10}, {10, 0}};
    pointList y = listOf(yFirst);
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
    EXPECT_EQ(ell.vertex(5), Point(0, 20));
    bool a, b;
    copy.compressPoints(a, b);
    EXPECT_TRUE(copy.isCompact()) << "a compact list is left unchanged";

    // Scaling works on the stored points.
    pointList s = listOf(kListSquare);
    s.makeOrtho(true);
    s.scale(2.0, 0);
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
    EXPECT_EQ(listOf(reversed).area(), -50.0);
    EXPECT_EQ(pointList().area(), 0.0);
    EXPECT_EQ(listOf({{0, 0}, {3, 3}, {0, 6}}).perimeter(), 4 + 4 + 6);

    EXPECT_TRUE(listOf(kListSquare).isOrthogonal(true));
    EXPECT_FALSE(listOf({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 5}}).isOrthogonal(true));
    EXPECT_TRUE(listOf({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 5}}).isOrthogonal(false));
    EXPECT_FALSE(listOf({{0, 0}, {10, 0}, {0, 10}}).isOrthogonal(false));
    EXPECT_TRUE(listOf({{0, 0}, {10, 0}, {10, 0}, {10, 10}}).isOrthogonal(false)) << "a repeated vertex passes";
    EXPECT_TRUE(pointList().isOrthogonal(true));
    EXPECT_TRUE(listOf({{3, 4}}).isOrthogonal(false));

    const std::vector<Point> bowTie{{0, 0}, {10, 10}, {10, 0}, {0, 10}};
    EXPECT_TRUE(listOf(bowTie).isSelfIntersecting(true));
    EXPECT_TRUE(listOf(bowTie).isSelfIntersecting(false));
    EXPECT_FALSE(listOf(kListSquare).isSelfIntersecting(true));
    EXPECT_FALSE(listOf(kListEll).isSelfIntersecting(true));
    // Only the closing edge crosses.
    const std::vector<Point> openCross{{0, 0}, {10, 10}, {20, 0}, {30, 10}};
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
    const Case cases[] = {
        {{5, 5}, true, true},  {{15, 5}, false, false}, {{10, 10}, false, true}, {{0, 0}, true, true},
        {{5, 0}, true, true},  {{0, 5}, true, true},    {{10, 5}, false, true},  {{5, 10}, false, true},
        {{10, 0}, false, true}, {{-1, 5}, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sq.contains(c.p, false), c.plain) << c.p.x << "," << c.p.y;
        EXPECT_EQ(sq.contains(c.p, true), c.touch) << c.p.x << "," << c.p.y;
    }
    EXPECT_TRUE(sq.contains(Rect(8, 8, 20, 20), false));
    EXPECT_FALSE(sq.contains(Rect(11, 11, 20, 20), true));
    EXPECT_TRUE(sq.overlaps(Rect(-5, -5, 1, 1), false)) << "through the corner (1, 1)";
    EXPECT_FALSE(sq.overlaps(Rect(-5, 2, 20, 3), true)) << "crossings without a contained corner are not seen";

    EXPECT_TRUE(sq.overlaps(listOf({{20, 20}, {5, 5}, {30, 20}}), false));
    EXPECT_FALSE(sq.overlaps(listOf({{-5, 2}, {20, 2}, {20, 3}, {-5, 3}}), true));
    pointList compact = listOf({{20, 20}, {5, 20}, {5, 5}, {20, 5}});
    compact.makeOrtho(true);
    EXPECT_TRUE(sq.overlaps(compact, false));

    EXPECT_EQ(sq.intersectsAt(Edge(5, -5, 5, 20), true), Point(5, 0));
    EXPECT_EQ(sq.intersectsAt(Edge(-5, 5, 5, 5), true), Point(0, 5)) << "the closing edge comes first";
    EXPECT_EQ(sq.intersectsAt(Edge(-5, 5, 5, 5), false), Point(0, 0)) << "no hit on the open chain";
    EXPECT_EQ(sq.intersectsAt(Edge(20, 20, 30, 30), true), Point(0, 0));
}

TEST(dbPointList, TransformAndScale)
{
    pointList l = listOf({{1, 2}, {-3, 4}, {5, -7}});
    cdb::transform flagged(1, 0, 0, 1, 0, 0);
    flagged.tx = 10;
    l.transform(flagged);
    EXPECT_FALSE(flagged.identity) << "the flag is recomputed first";
    EXPECT_EQ(vertices(l), (std::vector<Point>{{11, 2}, {7, 4}, {15, -7}}));

    cdb::transform half(0.5, 0, 0, -0.5, 0, 0.5);
    l.transform(half);
    EXPECT_EQ(vertices(l), (std::vector<Point>{{5, -0}, {3, -1}, {7, 4}})) << "truncated toward zero";

    cdb::transform64 rot(cdb::transform(R90, 1, {0, 0}));
    l.transform(rot);
    EXPECT_EQ(vertices(l), (std::vector<Point>{{0, 5}, {1, 3}, {-4, 7}}));

    cdb::transform id;
    id.identity = false;
    l.transform(id);
    EXPECT_TRUE(id.identity);

    pointList s = listOf({{7, -7}, {3, -3}, {0, 14}});
    s.scale(1.5, 10);
    EXPECT_EQ(vertices(s), (std::vector<Point>{{10, -10}, {0, 0}, {0, 20}}));
    pointList h = listOf({{3, -3}});
    h.scale(0.5, 0);
    EXPECT_EQ(h.vertex(0), Point(1, -1));
}
