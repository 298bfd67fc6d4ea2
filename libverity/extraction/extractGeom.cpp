/*
 * Geometry on closed rings given as coordinate arrays, where the last point joins back to the
 * first. Decisions about sides, crossings and collinear points use wide integers and are exact,
 * while lengths, distances and overlap areas are worked out in doubles. The tests build on each
 * other: polysTouch uses edgesCross, which like edgeDistance relies on segsIntersect, and the
 * vertex counts work on the ring that compressedRing has cleaned of repeated and collinear points.
 * Nothing is kept between calls.
 */
#include "extractGeom.h"

#include "extractGeomRing.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <list>
#include <queue>

#include "db_Edge.h"

using extractRing::cross;
using extractRing::sign;
using extractRing::wide;

namespace {

inline unsigned prevOf(unsigned i, unsigned n) { return i == 0 ? n - 1 : i - 1; }

// One polygon in doubles, for the area of an intersection.
struct poly {
    std::vector<double> x;
    std::vector<double> y;
};

// The ring relative to (ox, oy), counter-clockwise. Differences of 32-bit
// coordinates are exact in doubles; products of absolute coordinates near
// 2^31 would leave hundreds of square units of rounding in an area.
poly counterClockwise(const int* x, const int* y, unsigned n, long long ox, long long oy)
{
    poly p;
    p.x.resize(n);
    p.y.resize(n);
    for (unsigned i = 0; i < n; ++i) {
        p.x[i] = double(x[i] - ox);
        p.y[i] = double(y[i] - oy);
    }
    // A negative sum means the ring runs clockwise. Both rings must run the same way, because
    // boundaryIntegral tells from edge directions whether two interiors lie on the same side.
    if (extractRing::shoelace(x, y, n) < 0) {
        std::reverse(p.x.begin(), p.x.end());
        std::reverse(p.y.begin(), p.y.end());
    }
    return p;
}

// Twice the boundary integral of P's edges that lie inside Q, plus those
// running along Q's boundary the same way when countShared: Green's theorem
// over the pieces of P's boundary that bound P and Q together.
double boundaryIntegral(const poly& P, const poly& Q, bool countShared)
{
    const unsigned pn = unsigned(P.x.size()), qn = unsigned(Q.x.size());
    double total = 0;
    std::vector<double> params;
    for (unsigned i = 0; i < pn; ++i) {
        const unsigned ip = prevOf(i, pn);
        const double ax = P.x[ip], ay = P.y[ip];
        const double ex = P.x[i] - ax, ey = P.y[i] - ay;
        const double g = ex * ex + ey * ey;
        if (!(g > 0))
            continue;
        // The edge is cut wherever it meets Q's boundary, so each piece between two cuts is wholly
        // inside, outside or on it, and its midpoint can speak for all of it. A cut at 0.4 gives
        // the pieces 0 to 0.4 and 0.4 to 1, tested at 0.2 and 0.7.
        params.assign({0.0, 1.0});
        extractRing::edgeCuts(ax, ay, ex, ey, Q.x, Q.y, qn, 1e-7, params);
        std::sort(params.begin(), params.end());
        for (size_t k = 1; k < params.size(); ++k) {
            const double t0 = params[k - 1], t1 = params[k];
            // Cuts found twice, such as at a vertex shared by two edges of Q, leave pieces of
            // almost no length that would add nothing but noise.
            if (t1 - t0 < 1e-12)
                continue;
            const double tm = (t0 + t1) * 0.5;
            const double mx = ax + tm * ex, my = ay + tm * ey;
            int onBoundary = 0; // 1 same way, -1 opposite way
            for (unsigned j = 0; j < qn && !onBoundary; ++j) {
                const unsigned jp = prevOf(j, qn);
                const double cx = Q.x[jp], cy = Q.y[jp];
                const double fx = Q.x[j] - cx, fy = Q.y[j] - cy;
                const double ff = fx * fx + fy * fy;
                if (!(ff > 0))
                    continue;
                // The midpoint's position along Q's edge, 0 at its start and 1 at its end. The
                // small margins keep a midpoint close to an end from being lost to rounding.
                double s = ((mx - cx) * fx + (my - cy) * fy) / ff;
                if (s < -1e-7 || s > 1.0000001)
                    continue;
                s = std::clamp(s, 0.0, 1.0);
                // With both rings counter-clockwise, edges running the same way have their
                // interiors on the same side; opposite ways means the rings only lie against each
                // other there.
                if (std::hypot(mx - (cx + s * fx), my - (cy + s * fy)) < 1e-6)
                    onBoundary = ex * fx + ey * fy > 0 ? 1 : -1;
            }
            bool adds;
            // A shared piece belongs to both rings, so only one of the two passes may count it. A
            // piece shared the opposite way bounds no common area and is dropped in both.
            if (onBoundary)
                adds = onBoundary > 0 && countShared;
            else
                adds = extractRing::parityInside(Q.x, Q.y, qn, mx, my);
            if (adds) {
                const double x0 = ax + t0 * ex, y0 = ay + t0 * ey;
                const double x1 = ax + t1 * ex, y1 = ay + t1 * ey;
                total += x0 * y1 - x1 * y0;
            }
        }
    }
    return total;
}

} // namespace

long long extractGeom::xprod(long long ax, long long ay, long long bx, long long by, long long cx, long long cy)
{
    // Exact in 128 bits; a value beyond 64 bits keeps its sign at the limit.
    const wide v = cross(ax, ay, bx, by, cx, cy);
    if (v > wide(LLONG_MAX))
        return LLONG_MAX;
    if (v < wide(LLONG_MIN))
        return LLONG_MIN;
    return (long long)v;
}

double extractGeom::polyArea(const int* x, const int* y, unsigned n)
{
    if (n == 0)
        return 0;
    // The shoelace sum is twice the signed area. Dropping the sign makes the result independent of
    // the ring's direction.
    const wide s = extractRing::shoelace(x, y, n);
    return double(s < 0 ? -s : s) * 0.5;
}

double extractGeom::polyPerimeter(const int* x, const int* y, unsigned n)
{
    double sum = 0;
    for (unsigned i = 0; i < n; ++i) {
        const unsigned p = prevOf(i, n);
        // The conversion to double comes before the subtraction, so coordinates far apart cannot
        // overflow an int. Two points give their distance twice, out and back.
        sum += std::hypot(double(x[i]) - x[p], double(y[i]) - y[p]);
    }
    return sum;
}

std::vector<std::pair<int, int>> extractGeom::compressedRing(const int* x, const int* y, unsigned n)
{
    std::vector<std::pair<int, int>> kept;
    kept.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
        const std::pair<int, int> p(x[i], y[i]);
        if (kept.empty() || kept.back() != p)
            kept.push_back(p);
    }
    // Removes a closing copy of the first point, which the loop above cannot see because it
    // compares only with the point before.
    while (kept.size() > 1 && kept.back() == kept.front())
        kept.pop_back();
    const size_t m = kept.size();
    // Fewer than four points are returned as they are, even when they lie on one line.
    if (m < 4)
        return kept;

    // Erasing the first collinear vertex and scanning again from the start
    // is quadratic; the same order of erasures comes from a heap of the
    // candidates by position, over a linked ring. Erasing a vertex changes
    // only its two neighbours' collinearity, so only they are looked at again.
    std::vector<size_t> prev(m), next(m);
    std::vector<char> alive(m, 1);
    for (size_t k = 0; k < m; ++k) {
        prev[k] = k == 0 ? m - 1 : k - 1;
        next[k] = k + 1 == m ? 0 : k + 1;
    }
    // Compares the directions from the previous neighbour by cross products, without dividing. The
    // test also holds when both neighbours are the same point, so the tip of a spike is erased
    // too.
    auto collinear = [&](size_t k) {
        const auto& a = kept[prev[k]];
        const auto& c = kept[k];
        const auto& b = kept[next[k]];
        return wide((long long)b.second - a.second) * ((long long)c.first - a.first) ==
               wide((long long)b.first - a.first) * ((long long)c.second - a.second);
    };
    // std::greater puts the lowest position on top, which is the vertex a scan from the start
    // would reach first.
    std::priority_queue<size_t, std::vector<size_t>, std::greater<size_t>> candidates;
    for (size_t k = 0; k < m; ++k)
        if (collinear(k))
            candidates.push(k);
    size_t size = m;
    // Erasing stops at three vertices, so a ring lying wholly on one line does not vanish.
    while (size >= 4 && !candidates.empty()) {
        const size_t k = candidates.top();
        candidates.pop();
        // An entry can be out of date: a vertex may be queued twice, or may have stopped being
        // collinear when a neighbour was erased. It is therefore tested again with its present
        // neighbours.
        if (!alive[k] || !collinear(k))
            continue;
        alive[k] = 0;
        --size;
        const size_t p = prev[k], q = next[k];
        // For (0,0), (5,0), (10,0), (10,10), (0,10), vertex 1 is erased and vertices 0 and 2
        // become neighbours. Neither is collinear then, so four vertices remain.
        next[p] = q;
        prev[q] = p;
        if (collinear(p))
            candidates.push(p);
        if (collinear(q))
            candidates.push(q);
    }
    std::vector<std::pair<int, int>> out;
    out.reserve(size);
    // Positions are walked in order, so the survivors keep the order and direction of the input.
    for (size_t k = 0; k < m; ++k)
        if (alive[k])
            out.push_back(kept[k]);
    return out;
}

unsigned extractGeom::numVertices(const int* x, const int* y, unsigned n)
{
    return unsigned(compressedRing(x, y, n).size());
}

unsigned extractGeom::numConcave(const int* x, const int* y, unsigned n)
{
    const auto ring = compressedRing(x, y, n);
    const unsigned m = unsigned(ring.size());
    if (m < 4)
        return 0;
    wide s = 0;
    for (unsigned i = 0; i < m; ++i) {
        const auto& p = ring[prevOf(i, m)];
        s += wide(p.first) * ring[i].second - wide(ring[i].first) * p.second;
    }
    // The sign of the area gives the ring's direction, and a vertex turning against it is concave.
    // A ring of area 0 has no direction and counts none.
    const int ss = sign(s);
    unsigned count = 0;
    for (unsigned i = 0; i < m; ++i) {
        const auto& p = ring[prevOf(i, m)];
        const auto& c = ring[i];
        const auto& q = ring[(i + 1) % m];
        const int t = sign(cross(p.first, p.second, c.first, c.second, q.first, q.second));
        // An L-shaped ring of six vertices has one such turn, at its inner corner.
        if (t != 0 && ss != 0 && t != ss)
            ++count;
    }
    return count;
}

bool extractGeom::pointInPoly(const int* x, const int* y, unsigned n, int px, int py)
{
    return extractRing::inOrOn(x, y, n, px, py);
}

bool extractGeom::segsIntersect(int p1x, int p1y, int p2x, int p2y, int q1x, int q1y, int q2x, int q2y)
{
    // l and r tell on which side of Q's line the ends of P lie, o and t the same for Q's ends and
    // P's line. Only signs are multiplied below, so nothing can overflow.
    const int l = sign(cross(q1x, q1y, q2x, q2y, p1x, p1y));
    const int r = sign(cross(q1x, q1y, q2x, q2y, p2x, p2y));
    const int o = sign(cross(p1x, p1y, p2x, p2y, q1x, q1y));
    const int t = sign(cross(p1x, p1y, p2x, p2y, q2x, q2y));
    const bool lrOpposite = l * r < 0;
    if (lrOpposite && o * t < 0)
        return true;
    // This says something only about a point already known to lie on the segment's line, which is
    // why each use first tests for a sign of 0.
    auto inBox = [](int px, int py, int ax, int ay, int bx, int by) {
        return px >= std::min(ax, bx) && px <= std::max(ax, bx) && py >= std::min(ay, by) && py <= std::max(ay, by);
    };
    // When P's ends lie strictly on opposite sides, neither sign is 0, so neither end can lie on
    // Q.
    if (!lrOpposite) {
        if (l == 0 && inBox(p1x, p1y, q1x, q1y, q2x, q2y))
            return true;
        if (r == 0 && inBox(p2x, p2y, q1x, q1y, q2x, q2y))
            return true;
    }
    // Ends that merely touch count as meeting: (0,0)-(10,0) and (10,0)-(10,5) give true. Segments
    // on one line but apart have four zero signs and fail each box test.
    if (o == 0 && inBox(q1x, q1y, p1x, p1y, p2x, p2y))
        return true;
    return t == 0 && inBox(q2x, q2y, p1x, p1y, p2x, p2y);
}

bool extractGeom::edgesCross(const int* ax, const int* ay, unsigned an, const int* bx, const int* by, unsigned bn)
{
    if (an == 0 || bn == 0)
        return false;
    // Edges of B whose box misses A's box cannot meet any edge of A.
    const int aMinX = *std::min_element(ax, ax + an), aMaxX = *std::max_element(ax, ax + an);
    const int aMinY = *std::min_element(ay, ay + an), aMaxY = *std::max_element(ay, ay + an);
    for (unsigned j = 0; j < bn; ++j) {
        const unsigned jp = prevOf(j, bn);
        const int fx0 = std::min(bx[jp], bx[j]), fx1 = std::max(bx[jp], bx[j]);
        const int fy0 = std::min(by[jp], by[j]), fy1 = std::max(by[jp], by[j]);
        // The comparisons are strict, so boxes that share only a border are still tested and a
        // mere touch is not missed.
        if (fx1 < aMinX || fx0 > aMaxX || fy1 < aMinY || fy0 > aMaxY)
            continue;
        for (unsigned i = 0; i < an; ++i) {
            const unsigned ip = prevOf(i, an);
            if (std::max(ax[ip], ax[i]) < fx0 || std::min(ax[ip], ax[i]) > fx1 || std::max(ay[ip], ay[i]) < fy0 ||
                std::min(ay[ip], ay[i]) > fy1)
                continue;
            if (segsIntersect(ax[ip], ay[ip], ax[i], ay[i], bx[jp], by[jp], bx[j], by[j]))
                return true;
        }
    }
    return false;
}

bool extractGeom::polysTouch(const int* ax, const int* ay, unsigned an, const int* bx, const int* by, unsigned bn)
{
    // One vertex of each ring is enough. If no edges meet, a ring lies wholly inside or wholly
    // outside the other, and any of its vertices tells which. The edge test, which may look at
    // every pair, comes last.
    if (bn > 0 && an > 0 && pointInPoly(bx, by, bn, ax[0], ay[0]))
        return true;
    if (an > 0 && bn > 0 && pointInPoly(ax, ay, an, bx[0], by[0]))
        return true;
    return edgesCross(ax, ay, an, bx, by, bn);
}

double extractGeom::coincidentLength(const int* ax, const int* ay, unsigned an, const int* bx, const int* by,
                                     unsigned bn)
{
    double total = 0;
    std::vector<std::pair<double, double>> spans;
    for (unsigned i = 0; i < an; ++i) {
        const unsigned ip = prevOf(i, an);
        const long long x0 = ax[ip], y0 = ay[ip], x1 = ax[i], y1 = ay[i];
        const double ex = double(x1 - x0), ey = double(y1 - y0);
        const double g = ex * ex + ey * ey;
        if (!(g > 0))
            continue;
        // The spans belong to one edge of A and hold the parts of it that B's edges cover, as
        // fractions of its length.
        spans.clear();
        for (unsigned j = 0; j < bn; ++j) {
            const unsigned jp = prevOf(j, bn);
            // The test is exact: both ends of B's edge must lie on the line of A's edge, with no
            // tolerance.
            if (cross(x0, y0, x1, y1, bx[jp], by[jp]) != 0 || cross(x0, y0, x1, y1, bx[j], by[j]) != 0)
                continue;
            double t0 = ((bx[jp] - x0) * ex + (by[jp] - y0) * ey) / g;
            double t1 = ((bx[j] - x0) * ex + (by[j] - y0) * ey) / g;
            if (t0 > t1)
                std::swap(t0, t1);
            // An edge of B on the same line but beyond the end collapses to a single value here
            // and is dropped by the next test.
            t0 = std::clamp(t0, 0.0, 1.0);
            t1 = std::clamp(t1, 0.0, 1.0);
            if (t1 > t0)
                spans.emplace_back(t0, t1);
        }
        if (spans.empty())
            continue;
        std::sort(spans.begin(), spans.end());
        // Overlapping spans are counted once. For 0 to 0.5 and 0.3 to 0.8 the first adds 0.5 and
        // the second only 0.3, so an edge of length 100 adds 80. The start value -1 lies below
        // every span, so the first always opens a new stretch.
        double covered = 0, end = -1;
        for (const auto& [s, e] : spans) {
            if (s > end) {
                covered += e - s;
                end = e;
            } else if (e > end) {
                covered += e - end;
                end = e;
            }
        }
        total += std::sqrt(g) * covered;
    }
    return total;
}

double extractGeom::pointSegDist(double px, double py, double ax, double ay, double bx, double by)
{
    const double dx = bx - ax, dy = by - ay;
    const double dd = dx * dx + dy * dy;
    // A segment of no length has no direction, so t stays 0 and the distance is taken to its first
    // point.
    double t = dd > 0 ? ((px - ax) * dx + (py - ay) * dy) / dd : 0;
    // Beyond an end, the end itself is nearest. For (13,4) and the segment (0,0)-(10,0), t is 1.3,
    // held at 1, and the distance is 5.
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

double extractGeom::edgeDistance(const int* ax, const int* ay, unsigned an, const int* bx, const int* by, unsigned bn)
{
    // DBL_MAX is what comes back when either ring has no points.
    double best = DBL_MAX;
    for (unsigned i = 0; i < an; ++i) {
        const unsigned ip = prevOf(i, an);
        for (unsigned j = 0; j < bn; ++j) {
            const unsigned jp = prevOf(j, bn);
            // The distance is between the boundaries, so a ring lying inside the other without
            // touching it does not give 0.
            if (segsIntersect(ax[ip], ay[ip], ax[i], ay[i], bx[jp], by[jp], bx[j], by[j]))
                return 0;
            // Two segments that do not meet are closest at an end of one of them. Testing the
            // first point of each edge is enough, because the loops visit every vertex as some
            // edge's first point.
            best = std::min(best, pointSegDist(ax[ip], ay[ip], bx[jp], by[jp], bx[j], by[j]));
            best = std::min(best, pointSegDist(bx[jp], by[jp], ax[ip], ay[ip], ax[i], ay[i]));
        }
    }
    return best;
}

double extractGeom::intersectionArea(const int* ax, const int* ay, unsigned an, const int* bx, const int* by,
                                     unsigned bn)
{
    if (an < 3 || bn < 3)
        return 0;
    // The overlap does not depend on where it lies: work about the middle of
    // the two boxes' common part, where every piece that adds to it lies, so
    // that a small overlap far from both rings' first vertices keeps its
    // digits (a vertex of a large ring may be 2^32 units away).
    long long ox = ax[0], oy = ay[0];
    const auto [axLo, axHi] = std::minmax_element(ax, ax + an);
    const auto [ayLo, ayHi] = std::minmax_element(ay, ay + an);
    const auto [bxLo, bxHi] = std::minmax_element(bx, bx + bn);
    const auto [byLo, byHi] = std::minmax_element(by, by + bn);
    const long long x1 = std::max(*axLo, *bxLo), x2 = std::min(*axHi, *bxHi);
    const long long y1 = std::max(*ayLo, *byLo), y2 = std::min(*ayHi, *byHi);
    // When the boxes do not meet, the origin stays at A's first vertex.
    if (x1 <= x2 && y1 <= y2) {
        ox = (x1 + x2) / 2;
        oy = (y1 + y2) / 2;
    }
    const poly A = counterClockwise(ax, ay, an, ox, oy);
    const poly B = counterClockwise(bx, by, bn, ox, oy);
    // For squares of side 10 at (0,0) and (5,0) the origin is (7,5). A's right side and its shared
    // stretches of bottom and top give 80, B's left side gives 20, and half of 100 is the overlap
    // of 50.
    const double twice = boundaryIntegral(A, B, true) + boundaryIntegral(B, A, false);
    // Rounding can leave a sum just below 0 when the rings barely meet or miss, so the result is
    // held at 0.
    return std::max(twice * 0.5, 0.0);
}

namespace {

bool rangeWithin(long long lo, long long hi, long long outerLo, long long outerHi)
{
    // Either range may be given backwards: 8 to 2 lies within 0 to 10. Equal ends count as within.
    return std::min(lo, hi) >= std::min(outerLo, outerHi) && std::max(lo, hi) <= std::max(outerLo, outerHi);
}

// Twice the signed area of (a, b, p), exact: 32-bit coordinates make
// differences of 33 bits and products of 66.
__int128 exactCross(const cdb::Point& a, const cdb::Point& b, const cdb::Point& p)
{
    return __int128(int64_t(b.x) - a.x) * (int64_t(p.y) - a.y) - __int128(int64_t(p.x) - a.x) * (int64_t(b.y) - a.y);
}

} // namespace

bool extractGeom::slantedOnOneLine(const cdb::Edge& e, const cdb::Edge& f)
{
    // This divides by the x difference, so neither edge may be vertical. edgeOnEdge sorts those
    // out before it calls here.
    const double se = double(int64_t(e.p2.y) - e.p1.y) / double(int64_t(e.p2.x) - e.p1.x);
    const double sf = double(int64_t(f.p2.y) - f.p1.y) / double(int64_t(f.p2.x) - f.p1.x);
    // The slopes are compared within 0.001, but the last word is exact: both ends of e must lie on
    // the line through f.
    return std::fabs(se - sf) < 0.001 && exactCross(f.p1, f.p2, e.p1) == 0 && exactCross(f.p1, f.p2, e.p2) == 0;
}

// The test is not symmetric: e must lie wholly within f, so a short edge on a long one gives true
// and the reverse gives false.
bool extractGeom::edgeOnEdge(const cdb::Edge& e, const cdb::Edge& f)
{
    const bool eVertical = e.p1.x == e.p2.x, eHorizontal = e.p1.y == e.p2.y;
    const bool fVertical = f.p1.x == f.p2.x, fHorizontal = f.p1.y == f.p2.y;
    if (eVertical && fVertical)
        return e.p1.x == f.p1.x && rangeWithin(e.p1.y, e.p2.y, f.p1.y, f.p2.y);
    if (eHorizontal && fHorizontal)
        return e.p1.y == f.p1.y && rangeWithin(e.p1.x, e.p2.x, f.p1.x, f.p2.x);
    // Past the two cases above, an axis-parallel edge and one of another direction cannot run
    // along each other. This also keeps vertical edges out of the slope division.
    if (eVertical || eHorizontal || fVertical || fHorizontal)
        return false;
    if (!slantedOnOneLine(e, f))
        return false;
    return rangeWithin(e.p1.x, e.p2.x, f.p1.x, f.p2.x) && rangeWithin(e.p1.y, e.p2.y, f.p1.y, f.p2.y);
}
