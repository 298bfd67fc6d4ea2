#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "rt_gridtech.h"

namespace {

using cdb::Rect;
using F = rtGrid3D::Flag;

struct Shape {
    int kind; // 0 metal, 1 cut, 2 table obstacle
    int layer;
    Rect r;
    int width;
};

void addShape(rtGrid3D& grid, const Shape& s)
{
    if (s.kind == 0)
        grid.addMetalObstacle(s.layer, s.r, false);
    else if (s.kind == 1)
        grid.addCutObstacle(s.layer, s.r);
    else
        grid.addTableObstacle(s.layer, s.r, s.width);
}

Shape randomShape(std::mt19937& rng)
{
    int x = int(rng() % 1300), y = int(rng() % 1200);
    Rect r(x, y, x + 1 + int(rng() % 200), y + 1 + int(rng() % 200));
    int kind = rng() % 6 == 0 ? 1 : rng() % 6 == 0 ? 2 : 0;
    return Shape{kind, kind == 1 ? int(rng() % 2) : int(rng() % 3), r, int(rng() % 250)};
}

rtGrid3D makeGrid(const rtTech& tech)
{
    rtGrid3D grid(tech, Rect(0, 0, 1400, 1300), 0, 2, {Rect(400, 400, 460, 460)}, 30, false, nullptr);
    grid.m_tables = true;
    return grid;
}

// A lattice built afresh from shapes, with the rule arrays that other holds
// present (all zero) even when no shape needed them.
rtGrid3D fresh(const rtTech& tech, const std::vector<Shape>& shapes, const rtGrid3D& other)
{
    rtGrid3D grid = makeGrid(tech);
    for (const Shape& s : shapes)
        addShape(grid, s);
    for (auto [mine, theirs] : {std::pair{&grid.m_eolFlags, &other.m_eolFlags},
                                std::pair{&grid.m_tableFlags, &other.m_tableFlags},
                                std::pair{&grid.m_wideFlags, &other.m_wideFlags}})
        if (mine->empty() && !theirs->empty())
            mine->assign(grid.m_flags.size(), 0);
    return grid;
}

std::vector<std::pair<Rect, int>> tableList(const rtGrid3D& g, size_t slot)
{
    if (slot >= g.m_tableObstacles.size())
        return {};
    auto v = g.m_tableObstacles[slot];
    std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
        return std::tie(a.first.x1, a.first.y1, a.first.x2, a.first.y2, a.second)
               < std::tie(b.first.x1, b.first.y1, b.first.x2, b.first.y2, b.second);
    });
    return v;
}

// Owners come and go over a grid that also takes shapes with no owner open;
// afterwards the grid equals one built from the shapes that stayed. A skip
// range over one net makes every node read as if that net had never been
// there, also while owners keep changing.
TEST(rtGrid3DOwners, randomRunsMatchAFreshLattice)
{
    rtGridTech g;
    std::mt19937 rng(3);
    for (int round = 0; round < 6; ++round) {
        rtGrid3D grid = makeGrid(g.tech);
        std::map<int, std::vector<Shape>> alive;
        std::vector<Shape> direct;
        std::vector<int> ids;
        for (int net = 1; net <= 10; ++net)
            for (int part = 0; part < 5; ++part)
                ids.push_back(net * 65536 + part);
        int skipNet = 1 + round;
        auto survivors = [&](int leaveOutNet) {
            std::vector<Shape> out = direct;
            for (const auto& [id, shapes] : alive)
                if ((id >> 16) != leaveOutNet)
                    out.insert(out.end(), shapes.begin(), shapes.end());
            return out;
        };
        auto check = [&](const char* when) {
            rtGrid3D copy(grid);
            copy.compactOwners(true);
            rtGrid3D want = fresh(g.tech, survivors(-1), copy);
            std::string why;
            EXPECT_TRUE(copy.sameAs(want, &why)) << when << ": " << why;
            for (size_t s = 0; s < 3; ++s)
                EXPECT_EQ(tableList(copy, s), tableList(want, s)) << when;
            // Every listed entry carries its owner's tag.
            for (const auto& [id, refs] : copy.m_items)
                for (const rtGrid3D::ItemRef& ref : refs) {
                    const auto& tags = ref.kind == 0   ? copy.m_metalOwner
                                       : ref.kind == 1 ? copy.m_eolOwner
                                       : ref.kind == 2 ? copy.m_cutOwner
                                                       : copy.m_tableOwner;
                    ASSERT_EQ(tags.at(ref.list).at(ref.index), id) << when;
                }
        };
        auto churn = [&](int steps) {
            for (int step = 0; step < steps; ++step) {
                int id = ids[rng() % ids.size()];
                unsigned op = rng() % 10;
                if (op == 0) {
                    // Bits set with no owner open, also on nodes owners hold.
                    Shape s = randomShape(rng);
                    direct.push_back(s);
                    addShape(grid, s);
                } else if (alive.count(id) && op < 6) {
                    grid.removeOwner(id);
                    alive.erase(id);
                } else {
                    // A new owner, or more shapes for one that exists.
                    grid.beginOwner(id);
                    int n = 1 + int(rng() % 3);
                    for (int k = 0; k < n; ++k) {
                        Shape s = randomShape(rng);
                        alive[id].push_back(s);
                        addShape(grid, s);
                    }
                    grid.endOwner(false, false);
                }
            }
        };
        churn(150);
        check("after churn");

        grid.setSkip(skipNet * 65536, skipNet * 65536 + 65535);
        churn(80);
        rtGrid3D without = fresh(g.tech, survivors(skipNet), grid);
        for (size_t n = 0; n < grid.m_flags.size(); ++n)
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ(grid.flagsAt(n, k), without.flagsAt(n, k)) << "node " << n << " array " << k;
        // The exact queries leave the skipped net out as well.
        std::vector<Rect> own;
        for (int q = 0; q < 200; ++q) {
            Shape s = randomShape(rng);
            int layer = int(rng() % 3);
            ASSERT_EQ(grid.rectClear(layer, s.r, own, false, true), without.rectClear(layer, s.r, own, false, true));
        }

        grid.clearSkipped();
        EXPECT_TRUE(grid.m_skipNodes.empty());
        for (size_t n = 0; n < grid.m_flags.size(); ++n)
            ASSERT_EQ(grid.m_flags[n] & F::Skip, 0);
        check("after skipping");
    }
}

TEST(rtGrid3DOwners, marksAndBase)
{
    rtGridTech g;
    rtGrid3D grid(g.tech, Rect(0, 0, 1200, 1200), 0, 2, {}, 0, false, nullptr);
    size_t n = grid.node(grid.nearestX(600), grid.nearestY(600), 0);
    size_t m = grid.node(grid.nearestX(240), grid.nearestY(200), 0);
    uint8_t usable = grid.m_flags[n];
    EXPECT_EQ(usable, F::Usable);

    // An open owner records; the arrays change when it ends.
    grid.beginOwner(65536);
    grid.blockRange(0, 600, 600, 600, 600, F::Blocked, nullptr);
    EXPECT_EQ(grid.m_flags[n], usable);
    EXPECT_EQ(grid.m_ownerMask[n], uint32_t(F::Blocked));
    EXPECT_EQ(grid.m_ownerTouched, std::vector<uint32_t>{uint32_t(n)});
    grid.endOwner(false, false);
    EXPECT_EQ(grid.m_flags[n], usable | F::Blocked);
    EXPECT_EQ(grid.m_ownerMask[n], 0u);
    EXPECT_EQ(grid.m_marks[65536].size(), 1u);

    grid.beginOwner(131072);
    grid.blockRange(0, 600, 600, 600, 600, F::Blocked | F::ViaUp, nullptr);
    grid.endOwner(false, false);
    grid.removeOwner(65536);
    EXPECT_EQ(grid.m_flags[n], usable | F::Blocked | F::ViaUp);
    // A bit set with no owner open once the node has a slot stays too.
    grid.blockRange(0, 600, 600, 600, 600, F::Costed, nullptr);
    grid.removeOwner(131072);
    EXPECT_EQ(grid.m_flags[n], usable | F::Costed);

    // A bit set before any owner came stays; removing unknown owners does nothing.
    grid.blockRange(0, 240, 240, 200, 200, F::EdgeY, nullptr);
    grid.beginOwner(7);
    grid.blockRange(0, 240, 240, 200, 200, F::EdgeY | F::EdgeX, nullptr);
    grid.endOwner(false, false);
    grid.removeOwner(7);
    grid.removeOwner(8);
    EXPECT_EQ(grid.m_flags[m], F::Usable | F::EdgeY);

    // Ended twice, an owner keeps both sets of marks and loses both.
    grid.beginOwner(9);
    grid.addMetalObstacle(2, Rect(100, 100, 120, 120), false);
    grid.endOwner(false, false);
    grid.beginOwner(9);
    grid.addMetalObstacle(2, Rect(900, 900, 920, 920), false);
    grid.endOwner(false, false);
    rtGrid3D clean(g.tech, Rect(0, 0, 1200, 1200), 0, 2, {}, 0, false, nullptr);
    EXPECT_NE(grid.m_flags, clean.m_flags);
    grid.removeOwner(9);
    clean.m_flags[n] |= F::Costed;
    clean.m_flags[m] |= F::EdgeY;
    EXPECT_EQ(grid.m_flags, clean.m_flags);
    EXPECT_EQ(grid.m_removed, 2u);
    EXPECT_EQ(grid.m_metalOwner[2], (std::vector<int>{-2, -2}));

    // An owner that never ended cannot be removed: its entries stay.
    grid.beginOwner(11);
    grid.addMetalObstacle(1, Rect(500, 500, 520, 520), false);
    grid.m_owner = -1;
    grid.removeOwner(11);
    EXPECT_EQ(grid.m_metalOwner[1], std::vector<int>{11});
}

TEST(rtGrid3DOwners, softOwners)
{
    rtGridTech g;
    rtGrid3D grid(g.tech, Rect(0, 0, 1200, 1200), 0, 2, {}, 0, false, nullptr);
    grid.m_softOwners = true;
    size_t n = grid.node(grid.nearestX(600), grid.nearestY(600), 1);
    auto mark = [&](int id, uint8_t bits) {
        grid.beginOwner(id);
        grid.blockRange(1, 600, 600, 600, 600, bits, nullptr);
        grid.endOwner(false, false);
    };
    mark(65536 + 5, F::Blocked | F::EdgeX | F::ViaDown);
    mark(131072 + 1, F::Blocked | F::EdgeY);
    mark(196608, F::ViaUp); // low bits 0: hard
    EXPECT_EQ(grid.m_flags[n], F::Usable | F::ViaUp);
    EXPECT_EQ(grid.softNode(n), 2);
    EXPECT_EQ(grid.softEdge(n, true), 1);
    EXPECT_EQ(grid.softEdge(n, false), 1);
    EXPECT_EQ(grid.softVia(n, true), 0);
    EXPECT_EQ(grid.softVia(n, false), 1);
    EXPECT_EQ(grid.softNode(n + 1), 0);
    // Skipped soft owners no longer count.
    grid.setSkip(65536, 131071);
    EXPECT_EQ(grid.softNode(n), 1);
    EXPECT_EQ(grid.softVia(n, false), 0);
    EXPECT_EQ(grid.flagsAt(n, 0), F::Usable | F::ViaUp);
    grid.removeOwner(131072 + 1);
    EXPECT_EQ(grid.softNode(n), 0);
    grid.m_softOwners = false;
    EXPECT_EQ(grid.softEdge(n, true), 0);
}

TEST(rtGrid3DOwners, skipRanges)
{
    rtGridTech g;
    rtGrid3D grid(g.tech, Rect(0, 0, 1200, 1200), 0, 2, {}, 0, false, nullptr);
    size_t n = grid.node(grid.nearestX(600), grid.nearestY(600), 0);
    auto mark = [&](int id, uint8_t bits) {
        grid.beginOwner(id);
        grid.blockRange(0, 600, 600, 600, 600, bits, nullptr);
        grid.endOwner(false, false);
    };
    mark(65536, F::Blocked);
    mark(65537, F::Blocked | F::EdgeX);
    mark(131072, F::EdgeX);
    grid.setSkip(65536, 131071);
    EXPECT_EQ(grid.flagsAt(n, 0), F::Usable | F::EdgeX);
    EXPECT_EQ(grid.m_skipNodes.size(), 1u);
    // The same range again rebuilds nothing.
    grid.m_skipCounts[0][0] = 42;
    grid.setSkip(65536, 131071);
    EXPECT_EQ(grid.m_skipCounts[0][0], 42);
    grid.m_skipCounts[0][0] = 0;
    grid.setSkip(65536, 131071 - 1);
    // An empty range: no records.
    grid.setSkip(5, 4);
    EXPECT_FALSE(grid.m_skipOn);
    EXPECT_TRUE(grid.m_skipNodes.empty());
    EXPECT_EQ(grid.flagsAt(n, 0), F::Usable | F::Blocked | F::EdgeX);

    // Marks added inside an installed range keep the record current.
    grid.setSkip(131072, 196607);
    mark(131073, F::ViaUp);
    EXPECT_EQ(grid.flagsAt(n, 0), F::Usable | F::Blocked | F::EdgeX);
    EXPECT_EQ(grid.m_flags[n] & F::ViaUp, F::ViaUp);
    mark(65538, F::ViaDown);
    EXPECT_EQ(grid.flagsAt(n, 0), F::Usable | F::Blocked | F::EdgeX | F::ViaDown);
    grid.removeOwner(131073);
    grid.removeOwner(65536);
    grid.removeOwner(65537);
    EXPECT_EQ(grid.flagsAt(n, 0), F::Usable | F::ViaDown);
    grid.clearSkipped();
    EXPECT_EQ(grid.flagsAt(n, 0), F::Usable | F::EdgeX | F::ViaDown);
}

// More marks than a counter holds: the bit stays set for good, skipped or not.
TEST(rtGrid3DOwners, saturatedCountersNeverHideAnObstacle)
{
    rtGridTech g;
    rtGrid3D grid(g.tech, Rect(0, 0, 1200, 1200), 0, 2, {}, 0, false, nullptr);
    size_t n = grid.node(grid.nearestX(600), grid.nearestY(600), 0);
    for (int part = 1; part <= 300; ++part) {
        grid.beginOwner(65536 + part);
        grid.blockRange(0, 600, 600, 600, 600, F::Blocked, nullptr);
        grid.endOwner(false, false);
    }
    grid.setSkip(65536, 131071);
    EXPECT_EQ(grid.flagsAt(n, 0) & F::Blocked, F::Blocked);
    for (int part = 1; part <= 300; ++part)
        grid.removeOwner(65536 + part);
    EXPECT_EQ(grid.flagsAt(n, 0) & F::Blocked, F::Blocked);
    grid.clearSkipped();
    EXPECT_EQ(grid.m_flags[n] & F::Blocked, F::Blocked);
}

// Removed entries are compacted away once more than 2048 are pending.
TEST(rtGrid3DOwners, compactionAfterTwoThousandFortyEightRemovals)
{
    rtGridTech g;
    rtGrid3D grid(g.tech, Rect(0, 0, 1200, 1200), 0, 2, {}, 0, false, nullptr);
    grid.addMetalObstacle(1, Rect(10, 10, 20, 20), false);
    grid.beginOwner(65536);
    for (int k = 0; k < 2048; ++k)
        grid.addMetalObstacle(0, Rect(k % 1000, k / 4, k % 1000 + 5, k / 4 + 5), false);
    grid.endOwner(false, false);
    grid.beginOwner(131072);
    grid.addMetalObstacle(2, Rect(50, 50, 60, 60), false);
    grid.addMetalObstacle(2, Rect(70, 50, 80, 60), false);
    grid.endOwner(false, false);
    grid.indexObstacles();
    grid.removeOwner(65536);
    grid.compactOwners(false);
    EXPECT_EQ(grid.m_removed, 2048u);
    EXPECT_EQ(grid.m_metalObstacles[0].size(), 2048u);

    grid.beginOwner(196608);
    grid.addCutObstacle(0, Rect(300, 300, 310, 310));
    grid.endOwner(false, false);
    EXPECT_EQ(grid.m_removed, 2048u);
    grid.removeOwner(196608);
    grid.compactOwners(false);
    EXPECT_EQ(grid.m_removed, 0u);
    EXPECT_TRUE(grid.m_metalObstacles[0].empty());
    EXPECT_TRUE(grid.m_cutObstacles[0].empty());
    EXPECT_EQ(grid.m_metalObstacles[1].size(), 1u);
    EXPECT_EQ(grid.m_metalBuckets[0].count, 0);
    // Only owned entries are listed, in family, list and entry order.
    ASSERT_EQ(grid.m_items.size(), 1u);
    const std::vector<rtGrid3D::ItemRef>& refs = grid.m_items[131072];
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(refs[0].kind, 0);
    EXPECT_EQ(refs[0].list, 2);
    EXPECT_EQ(refs[0].index, 0u);
    EXPECT_EQ(refs[1].index, 1u);
}

// An owner's line ends and merged wide metal come out as the whole-lattice
// passes make them, and go again with the owner.
TEST(rtGrid3DOwners, keepoutsAndWideMetalOfAnOwner)
{
    rtGridTech g;
    std::vector<Rect> m1{Rect(100, 100, 400, 140), Rect(600, 300, 640, 700), Rect(700, 700, 1000, 735),
                         Rect(800, 735, 1000, 770)};
    std::vector<Rect> m2{Rect(300, 900, 700, 1060), Rect(500, 940, 900, 1100)};
    rtGrid3D owned = makeGrid(g.tech);
    rtGrid3D whole = makeGrid(g.tech);
    rtGrid3D empty = makeGrid(g.tech);
    owned.addMetalObstacle(2, Rect(50, 1200, 90, 1250), false);
    whole.addMetalObstacle(2, Rect(50, 1200, 90, 1250), false);
    empty.addMetalObstacle(2, Rect(50, 1200, 90, 1250), false);
    whole.addEolKeepouts();
    empty.addEolKeepouts();
    owned.addEolKeepouts();
    owned.beginOwner(65536 + 3);
    for (const Rect& r : m1) {
        owned.addMetalObstacle(0, r, false);
        whole.addMetalObstacle(0, r, false);
    }
    for (const Rect& r : m2) {
        owned.addMetalObstacle(1, r, false);
        whole.addMetalObstacle(1, r, false);
    }
    owned.endOwner(true, true);
    whole.addEolKeepouts();
    whole.addMergedWide();
    std::string why;
    EXPECT_TRUE(owned.sameAs(whole, &why)) << why;
    EXPECT_EQ(tableList(owned, 1), tableList(whole, 1));
    EXPECT_FALSE(owned.m_eolKeepouts[0].empty());

    owned.removeOwner(65536 + 3);
    owned.compactOwners(true);
    empty.m_tableFlags.assign(empty.m_flags.size(), 0);
    empty.m_wideFlags.assign(empty.m_flags.size(), 0);
    empty.m_eolFlags.assign(empty.m_flags.size(), 0);
    EXPECT_TRUE(owned.sameAs(empty, &why)) << why;
    EXPECT_TRUE(tableList(owned, 1).empty());
}

} // namespace

// Marking while an owner is open goes to the owner only for the grid's own
// four arrays: a caller's array is marked at once and no grid array takes
// the bits. An owner begun over one left open loses nothing of later owners.
TEST(rtGrid3DOwners, recordingEdges)
{
    rtGridTech g;
    rtGrid3D grid(g.tech, Rect(0, 0, 1200, 1200), 0, 2, {}, 0, false, nullptr);
    size_t n = grid.node(grid.nearestX(600), grid.nearestY(600), 0);
    rtGrid3D clean(g.tech, Rect(0, 0, 1200, 1200), 0, 2, {}, 0, false, nullptr);

    std::vector<uint8_t> mine(grid.m_flags.size(), 0);
    grid.beginOwner(65536);
    grid.blockRange(0, 600, 600, 600, 600, F::Blocked, &mine);
    EXPECT_EQ(mine[n], uint8_t(F::Blocked));
    grid.endOwner(false, false);
    EXPECT_EQ(grid.m_flags, clean.m_flags);
    EXPECT_TRUE(std::all_of(grid.m_wideFlags.begin(), grid.m_wideFlags.end(), [](uint8_t b) { return b == 0; }));

    grid.beginOwner(131072);
    grid.blockRange(0, 600, 600, 600, 600, F::ViaUp, nullptr);
    grid.beginOwner(196608);
    grid.blockRange(0, 600, 600, 600, 600, F::Blocked, nullptr);
    grid.endOwner(false, false);
    EXPECT_EQ(grid.m_flags[n] & F::Blocked, F::Blocked);
    EXPECT_EQ(grid.m_flags[n] & F::ViaUp, 0);
    grid.removeOwner(196608);
    EXPECT_EQ(grid.m_flags, clean.m_flags);
}
