#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <unordered_map>
#include <vector>

#include "geom_FlatMap.h"
#include "geom_IdIndex.h"

namespace {

// Against a standard map through growth, clearing and reuse: ids across the
// whole int range (negative ones, 0, INT_MIN, INT_MAX), clustered ids that
// collide in the probe sequence, position 0, ids made in order, an id held
// apart before the ids made in order grow over it, and a second insert of
// an id that must keep the first position.
template <class Index>
void agreesWithAMap()
{
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> any(INT_MIN, INT_MAX), near(-40, 40);
    Index index;
    for (int round = 0; round < 3; ++round) {
        std::unordered_map<int, unsigned> expected;
        if (round == 2)
            index.reserve(5000);
        expected.try_emplace(4000, 9u);
        index.tryEmplace(4000, 9u);
        for (unsigned position = 0; position < 5000; ++position) {
            const int id = position % 4 == 0   ? any(rng)
                           : position % 4 == 1 ? near(rng) * 65536
                           : position % 4 == 2 ? near(rng)
                                               : int(position * 2);
            expected.try_emplace(id, position);
            index.tryEmplace(id, position);
        }
        for (int id : {INT_MIN, INT_MAX, 0, -1}) {
            expected.try_emplace(id, 7u);
            index.tryEmplace(id, 7u);
        }
        ASSERT_EQ(index.size(), expected.size());
        for (const auto& [id, position] : expected) {
            const unsigned* found = index.find(id);
            ASSERT_TRUE(found) << id;
            EXPECT_EQ(*found, position) << id;
        }
        for (int i = 0; i < 2000; ++i) {
            const int id = i % 2 ? any(rng) : i * 5;
            EXPECT_EQ(index.contains(id), expected.count(id) == 1) << id;
        }
        index.clear();
        EXPECT_FALSE(index.find(0));
        EXPECT_FALSE(index.find(4000));
        EXPECT_EQ(index.size(), 0u);
    }
}

} // namespace

TEST(geom_FlatMap, AgreesWithAMapThroughGrowthReserveAndClear)
{
    agreesWithAMap<geom_FlatMap<int, unsigned>>();
    agreesWithAMap<geom_IdIndex>();
}

// Ids numbered on from where a session's count stood: the index's array
// starts at the first id and grows below it as well as above, so every
// entry must still be found at its own position (and absent ids not found)
// whichever way the runs go.
TEST(geom_FlatMap, IdIndexRunsFromAnyStart)
{
    struct run {
        int from;
        int step;
        int count;
    };
    const std::vector<std::vector<run>> cases = {
        {{3000000, 1, 5000}},                              // on from an offset
        {{3000000, -1, 5000}},                             // down from it
        {{3000000, 1, 3000}, {2999999, -1, 3000}},         // on, then below the start
        {{3000000, 1, 100}, {1000, 1, 5000}},              // a run far below the start
        {{5, 1, 10}, {2, -1, 3}, {40, 3, 2000}},           // down to 0 and sparse
        {{INT_MAX - 3000, 1, 3001}, {INT_MAX - 6000, 2, 1500}}, // up to INT_MAX
        {{4000000, -4, 20000}},                            // down, at the array's budget
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        geom_IdIndex index;
        std::unordered_map<int, unsigned> expected;
        unsigned position = 0;
        for (const run& r : cases[c])
            for (int k = 0; k < r.count; ++k, ++position) {
                const int id = r.from + k * r.step;
                EXPECT_EQ(index.tryEmplace(id, position), expected.try_emplace(id, position).second) << c;
            }
        ASSERT_EQ(index.size(), expected.size()) << c;
        for (const auto& [id, at] : expected) {
            const unsigned* found = index.find(id);
            ASSERT_TRUE(found) << c << " " << id;
            EXPECT_EQ(*found, at) << c << " " << id;
        }
        for (const run& r : cases[c])
            for (long long probe : {r.from - 7919LL, r.from + 7919LL})
                if (probe <= INT_MAX) {
                    const int id = int(probe);
                    EXPECT_EQ(index.contains(id), expected.count(id) == 1) << c << " " << id;
                }
    }
}
