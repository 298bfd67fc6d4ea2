#pragma once

#include <new>

// A pluggable memory source: code that wants its own pool instead of the
// per-thread object free lists takes a kivHeapIntf*.
class kivHeapIntf {
public:
    virtual ~kivHeapIntf() {}
    virtual void* Alloc(unsigned long size) = 0;
    virtual void Dealloc2(void* p, unsigned long size) = 0;
    // Gives cached memory back to the heap's source, where the heap has any.
    virtual void Minimize() {}
};

// A heap that can also release without being told the size.
class kivHeapCIntf : public kivHeapIntf {
public:
    virtual void Dealloc1(void* p) = 0;
};

// The global operator new and delete.
class kivHeapNew : public kivHeapIntf {
public:
    void* Alloc(unsigned long size) override { return ::operator new(size); }
    void Dealloc2(void* p, unsigned long) override { ::operator delete(p); }
};

class kivHeapCNew : public kivHeapCIntf {
public:
    void* Alloc(unsigned long size) override { return ::operator new(size); }
    void Dealloc2(void* p, unsigned long) override { Dealloc1(p); }
    void Dealloc1(void* p) override { ::operator delete(p); }
};
