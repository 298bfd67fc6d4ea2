#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "kiv_heap.h"
#include "kiv_heaplarge.h"
#include "kiv_testing.h"

// Every heap hands out blocks of the whole size asked for, apart from one
// another, that keep what is written into them until they are given back.
TEST(kivHeap, EachHeapReturnsSeparateWholeBlocks)
{
    kivHeapNew plain;
    kivHeapCNew sizeless;
    kivHeapLarge large;
    struct Case {
        const char* name;
        kivHeapIntf* heap;
        std::uintptr_t alignment;
    };
    const Case cases[] = {{"new", &plain, alignof(std::max_align_t)},
                          {"sizeless new", &sizeless, alignof(std::max_align_t)},
                          {"large", &large, 4096}};
    const unsigned long sizes[] = {1, 100, 4095, 4096, 100000};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<unsigned char*, unsigned long>> blocks;
        for (int round = 0; round < 2; ++round) {
            for (unsigned long size : sizes) {
                auto* p = static_cast<unsigned char*>(c.heap->Alloc(size));
                ASSERT_NE(p, nullptr);
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % c.alignment, 0u);
                // The whole block is writable (the address checker of the
                // test build objects to any byte outside it).
                std::memset(p, int(blocks.size() + 1), size);
                blocks.emplace_back(p, size);
            }
        }
        std::vector<std::pair<unsigned char*, unsigned long>> sorted = blocks;
        std::sort(sorted.begin(), sorted.end());
        for (size_t i = 1; i < sorted.size(); ++i)
            EXPECT_LE(sorted[i - 1].first + sorted[i - 1].second, sorted[i].first) << "blocks overlap";
        for (size_t i = 0; i < blocks.size(); ++i) {
            const auto [p, size] = blocks[i];
            EXPECT_EQ(std::count(p, p + size, static_cast<unsigned char>(i + 1)), long(size)) << "block " << i;
        }
        c.heap->Minimize();
        for (const auto& [p, size] : blocks)
            c.heap->Dealloc2(p, size);
    }
    kivHeapCIntf* c = &sizeless;
    auto* p = static_cast<char*>(c->Alloc(10));
    std::memset(p, 1, 10);
    c->Dealloc1(p);
}

TEST(kivHeap, LargeHeapFailureThrows)
{
    kivHeapLarge large;
    EXPECT_EQ(kivThrownMessage([&] { large.Alloc(~0ul - 4096); }), "Out of memory: can't allocate pages");
}
