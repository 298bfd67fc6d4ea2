#pragma once

// Edge and vertex queries of an axis-parallel box figure, shared by the
// rectangle and the figure group (which picks and edits like a rectangle of
// its bounding box). The box is taken as stored: l, b, r, t need not be
// normalised. Edges run bottom, right, top, left; corners (l, b), (r, b),
// (r, t), (l, t). Handles appended to a list belong to the caller.

#include "db_Obj.h"

namespace cdb {

struct boxHandles {
    int l, b, r, t;

    // Nearest edge by truncated distance; ties keep the earlier edge. seg
    // gets the edge's ends, no owner and a zero cached box.
    int nearestEdge(const Point& p, segment& seg) const;
    // Nearest corner by truncated distance; ties keep the earlier corner.
    int nearestVertex(const Point& p, vertex& v, dbObj* owner) const;
    // Appends, in edge order, a segment owned by owner for every edge whose
    // both ends lie inside or on box.
    void segsInRect(const Rect& box, dbObjList<segment>* list, dbObj* owner) const;
    void vertsInRect(const Rect& box, dbObjList<vertex>* list, dbObj* owner) const;
    // For an edge of the box: its ends moved across onto the opposite edge.
    bool segAdjPts(const segment& seg, Point& p1, Point& p2) const;
    // For a corner: the next corner counter-clockwise and the previous one.
    bool vertexAdjPts(const vertex& v, Point& p1, Point& p2) const;
};

// The turn of a vertex handle: p - trunc(t), then, unless t is the identity,
// M·q + t truncated. Both corners of a box figure move this way.
Point turnAbout(const Point& p, const cdb::transform& t);
Point turnAbout(const Point& p, const cdb::transform64& t);

// The placement of hierarchy: M·p + t truncated (p itself for the identity).
Point placePoint(const Point& p, const cdb::transform& t);

// Side i of a stored box in the order left, bottom, right, top; 0 for any
// other i.
inline int boxCoord(const Rect& r, int i)
{
    switch (i) {
    case 0: return r.x1;
    case 1: return r.y1;
    case 2: return r.x2;
    case 3: return r.y2;
    default: return 0;
    }
}

// The box with its corners ordered.
inline Rect normalised(const Rect& r)
{
    return Rect(std::min(r.x1, r.x2), std::min(r.y1, r.y2), std::max(r.x1, r.x2), std::max(r.y1, r.y2));
}

} // namespace cdb
