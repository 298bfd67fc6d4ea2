#include <gtest/gtest.h>

#include <QPolygon>

#include <memory>
#include <string>
#include <vector>

#include "db_mppfixture.h"
#include "db_testlog.h"
#include "judge_Geometry.h"

namespace {

using cdb::mpp;
using cdb::mppLayer;
using cdb::Point;
using Pts = std::vector<Point>;

mppLayer solid(int width, int offset = 0, int beginExt = 0, int endExt = 0, short layer = 10)
{
    return mppFixture::part(layer, width, 0, 0, beginExt, endExt, offset);
}

mppLayer cuts(int width, int length, int space, int beginExt = 0, int endExt = 0, int offset = 0)
{
    return mppFixture::part(11, width, length, space, beginExt, endExt, offset);
}

Pts polyRing(const QPolygon& p)
{
    Pts out;
    for (const QPoint& q : p)
        out.emplace_back(q.x(), q.y());
    return out;
}

std::unique_ptr<mpp::partShapes> shapesOf(Pts pts, std::vector<mppLayer> parts, int gridX = 1, int gridY = 1)
{
    return std::unique_ptr<mpp::partShapes>(multiPath(pts, parts)->createPolygons(gridX, gridY));
}

// The centres of the cuts along their row, in the order made.
std::vector<int> cutCentres(const mpp::partShapes& shapes, bool vertical)
{
    std::vector<int> out;
    for (const auto& [poly, layer] : shapes) {
        const QRect r = poly.boundingRect();
        out.push_back(vertical ? (r.top() + r.bottom()) / 2 : (r.left() + r.right()) / 2);
    }
    return out;
}

TEST(mppShapes, withoutPointsOrParts)
{
    auto one = shapesOf({{5, 5}}, {solid(10)});
    ASSERT_EQ(one->size(), 1);
    EXPECT_TRUE(one->front().first.isEmpty());
    EXPECT_EQ(one->front().second, -1);
    EXPECT_TRUE(shapesOf({{0, 0}, {0, 100}}, {})->isEmpty());
}

TEST(mppShapes, solidPartsAreOutlinedOnTheirLayers)
{
    const struct {
        const char* what;
        Pts pts;
        mppLayer part;
        Pts outline;
    } cases[] = {
        {"up", {{0, 0}, {0, 100}}, solid(10, 2, 3, 4), {{-7, -3}, {3, -3}, {3, 104}, {-7, 104}}},
        {"down", {{0, 100}, {0, 0}}, solid(10, 2, 3, 4), {{-3, -4}, {7, -4}, {7, 103}, {-3, 103}}},
        {"right", {{0, 0}, {100, 0}}, solid(10, 2, 3, 4), {{-3, -3}, {104, -3}, {104, 7}, {-3, 7}}},
        {"left", {{100, 0}, {0, 0}}, solid(10, 2, 3, 4), {{-4, -7}, {103, -7}, {103, 3}, {-4, 3}}},
        {"L: mitred outer corner, inner corner met", {{0, 0}, {0, 100}, {100, 100}}, solid(10),
         {{-5, 0}, {-5, 105}, {100, 105}, {100, 95}, {5, 95}, {5, 0}}},
        {"straight on through a middle point", {{0, 0}, {0, 50}, {0, 100}}, solid(10),
         {{-5, 0}, {-5, 50}, {0, 50}, {-5, 50}, {-5, 100}, {5, 100}, {5, 50}, {0, 50}, {5, 50}, {5, 0}}},
        {"repeated points are passed over", {{0, 0}, {0, 0}, {0, 100}, {100, 100}, {100, 100}}, solid(10),
         {{-5, 0}, {-5, 105}, {100, 105}, {100, 95}, {5, 95}, {5, 0}}},
        {"diagonal with extensions and offset", {{0, 0}, {100, 100}}, solid(20, 5, 10, 0),
         {{-18, 4}, {89, 111}, {104, 96}, {-4, -11}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto shapes = shapesOf(c.pts, {c.part});
        ASSERT_EQ(shapes->size(), 1);
        EXPECT_EQ(polyRing(shapes->front().first), c.outline);
        EXPECT_EQ(shapes->front().second, 10);
    }
}

// Square ends of a staircase wire against Boost.Geometry's mitred buffer of
// the line lengthened by the extensions: same area, same shape.
TEST(mppShapes, solidOutlinesAgreeWithBoostGeometry)
{
    const Pts centre{{0, 0}, {0, 300}, {200, 300}, {200, 500}, {600, 500}};
    const int hw = 20, ext = 15;
    auto shapes = shapesOf(centre, {solid(2 * hw, 0, ext, ext)});
    ASSERT_EQ(shapes->size(), 1);
    judge::Polygon ours;
    for (const QPoint& q : shapes->front().first)
        ours.outer.push_back({double(q.x()), double(q.y())});

    judge::Line line = judge::ringOf(centre);
    line.front().y -= ext;
    line.back().x += ext;
    const judge::MultiPolygon expected = judge::mitredBuffer(line, hw);
    ASSERT_EQ(expected.size(), 1u);
    EXPECT_DOUBLE_EQ(judge::area(ours), judge::area(expected[0]));
    EXPECT_TRUE(judge::equals(ours, expected[0]));
}

TEST(mppShapes, rowsOfCuts)
{
    // Pitch 8 over 20: two gaps rounded to 2, so a step of 8, leaving 4, of
    // which half goes after the first cut: centres 0, 9 and 20.
    auto row = shapesOf({{0, 0}, {0, 20}}, {cuts(4, 4, 4)});
    EXPECT_EQ(cutCentres(*row, true), (std::vector<int>{0, 9, 20}));
    EXPECT_EQ(polyRing((*row)[1].first), (Pts{{-2, 7}, {2, 7}, {2, 11}, {-2, 11}}));
    EXPECT_EQ((*row)[1].second, 11);

    // Every vertex carries a cut of the segment that starts there; the last
    // segment adds one on the last point.
    auto ell = shapesOf({{0, 0}, {0, 20}, {20, 20}}, {cuts(4, 4, 4)});
    ASSERT_EQ(ell->size(), 5);
    EXPECT_EQ(cutCentres(ell->mid(0, 2), true), (std::vector<int>{0, 10}));
    EXPECT_EQ(cutCentres(ell->mid(2), false), (std::vector<int>{0, 10, 20}));
    EXPECT_EQ(polyRing((*ell)[4].first), (Pts{{18, 18}, {22, 18}, {22, 22}, {18, 22}}));

    // Going down and to the left, with an offset to the left of travel and
    // extensions that push the end cuts out.
    auto back = shapesOf({{0, 20}, {0, 0}}, {cuts(4, 4, 4, 2, 2, 3)});
    EXPECT_EQ(cutCentres(*back, true), (std::vector<int>{22, 14, 6, -2}));
    EXPECT_EQ(polyRing(back->front().first), (Pts{{1, 20}, {5, 20}, {5, 24}, {1, 24}}));

    // A diagonal segment gets none; the others are unaffected.
    auto mixed = shapesOf({{0, 0}, {0, 20}, {20, 40}, {40, 40}}, {cuts(4, 4, 4)});
    EXPECT_EQ(cutCentres(mixed->mid(0, 2), true), (std::vector<int>{0, 10}));
    EXPECT_EQ(cutCentres(mixed->mid(2), false), (std::vector<int>{20, 30, 40}));

    // Grids below 2 count as 1; a coarser grid rounds the gaps.
    EXPECT_EQ(cutCentres(*shapesOf({{0, 0}, {0, 20}}, {cuts(4, 4, 4)}, 0, -5), true),
              (std::vector<int>{0, 9, 20}));
    EXPECT_EQ(cutCentres(*shapesOf({{0, 0}, {0, 30}}, {cuts(4, 4, 4)}), true), (std::vector<int>{0, 11, 19, 30}));
    EXPECT_EQ(cutCentres(*shapesOf({{0, 0}, {0, 30}}, {cuts(4, 4, 4)}, 1, 5), true), (std::vector<int>{0, 9, 18, 30}));
    EXPECT_EQ(cutCentres(*shapesOf({{0, 0}, {30, 0}}, {cuts(4, 4, 4)}, 1, 5), false),
              (std::vector<int>{0, 11, 19, 30})) << "horizontal rows use gridX";

    // Parts keep their order; solid parts and cut rows mix.
    auto both = shapesOf({{0, 0}, {0, 20}}, {solid(10), cuts(4, 4, 4)});
    ASSERT_EQ(both->size(), 4);
    EXPECT_EQ(both->front().second, 10);
    EXPECT_EQ(both->back().second, 11);
}

TEST(mppShapes, aCutPartWithoutPitchMakesNoCutsAndSaysSo)
{
    messageLog log;
    auto zero = shapesOf({{0, 0}, {0, 20}, {20, 20}}, {cuts(4, 4, -4), solid(10)});
    ASSERT_EQ(zero->size(), 1);
    EXPECT_EQ(zero->front().second, 10);
    auto negative = shapesOf({{0, 0}, {0, 20}}, {cuts(4, -9, 3)});
    EXPECT_TRUE(negative->isEmpty());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "# ERROR: MPP cut layer 11 has space -4 and length 4: no cuts made\n",
                               "# ERROR: MPP cut layer 11 has space 3 and length -9: no cuts made\n"}));
}

} // namespace
