#include "geom_Res.h"
#include "judge_Geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <tuple>
#include <algorithm>

using namespace geom::res;

namespace {

using ResRing = std::vector<point>;

judge::Ring judgeRing(const ResRing& r)
{
    judge::Ring out;
    for (auto& p : r)
        out.push_back({double(p.x), double(p.y)});
    return out;
}

double edgeLength(const edge& g)
{
    return std::hypot(g.x1 - g.x0, g.y1 - g.y0);
}

// The ports of one element as the network builder makes them: its typed
// edges, a cut's node numbered after the terminals.
std::vector<port> edgePorts(const element& e, int terminals)
{
    std::vector<port> ports;
    for (const edge& g : e.edges) {
        if (g.type == 1)
            ports.push_back({0, g.x0, g.y0, g.x1, g.y1, g.id, false});
        else if (g.type == 2)
            ports.push_back({0, g.x0, g.y0, g.x1, g.y1, terminals + g.id, true});
    }
    return ports;
}

struct Shape {
    const char* name;
    ResRing outer;
    std::vector<ResRing> holes;
};

// Squares between the first two terminal ids of a relax run.
double relaxSquares(relax& r, double step)
{
    std::vector<std::vector<double>> g;
    EXPECT_TRUE(r.conductances({0, 1}, step, 1000000, g));
    return -1 / g[0][1];
}

} // namespace

// Elements tile the polygon, are counter-clockwise, and every cut is shared
// by exactly two elements along the same stretch.
TEST(geom_Res, FractureTilesThePolygonAndPairsItsCuts)
{
    const std::vector<Shape> shapes = {
        {"bar", {{0, 0}, {10, 0}, {10, 2}, {0, 2}}, {}},
        {"clockwise L", {{0, 0}, {0, 30}, {10, 30}, {10, 10}, {30, 10}, {30, 0}}, {}},
        {"U", {{0, 0}, {30, 0}, {30, 20}, {20, 20}, {20, 5}, {10, 5}, {10, 20}, {0, 20}}, {}},
        {"ring", {{0, 0}, {20, 0}, {20, 20}, {0, 20}}, {{{5, 5}, {5, 15}, {15, 15}, {15, 5}}}},
        {"45 degrees", {{0, 0}, {20, 0}, {30, 10}, {30, 20}, {0, 20}}, {}},
        {"triangle", {{0, 0}, {10, 0}, {5, 8}}, {}},
        {"stairs", {{0, 0}, {50, 0}, {50, 10}, {40, 10}, {40, 20}, {30, 20}, {30, 30}, {20, 30}, {20, 40}, {0, 40}},
         {}},
        {"two holes", {{0, 0}, {40, 0}, {40, 10}, {0, 10}}, {{{5, 3}, {10, 3}, {10, 7}, {5, 7}}, {{25, 2}, {32, 2}, {28, 8}}}},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.name);
        fracture f;
        f.setBoundary(s.outer);
        for (auto& h : s.holes)
            f.addHole(h);
        ASSERT_EQ(f.run(), 0) << f.error();
        judge::Polygon poly{judgeRing(s.outer), {}};
        for (auto& h : s.holes)
            poly.holes.push_back(judgeRing(h));
        double sum = 0;
        std::map<int, std::vector<edge>> cuts;
        for (const element& e : f.elements()) {
            EXPECT_GT(e.area(), 0);
            sum += e.area();
            dpoint c = e.centroid();
            EXPECT_TRUE(e.contains(c.x, c.y));
            EXPECT_TRUE(judge::coveredBy({c.x, c.y}, poly));
            for (const edge& g : e.edges)
                if (g.type == 2)
                    cuts[g.id].push_back(g);
        }
        EXPECT_NEAR(sum, judge::area(poly), 1e-9 * judge::area(poly));
        ASSERT_EQ(cuts.size(), f.cuts());
        for (auto& [id, list] : cuts) {
            ASSERT_LT(size_t(id), f.cuts());
            ASSERT_EQ(list.size(), 2u) << "cut " << id;
            EXPECT_EQ(list[0].x0, list[1].x1);
            EXPECT_EQ(list[0].x1, list[1].x0);
            EXPECT_EQ(list[0].y0, list[1].y0);
        }
    }
}

// Terminals take over exactly the boundary they cover, split across elements
// where they run past a cut.
TEST(geom_Res, FractureTerminalEdgesCoverTheirTerminals)
{
    fracture f;
    f.setBoundary({{0, 0}, {40, 0}, {40, 10}, {10, 10}, {10, 40}, {0, 40}}); // an L
    f.addTerminal({40, 0}, {40, 10}, 7);       // the end of one arm
    f.addTerminal({0, 40}, {10, 40}, 9);       // the end of the other
    f.addTerminal({0, 5}, {0, 30}, 11);        // the outer side, across the cut at y 10
    f.addTerminal({20, 0}, {30, 0}, 12);       // part of an edge
    ASSERT_EQ(f.run(), 0) << f.error();
    std::map<int, double> covered;
    for (const element& e : f.elements())
        for (const edge& g : e.edges)
            if (g.type == 1)
                covered[g.id] += edgeLength(g);
    EXPECT_DOUBLE_EQ(covered[7], 10);
    EXPECT_DOUBLE_EQ(covered[9], 10);
    EXPECT_DOUBLE_EQ(covered[11], 25);
    EXPECT_DOUBLE_EQ(covered[12], 10);
    // The boundary left over is the rest of the outline: 160 in all.
    double boundary = 0;
    for (const element& e : f.elements())
        for (const edge& g : e.edges)
            if (g.type != 2)
                boundary += edgeLength(g);
    EXPECT_DOUBLE_EQ(boundary, 160);
}

TEST(geom_Res, FractureRefusesBadInputWithAText)
{
    struct Case {
        const char* name;
        ResRing outer;
        ResRing hole;
        point p, q;
        int status;
    };
    const int64_t huge = int64_t(1) << 60;
    const std::vector<Case> cases = {
        {"two points", {{0, 0}, {10, 0}}, {}, {0, 0}, {0, 0}, fracture::badBoundary},
        {"no area", {{0, 0}, {10, 0}, {20, 0}}, {}, {0, 0}, {0, 0}, fracture::badBoundary},
        {"bow tie", {{0, 0}, {10, 10}, {10, 0}, {0, 20}}, {}, {0, 0}, {0, 0}, fracture::crossing},
        {"hole of two points", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{1, 1}, {2, 2}}, {0, 0}, {0, 0},
         fracture::badBoundary},
        {"huge", {{0, 0}, {huge, 0}, {huge, 10}, {0, 10}}, {}, {0, 0}, {0, 0}, fracture::tooBig},
        {"terminal inside", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {}, {2, 2}, {5, 2}, fracture::badTerminal},
        {"empty terminal", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {}, {0, 0}, {0, 0}, fracture::badTerminal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fracture f;
        f.setBoundary(c.outer);
        if (!c.hole.empty())
            f.addHole(c.hole);
        if (c.status == fracture::badTerminal)
            f.addTerminal(c.p, c.q, 3);
        EXPECT_EQ(f.run(), c.status);
        EXPECT_FALSE(f.error().empty());
        EXPECT_TRUE(f.elements().empty());
    }
}

// A bar of L by W is L/W squares by squares, by the grid on the element and
// by the grid on the polygon; an L bend's corner counts about 0.559 squares.
TEST(geom_Res, BarAndBendSquares)
{
    fracture f;
    f.setBoundary({{0, 0}, {100, 0}, {100, 20}, {0, 20}});
    f.addTerminal({0, 0}, {0, 20}, 0);
    f.addTerminal({100, 0}, {100, 20}, 1);
    ASSERT_EQ(f.run(), 0);
    ASSERT_EQ(f.elements().size(), 1u);
    const element& bar = f.elements()[0];
    std::vector<port> ports = edgePorts(bar, 2);
    ASSERT_EQ(ports.size(), 2u);
    network squares, field;
    std::string error;
    ASSERT_TRUE(elementNetwork(bar, ports, squares, &error)) << error;
    ASSERT_EQ(squares.resistors.size(), 1u);
    EXPECT_DOUBLE_EQ(squares.resistors[0].squares, 5);
    EXPECT_DOUBLE_EQ(squares.resistors[0].length, 100);
    EXPECT_DOUBLE_EQ(squares.resistors[0].width, 20);
    EXPECT_FALSE(squares.fat);
    ASSERT_TRUE(elementField(bar, ports, 8, 200000, field, &error)) << error;
    ASSERT_EQ(field.resistors.size(), 1u);
    EXPECT_NEAR(field.resistors[0].squares, 5, 1e-9);
    for (const network* n : {&squares, &field}) {
        EXPECT_NEAR(n->area[0] + n->area[1], 2000, 1e-9);
        EXPECT_NEAR(n->perimeter[0] + n->perimeter[1], 200, 1e-9); // the two long sides
        EXPECT_NE(n->portNode[0], n->portNode[1]);
    }

    relax r;
    r.setBoundary({{0, 0}, {100, 0}, {100, 20}, {0, 20}});
    r.addEdgeTerminal({0, 0}, {0, 20}, 0);
    r.addEdgeTerminal({100, 0}, {100, 20}, 1);
    EXPECT_NEAR(relaxSquares(r, 2.5), 5, 1e-9);

    relax bend;
    bend.setBoundary({{0, 0}, {40, 0}, {40, 10}, {10, 10}, {10, 40}, {0, 40}});
    bend.addEdgeTerminal({40, 0}, {40, 10}, 0);
    bend.addEdgeTerminal({0, 40}, {10, 40}, 1);
    double corner = relaxSquares(bend, 0.25) - 6; // two arms of 30 by 10
    EXPECT_NEAR(corner, 0.559, 0.02 * 0.559);
}

// Squares along an element: ports at one place share a node, a point port
// close to its neighbour marks the element fat, and ports outside fail.
TEST(geom_Res, ElementNetworkNodesAndFatness)
{
    element sq;
    sq.edges = {{0, 0, 40, 0, 0, -1}, {40, 0, 40, 10, 0, -1}, {40, 10, 0, 10, 0, -1}, {0, 10, 0, 0, 0, -1}};
    network n;
    std::string error;
    // Two edge ports at x = 0 (one split end) and one at x = 40.
    std::vector<port> ends = {{0, 0, 0, 0, 5, 1, false}, {0, 0, 5, 0, 10, 2, false}, {0, 40, 0, 40, 10, 3, false}};
    ASSERT_TRUE(elementNetwork(sq, ends, n, &error)) << error;
    EXPECT_EQ(n.nodes.size(), 2u);
    EXPECT_EQ(n.portNode[0], n.portNode[1]);
    ASSERT_EQ(n.resistors.size(), 1u);
    EXPECT_DOUBLE_EQ(n.resistors[0].squares, 4);
    EXPECT_FALSE(n.fat) << "the ends lie four widths apart";

    std::vector<port> close = {{0, 0, 0, 0, 10, 1, false}, {2, 3, 5, 0, 0, 2, false}};
    ASSERT_TRUE(elementNetwork(sq, close, n, &error));
    EXPECT_TRUE(n.fat);
    std::vector<port> far = {{0, 0, 0, 0, 10, 1, false}, {2, 35, 5, 0, 0, 2, false}};
    ASSERT_TRUE(elementNetwork(sq, far, n, &error));
    EXPECT_FALSE(n.fat);
    EXPECT_DOUBLE_EQ(n.resistors[0].squares, 3.5);
    EXPECT_NEAR(n.area[0] + n.area[1], 400, 1e-9);

    // A port along the side (a cut to a stub above the bar, a long contact)
    // at least as long as the bar is wide, between the bar's ends, lets
    // current spread beyond the bar, and squares read high by about its
    // length in widths less 0.85 (0.14 at the least). The bar is fat when
    // that passes 4% of its squares: a branch as wide as the bar on three
    // squares, not on four. Shorter side ports and an area port across the
    // whole width keep the squares, and so does a port of no length.
    auto bar = [](double length, double width) {
        element e;
        e.edges = {{0, 0, length, 0, 0, -1}, {length, 0, length, width, 0, -1}, {length, width, 0, width, 0, -1},
                   {0, width, 0, 0, 0, -1}};
        return e;
    };
    struct Side {
        double length, width;
        port p;
        bool fat;
    } sides[] = {{20, 10, {0, 15, 10, 5, 10, 2, true}, true},        // a cut 10 long, 2 squares
                 {300, 100, {0, 204, 100, 105, 100, 2, true}, true},  // exactly 0.99 of the width
                 {300, 100, {0, 203, 100, 105, 100, 2, true}, false}, // just under
                 {20, 10, {1, 5, 2, 15, 8, 2, false}, true},         // a via box 10 long, not across
                 {20, 10, {0, 10, 10, 10, 10, 2, true}, false},      // no length
                 {40, 10, {0, 20, 10, 10, 10, 2, true}, false},      // a cut 10 long, 4 squares
                 {40, 10, {0, 10, 10, 25, 10, 2, true}, true},       // 15 long
                 {40, 10, {0, 20, 10, 16, 10, 2, true}, false},      // 4 long
                 {40, 10, {1, 18, 0, 22, 10, 2, false}, false}};     // across the whole width
    for (const Side& c : sides) {
        std::vector<port> ports = {{0, 0, 0, 0, c.width, 0, false}, c.p, {0, c.length, 0, c.length, c.width, 1, false}};
        ASSERT_TRUE(elementNetwork(bar(c.length, c.width), ports, n, &error)) << error;
        EXPECT_EQ(n.fat, c.fat) << "bar " << c.length << ", port " << c.p.x0 << ".." << c.p.x1 << " kind "
                                << c.p.kind;
        EXPECT_EQ(n.resistors.size(), 2u);
    }
    // Many branches on a long bar: 40 cuts a width long, each 0.14 squares
    // high on a bar of 400 squares, stay on squares; the same on 100
    // squares are fat.
    for (const auto& [length, fat] : {std::pair(4000.0, false), std::pair(1000.0, true)}) {
        std::vector<port> ports = {{0, 0, 0, 0, 10, 0, false}};
        for (int i = 0; i < 40; ++i) {
            const double x = length * (i + 1) / 42;
            ports.push_back({0, x + 10, 10, x, 10, 2 + i, true});
        }
        ports.push_back({0, length, 0, length, 10, 1, false});
        ASSERT_TRUE(elementNetwork(bar(length, 10), ports, n, &error)) << error;
        EXPECT_EQ(n.fat, fat) << length;
        EXPECT_EQ(n.resistors.size(), 41u);
        // Each node takes the slab between the midpoints to its neighbours.
        ASSERT_EQ(n.area.size(), 42u);
        double area = 0, perimeter = 0;
        for (size_t k = 0; k < 42; ++k) {
            area += n.area[k];
            perimeter += n.perimeter[k];
            const double lo = k == 0 ? 0 : (n.nodes[k - 1].x + n.nodes[k].x) / 2;
            const double hi = k == 41 ? length : (n.nodes[k].x + n.nodes[k + 1].x) / 2;
            EXPECT_NEAR(n.area[k], 10 * (hi - lo), 1e-9 * length) << k;
        }
        EXPECT_NEAR(area, 10 * length, 1e-9 * length);
        EXPECT_NEAR(perimeter, 2 * length + 20, 1e-9 * length);
    }
    // The grid would hold a side cut between the ends at one potential and
    // short the bar along it: it declines those, not a cut at an end or one
    // across the bar.
    struct Cut {
        port p;
        bool leftEnd, solved;
    } cuts[] = {{{0, 25, 10, 15, 10, 2, true}, true, false},  // beside the bar
                {{0, 10, 10, 0, 10, 2, true}, false, true},   // at its left end
                {{0, 20, 0, 20, 10, 2, true}, true, true}};   // across it
    for (const Cut& c : cuts) {
        std::vector<port> ports = {c.p, {0, 40, 0, 40, 10, 1, false}};
        if (c.leftEnd)
            ports.insert(ports.begin(), {0, 0, 0, 0, 10, 0, false});
        error.clear();
        EXPECT_EQ(elementField(bar(40, 10), ports, 8, 200000, n, &error), c.solved) << c.p.x0 << ".." << c.p.x1;
        EXPECT_EQ(error.empty(), c.solved) << error;
    }
    std::vector<port> bend = {{0, 10, 10, 0, 10, 2, true}, {0, 40, 0, 40, 10, 1, false}};
    ASSERT_TRUE(elementNetwork(sq, bend, n, &error)) << error;
    EXPECT_FALSE(n.fat);
    EXPECT_DOUBLE_EQ(n.resistors[0].squares, 3.5);

    // A tapered element: squares integrate 1/w.
    element taper;
    taper.edges = {{0, 0, 10, 0, 0, -1}, {10, 0, 8, 20, 0, -1}, {8, 20, 2, 20, 0, -1}, {2, 20, 0, 0, 0, -1}};
    std::vector<port> tp = {{0, 0, 0, 10, 0, 1, false}, {0, 8, 20, 2, 20, 2, false}};
    ASSERT_TRUE(elementNetwork(taper, tp, n, &error));
    EXPECT_NEAR(n.resistors[0].squares, 20 * std::log(10.0 / 6.0) / 4, 1e-9);

    struct Bad {
        const char* name;
        std::vector<port> ports;
    };
    for (const Bad& b : std::vector<Bad>{{"no ports", {}},
                                        {"outside", {{2, 50, 5, 0, 0, 1, false}}},
                                        {"unknown kind", {{7, 1, 1, 0, 0, 1, false}}}}) {
        SCOPED_TRACE(b.name);
        error.clear();
        EXPECT_FALSE(elementNetwork(sq, b.ports, n, &error));
        EXPECT_FALSE(error.empty());
    }
    element flat;
    flat.edges = {{0, 0, 10, 0, 0, -1}, {10, 0, 0, 0, 0, -1}, {0, 0, 0, 0, 0, -1}};
    EXPECT_FALSE(elementNetwork(flat, ends, n, &error));
    EXPECT_FALSE(elementField(sq, ends, 8, 10, n, &error)) << "beyond the cell limit";
}

// Where the ports say which way current runs, squares follow them; an end
// narrower than the element makes it fat unless the element is long; and
// cuts on both sides of one place along the axis (a wire crossing the
// element) keep apart, a square of the wire's width between them.
TEST(geom_Res, ElementNetworkAxisSpreadingAndJunctions)
{
    auto box = [](double w, double h) {
        element e;
        e.edges = {{0, 0, w, 0, 0, -1}, {w, 0, w, h, 0, -1}, {w, h, 0, h, 0, -1}, {0, h, 0, 0, 0, -1}};
        return e;
    };
    network n;
    std::string error;
    // A contact across the whole bottom and a cut over a third of the top:
    // their centres lie as far apart in x as in y, yet current runs up.
    std::vector<port> up = {{0, 0, 0, 30, 0, 0, false}, {0, 30, 10, 20, 10, 1, true}};
    ASSERT_TRUE(elementNetwork(box(30, 10), up, n, &error)) << error;
    ASSERT_EQ(n.resistors.size(), 1u);
    EXPECT_NEAR(n.resistors[0].squares, 10.0 / 30, 1e-12);

    // Cuts a third of the width across both ends: about half a square of
    // spreading at each, against 1, 10 and 33 squares of element.
    struct Ends {
        double length;
        bool fat;
    } ends[] = {{30, true}, {300, true}, {1000, false}};
    for (const Ends& c : ends) {
        std::vector<port> narrow = {{0, 0, 0, 10, 0, 0, true}, {0, 10, c.length, 0, c.length, 1, true}};
        ASSERT_TRUE(elementNetwork(box(30, c.length), narrow, n, &error)) << error;
        EXPECT_EQ(n.fat, c.fat) << c.length;
        std::vector<port> whole = {{0, 0, 0, 30, 0, 0, false}, {0, 30, c.length, 0, c.length, 1, false}};
        ASSERT_TRUE(elementNetwork(box(30, c.length), whole, n, &error)) << error;
        EXPECT_FALSE(n.fat) << c.length;
    }

    // A contact along the side at the last node: as long as the element is
    // wide it is a bend, which squares follow; four widths long, current
    // takes it from its near end on; a quarter of the width, current spreads
    // from it. The last two make the element fat.
    struct Side {
        double length, width, from, to;
        bool fat;
    } sides[] = {{20, 10, 10, 20, false}, {50, 10, 10, 50, true}, {80, 40, 70, 80, true}};
    for (const Side& c : sides) {
        std::vector<port> ports = {{0, 0, c.width, 0, 0, 0, true}, {0, c.from, 0, c.to, 0, 1, true}};
        ASSERT_TRUE(elementNetwork(box(c.length, c.width), ports, n, &error)) << error;
        EXPECT_EQ(n.fat, c.fat) << c.length << " by " << c.width << ", side from " << c.from;
    }

    // A T on a vertical wire 10 wide: the fracture's piece along the branch
    // holds the wire's cuts below and above at its left end and the
    // branch's end at x = 60. Between the cuts lies a square of the wire;
    // into the branch the bend reads as the squares along it.
    std::vector<port> tee = {{0, 0, 0, 10, 0, 0, true}, {0, 10, 10, 0, 10, 1, true}, {0, 60, 0, 60, 10, 2, false}};
    ASSERT_TRUE(elementNetwork(box(60, 10), tee, n, &error)) << error;
    EXPECT_FALSE(n.fat);
    ASSERT_EQ(n.nodes.size(), 3u);
    ASSERT_EQ(n.portNode.size(), 3u);
    EXPECT_NE(n.portNode[0], n.portNode[1]);
    std::map<std::pair<int32_t, int32_t>, double> g;
    for (const resistor& r : n.resistors) {
        ASSERT_GT(r.squares, 0);
        g[{std::min(r.a, r.b), std::max(r.a, r.b)}] += 1 / r.squares;
    }
    auto between = [&](int32_t a, int32_t b) {
        const int32_t c = 3 - a - b;
        auto at = [&](int32_t x, int32_t y) { return g[{std::min(x, y), std::max(x, y)}]; };
        return 1 / (at(a, b) + at(a, c) * at(c, b) / (at(a, c) + at(c, b)));
    };
    EXPECT_NEAR(between(n.portNode[0], n.portNode[1]), 1, 1e-9);
    EXPECT_NEAR(between(n.portNode[0], n.portNode[2]), 5.5, 1e-9);
    EXPECT_NEAR(between(n.portNode[1], n.portNode[2]), 5.5, 1e-9);
    double area = 0;
    for (double a : n.area)
        area += a;
    EXPECT_NEAR(area, 600, 1e-9);

    // Wires crossing a long piece: a few keep their cuts apart; past eight
    // the piece keeps plain squares, one resistor between crossings, rather
    // than join every cut to every other.
    for (const auto& [crossings, apart] : {std::pair(3, true), std::pair(9, false)}) {
        std::vector<port> ports = {{0, 0, 0, 0, 10, 0, false}};
        for (int i = 0; i < crossings; ++i) {
            const double x = 40.0 * (i + 1);
            ports.push_back({0, x, 0, x + 10, 0, 1 + 2 * i, true});
            ports.push_back({0, x + 10, 10, x, 10, 2 + 2 * i, true});
        }
        const double length = 40.0 * (crossings + 1);
        ports.push_back({0, length, 0, length, 10, 99, false});
        ASSERT_TRUE(elementNetwork(box(length, 10), ports, n, &error)) << error;
        for (int i = 0; i < crossings; ++i)
            EXPECT_EQ(n.portNode[size_t(1 + 2 * i)] != n.portNode[size_t(2 + 2 * i)], apart) << crossings;
        if (!apart) {
            EXPECT_EQ(n.resistors.size(), size_t(crossings + 1));
        }
    }
}

// Resistance in squares between network nodes a and b: the Laplacian with b
// grounded, solved densely.
double networkSquares(const network& n, int32_t a, int32_t b)
{
    const size_t m = n.nodes.size();
    std::vector<std::vector<double>> L(m, std::vector<double>(m + 1, 0.0));
    for (const resistor& r : n.resistors) {
        const double g = 1 / r.squares;
        const size_t i = size_t(r.a), j = size_t(r.b);
        L[i][i] += g, L[j][j] += g, L[i][j] -= g, L[j][i] -= g;
    }
    L[size_t(a)][m] = 1;
    for (size_t k = 0; k < m; ++k) {
        L[size_t(b)][k] = k == size_t(b) ? 1 : 0;
    }
    L[size_t(b)][m] = 0;
    for (size_t c = 0; c < m; ++c) {
        size_t piv = c;
        for (size_t r = c + 1; r < m; ++r)
            if (std::fabs(L[r][c]) > std::fabs(L[piv][c]))
                piv = r;
        std::swap(L[c], L[piv]);
        if (L[c][c] == 0)
            return HUGE_VAL;
        for (size_t r = 0; r < m; ++r)
            if (r != c && L[r][c] != 0) {
                const double f = L[r][c] / L[c][c];
                for (size_t k = c; k <= m; ++k)
                    L[r][k] -= f * L[c][k];
            }
    }
    return L[size_t(a)][m] / L[size_t(a)][size_t(a)];
}

// Squares networks through junctions (legs hung from a node, nodes without
// ports eliminated) stay sound: every resistor positive and finite, the
// same network whichever vertex the element starts at and whichever way it
// runs, on a second call, and shifted to coordinates near the 32-bit limit,
// and the resistance between any two ports what the legs and squares give.
TEST(geom_Res, ElementNetworkJunctionsAreSound)
{
    auto box = [](double x, double y, double w, double h) {
        element e;
        e.edges = {{x, y, x + w, y, 0, -1}, {x + w, y, x + w, y + h, 0, -1}, {x + w, y + h, x, y + h, 0, -1},
                   {x, y + h, x, y, 0, -1}};
        return e;
    };
    struct Case {
        const char* name;
        double w, h;
        std::vector<port> ports;
        // Expected squares between two ports, by index.
        std::vector<std::tuple<size_t, size_t, double>> between;
    };
    // Cuts of a wire crossing the element, a T at its end, wires one unit
    // wide crossing a piece one unit wide, and legs ten decades apart from
    // the squares along a very long piece.
    const Case cases[] = {
        {"tee", 60, 10, {{0, 0, 0, 10, 0, 0, true}, {0, 10, 10, 0, 10, 1, true}, {0, 60, 0, 60, 10, 2, false}},
         {{0, 1, 1.0}, {0, 2, 5.5}}},
        {"three crossings",
         160,
         10,
         {{0, 0, 0, 0, 10, 0, false},
          {0, 40, 0, 50, 0, 1, true},
          {0, 50, 10, 40, 10, 2, true},
          {0, 80, 0, 90, 0, 3, true},
          {0, 90, 10, 80, 10, 4, true},
          {0, 120, 0, 130, 0, 5, true},
          {0, 130, 10, 120, 10, 6, true},
          {0, 160, 0, 160, 10, 7, false}},
         {{1, 2, 1.0}, {0, 7, 16.0}}},
        {"one unit wide", 9, 1, {{0, 0, 0, 0, 1, 0, false}, {0, 4, 0, 5, 0, 1, true}, {0, 5, 1, 4, 1, 2, true}}, {{1, 2, 1.0}}},
        {"decades apart",
         2e7,
         1,
         {{0, 0, 0, 0, 1, 0, false}, {0, 1e7, 0, 1e7 + 1, 0, 1, true}, {0, 1e7 + 1, 1, 1e7, 1, 2, true},
          {0, 2e7, 0, 2e7, 1, 3, false}},
         {{1, 2, 1.0}, {0, 3, 2e7}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        network first;
        std::string error;
        ASSERT_TRUE(elementNetwork(box(0, 0, c.w, c.h), c.ports, first, &error)) << error;
        for (const resistor& r : first.resistors) {
            EXPECT_NE(r.a, r.b);
            EXPECT_TRUE(std::isfinite(r.squares) && r.squares > 0) << r.squares;
            EXPECT_TRUE(std::isfinite(r.length) && std::isfinite(r.width) && r.length >= 0 && r.width >= 0);
        }
        for (const auto& [i, j, squares] : c.between)
            EXPECT_NEAR(networkSquares(first, first.portNode[i], first.portNode[j]), squares, 1e-9 * squares)
                << i << "-" << j;
        // The element at another start vertex, the other way round, and
        // moved near the 32-bit limit (its ports with it).
        const double far = 2147483647.0 - c.w;
        std::vector<port> moved = c.ports;
        for (port& p : moved) {
            p.x0 += far, p.x1 += far;
            p.y0 += far, p.y1 += far;
        }
        element turned = box(0, 0, c.w, c.h), reversed = turned;
        std::rotate(turned.edges.begin(), turned.edges.begin() + 1, turned.edges.end());
        std::reverse(reversed.edges.begin(), reversed.edges.end());
        for (edge& g : reversed.edges) {
            std::swap(g.x0, g.x1);
            std::swap(g.y0, g.y1);
        }
        const std::pair<element, const std::vector<port>*> variants[] = {
            {box(0, 0, c.w, c.h), &c.ports}, {turned, &c.ports}, {reversed, &c.ports}, {box(far, far, c.w, c.h), &moved}};
        for (const auto& [e, ports] : variants) {
            network n;
            ASSERT_TRUE(elementNetwork(e, *ports, n, &error)) << error;
            ASSERT_EQ(n.nodes.size(), first.nodes.size());
            ASSERT_EQ(n.resistors.size(), first.resistors.size());
            EXPECT_EQ(n.portNode, first.portNode);
            EXPECT_EQ(n.fat, first.fat);
            for (size_t k = 0; k < n.resistors.size(); ++k) {
                EXPECT_EQ(n.resistors[k].a, first.resistors[k].a);
                EXPECT_EQ(n.resistors[k].b, first.resistors[k].b);
                EXPECT_NEAR(n.resistors[k].squares, first.resistors[k].squares, 1e-6 * first.resistors[k].squares);
            }
            for (size_t k = 0; k < n.area.size(); ++k)
                EXPECT_NEAR(n.area[k], first.area[k], 1e-6 * c.w * c.h);
        }
        // The grid solution far out shares area and boundary as it does
        // near the origin.
        network nearField, farField;
        if (c.w < 1000 && elementField(box(0, 0, c.w, c.h), c.ports, 4, 200000, nearField, nullptr)) {
            ASSERT_TRUE(elementField(box(far, far, c.w, c.h), moved, 4, 200000, farField, &error)) << error;
            ASSERT_EQ(farField.area.size(), nearField.area.size());
            for (size_t k = 0; k < nearField.area.size(); ++k) {
                EXPECT_NEAR(farField.area[k], nearField.area[k], 1e-6 * c.w * c.h);
                EXPECT_NEAR(farField.perimeter[k], nearField.perimeter[k], 1e-6 * c.w);
            }
        }
    }
}

// The grid's matrix against the same grid solved here another way: the
// full Laplacian of cells and terminals reduced to the terminals (Kron).
TEST(geom_Res, RelaxMatchesAnIndependentSolveOfItsGrid)
{
    relax r;
    r.setBoundary({{0, 0}, {6, 0}, {6, 4}, {0, 4}});
    r.addEdgeTerminal({0, 0}, {0, 4}, 7);
    r.addEdgeTerminal({6, 1}, {6, 3}, 3);
    r.addAreaTerminal(2, 2, 3, 3, 5);
    r.addLineTerminal(4.5, 0.5, 9);
    r.addLineTerminal(50, 50, 4); // off the conductor: touches nothing
    std::vector<std::vector<double>> g;
    ASSERT_TRUE(r.conductances({7, 3, 5, 9, 4}, 1.0, 1000, g));
    EXPECT_EQ(r.cells(), 24);

    // Nodes: 4 terminals, then the 22 free cells.
    const int nt = 4;
    auto fixedTerm = [](int c, int row) { return c == 2 && row == 2 ? 2 : (c == 4 && row == 0 ? 3 : -1); };
    std::vector<int> id(24);
    int n = nt;
    for (int row = 0; row < 4; ++row)
        for (int c = 0; c < 6; ++c)
            id[size_t(row * 6 + c)] = fixedTerm(c, row) >= 0 ? fixedTerm(c, row) : n++;
    std::vector<std::vector<double>> L(size_t(n), std::vector<double>(size_t(n), 0.0));
    auto join = [&](int a, int b, double w) {
        if (a == b)
            return;
        L[size_t(a)][size_t(a)] += w;
        L[size_t(b)][size_t(b)] += w;
        L[size_t(a)][size_t(b)] -= w;
        L[size_t(b)][size_t(a)] -= w;
    };
    for (int row = 0; row < 4; ++row)
        for (int c = 0; c < 6; ++c) {
            int a = id[size_t(row * 6 + c)];
            if (c + 1 < 6)
                join(a, id[size_t(row * 6 + c + 1)], 1);
            if (row + 1 < 4)
                join(a, id[size_t((row + 1) * 6 + c)], 1);
            if (c == 0)
                join(a, 0, 2); // half a cell to the left edge
            if (c == 5 && (row == 1 || row == 2))
                join(a, 1, 2);
        }
    // Eliminate the free cells one by one (Gaussian elimination on L).
    for (int k = n - 1; k >= nt; --k) {
        double p = L[size_t(k)][size_t(k)];
        for (int i = 0; i < k; ++i) {
            double f = L[size_t(i)][size_t(k)] / p;
            if (f == 0)
                continue;
            for (int j = 0; j < k; ++j)
                L[size_t(i)][size_t(j)] -= f * L[size_t(k)][size_t(j)];
        }
    }
    for (int i = 0; i < nt; ++i) {
        double rowSum = 0;
        for (int j = 0; j < nt; ++j) {
            EXPECT_NEAR(g[size_t(i)][size_t(j)], L[size_t(i)][size_t(j)], 1e-9) << i << "," << j;
            EXPECT_NEAR(g[size_t(i)][size_t(j)], g[size_t(j)][size_t(i)], 1e-9);
            rowSum += g[size_t(i)][size_t(j)];
        }
        EXPECT_NEAR(rowSum, 0, 1e-9);
        EXPECT_GT(g[size_t(i)][size_t(i)], 0);
        EXPECT_EQ(g[size_t(i)][4], 0);
    }
    EXPECT_EQ(g[4][4], 0);
    EXPECT_FALSE(r.conductances({7, 3}, 0.01, 1000, g)) << "beyond the cell limit";
    EXPECT_FALSE(r.conductances({7, 3}, 0, 1000, g));
}

// Columns solved on 8 threads give the bits of 1 thread.
TEST(geom_Res, RelaxSameForOneAndEightThreads)
{
    auto solve = [](int threads) {
        relax r;
        r.setBoundary({{0, 0}, {300, 0}, {300, 100}, {200, 100}, {200, 300}, {0, 300}});
        r.addHole({{50, 50}, {100, 50}, {100, 100}, {50, 100}});
        for (int i = 0; i < 10; ++i)
            r.addAreaTerminal(20 + 25 * i, 10, 30 + 25 * i, 20, i);
        r.addEdgeTerminal({0, 300}, {200, 300}, 10);
        r.setThreads(threads);
        std::vector<std::vector<double>> g;
        std::vector<int32_t> ids;
        for (int i = 0; i <= 10; ++i)
            ids.push_back(i);
        EXPECT_TRUE(r.conductances(ids, 5, 200000, g));
        return g;
    };
    EXPECT_EQ(solve(1), solve(8));
}

TEST(geom_Res, MaxCouplings)
{
    EXPECT_TRUE(maxCouplings({}).empty());
    EXPECT_EQ(maxCouplings({{2, -1, -0.5}, {-1, 1, 0}, {-0.5, 0.2, 0.5}}), (std::vector<double>{1, 1, 0.5}));
    EXPECT_EQ(maxCouplings({{3, 0}, {0, 0}}), (std::vector<double>{0, 0}));
}
