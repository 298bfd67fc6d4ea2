#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <stdexcept>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gr_layered.h"
#include "grMessages.h"

namespace {

class grWholeNet : public grLayered {
protected:
    grRoute::NetPlan plan(const std::vector<grPoint>& pins, int margin = 10)
    {
        grNet* n = net(pins, {});
        grRoute::NetPlan p;
        gr->planNet(n, margin, 1.0, p);
        return p;
    }
    static std::vector<grPoint> points(const std::vector<grNode*>& path)
    {
        std::vector<grPoint> out;
        for (const grNode* n : path)
            out.push_back({n->m_x, n->m_y});
        return out;
    }
    // Paths, layers, per-layer demand, capacity and history as one text.
    std::string signature() const
    {
        std::ostringstream out;
        for (const grNet* n : gr->m_graph->m_nets) {
            for (const grPin* p : n->m_pins)
                out << p->m_x << ',' << p->m_y << ',' << p->m_kind << ' ';
            for (const grSegment& s : n->m_segments) {
                out << '[';
                for (const grNode* nd : s.m_path)
                    out << nd->m_x << ',' << nd->m_y << ' ';
                for (int l : s.m_layers)
                    out << l << ' ';
                out << ']';
            }
            out << '\n';
        }
        for (const grNode* nd : gr->m_graph->m_nodes)
            for (const grEdge* e : {nd->m_east, nd->m_north})
                if (e) {
                    out << e->m_demand << ' ' << e->m_capacity << ' ' << e->m_history << ':';
                    for (unsigned l = 0; l < gr->m_numLayers; ++l)
                        out << e->m_layerDemand[l] << ' ';
                }
        return out.str();
    }
    // Every net's segments form one tree over all its pin gcells, each path
    // steps between neighbours from its first pin to its second, and every
    // edge's 2D demand equals the nets crossing it.
    void expectTreesAndDemand() const
    {
        std::map<const grEdge*, int> crossing;
        for (const grNet* n : gr->m_graph->m_nets) {
            if (n->m_local) {
                // All pins in one gcell: a unit on each of its edges.
                const grNode* nd = gr->m_graph->node(n->m_pins[0]->m_x, n->m_pins[0]->m_y);
                for (const grEdge* e : {nd->m_east, nd->m_west, nd->m_north, nd->m_south})
                    if (e)
                        ++crossing[e];
                continue;
            }
            std::set<std::pair<int, int>> pinCells;
            for (const grPin* p : n->m_pins)
                if (p->m_kind != 2)
                    pinCells.insert({p->m_x, p->m_y});
            std::map<std::pair<int, int>, std::pair<int, int>> parent;
            const std::function<std::pair<int, int>(std::pair<int, int>)> find = [&](std::pair<int, int> c) {
                auto it = parent.find(c);
                if (it == parent.end() || it->second == c)
                    return c;
                return it->second = find(it->second);
            };
            std::set<const grEdge*> edges;
            for (const grSegment& s : n->m_segments) {
                ASSERT_FALSE(s.m_path.empty());
                EXPECT_EQ(s.m_path.front()->m_x, s.m_from->m_x);
                EXPECT_EQ(s.m_path.front()->m_y, s.m_from->m_y);
                EXPECT_EQ(s.m_path.back()->m_x, s.m_to->m_x);
                EXPECT_EQ(s.m_path.back()->m_y, s.m_to->m_y);
                for (size_t k = 0; k + 1 < s.m_path.size(); ++k) {
                    const grEdge* e = grGraph::joiningEdge(s.m_path[k], s.m_path[k + 1]);
                    ASSERT_NE(e, nullptr);
                    edges.insert(e);
                    parent[find({s.m_path[k]->m_x, s.m_path[k]->m_y})] =
                        find({s.m_path[k + 1]->m_x, s.m_path[k + 1]->m_y});
                }
            }
            for (const grEdge* e : edges)
                ++crossing[e];
            if (pinCells.size() > 1) {
                const auto root = find(*pinCells.begin());
                for (const auto& c : pinCells)
                    EXPECT_EQ(find(c), root) << "pin gcell " << c.first << "," << c.second << " not joined" << dump(n);
            }
        }
        for (const grNode* nd : gr->m_graph->m_nodes)
            for (const grEdge* e : {nd->m_east, nd->m_north})
                if (e) {
                    EXPECT_EQ(e->m_demand, crossing.count(e) ? crossing[e] : 0);
                }
    }
    static std::string dump(const grNet* n)
    {
        std::ostringstream out;
        out << "\npins:";
        for (const grPin* p : n->m_pins)
            out << " (" << p->m_x << "," << p->m_y << "," << p->m_kind << ")";
        for (const grSegment& s : n->m_segments) {
            out << "\n seg " << s.m_from->m_x << "," << s.m_from->m_y << " -> " << s.m_to->m_x << "," << s.m_to->m_y << ":";
            for (const grNode* nd : s.m_path)
                out << " " << nd->m_x << "," << nd->m_y;
        }
        return out.str();
    }
    // Random nets on tight layers, routed and assigned.
    void congested(int threads, int batch)
    {
        make(24, 20, "HVHV", 1);
        randomNets(21, 150, 5, 5);
        gr->m_options.m_threads = threads;
        gr->m_options.m_wholeNetBatch = batch;
        gr->m_options.m_maxIterations = 3;
        gr->createSegments();
        gr->initialRoute();
        gr->reroute();
        gr->assignLayers();
    }
    long long layerOverflow() const
    {
        long long over = 0;
        for (const grNode* nd : gr->m_graph->m_nodes)
            for (const grEdge* e : {nd->m_east, nd->m_north})
                if (e)
                    for (unsigned l = 0; l < gr->m_numLayers; ++l)
                        over += std::max(e->m_layerDemand[l] - e->m_layerCap[l], 0);
        return over;
    }
};

TEST_F(grWholeNet, PlanCases)
{
    make(6, 6, "HV", 5);
    // Two pins in one gcell and a third elsewhere.
    grRoute::NetPlan p = plan({{1, 1}, {1, 1}, {3, 1}});
    EXPECT_TRUE(p.ok);
    ASSERT_EQ(p.pins.size(), 2u);
    ASSERT_EQ(p.segs.size(), 1u);
    EXPECT_EQ(p.segs[0].a, 1);
    EXPECT_EQ(p.segs[0].b, 0);
    EXPECT_EQ(points(p.segs[0].path), (std::vector<grPoint>{{3, 1}, {2, 1}, {1, 1}}));

    // Collinear A, B, C with B between: B first, C reaches B's cell.
    p = plan({{0, 2}, {2, 2}, {5, 2}});
    EXPECT_TRUE(p.steinerPoints.empty());
    ASSERT_EQ(p.segs.size(), 2u);
    EXPECT_EQ(p.segs[0].a, 1);
    EXPECT_EQ(p.segs[0].b, 0);
    EXPECT_EQ(p.segs[1].a, 2);
    EXPECT_EQ(p.segs[1].b, 1);
    EXPECT_EQ(points(p.segs[1].path), (std::vector<grPoint>{{5, 2}, {4, 2}, {3, 2}, {2, 2}}));

    // C meets the path B-A in its middle: a Steiner point splits it.
    p = plan({{0, 3}, {4, 3}, {2, 0}});
    ASSERT_EQ(p.steinerPoints.size(), 1u);
    EXPECT_EQ(p.steinerPoints[0], (grPoint{2, 3}));
    ASSERT_EQ(p.segs.size(), 3u);
    EXPECT_EQ(p.segs[0].a, 1);
    EXPECT_EQ(p.segs[0].b, ~0);
    EXPECT_EQ(points(p.segs[0].path), (std::vector<grPoint>{{4, 3}, {3, 3}, {2, 3}}));
    EXPECT_EQ(p.segs[1].a, ~0);
    EXPECT_EQ(p.segs[1].b, 0);
    EXPECT_EQ(points(p.segs[1].path), (std::vector<grPoint>{{2, 3}, {1, 3}, {0, 3}}));
    EXPECT_EQ(p.segs[2].a, 2);
    EXPECT_EQ(p.segs[2].b, ~0);
    EXPECT_EQ(points(p.segs[2].path), (std::vector<grPoint>{{2, 0}, {2, 1}, {2, 2}, {2, 3}}));
    // Committed: one Steiner pin, three segments, demand on every path edge.
    grNet* n = gr->m_graph->m_nets.back();
    gr->commitNet(n, p);
    ASSERT_EQ(n->m_pins.size(), 4u);
    EXPECT_EQ(n->m_pins[3]->m_kind, 2u);
    EXPECT_EQ(n->m_segments.size(), 3u);
    EXPECT_EQ(n->m_segments[2].m_to, n->m_pins[3]);
    EXPECT_EQ(n->m_edgeUse.size(), 7u);
    EXPECT_EQ(gr->m_graph->node(2, 1)->m_north->m_demand, 1);

    // One pin gcell only: an empty plan that commits nothing.
    grNet* single = net({{4, 4}, {4, 4}}, {});
    EXPECT_FALSE(gr->rebuildNet(single, 10, 1.0));
    EXPECT_TRUE(single->m_segments.empty());
}

TEST_F(grWholeNet, PinOnAnEarlierPathAndTieOrder)
{
    make(4, 4, "HV", 5);
    // A-B detours through row 1 (row 0 is costly) and passes over C: C
    // gets no path of its own, but the path is split at C, so that a later
    // reroute of either part keeps C joined.
    gr->m_graph->node(0, 0)->m_east->m_history = 100;
    gr->m_graph->node(1, 0)->m_east->m_history = 100;
    grRoute::NetPlan p = plan({{0, 0}, {2, 0}, {1, 1}});
    ASSERT_EQ(p.segs.size(), 2u);
    EXPECT_EQ(p.segs[0].a, 1);
    EXPECT_EQ(p.segs[0].b, 2);
    EXPECT_EQ(points(p.segs[0].path), (std::vector<grPoint>{{2, 0}, {2, 1}, {1, 1}}));
    EXPECT_EQ(p.segs[1].a, 2);
    EXPECT_EQ(p.segs[1].b, 0);
    EXPECT_EQ(points(p.segs[1].path), (std::vector<grPoint>{{1, 1}, {0, 1}, {0, 0}}));
    EXPECT_TRUE(p.steinerPoints.empty());

    // Two L shapes of equal cost: the search settles the lower state number
    // first, which reaches (0, 0) from the east (via (1, 0)).
    p = plan({{0, 2}, {1, 3}}, 0);
    ASSERT_EQ(p.segs.size(), 1u);
    EXPECT_EQ(points(p.segs[0].path), (std::vector<grPoint>{{1, 3}, {1, 2}, {0, 2}}));
}

// A thread keeps its planning arrays from net to net: every plan equals the
// plan of the same net made on a fresh thread, whatever boxes came before.
TEST_F(grWholeNet, PlansDoNotDependOnThePlansBefore)
{
    make(16, 16, "HV", 2);
    std::mt19937 rng(5);
    for (grNode* nd : gr->m_graph->m_nodes)
        for (grEdge* e : {nd->m_east, nd->m_north})
            if (e)
                e->m_history = double(rng() % 7);
    const auto text = [](const grRoute::NetPlan& p) {
        std::ostringstream out;
        out << p.ok << ' ' << p.pins.size() << ' ';
        for (const grPoint& s : p.steinerPoints)
            out << s.x << ',' << s.y << ' ';
        for (const grRoute::NetPlan::Seg& s : p.segs) {
            out << '[' << s.a << ' ' << s.b << ':';
            for (const grNode* n : s.path)
                out << n->m_x << ',' << n->m_y << ' ';
            out << ']';
        }
        return out.str();
    };
    for (int k = 0; k < 60; ++k) {
        std::vector<grPoint> pins;
        const int count = 2 + int(rng() % 4);
        const int spread = k % 3 == 0 ? 15 : 3;
        const int cx = int(rng() % 16), cy = int(rng() % 16);
        for (int i = 0; i < count; ++i)
            pins.push_back({std::clamp(cx + int(rng() % unsigned(2 * spread + 1)) - spread, 0, 15),
                            std::clamp(cy + int(rng() % unsigned(2 * spread + 1)) - spread, 0, 15)});
        grNet* n = net(pins, {});
        const int margin = int(rng() % 11);
        grRoute::NetPlan here, fresh;
        gr->planNet(n, margin, 1.0, here);
        std::thread([&] { gr->planNet(n, margin, 1.0, fresh); }).join();
        ASSERT_EQ(text(here), text(fresh)) << k;
        gr->commitNet(n, here);
    }
}

TEST_F(grWholeNet, FeedbackCutsOnlyCountedLayers)
{
    make(3, 2, "HVH", 0);
    grGraph& g = *gr->m_graph;
    gr->m_options.m_threads = 1;
    gr->m_options.m_layerFeedbackRounds = 2;
    grEdge* a = g.node(0, 0)->m_east;
    grEdge* b = g.node(1, 0)->m_east;
    grEdge* c = g.node(0, 1)->m_east;
    // a: 2 over on layer 2 with capacity 6; b: 5 over with capacity 0;
    // c: over only on layer 0, below the first counted layer.
    a->m_layerCap[0] = 3;
    a->m_layerCap[2] = 3;
    a->m_capacity = 6;
    a->m_layerDemand[2] = 5;
    b->m_layerDemand[2] = 5;
    c->m_layerCap[0] = 1;
    c->m_capacity = 1;
    c->m_layerDemand[0] = 4;
    gr->layerFeedback();
    EXPECT_EQ(a->m_capacity, 4);
    EXPECT_EQ(a->m_feedbackCut, 2);
    EXPECT_EQ(b->m_capacity, 0);
    EXPECT_EQ(b->m_feedbackCut, 0);
    EXPECT_EQ(c->m_capacity, 1);
    // Per-layer demand was cleared and assigned again (no net crosses).
    EXPECT_EQ(a->m_layerDemand[2], 0);
    EXPECT_EQ(b->m_layerDemand[2], 0);
    EXPECT_EQ(c->m_layerDemand[0], 0);

    // Overflow only below the first counted layer: nothing happens.
    c->m_layerDemand[0] = 4;
    gr->layerFeedback();
    EXPECT_EQ(c->m_capacity, 1);
    EXPECT_EQ(c->m_layerDemand[0], 4);
}

TEST_F(grWholeNet, NothingRunsWithoutRoundsOrLowLayerOverflow)
{
    congested(1, 1);
    const std::string before = signature();
    gr->layerFeedback();
    gr->rerouteNets();
    EXPECT_EQ(signature(), before);

    // Overflow only on router layer 32: whole-net rerouting sees none.
    view = nullptr;
    db::deleteLib(lib);
    lib = new cdb::library("grlib");
    make(4, 4, std::string(33, 'H'), 1);
    grNet* n = net({{0, 0}, {3, 0}}, {});
    n->setPath(*n->addSegment(n->m_pins[0], n->m_pins[1]), nodes({{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
    n->m_segments[0].m_layers = {32, 32, 32};
    for (int x = 0; x < 3; ++x)
        gr->m_graph->node(x, 0)->m_east->m_layerDemand[32] = 3;
    gr->m_options.m_wholeNetRounds = 2;
    const std::string low = signature();
    gr->rerouteNets();
    EXPECT_EQ(signature(), low);
}

TEST_F(grWholeNet, ReroutedTreesAreSoundAndThreadCountFree)
{
    std::string first;
    for (int threads : {1, 4, 8}) {
        view = nullptr;
        db::deleteLib(lib);
        lib = new cdb::library("grlib");
        congested(threads, 4);
        const long long before = layerOverflow();
        ASSERT_GT(before, 0);
        gr->m_options.m_wholeNetRounds = 2;
        gr->rerouteNets();
        expectTreesAndDemand();
        const std::string sig = signature();
        if (first.empty())
            first = sig;
        else
            EXPECT_EQ(sig, first) << threads << " threads";
    }
}

// One net at a time on a grid wide enough for rebuilds that do not meet to
// run on threads side by side: the trees are those one thread builds.
TEST_F(grWholeNet, OneAtATimeOnThreadsAsOnOne)
{
    std::string first;
    for (int threads : {1, 8}) {
        view = nullptr;
        db::deleteLib(lib);
        lib = new cdb::library("grlib");
        make(80, 80, "HVHV", 1);
        randomNets(5, 1200, 4, 3);
        gr->m_options.m_threads = threads;
        gr->m_options.m_wholeNetBatch = 1;
        gr->m_options.m_wholeNetMargin = 2;
        gr->m_options.m_maxIterations = 3;
        gr->createSegments();
        gr->initialRoute();
        gr->reroute();
        gr->assignLayers();
        ASSERT_GT(layerOverflow(), 0);
        gr->m_options.m_wholeNetRounds = 2;
        expectTreesAndDemand();
        gr->rerouteNets();
        expectTreesAndDemand();
        const std::string sig = signature();
        if (first.empty())
            first = sig;
        else
            EXPECT_EQ(sig, first) << threads << " threads";
    }
}

TEST_F(grWholeNet, PlanningFailureReachesTheCaller)
{
    congested(4, 4);
    gr->m_options.m_wholeNetRounds = 1;
    // A progress callback that throws on the first report of the round.
    gr->m_options.m_progress = [](const char* stage, int, int) -> bool {
        if (std::string(stage).rfind("Whole nets", 0) == 0)
            throw std::runtime_error("stop here");
        return true;
    };
    EXPECT_THROW(gr->rerouteNets(), std::runtime_error);
    // The group was stopped and joined; the router stays usable.
    gr->m_options.m_progress = nullptr;
    gr->rerouteNets();
    expectTreesAndDemand();
}

// Run in a verbose child: the feedback and whole-net messages go to the file
// GR_CHILD_LOG names.
TEST_F(grWholeNet, DISABLED_MessagesChild)
{
    // A 20-step run between Steiner points lands on M3 where nothing fits,
    // and no capacity anywhere can be cut: round 2 counts as many tracks as
    // round 1 and stops after its first message.
    make(22, 3, "HVH", 0);
    grNet* n = net({{0, 1}, {20, 1}}, {});
    for (grPin* p : n->m_pins)
        p->m_kind = 2;
    std::vector<grPoint> pts;
    for (int x = 0; x <= 20; ++x)
        pts.push_back({x, 1});
    n->setPath(*n->addSegment(n->m_pins[0], n->m_pins[1]), nodes(pts));
    gr->m_options.m_threads = 1;
    gr->m_options.m_maxIterations = 2;
    gr->assignLayers();
    gr->m_options.m_layerFeedbackRounds = 3;
    gr->layerFeedback();
    std::string text = log.all();
    view = nullptr;
    db::deleteLib(lib);
    lib = new cdb::library("grlib");
    log.clear();
    congested(2, 4);
    gr->m_options.m_wholeNetRounds = 1;
    gr->rerouteNets();
    text += log.all();
    std::ofstream(std::getenv("GR_CHILD_LOG")) << text;
    std::_Exit(0);
}

TEST_F(grWholeNet, PassMessages)
{
    std::string all;
    ASSERT_EQ(grRunVerboseChild("grWholeNet.DISABLED_MessagesChild", all), 0);
    EXPECT_NE(all.find("Layer feedback round 1: 20 tracks over on 20 edges (layers 3 up)\n"), std::string::npos)
        << all;
    EXPECT_NE(all.find("Layer feedback round 1: 2D overflow "), std::string::npos);
    EXPECT_NE(all.find("Layer feedback round 2: 20 tracks over on 20 edges (layers 3 up)\n"), std::string::npos);
    EXPECT_EQ(all.find("Layer feedback round 2: 2D overflow"), std::string::npos);
    EXPECT_EQ(all.find("Layer feedback round 3"), std::string::npos);
    const size_t at = all.find("Whole nets rerouted 1: ");
    ASSERT_NE(at, std::string::npos);
    int nets = 0, a = 0, b = 0;
    size_t edges = 0;
    double t1 = 0, t2 = 0, t3 = 0;
    EXPECT_EQ(std::sscanf(all.c_str() + at,
                          "Whole nets rerouted 1: %d nets on %zu edges over capacity on a layer; layer overflow %d -> "
                          "%d (nets rebuilt %lf s, rip-up and reroute %lf s, layers %lf s)",
                          &nets, &edges, &a, &b, &t1, &t2, &t3),
              7);
    EXPECT_GT(nets, 0);
    EXPECT_GT(edges, 0u);
}

TEST_F(grWholeNet, NetRouteListsTheNetsEdges)
{
    make(4, 4, "HV", 5);
    cdb::net* dbn = view->dbCreateNet("clk");
    grNet* n = net({{0, 0}, {2, 1}}, {}, dbn);
    n->setPath(*n->addSegment(n->m_pins[0], n->m_pins[1]), nodes({{0, 0}, {1, 0}, {2, 0}, {2, 1}}));
    std::vector<grPoint> a{{9, 9}}, b{{9, 9}};
    EXPECT_FALSE(gr->netRoute("nope", a, b));
    EXPECT_TRUE(a.empty() && b.empty());
    EXPECT_FALSE(gr->netRoute(nullptr, a, b));
    ASSERT_TRUE(gr->netRoute("clk", a, b));
    ASSERT_EQ(a.size(), 3u);
    const std::vector<grEdge*> edges = n->edges();
    for (size_t i = 0; i < edges.size(); ++i) {
        EXPECT_EQ(a[i], (grPoint{edges[i]->m_lo->m_x, edges[i]->m_lo->m_y}));
        EXPECT_EQ(b[i], (grPoint{edges[i]->m_hi->m_x, edges[i]->m_hi->m_y}));
    }
}

} // namespace
