/*
 * Checks how nets keep edge demand in step with their segment paths. A net holds a use count for
 * each edge its paths cross, and adds one to the edge's demand however high that count is. Local
 * usage adds to the same demand but belongs to no net. Small tests follow single changes by hand;
 * the last applies thousands of random changes to several nets on one grid and compares the result
 * with a recount from the stored paths.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <vector>

#include "grGraph.h"

namespace {

// Every edge's demand recounted from scratch: the distinct nets whose segment
// paths cross it, plus the local usage the test added.
void expectDemandRecount(const grGraph& g, const std::map<grEdge*, int>& local)
{
    std::map<grEdge*, std::set<const grNet*>> crossing;
    for (size_t i = 0; i < g.m_numNets; ++i) {
        const grNet* net = g.m_nets[i];
        // Counts the net's steps over each edge, repeats included, as m_edgeUse is expected to do;
        // the set in crossing holds the net just once.
        std::map<grEdge*, int> steps;
        for (const grSegment& s : net->m_segments)
            for (size_t k = 1; k < s.m_path.size(); ++k)
                if (grEdge* e = grGraph::joiningEdge(s.m_path[k - 1], s.m_path[k])) {
                    crossing[e].insert(net);
                    ++steps[e];
                }
        // Equal sizes, together with each recounted edge being found, rule out leftover entries
        // for edges that no path crosses.
        EXPECT_EQ(net->m_edgeUse.size(), steps.size());
        for (const auto& [e, n] : steps) {
            auto it = net->m_edgeUse.find(e);
            ASSERT_NE(it, net->m_edgeUse.end());
            EXPECT_EQ(it->second, n);
        }
    }
    // East and north reach each edge once, unused ones included, so demand left behind by a
    // removal shows up.
    for (grNode* n : g.m_nodes) {
        for (grEdge* e : {n->m_east, n->m_north}) {
            if (!e)
                continue;
            auto c = crossing.find(e);
            auto l = local.find(e);
            const int want = (c == crossing.end() ? 0 : int(c->second.size())) + (l == local.end() ? 0 : l->second);
            ASSERT_EQ(e->m_demand, want) << "edge at " << n->m_x << "," << n->m_y << " vertical " << e->m_vertical;
        }
    }
}

// A random walk of adjacent gcells, sometimes stepping back on itself.
std::vector<grNode*> randomPath(const grGraph& g, std::mt19937& rng)
{
    std::vector<grNode*> path = {g.node(int(rng() % g.m_nx), int(rng() % g.m_ny))};
    const int steps = int(rng() % 9);
    for (int i = 0; i < steps; ++i) {
        grNode* n = path.back();
        grEdge* options[4] = {n->m_east, n->m_west, n->m_north, n->m_south};
        grEdge* e = options[rng() % 4];
        // A direction off the grid is skipped, so the path can be shorter than steps, down to the
        // start node alone.
        if (e)
            path.push_back(e->m_lo == n ? e->m_hi : e->m_lo);
    }
    return path;
}

TEST(grNet, SharedEdgeCountsOnce)
{
    grGraph g(3, 1, 1);
    g.setNumNets(1);
    grNet* net = g.createNet(nullptr, 2);
    grPin* a = g.createPin(0, net, 0, 0);
    grPin* b = g.createPin(0, net, 2, 0);
    net->addSegment(a, b);
    net->addSegment(b, a);
    grEdge* e = g.node(0, 0)->m_east;
    net->setPath(net->m_segments[0], {g.node(0, 0), g.node(1, 0), g.node(2, 0)});
    net->setPath(net->m_segments[1], {g.node(1, 0), g.node(0, 0)});
    // Both segments cross this edge, in opposite directions, but the net takes one track: demand
    // 1, use count 2.
    EXPECT_EQ(e->m_demand, 1);
    EXPECT_EQ(net->m_edgeUse.at(e), 2);
    net->m_segments[1].m_layers = {3};
    net->clearPath(net->m_segments[1]);
    EXPECT_EQ(e->m_demand, 1);
    EXPECT_TRUE(net->m_segments[1].m_path.empty());
    EXPECT_TRUE(net->m_segments[1].m_layers.empty());
    net->clearPath(net->m_segments[0]);
    EXPECT_EQ(e->m_demand, 0);
    EXPECT_TRUE(net->m_edgeUse.empty());

    // A path handed back to its own segment is kept, not emptied.
    net->setPath(net->m_segments[0], {g.node(0, 0), g.node(1, 0)});
    net->setPath(net->m_segments[0], net->m_segments[0].m_path);
    EXPECT_EQ(net->m_segments[0].m_path.size(), 2u);
    EXPECT_EQ(e->m_demand, 1);
}

TEST(grNet, RemoveEdgeNeverBelowZero)
{
    grGraph g(2, 1, 1);
    g.setNumNets(1);
    grNet* net = g.createNet(nullptr, 0);
    grEdge* e = g.node(0, 0)->m_east;
    net->removeEdge(e); // not used: nothing
    EXPECT_EQ(e->m_demand, 0);
    net->addEdge(e);
    // Puts demand out of step with the net, which still lists the edge; the removal must stop at 0
    // and still drop the entry.
    e->m_demand = 0;
    net->removeEdge(e);
    EXPECT_EQ(e->m_demand, 0);
    EXPECT_TRUE(net->m_edgeUse.empty());
}

TEST(grNet, OneNodePathAndClearTree)
{
    grGraph g(4, 4, 1);
    g.setNumNets(1);
    grNet* net = g.createNet(nullptr, 4);
    grPin* a = g.createPin(0, net, 0, 0);
    // Pins made with 2 as their third value are the ones clearTree takes out; those from createPin
    // stay, in their order.
    grPin* s1 = new grPin{1, 1, 2, 0};
    net->addPin(s1);
    grPin* b = g.createPin(0, net, 3, 3);
    net->addPin(new grPin{2, 2, 2, 0});
    grSegment* seg = net->addSegment(a, s1);
    net->setPath(*seg, {g.node(0, 0), g.node(1, 0)});
    EXPECT_EQ(net->m_edgeUse.size(), 1u);
    // A one-node path crosses no edge: the old path's use is released, but the node is still
    // stored.
    net->setPath(*seg, {g.node(2, 2)});
    EXPECT_TRUE(net->m_edgeUse.empty());
    EXPECT_EQ(seg->m_path.size(), 1u);
    net->setPath(*seg, {g.node(0, 0), g.node(1, 0)});
    net->addSegment(s1, b);
    net->clearTree();
    EXPECT_TRUE(net->m_segments.empty());
    EXPECT_EQ(net->m_pins, (std::vector<grPin*>{a, b}));
    EXPECT_EQ(g.node(0, 0)->m_east->m_demand, 0);
}

TEST(grNet, Hpwl)
{
    grNet net(2);
    double w = -1, h = -1;
    EXPECT_EQ(net.hpwl(w, h), 0.0);
    EXPECT_EQ(w, 0.0);
    EXPECT_EQ(h, 0.0);
    net.addPin(new grPin{3, 4, 1, 0});
    net.addPin(new grPin{5, 9, 1, 0});
    // Half the perimeter of the box around the pins: (5 - 3) + (9 - 4) = 7.
    EXPECT_EQ(net.hpwl(w, h), 7.0);
    EXPECT_EQ(w, 2.0);
    EXPECT_EQ(h, 5.0);
}

TEST(grNet, DemandEqualsRecountUnderRandomChanges)
{
    std::mt19937 rng(21);
    grGraph g(6, 5, 2);
    g.setNumNets(5);
    for (int i = 0; i < 5; ++i) {
        grNet* net = g.createNet(nullptr, 4);
        for (int p = 0; p < 4; ++p)
            g.createPin(0, net, int(rng() % 6), int(rng() % 5));
    }
    std::map<grEdge*, int> local;
    for (int round = 0; round < 3000; ++round) {
        grNet* net = g.m_nets[rng() % 5];
        switch (rng() % 10) {
        case 0:
            net->ripup();
            break;
        case 1:
            net->clearTree();
            break;
        case 2: {
            grNode* n = g.node(int(rng() % 6), int(rng() % 5));
            g.addLocalUsage(n);
            // Neither ripup nor clearTree takes local usage back, so this tally only grows.
            for (grEdge* e : {n->m_east, n->m_west, n->m_north, n->m_south})
                if (e)
                    ++local[e];
            break;
        }
        case 3:
        case 4:
            if (!net->m_segments.empty())
                net->clearPath(net->m_segments[rng() % net->m_segments.size()]);
            break;
        default:
            // A net without segments gets one here, so the modulo below cannot divide by zero.
            // m_pins[0] comes from createPin and outlasts clearTree, while s does not.
            if (net->m_segments.size() < 4 || rng() % 4 == 0) {
                grPin* s = new grPin{int(rng() % 6), int(rng() % 5), 2, 0};
                net->addPin(s);
                net->addSegment(net->m_pins[0], s);
            }
            net->setPath(net->m_segments[rng() % net->m_segments.size()], randomPath(g, rng));
        }
        if (round % 50 == 0)
            expectDemandRecount(g, local);
    }
    // The last check inside the loop is at round 2950; this one covers the 49 rounds after it.
    expectDemandRecount(g, local);
    size_t edgesOfNets = 0;
    for (size_t i = 0; i < g.m_numNets; ++i) {
        const std::vector<grEdge*> e = g.m_nets[i]->edges();
        EXPECT_EQ(std::set<grEdge*>(e.begin(), e.end()).size(), g.m_nets[i]->m_edgeUse.size());
        edgesOfNets += e.size();
    }
    EXPECT_GT(edgesOfNets, 0u);
}

} // namespace
