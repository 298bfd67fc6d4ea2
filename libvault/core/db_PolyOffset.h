#pragma once

// Outlines derived from closed polygons: the Minkowski sum of two convex
// polygons, corner rounding with circular arcs, and sizing along the corner
// bisectors. Rounding and sizing visit the corners as triples (v[k], v[k+1],
// v[k+2]), so output position k belongs to input vertex k+1: the ring comes
// out rotated by one. They expect rings without straight or zero-angle
// vertices (compact them with compressPoints first).

#include "db_Point.h"

#include <QPointF>
#include <QPolygon>

#include <vector>

namespace cdb {

// Rotates P so that its lowest vertex (smallest y, then smallest x) comes first.
void reorder_polygon(std::vector<Point>& P);

// P ⊕ Q for convex counter-clockwise polygons: counter-clockwise from the sum
// of the two lowest vertices, parallel edges merged.
std::vector<Point> minkowski_sum(std::vector<Point> P, std::vector<Point> Q);

// Receives the points of rounded corners, in order.
class arcSink {
public:
    virtual ~arcSink() = default;
    // The point at angle a (radians, counter-clockwise from +x) on the circle
    // of the radius about c.
    virtual void arcPoint(const QPointF& c, double radius, double a) = 0;
};

// The fillet of corner q, between p before it and r after it on a
// counter-clockwise ring without straight vertices: convexRadius at a convex
// corner, concaveRadius at a concave one, sampled in `segments` steps over the
// corner angle from the tangent point on the edge from p towards the one on
// the edge to r. Every point goes to sink.
void filletCorner(const Point& p, const Point& q, const Point& r, int concaveRadius, int convexRadius,
                  int segments, arcSink& sink);

// Rounds every corner with an arc of `segments` steps over the corner angle.
// grow clear: fillets of convexRadius at convex corners and of concaveRadius
// at concave ones. grow set: arcs of convexRadius centred on the convex
// corners, and the offset corner point at concave ones.
void roundPoly(QPolygon& in, QPolygon& out, int concaveRadius, int convexRadius, int segments, bool grow);

// Moves every vertex along its bisector: for a counter-clockwise ring a
// positive amount grows the polygon, by exactly amount on every edge at
// right-angle corners. Returns a new array (release with delete[]); n is set.
Point* sizePoly(const Point* pts, unsigned& n, int amount);

} // namespace cdb
