#include <gtest/gtest.h>

#include <Python.h>

#include <QCoreApplication>

#include "db_Registry.h"

// The host owns one registry, a Qt application and an embedded Python
// interpreter; the tests set up the same once, before any test runs.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    db registry;
    Py_InitializeEx(0);
    int rc = RUN_ALL_TESTS();
    Py_FinalizeEx();
    return rc;
}
