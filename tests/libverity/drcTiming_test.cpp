/*
 * Checks the timing report that TORVO_DRC_TIMING switches on for a session. An Op object times one
 * operation, PhaseTimer objects inside it charge time to phases such as load or merge, and geomEnd
 * prints the totals. The tests run a small Python deck through a native function and match the
 * printed text, then read the timing counters directly.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "drcApi.h"
#include "drcTiming.h"
#include "verity_support.h"

namespace {

// An operation that calls another, as a rule deck's operation may.
PyObject* nestedOperation(PyObject*, PyObject*)
{
    // Only the outermost Op is counted, so geomAnd never shows up in the report, while the load
    // time measured inside it is charged to geomOr.
    drcTiming::Op outer("geomOr");
    {
        drcTiming::Op inner("geomAnd");
        drcTiming::PhaseTimer t(drcTiming::load);
    }
    Py_RETURN_NONE;
}
// Static because a Python function object keeps a pointer to its method definition and doesn't
// copy it.
PyMethodDef s_method = {"op", nestedOperation, METH_NOARGS, nullptr};

class timingTest : public sessionFixture {
protected:
    // Opens a session with TORVO_DRC_TIMING at value (null: unset), runs the
    // nested operation from line 3 of a Python script, closes the session;
    // returns every message.
    std::string runDeck(const char* value, bool runOps = true)
    {
        // The variable changes between two sessions, so the new one starts with the wanted
        // setting. The log is cleared after geomBegin and read after geomEnd, which keeps the
        // table that geomEnd prints.
        geomEnd();
        if (value)
            qputenv("TORVO_DRC_TIMING", value);
        else
            qunsetenv("TORVO_DRC_TIMING");
        geomBegin(cv);
        log.clear();
        if (runOps) {
            PyObject* fn = PyCFunction_New(&s_method, nullptr);
            PyObject* extra = PyDict_New();
            PyDict_SetItemString(extra, "op", fn);
            runPython("x = 1\n"
                      "y = 2\n"
                      "op(); op()\n",
                      extra);
            Py_DECREF(extra);
            Py_DECREF(fn);
        }
        geomEnd();
        qunsetenv("TORVO_DRC_TIMING");
        std::string text = log.all();
        geomBegin(cv);
        return text;
    }
};

TEST_F(timingTest, levels)
{
    const std::string header = "op                      calls      total       load         op      store     report"
                               "      merge\n";
    const QRegularExpression row("geomOr                      2 +[0-9.]+ +[0-9.]+ +[0-9.]+ +[0-9.]+ +[0-9.]+ +[0-9.]+\n"
                         "all ops                     2 +[0-9.]+ +[0-9.]+ +[0-9.]+ +[0-9.]+ +[0-9.]+ +[0-9.]+\n"
                         "geomBegin to geomEnd +[0-9.]+\n");
    // Only a load timer runs in the nested operation, so store, report and merge must be exactly
    // 0.000.
    const QRegularExpression line("DRC timing: line 3 geomOr [0-9.]+s \\(load [0-9.]+ op [0-9.]+ store 0.000 report "
                          "0.000 merge 0.000\\)\n");
    // The word no, N and 0 turn timing off; yes and 1 give the table; 3 adds a message for each
    // operation run.
    struct Case {
        const char* value;
        bool table;
        bool lines;
    } cases[] = {
        {nullptr, false, false}, {"no", false, false}, {"0", false, false}, {"N", false, false},
        {"yes", true, false},    {"", true, false},    {"1", true, false},  {"3", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        std::string text = runDeck(c.value);
        size_t at = text.find("# INFO: DRC timing (seconds):\n");
        EXPECT_EQ(at != std::string::npos, c.table) << text;
        EXPECT_EQ(text.find("geomAnd") == std::string::npos, true) << "a nested operation counts once";
        int lines = 0;
        for (auto it = line.globalMatch(QString::fromStdString(text)); it.hasNext(); it.next())
            ++lines;
        EXPECT_EQ(lines, c.lines ? 2 : 0) << text;
        if (c.table) {
            std::string table = text.substr(at + std::string("# INFO: DRC timing (seconds):\n").size());
            ASSERT_EQ(table.rfind(header, 0), 0u) << table;
            // The pattern is anchored at both ends, so an additional row, such as one for the
            // nested operation, would fail.
            EXPECT_TRUE(QRegularExpression("^(?:" + row.pattern() + ")$")
                            .match(QString::fromStdString(table.substr(header.size())))
                            .hasMatch())
                << table;
        }
    }
    // With timing on but nothing run, nothing is printed.
    EXPECT_EQ(runDeck("yes", false), "");
}

TEST_F(timingTest, phaseTimersCountOnlyInsideAnOperationOnTheMainThread)
{
    geomEnd();
    qputenv("TORVO_DRC_TIMING", "1");
    geomBegin(cv);
    {
        // No operation is open here, so this time must not be added to any phase.
        drcTiming::PhaseTimer outside(drcTiming::store);
    }
    EXPECT_EQ(drcTiming::s_phase[drcTiming::store], 0.0);
    {
        drcTiming::Op op("geomOr");
        // The thread is joined before the check, so its timer has certainly ended; it adds nothing
        // even though an operation is open on the main thread.
        std::thread([] { drcTiming::PhaseTimer t(drcTiming::report); }).join();
        EXPECT_EQ(drcTiming::s_phase[drcTiming::report], 0.0);
        // Declared after op and therefore destroyed before it, so the merge time is in place when
        // the operation closes and its statistics are recorded. That is why they are read only
        // after the block.
        drcTiming::PhaseTimer t(drcTiming::merge);
    }
    EXPECT_EQ(drcTiming::s_stats["geomOr"].calls, 1);
    EXPECT_GT(drcTiming::s_stats["geomOr"].merge, 0.0);
    qunsetenv("TORVO_DRC_TIMING");
}

} // namespace
