// Ripping a net up down to its track segments, and putting saved nets back.

#include <algorithm>

#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtTech.h"
#include "rtUtils.h"

namespace {

// Whether one of the net's short or spacing markers on the segment's layer
// touches or overlaps the metal box of its first wire.
bool segmentInMarker(const rtDetailRouter& r, const rtDetailRouter::NetState& ns, const rtRoutedPath::Wire& w)
{
    if (w.points.empty() || w.layer < 0 || size_t(w.layer) >= r.m_tech->m_layers.size())
        return false;
    const int64_t half = r.m_tech->m_layers[size_t(w.layer)].m_width / 2;
    const cdb::Point& a = w.points.front();
    const cdb::Point& b = w.points.back();
    const cdb::Rect seg = rtClampRect(int64_t(std::min(a.x, b.x)) - half, int64_t(std::min(a.y, b.y)) - half,
                                      int64_t(std::max(a.x, b.x)) + half, int64_t(std::max(a.y, b.y)) + half);
    for (size_t id : ns.markerIds) {
        if (id >= r.m_markers.size())
            continue;
        const rtMarker& m = r.m_markers[id];
        if ((m.type != 3 && m.type != 4) || m.layer != w.layer)
            continue;
        if (m.box.x1 <= seg.x2 && m.box.x2 >= seg.x1 && m.box.y1 <= seg.y2 && m.box.y2 >= seg.y1)
            return true;
    }
    return false;
}

} // namespace

void rtDetailRouter::ripupKeepSegments(NetState& ns, bool markerCheck)
{
    // Workers search the design while this runs: there the removed objects
    // wait for the finishing thread, as ripupPieces leaves them.
    const bool hold = t_Stats || t_ClipJob;
    std::vector<Piece> kept;
    for (Piece& p : ns.pieces) {
        bool keep = p.trackAssigned && !p.path.wires.empty();
        if (keep && markerCheck && (p.taStub || segmentInMarker(*this, ns, p.path.wires.front())))
            keep = false;
        if (keep) {
            p.taPendingNet = false;
            p.links = rtPieceLink();
            kept.push_back(std::move(p));
            continue;
        }
        dropPiece(ns, p, hold);
    }
    ns.pieces = std::move(kept);
    ns.taPieceCount = int(ns.pieces.size());
    if (hold)
        ns.deferredPending = true;
    else
        redoDetail(ns);
}

void rtDetailRouter::restore(const std::vector<std::pair<size_t, NetState>>& saved)
{
    // Every net of the group goes first, so that no saved routing is put
    // back over another net's current routing.
    for (const auto& entry : saved)
        if (entry.first < m_nets.size())
            ripup(m_nets[entry.first]);
    for (const auto& [index, copy] : saved) {
        if (index >= m_nets.size())
            continue;
        NetState& ns = m_nets[index];
        ns.failedPins = copy.failedPins;
        ns.failBoxes = copy.failBoxes;
        ns.failedTerminals = copy.failedTerminals;
        ns.pieces = copy.pieces;
        ns.viaCount = 0;
        ns.wireLength = 0;
        // The copies' object lists name objects the rip-up removed;
        // committing replaces them.
        for (Piece& p : ns.pieces)
            commitPiece(ns, p);
    }
}
