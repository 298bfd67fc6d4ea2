// The rule checks built on the edge model beyond plain distances: width
// conditions, run lengths, line ends, pitch, allowed values, tables,
// lengths, neighbours, enclosure rules and allowed sizes.

#include "geom_Boolean.h"

#include "geom_CheckEdges.h"
#include "geom_Parallel.h"
#include "geom_SegmentSet.h"
#include "geom_Shapes.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <numeric>
#include <set>
#include <stdexcept>
#include <utility>

using namespace prism_detail;

namespace {

using i128 = __int128;

Edge4 edgeOf(const Piece& p)
{
    return {p.x1, p.y1, p.x2, p.y2};
}

Edge4 edgeOf(const SourceEdge& s)
{
    return {s.a.x, s.a.y, s.b.x, s.b.y};
}

CheckLayer layerFor(const geom_EdgeLayer& a, long long flags, bool limited, const geom_Range& range, int threads,
                    bool directions = true)
{
    return buildCheckLayer(a, layerOptions(nullptr, flags, limited, range, directions), threads);
}

PairSpec spaceSpec(int value, long long flags, const geom_Range& app)
{
    return pairSpec(-1, -1, false, value, flags, app);
}

std::vector<Found> pairsOf(const CheckLayer& a, const CheckLayer* b, Scope scope, bool nets, const PairSpec& spec,
                           int threads, const std::function<bool(const Piece&, const Piece&)>& accept = nullptr)
{
    PairSearch search;
    search.scope = b ? Scope::twoLayers : scope;
    search.adjacent = (spec.flags & bits::abut) != 0;
    search.nets = nets;
    PairSpec s = spec;
    if (!nets)
        s.flags &= ~(bits::samenet | bits::diffnet);
    return findPairs(a, b, search, s, threads, accept);
}

void needCount(int count, const void* table, const char* what)
{
    if (count < 0)
        throw std::invalid_argument(std::string("geometry engine: negative count of ") + what);
    if (count > 0 && !table)
        throw std::invalid_argument(std::string("geometry engine: null table of ") + what);
}

// The boundary of the parts wider than w (the opening by w/2), directed,
// in doubled coordinates so that odd widths stay exact.
geom_SegmentSet wideBoundary(const geom_EdgeLayer& a, int w)
{
    constexpr long long limit = 1LL << 29;
    geom_EdgeLayer doubled;
    for (const auto& ring : a.rings()) {
        doubled.StartPoly(ring.part);
        for (unsigned i = ring.first; i <= ring.last; ++i) {
            if (std::llabs(a.x[i]) > limit || std::llabs(a.y[i]) > limit)
                throw std::range_error("geometry engine: width conditions need coordinates within +-2^29");
            doubled.AddPoint(2 * a.x[i], 2 * a.y[i]);
        }
    }
    Shapes shapes(isManhattan(doubled));
    shapes.addLayer(doubled);
    if (w > 0) {
        shapes.size(-w, -w);
        shapes.size(w, w);
    }
    geom_SegmentSet out;
    for (const auto& poly : shapes.region()) {
        auto add = [&](const Ring& r) {
            for (std::size_t i = 0; i < r.size(); ++i)
                out.add(r[i].x, r[i].y, r[(i + 1) % r.size()].x, r[(i + 1) % r.size()].y, 0);
        };
        add(poly.outer);
        for (const auto& h : poly.holes)
            add(h);
    }
    out.normalise();
    return out;
}

// Which stretches share length with the wide boundary: bit 1 the first
// edge, bit 2 the second, per pair.
std::vector<int> wideSides(const std::vector<Found>& found, const geom_SegmentSet& wideA,
                           const geom_SegmentSet& wideB)
{
    std::vector<int> out(found.size(), 0);
    for (int side = 0; side < 2; ++side) {
        geom_SegmentSet stretches;
        for (std::size_t k = 0; k < found.size(); ++k) {
            const Edge4& s = side ? found[k].f : found[k].e;
            stretches.add(2 * s[0], 2 * s[1], 2 * s[2], 2 * s[3], int(k));
        }
        stretches.normalise();
        geom_SegmentSet onWide = stretches.intersect(side ? wideB : wideA);
        for (const auto& seg : onWide.segments())
            out[seg.tag] |= 1 << side;
    }
    return out;
}

// Space pairs of one layer or two whose run is at least `length` and where
// one (both: both) of the polygons is wider than w at its edge.
void spaceWidth(const geom_EdgeLayer* a, const geom_EdgeLayer* b, int space, int width, int length, long long flags,
                bool both, Scope scope, geom_CheckReporter& reporter, const geom_Range& lengthRange,
                const geom_Range& app, int threads)
{
    bool bothLimited = flags & bits::lengthLimit;
    CheckLayer la = layerFor(*a, flags, bothLimited || (flags & (b ? bits::lengthLimitA : bits::lengthLimits)),
                             lengthRange, threads);
    std::vector<Found> found;
    geom_SegmentSet wideA = wideBoundary(*a, width), wideB;
    if (b) {
        CheckLayer lb = layerFor(*b, flags, bothLimited || (flags & bits::lengthLimitB), lengthRange, threads);
        found = pairsOf(la, &lb, scope, true, spaceSpec(space, flags, app), threads);
        wideB = wideBoundary(*b, width);
    } else {
        found = pairsOf(la, nullptr, scope, scope != Scope::samePolygon, spaceSpec(space, flags, app), threads);
        wideB = wideA;
    }
    std::vector<int> wide = wideSides(found, wideA, wideB);
    std::vector<Found> kept;
    for (std::size_t k = 0; k < found.size(); ++k) {
        bool ok = both ? wide[k] == 3 : wide[k] != 0;
        if (ok && parallelRun(found[k].e, found[k].f) >= length)
            kept.push_back(found[k]);
    }
    deliverPairs(std::move(kept), reporter);
}

bool convexAt(const SourceEdge& in, const SourceEdge& out)
{
    long long ax = (long long)in.b.x - in.a.x, ay = (long long)in.b.y - in.a.y;
    long long bx = (long long)out.b.x - out.a.x, by = (long long)out.b.y - out.a.y;
    return i128(ax) * by - i128(ay) * bx > 0;
}

i128 length2(const SourceEdge& s)
{
    i128 dx = (long long)s.b.x - s.a.x, dy = (long long)s.b.y - s.a.y;
    return dx * dx + dy * dy;
}

// Line ends: both ends convex, both neighbours at least `adjacent` long.
std::vector<char> lineEnds(const CheckLayer& layer, int adjacent)
{
    std::vector<char> out(layer.sources.size(), 0);
    i128 adj2 = i128(adjacent) * adjacent;
    for (unsigned i = 0; i < layer.sources.size(); ++i) {
        const SourceEdge& s = layer.sources[i];
        const SourceEdge& prev = layer.sources[s.prev];
        const SourceEdge& next = layer.sources[s.next];
        out[i] = convexAt(prev, s) && convexAt(s, next) && length2(prev) >= adj2 && length2(next) >= adj2;
    }
    return out;
}

void lineEndSpace(const geom_EdgeLayer* a, const geom_EdgeLayer* b, int space, int edges, int adjacent,
                  long long flags, geom_CheckReporter& reporter, const geom_Range& lengthRange, const geom_Range& app,
                  int threads)
{
    if (edges != 1 && edges != 2)
        throw std::invalid_argument("geometry engine: LineEndSpace takes 1 or 2 edges");
    bool bothLimited = flags & bits::lengthLimit;
    CheckLayer la = layerFor(*a, flags, bothLimited || (flags & (b ? bits::lengthLimitA : bits::lengthLimits)),
                             lengthRange, threads);
    std::vector<char> endsA = lineEnds(la, adjacent);
    std::vector<Found> found;
    if (b) {
        CheckLayer lb = layerFor(*b, flags, bothLimited || (flags & bits::lengthLimitB), lengthRange, threads);
        std::vector<char> endsB = lineEnds(lb, adjacent);
        found = pairsOf(la, &lb, Scope::twoLayers, true, spaceSpec(space, flags, app), threads,
                        [&](const Piece& e, const Piece& f) { return endsA[e.src] && (edges == 1 || endsB[f.src]); });
    } else {
        // One layer: either edge may be the line end.
        found = pairsOf(la, nullptr, Scope::otherPolygon, true, spaceSpec(space, flags, app), threads,
                        [&](const Piece& e, const Piece& f) {
                            return edges == 1 ? endsA[e.src] || endsA[f.src] : endsA[e.src] && endsA[f.src];
                        });
    }
    deliverPairs(std::move(found), reporter);
}

// f's lattice stretch whose projection falls on e (parallel pieces).
bool overlapPart(const Piece& f, const Piece& e, Edge4& out)
{
    i128 fx = i128(f.x2) - f.x1, fy = i128(f.y2) - f.y1;
    long long g = std::gcd(std::llabs((long long)f.x2 - f.x1), std::llabs((long long)f.y2 - f.y1));
    if (g == 0)
        return false;
    i128 len2 = fx * fx + fy * fy;
    i128 b0 = (i128(e.x1) - f.x1) * fx + (i128(e.y1) - f.y1) * fy;
    i128 b1 = (i128(e.x2) - f.x1) * fx + (i128(e.y2) - f.y1) * fy;
    i128 lo = std::max<i128>(0, std::min(b0, b1)), hi = std::min(len2, std::max(b0, b1));
    if (lo > hi)
        return false;
    // k / g of the way along f: k >= lo * g / len2, k <= hi * g / len2.
    i128 k0 = (lo * g + len2 - 1) / len2, k1 = (hi * g) / len2;
    if (k0 > k1)
        return false;
    long long sx = (long long)(fx / g), sy = (long long)(fy / g);
    out = {int(f.x1 + k0 * sx), int(f.y1 + k0 * sy), int(f.x1 + k1 * sx), int(f.y1 + k1 * sy)};
    return true;
}

int floorRoot(i128 num, i128 den)
{
    return int(std::min<long long>(INT_MAX, isqrtFloor((unsigned __int128)(num / den))));
}

// The nearest piece j for which rel(j) gives a squared distance (all ties)
// no farther than limit, searching outwards from piece i: bounded, so that
// edges without a partner do not scan the whole layer.
std::vector<unsigned> nearestBy(const CheckLayer& layer, const PieceIndex& index, unsigned i,
                                const std::function<bool(unsigned, i128&, i128&)>& rel, i128& num, i128& den,
                                long long limit)
{
    const Piece& e = layer.pieces[i];
    std::vector<unsigned> best, hits;
    limit = std::max<long long>(1, std::min<long long>(limit, 1LL << 40));
    for (long long reach = std::min<long long>(16, limit);; reach = std::min(reach * 4, limit)) {
        index.query((long long)std::min(e.x1, e.x2) - reach, (long long)std::min(e.y1, e.y2) - reach,
                    (long long)std::max(e.x1, e.x2) + reach, (long long)std::max(e.y1, e.y2) + reach, hits);
        best.clear();
        for (unsigned j : hits) {
            i128 n, d;
            if (j == i || !rel(j, n, d) || lessFraction(i128(limit) * limit, 1, n, d))
                continue;
            if (best.empty() || lessFraction(n, d, num, den)) {
                best.assign(1, j);
                num = n, den = d;
            } else if (!lessFraction(num, den, n, d)) {
                best.push_back(j);
            }
        }
        if (!best.empty() && !lessFraction(i128(reach) * reach, 1, num, den))
            return best;
        if (reach >= limit || reach > 4 * (index.extent() + 1))
            return best;
    }
}

// Per piece, in parallel: the nearest related pieces, reported as pairs of
// overlapping parts when keep(distance squared) says so.
std::vector<Found> nearestPairs(const CheckLayer& layer, int threads,
                                const std::function<bool(unsigned, unsigned, i128&, i128&)>& rel,
                                const std::function<bool(i128, i128)>& report, bool oneLayer,
                                const std::function<long long(unsigned)>& limit)
{
    PieceIndex index(layer);
    std::size_t n = layer.pieces.size();
    std::vector<std::vector<Found>> results(n);
    parallelFor(n, threads, [&](std::size_t i) {
        i128 num = 0, den = 1;
        auto near = nearestBy(layer, index, unsigned(i),
                              [&](unsigned j, i128& a, i128& b) { return rel(unsigned(i), j, a, b); }, num, den,
                              limit(unsigned(i)));
        if (near.empty() || !report(num, den))
            return;
        for (unsigned j : near) {
            Found fd;
            if (!overlapPart(layer.pieces[i], layer.pieces[j], fd.e) ||
                !overlapPart(layer.pieces[j], layer.pieces[i], fd.f))
                continue;
            fd.value = floorRoot(num, den);
            fd.i = unsigned(i), fd.j = j;
            results[i].push_back(fd);
        }
    });
    std::vector<Found> found;
    for (auto& r : results)
        found.insert(found.end(), r.begin(), r.end());
    sortFound(found, oneLayer);
    return found;
}

// The larger side of a polygon's box: no facing edge inside it is farther.
// Per merged polygon, the larger side of its box plus one: how far a width
// search from any of its edges may reach. Computed once per polygon, not per
// edge (per edge it walked the whole ring: quadratic on one large polygon).
std::vector<long long> polygonReaches(const CheckLayer& layer)
{
    std::vector<long long> out;
    out.reserve(layer.region.size());
    for (const auto& poly : layer.region) {
        const Ring& r = poly.outer;
        int x1 = r[0].x, x2 = r[0].x, y1 = r[0].y, y2 = r[0].y;
        for (const auto& q : r)
            x1 = std::min(x1, q.x), x2 = std::max(x2, q.x), y1 = std::min(y1, q.y), y2 = std::max(y2, q.y);
        out.push_back(std::max((long long)x2 - x1, (long long)y2 - y1) + 1);
    }
    return out;
}

long long largestOf(const int* values, int count)
{
    long long m = 0;
    for (int k = 0; k < count; ++k)
        m = std::max<long long>(m, values[k]);
    return m;
}

// Same direction, f strictly on e's right, projections overlapping.
bool sameNormalOutside(const Piece& e, const Piece& f, i128& num, i128& den)
{
    Piece r{f.x2, f.y2, f.x1, f.y1, f.src};
    return facing(e, r, -1, num, den);
}

bool allowedDistance(i128 num, i128 den, const int* values, int count)
{
    for (int k = 0; k < count; ++k)
        if (values[k] >= 0 && fractionIsSquare(num, den, values[k]))
            return true;
    return false;
}

// The comparison bit of the length checks; none is "<".
bool compareLength(i128 len2, long long value, long long flags)
{
    i128 v2 = i128(value) * value;
    if (flags & bits::equals)
        return len2 == v2;
    if (flags & bits::not_equal)
        return len2 != v2;
    if (flags & bits::greaterthan)
        return len2 > v2;
    if (flags & bits::greaterorequal)
        return len2 >= v2;
    if (flags & bits::lessorequal)
        return len2 <= v2;
    return len2 < v2;
}

i128 length2(const Edge4& e)
{
    i128 dx = i128(e[2]) - e[0], dy = i128(e[3]) - e[1];
    return dx * dx + dy * dy;
}

int floorLength(const Edge4& e)
{
    return int(std::min<long long>(INT_MAX, isqrtFloor((unsigned __int128)length2(e))));
}

void deliverEdges(std::vector<Edge4> edges, geom_CheckReporter& reporter)
{
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    for (const auto& e : edges)
        reporter(floorLength(e), e[0], e[1], e[2], e[3], e[0], e[1], e[2], e[3]);
}

bool isEdgeLayer(const geom_EdgeLayer& layer)
{
    if (layer.rings().empty())
        return false;
    for (const auto& r : layer.rings())
        if (r.last != r.first + 1)
            return false;
    return true;
}

// Enclosure pairs (outer piece first) and, per inner source, whether some
// pair at the value reaches it.
struct Enclosure {
    CheckLayer outer, inner;
};

Enclosure enclosureLayers(const geom_EdgeLayer& outer, const geom_EdgeLayer& inner,
                          int threads)
{
    return {layerFor(outer, 0, false, geom_Range{}, threads), layerFor(inner, 0, false, geom_Range{}, threads)};
}

std::vector<Found> enclosurePairs(Enclosure& enc, int value, int threads)
{
    const geom_Range none;
    return twoLayerPairs(enc.outer, enc.inner, value, 0, 1, -1, true, none, threads);
}

std::vector<char> sidesBelow(const Enclosure& enc, const std::vector<Found>& pairs)
{
    std::vector<char> below(enc.inner.sources.size(), 0);
    for (const auto& p : pairs)
        below[enc.inner.pieces[p.j].src] = 1;
    return below;
}

// Sources of each inner polygon.
std::vector<std::vector<unsigned>> sidesByPolygon(const CheckLayer& layer)
{
    std::vector<std::vector<unsigned>> out(layer.region.size());
    for (unsigned s = 0; s < layer.sources.size(); ++s)
        out[layer.sources[s].poly].push_back(s);
    return out;
}

bool opposite(const SourceEdge& a, const SourceEdge& b)
{
    i128 ax = (long long)a.b.x - a.a.x, ay = (long long)a.b.y - a.a.y;
    i128 bx = (long long)b.b.x - b.a.x, by = (long long)b.b.y - b.a.y;
    return ax * by - ay * bx == 0 && ax * bx + ay * by < 0;
}

} // namespace

void geom_Boolean::SpaceWidth(const geom_EdgeLayer* a, int space, int width, int length, long long flags,
                              geom_CheckReporter* reporter)
{
    needs(a, "layer"), needs(reporter, "reporter");
    spaceWidth(a, nullptr, space, width, length, flags, false, Scope::otherPolygon, *reporter, m_lengthLimit,
               m_appLimit, checkThreads());
}

void geom_Boolean::SpaceWidth(const geom_EdgeLayer* a, const geom_EdgeLayer* b, int space, int width, int length,
                              long long flags, geom_CheckReporter* reporter)
{
    needs(a, "layer"), needs(b, "layer"), needs(reporter, "reporter");
    spaceWidth(a, b, space, width, length, flags, false, Scope::twoLayers, *reporter, m_lengthLimit, m_appLimit,
               checkThreads());
}

void geom_Boolean::SpaceWidth2(const geom_EdgeLayer* a, int space, int width, int length, long long flags,
                               geom_CheckReporter* reporter)
{
    needs(a, "layer"), needs(reporter, "reporter");
    spaceWidth(a, nullptr, space, width, length, flags, true, Scope::otherPolygon, *reporter, m_lengthLimit,
               m_appLimit, checkThreads());
}

void geom_Boolean::SpaceWidth2(const geom_EdgeLayer* a, const geom_EdgeLayer* b, int space, int width, int length,
                               long long flags, geom_CheckReporter* reporter)
{
    needs(a, "layer"), needs(b, "layer"), needs(reporter, "reporter");
    spaceWidth(a, b, space, width, length, flags, true, Scope::twoLayers, *reporter, m_lengthLimit, m_appLimit,
               checkThreads());
}

void geom_Boolean::NotchWidth(const geom_EdgeLayer* a, int space, int width, int length,
                              geom_CheckReporter* reporter)
{
    needs(a, "layer"), needs(reporter, "reporter");
    spaceWidth(a, nullptr, space, width, length, 0, false, Scope::samePolygon, *reporter, m_lengthLimit, m_appLimit,
               checkThreads());
}

void geom_Boolean::SpaceLength(const geom_EdgeLayer* a, int space, int runlength, long long flags,
                               geom_CheckReporter* reporter)
{
    needs(a, "layer"), needs(reporter, "reporter");
    CheckLayer la = layerFor(*a, flags, flags & bits::lengthLimits, m_lengthLimit, checkThreads());
    std::vector<Found> kept;
    for (const auto& f : pairsOf(la, nullptr, Scope::otherPolygon, true, spaceSpec(space, flags, m_appLimit),
                                 checkThreads()))
        if (parallelRun(f.e, f.f) >= runlength)
            kept.push_back(f);
    deliverPairs(std::move(kept), *reporter);
}

void geom_Boolean::LineEndSpace(const geom_EdgeLayer* a, int space, int edges, int adjacent, long long flags,
                                geom_CheckReporter* reporter)
{
    needs(a, "layer"), needs(reporter, "reporter");
    lineEndSpace(a, nullptr, space, edges, adjacent, flags, *reporter, m_lengthLimit, m_appLimit, checkThreads());
}

void geom_Boolean::LineEndSpace(const geom_EdgeLayer* a, const geom_EdgeLayer* b, int space, int edges, int adjacent,
                                long long flags, geom_CheckReporter* reporter)
{
    needs(a, "layer"), needs(b, "layer"), needs(reporter, "reporter");
    lineEndSpace(a, b, space, edges, adjacent, flags, *reporter, m_lengthLimit, m_appLimit, checkThreads());
}

void geom_Boolean::EolSpace(const geom_EdgeLayer* a, int space, int width, int within, geom_CheckReporter* reporter,
                            long long flags)
{
    needs(a, "layer"), needs(reporter, "reporter");
    if (space <= 0 || width <= 0 || within < 0)
        return;
    CheckLayer layer = layerFor(*a, flags, false, m_lengthLimit, checkThreads(), false);
    PieceIndex index(layer);
    std::size_t n = layer.sources.size();
    std::vector<std::vector<Found>> results(n);
    parallelFor(n, checkThreads(), [&](std::size_t i) {
        const SourceEdge& s = layer.sources[i];
        long long dx = (long long)s.b.x - s.a.x, dy = (long long)s.b.y - s.a.y;
        if (length2(s) >= i128(width) * width || !convexAt(layer.sources[s.prev], s) ||
            !convexAt(s, layer.sources[s.next]))
            return;
        if (!keptByDirection(flags, dx, dy))
            return;
        // The window in the edge's frame: along t in (-within, len + within),
        // outward depth d in (0, space).
        double len = std::sqrt(double(dx) * dx + double(dy) * dy);
        double ux = dx / len, uy = dy / len, nx = uy, ny = -ux;
        double cx[4], cy[4];
        double t0 = -within, t1 = len + within;
        double corners[4][2] = {{t0, 0}, {t1, 0}, {t1, double(space)}, {t0, double(space)}};
        for (int k = 0; k < 4; ++k) {
            cx[k] = s.a.x + corners[k][0] * ux + corners[k][1] * nx;
            cy[k] = s.a.y + corners[k][0] * uy + corners[k][1] * ny;
        }
        std::vector<unsigned> hits;
        index.query((long long)std::floor(*std::min_element(cx, cx + 4)) - 1,
                    (long long)std::floor(*std::min_element(cy, cy + 4)) - 1,
                    (long long)std::ceil(*std::max_element(cx, cx + 4)) + 1,
                    (long long)std::ceil(*std::max_element(cy, cy + 4)) + 1, hits);
        auto frame = [&](double px, double py, double& t, double& d) {
            t = (px - s.a.x) * ux + (py - s.a.y) * uy;
            d = (px - s.a.x) * nx + (py - s.a.y) * ny;
        };
        for (unsigned j : hits) {
            const Piece& f = layer.pieces[j];
            if (f.src == i || f.src == s.prev || f.src == s.next)
                continue;
            double ta, da, tb, db;
            frame(f.x1, f.y1, ta, da);
            frame(f.x2, f.y2, tb, db);
            // Clip f (parameter u in [0, 1]) to the window.
            double u0 = 0, u1 = 1;
            auto clip = [&](double p0, double p1, double lo, double hi) {
                double dp = p1 - p0;
                if (dp == 0)
                    return p0 > lo && p0 < hi;
                double a = (lo - p0) / dp, b = (hi - p0) / dp;
                if (a > b)
                    std::swap(a, b);
                u0 = std::max(u0, a), u1 = std::min(u1, b);
                return u0 < u1;
            };
            if (!clip(ta, tb, t0, t1) || !clip(da, db, 0, space))
                continue;
            double um = (u0 + u1) / 2;
            double tm = ta + um * (tb - ta), dm = da + um * (db - da);
            if (!(tm > t0 && tm < t1 && dm > 0 && dm < space))
                continue;
            long long fdx = (long long)f.x2 - f.x1, fdy = (long long)f.y2 - f.y1;
            long long g = std::gcd(std::llabs(fdx), std::llabs(fdy));
            long long k0 = (long long)std::ceil(u0 * g - 1e-9), k1 = (long long)std::floor(u1 * g + 1e-9);
            if (k0 > k1)
                continue;
            Found fd;
            fd.e = edgeOf(s);
            fd.f = {int(f.x1 + k0 * (fdx / g)), int(f.y1 + k0 * (fdy / g)), int(f.x1 + k1 * (fdx / g)),
                    int(f.y1 + k1 * (fdy / g))};
            fd.value = segmentDistanceFloor(fd.e, fd.f);
            fd.i = unsigned(i), fd.j = j;
            results[i].push_back(fd);
        }
    });
    std::vector<Found> found;
    for (auto& r : results)
        found.insert(found.end(), r.begin(), r.end());
    sortFound(found, false);
    deliverPairs(std::move(found), *reporter);
}

void geom_Boolean::Pitch(const geom_EdgeLayer* a, int pitch, long long flags, geom_CheckReporter* reporter)
{
    needs(a, "layer"), needs(reporter, "reporter");
    CheckLayer layer = layerFor(*a, flags, flags & bits::lengthLimits, m_lengthLimit, checkThreads());
    auto found = nearestPairs(
        layer, checkThreads(),
        [&](unsigned i, unsigned j, i128& num, i128& den) {
            return layer.polyOf(layer.pieces[i]) != layer.polyOf(layer.pieces[j]) &&
                   sameNormalOutside(layer.pieces[i], layer.pieces[j], num, den);
        },
        [&](i128 num, i128 den) { return !fractionIsSquare(num, den, pitch); }, false,
        [&](unsigned) { return 2LL * std::max(pitch, 0); });
    deliverPairs(std::move(found), *reporter);
}

void geom_Boolean::AllowedWidth(const geom_EdgeLayer* a, const int* widths, int count, long long flags,
                                geom_CheckReporter* reporter)
{
    needs(a, "layer"), needs(reporter, "reporter");
    needCount(count, widths, "widths");
    CheckLayer layer = layerFor(*a, flags, flags & bits::lengthLimits, m_lengthLimit, checkThreads());
    const std::vector<long long> reaches = polygonReaches(layer);
    auto found = nearestPairs(
        layer, checkThreads(),
        [&](unsigned i, unsigned j, i128& num, i128& den) {
            return layer.polyOf(layer.pieces[i]) == layer.polyOf(layer.pieces[j]) &&
                   facing(layer.pieces[i], layer.pieces[j], 1, num, den);
        },
        [&](i128 num, i128 den) { return !allowedDistance(num, den, widths, count); }, true,
        [&](unsigned i) { return reaches[layer.polyOf(layer.pieces[i])]; });
    deliverPairs(std::move(found), *reporter);
}

void geom_Boolean::AllowedSpace(const geom_EdgeLayer* a, const int* spacings, int count, long long flags,
                                geom_CheckReporter* reporter)
{
    needs(a, "layer"), needs(reporter, "reporter");
    needCount(count, spacings, "spacings");
    CheckLayer layer = layerFor(*a, flags, flags & bits::lengthLimits, m_lengthLimit, checkThreads());
    auto found = nearestPairs(
        layer, checkThreads(),
        [&](unsigned i, unsigned j, i128& num, i128& den) { return facing(layer.pieces[i], layer.pieces[j], -1, num, den); },
        [&](i128 num, i128 den) { return !allowedDistance(num, den, spacings, count); }, true,
        [&](unsigned) { return 2 * largestOf(spacings, count) + 1; });
    deliverPairs(std::move(found), *reporter);
}

void geom_Boolean::TwoDSpacing(const geom_EdgeLayer* a, const int* const* table, const int* firstAxis, int firstCount,
                               const int* secondAxis, int secondCount, long long flags, geom_CheckReporter* reporter)
{
    needs(a, "layer"), needs(reporter, "reporter");
    needCount(firstCount, firstAxis, "first-axis values");
    needCount(secondCount, secondAxis, "second-axis values");
    if (firstCount == 0 || secondCount == 0)
        return;
    needs(table, "table");
    int largest = 0;
    for (int r = 0; r < secondCount; ++r) {
        needs(table[r], "table row");
        for (int c = 0; c < firstCount; ++c)
            largest = std::max(largest, table[r][c]);
    }
    CheckLayer layer = layerFor(*a, flags, flags & bits::lengthLimits, m_lengthLimit, checkThreads());
    PieceIndex index(layer);
    const std::vector<long long> reaches = polygonReaches(layer);
    auto widthAt = [&](unsigned i) {
        i128 num = 0, den = 1;
        auto near = nearestBy(
            layer, index, i,
            [&](unsigned j, i128& n, i128& d) {
                return layer.polyOf(layer.pieces[i]) == layer.polyOf(layer.pieces[j]) &&
                       facing(layer.pieces[i], layer.pieces[j], 1, n, d);
            },
            num, den, reaches[layer.polyOf(layer.pieces[i])]);
        return near.empty() ? 0.0 : std::sqrt(double(num) / double(den));
    };
    std::vector<Found> candidates =
        pairsOf(layer, nullptr, Scope::otherPolygon, true, spaceSpec(largest, flags, m_appLimit), checkThreads());
    std::vector<Found> kept;
    for (const auto& c : candidates) {
        double wide = std::max(widthAt(c.i), widthAt(c.j));
        double run = parallelRun(edgeOf(layer.pieces[c.i]), edgeOf(layer.pieces[c.j]));
        int row = 0, col = 0;
        for (int r = 0; r < secondCount; ++r)
            if (secondAxis[r] < wide)
                row = r;
        for (int k = 0; k < firstCount; ++k)
            if (firstAxis[k] < run)
                col = k;
        Found fd;
        const Piece& e = layer.pieces[c.i];
        const Piece& f = layer.pieces[c.j];
        if (judgePair(e, layer.sources[e.src], f, layer.sources[f.src], spaceSpec(table[row][col], flags, m_appLimit),
                      fd)) {
            fd.i = c.i, fd.j = c.j;
            kept.push_back(fd);
        }
    }
    sortFound(kept, true);
    deliverPairs(std::move(kept), *reporter);
}

void geom_Boolean::Length(const geom_EdgeLayer* a, int length, long long flags, geom_CheckReporter* reporter)
{
    needs(a, "layer"), needs(reporter, "reporter");
    CheckLayer layer = layerFor(*a, flags, flags & bits::lengthLimits, m_lengthLimit, checkThreads());
    std::vector<Edge4> edges;
    for (const auto& p : layer.pieces)
        if (compareLength(length2(edgeOf(p)), length, flags))
            edges.push_back(edgeOf(p));
    deliverEdges(std::move(edges), *reporter);
}

void geom_Boolean::EdgeLength(const geom_EdgeLayer* a, const geom_EdgeLayer* b, int length, long long flags,
                              geom_CheckReporter* reporter)
{
    needs(a, "layer"), needs(b, "layer"), needs(reporter, "reporter");
    checkCoordinates(*a);
    checkCoordinates(*b);
    // a's edges: an edge layer's segments as stored, else the merged boundary.
    geom_SegmentSet edges;
    if (isEdgeLayer(*a)) {
        edges.addSegments(a);
        edges.normalise();
    } else {
        CheckLayer la = layerFor(*a, 0, false, m_lengthLimit, checkThreads(), false);
        edges = piecesAsSet(la);
    }
    geom_SegmentSet kept;
    if (isEdgeLayer(*b)) {
        // On b's segments, either way round.
        geom_SegmentSet onB, reversed;
        onB.addSegments(b);
        for (const auto& s : onB.segments())
            reversed.add(s.x2, s.y2, s.x1, s.y1, 0);
        onB.normalise();
        reversed.normalise();
        for (const geom_SegmentSet* s : {&onB, &reversed}) {
            geom_SegmentSet shared = edges.intersect(*s);
            for (const auto& seg : shared.segments())
                kept.add(seg.x1, seg.y1, seg.x2, seg.y2, seg.tag);
        }
    } else {
        static const std::pair<long long, geom_EdgeRelation> relations[] = {
            {0x80000, geom_EdgeRelation::inside},   {0x20000, geom_EdgeRelation::coincident},
            {0x10000, geom_EdgeRelation::butting},  {0x40000, geom_EdgeRelation::outside},
            {0x100000, geom_EdgeRelation::over},    {0x200000, geom_EdgeRelation::not_over}};
        std::vector<geom_EdgeRelation> chosen;
        for (const auto& r : relations)
            if (flags & r.first)
                chosen.push_back(r.second);
        if (chosen.size() != 1)
            chosen = {geom_EdgeRelation::coincident, geom_EdgeRelation::butting};
        for (geom_EdgeRelation r : chosen) {
            geom_SegmentSet part;
            GetEdge(edges, nullptr, b, r, part);
            for (const auto& seg : part.segments())
                kept.add(seg.x1, seg.y1, seg.x2, seg.y2, seg.tag);
        }
    }
    kept.normalise();
    bool limited = flags & bits::lengthLimits;
    std::vector<Edge4> out;
    for (const auto& s : kept.segments()) {
        Edge4 e{s.x1, s.y1, s.x2, s.y2};
        long long dx = (long long)s.x2 - s.x1, dy = (long long)s.y2 - s.y1;
        if (!keptByDirection(flags, dx, dy))
            continue;
        if (limited && !inRange(m_lengthLimit, lengthOf(e)))
            continue;
        if (compareLength(length2(e), length, flags))
            out.push_back(e);
    }
    deliverEdges(std::move(out), *reporter);
}

void geom_Boolean::AdjLength(const geom_EdgeLayer* a, int value, int edgeLength, long long flags,
                             geom_CheckReporter* reporter)
{
    needs(a, "layer"), needs(reporter, "reporter");
    CheckLayer layer = layerFor(*a, flags, flags & bits::lengthLimits, m_lengthLimit, checkThreads());
    std::vector<Found> found;
    i128 l2 = i128(edgeLength) * edgeLength, v2 = i128(value) * value;
    for (const auto& p : layer.pieces) {
        const SourceEdge& s = layer.sources[p.src];
        if (length2(s) >= l2)
            continue;
        for (unsigned nb : {s.prev, s.next}) {
            const SourceEdge& n = layer.sources[nb];
            if (length2(n) >= v2)
                continue;
            Found fd;
            fd.e = edgeOf(s);
            fd.f = edgeOf(n);
            fd.value = floorLength(fd.f);
            fd.i = p.src, fd.j = nb;
            found.push_back(fd);
        }
    }
    sortFound(found, false);
    deliverPairs(std::move(found), *reporter);
}

void geom_Boolean::Neighbours(const geom_EdgeLayer* a, int distance, int value, int count, long long flags,
                              geom_CheckReporter* reporter)
{
    needs(a, "layer"), needs(reporter, "reporter");
    CheckLayer layer = layerFor(*a, flags, flags & bits::lengthLimits, m_lengthLimit, checkThreads());
    if (distance <= 0 || value <= 0)
        return;
    CheckLayer all = layerFor(*a, 0, false, m_lengthLimit, checkThreads(), false);
    PieceIndex index(all);
    std::size_t n = all.pieces.size();
    std::vector<std::vector<std::pair<int, int>>> near(n);
    parallelFor(n, checkThreads(), [&](std::size_t i) {
        const Piece& e = all.pieces[i];
        std::vector<unsigned> hits;
        index.query((long long)std::min(e.x1, e.x2) - distance, (long long)std::min(e.y1, e.y2) - distance,
                    (long long)std::max(e.x1, e.x2) + distance, (long long)std::max(e.y1, e.y2) + distance, hits);
        for (unsigned j : hits) {
            int pe = all.polyOf(e), pf = all.polyOf(all.pieces[j]);
            if (pe != pf && distanceBelow(edgeOf(e), edgeOf(all.pieces[j]), distance))
                near[i].emplace_back(pe, pf);
        }
    });
    std::set<std::pair<int, int>> neighbours;
    for (const auto& v : near)
        neighbours.insert(v.begin(), v.end());
    std::map<int, int> counts;
    for (const auto& nb : neighbours)
        ++counts[nb.first];
    auto crowded = [&](int p) {
        auto it = counts.find(p);
        return it != counts.end() && it->second >= count;
    };
    std::vector<Found> kept;
    for (const auto& f :
         pairsOf(layer, nullptr, Scope::otherPolygon, true, spaceSpec(value, flags, m_appLimit), checkThreads())) {
        int pe = layer.polyOf(layer.pieces[f.i]), pf = layer.polyOf(layer.pieces[f.j]);
        if ((crowded(pe) || crowded(pf)) && neighbours.count({pe, pf}))
            kept.push_back(f);
    }
    deliverPairs(std::move(kept), *reporter);
}

void geom_Boolean::Enclose2(const geom_EdgeLayer* outer, const geom_EdgeLayer* inner, int defaultValue,
                            int alternative, int perpendicular, int edges, geom_CheckReporter* reporter)
{
    needs(outer, "layer"), needs(inner, "layer"), needs(reporter, "reporter");
    if (edges != 1 && edges != 2)
        throw std::invalid_argument("geometry engine: Enclose2 takes 1 or 2 edges");
    Enclosure enc = enclosureLayers(*outer, *inner, checkThreads());
    std::vector<Found> atDefault = enclosurePairs(enc, defaultValue, checkThreads());
    std::vector<char> belowDef = sidesBelow(enc, atDefault);
    std::vector<char> belowAlt = sidesBelow(enc, enclosurePairs(enc, alternative, checkThreads()));
    std::vector<char> belowPerp = sidesBelow(enc, enclosurePairs(enc, perpendicular, checkThreads()));
    auto sides = sidesByPolygon(enc.inner);
    std::vector<char> fails(sides.size(), 0);
    for (std::size_t p = 0; p < sides.size(); ++p) {
        auto all = [&](const std::vector<char>& below) {
            return std::none_of(sides[p].begin(), sides[p].end(), [&](unsigned s) { return below[s]; });
        };
        if (all(belowDef))
            continue;
        bool perp = false;
        if (all(belowAlt)) {
            for (unsigned s : sides[p]) {
                if (belowPerp[s])
                    continue;
                if (edges == 1)
                    perp = true;
                for (unsigned t : sides[p])
                    if (edges == 2 && !belowPerp[t] && opposite(enc.inner.sources[s], enc.inner.sources[t]))
                        perp = true;
            }
        }
        fails[p] = !perp;
    }
    std::vector<Found> kept;
    for (const auto& f : atDefault)
        if (fails[enc.inner.polyOf(enc.inner.pieces[f.j])])
            kept.push_back(f);
    deliverPairs(std::move(kept), *reporter);
}

void geom_Boolean::AllowedEnc(const geom_EdgeLayer* a, const geom_EdgeLayer* b, const int* const* table, int count,
                              geom_CheckReporter* reporter)
{
    needs(a, "layer"), needs(b, "layer"), needs(reporter, "reporter");
    needCount(count, table, "enclosure entries");
    Enclosure enc = enclosureLayers(*b, *a, checkThreads());
    int largest = 0;
    std::map<int, std::vector<char>> below;
    for (int k = 0; k < count; ++k) {
        needs(table[k], "enclosure entry");
        for (int v : {table[k][0], table[k][1]}) {
            largest = std::max(largest, v);
            if (!below.count(v))
                below[v] = sidesBelow(enc, enclosurePairs(enc, v, checkThreads()));
        }
    }
    std::vector<Found> atLargest = enclosurePairs(enc, largest, checkThreads());
    auto sides = sidesByPolygon(enc.inner);
    std::vector<char> fails(sides.size(), 0);
    for (std::size_t p = 0; p < sides.size(); ++p) {
        bool pass = false;
        for (int k = 0; k < count && !pass; ++k) {
            const auto& e1 = below[table[k][0]];
            const auto& e2 = below[table[k][1]];
            int c = table[k][2];
            // Sides short of e2 may number up to c, each meeting e1; two such
            // sides must be opposite ones.
            std::vector<unsigned> short2;
            bool ok = true;
            for (unsigned s : sides[p]) {
                if (!e2[s])
                    continue;
                short2.push_back(s);
                ok = ok && !e1[s];
            }
            if (int(short2.size()) > c)
                ok = false;
            if (ok && short2.size() == 2 && c == 2)
                ok = opposite(enc.inner.sources[short2[0]], enc.inner.sources[short2[1]]);
            pass = ok;
        }
        fails[p] = !pass;
    }
    std::vector<Found> kept;
    for (const auto& f : atLargest) {
        if (!fails[enc.inner.polyOf(enc.inner.pieces[f.j])])
            continue;
        // The first layer (inner) first.
        Found g = f;
        std::swap(g.e, g.f);
        std::swap(g.i, g.j);
        kept.push_back(g);
    }
    sortFound(kept, false);
    deliverPairs(std::move(kept), *reporter);
}

void geom_Boolean::AllowedSize(const geom_EdgeLayer* a, const int* const* table, int count,
                               geom_CheckReporter* reporter)
{
    needs(a, "layer"), needs(reporter, "reporter");
    needCount(count, table, "sizes");
    for (int k = 0; k < count; ++k)
        needs(table[k], "size entry");
    CheckLayer layer = layerFor(*a, 0, false, m_lengthLimit, checkThreads(), false);
    std::vector<Found> found;
    for (std::size_t p = 0; p < layer.region.size(); ++p) {
        const Polygon& poly = layer.region[p];
        const Ring& r = poly.outer;
        if (r.size() < 3)
            continue;
        bool rect = poly.holes.empty() && r.size() == 4;
        for (std::size_t k = 0; k < r.size() && rect; ++k) {
            const auto& u = r[k];
            const auto& v = r[(k + 1) % r.size()];
            rect = u.x == v.x || u.y == v.y;
        }
        if (rect) {
            long long w = (long long)r[2].x - r[0].x, h = (long long)r[2].y - r[0].y;
            w = std::llabs(w), h = std::llabs(h);
            bool ok = false;
            for (int k = 0; k < count && !ok; ++k)
                ok = (table[k][0] == w && table[k][1] == h) || (table[k][0] == h && table[k][1] == w);
            if (ok)
                continue;
        }
        // The outer ring's leftmost and rightmost edges.
        const SourceEdge* left = nullptr;
        const SourceEdge* right = nullptr;
        for (const auto& s : layer.sources) {
            if (s.poly != int(p))
                continue;
            auto key = [](const SourceEdge& e) { return std::make_pair(std::min(e.a.x, e.b.x), std::max(e.a.x, e.b.x)); };
            if (!left || key(s) < key(*left))
                left = &s;
            auto rkey = [](const SourceEdge& e) { return std::make_pair(std::max(e.a.x, e.b.x), std::min(e.a.x, e.b.x)); };
            if (!right || rkey(s) > rkey(*right))
                right = &s;
        }
        if (!left || !right)
            continue;
        Found fd;
        fd.e = edgeOf(*left);
        fd.f = edgeOf(*right);
        fd.value = segmentDistanceFloor(fd.e, fd.f);
        fd.i = fd.j = unsigned(p);
        found.push_back(fd);
    }
    sortFound(found, false);
    deliverPairs(std::move(found), *reporter);
}
