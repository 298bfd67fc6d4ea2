// What a clip job's rerouted nets clash with (each other, and line ends of
// the design), ripping up what a net gained so it can be routed again,
// minimum-area patches on the worker, and two small geometric tests the
// minimum-area markers need.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "db_CellView.h"
#include "rtDbRead.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtGrid3D.h"
#include "rtHierObjs.h"
#include "rtNetGeometry.h"
#include "rtTech.h"

namespace {

// Decides which positions of a clip job need routing again by comparing what each net gained with
// the other nets' old and new shapes, then its line ends with the design. regionRipNew takes such
// gains out and updates the region, so a conflict list is stale after any reroute. Patching works
// on the job's states and marks the changed pieces as pending commits. The two closing tests size
// the room a short piece of metal needs and find nets inside it. Coordinates are widened to 64
// bits and clamped back, so growing a box near the int limits cannot wrap.
int clashClamp(int64_t v)
{
    return int(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

cdb::Rect clashGrown(const cdb::Rect& r, int64_t d)
{
    return cdb::Rect(clashClamp(int64_t(r.x1) - d), clashClamp(int64_t(r.y1) - d), clashClamp(int64_t(r.x2) + d),
                     clashClamp(int64_t(r.y2) + d));
}

// Puts corners back in order, which growing by a negative distance can upset when it shrinks a box
// past its middle.
cdb::Rect clashSorted(const cdb::Rect& r)
{
    return cdb::Rect(std::min(r.x1, r.x2), std::min(r.y1, r.y2), std::max(r.x1, r.x2), std::max(r.y1, r.y2));
}

// Edges that only touch do not overlap: 0..10 and 10..20 share no interior. clashContains differs,
// since it counts the border as inside.
bool clashOverlap(const cdb::Rect& a, const cdb::Rect& b)
{
    return a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2;
}

bool clashContains(const cdb::Rect& r, const cdb::Point& p)
{
    return p.x >= r.x1 && p.x <= r.x2 && p.y >= r.y1 && p.y <= r.y2;
}

// Whether s and t on a layer come closer than its rules allow: nearer than
// the spacing both ways, or (with line ends) inside one another's line-end
// zone while both gaps are below the line-end reach.
bool shapesClash(const rtLayer& l, const cdb::Rect& s, const cdb::Rect& t, bool eol)
{
    const int64_t sp = l.m_spacing;
    // The comparisons are strict, so metal exactly at the spacing passes: with spacing 100 and s
    // ending at 50, t starting at 149 clashes and at 150 does not. Both axes must be too close, so
    // a diagonal gap is judged per axis and not by its straight-line length.
    if (int64_t(s.x1) - sp < t.x2 && int64_t(t.x1) - sp < s.x2 && int64_t(s.y1) - sp < t.y2
        && int64_t(t.y1) - sp < s.y2)
        return true;
    if (!eol || l.m_eolSpace < 1)
        return false;
    // A gap is negative when the boxes overlap on that axis. Leaving once either gap meets the
    // reach spares far pairs the zone tests.
    const int64_t gx = std::max(int64_t(t.x1) - s.x2, int64_t(s.x1) - t.x2);
    const int64_t gy = std::max(int64_t(t.y1) - s.y2, int64_t(s.y1) - t.y2);
    const int64_t reach = int64_t(l.m_eolSpace) + l.m_eolWithin;
    if (gx >= reach || gy >= reach)
        return false;
    for (int k = 0; k < 4; ++k) {
        cdb::Rect zone;
        // The zone test is one-sided, so it runs from both shapes: a line end of t may face a side
        // of s that has no zone of its own.
        if (rtGrid3D::eolZone(l, s, k, zone) && clashOverlap(zone, t))
            return true;
        if (rtGrid3D::eolZone(l, t, k, zone) && clashOverlap(zone, s))
            return true;
    }
    return false;
}

// The point just outside the middle of side k (0 +x, 1 -x, 2 +y, 3 -y).
cdb::Point clashProbe(const cdb::Rect& s, int k)
{
    // The middle is summed in 64 bits because x1 + x2 can exceed int. For a box from 0,0 to
    // 100,40, side 0 gives (101, 20) and side 3 gives (50, -1).
    const int mx = int((int64_t(s.x1) + s.x2) / 2);
    const int my = int((int64_t(s.y1) + s.y2) / 2);
    switch (k) {
    case 0:
        return cdb::Point(clashClamp(int64_t(s.x2) + 1), my);
    case 1:
        return cdb::Point(clashClamp(int64_t(s.x1) - 1), my);
    case 2:
        return cdb::Point(mx, clashClamp(int64_t(s.y2) + 1));
    default:
        return cdb::Point(mx, clashClamp(int64_t(s.y1) - 1));
    }
}

} // namespace

void rtDetailRouter::regionConflicts(std::vector<size_t>& out, std::vector<rtRoute3D::CostBox>* boxes)
{
    // Only the position list starts empty. The boxes are appended to, so those from a caller's
    // earlier calls stay in the list.
    out.clear();
    Region& R = *rg();
    const double pad = m_options.costs.softPad;
    // A soft pad of 0 or less gives weight 0, which avoids the division and turns the boxes off.
    const double c = pad > 0 ? m_options.conflictCost / pad : 0.0;
    const bool withBoxes = boxes && c > 0;
    const size_t n = regionNetCount(R);
    static const rtGridShapes s_noShapes;
    // Positions beyond the end of either shape list read as having no shapes, so the lists may be
    // shorter than the net count.
    auto oldOf = [&](size_t i) -> const rtGridShapes& { return i < R.baseShapes.size() ? R.baseShapes[i] : s_noShapes; };
    auto newOf = [&](size_t i) -> const rtGridShapes& {
        return i < R.countedShapes.size() ? R.countedShapes[i] : s_noShapes;
    };
    auto isHeld = [&](size_t i) { return i < R.held.size() && R.held[i]; };
    std::vector<uint8_t> flagged(n, 0);
    const bool eol = m_options.eolKeepouts;
    const size_t layers = m_tech->m_layers.size();

    // 1. Between the job nets.
    for (size_t i = 0; i < n; ++i) {
        const rtGridShapes& mine = newOf(i);
        // A held net is skipped as i but still takes part as j, so other nets' new shapes are
        // tested against it and it can be flagged through its own new shapes.
        if (isHeld(i) || (mine.metal.empty() && mine.cuts.empty()))
            continue;
        for (size_t j = 0; j < n; ++j) {
            if (j == i)
                continue;
            for (const rtGridShapes::Metal& s : mine.metal) {
                if (s.layer < 0 || size_t(s.layer) >= layers)
                    continue;
                const rtLayer& l = m_tech->m_layers[size_t(s.layer)];
                for (int side = 0; side < 2; ++side) {
                    const rtGridShapes& theirs = side == 0 ? oldOf(j) : newOf(j);
                    for (const rtGridShapes::Metal& t : theirs.metal) {
                        if (t.layer != s.layer || !shapesClash(l, s.box, t.box, eol))
                            continue;
                        // regionRipNew takes out gains only, so a clash with old metal of j flags
                        // i alone, while new against new flags both. The loops run on after a hit
                        // so that each clashing shape leaves its own box.
                        flagged[i] = 1;
                        if (side == 1)
                            flagged[j] = 1;
                        if (withBoxes)
                            boxes->push_back({t.layer, clashGrown(t.box, l.m_spacing), c, false});
                    }
                }
            }
        }
    }

    // 2. Line ends of new shapes against the design.
    if (m_options.clipParamN >= 1 && eol && m_view) {
        DbRead read;
        std::vector<const cdb::net*> regionNets;
        for (size_t i = 0; i < n; ++i)
            regionNets.push_back(regionNet(i).net);
        rtHierObjs hits;
        std::vector<cdb::Rect> rects;
        for (size_t i = 0; i < n; ++i) {
            // One hit is enough to flag a net, so nets flagged in step 1 are spared the database
            // queries.
            if (isHeld(i) || flagged[i])
                continue;
            const rtGridShapes& mine = newOf(i);
            auto ownShape = [&](int layer, const cdb::Rect& r, const cdb::Point* p) {
                for (int side = 0; side < 2; ++side)
                    for (const rtGridShapes::Metal& m : (side == 0 ? oldOf(i) : mine).metal)
                        if (m.layer == layer && (p ? clashContains(m.box, *p) : m.box == r))
                            return true;
                return false;
            };
            for (const rtGridShapes::Metal& s : mine.metal) {
                if (flagged[i])
                    break;
                if (s.layer < 0 || size_t(s.layer) >= layers)
                    continue;
                const rtLayer& l = m_tech->m_layers[size_t(s.layer)];
                if (l.m_eolSpace < 1)
                    continue;
                for (int k = 0; k < 4 && !flagged[i]; ++k) {
                    cdb::Rect zone;
                    if (!rtGrid3D::eolZone(l, s.box, k, zone))
                        continue;
                    const cdb::Point probe = clashProbe(s.box, k);
                    // Own metal just past the side means the wire goes on there, so the side is no
                    // line end. Old and new shapes both count, because a gained wire can continue
                    // an old one.
                    if (ownShape(s.layer, s.box, &probe))
                        continue;
                    const short numbers[3] = {l.m_num, l.m_pinNum, 4093};
                    for (int q = 0; q < 3 && !flagged[i]; ++q) {
                        // Negative numbers are skipped and repeats are queried once: 31, 31, 4093
                        // leads to queries for 31 and 4093.
                        if (numbers[q] < 0 || std::find(numbers, numbers + q, numbers[q]) != numbers + q)
                            continue;
                        m_view->dbGetHierOverlaps(hits, zone, numbers[q], false, 99, 0);
                        for (cdb::dbHierObj* hit = hits.first(); hit && !flagged[i]; hit = hits.next()) {
                            const cdb::dbObj* obj = hit->m_obj;
                            if (!obj || (t_Ignore && t_Ignore->count(obj)))
                                continue;
                            const cdb::net* net = obj->getNet();
                            // Shapes of the job's own nets were compared in step 1, and objects
                            // without a net are left out.
                            if (!net || std::find(regionNets.begin(), regionNets.end(), net) != regionNets.end())
                                continue;
                            objRects(obj, hit->m_transform, *m_tech, s.layer, rects);
                            for (const cdb::Rect& r : rects) {
                                // A rectangle equal to one of the net's own shapes is not held
                                // against it, even when the design has it under another net.
                                if (!clashOverlap(r, zone) || ownShape(s.layer, r, nullptr))
                                    continue;
                                flagged[i] = 1;
                                if (withBoxes)
                                    boxes->push_back({s.layer, zone, c, false});
                                // This leaves only the rectangle loop. The flag then ends the hit,
                                // number, side and shape loops in turn, and the hit list is still
                                // released on the way out.
                                break;
                            }
                        }
                        hits.release();
                    }
                }
            }
        }
    }

    // 3. The flagged positions.
    for (size_t i = 0; i < n; ++i)
        if (flagged[i])
            out.push_back(i);
}

void rtDetailRouter::regionRipNew(size_t position)
{
    Region& R = *rg();
    if (position < R.held.size() && R.held[position]) {
        regionCutHeld(position);
        return;
    }
    NetState& ns = regionNetW(position);
    // Pieces below firstPiece stay. With firstPiece 3 and five pieces, 3 and 4 are ripped; a
    // position without an entry loses all its pieces.
    const size_t first = position < R.firstPiece.size() ? R.firstPiece[position] : 0;
    if (ns.pieces.size() > first) {
        std::vector<int> gained;
        for (size_t k = first; k < ns.pieces.size(); ++k)
            gained.push_back(int(k));
        ripupPieces(ns, gained);
    }
    // Runs even when nothing was gained, so callers can count on an updated region either way.
    regionUpdate(ns);
}

void rtDetailRouter::workerPatch(ClipJob& job)
{
    const auto start = std::chrono::steady_clock::now();
    // The whole call reads the design under one shared lock unless each net
    // may take its own.
    std::unique_ptr<DbRead> whole;
    if (!m_options.unlockSearch)
        whole = std::make_unique<DbRead>();

    // G is how far around the job other nets' metal is gathered: the largest sum, over the layers,
    // of widest spacing, four pitches and the length that minimum area needs. Spacing 100, pitch
    // 200, area 40000 and width 100 give 100 + 800 + 400 = 1300.
    int64_t G = 0;
    for (const rtLayer& l : m_tech->m_layers) {
        const int64_t w = l.m_width >= 2 ? l.m_width : 1;
        G = std::max(G, int64_t(l.maxSpacing()) + 4 * int64_t(l.m_pitch) + std::max<int64_t>(0, l.m_minArea / w));
    }
    const cdb::Rect area = clashSorted(clashGrown(job.reachBox, G));

    const bool priv = !job.privateStates.empty();
    // Private states are indexed by job position, m_nets by the net index stored at that position;
    // mixing the two would patch the wrong net.
    auto stateOf = [&](size_t i) -> NetState& { return priv ? job.privateStates[i] : m_nets[job.nets[i]]; };
    const size_t n = priv ? std::min(job.nets.size(), job.privateStates.size()) : job.nets.size();
    for (size_t i = 0; i < n; ++i) {
        if (i < job.heldCut.size() && job.heldCut[i])
            continue;
        NetState& state = stateOf(i);
        DbRead perNet;
        rtGridShapes others;
        // The other nets' shapes are gathered afresh for each net, because patches from earlier
        // turns change the states. Held nets are included here although they are not patched
        // themselves.
        for (size_t o = 0; o < n; ++o)
            if (o != i)
                pathShapes(stateOf(o), 0, area, others, true);
        // t_Other points at this loop's shapes only while the net is patched,
        // also when the patch throws.
        struct OtherBack {
            const rtGridShapes* saved = t_Other;
            ~OtherBack() { t_Other = saved; }
        } otherBack;
        // With no other shapes, t_Other keeps the value it came in with. otherBack is declared
        // after others, so the pointer is restored before the shapes it points at are destroyed.
        if (!others.metal.empty() || !others.cuts.empty() || !others.keepClear.empty())
            t_Other = &others;
        // patchNet answers for the net as a whole, so the counters from before the call are needed
        // to tell which pieces it changed.
        std::vector<int32_t> before;
        for (const Piece& p : state.pieces)
            before.push_back(p.path.patched);
        const bool patched = patchNet(state, false, nullptr, &job.reachBox, nullptr, 0);
        if (patched) {
            for (size_t k = 0; k < state.pieces.size(); ++k) {
                Piece& p = state.pieces[k];
                // Pieces already pending need no second marking, and those whose counter did not
                // rise keep their objects. A counter going from 0 to 1 passes on to the steps
                // below, as does a piece the patch added.
                if (p.commitPending || (k < before.size() && p.path.patched <= before[k]))
                    continue;
                // The piece's objects no longer match its path. They move to the deferred list and
                // are cleared from the piece, so they are listed for deletion once and the piece
                // waits to be committed again.
                state.deferredDeletes.insert(state.deferredDeletes.end(), p.objects.begin(), p.objects.end());
                if (!p.objects.empty())
                    state.deferredPending = true;
                p.objects.clear();
                p.commitPending = true;
            }
        }
    }
    st().patchSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

cdb::Rect rtDetailRouter::areaRoom(const rtMarker& m) const
{
    cdb::Rect r = m.box;
    if (m.layer < 0 || size_t(m.layer) >= m_tech->m_layers.size())
        return r;
    const rtLayer& l = m_tech->m_layers[size_t(m.layer)];
    const bool alongX = l.m_horizontal;
    const int64_t length = alongX ? int64_t(r.x2) - r.x1 : int64_t(r.y2) - r.y1;
    const int64_t w = l.m_width >= 2 ? l.m_width : 1;
    // The wire length that reaches the minimum area at the layer's width: area 40000 over width
    // 100 needs 400, so a piece of 200 is short by 200.
    const int64_t need = l.m_minArea / w;
    const int64_t short_ = need - length;
    // A layer given only a spacing table keeps its patch from other metal
    // by the table's value for a wire of its width over the patch's run: its
    // plain spacing of 0 would leave the nets that box the piece in out of
    // the room.
    const int64_t spacing = l.spacingFor(l.m_width, int(std::min<int64_t>(std::max(need, length), INT32_MAX)));
    // Half the shortfall goes on each end, plus the spacing: a shortfall of 200 and spacing 100
    // move each end out by 200. A piece already long enough grows by the spacing alone.
    const int64_t d = (short_ < 1 ? 0 : short_ / 2) + spacing;
    // The two-wire patch grows across the layer up to the first wide row of
    // the table (at most twice the width): metal within the spacing of that
    // is what stops it.
    int64_t wide = 0;
    if (m_options.widePatch) {
        int64_t fat = 2 * w;
        // The first table width above w decides, which relies on the widths being in ascending
        // order. With w 100 and spacing 100, a row of 150 gives fat 150 and wide 150, while a row
        // of 300 is capped at 200 and gives wide 200.
        for (int tw : l.m_tableWidths)
            if (tw > w) {
                fat = std::min<int64_t>(tw, 2 * w);
                break;
            }
        wide = fat - w + spacing;
    }
    if (alongX)
        r = cdb::Rect(clashClamp(int64_t(r.x1) - d), clashClamp(int64_t(r.y1) - wide), clashClamp(int64_t(r.x2) + d),
                      clashClamp(int64_t(r.y2) + wide));
    else
        r = cdb::Rect(clashClamp(int64_t(r.x1) - wide), clashClamp(int64_t(r.y1) - d), clashClamp(int64_t(r.x2) + wide),
                      clashClamp(int64_t(r.y2) + d));
    return clashSorted(r);
}

bool rtDetailRouter::netMetalIn(const NetState& net, int layer, const cdb::Rect& area) const
{
    if (layer < 0 || size_t(layer) >= m_tech->m_layers.size())
        return false;
    // Half the wire width, at least 1, turns centre lines into metal, so even a segment without
    // length has an area for the strict overlap test.
    const int64_t h = std::max(1, m_tech->m_layers[size_t(layer)].m_width / 2);
    for (const Piece& p : net.pieces) {
        const std::vector<rtPoint3>& pts = p.path.points3;
        for (size_t k = 1; k < pts.size(); ++k) {
            const rtPoint3& a = pts[k - 1];
            const rtPoint3& b = pts[k];
            if (a.z == b.z) {
                if (a.z != layer)
                    continue;
                const cdb::Rect seg(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y));
                if (clashOverlap(clashGrown(seg, h), area))
                    return true;
            } else if (a.z == layer || b.z == layer) {
                // A layer change has no run, so it is tested as a square of the wire's width
                // around its first point, for the layers of its two ends.
                if (clashOverlap(clashGrown(cdb::Rect(a.x, a.y, a.x, a.y), h), area))
                    return true;
            }
        }
    }
    return false;
}
