#include "kiv_objectalloc.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "kiv_alloc.h"
#include "kiv_endedlists.h"
#include "kiv_freeliststats.h"
#include "kiv_mapping.h"

std::atomic<int> kivOAGeneration{0};
double kivOATotalBytesAllocated = 0;
std::mutex kivOAMutex; // guards kivOATotalBytesAllocated only

namespace {

constexpr unsigned long s_NumHeads = kivOAMaxObjectSize + 1;

// The lists that ended threads left, by object size, for the next thread
// that runs out of objects of that size. A thread's lists hold what it
// carved and did not use and what it released, often objects of other
// threads; lost at its end, they made every short-lived worker (a pool per
// pass, say) carve fresh regions, so a program on many threads held many
// times the objects it ever used at once. Made on first use and never
// destroyed: threads may end after the statics.
struct endedLists {
    std::mutex mu;
    int generation = 0;
    // Sizes are multiples of 8, so the lists of size s sit at s / 8.
    std::vector<void*> bySize[s_NumHeads / 8 + 1];

    void clear()
    {
        for (std::vector<void*>& lists : bySize)
            lists.clear();
    }
};

endedLists& ended()
{
    static endedLists* s_ended = new endedLists;
    return *s_ended;
}

// Files the non-empty lists of heads for other threads. Called at thread
// exit: never throws; a list that cannot be filed is left in its region,
// as before there was anywhere to file it.
void fileEndedLists(void** heads, int generation) noexcept
{
    endedLists& e = ended();
    std::lock_guard<std::mutex> lock(e.mu);
    if (generation != kivOAGeneration.load(std::memory_order_relaxed))
        return;
    if (e.generation != generation) {
        e.clear();
        e.generation = generation;
    }
    for (unsigned long size = 8; size < s_NumHeads; size += 8) {
        if (!heads[size])
            continue;
        try {
            e.bySize[size / 8].push_back(heads[size]);
        } catch (...) {
        }
    }
}

// An ended thread's list of objects of size, or null.
void* takeEndedList(unsigned long size)
{
    endedLists& e = ended();
    std::lock_guard<std::mutex> lock(e.mu);
    if (e.generation != kivOAGeneration.load(std::memory_order_relaxed))
        return nullptr;
    std::vector<void*>& lists = e.bySize[size / 8];
    if (lists.empty())
        return nullptr;
    void* list = lists.back();
    lists.pop_back();
    return list;
}

// The heads array lives until its thread ends, when its lists go to the
// threads that follow. A release from a later thread-exit destructor then
// starts a fresh array instead of writing into the freed one. The record
// itself is plain data the inline operators read; this guard only hands on
// and frees its array at thread exit.
struct threadFreeListsGuard {
    bool armed = false;
    ~threadFreeListsGuard()
    {
        void** heads = kivOAThread.heads;
        kivOAThread.heads = nullptr;
        if (!heads)
            return;
        fileEndedLists(heads, kivOAThread.generation);
        delete[] heads;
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
    void** heads = kivOAThreadFreeLists();
    if (void* list = takeEndedList(size)) {
        heads[size] = list;
        return;
    }
    unsigned long count = 0;
    void* mem = nullptr;
    kivPageAlloc::PermanentAlloc(size, 4096, count, mem);
    {
        std::lock_guard<std::mutex> lock(kivOAMutex);
        kivOATotalBytesAllocated += double(count * size);
    }
    kivThreadFreeObjects(mem, count, size);
    heads[size] = mem;
}

void kivOADropEndedThreadLists()
{
    endedLists& e = ended();
    std::lock_guard<std::mutex> lock(e.mu);
    e.clear();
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
