#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The global router's fixed pool of worker threads for data-parallel loops.
// run(count, fn) calls fn(0) .. fn(count - 1) on the pool's threads and the
// calling thread and returns when every call has returned.
//
// Only one thread may call run at a time. fn runs concurrently and must only
// write what belongs to its item or protect what it shares. When calls throw
// (a kivException* or any other exception), no further items are handed out,
// run waits for every thread to leave the loop and then rethrows the first
// exception on the caller; exceptions after the first are dropped (a dropped
// kivException is deleted). The pool stays usable afterwards.
//
// The workers start with the first run that has two or more items, so a pool
// whose passes all stay on one thread costs no threads. A worker that wakes
// only after the calling thread has taken every item of a run sits that run
// out: on a loaded machine run waits for the workers that joined, never for
// one still waiting for a processor.
class grPool {
public:
    // n - 1 worker threads when n > 1, else none.
    explicit grPool(int n);
    ~grPool();
    grPool(const grPool&) = delete;
    grPool& operator=(const grPool&) = delete;

    void run(size_t count, const std::function<void(size_t)>& fn);

    // The worker threads the pool has or will start.
    size_t workerThreads() const { return m_planned; }

private:
    void start();
    void workerLoop();
    // Takes item numbers until they run out or a call failed.
    void serve(const std::function<void(size_t)>& fn, size_t count);
    void recordFailure();

    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    size_t m_planned = 0;
    size_t m_generation = 0;
    // Workers serving the current run; a run is open to new ones until the
    // calling thread has left its own loop.
    unsigned m_active = 0;
    bool m_open = false;
    bool m_stop = false;

    const std::function<void(size_t)>* m_fn = nullptr;
    size_t m_count = 0;
    std::atomic<size_t> m_next{0};
    std::atomic<bool> m_failed{false};
    std::mutex m_errorMutex;
    std::exception_ptr m_error;
};
