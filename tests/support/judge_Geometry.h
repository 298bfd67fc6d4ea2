#pragma once

// Boost.Geometry as an independent judge for the tests. Its templates cost
// up to a minute of compilation per file under the sanitizers, so they are
// instantiated once, in judge_Geometry.cpp, and every test program calls
// these plain functions instead.
//
// Rings are open (the first point is not repeated) and may run either way;
// every function orients and closes its own copy first, so areas are never
// negative.

#include <memory>
#include <vector>

namespace judge {

struct Pt {
    double x = 0, y = 0;
};
using Ring = std::vector<Pt>;
using Line = std::vector<Pt>;

struct Polygon {
    Ring outer;
    std::vector<Ring> holes;
};
using MultiPolygon = std::vector<Polygon>;

struct Box {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// A ring from any range of points with integer members x and y.
template <class Points>
Ring ringOf(const Points& points)
{
    Ring ring;
    for (const auto& p : points)
        ring.push_back({double(p.x), double(p.y)});
    return ring;
}
template <class Points>
Polygon polygonOf(const Points& points)
{
    return Polygon{ringOf(points), {}};
}

double area(const Polygon& p);
double area(const Ring& r);
double perimeter(const Polygon& p);
bool equals(const Polygon& a, const Polygon& b);
Box envelope(const Polygon& p);

// Strictly inside, and inside or on the boundary.
bool within(Pt q, const Polygon& p);
bool coveredBy(Pt q, const Polygon& p);

// Distance from a point to the outer boundary of a polygon.
double boundaryDistance(Pt q, const Polygon& p);
// Distance between two areas (0 when they meet).
double distance(const Polygon& a, const Polygon& b);
// Distance between two closed outlines taken as lines (0 when they meet;
// the gap, not 0, for one nested in the other).
double outlineDistance(const Ring& a, const Ring& b);

// The exact outline of a line, or of an area, grown (shrunk for a negative
// distance on an area) with mitred corners, flat ends and square points.
MultiPolygon mitredBuffer(const Line& line, double distance, double miterLimit = 5.0);
MultiPolygon mitredBuffer(const Polygon& area, double distance, double miterLimit = 5.0);

// Whether a line meets a box, and the length of the line outside it.
bool intersects(const Line& line, const Box& box);
double lengthOutside(const Line& line, const Box& box);

// A polygon converted once, for many questions about the same polygon.
class Region {
public:
    explicit Region(const Polygon& p);
    ~Region();
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;

    double area() const;
    Box envelope() const;
    bool within(Pt q) const;
    bool coveredBy(Pt q) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace judge
