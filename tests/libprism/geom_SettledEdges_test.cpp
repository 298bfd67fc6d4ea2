#include "geom_SettledEdges.h"
#include "geom_Shapes.h"
#include "prism_support.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace prism_detail;

// Edge sets the clean pass gives back, and sets it would change: crossings,
// an end on another edge, overlaps, a falling diagonal through the centre
// of another end's cell (bent there), and edges of another angle through
// such a cell (bent) or touching only a corner of it (left alone).
TEST(geom_SettledEdges, TellsEdgesTheCleanPassWouldChange)
{
    using Segments = std::vector<SettledSegment>;
    auto ring = [](const Ring& r) {
        Segments s;
        for (std::size_t i = 0; i < r.size(); ++i) {
            const geom_Point& p = r[i];
            const geom_Point& q = r[(i + 1) % r.size()];
            s.push_back({p.x, p.y, q.x, q.y});
        }
        return s;
    };
    auto plus = [](Segments a, const Segments& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Segments falling = ring({{0, 0}, {10, 0}, {0, 10}});
    struct Case {
        const char* name;
        Segments segments;
        bool settled;
    };
    const Case cases[] = {
        {"a box", ring(prism_test::chamfered(0, 0, 10, 20, 0)), true},
        {"an octagon", ring(prism_test::chamfered(0, 0, 40, 30, 7)), true},
        {"rings touching at a corner",
         plus(ring(prism_test::chamfered(0, 0, 10, 10, 0)), ring(prism_test::chamfered(10, 10, 20, 20, 0))), true},
        {"edges crossing", {{0, 0, 10, 10}, {0, 10, 10, 0}}, false},
        {"an end on another edge", {{0, 0, 10, 0}, {5, 0, 5, 7}}, false},
        {"edges overlapping on a line", {{0, 0, 10, 0}, {4, 0, 14, 0}}, false},
        {"an edge twice", {{0, 0, 10, 0}, {10, 0, 0, 0}}, false},
        {"an edge of no length", {{3, 3, 3, 3}}, false},
        {"an end a diagonal step below and left of a falling edge", plus(falling, {{4, 5, 4, 2}}), false},
        {"an end a diagonal step above and right of a falling edge", plus(falling, {{6, 5, 6, 8}}), true},
        {"an end beside a rising edge", {{0, 0, 10, 10}, {5, 4, 9, 4}}, true},
        {"a rising edge through a cell's far corner", {{1, 1, 3, 3}, {0, 0, -5, 0}}, true},
        {"an edge of another angle through a cell", {{0, 0, 2, 3}, {0, 1, -4, 1}}, false},
        {"an edge of another angle on a cell's side corner", {{0, 0, 2, 4}, {1, 1, 5, 1}}, true},
        {"an edge of another angle on a cell's far corner", {{0, 3, 2, -1}, {0, 0, -4, 0}}, true},
        {"an edge of another angle into a cell and out at its far corner", {{0, 0, 2, 4}, {0, 1, -4, 1}}, false},
        {"an edge of another angle into a cell and out at a side corner", {{-1, 3, 3, -3}, {0, 0, -4, 0}}, false},
        {"an edge of another angle far from other ends", plus({{0, 0, 2, 4}}, {{10, 10, 12, 10}}), true},
    };
    for (const Case& c : cases) {
        Segments s = c.segments;
        EXPECT_EQ(edgesSettled(s), c.settled) << c.name;
    }
}

// The booleans of random small layers, 45-degree parts on odd and even
// coordinates (crossings between lattice points, ends beside falling edges,
// touching corners) with some parts of other angles, read with settled
// results taken as clean give the polygons the full clean pass gives.
TEST(geom_SettledEdges, SetsGiveTheCleanPassesPolygons)
{
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> at(0, 24), size(2, 12), corner(0, 3), kind(0, 5);
    auto randomPart = [&]() -> Ring {
        const int x = at(rng), y = at(rng), w = size(rng), h = size(rng);
        switch (kind(rng)) {
        case 0:
            return {{x, y}, {x + w, y}, {x, y + w}};
        case 1:
            return {{x + w, y}, {x + w, y + w}, {x, y + w}};
        case 2:
            return {{x, y}, {x + w, y + 1}, {x + 1, y + h}}; // another angle
        default: {
            const int c = std::min(corner(rng), std::min(w, h) / 2);
            return prism_test::chamfered(x, y, x + w, y + h, c);
        }
        }
    };
    auto build = [](Shapes& s, const std::vector<Ring>& parts) {
        for (const Ring& r : parts)
            s.addPart(std::vector<Ring>{r});
    };
    auto combine = [&](const std::vector<Ring>& a, const std::vector<Ring>& b, int op) {
        Shapes sa(false), sb(false);
        build(sa, a);
        build(sb, b);
        op == 0 ? sa.unite(sb) : op == 1 ? sa.intersect(sb) : op == 2 ? sa.subtract(sb) : sa.exclusive(sb);
        return prism_test::regionText(sa.region());
    };
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<Ring> a, b;
        const int na = 1 + int(rng() % 5), nb = 1 + int(rng() % 5);
        for (int i = 0; i < na; ++i)
            a.push_back(randomPart());
        for (int i = 0; i < nb; ++i)
            b.push_back(randomPart());
        for (int op = 0; op < 4; ++op) {
            shapesReading().takeSettled = true;
            const std::string taken = combine(a, b, op);
            shapesReading().takeSettled = false;
            const std::string cleaned = combine(a, b, op);
            shapesReading().takeSettled = true;
            ASSERT_EQ(taken, cleaned) << "trial " << trial << " op " << op;
        }
    }
}


// A plain array of boxes and octagons, many rows tall, is settled: every
// edge shares its x range with the edges of its whole column, and pairing by
// x alone ran out of its budget and gave up on such results.
TEST(geom_SettledEdges, TellsLargeArraysSettled)
{
    std::vector<SettledSegment> segments;
    for (int i = 0; i < 100; ++i)
        for (int j = 0; j < 100; ++j) {
            const Ring r = prism_test::chamfered(40 * i, 40 * j, 40 * i + 20, 40 * j + 20, (i + j) % 2 ? 4 : 0);
            for (std::size_t k = 0; k < r.size(); ++k) {
                const geom_Point& p = r[k];
                const geom_Point& q = r[(k + 1) % r.size()];
                segments.push_back({p.x, p.y, q.x, q.y});
            }
        }
    std::vector<SettledSegment> crossed = segments;
    EXPECT_TRUE(edgesSettled(segments));
    crossed.push_back({1, 1, 3999, 3997}); // through every row's shapes
    EXPECT_FALSE(edgesSettled(crossed));
}

// Both readings of a general set, for one boolean of two layers.
std::string combined(const std::vector<Ring>& a, const std::vector<Ring>& b, int op, bool takeSettled)
{
    return prism_test::withReading(&ShapesReading::takeSettled, takeSettled,
                                   [&] { return prism_test::combinedText(a, b, op); });
}

// Results built to meet the clean pass where it rounds, cancels or bends:
// edges shared in opposite directions, corners touching, a slit, a fan of
// edges through one vertex, near-parallel long edges of other angles whose
// crossing rounds off the lattice, and the same near the coordinate limit.
TEST(geom_SettledEdges, CraftedResultsReadAsTheCleanPassReadsThem)
{
    const int big = 1 << 30;
    struct Case {
        const char* name;
        std::vector<Ring> a, b;
    };
    const Case cases[] = {
        {"boxes sharing an edge", {prism_test::chamfered(0, 0, 10, 10, 0)}, {prism_test::chamfered(10, 0, 20, 10, 0)}},
        {"boxes touching at a corner", {prism_test::chamfered(0, 0, 10, 10, 0)},
         {prism_test::chamfered(10, 10, 20, 20, 0)}},
        {"diagonals touching at a corner", {{{0, 0}, {10, 0}, {0, 10}}}, {{{10, 0}, {20, 0}, {20, 10}}}},
        {"a slit", {{{0, 0}, {10, 0}, {10, 5}, {4, 5}, {10, 5}, {10, 10}, {0, 10}}},
         {prism_test::chamfered(8, 2, 14, 8, 0)}},
        {"a fan through one vertex",
         {{{0, 0}, {10, 1}, {10, 3}}, {{0, 0}, {3, 10}, {1, 10}}, {{0, 0}, {-10, 3}, {-10, 7}}},
         {{{0, 0}, {10, 2}, {10, 9}}, {{0, 0}, {7, 10}, {2, 10}}, {{0, 0}, {-3, -10}, {3, -10}}}},
        {"near-parallel long edges", {{{0, 0}, {1000003, 999999}, {0, 1000000}}},
         {{{0, 1}, {1000000, 1000000}, {1000000, 0}}}},
        {"crossings of other angles beside ends", {{{0, 0}, {17, 5}, {3, 11}}, {{5, 1}, {6, 1}, {6, 9}}},
         {{{1, 7}, {15, 2}, {16, 9}}}},
        {"near-parallel edges near the limit", {{{-big, -big}, {big - 3, big - 7}, {-big, big}}},
         {{{-big, -big + 1}, {big, big - 5}, {big, -big}}}},
        {"an edge of another angle on an end's far corner", {{{0, 3}, {2, -1}, {4, 3}}},
         {prism_test::chamfered(-4, -4, 0, 0, 0)}},
        {"an edge of another angle on an end's side corner", {{{0, 0}, {2, 4}, {-2, 4}}},
         {prism_test::chamfered(1, -3, 5, 1, 0)}},
        {"octagons whose diagonals cross between lattice points",
         {prism_test::chamfered(0, 0, 41, 37, 9), prism_test::chamfered(30, 20, 75, 61, 11)},
         {prism_test::chamfered(20, 11, 63, 50, 10), prism_test::chamfered(-7, 28, 33, 69, 8)}},
        {"a fan near the limit", {{{big, big}, {-big, big - 5}, {-big, big - 9}}, {{big, big}, {-big + 3, -big}, {-big, -big}}},
         {{{big, big}, {-big, big - 7}, {-big, -big + 11}}}},
    };
    for (const Case& c : cases)
        for (int op = 0; op < 4; ++op)
            EXPECT_EQ(combined(c.a, c.b, op, true), combined(c.a, c.b, op, false)) << c.name << " op " << op;
}

// Random layers of triangles at any angle, on a coarse and a fine span:
// crossings round off the lattice, and rounded ends land beside other
// edges, where taking a result as clean would go wrong first.
TEST(geom_SettledEdges, RandomOtherAnglesReadAsTheCleanPassReadsThem)
{
    std::mt19937 rng(5);
    for (const int span : {30, 1000, 1 << 29}) {
        std::uniform_int_distribution<int> at(-span, span);
        auto triangle = [&]() -> Ring {
            return {{at(rng), at(rng)}, {at(rng), at(rng)}, {at(rng), at(rng)}};
        };
        for (int trial = 0; trial < 200; ++trial) {
            std::vector<Ring> a, b;
            for (int i = 0, n = 1 + int(rng() % 4); i < n; ++i)
                a.push_back(triangle());
            for (int i = 0, n = 1 + int(rng() % 4); i < n; ++i)
                b.push_back(triangle());
            for (int op = 0; op < 4; ++op)
                ASSERT_EQ(combined(a, b, op, true), combined(a, b, op, false))
                    << "span " << span << " trial " << trial << " op " << op;
        }
    }
}

// Layers of octagons on any coordinates, each merged first: their rounded
// crossings leave edges a step off 45 degrees beside ends, as layers read
// and merged do, and the booleans of two such layers meet many of them.
TEST(geom_SettledEdges, MergedOctagonLayersReadAsTheCleanPassReadsThem)
{
    std::mt19937 rng(23);
    std::uniform_int_distribution<int> at(0, 300), size(12, 90);
    auto layer = [&] {
        Shapes s(false);
        for (int i = 0; i < 14; ++i) {
            const int x = at(rng), y = at(rng), w = size(rng), h = size(rng);
            s.addPart(std::vector<Ring>{prism_test::chamfered(x, y, x + w, y + h, std::min(w, h) / 4)});
        }
        std::vector<Ring> outers;
        for (const Polygon& p : s.region())
            outers.push_back(p.outer);
        return outers;
    };
    for (int trial = 0; trial < 40; ++trial) {
        const std::vector<Ring> a = layer(), b = layer();
        for (int op = 0; op < 4; ++op)
            ASSERT_EQ(combined(a, b, op, true), combined(a, b, op, false)) << "trial " << trial << " op " << op;
    }
}

} // namespace
