#pragma once

#include "kiv_heap.h"

// A small-object cache over two heaps, for one thread. Sizes above the
// largest small size go straight to the large heap. Each small size keeps its
// own free list (no rounding); its very first object comes from the large
// heap and later ones from the small heap, batch at a time. Released small
// objects are cached until DeallocCachedObjects or Minimize.
class kivHeapMixed : public kivHeapIntf {
public:
    struct SmallObjInfo {
        void* freeList;
        void* firstBlock; // the object that came from the large heap
        bool firstGiven;
    };

    // batch 0 means 1. With keep set, destruction returns nothing.
    kivHeapMixed(kivHeapIntf* large, kivHeapIntf* small, unsigned long largestSmall, unsigned long batch,
                 bool keep);
    ~kivHeapMixed() override;

    kivHeapMixed(const kivHeapMixed&) = delete;
    kivHeapMixed& operator=(const kivHeapMixed&) = delete;

    void* Alloc(unsigned long size) override;
    void* AllocSmall(unsigned long size);
    void Dealloc2(void* p, unsigned long size) override;
    void DeallocSmall(void* p, unsigned long size);
    void Minimize() override;

    void FreeListInsert(SmallObjInfo* record, void* p);
    // Returns every cached object to the small heap.
    void DeallocCachedObjects();

private:
    SmallObjInfo& record(unsigned long size) { return m_Records[size < 9 ? 8 : size]; }

    kivHeapIntf* m_Large;
    kivHeapIntf* m_Small;
    bool m_Keep;
    unsigned long m_LargestSmall;
    unsigned long m_Batch;
    SmallObjInfo* m_Records;
    unsigned long m_RecordBytes;
};
