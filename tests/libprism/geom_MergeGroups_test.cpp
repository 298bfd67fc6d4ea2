#include "geom_Attribution.h"
#include "geom_EdgeLayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <functional>
#include <numeric>
#include <random>
#include <vector>

// Parts grouped by their touching boxes, on the threads: ten thousand
// copies of one box (a run of copies longer than the stretches the threads
// take), a chain of touching boxes listed from its far end, and lone boxes
// of the first layer joined in pairs by the second layer's bridges. Every
// thread count gives the groups one thread gives: the copies, the chain,
// and each pair with its bridge.
TEST(geom_MergeGroups, TouchingGroupsAreTheSameOnAnyThreadCount)
{
    geom_EdgeLayer a, b;
    int id = 0;
    for (int i = 0; i < 10000; ++i)
        a.AddRect(0, 0, 10, 10, id++);
    for (int i = 8999; i >= 0; --i)
        a.AddRect(100 + 10 * i, 0, 110 + 10 * i, 10, id++);
    for (int i = 0; i < 9000; ++i)
        a.AddRect(50 * i, 1000, 50 * i + 10, 1010, id++);
    for (int j = 0; j < 4500; ++j)
        b.AddRect(100 * j + 5, 1005, 100 * j + 55, 1008, id++);
    const geom_EdgeLayer* const layers[] = {&a, &b};
    auto grouped = [&](int threads) {
        const prism_detail::PartGroups g = prism_detail::touchingGroups(layers, threads);
        std::vector<std::vector<unsigned>> out;
        for (std::size_t k = 0; k < g.size(); ++k)
            out.emplace_back(g[k].begin(), g[k].end());
        return out;
    };
    const auto one = grouped(1);
    ASSERT_EQ(one.size(), 4502u);
    EXPECT_EQ(one[0].size(), 10000u);
    EXPECT_EQ(one[1].size(), 9000u);
    EXPECT_EQ(one[1].front(), 10000u);
    const unsigned lone = 19000, bridges = 28000;
    for (unsigned j = 0; j < 4500; ++j)
        ASSERT_EQ(one[2 + j], (std::vector<unsigned>{lone + 2 * j, lone + 2 * j + 1, bridges + j})) << j;
    for (int threads : {3, 8})
        EXPECT_EQ(grouped(threads), one) << threads << " threads";
}

namespace {

// The groups of joining every pair of the boxes that meet (closed), each
// group's parts ascending, the groups by their first part.
std::vector<std::vector<unsigned>> groupsOfMeetingPairs(const std::vector<std::array<long long, 4>>& boxes)
{
    std::vector<unsigned> up(boxes.size());
    std::iota(up.begin(), up.end(), 0u);
    std::function<unsigned(unsigned)> root = [&](unsigned i) { return up[i] == i ? i : up[i] = root(up[i]); };
    for (unsigned i = 0; i < boxes.size(); ++i)
        for (unsigned j = i + 1; j < boxes.size(); ++j) {
            const auto &p = boxes[i], &q = boxes[j];
            if (p[0] <= q[2] && q[0] <= p[2] && p[1] <= q[3] && q[1] <= p[3])
                up[std::max(root(i), root(j))] = std::min(root(i), root(j));
        }
    std::map<unsigned, std::vector<unsigned>> byRoot;
    for (unsigned i = 0; i < boxes.size(); ++i)
        byRoot[root(i)].push_back(i);
    std::vector<std::vector<unsigned>> groups;
    for (auto& [r, members] : byRoot)
        groups.push_back(members);
    return groups;
}

std::vector<std::vector<unsigned>> groupLists(const prism_detail::PartGroups& g)
{
    std::vector<std::vector<unsigned>> out;
    for (std::size_t k = 0; k < g.size(); ++k)
        out.emplace_back(g[k].begin(), g[k].end());
    return out;
}

} // namespace

// Grouping against joining every pair of parts whose boxes, a unit wider,
// meet: long wires crossing wires (they span the grid's cells, where they
// are joined without a look at each pair), wires side by side one, two and
// three units apart, crossed or not (one or two units apart they meet), small
// boxes among them, boxes over most of
// the plane (filed in no cell) and boxes crowded at two far corners (no
// cells at all). One and eight threads give the groups the pairs give.
TEST(geom_MergeGroups, TouchingGroupsAreThoseOfMeetingPairs)
{
    struct Layout {
        const char* name;
        int wires, boxes, huge;
        int spread;
        bool corners;
        bool oneWay = false; // every wire along x
    };
    const Layout layouts[] = {
        {"mesh of wires", 1500, 0, 0, 20000, false},
        {"wires side by side", 1500, 0, 0, 20000, false, true},
        {"wires and boxes", 800, 800, 0, 20000, false},
        {"boxes only", 0, 2000, 0, 6000, false},
        {"huge boxes among wires", 800, 400, 8, 20000, false},
        {"two far corners", 300, 600, 0, 3000, true},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        std::mt19937 rng(41);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        geom_EdgeLayer layer;
        std::vector<std::array<long long, 4>> boxes;
        auto add = [&](int x1, int y1, int x2, int y2) {
            if (l.corners && pick(0, 1))
                x1 += 1 << 29, y1 += 1 << 29, x2 += 1 << 29, y2 += 1 << 29;
            layer.AddRect(x1, y1, x2, y2, int(boxes.size()));
            boxes.push_back({x1 - 1LL, y1 - 1LL, x2 + 1LL, y2 + 1LL});
        };
        for (int i = 0; i < l.wires; ++i) {
            // Along the lines of a coarse lattice, so that many cross; every
            // tenth one to three units beside such a line instead.
            const int length = pick(l.spread / 8, l.spread / 3), at = pick(0, l.spread / 40) * 40;
            const int from = pick(0, l.spread - length);
            const int side = i % 10 == 9 ? 10 + pick(1, 3) : 0;
            if (l.oneWay || pick(0, 1))
                add(from, at + 20 + side, from + length, at + 30 + side);
            else
                add(at + 20 + side, from, at + 30 + side, from + length);
        }
        for (int i = 0; i < l.boxes; ++i) {
            const int x = pick(0, l.spread), y = pick(0, l.spread);
            add(x, y, x + pick(0, 60), y + pick(0, 60));
        }
        for (int i = 0; i < l.huge; ++i) {
            const int x = pick(0, l.spread / 10), y = pick(0, l.spread / 10);
            add(x, y, x + l.spread / 2 + pick(0, l.spread / 3), y + pick(0, 40));
        }
        const auto want = groupsOfMeetingPairs(boxes);
        ASSERT_GT(want.size(), 1u);
        ASSERT_LT(want.size(), boxes.size());
        const geom_EdgeLayer* const layers[] = {&layer};
        for (int threads : {1, 8})
            EXPECT_EQ(groupLists(prism_detail::touchingGroups(layers, threads)), want) << threads << " threads";
    }
}

// As above on a thousand small layouts on a fine lattice: wires across
// the whole layout (they start and end where the grid's cells do, so two of
// them side by side meet in no cell that only one of them spans), boxes
// meeting at a corner or along an edge only, boxes of no width, and a
// margin of zero to three units in x and y.
TEST(geom_MergeGroups, TouchingGroupsOfSmallLayoutsAreThoseOfMeetingPairs)
{
    std::mt19937 rng(7);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int layout = 0; layout < 1000; ++layout) {
        const int side = pick(3, 40), growX = pick(0, 3) / 2 * pick(1, 3), growY = pick(0, 3) / 2 * pick(1, 3);
        geom_EdgeLayer layer;
        std::vector<std::array<long long, 4>> boxes;
        for (int i = 0, n = pick(2, 12); i < n; ++i) {
            std::array<int, 4> b;
            const int kind = pick(0, 2), at = pick(0, side), width = pick(0, 2);
            if (kind == 0)
                b = {0, at, side, at + width};
            else if (kind == 1)
                b = {at, 0, at + width, side};
            else {
                const int x = pick(0, side);
                b = {x, at, x + pick(0, 5), at + pick(0, 5)};
            }
            layer.AddRect(b[0], b[1], b[2], b[3], i);
            boxes.push_back({b[0] - 1LL - growX, b[1] - 1LL - growY, b[2] + 1LL + growX, b[3] + 1LL + growY});
        }
        const auto want = groupsOfMeetingPairs(boxes);
        const geom_EdgeLayer* const layers[] = {&layer};
        for (int threads : {1, 8})
            ASSERT_EQ(groupLists(prism_detail::touchingGroups(layers, threads, growX, growY)), want)
                << "layout " << layout << ", " << threads << " threads";
    }
}

// Boxes at the low end of the coordinate range grown past the int range
// (a slanted layer sized along x alone by almost 2^30 widens them by 2^30
// + 1), next to one another, and a long box far off that makes the grid's
// cells larger than they are: the two meet, whether grown along x or y.
TEST(geom_MergeGroups, TouchingGroupsOfBoxesGrownPastTheIntRange)
{
    constexpr int kLow = -(1 << 30), kHigh = 1 << 30, kGrow = (1 << 30) + 1;
    for (bool alongX : {true, false}) {
        SCOPED_TRACE(alongX ? "along x" : "along y");
        geom_EdgeLayer layer;
        auto add = [&](int x1, int y1, int x2, int y2, int part) {
            if (alongX)
                layer.AddRect(x1, y1, x2, y2, part);
            else
                layer.AddRect(y1, x1, y2, x2, part);
        };
        add(kLow, 0, kLow + 1, 1, 0);
        add(kLow, 2, kLow + 1, 3, 1);
        add(kLow, kHigh - 10, kHigh, kHigh, 2);
        const geom_EdgeLayer* const layers[] = {&layer};
        const std::vector<std::vector<unsigned>> want{{0, 1}, {2}};
        const int growX = alongX ? kGrow : 3, growY = alongX ? 3 : kGrow;
        for (int threads : {1, 8})
            EXPECT_EQ(groupLists(prism_detail::touchingGroups(layers, threads, growX, growY)), want)
                << threads << " threads";
    }
}
