#include "kiv_savefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
int writeAll(int fd, const std::string& text)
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
        // A folder that takes no new file may still hold a writable one.
        inPlace = fd < 0;
    }
    if (inPlace) {
        fd = ::open(resolved.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            return errno;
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
