#include "db_StaleTemps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <signal.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <set>

#include "db_Registry.h"

namespace cdb::staleTemps {

namespace {

// Whether a process of that id may still run: only a sure "no such process"
// lets its files go.
bool processGone(qint64 pid)
{
    if (pid <= 0 || pid > INT_MAX)
        return false;
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

void sweepFolder(const QString& folder, const QRegularExpression& pattern)
{
    QDir dir(folder);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QRegularExpressionMatch m = pattern.match(name);
        if (!m.hasMatch() || !processGone(m.captured("pid").toLongLong()))
            continue;
        const QString path = folder + "/" + name;
        // Only a plain file of ours: a link or anything else stays.
        if (QFileInfo(path).isSymLink() || !QFileInfo(path).isFile())
            continue;
        QFile file(path);
        if (!file.remove())
            db::warn("Can't remove temporary file %s: %s\n", QFile::encodeName(path).constData(),
                     file.errorString().toLocal8Bit().constData());
    }
}

} // namespace

void sweepLibraryFolder(const QString& libDir)
{
    static const QRegularExpression libTemp(QStringLiteral("^\\.torvo\\.lib\\.(?<pid>[0-9]{1,10})\\.new$"));
    sweepFolder(libDir, libTemp);
}

void sweepCellFolder(const QString& cellDir)
{
    static const QRegularExpression viewTemp(QStringLiteral("^\\..+\\.(new|bak)\\.(?<pid>[0-9]{1,10})\\.[0-9]{1,10}$"));
    sweepFolder(cellDir, viewTemp);
}

void sweepLibraryOnce(const QString& libDir)
{
    // A dead process's files do not come back: one sweep a process is enough,
    // and saves sweep where they write. Without it every opening listed every
    // cell folder once more.
    static std::mutex s_lock;
    static std::set<QString> s_swept;
    const QString key = QFileInfo(libDir).canonicalFilePath();
    {
        std::lock_guard<std::mutex> hold(s_lock);
        if (key.isEmpty() || !s_swept.insert(key).second)
            return;
    }
    sweepLibraryFolder(libDir);
    for (const QString& cellEntry : QDir(libDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString cellDir = libDir + "/" + cellEntry;
        if (!QFileInfo(cellDir).isSymLink())
            sweepCellFolder(cellDir);
    }
}

} // namespace cdb::staleTemps
