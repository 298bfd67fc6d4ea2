// Recycling of the search workspaces and own-mark buffers: one of each per
// thread, and, while spares are kept, pools shared by all threads that ended.

#include <mutex>
#include <utility>

#include "rtGrid3D.h"
#include "rtRoute3D.h"

namespace {

using Workspace = rtRoute3D::Workspace;

// Set when the thread's spare holders have been destroyed (thread exit), and
// while a spare workspace itself is being destroyed.
thread_local bool t_WsSpareGone = false;
thread_local bool t_WsDropping = false;
thread_local bool t_OwnSpareGone = false;

void dropWorkspace(Workspace* w)
{
    // The flag makes ~Workspace return at once, so the buffers are freed with the members; without
    // it, deleting a workspace could turn it into the thread's spare again.
    bool was = t_WsDropping;
    t_WsDropping = true;
    delete w;
    t_WsDropping = was;
}

// The shared pools; whatever they still hold at exit is freed.
struct WorkspacePool {
    std::vector<Workspace*> list;
    ~WorkspacePool()
    {
        for (Workspace* w : list)
            dropWorkspace(w);
    }
};

// Guards both pools; every push, take and swap of their lists while threads run holds it.
std::mutex s_PoolMu;
WorkspacePool s_WsPool;
std::vector<std::vector<uint8_t>> s_OwnPool;

struct WorkspaceSpare {
    Workspace* ws = nullptr;
    ~WorkspaceSpare()
    {
        // Set first, so that a Workspace built or destroyed later in this thread's exit doesn't
        // reach for the holder through wsSpare().
        t_WsSpareGone = true;
        Workspace* held = std::exchange(ws, nullptr);
        if (!held)
            return;
        if (rtGrid3D::sparesKept()) {
            std::lock_guard<std::mutex> lock(s_PoolMu);
            s_WsPool.list.push_back(held);
            return;
        }
        dropWorkspace(held);
    }
};

struct OwnSpare {
    std::vector<uint8_t> buf;
    ~OwnSpare()
    {
        t_OwnSpareGone = true;
        if (buf.capacity() && rtGrid3D::sparesKept()) {
            std::lock_guard<std::mutex> lock(s_PoolMu);
            s_OwnPool.push_back(std::move(buf));
        }
    }
};

// The holder is built on a thread's first call, so callers test t_WsSpareGone before they ask for
// it.
WorkspaceSpare& wsSpare()
{
    static thread_local WorkspaceSpare s;
    return s;
}

OwnSpare& ownSpare()
{
    static thread_local OwnSpare s;
    return s;
}

template <class T>
void takeVector(std::vector<T>& to, std::vector<T>& from)
{
    to = std::exchange(from, {});
}

template <class T>
void takeVector(rtNodeArray<T>& to, rtNodeArray<T>& from)
{
    to = std::move(from);
}

// The move operations and the reuse of a spare all go through this list, so a buffer missing from
// it would be left behind in the source.
void takeAll(Workspace& to, Workspace& from)
{
    takeVector(to.m_cost, from.m_cost);
    takeVector(to.m_predecessor, from.m_predecessor);
    takeVector(to.m_state, from.m_state);
    takeVector(to.m_variant, from.m_variant);
    takeVector(to.m_boxCost, from.m_boxCost);
    takeVector(to.m_boxPadCost, from.m_boxPadCost);
    takeVector(to.m_softMark, from.m_softMark);
    takeVector(to.m_guideClass, from.m_guideClass);
    takeVector(to.m_touched, from.m_touched);
    takeVector(to.m_boxTouched, from.m_boxTouched);
    takeVector(to.m_guideTouched, from.m_guideTouched);
    takeVector(to.m_own, from.m_own);
}

} // namespace

// Takes the thread's own spare first, without a lock, and turns to the pool only when there is
// none. Nothing here clears the buffers taken over.
rtRoute3D::Workspace::Workspace()
{
    if (t_WsSpareGone)
        return;
    WorkspaceSpare& spare = wsSpare();
    Workspace* found = std::exchange(spare.ws, nullptr);
    if (!found && rtGrid3D::sparesKept()) {
        std::lock_guard<std::mutex> lock(s_PoolMu);
        std::vector<Workspace*>& pool = s_WsPool.list;
        // An index equal to the pool's size means none chosen yet. With m_cost capacities 10, 50
        // and 30 the scan settles on index 1; the last entry then fills that place, leaving 10 and
        // 30.
        size_t best = pool.size();
        for (size_t i = 0; i < pool.size(); ++i)
            if (best == pool.size() || pool[i]->m_cost.capacity() > pool[best]->m_cost.capacity())
                best = i;
        if (best < pool.size()) {
            found = pool[best];
            pool[best] = pool.back();
            pool.pop_back();
        }
    }
    if (found) {
        takeAll(*this, *found);
        dropWorkspace(found);
    }
}

rtRoute3D::Workspace::Workspace(Workspace&& other) noexcept { takeAll(*this, other); }

rtRoute3D::Workspace& rtRoute3D::Workspace::operator=(Workspace&& other) noexcept
{
    if (this != &other)
        takeAll(*this, other);
    return *this;
}

rtRoute3D::Workspace::~Workspace()
{
    if (t_WsDropping || t_WsSpareGone || (!m_cost.capacity() && !m_own.capacity()))
        return;
    WorkspaceSpare& spare = wsSpare();
    // The larger m_cost capacity stays: a spare of 1000 is kept against 800 or 1000 and replaced
    // by 1200.
    if (spare.ws && spare.ws->m_cost.capacity() >= m_cost.capacity())
        return;
    if (spare.ws)
        dropWorkspace(spare.ws);
    // The move constructor doesn't look for a spare, as the default one would.
    spare.ws = new Workspace(std::move(*this));
}

// Frees the pools and the calling thread's spares; those held by other running threads stay with
// them.
void rtRoute3D::Workspace::dropSpare()
{
    if (rtGrid3D::sparesKept())
        return;
    // The lists are swapped out under the lock and freed after it, so other threads don't wait for
    // the deletions.
    std::vector<Workspace*> pooled;
    std::vector<std::vector<uint8_t>> own;
    {
        std::lock_guard<std::mutex> lock(s_PoolMu);
        pooled.swap(s_WsPool.list);
        own.swap(s_OwnPool);
    }
    for (Workspace* w : pooled)
        dropWorkspace(w);
    if (!t_WsSpareGone)
        if (Workspace* w = std::exchange(wsSpare().ws, nullptr))
            dropWorkspace(w);
    // Swapping with a temporary releases the storage, where clear() would keep the capacity.
    if (!t_OwnSpareGone)
        std::vector<uint8_t>().swap(ownSpare().buf);
}

void rtRoute3D::takeOwnSpare(std::vector<uint8_t>& buffer)
{
    if (t_OwnSpareGone)
        return;
    OwnSpare& spare = ownSpare();
    if (!spare.buf.capacity() && rtGrid3D::sparesKept()) {
        std::lock_guard<std::mutex> lock(s_PoolMu);
        if (!s_OwnPool.empty()) {
            spare.buf = std::move(s_OwnPool.back());
            s_OwnPool.pop_back();
        }
    }
    // The swap brings the spare's old contents along and leaves the caller's smaller buffer as the
    // spare.
    if (buffer.capacity() < spare.buf.capacity())
        buffer.swap(spare.buf);
}

void rtRoute3D::giveOwnSpare(std::vector<uint8_t>& buffer)
{
    if (t_OwnSpareGone)
        return;
    OwnSpare& spare = ownSpare();
    // The caller gets the smaller buffer back in exchange; one that is no larger than the spare
    // stays with the caller.
    if (buffer.capacity() > spare.buf.capacity())
        buffer.swap(spare.buf);
}
