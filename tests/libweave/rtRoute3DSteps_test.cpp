// The spacing-table pad test: a narrow shape reaching out of a wide via pad
// of the net makes wide metal that other nets' metal must keep the table's
// spacing to.

#include <gtest/gtest.h>

#include <vector>

#include "rtGrid3D.h"
#include "rtRoute3D.h"
#include "rtRouteSearch.h"
#include "rt_searchscene.h"

using cdb::Point;
using cdb::Rect;

// The current node on M2 at (1200,1200), entered from M1 through the wide
// pad (1140..1260 square). R is 100 x 110 and reaches 80 out of the pad's
// right side over its whole height, so pad and R merge into metal 110 high
// and 200 long: wider than the table's first step (100), needing at least 60.
TEST(rtRoute3DSteps, tablePadTest)
{
    const Rect r(1240, 1145, 1340, 1255);
    const struct {
        const char* name;
        bool ownWide;
        int gap; // of foreign metal right of R; -1 none
        bool viaBelow;
        bool want;
    } cases[] = {
        {"foreign metal inside the wide spacing", true, 52, true, true},
        {"foreign metal beyond it", true, 150, true, false},
        {"no foreign metal", true, -1, true, false},
        {"wide pads not looked at without ownWide", false, 52, true, false},
        {"no layer change in the last three links", true, 52, false, false},
    };
    for (const auto& c : cases) {
        WidePadTech t;
        rtGrid3D grid(t.tech, Rect(0, 0, 3000, 3000), 0, 2, {}, 0, false, nullptr);
        grid.m_tables = true;
        if (c.gap >= 0)
            grid.addMetalObstacle(1, Rect(r.x2 + c.gap, 1100, r.x2 + c.gap + 50, 1300), false);
        rtRoute3D::Options o;
        o.findTerminals = false;
        o.ownWide = c.ownWide;
        rtRoute3D route(nullptr, t.tech, grid, "N", Point(0, 0), 0, Point(0, 0), 0, rtRoute3D::Costs(), o);
        HandSearch h(route, grid);
        h.s.buildOwnSets();
        auto at = [&](int y, int z) { return grid.node(grid.nearestX(1200), grid.nearestY(y), z); };
        const size_t cur = at(1200, 1);
        if (c.viaBelow) {
            h.ws.m_predecessor[cur] = int(at(1200, 0));
        } else {
            size_t n = cur;
            for (int y : {1100, 1000, 900, 800}) {
                h.ws.m_predecessor[n] = int(at(y, 1));
                n = at(y, 1);
            }
        }
        h.expandAt(grid, cur);
        EXPECT_EQ(h.s.tablePadTest(1, r, cur), c.want) << c.name;
    }
}
