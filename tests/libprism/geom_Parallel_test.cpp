#include "geom_Parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using prism_detail::parallelSort;

// Runs sorted apart and merged in slices give std::sort's sequence for a
// total order, on any thread count: runs of one element up to uneven runs of
// many, and elements that own memory (a slice moving elements its neighbour
// still compares against empties them).
TEST(geom_Parallel, sortGivesTheOneSortedSequence)
{
    struct SortCase {
        std::size_t n;
        int threads;
        std::size_t minRun;
    };
    const SortCase cases[] = {
        {0, 8, 1}, {1, 8, 1}, {7, 8, 1}, {1000, 8, 16384}, {20001, 2, 1000}, {20001, 3, 1000}, {30000, 8, 1000},
        {30000, 5, 10},
    };
    std::mt19937 rng(3);
    for (const SortCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " elements, " << c.threads << " threads");
        std::vector<std::string> v(c.n);
        for (std::size_t i = 0; i < c.n; ++i)
            v[i] = std::to_string(rng() % 500) + "/" + std::to_string(i); // many alike before the index
        std::vector<std::string> expected = v;
        std::sort(expected.begin(), expected.end());
        parallelSort(v, c.threads, std::less<std::string>(), c.minRun);
        EXPECT_EQ(v, expected);
    }
}
