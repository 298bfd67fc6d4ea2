#pragma once

#include <cstddef>
#include <functional>
#include <vector>

class grPool;

// Items searched on a pool's threads ahead of their commits, and committed
// one after another, in their order, on the calling thread. The searches do
// not wait for a round to end: while the calling thread commits item i, the
// pool searches the items after it, at most `window` items past the last
// commit. A search runs beside the commits and sees some of them; it is told
// how many commits had ended before it began, so that its commit can judge
// whether a later one changed what it read.
//
// One thread calls run; search runs on the pool's threads and, when it
// would otherwise wait, on the calling thread; commit runs on the calling
// thread only.
class grSearchAhead {
public:
    // search(k, slot, seen): item k into the slot (below the window) that
    // commit(k, slot) reads next; seen commits had ended before it began.
    using Search = std::function<void(size_t k, size_t slot, size_t seen)>;
    // commit(i, slot): false stops the run.
    using Commit = std::function<bool(size_t i, size_t slot)>;

    // At most window (at least 1) items searched and not yet committed.
    explicit grSearchAhead(size_t window);

    size_t window() const { return m_window; }

    // Searches and commits items 0 .. n - 1. Item k is searched only when
    // fewer than `window` items before it wait for their commits and, when
    // after[k] < k (after empty: none), after item after[k] was committed.
    // Returns false when commit answered false: no further item is searched
    // or committed, the searches under way end first. When search or commit
    // throws, no further item starts, every thread leaves, and the first
    // exception reaches the caller.
    bool run(grPool& pool, size_t n, const std::vector<size_t>& after, const Search& search,
             const Commit& commit);

    // Items whose search ran on the calling thread in the last run.
    size_t searchedByCaller() const { return m_byCaller; }

private:
    size_t m_window;
    size_t m_byCaller = 0;
};
