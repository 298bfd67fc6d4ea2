#include <gtest/gtest.h>

#include <QGuiApplication>

#include "db_Registry.h"

// The process state of the database tests is set up here, once, before any
// test runs: the one registry starts the page allocator and the hash tables,
// and a GUI application lets the technology build its stipple bitmaps.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    db registry;
    return RUN_ALL_TESTS();
}
