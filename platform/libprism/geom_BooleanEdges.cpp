#include "geom_Boolean.h"

#include "geom_PolygonReporter.h"
#include "geom_SegmentSet.h"
#include "geom_Shapes.h"

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include <algorithm>
#include <numeric>

using namespace prism_detail;

namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using BgPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using BgBox = bg::model::box<BgPoint>;
using Entry = std::pair<BgBox, unsigned>;

struct Edge {
    geom_Point a, b;
};

__int128 cross(long long ox, long long oy, long long ax, long long ay, long long bx, long long by)
{
    return __int128(ax - ox) * (by - oy) - __int128(ay - oy) * (bx - ox);
}

BgBox boxOf(long long x1, long long y1, long long x2, long long y2)
{
    return BgBox(BgPoint(double(std::min(x1, x2)), double(std::min(y1, y2))),
                 BgPoint(double(std::max(x1, x2)), double(std::max(y1, y2))));
}

// Rounds num / den to the nearest integer, halves away from zero.
__int128 roundDiv(__int128 num, __int128 den)
{
    if (den < 0)
        num = -num, den = -den;
    __int128 q = num >= 0 ? (2 * num + den) / (2 * den) : -((-2 * num + den) / (2 * den));
    return q;
}

} // namespace

geom_EdgeLayer* geom_Boolean::DirectedEdges(const geom_EdgeLayer* layer, geom_SegmentSet& edges)
{
    needs(layer, "layer");
    geom_PolygonReporter collector(layer->layer, false, 0, false);
    Merge(layer, &collector, true, nullptr);
    geom_EdgeLayer* merged = collector.getBaseLayer();
    edges.addSegments(merged);
    edges.normalise();
    return merged;
}

void geom_Boolean::GetEdge(const geom_SegmentSet& edges, const geom_EdgeLayer*, const geom_EdgeLayer* polygons,
                           geom_EdgeRelation relation, geom_SegmentSet& result)
{
    needs(polygons, "layer");
    checkCoordinates(*polygons);
    Shapes shapes(isManhattan(*polygons));
    shapes.addLayer(*polygons);
    Region region = shapes.region();
    std::vector<Edge> boundary;
    for (const auto& poly : region) {
        auto add = [&](const Ring& r) {
            for (std::size_t i = 0; i < r.size(); ++i)
                boundary.push_back(Edge{r[i], r[(i + 1) % r.size()]});
        };
        add(poly.outer);
        for (const auto& h : poly.holes)
            add(h);
    }
    std::vector<Entry> entries;
    for (unsigned i = 0; i < boundary.size(); ++i)
        entries.emplace_back(boxOf(boundary[i].a.x, boundary[i].a.y, boundary[i].b.x, boundary[i].b.y), i);
    bgi::rtree<Entry, bgi::quadratic<16>> tree(entries.begin(), entries.end());

    // Coverage at a point given doubled, exactly: the winding number summed
    // over the canonical rings (outer counter-clockwise, holes clockwise),
    // from the boundary edges a ray to the right meets.
    double right = 0;
    for (const auto& e : boundary)
        right = std::max(right, double(std::max(e.a.x, e.b.x)));
    std::vector<Entry> crossing;
    auto inside2 = [&](long long qx, long long qy) {
        crossing.clear();
        double y = double(qy) / 2;
        tree.query(bgi::intersects(BgBox(BgPoint(double(qx) / 2, y), BgPoint(std::max(right, double(qx) / 2), y))),
                   std::back_inserter(crossing));
        int coverage = 0;
        for (const auto& hit : crossing) {
            const Edge& e = boundary[hit.second];
            long long ax = 2LL * e.a.x, ay = 2LL * e.a.y, bx = 2LL * e.b.x, by = 2LL * e.b.y;
            __int128 left = cross(ax, ay, bx, by, qx, qy);
            if (ay <= qy) {
                if (by > qy && left > 0)
                    ++coverage;
            } else if (by <= qy && left < 0) {
                --coverage;
            }
        }
        return coverage > 0;
    };

    auto keep = [relation](geom_EdgeRelation kind) {
        switch (relation) {
        case geom_EdgeRelation::over:
            return kind == geom_EdgeRelation::inside || kind == geom_EdgeRelation::coincident;
        case geom_EdgeRelation::not_over:
            return kind == geom_EdgeRelation::outside || kind == geom_EdgeRelation::butting;
        default:
            return kind == relation;
        }
    };

    for (const auto& s : edges.segments()) {
        long long dx = (long long)s.x2 - s.x1, dy = (long long)s.y2 - s.y1;
        long long steps = std::gcd(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
        if (steps == 0)
            continue;
        long long ux = dx / steps, uy = dy / steps;
        std::vector<long long> cuts{0, steps};
        std::vector<Entry> hits;
        tree.query(bgi::intersects(boxOf(s.x1, s.y1, s.x2, s.y2)), std::back_inserter(hits));
        std::vector<unsigned> collinear;
        for (const auto& hit : hits) {
            const Edge& f = boundary[hit.second];
            __int128 c1 = cross(s.x1, s.y1, s.x2, s.y2, f.a.x, f.a.y);
            __int128 c2 = cross(s.x1, s.y1, s.x2, s.y2, f.b.x, f.b.y);
            if (c1 == 0 && c2 == 0) {
                collinear.push_back(hit.second);
                for (const geom_Point& p : {f.a, f.b}) {
                    __int128 t = __int128(p.x - (long long)s.x1) * ux + __int128(p.y - (long long)s.y1) * uy;
                    __int128 k = t / (__int128(ux) * ux + __int128(uy) * uy);
                    if (k > 0 && k < steps)
                        cuts.push_back((long long)k);
                }
                continue;
            }
            // Crossing or touching: where along s, rounded to s's lattice.
            long long fx = (long long)f.b.x - f.a.x, fy = (long long)f.b.y - f.a.y;
            __int128 den = __int128(dx) * fy - __int128(dy) * fx;
            if (den == 0)
                continue;
            __int128 num = __int128(f.a.x - (long long)s.x1) * fy - __int128(f.a.y - (long long)s.y1) * fx;
            __int128 numF = __int128(f.a.x - (long long)s.x1) * dy - __int128(f.a.y - (long long)s.y1) * dx;
            // 0 <= num/den <= 1 and 0 <= numF/den <= 1: the segments meet.
            auto between = [&](__int128 n) { return den > 0 ? (n >= 0 && n <= den) : (n <= 0 && n >= den); };
            if (!between(num) || !between(numF))
                continue;
            __int128 k = roundDiv(num * steps, den);
            if (k > 0 && k < steps)
                cuts.push_back((long long)k);
        }
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
            long long k0 = cuts[i], k1 = cuts[i + 1];
            long long mx = 2LL * s.x1 + (k0 + k1) * ux, my = 2LL * s.y1 + (k0 + k1) * uy;
            geom_EdgeRelation kind = geom_EdgeRelation::outside;
            bool onBoundary = false;
            for (unsigned c : collinear) {
                const Edge& f = boundary[c];
                long long ax = 2LL * f.a.x, ay = 2LL * f.a.y, bx = 2LL * f.b.x, by = 2LL * f.b.y;
                if (std::min(ax, bx) <= mx && mx <= std::max(ax, bx) && std::min(ay, by) <= my &&
                    my <= std::max(ay, by)) {
                    long long fdx = (long long)f.b.x - f.a.x, fdy = (long long)f.b.y - f.a.y;
                    kind = __int128(ux) * fdx + __int128(uy) * fdy > 0 ? geom_EdgeRelation::coincident
                                                                       : geom_EdgeRelation::butting;
                    onBoundary = true;
                    break;
                }
            }
            if (!onBoundary)
                kind = inside2(mx, my) ? geom_EdgeRelation::inside : geom_EdgeRelation::outside;
            if (!keep(kind))
                continue;
            result.add(int(s.x1 + k0 * ux), int(s.y1 + k0 * uy), int(s.x1 + k1 * ux), int(s.y1 + k1 * uy), s.tag);
        }
    }
    result.normalise();
}

geom_SegmentSet geom_Boolean::wholeOf(const geom_SegmentSet& edges, const geom_SegmentSet& pieces)
{
    return edges.sharingLength(pieces);
}
