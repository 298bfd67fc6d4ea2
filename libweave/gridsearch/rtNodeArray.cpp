#include "rtNodeArray.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "kiv_mapping.h"

namespace {

// Below this a range is zeroed in place: handing pages back and faulting
// them in again costs more than writing them.
constexpr size_t s_giveBackBytes = size_t(1) << 20;

size_t pageBytes()
{
    static const size_t page = [] {
        const long p = ::sysconf(_SC_PAGESIZE);
        return p > 0 ? size_t(p) : size_t(4096);
    }();
    return page;
}

} // namespace

void* rtNodePages::map(size_t bytes, size_t& mapped)
{
    const size_t page = pageBytes();
    if (bytes == 0)
        bytes = 1;
    if (bytes > SIZE_MAX - page)
        throw std::bad_alloc();
    const size_t length = (bytes + page - 1) / page * page;
    void* start = kivMapAnonymous(length);
    if (!start)
        throw std::bad_alloc();
    mapped = length;
    return start;
}

void rtNodePages::unmap(void* start, size_t mapped)
{
    // A mapping this file made is whole pages at their start: the call
    // cannot fail, and were it to, the pages would only stay mapped.
    if (start && mapped)
        (void)::munmap(start, mapped);
}

void rtNodePages::zero(void* start, size_t bytes)
{
    if (!start || bytes == 0)
        return;
    if (bytes >= s_giveBackBytes) {
        // The range starts on a page (a mapping's start); its last partial
        // page is written.
        const size_t whole = bytes / pageBytes() * pageBytes();
        if (::madvise(start, whole, MADV_DONTNEED) == 0) {
            std::memset(static_cast<char*>(start) + whole, 0, bytes - whole);
            return;
        }
    }
    std::memset(start, 0, bytes);
}
