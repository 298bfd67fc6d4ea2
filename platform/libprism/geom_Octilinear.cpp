#include "geom_Octilinear.h"

#include "geom_BoxGrid.h"

#include <boost/polygon/polygon.hpp>

#include <algorithm>
#include <utility>
#include <vector>

namespace prism_detail {

namespace bp = boost::polygon;
// 64-bit coordinates: the set works with sums and differences of
// coordinates, which pass the int range near the engine's limits.
using Oct45Unit = long long;
using Oct45Set = bp::polygon_45_set_data<Oct45Unit>;
using Oct45Point = bp::point_data<Oct45Unit>;

namespace {

bool octEdge45(const geom_Point& a, const geom_Point& b)
{
    const long long dx = (long long)b.x - a.x, dy = (long long)b.y - a.y;
    return dx == 0 || dy == 0 || dx == dy || dx == -dy;
}

bool octRing(const Ring& r)
{
    for (std::size_t i = 0; i < r.size(); ++i)
        if (!octEdge45(r[i], r[(i + 1) % r.size()]))
            return false;
    return true;
}

// An edge on its line: horizontal (y = c), vertical (x = c), rising
// (x - y = c) or falling (x + y = c), with its box.
enum OctKind { octHorizontal, octVertical, octRising, octFalling };
struct OctEdge {
    long long x1, y1, x2, y2;
    long long c;
    OctKind kind;
};

OctEdge octEdgeOf(const geom_Point& a, const geom_Point& b)
{
    OctEdge e{std::min<long long>(a.x, b.x), std::min<long long>(a.y, b.y), std::max<long long>(a.x, b.x),
           std::max<long long>(a.y, b.y), 0, octHorizontal};
    if (a.y == b.y) {
        e.kind = octHorizontal, e.c = a.y;
    } else if (a.x == b.x) {
        e.kind = octVertical, e.c = a.x;
    } else if ((b.x > a.x) == (b.y > a.y)) {
        e.kind = octRising, e.c = (long long)a.x - a.y;
    } else {
        e.kind = octFalling, e.c = (long long)a.x + a.y;
    }
    return e;
}

// Where the lines of two edges of different kinds meet, doubled.
std::pair<long long, long long> octTwiceCrossing(const OctEdge& e, const OctEdge& f)
{
    const OctEdge& p = e.kind < f.kind ? e : f;
    const OctEdge& q = e.kind < f.kind ? f : e;
    switch (p.kind) {
    case octHorizontal:
        if (q.kind == octVertical)
            return {2 * q.c, 2 * p.c};
        return {2 * (q.kind == octRising ? q.c + p.c : q.c - p.c), 2 * p.c};
    case octVertical:
        return {2 * p.c, 2 * (q.kind == octRising ? p.c - q.c : q.c - p.c)};
    default: // rising and falling
        return {q.c + p.c, q.c - p.c};
    }
}

bool octHoldsTwice(const OctEdge& e, long long tx, long long ty)
{
    return 2 * e.x1 <= tx && tx <= 2 * e.x2 && 2 * e.y1 <= ty && ty <= 2 * e.y2;
}

// A ring without repeated points, nor the closing point.
Ring octCompacted(const Ring& ring)
{
    Ring r;
    r.reserve(ring.size());
    for (const geom_Point& p : ring)
        if (r.empty() || r.back().x != p.x || r.back().y != p.y)
            r.push_back(p);
    while (r.size() > 1 && r.front().x == r.back().x && r.front().y == r.back().y)
        r.pop_back();
    return r;
}

// Whether the general set would give the exact region of these edges: no
// two of them cross between lattice points and no falling edge passes
// through the unit cell above and right of a vertex or crossing. The pairs
// of edges whose boxes meet are found in a grid of the boxes: a search along
// x alone meets every edge under a long one, and merged wires leave edges
// as long as the group, so a mesh of them cost its edges squared. False too
// when the crossing search passes its budget (crafted groups whose edges all
// overlap each other): the general set then takes the group.
bool octExactOnTheLattice(const std::vector<OctEdge>& edges, std::vector<std::pair<long long, long long>>& points)
{
    if (edges.empty())
        return true;
    GridBoxes boxes(edges.size());
    for (std::size_t i = 0; i < edges.size(); ++i)
        boxes[i] = {int(edges[i].x1), int(edges[i].y1), int(edges[i].x2), int(edges[i].y2)};
    const BoxGrid grid(std::move(boxes), 1);
    const std::size_t budget = 64 * edges.size() + 65536;
    std::size_t tests = 0;
    std::vector<unsigned> hits;
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const OctEdge& e = edges[i];
        hits.clear();
        grid.queryFrom(e.x1, e.y1, e.x2, e.y2, unsigned(i + 1), hits);
        tests += hits.size();
        if (tests > budget)
            return false;
        for (unsigned j : hits) {
            const OctEdge& f = edges[j];
            if (e.kind == f.kind)
                continue;
            const auto [tx, ty] = octTwiceCrossing(e, f);
            if (!octHoldsTwice(e, tx, ty) || !octHoldsTwice(f, tx, ty))
                continue;
            if (tx % 2 != 0 || ty % 2 != 0)
                return false; // between lattice points
            points.emplace_back(tx / 2, ty / 2);
        }
    }
    // Points by x + y, then y.
    std::vector<std::pair<long long, long long>> diagonal(points.size());
    for (std::size_t i = 0; i < points.size(); ++i)
        diagonal[i] = {points[i].first + points[i].second, points[i].second};
    std::sort(diagonal.begin(), diagonal.end());
    for (const OctEdge& e : edges) {
        if (e.kind != octFalling)
            continue;
        auto it = std::lower_bound(diagonal.begin(), diagonal.end(), std::make_pair(e.c - 1, e.y1));
        if (it != diagonal.end() && it->first == e.c - 1 && it->second < e.y2)
            return false;
    }
    return true;
}

void octInsertRing(Oct45Set& set, const Ring& r, bool hole)
{
    std::vector<Oct45Point> pts;
    pts.reserve(r.size());
    for (const geom_Point& p : r)
        pts.emplace_back(p.x, p.y);
    set.insert_vertex_sequence(pts.begin(), pts.end(),
                               doubledArea(r.data(), r.size()) > 0 ? bp::COUNTERCLOCKWISE : bp::CLOCKWISE, hole);
}

} // namespace

bool partsOctilinear(const Parts& parts)
{
    for (const PartInfo& p : parts)
        for (const Ring& r : p.rings)
            if (!octRing(r))
                return false;
    return true;
}

bool octilinearCombine(const Parts& a, const Parts& b, SetOp op, Region& out)
{
    // Every ring simple, its edges and vertices gathered for the lattice
    // test, which comes before either side's set is built: a refused group
    // goes to the general set, and its parts with holes would have been
    // resolved here for nothing.
    std::vector<OctEdge> edges;
    std::vector<std::pair<long long, long long>> points;
    // Each side's parts' rings, compacted, in order.
    std::vector<std::vector<Ring>> partRings[2];
    for (int side = 0; side < 2; ++side) {
        const Parts& parts = side == 0 ? a : b;
        partRings[side].resize(parts.size());
        for (std::size_t k = 0; k < parts.size(); ++k) {
            std::vector<Ring>& rings = partRings[side][k];
            rings.reserve(parts[k].rings.size());
            for (const Ring& stored : parts[k].rings) {
                Ring r = octCompacted(stored);
                if (!ringIsSimple(r.data(), r.size()))
                    return false;
                for (std::size_t i = 0; i < r.size(); ++i) {
                    edges.push_back(octEdgeOf(r[i], r[(i + 1) % r.size()]));
                    points.emplace_back(r[i].x, r[i].y);
                }
                rings.push_back(std::move(r));
            }
        }
    }
    if (!octExactOnTheLattice(edges, points))
        return false;
    Oct45Set sides[2];
    for (int side = 0; side < 2; ++side)
        for (const std::vector<Ring>& rings : partRings[side]) {
            if (rings.size() == 1) {
                octInsertRing(sides[side], rings[0], false);
                continue;
            }
            // A part with holes on its own first: a hole outside its ring,
            // or holes over each other, must not cut other parts' area. One
            // whose holes lie apart inside its ring (holedPartStands) cuts
            // only its own: its rings go in as they are.
            if (shapesReading().takeStanding && holedPartStands(rings)) {
                for (std::size_t i = 0; i < rings.size(); ++i)
                    octInsertRing(sides[side], rings[i], i != 0);
                continue;
            }
            Oct45Set own;
            for (std::size_t i = 0; i < rings.size(); ++i)
                octInsertRing(own, rings[i], i != 0);
            own.clean();
            sides[side].insert(own);
        }
    using namespace bp::operators;
    switch (op) {
    case SetOp::unite:
        sides[0] |= sides[1];
        break;
    case SetOp::intersect:
        sides[0] &= sides[1];
        break;
    case SetOp::subtract:
        sides[0] -= sides[1];
        break;
    case SetOp::exclusive:
        sides[0] ^= sides[1];
        break;
    }
    // Never expected after the test above; the set's own repair is no
    // answer either.
    if (sides[0].has_error_data())
        return false;
    std::vector<bp::polygon_45_with_holes_data<Oct45Unit>> polys;
    sides[0].get(polys);
    Region region = regionOfBoost(polys);
    for (Polygon& p : region)
        out.push_back(std::move(p));
    return true;
}

} // namespace prism_detail
