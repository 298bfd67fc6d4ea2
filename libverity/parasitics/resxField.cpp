// A polygon too wide for the squares heuristics is solved whole on a grid:
// every subnode is a terminal, and the conductance matrix between the
// terminals becomes the polygon's nodes and resistors.

#include <algorithm>
#include <cmath>

#include "resxExtractor.h"

namespace resx {

namespace {

// Entries of the terminal matrix allowed per grid cell of the limit: 16 per
// cell lets 200,000 cells take some 1,800 terminals, a 25 MB matrix.
constexpr double maxTerminalEntriesPerCell = 16.0;

// Each corner must share its x or y with the next one, and the modulo closes the ring from the
// last corner to the first. The ring (0,0), (10,0), (10,5), (0,5) passes; moving the third corner
// to (12,5) makes the edge from (10,0) slanted and fails it.
bool manhattan(const std::vector<int32_t>& xs, const std::vector<int32_t>& ys)
{
    const size_t n = xs.size();
    for (size_t i = 0; i < n; ++i) {
        const size_t j = (i + 1) % n;
        if (xs[i] != xs[j] && ys[i] != ys[j])
            return false;
    }
    return true;
}

// Pairs the two coordinate lists by index, so ys must be at least as long as xs.
std::vector<geom::res::point> ringPoints(const std::vector<int32_t>& xs, const std::vector<int32_t>& ys)
{
    std::vector<geom::res::point> pts(xs.size());
    for (size_t i = 0; i < xs.size(); ++i)
        pts[i] = {xs[i], ys[i]};
    return pts;
}

} // namespace

// The product is taken in double, so a huge count cannot wrap around. With the default 200,000
// cells the limit is 3,200,000 entries: 1788 terminals pass and 1789 do not.
bool extractor::fieldTerminalsFit(size_t terminals) const
{
    return double(terminals) * double(terminals) <= maxTerminalEntriesPerCell * double(fieldCells);
}

// Every false return comes before the polygon's nodes or resistors are touched, so a refused or
// failed solve leaves the earlier network as it was. On success nodes, nodeOfSubnode and resistors
// are all replaced together.
bool extractor::fieldNetwork(polygon& poly, double sheetRes)
{
    const size_t n = poly.subnodes.size();
    // One subnode alone has no partner for a resistor, and a zero resolution would divide by zero
    // in the step below.
    if (n < 2 || fieldCells < 1 || fieldResolution <= 0.0)
        return false;
    // The solver keeps a dense terminal-by-terminal matrix and solves the
    // grid once per terminal: a polygon with very many subnodes (a plane
    // full of vias) would need n^2 doubles before the cell limit is even
    // looked at. Such polygons are left to the per-element solving.
    if (!fieldTerminalsFit(n))
        return false;
    if (!manhattan(poly.xs, poly.ys))
        return false;
    for (size_t h = 0; h < poly.holeXs.size(); ++h)
        if (!manhattan(poly.holeXs[h], poly.holeYs[h]))
            return false;

    // The grid pitch follows the narrowest element: g is the smallest bounding box side over all
    // elements that have edges. Elements of 40 by 10 and 6 by 30 at resolution 8 give g = 6 and a
    // step of 0.75.
    double g = 1e300;
    for (const geom::res::element& e : poly.elements) {
        if (e.edges.empty())
            continue;
        double x0 = e.edges[0].x0, x1 = x0, y0 = e.edges[0].y0, y1 = y0;
        for (const geom::res::edge& edge : e.edges) {
            x0 = std::min(x0, edge.x0);
            x1 = std::max(x1, edge.x0);
            y0 = std::min(y0, edge.y0);
            y1 = std::max(y1, edge.y0);
        }
        g = std::min(g, std::min(x1 - x0, y1 - y0));
    }
    // Rejects a flat element, the untouched 1e300 of a polygon without usable elements, and NaN,
    // which fails both comparisons.
    if (!(g > 0.0 && g <= 1e299))
        return false;
    const double step = g / fieldResolution;

    geom::res::relax solver;
    solver.setBoundary(ringPoints(poly.xs, poly.ys));
    for (size_t h = 0; h < poly.holeXs.size(); ++h)
        solver.addHole(ringPoints(poly.holeXs[h], poly.holeYs[h]));

    // A terminal's id is its index in poly.subnodes, so row and column i of the matrix later
    // belong to subnode i.
    std::vector<geom::res::dpoint> position(n);
    std::vector<int32_t> ids(n);
    for (size_t i = 0; i < n; ++i) {
        const subnode& s = subnodes[size_t(poly.subnodes[i])];
        const int32_t id = int32_t(i);
        ids[i] = id;
        switch (s.kind) {
        case deviceEdgeKind:
            if (s.p0.x != s.p1.x && s.p0.y != s.p1.y)
                return false;
            solver.addEdgeTerminal({s.p0.x, s.p0.y}, {s.p1.x, s.p1.y}, id);
            position[i] = {(double(s.p0.x) + s.p1.x) / 2.0, (double(s.p0.y) + s.p1.y) / 2.0};
            break;
        case pinKind:
            solver.addLineTerminal(s.box.x0 + 0.5, s.box.y0 + 0.5, id);
            position[i] = {double(s.box.x0), double(s.box.y0)};
            break;
        case instPinKind:
            solver.addLineTerminal(s.p0.x + 0.5, s.p0.y + 0.5, id);
            position[i] = {double(s.p0.x), double(s.p0.y)};
            break;
        default: {
            const double cx = (double(s.box.x0) + s.box.x1) / 2.0;
            const double cy = (double(s.box.y0) + s.box.y1) / 2.0;
            // A box without width or height covers no area, so its centre stands in for it.
            if (s.box.x1 == s.box.x0 || s.box.y1 == s.box.y0)
                solver.addLineTerminal(cx, cy, id);
            else
                solver.addAreaTerminal(s.box.x0, s.box.y0, s.box.x1, s.box.y1, id);
            position[i] = {cx, cy};
            break;
        }
        }
    }

    std::vector<std::vector<double>> matrix;
    if (!solver.conductances(ids, step, fieldCells, matrix) || matrix.size() != n)
        return false;
    std::vector<int32_t> nodeOf(n, -1);
    std::vector<int32_t> connected;
    // A positive diagonal entry marks a terminal that conducts to something; only these get nodes
    // of their own.
    for (size_t i = 0; i < n; ++i)
        if (matrix[i].size() == n && matrix[i][i] > 0.0)
            connected.push_back(int32_t(i));
    if (connected.empty())
        return false;

    poly.nodes.clear();
    for (int32_t t : connected) {
        nodeOf[size_t(t)] = int32_t(poly.nodes.size());
        rnode node;
        node.x = position[size_t(t)].x;
        node.y = position[size_t(t)].y;
        poly.nodes.push_back(std::move(node));
    }
    // A subnode left without conductance shares the node of the nearest connected terminal. Every
    // subnode thus has a valid node before the indexing below.
    for (size_t i = 0; i < n; ++i) {
        if (nodeOf[i] >= 0)
            continue;
        double best = 1e300;
        for (int32_t t : connected) {
            const double d = std::hypot(position[i].x - position[size_t(t)].x, position[i].y - position[size_t(t)].y);
            if (d < best) {
                best = d;
                nodeOf[i] = nodeOf[size_t(t)];
            }
        }
    }
    poly.nodeOfSubnode.assign(n, -1);
    for (size_t i = 0; i < n; ++i) {
        poly.nodeOfSubnode[i] = nodeOf[i];
        poly.nodes[size_t(nodeOf[i])].subnodes.push_back(poly.subnodes[i]);
    }

    // Each element gives its whole area and its type 0 edge length to the node nearest its
    // centroid. Other edge types are left out of the perimeter, so cuts between elements add no
    // edge capacitance.
    for (const geom::res::element& e : poly.elements) {
        const geom::res::dpoint c = e.centroid();
        double boundary = 0.0;
        for (const geom::res::edge& edge : e.edges)
            if (edge.type == 0)
                boundary += std::hypot(edge.x1 - edge.x0, edge.y1 - edge.y0);
        double best = 1e300;
        int32_t nearest = -1;
        for (size_t k = 0; k < poly.nodes.size(); ++k) {
            const double d = std::hypot(c.x - poly.nodes[k].x, c.y - poly.nodes[k].y);
            if (d < best) {
                best = d;
                nearest = int32_t(k);
            }
        }
        if (nearest >= 0) {
            poly.nodes[size_t(nearest)].area += std::fabs(e.area());
            poly.nodes[size_t(nearest)].perimeter += boundary;
        }
    }

    poly.resistors.clear();
    const std::vector<double> strongest = geom::res::maxCouplings(matrix);
    for (size_t i = 0; i < n; ++i) {
        if (!(matrix[i][i] > 0.0))
            continue;
        for (size_t j = i + 1; j < n; ++j) {
            if (!(matrix[j][j] > 0.0) || nodeOf[i] == nodeOf[j])
                continue;
            // Off-diagonal entries are negative between coupled terminals, so the sign is turned
            // to get a conductance.
            const double c = -matrix[i][j];
            if (!(c > 0.0))
                continue;
            // Weak couplings are dropped to keep the network sparse. With diagonals 2 and 5 the
            // relative floor is 2e-4, so a coupling of 1e-4 stays only if it reaches the strongest
            // value of either terminal.
            if (!(c >= strongest[i] || c >= strongest[j] || c >= 1e-4 * std::min(matrix[i][i], matrix[j][j])))
                continue;
            rres r;
            r.a = nodeOf[i];
            r.b = nodeOf[j];
            r.element = -1;
            // The matrix is in units of one square: a conductance of 0.25 is 4 squares, or 0.2
            // ohms at 0.05 ohms per square. Over a distance of 20 the equivalent width is then 5.
            r.squares = 1.0 / c;
            r.ohms = sheetRes * r.squares;
            r.length = std::hypot(position[i].x - position[j].x, position[i].y - position[j].y);
            r.width = r.length / r.squares;
            poly.resistors.push_back(r);
        }
    }
    poly.fieldSolved = true;
    return true;
}

} // namespace resx
