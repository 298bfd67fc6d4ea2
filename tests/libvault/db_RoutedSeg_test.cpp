/*
 * Builds vertical and horizontal routed segments and compares their geometry, picking, net links,
 * serialized form and transforms with values worked out by hand. Width, layer and end extensions
 * are not stored per segment: a test registers a record in the library, gets an index back and
 * gives it to the segment, so several segments can share one record. Segments live in unique_ptrs
 * while a net's shape list holds their bare addresses, so a test that leaves a segment on a net
 * takes it off before the segment is destroyed.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>

#include <memory>

#include "db_HSeg.h"
#include "db_Net.h"
#include "db_SegParam.h"
#include "db_Segment.h"
#include "db_VSeg.h"
#include "db_Vertex.h"
#include "db_figtest.h"
#include "db_testutil.h"
#include "db_viafixture.h"

namespace {

using cdb::HSeg;
using cdb::Point;
using cdb::Rect;
using cdb::VSeg;

class routedSegTest : public viaFixture {
protected:
    // The record is handed to the library by raw pointer and not deleted here. The returned index
    // is what a segment stores, and style is narrowed to 8 bits, so it must fit there.
    unsigned short param(short layer, int width, int beginExt, int endExt, int style = 0)
    {
        auto* p = new cdb::dbSegParam;
        p->m_layer = layer;
        p->m_width = width;
        p->m_beginExt = beginExt;
        p->m_endExt = endExt;
        p->m_style = int8_t(style);
        return lib->addSegParam(p);
    }
    // The style is set on the segment as well as in the record, so an octagonal case has to pass
    // it to both helpers.
    template <class Seg>
    std::unique_ptr<Seg> seg(int x1, int y1, int x2, int y2, unsigned short index, int style = 0)
    {
        auto s = std::make_unique<Seg>(cv);
        s->setPoints(x1, y1, x2, y2);
        s->setSegIndex(index);
        s->setStyle(style);
        return s;
    }
};

TEST_F(routedSegTest, setPointsOrdersTheEndsAndChecksTheAxis)
{
    VSeg v;
    v.setPoints(10, 50, 10, 20);
    EXPECT_EQ(v.x(), 10);
    EXPECT_EQ(v.y(), 20);
    EXPECT_EQ(v.length(), 30);
    // rfind at position 0 is a prefix test: the message must begin with this text, while whatever
    // follows it stays open.
    EXPECT_EQ(thrownText([&] { v.setPoints(10, 20, 11, 50); }).rfind("Assertion failed: x1 == x2\n", 0), 0u);
    EXPECT_EQ(v.length(), 30);

    HSeg h;
    // The ends are stored even though the call throws: x runs from 10 to 0, so the start is 0 and
    // the length 10, and y comes from the first point, 5.
    EXPECT_EQ(thrownText([&] { h.setPoints(10, 5, 0, 6); }).rfind("Assertion failed: y1 == y2\n", 0), 0u);
    EXPECT_EQ(h.x(), 0);
    EXPECT_EQ(h.length(), 10);
    EXPECT_EQ(h.y(), 5);
}

// Box, outline, hit test, area and perimeter read the shared record.
TEST_F(routedSegTest, geometryComesFromTheParameterRecord)
{
    const unsigned short index = param(10, 9, 3, 4);
    // Half of width 9 is 4 in integers, so x spans 100 - 4 = 96 to 100 + 4 = 104. The extensions
    // act along the segment: 0 - 3 = -3 and 50 + 4 = 54. width() still reports the full 9.
    auto v = seg<VSeg>(100, 0, 100, 50, index);
    EXPECT_EQ(v->bBox(), Rect(96, -3, 104, 54));
    EXPECT_EQ(v->qBox(), QRect(QPoint(96, -3), QPoint(104, 54)));
    EXPECT_EQ(v->width(), 9);
    EXPECT_EQ(v->layer(), 10);
    // ptlist returns a new array that the caller must free with delete[]. The corners start at the
    // lower left and run round the box.
    std::unique_ptr<Point[]> pts(v->ptlist());
    const Point vWant[4] = {Point(96, -3), Point(104, -3), Point(104, 54), Point(96, 54)};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(pts[i], vWant[i]) << i;
    // The outline is 8 wide (twice the half width) and 57 long.
    EXPECT_EQ(v->area(), 8.0 * 57.0);
    EXPECT_EQ(v->perimeter(), 2 * (8 + 57));
    // Points on the outline count as inside, so the corner itself hits and one unit further right
    // misses.
    EXPECT_TRUE(v->ptInPoly(Point(104, 54)));
    EXPECT_FALSE(v->ptInPoly(QPoint(105, 54)));

    const unsigned short hIndex = param(10, 20, 10, 5);
    // Along x the box runs from 100 - 10 = 90 to 300 + 5 = 305, and half of 20 gives y 40 to 60.
    // Length with extensions is 215.
    auto h = seg<HSeg>(100, 50, 300, 50, hIndex);
    EXPECT_EQ(h->bBox(), Rect(90, 40, 305, 60));
    EXPECT_TRUE(h->ptInPoly(Point(305, 60)));
    EXPECT_FALSE(h->ptInPoly(Point(306, 60)));
    EXPECT_EQ(h->area(), 20.0 * 215.0);
    EXPECT_EQ(h->perimeter(), 2 * (20 + 215));
    EXPECT_EQ(h->nPoints(), 4u);

    // An odd width of 21 leaves a half width of 10: the box is 20 high.
    auto odd = seg<HSeg>(0, 0, 10, 0, param(10, 21, 0, 0));
    EXPECT_EQ(odd->bBox(), Rect(0, -10, 10, 10));
    // Only the centre line has to sit on the grid. x = 100 is no multiple of 7, while 10, 20 and
    // 40 are multiples of 10, although the second segment's box edges, such as 10 - 4 = 6, are
    // not.
    EXPECT_TRUE(v->offGrid(7));
    EXPECT_FALSE(seg<VSeg>(10, 20, 10, 40, index)->offGrid(10));
}

TEST_F(routedSegTest, octagonalEndsGiveEightPoints)
{
    // Width 20: h = 10, a = ceil(20 / sqrt 2) - 10 = 5.
    auto h = seg<HSeg>(0, 0, 100, 0, param(10, 20, 0, 0, 8), 8);
    ASSERT_EQ(h->nPoints(), 8u);
    std::unique_ptr<Point[]> pts(h->ptlist());
    // With no extensions the flat ends still reach h = 10 past the end points, to -10 and 110. The
    // slanted corners begin a = 5 past them, at -5 and 105.
    const Point want[8] = {Point(-5, -10), Point(105, -10), Point(110, -5), Point(110, 5),
                           Point(105, 10),  Point(-5, 10),   Point(-10, 5), Point(-10, -5)};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(pts[i], want[i]) << i;
}

TEST_F(routedSegTest, nearestEdgeAndVertex)
{
    auto v = seg<VSeg>(100, 0, 100, 50, param(10, 9, 3, 4));
    cdb::vertex vx;
    // The corners tried here lie half the width out in both directions, so y is 0 - 4 = -4 and not
    // the box's -3. The distance is returned as a whole number.
    EXPECT_EQ(v->getNearestVertex(Point(0, 0), vx), 96);
    EXPECT_EQ(vx.m_point, Point(96, -4));
    EXPECT_EQ(vx.m_owner, v.get());

    cdb::segment out(Point(1, 1), Point(1, 1));
    // With both the centre line and the sides switched off nothing can be found: the result is
    // INT_MAX and out keeps its old value.
    EXPECT_EQ(v->getNearestEdge(Point(0, 0), out, false, false), INT_MAX);
    EXPECT_EQ(out.m_p1, Point(1, 1));
    // Only the centre line takes part, and its nearest point is the end (100, 50), 10 below the
    // query.
    EXPECT_EQ(v->getNearestEdge(Point(100, 60), out, true, false), 10);
    EXPECT_EQ(out.m_p2, Point(100, 50));
    // The right side (7 away) beats the centre line, the top side (6) both.
    EXPECT_EQ(v->getNearestEdge(Point(100, 60), out, true, true), 6);
    EXPECT_EQ(out.m_p1, Point(104, 54));
    EXPECT_EQ(out.m_p2, Point(96, 54));

    // Equally far from both corners: the lower-left one.
    auto h = seg<HSeg>(0, 0, 100, 0, param(10, 20, 0, 0));
    EXPECT_EQ(h->getNearestVertex(Point(50, 0), vx), 60);
    EXPECT_EQ(vx.m_point, Point(-10, -10));

    Point a, b;
    // The centre line is recognised with its ends swapped too, but a piece of it, as in the next
    // query, is not.
    EXPECT_TRUE(h->getSegAdjPts(cdb::segment(Point(100, 0), Point(0, 0)), a, b));
    EXPECT_EQ(b, Point(100, 0));
    EXPECT_FALSE(h->getSegAdjPts(cdb::segment(Point(0, 0), Point(50, 0)), a, b));
    EXPECT_TRUE(v->getVertexAdjPts(cdb::vertex(Point(100, 50)), a, b));
    // The output point is written even on a miss: a now holds the queried (100, 51). Callers must
    // go by the return value.
    EXPECT_FALSE(v->getVertexAdjPts(cdb::vertex(Point(100, 51)), a, b));
    EXPECT_EQ(a, Point(100, 51));
}

TEST_F(routedSegTest, attributesAndNames)
{
    auto v = seg<VSeg>(0, 0, 0, 10, param(10, 9, 0, 0));
    EXPECT_EQ(v->objType(), 17);
    EXPECT_STREQ(v->objName(), "VSEG");
    EXPECT_STREQ(v->getTypeStr(), "ROUTED");
    // Type and shape names are null for values without a name, so callers must check before using
    // them as strings.
    v->setRouteStatus(1);
    EXPECT_EQ(v->getTypeStr(), nullptr);
    v->setShapeType(4);
    EXPECT_STREQ(v->getShapeStr(), "STRIPE");
    v->setShapeType(12);
    EXPECT_EQ(v->getShapeStr(), nullptr);
    v->setSpecial(true);
    EXPECT_TRUE(v->isSpecial());
    // The special mark is also visible as bit 0x80 of the flags word.
    EXPECT_EQ(v->flags() & 0x80, 0x80);
    EXPECT_EQ(thrownText([&] { v->scale(2.0, 0); }).rfind("Hit unreachable code! ", 0), 0u);
    EXPECT_EQ(printed(*v), "\tVSEG origin (0 0) extent 10 width 9");
    HSeg h(cv);
    EXPECT_EQ(h.objType(), 16);
    EXPECT_STREQ(h.objName(), "HSEG");
}

TEST_F(routedSegTest, netMembership)
{
    cdb::net* a = cv->dbCreateNet("a");
    cdb::net* b = cv->dbCreateNet("b");
    auto h = seg<HSeg>(0, 0, 10, 0, param(10, 20, 0, 0));
    EXPECT_EQ(h->cv(), cv);
    EXPECT_EQ(h->getNet(), nullptr);
    h->setNet(a, true);
    // Setting the same net again must not link the shape twice, so the count stays 1.
    h->setNet(a, true);
    EXPECT_EQ(a->shapes()->count(), 1);
    EXPECT_EQ(h->getNet(), a);
    EXPECT_STREQ(h->getNetName(), "a");
    EXPECT_EQ(h->cv(), cv);
    // On a net the view comes from the net.
    h->setCv(nullptr);
    EXPECT_EQ(h->cv(), cv);
    // A null net is ignored here and the segment stays on its present net.
    h->setNet(nullptr, true);
    EXPECT_EQ(h->getNet(), a);
    // Moving to another net takes the segment out of the old net's list first, which leaves that
    // list empty.
    h->setNet(b, true);
    EXPECT_EQ(a->shapes()->count(), 0);
    EXPECT_EQ(*b->shapes()->begin(), h.get());
    b->unlinkShape(h.get());
}

TEST_F(routedSegTest, recordAlwaysNamesTheNet)
{
    auto v = seg<VSeg>(3, 4, 3, 14, param(10, 9, 0, 0));
    QByteArray want;
    {
        QDataStream s(&want, QIODevice::WriteOnly);
        // The stream alternates tags and values: the start (3, 4), the length 14 - 4 = 10, the
        // 16-bit parameter index 1 and the net name. The name is present even without a net, as a
        // null string.
        s << qint32(56) << qint32(0) << qint32(3) << qint32(4) << qint32(57) << qint32(10) << qint32(58)
          << qint16(1) << qint32(4) << static_cast<const char*>(nullptr) << qint32(65);
    }
    EXPECT_EQ(written(*v), want);
    // QDataStream writes a null C string as a 32-bit length of 0, so tag 4 is followed by four
    // zero bytes. The explicit size 8 is needed because the literal contains zero bytes.
    EXPECT_TRUE(written(*v).contains(QByteArray("\0\0\0\x04\0\0\0\0", 8)));

    auto h = seg<HSeg>(3, 4, 13, 4, 1);
    cdb::net* n = cv->dbCreateNet("vdd");
    h->setNet(n, false);
    QByteArray hWant;
    {
        QDataStream s(&hWant, QIODevice::WriteOnly);
        s << qint32(55) << qint32(0) << qint32(3) << qint32(4) << qint32(57) << qint32(10) << qint32(58)
          << qint16(1) << qint32(4) << "vdd" << qint32(65);
    }
    EXPECT_EQ(written(*h), hWant);
    n->unlinkShape(h.get());
}

TEST_F(routedSegTest, transformTurnsTheStartPointOnly)
{
    auto h = seg<HSeg>(10, 0, 110, 0, param(10, 20, 0, 0));
    // A quarter turn about the origin takes (10, 0) to (0, 10). The segment stays horizontal and
    // keeps its length of 100.
    cdb::transform turn(R90, 1.0, Point(0, 0));
    h->transform(turn);
    EXPECT_EQ(h->start(), Point(0, 10));
    EXPECT_EQ(h->length(), 100);
    cdb::transform shift(1, 0, 0, 1, 5, 5);
    // With the identity flag set the shift is subtracted from the start: (0, 10) - (5, 5) = (-5,
    // 5).
    shift.identity = true;
    h->transform(shift);
    EXPECT_EQ(h->start(), Point(-5, 5));
}

} // namespace
