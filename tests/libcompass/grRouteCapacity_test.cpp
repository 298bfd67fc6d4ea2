/*
 * Builds small routing grids and checks how many wires a gcell edge can take. The fixture's build
 * reads the layers, fixes the gcell size, creates the graph and computes the capacities, so
 * options and layer reserves have to be set before it. The first tests compare edge capacities and
 * kept blockage tables with values worked out separately from obstacles, ports, placed masters,
 * derates and border factors. The last two look at net pins and at the tracks that local wires
 * take away. Horizontal layers count on east and west edges, vertical ones on north and south
 * edges.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>
#include <set>

#include "db_Via.h"
#include "db_ViaInst.h"
#include "gr_design.h"
#include "grGraph.h"
#include "grRoute.h"
#include "test_Name.h"

namespace {

// M1 horizontal and M2 vertical, pitch 100, width 40, spacing 60 (halo 80),
// tracks at 0, 100, ..., 1000 over a 1000 x 1000 boundary; gcells of two
// tracks (200), so five by five.
class grRouteCapacity : public grDesign {
protected:
    void SetUp() override
    {
        // Database layers 3 and 5 become router layers 0 and 1, the index that setLayerReserve,
        // m_layerCap and m_runTracks use.
        layer(3, "M1", HORIZONTAL, 100);
        layer(5, "M2", VERTICAL, 100);
    }

    // Layers, grid and a fresh graph, then capacity.
    void build(grRoute& gr, int tracksPerGcell = 2)
    {
        ASSERT_TRUE(gr.getLayerInfo());
        // The track counts go in before setCellSize, which turns them into a gcell size: 2 tracks
        // at pitch 100 make 200.
        gr.m_tracksPerGcellX = gr.m_tracksPerGcellY = tracksPerGcell;
        gr.setCellSize();
        gr.createGraph();
        gr.computeCapacity();
    }

    // Blocked (boundary, track) pairs of a kept table.
    static std::set<std::pair<size_t, size_t>> blockedPairs(const grRoute::RunTracks& rt)
    {
        // m_blocked is one flat table with a row of m_trackCount entries per boundary: with 11
        // tracks, boundary 2 and track 3 sit at 2 * 11 + 3 = 25.
        std::set<std::pair<size_t, size_t>> out;
        for (size_t k = 0; k < size_t(rt.m_boundaries); ++k)
            for (size_t t = 0; t < rt.m_trackCount; ++t)
                if (rt.m_blocked[k * rt.m_trackCount + t])
                    out.emplace(k, t);
        return out;
    }
};

TEST_F(grRouteCapacity, ReserveOnOneTrackPerGcell)
{
    cdb::cellView* cv = top(cdb::Rect(0, 0, 1000, 1000));
    // One track less a tenth leaves no whole track, so the capacity is 0; without a reserve the
    // track counts.
    for (const auto& [reserve, want] : {std::pair{0.1, 0}, std::pair{0.0, 1}}) {
        grRoute gr(cv);
        gr.setLayerReserve(0, reserve);
        gr.setLayerReserve(1, reserve);
        build(gr, 1);
        const grEdge* e = gr.m_graph->node(3, 4)->m_east;
        EXPECT_EQ(e->m_layerCap[0], want);
        EXPECT_EQ(e->m_capacity, want);
        EXPECT_EQ(e->m_fullCapacity, want);
        EXPECT_EQ(gr.m_graph->node(4, 3)->m_north->m_layerCap[1], want);
    }
}

// The kept table equals a brute-force marking of every (boundary, track)
// pair by the strict inequalities, for random obstacles and top-level ports.
TEST_F(grRouteCapacity, BlockageTableEqualsBruteForce)
{
    cdb::cellView* cv = top(cdb::Rect(0, 0, 1000, 1000));
    // A fixed seed, so that a failing round comes back on the next run.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> coord(-100, 1100);
    std::uniform_int_distribution<int> size(0, 260);
    cdb::net* n = cv->dbCreateNet("P");
    cdb::pin* p = cv->dbCreatePin("P", n, INPUT);
    std::vector<cdb::Rect> ports;
    for (int i = 0; i < 4; ++i) {
        // Halving and shifting maps -100..1100 to 200..800, which keeps the ports inside the
        // boundary even when they are grown by a pitch.
        const int x = coord(rng) / 2 + 250, y = coord(rng) / 2 + 250;
        ports.emplace_back(x, y, x + 30, y + 50);
        cdb::rectangle* r = cv->dbCreateRect(ports.back(), 3, false);
        cv->dbCreatePort(p, reinterpret_cast<cdb::shape*>(r));
    }
    cv->update(false);

    for (int round = 0; round < 24; ++round) {
        grRoute gr(cv);
        gr.setLayerReserve(0, 0.0);
        gr.setLayerReserve(1, 0.0);
        gr.m_options.m_keepRunTracks = true;
        // The three switches repeat every 8 rounds and the M2 spacing every 3, so 24 rounds meet
        // each switch setting both with and without the changed spacing.
        gr.m_options.m_portGrowTracks = round % 2;
        gr.m_options.m_portBlocksGcell = (round / 2) % 2;
        gr.m_options.m_blockHalfGcell = (round / 4) % 2;
        if (round % 3 == 0)
            gr.m_options.m_trackSpacing["M2"] = 10;
        std::vector<std::vector<cdb::Rect>> obstacles(2);
        for (int i = 0; i < 12; ++i) {
            const int l = int(rng() % 2);
            const int x = coord(rng), y = coord(rng);
            // Corners given in any order.
            const cdb::Rect r = rng() % 2 ? cdb::Rect(x, y, x + size(rng), y + size(rng))
                                          : cdb::Rect(x + size(rng), y + size(rng), x, y);
            // The first field is the router layer, 0 or 1, not the database number.
            gr.m_options.m_obstacles.push_back({l, r});
            obstacles[size_t(l)].emplace_back(std::min(r.x1, r.x2), std::min(r.y1, r.y2), std::max(r.x1, r.x2),
                                              std::max(r.y1, r.y2));
        }
        build(gr);
        ASSERT_EQ(gr.m_runTracks.size(), 2u);
        // The ports are drawn on database layer 3, so they block router layer 0 only. Each is put
        // through the same growth and gcell steps as the options ask for, growth first.
        for (const cdb::Rect& port : ports) {
            cdb::Rect r = port;
            // Grown by one track, a pitch of 100, on each side. The centre stays where it was, so
            // growth does not change the gcell picked below.
            if (gr.m_options.m_portGrowTracks)
                r = cdb::Rect(r.x1 - 100, r.y1 - 100, r.x2 + 100, r.y2 + 100);
            if (gr.m_options.m_portBlocksGcell) {
                // The gcell holding the port's centre is blocked whole: a port from x 430 to 460
                // has its centre at 445, 445 / 200 = 2, and blocks 400 to 600.
                const int gx = std::clamp((r.x1 + r.x2) / 2 / 200, 0, 4);
                const int gy = std::clamp((r.y1 + r.y2) / 2 / 200, 0, 4);
                r = cdb::Rect(gx * 200, gy * 200, gx * 200 + 200, gy * 200 + 200);
            }
            // Without growth or gcell blocking a port blocks as itself.
            obstacles[0].push_back(r);
        }
        for (unsigned l = 0; l < 2; ++l) {
            const bool vertical = l == 1;
            // The halo is half the wire width plus the spacing: 20 + 60 = 80, or 20 + 10 = 30 for
            // M2 in the rounds that override its spacing.
            const long h = 20 + (l == 1 && round % 3 == 0 ? 10 : 60);
            // Half a gcell is added along the wire direction only, never across the tracks.
            const long e = gr.m_options.m_blockHalfGcell ? 100 : 0;
            std::set<std::pair<size_t, size_t>> want;
            for (const cdb::Rect& r : obstacles[l]) {
                // a runs across the tracks and g along them, so one test below serves both
                // directions.
                const long aLo = vertical ? r.x1 : r.y1, aHi = vertical ? r.x2 : r.y2;
                const long gLo = vertical ? r.y1 : r.x1, gHi = vertical ? r.y2 : r.x2;
                for (size_t k = 0; k < 4; ++k)
                    for (size_t t = 0; t <= 10; ++t) {
                        // Boundary k lies between gcells k and k + 1, so five gcells have four of
                        // them, at 200, 400, 600 and 800.
                        const long b = long(k + 1) * 200, tc = long(t) * 100;
                        // Strict on all four sides, so an obstacle exactly one halo away leaves
                        // the track free: with aLo 180 and h 80 the limit is 100, and the track at
                        // 100 is not blocked.
                        if (aLo - h < tc && tc < aHi + h && gLo - (h + e) < b && b < gHi + h + e)
                            want.emplace(k, t);
                    }
            }
            const grRoute::RunTracks& rt = gr.m_runTracks[l];
            EXPECT_EQ(blockedPairs(rt), want) << "round " << round << " layer " << l;
            // Capacity counts the free tracks of each gcell (reserve 0).
            for (size_t a = 0; a < 5; ++a) {
                // The range is half open: gcell 0 owns tracks 0 and 1, gcell 4 owns 8 and 9. Track
                // 10, on the boundary's edge at 1000, is in the table but counts for no gcell.
                EXPECT_EQ(rt.m_trackRange[a], (std::pair<size_t, size_t>{2 * a, 2 * a + 2}));
                for (size_t k = 0; k < 4; ++k) {
                    int free = 0;
                    for (size_t t = 2 * a; t < 2 * a + 2; ++t)
                        free += want.count({k, t}) ? 0 : 1;
                    // For vertical wires a is the column and k the row below the boundary; for
                    // horizontal wires the two swap.
                    const grNode* node = vertical ? gr.m_graph->node(int(a), int(k)) : gr.m_graph->node(int(k), int(a));
                    const grEdge* edge = vertical ? node->m_north : node->m_east;
                    EXPECT_EQ(edge->m_layerCap[l], free);
                }
            }
        }
    }
}

// A master placed R90 and MY and a via instance turned R90 block the tracks
// worked out by hand (layer M1, halo 80, boundaries at 200, 400, 600, 800).
TEST_F(grRouteCapacity, PlacedMastersAndViaInstancesBlockTheirOwnTracks)
{
    // The master's only shape is 100 wide and 40 high, so a turn or a mirror that went wrong would
    // block other tracks.
    cdb::cellView* blk = cellView("blk");
    blk->dbCreateRect(cdb::Rect(0, 0, 100, 40), 3, false);
    blk->update(false);
    auto* v = new cdb::via("V1");
    v->addViaLayer(3, cdb::Rect(-50, -20, 50, 20));
    lib->addVia(v, false);
    cdb::cellView* cv = top(cdb::Rect(0, 0, 1000, 1000));
    // R90: (460, 500)-(500, 600): tracks 500, 600 across boundary 400.
    ASSERT_NE(cv->dbCreateInst(lib, "blk", "layout", cdb::Point(500, 500), R90, 1.0, "I1"), nullptr);
    // MY: (600, 300)-(700, 340): tracks 300, 400 across boundary 600.
    ASSERT_NE(cv->dbCreateInst(lib, "blk", "layout", cdb::Point(700, 300), MY, 1.0, "I2"), nullptr);
    // Via turned R90: (380, 750)-(420, 850): tracks 700, 800, 900 across
    // boundary 400 (unturned it would block track 800 only).
    ASSERT_NE(cv->dbCreateViaInst("V1", cdb::Point(400, 800), R90), nullptr);
    cv->update(false);
    grRoute gr(cv);
    gr.m_options.m_keepRunTracks = true;
    build(gr);
    // Pairs are (boundary, track), both from 0. For I1 the halo widens y 500..600 to 420..680,
    // which holds tracks 5 and 6, and x 460..500 to 380..580, which holds only the boundary at
    // 400, index 1.
    const std::set<std::pair<size_t, size_t>> want = {{1, 5}, {1, 6}, {2, 3}, {2, 4}, {1, 7}, {1, 8}, {1, 9}};
    EXPECT_EQ(blockedPairs(gr.m_runTracks[0]), want);
    // Neither the master nor the via has a shape on M2.
    EXPECT_TRUE(blockedPairs(gr.m_runTracks[1]).empty());

    // Without keeping, an earlier run's tables go.
    gr.m_options.m_keepRunTracks = false;
    build(gr);
    EXPECT_TRUE(gr.m_runTracks.empty());
}

TEST_F(grRouteCapacity, DeratesAndBorders)
{
    cdb::cellView* cv = top(cdb::Rect(0, 0, 1000, 1000));
    const auto capacities = [&](grRoute& gr) {
        gr.setLayerReserve(0, 0.0);
        gr.setLayerReserve(1, 0.0);
        build(gr);
    };
    {
        grRoute gr(cv);
        gr.m_options.m_capacityScale = 1.5; // 2 free tracks -> 3
        // The rectangle covers gcells (0, 0) and (1, 0). The edge from (1, 0) to (2, 0) is still
        // derated, while the next one east is not.
        gr.m_options.m_derates.push_back({true, cdb::Rect(0, 0, 399, 199), 0.5, -1});
        capacities(gr);
        const grEdge* in = gr.m_graph->node(1, 0)->m_east;
        EXPECT_EQ(in->m_layerCap[0], 1); // floor(0.5 * 3)
        // With two layers, entries 2 and 3 hold the tracks that derates took from layers 0 and 1:
        // here 3 - 1 = 2. m_fullCapacity keeps the value before derating.
        EXPECT_EQ(in->m_layerCap[2], 2);
        EXPECT_EQ(in->m_fullCapacity, 3);
        EXPECT_EQ(gr.m_graph->node(2, 0)->m_east->m_layerCap[0], 3);   // outside
        EXPECT_EQ(gr.m_graph->node(1, 0)->m_north->m_layerCap[1], 3);  // vertical untouched
        EXPECT_EQ(gr.m_graph->node(1, 0)->m_north->m_layerCap[3], 0);
    }
    {
        grRoute gr(cv);
        // The factor now is a number of tracks to take off rather than a multiplier, and
        // overlapping derates add up.
        gr.m_options.m_derateByCount = true;
        gr.m_options.m_derates.push_back({true, cdb::Rect(0, 0, 999, 999), 1.0, 1});
        gr.m_options.m_derates.push_back({true, cdb::Rect(0, 0, 300, 300), 1.0, 1});
        gr.m_options.m_derates.push_back({true, cdb::Rect(0, 0, 300, 300), 1.0, 1});
        capacities(gr);
        EXPECT_EQ(gr.m_graph->node(0, 0)->m_north->m_layerCap[1], 0); // 2 - 3, not below 0
        // Only the first rectangle reaches gcell (3, 3): 2 - 1 = 1 track left and 1 recorded as
        // taken.
        EXPECT_EQ(gr.m_graph->node(3, 3)->m_north->m_layerCap[1], 1);
        EXPECT_EQ(gr.m_graph->node(3, 3)->m_north->m_layerCap[3], 1);
        EXPECT_EQ(gr.m_graph->node(3, 3)->m_east->m_layerCap[0], 2);
    }
    {
        grRoute gr(cv);
        gr.m_options.m_borderFactor = 0.5;
        capacities(gr);
        for (int a = 0; a < 5; ++a) {
            // Row 0 and row 4 lose half their east capacity, 0.5 * 2 = 1, and columns 0 and 4
            // likewise for north; the inner ones keep 2.
            const int want = a == 0 || a == 4 ? 1 : 2;
            EXPECT_EQ(gr.m_graph->node(1, a)->m_east->m_layerCap[0], want) << a;
            EXPECT_EQ(gr.m_graph->node(a, 1)->m_north->m_layerCap[1], want) << a;
        }
    }
}

// Layer capacities that each fit an int but not their sum: the edge keeps the
// largest int instead of wrapping to a negative capacity.
TEST_F(grRouteCapacity, EdgeSumSaturates)
{
    layer(7, "M3", HORIZONTAL, 100);
    cdb::cellView* cv = top(cdb::Rect(0, 0, 1000, 1000));
    grRoute gr(cv);
    for (unsigned l = 0; l < 3; ++l)
        gr.setLayerReserve(l, 0.0);
    gr.m_options.m_capacityScale = 1e9; // 2 free tracks: 2e9 per layer
    build(gr);
    // M1 and M3 both cross an east edge, so its sum would be 4000000000, past INT_MAX. The north
    // edge has M2 alone and keeps its exact value.
    const grEdge* e = gr.m_graph->node(1, 1)->m_east;
    EXPECT_EQ(e->m_layerCap[0], 2000000000);
    EXPECT_EQ(e->m_capacity, INT_MAX);
    EXPECT_EQ(e->m_fullCapacity, INT_MAX);
    EXPECT_EQ(gr.m_graph->node(1, 1)->m_north->m_capacity, 2000000000);
}

// Instance pins land where the instance places them in every orientation
// and magnification; nets and local demand follow the net rules.
TEST_F(grRouteCapacity, NetDataAndLocalDemand)
{
    cdb::cellView* cell = cellView("cell");
    cdb::net* an = cell->dbCreateNet("A");
    cdb::pin* ap = cell->dbCreatePin("A", an, INPUT);
    // The port's centre is (120, 60) in the master. Unequal coordinates give each of the eight
    // orientations its own place.
    cell->dbCreatePort(ap, reinterpret_cast<cdb::shape*>(cell->dbCreateRect(cdb::Rect(100, 40, 140, 80), 3, false)));
    cdb::net* bn = cell->dbCreateNet("B");
    cell->dbCreatePin("B", bn, INOUT); // no ports
    cell->update(false);

    cdb::cellView* cv = top(cdb::Rect(0, 0, 1000, 1000));
    struct Case {
        orient_t o;
        double mag;
        int x, y; // placed port centre
    };
    // Centres are worked out as the magnified offset, turned, plus (500, 500). R90 takes (x, y) to
    // (-y, x), so at magnification 2.5 the offset (120, 60) becomes (300, 150), then (-150, 300),
    // and lands on (350, 800).
    const Case cases[] = {
        {R0, 1, 620, 560},  {R90, 1, 440, 620}, {R180, 1, 380, 440}, {R270, 1, 560, 380},
        {MX, 1, 620, 440},  {MXR90, 1, 560, 620}, {MY, 1, 380, 560}, {MYR90, 1, 440, 380},
        {R0, 2, 740, 620},  {R90, 2.5, 350, 800},
    };
    int k = 0;
    for (const Case& c : cases) {
        const std::string name = testName("I", k);
        cdb::inst* i = cv->dbCreateInst(lib, "cell", "layout", cdb::Point(500, 500), c.o, c.mag, name.c_str());
        ASSERT_NE(i, nullptr);
        const std::string netName = testName("N", k++);
        cdb::net* n = cv->dbCreateNet(netName.c_str());
        // The same pin is added twice on purpose: the net then has the two pins it needs to be
        // routed, both in one gcell.
        n->dbCreateInstPin(i, "A");
        n->dbCreateInstPin(i, "A");
    }
    // One instance pin only: no router net. A pin without ports: a warning.
    cdb::inst* lone = cv->dbCreateInst(lib, "cell", "layout", cdb::Point(0, 0), R0, 1.0, "L");
    cv->dbCreateNet("one")->dbCreateInstPin(lone, "A");
    cdb::net* noPorts = cv->dbCreateNet("noports");
    noPorts->dbCreateInstPin(lone, "B");
    noPorts->dbCreateInstPin(lone, "A");
    noPorts->dbCreateInstPin(lone, "A");
    cdb::net* special = cv->dbCreateNet("special");
    special->setSpecial(true);
    special->dbCreateInstPin(lone, "A");
    special->dbCreateInstPin(lone, "A");
    cv->update(false);

    for (bool routeSpecial : {false, true}) {
        grRoute gr(cv);
        gr.m_options.m_routeSpecialNets = routeSpecial;
        gr.m_options.m_localDemand = true;
        ASSERT_TRUE(gr.getLayerInfo());
        gr.m_tracksPerGcellX = gr.m_tracksPerGcellY = 2;
        gr.setCellSize();
        gr.createGraph();
        gr.m_graph->setNumNets(gr.getNetStats());
        // Cleared here so that the warning looked for below can only come from buildData.
        log.clear();
        gr.buildData();
        EXPECT_NE(log.all().find("Pin B has no ports, ignored"), std::string::npos);
        std::map<std::string, grNet*> byName;
        for (grNet* n : gr.m_graph->m_nets)
            byName[n->m_net->name()] = n;
        EXPECT_EQ(byName.count("one"), 0u);
        EXPECT_EQ(byName.count("special"), routeSpecial ? 1u : 0u);
        ASSERT_EQ(byName.count("noports"), 1u);
        // B is dropped and the two entries for A stay.
        EXPECT_EQ(byName["noports"]->m_pins.size(), 2u);
        for (size_t c = 0; c < std::size(cases); ++c) {
            grNet* n = byName["N" + std::to_string(c)];
            ASSERT_NE(n, nullptr);
            ASSERT_EQ(n->m_pins.size(), 2u);
            // The gcell index is the placed centre over 200, rounded down: (620, 560) is in gcell
            // (3, 2), and 800 already belongs to gcell 4.
            EXPECT_EQ(n->m_pins[0]->m_x, cases[c].x / 200) << c;
            EXPECT_EQ(n->m_pins[0]->m_y, cases[c].y / 200) << c;
            EXPECT_EQ(n->m_pins[0]->m_kind, 1u);
            // The pin carries the database layer 3, not router layer 0; only the low 16 bits are
            // compared.
            EXPECT_EQ(int16_t(n->m_pins[0]->m_layer), 3);
        }
        // Each two-pin net in one gcell gives one wire of zero extent.
        size_t sameGcellWires = 0;
        for (const grRoute::LocalWire& w : gr.m_localWires)
            sameGcellWires += w.m_box.x1 == w.m_box.x2 && w.m_box.y1 == w.m_box.y2;
        // At least, not exactly: net noports also has both its pins at one spot, and so has
        // special when it is routed.
        EXPECT_GE(sameGcellWires, std::size(cases));
    }
}

TEST_F(grRouteCapacity, LocalWiresTakeTracks)
{
    layer(7, "M3", HORIZONTAL, 100);
    cdb::cellView* cv = top(cdb::Rect(0, 0, 1000, 1000));
    grRoute gr(cv);
    gr.setLayerReserve(0, 0.0);
    gr.setLayerReserve(1, 0.0);
    gr.setLayerReserve(2, 0.0);
    build(gr);
    // A wire in gcell (2, 2) (centre 500, 500) from x 450 to 550 and y 420
    // to 500, starting above layer 0: layers from index 1 up, M2 (1) is
    // the vertical one and M3 (2) the horizontal one.
    gr.m_localWires.push_back({grPoint{2, 2}, cdb::Rect(450, 420, 550, 500), 0});
    // Layer code -1: from index 0, M1 and M2.
    gr.m_localWires.push_back({grPoint{1, 1}, cdb::Rect(250, 300, 350, 300), -1});
    // Read before applyLocalDemand, which lowers these capacities in place.
    grNode* c = gr.m_graph->node(2, 2);
    const int east = c->m_east->m_layerCap[2], south = c->m_south->m_layerCap[1];
    gr.applyLocalDemand();
    // The wire spans x 450 to 550 around the centre at 500, so it reaches towards both sides and
    // costs M3 a track on the east and the west edge. In y it only goes down from 500 to 420, so
    // M2 loses a track on the south edge alone.
    EXPECT_EQ(c->m_east->m_layerCap[2], east - 1);
    EXPECT_EQ(c->m_west->m_layerCap[2], east - 1);
    EXPECT_EQ(c->m_south->m_layerCap[1], south - 1);
    EXPECT_EQ(c->m_north->m_layerCap[1], south); // cy is not below box.yhi
    grNode* d = gr.m_graph->node(1, 1);
    // The second wire runs from x 250 to 350 through the centre (300, 300), so M1 drops from 2 to
    // 1 on both sides. It has no height and takes nothing from M2.
    EXPECT_EQ(d->m_east->m_layerCap[0], 1);
    EXPECT_EQ(d->m_west->m_layerCap[0], 1);
    EXPECT_EQ(d->m_east->m_capacity, 2 + 2 - 1); // M1 and M3 cross east edges
}

} // namespace
