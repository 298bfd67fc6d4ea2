#include "rtDetailThreadLocals.h"
#include "rtHeapTrim.h"

#if defined(__GLIBC__)
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#endif

thread_local rtDetailStats* t_Stats = nullptr;
thread_local rtDetailRouter* t_Asking = nullptr;
thread_local bool t_CheckMayStop = false;
thread_local rtDetailRouter::Region* t_RegionSlot = nullptr;
thread_local int t_TrJob = 0;
thread_local rtDetailRouter::GridCache t_GridCache;
thread_local std::string* t_Log = nullptr;
thread_local std::shared_mutex* t_DbLock = nullptr;
thread_local bool t_DbHeld = false;
thread_local bool t_Wide = false;
thread_local const rtGridShapes* t_Other = nullptr;
thread_local rtDetailRouter::NetRun* t_Run = nullptr;
thread_local const std::unordered_set<const cdb::dbObj*>* t_Ignore = nullptr;
thread_local std::unordered_set<const cdb::dbObj*>* t_Cut = nullptr;
thread_local bool t_ClipJob = false;
thread_local bool t_ClipPrivate = false;
thread_local bool t_ClipLocal = false;
thread_local cdb::Rect t_ClipReach;
thread_local bool t_ClipProbe = false;
thread_local int t_ClipPitch = 0;
thread_local cdb::Rect t_ClipNeed;
thread_local bool t_ClipHasNeed = false;
thread_local bool t_ClipRedo = false;
thread_local rtRoute3D::Workspace* t_Workspace = nullptr;
thread_local const std::vector<rtRoute3D::CostBox>* t_SoftCosts = nullptr;
thread_local bool t_FailSoft = false;
thread_local int t_FailFirst = 0;
thread_local int t_FailLast = 0;
thread_local cdb::Point t_FailStop;
thread_local int t_FailStopZ = 0;
thread_local rtGridShapes t_GridOthers;
thread_local bool t_GridSoft = false;
thread_local bool t_GridSoftFixed = false;

bool rtAskProgress()
{
    return !t_Asking || t_Asking->askProgress();
}

#if defined(__GLIBC__)
namespace {

// The one trim that may run beside the caller, joined by the next trim, by
// the end of a routing run or at the latest when the program ends.
struct HeapTrim {
    std::mutex mu;
    std::thread thread;
    std::atomic<bool> running{false};
    ~HeapTrim() { join(); }
    void join()
    {
        std::lock_guard<std::mutex> lock(mu);
        if (thread.joinable())
            thread.join();
    }
};

HeapTrim& heapTrim()
{
    static HeapTrim s_trim;
    return s_trim;
}

// Workers were joined since the last trim started, and their freed pages
// wait for one: set by a give-back that the quarter second or a running
// trim turned away, cleared as a trim starts. The way out of a run trims
// once more when set, or the last passes' workers' pages stayed resident
// under whatever the host did next.
std::atomic<bool> s_trimOwed{false};

} // namespace
#endif

void rtGiveBackFreedHeap()
{
#if defined(__GLIBC__)
    // A trim walks every arena's free chunks, and the pages it hands back
    // fault in again on the next allocations: passes that join their
    // workers many times a second (clip batches) trim at most every quarter
    // second, which keeps the worker heaps near their working size without
    // paying for the walk on every join.
    static std::atomic<int64_t> s_lastTrim{INT64_MIN / 2};
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    int64_t last = s_lastTrim.load(std::memory_order_relaxed);
    if (now - last < 250 || !s_lastTrim.compare_exchange_strong(last, now, std::memory_order_relaxed)) {
        s_trimOwed.store(true);
        return;
    }
    // The walk and the pages' release (each a flush of every thread's page
    // tables) run on a thread of their own: on the caller they held up the
    // next stage with every worker idle. A trim still running is let be.
    HeapTrim& t = heapTrim();
    std::unique_lock<std::mutex> lock(t.mu, std::try_to_lock);
    if (!lock.owns_lock() || t.running.load()) {
        s_trimOwed.store(true);
        return;
    }
    if (t.thread.joinable())
        t.thread.join();
    t.running.store(true);
    s_trimOwed.store(false);
    try {
        t.thread = std::thread([&t] {
            ::malloc_trim(0);
            t.running.store(false);
        });
    } catch (...) {
        // No thread (or no memory for one) to be had: the trim runs here.
        // This is called on ways out, also while an exception leaves, and
        // never throws.
        ::malloc_trim(0);
        t.running.store(false);
    }
#endif
}

void rtWaitHeapTrim()
{
#if defined(__GLIBC__)
    heapTrim().join();
#endif
}

void rtJoinHeapTrim()
{
#if defined(__GLIBC__)
    rtWaitHeapTrim();
    if (s_trimOwed.exchange(false))
        ::malloc_trim(0);
#endif
}
