// Field solving of whole polygons: an L bend against its known corner
// resistance, random Manhattan conductors against a pixel-grid Laplace solve
// written here, and the cases in which the solver declines.

#include <array>
#include <climits>
#include <random>
#include <tuple>

#include "resx_support.h"

namespace {

resx::subnode edgeTerminal(int x0, int y0, int x1, int y1)
{
    resx::subnode s;
    s.kind = resx::deviceEdgeKind;
    s.p0 = {x0, y0};
    s.p1 = {x1, y1};
    s.box = {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
    return s;
}

// Conductor boxes and terminal boxes in units of a grid.
struct turnedLayout {
    std::vector<std::array<int, 4>> boxes, terms;
};

class resField : public resFixture {
protected:
    resField() { ex.conductors.push_back({nullptr, 1.0, 0, 0, "M1", "", ""}); }

    // A polygon of net "F" with the given subnodes, fractured with its
    // device edges as terminals.
    resx::polygon& fractured(std::vector<int32_t> xs, std::vector<int32_t> ys, std::vector<resx::subnode> subs)
    {
        resx::polygon p;
        p.conductor = 0;
        p.net = "F";
        p.xs = std::move(xs);
        p.ys = std::move(ys);
        for (resx::subnode& s : subs) {
            s.polygon = int32_t(ex.polygons.size());
            p.subnodes.push_back(int32_t(ex.subnodes.size()));
            ex.subnodes.push_back(s);
        }
        ex.polygons.push_back(std::move(p));
        resx::polygon& poly = ex.polygons.back();
        geom::res::fracture fr;
        std::vector<geom::res::point> outline;
        for (size_t i = 0; i < poly.xs.size(); ++i)
            outline.push_back({poly.xs[i], poly.ys[i]});
        fr.setBoundary(outline);
        for (int32_t g : poly.subnodes) {
            const resx::subnode& s = ex.subnodes[size_t(g)];
            if (s.kind == resx::deviceEdgeKind)
                fr.addTerminal({s.p0.x, s.p0.y}, {s.p1.x, s.p1.y}, g);
        }
        EXPECT_EQ(fr.run(), 0) << fr.error();
        poly.elements = fr.elements();
        return poly;
    }

    // Squares between the first two subnodes of the polygon's network.
    double squares(const resx::polygon& poly)
    {
        resx::netNetwork n;
        for (const resx::rnode& r : poly.nodes) {
            resx::netNode node;
            node.x = r.x;
            node.y = r.y;
            n.nodes.push_back(node);
        }
        for (const resx::rres& r : poly.resistors) {
            resx::netRes res;
            res.a = r.a;
            res.b = r.b;
            res.ohms = r.squares;
            n.resistors.push_back(res);
        }
        return ex.nodeResistance(n, poly.nodeOfSubnode[0], poly.nodeOfSubnode[1]);
    }

    // Squares read by a whole run between two device terminals of a layout
    // of unit boxes (net "A"), and whether its polygon was field solved whole.
    double runSquares(const turnedLayout& t, size_t from, size_t to, bool& fieldSolved)
    {
        const int unit = 1000;
        resReset();
        geomBegin(cv);
        std::vector<namedPart> parts, terms;
        for (const auto& b : t.boxes)
            parts.push_back(boxPart(b[0] * unit, b[1] * unit, b[2] * unit, b[3] * unit, "A"));
        for (size_t k : {from, to}) {
            const auto& b = t.terms[k];
            terms.push_back(boxPart(b[0] * unit, b[1] * unit, b[2] * unit, b[3] * unit));
        }
        drcEdgeFile* metal = netFile(parts, m1);
        drcEdgeFile* term = netFile(terms, dev);
        EXPECT_TRUE(resConductor(metal, 1.0, nullptr, nullptr, 0, 0));
        resDevice(metal, term);
        EXPECT_EQ(resExtract(nullptr, false, false, false), 2);
        fieldSolved = ex.polygons.size() == 1 && ex.polygons[0].fieldSolved;
        const auto& a = t.terms[from];
        const auto& b = t.terms[to];
        return resPointResistance("A", (a[0] + a[2]) / 2.0, (a[1] + a[3]) / 2.0, (b[0] + b[2]) / 2.0,
                                  (b[1] + b[3]) / 2.0);
    }
};

TEST_F(resField, LBendIsItsArmsAndAboutHalfASquareForTheCorner)
{
    // Unit width 1000: a 4-square arm, the corner square, a 5-square arm.
    resx::polygon& poly = fractured({0, 5000, 5000, 4000, 4000, 0}, {0, 0, 6000, 6000, 1000, 1000},
                                    {edgeTerminal(0, 1000, 0, 0), edgeTerminal(5000, 6000, 4000, 6000)});
    ASSERT_TRUE(ex.fieldNetwork(poly, 2.0));
    EXPECT_TRUE(poly.fieldSolved);
    ASSERT_EQ(poly.nodes.size(), 2u);
    ASSERT_EQ(poly.resistors.size(), 1u);
    const resx::rres& r = poly.resistors[0];
    EXPECT_EQ(r.element, -1);
    EXPECT_NEAR(r.width * r.squares, r.length, 1e-9 * r.length);
    EXPECT_DOUBLE_EQ(r.ohms, 2.0 * r.squares);
    EXPECT_NEAR(r.squares, 4 + 5 + 0.56, 0.02 * (4 + 5 + 0.56));
    // Area and boundary are handed out whole.
    EXPECT_NEAR(poly.nodes[0].area + poly.nodes[1].area, 5000.0 * 1000 + 1000.0 * 5000, 1.0);
}

// Resistance in squares between two terminals of a conductor made of unit
// boxes (x0, y0, x1, y1 in units), by finite differences on k x k pixels per
// unit. A terminal is a box beside the conductor; it contacts every pixel
// face that the two share, half a pixel beyond the conductor.
double pixelSquares(const std::vector<std::array<int, 4>>& boxes, const std::array<int, 4>& from,
                    const std::array<int, 4>& to, int k)
{
    int ux = 0, uy = 0;
    for (const auto& b : boxes) {
        ux = std::max(ux, b[2]);
        uy = std::max(uy, b[3]);
    }
    const int cols = ux * k, rows = uy * k;
    auto inBox = [k](const std::array<int, 4>& b, int px, int py) {
        return px >= b[0] * k && px < b[2] * k && py >= b[1] * k && py < b[3] * k;
    };
    std::vector<int> id(size_t(cols) * size_t(rows), -1);
    int n = 0;
    for (int x = 0; x < cols; ++x)
        for (int y = 0; y < rows; ++y)
            for (const auto& b : boxes)
                if (inBox(b, x, y)) {
                    id[size_t(x) * size_t(rows) + size_t(y)] = n++;
                    break;
                }
    auto at = [&](int x, int y) { return x < 0 || y < 0 || x >= cols || y >= rows ? -1 : id[size_t(x) * size_t(rows) + size_t(y)]; };
    std::vector<double> diag(size_t(n), 0.0), rhs(size_t(n), 0.0), toTerm(size_t(n), 0.0);
    std::vector<std::vector<int>> nb(static_cast<size_t>(n));
    const int dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
    for (int x = 0; x < cols; ++x)
        for (int y = 0; y < rows; ++y) {
            const int i = at(x, y);
            if (i < 0)
                continue;
            for (int d = 0; d < 4; ++d) {
                const int j = at(x + dx[d], y + dy[d]);
                if (j >= 0) {
                    nb[size_t(i)].push_back(j);
                    diag[size_t(i)] += 1;
                } else if (inBox(from, x + dx[d], y + dy[d])) {
                    diag[size_t(i)] += 2;
                    rhs[size_t(i)] += 2;
                    toTerm[size_t(i)] += 2;
                } else if (inBox(to, x + dx[d], y + dy[d])) {
                    diag[size_t(i)] += 2;
                }
            }
        }
    std::vector<double> v(static_cast<size_t>(n), 0.0), r = rhs, p = r, q(static_cast<size_t>(n));
    double rr = 0;
    for (double e : r)
        rr += e * e;
    for (int it = 0; it < 20 * n && rr > 1e-24; ++it) {
        double pq = 0;
        for (int i = 0; i < n; ++i) {
            double s = diag[size_t(i)] * p[size_t(i)];
            for (int j : nb[size_t(i)])
                s -= p[size_t(j)];
            q[size_t(i)] = s;
            pq += p[size_t(i)] * s;
        }
        const double alpha = rr / pq;
        double rrNew = 0;
        for (int i = 0; i < n; ++i) {
            v[size_t(i)] += alpha * p[size_t(i)];
            r[size_t(i)] -= alpha * q[size_t(i)];
            rrNew += r[size_t(i)] * r[size_t(i)];
        }
        for (int i = 0; i < n; ++i)
            p[size_t(i)] = r[size_t(i)] + rrNew / rr * p[size_t(i)];
        rr = rrNew;
    }
    double current = 0;
    for (int i = 0; i < n; ++i)
        current += toTerm[size_t(i)] * (1 - v[size_t(i)]);
    return 1.0 / current;
}

// The same for a column polygon (column i of width 1 and height heights[i],
// all standing on y = 0) between its left and right sides.
double pixelSquares(const std::vector<int>& heights, int k)
{
    const int m = int(heights.size());
    std::vector<std::array<int, 4>> columns;
    for (int i = 0; i < m; ++i)
        columns.push_back({i, 0, i + 1, heights[size_t(i)]});
    return pixelSquares(columns, {-1, 0, 0, heights.front()}, {m, 0, m + 1, heights.back()}, k);
}

// The outline of a column polygon (see pixelSquares) in units of `unit`:
// along y = 0, then back over the column tops, without repeated or collinear
// points.
std::vector<std::pair<int, int>> columnOutline(const std::vector<int>& heights, int unit)
{
    const int m = int(heights.size());
    std::vector<std::pair<int, int>> pts{{0, 0}, {m * unit, 0}};
    for (int i = m - 1; i >= 0; --i) {
        pts.push_back({(i + 1) * unit, heights[size_t(i)] * unit});
        pts.push_back({i * unit, heights[size_t(i)] * unit});
    }
    std::vector<std::pair<int, int>> out;
    for (size_t i = 0; i < pts.size(); ++i) {
        const auto prev = pts[(i + pts.size() - 1) % pts.size()], cur = pts[i], next = pts[(i + 1) % pts.size()];
        const long cross = long(cur.first - prev.first) * (next.second - prev.second) -
                           long(cur.second - prev.second) * (next.first - prev.first);
        if (cur != prev && cross != 0)
            out.push_back(cur);
    }
    return out;
}

std::vector<int> randomColumns(std::mt19937& rng)
{
    std::vector<int> heights(size_t(3 + rng() % 4));
    for (int& h : heights)
        h = 1 + int(rng() % 3);
    return heights;
}

std::string columnName(const std::vector<int>& heights)
{
    std::string shape;
    for (int h : heights)
        shape += std::to_string(h);
    return shape;
}

TEST_F(resField, RandomManhattanConductorsAgreeWithAPixelGrid)
{
    std::mt19937 rng(111);
    for (int trial = 0; trial < 8; ++trial) {
        resReset();
        ex.conductors.push_back({nullptr, 1.0, 0, 0, "M1", "", ""});
        const std::vector<int> heights = randomColumns(rng);
        const int unit = 1000, m = int(heights.size());
        std::vector<int32_t> xs, ys;
        for (const auto& [x, y] : columnOutline(heights, unit)) {
            xs.push_back(x);
            ys.push_back(y);
        }
        resx::polygon& poly =
            fractured(xs, ys,
                      {edgeTerminal(0, heights.front() * unit, 0, 0),
                       edgeTerminal(m * unit, 0, m * unit, heights.back() * unit)});
        ASSERT_TRUE(ex.fieldNetwork(poly, 1.0));
        const double reference = pixelSquares(heights, 12);
        EXPECT_NEAR(squares(poly), reference, 0.05 * reference) << "heights " << columnName(heights);
    }
}

// One of the eight symmetries of the square (rotations by quarter turns,
// then a mirror for the upper four) applied to unit boxes.
std::array<int, 4> turnedBox(const std::array<int, 4>& b, int symmetry)
{
    auto at = [symmetry](int x, int y) {
        if (symmetry >= 4)
            x = -x;
        for (int r = 0; r < symmetry % 4; ++r)
            std::tie(x, y) = std::pair(-y, x);
        return std::pair(x, y);
    };
    const auto [ax, ay] = at(b[0], b[1]);
    const auto [bx, by] = at(b[2], b[3]);
    return {std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
}

// The same conductors through a whole run in every orientation: device
// terminals across both ends, the resistance read between them. The first
// shapes carry stubs beside a unit bar, which squares along the bar alone
// would miss by up to a quarter; turned, the cut lines of the fracture run
// across the current and the ends enter wide elements from narrow ones.
TEST_F(resField, RandomManhattanConductorsThroughTheRun)
{
    std::mt19937 rng(222);
    std::vector<std::vector<int>> shapes{{1, 3, 3, 3, 1}, {1, 2, 1, 2, 1}, {3, 1, 1, 1, 3}, {1, 1, 1, 1, 1}};
    for (int trial = 0; trial < 40; ++trial)
        shapes.push_back(randomColumns(rng));
    const int unit = 1000;
    for (const std::vector<int>& heights : shapes) {
        const int m = int(heights.size());
        std::vector<std::array<int, 4>> columns;
        for (int i = 0; i < m; ++i)
            columns.push_back({i, 0, i + 1, heights[size_t(i)]});
        const std::array<int, 4> ends[2] = {{-1, 0, 0, heights.front()}, {m, 0, m + 1, heights.back()}};
        for (int symmetry = 0; symmetry < 8; ++symmetry) {
            SCOPED_TRACE("heights " + columnName(heights) + " symmetry " + std::to_string(symmetry));
            std::vector<std::array<int, 4>> boxes;
            int lx = INT_MAX, ly = INT_MAX;
            for (const auto& c : columns) {
                boxes.push_back(turnedBox(c, symmetry));
                lx = std::min(lx, boxes.back()[0]);
                ly = std::min(ly, boxes.back()[1]);
            }
            // Back into the first quadrant, which the pixel grid covers.
            auto shifted = [&](std::array<int, 4> b) {
                return std::array<int, 4>{b[0] - lx, b[1] - ly, b[2] - lx, b[3] - ly};
            };
            for (auto& b : boxes)
                b = shifted(b);
            const std::array<int, 4> from = shifted(turnedBox(ends[0], symmetry));
            const std::array<int, 4> to = shifted(turnedBox(ends[1], symmetry));
            resReset();
            geomBegin(cv);
            std::vector<namedPart> parts, terms;
            for (const auto& b : boxes)
                parts.push_back(boxPart(b[0] * unit, b[1] * unit, b[2] * unit, b[3] * unit, "A"));
            for (const auto& b : {from, to})
                terms.push_back(boxPart(b[0] * unit, b[1] * unit, b[2] * unit, b[3] * unit));
            drcEdgeFile* metal = netFile(parts, m1);
            drcEdgeFile* term = netFile(terms, dev);
            ASSERT_TRUE(resConductor(metal, 1.0, nullptr, nullptr, 0, 0));
            resDevice(metal, term);
            ASSERT_EQ(resExtract(nullptr, false, false, false), 2);
            const double run = resPointResistance("A", (from[0] + from[2]) / 2.0, (from[1] + from[3]) / 2.0,
                                                  (to[0] + to[2]) / 2.0, (to[1] + to[3]) / 2.0);
            const double pixel = pixelSquares(boxes, from, to, 12);
            EXPECT_NEAR(run, pixel, 0.05 * pixel);
        }
    }
}

// Branched wires through a whole run, against the pixel grid. Squares read a
// branch as wide as the wire about 0.14 squares high where current passes
// it, which a wire of a few squares or more can carry: such wires, and long
// ones with many branches, stay on squares, and so does a T on a vertical
// wire, whose junction the fracture cuts across. A stub wider than the wire
// beside a short bar, and a narrow wire entering a wide block, are solved on
// the field grid.
TEST_F(resField, BranchedWiresThroughTheRun)
{
    struct Case {
        const char* name;
        std::vector<std::array<int, 4>> boxes, terms;
        size_t from, to;
        bool fieldSolved;
        double tolerance;
    };
    const std::vector<std::array<int, 4>> comb{{0, 0, 10, 1}, {2, 1, 3, 5}, {7, 1, 8, 5}};
    const std::vector<std::array<int, 4>> combTerms{{-1, 0, 0, 1}, {10, 0, 11, 1}, {2, 5, 3, 6}, {7, 5, 8, 6}};
    const std::vector<std::array<int, 4>> spine{{0, 0, 40, 1},   {3, 1, 4, 11},   {9, 1, 10, 11},
                                                {15, 1, 16, 11}, {21, 1, 22, 11}, {27, 1, 28, 11},
                                                {33, 1, 34, 11}};
    const std::vector<std::array<int, 4>> spineTerms{{-1, 0, 0, 1}, {40, 0, 41, 1}, {33, 11, 34, 12}};
    const std::vector<std::array<int, 4>> tee{{0, 0, 1, 10}, {1, 4, 6, 5}};
    const std::vector<std::array<int, 4>> teeTerms{{0, -1, 1, 0}, {0, 10, 1, 11}, {6, 4, 7, 5}};
    const Case cases[] = {
        {"stub beside a wire", {{0, 0, 9, 1}, {4, 1, 5, 3}}, {{-1, 0, 0, 1}, {9, 0, 10, 1}}, 0, 1, false, 0.02},
        {"comb end to end", comb, combTerms, 0, 1, false, 0.035},
        {"comb end to finger", comb, combTerms, 0, 3, false, 0.01},
        {"spine end to end", spine, spineTerms, 0, 1, false, 0.025},
        {"spine end to finger", spine, spineTerms, 0, 2, false, 0.02},
        {"wide stub beside a short bar", {{0, 0, 5, 1}, {1, 1, 4, 2}}, {{-1, 0, 0, 1}, {5, 0, 6, 1}}, 0, 1, true,
         0.01},
        // The fracture cuts across a vertical wire: its junction with a
        // branch is one element along the branch.
        {"T on a vertical wire, along the wire", tee, teeTerms, 0, 1, false, 0.02},
        {"T on a vertical wire, into the branch", tee, teeTerms, 0, 2, false, 0.01},
        {"narrow wire into a wide block", {{0, 1, 4, 2}, {4, 0, 8, 3}}, {{-1, 1, 0, 2}, {8, 0, 9, 3}}, 0, 1, true,
         0.01},
        {"narrow wire up into a wide block", {{1, 0, 2, 4}, {0, 4, 3, 8}}, {{1, -1, 2, 0}, {0, 8, 3, 9}}, 0, 1, true,
         0.01},
        {"narrow wire into a block's corner", {{0, 0, 1, 4}, {0, 4, 4, 8}}, {{0, -1, 1, 0}, {0, 8, 4, 9}}, 0, 1, true,
         0.01},
    };
    const int unit = 1000;
    auto parts = [&](const std::vector<std::array<int, 4>>& boxes, const char* net) {
        std::vector<namedPart> out;
        for (const auto& b : boxes)
            out.push_back(boxPart(b[0] * unit, b[1] * unit, b[2] * unit, b[3] * unit, net));
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resReset();
        geomBegin(cv);
        drcEdgeFile* metal = netFile(parts(c.boxes, "A"), m1);
        drcEdgeFile* term = netFile(parts(c.terms, ""), dev);
        ASSERT_TRUE(resConductor(metal, 1.0, nullptr, nullptr, 0, 0));
        resDevice(metal, term);
        ASSERT_EQ(resExtract(nullptr, false, false, false), int(c.terms.size()));
        ASSERT_EQ(ex.polygons.size(), 1u);
        EXPECT_EQ(ex.polygons[0].fieldSolved, c.fieldSolved);
        const auto& a = c.terms[c.from];
        const auto& b = c.terms[c.to];
        const double run = resPointResistance("A", (a[0] + a[2]) / 2.0, (a[1] + a[3]) / 2.0, (b[0] + b[2]) / 2.0,
                                              (b[1] + b[3]) / 2.0);
        const double pixel = pixelSquares(c.boxes, a, b, 12);
        EXPECT_NEAR(run, pixel, c.tolerance * pixel);
    }
}


// Three fingers a width apart on a bar of eight squares: fat, and solved
// whole on the field grid within 1% of the pixel grid. Solved element by
// element instead (when the polygon is declined whole), the grid would hold
// each finger's cut at one potential along the bar and read 6% low, so the
// bar keeps its squares network.
TEST_F(resField, CombNotSolvedWholeKeepsItsSquares)
{
    std::vector<std::array<int, 4>> boxes{{0, 0, 8, 1}};
    std::vector<int32_t> xs{0, 8000, 8000}, ys{0, 0, 1000};
    for (int bx : {5, 3, 1}) {
        boxes.push_back({bx, 1, bx + 1, 3});
        for (auto [x, y] : {std::pair(bx + 1, 1), {bx + 1, 3}, {bx, 3}, {bx, 1}}) {
            xs.push_back(x * 1000);
            ys.push_back(y * 1000);
        }
    }
    xs.push_back(0);
    ys.push_back(1000);
    auto comb = [&]() -> resx::polygon& {
        return fractured(xs, ys, {edgeTerminal(0, 1000, 0, 0), edgeTerminal(8000, 0, 8000, 1000)});
    };
    const double pixel = pixelSquares(boxes, {-1, 0, 0, 1}, {8, 0, 9, 1}, 12);
    resx::polygon& whole = comb();
    ASSERT_TRUE(ex.fieldNetwork(whole, 1.0));
    EXPECT_NEAR(squares(whole), pixel, 0.01 * pixel);

    resx::polygon& poly = comb();
    size_t cuts = 0;
    for (const geom::res::element& e : poly.elements)
        for (const geom::res::edge& g : e.edges)
            if (g.type == 2)
                cuts = std::max(cuts, size_t(g.id) + 1);
    ASSERT_EQ(cuts, 3u);
    ASSERT_TRUE(ex.buildNetwork(poly, cuts, 1.0, false, nullptr));
    const double bySquares = squares(poly);
    int solved = 0;
    EXPECT_TRUE(ex.buildNetwork(poly, cuts, 1.0, true, &solved));
    EXPECT_EQ(solved, 0);
    EXPECT_DOUBLE_EQ(squares(poly), bySquares);
    EXPECT_NEAR(bySquares, pixel, 0.06 * pixel);
}

TEST_F(resField, DeclinesAndWeakCouplings)
{
    // One subnode: declined before any solve.
    resx::polygon& one = fractured({0, 4000, 4000, 0}, {0, 0, 1000, 1000}, {edgeTerminal(0, 1000, 0, 0)});
    EXPECT_FALSE(ex.fieldNetwork(one, 1.0));
    // A 45-degree edge, a slanted device edge, and field solving turned off.
    resx::polygon& slanted = fractured({0, 4000, 5000, 0}, {0, 0, 1000, 1000},
                                       {edgeTerminal(0, 1000, 0, 0), edgeTerminal(4000, 0, 5000, 1000)});
    EXPECT_FALSE(ex.fieldNetwork(slanted, 1.0));
    resx::polygon& bar = fractured({0, 4000, 4000, 0}, {0, 0, 1000, 1000},
                                   {edgeTerminal(0, 1000, 0, 0), edgeTerminal(4000, 0, 4000, 1000)});
    resFieldSolve(0, 8.0);
    EXPECT_FALSE(ex.fieldNetwork(bar, 1.0));
    EXPECT_TRUE(bar.nodes.empty());
    resFieldSolve(200000, 8.0);

    // Very many subnodes for the cell limit: the terminal matrix would
    // outgrow the grid, so the polygon is declined before any solve; fewer
    // on the same grid are solved.
    resFieldSolve(3000, 40.0);
    auto crowded = [&](int pins) -> resx::polygon& {
        std::vector<resx::subnode> subs{edgeTerminal(0, 1000, 0, 0), edgeTerminal(4000, 3000, 4000, 4000)};
        for (int i = 0; i < pins; ++i) {
            resx::subnode pin;
            pin.kind = resx::pinKind;
            const int x = 1050 + 100 * (i % 20), y = 550 + 200 * (i / 20);
            pin.box = {x, y, x, y};
            subs.push_back(pin);
        }
        return fractured({0, 4000, 4000, 0}, {0, 0, 4000, 4000}, subs);
    };
    resx::polygon& many = crowded(218);
    EXPECT_FALSE(ex.fieldNetwork(many, 1.0));
    EXPECT_TRUE(many.nodes.empty());
    EXPECT_TRUE(ex.fieldNetwork(crowded(8), 1.0));
    // The per-element solving keeps the same guard: the crowded element
    // keeps its fat squares network, the sparse one is field solved.
    for (const auto& [pins, solved] : {std::pair(218, 0), std::pair(8, 1)}) {
        resx::polygon& poly = crowded(pins);
        int count = 0;
        EXPECT_EQ(ex.buildNetwork(poly, 0, 1.0, true, &count), solved == 0) << pins << " pins";
        EXPECT_EQ(count, solved) << pins << " pins";
        EXPECT_FALSE(poly.resistors.empty()) << pins << " pins";
    }
    resFieldSolve(200000, 8.0);

    // Three terminals along a long bar, the middle one a contact across its
    // whole width: the outer two couple only through it and get no direct
    // resistor. A fourth terminal beyond the end touches nothing and joins
    // the nearest connected one.
    resx::subnode a, b, c, off;
    a.kind = c.kind = off.kind = resx::pinKind;
    b.kind = resx::viaKind;
    a.box = {500, 500, 500, 500};
    b.box = {19500, 0, 20500, 1000};
    c.box = {39500, 500, 39500, 500};
    off.box = {45000, 500, 45000, 500};
    resx::polygon& chain = fractured({0, 40000, 40000, 0}, {0, 0, 1000, 1000}, {a, b, c, off});
    ASSERT_TRUE(ex.fieldNetwork(chain, 1.0));
    ASSERT_EQ(chain.nodes.size(), 3u);
    EXPECT_EQ(chain.nodeOfSubnode, (std::vector<int32_t>{0, 1, 2, 2}));
    EXPECT_EQ(chain.nodes[2].subnodes, (std::vector<int32_t>{chain.subnodes[2], chain.subnodes[3]}));
    ASSERT_EQ(chain.resistors.size(), 2u);
    EXPECT_EQ(std::pair(chain.resistors[0].a, chain.resistors[0].b), std::pair(0, 1));
    EXPECT_EQ(std::pair(chain.resistors[1].a, chain.resistors[1].b), std::pair(1, 2));
    EXPECT_NEAR(chain.resistors[0].squares, 19.0, 0.05 * 19.0);
}

// A via box across most of a bar between its two ends: the ends couple
// only through the gap beside it, far more weakly than either couples to the
// via. That coupling stays as a resistor when it reaches a ten-thousandth of
// the smaller self-conductance; weaker, the ends join through the via only.
// The two via lengths put it just either side of that bound (1.3e-4 and
// 0.96e-4 of it), so a bound ten times off fails.
TEST_F(resField, WeakCouplingsAboveATenThousandthStay)
{
    for (const auto& [length, kept] : {std::pair(1300, true), std::pair(1400, false)}) {
        SCOPED_TRACE(length);
        resReset();
        ex.conductors.push_back({nullptr, 1.0, 0, 0, "M1", "", ""});
        const resx::ibox via{10000 - length / 2, 0, 10000 + length / 2, 600};
        // The solver's own matrix for the same terminals and grid step.
        geom::res::relax r;
        r.setBoundary({{0, 0}, {20000, 0}, {20000, 1000}, {0, 1000}});
        r.addEdgeTerminal({0, 1000}, {0, 0}, 0);
        r.addAreaTerminal(via.x0, via.y0, via.x1, via.y1, 1);
        r.addEdgeTerminal({20000, 0}, {20000, 1000}, 2);
        std::vector<std::vector<double>> g;
        ASSERT_TRUE(r.conductances({0, 1, 2}, 1000 / 8.0, 200000, g));
        const double ends = -g[0][2];
        ASSERT_GT(ends, 0.0);
        ASSERT_LT(ends, -g[0][1]);
        ASSERT_LT(ends, -g[1][2]);
        ASSERT_EQ(ends >= 1e-4 * std::min(g[0][0], g[2][2]), kept);

        resx::subnode cut;
        cut.kind = resx::viaKind;
        cut.box = via;
        resx::polygon& poly = fractured({0, 20000, 20000, 0}, {0, 0, 1000, 1000},
                                        {edgeTerminal(0, 1000, 0, 0), cut, edgeTerminal(20000, 0, 20000, 1000)});
        ASSERT_TRUE(ex.fieldNetwork(poly, 1.0));
        ASSERT_EQ(poly.nodeOfSubnode, (std::vector<int32_t>{0, 1, 2}));
        std::vector<std::pair<int, int>> pairs;
        for (const resx::rres& res : poly.resistors) {
            pairs.push_back({res.a, res.b});
            if (res.a == 0 && res.b == 2) {
                EXPECT_NEAR(res.squares, 1 / ends, 1e-9 / ends);
            }
        }
        std::vector<std::pair<int, int>> expected{{0, 1}, {1, 2}};
        if (kept)
            expected.insert(expected.begin() + 1, {0, 2});
        EXPECT_EQ(pairs, expected);
    }
}

TEST(resMaxCouplings, StrongestNegatedOffDiagonal)
{
    EXPECT_TRUE(geom::res::maxCouplings({}).empty());
    EXPECT_EQ(geom::res::maxCouplings({{2, -1.5, -0.5}, {-1.5, 1.5, 0}, {-0.5, 0.3, 0.2}}),
              (std::vector<double>{1.5, 1.5, 0.5}));
    EXPECT_EQ(geom::res::maxCouplings({{1}}), (std::vector<double>{0}));
}


// A layout turned by one of the eight symmetries, moved back into the first
// quadrant.
turnedLayout turnLayout(const std::vector<std::array<int, 4>>& boxes, const std::vector<std::array<int, 4>>& terms,
                        int symmetry)
{
    turnedLayout out;
    int lx = INT_MAX, ly = INT_MAX;
    for (const auto& b : boxes) {
        out.boxes.push_back(turnedBox(b, symmetry));
        lx = std::min(lx, out.boxes.back()[0]);
        ly = std::min(ly, out.boxes.back()[1]);
    }
    for (const auto& b : terms)
        out.terms.push_back(turnedBox(b, symmetry));
    for (auto* list : {&out.boxes, &out.terms})
        for (auto& b : *list)
            b = {b[0] - lx, b[1] - ly, b[2] - lx, b[3] - ly};
    return out;
}

// A wire one unit wide joining a bar W wide and L long from its side at p,
// h long, in every orientation: read from the bar's left end into the wire
// and from the wire on to the bar's right end, against the pixel grid. Where
// the fracture's lines run along the bar the wire's piece carries on under
// the bar, whose cut then lies along its side longer than it is wide;
// across, the wire's cut lies on the bar's side narrower than the bar. Both
// put squares out by up to double.
TEST_F(resField, NarrowWireIntoTheSideOfAWideOne)
{
    struct Case {
        int length, width, at, wire;
    } cases[] = {{6, 4, 0, 1}, {3, 2, 1, 3}, {6, 2, 2, 1}, {12, 4, 5, 1}, {5, 3, 4, 2}};
    for (const Case& c : cases) {
        const std::vector<std::array<int, 4>> boxes{{0, 0, c.length, c.width},
                                                    {c.at, c.width, c.at + 1, c.width + c.wire}};
        const std::vector<std::array<int, 4>> terms{{-1, 0, 0, c.width},
                                                    {c.at, c.width + c.wire, c.at + 1, c.width + c.wire + 1},
                                                    {c.length, 0, c.length + 1, c.width}};
        for (const auto& [from, to] : {std::pair(0, 1), std::pair(1, 2)})
            for (int symmetry = 0; symmetry < 8; ++symmetry) {
                SCOPED_TRACE("bar " + std::to_string(c.length) + "x" + std::to_string(c.width) + ", wire at " +
                             std::to_string(c.at) + " " + std::to_string(c.wire) + " long, terminals " +
                             std::to_string(from) + "-" + std::to_string(to) + ", symmetry " +
                             std::to_string(symmetry));
                const turnedLayout t = turnLayout(boxes, terms, symmetry);
                bool whole = false;
                const double run = runSquares(t, size_t(from), size_t(to), whole);
                const double pixel = pixelSquares(t.boxes, t.terms[size_t(from)], t.terms[size_t(to)], 12);
                EXPECT_NEAR(run, pixel, 0.05 * pixel);
            }
    }
    // A long wire off a long bar twice its width stays on squares.
    const std::vector<std::array<int, 4>> boxes{{0, 0, 40, 2}, {20, 2, 21, 22}};
    const std::vector<std::array<int, 4>> terms{{-1, 0, 0, 2}, {20, 22, 21, 23}};
    for (int symmetry : {0, 1}) {
        SCOPED_TRACE(symmetry);
        const turnedLayout t = turnLayout(boxes, terms, symmetry);
        bool whole = true;
        const double run = runSquares(t, 0, 1, whole);
        EXPECT_FALSE(whole);
        const double pixel = pixelSquares(t.boxes, t.terms[0], t.terms[1], 12);
        EXPECT_NEAR(run, pixel, 0.05 * pixel);
    }
}

// Random small Manhattan conductors: the union of a few random rectangles on
// a 6 x 6 grid, connected through sides (no cells meeting at a corner only),
// with terminals across the lowest run of the leftmost column's side and of
// the rightmost's, in every orientation, against the pixel grid.
TEST_F(resField, RandomRectangleUnionsThroughTheRun)
{
    std::mt19937 rng(333);
    const int size = 6;
    int shapes = 0;
    while (shapes < 40) {
        std::vector<std::array<int, 4>> boxes(size_t(2 + rng() % 3));
        std::vector<char> cell(size * size, 0);
        auto filled = [&](int x, int y) { return x >= 0 && y >= 0 && x < size && y < size && cell[size_t(x * size + y)]; };
        for (auto& b : boxes) {
            const int x0 = int(rng() % size), y0 = int(rng() % size);
            b = {x0, y0, x0 + 1 + int(rng() % unsigned(size - x0)), y0 + 1 + int(rng() % unsigned(size - y0))};
            for (int x = b[0]; x < b[2]; ++x)
                for (int y = b[1]; y < b[3]; ++y)
                    cell[size_t(x * size + y)] = 1;
        }
        bool pinched = false;
        for (int x = 0; x + 1 < size; ++x)
            for (int y = 0; y + 1 < size; ++y)
                pinched |= filled(x, y) == filled(x + 1, y + 1) && filled(x + 1, y) == filled(x, y + 1) &&
                           filled(x, y) != filled(x + 1, y);
        // Connected through sides: a flood from the first filled cell.
        std::vector<char> seen(cell.size(), 0);
        std::vector<std::pair<int, int>> stack;
        int total = 0, reached = 0;
        for (int x = 0; x < size; ++x)
            for (int y = 0; y < size; ++y)
                if (filled(x, y)) {
                    ++total;
                    if (stack.empty() && !reached) {
                        stack.push_back({x, y});
                        seen[size_t(x * size + y)] = 1;
                        ++reached;
                    }
                }
        while (!stack.empty()) {
            const auto [x, y] = stack.back();
            stack.pop_back();
            for (const auto& [nx, ny] : {std::pair(x + 1, y), {x - 1, y}, {x, y + 1}, {x, y - 1}})
                if (filled(nx, ny) && !seen[size_t(nx * size + ny)]) {
                    seen[size_t(nx * size + ny)] = 1;
                    ++reached;
                    stack.push_back({nx, ny});
                }
        }
        int xlo = size, xhi = -1;
        for (int x = 0; x < size; ++x)
            for (int y = 0; y < size; ++y)
                if (filled(x, y)) {
                    xlo = std::min(xlo, x);
                    xhi = std::max(xhi, x);
                }
        if (pinched || reached != total || xhi == xlo)
            continue;
        ++shapes;
        // The lowest run of filled cells in a column.
        auto run = [&](int x) {
            int y0 = 0;
            while (!filled(x, y0))
                ++y0;
            int y1 = y0;
            while (filled(x, y1))
                ++y1;
            return std::pair(y0, y1);
        };
        const auto [ly0, ly1] = run(xlo);
        const auto [ry0, ry1] = run(xhi);
        const std::vector<std::array<int, 4>> terms{{xlo - 1, ly0, xlo, ly1}, {xhi + 1, ry0, xhi + 2, ry1}};
        std::string name;
        for (const auto& b : boxes) {
            name += '(';
            for (size_t k = 0; k < 4; ++k) {
                name += std::to_string(b[k]);
                name += k < 3 ? ',' : ')';
            }
        }
        for (int symmetry = 0; symmetry < 8; ++symmetry) {
            SCOPED_TRACE(name + " symmetry " + std::to_string(symmetry));
            const turnedLayout t = turnLayout(boxes, terms, symmetry);
            bool whole = false;
            const double run = runSquares(t, 0, 1, whole);
            const double pixel = pixelSquares(t.boxes, t.terms[0], t.terms[1], 12);
            EXPECT_NEAR(run, pixel, 0.05 * pixel) << (whole ? "field solved" : "squares");
        }
    }
}

} // namespace
