#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "grMazeHeap.h"

namespace {

// The heap's order told plainly: the smaller number first, a negative zero
// equal to zero, any NaN after every number; equal estimates by state.
bool mazeHeapReferenceBefore(const grMazeHeap::Entry& a, const grMazeHeap::Entry& b)
{
    const bool an = std::isnan(a.first), bn = std::isnan(b.first);
    if (an != bn)
        return bn;
    if (!an && a.first != b.first)
        return a.first < b.first;
    return a.second < b.second;
}

} // namespace

// Every pop, between pushes too, gives the least entry still held, whatever
// the estimates' bits: signed zeros, denormals, infinities, NaNs of either
// sign, negatives, and many equal estimates left to the state.
TEST(grMazeHeap, PopsInOrderWhateverTheBits)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double pool[] = {0.0,  -0.0, 1.0,   -1.0, 0.5,  -0.5, 1e-310, -1e-310, 4.9e-324, -4.9e-324,
                           inf,  -inf, nan,   -nan, 1e300, -1e300, 2.0, 2.0, 1.0, 0.0};
    std::mt19937 rng(77);
    for (int round = 0; round < 400; ++round) {
        std::vector<grMazeHeap::Entry> heap, held;
        const int ops = 1 + int(rng() % 60);
        for (int k = 0; k < ops; ++k) {
            if (!held.empty() && rng() % 3 == 0) {
                const auto least = std::min_element(held.begin(), held.end(), mazeHeapReferenceBefore);
                const grMazeHeap::Entry got = grMazeHeap::pop(heap);
                ASSERT_EQ(got.second, least->second) << "round " << round << " op " << k;
                ASSERT_TRUE(got.first == least->first || (std::isnan(got.first) && std::isnan(least->first)));
                held.erase(least);
                continue;
            }
            // States unique per heap, so that the least entry is one entry.
            const grMazeHeap::Entry e{pool[rng() % std::size(pool)], size_t(k) * 7919 % 101 + 101 * size_t(k / 101)};
            grMazeHeap::push(heap, e);
            held.push_back(e);
        }
        std::sort(held.begin(), held.end(), mazeHeapReferenceBefore);
        for (const grMazeHeap::Entry& want : held) {
            ASSERT_FALSE(heap.empty());
            ASSERT_EQ(grMazeHeap::pop(heap).second, want.second) << "round " << round;
        }
        EXPECT_TRUE(heap.empty());
    }
}
