#include "geom_Relation.h"

#include "geom_Attribution.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace prism_detail {

namespace {

__int128 turnOf(const geom_Point& o, const geom_Point& a, const geom_Point& b)
{
    return __int128(a.x - (long long)o.x) * (b.y - (long long)o.y) -
           __int128(a.y - (long long)o.y) * (b.x - (long long)o.x);
}

int sgn(__int128 v)
{
    return v > 0 ? 1 : v < 0 ? -1 : 0;
}

bool within(const geom_Point& p, const geom_Point& q, const geom_Point& r)
{
    return std::min(p.x, q.x) <= r.x && r.x <= std::max(p.x, q.x) && std::min(p.y, q.y) <= r.y &&
           r.y <= std::max(p.y, q.y);
}

// A plain rectangle's boundary as its canonical polygon has it: from the
// lowest corner, interior on the left.
std::array<RelationPart::Edge, 4> boxEdges(const geom_Rect& b)
{
    const geom_Point p0{b.x1, b.y1}, p1{b.x2, b.y1}, p2{b.x2, b.y2}, p3{b.x1, b.y2};
    return {RelationPart::Edge{p0, p1}, RelationPart::Edge{p1, p2}, RelationPart::Edge{p2, p3},
            RelationPart::Edge{p3, p0}};
}

Shapes shapesOf(const RelationPart& p, bool manhattan)
{
    Shapes s(manhattan);
    if (!p.outline) {
        Polygon box;
        box.outer = {{p.box.x1, p.box.y1}, {p.box.x2, p.box.y1}, {p.box.x2, p.box.y2}, {p.box.x1, p.box.y2}};
        s.addPolygon(box);
        return s;
    }
    for (const auto& poly : p.outline->region)
        s.addPolygon(poly);
    return s;
}

// Whether the part is one ring of exactly four distinct corners (repeats
// aside) of a box with area; its box is then set.
bool plainRectangle(const geom_EdgeLayer& layer, const geom_EdgeLayer::Part& part, RelationPart& rp)
{
    if (part.firstRing != part.lastRing)
        return false;
    const auto& ring = layer.rings()[part.firstRing];
    // Up to five points, repeats in a row dropped: a closing repeat of the
    // first may follow the fourth.
    geom_Point corner[5];
    int n = 0;
    for (unsigned i = ring.first; i <= ring.last; ++i) {
        const geom_Point p{layer.x[i], layer.y[i]};
        if (n > 0 && corner[n - 1].x == p.x && corner[n - 1].y == p.y)
            continue;
        if (n == 5)
            return false;
        corner[n++] = p;
    }
    if (n == 5 && corner[4].x == corner[0].x && corner[4].y == corner[0].y)
        n = 4;
    if (n != 4)
        return false;
    const int x1 = std::min({corner[0].x, corner[1].x, corner[2].x, corner[3].x});
    const int x2 = std::max({corner[0].x, corner[1].x, corner[2].x, corner[3].x});
    const int y1 = std::min({corner[0].y, corner[1].y, corner[2].y, corner[3].y});
    const int y2 = std::max({corner[0].y, corner[1].y, corner[2].y, corner[3].y});
    if (x1 == x2 || y1 == y2)
        return false;
    for (int i = 0; i < 4; ++i) {
        const geom_Point& a = corner[i];
        const geom_Point& b = corner[(i + 1) % 4];
        // Each step moves along one axis between the two extremes: the four
        // corners of the box, walked around it.
        if ((a.x != x1 && a.x != x2) || (a.y != y1 && a.y != y2) || ((a.x == b.x) == (a.y == b.y)))
            return false;
    }
    // Opposite corners differ in both coordinates: a ring that walks out
    // and back along one side (a spike) has the steps but no area.
    if (corner[0].x == corner[2].x || corner[0].y == corner[2].y || corner[1].x == corner[3].x ||
        corner[1].y == corner[3].y)
        return false;
    rp.box = geom_Rect{x1, y1, x2, y2};
    return true;
}

// Whether an axis-parallel ring is simple by a test that needs no wide
// arithmetic: every edge with length, each turning from its predecessor,
// and no two edges that are not neighbours with boxes that meet (for
// axis-parallel edges, the edges themselves). Such a ring is simple; false
// says nothing (ringIsSimple decides then). Gate and pad shapes come this
// way, a hundred thousand of them in a large layout, and so do the long
// rails with their bars.
bool plainlySimple(const Ring& r)
{
    // Longer rings take the resolving path whatever they are.
    constexpr std::size_t kLongest = 4096;
    const std::size_t n = r.size();
    if (n < 4 || n > kLongest)
        return false;
    struct Span {
        int x1, y1, x2, y2;
        bool vertical;
    };
    // A short ring's edges stay on the stack.
    constexpr std::size_t kShort = 16;
    Span onStack[kShort];
    std::vector<Span> onHeap;
    Span* edges = onStack;
    if (n > kShort) {
        onHeap.resize(n);
        edges = onHeap.data();
    }
    for (std::size_t i = 0; i < n; ++i) {
        const geom_Point& a = r[i];
        const geom_Point& b = r[(i + 1) % n];
        if ((a.x != b.x) == (a.y != b.y))
            return false;
        edges[i] = Span{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y), a.x == b.x};
    }
    for (std::size_t i = 0; i < n; ++i)
        if (edges[i].vertical == edges[(i + 1) % n].vertical)
            return false;
    // Neighbours share their vertex only.
    auto apart = [&](std::size_t e, std::size_t f) {
        return (e + 1) % n == f || (f + 1) % n == e || edges[e].x1 > edges[f].x2 || edges[f].x1 > edges[e].x2 ||
               edges[e].y1 > edges[f].y2 || edges[f].y1 > edges[e].y2;
    };
    if (n <= kShort) {
        for (std::size_t e = 0; e < n; ++e)
            for (std::size_t f = e + 1; f < n; ++f)
                if (!apart(e, f))
                    return false;
        return true;
    }
    // The edges by their least x, swept: an edge meets only those before it
    // that reach its least x. Edges stacked over one stretch of x (a comb)
    // would make the sweep quadratic: past a budget linear in the edges the
    // test gives up, and the general test decides.
    std::size_t budget = 32 * n;
    std::vector<uint32_t> order(n);
    for (std::size_t e = 0; e < n; ++e)
        order[e] = uint32_t(e);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return edges[a].x1 < edges[b].x1; });
    std::vector<uint32_t> active;
    for (uint32_t e : order) {
        const int lo = edges[e].x1;
        active.erase(std::remove_if(active.begin(), active.end(), [&](uint32_t f) { return edges[f].x2 < lo; }),
                     active.end());
        if (active.size() > budget)
            return false;
        budget -= active.size();
        for (uint32_t f : active)
            if (!apart(e, f))
                return false;
        active.push_back(e);
    }
    return true;
}

} // namespace

unsigned Relation::bits() const
{
    unsigned b = 0;
    if (overlap)
        b |= 0x01;
    if (sInO)
        b |= 0x02;
    if (!overlap && meet)
        b |= 0x04;
    if (sharedSame)
        b |= 0x08;
    if (sharedOpp)
        b |= 0x10;
    if (oInS)
        b |= 0x20 | 0x40;
    if (!overlap && meet && !sharedSame && !sharedOpp)
        b |= 0x80;
    return b;
}

RelationPart relationPart(const geom_EdgeLayer& layer, const geom_EdgeLayer::Part& part)
{
    RelationPart rp;
    rp.id = part.id;
    if (plainRectangle(layer, part, rp)) {
        rp.hasArea = rp.manhattan = rp.rect = true;
        return rp;
    }
    rp.outline = std::make_unique<RelationPart::Outline>();
    RelationPart::Outline& ol = *rp.outline;
    rp.box = geom_Rect{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    std::vector<Ring> raw;
    for (unsigned ri = part.firstRing; ri <= part.lastRing; ++ri) {
        const auto& ring = layer.rings()[ri];
        Ring r;
        for (unsigned i = ring.first; i <= ring.last; ++i) {
            r.push_back(geom_Point{layer.x[i], layer.y[i]});
            rp.box.x1 = std::min(rp.box.x1, layer.x[i]), rp.box.y1 = std::min(rp.box.y1, layer.y[i]);
            rp.box.x2 = std::max(rp.box.x2, layer.x[i]), rp.box.y2 = std::max(rp.box.y2, layer.y[i]);
        }
        raw.push_back(std::move(r));
    }
    for (const auto& r : raw)
        for (std::size_t i = 0; i < r.size() && rp.manhattan; ++i) {
            const auto& a = r[i];
            const auto& b = r[(i + 1) % r.size()];
            if (a.x != b.x && a.y != b.y)
                rp.manhattan = false;
        }
    // A simple ring is taken as it is (oriented, repeats and collinear
    // points dropped): exact, where a set operation would put slanted
    // slivers on the lattice. Rings that cross themselves are resolved, and
    // so are parts with holes: a hole may reach the ring, lie outside it or
    // overlap another, and only the area left counts.
    bool simple =
        raw.size() == 1 && ((rp.manhattan && plainlySimple(raw[0])) || ringIsSimple(raw[0].data(), raw[0].size()));
    if (simple) {
        Polygon poly;
        poly.outer = raw[0];
        for (std::size_t i = 1; i < raw.size(); ++i)
            poly.holes.push_back(raw[i]);
        canonicalPolygon(poly);
        if (!poly.outer.empty()) {
            rp.rect = raw.size() == 1 && rp.manhattan && poly.outer.size() == 4;
            ol.region.push_back(std::move(poly));
        }
    } else {
        Shapes s(rp.manhattan);
        for (std::size_t i = 0; i < raw.size(); ++i)
            s.addRing(raw[i].data(), raw[i].size(), i != 0);
        ol.region = s.region();
    }
    rp.hasArea = !ol.region.empty();
    auto addRing = [&](const Ring& r, bool closed) {
        std::size_t n = r.size();
        std::size_t edges = closed ? n : (n >= 2 ? n - 1 : 0);
        for (std::size_t i = 0; i < edges; ++i) {
            const auto& a = r[i];
            const auto& b = r[(i + 1) % n];
            if (a.x == b.x && a.y == b.y)
                continue;
            if (std::abs((long long)b.x - a.x) <= std::abs((long long)b.y - a.y))
                ol.edges.push_back({a, b});
            else
                ol.flatEdges.push_back({a, b});
        }
    };
    if (rp.hasArea) {
        for (const auto& poly : ol.region) {
            addRing(poly.outer, true);
            for (const auto& h : poly.holes)
                addRing(h, true);
        }
    } else {
        for (const auto& r : raw)
            addRing(r, r.size() >= 3);
    }
    std::sort(ol.edges.begin(), ol.edges.end(), [](const RelationPart::Edge& a, const RelationPart::Edge& b) {
        return std::min(a.a.x, a.b.x) < std::min(b.a.x, b.b.x);
    });
    std::sort(ol.flatEdges.begin(), ol.flatEdges.end(), [](const RelationPart::Edge& a, const RelationPart::Edge& b) {
        return std::min(a.a.y, a.b.y) < std::min(b.a.y, b.b.y);
    });
    for (const auto& e : ol.edges)
        ol.widest = std::max(ol.widest, std::abs(e.b.x - e.a.x));
    for (const auto& e : ol.flatEdges)
        ol.tallest = std::max(ol.tallest, std::abs(e.b.y - e.a.y));
    // Below this many edges a walk over the rings is as quick.
    constexpr std::size_t kLocatedEdges = 64;
    if (rp.hasArea && ol.edges.size() + ol.flatEdges.size() > kLocatedEdges) {
        ol.located = true;
        std::vector<int> extents;
        for (const auto* list : {&ol.edges, &ol.flatEdges})
            for (const auto& e : *list)
                if (e.a.x != e.b.x) {
                    ol.spans.push_back(e);
                    extents.push_back(std::abs(e.b.x - e.a.x));
                }
        if (!extents.empty()) {
            std::nth_element(extents.begin(), extents.begin() + extents.size() / 2, extents.end());
            const long long limit = 4LL * extents[extents.size() / 2];
            ol.spanLimit = int(std::min<long long>(limit, INT_MAX));
        }
        auto longer = [&](const RelationPart::Edge& e) { return std::abs((long long)e.b.x - e.a.x) > ol.spanLimit; };
        std::copy_if(ol.spans.begin(), ol.spans.end(), std::back_inserter(ol.longSpans), longer);
        ol.spans.erase(std::remove_if(ol.spans.begin(), ol.spans.end(), longer), ol.spans.end());
        std::sort(ol.spans.begin(), ol.spans.end(), [](const RelationPart::Edge& a, const RelationPart::Edge& b) {
            return std::min(a.a.x, a.b.x) < std::min(b.a.x, b.b.x);
        });
    }
    return rp;
}

namespace {

// Where boundary edge e of one part meets edge f of the other. Every test
// here reads the same with e and f swapped, so either part may be the one
// whose edges are walked.
void meetEdges(const RelationPart::Edge& e, const RelationPart::Edge& f, Relation& rel, bool& properCross)
{
    int d1 = sgn(turnOf(e.a, e.b, f.a)), d2 = sgn(turnOf(e.a, e.b, f.b));
    int d3 = sgn(turnOf(f.a, f.b, e.a)), d4 = sgn(turnOf(f.a, f.b, e.b));
    if (d1 == 0 && d2 == 0) {
        // Collinear: shared length or a touching point.
        long long dx = (long long)e.b.x - e.a.x, dy = (long long)e.b.y - e.a.y;
        auto t = [&](const geom_Point& p) { return __int128(p.x - (long long)e.a.x) * dx + __int128(p.y - (long long)e.a.y) * dy; };
        __int128 len = __int128(dx) * dx + __int128(dy) * dy;
        __int128 f1 = t(f.a), f2 = t(f.b);
        __int128 lo = std::max<__int128>(0, std::min(f1, f2)), hi = std::min<__int128>(len, std::max(f1, f2));
        if (lo < hi) {
            rel.meet = true;
            long long fdx = (long long)f.b.x - f.a.x, fdy = (long long)f.b.y - f.a.y;
            if (__int128(dx) * fdx + __int128(dy) * fdy > 0)
                rel.sharedSame = true;
            else
                rel.sharedOpp = true;
        } else if (lo == hi) {
            rel.meet = true;
        }
        return;
    }
    if (d1 * d2 < 0 && d3 * d4 < 0) {
        rel.meet = true;
        properCross = true;
        return;
    }
    if ((d1 == 0 && within(e.a, e.b, f.a)) || (d2 == 0 && within(e.a, e.b, f.b)) ||
        (d3 == 0 && within(f.a, f.b, e.a)) || (d4 == 0 && within(f.a, f.b, e.b)))
        rel.meet = true;
}

// Meets e with every edge of o whose box touches e's, found by the lists'
// sort orders: edges no further left (lower) than e's start minus o's widest
// (tallest) edge. A plain rectangle's four edges are all looked at.
void meetPart(const RelationPart::Edge& e, const RelationPart& o, Relation& rel, bool& properCross)
{
    const int ex1 = std::min(e.a.x, e.b.x), ex2 = std::max(e.a.x, e.b.x);
    const int ey1 = std::min(e.a.y, e.b.y), ey2 = std::max(e.a.y, e.b.y);
    auto apart = [&](const RelationPart::Edge& f) {
        return std::max(f.a.x, f.b.x) < ex1 || std::min(f.a.x, f.b.x) > ex2 || std::max(f.a.y, f.b.y) < ey1 ||
               std::min(f.a.y, f.b.y) > ey2;
    };
    if (!o.outline) {
        for (const auto& f : boxEdges(o.box))
            if (!apart(f))
                meetEdges(e, f, rel, properCross);
        return;
    }
    const RelationPart::Outline& ol = *o.outline;
    const long long fromX = (long long)ex1 - ol.widest;
    auto first = std::lower_bound(ol.edges.begin(), ol.edges.end(), fromX, [](const RelationPart::Edge& f, long long x) {
        return std::min(f.a.x, f.b.x) < x;
    });
    for (auto it = first; it != ol.edges.end() && std::min(it->a.x, it->b.x) <= ex2; ++it)
        if (!apart(*it))
            meetEdges(e, *it, rel, properCross);
    const long long fromY = (long long)ey1 - ol.tallest;
    auto firstFlat = std::lower_bound(ol.flatEdges.begin(), ol.flatEdges.end(), fromY,
                                      [](const RelationPart::Edge& f, long long y) { return std::min(f.a.y, f.b.y) < y; });
    for (auto it = firstFlat; it != ol.flatEdges.end() && std::min(it->a.y, it->b.y) <= ey2; ++it)
        if (!apart(*it))
            meetEdges(e, *it, rel, properCross);
}

// Two plain rectangles: every bit follows from the boxes, with no edge
// walked. Both boundaries run with the interior on the left, so sides on the
// same line share their direction when both are left (right, lower, upper)
// sides, and run against each other otherwise. The boundaries meet when the
// closed boxes do, unless one lies strictly inside the other.
Relation boxRelation(const geom_Rect& a, const geom_Rect& b)
{
    Relation rel;
    const int x1 = std::max(a.x1, b.x1), x2 = std::min(a.x2, b.x2);
    const int y1 = std::max(a.y1, b.y1), y2 = std::min(a.y2, b.y2);
    if (x1 > x2 || y1 > y2)
        return rel;
    rel.overlap = x1 < x2 && y1 < y2;
    rel.sInO = rel.overlap && a.x1 >= b.x1 && a.y1 >= b.y1 && a.x2 <= b.x2 && a.y2 <= b.y2;
    rel.oInS = rel.overlap && b.x1 >= a.x1 && b.y1 >= a.y1 && b.x2 <= a.x2 && b.y2 <= a.y2;
    const bool aWithin = a.x1 > b.x1 && a.x2 < b.x2 && a.y1 > b.y1 && a.y2 < b.y2;
    const bool bWithin = b.x1 > a.x1 && b.x2 < a.x2 && b.y1 > a.y1 && b.y2 < a.y2;
    rel.meet = !aWithin && !bWithin;
    if (y1 < y2) {
        rel.sharedSame = a.x1 == b.x1 || a.x2 == b.x2;
        rel.sharedOpp = a.x1 == b.x2 || a.x2 == b.x1;
    }
    if (x1 < x2) {
        rel.sharedSame = rel.sharedSame || a.y1 == b.y1 || a.y2 == b.y2;
        rel.sharedOpp = rel.sharedOpp || a.y1 == b.y2 || a.y2 == b.y1;
    }
    return rel;
}

} // namespace

bool insidePart(const RelationPart& p, const geom_Point& q)
{
    if (q.x < p.box.x1 || q.x > p.box.x2 || q.y < p.box.y1 || q.y > p.box.y2)
        return false;
    if (!p.outline)
        return q.x > p.box.x1 && q.x < p.box.x2 && q.y > p.box.y1 && q.y < p.box.y2;
    const RelationPart::Outline& ol = *p.outline;
    if (!ol.located) {
        for (const auto& poly : ol.region)
            if (covers(signedRings(poly), q.x, q.y))
                return true;
        return false;
    }
    // The region's polygons do not overlap and their holes lie inside them,
    // so q is inside when a ray from it upwards crosses the boundary an odd
    // number of times. An edge counts over the half-open x range [left,
    // right); q is on no edge, so it is never level with a crossing.
    bool odd = false;
    auto cross = [&](const RelationPart::Edge& e) {
        const geom_Point& l = e.a.x < e.b.x ? e.a : e.b;
        const geom_Point& r = e.a.x < e.b.x ? e.b : e.a;
        if (q.x < l.x || q.x >= r.x)
            return;
        // Above q: the edge's height at q.x exceeds q.y.
        const __int128 above = __int128((long long)l.y - q.y) * ((long long)r.x - l.x) +
                               __int128((long long)r.y - l.y) * ((long long)q.x - l.x);
        if (above > 0)
            odd = !odd;
    };
    for (const auto& e : ol.longSpans)
        cross(e);
    auto first = std::lower_bound(ol.spans.begin(), ol.spans.end(), (long long)q.x - ol.spanLimit,
                                  [](const RelationPart::Edge& f, long long x) { return std::min(f.a.x, f.b.x) < x; });
    for (auto it = first; it != ol.spans.end() && std::min(it->a.x, it->b.x) <= q.x; ++it)
        cross(*it);
    return odd;
}

Relation relate(const RelationPart& s, const RelationPart& o)
{
    // Cuts against pads and bars, most pairs of a connectivity search.
    if (!s.outline && !o.outline)
        return boxRelation(s.box, o.box);
    Relation rel;
    bool properCross = false;
    // The part with fewer edges is walked, the other searched: a small part
    // against a large one costs the small part's edges times a search.
    const bool sSmaller = s.edgeCount() <= o.edgeCount();
    const RelationPart& walked = sSmaller ? s : o;
    const RelationPart& searched = sSmaller ? o : s;
    if (!walked.outline) {
        for (const auto& e : boxEdges(walked.box))
            meetPart(e, searched, rel, properCross);
    } else {
        for (const auto* list : {&walked.outline->edges, &walked.outline->flatEdges})
            for (const auto& e : *list)
                meetPart(e, searched, rel, properCross);
    }
    if (!s.hasArea || !o.hasArea)
        return rel;
    if (s.rect && o.rect) {
        const geom_Rect& a = s.box;
        const geom_Rect& b = o.box;
        rel.overlap = std::min(a.x2, b.x2) > std::max(a.x1, b.x1) && std::min(a.y2, b.y2) > std::max(a.y1, b.y1);
        rel.sInO = rel.overlap && a.x1 >= b.x1 && a.y1 >= b.y1 && a.x2 <= b.x2 && a.y2 <= b.y2;
        rel.oInS = rel.overlap && b.x1 >= a.x1 && b.y1 >= a.y1 && b.x2 <= a.x2 && b.y2 <= a.y2;
        return rel;
    }
    if (properCross) {
        // Crossing boundaries: the interiors overlap and neither holds the other.
        rel.overlap = true;
        return rel;
    }
    if (!rel.meet) {
        // Apart, or one strictly inside the other: a vertex decides.
        auto countInside = [&](const RelationPart& p, const RelationPart& q) {
            if (!p.outline)
                return insidePart(q, geom_Point{p.box.x1, p.box.y1}) ? std::size_t(1) : std::size_t(0);
            std::size_t k = 0;
            for (const auto& poly : p.outline->region)
                k += insidePart(q, poly.outer[0]) ? 1 : 0;
            return k;
        };
        auto pieces = [](const RelationPart& p) { return p.outline ? p.outline->region.size() : std::size_t(1); };
        std::size_t sk = countInside(s, o), ok = countInside(o, s);
        rel.overlap = sk > 0 || ok > 0;
        rel.sInO = sk == pieces(s);
        rel.oInS = ok == pieces(o);
        return rel;
    }
    bool manhattan = s.manhattan && o.manhattan;
    Shapes both = shapesOf(s, manhattan);
    both.intersect(shapesOf(o, manhattan));
    rel.overlap = !both.empty();
    if (rel.overlap) {
        Shapes sMinus = shapesOf(s, manhattan);
        sMinus.subtract(shapesOf(o, manhattan));
        rel.sInO = sMinus.empty();
        Shapes oMinus = shapesOf(o, manhattan);
        oMinus.subtract(shapesOf(s, manhattan));
        rel.oInS = oMinus.empty();
    }
    return rel;
}

} // namespace prism_detail
