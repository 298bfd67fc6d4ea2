// The simplest thread runners: items taken from one atomic counter by the
// calling thread and a few extra threads.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtFirstFailure.h"
#include "rtTrGrid.h"

void rtDetailRouter::parallelFor(size_t n, const JobFn& fn)
{
    const size_t wanted = m_options.threads < 2 ? 1 : size_t(m_options.threads);
    const size_t workers = std::min(wanted, std::max<size_t>(n, 1));
    std::vector<rtDetailStats> records(workers);
    std::atomic<uint64_t> next{0};
    std::atomic<int> remaining{int(workers) - 1};
    rtFirstFailure failure;
    // A call nested in another runner's item must give its worker back the
    // record it counted into, or the worker would count into m_stats unlocked.
    rtDetailStats* const callerStats = t_Stats;
    // Inside a hybrid job the extra threads read the design under the same
    // lock as their caller.
    std::shared_mutex* const callerLock = t_DbLock;

    auto tickCheck = [&] { askProgress(); };
    auto loop = [&](size_t w) {
        t_Stats = &records[w];
        while (!failure.failed()) {
            const uint64_t i = next.fetch_add(1);
            if (i >= n)
                break;
            failure.guard([&] {
                fn(size_t(i));
                if (w == 0)
                    tickCheck();
            });
        }
        t_Stats = nullptr;
    };

    std::vector<std::thread> extra;
    extra.reserve(workers - 1);
    for (size_t w = 1; w < workers; ++w) {
        const bool started = failure.guard([&] {
            extra.emplace_back([&, w] {
                t_DbLock = callerLock;
                loop(w);
                t_DbLock = nullptr;
                remaining.fetch_sub(1);
            });
        });
        if (!started) {
            // Threads that never started never count down.
            remaining.fetch_sub(int(workers - w));
            break;
        }
    }
    loop(0);
    while (m_tick && remaining.load() > 0 && std::this_thread::get_id() == m_owner) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        failure.guard(tickCheck);
    }
    for (std::thread& t : extra)
        t.join();
    if (!extra.empty())
        rtGiveBackFreedHeap();
    t_Stats = callerStats;
    for (const rtDetailStats& r : records) {
        if (callerStats)
            rtMergeStats(*callerStats, r);
        else
            mergeStats(r);
    }
    // The large arrays of a parallel pass should not stay on this thread.
    rtGrid3D::dropSpares();
    rtRoute3D::Workspace::dropSpare();
    rtTrGrid::dropSpare();
    failure.rethrow();
}

void rtDetailRouter::parallelRegions(size_t n, const JobFn& fn)
{
    parallelFor(n, [&](size_t i) {
        // Restores the thread's slot and wide flag and destroys the item's
        // region, also when the item throws.
        struct SlotScope {
            Region* savedSlot = t_RegionSlot;
            bool savedWide = t_Wide;
            std::unique_ptr<Region> region;
            ~SlotScope()
            {
                t_Wide = savedWide;
                t_RegionSlot = savedSlot;
            }
        } scope;
        // A fresh, zeroed region of the item's own, which rg() returns.
        scope.region = std::make_unique<Region>();
        t_RegionSlot = scope.region.get();
        t_Wide = true;
        fn(i);
    });
}
