#include <gtest/gtest.h>

#include <algorithm>

#include "rtPinClearance.h"
#include "rt_pinaccessdesign.h"

namespace {

using cdb::Rect;
using rtPinClearanceDesign = rtPinAccessDesign;

// Obstacles are the master's other shapes: not the pin's own net (ports or
// not), not labels; shapes without a net count.
TEST_F(rtPinClearanceDesign, spacingAgainstObstacles)
{
    cdb::cellView* cell = master("cell");
    cdb::pin* a = port(cell, "A", pin1, Rect(0, 0, 400, 60));
    port(cell, "A", pin1, Rect(400, 0, 560, 60));
    rect(cell, Rect(1000, 0, 1100, 60), m1, a->getNet());                // the pin's net, not a port
    rect(cell, Rect(0, 130, 400, 190), m1, cell->dbCreateNet("B"));      // another net, 70 above
    rect(cell, Rect(600, 0, 660, 60), blk1, nullptr);                    // a blockage, 40 right
    cell->dbCreateLabel(cdb::Point(200, 30), "A", R0, 10, db_TextAlign(0), pin1);
    cell->update(false);
    prepare();
    for (bool explain : {false, true}) {
        rtPinClearance clear(rt, cell, cdb::transform(), a, explain);
        clear.addOwn(0, Rect(0, 0, 400, 60));
        clear.addOwn(0, Rect(400, 0, 560, 60));
        std::vector<Rect> obstacles = clear.obstaclesOn(0);
        std::sort(obstacles.begin(), obstacles.end(),
                  [](const Rect& p, const Rect& q) { return std::tie(p.x1, p.y1) < std::tie(q.x1, q.y1); });
        EXPECT_EQ(obstacles, (std::vector<Rect>{Rect(0, 130, 400, 190), Rect(600, 0, 660, 60)}));
        EXPECT_TRUE(clear.obstaclesOn(2).empty());
        const struct {
            Rect r;
            bool clear;
            const char* blockedBy;
        } cases[] = {
            {Rect(100, 0, 200, 60), true, ""},                      // exactly at spacing
            {Rect(100, 0, 200, 61), false, " z0[0,130 400,190]"},  // one unit closer
            {Rect(300, 0, 560, 60), true, ""},                      // near the blockage only over own metal
            {Rect(300, 0, 561, 60), false, " z0[600,0 660,60]"},
            {Rect(1000, 0, 1100, 60), true, ""},                    // over the own net's other shape
        };
        for (const auto& c : cases) {
            clear.m_blockedBy.clear();
            EXPECT_EQ(clear.spacingClear(0, c.r, false), c.clear) << c.r.x2 << "," << c.r.y2;
            EXPECT_EQ(clear.m_blockedBy, explain ? c.blockedBy : "");
            // Without a spacing table the strict test agrees and records nothing.
            clear.m_blockedBy.clear();
            EXPECT_EQ(clear.spacingClear(0, c.r, true), c.clear);
            EXPECT_EQ(clear.m_blockedBy, "");
        }
    }
}

// End-of-line zones: a narrow obstacle's line end that runs into another
// obstacle has none; with ownEnds the probe's own line ends are tested unless
// they continue into the pin's metal; a layer without the rule passes.
TEST_F(rtPinClearanceDesign, endOfLineZones)
{
    const struct {
        int gap; // between the narrow obstacle's lower end and a wide one below
        bool clear;
    } cases[] = {{0, true}, {1, true}, {2, false}};
    std::vector<cdb::cellView*> cells;
    for (const auto& c : cases) {
        cdb::cellView* cell = master(("eol" + std::to_string(c.gap)).c_str());
        port(cell, "A", pin1, Rect(0, 0, 400, 60));
        rect(cell, Rect(0, 130, 400, 190), m1, cell->dbCreateNet("B"));
        rect(cell, Rect(600, 0, 660, 60), blk1, nullptr);
        rect(cell, Rect(500, -300, 800, -c.gap), blk1, nullptr);
        cell->update(false);
        cells.push_back(cell);
    }
    prepare();
    const Rect inLowerZone(600, -50, 660, -10);
    for (size_t k = 0; k < cells.size(); ++k) {
        cdb::pin* a = cells[k]->dbFindPinByName("A");
        rtPinClearance plain(rt, cells[k], cdb::transform(), a, false);
        plain.addOwn(0, Rect(0, 0, 400, 60));
        EXPECT_TRUE(plain.eolClear(0, inLowerZone, true)); // no rule on the layer
        EXPECT_TRUE(plain.eolClear(0, Rect(100, 0, 150, 60), true));
    }
    rt.m_layers[0].m_eolSpace = 100;
    rt.m_layers[0].m_eolWidth = 80;
    rt.m_layers[0].m_eolWithin = 20;
    for (size_t k = 0; k < cells.size(); ++k) {
        cdb::pin* a = cells[k]->dbFindPinByName("A");
        rtPinClearance clear(rt, cells[k], cdb::transform(), a, true);
        clear.addOwn(0, Rect(0, 0, 400, 60));
        EXPECT_EQ(clear.eolClear(0, inLowerZone, false), cases[k].clear) << cases[k].gap;
        // The blockage's free left end: zone [500,-20 600,80].
        EXPECT_FALSE(clear.eolClear(0, Rect(520, 20, 560, 40), false));
        // A pad 50 wide on the pin: its upper end's zone reaches B.
        EXPECT_TRUE(clear.eolClear(0, Rect(100, 0, 150, 60), false));
        EXPECT_FALSE(clear.eolClear(0, Rect(100, 0, 150, 60), true));
        // Its upper end continues into the pin's metal: not a line end.
        EXPECT_TRUE(clear.eolClear(0, Rect(100, -40, 150, 20), true));
        EXPECT_EQ(clear.m_blockedBy, "");
    }
}

} // namespace
