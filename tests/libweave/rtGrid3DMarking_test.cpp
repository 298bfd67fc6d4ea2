#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>

#include "rt_gridtech.h"

namespace {

using cdb::Rect;
using F = rtGrid3D::Flag;

struct Obstacle {
    int layer;
    Rect r;
    bool metal;
    int width;
    bool minWidth;
};

// Gap between [a1, a2] and [b1, b2] along one axis (negative when they overlap).
int64_t gap(int64_t a1, int64_t a2, int64_t b1, int64_t b2) { return std::max(b1 - a2, a1 - b2); }

// The flags of every node worked out one node at a time from what the bits
// mean: a wire of the layer's width centred on the node, an edge to the next
// node, a via pad placed on the node, each against every obstacle.
struct BruteForce {
    const rtGrid3D& grid;
    const rtTech& tech;
    std::vector<uint8_t> arrays[4];

    BruteForce(const rtGrid3D& g, const std::vector<uint8_t>& base) : grid(g), tech(*g.m_tech)
    {
        arrays[0] = base;
        for (int k = 1; k < 4; ++k)
            arrays[k].assign(base.size(), 0);
    }

    // Halo bits of one obstacle grown by (sx, sy) into array k: a wire
    // closer than (sx, sy), edges through the open grown box.
    void halo(int k, int z, const Rect& o, int64_t sx, int64_t sy)
    {
        int64_t hw = tech.m_layers[size_t(z)].m_width / 2;
        for (size_t j = 0; j < grid.ny(); ++j)
            for (size_t i = 0; i < grid.nx(); ++i) {
                int64_t x = grid.m_xs[i], y = grid.m_ys[j];
                uint8_t& b = arrays[k][grid.node(int(i), int(j), z)];
                if (gap(x - hw, x + hw, o.x1, o.x2) < sx && gap(y - hw, y + hw, o.y1, o.y2) < sy)
                    b |= F::Blocked;
                int64_t gx1 = o.x1 - sx - hw, gx2 = o.x2 + sx + hw, gy1 = o.y1 - sy - hw, gy2 = o.y2 + sy + hw;
                if (i + 1 < grid.nx() && gy1 < y && y < gy2 && x < gx2 && grid.m_xs[i + 1] > gx1)
                    b |= F::EdgeX;
                if (j + 1 < grid.ny() && gx1 < x && x < gx2 && y < gy2 && grid.m_ys[j + 1] > gy1)
                    b |= F::EdgeY;
            }
    }

    // Bit into array k at every node where pad p placed there comes closer
    // than (sx, sy) to o.
    void pad(int k, int z, const Rect& p, const Rect& o, int64_t sx, int64_t sy, uint8_t bit)
    {
        if (p.x1 > p.x2)
            return;
        for (size_t j = 0; j < grid.ny(); ++j)
            for (size_t i = 0; i < grid.nx(); ++i) {
                int64_t x = grid.m_xs[i], y = grid.m_ys[j];
                if (gap(x + p.x1, x + p.x2, o.x1, o.x2) < sx && gap(y + p.y1, y + p.y2, o.y1, o.y2) < sy)
                    arrays[k][grid.node(int(i), int(j), z)] |= bit;
            }
    }

    void add(const Obstacle& ob, bool tables)
    {
        const rtLayer& l = tech.m_layers[size_t(ob.layer)];
        int m = l.m_spacing;
        int z = ob.layer;
        const Rect& r = ob.r;
        bool tableOn = tables && !l.m_tableWidths.empty();
        int64_t dx = int64_t(r.x2) - r.x1, dy = int64_t(r.y2) - r.y1;
        int minSide = int(std::min(dx, dy));
        const Rect* lower = size_t(z) < grid.m_viaBottom.size() ? &grid.m_viaBottom[size_t(z)] : nullptr;
        const Rect* upper = z > 0 ? &grid.m_viaTop[size_t(z - 1)] : nullptr;
        if (ob.metal) {
            halo(0, z, r, m, m);
            if (lower)
                pad(0, z, *lower, r, m, m, F::ViaUp);
            if (upper)
                pad(0, z, *upper, r, m, m, F::ViaDown);
        }
        if (!tableOn)
            return;
        bool wide = !ob.minWidth && l.spacingFor(std::max(minSide, ob.width), INT_MAX) > m;
        int w = ob.minWidth ? std::max(ob.width, l.m_width) : std::max({minSide, l.m_width, ob.width});
        int sx = l.spacingFor(w, int(dy)), sy = l.spacingFor(w, int(dx));
        if (sx > m || sy > m) {
            halo(2, z, r, sx, sy);
            if (wide)
                halo(3, z, r, sx, sy);
        }
        for (auto [p, bit] : {std::pair{lower, F::ViaUp}, std::pair{upper, F::ViaDown}}) {
            if (!p || p->x1 > p->x2)
                continue;
            int64_t pw = p->x2 - p->x1, ph = p->y2 - p->y1;
            int wp = ob.minWidth ? std::max(ob.width, int(std::min(pw, ph)))
                                 : std::max({minSide, int(std::min(pw, ph)), ob.width});
            int psx = l.spacingFor(wp, int(std::min(ph, dy))), psy = l.spacingFor(wp, int(std::min(pw, dx)));
            if (psx <= m && psy <= m)
                continue;
            pad(2, z, *p, r, psx, psy, bit);
            if (wide)
                pad(3, z, *p, r, psx, psy, bit);
        }
    }

    void cut(int c, const Rect& k)
    {
        const Rect& shape = grid.m_viaCut[size_t(c)];
        int64_t s = grid.m_cutSpacing[size_t(c)];
        pad(0, c, shape, k, s, s, F::ViaUp);
    }

    void keepout(int z, const Rect& zone)
    {
        int64_t hw = tech.m_layers[size_t(z)].m_width / 2;
        for (size_t j = 0; j < grid.ny(); ++j)
            for (size_t i = 0; i < grid.nx(); ++i) {
                int64_t x = grid.m_xs[i], y = grid.m_ys[j];
                uint8_t& b = arrays[1][grid.node(int(i), int(j), z)];
                int64_t gx1 = zone.x1 - hw, gx2 = zone.x2 + hw, gy1 = zone.y1 - hw, gy2 = zone.y2 + hw;
                if (gx1 < x && x < gx2 && gy1 < y && y < gy2)
                    b |= F::Blocked;
                if (i + 1 < grid.nx() && gy1 < y && y < gy2 && x < gx2 && grid.m_xs[i + 1] > gx1)
                    b |= F::EdgeX;
                if (j + 1 < grid.ny() && gx1 < x && x < gx2 && y < gy2 && grid.m_ys[j + 1] > gy1)
                    b |= F::EdgeY;
                // A pad placed here overlaps the zone's interior.
                auto overlaps = [&](const Rect& p) {
                    return x + p.x1 < zone.x2 && x + p.x2 > zone.x1 && y + p.y1 < zone.y2 && y + p.y2 > zone.y1;
                };
                if (size_t(z) < grid.m_viaBottom.size() && overlaps(grid.m_viaBottom[size_t(z)]))
                    b |= F::ViaUp;
                if (z > 0 && overlaps(grid.m_viaTop[size_t(z - 1)]))
                    b |= F::ViaDown;
            }
    }

    void expectSame(const rtGrid3D& g, const char* what) const
    {
        for (int k = 0; k < 4; ++k) {
            const std::vector<uint8_t>& actual = k == 0 ? g.m_flags : k == 1 ? g.m_eolFlags : k == 2 ? g.m_tableFlags
                                                                                                     : g.m_wideFlags;
            for (size_t n = 0; n < arrays[k].size(); ++n) {
                uint8_t a = actual.empty() ? 0 : actual[n];
                if (a != arrays[k][n]) {
                    int x, y, z;
                    g.decode(n, x, y, z);
                    ADD_FAILURE() << what << ": array " << k << " node (" << g.m_xs[size_t(x)] << ", "
                                  << g.m_ys[size_t(y)] << ", " << z << ") is " << int(a) << ", expected "
                                  << int(arrays[k][n]);
                    return;
                }
            }
        }
    }
};

// The keepouts of one layer from the rules alone: every narrow line end
// whose zone reaches into box, that does not run on into other metal and is
// not widened to the rule's width by metal flush with it.
std::vector<Rect> expectedKeepouts(const rtLayer& l, const std::vector<Rect>& metal, const Rect& box)
{
    std::vector<Rect> out;
    for (size_t i = 0; i < metal.size(); ++i) {
        const Rect& m = metal[i];
        for (int d = 0; d < 4; ++d) {
            Rect zone;
            if (!rtGrid3D::eolZone(l, m, d, zone) || zone.x2 <= box.x1 || zone.x1 >= box.x2 || zone.y2 <= box.y1
                || zone.y1 >= box.y2)
                continue;
            int64_t xm = (int64_t(m.x1) + m.x2) / 2, ym = (int64_t(m.y1) + m.y2) / 2;
            int64_t px = d == 0 ? m.x2 + 1LL : d == 1 ? m.x1 - 1LL : xm;
            int64_t py = d == 2 ? m.y2 + 1LL : d == 3 ? m.y1 - 1LL : ym;
            bool continues = false;
            for (size_t k = 0; k < metal.size(); ++k)
                continues |= k != i && metal[k].x1 <= px && px <= metal[k].x2 && metal[k].y1 <= py && py <= metal[k].y2;
            if (continues)
                continue;
            bool alongY = d < 2;
            int64_t line = d == 0 ? m.x2 : d == 1 ? m.x1 : d == 2 ? m.y2 : m.y1;
            int64_t lo = alongY ? m.y1 : m.x1, hi = alongY ? m.y2 : m.x2;
            for (bool grew = true; grew;) {
                grew = false;
                for (const Rect& o : metal) {
                    int64_t edge = d == 0 ? o.x2 : d == 1 ? o.x1 : d == 2 ? o.y2 : o.y1;
                    int64_t olo = alongY ? o.y1 : o.x1, ohi = alongY ? o.y2 : o.x2;
                    if (edge == line && olo <= hi && ohi >= lo && (olo < lo || ohi > hi)) {
                        lo = std::min(lo, olo);
                        hi = std::max(hi, ohi);
                        grew = true;
                    }
                }
            }
            if (hi - lo < l.m_eolWidth)
                out.push_back(zone);
        }
    }
    return out;
}

std::vector<Rect> sortedRects(std::vector<Rect> v)
{
    std::sort(v.begin(), v.end(),
              [](const Rect& a, const Rect& b) { return std::tie(a.x1, a.y1, a.x2, a.y2) < std::tie(b.x1, b.y1, b.x2, b.y2); });
    return v;
}

Rect randomRectIn(std::mt19937& rng, int lo, int hi, int maxSide)
{
    int x = lo + int(rng() % unsigned(hi - lo)), y = lo + int(rng() % unsigned(hi - lo));
    return Rect(x, y, x + 1 + int(rng() % unsigned(maxSide)), y + 1 + int(rng() % unsigned(maxSide)));
}

// The pad of M2 under the via up set to pad: equal to the one over the via
// down (-20, -30, 20, 30), the lattice marks both bits of a zone at once.
void padUnderV2(rtGridTech& g, const Rect& pad)
{
    for (cdb::via::layerEntry* e = g.tech.m_cuts[1].via->layers(); e; e = e->m_next)
        if (e->m_layer == 12)
            e->m_rect = pad;
}

// Ends the owner open on owned, which was given the obstacles direct was
// given: the marks it recorded must leave direct's arrays and lists.
void expectOwnedAlike(const rtGrid3D& direct, rtGrid3D& owned)
{
    owned.endOwner(false, false);
    EXPECT_EQ(direct.m_flags, owned.m_flags);
    EXPECT_EQ(direct.m_tableFlags, owned.m_tableFlags);
    EXPECT_EQ(direct.m_wideFlags, owned.m_wideFlags);
    EXPECT_EQ(direct.m_metalObstacles, owned.m_metalObstacles);
}

TEST(rtGrid3DMarking, randomObstaclesAgainstBruteForce)
{
    // M2's pads unlike, alike, alike in size but one unit apart, and alike
    // in their low corner but one unit wider.
    const Rect pads[] = {Rect(-25, -35, 25, 35), Rect(-20, -30, 20, 30), Rect(-19, -30, 21, 30),
                         Rect(-20, -30, 21, 30)};
    for (const Rect& pad : pads) {
        SCOPED_TRACE(testing::Message() << "M2's pad under V2 " << pad.x1 << "," << pad.y1 << " " << pad.x2 << ","
                                        << pad.y2);
        rtGridTech g;
        padUnderV2(g, pad);
        std::mt19937 rng(5);
        for (int round = 0; round < 60; ++round) {
            bool tables = round % 2 == 1;
            Rect window(0, 0, 1400, 1300);
            std::vector<Rect> terminals{randomRectIn(rng, 0, 1300, 80)};
            rtGrid3D grid(g.tech, window, 0, 2, terminals, 30, round % 3 == 0, nullptr);
            grid.m_tables = tables;
            BruteForce expected(grid, grid.m_flags);
            std::vector<Obstacle> obstacles;
            int count = 4 + int(rng() % 14);
            for (int k = 0; k < count; ++k) {
                Obstacle ob{int(rng() % 3), randomRectIn(rng, -150, 1500, rng() % 4 == 0 ? 500 : 120), true, 0,
                            rng() % 5 == 0};
                if (rng() % 6 == 0) {
                    ob.metal = false;
                    ob.width = int(rng() % 260);
                    ob.minWidth = false;
                }
                obstacles.push_back(ob);
            }
            for (const Obstacle& ob : obstacles) {
                if (ob.metal)
                    grid.addMetalObstacle(ob.layer, ob.r, ob.minWidth);
                else
                    grid.addTableObstacle(ob.layer, ob.r, ob.width);
                if (ob.metal || tables)
                    expected.add(ob, tables);
            }
            for (int k = 0; k < 3; ++k) {
                int c = int(rng() % 2);
                Rect r = randomRectIn(rng, 0, 1300, 30);
                grid.addCutObstacle(c, r);
                expected.cut(c, r);
            }
            expected.expectSame(grid, "obstacles");

            grid.addEolKeepouts();
            for (int z = 0; z < 3; ++z) {
                const rtLayer& l = g.tech.m_layers[size_t(z)];
                std::vector<Rect> metal =
                    grid.m_metalObstacles.empty() ? std::vector<Rect>() : grid.m_metalObstacles[size_t(z)];
                // Zones count within the window grown by the farthest reach of a
                // wire or pad on the layer, and one more.
                int reach = l.m_width / 2;
                auto widen = [&](const std::vector<Rect>& pads) {
                    for (const Rect& p : pads)
                        reach = std::max({reach, -p.x1, -p.y1, p.x2, p.y2});
                };
                if (z < 2)
                    widen(grid.m_viaBottoms[size_t(z)]);
                if (z > 0)
                    widen(grid.m_viaTops[size_t(z - 1)]);
                Rect box(window.x1 - reach - 1, window.y1 - reach - 1, window.x2 + reach + 1, window.y2 + reach + 1);
                std::vector<Rect> want = l.m_eolSpace > 0 ? expectedKeepouts(l, metal, box) : std::vector<Rect>();
                std::vector<Rect> got =
                    grid.m_eolKeepouts.empty() ? std::vector<Rect>() : grid.m_eolKeepouts[size_t(z)];
                EXPECT_EQ(sortedRects(got), sortedRects(want)) << "layer " << z << " round " << round;
                for (const Rect& zone : got)
                    expected.keepout(z, zone);
            }
            expected.expectSame(grid, "keepouts");
            if (HasFailure())
                return;
        }
    }
}

// Marks made straight into the arrays take a shorter road than marks
// recorded for an owner and applied when it ends: both must leave the same
// bytes, for random obstacles near and beyond random windows, with and
// without tables, with the pads of the vias up and down alike or not.
TEST(rtGrid3DMarking, directMarksEqualOwnerMarks)
{
    const Rect pads[] = {Rect(-25, -35, 25, 35), Rect(-20, -30, 20, 30), Rect(-19, -30, 21, 30)};
    for (const Rect& pad : pads) {
        rtGridTech g;
        padUnderV2(g, pad);
        std::mt19937 rng(11);
        for (int round = 0; round < 40; ++round) {
            const bool tables = round % 2 == 1;
            const Rect window = randomRectIn(rng, 0, 600, 900);
            std::vector<Rect> terminals{randomRectIn(rng, window.x1, window.x2, 60)};
            rtGrid3D direct(g.tech, window, 0, 2, terminals, 30, round % 3 == 0, nullptr);
            direct.m_tables = tables;
            rtGrid3D owned(direct);
            owned.beginOwner(65536);
            const int count = 5 + int(rng() % 20);
            for (int k = 0; k < count; ++k) {
                const int z = int(rng() % 3);
                const Rect r = randomRectIn(rng, window.x1 - 200, window.x2 + 200, rng() % 4 == 0 ? 400 : 90);
                const bool minWidth = rng() % 5 == 0;
                if (rng() % 6 == 0) {
                    const int width = int(rng() % 260);
                    direct.addTableObstacle(z, r, width);
                    owned.addTableObstacle(z, r, width);
                } else {
                    direct.addMetalObstacle(z, r, minWidth);
                    owned.addMetalObstacle(z, r, minWidth);
                }
            }
            SCOPED_TRACE(testing::Message() << "pad " << pad.x1 << "," << pad.y1 << " round " << round);
            expectOwnedAlike(direct, owned);
            if (HasFailure())
                return;
        }
    }
}

// Lattices of one to a few lines each way, and lattices at the ends of the
// coordinate range, with obstacles over, beside and beyond them: marks made
// straight into the arrays must be the rules' marks, and the marks an owner
// records for the same obstacles (inverted boxes included).
TEST(rtGrid3DMarking, smallAndFarLatticesAgainstBruteForce)
{
    struct Case {
        int64_t start; // every layer's tracks start here
        Rect window;
    } cases[] = {
        {0, Rect(0, 0, 0, 0)},        {0, Rect(0, 0, 120, 0)},      {0, Rect(0, 0, 0, 150)},
        {0, Rect(0, 0, 120, 100)},    {0, Rect(0, 0, 240, 300)},    {0, Rect(100, 100, 360, 330)},
        {int64_t(INT_MAX) - 700, Rect(INT_MAX - 700, INT_MAX - 700, INT_MAX, INT_MAX)},
        {int64_t(INT_MAX) - 700, Rect(INT_MAX - 100, INT_MAX - 100, INT_MAX, INT_MAX)},
        {INT_MIN, Rect(INT_MIN, INT_MIN, INT_MIN + 700, INT_MIN + 700)},
        {INT_MIN, Rect(INT_MIN, INT_MIN, INT_MIN, INT_MIN)},
    };
    auto clampedRect = [](int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
        auto c = [](int64_t v) { return int(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); };
        return Rect(c(x1), c(y1), c(x2), c(y2));
    };
    for (const Case& cs : cases)
        for (const Rect& pad : {Rect(-25, -35, 25, 35), Rect(-20, -30, 20, 30)}) {
            rtGridTech g(700);
            padUnderV2(g, pad);
            for (rtLayer& l : g.tech.m_layers)
                l.m_tracks[0].start = int(cs.start);
            std::mt19937 rng(23);
            for (int round = 0; round < 24; ++round) {
                const bool tables = round % 2 == 1;
                rtGrid3D direct(g.tech, cs.window, 0, 2, {}, 0, false, nullptr);
                direct.m_tables = tables;
                ASSERT_FALSE(direct.m_xs.empty());
                rtGrid3D owned(direct);
                owned.beginOwner(65536);
                BruteForce expected(direct, direct.m_flags);
                const int64_t x0 = direct.m_xs.front(), y0 = direct.m_ys.front();
                const int64_t spanX = direct.m_xs.back() - x0 + 1, spanY = direct.m_ys.back() - y0 + 1;
                const int count = 3 + int(rng() % 10);
                bool brute = true;
                for (int k = 0; k < count; ++k) {
                    // Corners anywhere from 300 before the lattice to 300 past
                    // it; one box in four inverted, one in eight a sliver.
                    const int64_t x = x0 - 300 + int64_t(rng() % uint64_t(spanX + 600));
                    const int64_t y = y0 - 300 + int64_t(rng() % uint64_t(spanY + 600));
                    int64_t w = int64_t(rng() % 200), h = int64_t(rng() % 200);
                    if (rng() % 8 == 0)
                        (rng() % 2 ? w : h) = 0;
                    const bool inverted = rng() % 4 == 0;
                    const Rect r = inverted ? clampedRect(x + w, y + h, x, y) : clampedRect(x, y, x + w, y + h);
                    Obstacle ob{int(rng() % 3), r, rng() % 6 != 0, 0, rng() % 5 == 0};
                    if (!ob.metal) {
                        ob.width = int(rng() % 260);
                        ob.minWidth = false;
                    }
                    for (rtGrid3D* grid : {&direct, &owned}) {
                        if (ob.metal)
                            grid->addMetalObstacle(ob.layer, ob.r, ob.minWidth);
                        else
                            grid->addTableObstacle(ob.layer, ob.r, ob.width);
                    }
                    // The rules' marks are worked out while no box is inverted.
                    brute = brute && !inverted;
                    if (brute && (ob.metal || tables))
                        expected.add(ob, tables);
                }
                SCOPED_TRACE(testing::Message() << "window " << cs.window.x1 << "," << cs.window.y1 << " "
                                                << cs.window.x2 << "," << cs.window.y2 << " lattice " << direct.nx()
                                                << "x" << direct.ny() << " pad " << pad.x1 << " round " << round);
                if (brute)
                    expected.expectSame(direct, "brute force");
                expectOwnedAlike(direct, owned);
                if (HasFailure())
                    return;
            }
        }
}

// Obstacles walked out from each side of the lattice (and off a corner) one
// unit at a time, until well past the farthest mark any of them can make:
// whatever marking passes over as out of reach must be what the rules put
// on no node. Narrow wires, wide metal, wide metal of minimum width and
// spacing-table obstacles of a wide net, on every layer, with and without
// tables. With tables a wide obstacle inside makes the table and wide
// arrays first, as obstacles near a window are passed over only then. A
// terminal off the tracks puts the lattice's right and top lines off them.
TEST(rtGrid3DMarking, obstaclesWalkedOutOfTheLatticeAgainstBruteForce)
{
    rtGridTech g;
    for (bool tables : {false, true}) {
        rtGrid3D base(g.tech, Rect(0, 0, 1400, 1340), 0, 2, {Rect(1375, 1316, 1383, 1324)}, 30, false, nullptr);
        base.m_tables = tables;
        BruteForce seeded(base, base.m_flags);
        if (tables) {
            Obstacle seed{1, Rect(600, 550, 850, 800), true, 0, false};
            base.addMetalObstacle(seed.layer, seed.r, seed.minWidth);
            seeded.add(seed, true);
            ASSERT_FALSE(base.m_wideFlags.empty());
        }
        const int64_t left = base.m_xs.front(), right = base.m_xs.back();
        const int64_t bottom = base.m_ys.front(), top = base.m_ys.back();
        ASSERT_EQ(right, 1379);
        ASSERT_EQ(top, 1320);
        for (int z = 0; z < 3; ++z) {
            const int lw = g.tech.m_layers[size_t(z)].m_width;
            // across: the side facing the lattice; along: the run beside it.
            struct Kind {
                int across, along;
                bool metal;
                int width;
                bool minWidth;
            } kinds[] = {
                {lw, 400, true, 0, false},
                {400, 400, true, 0, false},
                {400, 400, true, 0, true},
                {lw, 400, false, 250, false},
            };
            for (const Kind& k : kinds) {
                if (!k.metal && !tables)
                    continue;
                for (int side = 0; side < 5; ++side)
                    for (int64_t d = 0; d <= 130; ++d) {
                        // 0 left, 1 right, 2 below, 3 above, 4 off the top right corner.
                        const bool xSide = side < 2;
                        int64_t w = xSide ? k.across : k.along, h = xSide ? k.along : k.across;
                        int64_t x1 = 500, y1 = 450;
                        if (side == 0)
                            x1 = left - d - w;
                        if (side == 1 || side == 4)
                            x1 = right + d;
                        if (side == 2)
                            y1 = bottom - d - h;
                        if (side == 3 || side == 4)
                            y1 = top + d;
                        Obstacle ob{z, Rect(int(x1), int(y1), int(x1 + w), int(y1 + h)), k.metal, k.width, k.minWidth};
                        rtGrid3D grid(base);
                        BruteForce expected = seeded;
                        if (ob.metal)
                            grid.addMetalObstacle(ob.layer, ob.r, ob.minWidth);
                        else
                            grid.addTableObstacle(ob.layer, ob.r, ob.width);
                        expected.add(ob, tables);
                        SCOPED_TRACE(testing::Message() << "tables " << tables << " layer " << z << " kind "
                                                        << (&k - kinds) << " side " << side << " distance " << d);
                        expected.expectSame(grid, "walked out");
                        if (HasFailure())
                            return;
                    }
            }
        }
    }
}

// A halo that falls between two lattice columns blocks no node, yet the
// x edges across it are blocked on the rows it spans.
TEST(rtGrid3DMarking, edgesWithoutBlockedNodes)
{
    rtGridTech g;
    rtGrid3D grid(g.tech, Rect(0, 0, 1000, 1000), 0, 2, {}, 0, false, nullptr);
    // M1: spacing 40 and half width 20 grow a zero-width sliver at x 180 to
    // the open span (120, 240), between the lattice columns 120 and 240.
    grid.addMetalObstacle(0, Rect(180, 300, 180, 500), false);
    size_t blocked = 0, edgesX = 0;
    for (size_t n = 0; n < grid.m_flags.size(); ++n) {
        int x, y, z;
        grid.decode(n, x, y, z);
        if (z != 0)
            continue;
        blocked += (grid.m_flags[n] & F::Blocked) != 0;
        if (grid.m_flags[n] & F::EdgeX) {
            ++edgesX;
            EXPECT_EQ(grid.m_xs[size_t(x)], 120);
            EXPECT_GT(grid.m_ys[size_t(y)], 240);
            EXPECT_LT(grid.m_ys[size_t(y)], 560);
        }
    }
    EXPECT_EQ(blocked, 0u);
    EXPECT_EQ(edgesX, 4u); // rows 300, 400, 450, 500
}

TEST(rtGrid3DMarking, eolZone)
{
    rtLayer l;
    l.m_eolSpace = 50;
    l.m_eolWidth = 60;
    l.m_eolWithin = 20;
    Rect wire(100, 200, 500, 240); // 40 high: its x ends are narrow
    struct Case {
        int dir;
        bool narrow;
        Rect zone;
    } cases[] = {
        {0, true, Rect(500, 180, 550, 260)},
        {1, true, Rect(50, 180, 100, 260)},
        {2, false, Rect()},
        {3, false, Rect()},
    };
    for (const Case& c : cases) {
        Rect zone;
        EXPECT_EQ(rtGrid3D::eolZone(l, wire, c.dir, zone), c.narrow) << c.dir;
        if (c.narrow) {
            EXPECT_EQ(zone, c.zone) << c.dir;
        }
    }
    Rect post(100, 100, 140, 500); // 40 wide: y ends
    Rect zone;
    ASSERT_TRUE(rtGrid3D::eolZone(l, post, 2, zone));
    EXPECT_EQ(zone, Rect(80, 500, 160, 550));
    ASSERT_TRUE(rtGrid3D::eolZone(l, post, 4, zone)); // any other direction is -y
    EXPECT_EQ(zone, Rect(80, 50, 160, 100));
    EXPECT_FALSE(rtGrid3D::eolZone(l, Rect(0, 0, 500, 60), 0, zone)); // exactly the rule's width
    l.m_eolSpace = 0;
    EXPECT_FALSE(rtGrid3D::eolZone(l, wire, 0, zone));
}

TEST(rtGrid3DMarking, lineEndsRunningOnOrWidenedGetNoKeepout)
{
    rtGridTech g;
    rtGrid3D grid(g.tech, Rect(0, 0, 2000, 2000), 0, 2, {}, 0, false, nullptr);
    // M1 rule: space 50, width 60, within 20. A wire whose +x end stops on
    // the boundary of another piece of metal (the probe lies on its edge).
    grid.addMetalObstacle(0, Rect(100, 100, 400, 140), false);
    grid.addMetalObstacle(0, Rect(401, 80, 460, 300), false);
    // Two wires stacked flush at x 1000: together 70 high, each alone 35.
    grid.addMetalObstacle(0, Rect(700, 500, 1000, 535), false);
    grid.addMetalObstacle(0, Rect(800, 535, 1000, 570), false);
    // A lone wire: both x ends get their keepout.
    grid.addMetalObstacle(0, Rect(1200, 900, 1500, 940), false);
    grid.addEolKeepouts();
    std::vector<Rect> got = sortedRects(grid.m_eolKeepouts[0]);
    EXPECT_EQ(got, sortedRects({
                       Rect(50, 80, 100, 160),     // -x end of the first wire
                       Rect(650, 480, 700, 555),   // -x end of the lower stacked wire
                       Rect(750, 515, 800, 590),   // -x end of the upper stacked wire
                       Rect(1150, 880, 1200, 960), // lone wire
                       Rect(1500, 880, 1550, 960),
                       Rect(381, 30, 480, 80),     // the post is narrow too (59 wide): its y ends
                       Rect(381, 300, 480, 350),
                   }));
    EXPECT_EQ(grid.m_eolBuckets[0].count, 7);
}

TEST(rtGrid3DMarking, tableObstaclesAndMinimumWidth)
{
    rtGridTech g;
    rtGrid3D grid(g.tech, Rect(0, 0, 1500, 1500), 0, 2, {}, 0, false, nullptr);
    grid.addTableObstacle(1, Rect(100, 100, 400, 400), 150);
    EXPECT_TRUE(grid.m_tableObstacles.empty());
    EXPECT_TRUE(grid.m_tableFlags.empty());
    grid.m_tables = true;
    grid.addTableObstacle(0, Rect(100, 100, 400, 400), 150); // M1 has no table
    EXPECT_TRUE(grid.m_tableObstacles.empty());
    EXPECT_TRUE(grid.m_tableFlags.empty());
    // Width 0: the halo, no entry.
    grid.addTableObstacle(1, Rect(100, 100, 400, 400), 0);
    EXPECT_TRUE(grid.m_tableObstacles.empty() || grid.m_tableObstacles[1].empty());
    EXPECT_FALSE(grid.m_tableFlags.empty());
    grid.addTableObstacle(1, Rect(600, 600, 900, 900), 150);
    ASSERT_EQ(grid.m_tableObstacles.size(), 3u);
    EXPECT_EQ(grid.m_tableObstacles[1], (std::vector<std::pair<Rect, int>>{{Rect(600, 600, 900, 900), 150}}));

    // A wide obstacle raises wide flags; the same obstacle flagged minimum
    // width takes the layer's width for the table and raises none.
    rtGrid3D a(g.tech, Rect(0, 0, 1500, 1500), 0, 2, {}, 0, false, nullptr);
    a.m_tables = true;
    a.addMetalObstacle(1, Rect(500, 500, 800, 800), true);
    EXPECT_TRUE(a.m_wideFlags.empty());
    EXPECT_EQ(a.m_metalMinWidth, (std::vector<std::vector<uint8_t>>{{}, {1}, {}}));
    a.addMetalObstacle(1, Rect(100, 100, 400, 400), false);
    EXPECT_FALSE(a.m_wideFlags.empty());
    EXPECT_EQ(a.m_metalMinWidth[1], (std::vector<uint8_t>{1, 0}));
}

TEST(rtGrid3DMarking, mergedWideMetal)
{
    rtGridTech g;
    rtGrid3D grid(g.tech, Rect(0, 0, 3000, 3000), 0, 2, {}, 0, false, nullptr);
    grid.m_tables = true;
    // M2 table widths 0, 100, 200: metal wider than 100 is wide. An L of two
    // 80-wide bars whose corner square is 80 x 80, and a cross whose
    // overlap region lies inside one of its bars.
    grid.addMetalObstacle(1, Rect(100, 100, 500, 180), false);
    grid.addMetalObstacle(1, Rect(100, 100, 180, 600), false);
    grid.addMetalObstacle(1, Rect(1000, 1000, 1400, 1300), false);
    grid.addMetalObstacle(1, Rect(1100, 900, 1200, 1500), false);
    // Left out: minimum width.
    grid.addMetalObstacle(1, Rect(2000, 2000, 2400, 2300), true);
    grid.addMetalObstacle(1, Rect(2100, 1900, 2200, 2500), false);
    grid.addMergedWide();
    // L: V = (100, 100, 180, 600) lies in the vertical bar, H = (100, 100,
    // 500, 180) in the horizontal one: nothing. Cross: V = (1100, 900, 1200,
    // 1500) is the vertical bar itself; H = (1000, 1000, 1400, 1300) is the
    // horizontal one: nothing either. So only table obstacles from pairs
    // whose merged strips stick out of both.
    EXPECT_TRUE(grid.m_tableObstacles.empty() || grid.m_tableObstacles[1].empty());

    // Two overlapping 160-wide bars, offset: V and H both stick out; a
    // strip exactly as wide as the threshold (100) is not wide.
    grid.addMetalObstacle(1, Rect(300, 2000, 700, 2160), false);
    grid.addMetalObstacle(1, Rect(500, 2040, 900, 2200), false);
    grid.addMetalObstacle(1, Rect(300, 2600, 700, 2700), false);
    grid.addMetalObstacle(1, Rect(600, 2600, 900, 2750), false);
    grid.addMergedWide();
    ASSERT_EQ(grid.m_tableObstacles.size(), 3u);
    EXPECT_EQ(grid.m_tableObstacles[1], (std::vector<std::pair<Rect, int>>{{Rect(500, 2000, 700, 2200), 200},
                                                                           {Rect(300, 2040, 900, 2160), 120}}));
}

} // namespace
