#pragma once

// Runs fn(i) for i in [0, n) on up to `threads` threads (the calling thread
// among them), in contiguous chunks. Callers write results into per-index
// slots and read them in index order afterwards, so what they deliver does
// not depend on the thread count. The first exception thrown is rethrown on
// the calling thread once every chunk has stopped. The chunks run on the
// session's ThreadPool: a chunk no worker has taken runs on the calling
// thread, so a call made from a chunk (nested), calls from several host
// threads at once and a pool without workers all finish. No call uses more
// than kMaxWorkers threads whatever it is asked for.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <condition_variable>
#include <exception>
#include <functional>
#include <iterator>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace prism_detail {

constexpr std::size_t kMaxWorkers = 256;

// Whether T is a std::pair of values that need no construction.
template <class T>
struct PlainPair : std::false_type {};
template <class A, class B>
struct PlainPair<std::pair<A, B>>
    : std::bool_constant<std::is_trivially_default_constructible_v<A> && std::is_trivially_default_constructible_v<B>> {};

// The size of a large page (a transparent huge page on x86-64 Linux).
constexpr std::size_t kLargePage = std::size_t(1) << 21;

// Asks for large pages over the whole large-page stretches of a block of
// `bytes` at p. A fresh page costs a fault, and a fault costs far more than
// writing the page (more still in a virtual machine): a large page takes
// one fault for 512 small ones. Only blocks of two large pages or more, so
// that at most the last partly used large page of a block is resident for
// nothing. Advice only: without it the pages come as before.
inline void adviseLargePages(const void* p, std::size_t bytes)
{
#ifdef MADV_HUGEPAGE
    if (bytes < 2 * kLargePage)
        return;
    const std::uintptr_t from = (std::uintptr_t(p) + kLargePage - 1) & ~std::uintptr_t(kLargePage - 1);
    const std::uintptr_t to = (std::uintptr_t(p) + bytes) & ~std::uintptr_t(kLargePage - 1);
    if (to > from)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

// A block this large or larger is a mapping of its own (see FillAllocator).
constexpr std::size_t kOwnMapping = std::size_t(4) << 20;
// The heap serves blocks below 32 MB too once glibc's mmap threshold has
// risen (it never rises past that): only a block this large is surely a
// mapping of its own, whose large-page advice ends with it.
constexpr std::size_t kSurelyMapped = std::size_t(32) << 20;

// A fresh mapping of `bytes` that starts on a large-page boundary, so that
// large pages can cover it from its first byte (a mapping placed anywhere
// leaves up to a large page at its start in small pages, a fault each);
// null when nothing can be mapped. Freed by munmap(p, bytes).
inline void* mapAlignedToLargePages(std::size_t bytes)
{
    const std::size_t room = bytes + kLargePage;
    void* p = mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    const std::uintptr_t at = std::uintptr_t(p), aligned = (at + kLargePage - 1) & ~std::uintptr_t(kLargePage - 1);
    // The block's own pages end where munmap(aligned, bytes) ends them.
    static const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t end = (aligned + bytes + page - 1) / page * page;
    if (aligned > at)
        munmap(p, aligned - at);
    if (at + room > end)
        munmap(reinterpret_cast<void*>(end), at + room - end);
    return reinterpret_cast<void*>(aligned);
}

// An allocator that leaves elements made without a value unset: a vector
// sized for the threads to fill is then not written first (nor its pages
// touched) by the calling thread alone. Every element must be written.
// A large block is mapped apart and asks for large pages (adviseLargePages):
// the advice then ends with the block, and never reaches heap memory that
// small blocks reuse afterwards (each would make a large page resident).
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
    T* allocate(std::size_t n)
    {
        if (n < kOwnMapping / sizeof(T))
            return unsetForSanitizer(std::allocator<T>::allocate(n), n);
        if (n > std::size_t(PTRDIFF_MAX) / sizeof(T))
            throw std::bad_array_new_length();
        void* p = mapAlignedToLargePages(n * sizeof(T));
        if (!p)
            throw std::bad_alloc();
        // The mapping's own length ends at a small page: a block a few
        // bytes short of a large page boundary still has its last large
        // page whole, and advised.
        static const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
        adviseLargePages(p, (n * sizeof(T) + page - 1) / page * page);
        return unsetForSanitizer(static_cast<T*>(p), n);
    }
    void deallocate(T* p, std::size_t n) noexcept
    {
        if (n < kOwnMapping / sizeof(T))
            std::allocator<T>::deallocate(p, n);
        else
            munmap(p, n * sizeof(T));
    }
    // Elements left unset hold what the block held: zeros in a fresh
    // mapping, so that reading one before it is written could pass
    // unnoticed. Under AddressSanitizer (the tests' build) a block is filled
    // with a pattern instead, so that such a read shows in a wrong result.
    static T* unsetForSanitizer(T* p, std::size_t n) noexcept
    {
#if defined(__SANITIZE_ADDRESS__)
        std::memset(static_cast<void*>(p), 0xA5, n * sizeof(T));
#else
        (void)n;
#endif
        return p;
    }
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        // A pair of plain values stays unset although its default
        // constructor would write zeros: the threads write every element.
        // Anything with member initialisers is constructed as usual.
        if constexpr (!PlainPair<U>::value)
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

// Threads kept for the session, so that a parallel call does not start and
// join threads of its own each time (on a virtual machine a start costs
// tens of microseconds, and a deck makes hundreds of calls). Workers start
// when a call first needs them and are joined when the pool ends. A call
// posts its chunks; idle workers and the calling thread take them one by
// one, and the caller waits only for chunks another thread has taken. So a
// call never waits for a worker to become free: nested calls, calls from
// several threads at once and workers that could not be started all run
// every chunk. Any thread may call.
class ThreadPool {
public:
    // How a worker is started (a test stands in for std::thread); it may
    // throw std::system_error, and the pool then goes on with fewer.
    using Starter = std::function<std::thread(std::function<void()>)>;
    explicit ThreadPool(Starter starter = {});
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    // Waits for the chunks workers have taken, then joins the workers.
    ~ThreadPool();

    // The process's pool, made on first use; null once it has ended (while
    // statics are destroyed) and in a child forked from the process that
    // made it (whose workers stayed behind), when callers run their chunks
    // alone.
    static ThreadPool* shared();

    // Runs chunk(ctx, c) for c in [0, chunks) on the calling thread and up
    // to chunks - 1 workers. chunk must not throw.
    void run(std::size_t chunks, void (*chunk)(void*, std::size_t), void* ctx);
    // Workers started so far.
    std::size_t workers() const;

private:
    struct Job;
    void work();
    void grow(std::size_t wanted);
    // Takes the next chunk of the first job that has one (lock held).
    bool claim(Job*& job, std::size_t& chunk);

    Starter m_starter;
    mutable std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_done;
    std::vector<std::thread> m_threads;
    std::vector<Job*> m_open;
    std::size_t m_idle = 0;
    bool m_stop = false;
};

// parallelFor on a given pool (null: the calling thread alone).
template <class Fn>
void parallelForOn(ThreadPool* pool, std::size_t n, int threads, Fn&& fn, std::size_t minChunk = 64)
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
    auto chunk = [](void* ctx, std::size_t w) { (*static_cast<decltype(run)*>(ctx))(w); };
    if (pool)
        pool->run(workers, chunk, &run);
    else
        for (std::size_t w = 0; w < workers; ++w)
            run(w);
    if (failure)
        std::rethrow_exception(failure);
}

template <class Fn>
void parallelFor(std::size_t n, int threads, Fn&& fn, std::size_t minChunk = 64)
{
    parallelForOn(ThreadPool::shared(), n, threads, std::forward<Fn>(fn), minChunk);
}

// Sorts v by `less` on up to `threads` threads: runs of at least minRun
// elements sorted apart, then merged pairwise, each merge split among the
// threads where the two runs' first d elements end. With a total order (no
// two elements equivalent) the result is the one sorted sequence, whatever
// the thread count.
template <class T, class A, class Less>
void parallelSort(std::vector<T, A>& v, int threads, Less less, std::size_t minRun = 16384)
{
    const std::size_t n = v.size();
    const std::size_t workers = std::min(kMaxWorkers, std::size_t(std::max(1, threads)));
    const std::size_t runs = std::min(workers, std::max<std::size_t>(1, n / std::max<std::size_t>(1, minRun)));
    if (runs <= 1) {
        std::sort(v.begin(), v.end(), less);
        return;
    }
    auto begin = [&](std::size_t r) { return n * std::min(r, runs) / runs; };
    parallelFor(runs, threads, [&](std::size_t r) {
        std::sort(v.begin() + std::ptrdiff_t(begin(r)), v.begin() + std::ptrdiff_t(begin(r + 1)), less);
    }, 1);
    std::vector<T, A> other(n);
    for (std::size_t width = 1; width < runs; width *= 2) {
        const std::size_t pairs = (runs + 2 * width - 1) / (2 * width);
        const std::size_t split = (workers + pairs - 1) / pairs;
        // Where each slice of each merge starts in the first run, found
        // before any element moves (a slice's neighbours read across its
        // bounds).
        std::vector<std::size_t> cut(pairs * (split + 1));
        auto bounds = [&](std::size_t p) {
            const std::size_t r = 2 * width * p;
            return std::array<std::size_t, 3>{begin(r), begin(r + width), begin(r + 2 * width)};
        };
        parallelFor(pairs * (split + 1), threads, [&](std::size_t c) {
            const auto [a, m, e] = bounds(c / (split + 1));
            const std::size_t lenA = m - a, lenB = e - m, d = (lenA + lenB) * (c % (split + 1)) / split;
            // How many of the first d merged elements come from the first
            // run (ties from the first run first).
            std::size_t lo = d > lenB ? d - lenB : 0, hi = std::min(d, lenA);
            while (lo < hi) {
                const std::size_t i = lo + (hi - lo) / 2, j = d - i;
                if (j > 0 && !less(v[m + j - 1], v[a + i]))
                    lo = i + 1;
                else
                    hi = i;
            }
            cut[c] = lo;
        }, 1);
        parallelFor(pairs * split, threads, [&](std::size_t task) {
            const std::size_t p = task / split, s = task % split;
            const auto [a, m, e] = bounds(p);
            const std::size_t total = e - a, d0 = total * s / split, d1 = total * (s + 1) / split;
            const std::size_t i0 = cut[p * (split + 1) + s], i1 = cut[p * (split + 1) + s + 1];
            auto at = [&](std::size_t k) { return std::make_move_iterator(v.begin() + std::ptrdiff_t(k)); };
            std::merge(at(a + i0), at(a + i1), at(m + d0 - i0), at(m + d1 - i1), other.begin() + std::ptrdiff_t(a + d0),
                       less);
        }, 1);
        v.swap(other);
    }
}

} // namespace prism_detail
