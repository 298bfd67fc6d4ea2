/*
 * Checks how a kivHeapMixed splits requests between two backing heaps and caches small blocks.
 * Both backing heaps log every allocation and release, so one test can follow a block from request
 * through cache to its return. The steps build on each other: what is cached at one point decides
 * which calls the next one logs.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kiv_heapmixed.h"
#include "test_Name.h"

namespace {

// A heap that logs its calls as "A<size>" / "D<size>" and uses malloc.
struct loggingHeap : kivHeapIntf {
    std::vector<std::string> calls;
    int minimized = 0;
    void* Alloc(unsigned long size) override
    {
        calls.push_back(testName("A", size));
        return std::malloc(size < 8 ? 8 : size);
    }
    void Dealloc2(void* p, unsigned long size) override
    {
        calls.push_back(testName("D", size));
        std::free(p);
    }
    void Minimize() override { ++minimized; }
};

using calls = std::vector<std::string>;

} // namespace

TEST(kivHeapMixed, RoutesBySizeAndCachesSmallObjects)
{
    loggingHeap large, small;
    auto* heap = new kivHeapMixed(&large, &small, 64, 3, false);
    // The table has one record more than the limit of 64 passed above, and it comes from the large
    // heap.
    EXPECT_EQ(large.calls, (calls{"A" + std::to_string(65 * sizeof(kivHeapMixed::SmallObjInfo))}));
    large.calls.clear();

    void* big = heap->Alloc(100);
    void* first = heap->Alloc(16);
    EXPECT_EQ(large.calls, (calls{"A100", "A16"})) << "the first object of a size comes from the large heap";
    void* second = heap->Alloc(16);
    EXPECT_EQ(small.calls, (calls{"A16", "A16", "A16"})) << "then a batch from the small heap";
    EXPECT_EQ(*static_cast<void**>(second), nullptr) << "the link word is cleared";
    void* third = heap->Alloc(16);
    EXPECT_EQ(small.calls.size(), 3u);

    void* tiny = heap->Alloc(3);
    void* eight = heap->Alloc(8);
    EXPECT_EQ(large.calls.back(), "A8");
    EXPECT_EQ(small.calls.back(), "A8") << "sizes 3 and 8 share record 8";
    heap->Dealloc2(tiny, 3);
    EXPECT_EQ(large.calls.back(), "D8");
    heap->Dealloc2(eight, 8);

    heap->Dealloc2(first, 16);
    EXPECT_EQ(large.calls.back(), "D16") << "the first block goes back to the large heap";
    heap->Dealloc2(second, 16);
    // Reuse is last in, first out: second was released last, so it comes back before the third
    // block of its batch.
    EXPECT_EQ(heap->Alloc(16), second) << "other objects are cached";
    heap->Dealloc2(second, 16);
    heap->Dealloc2(third, 16);
    // Were null cached, Minimize below would log a fourth D16.
    heap->Dealloc2(nullptr, 16);
    heap->Dealloc2(big, 100);
    EXPECT_EQ(large.calls.back(), "D100");

    small.calls.clear();
    heap->Minimize();
    // Both batches of three are back in the cache, returned in size order.
    EXPECT_EQ(small.calls, (calls{"D8", "D8", "D8", "D16", "D16", "D16"}));
    EXPECT_EQ(large.minimized, 1);
    EXPECT_EQ(small.minimized, 1);

    small.calls.clear();
    large.calls.clear();
    // The destructor still calls large to release the table, so both backing heaps must outlive
    // this heap.
    delete heap;
    EXPECT_TRUE(small.calls.empty());
    EXPECT_EQ(large.calls, (calls{"D" + std::to_string(65 * sizeof(kivHeapMixed::SmallObjInfo))}));
}
