/*
 * Checks how a net parses bus names, expands them into signals, packs its attributes into one flag
 * word and keeps lists of pins, shapes and subnets. Setting a name drives the parsing and the
 * signal list, while the membership tests follow the links held on both sides, in the net and in
 * the figure. The subnet tests use two names with equal hashes to show that lookup and removal go
 * by name or identity and not by key alone. Much of the rest is about ownership: what the net
 * frees and what stays with the caller.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db_Net.h"
#include "db_Pin.h"
#include "db_testshape.h"
#include "db_testutil.h"
#include "kiv_hash.h"
#include "kiv_strings.h"

using cdb::net;

namespace {

// A net may have no signal list at all. That gives an empty vector here, so the rows below do not
// tell a missing list from an empty one.
std::vector<std::string> signalNames(const net& n)
{
    std::vector<std::string> names;
    if (n.getSignals())
        for (cdb::signal* s : *n.getSignals())
            names.emplace_back(s->m_name);
    return names;
}

} // namespace

TEST(net, busBitsCountsEveryBitOfTheRange)
{
    struct row {
        const char* name;
        short bits, from, to, step;
    };
    // The count is the span divided by the step, plus 1: 7 down to 0 by 2 visits 7, 5, 3, 1 and
    // gives 4. Without a full range the count is 1. Characters that are not digits are skipped, so
    // the bound -2 reads as 2 and 4y as 4.
    const row rows[] = {
        {"d<0:7>", 8, 0, 7, 1},   {"d<7:0:2>", 4, 7, 0, 2}, {"d<0:6:4>", 2, 0, 6, 4}, // bits 0 and 4
        {"d<6:0:4>", 2, 6, 0, 4}, {"d<3>", 1, 0, 0, 1},     {nullptr, 1, 0, 0, 1},
        {"a<-2:3>", 2, 2, 3, 1},  {"a<5:5>", 1, 5, 5, 1},   {"a<0:4:0>", 5, 0, 4, 1}, // step 0 is 1
        {"x<:>", 1, 0, 0, 1},     {"x<3:>", 1, 3, 0, 1},    {"a<1x:4y>", 4, 1, 4, 1},
    };
    for (const row& r : rows) {
        // Starting at -1, which no row expects, proves that all three outputs are written, even
        // for a null name.
        short from = -1, to = -1, step = -1;
        EXPECT_EQ(net::busBits(r.name, from, to, step), r.bits) << (r.name ? r.name : "null");
        EXPECT_EQ(from, r.from) << (r.name ? r.name : "null");
        EXPECT_EQ(to, r.to) << (r.name ? r.name : "null");
        EXPECT_EQ(step, r.step) << (r.name ? r.name : "null");
    }
}

TEST(net, aBusNameExpandsIntoOneSignalPerBit)
{
    struct row {
        const char* name;
        std::vector<std::string> expected;
    };
    // Signals follow the direction of the range and stop before passing its end: 7, 4, 1, since
    // the next would be -2. A single bit such as a<4> is no bus and makes no signals.
    const row rows[] = {
        {"a<2:0>", {"a<2>", "a<1>", "a<0>"}},
        {"d<0:3>", {"d<0>", "d<1>", "d<2>", "d<3>"}},
        {"a<0:6:4>", {"a<0>", "a<4>"}},
        {"a<7:0:3>", {"a<7>", "a<4>", "a<1>"}},
        {"a<4>", {}},
        {"plain", {}},
    };
    for (const row& r : rows) {
        net n;
        n.name(r.name);
        EXPECT_STREQ(n.name(), r.name);
        EXPECT_EQ(signalNames(n), r.expected) << r.name;
        if (n.getSignals()) {
            EXPECT_EQ(n.getSignals()->current(), n.getSignals()->head()->m_obj) << "cursor on the head";
            EXPECT_EQ(n.getSignals()->head()->m_obj->m_net, &n);
        }
    }

    // The base is long enough to overrun a buffer of ordinary fixed size, for the signal names and
    // for baseName.
    const std::string longBase(5000, 'b');
    net n;
    n.name((longBase + "<1:0>").c_str());
    EXPECT_EQ(signalNames(n), (std::vector<std::string>{longBase + "<1>", longBase + "<0>"}))
        << "signal names of any length";
    // baseName returns a new array that the caller must release with delete[], which
    // unique_ptr<char[]> does.
    std::unique_ptr<char[]> base(n.baseName());
    EXPECT_EQ(std::string(base.get()), longBase);

    n.name("other");
    EXPECT_EQ(signalNames(n).size(), 2u) << "a name without a bus keeps the signals";
    // A new bus name replaces the signals and does not add to them: 2 remain, not 4. The null name
    // then throws before anything changes, so the old name is still there.
    n.name("c<0:1>");
    EXPECT_EQ(signalNames(n), (std::vector<std::string>{"c<0>", "c<1>"}));
    EXPECT_EQ(thrownText([&] { n.name(nullptr); }).rfind("NULL Pointer: net name\n", 0), 0u);
    EXPECT_STREQ(n.name(), "c<0:1>");
}

TEST(net, baseNameAndAttributeNames)
{
    net n;
    n.name("bus<3:0>");
    std::unique_ptr<char[]> base(n.baseName());
    EXPECT_STREQ(base.get(), "bus");
    n.name("vdd!");
    base.reset(n.baseName());
    EXPECT_STREQ(base.get(), "vdd!");

    const char* uses[] = {"SIGNAL", "ANALOG", "CLOCK", "GROUND", "POWER", "RESET", "SCAN", "TIEOFF", "TIEHI", "TIELO"};
    for (int u = 0; u < 10; ++u) {
        n.setUse(u);
        EXPECT_STREQ(n.getUseStr(), uses[u]);
    }
    // A value that fits the field but has no name gives null from the string getter, and the
    // number itself is kept.
    n.setUse(12);
    EXPECT_EQ(n.getUseStr(), nullptr);
    const char* sources[] = {"DIST", "NETLIST", "TEST", "TIMING", "USER", nullptr};
    for (int s = 0; s < 6; ++s) {
        n.setSource(s);
        EXPECT_STREQ(n.getSourceStr(), sources[s]) << s;
    }
    const char* patterns[] = {"BALANCED", "STEINER", "TRUNK", nullptr, "WIREDLOGIC", nullptr};
    for (int p = 0; p < 6; ++p) {
        n.setPattern(p);
        EXPECT_STREQ(n.getPatternStr(), patterns[p]) << p;
    }
    EXPECT_EQ(n.use(), 12) << "each field keeps its own bits";
    EXPECT_EQ(n.source(), 5);
    n.setGlobal(true);
    n.setSpecial(true);
    // The use sits in the lowest four bits, the source starts at bit 4 and the pattern at bit 8;
    // global and special take bits 12 and 13. The loops left source and pattern at 5, so the word
    // is 12 + 80 + 1280 + 4096 + 8192 = 13660.
    EXPECT_EQ(n.flags(), (12 | 5 << 4 | 5 << 8 | 1 << 12 | 1 << 13));
}

TEST(net, membershipListsPushAtTheHeadAndCheckDuplicatesOnRequest)
{
    net n;
    cdb::pin p, q;
    // With true a pin already listed is skipped, so p is in once. With false there is no search
    // and q goes in twice: 1 + 2 = 3 entries, the newest at the head.
    n.addPin(&p, true);
    n.addPin(&p, true);
    EXPECT_EQ(n.pins()->count(), 1);
    n.addPin(&q, false);
    n.addPin(&q, false);
    EXPECT_EQ(n.pins()->count(), 3);
    EXPECT_EQ(n.pins()->head()->m_obj, &q);

    // A pin's setNet stores only the pointer and does not list the pin, so stranger points at n
    // without being a member.
    p.setNet(&n);
    cdb::pin stranger;
    stranger.setNet(&n);
    EXPECT_FALSE(n.deletePin(&stranger)) << "not listed";
    EXPECT_EQ(stranger.getNet(), nullptr) << "its net is cleared all the same";
    EXPECT_TRUE(n.deletePin(&p));
    EXPECT_EQ(p.getNet(), nullptr);
    net empty;
    stranger.setNet(&empty);
    EXPECT_FALSE(empty.deletePin(&stranger));
    EXPECT_EQ(stranger.getNet(), &empty) << "a net without a pin list leaves the pin alone";

    testShape a(cdb::Rect(0, 0, 1, 1), 1), b(cdb::Rect(0, 0, 1, 1), 1);
    EXPECT_FALSE(n.deleteShape(&a)) << "no shape list yet";
    // Unlike a pin, a shape enters the net's list through its own setNet. b is added from the
    // net's side only and has no net pointer, so the two deletions below take different paths.
    a.setNet(&n, true);
    n.addShape(&b, false);
    EXPECT_EQ(n.shapes()->count(), 2);
    EXPECT_FALSE(n.deleteShape(&a)) << "its own setNet already took it out";
    EXPECT_EQ(a.getNet(), nullptr);
    EXPECT_FALSE(n.shapes()->contains(&a));
    EXPECT_TRUE(n.deleteShape(&b)) << "listed without pointing at the net";
    EXPECT_EQ(n.shapes()->count(), 0);
    // Set again to its own net, a figure is listed once: deleting it walks
    // the list once and must leave no stale entry behind.
    a.setNet(&n, false);
    a.setNet(&n, false);
    EXPECT_EQ(n.shapes()->count(), 1);
    n.deleteShape(&a);
    EXPECT_EQ(n.shapes()->count(), 0);

    struct nullCase {
        std::function<void()> call;
        const char* text;
    };
    const nullCase cases[] = {
        {[&] { n.addPin(nullptr, true); }, "NULL Pointer: pin pointer\n"},
        {[&] { n.deletePin(nullptr); }, "NULL Pointer: pin pointer\n"},
        {[&] { n.addShape(nullptr, true); }, "NULL Pointer: shape pointer\n"},
        {[&] { n.deleteShape(nullptr); }, "NULL Pointer: shape pointer\n"},
        {[&] { n.addInstPin(nullptr); }, "NULL Pointer: instPin pointer\n"},
        {[&] { n.dbDeleteInstPin(static_cast<cdb::instPin*>(nullptr)); }, "NULL Pointer: instPin pointer\n"},
    };
    // Each call must throw. Only the start of the text is compared, as more may follow it.
    for (const nullCase& c : cases)
        EXPECT_EQ(thrownText(c.call).rfind(c.text, 0), 0u) << c.text;
}

TEST(net, subnetsAreFoundByNameEvenWhenTheirHashesCollide)
{
    // Two names with one hash (the hash is the same in every run; a search
    // over "s<i>" names found them).
    const std::string first = "s744842", second = "s802511";
    // An assertion, not an expectation: if the hashes differed, the rest would no longer test a
    // collision.
    ASSERT_EQ(kivXorHashString(first.c_str()), kivXorHashString(second.c_str()));
    const unsigned key = kivXorHashString(first.c_str());

    net n;
    EXPECT_EQ(n.getSubNet(int(key)), nullptr);
    EXPECT_EQ(n.subnets(), nullptr) << "looking up a key makes no table";
    cdb::subnet* a = n.createSubNet(first.c_str(), 5, 6);
    // Creating a name that exists returns the same subnet and moves it to the new coordinates, so
    // the count stays 1.
    EXPECT_EQ(n.createSubNet(first.c_str(), 7, 8), a);
    EXPECT_EQ(a->m_x, 7);
    EXPECT_EQ(a->m_y, 8);
    EXPECT_EQ(n.getNumSubnets(), 1);

    cdb::subnet* b = n.createSubNet(second.c_str(), 1, 2);
    EXPECT_NE(b, a) << "a second name with the same hash is a subnet of its own";
    EXPECT_STREQ(b->m_name, second.c_str());
    EXPECT_EQ(n.getNumSubnets(), 2);
    int got = 0;
    EXPECT_EQ(n.getSubNet(second.c_str(), got), b);
    EXPECT_EQ(unsigned(got), key);
    EXPECT_EQ(n.getSubNet(first.c_str(), got), a);

    // Lookup by name creates a missing subnet at 0, 0 and reports its key, whereas lookup by key
    // only searches.
    cdb::subnet* c = n.getSubNet("fresh", got);
    EXPECT_EQ(unsigned(got), kivXorHashString("fresh"));
    EXPECT_EQ(c->m_x, 0);
    EXPECT_EQ(c->m_net, &n);
    EXPECT_EQ(n.getSubNet(got), c);
    // Removal by key takes the subnet out of the table but does not free it, so the test has to
    // delete c itself.
    n.deleteSubnet(unsigned(got));
    EXPECT_EQ(n.getSubNet(got), nullptr);
    delete c;

    // The net frees the resistors of its subnets when it goes.
    auto* r1 = new cdb::resistor;
    auto* r2 = new cdb::resistor;
    r1->m_visited = r2->m_visited = true;
    a->m_resistors = new std::vector<cdb::resistor*>{r1, r2};
    a->setResistorsUnvisited();
    EXPECT_FALSE(r1->m_visited || r2->m_visited);
    b->setResistorsUnvisited(); // no list: nothing happens
}

TEST(net, subnetsLeaveByIdentityAndTakeTheirPartsOnce)
{
    // Two names with one hash (see above): removing the second must not
    // take the first's entry.
    const std::string first = "s744842", second = "s802511";
    net n;
    cdb::subnet* a = n.createSubNet(first.c_str(), 0, 0);
    cdb::subnet* b = n.createSubNet(second.c_str(), 0, 0);
    // Removal by pointer also leaves the object alive: b is still used below and is freed by
    // destroySubnets. The second call finds nothing and returns false.
    EXPECT_TRUE(n.deleteSubnet(b));
    EXPECT_FALSE(n.deleteSubnet(b));
    int key = 0;
    EXPECT_EQ(n.getSubNet(first.c_str(), key), a);
    EXPECT_EQ(n.getNumSubnets(), 1);

    // A resistor between both and a capacitor listed twice on one: each is
    // destroyed once (the sanitizer would see a second delete).
    auto* r = new cdb::resistor;
    r->m_name = kivStrdup("RP1");
    auto* c = new cdb::capacitor;
    a->m_resistors = new std::vector<cdb::resistor*>{r};
    b->m_resistors = new std::vector<cdb::resistor*>{r};
    // a stays in the net, so its doubled capacitor is first put to the test when n is destroyed at
    // the end. r goes earlier, with b, which is why the list of a must be emptied before then.
    a->m_capacitors = new std::vector<cdb::capacitor*>{c, c};
    cdb::destroySubnets({b});
    // a still lists r; it goes with the net.
    a->m_resistors->clear();
}
