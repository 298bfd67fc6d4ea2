// The field-solver run: the extracted view opened, the solver started as a
// separate process in the work directory, its output collected, and the
// wait of extractParasitic3D on the caller's event loop.

#include "extract3Dcap.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>

#include "db_CellView.h"
#include "db_Library.h"
#include "db_Registry.h"
#include "drcApi.h"
#include "drcApiParasitic.h"
#include "drcApiSupport.h"
#include "kiv_exception.h"
#include "kiv_system.h"

namespace {

bool keepTempFiles()
{
    return qEnvironmentVariableIsSet("TORVO_NO_DELETE_TMPFILES");
}

// Set while an extractParasitic3D call waits for its solver. Atomic: the
// session is one per process, and a call from a second thread must be
// refused, not let through between the test and the set.
std::atomic<bool> s_running{false};

} // namespace

extract3Dcap::extract3Dcap() : QObject(nullptr)
{
    cdb::library* lib = g_cv ? g_cv->lib() : nullptr;
    m_view = lib ? lib->dbOpenCellView(g_cv->cellName(), g_exViewName, 'a') : nullptr;
    if (!m_view)
        kivThrow("Can't open extracted view!\n", "extract3Dcap", 170);
    m_panelSize = 1e-6;
    m_process = nullptr;
    if (qEnvironmentVariableIsSet("TORVO_FASTCAP_WORK_DIR")) {
        m_workDir = qEnvironmentVariable("TORVO_FASTCAP_WORK_DIR");
    } else {
        // Never the host's current folder: the run removes input.lst and
        // fileN.dat from its folder before it writes them.
        const QString pattern = QDir::tempPath() + "/torvo-fastcap-XXXXXX";
        m_privateDir = std::make_unique<QTemporaryDir>(pattern);
        m_privateDir->setAutoRemove(!keepTempFiles());
        // Without a folder of its own the run names the pattern, which is no
        // folder: writing the files then fails with its message.
        m_workDir = m_privateDir->isValid() ? m_privateDir->path() : pattern;
    }
}

extract3Dcap::~extract3Dcap()
{
    if (m_process) {
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(5000);
        delete m_process;
    }
    if (m_privateDir && m_privateDir->isValid() && !m_privateDir->autoRemove())
        db::info("Fastcap files kept in %s\n", QFile::encodeName(m_workDir).constData());
}

QStringList extract3Dcap::solverArguments() const
{
    QStringList args;
    if (m_order >= 0)
        args << QString("-o%1").arg(m_order);
    if (m_depth > 0)
        args << QString("-d%1").arg(m_depth);
    if (m_tolerance != 0.01)
        args << QString("-t%1").arg(QString::asprintf("%g", m_tolerance));
    args << "-linput.lst";
    return args;
}

bool extract3Dcap::extract()
{
    if (!m_view)
        return false;
    const QString listPath = m_workDir + "/" + "input.lst";
    QFile list(listPath);
    if (!list.open(QIODevice::ReadOnly)) {
        db::error("File %s does not have read access!\n", QFile::encodeName(listPath).constData());
        return false;
    }
    list.close();
    const QString program = kivFindAppExecutable("fastcap");
    if (program.isEmpty()) {
        db::error("Can't locate fastcap executable in %s!\n", QFile::encodeName(kivGetAppDir()).constData());
        return false;
    }
    m_output.clear();
    m_process = new QProcess(nullptr);
    const QStringList args = solverArguments();
    m_process->setWorkingDirectory(m_workDir);
    connect(m_process, &QProcess::started, this, &extract3Dcap::fastcapStarted);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &extract3Dcap::fastcapReadStdout);
    connect(m_process, &QProcess::readyReadStandardError, this, &extract3Dcap::fastcapReadStderr);
    connect(m_process, &QProcess::finished, this, &extract3Dcap::fastcapFinished);
    m_isDone = false;
    m_process->start(program, args, QIODevice::ReadWrite);
    db::info("Starting Fastcap %s with args '%s' in working dir %s\n",
             QDir::toNativeSeparators(program).toUtf8().constData(), args.join(' ').toUtf8().constData(),
             QFile::encodeName(m_workDir).constData());
    if (!m_process->waitForStarted(30000)) {
        db::error("Fastcap did not start (process error %d)!\n", int(m_process->error()));
        m_process->disconnect(this);
        m_finished.emplace_back(m_process);
        m_process = nullptr;
        m_isDone = true;
        return false;
    }
    return true;
}

void extract3Dcap::waitForSolver(int msecs)
{
    if (m_process)
        m_process->waitForFinished(msecs);
}

void extract3Dcap::fastcapStarted()
{
    db::info("Fastcap started\n");
}

void extract3Dcap::fastcapReadStdout()
{
    if (!m_process)
        return;
    const QString text = QString::fromUtf8(m_process->readAllStandardOutput());
    db::msgNoPrompt("%s", text.toUtf8().constData());
    m_output += text;
}

void extract3Dcap::fastcapReadStderr()
{
    if (!m_process)
        return;
    db::msgNoPrompt("%s", QString::fromUtf8(m_process->readAllStandardError()).toUtf8().constData());
}

void extract3Dcap::fastcapFinished(int exitCode, QProcess::ExitStatus status)
{
    if (status != QProcess::NormalExit) {
        db::error("Internal error, Fastcap aborted!\n");
    } else {
        db::infoNoPrompt("Fastcap finished with exit code %d\n", exitCode);
        if (m_process)
            m_output += QString::fromUtf8(m_process->readAllStandardOutput());
        parseCapMatrix();
        m_view->update(true);
        db::infoNoPrompt("Elapsed time %.3g seconds.\n", db::getElapsed());
    }
    if (!keepTempFiles()) {
        for (const QString& file : m_tempFiles)
            QFile::remove(file);
    }
    m_isDone = true;
    if (m_process) {
        m_process->disconnect(this);
        m_finished.emplace_back(m_process);
        m_process = nullptr;
    }
}

void extractParasitic3D(const char* substrateNet, const char* groundNet, double tolerance, int order, int depth)
{
    if (!substrateNet || !*substrateNet || !groundNet || !*groundNet) {
        db::error("extractParasitic3D: a substrate net and a ground net are needed\n");
        return;
    }
    if (s_running.exchange(true)) {
        db::error("extractParasitic3D: another three-dimensional extraction is still running\n");
        return;
    }
    drcOperation op("extractParasitic3D");
    if (!drcSessionOpen()) {
        s_running = false;
        return;
    }
    DRC_GUARDED(0, [&]() {
        extract3Dcap run;
        if (run.setup_files(substrateNet, groundNet, tolerance, order, depth) && run.extract()) {
            // A thread without an event dispatcher gets no signal from the
            // process through processEvents: the wait then drives the
            // process itself, and its slots run from within that wait.
            const bool eventLoop = QAbstractEventDispatcher::instance() != nullptr;
            while (!run.isDone()) {
                if (eventLoop) {
                    QCoreApplication::processEvents();
                    QThread::msleep(100);
                } else {
                    run.waitForSolver(100);
                }
            }
        }
        return 0;
    });
    s_running = false;
}
