#pragma once

// Segment kernels shared by cdb::Edge and cdb::EdgeF, all in doubles. The
// integer edge rounds the results by its own rules.

#include "db_Point.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace cdb::edgeMath {

// Tolerance of the floating-point on-line and colinearity tests (2^-52).
constexpr double kEps = DBL_EPSILON;
// Coarse parallelism tolerance, in squared database units.
constexpr double kParallelTol = 100.0;

// Positive when q lies left of the direction s1 -> s2.
inline double cross(const PointF& s1, const PointF& s2, const PointF& q)
{
    return (s2.x - s1.x) * (q.y - s1.y) - (s2.y - s1.y) * (q.x - s1.x);
}

inline double dot(const Vector& a, const Vector& b)
{
    return a.dx * b.dx + a.dy * b.dy;
}

// The segment a1-a2 and b1-b2 intersect: with touch an end point on the other
// segment counts, without it only a proper crossing does. Colinear segments
// never intersect, whatever their overlap.
bool segmentsIntersect(const PointF& a1, const PointF& a2, const PointF& b1, const PointF& b2,
                       bool touch);

// Smallest distance between two segments (closest points of the two).
double segmentDistance(const PointF& a1, const PointF& a2, const PointF& b1, const PointF& b2);

// Clamped projection of q on s1-s2: 0 for s1, 2 for s2, else 1 with the
// fraction f of (s2 - s1) to add to s1.
struct Projection {
    int where;
    double f;
};
Projection clampedProjection(const PointF& s1, const PointF& s2, const PointF& q);

inline Vector scaled(const Vector& v, double f)
{
    return {v.dx * f, v.dy * f};
}

inline PointF projectionPoint(const PointF& s1, const PointF& s2, const Projection& pr)
{
    if (pr.where == 0)
        return s1;
    if (pr.where == 2)
        return s2;
    return s1 + scaled(s2 - s1, pr.f);
}

// Parametric intersection of the lines a-b and c-d: the intersection is
// a + s·(b - a) with s = num / den, and c + t·(d - c) with t = num2 / den.
struct LineCut {
    double den, num, num2;
};
LineCut lineCut(const PointF& a, const PointF& b, const PointF& c, const PointF& d);

// The classified code of a cut: 0 parallel, 1 the segments meet, 2 they do not.
int cutCode(const LineCut& cut);

// Mutual projection of two near-parallel edges (see Edge::projects). Both
// vertical or both horizontal: the overlap of their extents, pa along a and
// pb back along b; otherwise the clamped projections of each edge's ends on
// the other.
template <typename E>
bool mutualProjection(const E& a, const E& b, E& pa, E& pb)
{
    using C = decltype(a.p1.x);
    auto overlap = [](C a1, C a2, C b1, C b2, C& lo, C& hi) {
        const C loA = std::min(a1, a2), hiA = std::max(a1, a2);
        const C loB = std::min(b1, b2), hiB = std::max(b1, b2);
        lo = std::max(loA, loB);
        hi = std::min(hiA, hiB);
        return !(loA > hiB || loB > hiA);
    };
    if (std::fabs(double(E::par(a, b))) > kParallelTol)
        return false;
    C lo, hi;
    if (a.p1.x == a.p2.x && b.p1.x == b.p2.x) {
        if (!overlap(a.p1.y, a.p2.y, b.p1.y, b.p2.y, lo, hi))
            return false;
        pa = E(a.p2.x, lo, a.p2.x, hi);
        pb = E(b.p1.x, hi, b.p1.x, lo);
        return true;
    }
    if (a.p1.y == a.p2.y && b.p1.y == b.p2.y) {
        if (!overlap(a.p1.x, a.p2.x, b.p1.x, b.p2.x, lo, hi))
            return false;
        pa = E(lo, a.p2.y, hi, a.p2.y);
        pb = E(hi, b.p1.y, lo, b.p1.y);
        return true;
    }
    pa = E(a.nearestPoint(b.p1), a.nearestPoint(b.p2));
    pb = E(b.nearestPoint(a.p1), b.nearestPoint(a.p2));
    return true;
}

// q within the x range of the edge, or its y range when the edge is vertical.
template <typename P, typename Q>
bool inRangeAlong(const P& p1, const P& p2, const Q& q)
{
    if (p1.x == p2.x)
        return std::min(p1.y, p2.y) <= q.y && q.y <= std::max(p1.y, p2.y);
    return std::min(p1.x, p2.x) <= q.x && q.x <= std::max(p1.x, p2.x);
}

} // namespace cdb::edgeMath
