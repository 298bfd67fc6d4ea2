#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "gr_design.h"
#include "grGraph.h"
#include "grRoute.h"

namespace {

class grRouteLayers : public grDesign {};

TEST_F(grRouteLayers, ReadersKeepWellFormedPatterns)
{
    cdb::cellView* cv = top(cdb::Rect(0, 0, 1000, 1000));
    struct Case {
        const char* name;
        const char* value;
        bool kept;
    };
    const Case cases[] = {
        {"TRACK1", "X 10 DO 5 STEP 20 LAYER M2", true},
        {"TRACKY", "Y -50 DO 3 STEP 7 LAYER M1", true},
        {"TRACK2", "Z 10 DO 5 STEP 20 LAYER M2", false},     // axis
        {"TRACK3", "X 10 DO 0 STEP 20 LAYER M2", false},     // count
        {"TRACK4", "X 10 DO 5 STEP 0 LAYER M2", false},      // step
        {"TRACK5", "X 10 DO 5 STEP 20", false},              // no layer
        {"TRACK6", "X 2147483000 DO 3 STEP 1000 LAYER M2", false}, // past int
        {"TRACK7", "X -2147483000 DO 2 STEP 1000 LAYER M2", true},
        {"TRAC", "X 10 DO 5 STEP 20 LAYER M2", false},       // name
        {"TRACK9", "X 99999999999 DO 9 STEP 20 LAYER M2", false}, // beyond 32 bits
        {"TRACKA", "X 10 DO 4294967301 STEP 20 LAYER M2", false}, // would wrap to 5
        {"TRACKB", "X 1e3 DO 5 STEP 20 LAYER M2", false},     // not an integer
    };
    for (const Case& c : cases)
        cv->dbAddProp(c.name, c.value);
    cv->dbAddProp("TRACK8", 5); // not a string
    const std::vector<grTrackPattern> t = grReadTracks(cv);
    std::vector<std::string> keptLayers;
    ASSERT_EQ(t.size(), 3u);
    EXPECT_TRUE(t[0].m_isX);
    EXPECT_EQ(t[0].m_start, 10);
    EXPECT_EQ(t[0].m_count, 5);
    EXPECT_EQ(t[0].m_step, 20);
    EXPECT_EQ(t[0].m_layer, "M2");
    EXPECT_FALSE(t[1].m_isX);
    EXPECT_EQ(t[1].m_start, -50);
    EXPECT_EQ(t[2].m_start, -2147483000);

    cv->dbAddProp("GCELLGRID_X", "X 5 DO 10 STEP 0");
    cv->dbAddProp("GCELLGRID_Y", "Y 5 DO 0 STEP 10");
    cv->dbAddProp("GCELLGRID_Z", "X 7 DO 4 STEP 300");
    const std::vector<grGridPattern> g = grReadGcellGrid(cv);
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0].m_step, 0); // judged by setCellSize
    EXPECT_EQ(g[1].m_start, 7);
}

TEST_F(grRouteLayers, LayerTableTracksAndPitches)
{
    layer(3, "M1", HORIZONTAL, 100);
    layer(5, "M2", VERTICAL, 200, 30);
    layer(9, "M3", HORIZONTAL, 300);
    layer(11, "M4", NODIR, 100);
    layer(13, "M5", VERTICAL, 0);
    cdb::cellView* cv = top(cdb::Rect(1000, 0, 2000, 1000));
    grRoute gr(cv);
    ASSERT_TRUE(gr.getLayerInfo());
    EXPECT_NE(log.all().find("Routing layer M5 has no pitch, ignored"), std::string::npos);
    ASSERT_EQ(gr.m_numLayers, 3u);
    EXPECT_EQ(gr.m_layerTable[1].m_techLayer, 5);
    EXPECT_EQ(gr.m_layerTable[1].m_vertical, 1);
    EXPECT_EQ(gr.m_pitchX, 200);
    EXPECT_EQ(gr.m_pitchY, 100);
    EXPECT_EQ(gr.m_layerInfo[1].m_name, "M2");
    EXPECT_EQ(gr.m_layerInfo[1].m_tracks, (std::vector<int>{1030, 1230, 1430, 1630, 1830}));
    EXPECT_DOUBLE_EQ(gr.m_layerInfo[0].m_reserve, 0.9);
    EXPECT_DOUBLE_EQ(gr.m_layerInfo[1].m_reserve, 0.8);
    EXPECT_DOUBLE_EQ(gr.m_layerInfo[2].m_reserve, 0.0);

    tech()->setLayerOffset(5, -30);
    gr.setLayerReserve(2, 0.25);
    gr.m_options.m_maxLayers = 2;
    ASSERT_TRUE(gr.getLayerInfo());
    EXPECT_EQ(gr.m_numLayers, 2u);
    EXPECT_EQ(gr.m_layerTable[0].m_techLayer, 3);
    EXPECT_EQ(gr.m_layerTable[1].m_techLayer, 5);
    EXPECT_EQ(gr.m_layerInfo[1].m_tracks.front(), 1170);

    // Two patterns for M2: the larger count wins; a Y pattern on a vertical
    // layer does not count.
    cv->dbAddProp("TRACK_A", "X 1000 DO 3 STEP 100 LAYER M2");
    cv->dbAddProp("TRACK_B", "X 1005 DO 4 STEP 100 LAYER M2");
    cv->dbAddProp("TRACK_C", "Y 1000 DO 9 STEP 10 LAYER M2");
    ASSERT_TRUE(gr.getLayerInfo());
    EXPECT_EQ(gr.m_layerInfo[1].m_tracks, (std::vector<int>{1005, 1105, 1205, 1305}));

    // A claimed count far past the boundary keeps only the tracks over it.
    cv->dbAddProp("TRACK_D", "X 1500 DO 8000000 STEP 250 LAYER M2");
    ASSERT_TRUE(gr.getLayerInfo());
    EXPECT_EQ(gr.m_layerInfo[1].m_tracks, (std::vector<int>{1500, 1750, 2000}));

    gr.setLayerReserve(3, 1.7);
    EXPECT_EQ(gr.m_layerReserveSet, (std::vector<double>{-1.0, -1.0, 0.25, 1.0}));
}

TEST_F(grRouteLayers, NoRoutingLayer)
{
    layer(4, "M1", NODIR, 100);
    grRoute gr(top(cdb::Rect(0, 0, 100, 100)));
    EXPECT_FALSE(gr.getLayerInfo());
    EXPECT_NE(log.all().find("Global route: no routing layers with direction and pitch found"), std::string::npos);
}

TEST_F(grRouteLayers, GridAndGraph)
{
    layer(3, "M1", HORIZONTAL, 100);
    layer(5, "M2", VERTICAL, 1000);
    cdb::cellView* cv = top(cdb::Rect(-500, 200, 9500, 1200));
    grRoute gr(cv);
    ASSERT_TRUE(gr.getLayerInfo());
    gr.m_tracksPerGcellX = 3;
    gr.m_tracksPerGcellY = 4;
    gr.setCellSize();
    EXPECT_EQ(gr.m_gcellWidth, 3000);
    EXPECT_EQ(gr.m_gcellHeight, 400);
    gr.createGraph();
    EXPECT_EQ(gr.m_gcellsX, 4u); // 10,000 over 3,000
    EXPECT_EQ(gr.m_gcellsY, 3u);
    EXPECT_EQ(gr.m_offsetX, 500);
    EXPECT_EQ(gr.m_offsetY, -200);
    ASSERT_NE(gr.m_graph, nullptr);
    EXPECT_EQ(gr.m_graph->m_nx, 4u);

    log.clear();
    const grPoint p = gr.gcellOf(-505, 210, "A");
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
    EXPECT_NE(log.all().find("Pin A at (-505, 210) is outside the gcell grid, clamped"), std::string::npos);
    const grPoint q = gr.gcellOf(99999, 99999, "B");
    EXPECT_EQ(q.x, 3);
    EXPECT_EQ(q.y, 2);

    // DEF grid: only X gives the warning; a step of 0 loses to a smaller
    // pattern with a positive step.
    gr.m_useDefGcellGrid = true;
    cv->dbAddProp("GCELLGRID1", "X -400 DO 40 STEP 0");
    cv->dbAddProp("GCELLGRID2", "X -400 DO 5 STEP 2500");
    log.clear();
    gr.setCellSize();
    EXPECT_FALSE(gr.m_defGcellGridUsed);
    EXPECT_EQ(gr.m_gcellWidth, 3000);
    EXPECT_NE(log.all().find("no DEF GCELLGRID in both X and Y"), std::string::npos);
    cv->dbAddProp("GCELLGRID3", "Y 100 DO 5 STEP 500");
    gr.setCellSize();
    EXPECT_TRUE(gr.m_defGcellGridUsed);
    EXPECT_EQ(gr.m_gcellWidth, 2500);
    EXPECT_EQ(gr.m_gcellHeight, 500);
    EXPECT_EQ(gr.m_offsetX, 400);
    EXPECT_EQ(gr.m_offsetY, -100);
    gr.createGraph();
    EXPECT_EQ(gr.m_offsetX, 400); // kept from the DEF grid
    EXPECT_EQ(gr.m_gcellsX, 4u);

    grRoute flat(top(cdb::Rect(0, 0, 0, 0)));
    flat.m_gcellWidth = flat.m_gcellHeight = 3000;
    flat.createGraph();
    EXPECT_EQ(flat.m_gcellsX, 1u);
    EXPECT_EQ(flat.m_gcellsY, 1u);

    // A box near four thousand million wide with gcells of 1.5 thousand
    // million: the rounded-up sum passes 32 bits, yet the count is three.
    grRoute wide(top(cdb::Rect(-2000000000, 0, 2000000000, 10)));
    wide.m_gcellWidth = 1500000000;
    wide.m_gcellHeight = INT_MAX;
    wide.createGraph();
    EXPECT_EQ(wide.m_gcellsX, 3u);
    EXPECT_EQ(wide.m_gcellsY, 1u);

    // A box from the lowest coordinate: its offset 2^31 has no int form,
    // yet points in the box find their own gcell without a clamp.
    grRoute low(top(cdb::Rect(INT_MIN, 0, 0, 10)));
    low.m_gcellWidth = 1 << 30;
    low.m_gcellHeight = 100;
    low.createGraph();
    EXPECT_EQ(low.m_gcellsX, 2u);
    log.clear();
    EXPECT_EQ(low.gcellOf(-1, 5, "C").x, 1);
    EXPECT_EQ(low.gcellOf(INT_MIN, 5, "D").x, 0);
    EXPECT_EQ(log.all().find("outside the gcell grid"), std::string::npos);
}

// A DEF grid's lines open its gcells: past the last line the last gcell runs
// on to the boundary's edge (no partial gcell after it), holds the tracks
// there and takes the pins there without a warning. Another pattern drawing
// lines past the chosen one's last keeps the grid going at its step, and
// lines past the boundary open nothing.
TEST_F(grRouteLayers, DefGridLastGcellEndsAtTheEdge)
{
    layer(3, "M1", HORIZONTAL, 1000);
    layer(5, "M2", VERTICAL, 1000);
    struct Case {
        std::vector<const char*> xGrid;
        unsigned columns;
    };
    const Case cases[] = {
        {{"X 0 DO 3 STEP 3000"}, 3},                       // last from 6,000 to 10,000
        {{"X 0 DO 2 STEP 3000"}, 2},                       // last from 3,000 to 10,000
        {{"X 0 DO 3 STEP 3000", "X 9000 DO 2 STEP 1000"}, 4}, // 9,000 opens one more
        {{"X 0 DO 3 STEP 3000", "X 10000 DO 1 STEP 0"}, 3}, // a line at the edge opens none
        {{"X 0 DO 4 STEP 3000"}, 4},                       // last from 9,000 to 10,000
        {{"X 0 DO 9 STEP 3000"}, 4},                       // lines past the boundary
    };
    int made = 0;
    for (const Case& c : cases) {
        cdb::cellView* cv = cellView(("grid" + std::to_string(++made)).c_str());
        cv->dbCreateRect(cdb::Rect(0, 0, 10000, 10000), cdb::cellView::boundaryLayer, false);
        cv->update(false);
        cv->dbAddProp("GCELLGRIDY", "Y 0 DO 11 STEP 1000");
        for (size_t k = 0; k < c.xGrid.size(); ++k)
            cv->dbAddProp(("GCELLGRIDX" + std::to_string(k)).c_str(), c.xGrid[k]);
        grRoute gr(cv);
        ASSERT_TRUE(gr.getLayerInfo());
        gr.m_useDefGcellGrid = true;
        gr.setCellSize();
        ASSERT_TRUE(gr.m_defGcellGridUsed);
        gr.createGraph();
        EXPECT_EQ(gr.m_gcellsX, c.columns) << c.xGrid[0];
        EXPECT_EQ(gr.m_gcellsY, 10u);
        log.clear();
        EXPECT_EQ(gr.gcellOf(9500, 500, "P").x, int(c.columns) - 1);
        EXPECT_EQ(log.all().find("outside the gcell grid"), std::string::npos) << c.xGrid[0];
        EXPECT_EQ(gr.gcellOf(12500, 500, "Q").x, int(c.columns) - 1);
        EXPECT_NE(log.all().find("Pin Q at (12500, 500) is outside the gcell grid"), std::string::npos);

        // M2's tracks at 0, 1,000, ..., 10,000: the last column holds those
        // from its low edge to the boundary's.
        gr.m_options.m_keepRunTracks = true;
        gr.computeCapacity();
        ASSERT_EQ(gr.m_runTracks.size(), 2u);
        const size_t lastLow = size_t(c.columns - 1) * 3;
        EXPECT_EQ(gr.m_runTracks[1].m_trackRange.back(), (std::pair<size_t, size_t>{lastLow, 11})) << c.xGrid[0];
    }
}

TEST_F(grRouteLayers, SupplyNetsAndLayerLookups)
{
    layer(3, "M1", HORIZONTAL, 100);
    const short pinM1 = tech()->createLayer("M1", "pin", false);
    cdb::cellView* cv = top(cdb::Rect(0, 0, 1000, 1000));
    cdb::cellView* master = cellView("cell");
    cdb::net* mn = master->dbCreateNet("VDD");
    cdb::pin* vdd = master->dbCreatePin("VDD", mn, INOUT);
    vdd->setUse(4);
    cdb::net* sn = master->dbCreateNet("A");
    master->dbCreatePin("A", sn, INPUT);
    master->update(false);
    cdb::inst* i = cv->dbCreateInst(lib, "cell", "layout", cdb::Point(0, 0), R0, 1.0, "I1");
    ASSERT_NE(i, nullptr);

    cdb::net* special = cv->dbCreateNet("S");
    special->setSpecial(true);
    special->dbCreateInstPin(i, "A");
    EXPECT_FALSE(grRoute::isSupplyNet(special));
    special->dbCreateInstPin(i, "VDD");
    EXPECT_TRUE(grRoute::isSupplyNet(special));
    cdb::net* gnd = cv->dbCreateNet("G");
    gnd->setUse(3);
    EXPECT_TRUE(grRoute::isSupplyNet(gnd));
    cdb::net* plain = cv->dbCreateNet("P");
    plain->dbCreateInstPin(i, "VDD");
    EXPECT_FALSE(grRoute::isSupplyNet(plain)); // not special

    grRoute gr(cv);
    EXPECT_EQ(gr.getNetStats(), 2u); // S and P; the GROUND net is not counted
    ASSERT_TRUE(gr.getLayerInfo());
    EXPECT_EQ(gr.layerIndex(3), 0);
    EXPECT_EQ(gr.layerIndex(pinM1), 0); // matched by name
    EXPECT_EQ(gr.layerIndex(-1), -1);
    grPin other;
    other.m_layer = 200;
    EXPECT_EQ(gr.pinLayerIndex(&other), -1);
    other.m_layer = 3;
    EXPECT_EQ(gr.pinLayerIndex(&other), 0);
    other.m_kind = 2;
    EXPECT_EQ(gr.pinLayerIndex(&other), -1);
}

} // namespace
