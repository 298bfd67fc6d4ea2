#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "grOrderedRun.h"
#include "grPool.h"

namespace {

// Items over random boxes of a grid, each folding its number into every cell
// of its box and of one of a few keys: an order that breaks a wait shows in
// the cells.
struct Folds {
    static constexpr int kSide = 24;
    struct Item {
        int x0, y0, x1, y1;
        int key;
    };
    std::vector<Item> items;
    std::vector<uint64_t> cells = std::vector<uint64_t>(size_t(kSide) * kSide, 1);
    std::vector<uint64_t> keys = std::vector<uint64_t>(5, 1);

    explicit Folds(unsigned seed, int count, int reach)
    {
        std::mt19937 rng(seed);
        for (int i = 0; i < count; ++i) {
            const int x = int(rng() % kSide), y = int(rng() % kSide);
            items.push_back({x - int(rng() % unsigned(reach)), y - int(rng() % unsigned(reach)),
                             x + int(rng() % unsigned(reach)), y + int(rng() % unsigned(reach)), int(rng() % 5)});
        }
    }
    void claim(grOrderedRun& order) const
    {
        for (const Item& it : items) {
            ASSERT_TRUE(order.beginItem());
            order.claimBox(it.x0, it.y0, it.x1, it.y1);
            order.claimKey(&keys[size_t(it.key)]);
        }
    }
    void fold(size_t i)
    {
        const Item& it = items[i];
        for (int x = std::max(it.x0, 0); x <= std::min(it.x1, kSide - 1); ++x)
            for (int y = std::max(it.y0, 0); y <= std::min(it.y1, kSide - 1); ++y) {
                uint64_t& c = cells[size_t(x) * kSide + size_t(y)];
                c = c * 1099511628211ull + i;
            }
        uint64_t& k = keys[size_t(it.key)];
        k = k * 31 + i;
    }
};

// Any thread count leaves what the items' own order leaves, with boxes that
// reach past the grid, and the longest chain is measured as the claims make it.
TEST(grOrderedRun, LeavesWhatTheSerialOrderLeaves)
{
    for (const int reach : {2, 6}) {
        Folds serial(9, 600, reach);
        for (size_t i = 0; i < serial.items.size(); ++i)
            serial.fold(i);
        for (const int threads : {1, 2, 8}) {
            Folds f(9, 600, reach);
            grOrderedRun order(Folds::kSide, Folds::kSide);
            f.claim(order);
            EXPECT_EQ(order.items(), 600u);
            EXPECT_GE(order.depth(), 1u);
            EXPECT_LE(order.depth(), 600u);
            grPool pool(threads);
            std::atomic<size_t> polls{0};
            const std::thread::id caller = std::this_thread::get_id();
            EXPECT_TRUE(order.run(
                pool, [&](size_t i) { f.fold(i); },
                [&](size_t) {
                    EXPECT_EQ(std::this_thread::get_id(), caller);
                    ++polls;
                    return true;
                }));
            EXPECT_EQ(f.cells, serial.cells) << threads << " threads, reach " << reach;
            EXPECT_EQ(f.keys, serial.keys) << threads << " threads, reach " << reach;
            EXPECT_GE(polls.load(), 1u);
        }
    }
}

// The passes' own figures, not the tests' floor, while it lives.
struct OwnFigures {
    OwnFigures() { grOrderedRun::setTestFloor(0); }
    ~OwnFigures() { grOrderedRun::setTestFloor(2); }
};

// Three items on one cell wait for one another; disjoint ones do not.
TEST(grOrderedRun, DepthAndWorth)
{
    const OwnFigures own;
    EXPECT_EQ(grOrderedRun::least(4096), 4096u);
    grOrderedRun order(4, 4);
    for (int i = 0; i < 3; ++i) {
        order.beginItem();
        order.claimCell(1, 1);
    }
    EXPECT_EQ(order.depth(), 3u);
    order.clear();
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y) {
            order.beginItem();
            order.claimCell(x, y);
            order.claimCell(-1, 9); // off the grid: no claim
        }
    EXPECT_EQ(order.depth(), 1u);
    EXPECT_TRUE(order.worthThreads(16, 16));
    EXPECT_FALSE(order.worthThreads(17, 1));
    // A depth limit stops the claims; the run is then serial and complete.
    order.clear(1);
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i) {
        order.beginItem();
        order.claimBox(0, 0, 3, 3);
    }
    EXPECT_FALSE(order.worthThreads(1, 1));
    grPool pool(4);
    EXPECT_TRUE(order.run(pool, [&](size_t i) { seen.push_back(int(i)); }, [](size_t) { return true; }));
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
}

// A poll that says stop ends the run early; a throwing item reaches the
// caller; the pool serves the next run.
TEST(grOrderedRun, StopAndFailure)
{
    Folds f(4, 400, 3);
    grOrderedRun order(Folds::kSide, Folds::kSide);
    f.claim(order);
    // One thread: the poll comes between its batches, which are bounded.
    grPool one(1);
    std::atomic<size_t> ran{0};
    EXPECT_FALSE(order.run(
        one, [&](size_t) { ++ran; }, [](size_t done) { return done < 50; }));
    EXPECT_GE(ran.load(), 50u);
    EXPECT_LT(ran.load(), 100u);

    grPool pool(4);

    ran = 0;
    EXPECT_THROW(order.run(
                     pool,
                     [&](size_t i) {
                         if (i == 100)
                             throw std::runtime_error("item");
                         ++ran;
                     },
                     [](size_t) { return true; }),
                 std::runtime_error);
    EXPECT_LT(ran.load(), 400u);
    ran = 0;
    EXPECT_TRUE(order.run(pool, [&](size_t) { ++ran; }, [](size_t) { return true; }));
    EXPECT_EQ(ran.load(), 400u);
}

} // namespace
