/*
 * Passes each request straight to the C library's page-aligned valloc and each release to free,
 * caching nothing.
 */
#include "kiv_heaplarge.h"

#include <cstdlib>

#include <unistd.h>

#include "kiv_exception.h"

void* kivHeapLarge::Alloc(unsigned long size)
{
    void* p = valloc(size);
    if (!p)
        kivThrow("Out of memory: can't allocate pages", "kiv_heaplarge", __LINE__);
    return p;
}

void kivHeapLarge::Dealloc2(void* p, unsigned long)
{
    std::free(p);
}
