#include <gtest/gtest.h>

#include "kiv_alloc.h"

// Set up like the program: the page allocator only. The hash data stays
// unfilled, as in netunroll, so a kivHashTable of names keeps one chain and
// can judge the walking order of the flattener's tables.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    kivPageAlloc::Initialize();
    return RUN_ALL_TESTS();
}
