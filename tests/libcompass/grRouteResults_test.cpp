#include <gtest/gtest.h>

#include <vector>

#include "gr_design.h"
#include "grGraph.h"
#include "grRoute.h"

namespace {

class grRouteResults : public grDesign {};

std::vector<grNode*> nodes(const grGraph& g, const std::vector<grPoint>& pts)
{
    std::vector<grNode*> out;
    for (const grPoint& p : pts)
        out.push_back(g.node(p.x, p.y));
    return out;
}

// Records follow the graph's net order, copy paths, layers and end-pin
// layers, give a local net its gcell and a net without segments an empty
// record; a router without a graph gives nothing.
TEST_F(grRouteResults, OneRecordPerNetInGraphOrder)
{
    layer(10, "M1", HORIZONTAL, 100);
    layer(11, "M2", VERTICAL, 100);
    tech()->setLayerName(12, "poly");
    cdb::cellView* cv = top(cdb::Rect(0, 0, 1000, 1000));
    grRoute gr(cv);
    std::vector<grNetResult> out(3);
    gr.results(out);
    EXPECT_TRUE(out.empty());

    gr.m_numLayers = 2;
    gr.m_layerInfo.resize(2);
    gr.m_layerInfo[0].m_name = "M1";
    gr.m_layerInfo[1].m_name = "M2";
    gr.m_graph = new grGraph(4, 4, 2);
    grGraph& g = *gr.m_graph;
    cdb::net* na = cv->dbCreateNet("a");
    cdb::net* nb = cv->dbCreateNet("b");
    cdb::net* nc = cv->dbCreateNet("c");
    grNet* a = g.createNet(na, 3);
    grPin* a0 = g.createPin(10, a, 0, 0);
    grPin* a1 = g.createPin(11, a, 2, 1);
    grPin* a2 = g.createPin(12, a, 0, 3);
    auto* steiner = new grPin{0, 1, 2, 0};
    a->addPin(steiner);
    const std::vector<grPoint> p0{{0, 0}, {1, 0}, {2, 0}, {2, 1}};
    const std::vector<grPoint> p1{{0, 3}, {0, 2}, {0, 1}};
    const std::vector<grPoint> p2{{0, 1}, {0, 0}};
    a->setPath(*a->addSegment(a0, a1), nodes(g, p0));
    a->setPath(*a->addSegment(a2, steiner), nodes(g, p1));
    a->setPath(*a->addSegment(steiner, a0), nodes(g, p2));
    a->m_segments[0].m_layers = {0, 0, 1};
    a->m_segments[1].m_layers = {1}; // shorter than its steps: kept as it is
    grNet* b = g.createNet(nb, 2);
    g.createPin(10, b, 3, 2);
    g.createPin(11, b, 3, 2);
    b->m_local = true;
    g.createNet(nc, 1);
    g.createPin(10, g.m_nets.back(), 1, 1);

    gr.results(out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].m_net, na);
    EXPECT_EQ(out[1].m_net, nb);
    EXPECT_EQ(out[2].m_net, nc);
    ASSERT_EQ(out[0].m_segments.size(), 3u);
    const grNetResult::Segment& s0 = out[0].m_segments[0];
    EXPECT_EQ(s0.m_path, p0);
    EXPECT_EQ(s0.m_layers, (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(s0.m_fromLayer, 0);
    EXPECT_EQ(s0.m_toLayer, 1);
    const grNetResult::Segment& s1 = out[0].m_segments[1];
    EXPECT_EQ(s1.m_path, p1);
    EXPECT_EQ(s1.m_layers, std::vector<int>{1});
    EXPECT_EQ(s1.m_fromLayer, -1); // poly is no router layer
    EXPECT_EQ(s1.m_toLayer, -1);   // Steiner point
    EXPECT_EQ(out[0].m_segments[2].m_fromLayer, -1);
    EXPECT_EQ(out[0].m_segments[2].m_toLayer, 0);
    EXPECT_TRUE(out[0].m_points.empty());
    EXPECT_TRUE(out[1].m_segments.empty());
    EXPECT_EQ(out[1].m_points, (std::vector<grPoint>{{3, 2}}));
    EXPECT_TRUE(out[2].m_segments.empty());
    EXPECT_TRUE(out[2].m_points.empty());

    // A copy of a segment carries all four members; a second call gives the
    // same records.
    const grNetResult::Segment copy(s0);
    EXPECT_EQ(copy.m_path, s0.m_path);
    EXPECT_EQ(copy.m_layers, s0.m_layers);
    EXPECT_EQ(copy.m_toLayer, 1);
    std::vector<grNetResult> again;
    gr.results(again);
    ASSERT_EQ(again.size(), out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(again[i].m_net, out[i].m_net);
        EXPECT_EQ(again[i].m_segments.size(), out[i].m_segments.size());
    }
}

} // namespace
