#pragma once

// A directed line segment between two integer points, with the predicates the
// point lists, polygon utilities and rule checks build on. Each operation's
// contract names its kind of test (exact integer, floating point against
// 2^-52, or parallelism against 100 squared database units) and, where a
// result becomes a coordinate, its rounding rule (R or T, see db_Point.h).

#include "db_Point.h"

#include <cstdint>
#include <cstdlib>

namespace cdb {

struct Rect;

struct Edge {
    // Carried for layout compatibility only: nothing reads or copies it.
    int32_t tag = 0;
    Point p1;
    Point p2;

    Edge() = default;
    Edge(const Point& a, const Point& b) : p1(a), p2(b) {}
    Edge(int32_t x1, int32_t y1, int32_t x2, int32_t y2) : p1(x1, y1), p2(x2, y2) {}
    Edge(const Edge& o) : p1(o.p1), p2(o.p2) {}
    Edge& operator=(const Edge& o)
    {
        p1 = o.p1;
        p2 = o.p2;
        return *this;
    }

    // Direction matters: an edge differs from its reverse.
    bool operator==(const Edge& o) const { return p1 == o.p1 && p2 == o.p2; }
    bool operator!=(const Edge& o) const { return !(*this == o); }

    void offset(int32_t dx, int32_t dy)
    {
        p1.offset(dx, dy);
        p2.offset(dx, dy);
    }

    // sqrt(dx² + dy²) truncated.
    int length() const;

    // Twice the signed area of (p1, p2, q), exact in 64 bits: positive when q
    // lies left of p1 -> p2.
    int64_t area2(const Point& q) const
    {
        const uint64_t ex = uint64_t(int64_t(p2.x) - p1.x), ey = uint64_t(int64_t(p2.y) - p1.y);
        const uint64_t qx = uint64_t(int64_t(q.x) - p1.x), qy = uint64_t(int64_t(q.y) - p1.y);
        return static_cast<int64_t>(ex * qy - ey * qx);
    }
    // q on the infinite line, exact.
    bool colinear(const Point& q) const { return area2(q) == 0; }
    // q on the infinite line and within the edge's x range (y range when vertical).
    bool between(const Point& q) const;

    static bool Xor(bool a, bool b) { return a != b; }
    // Halves away from zero.
    static int round(double v) { return v >= 0 ? truncCoord(v + 0.5) : truncCoord(v - 0.5); }

    // Smallest distance between the two segments, truncated.
    int distance(const Edge& other) const;
    // Distance from q to the segment, rule R.
    int pointToEdge(const Point& q) const;
    // The point of the segment nearest to q, rule R.
    Point nearestPoint(const Point& q) const;
    // Foot of the perpendicular from q on the infinite line (not clamped).
    PointF normalTo(const Point& q) const;

    // Segment intersection; colinear segments never intersect.
    bool intersects(const Edge& other, bool touch) const;
    // Intersection of the two infinite lines, rule R; throws for parallel lines.
    Point intersectsAt(const Edge& other) const;
    // 0: parallel lines (at unchanged); 1: the segments meet; 2: they do not.
    // at receives the intersection of the lines, rule T.
    int intersects(const Edge& other, Point& at) const;

    // Parallel and one edge lies wholly on the other.
    bool isColinear(const Edge& other) const;
    // q on the segment; an end point answers `ends`.
    bool contains(const Point& q, bool ends) const;
    bool parallel(const Edge& other) const
    {
        return std::llabs(static_cast<long long>(par(*this, other))) < 100;
    }
    // Intersects one of the box's sides; a segment wholly inside gives false.
    bool crosses(const Rect& r, bool touch) const;
    // Intersects one of the edges of the closed ring pts[0..n-1].
    bool crosses(const Point* pts, unsigned n, bool touch) const;
    // |dx| = |dy|; a zero-length edge counts.
    bool isDiagonal() const { return std::llabs(int64_t(p2.x) - p1.x) == std::llabs(int64_t(p2.y) - p1.y); }

    // Mutual projection of two near-parallel edges: pa is the part of a facing
    // b, pb the part of b facing a. False, leaving pa and pb as they are, when
    // the edges are not parallel or (axis-parallel) their extents do not overlap.
    static bool projects(const Edge& a, const Edge& b, Edge& pa, Edge& pb);

    // The parallel measure (A.dy·B.dx − A.dx·B.dy), saturated to 64 bits.
    static int64_t par(const Edge& a, const Edge& b)
    {
        const __int128 p = __int128(detail::wrapSub(a.p2.y, a.p1.y)) * detail::wrapSub(b.p2.x, b.p1.x) -
                           __int128(detail::wrapSub(a.p2.x, a.p1.x)) * detail::wrapSub(b.p2.y, b.p1.y);
        return p > INT64_MAX ? INT64_MAX : p < -INT64_MAX ? -INT64_MAX : static_cast<int64_t>(p);
    }
};

} // namespace cdb
