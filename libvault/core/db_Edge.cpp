/*
 * Measures and tests a segment between integer points. Most of the geometry is done in double by
 * the edgeMath helpers, and a result is rounded or truncated to int only at the end; between()
 * works in 64-bit integers instead. The box and ring tests reduce to the pairwise intersects(),
 * and isColinear() to parallel() plus contains().
 */
#include "db_Edge.h"

#include "db_EdgeMath.h"
#include "db_Rect.h"
#include "kiv_exception.h"

#include <algorithm>
#include <cmath>

namespace cdb {

using namespace edgeMath;

int Edge::length() const
{
    const double dx = detail::wrapSub(p2.x, p1.x), dy = detail::wrapSub(p2.y, p1.y);
    return truncCoord(std::sqrt(dx * dx + dy * dy));
}

bool Edge::between(const Point& q) const
{
    const int64_t ex = detail::wrapSub(p2.x, p1.x), ey = detail::wrapSub(p2.y, p1.y);
    const int64_t qx = detail::wrapSub(q.x, p1.x), qy = detail::wrapSub(q.y, p1.y);
    // For a zero-length edge both products are 0, so the range test below decides alone.
    if (ex * qy != ey * qx)
        return false;
    return inRangeAlong(p1, p2, q);
}

int Edge::distance(const Edge& other) const
{
    return truncCoord(segmentDistance(p1, p2, other.p1, other.p2));
}

// Measures to the unrounded nearest point, so only the final distance is rounded. For edge (0,
// 0)-(10, 0) and q = (13, 4) the projection clamps to (10, 0) and the result is 5.
int Edge::pointToEdge(const Point& q) const
{
    const PointF qf(q);
    const PointF n = projectionPoint(p1, p2, clampedProjection(p1, p2, qf));
    return roundHalfUp(std::hypot(qf.x - n.x, qf.y - n.y));
}

Point Edge::nearestPoint(const Point& q) const
{
    const Projection pr = clampedProjection(p1, p2, q);
    if (pr.where == 0)
        return p1;
    if (pr.where == 2)
        return p2;
    return p1 + scaled(p2 - p1, pr.f);
}

// Needs p1 != p2, as the divisor is the squared length. For (0, 0)-(10, 0) and q = (13, 4) the
// factor is 1.3 and the foot (13, 0).
PointF Edge::normalTo(const Point& q) const
{
    const Vector v = p2 - p1, w = q - PointF(p1);
    return PointF(p1) + scaled(v, dot(w, v) / dot(v, v));
}

bool Edge::intersects(const Edge& other, bool touch) const
{
    return segmentsIntersect(p1, p2, other.p1, other.p2, touch);
}

Point Edge::intersectsAt(const Edge& other) const
{
    const LineCut cut = lineCut(p1, p2, other.p1, other.p2);
    if (cut.den == 0.0)
        kivThrowComposed("Assertion failed: ", "denom != 0.0", "db_Edge", 381);
    const double s = cut.num / cut.den;
    return {roundHalfUp(p1.x + s * (double(p2.x) - p1.x)), roundHalfUp(p1.y + s * (double(p2.y) - p1.y))};
}

int Edge::intersects(const Edge& other, Point& at) const
{
    const LineCut cut = lineCut(p1, p2, other.p1, other.p2);
    if (cut.den == 0.0)
        return 0;
    const double s = cut.num / cut.den;
    // Written even when the crossing lies off the edges: (0, 0)-(4, 0) against (6, -1)-(6, 1) has
    // s = 1.5, so at is (6, 0) and the code 2.
    at = Point(truncCoord(p1.x + s * (double(p2.x) - p1.x)), truncCoord(p1.y + s * (double(p2.y) - p1.y)));
    return cutCode(cut);
}

// Partial overlap is not enough: (0, 0)-(10, 0) and (5, 0)-(15, 0) give false.
bool Edge::isColinear(const Edge& other) const
{
    return parallel(other) && ((contains(other.p1, true) && contains(other.p2, true)) ||
                               (other.contains(p1, true) && other.contains(p2, true)));
}

bool Edge::contains(const Point& q, bool ends) const
{
    if (q.x < std::min(p1.x, p2.x) || q.x > std::max(p1.x, p2.x) || q.y < std::min(p1.y, p2.y) ||
        q.y > std::max(p1.y, p2.y))
        return false;
    if (q == p1 || q == p2)
        return ends;
    const double ex = detail::wrapSub(p2.x, p1.x), ey = detail::wrapSub(p2.y, p1.y);
    const double qx = detail::wrapSub(q.x, p1.x), qy = detail::wrapSub(q.y, p1.y);
    return std::fabs(ex * qy - ey * qx) < kEps;
}

// Since colinear segments never intersect, a segment lying along one side without reaching a
// corner gives false even with touch.
bool Edge::crosses(const Rect& r, bool touch) const
{
    for (int i = 0; i < 4; ++i)
        if (intersects(r.getEdge(i), touch))
            return true;
    return false;
}

bool Edge::crosses(const Point* pts, unsigned n, bool touch) const
{
    // Starts with the closing edge from the last point to the first; n = 0 reads nothing and gives
    // false.
    for (unsigned i = 0; i < n; ++i)
        if (intersects(Edge(pts[i == 0 ? n - 1 : i - 1], pts[i]), touch))
            return true;
    return false;
}

bool Edge::projects(const Edge& a, const Edge& b, Edge& pa, Edge& pb)
{
    return mutualProjection(a, b, pa, pb);
}

} // namespace cdb
