#include "grRectMst.h"

#include <algorithm>
#include <cstdint>
#include <cstddef>
#include <map>
#include <numeric>

namespace {

struct octantEdge {
    int64_t length;
    int a;
    int b;
};

// Stable LSD radix sort of items by key(item), 8 bits a pass, as many passes
// as the largest key needs: linear, where a comparison sort would add the
// log factor that dominates large nets.
template <class T, class Key>
void radixSortBy(std::vector<T>& items, std::vector<T>& spare, Key key)
{
    uint64_t largest = 0;
    for (const T& t : items)
        largest = std::max<uint64_t>(largest, key(t));
    spare.resize(items.size());
    for (int shift = 0; shift < 64 && (largest >> shift) != 0; shift += 8) {
        size_t count[257] = {};
        for (const T& t : items)
            ++count[((key(t) >> shift) & 255u) + 1];
        for (size_t d = 1; d < 257; ++d)
            count[d] += count[d - 1];
        for (const T& t : items)
            spare[count[(key(t) >> shift) & 255u]++] = t;
        items.swap(spare);
    }
}

// The calling thread's arrays, kept from one tree to the next: a large net's
// arrays are megabytes, and memory that fresh from the system costs a page
// fault per page each time, a share of the work that grows with the net.
// Arrays past kKeptBytes are given back after the tree.
struct octantWork {
    std::vector<int64_t> x, y, sx, sy;
    std::vector<int> order, orderSpare, parent;
    std::vector<octantEdge> candidates, candidatesSpare;

    size_t bytes() const
    {
        return (x.capacity() + y.capacity() + sx.capacity() + sy.capacity()) * sizeof(int64_t) +
               (order.capacity() + orderSpare.capacity() + parent.capacity()) * sizeof(int) +
               (candidates.capacity() + candidatesSpare.capacity()) * sizeof(octantEdge);
    }
};
constexpr size_t kKeptBytes = size_t(64) << 20;
thread_local octantWork t_octantWork;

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
    const size_t n = points.size();
    if (n < 2)
        return tree;
    octantWork& w = t_octantWork;
    struct release {
        octantWork& w;
        ~release()
        {
            if (w.bytes() > kKeptBytes)
                w = octantWork();
        }
    } released{w};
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
            return tree;
        // By x + y, equal sums by index.
        int64_t low = INT64_MAX;
        for (size_t i = 0; i < n; ++i)
            low = std::min(low, x[i] + y[i]);
        std::iota(order.begin(), order.end(), 0);
        radixSortBy(order, w.orderSpare, [&](int i) { return uint64_t(x[size_t(i)] + y[size_t(i)] - low); });
        // The sweep reads the coordinates in its own order, from copies.
        for (size_t p = 0; p < n; ++p) {
            sx[p] = x[size_t(order[p])];
            sy[p] = y[size_t(order[p])];
        }
        std::map<int64_t, size_t> waiting;
        for (size_t p = 0; p < n; ++p) {
            for (auto it = waiting.lower_bound(-sy[p]); it != waiting.end(); it = waiting.erase(it)) {
                const size_t q = it->second;
                const int64_t dx = sx[p] - sx[q];
                const int64_t dy = sy[p] - sy[q];
                if (dy > dx)
                    break;
                const int i = order[p], j = order[q];
                candidates.push_back({dx + dy, std::min(i, j), std::max(i, j)});
            }
            waiting[-sy[p]] = p;
        }
        for (size_t i = 0; i < n; ++i) {
            if (k & 1)
                x[i] = -x[i];
            else
                std::swap(x[i], y[i]);
        }
    }
    if (poll && !poll())
        return tree;
    // Shorter first; equal lengths in the order the sweeps found them.
    radixSortBy(candidates, w.candidatesSpare, [](const octantEdge& e) { return uint64_t(e.length); });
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
    return tree;
}
