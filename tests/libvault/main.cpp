#include <gtest/gtest.h>

// The process state of the database tests is set up here, once, before any
// test runs.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
