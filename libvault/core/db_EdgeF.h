#pragma once

// Double-precision twin of cdb::Edge: the same predicates without rounding
// of results. Differences from the integer edge: length() is a whole number
// held in a double; area2 truncates the double cross product to 64 bits, so
// colinear/between accept |cross| < 1; distances are not rounded.

#include "db_Edge.h"
#include "db_Point.h"

#include <cmath>
#include <cstdint>

namespace cdb {

struct Rect;

struct EdgeF {
    // Carried for layout compatibility only: nothing reads or copies it.
    int32_t tag = 0;
    PointF p1;
    PointF p2;

    EdgeF() = default;
    EdgeF(const PointF& a, const PointF& b) : p1(a), p2(b) {}
    EdgeF(double x1, double y1, double x2, double y2) : p1(x1, y1), p2(x2, y2) {}
    explicit EdgeF(const Edge& e) : p1(e.p1), p2(e.p2) {}
    EdgeF(const EdgeF& o) : p1(o.p1), p2(o.p2) {}
    EdgeF& operator=(const EdgeF& o)
    {
        p1 = o.p1;
        p2 = o.p2;
        return *this;
    }

    bool operator==(const EdgeF& o) const { return p1 == o.p1 && p2 == o.p2; }
    bool operator!=(const EdgeF& o) const { return !(*this == o); }

    void offset(int dx, int dy) { offset(double(dx), double(dy)); }
    void offset(double dx, double dy)
    {
        p1.offset(dx, dy);
        p2.offset(dx, dy);
    }

    double length() const { return std::trunc(std::hypot(p2.x - p1.x, p2.y - p1.y)); }
    int64_t area2(const PointF& q) const;
    bool colinear(const PointF& q) const { return area2(q) == 0; }
    bool between(const PointF& q) const;

    static bool Xor(bool a, bool b) { return a != b; }
    static int round(double v) { return Edge::round(v); }

    double distance(const EdgeF& other) const;
    double pointToEdge(const PointF& q) const;
    double pointToEdge(const Point& q) const { return pointToEdge(PointF(q)); }
    PointF nearestPoint(const PointF& q) const;
    PointF normalTo(const PointF& q) const;

    bool intersects(const EdgeF& other, bool touch) const;
    PointF intersectsAt(const EdgeF& other) const;
    int intersects(const EdgeF& other, PointF& at) const;

    bool isColinear(const EdgeF& other) const;
    // q compared exactly with the end points.
    bool contains(const PointF& q, bool ends) const;
    // q compared with the end points rounded by rule R.
    bool contains(const Point& q, bool ends) const;
    bool parallel(const EdgeF& other) const { return std::fabs(par(*this, other)) < 100.0; }
    bool crosses(const Rect& r, bool touch) const;
    bool crosses(const Point* pts, unsigned n, bool touch) const;
    bool crosses(const PointF* pts, unsigned n, bool touch) const;
    bool isDiagonal() const { return std::fabs(p2.x - p1.x) == std::fabs(p2.y - p1.y); }

    static bool projects(const EdgeF& a, const EdgeF& b, EdgeF& pa, EdgeF& pb);

    static double par(const EdgeF& a, const EdgeF& b)
    {
        return (a.p2.y - a.p1.y) * (b.p2.x - b.p1.x) - (a.p2.x - a.p1.x) * (b.p2.y - b.p1.y);
    }
};

} // namespace cdb
