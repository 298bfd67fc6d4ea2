#include "geom_Shapes.h"

#include <boost/multiprecision/cpp_int.hpp>
#include <boost/polygon/isotropy.hpp>

// Boost forms slanted regions by snapping edge crossings to the lattice. It
// computes a crossing in long double and, when that point misses the lattice
// cells both edges pass through, again in its "high precision" type, long
// double unless told otherwise. For edges far apart and long (coordinates
// beyond about 2^20) the products of that formula lose their low bits: the
// crossing lands away from both edges, the swept edges cross again after
// snapping, and the formation leaves open chains behind (leaked, or followed
// through a null pointer). The slanted sets therefore run on `long`
// coordinates, whose second computation is exact rational arithmetic: the
// first, fast one is unchanged. Every user of Boost.Polygon with `long`
// coordinates in a program must see these two specialisations; this file is
// the engine's only one.
namespace boost::polygon {
template <>
struct high_precision_type<long> {
    using type = boost::multiprecision::cpp_rational;
};
template <>
inline long convert_high_precision_type<long>(const boost::multiprecision::cpp_rational& v)
{
    // Toward zero, as a cast of long double does: Boost steps down below zero.
    boost::multiprecision::cpp_int q = boost::multiprecision::numerator(v) / boost::multiprecision::denominator(v);
    return q.convert_to<long>();
}
} // namespace boost::polygon

#include <boost/polygon/polygon.hpp>

#include "geom_Parallel.h"
#include "geom_SettledEdges.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <list>
#include <stdexcept>

namespace prism_detail {

namespace bp = boost::polygon;
using BPoint = bp::point_data<long>;
using BPolyH = bp::polygon_with_holes_data<long>;
using Set90 = bp::polygon_90_set_data<int>;
using GSet = bp::polygon_set_data<long>;

namespace {

bool samePoint(const geom_Point& a, const geom_Point& b)
{
    return a.x == b.x && a.y == b.y;
}

bool pointLess(const geom_Point& a, const geom_Point& b)
{
    return a.x != b.x ? a.x < b.x : a.y < b.y;
}

__int128 cross(const geom_Point& o, const geom_Point& a, const geom_Point& b)
{
    return __int128(a.x - (long long)o.x) * (b.y - (long long)o.y) -
           __int128(a.y - (long long)o.y) * (b.x - (long long)o.x);
}

int sign128(__int128 v)
{
    return v > 0 ? 1 : v < 0 ? -1 : 0;
}

// Whether closed segments ab and cd share a point.
bool segmentsMeet(const geom_Point& a, const geom_Point& b, const geom_Point& c, const geom_Point& d)
{
    int d1 = sign128(cross(a, b, c)), d2 = sign128(cross(a, b, d));
    int d3 = sign128(cross(c, d, a)), d4 = sign128(cross(c, d, b));
    if (d1 * d2 < 0 && d3 * d4 < 0)
        return true;
    auto onSegment = [](const geom_Point& p, const geom_Point& q, const geom_Point& r) {
        return std::min(p.x, q.x) <= r.x && r.x <= std::max(p.x, q.x) && std::min(p.y, q.y) <= r.y &&
               r.y <= std::max(p.y, q.y);
    };
    if (d1 == 0 && onSegment(a, b, c))
        return true;
    if (d2 == 0 && onSegment(a, b, d))
        return true;
    if (d3 == 0 && onSegment(c, d, a))
        return true;
    if (d4 == 0 && onSegment(c, d, b))
        return true;
    return false;
}

// Consecutive repeats and a closing repeat removed.
Ring compact(const geom_Point* p, std::size_t n)
{
    Ring r;
    r.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        if (r.empty() || !samePoint(r.back(), p[i]))
            r.push_back(p[i]);
    while (r.size() > 1 && samePoint(r.front(), r.back()))
        r.pop_back();
    return r;
}

std::vector<BPoint> toBoost(const Ring& r)
{
    std::vector<BPoint> out;
    out.reserve(r.size());
    for (const auto& p : r)
        out.emplace_back(p.x, p.y);
    return out;
}

template <class Points>
Ring fromBoost(const Points& pts)
{
    Ring r;
    for (auto it = bp::begin_points(pts); it != bp::end_points(pts); ++it)
        r.push_back(geom_Point{int(it->x()), int(it->y())});
    return r;
}

Region regionOf(const std::vector<BPolyH>& polys)
{
    return regionOfBoost(polys);
}

// Vertical edges of a ring into an axis-parallel set, each counted so that a
// counter-clockwise ring's inside counts +1, times mul.
void addEdges90(Set90& set, const Ring& r, int mul)
{
    for (std::size_t i = 0; i < r.size(); ++i) {
        const geom_Point& a = r[i];
        const geom_Point& b = r[(i + 1) % r.size()];
        if (a.x != b.x || a.y == b.y)
            continue;
        int count = (b.y < a.y ? 1 : -1) * mul;
        bp::point_data<int> lo(a.x, std::min(a.y, b.y)), hi(a.x, std::max(a.y, b.y));
        set.insert(std::make_pair(std::make_pair(lo, hi), count));
    }
}

void checkPoint(long long x, long long y)
{
    if (x < -kCoordLimit || x > kCoordLimit || y < -kCoordLimit || y > kCoordLimit)
        throw std::range_error("geometry engine: coordinate beyond +-2^30");
}

} // namespace

// Stretches of a layer's points or rings scanned on the threads; a scan
// for a short layer stays on the calling thread.
constexpr std::size_t kScanStretch = std::size_t(1) << 16;

void checkCoordinates(const geom_EdgeLayer& layer, int threads)
{
    const std::size_t n = layer.numEdges, stretches = (n + kScanStretch - 1) / kScanStretch;
    // Every stretch throws the same error, so the thread count changes
    // nothing a caller sees.
    parallelFor(stretches, threads, [&](std::size_t c) {
        for (std::size_t i = c * kScanStretch, end = std::min(n, i + kScanStretch); i < end; ++i)
            checkPoint(layer.x[i], layer.y[i]);
    }, 1);
}

void checkCoordinates(const Region& region)
{
    for (const auto& p : region) {
        for (const auto& q : p.outer)
            checkPoint(q.x, q.y);
        for (const auto& h : p.holes)
            for (const auto& q : h)
                checkPoint(q.x, q.y);
    }
}

bool isManhattan(const geom_EdgeLayer& layer, int threads)
{
    const auto& rings = layer.rings();
    const std::size_t stretches = (rings.size() + kScanStretch - 1) / kScanStretch;
    std::atomic<bool> slanted{false};
    parallelFor(stretches, threads, [&](std::size_t c) {
        for (std::size_t k = c * kScanStretch, end = std::min(rings.size(), k + kScanStretch);
             k < end && !slanted.load(std::memory_order_relaxed); ++k) {
            const auto& r = rings[k];
            for (unsigned i = r.first; i <= r.last; ++i) {
                unsigned j = i == r.last ? r.first : i + 1;
                if (layer.x[i] != layer.x[j] && layer.y[i] != layer.y[j]) {
                    slanted.store(true, std::memory_order_relaxed);
                    return;
                }
            }
        }
    }, 1);
    return !slanted.load();
}

bool takenAsItIs(const geom_EdgeLayer& layer)
{
    return layer.regionForm;
}

bool ringManhattan(const Ring& r)
{
    for (std::size_t i = 0; i < r.size(); ++i) {
        const auto& a = r[i];
        const auto& b = r[(i + 1) % r.size()];
        if (a.x != b.x && a.y != b.y)
            return false;
    }
    return true;
}

bool isManhattan(const Region& region)
{
    for (const auto& p : region) {
        if (!ringManhattan(p.outer))
            return false;
        for (const auto& h : p.holes)
            if (!ringManhattan(h))
                return false;
    }
    return true;
}

__int128 doubledArea(const geom_Point* p, std::size_t n)
{
    __int128 s = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const geom_Point& a = p[i];
        const geom_Point& b = p[(i + 1) % n];
        s += __int128(a.x) * b.y - __int128(b.x) * a.y;
    }
    return s;
}

namespace {

// Whether a ring of n points (at(i) the i-th) has at least three, none the
// same as the one before it nor on the line through its neighbours: such a
// ring is only turned and rotated to be canonical.
template <class At>
bool plainRing(std::size_t n, At at)
{
    if (n < 3)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        const geom_Point prev = at(i == 0 ? n - 1 : i - 1), p = at(i), next = at(i + 1 == n ? 0 : i + 1);
        if (samePoint(prev, p) || cross(prev, p, next) == 0)
            return false;
    }
    return true;
}

} // namespace

bool ringIsCanonical(const int* xs, const int* ys, std::size_t n, bool hole)
{
    auto at = [&](std::size_t i) { return geom_Point{xs[i], ys[i]}; };
    if (!plainRing(n, at))
        return false;
    __int128 area = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (pointLess(at(i), at(0)))
            return false;
        const std::size_t next = i + 1 == n ? 0 : i + 1;
        area += __int128(xs[i]) * ys[next] - __int128(xs[next]) * ys[i];
    }
    return (area < 0) == hole;
}

void canonicalRing(Ring& ring, bool hole)
{
    // Most rings have neither repeats nor collinear points: turned and
    // rotated where they are.
    const std::size_t n = ring.size();
    if (plainRing(n, [&](std::size_t i) { return ring[i]; })) {
        if ((doubledArea(ring.data(), n) < 0) != hole)
            std::reverse(ring.begin(), ring.end());
        std::rotate(ring.begin(), std::min_element(ring.begin(), ring.end(), pointLess), ring.end());
        return;
    }
    Ring r = compact(ring.data(), ring.size());
    // Drop collinear points (spikes included) until none is left.
    bool changed = true;
    while (changed && r.size() >= 3) {
        changed = false;
        Ring kept;
        kept.reserve(r.size());
        for (std::size_t i = 0; i < r.size(); ++i) {
            const geom_Point& prev = kept.empty() ? r[(i + r.size() - 1) % r.size()] : kept.back();
            const geom_Point& next = r[(i + 1) % r.size()];
            if (cross(prev, r[i], next) == 0) {
                changed = true;
                continue;
            }
            kept.push_back(r[i]);
        }
        r = compact(kept.data(), kept.size());
    }
    if (r.size() < 3) {
        ring.clear();
        return;
    }
    __int128 area = doubledArea(r.data(), r.size());
    if ((area < 0) != hole)
        std::reverse(r.begin(), r.end());
    auto lowest = std::min_element(r.begin(), r.end(), pointLess);
    std::rotate(r.begin(), lowest, r.end());
    ring = std::move(r);
}

static bool ringLess(const Ring& a, const Ring& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), pointLess);
}

void canonicalPolygon(Polygon& polygon)
{
    canonicalRing(polygon.outer, false);
    for (auto& h : polygon.holes)
        canonicalRing(h, true);
    polygon.holes.erase(std::remove_if(polygon.holes.begin(), polygon.holes.end(),
                                       [](const Ring& r) { return r.empty(); }),
                        polygon.holes.end());
    std::sort(polygon.holes.begin(), polygon.holes.end(), ringLess);
}

Ring ringOf(const geom_EdgeLayer& layer, const geom_EdgeLayer::Ring& ring)
{
    Ring r;
    r.reserve(ring.last - ring.first + 1);
    for (unsigned i = ring.first; i <= ring.last; ++i)
        r.push_back(geom_Point{layer.x[i], layer.y[i]});
    return r;
}

Polygon polygonOfPart(const geom_EdgeLayer& layer, const geom_EdgeLayer::Part& part)
{
    Polygon poly;
    for (unsigned ri = part.firstRing; ri <= part.lastRing; ++ri) {
        if (ri == part.firstRing)
            poly.outer = ringOf(layer, layer.rings()[ri]);
        else
            poly.holes.push_back(ringOf(layer, layer.rings()[ri]));
    }
    canonicalPolygon(poly);
    if (poly.outer.empty())
        poly.holes.clear();
    return poly;
}

bool polygonLess(const Polygon& a, const Polygon& b)
{
    if (ringLess(a.outer, b.outer))
        return true;
    if (ringLess(b.outer, a.outer))
        return false;
    return std::lexicographical_compare(a.holes.begin(), a.holes.end(), b.holes.begin(), b.holes.end(), ringLess);
}

void sortRegion(Region& region, int threads)
{
    // Outer rings mostly differ in their first vertex. Comparing through
    // each polygon's ring pointer misses the cache on every step once a
    // region outgrows it, so each polygon's first vertex is read once into
    // a packed key, the keys are sorted, and the polygons move into place in
    // one pass. Equal first vertices (and empty outer rings, first) fall
    // back to the whole polygons; the index then makes the order total, the
    // same on any thread count.
    struct Key {
        long long xy;
        unsigned index;
        unsigned full;
    };
    const std::size_t n = region.size();
    if (n < 2)
        return;
    FillVector<Key> keys(n);
    parallelFor(n, threads, [&](std::size_t i) {
        const Ring& outer = region[i].outer;
        // x then y as one signed number: x times 2^32 plus y lifted into
        // [0, 2^32).
        keys[i] = outer.empty() ? Key{0, unsigned(i), 0}
                                : Key{(long long)outer[0].x * (1LL << 32) + ((long long)outer[0].y - INT_MIN),
                                      unsigned(i), 1};
    }, 4096);
    parallelSort(keys, threads, [&](const Key& a, const Key& b) {
        if (a.full != b.full || a.xy != b.xy)
            return a.full != b.full ? a.full < b.full : a.xy < b.xy;
        const Polygon& p = region[a.index];
        const Polygon& q = region[b.index];
        if (polygonLess(p, q))
            return true;
        if (polygonLess(q, p))
            return false;
        return a.index < b.index;
    });
    // Moved into place along the permutation's cycles: no second region to
    // allocate, clear and fault in.
    std::vector<char> placed(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (placed[i])
            continue;
        Polygon held = std::move(region[i]);
        std::size_t at = i;
        for (std::size_t from = keys[at].index; from != i; at = from, from = keys[at].index) {
            region[at] = std::move(region[from]);
            placed[at] = 1;
        }
        region[at] = std::move(held);
        placed[at] = 1;
    }
}

// Whether edges e and f of a ring of m points break its simplicity:
// neighbours folding back over each other, others meeting at all.
static bool ringEdgesClash(const geom_Point* r, std::size_t m, std::size_t e, std::size_t f)
{
    const geom_Point& a = r[e];
    const geom_Point& b = r[(e + 1) % m];
    const geom_Point& c = r[f];
    const geom_Point& d = r[(f + 1) % m];
    const bool eThenF = (e + 1) % m == f, fThenE = (f + 1) % m == e;
    if (eThenF || fThenE) {
        // Neighbours meet at their shared vertex; they must not fold back
        // over each other.
        const geom_Point& p0 = eThenF ? a : c;
        const geom_Point& p1 = eThenF ? b : d;
        const geom_Point& p2 = eThenF ? d : b;
        __int128 dot = __int128(p1.x - (long long)p0.x) * (p2.x - (long long)p1.x) +
                       __int128(p1.y - (long long)p0.y) * (p2.y - (long long)p1.y);
        if (cross(p0, p1, p2) == 0 && dot < 0)
            return true;
        return eThenF && fThenE; // a ring of two edges
    }
    // Edges whose boxes are apart cannot meet: most pairs of a ring are
    // settled here without the four wide cross products.
    if (std::max(a.x, b.x) < std::min(c.x, d.x) || std::max(c.x, d.x) < std::min(a.x, b.x) ||
        std::max(a.y, b.y) < std::min(c.y, d.y) || std::max(c.y, d.y) < std::min(a.y, b.y))
        return false;
    return segmentsMeet(a, b, c, d);
}

// Whether the ring (no repeated points) turns the same way at every vertex,
// strictly, and goes round once (its edges' x direction changes sign twice):
// then it is simple, which the pairwise test need not show.
static bool ringConvex(const geom_Point* r, std::size_t n)
{
    if (n < 3)
        return false;
    auto dir = [](long long d) { return d > 0 ? 1 : d < 0 ? -1 : 0; };
    int side = 0, flips = 0, firstDx = 0, lastDx = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const geom_Point& a = r[i];
        const geom_Point& b = r[i + 1 < n ? i + 1 : i + 1 - n];
        const geom_Point& c = r[i + 2 < n ? i + 2 : i + 2 - n];
        const int s = sign128(cross(a, b, c));
        if (s == 0 || (side != 0 && s != side))
            return false;
        side = s;
        const int dx = dir((long long)b.x - a.x);
        if (dx != 0) {
            if (firstDx == 0)
                firstDx = dx;
            else if (dx != lastDx)
                ++flips;
            lastDx = dx;
        }
    }
    return flips + (lastDx != firstDx ? 1 : 0) == 2;
}

bool ringIsSimple(const geom_Point* p, std::size_t n)
{
    // Short rings: every pair of edges, without a copy on the heap.
    constexpr std::size_t kShort = 16;
    if (n <= kShort + 1) {
        geom_Point r[kShort + 1];
        std::size_t m = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (m == 0 || !samePoint(r[m - 1], p[i]))
                r[m++] = p[i];
        while (m > 1 && samePoint(r[0], r[m - 1]))
            --m;
        if (m < 3)
            return false;
        // Most parts of a slanted layout (octagons, chamfered wires) are
        // convex: one pass instead of every pair of edges.
        if (ringConvex(r, m))
            return true;
        if (m <= kShort) {
            for (std::size_t e = 0; e < m; ++e)
                for (std::size_t f = e + 1; f < m; ++f)
                    if (ringEdgesClash(r, m, e, f))
                        return false;
            return true;
        }
    }
    Ring r = compact(p, n);
    std::size_t m = r.size();
    if (m < 3)
        return false;
    if (ringConvex(r.data(), m))
        return true;
    // Long rings take the resolving path, which is right for any ring and
    // bounds the pairwise test below.
    if (m > 4096)
        return false;
    auto minX = [&](std::size_t e) { return std::min(r[e].x, r[(e + 1) % m].x); };
    auto maxX = [&](std::size_t e) { return std::max(r[e].x, r[(e + 1) % m].x); };
    // The edges by their least x, each read once into a key above its
    // index: a comparison then reads no point. Edges of equal least x meet
    // each other's test in either order.
    std::vector<uint64_t> order(m);
    for (std::size_t e = 0; e < m; ++e)
        order[e] = uint64_t(uint32_t(minX(e)) ^ 0x80000000u) << 32 | e;
    std::sort(order.begin(), order.end());
    std::vector<std::size_t> active;
    for (uint64_t key : order) {
        const std::size_t e = std::size_t(uint32_t(key));
        const int lo = minX(e);
        active.erase(std::remove_if(active.begin(), active.end(), [&](std::size_t a) { return maxX(a) < lo; }),
                     active.end());
        for (std::size_t f : active)
            if (ringEdgesClash(r.data(), m, e, f))
                return false;
        active.push_back(e);
    }
    return true;
}

namespace {

// Whether the lattice point q, on no edge of the ring, lies inside it: the
// ring's crossings of the ray from q to the right, counted exactly, are odd.
bool insideRing(const Ring& r, long long qx, long long qy)
{
    bool inside = false;
    for (std::size_t i = 0, j = r.size() - 1; i < r.size(); j = i++) {
        const long long xi = r[i].x, yi = r[i].y, xj = r[j].x, yj = r[j].y;
        if ((yi > qy) == (yj > qy))
            continue;
        // q left of the edge where it passes qy.
        const __int128 along = __int128(xj - xi) * (qy - yi), at = __int128(qx - xi) * (yj - yi);
        if (yj > yi ? at < along : at > along)
            inside = !inside;
    }
    return inside;
}

} // namespace

bool holedPartStands(const std::vector<Ring>& rings)
{
    if (rings.size() < 2)
        return false;
    std::vector<Ring> compacted;
    compacted.reserve(rings.size());
    std::size_t total = 0;
    for (const Ring& ring : rings) {
        compacted.push_back(compact(ring.data(), ring.size()));
        if (compacted.back().size() < 3)
            return false;
        total += compacted.back().size();
    }
    // No point twice: each point then ends its own ring's two edges only,
    // and rings that meet no other way are simple and apart.
    std::vector<geom_Point> points;
    std::vector<SettledSegment> segments;
    points.reserve(total);
    segments.reserve(total);
    for (const Ring& r : compacted)
        for (std::size_t i = 0; i < r.size(); ++i) {
            const geom_Point& p = r[i];
            const geom_Point& q = r[i + 1 == r.size() ? 0 : i + 1];
            points.push_back(p);
            segments.push_back({p.x, p.y, q.x, q.y});
        }
    std::sort(points.begin(), points.end(), pointLess);
    if (std::adjacent_find(points.begin(), points.end(), samePoint) != points.end())
        return false;
    if (!edgesSettled(segments))
        return false;
    // Rings apart: a hole is inside a ring when one of its points is.
    std::vector<geom_Rect> boxes;
    boxes.reserve(compacted.size());
    for (const Ring& r : compacted) {
        geom_Rect b{r[0].x, r[0].y, r[0].x, r[0].y};
        for (const geom_Point& p : r)
            b = {std::min(b.x1, p.x), std::min(b.y1, p.y), std::max(b.x2, p.x), std::max(b.y2, p.y)};
        boxes.push_back(b);
    }
    for (std::size_t h = 1; h < compacted.size(); ++h) {
        const geom_Point q = compacted[h][0];
        if (!insideRing(compacted[0], q.x, q.y))
            return false;
        for (std::size_t g = 1; g < compacted.size(); ++g) {
            const geom_Rect& b = boxes[g];
            if (g != h && b.x1 <= q.x && q.x <= b.x2 && b.y1 <= q.y && q.y <= b.y2 &&
                insideRing(compacted[g], q.x, q.y))
                return false;
        }
    }
    return true;
}

Polygon standingPolygon(const std::vector<Ring>& rings)
{
    Polygon poly;
    poly.outer = compact(rings[0].data(), rings[0].size());
    poly.holes.reserve(rings.size() - 1);
    for (std::size_t i = 1; i < rings.size(); ++i)
        poly.holes.push_back(compact(rings[i].data(), rings[i].size()));
    canonicalPolygon(poly);
    return poly;
}

static int winding(const SignedRing& ring, double qx, double qy)
{
    int w = 0;
    for (std::size_t i = 0; i < ring.n; ++i) {
        const geom_Point& a = ring.points[i];
        const geom_Point& b = ring.points[(i + 1) % ring.n];
        double left = (double(b.x) - a.x) * (qy - a.y) - (qx - a.x) * (double(b.y) - a.y);
        if (a.y <= qy) {
            if (b.y > qy && left > 0)
                ++w;
        } else if (b.y <= qy && left < 0) {
            --w;
        }
    }
    return w;
}

bool covers(const std::vector<SignedRing>& rings, double qx, double qy)
{
    int coverage = 0;
    for (const auto& r : rings)
        if (winding(r, qx, qy) != 0)
            coverage += r.sign;
    return coverage > 0;
}

bool interiorPoint(const std::vector<SignedRing>& rings, double& qx, double& qy)
{
    std::vector<int> ys;
    for (const auto& r : rings)
        for (std::size_t i = 0; i < r.n; ++i)
            ys.push_back(r.points[i].y);
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    struct Crossing {
        double x;
        std::size_t ring;
        int dir;
    };
    std::vector<Crossing> crossings;
    std::vector<int> w(rings.size());
    for (std::size_t k = 0; k + 1 < ys.size(); ++k) {
        // Half a unit above a vertex row: never the y of a lattice vertex,
        // so point location never meets a vertex on its ray.
        double ym = double(ys[k]) + 0.5;
        crossings.clear();
        for (std::size_t ri = 0; ri < rings.size(); ++ri) {
            const auto& r = rings[ri];
            for (std::size_t i = 0; i < r.n; ++i) {
                const geom_Point& a = r.points[i];
                const geom_Point& b = r.points[(i + 1) % r.n];
                if ((a.y < ym && ym < b.y) || (b.y < ym && ym < a.y)) {
                    double x = a.x + (ym - a.y) * (double(b.x) - a.x) / (double(b.y) - a.y);
                    crossings.push_back({x, ri, b.y > a.y ? 1 : -1});
                }
            }
        }
        std::sort(crossings.begin(), crossings.end(), [](const Crossing& a, const Crossing& b) { return a.x < b.x; });
        std::fill(w.begin(), w.end(), 0);
        int coverage = 0;
        for (std::size_t i = 0; i + 1 < crossings.size(); ++i) {
            const auto& c = crossings[i];
            int before = w[c.ring];
            w[c.ring] += c.dir;
            if ((before != 0) != (w[c.ring] != 0))
                coverage += (w[c.ring] != 0 ? 1 : -1) * rings[c.ring].sign;
            double gap = crossings[i + 1].x - c.x;
            if (coverage > 0 && gap > 1e-6) {
                qx = c.x + gap / 2;
                qy = ym;
                return true;
            }
        }
    }
    return false;
}

// Holes are kept apart and subtracted before the set is read or combined:
// counted in with negative winding they left areas below zero wherever a hole
// reached outside its ring, and Boost's polygon formation leaked or followed a
// null pointer on such sets (slanted, self-crossing parts far apart).
struct Shapes::Impl {
    Set90 s90;
    GSet g;
    Set90 cut90;
    GSet cutG;
    bool cutPending = false;
    // The slanted set's polygons as the range check of an even sizing
    // formed them: the sizing grows or shrinks these, not a second
    // formation of the same set. Empty between calls.
    std::list<BPolyH> formed;
};

void Shapes::settle() const
{
    if (!m_impl->cutPending)
        return;
    using namespace bp::operators;
    if (m_manhattan) {
        m_impl->s90 -= m_impl->cut90;
        m_impl->cut90.clear();
    } else {
        m_impl->g -= m_impl->cutG;
        m_impl->cutG.clear();
    }
    m_impl->cutPending = false;
}

Shapes::Shapes(bool manhattan) : m_manhattan(manhattan), m_impl(std::make_unique<Impl>()) {}
Shapes::~Shapes() = default;
Shapes::Shapes(Shapes&&) noexcept = default;
Shapes& Shapes::operator=(Shapes&&) noexcept = default;

void Shapes::addRing(const geom_Point* p, std::size_t n, bool hole)
{
    Ring r = compact(p, n);
    if (r.size() < 3)
        return;
    if (m_manhattan && !ringManhattan(r))
        throw std::logic_error("geometry engine: slanted ring in an axis-parallel set");
    if (!ringIsSimple(r.data(), r.size())) {
        // Non-zero winding: what the ring covers counter-clockwise united
        // with what it covers clockwise.
        // The two are disjoint: their polygons together are the ring's area.
        std::vector<BPolyH> resolved, negative;
        if (m_manhattan) {
            Set90 pos, neg;
            addEdges90(pos, r, 1);
            addEdges90(neg, r, -1);
            pos.get(resolved);
            neg.get(negative);
        } else {
            std::vector<BPoint> pts = toBoost(r);
            GSet pos, neg;
            pos.insert_vertex_sequence(pts.begin(), pts.end(), bp::COUNTERCLOCKWISE, false);
            neg.insert_vertex_sequence(pts.begin(), pts.end(), bp::CLOCKWISE, false);
            pos.get(resolved);
            neg.get(negative);
        }
        resolved.insert(resolved.end(), negative.begin(), negative.end());
        for (const auto& ph : resolved) {
            Polygon poly;
            poly.outer = fromBoost(ph);
            for (auto h = ph.begin_holes(); h != ph.end_holes(); ++h)
                poly.holes.push_back(fromBoost(*h));
            canonicalPolygon(poly);
            if (poly.outer.empty())
                continue;
            if (!hole) {
                addPolygon(poly);
            } else {
                // A self-crossing hole cuts its whole covered area.
                m_impl->cutPending = true;
                if (m_manhattan) {
                    addEdges90(m_impl->cut90, poly.outer, 1);
                    for (const auto& h : poly.holes)
                        addEdges90(m_impl->cut90, h, 1);
                } else {
                    std::vector<BPoint> o = toBoost(poly.outer);
                    m_impl->cutG.insert_vertex_sequence(o.begin(), o.end(), bp::COUNTERCLOCKWISE, false);
                    for (const auto& h : poly.holes) {
                        std::vector<BPoint> hp = toBoost(h);
                        m_impl->cutG.insert_vertex_sequence(hp.begin(), hp.end(), bp::COUNTERCLOCKWISE, false);
                    }
                }
            }
        }
        return;
    }
    __int128 area = doubledArea(r.data(), r.size());
    if (area == 0)
        return;
    if (hole)
        m_impl->cutPending = true;
    if (m_manhattan) {
        addEdges90(hole ? m_impl->cut90 : m_impl->s90, r, area > 0 ? 1 : -1);
    } else {
        std::vector<BPoint> pts = toBoost(r);
        (hole ? m_impl->cutG : m_impl->g)
            .insert_vertex_sequence(pts.begin(), pts.end(), area > 0 ? bp::COUNTERCLOCKWISE : bp::CLOCKWISE, false);
    }
}

void Shapes::addPart(const geom_EdgeLayer& layer, const geom_EdgeLayer::Part& part)
{
    std::vector<Ring> rings;
    for (unsigned ri = part.firstRing; ri <= part.lastRing; ++ri)
        rings.push_back(ringOf(layer, layer.rings()[ri]));
    addPart(rings);
}

void Shapes::addPart(const std::vector<Ring>& rings)
{
    // A part with holes is resolved on its own first: a hole outside its
    // ring, or holes over each other, must not cut other parts' area. A
    // slanted part whose rings stand as they are goes in as that polygon:
    // resolving it is two sweeps and a formation that give its rings back.
    if (!m_manhattan && shapesReading().takeStanding && holedPartStands(rings)) {
        addPolygon(standingPolygon(rings));
        return;
    }
    Shapes own(m_manhattan);
    Shapes& into = rings.size() == 1 ? *this : own;
    for (std::size_t i = 0; i < rings.size(); ++i)
        into.addRing(rings[i].data(), rings[i].size(), i != 0);
    if (&into == &own)
        for (const auto& poly : own.region())
            addPolygon(poly);
}

void Shapes::addLayer(const geom_EdgeLayer& layer)
{
    for (const auto& part : layer.parts())
        addPart(layer, part);
}

void Shapes::addPolygon(const Polygon& polygon)
{
    // Canonical rings are simple and oriented: straight in.
    if (m_manhattan) {
        addEdges90(m_impl->s90, polygon.outer, 1);
        for (const auto& h : polygon.holes)
            addEdges90(m_impl->s90, h, 1);
    } else {
        std::vector<BPoint> o = toBoost(polygon.outer);
        m_impl->g.insert_vertex_sequence(o.begin(), o.end(), bp::COUNTERCLOCKWISE, false);
        for (const auto& h : polygon.holes) {
            std::vector<BPoint> hp = toBoost(h);
            m_impl->g.insert_vertex_sequence(hp.begin(), hp.end(), bp::COUNTERCLOCKWISE, false);
        }
    }
}

bool setBreaksEdgeAt(const SettledSegment& s, long long px, long long py)
{
    using Scan = bp::scanline_base<long>;
    const Scan::half_edge he(BPoint(long(s.x1), long(s.y1)), BPoint(long(s.x2), long(s.y2)));
    return Scan::intersects_grid(BPoint(long(px), long(py)), he);
}

ShapesReading& shapesReading()
{
    static ShapesReading reading;
    return reading;
}

namespace {

// A general set takes the result of an operation on two sets. The sets
// read that result through their clean pass, a full sweep as costly as the
// operation; where the result's edges are provably what the pass gives back
// (geom_SettledEdges.h) it is taken as clean, and otherwise as the sets
// take it themselves.
void takeResult(GSet& into, const GSet& result)
{
    into = result; // taken as clean
    std::vector<SettledSegment> segments;
    segments.reserve(std::size_t(std::distance(into.begin(), into.end())));
    for (auto it = into.begin(); it != into.end(); ++it)
        segments.push_back({it->first.first.x(), it->first.first.y(), it->first.second.x(), it->first.second.y()});
    if (shapesReading().takeSettled && edgesSettled(segments))
        return;
    const std::vector<GSet::element_type> edges(into.begin(), into.end());
    into.set(edges.begin(), edges.end());
}

// The operation on the two sets' edges as they stand, its result taken as
// above. Boost's operator views first copy each operand edge by edge into a
// set of their own; a set stores every edge with its lower end first and
// that copy gives each edge back unchanged, so it only cost two vectors
// grown an edge at a time.
using BooleanOp = bp::arbitrary_boolean_op<long>;

void combineSets(GSet& into, const GSet& other, BooleanOp::BOOLEAN_OP_TYPE op)
{
    GSet result;
    BooleanOp().execute(result, into.begin(), into.end(), other.begin(), other.end(), op);
    takeResult(into, result);
}

} // namespace

#define PRISM_SAME_KIND(other)                                                                                         \
    if ((other).m_manhattan != m_manhattan)                                                                            \
        throw std::logic_error("geometry engine: sets of two kinds combined");

void Shapes::unite(const Shapes& other)
{
    PRISM_SAME_KIND(other)
    settle();
    other.settle();
    using namespace bp::operators;
    if (m_manhattan)
        m_impl->s90 |= other.m_impl->s90;
    else
        combineSets(m_impl->g, other.m_impl->g, BooleanOp::BOOLEAN_OR);
}

void Shapes::intersect(const Shapes& other)
{
    PRISM_SAME_KIND(other)
    settle();
    other.settle();
    using namespace bp::operators;
    if (m_manhattan)
        m_impl->s90 &= other.m_impl->s90;
    else
        combineSets(m_impl->g, other.m_impl->g, BooleanOp::BOOLEAN_AND);
}

void Shapes::subtract(const Shapes& other)
{
    PRISM_SAME_KIND(other)
    settle();
    other.settle();
    using namespace bp::operators;
    if (m_manhattan)
        m_impl->s90 -= other.m_impl->s90;
    else
        combineSets(m_impl->g, other.m_impl->g, BooleanOp::BOOLEAN_NOT);
}

void Shapes::exclusive(const Shapes& other)
{
    PRISM_SAME_KIND(other)
    settle();
    other.settle();
    using namespace bp::operators;
    if (m_manhattan)
        m_impl->s90 ^= other.m_impl->s90;
    else
        combineSets(m_impl->g, other.m_impl->g, BooleanOp::BOOLEAN_XOR);
}

bool Shapes::empty() const
{
    settle();
    return m_manhattan ? m_impl->s90.empty() : m_impl->g.empty();
}

namespace {

// Whether direction a comes before b counter-clockwise from the positive
// x axis (exactly; neither of no length).
bool angleBefore(long long ax, long long ay, long long bx, long long by)
{
    const int ha = ay < 0 || (ay == 0 && ax < 0), hb = by < 0 || (by == 0 && bx < 0);
    if (ha != hb)
        return ha < hb;
    return __int128(ax) * by - __int128(ay) * bx > 0;
}

// The polygons of a clean general set, formed from its edges directly. Each
// edge runs with the inside on its left; at a vertex an edge coming in goes
// on along the first edge going out clockwise from it, the one bounding the
// same covered wedge, as the set's own formation does: regions touching at
// a point stay apart, and a hole touching its outer ring, or another hole,
// at a point joins it. Each hole belongs to the smallest outer ring around
// one of its vertices that no other ring passes. False, with `out`
// unchanged, where an edge is counted other than once, edges at a vertex do
// not pair up, a ring bounds no area or passes its lowest point twice, a
// hole has no vertex of its own, or the hole search passes its budget: the
// set's formation then forms them.
bool formPlainRegion(const GSet& set, Region& out)
{
    struct Directed {
        geom_Point from, to;
    };
    std::vector<Directed> edges;
    edges.reserve(std::size_t(std::distance(set.begin(), set.end())));
    for (auto it = set.begin(); it != set.end(); ++it) {
        const BPoint& lo = it->first.first;
        const BPoint& hi = it->first.second;
        const int count = it->second;
        if (count != 1 && count != -1)
            return false;
        // The set counts a vertical edge the other way round.
        const int along = lo.x() == hi.x() ? -count : count;
        const geom_Point a{int(lo.x()), int(lo.y())}, b{int(hi.x()), int(hi.y())};
        edges.push_back(along > 0 ? Directed{a, b} : Directed{b, a});
    }
    if (edges.empty())
        return true;
    std::sort(edges.begin(), edges.end(), [](const Directed& e, const Directed& f) {
        return pointLess(e.from, f.from) || (samePoint(e.from, f.from) && pointLess(e.to, f.to));
    });
    // Where the run of edges leaving each edge's start begins and ends.
    std::vector<std::size_t> runEnd(edges.size());
    for (std::size_t i = edges.size(); i-- > 0;)
        runEnd[i] = i + 1 < edges.size() && samePoint(edges[i + 1].from, edges[i].from) ? runEnd[i + 1] : i + 1;
    auto next = [&](std::size_t i) -> std::size_t {
        const geom_Point v = edges[i].to;
        auto it = std::lower_bound(edges.begin(), edges.end(), v,
                                   [](const Directed& e, const geom_Point& q) { return pointLess(e.from, q); });
        if (it == edges.end() || !samePoint(it->from, v))
            return SIZE_MAX;
        const std::size_t first = std::size_t(it - edges.begin()), end = runEnd[first];
        if (end - first == 1)
            return first;
        // The edge going out that lies first clockwise from the way back.
        const long long rx = (long long)edges[i].from.x - v.x, ry = (long long)edges[i].from.y - v.y;
        auto wraps = [&](long long ux, long long uy) { return !angleBefore(rx, ry, ux, uy); };
        std::size_t best = SIZE_MAX;
        for (std::size_t j = first; j < end; ++j) {
            const long long ux = (long long)edges[j].to.x - v.x, uy = (long long)edges[j].to.y - v.y;
            if (__int128(rx) * uy - __int128(ry) * ux == 0 && (rx > 0) == (ux > 0) && (ry > 0) == (uy > 0))
                return SIZE_MAX; // along the way back
            if (best == SIZE_MAX) {
                best = j;
                continue;
            }
            const long long bx = (long long)edges[best].to.x - v.x, by = (long long)edges[best].to.y - v.y;
            // The larger counter-clockwise turn from the way back.
            const bool uw = wraps(ux, uy), bw = wraps(bx, by);
            if (uw != bw ? uw : angleBefore(bx, by, ux, uy))
                best = j;
        }
        return best;
    };
    struct Loop {
        Ring points;
        std::vector<char> own; // the vertex leaves no other edge
        __int128 area;
        geom_Rect box;
    };
    std::vector<Loop> loops;
    std::vector<char> used(edges.size(), 0);
    for (std::size_t start = 0; start < edges.size(); ++start) {
        if (used[start])
            continue;
        Loop loop;
        std::size_t i = start;
        while (!used[i]) {
            used[i] = 1;
            loop.points.push_back(edges[i].from);
            loop.own.push_back(runEnd[i] - i == 1 && (i == 0 || !samePoint(edges[i - 1].from, edges[i].from)));
            i = next(i);
            if (i == SIZE_MAX)
                return false;
        }
        // Back at another edge than the first: edges that do not pair up.
        if (i != start)
            return false;
        loop.area = doubledArea(loop.points.data(), loop.points.size());
        if (loop.area == 0)
            return false;
        // A ring through its lowest point twice (a hole joined there) starts
        // at whichever pass its formation came to first, and canonicalRing
        // keeps that: the set's own formation decides which.
        const geom_Point low = *std::min_element(loop.points.begin(), loop.points.end(), pointLess);
        if (std::count_if(loop.points.begin(), loop.points.end(), [&](const geom_Point& p) { return samePoint(p, low); }) > 1)
            return false;
        loop.box = {loop.points[0].x, loop.points[0].y, loop.points[0].x, loop.points[0].y};
        for (const geom_Point& p : loop.points)
            loop.box = {std::min(loop.box.x1, p.x), std::min(loop.box.y1, p.y), std::max(loop.box.x2, p.x),
                        std::max(loop.box.y2, p.y)};
        loops.push_back(std::move(loop));
    }
    // Outer rings by their area, smallest first: the first around a hole's
    // own vertex is the innermost, its owner.
    std::vector<std::size_t> outers;
    for (std::size_t k = 0; k < loops.size(); ++k)
        if (loops[k].area > 0)
            outers.push_back(k);
    std::sort(outers.begin(), outers.end(), [&](std::size_t p, std::size_t q) {
        return loops[p].area != loops[q].area ? loops[p].area < loops[q].area : p < q;
    });
    std::vector<std::size_t> ownerOf(loops.size(), SIZE_MAX);
    std::size_t budget = 64 * edges.size() + 65536, boxBudget = 1024 * edges.size() + (std::size_t(1) << 20);
    for (std::size_t k = 0; k < loops.size(); ++k) {
        if (loops[k].area > 0)
            continue;
        const auto mine = std::find(loops[k].own.begin(), loops[k].own.end(), 1);
        if (mine == loops[k].own.end())
            return false;
        const geom_Point v = loops[k].points[std::size_t(mine - loops[k].own.begin())];
        for (std::size_t o : outers) {
            // Box tests count too, at a lower rate: many holes among many
            // outer rings of one size must not be searched in quadratic
            // time.
            if (boxBudget == 0)
                return false;
            --boxBudget;
            const geom_Rect& b = loops[o].box;
            if (v.x < b.x1 || v.x > b.x2 || v.y < b.y1 || v.y > b.y2)
                continue;
            if (budget < loops[o].points.size())
                return false;
            budget -= loops[o].points.size();
            if (insideRing(loops[o].points, v.x, v.y)) {
                ownerOf[k] = o;
                break;
            }
        }
        if (ownerOf[k] == SIZE_MAX)
            return false;
    }
    Region region;
    std::vector<std::size_t> polygonOf(loops.size(), SIZE_MAX);
    for (std::size_t k = 0; k < loops.size(); ++k)
        if (loops[k].area > 0) {
            polygonOf[k] = region.size();
            region.emplace_back();
            region.back().outer = std::move(loops[k].points);
        }
    for (std::size_t k = 0; k < loops.size(); ++k)
        if (loops[k].area < 0)
            region[polygonOf[ownerOf[k]]].holes.push_back(std::move(loops[k].points));
    Region kept;
    kept.reserve(region.size());
    for (Polygon& p : region) {
        canonicalPolygon(p);
        if (!p.outer.empty())
            kept.push_back(std::move(p));
    }
    sortRegion(kept);
    for (Polygon& p : kept)
        out.push_back(std::move(p));
    return true;
}

} // namespace

Region Shapes::region() const
{
    settle();
    std::vector<BPolyH> polys;
    if (m_manhattan) {
        m_impl->s90.get(polys);
    } else {
        m_impl->g.clean();
        Region formed;
        if (shapesReading().formPlainly && formPlainRegion(m_impl->g, formed))
            return formed;
        m_impl->g.get(polys);
    }
    return regionOf(polys);
}

bool Shapes::reachWithinRange(int dx, int dy)
{
    settle();
    // Boost moves every vertex of the merged region on its own: square
    // corners by the amounts, a mitre by amount / sin(angle / 2), which a
    // sharp corner of a small input sends far away; one-direction shrinking
    // works inside a frame around the region. All of it must stay inside the
    // range, or the coordinates wrap.
    bp::rectangle_data<long> box;
    if (m_manhattan)
        m_impl->s90.clean();
    bool any = m_manhattan ? m_impl->s90.extents(box) : m_impl->g.extents(box);
    if (!any)
        return false;
    long long w = (long long)bp::xh(box) - bp::xl(box), h = (long long)bp::yh(box) - bp::yl(box);
    long long sx = std::llabs(dx), sy = std::llabs(dy);
    bool grow = dx > 0 || dy > 0;
    bool gone = (sx > 0 && 2 * sx >= w) || (sy > 0 && 2 * sy >= h);
    if (!grow && gone) {
        // Shrinking by half the extent or more leaves nothing.
        *this = Shapes(m_manhattan);
        return false;
    }
    double reach = double(std::max(sx, sy));
    if (!m_manhattan && dx == dy) {
        double worst = 1;
        m_impl->formed.clear();
        m_impl->g.get(m_impl->formed);
        // Each ring as its canonical form has it (the sharpest corner does
        // not depend on the rings' order, start or direction).
        Ring r;
        auto corners = [&](const auto& ring) {
            r.clear();
            for (auto it = ring.begin(); it != ring.end(); ++it)
                r.push_back(geom_Point{int(it->x()), int(it->y())});
            canonicalRing(r, false);
            for (std::size_t i = 0; i < r.size(); ++i) {
                const geom_Point& p = r[(i + r.size() - 1) % r.size()];
                const geom_Point& q = r[i];
                const geom_Point& n = r[(i + 1) % r.size()];
                double ux = double(p.x) - q.x, uy = double(p.y) - q.y, vx = double(n.x) - q.x, vy = double(n.y) - q.y;
                double cosine = (ux * vx + uy * vy) / (std::hypot(ux, uy) * std::hypot(vx, vy));
                double halfSine = std::sqrt(std::max(0.0, (1 - cosine) / 2));
                worst = std::max(worst, halfSine > 0 ? 1 / halfSine : HUGE_VAL);
            }
            return !r.empty();
        };
        for (const BPolyH& poly : m_impl->formed) {
            // A polygon whose outer ring is left empty goes with its holes.
            if (!corners(poly))
                continue;
            for (auto h = poly.begin_holes(); h != poly.end_holes(); ++h)
                corners(*h);
        }
        reach *= worst;
    } else if (!m_manhattan && !grow) {
        reach += double(2 * (sx + sy) + 1);
    }
    double limit = double(kCoordLimit);
    if (double(bp::xl(box)) - reach < -limit || double(bp::xh(box)) + reach > limit ||
        double(bp::yl(box)) - reach < -limit || double(bp::yh(box)) + reach > limit) {
        m_impl->formed.clear();
        throw std::range_error("geometry engine: sizing reaches beyond +-2^30");
    }
    return true;
}

void Shapes::size(int dx, int dy)
{
    if (dx == 0 && dy == 0)
        return;
    if ((dx < 0 && dy > 0) || (dx > 0 && dy < 0))
        throw std::invalid_argument("geometry engine: sizing grows and shrinks at once");
    if (std::llabs(dx) >= kCoordLimit || std::llabs(dy) >= kCoordLimit)
        throw std::range_error("geometry engine: sizing amount beyond +-2^30");
    if (!reachWithinRange(dx, dy))
        return;
    if (m_manhattan) {
        if (dx >= 0 && dy >= 0)
            m_impl->s90.bloat2(unsigned(dx), unsigned(dx), unsigned(dy), unsigned(dy));
        else
            m_impl->s90.shrink(unsigned(-dx), unsigned(-dx), unsigned(-dy), unsigned(-dy));
        return;
    }
    if (dx == dy) {
        // The set's own grow and shrink, each polygon moved on its own, on
        // the polygons formed above.
        std::list<BPolyH> polys;
        polys.swap(m_impl->formed);
        GSet& g = m_impl->g;
        g.clear();
        const long d = std::labs(long(dx));
        for (BPolyH& poly : polys) {
            auto& outer = poly.self_.coords_;
            if (dx > 0) {
                GSet::resize_poly_up(outer, d, 1);
            } else if (!GSet::resize_poly_down(outer, d, -1)) {
                continue;
            }
            g.insert_vertex_sequence(outer.begin(), outer.end(), bp::COUNTERCLOCKWISE, false);
            for (auto& hole : poly.holes_) {
                if (dx > 0) {
                    if (!GSet::resize_poly_down(hole.coords_, d, 1))
                        continue;
                } else {
                    GSet::resize_poly_up(hole.coords_, d, -1);
                }
                g.insert_vertex_sequence(hole.coords_.begin(), hole.coords_.end(), bp::CLOCKWISE, true);
            }
        }
        return;
    }
    // One direction only: the Minkowski sum with a segment is the region,
    // its two shifted copies and every edge swept along the segment.
    // Shrinking erodes: the complement (inside a margin box) is grown.
    bool grow = dx > 0 || dy > 0;
    int sx = std::abs(dx), sy = std::abs(dy);
    auto sweep = [&](const Region& region) {
        GSet out;
        for (const auto& poly : region) {
            for (int k = -1; k <= 1; ++k) {
                Polygon moved = poly;
                for (auto& p : moved.outer)
                    p.x += k * sx, p.y += k * sy;
                for (auto& h : moved.holes)
                    for (auto& p : h)
                        p.x += k * sx, p.y += k * sy;
                std::vector<BPoint> o = toBoost(moved.outer);
                out.insert_vertex_sequence(o.begin(), o.end(), bp::COUNTERCLOCKWISE, false);
                for (const auto& h : moved.holes) {
                    std::vector<BPoint> hp = toBoost(h);
                    out.insert_vertex_sequence(hp.begin(), hp.end(), bp::COUNTERCLOCKWISE, false);
                }
            }
            auto sweepRing = [&](const Ring& r) {
                for (std::size_t i = 0; i < r.size(); ++i) {
                    const geom_Point& a = r[i];
                    const geom_Point& b = r[(i + 1) % r.size()];
                    Ring quad{{a.x - sx, a.y - sy}, {b.x - sx, b.y - sy}, {b.x + sx, b.y + sy}, {a.x + sx, a.y + sy}};
                    __int128 area = doubledArea(quad.data(), quad.size());
                    if (area == 0)
                        continue;
                    std::vector<BPoint> q = toBoost(quad);
                    out.insert_vertex_sequence(q.begin(), q.end(), area > 0 ? bp::COUNTERCLOCKWISE : bp::CLOCKWISE,
                                               false);
                }
            };
            sweepRing(poly.outer);
            for (const auto& h : poly.holes)
                sweepRing(h);
        }
        return out;
    };
    Region current = region();
    if (grow) {
        GSet swept = sweep(current);
        m_impl->g.clear();
        m_impl->g = swept;
        return;
    }
    if (current.empty())
        return;
    long long x1 = current[0].outer[0].x, y1 = current[0].outer[0].y, x2 = x1, y2 = y1;
    for (const auto& p : current)
        for (const auto& q : p.outer) {
            x1 = std::min<long long>(x1, q.x), y1 = std::min<long long>(y1, q.y);
            x2 = std::max<long long>(x2, q.x), y2 = std::max<long long>(y2, q.y);
        }
    long long m = 2LL * (sx + sy) + 1;
    GSet frame;
    std::vector<BPoint> box{BPoint(x1 - m, y1 - m), BPoint(x2 + m, y1 - m), BPoint(x2 + m, y2 + m),
                            BPoint(x1 - m, y2 + m)};
    frame.insert_vertex_sequence(box.begin(), box.end(), bp::COUNTERCLOCKWISE, false);
    using namespace bp::operators;
    GSet outside = frame - m_impl->g;
    std::vector<BPolyH> outsidePolys;
    outside.get(outsidePolys);
    GSet grownOutside = sweep(regionOf(outsidePolys));
    m_impl->g -= grownOutside;
}

std::vector<Ring> Shapes::trapezoids(bool horizontal) const
{
    settle();
    std::vector<Ring> out;
    if (m_manhattan) {
        std::vector<bp::rectangle_data<int>> rects;
        m_impl->s90.get_rectangles(rects, horizontal ? bp::HORIZONTAL : bp::VERTICAL);
        for (const auto& r : rects) {
            int x1 = bp::xl(r), y1 = bp::yl(r), x2 = bp::xh(r), y2 = bp::yh(r);
            out.push_back(Ring{{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}});
        }
    } else {
        // Slabs between consecutive vertex rows of the merged region (its
        // edges never cross): in each, the covered stretches between the
        // edges that span it, corners rounded to the lattice. Vertical
        // slicing works on the region with x and y exchanged. (Boost's own
        // trapezoid formation leaks on some slanted inputs.)
        Region region = this->region();
        struct Edge {
            double x1, y1, x2, y2;
            int dir;
        };
        std::vector<Edge> edges;
        std::vector<long long> rows;
        for (const auto& poly : region) {
            auto add = [&](const Ring& r) {
                for (std::size_t i = 0; i < r.size(); ++i) {
                    geom_Point a = r[i], b = r[(i + 1) % r.size()];
                    if (!horizontal)
                        std::swap(a.x, a.y), std::swap(b.x, b.y);
                    rows.push_back(a.y);
                    if (a.y == b.y)
                        continue;
                    int dir = b.y > a.y ? 1 : -1;
                    if (a.y > b.y)
                        std::swap(a, b);
                    edges.push_back({double(a.x), double(a.y), double(b.x), double(b.y), dir});
                }
            };
            add(poly.outer);
            for (const auto& h : poly.holes)
                add(h);
        }
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.y1 < b.y1; });
        auto xAt = [](const Edge& e, double y) { return e.x1 + (y - e.y1) * (e.x2 - e.x1) / (e.y2 - e.y1); };
        std::vector<const Edge*> active;
        std::size_t next = 0;
        for (std::size_t k = 0; k + 1 < rows.size(); ++k) {
            double lo = double(rows[k]), hi = double(rows[k + 1]), mid = (lo + hi) / 2;
            active.erase(std::remove_if(active.begin(), active.end(), [&](const Edge* e) { return e->y2 <= lo; }),
                         active.end());
            while (next < edges.size() && edges[next].y1 <= lo) {
                if (edges[next].y2 > lo)
                    active.push_back(&edges[next]);
                ++next;
            }
            std::sort(active.begin(), active.end(), [&](const Edge* a, const Edge* b) { return xAt(*a, mid) < xAt(*b, mid); });
            int winding = 0;
            for (std::size_t i = 0; i + 1 < active.size(); ++i) {
                winding += horizontal ? -active[i]->dir : active[i]->dir; // exchanging x and y mirrors the rings
                if (winding <= 0)
                    continue;
                const Edge& l = *active[i];
                const Edge& r = *active[i + 1];
                auto at = [&](const Edge& e, double y) { return int(std::lround(xAt(e, y))); };
                Ring t{{at(l, lo), int(lo)}, {at(r, lo), int(lo)}, {at(r, hi), int(hi)}, {at(l, hi), int(hi)}};
                if (!horizontal)
                    for (auto& p : t)
                        std::swap(p.x, p.y);
                canonicalRing(t, false);
                if (!t.empty())
                    out.push_back(std::move(t));
            }
        }
    }
    auto key = [horizontal](const Ring& r) {
        int lo = horizontal ? r[0].y : r[0].x;
        for (const auto& p : r)
            lo = std::min(lo, horizontal ? p.y : p.x);
        return lo;
    };
    std::stable_sort(out.begin(), out.end(), [&](const Ring& a, const Ring& b) {
        int ka = key(a), kb = key(b);
        if (ka != kb)
            return ka < kb;
        return ringLess(a, b);
    });
    return out;
}

} // namespace prism_detail
