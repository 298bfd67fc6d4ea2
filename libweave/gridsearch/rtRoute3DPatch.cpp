// Minimum-area patching of a found path: pieces of metal below their layer's
// minimum area are grown inside the lattice window, a wire piece at its
// ends (or, boxed in at both, by two wires side by side beside it), a via
// stack by a short wire (or two side by side) through its point;
// a piece facing metal of its own net across less than the spacing is
// joined to it instead, and no growth leaves such a gap that the fill pass
// could not close.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "rtGrid3D.h"
#include "rtRectPredicates.h"
#include "rtRoute3D.h"
#include "rtTech.h"

namespace {

using cdb::Point;
using cdb::Rect;

bool emptyRect(const Rect& r) { return r.x1 > r.x2 || r.y1 > r.y2; }

bool onSegment(const Point& p, const Point& a, const Point& b)
{
    return p.x >= std::min(a.x, b.x) && p.x <= std::max(a.x, b.x) && p.y >= std::min(a.y, b.y)
        && p.y <= std::max(a.y, b.y);
}

int sign(int64_t v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

Point offset(const Point& p, const Point& d, int64_t t) { return Point(int(p.x + d.x * t), int(p.y + d.y * t)); }

// The metal of a patch wire from a to b: half the width beyond both points
// and on both sides.
Rect patchRect(int h, const Point& a, const Point& b)
{
    return Rect(std::min(a.x, b.x) - h, std::min(a.y, b.y) - h, std::max(a.x, b.x) + h, std::max(a.y, b.y) + h);
}

// The direction code of the segment a-b at its end b.
int endCode(const Point& a, const Point& b)
{
    if (b.x > a.x)
        return 0;
    if (b.x < a.x)
        return 1;
    return b.y > a.y ? 2 : 3;
}

// The edge of r across the segment's axis at the side that code faces.
Rect endEdge(const Rect& r, int code)
{
    switch (code) {
    case 0: return Rect(r.x2, r.y1, r.x2, r.y2);
    case 1: return Rect(r.x1, r.y1, r.x1, r.y2);
    case 2: return Rect(r.x1, r.y2, r.x2, r.y2);
    default: return Rect(r.x1, r.y1, r.x2, r.y1);
    }
}

// Where a and b face each other across a gap: across x (across 0) or y (1),
// the gap's size and the run [s0, s1] along it. False when they touch or
// meet only corner to corner.
bool facing(const Rect& a, const Rect& b, int& across, int64_t& gap, int64_t& s0, int64_t& s1)
{
    const int64_t x0 = std::max(a.x1, b.x1), x1 = std::min(a.x2, b.x2);
    const int64_t y0 = std::max(a.y1, b.y1), y1 = std::min(a.y2, b.y2);
    if (x1 < x0 && y0 < y1) {
        across = 0, gap = x0 - x1, s0 = y0, s1 = y1;
        return true;
    }
    if (y1 < y0 && x0 < x1) {
        across = 1, gap = y0 - y1, s0 = x0, s1 = x1;
        return true;
    }
    return false;
}

int64_t floorTo(int64_t v, int64_t step) { return (v >= 0 ? v : v - step + 1) / step * step; }

// The trace switch, read once per process, and the number of reports made.
bool patchDebug()
{
    static const bool s_debug = std::getenv("ZEVOZEDAR_DR_PATCHDEBUG") != nullptr;
    return s_debug;
}

std::atomic<int> s_debugShown{0};

// Appends a rectangle relative to origin as "x0,y0 x1,y1" after prefix.
void appendRect(std::string& text, const char* prefix, const Rect& r, const Point& origin, const char* suffix)
{
    char line[128];
    std::snprintf(line, sizeof line, "%s%lld,%lld %lld,%lld%s", prefix, (long long)r.x1 - origin.x,
                  (long long)r.y1 - origin.y, (long long)r.x2 - origin.x, (long long)r.y2 - origin.y, suffix);
    text.append(line);
}

// The patching of one path on one layer after another.
class Patcher {
public:
    Patcher(const rtRoute3D& route, rtRoutedPath& path) : r(route), g(*route.m_grid), path(path) {}

    void run()
    {
        for (int y = g.m_zlo; y <= g.m_zhi; ++y) {
            const rtLayer& l = r.m_tech->m_layers[size_t(y)];
            if (l.m_width <= 0 || l.m_minArea <= 0)
                continue;
            startLayer(y);
            // Wires a patch adds are not pieces of their own to patch.
            const size_t wires = path.wires.size();
            for (size_t w = 0; w < wires; ++w)
                if (path.wires[w].layer == y && path.wires[w].points.size() >= 2)
                    wirePiece(w);
            viaStacks();
        }
    }

private:
    struct End {
        bool atLast;
        Point at;
        Point dir;
        int64_t length;
    };

    const rtRoute3D& r;
    const rtGrid3D& g;
    rtRoutedPath& path;

    // The layer being patched.
    int z = 0;
    const rtLayer* l = nullptr;
    int64_t wdt = 0, area = 0, grid = 1, reach0 = 0;
    int h = 0;
    bool tableMode = false;
    const std::vector<Rect>* ownLayer = nullptr;
    std::vector<Rect> piece, own, trial;
    // The piece's own boxes lead it; the net's metal touching them follows.
    size_t madeCount = 0;
    std::string tries;

    void startLayer(int y)
    {
        z = y;
        l = &r.m_tech->m_layers[size_t(y)];
        wdt = l->m_width;
        area = l->m_minArea;
        grid = std::max(1, r.m_tech->m_grid);
        h = l->m_width / 2;
        const int64_t need = (area + wdt - 1) / wdt;
        const int64_t base = std::max(grid, need - wdt);
        reach0 = (base + grid - 1) / grid * grid;
        // A growth longer than the window never fits in it. Bounding the
        // reach there keeps every trial point in int range whatever the
        // minimum area, where a wrapped end would land back in the window.
        const Rect& win = g.m_window;
        const int64_t span = std::max(int64_t(win.x2) - win.x1, int64_t(win.y2) - win.y1);
        reach0 = std::min(reach0, (std::max<int64_t>(span, 0) / grid + 1) * grid);
        tableMode = g.m_tables;
        static const std::vector<Rect> none;
        const size_t slot = size_t(y - g.m_zlo);
        ownLayer = slot < r.m_layerRects.size() ? &r.m_layerRects[slot] : &none;
    }

    // The pad on this layer of a via that touches it; empty when it does not.
    Rect padOf(const rtRoutedPath::Via& v) const
    {
        const size_t vi = size_t(std::max(0, v.variant));
        if (v.layer == z && size_t(z) < g.m_viaBottom.size()) {
            const std::vector<Rect>& list = g.m_viaBottoms[size_t(z)];
            const Rect& pad = v.variant > 0 && vi < list.size() ? list[vi] : g.m_viaBottom[size_t(z)];
            return shifted(pad, v.at);
        }
        if (v.layer == z - 1 && z >= 1 && size_t(z - 1) < g.m_viaTop.size()) {
            const std::vector<Rect>& list = g.m_viaTops[size_t(z - 1)];
            const Rect& pad = v.variant > 0 && vi < list.size() ? list[vi] : g.m_viaTop[size_t(z - 1)];
            return shifted(pad, v.at);
        }
        return Rect();
    }

    static Rect shifted(const Rect& pad, const Point& p)
    {
        if (emptyRect(pad))
            return pad;
        Rect q(pad.x1 + p.x, pad.y1 + p.y, pad.x2 + p.x, pad.y2 + p.y);
        if (q.x1 > q.x2)
            std::swap(q.x1, q.x2);
        if (q.y1 > q.y2)
            std::swap(q.y1, q.y2);
        return q;
    }

    // Adds the net's own rectangles of the layer that touch what the piece
    // holds so far, then makes the clearance list: own shapes, then the piece.
    void finishPiece()
    {
        const size_t made = piece.size();
        madeCount = made;
        for (const Rect& o : *ownLayer)
            for (size_t k = 0; k < made; ++k)
                if (rtTouches(o, piece[k])) {
                    piece.push_back(o);
                    break;
                }
        own = *ownLayer;
        own.insert(own.end(), piece.begin(), piece.end());
    }

    int64_t areaWith(std::initializer_list<Rect> extra)
    {
        trial = piece;
        trial.insert(trial.end(), extra.begin(), extra.end());
        return rtGrid3D::unionArea(trial);
    }

    bool inOwnShape(const Point& p) const
    {
        return std::any_of(ownLayer->begin(), ownLayer->end(), [&](const Rect& o) { return rtHolds(o, p.x, p.y); });
    }

    bool endGood(const Rect& rr, int code) const
    {
        const Rect edge = endEdge(rr, code);
        for (const Rect& p : piece)
            if (rtContains(p, edge))
                return true;
        return g.eolClear(z, rr, code, own);
    }

    // The space between a and b that face each other across x (0) or y over
    // the run [s0, s1].
    static Rect gapBetween(const Rect& a, const Rect& b, int across, int64_t s0, int64_t s1)
    {
        if (across == 0)
            return Rect(std::min(a.x2, b.x2), int(s0), std::max(a.x1, b.x1), int(s1));
        return Rect(int(s0), std::min(a.y2, b.y2), int(s1), std::max(a.y1, b.y1));
    }

    // Whether the net's metal (the piece's included) covers all of gap.
    bool ownCovers(const Rect& gap) const
    {
        std::vector<Rect> parts;
        for (const Rect& o : own) {
            const Rect c(std::max(o.x1, gap.x1), std::max(o.y1, gap.y1), std::min(o.x2, gap.x2),
                         std::min(o.y2, gap.y2));
            if (c.x1 < c.x2 && c.y1 < c.y2)
                parts.push_back(c);
        }
        return !parts.empty()
            && rtGrid3D::unionArea(parts) >= (int64_t(gap.x2) - gap.x1) * (int64_t(gap.y2) - gap.y1);
    }

    // The spacing a and b need where they face each other across x (0) or y.
    int spacingAcross(const Rect& a, const Rect& b, int across) const
    {
        int sx = 0, sy = 0;
        l->pairSpacing(a, b, sx, sy);
        return across == 0 ? sx : sy;
    }

    // The block that closing the gap between a and b over [s0, s1] makes:
    // as wide as both across, as long as the run.
    static Rect joined(const Rect& a, const Rect& b, int across, int64_t s0, int64_t s1)
    {
        if (across == 0)
            return Rect(std::min(a.x1, b.x1), int(s0), std::max(a.x2, b.x2), int(s1));
        return Rect(int(s0), std::min(a.y1, b.y1), int(s1), std::max(a.y2, b.y2));
    }

    // Whether that block keeps the spacing its width needs to other nets.
    // The whole block is judged: the net's metal in it is clear of them
    // only at its own, narrower width.
    bool joinClear(const Rect& block) const
    {
        static const std::vector<Rect> none;
        return rtContains(g.m_window, block) && g.rectClear(z, block, none, true, tableMode);
    }

    // Whether rr faces metal of the net across a gap below the spacing, over
    // a run that the piece does not face it on already, where the fill pass
    // could not close the gap: the block it would make is as wide as both
    // sides and, over a long run, needs the wide spacing to its neighbours.
    // Left open, a rule deck counts the notch.
    bool leavesOwnGap(const Rect& rr) const
    {
        for (const Rect& o : own) {
            int across = 0;
            int64_t gap = 0, s0 = 0, s1 = 0;
            if (!facing(rr, o, across, gap, s0, s1) || gap >= spacingAcross(rr, o, across)
                || ownCovers(gapBetween(rr, o, across, s0, s1)))
                continue;
            const bool faced = std::any_of(piece.begin(), piece.end(), [&](const Rect& p) {
                int pa = 0;
                int64_t pg = 0, p0 = 0, p1 = 0;
                return facing(p, o, pa, pg, p0, p1) && pa == across && pg <= gap && p0 <= s0 && s1 <= p1;
            });
            if (!faced && !joinClear(joined(rr, o, across, s0, s1)))
                return true;
        }
        return false;
    }

    bool patchSegmentOk(const Point& a, const Point& b, bool bothEnds) const
    {
        const Rect rr = patchRect(h, a, b);
        if (!rtContains(g.m_window, rr) || !g.rectClear(z, rr, own, true, tableMode) || leavesOwnGap(rr))
            return false;
        if (!endGood(rr, endCode(a, b)))
            return false;
        return !bothEnds || endGood(rr, endCode(b, a));
    }

    // The smallest k * grid (k in 1..bound) whose area reaches the minimum,
    // or bound * grid when none does.
    template <class F>
    int64_t smallestSufficient(F&& f, int64_t bound)
    {
        const int64_t k = std::max<int64_t>(1, bound);
        if (f(k * grid) < area)
            return k * grid;
        int64_t lo = 1, hi = k;
        while (lo < hi) {
            const int64_t mid = (lo + hi) / 2;
            if (f(mid * grid) >= area)
                hi = mid;
            else
                lo = mid + 1;
        }
        return lo * grid;
    }

    int64_t longestClear(const Point& e, const Point& d) const
    {
        int64_t k = reach0 / grid;
        if (k < 1)
            return 0;
        if (!patchSegmentOk(e, offset(e, d, k * grid), false)) {
            int64_t lo = 0, hi = k;
            while (lo < hi) {
                const int64_t mid = (lo + hi + 1) / 2;
                if (patchSegmentOk(e, offset(e, d, mid * grid), false))
                    lo = mid;
                else
                    hi = mid - 1;
            }
            k = lo;
        }
        return k * grid;
    }

    End endOf(const rtRoutedPath::Wire& w, bool atLast) const
    {
        const Point e = atLast ? w.points.back() : w.points.front();
        const Point n = atLast ? w.points[w.points.size() - 2] : w.points[1];
        return End{atLast, e, Point(sign(int64_t(e.x) - n.x), sign(int64_t(e.y) - n.y)), 0};
    }

    void moveEnd(rtRoutedPath::Wire& w, const End& e, int64_t by)
    {
        (e.atLast ? w.points.back() : w.points.front()) = offset(e.at, e.dir, by);
    }

    void wirePiece(size_t index)
    {
        rtRoutedPath::Wire& w = path.wires[index];
        piece.clear();
        const size_t last = w.points.size() - 2;
        for (size_t i = 0; i + 1 < w.points.size(); ++i)
            piece.push_back(wireRect(*l, w.points[i], w.points[i + 1], i == 0 && w.flushFirst,
                                     i == last && w.flushLast));
        for (const rtRoutedPath::Via& v : path.vias) {
            if (v.layer != z && v.layer != z - 1)
                continue;
            bool on = false;
            for (size_t i = 0; i + 1 < w.points.size() && !on; ++i)
                on = onSegment(v.at, w.points[i], w.points[i + 1]);
            const Rect pad = on ? padOf(v) : Rect();
            if (!emptyRect(pad))
                piece.push_back(pad);
        }
        finishPiece();
        if (rtGrid3D::unionArea(piece) >= area || bridge())
            return;

        const End ends[2] = {endOf(w, true), endOf(w, false)};
        // A clear growth that still leaves the piece short; kept only when
        // nothing reaches the area, and the piece then counts as unpatched.
        const End* shortEnd = nullptr;
        int64_t shortBy = 0;
        for (const End& e : ends) {
            if (inOwnShape(e.at))
                continue;
            auto f = [&](int64_t t) { return areaWith({patchRect(h, e.at, offset(e.at, e.dir, t))}); };
            const int64_t len = smallestSufficient(f, reach0 / grid);
            if (!patchSegmentOk(e.at, offset(e.at, e.dir, len), false))
                continue;
            if (f(len) >= area) {
                moveEnd(w, e, len);
                ++path.patched;
                return;
            }
            if (!shortEnd) {
                shortEnd = &e;
                shortBy = len;
            }
        }

        End both[2];
        int found = 0;
        for (const End& e : ends) {
            if (inOwnShape(e.at))
                continue;
            both[found] = e;
            both[found].length = longestClear(e.at, e.dir);
            ++found;
        }
        if (found == 2 && both[0].length >= 1 && both[1].length >= 1) {
            const End &a = both[0], &b = both[1];
            const Rect grown = patchRect(h, a.at, offset(a.at, a.dir, a.length));
            auto f = [&](int64_t t) { return areaWith({grown, patchRect(h, b.at, offset(b.at, b.dir, t))}); };
            if (f(b.length) >= area) {
                const int64_t len = smallestSufficient(f, b.length / grid);
                moveEnd(w, a, a.length);
                moveEnd(w, b, len);
                ++path.patched;
                return;
            }
        }
        // A short piece boxed in along its axis may still have room beside
        // it: a body of two wires side by side through an end, as a via
        // stack takes, spares the clip passes a reroute of the neighbours.
        if (r.m_options.patchStacks)
            for (const End& e : ends)
                if (!inOwnShape(e.at) && fatPatch(e.at))
                    return;
        if (shortEnd)
            moveEnd(path.wires[index], *shortEnd, shortBy);
        ++path.unpatched;
    }

    // A piece that faces metal of its net across a gap below the spacing is
    // joined to it by a wire over the whole run they face each other on,
    // when that metal brings it to the area and the joined block keeps the
    // spacing its width needs: a patch grown along the gap instead would
    // lengthen the run that the fill pass must close (see leavesOwnGap).
    bool bridge()
    {
        for (const Rect& o : *ownLayer)
            for (int across = 0; across < 2; ++across)
                for (int above = 0; above < 2; ++above)
                    if (bridgeTo(o, across, above != 0))
                        return true;
        return false;
    }

    // The bridge to o across x (across 0) or y from the piece's boxes on
    // one side of it (above: on its high side), all of them that face o
    // across a gap below the spacing: the wire covers the widest of their
    // gaps and the run of them all.
    bool bridgeTo(const Rect& o, int across, bool above)
    {
        const bool inX = across == 0;
        auto lo = [&](const Rect& r) { return int64_t(inX ? r.x1 : r.y1); };
        auto hi = [&](const Rect& r) { return int64_t(inX ? r.x2 : r.y2); };
        int64_t s0 = INT64_MAX, s1 = INT64_MIN, need0 = 0, need1 = 0, in0 = 0, in1 = 0, out0 = 0, out1 = 0;
        bool any = false;
        for (size_t k = 0; k < madeCount; ++k) {
            const Rect& p = piece[k];
            int a = 0;
            int64_t gap = 0, r0 = 0, r1 = 0;
            if (!facing(p, o, a, gap, r0, r1) || a != across || (lo(p) > hi(o)) != above
                || gap >= spacingAcross(p, o, across) || ownCovers(gapBetween(p, o, across, r0, r1)))
                continue;
            s0 = std::min(s0, r0), s1 = std::max(s1, r1);
            if (above) {
                need0 = hi(o), need1 = any ? std::max(need1, lo(p)) : lo(p);
                in0 = lo(o), in1 = any ? std::min(in1, hi(p)) : hi(p);
                out0 = lo(o), out1 = any ? std::max(out1, hi(p)) : hi(p);
            } else {
                need1 = lo(o), need0 = any ? std::min(need0, hi(p)) : hi(p);
                in1 = hi(o), in0 = any ? std::max(in0, lo(p)) : lo(p);
                out1 = hi(o), out0 = any ? std::min(out0, lo(p)) : lo(p);
            }
            any = true;
        }
        // A run no longer than the width takes a wire of no length.
        if (!any || s1 - s0 <= wdt)
            return false;
        // The wire's sides on the grid, centred on the gap as near as that
        // allows; it covers the gap and stays inside the boxes across.
        const int64_t side = floorTo((need0 + need1) / 2 - h, grid);
        if (side > need0 || side + 2 * h < need1 || side < in0 || side + 2 * h > in1)
            return false;
        const int64_t c = side + h;
        const Point a = inX ? Point(int(c), int(s0 + h)) : Point(int(s0 + h), int(c));
        const Point b = inX ? Point(int(c), int(s1 - h)) : Point(int(s1 - h), int(c));
        const Rect block =
            inX ? Rect(int(out0), int(s0), int(out1), int(s1)) : Rect(int(s0), int(out0), int(s1), int(out1));
        if (!joinClear(block) || areaWith({patchRect(h, a, b), o}) < area)
            return false;
        addWire(a, b);
        ++path.patched;
        return true;
    }

    bool onLayerWire(const Point& p) const
    {
        for (const rtRoutedPath::Wire& w : path.wires)
            if (w.layer == z)
                for (size_t i = 0; i + 1 < w.points.size(); ++i)
                    if (onSegment(p, w.points[i], w.points[i + 1]))
                        return true;
        return false;
    }

    void addWire(const Point& a, const Point& b)
    {
        rtRoutedPath::Wire w;
        w.layer = z;
        w.points = {a, b};
        path.wires.push_back(std::move(w));
    }

    void viaStacks()
    {
        std::vector<Point> seen;
        for (size_t k = 0; k < path.vias.size(); ++k) {
            const rtRoutedPath::Via& v = path.vias[k];
            if (v.layer != z && v.layer != z - 1)
                continue;
            const Point p = v.at;
            if (std::find(seen.begin(), seen.end(), p) != seen.end())
                continue;
            seen.push_back(p);
            if (onLayerWire(p))
                continue;
            stackPiece(p);
        }
    }

    // The span [a, b] along d of a side for length t: centred, forward or
    // backward.
    void span(int side, int64_t t, int64_t& a, int64_t& b) const
    {
        if (side == 1) {
            a = 0;
            b = t;
        } else if (side == 2) {
            a = -t;
            b = 0;
        } else {
            const int64_t s = t / 2 / grid * grid;
            a = -s;
            b = t - s;
        }
    }

    void stackPiece(const Point& p)
    {
        piece.clear();
        for (const rtRoutedPath::Via& v : path.vias)
            if (v.at == p && (v.layer == z || v.layer == z - 1)) {
                const Rect pad = padOf(v);
                if (!emptyRect(pad))
                    piece.push_back(pad);
            }
        finishPiece();
        if (rtGrid3D::unionArea(piece) >= area || bridge())
            return;
        tries.clear();
        // A clear wire that leaves the piece short, kept when nothing better fits.
        bool haveShort = false;
        Point shortA, shortB;

        const Point dirs[2] = {l->m_horizontal ? Point(1, 0) : Point(0, 1), l->m_horizontal ? Point(0, 1) : Point(1, 0)};
        for (const Point& d : dirs) {
            for (int side = 0; side < 3; ++side) {
                auto f = [&](int64_t t) {
                    int64_t a, b;
                    span(side, t, a, b);
                    return areaWith({patchRect(h, offset(p, d, a), offset(p, d, b))});
                };
                const int64_t len = smallestSufficient(f, reach0 / grid);
                int64_t a, b;
                span(side, len, a, b);
                const Point pa = offset(p, d, a), pb = offset(p, d, b);
                if (patchSegmentOk(pa, pb, true)) {
                    if (f(len) >= area) {
                        addWire(pa, pb);
                        ++path.patched;
                        return;
                    }
                    if (!haveShort) {
                        haveShort = true;
                        shortA = pa;
                        shortB = pb;
                    }
                    continue;
                }
                noteTry(patchRect(h, pa, pb));
            }
            const int64_t fwd = longestClear(p, d), back = longestClear(p, Point(-d.x, -d.y));
            if (fwd == 0 && back == 0)
                continue;
            auto over = [&](int64_t u, int64_t v) { return areaWith({patchRect(h, offset(p, d, u), offset(p, d, v))}); };
            if (over(-back, fwd) < area)
                continue;
            const int64_t b1 = smallestSufficient([&](int64_t t) { return over(-t, fwd); }, std::max<int64_t>(1, back / grid));
            const int64_t f1 = smallestSufficient([&](int64_t t) { return over(-back, t); }, std::max<int64_t>(1, fwd / grid));
            const std::pair<int64_t, int64_t> spans[2] = {{-b1, fwd}, {-back, f1}};
            for (const auto& s : spans) {
                const Point pa = offset(p, d, s.first), pb = offset(p, d, s.second);
                if (s.first < s.second && over(s.first, s.second) >= area && patchSegmentOk(pa, pb, true)) {
                    addWire(pa, pb);
                    ++path.patched;
                    return;
                }
            }
        }
        if (r.m_options.patchStacks && fatPatch(p))
            return;
        if (haveShort)
            addWire(shortA, shortB);
        ++path.unpatched;
        report(p);
    }

    void noteTry(const Rect& rr)
    {
        if (!patchDebug())
            return;
        const char* why = !rtContains(g.m_window, rr)           ? "outside the window"
            : !g.rectClear(z, rr, own, true, tableMode) ? "too close to an obstacle"
            : leavesOwnGap(rr)                          ? "a gap to the net's own metal"
                                                        : "end of line";
        char line[160];
        std::snprintf(line, sizeof line, "      try %d,%d %d,%d: %s\n", rr.x1, rr.y1, rr.x2, rr.y2, why);
        tries += line;
    }

    bool fatPatch(const Point& p)
    {
        int64_t fatW = 2 * wdt;
        for (int w : l->m_tableWidths)
            if (w > wdt) {
                fatW = std::min<int64_t>(w, 2 * wdt);
                break;
            }
        const int64_t step = std::max(grid, (wdt / 4) / grid * grid);
        const Point d = l->m_horizontal ? Point(1, 0) : Point(0, 1);
        const Point across = l->m_horizontal ? Point(0, 1) : Point(1, 0);
        for (int64_t shift = step; shift + wdt <= fatW; shift += step) {
            const bool lastShift = fatW - wdt < shift + step;
            for (int sgn : {1, -1}) {
                const Point q = offset(p, across, sgn * shift);
                for (int side = 0; side < 3; ++side) {
                    auto rects = [&](int64_t t, Rect& one, Rect& two) {
                        int64_t a, b;
                        span(side, t, a, b);
                        one = patchRect(h, offset(p, d, a), offset(p, d, b));
                        two = patchRect(h, offset(q, d, a), offset(q, d, b));
                    };
                    auto f = [&](int64_t t) {
                        Rect one, two;
                        rects(t, one, two);
                        return areaWith({one, two});
                    };
                    const int64_t len = smallestSufficient(f, reach0 / grid);
                    if (f(len) < area)
                        continue;
                    Rect one, two;
                    rects(len, one, two);
                    Rect box = one;
                    box.unionWith(two);
                    if (!rtContains(g.m_window, box))
                        continue;
                    const bool clear = g.rectClear(z, box, own, true, tableMode) && !leavesOwnGap(box);
                    const int high = d.x ? 0 : 2;
                    if (clear && endGood(box, high) && endGood(box, high + 1)) {
                        int64_t a, b;
                        span(side, len, a, b);
                        addWire(offset(p, d, a), offset(p, d, b));
                        addWire(offset(q, d, a), offset(q, d, b));
                        ++path.patched;
                        return true;
                    }
                    if (lastShift && patchDebug()) {
                        char line[160];
                        std::snprintf(line, sizeof line, "      fat try %d,%d %d,%d: %s\n", box.x1, box.y1, box.x2,
                                      box.y2, clear ? "end of line" : "too close to an obstacle");
                        tries += line;
                    }
                }
            }
        }
        return false;
    }

    void report(const Point& p)
    {
        if (!patchDebug() || s_debugShown.fetch_add(1) > 19)
            return;
        std::string rects;
        for (const Rect& q : piece)
            appendRect(rects, " ", q, Point(0, 0), "");
        std::string vias;
        char line[160];
        for (const rtRoutedPath::Via& v : path.vias)
            if (v.at == p) {
                std::snprintf(line, sizeof line, " cut%d/v%d", v.layer, v.variant);
                vias.append(line);
            }
        std::string route;
        if (!path.points3.empty()) {
            const rtPoint3 &a = path.points3.front(), &b = path.points3.back();
            std::snprintf(line, sizeof line, "path %d,%d z%d .. %d,%d z%d, %zu points, %zu wires", a.x, a.y, a.z, b.x,
                          b.y, b.z, path.points3.size(), path.wires.size());
            route = line;
        }
        std::vector<Rect> metal, keepouts;
        g.obstaclesNear(z, Rect(p.x - 400, p.y - 400, p.x + 400, p.y + 400), metal, keepouts);
        std::string nearText;
        for (const Rect& o : metal)
            appendRect(nearText, "        obstacle ", o, p, "\n");
        for (const Rect& o : keepouts)
            appendRect(nearText, "        keepout ", o, p, "\n");
        const Rect& win = g.m_window;
        std::fprintf(stderr,
                     "  PATCHFAIL %s z%d at %d,%d, piece%s (area %lld of %lld), window %d,%d %d,%d\n    vias here:%s; "
                     "%s\n%s    near (relative to it):\n%s",
                     r.m_net.c_str(), z, p.x, p.y, rects.c_str(), (long long)rtGrid3D::unionArea(piece),
                     (long long)area, win.x1, win.y1, win.x2, win.y2, vias.c_str(), route.c_str(), tries.c_str(),
                     nearText.c_str());
    }
};

} // namespace

void rtRoute3D::patchMinArea(rtRoutedPath& path) const
{
    if (!m_grid || !m_tech)
        return;
    // Grown ends and patch wires are metal of the path like any other: its
    // length counts them, or the totals built from it fall short of the
    // design. Only the change is added, so a path handed in with a length
    // that leaves out its wires keeps that difference.
    const int64_t before = path.wiresLength();
    Patcher(*this, path).run();
    path.wireLength += path.wiresLength() - before;
}
