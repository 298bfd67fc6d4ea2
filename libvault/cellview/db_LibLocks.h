#pragma once

#include <QIODevice>
#include <QString>

namespace cdb {

// Who holds a cell view's lock file: three lines of Latin-1 text, user,
// host and process id. A lock is this process's own only when all three
// match; the same user and host in another process hold a foreign lock.
struct lockOwner {
    QString user;
    QString host;
    qint64 pid = 0;

    static lockOwner self();
    bool isSelf() const;
    QByteArray fileText() const;
};

namespace lockFile {

// What reading a lock file found: the line it ended before, or ok.
enum class readResult { ok, noUser, noHost, noPid };

// Reads the three lines of a lock file. Each line is taken whole, its
// newlines removed, at most maxLine bytes of it kept; the third is a
// decimal process id (0 for text that is no number).
inline constexpr qint64 maxLine = 4096;
readResult read(QIODevice& dev, lockOwner& out);

} // namespace lockFile
} // namespace cdb
