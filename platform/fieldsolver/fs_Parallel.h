#pragma once

// Runs a loop body on several threads. Each index is run by exactly one
// thread; an exception thrown by a body on any thread (std::bad_alloc
// included) stops the other threads taking new work and is thrown again to
// the caller once every thread has ended, as it would be with one thread.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

// Indices are handed out `chunk` at a time: loops whose every index is a
// large piece of work take a smaller chunk, so that they still spread.
template <class F>
void fs_parallelFor(size_t n, int threads, F body, size_t chunk = 64)
{
    threads = std::max(1, std::min<int>(threads, int((n + chunk - 1) / chunk)));
    if (threads == 1) {
        for (size_t i = 0; i < n; ++i)
            body(i);
        return;
    }
    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    auto work = [&] {
        try {
            for (;;) {
                size_t begin = next.fetch_add(chunk);
                if (begin >= n)
                    return;
                for (size_t i = begin; i < std::min(n, begin + chunk); ++i)
                    body(i);
            }
        } catch (...) {
            // Kept for the caller, not swallowed: the first one is rethrown.
            next = n;
            std::lock_guard<std::mutex> hold(failureLock);
            if (!failure)
                failure = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(size_t(threads) - 1);
    try {
        for (int t = 1; t < threads; ++t)
            pool.emplace_back(work);
    } catch (const std::system_error&) {
        // The system gave no more threads: those started and this one share
        // the loop, which gives the same result.
    }
    work();
    for (auto& t : pool)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}
