// Lock files of cell views: advisory, one per cell view being edited, taken
// only when the host has a user interface. A lock is created atomically
// (it exists whole or not at all); taking over another process's lock writes
// a hidden temporary file and renames it over the old one, and happens only
// after an explicit yes.

#include "db_LibLocks.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTemporaryFile>

#include <cstdio>
#include <memory>

#include "db_Library.h"
#include "db_Registry.h"
#include "kiv_system.h"

namespace cdb {

namespace {

// Takes over the array and frees it with delete[], so it must come from new[] and must not be used
// by the caller afterwards. Null gives empty text.
QString ownedText(char* text)
{
    std::unique_ptr<char[]> owned(text);
    return QString::fromLatin1(owned ? owned.get() : "");
}

// A message box needs a QApplication; with a plain QCoreApplication, or without a user interface,
// the answer is no. No is also the default button, so only a deliberate Yes takes a lock.
bool askInMessageBox(const char* title, const char* text)
{
    if (!db::m_hasGui || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    return QMessageBox::warning(nullptr, QString::fromLatin1(title), QString::fromLatin1(text),
                                QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

// One question for the whole process, shared by all libraries. setStealQuestion swaps it.
library::yesNoQuestion s_stealQuestion = askInMessageBox;

// With no question set the answer is no, so another process's lock stays.
bool askToSteal()
{
    return s_stealQuestion
        && s_stealQuestion("Torvo", "The cellView is locked by another user/process\nDo you want to steal the lock?");
}

// One line, its newlines dropped; the rest of an overlong line is passed.
QByteArray readWholeLine(QIODevice& dev)
{
    // One more than maxLine leaves room for the newline: a line of exactly maxLine characters is
    // read in one go, newline included.
    QByteArray line = dev.readLine(lockFile::maxLine + 1);
    bool ended = line.endsWith('\n');
    while (!ended && !dev.atEnd()) {
        const QByteArray more = dev.readLine(lockFile::maxLine + 1);
        // An empty read before the end means that nothing more comes; without this the loop could
        // run forever.
        if (more.isEmpty())
            break;
        ended = more.endsWith('\n');
    }
    line.replace("\n", "");
    // A first piece without a newline can be maxLine + 1 characters long, so the last one is cut
    // off.
    line.truncate(lockFile::maxLine);
    return line;
}

// Empty when the names would put the lock outside the library's directory.
QString lockPath(const library& lib, const char* cell, const char* view)
{
    const QString file = lib.viewFilePath(cell, view);
    return file.isEmpty() ? file : file + ".lck";
}

// Expects a library with a path; both callers test for that first.
bool libraryDirExists(const library& lib)
{
    return QDir(QDir::cleanPath(QFile::decodeName(lib.path()))).exists();
}

// Opens and reads an existing lock file, reporting what fails.
bool readLock(const QString& path, lockOwner& owner)
{
    QFile f(path);
    // A device or a pipe in a lock's place would be read without end.
    if (!QFileInfo(path).isFile()) {
        db::error("Can't read lock file %s: %s\n", QFile::encodeName(path).constData(), "not a regular file");
        return false;
    }
    // Opening for reading and writing would create a file that does not exist, which the test for
    // a regular file above prevents. It also means that a lock file we may not write to fails
    // here.
    if (!f.open(QIODevice::ReadWrite)) {
        db::error("Can't read lock file %s: %s\n", QFile::encodeName(path).constData(),
                  f.errorString().toLatin1().constData());
        return false;
    }
    // Each line that is absent has its own message and makes the read fail. A process id that is
    // no number does not: it arrives as 0.
    switch (lockFile::read(f, owner)) {
    case lockFile::readResult::noUser: db::error("Can't read user from lock file!\n"); return false;
    case lockFile::readResult::noHost: db::error("Can't read host from lock file!\n"); return false;
    case lockFile::readResult::noPid: db::error("Can't read pid from lock file!\n"); return false;
    case lockFile::readResult::ok: break;
    }
    return true;
}

void announceLock(const char* cell, const char* view, const lockOwner& me)
{
    db::warn("Acquired a lock for cell %s view %s for user %s on host %s with process ID %s\n", cell, view,
             me.user.toLatin1().constData(), me.host.toLatin1().constData(),
             QByteArray::number(me.pid).constData());
}

// A new lock file, made only when none exists. Sets exists when another
// file was there first.
bool createLock(const QString& path, bool& exists)
{
    exists = false;
    QFile f(path);
    // NewOnly makes the open fail if the file is already there, so of two processes trying at once
    // only one succeeds.
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        // Tells a lost race from other failures, such as a folder that is absent or not writable.
        // Only the former is worth reading the lock for.
        exists = QFile::exists(path);
        return false;
    }
    const QByteArray text = lockOwner::self().fileText();
    const bool written = f.write(text) == text.size() && f.flush();
    f.close();
    // A half-written lock would name no proper owner and block everyone, so it is removed again.
    if (!written)
        QFile::remove(path);
    return written;
}

// Replaces a lock file by ours in one step: a hidden file beside it,
// renamed over it.
bool replaceLock(const QString& path)
{
    const QFileInfo info(path);
    // In the same folder as the lock, because a rename works in one step only within one file
    // system. On each early return the temporary file removes itself.
    QTemporaryFile tmp(info.absolutePath() + "/." + info.fileName() + ".XXXXXX");
    if (!tmp.open())
        return false;
    const QByteArray text = lockOwner::self().fileText();
    if (tmp.write(text) != text.size() || !tmp.flush())
        return false;
    // Written, flushed and closed before the rename, so that no reader finds an incomplete lock
    // under the real name.
    tmp.close();
    if (std::rename(QFile::encodeName(tmp.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        return false;
    // The file is now the lock itself and must outlive this object.
    tmp.setAutoRemove(false);
    return true;
}

} // namespace

lockOwner lockOwner::self()
{
    lockOwner me;
    me.user = ownedText(kivGetUserName());
    me.host = ownedText(kivGetHostName());
    me.pid = QCoreApplication::applicationPid();
    return me;
}

// All three must match. Process ids repeat across hosts, and the same user in a second process
// counts as another owner.
bool lockOwner::isSelf() const
{
    const lockOwner me = self();
    return user == me.user && host == me.host && pid == me.pid;
}

// Three lines in the order lockFile::read expects: user u on host h with process 42 gives "u", "h"
// and "42", each ended by a newline. Latin-1 loses nothing for our own names, as ownedText made
// them from Latin-1.
QByteArray lockOwner::fileText() const
{
    return user.toLatin1() + "\n" + host.toLatin1() + "\n" + QByteArray::number(pid) + "\n";
}

namespace lockFile {

// Fills the owner as far as the lines go, so after noPid the user and host are still usable.
readResult read(QIODevice& dev, lockOwner& out)
{
    if (dev.atEnd())
        return readResult::noUser;
    out.user = QString::fromLatin1(readWholeLine(dev));
    if (dev.atEnd())
        return readResult::noHost;
    out.host = QString::fromLatin1(readWholeLine(dev));
    if (dev.atEnd())
        return readResult::noPid;
    bool number = false;
    // Text that is no number counts as read, with process id 0. That does not match our own id, so
    // such a lock is treated as someone else's.
    out.pid = readWholeLine(dev).trimmed().toLongLong(&number);
    if (!number)
        out.pid = 0;
    return readResult::ok;
}

} // namespace lockFile

// Returns the question used until now, so a caller can put it back. Null turns stealing off.
library::yesNoQuestion library::setStealQuestion(yesNoQuestion question)
{
    const yesNoQuestion previous = s_stealQuestion;
    s_stealQuestion = question;
    return previous;
}

// Gives a ready message about another process's lock. Empty means there is none to report: no user
// interface, no lock file, one that can't be opened, or our own. It prints nothing itself.
QString library::dbGetLockUser(const char* cell, const char* view) const
{
    if (!db::m_hasGui || !m_path || !*m_path || !cell || !view)
        return QString();
    const QString path = lockPath(*this, cell, view);
    QFile f(path);
    if (path.isEmpty() || !QFileInfo(path).isFile() || !f.open(QIODevice::ReadWrite))
        return QString();
    lockOwner owner;
    // A missing line reads as empty text, the process id's too.
    const bool hasPid = lockFile::read(f, owner) == lockFile::readResult::ok;
    if (owner.isSelf())
        return QString();
    return "Cell " + QString::fromLatin1(cell) + " View " + QString::fromLatin1(view) + " is locked by user "
        + owner.user + " on host " + owner.host + " with process ID "
        + (hasPid ? QString::number(owner.pid) : QString());
}

// Takes the lock when lock is true and gives it up otherwise. True means the wanted state holds;
// without a user interface or a library path there is nothing to lock, and that counts as success.
bool library::dbLockCell(const char* cell, const char* view, bool lock)
{
    if (!db::m_hasGui || !m_path || !*m_path)
        return true;
    if (!libraryDirExists(*this)) {
        db::warn("Library %s not found! Please save library first!\n", m_name ? m_name : "");
        return false;
    }
    const QString path = lockPath(*this, cell, view);
    if (path.isEmpty()) {
        db::error("Cell %s view %s cannot name a file: refused\n", cell ? cell : "", view ? view : "");
        return false;
    }
    if (!QFile::exists(path)) {
        // Giving up a lock that does not exist is already done.
        if (!lock)
            return true;
        bool exists = false;
        if (createLock(path, exists)) {
            announceLock(cell, view, lockOwner::self());
            return true;
        }
        // Another process made its lock between our look and our create.
        if (!exists)
            return false;
    }
    lockOwner owner;
    // A lock whose owner can't be read is neither taken nor removed.
    if (!readLock(path, owner))
        return false;
    const QByteArray user = owner.user.toLatin1(), host = owner.host.toLatin1(),
                     pid = QByteArray::number(owner.pid);
    if (!lock) {
        if (owner.isSelf()) {
            if (!QFile::remove(path)) {
                db::error("Can't remove lock file %s for cell %s view %s\n!", QFile::encodeName(path).constData(), cell,
                          view);
                return false;
            }
            return true;
        }
        db::error("Cell %s View %s is locked by user %s on host %s  with process ID %s - can't acquire a lock!\n",
                  cell, view, user.constData(), host.constData(), pid.constData());
        // Giving up another process's lock needs the same yes as stealing it, but the file is then
        // just removed, not replaced by ours.
        return askToSteal() && QFile::remove(path);
    }
    // Taking our own lock again succeeds without a change. Locks are not counted, so a single
    // release frees it, however often it was taken.
    if (owner.isSelf())
        return true;
    db::error("Cell %s View %s is locked by user %s on host %s with process ID %s - can't acquire a lock!\n", cell,
              view, user.constData(), host.constData(), pid.constData());
    // The question comes first; the old lock is left as it is unless the answer is yes.
    if (!askToSteal() || !replaceLock(path))
        return false;
    announceLock(cell, view, lockOwner::self());
    return true;
}

// True only for a readable lock of another process, which is also reported. Our own lock gives
// false, and so does one that can't be read.
bool library::dbIsLockedCell(const char* cell, const char* view) const
{
    if (!db::m_hasGui || !m_path || !*m_path)
        return false;
    if (!libraryDirExists(*this)) {
        db::warn("Library %s not found! Please save library first!\n", m_name ? m_name : "");
        return false;
    }
    const QString path = lockPath(*this, cell, view);
    if (path.isEmpty() || !QFile::exists(path))
        return false;
    lockOwner owner;
    if (!readLock(path, owner) || owner.isSelf())
        return false;
    db::error("Cell %s View %s is locked by user %s on host %s with process ID %s\n", cell, view,
              owner.user.toLatin1().constData(), owner.host.toLatin1().constData(),
              QByteArray::number(owner.pid).constData());
    return true;
}

} // namespace cdb
