#include <gtest/gtest.h>

// The global router's kernels need no database state: no registry, no
// application object.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
