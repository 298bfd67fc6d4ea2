#include <gtest/gtest.h>

#include <QApplication>

#include "db_Registry.h"
#include "grOrderedRun.h"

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
    // The passes keep runs below a size that pays on one thread; the small
    // fixtures here run on threads whenever they ask for several, so that
    // comparisons of thread counts see the threaded paths.
    grOrderedRun::setTestFloor(2);
    return RUN_ALL_TESTS();
}
