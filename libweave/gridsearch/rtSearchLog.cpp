// The process-wide search log of the path searches.

#include "rtSearchLog.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

std::FILE* rtSearchLogOpen(const char* name)
{
    if (!name || !*name)
        return nullptr;
    // A name that cannot be examined, such as a new file, skips the checks and goes straight to
    // fopen.
    struct stat st;
    if (::stat(name, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "Search log %s is a directory; no search log is written\n", name);
            return nullptr;
        }
        if (S_ISREG(st.st_mode) && st.st_size > 0) {
            // Only a search log of an earlier run may be overwritten.
            char head[2] = {0, 0};
            std::FILE* in = std::fopen(name, "rb");
            // A file that cannot be opened or read gives a count of 0 and is refused below.
            const size_t got = in ? std::fread(head, 1, 2, in) : 0;
            if (in)
                std::fclose(in);
            // strchr also finds the terminating zero of its string, so a zero first byte needs the
            // separate test.
            const bool ours = got == 2 && head[1] == ' ' && std::strchr("SKN", head[0]) && head[0];
            if (!ours) {
                std::fprintf(stderr, "Search log %s exists and is not a search log; no search log is written\n",
                             name);
                return nullptr;
            }
        } else if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) {
            std::fprintf(stderr, "Search log %s is not a file; no search log is written\n", name);
            return nullptr;
        }
    }
    return std::fopen(name, "w");
}

std::FILE* rtSearchLog()
{
    // The variable is read on the first call only; later changes to the environment have no
    // effect.
    static std::FILE* s_log = rtSearchLogOpen(std::getenv("RT_SEARCHLOG"));
    return s_log;
}

std::mutex& rtSearchLogMutex()
{
    static std::mutex s_mu;
    return s_mu;
}

void rtSearchLogNote(const char* text)
{
    std::FILE* f = rtSearchLog();
    if (!f)
        return;
    std::lock_guard<std::mutex> lock(rtSearchLogMutex());
    // A log may begin with this record, so its letter and blank must stay among those
    // rtSearchLogOpen accepts.
    std::fprintf(f, "N %s\n", text ? text : "");
    std::fflush(f);
}
