// Search-and-repair area patches: the union area against the polygon judge,
// the growth of a candidate (a layer width of 0 included), the spacing and
// line-end tests, and patches made on a design keeping their spacing to
// other nets' metal.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "db_CellView.h"
#include "db_Net.h"
#include "judge_Regions.h"
#include "rtCheckRules.h"
#include "rtDetailRouter.h"
#include "rtTech.h"
#include "rtTrPatchArea.h"
#include "rt_checkbrute.h"
#include "rt_trdesign.h"

namespace {

using cdb::Rect;

} // namespace

// The area of random rectangles' union equals the polygon judge's.
TEST(rtTrPatchArea, metalAreaEqualsTheJudge)
{
    std::mt19937 rng(5);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 40; ++round) {
        std::vector<Rect> rects;
        std::vector<judge::Polygon> polys;
        const int n = uni(0, 12);
        for (int i = 0; i < n; ++i) {
            const int x = uni(0, 400), y = uni(0, 400);
            const Rect r(x, y, x + uni(1, 200), y + uni(1, 200));
            rects.push_back(r);
            polys.push_back(rtBrutePolygon(r));
        }
        EXPECT_EQ(double(trMetalArea(rects)), judge::area(judge::unionOf(polys))) << round;
    }
}

// Growth: a base narrower than the layer is widened about its middle; the
// candidate grows in grid steps until the minimum area is met, up to four
// times, still made when short. A layer of width 0 grows by whole units
// instead of dividing by nothing.
TEST(rtTrPatchArea, growthSteps)
{
    rtTrPatchRules rules;
    rules.width = 100;
    rules.grid = 10;
    rules.minArea = 100000;
    const std::vector<Rect> rects = {Rect(0, 0, 200, 100)};
    // 20000 of 100000 present: need 80000 over a span of 100 -> 800 more.
    EXPECT_EQ(trGrowPatch(rules, rects, Rect(0, 0, 200, 100), true, 0, 80000), Rect(0, 0, 1000, 100));
    EXPECT_EQ(trGrowPatch(rules, rects, Rect(0, 0, 200, 100), true, 1, 80000), Rect(-800, 0, 200, 100));
    EXPECT_EQ(trGrowPatch(rules, rects, Rect(0, 0, 200, 100), true, 2, 80000), Rect(-400, 0, 600, 100));
    // Widened across: a base 40 high becomes 100 high about its middle.
    EXPECT_EQ(trGrowPatch(rules, rects, Rect(0, 30, 200, 70), true, 0, 0), Rect(0, 0, 200, 100));
    rtTrPatchRules zero = rules;
    zero.width = 0;
    const Rect grown = trGrowPatch(zero, {}, Rect(50, 50, 50, 50), false, 0, 400);
    EXPECT_GT(int64_t(grown.x2 - grown.x1) * (grown.y2 - grown.y1), 0);
    std::vector<Rect> cands;
    trPatchCandidates(zero, {Rect(0, 0, 10, 10)}, Rect(0, 0, 10, 10), true, 400, cands);
    EXPECT_FALSE(cands.empty());
}

// The spacing test: overlap and touching are blocked while a spacing is
// required; a corner exactly the spacing away diagonally is clear; the
// line-end test ignores a side inside the marker box.
TEST(rtTrPatchArea, spacingAndLineEndTests)
{
    rtLayer layer;
    layer.m_width = 100;
    layer.m_spacing = 100;
    const Rect c(0, 0, 100, 100);
    struct Case {
        Rect other;
        bool blocked;
    };
    for (const Case& k : {Case{Rect(50, 50, 150, 150), true}, Case{Rect(100, 0, 200, 100), true},
                          Case{Rect(199, 0, 300, 100), true}, Case{Rect(200, 0, 300, 100), false},
                          Case{Rect(160, 180, 260, 280), false}, Case{Rect(159, 179, 259, 279), true}})
        EXPECT_EQ(trSpacingBlocks(layer, layer.m_spacing, c, k.other), k.blocked)
            << k.other.x1 << "," << k.other.y1;
    rtTrPatchRules rules;
    rules.eolSpace = 120;
    rules.eolWidth = 110;
    rules.eolWithin = 30;
    // The candidate's east side is a line end beyond the marker box: metal
    // 50 beyond it conflicts; with the east side inside the box it does not.
    const Rect other(150, 20, 250, 80);
    EXPECT_TRUE(trEndConflict(rules, Rect(0, 0, 50, 100), c, other));
    EXPECT_FALSE(trEndConflict(rules, Rect(0, 0, 100, 100), c, other));
    rules.eolSpace = 0;
    EXPECT_FALSE(trEndConflict(rules, Rect(0, 0, 50, 100), c, other));
}

// On a routed design whose layers ask for a large minimum area, every patch
// made keeps its spacing to other nets' metal (the brute-force shorts and
// spacing of the design gain nothing), patches are counted, and a second
// call finds the area met where it patched.
TEST(rtTrPatchArea, patchesKeepTheirSpacing)
{
    rtTrRouted t;
    rtTrRoute(t, "trPatch", 30, 2, 0);
    rtDetailRouter& r = *t.r;
    for (rtLayer& l : t.d.tech.m_layers)
        l.m_minArea = int64_t(l.m_width) * l.m_width * 12;
    r.trDesignCheck("before", nullptr, nullptr);
    int areaMarkers = 0;
    for (const rtMarker& m : r.m_trMarkers)
        areaMarkers += m.type == 0;
    ASSERT_GT(areaMarkers, 0);
    std::vector<cdb::net*> nets;
    for (const auto& ns : r.m_nets)
        nets.push_back(ns.net);
    const auto before = rtBruteShortsAndSpacing(t.d.tech, rtBruteShapes(t.d.tech, nets));
    std::vector<Rect> areas;
    std::unordered_set<const cdb::net*> touched;
    const int n = r.trPatchArea(&areas, &touched);
    EXPECT_GT(n, 0);
    EXPECT_EQ(size_t(n), areas.size());
    EXPECT_FALSE(touched.empty());
    const auto after = rtBruteShortsAndSpacing(t.d.tech, rtBruteShapes(t.d.tech, nets));
    EXPECT_EQ(after.size(), before.size());
    r.trDesignCheck("patched", &areas, &touched);
    int left = 0;
    for (const rtMarker& m : r.m_trMarkers)
        left += m.type == 0;
    EXPECT_LT(left, areaMarkers);
}
