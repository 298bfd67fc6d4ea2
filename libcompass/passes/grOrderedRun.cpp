/*
 * Turns an ordered list of items into a dependency graph and runs it on a thread pool. A claim
 * looks up who last claimed the same cell or key and records that item as one to wait for; waits
 * point only to earlier items, so the graph has no cycle. run inverts those lists, queues the
 * items with nothing left to wait for, and has finished items release their waiters under one
 * mutex. Once a chain passes the depth limit, recording ends and run becomes a plain loop. Call
 * clear before building a new list.
 */
#include "grOrderedRun.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>

#include "grPool.h"

namespace {

// Items one thread takes from those ready at a time, at most.
constexpr size_t kMaxBatch = 32;

} // namespace

grOrderedRun::grOrderedRun(unsigned nx, unsigned ny)
    : m_nx(nx), m_ny(ny), m_lastOfCell(size_t(nx) * size_t(ny), 0)
{
    // The first item's waits start at 0, so beginItem adds a start only from the second item on.
    m_waitStart.push_back(0);
}

void grOrderedRun::clear(size_t depthLimit)
{
    m_depthLimit = depthLimit;
    m_overLimit = false;
    std::fill(m_lastOfCell.begin(), m_lastOfCell.end(), 0u);
    m_lastOfKey.clear();
    m_waitStart.assign(1, 0);
    m_waits.clear();
    m_depth.clear();
    m_recordedBy.clear();
    m_lastWait = 0;
    m_maxDepth = 0;
}

bool grOrderedRun::beginItem()
{
    if (m_depth.size() >= kMaxItems)
        return false;
    if (!m_depth.empty())
        m_waitStart.push_back(m_waits.size());
    m_depth.push_back(1);
    m_recordedBy.push_back(0);
    // Without this reset, claimSlot would skip a wait that the previous item recorded but this one
    // has not.
    m_lastWait = 0;
    m_maxDepth = std::max<size_t>(m_maxDepth, 1);
    return true;
}

// The item's chain becomes one longer than the longest it waits on: waiting for items of depth 1
// and 2 gives depth 3. Marking the earlier item with this item's number keeps a box that covers
// many of its cells from listing it repeatedly.
void grOrderedRun::addWait(uint32_t before)
{
    const uint32_t self = uint32_t(m_depth.size());
    m_lastWait = before;
    const size_t p = size_t(before) - 1;
    if (m_recordedBy[p] == self)
        return;
    m_recordedBy[p] = self;
    m_waits.push_back(uint32_t(p));
    uint32_t& d = m_depth.back();
    d = std::max(d, m_depth[p] + 1);
    m_maxDepth = std::max<size_t>(m_maxDepth, d);
    m_overLimit = m_maxDepth > m_depthLimit;
}

void grOrderedRun::claimBox(int xlo, int ylo, int xhi, int yhi)
{
    if (m_overLimit)
        return;
    xlo = std::max(xlo, 0);
    ylo = std::max(ylo, 0);
    // Compared as signed 64-bit numbers, so a grid without columns gives -1 and the loop does not
    // run.
    xhi = std::min<int64_t>(xhi, int64_t(m_nx) - 1);
    yhi = std::min<int64_t>(yhi, int64_t(m_ny) - 1);
    for (int x = xlo; x <= xhi; ++x) {
        uint32_t* column = m_lastOfCell.data() + size_t(x) * m_ny;
        for (int y = ylo; y <= yhi; ++y)
            claimSlot(column[y]);
    }
}

void grOrderedRun::claimKey(const void* key)
{
    // A new key is inserted as 0, which claimSlot reads as unclaimed.
    claimSlot(m_lastOfKey[key]);
}

namespace {

std::atomic<size_t> g_testFloor{0};

} // namespace

void grOrderedRun::setTestFloor(size_t floor)
{
    g_testFloor.store(floor);
}

size_t grOrderedRun::least(size_t own)
{
    const size_t floor = g_testFloor.load();
    return floor > 0 ? std::min(own, floor) : own;
}

// With figures of 5000 and 4 and no test floor, 6000 items pass with a longest chain of 1500 but
// not with 1501.
bool grOrderedRun::worthThreads(size_t minItems, size_t minPerStep) const
{
    minItems = least(minItems);
    minPerStep = least(minPerStep);
    const size_t n = items();
    return !m_overLimit && n >= std::max<size_t>(minItems, 2) && n >= minPerStep * std::max<size_t>(m_maxDepth, 1);
}

bool grOrderedRun::run(grPool& pool, const std::function<void(size_t)>& work,
                       const std::function<bool(size_t)>& poll)
{
    const size_t n = items();
    if (m_overLimit) {
        // The claims are incomplete: one item after another, in order.
        for (size_t i = 0; i < n; ++i) {
            if (!poll(i))
                return false;
            work(i);
        }
        return true;
    }
    // Polled before the pool is used, so a refusal here starts no threads; an empty list is polled
    // once too.
    if (!poll(0))
        return false;
    if (n == 0)
        return true;
    m_waitStart.resize(n + 1);
    m_waitStart[n] = m_waits.size();

    // Who waits for each item, and how many items each still waits for.
    std::vector<size_t> nextStart(n + 1, 0);
    // Counts go one place to the right so that the running sum gives start offsets. If item 1
    // waits for 0, and 2 for 0 and 1, nextStart ends as 0, 2, 3, 3 and next as 1, 2, 2.
    for (uint32_t p : m_waits)
        ++nextStart[size_t(p) + 1];
    for (size_t i = 1; i <= n; ++i)
        nextStart[i] += nextStart[i - 1];
    std::vector<uint32_t> next(m_waits.size());
    std::vector<uint32_t> waiting(n, 0);
    {
        std::vector<size_t> fill(nextStart.begin(), nextStart.end() - 1);
        for (size_t i = 0; i < n; ++i) {
            waiting[i] = uint32_t(m_waitStart[i + 1] - m_waitStart[i]);
            for (size_t k = m_waitStart[i]; k < m_waitStart[i + 1]; ++k)
                next[fill[m_waits[k]]++] = uint32_t(i);
        }
    }
    // Among the items ready, those with the longest chain still behind them
    // go first (then the earlier): the chain bounds the run.
    std::vector<uint32_t> height(n, 1);
    // Backwards, because waiters have higher numbers and their heights must be final first.
    for (size_t i = n; i-- > 0;)
        for (size_t k = nextStart[i]; k < nextStart[i + 1]; ++k)
            height[i] = std::max(height[i], height[next[k]] + 1);
    const auto later = [&height](uint32_t a, uint32_t b) {
        return height[a] != height[b] ? height[a] < height[b] : a > b;
    };
    std::priority_queue<uint32_t, std::vector<uint32_t>, decltype(later)> ready(later);
    for (size_t i = 0; i < n; ++i)
        if (waiting[i] == 0)
            ready.push(uint32_t(i));

    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<bool> failed{false};
    const size_t threads = std::min(pool.workerThreads() + 1, n);
    size_t done = 0;
    bool stop = false;
    bool cancelled = false;
    const std::thread::id caller = std::this_thread::get_id();
    pool.run(threads, [&](size_t) {
        const bool onCaller = std::this_thread::get_id() == caller;
        std::vector<uint32_t> batch;
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            if (onCaller && !stop && done < n) {
                // done is guarded by the mutex, so it is copied before unlocking; poll then runs
                // without holding up the workers.
                const size_t seen = done;
                lock.unlock();
                bool go = false;
                try {
                    go = poll(seen);
                } catch (...) {
                    failed.store(true);
                    lock.lock();
                    stop = true;
                    wake.notify_all();
                    throw;
                }
                lock.lock();
                if (!go) {
                    stop = cancelled = true;
                    wake.notify_all();
                }
            }
            if (stop || done == n)
                return;
            if (ready.empty()) {
                // The caller wakes by itself to poll again; the others sleep until notified. Both
                // recheck everything after waking.
                if (onCaller)
                    wake.wait_for(lock, std::chrono::milliseconds(50));
                else
                    wake.wait(lock);
                continue;
            }
            // A share of what is ready, so that cheap items do not pay a
            // hand-off each.
            const size_t take = std::clamp<size_t>(ready.size() / threads, 1, kMaxBatch);
            batch.clear();
            for (size_t k = 0; k < take; ++k) {
                batch.push_back(ready.top());
                ready.pop();
            }
            lock.unlock();
            size_t ran = 0;
            try {
                // Checked before each item, since a batch runs without the lock and would not see
                // stop.
                for (; ran < batch.size() && !failed.load(std::memory_order_relaxed); ++ran)
                    work(batch[ran]);
            } catch (...) {
                failed.store(true);
                lock.lock();
                stop = true;
                wake.notify_all();
                throw;
            }
            // Retaking the mutex before releasing waiters also makes this batch's writes visible
            // to the threads that run them.
            lock.lock();
            if (ran < batch.size())
                return; // another thread failed
            size_t freed = 0;
            for (uint32_t i : batch) {
                ++done;
                for (size_t k = nextStart[i]; k < nextStart[size_t(i) + 1]; ++k)
                    if (--waiting[next[k]] == 0) {
                        ready.push(next[k]);
                        ++freed;
                    }
            }
            // This thread takes a share of what it freed itself.
            if (done == n)
                wake.notify_all();
            else if (freed > 1)
                wake.notify_all();
        }
    });
    return !cancelled;
}
