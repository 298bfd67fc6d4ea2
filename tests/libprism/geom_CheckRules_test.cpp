// The rule checks at the borders of their rules: corners, nets, ranges,
// restrictions, line ends, end-of-line windows, pitch, tables, enclosure
// rules, allowed sizes, lengths, neighbours, areas and the grid; the same
// calls with one and eight threads; spacing and enclosure judged by
// Boost.Geometry distances.

#include "geom_Boolean.h"
#include "geom_CheckEdges.h"
#include "geom_Net.h"
#include "geom_PolygonReporter.h"
#include "geom_SegmentSet.h"
#include "judge_Geometry.h"
#include "prism_checkSupport.h"
#include "prism_support.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <functional>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <set>

using namespace prism_test;

namespace {

using Box = std::array<int, 4>;

void addBoxes(geom_EdgeLayer& layer, std::initializer_list<Box> boxes, int firstId = 0)
{
    int id = firstId;
    for (const auto& b : boxes)
        layer.AddRect(b[0], b[1], b[2], b[3], id++);
}

std::size_t count(const std::function<void(geom_CheckReporter*)>& run)
{
    PairLog log;
    run(&log);
    return log.pairs.size();
}

} // namespace

TEST(geom_CheckRules, SpaceStretchesAndCorners)
{
    geom_Boolean engine;
    geom_EdgeLayer diagonal, facing, diamond, corner45;
    addBoxes(diagonal, {{0, 0, 10, 10}, {13, 14, 20, 20}});
    addBoxes(facing, {{0, 0, 10, 10}, {13, 2, 20, 8}});
    diamond.AddRect(0, 0, 10, 10, 0);
    int dx[] = {13, 18, 23, 18}, dy[] = {5, 0, 5, 10};
    diamond.AddPolygon(dx, dy, 4, 1);
    addBoxes(corner45, {{0, 0, 10, 10}, {14, 14, 20, 20}});

    PairLog log;
    engine.Space(&diagonal, 6, 0, nullptr, &log);
    EXPECT_EQ(log.text(), "5 10,9,10,10 13,15,13,14\n5 10,10,9,10 13,14,14,14\n");

    struct Case {
        long long flag;
        std::size_t diagonal, facing, diamond, corner45;
    };
    const Case cases[] = {
        {0, 2, 1, 2, 1},
        {0x200000000LL, 2, 0, 2, 1},   // corner
        {0x400000000LL, 2, 0, 0, 1},   // cornerA
        {0x800000000LL, 2, 0, 2, 1},   // cornerB
        {0x1000000000LL, 2, 0, 0, 1},  // cornerToCorner
        {0x2000000000LL, 0, 0, 0, 1},  // cornerToCorner45
        {0x4000000000LL, 2, 0, 0, 0},  // cornerToCornerNot45
        {0x8000000000LL, 0, 0, 2, 0},  // cornerToEdge
        {0x10000000000LL, 0, 0, 0, 0}, // cornerToEdgeA
        {0x20000000000LL, 0, 0, 2, 0}, // cornerToEdgeB
        {0x40000000000LL, 0, 1, 0, 0}, // notCorner
    };
    for (const auto& c : cases) {
        auto space = [&](const geom_EdgeLayer& l) {
            return count([&](geom_CheckReporter* r) { engine.Space(&l, 6, c.flag, nullptr, r); });
        };
        EXPECT_EQ(space(diagonal), c.diagonal) << std::hex << c.flag;
        EXPECT_EQ(space(facing), c.facing) << std::hex << c.flag;
        EXPECT_EQ(space(diamond), c.diamond) << std::hex << c.flag;
        EXPECT_EQ(space(corner45), c.corner45) << std::hex << c.flag;
    }
}

// Polygons that touch only at a corner are at distance 0: edges on one line
// that meet end to end pair there, between two squares (space, margin) and
// across the material between two holes of one polygon that touch (width,
// notch). An edge that reaches the other's side only at its end point makes
// no pair of its own: the octagon's slanted corner edges end on the via's
// line, and the via's side already pairs at 0 with the octagon's side.
TEST(geom_CheckRules, CornerContactsAndEndPointTouches)
{
    geom_Boolean engine;
    geom_EdgeLayer squares, pinched;
    addBoxes(squares, {{0, 0, 200, 200}, {200, 200, 400, 400}});
    addPart(pinched, 0, {{0, 0}, {400, 0}, {400, 400}, {0, 400}},
            {{{100, 100}, {100, 200}, {200, 200}, {200, 100}}, {{200, 200}, {200, 300}, {300, 300}, {300, 200}}});
    const std::string squarePairs = "0 200,101,200,200 200,299,200,200\n0 200,200,101,200 200,200,299,200\n";
    const std::string holePairs = "0 101,200,200,200 299,200,200,200\n0 200,200,200,101 200,200,200,299\n";
    struct Run {
        const char* name;
        std::function<void(geom_CheckReporter*)> run;
        const std::string& expected;
    };
    const Run runs[] = {
        {"Space", [&](geom_CheckReporter* r) { engine.Space(&squares, 100, 0, nullptr, r); }, squarePairs},
        {"Margin", [&](geom_CheckReporter* r) { engine.Margin(&squares, 100, 0, r); }, squarePairs},
        {"Notch", [&](geom_CheckReporter* r) { engine.Notch(&pinched, 100, 0, r); }, holePairs},
        {"Width", [&](geom_CheckReporter* r) { engine.Width(&pinched, 100, 0, nullptr, r); }, holePairs},
    };
    for (const auto& run : runs) {
        PairLog log;
        run.run(&log);
        EXPECT_EQ(log.text(), run.expected) << run.name;
    }

    // A via whose side meets a metal side end to end is enclosed by 0.
    geom_EdgeLayer metal, via;
    addBoxes(metal, {{0, 0, 100, 100}});
    addBoxes(via, {{100, 0, 140, 30}}, 1);
    PairLog touching;
    engine.Enclose(&metal, &via, 50, 0, nullptr, nullptr, &touching);
    EXPECT_EQ(touching.text(), "0 51,0,100,0 100,0,140,0\n");

    geom_EdgeLayer octagon, flush;
    const int ox[] = {30, 360, 390, 390, 360, 30, 0, 0}, oy[] = {0, 0, 30, 122, 152, 152, 122, 30};
    octagon.AddPolygon(ox, oy, 8, 0);
    addBoxes(flush, {{350, 40, 390, 80}}, 1);
    PairLog enclosed;
    engine.Enclose(&octagon, &flush, 50, 0, nullptr, nullptr, &enclosed);
    std::multiset<int> values;
    for (const auto& p : enclosed.pairs)
        values.insert(p.value);
    EXPECT_EQ(values, (std::multiset<int>{0, 10, 40, 42})) << enclosed.text();
}

TEST(geom_CheckRules, NetsRangesAndRestrictions)
{
    geom_Boolean engine;
    geom_EdgeLayer two;
    addBoxes(two, {{0, 0, 10, 20}, {15, 0, 25, 20}});
    geom_Net* n = new geom_Net(1);
    geom_Net* m = new geom_Net(2);
    geom_Net* unnamed = new geom_Net(3);
    n->setName("N");
    m->setName("N");
    two.addPartToNet(0, n);
    two.addPartToNet(1, m);
    auto space = [&](long long flags) {
        return count([&](geom_CheckReporter* r) { engine.Space(&two, 6, flags, nullptr, r); });
    };
    EXPECT_EQ(space(0x1), 1u);
    EXPECT_EQ(space(0x2), 0u);
    two.addPartToNet(1, unnamed);
    EXPECT_EQ(space(0x1), 0u);
    EXPECT_EQ(space(0x2), 1u);
    // Width ignores nets.
    EXPECT_EQ(count([&](geom_CheckReporter* r) { engine.Width(&two, 11, 0x1, nullptr, r); }), 2u);

    // Facing edges and their run are 20 long.
    struct RangeCase {
        bool lower, inclusive;
        std::size_t expected;
    };
    for (long long bit : {0x2000000000000LL, 0x1000000000000LL}) {
        for (const RangeCase& c : {RangeCase{true, true, 1}, RangeCase{true, false, 0}, RangeCase{false, true, 1},
                                   RangeCase{false, false, 0}}) {
            geom_Range r;
            r.set = true;
            (c.lower ? r.hasLower : r.hasUpper) = true;
            (c.lower ? r.lowerInclusive : r.upperInclusive) = c.inclusive;
            r.lower = r.upper = 20;
            engine.m_lengthLimit = engine.m_appLimit = r;
            EXPECT_EQ(space(bit), c.expected) << std::hex << bit << " lower " << c.lower << " incl " << c.inclusive;
        }
    }
    engine.m_lengthLimit = engine.m_appLimit = geom_Range{};

    geom_SegmentSet rightEdge, reversed, half;
    // Both edges of a pair must be among the restricted ones.
    rightEdge.add(10, 0, 10, 20, 0);
    reversed.add(10, 20, 10, 0, 0);
    half.add(10, 0, 10, 10, 0);
    rightEdge.add(15, 20, 15, 0, 1);
    half.add(15, 20, 15, 0, 1);
    reversed.add(15, 0, 15, 20, 1);
    for (auto* s : {&rightEdge, &reversed, &half})
        s->normalise();
    PairLog log;
    engine.Space(&two, 6, 0, &rightEdge, &log);
    EXPECT_EQ(log.pairs.size(), 1u);
    EXPECT_EQ(count([&](geom_CheckReporter* r) { engine.Space(&two, 6, 0, &reversed, r); }), 0u);
    log.pairs.clear();
    engine.Space(&two, 6, 0, &half, &log);
    EXPECT_EQ(log.text(), "5 10,0,10,10 15,13,15,0\n");
    two.nets.clear();
    geom_Net::collect();
}

TEST(geom_CheckRules, LineEndsAndEndOfLineWindows)
{
    geom_Boolean engine;
    geom_EdgeLayer wire;
    addBoxes(wire, {{0, 0, 10, 100}, {-20, 105, 30, 120}});
    auto lineEnd = [&](int edges, int adj) {
        return count([&](geom_CheckReporter* r) { engine.LineEndSpace(&wire, 6, edges, adj, 0, r); });
    };
    EXPECT_EQ(lineEnd(1, 100), 1u);
    EXPECT_EQ(lineEnd(1, 101), 0u);
    EXPECT_EQ(lineEnd(2, 100), 0u);

    struct Case {
        Box obstacle;
        int width;
        const char* expected;
    };
    const Case cases[] = {
        {{-20, 105, 30, 120}, 11, ""},                            // on the window's far side
        {{-20, 104, 30, 120}, 11, "4 10,100,0,100 -3,104,13,104\n"}, // reaches in, clipped to the window
        {{13, 90, 30, 120}, 11, ""},                              // on the window's end
        {{12, 90, 30, 120}, 11, "2 10,100,0,100 12,105,12,100\n"},
        {{-20, 104, 30, 120}, 10, ""},                            // the edge is not narrower than the width
    };
    for (const auto& c : cases) {
        geom_EdgeLayer layer;
        addBoxes(layer, {{0, 0, 10, 100}, c.obstacle});
        PairLog log;
        engine.EolSpace(&layer, 5, c.width, 3, &log, 0);
        EXPECT_EQ(log.text(), c.expected) << c.obstacle[0] << "," << c.obstacle[1];
    }
}

TEST(geom_CheckRules, PitchTablesAndRunLengths)
{
    geom_Boolean engine;
    geom_EdgeLayer even, uneven;
    addBoxes(even, {{0, 0, 10, 100}, {20, 0, 30, 100}, {40, 0, 50, 100}});
    addBoxes(uneven, {{0, 0, 10, 100}, {20, 0, 30, 100}, {41, 0, 51, 100}});
    EXPECT_EQ(count([&](geom_CheckReporter* r) { engine.Pitch(&even, 20, 0, r); }), 0u);
    EXPECT_EQ(count([&](geom_CheckReporter* r) { engine.Pitch(&uneven, 20, 0, r); }), 2u);

    // Rows by the wider polygon's width (> 0, > 20), columns by the run (> 0, > 50).
    int row0[] = {5, 8}, row1[] = {10, 15};
    const int* table[] = {row0, row1};
    int firstAxis[] = {0, 50}, secondAxis[] = {0, 20};
    struct Case {
        Box a, b;
        std::size_t expected;
    };
    const Case cases[] = {
        {{0, 0, 10, 100}, {17, 0, 27, 30}, 0},   // width 10, run 30: 5
        {{0, 0, 10, 100}, {17, 0, 27, 60}, 1},   // run 60: 8
        {{-30, 0, 10, 100}, {17, 0, 27, 30}, 1}, // width 40: 10
        {{-10, 0, 10, 100}, {17, 0, 27, 30}, 0}, // width 20 is not above 20: 5
    };
    for (const auto& c : cases) {
        geom_EdgeLayer layer;
        addBoxes(layer, {c.a, c.b});
        EXPECT_EQ(count([&](geom_CheckReporter* r) {
                      engine.TwoDSpacing(&layer, table, firstAxis, 2, secondAxis, 2, 0, r);
                  }),
                  c.expected)
            << c.a[0] << " " << c.b[3];
    }

    geom_EdgeLayer run;
    addBoxes(run, {{0, 0, 10, 100}, {15, 0, 25, 30}});
    EXPECT_EQ(count([&](geom_CheckReporter* r) { engine.SpaceLength(&run, 6, 30, 0, r); }), 1u);
    EXPECT_EQ(count([&](geom_CheckReporter* r) { engine.SpaceLength(&run, 6, 31, 0, r); }), 0u);

    geom_EdgeLayer wide;
    addBoxes(wide, {{0, 0, 10, 100}, {15, 0, 45, 100}});
    EXPECT_EQ(count([&](geom_CheckReporter* r) { engine.SpaceWidth(&wide, 6, 20, 1, 0, r); }), 1u);
    EXPECT_EQ(count([&](geom_CheckReporter* r) { engine.SpaceWidth2(&wide, 6, 20, 1, 0, r); }), 0u);
    EXPECT_EQ(count([&](geom_CheckReporter* r) { engine.SpaceWidth(&wide, 6, 30, 1, 0, r); }), 0u);
    EXPECT_EQ(count([&](geom_CheckReporter* r) { engine.SpaceWidth(&wide, 6, 29, 1, 0, r); }), 1u);

    geom_EdgeLayer u;
    int ux[] = {0, 50, 50, 30, 30, 20, 20, 0}, uy[] = {0, 0, 40, 40, 10, 10, 40, 40};
    u.AddPolygon(ux, uy, 8, 0);
    EXPECT_EQ(count([&](geom_CheckReporter* r) { engine.Notch(&u, 11, 0, r); }), 1u);
    EXPECT_EQ(count([&](geom_CheckReporter* r) { engine.NotchWidth(&u, 11, 15, 1, r); }), 1u);
    EXPECT_EQ(count([&](geom_CheckReporter* r) { engine.NotchWidth(&u, 11, 20, 1, r); }), 0u);
}

TEST(geom_CheckRules, EnclosureRulesAndAllowedValues)
{
    geom_Boolean engine;
    geom_EdgeLayer metal;
    addBoxes(metal, {{0, 0, 100, 100}});
    struct Case {
        Box via;
        std::size_t k1, k2;
    };
    const Case cases[] = {
        {{10, 10, 20, 20}, 0, 0}, // every side at 10
        {{3, 3, 13, 13}, 0, 2},   // two sides at 3, no opposite pair far enough
        {{3, 40, 13, 50}, 0, 0},  // one side at 3, its opposite far
        {{1, 40, 11, 50}, 1, 1},  // a side below the alternative
    };
    for (const auto& c : cases) {
        geom_EdgeLayer via;
        addBoxes(via, {c.via});
        EXPECT_EQ(count([&](geom_CheckReporter* r) { engine.Enclose2(&metal, &via, 5, 2, 8, 1, r); }), c.k1)
            << c.via[0] << "," << c.via[1];
        EXPECT_EQ(count([&](geom_CheckReporter* r) { engine.Enclose2(&metal, &via, 5, 2, 8, 2, r); }), c.k2)
            << c.via[0] << "," << c.via[1];
    }
    // (e1, e2, c): sides short of e2 number at most c and meet e1.
    int entry[] = {2, 8, 2};
    const int* encs[] = {entry};
    struct EncCase {
        Box via;
        std::size_t expected;
    };
    for (const auto& c : {EncCase{{3, 40, 13, 50}, 0}, EncCase{{3, 40, 95, 50}, 0}, EncCase{{3, 3, 13, 13}, 2},
                          EncCase{{1, 40, 11, 50}, 1}, EncCase{{3, 3, 95, 13}, 3}}) {
        geom_EdgeLayer via;
        addBoxes(via, {c.via});
        EXPECT_EQ(count([&](geom_CheckReporter* r) { engine.AllowedEnc(&via, &metal, encs, 1, r); }), c.expected)
            << c.via[0] << "," << c.via[1] << "," << c.via[2];
    }

    int size0[] = {10, 20};
    const int* sizes[] = {size0};
    geom_EdgeLayer shapes;
    addBoxes(shapes, {{0, 0, 10, 20}, {50, 0, 70, 10}, {100, 0, 110, 10}});
    int lx[] = {200, 220, 220, 210, 210, 200}, ly[] = {0, 0, 10, 10, 20, 20};
    shapes.AddPolygon(lx, ly, 6, 3);
    PairLog log;
    engine.AllowedSize(&shapes, sizes, 1, &log);
    // The 10 x 10 square and the L shape: their leftmost and rightmost edges.
    ASSERT_EQ(log.pairs.size(), 2u);
    EXPECT_EQ(log.pairs[0].e, (std::array<int, 4>{100, 10, 100, 0}));
    EXPECT_EQ(log.pairs[0].f, (std::array<int, 4>{110, 0, 110, 10}));
    EXPECT_EQ(log.pairs[1].e, (std::array<int, 4>{200, 20, 200, 0}));
    EXPECT_EQ(log.pairs[1].f, (std::array<int, 4>{220, 0, 220, 10}));

    geom_EdgeLayer bar, pair;
    addBoxes(bar, {{0, 0, 10, 30}});
    addBoxes(pair, {{0, 0, 10, 10}, {15, 0, 25, 10}});
    int w10[] = {10}, w1030[] = {10, 30}, s5[] = {5}, s6[] = {6};
    EXPECT_EQ(count([&](geom_CheckReporter* r) { engine.AllowedWidth(&bar, w10, 1, 0, r); }), 1u);
    EXPECT_EQ(count([&](geom_CheckReporter* r) { engine.AllowedWidth(&bar, w1030, 2, 0, r); }), 0u);
    EXPECT_EQ(count([&](geom_CheckReporter* r) { engine.AllowedSpace(&pair, s5, 1, 0, r); }), 0u);
    EXPECT_EQ(count([&](geom_CheckReporter* r) { engine.AllowedSpace(&pair, s6, 1, 0, r); }), 1u);

    // Negative counts are refused, not taken for huge tables.
    EXPECT_THROW(engine.AllowedWidth(&bar, w10, -1, 0, &log), std::invalid_argument);
    EXPECT_THROW(engine.AllowedSpace(&bar, s5, -2, 0, &log), std::invalid_argument);
    EXPECT_THROW(engine.TwoDSpacing(&bar, encs, w10, -1, w10, 1, 0, &log), std::invalid_argument);
    EXPECT_THROW(engine.AllowedEnc(&bar, &metal, encs, -1, &log), std::invalid_argument);
    EXPECT_THROW(engine.AllowedSize(&bar, sizes, -1, &log), std::invalid_argument);
}

TEST(geom_CheckRules, LengthsAndNeighbours)
{
    geom_Boolean engine;
    geom_EdgeLayer a, b;
    addBoxes(a, {{0, 0, 10, 20}});
    addBoxes(b, {{10, 0, 30, 20}});
    PairLog log;
    engine.Length(&a, 15, 0, &log);
    EXPECT_EQ(log.text(), "10 0,0,10,0 0,0,10,0\n10 10,20,0,20 10,20,0,20\n");
    EXPECT_EQ(count([&](geom_CheckReporter* r) { engine.Length(&a, 20, 0x200, r); }), 2u);
    EXPECT_EQ(count([&](geom_CheckReporter* r) { engine.Length(&a, 20, 0x4, r); }), 0u); // vertical ones are 20
    EXPECT_EQ(count([&](geom_CheckReporter* r) { engine.EdgeLength(&a, &b, 15, 0, r); }), 0u);
    log.pairs.clear();
    engine.EdgeLength(&a, &b, 15, 0x400, &log);
    EXPECT_EQ(log.text(), "20 10,0,10,20 10,0,10,20\n");
    // Coincident only: none of a's edges runs along b's the same way.
    EXPECT_EQ(count([&](geom_CheckReporter* r) { engine.EdgeLength(&a, &b, 15, 0x400 | 0x20000, r); }), 0u);

    geom_EdgeLayer flat;
    addBoxes(flat, {{0, 0, 10, 3}});
    EXPECT_EQ(count([&](geom_CheckReporter* r) { engine.AdjLength(&flat, 5, 11, 0, r); }), 4u);
    EXPECT_EQ(count([&](geom_CheckReporter* r) { engine.AdjLength(&flat, 3, 11, 0, r); }), 0u);

    geom_EdgeLayer crowd;
    addBoxes(crowd, {{0, 0, 10, 10}, {15, 0, 25, 10}, {0, 15, 10, 25}, {100, 100, 110, 110}});
    EXPECT_EQ(count([&](geom_CheckReporter* r) { engine.Neighbours(&crowd, 10, 6, 2, 0, r); }), 2u);
    EXPECT_EQ(count([&](geom_CheckReporter* r) { engine.Neighbours(&crowd, 10, 6, 3, 0, r); }), 0u);
    EXPECT_EQ(count([&](geom_CheckReporter* r) { engine.Neighbours(&crowd, 4, 6, 2, 0, r); }), 0u);
}

TEST(geom_CheckRules, AreasAndGrid)
{
    geom_Boolean engine;
    geom_EdgeLayer layer;
    layer.AddRect(0, 0, 10, 10, 0);
    layer.AddRect(20, 0, 40, 20, 1);
    layer.StartPoly(1);
    for (auto p : std::vector<geom_Point>{{25, 5}, {25, 15}, {35, 15}, {35, 5}})
        layer.AddPoint(p.x, p.y);
    geom_Net* net = new geom_Net(7);
    net->setName("VSS");
    layer.addPartToNet(1, net);
    // Areas 100 (the square) and 300 (the holed box); "s" and "h" name them.
    auto which = [&](const std::function<void(RingLog*)>& run) {
        RingLog log;
        run(&log);
        std::string out;
        for (const auto& r : log.rings)
            out += r.hole ? "hole" : (r.x[0] == 0 ? "s" : "h");
        return out;
    };
    struct Case {
        double value;
        long long flags;
        const char* area;
        const char* areaIn;
    };
    const Case cases[] = {
        {300, 0x200, "h", "h"},              // equals
        {300, 0x100, "s", "s"},              // not_equal
        {100, 0x400, "h", "h"},              // greaterthan
        {100, 0x400000, "sh", "sh"},         // greaterorequal
        {100, 0x800000, "s", "s"},           // lessorequal
        {300, 0, "s", "s"},                  // lessthan
        {100, 0x800000 | 0x400, "", "s"},    // no single comparison: "<"; in: lessorequal first
    };
    for (const auto& c : cases) {
        EXPECT_EQ(which([&](RingLog* r) { engine.AreaCheck(&layer, c.value, c.flags, r); }), c.area) << c.flags;
        EXPECT_EQ(which([&](RingLog* r) { engine.AreaInCheck(&layer, c.value, c.flags, r); }), c.areaIn) << c.flags;
    }
    EXPECT_EQ(which([&](RingLog* r) { engine.AreaCheck(&layer, 150.0, 1e9, r); }), "s");
    EXPECT_EQ(which([&](RingLog* r) { engine.AreaCheck(&layer, 150, 0, r); }), "s");
    EXPECT_EQ(which([&](RingLog* r) { engine.AreaInCheck(&layer, 50.0, 200.0, r); }), "s");
    EXPECT_EQ(which([&](RingLog* r) { engine.HoleAreaCheck(&layer, 150.0, 1e9, r); }), "hole");
    EXPECT_EQ(which([&](RingLog* r) { engine.HoleAreaInCheck(&layer, 100.0, 0x200LL, r); }), "hole");
    RingLog withNet;
    engine.AreaCheck(&layer, 300.0, 0x200LL, &withNet);
    ASSERT_EQ(withNet.rings.size(), 1u);
    EXPECT_EQ(withNet.rings[0].net, net);
    EXPECT_EQ(withNet.rings[0].part, 1);

    geom_EdgeLayer grid;
    int gx[] = {0, 10, 10, 0}, gy[] = {0, 0, 7, 10};
    grid.AddPolygon(gx, gy, 4, 0);
    PairLog log;
    engine.OffGrid(&grid, 5, &log, false);
    EXPECT_EQ(log.text(), "0 10,7,0,10 10,0,10,7\n");
    EXPECT_THROW(engine.OffGrid(&grid, 0, &log, false), std::invalid_argument);
    layer.nets.clear();
    geom_Net::collect();
}

// A pair's value is the floor of the least distance between its stretches,
// compared exactly: at coordinates across the int range the squared
// distances and segment lengths pass 2^62, where the comparison must not
// take the 128-bit products.
TEST(geom_CheckRules, ValueFloorsTheLeastDistanceAcrossTheIntRange)
{
    using prism_detail::Edge4;
    const int lo = INT_MIN, hi = INT_MAX;
    struct Case {
        const char* name;
        Edge4 p, q;
        int value;
    };
    const std::vector<Case> cases = {
        // An end 5 above the middle of a segment 2^32 long; the other ends
        // are 2^31 or more away.
        {"end over a long segment", {lo, 0, hi, 0}, {0, 5, 0, hi}, 5},
        // A long diagonal passing a point: 3 / sqrt(2), floored.
        {"point beside a long diagonal", {lo + 3, lo, hi, hi - 3}, {0, 0, 0, hi - 1}, 2},
        {"crossing", {lo, lo, hi, hi}, {lo, hi, hi, lo}, 0},
        // Corners of the range apart: more than an int holds.
        {"far corners", {lo, lo, lo + 1, lo}, {hi, hi, hi, hi - 1}, INT_MAX},
        {"short and near", {0, 0, 10, 0}, {3, 4, 3, 9}, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(prism_detail::segmentDistanceFloor(c.p, c.q), c.value) << c.name;
        EXPECT_EQ(prism_detail::segmentDistanceFloor(c.q, c.p), c.value) << c.name;
    }
}

// A ring near the coordinate limit with a hole one unit inside: each ring's
// area needs 61 bits, the difference (4S - 4) only 33. Compared in doubles the
// two roundings lost 92 units of the polygon's area.
TEST(geom_CheckRules, AreaOfAHugeRingWithAHugeHoleIsExact)
{
    const int S = 1073741784;
    const double exact = 4.0 * S - 4; // 4294967132
    geom_Boolean engine;
    geom_EdgeLayer layer;
    layer.AddRect(0, 0, S, S, 0);
    layer.StartPoly(0);
    for (auto p : std::vector<geom_Point>{{1, 1}, {1, S - 1}, {S - 1, S - 1}, {S - 1, 1}})
        layer.AddPoint(p.x, p.y);
    struct Case {
        const char* name;
        std::function<void(RingLog*)> run;
        std::size_t reported;
    };
    const Case cases[] = {
        {"min = area", [&](RingLog* r) { engine.AreaCheck(&layer, exact, 1e30, r); }, 0},
        {"min = area + 1", [&](RingLog* r) { engine.AreaCheck(&layer, exact + 1, 1e30, r); }, 1},
        {"max = area - 1", [&](RingLog* r) { engine.AreaCheck(&layer, 0.0, exact - 1, r); }, 1},
        {"equals", [&](RingLog* r) { engine.AreaCheck(&layer, exact, 0x200LL, r); }, 1},
        {"in (area - 1, area + 1)", [&](RingLog* r) { engine.AreaInCheck(&layer, exact - 1, exact + 1, r); }, 1},
    };
    for (const auto& c : cases) {
        RingLog log;
        c.run(&log);
        EXPECT_EQ(log.rings.size(), c.reported) << c.name;
    }
}

namespace {

std::string allChecks(const geom_EdgeLayer& a, const geom_EdgeLayer& b)
{
    geom_Boolean engine;
    PairLog log;
    RingLog rings;
    int widths[] = {10, 12, 20}, row0[] = {4, 8}, row1[] = {6, 12}, axis[] = {0, 30}, enc[] = {2, 6, 2};
    int size[] = {12, 16};
    const int* table[] = {row0, row1};
    const int* encs[] = {enc};
    const int* sizes[] = {size};
    engine.Space(&a, 9, 0x200000000LL, nullptr, &log);
    engine.Space2(&a, &b, 9, 0x20, nullptr, nullptr, &log);
    engine.Width(&a, 11, 0, nullptr, &log);
    engine.Notch(&a, 9, 0x80, &log);
    engine.Margin(&a, 7, 0, &log);
    engine.Overlap(&a, &b, 9, 0, &log);
    engine.Enclose(&a, &b, 9, 0, nullptr, nullptr, &log);
    engine.Extension(&a, &b, 9, 0, nullptr, nullptr, &log);
    engine.SpaceWidth(&a, 9, 12, 2, 0, &log);
    engine.SpaceWidth2(&a, &b, 9, 12, 2, 0, &log);
    engine.SpaceLength(&a, 9, 5, 0, &log);
    engine.NotchWidth(&a, 9, 10, 2, &log);
    engine.LineEndSpace(&a, 9, 1, 10, 0, &log);
    engine.LineEndSpace(&a, &b, 9, 2, 10, 0, &log);
    engine.EolSpace(&a, 9, 14, 4, &log, 0);
    engine.Pitch(&a, 20, 0, &log);
    engine.AllowedWidth(&a, widths, 3, 0, &log);
    engine.AllowedSpace(&a, widths, 3, 0, &log);
    engine.TwoDSpacing(&a, table, axis, 2, axis, 2, 0, &log);
    engine.Length(&a, 20, 0, &log);
    engine.EdgeLength(&a, &b, 20, 0x400, &log);
    engine.AdjLength(&a, 10, 20, 0, &log);
    engine.Neighbours(&a, 12, 9, 2, 0, &log);
    engine.Enclose2(&a, &b, 6, 2, 8, 2, &log);
    engine.AllowedEnc(&b, &a, encs, 1, &log);
    engine.AllowedSize(&a, sizes, 1, &log);
    engine.OffGrid(&a, 4, &log, false);
    engine.AreaCheck(&a, 300.0, 2000.0, &rings);
    engine.HoleAreaCheck(&a, 500.0, 0LL, &rings);
    std::string out = log.text();
    for (const auto& r : rings.rings)
        out += std::to_string(r.part) + ":" + std::to_string(r.x.size()) + " ";
    return out;
}

} // namespace

TEST(geom_CheckRules, OneAndEightThreadsGiveTheSameCalls)
{
    std::mt19937 rng(8);
    geom_EdgeLayer a, b;
    randomLayout(a, rng, Kind::diagonal, 160, 1200, 0);
    randomLayout(b, rng, Kind::any, 120, 1200, 1000);
    geom_Boolean::setCheckThreads(1);
    std::string one = allChecks(a, b);
    geom_Boolean::setCheckThreads(8);
    std::string eight = allChecks(a, b);
    geom_Boolean::setCheckThreads(1);
    EXPECT_GT(one.size(), 2000u);
    EXPECT_EQ(one, eight);
}

TEST(geom_CheckRules, SpaceAndEnclosureAgreeWithBoostGeometry)
{
    std::mt19937 rng(13);
    for (int t = 0; t < 20; ++t) {
        geom_EdgeLayer a;
        randomLayout(a, rng, Kind::manhattan, 40, 600, 0);
        geom_Boolean engine;
        geom_PolygonReporter collector(-1, true, 0, false);
        engine.Merge(&a, &collector, false);
        std::unique_ptr<geom_EdgeLayer> merged(collector.getBaseLayer());
        std::vector<Poly> polys = partsOf(*merged);
        int value = 5 + int(rng() % 30);
        // Polygon pairs by the engine: the polygons owning each edge.
        auto owner = [&](const std::array<int, 4>& e) {
            for (std::size_t p = 0; p < polys.size(); ++p) {
                std::vector<Ring> rings{polys[p].outer};
                rings.insert(rings.end(), polys[p].holes.begin(), polys[p].holes.end());
                for (const auto& r : rings)
                    for (std::size_t k = 0; k < r.size(); ++k) {
                        const auto& u = r[k];
                        const auto& v = r[(k + 1) % r.size()];
                        if (std::min(u.x, v.x) <= std::min(e[0], e[2]) && std::max(e[0], e[2]) <= std::max(u.x, v.x) &&
                            std::min(u.y, v.y) <= std::min(e[1], e[3]) && std::max(e[1], e[3]) <= std::max(u.y, v.y) &&
                            (u.x == v.x ? e[0] == u.x && e[2] == u.x : e[1] == u.y && e[3] == u.y))
                            return int(p);
                    }
            }
            return -1;
        };
        PairLog log;
        engine.Space(merged.get(), value, 0, nullptr, &log);
        std::set<std::pair<int, int>> got, want;
        for (const auto& p : log.pairs) {
            int x = owner(p.e), y = owner(p.f);
            got.insert({std::min(x, y), std::max(x, y)});
        }
        // Each polygon for the judge once, and its outer ring's bounds: two
        // polygons whose bounds lie the value apart along x or y are at least
        // that far apart, and the judge need not measure them.
        std::vector<judge::Polygon> judged;
        std::vector<Box> bounds;
        for (const auto& poly : polys) {
            judged.push_back({toJudge(poly.outer), {}});
            for (const auto& h : poly.holes)
                judged.back().holes.push_back(toJudge(h));
            Box b{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
            for (const auto& v : poly.outer)
                b = {std::min(b[0], v.x), std::min(b[1], v.y), std::max(b[2], v.x), std::max(b[3], v.y)};
            bounds.push_back(b);
        }
        for (std::size_t i = 0; i < polys.size(); ++i)
            for (std::size_t j = i + 1; j < polys.size(); ++j) {
                const Box &bi = bounds[i], &bj = bounds[j];
                if (std::max(bi[0] - bj[2], bj[0] - bi[2]) >= value || std::max(bi[1] - bj[3], bj[1] - bi[3]) >= value)
                    continue;
                // Inside another's hole: the facing edges still pair across it.
                if (judge::distance(judged[i], judged[j]) < value)
                    want.insert({int(i), int(j)});
            }
        EXPECT_EQ(got, want) << "layout " << t << " value " << value;

        // Vias wholly inside metal closer than the value to its boundary
        // (vias across the boundary are left out on both sides).
        geom_EdgeLayer vias;
        std::vector<std::array<int, 4>> boxes;
        while (boxes.size() < 60) {
            // Apart from each other, so that every via stays one polygon.
            int x = int(rng() % 580), y = int(rng() % 580);
            bool apart = true;
            for (const auto& o : boxes)
                apart = apart && (x > o[2] || x + 4 < o[0] || y > o[3] || y + 4 < o[1]);
            if (!apart)
                continue;
            vias.AddRect(x, y, x + 4, y + 4, int(boxes.size()));
            boxes.push_back({x, y, x + 4, y + 4});
        }
        auto corners = [](const std::array<int, 4>& bx) {
            return std::vector<judge::Pt>{{double(bx[0]), double(bx[1])}, {double(bx[2]), double(bx[1])},
                                          {double(bx[2]), double(bx[3])}, {double(bx[0]), double(bx[3])}};
        };
        std::set<int> inside, expected;
        for (std::size_t k = 0; k < boxes.size(); ++k) {
            const auto& bx = boxes[k];
            for (std::size_t p = 0; p < polys.size(); ++p) {
                const Poly& poly = polys[p];
                const judge::Polygon& jp = judged[p];
                // A via outside the polygon's bounds cannot be covered by it.
                if (bx[0] < bounds[p][0] || bx[1] < bounds[p][1] || bx[2] > bounds[p][2] || bx[3] > bounds[p][3])
                    continue;
                // Corners, side midpoints and centre: a via filling a slit of
                // the metal touches it only.
                bool covered = judge::within({bx[0] + 2.0, bx[1] + 2.0}, jp);
                for (const auto& c : corners(bx))
                    covered = covered && judge::coveredBy(c, jp);
                for (auto c : std::vector<judge::Pt>{{bx[0] + 2.0, double(bx[1])}, {double(bx[2]), bx[1] + 2.0},
                                                     {bx[0] + 2.0, double(bx[3])}, {double(bx[0]), bx[1] + 2.0}})
                    covered = covered && judge::coveredBy(c, jp);
                if (!covered)
                    continue;
                inside.insert(int(k));
                // Nearest boundary: from the via's corners, and from the
                // boundary's vertices to the via's box.
                double nearest = 1e18;
                std::vector<Ring> rings{poly.outer};
                rings.insert(rings.end(), poly.holes.begin(), poly.holes.end());
                for (const auto& ring : rings) {
                    judge::Polygon rp{toJudge(ring), {}};
                    for (const auto& c : corners(bx))
                        nearest = std::min(nearest, judge::boundaryDistance(c, rp));
                    for (const auto& v : ring) {
                        double dx = std::max({bx[0] - v.x, 0, v.x - bx[2]}), dy = std::max({bx[1] - v.y, 0, v.y - bx[3]});
                        nearest = std::min(nearest, std::hypot(dx, dy));
                    }
                }
                if (nearest < value)
                    expected.insert(int(k));
            }
        }
        PairLog enc;
        engine.Enclose(merged.get(), &vias, value, 0, nullptr, nullptr, &enc);
        std::set<int> flagged;
        for (const auto& p : enc.pairs)
            for (std::size_t k = 0; k < boxes.size(); ++k) {
                const auto& bx = boxes[k];
                if (inside.count(int(k)) && std::min(p.f[0], p.f[2]) >= bx[0] && std::max(p.f[0], p.f[2]) <= bx[2] &&
                    std::min(p.f[1], p.f[3]) >= bx[1] && std::max(p.f[1], p.f[3]) <= bx[3])
                    flagged.insert(int(k));
            }
        EXPECT_EQ(flagged, expected) << "layout " << t;
    }
}

namespace {

// The calls a check reporter receives: the totals announced and the size of
// every call of pairs(), with the pairs in the order they came.
struct pieceLog : geom_CheckReporter {
    std::vector<std::size_t> announced, calls;
    std::vector<int> values;
    void operator()(int value, int, int, int, int, int, int, int, int) override
    {
        calls.push_back(1);
        values.push_back(value);
    }
    void pairs(const geom_CheckPair* p, std::size_t n) override
    {
        calls.push_back(n);
        for (std::size_t k = 0; k < n; ++k)
            values.push_back(p[k].value);
    }
    void expectPairs(std::size_t n) override { announced.push_back(n); }
};

} // namespace

// A check's pairs go to the reporter in order; past one piece they go in
// pieces of near-equal size, announced first, whatever the thread count, and
// never in more than kDeliveredPieces pieces.
TEST(geom_CheckRules, PairsGoOverInAnnouncedPiecesInOrder)
{
    using prism_detail::kDeliveredPiece;
    using prism_detail::kDeliveredPieces;
    const struct {
        std::size_t pairs;
        std::vector<std::size_t> calls;
        std::vector<std::size_t> announced;
    } cases[] = {
        {0, {0}, {}},
        {kDeliveredPiece, {kDeliveredPiece}, {}},
        {kDeliveredPiece + 1, {kDeliveredPiece / 2 + 1, kDeliveredPiece / 2}, {kDeliveredPiece + 1}},
        {3 * kDeliveredPiece - 1, {kDeliveredPiece, kDeliveredPiece, kDeliveredPiece - 1}, {3 * kDeliveredPiece - 1}},
        // Past kDeliveredPieces full pieces the pieces grow instead: each
        // piece's keys merge into all those before it.
        {kDeliveredPieces * (kDeliveredPiece + 1), std::vector<std::size_t>(kDeliveredPieces, kDeliveredPiece + 1),
         {kDeliveredPieces * (kDeliveredPiece + 1)}},
    };
    for (const auto& c : cases)
        for (int threads : {1, 8}) {
            SCOPED_TRACE(std::to_string(c.pairs) + " pairs, " + std::to_string(threads) + " threads");
            geom_Boolean::setCheckThreads(threads);
            std::vector<prism_detail::Found> found(c.pairs);
            for (std::size_t k = 0; k < c.pairs; ++k) {
                found[k].value = int(k);
                found[k].e = {int(k), 1, 2, 3};
                found[k].f = {4, 5, 6, int(k)};
            }
            pieceLog log;
            prism_detail::deliverPairs(std::move(found), log);
            EXPECT_EQ(log.calls, c.calls);
            EXPECT_EQ(log.announced, c.announced);
            ASSERT_EQ(log.values.size(), c.pairs);
            for (std::size_t k = 0; k < c.pairs; ++k)
                if (log.values[k] != int(k)) {
                    ADD_FAILURE() << "pair " << k << " out of order";
                    break;
                }
        }
    geom_Boolean::setCheckThreads(1);
}
