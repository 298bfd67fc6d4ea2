/*
 * Drives routeQueue on small clips with scripted check callbacks and compares the order of routes
 * and checks, the statistics and the node words with expected values. TrQueueClip builds the grid
 * with one net entry per pin set; TrEvents logs the routes, and the check callback returns the
 * markers that decide what is queued next. The history test calls addHistoryCost and decayHistory
 * directly and reads the counter at bit 32 of a node word.
 */
#include <gtest/gtest.h>

#include "db_Net.h"
#include "kiv_exception.h"
#include "rtRouteDB.h"
#include "rt_trgrid.h"

namespace {

using cdb::Rect;
using Grid = rtTrGrid;
using Marker = Grid::Marker;

// Nets of two pins each on a plain clip; net i has design net names[i].
struct TrQueueClip {
    // Must stay declared before g, whose initialiser reads t.tech; members are built in
    // declaration order.
    rtGridTech t{4000};
    Grid g{t.tech};
    std::vector<Grid::NetPins> pins;
    // Owns the nets that g.nets points to, so those entries are valid just as long as the clip
    // lives.
    std::vector<std::unique_ptr<cdb::net>> design;

    // designOf[i] is the design net of net i, and equal numbers share one; left empty it becomes
    // 0, 1, 2 and so on. ends must not be empty, since the largest number is read through
    // max_element.
    explicit TrQueueClip(const std::vector<std::pair<rtPoint3, rtPoint3>>& ends, std::vector<int> designOf = {})
    {
        std::vector<rtPoint3> points;
        for (const auto& [a, b] : ends) {
            pins.push_back({{a}, {b}});
            points.push_back(a);
            points.push_back(b);
        }
        g.build(nullptr, nullptr, Rect(0, 0, 3000, 3000), 400, points, false, nullptr, nullptr);
        if (designOf.empty())
            for (size_t i = 0; i < ends.size(); ++i)
                designOf.push_back(int(i));
        for (int d = 0; d <= *std::max_element(designOf.begin(), designOf.end()); ++d)
            design.emplace_back(new cdb::net);
        for (int d : designOf) {
            g.nets.emplace_back();
            g.nets.back().net = design[size_t(d)].get();
        }
    }
};

// The events of one queue run: "R<n>" per route, "C<n>" per check call.
struct TrEvents {
    std::string text;
    // The lambda holds this, so a copied TrEvents would still append to the text of the one it was
    // copied from.
    std::function<void(size_t)> routed = [this](size_t n) { text += "R" + std::to_string(n) + " "; };
};

TEST(rtTrGridQueue, NoMarkersRouteEachNetOnceInOrder)
{
    // Net 0 spans the clip (all points in its box), net 2 is the smallest.
    TrQueueClip c({{{120, 100, 0}, {2880, 2900, 0}}, {{1200, 1200, 0}, {1800, 1800, 0}}, {{240, 2400, 0}, {480, 2400, 0}}});
    TrEvents e;
    int checks = 0;
    Grid::QueueStats stats;
    std::vector<uint8_t> changed;
    c.g.routeQueue(c.pins, {}, 3, e.routed, [&](size_t, std::vector<Marker>&) { ++checks; }, stats, nullptr,
                   &changed, nullptr);
    EXPECT_EQ(e.text, "R2 R1 R0 ");
    EXPECT_EQ(stats.routes, 3);
    // Counts checks queued without a route; the call that follows a route is not among them, hence
    // 0 here against 3 callback calls.
    EXPECT_EQ(stats.checks, 0);
    EXPECT_EQ(checks, 3) << "each route is checked";
    EXPECT_EQ(changed, (std::vector<uint8_t>{1, 1, 1}));
    EXPECT_GE(stats.searches, 3);
    EXPECT_TRUE(c.g.historyPlanarSet.empty());
}

TEST(rtTrGridQueue, MarkersRequeueOtherNetsAndCheckOwn)
{
    // Net 1 routes first (smaller), then net 0 reports a marker with net 1.
    TrQueueClip c({{{120, 100, 0}, {2880, 2900, 0}}, {{1200, 1200, 0}, {1800, 1800, 0}}});
    TrEvents e;
    int calls = 0;
    Grid::QueueStats stats;
    auto check = [&](size_t n, std::vector<Marker>& out) {
        e.text += "C" + std::to_string(n) + " ";
        // The short circuit makes calls count net 0's checks alone, so net 1's earlier check does
        // not use up the one marker.
        if (n == 0 && calls++ == 0 && !c.g.nets[0].segs.empty())
            out.push_back({c.g.nets[0].segs[0].z, c.g.nets[0].segs[0].box(), {0, 1}, false});
    };
    c.g.routeQueue(c.pins, {}, 3, e.routed, check, stats, nullptr, nullptr, nullptr);
    EXPECT_EQ(e.text, "R1 C1 R0 C0 R1 C1 C0 ") << "net 1 rerouted, net 0 only checked";
    EXPECT_EQ(stats.routes, 3);
    EXPECT_EQ(stats.checks, 1);
}

TEST(rtTrGridQueue, RoundsStopAndSelfMarkers)
{
    // A marker naming only the net just routed: it is rerouted while below
    // the rounds, then nothing is queued, not even a check.
    struct Case {
        int rounds;
        std::string want;
    } cases[] = {{0, "R0 C0 "}, {1, "R0 C0 "}, {3, "R0 C0 R0 C0 R0 C0 "}};
    // Rounds 0 and 1 give the same text because the first route is made in either case; 3 allows
    // two reroutes.
    for (const Case& k : cases) {
        TrQueueClip c({{{120, 100, 0}, {1200, 1100, 0}}});
        TrEvents e;
        int calls = 0;
        Grid::QueueStats stats;
        auto check = [&](size_t n, std::vector<Marker>& out) {
            e.text += "C" + std::to_string(n) + " ";
            // Falling silent after 50 calls lets a queue that fails to stop end with a wrong text
            // instead of hanging the test.
            if (++calls > 50)
                return;
            out.push_back({0, Rect(100, 100, 200, 200), {int(n)}, false});
        };
        c.g.routeQueue(c.pins, {}, k.rounds, e.routed, check, stats, nullptr, nullptr, nullptr);
        EXPECT_EQ(e.text, k.want) << "rounds " << k.rounds;
        EXPECT_EQ(stats.checks, 0);
    }

    // Two nets flagged together after reaching their rounds: the queue
    // ends instead of checking them back and forth.
    TrQueueClip two({{{120, 100, 0}, {1200, 1100, 0}}, {{2400, 300, 0}, {2880, 1000, 0}}}, {0, 1});
    int calls = 0;
    Grid::QueueStats stats;
    auto check = [&](size_t, std::vector<Marker>& out) {
        if (++calls > 200)
            return;
        out.push_back({0, Rect(100, 100, 200, 200), {0, 1}, false});
    };
    two.g.routeQueue(two.pins, {}, 1, [](size_t) {}, check, stats, nullptr, nullptr, nullptr);
    EXPECT_LT(calls, 20) << "a marker outliving its nets' rounds is not checked for ever";
    EXPECT_EQ(stats.routes, 2);
    EXPECT_EQ(stats.checks, 1) << "net 0 checked once after net 1's route";

    // A false stop after the first route: one route, no history from it.
    TrQueueClip s({{{120, 100, 0}, {1200, 1100, 0}}, {{2400, 300, 0}, {2880, 1000, 0}}});
    Grid::QueueStats st;
    // The predicate answers whether to go on, so false ends the queue after the first route.
    const std::function<bool(const Grid::QueueStats&)> stop = [](const Grid::QueueStats&) { return false; };
    s.g.routeQueue(
        s.pins, {}, 3, [](size_t) {},
        [&](size_t n, std::vector<Marker>& out) {
            for (const Grid::Seg& seg : s.g.nets[n].segs)
                out.push_back({seg.z, seg.box(), {int(n), int(1 - n)}, false});
        },
        st, nullptr, nullptr, &stop);
    EXPECT_EQ(st.routes, 1);
    // The mask covers bits 32 to 47, the planar and the via history bytes. The check reported a
    // marker on each segment, so added history would show here.
    for (uint64_t w : s.g.nodes)
        EXPECT_EQ(w & (uint64_t(0xFFFF) << 32), 0u);
}

TEST(rtTrGridQueue, HistoryRaiseSaturateDecay)
{
    TrQueueClip c({{{600, 100, 1}, {600, 1200, 1}}});
    Grid& g = c.g;
    Grid::Route r;
    ASSERT_TRUE(g.routeNet(0, c.pins[0], {}, r));
    ASSERT_EQ(g.nets[0].segs.size(), 1u);
    const Marker m{1, Rect(590, 500, 610, 510), {0}, false};
    for (int i = 0; i < 25; ++i)
        g.addHistoryCost(m);
    Grid::Idx3 at;
    ASSERT_TRUE(g.mazeIdx({600, 500, 1}, at));
    const uint64_t node = g.nodeNum(at[0], at[1], at[2]);
    // Each marker adds 10: 25 of them give 250, and the 26th would give 260 but stops at 255, the
    // most a byte holds.
    EXPECT_EQ(Grid::bits(g.nodes[node], 32), 250u);
    g.addHistoryCost(m);
    EXPECT_EQ(Grid::bits(g.nodes[node], 32), 255u) << "26 markers saturate";
    g.decayHistory();
    EXPECT_EQ(Grid::bits(g.nodes[node], 32), 204u);
    g.addToBits(size_t(node), 32, 0);
    // 255 to 204 is a cut to four fifths. At that rate, rounded down, 204 goes 163, 130, 104 and
    // reaches 0 after 20 steps; rounding to nearest would stick at 2.
    for (int i = 0; i < 40; ++i)
        g.decayHistory();
    EXPECT_EQ(Grid::bits(g.nodes[node], 32), 0u);
    EXPECT_TRUE(g.historyPlanarSet.empty()) << "a node decayed to 0 leaves the set";
    // A marker on a layer outside the grid adds nothing.
    const std::vector<uint64_t> before = g.nodes;
    g.addHistoryCost({7, Rect(0, 0, 3000, 3000), {0}, false});
    EXPECT_EQ(g.nodes, before);
}

TEST(rtTrGridQueue, ReservedViasDroppedAtFirstRoute)
{
    // One-pin nets: routing makes nothing, so only reservations cost.
    TrQueueClip c({{{600, 600, 0}, {600, 600, 0}}, {{1800, 1800, 0}, {1800, 1800, 0}}});
    // The clip constructor makes two pins per net, here on one point; dropping the second leaves
    // nothing to connect.
    for (Grid::NetPins& p : c.pins)
        p.resize(1);
    TrQueueClip twin({{{600, 600, 0}, {600, 600, 0}}, {{1800, 1800, 0}, {1800, 1800, 0}}});
    ASSERT_EQ(c.g.nodes, twin.g.nodes);
    Grid::QueueStats st;
    const std::function<bool(const Grid::QueueStats&)> stop = [](const Grid::QueueStats&) { return false; };
    c.g.routeQueue(c.pins, {}, 3, [](size_t) {}, [](size_t, std::vector<Marker>&) {}, st, nullptr, nullptr, &stop);
    ASSERT_EQ(st.routes, 1);
    // The net routed first lost its via; the other keeps it.
    const rtPoint3 kept = c.pins[0][0][0].x == 600 && st.routes == 1 ? rtPoint3{1800, 1800, 0} : rtPoint3{600, 600, 0};
    // routes was asserted 1 and net 0 sits at 600, so kept is (1800, 1800). Adding that one via to
    // the untouched twin gives the same words if net 0's reservation was taken back exactly.
    twin.g.modPathCost(Grid::Via{0, kept.x, kept.y, twin.t.tech.m_cuts[0].via}, 1);
    EXPECT_EQ(c.g.nodes, twin.g.nodes);
}

TEST(rtTrGridQueue, EmptyCallbacksAreRefused)
{
    TrQueueClip c({{{120, 100, 0}, {1200, 100, 0}}});
    Grid::QueueStats st;
    for (int which = 0; which < 2; ++which) {
        try {
            c.g.routeQueue(c.pins, {}, 1, which ? std::function<void(size_t)>() : [](size_t) {},
                           which ? [](size_t, std::vector<Marker>&) {} : std::function<void(size_t, std::vector<Marker>&)>(),
                           st, nullptr, nullptr, nullptr);
            ADD_FAILURE() << "no exception";
        } catch (kivException* e) {
            EXPECT_NE(std::string(e->message()).find("callbacks"), std::string::npos);
            // Thrown as a pointer, so the handler has to free it, after the message has been read.
            delete e;
        }
    }
    EXPECT_EQ(st.routes, 0) << "nothing routed before the refusal";
    EXPECT_TRUE(c.g.nets[0].segs.empty());
}

} // namespace
