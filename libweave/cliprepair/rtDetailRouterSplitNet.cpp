// Cutting a net's routing at a clip box: crossing pieces give way to their
// outside parts, the inside metal leaves the design (or waits for the clip
// job's finisher), and every place where kept routing now ends at the box,
// or where removed routing used to join kept routing, becomes a cut end.

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "db_CellView.h"
#include "rtDbRead.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtNetGeometry.h"
#include "rtRectPredicates.h"
#include "rtSplitPath.h"
#include "rtTech.h"
#include "rtUtils.h"

namespace {

// Whether pt lies on the point path: one of its points, on a one-layer
// segment (ends included), or on a layer step at its first point.
bool splitPassesThrough(const std::vector<rtPoint3>& pts, const rtPoint3& pt)
{
    // Each step tests the point itself first and then the segment leading to it, so a path of one
    // point can still match although it has no segment.
    for (size_t k = 0; k < pts.size(); ++k) {
        if (pts[k] == pt)
            return true;
        if (k == 0)
            continue;
        const rtPoint3& a = pts[k - 1];
        const rtPoint3& b = pts[k];
        if (a.z == b.z) {
            if (pt.z != a.z)
                continue;
            // A zero cross product only says that pt is on the endless line through a and b; the
            // range tests then hold it to the segment. With a at 0,0 and b at 10,0, the point 15,0
            // gives 0 but fails on 15 > 10. The differences are taken in 64 bits so that far-apart
            // coordinates do not overflow an int.
            const int64_t cross = (int64_t(b.x) - a.x) * (int64_t(pt.y) - a.y) - (int64_t(b.y) - a.y) * (int64_t(pt.x) - a.x);
            if (cross == 0 && std::min(a.x, b.x) <= pt.x && pt.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= pt.y
                && pt.y <= std::max(a.y, b.y))
                return true;
        } else if (pt.x == a.x && pt.y == a.y && std::min(a.z, b.z) <= pt.z && pt.z <= std::max(a.z, b.z)) {
            return true;
        }
    }
    return false;
}

} // namespace

// False whenever m_clipPass[0] is negative, whatever the thread flag or the option says. splitNet
// hands the answer to rtSplitPath, so it affects where paths are cut.
bool rtDetailRouter::trStyleNow() const
{
    // heldCuts is the switch that puts every clip job in this style.
    return m_clipPass[0] >= 0 && (t_TrJob || m_options.heldCuts);
}

// Works in stages that must keep their order. The first loop rebuilds ns.pieces from kept pieces
// and outside parts and notes in maps where each old index went. The second rewrites the links,
// which needs the complete map because a link can name a later piece. The new parts are committed
// last, once their links are set. cutEnds is appended to. Without cutAll, a piece with patches or
// fills stays whole even where it crosses the box.
void rtDetailRouter::splitNet(NetState& ns, const cdb::Rect& box, std::vector<Junction>& cutEnds, bool cutAll)
{
    // Where one old piece went. If isCut is false, keptIndex is its new index; otherwise
    // outsideParts pairs the new index of each surviving part with its points, and is empty when
    // nothing of the piece is left outside.
    struct Map {
        bool isCut = false;
        int keptIndex = -1;
        std::vector<std::pair<int, rtPathPart>> outsideParts;
    };
    std::vector<Piece> old = std::move(ns.pieces);
    ns.pieces.clear();
    const size_t n = old.size();
    std::vector<Map> maps(n);
    // Links and end points are copied up front because the next loop moves kept pieces out of old,
    // while the link stage still needs the old values.
    std::vector<rtPieceLink> links(n);
    std::vector<rtPoint3> firstPt(n), lastPt(n);
    for (size_t k = 0; k < n; ++k) {
        const Piece& p = old[k];
        links[k] = p.links;
        if (!p.path.points3.empty()) {
            firstPt[k] = p.path.points3.front();
            lastPt[k] = p.path.points3.back();
        } else if (p.links.fromPin >= 0 && size_t(p.links.fromPin) < ns.terminals.size()) {
            // A piece without points takes its from pin's position as both ends, which gives the
            // link lookup a place to search.
            const Terminal& t = ns.terminals[size_t(p.links.fromPin)];
            firstPt[k] = lastPt[k] = rtPoint3{t.point.x, t.point.y, t.layer};
        } else {
            // Layer -1 marks an unknown position; the layer tests further down turn it away before
            // it can index the layer table.
            firstPt[k] = lastPt[k] = rtPoint3{0, 0, -1};
        }
    }
    const bool onJob = t_ClipJob;
    // A clip job leaves the route database alone and flags the net instead. Otherwise the net's
    // detail record is emptied here, and the loop below adds the kept paths back.
    if (onJob)
        ns.deferredPending = true;
    else if (m_routeDb && ns.dbIndex >= 0)
        m_routeDb->clearDetail(size_t(ns.dbIndex));
    const bool grow = trStyleNow();
    rtDetailStats::ClipCounters& counters = st().clipCounters;

    std::vector<rtPathPart> parts;
    for (size_t k = 0; k < n; ++k) {
        Piece& p = old[k];
        rtSplitPath(p.path.points3, box, parts, grow);
        // One part with no cut at either end means the path came through whole. No parts at all is
        // not untouched: such a piece is cut and leaves nothing behind.
        const bool untouched = parts.size() == 1 && !parts[0].startsAtCut && !parts[0].endsAtCut;
        const bool cut = !p.path.points3.empty() && (cutAll || (p.path.patched <= 0 && p.path.fillCount <= 0))
            && !untouched;
        if (!cut) {
            maps[k].keptIndex = int(ns.pieces.size());
            if (!onJob && m_routeDb && ns.dbIndex >= 0 && !p.path.points3.empty())
                m_routeDb->addDetail(size_t(ns.dbIndex), p.path.points3);
            ns.pieces.push_back(std::move(p));
            continue;
        }
        ++counters.clipPiecesCut;
        maps[k].isCut = true;
        dropPiece(ns, p, onJob);
        for (rtPathPart& part : parts) {
            Piece q;
            pathFromPart(p.path, part, q.path);
            const int index = int(ns.pieces.size());
            // index is the place q takes at the push_back below. The end points must be read
            // before part is moved into outsideParts. A part lying between two crossings of the
            // box yields two junctions with the same index.
            if (part.startsAtCut)
                cutEnds.push_back(Junction{index, part.points.front()});
            if (part.endsAtCut)
                cutEnds.push_back(Junction{index, part.points.back()});
            maps[k].outsideParts.emplace_back(index, std::move(part));
            ns.pieces.push_back(std::move(q));
        }
    }

    const int layers = int(m_tech->m_layers.size());
    // Translates an old piece index, as seen from a link at pt, to a new one. A kept piece maps
    // directly; a cut one maps to the first outside part whose points pass through pt, and after
    // that to one whose metal lies near pt. The result is -1 when nothing fits. The branch lookups
    // below pass count as false so that they leave the lost and near counters alone.
    auto newPieceAt = [&](int oldIndex, const rtPoint3& pt, bool count) -> int {
        if (oldIndex < 0 || size_t(oldIndex) >= n)
            return -1;
        const Map& m = maps[size_t(oldIndex)];
        if (!m.isCut)
            return m.keptIndex;
        for (const auto& [index, part] : m.outsideParts)
            if (splitPassesThrough(part.points, pt))
                return index;
        if (count)
            ++counters.clipLinksLost;
        if (pt.z < 0 || pt.z >= layers || m.outsideParts.empty())
            return -1;
        // The near search accepts pt inside a wire's rectangle on the same layer, or within a full
        // wire width of a via centre in both x and y. With a width of 100, a via 80 off in x still
        // matches. A via on layer 2 also joins layer 3, hence the test against pt.z - 1.
        const int w = m_tech->m_layers[size_t(pt.z)].m_width;
        int found = -1;
        for (const auto& [index, part] : m.outsideParts) {
            const rtRoutedPath& path = ns.pieces[size_t(index)].path;
            for (const rtRoutedPath::Wire& wire : path.wires) {
                if (wire.layer != pt.z || wire.points.size() < 2)
                    continue;
                for (size_t s = 1; s < wire.points.size() && found < 0; ++s)
                    if (rtHolds(wireRect(wire, s, w / 2), pt.x, pt.y))
                        found = index;
            }
            for (const rtRoutedPath::Via& v : path.vias)
                if ((v.layer == pt.z || v.layer == pt.z - 1) && std::llabs(int64_t(v.at.x) - pt.x) <= w
                    && std::llabs(int64_t(v.at.y) - pt.y) <= w)
                    found = found < 0 ? index : found;
            if (found >= 0)
                break;
        }
        if (found >= 0 && count)
            ++counters.clipLinksNear;
        // With splitParam at 0 or below a near match is still counted, but the link is dropped all
        // the same.
        return m_options.splitParam > 0 ? found : -1;
    };

    for (size_t k = 0; k < n; ++k) {
        const rtPieceLink& was = links[k];
        const Map& m = maps[k];
        // A kept piece holds on to its pins; only its piece links change, because the indices in
        // ns.pieces have shifted.
        if (!m.isCut) {
            rtPieceLink& l = ns.pieces[size_t(m.keptIndex)].links;
            l.toPiece = newPieceAt(was.toPiece, lastPt[k], true);
            l.fromPiece = newPieceAt(was.fromPiece, firstPt[k], true);
            continue;
        }
        bool fromSettled = false, toSettled = false;
        for (const auto& [index, part] : m.outsideParts) {
            rtPieceLink& l = ns.pieces[size_t(index)].links;
            // Starting from an empty link, a part inherits an end only if it still has the old
            // path's end point there. When a path crosses the box once, the first part takes the
            // from side, the last part the to side, and the ends at the box stay unlinked.
            l = rtPieceLink();
            if (!part.startsAtCut && part.points.front() == firstPt[k]) {
                l.fromPin = was.fromPin;
                l.fromPiece = newPieceAt(was.fromPiece, firstPt[k], true);
                fromSettled = true;
            }
            if (!part.endsAtCut && part.points.back() == lastPt[k]) {
                l.toPin = was.toPin;
                l.toPiece = newPieceAt(was.toPiece, lastPt[k], true);
                toSettled = true;
            }
        }
        // Where a removed stretch branched off a surviving piece, the
        // reroute must reach that piece again.
        if (m_options.splitParam > 0) {
            // An end that no part took over lay in removed metal. If the piece it was linked to
            // survives at that point, the point becomes a cut end on that piece.
            auto branch = [&](bool settled, int oldLink, const rtPoint3& pt) {
                if (settled || oldLink < 0)
                    return;
                const int t = newPieceAt(oldLink, pt, false);
                if (t >= 0 && pt.z >= 0 && pt.z < layers) {
                    cutEnds.push_back(Junction{t, pt});
                    ++counters.clipJoinCutEnds;
                }
            };
            branch(fromSettled, was.fromPiece, firstPt[k]);
            branch(toSettled, was.toPiece, lastPt[k]);
        }
    }

    for (const Map& m : maps)
        for (const auto& part : m.outsideParts) {
            Piece& p = ns.pieces[size_t(part.first)];
            // On a job the parts wait as commitPending, so their vias and length are added to the
            // net's totals here; otherwise the piece goes through commitPiece.
            if (onJob) {
                p.commitPending = true;
                ns.viaCount += int(p.path.vias.size());
                ns.wireLength += p.path.wireLength;
            } else {
                commitPiece(ns, p);
            }
        }
}

// Appends the piece's metal as targets: a rectangle per wire segment and two per via, all carrying
// the piece index. An index out of range adds nothing, and out is not cleared.
void rtDetailRouter::pieceTargets(const NetState& ns, int piece, std::vector<rtTarget>& out) const
{
    if (piece < 0 || size_t(piece) >= ns.pieces.size())
        return;
    const rtRoutedPath& path = ns.pieces[size_t(piece)].path;
    const size_t layers = m_tech->m_layers.size();
    for (const rtRoutedPath::Wire& w : path.wires) {
        if (w.points.size() < 2)
            continue;
        // A layer outside the technology's table gets half-width 0 instead of reading past the
        // table.
        const int half = w.layer >= 0 && size_t(w.layer) < layers ? m_tech->m_layers[size_t(w.layer)].m_width / 2 : 0;
        for (size_t s = 1; s < w.points.size(); ++s)
            out.push_back(rtTarget{w.layer, wireRect(w, s, half), false, -1, piece});
    }
    const Region* R = rg();
    // The region's own base grid is preferred over the shared one. With neither, the via targets
    // below stay single points at the via centre.
    const rtGrid3D* g = R ? (R->baseGrid ? R->baseGrid.get() : R->sharedGrid.get()) : nullptr;
    for (const rtRoutedPath::Via& v : path.vias) {
        cdb::Rect lo(v.at.x, v.at.y, v.at.x, v.at.y), hi = lo;
        if (g && v.layer >= 0) {
            const size_t z = size_t(v.layer);
            // Pad rectangles are stored relative to the via centre: -30,-30,30,30 for a via at
            // 1000,500 becomes 970,470,1030,530. A variant above 0 reads the per-variant table,
            // any other value the single one, and a missing entry leaves out as the bare point.
            auto pad = [&](const std::vector<cdb::Rect>& one, const std::vector<std::vector<cdb::Rect>>& byVariant,
                           cdb::Rect& out) {
                const cdb::Rect* r = nullptr;
                if (v.variant > 0) {
                    if (z < byVariant.size() && size_t(v.variant) < byVariant[z].size())
                        r = &byVariant[z][size_t(v.variant)];
                } else if (z < one.size()) {
                    r = &one[z];
                }
                if (r)
                    out = rtClampRect(int64_t(r->x1) + v.at.x, int64_t(r->y1) + v.at.y, int64_t(r->x2) + v.at.x,
                                      int64_t(r->y2) + v.at.y);
            };
            pad(g->m_viaBottom, g->m_viaBottoms, lo);
            pad(g->m_viaTop, g->m_viaTops, hi);
        }
        out.push_back(rtTarget{v.layer, lo, false, -1, piece});
        out.push_back(rtTarget{v.layer + 1, hi, false, -1, piece});
    }
}

// Turns a held net into a really cut one: splitNet cuts it at the zone, then the net's base
// shapes, counted shapes and grid owners are rebuilt to match. The cut has to come first, since
// the later steps work from the new pieces. Without a region, or with i past its nets, nothing
// happens.
void rtDetailRouter::regionCutHeld(size_t i)
{
    Region* R = rg();
    if (!R || i >= R->nets.size())
        return;
    DbRead lock;
    const auto t0 = std::chrono::steady_clock::now();
    const size_t count = R->nets.size();
    // The per-net lists are indexed by i below, so they are first brought up to the net count;
    // entries already there keep their contents.
    if (R->junctions.size() < count)
        R->junctions.resize(count);
    if (R->held.size() < count)
        R->held.resize(count);
    if (R->firstPiece.size() < count)
        R->firstPiece.resize(count);
    if (R->baseShapes.size() < count)
        R->baseShapes.resize(count);
    if (R->countedShapes.size() < count)
        R->countedShapes.resize(count);
    NetState& ns = regionNetW(i);
    // The held net's junctions only marked where a cut would fall (no
    // piece); the cut's own replace them.
    R->junctions[i].clear();
    splitNet(ns, R->zone, R->junctions[i], R->cutFlag);
    R->held[i] = 0;
    // Pieces added after this point have indices from firstPiece on, which separates what the cut
    // left from what a reroute adds.
    R->firstPiece[i] = ns.pieces.size();

    rtGridShapes& base = R->baseShapes[i];
    base = rtGridShapes();
    const int top = int(m_tech->m_layers.size()) - 1;
    const std::vector<cdb::net*> self{ns.net};
    if (m_view) {
        // A clip job's searches may change the region's options meanwhile.
        const rtRoute3D::Options copy = R->searchOptions;
        rtRoute3D::collectShapes(m_view, *m_tech, R->box, 0, top, self, m_options.costs,
                                 t_ClipJob ? copy : R->searchOptions, base);
    }
    // On a job splitNet left the outside parts waiting as commitPending, so their shapes are taken
    // from ns itself. The box is widened by the largest sum of two pitches and the maximum spacing
    // over the layers: a pitch of 200 and a spacing of 150 give 550.
    if (t_ClipJob) {
        int64_t grow = 0;
        for (const rtLayer& l : m_tech->m_layers)
            grow = std::max(grow, 2 * int64_t(l.m_pitch) + l.maxSpacing());
        const cdb::Rect around = rtClampRect(int64_t(R->box.x1) - grow, int64_t(R->box.y1) - grow,
                                             int64_t(R->box.x2) + grow, int64_t(R->box.y2) + grow);
        pathShapes(ns, R->firstPiece[i], around, base, false);
    }
    if (R->searchOptions.pinAreas) {
        const cdb::net* own = ns.net;
        m_pinAccess.reservedIf(R->box, [own](const cdb::net* n) { return n == own; }, base.keepClear);
    }
    // The old shapes are passed with -1 before they are emptied; in the other order regionCount
    // would get an empty set.
    regionCount(R->countedShapes[i], -1);
    R->countedShapes[i] = rtGridShapes();
    if (R->sharedGrid) {
        const bool bare = t_ClipJob && m_clipPass[0] >= 0 && m_options.heldOwners && (m_options.heldCuts || t_TrJob);
        if (bare) {
            // The keep-clear areas are removed from a copy, so baseShapes keeps them.
            rtGridShapes noKeepClear = base;
            noKeepClear.keepClear.clear();
            regionOwner(int(i) * 65536, &noKeepClear);
        } else {
            regionOwner(int(i) * 65536, &base);
        }
        regionRoutedOwners(i, nullptr);
    }
    rtDetailStats& s = st();
    ++s.clipCounters.heldCutNets;
    s.regionSeconds[0] += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
