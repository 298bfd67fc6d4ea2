/*
 * Places and updates instances of Python-defined PCells and checks which variant cell view each
 * one ends up with. The parameters are joined into a text such as "w=0.5$l=2$", whose hash goes
 * into the variant's name, so equal parameters lead to one shared variant. The fixture starts the
 * Python host, writes the modules, then makes a library with a super master and an open top view.
 * The tests place instances in that view and read the outcome from the library, the captured log
 * and a run counter that lives inside Python.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <string>

#include "db_Array.h"
#include "db_CellView.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Library.h"
#include "db_Net.h"
#include "db_Properties.h"
#include "db_PyCell.h"
#include "db_Registry.h"
#include "db_testlog.h"
#include "kiv_exception.h"
#include "kiv_hash.h"
#include "pyHost.h"

using cdb::cellView;
using cdb::inst;
using cdb::pListItem;
using cdb::Point;

namespace {

// The PCell "nmos": one rectangle w wide (in units of 1e-5) and l tall, and
// the terminals G and D. Evaluations are counted where reloading the module
// does not reset the count.
const char* s_nmos = R"(
import sys
def nmos(cv, w=0.5, l=2):
    sys.torvo_nmos_runs = getattr(sys, 'torvo_nmos_runs', 0) + 1
    cv.dbCreateRect(0, 0, int(round(w * 100000)), l * 100, 5)
    cv.dbCreatePin('G')
    cv.dbCreatePin('D')
)";

// Members are initialised in declaration order before the constructor body runs: the log comes
// first, then the library count is taken, and then lib is created. Keep m_libsBefore above lib, or
// the count would include the fixture's own library. The body needs lib already in place for its
// cell views.
class pyVariantTest : public ::testing::Test {
protected:
    pyVariantTest()
    {
        pyhost::start();
        pyhost::writeModule("nmos", s_nmos);
        pyhost::writeModule("bad", "def bad(cv, w=1.0):\n    raise RuntimeError('no')\n");
        // Only "nmos" gets its super master here. The test that needs "bad" makes that view
        // itself.
        super = superMaster("nmos");
        top = lib->dbOpenCellView("top", "layout", 'a');
    }
    ~pyVariantTest() override
    {
        // Deletes the library at the head of the list until the count is back to what it was
        // before lib was made, so a library added by a test goes too. The members, the log among
        // them, are still alive while this body runs.
        while (db::m_libs->count() > m_libsBefore)
            db::deleteLib(db::m_libs->head()->m_obj);
    }

    cellView* superMaster(const char* name)
    {
        // The super master flag is set before dbCreatePCell is called, and that call returns false
        // on success. EXPECT is used because a fatal ASSERT cannot stand in a function that
        // returns a value.
        cellView* cv = lib->dbOpenCellView(name, "layout", 'a');
        cv->m_flags |= cellView::flagSuperMaster;
        EXPECT_FALSE(cv->dbCreatePCell(name)) << log.all() << pyhost::takeStderr();
        return cv;
    }
    static int runs()
    {
        // Gives 0 while the counter does not exist yet. The count is carried from test to test
        // within the process, so callers compare it with an earlier reading instead of a fixed
        // number.
        return std::stoi(pyEvalString("getattr(__import__('sys'), 'torvo_nmos_runs', 0)").toStdString());
    }
    static std::string hashName(const char* super, const char* text)
    {
        // Rebuilds the expected variant name: the super master's name, "$$", then the hash of the
        // parameter text in decimal. The text must match the library's own spelling exactly,
        // including the "$" after the last value.
        return std::string(super) + "$$" + std::to_string(kivXorHashString(text));
    }

    messageLog log;
    int m_libsBefore = db::m_libs->count();
    cdb::library* lib = new cdb::library("pcelllib");
    cellView* super = nullptr;
    cellView* top = nullptr;
};

TEST_F(pyVariantTest, instancesShareTheVariantOfTheirParameters)
{
    // Read after the fixture has set up the super master, so a run caused by that is already
    // counted and the difference belongs to the two placements alone.
    const int before = runs();
    inst* a = top->dbCreatePCellInst("pcelllib", "nmos", "layout", Point(0, 0), R0, 1, 1, 0, 0);
    // Another origin and orientation, but the same parameters: placement has no part in choosing
    // the variant.
    inst* b = top->dbCreatePCellInst("pcelllib", "nmos", "layout", Point(500, 0), R90, 1, 1, 0, 0);
    ASSERT_NE(a, nullptr) << log.all() << pyhost::takeStderr();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(runs(), before + 1) << "one variant, evaluated once";
    // No parameter was set, so the text holds the defaults from the Python signature, in argument
    // order.
    const std::string name = hashName("nmos", "w=0.5$l=2$");
    cellView* variant = lib->dbFindCellViewByName(name.c_str(), "layout");
    ASSERT_NE(variant, nullptr);
    EXPECT_EQ(a->master(), variant);
    EXPECT_EQ(b->master(), variant);
    EXPECT_TRUE(variant->m_flags & cellView::flagVariant);
    EXPECT_STREQ(variant->pcellName(), "nmos");
    // w = 0.5 gives round(0.5 * 100000) = 50000 across, and l = 2 gives 2 * 100 = 200 up.
    EXPECT_EQ(variant->bBox(), cdb::Rect(0, 0, 50000, 200));
    EXPECT_EQ(a->dbGetFloatProp("w"), 0.5);
    EXPECT_EQ(b->dbGetIntProp("l"), 2);

    // Two rows 300 apart make this an array instance, object type 7, and it still uses the variant
    // that the single instances share.
    inst* arr = top->dbCreatePCellInst("pcelllib", "nmos", "layout", Point(0, 1000), R0, 2, 1, 300, 0);
    ASSERT_NE(arr, nullptr);
    EXPECT_EQ(arr->objType(), 7);
    EXPECT_EQ(arr->numRows(), 2);
    EXPECT_EQ(arr->rowSpacing(), 300);
    EXPECT_EQ(arr->master(), variant);
}

TEST_F(pyVariantTest, missingPiecesAndFailedEvaluationsCreateNothing)
{
    EXPECT_EQ(top->dbCreatePCellInst("nolib", "nmos", "layout", Point(0, 0), R0, 1, 1, 0, 0), nullptr);
    EXPECT_NE(log.all().find("Library 'nolib' not found.\n"), std::string::npos);
    log.clear();
    EXPECT_EQ(top->dbCreatePCellInst("pcelllib", "nosuch", "layout", Point(0, 0), R0, 1, 1, 0, 0), nullptr);
    EXPECT_NE(log.all().find("Can't open PCell superMaster 'pcelllib nosuch layout'\n"), std::string::npos);
    log.clear();
    // The view "top" exists but lacks the super master flag. This case returns null without a
    // message, unlike a missing library or cell.
    EXPECT_EQ(top->dbCreatePCellInst("pcelllib", "top", "layout", Point(0, 0), R0, 1, 1, 0, 0), nullptr);
    EXPECT_EQ(log.all(), "") << "no super master: silently nothing";

    // This super master is put together by hand, with the flag and the parameter w set directly
    // and no call to dbCreatePCell.
    cellView* badSuper = lib->dbOpenCellView("bad", "layout", 'a');
    badSuper->m_flags |= cellView::flagSuperMaster;
    badSuper->dbAddProp("w", 1.0);
    log.clear();
    EXPECT_EQ(top->dbCreatePCellInst("pcelllib", "bad", "layout", Point(0, 0), R0, 1, 1, 0, 0), nullptr);
    EXPECT_NE(log.all().find("PCell instance not created!\n"), std::string::npos);
    // The value 1.0 is spelled "1" in the parameter text, so the hash is taken over "w=1$".
    const std::string variant = hashName("bad", "w=1$");
    EXPECT_EQ(lib->dbFindCellViewByName(variant.c_str(), "layout"), nullptr) << "the half-made variant is gone";
    EXPECT_EQ(top->dbFindInstByName("I0"), nullptr);
    pyhost::takeStderr();

    // Each pass makes exactly one of the three names null, and the message must say which. The
    // exception is thrown as a pointer, so the handler keeps it and the test deletes it. With e
    // declared outside the try block, the assertion also catches the case where nothing was
    // thrown.
    for (const char* which : {"library name", "cell name", "view name"}) {
        const std::string w = which;
        kivException* e = nullptr;
        try {
            top->dbCreatePCellInst(w == "library name" ? nullptr : "pcelllib", w == "cell name" ? nullptr : "nmos",
                                   w == "view name" ? nullptr : "layout", Point(0, 0), R0, 1, 1, 0, 0);
        } catch (kivException* thrown) {
            e = thrown;
        }
        ASSERT_NE(e, nullptr) << which;
        EXPECT_EQ(std::string(e->message()), "NULL Pointer: " + w + "\n");
        delete e;
    }
}

// A variant's file that the library did not read is nobody's to overwrite or
// delete: a failed evaluation leaves it, and a new variant takes another name.
TEST_F(pyVariantTest, aVariantFileTheLibraryDidNotReadIsLeftAlone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_NE(top->dbCreatePCellInst("pcelllib", "nmos", "layout", Point(0, 0), R0, 1, 1, 0, 0), nullptr);
    ASSERT_TRUE(lib->dbSaveLib(dir.filePath("lib").toLocal8Bit().constData(), false, true)) << log.all();
    const std::string variant = hashName("nmos", "w=0.5$l=2$");
    ASSERT_TRUE(lib->dbIsCellViewOnDisk(variant.c_str(), "layout"));
    // Declared after dir, so the file is closed before the temporary directory is removed. The
    // bytes read here are the reference for both later comparisons.
    QFile file(lib->viewFilePath(variant.c_str(), "layout"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    // Out of memory only, as when reading it failed.
    ASSERT_TRUE(lib->dbDeleteCellView(variant.c_str(), "layout", false, true));

    // The parameters are unchanged, so the wanted name is that of the file on disk. With the
    // variant no longer in memory the module has to run again, and this time it raises.
    pyhost::writeModule("nmos", "def nmos(cv, w=0.5, l=2):\n    raise RuntimeError('no')\n");
    log.clear();
    EXPECT_EQ(top->dbCreatePCellInst("pcelllib", "nmos", "layout", Point(0, 0), R0, 1, 1, 0, 0), nullptr);
    EXPECT_NE(log.all().find("PCell instance not created!\n"), std::string::npos);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "a failed evaluation deleted a file it did not make";
    EXPECT_EQ(file.readAll(), before);
    file.close();
    pyhost::takeStderr();

    // With the working module back, evaluation succeeds, but the plain name is still taken by the
    // unread file. The new variant therefore gets the suffix "$1" and the old bytes stay as they
    // were.
    pyhost::writeModule("nmos", s_nmos);
    inst* placed = top->dbCreatePCellInst("pcelllib", "nmos", "layout", Point(0, 0), R0, 1, 1, 0, 0);
    ASSERT_NE(placed, nullptr) << log.all();
    EXPECT_STREQ(placed->cellName(), (variant + "$1").c_str());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
}

TEST_F(pyVariantTest, updatingAnInstanceKeepsItsPlaceAndConnections)
{
    inst* i = top->dbCreatePCellInst("pcelllib", "nmos", "layout", Point(70, 30), MY, 1, 1, 0, 0);
    ASSERT_NE(i, nullptr);
    i->mag(2.0);
    i->dbCreateInstPin(top->dbCreateNet("gate"), "G", true);
    i->dbCreateInstPin(top->dbCreateNet("drain"), "D", true);
    // The old master and a copy of the name are taken before the update, because dbUpdatePCell
    // hands back the instance to use from then on and i is not touched again.
    cellView* oldVariant = i->master();
    const std::string name = i->name();

    // Replaces the default w = 0.5 on the instance. The geometry follows only when dbUpdatePCell
    // runs: 1.0 * 100000 = 100000 wide.
    i->dbAddProp("w", 1.0);
    inst* fresh = top->dbUpdatePCell(i);
    ASSERT_NE(fresh, nullptr) << log.all();
    EXPECT_EQ(fresh->name(), name);
    EXPECT_EQ(fresh->origin(), Point(70, 30));
    EXPECT_EQ(fresh->orient(), MY);
    EXPECT_EQ(fresh->mag(), 2.0f);
    EXPECT_EQ(top->dbFindInstByName(name.c_str()), fresh);
    const std::string wanted = hashName("nmos", "w=1$l=2$");
    ASSERT_NE(fresh->master(), nullptr);
    EXPECT_STREQ(fresh->master()->cellName(), wanted.c_str());
    EXPECT_EQ(fresh->master()->bBox(), cdb::Rect(0, 0, 100000, 200));
    EXPECT_EQ(fresh->master()->dbGetFloatProp("w"), 1.0);
    // Both connections must be found again by terminal name, on the nets they had before the
    // update.
    ASSERT_NE(fresh->dbFindInstPinByName("G"), nullptr);
    EXPECT_STREQ(fresh->dbFindInstPinByName("G")->getNet()->name(), "gate");
    EXPECT_STREQ(fresh->dbFindInstPinByName("D")->getNet()->name(), "drain");
    EXPECT_EQ(lib->dbFindCellViewByName(oldVariant->cellName(), "layout"), oldVariant) << "the old variant stays";

    inst* arr = top->dbCreatePCellInst("pcelllib", "nmos", "layout", Point(0, 0), R0, 3, 2, 400, 900);
    ASSERT_NE(arr, nullptr);
    // Changing l leads the array to another variant, while its 3 by 2 layout and both spacings
    // must carry over.
    arr->dbAddProp("l", 4);
    inst* arr2 = top->dbUpdatePCell(arr);
    ASSERT_NE(arr2, nullptr);
    EXPECT_EQ(arr2->objType(), 7) << "an array stays an array";
    EXPECT_EQ(arr2->numRows(), 3);
    EXPECT_EQ(arr2->numCols(), 2);
    EXPECT_EQ(arr2->rowSpacing(), 400);
    EXPECT_EQ(arr2->colSpacing(), 900);

    // The master is "top", which is no PCell. That gives null, whereas a null instance pointer
    // throws.
    inst* plain = top->dbCreateInst(lib, "top", "layout", Point(0, 0), R0, 1.0, "P1");
    EXPECT_EQ(top->dbUpdatePCell(plain), nullptr) << "an ordinary cell";
    kivException* e = nullptr;
    try {
        top->dbUpdatePCell(nullptr);
    } catch (kivException* thrown) {
        e = thrown;
    }
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->message(), "NULL Pointer: instance pointer\n");
    delete e;
}

TEST_F(pyVariantTest, parameterSetsThatShareANameStillGetTheirOwnGeometry)
{
    inst* a = top->dbCreatePCellInst("pcelllib", "nmos", "layout", Point(0, 0), R0, 1, 1, 0, 0);
    inst* b = top->dbCreatePCellInst("pcelllib", "nmos", "layout", Point(0, 0), R0, 1, 1, 0, 0);
    // Both values are spelled "w=1" in the parameter text, so both ask for one name. The order of
    // the updates decides who gets it: a comes first and takes the plain name, then b, whose real
    // value differs, gets "$1". The boxes show that the full values reach the module: 100040
    // against 100010.
    a->dbAddProp("w", 1.0004);
    b->dbAddProp("w", 1.0001);
    a = top->dbUpdatePCell(a);
    b = top->dbUpdatePCell(b);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const std::string shared = hashName("nmos", "w=1$l=2$");
    EXPECT_STREQ(a->master()->cellName(), shared.c_str());
    EXPECT_STREQ(b->master()->cellName(), (shared + "$1").c_str());
    EXPECT_EQ(a->master()->bBox().x2, 100040);
    EXPECT_EQ(b->master()->bBox().x2, 100010);

    const int before = runs();
    // Neither step may run the module: placing finds the variant of the defaults, and updating to
    // 1.0001 must pass over the plain name, which holds 1.0004, and stop at "$1".
    inst* c = top->dbCreatePCellInst("pcelllib", "nmos", "layout", Point(0, 0), R0, 1, 1, 0, 0);
    c->dbAddProp("w", 1.0001);
    c = top->dbUpdatePCell(c);
    EXPECT_EQ(c->master(), b->master()) << "equal values find their variant behind the suffix";
    EXPECT_EQ(runs(), before);
}

} // namespace
