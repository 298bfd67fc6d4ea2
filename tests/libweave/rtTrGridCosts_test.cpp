/*
 * Compares the cost counters of the routing grid with a slow reference count. For each shape the
 * reference visits the nodes one by one, works out whether a wire square, a via pad or a via cut
 * placed there would break a spacing, line-end or cut rule, and adds to one of four counts per
 * node. Fixed shapes go in first through initCosts, then access vias are recorded, then routed
 * pieces are added and taken out again, after which the node words must be what they were. Smaller
 * tests pin down exact spacing limits, pin blocking, the spacing table and a layer of zero width.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "db_Via.h"
#include "rt_trgrid.h"

namespace {

using cdb::Rect;
using Grid = rtTrGrid;

// Counts, per node, the zones that the rules put around the shapes, by
// testing every node against every shape: no index boxes, no zone growth.
struct TrCostOracle {
    const Grid& g;
    // [node] = drcPlanar, drcVia, fixedVia, fixedPlanar
    std::vector<std::array<int, 4>> want;

    // The counts are sized from the grid's nodes, so the grid must be laid out before this is
    // constructed.
    explicit TrCostOracle(const Grid& grid) : g(grid), want(grid.nodes.size(), {0, 0, 0, 0}) {}

    static int64_t sq(int64_t v) { return v * v; }
    static int64_t small(const Rect& r) { return std::min(r.x2 - r.x1, r.y2 - r.y1); }
    static int64_t large(const Rect& r) { return std::max(r.x2 - r.x1, r.y2 - r.y1); }
    // Strict comparisons: boxes that share just an edge do not meet, so a shape exactly at the end
    // of a zone stays free.
    static bool meet(const Rect& a, const Rect& b) { return a.x1 < b.x2 && a.x2 > b.x1 && a.y1 < b.y2 && a.y2 > b.y1; }
    static Rect at(const Rect& r, int x, int y) { return Rect(r.x1 + x, r.y1 + y, r.x2 + x, r.y2 + y); }

    int& planar(int x, int y, int z, bool fixed) { return want[g.nodeNum(x, y, z)][fixed ? 3 : 0]; }
    // A via between layers p and p + 1 is counted at its lower node, whichever of the two layers
    // the shape lies on.
    int& via(int x, int y, int p, bool fixed) { return want[g.nodeNum(x, y, p)][fixed ? 2 : 1]; }

    void addPlanar(const Rect& r, int z, bool fixed, bool minMode)
    {
        const int w = g.layerRules[z].width, hw = w / 2;
        const int s = minMode ? g.findMinSpacing(z) : g.findSpacing(z, int(std::max<int64_t>(small(r), w)), int(large(r)));
        for (int y = 0; y < g.ny(); ++y)
            for (int x = 0; x < g.nx(); ++x) {
                // The wire square's corner nearest to r.
                int64_t best = INT64_MAX;
                for (int cx : {g.xs[x] - hw, g.xs[x] + hw})
                    for (int cy : {g.ys[y] - hw, g.ys[y] + hw}) {
                        const int64_t dx = std::max<int64_t>({0, r.x1 - cx, cx - r.x2});
                        const int64_t dy = std::max<int64_t>({0, r.y1 - cy, cy - r.y2});
                        best = std::min(best, dx * dx + dy * dy);
                    }
                // Distance is taken from the corners: with half width 30, the square at (600, 510)
                // is 50 and 20 away from a box 500..520 in both axes, and 2500 + 400 is below 60
                // squared, so it counts. At exactly the spacing nothing is counted.
                if (best < sq(s))
                    ++planar(x, y, z, fixed);
            }
    }

    // Returns the pad that a via at this node has on layer z. Once access vias are placed, one
    // recorded under the lower node replaces the default pad.
    Rect padAt(int x, int y, int p, int z) const
    {
        const Grid::ViaRules& vr = g.viaRules[p];
        Rect pad = at(z == p ? vr.bottom : vr.top, g.xs[x], g.ys[y]);
        auto it = g.apVias.find(g.nodeNum(x, y, p));
        if (g.apViasPlaced && it != g.apVias.end()) {
            Rect b = pad, t = pad;
            g.viaShapes(it->second, p, cdb::Point(g.xs[x], g.ys[y]), b, t, nullptr);
            pad = z == p ? b : t;
        }
        return pad;
    }

    void addVia(const Rect& r, int z, bool up, bool wireRun, bool fixed)
    {
        const int p = up ? z : z - 1;
        if (p < 0 || p > g.nz() - 2 || !g.viaRules[p].usable)
            return;
        const Grid::LayerRules& lr = g.layerRules[z];
        const Rect pad = up ? g.viaRules[p].bottom : g.viaRules[p].top;
        const int64_t pw = pad.x2 - pad.x1, ph = pad.y2 - pad.y1;
        const bool hor = lr.dir == 1;
        // True when a wire of the layer's width covers the pad across the layer's direction; then
        // the minimum-area length may stand in for the pad's own length.
        const bool hasA = lr.width >= (hor ? ph : pw);
        const int gv = std::max(g.tech->m_grid, 1);
        // The length that gives the minimum area at the wire width, rounded up to the grid. With
        // width 40 and grid 5, an area of 9000 gives 45 steps, so 225; 9001 would give 230.
        const int64_t a = hasA ? gv * ((lr.minArea + int64_t(lr.width) * gv - 1) / (int64_t(lr.width) * gv)) : 0;
        const int64_t padLong = std::max({pw, ph, a});
        const bool minMode = fixed && hasA && g.fixedAtMinSpacing;
        const int s0 = minMode ? g.findMinSpacing(z)
                               : g.findSpacing(z, int(std::max(small(pad), small(r))),
                                               int(wireRun || padLong < large(r) ? padLong : large(r)));
        const int64_t mx = std::max<int64_t>(s0, lr.eolSpace > 0 && ph < lr.eolWidth ? lr.eolSpace : 0);
        const int64_t my = std::max<int64_t>(s0, lr.eolSpace > 0 && pw < lr.eolWidth ? lr.eolSpace : 0);
        for (int y = 0; y < g.ny(); ++y)
            for (int x = 0; x < g.nx(); ++x) {
                const int X = g.xs[x], Y = g.ys[y];
                // This window comes from the default pad, also at nodes with a recorded access
                // via; outside it such a node stays uncounted without its own pad being looked at.
                if (X < r.x1 - pad.x2 - mx + 1 || X > r.x2 - pad.x1 + mx - 1 || Y < r.y1 - pad.y2 - my + 1
                    || Y > r.y2 - pad.y1 + my - 1)
                    continue;
                const Rect pd = padAt(x, y, p, z);
                // Gaps are signed: positive is a distance, negative an overlap along that axis.
                // With kx = 30 and ky = -20 the two run side by side for 20. Diagonal neighbours
                // have both gaps positive and get a negative run.
                const int64_t kx = std::max(r.x1 - pd.x2, pd.x1 - r.x2), ky = std::max(r.y1 - pd.y2, pd.y1 - r.y2);
                int64_t run = -std::min(kx, ky);
                // For wire-like shapes the present overlap is not the run used: the pad's full
                // extent along the facing side takes its place, stretched to the minimum-area
                // length along the layer's direction.
                if (wireRun) {
                    int64_t ex = pd.x2 - pd.x1, ey = pd.y2 - pd.y1;
                    if (hasA && hor)
                        ex = std::max(ex, a);
                    if (hasA && !hor)
                        ey = std::max(ey, a);
                    if (ky <= 0 && ky <= kx)
                        run = ey;
                    else if (kx <= 0 && kx <= ky)
                        run = ex;
                }
                const int s = minMode ? g.findMinSpacing(z) : g.findSpacing(z, int(std::max(small(pd), small(r))), int(run));
                if (sq(std::max<int64_t>(kx, 0)) + sq(std::max<int64_t>(ky, 0)) < sq(s))
                    ++via(x, y, p, fixed);
                if (lr.eolSpace <= 0)
                    continue;
                const int wi = lr.eolWithin, sp = lr.eolSpace;
                // Each zone adds its own count, on top of the spacing count above, so one shape
                // can raise a node by more than one.
                if (pd.x2 - pd.x1 < lr.eolWidth) {
                    via(x, y, p, fixed) += meet(r, Rect(pd.x1 - wi, pd.y2, pd.x2 + wi, pd.y2 + sp));
                    via(x, y, p, fixed) += meet(r, Rect(pd.x1 - wi, pd.y1 - sp, pd.x2 + wi, pd.y1));
                }
                if (pd.y2 - pd.y1 < lr.eolWidth) {
                    via(x, y, p, fixed) += meet(r, Rect(pd.x2, pd.y1 - wi, pd.x2 + sp, pd.y2 + wi));
                    via(x, y, p, fixed) += meet(r, Rect(pd.x1 - sp, pd.y1 - wi, pd.x1, pd.y2 + wi));
                }
            }
    }

    // The reverse of the end checks in addVia: here the zones lie in front of the shape's own
    // ends, and wires and pads are tested against them.
    void addEol(const Rect& r, int z, bool fixed)
    {
        const Grid::LayerRules& lr = g.layerRules[z];
        if (lr.eolSpace <= 0)
            return;
        const int wi = lr.eolWithin, sp = lr.eolSpace, hw = lr.width / 2;
        std::vector<Rect> zones;
        if (r.x2 - r.x1 < lr.eolWidth) {
            zones.push_back(Rect(r.x1 - wi, r.y2, r.x2 + wi, r.y2 + sp));
            zones.push_back(Rect(r.x1 - wi, r.y1 - sp, r.x2 + wi, r.y1));
        }
        if (r.y2 - r.y1 < lr.eolWidth) {
            zones.push_back(Rect(r.x2, r.y1 - wi, r.x2 + sp, r.y2 + wi));
            zones.push_back(Rect(r.x1 - sp, r.y1 - wi, r.x1, r.y2 + wi));
        }
        for (const Rect& zone : zones)
            for (int y = 0; y < g.ny(); ++y)
                for (int x = 0; x < g.nx(); ++x) {
                    const int X = g.xs[x], Y = g.ys[y];
                    if (meet(Rect(X - hw, Y - hw, X + hw, Y + hw), zone))
                        ++planar(x, y, z, fixed);
                    for (int p : {z - 1, z}) {
                        if (p < 0 || p > g.nz() - 2 || !g.viaRules[p].usable)
                            continue;
                        const Rect pad = at(p == z ? g.viaRules[p].bottom : g.viaRules[p].top, X, Y);
                        if (!meet(pad, zone))
                            continue;
                        // With a recorded access via both pads must reach the zone: the default
                        // one, tested above, and its own. A larger own pad therefore adds no count
                        // where the default one misses.
                        if (g.apViasPlaced && g.apVias.count(g.nodeNum(x, y, p)) && !meet(padAt(x, y, p, z), zone))
                            continue;
                        ++via(x, y, p, fixed);
                    }
                }
    }

    void addCut(const Rect& cut, int p, bool fixed)
    {
        const Grid::ViaRules& vr = g.viaRules[p];
        if (!vr.usable || vr.cutSpacing <= 0)
            return;
        for (int y = 0; y < g.ny(); ++y)
            for (int x = 0; x < g.nx(); ++x)
                for (const Rect& c : vr.cuts) {
                    const Rect m = at(c, g.xs[x], g.ys[y]);
                    const int64_t gx = std::max<int64_t>({0, m.x1 - cut.x2, cut.x1 - m.x2});
                    const int64_t gy = std::max<int64_t>({0, m.y1 - cut.y2, cut.y1 - m.y2});
                    // Each cut of the via counts separately, so a via with two cuts too close to
                    // the same shape adds 2.
                    if (gx * gx + gy * gy < sq(vr.cutSpacing))
                        ++via(x, y, p, fixed);
                }
    }

    void addMetal(const Rect& r, int z, bool fixed, bool wireRun, bool eol, bool minMode)
    {
        addPlanar(r, z, fixed, minMode);
        addVia(r, z, true, wireRun, fixed);
        addVia(r, z, false, wireRun, fixed);
        if (eol)
            addEol(r, z, fixed);
    }

    void addSeg(const Grid::Seg& s)
    {
        // True for a wire along the layer's direction: both vertical or both horizontal. A
        // zero-length segment has x1 == x2 and is taken as vertical. Wires across the direction
        // put no line-end zones.
        const bool preferred = (s.x1 == s.x2) != (g.layerRules[s.z].dir == 1);
        addMetal(s.box(), s.z, false, true, preferred, false);
    }

    void addRoutedVia(const Grid::Via& v)
    {
        Rect pads[2];
        std::vector<Rect> cuts;
        g.viaShapes(v.via, v.z, cdb::Point(v.x, v.y), pads[0], pads[1], &cuts);
        for (int k = 0; k < 2; ++k)
            if (!pads[k].isEmpty())
                addMetal(pads[k], v.z + k, false, false, true, false);
        for (const Rect& c : cuts)
            addCut(c, v.z, false);
    }

    void expectMatches(const char* what) const
    {
        size_t bad = 0;
        for (int z = 0; z < g.nz(); ++z)
            for (int y = 0; y < g.ny(); ++y)
                for (int x = 0; x < g.nx(); ++x) {
                    const uint64_t w = g.nodes[g.nodeNum(x, y, z)];
                    const auto& e = want[g.nodeNum(x, y, z)];
                    const unsigned got[4] = {Grid::bits(w, 16), Grid::bits(w, 24), Grid::bits(w, 48), Grid::bits(w, 56)};
                    for (int k = 0; k < 4; ++k) {
                        ASSERT_LT(e[k], 255) << "the case must stay below saturation";
                        if (int(got[k]) != e[k] && ++bad < 10)
                            ADD_FAILURE() << what << ": node " << x << "," << y << "," << z << " counter " << k
                                          << " got " << got[k] << " want " << e[k];
                    }
                }
        EXPECT_EQ(bad, 0u) << what;
    }
};

std::vector<int> trRandomLines(std::mt19937& rng, int lo, int hi)
{
    std::vector<int> out{lo};
    std::uniform_int_distribution<int> step(7, 45);
    while (out.back() < hi)
        out.push_back(out.back() + step(rng));
    return out;
}

Rect trRandomRect(std::mt19937& rng, int lo, int hi, int maxSide)
{
    std::uniform_int_distribution<int> pos(lo, hi), side(1, maxSide);
    const int x = pos(rng), y = pos(rng);
    return Rect(x, y, x + side(rng), y + side(rng));
}

TEST(rtTrGridCosts, ZonesMatchBruteForceAndRemoveCleanly)
{
    rtGridTech t;
    // The technology is changed before the grids are made from it. Minimum areas on M1 and M3
    // bring the lengthened pads of addVia into play.
    t.tech.m_layers[0].m_minArea = 9000;
    t.tech.m_layers[2].m_minArea = 30000;
    t.tech.m_grid = 5;
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::mt19937 rng(seed);
        Grid g(t.tech);
        g.fixedAtMinSpacing = seed % 2 == 0;
        rtTrLayOut(g, trRandomLines(rng, 0, 700), trRandomLines(rng, 0, 700));
        TrCostOracle o(g);
        // Fixed shapes, top-level pins and fixed cuts.
        for (int k = 0; k < 4; ++k) {
            Grid::Fixed f;
            f.z = int(rng() % 3);
            f.box = trRandomRect(rng, 50, 600, 120);
            g.fixedShapes.push_back(f);
            o.addPlanar(f.box, f.z, true, g.fixedAtMinSpacing);
            o.addVia(f.box, f.z, true, false, true);
            o.addVia(f.box, f.z, false, false, true);
            o.addEol(f.box, f.z, true);
        }
        for (int k = 0; k < 2; ++k) {
            Grid::Fixed f;
            f.z = int(rng() % 3);
            f.box = trRandomRect(rng, 50, 600, 60);
            g.pins.push_back(f);
            // For wires, pins take the full spacing lookup even in seeds that use minimum spacing,
            // hence false as the last argument; for pads addVia reads the grid's flag itself.
            o.addMetal(f.box, f.z, true, false, true, false);
            Grid::Fixed c;
            c.z = int(rng() % 2);
            c.cut = c.z;
            c.box = trRandomRect(rng, 50, 600, 25);
            g.fixedShapes.push_back(c);
            o.addCut(c.box, c.z, true);
        }
        // The oracle has counted the fixed shapes with default pads, so this has to run before
        // apViasPlaced is set; afterwards some nodes would have other pads.
        g.initCosts(0);
        o.expectMatches("fixed shapes");
        // Access vias of the smaller variant at a few nodes of pair 0.
        g.apViasPlaced = true;
        for (int k = 0; k < 12; ++k)
            g.apVias[g.nodeNum(int(rng() % g.nx()), int(rng() % g.ny()), 0)] = t.tech.m_cuts[0].vias[1];
        // Taken after the fixed costs and access vias are in place: this is the state that
        // removing the routed pieces must bring back.
        const std::vector<uint64_t> fixedWords = g.nodes;

        // Routed pieces, each added and checked against the oracle.
        std::vector<Grid::Seg> segs;
        std::vector<Grid::Via> vias;
        std::vector<std::pair<int, Rect>> patches;
        for (int k = 0; k < 6; ++k) {
            Grid::Seg s;
            s.z = int(rng() % 3);
            s.halfWidth = g.layerRules[s.z].width / 2;
            s.x1 = int(rng() % 600) + 50;
            s.y1 = int(rng() % 600) + 50;
            const int len = int(rng() % 200);
            (rng() % 2 ? s.x2 : s.y2) = (rng() % 2 ? s.x1 : s.y1) + len;
            // Drawn coordinates are at least 50, so a zero here means the end was not assigned; it
            // copies the start, which keeps the segment straight.
            if (s.x2 == 0)
                s.x2 = s.x1;
            if (s.y2 == 0)
                s.y2 = s.y1;
            if (s.x1 != s.x2 && s.y1 != s.y2)
                s.y2 = s.y1;
            if (s.x2 < s.x1 || s.y2 < s.y1)
                std::swap(s.x1, s.x2), std::swap(s.y1, s.y2);
            s.beginExt = int(rng() % 2) * s.halfWidth;
            s.endExt = s.halfWidth;
            segs.push_back(s);
            Grid::Via v;
            v.z = int(rng() % 2);
            v.x = int(rng() % 600) + 50;
            v.y = int(rng() % 600) + 50;
            v.via = t.tech.m_cuts[size_t(v.z)].via;
            vias.push_back(v);
            patches.push_back({int(rng() % 3), trRandomRect(rng, 50, 600, 90)});
        }
        for (size_t k = 0; k < segs.size(); ++k) {
            g.modPathCost(segs[k], 1);
            o.addSeg(segs[k]);
            g.modPathCost(vias[k], 1);
            o.addRoutedVia(vias[k]);
            g.modPatchCost(patches[k].first, patches[k].second, 1);
            o.addMetal(patches[k].second, patches[k].first, false, true, true, false);
        }
        o.expectMatches("routed pieces");
        // Removing them in another order restores every word.
        for (size_t k = segs.size(); k-- > 0;) {
            // Removal in another order can restore the words because the pieces contribute plain
            // additions, as long as no counter has hit its maximum; expectMatches has checked
            // that.
            g.modPatchCost(patches[k].first, patches[k].second, 0);
            g.modPathCost(segs[k], 0);
            g.modPathCost(vias[k], 0);
        }
        EXPECT_EQ(g.nodes, fixedWords) << "seed " << seed;
        // Stops after the first failing seed. The ASSERT in expectMatches returns from that
        // function alone, so the test itself has to look for failures.
        if (testing::Test::HasFailure())
            break;
    }
}

TEST(rtTrGridCosts, SpacingEdgeAndPinBlocking)
{
    rtGridTech t;
    Grid g(t.tech);
    // M3 has no table: minimum spacing 60, wire width 60 (hw 30).
    rtTrLayOut(g, rtTrLines(0, 1000, 10), rtTrLines(0, 1000, 10));
    const Rect shape(500, 500, 520, 520);
    g.modMinSpacingCostPlanar(shape, 2, 3, false);
    // The wire square at x = 610 spans 580..640: exactly 60 from the shape.
    EXPECT_EQ(Grid::bits(g.nodes[g.nodeNum(61, 51, 2)], 56), 0u) << "exactly at the spacing";
    EXPECT_EQ(Grid::bits(g.nodes[g.nodeNum(60, 51, 2)], 56), 1u) << "one line closer";
    // Removal by the fixed-minus op restores all.
    g.modMinSpacingCostPlanar(shape, 2, 2, false);
    EXPECT_EQ(std::count(g.nodes.begin(), g.nodes.end(), 0u), long(g.nodes.size()));

    // A pin 2 wide and 5 high: crossings in x and vias blocked, not y.
    Grid p(t.tech);
    rtTrLayOut(p, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4, 5, 6, 7});
    Grid::Fixed pin;
    pin.z = 1;
    pin.box = Rect(1, 1, 3, 6);
    p.pins.push_back(pin);
    p.initCosts(1);
    for (int y = 1; y <= 6; ++y)
        for (int x = 1; x <= 3; ++x) {
            // The pin is narrower in x, so crossing it in that direction is blocked while moving
            // along y stays free. Checking x - 1 as well covers the edge that enters from the
            // west.
            EXPECT_TRUE(p.nodes[p.nodeNum(x, y, 1)] & Grid::blockE) << x << "," << y;
            EXPECT_TRUE(p.nodes[p.nodeNum(x - 1, y, 1)] & Grid::blockE);
            EXPECT_TRUE(p.nodes[p.nodeNum(x, y, 1)] & Grid::blockU);
            EXPECT_TRUE(p.nodes[p.nodeNum(x, y, 0)] & Grid::blockU);
            EXPECT_FALSE(p.nodes[p.nodeNum(x, y, 1)] & Grid::blockN);
        }
    EXPECT_FALSE(p.nodes[p.nodeNum(1, 0, 1)] & Grid::blockN);

    // The table lookup: rows by width steps below the width, columns alike.
    Grid s(t.tech);
    struct Case {
        int width, run, want;
    } cases[] = {{50, 0, 45}, {50, 400, 50}, {100, 300, 45}, {101, 301, 70}, {500, 500, 90}};
    // Width 100 with run 300 still gives 45, while 101 with 301 gives 70: a step applies once it
    // is exceeded, not when it is just met.
    for (const Case& c : cases)
        EXPECT_EQ(s.findSpacing(1, c.width, c.run), c.want) << c.width << " " << c.run;
    EXPECT_EQ(s.findMinSpacing(1), 45);
    EXPECT_EQ(s.findSpacing(0, 1000, 1000), 40);
}

TEST(rtTrGridCosts, ZeroWidthLayerCountsAsWidthOne)
{
    // A pad with no width on M2 (vertical, with a run-length table): any
    // width covers it, so the minimum-area length, worked out by dividing
    // by the width, sets the run of the spacing lookup.
    auto zones = [](int width) {
        rtGridTech t;
        t.tech.m_layers[1].m_width = width;
        t.tech.m_layers[1].m_minArea = 5000;
        t.tech.m_grid = 5;
        // The M2 pad runs from x 0 to 0: it is 60 high and has no width, so layer widths of 0 and
        // 1 both cover it.
        cdb::via* flat = t.via("VF", 10, {-30, -20, 30, 20}, 11, {-10, -10, 10, 10}, 12, {0, -30, 0, 30});
        t.tech.m_cuts[0].via = flat;
        Grid g(t.tech);
        rtTrLayOut(g, rtTrLines(0, 400, 5), rtTrLines(0, 4000, 20));
        g.modMinSpacingCostVia(Rect(100, 1000, 110, 1040), 1, 1, false, true, false);
        return g.nodes;
    };
    const std::vector<uint64_t> zero = zones(0), one = zones(1);
    // At width 1 the area 5000 gives a length of 5000; the same must come out at width 0, where
    // the plain division is impossible.
    EXPECT_EQ(zero, one);
    // Two grids without a single count would also be equal, so at least one word must be set.
    EXPECT_GT(std::count_if(one.begin(), one.end(), [](uint64_t w) { return w != 0; }), 0);
}

} // namespace
