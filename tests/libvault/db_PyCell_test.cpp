/*
 * Evaluates small Python modules as PCells and checks what comes back to C++: shapes, properties,
 * log messages and the text Python prints to stderr. A test writes a module, normally with a
 * function of the module's name, calls dbCreatePCell on a view and reads what the function drew or
 * recorded. The view's properties supply the arguments, and defaults become properties after a
 * successful call. Tests in one process share the interpreter, so modules and their globals
 * outlive a test and are reset where a case depends on them. The death tests use fresh processes
 * that lack Python or its bindings.
 */
#include <gtest/gtest.h>

#include <string>

#include "db_CellView.h"
#include "db_Properties.h"
#include "db_PyCell.h"
#include "db_PyRef.h"
#include "db_Registry.h"
#include "db_testlog.h"
#include "kiv_exception.h"
#include "pyHost.h"

using cdb::cellView;
using cdb::pListItem;

namespace {

// The PCell "box": n rectangles of width w, every call's keyword arguments
// remembered in box.calls.
const char* s_boxModule = R"(
calls = []
def box(cv, w=1.0, n=2, flag=True, mode=['a', 'b']):
    calls.append(dict(w=w, n=n, flag=flag, mode=mode))
    for i in range(n):
        cv.dbCreateRect(0, 100 * i, int(w * 1000), 100 * i + 50, 5)
)";

class pyCellTest : public ::testing::Test {
protected:
    pyCellTest()
    {
        pyhost::start();
        // Text left on stderr by an earlier test is dropped here, so that a test finds only its
        // own.
        pyhost::takeStderr();
        pyhost::writeModule("box", s_boxModule);
    }
    // What Python evaluates expression to, as its repr.
    static std::string python(const std::string& expression)
    {
        // pyEvalString gives no text for values such as lists, so repr makes a string of the value
        // first. A Python string therefore comes back with its quotes, as in 'b'.
        return pyEvalString(("repr(" + expression + ")").c_str()).toStdString();
    }
    static const pListItem* prop(const cellView& cv, const char* name) { return cv.dbGetProp(name); }

    messageLog log;
};

TEST_F(pyCellTest, aPythonFunctionDrawsTheViewAndItsDefaultsBecomeProperties)
{
    cellView cv;
    // The function has no argument of this name: the property must be neither passed nor changed
    // by the evaluation.
    cv.dbAddProp("unrelated", 7);
    const uint16_t edits = cv.m_editCount;
    ASSERT_FALSE(cv.dbCreatePCell("box")) << log.all() << pyhost::takeStderr();
    EXPECT_EQ(python("__import__('box').calls[-1]"), "{'w': 1.0, 'n': 2, 'flag': True, 'mode': ['a', 'b']}")
        << "only parameters are passed, and none of the view's properties is one";
    EXPECT_EQ(cv.getNumShapes(5), 2);
    // With w=1.0 and n=2 the rectangles span y 0 to 50 and 100 to 150, each int(1.0 * 1000) = 1000
    // wide.
    EXPECT_EQ(cv.bBox(), cdb::Rect(0, 0, 1000, 150));
    // The evaluation counts as one edit, although it draws two rectangles.
    EXPECT_EQ(cv.m_editCount, edits + 1);
    EXPECT_TRUE(cv.m_flags & cellView::flagEdited);
    EXPECT_FALSE(cv.m_flags & cellView::flagBoxStale);

    ASSERT_NE(prop(cv, "w"), nullptr);
    EXPECT_EQ(prop(cv, "w")->m_type, pListItem::Double);
    EXPECT_EQ(prop(cv, "w")->m_value.d, 1.0);
    EXPECT_EQ(prop(cv, "n")->m_type, pListItem::Int);
    EXPECT_EQ(prop(cv, "n")->m_value.i, 2);
    EXPECT_EQ(prop(cv, "flag")->m_type, pListItem::Bool);
    EXPECT_TRUE(prop(cv, "flag")->m_value.b);
    EXPECT_EQ(prop(cv, "mode")->m_type, pListItem::List);
    // A list default serves as the set of choices, and its first entry becomes the current value.
    EXPECT_STREQ(prop(cv, "mode")->m_value.s, "a");
    EXPECT_STREQ(prop(cv, "mode")->m_choices, "[a,b]");
    EXPECT_EQ(cv.dbGetIntProp("unrelated"), 7);
}

TEST_F(pyCellTest, aSuperMasterTakesItsDefaultsBackAndAVariantKeepsItsValues)
{
    cellView super;
    super.m_flags |= cellView::flagSuperMaster;
    // The first evaluation stores the defaults w=1.0 and mode "a". Both are then overwritten, so
    // that the second evaluation has values that differ from the defaults.
    ASSERT_FALSE(super.dbCreatePCell("box"));
    super.dbAddProp("w", 2.5);
    super.dbAddProp("mode", "b", "[a,b]");
    ASSERT_FALSE(super.dbCreatePCell("box"));
    // The changed values still reach the function; the defaults are put back only in the view's
    // properties, after the call.
    EXPECT_EQ(python("__import__('box').calls[-1]['w']"), "2.5");
    EXPECT_EQ(python("__import__('box').calls[-1]['mode']"), "'b'");
    EXPECT_EQ(super.dbGetFloatProp("w"), 1.0) << "a super master keeps the function's defaults";
    EXPECT_STREQ(super.dbGetListProp("mode"), "a");

    cellView variant;
    variant.m_flags |= cellView::flagVariant;
    variant.dbAddProp("w", 2.5);
    ASSERT_FALSE(variant.dbCreatePCell("box"));
    EXPECT_EQ(variant.dbGetFloatProp("w"), 2.5);
    EXPECT_EQ(variant.dbGetIntProp("n"), 2) << "what the variant lacks comes from the defaults";
    // The variant's own w gives int(2.5 * 1000) = 2500, and the default n=2 gives the height of
    // 150.
    EXPECT_EQ(variant.bBox(), cdb::Rect(0, 0, 2500, 150));
}

// A text is read as points only if it both starts and ends with a bracket; "[1,2" stays a string.
// Within a list, a coordinate that is no number counts as 0, so [a,-3] becomes [0, -3], and spaces
// are ignored. A lone last coordinate is reported and dropped, but the evaluation goes on.
// Unbalanced brackets, or a list without points, make it fail before the function is called.
TEST_F(pyCellTest, bracketedTextsArePassedAsPointLists)
{
    pyhost::writeModule("pl", "last = None\ndef pl(cv, pts='none'):\n    global last\n    last = pts\n");
    struct {
        const char* value;
        bool fails;
        const char* passed;
        const char* message;
    } cases[] = {
        {"[[0,0],[10,20]]", false, "[[0, 0], [10, 20]]", ""},
        {"[[0,0],[5,5],[10]]", false, "[[0, 0], [5, 5]]", "Odd number of coordinates for pts\n"},
        {"[[a,-3], [ 7 ,x]]", false, "[[0, -3], [7, 0]]", ""},
        {"[1,2", false, "'[1,2'", ""},
        {"plain text", false, "'plain text'", ""},
        {"[1,2]]", true, nullptr, "Unmatched brackets in list: [1,2]]\n"},
        {"[]", true, nullptr, "No paramList found for pl\n"},
    };
    for (const auto& c : cases) {
        cellView cv;
        cv.dbAddProp("pts", c.value);
        // A failing case must show None below, so the value recorded by the case before it is
        // cleared first.
        pyhost::run("import pl\npl.last = None\n");
        log.clear();
        EXPECT_EQ(cv.dbCreatePCell("pl"), c.fails) << c.value;
        EXPECT_EQ(python("__import__('pl').last"), c.passed ? c.passed : "None") << c.value;
        EXPECT_EQ(log.all(), *c.message ? std::string("# ERROR: ") + c.message : "") << c.value;
    }
    cellView listProp;
    // The current value is itself a bracketed text, so it goes through the same conversion to
    // points; the other choice x plays no part.
    listProp.dbAddProp("pts", "[[1,2]]", "[[[1,2]],x]");
    ASSERT_FALSE(listProp.dbCreatePCell("pl"));
    EXPECT_EQ(python("__import__('pl').last"), "[[1, 2]]") << "a list passes its current value";
}

// The cases follow an evaluation through its stages: loading the module, finding the function in
// it, checking that it is callable, and running it. At each stage a failure is logged and returned
// as true, while Python's own traceback goes to stderr. Even sys.exit in a PCell ends only the
// evaluation and not the host process.
TEST_F(pyCellTest, everyFailureIsReportedAndGivesTrue)
{
    pyhost::writeModule("notcallable", "notcallable = 3\n");
    pyhost::writeModule("raises", "def raises(cv, w=1):\n    cv.dbCreateRect(0, 0, 5, 5, 5)\n    raise ValueError('boom')\n");
    pyhost::writeModule("quits", "import sys\ndef quits(cv):\n    sys.exit(3)\n");
    pyhost::writeModule("broken", "def broken(cv:\n");
    pyhost::writeModule("other", "def something(cv):\n    pass\n");
    struct {
        const char* name;
        const char* message;
        const char* printed;
    } cases[] = {
        {"nosuchpcell", "Failed to (re)load nosuchpcell.py. Either the file could not be found, or the Python code "
                        "may have errors.\n",
         "ModuleNotFoundError"},
        {"broken", "Failed to (re)load broken.py. Either the file could not be found, or the Python code may "
                   "have errors.\n",
         "SyntaxError"},
        {"os.path", "Failed to (re)load os.path.py. Either the file could not be found, or the Python code may "
                    "have errors.\n",
         "ImportError"},
        {"other", "Failed to find PCell other in module other.py\n", ""},
        {"notcallable", "Cannot call function \"notcallable\"\n", ""},
        {"raises", "Pcell code evaluation failed!\n", "ValueError: boom"},
        {"quits", "Pcell code evaluation failed!\n", "SystemExit: 3"},
    };
    for (const auto& c : cases) {
        cellView cv;
        // This differs from the default w=1 of raises, so that defaults stored after a failure
        // would show.
        cv.dbAddProp("w", 4);
        log.clear();
        EXPECT_TRUE(cv.dbCreatePCell(c.name)) << c.name;
        EXPECT_NE(log.all().find(c.message), std::string::npos) << c.name << ": " << log.all();
        EXPECT_NE(pyhost::takeStderr().find(c.printed), std::string::npos) << c.name;
        EXPECT_EQ(cv.dbGetIntProp("w"), 4) << "defaults are not stored after a failure";
        // The function raises draws a rectangle before its exception, yet the view is not marked
        // as edited.
        EXPECT_FALSE(cv.m_flags & cellView::flagEdited) << c.name;
    }
    // A Python error left pending would surface in some later, unrelated call into the
    // interpreter.
    EXPECT_FALSE(PyErr_Occurred());

    // A null name is a caller's error and is thrown instead of returned as true. The exception is
    // thrown as a pointer, so whoever catches it has to delete it.
    kivException* e = nullptr;
    try {
        cellView cv;
        cv.dbCreatePCell(nullptr);
    } catch (kivException* thrown) {
        e = thrown;
    }
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->message(), "NULL Pointer: PCell name\n");
    delete e;
}

// Cell names come from libraries: only a plain module file in a folder of
// the search path that is not the interpreter's own is a PCell, and a module
// the host loaded from elsewhere is neither replaced nor run again.
TEST_F(pyCellTest, onlyModulesOfPCellFoldersAreLoaded)
{
    const std::string elsewhere = pyhost::moduleDir() + "/elsewhere";
    // hostmod is imported from a folder that leaves the search path again, so only sys.modules
    // still leads to it. The tuple kept holds the function and the module as they were before the
    // evaluations, for the comparison at the end.
    ASSERT_TRUE(pyhost::run("import os, sys, inspect\n"
                            "os.makedirs('" + elsewhere + "', exist_ok=True)\n"
                            "open('" + elsewhere + "/hostmod.py', 'w').write('loads = 1\\ndef hostmod(cv): pass\\n')\n"
                            "sys.path.append('" + elsewhere + "')\n"
                            "import hostmod\n"
                            "sys.path.remove('" + elsewhere + "')\n"
                            "kept = (inspect.getfullargspec, hostmod)\n"));
    // A file of the same name now lies in the PCell folder. Loading it would take the place of the
    // host's module, so the evaluation has to refuse the name.
    pyhost::writeModule("hostmod", "def hostmod(cv):\n    cv.dbCreateRect(0, 0, 5, 5, 5)\n");
    struct {
        const char* name;
        const char* printed;
    } cases[] = {
        {"this", "ImportError: this is no module name of a cell"},
        {"inspect", "ImportError: inspect is no module name of a cell"},
        {"six", "No PCell module named 'six' on the search path"},
        {"hostmod", "ImportError: module hostmod of " },
    };
    for (const auto& c : cases) {
        cellView cv;
        log.clear();
        EXPECT_TRUE(cv.dbCreatePCell(c.name)) << c.name;
        EXPECT_EQ(log.all(), std::string("# ERROR: Failed to (re)load ") + c.name +
                                 ".py. Either the file could not be found, or the Python code may have errors.\n");
        EXPECT_NE(pyhost::takeStderr().find(c.printed), std::string::npos) << c.name;
        // The hostmod of the PCell folder would have drawn a rectangle; a count of 0 shows that it
        // was not called.
        EXPECT_EQ(cv.getNumShapes(5), 0);
    }
    EXPECT_EQ(pyEvalString("'this' in __import__('sys').modules or 'six' in __import__('sys').modules"), "False")
        << "refused names are not even imported";
    // Running inspect again would create a new getfullargspec, which is not equal to the one in
    // kept.
    EXPECT_EQ(pyEvalString("kept == (__import__('inspect').getfullargspec, __import__('sys').modules['hostmod'])"),
              "True")
        << "the host's modules are not run again or replaced";
    // Only the host's version defines loads, so finding it also proves which of the two files the
    // module came from.
    EXPECT_EQ(pyEvalString("__import__('sys').modules['hostmod'].loads"), "1");
}

// The module is read once per evaluation, and its function's signature taken
// from the function that is called.
TEST_F(pyCellTest, eachEvaluationReadsTheModuleOnce)
{
    // The counter lives in builtins because the module's own globals are set anew by each load.
    // Even loads raise, so an evaluation that read the module twice, say once for the signature
    // and once for the call, would fail at its second read.
    pyhost::writeModule("counted", "import builtins\n"
                                   "builtins.countedLoads = getattr(builtins, 'countedLoads', 0) + 1\n"
                                   "if builtins.countedLoads % 2 == 0:\n"
                                   "    raise RuntimeError('even load')\n"
                                   "seen = None\n"
                                   "def counted(cv, w=1):\n"
                                   "    global seen\n"
                                   "    seen = w\n");
    cellView cv;
    cv.dbAddProp("w", 4);
    ASSERT_FALSE(cv.dbCreatePCell("counted")) << log.all();
    EXPECT_EQ(pyEvalString("__import__('builtins').countedLoads"), "1");
    // The module is already in sys.modules, so this import does not run it again and leaves the
    // counter alone.
    EXPECT_EQ(pyEvalString("__import__('counted').seen"), "4") << "w is passed";
    log.clear();
    // Another evaluation reads the file again instead of reusing the loaded module. This is load
    // 2, an even one, and it raises.
    EXPECT_TRUE(cv.dbCreatePCell("counted")) << "the second load fails, and so does the evaluation";
    EXPECT_NE(log.all().find("Failed to (re)load counted.py"), std::string::npos) << log.all();
    EXPECT_NE(pyhost::takeStderr().find("even load"), std::string::npos);
}

// Python's defaults belong to the last arguments.
TEST_F(pyCellTest, defaultsBelongToTheLastArguments)
{
    // Python keeps one default, 2, for the three arguments cv, a and b. Counted from the front it
    // would fall to the wrong argument; counted from the end it belongs to b.
    pyhost::writeModule("shifted", "def shifted(cv, a, b=2):\n    pass\n");
    // Here cv has a default too, so the defaults are None and 1.5. The one for cv must be skipped,
    // or w would get None.
    pyhost::writeModule("cvdefault", "def cvdefault(cv=None, w=1.5):\n    pass\n");
    cellView shifted;
    // Without a default, a has to come from the view; Python would refuse the call otherwise.
    shifted.dbAddProp("a", 5);
    ASSERT_FALSE(shifted.dbCreatePCell("shifted")) << log.all() << pyhost::takeStderr();
    EXPECT_EQ(shifted.dbGetIntProp("a"), 5) << "a has no default to take back";
    EXPECT_EQ(shifted.dbFindPropType("b"), pListItem::Int);
    EXPECT_EQ(shifted.dbGetIntProp("b"), 2);
    QString name = "shifted";
    auto [names, defaults] = getPCellArgs(name);
    EXPECT_EQ(names, QStringList({"a", "b"}));
    ASSERT_NE(defaults, nullptr);
    // Records stand at the same index as the names. An argument without a default keeps its place
    // with a null m_name, so callers must check for null before they use a record.
    EXPECT_EQ(defaults[0].m_name, nullptr);
    EXPECT_STREQ(defaults[1].m_name, "b");
    EXPECT_EQ(defaults[1].m_value.i, 2);

    cellView withDefault;
    ASSERT_FALSE(withDefault.dbCreatePCell("cvdefault"));
    EXPECT_EQ(withDefault.dbGetFloatProp("w"), 1.5);
}

// getPCellArgs returns names and records for at most 256 arguments, so of p0 to p299 the last one
// is p255. The second half compares its conversion of defaults with that of dbCreatePCell, which
// differs for bools, nested lists and values of unsupported types.
TEST_F(pyCellTest, argumentsAreNamedAndTheirDefaultsTyped)
{
    std::string source = "def many(cv";
    for (int i = 0; i < 300; ++i)
        source += ", p" + std::to_string(i) + "=" + std::to_string(i);
    source += "):\n    pass\n";
    pyhost::writeModule("many", source);
    QString name = "many";
    auto [names, defaults] = getPCellArgs(name);
    ASSERT_EQ(names.size(), 256);
    EXPECT_EQ(names.last(), "p255");
    ASSERT_NE(defaults, nullptr);
    EXPECT_STREQ(defaults[255].m_name, "p255");
    EXPECT_EQ(defaults[255].m_value.i, 255);

    pyhost::writeModule("typed", "class K: pass\n"
                                 "def typed(cv, s='txt', b=b'raw', t=True, i=2**33+5, f=0.25, "
                                 "l=[1.5, 'x', False, [1, 2]], k=K(), missing=None):\n    pass\n");
    name = "typed";
    std::tie(names, defaults) = getPCellArgs(name);
    EXPECT_EQ(names, QStringList({"s", "b", "t", "i", "f", "l", "k", "missing"}));
    ASSERT_NE(defaults, nullptr);
    EXPECT_EQ(defaults[0].m_type, pListItem::String);
    EXPECT_STREQ(defaults[0].m_value.s, "txt");
    EXPECT_STREQ(defaults[1].m_value.s, "raw");
    // In Python bool is a kind of int, and this conversion does not tell them apart: True becomes
    // the Int 1. The evaluation further down stores the same default as a Bool.
    EXPECT_EQ(defaults[2].m_type, pListItem::Int);
    EXPECT_EQ(defaults[2].m_value.i, 1);
    // 2**33 is a multiple of 2**32, so only the 5 remains of 2**33+5.
    EXPECT_EQ(defaults[3].m_value.i, 5) << "the low 32 bits";
    EXPECT_EQ(defaults[4].m_type, pListItem::Double);
    EXPECT_EQ(defaults[4].m_value.d, 0.25);
    EXPECT_EQ(defaults[5].m_type, pListItem::List);
    // The inner list [1, 2] leaves an empty entry after the last comma; the evaluation below
    // writes it out.
    EXPECT_STREQ(defaults[5].m_choices, "[1.5,x,False,]") << "no nesting here";
    EXPECT_STREQ(defaults[5].m_value.s, "1.5");
    EXPECT_EQ(defaults[6].m_type, pListItem::String);
    // An instance of a class has no matching property type. Its record is a string with a null
    // value, so m_value.s must be checked before use; the evaluation adds no property for it at
    // all.
    EXPECT_EQ(defaults[6].m_value.s, nullptr);
    EXPECT_STREQ(defaults[7].m_name, "missing");
    // typed has eight arguments, at indexes 0 to 7. Record 8 must be empty even though the
    // function read before had an argument at that index.
    EXPECT_EQ(defaults[8].m_name, nullptr) << "records after the last are reset";

    cellView cv;
    ASSERT_FALSE(cv.dbCreatePCell("typed"));
    EXPECT_STREQ(cv.dbGetListProp("l"), "1.5");
    EXPECT_STREQ(cv.dbGetPropChoices("l"), "[1.5,x,False,[1,2]]") << "one level of nesting";
    EXPECT_TRUE(cv.dbGetBoolProp("t"));
    EXPECT_EQ(cv.dbFindPropType("k"), pListItem::NotFound);

    name = "nosuchpcell";
    log.clear();
    std::tie(names, defaults) = getPCellArgs(name);
    EXPECT_TRUE(names.isEmpty());
    EXPECT_EQ(defaults, nullptr);
    EXPECT_EQ(log.all(), "# ERROR: Failed to (re)load PCell nosuchpcell! Either the file could not be found, or the "
                         "Python code may have errors.\n");
}

// Only expressions that give a number, a string, bytes or a bool have a text. A list is valid
// Python but fails, as do statements, a second line and exceptions. exit(2) must fail like any
// other exception, without ending the process.
TEST_F(pyCellTest, expressionsAreEvaluatedAndNeverRunAsStatements)
{
    struct {
        const char* expression;
        const char* value;
    } cases[] = {
        {"1+1", "2"},         {"2**40", "1099511627776"}, {"1.5", "1.5"},    {"'ab'", "ab"},
        {"b'xy'", "xy"},      {"1 == 1", "True"},         {"[1]", "pyEvalString failed"},
        {"undefinedName", "pyEvalString failed"},          {"1/0", "pyEvalString failed"},
        {"x = 1", "pyEvalString failed"},                  {"1\nimport os", "pyEvalString failed"},
        {"exit(2)", "pyEvalString failed"},                {"pyCellView is None", "True"},
    };
    // With no current view, pyCellView evaluates to None, which the last case expects.
    db::m_CellView = nullptr;
    for (const auto& c : cases)
        EXPECT_EQ(pyEvalString(c.expression).toStdString(), c.value) << c.expression;
    EXPECT_NE(pyhost::takeStderr().find("NameError"), std::string::npos);
    // The case "x = 1" must have left no name behind, nor may the evaluation's own result variable
    // be visible to the text.
    EXPECT_EQ(pyEvalString("'x' in globals() or 'x' in locals() or 'expr_result' in locals()"), "False");
    // An assignment expression inside the text must not bind or rebind the
    // host's names either.
    EXPECT_EQ(pyEvalString("(walrusName := 7)"), "7");
    EXPECT_EQ(pyEvalString("(pyCellView := 5)"), "5");
    EXPECT_EQ(pyEvalString("'walrusName' in globals() or 'walrusName' in locals()"), "False");
    // The dictionary is also asked directly, so that the check does not rest on what locals()
    // means inside an evaluated text.
    EXPECT_EQ(PyDict_GetItemString(db::pyLocals, "walrusName"), nullptr);
    EXPECT_EQ(pyEvalString("pyCellView is None"), "True");

    cellView cv;
    cv.dbCreateRect(cdb::Rect(0, 0, 1, 1), 3, false);
    db::m_CellView = &cv;
    EXPECT_EQ(pyEvalString("pyCellView.getNumShapes(3) + 40"), "41");
    // The pointer must not outlive cv, or later evaluations would wrap a view that no longer
    // exists.
    db::m_CellView = nullptr;
}

// Python references taken for an evaluation are given back: repeated
// evaluations leave no wrapper of the cell view alive and no reference to
// the values passed as keyword arguments.
TEST_F(pyCellTest, evaluationsGiveBackTheirPythonReferences)
{
    // The defaults are stored back after each evaluation: flag stays True.
    pyhost::writeModule("lean", "def lean(cv, flag=True, pts='none', s='x'):\n    pass\n");
    cellView cv;
    cv.dbAddProp("flag", true);
    cv.dbAddProp("pts", "[[0,0],[10,20]]");
    cv.dbAddProp("s", "text");
    // One evaluation runs before anything is counted, so that objects created once and then kept
    // are not taken for leaks. It also brings the properties to the state that the repeated calls
    // leave.
    ASSERT_FALSE(cv.dbCreatePCell("lean")) << log.all() << pyhost::takeStderr();
    const char* trueRefs = "__import__('sys').getrefcount(True)";
    // Collecting first removes wrappers that only reference cycles keep alive. The tuple forces
    // that order, and [1] picks the count.
    const char* wrappers = "(__import__('gc').collect(), "
                           "sum(type(o).__name__ == 'cellView' for o in __import__('gc').get_objects()))[1]";
    // Other tests of the process may hold wrappers of their own.
    const QString wrappersBefore = pyEvalString(wrappers);
    const QString before = pyEvalString(trueRefs);
    // Repetition makes a small leak visible: one reference lost per call would move the count by
    // 50.
    for (int i = 0; i < 50; ++i)
        ASSERT_FALSE(cv.dbCreatePCell("lean"));
    EXPECT_EQ(pyEvalString(trueRefs), before) << "a bool keyword argument is not released";
    EXPECT_EQ(pyEvalString(wrappers), wrappersBefore) << "wrappers of the cell view stay alive";
}

// A fresh process in which nobody started Python (a batch run of the
// extractor, say): evaluations fail with a message instead of crashing.
TEST(pyCellDeathTest, withoutAnInterpreterEvaluationFailsWithItsMessage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The message is expected twice, once from dbCreatePCell and once from getPCellArgs.
    // pyEvalString adds none and shows its failure only in the text it returns.
    EXPECT_EXIT(
        {
            messageLog log;
            cellView cv;
            QString name = "box";
            const bool failed = cv.dbCreatePCell("box") && getPCellArgs(name).second == nullptr &&
                                pyEvalString("1") == "pyEvalString failed";
            const std::string expected = "# ERROR: No Python interpreter is running: PCell box not evaluated!\n";
            std::exit(failed && log.all() == expected + expected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A fresh process: once found, the bindings' type table is kept for good.
TEST(pyCellDeathTest, withoutBindingsEvaluationFailsWithItsMessage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Python runs here, but the cell view cannot be wrapped. Taking the messages also empties
    // them, so the second comparison sees only what pyEvalString reported. The order of the calls
    // therefore matters.
    EXPECT_EXIT(
        {
            pyhost::start(false);
            pyhost::writeModule("box", s_boxModule);
            cellView cv;
            const bool failed = cv.dbCreatePCell("box");
            const std::string messages = pyhost::takeMessages();
            const bool reported = messages == "# ERROR: Failed to convert cellView* to PyObject* !\n";
            const bool evalReported = pyEvalString("1") == "" &&
                                      pyhost::takeMessages() ==
                                          "# ERROR: pyEvalString: Failed to convert cellView* to PyObject* !\n";
            std::exit(failed && reported && evalReported ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
