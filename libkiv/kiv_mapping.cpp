/*
 * Wraps mmap and munmap for the pooling heaps, and builds and reads the free lists that run
 * through unused objects. Links live inside poisoned memory, so code that follows them goes
 * through kivReadFreeLink.
 */
#include "kiv_mapping.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "kiv_asan.h"

#if defined(KIV_LSAN)
#include <sanitizer/lsan_interface.h>
#endif

void* kivMapAnonymous(unsigned long bytes)
{
    if (bytes == 0)
        return nullptr;
    void* mem = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // MAP_FAILED is not a null pointer, so it is converted to let callers test for null.
    return mem == MAP_FAILED ? nullptr : mem;
}

void* kivMapPool(unsigned long bytes)
{
    void* mem = kivMapAnonymous(bytes);
#if defined(KIV_LSAN)
    if (mem)
        __lsan_register_root_region(mem, bytes);
#endif
    return mem;
}

void kivAdviseLargePages(void* start, unsigned long bytes)
{
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t large = uintptr_t(1) << 21;
    // Start rounds up and end rounds down: 0x600000 bytes at 0x300000 give 0x400000 to 0x800000,
    // two large pages. A range holding no whole large page gives no call.
    const uintptr_t from = (uintptr_t(start) + large - 1) & ~(large - 1);
    const uintptr_t to = (uintptr_t(start) + bytes) & ~(large - 1);
    if (to > from)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)start;
    (void)bytes;
#endif
}

void kivUnmapOrExit(void* start, unsigned long length)
{
    // Shadow memory outlives the mapping: clear it so a later mapping at the
    // same address is not reported as poisoned.
    KIV_UNPOISON(start, length);
#if defined(KIV_LSAN)
    // Before the unmap: the checker may scan the range until it is removed.
    __lsan_unregister_root_region(start, length);
#endif
    int rc = munmap(start, length);
    if (rc != 0) {
        std::printf("Error in munmap: size = %ld addr=%lx\n", static_cast<long>(length),
                    reinterpret_cast<unsigned long>(start));
        std::exit(rc);
    }
}

void* kivReadFreeLink(void* object)
{
    KIV_UNPOISON(object, sizeof(void*));
    void* next = *static_cast<void**>(object);
    KIV_POISON(object, sizeof(void*));
    return next;
}

void kivThreadFreeObjects(void* mem, unsigned long count, unsigned long size)
{
    char* object = static_cast<char*>(mem);
    // With count 3 and size 16, the objects at offsets 0 and 16 link to 16 and 32, and the one at
    // 32 ends the list.
    for (unsigned long k = 0; k + 1 < count; ++k, object += size)
        *reinterpret_cast<void**>(object) = object + size;
    *reinterpret_cast<void**>(object) = nullptr;
    // Comes last, as the links above are written into the same memory.
    KIV_POISON(mem, count * size);
}
