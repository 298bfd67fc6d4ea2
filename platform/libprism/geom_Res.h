#pragma once

// The engine's resistance solvers, in the namespace geom::res.
//
// - fracture cuts one polygon (an outer boundary and holes, 64-bit integer
//   points) into convex elements along horizontal lines. Every element edge
//   is typed: 0 real boundary, 1 a stretch of a terminal given with
//   addTerminal (its id is the terminal's), 2 a cut shared with exactly one
//   other element (its id is the cut's number, 0 up to cuts() - 1).
// - elementNetwork builds the resistor network between the ports of one
//   element from squares counted along the element; elementField solves the
//   element on a grid instead (relax) for pieces too wide for squares.
// - relax solves Laplace's equation by finite volumes on a grid fitted to a
//   polygon's vertices and terminals and gives the conductance matrix between
//   its terminals in reciprocal squares.
//
// Nothing here keeps state between calls; an object is used by one thread at
// a time. relax may run its terminals' solves on several threads; the results
// do not depend on how many.

#include <cstdint>
#include <string>
#include <vector>

namespace geom {
namespace res {

struct point {
    int64_t x;
    int64_t y;
};

struct dpoint {
    double x;
    double y;
};

// One edge of an element, from (x0, y0) to (x1, y1), the element's edges
// running counter-clockwise.
struct edge {
    double x0, y0, x1, y1;
    int32_t type; // 0 boundary, 1 terminal, 2 cut
    int32_t id;   // terminal id or cut number; -1 on boundary edges
};

struct element {
    std::vector<edge> edges;

    // True when (x, y) lies inside the element or on its boundary.
    bool contains(double x, double y) const;
    // Signed area, positive for counter-clockwise edges.
    double area() const;
    dpoint centroid() const;
};

// Where current enters an element: kind 0 an edge (x0, y0)-(x1, y1), kind 1
// an area given by the box (x0, y0)-(x1, y1), kind 2 a point (x0, y0).
struct port {
    int32_t kind;
    double x0, y0, x1, y1;
    int32_t node;
    bool cut;
};

struct resistor {
    int32_t a, b;
    double squares;
    double length;
    double width;
};

// A solved element: network nodes, the node of every port given, resistors
// between nodes that ports map to, and per node its share of the element's
// area and of its real boundary (type 0 edges). cells and solves say what a
// field solution cost (grid cells, linear solves); both are 0 for squares.
// fat marks an element too wide for squares: usable, but approximate.
struct network {
    std::vector<dpoint> nodes;
    std::vector<int32_t> portNode;
    std::vector<resistor> resistors;
    std::vector<double> area;
    std::vector<double> perimeter;
    int64_t cells = 0;
    int64_t solves = 0;
    bool fat = false;
};

class fracture {
public:
    // The outer boundary, in either orientation, closing edge implied.
    void setBoundary(const std::vector<point>& boundary) { m_boundary = boundary; }
    void addHole(const std::vector<point>& hole) { m_holes.push_back(hole); }
    // A terminal is a stretch of the boundary from p to q.
    void addTerminal(point p, point q, int32_t id) { m_terminals.push_back({p, q, id}); }

    // 0 on success; otherwise a non-zero status and error() says why.
    int run();

    const std::string& error() const { return m_error; }
    const std::vector<element>& elements() const { return m_elements; }
    size_t cuts() const { return m_cuts; }

    // Status codes of run().
    enum { ok = 0, badBoundary = 1, crossing = 2, badTerminal = 3, tooBig = 4 };

private:
    struct terminal {
        point p, q;
        int32_t id;
    };
    int fail(int status, std::string text);

    std::vector<point> m_boundary;
    std::vector<std::vector<point>> m_holes;
    std::vector<terminal> m_terminals;
    std::vector<element> m_elements;
    size_t m_cuts = 0;
    std::string m_error;
};

// True with the element's network between the ports; false with *error set
// when the ports cannot be joined by squares (no ports, a port outside the
// element, a degenerate element).
bool elementNetwork(const element& e, const std::vector<port>& ports, network& out, std::string* error);

// The same network solved on a grid: resolution grid steps across the
// element's narrower side, at most cells grid cells. Never fat. False for an
// element with a cut port along its side between its other ports, which the
// grid would hold at one potential along its length.
bool elementField(const element& e, const std::vector<port>& ports, double resolution, int cells, network& out,
                  std::string* error);

class relax {
public:
    void setBoundary(const std::vector<point>& boundary) { m_boundary = boundary; }
    void addHole(const std::vector<point>& hole) { m_holes.push_back(hole); }
    // A stretch of the boundary from p0 to p1.
    void addEdgeTerminal(point p0, point p1, int32_t id)
    {
        m_terms.push_back({0, double(p0.x), double(p0.y), double(p1.x), double(p1.y), id});
    }
    // A contact at one point: the grid cell holding it.
    void addLineTerminal(double x, double y, int32_t id) { m_terms.push_back({1, x, y, x, y, id}); }
    // A contact over a box: the grid cells inside it (at least the one holding its centre).
    void addAreaTerminal(double x0, double y0, double x1, double y1, int32_t id)
    {
        m_terms.push_back({2, x0, y0, x1, y1, id});
    }
    void setThreads(int threads) { m_threads = threads < 1 ? 1 : threads; }

    // The conductance matrix between the terminals of the given ids, in that
    // order: positive diagonal entries for terminals that touch the conductor
    // (0 otherwise), negated coupling conductances off the diagonal, rows
    // summing to zero. step is the largest grid step; false when the grid
    // would need more than maxCells cells or the input is unusable.
    bool conductances(const std::vector<int32_t>& ids, double step, int maxCells,
                      std::vector<std::vector<double>>& matrix);

    // Cells of the last grid built by conductances.
    int64_t cells() const { return m_cells; }

private:
    struct term {
        int kind; // 0 edge, 1 point, 2 area
        double x0, y0, x1, y1;
        int32_t id;
    };
    std::vector<point> m_boundary;
    std::vector<std::vector<point>> m_holes;
    std::vector<term> m_terms;
    int m_threads = 1;
    int64_t m_cells = 0;
};

// For each row i of a conductance matrix, the largest of minus the entries
// (i, j), j != i; 0 when none is positive.
std::vector<double> maxCouplings(const std::vector<std::vector<double>>& matrix);

} // namespace res
} // namespace geom
