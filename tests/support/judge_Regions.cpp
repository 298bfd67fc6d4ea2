/*
 * Runs set operations on areas with Boost.Geometry, and touch and hole queries on integer
 * coordinates with Boost.Polygon. The area operations convert both operands to corrected
 * multi-polygons, compute into an empty result and convert that back to open rings. The integer
 * queries build their own Boost.Polygon objects and share none of these conversions.
 */
#include "judge_Regions.h"

// GCC 12 reports the envelope state inside Boost.Geometry (which assigns
// before reading) as maybe used uninitialised once it is inlined here: a
// false positive at Boost's own lines, silenced for Boost's headers only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/geometry.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>
#include <boost/geometry/geometries/multi_polygon.hpp>
#include <boost/polygon/polygon.hpp>
#pragma GCC diagnostic pop

#include <cmath>
#include <set>

namespace judge {
namespace {

namespace bg = boost::geometry;
using RPoint = bg::model::d2::point_xy<double>;
using RPolygon = bg::model::polygon<RPoint, false>;
using RRing = RPolygon::ring_type;
using RMulti = bg::model::multi_polygon<RPolygon>;

RRing regionRingToBoost(const Ring& r)
{
    RRing out;
    for (const Pt& p : r)
        out.push_back(RPoint(p.x, p.y));
    return out;
}

RMulti regionsToBoost(const MultiPolygon& m)
{
    RMulti out;
    for (const Polygon& p : m) {
        RPolygon q;
        q.outer() = regionRingToBoost(p.outer);
        for (const Ring& h : p.holes)
            q.inners().push_back(regionRingToBoost(h));
        // Closes the rings and sets the direction of outline and holes, which the set operations
        // rely on. It runs on each polygon once its holes have been added.
        bg::correct(q);
        out.push_back(q);
    }
    return out;
}

Ring ringFrom(const RRing& r)
{
    Ring out;
    for (const RPoint& p : r)
        out.push_back({p.x(), p.y()});
    // Removes the repeated end point of a closed ring, so results have the same open form as the
    // input.
    if (out.size() > 1 && out.front().x == out.back().x && out.front().y == out.back().y)
        out.pop_back();
    return out;
}

MultiPolygon regionsFromBoost(const RMulti& m)
{
    MultiPolygon out;
    for (const RPolygon& p : m) {
        Polygon q;
        q.outer = ringFrom(p.outer());
        for (const RRing& h : p.inners())
            q.holes.push_back(ringFrom(h));
        out.push_back(q);
    }
    return out;
}

} // namespace

MultiPolygon unionOf(const std::vector<Polygon>& polygons)
{
    // Starts empty, so the first union yields the first polygon and an empty list yields an empty
    // result.
    RMulti acc;
    for (const Polygon& p : polygons) {
        RMulti one = regionsToBoost(MultiPolygon{p});
        // Each union goes into a new object, because the accumulated area is still being read as
        // input; the swap then makes the result the next input.
        RMulti next;
        bg::union_(acc, one, next);
        acc.swap(next);
    }
    return regionsFromBoost(acc);
}

MultiPolygon unite(const MultiPolygon& a, const MultiPolygon& b)
{
    RMulti out;
    bg::union_(regionsToBoost(a), regionsToBoost(b), out);
    return regionsFromBoost(out);
}

MultiPolygon intersection(const MultiPolygon& a, const MultiPolygon& b)
{
    RMulti out;
    bg::intersection(regionsToBoost(a), regionsToBoost(b), out);
    return regionsFromBoost(out);
}

MultiPolygon difference(const MultiPolygon& a, const MultiPolygon& b)
{
    RMulti out;
    bg::difference(regionsToBoost(a), regionsToBoost(b), out);
    return regionsFromBoost(out);
}

MultiPolygon symDifference(const MultiPolygon& a, const MultiPolygon& b)
{
    RMulti out;
    bg::sym_difference(regionsToBoost(a), regionsToBoost(b), out);
    return regionsFromBoost(out);
}

double area(const MultiPolygon& m)
{
    // Outlines count positive and holes negative, so a 10 by 10 square with a 2 by 2 hole gives
    // 96. Polygons that overlap within m are counted separately, since nothing merges them first.
    return std::fabs(bg::area(regionsToBoost(m)));
}

std::string relation(const MultiPolygon& a, const MultiPolygon& b)
{
    // The result is the nine-character DE-9IM matrix, comparing interior, boundary and exterior of
    // a with those of b, so swapping the arguments transposes it.
    return bg::relation(regionsToBoost(a), regionsToBoost(b)).str();
}

std::vector<std::vector<int>> connectivity(const std::vector<Ring>& polygons)
{
    namespace bp = boost::polygon;
    bp::connectivity_extraction<int> ce;
    for (const Ring& r : polygons) {
        std::vector<bp::point_data<int>> pts;
        for (const Pt& p : r)
            pts.emplace_back(int(std::lround(p.x)), int(std::lround(p.y)));
        bp::polygon_data<int> poly;
        poly.set(pts.begin(), pts.end());
        ce.insert(poly);
    }
    // Polygons are numbered from 0 in the order of insertion, and extract writes to the entry with
    // that number, so the graph needs one set per polygon beforehand.
    std::vector<std::set<int>> graph(polygons.size());
    ce.extract(graph);
    std::vector<std::vector<int>> out;
    // The sets give each neighbour once and in ascending order; a polygon that touches no other
    // gets an empty list.
    for (const auto& s : graph)
        out.emplace_back(s.begin(), s.end());
    return out;
}

std::vector<std::array<int, 4>> unionHoleBoxes(const std::vector<std::array<int, 4>>& rects)
{
    namespace bp = boost::polygon;
    bp::polygon_90_set_data<int> set;
    // Each array holds the low x, low y, high x and high y, in that order.
    for (const auto& r : rects)
        set.insert(bp::rectangle_data<int>(r[0], r[1], r[2], r[3]));
    std::vector<bp::polygon_90_with_holes_data<int>> polys;
    // Overlapping and abutting rectangles are merged here, so a hole can appear that no single
    // rectangle has. Bars {0,0,3,1}, {0,2,3,3}, {0,1,1,2} and {2,1,3,2} enclose the hole
    // {1,1,2,2}.
    set.get(polys);
    std::vector<std::array<int, 4>> out;
    for (const auto& p : polys)
        for (auto h = p.begin_holes(); h != p.end_holes(); ++h) {
            bp::rectangle_data<int> box;
            // Takes the bounding box of the hole, so an L-shaped hole is reported by a rectangle
            // larger than itself.
            bp::extents(box, *h);
            out.push_back({bp::xl(box), bp::yl(box), bp::xh(box), bp::yh(box)});
        }
    return out;
}

} // namespace judge
