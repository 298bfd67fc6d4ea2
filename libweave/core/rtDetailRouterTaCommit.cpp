// Track-assigned segments as pieces: drawn without a net until a net's run
// uses them, then reconciled once the net is routed.

#include <algorithm>
#include <climits>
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

// The kept pieces that the net's terminals can do without: track-assigned
// pieces and pieces that start at no terminal whose taking away, one at a
// time and the longest first, leaves every two terminals that were joined
// still joined. Pieces are joined by their links and where their metal
// touches on a layer: a piece's links name only the first thing its end
// found, so pieces laid end to end along a row of segments join each other
// as well as the segments. With loosePiecesStay a kept piece that starts at
// no terminal stays, and must stay reached like a terminal.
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
    std::vector<std::vector<size_t>> adj(nodes);
    auto join = [&](size_t a, size_t b) {
        adj[a].push_back(b);
        adj[b].push_back(a);
    };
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
    // Touching metal, by a sweep over the pieces' boxes in x.
    std::vector<cdb::Rect> box(n);
    std::vector<size_t> byX;
    for (size_t k = 0; k < n; ++k)
        if (kept[k] && !metal[k].empty()) {
            box[k] = metal[k].front().second;
            for (const auto& m : metal[k])
                box[k].unionWith(m.second);
            byX.push_back(k);
        }
    std::sort(byX.begin(), byX.end(), [&](size_t a, size_t b) { return box[a].x1 < box[b].x1; });
    for (size_t i = 0; i < byX.size(); ++i)
        for (size_t j = i + 1; j < byX.size() && box[byX[j]].x1 <= box[byX[i]].x2; ++j)
            if (taTouch(box[byX[i]], box[byX[j]]) && taMetalTouch(metal[byX[i]], metal[byX[j]]))
                join(byX[i], byX[j]);

    // Components as the kept pieces leave them, with their anchors.
    std::vector<size_t> comp(nodes, SIZE_MAX), stack;
    std::vector<size_t> firstAnchor, anchors;
    for (size_t s = 0; s < nodes; ++s) {
        if (gone[s] || comp[s] != SIZE_MAX)
            continue;
        const size_t c = anchors.size();
        firstAnchor.push_back(SIZE_MAX);
        anchors.push_back(0);
        comp[s] = c;
        stack.assign(1, s);
        while (!stack.empty()) {
            const size_t v = stack.back();
            stack.pop_back();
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

    std::vector<size_t> order;
    for (size_t k = 0; k < n; ++k)
        if (kept[k] && !anchor[k] && (net.pieces[k].trackAssigned || net.pieces[k].links.fromPin == -1))
            order.push_back(k);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return net.pieces[a].path.wireLength > net.pieces[b].path.wireLength;
    });
    std::vector<int> out;
    std::vector<uint32_t> seen(nodes, 0);
    uint32_t mark = 0;
    for (size_t v : order) {
        const size_t c = comp[v];
        gone[v] = 1;
        if (anchors[c] >= 2) {
            // Still all of the component's anchors reached without v?
            ++mark;
            size_t reached = 0;
            seen[firstAnchor[c]] = mark;
            stack.assign(1, firstAnchor[c]);
            while (!stack.empty()) {
                const size_t x = stack.back();
                stack.pop_back();
                reached += anchor[x];
                for (size_t w : adj[x])
                    if (!gone[w] && seen[w] != mark) {
                        seen[w] = mark;
                        stack.push_back(w);
                    }
            }
            if (reached < anchors[c]) {
                gone[v] = 0;
                continue;
            }
        }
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
    std::vector<TaPieceMetal> metal(n);
    for (size_t k = 0; k < n; ++k)
        taPieceMetal(*m_tech, net.pieces[k], metal[k]);

    // Pruning: pieces that join fewer than two things go, round after round.
    std::vector<uint8_t> kept(n, 1);
    // Neighbour codes: a terminal t as 2t, a piece k as 2k + 1.
    std::vector<std::vector<int64_t>> nb(n);
    auto addNb = [&](size_t k, int64_t code) {
        if (std::find(nb[k].begin(), nb[k].end(), code) == nb[k].end())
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
    for (int k : taRedundantPieces(net, kept, metal, clipPass && m_options.keepLoosePieces))
        kept[size_t(k)] = 0;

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
