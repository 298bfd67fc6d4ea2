/*
 * Answers questions about the host system, the user and the program's location by asking Qt or the
 * kivPlatform functions and shaping their replies. Missing answers become fallbacks: a fixed text,
 * one processor, Qt's own directory or an empty path.
 */
#include "kiv_system.h"

#include <ctime>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

#include "kiv_platform.h"
#include "kiv_strings.h"

namespace {

char* copyOrUnknown(const std::string& s)
{
    return s.empty() ? const_cast<char*>("unknown") : kivStrdup(s.c_str());
}

} // namespace

char* kivGetOSVersion()
{
    // At most 254 characters plus the newline.
    QByteArray name = QSysInfo::prettyProductName().toLatin1().left(254);
    name.append('\n');
    return kivStrdup(name.constData());
}

char* kivGetCurrentTime()
{
    // ctime's shared static buffer would race between threads.
    thread_local char t_Text[64];
    std::time_t now = std::time(nullptr);
    if (!ctime_r(&now, t_Text))
        t_Text[0] = '\0';
    return t_Text;
}

char* kivGetUserName()
{
    return copyOrUnknown(kivPlatformUserName());
}

char* kivGetHostName()
{
    return copyOrUnknown(kivPlatformHostName());
}

int kivGetNumProcessors()
{
    int n = kivPlatformProcessorCount();
    return n > 0 ? n : 1;
}

long kivGetAvailableMemory()
{
    // 8589934592 bytes give 8192; a remainder below one MiB is dropped.
    return long(kivPlatformPhysicalMemoryBytes() / 1048576);
}

QString kivGetAppDir()
{
    QString canonical = QFileInfo(QString::fromStdString(kivPlatformExecutablePath())).canonicalFilePath();
    // canonicalFilePath is empty when the path names no existing file.
    if (canonical.isEmpty())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(canonical).absolutePath();
}

QString kivFindAppExecutable(const QString& name)
{
    QDir appDir(kivGetAppDir());
    QStringList candidates{appDir.filePath(name)};
    // From /x/App.app/Contents/MacOS three steps up is /x, the folder where the bundle lies.
    QDir bundleDir(appDir.filePath("../../.."));
    if (bundleDir.exists())
        candidates << QDir(bundleDir.absolutePath()).filePath(name);
    for (const QString& path : candidates) {
        if (QFileInfo::exists(path))
            return path;
    }
    return QString();
}
