#include <gtest/gtest.h>

#include <QApplication>

#include "db_Registry.h"

// The process state of the router tests, set up once before any test: the
// one registry starts the page allocator and the hash tables, and an
// application object lets the technology build its display attributes.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    db registry;
    return RUN_ALL_TESTS();
}
