#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

class grPool;

// Items that must leave the graph as running them one after another, in
// their order, would: each item claims the gcells it reads or changes (and
// keys, such as its net, for what it changes outside the grid) and waits
// only for the last earlier item that claimed one of them. Items whose claims
// are disjoint run at once on a pool's threads as soon as the items before
// them that they wait for are done; no pass-wide barrier holds them back, so
// a thread count changes when an item runs, never what it sees.
//
// One thread builds the claims and calls run; the work runs on the pool.
class grOrderedRun {
public:
    // Items one run may hold (they are numbered in 32 bits).
    static constexpr size_t kMaxItems = size_t(UINT32_MAX) - 1;

    grOrderedRun(unsigned nx, unsigned ny);

    // Forgets the items and claims. With a depth limit, claims stop being
    // recorded once the longest chain passes it (the run would not pay on
    // threads; worthThreads says no): the serial run then costs no claims.
    void clear(size_t depthLimit = SIZE_MAX);
    // Starts the next item (numbered from 0); the claims that follow are its
    // own. False, and nothing started, once kMaxItems are held.
    bool beginItem();
    // Gcells of a box, clipped to the grid; an empty box claims none.
    void claimBox(int xlo, int ylo, int xhi, int yhi);
    void claimCell(int x, int y)
    {
        if (x >= 0 && y >= 0 && unsigned(x) < m_nx && unsigned(y) < m_ny)
            claimSlot(m_lastOfCell[size_t(x) * m_ny + size_t(y)]);
    }
    void claimKey(const void* key);

    size_t items() const { return m_depth.size(); }
    // The longest chain passed the depth limit: claims are no longer kept.
    bool overLimit() const { return m_overLimit; }
    // The longest chain of items each waiting for the one before: the
    // fewest steps any number of threads needs.
    size_t depth() const { return m_maxDepth; }
    // Threads pay for their hand-offs when there are enough items and, on
    // average, enough of them side by side at each step of the longest chain
    // (the figures as least(), below).
    bool worthThreads(size_t minItems, size_t minPerStep) const;

    // A pass's least item count (or items per step) for threads: its own
    // figure, or a lower floor that tests set so that small fixtures run on
    // threads (0 restores the passes' own figures). Process-wide.
    static void setTestFloor(size_t floor);
    static size_t least(size_t own);

    // Calls work(i) for every item, each after every item it waits for, on
    // the pool's threads and the calling one, earlier items first among those
    // ready. poll(done) runs on the calling thread only: before the first
    // item, between its items and about every 50 ms while it waits; when it returns false no further
    // item starts, the items under way finish and run returns false. When
    // work throws, no further item starts and the first exception reaches
    // the caller (as grPool::run).
    bool run(grPool& pool, const std::function<void(size_t)>& work, const std::function<bool(size_t)>& poll);

private:
    // Claims are made by the million: the common cases (a slot this item or
    // the item it last waited for holds) stay inline.
    void claimSlot(uint32_t& last)
    {
        const uint32_t self = uint32_t(m_depth.size());
        const uint32_t before = last;
        if (before == self || m_overLimit || self == 0)
            return;
        last = self;
        if (before != 0 && before != m_lastWait)
            addWait(before);
    }
    void addWait(uint32_t before);

    unsigned m_nx = 0;
    unsigned m_ny = 0;
    // Per gcell and per key: the last item that claimed it, plus one (0 none).
    std::vector<uint32_t> m_lastOfCell;
    std::unordered_map<const void*, uint32_t> m_lastOfKey;
    // The items each item waits for, item by item.
    std::vector<size_t> m_waitStart;
    std::vector<uint32_t> m_waits;
    // Per item: the length of the longest chain ending at it; and the item
    // (plus one) that last recorded it as a wait, to record it once.
    std::vector<uint32_t> m_depth;
    std::vector<uint32_t> m_recordedBy;
    // The item (plus one) the current item last waited for.
    uint32_t m_lastWait = 0;
    size_t m_maxDepth = 0;
    size_t m_depthLimit = SIZE_MAX;
    bool m_overLimit = false;
};
