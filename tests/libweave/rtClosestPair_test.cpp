#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "rtClosestPair.h"

namespace {

// The all-pairs loop whose answer, ties included, the ordered search keeps.
void closestByAllPairs(const std::vector<cdb::Point>& from, const std::vector<cdb::Point>& to, cdb::Point& a,
                       cdb::Point& b)
{
    a = from.front();
    b = to.front();
    int64_t best = INT64_MAX;
    for (const cdb::Point& p : from)
        for (const cdb::Point& q : to) {
            const int64_t d = std::llabs(int64_t(p.x) - q.x) + std::llabs(int64_t(p.y) - q.y);
            if (d < best) {
                best = d;
                a = p;
                b = q;
            }
        }
}

TEST(rtClosestPair, sameAnswerAsAllPairsTiesIncluded)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 400; ++round) {
        // Small spans make many equal distances and repeated points; the
        // last rounds use coordinates near the ends of the int range.
        const int span = round < 300 ? 1 + round % 12 : 2000000000;
        std::uniform_int_distribution<int> coord(-span, span), count(1, 40);
        std::vector<cdb::Point> from(size_t(count(rng))), to(size_t(count(rng)));
        // Every fifth round the set lies on one row: a long, thin grid.
        const bool onRow = round % 5 == 4;
        for (auto* set : {&from, &to})
            for (cdb::Point& p : *set)
                p = cdb::Point(coord(rng), onRow && set == &to ? 7 : coord(rng));
        cdb::Point a, b, wantA, wantB;
        rtClosestPair(to).find(from, a, b);
        closestByAllPairs(from, to, wantA, wantB);
        ASSERT_EQ(a, wantA) << "round " << round;
        ASSERT_EQ(b, wantB) << "round " << round;
    }
}

} // namespace
