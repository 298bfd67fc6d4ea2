// The independent rule deck (our rule checker's deck over a routed view):
// a small hand-wired design on the generated standard-cell technology is
// clean, and each fault put into it is reported as its own kind and no
// other; the router's own checker agrees on the kinds it checks; and the
// generated standard-cell design before routing breaks no rule.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db_Net.h"
#include "db_Path.h"
#include "db_PathStyle.h"
#include "db_Pin.h"
#include "judge_RuleDeck.h"
#include "rtCheckRules.h"
#include "rtCheckSnapshot.h"
#include "rtTech.h"
#include "rt_stdcelldesign.h"
#include "../libvault/db_testlog.h"

namespace {

using judge::DeckKind;

// Net a joins two M1 pins through M2, M3 and M2 again (VIA1 and VIA2 at
// each end); net c has figures only where a fault puts them. All on the
// grid, every rule kept.
struct wiredDesign {
    cdb::library* lib = nullptr;
    cdb::cellView* top = nullptr;
    cdb::net* a = nullptr;
    cdb::net* c = nullptr;
    cdb::viaInst* lastVia = nullptr;

    explicit wiredDesign(const std::string& name)
    {
        lib = new cdb::library(name.c_str());
        rtStdCell::makeTech(lib);
        top = rtStdCell::newView(lib, "top");
        top->dbCreateRect(cdb::Rect(0, 0, 20000, 20000), cdb::cellView::boundaryLayer, false);
        a = top->dbCreateNet("a");
        c = top->dbCreateNet("c");
        for (int x : {2000, 8000}) {
            cdb::pin* p = top->dbCreatePin(("P" + std::to_string(x)).c_str(), a, INOUT);
            top->dbCreatePort(p, reinterpret_cast<cdb::shape*>(rect(a, 1, x, 2000, x + 130, 2600)));
        }
        via(a, "VIA1", 2060, 2300);
        wire(a, 2, 2060, 2300, 2060, 4000, 140);
        via(a, "VIA2", 2060, 4000);
        wire(a, 3, 2060, 4000, 8060, 4000, 140);
        via(a, "VIA2", 8060, 4000);
        wire(a, 2, 8060, 4000, 8060, 2300, 140);
        lastVia = via(a, "VIA1", 8060, 2300);
    }
    ~wiredDesign() { db::deleteLib(lib); }
    wiredDesign(const wiredDesign&) = delete;
    wiredDesign& operator=(const wiredDesign&) = delete;

    // A rectangle on metal z (1-based) of net n.
    cdb::rectangle* rect(cdb::net* n, int z, int x1, int y1, int x2, int y2)
    {
        cdb::rectangle* r = top->dbCreateRect(cdb::Rect(x1, y1, x2, y2), rtStdCell::metalNum(z - 1), false);
        r->setNet(n, false);
        return r;
    }
    void wire(cdb::net* n, int z, int x1, int y1, int x2, int y2, int width)
    {
        cdb::Point pts[2] = {cdb::Point(x1, y1), cdb::Point(x2, y2)};
        cdb::path* p = top->dbCreatePath(pts, 2, rtStdCell::metalNum(z - 1), width, PATH_FLUSH, 0, 0);
        p->setNet(n, false);
    }
    cdb::viaInst* via(cdb::net* n, const char* name, int x, int y)
    {
        cdb::viaInst* v = top->dbCreateViaInst(name, cdb::Point(x, y), R0);
        v->setNet(n, false);
        return v;
    }
};

// A V2 via of its own with a cut of the library's size and the pads given.
void addCutVia(wiredDesign& d, const char* name, const cdb::Rect& m2, const cdb::Rect& m3)
{
    auto* v = new cdb::via(name);
    v->addViaLayer(rtStdCell::metalNum(1), m2);
    v->addViaLayer(rtStdCell::cutNum(1), cdb::Rect(-70, -70, 70, 70));
    v->addViaLayer(rtStdCell::metalNum(2), m3);
    v->setViaDefault(false);
    d.lib->addVia(v, true);
}

// Net a's via in its M3 wire with an M2 stub down; net c's via up and to
// the right, an M2 stub up and an M3 bar along a's wire 150 away.
void cutsOfTwoNets(wiredDesign& d)
{
    addCutVia(d, "CUTDOWN", cdb::Rect(-70, -530, 70, 70), cdb::Rect(-70, -70, 70, 70));
    addCutVia(d, "CUTUP", cdb::Rect(-70, -70, 70, 530), cdb::Rect(-300, -70, 300, 70));
    d.via(d.a, "CUTDOWN", 5000, 4000);
    d.via(d.c, "CUTUP", 5190, 4290);
}

struct faultCase {
    const char* name;
    // The kind the deck must report alone (none for the clean design).
    bool clean;
    DeckKind kind;
    // The router checker's marker type for the fault (-1: not one it checks).
    int routerType;
    void (*inject)(wiredDesign&);
};

const std::vector<faultCase>& faults()
{
    static const std::vector<faultCase> f = {
        {"clean", true, DeckKind::width, -1, [](wiredDesign&) {}},
        // A stub of net a on M3 100 wide where 140 is the least.
        {"narrow wire", false, DeckKind::width, -1, [](wiredDesign& d) { d.wire(d.a, 3, 3000, 4000, 3000, 5000, 100); }},
        // Net c's M1 rectangle 100 beside a's pin (130 on M1).
        {"two nets close", false, DeckKind::spacing, 4,
         [](wiredDesign& d) { d.rect(d.c, 1, 2230, 1500, 2360, 2100); }},
        // A 300-wide M3 rectangle 160 from a's wire along 3000: beyond the
        // table's first entry (140), short of its wide and long one (200).
        {"table only", false, DeckKind::table, 2, [](wiredDesign& d) { d.rect(d.c, 3, 3000, 4230, 6000, 4530); }},
        // A bar of net a above its own M3 wire, joined at its right end,
        // leaving a slot 100 high.
        {"same-net notch", false, DeckKind::notch, -1,
         [](wiredDesign& d) {
             d.rect(d.a, 3, 3000, 4170, 5000, 4310);
             d.rect(d.a, 3, 4800, 4070, 5000, 4170);
         }},
        // 140 x 300 on M2, below its 80000.
        {"below minimum area", false, DeckKind::area, 0, [](wiredDesign& d) { d.rect(d.c, 2, 10000, 10000, 10140, 10300); }},
        // A second VIA1 10 beside the first (160 is the least), its pads
        // merged with the first's.
        {"cuts close", false, DeckKind::cutSpacing, 4,
         [](wiredDesign& d) {
             d.via(d.a, "VIA1", 2210, 2300);
             d.rect(d.a, 2, 1990, 2160, 2280, 2440);
         }},
        // Net c's cut 50 right of and 150 above one of net a's (at most
        // 158 apart, 160 is the least), with every pad clear of the other
        // net's metal.
        {"cuts of two nets close", false, DeckKind::cutSpacing, 4, cutsOfTwoNets},
        // A via whose M1 pad covers only the lower half of its cut, at the
        // top of a's pin, inside a's M2 wire.
        {"cut not enclosed", false, DeckKind::enclosure, -1,
         [](wiredDesign& d) {
             auto* v = new cdb::via("HALFVIA");
             v->addViaLayer(rtStdCell::metalNum(0), cdb::Rect(-60, -70, 70, 0));
             v->addViaLayer(rtStdCell::cutNum(0), cdb::Rect(-60, -60, 60, 60));
             v->addViaLayer(rtStdCell::metalNum(1), cdb::Rect(-70, -140, 70, 140));
             v->setViaDefault(false);
             d.lib->addVia(v, true);
             d.via(d.a, "HALFVIA", 2060, 2600);
         }},
        // A stub of net a centred half a grid step off.
        {"off the grid", false, DeckKind::offGrid, -1,
         [](wiredDesign& d) { d.wire(d.a, 3, 3005, 4000, 3005, 4500, 140); }},
        // Net c's M3 rectangle (of enough area) inside a's wire.
        {"short", false, DeckKind::shorts, 3, [](wiredDesign& d) { d.rect(d.c, 3, 5000, 3930, 5600, 4070); }},
        // a's second pin loses its via.
        {"open", false, DeckKind::open, -1, [](wiredDesign& d) { d.top->dbDeleteObj(d.lastVia, true, false); }},
        // Net c's M3 rectangle across the die's right edge.
        {"outside the die", false, DeckKind::outside, -1,
         [](wiredDesign& d) { d.rect(d.c, 3, 19900, 10000, 20300, 10300); }},
        // Net c's M2 line end 160 above a's (180 within 50 is the rule).
        {"line ends close", false, DeckKind::endOfLine, 1, [](wiredDesign& d) { d.rect(d.c, 2, 1990, 4300, 2130, 4900); }},
    };
    return f;
}

std::string deckLibName(const char* stem)
{
    static int s_count = 0;
    return std::string(stem) + std::to_string(++s_count);
}

// Each fault alone on a fresh design: the deck reports its kind and no
// other, with a marker of that kind; the clean design gives nothing.
TEST(rtRuleDeck, eachInjectedFaultIsReportedAsItsOwnKindAlone)
{
    messageLog quiet;
    for (const faultCase& f : faults()) {
        SCOPED_TRACE(f.name);
        wiredDesign d(deckLibName("rtDeckFault"));
        f.inject(d);
        d.top->update(false);
        const judge::DeckResult r = judge::checkRoutedView(d.top);
        if (f.clean) {
            EXPECT_EQ(r.total(), 0) << r.summary();
            EXPECT_TRUE(r.markers.empty());
            continue;
        }
        EXPECT_GE(r.count(f.kind), 1) << r.summary();
        EXPECT_EQ(r.total(), r.count(f.kind)) << r.summary();
        bool marked = false;
        for (const judge::DeckMarker& m : r.markers)
            marked = marked || m.kind == f.kind;
        EXPECT_TRUE(marked);
    }
}

// The router's own rule check on the same designs: for each kind it checks
// (minimum area, end of line, spacing table, short, spacing) it finds the
// fault of that kind, and nothing on the clean design. (A short also
// leaves the shorting net's line ends against the other net's metal.)
TEST(rtRuleDeck, routerCheckerAgreesWithTheDeckOnTheKindsItChecks)
{
    messageLog quiet;
    for (const faultCase& f : faults()) {
        if (!f.clean && f.routerType < 0)
            continue;
        SCOPED_TRACE(f.name);
        wiredDesign d(deckLibName("rtDeckRouter"));
        f.inject(d);
        d.top->update(false);
        rtTech tech;
        ASSERT_TRUE(tech.build(d.top, true));
        std::vector<rtMarker> found;
        rtCheckRules(d.top, tech, true, true, true, found, false, nullptr, nullptr, 1, true, true, 2);
        std::vector<int> types;
        for (const rtMarker& m : found)
            types.push_back(m.type);
        if (f.clean) {
            EXPECT_TRUE(types.empty()) << ::testing::PrintToString(types);
            continue;
        }
        EXPECT_NE(std::find(types.begin(), types.end(), f.routerType), types.end())
            << ::testing::PrintToString(types);
        if (f.routerType != 3) {
            for (int t : types)
                EXPECT_EQ(t, f.routerType) << ::testing::PrintToString(types);
        }
    }
}

// The cuts of two nets too close are found from the design as a whole,
// within an area around them and from a snapshot of that area: one spacing
// marker on the metal below the cut, naming both nets, between the cuts;
// with shorts and spacing off there is none.
TEST(rtRuleDeck, routerCheckerFindsCutsCloseInEveryMode)
{
    messageLog quiet;
    wiredDesign d(deckLibName("rtDeckCutModes"));
    cutsOfTwoNets(d);
    d.top->update(false);
    rtTech tech;
    ASSERT_TRUE(tech.build(d.top, true));
    const cdb::Rect area(4000, 3000, 6000, 5000);
    const std::vector<cdb::net*> nets = {d.a, d.c};
    std::vector<rtMarker> whole, inArea, snapped, none;
    rtCheckRules(d.top, tech, false, false, false, whole, false, nullptr, nullptr, 1, false, true, 0);
    rtCheckRules(d.top, tech, false, false, false, inArea, false, &nets, &area, 1, false, true, 0);
    rtCheckSnapshot snap;
    rtCheckSnapshotTake(d.top, tech, false, false, false, false, nets, area, true, snap);
    rtCheckRules(snap, tech, snapped, 2, false, 0);
    rtCheckRules(d.top, tech, true, true, true, none, false, nullptr, nullptr, 1, true, false, 0);
    for (const std::vector<rtMarker>* found : {&whole, &inArea, &snapped}) {
        ASSERT_EQ(found->size(), 1u);
        const rtMarker& m = found->front();
        EXPECT_EQ(m.type, 4);
        EXPECT_EQ(m.layer, 1);
        std::vector<cdb::net*> named = m.nets;
        std::sort(named.begin(), named.end());
        std::vector<cdb::net*> both = nets;
        std::sort(both.begin(), both.end());
        EXPECT_EQ(named, both);
        // The parts of a's cut (4930..5070, 3930..4070) and c's
        // (5120..5260, 4220..4360) within 160 of the other.
        EXPECT_EQ(m.box, cdb::Rect(4960, 4060, 5230, 4230));
    }
    EXPECT_TRUE(none.empty());
}

// Net a drops from its M3 wire to M2 twice, the second time through a jog
// of M3 going up 280: the two V2 pads on M2 lie corner to corner, the
// second dx right of the first's right side, as the router left them on
// the large standard-cell design. Each pad has an M2 stub of enough area
// away from the other.
void cornerPads(wiredDesign& d, int dx)
{
    d.via(d.a, "VIA2", 5000, 4000);
    d.wire(d.a, 2, 5000, 4000, 5000, 3400, 140);
    const int x = 5000 + 70 + dx + 70;
    d.wire(d.a, 3, x, 4000, x, 4280, 140);
    d.via(d.a, "VIA2", x, 4280);
    d.wire(d.a, 2, x, 4280, x, 4900, 140);
}

// Same-net metal corner to corner: nearer than the spacing, or meeting at
// a corner alone, the deck reports it and the router's own check finds a
// same-net marker on M2 between the corners; at the spacing neither does.
TEST(rtRuleDeck, routerCheckerFindsOwnMetalCornerToCornerAsTheDeckDoes)
{
    messageLog quiet;
    struct cornerCase {
        const char* name;
        int dx;
        bool fault;
    };
    const cornerCase cases[] = {
        {"110 apart", 110, true},
        {"meeting at a corner", 0, true},
        {"at the spacing", 140, false},
    };
    for (const cornerCase& c : cases) {
        SCOPED_TRACE(c.name);
        wiredDesign d(deckLibName("rtDeckCorner"));
        cornerPads(d, c.dx);
        d.top->update(false);
        const judge::DeckResult deck = judge::checkRoutedView(d.top);
        EXPECT_EQ(deck.total() > 0, c.fault) << deck.summary();
        rtTech tech;
        ASSERT_TRUE(tech.build(d.top, true));
        std::vector<rtMarker> found;
        rtCheckRules(d.top, tech, true, true, true, found, false, nullptr, nullptr, 1, true, true, 2);
        const cdb::Rect corner(5070, 4140, 5070 + c.dx, 4140);
        bool between = false;
        for (const rtMarker& m : found)
            between = between || (m.type == 2 && m.layer == 1 && m.sameNet && m.box.x1 <= corner.x1 &&
                                  m.box.x2 >= corner.x2 && m.box.y1 <= corner.y1 && m.box.y2 >= corner.y2);
        EXPECT_EQ(between, c.fault);
        if (!c.fault) {
            EXPECT_TRUE(found.empty()) << found.size();
        }
    }
}

// Net s's M2 as the router left it on the large standard-cell design: a
// wire turns left at its top into a via pad, and a stub over the turn
// stands 30 back from the wire's right side, its right side a step in the
// outline (its lower corner concave). Net t runs 170 to the right, nearer
// than the end-of-line space. The step is no line end: the deck finds no
// end-of-line fault, and neither does the router's own check.
TEST(rtRuleDeck, stepInTheOutlineIsNoLineEnd)
{
    messageLog quiet;
    wiredDesign d(deckLibName("rtDeckStep"));
    cdb::net* s = d.top->dbCreateNet("s");
    cdb::net* t = d.top->dbCreateNet("t");
    for (const cdb::Rect& r : {cdb::Rect(15550, 730, 15690, 4510), cdb::Rect(15420, 4370, 15690, 4510),
                               cdb::Rect(15420, 4370, 15560, 4650), cdb::Rect(15520, 4470, 15660, 4620),
                               cdb::Rect(15490, 4580, 15630, 4930), cdb::Rect(15420, 4440, 15560, 4720),
                               cdb::Rect(15490, 4720, 15630, 5000)})
        d.rect(s, 2, r.x1, r.y1, r.x2, r.y2);
    d.rect(t, 2, 15830, 310, 15970, 4650);
    d.top->update(false);
    const judge::DeckResult deck = judge::checkRoutedView(d.top);
    EXPECT_EQ(deck.count(DeckKind::endOfLine), 0) << deck.summary();
    EXPECT_EQ(deck.count(DeckKind::table), 0) << deck.summary();
    rtTech tech;
    ASSERT_TRUE(tech.build(d.top, true));
    std::vector<rtMarker> found;
    rtCheckRules(d.top, tech, true, true, true, found, false, nullptr, nullptr, 1, true, true, 2);
    for (const rtMarker& m : found)
        EXPECT_NE(m.type, 1) << "end of line at " << m.box.x1 << "," << m.box.y1 << " " << m.box.x2 << ","
                             << m.box.y2;
}

// Net s's wire ends at its top (140 wide, under the end-of-line width) with
// net t's metal 100 above it, and the net's own metal beside the end in
// several ways. Wherever the rule deck finds an end of line, so does the
// router's own check: metal that touches the end only at its corner, or
// stands back from it, leaves the end a line end; only metal that runs on
// from the wire past the end's corner takes the end away.
TEST(rtRuleDeck, routerCheckerFindsEveryLineEndTheDeckFinds)
{
    messageLog quiet;
    struct Case {
        const char* name;
        std::vector<cdb::Rect> beside;
        bool lineEnd;
    };
    const std::vector<Case> cases = {
        {"bare end", {}, true},
        {"own metal ending 10 below the end", {cdb::Rect(860, 2400, 1000, 2990)}, true},
        {"own metal ending 130 below the end", {cdb::Rect(860, 2400, 1000, 2870)}, true},
        {"jog down from the end's corner", {cdb::Rect(1140, 2850, 1400, 2990)}, true},
        {"own metal touching the end's corner alone", {cdb::Rect(860, 3000, 1000, 3040)}, true},
        {"own metal touching the far corner alone", {cdb::Rect(1140, 3000, 1280, 3040)}, true},
        {"a step 30 up beside the end", {cdb::Rect(860, 2400, 1000, 3030)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wiredDesign d(deckLibName("rtDeckEnds"));
        cdb::net* s = d.top->dbCreateNet("s");
        cdb::net* t = d.top->dbCreateNet("t");
        d.rect(s, 2, 1000, 1000, 1140, 3000);
        for (const cdb::Rect& r : c.beside)
            d.rect(s, 2, r.x1, r.y1, r.x2, r.y2);
        d.rect(t, 2, 700, 3100, 1500, 3240);
        d.top->update(false);
        const judge::DeckResult deck = judge::checkRoutedView(d.top);
        // The end's window against net t, at the wire's top.
        auto atTheEnd = [](auto x1, auto y1, auto x2) { return y1 == 3000 && x1 <= 1000 && 1140 <= x2; };
        bool deckEnd = false;
        for (const judge::DeckMarker& m : deck.markers)
            deckEnd = deckEnd || (m.kind == DeckKind::endOfLine && atTheEnd(m.box.x1, m.box.y1, m.box.x2));
        EXPECT_EQ(deckEnd, c.lineEnd) << deck.summary();
        rtTech tech;
        ASSERT_TRUE(tech.build(d.top, true));
        std::vector<rtMarker> found;
        rtCheckRules(d.top, tech, true, true, true, found, false, nullptr, nullptr, 1, true, true, 2);
        bool routerEnd = false;
        for (const rtMarker& m : found)
            routerEnd = routerEnd || (m.type == 1 && atTheEnd(m.box.x1, m.box.y1, m.box.x2));
        EXPECT_EQ(routerEnd, c.lineEnd);
    }
}

// The generated standard-cell design before routing: cells in flipped
// rows, fillers, rails, stripes and via stacks break no rule; the supply
// nets are joined and nothing shorts; every signal net is open.
TEST(rtRuleDeck, generatedStandardCellDesignIsCleanBeforeRouting)
{
    messageLog quiet;
    rtStdCell::design d;
    rtStdCell::build(d, deckLibName("rtDeckCells").c_str(), 300, 7);
    ASSERT_GT(d.nets, 200);
    const judge::DeckResult r = judge::checkRoutedView(d.top);
    EXPECT_EQ(r.total(), r.count(DeckKind::open)) << r.summary();
    EXPECT_EQ(r.count(DeckKind::open), d.nets);
    for (const judge::DeckMarker& m : r.markers) {
        EXPECT_NE(m.where, "VDD");
        EXPECT_NE(m.where, "VSS");
    }
}

} // namespace
