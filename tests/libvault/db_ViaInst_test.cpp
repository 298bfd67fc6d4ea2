/*
 * Pins an instance of a via definition: its box and corners under eight orientations, edge and
 * vertex queries, moves, saved bytes and flattening. An instance holds an index into the library,
 * an origin and an orientation, and gets its shapes from the definition found under that index, so
 * a change to the definition shows through the instance. An index without a definition gives
 * fallback values instead of a crash. Expected coordinates follow one path: definition point, then
 * orientation, then origin.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>

#include <memory>
#include <vector>

#include "db_Net.h"
#include "db_Rectangle.h"
#include "db_Segment.h"
#include "db_Vertex.h"
#include "db_ViaInst.h"
#include "db_figtest.h"
#include "db_testlog.h"
#include "db_testutil.h"
#include "db_viafixture.h"

namespace {

using cdb::Point;
using cdb::Rect;
using cdb::viaInst;

// Adds a definition named V12 to the library of the base fixture, with a 100 by 40 box on layer 10
// and a 20 by 20 box on layer 12. Their union, (-50, -20, 50, 20), is the box the expected values
// start from. The tests keep def only to look at or extend the definition and never delete it.
class viaInstTest : public viaFixture {
protected:
    void SetUp() override
    {
        viaFixture::SetUp();
        auto* v = new cdb::via("V12");
        v->addViaLayer(10, Rect(-50, -20, 50, 20));
        v->addViaLayer(12, Rect(-10, -10, 10, 10));
        lib->addVia(v, true);
        def = v;
    }

    std::unique_ptr<viaInst> placed(orient_t o, Point origin = Point(1000, 2000))
    {
        // Index 0 has to be the slot V12 was given in SetUp; otherwise the instance would resolve
        // to another definition or to none.
        auto vi = std::make_unique<viaInst>(lib, 0, origin);
        vi->setOrient(o);
        return vi;
    }

    cdb::via* def = nullptr;
};

TEST_F(viaInstTest, boxesOfAllEightOrientations)
{
    // Definition box (-50, -20, 50, 20) at (1000, 2000).
    const struct {
        orient_t o;
        Rect box;
    } cases[] = {
        {R0, Rect(950, 1980, 1050, 2020)},    {R90, Rect(980, 1950, 1020, 2050)},
        {R180, Rect(950, 1980, 1050, 2020)},  {R270, Rect(980, 1950, 1020, 2050)},
        {MX, Rect(950, 1980, 1050, 2020)},    {MXR90, Rect(980, 1950, 1020, 2050)},
        {MY, Rect(950, 1980, 1050, 2020)},    {MYR90, Rect(980, 1950, 1020, 2050)},
    };
    for (const auto& c : cases) {
        auto vi = placed(c.o);
        EXPECT_EQ(vi->bBox(), c.box) << c.o;
        EXPECT_EQ(vi->coord(2), c.box.x2) << c.o;
        // QRect built from two points includes both corners, so its width() is one more than x2 -
        // x1.
        EXPECT_EQ(vi->qBox(), QRect(QPoint(c.box.x1, c.box.y1), QPoint(c.box.x2, c.box.y2))) << c.o;
    }
    // An off-centre definition tells the orientations apart.
    def->addViaLayer(13, Rect(0, 0, 100, 10));
    // The definition box is now (-50, -20, 100, 20). R180 turns its x range into -100 to 50, while
    // R90 moves that range to y. The y range is still symmetric, so each box is shared by one
    // plain and one mirrored orientation, such as R0 and MX.
    const struct {
        orient_t o;
        Rect box;
    } offCentre[] = {
        {R0, Rect(-50, -20, 100, 20)}, {R90, Rect(-20, -50, 20, 100)}, {R180, Rect(-100, -20, 50, 20)},
        {R270, Rect(-20, -100, 20, 50)}, {MX, Rect(-50, -20, 100, 20)}, {MXR90, Rect(-20, -50, 20, 100)},
        {MY, Rect(-100, -20, 50, 20)}, {MYR90, Rect(-20, -100, 20, 50)},
    };
    for (const auto& c : offCentre)
        EXPECT_EQ(placed(c.o, Point(0, 0))->bBox(), c.box) << c.o;
}

TEST_F(viaInstTest, cornersAndHitTests)
{
    auto vi = placed(R90);
    // The caller owns the returned array and has to release it with delete[].
    std::unique_ptr<Point[]> pts(vi->ptlist());
    ASSERT_EQ(vi->nPoints(), 4u);
    // The walk starts at the definition's lower left corner and runs counter-clockwise: R90 takes
    // (-50, -20) to (20, -50), which lands at (1020, 1950) after the origin is added.
    const Point want[4] = {Point(1020, 1950), Point(1020, 2050), Point(980, 2050), Point(980, 1950)};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(pts[i], want[i]) << i;
    EXPECT_TRUE(vi->ptInPoly(Point(1020, 2050)));
    EXPECT_FALSE(vi->ptInPoly(Point(1021, 2050)));
    EXPECT_TRUE(vi->ptInPoly(QPoint(980, 1950)));
    EXPECT_EQ(vi->layer(), 4093);
    EXPECT_EQ(vi->objType(), 10);
    EXPECT_STREQ(vi->objName(), "VIAINST");
    EXPECT_EQ(vi->getLowerLayer(), 10);
    EXPECT_EQ(vi->getUpperLayer(), 12);
    EXPECT_EQ(vi->getCutLayer(), -1);
    EXPECT_STREQ(vi->viaName(), "V12");
    // rfind with position 0 is a starts-with test, so the file and line at the end of the message
    // are left open.
    EXPECT_EQ(thrownText([&] { vi->bBox(Rect(0, 0, 1, 1)); }).rfind("Hit unreachable code! ", 0), 0u);

    // 12 leaves 2 on a grid of 5, so the first instance is off it; a grid of 0 means there is
    // nothing to be off.
    EXPECT_TRUE(placed(R0, Point(10, 12))->offGrid(5));
    EXPECT_FALSE(placed(R0, Point(10, 15))->offGrid(5));
    EXPECT_FALSE(placed(R0, Point(10, 15))->offGrid(0));
}

TEST_F(viaInstTest, aMissingDefinitionIsReportedNotFollowed)
{
    viaInst vi(lib, 7, Point(5, 6));
    EXPECT_EQ(vi.bBox(), Rect(4, 5, 6, 7));
    // The fallback box reaches one unit to each side of the origin. As QRect includes its corners,
    // ending at (5, 6) gives a width of 2, the same as 6 - 4 in bBox.
    EXPECT_EQ(vi.qBox(), QRect(QPoint(4, 5), QPoint(5, 6)));
    EXPECT_EQ(vi.getLowerLayer(), -1);
    EXPECT_EQ(vi.getUpperLayer(), -1);
    EXPECT_EQ(vi.viaName(), nullptr);
    EXPECT_EQ(vi.ptlist(), nullptr);
    EXPECT_EQ(printed(vi), "");
    // Starts with other points to show that the query overwrites the segment with the point asked
    // about, even when there is no edge to report. The distance INT_MAX keeps such an instance
    // from winning a search for the nearest one.
    cdb::segment seg(Point(1, 1), Point(2, 2));
    EXPECT_EQ(vi.getNearestEdge(Point(0, 0), seg, true, true), INT_MAX);
    EXPECT_EQ(seg.m_p1, Point(0, 0));
    messageLog log;
    EXPECT_FALSE(vi.isDefault());
    EXPECT_EQ(log.all(), "# ERROR: No via with index 7 found in library!\n");
}

TEST_F(viaInstTest, edgeAndVertexQueries)
{
    auto vi = placed(R0, Point(0, 0));
    cdb::segment seg;
    // The first entry's left side, (-50, 20) to (-50, -20), is 10 away.
    EXPECT_EQ(vi->getNearestEdge(Point(-60, 0), seg, false, false), 10);
    EXPECT_EQ(seg.m_p1, Point(-50, 20));
    EXPECT_EQ(seg.m_p2, Point(-50, -20));
    EXPECT_EQ(seg.m_owner, nullptr);

    cdb::vertex v;
    // The vertex found is the origin, at distance 5 from (3, 4), and not a corner of any layer
    // box; the nearest of those, (10, 10), is more than 9 away.
    EXPECT_EQ(vi->getNearestVertex(Point(3, 4), v), 5);
    EXPECT_EQ(v.m_point, Point(0, 0));

    Point p1, p2;
    EXPECT_TRUE(vi->getSegAdjPts(cdb::segment(Point(50, 20), Point(50, -20)), p1, p2));
    EXPECT_EQ(p1, Point(-50, 20));
    EXPECT_EQ(p2, Point(-50, -20));
    // On a miss the outputs are still written, with the segment's own ends, so the return value
    // must be checked before they are used as neighbours.
    EXPECT_FALSE(vi->getSegAdjPts(cdb::segment(Point(1, 2), Point(3, 4)), p1, p2));
    EXPECT_EQ(p1, Point(1, 2));
    EXPECT_EQ(p2, Point(3, 4));
    EXPECT_TRUE(vi->getVertexAdjPts(cdb::vertex(Point(-50, -20)), p1, p2));
    EXPECT_EQ(p1, Point(50, -20));
    EXPECT_EQ(p2, Point(-50, 20));
    EXPECT_FALSE(vi->getVertexAdjPts(cdb::vertex(Point(1, 1)), p1, p2));
    EXPECT_EQ(p1, Point(1, 1));
}

TEST_F(viaInstTest, biasChangesTheDefinitionButNotItsBox)
{
    auto* v = new cdb::via("B");
    v->addViaLayer(5, Rect(-50, -50, 50, 50));
    v->addViaLayer(6, Rect(-40, -40, 40, 40));
    viaInst vi(lib, static_cast<unsigned short>(lib->addVia(v, true)), Point(0, 0));
    // This edits the definition itself, so every instance with the same index is affected. The two
    // middle values replace the 3, and the last argument picks layer 5 alone: 50 + 5 = 55.
    vi.bias(3, 5, 5, 5);
    EXPECT_EQ(v->layers()->m_rect, Rect(-55, -55, 55, 55));
    EXPECT_EQ(v->layers()->m_next->m_rect, Rect(-40, -40, 40, 40));
    // With zeros in the middle the first value applies, and -1 reaches both layers: 55 becomes 65
    // and 40 becomes 50.
    vi.bias(10, 0, 0, -1);
    EXPECT_EQ(v->layers()->m_rect, Rect(-65, -65, 65, 65));
    EXPECT_EQ(v->layers()->m_next->m_rect, Rect(-50, -50, 50, 50));
    EXPECT_EQ(v->bBox(), Rect(-50, -50, 50, 50));
}

TEST_F(viaInstTest, scaleAndTransform)
{
    auto vi = placed(R0, Point(1001, -1001));
    // 1001 * 0.5 = 500.5 becomes 500 and -500.5 becomes -500, so halves go toward zero when there
    // is no grid. Snapping to the grid of 10 below sends 15 to 20 and -15 to -20 instead.
    vi->scale(0.5, 0);
    EXPECT_EQ(vi->origin(), Point(500, -500));
    vi->setOrigin(Point(15, -15));
    vi->scale(1.0, 10);
    EXPECT_EQ(vi->origin(), Point(20, -20));

    // A pure translation with the identity flag clear turns about T: p - T + T.
    cdb::transform shift(1, 0, 0, 1, 100, 0);
    vi->transform(shift);
    EXPECT_EQ(vi->origin(), Point(20, -20));
    EXPECT_EQ(vi->orient(), R0);

    // A quarter turn about (100, 0), applied after the instance's own MX.
    vi->setOrient(MX);
    cdb::transform turn(R90, 1.0, Point(100, 0));
    // The origin (20, -20) is (-80, -20) relative to (100, 0); the quarter turn makes that (20,
    // -80), and adding the centre back gives (120, -80).
    vi->transform(turn);
    EXPECT_EQ(vi->origin(), Point(120, -80));
    EXPECT_EQ(vi->orient(), MXR90);

    cdb::transform64 turn64(0, 1, -1, 0, 0, 0);
    vi->setOrient(R0);
    vi->transform(turn64);
    EXPECT_EQ(vi->orient(), R90);
    EXPECT_EQ(vi->origin(), Point(80, 120));

    cdb::transform shear(1, 1, 0, 1, 0, 0);
    EXPECT_EQ(thrownText([&] { vi->transform(shear); }).rfind("Hit unreachable code! ", 0), 0u);
}

TEST_F(viaInstTest, recordBytesAndPrint)
{
    auto vi = placed(R90, Point(7, 8));
    QByteArray want;
    {
        QDataStream s(&want, QIODevice::WriteOnly);
        // A turned via instance keeps its orientation in an optional token.
        s << qint32(45) << qint32(0) << qint32(7) << qint32(8) << qint32(46) << "V12" << qint32(22) << qint32(1)
          << qint32(65);
    }
    EXPECT_EQ(written(*vi), want);
    // The literal bytes pin what a second QDataStream could not reveal: integers are written high
    // byte first, and the string is preceded by its length of 4, which counts the closing zero.
    const char bytes[] = {0, 0, 0, 45, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0, 46, 0, 0, 0, 4,
                          'V', '1', '2', 0, 0, 0, 0, 22, 0, 0, 0, 1, 0, 0, 0, 65};
    EXPECT_EQ(written(*vi), QByteArray(bytes, sizeof bytes));

    cdb::net* n = cv->dbCreateNet("clk");
    vi->setNet(n, true);
    vi->dbAddProp("p", 3);
    QByteArray withNet = written(*vi);
    QByteArray head;
    {
        QDataStream s(&head, QIODevice::WriteOnly);
        s << qint32(45) << qint32(0) << qint32(7) << qint32(8) << qint32(46) << "V12" << qint32(22) << qint32(1)
          << qint32(4) << "clk" << qint32(7);
    }
    // Only the start and the closing 65 (0x41) are compared; the bytes between them, where the
    // property is written, are left open.
    EXPECT_TRUE(withNet.startsWith(head));
    EXPECT_TRUE(withNet.endsWith(QByteArray("\0\0\0\x41", 4)));
    EXPECT_EQ(printed(*vi), "\tVIAINST V12 xy (7 8) net clk");
    // The net lists its shapes, so the instance is taken off before it is destroyed at the end of
    // the test.
    vi->setNet(nullptr, true);
}

TEST_F(viaInstTest, flattenAsRectanglesOrAsOneInstance)
{
    auto vi = placed(R90, Point(10, 0));
    cdb::transform t(R0, 1.0, Point(1000, 0));
    std::unique_ptr<dbObjList<cdb::dbObj>> rects(vi->Flatten(cv, t, true));
    ASSERT_EQ(rects->count(), 2);
    std::vector<cdb::dbObj*> got(rects->begin(), rects->end());
    EXPECT_EQ(got[0]->layer(), 10);
    // R90 turns the layer 10 box into (-20, -50, 20, 50); the origin adds 10 to x and the
    // transform another 1000, giving 990 to 1030.
    EXPECT_EQ(got[0]->bBox(), Rect(990, -50, 1030, 50));
    EXPECT_EQ(got[1]->layer(), 12);
    EXPECT_EQ(got[1]->bBox(), Rect(1000, -10, 1020, 10));

    cdb::transform mirror(MY, 1.0, Point(0, 500));
    std::unique_ptr<dbObjList<cdb::dbObj>> one(vi->Flatten(cv, mirror, false));
    ASSERT_EQ(one->count(), 1);
    auto* flat = static_cast<viaInst*>(*one->begin());
    EXPECT_EQ(flat->origin(), Point(-10, 500));
    // MY after R90: (u, v) -> (-v, u) -> (v, u), the MXR90 class.
    EXPECT_EQ(flat->orient(), MXR90);
    EXPECT_EQ(flat->bBox(), Rect(-30, 450, 10, 550));

    viaInst missing(lib, 9, Point(0, 0));
    std::unique_ptr<dbObjList<cdb::dbObj>> none(missing.Flatten(cv, t, true));
    // A missing definition gives an empty list, not a null pointer, so callers can iterate without
    // a check.
    EXPECT_EQ(none->count(), 0);
}

TEST_F(viaInstTest, moveAndCopyThroughTheView)
{
    viaInst* vi = cv->dbCreateViaInst("V12", Point(0, 0), R90);
    cdb::net* n = cv->dbCreateNet("a");
    vi->setNet(n, true);
    vi->Move(cv, Point(100, 0), true);
    EXPECT_EQ(vi->origin(), Point(100, 0));
    EXPECT_EQ(cv->bBox().x2, vi->bBox().x2);
    // The offset is relative to the moved original, (100, 0) + (0, 100). The copy joins the same
    // net, which is why the net ends up with two shapes.
    auto* copy = static_cast<viaInst*>(vi->Copy(cv, Point(0, 100), 99));
    EXPECT_EQ(copy->origin(), Point(100, 100));
    EXPECT_EQ(copy->orient(), R90);
    EXPECT_EQ(copy->getNet(), n);
    EXPECT_EQ(n->shapes()->count(), 2);
}

} // namespace
