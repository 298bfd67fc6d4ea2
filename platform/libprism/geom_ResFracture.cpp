// Fracturing a polygon into trapezoid elements for resistance networks.
//
// The polygon is swept bottom to top between the y of its vertices. Inside a
// slab the edges crossing it, sorted by x, pair up into trapezoids (even-odd,
// so holes need no special care); a trapezoid bounded by the same two edges as
// one in the slab below continues it, so a straight bar stays one element
// whatever other vertices the polygon has. Where a trapezoid's top meets the
// bottom of one above, the common stretch is a cut shared by both elements.
// Terminals split the boundary edges they lie on.

#include "geom_Res.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace geom {
namespace res {

namespace {

// Coordinates stay well inside the range where doubles hold integers exactly,
// so edge intersections and interval matches are reproducible.
constexpr int64_t coordLimit = int64_t(1) << 50;

struct sweepEdge {
    double xa, ya, xb, yb; // ya < yb
    double xAt(double y) const
    {
        if (y == ya)
            return xa;
        if (y == yb)
            return xb;
        return xa + (xb - xa) * ((y - ya) / (yb - ya));
    }
};

struct trap {
    double y0, y1;
    double xl0, xr0, xl1, xr1;
    int left, right;
    // Cut stretches along the bottom and top: (x from, x to, cut id).
    struct cutSpan {
        double a, b;
        int id;
    };
    std::vector<cutSpan> bottomCuts, topCuts;
};

struct interval {
    double a, b;
    size_t trap;
};

void addEdge(std::vector<edge>& out, double x0, double y0, double x1, double y1, int type, int id)
{
    if (x0 == x1 && y0 == y1)
        return;
    out.push_back({x0, y0, x1, y1, type, id});
}

// The edges of one trapezoid, counter-clockwise from its lower left corner.
element trapElement(trap& t)
{
    element e;
    std::sort(t.bottomCuts.begin(), t.bottomCuts.end(), [](auto& p, auto& q) { return p.a < q.a; });
    std::sort(t.topCuts.begin(), t.topCuts.end(), [](auto& p, auto& q) { return p.a > q.a; });
    double x = t.xl0;
    for (auto& c : t.bottomCuts) {
        addEdge(e.edges, x, t.y0, c.a, t.y0, 0, -1);
        addEdge(e.edges, c.a, t.y0, c.b, t.y0, 2, c.id);
        x = c.b;
    }
    addEdge(e.edges, x, t.y0, t.xr0, t.y0, 0, -1);
    addEdge(e.edges, t.xr0, t.y0, t.xr1, t.y1, 0, -1);
    x = t.xr1;
    for (auto& c : t.topCuts) {
        addEdge(e.edges, x, t.y1, c.b, t.y1, 0, -1);
        addEdge(e.edges, c.b, t.y1, c.a, t.y1, 2, c.id);
        x = c.a;
    }
    addEdge(e.edges, x, t.y1, t.xl1, t.y1, 0, -1);
    addEdge(e.edges, t.xl1, t.y1, t.xl0, t.y0, 0, -1);
    return e;
}

} // namespace

int fracture::fail(int status, std::string text)
{
    m_elements.clear();
    m_cuts = 0;
    m_error = std::move(text);
    return status;
}

int fracture::run()
{
    m_elements.clear();
    m_cuts = 0;
    m_error.clear();

    if (m_boundary.size() < 3)
        return fail(badBoundary, "the boundary has fewer than 3 points");
    std::vector<const std::vector<point>*> rings{&m_boundary};
    for (auto& h : m_holes) {
        if (h.size() < 3)
            return fail(badBoundary, "a hole has fewer than 3 points");
        rings.push_back(&h);
    }
    auto inRange = [](const point& p) { return p.x > -coordLimit && p.x < coordLimit && p.y > -coordLimit && p.y < coordLimit; };
    double boundaryArea = 0;
    std::vector<sweepEdge> edges;
    std::vector<double> ys;
    for (size_t r = 0; r < rings.size(); ++r) {
        const auto& ring = *rings[r];
        for (size_t i = 0; i < ring.size(); ++i) {
            const point& p = ring[i];
            const point& q = ring[(i + 1) % ring.size()];
            if (!inRange(p))
                return fail(tooBig, "a coordinate is beyond the engine's range");
            if (r == 0)
                boundaryArea += double(p.x) * double(q.y) - double(q.x) * double(p.y);
            ys.push_back(double(p.y));
            if (p.y == q.y)
                continue;
            if (p.y < q.y)
                edges.push_back({double(p.x), double(p.y), double(q.x), double(q.y)});
            else
                edges.push_back({double(q.x), double(q.y), double(p.x), double(p.y)});
        }
    }
    if (boundaryArea == 0)
        return fail(badBoundary, "the boundary encloses no area");

    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    std::vector<size_t> byStart(edges.size());
    for (size_t i = 0; i < edges.size(); ++i)
        byStart[i] = i;
    std::sort(byStart.begin(), byStart.end(), [&](size_t a, size_t b) { return edges[a].ya < edges[b].ya; });

    std::vector<trap> traps;
    std::map<std::pair<int, int>, size_t> open; // (left, right) -> trapezoid ending at the current y
    std::vector<size_t> active;
    size_t next = 0;
    struct slabHit {
        double x0, x1;
        int edge;
    };
    std::vector<slabHit> cross;
    for (size_t s = 0; s + 1 < ys.size(); ++s) {
        double y0 = ys[s], y1 = ys[s + 1];
        active.erase(std::remove_if(active.begin(), active.end(), [&](size_t e) { return edges[e].yb <= y0; }),
                     active.end());
        while (next < byStart.size() && edges[byStart[next]].ya <= y0) {
            if (edges[byStart[next]].yb > y0)
                active.push_back(byStart[next]);
            ++next;
        }
        cross.clear();
        for (size_t e : active)
            cross.push_back({edges[e].xAt(y0), edges[e].xAt(y1), int(e)});
        std::sort(cross.begin(), cross.end(), [](const slabHit& a, const slabHit& b) {
            return a.x0 != b.x0 ? a.x0 < b.x0 : (a.x1 != b.x1 ? a.x1 < b.x1 : a.edge < b.edge);
        });
        for (size_t i = 1; i < cross.size(); ++i) {
            if (cross[i].x1 < cross[i - 1].x1) {
                char text[160];
                std::snprintf(text, sizeof text, "the boundary crosses itself between y %.17g and %.17g", y0, y1);
                return fail(crossing, text);
            }
        }
        if (cross.size() % 2)
            return fail(badBoundary, "the boundary is not closed");
        std::map<std::pair<int, int>, size_t> nowOpen;
        for (size_t i = 0; i + 1 < cross.size(); i += 2) {
            const slabHit& l = cross[i];
            const slabHit& r = cross[i + 1];
            if (l.x0 == r.x0 && l.x1 == r.x1)
                continue; // two edges running together: no area between them
            auto key = std::make_pair(l.edge, r.edge);
            auto it = open.find(key);
            if (it != open.end() && traps[it->second].y1 == y0) {
                trap& t = traps[it->second];
                t.y1 = y1;
                t.xl1 = l.x1;
                t.xr1 = r.x1;
                nowOpen[key] = it->second;
                continue;
            }
            traps.push_back({y0, y1, l.x0, r.x0, l.x1, r.x1, l.edge, r.edge, {}, {}});
            nowOpen[key] = traps.size() - 1;
        }
        open.swap(nowOpen);
    }
    if (traps.empty())
        return fail(badBoundary, "the boundary encloses no area");

    // Cuts: where the top of one trapezoid and the bottom of another share a
    // stretch of positive length at the same y.
    std::map<double, std::pair<std::vector<interval>, std::vector<interval>>> atY; // y -> (tops, bottoms)
    for (size_t i = 0; i < traps.size(); ++i) {
        const trap& t = traps[i];
        atY[t.y1].first.push_back({t.xl1, t.xr1, i});
        atY[t.y0].second.push_back({t.xl0, t.xr0, i});
    }
    for (auto& [y, tb] : atY) {
        auto& tops = tb.first;
        auto& bottoms = tb.second;
        if (tops.empty() || bottoms.empty())
            continue;
        auto byA = [](const interval& p, const interval& q) { return p.a < q.a; };
        std::sort(tops.begin(), tops.end(), byA);
        std::sort(bottoms.begin(), bottoms.end(), byA);
        size_t i = 0, j = 0;
        while (i < tops.size() && j < bottoms.size()) {
            double a = std::max(tops[i].a, bottoms[j].a);
            double b = std::min(tops[i].b, bottoms[j].b);
            if (b > a) {
                int id = int(m_cuts++);
                traps[tops[i].trap].topCuts.push_back({a, b, id});
                traps[bottoms[j].trap].bottomCuts.push_back({a, b, id});
            }
            if (tops[i].b < bottoms[j].b)
                ++i;
            else
                ++j;
        }
    }
    for (trap& t : traps)
        m_elements.push_back(trapElement(t));

    // Terminals take over the boundary edges they lie on.
    for (const terminal& term : m_terminals) {
        double px = double(term.p.x), py = double(term.p.y);
        double dx = double(term.q.x) - px, dy = double(term.q.y) - py;
        double len2 = dx * dx + dy * dy;
        if (!inRange(term.p) || !inRange(term.q) || len2 == 0) {
            char text[120];
            std::snprintf(text, sizeof text, "terminal %d is empty or beyond the engine's range", int(term.id));
            return fail(badTerminal, text);
        }
        double covered = 0;
        for (element& e : m_elements) {
            std::vector<edge> out;
            for (const edge& g : e.edges) {
                if (g.type != 0) {
                    out.push_back(g);
                    continue;
                }
                // Both ends of the edge on the terminal's line?
                double c0 = (g.x0 - px) * dy - (g.y0 - py) * dx;
                double c1 = (g.x1 - px) * dy - (g.y1 - py) * dx;
                double tol = 1e-9 * len2;
                double t0 = ((g.x0 - px) * dx + (g.y0 - py) * dy) / len2;
                double t1 = ((g.x1 - px) * dx + (g.y1 - py) * dy) / len2;
                double lo = std::max(std::min(t0, t1), 0.0), hi = std::min(std::max(t0, t1), 1.0);
                if (std::fabs(c0) > tol || std::fabs(c1) > tol || hi <= lo || t0 == t1) {
                    out.push_back(g);
                    continue;
                }
                // Split at the terminal's ends, in the edge's own direction.
                auto at = [&](double t) {
                    double f = (t - t0) / (t1 - t0);
                    if (f <= 0)
                        return std::make_pair(g.x0, g.y0);
                    if (f >= 1)
                        return std::make_pair(g.x1, g.y1);
                    return std::make_pair(g.x0 + (g.x1 - g.x0) * f, g.y0 + (g.y1 - g.y0) * f);
                };
                auto a = at(t0 < t1 ? lo : hi);
                auto b = at(t0 < t1 ? hi : lo);
                addEdge(out, g.x0, g.y0, a.first, a.second, 0, -1);
                addEdge(out, a.first, a.second, b.first, b.second, 1, term.id);
                addEdge(out, b.first, b.second, g.x1, g.y1, 0, -1);
                covered += hi - lo;
            }
            e.edges.swap(out);
        }
        if (covered <= 0) {
            char text[200];
            std::snprintf(text, sizeof text, "terminal %d from (%lld, %lld) to (%lld, %lld) is not on the boundary",
                          int(term.id), (long long)term.p.x, (long long)term.p.y, (long long)term.q.x,
                          (long long)term.q.y);
            return fail(badTerminal, text);
        }
    }
    return ok;
}

bool element::contains(double x, double y) const
{
    // On an edge counts as inside; otherwise the crossing count decides.
    bool inside = false;
    for (const edge& g : edges) {
        double dx = g.x1 - g.x0, dy = g.y1 - g.y0;
        double len2 = dx * dx + dy * dy;
        double c = (x - g.x0) * dy - (y - g.y0) * dx;
        double t = (x - g.x0) * dx + (y - g.y0) * dy;
        if (std::fabs(c) <= 1e-9 * std::max(len2, 1.0) && t >= -1e-9 * len2 && t <= len2 * (1 + 1e-9))
            return true;
        if ((g.y0 > y) != (g.y1 > y)) {
            double xc = g.x0 + (y - g.y0) * dx / dy;
            if (xc > x)
                inside = !inside;
        }
    }
    return inside;
}

// Area and centroid are summed about the first corner: about the origin, the
// cross products of coordinates near the 32-bit limit lose hundreds of
// square units, enough to give a narrow element no area.
double element::area() const
{
    if (edges.empty())
        return 0;
    const double ox = edges[0].x0, oy = edges[0].y0;
    double a = 0;
    for (const edge& g : edges)
        a += (g.x0 - ox) * (g.y1 - oy) - (g.x1 - ox) * (g.y0 - oy);
    return a / 2;
}

dpoint element::centroid() const
{
    const double ox = edges.empty() ? 0 : edges[0].x0, oy = edges.empty() ? 0 : edges[0].y0;
    double a = 0, cx = 0, cy = 0;
    for (const edge& g : edges) {
        const double x0 = g.x0 - ox, y0 = g.y0 - oy, x1 = g.x1 - ox, y1 = g.y1 - oy;
        double w = x0 * y1 - x1 * y0;
        a += w;
        cx += (x0 + x1) * w;
        cy += (y0 + y1) * w;
    }
    if (a == 0) {
        // A degenerate element: the mean of its corners.
        double n = double(std::max<size_t>(edges.size(), 1));
        for (const edge& g : edges) {
            cx += g.x0;
            cy += g.y0;
        }
        return {cx / n, cy / n};
    }
    return {ox + cx / (3 * a), oy + cy / (3 * a)};
}

std::vector<double> maxCouplings(const std::vector<std::vector<double>>& matrix)
{
    std::vector<double> out(matrix.size(), 0.0);
    for (size_t i = 0; i < matrix.size(); ++i) {
        for (size_t j = 0; j < matrix[i].size(); ++j) {
            if (j != i && -matrix[i][j] > out[i])
                out[i] = -matrix[i][j];
        }
    }
    return out;
}

} // namespace res
} // namespace geom
