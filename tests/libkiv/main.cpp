#include <gtest/gtest.h>

#include "kiv_alloc.h"
#include "kiv_hash.h"

// One page allocator per process: the process state is set up here, once,
// before any test runs. A test that cycles the allocator leaves it initialised.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    kivPageAlloc::Initialize();
    kivHashInitialize();
    return RUN_ALL_TESTS();
}
