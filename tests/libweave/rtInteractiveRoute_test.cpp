#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db_Inst.h"
#include "db_Net.h"
#include "judge_Graph.h"
#include "kiv_exception.h"
#include "rtAStarSearch.h"
#include "rtInteractiveRoute.h"
#include "rtRectPredicates.h"
#include "rt_routedesign.h"

namespace {

using cdb::Point;
using cdb::Rect;
using XY = std::pair<int, int>;
using Location = rtWeightedGrid::rtLocation;

std::vector<XY> xy(const std::vector<Point>& path)
{
    std::vector<XY> out;
    for (const Point& p : path)
        out.emplace_back(p.x, p.y);
    return out;
}

std::vector<XY> xy(const std::vector<Location>& path)
{
    std::vector<XY> out;
    for (const Location& p : path)
        out.emplace_back(p.x, p.y);
    return out;
}

int64_t length(const std::vector<Location>& path)
{
    int64_t sum = 0;
    for (size_t i = 1; i < path.size(); ++i)
        sum += std::llabs(int64_t(path[i].x) - path[i - 1].x) + std::llabs(int64_t(path[i].y) - path[i - 1].y);
    return sum;
}

std::vector<Location> search(const rtWeightedGrid& g, Location start, Location goal, size_t bound = rtAStarMaxExpansions)
{
    rtCameFrom<Location> came_from;
    rtCostSoFar<Location> cost_so_far;
    if (!rt_a_star_search(g, start, goal, came_from, cost_so_far, bound))
        return {};
    return rt_reconstruct_path(start, goal, came_from);
}

const rtInteractiveRoute::Costs s_plain{1.0, 1.0, 1.0};

// The near-goal join: a corner keeps the direction of approach when it is
// free, else takes the other; the goal off the lattice in both axes.
TEST(rtAStarSearch, nearGoalCornerKeepsTheApproachWhenFree)
{
    const struct {
        const char* what;
        Location start;
        std::vector<rtObstacle> records;
        std::vector<XY> tail;
    } cases[] = {
        {"vertical approach", {1000, 0, 0}, {}, {{1000, 1000}, {1000, 1050}, {1050, 1050}}},
        {"vertical, corner refuses +y", {1000, 0, 0}, {{1000, 1050, rtSquareGrid::s_blockPlusY}},
         {{1000, 1000}, {1050, 1000}, {1050, 1050}}},
        {"vertical, a mask of another direction", {1000, 0, 0}, {{1000, 1050, rtSquareGrid::s_blockMinusY}},
         {{1000, 1000}, {1000, 1050}, {1050, 1050}}},
        {"vertical, both refuse", {1000, 0, 0},
         {{1000, 1050, rtSquareGrid::s_blockAll}, {1050, 1000, rtSquareGrid::s_blockAll}},
         {{1000, 1000}, {1000, 1050}, {1050, 1050}}},
        {"horizontal approach", {0, 1000, 0}, {}, {{1000, 1000}, {1050, 1000}, {1050, 1050}}},
        {"horizontal, corner refuses +x", {0, 1000, 0}, {{1050, 1000, rtSquareGrid::s_blockPlusX}},
         {{1000, 1000}, {1000, 1050}, {1050, 1050}}},
    };
    for (const auto& c : cases) {
        rtWeightedGrid g(Rect(-1000, -1000, 3000, 3000), 200, 200, 1, 1, 1);
        for (const rtObstacle& r : c.records)
            g.obstacles.insert(r);
        const std::vector<XY> path = xy(search(g, c.start, {1050, 1050, 0}));
        ASSERT_GE(path.size(), 3u) << c.what;
        EXPECT_EQ(path.front(), XY(c.start.x, c.start.y)) << c.what;
        EXPECT_EQ(std::vector<XY>(path.end() - 3, path.end()), c.tail) << c.what;
    }
}

// A grid that records the order in which locations are expanded: from the
// start every neighbour costs the same and the estimate is 0, so only the
// tie rule orders them.
struct spyGrid {
    using rtLocation = rtObstacle;
    static constexpr int32_t s_blockPlusX = 1, s_blockMinusY = 2, s_blockMinusX = 4, s_blockPlusY = 8;
    int32_t pitchX = 1;
    int32_t pitchY = 1;
    double heuristic = 0;
    mutable std::vector<XY> expanded;

    const rtObstacle* record(int32_t, int32_t) const { return nullptr; }
    std::vector<rtObstacle> neighbors(const rtObstacle& at) const
    {
        expanded.emplace_back(at.x, at.y);
        if (at.x == 0 && at.y == 0)
            return {{5, 1, 0}, {3, 9, 0}, {3, 2, 0}, {7, 0, 0}, {-2, 100, 0}, {-2, -100, 0}};
        return {};
    }
    double cost(const rtObstacle&, const rtObstacle&, const rtObstacle&) const { return 1; }
};

TEST(rtAStarSearch, equalPrioritiesPopTheSmallerXThenY)
{
    spyGrid g;
    rtCameFrom<rtObstacle> came_from;
    rtCostSoFar<rtObstacle> cost_so_far;
    EXPECT_FALSE(rt_a_star_search(g, {0, 0, 0}, {1000, 1000, 0}, came_from, cost_so_far));
    EXPECT_EQ(g.expanded, (std::vector<XY>{{0, 0}, {-2, -100}, {-2, 100}, {3, 2}, {3, 9}, {5, 1}, {7, 0}}));
    EXPECT_EQ(cost_so_far.size(), 7u);
}

TEST(rtAStarSearch, reconstructionRefusesUnreachedGoalsAndCycles)
{
    const Location s{0, 0, 0}, a{10, 0, 0}, b{20, 0, 0}, goal{30, 0, 0};
    EXPECT_EQ(xy(rt_reconstruct_path(s, s, rtCameFrom<Location>{{s, s}})), (std::vector<XY>{{0, 0}}));
    EXPECT_EQ(xy(rt_reconstruct_path(s, goal, rtCameFrom<Location>{{s, s}, {a, s}, {b, a}, {goal, b}})),
              (std::vector<XY>{{0, 0}, {10, 0}, {20, 0}, {30, 0}}));
    // Never reached: no path, not a straight wire from start to goal.
    EXPECT_TRUE(rt_reconstruct_path(s, goal, rtCameFrom<Location>{{s, s}, {a, s}}).empty());
    // A corner that overwrote its own ancestor: a cycle, no path.
    EXPECT_TRUE(rt_reconstruct_path(s, goal, rtCameFrom<Location>{{s, s}, {a, b}, {b, a}, {goal, b}}).empty());
}

TEST(rtAStarSearch, stopsAfterItsExpansionBound)
{
    rtWeightedGrid g(Rect(0, 0, 100000, 100000), 10, 10, 1, 1, 0);
    rtCameFrom<Location> came_from;
    rtCostSoFar<Location> cost_so_far;
    EXPECT_FALSE(rt_a_star_search(g, {0, 0, 0}, {100000, 100000, 0}, came_from, cost_so_far, 100));
    EXPECT_LE(cost_so_far.size(), 1 + 4 * 100u);
    // Without the bound (heuristic 0 is a plain Dijkstra) it gets there.
    EXPECT_EQ(length(search(g, {0, 0, 0}, {1000, 1000, 0})), 2000);
}

// A grid that counts how often each location is expanded.
struct countingGrid : rtWeightedGrid {
    using rtWeightedGrid::rtWeightedGrid;
    mutable std::map<XY, int> expanded;
    std::vector<rtObstacle> neighbors(const rtObstacle& at) const
    {
        ++expanded[XY(at.x, at.y)];
        return rtWeightedGrid::neighbors(at);
    }
};

// Bends that cost three straight steps make a location reached first by a
// turn be reached again more cheaply: its older queue entry is dropped, not
// expanded a second time. The goal is walled in, so that the search runs
// until its queue is empty and every stale entry is popped.
TEST(rtAStarSearch, aLocationIsExpandedOnce)
{
    std::mt19937 rng(41);
    for (int round = 0; round < 20; ++round) {
        countingGrid g(Rect(0, 0, 390, 390), 10, 10, 3, 1, 1);
        for (int i = 0; i < 200; ++i)
            g.obstacles.insert({int32_t(rng() % 40) * 10, int32_t(rng() % 40) * 10, rtSquareGrid::s_blockAll});
        const Location start{0, 0, 0}, goal{200, 200, 0};
        for (int x = 190; x <= 210; x += 10)
            for (int y = 190; y <= 210; y += 10)
                g.obstacles.insert({x, y, rtSquareGrid::s_blockAll});
        for (const Location& free : {start, Location{10, 0, 0}, Location{0, 10, 0}})
            g.obstacles.erase(free);
        rtCameFrom<Location> came_from;
        rtCostSoFar<Location> cost_so_far;
        EXPECT_FALSE(rt_a_star_search(g, start, goal, came_from, cost_so_far));
        ASSERT_GT(g.expanded.size(), 100u) << "round " << round;
        for (const auto& [at, times] : g.expanded)
            ASSERT_EQ(times, 1) << "round " << round << " at " << at.first << "," << at.second;
    }
}

// Over random lattices with directional and full blocks, a search with
// factors 1 and a heuristic of at most 1 finds a path exactly as long as the
// Boost Graph Library's Dijkstra over the same lattice, and none when the
// judge finds none.
TEST(rtAStarSearch, pathsAreAsShortAsTheGraphLibrarySays)
{
    std::mt19937 rng(29);
    const int pitch = 10;
    int reached = 0, walled = 0;
    for (int round = 0; round < 300; ++round) {
        const int nx = 4 + int(rng() % 20), ny = 4 + int(rng() % 20);
        const double heuristic = (rng() % 5) / 4.0;
        rtWeightedGrid g(Rect(0, 0, (nx - 1) * pitch, (ny - 1) * pitch), pitch, pitch, 1, 1, heuristic);
        const double density = 0.1 + (rng() % 4) * 0.1;
        for (int i = 0; i < nx; ++i)
            for (int j = 0; j < ny; ++j)
                if (std::uniform_real_distribution<double>(0, 1)(rng) < density)
                    g.obstacles.insert({i * pitch, j * pitch, rng() % 3 == 0 ? int32_t(rng() % 16) : rtSquareGrid::s_blockAll});
        const int s = int(rng() % unsigned(nx * ny)), t = int(rng() % unsigned(nx * ny));
        const Location start{s / ny * pitch, s % ny * pitch, 0}, goal{t / ny * pitch, t % ny * pitch, 0};
        g.obstacles.erase(start);
        g.obstacles.erase(goal);

        std::vector<judge::Arc> arcs;
        const int steps[4][3] = {{1, 0, rtSquareGrid::s_blockPlusX}, {0, -1, rtSquareGrid::s_blockMinusY},
                                 {-1, 0, rtSquareGrid::s_blockMinusX}, {0, 1, rtSquareGrid::s_blockPlusY}};
        for (int i = 0; i < nx; ++i)
            for (int j = 0; j < ny; ++j)
                for (const auto& d : steps) {
                    const int ti = i + d[0], tj = j + d[1];
                    if (ti < 0 || tj < 0 || ti >= nx || tj >= ny)
                        continue;
                    const rtObstacle* rec = g.record(ti * pitch, tj * pitch);
                    if (!rec || !(rec->blocked & d[2]))
                        arcs.push_back({i * ny + j, ti * ny + tj, double(pitch)});
                }
        const double best = judge::shortestPath(nx * ny, arcs, s, t);
        const std::vector<Location> path = search(g, start, goal);
        if (best < 0) {
            EXPECT_TRUE(path.empty()) << "round " << round;
            ++walled;
            continue;
        }
        ++reached;
        ASSERT_FALSE(path.empty()) << "round " << round;
        EXPECT_EQ(path.front(), start);
        EXPECT_EQ(path.back(), goal);
        EXPECT_EQ(double(length(path)), best) << "round " << round << " heuristic " << heuristic;
        for (size_t k = 1; k < path.size(); ++k)
            EXPECT_EQ(std::llabs(int64_t(path[k].x) - path[k - 1].x) + std::llabs(int64_t(path[k].y) - path[k - 1].y),
                      pitch)
                << "round " << round;
    }
    // Both outcomes were tried.
    EXPECT_GT(reached, 50);
    EXPECT_GT(walled, 10);
}

class rtInteractiveRouteTest : public rtRoutedDesignFixture {};

TEST_F(rtInteractiveRouteTest, straightPathsAndSinglePoints)
{
    const struct {
        Point from, to;
        std::vector<XY> want;
    } cases[] = {
        {{1000, 1000}, {1000, 1000}, {{1000, 1000}}},
        {{0, 0}, {800, 0}, {{0, 0}, {200, 0}, {400, 0}, {600, 0}, {800, 0}}},
        {{800, 0}, {0, 0}, {{800, 0}, {600, 0}, {400, 0}, {200, 0}, {0, 0}}},
        // Off the lattice: the last step is shorter than a pitch.
        {{0, 0}, {650, 0}, {{0, 0}, {200, 0}, {400, 0}, {600, 0}, {650, 0}}},
        {{-130, 0}, {-130, -500}, {{-130, 0}, {-130, -200}, {-130, -400}, {-130, -500}}},
        // At the ends of the coordinate range: the window stops there.
        {{2147483000, 0}, {2147483600, 0}, {{2147483000, 0}, {2147483200, 0}, {2147483400, 0}, {2147483600, 0}}},
        {{-2147483600, 0},
         {INT32_MIN, -300},
         {{-2147483600, 0}, {-2147483600, -200}, {-2147483600, -300}, {INT32_MIN, -300}}},
    };
    for (const auto& c : cases) {
        rtInteractiveRoute r(cv, m1, c.from, c.to, "N", false, 0, 0, s_plain);
        EXPECT_EQ(xy(r.findPath(nullptr)), c.want) << c.to.x << "," << c.to.y;
        EXPECT_FALSE(r.targetBlocked);
    }
}

TEST_F(rtInteractiveRouteTest, obstaclesSpareOnlyTheWiresOwnPins)
{
    const struct {
        const char* what;
        bool pinLayer;
        const char* net;
        bool netlessPins;
        bool blocks;
    } cases[] = {
        {"own pin", true, "A", false, false},
        {"pin of another net", true, "B", false, true},
        {"pin without a net", true, nullptr, false, false},
        {"pin without a net, netless pins block", true, nullptr, true, true},
        {"own wire", false, "A", false, true},
        {"wire without a net", false, nullptr, false, true},
    };
    int k = 0;
    for (const auto& c : cases) {
        cdb::cellView* v = master(("case" + std::to_string(++k)).c_str());
        cdb::net* n = c.net ? v->dbCreateNet(c.net) : nullptr;
        rect(v, Rect(300, -100, 500, 100), c.pinLayer ? pin1 : m1, n);
        v->update(false);
        rtInteractiveRoute r(v, m1, Point(0, 0), Point(450, 50), "A", c.netlessPins, 0, 0, s_plain);
        EXPECT_EQ(r.grid->record(400, 0) != nullptr, c.blocks) << c.what;
        EXPECT_EQ(r.targetBlocked, c.blocks) << c.what;
    }
}

TEST_F(rtInteractiveRouteTest, aBlockedTargetIsStillJoinedNearTheGoal)
{
    // A pin of another net that holds no lattice point: the target inside it
    // is marked, and the search ends on it through the near-goal rule.
    rect(cv, Rect(450, -50, 550, 50), pin1, cv->dbCreateNet("B"));
    // The metal of a master placed turned: its target test maps the point
    // back into the master.
    cdb::cellView* blk = master("blk");
    rect(blk, Rect(0, 0, 400, 200), m1, nullptr);
    blk->update(false);
    cdb::inst* i = cv->dbCreateInst(lib, "blk", "layout", Point(2000, 0), R90, 1.0, "I1");
    ASSERT_NE(i, nullptr);
    cv->update(false);

    rtInteractiveRoute near(cv, m1, Point(0, 0), Point(500, 0), "A", false, 0, 0, s_plain);
    EXPECT_TRUE(near.targetBlocked);
    EXPECT_EQ(xy(near.findPath(nullptr)), (std::vector<XY>{{0, 0}, {200, 0}, {400, 0}, {500, 0}}));

    rtInteractiveRoute placed(cv, m1, Point(0, 0), Point(1900, 300), "A", false, 0, 0, s_plain);
    EXPECT_TRUE(placed.targetBlocked);
    for (XY p : std::vector<XY>{{1800, 0}, {1800, 400}, {2000, 0}, {2000, 200}, {2000, 400}})
        EXPECT_NE(placed.grid->record(p.first, p.second), nullptr) << p.first << "," << p.second;
    EXPECT_EQ(placed.grid->record(1600, 200), nullptr);
    EXPECT_EQ(placed.grid->record(1800, 600), nullptr);
    rtInteractiveRoute outside(cv, m1, Point(0, 0), Point(1900, 500), "A", false, 0, 0, s_plain);
    EXPECT_FALSE(outside.targetBlocked);
}

TEST_F(rtInteractiveRouteTest, aWidePathBlocksItsMetalNotOnlyItsCentre)
{
    cdb::path* p = wire(cv, Point(-1000, 1000), Point(3000, 1000), m1, 500, cv->dbCreateNet("C"));
    ASSERT_NE(p, nullptr);
    cv->update(false);
    rtInteractiveRoute r(cv, m1, Point(0, 0), Point(0, 2000), "A", false, 0, 0, s_plain);
    for (int y : {800, 1000, 1200})
        EXPECT_NE(r.grid->record(0, y), nullptr) << y;
    const std::vector<Point> path = r.findPath(nullptr);
    ASSERT_FALSE(path.empty());
    for (const Point& q : path)
        EXPECT_FALSE(q.x >= -1000 && q.x <= 3000 && q.y >= 750 && q.y <= 1250) << q.x << "," << q.y;
    // Around the wire's left end, which the grown window leaves room for.
    EXPECT_LE(r.window.x1, -1200);
}

TEST_F(rtInteractiveRouteTest, anEnclosedTargetGivesNoPathAndEveryReachedCost)
{
    // A ring of metal around (1000, 1000), well inside the window.
    rect(cv, Rect(600, 590, 1400, 610), m1, nullptr);
    rect(cv, Rect(600, 1390, 1400, 1410), m1, nullptr);
    rect(cv, Rect(590, 600, 610, 1400), m1, nullptr);
    rect(cv, Rect(1390, 600, 1410, 1400), m1, nullptr);
    cv->update(false);
    rtInteractiveRoute r(cv, m1, Point(0, 0), Point(1000, 1000), "A", false, 0, 0, s_plain);
    std::vector<std::pair<Point, double>> costs;
    EXPECT_TRUE(r.findPath(&costs).empty());

    // Every free lattice point of the window outside the ring was reached.
    std::set<XY> want;
    for (int x = r.window.x1; x <= r.window.x2; x += 200)
        for (int y = r.window.y1; y <= r.window.y2; y += 200)
            if (!r.grid->record(x, y) && !(x > 600 && x < 1400 && y > 600 && y < 1400))
                want.emplace(x, y);
    std::set<XY> got;
    for (const auto& [p, cost] : costs) {
        got.emplace(p.x, p.y);
        EXPECT_EQ(cost, std::llabs(p.x) + std::llabs(p.y)) << p.x << "," << p.y;
    }
    EXPECT_EQ(got.size(), costs.size());
    EXPECT_EQ(got, want);
}

TEST_F(rtInteractiveRouteTest, nearbyMetalGrowsTheWindow)
{
    const struct {
        const char* what;
        short layer;
        Rect shape;
        Rect window;
    } cases[] = {
        {"none", -1, Rect(), Rect(-800, -800, 1200, 800)},
        {"net metal over the edge", 0, Rect(1100, -50, 1400, 50), Rect(-800, -800, 1600, 800)},
        {"boundary purpose", 1, Rect(-850, 700, -750, 750), Rect(-1050, -800, 1200, 950)},
        {"another layer", 2, Rect(1100, -50, 1400, 50), Rect(-800, -800, 1200, 800)},
        {"outside the first window", 0, Rect(1300, -50, 1400, 50), Rect(-800, -800, 1200, 800)},
    };
    int k = 0;
    for (const auto& c : cases) {
        cdb::cellView* v = master(("grow" + std::to_string(++k)).c_str());
        if (c.layer >= 0)
            rect(v, c.shape, c.layer == 0 ? m1 : c.layer == 1 ? blk1 : m2, nullptr);
        v->update(false);
        rtInteractiveRoute r(v, m1, Point(0, 0), Point(400, 0), "A", false, 0, 0, s_plain);
        EXPECT_EQ(r.window, c.window) << c.what;
        EXPECT_EQ(r.grid->window, c.window) << c.what;
    }
}

TEST_F(rtInteractiveRouteTest, aLayerWithoutPitchTakesTheDefaultsAndRefusesZero)
{
    const short m9 = tech->createLayer("M9", "net", false);
    rtInteractiveRoute r(cv, m9, Point(0, 0), Point(0, 0), "A", false, 100, 30, s_plain);
    EXPECT_EQ(r.grid->pitchX, 100);
    EXPECT_EQ(r.grid->pitchY, 30);
    EXPECT_EQ(r.window, Rect(-400, -120, 400, 120));
    EXPECT_EQ(xy(r.findPath(nullptr)), (std::vector<XY>{{0, 0}}));

    // The technology's pitch wins over the defaults.
    rtInteractiveRoute own(cv, m1, Point(0, 0), Point(0, 0), "A", false, 0, -1, s_plain);
    EXPECT_EQ(own.grid->pitchX, 200);
    EXPECT_EQ(own.grid->pitchY, 200);

    for (XY d : std::vector<XY>{{0, 100}, {100, 0}, {-1, -1}}) {
        try {
            rtInteractiveRoute bad(cv, m9, Point(0, 0), Point(100, 0), "A", false, d.first, d.second, s_plain);
            ADD_FAILURE() << "default pitch " << d.first << " by " << d.second << " accepted";
        } catch (kivException* e) {
            EXPECT_EQ(std::string(e->message()), "Interactive route: layer " + std::to_string(m9)
                                                     + " has no pitch and the default pitch " + std::to_string(d.first)
                                                     + " by " + std::to_string(d.second) + " is below 1");
            delete e;
        }
    }
    try {
        rtInteractiveRoute none(nullptr, m1, Point(0, 0), Point(100, 0), "A", false, 1, 1, s_plain);
        ADD_FAILURE() << "a null view was routed";
    } catch (kivException* e) {
        EXPECT_STREQ(e->message(), "NULL Pointer: cell view\n");
        delete e;
    }
}

// Whether the wire along path runs into r (edges included).
bool runsInto(const std::vector<Point>& path, const Rect& r)
{
    for (size_t k = 0; k < path.size(); ++k) {
        const Point& a = path[k];
        const Point& b = k + 1 < path.size() ? path[k + 1] : a;
        if (rtTouches(Rect(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)), r))
            return true;
    }
    return false;
}

// Ends off the lattice: the column and row through them are walked by the
// search, and metal of another net on them blocks it there as it does on the
// lattice, so the wire goes around instead of through.
TEST_F(rtInteractiveRouteTest, offLatticeEndsDoNotRunThroughMetal)
{
    const struct {
        const char* what;
        Point from, to;
        Rect metal;
        bool poly;
    } cases[] = {
        {"along the start's column", {-130, 0}, {-130, -500}, Rect(-180, -250, -80, -150), false},
        {"along the start's row", {0, 30}, {650, 30}, Rect(150, 0, 250, 60), false},
        {"a polygon on the start's row", {0, 30}, {650, 30}, Rect(150, 0, 250, 60), true},
        {"the corner on the target's column", {0, 800}, {1030, 830}, Rect(1010, 780, 1050, 820), false},
    };
    int k = 0;
    for (const auto& c : cases) {
        cdb::cellView* v = master(("off" + std::to_string(++k)).c_str());
        cdb::net* other = v->dbCreateNet("B");
        if (c.poly) {
            // A triangle over the rectangle's lower left half and a bit more.
            cdb::Point outline[] = {{c.metal.x1, c.metal.y1}, {c.metal.x2 + 40, c.metal.y1},
                                    {c.metal.x1, c.metal.y2 + 40}};
            cdb::shape* poly = v->dbCreatePolygon(outline, 3, m1, true);
            ASSERT_NE(poly, nullptr);
            poly->setNet(other, false);
        } else {
            rect(v, c.metal, m1, other);
        }
        v->update(false);
        rtInteractiveRoute r(v, m1, c.from, c.to, "A", false, 0, 0, s_plain);
        const std::vector<Point> path = r.findPath(nullptr);
        ASSERT_GE(path.size(), 2u) << c.what;
        EXPECT_EQ(path.front(), c.from) << c.what;
        EXPECT_EQ(path.back(), c.to) << c.what;
        EXPECT_FALSE(runsInto(path, c.metal)) << c.what;
    }
}

TEST_F(rtInteractiveRouteTest, costsMustBeFiniteAndNotNegative)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const struct {
        rtInteractiveRoute::Costs costs;
        std::string message;
    } cases[] = {
        {{nan, 1, 1}, "Interactive route: the bend cost nan is not a finite number of at least 0"},
        {{1, -2, 1}, "Interactive route: the obstacle cost -2 is not a finite number of at least 0"},
        {{1, 1, -0.5}, "Interactive route: the heuristic cost -0.5 is not a finite number of at least 0"},
        {{1, 1, inf}, "Interactive route: the heuristic cost inf is not a finite number of at least 0"},
    };
    for (const auto& c : cases) {
        try {
            rtInteractiveRoute r(cv, m1, Point(0, 0), Point(400, 0), "A", false, 0, 0, c.costs);
            ADD_FAILURE() << c.message << ": accepted";
        } catch (kivException* e) {
            EXPECT_EQ(std::string(e->message()), c.message);
            delete e;
        }
    }
    // 0 is a cost: here a plain shortest-path search with free obstacles.
    rtInteractiveRoute zero(cv, m1, Point(0, 0), Point(400, 400), "A", false, 0, 0, {1, 0, 0});
    EXPECT_EQ(zero.findPath(nullptr).size(), 5u);
}

// Ends whose window holds more lattice points than the bound are refused
// with the count; metal near close ends widens the window only up to it.
TEST_F(rtInteractiveRouteTest, windowsHaveABound)
{
    try {
        rtInteractiveRoute far(cv, m1, Point(0, 0), Point(420000, 420000), "A", false, 0, 0, s_plain);
        ADD_FAILURE() << "a window of 2109 x 2109 lattice points accepted";
    } catch (kivException* e) {
        EXPECT_EQ(std::string(e->message()),
                  "Interactive route: the window around the two ends holds 2109 by 2109 lattice points, more than "
                  "the 4194304 one search may cover; route it in shorter pieces");
        delete e;
    }
    // The whole coordinate range at a pitch of 1: more points than 64 bits
    // count.
    const short m9 = tech->createLayer("M9", "net", false);
    try {
        rtInteractiveRoute all(cv, m9, Point(INT32_MIN, INT32_MIN), Point(INT32_MAX, INT32_MAX), "A", false, 1, 1,
                               s_plain);
        ADD_FAILURE() << "the whole coordinate range accepted";
    } catch (kivException* e) {
        EXPECT_EQ(std::string(e->message()),
                  "Interactive route: the window around the two ends holds 4294967296 by 4294967296 lattice points, "
                  "more than the 4194304 one search may cover; route it in shorter pieces");
        delete e;
    }
    // Just inside: 2048 x 2048.
    rtInteractiveRoute edge(cv, m1, Point(0, 0), Point(407800, 407800), "A", false, 0, 0, s_plain);
    EXPECT_EQ(edge.window, Rect(-800, -800, 408600, 408600));

    // A ring around the die beside close ends.
    rect(cv, Rect(-100000000, 1000, 100000000, 1100), m1, nullptr);
    cv->update(false);
    rtInteractiveRoute ring(cv, m1, Point(0, 0), Point(400, 800), "A", false, 0, 0, s_plain);
    const int64_t columns = (int64_t(ring.window.x2) - ring.window.x1) / 200 + 1;
    const int64_t rows = (int64_t(ring.window.y2) - ring.window.y1) / 200 + 1;
    EXPECT_LE(columns * rows, rtInteractiveRoute::s_maxWindowPoints);
    // 1,018 pitches on each side keep the first window's 11 x 13 points
    // within the bound; the ring, inside it in y, widens only x.
    EXPECT_EQ(ring.window, Rect(-800 - 1018 * 200, -800, 1200 + 1018 * 200, 1600));
    EXPECT_EQ(ring.findPath(nullptr).size(), 7u);
}

// Only the net purpose: the missing purposes are reported by the technology
// and add nothing.
TEST_F(rtTechFixture, interactiveRouteWarnsOfMissingPurposes)
{
    rtInteractiveRoute r(cv, m1, Point(0, 0), Point(400, 0), "A", false, 0, 0, s_plain);
    const std::string text = messages.all();
    EXPECT_NE(text.find("Layer M1 purpose boundary not defined in techfile.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Layer M1 purpose pin not defined in techfile.\n"), std::string::npos) << text;
    EXPECT_TRUE(r.grid->obstacles.empty());
    EXPECT_EQ(xy(r.findPath(nullptr)), (std::vector<XY>{{0, 0}, {200, 0}, {400, 0}}));
}

} // namespace

// With factors 1 every monotone path ties, and the equal priorities pop
// column by column: a diagonal route over 1,050 x 1,050 empty pitches expands
// more locations than a fixed bound of 2^20 allows, yet must be found.
TEST_F(rtInteractiveRouteTest, aLongDiagonalOverAnEmptyDesignIsFound)
{
    rtInteractiveRoute route(cv, m1, Point(0, 0), Point(210000, 210000), "N", false, 0, 0, s_plain);
    const std::vector<Point> path = route.findPath(nullptr);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), Point(0, 0));
    EXPECT_EQ(path.back(), Point(210000, 210000));
    EXPECT_EQ(rtAStarExpansionBound(Point(0, 0), Point(210000, 210000), 200, 200), 2 * 1052u * 1052u);
    EXPECT_EQ(rtAStarExpansionBound(Point(0, 0), Point(10, 10), 100, 100), rtAStarMaxExpansions);
    EXPECT_EQ(rtAStarExpansionBound(Point(INT32_MIN, INT32_MIN), Point(INT32_MAX, INT32_MAX), 1, 1),
              8 * rtAStarMaxExpansions);
}
