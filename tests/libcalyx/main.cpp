#include <gtest/gtest.h>

// The LAFF reader keeps one open file per process; the tests read each file
// to its end so that the next test starts without one.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
