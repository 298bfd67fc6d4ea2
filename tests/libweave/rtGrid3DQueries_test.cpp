/*
 * Checks the geometric queries of rtGrid3D against independent answers: a scan of its raw obstacle
 * lists, areas from Boost.Polygon, and hand-worked positions where one unit flips the result.
 * busyGrid fills a lattice with random shapes in several stages, so that they end up in different
 * parts of the index. linearClear then reads the same lists and owner tags directly, and rectClear
 * must agree with it. The random tests use fixed seeds and share one generator between grid and
 * queries, so an added or dropped draw changes everything drawn after it.
 */
#include <gtest/gtest.h>

#include <boost/polygon/polygon.hpp>

#include <climits>
#include <cstdio>
#include <random>
#include <string>

#include "rt_gridtech.h"

namespace {

using cdb::Point;
using cdb::Rect;

// Containment is closed: an own rectangle sharing edges with the region still holds it. The
// arguments are 64 bits wide because clash passes coordinates that were grown by a spacing.
bool excused(int64_t x1, int64_t y1, int64_t x2, int64_t y2, const std::vector<Rect>& own)
{
    for (const Rect& q : own)
        if (q.x1 <= x1 && q.y1 <= y1 && q.x2 >= x2 && q.y2 >= y2)
            return true;
    return false;
}

// Whether r clashes with o grown by (sx, sy): their open interiors meet and
// no single own rectangle holds the meeting region.
bool clash(const Rect& r, const Rect& o, int64_t sx, int64_t sy, const std::vector<Rect>& own)
{
    // The growth is done in 64 bits, so an obstacle near the int limits does not wrap around.
    int64_t x1 = std::max<int64_t>(r.x1, o.x1 - sx), x2 = std::min<int64_t>(r.x2, o.x2 + sx);
    int64_t y1 = std::max<int64_t>(r.y1, o.y1 - sy), y2 = std::min<int64_t>(r.y2, o.y2 + sy);
    // The strict comparisons make touching legal. An obstacle ending at 1100 with spacing 40 grows
    // to 1140: a rectangle starting at 1140 gives 1140 < 1140 and is clear, one starting at 1139
    // clashes.
    return x1 < x2 && y1 < y2 && !excused(x1, y1, x2, y2, own);
}

int tag(const std::vector<std::vector<int>>& tags, size_t list, size_t i)
{
    // Tag lists may be shorter than the obstacle lists they describe; an entry without a tag reads
    // as -1, which means no owner.
    return list < tags.size() && i < tags[list].size() ? tags[list][i] : -1;
}

// rectClear by looking at every entry of every list, without the index.
bool linearClear(const rtGrid3D& g, int layer, const Rect& r, const std::vector<Rect>& own, bool keepouts, bool table)
{
    // The technology is indexed by absolute layer, the grid's lists by the distance from its
    // lowest layer m_zlo. The layer must exist in the technology, as this access has no bounds
    // check.
    const rtLayer& l = g.m_tech->m_layers[size_t(layer)];
    size_t slot = size_t(layer - g.m_zlo);
    // An entry is ignored when its owner was removed (-2), lies in the skip range with both ends
    // included, or is soft, meaning its low 16 bits are not zero. The test t >= 0 matters: -1 has
    // all its low bits set, so without it metal that has no owner would pass for soft.
    auto skipped = [&](int t) {
        return t == -2 || (g.m_skipLo <= t && t <= g.m_skipHi) || (g.m_softOwners && t >= 0 && (t & 0xffff));
    };
    bool tableOn = table && g.m_tables && !l.m_tableWidths.empty();
    for (size_t k = 0; slot < g.m_metalObstacles.size() && k < g.m_metalObstacles[slot].size(); ++k) {
        if (skipped(tag(g.m_metalOwner, slot, k)))
            continue;
        const Rect& o = g.m_metalObstacles[slot][k];
        // Minimum spacing holds in both directions unless the table is on; then the pair functions
        // replace both values, so x and y may ask for different gaps.
        int sx = l.m_spacing, sy = l.m_spacing;
        if (tableOn) {
            // The minimum width marks are optional too: a missing list or entry counts as not
            // marked.
            bool narrow = slot < g.m_metalMinWidth.size() && k < g.m_metalMinWidth[slot].size()
                          && g.m_metalMinWidth[slot][k];
            narrow ? l.pairSpacingMin(r, o, sx, sy) : l.pairSpacing(r, o, sx, sy);
        }
        if (clash(r, o, sx, sy, own))
            return false;
    }
    for (size_t k = 0; tableOn && slot < g.m_tableObstacles.size() && k < g.m_tableObstacles[slot].size(); ++k) {
        if (skipped(tag(g.m_tableOwner, slot, k)))
            continue;
        auto [t, w] = g.m_tableObstacles[slot][k];
        // The wider of the two shapes picks the table row: a 60 by 40 query against an entry of
        // width 100 uses max(40, 100) = 100. The second argument is the length over which the
        // shapes run side by side, taken across the gap direction: the overlap in y for the x gap
        // and the other way round. It is negative when they do not overlap.
        int width = std::max(std::min(r.y2 - r.y1, r.x2 - r.x1), w);
        int sx = l.spacingFor(width, std::min(t.y2, r.y2) - std::max(t.y1, r.y1));
        int sy = l.spacingFor(width, std::min(t.x2, r.x2) - std::max(t.x1, r.x1));
        if (clash(r, t, sx, sy, own))
            return false;
    }
    // Keepouts are compared with no growth, so a query may touch one but not share area with it.
    for (size_t k = 0; keepouts && slot < g.m_eolKeepouts.size() && k < g.m_eolKeepouts[slot].size(); ++k)
        if (!skipped(tag(g.m_eolOwner, slot, k)) && clash(r, g.m_eolKeepouts[slot][k], 0, 0, own))
            return false;
    return true;
}

Rect randomRect(std::mt19937& rng, int maxSide)
{
    // Corners run from -100 to 2299 and sides from 1 to maxSide, so no rectangle is empty and some
    // hang over or lie outside the 2200 wide window of busyGrid.
    int x = int(rng() % 2400) - 100, y = int(rng() % 2400) - 100;
    return Rect(x, y, x + 1 + int(rng() % unsigned(maxSide)), y + 1 + int(rng() % unsigned(maxSide)));
}

// A lattice full of obstacles of many owners: indexed ones, ones in a tail
// index and ones beyond both, removed ones, soft ones and keepouts.
rtGrid3D busyGrid(const rtTech& tech, std::mt19937& rng)
{
    rtGrid3D grid(tech, Rect(0, 0, 2200, 2200), 0, 2, {}, 0, false, nullptr);
    grid.m_tables = true;
    grid.m_softOwners = true;
    for (int k = 0; k < 300; ++k)
        grid.addMetalObstacle(int(rng() % 3), randomRect(rng, rng() % 8 == 0 ? 400 : 90), rng() % 7 == 0);
    for (int k = 0; k < 20; ++k)
        grid.addTableObstacle(1, randomRect(rng, 150), int(rng() % 250));
    // Keepouts are made before the index is built, so that indexObstacles finds them along with
    // the 300 metal shapes.
    grid.addEolKeepouts();
    grid.indexObstacles();
    for (int owner = 0; owner < 12; ++owner) {
        // Since 4 and 3 share no factor, the twelve rounds give twelve different ids: nets 1 to 4
        // with parts 0 to 2. With soft owners on, the four ids of part 0 stay hard and the other
        // eight are soft.
        int id = (1 + owner % 4) * 65536 + (owner % 3);
        grid.beginOwner(id);
        // One owner adds far more metal than the rest, which gives the tail index something to
        // hold; rectClearAgreesWithALinearScan asserts that it does.
        int count = owner == 5 ? 60 : 8;
        for (int k = 0; k < count; ++k)
            grid.addMetalObstacle(int(rng() % 3), randomRect(rng, 120), false);
        for (int k = 0; k < 3; ++k)
            grid.addTableObstacle(1, randomRect(rng, 150), int(rng() % 250));
        grid.endOwner(true, false);
    }
    // This is the id of round 2. Its entries stay in the lists tagged -2 until a compaction, so
    // queries must pass over them.
    grid.removeOwner(3 * 65536 + 2);
    // Nothing ends an owner or rebuilds the index after these ten, so a query that trusted the
    // index alone would miss them.
    for (int k = 0; k < 10; ++k)
        grid.addMetalObstacle(int(rng() % 3), randomRect(rng, 90), false);
    return grid;
}

TEST(rtGrid3DQueries, rectClearAgreesWithALinearScan)
{
    rtGridTech g;
    std::mt19937 rng(17);
    rtGrid3D grid = busyGrid(g.tech, rng);
    // Without entries in a tail the comparison would still pass but leave that search path
    // untested.
    ASSERT_GT(grid.m_metalTail[0].count + grid.m_metalTail[1].count + grid.m_metalTail[2].count, 0);
    int clear = 0, blocked = 0;
    for (int skip = 0; skip < 3; ++skip) {
        if (skip == 1)
            grid.setSkip(65536, 131071); // one whole net
        // This range cuts across nets: it hides parts 1 and 2 of net 2 (131073 and 131074) and
        // part 0 of net 3 (196608), while part 0 of net 2 (131072) stays visible. It replaces the
        // range of the round before.
        if (skip == 2)
            grid.setSkip(131073, 196608);
        for (int q = 0; q < 1500; ++q) {
            int layer = int(rng() % 3);
            Rect r = randomRect(rng, rng() % 4 == 0 ? 300 : 60);
            std::vector<Rect> own;
            for (int k = int(rng() % 3); k > 0; --k)
                own.push_back(randomRect(rng, 400));
            bool keepouts = rng() % 2, table = rng() % 2;
            bool want = linearClear(grid, layer, r, own, keepouts, table);
            ASSERT_EQ(grid.rectClear(layer, r, own, keepouts, table), want)
                << "layer " << layer << " skip " << skip << " query " << q;
            (want ? clear : blocked)++;
        }
    }
    // Both answers must be frequent among the 4500 queries; otherwise a rectClear that returned a
    // constant could nearly agree with the scan.
    EXPECT_GT(clear, 500);
    EXPECT_GT(blocked, 500);
}

// The index only narrows the search: other bucket sizes give the same answers.
TEST(rtGrid3DQueries, answersDoNotDependOnBucketSize)
{
    rtGridTech g;
    std::mt19937 rng(23);
    rtGrid3D grid = busyGrid(g.tech, rng);
    std::vector<Rect> queries;
    for (int q = 0; q < 600; ++q)
        queries.push_back(randomRect(rng, 150));
    // Each query appends four answers in a fixed order, so two result vectors can be compared
    // whole. The remainders of q rotate through the layers, the four wire ends and the two cut
    // layers.
    auto answers = [&](const rtGrid3D& gr) {
        std::vector<int> out;
        std::vector<Rect> own{Rect(500, 500, 900, 900)};
        for (size_t q = 0; q < queries.size(); ++q) {
            int layer = int(q % 3);
            out.push_back(gr.rectClear(layer, queries[q], own, true, true));
            out.push_back(gr.eolClear(layer, queries[q], int(q % 4), own));
            out.push_back(gr.padEndsClear(layer, queries[q], own));
            out.push_back(gr.viaClear(int(q % 2), 0, Point(queries[q].x1, queries[q].y1), own, own));
        }
        return out;
    };
    std::vector<int> base = answers(grid);
    // The sizes run from much finer than the shapes to 4096 and 1 << 20, both larger than the
    // whole 2200 wide window.
    for (int size : {8, 37, 4096, 1 << 20}) {
        rtGrid3D other(grid);
        for (size_t s = 0; s < 3; ++s) {
            std::vector<int> groups;
            // The groups cover the list from 0 to its full size, so the rebuilt main index also
            // takes in what the tail held and what neither held. The tails are emptied for that
            // reason: their entries are now in the main index.
            rtGrid3D::groupsOf(other.m_metalOwner, s, 0, other.m_metalObstacles[s].size(), groups);
            other.m_metalBuckets[s].build(other.m_metalObstacles[s], other.m_window, size, &groups);
            other.m_metalTail[s] = rtGrid3D::Buckets();
            other.m_eolBuckets[s].build(other.m_eolKeepouts[s], other.m_window, size, nullptr);
            other.m_eolTail[s] = rtGrid3D::Buckets();
        }
        EXPECT_EQ(answers(other), base) << size;
    }
}

TEST(rtGrid3DQueries, spacingEdgesAndOwnMetal)
{
    rtGridTech g;
    rtGrid3D grid(g.tech, Rect(0, 0, 2000, 2000), 0, 2, {}, 0, false, nullptr);
    grid.addMetalObstacle(0, Rect(1000, 1000, 1100, 1040), false); // M1 spacing 40
    std::vector<Rect> none;
    // The obstacle ends at 1100 in x and at 1040 in y. With spacing 40 the first legal starts are
    // 1140 and 1080, and one unit less fails in either direction.
    EXPECT_TRUE(grid.rectClear(0, Rect(1140, 1000, 1200, 1040), none, true, true));
    EXPECT_FALSE(grid.rectClear(0, Rect(1139, 1000, 1200, 1040), none, true, true));
    EXPECT_TRUE(grid.rectClear(0, Rect(1000, 1080, 1100, 1120), none, true, true));
    EXPECT_FALSE(grid.rectClear(0, Rect(1000, 1079, 1100, 1120), none, true, true));
    // Corner to corner: both gaps must be short.
    EXPECT_TRUE(grid.rectClear(0, Rect(1139, 1080, 1200, 1120), none, true, true));
    // Here the query meets the grown obstacle in a single unit square, from (1139, 1079) to (1140,
    // 1080), and that is enough to clash.
    EXPECT_FALSE(grid.rectClear(0, Rect(1139, 1079, 1200, 1120), none, true, true));
    // Own metal excuses a clash it holds whole, two pieces together do not.
    Rect wire(1100, 1000, 1200, 1040);
    // The region to excuse is x 1100 to 1140, y 1000 to 1040. The single rectangle holds it; the
    // two pieces in the next check split it at x 1120, so neither does.
    EXPECT_TRUE(grid.rectClear(0, wire, {Rect(1000, 990, 1300, 1050)}, true, true));
    EXPECT_FALSE(grid.rectClear(0, wire, {Rect(1100, 990, 1120, 1050), Rect(1120, 990, 1300, 1050)}, true, true));
    // Out of the lattice's layers: nothing to clash with.
    EXPECT_TRUE(grid.rectClear(5, wire, none, true, true));

    // With the table off, minimum spacing even where the table asks more.
    grid.m_tables = true;
    grid.addMetalObstacle(1, Rect(200, 200, 500, 500), false); // 300 wide: 90 by the table
    // The gap is 545 - 500 = 45: enough for minimum spacing, short of the 90 from the table. A
    // start at 590 gives exactly 90 and passes.
    EXPECT_TRUE(grid.rectClear(1, Rect(545, 300, 600, 400), none, true, false));
    EXPECT_FALSE(grid.rectClear(1, Rect(545, 300, 600, 400), none, true, true));
    EXPECT_TRUE(grid.rectClear(1, Rect(590, 300, 650, 400), none, true, true));
}

TEST(rtGrid3DQueries, vias)
{
    rtGridTech g;
    rtGrid3D grid(g.tech, Rect(0, 0, 2000, 2000), 0, 2, {}, 0, false, nullptr);
    std::vector<Rect> none;
    EXPECT_TRUE(grid.viaClear(0, 1, Point(500, 500), none, none));
    EXPECT_FALSE(grid.viaClear(0, 2, Point(500, 500), none, none)); // no such choice
    EXPECT_FALSE(grid.viaClear(2, 0, Point(500, 500), none, none)); // cut at the top layer
    EXPECT_FALSE(grid.viaClear(-1, 0, Point(500, 500), none, none));
    // Cut spacing 40 from a cut reaching 10 to the obstacle at 590: clear up
    // to 540.
    grid.addCutObstacle(0, Rect(590, 490, 610, 510));
    EXPECT_TRUE(grid.viaClear(0, 0, Point(540, 500), none, none));
    EXPECT_FALSE(grid.viaClear(0, 0, Point(541, 500), none, none));
    // Own shapes excuse no cut clash; a removed owner's cut blocks nothing.
    EXPECT_FALSE(grid.viaClear(0, 0, Point(541, 500), {Rect(0, 0, 2000, 2000)}, {Rect(0, 0, 2000, 2000)}));
    grid.beginOwner(65536);
    grid.addCutObstacle(0, Rect(990, 990, 1010, 1010));
    grid.endOwner(false, false);
    // The via's cut reaches 970 and needs 40 more, up to 1010, but the owner's cut starts at 990.
    // Once the owner is removed the same position must be clear, although no compaction has run.
    EXPECT_FALSE(grid.viaClear(0, 0, Point(960, 1000), none, none));
    grid.removeOwner(65536);
    EXPECT_TRUE(grid.viaClear(0, 0, Point(960, 1000), none, none));
    // The pads must clear the metal of both layers; the smaller variant fits
    // where the chosen via does not.
    grid.addMetalObstacle(0, Rect(1300, 1300, 1400, 1340), false);
    EXPECT_TRUE(grid.viaClear(0, 0, Point(1230, 1320), none, none)); // lower pad to 1260, spacing 40
    EXPECT_FALSE(grid.viaClear(0, 0, Point(1231, 1320), none, none));
    EXPECT_FALSE(grid.viaClear(0, 0, Point(1250, 1320), none, none));
    // The smaller pad reaches 25 from the centre: 1235 + 25 + 40 = 1300, where the metal starts.
    // The larger pad reaches 30 and has to stop at 1230.
    EXPECT_TRUE(grid.viaClear(0, 1, Point(1235, 1320), none, none));
    EXPECT_FALSE(grid.viaClear(0, 1, Point(1236, 1320), none, none));
    // The clash is with metal on the lower layer, and the first own list alone excuses it; the
    // second stays empty.
    EXPECT_TRUE(grid.viaClear(0, 0, Point(1250, 1320), {Rect(1200, 1290, 1400, 1350)}, none));
}

TEST(rtGrid3DQueries, lineEnds)
{
    rtGridTech g;
    rtGrid3D grid(g.tech, Rect(0, 0, 2000, 2000), 0, 2, {}, 0, false, nullptr);
    grid.addMetalObstacle(0, Rect(559, 400, 700, 440), false);
    std::vector<Rect> none;
    // M1: space 50, width 60, within 20. The +x end of a 40-high wire sees
    // metal 49 beyond it, 50 is fine; a 60-high end is not narrow.
    Rect wire(200, 400, 510, 440);
    // The end at 510 leaves 559 - 510 = 49, one short of 50. Moving the end to 509 clears it, and
    // so does a height of 60, because only ends below the width of 60 fall under the rule.
    EXPECT_FALSE(grid.eolClear(0, wire, 0, none));
    EXPECT_TRUE(grid.eolClear(0, Rect(200, 400, 509, 440), 0, none));
    EXPECT_TRUE(grid.eolClear(0, Rect(200, 390, 510, 450), 0, none));
    // End 1 is not the +x end, and the metal lies beyond +x only.
    EXPECT_TRUE(grid.eolClear(0, wire, 1, none));
    // This own metal covers the space the rule looks at: x 510 to 560, and y 380 to 460, which is
    // the wire's 400 to 440 with 20 on both sides.
    EXPECT_TRUE(grid.eolClear(0, wire, 0, {Rect(500, 380, 600, 460)}));
    EXPECT_TRUE(grid.eolClear(2, wire, 0, none)); // no rule on M3
    // A pad whose +x end abuts own metal covering its middle skips that end.
    Rect pad(480, 400, 510, 440);
    EXPECT_FALSE(grid.padEndsClear(0, pad, none));
    // The pad ends at 510 and its middle is y 420. Own metal starting at 511 still counts as
    // abutting, while a start at 512 leaves the end exposed.
    EXPECT_TRUE(grid.padEndsClear(0, pad, {Rect(511, 419, 530, 421)}));
    EXPECT_FALSE(grid.padEndsClear(0, pad, {Rect(512, 419, 530, 421)}));
    EXPECT_TRUE(grid.padEndsClear(2, pad, none));
}

TEST(rtGrid3DQueries, softCountsAndNearbyObstacles)
{
    rtGridTech g;
    rtGrid3D grid(g.tech, Rect(0, 0, 2000, 2000), 0, 2, {}, 0, false, nullptr);
    grid.beginOwner(65536 + 4);
    grid.addMetalObstacle(0, Rect(500, 500, 600, 540), false);
    grid.endOwner(false, false);
    grid.beginOwner(131072);
    grid.addMetalObstacle(0, Rect(500, 700, 600, 740), false);
    grid.endOwner(false, false);
    std::vector<Rect> none;
    Rect probe(450, 450, 650, 800);
    // Softness is a mode of the grid, not a property stored with the shape: until m_softOwners is
    // set, the same entry is hard and the count is 0.
    EXPECT_EQ(grid.softRectCount(0, probe, none), 0);
    grid.m_softOwners = true;
    // Only 65540 is counted; 131072 has low bits 0 and stays hard, so it still blocks rectClear
    // below.
    EXPECT_EQ(grid.softRectCount(0, probe, none), 1);
    EXPECT_EQ(grid.softRectCount(0, Rect(450, 450, 650, 460), none), 0); // 40 away: spacing 40 is fine
    // The grown query reaches 461 + 40 = 501, one unit into the metal that starts at 500.
    EXPECT_EQ(grid.softRectCount(0, Rect(450, 450, 650, 461), none), 1);
    EXPECT_EQ(grid.softRectCount(0, probe, {Rect(0, 0, 2000, 2000)}), 0);
    // Soft entries do not block.
    EXPECT_TRUE(grid.rectClear(0, Rect(500, 520, 600, 560), none, true, true));
    EXPECT_FALSE(grid.rectClear(0, Rect(500, 720, 600, 760), none, true, true));
    grid.setSkip(65536, 131071);
    EXPECT_EQ(grid.softRectCount(0, probe, none), 0);

    // Both vectors start with a stale rectangle to show that obstaclesNear replaces their contents
    // instead of appending.
    std::vector<Rect> metal{Rect(1, 1, 2, 2)}, keepouts{Rect(1, 1, 2, 2)};
    // The skip range and soft owners are still on, yet both shapes are returned: this listing
    // ignores the rules by which rectClear leaves entries out.
    grid.obstaclesNear(0, Rect(550, 530, 560, 710), metal, keepouts);
    EXPECT_EQ(metal, (std::vector<Rect>{Rect(500, 500, 600, 540), Rect(500, 700, 600, 740)}));
    EXPECT_TRUE(keepouts.empty());
    grid.obstaclesNear(0, Rect(550, 540, 560, 700), metal, keepouts); // touching only
    EXPECT_TRUE(metal.empty());
    grid.obstaclesNear(7, Rect(0, 0, 2000, 2000), metal, keepouts);
    EXPECT_TRUE(metal.empty());
}

TEST(rtGrid3DQueries, unionAreaAgainstBoostPolygon)
{
    // Overlap counts once, so a duplicated square stays at 100; abutting rectangles add up, 100 +
    // 200; a rectangle without width adds nothing.
    EXPECT_EQ(rtGrid3D::unionArea({}), 0);
    EXPECT_EQ(rtGrid3D::unionArea({Rect(0, 0, 10, 10), Rect(0, 0, 10, 10)}), 100);
    EXPECT_EQ(rtGrid3D::unionArea({Rect(0, 0, 10, 10), Rect(10, 0, 30, 10)}), 300);
    EXPECT_EQ(rtGrid3D::unionArea({Rect(0, 0, 0, 10)}), 0);
    // The side of 3000000000 does not fit an int, but the area of 9 * 10^18 is still below
    // INT64_MAX, about 9.22 * 10^18. The next case, with sides of 2^32 - 1, goes past it.
    EXPECT_EQ(rtGrid3D::unionArea({Rect(-1500000000, -1500000000, 1500000000, 1500000000)}),
              int64_t(3000000000) * 3000000000);
    // Beyond 64 bits the area stops at the largest value.
    EXPECT_EQ(rtGrid3D::unionArea({Rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX)}), INT64_MAX);
    std::mt19937 rng(29);
    for (int round = 0; round < 200; ++round) {
        std::vector<Rect> rects;
        boost::polygon::polygon_90_set_data<int> set;
        int n = 1 + int(rng() % 40);
        for (int k = 0; k < n; ++k) {
            int x = int(rng() % 1000) - 500, y = int(rng() % 1000) - 500;
            Rect r(x, y, x + 1 + int(rng() % 300), y + 1 + int(rng() % 300));
            rects.push_back(r);
            set.insert(boost::polygon::rectangle_data<int>(r.x1, r.y1, r.x2, r.y2));
        }
        // The Boost set merges overlapping rectangles before measuring, which makes its area a
        // reference for the union.
        ASSERT_EQ(rtGrid3D::unionArea(rects), int64_t(boost::polygon::area(set))) << round;
    }
}

TEST(rtGrid3DQueries, sameAsNamesTheFirstDifference)
{
    rtGridTech g;
    rtGrid3D grid(g.tech, Rect(0, 0, 2000, 2000), 0, 2, {}, 0, false, nullptr);
    grid.addMetalObstacle(0, Rect(500, 500, 600, 540), false);
    // Each entry makes one change and names the reason expected for it. The flag array cases fill
    // an array with zeros only: an array that is present differs from an absent one even with no
    // bit set.
    struct Case {
        const char* why;
        void (*change)(rtGrid3D&);
    } cases[] = {
        {"window or layers", [](rtGrid3D& c) { c.m_window.x2 += 1; }},
        {"lattice", [](rtGrid3D& c) { c.m_ys.back() += 1; }},
        {"node flags", [](rtGrid3D& c) { c.m_flags[3] ^= 1; }},
        {"end of line flags", [](rtGrid3D& c) { c.m_eolFlags.assign(c.m_flags.size(), 0); }},
        {"spacing table flags", [](rtGrid3D& c) { c.m_tableFlags.assign(c.m_flags.size(), 0); }},
        {"spacing table flags of wide metal", [](rtGrid3D& c) { c.m_wideFlags.assign(c.m_flags.size(), 0); }},
        // Far outside: no flag changes, only the list.
        {"metal obstacles", [](rtGrid3D& c) { c.addMetalObstacle(1, Rect(90000, 90000, 90100, 90100), false); }},
        {"cut obstacles", [](rtGrid3D& c) { c.m_cutObstacles[1].push_back(Rect(1, 1, 2, 2)); }},
        {"end of line keepouts", [](rtGrid3D& c) { c.m_eolKeepouts.resize(3); c.m_eolKeepouts[2].push_back(Rect()); }},
    };
    // Every case starts from a fresh copy, so changes do not pile up and hide the reason under
    // test. The comparison is also made the other way round, with a null pointer where no reason
    // is wanted.
    for (const Case& c : cases) {
        rtGrid3D copy(grid);
        c.change(copy);
        std::string why;
        EXPECT_FALSE(copy.sameAs(grid, &why));
        EXPECT_EQ(why, c.why);
        EXPECT_FALSE(grid.sameAs(copy, nullptr));
    }
    // Lists are compared as multisets; a missing list equals an empty one.
    rtGrid3D a(grid), b(grid);
    // The same two rectangles go in with their order swapped, far enough outside the window to
    // leave the node flags alone.
    a.addMetalObstacle(2, Rect(90000, 0, 90010, 10), false);
    a.addMetalObstacle(2, Rect(80000, 0, 80010, 10), false);
    b.addMetalObstacle(2, Rect(80000, 0, 80010, 10), false);
    b.addMetalObstacle(2, Rect(90000, 0, 90010, 10), false);
    EXPECT_TRUE(a.sameAs(b, nullptr));
    b.m_eolKeepouts.assign(3, {});
    EXPECT_TRUE(a.sameAs(b, nullptr));
}

} // namespace

// The debug dump lists the metal of one layer and the cuts of one cut index
// that overlap the box with area: touching ones, other layers and entries of
// removed owners stay out; a layer outside the grid dumps no metal.
TEST(rtGrid3DQueries, dumpNear)
{
    rtGridTech g;
    rtGrid3D grid(g.tech, Rect(0, 0, 2000, 2000), 0, 2, {}, 0, false, nullptr);
    grid.addMetalObstacle(1, Rect(100, 100, 300, 200), false);
    grid.addMetalObstacle(1, Rect(500, 100, 700, 200), false); // touches the box only
    grid.addMetalObstacle(0, Rect(100, 100, 300, 200), false);
    grid.beginOwner(65536);
    grid.addMetalObstacle(1, Rect(150, 150, 250, 250), false);
    grid.endOwner(false, false);
    grid.removeOwner(65536);
    grid.addCutObstacle(1, Rect(200, 120, 240, 160));
    grid.addCutObstacle(0, Rect(200, 120, 240, 160));

    auto dump = [&](int z) {
        std::FILE* f = std::tmpfile();
        grid.dumpNear(f, z, Rect(0, 0, 500, 500));
        // The position after writing is the number of bytes dumped, so an empty dump gives an
        // empty string. The rewind is needed before reading what was just written to the same
        // stream.
        std::string text(size_t(std::ftell(f)), '\0');
        std::rewind(f);
        EXPECT_EQ(std::fread(text.data(), 1, text.size(), f), text.size());
        std::fclose(f);
        return text;
    };
    EXPECT_EQ(dump(1), "GRIDDUMP   z1 metal 100,100 300,200\nGRIDDUMP   cut1 200,120 240,160\n");
    EXPECT_EQ(dump(0), "GRIDDUMP   z0 metal 100,100 300,200\nGRIDDUMP   cut0 200,120 240,160\n");
    // Index 5 has neither metal nor cuts, and -1 must not be used to reach into the lists.
    EXPECT_EQ(dump(5), "");
    EXPECT_EQ(dump(-1), "");
    // A null stream must be accepted; nothing is compared, the call only has to return.
    grid.dumpNear(nullptr, 1, Rect(0, 0, 500, 500));
}
