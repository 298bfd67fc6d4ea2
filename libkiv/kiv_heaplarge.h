#pragma once

#include "kiv_heap.h"

// Page-aligned blocks from the C library (valloc/free).
class kivHeapLarge : public kivHeapIntf {
public:
    // Throws "Out of memory: can't allocate pages" when the system has none.
    void* Alloc(unsigned long size) override;
    void Dealloc2(void* p, unsigned long size) override;
};
