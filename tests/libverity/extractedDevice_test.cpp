/*
 * Checks how an extracted device becomes an instance in a view: parameters, instance properties
 * and pins are collected first, and create() then binds the instance to a plain master, to an
 * evaluated PCell variant, or to nothing. Device calculations written in Python run during
 * create() and add to or replace the instance's properties. The tests share one embedded
 * interpreter, whose state outlives a single test, while variant bookkeeping and registered
 * calculations last for one check session. Several tests therefore compare counts with an earlier
 * reading, or end and begin a session midway.
 */
#include "extract_support.h"

#include <string>
#include <utility>
#include <vector>

#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Label.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Properties.h"
#include "db_PyCell.h"
#include "extractVariant.h"
#include "extractedDevice.h"
#include "pyHost.h"
#include "test_Name.h"

using cdb::cellView;
using cdb::inst;
using cdb::Point;

namespace {

// The PCell "xmos": a rectangle w by l database units; every evaluation is
// counted where reloading the module does not reset the count.
const char* s_xmos = R"(
import sys
def xmos(cv, w=1, l=1, ptlist=''):
    sys.torvo_xmos_runs = getattr(sys, 'torvo_xmos_runs', 0) + 1
    cv.dbCreateRect(0, 0, int(w * 10), int(l * 10), 5)
    cv.dbCreatePin('G')
)";

// A label copied out of the view, so that a test can compare position and text without holding on
// to the database object.
struct labelData {
    Point at;
    std::string text;
};

// Adds Python modules, masters and an extracted view to the check session. The helpers return raw
// pointers to objects that the library or the view holds, so tests don't delete them.
class extractedDeviceTest : public extractFixture {
protected:
    extractedDeviceTest()
    {
        pyhost::start();
        pyhost::writeModule("xmos", s_xmos);
        // This module imports without error and fails only when its function is called, which puts
        // the failure in the evaluation of the cell.
        pyhost::writeModule("xbad", "def xbad(cv, w=1):\n    raise RuntimeError('no')\n");
        ex = lib->dbOpenCellView("top", "extracted", 'a');
    }
    ~extractedDeviceTest() override
    {
        // The list lives in the interpreter's sys module and would carry calls over into the next
        // test. The run counter of xmos is left alone, which is why tests read it before they
        // start counting. Pending error text is drained for the same reason.
        pyhost::run("import sys\nsys.torvo_calls = []\n");
        pyhost::takeStderr();
    }

    // A plain layout master with one 5 x 3 rectangle (box (0,0)-(5,3)).
    cellView* plainMaster(const char* name)
    {
        cellView* m = lib->dbOpenCellView(name, "layout", 'w');
        m->dbCreateRect(cdb::Rect(0, 0, 5, 3), 5, true);
        m->dbCreatePin("A", m->dbCreateNet("A"), INPUT);
        // The label test relies on the master's box being known, since the centre is computed from
        // it. A master without this call serves as the case without a box.
        m->update(true);
        return m;
    }
    cellView* superMaster(const char* name)
    {
        cellView* m = lib->dbOpenCellView(name, "layout", 'w');
        // The flag is what makes extraction evaluate a PCell instead of placing this cell. The
        // cell itself stays empty; its name must match a Python module written by the constructor.
        m->m_flags |= cellView::flagSuperMaster;
        return m;
    }
    static int xmosRuns()
    {
        // The default of 0 covers a read before the first evaluation, when the attribute doesn't
        // exist yet.
        return std::stoi(pyEvalString("getattr(__import__('sys'), 'torvo_xmos_runs', 0)").toStdString());
    }
    std::vector<labelData> labels() const
    {
        std::vector<labelData> out;
        if (cdb::lpp* container = ex->getLpp(short(4086))) {
            cdb::kdtree::iterator it(container->m_tree);
            while (cdb::dbObj* obj = it.next()) {
                // The cast is unchecked, so this holds only as long as layer 4086 carries nothing
                // but labels. A label without text is reported as an empty string.
                auto* l = static_cast<cdb::label*>(obj);
                out.push_back({l->origin(), l->theLabel() ? l->theLabel() : ""});
            }
        }
        return out;
    }
    // Creates a device at the origin with a fixed 5 by 3 outline and returns the instance, or null
    // when creation fails. Values pass through as doubles, so a test that needs an integer
    // parameter has to build its extractedDevice itself.
    inst* make(const char* master, const char* instName, std::vector<std::pair<const char*, double>> params,
               const char* type = "mos")
    {
        extractedDevice d(ex, lib, master, type, instName, Point(0, 0), "[[0,0],[5,0],[5,3],[0,3]]");
        for (auto [name, v] : params)
            d.param(name, v);
        return d.create();
    }
    // Registers the Python function `fn` defined by source under deviceName.
    void registerCalc(const char* deviceName, const std::string& source, const char* fn = "calc")
    {
        // A failed assertion here leaves only this helper, not the calling test, which then goes
        // on without the new registration.
        ASSERT_TRUE(pyhost::run(source)) << pyhost::takeStderr();
        // PyImport_AddModule returns a borrowed reference, so only the function fetched below is
        // released. The registry takes a reference of its own, which keeps the function alive
        // after that release.
        PyObject* main = PyImport_AddModule("__main__");
        PyObject* f = PyObject_GetAttrString(main, fn);
        ASSERT_NE(f, nullptr);
        extractCalc(deviceName, f);
        Py_DECREF(f);
    }

    cellView* ex = nullptr;
};

// Setting a name again overwrites value and type but not the position: w=1.0, l=2.0, w=3 leaves
// the list w (integer 3), l (2.0). An integer can also be read as a double, and an unknown name
// reads as 0.
TEST_F(extractedDeviceTest, valuesKeepTheirFirstPlaceAndTakeTheLastValue)
{
    extractedDevice d(ex, lib, "m", "mos", "M0", Point(0, 0), "");
    d.param("w", 1.0);
    d.param("l", 2.0);
    d.param("w", 3);
    d.instProp("sa", 5);
    ASSERT_EQ(d.params().size(), 2u);
    EXPECT_EQ(d.params()[0].name, "w");
    EXPECT_TRUE(d.params()[0].isInt);
    EXPECT_EQ(d.params()[0].intValue, 3);
    EXPECT_EQ(d.params()[0].doubleValue, 3.0);
    EXPECT_EQ(d.params()[1].name, "l");
    EXPECT_FALSE(d.params()[1].isInt);
    EXPECT_EQ(d.params()[1].doubleValue, 2.0);
    EXPECT_EQ(d.getParam("w"), 3.0);
    EXPECT_EQ(d.getParam("x"), 0.0);
    // Instance properties are a list of their own.
    EXPECT_EQ(d.getParam("sa"), 0.0);
    // A name that is a prefix of another is not the other.
    d.param("ww", 7.0);
    EXPECT_EQ(d.getParam("w"), 3.0);
}

// A missing master is only a warning. The instance is still created, with the view name
// "extracted", and parameters and properties are stored on it directly. Its pin is made by name,
// as there is no master to take it from.
TEST_F(extractedDeviceTest, withoutAMasterTheInstanceIsUnboundAndCarriesTheParameters)
{
    cdb::net* a = ex->dbCreateNet("a");
    extractedDevice d(ex, lib, "nomaster", "res", "R0", Point(10, 20), "[]");
    d.param("r", 2.5);
    d.instProp("m", 2);
    d.pin(a, "PLUS");
    inst* i = d.create();
    ASSERT_NE(i, nullptr);
    EXPECT_FALSE(i->isBound());
    EXPECT_STREQ(i->cellName(), "nomaster");
    EXPECT_STREQ(i->viewName(), "extracted");
    EXPECT_EQ(i->dbGetFloatProp("r"), 2.5);
    EXPECT_EQ(i->dbGetIntProp("m"), 2);
    // The outline given was the empty list "[]", and no ptlist property is stored for it.
    EXPECT_EQ(i->dbGetStringProp("ptlist"), nullptr);
    ASSERT_NE(i->dbFindInstPinByName("PLUS"), nullptr);
    EXPECT_EQ(i->dbFindInstPinByName("PLUS")->getNet(), a);
    EXPECT_NE(log.all().find("# WARNING: Master cell nomaster not found!\n"), std::string::npos) << log.all();
}

// A master's own type wins over the kind of the device; only a master without a type receives it,
// here "mos". The device asks for type "mos" in both cases, so "res" surviving on the second
// master shows that nothing was overwritten.
TEST_F(extractedDeviceTest, aPlainMasterKeepsItsTypeOrTakesTheKindAndTheLabelSitsAtTheCentre)
{
    cellView* typed = plainMaster("typed");
    typed->dbAddProp("type", "res", true);
    plainMaster("untyped");
    cdb::net* n = ex->dbCreateNet("n1");

    extractedDevice d(ex, lib, "untyped", "mos", "M7", Point(0, 0), "[[0,0],[5,0],[5,3],[0,3]]");
    d.param("w", 1e-6);
    d.param("nf", 2);
    d.instProp("sa", 3e-7);
    d.pin(n, "A");
    inst* i = d.create();
    ASSERT_NE(i, nullptr);
    EXPECT_TRUE(i->isBound());
    EXPECT_STREQ(i->name(), "M7");
    EXPECT_STREQ(i->dbGetStringProp("ptlist"), "[[0,0],[5,0],[5,3],[0,3]]");
    EXPECT_EQ(i->dbGetFloatProp("w"), 1e-6);
    EXPECT_EQ(i->dbGetIntProp("nf"), 2);
    EXPECT_EQ(i->dbGetFloatProp("sa"), 3e-7);
    EXPECT_EQ(i->dbFindInstPinByName("A")->getNet(), n);
    EXPECT_STREQ(lib->dbFindCellViewByName("untyped", "layout")->dbGetStringProp("type"), "mos");

    ASSERT_NE(make("typed", "M8", {}), nullptr);
    EXPECT_STREQ(typed->dbGetStringProp("type"), "res");

    // Box (0,0)-(5,3): the centre rounds towards zero to (2,1).
    auto found = labels();
    ASSERT_EQ(found.size(), 2u);
    for (const labelData& l : found)
        EXPECT_EQ(l.at, Point(2, 1)) << l.text;
}

// A master that has never been measured has the empty box (high corner
// below the low one): the name goes to the instance's origin.
TEST_F(extractedDeviceTest, anInstanceOfAMasterWithoutABoxIsLabelledAtItsOrigin)
{
    lib->dbOpenCellView("boxless", "layout", 'w');
    extractedDevice d(ex, lib, "boxless", "dev", "B0", Point(40, -30), "[]");
    inst* i = d.create();
    ASSERT_NE(i, nullptr);
    const auto found = labels();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].at, Point(40, -30));
    EXPECT_EQ(found[0].text, "B0");
}

// Covers when the PCell is run and when a variant is shared. The variant depends on the values and
// the outline, not on the instance's name or origin, so M0 and M1 get the same master from a
// single run.
TEST_F(extractedDeviceTest, equalParametersShareOneVariantEvaluatedOncePerSession)
{
    superMaster("xmos");
    const int before = xmosRuns();
    // The int 1 and the double 1.0 are both written as 1.
    extractedDevice a(ex, lib, "xmos", "mos", "M0", Point(0, 0), "[[0,0]]");
    a.param("w", 1);
    a.param("l", 2.0);
    inst* first = a.create();
    extractedDevice b(ex, lib, "xmos", "mos", "M1", Point(100, 0), "[[0,0]]");
    b.param("w", 1.0);
    b.param("l", 2.0);
    inst* second = b.create();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(xmosRuns(), before + 1) << log.all() << pyhost::takeStderr();
    ASSERT_NE(first->master(), nullptr);
    EXPECT_EQ(first->master(), second->master());
    cellView* variant = first->master();
    EXPECT_TRUE(variant->m_flags & cellView::flagVariant);
    EXPECT_STREQ(variant->dbGetStringProp("type"), "mos");
    EXPECT_STREQ(variant->dbGetStringProp("ptlist"), "[[0,0]]");
    EXPECT_EQ(variant->dbGetFloatProp("l"), 2.0);
    // The variant's box is the evaluated rectangle, placed at the origin.
    EXPECT_EQ(second->bBox(), cdb::Rect(100, 0, 110, 20));
    // With a variant the parameters are kept on the master, not on the instance. A plain master
    // works the other way round, since instances with different values share it.
    EXPECT_EQ(first->dbGetProp("w"), nullptr);

    // Other values, another variant; the same outline with other values too.
    inst* third = make("xmos", "M2", {{"w", 3.0}, {"l", 2.0}});
    // This device differs from the first two both in w and in its outline, because make() always
    // passes the 5 by 3 one.
    ASSERT_NE(third, nullptr);
    EXPECT_NE(third->master(), variant);
    EXPECT_EQ(xmosRuns(), before + 2);

    // A new session evaluates the variant again, in place, drawing it once.
    geomEnd();
    geomBegin(cv);
    // Values and outline equal those of M2, so the same cell is found in the library, which
    // outlasts the session. The count rises from before + 2 to before + 3 while the master stays
    // the same object.
    inst* fourth = make("xmos", "M3", {{"w", 3.0}, {"l", 2.0}});
    ASSERT_NE(fourth, nullptr);
    EXPECT_EQ(fourth->master(), third->master());
    EXPECT_EQ(xmosRuns(), before + 3);
    dbObjList<cdb::dbObj> drawn;
    // The search on layer 5 would find two rectangles if the old drawing were left in the cell
    // when it is evaluated again.
    EXPECT_EQ(fourth->master()->dbGetOverlaps(drawn, cdb::Rect(-1, -1, 100, 100), 5, false, false, false), 1);
}

// Variant names are given explicitly here to provoke clashes that are hard to reach through
// extractedDevice. The two property lists differ only in the value of w.
TEST_F(extractedDeviceTest, subMastersRefuseForeignCellsAndCollidingValues)
{
    superMaster("xmos");
    cdb::properties one, two;
    one.addProp("w", 1, true);
    two.addProp("w", 2, true);

    // A design's own cell of that name is neither evaluated over nor deleted.
    cellView* own = plainMaster("xmos$$1");
    EXPECT_EQ(extractSubMaster(lib, "xmos$$1", "xmos", one.head()), nullptr);
    EXPECT_EQ(lib->dbFindCellViewByName("xmos$$1", "layout"), own);
    EXPECT_NE(log.all().find("is no PCell variant"), std::string::npos) << log.all();
    // Choosing a name doesn't look at cells that this session didn't build. The foreign cell is
    // refused later, when the sub-master is asked for.
    EXPECT_EQ(extractVariantName(lib, "xmos$$1", "xmos", one.head()), "xmos$$1");

    // A name built this session for other values is not handed out again.
    auto* built = static_cast<cellView*>(extractSubMaster(lib, "xmos$$2", "xmos", one.head()));
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(extractSubMaster(lib, "xmos$$2", "xmos", one.head()), built);
    log.clear();
    EXPECT_EQ(extractSubMaster(lib, "xmos$$2", "xmos", two.head()), nullptr);
    EXPECT_NE(log.all().find("built for other parameters"), std::string::npos) << log.all();
    EXPECT_EQ(extractVariantName(lib, "xmos$$2", "xmos", one.head()), "xmos$$2");
    // The name is taken for w=1, so w=2 gets a numbered suffix, whereas the line above returns the
    // name unchanged for the values it was built with.
    EXPECT_EQ(extractVariantName(lib, "xmos$$2", "xmos", two.head()), "xmos$$2$1");

    // A cell that cannot be evaluated leaves nothing behind.
    superMaster("xbad");
    log.clear();
    EXPECT_EQ(extractSubMaster(lib, "xbad$$1", "xbad", one.head()), nullptr);
    EXPECT_EQ(lib->dbFindCellViewByName("xbad$$1", "layout"), nullptr);
    EXPECT_NE(log.all().find("# ERROR: PCell instance of xbad not created!\n"), std::string::npos) << log.all();
    // A failed evaluation yields no instance at all, unlike a missing master, which still gives an
    // unbound one.
    EXPECT_EQ(make("xbad", "M9", {{"w", 1.0}}), nullptr);
    pyhost::takeStderr();
}

TEST_F(extractedDeviceTest, calculationsAddPropertiesOrAreDroppedWhenTheyMisbehave)
{
    plainMaster("calcdev");
    registerCalc("calcdev", R"(
import sys
sys.torvo_calls = []
def calc(d):
    sys.torvo_calls.append(dict(d))
    if d['w'] > 5:
        return {'m': [1]}
    return {'m': 3, 'f': 0.5, 'ok': True, 'note': 'hi', 'big': 2**40, 'w': d['w'] * 2}
)");
    extractedDevice d(ex, lib, "calcdev", "dev", "X0", Point(0, 0), "");
    d.param("w", 2.0);
    d.param("n", 1);
    d.instProp("n", 4);
    inst* i = d.create();
    ASSERT_NE(i, nullptr);
    // The dictionary holds parameters and instance properties together with the instance name. For
    // n, given as parameter 1 and as instance property 4, the function sees the instance property.
    EXPECT_EQ(runPython("import sys\nresult = sorted(sys.torvo_calls[0].items())"),
              "[('instName', 'X0'), ('n', 4), ('w', 2.0)]");
    EXPECT_EQ(i->dbGetIntProp("m"), 3);
    EXPECT_EQ(i->dbGetFloatProp("f"), 0.5);
    EXPECT_TRUE(i->dbGetBoolProp("ok"));
    EXPECT_STREQ(i->dbGetStringProp("note"), "hi");
    // A returned value replaces the one already there: the parameter w was 2.0 and the function
    // returns its double.
    EXPECT_EQ(i->dbGetFloatProp("w"), 4.0);
    // Beyond 32 bits: kept as a double, with a warning.
    EXPECT_EQ(i->dbFindPropType("big"), cdb::pListItem::Double);
    EXPECT_EQ(i->dbGetFloatProp("big"), 1099511627776.0);
    EXPECT_NE(log.all().find("big beyond 32 bits"), std::string::npos) << log.all();
    EXPECT_EQ(g_extractCalcs.count("calcdev"), 1u);

    // A list is refused: the error, and the function is dropped.
    log.clear();
    // With w above 5 the function returns a list for m. The instance is still created; only the
    // calculation is given up.
    inst* j = make("calcdev", "X1", {{"w", 9.0}});
    ASSERT_NE(j, nullptr);
    EXPECT_NE(log.all().find("# ERROR: extractCalc: calcdev returned property m of unsupported type\n"),
              std::string::npos)
        << log.all();
    EXPECT_EQ(g_extractCalcs.count("calcdev"), 0u);
    EXPECT_EQ(runPython("import sys\nresult = len(sys.torvo_calls)"), "2");
    make("calcdev", "X2", {{"w", 1.0}});
    // Still two calls, X0 and X1: after the error the device X2 was created without calling the
    // function.
    EXPECT_EQ(runPython("import sys\nresult = len(sys.torvo_calls)"), "2");
}

// Runs one function body per row and checks both the message and whether the registration
// survives. The messages ending in "for I" are matched as prefixes, because the generated instance
// name goes on after that letter.
TEST_F(extractedDeviceTest, calculationResultsOtherThanADict)
{
    plainMaster("cd");
    struct row {
        const char* body;
        const char* message; // null: no error, registration kept
    };
    const row rows[] = {
        {"return None", nullptr},
        {"raise ValueError('x')", "# ERROR: extractCalc: the function for cd failed for I"},
        // A calculation that asks to quit must not end the host with it.
        {"raise SystemExit(3)", "# ERROR: extractCalc: the function for cd failed for I"},
        {"return 5", "# ERROR: extractCalc: the function for cd should return a dict\n"},
        {"return {1: 2}", "# ERROR: extractCalc: cd returned a property name that is not a string\n"},
        {"return {'a': 1, 'b': object()}", "# ERROR: extractCalc: cd returned property b of unsupported type\n"},
    };
    int serial = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.body);
        // Registered anew for each row, since a row that reports an error removes the function.
        // The log is cleared afterwards so that it holds only this row's output.
        registerCalc("cd", std::string("def calc(d):\n    ") + r.body + "\n");
        log.clear();
        inst* i = make("cd", testName("I", serial++).c_str(), {});
        ASSERT_NE(i, nullptr);
        if (r.message) {
            EXPECT_NE(log.all().find(r.message), std::string::npos) << log.all();
            EXPECT_EQ(g_extractCalcs.count("cd"), 0u);
        } else {
            EXPECT_EQ(log.all().find("ERROR"), std::string::npos) << log.all();
            EXPECT_EQ(g_extractCalcs.count("cd"), 1u);
        }
        pyhost::takeStderr();
    }
    // Items before a bad one stay.
    registerCalc("cd", "def calc(d):\n    return {'a': 1, 'b': [2]}\n");
    inst* i = make("cd", "Ilast", {});
    // Python dictionaries keep insertion order, so a is stored before b is reached and refused.
    EXPECT_EQ(i->dbGetIntProp("a"), 1);
    EXPECT_EQ(i->dbGetProp("b"), nullptr);
}

// Follows the references the registry holds, then the ways an entry goes away: replaced, removed
// with None, or dropped at the end of a session.
TEST_F(extractedDeviceTest, registrationsAreReplacedRemovedAndChecked)
{
    registerCalc("dev", "def calc(d):\n    return None\n");
    PyObject* first = g_extractCalcs.at("dev");
    // Without this extra reference the first function would be destroyed when it is replaced, and
    // reading its count below would touch freed memory.
    Py_INCREF(first);
    const Py_ssize_t refs = Py_REFCNT(first);
    registerCalc("dev", "def calc(d):\n    return {}\n");
    EXPECT_NE(g_extractCalcs.at("dev"), first);
    // The registry's reference goes, and so does the namespace's (calc was redefined).
    EXPECT_EQ(Py_REFCNT(first), refs - 2);
    Py_DECREF(first);
    extractCalc("dev", Py_None);
    EXPECT_EQ(g_extractCalcs.count("dev"), 0u);
    PyObject* number = PyLong_FromLong(3);
    // A callable check precedes registration, so the integer leaves the registry without an entry
    // for dev.
    extractCalc("dev", number);
    Py_DECREF(number);
    EXPECT_EQ(g_extractCalcs.count("dev"), 0u);
    EXPECT_NE(log.all().find("# ERROR: extractCalc: the function for dev is not callable\n"), std::string::npos);
    // Only has to return without crashing; a null device name has no result to check.
    extractCalc(nullptr, Py_None);
    // A new session forgets every registration.
    registerCalc("dev", "def calc(d):\n    return None\n");
    geomEnd();
    geomBegin(cv);
    EXPECT_TRUE(g_extractCalcs.empty());
}

// Creating a device and changing a registration must both take the interpreter lock themselves,
// because the caller may not hold it. A null function removes the entry, as None does.
TEST_F(extractedDeviceTest, calculationsRunWhileTheHostHasReleasedTheInterpreterLock)
{
    plainMaster("gil");
    registerCalc("gil", "def calc(d):\n    return {'seen': d['instName']}\n");
    // From here until the thread state is restored the test holds no lock, so it makes no direct
    // Python calls. The registration above has to come first, because registerCalc uses the Python
    // API itself.
    PyThreadState* saved = PyEval_SaveThread();
    inst* i = make("gil", "G0", {});
    extractCalc("gil", nullptr);
    PyEval_RestoreThread(saved);
    ASSERT_NE(i, nullptr);
    EXPECT_STREQ(i->dbGetStringProp("seen"), "G0");
    EXPECT_TRUE(g_extractCalcs.empty());
}

} // namespace
