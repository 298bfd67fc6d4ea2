// Via evaluation: the cheapest and earliest variant at own metal, and the
// net's own wide metal next to a pad under the spacing table.

#include <gtest/gtest.h>

#include <vector>

#include "rtGrid3D.h"
#include "rtRoute3D.h"
#include "rtRouteSearch.h"
#include "rt_searchscene.h"

using cdb::Point;
using cdb::Rect;

// At (240,200), the end of an own M1 wire with a second own wire 40 below,
// the first choice is refused (foreign metal 38 from its lower pad). The
// variants' lower pads lie inside the wire (cost 0), stick out of it (own
// near, 4 pitches) or open a gap to the wire below (own gap, 32 pitches):
// the cheapest is pushed, the earliest of equals.
TEST(rtRoute3DVias, cheapestEarliestVariant)
{
    const Rect inside(-20, -20, 20, 20), near(-20, -10, 20, 30), gap(-20, -50, 20, 20);
    const struct {
        std::vector<Rect> variants;
        int want;
    } cases[] = {{{near, gap, inside}, 3}, {{gap, near, near}, 2}, {{gap, gap, near}, 3}, {{gap, gap}, 1}};
    for (const auto& c : cases) {
        rtGridTech t;
        std::vector<cdb::via*> choices{t.tech.m_cuts[0].via};
        for (const Rect& pad : c.variants)
            choices.push_back(t.via("VX", 10, pad, 11, {-10, -10, 10, 10}, 12, {-20, -30, 20, 30}));
        t.cut(0, 11, 40, choices);
        rtGrid3D grid(t.tech, Rect(0, 0, 1000, 1000), 0, 2, {}, 0, false, nullptr);
        const size_t cur = grid.node(grid.nearestX(240), grid.nearestY(200), 0);
        const size_t above = grid.node(grid.nearestX(240), grid.nearestY(200), 1);
        grid.addMetalObstacle(0, Rect(308, 180, 400, 220), false);
        grid.m_flags[cur] |= rtGrid3D::ViaUp;
        rtRoute3D::Options o;
        o.findTerminals = false;
        o.eolKeepouts = false;
        o.ownVariants = true;
        o.ownGapCost = true;
        rtRoute3D route(nullptr, t.tech, grid, "N", Point(0, 0), 0, Point(0, 0), 0, rtRoute3D::Costs(), o);
        route.m_layerRects[0] = {Rect(100, 180, 260, 220), Rect(100, 100, 260, 140)};
        route.m_ownMarks[cur] = 1;
        HandSearch h(route, grid);
        h.s.buildOwnSets();
        h.expandAt(grid, cur);
        h.s.tryVia(0, cur, above, above);
        ASSERT_EQ(h.open.size(), 1u) << c.want;
        const double extra[] = {0.0, 4 * 120.0, 32 * 120.0};
        const Rect& chosen = c.variants[size_t(c.want - 1)];
        const double want = 400 + (chosen == inside ? extra[0] : chosen == near ? extra[1] : extra[2]);
        EXPECT_EQ(h.open.top().g, want) << c.want;
        EXPECT_EQ(h.ws.m_variant[above], c.want);
    }
}

// Own M2 rectangles 60 wide side by side make metal 120 wide next to a pad;
// foreign metal 52 from it keeps the base spacing (45) but not the table's
// spacing for that width (60). The right column is two rectangles, so that
// no single own rectangle excuses the clash.
TEST(rtRoute3DVias, ownWideClear)
{
    const std::vector<Rect> own{Rect(1000, 1000, 1060, 1600), Rect(1060, 1000, 1120, 1420),
                                Rect(1060, 1420, 1120, 1600)};
    const Rect pad(1000, 1550, 1120, 1650);
    const struct {
        const char* name;
        bool ownWide, tables;
        int gap;
        bool want;
    } cases[] = {
        {"table spacing broken", true, true, 52, false},
        {"table spacing kept", true, true, 150, true},
        {"not asked", false, true, 52, true},
        {"lattice not in table mode", true, false, 52, true},
    };
    for (const auto& c : cases) {
        rtGridTech t;
        rtGrid3D grid(t.tech, Rect(0, 0, 3000, 3000), 0, 2, {}, 0, false, nullptr);
        grid.m_tables = c.tables;
        grid.addMetalObstacle(1, Rect(1120 + c.gap, 1300, 1170 + c.gap, 1500), false);
        rtRoute3D::Options o;
        o.findTerminals = false;
        o.ownWide = c.ownWide;
        rtRoute3D route(nullptr, t.tech, grid, "N", Point(0, 0), 0, Point(0, 0), 0, rtRoute3D::Costs(), o);
        HandSearch h(route, grid);
        EXPECT_EQ(h.s.ownWideClear(1, pad, own), c.want) << c.name;
    }
}
