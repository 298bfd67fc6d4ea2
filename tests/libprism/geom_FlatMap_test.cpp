#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <unordered_map>

#include "geom_FlatMap.h"

// Against a standard map through growth, clearing and reuse: ids across the
// whole int range (negative ones, 0, INT_MIN, INT_MAX), clustered ids that
// collide in the probe sequence, position 0, and a second insert of an id
// that must keep the first position.
TEST(geom_FlatMap, AgreesWithAMapThroughGrowthReserveAndClear)
{
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> any(INT_MIN, INT_MAX), near(-40, 40);
    geom_FlatMap<int, unsigned> index;
    for (int round = 0; round < 3; ++round) {
        std::unordered_map<int, unsigned> expected;
        if (round == 2)
            index.reserve(5000);
        for (unsigned position = 0; position < 5000; ++position) {
            const int id = position % 3 == 0 ? any(rng) : position % 3 == 1 ? near(rng) * 65536 : near(rng);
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
            const int id = any(rng);
            EXPECT_EQ(index.contains(id), expected.count(id) == 1) << id;
        }
        index.clear();
        EXPECT_FALSE(index.find(0));
        EXPECT_EQ(index.size(), 0u);
    }
}
