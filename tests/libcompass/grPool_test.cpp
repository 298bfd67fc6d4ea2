/*
 * Checks a thread pool whose run(n, fn) calls fn with the item indices 0 to n - 1 and returns when
 * the work is over. The calling thread takes items too, so a pool of 4 starts 3 workers, and a
 * single item or a pool of one stays on the caller. The tests count calls in variables the items
 * share and look at them after run has returned. The last test throws from items and expects the
 * exception in the caller, with the pool ready for another run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "grPool.h"
#include "kiv_exception.h"

namespace {

TEST(grPool, EachItemExactlyOnce)
{
    grPool pool(4);
    EXPECT_EQ(pool.workerThreads(), 3u);
    for (int round = 0; round < 3; ++round) {
        std::vector<std::atomic<int>> calls(1000);
        std::mutex m;
        std::set<std::thread::id> threads;
        pool.run(1000, [&](size_t i) {
            calls[i].fetch_add(1);
            std::lock_guard<std::mutex> lock(m);
            threads.insert(std::this_thread::get_id());
        });
        for (size_t i = 0; i < calls.size(); ++i)
            ASSERT_EQ(calls[i].load(), 1) << i;
        // Three workers and the caller make at most 4 ids; fewer is fine, since a quick thread may
        // take the others' share.
        EXPECT_LE(threads.size(), 4u);
    }
}

TEST(grPool, InlineInOrder)
{
    for (int n : {0, 1, 4}) {
        grPool pool(n);
        EXPECT_EQ(pool.workerThreads(), n > 1 ? size_t(n - 1) : 0u);
        const std::thread::id self = std::this_thread::get_id();
        std::vector<size_t> order;
        bool elsewhere = false;
        // No lock and no atomic here: record relies on run staying on the calling thread for 0 or
        // 1 items and for pools of 0 or 1.
        auto record = [&](size_t i) {
            order.push_back(i);
            elsewhere |= std::this_thread::get_id() != self;
        };
        pool.run(0, record);
        EXPECT_TRUE(order.empty());
        pool.run(1, record);
        EXPECT_EQ(order, std::vector<size_t>{0});
        if (n <= 1) {
            order.clear();
            pool.run(5, record);
            EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 3, 4}));
        }
        EXPECT_FALSE(elsewhere);
    }
}

TEST(grPool, NeverRanAndManyShortRuns)
{
    { grPool idle(8); }
    // Back-to-back runs: a worker must serve every generation however the
    // runs interleave with its return to sleep.
    grPool pool(4);
    std::atomic<long> sum{0};
    for (int r = 0; r < 20000; ++r)
        pool.run(2 + size_t(r % 5), [&](size_t i) { sum.fetch_add(long(i) + 1); });
    long want = 0;
    for (int r = 0; r < 20000; ++r) {
        const long n = 2 + r % 5;
        // Item i adds i + 1, so n items add n * (n + 1) / 2; a run of 5 adds 15.
        want += n * (n + 1) / 2;
    }
    EXPECT_EQ(sum.load(), want);
}

TEST(grPool, FailuresReachTheCaller)
{
    grPool pool(4);
    const std::thread::id self = std::this_thread::get_id();
    struct Case {
        const char* name;
        int kind; // 0 standard exception on any thread, 1 kivException on every item from 100,
                  // 2 the caller's own item
    };
    for (const Case& c : {Case{"standard", 0}, Case{"kiv, many", 1}, Case{"caller", 2}}) {
        std::atomic<bool> returned{false};
        std::atomic<bool> calledAfterReturn{false};
        std::atomic<int> calls{0};
        auto fn = [&](size_t i) {
            if (returned.load())
                calledAfterReturn.store(true);
            calls.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(20));
            if (c.kind == 0 && i == 300)
                throw std::runtime_error("item 300");
            if (c.kind == 1 && i >= 100)
                kivThrow("bad item", "grPool_test", 1);
            // Depends on the thread, not the index: the first item the caller takes throws,
            // whichever it is.
            if (c.kind == 2 && std::this_thread::get_id() == self)
                throw std::logic_error("caller");
        };
        bool caught = false;
        try {
            pool.run(100000, fn);
        } catch (kivException* e) {
            caught = c.kind == 1 && std::strcmp(e->message(), "bad item") == 0;
            // Thrown as a pointer, so the handler that catches it has to delete it.
            delete e;
        } catch (const std::runtime_error& e) {
            caught = c.kind == 0 && std::string(e.what()) == "item 300";
        } catch (const std::logic_error& e) {
            caught = c.kind == 2 && std::string(e.what()) == "caller";
        }
        returned.store(true);
        EXPECT_TRUE(caught) << c.name;
        EXPECT_LT(calls.load(), 100000) << c.name << ": items went on after the failure";
        // Gives a late worker time to call fn, which would then set calledAfterReturn.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(calledAfterReturn.load()) << c.name;

        // Still usable.
        std::atomic<int> again{0};
        pool.run(500, [&](size_t) { again.fetch_add(1); });
        EXPECT_EQ(again.load(), 500) << c.name;
    }
}

} // namespace
