#pragma once

// Runs fn(i) for i in [0, n) on up to `threads` threads (the calling thread
// among them), in contiguous chunks. Callers write results into per-index
// slots and read them in index order afterwards, so what they deliver does
// not depend on the thread count. The first exception thrown is rethrown on
// the calling thread once every worker has stopped. A thread that cannot be
// started leaves its chunk to the calling thread, and no call starts more
// than kMaxWorkers threads whatever it is asked for.

#include <algorithm>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace prism_detail {

constexpr std::size_t kMaxWorkers = 256;

// An allocator that leaves elements made without a value unset: a vector
// sized for the threads to fill is then not written first (nor its pages
// touched) by the calling thread alone. Every element must be written.
template <class T>
struct FillAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = FillAllocator<U>;
    };
    FillAllocator() = default;
    template <class U>
    FillAllocator(const FillAllocator<U>&) noexcept
    {
    }
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
template <class T>
using FillVector = std::vector<T, FillAllocator<T>>;

template <class Fn>
void parallelFor(std::size_t n, int threads, Fn&& fn, std::size_t minChunk = 64)
{
    std::size_t workers = std::min(kMaxWorkers, std::size_t(std::max(1, threads)));
    workers = std::min(workers, std::max<std::size_t>(1, n / std::max<std::size_t>(1, minChunk)));
    if (workers <= 1) {
        for (std::size_t i = 0; i < n; ++i)
            fn(i);
        return;
    }
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto run = [&](std::size_t w) {
        std::size_t begin = n * w / workers, end = n * (w + 1) / workers;
        try {
            for (std::size_t i = begin; i < end; ++i)
                fn(i);
        } catch (...) {
            std::lock_guard<std::mutex> lock(failureMutex);
            if (!failure)
                failure = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(workers - 1);
    std::size_t started = 1;
    try {
        for (; started < workers; ++started)
            pool.emplace_back(run, started);
    } catch (const std::system_error&) {
        // Out of threads: the chunks not started run here below.
    }
    run(0);
    for (std::size_t w = started; w < workers; ++w)
        run(w);
    for (auto& t : pool)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace prism_detail
