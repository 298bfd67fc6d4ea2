#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <unordered_map>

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
