#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

// The threads that one operation starts, joined on every way out of it.
//
// A std::thread still joinable when it is destroyed ends the process, so an
// exception thrown between the first start and the last join (a later thread
// that cannot start, memory running out on the calling thread) must not skip
// the joins. Threads that sleep until they are told to end are told first:
// the stop function given to the constructor runs before the destructor's
// joins, and only when threads are still running then.
//
// A thread the system refuses (no memory for its stack, too many threads) is
// not an exception here: start returns false and keeps the refusal, and the
// owner goes on with the threads it has or raises the refusal when it has too
// few. Owned and called by one thread.
class kivThreadGroup {
public:
    kivThreadGroup() = default;
    explicit kivThreadGroup(std::function<void()> stop) : m_stop(std::move(stop)) {}
    kivThreadGroup(const kivThreadGroup&) = delete;
    kivThreadGroup& operator=(const kivThreadGroup&) = delete;

    ~kivThreadGroup()
    {
        if (m_stop && !m_threads.empty()) {
            try {
                m_stop();
            } catch (...) { // the joins below matter more than a failed wake-up
            }
        }
        join();
    }

    void reserve(size_t n) { m_threads.reserve(n); }

    // Starts a thread running f; false when it could not be started.
    template <class F>
    bool start(F&& f)
    {
        try {
            m_threads.emplace_back(std::forward<F>(f));
            return true;
        } catch (...) {
            if (!m_refusal)
                m_refusal = std::current_exception();
            return false;
        }
    }

    // The threads started and not yet joined.
    size_t size() const { return m_threads.size(); }

    // Waits for every thread started; the group may start threads again.
    void join()
    {
        for (std::thread& t : m_threads)
            if (t.joinable())
                t.join();
        m_threads.clear();
    }

    // The first refused start, null when none was.
    std::exception_ptr refusal() const { return m_refusal; }
    // Raises the first refused start, if any.
    void rethrowRefusal() const
    {
        if (m_refusal)
            std::rethrow_exception(m_refusal);
    }

private:
    std::function<void()> m_stop;
    std::vector<std::thread> m_threads;
    std::exception_ptr m_refusal;
};
