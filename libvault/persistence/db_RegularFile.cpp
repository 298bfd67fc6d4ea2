/*
 * Opens without waiting, then lets the descriptor out only once fstat shows a regular file; every
 * failure after the open closes it again.
 */
#include "db_RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cdb {

int openRegularFile(const char* path, QByteArray& why, bool* refused)
{
    if (refused)
        *refused = false;
    if (!path || !*path) {
        why = std::strerror(ENOENT);
        return -1;
    }
    // Without O_NONBLOCK opening a pipe waits for a writer.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    // Zeroed so that st_mode still reads 0 when fstat fails, which tells a system error from a
    // wrong kind of file.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int err = errno;
        why = S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : info.st_mode ? "not a regular file" : std::strerror(err);
        if (refused)
            *refused = info.st_mode != 0;
        ::close(fd);
        return -1;
    }
    // Only the open needed O_NONBLOCK; callers get blocking reads.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        why = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace cdb
