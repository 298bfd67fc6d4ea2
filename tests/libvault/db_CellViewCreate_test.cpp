/*
 * Checks how a cell view creates rectangles, polygons and groups, and how objects built elsewhere
 * are added to it. Most tests create figures, then compare their type and box, the view's box and
 * what foundIn() gets from the layer's index. A four-point box outline may come back from the
 * polygon call as a rectangle, so the tests look at objType() before they treat a result as a
 * polygon. Creation enlarges the view's box at once, while addShape() leaves that to update(),
 * which foundIn() calls.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db_CellView.h"
#include "db_Group.h"
#include "db_Polygon.h"
#include "db_Rectangle.h"
#include "db_testlog.h"
#include "db_testshape.h"
#include "db_testutil.h"

namespace {

using cdb::cellView;
using cdb::Point;
using cdb::Rect;

// Every object whose box touches box on the layer, after the indexes are
// brought up to date.
std::vector<cdb::dbObj*> foundIn(cellView& cv, short layer, const Rect& box)
{
    std::vector<cdb::dbObj*> out;
    // A layer without a container gives an empty result, and update() is then not run, so such a
    // lookup leaves the view as it was.
    cdb::lpp* container = cv.getLpp(layer);
    if (!container)
        return out;
    cv.update(false);
    dbObjList<cdb::dbObj> hits;
    container->dbGetOverlaps(&hits, box, 0);
    for (cdb::dbObj* obj : hits)
        out.push_back(obj);
    return out;
}

TEST(figureCreation, rectangleIsNormalisedIndexedAndGrowsTheView)
{
    cellView cv;
    cdb::rectangle* r = cv.dbCreateRect(Rect(10, 20, 0, 5), 7, false); // high corner first
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->objType(), 5);
    EXPECT_EQ(r->layer(), 7);
    EXPECT_EQ(Rect(r->left(), r->bottom(), r->right(), r->top()), Rect(0, 5, 10, 20));
    EXPECT_EQ(cv.bBox(), Rect(0, 5, 10, 20));
    EXPECT_EQ(cv.getLpp(7)->m_bBox, Rect(0, 5, 10, 20));

    int xs[] = {100, 100, 50, 50}, ys[] = {0, 40, 40, 0};
    cdb::rectangle* a = cv.dbCreateRect(xs, ys, 7, true); // corners 0 and 2
    EXPECT_EQ(a->bBox(), Rect(50, 0, 100, 40));
    // The view's box is the union of (0, 5, 10, 20) and (50, 0, 100, 40). The probe that follows
    // lies inside the second rectangle alone.
    EXPECT_EQ(cv.bBox(), Rect(0, 0, 100, 40));
    EXPECT_EQ(foundIn(cv, 7, Rect(60, 10, 61, 11)), std::vector<cdb::dbObj*>{a});
    EXPECT_EQ(cv.getNumShapes(7), 2);
}

TEST(figureCreation, negativeLayersAreRefusedWithTheCreatorsName)
{
    cellView cv;
    messageLog log;
    int xs[] = {0, 10, 10, 0}, ys[] = {0, 0, 5, 5};
    Point pts[] = {{0, 0}, {10, 0}, {10, 5}, {0, 5}};
    EXPECT_EQ(cv.dbCreateRect(Rect(0, 0, 1, 1), -1, false), nullptr);
    EXPECT_EQ(cv.dbCreateRect(xs, ys, -3, false), nullptr);
    // A box outline would become a rectangle, but the polygon's check comes first.
    EXPECT_EQ(cv.dbCreatePolygon(xs, ys, 4, -2, false), nullptr);
    EXPECT_EQ(cv.dbCreatePolygon(pts, 4, short(0x8000), true), nullptr);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"# ERROR: Invalid layer -1 in dbCreateRect\n",
                                                     "# ERROR: Invalid layer -3 in dbCreateRect\n",
                                                     "# ERROR: Invalid layer -2 in dbCreatePolygon\n",
                                                     "# ERROR: Invalid layer -32768 in dbCreatePolygon\n"}));
    // A refused call makes no container for its layer and leaves the view's box at its initial
    // value.
    EXPECT_TRUE(cv.lpps().empty());
    EXPECT_EQ(cv.bBox(), Rect());
}

TEST(figureCreation, fourPointBoxOutlinesBecomeRectangles)
{
    // Type 5 is a rectangle and type 9 a polygon. Outlines of exactly four points are converted,
    // in either direction and from any starting corner, unless keep is set; three or five points
    // stay a polygon even when they trace a box. The collinear case shows that four distinct
    // corners are not required: its points all have y 3 and give the flat rectangle (0, 3, 10, 3).
    struct Case {
        const char* what;
        std::vector<Point> pts;
        bool keep;
        int type;
        Rect box;
    } cases[] = {
        {"counter-clockwise box", {{0, 0}, {10, 0}, {10, 5}, {0, 5}}, false, 5, Rect(0, 0, 10, 5)},
        {"kept as a polygon", {{0, 0}, {10, 0}, {10, 5}, {0, 5}}, true, 9, Rect(0, 0, 10, 5)},
        {"clockwise box", {{0, 0}, {0, 5}, {10, 5}, {10, 0}}, false, 5, Rect(0, 0, 10, 5)},
        {"starting at the high corner", {{10, 5}, {0, 5}, {0, 0}, {10, 0}}, false, 5, Rect(0, 0, 10, 5)},
        {"diamond", {{5, 0}, {10, 5}, {5, 10}, {0, 5}}, false, 9, Rect(0, 0, 10, 10)},
        {"collinear on one line", {{0, 3}, {4, 3}, {10, 3}, {2, 3}}, false, 5, Rect(0, 3, 10, 3)},
        {"three-point box outline", {{0, 0}, {10, 0}, {10, 5}}, false, 9, Rect(0, 0, 10, 5)},
        {"five-point box outline", {{0, 0}, {5, 0}, {10, 0}, {10, 5}, {0, 5}}, false, 9, Rect(0, 0, 10, 5)},
    };
    for (const Case& c : cases) {
        cellView cv;
        std::vector<Point> pts = c.pts;
        std::vector<int> xs, ys;
        for (const Point& p : pts) {
            xs.push_back(p.x);
            ys.push_back(p.y);
        }
        const unsigned n = unsigned(pts.size());
        cdb::shape* fromPoints = cv.dbCreatePolygon(pts.data(), n, 4, c.keep);
        cdb::shape* fromArrays = cv.dbCreatePolygon(xs.data(), ys.data(), n, 4, c.keep);
        // The point form and the array form have to agree, so both results go through the same
        // checks and the layer ends with two shapes.
        for (cdb::shape* s : {fromPoints, fromArrays}) {
            ASSERT_NE(s, nullptr) << c.what;
            EXPECT_EQ(s->objType(), c.type) << c.what;
            EXPECT_EQ(s->bBox(), c.box) << c.what;
            EXPECT_EQ(s->layer(), 4);
        }
        if (c.type == 9) { // kept as given, not compacted
            EXPECT_EQ(static_cast<cdb::polygon*>(fromArrays)->points().vertex(0), c.pts[0]) << c.what;
        }
        EXPECT_EQ(cv.bBox(), c.box) << c.what;
        EXPECT_EQ(cv.getNumShapes(4), 2) << c.what;
    }
}

TEST(figureCreation, aPolygonOfTwoPointsIsMadeWithoutPoints)
{
    cellView cv;
    Point pts[] = {{0, 0}, {10, 0}};
    // Two points are too few for an outline. The call still returns a polygon, but one without
    // vertices, which adds nothing to the view's box.
    cdb::shape* s = cv.dbCreatePolygon(pts, 2, 1, false);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->objType(), 9);
    EXPECT_EQ(s->nPoints(), 0u);
    EXPECT_EQ(cv.bBox(), Rect());
}

TEST(figureCreation, groupsAreNamedIndexedAndFoundByName)
{
    cellView cv;
    cv.dbCreateRect(Rect(0, 0, 10, 10), 1, false);
    EXPECT_EQ(cv.dbFindGroupByName("g"), nullptr); // no group container yet
    cdb::group* first = cv.dbCreateGroup("g", Point(3, 4), R90);
    cdb::group* second = cv.dbCreateGroup("g", Point(0, 0), R0);
    cdb::group* unnamed = cv.dbCreateGroup(nullptr, Point(0, 0), R0);
    EXPECT_STREQ(first->name(), "g");
    EXPECT_EQ(first->origin(), Point(3, 4));
    EXPECT_EQ(first->orient(), R90);
    EXPECT_EQ(cv.bBox(), Rect(0, 0, 10, 10)); // groups do not grow the view
    EXPECT_EQ(cv.getLpp(cdb::cellView::groupLayer)->m_count, 3);
    // Group names need not be unique: two groups are called g, and the lookup gives the one
    // created first. It also tells upper from lower case.
    EXPECT_EQ(cv.dbFindGroupByName("g"), first);
    EXPECT_NE(cv.dbFindGroupByName("g"), second);
    EXPECT_EQ(cv.dbFindGroupByName(""), unnamed);
    EXPECT_EQ(cv.dbFindGroupByName("G"), nullptr);
}

TEST(figureCreation, builtObjectsCanBeAdded)
{
    cellView cv;
    EXPECT_EQ(thrownText([&] { cv.addShape(nullptr); }).rfind("NULL Pointer: shape pointer\n", 0), 0u);

    auto* r = new cdb::rectangle;
    r->bBox(Rect(0, 0, 5, 5));
    r->setLayer(9);
    cv.addShape(r);
    // Both test shapes name layer 12, but their types, 10 and 20, send them to the containers
    // viaInstLayer and mppLayer. No container for layer 12 comes into being.
    auto* via = new testShape(Rect(1, 1, 2, 2), 12, 10);
    auto* mpp = new testShape(Rect(3, 3, 4, 4), 12, 20);
    cv.addShape(via);
    cv.addShape(mpp);
    EXPECT_EQ(cv.bBox(), Rect()); // the view's box is left to update()
    EXPECT_EQ(foundIn(cv, 9, Rect(1, 1, 1, 1)), std::vector<cdb::dbObj*>{r});
    EXPECT_EQ(foundIn(cv, cdb::cellView::viaInstLayer, Rect(0, 0, 9, 9)), std::vector<cdb::dbObj*>{via});
    EXPECT_EQ(foundIn(cv, cdb::cellView::mppLayer, Rect(0, 0, 9, 9)), std::vector<cdb::dbObj*>{mpp});
    EXPECT_EQ(cv.getLpp(12), nullptr);
    // The lookups above have run update(), which worked out the box. The two test shapes lie
    // inside the rectangle, so the result is the rectangle's own box.
    EXPECT_EQ(cv.bBox(), Rect(0, 0, 5, 5));
}

} // namespace
