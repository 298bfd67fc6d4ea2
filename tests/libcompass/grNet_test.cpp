#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <new>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "grGraph.h"
#include "kiv_tsan.h"

// The test program's operator new, which can fail the calling thread's
// count-th allocation from now on. Under ThreadSanitizer the program keeps
// the checker's operators.
#if !defined(KIV_TSAN)
namespace {
thread_local long t_failCountdown = 0;
} // namespace

void* operator new(size_t n)
{
    if (t_failCountdown > 0 && --t_failCountdown == 0)
        throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) { return ::operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
#endif

namespace {

// Every edge's demand recounted from scratch: the distinct nets whose segment
// paths cross it, plus the local usage the test added.
void expectDemandRecount(const grGraph& g, const std::map<grEdge*, int>& local)
{
    std::map<grEdge*, std::set<const grNet*>> crossing;
    for (size_t i = 0; i < g.m_numNets; ++i) {
        const grNet* net = g.m_nets[i];
        std::map<grEdge*, int> steps;
        for (const grSegment& s : net->m_segments)
            for (size_t k = 1; k < s.m_path.size(); ++k)
                if (grEdge* e = grGraph::joiningEdge(s.m_path[k - 1], s.m_path[k])) {
                    crossing[e].insert(net);
                    ++steps[e];
                }
        EXPECT_EQ(net->m_edgeUse.size(), steps.size());
        for (const auto& [e, n] : steps) {
            auto it = net->m_edgeUse.find(e);
            ASSERT_NE(it, net->m_edgeUse.end());
            EXPECT_EQ(it->second, n);
        }
    }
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
    grPin* s1 = new grPin{1, 1, 2, 0};
    net->addPin(s1);
    grPin* b = g.createPin(0, net, 3, 3);
    net->addPin(new grPin{2, 2, 2, 0});
    grSegment* seg = net->addSegment(a, s1);
    net->setPath(*seg, {g.node(0, 0), g.node(1, 0)});
    EXPECT_EQ(net->m_edgeUse.size(), 1u);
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
    expectDemandRecount(g, local);
    size_t edgesOfNets = 0;
    for (size_t i = 0; i < g.m_numNets; ++i) {
        const std::vector<grEdge*> e = g.m_nets[i]->edges();
        EXPECT_EQ(std::set<grEdge*>(e.begin(), e.end()).size(), g.m_nets[i]->m_edgeUse.size());
        edgesOfNets += e.size();
    }
    EXPECT_GT(edgesOfNets, 0u);
}

// setPathShared leaves the edge tables and demands that setPath leaves, and
// reports exactly the edges whose demand it changed, each once.
TEST(grNet, SharedPathChangeMatchesSetPath)
{
    std::mt19937 rng(5);
    grGraph plain(6, 5, 1), shared(6, 5, 1);
    for (grGraph* g : {&plain, &shared}) {
        g->setNumNets(4);
        for (int i = 0; i < 4; ++i)
            g->createNet(nullptr, 4);
    }
    const auto sameNode = [&](const grNode* n) { return shared.node(n->m_x, n->m_y); };
    for (int round = 0; round < 2000; ++round) {
        const size_t which = rng() % 4;
        grNet* a = plain.m_nets[which];
        grNet* b = shared.m_nets[which];
        if (a->m_segments.size() < 3 || rng() % 8 == 0) {
            const int x = int(rng() % 6), y = int(rng() % 5);
            for (grNet* n : {a, b}) {
                grPin* p = new grPin{x, y, 2, 0};
                n->addPin(p);
                n->addSegment(p, p);
            }
        }
        const size_t seg = rng() % a->m_segments.size();
        // A path of the segment's own, sometimes crossing its old path or
        // another segment's, sometimes empty.
        std::vector<grNode*> path;
        if (rng() % 3 == 0 && !a->m_segments[(seg + 1) % a->m_segments.size()].m_path.empty())
            path = a->m_segments[(seg + 1) % a->m_segments.size()].m_path;
        else if (rng() % 5 != 0)
            path = randomPath(plain, rng);
        std::vector<grNode*> pathB;
        for (const grNode* n : path)
            pathB.push_back(sameNode(n));
        std::map<const grEdge*, int> before;
        for (const grNode* n : shared.m_nodes)
            for (const grEdge* e : {n->m_east, n->m_north})
                if (e)
                    before[e] = e->m_demand;
        a->setPath(a->m_segments[seg], path);
        std::vector<const grEdge*> changed = {nullptr};
        b->setPathShared(b->m_segments[seg], pathB, changed);
        ASSERT_EQ(changed.front(), nullptr); // appended, never cleared
        std::set<const grEdge*> reported(changed.begin() + 1, changed.end());
        ASSERT_EQ(reported.size(), changed.size() - 1);
        for (const auto& [e, d] : before)
            ASSERT_EQ(reported.count(e) == 1, e->m_demand != d) << round;
        for (size_t i = 0; i < 4; ++i) {
            std::map<std::tuple<int, int, int>, int> ea, eb;
            for (const auto& [e, count] : plain.m_nets[i]->m_edgeUse)
                ea[{e->m_lo->m_x, e->m_lo->m_y, e->m_vertical}] = count;
            for (const auto& [e, count] : shared.m_nets[i]->m_edgeUse)
                eb[{e->m_lo->m_x, e->m_lo->m_y, e->m_vertical}] = count;
            ASSERT_EQ(ea, eb) << round;
        }
        for (size_t k = 0; k < plain.m_nodes.size(); ++k)
            for (int d = 0; d < 2; ++d) {
                const grEdge* ep = d ? plain.m_nodes[k]->m_north : plain.m_nodes[k]->m_east;
                const grEdge* es = d ? shared.m_nodes[k]->m_north : shared.m_nodes[k]->m_east;
                if (ep) {
                    ASSERT_EQ(ep->m_demand, es->m_demand) << round;
                }
            }
    }
    expectDemandRecount(shared, {});
}

// setPathShared running out of memory at each of its allocations in turn:
// every edge's demand still equals the nets whose tables hold it.
TEST(grNet, SharedPathChangeOutOfMemoryKeepsDemandsWhole)
{
#if defined(KIV_TSAN)
    GTEST_SKIP() << "the program keeps the checker's operator new";
#else
    bool completed = false;
    for (long fail = 1; !completed && fail < 200; ++fail) {
        grGraph g(8, 8, 1);
        g.setNumNets(3);
        std::vector<grNet*> nets;
        for (int i = 0; i < 3; ++i)
            nets.push_back(g.createNet(nullptr, 2));
        const auto row = [&](int y, int x0, int x1) {
            std::vector<grNode*> p;
            for (int x = x0; x <= x1; ++x)
                p.push_back(g.node(x, y));
            return p;
        };
        for (grNet* n : nets) {
            grPin* a = new grPin{0, 2, 2, 0};
            grPin* b = new grPin{7, 2, 2, 0};
            n->addPin(a);
            n->addPin(b);
            n->addSegment(a, b);
            n->setPath(n->m_segments[0], row(2, 0, 7));
        }
        // A longer path over other rows, sharing the old one's ends.
        std::vector<grNode*> detour = {g.node(0, 2), g.node(0, 3)};
        for (grNode* n : row(4, 0, 7))
            detour.push_back(n);
        detour.push_back(g.node(7, 3));
        detour.push_back(g.node(7, 2));
        std::vector<const grEdge*> changed;
        t_failCountdown = fail;
        try {
            nets[1]->setPathShared(nets[1]->m_segments[0], detour, changed);
            completed = true;
        } catch (const std::bad_alloc&) {
        }
        t_failCountdown = 0;
        for (const grNode* n : g.m_nodes)
            for (const grEdge* e : {n->m_east, n->m_north}) {
                if (!e)
                    continue;
                int holders = 0;
                for (const grNet* net : nets)
                    holders += net->m_edgeUse.count(const_cast<grEdge*>(e)) ? 1 : 0;
                ASSERT_EQ(e->m_demand, holders) << "failing allocation " << fail;
            }
    }
    EXPECT_TRUE(completed);
#endif
}

} // namespace
