#pragma once

// Manual poisoning for the pooling allocators. In an AddressSanitizer build
// free objects and unused pages are poisoned, so a use after free or an
// overrun into pooled memory is still reported; elsewhere these are no-ops.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KIV_POISON(addr, size) ASAN_POISON_MEMORY_REGION((addr), (size))
#define KIV_UNPOISON(addr, size) ASAN_UNPOISON_MEMORY_REGION((addr), (size))
#else
#define KIV_POISON(addr, size) ((void)(addr), (void)(size))
#define KIV_UNPOISON(addr, size) ((void)(addr), (void)(size))
#endif
