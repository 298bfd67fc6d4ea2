#include <gtest/gtest.h>

#include "kiv_exception.h"

// One page allocator per process: the test programs set up the process state
// here, once, before any test runs.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
