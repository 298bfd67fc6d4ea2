#pragma once

// Free functions on closed polygons given as plain vertex arrays (the last
// vertex connects back to the first and is not repeated): signed area and
// orientation, two containment tests with different answers on the boundary,
// overlap, convex clipping, removal of redundant vertices and choice of the
// first vertex. Counts passed by reference are updated in place.

#include "db_Point.h"

#include <QPoint>
#include <QPolygon>

namespace cdb {

// Signed area, positive counter-clockwise; 0 for fewer than 3 vertices.
double areaPolygon(const Point* pts, unsigned n);
// The signed area is positive.
bool checkCCW(const Point* pts, unsigned n);

// Winding number of the ring around p (0 = outside). A point on an upward
// edge or at its start counts only with boundaryInside; on a downward or
// horizontal edge the answer is as the interior side falls.
int contains(const Point* pts, unsigned n, const Point& p, bool boundaryInside);
int contains(const int* xs, const int* ys, unsigned n, const Point& p, bool boundaryInside);

// Crossing parity: 1 inside, 0 outside, -1 on the boundary.
int ptInPoly(const Point* pts, unsigned n, Point p);
int ptInPoly(const Point* pts, unsigned n, QPoint p);
int ptInPoly(const int* xs, const int* ys, unsigned n, Point p);
int ptInPoly(const int* xs, const int* ys, unsigned n, QPoint p);
int ptInPoly(const int* xs, const int* ys, unsigned n, int x, int y);

// Some pair of edges intersect (touch decides whether touching counts), or
// one ring holds the other's first vertex (winding number).
bool overlaps(const Point* a, unsigned na, const Point* b, unsigned nb, bool touch);

// Sutherland-Hodgman clipping against a convex, counter-clockwise clip
// polygon; points on a clip line count as outside. The subject's arrays are
// released with delete[] and replaced by new arrays holding the result.
bool clip(int*& xs, int*& ys, unsigned& n, const int* cxs, const int* cys, unsigned cn);
bool clip(Point*& pts, unsigned& n, const int* cxs, const int* cys, unsigned cn);

// Closed rings: repeated, colinear and spike vertices removed, orientation
// made counter-clockwise (ccw) or clockwise, ring started at its lowest-x,
// then lowest-y vertex; n becomes 0 when fewer than 3 vertices remain. Counts
// below 2 are left unchanged. The QPolygon form does not rotate the ring.
void compressPoints(Point* pts, unsigned& n, bool ccw);
void compressPoints(int* xs, int* ys, unsigned& n, bool ccw);
void compressPoints(int* xs, int* ys, unsigned short& n, bool ccw);
void compressPoints(double* xs, double* ys, unsigned& n, bool ccw);
void compressPoints(QPolygon& poly, bool ccw);

// Open lists (path centre lines): repeated points and straight-through middle
// points removed, reversals kept; lists of fewer than 3 points unchanged.
void compressPathPoints(int* xs, int* ys, unsigned& n);
void compressPathPoints(int* xs, int* ys, unsigned short& n);
void compressPathPoints(QPolygon& line);

// Rotates the first n vertices so that vertex `first` comes first, when
// 0 < first < n. The QPolygon form does nothing when n exceeds its size.
void setFirstVertex(Point* pts, unsigned n, int first);
void setFirstVertex(QPolygon& poly, unsigned n, int first);

} // namespace cdb
