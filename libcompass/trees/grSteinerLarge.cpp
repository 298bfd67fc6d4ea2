#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "grRadixSort.h"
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

// The bits of v at the even positions of the result.
uint64_t spreadBits(uint32_t v)
{
    uint64_t x = v;
    x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
    x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;
    x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0Full;
    x = (x | (x << 2)) & 0x3333333333333333ull;
    x = (x | (x << 1)) & 0x5555555555555555ull;
    return x;
}

// Interleaved bits of the offsets from the lowest corner: near points get
// near numbers, which keeps the tree's walks in cache.
uint64_t mortonCode(uint32_t x, uint32_t y)
{
    return (spreadBits(x) << 1) | spreadBits(y);
}

// The position of code among the sorted codes, or -1: searched outwards from
// a hint, in steps that double, so that a code near the hint (a point near
// the hint's, mostly) costs a few reads in cache rather than a search of all.
int findCode(const std::vector<std::pair<uint64_t, int>>& codes, uint64_t code, size_t hint)
{
    const size_t n = codes.size();
    if (n == 0)
        return -1;
    hint = std::min(hint, n - 1);
    const auto less = [](const std::pair<uint64_t, int>& c, uint64_t v) { return c.first < v; };
    size_t lo = 0, hi = n; // the code, if there, is in [lo, hi)
    if (codes[hint].first < code) {
        size_t step = 1;
        lo = hint + 1;
        while (lo + step <= n && codes[lo + step - 1].first < code) {
            lo += step;
            step *= 2;
        }
        hi = std::min(n, lo + step);
    } else {
        size_t step = 1;
        hi = hint + 1;
        while (hi > step && codes[hi - step - 1].first >= code) {
            hi -= step;
            step *= 2;
        }
        lo = hi > step ? hi - step - 1 : 0;
    }
    const auto it = std::lower_bound(codes.begin() + std::ptrdiff_t(lo), codes.begin() + std::ptrdiff_t(hi), code, less);
    return it != codes.begin() + std::ptrdiff_t(hi) && it->first == code ? int(it - codes.begin()) : -1;
}

// The tree's adjacency in one array, a fixed number of slots per point, so
// that a large tree's walks stay in few cache lines.
struct largeAdjacency {
    size_t stride = 8;
    std::vector<int> slot;
    std::vector<int> count;

    // No points, room for `expected` before the arrays grow.
    void reset(size_t slotsPerPoint, size_t expected)
    {
        stride = slotsPerPoint;
        slot.clear();
        count.clear();
        slot.reserve(expected * stride);
        count.reserve(expected);
    }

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

// Point to its first index, open addressing; grows at half full. Key and
// value share a slot: a probe is one cache line, not two.
class largePointIndex {
public:
    void reset(size_t expected)
    {
        size_t c = 16;
        while (c < 2 * expected)
            c *= 2;
        m_slots.assign(c, entry{0, -1});
        m_used = 0;
    }
    int find(uint64_t key) const
    {
        for (size_t i = slotOf(key);; i = (i + 1) & (m_slots.size() - 1)) {
            if (m_slots[i].value < 0)
                return -1;
            if (m_slots[i].key == key)
                return m_slots[i].value;
        }
    }
    // Keeps the first value of a key.
    void insert(uint64_t key, int value)
    {
        if (2 * (m_used + 1) > m_slots.size())
            grow();
        for (size_t i = slotOf(key);; i = (i + 1) & (m_slots.size() - 1)) {
            if (m_slots[i].value < 0) {
                m_slots[i] = entry{key, value};
                ++m_used;
                return;
            }
            if (m_slots[i].key == key)
                return;
        }
    }
    size_t bytes() const { return m_slots.capacity() * sizeof(entry); }

private:
    struct entry {
        uint64_t key;
        int value;
    };
    size_t slotOf(uint64_t key) const
    {
        return size_t((key * 0x9E3779B97F4A7C15ull) >> 17) & (m_slots.size() - 1);
    }
    void grow()
    {
        std::vector<entry> old(2 * m_slots.size(), entry{0, -1});
        old.swap(m_slots);
        m_used = 0;
        for (const entry& e : old)
            if (e.value >= 0)
                insert(e.key, e.value);
    }

    std::vector<entry> m_slots;
    size_t m_used = 0;
};

// The calling thread's arrays, kept from one large tree to the next: memory
// fresh from the system costs a page fault a page each time, a share of the
// work that grows with the net. More than kLargeKeptBytes is given back after
// the tree.
struct largeWork {
    std::vector<std::pair<uint64_t, int>> codes, codesSpare;
    std::vector<int> inputOf, degree, queue, check, index, stack;
    std::vector<std::pair<int, int>> mst;
    std::vector<char> queued, gone, seen;
    std::vector<grPoint> pts;
    largeAdjacency adj;
    largePointIndex at;

    size_t bytes() const
    {
        return (codes.capacity() + codesSpare.capacity()) * sizeof(std::pair<uint64_t, int>) +
               (inputOf.capacity() + degree.capacity() + queue.capacity() + check.capacity() + index.capacity() +
                stack.capacity() + 2 * mst.capacity() + adj.slot.capacity() + adj.count.capacity()) *
                   sizeof(int) +
               queued.capacity() + gone.capacity() + seen.capacity() + pts.capacity() * sizeof(grPoint) +
               at.bytes();
    }
};
constexpr size_t kLargeKeptBytes = size_t(64) << 20;
thread_local largeWork t_largeWork;
// Set while a tree uses t_largeWork: a poll that builds another large tree on
// the same thread gets arrays of its own instead of overwriting these.
thread_local bool t_largeBusy = false;

// Edges met at one point that a move looks at: the pairs among more would
// make a point of huge degree quadratic.
constexpr size_t kLargeMoveFan = 12;

} // namespace

void grSteiner::generateLarge()
{
    const size_t n = m_numInput;
    std::unique_ptr<largeWork> nested;
    if (t_largeBusy)
        nested = std::make_unique<largeWork>();
    largeWork& w = nested ? *nested : t_largeWork;
    struct release {
        largeWork& w;
        bool kept;
        ~release()
        {
            if (!kept)
                return;
            t_largeBusy = false;
            if (w.bytes() > kLargeKeptBytes)
                w = largeWork();
        }
    } released{w, !nested};
    t_largeBusy = true;
    // The work runs on the points in Morton order; local k is input
    // point inputOf[k].
    std::vector<int>& inputOf = w.inputOf;
    inputOf.resize(n);
    int minX = INT_MAX, minY = INT_MAX;
    for (size_t i = 0; i < n; ++i) {
        minX = std::min(minX, m_points[i].x);
        minY = std::min(minY, m_points[i].y);
    }
    // Every point the work makes lies in the inputs' box: codes of
    // offsets from its lowest corner serve for them too.
    const auto codeOf = [minX, minY](const grPoint& p) {
        return mortonCode(uint32_t(int64_t(p.x) - minX), uint32_t(int64_t(p.y) - minY));
    };
    std::vector<std::pair<uint64_t, int>>& codes = w.codes;
    {
        codes.resize(n);
        for (size_t i = 0; i < n; ++i)
            codes[i] = {codeOf(m_points[i]), int(i)};
        // Distinct points have distinct codes; equal ones stay in input order.
        grRadixSortBy(codes, w.codesSpare, [](const std::pair<uint64_t, int>& c) { return c.first; });
        for (size_t k = 0; k < n; ++k)
            inputOf[k] = codes[k].second;
    }
    std::vector<grPoint>& pts = w.pts;
    pts.resize(n);
    for (size_t k = 0; k < n; ++k)
        pts[k] = m_points[size_t(inputOf[k])];
    std::vector<std::pair<int, int>>& mst = w.mst;
    grRectilinearMst(pts, mst, [this] { return keepGoing(); });
    if (m_abandoned)
        return;
    largeAdjacency& adj = w.adj;
    {
        std::vector<int>& degree = w.degree;
        degree.assign(n, 0);
        for (const auto& [a, b] : mst) {
            ++degree[size_t(a)];
            ++degree[size_t(b)];
        }
        const int most = n ? *std::max_element(degree.begin(), degree.end()) : 0;
        // Room for as many Steiner points as inputs before the arrays grow.
        adj.reset(std::max<size_t>(8, size_t(most) + 1), 2 * n);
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

    // The inputs are found by their codes (in Morton order, as the points);
    // the Steiner points, made as the work goes, by their places.
    largePointIndex& at = w.at;
    at.reset(n / 4 + 16);
    const auto pointAt = [&](const grPoint& p, size_t hint) {
        const int input = findCode(codes, codeOf(p), hint);
        return input >= 0 ? input : at.find(largeKey(p));
    };

    // Points whose edges may still improve, first in, first out; every
    // accepted move shortens the tree, and the work is capped besides.
    std::vector<int>& queue = w.queue;
    queue.resize(n);
    for (size_t i = 0; i < n; ++i)
        queue[i] = int(i);
    std::vector<char>& queued = w.queued;
    queued.assign(n, 1);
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
                const int taken = pointAt(s, size_t(v) < n ? size_t(v) : size_t(std::min(a, b)));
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
    std::vector<char>& gone = w.gone;
    gone.assign(pts.size(), 0);
    std::vector<int>& check = w.check;
    check.clear();
    for (size_t s = n; s < pts.size(); ++s)
        check.push_back(int(s));
    while (!check.empty()) {
        const int s = check.back();
        check.pop_back();
        if (gone[size_t(s)] || size_t(s) < n || adj.size(s) > 2)
            continue;
        const int degree = adj.size(s);
        const int around[2] = {degree > 0 ? adj.begin(s)[0] : -1, degree > 1 ? adj.begin(s)[1] : -1};
        for (int k = 0; k < degree; ++k) {
            adj.drop(around[k], s);
            length -= largeDistance(pts[size_t(s)], pts[size_t(around[k])]);
        }
        if (degree == 2) {
            // Each neighbour lost s, so has a free slot for the other.
            adj.add(around[0], around[1]);
            adj.add(around[1], around[0]);
            length += largeDistance(pts[size_t(around[0])], pts[size_t(around[1])]);
        }
        adj.count[size_t(s)] = 0;
        gone[size_t(s)] = 1;
        for (int k = 0; k < degree; ++k)
            check.push_back(around[k]);
    }

    // Input points keep their places; the Steiner points follow in the order
    // they were made. The tree hangs from point 0.
    std::vector<int>& index = w.index;
    index.assign(pts.size(), -1);
    size_t kept = n;
    for (size_t s = n; s < pts.size(); ++s)
        kept += gone[s] ? 0 : 1;
    m_points.reserve(kept + 1);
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
    // The edges straight from the walk, each point's to its parent in point
    // order, as extractEdges gives a small net's: the root is point 0, so
    // point i's edge is edge i - 1. A large tree keeps no m_tree (a megabyte
    // of fresh memory a tree, and nothing reads it).
    m_tree.clear();
    m_edges.assign(m_slots - 2, GeomTreeEdge{});
    const int root = int(std::find(inputOf.begin(), inputOf.end(), 0) - inputOf.begin());
    std::vector<int>& stack = w.stack;
    stack.assign(1, root);
    std::vector<char>& seen = w.seen;
    seen.assign(pts.size(), 0);
    seen[size_t(root)] = 1;
    while (!stack.empty()) {
        const int v = stack.back();
        stack.pop_back();
        for (int k = 0; k < adj.size(v); ++k) {
            const int u = adj.begin(v)[k];
            if (seen[size_t(u)])
                continue;
            seen[size_t(u)] = 1;
            m_edges[size_t(index[size_t(u)]) - 1] = GeomTreeEdge{pts[size_t(u)], pts[size_t(v)]};
            stack.push_back(u);
        }
    }
    m_length = int(std::min<int64_t>(length, INT_MAX));
}
