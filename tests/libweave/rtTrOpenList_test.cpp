#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>

#include "rtTrOpenList.h"
#include "rt_trgrid.h"

namespace {

using Wave = rtTrGrid::Wave;

// The search's order over whole entries, judged by the standard heap: the
// moves the open list must make, ties included.
struct TrJudgeWorse {
    bool operator()(const Wave& a, const Wave& b) const
    {
        return std::make_tuple(a.cost, a.dist, -a.z, -a.pathCost) > std::make_tuple(b.cost, b.dist, -b.z, -b.pathCost);
    }
};

bool trSame(const Wave& a, const Wave& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.pathCost == b.pathCost && a.cost == b.cost
        && a.dist == b.dist && a.lastDirs == b.lastDirs;
}

std::string trText(const Wave& w)
{
    return std::to_string(w.x) + "," + std::to_string(w.y) + ",z" + std::to_string(w.z) + " cost "
        + std::to_string(w.cost) + " path " + std::to_string(w.pathCost) + " dist " + std::to_string(w.dist)
        + " dirs " + std::to_string(w.lastDirs);
}

} // namespace

// Random pushes and pops, drawn from a few values each so that ties are
// common and from the largest values each grid can give (far corner, whole
// extent as estimate, the longest simple path at the dearest step): the list
// gives the judge's entries in the judge's order, packed where the grid fits
// and whole where it does not.
TEST(rtTrOpenList, PopsAsOneHeapOfWholeEntries)
{
    struct Case {
        const char* name;
        std::vector<int> xs, ys;
        int layers;
        int drcFactor;
        cdb::Point centre;
        bool packed;
    } cases[] = {
        {"small clip", rtTrLines(0, 6400, 640), rtTrLines(0, 3200, 320), 3, 8, {3200, 1600}, true},
        {"far centre, wide gaps", {-900000000, 0, 5, 900000000}, {0, 1, 700000000}, 3, 8, {-2000000000, 2000000000},
         true},
        {"many layers, dear rules", rtTrLines(0, 64000, 640), {0, 640}, 40, 1 << 30, {0, 0}, true},
        {"gap beyond int", {-2000000000, 2000000000}, {0, 640}, 3, 8, {0, 0}, false},
        {"negative rule factor", rtTrLines(0, 6400, 640), {0, 640}, 3, -1, {0, 0}, false},
    };
    const rtGridTech t;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rtTrGrid g(t.tech);
        while (int(g.layerRules.size()) < c.layers)
            g.layerRules.push_back(g.layerRules.back());
        g.layerRules.resize(size_t(c.layers));
        rtTrLayOut(g, c.xs, c.ys);
        g.drcCostFactor = c.drcFactor;
        std::vector<Wave> judge;
        rtTrOpenList list(g, c.centre);
        ASSERT_EQ(list.packed(), c.packed);
        ASSERT_TRUE(list.empty());

        // The largest values of this grid.
        int64_t gap = 0, width = 0;
        auto span = [&gap](const std::vector<int>& v) {
            for (size_t i = 1; i < v.size(); ++i)
                gap = std::max<int64_t>(gap, std::abs(int64_t(v[i]) - v[i - 1]));
            return int64_t(*std::max_element(v.begin(), v.end())) - *std::min_element(v.begin(), v.end());
        };
        const int64_t estMax = span(g.xs) + span(g.ys) + span(g.zs) + 3;
        for (const rtTrGrid::LayerRules& r : g.layerRules)
            width = std::max<int64_t>(width, r.width);
        const int64_t step = gap * (12 + int64_t(std::max(c.drcFactor, 0)) + g.markerCostFactor) + 640 * width + 1;
        const int64_t pathMax = int64_t(g.nodes.size() - 1) * step;
        auto distOf = [&](int x, int y) {
            return int(std::min<int64_t>(std::abs(int64_t(g.xs[size_t(x)]) - c.centre.x)
                                             + std::abs(int64_t(g.ys[size_t(y)]) - c.centre.y),
                                         INT32_MAX));
        };

        std::mt19937 rng(7);
        auto pick = [&rng](int64_t top) { return rng() % 4 == 0 ? top : int64_t(rng() % 3); };
        int popped = 0;
        // Mixed, then pushes alone, so that the list moves to larger storage
        // while it holds entries.
        for (int round = 0; round < 9000; ++round) {
            if (!judge.empty() && round < 4000 && rng() % 5 < 2) {
                std::pop_heap(judge.begin(), judge.end(), TrJudgeWorse{});
                const Wave want = judge.back();
                judge.pop_back();
                ASSERT_FALSE(list.empty());
                const Wave got = list.pop();
                ASSERT_TRUE(trSame(got, want)) << "pop " << popped << ": " << trText(got) << ", not " << trText(want);
                ++popped;
                continue;
            }
            Wave w;
            w.x = rng() % 2 ? g.nx() - 1 : int(rng() % uint32_t(g.nx()));
            w.y = rng() % 2 ? g.ny() - 1 : int(rng() % uint32_t(g.ny()));
            w.z = rng() % 2 ? g.nz() - 1 : int(rng() % uint32_t(g.nz()));
            w.dist = distOf(w.x, w.y);
            w.pathCost = pick(pathMax);
            w.cost = w.pathCost + pick(estMax);
            w.lastDirs = uint8_t(rng() % 64);
            judge.push_back(w);
            std::push_heap(judge.begin(), judge.end(), TrJudgeWorse{});
            list.push(w);
        }
        while (!judge.empty()) {
            std::pop_heap(judge.begin(), judge.end(), TrJudgeWorse{});
            ASSERT_TRUE(trSame(list.pop(), judge.back()));
            judge.pop_back();
        }
        EXPECT_TRUE(list.empty());
        EXPECT_GT(popped, 1000);
    }
}
