/*
 * Checks the coupling, a two-point line the view creates on a layer, which can carry a net and a
 * capacitance record. Creation sorts the two points, smaller x first, and Copy and Flatten give
 * sorted points too, but transform leaves them in whatever order the turn produces. The last test
 * sends one object through scale, transform, Copy, Flatten and Move in sequence, so each expected
 * point builds on the calls before it.
 */
#include <gtest/gtest.h>

#include <QPolygon>

#include <memory>

#include "db_Coupling.h"
#include "db_Net.h"
#include "db_Segment.h"
#include "db_Vertex.h"
#include "db_figtest.h"
#include "db_testlog.h"
#include "db_testutil.h"
#include "db_viafixture.h"

namespace {

using cdb::coupling;
using cdb::Point;
using cdb::Rect;

using couplingTest = viaFixture;

TEST_F(couplingTest, createdInLineOrderAndMeasured)
{
    // The far point is passed first, yet p1 is (0, 0) because the smaller x leads. The length is
    // exact: sqrt(30*30 + 40*40) = 50.
    coupling* c = cv->dbCreateCoupling(Point(30, 40), Point(0, 0), 10);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->p1(), Point(0, 0));
    EXPECT_EQ(c->p2(), Point(30, 40));
    EXPECT_EQ(c->objType(), 24);
    EXPECT_STREQ(c->objName(), "COUPLING");
    EXPECT_EQ(c->layer(), 10);
    EXPECT_EQ(c->length(), 50);
    EXPECT_EQ(c->getLength(), 50);
    EXPECT_FALSE(c->manhattan());
    EXPECT_EQ(c->bBox(), Rect(0, 0, 30, 40));
    EXPECT_EQ(c->coord(3), 40);
    EXPECT_EQ(c->colour(), QColor(Qt::yellow));
    EXPECT_EQ(cv->getLpp(10)->m_count, 1);
    EXPECT_EQ(cv->bBox().x2, 30);

    // Equal x: smaller y first; equal points: the second argument first.
    coupling* vertical = cv->dbCreateCoupling(Point(5, 9), Point(5, 1), 10);
    EXPECT_EQ(vertical->p1(), Point(5, 1));
    EXPECT_TRUE(vertical->manhattan());

    messageLog log;
    EXPECT_EQ(cv->dbCreateCoupling(Point(0, 0), Point(1, 1), -2), nullptr);
    EXPECT_EQ(log.all(), "# ERROR: Invalid layer -2 in dbCreateCoupling\n");
}

TEST_F(couplingTest, capacitanceRecord)
{
    coupling* c = cv->dbCreateCoupling(Point(0, 0), Point(10, 0), 10);
    EXPECT_EQ(c->getCapValue(), 0.0);
    EXPECT_EQ(c->getNet1Name(), nullptr);
    cdb::couplingCap cap;
    cap.m_net1 = cv->dbCreateNet("a");
    cap.m_net2 = cv->dbCreateNet("b");
    cap.m_value = 1.5f;
    c->setCapRecord(&cap);
    EXPECT_EQ(c->getCapValue(), 1.5);
    EXPECT_STREQ(c->getNet1Name(), "a");
    EXPECT_STREQ(c->getNet2Name(), "b");
    // cap is a local of this test while the coupling belongs to the fixture's view, so the record
    // is taken off before cap goes out of scope.
    c->setCapRecord(nullptr);
}

TEST_F(couplingTest, hitTestsAndHandles)
{
    coupling* c = cv->dbCreateCoupling(Point(0, 0), Point(30, 40), 10);
    EXPECT_TRUE(c->ptInPoly(Point(15, 20)));
    EXPECT_TRUE(c->ptInPoly(QPoint(0, 0)));
    // This point is only 30 / 50 = 0.6 units off the line and already misses.
    EXPECT_FALSE(c->ptInPoly(Point(15, 21)));
    Rect crossing(10, 0, 20, 100);
    EXPECT_TRUE(c->ptInRect(crossing));
    Rect away(100, 100, 200, 200);
    EXPECT_FALSE(c->ptInRect(away));
    QRect flipped(QPoint(20, 100), QPoint(10, 0));
    EXPECT_TRUE(c->ptInRect(flipped));

    cdb::segment s;
    // The foot of the perpendicular from (40, -30) is the end (0, 0), since 40*30 - 30*40 = 0. The
    // answer is the plain distance 50, not its square.
    EXPECT_EQ(c->getNearestEdge(Point(40, -30), s, false, false), 50);
    EXPECT_EQ(s.m_p2, Point(30, 40));
    cdb::vertex v;
    // Both ends are 25 away from the midpoint; the tie goes to p1.
    EXPECT_EQ(c->getNearestVertex(Point(15, 20), v), 25);
    EXPECT_EQ(v.m_point, Point(0, 0));
    EXPECT_EQ(v.m_owner, c);

    dbObjList<cdb::vertex> verts;
    // Both ends lie in this box but only the first is added, so a call gives at most one vertex.
    // The next call appends to the same list, which is why the count becomes 2.
    c->getVertsInRect(Rect(-1, -1, 100, 100), &verts);
    ASSERT_EQ(verts.count(), 1);
    EXPECT_EQ((*verts.begin())->m_point, Point(0, 0));
    c->getVertsInRect(Rect(20, 20, 100, 100), &verts);
    ASSERT_EQ(verts.count(), 2);
    dbObjList<cdb::segment> segs;
    // Both ends must be inside for the segment to count: y up to 39 misses (30, 40), and 40 takes
    // it because the border is included.
    c->getSegsInRect(Rect(0, 0, 30, 39), &segs);
    EXPECT_EQ(segs.count(), 0);
    c->getSegsInRect(Rect(0, 0, 30, 40), &segs);
    ASSERT_EQ(segs.count(), 1);
    EXPECT_EQ((*segs.begin())->m_owner, c);
    // The calls allocated these vertices and segments, and the caller has to free them.
    for (cdb::vertex* x : verts)
        delete x;
    for (cdb::segment* x : segs)
        delete x;

    Point a, b;
    EXPECT_FALSE(c->getSegAdjPts(s, a, b));
    EXPECT_EQ(thrownText([&] { c->bBox(Rect()); }).rfind("Hit unreachable code! ", 0), 0u);
    EXPECT_EQ(thrownText([&] { c->shapeToPoly(cv); }).rfind("Hit unreachable code! ", 0), 0u);
    EXPECT_TRUE(written(*c).isEmpty());
}

TEST_F(couplingTest, scaleTransformMoveCopyAndFlatten)
{
    coupling* c = cv->dbCreateCoupling(Point(-25, 0), Point(25, 10), 10);
    // Each coordinate is scaled, then snapped to a multiple of 10: -25 gives -12.5 and then -10,
    // while 10 gives 5, a half step, which goes up to 10.
    c->scale(0.5, 10);
    EXPECT_EQ(c->p1(), Point(-10, 0));
    EXPECT_EQ(c->p2(), Point(10, 10));

    // The point is the fixed centre of the turn, not an offset added afterwards: (-10, 0) lies at
    // (-20, 0) from (10, 0), turns to (0, -20) and ends at (10, -20).
    cdb::transform turn(R90, 1.0, Point(10, 0));
    c->transform(turn);
    EXPECT_EQ(c->p1(), Point(10, -20));
    EXPECT_EQ(c->p2(), Point(0, 0));

    cdb::net* n = cv->dbCreateNet("x");
    c->setNet(n, true);
    auto* copy = static_cast<coupling*>(c->Copy(cv, Point(100, 0), -1));
    EXPECT_EQ(copy->layer(), 10);
    EXPECT_EQ(copy->getNet(), n);
    // The copy stores its points in line order again.
    EXPECT_EQ(copy->p1(), Point(100, 0));
    EXPECT_EQ(copy->p2(), Point(110, -20));
    auto* other = static_cast<coupling*>(c->Copy(cv, Point(0, 0), 11));
    EXPECT_EQ(other->layer(), 11);

    cdb::transform place(R0, 1.0, Point(1000, 0));
    std::unique_ptr<dbObjList<cdb::dbObj>> flat(c->Flatten(cv, place, false));
    ASSERT_EQ(flat->count(), 1);
    auto* f = static_cast<coupling*>(*flat->begin());
    EXPECT_EQ(f->p1(), Point(1000, 0));
    EXPECT_EQ(f->p2(), Point(1010, -20));
    EXPECT_EQ(f->getNet(), nullptr);

    QPolygon drawn;
    // The points are placed first and then divided by 2.0: (10 + 1000) / 2 = 505 and -20 / 2 =
    // -10. They keep the stored order, so p1 comes first although its x is larger.
    c->getTransformPoints(place, drawn, 2.0);
    ASSERT_EQ(drawn.size(), 2);
    EXPECT_EQ(drawn[0], QPoint(505, -10));

    c->Move(cv, Point(0, 5), true);
    EXPECT_EQ(c->p2(), Point(0, 5));
}

} // namespace
