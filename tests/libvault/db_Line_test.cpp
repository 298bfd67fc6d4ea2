/*
 * Checks how an open polyline stores its points, measures itself, answers hit tests, merges, and
 * is edited, copied and written to a stream. Lines from polyline() stand alone in a unique_ptr,
 * while those from dbCreateLine belong to a cellView, which merging, splitting, copying and
 * flattening take as an argument. Results are compared as plain point vectors read through
 * linePoints(). The editing test carries one line through a chain of changes, so each step starts
 * from the points the previous one left.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "db_CellView.h"
#include "db_Line.h"
#include "db_Net.h"
#include "db_Segment.h"
#include "db_Vertex.h"
#include "db_figtest.h"
#include "db_testlog.h"
#include "db_testutil.h"

namespace {

using cdb::line;
using cdb::Point;
using cdb::Rect;
using Pts = std::vector<Point>;

// The vector is a by-value parameter and is gone on return, so the callers' later reads depend on
// ptlist having copied the points.
std::unique_ptr<line> polyline(Pts pts, short layer = 2)
{
    auto l = std::make_unique<line>();
    l->setLayer(layer);
    l->ptlist(pts.data(), unsigned(pts.size()), true);
    return l;
}

// Copies the array out, so the result outlives a later resize of the line. A count of 0 with a
// null array gives an empty vector.
Pts linePoints(const line& l)
{
    return Pts(l.points(), l.points() + l.nPoints());
}

TEST(line, newLineResizingAndPointStorage)
{
    line fresh;
    // A new line already has two points, both at the origin. Its box has no extent, so bBox widens
    // it by 2 on each side.
    EXPECT_EQ(linePoints(fresh), (Pts{{0, 0}, {0, 0}}));
    EXPECT_EQ(fresh.bBox(), Rect(-2, -2, 2, 2));
    EXPECT_EQ(fresh.objType(), 14);
    EXPECT_STREQ(fresh.objName(), "LINE");

    auto l = polyline({{1, 2}, {3, 4}});
    // Growing keeps the old points and zeroes the added ones; shrinking cuts from the end.
    l->nPoints(4);
    EXPECT_EQ(linePoints(*l), (Pts{{1, 2}, {3, 4}, {0, 0}, {0, 0}}));
    l->nPoints(1);
    EXPECT_EQ(linePoints(*l), (Pts{{1, 2}}));

    auto same = polyline({{0, 0}, {5, 5}});
    Point* before = same->points();
    Pts two{{7, 7}, {8, 8}};
    same->ptlist(two.data(), 2, false);
    EXPECT_EQ(same->points(), before) << "the same count keeps the array";
    EXPECT_EQ(linePoints(*same), two);
    int xs[] = {1, 2, 3}, ys[] = {4, 5, 6};
    same->ptlist(xs, ys, 3, false);
    EXPECT_EQ(linePoints(*same), (Pts{{1, 4}, {2, 5}, {3, 6}}));
    // The source lies inside the array being replaced while the count drops from 3 to 2, so the
    // points must be read before the old array is released.
    same->ptlist(same->points() + 1, 2, false);
    EXPECT_EQ(linePoints(*same), (Pts{{2, 5}, {3, 6}})) << "taken from its own points";
    same->ptlist(two.data(), 0, false);
    EXPECT_EQ(same->nPoints(), 0u) << "count 0 empties the line";
    EXPECT_TRUE(same->bBox().isEmpty());
    EXPECT_EQ(same->qBox(), QRect());
    EXPECT_EQ(same->ptlist(), nullptr);
}

TEST(line, boxesLengthsAndMeasures)
{
    auto l = polyline({{0, 0}, {30, 40}, {30, 100}});
    // getLength sums the true distances, 50 + 60 = 110; length sums the steps along x and y, 30 +
    // 40 + 60 = 130.
    EXPECT_EQ(l->getLength(), 110);
    EXPECT_EQ(l->length(), 130);
    // 100000 squared is 10^10, more than a 32-bit int can hold.
    EXPECT_EQ(polyline({{0, 0}, {100000, 0}})->getLength(), 100000) << "no overflow in the squares";
    EXPECT_EQ(l->bBox(), Rect(0, 0, 30, 100));
    // qBox puts the larger y in the QRect's top. A vertical line is widened by 2 on each side, a
    // horizontal one stays flat.
    EXPECT_EQ(polyline({{10, 20}, {30, 40}})->qBox(), QRect(QPoint(10, 40), QPoint(30, 20)));
    EXPECT_EQ(polyline({{10, 20}, {10, 40}})->qBox(), QRect(QPoint(8, 40), QPoint(12, 20)));
    EXPECT_EQ(polyline({{10, 20}, {30, 20}})->qBox(), QRect(QPoint(10, 20), QPoint(30, 20)));
    EXPECT_EQ(polyline({{10, 20}, {10, 40}})->bBox(), Rect(8, 20, 12, 40));
    EXPECT_EQ(l->area(), 0.0);
    EXPECT_EQ(l->perimeter(), 0);
    EXPECT_FALSE(l->manhattan());
    EXPECT_TRUE(polyline({{0, 0}, {0, 5}, {9, 5}})->manhattan());

    auto box = polyline({{0, 0}, {10, 10}});
    // Setting an edge moves the points lying on it: x 0 becomes -5, then y 10 becomes 20. A line
    // with one point ignores the call.
    box->setLeft(-5);
    box->setTop(20);
    EXPECT_EQ(linePoints(*box), (Pts{{-5, 0}, {10, 20}}));
    auto one = polyline({{1, 1}});
    one->setRight(9);
    EXPECT_EQ(linePoints(*one), (Pts{{1, 1}}));
    // rfind with position 0 matches only at the very start, so the text after the prefix is left
    // open.
    EXPECT_EQ(thrownText([&] { l->bBox(Rect()); }).rfind("Hit unreachable code! ", 0), 0u);
    cdb::cellView cv;
    EXPECT_EQ(thrownText([&] { l->shapeToPoly(&cv); }).rfind("Hit unreachable code! ", 0), 0u);
}

TEST(line, hitTestsOnTheCentreLine)
{
    auto l = polyline({{0, 0}, {100, 0}, {100, 100}});
    EXPECT_TRUE(l->ptInPoly(Point(50, 0)));
    EXPECT_FALSE(l->ptInPoly(Point(50, 1)));
    // The last point counts as a hit only when the flag is true; the QPoint overload counts it
    // too.
    EXPECT_FALSE(l->ptInPoly(Point(100, 100), false));
    EXPECT_TRUE(l->ptInPoly(Point(100, 100), true));
    EXPECT_TRUE(l->ptInPoly(QPoint(100, 100)));
    Rect across(40, -10, 60, 10), around(-10, -10, 110, 110), apart(200, 200, 300, 300);
    EXPECT_TRUE(l->ptInRect(across));
    // The rectangle has to be crossed by the line; enclosing it completely is no hit.
    EXPECT_FALSE(l->ptInRect(around)) << "wholly inside";
    EXPECT_FALSE(l->ptInRect(apart));
    QRect flipped(QPoint(60, 10), QPoint(40, -10));
    EXPECT_TRUE(l->ptInRect(flipped));

    cdb::segment s;
    s.m_owner = l.get();
    // The point is 10 from the vertical segment and 50 from the horizontal one, so the segment
    // starting at (100, 0) is stored in s.
    EXPECT_EQ(l->getNearestEdge(Point(90, 50), s, false, false), 10) << "the flags are ignored";
    EXPECT_EQ(s.m_p1, Point(100, 0));
    EXPECT_EQ(s.m_owner, l.get()) << "the rest of the handle is kept";
    auto single = polyline({{3, 3}});
    // With a single point there is no segment to measure: the distance is INT_MAX and the handle
    // is reset, owner included.
    EXPECT_EQ(single->getNearestEdge(Point(0, 0), s, true, true), INT_MAX);
    EXPECT_EQ(s.m_p1, Point(0, 0));
    EXPECT_EQ(s.m_owner, nullptr);
}

TEST(line, mergeJoinsAtTheEndsThatMeet)
{
    // The first line always runs from (0, 0) to (10, 0), and the cases cover the four pairings of
    // ends. One line is reversed where needed and the shared point is kept once, so 2 + 2 points
    // give 3.
    const struct {
        Pts other, out;
    } cases[] = {
        {{{10, 0}, {10, 10}}, {{0, 0}, {10, 0}, {10, 10}}},
        {{{10, 10}, {10, 0}}, {{0, 0}, {10, 0}, {10, 10}}},
        {{{0, 0}, {0, 10}}, {{10, 0}, {0, 0}, {0, 10}}},
        {{{0, 10}, {0, 0}}, {{0, 10}, {0, 0}, {10, 0}}},
    };
    for (const auto& c : cases) {
        cdb::cellView cv;
        line* a = cv.dbCreateLine(Point(0, 0), Point(10, 0), 2);
        line* b = cv.dbCreateLine(const_cast<Point*>(c.other.data()), 2, 2);
        EXPECT_EQ(a->merge(b, &cv), a);
        EXPECT_EQ(linePoints(*a), c.out);
        cv.update(false);
        dbObjList<cdb::dbObj> hits;
        cv.getLpp(2)->dbGetOverlaps(&hits, Rect(-100, -100, 100, 100), 0);
        EXPECT_EQ(hits.count(), 1) << "the other line left the view";
        // merge takes the other line out of the view but does not free it, which leaves that to
        // the caller.
        delete b;
    }
    cdb::cellView cv;
    cdb::net* n = cv.dbCreateNet("a");
    line* a = cv.dbCreateLine(Point(0, 0), Point(10, 0), 2);
    // Same geometry as the first case above, which merges, so here the net alone causes the
    // refusal. The line at x 50 is refused because no ends meet.
    line* onNet = cv.dbCreateLine(Point(10, 0), Point(10, 10), 2);
    onNet->setNet(n, true);
    line* apart = cv.dbCreateLine(Point(50, 0), Point(60, 0), 2);
    EXPECT_EQ(a->merge(onNet, &cv), nullptr);
    EXPECT_EQ(a->merge(apart, &cv), nullptr);
    EXPECT_EQ(linePoints(*a), (Pts{{0, 0}, {10, 0}}));
    EXPECT_EQ(onNet->getNet(), n);
}

TEST(line, editsAsThePathWithTheLinesDifferences)
{
    cdb::cellView cv;
    Pts start{{0, 0}, {100, 0}};
    line* l = cv.dbCreateLine(start.data(), 2, 2);
    int xs[] = {0, 0}, ys[] = {100, 0};
    // The new points end on the line's first point, so they replace the start and the rest is
    // kept. The second reshape touches the line nowhere and changes nothing.
    l->reshape(xs, ys, 2);
    EXPECT_EQ(linePoints(*l), (Pts{{0, 100}, {0, 0}, {100, 0}}));
    int nx[] = {5, 6}, ny[] = {5, 6};
    l->reshape(nx, ny, 2);
    EXPECT_EQ(linePoints(*l), (Pts{{0, 100}, {0, 0}, {100, 0}}));

    // A stretched vertex is not compacted, even when it lines up.
    cdb::vertex v(Point(0, 0));
    l->Stretch(Point(50, 50), &v);
    EXPECT_EQ(linePoints(*l), (Pts{{0, 100}, {50, 50}, {100, 0}}));
    cdb::segment s(Point(0, 100), Point(50, 50));
    // The segment is found by its end points. Its direction allows movement along (1, 1), so the
    // delta (10, 0) shifts both ends by (10, 10), while (100, 0) stays.
    l->Stretch(Point(10, 0), &s, false, false);
    EXPECT_EQ(linePoints(*l), (Pts{{10, 110}, {60, 60}, {100, 0}})) << "across the 45-degree segment";

    Point extra(100, 100);
    l->addPoint(&extra);
    EXPECT_EQ(l->nPoints(), 4u);
    l->width(3);
    cdb::segment middle(Point(60, 60), Point(100, 0));
    // Removing an inner segment splits the line: this one keeps the points before the gap, the
    // returned one gets those after it and does not inherit the width 3.
    line* rest = l->deleteSeg(&cv, &middle);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(linePoints(*l), (Pts{{10, 110}, {60, 60}}));
    EXPECT_EQ(linePoints(*rest), (Pts{{100, 0}, {100, 100}}));
    EXPECT_EQ(rest->width(), 0);
    // Two points are left, so index 2 is one past the end. Adding a point likewise requires a line
    // that is not empty.
    EXPECT_EQ(thrownText([&] { l->deletePoint(2); }).rfind("Assertion failed: nPoint < (uint32_t) m_nPoints\n", 0),
              0u);
    l->nPoints(0);
    EXPECT_EQ(thrownText([&] { l->addPoint(&extra); }).rfind("Assertion failed: m_nPoints > 0\n", 0), 0u);
}

TEST(line, copyFlattenScaleAndRecord)
{
    cdb::cellView cv;
    cdb::net* n = cv.dbCreateNet("sig");
    Pts pts{{0, 0}, {25, 0}, {25, 50}};
    line* l = cv.dbCreateLine(pts.data(), 3, 2);
    l->width(7);
    l->setNet(n, true);
    auto* copy = static_cast<line*>(l->Copy(&cv, Point(100, 0), -1));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(linePoints(*copy), (Pts{{100, 0}, {125, 0}, {125, 50}}));
    EXPECT_EQ(copy->width(), 7);
    EXPECT_EQ(copy->getNet(), n);

    // R90 maps (x, y) to (-y, x), so (25, 50) becomes (-50, 25). Unlike Copy, Flatten drops the
    // width and the net.
    cdb::transform t(R90, 1.0, Point(0, 0));
    std::unique_ptr<dbObjList<cdb::dbObj>> flat(l->Flatten(&cv, t, false));
    ASSERT_EQ(flat->count(), 1);
    auto* f = static_cast<line*>(flat->first());
    EXPECT_EQ(linePoints(*f), (Pts{{0, 0}, {0, 25}, {-50, 25}}));
    EXPECT_EQ(f->width(), 0);
    EXPECT_EQ(f->getNet(), nullptr);

    // Coordinates are halved and then snapped to the grid of 10: 12.5 goes to 10 and -25 to -30.
    f->scale(0.5, 10);
    EXPECT_EQ(linePoints(*f), (Pts{{0, 0}, {0, 10}, {-30, 10}}));

    QByteArray expected;
    QDataStream s(&expected, QIODevice::WriteOnly);
    // The point count is a 16-bit field followed by x, y pairs; 7 is the width and "sig" the net
    // name. A line without a net has neither the name nor the 4 before it.
    s << qint32(69) << qint32(13) << qint16(3) << qint32(0) << qint32(0) << qint32(25) << qint32(0) << qint32(25)
      << qint32(50) << qint32(17) << qint32(7) << qint32(4) << "sig" << qint32(65);
    EXPECT_EQ(written(*l), expected);
    EXPECT_EQ(printed(*l), "");
    line empty;
    empty.nPoints(0);
    QByteArray bare;
    QDataStream b(&bare, QIODevice::WriteOnly);
    b << qint32(69) << qint32(13) << qint16(0) << qint32(17) << qint32(0) << qint32(65);
    EXPECT_EQ(written(empty), bare) << "written whatever its count";

    messageLog log;
    EXPECT_EQ(l->Copy(&cv, Point(0, 0), -9), nullptr);
    line huge;
    // 40000 does not fit the signed 16-bit count, so nothing at all is written and an error is
    // logged instead.
    huge.nPoints(40000);
    EXPECT_TRUE(written(huge).isEmpty());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"# ERROR: Invalid layer -9 in dbCreateLine\n",
                                                     "# ERROR: Cannot store line with 40000 vertices (at most 32767)\n"}));
}

} // namespace
