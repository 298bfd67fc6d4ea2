/*
 * Checks the process-wide page allocator: how page and chunk sizes are derived, how permanent
 * regions are rounded and counted, and what a failure leaves behind. The tests share one
 * allocator, so page totals are compared with a value read just before, not with absolute numbers.
 * The last test tears the allocator down and starts it again, leaving it initialised for whatever
 * runs next in the process.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kiv_alloc.h"
#include "kiv_testing.h"

TEST(kivPageAlloc, PageGeometryFollowsReportedPageSize)
{
    struct Case {
        unsigned long reported, pageSize, pagesPerChunk, pagesPerRefill;
    };
    // Pages per chunk are 64 KiB divided by the reported size, but at least 8: 65536 / 2048 gives
    // 32, while 65536 / 16384 gives 4 and is raised to 8. Pages per refill divide 16 MiB by the
    // page size in use, so a reported 2048 still gives 4096.
    const Case cases[] = {
        {4096, 4096, 16, 4096},   // 64 KiB chunks, 16 MiB refills
        {2048, 4096, 32, 4096},   // used as 4096 but 32 pages per chunk (128 KiB)
        {8192, 8192, 8, 2048},    // 64 KiB chunks
        {16384, 16384, 8, 1024},  // 128 KiB chunks
        {65536, 65536, 8, 256},   // 8 pages, not 1
        {131072, 131072, 8, 128}, // above 64 KiB
    };
    for (const Case& c : cases) {
        kivPageGeometry g = kivComputePageGeometry(c.reported);
        EXPECT_EQ(g.pageSize, c.pageSize) << c.reported;
        EXPECT_EQ(g.pagesPerChunk, c.pagesPerChunk) << c.reported;
        EXPECT_EQ(g.pagesPerRefill, c.pagesPerRefill) << c.reported;
    }
}

TEST(kivPageAlloc, PermanentAllocRoundsToWholeChunks)
{
    ASSERT_EQ(kivPageAlloc::GetPageSize(), 4096u) << "the figures below assume 4 KiB pages";
    EXPECT_EQ(kivPageAlloc::GetPermanentAllocMinimum(), 65536u);
    // 24 * 4096 is 98304 bytes, more than one chunk of 65536, so two chunks are needed.
    EXPECT_EQ(kivPageAlloc::ComputeEfficientSize(24, 4096), 131072u);
    EXPECT_EQ(kivPageAlloc::ComputeEfficientSize(1, 65536), 65536u);
    EXPECT_EQ(kivPageAlloc::ComputeEfficientSize(1, 65537), 131072u);

    unsigned long before = kivPageAlloc::GetTotalPages();
    unsigned long count = 0;
    void* mem = nullptr;
    kivPageAlloc::PermanentAlloc(24, 4096, count, mem);
    // The count is what fits in the rounded region, not what was asked for: 131072 / 24 gives
    // 5461.
    EXPECT_EQ(count, 5461u);
    EXPECT_EQ(kivPageAlloc::GetTotalPages() - before, 32u);
    ASSERT_NE(mem, nullptr);
    static_cast<char*>(mem)[131071] = 1; // the whole region is writable

    void* raw = kivPageAlloc::AllocRawPages(3);
    static_cast<char*>(raw)[3 * 4096 - 1] = 1;
    // Raw pages are not rounded to chunks: 3 pages on top of 32 make 35.
    EXPECT_EQ(kivPageAlloc::GetTotalPages() - before, 35u);
}

// Small regions are carved one after another from shared arenas, large ones
// mapped apart: a run that fills more than one arena, at and past the
// largest carved size, gives regions that are whole, none overlapping
// another, each counted by its own pages.
TEST(kivPageAlloc, PermanentRegionsAreWholeApartAndCounted)
{
    const unsigned long chunk = kivPageAlloc::GetPermanentAllocMinimum();
    struct Region {
        unsigned long* first;
        unsigned long words;
    };
    std::vector<Region> regions;
    std::vector<unsigned long> sizes;
    for (int k = 0; k < 27; ++k)
        sizes.push_back(k % 3 == 2 ? 4ul << 20 : (1 + k % 5) * chunk); // 4 MiB: the largest carved
    sizes.push_back((4ul << 20) + chunk);
    sizes.push_back(chunk);
    for (unsigned long bytes : sizes) {
        SCOPED_TRACE(bytes);
        const unsigned long before = kivPageAlloc::GetTotalPages();
        unsigned long count = 0;
        void* mem = nullptr;
        // The sizes are whole chunks, so nothing is rounded up and the count must come back
        // exactly.
        kivPageAlloc::PermanentAlloc(8, bytes / 8, count, mem);
        ASSERT_EQ(count, bytes / 8);
        EXPECT_EQ(kivPageAlloc::GetTotalPages() - before, bytes / kivPageAlloc::GetPageSize());
        regions.push_back({static_cast<unsigned long*>(mem), bytes / 8});
        // The tag is the region's index plus one, written to its first and last word. The tags are
        // read back only after the last region exists, so a later region overlapping an earlier
        // one's ends shows up.
        const unsigned long tag = regions.size();
        regions.back().first[0] = tag;
        regions.back().first[regions.back().words - 1] = tag;
    }
    for (std::size_t k = 0; k < regions.size(); ++k) {
        EXPECT_EQ(regions[k].first[0], k + 1);
        EXPECT_EQ(regions[k].first[regions[k].words - 1], k + 1);
    }
}

TEST(kivPageAlloc, FailuresThrowAndChangeNothing)
{
    unsigned long before = kivPageAlloc::GetTotalPages();
    // Recognisable starting values show that a throwing call writes neither output.
    unsigned long count = 7;
    void* mem = &count;
    EXPECT_EQ(kivThrownMessage([&] { kivPageAlloc::PermanentAlloc(24, 0, count, mem); }),
              "Out of memory: can't allocate pages");
    // The product 2^80 does not fit in 64 bits and would wrap to 0, so it must be caught rather
    // than taken for a small size.
    EXPECT_EQ(kivThrownMessage([&] { kivPageAlloc::PermanentAlloc(1ul << 40, 1ul << 40, count, mem); }),
              "Out of memory: can't allocate pages");
    EXPECT_EQ(kivThrownMessage([] { kivPageAlloc::AllocRawPages(0); }), "Out of memory: can't allocate pages");
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(mem, &count);
    EXPECT_EQ(kivPageAlloc::GetTotalPages(), before);

    EXPECT_EQ(kivThrownMessage([] { kivPageAlloc::Initialize(); }), "kivPageAlloc already initialised!");
    EXPECT_TRUE(kivPageAlloc::IsInitialized());
}

TEST(kivPageAlloc, CycleRefillsSinglePagesAndKeepsCount)
{
    // Taking and returning one page ensures that the page count is above zero before the teardown,
    // even when this test runs alone.
    kivPageAlloc::Dealloc(kivPageAlloc::Alloc());
    kivPageAlloc::Uninitialize();
    EXPECT_EQ(kivThrownMessage([] { kivPageAlloc::Uninitialize(); }), "kivPageAlloc not initialised!");
    unsigned long count = 0;
    void* mem = nullptr;
    EXPECT_EQ(kivThrownMessage([&] { kivPageAlloc::PermanentAlloc(24, 10, count, mem); }),
              "kivPageAlloc not initialised!")
        << "nothing is handed out after teardown";
    EXPECT_EQ(kivThrownMessage([] { kivPageAlloc::Alloc(); }), "kivPageAlloc not initialised!");
    kivPageAlloc::Initialize();
    EXPECT_EQ(kivPageAlloc::GetFreePages(), 0u);

    unsigned long before = kivPageAlloc::GetTotalPages();
    EXPECT_GT(before, 0u) << "the page count is cumulative over cycles";
    void* page = kivPageAlloc::Alloc();
    // The first request after a restart refills the free list with 4096 pages and keeps one of
    // them, which leaves 4095.
    EXPECT_EQ(kivPageAlloc::GetTotalPages() - before, 4096u);
    EXPECT_EQ(kivPageAlloc::GetFreePages(), 4095u);
    void* second = kivPageAlloc::Alloc();
    EXPECT_EQ(static_cast<char*>(second) - static_cast<char*>(page), 4096);
    kivPageAlloc::Dealloc(second);
    // Releasing null is ignored: the free count below rises for the second page only.
    kivPageAlloc::Dealloc(nullptr);
    EXPECT_EQ(kivPageAlloc::GetFreePages(), 4095u);
    EXPECT_EQ(kivPageAlloc::Alloc(), second) << "a released page is handed out first";
    kivPageAlloc::Dealloc(second);
    kivPageAlloc::Dealloc(page);
    EXPECT_EQ(kivPageAlloc::GetFreePages(), 4096u);
}
