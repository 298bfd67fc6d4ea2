/*
 * Checks the heap that serves small objects from free lists by size and larger ones without a
 * list. A list is filled by cutting up a permanent region, so the figures follow from the page
 * allocator's rounding to 64 KiB chunks, with 4 KiB pages. Further tests share one heap between
 * threads and, in address-checked builds, write to a released object.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kiv_alloc.h"
#include "kiv_heapcso.h"
#include "kiv_testing.h"

namespace {

char* address(void* p)
{
    return static_cast<char*>(p);
}

} // namespace

TEST(kivHeapCSO, SizeClassesAndByteTotal)
{
    auto heap = std::make_unique<kivHeapCSO>();
    std::vector<std::string> lines;
    heap->getFreeListStats(lines);
    EXPECT_EQ(lines, kivEmptyFreeListReport(" Heap Cache Stats:"));
    EXPECT_EQ(heap->getTotalBytesAllocated(), 0.0);

    void* a = heap->Alloc(20);
    void* b = heap->Alloc(24);
    EXPECT_EQ(address(b) - address(a), 24) << "20 and 24 bytes share list 24";
    // The first request fills list 24 from a region of 131072 bytes, which holds 5461 objects; the
    // total counts the region and also the objects cut from it.
    EXPECT_EQ(heap->getTotalBytesAllocated(), 131072.0 + 5461 * 24);
    heap->getFreeListStats(lines);
    ASSERT_EQ(lines.size(), 7u);
    // Two of the 5461 objects are in use, so 5459 remain, and 5459 * 24 is 131016 bytes.
    EXPECT_EQ(lines[4], "        24       5459     131016");

    heap->Dealloc2(a, 20);
    EXPECT_EQ(heap->Alloc(24), a) << "a released object is reused first";

    double before = heap->getTotalBytesAllocated();
    char* raw = static_cast<char*>(heap->AllocRawPages(2));
    raw[2 * 4096 - 1] = 1;
    EXPECT_EQ(heap->getTotalBytesAllocated() - before, 8192.0);

    unsigned long count = 0;
    void* mem = nullptr;
    heap->PermanentAlloc(24, 4096, count, mem);
    EXPECT_EQ(count, 5461u);
    EXPECT_EQ(heap->ComputeEfficientSize(24, 4096), 131072u);
    // A region taken directly adds its own bytes only, with no objects counted on top.
    EXPECT_EQ(heap->getTotalBytesAllocated() - before, 8192.0 + 131072);

    heap->populateFreeList(48);
    heap->getFreeListStats(lines);
    EXPECT_EQ(lines[5], "        48       4096     196608") << "48 bytes: 3 chunks of 64 KiB";

    EXPECT_EQ(kivThrownMessage([&] { heap->AllocRawPages(0); }), "Out of memory: can't allocate pages");
    void* big = heap->Alloc(70000); // no list this large
    static_cast<char*>(big)[69999] = 1;
    // The size passed back must be the one asked for, since the heap chooses by size.
    heap->Dealloc2(big, 70000);
}

TEST(kivHeapCSO, SharedSafelyByThreads)
{
    kivHeapCSO* heap = new kivHeapCSO;
    std::vector<std::vector<void*>> taken(8);
    std::vector<std::thread> threads;
    for (auto& mine : taken) {
        threads.emplace_back([heap, &mine] {
            for (int i = 0; i < 3000; ++i) {
                mine.push_back(heap->Alloc(32));
                // Of 3000 rounds, 1000 release their block at once, so each thread keeps 2000.
                if (i % 3 == 0) {
                    heap->Dealloc2(mine.back(), 32);
                    mine.pop_back();
                }
            }
        });
    }
    for (auto& t : threads)
        t.join();
    // A block handed out twice would collapse into one entry and lower the total below 16000.
    std::set<void*> distinct;
    for (auto& mine : taken)
        distinct.insert(mine.begin(), mine.end());
    EXPECT_EQ(distinct.size(), 8u * 2000);
    delete heap;
}

#if defined(__SANITIZE_ADDRESS__)
TEST(kivHeapCSODeathTest, UseAfterReleaseIsReported)
{
    // This style runs the test binary afresh for the child process instead of continuing from a
    // plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto useAfterRelease = [] {
        kivHeapCSO heap;
        char* p = static_cast<char*>(heap.Alloc(40));
        heap.Dealloc2(p, 40);
        // Volatile keeps the compiler from dropping a write that nothing reads.
        volatile char* q = p + 8;
        *q = 1;
    };
    EXPECT_DEATH(useAfterRelease(), "use-after-poison");
}
#endif
