/*
 * Exercises a library against a real directory: opening, locking, deleting, renaming and copying
 * cell views, and what each does to the files. A cell view's file is at cell/view below the
 * library's path, with its lock beside it as view.lck. Lock files take effect only while
 * db::m_hasGui is on, so tests that need them hold a guiOn, which also answers the steal question.
 * diskLib supplies a temporary directory with one view file, and foreignLock() plays the part of
 * another process. Many tests clear the log before a step, so that a message found afterwards must
 * come from that step.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>

#include "db_Cell.h"
#include "db_CellView.h"
#include "db_HSeg.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_KdTree.h"
#include "db_Lpp.h"
#include "db_NameTable.h"
#include "db_Net.h"
#include "db_Path.h"
#include "db_Pin.h"
#include "db_Rectangle.h"
#include "db_SegParam.h"
#include "db_Via.h"
#include "db_ViaInst.h"
#include "db_LibLocks.h"
#include "db_Library.h"
#include "db_Registry.h"
#include "db_View.h"
#include "db_testlib.h"
#include "db_testlog.h"

namespace {

using cdb::cellView;
using cdb::library;

// The host's user interface switched on for one test, with a steal question
// that answers as told and counts how often it is asked.
struct guiOn {
    // Static because the question is installed as a plain function pointer, which carries no
    // object; the constructor resets both values, so nothing leaks from one test into the next.
    static inline int asked = 0;
    static inline bool answer = false;
    static bool question(const char* title, const char* text)
    {
        ++asked;
        EXPECT_STREQ(title, "Torvo");
        EXPECT_STREQ(text, "The cellView is locked by another user/process\nDo you want to steal the lock?");
        return answer;
    }
    // The initialisers run before the body, so saved holds the old switch and not the true set
    // below. setStealQuestion returns the function it replaces, which the destructor installs
    // again.
    guiOn() : saved(db::m_hasGui), previous(library::setStealQuestion(question))
    {
        db::m_hasGui = true;
        asked = 0;
        answer = false;
    }
    ~guiOn()
    {
        db::m_hasGui = saved;
        library::setStealQuestion(previous);
    }
    bool saved;
    library::yesNoQuestion previous;
};

QByteArray readAll(const QString& path)
{
    // The marker keeps a file that cannot be opened apart from an empty one, so a comparison with
    // expected bytes fails visibly.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    // Missing parent folders are made first, so a test can place a lock for a cell that has no
    // folder yet. A failed ASSERT leaves only this function, and the calling test runs on.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray selfLock()
{
    // The text this process would write itself, so a lock file equal to it counts as our own.
    return cdb::lockOwner::self().fileText();
}

QByteArray foreignLock()
{
    // User and host stay the same and only the process ID differs, which must be enough to make
    // the lock someone else's.
    cdb::lockOwner other = cdb::lockOwner::self();
    other.pid += 1;
    return other.fileText();
}

// A library whose directory exists, with a view file for top/layout.
struct diskLib {
    // Member order matters: holder has to exist before lib is bound to its library, and dir,
    // declared first, is destroyed last, so the directory outlives the library.
    explicit diskLib(const char* name) : holder(name), lib(*holder.lib)
    {
        lib.path(dir.path().toLatin1().constData());
        writeFile(dir.filePath("top/layout"), "view");
    }
    QString file(const char* rel) const { return dir.filePath(rel); }
    QTemporaryDir dir;
    libHolder holder;
    library& lib;
};

TEST(libDisk, openModesAndViewTypes)
{
    messageLog log;
    libHolder h("L");
    library& lib = *h.lib;
    // Reading needs an existing cell view, while 'a' further down creates one. Later opens with
    // 'r' or 'a' then hand back that same object.
    EXPECT_EQ(lib.dbOpenCellView("a", "layout", 'r'), nullptr);
    EXPECT_NE(log.all().find("Can't open cell a view layout for read\n"), std::string::npos);
    EXPECT_EQ(lib.dbOpenCellView("", "layout", 'a'), nullptr);
    EXPECT_EQ(lib.dbOpenCellView("a", nullptr, 'a'), nullptr);
    // Bytes that are not UTF-8 would be replaced in the path: "a\xe9" and
    // "a\xe8" would share one file, and saving one would overwrite the other.
    for (const char* bad : {"..", ".", "a/b", "a\xe9"}) {
        log.clear();
        EXPECT_EQ(lib.dbOpenCellView(bad, "layout", 'w'), nullptr) << bad;
        EXPECT_EQ(lib.dbOpenCellView("a", bad, 'w'), nullptr) << bad;
        EXPECT_NE(log.all().find("cannot name a file"), std::string::npos) << bad;
    }
    EXPECT_EQ(lib.dbFindCellByName(".."), nullptr);

    cellView* a = lib.dbOpenCellView("a", "layout", 'a');
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(lib.dbOpenCellView("a", "layout", 'r'), a);
    EXPECT_EQ(lib.dbOpenCellView("a", "layout", 'a'), a);
    EXPECT_EQ(a->m_dbuPerUU, lib.m_dbuPerUU);

    // The type of a new view comes from its name. Case counts, so "mySchematicX" falls back to
    // maskLayout; where two words occur, schematic wins over symbol and autoLayout over abstract.
    struct typeCase {
        const char* view;
        db_viewType type;
    } types[] = {{"mySchematicX", maskLayout}, {"schematic2", schematic}, {"symbolic", symbol},
                 {"autoLayoutabstract", autoLayout}, {"abstract", abstract}, {"symbol_schematic", schematic}};
    for (const typeCase& t : types) {
        ASSERT_NE(lib.dbOpenCellView("a", t.view, 'w'), nullptr) << t.view;
        EXPECT_EQ(lib.dbFindViewByName(t.view)->type(), t.type) << t.view;
    }
}

// Opening for writing a cell view that exists makes it anew: its instances
// elsewhere go, the old object is destroyed, the dates are fresh.
TEST(libDisk, writeOpenReplacesTheCellView)
{
    messageLog log;
    libHolder h("L");
    library& lib = *h.lib;
    cellView* leaf = lib.dbOpenCellView("leaf", "layout", 'w');
    cellView* top = lib.dbOpenCellView("top", "layout", 'w');
    leaf->dbCreateRect(cdb::Rect(0, 0, 10, 10), 1, true);
    leaf->update(false);
    ASSERT_NE(top->dbCreateInst(&lib, "leaf", "layout", cdb::Point(0, 0), R0, 1.0, "I1"), nullptr);
    top->update(false);
    // The flag is cleared so that finding it set later proves that removing I1 marked top as
    // edited.
    top->setEdited(false);
    // From here on leaf points to a destroyed object and must not be used; fresh takes its place
    // in the cell and the view.
    cellView* fresh = lib.dbOpenCellView("leaf", "layout", 'w');
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->getNumShapes(), 0);
    EXPECT_EQ(top->instTable()->Count(), 0u);
    EXPECT_TRUE(top->m_flags & cellView::flagEdited);
    EXPECT_NE(log.all().find("Cell leaf view layout already exists in library!\n"), std::string::npos);
    EXPECT_NE(log.all().find("Instance I1 of cell leaf deleted from cell top\n"), std::string::npos);
    EXPECT_NE(log.all().find("Deleting existing cellView!\n"), std::string::npos);
    EXPECT_EQ(lib.dbFindCellViewByName("leaf", "layout"), fresh);
    // The new cell view replaces the old one in the cell's list and does not stand beside it.
    EXPECT_EQ(lib.dbFindCellByName("leaf")->cellViews()->count(), 1);
}

// A write-mode open that cannot delete the cell view it replaces (a foreign
// lock on a view not yet on disk) gives null and leaves the old cell view as
// it was, not handed back as if it were the new, empty one.
TEST(libDisk, writeOpenThatCannotDeleteGivesNull)
{
    messageLog log;
    guiOn gui;
    diskLib d("L");
    cellView* solo = d.lib.dbOpenCellView("solo", "layout", 'w');
    ASSERT_NE(solo, nullptr);
    solo->dbCreateRect(cdb::Rect(0, 0, 10, 10), 1, true);
    // Only the lock file is written; solo/layout itself does not exist on disk.
    writeFile(d.file("solo/layout.lck"), foreignLock());
    log.clear();
    EXPECT_EQ(d.lib.dbOpenCellView("solo", "layout", 'w'), nullptr);
    EXPECT_NE(log.all().find("Failed to delete existing cell solo layout \n!"), std::string::npos) << log.all();
    EXPECT_EQ(d.lib.dbFindCellViewByName("solo", "layout"), solo);
    EXPECT_EQ(solo->getNumShapes(), 1);
    EXPECT_EQ(readAll(d.file("solo/layout.lck")), foreignLock());
    EXPECT_EQ(gui.asked, 0) << "nothing on disk to lock, so no question";
}

TEST(libDisk, withoutUserInterfaceLocksAreNoOps)
{
    messageLog log;
    diskLib d("L");
    // Without the user interface locking reports success but writes nothing. A foreign lock is
    // then neither seen nor removed, although the release also returns true.
    EXPECT_TRUE(d.lib.dbLockCell("top", "layout", true));
    EXPECT_FALSE(QFile::exists(d.file("top/layout.lck")));
    writeFile(d.file("top/layout.lck"), foreignLock());
    EXPECT_FALSE(d.lib.dbIsLockedCell("top", "layout"));
    EXPECT_TRUE(d.lib.dbGetLockUser("top", "layout").isEmpty());
    EXPECT_TRUE(d.lib.dbLockCell("top", "layout", false));
    EXPECT_TRUE(QFile::exists(d.file("top/layout.lck")));
}

TEST(libDisk, ownLocksAreTakenAndReleased)
{
    messageLog log;
    guiOn gui;
    diskLib d("L");
    // top/layout is on disk but not yet in memory, so this open creates the cell view. Only the
    // next one finds it in both places and takes the lock.
    cellView* top = d.lib.dbOpenCellView("top", "layout", 'a');
    ASSERT_NE(top, nullptr);
    EXPECT_FALSE(QFile::exists(d.file("top/layout.lck"))) << "a new cell view takes no lock";
    // In memory and on disk: opening for editing locks it.
    EXPECT_EQ(d.lib.dbOpenCellView("top", "layout", 'a'), top);
    EXPECT_EQ(readAll(d.file("top/layout.lck")), selfLock());
    EXPECT_NE(log.all().find("Acquired a lock for cell top view layout for user "), std::string::npos);
    // Locking again what we already hold succeeds, and our own lock is reported neither as locked
    // nor with a user.
    EXPECT_TRUE(d.lib.dbLockCell("top", "layout", true));
    EXPECT_FALSE(d.lib.dbIsLockedCell("top", "layout"));
    EXPECT_TRUE(d.lib.dbGetLockUser("top", "layout").isEmpty());
    d.lib.dbClose(top);
    EXPECT_TRUE(QFile::exists(d.file("top/layout.lck"))) << "closing keeps our own lock";
    // Releasing is what removes the file; closing the cell view did not.
    EXPECT_TRUE(d.lib.dbLockCell("top", "layout", false));
    EXPECT_FALSE(QFile::exists(d.file("top/layout.lck")));
    EXPECT_EQ(gui.asked, 0);

    log.clear();
    d.lib.dbClose("top", "");
    EXPECT_NE(log.all().find("Invalid viewName in dbClose()\n"), std::string::npos);
    log.clear();
    d.lib.dbClose(nullptr, "layout");
    EXPECT_NE(log.all().find("Invalid cellName in dbClose()\n"), std::string::npos);
}

// Paths are the file system's bytes: a library folder named in UTF-8 gets
// its locks and removals there.
TEST(libDisk, pathsKeepTheirBytes)
{
    messageLog log;
    guiOn gui;
    QTemporaryDir dir;
    libHolder h("L");
    const QString libDir = dir.filePath(QString::fromUtf8("bibliothèque"));
    const QString viewFile = libDir + QString::fromUtf8("/cellé/layout");
    writeFile(viewFile, "view");
    // encodeName gives the bytes the file system uses, which path() takes as they are; toLatin1
    // would spell the accented letter differently.
    h.lib->path(QFile::encodeName(libDir).constData());
    ASSERT_NE(h.lib->dbOpenCellView("cellé", "layout", 'a'), nullptr);
    EXPECT_TRUE(h.lib->dbIsCellViewOnDisk("cellé", "layout"));
    EXPECT_NE(h.lib->dbOpenCellView("cellé", "layout", 'a'), nullptr);
    EXPECT_EQ(readAll(viewFile + ".lck"), selfLock());
    EXPECT_TRUE(h.lib->dbDeleteCellView("cellé", "layout", true, false));
    EXPECT_FALSE(QFile::exists(viewFile));
}

TEST(libDisk, foreignLocksAskBeforeAnythingChanges)
{
    messageLog log;
    guiOn gui;
    diskLib d("L");
    cellView* top = d.lib.dbOpenCellView("top", "layout", 'a');
    const QString lockPath = d.file("top/layout.lck");
    writeFile(lockPath, foreignLock());
    const cdb::lockOwner me = cdb::lockOwner::self();
    // The process ID is one above ours, matching what foreignLock() writes; user and host are our
    // own.
    const std::string text = "Cell top View layout is locked by user " + me.user.toStdString() + " on host "
        + me.host.toStdString() + " with process ID " + std::to_string(me.pid + 1);
    EXPECT_EQ(d.lib.dbGetLockUser("top", "layout").toStdString(), text);
    EXPECT_TRUE(d.lib.dbIsLockedCell("top", "layout"));

    // 'r' warns and opens; 'a' asks, is told no, and fails.
    log.clear();
    // Reading only logs who holds the lock and asks nothing, so it still returns the cell view.
    EXPECT_EQ(d.lib.dbOpenCellView("top", "layout", 'r'), top);
    EXPECT_NE(log.all().find(text + "\n"), std::string::npos);
    EXPECT_EQ(d.lib.dbOpenCellView("top", "layout", 'a'), nullptr);
    EXPECT_NE(log.all().find("Failed to aquire lock for cell top view layout\n"), std::string::npos);
    EXPECT_NE(log.all().find(" - can't acquire a lock!\n"), std::string::npos);
    EXPECT_EQ(readAll(lockPath), foreignLock());
    // Giving up a foreign lock needs the same consent as taking it. With the answer no, the file
    // stays.
    EXPECT_FALSE(d.lib.dbLockCell("top", "layout", false));
    EXPECT_NE(log.all().find("  with process ID"), std::string::npos) << "the release message's two blanks";
    EXPECT_EQ(readAll(lockPath), foreignLock());
    // One question came from the open with 'a' and one from the release; 'r' and the plain queries
    // added none.
    EXPECT_EQ(gui.asked, 2);

    // Deleting or renaming is refused before anything changes.
    EXPECT_FALSE(d.lib.dbDeleteCellView("top", "layout", true, true));
    EXPECT_FALSE(d.lib.dbDeleteCell("top", true));
    EXPECT_FALSE(d.lib.dbRenameCell("other", "top", true));
    EXPECT_FALSE(d.lib.dbRenameCellView("top", "v2", "top", "layout", true));
    EXPECT_EQ(d.lib.dbFindCellViewByName("top", "layout"), top);
    EXPECT_EQ(readAll(d.file("top/layout")), "view");

    // Yes takes it over: the file is ours, written whole.
    gui.answer = true;
    EXPECT_EQ(d.lib.dbOpenCellView("top", "layout", 'a'), top);
    EXPECT_EQ(readAll(lockPath), selfLock());
    // The two files are the view and its lock. Hidden files are listed as well, so a leftover with
    // a leading dot would be counted.
    EXPECT_EQ(QDir(d.file("top")).entryList(QDir::Files | QDir::Hidden).size(), 2) << "no temporary file left";
    writeFile(lockPath, foreignLock());
    // With consent, a release also goes through on a foreign lock and removes the file.
    EXPECT_TRUE(d.lib.dbLockCell("top", "layout", false));
    EXPECT_FALSE(QFile::exists(lockPath));
}

TEST(libDisk, shortAndHostileLockFiles)
{
    guiOn gui;
    diskLib d("L");
    // Each case has one line more than the one before, so reading stops at the user, then the
    // host, then the process ID.
    struct lockCase {
        QByteArray text;
        const char* message;
        const char* user; // the end of dbGetLockUser's text: missing lines read as empty
    } cases[] = {
        {"", "Can't read user from lock file!\n", "by user  on host  with process ID "},
        {"me\n", "Can't read host from lock file!\n", "by user me on host  with process ID "},
        {"me\nhost\n", "Can't read pid from lock file!\n", "by user me on host host with process ID "},
    };
    for (const lockCase& c : cases) {
        messageLog log;
        writeFile(d.file("top/layout.lck"), c.text);
        EXPECT_TRUE(d.lib.dbGetLockUser("top", "layout").endsWith(QLatin1String(c.user)))
            << d.lib.dbGetLockUser("top", "layout").toStdString();
        // A lock file that cannot be read in full blocks locking without a question, yet the cell
        // is not reported as locked.
        EXPECT_FALSE(d.lib.dbLockCell("top", "layout", true));
        EXPECT_FALSE(d.lib.dbIsLockedCell("top", "layout"));
        EXPECT_NE(log.all().find(c.message), std::string::npos) << log.all();
        EXPECT_EQ(gui.asked, 0);
    }
    // Overlong lines are cut, a pid that is no number reads as 0.
    QByteArray huge(1 << 20, 'u');
    writeFile(d.file("top/layout.lck"), huge + "\nhost\nnot a number\n");
    messageLog log;
    const QString user = d.lib.dbGetLockUser("top", "layout");
    EXPECT_TRUE(user.endsWith("on host host with process ID 0"));
    EXPECT_LT(user.size(), 5000);

    // A library whose directory is gone.
    libHolder gone("Gone");
    gone.lib->path("/nonexistent/torvo/lib");
    log.clear();
    EXPECT_FALSE(gone.lib->dbLockCell("a", "b", true));
    EXPECT_NE(log.all().find("Library Gone not found! Please save library first!\n"), std::string::npos);
}

// Destroying a library removes the lock files this process holds and only
// those.
TEST(libDisk, deleteLibRemovesOnlyOwnLocks)
{
    messageLog log;
    guiOn gui;
    QTemporaryDir dir;
    // Made with new and not through libHolder, because deleteLib destroys the library itself and a
    // holder would do so again.
    auto* lib = new library("L");
    lib->path(dir.path().toLatin1().constData());
    lib->dbOpenCellView("mine", "layout", 'a');
    lib->dbOpenCellView("theirs", "layout", 'a');
    // The locks are written by hand, since opening a new cell view takes none.
    writeFile(dir.filePath("mine/layout.lck"), selfLock());
    writeFile(dir.filePath("theirs/layout.lck"), foreignLock());
    db::deleteLib(lib);
    EXPECT_FALSE(QFile::exists(dir.filePath("mine/layout.lck")));
    EXPECT_EQ(readAll(dir.filePath("theirs/layout.lck")), foreignLock());
}

TEST(libDisk, deletingCellViewsAndCells)
{
    messageLog log;
    diskLib d("L");
    library& lib = d.lib;
    ASSERT_NE(lib.dbOpenCellView("leaf", "layout", 'w'), nullptr);
    cellView* variant = lib.dbOpenCellView("pc", "layout", 'w');
    // Marked as a variant to check further down that deleting it logs each instance but no total.
    variant->m_flags |= cellView::flagVariant;
    cellView* top = lib.dbOpenCellView("top", "layout", 'w');
    cellView* mid = lib.dbOpenCellView("mid", "layout", 'w');
    cellView* sym = lib.dbOpenCellView("leaf", "symbol", 'w');
    // Two instances in top and one in mid make the three that deleting leaf/layout must remove,
    // from two different parents.
    for (const char* name : {"A", "B"})
        top->dbCreateInst(&lib, "leaf", "layout", cdb::Point(0, 0), R0, 1.0, name);
    mid->dbCreateInst(&lib, "leaf", "layout", cdb::Point(0, 0), R0, 1.0, "C");
    mid->dbCreateInst(&lib, "pc", "layout", cdb::Point(0, 0), R0, 1.0, "P");
    // Both flags are cleared after the instances are made, so a set flag later can only come from
    // the deletion.
    top->setEdited(false);
    mid->setEdited(false);
    writeFile(d.file("leaf/layout"), "x");
    writeFile(d.file("leaf/layout.bak"), "old");

    log.clear();
    EXPECT_FALSE(lib.dbDeleteCellView("leaf", "nothing", true, true));
    EXPECT_NE(log.all().find("Can't find cellView leaf nothing to delete!\n"), std::string::npos);
    log.clear();
    ASSERT_TRUE(lib.dbDeleteCellView("leaf", "layout", true, true));
    int perInstance = 0;
    // Both parts must be in one line, so the line with the total, which starts with the count, is
    // not taken for an instance.
    for (const std::string& line : messageLog::lines())
        perInstance += line.find("Instance ") != std::string::npos && line.find(" of cell leaf deleted") != std::string::npos;
    EXPECT_EQ(perInstance, 3);
    EXPECT_NE(log.all().find("3 instances of cell leaf view layout deleted from library!\n"), std::string::npos);
    EXPECT_TRUE(top->m_flags & cellView::flagEdited);
    EXPECT_TRUE(mid->m_flags & cellView::flagEdited);
    EXPECT_EQ(top->instTable()->Count(), 0u);
    EXPECT_FALSE(QFile::exists(d.file("leaf/layout")));
    EXPECT_TRUE(QFile::exists(d.file("leaf/layout.bak"))) << "the backup keeps the folder";
    // The symbol view keeps the cell alive, and pc, top and mid keep the view "layout".
    EXPECT_EQ(lib.dbFindCellByName("leaf")->cellViews()->count(), 1);
    EXPECT_NE(lib.dbFindViewByName("layout"), nullptr);

    // A variant's instances go without a total.
    log.clear();
    ASSERT_TRUE(lib.dbDeleteCellView("pc", "layout", false, true));
    EXPECT_NE(log.all().find("Instance P of cell pc deleted from cell mid\n"), std::string::npos);
    EXPECT_EQ(log.all().find("instances of cell pc"), std::string::npos);
    // pc had this one cell view, so the cell goes with it.
    EXPECT_EQ(lib.dbFindCellByName("pc"), nullptr);

    // The last cell view of a view takes the view with it; deleting a cell
    // destroys and unlists its cell views.
    ASSERT_TRUE(lib.dbDeleteCellView("leaf", "symbol", false, false));
    EXPECT_EQ(lib.dbFindViewByName("symbol"), nullptr);
    EXPECT_EQ(lib.dbFindCellByName("leaf"), nullptr);
    (void)sym;
    ASSERT_TRUE(lib.dbDeleteCell("top", true));
    EXPECT_EQ(lib.dbFindCellByName("top"), nullptr);
    EXPECT_FALSE(QDir(d.file("top")).exists());
    // leaf, pc and top are gone by now, so mid is the one cell view left under "layout".
    EXPECT_EQ(lib.dbFindViewByName("layout")->cellViews()->count(), 1);
    EXPECT_FALSE(lib.dbDeleteCell("top", false));
}

// With a user interface a foreign lock on any cell view of the library,
// the deleted cell's own included, refuses the deletion of a cell.
TEST(libDisk, deletingACellChecksEveryLockFirst)
{
    messageLog log;
    guiOn gui;
    diskLib d("L");
    library& lib = d.lib;
    lib.dbOpenCellView("leaf", "layout", 'w');
    cellView* top = lib.dbOpenCellView("top", "layout", 'w');
    lib.dbOpenCellView("other", "layout", 'w');
    top->dbCreateInst(&lib, "leaf", "layout", cdb::Point(0, 0), R0, 1.0, "A");
    // One lock at a time is put in place and removed again, so each refusal has a single cause.
    // "other" has no instance of leaf and still blocks the deletion.
    for (const char* locked : {"other/layout.lck", "leaf/layout.lck"}) {
        writeFile(d.file(locked), foreignLock());
        EXPECT_FALSE(lib.dbDeleteCell("leaf", false)) << locked;
        // The instance is still there, so the locks were checked before anything was taken out.
        EXPECT_EQ(top->instTable()->Count(), 1u) << locked;
        QFile::remove(d.file(locked));
    }
    EXPECT_TRUE(lib.dbDeleteCell("leaf", false));
    EXPECT_EQ(top->instTable()->Count(), 0u);
}

TEST(libDisk, renamesBindInstancesAndKeepCellViews)
{
    messageLog log;
    libHolder h("L");
    library& lib = *h.lib;
    cellView* top = lib.dbOpenCellView("top", "layout", 'w');
    // An instance made before its master exists stays unbound; the rename
    // binds it.
    cdb::inst* later = top->dbCreateInst(&lib, "leaf", "layout", cdb::Point(0, 0), R0, 1.0, "U");
    ASSERT_NE(later, nullptr);
    ASSERT_FALSE(later->isBound());
    cellView* leaf = lib.dbOpenCellView("leaf", "layout", 'w');
    leaf->dbCreateRect(cdb::Rect(0, 0, 5, 5), 1, true);
    cdb::inst* bound = top->dbCreateInst(&lib, "leaf", "layout", cdb::Point(0, 0), R0, 1.0, "B");
    ASSERT_TRUE(bound->isBound());

    // Three refusals: the target exists already, the source view is missing, and the new cell name
    // cannot name a file.
    EXPECT_FALSE(lib.dbRenameCellView("top", "layout", "leaf", "layout", false));
    EXPECT_NE(log.all().find("Cell top view layout already exists - rename not permitted!\n"), std::string::npos);
    EXPECT_FALSE(lib.dbRenameCellView("x", "y", "leaf", "nothing", false));
    EXPECT_FALSE(lib.dbRenameCellView("a/b", "y", "leaf", "layout", false));
    EXPECT_EQ(lib.dbFindCellViewByName("leaf", "layout"), leaf) << "a refused rename changes nothing";

    // The type is read before the rename, so that the new view "layout2" can be compared with the
    // one the cell view came from.
    const db_viewType type = lib.dbFindViewByName("layout")->type();
    ASSERT_TRUE(lib.dbRenameCellView("newleaf", "layout2", "leaf", "layout", false));
    EXPECT_EQ(lib.dbFindCellViewByName("newleaf", "layout2"), leaf);
    EXPECT_EQ(lib.dbFindCellByName("leaf"), nullptr);
    EXPECT_EQ(lib.dbFindViewByName("layout2")->type(), type);
    // The rename found the unbound instance by the old names and bound it to leaf, while the bound
    // one simply shows the new view name.
    EXPECT_TRUE(later->isBound());
    EXPECT_EQ(later->master(), leaf);
    EXPECT_STREQ(bound->viewName(), "layout2");
    EXPECT_TRUE(leaf->m_flags & cellView::flagEdited);

    // A cell rename moves every cell view once onto the new cell; each view
    // lists it once.
    lib.dbOpenCellView("newleaf", "symbol", 'w');
    EXPECT_FALSE(lib.dbRenameCell("top", "newleaf", false));
    EXPECT_FALSE(lib.dbRenameCell("x", "missing", false));
    ASSERT_TRUE(lib.dbRenameCell("renamed", "newleaf", false));
    EXPECT_EQ(lib.dbFindCellByName("newleaf"), nullptr);
    EXPECT_EQ(lib.dbFindCellByName("renamed")->cellViews()->count(), 2);
    EXPECT_EQ(lib.dbFindCellViewByName("renamed", "layout2"), leaf);
    EXPECT_EQ(lib.dbFindViewByName("layout2")->cellViews()->count(), 1);
    EXPECT_STREQ(bound->cellName(), "renamed");
}

// A copy keeps what the cell view holds: via orientation, segment width and
// extensions, path style, figure and instance properties, ports on the pin
// of the same name, instance pins; it invents no nets.
TEST(libDisk, copyKeepsEveryAttribute)
{
    messageLog log;
    libHolder srcHolder("Src");
    library& src = *srcHolder.lib;
    // Src gets its own via and a leaf with the pin IN, so that the source can hold a via instance
    // and an instance pin.
    auto* v = new cdb::via("V1");
    v->addViaLayer(1, cdb::Rect(-5, -5, 5, 5));
    src.addVia(v, true);
    cellView* leaf = src.dbOpenCellView("leaf", "layout", 'w');
    cdb::net* ln = leaf->dbCreateNet("IN");
    leaf->dbCreatePin("IN", ln, db_PinDirection(1));
    cellView* from = src.dbOpenCellView("cell", "abstract", 'w');
    cdb::net* n = from->dbCreateNet("N");
    cdb::pin* p = from->dbCreatePin("P", n, db_PinDirection(2));
    cdb::rectangle* r = from->dbCreateRect(cdb::Rect(0, 0, 10, 20), 3, true);
    // The rectangle is put on net N and made a port of pin P, so the copy has to restore both
    // links and not just the shape.
    r->setNet(n, true);
    n->addShape(r, true);
    from->dbCreatePort(p, r);
    r->dbAddProp("kind", 7);
    cdb::viaInst* vi = from->dbCreateViaInst("V1", cdb::Point(100, 100), R90);
    ASSERT_NE(vi, nullptr);
    // The path starts without points and gets its three afterwards.
    cdb::path* pa = from->dbCreatePath(static_cast<cdb::Point*>(nullptr), 0, 4, 30, db_PathStyle(2), 5, 6);
    cdb::Point pts[3] = {{0, 0}, {100, 0}, {100, 100}};
    pa->ptlist(pts, 3, true);
    cdb::HSeg* hs = from->dbCreateHSeg(0, 50, 200, 50, 5, nullptr, 40, db_PathStyle(4), false, 3, 4);
    ASSERT_NE(hs, nullptr);
    // The copy is compared with what the source segment holds, not with the arguments above,
    // because the stored extensions may differ from those.
    const cdb::dbSegParam* srcSeg = hs->segParam();
    ASSERT_NE(srcSeg, nullptr);
    cdb::inst* i = from->dbCreateInst(&src, "leaf", "layout", cdb::Point(7, 8), MX, 2.0, "I0");
    ASSERT_NE(i, nullptr);
    i->dbAddProp("note", "x");
    i->dbCreateInstPin(n, "IN", true);
    from->update(false);
    // Counted after everything is built, so the copy can be checked for nets the source does not
    // have.
    const unsigned netsBefore = from->netTable()->Count();

    libHolder dstHolder("Dst");
    library& dst = *dstHolder.lib;
    // Dst has its own via and leaf under the same names, which the copied instances can refer to.
    // This leaf has no pin, and the instance pin must be kept all the same.
    dst.addVia(new cdb::via("V1"), true);
    dst.dbOpenCellView("leaf", "layout", 'w');
    dst.dbOpenCellView("taken", "symbolView", 'w');
    // The refusals cover a target that exists, a source library that is not found and a source
    // view that is missing.
    EXPECT_FALSE(dst.dbCopyCellView("taken", "symbolView", "Src", "cell", "abstract"));
    EXPECT_NE(log.all().find("Cell taken view symbolView already exists - copy not permitted!\n"), std::string::npos);
    EXPECT_FALSE(dst.dbCopyCellView("c", "v", "Nowhere", "cell", "abstract"));
    EXPECT_NE(log.all().find("Can't open library Nowhere!\n"), std::string::npos);
    EXPECT_FALSE(dst.dbCopyCellView("c", "v", "Src", "cell", "missing"));
    EXPECT_NE(log.all().find("Can't open copy - library: Src cell: cell view: missing!\n"), std::string::npos);

    ASSERT_TRUE(dst.dbCopyCellView("copy", "symbolCopy", "Src", "cell", "abstract"));
    // By its name the new view would be a symbol; a copy takes the type of the source view
    // instead.
    EXPECT_EQ(dst.dbFindViewByName("symbolCopy")->type(), abstract);
    cellView* to = dst.dbFindCellViewByName("copy", "symbolCopy");
    ASSERT_NE(to, nullptr);
    EXPECT_EQ(to->netTable()->Count(), netsBefore) << "no generated nets";
    cdb::pin* cp = to->dbFindPinByName("P");
    ASSERT_NE(cp, nullptr);
    EXPECT_EQ(cp->direction(), 2);
    ASSERT_EQ(cp->getNumPorts(), 1);
    cdb::shape* port = *cp->ports()->begin();
    EXPECT_EQ(port->bBox(), cdb::Rect(0, 0, 10, 20));
    EXPECT_EQ(port->dbGetIntProp("kind"), 7);
    // The net must be the one of that name in the copy, not a pointer back into Src.
    EXPECT_EQ(port->getNet(), to->dbFindNetByName("N"));

    int vias = 0, paths = 0, segs = 0;
    for (const auto& entry : to->lpps()) {
        cdb::kdtree::iterator it(entry.first->m_tree);
        while (cdb::dbObj* obj = it.next()) {
            // Via instances are recognised by type 11 or by lying on layer 4093, paths by type 8
            // and horizontal segments by type 16. The casts below rely on this test.
            if (obj->objType() == 11 || entry.first->m_layer == 4093) {
                ++vias;
                EXPECT_EQ(static_cast<cdb::viaInst*>(obj)->orient(), R90);
            } else if (obj->objType() == 8) {
                ++paths;
                auto* cpa = static_cast<cdb::path*>(obj);
                EXPECT_EQ(cpa->width(), 30);
                EXPECT_EQ(int(cpa->style()), 2);
                EXPECT_EQ(cpa->beginExt(), pa->beginExt());
                EXPECT_EQ(cpa->endExt(), pa->endExt());
                EXPECT_EQ(cpa->nPoints(), 3u);
            } else if (obj->objType() == 16) {
                ++segs;
                const cdb::dbSegParam* param = static_cast<cdb::HSeg*>(obj)->segParam();
                ASSERT_NE(param, nullptr);
                EXPECT_EQ(param->m_width, 40);
                EXPECT_EQ(param->m_beginExt, srcSeg->m_beginExt);
                EXPECT_EQ(param->m_endExt, srcSeg->m_endExt);
                EXPECT_EQ(param->m_style, srcSeg->m_style);
            }
        }
    }
    // Without these counts the loop would also pass if it had met none of the objects.
    EXPECT_EQ(vias, 1);
    EXPECT_EQ(paths, 1);
    EXPECT_EQ(segs, 1);
    cdb::inst* ci = nullptr;
    // The callback keeps the last instance it sees, which is enough because the source holds just
    // I0.
    dbNameForEach(to->instTable(), [&ci](cdb::inst* x) { ci = x; });
    ASSERT_NE(ci, nullptr);
    EXPECT_STREQ(ci->name(), "I0");
    EXPECT_EQ(ci->orient(), MX);
    EXPECT_STREQ(ci->dbGetStringProp("note"), "x");
    ASSERT_NE(ci->instPins(), nullptr);
    EXPECT_EQ(ci->instPins()->count(), 1);
}

} // namespace

// Names the host gives may hold "..", '/' or nothing at all; the disk steps
// and the lock files must never reach outside the library's directory, and
// a library without a directory must not act on the working directory.
TEST(libDisk, diskStepsStayInsideTheLibrary)
{
    messageLog log;
    guiOn gui;
    QTemporaryDir root;
    const QString victim = root.filePath("victim");
    writeFile(victim + "/layout", "outside");
    writeFile(victim + "/layout.lck", foreignLock());
    QDir().mkpath(root.filePath("lib"));
    libHolder h("lib");
    library& lib = *h.lib;
    lib.path(QFile::encodeName(root.filePath("lib")).constData());
    // Below root/lib this leads to root/victim, a real folder with a view and a foreign lock, so a
    // step that followed the name would find something to change.
    const char* outside = "../victim";

    // A cell view of an outside name, made the way a host can.
    auto makeOutside = [&] {
        cdb::cell* c = lib.dbCreateCell(outside);
        cdb::view* v = lib.dbCreateView("layout", maskLayout);
        auto* cv = new cellView;
        cv->lib(&lib);
        cv->setCell(c);
        cv->setView(v);
        c->addCellView(cv);
        v->addCellView(cv);
    };
    makeOutside();
    // The user interface is on, so these calls do deal with lock files. They must answer as if the
    // outside lock did not exist, and ask nothing.
    EXPECT_TRUE(lib.dbGetLockUser(outside, "layout").isEmpty());
    EXPECT_FALSE(lib.dbIsLockedCell(outside, "layout"));
    EXPECT_FALSE(lib.dbLockCell(outside, "layout", true));
    EXPECT_FALSE(lib.dbLockCell(outside, "layout", false));
    EXPECT_EQ(gui.asked, 0);
    EXPECT_FALSE(lib.dbIsCellViewOnDisk(outside, "layout"));
    EXPECT_EQ(readAll(victim + "/layout.lck"), foreignLock());
    // Without that lock in the way, deleting reaches the disk steps.
    QFile::remove(victim + "/layout.lck");
    // The cell view leaves memory and the call returns true, even though the file step is skipped.
    // It is then made again so that dbDeleteCell can be tried the same way.
    EXPECT_TRUE(lib.dbDeleteCellView(outside, "layout", true, false));
    makeOutside();
    EXPECT_TRUE(lib.dbDeleteCell(outside, true));
    EXPECT_EQ(readAll(victim + "/layout"), "outside");

    // An empty library path is no directory.
    const QString cwd = QDir::currentPath();
    QTemporaryDir work;
    writeFile(work.filePath("keep"), "kept");
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    // Joined to an empty path, the cell folder would be looked for in the working directory or the
    // root. The file "keep" shows whether the working directory was touched.
    lib.path("");
    lib.dbOpenCellView("x", "layout", 'w');
    EXPECT_TRUE(lib.dbDeleteCellView("x", "layout", true, false));
    lib.dbOpenCellView("x", "layout", 'w');
    EXPECT_TRUE(lib.dbDeleteCell("x", true));
    QDir::setCurrent(cwd);
    EXPECT_EQ(readAll(work.filePath("keep")), "kept");
}

// A lock "file" that is a device or a pipe is refused at once: reading it
// would never end.
TEST(libDisk, lockFilesThatAreNoFilesAreRefused)
{
    guiOn gui;
    diskLib d("L");
    // A link is enough, because the check has to look at what the name leads to. /dev/zero never
    // reports an end of file.
    ASSERT_TRUE(QFile::link("/dev/zero", d.file("top/layout.lck")));
    messageLog log;
    EXPECT_TRUE(d.lib.dbGetLockUser("top", "layout").isEmpty());
    EXPECT_FALSE(d.lib.dbIsLockedCell("top", "layout"));
    // The refusal is an error of its own: it is logged, the lock is not taken, and no steal
    // question is put.
    EXPECT_FALSE(d.lib.dbLockCell("top", "layout", true));
    EXPECT_NE(log.all().find("not a regular file"), std::string::npos) << log.all();
    EXPECT_EQ(gui.asked, 0);
}

// Renames on disk: the new files are written, the old ones go, and a file
// of the old cell's folder that no cell view in memory stands for (a view
// file that could not be read) is kept with its folder.
TEST(libDisk, renamesOnDiskMoveOnlyWhatTheyWrote)
{
    messageLog log;
    diskLib d("L");
    library& lib = d.lib;
    for (const char* v : {"layout", "symbol"})
        lib.dbOpenCellView("leaf", v, 'w')->dbCreateRect(cdb::Rect(0, 0, 5, 5), 1, true);
    // Both views are written first, so that the renames have files to replace.
    ASSERT_TRUE(lib.dbWriteCell(lib.dbFindCellByName("leaf"), false));

    // The last argument asks for the change on disk: layout2 is written and the old file layout is
    // removed.
    ASSERT_TRUE(lib.dbRenameCellView("leaf", "layout2", "leaf", "layout", true));
    EXPECT_FALSE(QFile::exists(d.file("leaf/layout")));
    EXPECT_TRUE(QFile::exists(d.file("leaf/layout2")));
    EXPECT_TRUE(QFile::exists(d.file("leaf/symbol"))) << "the folder stays with its other view";

    writeFile(d.file("leaf/unread"), "a view file that could not be read");
    // The folder leaf now holds the files of two cell views in memory plus one stray file, so the
    // folder cannot be removed as a whole.
    ASSERT_TRUE(lib.dbRenameCell("moved", "leaf", true));
    for (const char* v : {"moved/layout2", "moved/symbol"})
        EXPECT_TRUE(QFile::exists(d.file(v))) << v;
    // The backup of a moved view must go too, while the stray file below keeps its content.
    for (const char* v : {"leaf/layout2", "leaf/symbol", "leaf/symbol.bak"})
        EXPECT_FALSE(QFile::exists(d.file(v))) << v;
    EXPECT_EQ(readAll(d.file("leaf/unread")), "a view file that could not be read");
}
