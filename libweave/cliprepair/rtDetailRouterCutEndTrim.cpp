// Cutting back the wire a clip job's cut left hanging: a cut end that the
// reroute did not come back to, on a piece the rest of the net still holds
// through its other side, ends in wire that joins nothing.

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "rtBoxTree.h"
#include "rtCommitPath.h"
#include "rtDbRead.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtSplitPath.h"
#include "rtTech.h"

namespace {

// Whether the closed boxes a and b meet.
bool ctMeet(const cdb::Rect& a, const cdb::Rect& b)
{
    return a.x1 <= b.x2 && b.x1 <= a.x2 && a.y1 <= b.y2 && b.y1 <= a.y2;
}

// v moved towards `towards` onto the manufacturing grid, unless it is on
// it already.
int64_t ctOnGrid(int64_t v, int64_t towards, int64_t grid)
{
    if (grid <= 1)
        return v;
    const int64_t r = ((v % grid) + grid) % grid;
    if (r == 0)
        return v;
    return towards > v ? v - r + grid : v - r;
}

// The wire between a line end and a via that a lone wire on layer z needs
// for the layer's minimum area, on the grid.
int64_t ctMinAreaRun(const rtTech& tech, int z)
{
    const rtLayer& l = tech.m_layers[size_t(z)];
    const int64_t w = std::max(1, l.m_width);
    const int64_t need = l.m_minArea > w * w ? (l.m_minArea - w * w + w - 1) / w : 0;
    return ctOnGrid(need, need + tech.m_grid, tech.m_grid);
}

int64_t ctLength(const std::vector<rtPoint3>& pts)
{
    int64_t sum = 0;
    for (size_t k = 1; k < pts.size(); ++k)
        sum += std::llabs(int64_t(pts[k].x) - pts[k - 1].x) + std::llabs(int64_t(pts[k].y) - pts[k - 1].y);
    return sum;
}

} // namespace


int rtDetailRouter::trimCutEnds(NetState& ns, std::vector<Junction>& cutEnds)
{
    if (cutEnds.empty() || ns.pieces.empty())
        return 0;
    const rtTech& tech = *m_tech;
    const int layers = int(tech.m_layers.size());
    // Cut ends at an end of a piece that is plain routing: patches and fills
    // live in wires that the point list does not describe.
    auto trimmable = [&](const Junction& j) {
        if (j.piece < 0 || size_t(j.piece) >= ns.pieces.size() || j.point.z < 0 || j.point.z >= layers)
            return false;
        const Piece& p = ns.pieces[size_t(j.piece)];
        const std::vector<rtPoint3>& pts = p.path.points3;
        return !p.trackAssigned && p.path.patched <= 0 && p.path.fillCount <= 0 && pts.size() >= 2
            && (pts.front() == j.point || pts.back() == j.point);
    };
    if (std::none_of(cutEnds.begin(), cutEnds.end(), trimmable))
        return 0;
    // Only a piece of the part that holds the most pins: elsewhere the cut
    // end is where a later reconnection has to start from.
    std::vector<int> tp, pp;
    const int main = netParts(ns, tp, pp);
    std::vector<size_t> ends;
    for (size_t c = 0; c < cutEnds.size(); ++c)
        if (trimmable(cutEnds[c]) && size_t(cutEnds[c].piece) < pp.size() && pp[size_t(cutEnds[c].piece)] == main)
            ends.push_back(c);
    if (ends.empty())
        return 0;

    // The walks below never leave the first layer of their piece: only the
    // net's metal there, near those wires, can hold one. A large net's
    // metal is filed once in a tree, not scanned for every stretch.
    int64_t rx1 = INT64_MAX, ry1 = INT64_MAX, rx2 = INT64_MIN, ry2 = INT64_MIN;
    std::vector<char> onLayer(size_t(layers), 0);
    for (size_t c : ends) {
        const Junction& j = cutEnds[c];
        const std::vector<rtPoint3>& pts = ns.pieces[size_t(j.piece)].path.points3;
        const bool atBack = !(pts.front() == j.point);
        const int64_t half = tech.m_layers[size_t(j.point.z)].m_width / 2 + 1;
        onLayer[size_t(j.point.z)] = 1;
        for (size_t k = 0; k < pts.size(); ++k) {
            const rtPoint3& q = pts[atBack ? pts.size() - 1 - k : k];
            if (q.z != j.point.z)
                break;
            rx1 = std::min<int64_t>(rx1, q.x - half), ry1 = std::min<int64_t>(ry1, q.y - half);
            rx2 = std::max<int64_t>(rx2, q.x + half), ry2 = std::max<int64_t>(ry2, q.y + half);
        }
    }
    std::vector<NetMetal> metal;
    {
        DbRead lock;
        netMetal(ns, metal, true);
    }
    metal.erase(std::remove_if(metal.begin(), metal.end(),
                               [&](const NetMetal& m) {
                                   return m.layer < 0 || m.layer >= layers || !onLayer[size_t(m.layer)]
                                       || m.box.x2 < rx1 || m.box.x1 > rx2 || m.box.y2 < ry1 || m.box.y1 > ry2;
                               }),
                metal.end());
    rtBoxTree tree;
    tree.build(metal.size(), [&](size_t k) { return &metal[k].box; });
    // Pieces cut back here: their filed metal is stale, their new metal is
    // in `fresh`.
    std::vector<char> replaced(ns.pieces.size(), 0);
    std::vector<NetMetal> fresh;

    const bool onJob = t_ClipJob;
    int trimmed = 0;
    for (size_t c : ends) {
        Junction& j = cutEnds[c];
        if (!trimmable(j))
            continue;
        Piece& piece = ns.pieces[size_t(j.piece)];
        const bool atBack = piece.path.points3.front() != j.point;
        std::vector<rtPoint3> pts = piece.path.points3;
        if (atBack)
            std::reverse(pts.begin(), pts.end());
        // Walk from the cut end to the first place where something else
        // holds the wire: other metal of the net touching it, or the path's
        // own via.
        size_t keepFrom = 0;
        rtPoint3 newEnd = pts[0];
        bool found = false;
        for (size_t i = 0; i + 1 < pts.size() && !found; ++i) {
            const rtPoint3 a = pts[i], b = pts[i + 1];
            if (a.z != b.z) {
                if (i == 0)
                    break;
                // The own via: keep as much of the last stretch as the
                // layer's minimum area asks of the wire alone.
                const rtPoint3 prev = pts[i - 1];
                const int64_t need = ctMinAreaRun(tech, a.z);
                const int64_t len = std::llabs(int64_t(prev.x) - a.x) + std::llabs(int64_t(prev.y) - a.y);
                const int64_t keep = std::min(need, len);
                keepFrom = i;
                newEnd = a;
                if (keep > 0) {
                    const int64_t dx = prev.x > a.x ? 1 : prev.x < a.x ? -1 : 0;
                    const int64_t dy = prev.y > a.y ? 1 : prev.y < a.y ? -1 : 0;
                    newEnd = rtPoint3{int(a.x + dx * keep), int(a.y + dy * keep), a.z};
                }
                found = true;
                break;
            }
            if (a.x == b.x && a.y == b.y)
                continue;
            const bool horizontal = a.y == b.y;
            if (!horizontal && a.x != b.x)
                break;
            const int64_t half = tech.m_layers[size_t(a.z)].m_width / 2;
            const int64_t aAlong = horizontal ? a.x : a.y, bAlong = horizontal ? b.x : b.y;
            const int64_t across = horizontal ? a.y : a.x;
            const int64_t lo = std::min(aAlong, bAlong), hi = std::max(aAlong, bAlong);
            // The stretch's metal, its half-width ends included: a wire
            // that ends flush joins another one inside that end.
            const cdb::Rect seg = horizontal
                ? cdb::Rect(int(lo - half), int(across - half), int(hi + half), int(across + half))
                : cdb::Rect(int(across - half), int(lo - half), int(across + half), int(hi + half));
            // The attachment nearest the walk's start: each one is met at
            // its middle along the wire (a via's point, a crossing wire's
            // track), held inside the stretch of wire it touches. Every
            // other box of the net that meets the stretch is met at or past
            // it, so the wire cut off before it joins nothing.
            int64_t best = -1;
            bool byWire = false;
            auto consider = [&](const NetMetal& m) {
                if (m.layer != a.z || m.piece == int64_t(j.piece) || !ctMeet(m.box, seg))
                    return;
                const int64_t mLo = std::max<int64_t>(lo, horizontal ? m.box.x1 : m.box.y1);
                const int64_t mHi = std::min<int64_t>(hi, horizontal ? m.box.x2 : m.box.y2);
                const int64_t mid = horizontal ? (int64_t(m.box.x1) + m.box.x2) / 2 : (int64_t(m.box.y1) + m.box.y2) / 2;
                // Metal met only beyond an end of the stretch holds it there.
                const int64_t at = mLo <= mHi ? std::clamp(mid, mLo, mHi) : std::clamp(mid, lo, hi);
                const int64_t d = std::llabs(at - aAlong);
                if (best < 0 || d < best)
                    best = d, byWire = false;
                if (d == best && m.wire >= 0)
                    byWire = true;
            };
            tree.meeting(seg, 0, [&](size_t k) {
                const NetMetal& m = metal[k];
                if (m.piece < 0 || !replaced[size_t(m.piece)])
                    consider(m);
            });
            for (const NetMetal& m : fresh)
                consider(m);
            if (best < 0)
                continue;
            if (i == 0 && best == 0)
                break;
            // Onto the grid away from the cut end, never past the stretch:
            // the attachment's own boxes are on the grid, so this stays
            // inside its overlap.
            const int64_t dir = bAlong > aAlong ? 1 : -1;
            int64_t along = ctOnGrid(aAlong + dir * best, bAlong, tech.m_grid);
            along = dir > 0 ? std::min(along, bAlong) : std::max(along, bAlong);
            // A via pad or a pin holding the wire brings little area of its
            // own: the wire kept on this layer, up to its via, still has to
            // make the layer's minimum area, as at the piece's own via.
            if (!byWire) {
                const int64_t need = ctMinAreaRun(tech, a.z);
                int64_t run = std::llabs(bAlong - along);
                for (size_t k = i + 1; k + 1 < pts.size() && pts[k + 1].z == a.z && run < need; ++k)
                    run += std::llabs(int64_t(pts[k + 1].x) - pts[k].x) + std::llabs(int64_t(pts[k + 1].y) - pts[k].y);
                if (run < need) {
                    const int64_t more = ctOnGrid(need - run, need - run + tech.m_grid, tech.m_grid);
                    along = dir > 0 ? std::max(aAlong, along - more) : std::min(aAlong, along + more);
                }
            }
            keepFrom = i + 1;
            newEnd = horizontal ? rtPoint3{int(along), a.y, a.z} : rtPoint3{a.x, int(along), a.z};
            found = true;
        }
        if (!found)
            continue;
        std::vector<rtPoint3> kept;
        kept.push_back(newEnd);
        for (size_t k = keepFrom; k < pts.size(); ++k)
            if (!(pts[k] == kept.back()))
                kept.push_back(pts[k]);
        // Less than a width of wire off is not worth a new line end.
        if (kept.size() < 2 || ctLength(pts) - ctLength(kept) <= tech.m_layers[size_t(pts[0].z)].m_width)
            continue;
        if (atBack)
            std::reverse(kept.begin(), kept.end());
        rtPathPart part;
        part.points = std::move(kept);
        part.startsAtCut = !atBack;
        part.endsAtCut = atBack;
        rtRoutedPath path;
        pathFromPart(piece.path, part, path);

        // The new wire is written before the old one goes, and a throw on
        // the way takes back what it wrote: the piece is one or the other,
        // never neither.
        std::vector<cdb::dbObj*> made;
        if (onJob) {
            ns.deferredDeletes.reserve(ns.deferredDeletes.size() + piece.objects.size());
        } else {
            try {
                rtCommitPath(m_view, tech, path, ns.net, &made);
            } catch (...) {
                for (cdb::dbObj* o : made)
                    deleteObject(o);
                throw;
            }
        }
        dropPiece(ns, piece, onJob);
        piece.objects = std::move(made);
        piece.path = std::move(path);
        ns.viaCount += int(piece.path.vias.size());
        ns.wireLength += piece.path.wireLength;
        j.point = atBack ? piece.path.points3.back() : piece.path.points3.front();
        ++trimmed;
        if (onJob) {
            piece.commitPending = true;
            ns.deferredPending = true;
        } else {
            redoDetail(ns);
        }
        // The other cut ends see the piece as it is now.
        replaced[size_t(j.piece)] = 1;
        fresh.erase(std::remove_if(fresh.begin(), fresh.end(),
                                   [&](const NetMetal& m) { return m.piece == int64_t(j.piece); }),
                    fresh.end());
        NetState alone;
        alone.pieces.push_back(piece);
        std::vector<NetMetal> now;
        netMetal(alone, now, true);
        for (NetMetal& m : now)
            if (m.layer >= 0 && m.layer < layers && onLayer[size_t(m.layer)]) {
                m.piece = j.piece;
                fresh.push_back(m);
            }
    }
    return trimmed;
}
