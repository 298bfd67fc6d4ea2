#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "db_Cell.h"
#include "db_Group.h"
#include "db_CellView.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Library.h"
#include "db_Net.h"
#include "db_Rectangle.h"
#include "db_Registry.h"
#include "db_View.h"
#include "db_testlib.h"
#include "db_testlog.h"

namespace {

using cdb::cellView;
using cdb::library;

QByteArray readFileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

size_t countOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Three levels: top places mid twice, mid places leaf once.
void buildHierarchy(library& lib)
{
    cellView* leaf = lib.dbOpenCellView("leaf", "layout", 'w');
    leaf->dbCreateRect(cdb::Rect(0, 0, 100, 50), 1, true);
    cdb::net* n = leaf->dbCreateNet("A");
    leaf->dbCreatePin("A", n, db_PinDirection(1));
    leaf->update(false);
    cellView* mid = lib.dbOpenCellView("mid", "layout", 'w');
    cdb::inst* i = mid->dbCreateInst(&lib, "leaf", "layout", cdb::Point(1000, 0), R0, 1.0, "L1");
    i->dbCreateInstPin(mid->dbCreateNet("X"), "A", true);
    mid->update(false);
    cellView* top = lib.dbOpenCellView("top", "layout", 'w');
    top->dbCreateInst(&lib, "mid", "layout", cdb::Point(0, 0), R0, 1.0, "M1");
    top->dbCreateInst(&lib, "mid", "layout", cdb::Point(0, 5000), R90, 1.0, "M2");
    top->update(false);
}

void saveHierarchy(const QString& libDir)
{
    libHolder src("Src");
    buildHierarchy(*src.lib);
    ASSERT_TRUE(src.lib->dbSaveLib(libDir.toLatin1().constData(), false, true));
}

// The id of a process that ran and is gone.
pid_t goneProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    if (child > 0)
        ::waitpid(child, &status, 0);
    return child;
}

TEST(libOpenSave, saveAndOpenBindTheWholeHierarchy)
{
    messageLog log;
    QTemporaryDir dir;
    const QString libDir = dir.filePath("lib");
    {
        libHolder src("Src");
        buildHierarchy(*src.lib);
        ASSERT_TRUE(src.lib->dbSaveLib(libDir.toLatin1().constData(), false, true)) << log.all();
        EXPECT_STREQ(src.lib->path(), QFileInfo(libDir).absoluteFilePath().toLatin1().constData());
    }
    EXPECT_TRUE(QFile::exists(libDir + "/torvo.lib"));
    EXPECT_TRUE(QFile::exists(libDir + "/top/layout"));
    EXPECT_EQ(QDir(libDir).entryList(QDir::Hidden | QDir::Files).size(), 1) << "no temporary file is left";

    libHolder back("Back");
    log.clear();
    ASSERT_TRUE(back.lib->dbOpenLib(libDir.toLatin1().constData(), true, false)) << log.all();
    EXPECT_NE(log.all().find("Reading library (version 730) "), std::string::npos);
    EXPECT_TRUE(back.lib->m_open);
    cellView* top = back.lib->dbFindCellViewByName("top", "layout");
    cellView* mid = back.lib->dbFindCellViewByName("mid", "layout");
    ASSERT_NE(top, nullptr);
    ASSERT_NE(mid, nullptr);
    // Masters are placed before their instances whatever the file order.
    EXPECT_EQ(mid->bBox(), cdb::Rect(1000, 0, 1100, 50));
    EXPECT_EQ(top->bBox(), cdb::Rect(-50, 0, 1100, 6100));
    EXPECT_FALSE(top->m_flags & cellView::flagBoxStale);
    cdb::inst* l1 = dbNameFind(mid->instTable(), "L1");
    ASSERT_NE(l1, nullptr);
    EXPECT_EQ(l1->master(), back.lib->dbFindCellViewByName("leaf", "layout"));
    ASSERT_EQ(l1->instPins()->count(), 1);
    EXPECT_TRUE((*l1->instPins()->begin())->isResolved());

    // A library opens once.
    log.clear();
    EXPECT_FALSE(back.lib->dbOpenLib(libDir.toLatin1().constData(), false, false));
    EXPECT_NE(log.all().find("Library lib is already open\n"), std::string::npos);
}

// The box a view has after opening is the box a walk of all its objects
// gives, on views of every kind of container: plain figures, labels (counted
// by their origin), instances, a group, a layer emptied by deletion and a
// view whose figures were all deleted.
TEST(libOpenSave, openedViewsHaveTheBoxAWalkGives)
{
    messageLog log;
    QTemporaryDir dir;
    const QString libDir = dir.filePath("lib");
    const std::vector<std::string> names = {"plain", "labels", "insts", "grouped", "emptiedLayer", "allDeleted"};
    {
        libHolder src("Src");
        buildHierarchy(*src.lib);
        std::mt19937 rng(3);
        auto figures = [&](cellView* cv, int n) {
            std::uniform_int_distribution<int> pos(-5000, 5000);
            std::vector<cdb::dbObj*> made;
            for (int i = 0; i < n; ++i) {
                const int x = pos(rng), y = pos(rng);
                made.push_back(cv->dbCreateRect(cdb::Rect(x, y, x + 1 + int(rng() % 300), y + 1 + int(rng() % 300)),
                                                short(1 + i % 3), false));
            }
            int xs[] = {-7000, -6000, -6500}, ys[] = {100, 100, 900};
            made.push_back(cv->dbCreatePolygon(xs, ys, 3, 5, true));
            return made;
        };
        for (const std::string& name : names) {
            cellView* cv = src.lib->dbOpenCellView(name.c_str(), "layout", 'w');
            std::vector<cdb::dbObj*> made = figures(cv, 200);
            if (name == "labels") {
                cv->dbCreateLabel(cdb::Point(9000, 9000), "a label whose text reaches far", R0, 500.0,
                                  db_TextAlign(2), 1);
                cv->dbCreateLabel(cdb::Point(-9000, 20), "x", R90, 10.0, db_TextAlign(2), 7);
            } else if (name == "insts") {
                cv->dbCreateInst(src.lib, "leaf", "layout", cdb::Point(20000, -3000), R90, 1.0, "I1");
            } else if (name == "grouped") {
                cdb::group* g = cv->dbCreateGroup("G", cdb::Point(0, 0), R0);
                for (size_t i = 0; i < 50; ++i)
                    g->addObject(made[i]);
            } else if (name == "emptiedLayer") {
                for (cdb::dbObj* o : made)
                    if (o->layer() == 5 || o->layer() == 3)
                        cv->dbDeleteObj(o, true, true);
            } else if (name == "allDeleted") {
                for (cdb::dbObj* o : made)
                    cv->dbDeleteObj(o, true, true);
            }
            cv->update(false);
        }
        ASSERT_TRUE(src.lib->dbSaveLib(libDir.toLatin1().constData(), false, true)) << log.all();
    }
    libHolder back("Back");
    ASSERT_TRUE(back.lib->dbOpenLib(libDir.toLatin1().constData(), true, false)) << log.all();
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        cellView* cv = back.lib->dbFindCellViewByName(name.c_str(), "layout");
        ASSERT_NE(cv, nullptr);
        const cdb::Rect opened = cv->bBox();
        cv->updateBbox();
        EXPECT_EQ(opened, cv->bBox());
    }
}

TEST(libOpenSave, openingRefusals)
{
    messageLog log;
    QTemporaryDir dir;
    libHolder h("L");
    library& lib = *h.lib;
    EXPECT_FALSE(lib.dbOpenLib(nullptr, false, false));
    EXPECT_FALSE(lib.dbOpenLib("", false, false));
    const QByteArray missing = dir.filePath("nothing").toLatin1();
    EXPECT_FALSE(lib.dbOpenLib(missing.constData(), false, false));
    EXPECT_NE(log.all().find("Library " + missing.toStdString() + " not found, Creating new library.\n"),
              std::string::npos);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("nothing")));

    // Cell folders without a library file are not read.
    QDir().mkpath(dir.filePath("nolib/cell"));
    log.clear();
    EXPECT_FALSE(lib.dbOpenLib(dir.filePath("nolib").toLatin1().constData(), false, false));
    EXPECT_NE(log.all().find("Can't read library "), std::string::npos);
    EXPECT_NE(log.all().find(std::string(": ") + std::strerror(ENOENT) + "\n"), std::string::npos) << log.all();
    EXPECT_EQ(lib.dbFindCellByName("cell"), nullptr);

    // A library file that is a folder or a pipe is refused without blocking.
    QDir().mkpath(dir.filePath("dirlib/torvo.lib"));
    EXPECT_FALSE(lib.dbOpenLib(dir.filePath("dirlib").toLatin1().constData(), false, false));
    QDir().mkpath(dir.filePath("pipelib"));
    ASSERT_EQ(::mkfifo(dir.filePath("pipelib/torvo.lib").toLatin1().constData(), 0600), 0);
    log.clear();
    EXPECT_FALSE(lib.dbOpenLib(dir.filePath("pipelib").toLatin1().constData(), false, false));
    EXPECT_NE(log.all().find("not a regular file"), std::string::npos);
    EXPECT_FALSE(lib.m_open);
}

// Cells are read in name order ignoring case; hidden files, backups and
// locks are not views; a pipe among the views is never opened (it would
// block the opening).
TEST(libOpenSave, scanOrderAndSkippedEntries)
{
    messageLog log;
    QTemporaryDir dir;
    const QString libDir = dir.filePath("lib");
    {
        libHolder src("Src");
        for (const char* name : {"gamma", "Alpha", "beta"})
            src.lib->dbOpenCellView(name, "layout", 'w')->dbCreateRect(cdb::Rect(0, 0, 1, 1), 1, true);
        ASSERT_TRUE(src.lib->dbSaveLib(libDir.toLatin1().constData(), false, true));
    }
    const QString beta = libDir + "/beta/";
    for (const char* copy : {"layout.bak", "layout.lck", ".hidden"})
        QFile::copy(beta + "layout", beta + copy);
    // A copy of a view under another name names the same cell view: it is
    // reported and skipped, the first one read stays.
    QFile::copy(beta + "layout", beta + "other");
    ASSERT_EQ(::mkfifo((beta + "pipe").toLatin1().constData(), 0600), 0);

    libHolder back("Back");
    log.clear();
    ASSERT_TRUE(back.lib->dbOpenLib(libDir.toLatin1().constData(), true, false));
    const std::string text = log.all();
    const size_t a = text.find("Reading cell Alpha view layout"), b = text.find("Reading cell beta view layout"),
                 g = text.find("Reading cell gamma view layout");
    ASSERT_NE(a, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, g);
    EXPECT_EQ(countOf(text, "Reading cell beta view layout"), 2u) << "layout and its copy, nothing else";
    EXPECT_EQ(back.lib->dbFindCellByName("beta")->cellViews()->count(), 1);
    EXPECT_TRUE(QFile::exists(beta + "other")) << "reading removes no file";

    // Entries whose names are not UTF-8 cannot be named by the text paths
    // are built from: they are reported, and left as they are.
    const QByteArray strayFolder = QFile::encodeName(libDir) + "/stray\xff";
    const QByteArray strayView = QFile::encodeName(beta) + "lay\xff";
    ASSERT_EQ(::mkdir(strayFolder.constData(), 0700), 0);
    ASSERT_TRUE(QFile::copy(beta + "layout", QFile::decodeName(QFile::encodeName(libDir) + "/gamma/copy")));
    ASSERT_EQ(::rename(QFile::encodeName(libDir + "/gamma/copy").constData(), (strayFolder + "/layout").constData()), 0);
    ASSERT_TRUE(QFile::copy(beta + "layout", beta + "copy"));
    ASSERT_EQ(::rename(QFile::encodeName(beta + "copy").constData(), strayView.constData()), 0);
    libHolder again("Again");
    log.clear();
    ASSERT_TRUE(again.lib->dbOpenLib(libDir.toLatin1().constData(), false, false));
    for (const QByteArray& stray : {strayFolder, strayView})
        EXPECT_NE(log.all().find("Can't open file " + stray.toStdString() + ": the name is not UTF-8\n"),
                  std::string::npos)
            << log.all();
    struct stat st;
    EXPECT_EQ(::stat((strayFolder + "/layout").constData(), &st), 0);
    EXPECT_EQ(::stat(strayView.constData(), &st), 0);
    // QTemporaryDir cannot name them either.
    ::unlink((strayFolder + "/layout").constData());
    ::rmdir(strayFolder.constData());
    ::unlink(strayView.constData());
}

TEST(libOpenSave, bindingFindsMastersAndReportsTheRest)
{
    messageLog log;
    QTemporaryDir dir;
    const QString libDir = dir.filePath("lib");
    {
        libHolder src("Src");
        cellView* top = src.lib->dbOpenCellView("top", "layout", 'w');
        top->dbCreateInst(src.lib, "elsewhere", "layout", cdb::Point(0, 0), R0, 1.0, "E");
        top->dbCreateInst(src.lib, "missing", "layout", cdb::Point(0, 0), R0, 1.0, "I1");
        // A cell that places itself, and a cell whose first view is empty.
        cellView* self = src.lib->dbOpenCellView("loop", "layout", 'w');
        self->dbCreateRect(cdb::Rect(0, 0, 10, 10), 1, true);
        self->dbCreateInst(src.lib, "loop", "layout", cdb::Point(0, 0), R0, 1.0, "Self");
        cellView* two = src.lib->dbOpenCellView("two", "layout", 'w');
        two->dbCreateInst(src.lib, "loop", "layout", cdb::Point(0, 0), R0, 1.0, "T");
        src.lib->dbOpenCellView("two", "empty", 'w');
        ASSERT_TRUE(src.lib->dbSaveLib(libDir.toLatin1().constData(), false, true));
    }
    // Two other open libraries hold the master: the last in the registry's
    // list wins.
    libHolder first("First"), second("Second");
    for (library* l : {first.lib, second.lib})
        l->dbOpenCellView("elsewhere", "layout", 'w')->dbCreateRect(cdb::Rect(0, 0, 5, 5), 1, true);
    library* last = nullptr;
    for (library* l : *db::m_libs)
        if (l == first.lib || l == second.lib)
            last = l;

    libHolder back("Back");
    log.clear();
    ASSERT_TRUE(back.lib->dbOpenLib(libDir.toLatin1().constData(), false, false));
    EXPECT_NE(log.all().find("Inst I1 (master library Back cell missing view layout) instanced in cellview Back "
                             "top layout is unbound!\n"),
              std::string::npos)
        << log.all();
    EXPECT_NE(log.all().find("hierarchy cycle"), std::string::npos);
    cellView* top = back.lib->dbFindCellViewByName("top", "layout");
    cdb::inst* e = dbNameFind(top->instTable(), "E");
    ASSERT_NE(e->master(), nullptr);
    EXPECT_EQ(e->master()->lib(), last);
    EXPECT_FALSE(dbNameFind(top->instTable(), "I1")->isBound());
    cdb::inst* t = dbNameFind(back.lib->dbFindCellViewByName("two", "layout")->instTable(), "T");
    EXPECT_TRUE(t->isBound()) << "views after an empty sibling are still bound";

    // Pins of unbound instances are left for later, without a message.
    log.clear();
    back.lib->fixUpInstPins();
    EXPECT_EQ(log.all(), "");
}

TEST(libOpenSave, savingRefusalsAndUnusedVariants)
{
    messageLog log;
    QTemporaryDir dir;
    libHolder h("L");
    library& lib = *h.lib;
    EXPECT_FALSE(lib.dbSaveLib("", false, false));
    ASSERT_TRUE(lib.dbSaveLib(dir.filePath("a").toLatin1().constData(), false, false));
    log.clear();
    EXPECT_FALSE(lib.dbSaveLib(dir.filePath("a/b").toLatin1().constData(), false, false));
    EXPECT_NE(log.all().find("Trying to save a library b inside an existing library directory "), std::string::npos);
    EXPECT_NE(log.all().find("Library not saved!\n"), std::string::npos);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("a/b")));
    EXPECT_STREQ(lib.path(), QFileInfo(dir.filePath("a")).absoluteFilePath().toLatin1().constData())
        << "a refused save keeps the library where it was";

    // A variant used only inside its own cell goes; one used elsewhere stays.
    cellView* lonely = lib.dbOpenCellView("pcA", "layout", 'w');
    lonely->m_flags |= cellView::flagVariant;
    lonely->dbCreateRect(cdb::Rect(0, 0, 1, 1), 1, true);
    cellView* lonelySym = lib.dbOpenCellView("pcA", "symbol", 'w');
    lonelySym->dbCreateInst(&lib, "pcA", "layout", cdb::Point(0, 0), R0, 1.0, "own");
    cellView* usedV = lib.dbOpenCellView("pcB", "layout", 'w');
    usedV->m_flags |= cellView::flagVariant;
    usedV->dbCreateRect(cdb::Rect(0, 0, 1, 1), 1, true);
    lib.dbOpenCellView("top", "layout", 'w')->dbCreateInst(&lib, "pcB", "layout", cdb::Point(0, 0), R0, 1.0, "I");
    log.clear();
    ASSERT_TRUE(lib.dbSaveLib(dir.filePath("c").toLatin1().constData(), false, true));
    EXPECT_NE(log.all().find("Deleting unused PCell submaster pcA\n"), std::string::npos);
    EXPECT_EQ(lib.dbFindCellByName("pcA"), nullptr);
    EXPECT_NE(lib.dbFindCellByName("pcB"), nullptr);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("c/pcA")));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("c/pcB/layout")));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("c/torvo.lib"))) << "save-as writes everything into the new place";
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("a/top"))) << "nothing goes into the old place";

    // An instance in another open library keeps its variant: that library
    // would otherwise hold a master that is gone.
    cellView* shared = lib.dbOpenCellView("pcC", "layout", 'w');
    shared->m_flags |= cellView::flagVariant;
    shared->dbCreateRect(cdb::Rect(0, 0, 1, 1), 1, true);
    libHolder other("Other");
    cdb::inst* elsewhere = other.lib->dbOpenCellView("user", "layout", 'w')
                               ->dbCreateInst(&lib, "pcC", "layout", cdb::Point(0, 0), R0, 1.0, "X");
    ASSERT_NE(elsewhere, nullptr);
    ASSERT_EQ(elsewhere->master(), shared);
    log.clear();
    ASSERT_TRUE(lib.dbSaveLib(dir.filePath("c").toLatin1().constData(), false, true));
    EXPECT_EQ(log.all().find("Deleting unused PCell submaster pcC"), std::string::npos);
    EXPECT_EQ(lib.dbFindCellViewByName("pcC", "layout"), shared);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("c/pcC/layout")));

    // A plain file where the library's directory should be is refused.
    QFile plain(dir.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("kept");
    plain.close();
    log.clear();
    EXPECT_FALSE(lib.dbSaveLib(dir.filePath("plain").toLatin1().constData(), false, true));
    EXPECT_NE(log.all().find("Can't create directory "), std::string::npos) << log.all();
    EXPECT_EQ(readFileBytes(dir.filePath("plain")), "kept");
}

// A save that cannot write keeps the old library file whole.
TEST(libOpenSave, failedSaveKeepsTheOldFile)
{
    messageLog log;
    QTemporaryDir dir;
    libHolder h("L");
    const QString libDir = dir.filePath("lib");
    ASSERT_TRUE(h.lib->dbSaveLib(libDir.toLatin1().constData(), false, false));
    const QByteArray before = readFileBytes(libDir + "/torvo.lib");
    // The hidden file the new contents go to cannot be made.
    QDir().mkpath(libDir + "/.torvo.lib." + QString::number(::getpid()) + ".new/x");
    h.lib->m_dbuPerUU = 4000;
    log.clear();
    EXPECT_FALSE(h.lib->dbSaveLib(libDir.toLatin1().constData(), false, false));
    EXPECT_NE(log.all().find("Can't create library techfile "), std::string::npos);
    EXPECT_EQ(readFileBytes(libDir + "/torvo.lib"), before);
    QDir(libDir + "/.torvo.lib." + QString::number(::getpid()) + ".new").removeRecursively();

    // A folder where the library file should be is not replaced.
    const QString folderLib = dir.filePath("folderlib");
    ASSERT_TRUE(QDir().mkpath(folderLib + "/torvo.lib/inside"));
    log.clear();
    EXPECT_FALSE(h.lib->dbSaveLib(folderLib.toLatin1().constData(), false, false));
    EXPECT_NE(log.all().find("Can't create library techfile "), std::string::npos);
    EXPECT_TRUE(QFileInfo(folderLib + "/torvo.lib/inside").isDir());
    EXPECT_EQ(QDir(folderLib).entryList(QDir::Hidden | QDir::Files).size(), 0) << "no temporary file is left";
}

// A save that could not write every cell says so and does not report the
// library written; one whose library file failed says why.
TEST(libOpenSave, saveReportsWhatFailed)
{
    messageLog log;
    QTemporaryDir dir;
    const QString libDir = dir.filePath("lib");
    libHolder h("L");
    buildHierarchy(*h.lib);
    ASSERT_TRUE(h.lib->dbSaveLib(libDir.toLatin1().constData(), false, true)) << log.all();
    EXPECT_NE(log.all().find("Library lib written\n"), std::string::npos) << log.all();

    // A plain file stands where the cell's folder must go.
    h.lib->dbOpenCellView("blocked", "layout", 'w')->dbCreateRect(cdb::Rect(0, 0, 10, 10), 1, true);
    QFile plain(libDir + "/blocked");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    log.clear();
    EXPECT_FALSE(h.lib->dbSaveLib(libDir.toLatin1().constData(), false, true));
    EXPECT_EQ(log.all().find("Library lib written"), std::string::npos) << log.all();
    EXPECT_NE(log.all().find("Library lib not written whole: 1 cell(s) could not be written\n"), std::string::npos)
        << log.all();

    // The library file's own failure gives the system's reason.
    const QString folderLib = dir.filePath("folderlib");
    ASSERT_TRUE(QDir().mkpath(folderLib + "/torvo.lib/inside"));
    log.clear();
    EXPECT_FALSE(h.lib->dbSaveLib(folderLib.toLatin1().constData(), false, false));
    EXPECT_NE(log.all().find(std::string("Library folderlib not saved: ") + std::strerror(EISDIR)), std::string::npos)
        << log.all();
}

// Temporary files of saves killed midway go at the first opening in a
// process and wherever a save writes, when the process that made them no
// longer runs; a running one's stay.
TEST(libOpenSave, temporaryFilesOfDeadSavesAreRemoved)
{
    messageLog log;
    QTemporaryDir dir;
    const QString libDir = dir.filePath("lib");
    saveHierarchy(libDir);
    const QString dead = QString::number(goneProcess()), alive = QString::number(::getpid());
    const QStringList stale = {libDir + "/.torvo.lib." + dead + ".new", libDir + "/top/.layout.new." + dead + ".0",
                               libDir + "/mid/.layout.bak." + dead + ".3"};
    const QStringList kept = {libDir + "/.torvo.lib." + alive + ".new", libDir + "/top/.layout.new." + alive + ".1",
                              libDir + "/top/.notes." + dead};
    auto make = [](const QStringList& paths) {
        for (const QString& path : paths) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
            f.write("partial");
        }
    };
    make(stale);
    make(kept);
    libHolder back("Back");
    ASSERT_TRUE(back.lib->dbOpenLib(libDir.toLatin1().constData(), false, false)) << log.all();
    for (const QString& path : stale)
        EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
    for (const QString& path : kept)
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();

    // Opening the library again lists no cell folder for them: they were
    // swept once in this process.
    make(stale);
    {
        libHolder again("Again");
        ASSERT_TRUE(again.lib->dbOpenLib(libDir.toLatin1().constData(), false, false)) << log.all();
    }
    for (const QString& path : stale)
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();

    // A save sweeps where it writes: the library folder, and the folder of
    // every cell it writes.
    ASSERT_TRUE(back.lib->dbSaveLib(libDir.toLatin1().constData(), false, false)) << log.all();
    EXPECT_FALSE(QFile::exists(stale[0]));
    EXPECT_TRUE(QFile::exists(stale[1]));
    ASSERT_TRUE(back.lib->dbSaveLib(libDir.toLatin1().constData(), false, true)) << log.all();
    for (const QString& path : stale)
        EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
}

// Temporary files in a read-only library are reported with the system's
// reason, in the library folder and in a cell folder, and the library opens.
// Root may remove anything: the opening runs in a child process, as another
// user when run by root.
TEST(libOpenSave, unremovableTemporaryFileNamesTheReason)
{
    messageLog log;
    QTemporaryDir dir;
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString libDir = dir.filePath("lib");
    saveHierarchy(libDir);
    const QString dead = QString::number(goneProcess());
    const QStringList stale = {libDir + "/.torvo.lib." + dead + ".new", libDir + "/top/.layout.new." + dead + ".0"};
    for (const QString& path : stale) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QStringList readOnly = {libDir + "/top", libDir};
    for (const QString& folder : readOnly)
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(30);
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        log.clear();
        libHolder back("Back");
        if (!back.lib->dbOpenLib(libDir.toLatin1().constData(), false, false))
            ::_exit(3);
        for (const QString& path : stale)
            if (log.all().find("Can't remove temporary file " + path.toStdString() + ": " + std::strerror(EACCES)) ==
                std::string::npos)
                ::_exit(1);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    for (const QString& folder : readOnly)
        ::chmod(QFile::encodeName(folder).constData(), 0755);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exit status " << status;
    for (const QString& path : stale)
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
}

// A disk that fills up during a save (a file size limit in a child process):
// the save reports failure, a view that did not fit says why in the system's
// words, and the library file and every view file on disk stay as they were,
// so the library opens with its old contents.
TEST(libOpenSave, fullDiskKeepsEveryOldFile)
{
    messageLog log;
    QTemporaryDir dir;
    const QString libDir = dir.filePath("lib");
    const QByteArray libPath = libDir.toLatin1();
    libHolder src("Src");
    buildHierarchy(*src.lib);
    ASSERT_TRUE(src.lib->dbSaveLib(libPath.constData(), false, true));
    const QByteArray libBefore = readFileBytes(libDir + "/torvo.lib");
    const QByteArray topBefore = readFileBytes(libDir + "/top/layout");
    cellView* top = src.lib->dbFindCellViewByName("top", "layout");
    for (int i = 0; i < 3000; ++i)
        top->dbCreateRect(cdb::Rect(10 * i, 0, 10 * i + 5, 5), 1, true);
    top->update(false);

    // The first limit stops the library file, the second a view file.
    for (const qint64 limit : {qint64(64), qint64(libBefore.size() + 4096)}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::alarm(60);
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit fileSize{rlim_t(limit), rlim_t(limit)};
            ::setrlimit(RLIMIT_FSIZE, &fileSize);
            log.clear();
            if (src.lib->dbSaveLib(libPath.constData(), false, true))
                ::_exit(1);
            const std::string viewWhy = std::string("Cellview top layout could not be written: ") + std::strerror(EFBIG);
            ::_exit(limit == 64 || log.all().find(viewWhy) != std::string::npos ? 0 : 2);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 1) << limit << ": the save reported success";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << limit << ": the view's message lacks the reason";
        EXPECT_EQ(readFileBytes(libDir + "/torvo.lib"), libBefore) << limit;
        EXPECT_EQ(readFileBytes(libDir + "/top/layout"), topBefore) << limit;
        for (const QString& folder : {libDir, libDir + "/top"})
            for (const QString& name : QDir(folder).entryList(QDir::Hidden | QDir::Files))
                EXPECT_FALSE(name.startsWith('.')) << limit << ": " << name.toStdString() << " left behind";
    }
    libHolder back("Back");
    ASSERT_TRUE(back.lib->dbOpenLib(libPath.constData(), false, false)) << log.all();
    EXPECT_EQ(back.lib->dbFindCellViewByName("top", "layout")->getNumShapes(), 0);
}

// Saves killed at random moments leave every file old or new, and the
// library opens.
TEST(libOpenSave, killedSavesLeaveAnOpenableLibrary)
{
    messageLog log;
    QTemporaryDir dir;
    const QString libDir = dir.filePath("lib");
    const QByteArray libPath = libDir.toLatin1();
    {
        libHolder src("Src");
        buildHierarchy(*src.lib);
        ASSERT_TRUE(src.lib->dbSaveLib(libPath.constData(), false, true));
        std::mt19937 random(7);
        for (int round = 0; round < 6; ++round) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                for (int i = 0; i < 1000; ++i) {
                    src.lib->m_libFileInt = i;
                    src.lib->dbSaveLib(libPath.constData(), false, true);
                }
                ::_exit(0);
            }
            ::usleep(useconds_t(random() % 40000));
            ::kill(child, SIGKILL);
            int status = 0;
            ::waitpid(child, &status, 0);
            libHolder back("Back");
            ASSERT_TRUE(back.lib->dbOpenLib(libPath.constData(), false, false)) << round << log.all();
            EXPECT_EQ(log.all().find("expected"), std::string::npos) << round << log.all();
            cellView* top = back.lib->dbFindCellViewByName("top", "layout");
            ASSERT_NE(top, nullptr) << round;
            EXPECT_EQ(top->instTable()->Count(), 2u) << round;
        }
    }
}

} // namespace

// The directory opened is the library's one directory, whatever name its
// library file stores: a copied library, or a file naming "../elsewhere",
// must not send later writes into another folder.
TEST(libOpenSave, openedLibraryStaysInItsDirectory)
{
    messageLog log;
    QTemporaryDir dir;
    {
        libHolder src("L");
        src.lib->dbOpenCellView("top", "layout", 'w')->dbCreateRect(cdb::Rect(0, 0, 10, 10), 1, true);
        ASSERT_TRUE(src.lib->dbSaveLib(QFile::encodeName(dir.filePath("L")).constData(), false, true));
        src.lib->libName("../elsewhere");
        ASSERT_TRUE(src.lib->dbSaveLib(QFile::encodeName(dir.filePath("odd")).constData(), false, true));
    }
    ASSERT_TRUE(QDir().mkpath(dir.filePath("copy/top")));
    ASSERT_TRUE(QFile::copy(dir.filePath("L/torvo.lib"), dir.filePath("copy/torvo.lib")));
    ASSERT_TRUE(QFile::copy(dir.filePath("L/top/layout"), dir.filePath("copy/top/layout")));
    const QByteArray original = readFileBytes(dir.filePath("L/top/layout"));

    for (const char* opened : {"copy", "odd"}) {
        libHolder h("opener");
        const QString at = dir.filePath(opened);
        ASSERT_TRUE(h.lib->dbOpenLib(QFile::encodeName(at).constData(), false, true)) << opened;
        EXPECT_EQ(QFile::decodeName(h.lib->path()).toStdString(), at.toStdString()) << opened;
        cellView* top = h.lib->dbFindCellViewByName("top", "layout");
        ASSERT_NE(top, nullptr) << opened;
        top->dbCreateRect(cdb::Rect(20, 20, 30, 30), 1, true);
        EXPECT_TRUE(h.lib->dbWriteCell(top->getCell(), false)) << opened;
        EXPECT_NE(readFileBytes(at + "/top/layout"), original) << opened;
    }
    EXPECT_EQ(readFileBytes(dir.filePath("L/top/layout")), original);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("elsewhere")));
    EXPECT_FALSE(QFileInfo::exists(QDir::cleanPath(dir.path() + "/../elsewhere")));
}
