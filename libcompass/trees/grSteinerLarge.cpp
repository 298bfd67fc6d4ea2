#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "grRectMst.h"
#include "grSteiner.h"

namespace {

int64_t largeDistance(const grPoint& a, const grPoint& b)
{
    return std::abs(int64_t(a.x) - b.x) + std::abs(int64_t(a.y) - b.y);
}

int middleOf(int a, int b, int c)
{
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

uint64_t largeKey(const grPoint& p)
{
    return (uint64_t(uint32_t(p.x)) << 32) | uint32_t(p.y);
}

// Interleaved bits of the offsets from the lowest corner: near points get
// near numbers, which keeps the tree's walks in cache.
uint64_t mortonCode(uint32_t x, uint32_t y)
{
    uint64_t code = 0;
    for (int bit = 31; bit >= 0; --bit)
        code = (code << 2) | (uint64_t((x >> bit) & 1u) << 1) | ((y >> bit) & 1u);
    return code;
}

void dropNeighbour(std::vector<int>& list, int v)
{
    list.erase(std::find(list.begin(), list.end(), v));
}

// Edges met at one point that a move looks at: the pairs among more would
// make a point of huge degree quadratic.
constexpr size_t kLargeMoveFan = 12;

} // namespace

void grSteiner::generateLarge()
{
    const size_t n = m_numInput;
    // The work runs on the points in Morton order; local k is input
    // point inputOf[k].
    std::vector<int> inputOf(n);
    {
        int minX = INT_MAX, minY = INT_MAX;
        for (size_t i = 0; i < n; ++i) {
            minX = std::min(minX, m_points[i].x);
            minY = std::min(minY, m_points[i].y);
        }
        std::vector<std::pair<uint64_t, int>> codes(n);
        for (size_t i = 0; i < n; ++i)
            codes[i] = {mortonCode(uint32_t(int64_t(m_points[i].x) - minX), uint32_t(int64_t(m_points[i].y) - minY)),
                        int(i)};
        std::sort(codes.begin(), codes.end());
        for (size_t k = 0; k < n; ++k)
            inputOf[k] = codes[k].second;
    }
    std::vector<grPoint> pts(n);
    for (size_t k = 0; k < n; ++k)
        pts[k] = m_points[size_t(inputOf[k])];
    std::vector<std::vector<int>> adj(n);
    int64_t length = 0;
    for (const auto& [a, b] : grRectilinearMst(pts)) {
        adj[size_t(a)].push_back(b);
        adj[size_t(b)].push_back(a);
        length += largeDistance(pts[size_t(a)], pts[size_t(b)]);
    }
    m_initialLength = int(std::min<int64_t>(length, INT_MAX));
    if (!keepGoing())
        return;

    std::unordered_map<uint64_t, int> at;
    at.reserve(2 * n);
    for (size_t i = 0; i < n; ++i)
        at.emplace(largeKey(pts[i]), int(i));

    // Points whose edges may still improve, first in, first out; every
    // accepted move shortens the tree, and the work is capped besides.
    std::vector<int> queue(n);
    for (size_t i = 0; i < n; ++i)
        queue[i] = int(i);
    std::vector<char> queued(n, 1);
    size_t head = 0;
    const size_t budget = 16 * n + 64;
    size_t visits = 0;
    const auto push = [&](int v) {
        if (!queued[size_t(v)]) {
            queued[size_t(v)] = 1;
            queue.push_back(v);
        }
    };
    while (head < queue.size() && visits < budget) {
        if (++visits % 1024 == 0 && !keepGoing())
            return;
        const int v = queue[head++];
        queued[size_t(v)] = 0;
        const grPoint pv = pts[size_t(v)];
        const std::vector<int>& around = adj[size_t(v)];
        const size_t fan = std::min(around.size(), kLargeMoveFan);
        int64_t bestGain = 0;
        int bestA = -1, bestB = -1;
        grPoint bestS{0, 0};
        for (size_t i = 0; i < fan; ++i)
            for (size_t j = i + 1; j < fan; ++j) {
                const int a = around[i], b = around[j];
                const grPoint pa = pts[size_t(a)], pb = pts[size_t(b)];
                const grPoint s{middleOf(pv.x, pa.x, pb.x), middleOf(pv.y, pa.y, pb.y)};
                const int64_t gain = largeDistance(pv, pa) + largeDistance(pv, pb) - largeDistance(s, pv) -
                                     largeDistance(s, pa) - largeDistance(s, pb);
                if (gain <= bestGain)
                    continue;
                // A median on some other point of the tree would join the
                // tree to itself.
                const auto taken = at.find(largeKey(s));
                if (taken != at.end() && taken->second != a && taken->second != b)
                    continue;
                bestGain = gain;
                bestA = a;
                bestB = b;
                bestS = s;
            }
        if (bestGain <= 0)
            continue;
        length -= bestGain;
        const int a = bestA, b = bestB;
        if (bestS == pts[size_t(a)] || bestS == pts[size_t(b)]) {
            // One end is the median: hang the other on it instead of on v.
            const int hub = bestS == pts[size_t(a)] ? a : b;
            const int moved = hub == a ? b : a;
            dropNeighbour(adj[size_t(v)], moved);
            dropNeighbour(adj[size_t(moved)], v);
            adj[size_t(hub)].push_back(moved);
            adj[size_t(moved)].push_back(hub);
        } else {
            const int s = int(pts.size());
            pts.push_back(bestS);
            at.emplace(largeKey(bestS), s);
            adj.push_back({v, a, b});
            queued.push_back(0);
            dropNeighbour(adj[size_t(v)], a);
            dropNeighbour(adj[size_t(v)], b);
            adj[size_t(v)].push_back(s);
            for (const int e : {a, b}) {
                std::replace(adj[size_t(e)].begin(), adj[size_t(e)].end(), v, s);
            }
            push(s);
        }
        push(v);
        push(a);
        push(b);
    }

    // Steiner points of degree 1 go, those of degree 2 give way to one edge
    // between their neighbours (never longer); repeated, as a removal lowers
    // a neighbour's degree.
    std::vector<char> gone(pts.size(), 0);
    std::vector<int> check;
    for (size_t s = n; s < pts.size(); ++s)
        check.push_back(int(s));
    while (!check.empty()) {
        const int s = check.back();
        check.pop_back();
        if (gone[size_t(s)] || size_t(s) < n || adj[size_t(s)].size() > 2)
            continue;
        std::vector<int> around = adj[size_t(s)];
        for (const int e : around) {
            dropNeighbour(adj[size_t(e)], s);
            length -= largeDistance(pts[size_t(s)], pts[size_t(e)]);
        }
        if (around.size() == 2) {
            adj[size_t(around[0])].push_back(around[1]);
            adj[size_t(around[1])].push_back(around[0]);
            length += largeDistance(pts[size_t(around[0])], pts[size_t(around[1])]);
        }
        adj[size_t(s)].clear();
        gone[size_t(s)] = 1;
        for (const int e : around)
            check.push_back(e);
    }

    // Input points keep their places; the Steiner points follow in the order
    // they were made. The tree hangs from point 0.
    std::vector<int> index(pts.size(), -1);
    m_points.resize(n);
    for (size_t k = 0; k < n; ++k)
        index[k] = inputOf[k];
    for (size_t s = n; s < pts.size(); ++s)
        if (!gone[s]) {
            index[s] = int(m_points.size());
            m_points.push_back(pts[s]);
        }
    m_slots = unsigned(m_points.size()) + 1;
    m_points.resize(m_slots);
    m_tree.assign(m_slots, TreeNode{});
    m_degree.assign(m_slots, 0u);
    const int root = int(std::find(inputOf.begin(), inputOf.end(), 0) - inputOf.begin());
    std::vector<int> stack{root};
    std::vector<char> seen(pts.size(), 0);
    seen[size_t(root)] = 1;
    m_tree[0].parent = -1;
    m_tree[0].length = INT_MAX;
    while (!stack.empty()) {
        const int v = stack.back();
        stack.pop_back();
        for (const int w : adj[size_t(v)]) {
            if (seen[size_t(w)])
                continue;
            seen[size_t(w)] = 1;
            TreeNode& t = m_tree[size_t(index[size_t(w)])];
            t.parent = index[size_t(v)];
            t.length = int(std::min<int64_t>(largeDistance(pts[size_t(v)], pts[size_t(w)]), INT_MAX));
            stack.push_back(w);
        }
    }
    m_length = int(std::min<int64_t>(length, INT_MAX));
}
