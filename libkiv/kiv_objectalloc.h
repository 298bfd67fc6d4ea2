#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "kiv_asan.h"

// Per-thread free lists of small objects, one list per size (a multiple of 8
// up to 65536), carved from permanent regions of kivPageAlloc. A class derived
// from kivObjectAlloc allocates and releases with a list pop and push, no lock
// and no per-object header. An object released on another thread joins that
// thread's list. Memory returns to the system only when kivPageAlloc is torn
// down; its generation bump makes every thread drop its stale lists.

constexpr unsigned long kivOAMaxObjectSize = 65536;

extern std::atomic<int> kivOAGeneration;
extern double kivOATotalBytesAllocated;

// The calling thread's record: its heads array (null until the thread's first
// allocator call) and the generation the array belongs to. Plain data in
// initial-exec thread-local storage, so the inline operators below reach it
// with one offset from the thread pointer instead of a call into the library.
struct kivOAThreadRecord {
    void** heads;
    int generation;
};
extern __thread kivOAThreadRecord kivOAThread __attribute__((tls_model("initial-exec")));

// The calling thread's 65537 list heads (index = object size in bytes),
// cleared first when the allocator has been torn down since the last use.
// Out of line: creates the array and registers its release at thread exit.
void** kivOAThreadFreeLists();

// The same heads with the common case inline: an array of the current
// generation is used as it is; anything else takes the out-of-line path.
inline void** kivOAHeads()
{
    const kivOAThreadRecord& t = kivOAThread;
    if (__builtin_expect(t.heads != nullptr && t.generation == kivOAGeneration.load(std::memory_order_relaxed), 1))
        return t.heads;
    return kivOAThreadFreeLists();
}
// Refills the calling thread's list for size (already a multiple of 8).
void kivOAPopulateFreeList(unsigned long size);
double kivOAGetTotalBytesAllocated();
// Replaces lines by a text report of the calling thread's free lists.
void kivOAGetFreeListStats(std::vector<std::string>& lines);

class kivObjectAlloc {
public:
    static void* operator new(std::size_t size)
    {
        std::size_t r = (size + 7) & ~std::size_t(7);
        // Nothing has a list above the largest size: such a class is served
        // by the general heap rather than indexing past the heads.
        if (r > kivOAMaxObjectSize)
            return ::operator new(size);
        void** heads = kivOAHeads();
        void* p = heads[r];
        if (__builtin_expect(!p, 0)) {
            kivOAPopulateFreeList(r);
            p = heads[r];
        }
        KIV_UNPOISON(p, r);
        heads[r] = *static_cast<void**>(p);
        // The next object of the list is the next one handed out: after
        // many releases the list runs through memory in no order, and
        // reading its link would wait for memory then.
        __builtin_prefetch(heads[r], 1);
        return p;
    }

    static void operator delete(void* p, std::size_t size)
    {
        std::size_t r = (size + 7) & ~std::size_t(7);
        if (r > kivOAMaxObjectSize) {
            // This pairs with the ::operator new of operator new above. Once
            // both are inlined into one caller (the thread sanitizer's build
            // of the tests), GCC sees a class allocation released by the
            // global function and calls it mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
            ::operator delete(p, size);
#pragma GCC diagnostic pop
            return;
        }
        void** heads = kivOAHeads();
        *static_cast<void**>(p) = heads[r];
        KIV_POISON(p, r);
        heads[r] = p;
    }
};

// Releases many objects at once, highest address first. The free lists are
// last in, first out, so each size's list then hands its objects out again
// in rising address order: whatever is built next lies one object after
// another in memory, as on fresh pages, rather than in the order the old
// objects happened to be released (a view of a million instances built
// after another was freed would otherwise wait for memory at each one).
template <class T, class Release>
void kivReleaseInAddressOrder(std::vector<T*>& objects, Release release)
{
    std::sort(objects.begin(), objects.end(), std::greater<T*>());
    for (T* object : objects)
        release(object);
}
