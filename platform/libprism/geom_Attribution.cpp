#include "geom_Attribution.h"

#include "geom_BoxGrid.h"
#include "geom_Parallel.h"
#include "geom_SettledEdges.h"

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <queue>
#include <set>
#include <tuple>

namespace prism_detail {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using AttrPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using AttrBox = bg::model::box<AttrPoint>;
using AttrEntry = std::pair<AttrBox, unsigned>;
using AttrTree = bgi::rtree<AttrEntry, bgi::quadratic<16>>;

namespace {

AttrBox attrBox(const geom_Rect& r)
{
    return AttrBox(AttrPoint(r.x1, r.y1), AttrPoint(r.x2, r.y2));
}

void growBox(geom_Rect& b, const Ring& r)
{
    for (const auto& p : r) {
        b.x1 = std::min(b.x1, p.x), b.y1 = std::min(b.y1, p.y);
        b.x2 = std::max(b.x2, p.x), b.y2 = std::max(b.y2, p.y);
    }
}

geom_Rect ringsBox(const std::vector<Ring>& rings)
{
    geom_Rect b{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (const auto& r : rings)
        growBox(b, r);
    return b;
}

// One ring's box, the ring read where it is.
geom_Rect ringBox(const Ring& ring)
{
    geom_Rect b{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    growBox(b, ring);
    return b;
}

// Parts in the order that decides: first input before second, then id,
// then storage.
std::vector<const PartInfo*> ordered(const std::vector<const Parts*>& inputs)
{
    std::vector<const PartInfo*> all;
    for (const Parts* parts : inputs)
        for (const auto& p : *parts)
            all.push_back(&p);
    std::sort(all.begin(), all.end(), [](const PartInfo* a, const PartInfo* b) {
        if (a->input != b->input)
            return a->input < b->input;
        if (a->id != b->id)
            return a->id < b->id;
        return a->storage < b->storage;
    });
    return all;
}

struct Choice {
    bool chosen = false;
    int id = 0;
    geom_Net* net = nullptr;
    geom_Net* firstNamed = nullptr;

    void add(const PartInfo& p)
    {
        if (!chosen) {
            chosen = true;
            id = p.id;
            net = p.net;
        }
        if (!firstNamed && p.net)
            firstNamed = p.net;
    }
    void apply(Polygon& poly) const
    {
        poly.id = chosen ? id : 0;
        poly.net = net ? net : firstNamed;
    }
    bool settled() const { return chosen && (net || firstNamed); }
};

bool partIsManhattan(const PartInfo& part)
{
    return std::all_of(part.rings.begin(), part.rings.end(), ringManhattan);
}

// Whether the part shares area with what `fill` puts into a set.
template <class Fill>
bool sharesArea(const PartInfo& part, bool manhattan, Fill fill)
{
    Shapes sp(manhattan), so(manhattan);
    for (std::size_t i = 0; i < part.rings.size(); ++i)
        sp.addRing(part.rings[i].data(), part.rings[i].size(), i != 0);
    fill(so);
    sp.intersect(so);
    return !sp.empty();
}

// Proving that a part and a result polygon share no area, without a set:
// where it holds, the set's intersection is empty too. Both sides small and
// simple, the polygon's rings apart (its interior one piece, so that it
// lies wholly inside or outside the part when no boundary piece of either
// lies inside the other; result polygons with holes are common beside
// crossings off the lattice); no edge of either crossing another
// edge of either, none the set would break at a vertex of its own side, nor
// at one of the other side other than one on it (the general set rounds
// crossings and bends edges only there; setBreaksEdgeAt). Then the
// boundaries meet only where they run together or touch at vertices, and
// cut at the other side's vertices, each boundary's pieces lie wholly
// inside, outside or on the other side: when no piece lies inside and the
// polygon's interior point lies outside the part, the interiors are apart.
// False when that is not shown (the caller asks the set).
constexpr std::size_t kProvenVertices = 64;

struct ApartEdge {
    geom_Point a, b;
    int side;       // 0 the part, 1 the polygon
    unsigned ring;  // across both sides
};

// The sign of the turn a, b, p.
int turn(const geom_Point& a, const geom_Point& b, long long px, long long py)
{
    const __int128 c = __int128((long long)b.x - a.x) * (py - a.y) - __int128((long long)b.y - a.y) * (px - a.x);
    return c > 0 ? 1 : c < 0 ? -1 : 0;
}

bool onSegment(const geom_Point& a, const geom_Point& b, const geom_Point& p)
{
    // The box first: most points asked lie far from the segment, and the
    // turn takes wide products.
    return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
           p.y <= std::max(a.y, b.y) && turn(a, b, p.x, p.y) == 0;
}

// Where a doubled point lies against rings (the first the outer one, the
// others holes): 1 inside, 0 on an edge, -1 outside.
int placeTwice(const std::vector<const Ring*>& rings, long long px, long long py)
{
    bool inside = false;
    for (std::size_t k = 0; k < rings.size(); ++k) {
        const Ring& r = *rings[k];
        bool in = false;
        for (std::size_t i = 0, j = r.size() - 1; i < r.size(); j = i++) {
            const long long ax = 2LL * r[j].x, ay = 2LL * r[j].y, bx = 2LL * r[i].x, by = 2LL * r[i].y;
            const __int128 c = __int128(bx - ax) * (py - ay) - __int128(by - ay) * (px - ax);
            if (c == 0 && std::min(ax, bx) <= px && px <= std::max(ax, bx) && std::min(ay, by) <= py &&
                py <= std::max(ay, by))
                return 0;
            if ((ay > py) != (by > py) && ((c > 0) == (by > ay)))
                in = !in;
        }
        if (k == 0)
            inside = in;
        else if (in)
            inside = false;
    }
    return inside ? 1 : -1;
}

bool apartForCertain(const PartInfo& part, const Polygon& poly)
{
    if (part.rings.empty() || poly.outer.size() > kProvenVertices)
        return false;
    // The polygon's interior in one piece: no vertex twice, and (below) no
    // two of its rings meeting, so that its holes neither touch its outer
    // ring nor each other.
    std::vector<geom_Point> corners(poly.outer);
    for (const Ring& hole : poly.holes)
        corners.insert(corners.end(), hole.begin(), hole.end());
    if (corners.size() > kProvenVertices)
        return false;
    std::sort(corners.begin(), corners.end(),
              [](const geom_Point& a, const geom_Point& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    for (std::size_t i = 1; i < corners.size(); ++i)
        if (corners[i].x == corners[i - 1].x && corners[i].y == corners[i - 1].y)
            return false;
    std::vector<const Ring*> sides[2];
    for (const Ring& r : part.rings)
        sides[0].push_back(&r);
    sides[1].push_back(&poly.outer);
    for (const Ring& hole : poly.holes)
        sides[1].push_back(&hole);
    std::vector<ApartEdge> edges;
    unsigned ringNo = 0;
    for (int side = 0; side < 2; ++side) {
        std::size_t count = 0;
        for (const Ring* r : sides[side]) {
            count += r->size();
            if (r->size() < 3 || count > kProvenVertices)
                return false;
            for (std::size_t i = 0; i < r->size(); ++i) {
                const geom_Point& a = (*r)[i];
                const geom_Point& b = (*r)[(i + 1) % r->size()];
                if (a.x == b.x && a.y == b.y)
                    return false;
                edges.push_back({a, b, side, ringNo});
            }
            ++ringNo;
        }
    }
    // Every pair of edges whose boxes, a unit wider, meet: a vertex near an
    // edge other than its ends, each way, and a crossing once. Only such
    // pairs can fail the tests, so the edges are swept by their left ends
    // rather than every edge tried against every other.
    std::vector<unsigned> byLeft(edges.size());
    for (unsigned k = 0; k < byLeft.size(); ++k)
        byLeft[k] = k;
    auto left = [&](unsigned k) { return std::min(edges[k].a.x, edges[k].b.x); };
    std::sort(byLeft.begin(), byLeft.end(), [&](unsigned p, unsigned q) { return left(p) < left(q); });
    // A vertex of f near e and not one of e's ends: on e where the sides
    // touch, else e must not be one the set bends through it. The set's own
    // test, not the unit square around the vertex: a result beside rounded
    // crossings has its bent edges a unit from the other side's vertices
    // all along.
    auto bentAtVertex = [](const ApartEdge& e, const ApartEdge& f) {
        const geom_Point& v = f.a;
        if (v.x < std::min(e.a.x, e.b.x) - 1LL || v.x > std::max(e.a.x, e.b.x) + 1LL ||
            v.y < std::min(e.a.y, e.b.y) - 1LL || v.y > std::max(e.a.y, e.b.y) + 1LL)
            return false;
        if ((v.x == e.a.x && v.y == e.a.y) || (v.x == e.b.x && v.y == e.b.y))
            return false;
        return (f.side == e.side || !onSegment(e.a, e.b, v)) &&
               setBreaksEdgeAt({e.a.x, e.a.y, e.b.x, e.b.y}, v.x, v.y);
    };
    for (std::size_t i = 0; i < byLeft.size(); ++i) {
        const ApartEdge& e = edges[byLeft[i]];
        const long long ex2 = std::max(e.a.x, e.b.x) + 1LL;
        const long long ey1 = std::min(e.a.y, e.b.y) - 1LL, ey2 = std::max(e.a.y, e.b.y) + 1LL;
        for (std::size_t j = i + 1; j < byLeft.size() && left(byLeft[j]) <= ex2; ++j) {
            const ApartEdge& f = edges[byLeft[j]];
            if (std::max(f.a.y, f.b.y) < ey1 || std::min(f.a.y, f.b.y) > ey2)
                continue;
            if (bentAtVertex(e, f) || bentAtVertex(f, e))
                return false;
            const int t1 = turn(e.a, e.b, f.a.x, f.a.y), t2 = turn(e.a, e.b, f.b.x, f.b.y);
            const int t3 = turn(f.a, f.b, e.a.x, e.a.y), t4 = turn(f.a, f.b, e.b.x, e.b.y);
            if (t1 * t2 < 0 && t3 * t4 < 0)
                return false;
            if (e.side == 1 && f.side == 1 && e.ring != f.ring &&
                (onSegment(e.a, e.b, f.a) || onSegment(e.a, e.b, f.b) || onSegment(f.a, f.b, e.a) ||
                 onSegment(f.a, f.b, e.b)))
                return false;
        }
    }
    // Each edge cut at the other side's vertices on it; its pieces' middles
    // must not lie inside the other side.
    // An edge whose box misses the other side's outer ring's box has no
    // piece inside that side, nor a vertex of it on the edge to cut at.
    const geom_Rect outerBox[2] = {ringBox(*sides[0][0]), ringBox(*sides[1][0])};
    std::vector<std::pair<__int128, geom_Point>> cuts;
    for (const ApartEdge& e : edges) {
        const int other = 1 - e.side;
        const geom_Rect& ob = outerBox[other];
        if (std::max(e.a.x, e.b.x) < ob.x1 || std::min(e.a.x, e.b.x) > ob.x2 || std::max(e.a.y, e.b.y) < ob.y1 ||
            std::min(e.a.y, e.b.y) > ob.y2)
            continue;
        cuts.clear();
        cuts.push_back({0, e.a});
        const long long dx = (long long)e.b.x - e.a.x, dy = (long long)e.b.y - e.a.y;
        cuts.push_back({__int128(dx) * dx + __int128(dy) * dy, e.b});
        for (const Ring* r : sides[other])
            for (const geom_Point& v : *r)
                if (onSegment(e.a, e.b, v))
                    cuts.push_back({__int128((long long)v.x - e.a.x) * dx + __int128((long long)v.y - e.a.y) * dy, v});
        std::sort(cuts.begin(), cuts.end(), [](const auto& p, const auto& q) { return p.first < q.first; });
        for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
            if (cuts[k].first == cuts[k + 1].first)
                continue;
            if (placeTwice(sides[other], (long long)cuts[k].second.x + cuts[k + 1].second.x,
                           (long long)cuts[k].second.y + cuts[k + 1].second.y) > 0)
                return false;
        }
    }
    return true;
}

bool overlapsExactly(const PartInfo& part, const Polygon& poly)
{
    // The polygon judged where it is: a one-polygon region to ask would copy
    // every ring of it.
    const bool polyStraight =
        ringManhattan(poly.outer) && std::all_of(poly.holes.begin(), poly.holes.end(), ringManhattan);
    return sharesArea(part, polyStraight && partIsManhattan(part),
                      [&](Shapes& so) { so.addPolygon(poly); });
}

// Whether every edge of the polygon runs at a multiple of 45 degrees: its
// horizontal trapezoids then have lattice corners and cover it exactly.
bool octilinear(const Polygon& poly)
{
    auto ring = [](const Ring& r) {
        for (std::size_t i = 0; i < r.size(); ++i) {
            long long dx = (long long)r[(i + 1) % r.size()].x - r[i].x;
            long long dy = (long long)r[(i + 1) % r.size()].y - r[i].y;
            if (dx != 0 && dy != 0 && std::llabs(dx) != std::llabs(dy))
                return false;
        }
        return true;
    };
    if (!ring(poly.outer))
        return false;
    for (const auto& h : poly.holes)
        if (!ring(h))
            return false;
    return true;
}

// A large result polygon cut into trapezoids with an index of their boxes,
// so that a part is judged against the few pieces near it instead of the
// whole polygon (a polygon overlapped by many parts would otherwise cost
// its whole size for each of them).
class PolygonPieces {
public:
    explicit PolygonPieces(const Polygon& poly) : m_manhattan(isManhattan(Region{poly}))
    {
        Shapes s(m_manhattan);
        s.addPolygon(poly);
        m_pieces = s.trapezoids(true);
        std::vector<AttrEntry> entries;
        entries.reserve(m_pieces.size());
        for (unsigned k = 0; k < m_pieces.size(); ++k)
            entries.emplace_back(attrBox(ringBox(m_pieces[k])), k);
        m_tree = AttrTree(entries.begin(), entries.end());
    }

    bool overlaps(const PartInfo& part) const
    {
        const geom_Rect& pb = part.box;
        std::vector<AttrEntry> hits;
        m_tree.query(bgi::intersects(attrBox(pb)), std::back_inserter(hits));
        std::sort(hits.begin(), hits.end(), [](const AttrEntry& a, const AttrEntry& b) { return a.second < b.second; });
        bool manhattan = m_manhattan && partIsManhattan(part);
        for (const auto& hit : hits) {
            const Ring& piece = m_pieces[hit.second];
            geom_Rect b = ringBox(piece);
            if (std::min(pb.x2, b.x2) <= std::max(pb.x1, b.x1) || std::min(pb.y2, b.y2) <= std::max(pb.y1, b.y1))
                continue;
            if (sharesArea(part, manhattan, [&](Shapes& so) { so.addRing(piece.data(), piece.size(), false); }))
                return true;
        }
        return false;
    }

private:
    bool m_manhattan;
    std::vector<Ring> m_pieces;
    AttrTree m_tree;
};

// Whether a part is one ring through the four corners of its box, in turn
// (the same corners taken crosswise make a ring crossing itself at the
// middle, two wedges that meet there only at a point), with area.
bool partIsBox(const PartInfo& part)
{
    if (part.rings.size() != 1 || part.rings[0].size() != 4)
        return false;
    const Ring& r = part.rings[0];
    const geom_Rect& b = part.box;
    if (b.x1 >= b.x2 || b.y1 >= b.y2)
        return false;
    int corners = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const geom_Point& p = r[i];
        const geom_Point& q = r[(i + 1) % 4];
        if ((p.x != b.x1 && p.x != b.x2) || (p.y != b.y1 && p.y != b.y2) || (p.x != q.x && p.y != q.y))
            return false;
        corners |= 1 << ((p.x == b.x2 ? 1 : 0) + (p.y == b.y2 ? 2 : 0));
    }
    return corners == 15;
}

// A large polygon's edges (every one at a multiple of 45 degrees) in a grid
// of their boxes, so that a box part is judged from the few edges near it:
// cutting a polygon of hundreds of thousands of vertices into trapezoids
// costs seconds, where the parts that need more than a look at their middle
// are a few hundred. The answer is the area shared, exactly, which is what
// the set gives wherever it moves no edge near the part: crossings of a box's
// sides with such edges lie on the lattice, and the set bends a slanted edge
// only through a point a diagonal step below and left of it (a vertex of the
// polygon, or a corner of the box). A part near an edge that some vertex
// bends, or with a corner that would bend one, is left to the pieces.
class PolygonEdges {
public:
    explicit PolygonEdges(const Polygon& poly)
    {
        auto add = [&](const Ring& r) {
            for (std::size_t k = 0; k < r.size(); ++k)
                m_edges.push_back({r[k], r[(k + 1) % r.size()]});
        };
        add(poly.outer);
        for (const Ring& h : poly.holes)
            add(h);
        GridBoxes boxes(m_edges.size());
        for (std::size_t k = 0; k < m_edges.size(); ++k) {
            const geom_Point &a = m_edges[k].a, &b = m_edges[k].b;
            boxes[k] = {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
        }
        m_grid = std::make_unique<BoxGrid>(std::move(boxes), 2);
    }

    // 1 when the box part shares area with the polygon, 0 when not, -1 when
    // the set might move an edge near it (the caller asks the pieces).
    int boxShares(const PartInfo& part, const Polygon& poly) const
    {
        const geom_Rect& b = part.box;
        std::vector<unsigned> hits;
        m_grid->query(b.x1 - 1LL, b.y1 - 1LL, b.x2 + 1LL, b.y2 + 1LL, hits);
        // The set's vertices beside the polygon's own: the box's corners and
        // where an edge crosses a side of the box (on the lattice, edges at
        // multiples of 45 degrees); a slanted edge any of them bends is left
        // to the pieces.
        std::vector<geom_Point> vertices{{b.x1, b.y1}, {b.x2, b.y1}, {b.x2, b.y2}, {b.x1, b.y2}};
        std::vector<unsigned> slanted;
        bool crosses = false;
        for (unsigned e : hits) {
            const Edge& edge = m_edges[e];
            if (edge.a.x != edge.b.x && edge.a.y != edge.b.y) {
                if (std::llabs((long long)edge.b.x - edge.a.x) != std::llabs((long long)edge.b.y - edge.a.y) ||
                    bentByVertex(e))
                    return -1;
                slanted.push_back(e);
            }
            sideCrossings(edge, b, vertices);
            crosses = crosses || meetsOpenBox(edge, b);
        }
        for (unsigned e : slanted)
            for (const geom_Point& v : vertices)
                if (bends(m_edges[e], v))
                    return -1;
        // An edge through the box's inside has the polygon on one side of
        // it there; with none, the inside lies wholly in or out.
        if (crosses)
            return 1;
        return covers(signedRings(poly), 0.5 * ((double)b.x1 + b.x2), 0.5 * ((double)b.y1 + b.y2)) ? 1 : 0;
    }

private:
    struct Edge {
        geom_Point a, b;
    };

    // Whether a vertex of the polygon within a unit of the edge's box bends
    // it. Worked out for the few edges near the parts asked about, not for
    // every edge up front: a polygon of the mesh has hundreds of thousands.
    // Every such vertex starts an edge whose box meets the edge's box grown
    // by a unit.
    bool bentByVertex(unsigned e) const
    {
        const Edge& edge = m_edges[e];
        const long long x1 = std::min(edge.a.x, edge.b.x) - 1LL, y1 = std::min(edge.a.y, edge.b.y) - 1LL;
        const long long x2 = std::max(edge.a.x, edge.b.x) + 1LL, y2 = std::max(edge.a.y, edge.b.y) + 1LL;
        std::vector<unsigned> hits;
        m_grid->query(x1, y1, x2, y2, hits);
        for (unsigned f : hits) {
            const geom_Point& p = m_edges[f].a;
            if (x1 <= p.x && p.x <= x2 && y1 <= p.y && p.y <= y2 && bends(edge, p))
                return true;
        }
        return false;
    }

    // Whether the set would bend a slanted edge through a point off it.
    static bool bends(const Edge& e, const geom_Point& p)
    {
        if (e.a.x == e.b.x || e.a.y == e.b.y || onSegment(e.a, e.b, p))
            return false;
        return setBreaksEdgeAt({e.a.x, e.a.y, e.b.x, e.b.y}, p.x, p.y);
    }

    // Where the edge (axis-parallel or at 45 degrees) crosses a side of the
    // box strictly between its ends (its ends are the polygon's vertices).
    static void sideCrossings(const Edge& e, const geom_Rect& b, std::vector<geom_Point>& out)
    {
        const long long dx = (long long)e.b.x - e.a.x, dy = (long long)e.b.y - e.a.y;
        const long long k = std::max(std::llabs(dx), std::llabs(dy));
        if (k == 0)
            return;
        const long long sx = dx > 0 ? 1 : dx < 0 ? -1 : 0, sy = dy > 0 ? 1 : dy < 0 ? -1 : 0;
        // Steps t along the edge, 0 < t < k, where it reaches a side's line.
        auto at = [&](long long t) {
            const long long x = e.a.x + sx * t, y = e.a.y + sy * t;
            if (0 < t && t < k && b.x1 <= x && x <= b.x2 && b.y1 <= y && y <= b.y2)
                out.push_back({int(x), int(y)});
        };
        if (sx != 0) {
            at((b.x1 - (long long)e.a.x) * sx);
            at((b.x2 - (long long)e.a.x) * sx);
        }
        if (sy != 0) {
            at((b.y1 - (long long)e.a.y) * sy);
            at((b.y2 - (long long)e.a.y) * sy);
        }
    }

    // Whether the edge (axis-parallel or at 45 degrees, the caller has seen
    // to it) meets the open box:
    // along the edge, t k in [0, k] for a run of k units, each coordinate
    // inside its open range for an open range of t k.
    static bool meetsOpenBox(const Edge& e, const geom_Rect& b)
    {
        const long long dx = (long long)e.b.x - e.a.x, dy = (long long)e.b.y - e.a.y;
        const long long k = std::max(std::llabs(dx), std::llabs(dy));
        if (k == 0)
            return false;
        long long lo = LLONG_MIN, hi = LLONG_MAX;
        auto axis = [&](long long from, long long d, long long min, long long max) {
            if (d == 0)
                return min < from && from < max;
            const long long s = d > 0 ? 1 : -1;
            const long long n1 = (min - from) * s, n2 = (max - from) * s;
            lo = std::max(lo, std::min(n1, n2));
            hi = std::min(hi, std::max(n1, n2));
            return true;
        };
        if (!axis(e.a.x, dx, b.x1, b.x2) || !axis(e.a.y, dy, b.y1, b.y2))
            return false;
        return lo < hi && lo < k && hi > 0;
    }

    std::vector<Edge> m_edges;
    std::unique_ptr<BoxGrid> m_grid;
};

// Past this many vertices a polygon is judged piece by piece.
constexpr std::size_t kPiecewiseVertices = 64;

// Whether a rectangle part surely shares area with a polygon: the middle of
// the part's box cut to the polygon's box lies inside the polygon at least
// two units from its every edge, and from the cut box's sides (so from the
// part's). A disc of that size inside both survives any set's rounding,
// which moves edges by less than a unit. Cutting a polygon of thousands of
// holes into pieces, or a small one and the part into a set, costs far more
// than this look at its edges, and the first part sharing its box usually
// settles its id. False when that is not shown (the caller judges by pieces
// or by the set). polyBox is the polygon's box: cut to it, a long wire over
// a small corner of a polygon is asked about that corner.
bool rectangleMiddleInside(const PartInfo& part, const Polygon& poly, const geom_Rect& polyBox)
{
    if (!partIsBox(part))
        return false;
    const geom_Rect b{std::max(part.box.x1, polyBox.x1), std::max(part.box.y1, polyBox.y1),
                      std::min(part.box.x2, polyBox.x2), std::min(part.box.y2, polyBox.y2)};
    if ((long long)b.x2 - b.x1 < 4 || (long long)b.y2 - b.y1 < 4)
        return false;
    const double mx = 0.5 * ((double)b.x1 + b.x2), my = 0.5 * ((double)b.y1 + b.y2);
    constexpr double kMargin = 2;
    auto farFromEdges = [&](const Ring& ring) {
        for (std::size_t i = 0; i < ring.size(); ++i) {
            const geom_Point& a = ring[i];
            const geom_Point& c = ring[(i + 1) % ring.size()];
            if (std::min<double>(a.x, c.x) - kMargin >= mx || std::max<double>(a.x, c.x) + kMargin <= mx ||
                std::min<double>(a.y, c.y) - kMargin >= my || std::max<double>(a.y, c.y) + kMargin <= my)
                continue;
            const double dx = double(c.x) - a.x, dy = double(c.y) - a.y;
            const double px = mx - a.x, py = my - a.y;
            const double len2 = dx * dx + dy * dy;
            const double t = len2 > 0 ? std::clamp((px * dx + py * dy) / len2, 0.0, 1.0) : 0.0;
            const double ex = px - t * dx, ey = py - t * dy;
            if (ex * ex + ey * ey < kMargin * kMargin)
                return false;
        }
        return true;
    };
    if (!farFromEdges(poly.outer))
        return false;
    for (const Ring& h : poly.holes)
        if (!farFromEdges(h))
            return false;
    return covers(signedRings(poly), mx, my);
}

// Which polygon of a region holds a point: the first edge a ray to the right
// meets belongs to it when that edge runs upwards (its interior is on the
// ray's side). Edges sit in an R-tree; the ray is searched in stretches that
// double until an edge is met or the region ends.
class PointLocator {
public:
    explicit PointLocator(const Region& region)
    {
        std::vector<AttrEntry> entries;
        long long total = 0;
        for (unsigned i = 0; i < region.size(); ++i) {
            auto add = [&](const Ring& r) {
                for (std::size_t k = 0; k < r.size(); ++k) {
                    const geom_Point& a = r[k];
                    const geom_Point& b = r[(k + 1) % r.size()];
                    if (a.y == b.y)
                        continue;
                    entries.emplace_back(attrBox(geom_Rect{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x),
                                                         std::max(a.y, b.y)}),
                                         unsigned(m_edges.size()));
                    m_edges.push_back({a, b, i});
                    total += std::abs((long long)b.y - a.y) + std::abs((long long)b.x - a.x);
                    m_right = std::max(m_right, (double)std::max(a.x, b.x));
                }
            };
            add(region[i].outer);
            for (const auto& h : region[i].holes)
                add(h);
        }
        m_step = m_edges.empty() ? 1.0 : std::max(1.0, 4.0 * double(total) / double(m_edges.size()));
        m_tree = AttrTree(entries.begin(), entries.end());
    }

    // The polygon holding (qx, qy), or -1. qy must not be a vertex's y.
    long long locate(double qx, double qy) const
    {
        std::vector<AttrEntry> hits;
        for (double reach = m_step; qx < m_right + 1; reach *= 2) {
            hits.clear();
            double end = std::min(qx + reach, m_right + 1);
            m_tree.query(bgi::intersects(AttrBox(AttrPoint(qx, qy), AttrPoint(end, qy))), std::back_inserter(hits));
            double best = 0;
            const Edge* hit = nullptr;
            for (const auto& h : hits) {
                const Edge& e = m_edges[h.second];
                double lo = std::min(e.a.y, e.b.y), hi = std::max(e.a.y, e.b.y);
                if (qy <= lo || qy >= hi)
                    continue;
                double x = e.a.x + (qy - e.a.y) * (double(e.b.x) - e.a.x) / (double(e.b.y) - e.a.y);
                if (x <= qx || x > end)
                    continue;
                if (!hit || x < best) {
                    best = x;
                    hit = &e;
                }
            }
            if (hit)
                return hit->b.y > hit->a.y ? (long long)hit->polygon : -1;
            if (end >= m_right + 1)
                break;
        }
        return -1;
    }

private:
    struct Edge {
        geom_Point a, b;
        unsigned polygon;
    };
    std::vector<Edge> m_edges;
    AttrTree m_tree;
    double m_step = 1;
    double m_right = -1e300;
};

// Which polygon of an axis-parallel region holds each of many points, in
// one upward sweep: the vertical edges crossing a point's row sit in a set
// ordered by x, and the first one to the right of the point decides as the
// ray rule above does. Points must not lie on a vertex row.
std::vector<long long> locateAxisParallel(const Region& region, const std::vector<std::pair<double, double>>& points)
{
    struct Edge {
        int x, lo, hi;
        bool up;
        unsigned polygon;
    };
    std::vector<Edge> edges;
    std::size_t vertices = 0;
    for (const auto& p : region) {
        vertices += p.outer.size();
        for (const auto& h : p.holes)
            vertices += h.size();
    }
    edges.reserve(vertices / 2 + 1);
    for (unsigned i = 0; i < region.size(); ++i) {
        auto add = [&](const Ring& r) {
            for (std::size_t k = 0; k < r.size(); ++k) {
                const geom_Point& a = r[k];
                const geom_Point& b = r[k + 1 == r.size() ? 0 : k + 1];
                if (a.y != b.y)
                    edges.push_back({a.x, std::min(a.y, b.y), std::max(a.y, b.y), b.y > a.y, i});
            }
        };
        add(region[i].outer);
        for (const auto& h : region[i].holes)
            add(h);
    }
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.lo < b.lo; });
    std::vector<unsigned> order(points.size());
    for (unsigned k = 0; k < order.size(); ++k)
        order[k] = k;
    std::sort(order.begin(), order.end(), [&](unsigned a, unsigned b) { return points[a].second < points[b].second; });

    std::vector<long long> home(points.size(), -1);
    std::set<std::pair<int, unsigned>> active; // (x, edge)
    using Expiry = std::pair<int, unsigned>;   // (hi, edge)
    std::priority_queue<Expiry, std::vector<Expiry>, std::greater<Expiry>> expiring;
    std::size_t next = 0;
    for (unsigned k : order) {
        const auto [qx, qy] = points[k];
        for (; next < edges.size() && edges[next].lo < qy; ++next) {
            active.insert({edges[next].x, unsigned(next)});
            expiring.push({edges[next].hi, unsigned(next)});
        }
        while (!expiring.empty() && expiring.top().first < qy) {
            active.erase({edges[expiring.top().second].x, expiring.top().second});
            expiring.pop();
        }
        // The first edge strictly right of qx.
        double right = std::floor(qx) + 1;
        if (right > INT_MAX)
            continue;
        auto it = active.lower_bound({int(right), 0u});
        if (it != active.end() && edges[it->second].up)
            home[k] = edges[it->second].polygon;
    }
    return home;
}

// The owners of many points in a region: one sweep for an axis-parallel
// region, else a ray per point.
std::vector<long long> locateAll(const Region& region, const std::vector<std::pair<double, double>>& points,
                                 const std::vector<char>& wanted, int threads)
{
    if (isManhattan(region)) {
        std::vector<std::pair<double, double>> asked;
        std::vector<std::size_t> at;
        for (std::size_t k = 0; k < points.size(); ++k)
            if (wanted[k])
                asked.push_back(points[k]), at.push_back(k);
        std::vector<long long> found = locateAxisParallel(region, asked);
        std::vector<long long> home(points.size(), -1);
        for (std::size_t k = 0; k < at.size(); ++k)
            home[at[k]] = found[k];
        return home;
    }
    PointLocator locator(region);
    std::vector<long long> home(points.size(), -1);
    parallelFor(points.size(), threads, [&](std::size_t k) {
        if (wanted[k])
            home[k] = locator.locate(points[k].first, points[k].second);
    });
    return home;
}

// Whether the region is in polygonLess order, looked at in stretches on
// the threads (each stretch also against the first polygon of the next).
bool regionSorted(const Region& region, int threads)
{
    constexpr std::size_t stretch = 4096;
    const std::size_t n = region.size(), stretches = (n + stretch - 1) / stretch;
    std::vector<char> sorted(stretches, 1);
    parallelFor(stretches, threads, [&](std::size_t c) {
        const std::size_t end = std::min(n, (c + 1) * stretch + 1);
        for (std::size_t i = c * stretch + 1; i < end && sorted[c]; ++i)
            sorted[c] = !polygonLess(region[i], region[i - 1]);
    }, 1);
    return std::all_of(sorted.begin(), sorted.end(), [](char ok) { return ok != 0; });
}

} // namespace

PartInfo partInfoOf(const geom_EdgeLayer& layer, const geom_EdgeLayer::Part& part, int input, unsigned storage)
{
    PartInfo info;
    info.id = part.id;
    info.net = layer.netOf(part.id);
    info.input = input;
    info.storage = storage;
    for (unsigned ri = part.firstRing; ri <= part.lastRing; ++ri)
        info.rings.push_back(ringOf(layer, layer.rings()[ri]));
    info.box = ringsBox(info.rings);
    return info;
}

Parts partsOf(const geom_EdgeLayer& layer, int input)
{
    Parts out;
    out.reserve(layer.parts().size());
    unsigned storage = 0;
    for (const auto& part : layer.parts())
        out.push_back(partInfoOf(layer, part, input, storage++));
    return out;
}

std::vector<SignedRing> signedRings(const PartInfo& part)
{
    std::vector<SignedRing> rings;
    for (std::size_t i = 0; i < part.rings.size(); ++i)
        rings.push_back({part.rings[i].data(), part.rings[i].size(), i == 0 ? 1 : -1});
    return rings;
}

std::vector<SignedRing> signedRings(const Polygon& polygon)
{
    std::vector<SignedRing> rings;
    rings.push_back({polygon.outer.data(), polygon.outer.size(), 1});
    for (const auto& h : polygon.holes)
        rings.push_back({h.data(), h.size(), -1});
    return rings;
}

geom_Rect boxOf(const Polygon& polygon)
{
    return ringBox(polygon.outer);
}

namespace {

// A layer in region form: each part is its own polygon, canonical, with its
// own id and net when `ids` (parts without area dropped).
Polygon partTakenAsItIs(const geom_EdgeLayer& layer, const geom_EdgeLayer::Part& part, bool ids)
{
    Polygon poly = polygonOfPart(layer, part);
    if (ids && !poly.outer.empty()) {
        poly.id = part.id;
        poly.net = layer.netOf(part.id);
    }
    return poly;
}

} // namespace

Region mergedRegion(const geom_EdgeLayer& layer, bool ids, int threads)
{
    checkCoordinates(layer, threads);
    if (takenAsItIs(layer)) {
        // Made on the threads into each part's slot, the empty ones dropped
        // after in part order.
        const auto& parts = layer.parts();
        Region out(parts.size());
        parallelFor(parts.size(), threads, [&](std::size_t k) { out[k] = partTakenAsItIs(layer, parts[k], ids); },
                    1024);
        out.erase(std::remove_if(out.begin(), out.end(), [](const Polygon& p) { return p.outer.empty(); }),
                  out.end());
        if (!regionSorted(out, threads))
            sortRegion(out, threads);
        return out;
    }
    return mergedParts(layer, isManhattan(layer, threads), ids, threads);
}

RegionStore mergedStore(const geom_EdgeLayer& layer, bool ids, int threads)
{
    checkCoordinates(layer, threads);
    if (takenAsItIs(layer)) {
        const auto& parts = layer.parts();
        return storeOfItems(parts.size(), threads, [&](std::size_t k, Region& into) {
            Polygon poly = partTakenAsItIs(layer, parts[k], ids);
            if (!poly.outer.empty())
                into.push_back(std::move(poly));
        });
    }
    return mergedPartsStore(layer, isManhattan(layer, threads), ids, threads);
}

void attributeByParts(Region& result, const std::vector<const Parts*>& inputs, int threads)
{
    if (result.empty())
        return;
    std::vector<const PartInfo*> parts = ordered(inputs);
    // Points inside each part, one per piece of its area: a box or a simple
    // ring is one piece; a part with holes or a ring that touches itself may
    // fall apart, so its own region gives a point per polygon.
    std::vector<std::vector<std::pair<double, double>>> inner(parts.size());
    parallelFor(parts.size(), threads, [&](std::size_t k) {
        const PartInfo& part = *parts[k];
        // A box needs no search for a point inside it: half a unit above its
        // bottom edge, midway across (never a vertex row of the result).
        const geom_Rect& b = part.box;
        bool box = part.rings.size() == 1 && part.rings[0].size() == 4 && b.x2 > b.x1 && b.y2 > b.y1;
        for (std::size_t i = 0; box && i < 4; ++i) {
            const geom_Point& p = part.rings[0][i];
            const geom_Point& q = part.rings[0][(i + 1) % 4];
            box = (p.x == q.x) != (p.y == q.y);
        }
        double qx = 0, qy = 0;
        if (box) {
            inner[k].emplace_back((double(b.x1) + b.x2) / 2, b.y1 + 0.5);
        } else if (part.rings.size() == 1 && ringIsSimple(part.rings[0].data(), part.rings[0].size())) {
            if (interiorPoint(signedRings(part), qx, qy))
                inner[k].emplace_back(qx, qy);
        } else if (!std::all_of(part.rings.begin(), part.rings.end(), ringManhattan) &&
                   shapesReading().takeStanding && holedPartStands(part.rings)) {
            // The one polygon its own set would resolve it to.
            if (interiorPoint(signedRings(standingPolygon(part.rings)), qx, qy))
                inner[k].emplace_back(qx, qy);
        } else {
            const bool manhattan = std::all_of(part.rings.begin(), part.rings.end(), ringManhattan);
            Shapes own(manhattan);
            for (std::size_t i = 0; i < part.rings.size(); ++i)
                own.addRing(part.rings[i].data(), part.rings[i].size(), i != 0);
            for (const auto& piece : own.region())
                if (interiorPoint(signedRings(piece), qx, qy))
                    inner[k].emplace_back(qx, qy);
        }
    });
    std::vector<std::pair<double, double>> points;
    std::vector<std::size_t> partOf;
    for (std::size_t k = 0; k < parts.size(); ++k)
        for (const auto& q : inner[k])
            points.push_back(q), partOf.push_back(k);
    std::vector<char> wanted(points.size(), 1);
    std::vector<long long> home = locateAll(result, points, wanted, threads);
    std::vector<Choice> choices(result.size());
    for (std::size_t i = 0; i < points.size(); ++i)
        if (home[i] >= 0)
            choices[std::size_t(home[i])].add(*parts[partOf[i]]);
    for (std::size_t i = 0; i < result.size(); ++i)
        choices[i].apply(result[i]);
}

void attributeByLocation(Region& pieces, const Region& owners, int threads)
{
    if (pieces.empty() || owners.empty())
        return;
    std::vector<AttrEntry> entries;
    for (unsigned i = 0; i < owners.size(); ++i)
        entries.emplace_back(attrBox(boxOf(owners[i])), i);
    AttrTree tree(entries.begin(), entries.end());
    std::vector<std::pair<double, double>> points(pieces.size());
    std::vector<char> wanted(pieces.size(), 0);
    parallelFor(pieces.size(), threads, [&](std::size_t k) {
        wanted[k] = interiorPoint(signedRings(pieces[k]), points[k].first, points[k].second);
    });
    std::vector<long long> home = locateAll(owners, points, wanted, threads);
    parallelFor(pieces.size(), threads, [&](std::size_t k) {
        Polygon& piece = pieces[k];
        if (home[k] >= 0) {
            piece.id = owners[std::size_t(home[k])].id;
            piece.net = owners[std::size_t(home[k])].net;
            return;
        }
        std::vector<AttrEntry> hits;
        tree.query(bgi::intersects(attrBox(boxOf(piece))), std::back_inserter(hits));
        std::sort(hits.begin(), hits.end(), [](const AttrEntry& a, const AttrEntry& b) { return a.second < b.second; });
        if (hits.empty())
            return;
        // Points that lie inside the piece: one well inside, its centroid,
        // then its vertices pulled a little towards the centroid. Pieces cut
        // from slanted regions may stray from their owner by rounding, so
        // the first of these inside an owner decides.
        std::vector<std::pair<double, double>> probes;
        double cx = 0, cy = 0;
        for (const auto& p : piece.outer)
            cx += p.x, cy += p.y;
        cx /= double(piece.outer.size()), cy /= double(piece.outer.size());
        probes.emplace_back(cx, cy);
        for (const auto& p : piece.outer)
            probes.emplace_back(p.x + (cx - p.x) * 0.25, p.y + (cy - p.y) * 0.25);
        for (const auto& [px, py] : probes)
            for (const auto& hit : hits)
                if (covers(signedRings(owners[hit.second]), px, py)) {
                    piece.id = owners[hit.second].id;
                    piece.net = owners[hit.second].net;
                    return;
                }
        piece.id = owners[hits.front().second].id;
        piece.net = owners[hits.front().second].net;
    });
}

namespace {

// Boxes that only touch share no area.
bool boxesShareArea(const geom_Rect& a, const geom_Rect& b)
{
    return std::min(a.x2, b.x2) > std::max(a.x1, b.x1) && std::min(a.y2, b.y2) > std::max(a.y1, b.y1);
}

// One polygon's choice among the parts whose boxes share area with its box,
// handed over in the order that decides (partAt(0), partAt(1), ...): the
// first part sharing area with it, then, while no net is known, the parts
// with nets.
template <class PartAt>
Choice chooseByOverlap(const Polygon& poly, const geom_Rect& box, std::size_t count, PartAt partAt)
{
    Choice choice;
    if (count == 0)
        return choice;
    double qx = 0, qy = 0;
    bool haveQ = interiorPoint(signedRings(poly), qx, qy);
    std::size_t vertices = poly.outer.size();
    for (const auto& h : poly.holes)
        vertices += h.size();
    // Whether every edge runs at a multiple of 45 degrees, once asked.
    int straightOrSlanted = vertices > kPiecewiseVertices ? octilinear(poly) : -1;
    bool piecewise = vertices > kPiecewiseVertices && straightOrSlanted;
    std::unique_ptr<PolygonPieces> pieces;
    std::unique_ptr<PolygonEdges> edges;
    for (std::size_t c = 0; c < count; ++c) {
        const PartInfo& part = partAt(c);
        if (choice.chosen && (choice.net || !part.net))
            continue; // cannot change the outcome
        bool contributes = haveQ && covers(signedRings(part), qx, qy);
        if (!contributes && haveQ && !piecewise && apartForCertain(part, poly))
            continue;
        if (!contributes && piecewise && rectangleMiddleInside(part, poly, box))
            contributes = true;
        else if (!contributes && piecewise && partIsBox(part)) {
            if (!edges)
                edges = std::make_unique<PolygonEdges>(poly);
            const int local = edges->boxShares(part, poly);
            if (local < 0) {
                if (!pieces)
                    pieces = std::make_unique<PolygonPieces>(poly);
                contributes = pieces->overlaps(part);
            } else {
                contributes = local > 0;
            }
        } else if (!contributes && piecewise) {
            if (!pieces)
                pieces = std::make_unique<PolygonPieces>(poly);
            contributes = pieces->overlaps(part);
        } else if (!contributes) {
            if (straightOrSlanted < 0)
                straightOrSlanted = octilinear(poly);
            contributes = (straightOrSlanted && rectangleMiddleInside(part, poly, box)) || overlapsExactly(part, poly);
        }
        if (contributes)
            choice.add(part);
        if (choice.settled())
            break;
    }
    return choice;
}

} // namespace

void attributeByOverlap(Region& result, const std::vector<const Parts*>& inputs, int threads)
{
    if (result.empty())
        return;
    std::vector<const PartInfo*> parts = ordered(inputs);
    // A few parts (a group's) are looked through one by one: a tree would
    // cost more to build than it saves.
    constexpr std::size_t kScanned = 32;
    const bool scan = parts.size() <= kScanned;
    std::vector<AttrEntry> entries;
    for (unsigned k = 0; !scan && k < parts.size(); ++k)
        if (parts[k]->box.x1 <= parts[k]->box.x2)
            entries.emplace_back(attrBox(parts[k]->box), k);
    AttrTree tree(entries.begin(), entries.end());
    std::vector<Choice> choices(result.size());
    parallelFor(result.size(), threads, [&](std::size_t i) {
        const Polygon& poly = result[i];
        geom_Rect box = boxOf(poly);
        std::vector<unsigned> candidates;
        if (scan) {
            for (unsigned k = 0; k < parts.size(); ++k)
                if (boxesShareArea(parts[k]->box, box))
                    candidates.push_back(k);
        } else {
            std::vector<AttrEntry> hits;
            tree.query(bgi::intersects(attrBox(box)), std::back_inserter(hits));
            for (const auto& hit : hits)
                if (boxesShareArea(parts[hit.second]->box, box))
                    candidates.push_back(hit.second);
            std::sort(candidates.begin(), candidates.end());
        }
        choices[i] = chooseByOverlap(poly, box, candidates.size(),
                                     [&](std::size_t c) -> const PartInfo& { return *parts[candidates[c]]; });
    });
    for (std::size_t i = 0; i < result.size(); ++i)
        choices[i].apply(result[i]);
}

namespace {

GridBoxes ownerBoxes(const Parts& parts)
{
    GridBoxes boxes(parts.size());
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const geom_Rect& b = parts[k].box;
        // A part without points lies nowhere: filed at the far corner, and
        // never taken (its box is empty).
        boxes[k] = b.x1 <= b.x2 ? GridBox{b.x1, b.y1, b.x2, b.y2} : GridBox{INT_MAX, INT_MAX, INT_MAX, INT_MAX};
    }
    return boxes;
}

} // namespace

OverlapOwners::OverlapOwners(const Parts& parts, int threads)
    : m_parts(parts), m_rank(parts.size()), m_grid(ownerBoxes(parts), 1, threads)
{
    std::vector<unsigned> order(parts.size());
    for (unsigned k = 0; k < order.size(); ++k)
        order[k] = k;
    std::sort(order.begin(), order.end(), [&](unsigned a, unsigned b) {
        const PartInfo &p = parts[a], &q = parts[b];
        return std::tie(p.input, p.id, p.storage, a) < std::tie(q.input, q.id, q.storage, b);
    });
    for (unsigned r = 0; r < order.size(); ++r)
        m_rank[order[r]] = r;
}

void OverlapOwners::meeting(const geom_Rect& box, std::vector<unsigned>& out) const
{
    m_grid.query(box.x1, box.y1, box.x2, box.y2, out);
}

void OverlapOwners::attribute(Region& polys, int threads) const
{
    std::vector<Choice> choices(polys.size());
    parallelFor(polys.size(), threads, [&](std::size_t i) {
        const Polygon& poly = polys[i];
        const geom_Rect box = boxOf(poly);
        std::vector<unsigned> near;
        m_grid.query(box.x1, box.y1, box.x2, box.y2, near);
        std::vector<std::pair<unsigned, unsigned>> candidates; // (rank, part)
        candidates.reserve(near.size());
        for (unsigned k : near)
            if (boxesShareArea(m_parts[k].box, box))
                candidates.emplace_back(m_rank[k], k);
        std::sort(candidates.begin(), candidates.end());
        choices[i] = chooseByOverlap(poly, box, candidates.size(),
                                     [&](std::size_t c) -> const PartInfo& { return m_parts[candidates[c].second]; });
    });
    for (std::size_t i = 0; i < polys.size(); ++i)
        choices[i].apply(polys[i]);
}

} // namespace prism_detail
