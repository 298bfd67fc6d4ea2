#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>

#include "rtRoute3D.h"
#include "rt_gridtech.h"

// Allocations of at least t_threshold bytes made by the calling thread are
// counted, so that a test can see whether per-node arrays were allocated.
namespace {
thread_local size_t t_threshold = SIZE_MAX;
thread_local size_t t_large = 0;
// While positive, counts down the allocations of every thread but those
// exempted; the one that reaches zero fails.
std::atomic<long> g_failCountdown{0};
thread_local bool t_failExempt = false;
} // namespace

void rtFailAllocation(long count, bool othersOnly)
{
    t_failExempt = othersOnly;
    g_failCountdown.store(count);
}

void* operator new(size_t n)
{
    if (n >= t_threshold)
        ++t_large;
    if (!t_failExempt && g_failCountdown.load(std::memory_order_relaxed) > 0 && g_failCountdown.fetch_sub(1) == 1)
        throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) { return ::operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using cdb::Rect;
using W = rtRoute3D::Workspace;

// Runs f on a thread of its own, with spares of its own.
template <class F>
void onThread(F&& f)
{
    std::thread(std::forward<F>(f)).join();
}

std::vector<size_t> setSizes()
{
    std::vector<size_t> out;
    for (const auto& set : rtGrid3D::spare()->sets)
        out.push_back(set.flags.capacity());
    return out;
}

size_t pooledSets()
{
    std::lock_guard<std::mutex> lock(rtGrid3D::Spare::s_PoolMu);
    return rtGrid3D::Spare::s_PoolSets.size();
}

std::unique_ptr<rtGrid3D> gridOf(const rtTech& tech, int side)
{
    return std::make_unique<rtGrid3D>(tech, Rect(0, 0, side, side), 0, 2, std::vector<Rect>(), 0, false, nullptr);
}

TEST(rtGrid3DSpare, aThreadKeepsItsTwoLargestSets)
{
    rtGridTech g;
    onThread([&] {
        auto a = gridOf(g.tech, 1000);
        size_t small = a->m_flags.capacity();
        a.reset();
        EXPECT_EQ(setSizes(), std::vector<size_t>{small});
        // The next grid takes that set; three alive at once leave the two largest.
        auto b = gridOf(g.tech, 3000);
        EXPECT_TRUE(setSizes().empty());
        auto c = gridOf(g.tech, 2000);
        auto d = gridOf(g.tech, 1500);
        size_t large = b->m_flags.capacity(), middle = c->m_flags.capacity();
        ASSERT_GT(large, middle);
        ASSERT_GT(middle, d->m_flags.capacity());
        d.reset();
        b.reset();
        c.reset();
        std::vector<size_t> sizes = setSizes();
        std::sort(sizes.begin(), sizes.end());
        EXPECT_EQ(sizes, (std::vector<size_t>{middle, large}));
        // A grid without node arrays gives nothing back.
        { rtGrid3D frame(g.tech, Rect(0, 0, 100, 100), 0, 2, rtGrid3D::FrameOnly()); }
        EXPECT_EQ(setSizes().size(), 2u);
        rtGrid3D::dropSpares();
        EXPECT_TRUE(setSizes().empty());
    });
}

// Only large owner mark lists are kept for the next grid.
TEST(rtGrid3DSpare, markListsOfAThousandAndTwentyFourAreFiled)
{
    rtGridTech g;
    onThread([&] {
        {
            std::unique_ptr<rtGrid3D> grid = gridOf(g.tech, 1000);
            grid->m_marks[1].reserve(1023);
            grid->m_marks[2].reserve(1024);
            grid->m_marks[3].reserve(5000);
        }
        std::vector<size_t> kept;
        for (const auto& list : rtGrid3D::spare()->marks)
            kept.push_back(list.capacity());
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, (std::vector<size_t>{1024, 5000}));

        // An owner that needs 1,500 marks takes the best fitting list.
        std::unique_ptr<rtGrid3D> grid = gridOf(g.tech, 3000);
        grid->beginOwner(4);
        grid->blockRange(0, 0, 3000, 0, 3000, rtGrid3D::Blocked, nullptr);
        grid->blockRange(1, 0, 3000, 0, 3000, rtGrid3D::Blocked, nullptr);
        grid->endOwner(false, false);
        ASSERT_GT(grid->m_marks[4].size(), 1024u);
        ASSERT_LE(grid->m_marks[4].size(), 5000u);
        EXPECT_EQ(grid->m_marks[4].capacity(), 5000u);
        ASSERT_EQ(rtGrid3D::spare()->marks.size(), 1u);
        EXPECT_EQ(rtGrid3D::spare()->marks[0].capacity(), 1024u);
        grid->removeOwner(4);
        EXPECT_EQ(rtGrid3D::spare()->marks.size(), 2u);
        rtGrid3D::dropSpares();
    });
}

// A warm thread builds grids and workspaces without allocating per node.
TEST(rtGrid3DSpare, warmThreadsAllocateNothingPerNode)
{
    rtGridTech g;
    onThread([&] {
        auto work = [&](size_t& nodes) {
            rtGrid3D grid(g.tech, Rect(0, 0, 3000, 3000), 0, 2, {Rect(100, 100, 160, 160)}, 50, false, nullptr);
            nodes = grid.m_flags.size();
            grid.beginOwner(65536);
            grid.blockRange(0, 0, 500, 0, 500, rtGrid3D::Blocked, nullptr);
            grid.endOwner(false, false);
            grid.setSkip(65536, 131071);
            W ws;
            ws.m_cost.reset(nodes);
            ws.m_predecessor.reset(nodes);
            ws.m_state.reset(nodes);
            ws.m_own.assign(nodes, 0);
            std::vector<uint8_t> own;
            rtRoute3D::takeOwnSpare(own);
            own.assign(nodes, 0);
            rtRoute3D::giveOwnSpare(own);
        };
        size_t nodes = 0;
        work(nodes);
        ASSERT_GT(nodes, 2000u);
        t_threshold = nodes;
        t_large = 0;
        work(nodes);
        size_t warm = t_large;
        rtGrid3D::dropSpares();
        W::dropSpare();
        t_large = 0;
        work(nodes);
        size_t cold = t_large;
        t_threshold = SIZE_MAX;
        EXPECT_EQ(warm, 0u);
        EXPECT_GE(cold, 5u);
        rtGrid3D::dropSpares();
        W::dropSpare();
    });
}

TEST(rtGrid3DSpare, workspacesKeepTheLargerStorage)
{
    onThread([] {
        // Capacities come in whole pages.
        size_t small = 0, large = 0;
        {
            W a;
            a.m_cost.reserve(1000);
            small = a.m_cost.capacity();
            ASSERT_GE(small, 1000u);
        }
        {
            W b; // takes the spare
            EXPECT_EQ(b.m_cost.capacity(), small);
            b.m_cost.reserve(5000);
            large = b.m_cost.capacity();
            W c; // nothing left to take
            EXPECT_EQ(c.m_cost.capacity(), 0u);
            c.m_cost.reserve(2000);
            ASSERT_LT(c.m_cost.capacity(), large);
            // c dies first and becomes the spare; b, larger, replaces it.
        }
        W d;
        EXPECT_EQ(d.m_cost.capacity(), large);
        W e(std::move(d));
        EXPECT_EQ(e.m_cost.capacity(), large);
        EXPECT_EQ(d.m_cost.capacity(), 0u);
        W f;
        f.m_touched.reserve(10);
        f = std::move(e);
        EXPECT_EQ(f.m_cost.capacity(), large);
        EXPECT_EQ(f.m_touched.capacity(), 0u);

        std::vector<uint8_t> mine(100);
        rtRoute3D::giveOwnSpare(mine); // kept: the spare was empty
        EXPECT_EQ(mine.capacity(), 0u);
        std::vector<uint8_t> other(10);
        rtRoute3D::takeOwnSpare(other);
        EXPECT_EQ(other.capacity(), 100u);
        W::dropSpare();
    });
}

// A grid, index or workspace that outlives its thread's spares (destroyed
// by a thread-exit destructor after them) frees its storage itself.
TEST(rtGrid3DSpare, storageDiesWithItsThreadAfterTheSpares)
{
    rtGridTech g;
    onThread([&] {
        thread_local std::unique_ptr<rtGrid3D> late;
        thread_local std::unique_ptr<W> lateWork;
        late.reset();
        lateWork.reset();
        late = gridOf(g.tech, 2000);
        late->addMetalObstacle(0, Rect(0, 0, 3000, 3000), false);
        late->indexObstacles();
        lateWork = std::make_unique<W>();
        lateWork->m_cost.reset(10000);
        std::vector<uint8_t> own(500);
        rtRoute3D::giveOwnSpare(own);
    });
}

// Grids made and dropped on eight threads while spares are kept hand their
// storage on through the shared pools, and all come out equal to one built
// on the main thread. Afterwards nothing is left behind.
TEST(rtGrid3DSpare, threadsShareSparesWhileKept)
{
    rtGridTech g;
    auto build = [&](int side) {
        auto grid = std::make_unique<rtGrid3D>(g.tech, Rect(0, 0, side, side), 0, 2,
                                               std::vector<Rect>{Rect(300, 300, 340, 340)}, 40, true, nullptr);
        grid->m_tables = true;
        for (int k = 0; k < 40; ++k) {
            grid->beginOwner(65536 * (1 + k % 5) + k % 3);
            grid->addMetalObstacle(k % 3, Rect(k * 37 % side, k * 53 % side, k * 37 % side + 60, k * 53 % side + 30),
                                   false);
            grid->endOwner(true, true);
        }
        grid->beginOwner(999);
        grid->blockRange(0, 0, side, 0, side, rtGrid3D::Costed, nullptr);
        grid->endOwner(false, false);
        grid->removeOwner(65536 * 2);
        grid->setSkip(65536 * 3, 65536 * 4 - 1);
        return grid;
    };
    std::unique_ptr<rtGrid3D> reference = build(2400);

    rtGrid3D::keepSpares(true);
    EXPECT_TRUE(rtGrid3D::sparesKept());
    std::vector<std::thread> threads;
    std::atomic<int> same{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                std::unique_ptr<rtGrid3D> grid = build(round == 1 ? 2400 : 1200 + 300 * t);
                if (round == 1 && grid->sameAs(*reference, nullptr))
                    ++same;
                rtGrid3D copy(*grid);
                W ws;
                ws.m_cost.reset(copy.m_flags.size());
                std::vector<uint8_t> own;
                rtRoute3D::takeOwnSpare(own);
                own.assign(copy.m_flags.size(), 0);
                rtRoute3D::giveOwnSpare(own);
            }
            // Dropping does nothing while spares are kept.
            rtGrid3D::dropSpares();
            W::dropSpare();
            EXPECT_FALSE(rtGrid3D::spare()->sets.empty());
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(same.load(), 8);
    EXPECT_GE(pooledSets(), 2u); // at least what the last thread to end gave up

    // A new thread starts from the largest pooled set.
    size_t largest = 0;
    {
        std::lock_guard<std::mutex> lock(rtGrid3D::Spare::s_PoolMu);
        for (const auto& set : rtGrid3D::Spare::s_PoolSets)
            largest = std::max(largest, set.flags.capacity());
    }
    onThread([&] { EXPECT_EQ(gridOf(g.tech, 100)->m_flags.capacity(), largest); });

    rtGrid3D::keepSpares(false);
    EXPECT_FALSE(rtGrid3D::sparesKept());
    EXPECT_EQ(pooledSets(), 0u);
    W::dropSpare();
    rtGrid3D::dropSpares();
}

} // namespace
