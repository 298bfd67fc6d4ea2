#include "geom_CheckEdges.h"

#include "geom_Attribution.h"
#include "geom_Boolean.h"
#include "geom_BoxGrid.h"
#include "geom_Net.h"
#include "geom_Parallel.h"
#include "geom_Reporter.h"
#include "geom_SegmentSet.h"

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <boost/multiprecision/cpp_int.hpp>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <stdexcept>

namespace prism_detail {

namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using EdgePoint = bg::model::point<int, 2, bg::cs::cartesian>;
using EdgeBox = bg::model::box<EdgePoint>;
using EdgeEntry = std::pair<EdgeBox, unsigned>;
using EdgeTree = bgi::rtree<EdgeEntry, bgi::quadratic<16>>;

using i128 = __int128;
using i256 = boost::multiprecision::int256_t;

i128 crossOf(i128 ax, i128 ay, i128 bx, i128 by)
{
    return ax * by - ay * bx;
}

i128 floorDiv(i128 a, i128 b)
{
    if (b < 0)
        a = -a, b = -b;
    i128 q = a / b;
    if (a % b != 0 && a < 0)
        --q;
    return q;
}

i128 ceilDiv(i128 a, i128 b)
{
    return -floorDiv(-a, b);
}

long long gcdOf(long long dx, long long dy)
{
    return std::gcd(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
}

// A non-negative fraction n / d, d > 0.
struct Rat {
    i128 n, d;
};

// Piece f from Q1 along d, u in [lo, hi]: the part of f a stretch of e is
// measured against.
struct Target {
    i128 qx, qy, dx, dy, len2;
    Rat lo, hi;
};

// f's parameter range on `side` of e's line (closed): false when empty.
bool clipRange(const Piece& e, const Piece& f, int side, Target& t)
{
    i128 dex = i128(e.x2) - e.x1, dey = i128(e.y2) - e.y1;
    t.qx = f.x1, t.qy = f.y1;
    t.dx = i128(f.x2) - f.x1, t.dy = i128(f.y2) - f.y1;
    t.len2 = t.dx * t.dx + t.dy * t.dy;
    t.lo = {0, 1};
    t.hi = {1, 1};
    i128 a0 = side * crossOf(dex, dey, i128(f.x1) - e.x1, i128(f.y1) - e.y1);
    i128 a1 = side * crossOf(dex, dey, t.dx, t.dy);
    if (a1 == 0)
        return a0 >= 0;
    if (a1 > 0) {
        // u >= -a0 / a1
        if (-a0 > a1)
            return false;
        if (-a0 > 0)
            t.lo = {-a0, a1};
    } else {
        // u <= a0 / -a1
        if (a0 < 0)
            return false;
        if (a0 < -a1)
            t.hi = {a0, -a1};
    }
    return true;
}

bool singlePoint(const Target& t)
{
    return t.lo.n * t.hi.d == t.hi.n * t.lo.d;
}

// Lattice indices k in [0, g] of e whose points lie on `side` of f's line.
bool latticeRange(const Piece& e, long long g, const Piece& f, int side, long long& kl, long long& kh)
{
    // The lattice step: an exact quotient of values within 33 bits.
    const i128 sx = ((long long)e.x2 - e.x1) / g, sy = ((long long)e.y2 - e.y1) / g;
    i128 fx = i128(f.x2) - f.x1, fy = i128(f.y2) - f.y1;
    i128 a = side * crossOf(fx, fy, i128(e.x1) - f.x1, i128(e.y1) - f.y1);
    i128 b = side * crossOf(fx, fy, sx, sy);
    i128 lo = 0, hi = g;
    if (b == 0) {
        if (a < 0)
            return false;
    } else if (b > 0) {
        lo = std::max(lo, ceilDiv(-a, b));
    } else {
        hi = std::min(hi, floorDiv(a, -b));
    }
    if (lo > hi)
        return false;
    kl = (long long)lo, kh = (long long)hi;
    return true;
}

// Whether the point lies closer than v to the target (with project: its foot
// falls on the target and its distance to the target's line is below v).
bool closerThan(i128 x, i128 y, const Target& t, i128 v, bool project)
{
    i128 wx = x - t.qx, wy = y - t.qy;
    i128 w = wx * t.dx + wy * t.dy;
    bool below = w * t.lo.d < t.lo.n * t.len2;
    bool above = w * t.hi.d > t.hi.n * t.len2;
    if (!below && !above) {
        i128 cr = wx * t.dy - wy * t.dx;
        return cr * cr < v * v * t.len2;
    }
    if (project)
        return false;
    const Rat& u = below ? t.lo : t.hi;
    if (u.d == 1) {
        i128 ex = wx - u.n * t.dx, ey = wy - u.n * t.dy;
        return ex * ex + ey * ey < v * v;
    }
    i256 ex = i256(u.d) * i256(wx) - i256(u.n) * i256(t.dx);
    i256 ey = i256(u.d) * i256(wy) - i256(u.n) * i256(t.dy);
    return ex * ex + ey * ey < i256(v) * i256(v) * i256(u.d) * i256(u.d);
}

// First and last lattice index in [kl, kh] of e closer than v to the target.
// The indices that pass form one run (distance to a segment is convex
// along a line), which holds one of the seeds when it holds any lattice
// point: the ends, the projections of the target's ends, the crossing.
bool stretchOf(const Piece& e, long long g, long long kl, long long kh, const Target& t, i128 v, bool project,
               long long& k0, long long& k1)
{
    // The lattice step: an exact quotient of values within 33 bits.
    const i128 sx = ((long long)e.x2 - e.x1) / g, sy = ((long long)e.y2 - e.y1) / g;
    auto ok = [&](long long k) { return closerThan(e.x1 + k * sx, e.y1 + k * sy, t, v, project); };
    long long seed = LLONG_MIN;
    // Index r (within [kl, kh]) and its neighbours.
    auto tryIndex = [&](long long r) {
        if (seed != LLONG_MIN)
            return;
        long long tried[5];
        int nTried = 0;
        for (long long d : {0LL, -1LL, 1LL, -2LL, 2LL}) {
            long long q = std::min(std::max(r + d, kl), kh);
            // Clamped at an end, several offsets give one index.
            if (std::find(tried, tried + nTried, q) != tried + nTried)
                continue;
            tried[nTried++] = q;
            if (ok(q)) {
                seed = q;
                return;
            }
        }
    };
    auto tryAt = [&](long double k) {
        if (seed != LLONG_MIN || !std::isfinite((double)k))
            return;
        tryIndex((long long)std::min<long double>(std::max<long double>(std::round(k), kl), kh));
    };
    tryIndex(kl);
    tryIndex(kh);
    // The other seeds only when neither end passes.
    if (seed == LLONG_MIN) {
        long double ex = e.x1, ey = e.y1, ux = (long double)sx, uy = (long double)sy;
        long double s2 = ux * ux + uy * uy;
        long double tdx = (long double)t.dx, tdy = (long double)t.dy;
        auto along = [&](long double px, long double py) { return ((px - ex) * ux + (py - ey) * uy) / s2; };
        long double lo = (long double)t.lo.n / (long double)t.lo.d, hi = (long double)t.hi.n / (long double)t.hi.d;
        long double seeds[5];
        int nSeeds = 0;
        long double ends[2][2] = {{(long double)t.qx + lo * tdx, (long double)t.qy + lo * tdy},
                                  {(long double)t.qx + hi * tdx, (long double)t.qy + hi * tdy}};
        long double sd = ux * tdx + uy * tdy;
        for (const auto& end : ends) {
            seeds[nSeeds++] = along(end[0], end[1]);
            // With project the run may also end where the foot on the target
            // reaches the target's end.
            if (project && sd != 0)
                seeds[nSeeds++] = ((end[0] - ex) * tdx + (end[1] - ey) * tdy) / sd;
        }
        long double den = ux * tdy - uy * tdx;
        if (den != 0)
            seeds[nSeeds++] = (((long double)t.qx - ex) * tdy - ((long double)t.qy - ey) * tdx) / den;
        for (int i = 0; i < nSeeds; ++i)
            tryAt(seeds[i]);
    }
    if (seed == LLONG_MIN)
        return false;
    // The run often reaches an end of the range (a short edge near the
    // other): one look there spares the search. kl was looked at first.
    long long a = seed == kl ? kl : kl + 1, b = seed;
    while (a < b) {
        long long m = a + (b - a) / 2;
        if (ok(m))
            b = m;
        else
            a = m + 1;
    }
    k0 = a;
    a = seed, b = kh;
    if (b > a && ok(b))
        a = b;
    else if (b > a)
        --b;
    while (a < b) {
        long long m = a + (b - a + 1) / 2;
        if (ok(m))
            a = m;
        else
            b = m - 1;
    }
    k1 = a;
    return true;
}

// Whether the segments lie at least v apart for certain: the nearest of
// their ends' distances to the other segment, in double precision, with a
// margin far above its rounding (coordinates within 32 bits keep every
// difference exact and the error of each distance below 2^-17). Segments
// that cross are not apart either: with every end that far from the other
// segment, they meet only by crossing properly.
bool surelyApart(const Piece& e, const Piece& f, int v)
{
    auto toSegment = [](double px, double py, double ax, double ay, double bx, double by) {
        const double dx = bx - ax, dy = by - ay, wx = px - ax, wy = py - ay;
        const double w = wx * dx + wy * dy, len2 = dx * dx + dy * dy;
        if (w <= 0)
            return std::sqrt(wx * wx + wy * wy);
        if (w >= len2)
            return std::hypot(px - bx, py - by);
        return std::fabs(wx * dy - wy * dx) / std::sqrt(len2);
    };
    const double limit = double(v) + 1.0 / 1024;
    return toSegment(e.x1, e.y1, f.x1, f.y1, f.x2, f.y2) >= limit &&
           toSegment(e.x2, e.y2, f.x1, f.y1, f.x2, f.y2) >= limit &&
           toSegment(f.x1, f.y1, e.x1, e.y1, e.x2, e.y2) >= limit &&
           toSegment(f.x2, f.y2, e.x1, e.y1, e.x2, e.y2) >= limit;
}

int orient(i128 ax, i128 ay, i128 bx, i128 by, i128 cx, i128 cy)
{
    i128 c = crossOf(bx - ax, by - ay, cx - ax, cy - ay);
    return c > 0 ? 1 : c < 0 ? -1 : 0;
}

bool onSegment(const Edge4& s, i128 x, i128 y)
{
    return orient(s[0], s[1], s[2], s[3], x, y) == 0 && std::min(s[0], s[2]) <= x && x <= std::max(s[0], s[2]) &&
           std::min(s[1], s[3]) <= y && y <= std::max(s[1], s[3]);
}

// Whether each segment has the other's ends strictly on both sides (no end
// on the other segment's line).
bool properlyCross(const Piece& e, const Piece& f)
{
    return orient(e.x1, e.y1, e.x2, e.y2, f.x1, f.y1) * orient(e.x1, e.y1, e.x2, e.y2, f.x2, f.y2) < 0 &&
           orient(f.x1, f.y1, f.x2, f.y2, e.x1, e.y1) * orient(f.x1, f.y1, f.x2, f.y2, e.x2, e.y2) < 0;
}

bool edgesMeet(const Edge4& p, const Edge4& q)
{
    int o1 = orient(p[0], p[1], p[2], p[3], q[0], q[1]), o2 = orient(p[0], p[1], p[2], p[3], q[2], q[3]);
    int o3 = orient(q[0], q[1], q[2], q[3], p[0], p[1]), o4 = orient(q[0], q[1], q[2], q[3], p[2], p[3]);
    if (o1 * o2 < 0 && o3 * o4 < 0)
        return true;
    return onSegment(p, q[0], q[1]) || onSegment(p, q[2], q[3]) || onSegment(q, p[0], p[1]) ||
           onSegment(q, p[2], p[3]);
}

// Squared distance of a point to a segment as a fraction; where the closest
// point lies: -1 the first end, 1 the second, 0 inside.
struct PointDistance {
    i128 num, den;
    int at;
};

PointDistance pointToSegment(i128 x, i128 y, const Edge4& s)
{
    i128 dx = i128(s[2]) - s[0], dy = i128(s[3]) - s[1];
    i128 wx = x - s[0], wy = y - s[1];
    i128 len2 = dx * dx + dy * dy;
    i128 w = wx * dx + wy * dy;
    if (len2 == 0 || w <= 0)
        return {wx * wx + wy * wy, 1, -1};
    if (w >= len2) {
        i128 ex = x - s[2], ey = y - s[3];
        return {ex * ex + ey * ey, 1, 1};
    }
    i128 cr = wx * dy - wy * dx;
    return {cr * cr, len2, 0};
}

bool lessDistance(const PointDistance& a, const PointDistance& b)
{
    // Below 2^62 each (the usual coordinates) the products fit 128 bits.
    constexpr i128 kNarrow = i128(1) << 62;
    if (a.num < kNarrow && a.den < kNarrow && b.num < kNarrow && b.den < kNarrow)
        return a.num * b.den < b.num * a.den;
    return i256(a.num) * i256(b.den) < i256(b.num) * i256(a.den);
}

bool isVertex(const SourceEdge& s, i128 x, i128 y)
{
    return (x == s.a.x && y == s.a.y) || (x == s.b.x && y == s.b.y);
}

// Whether the closest points of the two stretches are polygon vertices, and
// the offset between them when both are.
void closestCorners(const Edge4& p, const SourceEdge& ps, const Edge4& q, const SourceEdge& qs, bool& cp, bool& cq,
                    long long& dx, long long& dy)
{
    cp = cq = false;
    dx = dy = 0;
    i128 pdx = i128(p[2]) - p[0], pdy = i128(p[3]) - p[1];
    i128 qdx = i128(q[2]) - q[0], qdy = i128(q[3]) - q[1];
    bool points = (pdx == 0 && pdy == 0) || (qdx == 0 && qdy == 0);
    if (!points && crossOf(pdx, pdy, qdx, qdy) == 0) {
        // Parallel: no single closest point while their projections overlap.
        i128 a0 = 0, a1 = pdx * pdx + pdy * pdy;
        i128 b0 = (i128(q[0]) - p[0]) * pdx + (i128(q[1]) - p[1]) * pdy;
        i128 b1 = (i128(q[2]) - p[0]) * pdx + (i128(q[3]) - p[1]) * pdy;
        if (std::min(a1, std::max(b0, b1)) > std::max(a0, std::min(b0, b1)))
            return;
    }
    if (edgesMeet(p, q)) {
        for (int k = 0; k < 4; k += 2) {
            if (isVertex(ps, p[k], p[k + 1]) && onSegment(q, p[k], p[k + 1]))
                cp = true;
            if (isVertex(qs, q[k], q[k + 1]) && onSegment(p, q[k], q[k + 1]))
                cq = true;
        }
        return;
    }
    struct Candidate {
        PointDistance d;
        bool fromP;
        int end;
    };
    Candidate best{pointToSegment(p[0], p[1], q), true, 0};
    auto consider = [&](const Candidate& c) {
        if (lessDistance(c.d, best.d))
            best = c;
    };
    consider({pointToSegment(p[2], p[3], q), true, 2});
    consider({pointToSegment(q[0], q[1], p), false, 0});
    consider({pointToSegment(q[2], q[3], p), false, 2});
    const Edge4& own = best.fromP ? p : q;
    const Edge4& other = best.fromP ? q : p;
    const SourceEdge& ownSrc = best.fromP ? ps : qs;
    const SourceEdge& otherSrc = best.fromP ? qs : ps;
    bool ownCorner = isVertex(ownSrc, own[best.end], own[best.end + 1]);
    bool otherCorner = false;
    long long ox = 0, oy = 0;
    if (best.d.at != 0) {
        int k = best.d.at < 0 ? 0 : 2;
        ox = other[k], oy = other[k + 1];
        otherCorner = isVertex(otherSrc, ox, oy);
    }
    (best.fromP ? cp : cq) = ownCorner;
    (best.fromP ? cq : cp) = otherCorner;
    if (ownCorner && otherCorner) {
        dx = ox - own[best.end];
        dy = oy - own[best.end + 1];
    }
}

bool cornerPasses(long long flags, bool ce, bool cf, long long dx, long long dy)
{
    using namespace bits;
    bool both = ce && cf;
    bool diag = both && (dx < 0 ? -dx : dx) == (dy < 0 ? -dy : dy);
    if ((flags & corner) && !(ce || cf))
        return false;
    if ((flags & cornerA) && !ce)
        return false;
    if ((flags & cornerB) && !cf)
        return false;
    if ((flags & cornerToCorner) && !both)
        return false;
    if ((flags & cornerToCorner45) && !diag)
        return false;
    if ((flags & cornerToCornerNot45) && !(both && !diag))
        return false;
    if ((flags & cornerToEdge) && ce == cf)
        return false;
    if ((flags & cornerToEdgeA) && !(ce && !cf))
        return false;
    if ((flags & cornerToEdgeB) && !(cf && !ce))
        return false;
    if ((flags & notCorner) && (ce || cf))
        return false;
    return true;
}

double runAlong(const Edge4& p, const Edge4& q)
{
    double dx = double(p[2]) - p[0], dy = double(p[3]) - p[1];
    double len = std::hypot(dx, dy);
    if (len == 0)
        return 0;
    double b0 = ((q[0] - double(p[0])) * dx + (q[1] - double(p[1])) * dy) / len;
    double b1 = ((q[2] - double(p[0])) * dx + (q[3] - double(p[1])) * dy) / len;
    double run = std::min(len, std::max(b0, b1)) - std::max(0.0, std::min(b0, b1));
    return run > 0 ? run : 0;
}

EdgeBox edgeBox(const Piece& p, long long grow)
{
    auto clampInt = [](long long v) { return int(std::min<long long>(INT_MAX, std::max<long long>(INT_MIN, v))); };
    return EdgeBox(EdgePoint(clampInt((long long)std::min(p.x1, p.x2) - grow),
                         clampInt((long long)std::min(p.y1, p.y2) - grow)),
                 EdgePoint(clampInt((long long)std::max(p.x1, p.x2) + grow),
                         clampInt((long long)std::max(p.y1, p.y2) + grow)));
}

// One axis of the candidate search with its wide empty stretches squeezed
// out. The grid sizes its cells by the layout's extent (no more cells than
// about two a box), so clusters far apart (a few cells of a mostly empty
// extent) leave hundreds of edges in a cell. Cut into buckets of at least
// reach + 1, a run of m >= 2 buckets that no box touches loses m - 1 of them:
// points on one side of the run keep their distance, points across it stay
// further apart than the reach on both sides, so a query grown by the reach
// meets the same boxes. Points off the boxes' buckets are never mapped.
class AxisSqueeze {
public:
    // (lo, hi) of every box (lo <= hi), by index; read on up to `threads`
    // threads.
    template <class Span>
    AxisSqueeze(std::size_t n, long long reach, int threads, Span span)
    {
        if (n == 0)
            return;
        constexpr std::size_t kChunk = 65536;
        const std::size_t chunks = (n + kChunk - 1) / kChunk;
        std::vector<std::pair<long long, long long>> extents(chunks);
        parallelFor(chunks, threads, [&](std::size_t c) {
            long long lo = LLONG_MAX, hi = LLONG_MIN;
            for (std::size_t k = c * kChunk; k < std::min(n, (c + 1) * kChunk); ++k) {
                const auto [a, b] = span(k);
                lo = std::min(lo, a), hi = std::max(hi, b);
            }
            extents[c] = {lo, hi};
        }, 1);
        long long lo = LLONG_MAX, hi = LLONG_MIN;
        for (const auto& [a, b] : extents)
            lo = std::min(lo, a), hi = std::max(hi, b);
        // About a bucket for every two boxes: the counts are transient but
        // sized by the layout, not the extent.
        const long long most = (long long)(n / 2) + 64;
        m_origin = lo;
        m_size = std::max<long long>(reach + 1, (hi - lo) / most + 1);
        const long long buckets = (hi - lo) / m_size + 1;
        if (buckets < 3)
            return;
        // Each box's first bucket up, the bucket after its last down (the
        // sums do not depend on their order). Few buckets: each thread
        // counts into its own, added up after (threads adding into one
        // small array fight over its cache lines); many: atomic adds into
        // one.
        const std::size_t width = std::size_t(buckets) + 1;
        std::vector<int> cover(width, 0);
        const bool shared = threads > 1 && n > kChunk;
        const std::size_t slots = shared ? std::min<std::size_t>(chunks, std::size_t(threads)) : 1;
        const bool own = shared && slots * width <= n;
        std::vector<int> owned(own ? slots * width : 0, 0);
        std::atomic<std::size_t> nextChunk{0};
        parallelFor(slots, shared ? threads : 1, [&](std::size_t slot) {
            int* counts = own ? &owned[slot * width] : cover.data();
            for (std::size_t c; (c = nextChunk.fetch_add(1, std::memory_order_relaxed)) < chunks;)
                for (std::size_t k = c * kChunk; k < std::min(n, (c + 1) * kChunk); ++k) {
                    const auto [a, b] = span(k);
                    int& up = counts[std::size_t((a - lo) / m_size)];
                    int& down = counts[std::size_t((b - lo) / m_size) + 1];
                    if (shared && !own) {
                        std::atomic_ref<int>(up).fetch_add(1, std::memory_order_relaxed);
                        std::atomic_ref<int>(down).fetch_sub(1, std::memory_order_relaxed);
                    } else {
                        ++up, --down;
                    }
                }
        }, 1);
        for (std::size_t slot = 0; own && slot < slots; ++slot)
            for (std::size_t k = 0; k < width; ++k)
                cover[k] += owned[slot * width + k];
        long long removed = 0, empty = 0;
        int depth = 0;
        for (long long k = 0; k < buckets; ++k) {
            depth += cover[std::size_t(k)];
            if (depth == 0) {
                ++empty;
                continue;
            }
            if (empty >= 2) {
                removed += empty - 1;
                m_runs.push_back({k, removed * m_size});
            }
            empty = 0;
        }
        // Few buckets: each one's shift looked up at once, not searched
        // for among the runs (four times a box).
        if (!m_runs.empty() && buckets <= (long long)(n / 16) + 64) {
            m_shift.assign(std::size_t(buckets), 0);
            for (std::size_t r = 0; r < m_runs.size(); ++r) {
                const long long end = r + 1 < m_runs.size() ? m_runs[r + 1].firstBucket : buckets;
                std::fill(m_shift.begin() + std::ptrdiff_t(m_runs[r].firstBucket), m_shift.begin() + std::ptrdiff_t(end),
                          m_runs[r].shift);
            }
        }
    }

    bool squeezes() const { return !m_runs.empty(); }
    // Gives the runs' memory back; the squeeze is not used after.
    void release()
    {
        std::vector<Run>().swap(m_runs);
        std::vector<long long>().swap(m_shift);
    }

    // A box end's place on the squeezed axis (never past the original).
    long long map(long long v) const
    {
        const long long bucket = (v - m_origin) / m_size;
        if (!m_shift.empty())
            return v - m_shift[std::size_t(bucket)];
        auto it = std::upper_bound(m_runs.begin(), m_runs.end(), bucket,
                                   [](long long b, const Run& r) { return b < r.firstBucket; });
        return it == m_runs.begin() ? v : v - std::prev(it)->shift;
    }

private:
    // From firstBucket on, coordinates move down by shift.
    struct Run {
        long long firstBucket, shift;
    };
    long long m_origin = 0, m_size = 1;
    std::vector<Run> m_runs;
    std::vector<long long> m_shift; // by bucket, when kept
};

bool namedAlike(const geom_Net* a, const geom_Net* b)
{
    return a && b && a->name && b->name && std::strcmp(a->name, b->name) == 0;
}

bool lessEdge(const Edge4& a, const Edge4& b)
{
    return normalised(a) < normalised(b);
}

} // namespace

bool inRange(const geom_Range& range, double value)
{
    if (!range.set)
        return true;
    if (range.hasLower && (range.lowerInclusive ? value < range.lower : value <= range.lower))
        return false;
    if (range.hasUpper && (range.upperInclusive ? value > range.upper : value >= range.upper))
        return false;
    return true;
}

long long isqrtFloor(unsigned __int128 v)
{
    unsigned long long r = (unsigned long long)std::sqrt((long double)v);
    while ((unsigned __int128)r * r > v)
        --r;
    while ((unsigned __int128)(r + 1) * (r + 1) <= v)
        ++r;
    return (long long)r;
}

int segmentDistanceFloor(const Edge4& p, const Edge4& q)
{
    if (edgesMeet(p, q))
        return 0;
    // The floor of a square root rises with its argument: the least of the
    // four distances, compared exactly, is the one to take it of.
    PointDistance best = pointToSegment(p[0], p[1], q);
    for (const PointDistance& d : {pointToSegment(p[2], p[3], q), pointToSegment(q[0], q[1], p),
                                   pointToSegment(q[2], q[3], p)})
        if (lessDistance(d, best))
            best = d;
    return int(std::min<long long>(isqrtFloor((unsigned __int128)(best.num / best.den)), INT_MAX));
}

Edge4 normalised(const Edge4& e)
{
    if (e[2] < e[0] || (e[2] == e[0] && e[3] < e[1]))
        return {e[2], e[3], e[0], e[1]};
    return e;
}

double parallelRun(const Edge4& p, const Edge4& q)
{
    return runAlong(p, q);
}

bool keptByDirection(long long flags, long long dx, long long dy)
{
    long long dirs = flags & (bits::vertical | bits::horizontal | bits::diagonal);
    return !dirs || ((dirs & bits::vertical) && dx == 0) || ((dirs & bits::horizontal) && dy == 0) ||
           ((dirs & bits::diagonal) && dx != 0 && std::llabs(dx) == std::llabs(dy));
}

double lengthOf(const Edge4& e)
{
    return std::hypot(double(e[2]) - e[0], double(e[3]) - e[1]);
}

CheckLayerOptions layerOptions(const geom_SegmentSet* restriction, long long flags, bool lengthLimited,
                               const geom_Range& lengthRange, bool directions)
{
    CheckLayerOptions o;
    o.restriction = restriction;
    o.flags = flags;
    o.lengthLimited = lengthLimited;
    o.lengthRange = &lengthRange;
    o.nets = (flags & (bits::samenet | bits::diffnet)) != 0;
    o.directions = directions;
    return o;
}

PairSpec pairSpec(int eSide, int fSide, bool sameWay, int value, long long flags, const geom_Range& appRange)
{
    PairSpec s;
    s.eSide = eSide;
    s.fSide = fSide;
    s.sameWay = sameWay;
    s.value = value;
    s.flags = flags;
    s.appRange = &appRange;
    return s;
}

void deliverPairs(std::vector<Found>&& found, geom_CheckReporter& reporter)
{
    // The pairs go over in pieces of a fixed size, each freed once handed
    // over: the reporter's markers and shapes grow while the pieces go, and
    // the pairs it has reported are not held beside them. Copied on the check
    // threads: the copies' pages are first touched there.
    const std::size_t n = found.size();
    const std::size_t pieces =
        std::clamp<std::size_t>((n + kDeliveredPiece - 1) / kDeliveredPiece, 1, kDeliveredPieces);
    auto bound = [&](std::size_t s) { return n / pieces * s + std::min(s, n % pieces); };
    std::vector<FillVector<geom_CheckPair>> copies(pieces);
    for (std::size_t s = 0; s < pieces; ++s) {
        const std::size_t first = bound(s);
        FillVector<geom_CheckPair>& piece = copies[s];
        piece.resize(bound(s + 1) - first);
        parallelFor(piece.size(), geom_Boolean::checkThreads(), [&](std::size_t k) {
            const Found& f = found[first + k];
            piece[k] = {f.value, f.e[0], f.e[1], f.e[2], f.e[3], f.f[0], f.f[1], f.f[2], f.f[3]};
        }, 16384);
    }
    std::vector<Found>().swap(found);
    if (pieces > 1)
        reporter.expectPairs(n);
    for (FillVector<geom_CheckPair>& piece : copies) {
        reporter.pairs(piece.data(), piece.size());
        FillVector<geom_CheckPair>().swap(piece);
    }
}

namespace {

std::size_t ringEdges(const Ring& r)
{
    return r.size() >= 3 ? r.size() : std::size_t(0);
}

// checkCoordinates on the threads: the points read in stretches, and only a
// layer with a point beyond the limit read again in order (for the one
// error it gives).
void checkCoordinatesOn(const geom_EdgeLayer& layer, int threads)
{
    constexpr std::size_t kStretch = std::size_t(1) << 18;
    const std::size_t n = layer.numEdges, stretches = (n + kStretch - 1) / kStretch;
    std::vector<char> beyond(stretches, 0);
    parallelFor(stretches, threads, [&](std::size_t c) {
        bool out = false;
        for (std::size_t i = c * kStretch; i < std::min(n, (c + 1) * kStretch); ++i) {
            const long long x = layer.x[i], y = layer.y[i];
            out |= x < -kCoordLimit || x > kCoordLimit || y < -kCoordLimit || y > kCoordLimit;
        }
        beyond[c] = out;
    }, 1);
    if (std::find(beyond.begin(), beyond.end(), 1) != beyond.end())
        checkCoordinates(layer);
}

// A part of the layer as a polygon of the merged region: its one ring where
// it is stored, when that is canonical already (most of a merged region's
// parts are), else the part made canonical (`made`).
struct PartPolygon {
    const Polygon* made = nullptr;
    const int* xs = nullptr;
    const int* ys = nullptr;
    unsigned n = 0;
    std::size_t outerSize() const { return made ? made->outer.size() : n; }
    geom_Point outerAt(std::size_t i) const { return made ? made->outer[i] : geom_Point{xs[i], ys[i]}; }
};

bool lessPoint(const geom_Point& a, const geom_Point& b)
{
    return a.x != b.x ? a.x < b.x : a.y < b.y;
}

// Whether polygonOfPart would give the part's one ring unchanged.
bool storedCanonical(const geom_EdgeLayer& layer, const geom_EdgeLayer::Part& part, PartPolygon& out)
{
    if (part.firstRing != part.lastRing)
        return false;
    const geom_EdgeLayer::Ring& r = layer.rings()[part.firstRing];
    if (r.last < r.first)
        return false;
    const unsigned n = r.last - r.first + 1;
    const int* xs = layer.x.data() + r.first;
    const int* ys = layer.y.data() + r.first;
    if (!ringIsCanonical(xs, ys, n, false))
        return false;
    out = PartPolygon{nullptr, xs, ys, n};
    return true;
}

// polygonLess of two parts' polygons.
bool partPolygonLess(const PartPolygon& a, const PartPolygon& b)
{
    if (a.made && b.made)
        return polygonLess(*a.made, *b.made);
    const std::size_t na = a.outerSize(), nb = b.outerSize();
    for (std::size_t i = 0; i < std::min(na, nb); ++i) {
        const geom_Point p = a.outerAt(i), q = b.outerAt(i);
        if (lessPoint(p, q))
            return true;
        if (lessPoint(q, p))
            return false;
    }
    if (na != nb)
        return na < nb;
    // The same outer ring: the one without holes first (a stored ring has
    // none).
    return !(a.made && !a.made->holes.empty()) && b.made && !b.made->holes.empty();
}

// The sources of a layer in region form checked whole, block by block of
// parts on the threads: each block's polygons are made, counted and freed
// on one thread, then made again there and turned into sources. Making
// them twice costs less than holding them: a million polygons between the
// passes are a million small blocks, and memory the process has not
// touched yet costs a fault a page. A part whose ring is canonical as
// stored is read where it lies. The polygons and their order are the
// merged region's; false, with `out` unchanged, where the parts are not in
// the region's order (the region is sorted then).
bool regionFormSources(const geom_EdgeLayer& layer, int threads, CheckLayer& out)
{
    checkCoordinatesOn(layer, threads);
    const auto& parts = layer.parts();
    constexpr std::size_t kBlock = 4096;
    const std::size_t blocks = (parts.size() + kBlock - 1) / kBlock;
    // Each block's counts, order and its first and last polygon (for the
    // order across blocks), made apart and stored once: neighbouring
    // blocks' slots share cache lines.
    struct BlockTally {
        std::size_t edges = 0, polygons = 0;
        bool inOrder = true;
        Polygon front, back;
    };
    std::vector<BlockTally> tally(blocks);
    // f(polygon, part) for each part with a polygon; a made polygon lives
    // until the next is made after it, so the one before stays readable.
    auto eachPolygon = [&](std::size_t b, auto&& f) {
        Polygon made[2];
        int next = 0;
        for (std::size_t k = b * kBlock; k < std::min(parts.size(), (b + 1) * kBlock); ++k) {
            PartPolygon poly;
            if (!storedCanonical(layer, parts[k], poly)) {
                made[next] = polygonOfPart(layer, parts[k]);
                if (made[next].outer.empty())
                    continue;
                poly.made = &made[next];
                next ^= 1;
            }
            f(poly, k);
        }
    };
    auto edgesOf = [](const PartPolygon& poly) {
        if (!poly.made)
            return std::size_t(poly.n);
        std::size_t edges = ringEdges(poly.made->outer);
        for (const auto& h : poly.made->holes)
            edges += ringEdges(h);
        return edges;
    };
    parallelFor(blocks, threads, [&](std::size_t b) {
        BlockTally t;
        PartPolygon last;
        std::size_t firstPart = 0, lastPart = 0;
        eachPolygon(b, [&](const PartPolygon& poly, std::size_t k) {
            if (t.polygons > 0 && partPolygonLess(poly, last))
                t.inOrder = false;
            t.edges += edgesOf(poly);
            if (t.polygons++ == 0)
                firstPart = k;
            lastPart = k;
            last = poly;
        });
        if (t.polygons > 0) {
            t.front = polygonOfPart(layer, parts[firstPart]);
            t.back = polygonOfPart(layer, parts[lastPart]);
        }
        tally[b] = std::move(t);
    }, 1);
    std::vector<std::size_t> firstEdge(blocks + 1, 0), firstPolygon(blocks + 1, 0);
    const Polygon* last = nullptr;
    bool inOrder = true;
    for (std::size_t b = 0; b < blocks && inOrder; ++b) {
        const BlockTally& t = tally[b];
        inOrder = t.inOrder && (t.polygons == 0 || !last || !polygonLess(t.front, *last));
        if (t.polygons > 0)
            last = &t.back;
        firstEdge[b + 1] = firstEdge[b] + t.edges;
        firstPolygon[b + 1] = firstPolygon[b] + t.polygons;
    }
    std::vector<BlockTally>().swap(tally);
    if (!inOrder)
        return false;
    if (firstEdge.back() > std::size_t(UINT_MAX))
        throw std::length_error("geometry engine: too many edges to check");
    out.sources.resize(firstEdge.back());
    parallelFor(blocks, threads, [&](std::size_t b) {
        unsigned base = unsigned(firstEdge[b]);
        int p = int(firstPolygon[b]);
        auto addRing = [&](std::size_t n, auto pointAt) {
            for (unsigned e = 0; e < n; ++e)
                out.sources[base + e] = {pointAt(e), pointAt((e + 1) % n), p, base + unsigned((e + n - 1) % n),
                                         base + unsigned((e + 1) % n)};
            base += unsigned(n);
        };
        eachPolygon(b, [&](const PartPolygon& poly, std::size_t) {
            if (!poly.made) {
                addRing(poly.n, [&](std::size_t i) { return geom_Point{poly.xs[i], poly.ys[i]}; });
            } else {
                auto addMadeRing = [&](const Ring& ring) {
                    addRing(ringEdges(ring), [&](std::size_t i) { return ring[i]; });
                };
                addMadeRing(poly.made->outer);
                for (const auto& h : poly.made->holes)
                    addMadeRing(h);
            }
            ++p;
        });
    }, 1);
    out.wholeSources = inOrder;
    return inOrder;
}

} // namespace

CheckLayer buildCheckLayer(const geom_EdgeLayer& layer, const CheckLayerOptions& options, int threads)
{
    if (options.wholeSources && (options.restriction || options.nets))
        throw std::invalid_argument("geometry engine: whole sources take no restriction or nets");
    // A stand-in has no rings: its edges exist only as the kept check layer.
    if (layer.standsIn())
        throw std::logic_error("geometry engine: a stand-in layer's edges are no longer kept");
    CheckLayer out;
    if (options.wholeSources && takenAsItIs(layer) && regionFormSources(layer, threads, out))
        return out;
    out.region = mergedRegion(layer, options.nets, threads);
    // Each polygon's rings of three points or more, one source an edge, at
    // the polygon's place in the count: counted on the threads (each
    // polygon's rings are a cache miss of their own), summed in order, then
    // filled on the threads.
    FillVector<std::size_t> firstEdge(out.region.size() + 1);
    firstEdge[0] = 0;
    parallelFor(out.region.size(), threads, [&](std::size_t p) {
        std::size_t n = ringEdges(out.region[p].outer);
        for (const auto& h : out.region[p].holes)
            n += ringEdges(h);
        firstEdge[p + 1] = n;
    }, 16384);
    for (std::size_t p = 0; p < out.region.size(); ++p)
        firstEdge[p + 1] += firstEdge[p];
    const std::size_t edges = firstEdge.back();
    if (edges > std::size_t(UINT_MAX))
        throw std::length_error("geometry engine: too many edges to check");
    const bool piecesAreSources = !options.restriction && !options.wholeSources;
    out.sources.resize(edges);
    if (piecesAreSources)
        out.pieces.resize(edges);
    parallelFor(out.region.size(), threads, [&](std::size_t p) {
        unsigned base = unsigned(firstEdge[p]);
        auto addRing = [&](const Ring& ring) {
            const unsigned n = unsigned(ringEdges(ring));
            for (unsigned i = 0; i < n; ++i) {
                const unsigned k = base + i;
                out.sources[k] = {ring[i], ring[(i + 1) % n], int(p), base + (i + n - 1) % n, base + (i + 1) % n};
                if (piecesAreSources)
                    out.pieces[k] = {ring[i].x, ring[i].y, ring[(i + 1) % n].x, ring[(i + 1) % n].y, k};
            }
            base += n;
        };
        addRing(out.region[p].outer);
        for (const auto& h : out.region[p].holes)
            addRing(h);
    }, 1024);
    if (options.wholeSources) {
        out.wholeSources = true;
        // The rings were made on the threads: freed there too, not one by
        // one on this thread.
        parallelFor(out.region.size(), threads, [&](std::size_t p) { out.region[p] = Polygon(); }, 16384);
        Region().swap(out.region);
        return out;
    }
    if (options.restriction) {
        geom_SegmentSet all;
        for (unsigned i = 0; i < out.sources.size(); ++i)
            all.add(out.sources[i].a.x, out.sources[i].a.y, out.sources[i].b.x, out.sources[i].b.y, int(i));
        all.normalise();
        geom_SegmentSet restriction = *options.restriction;
        restriction.normalise();
        geom_SegmentSet covered = all.intersect(restriction);
        for (const auto& s : covered.segments())
            out.pieces.push_back({s.x1, s.y1, s.x2, s.y2, unsigned(s.tag)});
    }
    long long dirs = options.directions ? options.flags & (bits::vertical | bits::horizontal | bits::diagonal) : 0;
    bool limited = options.lengthLimited && options.lengthRange;
    if (dirs || limited) {
        std::vector<Piece> kept;
        for (const auto& p : out.pieces) {
            long long dx = (long long)p.x2 - p.x1, dy = (long long)p.y2 - p.y1;
            if (!keptByDirection(dirs, dx, dy))
                continue;
            if (limited && !inRange(*options.lengthRange, lengthOf({p.x1, p.y1, p.x2, p.y2})))
                continue;
            kept.push_back(p);
        }
        out.pieces.swap(kept);
    }
    return out;
}

namespace {

// The check layers kept for the next checks of the same content: two, so
// that a check of two layers finds both (and the one-layer checks of either
// layer before it find theirs).
struct KeptCheckLayer {
    unsigned long long tag = 0;
    bool regionForm = false;
    std::shared_ptr<const CheckLayer> layer;
};

struct KeptCheckLayers {
    std::mutex lock;
    std::array<KeptCheckLayer, 2> slots;
    // The slot that keeps this content, or null.
    KeptCheckLayer* find(unsigned long long tag, bool regionForm)
    {
        for (KeptCheckLayer& k : slots)
            if (tag != 0 && k.layer && k.tag == tag && k.regionForm == regionForm)
                return &k;
        return nullptr;
    }
};

KeptCheckLayers& keptCheckLayers()
{
    static KeptCheckLayers kept;
    return kept;
}

} // namespace

std::shared_ptr<const CheckLayer> checkLayerOf(const geom_EdgeLayer& layer, const CheckLayerOptions& options,
                                               int threads, unsigned long long alongside)
{
    const bool plain = !options.restriction && !options.nets &&
                       !(options.directions && (options.flags & (bits::vertical | bits::horizontal | bits::diagonal))) &&
                       !(options.lengthLimited && options.lengthRange);
    if (!plain)
        return std::make_shared<const CheckLayer>(buildCheckLayer(layer, options, threads));
    CheckLayerOptions whole = options;
    whole.wholeSources = true;
    if (layer.contentTag == 0)
        return std::make_shared<const CheckLayer>(buildCheckLayer(layer, whole, threads));
    KeptCheckLayers& kept = keptCheckLayers();
    std::shared_ptr<const CheckLayer> gone[2];
    {
        std::lock_guard<std::mutex> hold(kept.lock);
        if (KeptCheckLayer* k = kept.find(layer.contentTag, layer.regionForm))
            return k->layer;
        // The layers kept for other content go before this one is built,
        // but for the one the same check reads beside it.
        for (std::size_t i = 0; i < kept.slots.size(); ++i)
            if (!(alongside != 0 && kept.slots[i].tag == alongside))
                gone[i].swap(kept.slots[i].layer);
    }
    gone[0].reset();
    gone[1].reset();
    auto built = std::make_shared<const CheckLayer>(buildCheckLayer(layer, whole, threads));
    std::shared_ptr<const CheckLayer> replaced;
    std::lock_guard<std::mutex> hold(kept.lock);
    // A free slot; when builds on other threads filled both since, the one
    // not read beside this layer.
    KeptCheckLayer* slot = nullptr;
    for (KeptCheckLayer& k : kept.slots)
        if (!slot && !k.layer)
            slot = &k;
    if (!slot)
        slot = alongside != 0 && kept.slots[0].tag == alongside ? &kept.slots[1] : &kept.slots[0];
    replaced.swap(slot->layer);
    slot->tag = layer.contentTag;
    slot->regionForm = layer.regionForm;
    slot->layer = built;
    return built;
}

bool keepsCheckLayerOf(unsigned long long tag, bool regionForm)
{
    KeptCheckLayers& kept = keptCheckLayers();
    std::lock_guard<std::mutex> hold(kept.lock);
    return kept.find(tag, regionForm) != nullptr;
}

void dropKeptCheckLayer()
{
    std::shared_ptr<const CheckLayer> gone[2];
    std::lock_guard<std::mutex> hold(keptCheckLayers().lock);
    for (std::size_t i = 0; i < 2; ++i)
        gone[i].swap(keptCheckLayers().slots[i].layer);
}

geom_SegmentSet piecesAsSet(const CheckLayer& layer)
{
    geom_SegmentSet set;
    for (const auto& p : layer.pieces)
        set.add(p.x1, p.y1, p.x2, p.y2, int(p.src));
    set.normalise();
    return set;
}

void setPieces(CheckLayer& layer, const geom_SegmentSet& set)
{
    layer.pieces.clear();
    for (const auto& s : set.segments())
        layer.pieces.push_back({s.x1, s.y1, s.x2, s.y2, unsigned(s.tag)});
}

bool judgePair(const Piece& e, const SourceEdge& es, const Piece& f, const SourceEdge& fs, const PairSpec& spec,
               Found& out)
{
    using namespace bits;
    if (spec.value <= 0)
        return false;
    long long flags = spec.flags;
    i128 dex = i128(e.x2) - e.x1, dey = i128(e.y2) - e.y1;
    i128 dfx = i128(f.x2) - f.x1, dfy = i128(f.y2) - f.y1;
    i128 dot = dex * dfx + dey * dfy, cr = crossOf(dex, dey, dfx, dfy);
    bool perp = dot == 0;
    if (flags & only_perp) {
        if (!perp)
            return false;
    } else if (perp && !(flags & with_perp)) {
        return false;
    }
    if (!perp && (spec.sameWay ? dot < 0 : dot > 0))
        return false;
    // Edges on one line pair where they share length or meet end to end
    // (distance 0, as at polygons touching at a corner); with a gap between
    // them they do not face each other.
    if (cr == 0 && crossOf(dex, dey, i128(f.x1) - e.x1, i128(f.y1) - e.y1) == 0) {
        i128 len2 = dex * dex + dey * dey;
        i128 b0 = (i128(f.x1) - e.x1) * dex + (i128(f.y1) - e.y1) * dey;
        i128 b1 = (i128(f.x2) - e.x1) * dex + (i128(f.y2) - e.y1) * dey;
        if (std::min(len2, std::max(b0, b1)) < std::max<i128>(0, std::min(b0, b1)))
            return false;
    }
    if ((flags & parallel) && cr != 0)
        return false;
    if ((flags & notParallel) && cr == 0)
        return false;
    // Both stretches lie closer than the value to the other edge: edges
    // further apart never pair (most candidates of slanted edges, whose
    // boxes meet far from the edges).
    if (surelyApart(e, f, spec.value) && !properlyCross(e, f))
        return false;
    long long ge = gcdOf(e.x2 - (long long)e.x1, e.y2 - (long long)e.y1);
    long long gf = gcdOf(f.x2 - (long long)f.x1, f.y2 - (long long)f.y1);
    if (ge == 0 || gf == 0)
        return false;
    long long ekl, ekh, fkl, fkh;
    if (!latticeRange(e, ge, f, spec.fSide, ekl, ekh) || !latticeRange(f, gf, e, spec.eSide, fkl, fkh))
        return false;
    Target tf, te;
    if (!clipRange(e, f, spec.eSide, tf) || !clipRange(f, e, spec.fSide, te))
        return false;
    // An edge that reaches the other's side only at its end point shares
    // that corner with its neighbour, which pairs from there on: the point
    // alone makes no pair of its own.
    if (singlePoint(tf) || singlePoint(te))
        return false;
    bool project = flags & bits::project;
    long long k0, k1, m0, m1;
    if (!stretchOf(e, ge, ekl, ekh, tf, spec.value, project, k0, k1) ||
        !stretchOf(f, gf, fkl, fkh, te, spec.value, project, m0, m1))
        return false;
    long long sx = (e.x2 - (long long)e.x1) / ge, sy = (e.y2 - (long long)e.y1) / ge;
    long long tx = (f.x2 - (long long)f.x1) / gf, ty = (f.y2 - (long long)f.y1) / gf;
    out.e = {int(e.x1 + k0 * sx), int(e.y1 + k0 * sy), int(e.x1 + k1 * sx), int(e.y1 + k1 * sy)};
    out.f = {int(f.x1 + m0 * tx), int(f.y1 + m0 * ty), int(f.x1 + m1 * tx), int(f.y1 + m1 * ty)};
    // Projections that overlap in one point only do not overlap.
    if (project && ((out.e[0] == out.e[2] && out.e[1] == out.e[3]) || (out.f[0] == out.f[2] && out.f[1] == out.f[3])))
        return false;
    out.value = segmentDistanceFloor(out.e, out.f);
    if (flags & corners) {
        bool ce, cf;
        long long dx, dy;
        closestCorners(out.e, es, out.f, fs, ce, cf, dx, dy);
        if (!cornerPasses(flags, ce, cf, dx, dy))
            return false;
    }
    if ((flags & appLimit) && spec.appRange && !inRange(*spec.appRange, runAlong(out.e, out.f)))
        return false;
    return true;
}

void sortFound(std::vector<Found>& found, bool oneLayer, int threads)
{
    if (oneLayer) {
        parallelFor(found.size(), threads, [&](std::size_t k) {
            Found& fd = found[k];
            if (lessEdge(fd.f, fd.e)) {
                std::swap(fd.e, fd.f);
                std::swap(fd.i, fd.j);
            }
        }, 16384);
    }
    // The key is every member: pairs that compare equal are the same bytes,
    // so the order is one whatever the threads.
    parallelSort(found, threads, [](const Found& a, const Found& b) {
        return std::tie(a.e, a.f, a.value, a.i, a.j) < std::tie(b.e, b.f, b.value, b.i, b.j);
    });
    // Pairs found twice lie side by side, and are few: the threads look for
    // the first, and the one pass that drops them starts there.
    auto same = [](const Found& a, const Found& b) { return a.e == b.e && a.f == b.f; };
    constexpr std::size_t kStretch = 65536;
    const std::size_t stretches = found.size() / kStretch + 1;
    std::vector<std::size_t> firstTwice(stretches, found.size());
    parallelFor(stretches, threads, [&](std::size_t c) {
        const std::size_t end = std::min(found.size(), (c + 1) * kStretch);
        for (std::size_t k = std::max<std::size_t>(1, c * kStretch); k < end; ++k)
            if (same(found[k - 1], found[k])) {
                firstTwice[c] = k;
                return;
            }
    }, 1);
    const std::size_t first = *std::min_element(firstTwice.begin(), firstTwice.end());
    if (first < found.size())
        found.erase(std::unique(found.begin() + std::ptrdiff_t(first - 1), found.end(), same), found.end());
}

namespace {

// The elements of `size` bytes a block holds that is a mapping of its own
// (FillAllocator) in the fewest whole large pages: such a mapping starts on
// a large page and its length is rounded to small pages, so its last large
// page is whole too.
constexpr std::size_t wholeLargePagesOf(std::size_t size)
{
    std::size_t pages = 1;
    while (pages * kLargePage / size < kOwnMapping / size)
        ++pages;
    return pages * kLargePage / size;
}

} // namespace

std::vector<Found> findPairs(const CheckLayer& a, const CheckLayer* b, const PairSearch& search, const PairSpec& spec,
                             int threads)
{
    return findPairs(a, b, search, spec, threads, nullptr);
}

std::vector<Found> findPairs(const CheckLayer& a, const CheckLayer* b, const PairSearch& search, const PairSpec& spec,
                             int threads, const std::function<bool(const Piece&, const Piece&)>& accept)
{
    if (spec.value <= 0)
        return {};
    const CheckLayer& other = b ? *b : a;
    long long reach = std::max<long long>(search.reach, spec.value);
    // Within one polygon (width, notch) the candidates are that polygon's own
    // pieces: a polygon of few pieces is scanned whole, cheaper than a grid
    // query, with the grid's test (boxes grown by the reach meet); the grid
    // holds the larger polygons. Pieces must run polygon by polygon for that.
    constexpr std::size_t kScannedPolygon = 64;
    std::vector<unsigned> runStart;
    if (!b && search.scope == Scope::samePolygon) {
        // The runs' starts found stretch by stretch on the threads, joined
        // in order.
        const std::size_t n = a.pieceCount();
        constexpr std::size_t kStretch = 65536;
        const std::size_t stretches = (n + kStretch - 1) / kStretch;
        // Each stretch's list and flag are made apart and stored once:
        // neighbouring stretches' would share cache lines.
        std::vector<std::vector<unsigned>> starts(stretches);
        std::vector<char> ordered(stretches, 1);
        parallelFor(stretches, threads, [&](std::size_t c) {
            std::vector<unsigned> mine;
            bool inOrder = true;
            for (std::size_t k = c * kStretch; k < std::min(n, (c + 1) * kStretch) && inOrder; ++k) {
                const int poly = a.polyOf(a.pieceAt(k));
                if (k == 0 || poly != a.polyOf(a.pieceAt(k - 1))) {
                    inOrder = k == 0 || poly > a.polyOf(a.pieceAt(k - 1));
                    mine.push_back(unsigned(k));
                }
            }
            ordered[c] = inOrder;
            starts[c].swap(mine);
        }, 1);
        if (std::find(ordered.begin(), ordered.end(), 0) == ordered.end()) {
            for (const auto& part : starts)
                runStart.insert(runStart.end(), part.begin(), part.end());
            runStart.push_back(unsigned(n));
        }
    }
    // The run holding piece i, from the run found for an earlier piece
    // (pieces are taken in order within a chunk: no search per piece).
    auto runOf = [&](std::size_t i, std::size_t& run) {
        if (run == SIZE_MAX)
            run = std::size_t(std::upper_bound(runStart.begin(), runStart.end(), unsigned(i)) - runStart.begin()) - 1;
        while (runStart[run + 1] <= i)
            ++run;
        return std::pair<std::size_t, std::size_t>(runStart[run], runStart[run + 1]);
    };
    bool gridNeeded = runStart.empty();
    for (std::size_t r = 0; r + 1 < runStart.size() && !gridNeeded; ++r)
        gridNeeded = runStart[r + 1] - runStart[r] > kScannedPolygon;
    // Both layers' pieces shape the squeeze, so that every searched box
    // lies on occupied buckets.
    const std::size_t own = gridNeeded ? other.pieceCount() : 0, all = own + (b ? a.pieceCount() : 0);
    auto pieceOf = [&](std::size_t k) { return k < own ? other.pieceAt(k) : a.pieceAt(k - own); };
    AxisSqueeze sx(all, reach, threads, [&](std::size_t k) {
        const Piece p = pieceOf(k);
        return std::pair<long long, long long>(std::min(p.x1, p.x2), std::max(p.x1, p.x2));
    });
    AxisSqueeze sy(all, reach, threads, [&](std::size_t k) {
        const Piece p = pieceOf(k);
        return std::pair<long long, long long>(std::min(p.y1, p.y2), std::max(p.y1, p.y2));
    });
    const bool squeezed = sx.squeezes() || sy.squeezes();
    auto plainBox = [](const Piece& p) {
        return GridBox{std::min(p.x1, p.x2), std::min(p.y1, p.y2), std::max(p.x1, p.x2), std::max(p.y1, p.y2)};
    };
    auto boxOf = [&](const Piece& p) {
        GridBox g = plainBox(p);
        if (squeezed)
            g = {int(sx.map(g.x1)), int(sy.map(g.y1)), int(sx.map(g.x2)), int(sy.map(g.y2))};
        return g;
    };
    GridBoxes boxes(own);
    parallelFor(boxes.size(), threads, [&](std::size_t k) { boxes[k] = boxOf(other.pieceAt(k)); }, 4096);
    std::optional<const BoxGrid> grid(std::in_place, std::move(boxes), reach, threads);
    bool netRule = search.nets && (spec.flags & (bits::samenet | bits::diffnet));
    constexpr std::size_t chunk = 512;
    std::size_t n = a.pieceCount(), chunks = (n + chunk - 1) / chunk;
    // The threads take chunks one at a time as they come free: crowded
    // stretches of the layout cost more than their share. Each thread keeps
    // its pairs in blocks of its own (threads growing lists whose headers
    // share cache lines would fight over those lines at every pair). Blocks
    // of a fixed size, not one growing list: a list's doubling leaves up to
    // as much room unused as it holds, and a block is freed as soon as it is
    // copied out, so the pairs are held little more than once at any time.
    // The order they are gathered in does not matter: sortFound orders them
    // by every member. A thread's first block is small (most checks find
    // few pairs, and small blocks are heap memory used before); a thread
    // that fills it goes on in blocks that are mappings of their own in
    // whole large pages: fresh memory costs a fault a small page, and a
    // check of millions of pairs would fault each of their pages (blocks
    // growing between the two sizes, and the tail of a block past its last
    // whole large page, would be fresh small pages).
    constexpr std::size_t kFirstBlock = 8192, kLargeBlock = wholeLargePagesOf(sizeof(Found));
    const std::size_t slots = std::min<std::size_t>(chunks, std::size_t(std::max(1, threads)));
    std::vector<std::vector<FillVector<Found>>> results(slots);
    std::atomic<std::size_t> nextChunk{0};
    parallelFor(
        slots, threads,
        [&](std::size_t slot) {
            std::vector<unsigned> hits;
            std::vector<FillVector<Found>> mine;
            auto keep = [&](const Found& fd) {
                if (mine.empty() || mine.back().size() == mine.back().capacity()) {
                    const std::size_t room = mine.empty() ? kFirstBlock : kLargeBlock;
                    mine.emplace_back();
                    mine.back().reserve(room);
                }
                mine.back().push_back(fd);
            };
            for (std::size_t c; (c = nextChunk.fetch_add(1, std::memory_order_relaxed)) < chunks;) {
                std::size_t run = SIZE_MAX;
                for (std::size_t i = c * chunk; i < std::min(n, (c + 1) * chunk); ++i) {
                    const Piece e = a.pieceAt(i);
                    const SourceEdge& es = a.sources[e.src];
                    hits.clear();
                    const auto [first, last] =
                        runStart.empty() ? std::pair<std::size_t, std::size_t>(0, 0) : runOf(i, run);
                    if (last - first > kScannedPolygon || runStart.empty()) {
                        // Within one layer each pair is taken from its
                        // first piece: the grid gives only later pieces.
                        const GridBox q = boxOf(e);
                        grid->queryFrom((long long)q.x1 - reach, (long long)q.y1 - reach, (long long)q.x2 + reach,
                                        (long long)q.y2 + reach, b ? 0u : unsigned(i + 1), hits);
                    } else {
                        const GridBox q = plainBox(e);
                        for (std::size_t j = i + 1; j < last; ++j) {
                            const GridBox g = plainBox(a.pieceAt(j));
                            if (g.x1 <= q.x2 + reach && q.x1 - reach <= g.x2 && g.y1 <= q.y2 + reach &&
                                q.y1 - reach <= g.y2)
                                hits.push_back(unsigned(j));
                        }
                    }
                    for (unsigned j : hits) {
                        if (!b && j <= i)
                            continue;
                        const Piece f = other.pieceAt(j);
                        const SourceEdge& fs = other.sources[f.src];
                        if (!b) {
                            if (f.src == e.src)
                                continue;
                            bool same = es.poly == fs.poly;
                            if ((search.scope == Scope::samePolygon && !same) ||
                                (search.scope == Scope::otherPolygon && same))
                                continue;
                            if (fs.prev == e.src || fs.next == e.src) {
                                if (!search.adjacent)
                                    continue;
                                // Adjacent edges pair only across an angle below 90 degrees.
                                i128 dot = (i128(e.x2) - e.x1) * (i128(f.x2) - f.x1) +
                                           (i128(e.y2) - e.y1) * (i128(f.y2) - f.y1);
                                if (dot >= 0)
                                    continue;
                            }
                        }
                        if (netRule) {
                            bool alike = namedAlike(a.region[es.poly].net, other.region[fs.poly].net);
                            if ((spec.flags & bits::samenet) && !alike)
                                continue;
                            if ((spec.flags & bits::diffnet) && alike)
                                continue;
                        }
                        if (accept && !accept(e, f))
                            continue;
                        Found fd;
                        if (judgePair(e, es, f, fs, spec, fd)) {
                            fd.i = unsigned(i), fd.j = j;
                            keep(fd);
                        }
                    }
                }
            }
            results[slot].swap(mine);
        },
        1);
    // The grid and the squeeze serve the search alone: they go before the
    // pairs are gathered and sorted, which take as much again.
    grid.reset();
    sx.release();
    sy.release();
    // Every block copied on the threads and freed once copied.
    std::vector<FillVector<Found>*> blocks;
    for (auto& mine : results)
        for (auto& block : mine)
            blocks.push_back(&block);
    std::vector<std::size_t> at(blocks.size() + 1, 0);
    for (std::size_t k = 0; k < blocks.size(); ++k)
        at[k + 1] = at[k] + blocks[k]->size();
    std::vector<Found> found(at.back());
    // Found leaves its members unset: the copy is the first write.
    if (found.size() * sizeof(Found) >= kSurelyMapped)
        adviseLargePages(found.data(), found.size() * sizeof(Found));
    parallelFor(blocks.size(), threads, [&](std::size_t k) {
        std::copy(blocks[k]->begin(), blocks[k]->end(), found.begin() + std::ptrdiff_t(at[k]));
        FillVector<Found>().swap(*blocks[k]);
    }, 1);
    std::vector<std::vector<FillVector<Found>>>().swap(results);
    sortFound(found, !b, threads);
    return found;
}

} // namespace prism_detail

namespace prism_detail {

struct PieceIndex::Impl {
    EdgeTree tree;
    long long extent = 0;
};

long long PieceIndex::extent() const
{
    return m_impl->extent;
}

PieceIndex::PieceIndex(const CheckLayer& layer) : m_impl(std::make_unique<Impl>())
{
    std::vector<EdgeEntry> entries;
    entries.reserve(layer.pieces.size());
    for (unsigned j = 0; j < layer.pieces.size(); ++j) {
        const Piece& p = layer.pieces[j];
        entries.emplace_back(edgeBox(p, 0), j);
        m_impl->extent = std::max({m_impl->extent, std::llabs(p.x1), std::llabs(p.y1), std::llabs(p.x2),
                                   std::llabs(p.y2)});
    }
    m_impl->tree = EdgeTree(entries.begin(), entries.end());
}

PieceIndex::~PieceIndex() = default;

void PieceIndex::query(long long x1, long long y1, long long x2, long long y2, std::vector<unsigned>& out) const
{
    auto clampInt = [](long long v) { return int(std::min<long long>(INT_MAX, std::max<long long>(INT_MIN, v))); };
    std::vector<EdgeEntry> hits;
    m_impl->tree.query(bgi::intersects(EdgeBox(EdgePoint(clampInt(x1), clampInt(y1)), EdgePoint(clampInt(x2), clampInt(y2)))),
                       std::back_inserter(hits));
    out.clear();
    for (const auto& h : hits)
        out.push_back(h.second);
    std::sort(out.begin(), out.end());
}

bool lessFraction(i128 an, i128 ad, i128 bn, i128 bd)
{
    return i256(an) * i256(bd) < i256(bn) * i256(ad);
}

bool fractionIsSquare(i128 num, i128 den, long long v)
{
    return i256(num) == i256(v) * i256(v) * i256(den);
}

bool distanceBelow(const Edge4& p, const Edge4& q, long long v)
{
    if (v <= 0)
        return false;
    if (edgesMeet(p, q))
        return true;
    for (const auto& d : {pointToSegment(p[0], p[1], q), pointToSegment(p[2], p[3], q), pointToSegment(q[0], q[1], p),
                          pointToSegment(q[2], q[3], p)})
        if (i256(d.num) < i256(v) * i256(v) * i256(d.den))
            return true;
    return false;
}

bool facing(const Piece& e, const Piece& f, int side, i128& num, i128& den)
{
    i128 dex = i128(e.x2) - e.x1, dey = i128(e.y2) - e.y1;
    i128 dfx = i128(f.x2) - f.x1, dfy = i128(f.y2) - f.y1;
    if (crossOf(dex, dey, dfx, dfy) != 0 || dex * dfx + dey * dfy >= 0)
        return false;
    i128 c = crossOf(dex, dey, i128(f.x1) - e.x1, i128(f.y1) - e.y1);
    if (c == 0 || (side > 0) != (c > 0))
        return false;
    i128 len2 = dex * dex + dey * dey;
    i128 b0 = (i128(f.x1) - e.x1) * dex + (i128(f.y1) - e.y1) * dey;
    i128 b1 = (i128(f.x2) - e.x1) * dex + (i128(f.y2) - e.y1) * dey;
    if (std::min(len2, std::max(b0, b1)) <= std::max<i128>(0, std::min(b0, b1)))
        return false;
    num = c * c;
    den = len2;
    return true;
}

} // namespace prism_detail
