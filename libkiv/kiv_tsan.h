#pragma once

// ThreadSanitizer cannot see how Qt's thread pool and semaphores hand work
// from one thread to another (Qt is not built with it), so it takes what a
// task reads of its starter's writes, and what the starter reads of the
// task's, for races. A release on an address before the hand-over and an
// acquire on it after tell it the order the hand-over makes.
#if defined(__SANITIZE_THREAD__)
#define KIV_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KIV_TSAN 1
#endif
#endif

#if defined(KIV_TSAN)
#include <sanitizer/tsan_interface.h>
#define KIV_HANDOFF_RELEASE(addr) __tsan_release((void*)(addr))
#define KIV_HANDOFF_ACQUIRE(addr) __tsan_acquire((void*)(addr))
#else
#define KIV_HANDOFF_RELEASE(addr) ((void)(addr))
#define KIV_HANDOFF_ACQUIRE(addr) ((void)(addr))
#endif
