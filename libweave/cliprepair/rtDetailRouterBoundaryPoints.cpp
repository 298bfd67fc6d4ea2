/*
 * Finds where the nets' global routes cross the edge lines of square clips of gcells and picks a
 * track for each crossing. boundaryPoints merges each net's route links into runs, makes one slot
 * for each layer, direction, edge and gcell that is crossed, fills the slots with tracks and their
 * owners, and has rtPlaceCrossings choose. Crossings left over try other layers and then, with
 * bpFlag, tracks that lack room for a via pad. Slots, runs and their edge lists are parallel
 * vectors joined by index. bpReserved works afterwards, on the points registered per clip, and
 * reports the room they keep inside a box.
 */
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <map>
#include <tuple>
#include <unordered_map>

#include "db_Net.h"
#include "db_Via.h"
#include "rtDetailRouter.h"
#include "rtMessages.h"
#include "rtPlaceCrossings.h"
#include "rtTech.h"

namespace {

// One straight link of a net's global route, merged with its neighbours.
struct BpRun {
    size_t net = 0;
    int layer = -1;
    // 1 for a run along x, because it is the vertical edge lines that such a run crosses.
    uint8_t vertical = 0;
    // The row of a run along x, or the column of a run along y; lo and hi are its end gcells on
    // the other axis, both included.
    int gcell = 0;
    int lo = 0;
    int hi = 0;
};

// Where one edge slot lies, and what the listing reports of it.
struct BpSlotInfo {
    int layer = 0;
    uint8_t vertical = 0;
    int edge = 0;
    int gcell = 0;
    // Owners marked by the wire alone (never by a via pad), and by points.
    std::vector<int> wireOwners;
    // Sized only with bpFlag, once no more slots can be added.
    std::vector<int> pointOwners;
    // The owners as the obstacles alone left them, kept so that the listing can tell metal from
    // tracks taken by other crossings.
    std::vector<int> ownersBefore;
    int runsBefore = 0;
};

// The layer must run in the direction of the run and have tracks in m_tracks[0], the set from
// which the slots take theirs.
bool bpLayerFits(const rtLayer& l, uint8_t vertical)
{
    // A vertical edge line is crossed by runs along x.
    return l.m_horizontal == (vertical != 0) && l.m_tracks[0].step > 0 && l.m_tracks[0].count > 0;
}

// Owner entries hold -1 for a free track, a net index for a track only that net may use, and -2
// for one closed to all. Marking a free entry with net 3 gives 3; marking it again with net 5
// gives -2, and it stays -2 from then on.
void bpMark(int& entry, int owner)
{
    entry = (entry == -1 || entry == owner) ? owner : -2;
}

// Whether a needs more room from b than their gaps give, on both axes.
bool bpConflicts(const rtLayer& l, const cdb::Rect& a, const cdb::Rect& b)
{
    int sx = 0, sy = 0;
    l.pairSpacing(a, b, sx, sy);
    // A gap is negative where the boxes overlap on that axis. Enough room on one axis alone clears
    // the pair.
    const int64_t gx = std::max(int64_t(b.x1) - a.x2, int64_t(a.x1) - b.x2);
    const int64_t gy = std::max(int64_t(b.y1) - a.y2, int64_t(a.y1) - b.y2);
    return gx < sx && gy < sy;
}

} // namespace

void rtDetailRouter::bpReserved(const cdb::Rect& box,
                                const std::function<void(const BoundaryPoint&, const cdb::Rect&)>& visit) const
{
    const ClipPoints& cp = m_clipPoints;
    if (cp.perClip.empty() || cp.columns <= 0 || cp.rows <= 0)
        return;
    const int size = m_options.clipSize;
    const int mode = m_options.bpReserveParam;
    int c0, r0, c1, r1;
    clipOf(cdb::Point(box.x1, box.y1), size, 0, c0, r0);
    clipOf(cdb::Point(box.x2, box.y2), size, 0, c1, r1);
    const int w = mode > 0 ? 1 : 0;
    // A point is filed under the clip on the low side of its edge line, so a box can meet points
    // held one clip lower. When straight points may reach a whole clip, one more clip is searched
    // on both sides: a box in column 4 then looks at columns 2 to 5.
    const int cLo = std::max(c0 - 1 - w, 0);
    const int cHi = std::min(c1 + w, cp.columns - 1);
    const int rLo = std::max(r0 - 1 - w, 0);
    const int rHi = std::min(r1 + w, cp.rows - 1);
    // A straight point may keep a whole clip's length clear: only in the
    // first sweep for mode 2.
    const bool longReach = mode == 1 || (mode == 2 && cp.sweep == 0);
    const int pitches = std::max(1, m_options.bpParams[0]);
    for (int r = rLo; r <= rHi; ++r) {
        for (int c = cLo; c <= cHi; ++c) {
            const size_t k = size_t(r) * size_t(cp.columns) + size_t(c);
            if (k >= cp.perClip.size())
                continue;
            for (int i : cp.perClip[k]) {
                const BoundaryPoint& p = m_boundaryPoints.points[size_t(i)];
                if (p.layer < 0 || size_t(p.layer) >= m_tech->m_layers.size())
                    continue;
                const auto& L = m_tech->m_layers[size_t(p.layer)];
                // Half the length kept clear along the wire, so the reserved rectangle reaches
                // this far to either side of the edge line.
                int64_t along = int64_t(pitches) * L.m_pitch;
                // A vertical-edge point's track runs along x.
                const std::vector<int>& run = m_gcellEdges[p.vertical ? 0 : 1];
                // The clip's length is taken as the first gcell's size times the gcells per clip.
                // It can only lengthen the reach, never shorten it.
                if (longReach && p.straight && m_gcellEdges[0].size() >= 2 && m_gcellEdges[1].size() >= 2)
                    along = std::max(along, int64_t(run[1] - run[0]) * size);
                const int64_t across = L.m_width / 2;
                const int64_t ax = p.vertical ? along : across;
                const int64_t ay = p.vertical ? across : along;
                const int64_t xl = p.x - ax, xh = p.x + ax, yl = p.y - ay, yh = p.y + ay;
                // Strict tests, so a reserved rectangle that merely touches the box is not
                // reported.
                if (xl < box.x2 && xh > box.x1 && yl < box.y2 && yh > box.y1)
                    visit(p, cdb::Rect(int(xl), int(yl), int(xh), int(yh)));
            }
        }
    }
}

void rtDetailRouter::boundaryPoints(int clipSize, int offset)
{
    const auto t0 = std::chrono::steady_clock::now();
    // Cleared before the checks, so that an early return leaves no points of an earlier call
    // behind.
    m_boundaryPoints.points.clear();
    m_boundaryPoints.pointTouches.clear();
    if (clipSize < 1 || !m_routeDb || !m_tech)
        return;
    m_boundaryPoints.clipSize = clipSize;
    gcellEdges();
    const std::vector<int>& xs = m_gcellEdges[0];
    const std::vector<int>& ys = m_gcellEdges[1];
    const int cols = int(xs.size()) - 1;
    const int rows = int(ys.size()) - 1;
    auto& bc = m_stats.bpCounters;
    auto& points = m_boundaryPoints.points;
    const int layers = int(m_tech->m_layers.size());
    const Options& o = m_options;
    const int lowest = o.bpParams[2];
    const int highest = o.bpParams[3];

    // Segments by net, so that each crossing below is compared with its own net's segments only.
    // Those with a negative slot are left out.
    std::vector<std::vector<size_t>> segsOf(m_nets.size());
    for (size_t i = 0; i < m_taSegments.size(); ++i)
        if (m_taSegments[i].slot >= 0 && m_taSegments[i].net < m_nets.size())
            segsOf[size_t(m_taSegments[i].net)].push_back(i);

    // Going from gcell g to g + 1 crosses edge line g + 1. With clips of 5 and offset 0, g = 4
    // crosses clip edge 5 while g = 3 crosses none. The outer sides of the grid do not count.
    auto edgeCrossed = [&](int g, bool alongX) {
        const int e = g + 1;
        return g >= 0 && e < (alongX ? cols : rows) && (e - offset) % clipSize == 0;
    };

    std::map<std::tuple<int, int, int, int>, int> slotOf;
    std::vector<rtEdgeSlot> slots;
    std::vector<BpSlotInfo> info;
    // Ties the objects of track-assigned pieces to their net, so that fillSlot counts them as that
    // net's metal.
    std::unordered_map<const cdb::dbObj*, int> placeholderNet;
    for (size_t n = 0; n < m_nets.size(); ++n)
        for (const Piece& pc : m_nets[n].pieces)
            if (pc.trackAssigned)
                for (const cdb::dbObj* obj : pc.objects)
                    placeholderNet[obj] = int(n);

    // Tracks of the slot and the owners of the metal and pads near them.
    auto fillSlot = [&](int k) {
        BpSlotInfo& in = info[size_t(k)];
        rtEdgeSlot& sl = slots[size_t(k)];
        const rtLayer& L = m_tech->m_layers[size_t(in.layer)];
        const bool v = in.vertical != 0;
        const int hw = L.m_width / 2;
        const int sp = L.maxSpacing();
        const std::vector<int>& across = v ? ys : xs;
        const std::vector<int>& along = v ? xs : ys;
        const int64_t a0 = across[size_t(in.gcell)], a1 = across[size_t(in.gcell) + 1];
        const rtTracks& tr = L.m_tracks[0];
        if (tr.step > 0 && tr.count > 0) {
            // Index of the first track at or above the gcell's low side. With start 10, step 20
            // and a0 = 35 it is (35 - 10 + 19) / 20 = 2, the track at 50. The high side is left
            // out, so a track on the line between two gcells belongs to the upper one only.
            int64_t i = a0 > tr.start ? (a0 - tr.start + tr.step - 1) / tr.step : 0;
            for (; i < tr.count; ++i) {
                const int64_t t = int64_t(tr.start) + i * tr.step;
                if (t >= a1)
                    break;
                sl.tracks.push_back(int(t));
            }
        }
        sl.owners.assign(sl.tracks.size(), -1);
        in.wireOwners.assign(sl.tracks.size(), -1);
        if (sl.tracks.empty()) {
            in.ownersBefore = sl.owners;
            return;
        }
        const int ec = along[size_t(in.edge)];
        // The stretch along the run in which a wire on the track must be clear: two pitches to
        // each side of the edge line, or with bpWideWindow at least a clip's length, cut off at
        // the grid's ends.
        int64_t wlo = int64_t(ec) - 2 * int64_t(L.m_pitch), whi = int64_t(ec) + 2 * int64_t(L.m_pitch);
        if (o.bpWideWindow) {
            const int loIdx = std::max(in.edge - clipSize, 0);
            const int hiIdx = std::min(in.edge + clipSize, int(along.size()) - 1);
            wlo = std::min<int64_t>(wlo, along[size_t(loIdx)]);
            whi = std::max<int64_t>(whi, along[size_t(hiIdx)]);
        }
        cdb::Rect pad;
        if (o.bpFlag) {
            // The cut layers below and above this layer. The pad becomes the union of what both
            // vias put on the layer, so a track with room for it has room for either via.
            for (int c : {in.layer - 1, in.layer}) {
                if (c < 0 || size_t(c) >= m_tech->m_cuts.size() || c + 1 >= layers)
                    continue;
                const cdb::via* via = m_tech->m_cuts[size_t(c)].variant(-1);
                if (!via)
                    continue;
                for (const cdb::via::layerEntry* e = via->layers(); e; e = e->m_next)
                    if (e->m_layer == L.m_num)
                        pad = cdb::Rect(std::min(pad.x1, e->m_rect.x1), std::min(pad.y1, e->m_rect.y1),
                                        std::max(pad.x2, e->m_rect.x2), std::max(pad.y2, e->m_rect.y2));
            }
        }
        const bool hasPad = !pad.isEmpty();
        // The pad need not be centred on the via's origin, so the larger of its two extents
        // counts: from -30 to 40 gives 40.
        const int padHalf = !hasPad ? 0 : v ? std::max(pad.y2, -pad.y1) : std::max(pad.x2, -pad.x1);
        // The furthest an obstacle can lie from a track's centre and still conflict. The search
        // area grows by this across the tracks, so that metal in the neighbouring gcells is found
        // too.
        const int64_t c = int64_t(std::max(padHalf, hw)) + sp;
        const int64_t lo = wlo - hw - sp, hi = whi + hw + sp;
        auto clampi = [](int64_t z) { return int(std::clamp<int64_t>(z, INT32_MIN + 1, INT32_MAX - 1)); };
        const cdb::Rect area = v ? cdb::Rect(clampi(lo), clampi(a0 - c), clampi(hi), clampi(a1 + c))
                                 : cdb::Rect(clampi(a0 - c), clampi(lo), clampi(a1 + c), clampi(hi));
        trackObstacles(in.layer, area, [&](const cdb::Rect& r, const cdb::net* net, const cdb::dbObj* obj) {
            // An obstacle that cannot be traced to a net of this router closes the track to
            // everyone. The placeholder lookup goes first and overrides the net passed in.
            int owner = -2;
            auto ph = obj ? placeholderNet.find(obj) : placeholderNet.end();
            if (ph != placeholderNet.end()) {
                owner = ph->second;
            } else if (net) {
                auto it = m_netIndex.find(net);
                if (it != m_netIndex.end())
                    owner = int(it->second);
            }
            const int64_t sLo = v ? r.y1 : r.x1, sHi = v ? r.y2 : r.x2;
            // Only tracks strictly between sLo - c and sHi + c can conflict. For an obstacle from
            // 100 to 120 with c = 30, these are the tracks from 71 to 149.
            auto first = std::upper_bound(sl.tracks.begin(), sl.tracks.end(), sLo - c);
            for (auto it = first; it != sl.tracks.end() && *it < sHi + c; ++it) {
                const int t = *it;
                const size_t i = size_t(it - sl.tracks.begin());
                const cdb::Rect wire = v ? cdb::Rect(clampi(wlo), t - hw, clampi(whi), t + hw)
                                         : cdb::Rect(t - hw, clampi(wlo), t + hw, clampi(whi));
                if (bpConflicts(L, wire, r)) {
                    // A conflict with the wire is noted in both lists, one with the pad alone only
                    // in the slot's owners. The bpFlag pass below relies on that difference to
                    // find tracks where just the via pad lacks room.
                    bpMark(in.wireOwners[i], owner);
                    bpMark(sl.owners[i], owner);
                    continue;
                }
                if (!hasPad)
                    continue;
                // Unlike the wire, which fills the whole window, the pad is tried only at the
                // point where the track meets the edge line.
                const int px = v ? ec : t, py = v ? t : ec;
                const cdb::Rect padAt(px + pad.x1, py + pad.y1, px + pad.x2, py + pad.y2);
                if (bpConflicts(L, padAt, r))
                    bpMark(sl.owners[i], owner);
            }
        });
        in.ownersBefore = sl.owners;
    };
    auto slotFor = [&](int layer, uint8_t vertical, int edge, int gcell, bool fillNow) {
        // Runs that cross the same edge in the same gcell and layer must share one slot, or they
        // could be given the same track. The result is an index because adding a slot can move the
        // vectors, so no reference into slots or info may be held across a call.
        auto [it, fresh] = slotOf.emplace(std::make_tuple(layer, int(vertical), edge, gcell), int(slots.size()));
        if (fresh) {
            slots.emplace_back();
            BpSlotInfo in;
            in.layer = layer;
            in.vertical = vertical;
            in.edge = edge;
            in.gcell = gcell;
            info.push_back(std::move(in));
            if (fillNow)
                fillSlot(it->second);
        }
        return it->second;
    };

    // Runs of each net, merged along their row or column.
    std::vector<rtCrossRun> crossRuns;
    // runOf[r] and edgesOf[r] describe crossRuns[r], and edgesOf[r][k] is the edge of its slot k.
    // The three must be added to together.
    std::vector<BpRun> runOf;
    std::vector<std::vector<int>> edgesOf;
    for (size_t n = 0; n < m_nets.size(); ++n) {
        const NetState& ns = m_nets[n];
        if (ns.dbIndex < 0 || size_t(ns.dbIndex) >= m_routeDb->m_nets.size())
            continue;
        const std::vector<rtGnode>& gn = m_routeDb->m_nets[size_t(ns.dbIndex)].gnodes;
        std::vector<BpRun> runs;
        for (size_t gi = 0; gi < gn.size(); ++gi) {
            const rtGnode& g = gn[gi];
            if ((g.flags & rtGnode::detail) || g.parent < 0 || size_t(g.parent) >= gn.size())
                continue;
            const rtGnode& p = gn[size_t(g.parent)];
            // Skips links that change neither column nor row as well as those that change both;
            // only straight links are left.
            if ((g.col != p.col) == (g.row != p.row))
                continue;
            BpRun r;
            r.net = n;
            r.vertical = g.row == p.row ? 1 : 0;
            r.gcell = r.vertical ? g.row : g.col;
            r.lo = r.vertical ? std::min(g.col, p.col) : std::min(g.row, p.row);
            r.hi = r.vertical ? std::max(g.col, p.col) : std::max(g.row, p.row);
            // Gcells outside the grid the edges describe cannot be crossed.
            if (r.gcell >= (r.vertical ? rows : cols) || r.hi >= (r.vertical ? cols : rows))
                continue;
            int layer = runLayer(ns, gi, r.vertical != 0);
            // A layer below the lowest allowed moves up to the first one from there that fits the
            // direction. If none fits, the layer stays as it was.
            if (layer != -1 && layer < lowest)
                for (int z = std::max(layer, lowest); z < layers; ++z)
                    if (bpLayerFits(m_tech->m_layers[size_t(z)], r.vertical)) {
                        layer = z;
                        break;
                    }
            // A negative highest means no upper limit. This runs after the raise, so it also
            // applies to a layer chosen there.
            if (layer != -1 && highest >= 0 && layer > highest)
                for (int z = std::min(layer, highest); z >= 0; --z)
                    if (bpLayerFits(m_tech->m_layers[size_t(z)], r.vertical)) {
                        layer = z;
                        break;
                    }
            r.layer = layer;
            runs.push_back(r);
        }
        // Puts runs that may merge next to each other and in order of their low end, so comparing
        // with the last merged run is enough.
        std::sort(runs.begin(), runs.end(), [](const BpRun& a, const BpRun& b) {
            return std::tie(a.layer, a.vertical, a.gcell, a.lo, a.hi) < std::tie(b.layer, b.vertical, b.gcell, b.lo, b.hi);
        });
        std::vector<BpRun> merged;
        for (const BpRun& r : runs) {
            if (!merged.empty()) {
                BpRun& m = merged.back();
                // Runs join when they share a gcell: 2 to 5 and 5 to 8 become 2 to 8. Runs 2 to 4
                // and 5 to 8 stay apart, since no link crosses between 4 and 5. Joining overlaps
                // also keeps an edge from being counted twice.
                if (m.layer == r.layer && m.vertical == r.vertical && m.gcell == r.gcell && r.lo <= m.hi) {
                    m.hi = std::max(m.hi, r.hi);
                    continue;
                }
            }
            merged.push_back(r);
        }
        for (const BpRun& r : merged) {
            rtCrossRun cr;
            std::vector<int> edges;
            for (int g = r.lo; g < r.hi; ++g) {
                if (!edgeCrossed(g, r.vertical != 0))
                    continue;
                ++bc.bpCrossings;
                bool onSeg = false;
                // A segment of the same net in the same row or column that spans this step already
                // settles the crossing's track, so it takes no slot here.
                for (size_t si : segsOf[n]) {
                    const TaSegment& sg = m_taSegments[si];
                    if (sg.horizontal == (r.vertical != 0) && sg.line == r.gcell && sg.firstGcell <= g && g < sg.lastGcell) {
                        onSeg = true;
                        break;
                    }
                }
                if (onSeg) {
                    ++bc.bpOnTaSegments;
                    continue;
                }
                // Without a layer there is no slot to look in. The point is still recorded, with
                // layer -1, so that the listing can name it.
                if (r.layer < 0) {
                    BoundaryPoint bp;
                    bp.net = n;
                    bp.layer = -1;
                    bp.vertical = r.vertical;
                    bp.edge = g + 1;
                    bp.gcell = r.gcell;
                    points.push_back(bp);
                    ++bc.bpNoLayer;
                    continue;
                }
                // Filling waits until all runs are collected; the loop after this one does it for
                // every slot.
                cr.slots.push_back(slotFor(r.layer, r.vertical, g + 1, r.gcell, false));
                edges.push_back(g + 1);
            }
            if (cr.slots.empty())
                continue;
            cr.net = int(n);
            // The terminals in the run's end gcells say where the run wants
            // to lie across; else the first gcell's middle.
            const bool v = r.vertical != 0;
            const std::vector<int>& across = v ? ys : xs;
            const std::vector<int>& along = v ? xs : ys;
            const int aLo = across[size_t(r.gcell)], aHi = across[size_t(r.gcell) + 1];
            int64_t sum = 0, count = 0;
            // The gcell bounds are inclusive, so a terminal on the line between two adjacent end
            // gcells counts for both in the mean.
            for (int end : {r.lo, r.hi}) {
                const int bLo = along[size_t(end)], bHi = along[size_t(end) + 1];
                for (const Terminal& t : ns.terminals) {
                    const int tAlong = v ? t.point.x : t.point.y, tAcross = v ? t.point.y : t.point.x;
                    if (tAlong >= bLo && tAlong <= bHi && tAcross >= aLo && tAcross <= aHi) {
                        sum += tAcross;
                        ++count;
                    }
                }
            }
            cr.wanted = count > 0 ? int(sum / count) : (aLo + aHi) / 2;
            // Measured from the middle of the first gcell to the middle of the last.
            cr.length = (int64_t(along[size_t(r.hi)]) + along[size_t(r.hi) + 1]) / 2 -
                        (int64_t(along[size_t(r.lo)]) + along[size_t(r.lo) + 1]) / 2;
            crossRuns.push_back(std::move(cr));
            runOf.push_back(r);
            edgesOf.push_back(std::move(edges));
        }
    }

    for (size_t k = 0; k < slots.size(); ++k)
        fillSlot(int(k));
    // Counted before any crossing moves to another layer, so the listing shows the demand on the
    // original slot.
    for (const rtCrossRun& cr : crossRuns)
        for (int sIdx : cr.slots)
            ++info[size_t(sIdx)].runsBefore;

    // placed[r][k] is an index into the tracks of the run's slot k, or negative when the crossing
    // got none.
    std::vector<std::vector<int>> placed;
    bc.bpRunsOneTrack = rtPlaceCrossings(slots, crossRuns, placed);

    // Crossings left without a track try the nearest other layers.
    if (layers >= 2) {
        for (size_t r = 0; r < crossRuns.size(); ++r) {
            for (size_t k = 0; k < placed[r].size(); ++k) {
                if (placed[r][k] >= 0)
                    continue;
                const BpRun& run = runOf[r];
                // Goes outward one layer at a time, lower first: from layer 4 the order is 3, 5,
                // 2, 6. The first free track ends the search.
                for (int d = 1; d < layers && placed[r][k] < 0; ++d) {
                    for (int z : {run.layer - d, run.layer + d}) {
                        if (z < 0 || z >= layers || !bpLayerFits(m_tech->m_layers[size_t(z)], run.vertical))
                            continue;
                        // Slots made here are filled at once, because the loop that filled the
                        // others has already run.
                        const int sIdx = slotFor(z, run.vertical, edgesOf[r][k], run.gcell, true);
                        const int i = rtNearestFreeTrack(slots[size_t(sIdx)], crossRuns[r].wanted, crossRuns[r].net);
                        if (i < 0)
                            continue;
                        // The track must be marked as taken before the next crossing is tried, or
                        // another net could get it too. The run's slot changes as well, so that
                        // the final point carries the new layer.
                        slots[size_t(sIdx)].owners[size_t(i)] = crossRuns[r].net;
                        crossRuns[r].slots[k] = sIdx;
                        placed[r][k] = i;
                        ++bc.bpOtherLayer;
                        break;
                    }
                }
            }
        }
    }

    // With room kept for via pads, a crossing may still take a track that
    // only a pad would crowd.
    if (o.bpFlag) {
        // The slot's owners mix pads with crossings, so the tracks held by crossings are rebuilt
        // separately from placed. This has to follow the retry above, which may still add slots.
        for (size_t k = 0; k < slots.size(); ++k)
            info[k].pointOwners.assign(slots[k].tracks.size(), -1);
        for (size_t r = 0; r < crossRuns.size(); ++r)
            for (size_t k = 0; k < placed[r].size(); ++k)
                if (placed[r][k] >= 0)
                    info[size_t(crossRuns[r].slots[k])].pointOwners[size_t(placed[r][k])] = crossRuns[r].net;
        for (size_t r = 0; r < crossRuns.size(); ++r) {
            const int net = crossRuns[r].net;
            for (size_t k = 0; k < placed[r].size(); ++k) {
                if (placed[r][k] >= 0)
                    continue;
                // A crossing still without a track has kept its first slot, so this looks on the
                // run's own layer.
                const size_t sIdx = size_t(crossRuns[r].slots[k]);
                rtEdgeSlot& sl = slots[sIdx];
                BpSlotInfo& in = info[sIdx];
                int best = -1;
                int64_t bestDist = 0;
                for (size_t i = 0; i < sl.tracks.size(); ++i) {
                    const bool wireFree = in.wireOwners[i] == -1 || in.wireOwners[i] == net;
                    const bool pointFree = in.pointOwners[i] == -1 || in.pointOwners[i] == net;
                    if (!wireFree || !pointFree)
                        continue;
                    const int64_t d = std::abs(int64_t(sl.tracks[i]) - crossRuns[r].wanted);
                    // The strict comparison keeps the earlier track on a tie: with 100 wanted, the
                    // track at 90 wins over the one at 110.
                    if (best < 0 || d < bestDist) {
                        best = int(i);
                        bestDist = d;
                    }
                }
                if (best < 0)
                    continue;
                sl.owners[size_t(best)] = net;
                in.pointOwners[size_t(best)] = net;
                placed[r][k] = best;
                ++bc.bpNoViaRoom;
            }
        }
    }

    for (size_t r = 0; r < crossRuns.size(); ++r) {
        // Counts every slot of the run, with or without a track. Points of such runs are marked
        // straight, which lets bpReserved keep a longer stretch clear.
        const bool multi = crossRuns[r].slots.size() >= 2;
        if (multi)
            ++bc.bpMultiRuns;
        for (size_t k = 0; k < crossRuns[r].slots.size(); ++k) {
            const int sIdx = crossRuns[r].slots[k];
            const BpSlotInfo& in = info[size_t(sIdx)];
            BoundaryPoint bp;
            bp.net = size_t(crossRuns[r].net);
            bp.layer = in.layer;
            bp.vertical = in.vertical;
            bp.gcell = in.gcell;
            bp.edge = edgesOf[r][k];
            bp.slot = sIdx;
            bp.straight = multi ? 1 : 0;
            // A crossing without a track still gives a point, but with no position and onTrack
            // unset, and registerClipPoints passes over it.
            if (placed[r][k] >= 0) {
                const int t = slots[size_t(sIdx)].tracks[size_t(placed[r][k])];
                const int ec = (in.vertical ? xs : ys)[size_t(bp.edge)];
                bp.onTrack = 1;
                bp.x = in.vertical ? ec : t;
                bp.y = in.vertical ? t : ec;
                ++bc.bpOnTracks;
            } else {
                ++bc.bpNoTrack;
            }
            points.push_back(bp);
        }
    }

    if (o.clipFirstFlagC) {
        for (const TaSegment& sg : m_taSegments) {
            if (sg.slot < 0 || sg.net >= m_nets.size())
                continue;
            const int lo = std::min(sg.start, sg.end), hi = std::max(sg.start, sg.end);
            for (int g = sg.firstGcell; g < sg.lastGcell; ++g) {
                if (!edgeCrossed(g, sg.horizontal))
                    continue;
                const int ec = (sg.horizontal ? xs : ys)[size_t(g) + 1];
                // The segment must pass through the line. One from 100 to 300 gives no point at an
                // edge at 300, where it merely ends.
                if (!(lo < ec && ec < hi))
                    continue;
                BoundaryPoint bp;
                bp.net = size_t(sg.net);
                bp.layer = sg.layer;
                bp.vertical = sg.horizontal ? 1 : 0;
                bp.edge = g + 1;
                bp.gcell = sg.line;
                bp.x = sg.horizontal ? ec : sg.track;
                bp.y = sg.horizontal ? sg.track : ec;
                bp.onTrack = 1;
                // No slot stands behind these points. The listing reads a slot only for points off
                // track, and these are on track.
                bp.slot = -1;
                bp.straight = 1;
                points.push_back(bp);
                ++bc.bpFromTaPoints;
            }
        }
    }
    // Sized after the last point is added, to keep one entry per point.
    m_boundaryPoints.pointTouches.assign(points.size(), 0);

    if (o.bpDebug) {
        for (const BoundaryPoint& p : points) {
            const NetState& ns = m_nets[p.net];
            const char* net = ns.net && ns.net->name() ? ns.net->name() : "";
            const char* axis = p.vertical ? "x" : "y";
            if (p.layer < 0) {
                rtNote("BPNONE %s - %s edge %d gcell %d: no layer\n", net, axis, p.edge, p.gcell);
                continue;
            }
            const char* layer = m_tech->m_layers[size_t(p.layer)].m_name.c_str();
            if (p.onTrack) {
                rtNote("BP %s %s %d %d\n", net, layer, p.x, p.y);
                continue;
            }
            const rtEdgeSlot& sl = slots[size_t(p.slot)];
            const BpSlotInfo& in = info[size_t(p.slot)];
            const int own = int(p.net);
            int blocked = 0, metal = 0, others = 0;
            // Sorts each track by what closed it first: obstacles that shut it to all, metal of
            // another net, or else a crossing of another net placed later. A track that went from
            // -1 to another net's index counts as the last kind.
            for (size_t i = 0; i < in.ownersBefore.size(); ++i) {
                const int before = in.ownersBefore[i];
                if (before == -2)
                    ++blocked;
                else if (before >= 0 && before != own)
                    ++metal;
                else if (sl.owners[i] >= 0 && sl.owners[i] != own)
                    ++others;
            }
            rtNote("BPNONE %s %s %s edge %d gcell %d: %zu tracks, %d blocked, %d other nets' metal, %d other points; "
                   "%d runs cross\n",
                   net, layer, axis, p.edge, p.gcell, sl.tracks.size(), blocked, metal, others, in.runsBefore);
        }
    }

    bc.bpSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rtNote("Boundary points (clips of %dx%d gcells, offset %d): %d crossings of clip edges, %d crossed by track "
           "assignment segments, %d points on tracks (%d on another layer, %d with no room for a via), %d with no "
           "track free, %d with no layer; %d of %d runs crossing two edges or more on one track; %zu edge slots; %d "
           "points on segments' crossings (bpFromTa); %.1f s\n",
           clipSize, clipSize, offset, bc.bpCrossings, bc.bpOnTaSegments, bc.bpOnTracks, bc.bpOtherLayer,
           bc.bpNoViaRoom, bc.bpNoTrack, bc.bpNoLayer, bc.bpRunsOneTrack, bc.bpMultiRuns, slots.size(),
           bc.bpFromTaPoints, bc.bpSeconds);
}
