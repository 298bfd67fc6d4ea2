#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "kiv_heap.h"
#include "kiv_heaplarge.h"
#include "kiv_testing.h"

TEST(kivHeap, AdaptersOverTheGeneralAllocators)
{
    kivHeapNew plain;
    kivHeapCNew sizeless;
    kivHeapLarge large;
    kivHeapIntf* heaps[] = {&plain, &sizeless, &large};
    for (kivHeapIntf* heap : heaps) {
        char* p = static_cast<char*>(heap->Alloc(100));
        p[99] = 1;
        heap->Minimize();
        heap->Dealloc2(p, 100);
    }
    kivHeapCIntf* c = &sizeless;
    c->Dealloc1(c->Alloc(10));

    void* page = large.Alloc(10);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(page) % 4096, 0u) << "page aligned";
    large.Dealloc2(page, 10);
}

TEST(kivHeap, LargeHeapFailureThrows)
{
    kivHeapLarge large;
    EXPECT_EQ(kivThrownMessage([&] { large.Alloc(~0ul - 4096); }), "Out of memory: can't allocate pages");
}
