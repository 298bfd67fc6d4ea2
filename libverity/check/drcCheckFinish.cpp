// What a check reporter does once the engine has reported every pair:
// which side of a two-layer check each deferred pair lies on, the parts of
// pairs that shield edges screen, and the figures and edges copied out.

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <set>

#include "drcApi.h"
#include "drcCheckGeometry.h"
#include "drcCheckReporter.h"
#include "drcModifiers.h"
#include "geom_EdgeLayer.h"

using namespace drcCheckGeometry;

namespace {

// Calls f(vertex index, x1, y1, x2, y2) for every ring edge of the layer.
template <class F>
void forEachLayerEdge(const geom_EdgeLayer* layer, F&& f)
{
    if (!layer)
        return;
    // Ring bounds are inclusive, and the last vertex joins back to the first, so a ring of four
    // vertices yields four edges.
    for (const geom_EdgeLayer::Ring& r : layer->rings())
        for (unsigned i = r.first; i <= r.last; ++i) {
            const unsigned j = i == r.last ? r.first : i + 1;
            f(i, layer->x[i], layer->y[i], layer->x[j], layer->y[j]);
        }
}

// Both end points of e within the box of the layer edge and on its line.
bool lies(const Edge& e, int x1, int y1, int x2, int y2)
{
    // The box test limits the extent and the zero cross product puts the point on the line; both
    // are needed. On a layer edge (0,0)-(10,0), the edge (2,0)-(5,0) lies, while (2,0)-(12,0)
    // fails because 12 exceeds hx.
    const int lx = std::min(x1, x2), hx = std::max(x1, x2), ly = std::min(y1, y2), hy = std::max(y1, y2);
    for (int k = 0; k < 4; k += 2)
        if (e[k] < lx || e[k] > hx || e[k + 1] < ly || e[k + 1] > hy || cross(x1, y1, x2, y2, e[k], e[k + 1]) != 0)
            return false;
    return true;
}

// The first index of the sorted, normalised edges whose x1 is at least x.
std::size_t firstFrom(const std::vector<Edge>& sorted, const std::vector<std::size_t>& order, int x)
{
    // Binary search, valid only while order lists the edges by ascending x1. The result is a
    // position in order, not an edge index.
    auto it = std::lower_bound(order.begin(), order.end(), x,
                               [&](std::size_t i, int v) { return sorted[i][0] < v; });
    return std::size_t(it - order.begin());
}

// Bounding box of a deferred pair. The index leads back to m_pending, because the boxes are sorted
// by x1 and lose their original positions.
struct Box {
    int x1, y1, x2, y2;
    std::size_t index;
};

// The vertex after v in its ring.
unsigned nextVertex(const geom_EdgeLayer* layer, unsigned v)
{
    const auto& rings = layer->rings();
    // Finds the first ring that starts after v and steps back one, which needs rings in ascending
    // order of first and v inside one of them. With rings 0-3 and 4-7, v = 7 gives the second ring
    // and returns 4.
    auto it = std::upper_bound(rings.begin(), rings.end(), v,
                               [](unsigned value, const geom_EdgeLayer::Ring& r) { return value < r.first; });
    --it;
    return v == it->last ? it->first : v + 1;
}

long long roundHalfAway(double v)
{
    // Halves go away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
    return std::llround(v);
}

} // namespace

// For each edge, gives the start vertex of the first layer edge, in ring order, that it lies on,
// or -1. The edges come by value since they are normalised here; callers keep their own
// directions.
std::vector<long long> drcCheckReporter::edgesUnder(const geom_EdgeLayer* layer, std::vector<Edge> edges)
{
    for (Edge& e : edges)
        e = normalised(e);
    // An index is sorted instead of the edges, so the result stays in the caller's order.
    std::vector<std::size_t> order(edges.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return edges[a] < edges[b]; });
    std::vector<long long> found(edges.size(), -1);
    forEachLayerEdge(layer, [&](unsigned v, int x1, int y1, int x2, int y2) {
        const int lo = std::min(x1, x2), hi = std::max(x1, x2);
        // An edge lying on this layer edge has both ends within lo to hi, so scanning that range
        // of x1 cannot miss it.
        for (std::size_t k = firstFrom(edges, order, lo); k < order.size() && edges[order[k]][0] <= hi; ++k) {
            const std::size_t i = order[k];
            if (found[i] < 0 && lies(edges[i], x1, y1, x2, y2))
                found[i] = v;
        }
    });
    return found;
}

std::vector<bool> drcCheckReporter::segmentsOn(const geom_EdgeLayer* layer, const std::vector<Edge>& edges)
{
    std::vector<long long> under = edgesUnder(layer, edges);
    std::vector<bool> on(under.size());
    for (std::size_t i = 0; i < under.size(); ++i)
        on[i] = under[i] >= 0;
    return on;
}

void drcCheckReporter::finish(const geom_EdgeLayer* a, const geom_EdgeLayer* b)
{
    if (!m_pending.empty()) {
        // Side 0 means undecided and stays in place unless an opposite modifier is set and a
        // second layer exists.
        std::vector<int> sides(m_pending.size(), 0);
        if ((m_flags & (oppositeA | oppositeB)) && b) {
            std::vector<Edge> first, second;
            for (const Pending& p : m_pending) {
                first.push_back({p.e[0], p.e[1], p.e[2], p.e[3]});
                second.push_back({p.e[4], p.e[5], p.e[6], p.e[7]});
            }
            const std::vector<bool> onA1 = segmentsOn(a, first), onA2 = segmentsOn(a, second);
            // A pair gets side 1 when only its first edge lies on layer a, and side 2 when only
            // its second does. If both or neither do, the geometry cannot tell and it stays 0.
            for (std::size_t i = 0; i < sides.size(); ++i)
                sides[i] = onA1[i] && !onA2[i] ? 1 : (onA2[i] && !onA1[i] ? 2 : 0);
        }
        if (m_flags & (drcModifierMask::shields | shieldCoin)) {
            std::vector<const geom_EdgeLayer*> shields;
            // Declared outside the branches because shields keeps a raw pointer to it until
            // reportUnshielded has returned.
            std::unique_ptr<geom_EdgeLayer> session;
            if (m_flags & shieldedA) {
                shields.push_back(a);
            } else if ((m_flags & shieldedB) && b) {
                shields.push_back(b);
            } else {
                // Reached also when shieldedB is set without a second layer. If there is no shield
                // layer, or its load returns false, the checked layers shield themselves.
                if (g_shieldLayer) {
                    session = std::make_unique<geom_EdgeLayer>(-1, 4096, nullptr);
                    if (g_shieldLayer->load(session.get(), true))
                        shields.push_back(session.get());
                }
                if (shields.empty()) {
                    shields.push_back(a);
                    if (b)
                        shields.push_back(b);
                }
            }
            reportUnshielded(shields, sides);
        } else {
            for (std::size_t i = 0; i < m_pending.size(); ++i) {
                const int* e = m_pending[i].e;
                report(e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7], sides[i]);
            }
        }
        // Cleared so that another finish() on this reporter would not report the same pairs again.
        m_pending.clear();
    }
    outputFigures(a, b);
    outputEdges(a, b);
}

// Collects the shield edges near each deferred pair, then takes one of two paths. Parallel edges
// that face each other lose the screened stretches and are reported gap by gap; other pairs are
// reported whole or dropped whole. sides runs parallel to m_pending.
void drcCheckReporter::reportUnshielded(const std::vector<const geom_EdgeLayer*>& shields,
                                        const std::vector<int>& sides)
{
    // Candidate shield edges per pair, through the pair boxes sorted by x.
    std::vector<Box> boxes;
    boxes.reserve(m_pending.size());
    // The widest pair box bounds how far left of a shield edge an overlapping box may start. With
    // a widest of 50 and a shield edge from x = 200, boxes starting before 150 end before 200 and
    // can be skipped.
    long long widest = 0;
    for (std::size_t i = 0; i < m_pending.size(); ++i) {
        const int* e = m_pending[i].e;
        Box b{std::min({e[0], e[2], e[4], e[6]}), std::min({e[1], e[3], e[5], e[7]}),
              std::max({e[0], e[2], e[4], e[6]}), std::max({e[1], e[3], e[5], e[7]}), i};
        widest = std::max(widest, (long long)b.x2 - b.x1);
        boxes.push_back(b);
    }
    std::sort(boxes.begin(), boxes.end(), [](const Box& p, const Box& q) { return p.x1 < q.x1; });
    std::vector<std::vector<Edge>> candidates(m_pending.size());
    for (const geom_EdgeLayer* shield : shields)
        forEachLayerEdge(shield, [&](unsigned, int x1, int y1, int x2, int y2) {
            const long long lx = std::min(x1, x2), hx = std::max(x1, x2);
            const long long ly = std::min(y1, y2), hy = std::max(y1, y2);
            auto it = std::lower_bound(boxes.begin(), boxes.end(), lx - widest,
                                       [](const Box& b, long long v) { return b.x1 < v; });
            for (; it != boxes.end() && it->x1 <= hx; ++it)
                if (it->x2 >= lx && it->y2 >= ly && it->y1 <= hy)
                    candidates[it->index].push_back({x1, y1, x2, y2});
        });

    const bool coin = m_flags & shieldCoin;
    for (std::size_t i = 0; i < m_pending.size(); ++i) {
        const int* e = m_pending[i].e;
        const int side = i < sides.size() ? sides[i] : 0;
        const double ax = e[0], ay = e[1], bx = e[4], by = e[5];
        const double adx = double(e[2]) - e[0], ady = double(e[3]) - e[1];
        const double bdx = double(e[6]) - e[4], bdy = double(e[7]) - e[5];
        const double lenA = std::hypot(adx, ady), lenB = std::hypot(bdx, bdy);
        // Coordinate differences need up to 33 bits, so their products can exceed 64; 128 bits
        // keep the parallel test exact.
        const __int128 dirCross = __int128((long long)e[2] - e[0]) * ((long long)e[7] - e[5]) -
                                  __int128((long long)e[3] - e[1]) * ((long long)e[6] - e[4]);
        bool parallelPath = lenA > 0 && lenB > 0 && dirCross == 0;
        double ux = 0, uy = 0, sa = 0, sb = 0, D = 0, lo = 0, hi = 0;
        // Local frame of the first edge: along is the distance from its start in its own
        // direction, perp the signed distance from its line.
        auto along = [&](double px, double py) { return (px - ax) * ux + (py - ay) * uy; };
        auto perp = [&](double px, double py) { return (px - ax) * uy - (py - ay) * ux; };
        if (parallelPath) {
            ux = adx / lenA, uy = ady / lenA;
            sa = along(bx, by), sb = along(e[6], e[7]);
            D = perp(bx, by);
            // Common run of the two edges, measured along the first. For (0,0)-(100,0) against
            // (80,20)-(-10,20), sa is 80 and sb is -10, so the run is 0 to 80 and D is -20.
            lo = std::max(std::min(sa, sb), 0.0);
            hi = std::min(std::max(sa, sb), lenA);
            // Pairs that share no run, or that lie on one line, have no band between them and go
            // to the closest-point path.
            parallelPath = hi > lo && D != 0;
        }
        if (parallelPath) {
            const double bandLo = std::min(0.0, D), bandHi = std::max(0.0, D);
            const double bLo = std::min(sa, sb), bHi = std::max(sa, sb);
            std::vector<std::pair<double, double>> covered;
            for (const Edge& c : candidates[i]) {
                const long long cdx = (long long)c[2] - c[0], cdy = (long long)c[3] - c[1];
                // Zero when the shield edge is parallel to the pair, tested in whole numbers.
                const __int128 withA = __int128((long long)e[2] - e[0]) * cdy - __int128((long long)e[3] - e[1]) * cdx;
                const double s1 = along(c[0], c[1]), s2 = along(c[2], c[3]);
                const double cLo = std::min(s1, s2), cHi = std::max(s1, s2);
                if (withA != 0) {
                    const double p1 = perp(c[0], c[1]), p2 = perp(c[2], c[3]);
                    // Clips a slanted shield edge to the band between the two lines. With the pair
                    // at y = 0 and y = 20, a shield (30,-10)-(50,30) has perp 10 and -30, giving t
                    // from 0.25 to 0.75 and a covered stretch of 35 to 45. The division relies on
                    // the edge not being parallel.
                    double t0 = (bandLo - p1) / (p2 - p1), t1 = (bandHi - p1) / (p2 - p1);
                    if (t0 > t1)
                        std::swap(t0, t1);
                    t0 = std::max(t0, 0.0), t1 = std::min(t1, 1.0);
                    if (t1 <= t0)
                        continue;
                    const double u0 = s1 + t0 * (s2 - s1), u1 = s1 + t1 * (s2 - s1);
                    // A shield edge at right angles to the pair crosses the band but covers no
                    // length of it.
                    if (u0 == u1)
                        continue;
                    covered.push_back({std::min(u0, u1), std::max(u0, u1)});
                    continue;
                }
                const bool onA = cross(e[0], e[1], e[2], e[3], c[0], c[1]) == 0 &&
                                 cross(e[0], e[1], e[2], e[3], c[2], c[3]) == 0;
                const bool onB = cross(e[4], e[5], e[6], e[7], c[0], c[1]) == 0 &&
                                 cross(e[4], e[5], e[6], e[7], c[2], c[3]) == 0;
                if (onA || onB) {
                    // Without shieldCoin, a shield edge on the line of either checked edge is
                    // ignored.
                    if (!coin)
                        continue;
                    // A coincident shield edge that spans the whole checked edge does not screen,
                    // as the checked layer's own edge can turn up here when it serves as shield.
                    // On a checked edge of length 100, a shield over 0 to 40 covers that part,
                    // while one over 0 to 100 is passed over.
                    const bool whole = onA ? (cLo <= 0 && cHi >= lenA) : (cLo <= bLo && cHi >= bHi);
                    if (!whole)
                        covered.push_back({cLo, cHi});
                    continue;
                }
                const double pc = perp(c[0], c[1]);
                // One end is enough, since a parallel edge keeps its distance. It must lie
                // strictly between the two lines.
                if (pc > bandLo && pc < bandHi)
                    covered.push_back({cLo, cHi});
            }
            std::sort(covered.begin(), covered.end());
            // Sweep over the sorted stretches, with c as the end of what is covered so far. For a
            // run of 0 to 80 and stretches 10-30 and 20-50, the gaps are 0-10 and, after the loop,
            // 50-80.
            double c = lo;
            bool used = false;
            std::vector<std::pair<double, double>> gaps;
            for (const auto& [s, t] : covered) {
                // Skips stretches that are empty, begin at or past the end of the run, or add
                // nothing beyond c; this also means c can only grow.
                if (!(c < t && s < hi && s < t))
                    continue;
                used = true;
                if (c < s)
                    gaps.push_back({c, s});
                c = t;
            }
            // An unscreened pair keeps its original end points, including parts outside the common
            // run.
            if (!used) {
                report(e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7], side);
                continue;
            }
            if (c < hi)
                gaps.push_back({c, hi});
            for (const auto& [g0, g1] : gaps) {
                const long long a1x = roundHalfAway(ax + g0 * ux), a1y = roundHalfAway(ay + g0 * uy);
                const long long a2x = roundHalfAway(ax + g1 * ux), a2y = roundHalfAway(ay + g1 * uy);
                // Positions are measured from the first edge's start, so sa is subtracted to start
                // from the second edge's first point. With sa = 80 and g0 = 50 the point is 30
                // back from bx, directly facing the one on the first edge.
                const long long b1x = roundHalfAway(bx + (g0 - sa) * ux), b1y = roundHalfAway(by + (g0 - sa) * uy);
                const long long b2x = roundHalfAway(bx + (g1 - sa) * ux), b2y = roundHalfAway(by + (g1 - sa) * uy);
                // A gap that rounds to a single point on either edge is not reported.
                if ((a1x == a2x && a1y == a2y) || (b1x == b2x && b1y == b2y))
                    continue;
                report(clampCoord(a1x), clampCoord(a1y), clampCoord(a2x), clampCoord(a2y), clampCoord(b1x),
                       clampCoord(b1y), clampCoord(b2x), clampCoord(b2y), side);
            }
            continue;
        }

        // Crossing path: the closest points of the two edges, and whether a
        // shield edge crosses the segment that joins them.
        struct Seg {
            double x1, y1, x2, y2;
        };
        const Seg A{double(e[0]), double(e[1]), double(e[2]), double(e[3])};
        const Seg B{double(e[4]), double(e[5]), double(e[6]), double(e[7])};
        // A negative best means no distance has been taken yet; j1 and j2 are the ends of the
        // joining segment.
        double best = -1, j1x = 0, j1y = 0, j2x = 0, j2y = 0;
        auto consider = [&](double px, double py, const Seg& s) {
            const double dx = s.x2 - s.x1, dy = s.y2 - s.y1, dd = dx * dx + dy * dy;
            double qx = s.x1, qy = s.y1;
            if (dd > 0) {
                // The projection is held to the segment's ends; a segment of zero length skips
                // this and uses its start point.
                const double t = std::clamp(((px - s.x1) * dx + (py - s.y1) * dy) / dd, 0.0, 1.0);
                qx = s.x1 + t * dx, qy = s.y1 + t * dy;
            }
            const double d = (qx - px) * (qx - px) + (qy - py) * (qy - py);
            if (best < 0 || d < best)
                best = d, j1x = px, j1y = py, j2x = qx, j2y = qy;
        };
        // For two segments that do not cross, the shortest distance involves an end point of one
        // of them, so four tests suffice.
        consider(A.x1, A.y1, B);
        consider(A.x2, A.y2, B);
        consider(B.x1, B.y1, A);
        consider(B.x2, B.y2, A);
        auto sideOf = [](double ax1, double ay1, double ax2, double ay2, double px, double py) {
            const double v = (ax2 - ax1) * (py - ay1) - (ay2 - ay1) * (px - ax1);
            return (v > 0) - (v < 0);
        };
        bool screened = false;
        // Edges that touch have no joining segment to screen, so such a pair is reported.
        if (best > 0)
            for (const Edge& c : candidates[i]) {
                const int s1 = sideOf(j1x, j1y, j2x, j2y, c[0], c[1]), s2 = sideOf(j1x, j1y, j2x, j2y, c[2], c[3]);
                const int s3 = sideOf(c[0], c[1], c[2], c[3], j1x, j1y), s4 = sideOf(c[0], c[1], c[2], c[3], j2x, j2y);
                // Both segments must have their ends strictly on opposite sides of the other. A
                // shield edge that just touches gives a 0 and does not screen.
                if (s1 * s2 < 0 && s3 * s4 < 0) {
                    screened = true;
                    break;
                }
            }
        if (!screened)
            report(e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7], side);
    }
}

void drcCheckReporter::outputFigures(const geom_EdgeLayer* a, const geom_EdgeLayer* b)
{
    if (!(m_flags & drcModifierMask::figures) || m_figureEdges.empty())
        return;
    // addFigures searches these edges by x1 through firstFrom, so the sort must come before either
    // call.
    std::sort(m_figureEdges.begin(), m_figureEdges.end());
    // With a single layer, figA and figB make no difference.
    if (!b) {
        addFigures(a);
        return;
    }
    // fig is figA and figB together: both layers, a first.
    if (m_flags & figA)
        addFigures(a);
    if (m_flags & figB)
        addFigures(b);
}

void drcCheckReporter::addFigures(const geom_EdgeLayer* layer)
{
    if (!layer || !m_result)
        return;
    // m_figureEdges is sorted (outputFigures), so its order is the x order.
    std::vector<std::size_t> order(m_figureEdges.size());
    std::iota(order.begin(), order.end(), 0);
    // One flag per part, indexed by a ring's group, so a hit on one ring selects the whole part.
    std::vector<char> marked(layer->parts().size(), 0);
    for (const geom_EdgeLayer::Ring& r : layer->rings())
        for (unsigned v = r.first; v <= r.last; ++v) {
            // Once the part is selected, the rest of this ring and the part's later rings need no
            // search.
            if (marked[r.group])
                break;
            const unsigned w = v == r.last ? r.first : v + 1;
            const int x1 = layer->x[v], y1 = layer->y[v], x2 = layer->x[w], y2 = layer->y[w];
            const int lo = std::min(x1, x2), hi = std::max(x1, x2);
            for (std::size_t k = firstFrom(m_figureEdges, order, lo);
                 k < order.size() && m_figureEdges[k][0] <= hi; ++k)
                if (lies(m_figureEdges[k], x1, y1, x2, y2)) {
                    marked[r.group] = 1;
                    break;
                }
        }
    // Writing after the marking pass puts a part out once however many violations touch it, in
    // part order and with its holes.
    for (std::size_t p = 0; p < marked.size(); ++p) {
        if (!marked[p])
            continue;
        const geom_EdgeLayer::Part& part = layer->parts()[p];
        // The rings of a part share one id, and m_nextPart runs on across layers, so figures from
        // a and b do not merge.
        const int id = int(m_nextPart++);
        for (unsigned ri = part.firstRing; ri <= part.lastRing; ++ri) {
            const geom_EdgeLayer::Ring& r = layer->rings()[ri];
            m_result->StartPoly(id);
            for (unsigned v = r.first; v <= r.last; ++v)
                m_result->AddPoint(layer->x[v], layer->y[v]);
        }
    }
}

void drcCheckReporter::outputEdges(const geom_EdgeLayer* a, const geom_EdgeLayer* b)
{
    if (!(m_flags & drcModifierMask::edgeOutput) || m_edgeOutput.empty() || !m_result)
        return;
    // Layer a comes before b, and the find calls below keep a layer from being listed twice when
    // general and per-layer modifiers are combined.
    std::vector<const geom_EdgeLayer*> layers;
    if (m_flags & (edges | wholeEdges)) {
        layers.push_back(a);
        if (b)
            layers.push_back(b);
    }
    if ((m_flags & (edgesA | wholeEdgesA)) && std::find(layers.begin(), layers.end(), a) == layers.end())
        layers.push_back(a);
    if ((m_flags & (edgesB | wholeEdgesB)) && b && std::find(layers.begin(), layers.end(), b) == layers.end())
        layers.push_back(b);
    const bool whole = m_flags & drcModifierMask::wholeEdgeOutput;
    // Several violations on one layer edge give the same whole edge, which is written once.
    // Direction is part of the comparison, so reversed edges count as different.
    std::set<Edge> written;
    for (const geom_EdgeLayer* layer : layers) {
        if (!layer)
            continue;
        const std::vector<long long> under = edgesUnder(layer, m_edgeOutput);
        for (std::size_t i = 0; i < under.size(); ++i) {
            if (under[i] < 0)
                continue;
            const unsigned v = unsigned(under[i]);
            const unsigned w = nextVertex(layer, v);
            const Edge le{layer->x[v], layer->y[v], layer->x[w], layer->y[w]};
            Edge out = m_edgeOutput[i];
            if (whole) {
                out = le;
            } else {
                // Turns the violating part to run the way its layer edge runs. On a layer edge
                // (100,0)-(0,0), the part (20,0)-(60,0) has dot -4000 and goes out as
                // (60,0)-(20,0).
                const long long dot = ((long long)out[2] - out[0]) * ((long long)le[2] - le[0]) +
                                      ((long long)out[3] - out[1]) * ((long long)le[3] - le[1]);
                if (dot < 0)
                    out = {out[2], out[3], out[0], out[1]};
            }
            if (out[0] == out[2] && out[1] == out[3])
                continue;
            if (!written.insert(out).second)
                continue;
            // An edge goes out as a part of two points with an id of its own.
            m_result->StartPoly(int(m_nextPart++));
            m_result->AddPoint(out[0], out[1]);
            m_result->AddPoint(out[2], out[3]);
        }
    }
}
