/*
 * Checks how a cell view creates paths and lines: which end extensions each path style stores,
 * that new shapes enter their layer's index and enlarge the view's box, and that a negative layer
 * gives a null pointer and one logged message. Shapes are made through both the coordinate-array
 * and the Point overloads and read back from the object or through found(), which queries the
 * layer's index. A messageLog collects what the refused calls report.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db_CellView.h"
#include "db_Line.h"
#include "db_Path.h"
#include "db_testlog.h"

namespace {

using cdb::cellView;
using cdb::Point;
using cdb::Rect;

std::vector<cdb::dbObj*> found(cellView& cv, short layer, const Rect& box)
{
    // The indexes are brought up to date before the query, so shapes created just before the call
    // can be found. A layer without a container gives an empty vector.
    cv.update(false);
    dbObjList<cdb::dbObj> hits;
    if (cdb::lpp* l = cv.getLpp(layer))
        l->dbGetOverlaps(&hits, box, 0);
    return std::vector<cdb::dbObj*>(hits.begin(), hits.end());
}

TEST(pathCreation, extensionsFollowTheStyleAndTheForm)
{
    // Each case passes width 7 and extensions 2 and 9. Style 4 keeps 2 and 9 in both forms. For
    // styles 1, 2 and 8 the array form also keeps them, but the point form stores 3 at both ends,
    // the integer half of 7.
    const struct {
        int style;
        int arrayBegin, arrayEnd; // what the array form stores
        int pointBegin, pointEnd; // what the point form stores
    } cases[] = {
        {0, 0, 0, 0, 0},   {1, 2, 9, 3, 3},   {2, 2, 9, 3, 3},
        {4, 2, 9, 2, 9},   {8, 2, 9, 3, 3},   {3, 0, 0, 0, 0},
    };
    cellView cv;
    int xs[] = {0, 100}, ys[] = {0, 0};
    Point pts[] = {{0, 0}, {100, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "style " << c.style);
        cdb::path* a = cv.dbCreatePath(xs, ys, 2, 5, 7, db_PathStyle(c.style), 2, 9);
        EXPECT_EQ(a->beginExt(), c.arrayBegin);
        EXPECT_EQ(a->endExt(), c.arrayEnd);
        EXPECT_EQ(int(a->style()), c.style);
        EXPECT_EQ(a->flags() >> 16 & 0xf, unsigned(c.style)) << "bits 16-19";
        EXPECT_EQ(a->width(), 7);
        EXPECT_EQ(a->layer(), 5);
        cdb::path* p = cv.dbCreatePath(pts, 2, 5, 7, db_PathStyle(c.style), 2, 9);
        EXPECT_EQ(p->beginExt(), c.pointBegin);
        EXPECT_EQ(p->endExt(), c.pointEnd);
    }
    // 0x14 is binary 1 0100; keeping the low four bits leaves style 4.
    cdb::path* masked = cv.dbCreatePath(xs, ys, 2, 5, 7, db_PathStyle(0x14), 2, 9);
    EXPECT_EQ(int(masked->style()), 4) << "only four bits of style";
}

TEST(pathCreation, pathsAreIndexedAndGrowTheView)
{
    cellView cv;
    int xs[] = {0, 100, 100}, ys[] = {0, 0, 80};
    cdb::path* p = cv.dbCreatePath(xs, ys, 3, 2, 10, PATH_FLUSH, 0, 0);
    // Half the width, 5, pushes the box down to y -5 and right to x 105, while the flush ends stay
    // at x 0 and y 80.
    EXPECT_EQ(cv.bBox(), Rect(0, -5, 105, 80));
    EXPECT_EQ(found(cv, 2, Rect(100, 40, 100, 40)), std::vector<cdb::dbObj*>{p});

    cdb::path* empty = cv.dbCreatePath(static_cast<Point*>(nullptr), 0, 2, 10, PATH_FLUSH, 0, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->nPoints(), 0u);

    messageLog log;
    EXPECT_EQ(cv.dbCreatePath(xs, ys, 3, -1, 10, PATH_FLUSH, 0, 0), nullptr);
    EXPECT_EQ(cv.dbCreatePath(static_cast<Point*>(nullptr), 0, short(0x8000), 10, PATH_FLUSH, 0, 0), nullptr);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"# ERROR: Invalid layer -1 in dbCreatePath\n",
                                                     "# ERROR: Invalid layer -32768 in dbCreatePath\n"}));
}

TEST(lineCreation, twoPointLinesStoreTheirPointsInOrder)
{
    // The point with the smaller x goes first, and y decides only between equal x: (-3, 9) stays
    // ahead of (4, -9).
    const struct {
        Point a, b, first, second;
    } cases[] = {
        {{10, 0}, {0, 0}, {0, 0}, {10, 0}},
        {{0, 5}, {0, 1}, {0, 1}, {0, 5}},
        {{0, 1}, {0, 5}, {0, 1}, {0, 5}},
        {{-3, 9}, {4, -9}, {-3, 9}, {4, -9}},
    };
    cellView cv;
    for (const auto& c : cases) {
        cdb::line* l = cv.dbCreateLine(c.a, c.b, 4);
        ASSERT_EQ(l->nPoints(), 2u);
        EXPECT_EQ(l->points()[0], c.first);
        EXPECT_EQ(l->points()[1], c.second);
        EXPECT_EQ(l->layer(), 4);
        EXPECT_EQ(l->width(), 0);
    }
}

TEST(lineCreation, polylinesAreIndexedAndRefusedOnNegativeLayers)
{
    cellView cv;
    int xs[] = {0, 50, 50}, ys[] = {0, 0, 30};
    Point pts[] = {{0, 100}, {20, 100}};
    cdb::line* a = cv.dbCreateLine(xs, ys, 3, 6);
    cdb::line* b = cv.dbCreateLine(pts, 2, 6);
    EXPECT_EQ(a->nPoints(), 3u);
    // The flat line at y 100 counts up to y 102 in the box, and the probe at (10, 101) lies in
    // that strip, off the line itself.
    EXPECT_EQ(cv.bBox(), Rect(0, 0, 50, 102));
    EXPECT_EQ(found(cv, 6, Rect(10, 101, 10, 101)), std::vector<cdb::dbObj*>{b});
    EXPECT_EQ(found(cv, 6, Rect(50, 10, 50, 10)), std::vector<cdb::dbObj*>{a});

    messageLog log;
    EXPECT_EQ(cv.dbCreateLine(xs, ys, 3, -2), nullptr);
    EXPECT_EQ(cv.dbCreateLine(pts, 2, -3), nullptr);
    EXPECT_EQ(cv.dbCreateLine(pts[0], pts[1], -4), nullptr);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"# ERROR: Invalid layer -2 in dbCreateLine\n",
                                                     "# ERROR: Invalid layer -3 in dbCreateLine\n",
                                                     "# ERROR: Invalid layer -4 in dbCreateLine\n"}));
}

} // namespace
