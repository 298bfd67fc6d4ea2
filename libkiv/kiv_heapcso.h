#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "kiv_heap.h"

// A locked size-class pool: one free list per size (a multiple of 8 up to
// 65536) shared by all threads, carved from regions this heap maps itself
// and unmaps when it is destroyed. Safe for concurrent use.
class kivHeapCSO : public kivHeapIntf {
public:
    kivHeapCSO();
    ~kivHeapCSO() override;

    kivHeapCSO(const kivHeapCSO&) = delete;
    kivHeapCSO& operator=(const kivHeapCSO&) = delete;

    void* Alloc(unsigned long size) override;
    void Dealloc2(void* p, unsigned long size) override;

    // Maps size * count bytes rounded up to whole chunks of kivPageAlloc;
    // outCount is the number of size-byte objects that fit.
    void PermanentAlloc(unsigned long size, unsigned long count, unsigned long& outCount, void*& outMem);
    // Refills the list for size (already a multiple of 8).
    void populateFreeList(unsigned long size);
    void* AllocRawPages(unsigned long n);
    unsigned long ComputeEfficientSize(unsigned long size, unsigned long count);

    // Every region mapped, plus count * size at every list refill.
    double getTotalBytesAllocated() const { return m_TotalBytes; }
    void getFreeListStats(std::vector<std::string>& lines);

private:
    struct Region {
        void* start;
        Region* next;
        unsigned long length;
    };
    void* mapRegion(unsigned long bytes);
    void fillList(unsigned long size);

    void* m_Heads[65537];
    double m_TotalBytes;
    Region* m_Regions;
    std::mutex m_Mutex;
};
