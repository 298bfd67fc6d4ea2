/*
 * Checks the routing grid on graphs small enough to work the expected numbers by hand. Each test
 * builds its own grGraph, sets capacity, demand or history, often by writing the fields directly,
 * and compares what the graph's calls return or leave in the edges. Neighbouring nodes point at
 * one shared edge object, so what is set through one node is seen through the other. Later checks
 * in a test build on the state that earlier calls left.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_map>
#include <vector>

#include "grGraph.h"

namespace {

// Counts each edge once by looking only from its low end, east for horizontal and north for
// vertical; west and south would count shared edges twice.
size_t countEdges(const grGraph& g, int vertical)
{
    size_t n = 0;
    for (grNode* node : g.m_nodes)
        n += vertical ? node->m_north != nullptr : node->m_east != nullptr;
    return n;
}

TEST(grGraph, GridShapesAndSharedEdges)
{
    struct Case {
        unsigned nx, ny;
        size_t xEdges, yEdges;
    };
    // An nx by ny grid has (nx - 1) * ny horizontal and nx * (ny - 1) vertical edges: 3 x 4 gives
    // 2 * 4 = 8 and 3 * 3 = 9.
    for (const Case& c : {Case{1, 5, 0, 4}, Case{5, 1, 4, 0}, Case{1, 1, 0, 0}, Case{3, 4, 8, 9}}) {
        grGraph g(c.nx, c.ny, 3);
        ASSERT_EQ(g.m_nodes.size(), size_t(c.nx) * c.ny);
        EXPECT_EQ(countEdges(g, 0), c.xEdges) << c.nx << "x" << c.ny;
        EXPECT_EQ(countEdges(g, 1), c.yEdges) << c.nx << "x" << c.ny;
        for (unsigned x = 0; x < c.nx; ++x) {
            for (unsigned y = 0; y < c.ny; ++y) {
                grNode* n = g.node(int(x), int(y));
                EXPECT_EQ(n->m_x, int(x));
                EXPECT_EQ(n->m_y, int(y));
                EXPECT_EQ(n->m_west == nullptr, x == 0);
                EXPECT_EQ(n->m_south == nullptr, y == 0);
                if (n->m_east) {
                    EXPECT_EQ(n->m_east, g.node(int(x + 1), int(y))->m_west);
                    EXPECT_EQ(n->m_east->m_lo, n);
                    EXPECT_EQ(n->m_east->m_vertical, 0);
                    EXPECT_EQ(n->m_east->m_numLayers, 3u);
                }
                if (n->m_north) {
                    EXPECT_EQ(n->m_north, g.node(int(x), int(y + 1))->m_south);
                    EXPECT_EQ(n->m_north->m_hi, g.node(int(x), int(y + 1)));
                    EXPECT_EQ(n->m_north->m_vertical, 1);
                }
            }
        }
    }
}

// Only direct neighbours have a joining edge; a diagonal, a node with itself and nodes two apart
// give null.
TEST(grGraph, JoiningEdge)
{
    grGraph g(3, 3, 1);
    grNode* c = g.node(1, 1);
    EXPECT_EQ(grGraph::joiningEdge(c, g.node(2, 1)), c->m_east);
    EXPECT_EQ(grGraph::joiningEdge(c, g.node(0, 1)), c->m_west);
    EXPECT_EQ(grGraph::joiningEdge(c, g.node(1, 2)), c->m_north);
    EXPECT_EQ(grGraph::joiningEdge(c, g.node(1, 0)), c->m_south);
    EXPECT_EQ(grGraph::joiningEdge(c, g.node(2, 2)), nullptr);
    EXPECT_EQ(grGraph::joiningEdge(c, c), nullptr);
    EXPECT_EQ(grGraph::joiningEdge(g.node(0, 0), g.node(2, 0)), nullptr);
}

// The expected cost is (1 + history) * (penalty * over + 1), where over is demand + 1 - capacity,
// held at 0 or more; the extra 1 is the track the net would take. A positive weight adds weight *
// (demand + 1) / max(capacity, 1). An edge the net already uses costs a flat 0.2 here.
TEST(grGraph, EdgeCostFormula)
{
    grGraph g(2, 1, 1);
    grEdge* e = g.node(0, 0)->m_east;
    grNet* net = nullptr;
    g.setNumNets(1);
    net = g.createNet(nullptr, 2);

    e->m_capacity = 5;
    e->m_demand = 5;
    EXPECT_DOUBLE_EQ(g.edgeCost(e, nullptr, 1.5), 2.5); // 1.5 * 1 + 1
    EXPECT_DOUBLE_EQ(g.edgeCost(e, net, 1.5), 2.5);     // the net is not on it
    net->addEdge(e);                                    // demand 6 now
    EXPECT_DOUBLE_EQ(g.edgeCost(e, net, 1.5), 0.2);
    EXPECT_DOUBLE_EQ(g.edgeCostUsed(e, true, 1.5), 0.2);
    EXPECT_DOUBLE_EQ(g.edgeCostUsed(e, false, 1.5), 1.5 * 2 + 1);
    // The demand is passed in, so the edge's own 6 plays no part: 4 + 1 - 5 = 0.
    EXPECT_DOUBLE_EQ(g.edgeCostAt(e, 4, false, 1.5), 1.0); // c = 5: no overflow
    EXPECT_DOUBLE_EQ(g.edgeCostAt(e, 4, true, 1.5), 0.2);

    // The ratio term: weight 0.5, capacity 0, demand 0 -> 0.5 * 1 / 1 on top
    // of the overflow term 1 * 1 + 1.
    grGraph w(2, 1, 1);
    grEdge* f = w.node(0, 0)->m_east;
    w.m_costWeight = 0.5;
    EXPECT_DOUBLE_EQ(w.edgeCost(f, nullptr, 1.0), 2.5);
    f->m_capacity = 4;
    f->m_demand = 1;
    f->m_history = 1.5;
    // History scales only the overflow part: 1 + 1 - 4 is held at 0, leaving 2.5 * 1, and the
    // ratio adds 0.25 unscaled.
    EXPECT_DOUBLE_EQ(w.edgeCost(f, nullptr, 3.0), 2.5 * 1.0 + 0.5 * 2 / 4);
    w.m_costWeight = -1; // switched off
    EXPECT_DOUBLE_EQ(w.edgeCost(f, nullptr, 3.0), 2.5);
    f->m_capacity = -3; // below 1 counts as 1 in the ratio, not in the overflow
    w.m_costWeight = 1;
    // Over is 1 + 1 + 3 = 5, so the parts are 2.5 * 11 = 27.5 and 1 * 2 / 1 = 2.
    EXPECT_DOUBLE_EQ(w.edgeCost(f, nullptr, 2.0), 2.5 * (2.0 * 5 + 1) + 2.0);
}

TEST(grGraph, PathCostAndStraight)
{
    grGraph g(4, 4, 1);
    for (grNode* n : g.m_nodes) {
        if (n->m_east)
            n->m_east->m_capacity = 10;
        if (n->m_north)
            n->m_north->m_capacity = 10;
    }
    std::vector<grNode*> l = {g.node(0, 0)};
    // straight appends the nodes after its start, so the list must already hold the first one, and
    // the corner (2, 0) enters once: 1 + 2 + 2 = 5.
    g.straight(0, 0, 2, 0, l);
    g.straight(2, 0, 2, 2, l);
    ASSERT_EQ(l.size(), 5u);
    EXPECT_EQ(l[2], g.node(2, 0));
    EXPECT_EQ(l[4], g.node(2, 2));
    EXPECT_DOUBLE_EQ(g.pathCost(nullptr, l, 1.0, 0.5), 4.5); // four steps, one bend
    // A zig-zag bends at every step after the first.
    std::vector<grNode*> z = {g.node(0, 0), g.node(1, 0), g.node(1, 1), g.node(2, 1), g.node(2, 2)};
    EXPECT_DOUBLE_EQ(g.pathCost(nullptr, z, 1.0, 0.5), 4 + 3 * 0.5);
    std::vector<grNode*> gap = {g.node(0, 0), g.node(1, 0), g.node(3, 0)};
    // No edge joins (1, 0) and (3, 0), which makes the whole path infinite.
    EXPECT_EQ(g.pathCost(nullptr, gap, 1.0, 0.5), std::numeric_limits<double>::infinity());
    EXPECT_EQ(g.pathCost(nullptr, {g.node(1, 1)}, 1.0, 0.5), 0.0);
    EXPECT_EQ(g.pathCost(nullptr, {}, 1.0, 0.5), 0.0);

    std::vector<grNode*> d;
    // Both coordinates move at each step, which adds (1, 2), (2, 1) and (3, 0).
    g.straight(0, 3, 3, 0, d); // diagonal
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0], g.node(1, 2));
    EXPECT_EQ(d[2], g.node(3, 0));
    d.clear();
    g.straight(2, 2, 2, 2, d);
    EXPECT_TRUE(d.empty());
    g.straight(3, 3, 3, 1, d);
    EXPECT_EQ(d, (std::vector<grNode*>{g.node(3, 2), g.node(3, 1)}));
}

TEST(grGraph, CongestionCapacityAndLocalUsage)
{
    grGraph g(3, 2, 2);
    g.setHorizontalCapacity(0, 4);
    g.setHorizontalCapacity(1, 3);
    g.setVerticalCapacity(1, 5);
    g.setHorizontalCapacity(0, 2); // replaces the layer's share
    grEdge* h = g.node(1, 0)->m_west;
    grEdge* v = g.node(2, 1)->m_south;
    // Edge capacity is the sum over the layers: 4 + 3 = 7 at first, then 2 + 3 = 5 once layer 0 is
    // set again.
    EXPECT_EQ(h->m_capacity, 5);
    EXPECT_EQ(h->m_layerCap[0], 2);
    EXPECT_EQ(h->m_layerCap[1], 3);
    EXPECT_EQ(v->m_capacity, 5);
    EXPECT_EQ(v->m_layerCap[0], 0);

    g.addLocalUsage(g.node(1, 0)); // west, east and north exist
    EXPECT_EQ(h->m_demand, 1);
    EXPECT_EQ(g.node(1, 0)->m_east->m_demand, 1);
    EXPECT_EQ(g.node(1, 0)->m_north->m_demand, 1);
    // Congestion is demand minus capacity, negative while tracks are free. It is read from the
    // node's west or south edge, so (1, 1) sees the edge north of (1, 0).
    EXPECT_EQ(g.horizontalCong(1, 0), 1 - 5);
    EXPECT_EQ(g.verticalCong(1, 1), 1 - 5);
    EXPECT_EQ(g.horizontalCong(0, 1), 0); // no west edge
    EXPECT_EQ(g.verticalCong(2, 0), 0);   // no south edge
    EXPECT_EQ(g.verticalCong(2, 1), -5);
}

TEST(grGraph, NetsAndPins)
{
    grGraph g(4, 4, 1);
    g.setNumNets(2);
    grNet* a = g.createNet(nullptr, 3);
    grNet* b = g.createNet(nullptr, 0);
    EXPECT_EQ(g.m_numNets, 2u);
    EXPECT_EQ(g.m_nets[0], a);
    EXPECT_EQ(g.m_nets[1], b);
    EXPECT_GE(a->m_pins.capacity(), 3u);
    grPin* p = g.createPin(7, a, 2, 3);
    EXPECT_EQ(a->m_pins.back(), p);
    EXPECT_EQ(p->m_kind, 1u);
    EXPECT_EQ(p->m_layer, 7u);
    EXPECT_EQ(p->m_x, 2);
    EXPECT_EQ(p->m_y, 3);
    // m_numNets counts nets created, not the number asked for; a and b must not be used after this
    // call.
    g.setNumNets(1); // deletes both
    EXPECT_EQ(g.m_numNets, 0u);
    grNet* c = g.createNet(nullptr, 1);
    EXPECT_EQ(g.m_nets[0], c);
}

TEST(grGraph, LayerOverflowOperations)
{
    // Derating: capacity 2, overflow 5 -> cut 2, capacity 0, demand cleared.
    grGraph g(2, 1, 3);
    grEdge* e = g.node(0, 0)->m_east;
    e->m_capacity = 2;
    e->m_layerCap[0] = 1; e->m_layerDemand[0] = 9; // below the first counted layer
    e->m_layerCap[1] = 1; e->m_layerDemand[1] = 4; // 3 over
    e->m_layerCap[2] = 0; e->m_layerDemand[2] = 2; // 2 over
    // Nonzero starts show that the call adds to both totals. Tracks grow by 3 + 2 = 5, but the
    // edge counts once although two of its layers are over.
    long long tracks = 10, edges = 1;
    g.countLayerOverflow(e, 1, tracks, edges);
    EXPECT_EQ(tracks, 15);
    EXPECT_EQ(edges, 2);
    g.derateLayerOverflow(e, 1);
    EXPECT_EQ(e->m_capacity, 0);
    EXPECT_EQ(e->m_feedbackCut, 2);
    // Layer 0 was left out of the overflow sum, yet its demand is cleared too.
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(e->m_layerDemand[k], 0);
    g.countLayerOverflow(e, 0, tracks, edges); // nothing over now
    EXPECT_EQ(tracks, 15);
    EXPECT_EQ(edges, 2);
    // Negative capacity is not cut further; demand is still cleared.
    e->m_capacity = -4;
    e->m_layerDemand[2] = 3;
    g.derateLayerOverflow(e, 0);
    EXPECT_EQ(e->m_capacity, -4);
    EXPECT_EQ(e->m_feedbackCut, 2);
    EXPECT_EQ(e->m_layerDemand[2], 0);

    // The sweep: layers from the 33rd on are ignored; marks set the layer bits
    // and raise history by overflow * increment; without marks it only counts.
    grGraph s(2, 2, 34);
    grEdge* x = s.node(0, 1)->m_east;
    grEdge* y = s.node(1, 0)->m_north;
    x->m_layerDemand[0] = 2;  // 2 over
    x->m_layerDemand[31] = 1; // 1 over
    x->m_layerDemand[32] = 5; // ignored
    x->m_layerDemand[33] = 5; // ignored
    y->m_layerCap[3] = 4;
    y->m_layerDemand[3] = 4;  // not over
    y->m_layerDemand[4] = 1;
    EXPECT_EQ(s.sweepLayerOverflow(2.0, nullptr), 4);
    EXPECT_EQ(x->m_history, 0.0);
    std::unordered_map<grEdge*, uint32_t> marks;
    // The total is 2 + 1 + 1 = 4, as without marks. History rises by (2 + 1) * 0.5 on x and 1 *
    // 0.5 on y. A mark has 32 bits, one per layer, so layer 31 is the last that fits.
    EXPECT_EQ(s.sweepLayerOverflow(0.5, &marks), 4);
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[x], (1u << 0) | (1u << 31));
    EXPECT_EQ(marks[y], 1u << 4);
    EXPECT_DOUBLE_EQ(x->m_history, 1.5);
    EXPECT_DOUBLE_EQ(y->m_history, 0.5);
}

} // namespace
