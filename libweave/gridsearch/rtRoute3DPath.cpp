// The making of a routed path from the node list of a found search path:
// wires and vias, the joins to the terminal points, the trimming of wire
// inside the net's own terminal metal and the flush ends.

#include <algorithm>

#include "rtGrid3D.h"
#include "rtRoute3D.h"
#include "rtTech.h"

namespace {

// The borders count as inside, so a wire that ends exactly on the rim of a terminal shape counts
// as reaching it.
bool routeInside(const cdb::Rect& r, const cdb::Point& p) { return p.x >= r.x1 && p.x <= r.x2 && p.y >= r.y1 && p.y <= r.y2; }

bool routeInAny(const std::vector<cdb::Rect>& rects, const cdb::Point& p)
{
    return std::any_of(rects.begin(), rects.end(), [&](const cdb::Rect& r) { return routeInside(r, p); });
}

// A rectangle is convex, so when it holds both ends it holds the whole straight segment. Two ends
// in two different rectangles would not prove that.
bool holds(const cdb::Rect& r, const cdb::Point& a, const cdb::Point& b) { return routeInside(r, a) && routeInside(r, b); }

// One bit for each axis that differs and 0 for equal points: a step in x gives 1, in y 2, in z 4,
// in x and y together 3.
int changeCode(const rtPoint3& a, const rtPoint3& b)
{
    return (a.x != b.x ? 1 : 0) | (a.y != b.y ? 2 : 0) | (a.z != b.z ? 4 : 0);
}

} // namespace

// Cuts leading segments that each lie wholly in one own rectangle, and cuts path.points3 to match.
// For the last wire the lists are turned round, cut from the front and turned back, so one loop
// serves both ends. With points A, B, C, where A-B lies in own metal and B-C leaves it, k becomes
// 1 and the wire starts at B.
void rtRoute3D::trimOwnEnd(rtRoutedPath& path, rtRoutedPath::Wire& wire, bool atLast) const
{
    simplify(wire.points);
    std::vector<cdb::Point>& pts = wire.points;
    if (atLast)
        std::reverse(pts.begin(), pts.end());
    const std::vector<cdb::Rect>* own = nullptr;
    const int slot = wire.layer - m_grid->m_zlo;
    if (slot >= 0 && size_t(slot) < m_layerRects.size())
        own = &m_layerRects[size_t(slot)];
    // A via carries the number of the lower layer it joins, so it lands on this wire when its
    // number is the wire's layer or the one below.
    auto viaAt = [&](const cdb::Point& p) {
        return std::any_of(path.vias.begin(), path.vias.end(), [&](const rtRoutedPath::Via& v) {
            return v.at == p && (v.layer == wire.layer || v.layer == wire.layer - 1);
        });
    };
    size_t k = 0;
    if (own && pts.size() >= 2) {
        const size_t segments = pts.size() - 1;
        for (; k < segments; ++k) {
            if (viaAt(pts[k]))
                break;
            if (!std::any_of(own->begin(), own->end(), [&](const cdb::Rect& s) { return holds(s, pts[k], pts[k + 1]); }))
                break;
            // The last segment stays unless ownGapCost is set and a via sits on its far end. Then
            // k reaches the segment count, one point remains and makePath drops the wire.
            if (k + 1 == segments && !(m_options.ownGapCost && viaAt(pts[k + 1])))
                break;
        }
    }
    if (k > 0) {
        const cdb::Point first = pts[0], kept = pts[k];
        pts.erase(pts.begin(), pts.begin() + std::ptrdiff_t(k));
        std::vector<rtPoint3>& p3 = path.points3;
        if (atLast)
            std::reverse(p3.begin(), p3.end());
        const rtPoint3 head{first.x, first.y, wire.layer}, to{kept.x, kept.y, wire.layer};
        if (!p3.empty() && p3.front() == head) {
            auto it = std::find(p3.begin(), p3.end(), to);
            if (it != p3.end())
                p3.erase(p3.begin(), it);
        }
        if (atLast)
            std::reverse(p3.begin(), p3.end());
    }
    if (atLast)
        std::reverse(pts.begin(), pts.end());
}

void rtRoute3D::coverPadEnds(rtRoutedPath& path) const
{
    const rtGrid3D& g = *m_grid;
    // Gives the via's pad on layer z, moved to the via's place. When z is the via's lower layer
    // this is the bottom pad of cut z, else the top pad of cut z - 1. Variant 0, or a variant the
    // lists do not hold, falls back to the default pad.
    auto padOf = [&](const rtRoutedPath::Via& v, int z) {
        const size_t vi = size_t(std::max(0, v.variant));
        const bool below = v.layer == z;
        const size_t cut = size_t(below ? z : z - 1);
        const std::vector<cdb::Rect>& pads = below ? g.m_viaBottom : g.m_viaTop;
        const std::vector<std::vector<cdb::Rect>>& lists = below ? g.m_viaBottoms : g.m_viaTops;
        if (cut >= pads.size())
            return cdb::Rect();
        const cdb::Rect& pad = v.variant > 0 && cut < lists.size() && vi < lists[cut].size() ? lists[cut][vi] : pads[cut];
        return cdb::Rect(pad.x1 + v.at.x, pad.y1 + v.at.y, pad.x2 + v.at.x, pad.y2 + v.at.y);
    };
    static const std::vector<cdb::Rect> none;
    // Taken before the loop, because stubs are appended to the same vector and must not be
    // examined themselves.
    const size_t wires = path.wires.size();
    for (size_t i = 0; i < wires; ++i) {
        for (bool atLast : {false, true}) {
            // Fetched anew for each end: appending a stub may move the vector and leave an older
            // reference dangling.
            const rtRoutedPath::Wire& w = path.wires[i];
            if (w.points.size() < 2 || (atLast ? w.flushLast : w.flushFirst))
                continue;
            const cdb::Point end = atLast ? w.points.back() : w.points.front();
            const cdb::Point next = atLast ? w.points[w.points.size() - 2] : w.points[1];
            const int z = w.layer;
            const auto v = std::find_if(path.vias.begin(), path.vias.end(), [&](const rtRoutedPath::Via& u) {
                return u.at == end && (u.layer == z || u.layer == z - 1);
            });
            if (v == path.vias.end())
                continue;
            const cdb::Rect pad = padOf(*v, z);
            if (pad.x1 >= pad.x2 || pad.y1 >= pad.y2)
                continue;
            // A pad narrower across the wire than the wire reaching past the
            // wire's end leaves a tab below the minimum width there; a short
            // wire from the via to the pad's far edge covers it.
            const rtLayer& l = m_tech->m_layers[size_t(z)];
            const int hw = l.m_width / 2;
            const bool alongX = end.y == next.y;
            const int across = alongX ? pad.y2 - pad.y1 : pad.x2 - pad.x1;
            const int dir = alongX ? (end.x > next.x ? 1 : -1) : (end.y > next.y ? 1 : -1);
            const int64_t reach = alongX ? (dir > 0 ? int64_t(pad.x2) - end.x : int64_t(end.x) - pad.x1)
                                         : (dir > 0 ? int64_t(pad.y2) - end.y : int64_t(end.y) - pad.y1);
            if (across >= l.m_width || reach <= hw)
                continue;
            // The wire's end already covers half a width, so the tip moves only by the rest. With
            // width 100 and a pad reaching 80 past the via, step is 80 - 50 = 30, and the half
            // width beyond the tip ends at 80, the pad's edge.
            const int step = int(reach - hw);
            const cdb::Point tip = alongX ? cdb::Point(end.x + dir * step, end.y) : cdb::Point(end.x, end.y + dir * step);
            const int slot = z - g.m_zlo;
            const std::vector<cdb::Rect>& own
                = slot >= 0 && size_t(slot) < m_layerRects.size() ? m_layerRects[size_t(slot)] : none;
            if (!g.rectClear(z, wireRect(l, end, tip, false, false), own, false, false))
                continue;
            rtRoutedPath::Wire stub;
            stub.layer = z;
            stub.points = {end, tip};
            path.wires.push_back(std::move(stub));
        }
    }
}

// Takes the nodes in order from start to stop, at least one, with variants indexed alike. Each run
// of nodes on one layer becomes a wire, and each change of layer a via. Nodes (0,0) and (10,0) on
// layer 1, then (10,0) and (10,20) on layer 2, give two wires and a via of layer 1 at (10,0).
void rtRoute3D::makePath(const std::vector<size_t>& nodes, const std::vector<signed char>& variants,
                         rtRoutedPath& path) const
{
    const rtGrid3D& g = *m_grid;
    std::vector<rtPoint3> work;
    rtRoutedPath::Wire wire;
    wire.layer = -1;
    for (size_t i = 0; i < nodes.size(); ++i) {
        int ix, iy, z;
        g.decode(nodes[i], ix, iy, z);
        const cdb::Point p(g.m_xs[size_t(ix)], g.m_ys[size_t(iy)]);
        work.push_back({p.x, p.y, z});
        // A wire layer of -1 means that no wire has begun, so the first node opens one without
        // placing a via.
        if (z != wire.layer) {
            if (wire.layer != -1) {
                rtRoutedPath::Via v;
                v.layer = std::min(z, wire.layer);
                v.at = p;
                v.variant = i < variants.size() ? int32_t(variants[i]) : 0;
                path.vias.push_back(v);
                path.wires.push_back(wire);
            }
            wire.layer = z;
            wire.points.clear();
        }
        wire.points.push_back(p);
    }
    path.wires.push_back(wire);

    // Joins to the terminal points when the path ends outside their shapes.
    {
        rtRoutedPath::Wire& w = path.wires.front();
        const cdb::Point p = w.points.front(), f = m_from;
        const bool onAccess = std::any_of(m_options.fromAccess.begin(), m_options.fromAccess.end(),
                                          [&](const rtPoint3& a) { return a == rtPoint3{p.x, p.y, w.layer}; });
        // The join leaves m_from along x and then runs along y: with m_from at (0,0) and a first
        // node at (30,40) the wire gains (0,0) and (30,0). The same points go into work, from
        // which points3 is built.
        if (p != f && !routeInAny(m_fromShapes, p) && !onAccess) {
            const int z = work.front().z;
            std::vector<cdb::Point> front{f};
            if (p.x != f.x && p.y != f.y)
                front.push_back(cdb::Point(p.x, f.y));
            w.points.insert(w.points.begin(), front.begin(), front.end());
            std::vector<rtPoint3> front3;
            for (const cdb::Point& q : front)
                front3.push_back({q.x, q.y, z});
            work.insert(work.begin(), front3.begin(), front3.end());
        }
    }
    {
        rtRoutedPath::Wire& w = path.wires.back();
        const cdb::Point q = w.points.back(), t = m_to;
        const int l = w.layer;
        const bool onAccess = std::any_of(m_options.toAccess.begin(), m_options.toAccess.end(),
                                          [&](const rtPoint3& a) { return a == rtPoint3{q.x, q.y, l}; });
        const int slot = l - g.m_zlo;
        const bool inTarget = slot >= 0 && size_t(slot) < m_targetRects.size() && routeInAny(m_targetRects[size_t(slot)], q);
        // The stop end may also lie in a target rectangle of its layer. This join runs along y
        // first: from (30,40) to (50,60) it bends at (30,60).
        if (q != t && !routeInAny(m_toShapes, q) && !onAccess && !inTarget) {
            const int z = work.back().z;
            if (q.x != t.x && q.y != t.y) {
                w.points.push_back(cdb::Point(q.x, t.y));
                work.push_back({q.x, t.y, z});
            }
            w.points.push_back(t);
            work.push_back({t.x, t.y, z});
        }
    }

    path.points3.clear();
    for (const rtPoint3& p : work) {
        std::vector<rtPoint3>& out = path.points3;
        if (!out.empty() && out.back() == p)
            continue;
        if (out.size() >= 2) {
            const int a = changeCode(out[out.size() - 2], out.back()), b = changeCode(out.back(), p);
            // Two steps along the same single axis become one by moving the last point on, so
            // (0,0), (10,0), (20,0) on one layer keep only their ends. A stack of vias shrinks the
            // same way.
            if (a == b && (a == 1 || a == 2 || a == 4)) {
                out.back() = p;
                continue;
            }
        }
        out.push_back(p);
    }

    // Trimming comes after points3 is built, because it shortens that list too, and before the
    // loop below, which drops wires left with fewer than two points.
    if (!path.wires.empty()) {
        trimOwnEnd(path, path.wires.front(), false);
        trimOwnEnd(path, path.wires.back(), true);
    }

    std::vector<rtRoutedPath::Wire> kept;
    for (rtRoutedPath::Wire& w : path.wires) {
        simplify(w.points);
        if (w.points.size() < 2)
            continue;
        static const std::vector<cdb::Rect> none;
        const int slot = w.layer - g.m_zlo;
        const std::vector<cdb::Rect>& own
            = slot >= 0 && size_t(slot) < m_layerRects.size() ? m_layerRects[size_t(slot)] : none;
        w.flushFirst = routeInAny(own, w.points.front());
        w.flushLast = routeInAny(own, w.points.back());
        if (m_options.flushEnds) {
            const rtLayer& layer = m_tech->m_layers[size_t(w.layer)];
            for (bool atLast : {false, true}) {
                // fullJoin works on a copy, which replaces the wire's points only if rectClear
                // accepts the metal of the end segment. The second pass starts from whatever the
                // first one kept.
                std::vector<cdb::Point> copy = w.points;
                bool flush = atLast ? w.flushLast : w.flushFirst;
                const bool before = flush;
                fullJoin(layer, own, copy, atLast, flush);
                if (copy == w.points && flush == before)
                    continue;
                const size_t e = atLast ? copy.size() - 1 : 0, nb = atLast ? copy.size() - 2 : 1;
                // The segment's far end is the wire's other end only when the wire has a single
                // segment; otherwise it is a bend and not flush.
                const bool other = copy.size() == 2 ? (atLast ? w.flushFirst : w.flushLast) : false;
                const cdb::Rect metal = wireRect(layer, copy[e], copy[nb], flush, other);
                if (m_grid->rectClear(w.layer, metal, own, false, false)) {
                    w.points = copy;
                    (atLast ? w.flushLast : w.flushFirst) = flush;
                }
            }
        }
        kept.push_back(std::move(w));
    }
    path.wires.swap(kept);
    // Reads the flush flags set above, and runs before the length is taken so that its stubs are
    // in the path by then.
    coverPadEnds(path);
    path.wireLength = path.wiresLength();
}
