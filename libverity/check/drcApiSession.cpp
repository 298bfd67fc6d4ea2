// The check session: its variables, opening and closing, spill-file names
// and the removal of spill files.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "db_CellView.h"
#include "db_Lpp.h"
#include "db_Names.h"
#include "db_Registry.h"
#include "drcApi.h"
#include "drcTiming.h"
#include "geom_Boolean.h"
#include "geom_Net.h"
#include "resApi.h"

cdb::cellView* g_cv = nullptr;
geom_Boolean* g_workspace = nullptr;
int g_dbu = 0;
cdb::Point* g_ptlist = nullptr;
unsigned g_ptsize = 0;
int g_id = 0;
int g_netId = 0;
int g_numshapes = 0;
int g_numErrors = 0;
int g_fileNum = 0;
std::vector<drcEdgeFile*> g_edgeFiles;
drcEdgeFile* g_shieldLayer = nullptr;
int g_errorLimit = 0;
bool g_errorLimitAbort = false;
bool g_abortPending = false;
bool g_reportMarkers = true;
bool g_renderHeld = false;
int g_hierLevel = 0;
int g_numThreads = QThread::idealThreadCount();
char* g_exViewName = dbStrdup("extracted");
std::map<std::string, std::map<std::string, double>> g_antennaTotals;
std::unordered_set<std::string> g_builtSubMasters = [] {
    std::unordered_set<std::string> names;
    names.max_load_factor(1.0f);
    return names;
}();
std::map<std::string, PyObject*> g_extractCalcs;

namespace {

constexpr unsigned kPointBuffer = 8192;
constexpr int kSessionMarkerLayer = 4082;

// Removes this process's spill files when the process ends.
class EdgeFileReaper {
public:
    ~EdgeFileReaper() { removeEdgeFilesOf(true); }
};
EdgeFileReaper s_edgeFileReaper;

void releaseRenderHold()
{
    if (!g_renderHeld)
        return;
    g_renderHeld = false;
    --db::renderHoldCount();
}

void takeRenderHold()
{
    if (g_renderHeld || !db::m_hasGui)
        return;
    g_renderHeld = true;
    ++db::renderHoldCount();
    while (db::renderBusyCount() > 0) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
}

void freeEngine()
{
    geom_Boolean::dropKeptCheckLayer();
    delete g_workspace;
    g_workspace = nullptr;
    delete[] g_ptlist;
    g_ptlist = nullptr;
    g_ptsize = 0;
}

void dropExtractCalcs()
{
    if (!g_extractCalcs.empty() && Py_IsInitialized()) {
        PyGILState_STATE gil = PyGILState_Ensure();
        for (auto& entry : g_extractCalcs)
            Py_XDECREF(entry.second);
        PyGILState_Release(gil);
    }
    g_extractCalcs.clear();
}

void indexMarkers()
{
    if (cdb::lpp* markers = g_cv->getLpp(short(kSessionMarkerLayer)))
        markers->optimiseTree(false);
}

// Steps shared by geomBegin and drcInit once the cell view is known.
void openSession(cdb::cellView* cv)
{
    takeRenderHold();
    g_dbu = cv->m_dbuPerUU;
    geom_Boolean::dropKeptCheckLayer();
    delete g_workspace;
    g_workspace = new geom_Boolean(nullptr, nullptr);
    allocPoints(kPointBuffer);
    g_id = 0;
    g_netId = 0;
    g_numshapes = 0;
    deleteEdgeFiles();
    removeEdgeFilesOf(false);
    g_fileNum = 0;
    g_numErrors = 0;
    g_builtSubMasters.clear();
    dropExtractCalcs();
}

} // namespace

void allocPoints(unsigned n)
{
    delete[] g_ptlist;
    g_ptlist = nullptr;
    g_ptlist = new cdb::Point[n]();
    g_ptsize = n;
}

void geomBegin(cdb::cellView* cv)
{
    drcTiming::reset();
    g_cv = cv;
    g_shieldLayer = nullptr;
    g_errorLimit = 0;
    g_errorLimitAbort = false;
    g_abortPending = false;
    g_antennaTotals.clear();
    if (!cv) {
        db::error("NULL cellView passed to geomBegin!\n");
        return;
    }
    openSession(cv);
}

void geomEnd()
{
    drcTiming::print();
    releaseRenderHold();
    g_shieldLayer = nullptr;
    deleteEdgeFiles();
    removeEdgeFilesOf(true);
    // The engine and the point buffer go also when the session was opened
    // on no cell view: nothing else would ever free them.
    freeEngine();
    geom_Net::collect();
    g_builtSubMasters.clear();
    if (g_cv)
        indexMarkers();
}

void drcInit(cdb::cellView* cv)
{
    db::warn("drcInit is deprecated, replace with geomBegin() !\n");
    g_cv = cv;
    if (!cv) {
        db::error("NULL cellView passed to drcInit!\n");
        return;
    }
    // The files go with the session, and so does the shield layer among them.
    g_shieldLayer = nullptr;
    openSession(cv);
}

void drcUnInit()
{
    db::warn("drcUnInit is deprecated, replace with geomEnd() !\n");
    releaseRenderHold();
    freeEngine();
    g_builtSubMasters.clear();
    g_shieldLayer = nullptr;
    deleteEdgeFiles();
    geom_Net::collect();
    if (g_cv)
        indexMarkers();
}

void geomReportMarkers(bool on)
{
    g_reportMarkers = on;
}

void geomSetShieldLayer(drcEdgeFile* layer)
{
    g_shieldLayer = layer;
}

void geomSetErrorLimit(int limit, bool abort)
{
    g_errorLimit = limit > 0 ? limit : 0;
    g_errorLimitAbort = abort;
}

bool geomAbortPending()
{
    bool pending = g_abortPending;
    g_abortPending = false;
    return pending;
}

void geomSetThreads(int n)
{
    geom_Boolean::setCheckThreads(n < 0 ? QThread::idealThreadCount() : n);
}

bool geomReleaseRenderHold()
{
    bool held = g_renderHeld;
    releaseRenderHold();
    return held;
}

int geomGetCount()
{
    return g_numshapes;
}

int geomGetTotalCount()
{
    return g_numErrors;
}

int geomNumShapes(drcEdgeFile* layer)
{
    return layer ? layer->numShapes() : 0;
}

QString edgeFileDir()
{
    QByteArray dir = qgetenv("TORVO_DRC_WORK_DIR");
    if (!dir.isEmpty()) {
        QDir work(QFile::decodeName(dir));
        if (work.exists())
            return work.absolutePath();
    }
    return QStringLiteral(".");
}

const char* uniqueName()
{
    static char name[1024];
    QString path = edgeFileDir() + QLatin1Char('/') +
                   QString::asprintf("geom%lld_%zx_%04d", (long long)QCoreApplication::applicationPid(),
                                     size_t(QThread::currentThread()), g_fileNum++);
    // The name as the file system spells it; a path that does not fit is
    // refused rather than cut, since a cut name would be another file.
    QByteArray bytes = QFile::encodeName(path);
    if (bytes.size() + 4 >= int(sizeof name)) {
        db::error("Spill file path too long (%d bytes): %s\n", int(bytes.size()), bytes.constData());
        return nullptr;
    }
    std::memcpy(name, bytes.constData(), size_t(bytes.size()) + 1);
    return name;
}

void deleteEdgeFiles()
{
    // Resistance extraction's specs name these files; they must not outlive them.
    resx::forgetSessionLayers();
    for (drcEdgeFile* file : g_edgeFiles) {
        if (geom_EdgeLayer* cached = file->cachedLayer())
            cached->nets.clear();
        delete file;
    }
    g_edgeFiles.clear();
}

void removeEdgeFilesOf(bool own)
{
    QString dirPath = edgeFileDir();
    QDir dir(dirPath);
    // Not a static: this runs from a static destructor at exit.
    const QRegularExpression pattern(QStringLiteral("^geom(\\d+)_[0-9a-f]+_\\d+\\.dat$"));
    const qint64 self = QCoreApplication::applicationPid();
    const QStringList names =
        dir.entryList(QStringList{QStringLiteral("geom*.dat")}, QDir::Files | QDir::Hidden, QDir::Unsorted);
    for (const QString& name : names) {
        QRegularExpressionMatch match = pattern.match(name);
        if (!match.hasMatch())
            continue;
        bool ok = false;
        qint64 owner = match.captured(1).toLongLong(&ok);
        // Only a real process id can be asked about: 0 and values beyond a
        // pid_t would ask about process groups or wrap.
        if (!ok || owner <= 0 || owner > 0x7fffffff)
            continue;
        bool remove = false;
        if (own)
            remove = owner == self;
        else if (owner != self)
            remove = ::kill(pid_t(owner), 0) != 0 && errno != EPERM;
        if (remove)
            QFile::remove(dir.filePath(name));
    }
}
