/*
 * Checks the text and totals that reportStatus produces, and the congestion and utilisation
 * queries per gcell, on a small graph filled in by hand. fixture() sets capacities, paths, layer
 * demand and statistics without running the router, so the expected numbers can be worked out on
 * paper. The report tests vary GROUTE_ZONE and one option and compare the log text. That variable
 * belongs to the whole process, so teardown clears it for the tests that follow.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gr_layered.h"

namespace {

class grRouteReport : public grLayered {
protected:
    // 4 x 2 gcells of 1000 x 2000 dbu (1 x 2 um); layers M1 H, M2 V, M3 H.
    // Row edges hold 1 track on M1 and 2 on M3, column edges 1 on M2 except
    // the one above (1, 0), which holds none. Net A runs right three times
    // and up on layers 1, 1, 2, 1; net B one step on M1; net C one step
    // without layers; net D is local at (2, 1).
    void fixture()
    {
        make(4, 2, "HVH", 0);
        grGraph& g = *gr->m_graph;
        gr->m_gcellWidth = 1000;
        gr->m_gcellHeight = 2000;
        for (grNode* nd : g.m_nodes) {
            if (grEdge* e = nd->m_east) {
                e->m_layerCap[0] = 1;
                e->m_layerCap[2] = 2;
                e->m_capacity = 3;
            }
            if (grEdge* e = nd->m_north) {
                e->m_layerCap[1] = nd->m_x == 1 ? 0 : 1;
                e->m_capacity = e->m_layerCap[1];
            }
        }
        // Entries from the layer count on hold tracks lost to derating, so 3 + 0 is M1's. Without
        // it M1 has 6 tracks on the six row edges and 1 used is 16.7%; with it 1 of 7 is 14.3%.
        g.node(0, 0)->m_east->m_layerCap[3 + 0] = 1; // derated away: not counted
        grNet* a = net({{0, 0}, {3, 1}}, {1, 2});
        a->setPath(*a->addSegment(a->m_pins[0], a->m_pins[1]), nodes({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}}));
        a->m_segments[0].m_layers = {1, 1, 2, 1};
        grNet* b = net({{0, 1}, {1, 1}}, {1, 1});
        b->setPath(*b->addSegment(b->m_pins[0], b->m_pins[1]), nodes({{0, 1}, {1, 1}}));
        b->m_segments[0].m_layers = {0};
        grNet* c = net({{1, 0}, {1, 1}}, {2, 2});
        c->setPath(*c->addSegment(c->m_pins[0], c->m_pins[1]), nodes({{1, 0}, {1, 1}}));
        grNet* d = net({{2, 1}, {2, 1}}, {1, 1});
        d->m_local = true;
        g.addLocalUsage(g.node(2, 1));
        // Layer demand has to agree with the m_layers set above. Net A's first two steps put M2 on
        // row edges, which have no M2 track, and that makes the layer overflow of 2. Net C has no
        // layers and adds nothing.
        g.node(0, 0)->m_east->m_layerDemand[1] = 1;
        g.node(1, 0)->m_east->m_layerDemand[1] = 1;
        g.node(2, 0)->m_east->m_layerDemand[2] = 1;
        g.node(3, 0)->m_north->m_layerDemand[1] = 1;
        g.node(0, 1)->m_east->m_layerDemand[0] = 1;
        gr->m_netsRouted = 4;
        gr->m_segmentCount = 3;
        gr->m_ripupIterations = 2;
        gr->m_seconds = 1.5;
        gr->m_overflowAfterPattern = 5;
        gr->m_viaCount = 7;
        gr->m_spanningTreeNets = 1;
    }
    void TearDown() override { unsetenv("GROUTE_ZONE"); }
};

// Wire length is 2D demand times gcell pitch: A gives 5 um, B 1, C 2 and local net D 4 from the
// three edges around (2, 1), together 12. The layer lines share out just the 6 um that have
// layers.
const char* const kReport =
    "Global route: 4 nets, 3 segments, 2 rip-up and reroute iterations, 1.5 s\n"
    "  1 nets used a spanning tree because their Steiner tree was incomplete\n"
    "  2D overflow: 1 edges over capacity (10.00%), total 1, peak 1 (after pattern routing 5); layer overflow 2 "
    "tracks\n"
    "  wire length 12.0 um, about 7 vias\n"
    "  M1       H wire length        1.0 um ( 16.7%), 1 wires; tracks  16.7% used, 0 overflow\n"
    "  M2       V wire length        4.0 um ( 66.7%), 2 wires; tracks 100.0% used, 2 overflow\n"
    "  M3       H wire length        1.0 um ( 16.7%), 1 wires; tracks   8.3% used, 0 overflow\n";

// Columns 1 to 3 and rows 0 to 1 enclose four row edges and three column edges, so capacity is 4 x
// 3 + 0 + 1 + 1 = 14. Net C has no layers and is not among the planned nets.
const char* const kZone = "  zone 1000,0 3500,2500 (gcells 1..3 x 0..1, 7 edges): 2D usage 7 of 14\n"
                          "    planned wire (um, by layer, between gcell centres in it): 0 3 1 = 4; 1 nets\n"
                          "    M1       H supply 4, demand 0, over 0\n"
                          "    M2       V supply 2, demand 2, over 1\n"
                          "    M3       H supply 8, demand 1, over 0\n";

TEST_F(grRouteReport, ReportAndZoneLines)
{
    fixture();
    // Unset, or set to what does not parse as four integers: no zone report.
    for (const char* zone :
         {"", "junk", "1,2,3", "1,2,3,99999999999", "1;2;3;4", static_cast<const char*>(nullptr)}) {
        if (zone)
            setenv("GROUTE_ZONE", zone, 1);
        else
            unsetenv("GROUTE_ZONE");
        log.clear();
        gr->reportStatus();
        EXPECT_EQ(log.all(), kReport) << (zone ? zone : "unset");
    }
    // Six reports have run by now, so these values also show that each call starts its sums
    // afresh.
    EXPECT_EQ(gr->m_overflowedEdges, 1);
    EXPECT_EQ(gr->m_totalOverflow, 1);
    EXPECT_EQ(gr->m_peakOverflow, 1);
    EXPECT_EQ(gr->m_layerOverflow, 2);
    EXPECT_EQ(gr->m_wireLength, 12000);

    setenv("GROUTE_ZONE", " 1000, 0,3500,2500 and more", 1); // blanks before numbers, text after

    log.clear();
    gr->reportStatus();
    EXPECT_EQ(log.all(), std::string(kZone) + kReport);

    // One gcell holds no edge with both ends inside. Just the first line is compared, since the
    // report follows it.
    setenv("GROUTE_ZONE", "0,0,0,0", 1);
    log.clear();
    gr->reportStatus();
    EXPECT_EQ(log.all().substr(0, log.all().find('\n') + 1),
              "  zone 0,0 0,0 (gcells 0..0 x 0..0, 0 edges): 2D usage 0 of 0\n");

    // With the derated-away tracks counted, M1's supply and the overflow
    // measure take them in.
    unsetenv("GROUTE_ZONE");
    gr->m_options.m_countDerated = true;
    log.clear();
    gr->reportStatus();
    EXPECT_NE(log.all().find("  M1       H wire length        1.0 um ( 16.7%), 1 wires; tracks  14.3% used"),
              std::string::npos)
        << log.all();
}

// With no wire the layer's share would be 0 / 0; it has to print as 0.0%.
TEST_F(grRouteReport, NoOverflowAndNoSupply)
{
    make(2, 1, "H", 0);
    gr->m_gcellWidth = gr->m_gcellHeight = 500;
    log.clear();
    gr->reportStatus();
    EXPECT_EQ(log.all(), "Global route: 0 nets, 0 segments, 0 rip-up and reroute iterations, 0.0 s\n"
                         "  2D overflow: 0 edges over capacity (0.00%), total 0, peak 0 (after pattern routing 0); "
                         "layer overflow 0 tracks\n"
                         "  wire length 0.0 um, about 0 vias\n"
                         "  M1       H wire length        0.0 um (  0.0%), 0 wires; tracks   0.0% used, 0 overflow\n");
}

// Congestion is demand minus capacity, so a negative value means free tracks; utilisation is
// demand over full capacity. Both look at the edge towards the lower neighbour, so -1 marks a
// missing edge, while 0 congestion can also mean an exactly full one.
TEST_F(grRouteReport, CongestionAndUtilisationQueries)
{
    grRoute bare(nullptr);
    EXPECT_EQ(bare.getHorizontalCong(0, 0), 0);
    EXPECT_EQ(bare.getVerticalUtil(0, 0), -1.0);
    fixture();
    grGraph& g = *gr->m_graph;
    // (1, 0)'s low-x edge: demand 1 of capacity 3; (1, 1)'s low-y edge:
    // demand 1 of capacity 0.
    EXPECT_EQ(gr->getHorizontalCong(1, 0), -2);
    EXPECT_EQ(gr->getVerticalCong(1, 1), 1);
    EXPECT_EQ(gr->getHorizontalCong(0, 0), 0); // no low-x edge
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{-1, 0}, {4, 0}, {0, 2}, {1000000, -5}}) {
        EXPECT_EQ(gr->getHorizontalCong(x, y), 0);
        EXPECT_EQ(gr->getVerticalCong(x, y), 0);
        EXPECT_EQ(gr->getHorizontalUtil(x, y), -1.0);
        EXPECT_EQ(gr->getVerticalUtil(x, y), -1.0);
    }
    EXPECT_EQ(gr->getHorizontalUtil(0, 1), -1.0);
    EXPECT_EQ(gr->getVerticalUtil(1, 0), -1.0);
    // The same edge is (0, 0)'s m_east. Utilisation divides by this 4, not by the capacity of 3
    // that congestion uses.
    g.node(1, 0)->m_west->m_fullCapacity = 4;
    EXPECT_DOUBLE_EQ(gr->getHorizontalUtil(1, 0), 0.25);
    g.node(1, 0)->m_north->m_demand = 3; // no full capacity
    EXPECT_EQ(gr->getVerticalUtil(1, 1), 10.0);
    g.node(1, 0)->m_north->m_demand = 0;
    EXPECT_EQ(gr->getVerticalUtil(1, 1), 0.0);
}

} // namespace
