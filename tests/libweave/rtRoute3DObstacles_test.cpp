#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>

#include "rtFixedShapes.h"
#include "rtGrid3D.h"
#include "rtGridShapes.h"
#include "rtHitCache.h"
#include "rtRoute3D.h"
#include "rtUtils.h"
#include "rt_gridtech.h"
#include "rt_routedesign.h"
#include "test_Name.h"

namespace {

using cdb::Point;
using cdb::Rect;

bool has(const std::vector<Rect>& list, const Rect& r) { return std::find(list.begin(), list.end(), r) != list.end(); }

std::vector<std::tuple<int, int, int, int, int, int, int>> sorted(const rtGridShapes& s)
{
    std::vector<std::tuple<int, int, int, int, int, int, int>> out;
    for (const auto& m : s.metal)
        out.emplace_back(m.layer, m.box.x1, m.box.y1, m.box.x2, m.box.y2, m.flag, m.minWidth);
    for (const auto& [c, r] : s.cuts)
        out.emplace_back(-1 - c, r.x1, r.y1, r.x2, r.y2, 0, 0);
    std::sort(out.begin(), out.end());
    return out;
}

// Whether every node of layer z inside r carries bits in the node flags.
bool flagged(const rtGrid3D& g, int z, const Rect& r, uint8_t bits)
{
    int i0, i1, j0, j1;
    g.rangeX(r.x1, r.x2, i0, i1);
    g.rangeY(r.y1, r.y2, j0, j1);
    if (i0 > i1 || j0 > j1)
        return false;
    for (int j = j0; j <= j1; ++j)
        for (int i = i0; i <= i1; ++i)
            if ((g.m_flags[g.node(i, j, z)] & bits) != bits)
                return false;
    return true;
}

class rtRoute3DObstacles : public rtRoutedDesignFixture {
protected:
    void SetUp() override
    {
        rtRoutedDesignFixture::SetUp();
        cv->dbCreateRect(Rect(0, 0, 9000, 7000), 4079, false);
    }
    // A connection's route over the window 0, 0 to 8000, 6000, with no
    // terminal search.
    static rtRoute3D::Options windowed(int layersAbove, const rtFixedShapes* fixed)
    {
        rtRoute3D::Options opt;
        opt.layersAbove = layersAbove;
        opt.findTerminals = false;
        opt.useWindow = true;
        opt.window = Rect(0, 0, 8000, 6000);
        opt.fixedShapes = fixed;
        return opt;
    }
    rtRoute3D::Costs costs;
};

// One design hit of every kind, in grid mode and collect mode, searched
// through the hierarchy and through the fixed-shape index.
TEST_F(rtRoute3DObstacles, classification)
{
    cdb::net* own = cv->dbCreateNet("N");
    cdb::net* o = cv->dbCreateNet("O");
    cdb::net* l = cv->dbCreateNet("L");
    const Rect rOwn(1000, 1000, 1300, 1300), rO(2000, 1000, 2300, 1300), rOPin(3000, 1000, 3300, 1300);
    const Rect rL(4000, 3000, 4200, 3100), rLPin(4400, 3000, 4500, 3100), rIgnored(5000, 1000, 5200, 1100);
    rect(cv, rOwn, m1, own);
    cdb::dbObj* oObj = rect(cv, rO, m1, o);
    rect(cv, rOPin, pin1, o);
    cdb::dbObj* lObj = rect(cv, rL, m1, l);
    rect(cv, rLPin, pin1, l);
    cdb::dbObj* ignoredObj = rect(cv, rIgnored, m1, o);
    wire(cv, Point(1000, 3000), Point(3000, 3000), m1, 60, l);
    via(cv, "VA", Point(5000, 3000), R0, l);
    cdb::dbObj* turned = via(cv, "VA", Point(6000, 1000), R90, o); // turned: its M1 pad stands upright
    // A master whose pin A the left-out net reaches through an instance.
    cdb::cellView* cell = master("cellA");
    cdb::net* a = cell->dbCreateNet("A");
    cdb::pin* ap = cell->dbCreatePin("A", a, INPUT);
    cell->dbCreatePort(ap, reinterpret_cast<cdb::shape*>(rect(cell, Rect(100, 100, 200, 200), pin1, a)));
    cell->update(false);
    ASSERT_NE(cv->dbCreateInst(lib, "cellA", "layout", Point(6000, 4000), R0, 1.0, "I1"), nullptr);
    l->dbCreateInstPin(cv->dbFindInstByName("I1"), "A");
    buildTech();
    rtFixedShapes fixed(cv, rt);

    const std::unordered_set<const cdb::dbObj*> ignored{ignoredObj};
    for (bool useIndex : {false, true}) {
        rtRoute3D::Options opt = windowed(0, useIndex ? &fixed : nullptr);
        opt.leftNets = {l};
        opt.ignored = &ignored;
        {
            rtRoute3D r(cv, rt, "N", Point(100, 100), 0, Point(200, 100), 1, costs, opt);
            const rtGrid3D& g = *r.m_grid;
            ASSERT_EQ(g.m_zhi, 1);
            const std::vector<Rect>& metal1 = g.m_metalObstacles[0];
            EXPECT_EQ(metal1.size(), 3u) << useIndex;
            EXPECT_TRUE(has(metal1, rO));
            EXPECT_TRUE(has(metal1, rOPin));
            EXPECT_TRUE(has(metal1, Rect(5970, 950, 6030, 1050))) << useIndex; // pad (-50,-30,50,30) turned
            EXPECT_EQ(g.m_metalObstacles[1], std::vector<Rect>{Rect(5950, 970, 6050, 1030)});
            EXPECT_EQ(g.m_cutObstacles[0], std::vector<Rect>{Rect(5980, 980, 6020, 1020)});
            EXPECT_EQ(r.m_marked, (std::vector<std::pair<int, Rect>>{{0, rOwn}}));
            // Another net's pin costs entry on the layer above; its metal does not.
            EXPECT_TRUE(flagged(g, 1, rOPin, rtGrid3D::Costed));
            EXPECT_FALSE(flagged(g, 1, rO, rtGrid3D::Costed));
            int i0, i1, j0, j1;
            g.rangeX(rOwn.x1, rOwn.x2, i0, i1);
            g.rangeY(rOwn.y1, rOwn.y2, j0, j1);
            EXPECT_EQ(r.m_ownMarks[g.node(i0, j0, 0)], 1);
        }
        {
            // On the top layer of the range, or with overPin 0, nothing is costed.
            rtRoute3D top(cv, rt, "N", Point(100, 100), 0, Point(200, 100), 0, costs, opt);
            EXPECT_FALSE(flagged(*top.m_grid, 0, rOPin, rtGrid3D::Costed));
            rtRoute3D::Costs free = costs;
            free.overPin = 0;
            rtRoute3D r(cv, rt, "N", Point(100, 100), 0, Point(200, 100), 1, free, opt);
            EXPECT_FALSE(flagged(*r.m_grid, 1, rOPin, rtGrid3D::Costed));
        }
        {
            // Without a net name only the listed objects are own: N's metal
            // is an obstacle, O's listed rectangle is marked.
            rtRoute3D::Options unnamed = opt;
            unnamed.ownObjects = {oObj};
            rtRoute3D r(cv, rt, opt.window, 0, 1, {}, costs, unnamed, nullptr);
            const std::vector<Rect>& metal1 = r.m_grid->m_metalObstacles[0];
            EXPECT_TRUE(has(metal1, rOwn)) << useIndex;
            EXPECT_FALSE(has(metal1, rO)) << useIndex;
            EXPECT_EQ(r.m_marked, (std::vector<std::pair<int, Rect>>{{0, rO}})) << useIndex;
        }
        // Collect mode: only the left-out net, its wires only with collectWires;
        // an own object is collected only when its net is left out too.
        rtGridShapes out, want;
        opt.ownObjects = {oObj, lObj};
        for (bool wires : {true, false}) {
            opt.collectWires = wires;
            rtRoute3D::collectShapes(cv, rt, opt.window, 0, 1, {l}, costs, opt, out);
            want = rtGridShapes{};
            want.metal = {{0, rL, 0, 0}, {0, rLPin, 1, 0}, {0, Rect(6100, 4100, 6200, 4200), 1, 0}};
            if (wires) {
                want.metal.push_back({0, Rect(1000, 2970, 3000, 3030), 0, 0});
                want.metal.push_back({0, Rect(4950, 2970, 5050, 3030), 0, 0});
                want.metal.push_back({1, Rect(4970, 2950, 5030, 3050), 0, 0});
                want.cuts.emplace_back(0, Rect(4980, 2980, 5020, 3020));
            }
            EXPECT_EQ(sorted(out), sorted(want)) << useIndex << wires;
        }
    }

    // Given objects: the turned via's shapes placed as it stands, each kept
    // only when it meets the window (the upright M1 pad and the cut do not).
    rtGridShapes given, want;
    rtRoute3D::objectShapes(rt, {turned, lObj, nullptr}, Rect(0, 0, 5960, 6000), given);
    want.metal = {{1, Rect(5950, 970, 6050, 1030), 0, 0}, {0, rL, 0, 0}};
    EXPECT_EQ(sorted(given), sorted(want));
    given = rtGridShapes{};
    rtRoute3D::objectShapes(rt, {turned}, Rect(0, 0, 8000, 6000), given);
    want.metal = {{0, Rect(5970, 950, 6030, 1050), 0, 0}, {1, Rect(5950, 970, 6050, 1030), 0, 0}};
    want.cuts = {{0, Rect(5980, 980, 6020, 1020)}};
    EXPECT_EQ(sorted(given), sorted(want));
}

// A window of many nets, targets and two guide boxes: each shape is own
// (the route's net, or equal to a target on its layer), an obstacle (it
// meets a guide box) or left out, whatever other nets, targets and guide
// boxes came before it. The expectations are worked out here from the
// route's lists, shape by shape.
TEST_F(rtRoute3DObstacles, manyNetsTargetsAndGuides)
{
    cdb::net* own = cv->dbCreateNet("N");
    std::vector<Rect> others, owns;
    for (int k = 0; k < 120; ++k) {
        const int x = 100 + (k % 20) * 390, y = 300 + (k / 20) * 900;
        others.push_back(Rect(x, y, x + 200, y + 100));
        cdb::net* other = cv->dbCreateNet(("O" + std::to_string(k)).c_str());
        // The same rectangle on both layers: a target on one of them leaves
        // the other an obstacle.
        rect(cv, others.back(), m1, other);
        rect(cv, others.back(), m2, other);
        if (k % 3 == 0) {
            owns.push_back(Rect(x, y + 400, x + 150, y + 500));
            rect(cv, owns.back(), m1, own);
        }
    }
    buildTech();
    rtFixedShapes fixed(cv, rt);
    std::vector<rtTarget> targets;
    for (int k = 0; k < 120; ++k) {
        if (k % 4 == 0)
            targets.push_back(rtTarget{0, others[size_t(k)]});
        if (k % 5 == 0)
            targets.push_back(rtTarget{1, others[size_t(k)]});
    }
    for (int k = 0; k < 60; ++k)
        targets.push_back(rtTarget{k % 2, Rect(50 + 7 * k, 5900, 90 + 7 * k, 5950)});
    for (bool useIndex : {false, true}) {
        rtRoute3D::Options opt = windowed(1, useIndex ? &fixed : nullptr);
        opt.targets = targets;
        opt.guides = {rtGuide{Rect(0, 0, 1500, 6000), 0, 1}, rtGuide{Rect(6000, 2000, 8000, 3000), 0, 1}};
        opt.guideMargin = 0;
        rtRoute3D r(cv, rt, "N", Point(100, 100), 0, Point(7500, 2500), 0, costs, opt);
        ASSERT_EQ(r.m_grid->m_zlo, 0);
        ASSERT_GE(r.m_guideBoxes.size(), 2u);
        auto inGuides = [&](const Rect& b) {
            for (const Rect& g : r.m_guideBoxes)
                if (b.x1 < g.x2 && g.x1 < b.x2 && b.y1 < g.y2 && g.y1 < b.y2)
                    return true;
            return false;
        };
        auto marked = [&](int z, const Rect& b) {
            return std::find(r.m_marked.begin(), r.m_marked.end(), std::make_pair(z, b)) != r.m_marked.end();
        };
        const std::vector<Rect>& metal1 = r.m_grid->m_metalObstacles[0];
        int kept = 0, left = 0, terminals = 0;
        for (int z : {0, 1})
            for (const Rect& b : others) {
                const bool terminal = has(r.m_targetRects[size_t(z)], b);
                const bool obstacle = !terminal && inGuides(b);
                EXPECT_EQ(marked(z, b), terminal) << useIndex << " z " << z << " " << b.x1 << "," << b.y1;
                EXPECT_EQ(has(r.m_grid->m_metalObstacles[size_t(z)], b), obstacle)
                    << useIndex << " z " << z << " " << b.x1 << "," << b.y1;
                terminals += terminal;
                kept += obstacle;
                left += !terminal && !obstacle;
            }
        for (const Rect& b : owns) {
            EXPECT_TRUE(marked(0, b)) << useIndex;
            EXPECT_FALSE(has(metal1, b)) << useIndex;
        }
        // Every outcome occurs, so none of them is vacuous.
        EXPECT_GT(terminals, 0);
        EXPECT_GT(kept, 0);
        EXPECT_GT(left, 0);
    }
}

// Soft parts under a positive soft weight: split at the soft area, vias
// soft only wholly inside it, special nets and pin-flagged extras hard,
// extra cuts left out.
TEST_F(rtRoute3DObstacles, softParts)
{
    cdb::net* o = cv->dbCreateNet("O");
    cdb::net* s = cv->dbCreateNet("S");
    s->setSpecial(true);
    wire(cv, Point(1000, 5000), Point(4000, 5000), m1, 60, o);
    wire(cv, Point(2200, 4500), Point(2800, 4500), m1, 60, s);
    via(cv, "VA", Point(2500, 5500), R0, o);
    via(cv, "VA", Point(2980, 4200), R0, o);
    buildTech();
    rtFixedShapes fixed(cv, rt);

    rtGridShapes extra;
    extra.metal = {{0, Rect(7000, 100, 7100, 200), 0, 0}, {0, Rect(7000, 1000, 7100, 1100), 1, 0}};
    extra.cuts = {{0, Rect(7500, 500, 7540, 540)}};
    rtRoute3D::Options opt;
    opt.layersAbove = 0;
    opt.findTerminals = false;
    opt.useWindow = true;
    opt.window = Rect(0, 0, 8000, 6000);
    opt.fixedShapes = &fixed;
    opt.softPartWeight = 2.5;
    opt.softInArea = true;
    opt.softArea = Rect(2000, 4000, 3000, 6000);
    opt.extraShapes = &extra;
    auto boxes = [](const rtRoute3D& r) {
        std::vector<Rect> out;
        for (const auto& b : r.m_options.costBoxes) {
            EXPECT_TRUE(b.fromObstacle);
            EXPECT_EQ(b.weight, 2.5);
            out.push_back(b.box);
        }
        return out;
    };
    {
        rtRoute3D r(cv, rt, "N", Point(100, 100), 0, Point(200, 100), 1, costs, opt);
        const rtGrid3D& g = *r.m_grid;
        const std::vector<Rect>& metal1 = g.m_metalObstacles[0];
        // The wire's strips outside the area are hard; the inside part is a
        // cost box grown by the spacing (70) and a soft pad.
        EXPECT_TRUE(has(metal1, Rect(1000, 4970, 2000, 5030)));
        EXPECT_TRUE(has(metal1, Rect(3000, 4970, 4000, 5030)));
        EXPECT_FALSE(has(metal1, Rect(1000, 4970, 4000, 5030)));
        const std::vector<Rect> soft = boxes(r);
        EXPECT_TRUE(has(soft, Rect(1930, 4900, 3070, 5100)));
        EXPECT_TRUE(r.softPadHit(0, Rect(2500, 5090, 2510, 5200)));
        EXPECT_FALSE(r.softPadHit(0, Rect(2500, 5100, 2510, 5200))); // touching only
        // The via inside the area: both pads soft, its cut no obstacle. The
        // one reaching out of it is hard.
        EXPECT_TRUE(has(soft, Rect(2380, 5400, 2620, 5600)));
        EXPECT_TRUE(has(soft, Rect(2390, 5370, 2610, 5630)));
        EXPECT_EQ(g.m_cutObstacles[0].size(), 2u);
        EXPECT_TRUE(has(g.m_cutObstacles[0], Rect(2960, 4180, 3000, 4220)));
        EXPECT_TRUE(has(metal1, Rect(2930, 4170, 3030, 4230)));
        // The special net's wire is hard although it lies inside the area.
        EXPECT_TRUE(has(metal1, Rect(2200, 4470, 2800, 4530)));
        // Extras outside the area stay hard, the pin-flagged one anyway; the
        // extra cut outside the area is an obstacle.
        EXPECT_TRUE(has(metal1, Rect(7000, 100, 7100, 200)));
        EXPECT_TRUE(has(metal1, Rect(7000, 1000, 7100, 1100)));
        EXPECT_TRUE(has(g.m_cutObstacles[0], Rect(7500, 500, 7540, 540)));
        EXPECT_EQ(soft.size(), 3u);
    }
    // Without the area everything of other nets is soft but the special
    // net and pin-flagged extras; extra cuts are left out.
    opt.softInArea = false;
    rtRoute3D r(cv, rt, "N", Point(100, 100), 0, Point(200, 100), 1, costs, opt);
    const rtGrid3D& g = *r.m_grid;
    EXPECT_EQ(g.m_metalObstacles[0], (std::vector<Rect>{Rect(2200, 4470, 2800, 4530), Rect(7000, 1000, 7100, 1100)}));
    EXPECT_TRUE(g.m_cutObstacles[0].empty());
    EXPECT_TRUE(has(boxes(r), Rect(6930, 30, 7170, 270)));
    EXPECT_EQ(r.m_softPads.size(), r.m_options.costBoxes.size());

    // A lowest layer without a pitch under a window two billion units wide:
    // the soft-pad bins stay few and still find the pads.
    rt.m_layers[0].m_pitch = 0;
    rtRoute3D wide(cv, rt, Rect(-1000000000, -1000000000, 1000000000, 1000000000), 0, 1, {}, costs, opt, nullptr);
    ASSERT_FALSE(wide.m_softPads.empty());
    EXPECT_LE(int64_t(wide.m_softNx) * wide.m_softNy, 250000);
    EXPECT_TRUE(wide.softPadHit(0, Rect(7050, 150, 7060, 160)));
    EXPECT_FALSE(wide.softPadHit(0, Rect(-900000000, 150, -899999990, 160)));
}

// A blockage holding two pins of one placement: the net that owns one of
// them gets its corridor widened by the spacing, and the spacing tables see
// the blockage whole but for that corridor.
TEST_F(rtRoute3DObstacles, blockageCorridors)
{
    cdb::cellView* blk = master("blk");
    cdb::net* a = blk->dbCreateNet("A");
    cdb::net* b = blk->dbCreateNet("B");
    blk->dbCreatePort(blk->dbCreatePin("A", a, INPUT), reinterpret_cast<cdb::shape*>(rect(blk, Rect(100, 100, 200, 150), pin1, a)));
    blk->dbCreatePort(blk->dbCreatePin("B", b, INPUT), reinterpret_cast<cdb::shape*>(rect(blk, Rect(850, 300, 950, 350), pin1, b)));
    rect(blk, Rect(0, 0, 1000, 400), blk1, nullptr);
    blk->update(false);
    cdb::inst* i1 = cv->dbCreateInst(lib, "blk", "layout", Point(1000, 2000), R0, 1.0, "I1");
    cv->dbCreateNet("N")->dbCreateInstPin(i1, "A");
    cv->dbCreateNet("O")->dbCreateInstPin(i1, "B");
    cv->dbCreateNet("X");
    buildTech();
    rt.m_layers[0].m_tableLengths = {0};
    rt.m_layers[0].m_tableWidths = {0, 300};
    rt.m_layers[0].m_tableSpacings = {70, 150};
    rtFixedShapes fixed(cv, rt);
    ASSERT_EQ(fixed.m_corridors, 2);

    rtRoute3D::Options opt;
    opt.layersAbove = 0;
    opt.findTerminals = false;
    opt.useWindow = true;
    opt.window = Rect(0, 0, 4000, 4000);
    opt.fixedShapes = &fixed;
    opt.ownCorridors = true;
    const Rect pinA(1100, 2100, 1200, 2150), pinB(1850, 2300, 1950, 2350);
    // Pin A's corridor runs down (left and bottom tie), pin B's up.
    const std::vector<Rect> asIndexed{Rect(1000, 2000, 1100, 2150), Rect(1200, 2000, 2000, 2150),
                                      Rect(1000, 2150, 2000, 2300), Rect(1000, 2300, 1850, 2400),
                                      Rect(1950, 2300, 2000, 2400)};
    const struct {
        const char* net;
        bool corridors;
        std::vector<Rect> blockage;
    } cases[] = {
        {"X", true, asIndexed},
        {"N", false, asIndexed},
        {"N", true,
         {Rect(1000, 2000, 1030, 2150), Rect(1270, 2000, 2000, 2150), Rect(1000, 2150, 2000, 2300),
          Rect(1000, 2300, 1850, 2400), Rect(1950, 2300, 2000, 2400)}},
    };
    for (const auto& c : cases) {
        opt.ownCorridors = c.corridors;
        rtRoute3D r(cv, rt, c.net, Point(100, 100), 0, Point(200, 100), 0, costs, opt);
        std::vector<Rect> metal = r.m_grid->m_metalObstacles[0];
        const bool own = std::string(c.net) == "N";
        EXPECT_EQ(has(metal, pinA), !own) << c.net;
        EXPECT_TRUE(has(metal, pinB)) << c.net;
        metal.erase(std::remove_if(metal.begin(), metal.end(), [&](const Rect& m) { return m == pinA || m == pinB; }),
                    metal.end());
        auto less = [](const Rect& p, const Rect& q) { return std::tie(p.x1, p.y1, p.x2, p.y2) < std::tie(q.x1, q.y1, q.x2, q.y2); };
        std::vector<Rect> want = c.blockage;
        std::sort(metal.begin(), metal.end(), less);
        std::sort(want.begin(), want.end(), less);
        EXPECT_EQ(metal, want) << c.net << c.corridors;
    }
    // Spacing-table mode: the blockage's table obstacles have only the own
    // pin's corridor (margin: the largest spacing, 150) cut, at width 400.
    opt.tableMode = true;
    rtRoute3D r(cv, rt, "N", Point(100, 100), 0, Point(200, 100), 0, costs, opt);
    std::vector<std::pair<Rect, int>> table = r.m_grid->m_tableObstacles[0];
    const std::vector<std::pair<Rect, int>> want{{Rect(1000, 2150, 2000, 2400), 400},
                                                 {Rect(1350, 2000, 2000, 2150), 400}};
    auto pieces = [](std::vector<std::pair<Rect, int>> v) {
        std::vector<std::tuple<int, int, int, int, int>> out;
        for (const auto& [q, w] : v)
            if (w == 400)
                out.emplace_back(q.x1, q.y1, q.x2, q.y2, w);
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(pieces(table), pieces(want));
}

// Top-level via instances of two vias in all eight orientations, some twice,
// one upright at the origin 0, 0: every shape of each lands where the
// instance's own orientation and origin place it, through the hierarchy
// and through the fixed-shape index.
TEST_F(rtRoute3DObstacles, turnedViaInstancesPlaceEveryShape)
{
    const orient_t orients[] = {R0, R90, R180, R270, MX, MXR90, MY, MYR90};
    std::vector<const cdb::dbObj*> vias;
    vias.push_back(via(cv, "VB", Point(0, 0), R0, nullptr));
    for (int k = 0; k < 16; ++k)
        for (const char* name : {"VA", "VB"})
            vias.push_back(via(cv, name, Point(700 + 400 * (k % 8), 1500 + 1200 * (k / 8) + (name[1] == 'B') * 500),
                               orients[k % 8], nullptr));
    buildTech();
    rtFixedShapes fixed(cv, rt);
    std::vector<Rect> metal[3], cuts[2];
    for (const cdb::dbObj* obj : vias) {
        const auto* vi = static_cast<const cdb::viaInst*>(obj);
        const cdb::transform place(vi->orient(), 1.0, vi->origin());
        for (const cdb::via::layerEntry* e = vi->getVia()->layers(); e; e = e->m_next) {
            const Rect r = rtPlaceRect(e->m_rect, place);
            const int z = rt.layerIndex(e->m_layer);
            if (z >= 0)
                metal[z].push_back(r);
            for (int c = 0; z < 0 && c < 2; ++c)
                if (rt.m_cuts[size_t(c)].layer == e->m_layer)
                    cuts[c].push_back(r);
        }
    }
    auto sortedList = [](std::vector<Rect> v) {
        std::sort(v.begin(), v.end(), [](const Rect& a, const Rect& b) {
            return std::tie(a.x1, a.y1, a.x2, a.y2) < std::tie(b.x1, b.y1, b.x2, b.y2);
        });
        return v;
    };
    for (bool useIndex : {false, true}) {
        const rtRoute3D::Options opt = windowed(2, useIndex ? &fixed : nullptr);
        rtRoute3D r(cv, rt, "N", Point(100, 100), 0, Point(200, 100), 0, costs, opt);
        const rtGrid3D& g = *r.m_grid;
        ASSERT_EQ(g.m_zhi, 2);
        for (int z = 0; z < 3; ++z)
            EXPECT_EQ(sortedList(g.m_metalObstacles[size_t(z)]), sortedList(metal[z])) << useIndex << " layer " << z;
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(sortedList(g.m_cutObstacles[size_t(c)]), sortedList(cuts[c])) << useIndex << " cut " << c;
    }
}

// A generated hierarchy: leaf masters with pins on two layers, blockages
// apart from them and turned via instances; a middle master holding leaves;
// a top with placements in all eight orientations, nets that join the
// placements' pins, netted wires and via instances of its own.
class rtRoute3DTwoWays : public rtRoutedDesignFixture {
protected:
    void SetUp() override
    {
        rtRoutedDesignFixture::SetUp();
        std::mt19937 rng(17);
        const orient_t orients[] = {R0, R90, R180, R270, MX, MXR90, MY, MYR90};
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        const char* leaves[] = {"leaf0", "leaf1", "leaf2"};
        for (const char* name : leaves) {
            cdb::cellView* m = master(name);
            cdb::net* a = m->dbCreateNet("A");
            cdb::net* b = m->dbCreateNet("B");
            cdb::pin* ap = m->dbCreatePin("A", a, INPUT);
            cdb::pin* bp = m->dbCreatePin("B", b, INPUT);
            m->dbCreatePort(ap, reinterpret_cast<cdb::shape*>(rect(m, Rect(pick(0, 300), 100, 500, 330), pin1, a)));
            m->dbCreatePort(bp, reinterpret_cast<cdb::shape*>(rect(m, Rect(700, pick(0, 200), 780, 600), m2, b)));
            rect(m, Rect(100, 400, 400, 460), m1, a);
            // Blockages away from the pins of their layer.
            rect(m, Rect(0, 700, pick(300, 900), 900), blk1, nullptr);
            rect(m, Rect(100, 700, 300, pick(800, 1000)), blk2, nullptr);
            rect(m, Rect(600, 700, 900, 760), m1, nullptr);
            via(m, "VA", Point(pick(200, 800), 450), orients[pick(0, 7)], b);
            via(m, "VB", Point(850, 200), orients[pick(0, 7)], nullptr);
            rect(m, Rect(0, 0, 1000, 1000), 4079, nullptr);
            m->update(false);
        }
        cdb::cellView* mid = master("mid");
        mid->dbCreateInst(lib, "leaf0", "layout", Point(0, 0), R90, 1.0, "L0");
        mid->dbCreateInst(lib, "leaf1", "layout", Point(1500, 200), MY, 1.0, "L1");
        rect(mid, Rect(0, 1200, 2500, 1260), m1, nullptr);
        via(mid, "VA", Point(1200, 1400), R270, nullptr);
        mid->update(false);

        cv->dbCreateRect(Rect(0, 0, 30000, 30000), 4079, false);
        std::vector<cdb::net*> nets;
        for (int k = 0; k < 6; ++k)
            nets.push_back(cv->dbCreateNet(testName("T", k).c_str()));
        const char* masters[] = {"leaf0", "leaf1", "leaf2", "mid"};
        for (int k = 0; k < 40; ++k) {
            const std::string name = testName("I", k);
            const char* m = masters[k % 4];
            cdb::inst* in = cv->dbCreateInst(lib, m, "layout", Point(1500 + 3300 * (k % 8), 1500 + 3300 * (k / 8)),
                                             orients[(k / 4) % 8], 1.0, name.c_str());
            ASSERT_NE(in, nullptr);
            if (k % 4 != 3) {
                nets[size_t(pick(0, 5))]->dbCreateInstPin(in, "A");
                nets[size_t(pick(0, 5))]->dbCreateInstPin(in, "B");
            }
        }
        for (int k = 0; k < 60; ++k) {
            const int x = pick(0, 28000), y = pick(0, 28000);
            cdb::net* n = nets[size_t(k % 6)];
            switch (k % 4) {
            case 0: wire(cv, Point(x, y), Point(x + pick(200, 3000), y), m1, 60, n); break;
            case 1: wire(cv, Point(x, y), Point(x, y + pick(200, 3000)), m2, 70, n); break;
            case 2: rect(cv, Rect(x, y, x + pick(50, 400), y + pick(50, 400)), k % 8 == 2 ? pin1 : m3, n); break;
            default: via(cv, k % 8 == 3 ? "VA" : "VB", Point(x, y), R0, k % 3 ? n : nullptr); break;
            }
        }
        buildTech();
        // Line-end rules, so that keepouts take part in the comparison.
        rt.m_layers[0].m_eolSpace = 90;
        rt.m_layers[0].m_eolWidth = 80;
        rt.m_layers[0].m_eolWithin = 30;
        rt.m_layers[1].m_eolSpace = 100;
        rt.m_layers[1].m_eolWidth = 90;
        rt.m_layers[1].m_eolWithin = 35;
        cv->dbPrepareSearch();
        fixed = std::make_unique<rtFixedShapes>(cv, rt);
        windows.clear();
        for (int k = 0; k < 16; ++k) {
            const int x = pick(-2000, 27000), y = pick(-2000, 27000);
            windows.push_back(Rect(x, y, x + pick(0, 6000), y + pick(0, 6000)));
        }
        windows.push_back(Rect(5000, 5000, 5000, 5000));
    }

    std::unique_ptr<rtGrid3D> grid(const Rect& w, const rtRoute3D::Options& o)
    {
        const std::vector<Rect> terminals{Rect(w.x1 + 10, w.y1 + 10, w.x1 + 90, w.y1 + 50)};
        return rtRoute3D::buildGrid(cv, rt, w, 0, 2, terminals, costs, o);
    }

    rtRoute3D::Costs costs;
    std::unique_ptr<rtFixedShapes> fixed;
    std::vector<Rect> windows;
};

TEST_F(rtRoute3DTwoWays, fixedShapesAgreeWithTheHierarchy)
{
    ASSERT_GT(fixed->numShapes(), 200u);
    EXPECT_EQ(fixed->m_corridors, 0);
    rtRoute3D::Options hier, index;
    index.fixedShapes = fixed.get();
    size_t obstacles = 0;
    for (const Rect& w : windows) {
        std::string why;
        auto a = grid(w, hier), b = grid(w, index);
        EXPECT_TRUE(a->sameAs(*b, &why)) << w.x1 << "," << w.y1 << ": " << why;
        for (const auto& list : a->m_metalObstacles)
            obstacles += list.size();
    }
    EXPECT_GT(obstacles, 100u);
    // Connections of a net: own pins inside placements are marked the same.
    for (int k = 0; k < 6; ++k) {
        const std::string net = testName("T", k);
        const Point from(1500 + 3300 * k, 1600 + 1700 * k), to(from.x + 2500, from.y + 3000);
        rtRoute3D a(cv, rt, net.c_str(), from, 0, to, 1, costs, hier);
        rtRoute3D b(cv, rt, net.c_str(), from, 0, to, 1, costs, index);
        std::string why;
        EXPECT_TRUE(a.m_grid->sameAs(*b.m_grid, &why)) << net << ": " << why;
        EXPECT_EQ(a.m_ownMarks, b.m_ownMarks) << net;
        EXPECT_FALSE(a.m_ownPins.empty());
    }
}

// Leaving nets out and adding their collected shapes afterwards gives the
// lattice that had them in from the start.
TEST_F(rtRoute3DTwoWays, collectedShapesMakeUpForLeftNets)
{
    std::vector<cdb::net*> left{cv->dbFindNetByName("T1"), cv->dbFindNetByName("T4")};
    for (bool useIndex : {false, true}) {
        rtRoute3D::Options all, without;
        all.fixedShapes = without.fixedShapes = useIndex ? fixed.get() : nullptr;
        without.leftNets = left;
        size_t collected = 0, pins = 0;
        for (const Rect& w : windows) {
            auto whole = grid(w, all);
            auto part = grid(w, without);
            rtGridShapes shapes;
            shapes.metal.push_back({0, Rect(1, 1, 2, 2), 0, 0}); // emptied first
            rtRoute3D::collectShapes(cv, rt, w, 0, 2, left, costs, all, shapes);
            collected += shapes.metal.size() + shapes.cuts.size();
            for (const auto& m : shapes.metal)
                pins += m.flag;
            rtRoute3D::addShapes(*part, shapes, costs, all, true);
            std::string why;
            EXPECT_TRUE(whole->sameAs(*part, &why)) << useIndex << " " << w.x1 << "," << w.y1 << ": " << why;
        }
        EXPECT_GT(collected, 20u) << useIndex;
        EXPECT_GT(pins, 3u) << useIndex;
    }
}

// One net's shapes collected from hits kept for several nets and areas are
// those collected from the design's own searches, in the same order: the
// kept hits are told apart by area and layer, and each net filters them.
TEST_F(rtRoute3DTwoWays, keptHitsCollectAsTheSearches)
{
    using Key = std::tuple<int, int, int, int, int, int, int>;
    auto keys = [](const rtGridShapes& s) {
        std::vector<Key> out;
        for (const auto& m : s.metal)
            out.emplace_back(0, m.layer, m.box.x1, m.box.y1, m.box.x2, m.box.y2, m.flag * 2 + m.minWidth);
        for (const auto& [cut, r] : s.cuts)
            out.emplace_back(1, cut, r.x1, r.y1, r.x2, r.y2, 0);
        return out;
    };
    rtHitCache kept;
    size_t collected = 0;
    for (bool wires : {true, false})
        for (const Rect& w : windows)
            for (int k = 0; k < 6; ++k) {
                const std::vector<cdb::net*> only{cv->dbFindNetByName(testName("T", k).c_str())};
                rtRoute3D::Options plain;
                plain.collectWires = wires;
                rtRoute3D::Options cached = plain;
                cached.hitCache = &kept;
                rtGridShapes want, got;
                rtRoute3D::collectShapes(cv, rt, w, 0, 2, only, costs, plain, want);
                rtRoute3D::collectShapes(cv, rt, w, 0, 2, only, costs, cached, got);
                EXPECT_EQ(keys(got), keys(want)) << wires << " " << w.x1 << "," << w.y1 << " T" << k;
                collected += want.metal.size();
            }
    EXPECT_GT(collected, 50u);
    EXPECT_FALSE(kept.entries.empty());
}

// Lattices built on eight threads are those built on one.
TEST_F(rtRoute3DTwoWays, threadsAgree)
{
    for (bool useIndex : {false, true}) {
        rtRoute3D::Options o;
        o.fixedShapes = useIndex ? fixed.get() : nullptr;
        std::vector<std::unique_ptr<rtGrid3D>> one, many(windows.size());
        for (const Rect& w : windows)
            one.push_back(grid(w, o));
        std::vector<std::thread> workers;
        for (size_t t = 0; t < 8; ++t)
            workers.emplace_back([&, t] {
                for (size_t k = t; k < windows.size(); k += 8)
                    many[k] = grid(windows[k], o);
            });
        for (std::thread& w : workers)
            w.join();
        for (size_t k = 0; k < windows.size(); ++k) {
            std::string why;
            EXPECT_TRUE(one[k]->sameAs(*many[k], &why)) << useIndex << " " << k << ": " << why;
        }
    }
}

} // namespace
