// Cutting back the wire a clip job's cut left hanging: a cut end that the
// reroute did not come back to, on a piece the rest of the net still holds
// through its other side, ends in wire that joins nothing.

#include <algorithm>
#include <cstdint>
#include <cstdlib>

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
    std::vector<NetMetal> metal;
    {
        DbRead lock;
        netMetal(ns, metal, true);
    }
    const bool onJob = t_ClipJob;
    int trimmed = 0;
    for (Junction& j : cutEnds) {
        if (!trimmable(j) || size_t(j.piece) >= pp.size() || pp[size_t(j.piece)] != main)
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
                const rtLayer& l = tech.m_layers[size_t(a.z)];
                const int64_t w = std::max(1, l.m_width);
                int64_t need = l.m_minArea > w * w ? (l.m_minArea - w * w + w - 1) / w : 0;
                need = ctOnGrid(need, need + tech.m_grid, tech.m_grid);
                const int64_t len = std::llabs(int64_t(prev.x) - a.x) + std::llabs(int64_t(prev.y) - a.y);
                const int64_t keep = std::min(need, len);
                keepFrom = i;
                newEnd = a;
                if (keep > 0) {
                    const int64_t dx = prev.x > a.x ? 1 : prev.x < a.x ? -1 : 0;
                    const int64_t dy = prev.y > a.y ? 1 : prev.y < a.y ? -1 : 0;
                    newEnd = rtPoint3{int(a.x + dx * keep), int(a.y + dy * keep), a.z};
                    keepFrom = i;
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
            // track), held inside the stretch of wire it touches.
            int64_t best = -1;
            for (const NetMetal& m : metal) {
                if (m.layer != a.z || m.piece == int64_t(j.piece) || !ctMeet(m.box, seg))
                    continue;
                const int64_t mLo = std::max<int64_t>(lo, horizontal ? m.box.x1 : m.box.y1);
                const int64_t mHi = std::min<int64_t>(hi, horizontal ? m.box.x2 : m.box.y2);
                const int64_t mid = horizontal ? (int64_t(m.box.x1) + m.box.x2) / 2 : (int64_t(m.box.y1) + m.box.y2) / 2;
                // Metal met only beyond an end of the stretch holds it there.
                const int64_t at = mLo <= mHi ? std::clamp(mid, mLo, mHi) : std::clamp(mid, lo, hi);
                const int64_t d = std::llabs(at - aAlong);
                if (best < 0 || d < best)
                    best = d;
            }
            if (best < 0)
                continue;
            if (i == 0 && best == 0)
                break;
            const int64_t dir = bAlong > aAlong ? 1 : -1;
            const int64_t along = ctOnGrid(aAlong + dir * best, bAlong, tech.m_grid);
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
        int64_t before = 0, after = 0;
        for (size_t k = 1; k < pts.size(); ++k)
            before += std::llabs(int64_t(pts[k].x) - pts[k - 1].x) + std::llabs(int64_t(pts[k].y) - pts[k - 1].y);
        for (size_t k = 1; k < kept.size(); ++k)
            after += std::llabs(int64_t(kept[k].x) - kept[k - 1].x) + std::llabs(int64_t(kept[k].y) - kept[k - 1].y);
        if (kept.size() < 2 || before - after <= tech.m_layers[size_t(pts[0].z)].m_width)
            continue;
        if (atBack)
            std::reverse(kept.begin(), kept.end());
        rtPathPart part;
        part.points = std::move(kept);
        part.startsAtCut = !atBack;
        part.endsAtCut = atBack;
        rtRoutedPath path;
        pathFromPart(piece.path, part, path);
        dropPiece(ns, piece, onJob);
        piece.objects.clear();
        piece.path = std::move(path);
        ns.viaCount += int(piece.path.vias.size());
        ns.wireLength += piece.path.wireLength;
        if (onJob) {
            piece.commitPending = true;
            ns.deferredPending = true;
        } else {
            rtCommitPath(m_view, tech, piece.path, ns.net, &piece.objects);
            redoDetail(ns);
        }
        j.point = atBack ? piece.path.points3.back() : piece.path.points3.front();
        // The other cut ends see the piece as it is now.
        metal.erase(std::remove_if(metal.begin(), metal.end(),
                                   [&](const NetMetal& m) { return m.piece == int64_t(j.piece); }),
                    metal.end());
        NetState alone;
        alone.pieces.push_back(piece);
        std::vector<NetMetal> now;
        netMetal(alone, now, true);
        for (NetMetal& m : now) {
            m.piece = j.piece;
            metal.push_back(m);
        }
        ++trimmed;
    }
    return trimmed;
}
