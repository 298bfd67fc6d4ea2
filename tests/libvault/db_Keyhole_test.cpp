#include "db_Keyhole.h"

#include "db_Registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using CoordRing = std::vector<std::pair<int, int>>;
using Holes = std::vector<std::pair<std::vector<int>, std::vector<int>>>;

std::vector<std::string> s_warnings;
void collect(const char* line) { s_warnings.emplace_back(line); }

std::pair<std::vector<int>, std::vector<int>> splitRing(const CoordRing& ring)
{
    std::pair<std::vector<int>, std::vector<int>> xy;
    for (auto [x, y] : ring) {
        xy.first.push_back(x);
        xy.second.push_back(y);
    }
    return xy;
}

CoordRing joinRing(const std::vector<int>& x, const std::vector<int>& y)
{
    CoordRing ring;
    for (size_t i = 0; i < x.size(); ++i)
        ring.emplace_back(x[i], y[i]);
    return ring;
}

int64_t twiceArea(const CoordRing& r)
{
    int64_t s = 0;
    for (size_t i = 0, n = r.size(); i < n; ++i)
        s += int64_t(r[i].first) * r[(i + 1) % n].second - int64_t(r[(i + 1) % n].first) * r[i].second;
    return s;
}

struct Result {
    bool ok;
    CoordRing ring;
    Holes holes;
};

Result keyhole(const CoordRing& outer, const std::vector<CoordRing>& holes)
{
    auto [x, y] = splitRing(outer);
    Holes h;
    for (const CoordRing& r : holes)
        h.push_back(splitRing(r));
    const bool ok = cdbKeyhole(x, y, h);
    return {ok, joinRing(x, y), h};
}

// Collects warnings while a test runs; the process-wide callbacks are put
// back afterwards.
struct WarningCapture {
    db::logCallback log = db::m_log;
    db::logCallback logNoPrompt = db::m_logNoPrompt;
    WarningCapture()
    {
        db::setLog(collect);
        s_warnings.clear();
    }
    ~WarningCapture()
    {
        db::m_log = log;
        db::m_logNoPrompt = logNoPrompt;
    }
};

class Keyhole : public ::testing::Test {
    WarningCapture m_capture;
};

const CoordRing kKeySquare = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
const CoordRing kHole = {{40, 40}, {60, 40}, {60, 60}, {40, 60}};

} // namespace

TEST_F(Keyhole, OneHoleIsCutToTheLeftEdge)
{
    Result r = keyhole(kKeySquare, {kHole});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.ring, (CoordRing{{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 40}, {40, 40}, {40, 60},
                            {60, 60}, {60, 40}, {40, 40}, {0, 40}}));
    // The hole was made clockwise in place.
    EXPECT_EQ(joinRing(r.holes[0].first, r.holes[0].second), (CoordRing{{40, 60}, {60, 60}, {60, 40}, {40, 40}}));

    // A clockwise outer ring stays clockwise.
    r = keyhole({{0, 0}, {0, 100}, {100, 100}, {100, 0}}, {kHole});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.ring, (CoordRing{{0, 0}, {0, 40}, {40, 40}, {60, 40}, {60, 60}, {40, 60}, {40, 40}, {0, 40},
                            {0, 100}, {100, 100}, {100, 0}}));

    // A sloped edge is cut where the ray crosses it, -86.5 here, rounded half
    // away from zero.
    r = keyhole({{-100, 0}, {0, 0}, {0, 100}, {-70, 100}}, {{{-50, 45}, {-40, 45}, {-40, 55}, {-50, 55}}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.ring, (CoordRing{{-100, 0}, {0, 0}, {0, 100}, {-70, 100}, {-87, 45}, {-50, 45}, {-50, 55},
                            {-40, 55}, {-40, 45}, {-50, 45}, {-87, 45}}));
    EXPECT_TRUE(s_warnings.empty());
}

TEST_F(Keyhole, CleaningAndHolesThatCannotBeJoined)
{
    // A hole left of the outer ring has nothing to cut to; the ring comes back
    // cleaned (repeated and closing vertices dropped) and otherwise unchanged.
    Result r = keyhole({{0, 0}, {100, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}},
                       {{{-10, 5}, {-5, 5}, {-5, 8}}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.ring, kKeySquare);
    EXPECT_EQ(s_warnings, (std::vector<std::string>{"# WARNING: No edge found for cutpoint at -10, 5\n"}));

    // The other holes are still joined.
    s_warnings.clear();
    r = keyhole(kKeySquare, {{{-10, 5}, {-5, 5}, {-5, 8}}, kHole});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.ring.size(), 11u);
    EXPECT_EQ(s_warnings.size(), 1u);

    // Two-vertex holes, and holes that clean down to two, are ignored.
    s_warnings.clear();
    r = keyhole(kKeySquare, {{{10, 10}, {20, 20}}, {{30, 30}, {30, 30}, {40, 40}, {30, 30}}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.ring, kKeySquare);
    EXPECT_EQ(r.holes[1].first.size(), 2u);

    // An outer ring of fewer than three distinct vertices: false, silently.
    r = keyhole({{0, 0}, {5, 5}, {5, 5}, {0, 0}}, {kHole});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.ring, (CoordRing{{0, 0}, {5, 5}}));
    EXPECT_TRUE(s_warnings.empty());

    // Vectors of different lengths are read up to the shorter one.
    std::vector<int> x = {0, 100, 100, 0, 7}, y = {0, 0, 100, 100};
    Holes none;
    EXPECT_TRUE(cdbKeyhole(x, y, none));
    EXPECT_EQ(joinRing(x, y), kKeySquare);
}

TEST_F(Keyhole, HolesAreJoinedFromLeftToRight)
{
    // The right hole's ray ends on the left hole's right side.
    const CoordRing left = {{10, 40}, {30, 40}, {30, 60}, {10, 60}};
    const CoordRing right = {{50, 45}, {70, 45}, {70, 55}, {50, 55}};
    const Result r = keyhole(kKeySquare, {right, left});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.ring, (CoordRing{{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 40}, {10, 40}, {10, 60},
                            {30, 60}, {30, 45}, {50, 45}, {50, 55}, {70, 55}, {70, 45}, {50, 45},
                            {30, 45}, {30, 40}, {10, 40}, {0, 40}}));
    EXPECT_EQ(twiceArea(r.ring), 2 * (10000 - 400 - 200));

    // A ray that reaches a hole's start vertex, which has two copies once the
    // hole is joined: the copy whose corner opens towards the ray takes the
    // cut, here the one leading along the triangle's upper side.
    const CoordRing spike = {{10, 40}, {30, 20}, {30, 30}};
    const CoordRing beyond = {{50, 40}, {60, 40}, {60, 50}, {50, 50}};
    const Result copies = keyhole(kKeySquare, {beyond, spike});
    EXPECT_TRUE(copies.ok);
    EXPECT_EQ(copies.ring, (CoordRing{{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 40}, {10, 40}, {50, 40},
                                 {50, 50}, {60, 50}, {60, 40}, {50, 40}, {10, 40}, {30, 30}, {30, 20},
                                 {10, 40}, {0, 40}}));
    EXPECT_EQ(twiceArea(copies.ring), 2 * (10000 - 100) - 200);
}

// Holes scattered over the outer ring, some of them tiny against long outer
// edges: every hole vertex is in the ring and the ring's area is the outer
// area less the holes', so each hole went in once, running the right way.
TEST_F(Keyhole, RandomHolesKeepTheArea)
{
    std::mt19937 rng(5);
    for (int scale : {10, 1000}) {
        for (int round = 0; round < 10; ++round) {
            const int cells = 12, side = 10 * scale;
            const CoordRing outer = {{0, 0}, {cells * side, 0}, {cells * side, cells * side}, {0, cells * side}};
            std::vector<CoordRing> holes;
            int64_t holeArea = 0;
            size_t holeVertices = 0;
            for (int cx = 0; cx < cells; ++cx) {
                for (int cy = 0; cy < cells; ++cy) {
                    if (rng() % 3 != 0)
                        continue;
                    // A box or an L strictly inside its own cell, in either
                    // orientation; edges are axis-parallel so that every cut
                    // meets them at a whole coordinate and the area is exact.
                    const int x0 = cx * side + 1 + int(rng() % (side / 2));
                    const int y0 = cy * side + 1 + int(rng() % (side / 2));
                    const int w = 2 + int(rng() % (side / 2 - 3)), h = 2 + int(rng() % (side / 2 - 3));
                    CoordRing hole = rng() % 2 ? CoordRing{{x0, y0}, {x0 + w, y0}, {x0 + w, y0 + h}, {x0, y0 + h}}
                                          : CoordRing{{x0, y0}, {x0 + w, y0}, {x0 + w, y0 + h / 2},
                                                 {x0 + w / 2, y0 + h / 2}, {x0 + w / 2, y0 + h}, {x0, y0 + h}};
                    if (rng() % 2)
                        std::reverse(hole.begin(), hole.end());
                    holeArea += std::llabs(twiceArea(hole));
                    holeVertices += hole.size();
                    holes.push_back(hole);
                }
            }
            SCOPED_TRACE(testing::Message() << "scale " << scale << " round " << round);
            const Result r = keyhole(outer, holes);
            EXPECT_TRUE(r.ok);
            EXPECT_TRUE(s_warnings.empty());
            EXPECT_EQ(twiceArea(r.ring), twiceArea(outer) - holeArea);
            // Each hole adds its vertices, its start again and the bridge copy;
            // a cut that meets an edge inside adds one vertex more.
            EXPECT_GE(r.ring.size(), outer.size() + holeVertices + 2 * holes.size());
            EXPECT_LE(r.ring.size(), outer.size() + holeVertices + 3 * holes.size());
            for (const CoordRing& hole : holes)
                for (const auto& p : hole)
                    EXPECT_NE(std::find(r.ring.begin(), r.ring.end(), p), r.ring.end());
        }
    }
}
