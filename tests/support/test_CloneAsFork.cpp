// Linked into the test programs of the ThreadSanitizer build only.
//
// Qt starts a child process (QProcess: the field solver, the peers and the
// simulators the tests run) with clone(CLONE_VM | CLONE_VFORK): the child
// runs in the parent's memory until it executes the program. The checker
// takes every clone that is not a thread for a fork and, in the child, resets
// its own state for a forked process; with the memory shared, that reset lands
// in the parent. The thread that started the process then ignores its own
// locks, joins and thread ends for the rest of the run, so later accesses
// ordered by them are reported as races, and once another thread was running
// at the start, the next thread the program starts ends it ("starting new
// threads after multi-threaded fork").
//
// Such a clone is made a vfork with its own copy of the memory here: the
// parent still waits until the child has executed its program or failed to,
// Qt still hears of a failed start through its pipe, and the checker's fork
// handling (which it supports) stays in the child.

#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) noexcept
{
    // The optional arguments are passed on as they came: the kernel reads
    // only those the flags name (CLONE_PIDFD stores the descriptor through
    // the first).
    va_list more;
    va_start(more, arg);
    pid_t* parentTid = va_arg(more, pid_t*);
    void* tls = va_arg(more, void*);
    pid_t* childTid = va_arg(more, pid_t*);
    va_end(more);
    // The checker's own clone, which calls the C library's.
    using cloneCall = int (*)(int (*)(void*), void*, int, void*, ...);
    static const cloneCall next = reinterpret_cast<cloneCall>(dlsym(RTLD_NEXT, "clone"));
    if ((flags & CLONE_VM) && (flags & CLONE_VFORK) && !(flags & CLONE_THREAD))
        flags &= ~CLONE_VM;
    return next(fn, stack, flags, arg, parentTid, tls, childTid);
}
