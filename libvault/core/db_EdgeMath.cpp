/*
 * Holds the floating-point geometry shared by the integer and double edges, which pass their end
 * points in as PointF. Intersection is decided from the signs of cross products, distance from the
 * closest pair of points on the two segments. Projections and line cuts are returned as parameters
 * along a segment, so callers choose how to turn them into coordinates and round them.
 */
#include "db_EdgeMath.h"

#include <cmath>

namespace cdb::edgeMath {

bool segmentsIntersect(const PointF& a1, const PointF& a2, const PointF& b1, const PointF& b2,
                       bool touch)
{
    // o1 and o2 tell on which side of line b the ends of a lie, d1 and d2 the reverse. Opposite
    // signs in both pairs mean a crossing; a zero means an end on the other line, which counts
    // only with touch.
    const double o1 = cross(b1, b2, a1);
    const double o2 = cross(b1, b2, a2);
    const double d1 = cross(a1, a2, b1);
    const double d2 = cross(a1, a2, b2);
    // Colinear segments are rejected here, even overlapping ones; otherwise four zeros would pass
    // the touch test.
    if (std::fabs(o1) < kEps && std::fabs(o2) < kEps && std::fabs(d1) < kEps && std::fabs(d2) < kEps)
        return false;
    if (touch)
        return o1 * o2 <= 0 && d1 * d2 <= 0;
    return o1 * o2 < 0 && d1 * d2 < 0;
}

double segmentDistance(const PointF& a1, const PointF& a2, const PointF& b1, const PointF& b2)
{
    const Vector u = a2 - a1, v = b2 - b1, w = a1 - b1;
    const double a = dot(u, u), b = dot(u, v), c = dot(v, v), d = dot(u, w), e = dot(v, w);
    // A zero-length second segment makes e zero, so the closest-points method
    // below would never move off A's start point: measure to the point instead.
    if (c == 0.0) {
        const PointF n = projectionPoint(a1, a2, clampedProjection(a1, a2, b1));
        return std::hypot(b1.x - n.x, b1.y - n.y);
    }
    // The closest points are a1 + s·u and b1 + t·v, with s = sN / sD and t = tN / tD kept as
    // fractions while clamped to 0..1. D near 0 means parallel, where s starts at 0.
    const double D = a * c - b * b;
    double sN, sD, tN, tD;
    if (D < kEps) {
        sN = 0;
        sD = 1;
        tN = e;
        tD = c;
    } else {
        sD = tD = D;
        sN = b * e - c * d;
        tN = a * e - b * d;
        if (sN < 0) {
            sN = 0;
            tN = e;
            tD = c;
        } else if (sN > sD) {
            // Clamping s to 1 requires a new t. For (0, 0)-(4, 0) and (7, -1)-(7, 1), sN = 112
            // exceeds D = 64, t becomes 2 / 4, and the distance is 3.
            sN = sD;
            tN = e + b;
            tD = c;
        }
    }
    // Clamping t in turn means solving s again for that end of the second segment.
    if (tN < 0) {
        tN = 0;
        if (-d < 0)
            sN = 0;
        else if (-d > a)
            sN = sD;
        else {
            sN = -d;
            sD = a;
        }
    } else if (tN > tD) {
        tN = tD;
        const double g = -d + b;
        if (g < 0)
            sN = 0;
        else if (g > a)
            sN = sD;
        else {
            sN = g;
            sD = a;
        }
    }
    // If the first segment has zero length, sN and sD can both be 0; this test avoids 0 / 0.
    const double sc = std::fabs(sN) < kEps ? 0.0 : sN / sD;
    const double tc = std::fabs(tN) < kEps ? 0.0 : tN / tD;
    const double dx = w.dx + sc * u.dx - tc * v.dx;
    const double dy = w.dy + sc * u.dy - tc * v.dy;
    return std::sqrt(dx * dx + dy * dy);
}

Projection clampedProjection(const PointF& s1, const PointF& s2, const PointF& q)
{
    const Vector v = s2 - s1, w = q - s1;
    const double c1 = dot(w, v);
    // Also catches a zero-length segment, whose c1 is 0, so the division below never has a zero
    // divisor.
    if (c1 <= 0)
        return {0, 0.0};
    const double c2 = dot(v, v);
    if (c1 >= c2)
        return {2, 1.0};
    return {1, c1 / c2};
}

// num / den is the position of the crossing along a-b, num2 / den along c-d. Callers must check
// den for 0 (parallel lines) before dividing.
LineCut lineCut(const PointF& a, const PointF& b, const PointF& c, const PointF& d)
{
    LineCut cut;
    cut.den = a.x * (d.y - c.y) + b.x * (c.y - d.y) + d.x * (b.y - a.y) + c.x * (a.y - b.y);
    cut.num = a.x * (d.y - c.y) + c.x * (a.y - d.y) + d.x * (c.y - a.y);
    cut.num2 = -(a.x * (c.y - b.y) + b.x * (a.y - c.y) + c.x * (b.y - a.y));
    return cut;
}

int cutCode(const LineCut& cut)
{
    if (cut.den == 0.0)
        return 0;
    if (cut.num == 0.0 || cut.num == cut.den)
        return 1;
    if (cut.num2 == 0.0 || cut.num2 == cut.den)
        return 1;
    const double s = cut.num / cut.den, t = cut.num2 / cut.den;
    return (0.0 < s && s < 1.0 && 0.0 < t && t < 1.0) ? 1 : 2;
}

} // namespace cdb::edgeMath
