// The route guide file: per net its name, "(", one line "x1 y1 x2 y2 layer"
// per rectangle and layer, and ")". The reader turns each listed net's
// rectangles into a gnode tree that replaces the global route's tree.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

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
    bool operator==(const gcellRect& o) const
    {
        return c0 == o.c0 && r0 == o.r0 && c1 == o.c1 && r1 == o.r1 && z == o.z;
    }
};
struct gcellRectHash {
    size_t operator()(const gcellRect& r) const
    {
        uint64_t h = uint64_t(uint32_t(r.c0)) * 0x9e3779b97f4a7c15ull;
        for (int v : {r.r0, r.c1, r.r1, r.z})
            h = (h ^ uint32_t(v)) * 0x100000001b3ull;
        return size_t(h ^ (h >> 29));
    }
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

// The tree the reader builds for one net: a node per gcell and layer that its
// rectangles cover, joined along x and y inside a rectangle and between
// layers of one gcell, spanned breadth-first from the first node, with parts
// that do not touch joined to the nearest node found so far.
class guideTree {
public:
    struct node {
        int col, row, z;
    };

    long long m_partsJoined = 0;
    long long m_pinsFar = 0;

    guideTree(int cols, int rows) : m_cols(cols), m_rows(rows) {}

    void build(const std::vector<gcellRect>& rects)
    {
        m_nodes.clear();
        m_keys.clear();
        m_edges.clear();
        for (const gcellRect& r : rects)
            for (int row = r.r0; row <= r.r1; ++row)
                for (int col = r.c0; col <= r.c1; ++col) {
                    const uint32_t id = nodeAt(col, row, r.z);
                    if (col > r.c0)
                        m_edges.emplace_back(id, m_keys.at(key(col - 1, row, r.z)));
                    if (row > r.r0)
                        m_edges.emplace_back(id, m_keys.at(key(col, row - 1, r.z)));
                }
        for (uint32_t id = 0; id < m_nodes.size(); ++id) {
            const node& n = m_nodes[id];
            auto up = m_keys.find(key(n.col, n.row, n.z + 1));
            if (up != m_keys.end())
                m_edges.emplace_back(id, up->second);
        }
        adjacency();
        span();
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

    // Removes the inner nodes of straight runs and appends the remaining
    // nodes to out as gnodes, in search order.
    void gnodes(std::vector<rtGnode>& out)
    {
        const size_t count = m_nodes.size();
        std::vector<int> lo(count), hi(count);
        std::vector<uint32_t> children(count, 0), onlyChild(count, 0);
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
        std::vector<bool> removed(count, false);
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

        std::vector<int32_t> index(count, -1);
        const size_t base = out.size();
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
            g.parent = root ? -1 : int32_t(base) + index[size_t(m_parent[id])];
            out.push_back(g);
        }
    }

private:
    static uint64_t key(int col, int row, int z)
    {
        return uint64_t(uint32_t(col)) | (uint64_t(uint32_t(row)) << 20) | (uint64_t(uint32_t(z)) << 40);
    }

    uint32_t nodeAt(int col, int row, int z)
    {
        auto [it, added] = m_keys.try_emplace(key(col, row, z), uint32_t(m_nodes.size()));
        if (added)
            m_nodes.push_back({col, row, z});
        return it->second;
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
        std::vector<uint32_t> fill(m_start.begin(), m_start.end() - 1);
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
        m_parent.assign(count, -1);
        m_rank.assign(count, UINT32_MAX);
        m_order.clear();
        m_order.reserve(count);
        m_seenAt.clear();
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
            see(part);
            ++m_partsJoined;
        }
    }

    void see(uint32_t id)
    {
        m_rank[id] = uint32_t(m_order.size());
        m_order.push_back(id);
        m_seenAt[cellKey(m_nodes[id].col, m_nodes[id].row)].push_back(id);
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
                        auto at = m_seenAt.find(cellKey(int(col), int(row)));
                        if (at != m_seenAt.end())
                            for (uint32_t id : at->second)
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
    std::unordered_map<uint64_t, uint32_t> m_keys;
    std::vector<std::pair<uint32_t, uint32_t>> m_edges;
    std::vector<uint32_t> m_start;
    std::vector<uint32_t> m_next;
    std::vector<int32_t> m_parent;
    std::vector<uint32_t> m_order;
    std::vector<uint32_t> m_rank; // place in m_order; UINT32_MAX not yet found
    std::unordered_map<uint64_t, std::vector<uint32_t>> m_seenAt;
    std::vector<bool> m_pin;
    int m_cols;
    int m_rows;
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
    FILE* file = path ? std::fopen(path, "r") : nullptr;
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
    std::unordered_map<size_t, std::vector<rtGnode>> replaced;
    std::vector<gcellRect> rects;
    std::unordered_set<gcellRect, gcellRectHash> seenRects;
    std::vector<std::pair<int, int>> pins;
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
    auto finish = [&]() {
        if (!haveNet || rects.empty())
            return;
        auto staged = replaced.find(current);
        const std::vector<rtGnode>& present = staged != replaced.end() ? staged->second : m_nets[current].gnodes;
        pins.clear();
        for (const rtGnode& g : present)
            if ((g.flags & rtGnode::pin) && !(g.flags & rtGnode::detail))
                pins.emplace_back(g.col, g.row);
        tree.build(rects);
        tree.markPins(pins);
        std::vector<rtGnode> made;
        tree.gnodes(made);
        gnodesMade += (long long)made.size();
        ++loaded;
        replaced[current] = std::move(made);
    };

    char* buffer = nullptr;
    size_t capacity = 0;
    ssize_t length;
    errno = 0;
    while ((length = ::getline(&buffer, &capacity, file)) >= 0) {
        std::string_view line(buffer, size_t(length));
        size_t pos = 0;
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
            ++pos;
        if (pos == line.size() || line[pos] == '\n' || line[pos] == '\r')
            continue;
        if (line[pos] == '(') {
            inRects = true;
            rects.clear();
            seenRects.clear();
        } else if (line[pos] == ')') {
            finish();
            haveNet = false;
            inRects = false;
        } else if (!inRects) {
            auto it = netIndex.find(readToken(line, pos));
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
            if (layer.empty())
                continue;
            ++guideLines;
            auto z = layerIndex.find(layer);
            if (z == layerIndex.end()) {
                ++unknownLayers;
                continue;
            }
            if (!haveNet)
                continue;
            gcellRect r;
            r.z = z->second;
            snap(v[0], v[2], w, m_originX, m_cols, r.c0, r.c1);
            snap(v[1], v[3], h, m_originY, m_rows, r.r0, r.r1);
            // The same rectangle again adds no node and no join.
            if (seenRects.insert(r).second)
                rects.push_back(r);
        }
    }
    const bool readError = std::ferror(file);
    const int readErrno = errno;
    std::free(buffer);
    std::fclose(file);
    if (readError) {
        db::errorNoPrompt("Route guides: cannot read %s: %s\n", path, std::strerror(readErrno ? readErrno : EIO));
        return false;
    }

    for (auto& [index, gnodes] : replaced) {
        rtNetRoute& n = m_nets[index];
        n.gnodes = std::move(gnodes);
        n.steps.clear();
        n.steps.shrink_to_fit();
        n.garbage = 0;
        n.hasDetail = false;
    }
    m_links.assign(size_t(m_cols) * size_t(m_rows), {});
    for (size_t i = 0; i < m_nets.size(); ++i)
        indexNet(i);

    char text[512];
    std::snprintf(text, sizeof text,
                  "%lld nets from the guides (%lld guides, %lld gnodes; %lld nets not routed here, %lld guides on "
                  "unknown layers, %lld parts joined to the nearest, %lld pins' gcells without a guide, the nearest "
                  "taken)",
                  loaded, guideLines, gnodesMade, notHere, unknownLayers, tree.m_partsJoined, tree.m_pinsFar);
    summary = text;
    return true;
}
