// The routed-path record and the wire-rectangle helpers the search and the
// path making share.

#include "rtRoutedPath.h"

#include <algorithm>
#include <cstdlib>

#include "rtTech.h"

namespace {

// All four borders count as inside, so a wire end lying exactly on a shape's edge is still held by
// that shape.
bool pathInside(const cdb::Rect& r, const cdb::Point& p)
{
    return p.x >= r.x1 && p.x <= r.x2 && p.y >= r.y1 && p.y <= r.y2;
}

} // namespace

void rtRoutedPath::clear()
{
    wires.clear();
    vias.clear();
    wireLength = 0;
    patched = unpatched = fillCount = 0;
    points3.clear();
}

int64_t rtRoutedPath::wiresLength() const
{
    int64_t length = 0;
    // Coordinates are widened to 64 bits before the subtraction, so far apart points do not
    // overflow. A wire with fewer than two points adds nothing.
    for (const Wire& w : wires)
        for (size_t i = 1; i < w.points.size(); ++i)
            length += std::llabs(int64_t(w.points[i].x) - w.points[i - 1].x)
                + std::llabs(int64_t(w.points[i].y) - w.points[i - 1].y);
    return length;
}

cdb::Rect wireRect(const rtLayer& layer, const cdb::Point& a, const cdb::Point& b, bool flushA, bool flushB)
{
    // An odd width rounds down: width 7 gives 3 on each side.
    const int h = layer.m_width / 2;
    cdb::Rect r;
    if (a.y == b.y && a.x != b.x) {
        // The flags belong to a and b, the rectangle needs them by low and high end. With width
        // 10, a = (100,0), b = (0,0) and only flushA set, the high end is flush and the metal is
        // (-5,-5)-(100,5).
        const bool aLow = a.x < b.x;
        const bool flushLo = aLow ? flushA : flushB, flushHi = aLow ? flushB : flushA;
        r = cdb::Rect(std::min(a.x, b.x) - (flushLo ? 0 : h), a.y - h, std::max(a.x, b.x) + (flushHi ? 0 : h),
                      a.y + h);
    } else {
        // A segment of zero length lands here too, with a as the low end. Only a.x is used, so the
        // segment must be parallel to an axis.
        const bool aLow = a.y <= b.y;
        const bool flushLo = aLow ? flushA : flushB, flushHi = aLow ? flushB : flushA;
        r = cdb::Rect(a.x - h, std::min(a.y, b.y) - (flushLo ? 0 : h), a.x + h,
                      std::max(a.y, b.y) + (flushHi ? 0 : h));
    }
    if (r.x1 > r.x2)
        std::swap(r.x1, r.x2);
    if (r.y1 > r.y2)
        std::swap(r.y1, r.y2);
    return r;
}

cdb::Rect joinedWireRect(const rtLayer& layer, const std::vector<cdb::Rect>& own, cdb::Point a, cdb::Point b,
                         bool flushA, bool flushB, bool join)
{
    // Only a segment with exactly one flush end is deepened. a and b are copies, so the caller's
    // points stay where they are.
    if (join && flushA != flushB) {
        if (flushB) {
            std::vector<cdb::Point> pts{a, b};
            bool f = flushB;
            fullJoin(layer, own, pts, true, f);
            b = pts[1];
            flushB = f;
        } else {
            // The points are reversed so that the flush end is again the last one, the end
            // fullJoin is told to move.
            std::vector<cdb::Point> pts{b, a};
            bool f = flushA;
            fullJoin(layer, own, pts, true, f);
            a = pts[1];
            flushA = f;
        }
    }
    return wireRect(layer, a, b, flushA, flushB);
}

void simplify(std::vector<cdb::Point>& points)
{
    std::vector<cdb::Point> out;
    out.reserve(points.size());
    for (const cdb::Point& p : points) {
        if (!out.empty() && out.back() == p)
            continue;
        if (out.size() >= 2) {
            const cdb::Point& a = out[out.size() - 2];
            const cdb::Point& b = out.back();
            // The middle point of a straight run is overwritten, not followed: (0,0), (5,0),
            // (9,0), (9,4) becomes (0,0), (9,0), (9,4).
            if ((a.x == b.x && b.x == p.x) || (a.y == b.y && b.y == p.y)) {
                out.back() = p;
                continue;
            }
        }
        out.push_back(p);
    }
    points.swap(out);
}

void fullJoin(const rtLayer& layer, const std::vector<cdb::Rect>& own, std::vector<cdb::Point>& points, bool atLast,
              bool& flush)
{
    if (!flush || points.size() < 2)
        return;
    // e refers into points, so the assignment at the end moves the caller's wire end.
    cdb::Point& e = atLast ? points.back() : points.front();
    const cdb::Point n = atLast ? points[points.size() - 2] : points[1];
    const int w = layer.m_width, h = w / 2;
    const bool vertical = e.y != n.y;
    // The end edge across the wire at e.
    for (const cdb::Rect& s : own) {
        const bool holds = vertical ? (s.x1 <= e.x - h && e.x + h <= s.x2 && s.y1 <= e.y && e.y <= s.y2)
                                    : (s.y1 <= e.y - h && e.y + h <= s.y2 && s.x1 <= e.x && e.x <= s.x2);
        if (holds)
            return;
    }
    const cdb::Rect* shape = nullptr;
    for (const cdb::Rect& s : own)
        if (pathInside(s, e)) {
            shape = &s;
            break;
        }
    if (!shape)
        return;
    const int64_t ec = vertical ? e.y : e.x, nc = vertical ? n.y : n.x;
    // t is the direction in which the wire runs into its end; u is then the side where it enters
    // the shape and f the far side.
    const int64_t t = nc < ec ? 1 : -1;
    const int64_t lo = vertical ? shape->y1 : shape->x1, hi = vertical ? shape->y2 : shape->x2;
    const int64_t u = t > 0 ? lo : hi, f = t > 0 ? hi : lo;
    // Width 10, end at x = 103, shape from 100 to 120, wire coming from the left: the depth 3 is
    // below 10 and the shape is 20 deep, so the end moves to 105 and its extension reaches 110. A
    // shape shallower than one width is left alone, since the extension would stick out beyond it.
    if ((ec - u) * t < w && (f - u) * t >= w) {
        const int64_t moved = u + t * (w - h);
        (vertical ? e.y : e.x) = int32_t(moved);
        flush = false;
    }
}
