// Resistor networks of single elements: squares counted along the element,
// or a grid solution for elements too wide for that.

#include "geom_ResGrid.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace geom {
namespace res {

namespace {

dpoint portCentre(const port& p)
{
    if (p.kind == 2)
        return {p.x0, p.y0};
    return {(p.x0 + p.x1) / 2, (p.y0 + p.y1) / 2};
}

std::vector<dpoint> corners(const element& e)
{
    std::vector<dpoint> out;
    for (const edge& g : e.edges)
        out.push_back({g.x0, g.y0});
    return out;
}

// Keeps the part of a convex polygon where a*x + b*y <= c.
std::vector<dpoint> clipHalf(const std::vector<dpoint>& poly, double a, double b, double c)
{
    std::vector<dpoint> out;
    for (size_t i = 0; i < poly.size(); ++i) {
        const dpoint& p = poly[i];
        const dpoint& q = poly[(i + 1) % poly.size()];
        double fp = a * p.x + b * p.y - c, fq = a * q.x + b * q.y - c;
        if (fp <= 0)
            out.push_back(p);
        if ((fp < 0 && fq > 0) || (fp > 0 && fq < 0)) {
            double t = fp / (fp - fq);
            out.push_back({p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t});
        }
    }
    return out;
}

// Summed about the first corner, which keeps the products small far from
// the origin.
double polyArea(const std::vector<dpoint>& poly)
{
    if (poly.empty())
        return 0;
    const dpoint o = poly[0];
    double a = 0;
    for (size_t i = 0; i < poly.size(); ++i) {
        const dpoint& p = poly[i];
        const dpoint& q = poly[(i + 1) % poly.size()];
        a += (p.x - o.x) * (q.y - o.y) - (q.x - o.x) * (p.y - o.y);
    }
    return std::fabs(a) / 2;
}

// Each node's share of the element's area and real boundary: the part of the
// element nearer to it than to any other node.
void shareByNearest(const element& e, const std::vector<dpoint>& atGiven, network& out)
{
    size_t n = atGiven.size();
    out.area.assign(n, 0.0);
    out.perimeter.assign(n, 0.0);
    // About the first corner: the half-planes compare squared coordinates,
    // which near the 32-bit limit would lose whole units.
    std::vector<dpoint> shape = corners(e);
    if (shape.empty())
        return;
    const dpoint o = shape[0];
    for (dpoint& p : shape)
        p = {p.x - o.x, p.y - o.y};
    std::vector<dpoint> at;
    for (const dpoint& p : atGiven)
        at.push_back({p.x - o.x, p.y - o.y});
    for (size_t k = 0; k < n; ++k) {
        std::vector<dpoint> cell = shape;
        // Half-planes nearer to k than to j: 2(pj - pk).x <= |pj|^2 - |pk|^2;
        // ties between coincident nodes go to the first.
        auto half = [&](size_t j, double& a, double& b, double& c) {
            a = 2 * (at[j].x - at[k].x);
            b = 2 * (at[j].y - at[k].y);
            c = at[j].x * at[j].x + at[j].y * at[j].y - at[k].x * at[k].x - at[k].y * at[k].y;
        };
        bool empty = false;
        for (size_t j = 0; j < n && !empty; ++j) {
            if (j == k)
                continue;
            double a, b, c;
            half(j, a, b, c);
            if (a == 0 && b == 0) {
                empty = j < k;
                continue;
            }
            cell = clipHalf(cell, a, b, c);
        }
        if (empty)
            continue;
        out.area[k] = polyArea(cell);
        for (edge g : e.edges) {
            if (g.type != 0)
                continue;
            g.x0 -= o.x, g.x1 -= o.x, g.y0 -= o.y, g.y1 -= o.y;
            double t0 = 0, t1 = 1;
            bool gone = false;
            for (size_t j = 0; j < n && !gone; ++j) {
                if (j == k)
                    continue;
                double a, b, c;
                half(j, a, b, c);
                if (a == 0 && b == 0) {
                    gone = j < k;
                    continue;
                }
                double f0 = a * g.x0 + b * g.y0 - c, f1 = a * g.x1 + b * g.y1 - c;
                if (f0 > 0 && f1 > 0)
                    gone = true;
                else if (f0 > 0)
                    t0 = std::max(t0, f0 / (f0 - f1));
                else if (f1 > 0)
                    t1 = std::min(t1, f0 / (f0 - f1));
            }
            if (!gone && t1 > t0)
                out.perimeter[k] += (t1 - t0) * std::hypot(g.x1 - g.x0, g.y1 - g.y0);
        }
    }
}

// The same shares for nodes at increasing coordinates t along one axis: the
// part nearer to a node is the slab between the midpoints to its neighbours,
// so each node clips the element twice and each boundary edge is split at
// the midpoints it crosses, instead of every node clipping against every
// other (an element with hundreds of ports beside it stays fast).
void shareAlongAxis(const element& e, bool alongX, const std::vector<double>& t, network& out)
{
    const size_t n = t.size();
    out.area.assign(n, 0.0);
    out.perimeter.assign(n, 0.0);
    std::vector<double> mid;
    for (size_t k = 0; k + 1 < n; ++k)
        mid.push_back((t[k] + t[k + 1]) / 2);
    const std::vector<dpoint> shape = corners(e);
    const double ax = alongX ? 1 : 0, ay = alongX ? 0 : 1;
    for (size_t k = 0; k < n; ++k) {
        std::vector<dpoint> cell = shape;
        if (k > 0)
            cell = clipHalf(cell, -ax, -ay, -mid[k - 1]);
        if (k + 1 < n)
            cell = clipHalf(cell, ax, ay, mid[k]);
        out.area[k] = polyArea(cell);
    }
    for (const edge& g : e.edges) {
        if (g.type != 0)
            continue;
        const double u0 = alongX ? g.x0 : g.y0, u1 = alongX ? g.x1 : g.y1;
        const double len = std::hypot(g.x1 - g.x0, g.y1 - g.y0);
        const double lo = std::min(u0, u1), hi = std::max(u0, u1);
        size_t k = size_t(std::upper_bound(mid.begin(), mid.end(), lo) - mid.begin());
        if (hi == lo) {
            out.perimeter[k] += len;
            continue;
        }
        for (; k < n; ++k) {
            const double from = std::max(lo, k > 0 ? mid[k - 1] : lo);
            const double to = std::min(hi, k + 1 < n ? mid[k] : hi);
            if (to > from)
                out.perimeter[k] += (to - from) / (hi - lo) * len;
            if (k + 1 >= n || mid[k] >= hi)
                break;
        }
    }
}

// Extent across the axis at coordinate t of a convex element (u the axis):
// from lo to hi, empty (hi <= lo) where the element does not reach t.
void acrossAt(const std::vector<dpoint>& poly, bool alongX, double t, double& lo, double& hi)
{
    lo = HUGE_VAL, hi = -HUGE_VAL;
    for (size_t i = 0; i < poly.size(); ++i) {
        dpoint p = poly[i], q = poly[(i + 1) % poly.size()];
        double pu = alongX ? p.x : p.y, pv = alongX ? p.y : p.x;
        double qu = alongX ? q.x : q.y, qv = alongX ? q.y : q.x;
        if ((pu - t) * (qu - t) > 0)
            continue;
        if (pu == qu) {
            lo = std::min({lo, pv, qv});
            hi = std::max({hi, pv, qv});
            continue;
        }
        double v = pv + (qv - pv) * (t - pu) / (qu - pu);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
}

// Width across the axis at coordinate t of a convex element.
double widthAt(const std::vector<dpoint>& poly, bool alongX, double t)
{
    double lo, hi;
    acrossAt(poly, alongX, t, lo, hi);
    return hi > lo ? hi - lo : 0;
}

// Squares from a to b: the integral of 1/w, w piecewise linear between the
// element's corners.
double squaresBetween(const std::vector<dpoint>& poly, bool alongX, double a, double b)
{
    std::vector<double> cuts{a, b};
    for (auto& p : poly) {
        double u = alongX ? p.x : p.y;
        if (u > a && u < b)
            cuts.push_back(u);
    }
    std::sort(cuts.begin(), cuts.end());
    double sum = 0;
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        double t0 = cuts[i], t1 = cuts[i + 1];
        if (t1 <= t0)
            continue;
        // Widths just inside the piece, so that an end on a corner takes the
        // piece's own side.
        double eps = (t1 - t0) * 1e-9;
        double w0 = widthAt(poly, alongX, t0 + eps), w1 = widthAt(poly, alongX, t1 - eps);
        if (w0 <= 0 || w1 <= 0)
            return HUGE_VAL;
        double len = t1 - t0;
        sum += std::fabs(w1 - w0) < 1e-12 * std::max(w0, w1) ? len / w0 : len * std::log(w1 / w0) / (w1 - w0);
    }
    return sum;
}

// The direction current runs in, true for x. Where every port reaches one
// common x but the ports stand apart in y (a contact across the bottom of a
// short wide piece and a narrower cut across its top), current runs along
// y however far apart the ports' centres lie in x; likewise the other way.
// Otherwise it runs where the centres lie furthest apart.
bool currentAlongX(const std::vector<port>& ports, const std::vector<dpoint>& at)
{
    double xlo = -HUGE_VAL, xhi = HUGE_VAL, ylo = -HUGE_VAL, yhi = HUGE_VAL;
    double ax = HUGE_VAL, bx = -HUGE_VAL, ay = HUGE_VAL, by = -HUGE_VAL;
    for (size_t i = 0; i < ports.size(); ++i) {
        const port& p = ports[i];
        const bool point = p.kind == 2;
        xlo = std::max(xlo, point ? p.x0 : std::min(p.x0, p.x1));
        xhi = std::min(xhi, point ? p.x0 : std::max(p.x0, p.x1));
        ylo = std::max(ylo, point ? p.y0 : std::min(p.y0, p.y1));
        yhi = std::min(yhi, point ? p.y0 : std::max(p.y0, p.y1));
        ax = std::min(ax, at[i].x), bx = std::max(bx, at[i].x);
        ay = std::min(ay, at[i].y), by = std::max(by, at[i].y);
    }
    const double tol = 1e-9 * std::max({bx - ax, by - ay, 1.0});
    const bool commonX = xhi >= xlo - tol, commonY = yhi >= ylo - tol;
    if (commonX != commonY)
        return commonY;
    return bx - ax >= by - ay;
}

// Squares that a strip of width 1 gains over its straight run where current
// enters it through a contact of width alpha (0 < alpha < 1) across its end
// and must spread: the excess resistance of a step from a narrow strip into a
// wide one.
double spreadingSquares(double alpha)
{
    if (!(alpha > 0))
        return HUGE_VAL;
    if (alpha >= 1)
        return 0;
    const double pi = 3.14159265358979323846;
    const double e = (alpha + 1 / alpha) * std::log((1 + alpha) / (1 - alpha)) -
                     2 * std::log(4 * alpha / (1 - alpha * alpha));
    return std::max(e / pi, 0.0);
}

// Ports at one place along the axis but apart across it (cuts to a wire
// that crosses the element, or a T on a wire that the fracture cuts across)
// meet in one node of the squares, which lets current cross the junction for
// nothing: a T on a vertical wire would read the wire a square short. Each
// such edge along the side instead hangs from the node on a leg of its
// distance from the element's middle over its own length, so that crossing
// the junction costs its width in squares. At the first or last node the
// current that turns from a leg into the element already runs the leg, so
// the squares next to it lose the mean leg (at most half of them), which
// keeps a bend what squares along the axis give. A node left without a port
// of its own is eliminated: its neighbours are joined directly, exactly.
void hangJunctionPorts(const std::vector<dpoint>& poly, const std::vector<port>& ports,
                       const std::vector<dpoint>& at, bool alongX, double size, const std::vector<double>& nodeT,
                       const std::vector<std::vector<size_t>>& members, const std::vector<char>& spans, network& out)
{
    const size_t axisNodes = nodeT.size();
    struct leg {
        size_t port, hub;
        double offset, length;
    };
    std::vector<leg> legs;
    const int maxPortless = 8;
    int portless = 0;
    for (size_t k = 0; k < axisNodes; ++k) {
        if (spans[k] || members[k].size() < 2)
            continue;
        double lo, hi;
        acrossAt(poly, alongX, nodeT[k], lo, hi);
        const double mid = (lo + hi) / 2, w = hi - lo;
        if (!(w > 0))
            continue;
        double least = HUGE_VAL, most = -HUGE_VAL;
        std::vector<leg> here;
        for (size_t i : members[k]) {
            const port& p = ports[i];
            const double alongLen = alongX ? std::fabs(p.x1 - p.x0) : std::fabs(p.y1 - p.y0);
            if (p.kind != 0 || alongLen <= 1e-9 * size)
                continue;
            const double offset = (alongX ? at[i].y : at[i].x) - mid;
            least = std::min(least, offset);
            most = std::max(most, offset);
            if (std::fabs(offset) > 0.25 * w)
                here.push_back({i, k, std::fabs(offset), alongLen});
        }
        if (most - least > 0.5 * w && here.size() >= 2) {
            legs.insert(legs.end(), here.begin(), here.end());
            if (here.size() == members[k].size())
                ++portless;
        }
    }
    // Eliminating a run of nodes without ports joins all their legs to one
    // another; past a few (a piece crossed by a mesh of wires) the element
    // keeps its plain squares.
    if (legs.empty() || portless > maxPortless)
        return;
    // Legs take the squares of the bend off the axis next to an end node.
    for (size_t end : {size_t(0), axisNodes - 1}) {
        if (axisNodes < 2)
            continue;
        double sum = 0;
        int count = 0;
        for (const leg& l : legs)
            if (l.hub == end) {
                sum += l.offset / l.length;
                ++count;
            }
        if (count == 0)
            continue;
        resistor& r = out.resistors[end == 0 ? 0 : axisNodes - 2];
        r.squares = std::max(r.squares - sum / count, 0.5 * r.squares);
        r.width = r.length / r.squares;
    }
    for (const leg& l : legs) {
        const int32_t node = int32_t(out.nodes.size());
        out.nodes.push_back(at[l.port]);
        out.area.push_back(0);
        out.perimeter.push_back(0);
        out.portNode[l.port] = node;
        out.resistors.push_back({int32_t(l.hub), node, l.offset / l.length, l.offset, l.length});
    }
    std::vector<char> named(out.nodes.size(), 0);
    for (int32_t n : out.portNode)
        named[size_t(n)] = 1;
    if (std::find(named.begin(), named.end(), 0) == named.end())
        return;

    // Eliminate the nodes without ports from the conductances between nodes
    // (parallel resistors summed), handing a node's area and boundary to the
    // ports hanging from it.
    const size_t n = out.nodes.size();
    std::vector<std::map<size_t, double>> g(n);
    std::map<std::pair<size_t, size_t>, double> lengthOf;
    for (const resistor& r : out.resistors) {
        const size_t a = size_t(std::min(r.a, r.b)), b = size_t(std::max(r.a, r.b));
        g[a][b] += 1 / r.squares;
        g[b][a] += 1 / r.squares;
        lengthOf.emplace(std::pair(a, b), r.length);
    }
    for (size_t h = 0; h < n; ++h) {
        if (named[h])
            continue;
        std::vector<std::pair<size_t, double>> nb(g[h].begin(), g[h].end());
        double sum = 0;
        for (const auto& [j, c] : nb)
            sum += c;
        std::vector<size_t> hung;
        for (const leg& l : legs)
            if (l.hub == h)
                hung.push_back(size_t(out.portNode[l.port]));
        for (size_t j : hung) {
            out.area[j] += out.area[h] / double(hung.size());
            out.perimeter[j] += out.perimeter[h] / double(hung.size());
        }
        for (const auto& [j, c] : nb)
            g[j].erase(h);
        g[h].clear();
        if (!(sum > 0))
            continue;
        for (size_t x = 0; x < nb.size(); ++x)
            for (size_t y = x + 1; y < nb.size(); ++y) {
                const double c = nb[x].second * nb[y].second / sum;
                g[nb[x].first][nb[y].first] += c;
                g[nb[y].first][nb[x].first] += c;
            }
    }
    std::vector<int32_t> renumber(n, -1);
    network kept;
    kept.fat = out.fat;
    for (size_t i = 0; i < n; ++i)
        if (named[i]) {
            renumber[i] = int32_t(kept.nodes.size());
            kept.nodes.push_back(out.nodes[i]);
            kept.area.push_back(out.area[i]);
            kept.perimeter.push_back(out.perimeter[i]);
        }
    for (int32_t p : out.portNode)
        kept.portNode.push_back(renumber[size_t(p)]);
    for (size_t a = 0; a < n; ++a)
        for (const auto& [b, c] : g[a]) {
            if (b < a || !(c > 0))
                continue;
            const double sq = 1 / c;
            auto known = lengthOf.find(std::pair(a, b));
            const double len = known != lengthOf.end()
                                   ? known->second
                                   : std::hypot(out.nodes[a].x - out.nodes[b].x, out.nodes[a].y - out.nodes[b].y);
            kept.resistors.push_back({renumber[a], renumber[b], sq, len, len / sq});
        }
    out = std::move(kept);
}

bool fail(std::string* error, const char* text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

bool elementNetwork(const element& e, const std::vector<port>& ports, network& out, std::string* error)
{
    out = network();
    if (ports.empty())
        return fail(error, "the element has no ports");
    if (e.edges.size() < 3 || std::fabs(e.area()) <= 0)
        return fail(error, "the element has no area");
    std::vector<dpoint> poly = corners(e);
    double xlo = HUGE_VAL, xhi = -HUGE_VAL, ylo = HUGE_VAL, yhi = -HUGE_VAL;
    for (auto& p : poly) {
        xlo = std::min(xlo, p.x), xhi = std::max(xhi, p.x);
        ylo = std::min(ylo, p.y), yhi = std::max(yhi, p.y);
    }
    std::vector<dpoint> at;
    for (const port& p : ports) {
        if (p.kind < 0 || p.kind > 2)
            return fail(error, "a port has an unknown kind");
        dpoint c = portCentre(p);
        if (!e.contains(c.x, c.y))
            return fail(error, "a port lies outside the element");
        at.push_back(c);
    }
    const bool alongX = currentAlongX(ports, at);
    const double size = std::max(xhi - xlo, yhi - ylo);

    // Ports at one place along the axis meet in one node.
    std::vector<size_t> order(ports.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    auto tOf = [&](size_t i) { return alongX ? at[i].x : at[i].y; };
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return tOf(a) < tOf(b); });
    out.portNode.assign(ports.size(), -1);
    std::vector<double> nodeT;
    std::vector<std::vector<size_t>> members;
    for (size_t i : order) {
        if (nodeT.empty() || tOf(i) - nodeT.back() > 1e-9 * size) {
            nodeT.push_back(tOf(i));
            members.emplace_back();
        }
        members.back().push_back(i);
        out.portNode[i] = int32_t(nodeT.size() - 1);
    }
    // A node spans the element when one of its ports is an edge or box across
    // the whole width there.
    std::vector<char> spans(nodeT.size(), 0);
    // Squares see a port as a point on the axis. A port along the side that
    // is as long as the element is wide, with nodes on both sides of it (a
    // cut to a stub or a branch beside the bar, a long contact), lets the
    // current passing by spread over a conductor wider than the element,
    // which squares cannot follow: they read high by about the contact's
    // length in widths less 0.85 (0.14 squares for a branch as wide as the
    // bar, against a grid solve; a contact three widths long reads 1 square
    // high, which this bounds at 2.15). At the first or last node the current
    // turns through it (a bend), which squares follow closely.
    double sideError = 0;
    for (size_t k = 0; k < nodeT.size(); ++k) {
        const bool passedBy = k > 0 && k + 1 < nodeT.size();
        double w = widthAt(poly, alongX, nodeT[k]);
        double endSide = 0;
        for (size_t i : members[k]) {
            const port& p = ports[i];
            if (p.kind == 2)
                continue;
            double across = alongX ? std::fabs(p.y1 - p.y0) : std::fabs(p.x1 - p.x0);
            double alongLen = alongX ? std::fabs(p.x1 - p.x0) : std::fabs(p.y1 - p.y0);
            if (across >= 0.99 * w && (p.kind == 1 || alongLen <= 1e-9 * size))
                spans[k] = 1;
            else if (passedBy && alongLen >= 0.99 * w)
                sideError += std::max(alongLen / w - 0.85, 0.14);
            else if (!passedBy && p.kind == 0 && alongLen > w)
                endSide = std::max(endSide, (alongLen - w) / (2 * w));
            else if (!passedBy && p.kind == 0 && alongLen > 1e-9 * size)
                endSide = std::max(endSide, spreadingSquares(alongLen / w));
        }
        // An edge along the side at the first or last node that is longer
        // than the element is wide (a narrow wire running into the side of a
        // wide one, where the fracture carries the wire's piece on under the
        // wide one) takes current all along it, from its near end on, while
        // squares run on to its middle: they read high by about half its
        // length beyond a width, in widths.
        if (nodeT.size() > 1 && !spans[k])
            sideError += endSide;
    }
    // An edge across an end of the element that covers only part of its
    // width (current entering a wide piece from a narrow one) leaves the
    // current to spread over the width, which squares do not count: they read
    // low by about the excess of a step from the contact's width to the
    // element's (0.48 squares for a third of the width).
    if (nodeT.size() > 1) {
        for (size_t k : {size_t(0), nodeT.size() - 1}) {
            const double w = widthAt(poly, alongX, nodeT[k]);
            // The edges of one node together (a terminal split by a vertex).
            double covered = 0;
            for (size_t i : members[k]) {
                const port& p = ports[i];
                const double across = alongX ? std::fabs(p.y1 - p.y0) : std::fabs(p.x1 - p.x0);
                const double alongLen = alongX ? std::fabs(p.x1 - p.x0) : std::fabs(p.y1 - p.y0);
                if (p.kind == 0 && alongLen <= 1e-9 * size)
                    covered += across;
            }
            if (!spans[k] && covered > 0 && covered < 0.99 * w)
                sideError += spreadingSquares(covered / w);
        }
    }
    for (size_t k = 0; k < nodeT.size(); ++k) {
        double sxm = 0, sym = 0;
        for (size_t i : members[k]) {
            sxm += at[i].x;
            sym += at[i].y;
        }
        out.nodes.push_back({sxm / double(members[k].size()), sym / double(members[k].size())});
    }
    for (size_t k = 0; k + 1 < nodeT.size(); ++k) {
        double sq = squaresBetween(poly, alongX, nodeT[k], nodeT[k + 1]);
        if (!std::isfinite(sq) || sq <= 0) {
            out = network();
            return fail(error, "the element narrows to nothing between two ports");
        }
        double len = nodeT[k + 1] - nodeT[k];
        out.resistors.push_back({int32_t(k), int32_t(k + 1), sq, len, len / sq});
        // Squares are exact only where current flows straight: a node that
        // does not span the element and lies closer to its neighbour than
        // the element is wide makes the estimate rough.
        double wmax = std::max(widthAt(poly, alongX, nodeT[k]), widthAt(poly, alongX, nodeT[k + 1]));
        if ((!spans[k] || !spans[k + 1]) && wmax > len)
            out.fat = true;
    }
    // The element is fat when its side contacts put the squares out by more
    // than 4% of the element's whole run: a branch on a long wire (routed
    // trees are full of them) stays on squares, a stub beside a short bar
    // goes to the field solver.
    double total = 0;
    for (const resistor& r : out.resistors)
        total += r.squares;
    if (sideError > 0.04 * total)
        out.fat = true;
    // Area and boundary go to the nearest node along the axis.
    shareAlongAxis(e, alongX, nodeT, out);
    hangJunctionPorts(poly, ports, at, alongX, size, nodeT, members, spans, out);
    return true;
}

bool elementField(const element& e, const std::vector<port>& ports, double resolution, int cells, network& out,
                  std::string* error)
{
    out = network();
    if (ports.empty())
        return fail(error, "the element has no ports");
    if (e.edges.size() < 3 || std::fabs(e.area()) <= 0)
        return fail(error, "the element has no area");
    if (!(resolution > 0) || cells < 1)
        return fail(error, "the grid has no cells");
    std::vector<dpoint> poly = corners(e);
    double xlo = HUGE_VAL, xhi = -HUGE_VAL, ylo = HUGE_VAL, yhi = -HUGE_VAL;
    for (auto& p : poly) {
        xlo = std::min(xlo, p.x), xhi = std::max(xhi, p.x);
        ylo = std::min(ylo, p.y), yhi = std::max(yhi, p.y);
    }
    double narrow = std::min(xhi - xlo, yhi - ylo);
    if (!(narrow > 0))
        return fail(error, "the element has no area");
    // A cut along the side with ports beyond it both ways (a branch or stub
    // beside a bar) is where current passes by into the neighbour. Held at
    // one potential it would short the bar along its length, which reads
    // lower than the squares read high: leave such elements to squares.
    {
        std::vector<dpoint> at;
        for (const port& p : ports)
            at.push_back(portCentre(p));
        const bool alongX = currentAlongX(ports, at);
        double tlo = HUGE_VAL, thi = -HUGE_VAL;
        for (const dpoint& c : at) {
            tlo = std::min(tlo, alongX ? c.x : c.y);
            thi = std::max(thi, alongX ? c.x : c.y);
        }
        const double tol = 1e-9 * std::max(xhi - xlo, yhi - ylo);
        for (size_t i = 0; i < ports.size(); ++i) {
            const port& p = ports[i];
            if (!p.cut || p.kind != 0)
                continue;
            const double t = alongX ? at[i].x : at[i].y;
            const double w = widthAt(poly, alongX, t);
            const double across = alongX ? std::fabs(p.y1 - p.y0) : std::fabs(p.x1 - p.x0);
            const double alongLen = alongX ? std::fabs(p.x1 - p.x0) : std::fabs(p.y1 - p.y0);
            if (across < 0.99 * w && alongLen >= 0.99 * w && t - tlo > tol && thi - t > tol)
                return fail(error, "a cut along the element's side lies between its other ports");
        }
    }

    // Ports of one caller node are one terminal.
    std::map<int32_t, int32_t> termOfNode;
    std::vector<detail::gridTerm> terms;
    std::vector<int32_t> ids;
    out.portNode.assign(ports.size(), -1);
    std::vector<dpoint> sum;
    std::vector<int> count;
    for (size_t i = 0; i < ports.size(); ++i) {
        const port& p = ports[i];
        auto it = termOfNode.find(p.node);
        int32_t t;
        if (it == termOfNode.end()) {
            t = int32_t(ids.size());
            termOfNode[p.node] = t;
            ids.push_back(t);
            sum.push_back({0, 0});
            count.push_back(0);
        } else {
            t = it->second;
        }
        out.portNode[i] = t;
        dpoint c = portCentre(p);
        sum[size_t(t)].x += c.x;
        sum[size_t(t)].y += c.y;
        ++count[size_t(t)];
        if (p.kind == 0)
            terms.push_back({0, p.x0, p.y0, p.x1, p.y1, t});
        else if (p.kind == 1 && p.x0 != p.x1 && p.y0 != p.y1)
            terms.push_back({2, p.x0, p.y0, p.x1, p.y1, t});
        else
            terms.push_back({1, c.x, c.y, c.x, c.y, t});
    }
    std::vector<std::vector<double>> g;
    if (!detail::solveGrid({poly}, terms, ids, narrow / resolution, cells, 1, g, &out.cells))
        return fail(error, "the element does not fit the grid's cell limit");
    out.solves = int64_t(ids.size());
    for (size_t t = 0; t < ids.size(); ++t) {
        if (!(g[t][t] > 0)) {
            out = network();
            return fail(error, "a port does not touch the element");
        }
        out.nodes.push_back({sum[t].x / count[t], sum[t].y / count[t]});
    }
    std::vector<double> strongest = maxCouplings(g);
    for (size_t i = 0; i < ids.size(); ++i) {
        for (size_t j = i + 1; j < ids.size(); ++j) {
            double c = -g[i][j];
            if (!(c > 0))
                continue;
            if (c < strongest[i] && c < strongest[j] && c < 1e-4 * std::min(g[i][i], g[j][j]))
                continue;
            double sq = 1 / c;
            double len = std::hypot(out.nodes[i].x - out.nodes[j].x, out.nodes[i].y - out.nodes[j].y);
            out.resistors.push_back({int32_t(i), int32_t(j), sq, len, len / sq});
        }
    }
    shareByNearest(e, out.nodes, out);
    return true;
}

} // namespace res
} // namespace geom
