#include <gtest/gtest.h>

#include "db_Rectangle.h"
#include "rtTech.h"
#include "rt_techfixture.h"
#include "../libvault/db_testlog.h"

namespace {

using cdb::Rect;
using rtTechTest = rtTechFixture;

// The logged lines that contain word, joined.
std::string matching(const messageLog& log, const char* word)
{
    std::string text;
    for (const std::string& l : log.lines())
        if (l.find(word) != std::string::npos)
            text += l;
    return text;
}

std::vector<std::string> viaNames(const rtCut& c)
{
    std::vector<std::string> out;
    for (const cdb::via* v : c.vias)
        out.push_back(v->getViaName());
    return out;
}

TEST_F(rtTechTest, layersRulesAndGrid)
{
    short pin = tech->createLayer("M1", "pin", false);
    tech->setLayerArea(m2, 5000);
    tech->setLayerEolSpacing(m2, 90, 75, 25);
    tech->setLayerOffset(m3, -30);
    tech->setLayerSpacingTable(m3, {0, 500}, {0, 100, 200}, {100, 110, 120, 130, 140, 150});
    tech->setLayerSpacingTable(m1, {}, {0, 100}, {});
    messageLog log;
    rtTech t;
    ASSERT_TRUE(t.build(cv, false));
    ASSERT_EQ(t.m_layers.size(), 3u);
    const rtLayer& a = t.m_layers[0];
    EXPECT_EQ(a.m_num, m1);
    EXPECT_EQ(a.m_pinNum, pin);
    EXPECT_EQ(a.m_boundaryNum, -1);
    EXPECT_EQ(a.m_name, "M1");
    EXPECT_TRUE(a.m_horizontal);
    EXPECT_EQ(a.m_pitch, 200);
    EXPECT_EQ(a.m_width, 60);
    EXPECT_EQ(a.m_spacing, 70);
    // A table without length columns is no table.
    EXPECT_TRUE(a.m_tableWidths.empty());
    const rtLayer& b = t.m_layers[1];
    EXPECT_FALSE(b.m_horizontal);
    EXPECT_EQ(b.m_minArea, 5000);
    EXPECT_EQ(b.m_eolSpace, 90);
    EXPECT_EQ(b.m_eolWidth, 75);
    EXPECT_EQ(b.m_eolWithin, 25);
    const rtLayer& c = t.m_layers[2];
    EXPECT_EQ(c.m_offset, -30);
    EXPECT_EQ(c.m_tableWidths, (std::vector<int>{0, 100, 200}));
    EXPECT_EQ(c.m_tableSpacings, (std::vector<int>{100, 110, 120, 130, 140, 150}));
    EXPECT_EQ(t.m_cuts.size(), 2u);
    EXPECT_EQ(t.m_grid, 5);
    EXPECT_FALSE(t.m_obsMinSpacing);
    // Missing pin and boundary purposes are reported by the technology.
    EXPECT_NE(log.all().find("Layer M2 purpose pin not defined in techfile.\n"), std::string::npos);

    EXPECT_EQ(t.layerIndex(pin), 0);
    EXPECT_EQ(t.layerIndex(m1), 0);
    EXPECT_EQ(t.layerIndex(m3), 2);
    EXPECT_EQ(t.layerIndex(v1), -1);

    tech->m_mfgGrid = 0;
    tech->m_useMinSpacingObs = true;
    t.m_maxLayers = 2;
    ASSERT_TRUE(t.build(cv, true));
    EXPECT_EQ(t.m_layers.size(), 2u);
    EXPECT_EQ(t.m_cuts.size(), 1u);
    EXPECT_EQ(t.m_grid, 1);
    EXPECT_TRUE(t.m_obsMinSpacing);
}

TEST_F(rtTechTest, noPitchMeansNoLayers)
{
    tech->setLayerType(m2, NONE);
    tech->setLayerType(m3, NONE);
    tech->setLayerPitch(m1, 0);
    messageLog log;
    rtTech t;
    t.m_grid = 7;
    EXPECT_FALSE(t.build(cv, false));
    EXPECT_EQ(log.all(), "# WARNING: Routing tech: layer M1 has no pitch, ignored\n"
                         "# ERROR: Routing tech: no routing layers with direction and pitch found\n");
    EXPECT_EQ(t.m_grid, 7);
    log.clear();
    EXPECT_FALSE(t.build(cv, true));
    EXPECT_EQ(log.all(), "# WARNING: Routing tech: layer M1 has no pitch, ignored\n");
    EXPECT_FALSE(t.build(nullptr, true));
}

TEST_F(rtTechTest, spacingLookups)
{
    rtLayer l;
    l.m_spacing = 105;
    l.m_tableLengths = {0, 500};
    l.m_tableWidths = {0, 100, 200};
    l.m_tableSpacings = {100, 110, 120, 130, 140, 150};
    struct Case {
        int width, run, expected;
    } cases[] = {
        {100, 0, 105},   // row 0 (equal width takes the row below), max with the minimum
        {100, 501, 110}, // row 0, column 1
        {150, 500, 120}, // row 1, column 0
        {150, 501, 130},
        {250, 0, 140},   // row 2
        {250, 501, 150},
        {0, -20, 105},   // no overlap selects column 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(l.spacingFor(c.width, c.run), c.expected) << c.width << " " << c.run;
    EXPECT_EQ(l.maxSpacing(), 150);

    int sx = 0, sy = 0;
    // Widths 150 and 300 (smaller sides); x overlap 1000, y overlap 150.
    l.pairSpacing(Rect(0, 0, 1000, 150), Rect(0, 200, 1000, 500), sx, sy);
    EXPECT_EQ(sx, 140); // width 300, run -50
    EXPECT_EQ(sy, 150); // width 300, run 1000
    l.pairSpacingMin(Rect(0, 0, 1000, 150), Rect(0, 200, 1000, 500), sx, sy);
    EXPECT_EQ(sx, 120);
    EXPECT_EQ(sy, 130);

    rtLayer plain;
    plain.m_spacing = 70;
    EXPECT_EQ(plain.spacingFor(1000, 1000), 70);
    EXPECT_EQ(plain.maxSpacing(), 70);
}

TEST_F(rtTechTest, viaChoiceOrder)
{
    Rect padH(-50, -30, 50, 30), padV(-30, -50, 30, 50), cut(-20, -20, 20, 20);
    // Not default, one cut; default, two cuts: the default wins.
    addVia("single", m1, padH, v1, cut, m2, padV, false);
    auto* twoCuts = new cdb::via("twoCuts");
    twoCuts->addViaLayer(m1, padH);
    twoCuts->addViaLayer(v1, Rect(-40, -20, -10, 20));
    twoCuts->addViaLayer(v1, Rect(10, -20, 40, 20));
    twoCuts->addViaLayer(m2, padV);
    twoCuts->setViaDefault(true);
    lib->addVia(twoCuts, true);
    // Disqualified: a rule text, a shape on another layer, a second cut layer.
    cdb::via* ruled = addVia("ruled", m1, padH, v1, cut, m2, padV);
    ruled->m_attrStrings[1] = new char[2]{'x', 0};
    addVia("stray", m1, padH, v1, cut, m3, padV);
    cdb::via* twoLayers = addVia("twoLayers", m1, padH, v1, cut, m2, padV);
    twoLayers->addViaLayer(v2, cut);
    // Between M2 and M3: equal defaults and scores, the smaller box wins;
    // with equal boxes the earlier stays.
    addVia("big", m2, Rect(-30, -60, 30, 60), v2, cut, m3, Rect(-60, -30, 60, 30));
    addVia("small", m2, padV, v2, cut, m3, padH);
    addVia("smallToo", m2, padV, v2, cut, m3, padH);
    // Across both layers: scores 0 and loses to an along via even if smaller.
    addVia("across", m2, Rect(-40, -30, 40, 30), v2, cut, m3, Rect(-30, -40, 30, 40));

    rtTech t;
    ASSERT_TRUE(t.build(cv, true));
    ASSERT_EQ(t.m_cuts.size(), 2u);
    EXPECT_STREQ(t.m_cuts[0].via->getViaName(), "twoCuts");
    EXPECT_EQ(t.m_cuts[0].count, 2);
    EXPECT_EQ(t.m_cuts[0].layer, v1);
    EXPECT_EQ(t.m_cuts[0].name, "V1");
    EXPECT_EQ(t.m_cuts[0].spacing, 80);
    // Two cut shapes: no variants.
    EXPECT_EQ(viaNames(t.m_cuts[0]), std::vector<std::string>{"twoCuts"});
    EXPECT_STREQ(t.m_cuts[1].via->getViaName(), "small");
    EXPECT_EQ(t.m_cuts[1].count, 4);

    // Without pad scoring the across via's smaller box wins.
    t.m_padsAlong = false;
    ASSERT_TRUE(t.build(cv, true));
    EXPECT_STREQ(t.m_cuts[1].via->getViaName(), "across");
}

// Default single-cut vias with equal scores and equal boxes: the one whose
// pads are as wide as the wires across their layers and enclose the cut,
// then the one with the smaller pads, wherever it stands in the table.
TEST_F(rtTechTest, viaChoiceOnEqualBoxes)
{
    const Rect cut(-20, -20, 20, 20);
    // M1 (horizontal, width 60) and M2 (vertical, width 70): all three boxes
    // are 140 square.
    addVia("square", m1, Rect(-70, -70, 70, 70), v1, cut, m2, Rect(-70, -70, 70, 70));
    addVia("narrow", m1, Rect(-70, -25, 70, 25), v1, cut, m2, Rect(-25, -70, 25, 70));
    addVia("fitting", m1, Rect(-70, -30, 70, 30), v1, cut, m2, Rect(-35, -70, 35, 70));
    // M2 and M3 (horizontal, width 100): the first has the smallest pads but
    // its cut pokes out of its M2 pad.
    addVia("open", m2, Rect(-35, -100, 35, 100), v2, Rect(-40, -40, 40, 40), m3, Rect(-100, -50, 100, 50));
    addVia("wide", m2, Rect(-60, -100, 60, 100), v2, cut, m3, Rect(-100, -60, 100, 60));
    addVia("slim", m2, Rect(-35, -100, 35, 100), v2, cut, m3, Rect(-100, -50, 100, 50));

    rtTech t;
    ASSERT_TRUE(t.build(cv, true));
    ASSERT_EQ(t.m_cuts.size(), 2u);
    EXPECT_STREQ(t.m_cuts[0].via->getViaName(), "fitting");
    // The narrower pads stay a variant on the same cut.
    EXPECT_EQ(viaNames(t.m_cuts[0]), (std::vector<std::string>{"fitting", "narrow"}));
    EXPECT_STREQ(t.m_cuts[1].via->getViaName(), "slim");
}

TEST_F(rtTechTest, noViaBetweenALayerPair)
{
    messageLog log;
    rtTech t;
    ASSERT_TRUE(t.build(cv, true));
    EXPECT_EQ(matching(log, "Routing tech"), "# WARNING: Routing tech: no via found between M1 and M2\n"
                                             "# WARNING: Routing tech: no via found between M2 and M3\n");
    EXPECT_EQ(t.m_cuts[0].layer, -1);
    EXPECT_EQ(t.m_cuts[0].via, nullptr);
    EXPECT_TRUE(t.m_cuts[0].vias.empty());
    EXPECT_EQ(t.m_cuts[0].variant(2), nullptr);
}

TEST_F(rtTechTest, variants)
{
    Rect padH(-50, -30, 50, 30), padV(-30, -50, 30, 50), cut(-20, -20, 20, 20);
    addVia("chosen", m1, padH, v1, cut, m2, padV);
    addVia("smallerPads", m1, Rect(-40, -30, 40, 30), v1, cut, m2, Rect(-30, -40, 30, 40), false);
    addVia("largerPad", m1, Rect(-60, -30, 60, 30), v1, cut, m2, padV, false);
    addVia("otherCut", m1, padH, v1, Rect(-20, -20, 20, 21), m2, padV, false);
    addVia("shifted", m1, Rect(-40, -20, 60, 40), v1, cut, m2, padV, false);
    addVia("sameButDefault", m1, padH, v1, Rect(-20, -20, 20, 20), m2, padV, true);
    addVia("fifth", m1, padH, v1, cut, m2, padV, false);
    rtTech t;
    ASSERT_TRUE(t.build(cv, true));
    // Default variants first, then table order; never more than four.
    EXPECT_EQ(viaNames(t.m_cuts[0]), (std::vector<std::string>{"chosen", "sameButDefault", "smallerPads", "shifted"}));
    EXPECT_STREQ(t.m_cuts[0].variant(1)->getViaName(), "sameButDefault");
    EXPECT_STREQ(t.m_cuts[0].variant(9)->getViaName(), "chosen");
    EXPECT_STREQ(t.m_cuts[0].variant(-1)->getViaName(), "chosen");
}

// A default via whose upper pad lies across its layer gets a quarter-turned
// copy named after the cut layer; a second build takes the copy again, and a
// foreign via of that name is left alone.
TEST_F(rtTechTest, quarterTurnedCopy)
{
    // Lower pad along M1 (horizontal), upper pad across M2 (vertical).
    Rect padH(-50, -30, 50, 30), cut(-20, -10, 20, 10);
    addVia("VIA12", m1, Rect(-30, -50, 30, 50), v1, cut, m2, padH);
    messageLog log;
    rtTech t;
    t.m_turnVias = true;
    ASSERT_TRUE(t.build(cv, true));
    cdb::via* copy = lib->getViaByName("V1_FR");
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(copy->getViaDefault());
    EXPECT_EQ(copy->lib(), lib);
    std::vector<std::pair<short, Rect>> entries;
    for (const cdb::via::layerEntry* e = copy->m_layers; e; e = e->m_next)
        entries.emplace_back(e->m_layer, e->m_rect);
    EXPECT_EQ(entries, (std::vector<std::pair<short, Rect>>{
                           {m1, Rect(-50, -30, 50, 30)}, {v1, Rect(-10, -20, 10, 20)}, {m2, Rect(-30, -50, 30, 50)}}));
    EXPECT_EQ(t.m_cuts[0].via, copy);
    unsigned vias = lib->m_numVias;
    ASSERT_TRUE(t.build(cv, true));
    EXPECT_EQ(t.m_cuts[0].via, copy);
    EXPECT_EQ(lib->m_numVias, vias);
    EXPECT_EQ(matching(log, "V1_FR"), "");

    // A via named V2_FR that is not the turned copy: keep the chosen via.
    addVia("VIA23", m2, Rect(-50, -30, 50, 30), v2, cut, m3, Rect(-50, -30, 50, 30));
    addVia("V2_FR", m2, Rect(-30, -50, 30, 50), v2, Rect(-10, -20, 10, 20), m3, Rect(-30, -30, 30, 30), false);
    log.clear();
    ASSERT_TRUE(t.build(cv, true));
    EXPECT_STREQ(t.m_cuts[1].via->getViaName(), "VIA23");
    EXPECT_EQ(matching(log, "Routing tech"), "# WARNING: Routing tech: via V2_FR exists and is not VIA23 turned a\n"
                                            "    quarter; keeping VIA23\n");

    // Without turning nothing is added.
    t.m_turnVias = false;
    ASSERT_TRUE(t.build(cv, true));
    EXPECT_STREQ(t.m_cuts[0].via->getViaName(), "VIA12");
}

TEST_F(rtTechTest, tracks)
{
    cv->dbCreateRect(Rect(0, 1000, 5000, 9000), 4079, false);
    tech->setLayerOffset(m1, -30);
    tech->setLayerOffset(m2, 250); // beyond the pitch: 250 mod 220 = 30
    cv->dbAddProp("TRACK1", "Y 100 DO 100 STEP 400 LAYER M3");
    cv->dbAddProp("TRACK2", "Y 150 DO 120 STEP 410 LAYER M3");
    cv->dbAddProp("TRACK3", "Y 170 DO 120 STEP 400 LAYER M3");
    cv->dbAddProp("TRACK4", "X 0 DO 50 STEP 400 LAYER M3");
    cv->dbAddProp("TRACKX", "X 0 DO 0 STEP 400 LAYER M2");          // no count
    cv->dbAddProp("TRACKY", "Y 0 DO 9 STEP 400 LAYER M22");         // another layer
    cv->dbAddProp("TRACKZ", "Z 0 DO 9 STEP 400 LAYER M2");          // no axis
    cv->dbAddProp("ROW1", "X 0 DO 9 STEP 400 LAYER M2");            // not a track property
    messageLog log;
    rtTech t;
    ASSERT_TRUE(t.build(cv, true));
    const rtTracks& a = t.m_layers[0].m_tracks[0];
    EXPECT_EQ(a.start, 1170);
    EXPECT_EQ(a.step, 200);
    EXPECT_EQ(a.count, (9000 - 1170) / 200 + 1);
    EXPECT_FALSE(a.fromDef);
    EXPECT_EQ(t.m_layers[0].m_tracks[1].count, 0);
    const rtTracks& b = t.m_layers[1].m_tracks[0];
    EXPECT_EQ(b.start, 30);
    EXPECT_EQ(b.count, (5000 - 30) / 220 + 1);
    const rtTracks& c = t.m_layers[2].m_tracks[0];
    EXPECT_EQ(c.start, 150); // the larger count; the equal one after it does not replace it
    EXPECT_EQ(c.step, 410);
    EXPECT_EQ(c.count, 120);
    EXPECT_TRUE(c.fromDef);
    const rtTracks& cross = t.m_layers[2].m_tracks[1];
    EXPECT_EQ(cross.start, 0);
    EXPECT_EQ(cross.count, 50);
    EXPECT_TRUE(cross.fromDef);
    EXPECT_EQ(matching(log, "track step"), "# WARNING: Routing tech: layer M3 track step 410 differs from its pitch 400\n");
}

TEST_F(rtTechTest, emptyBoundaryHasNoTracks)
{
    tech->setLayerOffset(m1, 150);
    rtTech t;
    ASSERT_TRUE(t.build(cv, true));
    for (const rtLayer& l : t.m_layers)
        EXPECT_EQ(l.m_tracks[0].count, 0) << l.m_name;
    // A boundary narrower than the offset has no track either.
    cv->dbCreateRect(Rect(0, 0, 100, 100), 4079, false);
    ASSERT_TRUE(t.build(cv, true));
    EXPECT_EQ(t.m_layers[0].m_tracks[0].count, 0);
    EXPECT_EQ(t.m_layers[1].m_tracks[0].count, 1);
}

TEST_F(rtTechTest, report)
{
    tech->setLayerArea(m1, 12000);
    tech->setLayerEolSpacing(m2, 90, 75, 25);
    tech->setLayerSpacingTable(m3, {0, 500}, {0, 100, 200}, {100, 110, 120, 130, 140, 150});
    cv->dbCreateRect(Rect(0, 0, 1000, 1000), 4079, false);
    cv->dbAddProp("TRACK1", "X 10 DO 5 STEP 200 LAYER M1");
    Rect padH(-50, -30, 50, 30), padV(-30, -50, 30, 50), cut(-20, -20, 20, 20);
    addVia("VIA12", m1, padH, v1, cut, m2, padV);
    addVia("VIA12B", m1, padH, v1, cut, m2, padV, false);
    std::string longName(300, 'n');
    addVia(longName.c_str(), m1, padH, v1, cut, m2, padV, false);
    rtTech t;
    ASSERT_TRUE(t.build(cv, true));
    messageLog log;
    t.report();
    EXPECT_EQ(log.all(),
              "Routing layers (bottom up):\n"
              "  0 M1       H pitch 200 width 60 spacing 70 tracks 0 DO 6 STEP 200 (pitch),\n"
              "      cross tracks 10 DO 5 STEP 200, min area 12000\n"
              "      V1       via VIA12 (3 candidates, variants VIA12B\n"
              "          " + longName + ")\n"
              "  1 M2       V pitch 220 width 70 spacing 80 tracks 0 DO 5 STEP 220 (pitch),\n"
              "      eol space 90 width 75 within 25\n"
              "      ?        via NONE (0 candidates)\n"
              "  2 M3       H pitch 400 width 100 spacing 100 tracks 0 DO 3 STEP 400 (pitch),\n"
              "      spacing table 3 widths x 2 lengths (max 150)\n");
}

} // namespace
