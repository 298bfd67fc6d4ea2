#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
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

// The tree's adjacency in one array, a fixed number of slots per point, so
// that a large tree's walks stay in few cache lines.
struct largeAdjacency {
    size_t stride = 8;
    std::vector<int> slot;
    std::vector<int> count;

    int* begin(int v) { return slot.data() + size_t(v) * stride; }
    int size(int v) const { return count[size_t(v)]; }
    bool full(int v) const { return size_t(count[size_t(v)]) >= stride; }
    void addPoint()
    {
        slot.resize(slot.size() + stride, -1);
        count.push_back(0);
    }
    void add(int v, int w) { begin(v)[count[size_t(v)]++] = w; }
    void drop(int v, int w)
    {
        int* b = begin(v);
        int* e = b + count[size_t(v)];
        std::copy(std::find(b, e, w) + 1, e, std::find(b, e, w));
        --count[size_t(v)];
    }
    void rename(int v, int from, int to)
    {
        int* b = begin(v);
        std::replace(b, b + count[size_t(v)], from, to);
    }
};

// Point to its first index, open addressing; grows at half full.
class largePointIndex {
public:
    explicit largePointIndex(size_t expected)
    {
        size_t c = 16;
        while (c < 2 * expected)
            c *= 2;
        m_keys.assign(c, 0);
        m_values.assign(c, -1);
    }
    int find(uint64_t key) const
    {
        for (size_t i = slotOf(key);; i = (i + 1) & (m_keys.size() - 1)) {
            if (m_values[i] < 0)
                return -1;
            if (m_keys[i] == key)
                return m_values[i];
        }
    }
    // Keeps the first value of a key.
    void insert(uint64_t key, int value)
    {
        if (2 * (m_used + 1) > m_keys.size())
            grow();
        for (size_t i = slotOf(key);; i = (i + 1) & (m_keys.size() - 1)) {
            if (m_values[i] < 0) {
                m_keys[i] = key;
                m_values[i] = value;
                ++m_used;
                return;
            }
            if (m_keys[i] == key)
                return;
        }
    }

private:
    size_t slotOf(uint64_t key) const
    {
        return size_t((key * 0x9E3779B97F4A7C15ull) >> 17) & (m_keys.size() - 1);
    }
    void grow()
    {
        std::vector<uint64_t> keys;
        std::vector<int> values;
        keys.swap(m_keys);
        values.swap(m_values);
        m_keys.assign(2 * keys.size(), 0);
        m_values.assign(2 * keys.size(), -1);
        m_used = 0;
        for (size_t i = 0; i < keys.size(); ++i)
            if (values[i] >= 0)
                insert(keys[i], values[i]);
    }

    std::vector<uint64_t> m_keys;
    std::vector<int> m_values;
    size_t m_used = 0;
};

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
    const std::vector<std::pair<int, int>> mst = grRectilinearMst(pts, [this] { return keepGoing(); });
    if (m_abandoned)
        return;
    largeAdjacency adj;
    {
        std::vector<int> degree(n, 0);
        for (const auto& [a, b] : mst) {
            ++degree[size_t(a)];
            ++degree[size_t(b)];
        }
        const int most = n ? *std::max_element(degree.begin(), degree.end()) : 0;
        adj.stride = std::max<size_t>(8, size_t(most) + 1);
    }
    for (size_t i = 0; i < n; ++i)
        adj.addPoint();
    int64_t length = 0;
    for (const auto& [a, b] : mst) {
        adj.add(a, b);
        adj.add(b, a);
        length += largeDistance(pts[size_t(a)], pts[size_t(b)]);
    }
    m_initialLength = int(std::min<int64_t>(length, INT_MAX));
    if (!keepGoing())
        return;

    largePointIndex at(2 * n);
    for (size_t i = 0; i < n; ++i)
        at.insert(largeKey(pts[i]), int(i));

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
        const int* around = adj.begin(v);
        const size_t fan = std::min(size_t(adj.size(v)), kLargeMoveFan);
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
                const int taken = at.find(largeKey(s));
                if (taken >= 0 && taken != a && taken != b)
                    continue;
                // A point with every slot used takes no further edge.
                if ((s == pa && adj.full(a)) || (s == pb && adj.full(b)))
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
            adj.drop(v, moved);
            adj.drop(moved, v);
            adj.add(hub, moved);
            adj.add(moved, hub);
        } else {
            const int s = int(pts.size());
            pts.push_back(bestS);
            at.insert(largeKey(bestS), s);
            adj.addPoint();
            adj.add(s, v);
            adj.add(s, a);
            adj.add(s, b);
            queued.push_back(0);
            adj.drop(v, a);
            adj.drop(v, b);
            adj.add(v, s);
            adj.rename(a, v, s);
            adj.rename(b, v, s);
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
        if (gone[size_t(s)] || size_t(s) < n || adj.size(s) > 2)
            continue;
        const std::vector<int> around(adj.begin(s), adj.begin(s) + adj.size(s));
        for (const int e : around) {
            adj.drop(e, s);
            length -= largeDistance(pts[size_t(s)], pts[size_t(e)]);
        }
        if (around.size() == 2) {
            // Each neighbour lost s, so has a free slot for the other.
            adj.add(around[0], around[1]);
            adj.add(around[1], around[0]);
            length += largeDistance(pts[size_t(around[0])], pts[size_t(around[1])]);
        }
        adj.count[size_t(s)] = 0;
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
        for (int k = 0; k < adj.size(v); ++k) {
            const int w = adj.begin(v)[k];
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
