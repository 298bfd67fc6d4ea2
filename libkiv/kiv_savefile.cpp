#include "kiv_savefile.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstdlib>

namespace {

// The umask read without changing it (umask() would change it for every
// thread of the process for a moment).
mode_t currentUmask()
{
    mode_t mask = 022;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        unsigned value = 0;
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = mode_t(value);
                break;
            }
        std::fclose(status);
    }
    return mask;
}

// Writes all of text to fd; 0 or the errno.
int writeAllOnce(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += size_t(n);
    }
    return 0;
}

// writeAllOnce with the SIGPIPE of a pipe whose reader left held back: the
// caller gets EPIPE instead of the process ending. The signal goes to the
// writing thread, so it is blocked there only and taken back when this write
// raised it.
int writeAll(int fd, const std::string& text)
{
    sigset_t pipeOnly, old, pending;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
    sigemptyset(&pending);
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    const int error = writeAllOnce(fd, text);
    if (error == EPIPE && !wasPending) {
        const timespec none{0, 0};
        while (sigtimedwait(&pipeOnly, nullptr, &none) < 0 && errno == EINTR)
            ;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return error;
}

} // namespace

int kivSaveFile(const char* path, const std::string& text)
{
    if (!path || !*path)
        return ENOENT;
    std::string resolved = path;
    bool dangling = false;
    struct stat link;
    if (::lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char* real = ::realpath(path, nullptr)) {
            resolved = real;
            std::free(real);
        } else {
            dangling = true;
        }
    }
    struct stat target;
    const bool exists = ::stat(resolved.c_str(), &target) == 0;
    if (exists && S_ISDIR(target.st_mode))
        return EISDIR;
    bool inPlace = dangling || (exists && !S_ISREG(target.st_mode));
    std::string temp;
    int fd = -1;
    if (!inPlace) {
        temp = resolved + ".XXXXXX";
        fd = ::mkstemp(temp.data());
        if (fd < 0 && errno == ENAMETOOLONG) {
            // A name with no room for the suffix: a short one in its folder.
            const size_t slash = resolved.rfind('/');
            temp = (slash == std::string::npos ? std::string() : resolved.substr(0, slash + 1)) + ".kivsave.XXXXXX";
            fd = ::mkstemp(temp.data());
        }
        // A folder that takes no new file may still hold a writable one.
        inPlace = fd < 0;
    }
    if (inPlace) {
        // Not waiting at the open: a pipe nobody reads fails (ENXIO) rather
        // than holding the caller forever. Writes then wait as usual.
        fd = ::open(resolved.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
        if (fd < 0)
            return errno;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    } else {
        ::fchmod(fd, exists ? (target.st_mode & 07777) : (0666 & ~currentUmask()));
    }
    int error = writeAll(fd, text);
    if (error == 0 && !inPlace && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && !inPlace && ::rename(temp.c_str(), resolved.c_str()) != 0)
        error = errno;
    if (error != 0 && !inPlace)
        ::unlink(temp.c_str());
    return error;
}
