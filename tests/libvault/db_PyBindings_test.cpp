/*
 * Checks that a cell view wrapped for Python stays one object for both sides: a script draws
 * through the wrapper, and the C++ view then holds the shape. A null view becomes None. Without
 * published bindings, wrapping returns null and leaves a Python error set.
 */
#include <gtest/gtest.h>

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "db_CellView.h"
#include "db_PyBindings.h"
#include "db_Registry.h"
#include "pyHost.h"

namespace {

// Binds obj (a new reference, consumed) in __main__ under name.
void bindMain(const char* name, PyObject* obj)
{
    // A failed assertion returns from this helper only; the calling test goes on.
    ASSERT_NE(obj, nullptr);
    ASSERT_EQ(PyDict_SetItemString(db::pyGlobals, name, obj), 0);
    Py_DECREF(obj);
}

TEST(PyBindings, wrapsTheCellViewInTheProxyClassAndDrawsThroughIt)
{
    pyhost::start();
    cdb::cellView cv;
    bindMain("cv", pyWrapCellView(&cv));
    ASSERT_TRUE(pyhost::run("assert type(cv).__name__ == 'cellView', type(cv)\n"
                            "assert cv.dbCreateRect(0, 0, 10, 20, 5)\n"
                            "assert cv.getNumShapes(5) == 1\n"
                            "del cv\n"))
        << pyhost::takeStderr();
    cv.update(false);
    EXPECT_EQ(cv.getNumShapes(5), 1);
    EXPECT_EQ(cv.bBox(), cdb::Rect(0, 0, 10, 20));

    bindMain("nothing", pyWrapCellView(nullptr));
    EXPECT_TRUE(pyhost::run("assert nothing is None\ndel nothing\n")) << pyhost::takeStderr();
}

// A fresh process is needed: once found, the type table is kept for good.
TEST(PyBindingsDeathTest, withoutPublishedBindingsWrappingFailsWithAPythonError)
{
    // This style runs the test binary again for the child instead of forking with the state that
    // earlier tests left.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            pyhost::start(false);
            cdb::cellView cv;
            PyObject* wrapped = pyWrapCellView(&cv);
            bool failed = !wrapped && PyErr_Occurred();
            PyErr_Clear();
            std::exit(failed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
