#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "db_Arc.h"
#include "db_Coupling.h"
#include "db_Ellipse.h"
#include "db_Group.h"
#include "db_HSeg.h"
#include "db_InstPin.h"
#include "db_Label.h"
#include "db_Line.h"
#include "db_Mpp.h"
#include "db_Net.h"
#include "db_Path.h"
#include "db_Pin.h"
#include "db_Polygon.h"
#include "db_Segment.h"
#include "db_VSeg.h"
#include "db_Vertex.h"
#include "db_Via.h"
#include "db_ViaInst.h"
#include "db_testhier.h"
#include "db_testutil.h"

using cdb::cellView;
using cdb::dbObj;
using cdb::inst;
using cdb::net;
using cdb::Point;
using cdb::Rect;

namespace {

class deleteTest : public hierFixture {
protected:
    deleteTest()
    {
        auto* v = new cdb::via("V1");
        v->addViaLayer(10, Rect(-5, -5, 5, 5));
        v->addViaLayer(12, Rect(-5, -5, 5, 5));
        lib->addVia(v, true);
    }

    static std::set<dbObj*> held(cellView* cv)
    {
        const std::vector<dbObj*> objs = liveObjects(cv);
        return std::set<dbObj*>(objs.begin(), objs.end());
    }
    static int total(cellView* cv)
    {
        int n = 0;
        for (const auto& entry : cv->lpps())
            n += entry.first->m_count;
        for (cdb::lpp* c : cv->refusedLpps())
            n += c->m_count;
        return n;
    }
};

} // namespace

// One table over every kind of object: it leaves its container and its net,
// is freed, and the view's count drops by one (a group by its members too).
TEST_F(deleteTest, EveryKindLeavesItsContainerAndNet)
{
    master("leaf", Rect(0, 0, 10, 10));
    cellView* cv = view("top");
    net* n = cv->dbCreateNet("n");
    Point pts[3] = {Point(0, 0), Point(100, 0), Point(100, 100)};
    auto onNet = [n](cdb::shape* s) {
        s->setNet(n, true);
        return s;
    };
    cdb::mppRule rule;
    struct Case {
        const char* what;
        std::function<dbObj*()> make;
        int extraGone; // members freed with it
    };
    const std::vector<Case> cases = {
        {"rectangle", [&] { return onNet(cv->dbCreateRect(Rect(0, 0, 10, 10), 1, false)); }, 0},
        {"polygon", [&] { return onNet(cv->dbCreatePolygon(pts, 3, 1, true)); }, 0},
        {"path", [&] { return onNet(cv->dbCreatePath(pts, 3, 2, 10, PATH_FLUSH, 0, 0)); }, 0},
        {"line", [&] { return onNet(cv->dbCreateLine(Point(0, 0), Point(5, 9), 2)); }, 0},
        {"label", [&] { return onNet(cv->dbCreateLabel(Point(3, 3), "txt", R0, 1.0, db_TextAlign(0), 3)); }, 0},
        {"ellipse", [&] { return onNet(cv->dbCreateEllipse(Point(50, 50), 20, 10, 3, 16)); }, 0},
        {"arc", [&] { return onNet(cv->dbCreateArc(Point(50, 50), 20, 10, 0, 90, 3)); }, 0},
        {"mpp", [&] { return onNet(cv->dbCreateMPP(pts, 3)); }, 0},
        {"hseg", [&] { return cv->dbCreateHSeg(0, 0, 100, 0, 4, n, 10, PATH_FLUSH, true, 0, 0); }, 0},
        {"vseg", [&] { return cv->dbCreateVSeg(0, 0, 0, 100, 4, n, 10, PATH_FLUSH, true, 0, 0); }, 0},
        {"coupling", [&] { return onNet(cv->dbCreateCoupling(Point(0, 0), Point(9, 9), 5)); }, 0},
        {"via instance", [&] { return onNet(cv->dbCreateViaInst("V1", Point(7, 7), R0)); }, 0},
        {"instance", [&] { return cv->dbCreateInst("hierlib", "leaf", "layout", Point(0, 0), R0, 1, "I"); }, 0},
        {"array", [&] { return cv->dbCreateArray("hierlib", "leaf", "layout", Point(0, 0), R0, 1, 2, 2, 20, 20,
                                                 "A"); },
         0},
        {"group",
         [&] {
             cdb::group* g = cv->dbCreateGroup("G", Point(0, 0), R0);
             g->addObject(onNet(cv->dbCreateRect(Rect(0, 0, 4, 4), 6, false)));
             g->addObject(cv->dbCreateRect(Rect(5, 5, 9, 9), 6, false));
             return g;
         },
         2},
    };
    for (const Case& c : cases) {
        dbObj* obj = c.make();
        ASSERT_NE(obj, nullptr) << c.what;
        cv->update(false);
        ASSERT_TRUE(held(cv).count(obj)) << c.what;
        const int before = total(cv);
        EXPECT_TRUE(cv->dbDeleteObj(obj, true, true)) << c.what;
        EXPECT_EQ(total(cv), before - 1 - c.extraGone) << c.what;
        EXPECT_FALSE(held(cv).count(obj)) << c.what;
        EXPECT_TRUE(n->shapes() == nullptr || n->shapes()->empty()) << c.what << ": the net lists nothing freed";
    }
    EXPECT_EQ(cv->dbFindInstByName("I"), nullptr);
    EXPECT_EQ(cv->dbFindInstByName("A"), nullptr);
    EXPECT_EQ(total(cv), 0);

    // Refused kinds and null arguments.
    cdb::segment seg(0, 0, 5, 5);
    cdb::vertex vtx;
    EXPECT_FALSE(cv->dbDeleteObj(&seg, true, true));
    EXPECT_FALSE(cv->dbDeleteObj(&vtx, true, true));
    EXPECT_FALSE(cv->dbDeleteObj(static_cast<dbObj*>(nullptr), true, true));
    EXPECT_FALSE(cv->dbDeleteObj(cv, true, true));
    const std::vector<std::pair<std::function<void()>, const char*>> nulls = {
        {[&] { cv->deleteShape(nullptr, true); }, "NULL Pointer: shape pointer"},
        {[&] { cv->deleteInst(nullptr, true); }, "NULL Pointer: inst pointer"},
        {[&] { cv->deleteViaInst(nullptr, true); }, "NULL Pointer: viaInst pointer"},
        {[&] { cv->deletePin(nullptr); }, "NULL Pointer: pin pointer"},
        {[&] { cv->deleteNet(nullptr); }, "NULL Pointer: net pointer"},
    };
    for (const auto& [call, text] : nulls)
        EXPECT_EQ(thrownText(call).rfind(text, 0), 0u) << text;
}

// Detaching leaves the object to the caller: given again it changes nothing,
// and addShape puts it back; a figure of a refused container is deleted too.
TEST_F(deleteTest, DetachedObjectsComeBackAndAreNotDeletedTwice)
{
    cellView* cv = view("top");
    net* n = cv->dbCreateNet("n");
    cdb::rectangle* r = cv->dbCreateRect(Rect(0, 0, 10, 10), 1, false);
    r->setNet(n, true);
    cv->dbCreateRect(Rect(20, 0, 30, 10), 1, false);
    cv->update(false);
    EXPECT_TRUE(cv->dbDeleteObj(r, false, true));
    EXPECT_EQ(r->getNet(), nullptr);
    EXPECT_EQ(cv->getNumShapes(1), 1);
    EXPECT_FALSE(cv->dbDeleteObj(r, false, true)) << "not held any more";
    EXPECT_FALSE(cv->dbDeleteObj(r, true, true)) << "and not freed either";
    EXPECT_EQ(cv->getNumShapes(1), 1);
    cv->addShape(r);
    cv->update(false);
    dbObjList<dbObj> hits;
    EXPECT_EQ(cv->dbGetOverlaps(hits, Rect(0, 0, 5, 5), 1, false, false, false), 1);
    EXPECT_EQ(hits.head()->m_obj, r);

    // Another view's figure is not this view's to delete.
    cellView* other = view("other");
    cdb::rectangle* foreign = other->dbCreateRect(Rect(0, 0, 10, 10), 1, false);
    EXPECT_FALSE(cv->dbDeleteObj(foreign, true, true));
    EXPECT_EQ(other->getNumShapes(1), 1);

    // A refused container (its drawing order taken by layer 7).
    cellView* squeezed = view("squeezed");
    auto* squatter = new cdb::lpp(squeezed);
    squatter->m_layer = 7;
    squatter->m_order = 3;
    ASSERT_TRUE(squeezed->addLpp(squatter, 7));
    cdb::rectangle* kept = squeezed->dbCreateRect(Rect(0, 0, 5, 5), 3, false);
    ASSERT_EQ(squeezed->refusedLpps().size(), 1u);
    EXPECT_TRUE(squeezed->dbDeleteObj(kept, true, true));
    EXPECT_EQ(squeezed->refusedLpps()[0]->m_count, 0);
}

// Nothing reaches a freed pin, net or instance: pins leave their nets and
// ports, a net leaves every object that names it, an instance its pins' nets.
TEST_F(deleteTest, PinsNetsAndInstancesLeaveNoDanglingLinks)
{
    cellView* leaf = master("leaf", Rect(0, 0, 10, 10));
    leaf->dbCreatePin("A", leaf->dbCreateNet("a"), INPUT);
    leaf->update(false);
    cellView* cv = view("top");
    net* n = cv->dbCreateNet("n");
    cdb::pin* p = cv->dbCreatePin("P", n, INPUT);
    cdb::rectangle* port = cv->dbCreateRect(Rect(0, 0, 10, 10), 1, false);
    cv->dbCreatePort(p, port);
    cdb::pin* q = cv->dbCreatePin("Q", n, OUTPUT);
    cdb::rectangle* qport = cv->dbCreateRect(Rect(20, 0, 30, 10), 1, false);
    cv->dbCreatePort(q, qport);
    cdb::viaInst* vi = cv->dbCreateViaInst("V1", Point(50, 50), R0);
    vi->setNet(n, true);
    cdb::coupling* mark = cv->dbCreateCoupling(Point(0, 0), Point(9, 9), 5);
    mark->setNet(n, true);
    net* other = cv->dbCreateNet("other");
    cdb::couplingCap cap{other, n, 1.5f};
    mark->setCapRecord(&cap);
    inst* i1 = cv->dbCreateInst("hierlib", "leaf", "layout", Point(0, 0), R0, 1, "I1");
    inst* i2 = cv->dbCreateInst("hierlib", "leaf", "layout", Point(100, 0), R0, 1, "I2");
    net* m = cv->dbCreateNet("m");
    i1->dbCreateInstPin(m, "A", true);
    i2->dbCreateInstPin(m, "A", true);
    i2->dbCreateInstPin(n, "A", true);
    cv->update(false);

    // A freed port figure leaves its pin's port list.
    EXPECT_TRUE(cv->dbDeleteObj(qport, true, true));
    EXPECT_EQ(q->getNumPorts(), 0);
    // A freed pin leaves its net and unmarks its ports.
    EXPECT_TRUE(cv->dbDeleteObj(p, true));
    EXPECT_EQ(cv->dbFindPinByName("P"), nullptr);
    EXPECT_FALSE(n->pins()->contains(p));
    EXPECT_FALSE(port->isPort());
    // An instance's pins leave their nets, and its name is free again.
    EXPECT_TRUE(cv->dbDeleteObj(i1, true, true));
    EXPECT_EQ(m->instPins()->count(), 1);
    EXPECT_EQ(cv->dbFindInstByName("I1"), nullptr);
    inst* reborn = cv->dbCreateInst("hierlib", "leaf", "layout", Point(0, 0), R0, 1, "I1");
    EXPECT_STREQ(reborn->name(), "I1");

    // A deleted net: its figures stay without a net; its via instances,
    // markers and pins drop it; its instance pins are freed.
    cdb::rectangle* wire = cv->dbCreateRect(Rect(0, 50, 100, 60), 1, false);
    wire->setNet(n, true);
    cv->update(false);
    const int shapes = cv->getNumShapes(1);
    EXPECT_TRUE(cv->dbDeleteObj(n, true));
    EXPECT_EQ(cv->dbFindNetByName("n"), nullptr);
    EXPECT_EQ(cv->getNumShapes(1), shapes);
    EXPECT_EQ(wire->getNet(), nullptr);
    EXPECT_EQ(vi->getNet(), nullptr);
    EXPECT_EQ(mark->getNet(), nullptr);
    EXPECT_STREQ(mark->getNet1Name(), "other");
    EXPECT_EQ(mark->getNet2Name(), nullptr) << "the marker's record drops the freed net";
    EXPECT_EQ(q->getNet(), nullptr);
    EXPECT_EQ(i2->dbFindInstPinByName("A")->getNet(), m) << "only the pin on m is left";
    EXPECT_EQ(i2->instPins()->count(), 1);

    // A master's pin that instance pins above resolve to: they are left
    // as bound to a master without that terminal, not on the freed pin.
    cdb::pin* masterA = leaf->dbFindPinByName("A");
    cdb::instPin* above = i2->dbFindInstPinByName("A");
    ASSERT_EQ(above->masterPin(), masterA);
    EXPECT_TRUE(leaf->dbDeleteObj(masterA, true));
    EXPECT_TRUE(above->isResolved());
    EXPECT_EQ(above->masterPin(), nullptr);
    EXPECT_EQ(above->name(), nullptr);
    EXPECT_FALSE(above->hasPorts());

    // Without a table of its kind nothing is deleted.
    cellView* bare = view("bare");
    net loose(bare);
    EXPECT_FALSE(bare->deleteNet(&loose));
    auto* straw = new cdb::pin;
    EXPECT_FALSE(bare->deletePin(straw));
    EXPECT_FALSE(cv->deletePin(straw)) << "not in this view's table";
    delete straw;
}
