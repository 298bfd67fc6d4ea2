// Region bookkeeping: which region net a net is, the per-node use counts of
// the nets' routing (recounted here by brute force), and the routed owners a
// net keeps on the region's shared grid.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rt_regionfixture.h"
#include "rt_routedesign.h"

using cdb::Point;
using cdb::Rect;

namespace {

// The use counts a brute-force walk over every node gives after applying
// ops in order, each count starting from start and clamped to 0..65535.
struct UseRecount {
    const RegionFixture& f;
    std::vector<int> counts;

    UseRecount(const RegionFixture& fixture, const std::vector<uint16_t>& start)
        : f(fixture), counts(start.begin(), start.end())
    {
    }

    // The areas one metal shape claims: grown by the spacing, and its line-end zones.
    std::vector<Rect> areas(const rtGridShapes::Metal& m) const
    {
        const rtLayer& l = f.t.tech.m_layers[size_t(m.layer)];
        std::vector<Rect> out{Rect(m.box.x1 - l.m_spacing, m.box.y1 - l.m_spacing, m.box.x2 + l.m_spacing,
                                   m.box.y2 + l.m_spacing)};
        Rect zone;
        for (int dir = 0; dir < 4; ++dir)
            if (rtGrid3D::eolZone(l, m.box, dir, zone))
                out.push_back(zone);
        return out;
    }

    void apply(const rtGridShapes& shapes, int sign)
    {
        const rtGrid3D& g = *f.R->baseGrid;
        for (const rtGridShapes::Metal& m : shapes.metal) {
            const int half = f.t.tech.m_layers[size_t(m.layer)].m_width / 2;
            for (const Rect& a : areas(m)) {
                if (!(a.x1 < g.m_window.x2 && g.m_window.x1 < a.x2 && a.y1 < g.m_window.y2 && g.m_window.y1 < a.y2))
                    continue;
                for (size_t y = 0; y < g.ny(); ++y)
                    for (size_t x = 0; x < g.nx(); ++x) {
                        const int px = g.m_xs[x], py = g.m_ys[y];
                        if (px <= a.x1 - half || px >= a.x2 + half || py <= a.y1 - half || py >= a.y2 + half)
                            continue;
                        int& c = counts[g.node(int(x), int(y), m.layer)];
                        c = sign >= 1 ? std::min(c + 1, 65535) : std::max(c - 1, 0);
                    }
            }
        }
    }
};

} // namespace

// A net's place in the region: found by identity through the precedence of
// private states, state list and the router's nets; points on the box's edge
// are inside; a region with a state list answers only with snapshots on.
TEST(rtDetailRouterRegions, regionIndexFollowsPrecedenceAndBox)
{
    RegionFixture f(1, 3);
    rtDetailRouter& r = f.router;
    const Point in(10, 10), edge(3000, 0), out(3001, 10);
    EXPECT_EQ(r.regionIndex(r.m_nets[2], in, edge), 2);
    EXPECT_EQ(r.regionIndex(r.m_nets[1], edge, Point(0, 3000)), 1);
    EXPECT_EQ(r.regionIndex(r.m_nets[1], in, out), -1);
    rtDetailRouter::NetState stranger;
    EXPECT_EQ(r.regionIndex(stranger, in, in), -1);

    std::vector<rtDetailRouter::NetState> copies(3);
    std::vector<rtDetailRouter::NetState*> listed{&copies[2], &copies[1], &copies[0]};
    f.R->states = listed;
    EXPECT_EQ(&r.regionNet(0), &copies[2]);
    EXPECT_EQ(&r.regionNetW(0), &r.m_nets[0]) << "the writable form skips the state list";
    EXPECT_EQ(r.regionIndex(copies[2], in, in), -1) << "state lists need snapshots";
    r.m_options.regionSnapshots = true;
    EXPECT_EQ(r.regionIndex(copies[2], in, in), 0);

    std::vector<rtDetailRouter::NetState> privates(3);
    f.R->privateStates = &privates;
    EXPECT_EQ(&r.regionNet(1), &privates[1]);
    EXPECT_EQ(&r.regionNetW(1), &privates[1]);
    EXPECT_EQ(r.regionIndex(privates[1], in, in), 1);

    // A worker's own slot hides the router's region.
    rtDetailRouter::Region own;
    t_RegionSlot = &own;
    EXPECT_EQ(r.rg(), &own);
    EXPECT_EQ(r.regionIndex(privates[1], in, in), -1);
    t_RegionSlot = nullptr;
    r.m_region.reset();
    EXPECT_EQ(r.regionIndex(r.m_nets[0], in, in), -1);
}

// Random adds and removals of shape sets keep every node's count equal to a
// brute-force recount, clamped at 0 and 65535 from starts at both ends; no
// count changes before the counts are built.
TEST(rtDetailRouterRegions, useCountsMatchRecount)
{
    for (unsigned seed : {3u, 4u, 5u}) {
        RegionFixture f(seed, 2);
        rtDetailRouter::Region& R = *f.R;
        const size_t n = size_t(R.baseGrid->nodeCount());
        R.useCounts.assign(n, 7);
        f.router.regionCount(f.randomShapes(5, false), +1);
        EXPECT_TRUE(std::all_of(R.useCounts.begin(), R.useCounts.end(), [](uint16_t c) { return c == 7; }));

        std::uniform_int_distribution<int> start(0, 3);
        for (uint16_t& c : R.useCounts) {
            const int s = start(f.rng);
            c = s == 0 ? 0 : s == 1 ? 1 : s == 2 ? 65534 : 65535;
        }
        R.countsBuilt = true;
        UseRecount expected(f, R.useCounts);
        std::bernoulli_distribution add(0.5);
        for (int op = 0; op < 12; ++op) {
            rtGridShapes s = f.randomShapes(6, true);
            // Shapes past the window and on no layer of the grid count nowhere.
            s.metal.push_back({1, Rect(5000, 5000, 5100, 5050), 0, 0});
            const int sign = add(f.rng) ? 1 : (op % 3 == 0 ? 0 : -1);
            f.router.regionCount(s, sign);
            s.metal.pop_back();
            expected.apply(s, sign);
        }
        ASSERT_EQ(R.useCounts.size(), expected.counts.size());
        size_t wrong = 0;
        for (size_t k = 0; k < n; ++k)
            wrong += R.useCounts[k] != expected.counts[k];
        EXPECT_EQ(wrong, 0u) << "seed " << seed;
    }
}

// Soft boxes: each metal shape grown by its spacing with its line-end zones
// (only while line-end keepouts are on); cuts and keep-clear areas give none.
TEST(rtDetailRouterRegions, softBoxesGrowMetalAndAddLineEnds)
{
    RegionFixture f(6, 1);
    rtGridShapes s;
    s.metal.push_back({0, Rect(100, 100, 400, 140), 1, 0});  // M1 line, narrow ends: two zones
    s.metal.push_back({2, Rect(100, 100, 400, 160), 0, 0});  // M3 has no line-end rule
    s.cuts.emplace_back(0, Rect(0, 0, 20, 20));
    s.keepClear.emplace_back(1, Rect(0, 0, 50, 50));
    std::vector<rtRoute3D::CostBox> boxes;
    f.router.regionSoftBoxes(s, 2.5, boxes);
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0].box, Rect(60, 60, 440, 180));
    EXPECT_EQ(boxes[0].layer, 0);
    EXPECT_EQ(boxes[1].box, Rect(400, 80, 450, 160));
    EXPECT_EQ(boxes[2].box, Rect(50, 80, 100, 160));
    EXPECT_EQ(boxes[3].box, Rect(40, 40, 460, 220));
    for (const rtRoute3D::CostBox& b : boxes) {
        EXPECT_EQ(b.weight, 2.5);
        EXPECT_FALSE(b.fromObstacle);
    }
    f.router.m_options.eolKeepouts = false;
    boxes.clear();
    f.router.regionSoftBoxes(s, -1.0, boxes);
    EXPECT_EQ(boxes.size(), 2u);
}

// Routed owners: shapes that extend the installed ones add one owner for the
// tail and keep the earlier ones; other shapes replace all of them; none
// removes them. After every random change the shared grid equals the base
// grid with the current shapes installed afresh.
TEST(rtDetailRouterRegions, routedOwnersFollowShapes)
{
    RegionFixture f(7, 3);
    rtDetailRouter::Region& R = *f.R;
    for (size_t i = 0; i < 3; ++i)
        R.baseShapes[i] = f.randomShapes(4, false);
    R.sharedGrid = std::make_unique<rtGrid3D>(*R.baseGrid);
    for (size_t i = 0; i < 3; ++i)
        f.router.regionOwner(int(i) * 65536, &R.baseShapes[i]);
    R.ownedShapes.assign(3, {});
    R.ownerIds.assign(3, {});
    R.ownerGen.assign(3, 1);

    rtGridShapes first = f.randomShapes(3, true);
    f.router.regionRoutedOwners(1, &first);
    rtGridShapes longer = first;
    const rtGridShapes more = f.randomShapes(2, true);
    longer.metal.insert(longer.metal.end(), more.metal.begin(), more.metal.end());
    longer.cuts.insert(longer.cuts.end(), more.cuts.begin(), more.cuts.end());
    f.router.regionRoutedOwners(1, &longer);
    EXPECT_EQ(R.ownerIds[1], (std::vector<int>{65536 + 1, 65536 + 2}));
    EXPECT_EQ(R.ownerGen[1], 3);
    ASSERT_EQ(R.ownedShapes[1].metal.size(), longer.metal.size());
    f.router.regionRoutedOwners(1, &longer);
    EXPECT_EQ(R.ownerIds[1].size(), 2u) << "the same shapes add nothing";

    rtGridShapes changed = longer;
    changed.metal[0].flag ^= 1;
    f.router.regionRoutedOwners(1, &changed);
    EXPECT_EQ(R.ownerIds[1], (std::vector<int>{65536 + 3}));
    f.router.regionRoutedOwners(1, nullptr);
    EXPECT_TRUE(R.ownerIds[1].empty());
    EXPECT_TRUE(R.ownedShapes[1].metal.empty());
    EXPECT_EQ(R.sharedGrid->m_marks.count(65536 + 3), 0u);

    std::uniform_int_distribution<int> net(0, 2), kind(0, 3);
    for (int step = 0; step < 40; ++step) {
        const size_t i = size_t(net(f.rng));
        rtGridShapes& c = R.countedShapes[i];
        switch (kind(f.rng)) {
        case 0:
            c = f.randomShapes(3, true);
            break;
        case 1: {
            const rtGridShapes tail = f.randomShapes(2, true);
            c.metal.insert(c.metal.end(), tail.metal.begin(), tail.metal.end());
            c.keepClear.insert(c.keepClear.end(), tail.keepClear.begin(), tail.keepClear.end());
            break;
        }
        case 2:
            if (!c.metal.empty())
                c.metal.pop_back();
            break;
        default:
            c = rtGridShapes();
            break;
        }
        f.router.regionRoutedOwners(i, &c);
    }
    EXPECT_TRUE(f.sharedMatches(true, -1));
}

// After the generation passes 65533 a net's routed owners are all removed
// and numbering restarts at 1 with the whole set.
TEST(rtDetailRouterRegions, ownerGenerationWraps)
{
    RegionFixture f(8, 2);
    rtDetailRouter::Region& R = *f.R;
    R.sharedGrid = std::make_unique<rtGrid3D>(*R.baseGrid);
    R.ownedShapes.assign(2, {});
    R.ownerIds.assign(2, {});
    R.ownerGen.assign(2, 1);
    R.ownerGen[1] = 65532;
    rtGridShapes s = f.randomShapes(2, false);
    f.router.regionRoutedOwners(1, &s);
    s.metal.push_back(f.randomShapes(1, false).metal[0]);
    f.router.regionRoutedOwners(1, &s);
    EXPECT_EQ(R.ownerIds[1], (std::vector<int>{65536 + 65532, 65536 + 65533}));
    s.metal.push_back(f.randomShapes(1, false).metal[0]);
    f.router.regionRoutedOwners(1, &s);
    EXPECT_EQ(R.ownerIds[1], (std::vector<int>{65536 + 1}));
    EXPECT_EQ(R.ownerGen[1], 2);
    EXPECT_EQ(R.sharedGrid->m_marks.count(65536 + 65532), 0u);
    EXPECT_EQ(R.sharedGrid->m_marks.count(65536 + 65533), 0u);
    R.countedShapes[1] = s;
    EXPECT_TRUE(f.sharedMatches(true, -1));
}

namespace {

// A random routed piece: a wire of two or three points along and across
// the layer, and sometimes a via at its end.
rtDetailRouter::Piece randomPiece(std::mt19937& rng)
{
    std::uniform_int_distribution<int> pos(0, 29), len(1, 6), lz(0, 2), coin(0, 1);
    rtDetailRouter::Piece p;
    rtRoutedPath::Wire w;
    w.layer = lz(rng);
    const Point a(pos(rng) * 100, pos(rng) * 100);
    const Point b(a.x + len(rng) * 100, a.y);
    const Point c(b.x, b.y + len(rng) * 100);
    w.points = coin(rng) ? std::vector<Point>{a, b} : std::vector<Point>{a, b, c};
    w.flushFirst = uint8_t(coin(rng));
    p.path.wires.push_back(w);
    if (w.layer < 2 && coin(rng))
        p.path.vias.push_back({w.layer, w.points.back(), 0});
    return p;
}

} // namespace

// On a clip job, random changes of the nets' pieces each followed by
// regionUpdate keep every net's counted shapes equal to the shapes of its
// pieces from its first region piece on, the use counts equal to a recount of
// them, and the shared grid equal to the base grid with them installed.
TEST(rtDetailRouterRegions, updatesKeepCountsAndOwnersInStep)
{
    RegionFixture f(9, 4);
    rtDetailRouter& r = f.router;
    rtDetailRouter::Region& R = *f.R;
    t_ClipJob = true;
    R.box = Rect(500, 500, 2500, 2500);
    for (size_t i = 0; i < 4; ++i) {
        R.baseShapes[i] = f.randomShapes(3, false);
        for (int k = 0; k < 2; ++k)
            r.m_nets[i].pieces.push_back(randomPiece(f.rng));
    }
    R.firstPiece = {0, 1, 2, 0};
    R.useCounts.assign(size_t(R.baseGrid->nodeCount()), 0);
    R.countsBuilt = true;
    // The shared grid as a non-clip search makes it, then owners that follow the nets.
    t_ClipJob = false;
    r.m_options.sharedGrid = true;
    std::vector<std::pair<int, Rect>> own;
    std::vector<rtRoute3D::CostBox> boxes;
    EXPECT_EQ(r.regionGrid(0, own, boxes, nullptr), nullptr);
    ASSERT_TRUE(R.ownerOn);
    t_ClipJob = true;

    std::uniform_int_distribution<int> net(0, 3), kind(0, 2);
    for (int step = 0; step < 30; ++step) {
        rtDetailRouter::NetState& ns = r.m_nets[size_t(net(f.rng))];
        switch (kind(f.rng)) {
        case 0:
            ns.pieces.push_back(randomPiece(f.rng));
            break;
        case 1:
            if (!ns.pieces.empty())
                ns.pieces.pop_back();
            break;
        default:
            if (!ns.pieces.empty())
                ns.pieces.back() = randomPiece(f.rng);
            break;
        }
        r.regionUpdate(ns);
    }
    rtDetailRouter::NetState stranger;
    stranger.pieces.push_back(randomPiece(f.rng));
    r.regionUpdate(stranger);

    // Shapes are collected inside the region box grown by the largest of
    // 2 x pitch + spacing over the layers (M3: 360).
    const Rect grown(140, 140, 2860, 2860);
    std::vector<uint16_t> recount(R.useCounts.size(), 0);
    std::swap(recount, R.useCounts);
    for (size_t i = 0; i < 4; ++i) {
        rtGridShapes want;
        r.pathShapes(r.m_nets[i], R.firstPiece[i], grown, want, false);
        ASSERT_EQ(R.countedShapes[i].metal.size(), want.metal.size()) << "net " << i;
        for (size_t k = 0; k < want.metal.size(); ++k)
            EXPECT_EQ(R.countedShapes[i].metal[k].box, want.metal[k].box);
        EXPECT_EQ(R.countedShapes[i].cuts, want.cuts);
        r.regionCount(want, +1);
    }
    EXPECT_EQ(recount, R.useCounts);
    EXPECT_TRUE(f.sharedMatches(true, 0));
}

namespace {

class rtDetailRouterRegionDesign : public rtRoutedDesignFixture {
protected:
    void SetUp() override
    {
        rtRoutedDesignFixture::SetUp();
        cv->dbCreateRect(Rect(0, 0, 9000, 7000), 4079, false);
        buildTech();
        router = std::make_unique<rtDetailRouter>(cv, rt, nullptr);
        router->m_nets.resize(2);
        router->m_region = std::make_unique<rtDetailRouter::Region>();
        R = router->m_region.get();
        R->box = Rect(1000, 1000, 5000, 5000);
        R->nets = {0, 1};
        R->firstPiece = {1, 0};
        R->baseGrid = std::make_unique<rtGrid3D>(rt, Rect(0, 0, 9000, 7000), 0, 2, std::vector<Rect>{}, 0, false,
                                                 nullptr);
        R->useCounts.assign(size_t(R->baseGrid->nodeCount()), 0);
        R->countsBuilt = true;
    }
    void TearDown() override
    {
        router.reset();
        rtRoutedDesignFixture::TearDown();
    }

    // The use counts recounted from every net's counted shapes.
    std::vector<uint16_t> recount()
    {
        std::vector<uint16_t> now(R->useCounts.size(), 0);
        std::swap(now, R->useCounts);
        for (const rtGridShapes& s : R->countedShapes)
            router->regionCount(s, +1);
        std::swap(now, R->useCounts);
        return now;
    }

    std::unique_ptr<rtDetailRouter> router;
    rtDetailRouter::Region* R = nullptr;
};

} // namespace

// Outside clip jobs a net's counted shapes come from the design objects of
// its pieces from its first region piece on, inside the region box grown by
// the layers' reach; a region of net states takes its pieces' paths in the
// whole cell view instead.
TEST_F(rtDetailRouterRegionDesign, updateTakesObjectsOrPaths)
{
    rtDetailRouter::NetState& ns = router->m_nets[0];
    cdb::net* n = cv->dbCreateNet("N");
    ns.net = n;
    ns.pieces.resize(2);
    ns.pieces[0].objects = {rect(cv, Rect(2000, 2000, 2400, 2060), m1, n)};  // before the region's pieces
    const Rect inside(3000, 2000, 3400, 2060), far(8000, 6500, 8400, 6560);
    ns.pieces[1].objects = {rect(cv, inside, m1, n), rect(cv, far, m1, n),
                            via(cv, "VA", Point(4000, 4000), R90, n)};
    rtRoutedPath::Wire w;
    w.layer = 0;
    w.points = {Point(8000, 6530), Point(8400, 6530)};
    ns.pieces[1].path.wires.push_back(w);

    router->regionUpdate(ns);
    const rtGridShapes& c = R->countedShapes[0];
    ASSERT_EQ(c.metal.size(), 3u) << "the rectangle inside and the via's two pads";
    EXPECT_EQ(c.metal[0].box, inside);
    EXPECT_EQ(c.metal[0].layer, 0);
    ASSERT_EQ(c.cuts.size(), 1u);
    EXPECT_EQ(c.cuts[0].second, Rect(3980, 3980, 4020, 4020));
    EXPECT_EQ(R->useCounts, recount());
    EXPECT_TRUE(std::any_of(R->useCounts.begin(), R->useCounts.end(), [](uint16_t u) { return u > 0; }));

    // Net states: paths, the whole view.
    rtDetailRouter::NetState& other = router->m_nets[1];
    R->states = {&ns, &other};
    router->regionUpdate(ns);
    ASSERT_EQ(c.metal.size(), 1u);
    EXPECT_EQ(c.metal[0].box, Rect(7970, 6500, 8430, 6560));
    EXPECT_TRUE(c.cuts.empty());
    EXPECT_EQ(R->useCounts, recount());
}
