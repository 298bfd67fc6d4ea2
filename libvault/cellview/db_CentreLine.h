#pragma once

// Operations on the open centre line of a wire figure: a heap array of
// points (released with delete[]) and a signed count, which may be smaller
// than the array. The path, the line and the multi-part path keep their
// points this way and share these queries and edits; each figure adds what
// is its own (its outline, box and file record). Handles and lists that the
// queries return come from the calling thread's free lists and belong to the
// caller.

#include <QDataStream>
#include <QPolygon>

#include <cstdint>
#include <vector>

#include "db_Obj.h"

namespace cdb {

class segment;
class vertex;

namespace centreLine {

// Sum of |dx| + |dy| over the segments.
int length(const Point* pts, int32_t n);
// Some coordinate, x before y, leaves a remainder by g.
bool offGrid(const Point* pts, int32_t n, int g);
// Consecutive points share x or y; true for fewer than 2 points.
bool manhattan(const Point* pts, int32_t n);
// Entry i of out (sized by the caller) becomes M·p + t truncated (p for the
// identity), then divided by s and truncated when s is not 1.
void getTransformPoints(const Point* pts, int32_t n, const cdb::transform& t, QPolygon& out, double s);
// Each point turns about the transform's translation: M·(p − t′) + t.
void turn(Point* pts, int32_t n, const cdb::transform& t);
void turn(Point* pts, int32_t n, const cdb::transform64& t);
// Placement of hierarchy, M·p + t truncated, into separate x and y arrays.
void place(const Point* pts, int32_t n, const cdb::transform& t, std::vector<int>& xs, std::vector<int>& ys);
void split(const Point* pts, int32_t n, std::vector<int>& xs, std::vector<int>& ys);
void moveBy(Point* pts, int32_t n, const Point& d);
// Each coordinate becomes c·f truncated and, with a grid, snapped to it
// (halves away from zero).
void scale(Point* pts, int32_t n, double f, int grid);
int snapToGrid(int v, int grid);

// Queries with edit handles; owner is the figure handed to new handles.
int nearestVertex(const Point* pts, int32_t n, const Point& p, vertex& out, dbObj* owner);
// The nearest segment by truncated distance, the first strictly nearer
// winning, starting from best. a and b receive its ends when one wins.
int nearestSegment(const Point* pts, int32_t n, const Point& p, int best, Point& a, Point& b);
void segsInRect(const Point* pts, int32_t n, const Rect& r, dbObjList<segment>* list, dbObj* owner);
void vertsInRect(const Point* pts, int32_t n, const Rect& r, dbObjList<vertex>* list, dbObj* owner);
bool segAdjPts(const Point* pts, int32_t n, const segment& s, Point& a, Point& b);
bool vertexAdjPts(const Point* pts, int32_t n, const vertex& v, Point& a, Point& b);

// A new array of the points (null without points), released with delete[].
Point* copyOf(const Point* pts, int32_t n);
// Whether the cell-view file can hold the centre line: at least 2 and at
// most 32767 points, none at either end of the 32-bit range (an unset
// vertex). Fewer than 2 points are skipped with a warning; a line the file
// cannot hold is reported as an error and marks the stream failed, so that
// the save of its view fails. `name` names the figure in messages.
bool writable(QDataStream& out, const Point* pts, int32_t n, const char* name);

// Replaces the points: n = 0 changes nothing; the array is replaced only
// when it is missing or the count is smaller than n.
void setPoints(Point*& pts, int32_t& count, const Point* src, unsigned n);
void setPoints(Point*& pts, int32_t& count, const int* xs, const int* ys, unsigned n);

// Editing. unit and check name the failed condition in the exception
// ("Assertion failed: " check).
void addPoint(Point*& pts, int32_t& n, const Point& p, const char* unit, const char* check);
Point deletePoint(Point*& pts, int32_t& n, unsigned k, const char* unit, const char* check);
// Inserts the foot of p on the nearest segment line; null for fewer than
// two points (nothing to split).
vertex* addVertex(Point*& pts, int32_t& n, const Point& p, dbObj* owner);
// Drops repeated and straight-through points in place; true when the count
// changed. Lists of 2 points or fewer stay as they are.
bool compress(Point* pts, int32_t& n);
// The first point equal to v's point, and v's point, move by d; false when
// no point matches.
bool stretchVertex(Point* pts, int32_t n, const Point& d, vertex* v);
// Moves every segment whose ends are s's, sliding neighbours as the wire
// stretch rule does; s follows the last moved segment.
void stretchSegment(Point*& pts, int32_t& n, Point d, segment* s, bool keepDiagonals, bool addEnds);
// The first segment whose ends are s's, or -1.
int findSegment(const Point* pts, int32_t n, const segment& s);
// Deleting the segment named by s: an end segment is dropped here with its
// outer point (-1); a middle one is left for the caller to split and its
// index returned. -1 as well when nothing matches.
int cutEndSegment(Point*& pts, int32_t& n, const segment* s);
// Keeps the first `keep` points, in an array of exactly that size.
void truncate(Point*& pts, int32_t& n, int32_t keep);
// Splices the drawn polyline into the centre line: over the segment that
// joins its two ends, or onto an end it starts or finishes at. keepJoint
// keeps a repeated joint point when extending. False when nothing matched.
bool reshape(Point*& pts, int32_t& n, const int* xs, const int* ys, int nd, bool keepJoint);

// The parts of the centre line outside the closed box r, in path order,
// each ending at the point where it meets r. A line that does not touch r
// gives none.
std::vector<std::vector<Point>> chopPieces(const Point* pts, int32_t n, const Rect& r);

int edgesIntersect(Point a1, Point a2, Point b1, Point b2, Point& out1, Point& out2);
bool inSegment(Point p, Point a, Point b);

} // namespace centreLine

} // namespace cdb
