#include <gtest/gtest.h>

#include "rt_trgrid.h"

namespace {

using cdb::Rect;
using Grid = rtTrGrid;

Grid::Fixed trMetal(int z, Rect box, const cdb::net* owner = nullptr)
{
    Grid::Fixed f;
    f.z = z;
    f.box = box;
    f.owner = owner;
    return f;
}

TEST(rtTrGridApClean, SpacingAndOwnPin)
{
    rtGridTech t;
    const cdb::net* mine = reinterpret_cast<const cdb::net*>(&t);
    const cdb::Point point(1000, 1000);
    // M3 has no line-end rule: spacing alone, 60.
    const Rect pad3(960, 970, 1040, 1030);
    struct Case {
        int z;
        Rect pad, other;
        bool clean;
    } cases[] = {
        {2, pad3, Rect(1100, 900, 1200, 1100), true},   // exactly 60 away
        {2, pad3, Rect(1099, 900, 1200, 1100), false},  // 59
        {2, pad3, Rect(960, 1090, 1040, 1095), true},   // in front of an end: no zone without the rule
        // Inside its own pin on M1 (spacing 40): the pin's shapes are no neighbours.
        {0, Rect(970, 980, 1030, 1020), Rect(900, 1060, 1100, 1100), true},
        {0, Rect(970, 980, 1030, 1020), Rect(900, 1059, 1100, 1100), false},
    };
    for (const Case& c : cases) {
        Grid g(t.tech);
        g.pins.push_back(trMetal(c.z, Rect(900, 980, 1100, 1020), mine));
        g.pins.push_back(trMetal(c.z, Rect(1080, 900, 1100, 1020), mine));
        g.fixedShapes.push_back(trMetal(c.z, c.other));
        EXPECT_EQ(g.padClean(c.z, c.pad, point), c.clean) << c.other.x1 << "," << c.other.y1;
    }
}

TEST(rtTrGridApClean, LineEndZones)
{
    rtGridTech t;
    const cdb::net* mine = reinterpret_cast<const cdb::net*>(&t);
    const cdb::Point point(1000, 1000);
    // M1: line ends narrower than 60 keep 50 clear in front, 20 to the sides.
    const Rect pad(980, 950, 1020, 1050);
    const Rect aboveInZone(1030, 1095, 1035, 1099), belowInZone(1030, 901, 1035, 905);
    struct Case {
        bool pinAbove;
        Rect other;
        bool clean;
    } cases[] = {
        {true, aboveInZone, true},   // the pin continues the pad upwards: no zone above
        {false, aboveInZone, false}, // a free end has its zone
        {true, belowInZone, false},
        {true, Rect(1030, 880, 1035, 899), true}, // beyond the zone and the spacing
    };
    for (const Case& c : cases) {
        Grid g(t.tech);
        if (c.pinAbove)
            g.pins.push_back(trMetal(0, Rect(980, 990, 1020, 1300), mine));
        g.fixedShapes.push_back(trMetal(0, c.other));
        EXPECT_EQ(g.padClean(0, pad, point), c.clean) << c.pinAbove << " " << c.other.y1;
    }
}

TEST(rtTrGridApClean, WholeVia)
{
    rtGridTech t;
    Grid g(t.tech);
    const cdb::via* v1 = t.tech.m_cuts[0].via;
    // V1 at (1000, 1000): M1 pad 970..1030 x 980..1020, M2 pad 980..1020 x 970..1030.
    EXPECT_TRUE(g.apViaClean(v1, {1000, 1000, 0}));
    g.fixedShapes.push_back(trMetal(1, Rect(1021, 900, 1100, 1100)));
    EXPECT_TRUE(g.padClean(0, Rect(970, 980, 1030, 1020), cdb::Point(1000, 1000)));
    EXPECT_FALSE(g.apViaClean(v1, {1000, 1000, 0})) << "the top pad is 1 from trMetal";
    EXPECT_FALSE(g.apViaClean(nullptr, {1000, 1000, 0}));
    EXPECT_FALSE(g.apViaClean(v1, {1000, 1000, 2})) << "no layer above the top";
}

} // namespace
