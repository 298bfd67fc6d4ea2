/*
 * Checks three helpers that deal with placed hierarchy: the recursive shape count, the ordering of
 * hierarchical hits, and the shift of a text box inside an oriented instance. The first two tests
 * build small cell views in the fixture's library and place instances or vias in them by hand. The
 * third runs a table of orientations through instances on the stack. The fixture makes a new
 * library for each test and deletes it afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "db_Cell.h"
#include "db_CellView.h"
#include "db_Inst.h"
#include "db_Library.h"
#include "db_Names.h"
#include "db_Via.h"
#include "db_ViaInst.h"
#include "db_View.h"
#include "db_testlog.h"
#include "db_testlib.h"

namespace {

// log is declared before lib, so it is built first and still exists while the destructor body
// deletes the library.
struct NamesHierTest : ::testing::Test {
    messageLog log;
    cdb::library* lib = new cdb::library("hier");
    ~NamesHierTest() override { db::deleteLib(lib); }

    cdb::cellView* makeCellView(const char* cellName) { return makeLibCellView(lib, cellName); }
    static void addShape(cdb::cellView* cv, short layer) { addTestShape(cv, layer); }
    // With no master the instance gets only a cell name and stays unbound. The box is 10 x 10
    // whatever the master holds.
    static cdb::inst* place(cdb::cellView* parent, cdb::cellView* master)
    {
        auto* i = new cdb::inst;
        if (master)
            i->setMaster(master);
        else
            i->cellName("missing");
        i->bBox(cdb::Rect(0, 0, 10, 10));
        parent->lppFor(cdb::cellView::instLayer)->insertObj(i, i->bBox());
        return i;
    }
};

} // namespace

TEST_F(NamesHierTest, ShapeCountFollowsBoundInstances)
{
    cdb::cellView* leaf = makeCellView("leaf");
    addShape(leaf, 1);
    addShape(leaf, 1);
    addShape(leaf, 2);
    addShape(leaf, 4082); // markers are not figures of the technology
    cdb::cellView* mid = makeCellView("mid");
    addShape(mid, 3);
    place(mid, leaf);
    place(mid, leaf);
    place(mid, nullptr);
    cdb::cellView* top = makeCellView("top");
    place(top, mid);
    addShape(top, 0);
    // leaf counts 3 of its 4 shapes. mid has 1 of its own plus 2 x 3, and its unbound instance
    // adds nothing: 7. top has 1, on layer 0, plus the 7 of mid: 8.
    EXPECT_EQ(numShapesInCellView(leaf), 3u);
    EXPECT_EQ(numShapesInCellView(mid), 7u);
    EXPECT_EQ(numShapesInCellView(top), 8u);
    EXPECT_EQ(numShapesInCellView(nullptr), 0u);
}

TEST_F(NamesHierTest, HierarchicalHitsOrderByPlacedBoxThenViaThenLayer)
{
    cdb::cellView* cv = makeCellView("top");
    auto* a = new testShape(cdb::Rect(0, 0, 10, 10), 5);
    auto* b = new testShape(cdb::Rect(0, 0, 10, 10), 3);
    auto* c = new testShape(cdb::Rect(-20, 0, -10, 10), 1);
    for (testShape* s : {a, b, c})
        cv->lppFor(s->layer())->insertObj(s, s->m_box);
    auto* v = new cdb::via("V1");
    v->addViaLayer(2, cdb::Rect(-1, -1, 1, 1));
    lib->addVia(v, false);
    auto* v2 = new cdb::via("V2");
    v2->addViaLayer(2, cdb::Rect(-1, -1, 1, 1));
    lib->addVia(v2, false);
    // Both vias sit at one point with equal layer boxes, so only the index can separate them.
    // Index 1 is made and inserted first, so insertion order cannot give the expected result.
    auto* via1 = new cdb::viaInst(lib, 1, cdb::Point(50, 50));
    auto* via0 = new cdb::viaInst(lib, 0, cdb::Point(50, 50));
    for (cdb::viaInst* vi : {via1, via0})
        cv->lppFor(cdb::viaInst::viaInstLayer)->insertObj(vi, vi->bBox());

    auto hit = [cv](cdb::dbObj* obj, cdb::transform t = cdb::transform()) {
        auto* h = new cdb::dbHierObj;
        h->m_obj = obj;
        h->m_cellView = cv;
        h->m_transform = t;
        return h;
    };
    // R180 about the origin puts a (0..10) at -10..0: left of the others.
    cdb::dbHierObj* turned = hit(a, cdb::transform(R180, 1.0, cdb::Point(0, 0)));
    std::vector<cdb::dbHierObj*> hits = {hit(via1), hit(a), hit(via0), hit(b), hit(c), turned};
    std::sort(hits.begin(), hits.end(), dbHierObjFunctor());
    std::vector<cdb::dbObj*> order;
    for (cdb::dbHierObj* h : hits)
        order.push_back(h->m_obj);
    EXPECT_EQ(order, (std::vector<cdb::dbObj*>{c, a, b, a, via0, via1}));
    // Both hits on a carry the same object pointer, so order alone cannot tell them apart; this
    // pins the turned one to second place.
    EXPECT_EQ(hits[1], turned);
    for (cdb::dbHierObj* h : hits)
        delete h;
}

TEST_F(NamesHierTest, TextBoxesInsideOrientedInstances)
{
    // A 10 x 6 box at (100, 50): w 10, h 6.
    struct {
        orient_t o;
        int align, angle;
        unsigned flags;
        int dx, dy;
    } cases[] = {
        {R90, 0, -90, 7, -6, -6},   {R90, 1, -90, 7, -6, -3},   {MXR90, 4, -90, 7, -3, -3},
        {R90, 5, -90, 7, -3, 0},    {R90, 7, -90, 7, 0, -3},    {R90, 8, -90, 7, 0, 0},
        {R270, 0, -90, 34, -16, -6}, {MYR90, 2, -90, 7, -16, 0}, {R270, 3, -90, 34, 0, -6},
        {R270, 5, -90, 34, 0, 0},   {R270, 7, -90, 34, 4, -3},  {R270, 8, -90, 34, 4, 0},
        {R180, 1, 7, 34, -10, 0},   {MY, 4, 7, 34, 0, 0},       {R180, 6, 7, 34, 10, 0},
        {MX, 0, 7, 65, 0, 0},       {R0, 0, 7, 7, 0, 0},
    };
    // Quarter turns set the angle to -90; the other orientations leave it. Shifts are built from w
    // and h: R90 with align 1 moves by (-6, -3), that is h and half of h, and R270 with align 0 by
    // (-16, -6), that is w + h and h.
    for (const auto& c : cases) {
        cdb::inst instance;
        instance.setOrient(c.o);
        QRect box(QPoint(100, 50), QPoint(109, 55));
        // Starting both at 7 shows whether the call wrote them: R0 must leave them alone.
        int angle = 7;
        unsigned flags = 7;
        translateOrientation(&instance, db_TextAlign(c.align), angle, box, flags);
        EXPECT_EQ(angle, c.angle) << c.o << " " << c.align;
        EXPECT_EQ(flags, c.flags) << c.o << " " << c.align;
        EXPECT_EQ(box, QRect(QPoint(100 + c.dx, 50 + c.dy), QPoint(109 + c.dx, 55 + c.dy)))
            << c.o << " " << c.align;
    }
    QRect box(QPoint(1, 1), QPoint(2, 2));
    int angle = 0;
    unsigned flags = 0;
    translateOrientation(nullptr, topLeft, angle, box, flags);
    EXPECT_EQ(box, QRect(QPoint(1, 1), QPoint(2, 2)));
}
