// Connectivity from metal rather than from links: which cut ends and pins
// the routing of a net joined inside a clip zone before the cut, and which
// pins touching metal and links leave apart from the net's main part.

#include <algorithm>
#include <map>
#include <numeric>
#include <unordered_map>

#include "rtDetailRouter.h"
#include "rtFailedPins.h"
#include "rtNetGeometry.h"
#include "rtRectPredicates.h"
#include "rtTech.h"
#include "rtTouchParts.h"
#include "rtUtils.h"

namespace {

// Union-find whose join hangs a's root under b's root.
struct CutUnion {
    // A node is a root when it is its own parent. Callers below also overwrite entries with
    // finished roots before their first join, which works because each such root already points to
    // itself.
    std::vector<int> parent;
    explicit CutUnion(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
    int find(int a)
    {
        int r = a;
        while (parent[size_t(r)] != r)
            r = parent[size_t(r)];
        // Second pass: every node on the walked path is hung directly on the root, so later finds
        // from these nodes take one step.
        while (parent[size_t(a)] != r) {
            const int next = parent[size_t(a)];
            parent[size_t(a)] = r;
            a = next;
        }
        return r;
    }
    void join(int a, int b)
    {
        const int ra = find(a), rb = find(b);
        if (ra != rb)
            parent[size_t(ra)] = rb;
    }
};

// The first metal rectangle on the layer that holds the point; -1 none.
int cutFirstHolding(const std::vector<rtGridShapes::Metal>& metal, int layer, int x, int y)
{
    // One hit is enough for a caller whose metal went through touchParts: two rectangles on a
    // layer that hold the same point touch there and share a root.
    for (size_t k = 0; k < metal.size(); ++k)
        if (metal[k].layer == layer && rtHolds(metal[k].box, x, y))
            return int(k);
    return -1;
}

int cutClampLo(int lo, int hi, int blo, int bhi)
{
    return std::min(std::max(lo, blo), std::min(hi, bhi));
}
int cutClampHi(int lo, int hi, int blo, int bhi)
{
    return std::max(std::max(lo, blo), std::min(hi, bhi));
}

} // namespace

// Fills out with one root per rectangle, itself an index into metal, so equal values mean one
// connected part. Rectangles join by touching on a layer, through a cut, or by sharing a key.
// Without keys, only geometry counts.
void touchParts(const std::vector<rtGridShapes::Metal>& metal, const std::vector<std::pair<int, cdb::Rect>>& cuts,
                const std::vector<int>* keys, std::vector<int>& out)
{
    CutUnion u(metal.size());
    std::vector<size_t> order(metal.size());
    std::iota(order.begin(), order.end(), size_t(0));
    // Sorted by left edge, so each rectangle need only be compared with those that start before it
    // ends.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return metal[a].box.x1 < metal[b].box.x1; });
    for (size_t oi = 0; oi < order.size(); ++oi) {
        const rtGridShapes::Metal& a = metal[order[oi]];
        for (size_t oj = oi + 1; oj < order.size(); ++oj) {
            const rtGridShapes::Metal& b = metal[order[oj]];
            // All later rectangles start at least as far right, so none of them can reach a
            // either.
            if (b.box.x1 > a.box.x2)
                break;
            // The comparisons are closed: boxes that merely share an edge or a corner are joined.
            if (a.layer == b.layer && b.box.y1 <= a.box.y2 && a.box.y1 <= b.box.y2)
                u.join(int(order[oi]), int(order[oj]));
        }
    }
    // A cut's layer number is that of the lower metal it connects; the upper metal is one above.
    // Everything it overlaps on both layers is joined to the first rectangle found.
    for (const auto& [layer, rect] : cuts) {
        int first = -1;
        for (size_t k = 0; k < metal.size(); ++k)
            if ((metal[k].layer == layer || metal[k].layer == layer + 1) && rtOverlapsOpen(metal[k].box, rect)) {
                if (first < 0)
                    first = int(k);
                else
                    u.join(int(k), first);
            }
    }
    if (keys) {
        std::unordered_map<int, int> firstOf;
        for (size_t k = 0; k < metal.size() && k < keys->size(); ++k) {
            const int key = (*keys)[k];
            // A negative key means no group. Otherwise rectangles with one key are joined even
            // when they lie apart; keys shorter than metal leave the rest ungrouped.
            if (key < 0)
                continue;
            auto [it, added] = firstOf.emplace(key, int(k));
            if (!added)
                u.join(int(k), it->second);
        }
    }
    out.resize(metal.size());
    for (size_t k = 0; k < metal.size(); ++k)
        out[k] = u.find(int(k));
}

// Finds which cut ends and pins the metal of before connects, once its rectangles are cut to box.
// Each group in out lists cut ends as their index c and terminals as -1 - t, so terminal 0 is -1
// and terminal 2 is -3. Pins come from after but are matched against links in before, so both
// states must number terminals alike.
void rtDetailRouter::trGroupsOf(const NetState& before, const NetState& after, const std::vector<Junction>& cutEnds,
                                const cdb::Rect& box, std::vector<std::vector<int>>& out) const
{
    out.clear();
    std::vector<rtGridShapes::Metal> metal;
    std::vector<std::pair<int, cdb::Rect>> cuts;
    std::vector<int> pieceLast(before.pieces.size(), -1);
    for (size_t p = 0; p < before.pieces.size(); ++p) {
        rtGridShapes s;
        rtPathShapes(*m_tech, before.pieces[p].path, nullptr, s);
        for (rtGridShapes::Metal m : s.metal) {
            const cdb::Rect r = m.box;
            m.box = cdb::Rect(cutClampLo(r.x1, r.x2, box.x1, box.x2), cutClampLo(r.y1, r.y2, box.y1, box.y2),
                              cutClampHi(r.x1, r.x2, box.x1, box.x2), cutClampHi(r.y1, r.y2, box.y1, box.y2));
            m.flag = 0;
            m.minWidth = 0;
            pieceLast[p] = int(metal.size());
            metal.push_back(m);
        }
        cuts.insert(cuts.end(), s.cuts.begin(), s.cuts.end());
    }
    std::vector<int> root;
    // No keys are passed, so rectangles of one piece are not joined merely for belonging to it.
    touchParts(metal, cuts, nullptr, root);
    std::vector<int> pieceRoot(before.pieces.size(), -1);
    for (size_t p = 0; p < pieceLast.size(); ++p)
        if (pieceLast[p] >= 0)
            pieceRoot[p] = root[size_t(pieceLast[p])];

    const size_t M = metal.size(), T = after.terminals.size();
    // Nodes 0 to M - 1 are rectangles, and M + t is terminal t. Seeding the parents must come
    // before any join, which it would otherwise undo.
    CutUnion u(M + T);
    for (size_t k = 0; k < M; ++k)
        u.parent[k] = root[k];
    std::vector<uint8_t> joined(T, 0);
    auto joinAt = [&](size_t t, int layer, int x, int y) {
        const int k = cutFirstHolding(metal, layer, x, y);
        if (k >= 0) {
            u.join(int(M + t), root[size_t(k)]);
            joined[t] = 1;
        }
    };
    for (size_t t = 0; t < T; ++t) {
        const Terminal& term = after.terminals[t];
        joinAt(t, term.layer, term.point.x, term.point.y);
        for (const rtPoint3& a : term.access)
            joinAt(t, a.z, a.x, a.y);
        for (const Piece& p : before.pieces) {
            const std::vector<rtPoint3>& pts = p.path.points3;
            // A piece with at most one point has no run of wire to test, so its link to another
            // piece stands in for contact, provided that piece has metal.
            if (pts.size() <= 1 && p.links.fromPin == int(t) && p.links.toPiece >= 0
                && size_t(p.links.toPiece) < pieceRoot.size() && pieceRoot[size_t(p.links.toPiece)] >= 0) {
                u.join(int(M + t), pieceRoot[size_t(p.links.toPiece)]);
                joined[t] = 1;
            }
            if (!pts.empty() && p.links.fromPin == int(t))
                joinAt(t, pts.front().z, pts.front().x, pts.front().y);
            if (!pts.empty() && p.links.toPin == int(t))
                joinAt(t, pts.back().z, pts.back().x, pts.back().y);
        }
    }
    std::map<int, std::vector<int>> groups;
    for (size_t c = 0; c < cutEnds.size(); ++c) {
        const rtPoint3& pt = cutEnds[c].point;
        const int k = cutFirstHolding(metal, pt.z, pt.x, pt.y);
        if (k >= 0)
            groups[u.find(k)].push_back(int(c));
    }
    // A terminal that met no metal is left out rather than listed as a group of its own.
    for (size_t t = 0; t < T; ++t)
        if (joined[t])
            groups[u.find(int(M + t))].push_back(-1 - int(t));
    // A lone member is connected to nothing else here, so only groups of two or more are passed
    // on.
    for (auto& [r, members] : groups)
        if (members.size() >= 2)
            out.push_back(std::move(members));
}

// Splits the net into parts by touching metal and links, and takes the part with the most pins as
// main. The return value depends on update: the main part's root if true, otherwise the number of
// pins outside it. That root is comparable with the values in terminalPart and piecePart. The net
// state is written only when update is set.
int rtDetailRouter::trFailedPins(NetState& ns, bool update, std::vector<int>* terminalPart,
                                 std::vector<int>* piecePart) const
{
    std::vector<rtGridShapes::Metal> metal;
    std::vector<int> keys;
    std::vector<int> pieceFirst(ns.pieces.size(), -1);
    for (size_t p = 0; p < ns.pieces.size(); ++p) {
        rtGridShapes s;
        rtPathShapes(*m_tech, ns.pieces[p].path, nullptr, s);
        for (const rtGridShapes::Metal& m : s.metal) {
            if (pieceFirst[p] < 0)
                pieceFirst[p] = int(metal.size());
            metal.push_back(m);
            keys.push_back(int(p));
        }
    }
    std::vector<int> root;
    // Keys are piece numbers, so each piece's metal is one part across its layers and no cuts are
    // needed.
    touchParts(metal, {}, &keys, root);
    const size_t M = metal.size(), T = ns.terminals.size(), P = ns.pieces.size();
    // Nodes run in three blocks: rectangles, then terminals from M, then pieces from M + T. A
    // piece has its own node so that links count even when it has no metal.
    CutUnion u(M + T + P);
    for (size_t k = 0; k < M; ++k)
        u.parent[k] = root[k];
    for (size_t p = 0; p < P; ++p) {
        const int self = int(M + T + p);
        if (pieceFirst[p] >= 0)
            u.join(self, root[size_t(pieceFirst[p])]);
        const rtPieceLink& l = ns.pieces[p].links;
        for (int pin : {l.fromPin, l.toPin})
            if (pin >= 0 && size_t(pin) < T)
                u.join(self, int(M + size_t(pin)));
        for (int other : {l.toPiece, l.fromPiece})
            if (other >= 0 && size_t(other) < P)
                u.join(self, int(M + T + size_t(other)));
    }
    auto joinAll = [&](size_t t, int layer, int x, int y) {
        for (size_t k = 0; k < M; ++k)
            if (metal[k].layer == layer && rtHolds(metal[k].box, x, y))
                u.join(int(M + t), int(k));
    };
    for (size_t t = 0; t < T; ++t) {
        const Terminal& term = ns.terminals[t];
        joinAll(t, term.layer, term.point.x, term.point.y);
        for (const rtPoint3& a : term.access)
            joinAll(t, a.z, a.x, a.y);
    }
    std::map<int, int> pins;
    for (size_t t = 0; t < T; ++t)
        ++pins[u.find(int(M + t))];
    int main = -1, most = 0;
    // Roots come in ascending order and only a larger count wins, so a tie goes to the lowest
    // root. With pins split 3 and 2, failing becomes 2; with no terminals, main stays -1 and
    // failing 0.
    for (const auto& [r, c] : pins)
        if (c > most) {
            most = c;
            main = r;
        }
    int failing = 0;
    for (size_t t = 0; t < T; ++t)
        failing += u.find(int(M + t)) != main;
    if (update) {
        std::vector<int> roots(T);
        for (size_t t = 0; t < T; ++t)
            roots[t] = u.find(int(M + t));
        ns.failedTerminals.clear();
        ns.failBoxes.clear();
        ns.failedPins = rtFailPinsApart(ns, roots, main, 3 * int64_t(maxPitch()));
    }
    if (terminalPart) {
        terminalPart->resize(T);
        for (size_t t = 0; t < T; ++t)
            (*terminalPart)[t] = u.find(int(M + t));
    }
    if (piecePart) {
        piecePart->resize(P);
        for (size_t p = 0; p < P; ++p)
            (*piecePart)[p] = u.find(int(M + T + p));
    }
    return update ? main : failing;
}
