#include <gtest/gtest.h>

#include <cstdint>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kiv_alloc.h"
#include "kiv_endedlists.h"
#include "kiv_heapcso.h"
#include "kiv_objectalloc.h"
#include "kiv_testing.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

template <std::size_t N>
struct blob : public kivObjectAlloc {
    char bytes[N];
};

// Runs f on a fresh thread, whose free lists start empty and which finds
// no list of an earlier thread to take.
template <class F>
void onFreshThread(F f)
{
    kivOADropEndedThreadLists();
    std::thread(f).join();
}

char* objAddress(void* p)
{
    return static_cast<char*>(p);
}

} // namespace

TEST(kivObjectAlloc, FreshThreadCarvesARegionInOrder)
{
    onFreshThread([] {
        unsigned long pages = kivPageAlloc::GetTotalPages();
        double bytes = kivOAGetTotalBytesAllocated();
        auto* first = new blob<32>;
        auto* second = new blob<32>;
        // 4096 objects of 32 bytes fill two 64 KiB chunks exactly.
        EXPECT_EQ(kivPageAlloc::GetTotalPages() - pages, 32u);
        EXPECT_EQ(kivOAGetTotalBytesAllocated() - bytes, 4096.0 * 32);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % 4096, 0u) << "the region's first object";
        EXPECT_EQ(objAddress(second) - objAddress(first), 32);
        delete second;
        EXPECT_EQ(new blob<32>, second) << "the last released object is reused first";
    });
}

TEST(kivObjectAlloc, SizesRoundUpToMultiplesOfEight)
{
    onFreshThread([] {
        auto* a = new blob<20>;
        auto* b = new blob<24>;
        auto* c = new blob<25>;
        auto* d = new blob<32>;
        EXPECT_EQ(objAddress(b) - objAddress(a), 24) << "20 and 24 bytes share list 24";
        EXPECT_EQ(objAddress(d) - objAddress(c), 32) << "25 bytes use list 32";
        delete a;
        delete b;
        delete c;
        delete d;
    });
}

TEST(kivObjectAlloc, ObjectReleasedOnAnotherThreadJoinsThatThreadsList)
{
    blob<48>* object = nullptr;
    onFreshThread([&] { object = new blob<48>; });
    onFreshThread([&] {
        delete object;
        EXPECT_EQ(new blob<48>, object);
    });
}

TEST(kivObjectAlloc, FreeListReport)
{
    onFreshThread([] {
        std::vector<std::string> lines{"stale"};
        kivOAGetFreeListStats(lines);
        EXPECT_EQ(lines, kivEmptyFreeListReport(" Cache Stats:"));

        new blob<24>;
        new blob<64>;
        kivOAGetFreeListStats(lines);
        ASSERT_EQ(lines.size(), 8u);
        EXPECT_EQ(lines[4], "        24       5460     131040");
        EXPECT_EQ(lines[5], "        64       4095     262080");
        EXPECT_EQ(lines[7], "     Total       9555     393120");
    });
}

TEST(kivObjectAlloc, LargeClassesUseTheGeneralHeap)
{
    onFreshThread([] {
        unsigned long pages = kivPageAlloc::GetTotalPages();
        auto* big = new blob<70000>;
        big->bytes[69999] = 1;
        delete big;
        EXPECT_EQ(kivPageAlloc::GetTotalPages(), pages);
    });
}

// Workers that start and end by the pass must not each carve regions for
// the objects their forerunners left: the lists of an ended thread go to
// the next thread that runs out, whichever thread released the objects on
// them, and a run of short-lived threads holds what one of them needs.
TEST(kivObjectAlloc, EndedThreadsListsServeTheThreadsAfter)
{
    kivOADropEndedThreadLists();
    blob<56>* fromMain = new blob<56>;
    blob<56>* released = nullptr;
    std::thread([&] {
        released = new blob<56>;
        delete released;
        delete fromMain; // joins this thread's list
    }).join();
    const unsigned long pages = kivPageAlloc::GetTotalPages();
    const double bytes = kivOAGetTotalBytesAllocated();
    std::thread([&] {
        EXPECT_EQ(new blob<56>, fromMain) << "the ended thread's list, last release first";
        EXPECT_EQ(new blob<56>, released);
    }).join();
    for (int t = 0; t < 20; ++t)
        std::thread([] {
            std::vector<blob<56>*> objects;
            for (int i = 0; i < 1000; ++i)
                objects.push_back(new blob<56>);
            for (blob<56>* o : objects)
                delete o;
        }).join();
    EXPECT_EQ(kivPageAlloc::GetTotalPages(), pages) << "no thread carved a region";
    EXPECT_EQ(kivOAGetTotalBytesAllocated(), bytes);
}

TEST(kivObjectAlloc, TeardownDropsEveryThreadsLists)
{
    auto* before = new blob<40>;
    delete before; // now the head of this thread's list 40
    // And an ended thread's list 40, which the teardown makes stale too.
    std::thread([] { delete new blob<40>; }).join();
    kivPageAlloc::Uninitialize();
    kivPageAlloc::Initialize();
    unsigned long pages = kivPageAlloc::GetTotalPages();
    auto* after = new blob<40>;
    EXPECT_EQ(kivPageAlloc::GetTotalPages() - pages, 48u) << "a fresh region after the teardown";
    after->bytes[0] = 1;
    delete after;
}

TEST(kivObjectAlloc, ResultsDoNotDependOnThreadCount)
{
    // Every thread allocates the same pattern from its own lists: the layout
    // within its first region is the same, and no object is handed out twice.
    // The threads end only when all have allocated, so none takes the lists
    // of one that ended early.
    auto pattern = [](std::vector<std::ptrdiff_t>& offsets, std::vector<blob<24>*>& objects) {
        for (int i = 0; i < 5000; ++i)
            objects.push_back(new blob<24>);
        for (auto* o : objects)
            offsets.push_back(objAddress(o) - objAddress(objects[0]));
    };
    std::vector<std::ptrdiff_t> single;
    std::vector<blob<24>*> singleObjects;
    onFreshThread([&] { pattern(single, singleObjects); });
    std::vector<std::vector<std::ptrdiff_t>> many(8);
    std::vector<std::vector<blob<24>*>> manyObjects(8);
    kivOADropEndedThreadLists();
    std::latch allDone(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            pattern(many[t], manyObjects[t]);
            allDone.arrive_and_wait();
        });
    for (auto& t : threads)
        t.join();
    std::set<void*> distinct(singleObjects.begin(), singleObjects.end());
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(many[t], single);
        distinct.insert(manyObjects[t].begin(), manyObjects[t].end());
    }
    EXPECT_EQ(distinct.size(), 9u * 5000);
    for (void* o : distinct)
        delete static_cast<blob<24>*>(o);
}

#if defined(__SANITIZE_ADDRESS__)
TEST(kivObjectAllocDeathTest, UseAfterReleaseIsReported)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto useAfterRelease = [] {
        auto* object = new blob<32>;
        // Read back through a volatile copy: the use after release is the
        // point here, and GCC would reject it (-Wuse-after-free) if it saw
        // the pointer was the one just deleted.
        blob<32>* volatile released = object;
        delete object;
        volatile char* p = released->bytes + 16;
        *p = 1;
    };
    EXPECT_DEATH(useAfterRelease(), "use-after-poison");
    auto overrun = [] {
        auto* object = new blob<24>;
        volatile char* p = object->bytes;
        p[24] = 1; // the next object on the list is free
    };
    EXPECT_DEATH(overrun(), "use-after-poison");
    auto freePage = [] {
        void* page = kivPageAlloc::Alloc();
        kivPageAlloc::Dealloc(page);
        volatile char* p = static_cast<char*>(page) + 100;
        *p = 1;
    };
    EXPECT_DEATH(freePage(), "use-after-poison");
}
#endif

#if defined(__SANITIZE_ADDRESS__)
namespace {

struct holder : public kivObjectAlloc {
    std::vector<int>* only;
};

// Out of line, so that no register or live stack slot of the test keeps a
// copy of the heap pointer: the pooled object holds the only one.
__attribute__((noinline)) void fill(std::vector<int>** slot)
{
    *slot = new std::vector<int>(1000, 7);
}

} // namespace

TEST(kivObjectAlloc, HeapMemoryOnlyPooledObjectsReachIsNoLeak)
{
    auto* object = new holder;
    fill(&object->only);
    kivHeapCSO heap;
    auto** slot = static_cast<std::vector<int>**>(heap.Alloc(sizeof(void*)));
    fill(slot);
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
    EXPECT_EQ(object->only->at(999), 7);
    EXPECT_EQ((*slot)->at(999), 7);
    delete object->only;
    delete object;
    delete *slot;
    heap.Dealloc2(slot, sizeof(void*));
}

namespace {

// The pointer sits past the link word a release writes over.
struct lateHolder : public kivObjectAlloc {
    void* first;
    std::vector<int>* only;
};

// A disguised copy the leak checker cannot follow, to free the leak after.
constexpr std::uintptr_t disguise = ~std::uintptr_t(0);
std::uintptr_t s_disguised = 0;

__attribute__((noinline)) void fillDisguised(std::vector<int>** slot)
{
    fill(slot);
    s_disguised = reinterpret_cast<std::uintptr_t>(*slot) ^ disguise;
}

} // namespace

// The pooled mappings are scanned whole, free objects included, yet a heap
// object whose only pointer lies in a released (poisoned) pooled object is
// still a leak: the checker skips pointers in poisoned memory.
TEST(kivObjectAlloc, HeapMemoryOnlyReleasedObjectsReachIsALeak)
{
    // On a thread of its own, so no register or stack slot outlives it.
    onFreshThread([] {
        auto* object = new lateHolder;
        fillDisguised(&object->only);
        delete object;
    });
    EXPECT_NE(__lsan_do_recoverable_leak_check(), 0);
    delete reinterpret_cast<std::vector<int>*>(s_disguised ^ disguise);
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
}
#endif
