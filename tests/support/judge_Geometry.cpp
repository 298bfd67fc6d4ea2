/*
 * Answers geometry questions by converting the plain structs to Boost.Geometry types, running one
 * algorithm and converting areas back where the result is an area. Polygons pass through toBoost,
 * which puts their rings into the form that Boost expects. The free functions convert their
 * arguments on every call, while Region keeps the converted polygon for repeated questions.
 */
#include "judge_Geometry.h"

// Boost.Geometry's envelope and within code leaves boxes and points to be
// filled by the first item of a loop; GCC 12 at -O3 cannot see that the loop
// runs (-Wmaybe-uninitialized) once inlined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/geometry.hpp>
#include <boost/geometry/geometries/box.hpp>
#include <boost/geometry/geometries/linestring.hpp>
#include <boost/geometry/geometries/multi_linestring.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>
#pragma GCC diagnostic pop

namespace judge {
namespace {

namespace bg = boost::geometry;
using BPoint = bg::model::d2::point_xy<double>;
using BPolygon = bg::model::polygon<BPoint, false>; // counter-clockwise, closed
using BRing = BPolygon::ring_type;
using BLine = bg::model::linestring<BPoint>;
using BBox = bg::model::box<BPoint>;

// Points are copied as they come, without closing or turning the ring; toBoost does that once
// outline and holes are in place.
BRing ringToBoost(const Ring& r)
{
    BRing out;
    for (const Pt& p : r)
        out.push_back(BPoint(p.x, p.y));
    return out;
}

BPolygon toBoost(const Polygon& p)
{
    BPolygon out;
    out.outer() = ringToBoost(p.outer);
    for (const Ring& h : p.holes)
        out.inners().push_back(ringToBoost(h));
    // Closes each ring and turns the outline counter-clockwise and the holes clockwise. Without
    // it, a clockwise unit square would have area -1.
    bg::correct(out);
    return out;
}

BLine lineToBoost(const Line& l)
{
    BLine out;
    for (const Pt& p : l)
        out.push_back(BPoint(p.x, p.y));
    return out;
}

Ring fromBoost(const BRing& r)
{
    Ring out;
    for (const BPoint& p : r)
        out.push_back({p.x(), p.y()});
    // Boost's rings repeat the first point at the end, while the plain rings are open. The size
    // check keeps a ring of one point from being emptied.
    if (out.size() > 1 && out.front().x == out.back().x && out.front().y == out.back().y)
        out.pop_back();
    return out;
}

MultiPolygon fromBoost(const bg::model::multi_polygon<BPolygon>& m)
{
    MultiPolygon out;
    for (const BPolygon& p : m) {
        Polygon q;
        q.outer = fromBoost(p.outer());
        for (const BRing& h : p.inners())
            q.holes.push_back(fromBoost(h));
        out.push_back(std::move(q));
    }
    return out;
}

// GCC 12 at -O2 warns that Boost.Geometry's envelope state (a box it
// assigns before reading) may be used uninitialised once the buffer
// algorithm is inlined here: a false positive inside Boost, silenced for
// this function only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
template <class Geometry>
MultiPolygon buffer(const Geometry& g, double distance, double miterLimit)
{
    // The result is a multi-polygon because shrinking an area can split it into several pieces or
    // leave none.
    bg::model::multi_polygon<BPolygon> out;
    bg::buffer(g, out, bg::strategy::buffer::distance_symmetric<double>(distance),
               bg::strategy::buffer::side_straight(), bg::strategy::buffer::join_miter(miterLimit),
               bg::strategy::buffer::end_flat(), bg::strategy::buffer::point_square());
    return fromBoost(out);
}
#pragma GCC diagnostic pop

BPolygon boxPolygon(const Box& b)
{
    BPolygon out;
    // The corners are passed as minimum and maximum, so x1 <= x2 and y1 <= y2 must hold.
    bg::convert(BBox(BPoint(b.x1, b.y1), BPoint(b.x2, b.y2)), out);
    return out;
}

} // namespace

double area(const Polygon& p) { return bg::area(toBoost(p)); }
double area(const Ring& r) { return area(Polygon{r, {}}); }
double perimeter(const Polygon& p) { return bg::perimeter(toBoost(p)); }
bool equals(const Polygon& a, const Polygon& b) { return bg::equals(toBoost(a), toBoost(b)); }

Box envelope(const Polygon& p) { return Region(p).envelope(); }
bool within(Pt q, const Polygon& p) { return Region(p).within(q); }
bool coveredBy(Pt q, const Polygon& p) { return Region(p).coveredBy(q); }

double boundaryDistance(Pt q, const Polygon& p)
{
    const BPolygon b = toBoost(p);
    // The distance from a point to a polygon is 0 anywhere inside it, so the outline is measured
    // as a line instead. The centre of a 10 by 10 square then gives 5. Holes are not part of this
    // line.
    const BLine outline(b.outer().begin(), b.outer().end());
    return bg::distance(BPoint(q.x, q.y), outline);
}

double distance(const Polygon& a, const Polygon& b)
{
    return bg::distance(toBoost(a), toBoost(b));
}

double outlineDistance(const Ring& a, const Ring& b)
{
    const BPolygon pa = toBoost(Polygon{a, {}}), pb = toBoost(Polygon{b, {}});
    // As lines, the outlines have no interior: a 10 by 10 square centred in a 20 by 20 one gives
    // 5, where the distance between the areas would be 0.
    const BLine la(pa.outer().begin(), pa.outer().end()), lb(pb.outer().begin(), pb.outer().end());
    return bg::distance(la, lb);
}

MultiPolygon mitredBuffer(const Line& line, double distance, double miterLimit)
{
    return buffer(lineToBoost(line), distance, miterLimit);
}

MultiPolygon mitredBuffer(const Polygon& area, double distance, double miterLimit)
{
    return buffer(toBoost(area), distance, miterLimit);
}

bool intersects(const Line& line, const Box& box) { return bg::intersects(lineToBoost(line), boxPolygon(box)); }

double lengthOutside(const Line& line, const Box& box)
{
    bg::model::multi_linestring<BLine> outside;
    // The difference can leave several pieces, whose lengths are added. For a line from (0,0) to
    // (10,0) and a box from (2,-1) to (6,1), the pieces measure 2 and 4, giving 6.
    bg::difference(lineToBoost(line), boxPolygon(box), outside);
    return bg::length(outside);
}

// Defined here so that the header needs no Boost types.
struct Region::Impl {
    BPolygon polygon;
};

Region::Region(const Polygon& p) : m_impl(new Impl{toBoost(p)}) {}
// The destructor must stand after Impl is complete, because the unique_ptr deletes it here.
Region::~Region() = default;
double Region::area() const { return bg::area(m_impl->polygon); }
bool Region::within(Pt q) const { return bg::within(BPoint(q.x, q.y), m_impl->polygon); }
bool Region::coveredBy(Pt q) const { return bg::covered_by(BPoint(q.x, q.y), m_impl->polygon); }

Box Region::envelope() const
{
    BBox b;
    bg::envelope(m_impl->polygon, b);
    return {b.min_corner().x(), b.min_corner().y(), b.max_corner().x(), b.max_corner().y()};
}

} // namespace judge
