/*
 * Exercises the state a checking session keeps in globals: limits, counters, the workspace, the
 * shield layer, the render hold and the spill files on disk. geomBegin sets this state up and
 * clears what an earlier session left, geomEnd frees it, and a few values, such as the error count
 * and the thread count, outlive geomEnd. Tests that close or replace the session open a new one
 * before they finish.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QThread>

#include <csignal>

#include "drcApi.h"
#include "geom_Boolean.h"
#include "verity_support.h"

namespace {

using sessionTest = sessionFixture;

TEST_F(sessionTest, sessionVariablesAndCounters)
{
    // A negative limit is stored as 0, while the abort flag is taken as given.
    geomSetErrorLimit(-5, true);
    EXPECT_EQ(g_errorLimit, 0);
    EXPECT_TRUE(g_errorLimitAbort);
    geomSetErrorLimit(7, false);
    EXPECT_EQ(g_errorLimit, 7);

    // Asking for a pending abort also clears it, so one request is reported once.
    g_abortPending = true;
    EXPECT_TRUE(geomAbortPending());
    EXPECT_FALSE(geomAbortPending());

    // No user interface: no hold is taken.
    EXPECT_FALSE(geomReleaseRenderHold());

    // The number at the end of a name starts at 0000 in a new session, so this must be the first
    // name the test asks for.
    std::string first = uniqueName();
    EXPECT_EQ(first.substr(first.size() - 5), "_0000");
    EXPECT_EQ(first.rfind(QFile::encodeName(QDir(spill.path()).absolutePath()).toStdString() + "/geom", 0), 0u)
        << first;
    // Uses up 0001 to 9999. The next name must end in _10000: four digits is the least width, and
    // larger numbers are not cut or wrapped.
    for (int i = 1; i < 10000; ++i)
        uniqueName();
    std::string last = uniqueName();
    EXPECT_EQ(last.substr(last.size() - 6), "_10000");

    // Counters survive geomEnd and are reset by the next geomBegin.
    g_numErrors = 12;
    geomEnd();
    EXPECT_EQ(geomGetTotalCount(), 12);
    EXPECT_EQ(g_workspace, nullptr);
    geomBegin(cv);
    EXPECT_EQ(geomGetTotalCount(), 0);
    EXPECT_NE(g_workspace, nullptr);
    EXPECT_EQ(g_ptsize, 8192u);
}

TEST_F(sessionTest, renderHoldIsTakenOnceWithAUserInterface)
{
    // The session is closed before the interface flag changes, so that the next geomBegin is the
    // one that sees it and takes the hold.
    geomEnd();
    db::m_hasGui = true;
    int before = db::renderHoldCount();
    geomBegin(cv);
    geomBegin(cv); // a second begin takes no second hold
    EXPECT_EQ(db::renderHoldCount(), before + 1);
    EXPECT_TRUE(geomReleaseRenderHold());
    EXPECT_FALSE(geomReleaseRenderHold());
    EXPECT_EQ(db::renderHoldCount(), before);
    // Here the hold is not released by hand, so geomEnd has to give it back.
    geomBegin(cv);
    geomEnd();
    EXPECT_EQ(db::renderHoldCount(), before);
    // Switched off before the last geomBegin, so the session left open takes no hold.
    db::m_hasGui = false;
    geomBegin(cv);
}

TEST_F(sessionTest, filesBelongToTheSession)
{
    drcEdgeFile* a = storedLayer({{0, {{0, 0}, {10, 0}, {10, 10}}}});
    geomSetShieldLayer(a);
    EXPECT_EQ(spillFiles().size(), 1);
    // No geomEnd comes first: geomBegin itself must drop the old layers, delete their files and
    // reset the shield pointer, which would otherwise dangle.
    geomBegin(cv); // the earlier session's layers go with their files
    EXPECT_TRUE(g_edgeFiles.empty());
    EXPECT_TRUE(spillFiles().isEmpty());
    EXPECT_EQ(g_shieldLayer, nullptr);

    // The older twins: the shield layer goes with the files it names.
    storedLayer({{0, {{0, 0}, {10, 0}, {10, 10}}}});
    geomSetShieldLayer(g_edgeFiles.back());
    drcInit(cv);
    EXPECT_EQ(g_shieldLayer, nullptr);
    geomSetShieldLayer(storedLayer({{0, {{0, 0}, {10, 0}, {10, 10}}}}));
    drcUnInit();
    EXPECT_EQ(g_shieldLayer, nullptr);
    EXPECT_EQ(g_workspace, nullptr);
    EXPECT_NE(log.all().find("drcInit is deprecated, replace with geomBegin() !"), std::string::npos);
    EXPECT_NE(log.all().find("drcUnInit is deprecated, replace with geomEnd() !"), std::string::npos);

    // A null cell view: the message, and geomEnd still frees what an earlier
    // session left.
    geomBegin(cv);
    log.clear();
    // A null view is refused before anything is touched, so the earlier workspace stays until
    // geomEnd.
    geomBegin(nullptr);
    EXPECT_EQ(log.all(), "# ERROR: NULL cellView passed to geomBegin!\n");
    EXPECT_NE(g_workspace, nullptr);
    geomEnd();
    EXPECT_EQ(g_workspace, nullptr);
    EXPECT_EQ(g_ptlist, nullptr);
    geomBegin(cv);
}

TEST_F(sessionTest, spillFolder)
{
    // A folder that does not exist: the current directory.
    qputenv("TORVO_DRC_WORK_DIR", "/nonexistent/spill/folder");
    EXPECT_EQ(std::string(uniqueName()).rfind("./geom", 0), 0u);

    // A path too long to hold is refused, not cut.
    QString deep = spill.path();
    // Each round adds 201 characters, so the path ends a little over 1100. It is built from
    // 200-character folders because common file systems limit a single name to 255 bytes.
    while (deep.size() < 1100)
        deep += "/" + QString(200, 'd');
    ASSERT_TRUE(QDir().mkpath(deep));
    qputenv("TORVO_DRC_WORK_DIR", QFile::encodeName(deep));
    log.clear();
    EXPECT_EQ(uniqueName(), nullptr);
    EXPECT_NE(log.all().find("Spill file path too long"), std::string::npos);
    // An operation that cannot name its result fails without keeping (or
    // leaking) the layer it made.
    short m1 = lib->tech()->createLayer("M1", "drawing", false);
    // Gives the three operations below a real shape to work on, so that the missing file name is
    // what makes them return null.
    cv->dbCreateRect(cdb::Rect(0, 0, 10, 10), m1, false);
    cv->update(false);
    EXPECT_EQ(geomGetShapes("M1", "drawing", false, false), nullptr);
    EXPECT_EQ(geomGetEdges("M1", "drawing", false, false), nullptr);
    EXPECT_EQ(geomGetRawShapes("M1", "drawing", false, false), nullptr);
    // Removing the topmost long folder takes the whole chain with it; the variable is then pointed
    // back at the usual folder.
    QDir(spill.path() + "/" + QString(200, 'd')).removeRecursively();
    qputenv("TORVO_DRC_WORK_DIR", QFile::encodeName(spill.path()));
}

TEST_F(sessionTest, reaperJudgesByProcessId)
{
    // A real child process supplies an id that is certainly alive now and can be made dead later.
    QProcess child;
    child.start("sleep", {"60"});
    ASSERT_TRUE(child.waitForStarted());
    const qint64 pid = child.processId();
    const qint64 self = QCoreApplication::applicationPid();
    auto touch = [&](const QString& name) {
        QFile f(spill.path() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    };
    const QString childFile = QString("geom%1_7f00_0000.dat").arg(pid);
    const QString ownFile = QString("geom%1_7f00_0003.dat").arg(self);
    // Names the reaper must leave alone: an id that is not a number, an extra suffix, id 0, an id
    // too large for 32 bits, and a foreign name. The .bak file carries the child's id, so after
    // the child dies only its suffix protects it.
    const QStringList never = {"geomabc_7f00_0000.dat", QString("geom%1_7f00_0000.dat.bak").arg(pid),
                               "geom0_7f00_0000.dat", "geom99999999999_7f00_0000.dat", "other.dat"};
    touch(childFile);
    touch(ownFile);
    for (const QString& n : never)
        touch(n);

    removeEdgeFilesOf(false);
    EXPECT_TRUE(spillFiles().contains(childFile));
    EXPECT_TRUE(spillFiles().contains(ownFile));

    ::kill(pid_t(pid), SIGKILL);
    // A killed child keeps its process id until its parent has waited for it, so the reaper may
    // count it as gone only after this call.
    child.waitForFinished();
    removeEdgeFilesOf(false);
    EXPECT_FALSE(spillFiles().contains(childFile));
    EXPECT_TRUE(spillFiles().contains(ownFile));

    // With true, this process's own files go too, although it is still running.
    removeEdgeFilesOf(true);
    EXPECT_FALSE(spillFiles().contains(ownFile));
    for (const QString& n : never)
        EXPECT_TRUE(spillFiles().contains(n)) << n.toStdString();
}

TEST_F(sessionTest, threadsSurviveTheSession)
{
    // The count belongs to the whole process and not to the session, so it is saved here and put
    // back at the end for later tests.
    int before = geom_Boolean::checkThreads();
    geomSetThreads(3);
    geomEnd();
    geomBegin(cv);
    EXPECT_EQ(geom_Boolean::checkThreads(), 3);
    geomSetThreads(-1);
    EXPECT_EQ(geom_Boolean::checkThreads(), QThread::idealThreadCount());
    geom_Boolean::setCheckThreads(before);
}

} // namespace
