#pragma once

// The axis-parallel box: bounding box of every object and window of every
// search. (x1, y1) is the low corner, (x2, y2) the high one. The empty box
// has its low corner at the largest and its high corner at the smallest
// integer, so that minima and maxima with any box yield that box; a default
// box is empty. A zero-area box is a valid box, not the empty one.

#include "db_Edge.h"
#include "db_EdgeF.h"
#include "db_Orient.h"
#include "db_Point.h"

#include <QPoint>

#include <algorithm>
#include <cstdint>

namespace cdb {

struct Rect {
    int32_t x1 = INT32_MAX;
    int32_t y1 = INT32_MAX;
    int32_t x2 = INT32_MIN;
    int32_t y2 = INT32_MIN;

    Rect() = default;
    Rect(int32_t x1_, int32_t y1_, int32_t x2_, int32_t y2_) : x1(x1_), y1(y1_), x2(x2_), y2(y2_) {}

    static Rect emptyBox() { return Rect(); }
    // Exactly the empty value.
    bool isEmpty() const { return x1 == INT32_MAX && y1 == INT32_MAX && x2 == INT32_MIN && y2 == INT32_MIN; }
    bool operator==(const Rect& o) const { return x1 == o.x1 && y1 == o.y1 && x2 == o.x2 && y2 == o.y2; }
    bool operator!=(const Rect& o) const { return !(*this == o); }

    // Maps both corners by orientation o about pivot p (32-bit arithmetic),
    // then normalises. Values outside the eight orientations only normalise.
    void transform(orient_t o, const Point& p);
    void transform(orient_t o, const QPoint& p) { transform(o, Point(p.x(), p.y())); }

    // Side i, numbered counter-clockwise from the bottom and running
    // counter-clockwise: 0 bottom, 1 right, 2 top, 3 left. edge/edgeF throw
    // for any other i; getEdge/getEdgeF give the all-zero edge instead.
    Edge edge(int i) const;
    EdgeF edgeF(int i) const;
    Edge getEdge(int i) const
    {
        Point a, b;
        getEdge(i, a, b);
        return Edge(a, b);
    }
    EdgeF getEdgeF(int i) const
    {
        PointF a, b;
        getEdgeF(i, a, b);
        return EdgeF(a, b);
    }
    // a and b become side i's end points, or stay (0, 0) for any other i.
    void getEdge(int i, Point& a, Point& b) const
    {
        a = b = Point();
        switch (i) {
        case 0: a = Point(x1, y1); b = Point(x2, y1); break;
        case 1: a = Point(x2, y1); b = Point(x2, y2); break;
        case 2: a = Point(x2, y2); b = Point(x1, y2); break;
        case 3: a = Point(x1, y2); b = Point(x1, y1); break;
        default: break;
        }
    }
    void getEdgeF(int i, PointF& a, PointF& b) const
    {
        Point ia, ib;
        getEdge(i, ia, ib);
        a = ia;
        b = ib;
    }

    // Grows to cover other, which need not be normalised; the empty box as
    // other changes nothing, and an empty box grows into other.
    void unionWith(const Rect& other)
    {
        if (other.isEmpty())
            return;
        x1 = std::min({x1, other.x1, other.x2});
        y1 = std::min({y1, other.y1, other.y2});
        x2 = std::max({x2, other.x1, other.x2});
        y2 = std::max({y2, other.y1, other.y2});
    }
};

} // namespace cdb
