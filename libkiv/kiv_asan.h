#pragma once

// Sanitizer hooks for the pooling allocators. In an AddressSanitizer build
// free objects and unused pages are poisoned, so a use after free or an
// overrun into pooled memory is still reported; elsewhere these are no-ops.
// GCC marks such a build with __SANITIZE_ADDRESS__, clang (before 16) only
// through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define KIV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIV_ASAN 1
#endif
#endif

// Every AddressSanitizer build carries the leak checker; clang can also
// build it alone.
#if defined(KIV_ASAN)
#define KIV_LSAN 1
#elif defined(__has_feature)
#if __has_feature(leak_sanitizer)
#define KIV_LSAN 1
#endif
#endif

#if defined(KIV_ASAN)
#include <sanitizer/asan_interface.h>
#define KIV_POISON(addr, size) ASAN_POISON_MEMORY_REGION((addr), (size))
#define KIV_UNPOISON(addr, size) ASAN_UNPOISON_MEMORY_REGION((addr), (size))
#else
#define KIV_POISON(addr, size) ((void)(addr), (void)(size))
#define KIV_UNPOISON(addr, size) ((void)(addr), (void)(size))
#endif
