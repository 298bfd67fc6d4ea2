/*
 * Checks the calls that bring point lists and database shapes into an edge layer: what is merged,
 * what is skipped with which message, and which layer number and net the result carries. The input
 * square is stored on layer 9 while new shapes are drawn on M1, so the number of a result tells
 * which side it came from. Areas are compared with differenceArea, which does not depend on how
 * rings are ordered.
 */
#include <gtest/gtest.h>

#include <climits>

#include "db_Ellipse.h"
#include "db_Label.h"
#include "db_Rectangle.h"
#include "db_ObjList.h"
#include "db_PointList.h"
#include "db_Polygon.h"
#include "verity_support.h"

namespace {

class hostLayerTest : public sessionFixture {
protected:
    hostLayerTest() { m1 = lib->tech()->createLayer("M1", "drawing", false); }
    drcEdgeFile* square()
    {
        return storedLayer({{g_id++, {{0, 0}, {100, 0}, {100, 100}, {0, 100}}}}, 9);
    }
    short m1 = -1;
};

TEST_F(hostLayerTest, pointLists)
{
    // The outline crosses itself at (50, 50).
    const int xs[4] = {0, 100, 100, 0}, ys[4] = {0, 100, 0, 100}; // a bow tie
    cdb::pointList bowTie(xs, ys, 4, false);
    // geomStartPoly keeps the crossing outline as drawn: one ring with its four points in their
    // order.
    drcEdgeFile* kept = geomStartPoly(&bowTie);
    ASSERT_NE(kept, nullptr);
    std::vector<ringData> rings = ringsOf(kept);
    ASSERT_EQ(rings.size(), 1u);
    EXPECT_EQ(rings[0].points, (std::vector<std::pair<int, int>>{{0, 0}, {100, 100}, {100, 0}, {0, 100}}));
    EXPECT_EQ(kept->layerNum(), -1);

    // Adding the same outline to an empty layer does resolve it, into two triangles that meet at
    // the crossing point.
    drcEdgeFile* merged = geomAddPoly(geomEmpty(), &bowTie);
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->numShapes(), 2);
    EXPECT_EQ(differenceArea(regionOf(merged),
                             {judge::Polygon{{{0, 0}, {50, 50}, {0, 100}}, {}},
                              judge::Polygon{{{100, 0}, {100, 100}, {50, 50}}, {}}}),
              0.0);
}

TEST_F(hostLayerTest, shapes)
{
    drcEdgeFile* in = square();
    auto* lbl = cv->dbCreateLabel(cdb::Point(5, 5), "x", orient_t(0), 1.0, db_TextAlign(0), m1);
    // A label adds no area, but the result is still a new file and takes the label's layer number.
    drcEdgeFile* withLabel = geomAddShape(in, lbl);
    ASSERT_NE(withLabel, nullptr);
    EXPECT_NE(withLabel, in);
    EXPECT_EQ(withLabel->layerNum(), m1);
    EXPECT_EQ(differenceArea(regionOf(withLabel), {boxPolygon(0, 0, 100, 100)}), 0.0);

    log.clear();
    auto* dot = cv->dbCreateRect(cdb::Rect(7, 7, 7, 7), m1, false);
    // A shape that is a single point gives back the input file itself, with a warning.
    EXPECT_EQ(geomAddShape(in, dot), in);
    EXPECT_EQ(log.all(), "# WARNING: Skipping shape type RECTANGLE with zero area!\n");

    log.clear();
    auto* thin = cv->dbCreateRect(cdb::Rect(200, 0, 200, 10), m1, false);
    // A rectangle that is flat in one direction only is reported as an error, and here a new file
    // comes back holding just the square.
    drcEdgeFile* without = geomAddShape(in, thin);
    ASSERT_NE(without, nullptr);
    EXPECT_NE(without, in);
    EXPECT_EQ(log.all(), "# ERROR: Skipping zero width/height rectangle at (200 0)!\n");
    EXPECT_EQ(without->numShapes(), 1);

    // One corner lies at the coordinate limit, which the read refuses as a bad vertex.
    int bx[4] = {300, INT_MAX, 400, 300}, by[4] = {0, 0, 100, 100};
    auto* bad = cv->dbCreatePolygon(bx, by, 4, m1, true);
    ASSERT_NE(bad, nullptr);
    log.clear();
    geomAddShape(in, static_cast<cdb::shape*>(bad));
    EXPECT_EQ(log.all(), "# WARNING: Skipping polygon with 4 vertices with bad vertex (2147483647 0)\n");

    auto* named = cv->dbCreateRect(cdb::Rect(50, 50, 150, 80), m1, false);
    named->setNet(cv->dbCreateNet("VDD"), false);
    // The named box overlaps the square, so the two become one part, and that part takes over the
    // net.
    drcEdgeFile* joined = geomAddShape(in, named);
    geom_EdgeLayer back(-1, 4096, nullptr);
    ASSERT_TRUE(joined->load(&back, false));
    ASSERT_EQ(back.parts().size(), 1u);
    // Nets are looked up by part id, not by position in parts().
    ASSERT_NE(back.netOf(back.parts()[0].id), nullptr);
    EXPECT_STREQ(back.netOf(back.parts()[0].id)->name, "VDD");
}

TEST_F(hostLayerTest, shapeLists)
{
    drcEdgeFile* in = square();
    dbObjList<cdb::shape> empty;
    // With nothing to add, the result keeps the input's layer number 9.
    drcEdgeFile* copy = geomAddShapes(in, &empty);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->layerNum(), 9);
    EXPECT_EQ(differenceArea(regionOf(copy), {boxPolygon(0, 0, 100, 100)}), 0.0);

    dbObjList<cdb::shape> list;
    list.append(static_cast<cdb::shape*>(cv->dbCreateRect(cdb::Rect(100, 0, 200, 50), m1, false)));
    list.append(static_cast<cdb::shape*>(cv->dbCreateRect(cdb::Rect(3, 3, 3, 3), m1, false)));
    cdb::ellipse* round = cv->dbCreateEllipse(cdb::Point(500, 500), 50, 50, m1, 0);
    list.append(static_cast<cdb::shape*>(round));
    log.clear();
    // The box touches the square at x = 100 and joins it, the point is skipped with a warning, and
    // the ellipse stands apart: two shapes in all. The skipped entry does not stop the list.
    drcEdgeFile* grown = geomAddShapes(in, &list);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(log.all(), "# WARNING: Skipping shape type RECTANGLE with zero area!\n");
    EXPECT_EQ(grown->layerNum(), m1);
    EXPECT_EQ(grown->numShapes(), 2);
    EXPECT_EQ(round->nPoints(), 256u); // a chord count of 0 is stored back as 256
}

TEST_F(hostLayerTest, refusedOutsideASessionAndOnBadFiles)
{
    drcEdgeFile* in = square();
    QFile::resize(QFile::decodeName(in->fileName()), 20);
    // The unreadable input file is what gets reported, even though the point list is null too.
    EXPECT_EQ(geomAddPoly(in, nullptr), nullptr);
    EXPECT_EQ(takePyError(), "Load edgefile failed in geomAddPoly!");

    // Without a session geomStartPoly has to refuse; the session is opened again below, so the
    // test ends with one open as it began.
    geomEnd();
    cdb::pointList pts;
    EXPECT_EQ(geomStartPoly(&pts), nullptr);
    EXPECT_EQ(takePyError(), "Missing geomBegin() or invalid cellView!");
    geomBegin(cv);
}

} // namespace
