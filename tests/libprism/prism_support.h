#pragma once

// Test helpers for the geometry engine: random layouts, a capturing
// reporter, conversions for the judges and a raster of unit cells.

#include "geom_EdgeLayer.h"
#include "geom_Net.h"
#include "geom_Reporter.h"
#include "geom_Shapes.h"
#include "judge_Regions.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace prism_test {

// A region as text, polygon by polygon: id, net or not, outer ring, holes.
inline std::string regionText(const prism_detail::Region& region)
{
    std::ostringstream out;
    for (const auto& poly : region) {
        out << poly.id << (poly.net ? " net: " : ": ");
        for (const auto& p : poly.outer)
            out << p.x << ',' << p.y << ' ';
        for (const auto& h : poly.holes) {
            out << "| ";
            for (const auto& p : h)
                out << p.x << ',' << p.y << ' ';
        }
        out << '\n';
    }
    return out.str();
}

using Ring = std::vector<geom_Point>;

// What `read` gives with one reading of the general sets switched to
// `value`; the reading is set back on afterwards.
template <class Read>
std::string withReading(bool prism_detail::ShapesReading::*reading, bool value, Read&& read)
{
    prism_detail::shapesReading().*reading = value;
    std::string text = read();
    prism_detail::shapesReading().*reading = true;
    return text;
}

// The region of one boolean (0 union, 1 intersection, 2 difference, 3
// exclusive or) of two general sets of single-ring parts, as text.
inline std::string combinedText(const std::vector<Ring>& a, const std::vector<Ring>& b, int op)
{
    prism_detail::Shapes sa(false), sb(false);
    for (const Ring& r : a)
        sa.addPart(std::vector<Ring>{r});
    for (const Ring& r : b)
        sb.addPart(std::vector<Ring>{r});
    op == 0 ? sa.unite(sb) : op == 1 ? sa.intersect(sb) : op == 2 ? sa.subtract(sb) : sa.exclusive(sb);
    return regionText(sa.region());
}

struct Poly {
    Ring outer;
    std::vector<Ring> holes;
    int id = 0;
    geom_Net* net = nullptr;
};

// Collects what a region operation reports, outer rings starting polygons.
struct Capture : geom_PartitionReporter {
    std::vector<Poly> polys;
    std::vector<std::vector<int>> partitions;
    unsigned calls = 0;
    void operator()(const int* x, const int* y, const int* parts, unsigned n, bool isHole, geom_Net* net) override
    {
        ++calls;
        Ring r;
        for (unsigned i = 0; i < n; ++i)
            r.push_back({x[i], y[i]});
        partitions.emplace_back(parts, parts + n);
        if (!isHole || polys.empty()) {
            polys.push_back({});
            polys.back().outer = r;
            polys.back().id = ~parts[0];
            polys.back().net = net;
        } else {
            polys.back().holes.push_back(r);
        }
    }
};

inline judge::Ring toJudge(const Ring& r)
{
    judge::Ring out;
    for (const auto& p : r)
        out.push_back({double(p.x), double(p.y)});
    return out;
}

inline judge::MultiPolygon toJudge(const std::vector<Poly>& polys)
{
    judge::MultiPolygon m;
    for (const auto& p : polys) {
        judge::Polygon q;
        q.outer = toJudge(p.outer);
        for (const auto& h : p.holes)
            q.holes.push_back(toJudge(h));
        m.push_back(q);
    }
    return m;
}

// The layer's parts as polygons (first ring outer, the others holes).
inline std::vector<Poly> partsOf(const geom_EdgeLayer& layer)
{
    std::vector<Poly> out;
    for (const auto& part : layer.parts()) {
        Poly p;
        p.id = part.id;
        p.net = layer.netOf(part.id);
        for (unsigned ri = part.firstRing; ri <= part.lastRing; ++ri) {
            const auto& ring = layer.rings()[ri];
            Ring r;
            for (unsigned i = ring.first; i <= ring.last; ++i)
                r.push_back({layer.x[i], layer.y[i]});
            (ri == part.firstRing ? p.outer : (p.holes.emplace_back(), p.holes.back())) = r;
        }
        out.push_back(p);
    }
    return out;
}

// The union of a layer's parts, by the judge.
inline judge::MultiPolygon regionOf(const geom_EdgeLayer& layer)
{
    judge::MultiPolygon parts = toJudge(partsOf(layer));
    return judge::unionOf(parts);
}

enum class Kind { manhattan, diagonal, any };

inline void addPart(geom_EdgeLayer& layer, int id, const Ring& outer, const std::vector<Ring>& holes)
{
    layer.StartPoly(id);
    for (const auto& p : outer)
        layer.AddPoint(p.x, p.y);
    for (const auto& h : holes) {
        layer.StartPoly(id);
        for (const auto& p : h)
            layer.AddPoint(p.x, p.y);
    }
}

// A chamfered box: 45-degree corners of size c (c = 0: a rectangle), every
// vertex on even coordinates so that 45-degree crossings are lattice points.
inline Ring chamfered(int x1, int y1, int x2, int y2, int c)
{
    if (c == 0)
        return {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
    return {{x1 + c, y1}, {x2 - c, y1}, {x2, y1 + c}, {x2, y2 - c}, {x2 - c, y2}, {x1 + c, y2}, {x1, y2 - c}, {x1, y1 + c}};
}

// Random parts of one kind in [0, span): boxes (L shapes for manhattan),
// some with a hole, some parts overlapping. Ids from firstId upwards in a
// shuffled order, so smallest ids are not storage order.
inline void randomLayout(geom_EdgeLayer& layer, std::mt19937& rng, Kind kind, int parts, int span, int firstId)
{
    std::uniform_int_distribution<int> coord(0, span / 2 - 4);
    std::vector<int> ids(parts);
    for (int i = 0; i < parts; ++i)
        ids[i] = firstId + i;
    std::shuffle(ids.begin(), ids.end(), rng);
    for (int i = 0; i < parts; ++i) {
        int x1 = 2 * coord(rng), y1 = 2 * coord(rng);
        int w = 2 * std::uniform_int_distribution<int>(2, std::max(3, span / 6))(rng);
        int h = 2 * std::uniform_int_distribution<int>(2, std::max(3, span / 6))(rng);
        int x2 = std::min(x1 + w, span), y2 = std::min(y1 + h, span);
        if (x2 - x1 < 4 || y2 - y1 < 4)
            continue;
        Ring outer;
        std::vector<Ring> holes;
        bool holed = rng() % 4 == 0 && x2 - x1 >= 12 && y2 - y1 >= 12;
        if (kind == Kind::manhattan) {
            if (rng() % 3 == 0) {
                int cx = x1 + 2 * ((x2 - x1) / 4), cy = y1 + 2 * ((y2 - y1) / 4);
                outer = {{x1, y1}, {x2, y1}, {x2, cy}, {cx, cy}, {cx, y2}, {x1, y2}};
                holed = false;
            } else {
                outer = chamfered(x1, y1, x2, y2, 0);
            }
            if (holed)
                holes.push_back(chamfered(x1 + 4, y1 + 4, x2 - 4, y2 - 4, 0));
        } else if (kind == Kind::diagonal) {
            int c = 2 * std::uniform_int_distribution<int>(0, std::min(x2 - x1, y2 - y1) / 4 - 1)(rng);
            outer = chamfered(x1, y1, x2, y2, c);
            if (holed)
                holes.push_back(chamfered(x1 + 4 + c, y1 + 4 + c, x2 - 4 - c, y2 - 4 - c, 0));
            if (holes.size() && (holes[0][0].x >= holes[0][1].x || holes[0][1].y >= holes[0][2].y))
                holes.clear();
        } else {
            // A convex polygon of random angles around the box centre.
            double cx = (x1 + x2) / 2.0, cy = (y1 + y2) / 2.0, rx = (x2 - x1) / 2.0, ry = (y2 - y1) / 2.0;
            int n = std::uniform_int_distribution<int>(3, 7)(rng);
            std::vector<double> angles;
            for (int k = 0; k < n; ++k)
                angles.push_back(std::uniform_real_distribution<double>(0, 2 * M_PI)(rng));
            std::sort(angles.begin(), angles.end());
            std::vector<geom_Point> pts;
            for (double a : angles)
                pts.push_back({int(std::lround(cx + rx * std::cos(a))), int(std::lround(cy + ry * std::sin(a)))});
            // Rounding may fold the ring: its convex hull (counter-clockwise,
            // no collinear points) is a valid polygon for the judge.
            std::sort(pts.begin(), pts.end(), [](const geom_Point& p, const geom_Point& q) {
                return p.x != q.x ? p.x < q.x : p.y < q.y;
            });
            auto turn = [](const geom_Point& o, const geom_Point& p, const geom_Point& q) {
                return (long long)(p.x - o.x) * (q.y - o.y) - (long long)(p.y - o.y) * (q.x - o.x);
            };
            std::vector<geom_Point> hull;
            for (int pass = 0; pass < 2; ++pass) {
                std::size_t start = hull.size();
                for (const auto& p : pts) {
                    while (hull.size() >= start + 2 && turn(hull[hull.size() - 2], hull.back(), p) <= 0)
                        hull.pop_back();
                    hull.push_back(p);
                }
                hull.pop_back();
                std::reverse(pts.begin(), pts.end());
            }
            if (hull.size() < 3)
                continue;
            outer = hull;
            if (holed) {
                int r = int(std::min(rx, ry) / 4);
                Ring hole{{int(cx) - r, int(cy) - r}, {int(cx) - r, int(cy) + r}, {int(cx) + r, int(cy)}};
                // Only a hole strictly inside the (convex, counter-clockwise) outer ring.
                bool inside = r >= 1 && outer.size() >= 3;
                for (const auto& q : hole)
                    for (std::size_t k = 0; k < outer.size() && inside; ++k) {
                        const auto& a = outer[k];
                        const auto& b = outer[(k + 1) % outer.size()];
                        inside = (long long)(b.x - a.x) * (q.y - a.y) - (long long)(b.y - a.y) * (q.x - a.x) > 0;
                    }
                if (inside)
                    holes.push_back(hole);
            }
        }
        // Holes run either way in input; the engine must not care.
        if (rng() % 2)
            std::reverse(outer.begin(), outer.end());
        addPart(layer, ids[i], outer, holes);
    }
}

// A raster of unit cells [0, n)^2 of what a set of polygons covers (outer
// minus holes, non-zero winding), at cell centres.
struct Raster {
    int n;
    std::vector<char> cells;
    explicit Raster(int size) : n(size), cells(std::size_t(size) * size, 0) {}
    char& at(int x, int y) { return cells[std::size_t(y) * n + x]; }
    char at(int x, int y) const { return cells[std::size_t(y) * n + x]; }
    bool operator==(const Raster& o) const { return cells == o.cells; }
};

inline int winding(const Ring& r, double qx, double qy)
{
    int w = 0;
    for (std::size_t i = 0; i < r.size(); ++i) {
        const auto& a = r[i];
        const auto& b = r[(i + 1) % r.size()];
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

inline bool covers(const Poly& p, double qx, double qy)
{
    if (winding(p.outer, qx, qy) == 0)
        return false;
    for (const auto& h : p.holes)
        if (winding(h, qx, qy) != 0)
            return false;
    return true;
}

inline Raster rasterOf(const std::vector<Poly>& polys, int n, int offset = 0)
{
    Raster r(n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            for (const auto& p : polys)
                if (covers(p, x - offset + 0.5, y - offset + 0.5)) {
                    r.at(x, y) = 1;
                    break;
                }
    return r;
}

// Checks the canonical form of a result; returns "" or what is wrong.
inline std::string canonicalFault(const std::vector<Poly>& polys)
{
    auto area2 = [](const Ring& r) {
        long long s = 0;
        for (std::size_t i = 0; i < r.size(); ++i) {
            const auto& a = r[i];
            const auto& b = r[(i + 1) % r.size()];
            s += (long long)a.x * b.y - (long long)b.x * a.y;
        }
        return s;
    };
    auto ringFault = [&](const Ring& r, bool hole) -> std::string {
        if (r.size() < 3)
            return "ring of fewer than 3 points";
        for (std::size_t i = 0; i < r.size(); ++i) {
            const auto& a = r[(i + r.size() - 1) % r.size()];
            const auto& b = r[i];
            const auto& c = r[(i + 1) % r.size()];
            if (b.x == c.x && b.y == c.y)
                return "repeated point";
            long long cross = (long long)(b.x - a.x) * (c.y - b.y) - (long long)(b.y - a.y) * (c.x - b.x);
            if (cross == 0)
                return "collinear point";
            if (c.x < r[0].x || (c.x == r[0].x && c.y < r[0].y))
                return "does not start at its lowest vertex";
        }
        if ((area2(r) > 0) == hole)
            return hole ? "hole not clockwise" : "outer ring not counter-clockwise";
        return "";
    };
    auto less = [](const Ring& a, const Ring& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](const geom_Point& p, const geom_Point& q) {
            return p.x != q.x ? p.x < q.x : p.y < q.y;
        });
    };
    for (std::size_t i = 0; i < polys.size(); ++i) {
        if (auto f = ringFault(polys[i].outer, false); !f.empty())
            return f;
        for (std::size_t h = 0; h < polys[i].holes.size(); ++h) {
            if (auto f = ringFault(polys[i].holes[h], true); !f.empty())
                return f;
            if (h && less(polys[i].holes[h], polys[i].holes[h - 1]))
                return "holes out of order";
        }
        if (i && less(polys[i].outer, polys[i - 1].outer))
            return "polygons out of order";
    }
    return "";
}

} // namespace prism_test
