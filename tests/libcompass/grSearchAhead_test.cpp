#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "grPool.h"
#include "grSearchAhead.h"

namespace {

// Every item searched once and committed once, in order, on the calling
// thread; a search begins only inside the window and after the item it
// follows, and sees every commit it is told had ended.
TEST(grSearchAhead, OrderWindowAndVisibility)
{
    const size_t n = 600;
    std::mt19937 rng(3);
    std::vector<size_t> after(n, SIZE_MAX);
    for (size_t k = 1; k < n; ++k)
        if (rng() % 3 == 0)
            after[k] = k - 1 - rng() % std::min<size_t>(k, 40);
    for (int threads : {1, 2, 8})
        for (size_t window : {1, 3, 16}) {
            grPool pool(threads);
            grSearchAhead ahead(window);
            std::unique_ptr<std::atomic<int>[]> searched(new std::atomic<int>[n]);
            std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[n]);
            for (size_t k = 0; k < n; ++k) {
                searched[k] = 0;
                done[k] = false;
            }
            std::vector<size_t> slotOf(n);
            std::atomic<bool> bad{false};
            size_t commits = 0;
            const std::thread::id caller = std::this_thread::get_id();
            const bool finished = ahead.run(
                pool, n, after,
                [&](size_t k, size_t slot, size_t seen) {
                    const bool inWindow = k < seen + window && (after[k] == SIZE_MAX || after[k] < seen);
                    bool sawAll = true;
                    for (size_t j = 0; j < seen; ++j)
                        sawAll = sawAll && done[j].load(std::memory_order_relaxed);
                    if (!inWindow || !sawAll || slot != k % window || seen > k)
                        bad = true;
                    slotOf[k] = slot;
                    ++searched[k];
                },
                [&](size_t i, size_t slot) {
                    if (i != commits++ || std::this_thread::get_id() != caller || searched[i] != 1 ||
                        slot != slotOf[i])
                        bad = true;
                    done[i] = true;
                    return true;
                });
            EXPECT_TRUE(finished);
            EXPECT_FALSE(bad) << threads << " " << window;
            EXPECT_EQ(commits, n);
            for (size_t k = 0; k < n; ++k)
                EXPECT_EQ(searched[k], 1) << k;
        }
}

// Searches that read cells while earlier commits write them, each commit
// checking the cells written since its search began and searching again
// when one of them was read, as rip-up and reroute does: the cells end as
// the serial order leaves them, whatever the thread count and window.
TEST(grSearchAhead, StaleSearchesMadeAgainMatchTheSerialOrder)
{
    const size_t n = 2000, cells = 24;
    const auto reach = [&](size_t k) { return std::pair<size_t, size_t>{k * 5 % cells, k * 5 % cells + 4}; };
    const auto writes = [&](size_t k) { return k * 7 % cells; };
    std::vector<int> serial(cells, 1);
    for (size_t k = 0; k < n; ++k) {
        const auto [lo, hi] = reach(k);
        int sum = 0;
        for (size_t c = lo; c < hi; ++c)
            sum += serial[c % cells];
        serial[writes(k)] = sum % 97 + 1;
    }
    for (int threads : {1, 2, 8})
        for (size_t window : {2, 32}) {
            grPool pool(threads);
            grSearchAhead ahead(window);
            std::vector<int> grid(cells, 1);
            const auto read = [&](size_t c) { return std::atomic_ref<int>(grid[c % cells]).load(); };
            std::vector<int> found(window);
            std::vector<size_t> seenOf(window);
            std::vector<size_t> written;
            size_t again = 0;
            ahead.run(
                pool, n, {},
                [&](size_t k, size_t slot, size_t seen) {
                    const auto [lo, hi] = reach(k);
                    int sum = 0;
                    for (size_t c = lo; c < hi; ++c)
                        sum += read(c);
                    found[slot] = sum;
                    seenOf[slot] = seen;
                },
                [&](size_t i, size_t slot) {
                    const auto [lo, hi] = reach(i);
                    bool stale = false;
                    for (size_t j = seenOf[slot]; j < i; ++j)
                        for (size_t c = lo; c < hi; ++c)
                            stale = stale || written[j] == c % cells;
                    int sum = found[slot];
                    if (stale) {
                        ++again;
                        sum = 0;
                        for (size_t c = lo; c < hi; ++c)
                            sum += grid[c % cells];
                    }
                    std::atomic_ref<int>(grid[writes(i)]).store(sum % 97 + 1);
                    written.push_back(writes(i));
                    return true;
                });
            EXPECT_EQ(grid, serial) << threads << " " << window;
            if (threads == 1) {
                EXPECT_EQ(again, 0u); // each search made just before its commit
            }
        }
}

TEST(grSearchAhead, StopsAndFailures)
{
    const size_t n = 300, window = 8;
    for (int threads : {1, 4}) {
        grPool pool(threads);
        grSearchAhead ahead(window);
        std::atomic<size_t> searches{0};
        size_t commits = 0;
        const auto search = [&](size_t, size_t, size_t) { ++searches; };
        // A commit that answers false: nothing after it is committed, and
        // no search begins past the window.
        EXPECT_FALSE(ahead.run(pool, n, {}, search, [&](size_t i, size_t) {
            ++commits;
            return i != 10;
        }));
        EXPECT_EQ(commits, 11u);
        EXPECT_LE(searches.load(), 11 + window);

        // A search that throws, on whichever thread it runs, and a commit
        // that throws: the first exception reaches the caller, no commit
        // follows the failed item.
        commits = 0;
        EXPECT_THROW(ahead.run(
                         pool, n, {},
                         [&](size_t k, size_t, size_t) {
                             if (k == 37)
                                 throw std::runtime_error("search");
                         },
                         [&](size_t i, size_t) {
                             EXPECT_LT(i, 37u);
                             ++commits;
                             return true;
                         }),
                     std::runtime_error);
        EXPECT_LE(commits, 37u);
        EXPECT_THROW(ahead.run(pool, n, {}, search,
                               [&](size_t i, size_t) {
                                   if (i == 20)
                                       throw std::runtime_error("commit");
                                   return true;
                               }),
                     std::runtime_error);

        // The pool and the object serve the next run whole.
        commits = 0;
        EXPECT_TRUE(ahead.run(pool, n, {}, search, [&](size_t, size_t) {
            ++commits;
            return true;
        }));
        EXPECT_EQ(commits, n);
        EXPECT_TRUE(ahead.run(pool, 0, {}, search, [&](size_t, size_t) { return false; }));
    }
}

} // namespace

namespace {

// Fewer items than the window, one of them waiting for an earlier commit:
// a worker that takes every item but that one may also take the job the
// calling thread would commit in; the commits are still made, the waiting
// search not left asleep.
TEST(grSearchAhead, CommitsWhenTheWorkersTakeEveryJob)
{
    std::atomic<bool> over{false};
    std::thread watchdog([&] {
        for (int t = 0; t < 200 && !over; ++t)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!over) {
            std::fprintf(stderr, "grSearchAhead.CommitsWhenTheWorkersTakeEveryJob: hung\n");
            std::abort();
        }
    });
    const std::vector<size_t> after{SIZE_MAX, 0, SIZE_MAX, SIZE_MAX};
    grPool pool(4);
    grSearchAhead ahead(8);
    for (int rep = 0; rep < 3000; ++rep) {
        size_t commits = 0;
        EXPECT_TRUE(ahead.run(
            pool, after.size(), after, [](size_t, size_t, size_t) {},
            [&](size_t, size_t) {
                ++commits;
                return true;
            }));
        EXPECT_EQ(commits, after.size());
    }
    over = true;
    watchdog.join();
}

} // namespace
