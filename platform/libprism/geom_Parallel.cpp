#include "geom_Parallel.h"

#include <algorithm>
#include <atomic>
#include <new>

#include <pthread.h>

namespace prism_detail {

struct ThreadPool::Job {
    std::size_t chunks;
    void (*chunk)(void*, std::size_t);
    void* ctx;
    std::size_t next = 0;
    std::size_t finished = 0;
};

namespace {

std::atomic<bool> s_sharedEnded{false};

// Set in a child forked from this process (asking the kernel for the
// process id on every parallel call costs a system call each).
std::atomic<bool> s_forked{false};

// The process's pool. Calls that come while statics are destroyed find it
// ended (set before the workers are joined) and run alone. A child forked
// from the process has the pool's memory but not its workers, whose waits
// its lock and condition variables still record: the child neither uses
// nor destroys it (destroying a condition variable waits for its waiters).
struct SharedPool {
    alignas(ThreadPool) unsigned char room[sizeof(ThreadPool)];
    ThreadPool* const pool = new (room) ThreadPool();
    SharedPool()
    {
        pthread_atfork(nullptr, nullptr, [] { s_forked.store(true, std::memory_order_relaxed); });
    }
    ~SharedPool()
    {
        s_sharedEnded.store(true, std::memory_order_release);
        if (!s_forked.load(std::memory_order_relaxed))
            pool->~ThreadPool();
    }
};

} // namespace

ThreadPool::ThreadPool(Starter starter) : m_starter(std::move(starter))
{
}

ThreadPool::~ThreadPool()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_work.notify_all();
    for (std::thread& t : m_threads) {
        // A worker that ends the process from a chunk cannot join itself.
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else
            t.join();
    }
}

ThreadPool* ThreadPool::shared()
{
    if (s_sharedEnded.load(std::memory_order_acquire))
        return nullptr;
    static SharedPool shared;
    if (s_forked.load(std::memory_order_relaxed))
        return nullptr;
    return shared.pool;
}

std::size_t ThreadPool::workers() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_threads.size();
}

void ThreadPool::grow(std::size_t wanted)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_threads.size() >= wanted || m_stop)
        return;
    // Room first: a started thread must not be dropped while joinable.
    m_threads.reserve(wanted);
    while (m_threads.size() < wanted) {
        std::thread t;
        try {
            if (m_starter)
                t = m_starter([this] { work(); });
            else
                t = std::thread([this] { work(); });
        } catch (const std::system_error&) {
            // Out of threads: the callers run what no worker takes.
            return;
        }
        if (!t.joinable())
            return;
        m_threads.push_back(std::move(t));
    }
}

bool ThreadPool::claim(Job*& job, std::size_t& chunk)
{
    if (m_open.empty())
        return false;
    job = m_open.front();
    chunk = job->next++;
    if (job->next == job->chunks)
        m_open.erase(m_open.begin());
    return true;
}

void ThreadPool::work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        Job* job = nullptr;
        std::size_t chunk = 0;
        if (claim(job, chunk)) {
            lock.unlock();
            job->chunk(job->ctx, chunk);
            lock.lock();
            // The caller may return (and its job end) once the lock is free.
            if (++job->finished == job->chunks)
                m_done.notify_all();
            continue;
        }
        if (m_stop)
            return;
        ++m_idle;
        m_work.wait(lock);
        --m_idle;
    }
}

void ThreadPool::run(std::size_t chunks, void (*chunk)(void*, std::size_t), void* ctx)
{
    if (chunks == 0)
        return;
    if (chunks == 1) {
        chunk(ctx, 0);
        return;
    }
    grow(std::min(chunks, kMaxWorkers) - 1);
    Job job{chunks, chunk, ctx};
    std::unique_lock<std::mutex> lock(m_mutex);
    m_open.push_back(&job);
    for (std::size_t k = std::min(m_idle, chunks - 1); k > 0; --k)
        m_work.notify_one();
    // The calling thread takes its own job's chunks until none is left, so
    // it waits only for chunks that are running.
    while (job.next < job.chunks) {
        const std::size_t c = job.next++;
        if (job.next == job.chunks)
            m_open.erase(std::find(m_open.begin(), m_open.end(), &job));
        lock.unlock();
        chunk(ctx, c);
        lock.lock();
        ++job.finished;
    }
    m_done.wait(lock, [&] { return job.finished == job.chunks; });
}

} // namespace prism_detail
