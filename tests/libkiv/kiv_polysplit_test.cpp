#include "kiv_polysplit.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

QPolygon poly(std::initializer_list<QPoint> pts)
{
    return QPolygon(QList<QPoint>(pts));
}

long long twiceArea(const QPolygon& p)
{
    long long s = 0;
    for (int i = 0, n = int(p.size()); i < n; ++i) {
        const QPoint& a = p[i];
        const QPoint& b = p[(i + 1) % n];
        s += (long long)a.x() * b.y() - (long long)b.x() * a.y();
    }
    return s;
}

long long totalArea(const std::vector<QPolygon>& parts)
{
    long long s = 0;
    for (const QPolygon& p : parts)
        s += std::llabs(twiceArea(p));
    return s;
}

const QPolygon kSquare = poly({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
const QPolygon kU = poly({{0, 0}, {30, 0}, {30, 30}, {20, 30}, {20, 10}, {10, 10}, {10, 30}, {0, 30}});

// A spine on the left with four teeth to the right.
const QPolygon kComb = poly({{0, 0}, {100, 0}, {100, 10}, {10, 10}, {10, 20}, {100, 20},
                             {100, 30}, {10, 30}, {10, 40}, {100, 40}, {100, 50}, {10, 50},
                             {10, 60}, {100, 60}, {100, 70}, {0, 70}});

} // namespace

TEST(PolySplitter, SplitCutsAlongTheLine)
{
    PolySplitter s;

    // Square by x = 5: two rectangles sharing the cut points.
    auto parts = s.Split(kSquare, QLine(5, -5, 5, 15));
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0], poly({{0, 0}, {5, 0}, {5, 10}, {0, 10}}));
    EXPECT_EQ(parts[1], poly({{5, 0}, {10, 0}, {10, 10}, {5, 10}}));

    // A line that misses the polygon gives it back.
    parts = s.Split(kSquare, QLine(50, -5, 50, 15));
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0], kSquare);

    // Through two vertices: they become the bridge ends, no vertex is added.
    const QPolygon diamond = poly({{5, 0}, {10, 5}, {5, 10}, {0, 5}});
    parts = s.Split(diamond, QLine(5, -5, 5, 15));
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0], poly({{5, 0}, {10, 5}, {5, 10}}));
    EXPECT_EQ(parts[1], poly({{5, 10}, {0, 5}, {5, 0}}));

    // A U cut across both arms gives the base and the two arm tops.
    parts = s.Split(kU, QLine(-5, 20, 35, 20));
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0], poly({{0, 0}, {30, 0}, {30, 20}, {20, 20}, {20, 10}, {10, 10}, {10, 20}, {0, 20}}));
    EXPECT_EQ(parts[1], poly({{30, 20}, {30, 30}, {20, 30}, {20, 20}}));
    EXPECT_EQ(parts[2], poly({{10, 20}, {10, 30}, {0, 30}, {0, 20}}));
    EXPECT_EQ(totalArea(parts), std::llabs(twiceArea(kU)));

    // The splitter is reusable: the same cut again gives the same answer.
    EXPECT_EQ(s.Split(kU, QLine(-5, 20, 35, 20)), parts);
}

TEST(PolySplitter, CrossingPointsAreTruncatedTowardZero)
{
    // The edge (0,-3)-(30,-13) meets x = 2.7 at (2.7, -3.9).
    PolySplitter s;
    s.SplitEdges(poly({{0, -3}, {30, -13}, {0, 20}}), QLineF(2.7, -20, 2.7, 20));
    ASSERT_EQ(s.OnLineEdges.size(), 2u);
    EXPECT_EQ(s.OnLineEdges[0]->Pos, QPoint(2, -3));
    EXPECT_EQ(s.OnLineEdges[0]->Side, PolySplitter::LineSide::On);
    EXPECT_EQ(s.SplitPoly.size(), 5u);
}

TEST(PolySplitter, ExactCrossingsSurviveRoundingNoise)
{
    // 60/110 of the bottom edge is 59.999... in doubles: a crossing that is a
    // whole number must stay that number, not be truncated to the one below.
    PolySplitter s;
    const QPolygon wide = poly({{0, 0}, {110, 0}, {110, 80}, {0, 80}});
    auto parts = s.Split(wide, QLine(60, -5, 60, 85));
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0], poly({{0, 0}, {60, 0}, {60, 80}, {0, 80}}));
    EXPECT_EQ(parts[1], poly({{60, 0}, {110, 0}, {110, 80}, {60, 80}}));

    // Repeated median cuts of an orthogonal outline (a repeated vertex
    // included) keep its area exactly.
    const QPolygon skyline = poly({{0, 0},   {110, 0}, {110, 80}, {100, 80}, {100, 10}, {90, 10},
                                   {90, 30}, {80, 30}, {80, 30},  {70, 30},  {70, 70},  {60, 70},
                                   {60, 80}, {50, 80}, {50, 60},  {40, 60},  {40, 10},  {30, 10},
                                   {30, 40}, {20, 40}, {20, 20},  {10, 20},  {10, 60},  {0, 60}});
    for (int k : {0, 5}) {
        auto pieces = s.Divide(skyline, k);
        EXPECT_EQ(totalArea(pieces), std::llabs(twiceArea(skyline))) << "k " << k;
    }
}

TEST(PolySplitter, BreakCutsAcrossTheLongerSide)
{
    PolySplitter s;
    // 11 wide, 21 high: cut horizontally at the median y.
    const QPolygon tall = poly({{0, 0}, {10, 0}, {10, 10}, {10, 20}, {0, 20}, {0, 10}});
    auto parts = s.Break(tall, 0);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].boundingRect(), QRect(QPoint(0, 0), QPoint(10, 10)));
    EXPECT_EQ(parts[1].boundingRect(), QRect(QPoint(0, 10), QPoint(10, 20)));

    // A square cuts vertically.
    const QPolygon square = poly({{0, 0}, {5, 0}, {10, 0}, {10, 10}, {5, 10}, {0, 10}});
    parts = s.Break(square, 0);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].boundingRect(), QRect(QPoint(0, 0), QPoint(5, 10)));
    EXPECT_EQ(parts[1].boundingRect(), QRect(QPoint(5, 0), QPoint(10, 10)));

    // k > 0: the cut runs through the largest y below the fifth smallest.
    parts = s.Break(tall, 4);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].boundingRect().bottom(), 10);
}

TEST(PolySplitter, BreakWithoutACoordinateToCutAtKeepsThePolygon)
{
    // k beyond the vertices, negative, or with the k+1 smallest coordinates
    // all equal: no index before the list is read, the polygon comes back.
    PolySplitter s;
    for (int k : {-1, 1, 4, 1000}) {
        auto parts = s.Break(kSquare, k);
        ASSERT_EQ(parts.size(), 1u) << k;
        EXPECT_EQ(parts[0], kSquare) << k;
    }
}

TEST(PolySplitter, DivideKeepsEveryPiece)
{
    PolySplitter s;
    struct Case {
        QPolygon poly;
        int k;
        size_t minPieces;
    };
    const Case cases[] = {
        {kComb, 8, 5}, {kComb, 10, 5}, {kComb, 12, 5}, {kU, 4, 2}, {kU, 0, 1}, {kSquare, 3, 1},
    };
    for (const Case& c : cases) {
        auto pieces = s.Divide(c.poly, c.k);
        EXPECT_GE(pieces.size(), c.minPieces) << "k " << c.k;
        EXPECT_EQ(totalArea(pieces), std::llabs(twiceArea(c.poly))) << "k " << c.k;
        for (const QPolygon& p : pieces)
            EXPECT_GE(p.size(), 3) << "k " << c.k;
    }
}
