#include "grPool.h"

#include "kiv_exception.h"

grPool::grPool(int n) : m_planned(n > 1 ? size_t(n) - 1 : 0) {}

void grPool::start()
{
    try {
        m_threads.reserve(m_planned);
        for (size_t i = 0; i < m_planned; ++i)
            m_threads.emplace_back([this] { workerLoop(); });
    } catch (...) {
        // The threads already started must be joined before the vector that
        // holds them is destroyed.
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads)
            t.join();
        m_threads.clear();
        m_planned = 0;
        m_stop = false;
        throw;
    }
}

grPool::~grPool()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    for (std::thread& t : m_threads)
        t.join();
}

void grPool::recordFailure()
{
    m_failed.store(true);
    m_next.store(m_count);
    std::lock_guard<std::mutex> lock(m_errorMutex);
    if (!m_error) {
        m_error = std::current_exception();
        return;
    }
    // Only the first failure reaches the caller; a later kivException is
    // owned here and released.
    try {
        throw;
    } catch (kivException* e) {
        delete e;
    } catch (...) {
    }
}

void grPool::serve(const std::function<void(size_t)>& fn, size_t count)
{
    try {
        while (!m_failed.load(std::memory_order_relaxed)) {
            const size_t i = m_next.fetch_add(1);
            if (i >= count)
                break;
            fn(i);
        }
    } catch (...) {
        recordFailure();
    }
}

void grPool::workerLoop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The generation served is the one read when serving began, so a run
    // that raises the generation while this worker is between loops is never
    // missed. It starts at the pool's first generation, not at the value seen
    // here: a run may have begun before this thread first took the lock.
    size_t served = 0;
    for (;;) {
        m_wake.wait(lock, [&] { return m_stop || m_generation != served; });
        if (m_stop)
            return;
        served = m_generation;
        // A run the caller has already finished alone: nothing to join.
        if (!m_open)
            continue;
        ++m_active;
        const std::function<void(size_t)>* fn = m_fn;
        const size_t count = m_count;
        lock.unlock();
        serve(*fn, count);
        lock.lock();
        if (--m_active == 0)
            m_done.notify_one();
    }
}

void grPool::run(size_t count, const std::function<void(size_t)>& fn)
{
    if (count == 0)
        return;
    if (count == 1 || m_planned == 0) {
        for (size_t i = 0; i < count; ++i)
            fn(i);
        return;
    }
    if (m_threads.empty())
        start();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fn = &fn;
        m_count = count;
        m_next.store(0);
        m_failed.store(false);
        m_active = 0;
        m_open = true;
        ++m_generation;
    }
    m_wake.notify_all();
    serve(fn, count);
    std::exception_ptr error;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Items are all handed out: workers that have not joined yet would
        // find none.
        m_open = false;
        m_done.wait(lock, [&] { return m_active == 0; });
        m_fn = nullptr;
        std::lock_guard<std::mutex> errorLock(m_errorMutex);
        error = std::move(m_error);
        m_error = nullptr;
    }
    if (error)
        std::rethrow_exception(error);
}
