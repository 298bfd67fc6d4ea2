/*
 * Answers picking and editing queries on a box held as four stored sides: the edge or corner
 * nearest a point, the ones a rectangle takes in, and the points adjacent to a given edge or
 * corner. The searches rebuild the same corner array, so index i names both corner i and the edge
 * from it to corner i + 1, wrapping at 4. The adjacency lookups compare coordinates exactly
 * instead. The free functions at the end move points through a transform and differ in how they
 * treat its translation.
 */
#include "db_BoxHandles.h"

#include <cmath>

#include "db_HandleMath.h"
#include "db_Segment.h"
#include "db_Vertex.h"

namespace cdb {

using namespace handleMath;

namespace {

// Distances beyond the int range count as INT_MAX, which never wins.
int handleTruncDistance(double d)
{
    d = std::fabs(d);
    return d >= double(INT_MAX) ? INT_MAX : int(d);
}

// Borders count as inside. The box must be ordered: with x1 > x2 or y1 > y2 no point passes.
bool handleInside(const Rect& box, const Point& p)
{
    return p.x >= box.x1 && p.x <= box.x2 && p.y >= box.y1 && p.y <= box.y2;
}

template <class T>
Point turn(const Point& p, const T& t)
{
    // The translation comes off even for the identity: with t = (3, 2), point (10, 5) becomes (7,
    // 3).
    Point q = point(wrapSub(p.x, int(t.tx)), wrapSub(p.y, int(t.ty)));
    if (t.identity)
        return q;
    return apply(t.m0, t.m1, t.m2, t.m3, t.tx, t.ty, q);
}

} // namespace

int boxHandles::nearestEdge(const Point& p, segment& seg) const
{
    const Point c[4] = {point(l, b), point(r, b), point(r, t), point(l, t)};
    int best = INT_MAX, bestEdge = 0;
    for (int i = 0; i < 4; ++i) {
        const int d = handleTruncDistance(segment(c[i], c[(i + 1) % 4]).DistanceToPoint(p));
        // Strict, so if all four distances saturate, edge 0 is reported with INT_MAX.
        if (d < best) {
            best = d;
            bestEdge = i;
        }
    }
    seg.m_p1 = c[bestEdge];
    seg.m_p2 = c[(bestEdge + 1) % 4];
    seg.m_owner = nullptr;
    seg.m_box = Rect(0, 0, 0, 0);
    return best;
}

int boxHandles::nearestVertex(const Point& p, vertex& v, dbObj* owner) const
{
    const Point c[4] = {point(l, b), point(r, b), point(r, t), point(l, t)};
    int best = INT_MAX, bestCorner = 0;
    for (int i = 0; i < 4; ++i) {
        const double dx = double(p.x) - c[i].x, dy = double(p.y) - c[i].y;
        const int d = handleTruncDistance(std::sqrt(dx * dx + dy * dy));
        // Truncation widens ties: corners 5.0 and 5.9 away both count as 5, and the earlier one
        // stays.
        if (d < best) {
            best = d;
            bestCorner = i;
        }
    }
    v.m_point = c[bestCorner];
    v.m_owner = owner;
    v.m_box = Rect(0, 0, 0, 0);
    return best;
}

void boxHandles::segsInRect(const Rect& box, dbObjList<segment>* list, dbObj* owner) const
{
    const Point c[4] = {point(l, b), point(r, b), point(r, t), point(l, t)};
    for (int i = 0; i < 4; ++i) {
        const Point& a = c[i];
        const Point& z = c[(i + 1) % 4];
        // An edge that merely passes through the rectangle is left out. For a box from (0, 0) to
        // (10, 10), the rectangle (-1, -1, 11, 5) yields the bottom edge alone.
        if (handleInside(box, a) && handleInside(box, z)) {
            segment* s = new segment(a, z);
            s->m_owner = owner;
            list->append(s);
        }
    }
}

void boxHandles::vertsInRect(const Rect& box, dbObjList<vertex>* list, dbObj* owner) const
{
    const Point c[4] = {point(l, b), point(r, b), point(r, t), point(l, t)};
    for (const Point& p : c)
        if (handleInside(box, p)) {
            vertex* v = new vertex(p);
            v->m_owner = owner;
            list->append(v);
        }
}

// Matches whole edges in either direction and keeps that direction: with l = 0, b = 0, r = 10, t =
// 5, the edge (0, 5)-(0, 0) gives (10, 5) and (10, 0). Without a match p1 and p2 stay untouched.
bool boxHandles::segAdjPts(const segment& seg, Point& p1, Point& p2) const
{
    const Point& a = seg.m_p1;
    const Point& z = seg.m_p2;
    auto spans = [](int u, int w, int lo, int hi) { return (u == lo && w == hi) || (u == hi && w == lo); };
    if (a.x == l && z.x == l && spans(a.y, z.y, b, t)) {
        p1 = point(r, a.y);
        p2 = point(r, z.y);
    } else if (a.x == r && z.x == r && spans(a.y, z.y, b, t)) {
        p1 = point(l, a.y);
        p2 = point(l, z.y);
    } else if (a.y == b && z.y == b && spans(a.x, z.x, l, r)) {
        p1 = point(a.x, t);
        p2 = point(z.x, t);
    } else if (a.y == t && z.y == t && spans(a.x, z.x, l, r)) {
        p1 = point(a.x, b);
        p2 = point(z.x, b);
    } else {
        return false;
    }
    return true;
}

bool boxHandles::vertexAdjPts(const vertex& v, Point& p1, Point& p2) const
{
    const Point& p = v.m_point;
    if (p == point(l, b)) {
        p1 = point(r, b);
        p2 = point(l, t);
    } else if (p == point(l, t)) {
        p1 = point(l, b);
        p2 = point(r, t);
    } else if (p == point(r, t)) {
        p1 = point(l, t);
        p2 = point(r, b);
    } else if (p == point(r, b)) {
        p1 = point(r, t);
        p2 = point(l, b);
    } else {
        // Unlike segAdjPts, a miss still writes both outputs, as the vertex's own point.
        p1 = p2 = p;
        return false;
    }
    return true;
}

Point turnAbout(const Point& p, const cdb::transform& t)
{
    return turn(p, t);
}

Point turnAbout(const Point& p, const cdb::transform64& t)
{
    return turn(p, t);
}

Point placePoint(const Point& p, const cdb::transform& t)
{
    if (t.identity)
        return p;
    return apply(t.m0, t.m1, t.m2, t.m3, t.tx, t.ty, p);
}

} // namespace cdb
