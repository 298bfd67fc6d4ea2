// The search grid of a region connection: the shared grid with the net's own
// owners skipped against the private copy with the other nets added, the
// private copy's cache, the switch to soft costs and the use-count weights.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtRoute3D.h"
#include "rt_regionfixture.h"

using cdb::Point;
using cdb::Rect;

namespace {

rtRoute3D::Options regionSearchOptions(const std::vector<std::pair<int, Rect>>& own)
{
    rtRoute3D::Options o;
    o.findTerminals = false;
    o.patchArea = false;
    o.ownAreas = own;
    return o;
}

// A region of four nets with random base and counted shapes.
void fillNets(RegionFixture& f)
{
    for (size_t i = 0; i < f.R->nets.size(); ++i) {
        f.R->baseShapes[i] = f.randomShapes(5, true);
        f.R->countedShapes[i] = f.randomShapes(4, true);
    }
}

// Gives a private grid back to the thread's cache, as the search does.
void giveBack(std::unique_ptr<rtGrid3D> grid)
{
    t_GridCache.grid = std::move(grid);
}

bool clearNode(const rtGrid3D& g, int x, int y, int z)
{
    const uint8_t fl = g.flagsAt(g.node(x, y, z), 0);
    return (fl & rtGrid3D::Usable) && !(fl & rtGrid3D::Blocked);
}

} // namespace

// For random region nets, a search on the shared grid (the net's owners
// skipped) and one on the private copy find paths of equal cost, or both
// fail; the shared grid is the base grid with every net's shapes installed.
TEST(rtDetailRouterRegionGrid, sharedAndPrivateGridsSearchAlike)
{
    int found = 0;
    for (unsigned seed : {11u, 12u, 13u}) {
        RegionFixture f(seed, 4);
        fillNets(f);
        rtDetailRouter& r = f.router;
        std::uniform_int_distribution<int> net(0, 3), lz(0, 2);
        for (int c = 0; c < 8; ++c) {
            const int ri = net(f.rng);
            std::vector<std::pair<int, Rect>> ownShared, ownPrivate;
            std::vector<rtRoute3D::CostBox> boxesShared, boxesPrivate;
            r.m_options.sharedGrid = true;
            EXPECT_EQ(r.regionGrid(ri, ownShared, boxesShared, nullptr), nullptr);
            ASSERT_EQ(f.R->searchGrid, f.R->sharedGrid.get());
            EXPECT_TRUE(f.sharedMatches(true, ri));
            r.m_options.sharedGrid = false;
            std::unique_ptr<rtGrid3D> priv = r.regionGrid(ri, ownPrivate, boxesPrivate, nullptr);
            ASSERT_NE(priv, nullptr);
            EXPECT_EQ(f.R->searchGrid, nullptr);
            EXPECT_EQ(ownShared, ownPrivate);
            ASSERT_EQ(ownShared.size(), f.R->baseShapes[size_t(ri)].metal.size()
                                            + f.R->countedShapes[size_t(ri)].metal.size());
            EXPECT_EQ(ownShared.front().second, f.R->baseShapes[size_t(ri)].metal.front().box);

            const rtGrid3D& shared = *f.R->sharedGrid;
            std::uniform_int_distribution<int> ix(0, int(shared.nx()) - 1), iy(0, int(shared.ny()) - 1);
            int fx, fy, fz, tx, ty, tz;
            do {
                fx = ix(f.rng), fy = iy(f.rng), fz = lz(f.rng), tx = ix(f.rng), ty = iy(f.rng), tz = lz(f.rng);
            } while (!clearNode(shared, fx, fy, fz) || !clearNode(shared, tx, ty, tz)
                     || !clearNode(*priv, fx, fy, fz) || !clearNode(*priv, tx, ty, tz));
            const Point from(shared.m_xs[size_t(fx)], shared.m_ys[size_t(fy)]);
            const Point to(shared.m_xs[size_t(tx)], shared.m_ys[size_t(ty)]);
            rtRoute3D a(nullptr, f.t.tech, shared, "N", from, fz, to, tz, r.m_options.costs,
                        regionSearchOptions(ownShared));
            rtRoute3D b(nullptr, f.t.tech, *priv, "N", from, fz, to, tz, r.m_options.costs,
                        regionSearchOptions(ownPrivate));
            rtRoutedPath pa, pb;
            const bool okA = a.route(pa), okB = b.route(pb);
            ASSERT_EQ(okA, okB) << a.m_failure << " / " << b.m_failure;
            if (okA) {
                ++found;
                EXPECT_DOUBLE_EQ(a.m_stats[11], b.m_stats[11]) << "seed " << seed << " connection " << c;
            }
            giveBack(std::move(priv));
        }
    }
    EXPECT_GT(found, 12);
}

// The private copy is taken from the cache only when the base version, the
// window and the other nets' shapes (flag bytes included) are all as when it
// was made; a miss reuses the cached grid's storage.
TEST(rtDetailRouterRegionGrid, cacheKeysOnVersionWindowAndOthers)
{
    RegionFixture f(21, 3);
    fillNets(f);
    rtDetailRouter& r = f.router;
    std::vector<std::pair<int, Rect>> own;
    std::vector<rtRoute3D::CostBox> boxes;
    const Rect window(100, 100, 2000, 2000), other(0, 0, 2000, 2000);
    struct Case {
        const char* what;
        std::function<void()> change;
        const Rect* window;
        bool hit;
    };
    const std::vector<Case> cases = {
        {"first", [] {}, &window, false},
        {"same inputs", [] {}, &window, true},
        {"no window", [] {}, nullptr, false},
        {"no window again", [] {}, nullptr, true},
        {"other window", [] {}, &other, false},
        {"base version", [&] { f.R->baseVersion = 2; }, &other, false},
        {"flag byte of another net", [&] { f.R->countedShapes[2].metal[0].minWidth ^= 1; }, &other, false},
        {"own net's shapes only", [&] { f.R->countedShapes[0].metal.pop_back(); }, &other, true},
        {"other net's cut", [&] { f.R->baseShapes[1].cuts.emplace_back(0, Rect(0, 0, 20, 20)); }, &other, false},
    };
    uint64_t hits = 0;
    const rtGrid3D* storage = nullptr;
    for (const Case& c : cases) {
        c.change();
        std::unique_ptr<rtGrid3D> g = r.regionGrid(0, own, boxes, c.window);
        ASSERT_NE(g, nullptr);
        hits += c.hit;
        EXPECT_EQ(r.m_stats.clipCounters.gridCacheHits, hits) << c.what;
        if (storage) {
            EXPECT_EQ(g.get(), storage) << c.what << ": the cached grid is reused";
        }
        storage = g.get();
        EXPECT_EQ(g->m_useArea, c.window != nullptr) << c.what;
        if (c.window) {
            EXPECT_EQ(g->m_area, *c.window) << c.what;
        }
        giveBack(std::move(g));
    }
    // A grid given back that the key does not name is not a hit.
    std::unique_ptr<rtGrid3D> keyed = std::move(t_GridCache.grid);
    t_GridCache.grid = std::make_unique<rtGrid3D>(*f.R->baseGrid);
    std::unique_ptr<rtGrid3D> g = r.regionGrid(0, own, boxes, &other);
    EXPECT_EQ(r.m_stats.clipCounters.gridCacheHits, hits);
    EXPECT_GT(r.m_stats.gridSeconds, 0.0);
}

// Turning region soft costs on takes the other nets' routed owners off the
// shared grid (they become cost boxes of weight w); off puts them back.
TEST(rtDetailRouterRegionGrid, softCostsMoveRoutedOwners)
{
    RegionFixture f(31, 3);
    fillNets(f);
    rtDetailRouter& r = f.router;
    r.m_options.sharedGrid = true;
    std::vector<std::pair<int, Rect>> own;
    std::vector<rtRoute3D::CostBox> boxes;
    f.R->fixedBoxes = {{0, Rect(0, 0, 10, 10), 3.0, false}};
    f.R->softBoxes = {{1, Rect(0, 0, 20, 20), 4.0, false}};

    EXPECT_EQ(r.regionGrid(1, own, boxes, nullptr), nullptr);
    EXPECT_TRUE(f.R->ownerOn);
    EXPECT_TRUE(f.sharedMatches(true, 1));
    ASSERT_EQ(boxes.size(), 1u) << "hard owners: only the fixed boxes";

    f.R->soft = true;
    f.R->softWeight = 16.0;  // w = 16 / soft-pad cost 8
    boxes.clear();
    EXPECT_EQ(r.regionGrid(1, own, boxes, nullptr), nullptr);
    EXPECT_FALSE(f.R->ownerOn);
    EXPECT_TRUE(f.sharedMatches(false, 1));
    std::vector<rtRoute3D::CostBox> want;
    r.regionSoftBoxes(f.R->countedShapes[0], 2.0, want);
    r.regionSoftBoxes(f.R->countedShapes[2], 2.0, want);
    want.push_back(f.R->softBoxes[0]);
    want.push_back(f.R->fixedBoxes[0]);
    ASSERT_EQ(boxes.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(boxes[k].box, want[k].box) << k;
        EXPECT_EQ(boxes[k].weight, want[k].weight) << k;
    }

    f.R->soft = false;
    boxes.clear();
    EXPECT_EQ(r.regionGrid(2, own, boxes, nullptr), nullptr);
    EXPECT_TRUE(f.R->ownerOn);
    EXPECT_TRUE(f.sharedMatches(true, 2));
}

// With use counts the counts are built on first use from every net's counted
// shapes, the others' counted shapes give no boxes and the net's own weigh -w.
TEST(rtDetailRouterRegionGrid, countingWeighsOwnBoxesNegative)
{
    for (bool shared : {false, true}) {
        RegionFixture f(41, 3);
        fillNets(f);
        rtDetailRouter& r = f.router;
        r.m_options.useCounts = true;
        r.m_options.sharedGrid = shared;
        f.R->soft = true;
        f.R->softWeight = 4.0;  // w = 0.5
        std::vector<std::pair<int, Rect>> own;
        std::vector<rtRoute3D::CostBox> boxes;
        std::unique_ptr<rtGrid3D> g = r.regionGrid(1, own, boxes, nullptr);
        EXPECT_EQ(g == nullptr, shared);
        EXPECT_TRUE(f.R->countsBuilt);
        EXPECT_EQ(f.R->sharedWeight, 0.5);

        std::vector<uint16_t> recount(size_t(f.R->baseGrid->nodeCount()), 0);
        std::swap(recount, f.R->useCounts);
        for (size_t i = 0; i < 3; ++i)
            r.regionCount(f.R->countedShapes[i], +1);
        EXPECT_EQ(recount, f.R->useCounts);

        std::vector<rtRoute3D::CostBox> want;
        r.regionSoftBoxes(f.R->countedShapes[1], -0.5, want);
        ASSERT_EQ(boxes.size(), want.size()) << (shared ? "shared" : "private");
        for (size_t k = 0; k < want.size(); ++k) {
            EXPECT_EQ(boxes[k].box, want[k].box);
            EXPECT_EQ(boxes[k].weight, -0.5);
        }
        if (shared) {
            EXPECT_TRUE(f.sharedMatches(false, 1));
        }
    }
}

// On a clip job the shared grid's owners are soft (low 16 bits set) and each
// net's base shapes split: flagged metal under its first id, the rest with
// the cuts under +65535, the keep-clear list under +65534 only with segment
// owners in a selected pass (else with the flagged metal, or dropped).
TEST(rtDetailRouterRegionGrid, clipJobSplitsBaseOwners)
{
    struct Case {
        const char* what;
        bool heldOwners;
        int pass;
        int trJob;
        uint8_t netFlag;
        bool keepOwner;
    };
    const Case cases[] = {
        {"no segment owners", false, 0, 0, 0, false},
        {"segment owners, early pass", true, 0, 0, 0, true},
        {"segment owners, late pass", true, 5, 0, 0, false},
        {"segment owners, late pass, repair job", true, 5, 1, 0, true},
        {"segment owners outside the passes", true, -1, 0, 0, false},
        {"segment owners, flagged net", true, 0, 0, 1, false},
    };
    for (const Case& c : cases) {
        RegionFixture f(51, 2);
        rtDetailRouter& r = f.router;
        rtGridShapes& b = f.R->baseShapes[1];
        b.metal = {{0, Rect(200, 200, 600, 240), 1, 0},
                   {1, Rect(1000, 1000, 1050, 1400), 0, 1},
                   {2, Rect(2000, 2000, 2400, 2060), 0, 0}};
        b.cuts = {{0, Rect(1010, 1010, 1030, 1030)}};
        b.keepClear = {{0, Rect(2500, 2500, 2600, 2600)}};
        f.R->netFlags = {0, c.netFlag};
        f.R->searchOptions.pinAreas = true;
        r.m_options.sharedGrid = true;
        r.m_options.heldOwners = c.heldOwners;
        r.m_options.clipParamC = 2;
        r.m_clipPass[0] = c.pass;
        t_ClipJob = true;
        t_TrJob = c.trJob;
        std::vector<std::pair<int, Rect>> own;
        std::vector<rtRoute3D::CostBox> boxes;
        EXPECT_EQ(r.regionGrid(0, own, boxes, nullptr), nullptr);
        const rtGrid3D& g = *f.R->sharedGrid;
        EXPECT_TRUE(g.m_softOwners) << c.what;
        auto owned = [&](int id, size_t list, const Rect& box) {
            const std::vector<Rect>& l = g.m_metalObstacles[list];
            for (size_t k = 0; k < l.size(); ++k)
                if (l[k] == box)
                    return k < g.m_metalOwner[list].size() && g.m_metalOwner[list][k] == id;
            return false;
        };
        EXPECT_TRUE(owned(65536, 0, b.metal[0].box)) << c.what;
        EXPECT_TRUE(owned(65536, 1, b.metal[1].box)) << c.what;
        EXPECT_TRUE(owned(65536 + 65535, 2, b.metal[2].box)) << c.what;
        ASSERT_EQ(g.m_cutObstacles[0].size(), 1u);
        EXPECT_EQ(g.m_cutOwner[0][0], 65536 + 65535) << c.what;
        const auto keep = g.m_marks.find(65536 + 65534);
        EXPECT_EQ(keep != g.m_marks.end() && !keep->second.empty(), c.keepOwner) << c.what;
    }
}

// A fixed soft grid request builds a private copy with the other nets'
// flagged metal, cuts and keep-clear areas as obstacles and the rest of
// their metal and their routing as cost boxes of weight w.
TEST(rtDetailRouterRegionGrid, fixedSoftGridKeepsFlaggedMetalHard)
{
    RegionFixture f(61, 3);
    fillNets(f);
    rtDetailRouter& r = f.router;
    r.m_options.sharedGrid = true;
    t_GridSoftFixed = true;
    f.R->soft = true;
    f.R->softWeight = 8.0;  // w = 1
    std::vector<std::pair<int, Rect>> own;
    std::vector<rtRoute3D::CostBox> boxes;
    std::unique_ptr<rtGrid3D> g = r.regionGrid(0, own, boxes, nullptr);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(f.R->sharedGrid, nullptr);

    rtGridShapes hard;
    std::vector<rtRoute3D::CostBox> want;
    for (size_t i : {1u, 2u}) {
        rtGridShapes rest;
        for (const rtGridShapes::Metal& m : f.R->baseShapes[i].metal)
            ((m.flag || m.minWidth) ? hard : rest).metal.push_back(m);
        const rtGridShapes& b = f.R->baseShapes[i];
        hard.cuts.insert(hard.cuts.end(), b.cuts.begin(), b.cuts.end());
        hard.keepClear.insert(hard.keepClear.end(), b.keepClear.begin(), b.keepClear.end());
        r.regionSoftBoxes(rest, 1.0, want);
        r.regionSoftBoxes(f.R->countedShapes[i], 1.0, want);
    }
    ASSERT_EQ(t_GridOthers.metal.size(), hard.metal.size());
    EXPECT_EQ(t_GridOthers.cuts, hard.cuts);
    EXPECT_EQ(t_GridOthers.keepClear, hard.keepClear);
    ASSERT_EQ(boxes.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k)
        EXPECT_EQ(boxes[k].box, want[k].box);
    rtGrid3D expected(*f.R->baseGrid);
    rtRoute3D::addShapes(expected, hard, r.m_options.costs, f.R->searchOptions, true);
    std::string why;
    EXPECT_TRUE(g->sameAs(expected, &why)) << why;
}

namespace {

// One region of the threaded test: its own base grid copy and nets' shapes.
std::unique_ptr<rtDetailRouter::Region> threadRegion(const RegionFixture& f, unsigned seed)
{
    auto R = std::make_unique<rtDetailRouter::Region>();
    std::mt19937 rng(seed);
    R->box = f.R->box;
    R->nets = f.R->nets;
    R->baseGrid = std::make_unique<rtGrid3D>(*f.R->baseGrid);
    R->baseVersion = seed;
    for (size_t i = 0; i < R->nets.size(); ++i) {
        R->baseShapes.push_back(f.randomShapes(rng, 4, true));
        R->countedShapes.push_back(f.randomShapes(rng, 3, true));
    }
    return R;
}

// Every connection's grid of a region, one per region net: the private
// copies, or copies of the shared grid after each net's request.
struct RegionGrids {
    std::vector<std::unique_ptr<rtGrid3D>> grids;
    std::vector<std::vector<rtRoute3D::CostBox>> boxes;
};

RegionGrids gridsOf(rtDetailRouter& r, rtDetailRouter::Region& R)
{
    rtDetailStats stats;
    t_Stats = &stats;
    t_RegionSlot = &R;
    t_GridCache = rtDetailRouter::GridCache();
    RegionGrids out;
    for (size_t ri = 0; ri < R.nets.size(); ++ri) {
        std::vector<std::pair<int, Rect>> own;
        std::vector<rtRoute3D::CostBox> boxes;
        R.soft = ri % 2 == 1;
        R.softWeight = 8.0;
        t_GridSoft = ri == 2;
        std::unique_ptr<rtGrid3D> g = r.regionGrid(int(ri), own, boxes, nullptr);
        if (!g)
            g = std::make_unique<rtGrid3D>(*R.searchGrid);
        else
            t_GridCache.grid = std::make_unique<rtGrid3D>(*g);
        out.grids.push_back(std::move(g));
        out.boxes.push_back(boxes);
    }
    t_GridCache = rtDetailRouter::GridCache();
    t_GridSoft = false;
    t_RegionSlot = nullptr;
    t_Stats = nullptr;
    return out;
}

} // namespace

// Regions worked on one thread and on four threads at once (each region in
// its thread's slot, one router) give the same grids and cost boxes, with
// private copies and with shared grids.
TEST(rtDetailRouterRegionGrid, threadsGiveSameGrids)
{
    RegionFixture f(71, 4);
    rtDetailRouter& r = f.router;
    constexpr unsigned regions = 8;
    for (bool shared : {false, true}) {
        r.m_options.sharedGrid = shared;
        std::vector<RegionGrids> serial;
        for (unsigned k = 0; k < regions; ++k) {
            auto R = threadRegion(f, 100 + k);
            serial.push_back(gridsOf(r, *R));
        }
        std::vector<RegionGrids> threaded(regions);
        std::vector<std::thread> workers;
        for (unsigned w = 0; w < 4; ++w)
            workers.emplace_back([&, w] {
                for (unsigned k = w; k < regions; k += 4) {
                    auto R = threadRegion(f, 100 + k);
                    threaded[k] = gridsOf(r, *R);
                }
            });
        for (std::thread& t : workers)
            t.join();
        for (unsigned k = 0; k < regions; ++k) {
            ASSERT_EQ(serial[k].grids.size(), threaded[k].grids.size());
            for (size_t j = 0; j < serial[k].grids.size(); ++j) {
                std::string why;
                EXPECT_TRUE(serial[k].grids[j]->sameAs(*threaded[k].grids[j], &why)) << k << "/" << j << ": " << why;
                ASSERT_EQ(serial[k].boxes[j].size(), threaded[k].boxes[j].size());
                for (size_t b = 0; b < serial[k].boxes[j].size(); ++b)
                    EXPECT_EQ(serial[k].boxes[j][b].box, threaded[k].boxes[j][b].box);
            }
        }
    }
    EXPECT_EQ(r.m_stats.gridSeconds, 0.0) << "workers count into their own records";
}
