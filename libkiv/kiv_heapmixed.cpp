/*
 * Caches small objects by size in front of two other heaps. Alloc sends sizes above the limit to
 * the large heap and the rest to AllocSmall, which pops from the size's list. Dealloc2 splits by
 * the same limit, so callers must pass the size they allocated with. Nothing here locks.
 */
#include "kiv_heapmixed.h"

#include <algorithm>
#include <cstring>

kivHeapMixed::kivHeapMixed(kivHeapIntf* large, kivHeapIntf* small, unsigned long largestSmall,
                           unsigned long batch, bool keep)
    : m_Large(large), m_Small(small), m_Keep(keep), m_LargestSmall(largestSmall), m_Batch(batch ? batch : 1)
{
    // Sizes of 8 and below share record 8, which must exist even when the
    // largest small size is below it.
    m_RecordBytes = (std::max(largestSmall, 8ul) + 1) * sizeof(SmallObjInfo);
    m_Records = static_cast<SmallObjInfo*>(m_Large->Alloc(m_RecordBytes));
    // All-zero records mean an empty list and no first object given yet.
    std::memset(static_cast<void*>(m_Records), 0, m_RecordBytes);
}

kivHeapMixed::~kivHeapMixed()
{
    if (m_Keep)
        return;
    DeallocCachedObjects();
    m_Large->Dealloc2(m_Records, m_RecordBytes);
}

void* kivHeapMixed::Alloc(unsigned long size)
{
    if (size > m_LargestSmall)
        return m_Large->Alloc(size);
    return AllocSmall(size);
}

void* kivHeapMixed::AllocSmall(unsigned long size)
{
    // A free object must have room for the link word, so a request for 3 bytes gets 8 and shares
    // record 8.
    unsigned long s = size < 9 ? 8 : size;
    SmallObjInfo& r = record(size);
    if (!r.firstGiven) {
        r.firstBlock = m_Large->Alloc(s);
        r.firstGiven = true;
        return r.firstBlock;
    }
    // With a batch of 4, four objects are inserted, the last one is handed out and three stay
    // cached.
    if (!r.freeList) {
        for (unsigned long i = 0; i < m_Batch; ++i)
            FreeListInsert(&r, m_Small->Alloc(s));
    }
    void* p = r.freeList;
    r.freeList = *static_cast<void**>(p);
    *static_cast<void**>(p) = nullptr;
    return p;
}

void kivHeapMixed::Dealloc2(void* p, unsigned long size)
{
    if (!p)
        return;
    if (size > m_LargestSmall) {
        m_Large->Dealloc2(p, size);
        return;
    }
    DeallocSmall(p, size);
}

void kivHeapMixed::DeallocSmall(void* p, unsigned long size)
{
    unsigned long s = size < 9 ? 8 : size;
    SmallObjInfo& r = record(size);
    // The address alone tells which heap the object came from; it must go back to that one.
    if (p == r.firstBlock) {
        // The first-given flag stays set: later objects of this size all
        // come from the small heap.
        r.firstBlock = nullptr;
        m_Large->Dealloc2(p, s);
        return;
    }
    FreeListInsert(&r, p);
}

void kivHeapMixed::FreeListInsert(SmallObjInfo* record, void* p)
{
    *static_cast<void**>(p) = record->freeList;
    record->freeList = p;
}

void kivHeapMixed::DeallocCachedObjects()
{
    unsigned long last = std::max(m_LargestSmall, 8ul);
    // The index doubles as the object size passed to the small heap. Records 0 to 7 stay empty,
    // because record() maps those sizes to 8.
    for (unsigned long i = 0; i <= last; ++i) {
        SmallObjInfo& r = m_Records[i];
        while (void* p = r.freeList) {
            r.freeList = *static_cast<void**>(p);
            m_Small->Dealloc2(p, i);
        }
    }
}

void kivHeapMixed::Minimize()
{
    DeallocCachedObjects();
    m_Large->Minimize();
    m_Small->Minimize();
}
