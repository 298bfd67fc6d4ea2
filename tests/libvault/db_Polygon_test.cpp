/*
 * Checks a polygon first as a plain ring of points and then as a figure stored in a cell view.
 * Small rings with known answers go through queries, transforms, sizing and edits, and ringOf
 * reads the points back for comparison with hand-worked coordinates. Messages are captured by a
 * messageLog that has to exist before the call under test, and the file record is compared byte by
 * byte with one written by hand. The view tests go through creation, copying, moving, flattening
 * and deletion, and search the layer to show that the view and the polygon still agree.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QPolygon>

#include <climits>
#include <map>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "db_CellView.h"
#include "db_Group.h"
#include "db_Net.h"
#include "db_Polygon.h"
#include "db_Segment.h"
#include "db_Vertex.h"
#include "db_figtest.h"
#include "judge_Geometry.h"
#include "db_testlog.h"
#include "db_testutil.h"

namespace {

using cdb::Point;
using cdb::polygon;
using cdb::Rect;

// The vector is a by-value parameter that dies on return, so the tests rely on ptlist having taken
// the points over into the polygon. With compress false, as by default, a ring can be given with
// straight or doubled-back vertices.
std::unique_ptr<polygon> poly(std::vector<Point> pts, bool compress = false, short layer = 2)
{
    auto p = std::make_unique<polygon>();
    p->setLayer(layer);
    p->ptlist(pts.data(), unsigned(pts.size()), compress);
    return p;
}

// Goes through vertex(i) rather than the raw storage, so a ring held in the compact form comes out
// expanded and can be compared with the plain one.
std::vector<Point> ringOf(const polygon& p)
{
    std::vector<Point> out;
    for (unsigned i = 0; i < p.nPoints(); ++i)
        out.push_back(p.points().vertex(i));
    return out;
}

// Counter-clockwise from the lowest left corner, the order that the transform and compress tests
// expect of a normalised ring. It is const and ptlist is handed a mutable pointer, hence the local
// copies in some tests.
const std::vector<Point> squarePoints = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};

TEST(polygon, identityBoxAndSetters)
{
    auto p = poly({{0, 0}, {10, 0}, {5, 8}});
    EXPECT_EQ(p->objType(), 9);
    EXPECT_STREQ(p->objName(), "POLYGON");
    EXPECT_EQ(p->bBox(), Rect(0, 0, 10, 8));
    EXPECT_EQ(p->qBox(), QRect(QPoint(0, 0), QPoint(10, 8)));
    // Index 3 picks the fourth of the box values 0, 0, 10, 8, the top.
    EXPECT_EQ(p->coord(3), 8);
    EXPECT_EQ(p->length(), 0);
    EXPECT_FALSE(p->manhattan());
    std::vector<Point> two = squarePoints;
    p->ptlist(two.data(), 2, false); // fewer than 3: ignored
    EXPECT_EQ(p->nPoints(), 3u);
    // rfind with position 0 is a prefix test: the message must start with this text, and what
    // follows it is left open. A polygon's box follows from its points, so setting it throws.
    EXPECT_EQ(thrownText([&] { p->bBox(Rect(0, 0, 1, 1)); }).rfind("Hit unreachable code! ", 0), 0u);

    polygon empty;
    EXPECT_TRUE(empty.bBox().isEmpty());
    // The box of no points is inverted, with its minimum at INT_MAX and its maximum at INT_MIN, so
    // taking the minimum and maximum with a first real point yields just that point.
    EXPECT_EQ(empty.qBox(), QRect(QPoint(INT_MAX, INT_MAX), QPoint(INT_MIN, INT_MIN)));
    EXPECT_TRUE(empty.manhattan());
    EXPECT_FALSE(empty.ptInPoly(Point(0, 0)));
}

TEST(polygon, compactFormAnswersLikeThePlainOne)
{
    // A 20 by 20 square without its lower right 10 by 5 piece: the area is 400 - 50 = 350 and the
    // perimeter 10 + 5 + 10 + 15 + 20 + 20 = 80.
    auto p = poly({{0, 0}, {10, 0}, {10, 5}, {20, 5}, {20, 20}, {0, 20}});
    const std::vector<Point> plain = ringOf(*p);
    // The plain ring is saved before this call, since afterwards only the compact storage is left
    // to read.
    p->points().makeOrtho(true);
    ASSERT_TRUE(p->points().isCompact());
    EXPECT_EQ(ringOf(*p), plain);
    EXPECT_EQ(p->bBox(), Rect(0, 0, 20, 20));
    EXPECT_TRUE(p->manhattan());
    EXPECT_EQ(p->area(), 350.0);
    EXPECT_EQ(p->perimeter(), 80);
    std::unique_ptr<Point[]> pts(p->ptlist()); // always the caller's copy
    EXPECT_EQ(std::vector<Point>(pts.get(), pts.get() + 6), plain);
    // 10 is no multiple of 3, while 0, 5, 10 and 20 are all multiples of 5.
    EXPECT_TRUE(p->offGrid(3));
    EXPECT_FALSE(p->offGrid(5));
}

TEST(polygon, pointTestCountsTheBoundaryInside)
{
    // The vertex (5, 4) cuts a notch into the top. (5, 6) is inside the bounding box but in the
    // notch, so it is out; (2, 5) is in, because the notch's left edge is at y = 7.6 there.
    auto p = poly({{0, 0}, {10, 0}, {10, 10}, {5, 4}, {0, 10}});
    struct Case {
        Point pt;
        bool in;
    } cases[] = {{{5, 2}, true}, {{5, 4}, true}, {{10, 5}, true}, {{5, 0}, true},
                 {{5, 6}, false}, {{11, 0}, false}, {{2, 5}, true}, {{-1, 5}, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(p->ptInPoly(c.pt), c.in) << c.pt.x << "," << c.pt.y;
        EXPECT_EQ(p->ptInPoly(QPoint(c.pt.x, c.pt.y)), c.in);
    }
}

TEST(polygon, nearestEdgeAndVertex)
{
    auto p = poly(squarePoints);
    cdb::segment seg;
    // Set beforehand so that the check for nullptr below proves the call clears the owner, and not
    // just that it was never set.
    seg.m_owner = p.get();
    // The top edge runs along y = 10, so a point at y = 12 is 2 away. The edge comes back in ring
    // direction, (10,10) to (0,10).
    EXPECT_EQ(p->getNearestEdge(Point(5, 12), seg, false, false), 2);
    EXPECT_EQ(seg.m_p1, Point(10, 10));
    EXPECT_EQ(seg.m_p2, Point(0, 10));
    EXPECT_EQ(seg.m_owner, nullptr);
    // (0,0) lies on the closing edge (0,10)-(0,0) and on (0,0)-(10,0): the
    // closing edge comes first.
    EXPECT_EQ(p->getNearestEdge(Point(0, 0), seg, false, false), 0);
    EXPECT_EQ(seg.m_p1, Point(0, 10));
    cdb::vertex v;
    // The offsets are 1 and 3, a true distance of about 3.16; the integer result is 3.
    EXPECT_EQ(p->getNearestVertex(Point(9, 7), v), 3);
    EXPECT_EQ(v.m_point, Point(10, 10));
    EXPECT_EQ(v.m_owner, p.get());

    // With no points there is no distance, so INT_MAX is returned and the output is reset to zeros
    // instead of keeping its old coordinates. The vertex still gets the polygon as its owner, so
    // an owner alone does not mean that something was found.
    polygon empty;
    cdb::segment s2(1, 2, 3, 4);
    EXPECT_EQ(empty.getNearestEdge(Point(5, 5), s2, false, false), INT_MAX);
    EXPECT_EQ(s2.m_p1, Point(0, 0));
    EXPECT_EQ(s2.m_p2, Point(0, 0));
    cdb::vertex v2(7, 7);
    EXPECT_EQ(empty.getNearestVertex(Point(5, 5), v2), INT_MAX);
    EXPECT_EQ(v2.m_point, Point(0, 0));
    EXPECT_EQ(v2.m_owner, &empty);
}

TEST(polygon, adjacencyAndHandlesInABox)
{
    auto p = poly(squarePoints);
    Point before, after;
    // The edge matches in either direction, but the neighbours are given in ring order: the point
    // before (10,0) and the point after (10,10), whichever end the segment names first.
    EXPECT_TRUE(p->getSegAdjPts(cdb::segment(10, 10, 10, 0), before, after)); // reversed edge
    EXPECT_EQ(before, Point(0, 0));
    EXPECT_EQ(after, Point(0, 10));
    // A diagonal joins two ring vertices without being an edge. The result is false, yet both
    // outputs are overwritten, so a caller has to look at the return value before using them.
    EXPECT_FALSE(p->getSegAdjPts(cdb::segment(0, 0, 10, 10), before, after));
    EXPECT_EQ(before, Point(0, 0)); // the segment's own ends
    EXPECT_EQ(after, Point(10, 10));
    // The first vertex wraps round: its predecessor is the last point of the ring.
    EXPECT_TRUE(p->getVertexAdjPts(cdb::vertex(0, 0), before, after));
    EXPECT_EQ(before, Point(0, 10));
    EXPECT_EQ(after, Point(10, 0));
    EXPECT_FALSE(p->getVertexAdjPts(cdb::vertex(5, 5), before, after));

    dbObjList<cdb::segment> segs;
    // The two sides start on the box at y = 0 but end at y = 10, outside it; an edge counts only
    // with both ends in the box, and the box border counts as in.
    p->getSegsInRect(Rect(0, 0, 10, 5), &segs); // only (0,0)-(10,0)
    ASSERT_EQ(segs.count(), 1);
    EXPECT_EQ(segs.first()->m_p1, Point(0, 0));
    EXPECT_EQ(segs.first()->m_owner, p.get());
    dbObjList<cdb::vertex> verts;
    p->getVertsInRect(Rect(0, 0, 10, 5), &verts);
    ASSERT_EQ(verts.count(), 2);
    EXPECT_EQ(verts.first()->m_point, Point(10, 0)); // reverse ring order
    // The lists hold pointers to segments and vertices made for the caller, who has to delete them
    // one by one.
    for (cdb::segment* s : segs)
        delete s;
    for (cdb::vertex* v : verts)
        delete v;
}

TEST(polygon, transformTurnsAboutTheTranslationPoint)
{
    auto p = poly({{10, 0}, {20, 0}, {20, 5}, {10, 5}});
    // The point (5,5) is the centre of the turn: (10,0) is (5,-5) from it, turns to (5,5) and
    // lands on (10,10), and (20,0) lands on (10,20). Flatten, tested further down, adds the
    // translation after the turn instead.
    cdb::transform t(R90, 1.0, Point(5, 5));
    p->transform(t);
    EXPECT_EQ(p->bBox(), Rect(5, 10, 10, 20));
    EXPECT_GT(p->area(), 0); // stored counter-clockwise from the lowest vertex
    // (10,0) was first and went to (10,10), but the ring now starts at (5,10), the image of
    // (10,5): lowest y first, then lowest x.
    EXPECT_EQ(ringOf(*p)[0], Point(5, 10));

    auto q = poly({{0, 0}, {0, 10}, {10, 10}}); // clockwise, left as given
    cdb::transform id;
    q->transform(id);
    EXPECT_EQ(ringOf(*q)[1], Point(0, 10));
    // The 64-bit transform goes through its own overload. MY negates x, so 0..10 becomes -10..0.
    cdb::transform64 mirror(cdb::transform(MY, 1.0, Point(0, 0)));
    q->transform(mirror);
    EXPECT_EQ(q->bBox(), Rect(-10, 0, 0, 10));

    // The polygon is given its three points in advance and the call fills them in.
    QPolygon placed(3);
    auto r = poly({{1, 1}, {3, 1}, {3, 3}});
    // Here the translation is added after the turn: (1,1) turns to (-1,-1), moves to (99,-1) and
    // is divided by the last argument, 2. (3,3) gives (97,-3) and so (48.5,-1.5), also cut toward
    // zero.
    cdb::transform shift(R180, 1.0, Point(100, 0));
    r->getTransformPoints(shift, placed, 2.0);
    EXPECT_EQ(placed[0], QPoint(49, -0)); // (100 - 1) / 2 truncated
    EXPECT_EQ(placed[2], QPoint(48, -1));
}

TEST(polygon, biasMovesAlongTheBisector)
{
    auto grow = poly(squarePoints);
    grow->bias(1, 0, 0, 0);
    EXPECT_EQ(ringOf(*grow), (std::vector<Point>{{-1, -1}, {11, -1}, {11, 11}, {-1, 11}}));
    auto shrink = poly(squarePoints);
    shrink->bias(-1, 0, 0, 0);
    EXPECT_EQ(ringOf(*shrink), (std::vector<Point>{{1, 1}, {9, 1}, {9, 9}, {1, 9}}));
    // An octagon-like cut corner moves along its bisector, not by the amount
    // on each axis: the 45-degree edge stays 10 units away.
    auto cut = poly({{0, 0}, {100, 0}, {100, 50}, {50, 100}, {0, 100}});
    // The right side moves to x = 110. The cut edge x + y = 150 moves out by 10, which adds 10
    // times the root of 2 to the sum and gives 164.14; at x = 110 that leaves y = 54.14, stored as
    // 54.
    cut->bias(10, 0, 0, 0);
    EXPECT_EQ(ringOf(*cut), (std::vector<Point>{{-10, -10}, {110, -10}, {110, 54}, {54, 110}, {-10, 110}}));
    auto snapped = poly(squarePoints);
    // The second argument acts on x alone: the sides land on -5 and 15, multiples of 5, while y
    // goes out by the plain 3 to -3 and 13.
    snapped->bias(3, 5, 0, 0);
    EXPECT_EQ(snapped->bBox(), Rect(-5, -3, 15, 13));
}

TEST(polygon, biasWarnsAtASpike)
{
    messageLog log;
    // The ring runs out to (20,10) and straight back to (10,10). The two edges at the tip lie on
    // one line, so there is no corner whose bisector could be followed.
    auto p = poly({{0, 0}, {10, 0}, {10, 10}, {20, 10}, {10, 10}, {0, 10}});
    p->bias(1, 0, 0, 0);
    // A fatal assertion, because lines()[0] below would read past the end of an empty vector. Only
    // the first message is compared.
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines()[0], "# WARNING: Colinear point in polygon, bias result will be incorrect!\n");
}

TEST(polygon, reshapeReplacesAnEdgeByAChain)
{
    auto p = poly(squarePoints);
    // The chain starts and ends on ring vertices, (10,0) and (10,10); the edge between them gives
    // way to the path through (15,5).
    int xs[] = {10, 15, 10}, ys[] = {0, 5, 10};
    p->reshape(xs, ys, 3);
    EXPECT_EQ(ringOf(*p), (std::vector<Point>{{0, 0}, {10, 0}, {15, 5}, {10, 10}, {0, 10}}));

    auto q = poly(squarePoints); // the same chain given the other way round
    int rxs[] = {10, 15, 10}, rys[] = {10, 5, 0};
    q->reshape(rxs, rys, 3);
    EXPECT_EQ(ringOf(*q), ringOf(*p));

    messageLog log;
    auto r = poly(squarePoints);
    // (5,5) is not on the ring, so the chain cannot be joined at that end. The call reports an
    // error and leaves the ring as it was.
    int bx[] = {0, 5}, by[] = {0, 5};
    r->reshape(bx, by, 2);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"# ERROR: reshape polygon failed!\n"});
    EXPECT_EQ(ringOf(*r), squarePoints);
}

TEST(polygon, addVertexInsertsTheFootOnTheNearestEdgeLine)
{
    auto p = poly(squarePoints);
    Point near(4, -3);
    // The returned vertex belongs to the caller; it carries the position and the owner, while the
    // point itself now lives in the ring.
    std::unique_ptr<cdb::vertex> v(p->addVertex(near));
    EXPECT_EQ(v->m_point, Point(4, 0));
    EXPECT_EQ(v->m_owner, p.get());
    EXPECT_EQ(ringOf(*p), (std::vector<Point>{{0, 0}, {4, 0}, {10, 0}, {10, 10}, {0, 10}}));

    auto q = poly({{0, 0}, {10, 0}, {0, 10}});
    Point beyond(20, -20); // the foot on the line of (10,0)-(0,10) lies outside the edge
    // Distance to the edge's whole line decides: the line x + y = 10 is about 7.1 away, the other
    // two 20. The foot is (20,-20) + (5,5) = (25,-15), and it is inserted even though it is beyond
    // the edge's end.
    std::unique_ptr<cdb::vertex> w(q->addVertex(beyond));
    EXPECT_EQ(w->m_point, Point(25, -15));
    EXPECT_EQ(q->nPoints(), 4u);
}

TEST(polygon, stretchEdgeAndVertex)
{
    // Axis-parallel edge: only the component across it counts.
    auto p = poly(squarePoints);
    cdb::segment right(10, 0, 10, 10);
    // The edge is vertical, so the 7 along it is dropped and only x moves by 5. The segment passed
    // in is updated as well and can be used for the next stretch.
    p->Stretch(Point(5, 7), &right, false, false);
    EXPECT_EQ(p->bBox(), Rect(0, 0, 15, 10));
    EXPECT_EQ(right.m_p1, Point(15, 0));
    EXPECT_EQ(right.m_p2, Point(15, 10));

    // A 45-degree edge slides its ends along their neighbours and stays at
    // 45 degrees; a zero component is filled in.
    auto cut = poly({{0, 0}, {100, 0}, {100, 50}, {50, 100}, {0, 100}});
    cdb::segment diag(100, 50, 50, 100);
    // Moving by 10 in x shifts the line x + y = 150 to x + y = 160. The right neighbour stays at x
    // = 100, giving (100,60), and the top one at y = 100, giving (60,100).
    cut->Stretch(Point(10, 0), &diag, false, false);
    EXPECT_EQ(ringOf(*cut), (std::vector<Point>{{0, 0}, {100, 0}, {100, 60}, {60, 100}, {0, 100}}));

    // With keep45, a vertical edge keeps its 45-degree neighbour at 45.
    auto k = poly({{0, 0}, {100, 0}, {100, 50}, {50, 100}, {0, 100}});
    cdb::segment side(100, 0, 100, 50);
    // The side moves to x = 110. Its upper end has to stay on the line x + y = 150 of the slanted
    // neighbour, so it comes down from y = 50 to 40; (50,100) does not move.
    k->Stretch(Point(10, 0), &side, true, false);
    EXPECT_EQ(ringOf(*k), (std::vector<Point>{{0, 0}, {110, 0}, {110, 40}, {50, 100}, {0, 100}}));

    auto unmatched = poly(squarePoints);
    cdb::segment none(1, 1, 2, 2);
    // No edge matches (1,1)-(2,2), so the stretch does nothing.
    unmatched->Stretch(Point(3, 3), &none, false, false);
    EXPECT_EQ(ringOf(*unmatched), squarePoints);

    auto v = poly(squarePoints);
    cdb::vertex corner(10, 10);
    // Unlike an axis-parallel edge, a vertex takes both components. One that is not on the ring,
    // as below, keeps its own coordinates.
    v->Stretch(Point(5, 5), &corner);
    EXPECT_EQ(corner.m_point, Point(15, 15));
    EXPECT_EQ(v->bBox(), Rect(0, 0, 15, 15));
    cdb::vertex missing(3, 3);
    v->Stretch(Point(5, 5), &missing);
    EXPECT_EQ(missing.m_point, Point(3, 3));
}

TEST(polygon, measuresAgreeWithAnIndependentLibrary)
{
    // An L of 40 by 10 plus 10 by 20: area 600, perimeter 140. Whole numbers of this size are
    // exact in a double, so equality is a fair test.
    const std::vector<Point> l = {{0, 0}, {40, 0}, {40, 10}, {10, 10}, {10, 30}, {0, 30}};
    auto p = poly(l);
    const judge::Polygon oracle = judge::polygonOf(l); // counter-clockwise
    EXPECT_EQ(p->area(), judge::area(oracle));
    EXPECT_EQ(p->perimeter(), int(judge::perimeter(oracle)));
    EXPECT_TRUE(p->manhattan());
    EXPECT_FALSE(p->selfIntersecting());
}

TEST(polygon, compressAndFirstVertex)
{
    auto p = poly({{10, 10}, {0, 10}, {0, 5}, {0, 0}, {10, 0}}); // clockwise, a straight vertex
    // A polygon is its own polygon form: the call returns the same object and no copy, so there is
    // nothing extra to delete. Afterwards the straight vertex (0,5) is gone and the ring starts at
    // (0,0).
    EXPECT_EQ(p->shapeToPoly(nullptr), p.get());
    EXPECT_EQ(ringOf(*p), squarePoints);
    // The index refers to the ring as it stands now, not to the order it was built with; vertex 2
    // is (10,10).
    p->setFirstVertex(2);
    EXPECT_EQ(ringOf(*p)[0], Point(10, 10));
}

// ---- the file record ----


TEST(polygon, recordIsWrittenExpandedWithItsTail)
{
    auto p = poly({{0, 0}, {10, 0}, {10, 5}, {20, 5}, {20, 20}, {0, 20}});
    p->points().makeOrtho(true); // the first edge runs along x
    ASSERT_TRUE(p->points().isCompact());
    cdb::group g;
    g.setName("grp");
    g.addObject(p.get());

    QByteArray expected;
    QDataStream s(&expected, QIODevice::WriteOnly);
    // QDataStream writes as many bytes as the type has, so the casts fix the layout: four bytes
    // for the tokens and coordinates, two for the vertex count. The ring follows with all six
    // points although the polygon stores it compactly.
    s << qint32(12) << qint32(13) << qint16(6);
    for (const Point& q : ringOf(*p))
        s << qint32(q.x) << qint32(q.y);
    s << qint32(77) << "grp" << qint32(65);
    const QByteArray bytes = written(*p);
    EXPECT_EQ(bytes, expected);

    // Reading the vertices back gives the same ring.
    QDataStream in(bytes);
    qint32 tok, pts;
    qint16 n;
    in >> tok >> pts >> n;
    auto back = std::vector<Point>(size_t(n));
    for (Point& q : back)
        in >> q.x >> q.y;
    EXPECT_EQ(back, (std::vector<Point>{{0, 0}, {10, 0}, {10, 5}, {20, 5}, {20, 20}, {0, 20}}));
}

TEST(polygon, whatTheFileCannotHoldIsReportedAsAnError)
{
    messageLog log;
    polygon two;
    Point pts2[] = {{0, 0}, {1, 1}, {2, 0}};
    // Goes to the point storage directly, because the polygon's own ptlist ignores fewer than
    // three points and such a polygon could not be built through it.
    two.points().setPtlist(pts2, 2, false);
    polygon one;
    one.points().setPtlist(pts2, 1, false);
    auto bad = poly({{0, 0}, {INT_MAX, 0}, {5, 5}});
    // More than the 16-bit signed count of the record can hold, which ends at 32767.
    std::vector<Point> many(40000);
    for (unsigned i = 0; i < many.size(); ++i)
        many[i] = Point(int(i), int(i % 2));
    auto big = poly(many);

    // Each refused polygon writes no bytes at all, so a reader of the stream would not meet half a
    // record. The messages below come in the order of these calls.
    EXPECT_TRUE(written(two).isEmpty());
    EXPECT_TRUE(written(one).isEmpty());
    EXPECT_TRUE(written(*bad).isEmpty());
    EXPECT_TRUE(written(*big).isEmpty());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "# WARNING: Skipping polygon with 2 vertices\n",
                               "# WARNING: Skipping polygon with 1 vertex\n",
                               "# ERROR: Cannot store polygon with 3 vertices: bad vertex (2147483647 0)\n",
                               "# ERROR: Cannot store polygon with 40000 vertices (at most 32767)\n"}));
}

TEST(polygon, dbPrintWritesNoLineBreak)
{
    auto p = poly({{0, 0}, {10, 0}, {5, 8}}, false, 7);
    EXPECT_EQ(printed(*p), "\tPOLYGON layer 7 nPoints 3 bBox (0 0),(10 8)");
}

// ---- in a cell view ----

TEST(polygonInView, copyOfABoxOutlineIsARectangle)
{
    cdb::cellView cv;
    cdb::net* n = cv.dbCreateNet("a");
    std::vector<Point> sq = squarePoints;
    // The view still makes a polygon of a box outline, which the cast relies on; it is Copy that
    // turns it into a rectangle.
    auto* p = static_cast<polygon*>(cv.dbCreatePolygon(sq.data(), 4, 2, true));
    p->setNet(n, true);
    cdb::dbObj* copy = p->Copy(&cv, Point(5, 5), -1);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->objType(), 5);
    EXPECT_EQ(copy->bBox(), Rect(5, 5, 15, 15));
    EXPECT_EQ(copy->getNet(), n);

    std::vector<Point> tri = {{0, 0}, {10, 0}, {5, 8}};
    auto* t = static_cast<polygon*>(cv.dbCreatePolygon(tri.data(), 3, 2, false));
    cdb::dbObj* onOther = t->Copy(&cv, Point(0, -8), 5);
    EXPECT_EQ(onOther->objType(), 9);
    EXPECT_EQ(onOther->layer(), 5);
    EXPECT_EQ(onOther->bBox(), Rect(0, -8, 10, 0));
    // The view's box covers originals and copies: the moved triangle sets the bottom at -8, the
    // rectangle the top and right at 15.
    EXPECT_EQ(cv.bBox(), Rect(0, -8, 15, 15));
}

TEST(polygonInView, moveAndFlatten)
{
    cdb::cellView cv;
    std::vector<Point> tri = {{0, 0}, {10, 0}, {5, 8}};
    auto* p = static_cast<polygon*>(cv.dbCreatePolygon(tri.data(), 3, 2, false));
    cv.update(false);
    // No update follows before the search, so the hit below shows that Move itself keeps the
    // layer's search structure current.
    p->Move(&cv, Point(-20, 0), true);
    EXPECT_EQ(p->bBox(), Rect(-20, 0, -10, 8));
    dbObjList<cdb::dbObj> hits;
    cv.getLpp(2)->dbGetOverlaps(&hits, Rect(-15, 1, -15, 1), 0);
    EXPECT_EQ(hits.count(), 1);

    cdb::transform t(R90, 1.0, Point(5, 5));
    std::unique_ptr<dbObjList<cdb::dbObj>> flat(p->Flatten(&cv, t, false));
    ASSERT_EQ(flat->count(), 1);
    // M·p + t: (-20,0) -> (0,-20) + (5,5), (-10,0) -> (0,-10) + (5,5), (-15,8) -> (-8,-15) + (5,5).
    EXPECT_EQ(flat->first()->bBox(), Rect(-3, -15, 5, -5));
    EXPECT_EQ(flat->first()->objType(), 9);

    messageLog log;
    p->setLayer(-4);
    std::unique_ptr<dbObjList<cdb::dbObj>> refused(p->Flatten(&cv, t, false));
    // A refused flatten gives an empty list and not a null pointer. The message names
    // dbCreatePolygon, where the layer is checked.
    EXPECT_TRUE(refused->empty());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"# ERROR: Invalid layer -4 in dbCreatePolygon\n"});
}

// A polygon's points live in blocks that go back to the allocator by their
// size and are handed out again: through deletion, reuse, edits that change
// the count across the small sizes and a huge neighbour, every polygon still
// reads its own points and the view still finds it.
TEST(polygonInView, pointsSurviveDeletionReuseAndEdits)
{
    cdb::cellView cv;
    std::map<polygon*, std::vector<Point>> expected;
    int made = 0;
    // A convex ring of 3 to 20 points, its own place on a grid.
    auto create = [&](unsigned n) {
        // The cells are 1000 apart and the radius is 400, so neighbouring rings cannot touch and a
        // search at one ring's vertex is not confused by another.
        const int cx = (made % 200) * 1000, cy = (made / 200) * 1000;
        ++made;
        std::vector<Point> ring;
        for (unsigned i = 0; i < n; ++i) {
            const double a = 2 * M_PI * i / n;
            ring.emplace_back(cx + int(std::lround(400 * std::cos(a))), cy + int(std::lround(400 * std::sin(a))));
        }
        auto* p = static_cast<polygon*>(cv.dbCreatePolygon(ring.data(), n, 2, true));
        expected[p] = ring;
        return p;
    };
    for (unsigned k = 0; k < 6000; ++k)
        create(3 + k % 18);
    std::vector<Point> huge;
    // The y values alternate so that neighbouring edges are not in line, and the whole ring lies
    // far below the grid.
    for (int i = 0; i < 100000; ++i)
        huge.emplace_back(i, i % 2 ? -3000000 : -3000001);
    huge.emplace_back(100000, -2000000);
    huge.emplace_back(0, -2000000);
    auto* big = static_cast<polygon*>(cv.dbCreatePolygon(huge.data(), unsigned(huge.size()), 2, true));
    expected[big] = huge;

    std::vector<polygon*> all;
    for (auto& [p, ring] : expected)
        all.push_back(p);
    // The pointers were collected first because the map loses entries here. They come in address
    // order, so the deleted third is spread over the sizes.
    for (std::size_t k = 0; k < all.size(); k += 3)
        if (all[k] != big) {
            ASSERT_TRUE(cv.dbDeleteObj(all[k], true, true));
            // The entry has to go with the object: the final loop reads through each key, and a
            // new polygon may be given the same address.
            expected.erase(all[k]);
        }
    for (unsigned k = 0; k < 2500; ++k)
        create(20 - k % 18);
    int edited = 0;
    for (auto& [p, ring] : expected) {
        // The big polygon is skipped before the counter moves. Every fourth of the others is
        // edited, and edited / 4 % 3 rotates the kind: 4 gives a move, 8 a new ring, 12 an added
        // vertex.
        if (p == big || ++edited % 4)
            continue;
        switch (edited / 4 % 3) {
        case 0: { // one vertex more: 16 points become 17, 3 become 4
            // Integer division may put the midpoint slightly off the edge, and addVertex inserts
            // the foot on the line. The expected ring therefore takes the stored vertex 1, not
            // this point.
            Point at(ring[0].x + (ring[1].x - ring[0].x) / 2, ring[0].y + (ring[1].y - ring[0].y) / 2);
            std::unique_ptr<cdb::vertex> v(p->addVertex(at));
            ASSERT_EQ(p->nPoints(), ring.size() + 1);
            ring.insert(ring.begin() + 1, p->points().vertex(1));
            break;
        }
        case 1: // moved in place
            p->Move(&cv, Point(7, -7), false);
            for (Point& q : ring)
                q = Point(q.x + 7, q.y - 7);
            break;
        default: { // a new ring of another size
            // Three vertices a third of the ring apart: 0, 6 and 13 of 20. With n = 3 they are the
            // same three points.
            std::vector<Point> tri = {ring[0], ring[ring.size() / 3], ring[2 * ring.size() / 3]};
            p->ptlist(tri.data(), 3, false);
            ring = tri;
            break;
        }
        }
    }
    // addVertex and ptlist were called on the polygons without the view, so it is brought up to
    // date before it is searched.
    cv.update(false);
    for (auto& [p, ring] : expected) {
        ASSERT_EQ(ringOf(*p), ring);
        dbObjList<cdb::dbObj> hits;
        // A box of zero size on the first vertex; the polygon has to be found although the point
        // is only on its outline.
        cv.getLpp(2)->dbGetOverlaps(&hits, Rect(ring[0].x, ring[0].y, ring[0].x, ring[0].y), 0);
        bool found = false;
        for (auto* node = hits.head(); node; node = node->m_next)
            found = found || node->m_obj == p;
        ASSERT_TRUE(found);
    }
}
} // namespace
