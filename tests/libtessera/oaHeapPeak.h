#pragma once

// The peak of heap bytes in use while a function runs, above what was in use
// when it started. Measured through the address sanitizer's allocation hooks,
// so it is known only in sanitized builds; elsewhere `known` is false.

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                          void (*free_hook)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

namespace oatest {

struct heapPeak {
    bool known = false;
    size_t bytes = 0;
};

namespace detail {
inline std::atomic<bool> g_measuring{false};
inline std::atomic<long long> g_live{0};
inline std::atomic<long long> g_peak{0};

#if defined(__SANITIZE_ADDRESS__)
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
    if (g_measuring.load(std::memory_order_relaxed) && p)
        g_live.fetch_sub(static_cast<long long>(__sanitizer_get_allocated_size(p)));
}
#endif

// Hooks cannot be removed: they are installed once in the program (not once
// per caller, or each allocation would count several times) and switched.
inline bool installHooks()
{
#if defined(__SANITIZE_ADDRESS__)
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    return installed;
#else
    return false;
#endif
}
}  // namespace detail

template <class F>
heapPeak peakHeapDuring(F&& f)
{
    heapPeak out;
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
    return out;
}

}  // namespace oatest
