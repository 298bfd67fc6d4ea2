#pragma once

#include <mutex>

// The process-wide source of raw memory for the pooling allocators. Memory
// comes from large anonymous mappings, handed out as single pages (through an
// intrusive free-page list) or as permanent regions of whole chunks, and goes
// back to the system only in Uninitialize. Exactly one per process; Initialize
// before any allocation. Alloc, Dealloc, AllocRawPages and PermanentAlloc may
// be called from any thread; Initialize and Uninitialize run while no other
// thread allocates.
class kivPageAlloc {
public:
    static void Initialize();
    // Unmaps every region: every page and pooled object ever handed out dies.
    static void Uninitialize();

    static unsigned long GetPageSize() { return m_PageSize; }
    static unsigned long GetTotalPages() { return m_TotalPages; } // cumulative over the process
    static unsigned long GetFreePages();

    // One page; not cleared (its first word still holds a list link).
    static void* Alloc();
    static void Dealloc(void* page);
    static void* AllocRawPages(unsigned long n);

    // The chunk: the granule of permanent allocations.
    static unsigned long GetPermanentAllocMinimum() { return m_PageSize * m_PagesToAllocAtOnce; }
    static unsigned long ComputeEfficientSize(unsigned long size, unsigned long count);
    // Maps size * count bytes rounded up to whole chunks; outCount is the
    // number of size-byte objects that fit (at least count). Regions up to
    // an eighth of an arena are carved in turn from a shared arena that asks
    // for large pages; larger ones are mappings of their own.
    static void PermanentAlloc(unsigned long size, unsigned long count, unsigned long& outCount,
                               void*& outMem);

    static bool IsInitialized() { return m_Initialized; }

private:
    struct Region;
    static void PopulateFreeList();
    // A new mapping of bytes, in the region list; its pages count as handed
    // out unless it is an arena (whose regions count as they are carved).
    static void* MapRegion(unsigned long bytes, bool handedOut = true);
    // bytes (whole chunks) from the current arena, mapping a new one when
    // the current one has not that much left.
    static void* CarveRegion(unsigned long bytes);

    static bool m_Initialized;
    static void* m_FirstFree;
    static Region* m_FirstPermFree;
    static char* m_ArenaNext;
    static char* m_ArenaEnd;
    static unsigned long m_PageSize;
    static unsigned long m_PagesToAllocAtOnce;
    static unsigned long m_TotalPages;
    static std::mutex m_Mutex;
};

// Page-size arithmetic of Initialize, for a page size P reported by the system.
struct kivPageGeometry {
    unsigned long pageSize;
    unsigned long pagesPerChunk;
    unsigned long pagesPerRefill;
};
kivPageGeometry kivComputePageGeometry(unsigned long reportedPageSize);
