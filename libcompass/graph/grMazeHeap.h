#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

// The four-ary min-heap of the maze searches over (estimate, state): a
// smaller estimate first, and among equal estimates the smaller state, so
// that ties break the same way whatever the numbering's origin.
namespace grMazeHeap {

using Entry = std::pair<double, size_t>;

// The heap's order as one unsigned 128-bit number: the estimate's bits made
// to sort as the numbers do (a negative zero taken as zero), then the state.
// The router's estimates are numbers (its options are checked, its costs
// bounded), but the graph's searches take costs from any caller: every NaN,
// whatever its sign bit, goes after +infinity, so that push and pop keep one
// order whatever they are given.
inline unsigned __int128 orderKey(const Entry& e)
{
    const double f = e.first + 0.0;
    uint64_t u;
    std::memcpy(&u, &f, sizeof u);
    u = (u >> 63) ? ~u : (u | (uint64_t(1) << 63));
    u = f == f ? u : ~uint64_t(0);
    return (unsigned __int128)u << 64 | uint64_t(e.second);
}

inline void push(std::vector<Entry>& h, Entry e)
{
    size_t i = h.size();
    h.push_back(e);
    const unsigned __int128 key = orderKey(e);
    while (i > 0) {
        const size_t parent = (i - 1) / 4;
        if (!(key < orderKey(h[parent])))
            break;
        h[i] = h[parent];
        i = parent;
    }
    h[i] = e;
}

// The heap must not be empty. The smallest of a node's children is picked
// without branches: which child wins is what the search cannot predict.
inline Entry pop(std::vector<Entry>& h)
{
    const Entry top = h.front();
    const Entry last = h.back();
    h.pop_back();
    const size_t n = h.size();
    if (n == 0)
        return top;
    Entry* const d = h.data();
    const unsigned __int128 lastKey = orderKey(last);
    size_t i = 0;
    for (;;) {
        const size_t first = 4 * i + 1;
        if (first >= n)
            break;
        size_t best = first;
        unsigned __int128 bk = orderKey(d[first]);
        const size_t end = first + 4 < n ? first + 4 : n;
        for (size_t c = first + 1; c < end; ++c) {
            const unsigned __int128 k = orderKey(d[c]);
            const uint64_t take = -uint64_t(k < bk);
            best = (c & take) | (best & ~take);
            bk = k < bk ? k : bk;
        }
        if (bk >= lastKey)
            break;
        d[i] = d[best];
        i = best;
    }
    d[i] = last;
    return top;
}

} // namespace grMazeHeap
