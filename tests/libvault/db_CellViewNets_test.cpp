/*
 * Checks how a cell view keeps its nets and pins: making them by name, entering and detaching them
 * by hand, looking them up, and merging one net into another. Each test fills a local cellView
 * through its create calls or through put, then compares the lookups with the net's own pin and
 * shape lists. Both sides matter, because a merge has to move figures, rename pins and re-enter
 * them in the name table together. keysAreOwnNames is run after such steps to show that table and
 * objects still agree.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db_CellView.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_VSeg.h"
#include "db_testshape.h"
#include "db_testutil.h"

using cdb::cellView;
using cdb::net;
using cdb::pin;
using cdb::Rect;

namespace {

// Puts a unit square straight into the view's container for the layer. It has no net until a test
// calls setNet or dbCreatePort, and tests keep the raw pointer without deleting it.
testShape* put(cellView& cv, short layer)
{
    auto* s = new testShape(Rect(0, 0, 1, 1), layer);
    cv.lppFor(layer)->insertObj(s, s->m_box);
    return s;
}

// Gathers names into a set, so list order and repeated names are lost; a test that cares about two
// objects under one name must also check count().
template <class T>
std::set<std::string> namesIn(dbObjList<T>* list)
{
    std::set<std::string> names;
    for (T* obj : *list)
        names.insert(obj->name());
    return names;
}

// Every table entry's key must be its object's own name string.
template <class T>
bool keysAreOwnNames(cdb::dbNameTable<T>* table)
{
    struct visitor : cdb::dbNameTable<T>::HashVisitor {
        bool ok = true;
        bool VisitOneItem(const char* const& key, T*& value) override
        {
            // Compares addresses, not letters: a key left pointing at an object's former name
            // string fails even if the text is equal. Once ok is false, the && keeps it false for
            // the rest of the visit.
            ok = ok && key == value->name();
            return true;
        }
    } v;
    table->Visit(v);
    return v.ok;
}

} // namespace

TEST(cellViewNets, netsAreMadeOnceAndGlobalByTheirBang)
{
    cellView cv;
    EXPECT_EQ(cv.dbCreateNet(nullptr), nullptr);
    net* vdd = cv.dbCreateNet("vdd!");
    ASSERT_NE(vdd, nullptr);
    EXPECT_TRUE(vdd->isGlobal());
    EXPECT_EQ(vdd->getCellView(), &cv);
    // Asking again for a name in use hands back the existing net, so the table still counts one
    // entry.
    EXPECT_EQ(cv.dbCreateNet("vdd!"), vdd);
    EXPECT_EQ(cv.netTable()->Count(), 1u);
    // An empty string is accepted as a name; only a null pointer makes dbCreateNet return null.
    net* empty = cv.dbCreateNet("");
    EXPECT_STREQ(empty->name(), "");
    EXPECT_FALSE(empty->isGlobal());
    // The range 1:0 spans two bits, d<1> and d<0>, hence two signals on one net.
    net* bus = cv.dbCreateNet("d<1:0>");
    EXPECT_EQ(bus->getSignals()->count(), 2);
    EXPECT_TRUE(keysAreOwnNames(cv.netTable()));
    // rfind with position 0 can match only at the start, so this pins the message's first line and
    // leaves the text after it free.
    EXPECT_EQ(thrownText([&] { cv.addNet(nullptr); }).rfind("NULL Pointer: net pointer\n", 0), 0u);
    EXPECT_EQ(thrownText([&] { cv.addPin(nullptr); }).rfind("NULL Pointer: pin pointer\n", 0), 0u);
}

TEST(cellViewNets, aSecondNetUnderOneNameHidesTheFirstAndBothAreOwned)
{
    cellView cv;
    net* first = cv.dbCreateNet("a");
    auto* second = new net(&cv);
    second->name("a");
    // Unlike dbCreateNet, addNet does not look for an existing name, so the table holds two
    // entries for "a" and a lookup gives the newer one.
    cv.addNet(second);
    EXPECT_EQ(cv.netTable()->Count(), 2u);
    EXPECT_EQ(cv.dbFindNetByName("a"), second);
    // The entry must be removed by object, not by name alone, or the first net could be the one
    // that goes.
    cv.detachNet(second);
    EXPECT_EQ(cv.dbFindNetByName("a"), first) << "only the detached entry left";
    // While detached, the second net is outside the view's table; entering it again lets the view
    // free it.
    cv.addNet(second);
    // Both die with the view (the leak checker would see a lost name).
}

TEST(cellViewNets, uniqueNetNamesSkipNamesAlreadyTaken)
{
    cellView cv;
    EXPECT_STREQ(cv.dbCreateUniqueNet()->name(), "n0");
    cv.dbCreateNet("n2");
    cv.dbCreateNet("n3");
    // The results fit a search that begins at the number of nets: n0, n2 and n3 exist, n3 is
    // taken, so n4 follows. The free n1 is not reused.
    EXPECT_STREQ(cv.dbCreateUniqueNet()->name(), "n4") << "four nets: count up from n4";
    cv.dbCreateNet("n6");
    cv.dbCreateNet("n5");
    // The nets are now n0 and n2 to n6, six in number; n6 is taken, which leads to n7.
    EXPECT_STREQ(cv.dbCreateUniqueNet()->name(), "n7") << "six nets, and n6 is taken";
}

TEST(cellViewNets, pinsAreMadeOnceOnTheirNetAndPortsJoinIt)
{
    cellView cv;
    net* a = cv.dbCreateNet("a");
    net* b = cv.dbCreateNet("b");
    EXPECT_EQ(cv.dbCreatePin(nullptr, a, INPUT), nullptr);
    EXPECT_EQ(cv.dbCreatePin("P", nullptr, INPUT), nullptr);
    pin* p = cv.dbCreatePin("P", a, INOUT);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->name(), "P");
    EXPECT_EQ(p->getNet(), a);
    EXPECT_EQ(p->direction(), INOUT);
    EXPECT_TRUE(a->pins()->contains(p));
    // The name decides: for an existing pin, the net and direction passed here are ignored.
    EXPECT_EQ(cv.dbCreatePin("P", b, OUTPUT), p);
    EXPECT_EQ(p->getNet(), a) << "an existing pin keeps its net";
    EXPECT_EQ(p->direction(), INOUT);
    // A net without pins has a null pin list rather than an empty one, so callers must test it
    // before use.
    EXPECT_EQ(b->pins(), nullptr);
    EXPECT_TRUE(keysAreOwnNames(cv.pinTable()));

    testShape* s = put(cv, 1);
    cv.dbCreatePort(p, s);
    // Repeating the call must not enter the shape twice, neither among the pin's ports nor in the
    // net's shapes.
    cv.dbCreatePort(p, s);
    EXPECT_EQ(p->getNumPorts(), 1);
    // The shape was never given a net directly; it takes the pin's net when it becomes a port.
    EXPECT_EQ(s->getNet(), a);
    EXPECT_EQ(a->shapes()->count(), 1);
    EXPECT_TRUE(s->isPort());
    // Null arguments must simply be tolerated; these two calls pass if they return.
    cv.dbCreatePort(nullptr, s);
    cv.dbCreatePort(p, nullptr);
}

TEST(cellViewNets, findersByNameIgnoringCaseAndByPattern)
{
    cellView cv;
    EXPECT_EQ(cv.dbFindNetByName("x"), nullptr) << "no table";
    EXPECT_EQ(cv.dbFindNetByNameNoCase("x"), nullptr);
    EXPECT_EQ(cv.dbFindNetsByRegExp("x"), nullptr);
    EXPECT_EQ(cv.dbFindPinsByRegExp("x"), nullptr);
    EXPECT_EQ(cv.dbFindInstsByRegExp("x"), nullptr);
    EXPECT_EQ(cv.dbFindInstByName("x"), nullptr);
    EXPECT_EQ(cv.dbFindInstByNameNoCase("x"), nullptr);

    net* clk = cv.dbCreateNet("CLK");
    net* data = cv.dbCreateNet("data<0>");
    net* dout = cv.dbCreateNet("dout");
    pin* pin1 = cv.dbCreatePin("IN1", clk, INPUT);

    EXPECT_EQ(cv.dbFindNetByName("CLK"), clk);
    EXPECT_EQ(cv.dbFindNetByName("clk"), nullptr);
    EXPECT_EQ(cv.dbFindNetByName(nullptr), nullptr);
    EXPECT_EQ(cv.dbFindNetByNameNoCase("clk"), clk);
    EXPECT_EQ(cv.dbFindNetByNameNoCase("DaTa<0>"), data);
    EXPECT_EQ(cv.dbFindNetByNameNoCase("clock"), nullptr);
    EXPECT_EQ(cv.dbFindNetByNameNoCase(nullptr), nullptr);
    EXPECT_EQ(cv.dbFindPinByName("IN1"), pin1);
    EXPECT_EQ(cv.dbFindPinByNameNoCase("in1"), pin1);
    EXPECT_EQ(cv.dbFindPinByNameNoCase("in2"), nullptr);

    struct row {
        const char* pattern;
        std::set<std::string> nets;
    };
    const row rows[] = {
        {"d", {"data<0>", "dout"}},       // unanchored
        {"^d.*t$", {"dout"}},             // anchored by the pattern
        {"<0>", {"data<0>"}},             // '<' is literal
        {"L", {"CLK"}},                   // case-sensitive
        {"zz", {}},                       // no match
        {"(", {}},                        // invalid pattern
        {"", {"CLK", "data<0>", "dout"}}, // empty matches everything
    };
    for (const row& r : rows) {
        // The returned list belongs to the caller, while the nets in it stay with the view.
        std::unique_ptr<dbObjList<net>> found(cv.dbFindNetsByRegExp(r.pattern));
        // No match and an invalid pattern both give an empty list; null is kept for a null pattern
        // or a view without a table.
        ASSERT_NE(found, nullptr) << r.pattern;
        EXPECT_EQ(namesIn(found.get()), r.nets) << r.pattern;
        EXPECT_EQ(found->current(), found->head() ? found->head()->m_obj : nullptr) << "cursor at the head";
    }
    EXPECT_EQ(cv.dbFindNetsByRegExp(nullptr), nullptr);
    std::unique_ptr<dbObjList<pin>> pins(cv.dbFindPinsByRegExp("N"));
    EXPECT_EQ(namesIn(pins.get()), std::set<std::string>{"IN1"});
    (void)dout;
}

TEST(cellViewNets, mergingMovesFiguresPinsAndNamesOntoTheTarget)
{
    cellView cv;
    net* a = cv.dbCreateNet("a");
    net* b = cv.dbCreateNet("b");
    testShape* s1 = put(cv, 1);
    testShape* s2 = put(cv, 2);
    testShape* s3 = put(cv, 1);
    s1->setNet(a, true);
    s2->setNet(a, true);
    s3->setNet(b, true);
    auto* seg = new cdb::VSeg(&cv); // keeps its net in a field of its own
    seg->setPoints(5, 0, 5, 10);
    cv.lppFor(1)->insertObj(seg, seg->bBox());
    seg->setNet(a, false);
    // The two pins differ in name now, but pb already bears the name of net b, so the merge makes
    // both pins share it.
    pin* pa = cv.dbCreatePin("A", a, INPUT);
    pin* pb = cv.dbCreatePin("b", b, OUTPUT);

    net* source = a;
    cv.dbMergeNet(source, b);
    // The first argument is a reference, and the merge redirects it to the surviving net.
    EXPECT_EQ(source, b);
    EXPECT_EQ(cv.dbFindNetByName("a"), nullptr);
    EXPECT_EQ(s1->getNet(), b);
    EXPECT_EQ(s2->getNet(), b);
    EXPECT_EQ(seg->getNet(), b);
    std::vector<cdb::dbObj*> order(b->shapes()->begin(), b->shapes()->end());
    // s3 was on b already. The rest shows that a's list ran seg, s2, s1, newest first, before it
    // was appended.
    EXPECT_EQ(order, (std::vector<cdb::dbObj*>{s3, seg, s2, s1})) << "moved figures join at the tail in their order";
    EXPECT_STREQ(pa->name(), "b") << "moved pins carry the surviving net's name";
    EXPECT_EQ(pa->getNet(), b);
    EXPECT_TRUE(b->pins()->contains(pa));
    EXPECT_EQ(cv.dbFindPinByName("A"), nullptr);
    // A lookup by name yields a single pin, so a pattern is used to show that both entries exist.
    std::unique_ptr<dbObjList<pin>> underB(cv.dbFindPinsByRegExp("^b$"));
    EXPECT_EQ(underB->count(), 2) << "both pins are found under the new name";
    EXPECT_TRUE(underB->contains(pa) && underB->contains(pb));
    EXPECT_TRUE(keysAreOwnNames(cv.pinTable()));
    EXPECT_TRUE(keysAreOwnNames(cv.netTable()));

    // A net that never held a figure keeps its pins and stays.
    net* c = cv.dbCreateNet("c");
    pin* pc = cv.dbCreatePin("C", c, INPUT);
    net* ref = c;
    cv.dbMergeNet(ref, b);
    EXPECT_EQ(ref, c);
    EXPECT_EQ(cv.dbFindNetByName("c"), c);
    EXPECT_STREQ(pc->name(), "C");

    net* none = nullptr;
    // A null source, a null target and a merge into itself must each leave the nets alone.
    cv.dbMergeNet(none, b);
    cv.dbMergeNet(ref, nullptr);
    net* self = b;
    cv.dbMergeNet(self, b);
    EXPECT_EQ(cv.dbFindNetByName("b"), b) << "merging a net into itself keeps it";
}

TEST(cellViewNets, mergingAPinWhoseNameIsSharedLeavesTheOtherEntryAlone)
{
    cellView cv;
    net* a = cv.dbCreateNet("a");
    net* b = cv.dbCreateNet("b");
    // The figure is needed: a net that never held one is not merged, and twin would keep its name.
    put(cv, 1)->setNet(a, true);
    pin* twin = cv.dbCreatePin("P", a, INPUT);
    // A newer pin of the same name on the target, entered by hand.
    auto* first = new pin;
    // The name is set before addPin, since the table files the pin under it.
    first->name("P");
    first->setNet(b);
    b->addPin(first, true);
    cv.addPin(first);

    net* source = a;
    cv.dbMergeNet(source, b);
    EXPECT_STREQ(twin->name(), "b");
    // Both pins are filed under "P" and a lookup finds the newer, first. Renaming twin must
    // therefore take out twin's own entry, not the one a lookup by name returns.
    EXPECT_EQ(cv.dbFindPinByName("P"), first) << "the other pin of that name stays in the table";
    EXPECT_EQ(cv.dbFindPinByName("b"), twin);
    EXPECT_TRUE(keysAreOwnNames(cv.pinTable()));
}
