#pragma once

// How far the heap grows while a piece of work runs: its peak above what was
// in use when it started, in every build.
//
// Under AddressSanitizer freed blocks stay resident in its quarantine, so the
// resident set would count every allocation ever made, and under
// ThreadSanitizer every page touched brings its shadow pages along: there the
// live bytes are counted through the sanitizer's allocation hooks. Elsewhere free heap is
// first given back to the system and the resident high-water mark reset
// (Linux's clear_refs), so the growth is the pages the work touched: the heap
// it used at its peak, plus the little code and stack it touched first.
// `known` is false only where the system refuses the reset.
//
// One measurement at a time, from one thread; the work may start threads.

#include <atomic>
#include <cstddef>
#include <fstream>
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                          void (*free_hook)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#else
#include <malloc.h>
#endif

namespace testsupport {

struct heapPeak {
    bool known = false;
    size_t bytes = 0;
};

namespace detail {
inline std::atomic<bool> g_measuring{false};
inline std::atomic<long long> g_live{0};
inline std::atomic<long long> g_peak{0};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline void onMalloc(const volatile void*, size_t size)
{
    if (!g_measuring.load(std::memory_order_relaxed))
        return;
    long long now = g_live.fetch_add(static_cast<long long>(size)) + static_cast<long long>(size);
    long long peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}

inline void onFree(const volatile void* p)
{
    if (!g_measuring.load(std::memory_order_relaxed))
        return;
    g_live.fetch_sub(static_cast<long long>(__sanitizer_get_allocated_size(p)));
}

inline bool installHooks()
{
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    return installed;
}
#else
// A field of /proc/self/status in KiB, or -1.
inline long statusKb(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == key) {
            long kb = -1;
            status >> kb;
            return kb;
        }
        status.ignore(1 << 20, '\n');
    }
    return -1;
}

// Resets the resident high-water mark to the resident size now.
inline bool resetHighWaterMark()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}
#endif
}  // namespace detail

template <class F>
heapPeak peakHeapDuring(F&& f)
{
    heapPeak out;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    out.known = detail::installHooks();
    detail::g_live = 0;
    detail::g_peak = 0;
    detail::g_measuring = true;
    try {
        f();
    } catch (...) {
        detail::g_measuring = false;
        throw;
    }
    detail::g_measuring = false;
    out.bytes = static_cast<size_t>(detail::g_peak.load());
#else
    ::malloc_trim(0);
    const long before = detail::statusKb("VmRSS:");
    out.known = before >= 0 && detail::resetHighWaterMark();
    f();
    const long peak = detail::statusKb("VmHWM:");
    out.known = out.known && peak >= 0;
    out.bytes = out.known && peak > before ? size_t(peak - before) * 1024 : 0;
#endif
    return out;
}

}  // namespace testsupport
