#include <gtest/gtest.h>

// The field solver needs no process set-up of its own; one main like the other
// test programs.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
