#include "grSearchAhead.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "grPool.h"

grSearchAhead::grSearchAhead(size_t window) : m_window(std::max<size_t>(window, 1)) {}

namespace {

// A worker whose next item may not be searched yet: it sleeps until the
// commits reach `needed`, woken by the calling thread alone.
struct Sleeper {
    size_t needed = 0;
    bool waiting = false;
    std::condition_variable wake;
};

} // namespace

bool grSearchAhead::run(grPool& pool, size_t n, const std::vector<size_t>& after, const Search& search,
                        const Commit& commit)
{
    m_byCaller = 0;
    if (n == 0)
        return true;
    const size_t W = m_window;
    const size_t jobs = pool.workerThreads() + 1;

    std::atomic<size_t> next{0};
    std::atomic<size_t> committed{0};
    // Per slot: the item (plus one) whose search it holds.
    const std::unique_ptr<std::atomic<size_t>[]> ready(new std::atomic<size_t>[W]);
    for (size_t s = 0; s < W; ++s)
        ready[s].store(0, std::memory_order_relaxed);
    std::mutex mutex;
    std::vector<Sleeper> sleepers(jobs);
    // The fewest commits a sleeping worker waits for (SIZE_MAX none), and the
    // item (plus one) the calling thread sleeps for (0 none): who changes what
    // a sleeper waits for looks at these before taking the mutex.
    std::atomic<size_t> firstNeeded{SIZE_MAX};
    std::atomic<size_t> callerWaits{0};
    std::condition_variable callerWake;
    std::atomic<bool> stop{false};
    std::exception_ptr error;
    bool cancelled = false;
    bool committerRan = false;
    // Jobs taken by the pool's threads; when they take all of them the
    // calling thread has none and commits only after the pool's run, so no
    // search may wait for a commit meanwhile.
    std::atomic<size_t> workerJobs{0};
    std::atomic<bool> orphaned{false};
    const std::thread::id caller = std::this_thread::get_id();

    // The commits item k waits for before its search may begin: the slot it
    // takes must be free, and an earlier item it follows committed.
    const auto neededFor = [&](size_t k) {
        size_t need = k >= W ? k - W + 1 : 0;
        if (!after.empty() && after[k] < k)
            need = std::max(need, after[k] + 1);
        return need;
    };
    const auto wakeAll = [&] {
        callerWake.notify_all();
        for (Sleeper& s : sleepers)
            s.wake.notify_all();
    };
    const auto fail = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        if (!error)
            error = std::current_exception();
        stop.store(true);
        wakeAll();
    };
    const auto searchOne = [&](size_t k) {
        const size_t seen = committed.load(std::memory_order_acquire);
        search(k, k % W, seen);
        ready[k % W].store(k + 1);
        if (callerWaits.load() == k + 1) {
            std::lock_guard<std::mutex> lock(mutex);
            callerWake.notify_all();
        }
    };

    const auto worker = [&](size_t job) {
        Sleeper& me = sleepers[job];
        while (!stop.load(std::memory_order_relaxed)) {
            const size_t k = next.fetch_add(1);
            if (k >= n)
                return;
            const size_t need = neededFor(k);
            if (committed.load() < need) {
                std::unique_lock<std::mutex> lock(mutex);
                me.needed = need;
                me.waiting = true;
                if (need < firstNeeded.load())
                    firstNeeded.store(need);
                while (!stop.load() && !orphaned.load() && committed.load() < need)
                    me.wake.wait(lock);
                me.waiting = false;
                // Left to the calling thread, which searches it when it
                // commits alone.
                if (stop.load() || committed.load() < need)
                    return;
            }
            searchOne(k);
        }
    };

    // alone: no other thread searches any more; an item whose search was
    // left is searched here.
    const auto committer = [&](bool alone) {
        for (size_t i = 0; i < n; ++i) {
            // A failed search ends the commits at once.
            if (stop.load(std::memory_order_relaxed))
                return;
            const size_t slot = i % W;
            while (ready[slot].load(std::memory_order_acquire) != i + 1) {
                if (stop.load())
                    return;
                if (alone) {
                    searchOne(i);
                    ++m_byCaller;
                    continue;
                }
                // Rather than wait, search the next item when it may begin.
                size_t k = next.load();
                if (k < n && neededFor(k) <= i) {
                    if (next.compare_exchange_strong(k, k + 1)) {
                        searchOne(k);
                        ++m_byCaller;
                    }
                    continue;
                }
                std::unique_lock<std::mutex> lock(mutex);
                callerWaits.store(i + 1);
                while (!stop.load() && ready[slot].load() != i + 1)
                    callerWake.wait(lock);
                callerWaits.store(0);
            }
            if (!commit(i, slot)) {
                std::lock_guard<std::mutex> lock(mutex);
                cancelled = true;
                stop.store(true);
                wakeAll();
                return;
            }
            committed.store(i + 1);
            if (firstNeeded.load() <= i + 1) {
                std::lock_guard<std::mutex> lock(mutex);
                size_t least = SIZE_MAX;
                for (Sleeper& s : sleepers)
                    if (s.waiting) {
                        if (s.needed <= i + 1)
                            s.wake.notify_one();
                        else
                            least = std::min(least, s.needed);
                    }
                firstNeeded.store(least);
            }
        }
    };

    pool.run(jobs, [&](size_t job) {
        try {
            if (std::this_thread::get_id() != caller) {
                if (workerJobs.fetch_add(1) + 1 == jobs) {
                    std::lock_guard<std::mutex> lock(mutex);
                    orphaned.store(true);
                    wakeAll();
                }
                worker(job);
            } else if (!committerRan) {
                committerRan = true;
                committer(false);
            }
        } catch (...) {
            fail();
        }
    });
    // Every job went to the workers (possible only when they took every item
    // before a commit was made): the commits are still to be made, and the
    // searches that waited for one.
    if (!committerRan && !stop.load()) {
        try {
            committer(true);
        } catch (...) {
            fail();
        }
    }
    if (error)
        std::rethrow_exception(error);
    return !cancelled;
}
