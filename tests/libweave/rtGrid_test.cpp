/*
 * Checks the routing lattice: how coordinates snap to multiples of the pitch, which neighbours a
 * location has, which points rectangles, polygons and centre lines block, and what a weighted step
 * costs. Most tests run a table of cases, build a new grid for a case, apply one operation and
 * compare the grid's records with a list worked out by hand. Two helpers reduce obstacles to plain
 * coordinates, as a list where order matters and as a set where it does not. Faults arrive as
 * exceptions thrown by pointer, so the handlers delete them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db_Utils.h"
#include "kiv_exception.h"
#include "rtGrid.h"

namespace {

using cdb::Point;
using cdb::Rect;
using XY = std::pair<int, int>;

// Keeps the order of the list, because the neighbour tests check the order of the moves as well as
// their ends.
std::vector<XY> obstaclePoints(const std::vector<rtObstacle>& list)
{
    std::vector<XY> out;
    for (const rtObstacle& o : list)
        out.emplace_back(o.x, o.y);
    return out;
}

// Drops the direction masks and sorts the points, so a comparison says only where records lie.
// Tests that care about a mask read the record itself.
std::set<XY> blocked(const rtSquareGrid& g)
{
    std::set<XY> out;
    for (const rtObstacle& o : g.obstacles)
        out.emplace(o.x, o.y);
    return out;
}

// Wide enough that its edges do not clip the shapes or steps of the tests that use it; clipping is
// tested with smaller windows.
const Rect s_wide(-100000, -100000, 100000, 100000);

TEST(rtSquareGrid, snapsHalfAwayFromZeroOnBothSidesOfTheOrigin)
{
    const struct {
        double c;
        int p;
        // 64 bits are needed because a snapped value can leave the int range: 2147483647 at pitch
        // 100 goes up to 2147483700. Up means towards plus infinity on both sides of zero, so -150
        // at pitch 100 gives -100 up and -200 down, and a multiple such as -200 stays put.
        int64_t up, down;
    } cases[] = {
        {150, 100, 200, 100},   {-150, 100, -100, -200}, {200, 100, 200, 200}, {-200, 100, -200, -200},
        {0, 7, 0, 0},           {1, 7, 7, 0},            {-1, 7, 0, -7},       {2147483647, 100, 2147483700, 2147483600},
        {-2147483648.0, 1000, -2147483000, -2147484000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rtSquareGrid::snapUp(c.c, c.p), c.up) << c.c << " / " << c.p;
        EXPECT_EQ(rtSquareGrid::snapDown(c.c, c.p), c.down) << c.c << " / " << c.p;
    }
}

TEST(rtSquareGrid, neighboursStepToTheNextLatticeLineInDirectionOrder)
{
    // An odd coordinate sum gives the order +x, -y, -x, +y and an even one the reverse. The sum
    // -151 - 250 = -401 must count as odd too, although % yields -1 for it in C++. From x = 150
    // the +x move ends at 200, the next multiple, not at 250.
    rtSquareGrid g(s_wide, 100, 100);
    const struct {
        rtObstacle at;
        std::vector<XY> want;
    } cases[] = {
        // 150 + 200 is even: the list +x, -y, -x, +y comes reversed.
        {{150, 200, 0}, {{150, 300}, {100, 200}, {150, 100}, {200, 200}}},
        {{200, 200, 0}, {{200, 300}, {100, 200}, {200, 100}, {300, 200}}},
        {{150, 201, 0}, {{200, 201}, {150, 200}, {100, 201}, {150, 300}}},
        {{-150, -250, 0}, {{-150, -200}, {-200, -250}, {-150, -300}, {-100, -250}}},
        {{-151, -250, 0}, {{-100, -250}, {-151, -300}, {-200, -250}, {-151, -200}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(obstaclePoints(g.neighbors(c.at)), c.want) << c.at.x << "," << c.at.y;

    // At pitch 100 every lattice point has an even sum, so only off-lattice points show the odd
    // order. At pitch 5 one step from (0, 0) to (5, 0) already switches it.
    rtSquareGrid five(s_wide, 5, 5);
    EXPECT_EQ(obstaclePoints(five.neighbors({0, 0, 0})), (std::vector<XY>{{0, 5}, {-5, 0}, {0, -5}, {5, 0}}));
    EXPECT_EQ(obstaclePoints(five.neighbors({5, 0, 0})), (std::vector<XY>{{10, 0}, {5, -5}, {0, 0}, {5, 5}}));

    // Differing pitches: x steps by pitchX, y by pitchY.
    rtSquareGrid wide(s_wide, 100, 30);
    // The sum 131 is odd. From y = 31 the -y move is one unit long, to 30, and the +y move ends at
    // 60, while both x moves are a full 100.
    EXPECT_EQ(obstaclePoints(wide.neighbors({100, 31, 0})), (std::vector<XY>{{200, 31}, {100, 30}, {0, 31}, {100, 60}}));
}

TEST(rtSquareGrid, neighboursKeepTheWindowEdgeAndHonourDirectionBits)
{
    rtSquareGrid g(Rect(0, 0, 200, 200), 100, 100);
    // On the window's corner: the two steps out of it are dropped, the
    // others land on the edges.
    EXPECT_EQ(obstaclePoints(g.neighbors({200, 200, 0})), (std::vector<XY>{{100, 200}, {200, 100}}));
    EXPECT_EQ(obstaclePoints(g.neighbors({0, 100, 0})), (std::vector<XY>{{0, 200}, {0, 0}, {100, 100}}));

    // A record drops exactly the moves into it that its mask names.
    const struct {
        int32_t mask;
        std::vector<XY> want;
    } cases[] = {
        {0, {{100, 200}, {0, 100}, {100, 0}, {200, 100}}},
        {rtSquareGrid::s_blockPlusX, {{100, 200}, {0, 100}, {100, 0}}},
        {rtSquareGrid::s_blockMinusX, {{100, 200}, {100, 0}, {200, 100}}},
        {rtSquareGrid::s_blockPlusY, {{0, 100}, {100, 0}, {200, 100}}},
        {rtSquareGrid::s_blockMinusY, {{100, 200}, {0, 100}, {200, 100}}},
        {rtSquareGrid::s_blockAll, {}},
    };
    // All four neighbours of (100, 100) carry the same mask, but each is entered in a different
    // direction, so a single bit removes a single move: the +x bit removes only (200, 100).
    for (const auto& c : cases) {
        rtSquareGrid h(Rect(0, 0, 200, 200), 100, 100);
        for (XY at : std::vector<XY>{{200, 100}, {100, 0}, {0, 100}, {100, 200}})
            h.obstacles.insert({at.first, at.second, c.mask});
        EXPECT_EQ(obstaclePoints(h.neighbors({100, 100, 0})), c.want) << c.mask;
    }
}

TEST(rtSquareGrid, rectanglesBlockTheirClosedLatticeAndKeepExistingRecords)
{
    const struct {
        const char* what;
        Rect r;
        std::set<XY> want;
    } cases[] = {
        {"narrower than a pitch, no line inside", Rect(110, 0, 190, 300), {}},
        {"closed edges", Rect(100, 100, 200, 200), {{100, 100}, {100, 200}, {200, 100}, {200, 200}}},
        {"snapped inwards", Rect(-50, 50, 150, 150), {{0, 100}, {100, 100}}},
        {"reversed", Rect(200, 200, 100, 100), {}},
        {"clipped to the window", Rect(-100000, 400, 100000, 400), {{0, 400}, {100, 400}, {200, 400}}},
        {"outside the window", Rect(1000, 1000, 2000, 2000), {}},
    };
    for (const auto& c : cases) {
        // The window holds the columns 0, 100 and 200, which is all that remains of the clipped
        // case's much wider rectangle. In the case snapped inwards, x from -50 to 150 leaves 0 and
        // 100, and y from 50 to 150 leaves only 100.
        rtSquareGrid g(Rect(0, 0, 200, 1000), 100, 100);
        g.add_rect(c.r);
        EXPECT_EQ(blocked(g), c.want) << c.what;
        for (const rtObstacle& o : g.obstacles)
            EXPECT_EQ(o.blocked, rtSquareGrid::s_blockAll) << c.what;
    }

    rtSquareGrid g(s_wide, 100, 100);
    // This point lies among the pin's 3 x 3 lattice points. The total of 9 shows that it gets no
    // second record, and its mask must stay +x only instead of widening to a full block.
    g.obstacles.insert({100, 100, rtSquareGrid::s_blockPlusX});
    g.add_pin(Rect(0, 0, 200, 200));
    EXPECT_EQ(g.obstacles.size(), 9u);
    EXPECT_EQ(g.record(100, 100)->blocked, rtSquareGrid::s_blockPlusX);
    EXPECT_EQ(g.record(200, 200)->blocked, rtSquareGrid::s_blockAll);
    EXPECT_EQ(g.record(300, 300), nullptr);
}

TEST(rtSquareGrid, polygonsBlockInsideAndOutlinePoints)
{
    const struct {
        const char* what;
        std::vector<Point> poly;
        std::set<XY> want;
    } cases[] = {
        {"L shape",
         {{0, 0}, {30, 0}, {30, 10}, {10, 10}, {10, 30}, {0, 30}},
         {{0, 0}, {10, 0}, {20, 0}, {30, 0}, {0, 10}, {10, 10}, {20, 10}, {30, 10}, {0, 20}, {10, 20}, {0, 30}, {10, 30}}},
        {"off-lattice square", {{5, 5}, {25, 5}, {25, 25}, {5, 25}}, {{10, 10}, {20, 10}, {10, 20}, {20, 20}}},
        {"triangle", {{0, 0}, {20, 0}, {0, 20}}, {{0, 0}, {10, 0}, {20, 0}, {0, 10}, {10, 10}, {0, 20}}},
        {"negative", {{-25, -25}, {-5, -25}, {-5, -5}, {-25, -5}}, {{-20, -20}, {-10, -20}, {-20, -10}, {-10, -10}}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) {
        rtSquareGrid g(s_wide, 10, 10);
        // The empty case passes a count of 0, and data() of an empty vector may be null.
        g.add_poly(c.poly.data(), unsigned(c.poly.size()));
        EXPECT_EQ(blocked(g), c.want) << c.what;
    }
}

// Against the plain definition (every lattice point of the range that the
// outline test puts inside or on the outline) on random polygons, crossing
// themselves or not, at several pitches and on both sides of the origin.
TEST(rtSquareGrid, polygonsBlockWhatTheOutlineTestSaysEverywhere)
{
    // The fixed seed repeats the same polygons on every run, so the round number in a failure is
    // enough to find the case again.
    std::mt19937 rng(29);
    for (int round = 0; round < 300; ++round) {
        const int pitch = 1 + int(rng() % 7);
        const int n = 3 + int(rng() % 7);
        std::vector<Point> poly;
        const bool rectilinear = round % 2 == 0;
        // In rectilinear rounds each later vertex copies one coordinate of the one before it: y
        // for odd k, x for even k. Edges therefore alternate between horizontal and vertical.
        for (int k = 0; k < n; ++k) {
            Point p(int(rng() % 81) - 40, int(rng() % 81) - 40);
            if (rectilinear && k > 0)
                (k % 2 ? p.y : p.x) = (k % 2 ? poly.back().y : poly.back().x);
            poly.push_back(p);
        }
        // An odd count ends on a vertical edge, so a point at the last y and the first x adds a
        // horizontal edge and lets the closing edge be vertical.
        if (rectilinear && n % 2 == 1)
            poly.push_back(Point(poly.front().x, poly.back().y));
        // Vertices reach from -40 to 40, beyond this window, so clipping is exercised as well. The
        // y pitch exceeds the x pitch by 0, 1 or 2, which would expose swapped axes.
        rtSquareGrid g(Rect(-30, -35, 33, 28), pitch, pitch + round % 3);
        g.add_poly(poly.data(), unsigned(poly.size()));
        std::set<XY> want;
        // The scan reaches past both the window and the vertices. Testing the remainder against 0
        // finds multiples on the negative side too.
        for (int x = -60; x <= 60; ++x)
            for (int y = -60; y <= 60; ++y)
                if (x % g.pitchX == 0 && y % g.pitchY == 0 && x >= -30 && x <= 33 && y >= -35 && y <= 28
                    && cdb::ptInPoly(poly.data(), unsigned(poly.size()), Point(x, y)) != 0)
                    want.insert({x, y});
        ASSERT_EQ(blocked(g), want) << "round " << round;
    }
}

// A thin polygon across a window of a million lattice columns and rows blocks
// its few points without visiting the whole box.
TEST(rtSquareGrid, aThinPolygonOverAHugeWindowIsQuick)
{
    rtSquareGrid g(Rect(0, 0, 1000000, 1000000), 1, 1);
    const std::vector<Point> sliver{{0, 0}, {1000000, 999998}, {1000000, 1000000}};
    g.add_poly(sliver.data(), unsigned(sliver.size()));
    // Each of the 1,000,001 columns holds at least its point on the edge y = x. The sliver is at
    // most 2 high, so no column holds more than three points.
    EXPECT_GE(g.obstacles.size(), 1000000u);
    EXPECT_LE(g.obstacles.size(), 3000001u);
    // At x = 500000 the lower edge is at y = 499999, so this point is on the outline itself.
    EXPECT_NE(g.record(500000, 499999), nullptr);
    EXPECT_EQ(g.record(500000, 400000), nullptr);
}

TEST(rtSquareGrid, centreLinesBlockHalfOpenRunsEitherWay)
{
    // A run starts at the multiple at or below its lower end and stops before its higher end,
    // whichever way it is drawn: -25 to 25 gives -30 up to 20. At the corner, (0, 20) is left out
    // by the vertical run but blocked as the lower end of the horizontal one.
    const struct {
        const char* what;
        std::vector<Point> line;
        std::set<XY> want;
    } cases[] = {
        {"vertical, upper end left out", {{0, 0}, {0, 30}}, {{0, 0}, {0, 10}, {0, 20}}},
        {"vertical downwards", {{0, 30}, {0, 0}}, {{0, 0}, {0, 10}, {0, 20}}},
        {"horizontal left to right", {{-25, 10}, {25, 10}}, {{-30, 10}, {-20, 10}, {-10, 10}, {0, 10}, {10, 10}, {20, 10}}},
        {"horizontal right to left", {{25, 10}, {-25, 10}}, {{-30, 10}, {-20, 10}, {-10, 10}, {0, 10}, {10, 10}, {20, 10}}},
        {"fixed coordinate off the lattice", {{5, 3}, {5, 27}}, {{5, 0}, {5, 10}, {5, 20}}},
        {"corner: the last end is left out", {{0, 0}, {0, 20}, {20, 20}}, {{0, 0}, {0, 10}, {0, 20}, {10, 20}}},
        {"diagonal", {{0, 0}, {30, 30}}, {}},
        {"single point", {{0, 0}}, {}},
    };
    for (const auto& c : cases) {
        rtSquareGrid g(s_wide, 10, 10);
        g.add_line(c.line.data(), unsigned(c.line.size()));
        EXPECT_EQ(blocked(g), c.want) << c.what;
    }
}

TEST(rtSquareGrid, removalTakesTheShiftedTruncatedRange)
{
    // Both ends are moved up by half a pitch before rounding. For 0 to 5 at pitch 10, the start 5
    // rounds up to 10 and the end 10 stays 10, so nothing lies below the end and nothing is
    // removed.
    const struct {
        const char* what;
        Rect r;
        std::set<XY> removed;
    } cases[] = {
        // x from ceil(5 / 10) * 10 while below floor(25 / 10) * 10.
        {"half a pitch up", Rect(0, 0, 20, 20), {{10, 10}}},
        {"negative", Rect(-20, -20, 0, 0), {{-10, -10}}},
        {"wider", Rect(-20, 0, 20, 30), {{-10, 10}, {0, 10}, {10, 10}, {-10, 20}, {0, 20}, {10, 20}}},
        {"huge (walks the records)", Rect(-2000000000, -2000000000, 2000000000, 2000000000), {}},
        {"empty range", Rect(0, 0, 5, 5), {}},
    };
    for (const auto& c : cases) {
        rtSquareGrid g(s_wide, 10, 10);
        g.add_rect(Rect(-30, -30, 30, 30));
        std::set<XY> want = blocked(g);
        // This case empties the grid of all 49 records, so its table entry lists none of them.
        if (std::string(c.what).starts_with("huge"))
            want.clear();
        for (XY p : c.removed)
            want.erase(p);
        g.remove_obs(c.r);
        EXPECT_EQ(blocked(g), want) << c.what;
    }
    rtSquareGrid g(s_wide, 10, 10);
    g.add_rect(Rect(0, 0, 10, 0));
    // The stored record has a full mask and this one has 0, so removal must match on coordinates
    // alone. The next call names a point without a record and must change nothing.
    g.remove_obs(rtObstacle{10, 0, 0});
    g.remove_obs(rtObstacle{50, 50, 0});
    EXPECT_EQ(blocked(g), (std::set<XY>{{0, 0}}));
}

TEST(rtWeightedGrid, stepCostsWeighTurnsAndBlockedEntries)
{
    // A step costs its length, times 3 for a turn and times 7 for a blocked entry: a turn into a
    // blocked point 100 away costs 3 * 100 * 7 = 2100.
    rtWeightedGrid g(s_wide, 100, 100, 3.0, 7.0, 1.0);
    g.obstacles.insert({200, 0, rtSquareGrid::s_blockAll});
    g.obstacles.insert({100, 100, rtSquareGrid::s_blockPlusY});
    g.obstacles.insert({0, 100, rtSquareGrid::s_blockMinusX});
    const struct {
        const char* what;
        // A prev equal to cur marks the first step, which has no direction to turn from. There
        // only a full block raises the cost; a partial mask counts from the second step on.
        rtObstacle prev, cur, next;
        double want;
    } cases[] = {
        {"first step, free", {0, 0, 0}, {0, 0, 0}, {100, 0, 0}, 100},
        {"first step into a full block", {100, 0, 0}, {100, 0, 0}, {200, 0, 0}, 700},
        {"first step into a partial mask", {100, 0, 0}, {100, 0, 0}, {100, 100, 0}, 100},
        {"first step off the lattice", {50, 0, 0}, {50, 0, 0}, {100, 0, 0}, 50},
        {"straight", {0, 0, 0}, {100, 0, 0}, {200, 0, 0}, 700},
        {"turn", {0, 0, 0}, {100, 0, 0}, {100, 100, 0}, 3 * 100 * 7},
        {"turn, mask names another direction", {-100, 0, 0}, {-100, 100, 0}, {0, 100, 0}, 300},
        {"straight into a mask of another direction", {0, -100, 0}, {0, 0, 0}, {0, 100, 0}, 100},
        {"first step ignores a partial mask", {100, 100, 0}, {100, 100, 0}, {0, 100, 0}, 100},
        {"mask of the direction after a turn", {100, 0, 0}, {100, 100, 0}, {0, 100, 0}, 3 * 100 * 7},
        {"reversal counts as straight", {0, 0, 0}, {100, 0, 0}, {0, 0, 0}, 100},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(g.cost(c.prev, c.cur, c.next), c.want) << c.what;

    // A diagonal first step is only a length; a later one is a fault.
    EXPECT_DOUBLE_EQ(g.cost({0, 0, 0}, {0, 0, 0}, {100, 100, 0}), 200);
    try {
        g.cost({0, 0, 0}, {100, 0, 0}, {200, 100, 0});
        ADD_FAILURE() << "a diagonal step was costed";
    } catch (kivException* e) {
        EXPECT_STREQ(e->message(), "Hit unreachable code! ");
        EXPECT_STREQ(e->file(), "rtGrid");
        // The message, file name and line number carried by the exception are all pinned, so a
        // change to any of them in the grid code must be repeated here.
        EXPECT_EQ(e->line(), 276u);
        delete e;
    }
}

TEST(rtSquareGrid, refusesPitchesBelowOneAndUnboundedBlocking)
{
    // Either pitch below 1 is enough for a refusal, so each axis is also tried alone.
    for (XY pitch : std::vector<XY>{{0, 100}, {100, 0}, {-5, -5}}) {
        try {
            rtSquareGrid g(s_wide, pitch.first, pitch.second);
            ADD_FAILURE() << "pitch " << pitch.first << " by " << pitch.second << " accepted";
        } catch (kivException* e) {
            EXPECT_NE(std::string(e->message()).find("is below 1"), std::string::npos) << e->message();
            delete e;
        }
    }

    // 5001 x 5001 points pass the bound on stored records: refused before
    // any is stored, and a point already blocked is kept.
    rtSquareGrid g(Rect(-1000000, -1000000, 1000000, 1000000), 1, 1);
    g.add_rect(Rect(7, 7, 7, 7));
    try {
        // 5001 * 5001 = 25,010,001 points, against a bound of 16,777,216.
        g.add_rect(Rect(0, 0, 5000, 5000));
        ADD_FAILURE() << "25 million points blocked";
    } catch (kivException* e) {
        EXPECT_STREQ(e->message(), "Square grid: more than 16777216 blocked points in the routing window");
        delete e;
    }
    EXPECT_EQ(blocked(g), (std::set<XY>{{7, 7}}));
}

} // namespace
