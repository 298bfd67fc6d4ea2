#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "db_HSeg.h"
#include "db_Inst.h"
#include "db_Net.h"
#include "db_Path.h"
#include "db_PathStyle.h"
#include "db_Rectangle.h"
#include "rtPlacementCheck.h"
#include "rt_techfixture.h"
#include "test_Name.h"

namespace {

using cdb::Point;
using cdb::Rect;
using Kind = rtPlacementCheck::Kind;

constexpr short s_boundary = 4079;
constexpr short s_row = 4081;

// One problem as the tests compare it.
using Seen = std::tuple<int, std::string, std::string, int, int, int, int>;

Seen seen(const rtPlacementCheck::Problem& p)
{
    return {int(p.kind), p.name, p.other, p.box.x1, p.box.y1, p.box.x2, p.box.y2};
}

// The technology fixture with a core master of 1000 x 2000 and a block
// master of 3000 x 3000 (no class), each with its boundary.
class rtPlacementCheckTest : public rtTechFixture {
protected:
    void SetUp() override
    {
        rtTechFixture::SetUp();
        core = master("core");
        core->dbCreateRect(Rect(0, 0, 1000, 2000), s_boundary, false);
        core->dbAddProp("class", "CORE");
        core->update(false);
        block = master("block");
        block->dbCreateRect(Rect(0, 0, 3000, 3000), s_boundary, false);
        block->update(false);
    }

    cdb::inst* place(const char* cell, const char* name, int x, int y, int status = 2)
    {
        cdb::inst* i = cv->dbCreateInst(lib, cell, "layout", Point(x, y), R0, 1.0, name);
        EXPECT_NE(i, nullptr) << name;
        if (i)
            i->setPlacementStatus(status);
        return i;
    }
    cdb::rectangle* row(const Rect& r, int siteWidth, const char* type = nullptr)
    {
        cdb::rectangle* s = cv->dbCreateRect(r, s_row, false);
        if (siteWidth)
            s->dbAddProp("sitewidth", siteWidth);
        if (type)
            s->dbAddProp("type", type);
        return s;
    }
    // The problems of one kind, sorted (the order found follows the
    // instance table's hashing).
    static std::vector<Seen> ofKind(const rtPlacementCheck& r, Kind kind)
    {
        std::vector<Seen> out;
        for (const auto& p : r.problems)
            if (p.kind == kind)
                out.push_back(seen(p));
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string report(const rtPlacementCheck& r, int dbuPerUU)
    {
        messages.clear();
        rtReportPlacement(r, dbuPerUU);
        return messages.all();
    }

    cdb::cellView* core = nullptr;
    cdb::cellView* block = nullptr;
};

TEST_F(rtPlacementCheckTest, aNullViewIsFine)
{
    rtPlacementCheck r;
    r.instances = 9;
    r.problems.resize(2);
    EXPECT_TRUE(rtCheckPlacement(nullptr, r, 10));
    EXPECT_EQ(r.instances, 0);
    EXPECT_EQ(r.total(), 0);
    EXPECT_EQ(r.specialWiring, 0);
    EXPECT_FALSE(r.hasDie);
    EXPECT_TRUE(r.problems.empty());
}

TEST_F(rtPlacementCheckTest, dieRowsSitesAndOverlaps)
{
    cv->dbCreateRect(Rect(0, 0, 100000, 100000), s_boundary, false);
    row(Rect(0, 0, 50000, 2000), 200);
    row(Rect(0, 10000, 50000, 12000), 0);                       // no site width
    row(Rect(0, 20000, 50000, 22000), 200, "vertical");          // counted, not used
    row(Rect(0, 30000, 50000, 32000), 300, "horizontal");
    place("core", "U1", 100, 100, 1);   // unplaced, though it overlaps C1
    place("core", "C1", 0, 0);          // on a row, on the site grid
    place("core", "C7", 600, 0);        // overlaps C1
    place("core", "C8", 1600, 0);       // touches C7 only
    place("core", "C2", 5100, 0);       // off the site grid
    place("core", "C3", 3000, 5000);    // no row at its low y
    place("core", "C4", 49500, 0);      // sticks out of its row
    place("core", "C5", 1234, 10000);   // a row without site width: containment only
    place("core", "C6", 0, 20000);      // only a vertical row there
    place("core", "C9", 3000, 30000);   // site width 300
    place("block", "B1", 60000, 7777);  // not a core cell: no row check
    place("core", "O1", 99500, 0);      // outside the die and off its row
    cv->update(false);

    rtPlacementCheck r;
    EXPECT_FALSE(rtCheckPlacement(cv, r, 100));
    EXPECT_TRUE(r.hasDie);
    EXPECT_EQ(r.instances, 12);
    EXPECT_EQ(r.rows, 4);
    EXPECT_EQ(r.unplaced, 1);
    EXPECT_EQ(r.outsideDie, 1);
    EXPECT_EQ(r.notOnRow, 4);
    EXPECT_EQ(r.offSiteGrid, 1);
    EXPECT_EQ(r.overlaps, 1);
    EXPECT_EQ(r.specialWiring, 0);
    EXPECT_EQ(r.total(), 8);
    ASSERT_EQ(r.problems.size(), 8u);
    for (size_t k = 1; k < r.problems.size(); ++k)
        EXPECT_LE(r.problems[k - 1].kind, r.problems[k].kind);
    EXPECT_EQ(ofKind(r, Kind::Unplaced), (std::vector<Seen>{{0, "U1", "", 100, 100, 1100, 2100}}));
    EXPECT_EQ(ofKind(r, Kind::OutsideDie), (std::vector<Seen>{{1, "O1", "", 99500, 0, 100500, 2000}}));
    EXPECT_EQ(ofKind(r, Kind::NotOnRow), (std::vector<Seen>{{2, "C3", "", 3000, 5000, 4000, 7000},
                                                            {2, "C4", "", 49500, 0, 50500, 2000},
                                                            {2, "C6", "", 0, 20000, 1000, 22000},
                                                            {2, "O1", "", 99500, 0, 100500, 2000}}));
    EXPECT_EQ(ofKind(r, Kind::OffSiteGrid), (std::vector<Seen>{{3, "C2", "", 5100, 0, 6100, 2000}}));
    EXPECT_EQ(ofKind(r, Kind::Overlap), (std::vector<Seen>{{4, "C1", "C7", 600, 0, 1000, 2000}}));
}

TEST_F(rtPlacementCheckTest, withoutDieOrRowsThoseChecksAreOff)
{
    place("core", "C1", 12345, 6789);       // neither on a row nor on a site
    place("block", "B1", -50000, -50000);   // far outside any die
    place("core", "U1", 0, 0, 1);
    cv->update(false);
    rtPlacementCheck r;
    EXPECT_FALSE(rtCheckPlacement(cv, r, 10));
    EXPECT_FALSE(r.hasDie);
    EXPECT_EQ(r.rows, 0);
    EXPECT_EQ(r.instances, 3);
    EXPECT_EQ(r.total(), 1);
    EXPECT_EQ(r.unplaced, 1);
    EXPECT_EQ(report(r, 1000), "# WARNING: Placement check: 3 instances, 0 rows: 1 unplaced, 0 outside the die,\n"
                               "    0 not on a row, 0 off the site grid, 0 overlapping pairs\n"
                               "  the design has no die area, so that wasn't checked\n"
                               "  U1 unplaced at (0.000 0.000) (1.000 2.000)\n");
}

// Instances of the library named "basic" and unbound instances are neither
// counted nor checked.
TEST_F(rtPlacementCheckTest, basicAndUnboundInstancesAreSkipped)
{
    cdb::library* basic = new cdb::library("basic");
    cdb::cellView* padView = master("pad", basic);
    padView->dbCreateRect(Rect(0, 0, 5000, 5000), s_boundary, false);
    padView->update(false);
    cdb::inst* p = cv->dbCreateInst(basic, "pad", "layout", Point(0, 0), R0, 1.0, "P1");
    ASSERT_NE(p, nullptr);
    p->setPlacementStatus(1);
    auto* loose = new cdb::inst;
    loose->cellName("nowhere");
    cv->addInst(loose, "L1");
    place("core", "C1", 100, 100);
    cv->update(false);

    rtPlacementCheck r;
    EXPECT_TRUE(rtCheckPlacement(cv, r, 10));
    EXPECT_EQ(r.instances, 1);
    EXPECT_TRUE(r.problems.empty());
    EXPECT_EQ(report(r, 1000), "Placement check: 1 instances, 0 rows, no problems\n");
    EXPECT_TRUE(cv->dbDeleteObj(p, true, false));
    db::deleteLib(basic);
}

// Kinds in order, each list bounded by the limit, the rest counted.
TEST_F(rtPlacementCheckTest, theLimitKeepsTheFirstProblemsByKind)
{
    cv->dbCreateRect(Rect(0, 0, 20000, 20000), s_boundary, false);
    place("core", "U1", 0, 0, 1);
    place("core", "U2", 5000, 0, 1);
    place("core", "X1", 30000, 0);
    place("core", "X2", 40000, 0);
    place("core", "A", 1000, 1000);
    place("core", "B", 1500, 1500);
    cv->update(false);

    rtPlacementCheck r;
    EXPECT_FALSE(rtCheckPlacement(cv, r, 3));
    EXPECT_EQ(r.total(), 5);
    ASSERT_EQ(r.problems.size(), 3u);
    EXPECT_EQ(r.problems[0].kind, Kind::Unplaced);
    EXPECT_EQ(r.problems[1].kind, Kind::Unplaced);
    EXPECT_EQ(r.problems[2].kind, Kind::OutsideDie);
    const std::string tail = "  ... and 2 more\n";
    std::string text = report(r, 1000);
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;

    // A limit of 0 or less lists nothing and counts everything.
    for (int limit : {0, -4}) {
        EXPECT_FALSE(rtCheckPlacement(cv, r, limit));
        EXPECT_EQ(r.total(), 5);
        EXPECT_TRUE(r.problems.empty());
        text = report(r, 1000);
        EXPECT_EQ(text, "# WARNING: Placement check: 6 instances, 0 rows: 2 unplaced, 2 outside the die,\n"
                        "    0 not on a row, 0 off the site grid, 1 overlapping pairs\n"
                        "  ... and 5 more\n");
    }
}

// As printed: the message functions wrap past 80 columns, after a comma
// where they can, and indent the continuation.
TEST_F(rtPlacementCheckTest, reportLinesByteForByte)
{
    rtPlacementCheck r;
    r.instances = 120;
    r.rows = 7;
    EXPECT_EQ(report(r, 1000), "Placement check: 120 instances, 7 rows, no problems\n");

    r.hasDie = true;
    r.overlaps = 1;
    r.outsideDie = 1;
    r.specialWiring = 2;
    r.problems.push_back({Kind::OutsideDie, "I3", "", Rect(-500, 0, 1500, 2000)});
    r.problems.push_back({Kind::Overlap, "I12", "I40", Rect(10000, 20000, 10500, 21000)});
    r.problems.push_back({Kind::UnderSpecialWiring, "I12", "VDD", Rect(10000, 20000, 10500, 20100)});
    EXPECT_EQ(report(r, 1000),
              "# WARNING: Placement check: 120 instances, 7 rows: 0 unplaced,\n"
              "    1 outside the die, 0 not on a row, 0 off the site grid, 1 overlapping pairs\n"
              "  2 places where a core cell is under special wiring,\n"
              "      so its pins may be hard to reach\n"
              "  I3 outside the die at (-0.500 0.000) (1.500 2.000)\n"
              "  I12 overlaps I40 at (10.000 20.000) (10.500 21.000)\n"
              "  I12 is under special wiring of VDD at (10.000 20.000) (10.500 20.100)\n"
              "  ... and 1 more\n");
    // No unit (0 or negative): database units as they are.
    for (int unit : {0, -1000}) {
        const std::string text = report(r, unit);
        EXPECT_NE(text.find("  I12 overlaps I40 at (10000.000 20000.000) (10500.000 21000.000)\n"), std::string::npos)
            << text;
    }
}

// Special wiring of special nets on routing layers 0 and 1 over core cells.
TEST_F(rtPlacementCheckTest, specialWiringOverCoreCells)
{
    place("core", "C1", 0, 0);
    place("core", "C2", 10000, 0);
    place("block", "B1", 20000, 0);
    cdb::net* vdd = cv->dbCreateNet("VDD");
    vdd->setSpecial(true);
    cdb::net* vss = cv->dbCreateNet("VSS");
    vss->setSpecial(true);
    cdb::net* sig = cv->dbCreateNet("SIG");
    const auto special = [&](const Rect& box, short layer, cdb::net* n, int kind, bool on = true) {
        cdb::rectangle* s = cv->dbCreateRect(box, layer, false);
        s->setNet(n, false);
        s->setSpecial(on);
        s->setShapeType(kind);
        return s;
    };
    special(Rect(100, 500, 300, 700), m2, vdd, 4);          // a stripe over C1: counted
    special(Rect(100, 500, 300, 600), m1, vss, 4);          // over C1 on M1 ...
    special(Rect(100, 500, 300, 600), m1, vdd, 4);          // ... and its twin: one wire
    special(Rect(0, 1900, 30000, 2100), m1, vdd, 5);        // a followpin rail: not counted
    special(Rect(200, 0, 400, 2000), m3, vdd, 4);           // third routing layer: not counted
    special(Rect(500, 0, 600, 2000), m1, vdd, 4, false);    // not special itself
    special(Rect(700, 0, 800, 2000), m1, sig, 4);           // not a special net
    special(Rect(1000, 0, 1100, 2000), m1, vdd, 4);         // touches C1's edge only
    special(Rect(20000, 0, 20100, 2000), m2, vdd, 4);       // over a block: not counted
    // A special path over C2: one wire per segment.
    cdb::Point pts[3] = {{10100, 100}, {10100, 1000}, {10900, 1000}};
    cdb::path* p = cv->dbCreatePath(pts, 3, m2, 100, PATH_FLUSH, 0, 0);
    ASSERT_NE(p, nullptr);
    p->setNet(vss, false);
    p->setSpecial(true);
    // Routed segments: a plain one counts, a followpin one does not.
    cdb::HSeg* h = cv->dbCreateHSeg(10200, 1500, 10800, 1500, m1, vdd, 100, PATH_FLUSH, true, 0, 0);
    ASSERT_NE(h, nullptr);
    h->setSpecial(true);
    cdb::HSeg* rail = cv->dbCreateHSeg(10000, 300, 11000, 300, m1, vdd, 100, PATH_FLUSH, true, 0, 0);
    ASSERT_NE(rail, nullptr);
    rail->setSpecial(true);
    rail->setShapeType(5);
    cv->update(false);

    rtPlacementCheck r;
    EXPECT_TRUE(rtCheckPlacement(cv, r, 100));
    EXPECT_EQ(r.total(), 0);
    EXPECT_EQ(r.specialWiring, 5);
    std::vector<Seen> got = ofKind(r, Kind::UnderSpecialWiring);
    // The twins keep whichever net came first in the net table.
    ASSERT_EQ(got.size(), 5u);
    for (Seen& s : got)
        if (std::get<6>(s) == 600 && std::get<2>(s) == "VSS")
            std::get<2>(s) = "VDD";
    std::vector<Seen> want{{5, "C1", "VDD", 100, 500, 300, 600}, {5, "C1", "VDD", 100, 500, 300, 700},
                           {5, "C2", "VDD", 10200, 1450, 10800, 1550}};
    for (unsigned k = 0; k < 2; ++k)
        want.emplace_back(5, "C2", "VSS", std::min(p->rectXLo(k), p->rectXHi(k)), std::min(p->rectYLo(k), p->rectYHi(k)),
                          std::max(p->rectXLo(k), p->rectXHi(k)), std::max(p->rectYLo(k), p->rectYHi(k)));
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    // Not a problem, but reported with its places.
    EXPECT_NE(report(r, 1000).find("  5 places where a core cell is under special wiring"), std::string::npos);
}

// Random placements on a coarse grid, so that many boxes touch: the pairs
// reported are exactly the pairs an all-pairs test finds, each once, named
// from the smaller low x.
TEST_F(rtPlacementCheckTest, overlapsMatchAllPairs)
{
    std::mt19937 rng(108);
    std::uniform_int_distribution<int> coord(0, 400);
    struct placed {
        std::string name;
        Rect box;
    };
    std::vector<placed> all;
    for (int k = 0; k < 1000; ++k) {
        const bool isCore = rng() % 2 == 0;
        const int x = coord(rng) * 250 - 50000, y = coord(rng) * 500 - 50000;
        const std::string name = testName("I", k);
        place(isCore ? "core" : "block", name.c_str(), x, y);
        all.push_back({name, isCore ? Rect(x, y, x + 1000, y + 2000) : Rect(x, y, x + 3000, y + 3000)});
    }
    cv->update(false);

    std::set<std::pair<std::string, std::string>> want;
    for (size_t i = 0; i < all.size(); ++i)
        for (size_t j = i + 1; j < all.size(); ++j) {
            const Rect& a = all[i].box;
            const Rect& b = all[j].box;
            if (std::min(a.x2, b.x2) > std::max(a.x1, b.x1) && std::min(a.y2, b.y2) > std::max(a.y1, b.y1))
                want.emplace(std::min(all[i].name, all[j].name), std::max(all[i].name, all[j].name));
        }
    ASSERT_GT(want.size(), 100u);

    rtPlacementCheck r;
    EXPECT_FALSE(rtCheckPlacement(cv, r, 1 << 20));
    EXPECT_EQ(size_t(r.overlaps), want.size());
    std::map<std::string, Rect> boxOf;
    for (const placed& p : all)
        boxOf[p.name] = p.box;
    // On equal low x the sort keeps the instance table's order.
    std::map<std::string, int> tableOrder;
    cdb::dbNameForEach(cv->instTable(), [&](cdb::inst* i) { tableOrder.emplace(i->name(), int(tableOrder.size())); });
    int ties = 0;
    std::set<std::pair<std::string, std::string>> got;
    for (const auto& p : r.problems) {
        if (p.kind != Kind::Overlap)
            continue;
        EXPECT_TRUE(got.emplace(std::min(p.name, p.other), std::max(p.name, p.other)).second) << p.name << p.other;
        EXPECT_LE(boxOf[p.name].x1, boxOf[p.other].x1);
        if (boxOf[p.name].x1 == boxOf[p.other].x1) {
            ++ties;
            EXPECT_LT(tableOrder[p.name], tableOrder[p.other]) << p.name << " " << p.other;
        }
        const Rect& a = boxOf[p.name];
        const Rect& b = boxOf[p.other];
        EXPECT_EQ(p.box, Rect(std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2), std::min(a.y2, b.y2)));
    }
    EXPECT_EQ(got, want);
    EXPECT_GT(ties, 10);

    // The same design gives the same report again.
    rtPlacementCheck again;
    rtCheckPlacement(cv, again, 1 << 20);
    ASSERT_EQ(again.problems.size(), r.problems.size());
    for (size_t k = 0; k < r.problems.size(); ++k)
        EXPECT_EQ(seen(again.problems[k]), seen(r.problems[k]));
}

} // namespace

// A master with no figure has no boundary: its instances sit nowhere, so
// they overlap nothing and no other cell overlaps them.
TEST_F(rtPlacementCheckTest, anInstanceOfAnEmptyMasterOverlapsNothing)
{
    master("ghost");
    place("ghost", "G1", 5000, 5000);
    place("ghost", "G2", -7000, 3000);
    place("core", "C1", 5000, 5000);
    place("block", "B1", 100000, 100000);
    cv->update(false);

    rtPlacementCheck r;
    rtCheckPlacement(cv, r, 10);
    EXPECT_EQ(r.instances, 4);
    EXPECT_EQ(r.overlaps, 0);
    EXPECT_EQ(r.outsideDie, 0);
    EXPECT_TRUE(r.problems.empty());
}
