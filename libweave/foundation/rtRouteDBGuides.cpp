// The route guide file: per net its name, "(", one line "x1 y1 x2 y2 layer"
// per rectangle and layer, and ")". The reader turns each listed net's
// rectangles into a gnode tree that replaces the global route's tree.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <new>
#include <queue>
#include <string_view>
#include <unordered_map>

#include "db_Net.h"
#include "db_Registry.h"
#include "kiv_savefile.h"
#include "rtMessages.h"
#include "rtRouteDB.h"
#include "rtTech.h"

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// A name the reader would take back whole and as a name: not empty, no blank
// anywhere, and not opening with a parenthesis.
bool writableName(const char* name)
{
    if (!name || !*name || *name == '(' || *name == ')')
        return false;
    for (const char* c = name; *c; ++c)
        if (isBlank(*c))
            return false;
    return true;
}

void appendInt(std::string& out, int v)
{
    char buffer[16];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    (void)ec;
    out.append(buffer, end);
}

// A rectangle of a net snapped to gcells, on a router layer.
struct gcellRect {
    int c0, r0, c1, r1, z;
};

// uint64 -> uint32 with open addressing, for the reader's per-net maps: it
// keeps its storage from net to net, and clearing costs what was added.
class flatIndex {
public:
    static constexpr uint64_t none = UINT64_MAX;

    void clear()
    {
        for (uint32_t slot : m_used)
            m_keys[slot] = none;
        m_used.clear();
    }
    const uint32_t* find(uint64_t key) const
    {
        if (m_keys.empty())
            return nullptr;
        for (size_t slot = hash(key);; slot = (slot + 1) & m_mask) {
            if (m_keys[slot] == key)
                return &m_values[slot];
            if (m_keys[slot] == none)
                return nullptr;
        }
    }
    // The value under key, set to value first when key is new.
    uint32_t& at(uint64_t key, uint32_t value, bool& added)
    {
        if (2 * (m_used.size() + 1) > m_keys.size())
            grow();
        size_t slot = hash(key);
        for (; m_keys[slot] != none; slot = (slot + 1) & m_mask)
            if (m_keys[slot] == key) {
                added = false;
                return m_values[slot];
            }
        m_keys[slot] = key;
        m_values[slot] = value;
        m_used.push_back(uint32_t(slot));
        added = true;
        return m_values[slot];
    }

private:
    size_t hash(uint64_t key) const { return size_t((key * 0x9e3779b97f4a7c15ull) >> 20) & m_mask; }
    void grow()
    {
        std::vector<uint64_t> keys(std::max<size_t>(64, 2 * m_keys.size()), none);
        std::vector<uint32_t> values(keys.size());
        std::vector<uint32_t> used;
        used.reserve(m_used.size() + 1);
        m_mask = keys.size() - 1;
        for (uint32_t old : m_used) {
            size_t slot = hash(m_keys[old]);
            while (keys[slot] != none)
                slot = (slot + 1) & m_mask;
            keys[slot] = m_keys[old];
            values[slot] = m_values[old];
            used.push_back(uint32_t(slot));
        }
        m_keys.swap(keys);
        m_values.swap(values);
        m_used.swap(used);
    }

    std::vector<uint64_t> m_keys;
    std::vector<uint32_t> m_values;
    std::vector<uint32_t> m_used;
    size_t m_mask = 0;
};

// A 64-bit integer of the line at pos (blanks first): an optional sign and
// digits; beyond 64 bits it saturates. False when no digit follows.
bool readInt64(std::string_view line, size_t& pos, int64_t& out)
{
    while (pos < line.size() && isBlank(line[pos]))
        ++pos;
    bool negative = false;
    if (pos < line.size() && (line[pos] == '-' || line[pos] == '+'))
        negative = line[pos++] == '-';
    const size_t digits = pos;
    uint64_t v = 0;
    bool over = false;
    while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') {
        const unsigned d = unsigned(line[pos++] - '0');
        if (v > (UINT64_MAX - d) / 10)
            over = true;
        else
            v = v * 10 + d;
    }
    if (pos == digits)
        return false;
    if (negative)
        out = over || v > uint64_t(INT64_MAX) + 1 ? INT64_MIN : int64_t(0 - v);
    else
        out = over || v > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(v);
    return true;
}

std::string_view readToken(std::string_view line, size_t& pos)
{
    while (pos < line.size() && isBlank(line[pos]))
        ++pos;
    const size_t begin = pos;
    while (pos < line.size() && !isBlank(line[pos]))
        ++pos;
    return line.substr(begin, pos - begin);
}

// Nothing but blanks from pos on.
bool restBlank(std::string_view line, size_t pos)
{
    for (; pos < line.size(); ++pos)
        if (!isBlank(line[pos]))
            return false;
    return true;
}

// A control byte that is not a blank: no guide file holds one, a binary file
// nearly every line.
bool hasControl(std::string_view line)
{
    for (char c : line) {
        const unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && !isBlank(c)) || u == 0x7f)
            return true;
    }
    return false;
}

// A reader that has met this many malformed lines, more than sixteen for
// each line that parsed, stops: the file is not a guide file, and a stream
// such as a random device would otherwise be read for ever.
constexpr long long kJunkLines = 1000;

// The tree the reader builds for one net: a node per gcell and layer that its
// rectangles cover, joined along x and y inside a rectangle and between
// layers of one gcell, spanned breadth-first from the first node, with parts
// that do not touch joined to the nearest node found so far. Once the pins
// are marked, the tree is reshaped around the paths that join them.
class guideTree {
public:
    struct node {
        int col, row, z;
    };

    long long m_partsJoined = 0;
    long long m_pinsFar = 0;

    guideTree(int cols, int rows) : m_cols(cols), m_rows(rows) {}

    // False, with the tree unusable, when the rectangles cover more than
    // maxNodes gcells and layers.
    bool build(const std::vector<gcellRect>& rects, size_t maxNodes)
    {
        m_maxNodes = maxNodes;
        m_over = false;
        // One rectangle alone past the bound is refused before anything is
        // made; overlaps are found as the nodes are.
        for (const gcellRect& r : rects)
            if (uint64_t(r.c1 - r.c0 + 1) * uint64_t(r.r1 - r.r0 + 1) > maxNodes)
                return false;
        m_nodes.clear();
        m_keys.clear();
        m_edges.clear();
        m_joined.clear();
        m_full.clear();
        // A join made again by an overlapping rectangle is left out: it would
        // follow the first in both neighbour lists and change no search, and
        // so the joins stay below three per node however many rectangles a
        // file repeats. A gcell already joined both ways adds nothing, so the
        // runs of them (per row and layer) are stepped over: a file of many
        // large overlapping rectangles then costs its rows, not its areas.
        for (const gcellRect& r : rects)
            for (int row = r.r0; row <= r.r1; ++row) {
                const auto runs = m_full.find(key(0, row, r.z));
                for (int col = r.c0; col <= r.c1;) {
                    int stop = r.c1;
                    if (runs != m_full.end()) {
                        auto next = runs->second.upper_bound(col);
                        if (next != runs->second.begin() && std::prev(next)->second >= col) {
                            col = std::prev(next)->second + 1;
                            continue;
                        }
                        if (next != runs->second.end())
                            stop = std::min(stop, next->first - 1);
                    }
                    for (; col <= stop; ++col) {
                        const uint32_t id = nodeAt(col, row, r.z);
                        if (col > r.c0 && !(m_joined[id] & 1)) {
                            m_joined[id] |= 1;
                            m_edges.emplace_back(id, *m_keys.find(key(col - 1, row, r.z)));
                        }
                        if (row > r.r0 && !(m_joined[id] & 2)) {
                            m_joined[id] |= 2;
                            m_edges.emplace_back(id, *m_keys.find(key(col, row - 1, r.z)));
                        }
                    }
                }
                if (m_over)
                    return false;
                if (row > r.r0 && r.c1 > r.c0)
                    addRun(m_full[key(0, row, r.z)], r.c0 + 1, r.c1);
            }
        for (uint32_t id = 0; id < m_nodes.size(); ++id) {
            const node& n = m_nodes[id];
            if (const uint32_t* up = m_keys.find(key(n.col, n.row, n.z + 1)))
                m_edges.emplace_back(id, *up);
        }
        adjacency();
        span();
        return true;
    }

    // Marks as a pin the node nearest each pin gcell (layers ignored; the
    // lower layer, then the lower number, on a tie).
    void markPins(const std::vector<std::pair<int, int>>& pins)
    {
        m_pin.assign(m_nodes.size(), false);
        for (const auto& [col, row] : pins) {
            size_t best = 0;
            long long bestDistance = LLONG_MAX;
            for (size_t i = 0; i < m_nodes.size(); ++i) {
                const node& n = m_nodes[i];
                const long long d = std::llabs((long long)n.col - col) + std::llabs((long long)n.row - row);
                if (d < bestDistance || (d == bestDistance && n.z < m_nodes[best].z)) {
                    best = i;
                    bestDistance = d;
                }
            }
            m_pin[best] = true;
            if (bestDistance != 0)
                ++m_pinsFar;
        }
    }

    // Reshapes the tree around its pins: the pin nodes are joined first,
    // each in turn to the nearest node of what is joined so far by a
    // shortest path (fewest gcell and layer steps, then fewest turns), and
    // every other node hangs from those paths by the fewest steps; the tree
    // is then spanned breadth-first from node 0 again, so its root stays.
    // Spanned from node 0 alone, the tree crosses a rectangle wider than one
    // gcell along its first row and climbs every column from there, so pins
    // in one wide rectangle (guides read on a finer grid than they were made
    // on) were reached by parallel columns: a comb that track assignment
    // laid as parallel wires. Left as spanned when fewer than two nodes are
    // pins, or when joining them would cost more than a bound of work.
    void joinPins()
    {
        const size_t count = m_nodes.size();
        uint32_t start = UINT32_MAX;
        size_t pins = 0;
        for (size_t i = 0; i < count; ++i)
            if (m_pin[i]) {
                start = start == UINT32_MAX ? uint32_t(i) : start;
                ++pins;
            }
        if (pins < 2)
            return;
        // Parts joined to the nearest are joined here too.
        m_edges.insert(m_edges.end(), m_partJoins.begin(), m_partJoins.end());
        adjacency();
        constexpr uint64_t unseen = UINT64_MAX;
        constexpr uint8_t anyWay = 3;
        // A path's key: its steps above bit 20, its turns below.
        std::vector<uint64_t>& key = m_key;
        std::vector<uint32_t>& from = m_from;
        std::vector<uint8_t>& way = m_way;
        std::vector<uint8_t>& joined = m_inCore;
        key.assign(count, unseen);
        from.assign(count, UINT32_MAX);
        way.assign(count, anyWay);
        joined.assign(count, 0);
        std::vector<uint32_t>& core = m_core;
        core.assign(1, start);
        joined[start] = 1;
        key[start] = 0;
        using entry = std::pair<uint64_t, uint32_t>;
        std::priority_queue<entry, std::vector<entry>, std::greater<entry>> heap;
        heap.emplace(0, start);
        size_t left = pins - 1;
        uint64_t work = 0;
        const uint64_t budget = 32 * uint64_t(m_next.size() + count) + (uint64_t(1) << 16);
        while (left > 0 && !heap.empty()) {
            const auto [k, a] = heap.top();
            heap.pop();
            if (k != key[a])
                continue;
            if (m_pin[a] && !joined[a]) {
                // The path back to what is joined joins too, and the search
                // goes on from all of it at no cost.
                for (uint32_t x = a; !joined[x]; x = from[x]) {
                    joined[x] = 1;
                    core.push_back(x);
                    key[x] = 0;
                    heap.emplace(0, x);
                }
                --left;
                continue;
            }
            for (uint32_t e = m_start[a]; e < m_start[a + 1]; ++e) {
                if (++work > budget)
                    return;
                const uint32_t b = m_next[e];
                if (joined[b])
                    continue;
                const node& na = m_nodes[a];
                const node& nb = m_nodes[b];
                const long long steps = distance(na, nb);
                const uint8_t w = steps != 1 ? anyWay : na.col != nb.col ? 0 : na.row != nb.row ? 1 : 2;
                const uint64_t turn = way[a] != anyWay && w != way[a] ? 1 : 0;
                const uint64_t next = k + (uint64_t(steps) << 20) + turn;
                if (next < key[b]) {
                    key[b] = next;
                    from[b] = a;
                    way[b] = w;
                    heap.emplace(next, b);
                }
            }
        }
        if (left > 0)
            return;
        // Grows list breadth-first over the joins, each node found once.
        auto spread = [this](std::vector<uint32_t>& list, std::vector<uint8_t>& found, auto&& take) {
            for (size_t head = 0; head < list.size(); ++head) {
                const uint32_t a = list[head];
                for (uint32_t e = m_start[a]; e < m_start[a + 1]; ++e) {
                    const uint32_t b = m_next[e];
                    if (!found[b]) {
                        found[b] = 1;
                        take(b, a);
                        list.push_back(b);
                    }
                }
            }
        };
        // The rest hangs from the joined paths.
        std::vector<uint32_t>& up = from;
        spread(core, joined, [&](uint32_t b, uint32_t a) { up[b] = a; });
        // The tree's joins, spanned again from node 0; a tree that comes out
        // as it was keeps its search order.
        m_edges.clear();
        for (uint32_t x : core)
            if (x != start)
                m_edges.emplace_back(x, up[x]);
        adjacency();
        std::vector<int32_t>& parent = m_newParent;
        std::vector<uint32_t>& order = m_newOrder;
        parent.assign(count, -1);
        order.assign(1, 0);
        std::vector<uint8_t>& found = way;
        found.assign(count, 0);
        found[0] = 1;
        spread(order, found, [&](uint32_t b, uint32_t a) { parent[b] = int32_t(a); });
        if (parent != m_parent) {
            m_parent.swap(parent);
            m_order.swap(order);
        }
    }

    // Removes the inner nodes of straight runs and appends the remaining
    // nodes to out as gnodes, in search order.
    void gnodes(std::vector<rtGnode>& out)
    {
        const size_t count = m_nodes.size();
        std::vector<int>& lo = m_lo;
        std::vector<int>& hi = m_hi;
        std::vector<uint32_t>& children = m_children;
        std::vector<uint32_t>& onlyChild = m_onlyChild;
        lo.assign(count, 0);
        hi.assign(count, 0);
        children.assign(count, 0);
        onlyChild.assign(count, 0);
        for (size_t i = 0; i < count; ++i) {
            lo[i] = hi[i] = m_nodes[i].z;
            if (m_parent[i] >= 0) {
                const int pz = m_nodes[size_t(m_parent[i])].z;
                lo[i] = std::min(lo[i], pz);
                hi[i] = std::max(hi[i], pz);
                ++children[size_t(m_parent[i])];
                onlyChild[size_t(m_parent[i])] = uint32_t(i);
            }
        }
        std::vector<bool>& removed = m_removed;
        removed.assign(count, false);
        for (uint32_t id : m_order) {
            if (m_parent[id] < 0 || m_pin[id] || children[id] != 1)
                continue;
            const uint32_t child = onlyChild[id];
            const uint32_t parent = uint32_t(m_parent[id]);
            if (!straight(m_nodes[child], m_nodes[id], m_nodes[parent]))
                continue;
            removed[id] = true;
            m_parent[child] = int32_t(parent);
            lo[child] = std::min(lo[child], lo[id]);
            hi[child] = std::max(hi[child], hi[id]);
        }

        std::vector<int32_t>& index = m_index;
        index.assign(count, -1);
        bool oneGcell = true;
        int zmin = INT_MAX, zmax = INT_MIN;
        for (size_t i = 0; i < count; ++i) {
            zmin = std::min(zmin, m_nodes[i].z);
            zmax = std::max(zmax, m_nodes[i].z);
            oneGcell = oneGcell && m_nodes[i].col == m_nodes[0].col && m_nodes[i].row == m_nodes[0].row;
        }
        if (oneGcell) {
            rtGnode g;
            g.col = uint16_t(m_nodes[0].col);
            g.row = uint16_t(m_nodes[0].row);
            g.zlo = uint8_t(zmin);
            g.zhi = uint8_t(zmax);
            g.flags = rtGnode::pin | rtGnode::singleGcell;
            out.push_back(g);
            return;
        }
        int32_t kept = 0;
        for (uint32_t id : m_order)
            if (!removed[id])
                index[id] = kept++;
        for (uint32_t id : m_order) {
            if (removed[id])
                continue;
            rtGnode g;
            g.col = uint16_t(m_nodes[id].col);
            g.row = uint16_t(m_nodes[id].row);
            const bool root = m_parent[id] < 0;
            g.zlo = uint8_t(root ? m_nodes[id].z : lo[id]);
            g.zhi = uint8_t(root ? m_nodes[id].z : hi[id]);
            g.flags = m_pin[id] ? rtGnode::pin : 0;
            g.parent = root ? -1 : index[size_t(m_parent[id])];
            out.push_back(g);
        }
    }

private:
    static uint64_t key(int col, int row, int z)
    {
        return uint64_t(uint32_t(col)) | (uint64_t(uint32_t(row)) << 20) | (uint64_t(uint32_t(z)) << 40);
    }

    // Adds columns first..last to a row's runs, merging runs that meet.
    static void addRun(std::map<int, int>& runs, int first, int last)
    {
        auto at = runs.upper_bound(first);
        if (at != runs.begin() && std::prev(at)->second >= first - 1) {
            --at;
            first = at->first;
            last = std::max(last, at->second);
            at = runs.erase(at);
        }
        while (at != runs.end() && at->first <= last + 1) {
            last = std::max(last, at->second);
            at = runs.erase(at);
        }
        runs.emplace(first, last);
    }

    // The node of a gcell and layer, made when new; past the bound no node is
    // made, node 0 stands in and m_over is set.
    uint32_t nodeAt(int col, int row, int z)
    {
        if (m_nodes.size() >= m_maxNodes && !m_keys.find(key(col, row, z))) {
            m_over = true;
            return 0;
        }
        bool added = false;
        const uint32_t id = m_keys.at(key(col, row, z), uint32_t(m_nodes.size()), added);
        if (added) {
            m_nodes.push_back({col, row, z});
            m_joined.push_back(0);
        }
        return id;
    }

    // Neighbour lists in the order the joins were made.
    void adjacency()
    {
        m_start.assign(m_nodes.size() + 1, 0);
        for (const auto& [a, b] : m_edges) {
            ++m_start[a + 1];
            ++m_start[b + 1];
        }
        for (size_t i = 1; i < m_start.size(); ++i)
            m_start[i] += m_start[i - 1];
        m_next.resize(m_start.back());
        std::vector<uint32_t>& fill = m_fill;
        fill.assign(m_start.begin(), m_start.end() - 1);
        for (const auto& [a, b] : m_edges) {
            m_next[fill[a]++] = b;
            m_next[fill[b]++] = a;
        }
    }

    static long long distance(const node& a, const node& b)
    {
        return std::llabs((long long)a.col - b.col) + std::llabs((long long)a.row - b.row)
             + std::llabs((long long)a.z - b.z);
    }

    void span()
    {
        const size_t count = m_nodes.size();
        m_partJoins.clear();
        m_parent.assign(count, -1);
        m_rank.assign(count, UINT32_MAX);
        m_order.clear();
        m_order.reserve(count);
        m_seenAt.clear();
        m_seenNext.assign(count, UINT32_MAX);
        size_t head = 0;
        size_t scan = 0;
        see(0);
        for (;;) {
            while (head < m_order.size()) {
                const uint32_t a = m_order[head++];
                for (uint32_t k = m_start[a]; k < m_start[a + 1]; ++k) {
                    const uint32_t b = m_next[k];
                    if (m_rank[b] == UINT32_MAX) {
                        m_parent[b] = int32_t(a);
                        see(b);
                    }
                }
            }
            while (scan < count && m_rank[scan] != UINT32_MAX)
                ++scan;
            if (scan == count)
                break;
            const uint32_t part = uint32_t(scan);
            m_parent[part] = int32_t(nearestSeen(m_nodes[part]));
            m_partJoins.emplace_back(part, uint32_t(m_parent[part]));
            see(part);
            ++m_partsJoined;
        }
    }

    void see(uint32_t id)
    {
        m_rank[id] = uint32_t(m_order.size());
        m_order.push_back(id);
        // Each gcell's nodes found so far: a list through m_seenNext.
        bool added = false;
        uint32_t& head = m_seenAt.at(cellKey(m_nodes[id].col, m_nodes[id].row), id, added);
        m_seenNext[id] = added ? UINT32_MAX : head;
        head = id;
    }

    static uint64_t cellKey(int col, int row) { return uint64_t(uint32_t(col)) << 32 | uint32_t(row); }

    // The node found so far nearest to n (gcells in x and y plus layers), the
    // first in search order on a tie. Gcells are searched in growing rings
    // around n's, which a file of many scattered parts needs; when the rings
    // have cost more than a look at every node found so far, that look ends
    // the search.
    uint32_t nearestSeen(const node& n) const
    {
        uint32_t best = UINT32_MAX;
        long long bestDistance = LLONG_MAX;
        auto consider = [&](uint32_t id, long long d) {
            if (d < bestDistance || (d == bestDistance && m_rank[id] < m_rank[best])) {
                best = id;
                bestDistance = d;
            }
        };
        const long long farthest = (long long)m_cols + m_rows;
        size_t cost = 0;
        for (long long ring = 0; ring <= farthest && ring <= bestDistance; ++ring) {
            for (long long dx = -ring; dx <= ring; ++dx) {
                const long long dy = ring - std::llabs(dx);
                for (long long sy : {dy, -dy}) {
                    if (cost++ > m_order.size()) {
                        for (uint32_t id : m_order)
                            consider(id, distance(m_nodes[id], n));
                        return best;
                    }
                    const long long col = n.col + dx, row = n.row + sy;
                    if (col >= 0 && row >= 0 && col < m_cols && row < m_rows) {
                        if (const uint32_t* at = m_seenAt.find(cellKey(int(col), int(row))))
                            for (uint32_t id = *at; id != UINT32_MAX; id = m_seenNext[id])
                                consider(id, ring + std::llabs((long long)m_nodes[id].z - n.z));
                    }
                    if (dy == 0)
                        break;
                }
            }
        }
        return best;
    }

    // child -> mid -> parent runs one way along one axis: along x or y on one
    // layer, or up or down the layers of one gcell.
    static bool straight(const node& child, const node& mid, const node& parent)
    {
        auto sign = [](int v) { return (v > 0) - (v < 0); };
        const int dx1 = mid.col - child.col, dy1 = mid.row - child.row, dz1 = mid.z - child.z;
        const int dx2 = parent.col - mid.col, dy2 = parent.row - mid.row, dz2 = parent.z - mid.z;
        const bool alongX = dy1 == 0 && dz1 == 0 && dy2 == 0 && dz2 == 0;
        const bool alongY = dx1 == 0 && dz1 == 0 && dx2 == 0 && dz2 == 0;
        const bool alongZ = dx1 == 0 && dy1 == 0 && dx2 == 0 && dy2 == 0;
        return (alongX && sign(dx1) == sign(dx2)) || (alongY && sign(dy1) == sign(dy2))
            || (alongZ && sign(dz1) == sign(dz2));
    }

    std::vector<node> m_nodes;
    flatIndex m_keys;
    std::vector<std::pair<uint32_t, uint32_t>> m_edges;
    std::vector<uint8_t> m_joined; // per node: 1 joined to the left, 2 below
    // Per row and layer (key of column 0): runs of gcells joined both ways,
    // first column -> last.
    std::unordered_map<uint64_t, std::map<int, int>> m_full;
    std::vector<uint32_t> m_start;
    std::vector<uint32_t> m_next;
    std::vector<int32_t> m_parent;
    std::vector<uint32_t> m_order;
    std::vector<uint32_t> m_rank; // place in m_order; UINT32_MAX not yet found
    flatIndex m_seenAt;
    std::vector<uint32_t> m_seenNext;
    std::vector<bool> m_pin;
    std::vector<int> m_lo, m_hi;
    std::vector<uint32_t> m_children, m_onlyChild;
    std::vector<bool> m_removed;
    std::vector<int32_t> m_index;
    std::vector<uint32_t> m_fill;
    std::vector<std::pair<uint32_t, uint32_t>> m_partJoins; // (part, nearest)
    std::vector<uint64_t> m_key;
    std::vector<uint32_t> m_from, m_core, m_newOrder;
    std::vector<int32_t> m_newParent;
    std::vector<uint8_t> m_way, m_inCore;
    int m_cols;
    int m_rows;
    size_t m_maxNodes = 0;
    bool m_over = false;
};

// The lines of a file, read in blocks: a view of each line without its line
// feed, valid until the next call. A line longer than the bound is not read
// whole: the reader stops there.
class guideLineReader {
public:
    enum result { gotLine, atEnd, tooLong, tooBig, failed };

    guideLineReader(FILE* file, size_t maxLine, uint64_t maxBytes)
        : m_file(file), m_maxLine(maxLine), m_maxBytes(maxBytes), m_block(size_t(1) << 16)
    {
    }

    result next(std::string_view& line)
    {
        m_long.clear();
        for (;;) {
            const char* from = m_block.data() + m_at;
            const char* feed = static_cast<const char*>(std::memchr(from, '\n', m_end - m_at));
            const size_t take = feed ? size_t(feed - from) : m_end - m_at;
            if (m_long.size() + take > m_maxLine)
                return tooLong;
            if (feed && m_long.empty()) {
                line = std::string_view(from, take);
                m_at += take + 1;
                return gotLine;
            }
            m_long.append(from, take);
            m_at += take + (feed ? 1 : 0);
            if (feed) {
                line = m_long;
                return gotLine;
            }
            m_at = 0;
            errno = 0;
            m_end = std::fread(m_block.data(), 1, m_block.size(), m_file);
            m_read += m_end;
            if (m_read > m_maxBytes)
                return tooBig;
            if (m_end == 0) {
                if (std::ferror(m_file)) {
                    m_errno = errno ? errno : EIO;
                    return failed;
                }
                if (m_long.empty())
                    return atEnd;
                line = m_long;
                return gotLine;
            }
        }
    }
    int error() const { return m_errno; }

private:
    FILE* m_file;
    size_t m_maxLine;
    uint64_t m_maxBytes;
    uint64_t m_read = 0;
    std::vector<char> m_block;
    size_t m_at = 0;
    size_t m_end = 0;
    std::string m_long;
    int m_errno = 0;
};

} // namespace

bool rtRouteDB::writeGuides(const char* path) const
{
    std::string text;
    std::vector<rtGuide> list;
    size_t leftOut = 0;
    const size_t layers = m_tech ? m_tech->m_layers.size() : 0;
    for (size_t i = 0; i < m_nets.size(); ++i) {
        const cdb::net* net = m_nets[i].net;
        if (!net)
            continue;
        if (!writableName(net->name())) {
            ++leftOut;
            continue;
        }
        text += net->name();
        text += "\n(\n";
        guides(i, list, true);
        for (const rtGuide& g : list)
            for (int z = g.zlo; z <= g.zhi; ++z) {
                for (int v : {g.box.x1, g.box.y1, g.box.x2, g.box.y2}) {
                    appendInt(text, v);
                    text += ' ';
                }
                text += z >= 0 && size_t(z) < layers ? m_tech->m_layers[size_t(z)].m_name : std::string("?");
                text += '\n';
            }
        text += ")\n";
    }
    if (leftOut > 0)
        rtWarn("Route guides: %zu nets left out of %s: a guide file cannot hold their names (empty, with a blank, or "
               "opening with a parenthesis)\n",
               leftOut, path ? path : "");
    const int error = kivSaveFile(path, text);
    if (error != 0) {
        db::errorNoPrompt("Route guides: cannot write %s: %s\n", path ? path : "", std::strerror(error));
        return false;
    }
    return true;
}

bool rtRouteDB::loadGuides(const char* path, std::string& summary)
{
    // Not waiting at the open: a pipe nobody writes reads as empty rather
    // than holding the caller forever. Reads then wait as usual.
    const int fd = path ? ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1;
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* file = fd >= 0 ? ::fdopen(fd, "r") : nullptr;
    if (fd >= 0 && !file)
        ::close(fd);
    if (!file) {
        db::errorNoPrompt("Route guides: cannot open %s: %s\n", path ? path : "", std::strerror(errno));
        return false;
    }
    if (!m_tech || m_gcellW <= 0 || m_gcellH <= 0 || m_cols < 1 || m_rows < 1 || m_cols > 65536 || m_rows > 65536) {
        std::fclose(file);
        return false;
    }

    std::unordered_map<std::string_view, size_t> netIndex;
    for (size_t i = 0; i < m_nets.size(); ++i)
        if (m_nets[i].net && m_nets[i].net->name())
            netIndex.insert_or_assign(std::string_view(m_nets[i].net->name()), i);
    std::unordered_map<std::string_view, int> layerIndex;
    // A gnode holds 8-bit layers: a layer above 255 reads as unknown.
    for (size_t z = 0; z < m_tech->m_layers.size() && z <= 255; ++z)
        layerIndex.insert_or_assign(std::string_view(m_tech->m_layers[z].m_name), int(z));

    long long loaded = 0, guideLines = 0, gnodesMade = 0, notHere = 0, unknownLayers = 0;
    guideTree tree(m_cols, m_rows);
    // New trees are kept aside until the whole file has been read, so that a
    // read error leaves the database as it was.
    // Every tree made, one after another, and per net the last one.
    std::vector<rtGnode> made;
    std::vector<std::pair<size_t, size_t>> madeFor(m_nets.size(), {SIZE_MAX, 0});
    size_t replaced = 0; // gnodes of made that a later block of their net replaced
    std::vector<gcellRect> rects;
    std::vector<std::pair<int, int>> pins;
    // Rectangles by the gcells their narrower side spans (the last entry:
    // that many or more).
    std::array<long long, 65> across{};
    const int64_t w = m_gcellW, h = m_gcellH;
    auto snap = [](int64_t lo, int64_t hi, int64_t size, int64_t origin, int count, int& first, int& last) {
        lo = std::clamp<int64_t>(lo, INT_MIN, INT_MAX);
        hi = std::clamp<int64_t>(hi, INT_MIN, INT_MAX);
        first = int(std::clamp<int64_t>((lo + size / 2 - origin) / size, 0, count - 1));
        last = int(std::clamp<int64_t>((std::max(hi - size / 2, lo + size / 2) - origin) / size, 0, count - 1));
    };

    bool inRects = false;
    bool haveNet = false;
    size_t current = 0;
    long long tooLarge = 0;
    auto finish = [&]() {
        if (!haveNet || rects.empty())
            return;
        const auto [first, count] = madeFor[current];
        const rtGnode* present = first != SIZE_MAX ? made.data() + first : m_nets[current].gnodes.data();
        const size_t presentCount = first != SIZE_MAX ? count : m_nets[current].gnodes.size();
        pins.clear();
        for (size_t i = 0; i < presentCount; ++i)
            if ((present[i].flags & rtGnode::pin) && !(present[i].flags & rtGnode::detail))
                pins.emplace_back(present[i].col, present[i].row);
        if (!tree.build(rects, s_maxGuideNodes)) {
            ++tooLarge;
            return;
        }
        tree.markPins(pins);
        tree.joinPins();
        const size_t at = made.size();
        tree.gnodes(made);
        gnodesMade += (long long)(made.size() - at);
        ++loaded;
        madeFor[current] = {at, made.size() - at};
        // A net named again leaves its earlier tree behind; packed when that
        // is half (and more than the nets, which a packing visits), so a file
        // naming one net over and over keeps one tree.
        if (first != SIZE_MAX) {
            replaced += count;
            if (replaced > made.size() / 2 && replaced > madeFor.size()) {
                std::vector<rtGnode> packed;
                packed.reserve(made.size() - replaced);
                for (auto& [from, size] : madeFor)
                    if (from != SIZE_MAX) {
                        packed.insert(packed.end(), made.begin() + from, made.begin() + from + size);
                        from = packed.size() - size;
                    }
                made.swap(packed);
                replaced = 0;
            }
        }
    };

    // The file is read whole before the database changes, so that every
    // failure below leaves it as it was.
    guideLineReader reader(file, s_maxGuideLine, s_maxGuideBytes);
    long long lineNumber = 0;
    // Lines of the file's form: a parenthesis alone, a rectangle line whole;
    // malformed: a control byte, words left over, a rectangle line cut short.
    // Name lines count as neither unless malformed.
    long long textLines = 0, parsedLines = 0, malformedLines = 0, firstMalformed = 0;
    std::string firstUnknown;
    guideLineReader::result got = guideLineReader::atEnd;
    std::string_view line;
    auto tally = [&](bool wellFormed) {
        if (wellFormed) {
            ++parsedLines;
        } else if (++malformedLines == 1) {
            firstMalformed = lineNumber;
        }
    };
    bool junk = false;
    try {
        while ((got = reader.next(line)) == guideLineReader::gotLine) {
            ++lineNumber;
            size_t pos = 0;
            while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
                ++pos;
            if (pos == line.size() || line[pos] == '\n' || line[pos] == '\r')
                continue;
            ++textLines;
            if (malformedLines >= kJunkLines && malformedLines > 16 * parsedLines) {
                junk = true;
                break;
            }
            if (line[pos] == '(') {
                tally(restBlank(line, pos + 1));
                inRects = true;
                rects.clear();
            } else if (line[pos] == ')') {
                tally(restBlank(line, pos + 1));
                finish();
                haveNet = false;
                inRects = false;
            } else if (!inRects) {
                auto it = netIndex.find(readToken(line, pos));
                if (!restBlank(line, pos) || hasControl(line))
                    tally(false);
                haveNet = it != netIndex.end();
                if (haveNet)
                    current = it->second;
                else
                    ++notHere;
            } else {
                int64_t v[4];
                bool parsed = true;
                for (int64_t& value : v)
                    parsed = parsed && readInt64(line, pos, value);
                const std::string_view layer = parsed ? readToken(line, pos) : std::string_view();
                tally(!layer.empty() && restBlank(line, pos) && !hasControl(line));
                if (layer.empty())
                    continue;
                ++guideLines;
                auto z = layerIndex.find(layer);
                if (z == layerIndex.end()) {
                    if (++unknownLayers == 1)
                        firstUnknown = std::string(layer.substr(0, 64));
                    continue;
                }
                if (!haveNet)
                    continue;
                gcellRect r;
                r.z = z->second;
                snap(v[0], v[2], w, m_originX, m_cols, r.c0, r.c1);
                snap(v[1], v[3], h, m_originY, m_rows, r.r0, r.r1);
                ++across[size_t(std::min(std::min(r.c1 - r.c0, r.r1 - r.r0) + 1, int(across.size()) - 1))];
                rects.push_back(r);
            }
        }
    } catch (const std::bad_alloc&) {
        std::fclose(file);
        db::errorNoPrompt("Route guides: out of memory reading %s at line %lld\n", path, lineNumber);
        return false;
    }
    std::fclose(file);
    if (got == guideLineReader::failed) {
        db::errorNoPrompt("Route guides: cannot read %s: %s\n", path, std::strerror(reader.error()));
        return false;
    }
    if (got == guideLineReader::tooLong) {
        db::errorNoPrompt("Route guides: line %lld of %s is longer than %zu bytes\n", lineNumber + 1, path,
                          s_maxGuideLine);
        return false;
    }
    if (got == guideLineReader::tooBig) {
        db::errorNoPrompt("Route guides: %s is longer than %llu bytes\n", path,
                          (unsigned long long)s_maxGuideBytes);
        return false;
    }
    if (junk) {
        db::errorNoPrompt("Route guides: %s is not a guide file: %lld of its first %lld lines are malformed, the "
                          "first at line %lld\n",
                          path, malformedLines, lineNumber, firstMalformed);
        return false;
    }
    if (parsedLines == 0 && textLines > 0) {
        std::string first;
        if (malformedLines > 0)
            first = ", " + std::to_string(malformedLines) + " malformed, the first at line " +
                    std::to_string(firstMalformed);
        db::errorNoPrompt("Route guides: %s is not a guide file: none of its %lld lines opens, closes or holds a "
                          "guide%s\n",
                          path, lineNumber, first.c_str());
        return false;
    }
    if (malformedLines > 0)
        rtWarn("Route guides: %lld malformed lines in %s, the first at line %lld\n", malformedLines, path,
               firstMalformed);
    if (unknownLayers > 0)
        rtWarn("Route guides: %lld of the %lld guides in %s are on layers the technology lacks (the first: \"%s\") "
               "and are left out%s\n",
               unknownLayers, guideLines, path, firstUnknown.c_str(),
               loaded == 0 ? "; no net takes its guides from the file: every net keeps its global route" : "");
    if (tooLarge > 0)
        rtWarn("Route guides: %lld nets of %s keep their global routes: their guides cover more than %zu gcells "
               "(each layer counted)\n",
               tooLarge, path, s_maxGuideNodes);

    // The new trees and the gcell index are made while the old ones are
    // kept, so that memory running out here too leaves the database as it
    // was: what is swapped in is swapped back.
    std::vector<size_t> changed;
    std::vector<std::vector<rtGnode>> trees;
    std::vector<std::vector<rtLinkRef>> links;
    bool swapped = false;
    auto swapIn = [&] {
        for (size_t k = 0; k < changed.size(); ++k)
            m_nets[changed[k]].gnodes.swap(trees[k]);
        m_links.swap(links);
        swapped = !swapped;
    };
    std::string text;
    try {
        char line[512];
        std::snprintf(line, sizeof line,
                      "%lld nets from the guides (%lld guides, %lld gnodes; %lld nets not routed here, %lld guides "
                      "on unknown layers, %lld parts joined to the nearest, %lld pins' gcells without a guide, the "
                      "nearest taken)",
                      loaded, guideLines, gnodesMade, notHere, unknownLayers, tree.m_partsJoined, tree.m_pinsFar);
        text = line;
        for (size_t i = 0; i < m_nets.size(); ++i) {
            const auto [first, count] = madeFor[i];
            if (first == SIZE_MAX)
                continue;
            changed.push_back(i);
            trees.emplace_back(made.begin() + first, made.begin() + first + count);
        }
        std::vector<rtGnode>().swap(made);
        links.resize(size_t(m_cols) * size_t(m_rows));
        swapIn();
        for (size_t i = 0; i < m_nets.size(); ++i)
            indexNet(i);
    } catch (const std::bad_alloc&) {
        if (swapped)
            swapIn();
        // The new trees and index go before the message is made.
        std::vector<std::vector<rtGnode>>().swap(trees);
        std::vector<std::vector<rtLinkRef>>().swap(links);
        db::errorNoPrompt("Route guides: out of memory reading %s at line %lld\n", path, lineNumber);
        return false;
    }
    for (size_t i : changed) {
        rtNetRoute& n = m_nets[i];
        n.steps.clear();
        n.steps.shrink_to_fit();
        n.garbage = 0;
        n.hasDetail = false;
        n.fromFile = true;
    }
    // The file's own gcell: the median of its rectangles' narrower sides.
    long long counted = 0;
    for (long long c : across)
        counted += c;
    if (counted > 0) {
        long long below = 0;
        for (size_t k = 1; k < across.size(); ++k)
            if ((below += across[k]) * 2 >= counted) {
                m_routeGcells = int(k);
                break;
            }
    }
    summary.swap(text);
    return true;
}
