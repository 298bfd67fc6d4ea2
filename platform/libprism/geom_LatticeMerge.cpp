#include "geom_LatticeMerge.h"

#include "geom_Attribution.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <tuple>

namespace prism_detail {

// Named, not anonymous: the scratch below holds these types.
namespace lattice_merge {

// Past this many edges a slanted group goes to the sets: its crossing search
// pairs edges whose x ranges overlap. An axis-parallel group has no crossing
// search, and its sweep is bounded by the budget below, so a long rail with
// its many branches stays here whatever its length.
constexpr std::size_t kLatticeMaxEdges = 1024;
// A slanted group's width and height stay below this, so that the general
// set's floating-point crossing of two of its edges is exact.
constexpr long long kLatticeMaxExtent = 1LL << 15;
// Past this many crossings an edge (on average) a slanted group goes to the
// sets too: each crossing may start a slab, and a crafted group whose
// diagonals all cross would make the sweep cost slabs times edges.
constexpr std::size_t kLatticeCrossingsPerEdge = 4;
// The most slabs times edges a sweep may take (a group at the edge limit
// with 256 rows).
constexpr std::size_t kLatticeSweepBudget = std::size_t(1) << 18;

// A non-horizontal edge: x = x0 + slope * (y - y0) for y0 <= y <= y1; a
// crossing from left to right adds `wind` to the winding number.
struct LatticeEdge {
    int y0, y1;
    long long x0;
    int slope;
    int wind;
    long long xAt(long long y) const { return x0 + slope * (y - y0); }
};

// A covered stretch of a slab: from the left side (bottom x lb, top x lt)
// to the right side.
struct LatticeStretch {
    long long lb, lt, rb, rt;
};

// A stretch of the region's boundary, its inside on the left; `stretch` is
// the covered stretch on that side (-1 for a horizontal piece).
struct LatticePiece {
    long long sx, sy, ex, ey;
    int stretch;
};

// A horizontal edge from xa to xb.
struct LatticeFlat {
    int y;
    long long xa, xb;
};

// An edge's x extent, for the crossing search.
struct LatticeXSpan {
    long long lo, hi;
    unsigned index;
};

// An edge across a slab: its x at the slab's bottom and top.
struct LatticeAt {
    long long bottom, top;
    int wind, slope;
};

struct LatticeSpan {
    long long l, r;
};

int latticeDir(long long d)
{
    return d > 0 ? 1 : d < 0 ? -1 : 0;
}

unsigned latticeRoot(std::vector<unsigned>& up, unsigned i)
{
    while (up[i] != i) {
        up[i] = up[up[i]];
        i = up[i];
    }
    return i;
}

// The bent merge works in the group's own frame (its lower left corner at
// the origin): every product below fits 64 bits.
struct BentPoint {
    long long x, y;
    bool operator==(const BentPoint& o) const { return x == o.x && y == o.y; }
    bool operator<(const BentPoint& o) const { return x != o.x ? x < o.x : y < o.y; }
};

// A segment from a to b, its inside on the left.
struct BentSegment {
    BentPoint a, b;
};

long long bentCross(const BentPoint& o, const BentPoint& p, const BentPoint& q)
{
    return (p.x - o.x) * (q.y - o.y) - (p.y - o.y) * (q.x - o.x);
}

long long bentFloorDiv(long long a, long long b)
{
    if (b < 0)
        a = -a, b = -b;
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

bool bentOnSegment(const BentPoint& a, const BentPoint& b, const BentPoint& p)
{
    return bentCross(a, b, p) == 0 && std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) &&
           std::min(a.y, b.y) <= p.y && p.y <= std::max(a.y, b.y);
}

// Whether closed segments ab and cd share a point.
bool bentMeet(const BentPoint& a, const BentPoint& b, const BentPoint& c, const BentPoint& d)
{
    const long long d1 = bentCross(a, b, c), d2 = bentCross(a, b, d), d3 = bentCross(c, d, a), d4 = bentCross(c, d, b);
    if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0)))
        return true;
    return bentOnSegment(a, b, c) || bentOnSegment(a, b, d) || bentOnSegment(c, d, a) || bentOnSegment(c, d, b);
}

// Whether the ring (closed, no repeated points) holds p strictly inside; p
// is on none of its edges.
bool bentInside(const std::vector<geom_Point>& ring, long long px, long long py)
{
    bool in = false;
    const std::size_t n = ring.size();
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const long long xi = ring[i].x, yi = ring[i].y, xj = ring[j].x, yj = ring[j].y;
        if ((yi > py) == (yj > py))
            continue;
        // x of the edge at py against px, without division.
        const __int128 lhs = __int128(xj - xi) * (py - yi), rhs = __int128(px - xi) * (yj - yi);
        if ((yj > yi) ? lhs > rhs : lhs < rhs)
            in = !in;
    }
    return in;
}

// The rows where the sets split their crossing search into bands, with the
// lowest row first: a band is cut where few edges cross the row, in the
// middle third of the rows, recursively, while a band holds 30 edges or
// more. Worked out in the sets' own (unsigned) arithmetic.
void bentCuts(const std::vector<std::tuple<long long, std::size_t, std::size_t>>& rows, std::size_t begin,
              std::size_t end, std::size_t size, std::vector<long long>& keys)
{
    if (begin == end || size < 30)
        return;
    std::size_t least = size, cut = begin, position = 0, cutAt = 0;
    const std::size_t count = end - begin;
    for (std::size_t i = begin; i != end; ++i, ++position) {
        if (position < count / 3)
            continue;
        if (count - position < count / 3)
            break;
        if (std::get<1>(rows[i]) < least) {
            cut = i;
            least = std::get<1>(rows[i]);
            cutAt = position;
        }
    }
    if (cutAt == 0 || std::get<1>(rows[cut]) > size / 9)
        return;
    bentCuts(rows, begin, cut, std::get<1>(rows[cut]) + std::get<2>(rows[cut]), keys);
    keys.push_back(std::get<0>(rows[cut]));
    bentCuts(rows, cut, end, size - std::get<2>(rows[cut]), keys);
}

// The bands' lowest rows for the edges (lower end first).
void bentBands(const std::vector<BentSegment>& edges, std::vector<long long>& keys)
{
    // Per row: edges open above it, and edges ended at or below it.
    std::vector<std::pair<long long, int>> ends;
    for (const BentSegment& g : edges) {
        const int count = g.a.y < g.b.y ? 1 : -1;
        ends.emplace_back(g.a.y, count);
        ends.emplace_back(g.b.y, -count);
    }
    std::sort(ends.begin(), ends.end());
    std::vector<std::tuple<long long, std::size_t, std::size_t>> rows;
    rows.emplace_back(ends.front().first, 0, 0);
    for (const auto& e : ends) {
        if (e.first != std::get<0>(rows.back()))
            rows.emplace_back(e.first, std::get<1>(rows.back()), std::get<2>(rows.back()));
        if (e.second < 0)
            std::get<2>(rows.back()) -= std::size_t(std::ptrdiff_t(e.second));
        std::get<1>(rows.back()) += std::size_t(std::ptrdiff_t(e.second));
    }
    keys.assign(1, std::get<0>(rows.front()));
    bentCuts(rows, 0, rows.size(), edges.size(), keys);
}

} // namespace lattice_merge

using namespace lattice_merge;

struct LatticeScratch {
    Ring ring;
    std::vector<LatticeEdge> edges;
    std::vector<std::pair<int, long long>> points; // (y, x)
    std::vector<LatticeFlat> flats;
    std::vector<int> ys;
    std::vector<unsigned> active;
    std::vector<LatticeXSpan> spans;
    std::vector<LatticeAt> keyed;
    std::vector<LatticeStretch> stretches;
    std::vector<unsigned> slabStart;
    std::vector<long long> levelXs;
    std::vector<LatticeSpan> below, above;
    std::vector<long long> breaks;
    std::vector<LatticePiece> pieces;
    std::vector<unsigned> byStart, next, trail;
    std::vector<unsigned> up;
    std::vector<char> used;
    std::vector<int> polygonOf;
    struct PartAt {
        int id;
        unsigned storage;
        int ymin;
        double qx;
    };
    std::vector<PartAt> partsAt;
    std::vector<char> chosen;
    // The bent merge's.
    std::vector<BentSegment> bentIn, bentOut, bentKept, boundary;
    std::vector<BentPoint> bentPoints, along;
    std::vector<int> bentCount;
    std::vector<BentSegment> bentLow;
    std::vector<long long> bentKeys;
    std::vector<std::vector<BentPoint>> bentAt;
    std::vector<std::pair<std::size_t, std::size_t>> bentBandOf;
    std::vector<int> bentRay;
    std::vector<unsigned> bentRays, bentCrossers, bentActive;
};

LatticeScratch& latticeScratch()
{
    thread_local LatticeScratch scratch;
    return scratch;
}

void trimLatticeScratch()
{
    // Ordinary groups stay far below this; every other array of the scratch
    // grows with the edges or the points.
    constexpr std::size_t kKept = std::size_t(1) << 16;
    LatticeScratch& s = latticeScratch();
    if (s.edges.capacity() > kKept || s.points.capacity() > kKept || s.ring.capacity() > kKept)
        s = LatticeScratch();
}

namespace {

// A stored ring's points without repeats, nor the closing point.
void ringPoints(const geom_EdgeLayer& layer, const geom_EdgeLayer::Ring& stored, std::vector<geom_Point>& ring)
{
    ring.clear();
    for (unsigned i = stored.first; i <= stored.last; ++i) {
        const geom_Point p{layer.x[i], layer.y[i]};
        if (ring.empty() || ring.back().x != p.x || ring.back().y != p.y)
            ring.push_back(p);
    }
    while (ring.size() > 1 && ring.front().x == ring.back().x && ring.front().y == ring.back().y)
        ring.pop_back();
}

// The winding beside each distinct segment (s.bentKept with s.bentCount), in
// s.bentRay: the counts of the segments that a ray from the segment's middle
// crosses. A segment that is not horizontal casts its ray along +x; a
// horizontal one along +y, which is the same ray with x and y swapped
// (`swapped`), where a segment rising in the swapped frame runs left and
// counts the other way. The rays are taken by their row and meet only the
// segments across it, kept in a sweep: not every segment for every ray.
void bentRays(LatticeScratch& s, bool swapped)
{
    auto at = [swapped](const BentPoint& p) { return swapped ? BentPoint{p.y, p.x} : p; };
    // Rows of the frame: a segment's lowest and highest, a ray's (doubled).
    auto low = [&](unsigned j) { return std::min(at(s.bentKept[j].a).y, at(s.bentKept[j].b).y); };
    auto high = [&](unsigned j) { return std::max(at(s.bentKept[j].a).y, at(s.bentKept[j].b).y); };
    auto twiceMiddle = [&](unsigned j) { return at(s.bentKept[j].a).y + at(s.bentKept[j].b).y; };
    s.bentRays.clear();
    s.bentCrossers.clear();
    for (unsigned i = 0; i < s.bentKept.size(); ++i) {
        const BentSegment& g = s.bentKept[i];
        // Horizontal in the frame: no ray of this frame crosses it, nor
        // does it cast one.
        if (at(g.a).y == at(g.b).y)
            continue;
        if ((g.a.y == g.b.y) == swapped)
            s.bentRays.push_back(i);
        if (s.bentCount[i] != 0)
            s.bentCrossers.push_back(i);
    }
    std::sort(s.bentRays.begin(), s.bentRays.end(),
              [&](unsigned i, unsigned j) { return twiceMiddle(i) < twiceMiddle(j); });
    std::sort(s.bentCrossers.begin(), s.bentCrossers.end(), [&](unsigned i, unsigned j) { return low(i) < low(j); });
    s.bentActive.clear();
    std::size_t next = 0;
    for (unsigned i : s.bentRays) {
        const BentPoint ga = at(s.bentKept[i].a), gb = at(s.bentKept[i].b);
        const long long mx = ga.x + gb.x, my = ga.y + gb.y;
        // The rows only rise: a segment ended at or below this one is done.
        while (next < s.bentCrossers.size() && 2 * low(s.bentCrossers[next]) <= my)
            s.bentActive.push_back(s.bentCrossers[next++]);
        s.bentActive.erase(std::remove_if(s.bentActive.begin(), s.bentActive.end(),
                                          [&](unsigned j) { return 2 * high(j) <= my; }),
                           s.bentActive.end());
        int ray = 0;
        for (unsigned j : s.bentActive) {
            if (j == i)
                continue;
            const BentPoint ha = at(s.bentKept[j].a), hb = at(s.bentKept[j].b);
            // h's x at my / 2 beyond mx / 2.
            const long long hy = hb.y - ha.y;
            const __int128 lhs = __int128(2 * ha.x) * hy + __int128(hb.x - ha.x) * (my - 2 * ha.y);
            const __int128 rhs = __int128(mx) * hy;
            if (hy > 0 ? lhs > rhs : lhs < rhs)
                ray += (hy > 0) != swapped ? s.bentCount[j] : -s.bentCount[j];
        }
        s.bentRay[i] = ray;
    }
}

// The general set's region of a group whose 45-degree edges cross between
// lattice points, or pass through the unit cell above and right of a
// vertex: every crossing is rounded down to a lattice point, and every edge
// through the cell above and right of a crossing or vertex is bent through
// that point (for these directions only a falling diagonal through the
// cell's centre is bent; the others pass through the point itself). The
// bent edges take any angle, so the region is formed here from the broken
// segments directly: each distinct segment is boundary where the winding on
// its two sides differs in being positive. Refused (false, `out` unchanged)
// where this is not provably the sets' answer: bent segments that meet
// others other than end to end, and regions touching themselves at a point;
// past 256 edges (the pair tests here are quadratic) the sets take the group.
bool bentMerge(const geom_EdgeLayer& layer, const std::vector<unsigned>& group, bool ids, long long minX,
               long long minY, LatticeScratch& s, Region& out)
{
    constexpr std::size_t kBentMaxEdges = 256;
    const auto& parts = layer.parts();
    const auto& rings = layer.rings();
    s.bentIn.clear();
    for (unsigned k : group) {
        const geom_EdgeLayer::Part& part = parts[k];
        const geom_EdgeLayer::Ring& stored = rings[part.firstRing];
        ringPoints(layer, stored, s.ring);
        const std::size_t n = s.ring.size();
        const bool clockwise = doubledArea(s.ring.data(), n) < 0;
        for (std::size_t i = 0; i < n; ++i) {
            const geom_Point& p = s.ring[i];
            const geom_Point& q = s.ring[i + 1 == n ? 0 : i + 1];
            BentPoint a{p.x - minX, p.y - minY}, b{q.x - minX, q.y - minY};
            if (clockwise)
                std::swap(a, b);
            s.bentIn.push_back({a, b});
        }
        if (s.bentIn.size() >= kBentMaxEdges)
            return false;
    }
    // The points of each edge, found as the sets find them: the edges
    // (lower end first) are split into bands of rows; within a band every
    // vertex, every crossing rounded down (of two edges one of which lies
    // wholly in the band, the lowest band taking all) and every point an
    // edge of the band already has at or above the band's lowest row is
    // given to each edge of the band passing through its cell.
    const std::size_t edges = s.bentIn.size();
    s.bentLow.clear();
    for (const BentSegment& g : s.bentIn)
        s.bentLow.push_back(g.b < g.a ? BentSegment{g.b, g.a} : g);
    bentBands(s.bentLow, s.bentKeys);
    s.bentAt.resize(std::max(s.bentAt.size(), edges));
    for (std::size_t i = 0; i < edges; ++i)
        s.bentAt[i].clear();
    // The bands each edge belongs to, [first, last): found once, not once
    // a band.
    s.bentBandOf.resize(edges);
    for (unsigned i = 0; i < edges; ++i) {
        const BentSegment& g = s.bentLow[i];
        std::size_t lo = std::size_t(std::lower_bound(s.bentKeys.begin(), s.bentKeys.end(), std::min(g.a.y, g.b.y)) -
                                     s.bentKeys.begin());
        if (lo != 0)
            --lo;
        const std::size_t hi = std::size_t(
            std::upper_bound(s.bentKeys.begin(), s.bentKeys.end(), std::max(g.a.y, g.b.y)) - s.bentKeys.begin());
        s.bentBandOf[i] = {lo, hi};
    }
    std::vector<unsigned>& band = s.trail;
    for (std::size_t k = 0; k < s.bentKeys.size(); ++k) {
        const long long minY = k == 0 ? LLONG_MIN : s.bentKeys[k];
        band.clear();
        for (unsigned i = 0; i < edges; ++i)
            if (s.bentBandOf[i].first <= k && k < s.bentBandOf[i].second)
                band.push_back(i);
        s.bentPoints.clear();
        for (unsigned i : band) {
            s.bentPoints.push_back(s.bentLow[i].a);
            s.bentPoints.push_back(s.bentLow[i].b);
            for (const BentPoint& p : s.bentAt[i])
                if (p.y >= minY)
                    s.bentPoints.push_back(p);
        }
        for (std::size_t x = 0; x < band.size(); ++x)
            for (std::size_t y = x + 1; y < band.size(); ++y) {
                const BentSegment& e = s.bentLow[band[x]];
                const BentSegment& f = s.bentLow[band[y]];
                if (f.a.x > e.b.x || e.a.x > f.b.x || std::max(f.a.y, f.b.y) < std::min(e.a.y, e.b.y) ||
                    std::min(f.a.y, f.b.y) > std::max(e.a.y, e.b.y))
                    continue;
                const bool inBand = (e.a.y >= minY && e.b.y >= minY) || (f.a.y >= minY && f.b.y >= minY);
                const long long rx = e.b.x - e.a.x, ry = e.b.y - e.a.y, tx = f.b.x - f.a.x, ty = f.b.y - f.a.y;
                const long long den = rx * ty - ry * tx;
                if (!inBand || den == 0 || !bentMeet(e.a, e.b, f.a, f.b))
                    continue;
                const long long num = (f.a.x - e.a.x) * ty - (f.a.y - e.a.y) * tx;
                const BentPoint p{bentFloorDiv(e.a.x * den + num * rx, den), bentFloorDiv(e.a.y * den + num * ry, den)};
                s.bentPoints.push_back(p);
                s.bentAt[band[x]].push_back(p);
                s.bentAt[band[y]].push_back(p);
            }
        std::sort(s.bentPoints.begin(), s.bentPoints.end());
        s.bentPoints.erase(std::unique(s.bentPoints.begin(), s.bentPoints.end()), s.bentPoints.end());
        for (unsigned i : band) {
            const BentSegment& g = s.bentLow[i];
            const long long dx = g.b.x - g.a.x, dy = g.b.y - g.a.y;
            const bool falling = dx != 0 && dx == -dy;
            const long long yLo = std::min(g.a.y, g.b.y) - 1, yHi = std::max(g.a.y, g.b.y);
            for (auto it = std::lower_bound(s.bentPoints.begin(), s.bentPoints.end(), BentPoint{g.a.x, LLONG_MIN});
                 it != s.bentPoints.end() && it->x <= g.b.x; ++it) {
                const BentPoint& p = *it;
                if (p.y < yLo || p.y > yHi)
                    continue;
                if (bentOnSegment(g.a, g.b, p) ||
                    (falling && p.x + p.y + 1 == g.a.x + g.a.y && g.a.x <= p.x && p.x + 1 <= g.b.x))
                    s.bentAt[i].push_back(p);
            }
        }
    }

    // Each edge broken at its points and bent through those off its line,
    // in order along the edge.
    s.bentOut.clear();
    for (std::size_t i = 0; i < edges; ++i) {
        const BentSegment& g = s.bentIn[i];
        const bool falling = g.b.x != g.a.x && g.b.x - g.a.x == g.a.y - g.b.y;
        s.along.assign(s.bentAt[i].begin(), s.bentAt[i].end());
        // By x, and along a falling edge the higher of two points first;
        // then in the edge's own direction.
        std::sort(s.along.begin(), s.along.end(), [&](const BentPoint& p, const BentPoint& q) {
            return p.x != q.x ? p.x < q.x : falling ? p.y > q.y : p.y < q.y;
        });
        s.along.erase(std::unique(s.along.begin(), s.along.end()), s.along.end());
        if (s.along.empty())
            return false;
        if (!(s.along.front() == g.a))
            std::reverse(s.along.begin(), s.along.end());
        if (!(s.along.front() == g.a) || !(s.along.back() == g.b))
            return false;
        for (std::size_t j = 0; j + 1 < s.along.size(); ++j)
            s.bentOut.push_back({s.along[j], s.along[j + 1]});
    }

    // Distinct segments (lower end first) with their net count.
    s.bentKept.clear();
    s.bentCount.clear();
    for (BentSegment g : s.bentOut) {
        int c = 1;
        if (g.b < g.a)
            std::swap(g.a, g.b), c = -1;
        s.bentKept.push_back(g);
        s.bentCount.push_back(c);
    }
    {
        std::vector<unsigned>& order = s.byStart;
        order.resize(s.bentKept.size());
        for (unsigned i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(), [&](unsigned i, unsigned j) {
            const BentSegment& p = s.bentKept[i];
            const BentSegment& q = s.bentKept[j];
            return p.a == q.a ? p.b < q.b : p.a < q.a;
        });
        std::vector<BentSegment>& merged = s.boundary;
        std::vector<int>& counts = s.polygonOf;
        merged.clear();
        counts.clear();
        for (unsigned i : order) {
            const BentSegment& g = s.bentKept[i];
            if (!merged.empty() && merged.back().a == g.a && merged.back().b == g.b)
                counts.back() += s.bentCount[i];
            else
                merged.push_back(g), counts.push_back(s.bentCount[i]);
        }
        s.bentKept.swap(merged);
        s.bentCount.swap(counts);
    }

    // The distinct pieces (by their lower end) must meet only end to end.
    const std::size_t m = s.bentKept.size();
    for (std::size_t i = 0; i < m; ++i) {
        const BentSegment& e = s.bentKept[i];
        const long long eyLo = std::min(e.a.y, e.b.y), eyHi = std::max(e.a.y, e.b.y);
        for (std::size_t j = i + 1; j < m && s.bentKept[j].a.x <= e.b.x; ++j) {
            const BentSegment& f = s.bentKept[j];
            if (std::max(f.a.y, f.b.y) < eyLo || std::min(f.a.y, f.b.y) > eyHi || !bentMeet(e.a, e.b, f.a, f.b))
                continue;
            const bool shared = e.a == f.a || e.a == f.b || e.b == f.a || e.b == f.b;
            if (!shared)
                return false;
            // Sharing an end: on one line they must not overlap.
            if (bentCross(e.a, e.b, f.a) == 0 && bentCross(e.a, e.b, f.b) == 0) {
                const BentPoint& common = (e.a == f.a || e.a == f.b) ? e.a : e.b;
                const BentPoint& eo = common == e.a ? e.b : e.a;
                const BentPoint& fo = common == f.a ? f.b : f.a;
                if ((eo.x - common.x) * (fo.x - common.x) + (eo.y - common.y) * (fo.y - common.y) > 0)
                    return false;
            }
        }
    }

    // Winding beside each segment: a ray from its middle (doubled
    // coordinates), along +x, or along +y for a horizontal segment.
    s.boundary.clear();
    const std::size_t d = s.bentKept.size();
    s.bentRay.assign(d, 0);
    bentRays(s, false);
    bentRays(s, true);
    for (std::size_t i = 0; i < d; ++i) {
        const BentSegment& g = s.bentKept[i];
        const bool flat = g.a.y == g.b.y;
        const int ray = s.bentRay[i];
        // The ray's side of g, and the other side across g's own count.
        int left, right;
        if (!flat) {
            const bool up = g.b.y > g.a.y;
            left = up ? ray + s.bentCount[i] : ray;
            right = up ? ray : ray - s.bentCount[i];
        } else {
            left = ray;
            right = ray - s.bentCount[i];
        }
        if ((left > 0) == (right > 0))
            continue;
        if (left > 0)
            s.boundary.push_back(g);
        else
            s.boundary.push_back({g.b, g.a});
    }

    // Rings: each boundary segment continues with the one starting at its
    // end; two starting at one point is the region touching itself.
    std::sort(s.boundary.begin(), s.boundary.end(),
              [](const BentSegment& p, const BentSegment& q) { return p.a < q.a; });
    for (std::size_t i = 1; i < s.boundary.size(); ++i)
        if (s.boundary[i - 1].a == s.boundary[i].a)
            return false;
    s.used.assign(s.boundary.size(), 0);
    Region merged;
    std::vector<Ring> holes;
    for (std::size_t start = 0; start < s.boundary.size(); ++start) {
        if (s.used[start])
            continue;
        Ring r;
        std::size_t at = start;
        do {
            if (s.used[at])
                return false;
            s.used[at] = 1;
            const BentPoint& p = s.boundary[at].a;
            r.push_back(geom_Point{int(p.x + minX), int(p.y + minY)});
            const BentPoint& end = s.boundary[at].b;
            const auto it = std::lower_bound(s.boundary.begin(), s.boundary.end(), end,
                                             [](const BentSegment& q, const BentPoint& v) { return q.a < v; });
            if (it == s.boundary.end() || !(it->a == end))
                return false;
            at = std::size_t(it - s.boundary.begin());
        } while (at != start);
        const __int128 area = doubledArea(r.data(), r.size());
        if (area > 0)
            merged.push_back(Polygon{std::move(r), {}, 0, nullptr});
        else if (area < 0)
            holes.push_back(std::move(r));
        else
            return false;
    }
    // Each hole in the smallest outer ring around it.
    for (Ring& h : holes) {
        std::size_t home = merged.size();
        __int128 best = 0;
        for (std::size_t p = 0; p < merged.size(); ++p) {
            if (!bentInside(merged[p].outer, h[0].x, h[0].y))
                continue;
            const __int128 area = doubledArea(merged[p].outer.data(), merged[p].outer.size());
            if (home == merged.size() || area < best)
                home = p, best = area;
        }
        if (home == merged.size())
            return false;
        merged[home].holes.push_back(std::move(h));
    }
    for (Polygon& poly : merged)
        canonicalPolygon(poly);
    merged.erase(std::remove_if(merged.begin(), merged.end(), [](const Polygon& p) { return p.outer.empty(); }),
                 merged.end());
    appendGroupRegion(layer, group, ids, merged, out);
    return true;
}

} // namespace

bool latticeMerge(const geom_EdgeLayer& layer, const std::vector<unsigned>& group, bool manhattan, bool ids,
                  LatticeScratch& s, Region& out)
{
    const auto& parts = layer.parts();
    const auto& rings = layer.rings();
    s.edges.clear();
    s.points.clear();
    s.flats.clear();
    s.partsAt.clear();
    long long minX = LLONG_MAX, minY = LLONG_MAX, maxX = LLONG_MIN, maxY = LLONG_MIN;

    // Edges, winding so that each ring's inside counts +1.
    for (unsigned k : group) {
        const geom_EdgeLayer::Part& part = parts[k];
        if (part.firstRing != part.lastRing)
            return false;
        const geom_EdgeLayer::Ring& stored = rings[part.firstRing];
        ringPoints(layer, stored, s.ring);
        const std::size_t n = s.ring.size();
        // A box (four edges turning between horizontal and vertical) is
        // simple; other rings are looked at whole.
        bool box = n == 4;
        for (std::size_t i = 0; box && i < 4; ++i) {
            const geom_Point& a = s.ring[i];
            const geom_Point& b = s.ring[(i + 1) % 4];
            box = (i % 2 == 0 ? a.y == b.y : a.x == b.x) == (s.ring[0].y == s.ring[1].y) &&
                  (a.x == b.x) != (a.y == b.y);
        }
        if (n < 3 || n > kLatticeMaxEdges ||
            (!box && !ringIsSimple(s.ring.data(), n)))
            return false;
        const int orientation = doubledArea(s.ring.data(), n) > 0 ? 1 : -1;
        const std::size_t edgesBefore = s.edges.size();
        int ymin = INT_MAX;
        for (std::size_t i = 0; i < n; ++i) {
            const geom_Point& a = s.ring[i];
            const geom_Point& b = s.ring[i + 1 == n ? 0 : i + 1];
            const long long dx = (long long)b.x - a.x, dy = (long long)b.y - a.y;
            if (dx != 0 && dy != 0 && dx != dy && dx != -dy)
                return false;
            s.points.emplace_back(a.y, a.x);
            minX = std::min<long long>(minX, a.x), maxX = std::max<long long>(maxX, a.x);
            minY = std::min<long long>(minY, a.y), maxY = std::max<long long>(maxY, a.y);
            ymin = std::min(ymin, a.y);
            if (dy == 0) {
                if (!manhattan)
                    s.flats.push_back({a.y, std::min<long long>(a.x, b.x), std::max<long long>(a.x, b.x)});
                continue;
            }
            const bool rising = dy > 0;
            const geom_Point& lo = rising ? a : b;
            const geom_Point& hi = rising ? b : a;
            s.edges.push_back({lo.y, hi.y, lo.x, dx == 0 ? 0 : (dx > 0) == rising ? 1 : -1,
                               (rising ? -1 : 1) * orientation});
        }
        if (ids) {
            // A point inside the part: midway across its first covered
            // stretch half a unit above its lowest vertex row.
            double first = HUGE_VAL, second = HUGE_VAL;
            for (std::size_t e = edgesBefore; e < s.edges.size(); ++e) {
                const LatticeEdge& f = s.edges[e];
                if (f.y0 > ymin || f.y1 <= ymin)
                    continue;
                const double x = double(f.xAt(ymin)) + 0.5 * f.slope;
                if (x < first)
                    second = first, first = x;
                else if (x < second)
                    second = x;
            }
            if (second == HUGE_VAL)
                return false;
            s.partsAt.push_back({part.id, k, ymin, (first + second) / 2});
        }
    }
    // Flat edges count too: the crossing search below meets them in pairs.
    if (!manhattan && (s.edges.size() > kLatticeMaxEdges || s.flats.size() > kLatticeMaxEdges))
        return false;
    if (!manhattan && (maxX - minX >= kLatticeMaxExtent || maxY - minY >= kLatticeMaxExtent))
        return false;

    // Slab rows: every vertex row and every row where two edges cross. The
    // crossings, horizontal edges' included, join the vertices as the points
    // the general set may bend an edge through.
    if (!manhattan) {
        const std::size_t slanted = s.edges.size(), all = slanted + s.flats.size();
        const std::size_t mostPoints = s.points.size() + kLatticeCrossingsPerEdge * all;
        s.spans.clear();
        for (std::size_t i = 0; i < all; ++i) {
            if (i < slanted) {
                const LatticeEdge& e = s.edges[i];
                const long long xa = e.x0, xb = e.xAt(e.y1);
                s.spans.push_back({std::min(xa, xb), std::max(xa, xb), unsigned(i)});
            } else {
                s.spans.push_back({s.flats[i - slanted].xa, s.flats[i - slanted].xb, unsigned(i)});
            }
        }
        std::sort(s.spans.begin(), s.spans.end(),
                  [](const LatticeXSpan& a, const LatticeXSpan& b) { return a.lo < b.lo; });
        for (std::size_t i = 0; i < all; ++i) {
            const long long right = s.spans[i].hi;
            for (std::size_t j = i + 1; j < all; ++j) {
                if (s.spans[j].lo > right)
                    break;
                std::size_t a = s.spans[i].index, b = s.spans[j].index;
                if (a >= slanted && b >= slanted)
                    continue;
                if (a >= slanted)
                    std::swap(a, b);
                const LatticeEdge& e = s.edges[a];
                if (b >= slanted) {
                    const LatticeFlat& h = s.flats[b - slanted];
                    if (h.y < e.y0 || h.y > e.y1)
                        continue;
                    const long long x = e.xAt(h.y);
                    if (x >= h.xa && x <= h.xb) {
                        s.points.emplace_back(h.y, x);
                        if (s.points.size() > mostPoints)
                            return false;
                    }
                    continue;
                }
                const LatticeEdge& f = s.edges[b];
                if (e.slope == f.slope || f.y1 < e.y0 || e.y1 < f.y0)
                    continue;
                long long twiceY;
                if (e.slope == 0 || f.slope == 0) {
                    const LatticeEdge& v = e.slope == 0 ? e : f;
                    const LatticeEdge& d = e.slope == 0 ? f : e;
                    twiceY = 2 * (d.y0 + d.slope * (v.x0 - d.x0));
                } else {
                    const LatticeEdge& rise = e.slope == 1 ? e : f;
                    const LatticeEdge& fall = e.slope == 1 ? f : e;
                    twiceY = (fall.x0 + fall.y0) - (rise.x0 - rise.y0);
                }
                if (twiceY < 2LL * std::max(e.y0, f.y0) || twiceY > 2LL * std::min(e.y1, f.y1))
                    continue;
                if (twiceY % 2 != 0)
                    return bentMerge(layer, group, ids, minX, minY, s, out); // between lattice points
                s.points.emplace_back(int(twiceY / 2), e.xAt(twiceY / 2));
                if (s.points.size() > mostPoints)
                    return false;
            }
        }
    }
    s.ys.clear();
    for (const auto& v : s.points)
        s.ys.push_back(v.first);
    std::sort(s.ys.begin(), s.ys.end());
    s.ys.erase(std::unique(s.ys.begin(), s.ys.end()), s.ys.end());
    if (!manhattan)
        std::sort(s.points.begin(), s.points.end());
    // The sweep costs its slabs times the edges across them; past a budget
    // (crafted groups of many rows and many edges) the sets take the group.
    if ((s.ys.size() > 0 ? s.ys.size() - 1 : 0) * s.edges.size() > kLatticeSweepBudget)
        return false;

    // The sweep: covered stretches of each slab.
    std::sort(s.edges.begin(), s.edges.end(), [](const LatticeEdge& a, const LatticeEdge& b) { return a.y0 < b.y0; });
    s.active.clear();
    s.stretches.clear();
    s.slabStart.assign(1, 0);
    std::size_t nextEdge = 0, nextVertex = 0;
    for (std::size_t k = 0; k + 1 < s.ys.size(); ++k) {
        const long long y0 = s.ys[k], y1 = s.ys[k + 1];
        if (!manhattan) {
            // The points of the row (sorted by x).
            s.levelXs.clear();
            while (nextVertex < s.points.size() && s.points[nextVertex].first < y0)
                ++nextVertex;
            for (std::size_t v = nextVertex; v < s.points.size() && s.points[v].first == y0; ++v)
                s.levelXs.push_back(s.points[v].second);
        }
        s.active.erase(std::remove_if(s.active.begin(), s.active.end(),
                                      [&](unsigned e) { return s.edges[e].y1 <= y0; }),
                       s.active.end());
        while (nextEdge < s.edges.size() && s.edges[nextEdge].y0 < y1)
            s.active.push_back(unsigned(nextEdge++));
        s.keyed.clear();
        for (unsigned e : s.active)
            s.keyed.push_back({s.edges[e].xAt(y0), s.edges[e].xAt(y1), s.edges[e].wind, s.edges[e].slope});
        std::sort(s.keyed.begin(), s.keyed.end(), [](const LatticeAt& a, const LatticeAt& b) {
            return a.bottom != b.bottom ? a.bottom < b.bottom : a.top < b.top;
        });
        if (!manhattan)
            for (const LatticeAt& f : s.keyed) {
                // A falling edge through the corners above and right of a
                // point of the row would be bent through that point.
                if (f.slope == -1 && std::binary_search(s.levelXs.begin(), s.levelXs.end(), f.bottom - 1))
                    return bentMerge(layer, group, ids, minX, minY, s, out);
            }
        int winding = 0;
        LatticeStretch open{};
        for (std::size_t i = 0; i < s.keyed.size();) {
            const long long xb = s.keyed[i].bottom, xt = s.keyed[i].top;
            const int before = winding;
            for (; i < s.keyed.size() && s.keyed[i].bottom == xb && s.keyed[i].top == xt; ++i)
                winding += s.keyed[i].wind;
            if (before <= 0 && winding > 0) {
                open.lb = xb, open.lt = xt;
            } else if (before > 0 && winding <= 0) {
                open.rb = xb, open.rt = xt;
                s.stretches.push_back(open);
            }
        }
        if (winding != 0)
            return false;
        s.slabStart.push_back(unsigned(s.stretches.size()));
    }

    // Boundary pieces: the stretches' sides, and along each row where the
    // cover below and above differ.
    s.pieces.clear();
    const std::size_t slabs = s.slabStart.size() - 1;
    for (std::size_t k = 0; k < slabs; ++k)
        for (unsigned t = s.slabStart[k]; t < s.slabStart[k + 1]; ++t) {
            const LatticeStretch& st = s.stretches[t];
            const long long y0 = s.ys[k], y1 = s.ys[k + 1];
            s.pieces.push_back({st.lt, y1, st.lb, y0, int(t)});
            s.pieces.push_back({st.rb, y0, st.rt, y1, int(t)});
        }
    s.up.resize(s.stretches.size());
    for (unsigned i = 0; i < s.up.size(); ++i)
        s.up[i] = i;
    for (std::size_t k = 0; k < s.ys.size(); ++k) {
        const long long y = s.ys[k];
        // Cover along the row from below and from above; every end of a
        // side is a break, a pointed end (no cover) as well, so that a point
        // where the region touches itself shows as two pieces starting there.
        s.below.clear();
        s.above.clear();
        s.breaks.clear();
        if (k >= 1)
            for (unsigned t = s.slabStart[k - 1]; t < s.slabStart[k]; ++t) {
                const LatticeStretch& st = s.stretches[t];
                s.breaks.push_back(st.lt), s.breaks.push_back(st.rt);
                if (st.lt < st.rt)
                    s.below.push_back({st.lt, st.rt});
            }
        if (k < slabs)
            for (unsigned t = s.slabStart[k]; t < s.slabStart[k + 1]; ++t) {
                const LatticeStretch& st = s.stretches[t];
                s.breaks.push_back(st.lb), s.breaks.push_back(st.rb);
                if (st.lb < st.rb)
                    s.above.push_back({st.lb, st.rb});
            }
        // Stretches joined across the row along a positive length.
        if (k >= 1 && k < slabs) {
            unsigned i = s.slabStart[k - 1], j = s.slabStart[k];
            while (i < s.slabStart[k] && j < s.slabStart[k + 1]) {
                const LatticeStretch& a = s.stretches[i];
                const LatticeStretch& b = s.stretches[j];
                if (std::max(a.lt, b.lb) < std::min(a.rt, b.rb)) {
                    const unsigned ra = latticeRoot(s.up, i), rb = latticeRoot(s.up, j);
                    if (ra != rb)
                        s.up[std::max(ra, rb)] = std::min(ra, rb);
                }
                if (a.rt < b.rb)
                    ++i;
                else
                    ++j;
            }
        }
        std::sort(s.breaks.begin(), s.breaks.end());
        s.breaks.erase(std::unique(s.breaks.begin(), s.breaks.end()), s.breaks.end());
        std::size_t bi = 0, ai = 0;
        for (std::size_t b = 0; b + 1 < s.breaks.size(); ++b) {
            const long long x0 = s.breaks[b], x1 = s.breaks[b + 1];
            while (bi < s.below.size() && s.below[bi].r <= x0)
                ++bi;
            while (ai < s.above.size() && s.above[ai].r <= x0)
                ++ai;
            const bool inBelow = bi < s.below.size() && s.below[bi].l <= x0;
            const bool inAbove = ai < s.above.size() && s.above[ai].l <= x0;
            if (inAbove && !inBelow)
                s.pieces.push_back({x0, y, x1, y, -1});
            else if (inBelow && !inAbove)
                s.pieces.push_back({x1, y, x0, y, -1});
        }
    }

    // Rings: each piece continues with the one starting where it ends; a
    // point where two start is where the region touches itself.
    auto startLess = [&](unsigned a, unsigned b) {
        const LatticePiece& p = s.pieces[a];
        const LatticePiece& q = s.pieces[b];
        return p.sx != q.sx ? p.sx < q.sx : p.sy < q.sy;
    };
    s.byStart.resize(s.pieces.size());
    for (unsigned i = 0; i < s.byStart.size(); ++i)
        s.byStart[i] = i;
    std::sort(s.byStart.begin(), s.byStart.end(), startLess);
    for (std::size_t i = 1; i < s.byStart.size(); ++i) {
        const LatticePiece& p = s.pieces[s.byStart[i - 1]];
        const LatticePiece& q = s.pieces[s.byStart[i]];
        if (p.sx == q.sx && p.sy == q.sy)
            return false;
    }
    s.next.resize(s.pieces.size());
    for (std::size_t i = 0; i < s.pieces.size(); ++i) {
        const LatticePiece& p = s.pieces[i];
        std::size_t lo = 0, hi = s.byStart.size();
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            const LatticePiece& q = s.pieces[s.byStart[mid]];
            if (q.sx < p.ex || (q.sx == p.ex && q.sy < p.ey))
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo == s.byStart.size() || s.pieces[s.byStart[lo]].sx != p.ex || s.pieces[s.byStart[lo]].sy != p.ey)
            return false;
        s.next[i] = s.byStart[lo];
    }
    s.used.assign(s.pieces.size(), 0);
    s.polygonOf.assign(s.stretches.size(), -1);
    const std::size_t firstOut = out.size();
    auto refuse = [&] {
        out.resize(firstOut);
        return false;
    };
    for (unsigned startPiece = 0; startPiece < s.pieces.size(); ++startPiece) {
        if (s.used[startPiece])
            continue;
        s.trail.clear();
        int stretch = -1;
        unsigned at = startPiece;
        do {
            if (s.used[at])
                return refuse(); // not back at the start: the pieces do not close
            s.used[at] = 1;
            s.trail.push_back(at);
            if (s.pieces[at].stretch >= 0 && stretch < 0)
                stretch = s.pieces[at].stretch;
            at = s.next[at];
        } while (at != startPiece);
        // A vertex where the direction changes.
        s.ring.clear();
        const LatticePiece& last = s.pieces[s.trail.back()];
        int lastDx = latticeDir(last.ex - last.sx), lastDy = latticeDir(last.ey - last.sy);
        for (unsigned t : s.trail) {
            const LatticePiece& p = s.pieces[t];
            const int dx = latticeDir(p.ex - p.sx), dy = latticeDir(p.ey - p.sy);
            if (dx != lastDx || dy != lastDy)
                s.ring.push_back(geom_Point{int(p.sx), int(p.sy)});
            lastDx = dx, lastDy = dy;
        }
        if (stretch < 0 || s.ring.size() < 3)
            return refuse();
        const unsigned root = latticeRoot(s.up, unsigned(stretch));
        if (s.polygonOf[root] < 0) {
            s.polygonOf[root] = int(out.size());
            out.emplace_back();
        }
        Polygon& poly = out[std::size_t(s.polygonOf[root])];
        if (doubledArea(s.ring.data(), s.ring.size()) > 0) {
            if (!poly.outer.empty()) {
                return refuse();
            }
            poly.outer = s.ring;
        } else {
            poly.holes.push_back(s.ring);
        }
    }
    for (std::size_t i = firstOut; i < out.size(); ++i)
        if (out[i].outer.empty()) {
            return refuse();
        }
    if (ids) {
        // Each polygon takes the lowest id among the parts inside it and
        // that part's net, else the first net in id order.
        std::sort(s.partsAt.begin(), s.partsAt.end(), [](const LatticeScratch::PartAt& a, const LatticeScratch::PartAt& b) {
            return a.id != b.id ? a.id < b.id : a.storage < b.storage;
        });
        s.chosen.assign(out.size() - firstOut, 0);
        for (const auto& part : s.partsAt) {
            const std::size_t k = std::size_t(std::lower_bound(s.ys.begin(), s.ys.end(), part.ymin) - s.ys.begin());
            int home = -1;
            if (k < slabs) {
                const double y0 = s.ys[k], y1 = s.ys[k + 1], f = 0.5 / (y1 - y0);
                for (unsigned t = s.slabStart[k]; t < s.slabStart[k + 1] && home < 0; ++t) {
                    const LatticeStretch& st = s.stretches[t];
                    const double xl = double(st.lb) + double(st.lt - st.lb) * f;
                    const double xr = double(st.rb) + double(st.rt - st.rb) * f;
                    if (xl < part.qx && part.qx < xr)
                        home = s.polygonOf[latticeRoot(s.up, t)];
                }
            }
            if (home < 0) {
                return refuse();
            }
            Polygon& poly = out[std::size_t(home)];
            char& state = s.chosen[std::size_t(home) - firstOut];
            geom_Net* net = layer.netOf(part.id);
            if (!state) {
                state = 1;
                poly.id = part.id;
                poly.net = net;
            } else if (!poly.net && net) {
                poly.net = net;
            }
        }
    }
    for (std::size_t i = firstOut; i < out.size(); ++i)
        canonicalPolygon(out[i]);
    return true;
}

} // namespace prism_detail
