/*
 * Checks how a cell view creates via instances and horizontal and vertical segments, and how
 * segments share the parameter records held by the library. The tests run on the fixture's view cv
 * and library lib: a creation call finds or adds a record, the segment keeps the record's index,
 * and the shape goes into the container of the record's layer. The later tests follow the net a
 * segment joins, the calls that are refused, and copying or flattening into the same view or
 * another one.
 */
#include <gtest/gtest.h>

#include <memory>

#include "db_HSeg.h"
#include "db_Net.h"
#include "db_SegParam.h"
#include "db_VSeg.h"
#include "db_ViaInst.h"
#include "db_testlog.h"
#include "db_testutil.h"
#include "db_viafixture.h"

namespace {

using cdb::Point;
using cdb::Rect;

using createVia = viaFixture;

TEST_F(createVia, viaInstancesFindTheirViaInTheViewsLibraryFirst)
{
    lib->addVia(stackVia("V1"), true);
    cdb::viaInst* vi = cv->dbCreateViaInst("V1", Point(100, 200), R90);
    EXPECT_EQ(vi->lib(), lib);
    EXPECT_EQ(vi->viaIndex(), 0);
    EXPECT_EQ(vi->orient(), R90);
    EXPECT_EQ(cv->getLpp(4093)->m_count, 1);
    EXPECT_EQ(cv->bBox().x1, vi->bBox().x1);

    // A via only another open library defines.
    auto* other = new cdb::library("otherCreateLib");
    other->addVia(stackVia("W"), true);
    // V1 is now defined in both libraries, so the V1 lookup below shows that the view's own
    // library wins over another open one.
    other->addVia(stackVia("V1"), true);
    cdb::viaInst* foreign = cv->dbCreateViaInst("W", Point(0, 0), R0);
    EXPECT_EQ(foreign->lib(), other);
    EXPECT_EQ(cv->dbCreateViaInst("V1", Point(0, 0), R0)->lib(), lib);

    // Searching backwards from position 0 can match only at the start, so the result 0 means the
    // message begins with this text; what follows it is not compared.
    EXPECT_EQ(thrownText([&] { cv->dbCreateViaInst("nowhere", Point(0, 0), R0); }).rfind("Via not found: nowhere\n", 0),
              0u);
    EXPECT_EQ(thrownText([&] { cv->dbCreateViaInst(nullptr, Point(0, 0), R0); }).rfind("NULL Pointer: via name\n", 0),
              0u);
    EXPECT_EQ(thrownText([&] { cv->addViaInst(nullptr); }).rfind("NULL Pointer: viaInst pointer\n", 0), 0u);
    // The foreign instance is removed before its library goes.
    cv->getLpp(4093)->deleteObj(foreign, true);
    delete foreign;
    db::deleteLib(other);

    auto* built = new cdb::viaInst(lib, 0, Point(5000, 5000));
    cv->addViaInst(built);
    // Two V1 instances are left once the foreign one is gone, and the built one makes three. The
    // calls that threw added nothing.
    EXPECT_EQ(cv->getLpp(4093)->m_count, 3);
    // addViaInst() puts the instance into its container but does not extend the view's box to
    // (5000, 5000).
    EXPECT_LT(cv->bBox().x2, 5000);
}

TEST_F(createVia, segmentsShareOneParameterRecord)
{
    cdb::VSeg* a = cv->dbCreateVSeg(0, 0, 0, 100, 10, nullptr, 20, PATH_EXTEND, false, 0, 7);
    // The extensions 3 and 3 differ from those of the first segment, yet record 1 is reused:
    // extensions play no part in the match, and the record keeps the values of the segment that
    // made it.
    cdb::VSeg* b = cv->dbCreateVSeg(50, 0, 50, 10, 10, nullptr, 20, PATH_EXTEND, false, 3, 3);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->segIndex(), 1);
    EXPECT_EQ(b->segIndex(), 1);
    const cdb::dbSegParam* p = lib->getSegParam(1);
    // The begin extension was given as 0 and becomes 10, half of width 20; the 7 given for the end
    // is kept. The box therefore runs from y 0 - 10 to 100 + 7, and 10 to either side of x 0.
    EXPECT_EQ(p->m_beginExt, 10);
    EXPECT_EQ(p->m_endExt, 7);
    EXPECT_EQ(p->m_layer, 10);
    EXPECT_EQ(p->m_style, 2);
    EXPECT_EQ(a->bBox(), Rect(-10, -10, 10, 107));
    EXPECT_EQ(a->getNet(), nullptr);
    EXPECT_EQ(a->cv(), cv);
    EXPECT_EQ(cv->getLpp(10)->m_count, 2);
    EXPECT_EQ(cv->bBox().y2, 107);

    // Flush ends keep no extensions; a horizontal segment of the same layer,
    // width and style shares the vertical one's record.
    cdb::HSeg* h = cv->dbCreateHSeg(0, 0, 10, 0, 10, nullptr, 20, PATH_FLUSH, false, 5, 5);
    EXPECT_EQ(h->segIndex(), 2);
    EXPECT_EQ(lib->getSegParam(2)->m_beginExt, 0);
    EXPECT_EQ(cv->dbCreateVSeg(0, 0, 0, 5, 10, nullptr, 20, PATH_FLUSH, false, 0, 0)->segIndex(), 2);

    // Width 0: the record of the layer's technology width.
    cdb::VSeg* byLayer = cv->dbCreateVSeg(0, 0, 0, 5, 10, nullptr, 0, PATH_FLUSH, false, 0, 0);
    EXPECT_EQ(byLayer->segIndex(), 3);
    EXPECT_EQ(lib->getSegParam(3)->m_width, 0);
    // Record 3 is still found for a width of 0 after its stored width has become 40, so this match
    // does not depend on the field staying 0.
    lib->getSegParam(3)->m_width = 40;
    EXPECT_EQ(cv->dbCreateVSeg(0, 0, 0, 5, 10, nullptr, 0, PATH_FLUSH, false, 0, 0)->segIndex(), 3);
}

TEST_F(createVia, builtSegmentsGoToTheLayerOfTheirRecord)
{
    auto* p = new cdb::dbSegParam;
    p->m_layer = 12;
    p->m_width = 10;
    auto* v = new cdb::VSeg(cv);
    v->setPoints(0, 0, 0, 500);
    // The record has to be in the library before addShape(), which picks the container, here layer
    // 12, through the segment's index.
    v->setSegIndex(lib->addSegParam(p));
    cv->addShape(v);
    ASSERT_NE(cv->getLpp(12), nullptr);
    EXPECT_EQ(cv->getLpp(12)->m_count, 1);
    // The view's box is the caller's business here.
    EXPECT_LT(cv->bBox().y2, 500);
    EXPECT_EQ(thrownText([&] { cv->addShape(static_cast<cdb::HSeg*>(nullptr)); })
                  .rfind("NULL Pointer: shape pointer\n", 0),
              0u);
}

TEST_F(createVia, octagonalStyleIsKeptOnlyByTheHorizontalSegment)
{
    cdb::HSeg* h = cv->dbCreateHSeg(0, 0, 10, 0, 10, nullptr, 20, PATH_OCTAGONAL, false, 0, 0);
    cdb::VSeg* v = cv->dbCreateVSeg(0, 0, 0, 10, 10, nullptr, 20, PATH_OCTAGONAL, false, 0, 0);
    EXPECT_EQ(h->style(), 8);
    EXPECT_EQ(v->style(), 0);
    EXPECT_EQ(h->nPoints(), 8u);
}

TEST_F(createVia, onNetWithoutANetMakesTheNextFreeName)
{
    cv->dbCreateNet("x");
    cv->dbCreateNet("n3");
    cv->dbCreateNet("n4");
    // The view holds three nets and n3 and n4 are taken, so the new net is n5, although n0 to n2
    // are free.
    cdb::VSeg* v = cv->dbCreateVSeg(0, 0, 0, 10, 10, nullptr, 20, PATH_FLUSH, true, 0, 0);
    ASSERT_NE(v->getNet(), nullptr);
    EXPECT_STREQ(v->getNetName(), "n5");
    EXPECT_EQ(v->cv(), cv);
    cdb::net* given = cv->dbCreateNet("given");
    cdb::HSeg* h = cv->dbCreateHSeg(0, 0, 10, 0, 10, given, 20, PATH_FLUSH, true, 0, 0);
    EXPECT_EQ(h->getNet(), given);
    EXPECT_EQ(*given->shapes()->begin(), h);
    // Off net, a given net is ignored.
    EXPECT_EQ(cv->dbCreateHSeg(0, 0, 10, 0, 10, given, 20, PATH_FLUSH, false, 0, 0)->getNet(), nullptr);
}

TEST_F(createVia, refusedSegmentsLeaveTheViewAlone)
{
    messageLog log;
    EXPECT_EQ(cv->dbCreateVSeg(0, 0, 0, 10, -1, nullptr, 20, PATH_FLUSH, true, 0, 0), nullptr);
    EXPECT_EQ(cv->dbCreateHSeg(0, 0, 10, 0, -3, nullptr, 20, PATH_FLUSH, true, 0, 0), nullptr);
    EXPECT_EQ(log.all(), "# ERROR: Invalid layer -1 in dbCreateVSeg\n# ERROR: Invalid layer -3 in dbCreateHSeg\n");
    EXPECT_EQ(thrownText([&] { cv->dbCreateVSeg(0, 0, 1, 10, 10, nullptr, 20, PATH_FLUSH, true, 0, 0); })
                  .rfind("Assertion failed: x1 == x2\n", 0),
              0u);
    // The refused calls all asked for a new net, so the missing net table shows that the checks
    // run before a net, a container or a parameter record is made.
    EXPECT_EQ(cv->netTable(), nullptr);
    EXPECT_EQ(cv->getLpp(10), nullptr);
    EXPECT_EQ(lib->m_numSegParams, 0);
}

TEST_F(createVia, copyAndFlattenCreateThroughTheView)
{
    cdb::net* n = cv->dbCreateNet("sig");
    cdb::HSeg* h = cv->dbCreateHSeg(0, 0, 100, 0, 10, n, 20, PATH_FLUSH, true, 0, 0);
    auto* copy = static_cast<cdb::HSeg*>(h->Copy(cv, Point(0, 50), 3));
    EXPECT_EQ(copy->start(), Point(0, 50));
    EXPECT_EQ(copy->getNet(), n);
    EXPECT_EQ(copy->segIndex(), h->segIndex());
    EXPECT_EQ(n->shapes()->count(), 2);

    cdb::VSeg* loose = cv->dbCreateVSeg(0, 0, 0, 10, 10, nullptr, 20, PATH_FLUSH, false, 0, 0);
    // The source segment has no net, but its copy is given one.
    EXPECT_NE(static_cast<cdb::VSeg*>(loose->Copy(cv, Point(1, 0), 0))->getNet(), nullptr);

    // Flattening places the segment: a quarter turn makes it vertical.
    cdb::transform turn(R90, 1.0, Point(1000, 0));
    std::unique_ptr<dbObjList<cdb::dbObj>> flat(h->Flatten(cv, turn, false));
    ASSERT_EQ(flat->count(), 1);
    cdb::dbObj* placed = *flat->begin();
    // The type is asserted before the cast below. The segment from (0, 0) to (100, 0) turns to run
    // from (0, 0) to (0, 100) and moves by 1000 in x; half the width, 10, gives the box x 990 to
    // 1010.
    ASSERT_EQ(placed->objType(), 17);
    auto* v = static_cast<cdb::VSeg*>(placed);
    EXPECT_EQ(v->start(), Point(1000, 0));
    EXPECT_EQ(v->length(), 100);
    EXPECT_EQ(v->getNet(), n);
    EXPECT_EQ(v->bBox(), Rect(990, 0, 1010, 100));

    // Into another view the copy goes on that view's net of the same name.
    auto* other = new cdb::cellView;
    // The second view is tied to the same library, because the segment's index refers to that
    // library's records.
    other->lib(lib);
    cdb::transform none;
    std::unique_ptr<dbObjList<cdb::dbObj>> moved(h->Flatten(other, none, false));
    auto* there = static_cast<cdb::HSeg*>(*moved->begin());
    ASSERT_NE(there->getNet(), nullptr);
    EXPECT_NE(there->getNet(), n);
    EXPECT_EQ(there->cv(), other);
    EXPECT_STREQ(there->getNetName(), "sig");
    delete other;
}

} // namespace
