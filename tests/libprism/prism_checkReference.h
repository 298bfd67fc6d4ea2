/*
 * Finds by brute force which edge stretches lie closer than a given value, in one layer or between
 * two. edgesOf() merges an input layer into directed edges that know their ring neighbours, and
 * pairs() tries the edge combinations, dropping those ruled out by box, scope, neighbourhood or
 * net. judge() then tests angles, calls stretch() once in each direction and applies the distance,
 * corner and run filters to the two stretches. Decisions on distance use squared fractions, so a
 * value exactly at the limit is not blurred by rounding.
 */
#pragma once

// A naive reference of the edge-pair model, for small test layouts: every
// pair of edges, every lattice point of each edge, exact fractions. It shares
// nothing with the engine's pair search but the merge and the segment sets
// (tested on their own): clip points, distances, stretches and corners are
// computed here in another way.

#include "geom_Boolean.h"
#include "geom_Net.h"
#include "geom_PolygonReporter.h"
#include "geom_SegmentSet.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

namespace prism_ref {

using i128 = __int128;
using Edge4 = std::array<int, 4>;

// An exact fraction, reduced; small test coordinates keep it in 128 bits.
struct Q {
    // The denominator stays positive and the fraction reduced; the comparisons below rely on both.
    // A zero denominator must not be passed in.
    i128 n = 0, d = 1;
    Q() = default;
    Q(i128 num, i128 den = 1) : n(num), d(den)
    {
        // The sign moves to the numerator, so 6/-4 becomes -6/4 and, after the division by the
        // common factor 2, -3/2. Zero ends up as 0/1.
        if (d < 0)
            n = -n, d = -d;
        i128 a = n < 0 ? -n : n, b = d;
        while (b) {
            i128 t = a % b;
            a = b, b = t;
        }
        if (a > 1)
            n /= a, d /= a;
    }
};
inline Q operator+(Q a, Q b) { return Q(a.n * b.d + b.n * a.d, a.d * b.d); }
inline Q operator-(Q a, Q b) { return Q(a.n * b.d - b.n * a.d, a.d * b.d); }
inline Q operator*(Q a, Q b) { return Q(a.n * b.n, a.d * b.d); }
// The divisor must not be zero; callers test the squared length first.
inline Q operator/(Q a, Q b) { return Q(a.n * b.d, a.d * b.n); }
// Cross-multiplying keeps the order only because both denominators are positive.
inline bool operator<(Q a, Q b) { return a.n * b.d < b.n * a.d; }
inline bool operator==(Q a, Q b) { return a.n == b.n && a.d == b.d; }
inline bool operator<=(Q a, Q b) { return !(b < a); }

struct P {
    Q x, y;
};
inline P at(const Edge4& e, int end) { return {Q(e[end * 2]), Q(e[end * 2 + 1])}; }
inline Q dot(P a, P b) { return a.x * b.x + a.y * b.y; }
inline Q crossQ(P a, P b) { return a.x * b.y - a.y * b.x; }
inline P sub(P a, P b) { return {a.x - b.x, a.y - b.y}; }
inline P add(P a, P b) { return {a.x + b.x, a.y + b.y}; }
inline P scale(P a, Q t) { return {a.x * t, a.y * t}; }

// Squared distance from a point to the segment a-b (a = b allowed).
inline Q dist2(P x, P a, P b)
{
    P d = sub(b, a);
    Q len2 = dot(d, d);
    Q t(0);
    // A segment of no length keeps t = 0, which measures to the point a and avoids dividing by
    // zero.
    if (len2.n != 0) {
        t = dot(sub(x, a), d) / len2;
        // Clamping t keeps the nearest point on the segment. For (6, 3) against (0, 0)-(4, 0), t
        // is 24/16, cut to 1, and the result is 2 * 2 + 3 * 3 = 13.
        if (t < Q(0))
            t = Q(0);
        if (Q(1) < t)
            t = Q(1);
    }
    P c = add(a, scale(d, t));
    P w = sub(x, c);
    return dot(w, w);
}

// True if an end of one segment lies on the other, or if the two cross at inner points.
inline bool segmentsTouch(const Edge4& p, const Edge4& q)
{
    return dist2(at(p, 0), at(q, 0), at(q, 1)).n == 0 || dist2(at(p, 1), at(q, 0), at(q, 1)).n == 0 ||
           dist2(at(q, 0), at(p, 0), at(p, 1)).n == 0 || dist2(at(q, 1), at(p, 0), at(p, 1)).n == 0 ||
           [&] {
               auto side = [](const Edge4& s, int x, int y) {
                   long long c = (long long)(s[2] - s[0]) * (y - s[1]) - (long long)(s[3] - s[1]) * (x - s[0]);
                   return c > 0 ? 1 : c < 0 ? -1 : 0;
               };
               // A strict crossing needs the ends of each segment on opposite sides of the other.
               // Touching and collinear overlap give a zero side and were caught by the end point
               // tests above.
               return side(p, q[0], q[1]) * side(p, q[2], q[3]) < 0 && side(q, p[0], p[1]) * side(q, p[2], p[3]) < 0;
           }();
}

inline Q segDist2(const Edge4& p, const Edge4& q)
{
    if (segmentsTouch(p, q))
        return Q(0);
    // Segments that do not touch are nearest at an end point of one of them, so four point
    // distances are enough.
    Q best = dist2(at(p, 0), at(q, 0), at(q, 1));
    for (Q c : {dist2(at(p, 1), at(q, 0), at(q, 1)), dist2(at(q, 0), at(p, 0), at(p, 1)),
                dist2(at(q, 1), at(p, 0), at(p, 1))})
        if (c < best)
            best = c;
    return best;
}

// Largest integer whose square does not exceed v, found by counting up: 13 gives 3. Meant for
// small distances, as the steps grow with the result.
inline int floorSqrt(Q v)
{
    long long r = 0;
    while (Q(i128(r + 1) * (r + 1)) <= v)
        ++r;
    return int(r);
}

// piece is the part that takes part in the check, src the whole merged edge it came from.
// srcIndex, prev and next number the source edges, not the pieces, so neighbours are still known
// after cutting.
struct Edge {
    Edge4 piece, src;
    int poly;
    unsigned srcIndex, prev, next;
    const geom_Net* net;
};

struct Layer {
    std::vector<Edge> edges;
};

// An unset range accepts every value; otherwise a missing bound does not limit that side.
inline bool rangeHas(const geom_Range& r, double v)
{
    if (!r.set)
        return true;
    if (r.hasLower && !(r.lowerInclusive ? v >= r.lower : v > r.lower))
        return false;
    if (r.hasUpper && !(r.upperInclusive ? v <= r.upper : v < r.upper))
        return false;
    return true;
}

// The merged layer's edges (polygon index = part), cut by the restriction,
// filtered by direction bits and the length range.
inline Layer edgesOf(const geom_EdgeLayer& input, const geom_SegmentSet* restriction, long long flags, bool limited,
                     const geom_Range& range)
{
    geom_Boolean engine;
    geom_PolygonReporter collector(-1, true, 0, false);
    engine.Merge(&input, &collector, true, nullptr);
    // The pointer takes over the merged layer and frees it on return.
    std::unique_ptr<geom_EdgeLayer> merged(collector.getBaseLayer());
    std::vector<Edge> srcs;
    for (const auto& ring : merged->rings()) {
        unsigned n = ring.last - ring.first + 1, base = unsigned(srcs.size());
        if (n < 3)
            continue;
        for (unsigned k = 0; k < n; ++k) {
            unsigned i = ring.first + k, j = ring.first + (k + 1) % n;
            Edge4 s{merged->x[i], merged->y[i], merged->x[j], merged->y[j]};
            // Neighbours wrap around within the ring: with base 10 and n = 4, edge 10 has prev 13
            // and next 11.
            srcs.push_back({s, s, ring.part, base + k, base + (k + n - 1) % n, base + (k + 1) % n,
                            merged->netOf(ring.part)});
        }
    }
    std::vector<Edge> pieces;
    if (restriction) {
        geom_SegmentSet all;
        // The source index travels as the tag, which is how a cut segment finds its edge again
        // below.
        for (const auto& s : srcs)
            all.add(s.src[0], s.src[1], s.src[2], s.src[3], int(s.srcIndex));
        all.normalise();
        geom_SegmentSet cut = all.intersect(*restriction);
        for (const auto& s : cut.segments()) {
            // Several pieces may share one source edge; they differ only in piece.
            Edge e = srcs[s.tag];
            e.piece = {s.x1, s.y1, s.x2, s.y2};
            pieces.push_back(e);
        }
    } else {
        pieces = srcs;
    }
    Layer out;
    // Bit 0x4 admits vertical, 0x8 horizontal and 0x10 45-degree pieces. Set bits add up, and with
    // none set all directions pass.
    long long dirs = flags & 0x1c;
    for (const auto& e : pieces) {
        int dx = e.piece[2] - e.piece[0], dy = e.piece[3] - e.piece[1];
        bool v = dx == 0, h = dy == 0, d = dx != 0 && std::abs(dx) == std::abs(dy);
        if (dirs && !(((dirs & 0x4) && v) || ((dirs & 0x8) && h) || ((dirs & 0x10) && d)))
            continue;
        // The length measured is that of the piece after cutting, not of the source edge.
        if (limited && !rangeHas(range, std::hypot(double(dx), double(dy))))
            continue;
        out.edges.push_back(e);
    }
    return out;
}

// A side of -1 looks to the right of the edge's direction, +1 to the left. sameWay asks for edges
// running alike instead of opposed, and app limits the common run when its flag is set.
struct Spec {
    int eSide = -1, fSide = -1;
    bool sameWay = false;
    int value = 0;
    long long flags = 0;
    geom_Range app;
};

struct Result {
    int value;
    Edge4 e, f;
    bool operator<(const Result& o) const { return std::tie(e, f) < std::tie(o.e, o.f); }
    bool operator==(const Result& o) const { return value == o.value && e == o.e && f == o.f; }
};

inline long long crossLL(long long ax, long long ay, long long bx, long long by) { return ax * by - ay * bx; }

// The lattice points of e that see f, first to last (empty: k0 > k1).
inline bool stretch(const Edge& e, const Edge& f, int eSide, int fSide, int v, bool project, Edge4& out)
{
    const Edge4& p = e.piece;
    const Edge4& q = f.piece;
    // f clipped to eSide of e's line: the sides of f's ends, then the crossing.
    auto sideOf = [&](const Edge4& line, int x, int y) {
        return crossLL(line[2] - line[0], line[3] - line[1], x - line[0], y - line[1]);
    };
    // Positive means on the side that e looks to, zero on e's line. When both are zero, f lies on
    // that line and is kept whole.
    long long s0 = eSide * sideOf(p, q[0], q[1]), s1 = eSide * sideOf(p, q[2], q[3]);
    if (s0 < 0 && s1 < 0)
        return false;
    // Only an end point on e's line: that corner belongs to f's neighbour.
    if ((s0 < 0 && s1 == 0) || (s0 == 0 && s1 < 0))
        return false;
    P a = at(q, 0), b = at(q, 1);
    // The signs differ here, so the crossing is at s0 / (s0 - s1) along f: -2 and 6 give -2 / -8 =
    // 1/4. The end behind the line is replaced by that point.
    if (s0 < 0)
        a = add(at(q, 0), scale(sub(at(q, 1), at(q, 0)), Q(s0, s0 - s1)));
    else if (s1 < 0)
        b = add(at(q, 0), scale(sub(at(q, 1), at(q, 0)), Q(s0, s0 - s1)));
    int dx = p[2] - p[0], dy = p[3] - p[1];
    // The gcd counts the lattice steps: a vector (6, 4) gives g = 2, steps of (3, 2) and three
    // points. e must have some length, since g is also a divisor.
    int g = std::gcd(std::abs(dx), std::abs(dy));
    long long first = -1, last = -1;
    Q v2(i128(v) * v);
    for (int k = 0; k <= g; ++k) {
        int x = p[0] + k * (dx / g), y = p[1] + k * (dy / g);
        if (fSide * sideOf(q, x, y) < 0)
            continue;
        P X{Q(x), Q(y)};
        bool close;
        // With projection, the foot of the perpendicular must land on the clipped f. Otherwise the
        // plain distance is taken, which also reaches around f's ends. Both compare strictly, so a
        // point exactly v away does not count.
        if (project) {
            P d = sub(b, a);
            Q len2 = dot(d, d);
            if (len2.n == 0) {
                close = false;
            } else {
                Q t = dot(sub(X, a), d) / len2;
                P foot = add(a, scale(d, t));
                P w = sub(X, foot);
                close = Q(0) <= t && t <= Q(1) && dot(w, w) < v2;
            }
        } else {
            close = dist2(X, a, b) < v2;
        }
        if (!close)
            continue;
        // The conditions are convex along e, so the passing points form one run and its two ends
        // describe it.
        if (first < 0)
            first = k;
        last = k;
    }
    if (first < 0)
        return false;
    out = {int(p[0] + first * (dx / g)), int(p[1] + first * (dy / g)), int(p[0] + last * (dx / g)),
           int(p[1] + last * (dy / g))};
    return true;
}

// Tells a true corner of the merged outline from an end that only the restriction made.
inline bool vertexOf(const Edge4& src, int x, int y)
{
    return (x == src[0] && y == src[1]) || (x == src[2] && y == src[3]);
}

inline bool judge(const Edge& e, const Edge& f, const Spec& s, Result& r)
{
    long long fl = s.flags;
    if (s.value <= 0)
        return false;
    long long dex = e.piece[2] - e.piece[0], dey = e.piece[3] - e.piece[1];
    long long dfx = f.piece[2] - f.piece[0], dfy = f.piece[3] - f.piece[1];
    long long dt = dex * dfx + dey * dfy, cr = crossLL(dex, dey, dfx, dfy);
    bool perp = dt == 0;
    // Bit 0x10000000 admits perpendicular pairs alone; without it they need bit 0x8000000.
    if ((fl & 0x10000000) && !perp)
        return false;
    if (!(fl & 0x10000000) && perp && !(fl & 0x8000000))
        return false;
    // Edges must run opposed, or alike with sameWay; perpendicular ones have no such sense and
    // skip this.
    if (!perp && (s.sameWay ? dt < 0 : dt > 0))
        return false;
    if (cr == 0 && crossLL(dex, dey, f.piece[0] - e.piece[0], f.piece[1] - e.piece[1]) == 0) {
        // On one line: a shared stretch or a common end point pairs.
        long long lo = std::max(std::min(e.piece[0], e.piece[2]), std::min(f.piece[0], f.piece[2]));
        long long hi = std::min(std::max(e.piece[0], e.piece[2]), std::max(f.piece[0], f.piece[2]));
        // On a vertical line all x are equal, so the overlap is measured in y. Ranges 0 to 10 and
        // 10 to 20 give lo = hi = 10, a common end point, and stay.
        if (dex == 0) {
            lo = std::max(std::min(e.piece[1], e.piece[3]), std::min(f.piece[1], f.piece[3]));
            hi = std::min(std::max(e.piece[1], e.piece[3]), std::max(f.piece[1], f.piece[3]));
        }
        if (hi < lo)
            return false;
    }
    if ((fl & 0x40) && cr != 0)
        return false;
    if ((fl & 0x800000000000LL) && cr == 0)
        return false;
    bool project = fl & 0x20;
    // Each stretch is measured against the other's whole piece, not against the stretch already
    // found, so the order of the calls does not affect the result.
    if (!stretch(e, f, s.eSide, s.fSide, s.value, project, r.e) ||
        !stretch(f, e, s.fSide, s.eSide, s.value, project, r.f))
        return false;
    // Under projection a stretch that shrank to a single point is no pair.
    if (project && ((r.e[0] == r.e[2] && r.e[1] == r.e[3]) || (r.f[0] == r.f[2] && r.f[1] == r.f[3])))
        return false;
    Q d2 = segDist2(r.e, r.f);
    r.value = floorSqrt(d2);
    // The mask covers the ten corner bits tested below. ce and cf say whether the smallest
    // distance is reached at a true corner of e or of f.
    if (fl & 0x7fe00000000LL) {
        bool ce = false, cf = false;
        long long cx = 0, cy = 0;
        long long px = r.e[2] - r.e[0], py = r.e[3] - r.e[1], qx = r.f[2] - r.f[0], qy = r.f[3] - r.f[1];
        bool overlapRun = false;
        // Parallel stretches that overlap over some length are nearest along that run, so no
        // corner counts. With e (0, 0)-(10, 0) and f (14, 3)-(4, 3), b0 = 140 and b1 = 40, and
        // min(100, 140) > 40 finds the overlap.
        if ((px || py) && (qx || qy) && crossLL(px, py, qx, qy) == 0) {
            long long b0 = (long long)(r.f[0] - r.e[0]) * px + (long long)(r.f[1] - r.e[1]) * py;
            long long b1 = (long long)(r.f[2] - r.e[0]) * px + (long long)(r.f[3] - r.e[1]) * py;
            overlapRun = std::min(px * px + py * py, std::max(b0, b1)) > std::max(0LL, std::min(b0, b1));
        }
        if (!overlapRun) {
            int vx = 0, vy = 0, wx = 0, wy = 0;
            for (int end = 0; end < 2; ++end) {
                int x = r.e[2 * end], y = r.e[2 * end + 1];
                if (vertexOf(e.src, x, y) && dist2({Q(x), Q(y)}, at(r.f, 0), at(r.f, 1)) == d2)
                    ce = true, vx = x, vy = y;
                x = r.f[2 * end], y = r.f[2 * end + 1];
                if (vertexOf(f.src, x, y) && dist2({Q(x), Q(y)}, at(r.e, 0), at(r.e, 1)) == d2)
                    cf = true, wx = x, wy = y;
            }
            cx = wx - vx, cy = wy - vy;
        }
        // Two corners are diagonal when their offset is equal in x and y, such as (3, 3) but not
        // (3, 4).
        bool both = ce && cf, diag = both && std::llabs(cx) == std::llabs(cy);
        bool pass = true;
        // Each set bit is a further condition, so contradicting bits let nothing through.
        if (fl & 0x200000000LL) pass &= ce || cf;
        if (fl & 0x400000000LL) pass &= ce;
        if (fl & 0x800000000LL) pass &= cf;
        if (fl & 0x1000000000LL) pass &= both;
        if (fl & 0x2000000000LL) pass &= diag;
        if (fl & 0x4000000000LL) pass &= both && !diag;
        if (fl & 0x8000000000LL) pass &= ce != cf;
        if (fl & 0x10000000000LL) pass &= ce && !cf;
        if (fl & 0x20000000000LL) pass &= cf && !ce;
        if (fl & 0x40000000000LL) pass &= !ce && !cf;
        if (!pass)
            return false;
    }
    if (fl & 0x1000000000000LL) {
        // Length of f's stretch projected onto e's. For the stretches of the example above, b0 =
        // 14 and b1 = 4 give 10 - 4 = 6; if e's stretch is a point, the run is 0.
        double ex = r.e[2] - r.e[0], ey = r.e[3] - r.e[1], len = std::hypot(ex, ey), run = 0;
        if (len > 0) {
            double b0 = ((r.f[0] - r.e[0]) * ex + (r.f[1] - r.e[1]) * ey) / len;
            double b1 = ((r.f[2] - r.e[0]) * ex + (r.f[3] - r.e[1]) * ey) / len;
            run = std::max(0.0, std::min(len, std::max(b0, b1)) - std::max(0.0, std::min(b0, b1)));
        }
        if (!rangeHas(s.app, run))
            return false;
    }
    return true;
}

// Whether a pair must share its polygon; read only when a single layer is checked against itself.
enum class Scope { same, other, any };

// A missing net or name is like nothing, not even another missing one.
inline bool namedAlike(const geom_Net* a, const geom_Net* b)
{
    return a && b && a->name && b->name && std::strcmp(a->name, b->name) == 0;
}

// Puts the lower end first, by x and then y, so edges compare regardless of direction.
inline Edge4 norm(const Edge4& e)
{
    return (e[2] < e[0] || (e[2] == e[0] && e[3] < e[1])) ? Edge4{e[2], e[3], e[0], e[1]} : e;
}

// Every violating pair of one layer (b null) or of two, sorted, each once.
inline std::vector<Result> pairs(const Layer& a, const Layer* b, Scope scope, bool nets, const Spec& s)
{
    std::vector<Result> out;
    const Layer& other = b ? *b : a;
    for (std::size_t i = 0; i < a.edges.size(); ++i) {
        // Within one layer j starts after i, so a combination is tried once and an edge never
        // meets itself.
        for (std::size_t j = b ? 0 : i + 1; j < other.edges.size(); ++j) {
            const Edge& e = a.edges[i];
            const Edge& f = other.edges[j];
            // Boxes farther apart than the value cannot pair.
            auto gap = [](int lo1, int hi1, int lo2, int hi2) { return std::max(0, std::max(lo1, lo2) - std::min(hi1, hi2)); };
            if (gap(std::min(e.piece[0], e.piece[2]), std::max(e.piece[0], e.piece[2]), std::min(f.piece[0], f.piece[2]),
                    std::max(f.piece[0], f.piece[2])) > s.value ||
                gap(std::min(e.piece[1], e.piece[3]), std::max(e.piece[1], e.piece[3]), std::min(f.piece[1], f.piece[3]),
                    std::max(f.piece[1], f.piece[3])) > s.value)
                continue;
            if (!b) {
                // Pieces cut from the same source edge do not pair with each other.
                if (e.srcIndex == f.srcIndex)
                    continue;
                if (scope == Scope::same && e.poly != f.poly)
                    continue;
                if (scope == Scope::other && e.poly == f.poly)
                    continue;
                // Ring neighbours always share a corner, so they count only with bit 0x80 and when
                // the outline folds back by more than 90 degrees: (10, 0) followed by (-6, 4) has
                // dt = -60 and stays.
                if (e.next == f.srcIndex || e.prev == f.srcIndex) {
                    long long dt = (long long)(e.piece[2] - e.piece[0]) * (f.piece[2] - f.piece[0]) +
                                   (long long)(e.piece[3] - e.piece[1]) * (f.piece[3] - f.piece[1]);
                    if (!(s.flags & 0x80) || dt >= 0)
                        continue;
                }
            }
            // Bit 1 keeps pairs of equally named nets, bit 2 the others.
            if (nets && (s.flags & 3)) {
                bool alike = namedAlike(e.net, f.net);
                if (((s.flags & 1) && !alike) || ((s.flags & 2) && alike))
                    continue;
            }
            Result r;
            if (!judge(e, f, s, r))
                continue;
            // Within one layer neither edge has a fixed role, so the lower one goes first and the
            // result does not hang on storage order. Between two layers e stays the edge of the
            // first.
            if (!b && norm(r.f) < norm(r.e))
                std::swap(r.e, r.f);
            out.push_back(r);
        }
    }
    std::sort(out.begin(), out.end(), [](const Result& x, const Result& y) {
        return std::tie(x.e, x.f, x.value) < std::tie(y.e, y.f, y.value);
    });
    // Different edges can yield the same two stretches, for instance at a shared corner. Sorting
    // has put them side by side, as std::unique needs.
    out.erase(std::unique(out.begin(), out.end(), [](const Result& x, const Result& y) { return x.e == y.e && x.f == y.f; }),
              out.end());
    return out;
}

} // namespace prism_ref
