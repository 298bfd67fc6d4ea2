#pragma once

// Outlines of wires and the stretching of one edge of a point list.
//
// createPathPolygon turns a centre line into the closed outline it covers:
// width, end style (0 flush ends without extensions, 1 rounded, 8 octagonal,
// any other value square ends with the given extensions), extensions beyond
// the first and last point, and a lateral offset towards the left of the
// direction of travel. The result is a new array (release with delete[]) and
// n receives its count. Without normalisation the general outline runs
// clockwise from the start cap; with it, counter-clockwise from its lowest-x,
// then lowest-y vertex. One-point lines and two-point vertical or horizontal
// lines are never normalised (the boxes already run counter-clockwise).
//
// The stretch functions move the edge whose end points are those of seg by
// delta, following the editing rules of the wire figures: a vertical edge
// moves only in x, a horizontal one only in y, and with keep45 45-degree
// neighbours stay at 45 degrees.

#include "db_Point.h"

#include <QPolygon>

namespace cdb {

class segment;

Point* createPathPolygon(Point* centre, unsigned& n, int width, signed char style, int beginExt, int endExt,
                         int offset, bool normalise);
Point* createPolygon(Point* centre, unsigned& n, int width, signed char style, int beginExt, int endExt,
                     bool normalise);
// The outline of the first n points of line replaces its contents; n is set.
void createPolygon(unsigned& n, QPolygon& line, int width, signed char style, int beginExt, int endExt,
                   bool normalise);
// The outline of the first n points of line as a new array; line is kept.
Point* createPolygon(QPolygon& line, int width, signed char style, int beginExt, int endExt, unsigned& n,
                     bool normalise);

// Open lists. pts must come from new[]: with addPoints a moved end edge gets a
// new joining vertex, and the array is replaced. True when an edge matched
// (or there was nothing to do: no segment or a zero delta).
bool stretchPathPts(Point*& pts, unsigned& n, Point delta, segment* seg, bool keep45, bool addPoints);
// The move of one matched edge, pts[i - 1] -> pts[i] (1 <= i < n), as
// stretchPathPts makes it. addPoints may grow the list and shift i; the zero
// components of delta may be filled in, and the caller keeps them for the
// edges that follow.
void stretchPathEdge(Point*& pts, unsigned& n, unsigned& i, Point& delta, bool keep45, bool addPoints);
// Closed rings, in place.
bool stretchPolyPts(Point* pts, unsigned n, Point delta, segment* seg, bool keep45);

} // namespace cdb
