/*
 * Checks how the routing grid is assembled from a layout: cutting wires at the route box, choosing
 * coordinate lines, blocking edges around access points, and sorting drawn shapes into nets, pins,
 * fixed and special metal. The first tests call single steps or build without a design; the later
 * ones draw into a cell view, run build and read the grid's lists and the buildStats counters.
 * Settings taken from environment variables are tested by running the same test again in a child
 * process, with a marker variable that makes the child return before it starts children of its
 * own.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "rt_child.h"
#include "rtFixedShapes.h"
#include "rt_routedesign.h"
#include "rt_trgrid.h"

namespace {

using cdb::Point;
using cdb::Rect;
using Grid = rtTrGrid;
using Seg = Grid::Seg;

// Compares all eight fields, so a piece with the right end points but a wrong extension at a cut
// still counts as different.
bool trSameSeg(const Seg& a, const Seg& b)
{
    return a.z == b.z && a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2 && a.halfWidth == b.halfWidth
        && a.beginExt == b.beginExt && a.endExt == b.endExt;
}

TEST(rtTrGridBuild, CutAtBox)
{
    const Rect box(1000, 1000, 2000, 2000);
    struct Case {
        Seg seg;
        bool halfOpen;
        std::vector<Seg> inside, outside;
    } cases[] = {
        // Across the left border: cut at xlo, the cut ends get ext 30.
        {{0, 500, 1500, 1500, 1500, 30, 7, 9}, false, {{0, 1000, 1500, 1500, 1500, 30, 30, 9}},
         {{0, 500, 1500, 1000, 1500, 30, 7, 30}}},
        // Through both borders: three pieces sharing their cut coordinates.
        {{1, 1200, 800, 1200, 2300, 30, 5, 6}, false, {{1, 1200, 1000, 1200, 2000, 30, 30, 30}},
         {{1, 1200, 800, 1200, 1000, 30, 5, 30}, {1, 1200, 2000, 1200, 2300, 30, 30, 6}}},
        {{0, 500, 900, 900, 900, 30, 0, 0}, false, {}, {{0, 500, 900, 900, 900, 30, 0, 0}}},
        // On x = xhi: inside when closed; with halfOpen inside only when
        // wholly within the y range, else wholly fixed.
        {{1, 2000, 1200, 2000, 1800, 30, 1, 1}, false, {{1, 2000, 1200, 2000, 1800, 30, 1, 1}}, {}},
        {{1, 2000, 1200, 2000, 1800, 30, 1, 1}, true, {{1, 2000, 1200, 2000, 1800, 30, 1, 1}}, {}},
        {{1, 2000, 1200, 2000, 2500, 30, 1, 1}, true, {}, {{1, 2000, 1200, 2000, 2500, 30, 1, 1}}},
        // A point inside.
        {{0, 1500, 1500, 1500, 1500, 30, 30, 30}, false, {{0, 1500, 1500, 1500, 1500, 30, 30, 30}}, {}},
    };
    for (const Case& c : cases) {
        std::vector<Seg> in, out;
        Grid::cutAtBox(box, 30, c.seg, in, out, c.halfOpen);
        // Sizes are asserted, not merely expected: the loops below index the wanted pieces by the
        // result's size and would read past their end if more came back.
        ASSERT_EQ(in.size(), c.inside.size()) << c.seg.x1 << "," << c.seg.y1;
        ASSERT_EQ(out.size(), c.outside.size()) << c.seg.x1 << "," << c.seg.y1;
        for (size_t i = 0; i < in.size(); ++i)
            EXPECT_TRUE(trSameSeg(in[i], c.inside[i])) << c.seg.x1 << "," << c.seg.y1 << " inside " << i;
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_TRUE(trSameSeg(out[i], c.outside[i])) << c.seg.x1 << "," << c.seg.y1 << " outside " << i;
    }

    // addSeg files the pieces and the boundary pin where the wire leaves.
    rtGridTech t;
    Grid g(t.tech);
    g.routeBox = box;
    Grid::Net n;
    // No cut extension is passed here, unlike the 30 given to cutAtBox, so addSeg has to derive it
    // from the layer.
    g.addSeg(n, {0, 500, 1500, 1500, 1500, 20, 20, 20});
    ASSERT_EQ(n.segs.size(), 1u);
    ASSERT_EQ(n.extSegs.size(), 1u);
    EXPECT_EQ(n.segs[0].beginExt, 20) << "half the layer's width 40";
    // One pin, not two: the wire ends at 1500 inside the box, so x = 1000 is its one crossing.
    ASSERT_EQ(n.aps.size(), 1u);
    EXPECT_EQ(n.aps[0], (rtPoint3{1000, 1500, 0}));
}

TEST(rtTrGridBuild, CoordsEdgesAndAccess)
{
    rtGridTech t;
    // M2 (vertical) tracks at -1000, 2000 and 5000; the halo ends at 5000.
    t.tech.m_layers[1].m_tracks[0] = rtTracks{-1000, 3000, 3, false};
    Grid g(t.tech);
    g.routeBox = Rect(1000, 1000, 3000, 3000);
    g.extBox = Rect(-1000, -1000, 5000, 5000);
    Grid::CoordMap xm, ym;
    g.initCoords({}, xm, ym);
    // The maps go from a coordinate to its layers; at() throws on a missing key, so an absent line
    // fails the test as well as a false value.
    EXPECT_TRUE(xm.at(-1000).at(1)) << "a track at the halo's low edge";
    EXPECT_EQ(xm.at(5000).count(1), 0u) << "a track at the halo's high edge is left out";
    // The line at 5000 still exists, filed under -1 and not under the layer, so the halo's edge is
    // kept without becoming a track of M2.
    EXPECT_EQ(xm.at(5000).count(-1), 1u);
    EXPECT_TRUE(xm.at(2000).at(1));

    // A whole build without a design: access points with and without info.
    Grid b(t.tech);
    const std::vector<rtPoint3> points{{1500, 1500, 0}, {2000, 2100, 0}, {1800, 2400, 1}};
    // Two entries for three points, so the list may be shorter than the points; entry 0 keeps its
    // defaults and entry 1 belongs to (2000, 2100).
    std::vector<Grid::ApInfo> info(2);
    info[1].dirs = 1 | 4; // E and N
    info[1].viaUp = 1;
    b.build(nullptr, nullptr, Rect(1000, 1000, 3000, 3000), 2000, points, false, &info, nullptr);
    EXPECT_TRUE(b.apViasPlaced);
    Grid::Idx3 at;
    ASSERT_TRUE(b.mazeIdx(points[0], at));
    // No info for the first point beyond... it has an entry with dirs 0.
    for (auto d : {Grid::E, Grid::N, Grid::U}) {
        EXPECT_TRUE(b.nodes[b.nodeNum(at[0], at[1], 0)] & (Grid::blockE << d)) << d;
    }
    ASSERT_TRUE(b.mazeIdx(points[1], at));
    const uint64_t w = b.nodes[b.nodeNum(at[0], at[1], 0)];
    EXPECT_FALSE(w & Grid::blockE);
    EXPECT_FALSE(w & Grid::blockN);
    EXPECT_FALSE(w & Grid::blockU) << "a clean via up";
    // A node stores its edges to the east, north and up. The edge to the west is the east edge of
    // the neighbour at x - 1, and the edge to the south is the north edge of the one at y - 1.
    // dirs names neither direction, so both must be blocked.
    EXPECT_TRUE(b.nodes[b.nodeNum(at[0] - 1, at[1], 0)] & Grid::blockE) << "W";
    EXPECT_TRUE(b.nodes[b.nodeNum(at[0], at[1] - 1, 0)] & Grid::blockN) << "S";
    EXPECT_TRUE(b.apVias.empty()) << "the pair's chosen via is not recorded";

    // Without access point information, a layer-0 point is left by a via only.
    Grid c(t.tech);
    c.build(nullptr, nullptr, Rect(1000, 1000, 3000, 3000), 2000, {{1500, 1500, 0}}, false, nullptr, nullptr);
    ASSERT_TRUE(c.mazeIdx({1500, 1500, 0}, at));
    EXPECT_TRUE(c.nodes[c.nodeNum(at[0], at[1], 0)] & Grid::blockE);
    EXPECT_TRUE(c.nodes[c.nodeNum(at[0], at[1], 0)] & Grid::blockN);
    EXPECT_TRUE(c.nodes[c.nodeNum(at[0] - 1, at[1], 0)] & Grid::blockE);
    EXPECT_TRUE(c.nodes[c.nodeNum(at[0], at[1] - 1, 0)] & Grid::blockN);
    EXPECT_FALSE(c.nodes[c.nodeNum(at[0], at[1], 0)] & Grid::blockU);
    // Edges only inside the route box; off-track edges carry grid cost.
    EXPECT_TRUE(c.nodes[c.nodeNum(at[0], at[1], 0)] & Grid::edgeE);
    int outsideEdges = 0;
    for (int z = 0; z < c.nz(); ++z)
        for (int y = 0; y < c.ny(); ++y)
            for (int x = 0; x < c.nx(); ++x)
                if (c.nodes[c.nodeNum(x, y, z)] & 7 && (c.xs[x] < 1000 || c.xs[x] > 3000 || c.ys[y] < 1000 || c.ys[y] > 3000))
                    ++outsideEdges;
    EXPECT_EQ(outsideEdges, 0);

    // Set for the child started below, which has by now done the build that writes the log;
    // returning here keeps it from starting another child.
    if (std::getenv("TRGRID_LOG_CHILD"))
        return;
    const std::string err = testing::TempDir() + "trgrid_apdebug.txt";
    ASSERT_EQ(runChild("ZEVOZEDAR_TRGRID_APDEBUG=2000,2100 TRGRID_LOG_CHILD=1", "rtTrGridBuild.CoordsEdgesAndAccess", err),
              0);
    std::ifstream in(err);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The 5 is the 1 | 4 given as dirs for the second point.
    EXPECT_NE(text.find("APDEBUG 2000,2100 z0 dirs 5 viaUp 1: V1 clean(given) V1S clean\n"), std::string::npos) << text;
}

// Adds nothing to the fixture but its own suite name, which the child runs use in their test
// filter.
class rtTrGridBuildDesign : public rtRoutedDesignFixture {};

TEST_F(rtTrGridBuildDesign, CollectSplitAndDiagonal)
{
    cdb::net* a = cv->dbCreateNet("A");
    cdb::net* d = cv->dbCreateNet("D");
    cdb::net* b = cv->dbCreateNet("B");
    // Two pieces of A inside the box, apart; a diagonal piece of D.
    wire(cv, Point(1200, 1400), Point(1600, 1400), m1, 60, a);
    wire(cv, Point(2200, 2400), Point(2600, 2400), m1, 60, a);
    wire(cv, Point(0, 1800), Point(1700, 1800), m1, 60, b);
    // The first leg is diagonal and the second vertical, so one path yields both a patch and a
    // segment.
    cdb::Point diag[3] = {Point(1300, 2000), Point(1500, 2200), Point(1500, 2600)};
    cdb::path* p = cv->dbCreatePath(diag, 3, m1, 60, PATH_FLUSH, 0, 0);
    p->setNet(d, false);
    rect(cv, Rect(-3000, -3000, 6000, 6000), 4079, nullptr);
    buildTech();

    Grid::Given given;
    // Each part lists shapes as layer and box. The boxes are the outlines of A's two wires: y 1400
    // with width 60 gives 1370..1430.
    given[a] = {{{0, Rect(1200, 1370, 1600, 1430)}}, {{0, Rect(2200, 2370, 2600, 2430)}}};
    Grid g(rt);
    g.build(cv, nullptr, Rect(1000, 1000, 3000, 3000), 2000, {}, false, nullptr, &given);
    // Child run with splitting off: A must stay one net that carries both part numbers. It returns
    // here because the checks further down expect the split, and so that it starts no children.
    if (const char* mode = std::getenv("TRGRID_SPLIT_OFF_CHILD"); mode && *mode) {
        const int ia = g.netIndex(a);
        const bool one = std::count_if(g.nets.begin(), g.nets.end(), [a](const Grid::Net& n) { return n.net == a; }) == 1;
        EXPECT_TRUE(one);
        EXPECT_EQ(g.nets[size_t(ia)].parts, (std::vector<int>{0, 1}));
        return;
    }
    const int da = g.netIndex(d);
    ASSERT_GE(da, 0);
    ASSERT_EQ(g.nets[size_t(da)].extPatches.size(), 1u) << "a diagonal segment is a fixed patch";
    EXPECT_EQ(g.nets[size_t(da)].segs.size(), 1u);
    int aNets = 0;
    for (const Grid::Net& n : g.nets)
        if (n.net == a) {
            ++aNets;
            EXPECT_EQ(n.parts.size(), 1u);
        }
    EXPECT_EQ(aNets, 2) << "two given parts apart split the net";
    // The wire entering across the left border: piece, pin, outside piece.
    const Grid::Net& crossing = g.nets[size_t(g.netIndex(b))];
    ASSERT_EQ(crossing.extSegs.size(), 1u);
    EXPECT_EQ(crossing.extSegs[0].x2, 1000);
    EXPECT_EQ(crossing.aps, (std::vector<rtPoint3>{{1000, 1800, 0}}));
    // Two wires of A, one of B and both legs of D's path: the diagonal leg counts as a wire
    // although it ends up as a patch.
    EXPECT_EQ(g.buildStats[1], 5) << "wires";
    EXPECT_EQ(g.buildStats[0], 3) << "nets as collected, before splitting";
    EXPECT_EQ(g.buildStats[4], 1) << "boundary pins";
    if (std::getenv("TRGRID_LOG_CHILD"))
        return;
    const std::string err = testing::TempDir() + "trgrid_splitlog.txt";
    // X names no net here, so the list has to be read past an unknown name to reach A. B is not
    // listed and must not be logged.
    ASSERT_EQ(runChild("ZEVOZEDAR_TRGRID_SPLITLOG=X,A TRGRID_LOG_CHILD=1", "rtTrGridBuildDesign.CollectSplitAndDiagonal", err),
              0);
    std::ifstream in(err);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("SPLIT A box 1000,1000: seg 0 root 0: z0 1200,1370 1600,1430\n"), std::string::npos) << text;
    // The item numbers fit A's two segments being 0 and 1 and the two given boxes 2 and 3. The
    // second box lies apart from the first, hence the other root.
    EXPECT_NE(text.find("SPLIT A box 1000,1000: pin 3 root 1: z0 2200,2370 2600,2430\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("SPLIT B"), std::string::npos);
    // This child does not get TRGRID_LOG_CHILD; it leaves through the earlier branch instead. Its
    // exit status is the whole result, so no log file is passed.
    EXPECT_EQ(runChild("ZEVOZEDAR_TRGRID_SPLIT=0 TRGRID_SPLIT_OFF_CHILD=1",
                       "rtTrGridBuildDesign.CollectSplitAndDiagonal"),
              0)
        << "with splitting off: one net with parts 0 and 1";
}

TEST_F(rtTrGridBuildDesign, SupplyPinsBecomeRails)
{
    // A master with a supply pin of two bars touching along x.
    cdb::cellView* m = master("PW");
    cdb::net* vdd = m->dbCreateNet("VDD");
    cdb::pin* pin = m->dbCreatePin("VDD", vdd, INOUT);
    pin->setUse(4);
    // The bars share the edge y = 100 and overlap nowhere, so touching alone has to be enough for
    // them to be joined.
    for (const Rect& r : {Rect(0, 0, 1000, 100), Rect(0, 100, 1000, 200)})
        m->dbCreatePort(pin, reinterpret_cast<cdb::shape*>(rect(m, r, pin1, vdd)));
    m->update(false);
    cv->dbCreateInst(lib, "PW", "layout", Point(1500, 1500), R0, 1.0, "p0");
    rect(cv, Rect(-3000, -3000, 6000, 6000), 4079, nullptr);
    buildTech();
    const rtFixedShapes fixed(cv, rt);
    for (bool block : {false, true}) {
        Grid g(rt);
        g.blockSupply = block;
        g.build(cv, &fixed, Rect(1000, 1000, 3000, 3000), 2000, {}, false, nullptr, nullptr);
        std::vector<Rect> rails;
        for (const Grid::Fixed& f : g.specialShapes)
            if (f.rail)
                rails.push_back(f.box);
        // Without blocking, the bars stay ordinary instance pins; with it they move to
        // specialShapes as rails and instPins is left empty.
        if (!block) {
            EXPECT_TRUE(rails.empty());
            EXPECT_EQ(g.instPins.size(), 2u);
            continue;
        }
        EXPECT_TRUE(g.instPins.empty());
        // Both bars (in the index's order), then their joint, wider than either.
        ASSERT_EQ(rails.size(), 3u);
        // The order of the two bars is not relied on, so a copy is sorted; the joint, however,
        // must come third.
        std::vector<Rect> bars(rails.begin(), rails.begin() + 2);
        std::sort(bars.begin(), bars.end(), [](const Rect& a, const Rect& b) { return a.y1 < b.y1; });
        EXPECT_EQ(bars, (std::vector<Rect>{Rect(1500, 1500, 2500, 1600), Rect(1500, 1600, 2500, 1700)}));
        // The joint is 200 high where each bar is 100; a spacing lookup by width would get too
        // small a width from the bars alone.
        EXPECT_EQ(rails[2], Rect(1500, 1500, 2500, 1700));
        EXPECT_EQ(g.buildStats[8], 2);
    }
}

TEST_F(rtTrGridBuildDesign, CollectFixedShapesAndPadCrossings)
{
    cdb::net* a = cv->dbCreateNet("A");
    cdb::net* p = cv->dbCreateNet("P");
    cdb::net* sp = cv->dbCreateNet("S");
    sp->setSpecial(true);
    rect(cv, Rect(2000, 2000, 2200, 2100), blk1, nullptr);      // a blockage
    rect(cv, Rect(1500, 2500, 1560, 2560), pin1, p);            // a top-level pin
    rect(cv, Rect(2500, 2500, 2560, 2560), pin2, nullptr);      // a net-less pin shape: a blockage
    rect(cv, Rect(1000, 2800, 3000, 2900), m1, sp);             // special metal
    rect(cv, Rect(2600, 1200, 2700, 1300), m1, a);              // a patch of A inside
    // A via of A just inside the left border whose M1 pad reaches out onto
    // A's wire outside the box.
    via(cv, "VA", Point(1020, 1500), R0, a);
    // The wire stops at 990, short of the border at 1000, so the boundary pin has to come from the
    // via's pad, which starts at 970 and overlaps the wire's last 20.
    wire(cv, Point(500, 1500), Point(990, 1500), m1, 60, a);
    via(cv, "VA", Point(2400, 2850), R0, sp);
    rect(cv, Rect(-3000, -3000, 6000, 6000), 4079, nullptr);
    buildTech();

    Grid g(rt);
    g.build(cv, nullptr, Rect(1000, 1000, 3000, 3000), 2000, {}, false, nullptr, nullptr);
    ASSERT_EQ(g.fixedShapes.size(), 2u);
    EXPECT_EQ(g.fixedShapes[0].box, Rect(2000, 2000, 2200, 2100)) << "M1's boundary shape";
    EXPECT_EQ(g.fixedShapes[1].box, Rect(2500, 2500, 2560, 2560)) << "M2's net-less pin shape";
    ASSERT_EQ(g.pins.size(), 1u);
    EXPECT_EQ(g.pins[0].owner, p);
    // Special metal, and the special via's pads.
    ASSERT_GE(g.specialShapes.size(), 3u);
    EXPECT_EQ(std::count_if(g.specialShapes.begin(), g.specialShapes.end(), [](const Grid::Fixed& f) { return f.specialVia; }), 2);
    const int ia = g.netIndex(a);
    ASSERT_GE(ia, 0);
    const Grid::Net& na = g.nets[size_t(ia)];
    ASSERT_EQ(na.vias.size(), 1u);
    ASSERT_EQ(na.patches.size(), 1u);
    ASSERT_EQ(na.extSegs.size(), 1u);
    ASSERT_EQ(g.stubs.size(), 1u) << "the pad's part beyond the border touches the wire";
    EXPECT_EQ(g.stubs[0].net, a);
    EXPECT_EQ(g.stubs[0].x, 1000);
    EXPECT_EQ(g.stubs[0].y, 1500);
    EXPECT_EQ(g.stubs[0].box, Rect(970, 1470, 1000, 1530));
    EXPECT_EQ(na.aps, (std::vector<rtPoint3>{{1000, 1500, 0}}));
    ASSERT_EQ(na.extPatches.size(), 1u);
    // The first number is taken from the grid itself, the others follow from the drawing. The
    // special net's metal and via are counted in places of their own, so wires, vias and patches
    // stay at the one each that A has. The two blockages are the M1 shape and the net-less pin
    // shape.
    const std::array<int, 11> stats{int(g.nets.size()), 1, 1, 1, 1, 2, 0, 1, 1, 1, 0};
    EXPECT_EQ(g.buildStats, stats) << "nets wires vias patches boundary blockages instpins toppins special specialvias fixedvias";
    // The boundary pin is a grid node.
    Grid::Idx3 at;
    EXPECT_TRUE(g.mazeIdx({1000, 1500, 0}, at));
}

} // namespace

#include "rtFixedShapes.h"
#include "rt_detaildesign.h"

namespace {

// The generated detail design: instance pins come from the fixed-shape
// index, placed, and are found again as the nets' own pin shapes.
TEST(rtTrGridBuildInstances, PinsAndOwnPins)
{
    rtDetailDesign d;
    rtDetailDesignSpec spec;
    spec.route = false;
    rtMakeDetailDesign(d, "rtTrGridBuildInstances", spec);
    const rtFixedShapes fixed(d.top, d.tech);
    const Rect die = d.top->bBox();
    Grid g(d.tech);
    g.build(d.top, &fixed, die, 2000, {}, false, nullptr, nullptr);
    EXPECT_GT(g.buildStats[6], 0) << "instance pins";
    ASSERT_FALSE(g.instPins.empty());
    EXPECT_TRUE(std::all_of(g.instPins.begin(), g.instPins.end(), [](const Grid::Fixed& f) { return f.obj && f.owner; }));
    // A net's own pin shapes are instance pins of its own placements.
    size_t owned = 0;
    std::vector<const Grid::Fixed*> own;
    for (const Grid::Net& n : g.nets) {
        g.ownPinShapes(n.net, own);
        for (const Grid::Fixed* f : own)
            EXPECT_TRUE(f->obj || f->owner == n.net) << "an instance pin of the net's placements, or its own pin";
        owned += own.size();
    }
    // With no routing asked for, g.nets need not cover all nets of the design, so its net table is
    // walked as well; the check that own pin shapes are found rests on both sums.
    cdb::dbNameForEach(d.top->netTable(), [&](cdb::net* n) {
        g.ownPinShapes(n, own);
        owned += own.size();
    });
    EXPECT_GT(owned, 0u);

}

} // namespace
