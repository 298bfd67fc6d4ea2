/*
 * Checks how an instance pin ties a net to a named terminal of an instance's master, and how nets
 * handle such pins. The fixture builds a master and a parent by hand, and log output lands in a
 * shared list that the tests compare line by line. The tests move from constructing pins directly,
 * through creating and deleting them from the net, to wire length, net merging and out-of-date
 * boxes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db_CellView.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Registry.h"
#include "db_testshape.h"
#include "db_testutil.h"
#include "kiv_strings.h"

using cdb::cellView;
using cdb::inst;
using cdb::instPin;
using cdb::net;
using cdb::Point;
using cdb::Rect;

namespace {

// The log hook is a plain function and cannot reach fixture members, so the lines collect at
// namespace scope. Tests clear the list between checks, so a comparison sees just the calls since
// then.
std::vector<std::string> s_pinLines;
void collectPinLine(const char* line) { s_pinLines.emplace_back(line); }

// A master with pins "A" (one port), "B" (no ports) and "VDD" (a power pin
// with a port), and a parent that places it.
class instPinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The callbacks outlive the fixture, so both are saved before setLog and put back in
        // TearDown; otherwise later tests would still log into this list.
        m_log = db::m_log;
        m_logNoPrompt = db::m_logNoPrompt;
        db::setLog(collectPinLine);
        s_pinLines.clear();

        net* a = master.dbCreateNet("a");
        cdb::pin* pa = master.dbCreatePin("A", a, INPUT);
        // The height of 21 puts the true centre at y = 30.5, so the expected (20, 30) also shows
        // that the half unit is dropped.
        auto* port = new testShape(Rect(10, 20, 30, 41), 1);
        master.lppFor(1)->insertObj(port, port->m_box);
        master.dbCreatePort(pa, port);
        master.dbCreatePin("B", a, OUTPUT);
        cdb::pin* vdd = master.dbCreatePin("VDD", master.dbCreateNet("vdd!"), INOUT);
        vdd->setUse(4);
        auto* vport = new testShape(Rect(0, 0, 2, 2), 1);
        master.lppFor(1)->insertObj(vport, vport->m_box);
        master.dbCreatePort(vdd, vport);
    }
    void TearDown() override
    {
        db::m_log = m_log;
        db::m_logNoPrompt = m_logNoPrompt;
    }

    // The box is 100 by 50 from the origin whatever the orientation, which gives the pin without
    // ports a known place: origin (0, 0) yields (50, 25). It is set before insertObj, which takes
    // it as an argument. The name entry lets nets look the instance up by name.
    inst* place(const char* name, Point origin, orient_t o = R0)
    {
        auto* i = new inst;
        i->m_name = kivStrdup(name);
        i->m_origin = origin;
        i->m_mag = 1.0f;
        i->setOrient(o);
        i->setMaster(&master);
        i->m_bBox = Rect(origin.x, origin.y, origin.x + 100, origin.y + 50);
        parent.lppFor(cellView::instLayer)->insertObj(i, i->m_bBox);
        parent.addInstName(i->m_name, i);
        return i;
    }

    // Members are destroyed in reverse order, so parent goes while the master its instances are
    // bound to still exists. Keep this order.
    cellView master;
    cellView parent;

private:
    db::logCallback m_log = nullptr;
    db::logCallback m_logNoPrompt = nullptr;
};

} // namespace

TEST_F(instPinTest, terminalsResolveAgainstTheBoundMaster)
{
    inst* bound = place("I1", Point(0, 0));
    net* n = parent.dbCreateNet("n");

    instPin a(bound, n, "A", true);
    EXPECT_TRUE(a.isResolved());
    EXPECT_STREQ(a.name(), "A");
    EXPECT_EQ(a.getPortLoc(), Point(20, 30)) << "centre of the first port, in the master";
    EXPECT_FALSE(a.isSupplyPin());
    instPin b(bound, n, "B", true);
    EXPECT_EQ(b.getPortLoc(), Point(50, 25)) << "no ports: centre of the instance's box";
    instPin vdd(bound, n, "VDD", true);
    EXPECT_TRUE(vdd.isSupplyPin());
    EXPECT_TRUE(s_pinLines.empty());

    // A terminal the master lacks still counts as resolved: the signs of failure are the null
    // name, the (0, 0) location and the single warning.
    instPin missing(bound, n, "Z", true);
    EXPECT_TRUE(missing.isResolved());
    EXPECT_EQ(missing.name(), nullptr);
    EXPECT_EQ(missing.getPortLoc(), Point(0, 0));
    ASSERT_EQ(s_pinLines.size(), 1u);
    EXPECT_EQ(s_pinLines[0], "# WARNING: Can't find pin Z in master (null) (inst I1) for net n\n");

    // An unresolved pin keeps its own copy: the reader's string dies first.
    inst unbound;
    char term[] = "A";
    instPin u(&unbound, n, term, true);
    term[0] = 'X';
    EXPECT_FALSE(u.isResolved());
    EXPECT_STREQ(u.name(), "A");
    // This compares addresses, not text, and so proves the pin holds its own storage.
    EXPECT_NE(u.name(), term);
    EXPECT_EQ(u.getPortLoc(), Point(0, 0));

    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and the rest of the exception text is free to vary.
    EXPECT_EQ(thrownText([&] { instPin(nullptr, n, "A", false); }).rfind("NULL Pointer: inst pointer\n", 0), 0u);
    EXPECT_EQ(thrownText([&] { instPin(bound, nullptr, "A", false); }).rfind("NULL Pointer: net pointer\n", 0), 0u);
    EXPECT_EQ(thrownText([&] { instPin(bound, n, nullptr, false); }).rfind("NULL Pointer: instPin name\n", 0), 0u);
}

TEST_F(instPinTest, netsConnectAndDisconnectInstancePins)
{
    inst* i1 = place("I1", Point(0, 0));
    net* n = parent.dbCreateNet("n");

    instPin* ip = n->dbCreateInstPin(i1, "A");
    ASSERT_NE(ip, nullptr);
    EXPECT_TRUE(n->instPins()->contains(ip));
    EXPECT_TRUE(i1->instPins()->contains(ip));
    EXPECT_EQ(n->dbCreateInstPin("I1", "B")->getInst(), i1);

    s_pinLines.clear();
    // Two warnings come out in order: the one seen when constructing such a pin directly, then the
    // net's own about the failed creation.
    EXPECT_EQ(n->dbCreateInstPin(i1, "Z"), nullptr);
    EXPECT_EQ(s_pinLines, (std::vector<std::string>{"# WARNING: Can't find pin Z in master (null) (inst I1) for net n\n",
                                                  "# WARNING: Can't find inst I1 for instPin Z\n"}));
    s_pinLines.clear();
    EXPECT_EQ(n->dbCreateInstPin("nobody", "A"), nullptr);
    EXPECT_EQ(s_pinLines, std::vector<std::string>{"# WARNING: Can't find inst nobody for instPin A\n"});
    // Only A and B count; the two failed creations left nothing behind.
    EXPECT_EQ(n->instPins()->count(), 2);

    s_pinLines.clear();
    net* bare = parent.dbCreateNet("bare");
    EXPECT_FALSE(bare->dbDeleteInstPin(i1, "A"));
    EXPECT_EQ(s_pinLines, std::vector<std::string>{"# WARNING: Net bare has no instPin A for inst I1\n"});
    s_pinLines.clear();
    EXPECT_FALSE(n->dbDeleteInstPin("I1", "Q"));
    EXPECT_EQ(s_pinLines, std::vector<std::string>{"# WARNING: Can't find inst I1 for instPin Q\n"});
    // Deleting through the net takes the pin out of both lists, the net's and the instance's.
    EXPECT_TRUE(n->dbDeleteInstPin("I1", "A"));
    EXPECT_EQ(n->instPins()->count(), 1);
    EXPECT_EQ(i1->instPins()->count(), 1);
    EXPECT_EQ(i1->dbFindInstPinByName("A"), nullptr);
    EXPECT_NE(i1->dbFindInstPinByName("B"), nullptr);

    // A bare nullptr would fit both the pointer and the name overload, so the cast picks one.
    EXPECT_EQ(thrownText([&] { n->dbCreateInstPin(static_cast<inst*>(nullptr), "A"); })
                  .rfind("NULL Pointer: inst pointer\n", 0),
              0u);
    EXPECT_EQ(thrownText([&] { n->dbCreateInstPin(i1, nullptr); }).rfind("NULL Pointer: pin name\n", 0), 0u);
    EXPECT_EQ(thrownText([&] { n->dbDeleteInstPin(static_cast<const char*>(nullptr), "A"); })
                  .rfind("NULL Pointer: inst name\n", 0),
              0u);
}

TEST_F(instPinTest, halfPerimeterSpansThePinsAlone)
{
    net* n = parent.dbCreateNet("n");
    // The -1 values are markers that show whether getHPWL wrote its outputs.
    double dx = -1, dy = -1;
    EXPECT_EQ(n->getHPWL(dx, dy), 0.0);
    n->dbCreateInstPin(place("I1", Point(80, 70)), "A"); // port centre (20, 30) -> (100, 100)
    EXPECT_EQ(n->getHPWL(dx, dy), 0.0) << "one pin";
    EXPECT_EQ(dx, -1.0) << "outputs untouched";
    EXPECT_EQ(dy, -1.0);

    n->dbCreateInstPin(place("I2", Point(180, 270)), "A"); // (200, 300)
    // The pins at (100, 100) and (200, 300) give 100 + 200; a box that started at the origin would
    // give 500.
    EXPECT_EQ(n->getHPWL(dx, dy), 300.0) << "the box does not reach back to the origin";
    EXPECT_EQ(dx, 100.0);
    EXPECT_EQ(dy, 200.0);

    // R90 turns the port centre (20, 30) into (-30, 20); a pin without ports
    // is at the centre of its instance's box already.
    net* m = parent.dbCreateNet("m");
    m->dbCreateInstPin(place("I3", Point(1000, 0), R90), "A");
    m->dbCreateInstPin(place("I4", Point(2000, 500)), "B"); // box centre (2050, 525)
    // The rotated port lies at (1000 - 30, 0 + 20) = (970, 20), so the sum is 1080 + 505 = 1585.
    EXPECT_EQ(m->getHPWL(dx, dy), double(2050 - 970) + double(525 - 20));
}

TEST_F(instPinTest, mergingMovesInstancePinsAndAStaleMasterMarksTheParent)
{
    inst* i1 = place("I1", Point(0, 0));
    net* a = parent.dbCreateNet("a");
    net* b = parent.dbCreateNet("b");
    auto* s = new testShape(Rect(0, 0, 1, 1), 2);
    parent.lppFor(2)->insertObj(s, s->m_box);
    s->setNet(a, true);
    instPin* ip = a->dbCreateInstPin(i1, "A");
    net* source = a;
    parent.dbMergeNet(source, b);
    // The same pin object survives the merge and now points to b, so pointers held to it stay
    // usable.
    EXPECT_EQ(ip->getNet(), b);
    EXPECT_TRUE(b->instPins()->contains(ip));

    // The flag is cleared by hand so that the first updateBbox starts from a current master and
    // leaves the parent current too.
    master.m_flags &= uint8_t(~cellView::flagBoxStale);
    parent.updateBbox();
    EXPECT_FALSE(parent.m_flags & cellView::flagBoxStale);
    master.m_flags |= cellView::flagBoxStale;
    parent.updateBbox();
    EXPECT_TRUE(parent.m_flags & cellView::flagBoxStale) << "a master out of date marks its parent";
    EXPECT_EQ(parent.dbFindInstByName("I1"), i1);
    EXPECT_EQ(parent.dbFindInstByNameNoCase("i1"), i1);
}
