/*
 * Checks the state an rtRoute3D holds once it is constructed, without running a search: its layer
 * range and window, guide boxes, terminal shapes, own marks and terminal nodes. The rtRoute3DSetup
 * tests put their nets and metal into the fixture's design, call buildTech and let the route build
 * its own lattice. The rtRoute3DQueries tests hand it a ready lattice and no design, so the
 * expected values follow from the track lines alone. The last test also depends on object
 * lifetime: a borrowed mark buffer goes back to its holder when the route is destroyed.
 */
#include <gtest/gtest.h>

#include <random>

#include "rtGrid3D.h"
#include "rtGridShapes.h"
#include "rtRoute3D.h"
#include "rt_gridtech.h"
#include "rt_routedesign.h"

namespace {

using cdb::Point;
using cdb::Rect;

// Routed-design fixture with one large rectangle in the cell, wider than the end points and metal
// these tests place, and one set of costs for their routes.
class rtRoute3DSetup : public rtRoutedDesignFixture {
protected:
    void SetUp() override
    {
        // The base SetUp has to come first, as the next line draws into the inherited cv.
        rtRoutedDesignFixture::SetUp();
        cv->dbCreateRect(Rect(0, 0, 40000, 40000), 4079, false);
    }
    // Left at the default values by every test of the fixture, so differences between cases come
    // from the options and the end points.
    rtRoute3D::Costs costs;
};

// Layer range and window of the connection form. Pitches: M1 200, M2 220,
// M3 400.
TEST_F(rtRoute3DSetup, layerRangeAndWindow)
{
    buildTech();
    // The wanted window is the box of the two end points grown by halo times the coarsest pitch in
    // the layer range. On M1 and M2 with halo 10 that is 10 x 220 = 2200, so x runs from 2000 -
    // 2200 = -200 to 5000 + 2200 = 7200. With M3 in range, halo 2 gives 2 x 400 = 800 and x starts
    // at 1200. The range always takes in both end layers, even when highestLayer lies below one of
    // them.
    const struct {
        const char* what;
        int fromLayer, toLayer, layersAbove, lowest, highest, halo;
        bool useWindow;
        Rect window;
        int zlo, zhi;
        Rect want;
    } cases[] = {
        {"same layer, none above", 0, 0, 0, -1, -1, 10, false, Rect(), 0, 0, Rect(0, 1000, 7000, 6000)},
        {"highest below the ends", 1, 0, 2, -1, 0, 10, false, Rect(), 0, 1, Rect(-200, 800, 7200, 6200)},
        {"halo 0 counts as 1", 0, 0, 2, -1, -1, 0, false, Rect(), 0, 2, Rect(1600, 2600, 5400, 4400)},
        {"halo 1", 0, 0, 2, -1, -1, 1, false, Rect(), 0, 2, Rect(1600, 2600, 5400, 4400)},
        {"lowest below, above cut at the top", 2, 1, 5, 0, -1, 2, false, Rect(), 0, 2,
         Rect(1200, 2200, 5800, 4800)},
        {"negative layersAbove counts as 0", 1, 1, -3, -1, -1, 2, false, Rect(), 1, 1, Rect(1560, 2560, 5440, 4440)},
        {"window widened to an end point, no further", 0, 0, 0, -1, -1, 10, true, Rect(2500, 2500, 9000, 9000), 0, 0,
         Rect(2000, 2500, 9000, 9000)},
    };
    for (const auto& c : cases) {
        rtRoute3D::Options o;
        o.layersAbove = c.layersAbove;
        o.lowestLayer = c.lowest;
        o.highestLayer = c.highest;
        o.halo = c.halo;
        o.useWindow = c.useWindow;
        o.window = c.window;
        rtRoute3D route(cv, rt, nullptr, Point(2000, 3000), c.fromLayer, Point(5000, 4000), c.toLayer, costs, o);
        EXPECT_EQ(route.m_grid->m_zlo, c.zlo) << c.what;
        EXPECT_EQ(route.m_grid->m_zhi, c.zhi) << c.what;
        EXPECT_EQ(route.m_window, c.want) << c.what;
        EXPECT_EQ(route.m_grid->m_window, c.want) << c.what;
        // The per-layer lists cover just the layers in range, not the whole technology, while the
        // own marks have one entry per lattice node.
        EXPECT_EQ(route.m_layerRects.size(), size_t(c.zhi - c.zlo + 1)) << c.what;
        EXPECT_EQ(route.m_targetRects.size(), size_t(c.zhi - c.zlo + 1)) << c.what;
        EXPECT_EQ(route.m_ownMarks.size(), route.m_grid->nodeCount()) << c.what;
    }
}

TEST_F(rtRoute3DSetup, guideBoxesAndLeftNets)
{
    cdb::net* a = cv->dbCreateNet("A");
    cdb::net* b = cv->dbCreateNet("B");
    cdb::net* n = cv->dbCreateNet("N");
    buildTech();
    rtRoute3D::Options o;
    o.layersAbove = 0;
    o.guides = {rtGuide{Rect(3000, 3000, 3100, 3100), 0, 0}};
    // The net list is given unsorted, with a repeated, the routed net n itself and a null pointer,
    // to show which entries survive.
    o.leftNets = {a, n, b, a, nullptr};
    {
        // No margin: no guide boxes, nothing out of reach.
        rtRoute3D route(cv, rt, "N", Point(2000, 2000), 0, Point(4000, 2000), 0, costs, o);
        EXPECT_TRUE(route.m_guideBoxes.empty());
        EXPECT_FALSE(route.outOfReach(Rect(-900000, -900000, -800000, -800000)));
        // The route keeps its left nets in pointer order without duplicates, null or its own net.
        // The expected list is sorted the same way because the addresses of a and b can come in
        // either order.
        std::vector<const cdb::net*> want{a, b};
        std::sort(want.begin(), want.end());
        EXPECT_EQ(route.m_leftNets, want);
        EXPECT_TRUE(route.isLeftNet(a));
        EXPECT_FALSE(route.isLeftNet(n));
        EXPECT_FALSE(route.isLeftNet(nullptr));
    }
    // Margin 30 + (spacing 70 + 2 x pitch 200) on M1 alone.
    o.guideMargin = 30;
    {
        rtRoute3D route(cv, rt, "N", Point(2000, 2000), 0, Point(4000, 2000), 0, costs, o);
        // The margin comes to 30 + 70 + 400 = 500. The guide 3000..3100 grows to 2500..3600, and
        // each end point gets a box of its own, 2000 - 500 = 1500 to 2500 for the first, so the
        // ends stay in reach even where no guide covers them.
        EXPECT_EQ(route.m_guideBoxes, (std::vector<Rect>{Rect(2500, 2500, 3600, 3600), Rect(1500, 1500, 2500, 2500),
                                                         Rect(3500, 1500, 4500, 2500)}));
        // The rectangle overlaps the guide's box by 10, from 3590 to 3600, which is enough to be
        // in reach.
        EXPECT_FALSE(route.outOfReach(Rect(3590, 3590, 3700, 3700)));
        EXPECT_TRUE(route.outOfReach(Rect(3600, 3000, 3700, 3100))); // touching only
        EXPECT_TRUE(route.outOfReach(Rect(10000, 10000, 10100, 10100)));
    }
    // Guides far from the window: the window is the one guide box.
    o.guides = {rtGuide{Rect(30000, 30000, 30100, 30100), 0, 0}};
    rtRoute3D route(cv, rt, "N", Point(2000, 2000), 0, Point(4000, 2000), 0, costs, o);
    EXPECT_EQ(route.m_guideBoxes, std::vector<Rect>{route.m_window});
}

// The whole pin under an end point becomes terminal metal; a wire under the
// other end gives the lattice only the point with wirePoints.
TEST_F(rtRoute3DSetup, terminalShapes)
{
    cdb::net* n = cv->dbCreateNet("N");
    cdb::net* other = cv->dbCreateNet("O");
    cdb::pin* p = cv->dbCreatePin("N", n, INPUT);
    cdb::pin* p2 = cv->dbCreatePin("N2", n, INPUT);
    // pa holds the start point (700, 2000) and pb abuts it at x = 1000 as a second port of the
    // same pin. pc is on the same net but belongs to pin N2, so it must not become terminal metal.
    const Rect pa(600, 1800, 1000, 2200), pb(1000, 2150, 1400, 2250), pc(1000, 1700, 1300, 1750);
    cv->dbCreatePort(p, reinterpret_cast<cdb::shape*>(rect(cv, pa, pin1, n)));
    cv->dbCreatePort(p, reinterpret_cast<cdb::shape*>(rect(cv, pb, pin1, n)));
    cv->dbCreatePort(p2, reinterpret_cast<cdb::shape*>(rect(cv, pc, pin1, n)));
    rect(cv, Rect(650, 1950, 750, 2050), m1, other); // another net's metal under the point
    wire(cv, Point(1400, 2000), Point(5000, 2000), m1, 60, n);
    buildTech();

    rtRoute3D::Options o;
    o.layersAbove = 0;
    const Rect wireRect(1400, 1970, 5000, 2030);
    for (bool points : {false, true}) {
        // The option changes only what m_terminalRects holds for the wire: the whole rectangle, or
        // a rectangle of no size at the end point (3000, 2000). m_toShapes and m_layerRects keep
        // the full wire both ways.
        o.wirePoints = points;
        rtRoute3D route(cv, rt, "N", Point(700, 2000), 0, Point(3000, 2000), 0, costs, o);
        EXPECT_EQ(route.m_fromShapes, (std::vector<Rect>{pa, pb}));
        EXPECT_EQ(route.m_toShapes, std::vector<Rect>{wireRect});
        const std::vector<Rect> want = points ? std::vector<Rect>{pa, pb, Rect(3000, 2000, 3000, 2000)}
                                              : std::vector<Rect>{pa, pb, wireRect};
        EXPECT_EQ(route.m_terminalRects, want);
        EXPECT_EQ(route.m_layerRects[0], (std::vector<Rect>{pa, pb, wireRect}));
        EXPECT_TRUE(route.isTerminal(0, pb));
        // Terminal shapes are matched exactly, by layer and by all four sides: one unit more on
        // the right, or the same rectangle on layer 1, is no longer a terminal.
        EXPECT_FALSE(route.isTerminal(0, Rect(pb.x1, pb.y1, pb.x2 + 1, pb.y2)));
        EXPECT_FALSE(route.isTerminal(1, pb));
        // The terminal shapes are own metal, not obstacles.
        EXPECT_TRUE(route.m_grid->m_metalObstacles[0].size() == 1u);
        EXPECT_EQ(route.m_grid->m_metalObstacles[0][0], Rect(650, 1950, 750, 2050));
    }
    // Without a net name the shapes of any net are taken.
    rtRoute3D anyNet(cv, rt, nullptr, Point(700, 2000), 0, Point(3000, 2000), 0, costs, o);
    // The three are pa, pb and net O's rectangle, which also holds the start point and was an
    // obstacle while the route had a net name.
    EXPECT_EQ(anyNet.m_fromShapes.size(), 3u);
}

// Requests that leave nothing to route over give valid empty lattices: an
// inverted window, end layers above the technology, a technology without
// routing layers.
TEST_F(rtRoute3DSetup, emptyRequests)
{
    cdb::net* n = cv->dbCreateNet("N");
    // Some of this metal is foreign to net N, so a lattice that took it up by mistake would show
    // it in its obstacle lists.
    rect(cv, Rect(1000, 1000, 3000, 1100), m1, n);
    rect(cv, Rect(1000, 2000, 3000, 2100), m2, cv->dbCreateNet("O"));
    via(cv, "VA", Point(2000, 3000), R0, nullptr);
    buildTech();
    rtRoute3D::Options o;
    // What an empty lattice must still satisfy: marks and layer lists sized to match it, even at
    // zero, and no obstacles on any layer it has.
    auto empty = [](const rtRoute3D& r, const char* what) {
        EXPECT_EQ(r.m_ownMarks.size(), r.m_grid->nodeCount()) << what;
        EXPECT_EQ(r.m_layerRects.size(), r.m_grid->nz()) << what;
        for (const auto& list : r.m_grid->m_metalObstacles)
            EXPECT_TRUE(list.empty()) << what;
    };
    {
        rtRoute3D r(cv, rt, Rect(6000, 6000, 5000, 5000), 0, 2, {}, costs, o, nullptr);
        EXPECT_EQ(r.m_grid->nodeCount(), 0u);
        empty(r, "inverted window");
        // The static buildGrid and collectShapes can be called without a route, so they have to
        // cope with the inverted window themselves.
        auto g = rtRoute3D::buildGrid(cv, rt, Rect(6000, 6000, 5000, 5000), 0, 2, {}, costs, o);
        EXPECT_EQ(g->nodeCount(), 0u);
        rtGridShapes shapes;
        rtRoute3D::collectShapes(cv, rt, Rect(6000, 6000, 5000, 5000), 0, 2, {n}, costs, o, shapes);
        EXPECT_TRUE(shapes.metal.empty() && shapes.cuts.empty());
    }
    {
        rtRoute3D r(cv, rt, "N", Point(1500, 1050), 7, Point(2500, 1050), 9, costs, o);
        EXPECT_EQ(r.m_grid->nz(), 0u);
        empty(r, "layers above the technology");
    }
    rtTech none;
    rtRoute3D r(cv, none, "N", Point(1500, 1050), 0, Point(2500, 1050), 0, costs, o);
    EXPECT_EQ(r.m_grid->nodeCount(), 0u);
    empty(r, "no routing layers");
}

// The start and goal nodes: usable nodes inside the shapes, else the
// nearest usable node, else the nearer line with a preferred track across
// (the lower on a tie).
TEST(rtRoute3DQueries, terminalNodes)
{
    rtGridTech t;
    rtGrid3D grid(t.tech, Rect(0, 0, 1000, 1000), 0, 2, {}, 100, false, nullptr);
    rtRoute3D::Costs costs;
    rtRoute3D::Options o;
    o.findTerminals = false;
    // With findTerminals off and a lattice passed in, the null cell is enough. The end points
    // given here do not matter, since terminalNodes gets its point and shapes as arguments.
    rtRoute3D route(nullptr, t.tech, grid, nullptr, Point(0, 0), 0, Point(0, 0), 0, costs, o);
    // M1 tracks every 100 in y; M3 adds the lines 150, 450, 750.
    const struct {
        Point p;
        std::vector<Rect> shapes;
        std::vector<int> ys;
        std::vector<int> xs;
    } cases[] = {
        {Point(240, 150), {}, {100}, {240}},
        {Point(240, 160), {}, {200}, {240}},
        {Point(240, 140), {}, {100}, {240}},
        {Point(240, 450), {}, {400}, {240}},
        {Point(250, 300), {}, {300}, {240}},
        {Point(0, 0), {Rect(0, 0, 130, 100)}, {0, 0, 100, 100}, {0, 120, 0, 120}},
        {Point(100, 150), {Rect(10, 140, 110, 160)}, {100}, {120}},
    };
    std::vector<size_t> nodes;
    for (const auto& c : cases) {
        route.terminalNodes(0, c.p, c.shapes, nodes);
        ASSERT_EQ(nodes.size(), c.ys.size()) << c.p.x << "," << c.p.y;
        for (size_t k = 0; k < nodes.size(); ++k) {
            int x, y, z;
            grid.decode(nodes[k], x, y, z);
            EXPECT_EQ(grid.m_xs[size_t(x)], c.xs[k]) << c.p.x << "," << c.p.y;
            EXPECT_EQ(grid.m_ys[size_t(y)], c.ys[k]) << c.p.x << "," << c.p.y;
            EXPECT_EQ(z, 0);
        }
    }
}

// A borrowed mark buffer of the right size is used as it is, and is all
// zero again after every route.
TEST(rtRoute3DQueries, borrowedMarksComeBackClean)
{
    rtGridTech t;
    rtGrid3D grid(t.tech, Rect(0, 0, 2000, 2000), 0, 2, {}, 100, false, nullptr);
    rtRoute3D::Workspace holder;
    rtRoute3D::Costs costs;
    rtRoute3D::Options o;
    o.findTerminals = false;
    o.markHolder = &holder;
    const size_t nodes = size_t(grid.nodeCount());
    std::mt19937 rng(11);
    // An area may start at 1800 and be 500 long, so some reach past the window's edge at 2000, and
    // a size of 0 gives areas without width or height.
    std::uniform_int_distribution<int> coord(0, 1800), size(0, 500), layer(0, 2);
    for (int round = 0; round < 60; ++round) {
        o.ownAreas.clear();
        // Gives one to four areas per round, which may overlap, so clearing has to cope with nodes
        // marked more than once.
        for (int k = round % 4; k >= 0; --k) {
            const int x = coord(rng), y = coord(rng);
            o.ownAreas.emplace_back(layer(rng), Rect(x, y, x + size(rng), y + size(rng)));
        }
        {
            // The inner scope ends the route before the holder is examined. While the route lives
            // it has the buffer itself, and the holder's vector is empty.
            rtRoute3D route(nullptr, t.tech, grid, "N", Point(0, 0), 0, Point(0, 0), 0, costs, o);
            ASSERT_TRUE(route.m_borrowedMarks);
            ASSERT_EQ(route.m_ownMarks.size(), nodes);
            EXPECT_TRUE(holder.m_own.empty());
            // The expected marks are built separately with markOwn on a fresh vector, so a mark
            // left over from an earlier round would show as a difference.
            std::vector<uint8_t> want(nodes, 0);
            for (const auto& [z, r] : o.ownAreas)
                grid.markOwn(z, r, want, 1);
            EXPECT_EQ(route.m_ownMarks, want) << round;
        }
        ASSERT_EQ(holder.m_own.size(), nodes);
        ASSERT_TRUE(std::all_of(holder.m_own.begin(), holder.m_own.end(), [](uint8_t v) { return v == 0; })) << round;
    }
    // The buffer is not cleared when its size fits: a stray mark stays.
    holder.m_own[5] = 1;
    o.ownAreas.clear();
    {
        rtRoute3D route(nullptr, t.tech, grid, "N", Point(0, 0), 0, Point(0, 0), 0, costs, o);
        EXPECT_EQ(route.m_ownMarks[5], 1);
    }
    EXPECT_EQ(holder.m_own[5], 1);
}

} // namespace
