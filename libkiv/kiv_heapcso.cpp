/*
 * Hands out small objects from free lists indexed by size, under one mutex. An empty list makes
 * Alloc call fillList, which maps a region through PermanentAlloc and threads it into objects.
 * Dealloc2 pushes an object back on the list found from the caller's size, which must match the
 * one allocated, as objects carry no header. Regions stay mapped until the destructor runs, after
 * which pooled objects must not be touched.
 */
#include "kiv_heapcso.h"

#include <cstring>
#include <new>

#include "kiv_alloc.h"
#include "kiv_asan.h"
#include "kiv_exception.h"
#include "kiv_freeliststats.h"
#include "kiv_mapping.h"

namespace {

constexpr unsigned long s_MaxObjectSize = 65536;

} // namespace

kivHeapCSO::kivHeapCSO() : m_TotalBytes(0), m_Regions(nullptr)
{
    std::memset(m_Heads, 0, sizeof m_Heads);
}

kivHeapCSO::~kivHeapCSO()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    while (Region* r = m_Regions) {
        kivUnmapOrExit(r->start, r->length);
        m_Regions = r->next;
        delete r;
    }
    std::memset(m_Heads, 0, sizeof m_Heads);
    m_TotalBytes = 0;
}

void* kivHeapCSO::mapRegion(unsigned long bytes)
{
    void* mem = kivMapPool(bytes);
    if (!mem)
        kivThrow("Out of memory: can't allocate pages", "kiv_heapcso", __LINE__);
    m_Regions = new Region{mem, m_Regions, bytes};
    m_TotalBytes += double(bytes);
    return mem;
}

unsigned long kivHeapCSO::ComputeEfficientSize(unsigned long size, unsigned long count)
{
    return kivPageAlloc::ComputeEfficientSize(size, count);
}

void kivHeapCSO::PermanentAlloc(unsigned long size, unsigned long count, unsigned long& outCount, void*& outMem)
{
    unsigned long product;
    // An overflowing product becomes 0 bytes, for which kivMapPool gives null, so mapRegion throws
    // instead of mapping too little.
    unsigned long bytes = __builtin_mul_overflow(size, count, &product) ? 0 : ComputeEfficientSize(size, count);
    outMem = mapRegion(bytes);
    outCount = bytes / size;
}

// Expects m_Mutex to be held already: it is not recursive, so Alloc calls this instead of
// populateFreeList, which would lock again.
void kivHeapCSO::fillList(unsigned long size)
{
    unsigned long count = 0;
    void* mem = nullptr;
    PermanentAlloc(size, 4096, count, mem);
    m_TotalBytes += double(count * size);
    kivThreadFreeObjects(mem, count, size);
    m_Heads[size] = mem;
}

void kivHeapCSO::populateFreeList(unsigned long size)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    fillList(size);
}

void* kivHeapCSO::Alloc(unsigned long size)
{
    // Rounds up to a multiple of 8: 13 gives 20 & ~7 = 16 and shares the list of size 16.
    unsigned long r = (size + 7) & ~7ul;
    // Above the largest size there is no list to index.
    if (r > s_MaxObjectSize)
        return ::operator new(size);
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_Heads[r])
        fillList(r);
    void* p = m_Heads[r];
    // The link sits in the object's own first word, so the object is opened before that word is
    // read.
    KIV_UNPOISON(p, r);
    m_Heads[r] = *static_cast<void**>(p);
    return p;
}

void kivHeapCSO::Dealloc2(void* p, unsigned long size)
{
    unsigned long r = (size + 7) & ~7ul;
    if (r > s_MaxObjectSize) {
        ::operator delete(p);
        return;
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    *static_cast<void**>(p) = m_Heads[r];
    // Poisoned only after the link is written, since that write would otherwise be reported.
    KIV_POISON(p, r);
    m_Heads[r] = p;
}

void* kivHeapCSO::AllocRawPages(unsigned long n)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    unsigned long bytes;
    if (__builtin_mul_overflow(n, kivPageAlloc::GetPageSize(), &bytes))
        bytes = 0;
    return mapRegion(bytes);
}

void kivHeapCSO::getFreeListStats(std::vector<std::string>& lines)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    kivOAFormatFreeListStats(" Heap Cache Stats:", m_Heads, lines);
}
