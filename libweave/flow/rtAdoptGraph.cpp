// The graph of one net's adopted routing and its adjacency.

#include "rtAdoptGraph.h"

#include <algorithm>
#include <climits>

// Collects one net's wires and vias as points with dense numbers, then works out which points are
// neighbours. Segments and vias may be added in any order, since both get their end points through
// the same lookup and therefore share a node where they meet. Neighbours are a snapshot:
// buildAdjacency has to run after the last addition, and clear has to run before the next net.
void rtAdoptGraph::clear()
{
    nodes.clear();
    adjacency.clear();
    segments.clear();
    viaEdges.clear();
    source.clear();
    m_index.clear();
}

int rtAdoptGraph::node(int x, int y, int z)
{
    // The number offered is the next free position in nodes, so index and vector stay in step; a
    // known point keeps its old number.
    const auto ins = m_index.emplace(Key{x, y, z}, int(nodes.size()));
    if (ins.second)
        nodes.push_back(rtPoint3{x, y, z});
    return ins.first->second;
}

int rtAdoptGraph::find(int x, int y, int z) const
{
    const auto it = m_index.find(Key{x, y, z});
    return it == m_index.end() ? -1 : it->second;
}

void rtAdoptGraph::addSegment(int z, int x0, int y0, int x1, int y1)
{
    segments.push_back(Segment{z, x0, y0, x1, y1});
    node(x0, y0, z);
    node(x1, y1, z);
}

void rtAdoptGraph::addVia(int cut, int x, int y, int choice)
{
    rtRoutedPath::Via v;
    v.layer = cut;
    v.at = cdb::Point(x, y);
    v.variant = choice;
    source.vias.push_back(v);
    // Two separate statements, because the order of evaluating call arguments is unspecified and
    // the lower node must be numbered first.
    const int lo = node(x, y, cut);
    const int hi = node(x, y, cut + 1);
    viaEdges.emplace_back(lo, hi);
}

namespace {

// A line of one layer: a row (fixed y) or a column (fixed x).
struct adoptLineKey {
    int z = 0;
    int c = 0;
    friend bool operator==(const adoptLineKey& a, const adoptLineKey& b) { return a.z == b.z && a.c == b.c; }
};
struct adoptLineHash {
    // Widened first: in 32 bits the product would overflow from a coordinate of 2148 on.
    size_t operator()(const adoptLineKey& k) const { return size_t(int64_t(k.c) * 1000003 + k.z); }
};
// Per line, its nodes as (coordinate along the line, node), sorted.
using adoptLines = std::unordered_map<adoptLineKey, std::vector<std::pair<int, int>>, adoptLineHash>;

// With nodes at 0, 5 and 10, a run from 10 to 0 is swapped and links 0-5 and 5-10, not 0-10. Wires
// that cross where no node lies stay unjoined, and overlapping segments list a shared neighbour
// twice.
void adoptJoinRun(const std::vector<std::pair<int, int>>& line, int from, int to,
                  std::vector<std::vector<int>>& adjacency)
{
    if (from > to)
        std::swap(from, to);
    // INT_MIN sorts before every node number, so a node exactly at the start is included.
    auto it = std::lower_bound(line.begin(), line.end(), std::make_pair(from, INT_MIN));
    if (it == line.end() || it->first > to)
        return;
    int prev = it->second;
    for (++it; it != line.end() && it->first <= to; ++it) {
        if (it->second != prev) {
            adjacency[size_t(prev)].push_back(it->second);
            adjacency[size_t(it->second)].push_back(prev);
        }
        prev = it->second;
    }
}

} // namespace

void rtAdoptGraph::buildAdjacency()
{
    adjacency.assign(nodes.size(), {});
    adoptLines rows;
    adoptLines columns;
    // Only the lines some segment runs along need an index.
    for (const Segment& s : segments) {
        if (s.y0 == s.y1)
            rows.try_emplace(adoptLineKey{s.layer, s.y0});
        else
            columns.try_emplace(adoptLineKey{s.layer, s.x0});
    }
    // A node where a row and a column meet is filed under both, which is what links the two wires
    // there.
    for (size_t i = 0; i < nodes.size(); ++i) {
        const rtPoint3& p = nodes[i];
        auto r = rows.find(adoptLineKey{p.z, p.y});
        if (r != rows.end())
            r->second.emplace_back(p.x, int(i));
        auto c = columns.find(adoptLineKey{p.z, p.x});
        if (c != columns.end())
            c->second.emplace_back(p.y, int(i));
    }
    for (auto& kv : rows)
        std::sort(kv.second.begin(), kv.second.end());
    for (auto& kv : columns)
        std::sort(kv.second.begin(), kv.second.end());
    for (const Segment& s : segments) {
        if (s.y0 == s.y1)
            adoptJoinRun(rows[adoptLineKey{s.layer, s.y0}], s.x0, s.x1, adjacency);
        else
            adoptJoinRun(columns[adoptLineKey{s.layer, s.x0}], s.y0, s.y1, adjacency);
    }
    for (const std::pair<int, int>& e : viaEdges) {
        adjacency[size_t(e.first)].push_back(e.second);
        adjacency[size_t(e.second)].push_back(e.first);
    }
}
