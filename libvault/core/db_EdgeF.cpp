/*
 * Runs the segment predicates on double coordinates, handing distances, projections and line cuts
 * to the same edgeMath helpers as the integer edge but returning them unrounded. Two tolerances
 * are at work: area2() truncates the cross product, which between() relies on through colinear(),
 * while contains() compares it with the much smaller kEps. A point accepted by between() can
 * therefore be refused by contains().
 */
#include "db_EdgeF.h"

#include "db_EdgeMath.h"
#include "db_Rect.h"
#include "kiv_exception.h"

#include <algorithm>

namespace cdb {

using namespace edgeMath;

namespace {

// Saturates before the cast, because converting an out-of-range double to an integer is undefined.
// The upper literal rounds to 2^63, so >= also catches that first value that does not fit. NaN
// fails both comparisons and becomes 0.
int64_t truncTo64(double v)
{
    if (v >= 9223372036854775807.0)
        return INT64_MAX;
    if (v <= -9223372036854775808.0)
        return INT64_MIN;
    if (v != v)
        return 0;
    return static_cast<int64_t>(v);
}

bool inBox(const PointF& a, const PointF& b, double x, double y)
{
    return std::min(a.x, b.x) <= x && x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= y &&
           y <= std::max(a.y, b.y);
}

// Shared by the Point and PointF overloads; each vertex is widened to PointF first. Step i tests
// the edge ending at pts[i], so i = 0 is the closing edge.
template <typename P>
bool crossesRing(const EdgeF& e, const P* pts, unsigned n, bool touch)
{
    for (unsigned i = 0; i < n; ++i)
        if (e.intersects(EdgeF(PointF(pts[i == 0 ? n - 1 : i - 1]), PointF(pts[i])), touch))
            return true;
    return false;
}

} // namespace

int64_t EdgeF::area2(const PointF& q) const
{
    // The cross product is length times distance from the line, so the slack shrinks as the edge
    // grows: at length 10, a point less than 0.1 off the line still gives 0.
    return truncTo64(cross(p1, p2, q));
}

bool EdgeF::between(const PointF& q) const
{
    if (!colinear(q))
        return false;
    return inRangeAlong(p1, p2, q);
}

double EdgeF::distance(const EdgeF& other) const
{
    return segmentDistance(p1, p2, other.p1, other.p2);
}

double EdgeF::pointToEdge(const PointF& q) const
{
    const PointF n = nearestPoint(q);
    return std::hypot(q.x - n.x, q.y - n.y);
}

PointF EdgeF::nearestPoint(const PointF& q) const
{
    return projectionPoint(p1, p2, clampedProjection(p1, p2, q));
}

// The edge must have non-zero length, since the squared length is the divisor.
PointF EdgeF::normalTo(const PointF& q) const
{
    const Vector v = p2 - p1, w = q - p1;
    return p1 + scaled(v, dot(w, v) / dot(v, v));
}

bool EdgeF::intersects(const EdgeF& other, bool touch) const
{
    return segmentsIntersect(p1, p2, other.p1, other.p2, touch);
}

PointF EdgeF::intersectsAt(const EdgeF& other) const
{
    const LineCut cut = lineCut(p1, p2, other.p1, other.p2);
    if (cut.den == 0.0)
        kivThrowComposed("Assertion failed: ", "denom != 0.0", "db_Edge", 1105);
    return p1 + scaled(p2 - p1, cut.num / cut.den);
}

int EdgeF::intersects(const EdgeF& other, PointF& at) const
{
    const LineCut cut = lineCut(p1, p2, other.p1, other.p2);
    // Parallel lines return before at is written; intersectsAt() throws in the same case.
    if (cut.den == 0.0)
        return 0;
    at = p1 + scaled(p2 - p1, cut.num / cut.den);
    return cutCode(cut);
}

bool EdgeF::isColinear(const EdgeF& other) const
{
    return parallel(other) && ((contains(other.p1, true) && contains(other.p2, true)) ||
                               (other.contains(p1, true) && other.contains(p2, true)));
}

bool EdgeF::contains(const PointF& q, bool ends) const
{
    if (!inBox(p1, p2, q.x, q.y))
        return false;
    if (q == p1 || q == p2)
        return ends;
    return std::fabs(cross(p1, p2, q)) < kEps;
}

bool EdgeF::contains(const Point& q, bool ends) const
{
    // The box uses the unrounded ends and is tested first. With p1 = (0.4, 0) and p2 = (10, 0), q
    // = (0, 0) is refused here although it equals the rounded p1.
    if (!inBox(p1, p2, q.x, q.y))
        return false;
    if (q == Point(p1) || q == Point(p2))
        return ends;
    return std::fabs(cross(p1, p2, PointF(q))) < kEps;
}

bool EdgeF::crosses(const Rect& r, bool touch) const
{
    for (int i = 0; i < 4; ++i)
        if (intersects(r.getEdgeF(i), touch))
            return true;
    return false;
}

bool EdgeF::crosses(const Point* pts, unsigned n, bool touch) const
{
    return crossesRing(*this, pts, n, touch);
}

bool EdgeF::crosses(const PointF* pts, unsigned n, bool touch) const
{
    return crossesRing(*this, pts, n, touch);
}

bool EdgeF::projects(const EdgeF& a, const EdgeF& b, EdgeF& pa, EdgeF& pb)
{
    return mutualProjection(a, b, pa, pb);
}

} // namespace cdb
