#include <gtest/gtest.h>

#include "kiv_alloc.h"
#include "kiv_hash.h"

#if defined(__SANITIZE_ADDRESS__)
// Out-of-memory paths are tested: let a huge request fail instead of ending
// the process.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}
#endif

// One page allocator per process: the process state is set up here, once,
// before any test runs. A test that cycles the allocator leaves it initialised.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    kivPageAlloc::Initialize();
    kivHashInitialize();
    return RUN_ALL_TESTS();
}
