// Placing clip-edge crossings on tracks: one common track per run when one
// is free in all its slots, else each crossing its nearest free track;
// longest runs first.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <numeric>
#include <random>
#include <vector>

#include "rtPlaceCrossings.h"

namespace {

rtEdgeSlot crossSlot(std::vector<int> tracks, std::vector<int> owners = {})
{
    rtEdgeSlot s;
    s.tracks = std::move(tracks);
    s.owners = owners.empty() ? std::vector<int>(s.tracks.size(), -1) : std::move(owners);
    return s;
}

rtCrossRun crossRun(int net, int wanted, int64_t length, std::vector<int> edgeSlots)
{
    rtCrossRun r;
    r.net = net;
    r.wanted = wanted;
    r.length = length;
    r.slots = std::move(edgeSlots);
    return r;
}

} // namespace

// The edge cases: a run of two slots shares the track free in both and is
// counted; the longer run wins a contested track, the earlier on equal
// lengths; equal distances take the lower track; a track owned by the run's
// own net is usable, a blocked one never; no common track places each
// crossing alone and is not counted.
TEST(rtPlaceCrossings, commonTrackOrderAndTies)
{
    struct Case {
        const char* what;
        std::vector<rtEdgeSlot> edgeSlots;
        std::vector<rtCrossRun> runs;
        std::vector<std::vector<int>> placed;
        int oneTrack;
    };
    const std::vector<Case> cases = {
        {"two edgeSlots share the free track nearest wanted",
         {crossSlot({10, 20, 30}, {-1, -2, -1}), crossSlot({10, 20, 30}, {-2, -1, -1})},
         {crossRun(4, 18, 100, {0, 1})},
         {{2, 2}},
         1},
        {"no common track: each crossing alone, not counted",
         {crossSlot({10, 20}, {-1, -2}), crossSlot({10, 20}, {-2, -1})},
         {crossRun(4, 12, 100, {0, 1})},
         {{0, 1}},
         0},
        {"the longer run gets the contested track",
         {crossSlot({10, 20})},
         {crossRun(1, 10, 5, {0}), crossRun(2, 10, 9, {0})},
         {{1}, {0}},
         0},
        {"equal lengths: the earlier run",
         {crossSlot({10, 20})},
         {crossRun(1, 10, 7, {0}), crossRun(2, 10, 7, {0})},
         {{0}, {1}},
         0},
        {"equal distances: the lower track",
         {crossSlot({10, 20}), crossSlot({10, 20})},
         {crossRun(1, 15, 7, {0}), crossRun(2, 15, 7, {1})},
         {{0}, {0}},
         0},
        {"own net's track usable, blocked and others' not",
         {crossSlot({10, 20, 30}, {7, -2, 3})},
         {crossRun(7, 30, 1, {0}), crossRun(8, 30, 1, {0})},
         {{0}, {-1}},
         0},
        {"a track missing from one slot is no common track",
         {crossSlot({10, 20}), crossSlot({20, 40})},
         {crossRun(1, 11, 3, {0, 1})},
         {{1, 0}},
         1},
        {"a run with no edgeSlots and an empty slot",
         {crossSlot({})},
         {crossRun(1, 0, 3, {}), crossRun(2, 0, 3, {0})},
         {{}, {-1}},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<rtEdgeSlot> edgeSlots = c.edgeSlots;
        std::vector<std::vector<int>> placed = {{99}};
        EXPECT_EQ(rtPlaceCrossings(edgeSlots, c.runs, placed), c.oneTrack);
        EXPECT_EQ(placed, c.placed);
        for (size_t r = 0; r < c.runs.size(); ++r)
            for (size_t k = 0; k < c.runs[r].slots.size(); ++k) {
                if (placed[r][k] >= 0) {
                    EXPECT_EQ(edgeSlots[size_t(c.runs[r].slots[k])].owners[size_t(placed[r][k])], c.runs[r].net);
                }
            }
    }
}

// Random slots and runs: no track goes to two nets; a run placed on one
// common track has it in every slot; each taken track was free or the run's
// own when the run was served (longest first, stable); the count is the
// number of runs of two edgeSlots or more on one common track.
TEST(rtPlaceCrossings, randomSlotsKeepEveryRule)
{
    std::mt19937 rng(57);
    for (int round = 0; round < 300; ++round) {
        const int nSlots = 1 + int(rng() % 6);
        std::vector<rtEdgeSlot> edgeSlots(static_cast<size_t>(nSlots));
        for (rtEdgeSlot& s : edgeSlots) {
            for (int t = 0; t < 12; ++t)
                if (rng() % 3)
                    s.tracks.push_back(t * 10);
            for (size_t i = 0; i < s.tracks.size(); ++i) {
                const unsigned u = rng() % 10;
                s.owners.push_back(u < 6 ? -1 : u < 8 ? -2 : int(u % 3));
            }
        }
        const int nRuns = int(rng() % 9);
        std::vector<rtCrossRun> runs;
        for (int r = 0; r < nRuns; ++r) {
            std::vector<int> ss(static_cast<size_t>(nSlots));
            std::iota(ss.begin(), ss.end(), 0);
            std::shuffle(ss.begin(), ss.end(), rng);
            ss.resize(1 + rng() % size_t(nSlots));
            std::sort(ss.begin(), ss.end());
            runs.push_back(crossRun(int(rng() % 5), int(rng() % 120), int64_t(rng() % 4), ss));
        }
        std::vector<rtEdgeSlot> before = edgeSlots;
        std::vector<std::vector<int>> placed;
        const int oneTrack = rtPlaceCrossings(edgeSlots, runs, placed);
        ASSERT_EQ(placed.size(), runs.size());

        // Replay in service order to check each choice against the owners
        // as they were when the run was served.
        std::vector<size_t> order(runs.size());
        std::iota(order.begin(), order.end(), size_t(0));
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return runs[a].length > runs[b].length; });
        std::vector<rtEdgeSlot> now = before;
        std::map<std::pair<int, int>, int> taker;
        int counted = 0;
        auto usable = [&](int s, int t, int net) {
            const rtEdgeSlot& sl = now[size_t(s)];
            for (size_t i = 0; i < sl.tracks.size(); ++i)
                if (sl.tracks[i] == t)
                    return sl.owners[i] == -1 || sl.owners[i] == net;
            return false;
        };
        // The free track nearest wanted by brute force, lowest on ties.
        auto nearest = [&](const std::vector<int>& cands, int wanted) {
            int best = -1;
            for (int t : cands)
                if (best < 0 || std::abs(t - wanted) < std::abs(best - wanted) ||
                    (std::abs(t - wanted) == std::abs(best - wanted) && t < best))
                    best = t;
            return best;
        };
        for (size_t r : order) {
            const rtCrossRun& run = runs[r];
            ASSERT_EQ(placed[r].size(), run.slots.size());
            std::vector<int> common;
            for (int t : now[size_t(run.slots[0])].tracks) {
                bool all = true;
                for (int s : run.slots)
                    all = all && usable(s, t, run.net);
                if (all)
                    common.push_back(t);
            }
            const int shared = nearest(common, run.wanted);
            for (size_t k = 0; k < placed[r].size(); ++k) {
                const int s = run.slots[k];
                const int i = placed[r][k];
                int expect = shared;
                if (shared < 0) {
                    std::vector<int> own;
                    for (int t : now[size_t(s)].tracks)
                        if (usable(s, t, run.net))
                            own.push_back(t);
                    expect = nearest(own, run.wanted);
                }
                if (expect < 0) {
                    EXPECT_EQ(i, -1);
                    continue;
                }
                ASSERT_GE(i, 0);
                EXPECT_EQ(now[size_t(s)].tracks[size_t(i)], expect);
                const int owner = now[size_t(s)].owners[size_t(i)];
                EXPECT_TRUE(owner == -1 || owner == run.net) << "taken track was neither free nor the run's";
                auto [it, fresh] = taker.emplace(std::make_pair(s, i), run.net);
                EXPECT_TRUE(fresh || it->second == run.net) << "track given to two nets";
            }
            for (size_t k = 0; k < placed[r].size(); ++k)
                if (placed[r][k] >= 0)
                    now[size_t(run.slots[k])].owners[size_t(placed[r][k])] = run.net;
            if (shared >= 0 && run.slots.size() >= 2)
                ++counted;
        }
        EXPECT_EQ(oneTrack, counted);
        for (size_t s = 0; s < edgeSlots.size(); ++s)
            EXPECT_EQ(edgeSlots[s].owners, now[s].owners);
    }
}
