// Conductor polygons become resistor networks: bars against sheetRes·L/W,
// bars in series and via clusters against their sums, and the node and
// resistor records of buildNetwork itself.

#include "resx_support.h"

namespace {

class resNetwork : public resFixture {};

TEST_F(resNetwork, BarsGiveSheetResistanceTimesSquares)
{
    struct bar {
        int length, width;
    } bars[] = {{10000, 1000}, {2000, 1000}, {7000, 3000}, {500, 2000}};
    for (const bar& b : bars) {
        resReset();
        geomBegin(cv);
        drcEdgeFile* metal = netFile({boxPart(0, 0, b.length, b.width, "A")}, m1);
        drcEdgeFile* term = netFile(endTerminals(0, 0, b.length, b.width), dev);
        ASSERT_TRUE(resConductor(metal, 0.25, nullptr, nullptr, 0, 0));
        resDevice(metal, term);
        for (bool reduce : {false, true}) {
            ASSERT_EQ(resExtract(nullptr, false, reduce, false), 2);
            const double ohms = resPointResistance("A", 0, b.width / 2000.0, b.length / 1000.0, b.width / 2000.0);
            EXPECT_NEAR(ohms, 0.25 * b.length / b.width, 0.01 * 0.25 * b.length / b.width)
                << b.length << " x " << b.width << (reduce ? " reduced" : "");
        }
    }
}

TEST_F(resNetwork, SeriesBarsAndViaClustersAdd)
{
    // M1 bar 0..10 um x 1 um, a cluster of k cuts onto an M2 bar 9..30 um x
    // 2 um: 10 squares of M1 (to the cluster's middle, the via's share of
    // the overlap aside) and about 10.5 squares of M2 with ohmsPerCut/k in
    // between.
    for (int k : {1, 2, 4}) {
        resReset();
        geomBegin(cv);
        std::vector<namedPart> cuts;
        for (int i = 0; i < k; ++i)
            cuts.push_back(boxPart(9200 + (i % 2) * 400, 200 + (i / 2) * 300, 9400 + (i % 2) * 400,
                                   400 + (i / 2) * 300));
        drcEdgeFile* a = netFile({boxPart(0, 0, 10000, 1000, "N")}, m1);
        drcEdgeFile* b = netFile({boxPart(9000, 0, 30000, 2000, "N")}, m2);
        drcEdgeFile* via = netFile(cuts, v1);
        drcEdgeFile* term = netFile({boxPart(-1000, 0, 0, 1000), boxPart(30000, 0, 31000, 2000)}, dev);
        ASSERT_TRUE(resConductor(a, 0.1, nullptr, nullptr, 0, 0));
        ASSERT_TRUE(resConductor(b, 0.05, nullptr, nullptr, 0, 0));
        ASSERT_TRUE(resVia(via, a, b, 6.0));
        resDevice(a, term);
        resDevice(b, term);
        ASSERT_GT(resExtract("N", false, true, false), 0);
        ASSERT_EQ(ex.subnodes[0].cuts, k);
        const double ohms = resPointResistance("N", 0, 0.5, 30, 1);
        // Between the terminals: M1 from x = 0 to the cluster, M2 from the
        // cluster to x = 30, and the cuts in parallel.
        const double cx = (ex.subnodes[0].box.x0 + ex.subnodes[0].box.x1) / 2000.0;
        const double expected = 0.1 * cx / 1.0 + 0.05 * (30 - cx) / 2.0 + 6.0 / k;
        EXPECT_NEAR(ohms, expected, 0.03 * expected) << k << " cuts";
    }
}

// A polygon of the extractor made by hand: one rectangle with subnodes.
int handPolygon(resx::extractor& ex, std::vector<int32_t> xs, std::vector<int32_t> ys,
                const std::vector<resx::subnode>& subs)
{
    resx::polygon p;
    p.conductor = 0;
    p.net = "H";
    p.xs = std::move(xs);
    p.ys = std::move(ys);
    for (resx::subnode s : subs) {
        s.polygon = int32_t(ex.polygons.size());
        p.subnodes.push_back(int32_t(ex.subnodes.size()));
        ex.subnodes.push_back(s);
    }
    ex.polygons.push_back(p);
    return int(ex.polygons.size()) - 1;
}

resx::subnode edgeSub(int x0, int y0, int x1, int y1)
{
    resx::subnode s;
    s.kind = resx::deviceEdgeKind;
    s.p0 = {x0, y0};
    s.p1 = {x1, y1};
    s.box = {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
    return s;
}

resx::subnode pointSub(int kind, int x0, int y0, int x1, int y1)
{
    resx::subnode s;
    s.kind = kind;
    s.box = {x0, y0, x1, y1};
    s.p0 = {(x0 + x1) / 2, (y0 + y1) / 2};
    return s;
}

TEST_F(resNetwork, NodesResistorsAndSharesOfOnePolygon)
{
    ex.conductors.push_back({nullptr, 2.0, 0, 0, "M1", "", ""});
    // A bar with terminals at both ends, a zero-width via box (a point port)
    // in its middle, a pin far outside it, and an L arm that makes a cut.
    const int p = handPolygon(ex, {0, 11000, 11000, 10000, 10000, 0}, {0, 0, 5000, 5000, 1000, 1000},
                              {edgeSub(0, 1000, 0, 0), edgeSub(11000, 5000, 10000, 5000),
                               pointSub(resx::viaKind, 5000, 200, 5000, 800), pointSub(resx::pinKind, 50000, 50000,
                                                                                       50000, 50000)});
    resx::polygon& poly = ex.polygons[size_t(p)];
    resx::runCounts counts;
    ex.solvePolygon(poly, counts);
    ASSERT_EQ(poly.fractureStatus, 0) << poly.fractureError;
    EXPECT_FALSE(poly.fieldSolved);
    ASSERT_EQ(poly.nodeOfSubnode.size(), 4u);
    // Every subnode has a node; the pin outside every element has one of
    // its own and no resistor.
    const int pinNode = poly.nodeOfSubnode[3];
    ASSERT_GE(pinNode, 0);
    EXPECT_EQ(poly.nodes[size_t(pinNode)].subnodes, std::vector<int32_t>{poly.subnodes[3]});
    double area = 0, perimeter = 0;
    for (const resx::rnode& n : poly.nodes) {
        area += n.area;
        perimeter += n.perimeter;
    }
    for (const resx::rres& r : poly.resistors) {
        EXPECT_NE(r.a, r.b);
        EXPECT_NE(r.a, pinNode);
        EXPECT_NE(r.b, pinNode);
        EXPECT_DOUBLE_EQ(r.ohms, 2.0 * r.squares);
    }
    // The shares cover the polygon: its area and its boundary less the two
    // terminal edges.
    EXPECT_NEAR(area, 11000.0 * 1000 + 1000.0 * 4000, 1.0);
    EXPECT_NEAR(perimeter, 2 * (11000.0 + 5000) - 1000 - 1000, 1.0);

    // A second call gives the same nodes and resistors in the same order.
    const std::vector<resx::rnode> nodes = poly.nodes;
    const std::vector<resx::rres> resistors = poly.resistors;
    ex.solvePolygon(poly, counts);
    ASSERT_EQ(poly.nodes.size(), nodes.size());
    ASSERT_EQ(poly.resistors.size(), resistors.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        EXPECT_EQ(poly.nodes[i].subnodes, nodes[i].subnodes);
        EXPECT_DOUBLE_EQ(poly.nodes[i].x, nodes[i].x);
        EXPECT_DOUBLE_EQ(poly.nodes[i].area, nodes[i].area);
    }
    for (size_t i = 0; i < resistors.size(); ++i) {
        EXPECT_EQ(poly.resistors[i].a, resistors[i].a);
        EXPECT_EQ(poly.resistors[i].b, resistors[i].b);
        EXPECT_DOUBLE_EQ(poly.resistors[i].squares, resistors[i].squares);
    }
}

TEST_F(resNetwork, OneElementWithTwoEdgeTerminals)
{
    ex.conductors.push_back({nullptr, 3.0, 0, 0, "M1", "", ""});
    const int p = handPolygon(ex, {0, 8000, 8000, 0}, {0, 0, 1000, 1000},
                              {edgeSub(0, 1000, 0, 0), edgeSub(8000, 0, 8000, 1000)});
    resx::polygon& poly = ex.polygons[size_t(p)];
    resx::runCounts counts;
    ex.solvePolygon(poly, counts);
    ASSERT_EQ(poly.elements.size(), 1u);
    ASSERT_EQ(poly.nodes.size(), 2u);
    ASSERT_EQ(poly.resistors.size(), 1u);
    EXPECT_NEAR(poly.resistors[0].squares, 8.0, 1e-9);
    EXPECT_NEAR(poly.resistors[0].ohms, 24.0, 1e-9);
    EXPECT_EQ(poly.nodeOfSubnode, (std::vector<int32_t>{0, 1}));
    EXPECT_DOUBLE_EQ(poly.nodes[0].x, 0.0);
    EXPECT_DOUBLE_EQ(poly.nodes[0].y, 500.0);
}

// A polygon the fracture refuses is reported by its low corner and gets no
// network; the run goes on with the next.
TEST_F(resNetwork, PolygonsThatCannotBeFracturedAreReportedAndLeftOut)
{
    struct refused {
        std::vector<int32_t> xs, ys;
        std::vector<resx::subnode> subs;
        int status;
        std::string text;
    } cases[] = {
        // A bow tie.
        {{1000, 3000, 3000, 1000}, {500, 2500, 500, 1500}, {pointSub(resx::pinKind, 1100, 800, 1100, 800)},
         geom::res::fracture::crossing, "the boundary crosses itself between y 500 and 1500"},
        // A device edge across the inside of a bar.
        {{1000, 5000, 5000, 1000},
         {500, 500, 1500, 1500},
         {edgeSub(1000, 1500, 1000, 500), edgeSub(3000, 700, 3000, 1300)},
         geom::res::fracture::badTerminal,
         "terminal 1 from (3000, 700) to (3000, 1300) is not on the boundary"},
    };
    for (const refused& c : cases) {
        resReset();
        ex.conductors.push_back({nullptr, 1.0, 0, 0, "M1", "", ""});
        const int p = handPolygon(ex, c.xs, c.ys, c.subs);
        resx::polygon& poly = ex.polygons[size_t(p)];
        poly.box.x1 = 1000;
        poly.box.y1 = 500;
        resx::runCounts counts;
        log.clear();
        ex.solvePolygon(poly, counts);
        EXPECT_EQ(poly.fractureStatus, c.status);
        EXPECT_EQ(poly.fractureError, c.text);
        EXPECT_EQ(log.all(), "# WARNING: resExtract: can't fracture the M1 polygon of net H at (1000, 500): " + c.text +
                                 "\n");
        EXPECT_EQ(counts.tried, 1);
        EXPECT_EQ(counts.failed, 1);
        EXPECT_EQ(counts.fat, 0);
        EXPECT_TRUE(poly.elements.empty());
        EXPECT_TRUE(poly.nodes.empty());
        EXPECT_TRUE(poly.resistors.empty());
    }
}

} // namespace
