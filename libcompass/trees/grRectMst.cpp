#include "grRectMst.h"

#include <algorithm>
#include <cstdint>
#include <cstddef>
#include <memory>
#include <numeric>

#include "grRadixSort.h"

namespace {

struct octantEdge {
    int64_t length;
    int a;
    int b;
};

// The calling thread's arrays, kept from one tree to the next: a large net's
// arrays are megabytes, and memory that fresh from the system costs a page
// fault per page each time, a share of the work that grows with the net.
// Arrays past kKeptBytes are given back after the tree.
// Ranks 0 .. n-1 with a point on each set one: a bit per rank and, above
// it, a bit per word of the level below that says the word is not empty, so
// that the next set rank downwards is a few word reads away. It does for the
// sweep what an ordered map would, without a node per point.
class octantRanks {
public:
    void reset(size_t n)
    {
        m_levels.clear();
        size_t bits = std::max<size_t>(n, 1);
        do {
            const size_t words = (bits + 63) / 64;
            m_levels.emplace_back(words, 0);
            bits = words;
        } while (bits > 1);
    }
    void set(size_t r)
    {
        for (std::vector<uint64_t>& level : m_levels) {
            const bool wasEmpty = level[r >> 6] == 0;
            level[r >> 6] |= uint64_t(1) << (r & 63);
            if (!wasEmpty)
                return;
            r >>= 6;
        }
    }
    void erase(size_t r)
    {
        for (std::vector<uint64_t>& level : m_levels) {
            level[r >> 6] &= ~(uint64_t(1) << (r & 63));
            if (level[r >> 6] != 0)
                return;
            r >>= 6;
        }
    }
    // The largest set rank <= r, or -1.
    int64_t atOrBelow(int64_t r) const
    {
        size_t depth = 0;
        // Up while the word holding r has nothing at or below it.
        for (;; ++depth) {
            if (r < 0)
                return -1;
            const uint64_t word = m_levels[depth][size_t(r) >> 6];
            const uint64_t mask = (r & 63) == 63 ? ~uint64_t(0) : (uint64_t(2) << (r & 63)) - 1;
            if ((word & mask) != 0) {
                r = (r & ~int64_t(63)) | (63 - __builtin_clzll(word & mask));
                break;
            }
            if (depth + 1 == m_levels.size())
                return -1;
            r = (r >> 6) - 1;
        }
        // Down through the highest set bit of each word.
        while (depth-- > 0) {
            const uint64_t word = m_levels[depth][size_t(r)];
            r = r * 64 + (63 - __builtin_clzll(word));
        }
        return r;
    }
    size_t bytes() const
    {
        size_t b = 0;
        for (const std::vector<uint64_t>& level : m_levels)
            b += level.capacity() * sizeof(uint64_t);
        return b;
    }

private:
    std::vector<std::vector<uint64_t>> m_levels;
};

struct octantSlot {
    int64_t x;
    int64_t y;
    int index;
};

struct octantWork {
    std::vector<int64_t> x, y, sx, sy;
    std::vector<uint64_t> packed, packedSpare;
    std::vector<int> order, orderSpare, parent, rank;
    std::vector<octantSlot> slot;
    std::vector<octantEdge> candidates, candidatesSpare;
    octantRanks waiting;

    size_t bytes() const
    {
        return (x.capacity() + y.capacity() + sx.capacity() + sy.capacity() + packed.capacity() +
                packedSpare.capacity()) *
                   sizeof(int64_t) +
               (order.capacity() + orderSpare.capacity() + parent.capacity() + rank.capacity()) * sizeof(int) +
               slot.capacity() * sizeof(octantSlot) +
               (candidates.capacity() + candidatesSpare.capacity()) * sizeof(octantEdge) + waiting.bytes();
    }
};
constexpr size_t kKeptBytes = size_t(64) << 20;
thread_local octantWork t_octantWork;
// Set while a tree uses t_octantWork: a poll that builds another tree on the
// same thread gets arrays of its own instead of overwriting the outer tree's.
thread_local bool t_octantBusy = false;

int octantRoot(std::vector<int>& parent, int i)
{
    while (parent[size_t(i)] != i) {
        parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
        i = parent[size_t(i)];
    }
    return i;
}

} // namespace

std::vector<std::pair<int, int>> grRectilinearMst(const std::vector<grPoint>& points,
                                                  const std::function<bool()>& poll)
{
    std::vector<std::pair<int, int>> tree;
    grRectilinearMst(points, tree, poll);
    return tree;
}

void grRectilinearMst(const std::vector<grPoint>& points, std::vector<std::pair<int, int>>& tree,
                      const std::function<bool()>& poll)
{
    tree.clear();
    const size_t n = points.size();
    if (n < 2)
        return;
    std::unique_ptr<octantWork> nested;
    if (t_octantBusy)
        nested = std::make_unique<octantWork>();
    octantWork& w = nested ? *nested : t_octantWork;
    struct release {
        octantWork& w;
        bool kept;
        ~release()
        {
            if (!kept)
                return;
            t_octantBusy = false;
            if (w.bytes() > kKeptBytes)
                w = octantWork();
        }
    } released{w, !nested};
    t_octantBusy = true;
    // Coordinates in 64 bits: the sweeps negate and add them.
    std::vector<int64_t>& x = w.x;
    std::vector<int64_t>& y = w.y;
    x.resize(n);
    y.resize(n);
    for (size_t i = 0; i < n; ++i) {
        x[i] = points[i].x;
        y[i] = points[i].y;
    }
    std::vector<int>& order = w.order;
    order.resize(n);
    std::vector<int64_t>& sx = w.sx;
    std::vector<int64_t>& sy = w.sy;
    sx.resize(n);
    sy.resize(n);
    std::vector<octantEdge>& candidates = w.candidates;
    candidates.clear();
    candidates.reserve(4 * n);
    // Each sweep visits the points by x + y and keeps, by -y, those still
    // waiting for their nearest neighbour in one octant; a point is that
    // neighbour for every waiting point it dominates there. Between sweeps the
    // plane is mirrored so the four sweeps cover the eight octants (an edge
    // found from either end serves both).
    for (int k = 0; k < 4; ++k) {
        if (poll && !poll())
            return;
        // By x + y, equal sums by index.
        int64_t low = INT64_MAX;
        for (size_t i = 0; i < n; ++i)
            low = std::min(low, x[i] + y[i]);
        grRadixOrder(n, order, w.packed, w.packedSpare, w.orderSpare,
                     [&](int i) { return uint64_t(x[size_t(i)] + y[size_t(i)] - low); });
        // The sweep reads the coordinates in its own order, from copies.
        for (size_t p = 0; p < n; ++p) {
            sx[p] = x[size_t(order[p])];
            sy[p] = y[size_t(order[p])];
        }
        // Ranks of the distinct y values, in sweep order: the waiting points
        // are kept by the rank of their y, at most one a rank (a later point
        // on the same row takes an earlier one's place).
        std::vector<int>& rank = w.rank;
        std::vector<octantSlot>& slot = w.slot;
        rank.resize(n);
        slot.resize(n);
        {
            int64_t lowY = INT64_MAX;
            for (size_t p = 0; p < n; ++p)
                lowY = std::min(lowY, sy[p]);
            std::vector<int>& byY = w.parent; // free until Kruskal
            grRadixOrder(n, byY, w.packed, w.packedSpare, w.orderSpare,
                         [&](int p) { return uint64_t(sy[size_t(p)] - lowY); });
            int r = -1;
            for (size_t at = 0; at < n; ++at) {
                if (at == 0 || sy[size_t(byY[at])] != sy[size_t(byY[at - 1])])
                    ++r;
                rank[size_t(byY[at])] = r;
            }
        }
        w.waiting.reset(n);
        // Waiting points from the row of p downwards, nearest row first.
        // A waiting point's coordinates and index sit at its rank: the
        // points looked at for one p are neighbours in that array.
        for (size_t p = 0; p < n; ++p) {
            const int i = order[p];
            for (int64_t r = w.waiting.atOrBelow(rank[p]); r >= 0; r = w.waiting.atOrBelow(r - 1)) {
                const octantSlot& q = slot[size_t(r)];
                const int64_t dx = sx[p] - q.x;
                const int64_t dy = sy[p] - q.y;
                if (dy > dx)
                    break;
                candidates.push_back({dx + dy, std::min(i, q.index), std::max(i, q.index)});
                w.waiting.erase(size_t(r));
            }
            slot[size_t(rank[p])] = octantSlot{sx[p], sy[p], i};
            w.waiting.set(size_t(rank[p]));
        }
        for (size_t i = 0; i < n; ++i) {
            if (k & 1)
                x[i] = -x[i];
            else
                std::swap(x[i], y[i]);
        }
    }
    if (poll && !poll())
        return;
    // Shorter first; equal lengths in the order the sweeps found them.
    grRadixSortBy(candidates, w.candidatesSpare, [](const octantEdge& e) { return uint64_t(e.length); });
    std::vector<int>& parent = w.parent;
    parent.resize(n);
    std::iota(parent.begin(), parent.end(), 0);
    tree.reserve(n - 1);
    for (const octantEdge& e : candidates) {
        const int ra = octantRoot(parent, e.a), rb = octantRoot(parent, e.b);
        if (ra == rb)
            continue;
        parent[size_t(ra)] = rb;
        tree.emplace_back(e.a, e.b);
        if (tree.size() + 1 == n)
            break;
    }
}
