#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>

#include "../libvault/db_testutil.h"
#include "rt_gridtech.h"

namespace {

using cdb::Rect;

// A technology whose layers have no tracks: terminals alone make the lattice.
rtTech trackless(const rtTech& from)
{
    rtTech t = from;
    for (rtLayer& l : t.m_layers)
        l.m_tracks[0] = l.m_tracks[1] = rtTracks();
    return t;
}

std::vector<Rect> points(const std::vector<std::pair<int, int>>& pts)
{
    std::vector<Rect> out;
    for (auto [x, y] : pts)
        out.emplace_back(x, y, x, y);
    return out;
}

int nearestRef(const std::vector<int>& c, int64_t v)
{
    if (c.empty())
        return -1;
    size_t i = size_t(std::lower_bound(c.begin(), c.end(), v) - c.begin());
    if (i == 0)
        return 0;
    if (i == c.size())
        return int(c.size()) - 1;
    return int64_t(c[i]) - v <= v - int64_t(c[i - 1]) ? int(i) : int(i) - 1;
}

TEST(rtGrid3D, lookupsAgreeWithBinarySearch)
{
    rtGridTech g;
    rtTech tech = trackless(g.tech);
    std::mt19937 rng(11);
    for (int round = 0; round < 60; ++round) {
        int n = round % 7 == 0 ? 0 : 1 + int(rng() % 300);
        int spread = round % 3 == 0 ? 100 : 2000000;
        std::vector<std::pair<int, int>> pts;
        for (int i = 0; i < n; ++i)
            pts.emplace_back(int(rng() % spread) - spread / 2, int(rng() % spread) - spread / 2);
        if (round % 5 == 1)
            pts.emplace_back(INT_MAX - 3, INT_MIN + 5);
        rtGrid3D grid(tech, Rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX), 0, 2, points(pts), 0, false, nullptr);
        std::vector<int> xs, ys;
        for (auto [x, y] : pts) {
            xs.push_back(x);
            ys.push_back(y);
        }
        std::sort(xs.begin(), xs.end());
        xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
        std::sort(ys.begin(), ys.end());
        ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
        ASSERT_EQ(grid.m_xs, xs);
        ASSERT_EQ(grid.m_ys, ys);

        std::vector<int> probes{INT_MIN, INT_MAX, 0, -1, 1};
        for (int v : xs)
            for (int d : {-2, -1, 0, 1, 2})
                probes.push_back(int(std::clamp<int64_t>(int64_t(v) + d, INT_MIN, INT_MAX)));
        for (int k = 0; k < 200; ++k)
            probes.push_back(int(rng() % (2 * spread)) - spread);
        for (int v : probes) {
            ASSERT_EQ(grid.nearestX(v), nearestRef(xs, v)) << v;
            ASSERT_EQ(grid.nearestY(v), nearestRef(ys, v)) << v;
            int w = probes[rng() % probes.size()];
            int lo = std::min(v, w), hi = std::max(v, w);
            for (auto [from, to] : {std::pair{lo, hi}, std::pair{hi, lo}}) {
                int first, last;
                grid.rangeX(from, to, first, last);
                int refFirst = int(std::lower_bound(xs.begin(), xs.end(), from) - xs.begin());
                int refLast = int(std::upper_bound(xs.begin(), xs.end(), to) - xs.begin()) - 1;
                if (refFirst > refLast) {
                    ASSERT_GT(first, last) << from << " " << to;
                } else {
                    ASSERT_EQ(first, refFirst) << from << " " << to;
                    ASSERT_EQ(last, refLast) << from << " " << to;
                }
            }
        }
        for (int k = 0; k < 50 && grid.nodeCount(); ++k) {
            uint64_t node = rng() % grid.nodeCount();
            int x, y, z;
            grid.decode(node, x, y, z);
            ASSERT_EQ(grid.node(x, y, z), node);
        }
    }
}

TEST(rtGrid3D, emptyAxesAnswerEmpty)
{
    rtGridTech g;
    rtTech tech = trackless(g.tech);
    // Every terminal's centre y lies outside the window: no y coordinates.
    rtGrid3D grid(tech, Rect(0, 0, 1000, 1000), 0, 2, points({{10, 5000}, {20, -5}}), 0, false, nullptr);
    EXPECT_EQ(grid.m_xs, (std::vector<int>{10, 20}));
    EXPECT_TRUE(grid.m_ys.empty());
    EXPECT_EQ(grid.nodeCount(), 0u);
    EXPECT_TRUE(grid.m_flags.empty());
    EXPECT_EQ(grid.nearestY(7), -1);
    int first, last;
    grid.rangeY(-100, 100, first, last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, -1);
    grid.addMetalObstacle(0, Rect(0, 0, 100, 100), false);
    EXPECT_TRUE(grid.m_metalObstacles.empty());

    // A frame without a lattice has no lines to walk.
    rtGrid3D frame(g.tech, Rect(0, 0, 1000, 1000), 0, 2, rtGrid3D::FrameOnly{});
    EXPECT_EQ(frame.nextWrongWay(0, 1, 1), -1);
    EXPECT_EQ(frame.nearestX(5), -1);
}

// The multiply that stands for a division by a lattice count gives the
// quotient division gives, at the ends of the 32-bit range and past it.
TEST(rtGrid3D, divisorQuotientsAreExact)
{
    const uint64_t counts[] = {1, 2, 3, 7, 10, 641, 65536, 65537, 1000003, (1ull << 31) + 1, UINT32_MAX};
    std::mt19937_64 rng(5);
    for (uint64_t d : counts) {
        rtGrid3D::Divisor div;
        div.set(d);
        std::vector<uint64_t> ns = {0, 1, d - 1, d, d + 1, 2 * d - 1, 2 * d, UINT32_MAX - 1, UINT32_MAX,
                                    uint64_t(UINT32_MAX) + 1, (uint64_t(UINT32_MAX) / d) * d, UINT64_MAX};
        for (int k = 0; k < 2000; ++k)
            ns.push_back(rng() >> (31 + k % 33));
        for (uint64_t n : ns)
            ASSERT_EQ(div.quotient(n), n / d) << n << " / " << d;
    }
    rtGrid3D::Divisor none;
    EXPECT_EQ(none.quotient(12), 0u);
}

// decode gives back the lattice indices node() numbered, on lattices of one
// line, of a power of two lines and of others, and on copies.
TEST(rtGrid3D, decodeInvertsNode)
{
    rtGridTech g;
    rtTech tech = trackless(g.tech);
    std::mt19937 rng(3);
    for (int lines : {1, 2, 3, 8, 31, 64, 129}) {
        std::vector<std::pair<int, int>> pts;
        for (int i = 0; i < lines; ++i)
            pts.emplace_back(10 * i, 7 * int(rng() % 1000));
        rtGrid3D grid(tech, Rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX), 0, 2, points(pts), 0, false, nullptr);
        rtGrid3D other(tech, Rect(0, 0, 10, 10), 0, 0, {}, 0, false, nullptr);
        other = grid;
        for (const rtGrid3D* l : {&grid, &other})
            for (uint64_t n = 0; n < l->nodeCount(); ++n) {
                int x = -2, y = -2, z = -2;
                l->decode(n, x, y, z);
                ASSERT_EQ(l->node(x, y, z), n) << lines;
                ASSERT_TRUE(x >= 0 && size_t(x) < l->nx() && y >= 0 && size_t(y) < l->ny()) << lines;
                ASSERT_TRUE(z >= l->m_zlo && z <= l->m_zhi) << lines;
            }
    }
}

TEST(rtGrid3D, latticeCoordinatesAndUsableNodes)
{
    rtGridTech g;
    rtTech tech = g.tech;
    // M1 (horizontal) y tracks 0, 100, ...; M2 (vertical) x tracks 0, 120,
    // ...; M3 y tracks 0, 150, .... M1 gets cross x tracks from -85 step 60
    // (left of the window: the first inside is 35), M3 a pattern of step 0
    // that adds nothing.
    tech.m_layers[0].m_tracks[1] = rtTracks{-85, 60, 100, false};
    tech.m_layers[2].m_tracks[1] = rtTracks{7, 0, 10, false};
    // Terminals: centre (-2, 255) from (-3, 250)-(0, 260); centre x 600
    // whose y (2000) lies outside the window; centre (240, 300) on tracks.
    std::vector<Rect> terminals{Rect(-3, 250, 0, 260), Rect(590, 1990, 610, 2010), Rect(230, 290, 250, 310)};
    Rect window(-2, 0, 600, 600);
    rtGrid3D grid(tech, window, 0, 2, terminals, 0, false, nullptr);
    EXPECT_EQ(grid.m_xs, (std::vector<int>{-2, 0, 35, 95, 120, 155, 215, 240, 275, 335, 360, 395, 455, 480, 515,
                                           575, 600}));
    EXPECT_EQ(grid.m_ys, (std::vector<int>{0, 100, 150, 200, 255, 300, 400, 450, 500, 600}));
    // Every layer's patterns count for the any-track tables.
    EXPECT_EQ(grid.m_xAnyTrack, (std::vector<uint8_t>{0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(grid.m_yAnyTrack, (std::vector<uint8_t>{1, 1, 1, 1, 0, 1, 1, 1, 1, 1}));

    auto usable = [&](int x, int y, int z) {
        int i = int(std::find(grid.m_xs.begin(), grid.m_xs.end(), x) - grid.m_xs.begin());
        int j = int(std::find(grid.m_ys.begin(), grid.m_ys.end(), y) - grid.m_ys.begin());
        return (grid.m_flags[grid.node(i, j, z)] & rtGrid3D::Usable) != 0;
    };
    EXPECT_TRUE(usable(95, 100, 0));   // M1: its y is on a track
    EXPECT_FALSE(usable(95, 255, 0));  // off track and far from the terminal
    EXPECT_TRUE(usable(120, 255, 1));  // M2: its x is on a track
    EXPECT_FALSE(usable(95, 100, 1));
    EXPECT_TRUE(usable(600, 150, 2));
    EXPECT_FALSE(usable(600, 100, 2));
    // With halo 0 a terminal opens exactly its own area, on every layer.
    EXPECT_TRUE(usable(-2, 255, 0));
    EXPECT_TRUE(usable(0, 255, 1));
    EXPECT_TRUE(usable(0, 255, 2));
    EXPECT_FALSE(usable(95, 255, 2));
    EXPECT_TRUE(usable(240, 300, 2));

    // Without terminals every node of every layer, in every row and column,
    // is usable exactly when its line across the layer's preferred direction
    // is on track; one-row and one-column windows included.
    for (const Rect& w : {window, Rect(-2, 100, 600, 100), Rect(120, 0, 120, 600)}) {
        rtGrid3D bare(tech, w, 0, 2, {}, 0, false, nullptr);
        for (int z = 0; z < 3; ++z) {
            const bool horizontal = tech.m_layers[size_t(z)].m_horizontal;
            for (size_t j = 0; j < bare.ny(); ++j)
                for (size_t i = 0; i < bare.nx(); ++i) {
                    const bool on = horizontal ? bare.m_yOnTrack[size_t(z)][j] : bare.m_xOnTrack[size_t(z)][i];
                    EXPECT_EQ((bare.m_flags[bare.node(int(i), int(j), z)] & rtGrid3D::Usable) != 0, on)
                        << w.x1 << "," << w.y1 << " z " << z << " node " << i << "," << j;
                }
        }
    }

    // One layer: no cuts.
    rtTech one = tech;
    one.m_layers.resize(1);
    one.m_cuts.clear();
    rtGrid3D single(one, window, 0, 0, {}, 0, false, nullptr);
    EXPECT_TRUE(single.m_viaBottom.empty());
    EXPECT_TRUE(single.m_viaBottoms.empty());
    EXPECT_TRUE(single.m_cutSpacing.empty());
    EXPECT_EQ(single.nodeCount(), single.nx() * single.ny());
}

TEST(rtGrid3D, terminalAreasByLayerAndHalo)
{
    rtGridTech g;
    rtTech tech = trackless(g.tech);
    tech.m_layers[0].m_pitch = 1; // pitch halos: 1, 120, 150
    // A fourth layer outside the lattice's range gives coordinates every 10
    // without making any node of the range usable.
    rtLayer grid10 = tech.m_layers[2];
    grid10.m_tracks[0] = grid10.m_tracks[1] = rtTracks{0, 10, 101, false};
    tech.m_layers.push_back(grid10);
    tech.m_cuts.push_back(rtCut());
    Rect window(0, 0, 1000, 1000);
    struct Case {
        int layer; // -1: no layer entry
        int halo;
        bool pitchHalo;
        int reach[3]; // how far from (500, 500) each layer opens; -1 not at all
    } cases[] = {
        {-1, 20, false, {20, 20, 20}},
        {0, 20, false, {20, 20, -1}},
        {2, 200, true, {-1, 120, 150}},
        {1, 200, true, {1, 120, 150}},
        {1, 0, true, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<int> layers;
        if (c.layer >= 0)
            layers.push_back(c.layer);
        rtGrid3D grid(tech, window, 0, 2, {Rect(500, 500, 500, 500)}, c.halo, c.pitchHalo, &layers);
        ASSERT_EQ(grid.nx(), 101u);
        for (int z = 0; z < 3; ++z) {
            int count = 0;
            for (size_t i = 0; i < grid.nx(); ++i)
                for (size_t j = 0; j < grid.ny(); ++j)
                    count += grid.m_flags[grid.node(int(i), int(j), z)] & rtGrid3D::Usable;
            int side = c.reach[z] < 0 ? 0 : 2 * (c.reach[z] / 10) + 1;
            EXPECT_EQ(count, side * side) << "layer " << c.layer << " halo " << c.halo << " z " << z;
        }
    }
}

TEST(rtGrid3D, nextWrongWayFindsPreferredTracks)
{
    rtGridTech g;
    // Terminal centres put off-track coordinates between the tracks.
    std::vector<Rect> terminals{Rect(50, 50, 50, 50), Rect(170, 230, 170, 230), Rect(1100, 1150, 1100, 1150)};
    rtGrid3D grid(g.tech, Rect(0, 0, 1200, 1200), 0, 2, terminals, 0, false, nullptr);
    for (int z = 0; z < 3; ++z) {
        const rtLayer& l = g.tech.m_layers[size_t(z)];
        const std::vector<int>& axis = l.m_horizontal ? grid.m_ys : grid.m_xs;
        auto onTrack = [&](int v) { return v % l.m_pitch == 0; };
        for (int i = 0; i < int(axis.size()); ++i) {
            for (int step : {-1, 1}) {
                int expected = -1;
                for (int k = i + step; k >= 0 && k < int(axis.size()); k += step)
                    if (onTrack(axis[size_t(k)])) {
                        expected = k;
                        break;
                    }
                EXPECT_EQ(grid.nextWrongWay(i, z, step), expected) << z << " " << i << " " << step;
            }
        }
    }
    EXPECT_EQ(grid.nextWrongWay(0, 3, 1), -1);
    EXPECT_EQ(grid.nextWrongWay(0, 0, 0), -1);
}

TEST(rtGrid3D, viaTables)
{
    rtGridTech g;
    rtGrid3D grid(g.tech, Rect(0, 0, 600, 600), 0, 2, {}, 0, false, nullptr);
    ASSERT_EQ(grid.m_viaBottom.size(), 2u);
    EXPECT_EQ(grid.m_viaBottom[0], Rect(-30, -20, 30, 20));
    EXPECT_EQ(grid.m_viaTop[0], Rect(-20, -30, 20, 30));
    EXPECT_EQ(grid.m_viaCut[0], Rect(-10, -10, 10, 10));
    EXPECT_EQ(grid.m_viaBottoms[0], (std::vector<Rect>{Rect(-30, -20, 30, 20), Rect(-25, -20, 25, 20)}));
    EXPECT_EQ(grid.m_viaTops[0], (std::vector<Rect>{Rect(-20, -30, 20, 30), Rect(-20, -25, 20, 25)}));
    EXPECT_EQ(grid.m_cutSpacing, (std::vector<int>{40, 50}));
    EXPECT_EQ(grid.m_viaTop[1], Rect(-40, -30, 40, 30));
    EXPECT_EQ(grid.m_cutObstacles.size(), 2u);

    // A pair without via has empty pads; a via's pad joins all its shapes.
    rtGridTech h;
    h.tech.m_cuts[1] = rtCut();
    h.vias[0]->addViaLayer(10, Rect(30, -5, 50, 5));
    h.vias[0]->addViaLayer(10, Rect(20, 20, -20, 10)); // given the wrong way round
    rtGrid3D other(h.tech, Rect(0, 0, 600, 600), 0, 2, {}, 0, false, nullptr);
    EXPECT_EQ(other.m_viaBottom[0], Rect(-30, -20, 50, 20));
    EXPECT_TRUE(other.m_viaBottom[1].isEmpty());
    EXPECT_TRUE(other.m_viaBottoms[1].empty());
}

// Node numbers are kept in 32 bits: a lattice of 2^32 nodes is refused
// before anything is allocated for its nodes.
TEST(rtGrid3D, refusesLatticesOfFourBillionNodes)
{
    rtGridTech g;
    rtTech tech = g.tech;
    tech.m_layers.resize(1);
    tech.m_cuts.clear();
    tech.m_layers[0].m_tracks[0] = rtTracks{0, 1, 65536, false};
    tech.m_layers[0].m_tracks[1] = rtTracks{0, 1, 65536, false};
    EXPECT_EQ(thrownText([&] { rtGrid3D grid(tech, Rect(0, 0, 65535, 65535), 0, 0, {}, 0, false, nullptr); })
                  .rfind("Routing lattice too large: 4294967296 nodes", 0),
              0u);
    // One column fewer fits the 32-bit numbering; its arrays are not built here.
    rtGrid3D frame(tech, Rect(0, 0, 65535, 65535), 0, 0, rtGrid3D::FrameOnly());
    EXPECT_EQ(frame.nodeCount(), 0u);
    EXPECT_TRUE(frame.m_viaBottom.empty());
}

TEST(rtGrid3D, layerRangeIsCutToTheTechnology)
{
    rtGridTech g;
    rtGrid3D grid(g.tech, Rect(0, 0, 300, 300), -1, 7, {}, 0, false, nullptr);
    EXPECT_EQ(grid.m_zlo, 0);
    EXPECT_EQ(grid.m_zhi, 2);
    EXPECT_EQ(grid.m_xOnTrack.size(), 3u);
    rtGrid3D none(g.tech, Rect(0, 0, 300, 300), 5, 7, {}, 0, false, nullptr);
    EXPECT_EQ(none.nz(), 0u);
    EXPECT_EQ(none.nodeCount(), 0u);
    none.addMetalObstacle(5, Rect(0, 0, 10, 10), false);
    none.blockRange(5, 0, 300, 0, 300, rtGrid3D::Blocked, nullptr);
    EXPECT_TRUE(none.m_flags.empty());
}

TEST(rtGrid3D, copies)
{
    rtGridTech g;
    rtGrid3D grid(g.tech, Rect(0, 0, 1200, 1200), 0, 2, {Rect(55, 55, 65, 65)}, 30, false, nullptr);
    grid.m_tables = true;
    grid.addMetalObstacle(1, Rect(300, 300, 700, 500), false);
    grid.addCutObstacle(0, Rect(800, 800, 820, 820));
    grid.beginOwner(65537);
    grid.addMetalObstacle(0, Rect(100, 900, 600, 940), false);
    grid.endOwner(true, true);
    grid.addEolKeepouts();
    grid.setSkip(65536, 131071);

    rtGrid3D copy(grid);
    std::string why = "untouched";
    EXPECT_TRUE(copy.sameAs(grid, &why));
    EXPECT_EQ(why, "untouched");
    EXPECT_EQ(copy.m_marks.size(), 1u);
    EXPECT_EQ(copy.m_skipNodes, grid.m_skipNodes);

    rtGrid3D other(g.tech, Rect(0, 0, 300, 300), 0, 0, {}, 0, false, nullptr);
    other = grid;
    EXPECT_TRUE(other.sameAs(grid, nullptr));
    other = other;
    EXPECT_TRUE(other.sameAs(grid, nullptr));

    // Removing the owner from the copy leaves the source as it was.
    copy.removeOwner(65537);
    copy.compactOwners(true);
    EXPECT_FALSE(copy.sameAs(grid, &why));
    EXPECT_EQ(why, "node flags");
    EXPECT_EQ(grid.m_metalObstacles[0].size(), 1u);
}

} // namespace
