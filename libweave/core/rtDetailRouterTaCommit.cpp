// Track-assigned segments as pieces: drawn without a net until a net's run
// uses them, then reconciled once the net is routed.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "db_CellView.h"
#include "db_Net.h"
#include "rtCommitPath.h"
#include "rtDebugNamed.h"
#include "rtDetailRouter.h"
#include "rtMessages.h"
#include "rtNetGeometry.h"
#include "rtPlaceholderMetal.h"
#include "rtTech.h"

void rtDetailRouter::taCommit()
{
    for (const TaSegment& s : m_taSegments) {
        if (s.slot < 0 || s.net >= m_nets.size())
            continue;
        NetState& ns = m_nets[size_t(s.net)];
        Piece piece;
        rtRoutedPath::Wire wire;
        wire.layer = s.layer;
        const cdb::Point a = s.horizontal ? cdb::Point(s.start, s.track) : cdb::Point(s.track, s.start);
        const cdb::Point b = s.horizontal ? cdb::Point(s.end, s.track) : cdb::Point(s.track, s.end);
        wire.points = {a, b};
        piece.path.wires.push_back(wire);
        piece.path.wireLength = int64_t(s.end) - s.start;
        piece.path.points3 = {rtPoint3{a.x, a.y, s.layer}, rtPoint3{b.x, b.y, s.layer}};
        piece.trackAssigned = true;
        piece.taStub = s.stub;
        rtCommitPath(m_view, *m_tech, piece.path, nullptr, &piece.objects, true);
        m_placeholders.insert(piece.objects.begin(), piece.objects.end());
        ns.wireLength += int64_t(s.end) - s.start;
        if (m_routeDb && ns.dbIndex >= 0)
            m_routeDb->addDetail(size_t(ns.dbIndex), piece.path.points3);
        ns.pieces.push_back(std::move(piece));
        ++ns.taPieceCount;
    }
}

void rtDetailRouter::taSetNet(NetState& net, int piece, bool asNet)
{
    if (piece < 0 || size_t(piece) >= net.pieces.size())
        return;
    Piece& p = net.pieces[size_t(piece)];
    for (cdb::dbObj* obj : p.objects)
        deleteObject(obj);
    p.objects.clear();
    rtCommitPath(m_view, *m_tech, p.path, asNet ? net.net : nullptr, &p.objects, !asNet);
    if (!asNet)
        m_placeholders.insert(p.objects.begin(), p.objects.end());
}

namespace {

// One piece's metal: (router layer, box) pairs.
using TaPieceMetal = std::vector<std::pair<int, cdb::Rect>>;

void taPieceMetal(const rtTech& tech, const rtDetailRouter::Piece& p, TaPieceMetal& out)
{
    out.clear();
    rtGridShapes shapes;
    rtPathShapes(tech, p.path, nullptr, shapes);
    for (const rtGridShapes::Metal& m : shapes.metal)
        out.emplace_back(m.layer, m.box);
}

bool taTouch(const cdb::Rect& a, const cdb::Rect& b)
{
    return a.x1 <= b.x2 && b.x1 <= a.x2 && a.y1 <= b.y2 && b.y1 <= a.y2;
}

// Whether two pieces' metal touches or overlaps on a layer they share.
bool taMetalTouch(const TaPieceMetal& a, const TaPieceMetal& b)
{
    for (const auto& x : a)
        for (const auto& y : b)
            if (x.first == y.first && taTouch(x.second, y.second))
                return true;
    return false;
}

// The pairs of kept pieces (lower index first, each once) whose metal
// touches or overlaps on a layer. Every box goes into the square cells of a
// grid it covers, cells of about four boxes each where the boxes spread
// evenly, so a long wire meets only the boxes near it; a pair is taken in
// the one cell holding the low corner of the two boxes' overlap.
std::vector<std::pair<size_t, size_t>> taTouchingPairs(const std::vector<uint8_t>& kept,
                                                       const std::vector<TaPieceMetal>& metal)
{
    struct Box {
        int layer;
        size_t piece;
        cdb::Rect r;
    };
    std::vector<Box> boxes;
    cdb::Rect all;
    for (size_t k = 0; k < kept.size(); ++k)
        if (kept[k])
            for (const auto& [layer, r] : metal[k]) {
                const cdb::Rect n(std::min(r.x1, r.x2), std::min(r.y1, r.y2), std::max(r.x1, r.x2),
                                  std::max(r.y1, r.y2));
                all = boxes.empty() ? n : cdb::Rect(std::min(all.x1, n.x1), std::min(all.y1, n.y1),
                                                    std::max(all.x2, n.x2), std::max(all.y2, n.y2));
                boxes.push_back({layer, k, n});
            }
    std::vector<std::pair<size_t, size_t>> pairs;
    if (boxes.size() < 2)
        return pairs;
    const double area = (double(all.x2) - all.x1 + 1) * (double(all.y2) - all.y1 + 1);
    int64_t side = std::max<int64_t>(1, int64_t(2.0 * std::sqrt(area / double(boxes.size()))));
    // A net whose boxes crowd a corner of a far wider box around them (one
    // piece far off) would put the crowd in one cell and test every pair of
    // it: no cell is wider than twice the longer side of a typical box.
    std::vector<int64_t> extent(boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i)
        extent[i] = std::max(int64_t(boxes[i].r.x2) - boxes[i].r.x1, int64_t(boxes[i].r.y2) - boxes[i].r.y1) + 1;
    std::nth_element(extent.begin(), extent.begin() + std::ptrdiff_t(extent.size() / 2), extent.end());
    side = std::max<int64_t>(1, std::min(side, 2 * extent[extent.size() / 2]));
    // Cells per box stay few however the boxes lie: a side that would
    // spread them over more than 16 cells each on average doubles.
    for (;;) {
        int64_t cells = 0;
        for (const Box& b : boxes)
            cells += ((int64_t(b.r.x2) - all.x1) / side - (int64_t(b.r.x1) - all.x1) / side + 1)
                   * ((int64_t(b.r.y2) - all.y1) / side - (int64_t(b.r.y1) - all.y1) / side + 1);
        if (cells <= 16 * int64_t(boxes.size()))
            break;
        side *= 2;
    }
    auto col = [&](int64_t x) { return uint64_t((x - all.x1) / side); };
    auto row = [&](int64_t y) { return uint64_t((y - all.y1) / side); };
    // (cell, box) entries, grouped by cell.
    std::vector<std::pair<uint64_t, uint32_t>> entries;
    for (size_t i = 0; i < boxes.size(); ++i) {
        const cdb::Rect& r = boxes[i].r;
        for (uint64_t y = row(r.y1); y <= row(r.y2); ++y)
            for (uint64_t x = col(r.x1); x <= col(r.x2); ++x)
                entries.emplace_back((y << 32) | x, uint32_t(i));
    }
    std::sort(entries.begin(), entries.end());
    for (size_t g = 0; g < entries.size();) {
        size_t e = g;
        while (e < entries.size() && entries[e].first == entries[g].first)
            ++e;
        const uint64_t cx = entries[g].first & 0xffffffffu, cy = entries[g].first >> 32;
        for (size_t i = g; i < e; ++i)
            for (size_t j = i + 1; j < e; ++j) {
                const Box& a = boxes[entries[i].second];
                const Box& b = boxes[entries[j].second];
                if (a.piece == b.piece || a.layer != b.layer || !taTouch(a.r, b.r))
                    continue;
                if (col(std::max(a.r.x1, b.r.x1)) != cx || row(std::max(a.r.y1, b.r.y1)) != cy)
                    continue;
                pairs.emplace_back(std::min(a.piece, b.piece), std::max(a.piece, b.piece));
            }
        g = e;
    }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    return pairs;
}

// Adjacency lists of an undirected graph in one array each way.
class TaAdjacency {
public:
    struct Range {
        const size_t* b;
        const size_t* e;
        const size_t* begin() const { return b; }
        const size_t* end() const { return e; }
        size_t size() const { return size_t(e - b); }
        size_t operator[](size_t i) const { return b[i]; }
    };
    TaAdjacency(size_t nodes, const std::vector<std::pair<size_t, size_t>>& edges) : m_first(nodes + 1, 0)
    {
        for (const auto& [a, b] : edges) {
            ++m_first[a + 1];
            ++m_first[b + 1];
        }
        for (size_t v = 0; v < nodes; ++v)
            m_first[v + 1] += m_first[v];
        m_at.resize(m_first[nodes]);
        std::vector<size_t> fill(m_first.begin(), m_first.end() - 1);
        for (const auto& [a, b] : edges) {
            m_at[fill[a]++] = b;
            m_at[fill[b]++] = a;
        }
    }
    Range operator[](size_t v) const { return Range{m_at.data() + m_first[v], m_at.data() + m_first[v + 1]}; }

private:
    std::vector<size_t> m_first, m_at;
};

// The kept pieces that the net's terminals can do without: track-assigned
// pieces and pieces that start at no terminal whose taking away, one at a
// time and the longest first, leaves every two terminals that were joined
// still joined. Pieces are joined by their links and where their metal
// touches on a layer: a piece's links name only the first thing its end
// found, so pieces laid end to end along a row of segments join each other
// as well as the segments. With loosePiecesStay a kept piece that starts at
// no terminal stays, and must stay reached like a terminal.
//
// A clock net has tens of thousands of pieces in one component, so no
// candidate walks the whole of it. A piece whose going would part the
// terminals (a cut vertex with terminals on two sides, found for a whole
// component in one depth-first pass) stays without a walk, and stays so as
// others go, since going only parts things further. Any other candidate
// searches from each of its neighbours at once, one step each in turn,
// searches that meet becoming one, and stops when at most one search is
// still open: the closed ones are whole parts of what is left, and the
// terminals stay joined unless one of them holds some terminals but not
// all. The cut vertices are found again once the searches since the last
// time have walked as much as the component holds.
std::vector<int> taRedundantPieces(const rtDetailRouter::NetState& net, const std::vector<uint8_t>& kept,
                                   const std::vector<TaPieceMetal>& metal, bool loosePiecesStay)
{
    const size_t n = net.pieces.size();
    std::vector<int> pins;
    for (size_t k = 0; k < n; ++k)
        if (kept[k])
            for (int pin : {net.pieces[k].links.fromPin, net.pieces[k].links.toPin})
                if (pin >= 0)
                    pins.push_back(pin);
    std::sort(pins.begin(), pins.end());
    pins.erase(std::unique(pins.begin(), pins.end()), pins.end());
    // Nodes: the pieces, then the terminals.
    const size_t nodes = n + pins.size();
    std::vector<std::pair<size_t, size_t>> edges;
    auto join = [&](size_t a, size_t b) { edges.emplace_back(a, b); };
    std::vector<uint8_t> anchor(nodes, 0), gone(nodes, 0);
    for (size_t k = n; k < nodes; ++k)
        anchor[k] = 1;
    for (size_t k = 0; k < n; ++k) {
        if (!kept[k]) {
            gone[k] = 1;
            continue;
        }
        const rtDetailRouter::Piece& p = net.pieces[k];
        for (int pin : {p.links.fromPin, p.links.toPin})
            if (pin >= 0)
                join(k, n + size_t(std::lower_bound(pins.begin(), pins.end(), pin) - pins.begin()));
        for (int other : {p.links.toPiece, p.links.fromPiece})
            if (other >= 0 && size_t(other) < n && size_t(other) != k && kept[size_t(other)])
                join(k, size_t(other));
        if (loosePiecesStay && !p.trackAssigned && p.links.fromPin == -1)
            anchor[k] = 1;
    }
    for (const auto& [a, b] : taTouchingPairs(kept, metal))
        join(a, b);
    const TaAdjacency adj(nodes, edges);
    edges = {};

    // Components as the kept pieces leave them, with their anchors and
    // sizes (nodes and adjacency entries).
    std::vector<size_t> comp(nodes, SIZE_MAX), stack;
    std::vector<size_t> firstAnchor, anchors, compSize;
    for (size_t s = 0; s < nodes; ++s) {
        if (gone[s] || comp[s] != SIZE_MAX)
            continue;
        const size_t c = anchors.size();
        firstAnchor.push_back(SIZE_MAX);
        anchors.push_back(0);
        compSize.push_back(0);
        comp[s] = c;
        stack.assign(1, s);
        while (!stack.empty()) {
            const size_t v = stack.back();
            stack.pop_back();
            compSize[c] += 1 + adj[v].size();
            if (anchor[v]) {
                ++anchors[c];
                if (firstAnchor[c] == SIZE_MAX)
                    firstAnchor[c] = v;
            }
            for (size_t w : adj[v])
                if (!gone[w] && comp[w] == SIZE_MAX) {
                    comp[w] = c;
                    stack.push_back(w);
                }
        }
    }

    // Cut vertices that part the anchors, by one depth-first pass from the
    // component's first anchor over what is left: v parts them when a child
    // subtree that reaches no higher than v holds an anchor (the root, an
    // anchor, lies outside it).
    std::vector<uint8_t> parts(nodes, 0);
    std::vector<uint32_t> disc(nodes, 0), low(nodes, 0), below(nodes, 0);
    std::vector<uint32_t> dfsMark(nodes, 0);
    uint32_t dfsRound = 0;
    struct Frame {
        size_t v;
        size_t edge;
    };
    std::vector<Frame> frames;
    auto findCuts = [&](size_t c) {
        ++dfsRound;
        uint32_t time = 0;
        const size_t root = firstAnchor[c];
        dfsMark[root] = dfsRound;
        disc[root] = low[root] = ++time;
        below[root] = anchor[root];
        frames.assign(1, Frame{root, 0});
        while (!frames.empty()) {
            Frame& f = frames.back();
            const size_t v = f.v;
            if (f.edge < adj[v].size()) {
                const size_t w = adj[v][f.edge++];
                if (gone[w])
                    continue;
                if (dfsMark[w] == dfsRound) {
                    low[v] = std::min(low[v], disc[w]);
                    continue;
                }
                dfsMark[w] = dfsRound;
                disc[w] = low[w] = ++time;
                below[w] = anchor[w];
                frames.push_back(Frame{w, 0});
                continue;
            }
            frames.pop_back();
            if (frames.empty())
                break;
            const size_t u = frames.back().v;
            low[u] = std::min(low[u], low[v]);
            below[u] += below[v];
            if (u != root && low[v] >= disc[u] && below[v] > 0)
                parts[u] = 1;
        }
    };
    for (size_t c = 0; c < anchors.size(); ++c)
        if (anchors[c] >= 2)
            findCuts(c);

    // Whether taking v away (already marked gone) leaves the anchors of
    // component c in one part.
    std::vector<uint32_t> seen(nodes, 0), owner(nodes, 0);
    uint32_t mark = 0;
    std::vector<std::vector<size_t>> open;
    std::vector<size_t> group, openCount, groupAnchors;
    std::vector<size_t> work(anchors.size(), 0);
    std::vector<uint8_t> changed(anchors.size(), 0);
    auto staysJoined = [&](size_t v, size_t c) {
        ++mark;
        size_t searches = 0;
        for (size_t w : adj[v]) {
            if (gone[w] || seen[w] == mark)
                continue;
            seen[w] = mark;
            owner[w] = uint32_t(searches);
            if (open.size() <= searches)
                open.emplace_back();
            open[searches].assign(1, w);
            if (group.size() <= searches) {
                group.push_back(0);
                openCount.push_back(0);
                groupAnchors.push_back(0);
            }
            group[searches] = searches;
            openCount[searches] = 1;
            groupAnchors[searches] = anchor[w];
            ++searches;
        }
        auto root = [&](size_t i) {
            while (group[i] != i)
                i = group[i] = group[group[i]];
            return i;
        };
        // live counts the groups not yet closed; a search counts as open
        // in its group from its pop until its stack is found empty.
        size_t live = searches;
        for (bool stepped = true; live > 1 && stepped;) {
            stepped = false;
            for (size_t i = 0; i < searches && live > 1; ++i) {
                if (open[i].empty())
                    continue;
                stepped = true;
                const size_t x = open[i].back();
                open[i].pop_back();
                work[c] += 1 + adj[x].size();
                const size_t gi = root(i);
                for (size_t w : adj[x]) {
                    if (gone[w])
                        continue;
                    if (seen[w] != mark) {
                        seen[w] = mark;
                        owner[w] = uint32_t(i);
                        open[i].push_back(w);
                        groupAnchors[gi] += anchor[w];
                        continue;
                    }
                    const size_t gj = root(owner[w]);
                    if (gj == root(i))
                        continue;
                    // Two open searches meet (a closed one has seen all
                    // that touches it): they become one.
                    group[gj] = root(i);
                    openCount[root(i)] += openCount[gj];
                    groupAnchors[root(i)] += groupAnchors[gj];
                    --live;
                }
                if (!open[i].empty())
                    continue;
                const size_t g = root(i);
                if (--openCount[g] > 0)
                    continue;
                // A whole part of what is left.
                --live;
                if (groupAnchors[g] > 0 && groupAnchors[g] < anchors[c])
                    return false;
                if (groupAnchors[g] == anchors[c])
                    return true;
            }
        }
        return true;
    };

    std::vector<size_t> order;
    for (size_t k = 0; k < n; ++k)
        if (kept[k] && !anchor[k] && (net.pieces[k].trackAssigned || net.pieces[k].links.fromPin == -1))
            order.push_back(k);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return net.pieces[a].path.wireLength > net.pieces[b].path.wireLength;
    });
    std::vector<int> out;
    for (size_t v : order) {
        const size_t c = comp[v];
        if (anchors[c] >= 2) {
            if (changed[c] && work[c] >= compSize[c]) {
                findCuts(c);
                changed[c] = 0;
                work[c] = 0;
            }
            if (parts[v])
                continue;
            gone[v] = 1;
            if (!staysJoined(v, c)) {
                gone[v] = 0;
                parts[v] = 1;
                continue;
            }
            changed[c] = 1;
        }
        gone[v] = 1;
        out.push_back(int(v));
    }
    return out;
}

} // namespace

void rtDetailRouter::taFinish(NetState& net)
{
    net.taFinished = true;
    const size_t n = net.pieces.size();
    const bool clipPass = m_inClipFirstPass;
    const bool debug = !m_options.debugNets.empty() && net.net && rtDebugNamed(m_options.debugNets, net.net->name());
    // The clip pass's pruning reads the pieces' metal; elsewhere only the
    // search for redundant pieces does, and only when some are left to try.
    std::vector<TaPieceMetal> metal(n);
    if (clipPass)
        for (size_t k = 0; k < n; ++k)
            taPieceMetal(*m_tech, net.pieces[k], metal[k]);

    // Pruning: pieces that join fewer than two things go, round after round.
    std::vector<uint8_t> kept(n, 1);
    // Neighbour codes: a terminal t as 2t, a piece k as 2k + 1. Only whether
    // a piece has two counts, so a list stops at two: a segment that many
    // pieces join is not searched once for each of them.
    std::vector<std::vector<int64_t>> nb(n);
    auto addNb = [&](size_t k, int64_t code) {
        if (nb[k].size() < 2 && std::find(nb[k].begin(), nb[k].end(), code) == nb[k].end())
            nb[k].push_back(code);
    };
    auto pruneDangling = [&] {
        for (bool again = true; again;) {
            again = false;
            for (auto& v : nb)
                v.clear();
            for (size_t k = 0; k < n; ++k) {
                if (!kept[k])
                    continue;
                const rtPieceLink& l = net.pieces[k].links;
                for (int pin : {l.fromPin, l.toPin})
                    if (pin >= 0)
                        addNb(k, 2 * int64_t(pin));
                for (int other : {l.toPiece, l.fromPiece})
                    if (other >= 0 && size_t(other) < n && size_t(other) != k && kept[size_t(other)]) {
                        addNb(k, 2 * int64_t(other) + 1);
                        addNb(size_t(other), 2 * int64_t(k) + 1);
                    }
            }
            if (clipPass)
                for (size_t k = 0; k < n; ++k) {
                    if (!kept[k] || nb[k].size() > 1)
                        continue;
                    for (size_t o = 0; o < n && nb[k].size() < 2; ++o) {
                        if (o == k || !kept[o])
                            continue;
                        const int64_t code = 2 * int64_t(o) + 1;
                        if (std::find(nb[k].begin(), nb[k].end(), code) != nb[k].end())
                            continue;
                        if (taMetalTouch(metal[k], metal[o]))
                            nb[k].push_back(code);
                    }
                }
            for (size_t k = 0; k < n; ++k) {
                if (!kept[k] || nb[k].size() > 1)
                    continue;
                const Piece& p = net.pieces[k];
                if (p.trackAssigned || (p.links.fromPin == -1 && !(clipPass && m_options.keepLoosePieces))) {
                    kept[k] = 0;
                    again = true;
                }
            }
        }
    };
    // A piece that joins two others can still lie on no path between two
    // terminals (a branch of segments closed on itself, rungs hanging from
    // the tree, a row of segments whose joining pieces meet end to end), and
    // a loop keeps all of its pieces however redundant. So the pieces the
    // terminals can do without go too.
    pruneDangling();
    const bool loose = clipPass && m_options.keepLoosePieces;
    bool candidates = false;
    for (size_t k = 0; k < n && !candidates; ++k) {
        const Piece& p = net.pieces[k];
        candidates = kept[k] && (p.trackAssigned || (p.links.fromPin == -1 && !loose));
    }
    if (candidates) {
        if (!clipPass)
            for (size_t k = 0; k < n; ++k)
                if (kept[k])
                    taPieceMetal(*m_tech, net.pieces[k], metal[k]);
        for (int k : taRedundantPieces(net, kept, metal, loose))
            kept[size_t(k)] = 0;
    }

    if (debug)
        for (size_t k = 0; k < n; ++k) {
            const Piece& p = net.pieces[k];
            const std::vector<rtPoint3>& pts = p.path.points3;
            const rtPoint3 a = pts.empty() ? rtPoint3{0, 0, 0} : pts.front();
            const rtPoint3 b = pts.empty() ? rtPoint3{0, 0, 0} : pts.back();
            rtNote("  TA DEBUG %s piece %d%s%s: from %d fromPiece %d toPin %d toPiece %d, %d points %d,%d,%d .. "
                   "%d,%d,%d\n",
                   net.net->name(), int(k), p.trackAssigned ? " (segment)" : "", kept[k] ? "" : " DELETED",
                   p.links.fromPin, p.links.fromPiece, p.links.toPin, p.links.toPiece, int(pts.size()), a.x, a.y, a.z,
                   b.x, b.y, b.z);
        }

    std::vector<int> deleted;
    for (size_t k = 0; k < n; ++k)
        if (!kept[k])
            deleted.push_back(int(k));
    if (!deleted.empty()) {
        st().taFinishCount += int(deleted.size());
        ripupPieces(net, deleted);
    }

    // Trimming: used segments cut back to the stretch the routing touches.
    bool trimmed = false;
    if (m_options.taTrim && !net.pieces.empty()) {
        const size_t m = net.pieces.size();
        metal.assign(m, {});
        for (size_t k = 0; k < m; ++k)
            taPieceMetal(*m_tech, net.pieces[k], metal[k]);
        for (size_t j = 0; j < m; ++j) {
            Piece& pj = net.pieces[j];
            if (!pj.trackAssigned || pj.path.wires.empty() || pj.path.wires[0].points.size() < 2)
                continue;
            rtRoutedPath::Wire& wire = pj.path.wires[0];
            const cdb::Point f = wire.points.front(), l = wire.points.back();
            const bool horizontal = f.y == l.y;
            const int64_t fa = horizontal ? f.x : f.y, la = horizontal ? l.x : l.y;
            const int64_t lo = std::min(fa, la), hi = std::max(fa, la);
            const int64_t t = horizontal ? f.y : f.x;
            const int layer = wire.layer;
            const int64_t w = layer >= 0 && size_t(layer) < m_tech->m_layers.size()
                                ? m_tech->m_layers[size_t(layer)].m_width
                                : 0;
            int64_t G = INT_MAX, H = INT_MIN;
            bool unknown = false;
            for (size_t k = 0; k < m; ++k) {
                const Piece& pk = net.pieces[k];
                const std::vector<rtPoint3>& pts = pk.path.points3;
                if (pk.links.fromPiece == int(j)) {
                    if (pts.empty()) {
                        unknown = true;
                    } else {
                        const int64_t c = horizontal ? pts.front().x : pts.front().y;
                        G = std::min(G, c);
                        H = std::max(H, c);
                    }
                }
                if (pk.links.toPiece == int(j)) {
                    if (pts.empty()) {
                        unknown = true;
                    } else {
                        const int64_t c = horizontal ? pts.back().x : pts.back().y;
                        G = std::min(G, c);
                        H = std::max(H, c);
                    }
                }
                if (k == j)
                    continue;
                for (const auto& [z, r] : metal[k]) {
                    if (z != layer)
                        continue;
                    const int64_t cl = horizontal ? r.y1 : r.x1, ch = horizontal ? r.y2 : r.x2;
                    const int64_t al = horizontal ? r.x1 : r.y1, ah = horizontal ? r.x2 : r.y2;
                    if (ch < t - w / 2 || cl > t + w / 2 || ah < lo - w / 2 || al > hi + w / 2)
                        continue;
                    G = std::min(G, std::max(lo - w / 2, al));
                    H = std::max(H, std::min(hi + w / 2, ah));
                }
            }
            const int64_t Q = std::max(lo, G), P = std::min(hi, H);
            if (debug)
                rtNote("  TA DEBUG %s segment %d: %lld..%lld, touches %lld..%lld%s\n", net.net->name(), int(j),
                       (long long)lo, (long long)hi, (long long)Q, (long long)P, unknown ? " (one unknown)" : "");
            if (unknown || Q >= P || !(lo < G || H < hi))
                continue;
            for (cdb::dbObj* obj : pj.objects)
                deleteObject(obj);
            pj.objects.clear();
            st().taFinishLength += (hi - lo) - (P - Q);
            net.wireLength -= pj.path.wireLength;
            // Same direction as before, along the same track.
            const int64_t first = fa <= la ? Q : P, last = fa <= la ? P : Q;
            wire.points = {horizontal ? cdb::Point(int(first), int(t)) : cdb::Point(int(t), int(first)),
                           horizontal ? cdb::Point(int(last), int(t)) : cdb::Point(int(t), int(last))};
            pj.path.points3 = {rtPoint3{wire.points[0].x, wire.points[0].y, layer},
                               rtPoint3{wire.points[1].x, wire.points[1].y, layer}};
            pj.path.wireLength = P - Q;
            net.wireLength += P - Q;
            rtCommitPath(m_view, *m_tech, pj.path, net.net, &pj.objects);
            trimmed = true;
        }
    }
    if (trimmed && m_routeDb && net.dbIndex >= 0) {
        m_routeDb->clearDetail(size_t(net.dbIndex));
        for (const Piece& p : net.pieces)
            if (!p.path.points3.empty())
                m_routeDb->addDetail(size_t(net.dbIndex), p.path.points3);
    }
}
