#include "kiv_alloc.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "kiv_asan.h"
#include "kiv_exception.h"
#include "kiv_mapping.h"
#include "kiv_objectalloc.h"

struct kivPageAlloc::Region {
    Region* next;
    void* start;
    unsigned long length;
};

bool kivPageAlloc::m_Initialized = false;
void* kivPageAlloc::m_FirstFree = nullptr;
kivPageAlloc::Region* kivPageAlloc::m_FirstPermFree = nullptr;
char* kivPageAlloc::m_ArenaNext = nullptr;
char* kivPageAlloc::m_ArenaEnd = nullptr;
unsigned long kivPageAlloc::m_PageSize = 0;
unsigned long kivPageAlloc::m_PagesToAllocAtOnce = 0;
unsigned long kivPageAlloc::m_TotalPages = 0;
std::mutex kivPageAlloc::m_Mutex;

namespace {

constexpr unsigned long s_RefillBytes = 16777216;

// The permanent regions of the object lists come from arenas of this size.
// Those regions are written whole as soon as they are made (their free
// lists are linked through every object), and a view of a million figures
// takes hundreds of them: on a virtual machine each small page of fresh
// memory costs a fault that weighs far more than writing the page, and a
// large page takes one fault for 512 small ones. Only the large page the
// last region ends in is resident before it is used.
constexpr unsigned long s_ArenaBytes = 33554432;

// Single pages come in 16 MiB refills of whole chunks, at least one chunk.
unsigned long pagesPerRefill(unsigned long pageSize, unsigned long pagesPerChunk)
{
    unsigned long chunk = pageSize * pagesPerChunk;
    unsigned long chunks = (chunk != 0 && chunk <= s_RefillBytes) ? s_RefillBytes / chunk : 0;
    return (chunks ? chunks : 1) * pagesPerChunk;
}

} // namespace

kivPageGeometry kivComputePageGeometry(unsigned long reported)
{
    kivPageGeometry g;
    g.pagesPerChunk = reported <= 65536 ? 65536 / reported : 0;
    g.pageSize = reported;
    // A small page is used as 4096 bytes but keeps the chunk count computed
    // from the reported size; large pages get 8 pages per chunk.
    if (reported < 4096)
        g.pageSize = 4096;
    else if (reported > 8192)
        g.pagesPerChunk = 8;
    g.pagesPerRefill = pagesPerRefill(g.pageSize, g.pagesPerChunk);
    return g;
}

void kivPageAlloc::Initialize()
{
    if (m_Initialized)
        kivThrow("kivPageAlloc already initialised!", "kiv_alloc", __LINE__);
    kivPageGeometry g = kivComputePageGeometry(static_cast<unsigned long>(sysconf(_SC_PAGESIZE)));
    m_PageSize = g.pageSize;
    m_PagesToAllocAtOnce = g.pagesPerChunk;
    m_Initialized = true;
}

void kivPageAlloc::Uninitialize()
{
    if (!m_Initialized)
        kivThrow("kivPageAlloc not initialised!", "kiv_alloc", __LINE__);
    while (Region* r = m_FirstPermFree) {
        kivUnmapOrExit(r->start, r->length);
        m_FirstPermFree = r->next;
        delete r;
    }
    m_FirstFree = nullptr;
    m_ArenaNext = m_ArenaEnd = nullptr;
    kivOAGeneration.fetch_add(1);
    m_Initialized = false;
}

unsigned long kivPageAlloc::GetFreePages()
{
    unsigned long n = 0;
    for (void* p = m_FirstFree; p; p = kivReadFreeLink(p))
        ++n;
    return n;
}

void* kivPageAlloc::MapRegion(unsigned long bytes, bool handedOut)
{
    // Before Initialize, or after teardown, nothing may be handed out.
    if (!m_Initialized)
        kivThrow("kivPageAlloc not initialised!", "kiv_alloc", __LINE__);
    void* mem = kivMapPool(bytes);
    if (!mem)
        kivThrow("Out of memory: can't allocate pages", "kiv_alloc", __LINE__);
    m_FirstPermFree = new Region{m_FirstPermFree, mem, bytes};
    if (handedOut)
        m_TotalPages += bytes / m_PageSize;
    return mem;
}

void* kivPageAlloc::CarveRegion(unsigned long bytes)
{
    if (static_cast<unsigned long>(m_ArenaEnd - m_ArenaNext) < bytes) {
        void* mem = MapRegion(s_ArenaBytes, false);
        kivAdviseLargePages(mem, s_ArenaBytes);
        m_ArenaNext = static_cast<char*>(mem);
        m_ArenaEnd = m_ArenaNext + s_ArenaBytes;
    }
    void* mem = m_ArenaNext;
    m_ArenaNext += bytes;
    m_TotalPages += bytes / m_PageSize;
    return mem;
}

void kivPageAlloc::PopulateFreeList()
{
    unsigned long pages = pagesPerRefill(m_PageSize, m_PagesToAllocAtOnce);
    char* mem = static_cast<char*>(MapRegion(pages * m_PageSize));
    for (unsigned long k = 0; k < pages; ++k) {
        char* page = mem + k * m_PageSize;
        *reinterpret_cast<void**>(page) = k + 1 < pages ? page + m_PageSize : nullptr;
    }
    KIV_POISON(mem, pages * m_PageSize);
    m_FirstFree = mem;
}

void* kivPageAlloc::Alloc()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_FirstFree)
        PopulateFreeList();
    void* page = m_FirstFree;
    KIV_UNPOISON(page, m_PageSize);
    m_FirstFree = *static_cast<void**>(page);
    return page;
}

void kivPageAlloc::Dealloc(void* page)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!page)
        return;
    KIV_UNPOISON(page, sizeof(void*));
    *static_cast<void**>(page) = m_FirstFree;
    KIV_POISON(page, m_PageSize);
    m_FirstFree = page;
}

void* kivPageAlloc::AllocRawPages(unsigned long n)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    unsigned long bytes;
    if (__builtin_mul_overflow(n, m_PageSize, &bytes))
        bytes = 0;
    return MapRegion(bytes);
}

unsigned long kivPageAlloc::ComputeEfficientSize(unsigned long size, unsigned long count)
{
    unsigned long chunk = GetPermanentAllocMinimum();
    // Before Initialize there is no chunk size to round to.
    if (chunk == 0)
        kivThrow("kivPageAlloc not initialised!", "kiv_alloc", __LINE__);
    unsigned long total = chunk + size * count - 1;
    return total - total % chunk;
}

void kivPageAlloc::PermanentAlloc(unsigned long size, unsigned long count, unsigned long& outCount,
                                  void*& outMem)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    unsigned long product;
    // An overflowing request would otherwise wrap to a small mapping that
    // reports room for count objects it does not have.
    unsigned long bytes = __builtin_mul_overflow(size, count, &product) ? 0 : ComputeEfficientSize(size, count);
    outMem = bytes > 0 && bytes <= s_ArenaBytes / 8 ? CarveRegion(bytes) : MapRegion(bytes);
    outCount = bytes / size;
}
