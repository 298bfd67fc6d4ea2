/*
 * Routes seeded random clips net by net and through the queue, and checks that pins are joined,
 * that node costs add up and that results repeat. TrRouteClip draws its shapes once in the
 * constructor, and make puts them into a grid, so two grids made from one clip start out equal.
 * The cost test replays each returned route on such a twin; the thread test compares the text
 * dumps of whole runs. Grids keep pointers to the clip's nets, so the clip has to outlive them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <random>
#include <set>
#include <thread>

#include "db_Net.h"
#include "rtRouteDB.h"
#include "rt_trgrid.h"

namespace {

using cdb::Rect;
using Grid = rtTrGrid;
using TrPins = std::vector<std::vector<rtPoint3>>;

// A random clip: three nets of 2 to 4 pins with one or two access points
// on tracks, two blockages, a top-level pin shape of net 0.
struct TrRouteClip {
    // pins[n] belongs to nets[n], and make adds the grid entries in the same order, so one index
    // serves for both.
    std::vector<TrPins> pins;
    std::vector<rtPoint3> points;
    std::vector<Grid::Fixed> blocks;
    std::vector<std::unique_ptr<cdb::net>> nets;

    explicit TrRouteClip(unsigned seed)
    {
        std::mt19937 rng(seed);
        for (int n = 0; n < 3; ++n) {
            nets.emplace_back(new cdb::net);
            nets.back()->name(("n" + std::to_string(n)).c_str());
            TrPins net;
            const int count = 2 + int(rng() % 3);
            for (int p = 0; p < count; ++p) {
                std::vector<rtPoint3> aps;
                const int z = int(rng() % 2);
                // x runs from 120 to 2640 and y from 100 to 2600; with the second access point 120
                // further on, x reaches 2760, still inside the 3000 clip.
                const int x = 120 * int(1 + rng() % 22), y = 100 * int(1 + rng() % 26);
                aps.push_back({x, y, z});
                if (rng() % 2)
                    aps.push_back({x + 120, y, z});
                points.insert(points.end(), aps.begin(), aps.end());
                net.push_back(aps);
            }
            pins.push_back(net);
        }
        for (int k = 0; k < 2; ++k) {
            Grid::Fixed f;
            f.z = int(rng() % 3);
            const int x = int(rng() % 2500), y = int(rng() % 2500);
            f.box = Rect(x, y, x + 200, y + 60);
            blocks.push_back(f);
        }
    }

    void make(Grid& g) const
    {
        g.build(nullptr, nullptr, Rect(0, 0, 3000, 3000), 400, points, false, nullptr, nullptr);
        // This replaces the fixed shapes that build left, while the pin below is appended to
        // g.pins. Both are in place before initCosts runs.
        g.fixedShapes = blocks;
        const rtPoint3& p = pins[0][0][0];
        Grid::Fixed pin;
        pin.z = p.z;
        pin.box = Rect(p.x - 20, p.y - 20, p.x + 20, p.y + 20);
        pin.owner = nets[0].get();
        g.pins.push_back(pin);
        g.initCosts(0);
        for (const auto& n : nets) {
            g.nets.emplace_back();
            g.nets.back().net = n.get();
        }
    }
};

// Whether the routing joins every pin: points on a piece are joined to it.
bool trJoinsAll(const Grid::Route& r, const TrPins& pins)
{
    // The pin points go in first and in pin order, because the end of the function finds each
    // pin's points by counting indices.
    std::vector<rtPoint3> pts;
    for (const auto& pin : pins)
        pts.insert(pts.end(), pin.begin(), pin.end());
    for (const Grid::Seg& s : r.segs) {
        pts.push_back({s.x1, s.y1, s.z});
        pts.push_back({s.x2, s.y2, s.z});
    }
    // A via adds its point on both layers, so that a segment ending there on either layer has
    // something to join.
    for (const Grid::Via& v : r.vias) {
        pts.push_back({v.x, v.y, v.z});
        pts.push_back({v.x, v.y, v.z + 1});
    }
    std::vector<size_t> up(pts.size());
    std::iota(up.begin(), up.end(), size_t(0));
    // Union-find with path compression; it is a std::function because the lambda calls itself.
    std::function<size_t(size_t)> find = [&](size_t i) { return up[i] == i ? i : up[i] = find(up[i]); };
    auto join = [&](size_t a, size_t b) { up[find(a)] = find(b); };
    for (size_t i = 0; i < pts.size(); ++i)
        for (size_t j = 0; j < pts.size(); ++j)
            if (pts[i] == pts[j])
                join(i, j);
    for (const Grid::Seg& s : r.segs)
        for (size_t i = 0; i < pts.size(); ++i)
            for (size_t j = 0; j < pts.size(); ++j) {
                // Tests against the centre line, ends included, and needs x1 <= x2 and y1 <= y2. A
                // segment from (600, 600) to (1800, 600) takes in a pin point at (1200, 600) on
                // its layer; metal that merely touches by its width does not count.
                auto on = [&](const rtPoint3& p) {
                    return p.z == s.z && p.x >= s.x1 && p.x <= s.x2 && p.y >= s.y1 && p.y <= s.y2;
                };
                if (on(pts[i]) && on(pts[j]))
                    join(i, j);
            }
    for (const Grid::Via& v : r.vias)
        for (size_t i = 0; i < pts.size(); ++i)
            for (size_t j = 0; j < pts.size(); ++j)
                if (pts[i] == rtPoint3{v.x, v.y, v.z} && pts[j] == rtPoint3{v.x, v.y, v.z + 1})
                    join(i, j);
    size_t k = 0;
    // Access points of one pin are not joined to each other, so pin 0 may have several roots. Each
    // other pin needs a point that reaches one of them through wires and vias.
    std::set<size_t> rootsOfPin0;
    for (; k < pins[0].size(); ++k)
        rootsOfPin0.insert(find(k));
    for (size_t pin = 1; pin < pins.size(); ++pin) {
        bool joined = false;
        for (size_t a = 0; a < pins[pin].size(); ++a)
            joined |= rootsOfPin0.count(find(k + a)) != 0;
        // Moves k to the first index of the next pin; it has to advance by the full pin size
        // whether or not the pin was joined.
        k += pins[pin].size();
        if (!joined)
            return false;
    }
    return true;
}

TEST(rtTrGridRoute, RoutesJoinPinsAndCostsAddUp)
{
    rtGridTech t(4000);
    int routed = 0;
    for (unsigned seed = 1; seed <= 12; ++seed) {
        const TrRouteClip clip(seed);
        Grid g(t.tech), twin(t.tech);
        clip.make(g);
        clip.make(twin);
        ASSERT_EQ(g.nodes, twin.nodes);
        for (size_t n = 0; n < clip.pins.size(); ++n) {
            Grid::Route r;
            const bool ok = g.routeNet(n, clip.pins[n], {}, r);
            EXPECT_EQ(ok, r.routed);
            if (ok) {
                ++routed;
                EXPECT_TRUE(trJoinsAll(r, clip.pins[n])) << "seed " << seed << " net " << n;
            }
            EXPECT_EQ(g.nets[n].segs.size(), r.segs.size());
            // The twin gets the same routing through the cost operations.
            for (const Grid::Seg& s : r.segs)
                twin.modPathCost(s, 1);
            for (const Grid::Via& v : r.vias)
                twin.modPathCost(v, 1);
            for (const Grid::Patch& p : r.patches)
                twin.modPatchCost(p.first, p.second, 1);
            // routeNet may leave these bits set where the twin lacks them, but a bit the twin has
            // must not vanish. The remaining bits have to match exactly.
            const uint64_t gridCost = Grid::costE | Grid::costN | Grid::costU;
            size_t bad = 0;
            for (size_t i = 0; i < g.nodes.size(); ++i) {
                const uint64_t a = g.nodes[i], b = twin.nodes[i];
                EXPECT_FALSE(a & Grid::apViaMark);
                if ((a & ~gridCost) != (b & ~gridCost) || (b & gridCost & ~a))
                    ++bad;
                // Copying the word over keeps one net's difference from being counted again for
                // the next net.
                twin.nodes[i] = a;
            }
            EXPECT_EQ(bad, 0u) << "seed " << seed << " net " << n;
            EXPECT_EQ(g.popLog, 0);
            EXPECT_FALSE(g.useGuides);
        }
    }
    // 12 clips of 3 nets make 36 routes, so a few may fail without failing the test.
    EXPECT_GT(routed, 30);
}

TEST(rtTrGridRoute, CoincidentPinsAndHardGuideRetry)
{
    rtGridTech t(4000);
    Grid g(t.tech);
    const std::vector<rtPoint3> pts{{600, 600, 0}, {1800, 600, 0}, {1800, 1800, 0}};
    g.build(nullptr, nullptr, Rect(0, 0, 3000, 3000), 400, pts, false, nullptr, nullptr);
    g.nets.emplace_back();
    Grid::Route r;
    // Two pins on one node: a one-node path, nothing made.
    EXPECT_TRUE(g.routeNet(0, {{pts[0]}, {pts[0]}}, {}, r));
    EXPECT_TRUE(r.segs.empty());
    EXPECT_TRUE(r.vias.empty());
    EXPECT_EQ(r.searches, 1);
    // One usable pin: routed, nothing searched.
    EXPECT_TRUE(g.routeNet(0, {{pts[0]}, {{601, 600, 0}}}, {}, r));
    EXPECT_EQ(r.searches, 0);
    // Hard guides around the first pin only: the retry finds the route.
    g.hardGuides = true;
    // The boxes leave x 700 to 1700 uncovered, so a search held to the guides cannot cross from
    // one pin to the other.
    const std::vector<rtGuide> guides{rtGuide{Rect(500, 500, 700, 700), 0, 2}, rtGuide{Rect(1700, 500, 1900, 700), 0, 2}};
    EXPECT_TRUE(g.routeNet(0, {{pts[0]}, {pts[1]}}, guides, r));
    EXPECT_EQ(r.searches, 2) << "the search without hard guides counts";
    EXPECT_GT(r.guideNodes, 0);
    EXPECT_FALSE(g.useGuides);
    // The retry must not change the caller's setting, though it searched without hard guides.
    EXPECT_TRUE(g.hardGuides);
    g.hardGuides = false;
    // Three pins in a row: the root is an outer one, the middle joined next.
    g.ripUp(0);
    EXPECT_TRUE(g.routeNet(0, {{{600, 600, 0}}, {{1200, 600, 0}}, {{1800, 600, 0}}}, {}, r));
    EXPECT_EQ(r.searches, 2);
    ASSERT_FALSE(r.segs.empty());
    for (const Grid::Seg& s : r.segs) {
        // A segment starting on a pin point, such as (600, 600) on layer 0, gets no extension; one
        // starting elsewhere is extended by half its width.
        EXPECT_EQ(s.beginExt, (s.x1 == 600 || s.x1 == 1200 || s.x1 == 1800) && s.y1 == 600 && s.z == 0 ? 0 : s.halfWidth);
    }
}

// The same clips built and routed on many threads at once: the same dumps.
std::string routeClipText(const rtTech& tech, unsigned seed)
{
    const TrRouteClip clip(seed);
    Grid g(tech);
    clip.make(g);
    // Negotiated, with a check that reports the next net as clashing on
    // every net's first route.
    std::vector<int> seen(clip.pins.size(), 0);
    Grid::QueueStats stats;
    g.routeQueue(
        clip.pins, {}, 2, [](size_t) {},
        [&](size_t n, std::vector<Grid::Marker>& out) {
            // The counter goes up even when the first route has no segments, so such a net never
            // reports a marker.
            if (seen[n]++ == 0 && !g.nets[n].segs.empty()) {
                const Grid::Seg& s = g.nets[n].segs[0];
                out.push_back({s.z, s.box(), {int(n), int((n + 1) % seen.size())}, false});
            }
        },
        stats, nullptr, nullptr, nullptr);
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    g.dump(f, 2);
    // buf and len are settled once the stream is closed, so the copy has to come after this call.
    // The buffer was allocated by open_memstream and is freed by hand.
    std::fclose(f);
    std::string out(buf, len);
    std::free(buf);
    return out;
}

TEST(rtTrGridRoute, ThreadsGiveWhatOneGives)
{
    rtGridTech t(4000);
    std::vector<std::string> one;
    for (unsigned s = 1; s <= 16; ++s)
        one.push_back(routeClipText(t.tech, s));
    // Sized up front so that each thread writes its own elements without a lock: thread k takes s
    // = k and k + 8, which are seeds k + 1 and k + 9.
    std::vector<std::string> many(16);
    std::vector<std::thread> threads;
    for (unsigned k = 0; k < 8; ++k)
        threads.emplace_back([&, k] {
            for (unsigned s = k; s < 16; s += 8)
                many[s] = routeClipText(t.tech, s + 1);
        });
    for (std::thread& th : threads)
        th.join();
    for (size_t s = 0; s < 16; ++s)
        EXPECT_EQ(many[s], one[s]) << "clip " << s + 1;
}

} // namespace
