// The measurement layer: searches against a brute force over random rings
// (rings spanning thousands of cells among them, and across the stamp
// wrap), hole attachment and net areas after finish, coverage of merged
// layers with holes and islands against Boost.Geometry, and the layer
// helpers of the polygon measurement that search it (edge sides, nearest
// edge, source/drain share, containment in a figure).

#include "verity_support.h"

#include <cfloat>
#include <climits>
#include <random>
#include <set>

#include "../libvault/db_randompoly.h"
#include "db_Rectangle.h"
#include "db_Shape.h"
#include "extractGeom.h"
#include "geom_Boolean.h"
#include "judge_Regions.h"
#include "measureLayer.h"
#include "measure_support.h"

namespace {

// Every ring of the grid's kind whose box meets rect, by brute force.
std::vector<unsigned> bruteSearch(const measureLayer& layer, bool holes, const cdb::Rect& rect)
{
    std::vector<unsigned> out;
    for (unsigned i = 0; i < layer.rings.size(); ++i) {
        const cdb::Rect& b = layer.rings[i].box;
        if (layer.rings[i].isHole == holes && b.x1 <= rect.x2 && rect.x1 <= b.x2 && b.y1 <= rect.y2 &&
            rect.y1 <= b.y2)
            out.push_back(i);
    }
    return out;
}

std::vector<unsigned> sorted(std::vector<unsigned> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

TEST(measureLayer, emptyLayerAndDroppedRings)
{
    measureLayer empty;
    EXPECT_EQ(empty.box, cdb::Rect(0, 0, 0, 0));
    empty.finish();
    EXPECT_EQ(empty.cellSize, 1);
    EXPECT_TRUE(empty.box.isEmpty());
    std::vector<unsigned> out{7};
    empty.query(cdb::Rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX), out);
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(empty.covers(0, 0));

    measureLayer layer;
    report(layer, {{0, 0}, {10, 0}});
    report(layer, boxPts(0, 0, 10, 10));
    report(layer, {});
    report(layer, boxPts(20, 0, 30, 10));
    ASSERT_EQ(layer.rings.size(), 2u);
    EXPECT_EQ(layer.rings[1].x.front(), 20);
    EXPECT_EQ(layer.rings[1].box, cdb::Rect(20, 0, 30, 10));
    layer.finish();
    EXPECT_EQ(layer.box, cdb::Rect(0, 0, 30, 10));
    EXPECT_EQ(layer.cellSize, 10);
    layer.query(cdb::Rect(10, 10, 20, 20), out);
    EXPECT_EQ(out, (std::vector<unsigned>{0, 1})) << "touching boxes count";
    // An inverted window, the empty box among them, meets nothing.
    layer.query(cdb::Rect(), out);
    EXPECT_TRUE(out.empty());
}

TEST(measureLayer, finishAttachesHolesAndNetsTheirAreas)
{
    measureLayer layer;
    report(layer, boxPts(0, 0, 100, 100));           // 0
    report(layer, boxPts(0, 40, 20, 60), true);       // 1: first vertex on ring 0's edge
    report(layer, boxPts(50, 50, 70, 70), true);      // 2
    report(layer, boxPts(55, 55, 65, 65));            // 3: island in hole 2
    report(layer, boxPts(500, 500, 510, 510), true);  // 4: no enclosing ring
    report(layer, boxPts(200, 0, 300, 100));          // 5
    layer.finish();
    EXPECT_EQ(layer.rings[0].holes, (std::vector<unsigned>{1, 2}));
    EXPECT_EQ(layer.rings[1].outer, 0);
    EXPECT_EQ(layer.rings[2].outer, 0);
    EXPECT_EQ(layer.rings[4].outer, -1);
    EXPECT_EQ(layer.rings[3].outer, -1);
    EXPECT_TRUE(layer.rings[3].holes.empty());
    EXPECT_DOUBLE_EQ(layer.rings[0].area, 10000 - 400 - 400);
    EXPECT_DOUBLE_EQ(layer.rings[0].perimeter, 400 + 80 + 80);
    EXPECT_DOUBLE_EQ(layer.rings[3].area, 100);
    EXPECT_EQ(layer.rings[1].area, 0);
    // Upper median of the larger box sides {100, 20, 20, 10, 10, 100}.
    EXPECT_EQ(layer.cellSize, 20);

    const struct {
        int x, y;
        bool covered;
    } points[] = {
        {10, 10, true},   {0, 0, true},     {10, 50, false}, {20, 50, true},  {0, 50, true},
        {60, 52, false},  {50, 60, true},   {60, 60, true},  {55, 55, true},  {505, 505, false},
        {150, 50, false}, {300, 100, true}, {-1, 0, false},
    };
    for (const auto& p : points)
        EXPECT_EQ(layer.covers(p.x, p.y), p.covered) << p.x << "," << p.y;
}

// An island in a frame's hole with a hole of its own, reported in the
// engine's order (each outer ring, then its holes): the frame comes first in
// every search, yet the island's hole is the island's. Taking the first
// enclosing ring gave the frame both holes, so a point in the island's hole
// was covered and the areas were traded between the rings.
TEST(measureLayer, nestedIslandKeepsItsHole)
{
    for (bool big : {false, true}) {
        measureLayer layer;
        report(layer, boxPts(0, 0, 100, 100));            // 0: frame
        report(layer, boxPts(10, 10, 90, 90), true);      // 1: its hole
        report(layer, boxPts(20, 20, 80, 80));            // 2: island
        report(layer, boxPts(40, 40, 60, 60), true);      // 3: the island's hole
        if (big) // small rings make the frame a big ring, searched first
            for (int i = 0; i < 8; ++i)
                report(layer, {{200 + i * 4, 0}, {201 + i * 4, 0}, {200 + i * 4, 1}});
        layer.finish();
        EXPECT_EQ(layer.outerGrid.big.empty(), !big);
        EXPECT_EQ(layer.rings[1].outer, 0) << big;
        EXPECT_EQ(layer.rings[3].outer, 2) << big;
        EXPECT_EQ(layer.rings[0].holes, (std::vector<unsigned>{1})) << big;
        EXPECT_EQ(layer.rings[2].holes, (std::vector<unsigned>{3})) << big;
        EXPECT_DOUBLE_EQ(layer.rings[0].area, 10000 - 6400) << big;
        EXPECT_DOUBLE_EQ(layer.rings[2].area, 3600 - 400) << big;
        const struct {
            int x, y;
            bool covered;
        } points[] = {{5, 5, true}, {15, 15, false}, {30, 30, true}, {50, 50, false}, {40, 50, true}};
        for (const auto& p : points)
            EXPECT_EQ(layer.covers(p.x, p.y), p.covered) << p.x << "," << p.y << " big " << big;
    }
}

// Random rings, a few of them spanning far more than 1024 cells, searched
// with windows from a point to the whole plane; one run starts the stamp
// just before it wraps.
TEST(measureLayer, searchMatchesBruteForce)
{
    for (unsigned startStamp : {0u, UINT_MAX - 1}) {
        std::mt19937 rng(11);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        measureLayer layer;
        for (int i = 0; i < 400; ++i) {
            const int x = pick(-5000, 5000), y = pick(-5000, 5000);
            const int w = i % 40 == 0 ? pick(3000, 9000) : pick(1, 60), h = i % 40 == 0 ? pick(3000, 9000) : pick(1, 60);
            report(layer, {{x, y}, {x + w, y}, {x + w / 2, y + h}}, i % 3 == 0);
        }
        layer.finish();
        ASSERT_FALSE(layer.outerGrid.big.empty());
        ASSERT_FALSE(layer.holeGrid.big.empty());
        // Before the wrap every ring carries an old stamp that the counter
        // meets again right after wrapping: only clearing them keeps the
        // rings visible.
        layer.stamp = startStamp;
        if (startStamp)
            for (unsigned i = 0; i < layer.stamps.size(); ++i)
                layer.stamps[i] = 1 + i % 8;
        std::vector<unsigned> out;
        for (int q = 0; q < 300; ++q) {
            const int x = pick(-6000, 6000), y = pick(-6000, 6000);
            const int span = q % 10 == 0 ? pick(2000, 20000) : pick(0, 200);
            const cdb::Rect rect = q < 2 ? cdb::Rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX)
                                          : cdb::Rect(x, y, x + span, y + pick(0, span));
            for (bool holes : {false, true}) {
                if (holes)
                    layer.queryHoles(rect, out);
                else
                    layer.query(rect, out);
                EXPECT_EQ(std::set<unsigned>(out.begin(), out.end()).size(), out.size()) << "each ring once";
                ASSERT_EQ(sorted(out), bruteSearch(layer, holes, rect)) << "query " << q << " stamp " << startStamp;
            }
        }
        if (startStamp) {
            EXPECT_LT(layer.stamp, 1000u) << "the stamp wrapped";
        }
    }
}

// Each way a grid keeps its cells finds what brute force finds, at the
// edges of its extent and beyond: rings packed closely (every cell in one
// array), scattered over a plane (sorted cells found by column) and in two
// clusters far apart in x (sorted cells without columns), negative
// coordinates included.
TEST(measureLayer, everyGridKindMatchesBruteForce)
{
    struct layout {
        int spreadX, spreadY, clusterGap;
        bool dense, columns;
    };
    const layout layouts[] = {{400, 400, 0, true, false},
                              {20000, 20000, 0, false, true},
                              {300, 300, 1000000000, false, false}};
    for (const layout& l : layouts) {
        std::mt19937 rng(7);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        measureLayer layer;
        for (int i = 0; i < 300; ++i) {
            const int x = pick(-l.spreadX, l.spreadX) + (i % 2 ? l.clusterGap : -l.clusterGap);
            const int y = pick(-l.spreadY, l.spreadY);
            report(layer, boxPts(x, y, x + pick(1, 40), y + pick(1, 40)), i % 5 == 0);
        }
        layer.finish();
        EXPECT_EQ(layer.outerGrid.dense, l.dense) << l.spreadX;
        EXPECT_EQ(!layer.outerGrid.columns.empty(), l.columns) << l.spreadX;
        std::vector<unsigned> out;
        for (int q = 0; q < 400; ++q) {
            const int x = pick(-l.spreadX - 100, l.spreadX + 100) + (q % 2 ? l.clusterGap : -l.clusterGap);
            const int y = pick(-l.spreadY - 100, l.spreadY + 100);
            const cdb::Rect rect(x, y, x + pick(0, 150), y + pick(0, 150));
            for (bool holes : {false, true}) {
                if (holes)
                    layer.queryHoles(rect, out);
                else
                    layer.query(rect, out);
                ASSERT_EQ(sorted(out), bruteSearch(layer, holes, rect)) << l.spreadX << " query " << q;
            }
        }
    }
}

TEST(measureLayer, bigRingOnceAndFirst)
{
    measureLayer layer;
    for (int i = 0; i < 10; ++i)
        report(layer, boxPts(i * 20, 0, i * 20 + 10, 10));
    report(layer, boxPts(0, 0, 19999, 10)); // 2000 cells of side 10
    layer.finish();
    EXPECT_EQ(layer.cellSize, 10);
    ASSERT_EQ(layer.outerGrid.big, (std::vector<unsigned>{10}));
    std::vector<unsigned> out;
    layer.query(cdb::Rect(15000, 5, 15000, 5), out);
    EXPECT_EQ(out, (std::vector<unsigned>{10}));
    layer.query(cdb::Rect(0, 0, 30, 10), out);
    EXPECT_EQ(out, (std::vector<unsigned>{10, 0, 1}));
    layer.query(cdb::Rect(0, 11, 20000, 20), out);
    EXPECT_TRUE(out.empty());

    // Unit cells under a ring across the whole plane: 2^64 cells, which a
    // 64-bit count wraps to 0 (and then walks cell by cell).
    measureLayer plane;
    report(plane, {{0, 0}, {1, 0}, {0, 1}});
    report(plane, {{5, 5}, {6, 5}, {5, 6}});
    report(plane, boxPts(INT_MIN, INT_MIN, INT_MAX, INT_MAX));
    plane.finish();
    EXPECT_EQ(plane.cellSize, 1);
    EXPECT_EQ(plane.outerGrid.big, (std::vector<unsigned>{2}));
    plane.query(cdb::Rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX), out);
    EXPECT_EQ(sorted(out), (std::vector<unsigned>{0, 1, 2}));
    plane.query(cdb::Rect(INT_MAX, INT_MAX, INT_MAX, INT_MAX), out);
    EXPECT_EQ(out, (std::vector<unsigned>{2}));
}

// A layer merged by the engine from overlapping random polygons and framed
// squares with islands (one with a hole): coverage of lattice points equals Boost.Geometry's
// union of the same parts.
TEST(measureLayer, coverageOfMergedLayersAgreesWithBoost)
{
    std::mt19937 rng(3);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int trial = 0; trial < 6; ++trial) {
        geom_EdgeLayer input(1, 4096, nullptr);
        std::vector<judge::Polygon> parts;
        auto addPart = [&](const std::vector<pts>& rings) {
            judge::Polygon p;
            for (size_t r = 0; r < rings.size(); ++r) {
                input.StartPoly(unsigned(parts.size()));
                judge::Ring jr;
                for (auto [x, y] : rings[r]) {
                    input.AddPoint(x, y);
                    jr.push_back({double(x), double(y)});
                }
                if (r == 0)
                    p.outer = jr;
                else
                    p.holes.push_back(jr);
            }
            parts.push_back(p);
        };
        for (int k = 0; k < 6; ++k) {
            pts ring;
            const int dx = pick(-200, 200), dy = pick(-200, 200);
            for (const cdb::Point& p : randomMonotonePolygon(rng, trial % 2 == 1, 10))
                ring.emplace_back(p.x * 2 + dx, p.y * 2 + dy);
            addPart({ring});
        }
        for (int k = 0; k < 3; ++k) {
            const int x = pick(-1500, 1500), y = pick(-1500, 1500);
            addPart({boxPts(x, y, x + 300, y + 300), boxPts(x + 100, y + 100, x + 200, y + 200)});
            // The first island has a hole of its own.
            if (k == 0)
                addPart({boxPts(x + 130, y + 130, x + 170, y + 170), boxPts(x + 145, y + 145, x + 155, y + 155)});
            else
                addPart({boxPts(x + 130, y + 130, x + 170, y + 170)});
        }
        // The engine's check threads must not change the finished layer.
        const int threadsBefore = geom_Boolean::checkThreads();
        measureLayer layer, layer8;
        for (measureLayer* l : {&layer, &layer8}) {
            geom_Boolean::setCheckThreads(l == &layer ? 1 : 8);
            geom_Boolean engine;
            engine.Merge(&input, l, false);
            l->finish();
        }
        geom_Boolean::setCheckThreads(threadsBefore);
        ASSERT_EQ(layer.rings.size(), layer8.rings.size());
        EXPECT_EQ(layer.cellSize, layer8.cellSize);
        for (size_t i = 0; i < layer.rings.size(); ++i) {
            const measureLayer::ring &a = layer.rings[i], &b = layer8.rings[i];
            EXPECT_TRUE(a.x == b.x && a.y == b.y && a.isHole == b.isHole && a.holes == b.holes &&
                        a.outer == b.outer && a.area == b.area)
                << "trial " << trial << " ring " << i;
        }
        const judge::MultiPolygon merged = judge::unionOf(parts);

        std::vector<std::pair<int, int>> probes;
        for (const measureLayer::ring& r : layer.rings)
            for (size_t i = 0; i < r.x.size(); ++i) {
                const size_t j = (i + 1) % r.x.size();
                probes.emplace_back(r.x[i], r.y[i]);
                probes.emplace_back((r.x[i] + r.x[j]) / 2, (r.y[i] + r.y[j]) / 2);
                probes.emplace_back(r.x[i] + pick(-2, 2), r.y[i] + pick(-2, 2));
            }
        for (int k = 0; k < 2000; ++k)
            probes.emplace_back(pick(layer.box.x1 - 10, layer.box.x2 + 10), pick(layer.box.y1 - 10, layer.box.y2 + 10));
        int covered = 0;
        for (auto [x, y] : probes) {
            bool expected = false;
            for (const judge::Polygon& p : merged)
                expected = expected || judge::coveredBy({double(x), double(y)}, p);
            ASSERT_EQ(layer.covers(x, y), expected) << "trial " << trial << " at " << x << "," << y;
            covered += expected;
        }
        EXPECT_GT(covered, 100);
        int attached = 0;
        for (const measureLayer::ring& r : layer.rings)
            attached += r.isHole && r.outer >= 0;
        EXPECT_GE(attached, 3);
    }
}

TEST(measureLayer, edgeSidesSplitTheBoundary)
{
    measureLayer layer;
    report(layer, boxPts(10, 0, 30, 10));                 // abuts the right side of A
    report(layer, boxPts(-5, 2, 3, 6));                   // straddles the left side
    report(layer, boxPts(200, 200, 300, 300));            // far away
    report(layer, boxPts(220, 220, 280, 280), true);
    layer.finish();
    const pts a = boxPts(0, 0, 10, 10);
    for (bool reversed : {false, true}) {
        pts ring = a;
        if (reversed)
            std::reverse(ring.begin(), ring.end());
        const std::vector<int> x = xsOf(ring), y = ysOf(ring);
        std::vector<unsigned> outer, holes;
        const cdb::Rect around(-1, -1, 11, 11);
        layer.query(around, outer);
        layer.queryHoles(around, holes);
        double both, outside, inside, neither;
        extractGeom::edgeSides(x.data(), y.data(), 4, layer, outer, holes, both, outside, inside, neither);
        EXPECT_DOUBLE_EQ(outside, 10);
        EXPECT_DOUBLE_EQ(both, 4);
        EXPECT_DOUBLE_EQ(inside, 0);
        EXPECT_DOUBLE_EQ(neither, 26);
    }
    // A ring inside a hole: the hole's edge sees the layer only outside.
    const pts h = boxPts(220, 230, 240, 250);
    const std::vector<int> hx = xsOf(h), hy = ysOf(h);
    std::vector<unsigned> outer, holes;
    layer.query(cdb::Rect(219, 229, 241, 251), outer);
    layer.queryHoles(cdb::Rect(219, 229, 241, 251), holes);
    double both, outside, inside, neither;
    extractGeom::edgeSides(hx.data(), hy.data(), 4, layer, outer, holes, both, outside, inside, neither);
    EXPECT_DOUBLE_EQ(outside, 20);
    EXPECT_DOUBLE_EQ(neither, 60);
    extractGeom::edgeSides(hx.data(), hy.data(), 2, layer, outer, holes, both, outside, inside, neither);
    EXPECT_EQ(both + outside + inside + neither, 0);
}

TEST(measureLayer, nearestEdgeGrowsItsSearch)
{
    const pts a = boxPts(0, 0, 4, 4);
    const std::vector<int> x = xsOf(a), y = ysOf(a);
    measureLayer none;
    none.finish();
    EXPECT_EQ(extractGeom::nearestEdge(x.data(), y.data(), 4, cdb::Rect(0, 0, 4, 4), none), DBL_MAX);

    measureLayer layer;
    report(layer, boxPts(14, 0, 20, 4));
    report(layer, boxPts(5000, 0, 5010, 4));
    layer.finish();
    // Each round searches both grids: growth 4 finds nothing, 16 finds the
    // ring 10 away.
    layer.stamp = 0;
    EXPECT_EQ(extractGeom::nearestEdge(x.data(), y.data(), 4, cdb::Rect(0, 0, 4, 4), layer), 10);
    EXPECT_EQ(layer.stamp, 4u);
    EXPECT_EQ(extractGeom::nearestEdge(x.data(), y.data(), 2, cdb::Rect(0, 0, 4, 4), layer), DBL_MAX);

    // At the corner of the plane the grown box must not wrap: the ring 6e8
    // away is found, and one beyond every growth is not.
    const pts c = boxPts(INT_MIN, INT_MIN, INT_MIN + 4, INT_MIN + 4);
    const std::vector<int> cx = xsOf(c), cy = ysOf(c);
    measureLayer far;
    report(far, boxPts(INT_MIN + 600000004, INT_MIN, INT_MIN + 600000010, INT_MIN + 4));
    report(far, boxPts(INT_MAX - 10, INT_MAX - 10, INT_MAX, INT_MAX));
    far.finish();
    EXPECT_EQ(extractGeom::nearestEdge(cx.data(), cy.data(), 4, cdb::Rect(INT_MIN, INT_MIN, INT_MIN + 4, INT_MIN + 4),
                                       far),
              600000000);
    measureLayer beyond;
    report(beyond, boxPts(INT_MAX - 10, INT_MAX - 10, INT_MAX, INT_MAX));
    report(beyond, boxPts(INT_MAX - 10, 0, INT_MAX, 10));
    beyond.finish();
    EXPECT_EQ(extractGeom::nearestEdge(cx.data(), cy.data(), 4,
                                       cdb::Rect(INT_MIN, INT_MIN, INT_MIN + 4, INT_MIN + 4), beyond),
              DBL_MAX);
}

class measureShapes : public sessionFixture {
};

// Two gates abut one diffusion with 10 and 30 units of shared edge: they
// split its area and its perimeter beyond the shared edges 1 : 3.
TEST_F(measureShapes, sourceDrainShareAndContainment)
{
    cdb::shape* diffusion = cv->dbCreateRect(cdb::Rect(0, 0, 40, 20), 3, false);
    measureLayer gates;
    report(gates, boxPts(-10, 5, 0, 15));  // shares 10 on the left
    report(gates, boxPts(40, -5, 50, 25)); // shares 20 on the right
    report(gates, boxPts(0, 30, 40, 40));  // apart
    gates.finish();
    const pts g = boxPts(-10, 5, 0, 15);
    const std::vector<int> gx = xsOf(g), gy = ysOf(g);
    double area = -1, perimeter = -1;
    ASSERT_TRUE(extractGeom::sdShare(diffusion, gx.data(), gy.data(), 4, &gates, area, perimeter));
    EXPECT_DOUBLE_EQ(area, 800.0 * 10 / 30);
    EXPECT_DOUBLE_EQ(perimeter, (120.0 - 30) * 10 / 30);

    const pts apart = boxPts(0, 30, 40, 40);
    const std::vector<int> ax = xsOf(apart), ay = ysOf(apart);
    area = perimeter = -1;
    EXPECT_FALSE(extractGeom::sdShare(diffusion, ax.data(), ay.data(), 4, &gates, area, perimeter));
    EXPECT_EQ(area, -1);
    EXPECT_FALSE(extractGeom::sdShare(diffusion, gx.data(), gy.data(), 4, nullptr, area, perimeter));
    EXPECT_FALSE(extractGeom::sdShare(nullptr, gx.data(), gy.data(), 4, &gates, area, perimeter));

    const struct {
        int x, y;
        bool in;
    } probes[] = {{10, 10, true}, {39, 19, true}, {41, 10, false}, {-1, 10, false}, {20, 21, false}};
    for (const auto& p : probes)
        EXPECT_EQ(extractGeom::shapeContains(diffusion, cdb::Point(p.x, p.y)), p.in) << p.x << "," << p.y;
    EXPECT_FALSE(extractGeom::shapeContains(nullptr, cdb::Point(0, 0)));
}

} // namespace
