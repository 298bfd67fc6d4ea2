#include <gtest/gtest.h>

#include "db_Registry.h"

// The process state of the database tests is set up here, once, before any
// test runs: the one registry starts the page allocator and the hash tables.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    db registry;
    return RUN_ALL_TESTS();
}
