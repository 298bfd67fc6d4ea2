/*
 * Builds an rtRouteDB from a small hand-made global routing and checks the grid, the gnode trees,
 * the link index and the refusals. The test fills a grRoute with three nets, one routed, one local
 * and one without pins, and passes it to build together with a router technology. The same
 * database is then built again with changed inputs, so each later check relies on build replacing
 * what the earlier call left.
 */
#include <gtest/gtest.h>

#include "grGraph.h"
#include "grRoute.h"
#include "rtRouteDB.h"
#include "rt_routedb.h"
#include "rt_techfixture.h"

namespace {

using rtRouteDBBuild = rtTechFixture;

// Looks up the graph's own nodes for a list of gcells, keeping their order, since setPath takes a
// path as node pointers.
std::vector<grNode*> nodes(const grGraph& g, const std::vector<grPoint>& pts)
{
    std::vector<grNode*> out;
    for (const grPoint& p : pts)
        out.push_back(g.node(p.x, p.y));
    return out;
}

TEST_F(rtRouteDBBuild, fromGlobalRoutes)
{
    // The setup's own grid is 1 x 1; build has to replace it with the 4 x 5 grid set on gr below.
    rtRouteDBSetup s(4, 1, 1); // router layers M0..M3
    grRoute gr(cv);
    gr.m_gcellsX = 4;
    gr.m_gcellsY = 5;
    // The database's origin is the negated offset: 500 and -200 become -500 and 200.
    gr.m_offsetX = 500;
    gr.m_offsetY = -200;
    gr.m_gcellWidth = 100;
    gr.m_gcellHeight = 80;
    rtRouteDB& db = s.db;
    // No graph, no results: an empty database.
    EXPECT_FALSE(db.build(gr, s.tech));
    EXPECT_TRUE(db.m_nets.empty());

    gr.m_numLayers = 3;
    gr.m_layerInfo.resize(3);
    gr.m_layerInfo[0].m_name = "M1";
    gr.m_layerInfo[1].m_name = "XX"; // no router layer of that name
    gr.m_layerInfo[2].m_name = "M3";
    gr.m_graph = new grGraph(4, 5, 3);
    grGraph& g = *gr.m_graph;
    cdb::net* na = cv->dbCreateNet("a");
    grNet* a = g.createNet(na, 3);
    grPin* a0 = g.createPin(m1, a, 0, 0);
    grPin* a1 = g.createPin(m3, a, 2, 1);
    auto* steiner = new grPin{0, 1, 2, 0};
    a->addPin(steiner);
    a->setPath(*a->addSegment(a0, a1), nodes(g, {{0, 0}, {1, 0}, {2, 0}, {2, 1}}));
    a->setPath(*a->addSegment(steiner, a0), nodes(g, {{0, 3}, {0, 2}, {0, 1}}));
    a->m_segments[0].m_layers = {0, 0, 2};
    a->m_segments[1].m_layers = {1}; // XX: no layer; ends at a0 on M1
    grNet* b = g.createNet(cv->dbCreateNet("b"), 2);
    g.createPin(m1, b, 3, 2);
    g.createPin(m2, b, 3, 2);
    b->m_local = true;
    // Net c has neither pins nor segments, yet it keeps an entry with no gnodes in the database.
    g.createNet(cv->dbCreateNet("c"), 1);
    // Pins of a on M1 and M3: global layers 0 and 2, router layers 1 and 3.
    std::vector<grNetResult> results;
    gr.results(results);
    ASSERT_EQ(results.size(), 3u);
    ASSERT_EQ(results[0].m_segments[0].m_fromLayer, 0);
    ASSERT_EQ(results[0].m_segments[0].m_toLayer, 2);

    ASSERT_TRUE(db.build(gr, s.tech));
    EXPECT_EQ(db.m_tech, &s.tech);
    EXPECT_EQ(db.m_cols, 4);
    EXPECT_EQ(db.m_rows, 5);
    EXPECT_EQ(db.m_originX, -500);
    EXPECT_EQ(db.m_originY, 200);
    EXPECT_EQ(db.m_gcellW, 100);
    EXPECT_EQ(db.m_gcellH, 80);
    ASSERT_EQ(db.m_nets.size(), 3u);
    EXPECT_EQ(db.m_nets[0].net, na);
    // Each string gives gcell, layer range, flags and parent index. The first segment runs from
    // (0,0) on router layer 1 to (2,0), then on layer 3 to (2,1); (1,0) lies on a straight run and
    // gets no gnode. The second segment adds gnodes 3 and 4 with a root of its own.
    EXPECT_EQ(describe(db.m_nets[0].gnodes),
              (std::vector<std::string>{"0,0 1..1 f1 p1", "2,0 3..3 f0 p2", "2,1 3..3 f1 p-1", "0,3 0..1 f2 p4",
                                        "0,1 1..1 f1 p-1"}));
    EXPECT_EQ(describe(db.m_nets[1].gnodes), std::vector<std::string>{"3,2 0..2 f5 p-1"});
    EXPECT_TRUE(db.m_nets[2].gnodes.empty());
    // One list per gcell, 4 x 5 = 20, stored column by column: gcell (c, r) is entry c * 5 + r.
    ASSERT_EQ(db.m_links.size(), 20u);
    EXPECT_EQ(db.m_links[1 * 5 + 0].size(), 1u); // gcell (1, 0) on the first link
    EXPECT_EQ(db.findNet("b"), 1);

    // Two router layers: a local net spans 0..1.
    s.tech.m_layers.resize(2);
    // The local net's upper layer drops from 2 to 1, the highest one left.
    ASSERT_TRUE(db.build(gr, s.tech));
    EXPECT_EQ(describe(db.m_nets[1].gnodes), std::vector<std::string>{"3,2 0..1 f5 p-1"});

    // A grid the gnodes cannot address is refused with a warning.
    messageLog log;
    // A refused build also drops the nets of the earlier successful one, so the database is empty
    // afterwards.
    gr.m_gcellsX = 70000;
    EXPECT_FALSE(db.build(gr, s.tech));
    EXPECT_TRUE(db.m_nets.empty());
    EXPECT_NE(log.all().find("Route database: a grid of 70000 x 5 gcells"), std::string::npos);
    gr.m_gcellsX = 0;
    EXPECT_FALSE(db.build(gr, s.tech));
}

} // namespace
