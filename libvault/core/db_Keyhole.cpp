#include "db_Keyhole.h"

#include "db_Registry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <unordered_map>

namespace {

struct khNode {
    int x;
    int y;
    unsigned prev;
    unsigned next;
};

struct holeRef {
    int64_t hole;  // index in the input
    int x, y;      // start vertex
    int64_t start; // its index in the hole
};

// Drops vertices equal to the previous kept one, then closing vertices equal
// to the first. Vectors of different lengths are cut to the shorter one.
void khClean(std::vector<int>& x, std::vector<int>& y)
{
    const size_t n = std::min(x.size(), y.size());
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        if (kept > 0 && x[i] == x[kept - 1] && y[i] == y[kept - 1])
            continue;
        x[kept] = x[i];
        y[kept] = y[i];
        ++kept;
    }
    while (kept > 1 && x[kept - 1] == x[0] && y[kept - 1] == y[0])
        --kept;
    x.resize(kept);
    y.resize(kept);
}

// Twice the signed area, positive anticlockwise.
int64_t twiceArea(const std::vector<int>& x, const std::vector<int>& y)
{
    const size_t n = x.size();
    int64_t sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += int64_t(x[i]) * (int64_t(y[(i + 1) % n]) - y[(i + n - 1) % n]);
    return sum;
}

void reverseRing(std::vector<int>& x, std::vector<int>& y)
{
    std::reverse(x.begin(), x.end());
    std::reverse(y.begin(), y.end());
}

int64_t floorDiv(int64_t v, int64_t d)
{
    const int64_t q = v / d;
    return (v % d != 0 && v < 0) ? q - 1 : q;
}

// A uniform grid over the ring's edges; the edge of node i runs from node i
// to its next node. It only over-approximates: an edge stays listed in the
// cells it once covered.
class EdgeGrid {
public:
    EdgeGrid(const std::vector<khNode>& nodes, int64_t cell) : m_nodes(nodes), m_cell(cell) {}

    int64_t cellOf(int v) const { return floorDiv(v, m_cell); }
    int64_t cellSize() const { return m_cell; }

    void add(unsigned i)
    {
        const khNode& a = m_nodes[i];
        const khNode& b = m_nodes[a.next];
        const int64_t c0 = cellOf(std::min(a.x, b.x)), c1 = cellOf(std::max(a.x, b.x));
        const int64_t r0 = cellOf(std::min(a.y, b.y)), r1 = cellOf(std::max(a.y, b.y));
        const int64_t cols = c1 - c0 + 1, rows = r1 - r0 + 1;
        // A long edge would fill thousands of cells: it is examined on every search instead.
        if (cols >= kLargeCells || rows >= kLargeCells || cols * rows >= kLargeCells) {
            m_large.push_back(i);
            return;
        }
        for (int64_t r = r0; r <= r1; ++r) {
            std::set<int64_t>& occupied = m_rows[r];
            for (int64_t c = c0; c <= c1; ++c) {
                occupied.insert(c);
                m_cells[key(c, r)].push_back(i);
            }
        }
    }

    const std::vector<unsigned>& large() const { return m_large; }
    const std::set<int64_t>* row(int64_t r) const
    {
        const auto it = m_rows.find(r);
        return it == m_rows.end() ? nullptr : &it->second;
    }
    const std::vector<unsigned>& cell(int64_t c, int64_t r) const
    {
        static const std::vector<unsigned> none;
        const auto it = m_cells.find(key(c, r));
        return it == m_cells.end() ? none : it->second;
    }

private:
    static constexpr int64_t kLargeCells = 4097;

    static uint64_t key(int64_t c, int64_t r) { return (uint64_t(c) << 32) | uint32_t(r); }

    const std::vector<khNode>& m_nodes;
    int64_t m_cell;
    std::vector<unsigned> m_large;
    std::unordered_map<int64_t, std::set<int64_t>> m_rows;
    std::unordered_map<uint64_t, std::vector<unsigned>> m_cells;
};

constexpr unsigned kNone = std::numeric_limits<unsigned>::max();

// The nearest hit of the leftward ray from (X, Y): an edge crossed strictly
// between its ends, or one or more ring vertices (coincident copies made by
// earlier cuts) on the ray.
struct RayHit {
    int X, Y;
    double best = -std::numeric_limits<double>::infinity();
    unsigned bestEdge = kNone;
    std::vector<unsigned> candidates;

    void vertex(const std::vector<khNode>& nodes, unsigned v)
    {
        const double vx = nodes[v].x;
        if (nodes[v].x >= X)
            return;
        if (vx > best) {
            best = vx;
            bestEdge = kNone;
            candidates.assign(1, v);
        } else if (vx == best && bestEdge == kNone &&
                   std::find(candidates.begin(), candidates.end(), v) == candidates.end()) {
            candidates.push_back(v);
        }
    }

    void edge(const std::vector<khNode>& nodes, unsigned ai)
    {
        const khNode& a = nodes[ai];
        const khNode& b = nodes[a.next];
        if (a.y == b.y) {
            if (Y == a.y) {
                vertex(nodes, ai);
                vertex(nodes, a.next);
            }
            return;
        }
        if (Y < std::min(a.y, b.y) || Y > std::max(a.y, b.y))
            return;
        if (Y == a.y) {
            vertex(nodes, ai);
            return;
        }
        if (Y == b.y) {
            vertex(nodes, a.next);
            return;
        }
        const double xi = a.x + (double(b.x) - a.x) * (double(Y) - a.y) / (double(b.y) - a.y);
        if (xi < X && xi > best) {
            best = xi;
            bestEdge = ai;
            candidates.clear();
        }
    }
};

RayHit castRay(const std::vector<khNode>& nodes, const EdgeGrid& grid, int X, int Y)
{
    RayHit hit{X, Y, -std::numeric_limits<double>::infinity(), kNone, {}};
    for (unsigned i : grid.large())
        hit.edge(nodes, i);
    const int64_t r = grid.cellOf(Y);
    const std::set<int64_t>* occupied = grid.row(r);
    if (!occupied)
        return hit;
    // Columns from the ray's own leftwards; none further left can beat a hit
    // already at or right of its right border.
    auto it = occupied->upper_bound(grid.cellOf(X));
    while (it != occupied->begin()) {
        --it;
        const int64_t c = *it;
        if (hit.best >= double(c + 1) * double(grid.cellSize()))
            break;
        for (unsigned i : grid.cell(c, r))
            hit.edge(nodes, i);
    }
    return hit;
}

// Among coincident copies of a vertex, the copy whose corner the cut enters
// from the left side: the one whose turn and neighbours' heights let a
// leftward ray at its height pass between its edges.
unsigned chooseCopy(const std::vector<khNode>& nodes, const std::vector<unsigned>& candidates)
{
    for (unsigned ci : candidates) {
        const khNode& C = nodes[ci];
        const khNode& P = nodes[C.prev];
        const khNode& N = nodes[C.next];
        const int64_t c = (int64_t(N.x) - C.x) * (int64_t(P.y) - C.y) +
                          (int64_t(C.x) - P.x) * (int64_t(N.y) - C.y);
        if (c <= 0 ? (C.y < P.y || N.y < C.y) : (C.y < P.y && N.y < C.y))
            return ci;
    }
    return candidates.front();
}

} // namespace

bool cdbKeyhole(std::vector<int>& x, std::vector<int>& y,
                std::vector<std::pair<std::vector<int>, std::vector<int>>>& holes, unsigned* joinedCount)
{
    if (joinedCount)
        *joinedCount = 0;
    khClean(x, y);
    if (x.size() < 3)
        return false;

    const bool reversed = twiceArea(x, y) < 0;
    if (reversed)
        reverseRing(x, y);

    const unsigned n = unsigned(x.size());
    std::vector<khNode> nodes(n);
    for (unsigned i = 0; i < n; ++i)
        nodes[i] = {x[i], y[i], (i + n - 1) % n, (i + 1) % n};

    // The cell size follows the median hole, so that a typical cut crosses few cells.
    std::vector<int64_t> extents;
    for (auto& [hx, hy] : holes) {
        khClean(hx, hy);
        if (hx.size() < 3)
            continue;
        const auto [xmin, xmax] = std::minmax_element(hx.begin(), hx.end());
        const auto [ymin, ymax] = std::minmax_element(hy.begin(), hy.end());
        extents.push_back(std::max(int64_t(*xmax) - *xmin, int64_t(*ymax) - *ymin));
    }
    int64_t cell = 1;
    if (!extents.empty()) {
        const auto mid = extents.begin() + ptrdiff_t(extents.size() / 2);
        std::nth_element(extents.begin(), mid, extents.end());
        cell = *mid < 2 ? 1 : *mid;
    }

    EdgeGrid grid(nodes, cell);
    for (unsigned i = 0; i < n; ++i)
        grid.add(i);

    std::vector<holeRef> refs;
    for (size_t h = 0; h < holes.size(); ++h) {
        auto& [hx, hy] = holes[h];
        if (hx.size() < 3)
            continue;
        if (twiceArea(hx, hy) > 0)
            reverseRing(hx, hy);
        size_t start = 0;
        for (size_t i = 1; i < hx.size(); ++i)
            if (hx[i] < hx[start] || (hx[i] == hx[start] && hy[i] < hy[start]))
                start = i;
        refs.push_back({int64_t(h), hx[start], hy[start], int64_t(start)});
    }
    std::sort(refs.begin(), refs.end(), [](const holeRef& a, const holeRef& b) {
        if (a.x != b.x)
            return a.x < b.x;
        if (a.y != b.y)
            return a.y < b.y;
        return a.hole < b.hole;
    });

    bool joined = true;
    for (const holeRef& ref : refs) {
        const RayHit hit = castRay(nodes, grid, ref.x, ref.y);

        unsigned q;
        if (hit.bestEdge != kNone) {
            const unsigned a = hit.bestEdge;
            const unsigned b = nodes[a].next;
            const int e = int(std::lround(hit.best));
            if (nodes[a].x == e && nodes[a].y == ref.y) {
                q = a;
            } else if (nodes[b].x == e && nodes[b].y == ref.y) {
                q = b;
            } else {
                q = unsigned(nodes.size());
                nodes.push_back({e, ref.y, a, b});
                nodes[a].next = q;
                nodes[b].prev = q;
                grid.add(q);
            }
        } else if (hit.candidates.empty()) {
            db::warn("No edge found for cutpoint at %d, %d\n", ref.x, ref.y);
            joined = false;
            continue;
        } else {
            q = chooseCopy(nodes, hit.candidates);
        }

        // Q -> hole start -> ... round the hole ... -> hole start -> Q' -> Q's old next.
        const std::vector<int>& hx = holes[size_t(ref.hole)].first;
        const std::vector<int>& hy = holes[size_t(ref.hole)].second;
        const size_t m = hx.size();
        const unsigned first = unsigned(nodes.size());
        const unsigned oldNext = nodes[q].next;
        for (size_t k = 0; k <= m; ++k) {
            const size_t v = (size_t(ref.start) + k) % m;
            const unsigned self = unsigned(nodes.size());
            nodes.push_back({hx[v], hy[v], k == 0 ? q : self - 1, self + 1});
        }
        const unsigned copy = unsigned(nodes.size());
        nodes.push_back({nodes[q].x, nodes[q].y, copy - 1, oldNext});
        nodes[q].next = first;
        nodes[oldNext].prev = copy;
        grid.add(q);
        for (unsigned i = first; i <= copy; ++i)
            grid.add(i);
        if (joinedCount)
            ++*joinedCount;
    }

    x.clear();
    y.clear();
    unsigned i = 0;
    for (size_t steps = 0; steps <= nodes.size(); ++steps) {
        x.push_back(nodes[i].x);
        y.push_back(nodes[i].y);
        i = nodes[i].next;
        if (i == 0)
            break;
    }
    if (reversed)
        reverseRing(x, y);
    return joined;
}
