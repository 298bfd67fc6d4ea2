#pragma once

// Outlines derived from closed polygons: the Minkowski sum of two convex
// polygons, corner rounding with circular arcs, and sizing along the corner
// bisectors. Rounding and sizing visit the corners as triples (v[k], v[k+1],
// v[k+2]), so output position k belongs to input vertex k+1: the ring comes
// out rotated by one. They expect rings without straight or zero-angle
// vertices (compact them with compressPoints first).

#include "db_Point.h"

#include <QPolygon>

#include <vector>

namespace cdb {

// Rotates P so that its lowest vertex (smallest y, then smallest x) comes first.
void reorder_polygon(std::vector<Point>& P);

// P ⊕ Q for convex counter-clockwise polygons: counter-clockwise from the sum
// of the two lowest vertices, parallel edges merged.
std::vector<Point> minkowski_sum(std::vector<Point> P, std::vector<Point> Q);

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
