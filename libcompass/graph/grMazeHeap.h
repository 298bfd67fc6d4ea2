#pragma once

#include <cstddef>
#include <utility>
#include <vector>

// The four-ary min-heap of the maze searches over (estimate, state): a
// smaller estimate first, and among equal estimates the smaller state, so
// that ties break the same way whatever the numbering's origin.
namespace grMazeHeap {

using Entry = std::pair<double, size_t>;

inline bool before(const Entry& a, const Entry& b)
{
    return a.first < b.first || (a.first == b.first && a.second < b.second);
}

inline void push(std::vector<Entry>& h, Entry e)
{
    size_t i = h.size();
    h.push_back(e);
    while (i > 0) {
        const size_t parent = (i - 1) / 4;
        if (!before(e, h[parent]))
            break;
        h[i] = h[parent];
        i = parent;
    }
    h[i] = e;
}

// The heap must not be empty.
inline Entry pop(std::vector<Entry>& h)
{
    const Entry top = h.front();
    const Entry last = h.back();
    h.pop_back();
    const size_t n = h.size();
    if (n == 0)
        return top;
    size_t i = 0;
    for (;;) {
        const size_t first = 4 * i + 1;
        if (first >= n)
            break;
        size_t best = first;
        const size_t end = first + 4 < n ? first + 4 : n;
        for (size_t c = first + 1; c < end; ++c)
            if (before(h[c], h[best]))
                best = c;
        if (!before(h[best], last))
            break;
        h[i] = h[best];
        i = best;
    }
    h[i] = last;
    return top;
}

} // namespace grMazeHeap
