#include <gtest/gtest.h>

#include <QApplication>

#include "db_Registry.h"

// The router's kernels need no database state; the router object reads cell
// views, so the registry (page allocator, hash tables) and an application
// object (technology bitmaps) are set up once, before any test runs.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    db registry;
    return RUN_ALL_TESTS();
}
