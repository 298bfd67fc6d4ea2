#pragma once

#include <atomic>
#include <exception>
#include <mutex>

#include "kiv_exception.h"

// Releases an exception that lost to an earlier one. The system throws its
// errors as kivException pointers owned by whoever catches them: one that
// is dropped must be deleted. Other kinds are owned by the pointer.
inline void rtDropFailure(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (kivException* k) {
        delete k;
    } catch (...) { // anything else dies with its exception_ptr
    }
}

// The first exception raised on any thread of a runner. Workers note what
// they catch and the runner stops handing out work once failed() is true;
// after every thread has been joined the caller rethrows it. Safe from any
// thread.
class rtFirstFailure {
public:
    void note(std::exception_ptr e)
    {
        {
            std::lock_guard<std::mutex> lock(m_mu);
            m_failed.store(true, std::memory_order_release);
            if (!m_first) {
                m_first = e;
                return;
            }
        }
        rtDropFailure(e);
    }
    bool failed() const { return m_failed.load(std::memory_order_acquire); }
    // Runs f; what it throws is noted, not passed on. True when f returned.
    template <class F>
    bool guard(F&& f)
    {
        try {
            f();
            return true;
        } catch (...) {
            note(std::current_exception());
            return false;
        }
    }
    // Rethrows the noted exception, if any. Only once every thread has ended.
    void rethrow()
    {
        if (m_first)
            std::rethrow_exception(m_first);
    }

private:
    std::mutex m_mu;
    std::exception_ptr m_first;
    std::atomic<bool> m_failed{false};
};
