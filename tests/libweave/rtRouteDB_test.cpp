#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "rtRouteDB.h"
#include "rt_routedb.h"
#include "test_Name.h"

namespace {

bool sameNet(const rtNetRoute& a, const rtNetRoute& b)
{
    if (a.gnodes.size() != b.gnodes.size() || a.steps.size() != b.steps.size() || a.garbage != b.garbage
        || a.hasDetail != b.hasDetail)
        return false;
    for (size_t i = 0; i < a.gnodes.size(); ++i) {
        const rtGnode &x = a.gnodes[i], &y = b.gnodes[i];
        if (describe(x) != describe(y) || x.lead != y.lead || x.first != y.first || x.count != y.count)
            return false;
    }
    for (size_t i = 0; i < a.steps.size(); ++i)
        if (a.steps[i].bits != b.steps[i].bits)
            return false;
    return true;
}

TEST(rtRouteDB, segmentGnodes)
{
    using P = std::vector<grPoint>;
    const P straight{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}};
    const P three{{0, 0}, {1, 0}, {2, 0}};
    const P corner{{0, 0}, {1, 0}, {1, 1}};
    const struct {
        const char* what;
        P path;
        std::vector<int> layers;
        int from, to;
        bool stacks;
        std::vector<std::string> want;
    } cases[] = {
        {"straight, one layer", straight, {1, 1, 1, 1}, -1, -1, false, {"0,0 1..1 f2 p1", "4,0 1..1 f2 p-1"}},
        {"L shape", {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}}, {1, 1, 1, 1}, -1, -1, false,
         {"0,0 1..1 f2 p1", "2,0 1..1 f0 p2", "2,2 1..1 f2 p-1"}},
        {"layer change", straight, {1, 1, 3, 3}, -1, -1, false,
         {"0,0 1..1 f2 p1", "2,0 3..3 f0 p2", "4,0 3..3 f2 p-1"}},
        {"pin below, stacks off", three, {2, 2}, 0, -1, false, {"0,0 0..2 f1 p1", "2,0 2..2 f2 p-1"}},
        {"pin below, stacks on", three, {2, 2}, 0, -1, true,
         {"0,0 0..2 f1 p1", "0,0 2..2 f1 p2", "2,0 2..2 f2 p-1"}},
        {"pin inside the link, stacks on", three, {2, 2}, 2, -1, true, {"0,0 2..2 f1 p1", "2,0 2..2 f2 p-1"}},
        {"pin at the end, stacks off", corner, {2, 3}, -1, 4, false,
         {"0,0 2..2 f2 p1", "1,0 3..4 f0 p2", "1,1 4..4 f1 p-1"}},
        {"pin at the end, stacks on", corner, {2, 3}, -1, 4, true,
         {"0,0 2..2 f2 p1", "1,0 3..3 f0 p2", "1,1 3..4 f1 p3", "1,1 4..4 f1 p-1"}},
        {"both pins on two gnodes, stacks off", three, {2, 2}, 0, 3, false, {"0,0 0..3 f1 p1", "2,0 3..3 f1 p-1"}},
        {"one gcell", {{3, 3}}, {}, 1, 2, false, {"3,3 1..2 f1 p-1"}},
        {"one gcell, stacks on", {{3, 3}}, {}, 1, 2, true, {"3,3 1..2 f1 p-1"}},
        {"no layers", three, {-1, -1}, -1, -1, false, {"0,0 0..0 f2 p1", "2,0 0..0 f2 p-1"}},
        {"short layer list", straight, {2}, -1, -1, false, {"0,0 2..2 f2 p1", "4,0 2..2 f2 p-1"}},
    };
    for (const auto& c : cases) {
        rtRouteDBSetup s;
        s.db.m_pinStacks = c.stacks;
        rtNetRoute net;
        // Gnodes already there: parents count on from them.
        net.gnodes.resize(2);
        s.db.addSegmentGnodes(net, c.path, c.layers, c.from, c.to);
        std::vector<rtGnode> added(net.gnodes.begin() + 2, net.gnodes.end());
        for (rtGnode& g : added)
            g.parent = g.parent < 0 ? -1 : g.parent - 2;
        EXPECT_EQ(describe(added), c.want) << c.what;
    }
}

TEST(rtRouteDB, gcellsGuidesAndNames)
{
    rtRouteDBSetup s(2);
    EXPECT_EQ(s.db.gcellBox(2, 3), cdb::Rect(-300, 440, -200, 520));
    EXPECT_EQ(s.db.gcellCentre(2, 3), cdb::Point(-250, 480));
    // A negative size still gives a normalised box; the centre halves toward zero.
    rtRouteDB flipped = s.db;
    flipped.m_gcellW = -101;
    EXPECT_EQ(flipped.gcellBox(1, 0), cdb::Rect(-702, 200, -601, 280));
    EXPECT_EQ(flipped.gcellCentre(1, 0).x, -500 - 101 - 50);
    // Far gcells stay inside the coordinate range.
    EXPECT_EQ(s.db.gcellBox(40000000, 0).x2, INT_MAX);

    size_t a = s.addNet("a");
    s.addNet(nullptr);
    size_t b = s.addNet("b");
    s.addNet("b");
    EXPECT_EQ(s.db.findNet("b"), int(b));
    EXPECT_EQ(s.db.findNet("a"), int(a));
    EXPECT_EQ(s.db.findNet("c"), -1);

    rtNetRoute& n = s.db.m_nets[a];
    s.db.addSegmentGnodes(n, {{1, 1}, {2, 1}, {3, 1}}, {0, 0}, -1, -1);
    std::vector<rtGuide> g;
    s.db.guides(a, g, true);
    ASSERT_EQ(g.size(), 2u);
    // Layer 0 of a two-layer technology, widened: 0..1; the root gives its own gcell.
    EXPECT_EQ(g[0].box, cdb::Rect(-400, 280, -100, 360));
    EXPECT_EQ(g[0].zlo, 0);
    EXPECT_EQ(g[0].zhi, 1);
    EXPECT_EQ(g[1].box, s.db.gcellBox(3, 1));
    s.db.guides(a, g, false);
    EXPECT_EQ(g[0].zhi, 0);
    // Detail gnodes are no guides.
    ASSERT_TRUE(s.db.addDetail(a, {{-300, 300, 1}, {-300, 350, 1}}));
    s.db.guides(a, g, true);
    EXPECT_EQ(g.size(), 2u);
    // Without a technology the span is not capped.
    s.db.m_tech = nullptr;
    EXPECT_EQ(s.db.linkGuide(a, 0, true).zhi, 1);
    s.db.m_nets[a].gnodes[0].zhi = 5;
    EXPECT_EQ(s.db.linkGuide(a, 0, true).zhi, 6);

    // The link index: every gcell a link spans lists it.
    s.db.m_links.assign(size_t(s.db.m_cols) * size_t(s.db.m_rows), {});
    s.db.indexNet(a);
    auto at = [&](int c, int r) { return s.db.m_links[size_t(c) * size_t(s.db.m_rows) + size_t(r)]; };
    EXPECT_EQ(at(1, 1).size(), 1u);
    EXPECT_EQ(at(2, 1).size(), 2u); // the link and the detail gnode
    ASSERT_EQ(at(3, 1).size(), 2u); // the link's end and the root
    EXPECT_EQ(at(3, 1)[1].gnode, 1u);
    EXPECT_EQ(at(0, 1).size(), 0u);
}

// The points chain() gives back for points stored from start: each changed
// coordinate a point of its own, x then y then layer; nothing at all when no
// point differs from the start.
std::vector<rtPoint3> expansion(const rtPoint3& start, const std::vector<rtPoint3>& points)
{
    std::vector<rtPoint3> out;
    if (points.empty())
        return out;
    out.push_back(points[0]);
    bool moved = points[0] != start;
    for (size_t k = 1; k < points.size(); ++k) {
        rtPoint3 p = points[k - 1];
        int* from[3] = {&p.x, &p.y, &p.z};
        const int to[3] = {points[k].x, points[k].y, points[k].z};
        for (int axis = 0; axis < 3; ++axis)
            if (*from[axis] != to[axis]) {
                *from[axis] = to[axis];
                out.push_back(p);
                moved = true;
            }
    }
    if (!moved)
        out.clear();
    return out;
}

// A grid whose last column and row end short of the die (a DEF grid with
// fewer lines than the die holds gcells) runs them on to the die's edge, in
// the gcell boxes and in the guides; a die inside the grid shrinks nothing.
TEST(rtRouteDB, lastGcellRunsToTheDieEdge)
{
    rtRouteDBSetup s(2, 3, 2);
    EXPECT_EQ(s.db.gcellBox(2, 1), cdb::Rect(-300, 280, -200, 360));
    s.tech.m_die = cdb::Rect(-500, 200, -30, 400);
    EXPECT_EQ(s.db.gcellBox(2, 1), cdb::Rect(-300, 280, -30, 400));
    EXPECT_EQ(s.db.gcellBox(1, 0), cdb::Rect(-400, 200, -300, 280));
    const size_t a = s.addNet("a");
    s.db.addSegmentGnodes(s.db.m_nets[a], {{1, 0}, {2, 0}}, {0}, -1, -1);
    std::vector<rtGuide> g;
    s.db.guides(a, g, false);
    ASSERT_FALSE(g.empty());
    EXPECT_EQ(g[0].box, cdb::Rect(-400, 200, -30, 280));
    s.tech.m_die = cdb::Rect(-500, 200, -250, 300);
    EXPECT_EQ(s.db.gcellBox(2, 1), cdb::Rect(-300, 280, -200, 360));
}

TEST(rtRouteDB, chainRoundTrip)
{
    rtRouteDBSetup s;
    size_t n = s.addNet("n");
    s.db.addSegmentGnodes(s.db.m_nets[n], {{2, 2}, {2, 3}, {2, 4}}, {1, 1}, -1, -1);
    const cdb::Point c = s.db.gcellCentre(2, 2);
    const rtPoint3 start{c.x, c.y, 1};
    std::vector<rtPoint3> got;

    // Lead steps only where the first point leaves the start.
    ASSERT_TRUE(s.db.setChain(n, 0, {start, {c.x + 10, c.y, 1}}));
    EXPECT_EQ(s.db.m_nets[n].gnodes[0].lead, 0);
    EXPECT_EQ(s.db.m_nets[n].gnodes[0].count, 1u);
    s.db.chain(n, 0, got);
    EXPECT_EQ(got, (std::vector<rtPoint3>{start, {c.x + 10, c.y, 1}}));
    // One point at the start: no steps, nothing read back.
    ASSERT_TRUE(s.db.setChain(n, 0, {start}));
    EXPECT_EQ(s.db.m_nets[n].gnodes[0].count, 0u);
    s.db.chain(n, 0, got);
    EXPECT_TRUE(got.empty());

    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        std::vector<rtPoint3> pts;
        std::uniform_int_distribution<int> count(1, 12), axis(0, 3), small(-300, 300), layer(0, 6);
        std::uniform_int_distribution<int> big(-(1 << 28), 1 << 28);
        rtPoint3 p{c.x + (round % 3 ? small(rng) : 0), c.y + (round % 5 ? small(rng) : 0), round % 4 ? layer(rng) : 1};
        pts.push_back(p);
        for (int k = count(rng); k > 0; --k) {
            switch (axis(rng)) {
            case 0: p.x += round % 7 ? small(rng) : big(rng); break;
            case 1: p.y += small(rng); break;
            case 2: p.z = layer(rng); break;
            default: p.x += small(rng), p.y += small(rng); break; // off the grid lines: two steps
            }
            pts.push_back(p);
        }
        // Both gnodes, so that chains of one net come and go in turn.
        const size_t g = size_t(round % 2);
        const rtPoint3 from = g == 0 ? start : rtPoint3{c.x, s.db.gcellCentre(2, 4).y, 1};
        ASSERT_TRUE(s.db.setChain(n, g, pts)) << round;
        s.db.chain(n, g, got);
        ASSERT_EQ(got, expansion(from, pts)) << round;
        // Dead steps never outgrow the live ones.
        ASSERT_LE(s.db.m_nets[n].steps.size(), 2 * (s.db.m_nets[n].steps.size() - s.db.m_nets[n].garbage) + 0u);
    }

    // A jump of 2^29 does not fit and keeps the chain there was; 2^29 - 1 and -2^29 do.
    const std::vector<rtPoint3> kept{start, {c.x, c.y + 100, 1}};
    ASSERT_TRUE(s.db.setChain(n, 0, kept));
    EXPECT_FALSE(s.db.setChain(n, 0, {start, {c.x + (1 << 29), c.y, 1}}));
    EXPECT_FALSE(s.db.setChain(n, 0, {{c.x - (1 << 29) - 1, c.y, 1}}));
    s.db.chain(n, 0, got);
    EXPECT_EQ(got, kept);
    EXPECT_TRUE(s.db.setChain(n, 0, {start, {c.x + (1 << 29) - 1, c.y, 1}}));
    EXPECT_TRUE(s.db.setChain(n, 0, {{c.x - (1 << 29), c.y, 1}}));
    s.db.chain(n, 0, got);
    EXPECT_EQ(got, (std::vector<rtPoint3>{{c.x - (1 << 29), c.y, 1}}));
    EXPECT_EQ(s.db.m_nets[n].gnodes[0].lead, 1);

    // A shorter chain is rewritten in place; clearChain leaves garbage.
    rtNetRoute& net = s.db.m_nets[n];
    s.db.compact(n);
    ASSERT_TRUE(s.db.setChain(n, 0, {start, {c.x + 5, c.y, 1}, {c.x + 5, c.y + 5, 1}, {c.x + 5, c.y + 5, 2}}));
    const uint32_t first = net.gnodes[0].first;
    const uint32_t garbage = net.garbage;
    ASSERT_TRUE(s.db.setChain(n, 0, {start, {c.x + 5, c.y, 1}, {c.x + 5, c.y + 5, 1}}));
    EXPECT_EQ(net.gnodes[0].first, first);
    EXPECT_EQ(net.garbage, garbage + 1);
    s.db.clearChain(n, 0);
    EXPECT_EQ(net.gnodes[0].count, 0u);
    s.db.chain(n, 0, got);
    EXPECT_TRUE(got.empty());
    s.db.compact(n);
    EXPECT_EQ(net.garbage, 0u);
    EXPECT_EQ(net.steps.size(), net.gnodes[1].count);
    EXPECT_EQ(net.gnodes[1].first, 0u);
}

// A random run of adding and clearing detail on one net, the same for a seed.
void detailRun(rtRouteDB& db, size_t net, unsigned seed, bool checkGrowth)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> op(0, 9), len(1, 20), step(-400, 400), layer(0, 3), coord(-600, 6000);
    for (int i = 0; i < 400; ++i) {
        if (op(rng) < 7) {
            std::vector<rtPoint3> pts{{coord(rng), coord(rng), layer(rng)}};
            for (int k = len(rng); k > 0; --k) {
                rtPoint3 p = pts.back();
                if (k % 3 == 0)
                    p.z = layer(rng);
                else if (k % 2)
                    p.x += step(rng);
                else
                    p.y += step(rng);
                pts.push_back(p);
            }
            const size_t before = db.numDetail(net);
            ASSERT_TRUE(db.addDetail(net, pts));
            ASSERT_EQ(db.numDetail(net), before + 1);
            std::vector<rtPoint3> back;
            db.chain(net, db.m_nets[net].gnodes.size() - 1, back);
            const rtGnode& g = db.m_nets[net].gnodes.back();
            const cdb::Point c = db.gcellCentre(g.col, g.row);
            ASSERT_EQ(back, expansion({c.x, c.y, g.zlo}, pts));
        } else {
            db.clearDetail(net);
            ASSERT_EQ(db.numDetail(net), 0u);
        }
        const rtNetRoute& n = db.m_nets[net];
        if (checkGrowth) {
            ASSERT_LE(n.steps.size(), 2 * (n.steps.size() - n.garbage));
        }
    }
}

TEST(rtRouteDB, detail)
{
    rtRouteDBSetup s;
    size_t n = s.addNet("n");
    s.db.addSegmentGnodes(s.db.m_nets[n], {{0, 0}, {5, 0}}, {1}, 0, 1);
    const size_t global = s.db.m_nets[n].gnodes.size();
    // The gcell of the first point, clamped to the grid; the span of all points.
    ASSERT_TRUE(s.db.addDetail(n, {{-1000, 250, 2}, {-1000, 250, 0}, {-1000, 500, 3}}));
    const rtGnode& d = s.db.m_nets[n].gnodes.back();
    EXPECT_EQ(describe(d), "0,0 0..3 f8 p-1");
    ASSERT_TRUE(s.db.addDetail(n, {{-399, 100000, 1}}));
    EXPECT_EQ(describe(s.db.m_nets[n].gnodes.back()), "1,63 1..1 f8 p-1");
    EXPECT_TRUE(s.db.m_nets[n].hasDetail);
    EXPECT_EQ(s.db.numDetail(n), 2u);
    EXPECT_EQ(s.db.numGnodes(), global + 2);
    // Refused, nothing changed: no points, a step beyond 30 bits, a layer a gnode cannot hold.
    EXPECT_FALSE(s.db.addDetail(n, {}));
    EXPECT_FALSE(s.db.addDetail(n, {{0, 0, 0}, {1 << 29, 0, 0}}));
    EXPECT_FALSE(s.db.addDetail(n, {{0, 0, 0}, {0, 0, 256}}));
    EXPECT_FALSE(s.db.addDetail(n, {{0, 0, -1}}));
    EXPECT_EQ(s.db.numDetail(n), 2u);
    rtRouteDB noGrid = s.db;
    noGrid.m_gcellH = 0;
    EXPECT_FALSE(noGrid.addDetail(n, {{0, 0, 0}}));

    s.db.clearDetail(n);
    EXPECT_EQ(s.db.m_nets[n].gnodes.size(), global);
    EXPECT_FALSE(s.db.m_nets[n].hasDetail);
    EXPECT_EQ(s.db.numDnodes(), 0u);

    detailRun(s.db, n, 11, true);
    EXPECT_GT(s.db.bytes(), s.db.m_nets[n].steps.capacity() * 4);
}

TEST(rtRouteDB, detailFromThreads)
{
    const int nets = 32;
    rtRouteDBSetup one, many;
    for (rtRouteDBSetup* s : {&one, &many})
        for (int i = 0; i < nets; ++i)
            s->addNet(testName("n", i).c_str());
    for (int i = 0; i < nets; ++i)
        detailRun(one.db, size_t(i), unsigned(100 + i), false);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = t; i < nets; i += 8)
                detailRun(many.db, size_t(i), unsigned(100 + i), false);
        });
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < nets; ++i)
        EXPECT_TRUE(sameNet(one.db.m_nets[size_t(i)], many.db.m_nets[size_t(i)])) << i;
    EXPECT_EQ(one.db.numDnodes(), many.db.numDnodes());
}

} // namespace
