#include "cdlTable.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
// Below this an index shares the ordinary heap: a few huge pages would cost
// more than the translation misses they save.
constexpr size_t kHugeIndex = 2 * kHugePage;

size_t hugeRounded(size_t bytes)
{
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

} // namespace

void* cdlZeroedSlots(size_t bytes)
{
    if (bytes < kHugeIndex) {
        void* memory = std::calloc(bytes, 1);
        if (!memory)
            throw std::bad_alloc();
        return memory;
    }
    // Mapped with a huge page of slack, then trimmed to huge page boundaries.
    const size_t length = hugeRounded(bytes);
    void* mem = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED)
        throw std::bad_alloc();
    char* start = static_cast<char*>(mem);
    char* aligned = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(start) + kHugePage - 1) & ~(kHugePage - 1));
    if (aligned > start)
        munmap(start, size_t(aligned - start));
    char* end = start + length + kHugePage;
    if (end > aligned + length)
        munmap(aligned + length, size_t(end - (aligned + length)));
    // Advice only: without huge pages the index works the same.
    madvise(aligned, length, MADV_HUGEPAGE);
    return aligned;
}

void cdlReleaseSlots(void* index, size_t bytes)
{
    if (!index)
        return;
    if (bytes < kHugeIndex)
        std::free(index);
    else
        munmap(index, hugeRounded(bytes));
}
