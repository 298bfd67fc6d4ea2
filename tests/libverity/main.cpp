#include <gtest/gtest.h>

#include <QCoreApplication>

#include "db_Registry.h"
#include "pyHost.h"

// The host owns one registry, a Qt application and the embedded Python
// interpreter (the tests' embedding host); the tests set up the same once,
// before any test runs.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    db registry;
    pyhost::start();
    return RUN_ALL_TESTS();
}
