#include <gtest/gtest.h>

#include "rt_trgrid.h"

namespace {

using cdb::Rect;
using Grid = rtTrGrid;
using Idx3 = Grid::Idx3;

TEST(rtTrGridPatch, PatchLengthAndPlace)
{
    rtGridTech t;
    t.tech.m_layers[0].m_width = 100;
    t.tech.m_grid = 5;
    Grid g(t.tech);
    rtTrLayOut(g, rtTrLines(0, 1000, 100), rtTrLines(0, 1000, 100));
    std::vector<Grid::Patch> out;
    g.addPatchMetal({3, 3, 0}, {3, 3, 0}, 1, true, false, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].second, Rect(295, 250, 300, 350)) << "need 1, width 100, grid 5: length 5 towards smaller x";
    // A drc counter on the low side sends the patch the other way.
    g.modPlanar(2, 3, 0, 1);
    out.clear();
    g.addPatchMetal({3, 3, 0}, {3, 3, 0}, 10000, true, false, out);
    EXPECT_EQ(out[0].second, Rect(300, 250, 400, 350));

    // A zero width counts as 1 where it divides.
    rtGridTech z;
    z.tech.m_layers[0].m_width = 0;
    Grid h(z.tech);
    rtTrLayOut(h, rtTrLines(0, 1000, 100), rtTrLines(0, 1000, 100));
    out.clear();
    h.addPatchMetal({3, 3, 0}, {3, 3, 0}, 70, true, false, out);
    EXPECT_EQ(out[0].second, Rect(230, 300, 300, 300));
}

TEST(rtTrGridPatch, RunsAndEnds)
{
    rtGridTech t;
    t.tech.m_layers[0].m_minArea = 100000; // M1 width 40, horizontal
    t.tech.m_layers[1].m_minArea = 5000;   // M2 width 50, vertical
    Grid g(t.tech);
    rtTrLayOut(g, rtTrLines(0, 2000, 100), rtTrLines(0, 2000, 100));
    const std::vector<Idx3> straight{{5, 1, 0}, {0, 1, 0}};
    std::vector<Grid::Patch> out;
    g.patchMinArea(straight, {}, out);
    EXPECT_TRUE(out.empty()) << "a start without an entry counts as satisfied";

    // Start 1000, wire 500 x 40, end entry 50000: 29000 short.
    g.patchMinArea(straight, {{{5, 1, 0}, 1000}, {{0, 1, 0}, 50000}}, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], (Grid::Patch{0, Rect(500, 80, 1225, 120)})) << "away from the low border";
    out.clear();
    g.patchMinArea(straight, {{{5, 1, 0}, 1000}, {{0, 1, 0}, 80000}}, out);
    EXPECT_TRUE(out.empty());

    // Both ends leave the route box: the run's start takes it.
    g.routeBox = Rect(0, 0, 500, 2000);
    g.patchMinArea(straight, {{{5, 1, 0}, 1000}, {{0, 1, 0}, 50000}}, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].second, Rect(500, 80, 1225, 120));
    g.routeBox = Rect(0, 0, 2000, 2000);

    // A stack from M1 to M3 at one point: the M2 run is the half top pad of
    // V1 (1200) and the half bottom pad of V2 (1750), short of 5000 by
    // 5000 - min(1200, 1750); length 3800 / 50 = 76, on a tie downwards.
    out.clear();
    g.patchMinArea({{4, 4, 0}, {4, 4, 2}}, {}, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], (Grid::Patch{1, Rect(375, 324, 425, 400)}));
    EXPECT_EQ(g.halfViaEncArea(0, false), 1200);
    EXPECT_EQ(g.halfViaEncArea(1, true), 1750);
    EXPECT_EQ(g.halfViaEncArea(2, true), 0);
}

} // namespace
