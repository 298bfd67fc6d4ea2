#include "kiv_objectalloc.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "kiv_alloc.h"
#include "kiv_freeliststats.h"
#include "kiv_mapping.h"

std::atomic<int> kivOAGeneration{0};
double kivOATotalBytesAllocated = 0;
std::mutex kivOAMutex; // guards kivOATotalBytesAllocated only

namespace {

constexpr unsigned long s_NumHeads = kivOAMaxObjectSize + 1;

// The heads array lives until its thread ends; the objects on its lists are
// not returned anywhere (their regions belong to the page allocator). A
// release from a later thread-exit destructor then starts a fresh array
// instead of writing into the freed one. The record itself is plain data the
// inline operators read; this guard only frees its array at thread exit.
struct threadFreeListsGuard {
    bool armed = false;
    ~threadFreeListsGuard()
    {
        delete[] kivOAThread.heads;
        kivOAThread.heads = nullptr;
    }
};

thread_local threadFreeListsGuard t_FreeListsGuard;

} // namespace

__thread kivOAThreadRecord kivOAThread __attribute__((tls_model("initial-exec"))) = {nullptr, 0};

void** kivOAThreadFreeLists()
{
    kivOAThreadRecord& t = kivOAThread;
    int generation = kivOAGeneration.load(std::memory_order_relaxed);
    if (!t.heads || t.generation != generation) {
        if (!t.heads) {
            // Touching the guard registers its destructor for this thread.
            t_FreeListsGuard.armed = true;
            t.heads = new void*[s_NumHeads];
        }
        std::memset(t.heads, 0, s_NumHeads * sizeof(void*));
        t.generation = generation;
    }
    return t.heads;
}

void kivOAPopulateFreeList(unsigned long size)
{
    unsigned long count = 0;
    void* mem = nullptr;
    kivPageAlloc::PermanentAlloc(size, 4096, count, mem);
    void** heads = kivOAThreadFreeLists();
    {
        std::lock_guard<std::mutex> lock(kivOAMutex);
        kivOATotalBytesAllocated += double(count * size);
    }
    kivThreadFreeObjects(mem, count, size);
    heads[size] = mem;
}

double kivOAGetTotalBytesAllocated()
{
    return kivOATotalBytesAllocated;
}

void kivOAFormatFreeListStats(const char* title, void* const* heads, std::vector<std::string>& lines)
{
    lines.clear();
    lines.emplace_back(title);
    lines.emplace_back("");
    lines.emplace_back(" Size        Entries    Bytes");
    lines.emplace_back("----------  ---------  ---------");
    // The totals wrap at 32 bits, as the report always has.
    unsigned totalEntries = 0;
    unsigned totalBytes = 0;
    char buf[128];
    for (unsigned i = 0; i < s_NumHeads; ++i) {
        if (!heads[i])
            continue;
        unsigned long long n = 0;
        for (void* p = heads[i]; p; p = kivReadFreeLink(p))
            ++n;
        std::snprintf(buf, sizeof buf, "%10u %10llu %10llu", i, n, i * n);
        lines.emplace_back(buf);
        totalEntries += unsigned(n);
        totalBytes += unsigned(i * n);
    }
    lines.emplace_back("---------- ---------- ----------");
    std::snprintf(buf, sizeof buf, "%10s %10llu %10llu", "Total", (unsigned long long)totalEntries,
                  (unsigned long long)totalBytes);
    lines.emplace_back(buf);
}

void kivOAGetFreeListStats(std::vector<std::string>& lines)
{
    kivOAFormatFreeListStats(" Cache Stats:", kivOAThreadFreeLists(), lines);
}
