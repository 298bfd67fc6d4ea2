/*
 * Checks a path's derived geometry, its handles, its transforms, its stored record and its life
 * inside a cell view. Most tests use free-standing paths with hand-worked coordinates, since
 * boxes, outlines and distances need only the points, width, style and extensions. The record test
 * and the closing test work in a view, where nets, pins, layers and ownership come into play.
 * Cases that must be refused are checked through the text thrown or the messages logged.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QPolygon>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "db_CellView.h"
#include "db_Group.h"
#include "db_Net.h"
#include "db_Path.h"
#include "db_Pin.h"
#include "db_Polygon.h"
#include "db_Segment.h"
#include "db_Vertex.h"
#include "db_figtest.h"
#include "db_testlog.h"
#include "db_testutil.h"

namespace {

using cdb::path;
using cdb::Point;
using cdb::Rect;
using Pts = std::vector<Point>;

// Builds a path that belongs to no view, so the unique_ptr is its only owner. The extensions are
// stored exactly as given, even where they don't fit the style, which lets the box tests tell
// stored extensions from those implied by the style.
std::unique_ptr<path> pathWire(Pts pts, int width, int style, int beginExt = 0, int endExt = 0, short layer = 3)
{
    auto p = std::make_unique<path>();
    p->setLayer(layer);
    p->width(width);
    p->setStyle(style);
    p->beginExt(beginExt);
    p->endExt(endExt);
    p->ptlist(pts.data(), unsigned(pts.size()), true);
    return p;
}

Pts pathPoints(const path& p)
{
    return Pts(p.points(), p.points() + p.nPoints());
}

// Segment k runs from point k to point k + 1, so k must be less than the number of points minus
// one.
Rect segRect(path& p, unsigned k)
{
    return Rect(p.rectXLo(k), p.rectYLo(k), p.rectXHi(k), p.rectYHi(k));
}

TEST(path, boxesOfTheWholePathAndOfEachSegment)
{
    struct Case {
        const char* what;
        Pts pts;
        int width, style, beginExt, endExt;
        Rect box;
        std::vector<Rect> segments;
    };
    // Half the width, h, is 10 in most cases. Going left from (100, 0) with extensions 3 and 7,
    // the begin extension pushes the right side to 103 and the end extension the left side to -7.
    // For a diagonal pair an extension of 0 counts as h, so the box reaches 100 + 10 = 110 at the
    // far end but only -5 at the near one. The L of style 2 reaches h at its ends although its
    // stored extensions are 0.
    const Case cases[] = {
        {"one point, extensions 0 reach h", {{50, 60}}, 10, 4, 0, 0, Rect(45, 55, 55, 65), {}},
        {"one point, own extensions", {{50, 60}}, 10, 4, 2, 3, Rect(48, 55, 53, 65), {}},
        {"flush", {{0, 0}, {100, 0}}, 20, 0, 0, 0, Rect(0, -10, 100, 10), {Rect(0, -10, 100, 10)}},
        {"extended", {{0, 0}, {100, 0}}, 20, 2, 10, 10, Rect(-10, -10, 110, 10), {Rect(-10, -10, 110, 10)}},
        {"variable, going left", {{100, 0}, {0, 0}}, 20, 4, 3, 7, Rect(-7, -10, 103, 10), {Rect(-7, -10, 103, 10)}},
        {"vertical, going down", {{0, 100}, {0, 0}}, 20, 4, 3, 7, Rect(-10, -7, 10, 103), {Rect(-10, -7, 10, 103)}},
        // A two-point box uses the stored extensions; the segment rectangle
        // of style 8 reaches nothing beyond the ends.
        {"octagonal", {{0, 0}, {100, 0}}, 20, 8, 10, 10, Rect(-10, -10, 110, 10), {Rect(0, -10, 100, 10)}},
        {"diagonal pair, extension 0 reaches h", {{0, 0}, {100, 50}}, 20, 4, 5, 0, Rect(-5, -5, 110, 60),
         {Rect(-10, -10, 110, 60)}},
        {"L, flush: inner ends reach h", {{0, 0}, {100, 0}, {100, 100}}, 20, 0, 0, 0, Rect(0, -10, 110, 100),
         {Rect(0, -10, 110, 10), Rect(90, -10, 110, 100)}},
        {"L, variable", {{0, 0}, {100, 0}, {100, 100}}, 20, 4, 3, 7, Rect(-3, -10, 110, 107),
         {Rect(-3, -10, 110, 10), Rect(90, -10, 110, 107)}},
        {"L going back and down", {{100, 100}, {100, 0}, {0, 0}}, 20, 2, 0, 0, Rect(-10, -10, 110, 110),
         {Rect(90, -10, 110, 110), Rect(-10, -10, 110, 10)}},
        {"diagonal inside a longer path", {{-100, 0}, {0, 0}, {100, 100}, {200, 100}}, 20, 0, 0, 0,
         Rect(-100, -10, 200, 110), {Rect(-100, -10, 10, 10), Rect(-10, -10, 110, 110), Rect(90, 90, 200, 110)}},
        {"width 0: a flat axis is widened", {{0, 0}, {50, 0}, {100, 0}}, 0, 0, 0, 0, Rect(0, -1, 100, 1),
         {Rect(0, 0, 50, 0), Rect(50, 0, 100, 0)}},
        {"negative width: the box is put in order", {{0, 0}, {100, 0}}, -20, 0, 0, 0, Rect(0, -10, 100, 10),
         {Rect(0, 10, 100, -10)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = pathWire(c.pts, c.width, c.style, c.beginExt, c.endExt);
        EXPECT_EQ(p->bBox(), c.box);
        // Building the QRect from two corners keeps x2 and y2 as its right and bottom. The form
        // with width and height would need one unit more, because QRect counts both border
        // positions.
        EXPECT_EQ(p->qBox(), QRect(QPoint(c.box.x1, c.box.y1), QPoint(c.box.x2, c.box.y2)));
        EXPECT_EQ(p->coord(2), c.box.x2);
        for (unsigned k = 0; k < c.segments.size(); ++k)
            EXPECT_EQ(segRect(*p, k), c.segments[k]) << "segment " << k;
    }
    path empty;
    EXPECT_EQ(empty.bBox(), Rect(0, 0, 0, 0));
}

TEST(path, rectangleOfASegmentThatDoesNotExistThrows)
{
    // Two points make one segment, so index 0 is the only valid one.
    auto p = pathWire({{0, 0}, {100, 0}}, 20, 0);
    EXPECT_EQ(thrownText([&] { p->rectXLo(1); }).rfind("(int32_t)pt < m_nPoints - 1\n", 0), 0u);
    // As a signed number this index is negative and thus below any count, yet it must be refused.
    EXPECT_EQ(thrownText([&] { p->rectYHi(0x80000000u); }).rfind("(int32_t)pt < m_nPoints - 1\n", 0), 0u);
    path empty;
    // With no points the limit is 0 - 1. It must not wrap round to a huge number and let index 0
    // through.
    EXPECT_EQ(thrownText([&] { empty.rectXHi(0); }).rfind("(int32_t)pt < m_nPoints - 1\n", 0), 0u);
    // The box of a path follows from its points, width and extensions, so setting it directly is
    // not supported and throws.
    EXPECT_EQ(thrownText([&] { p->bBox(Rect(0, 0, 1, 1)); }).rfind("Hit unreachable code! ", 0), 0u);
}

// The area is that of the merged outline. The L has two arms of 110 by 10, extensions included,
// which share a 10 by 10 corner: 1100 + 1100 - 100 = 2100.
TEST(path, measuresOfTheOutline)
{
    auto flat = pathWire({{0, 0}, {100, 0}}, 20, 0);
    // The sides counted are 100 + 20 + 100 = 220; the full way round would be 240.
    EXPECT_EQ(flat->perimeter(), 220) << "the closing side is not counted";
    EXPECT_EQ(flat->area(), 2000.0);
    // Length adds the x and y distances, 30 + 40 = 70, and is not the straight distance of 50.
    EXPECT_EQ(pathWire({{0, 0}, {30, 40}}, 20, 0)->length(), 70);
    EXPECT_EQ(pathWire({{0, 0}, {30, 40}}, 0, 0)->perimeter(), 70) << "no width: the length";
    EXPECT_EQ(pathWire({{0, 0}, {30, 40}}, 0, 0)->area(), 0.0);
    // The L overlaps itself at its corner only once.
    EXPECT_EQ(pathWire({{0, 0}, {100, 0}, {100, 100}}, 10, 2, 5, 5)->area(), 2100.0);

    EXPECT_TRUE(flat->ptInPoly(Point(50, 0)));
    EXPECT_TRUE(flat->ptInPoly(Point(100, 10))) << "on the outline";
    EXPECT_FALSE(flat->ptInPoly(Point(101, 0)));
    EXPECT_TRUE(flat->ptInPoly(QPoint(0, -10)));
    EXPECT_FALSE(path().ptInPoly(Point(0, 0)));

    EXPECT_TRUE(pathWire({{0, 0}, {0, 10}, {5, 10}}, 2, 0)->manhattan());
    EXPECT_FALSE(pathWire({{0, 0}, {5, 10}}, 2, 0)->manhattan());
    // The grid is 2, so the odd coordinate 5 is off it, while 6 and 10 are on it.
    EXPECT_TRUE(pathWire({{0, 0}, {5, 10}}, 2, 0)->offGrid(2));
    EXPECT_FALSE(pathWire({{0, 0}, {6, 10}}, 2, 0)->offGrid(2));

    // The count is passed in and out: it enters as 5 and leaves as 4, the corners of the outline.
    // Entering as 0 it yields no array. The array belongs to the caller and needs delete[], which
    // the unique_ptr for arrays supplies.
    unsigned n = 5;
    std::unique_ptr<Point[]> ring(flat->createPolygon(nullptr, n, true));
    EXPECT_EQ(Pts(ring.get(), ring.get() + n), (Pts{{0, -10}, {100, -10}, {100, 10}, {0, 10}}));
    n = 0;
    EXPECT_EQ(flat->createPolygon(nullptr, n, true), nullptr);
    // The list starts with seven points to show that it is resized to the outline, and emptied for
    // a path without points.
    QPolygon poly(7);
    flat->createPolygon(poly, false);
    EXPECT_EQ(poly.size(), 4);
    path().createPolygon(poly, false);
    EXPECT_TRUE(poly.isEmpty());
}

TEST(path, nearestEdgeAndVertex)
{
    auto p = pathWire({{0, 0}, {100, 0}}, 20, 0);
    cdb::segment s;
    // The owner is set beforehand so that the check below can show that the search clears it.
    s.m_owner = p.get();
    // The first flag offers the centre line and the second the outline. From (50, 30) the centre
    // line is 30 away and the top side, at y = 10, only 20, so the outline wins once both are
    // allowed.
    EXPECT_EQ(p->getNearestEdge(Point(50, 30), s, true, false), 30);
    EXPECT_EQ(s.m_p1, Point(0, 0));
    EXPECT_EQ(s.m_p2, Point(100, 0));
    EXPECT_EQ(s.m_owner, nullptr);
    EXPECT_EQ(p->getNearestEdge(Point(50, 30), s, true, true), 20) << "the outline's top side";
    EXPECT_EQ(s.m_p1, Point(100, 10));
    EXPECT_EQ(s.m_p2, Point(0, 10));
    // The closing side is tried first.
    EXPECT_EQ(p->getNearestEdge(Point(-30, 0), s, false, true), 30);
    EXPECT_EQ(s.m_p1, Point(0, 10));
    EXPECT_EQ(s.m_p2, Point(0, -10));
    // With both flags off nothing can be found: the distance stays INT_MAX and the segment is
    // reset to zero points.
    EXPECT_EQ(p->getNearestEdge(Point(50, 30), s, false, false), INT_MAX);
    EXPECT_EQ(s.m_p1, Point(0, 0));
    EXPECT_EQ(s.m_p2, Point(0, 0));

    cdb::vertex v;
    // The distance to (100, 0) is the root of 10 * 10 + 40 * 40 = 1700, about 41.2, and is
    // returned as a whole number. Unlike the edge search, this one sets the owner to the path.
    EXPECT_EQ(p->getNearestVertex(Point(90, 40), v), 41);
    EXPECT_EQ(v.m_point, Point(100, 0));
    EXPECT_EQ(v.m_owner, p.get());
    EXPECT_EQ(path().getNearestVertex(Point(0, 0), v), INT_MAX);
}

TEST(path, handlesInABoxAndTheirNeighbours)
{
    auto p = pathWire({{0, 0}, {10, 0}, {10, 10}, {20, 10}}, 2, 0);
    dbObjList<cdb::segment> segs;
    // Both ends must lie in the box, border included. The third segment only starts at the corner
    // (10, 10) and is left out.
    p->getSegsInRect(Rect(0, 0, 10, 10), &segs);
    ASSERT_EQ(segs.count(), 2);
    EXPECT_EQ(segs.first()->m_p2, Point(10, 0)) << "in path order";
    EXPECT_EQ(segs.first()->m_owner, p.get());
    // The handles are allocated for the caller and the list does not free them, so each is deleted
    // here.
    for (cdb::segment* s : segs)
        delete s;
    dbObjList<cdb::vertex> verts;
    p->getVertsInRect(Rect(5, -5, 25, 5), &verts);
    ASSERT_EQ(verts.count(), 1);
    EXPECT_EQ(verts.first()->m_point, Point(10, 0));
    delete verts.first();

    Point a, b;
    struct Seg {
        Point s1, s2;
        bool found;
        Point a, b;
    };
    // The two results are the points before and after the segment in path order, even if its ends
    // are given in reverse. At either end of the path the missing neighbour is replaced by the
    // segment's own end. If nothing matches, the segment's ends come back unchanged.
    const Seg segCases[] = {
        {{0, 0}, {10, 0}, true, {0, 0}, {10, 10}},
        {{10, 10}, {10, 0}, true, {0, 0}, {20, 10}},
        {{10, 10}, {20, 10}, true, {10, 0}, {20, 10}},
        {{1, 1}, {2, 2}, false, {1, 1}, {2, 2}},
    };
    for (const Seg& c : segCases) {
        EXPECT_EQ(p->getSegAdjPts(cdb::segment(c.s1, c.s2), a, b), c.found);
        EXPECT_EQ(a, c.a);
        EXPECT_EQ(b, c.b);
    }
    // An end vertex stands in for its own missing neighbour: the first point gives itself and the
    // next one, the last point the one before and itself.
    EXPECT_TRUE(p->getVertexAdjPts(cdb::vertex(Point(0, 0)), a, b));
    EXPECT_EQ(a, Point(0, 0));
    EXPECT_EQ(b, Point(10, 0));
    EXPECT_TRUE(p->getVertexAdjPts(cdb::vertex(Point(20, 10)), a, b));
    EXPECT_EQ(a, Point(10, 10));
    EXPECT_EQ(b, Point(20, 10));
    EXPECT_FALSE(p->getVertexAdjPts(cdb::vertex(Point(5, 5)), a, b));
}

TEST(path, transformsScaleAndBias)
{
    cdb::transform r90(R90, 1.0, Point(10, 10));
    auto p = pathWire({{20, 10}, {20, 30}}, 10, 2, 5, 5);
    // Relative to the centre (10, 10) the first point is (10, 0), which a quarter turn makes (0,
    // 10), hence (10, 20).
    p->transform(r90);
    EXPECT_EQ(pathPoints(*p), (Pts{{10, 20}, {-10, 20}})) << "turned about (10, 10)";
    EXPECT_EQ(p->width(), 10);
    QPolygon placed(2);
    auto q = pathWire({{20, 10}, {20, 30}}, 10, 2);
    // Here the offset is added after turning about the origin: (20, 10) becomes (-10, 20) and then
    // (0, 30). The last argument is a divisor, so 10.0 gives (0, 3).
    q->getTransformPoints(r90, placed, 1.0);
    EXPECT_EQ(placed, QPolygon({QPoint(0, 30), QPoint(-20, 30)})) << "placed with M·p + t";
    q->getTransformPoints(r90, placed, 10.0);
    EXPECT_EQ(placed, QPolygon({QPoint(0, 3), QPoint(-2, 3)}));

    auto s = pathWire({{25, -25}, {100, -25}}, 21, 4, 8, 8);
    // Scaled coordinates are brought onto the grid of 10: 25 * 0.5 = 12.5 becomes 10, and -12.5
    // becomes -10. The width 21 * 0.5 = 10.5 becomes 10.
    s->scale(0.5, 10);
    EXPECT_EQ(pathPoints(*s), (Pts{{10, -10}, {50, -10}}));
    EXPECT_EQ(s->width(), 10);
    EXPECT_EQ(s->beginExt(), 8) << "extensions are not scaled";

    auto b = pathWire({{0, 0}, {0, 100}}, 10, 0);
    // The bias applies to every side, so the width grows by twice the amount, 10 + 2 * 5 = 20, and
    // each end moves out by 5.
    b->bias(5, 0, 0, 0);
    EXPECT_EQ(b->width(), 20);
    EXPECT_EQ(pathPoints(*b), (Pts{{0, -5}, {0, 105}}));
    auto h = pathWire({{0, 0}, {100, 0}, {100, 50}}, 10, 0);
    // The ends would move to -7 and 57 and are snapped to -10 and 60. The width is not snapped: 10
    // + 2 * 7 = 24. The corner stays where it is.
    h->bias(7, 10, 10, 0);
    EXPECT_EQ(h->width(), 24);
    EXPECT_EQ(pathPoints(*h), (Pts{{-10, 0}, {100, 0}, {100, 60}})) << "snapped to the grid";
    // Taking 2 * 40 from 24 would leave a negative width, so it stops at 0.
    h->bias(-40, 0, 0, 0);
    EXPECT_EQ(h->width(), 0);
    auto d = pathWire({{0, 0}, {10, 10}}, 10, 0);
    d->bias(5, 0, 0, 0);
    EXPECT_EQ(pathPoints(*d), (Pts{{0, 0}, {10, 10}})) << "diagonal ends stay";
}

TEST(path, recordWithItsObjectTail)
{
    cdb::cellView cv;
    cdb::net* n = cv.dbCreateNet("clk");
    int xs[] = {0, 100, 100}, ys[] = {0, 0, 50};
    path* p = cv.dbCreatePath(xs, ys, 3, 4, 20, PATH_VARIABLE, 3, 7);
    p->setNet(n, true);
    cv.dbCreatePort(cv.dbCreatePin("CK", n, INPUT), p);
    cdb::group g;
    g.setName("bus");
    g.addObject(p);

    // The record is written out by hand so that its byte layout is pinned down, including the
    // order of the fields. The point count is a 16-bit number, and values such as the width 20 and
    // the layer 4 each follow a number that introduces them. QDataStream writes a C string as its
    // length, with the ending zero counted, followed by the bytes.
    QByteArray expected;
    QDataStream s(&expected, QIODevice::WriteOnly);
    s << qint32(15) << qint32(13) << qint16(3) << qint32(0) << qint32(0) << qint32(100) << qint32(0) << qint32(100)
      << qint32(50) << qint32(16) << qint8(4) << qint32(18) << qint32(3) << qint32(19) << qint32(7) << qint32(17)
      << qint32(20) << qint32(4) << "clk" << qint32(38) << "CK" << qint32(39) << qint32(0) << qint32(77) << "bus"
      << qint32(65);
    EXPECT_EQ(written(*p), expected);
    EXPECT_EQ(printed(*p), "\tPATH width 20 layer 4 nPoints 3 bBox (-3 -10),(110 57)");
    // The group is declared after the view and is therefore destroyed first, so the path is taken
    // out of it while both still exist.
    g.deleteObj(p);
}

TEST(path, recordRefusesWhatTheFileCannotHold)
{
    messageLog log;
    // The record counts points in 16 bits, so 32767 is the most it can hold and 40000 must be
    // refused as a whole, not cut short.
    Pts many(40000);
    for (unsigned i = 0; i < many.size(); ++i)
        many[i] = Point(int(i), 0);
    // A path needs two points to be stored. Fewer lead to a warning, while coordinates of INT_MAX
    // or INT_MIN and too many points are errors. In each case nothing at all is written, so no
    // partial record can spoil the stream.
    EXPECT_TRUE(written(*pathWire({{5, 5}}, 2, 0)).isEmpty());
    path none;
    EXPECT_TRUE(written(none).isEmpty());
    EXPECT_TRUE(written(*pathWire({{0, 0}, {INT_MAX, 0}}, 2, 0)).isEmpty());
    EXPECT_TRUE(written(*pathWire({{0, INT_MIN}, {5, 0}}, 2, 0)).isEmpty());
    EXPECT_TRUE(written(*pathWire(many, 2, 0)).isEmpty());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "# WARNING: Skipping path with 1 vertex\n",
                               "# WARNING: Skipping path with 0 vertices\n",
                               "# ERROR: Cannot store path with 2 vertices: bad vertex (2147483647 0)\n",
                               "# ERROR: Cannot store path with 2 vertices: bad vertex (0 -2147483648)\n",
                               "# ERROR: Cannot store path with 40000 vertices (at most 32767)\n"}));
}

TEST(path, pointStorageKeepsALongEnoughArray)
{
    auto p = pathWire({{0, 0}, {1, 1}, {2, 2}}, 2, 0);
    // The array was made for three points, so two fit and the address stays the same. Pointers
    // obtained from points() then see the new values, but a longer list may move the array.
    Point* before = p->points();
    Pts two{{5, 5}, {6, 6}};
    p->ptlist(two.data(), 2, true);
    EXPECT_EQ(p->points(), before);
    EXPECT_EQ(pathPoints(*p), two);
    p->ptlist(two.data(), 0, true);
    EXPECT_EQ(p->nPoints(), 2u) << "no points: nothing changes";
    int xs[] = {1, 2, 3, 4}, ys[] = {0, 0, 0, 0};
    p->ptlist(xs, ys, 4, true);
    EXPECT_EQ(pathPoints(*p), (Pts{{1, 0}, {2, 0}, {3, 0}, {4, 0}}));
    // Without arguments ptlist returns a fresh copy that the caller must free, whereas points()
    // gives access to the path's own array.
    std::unique_ptr<Point[]> copy(p->ptlist());
    EXPECT_NE(copy.get(), p->points());
    EXPECT_EQ(Pts(copy.get(), copy.get() + 4), pathPoints(*p));
    EXPECT_EQ(path().ptlist(), nullptr);
}

// ---- in a cell view ----

std::vector<cdb::dbObj*> pathHits(cdb::cellView& cv, short layer, const Rect& box)
{
    // The view is updated before the search, so callers can look right after a copy, a move or a
    // conversion. A layer that has no lpp simply gives no hits. The returned pointers are not
    // owned by the caller.
    cv.update(false);
    dbObjList<cdb::dbObj> list;
    if (cdb::lpp* l = cv.getLpp(layer))
        l->dbGetOverlaps(&list, box, 0);
    return std::vector<cdb::dbObj*>(list.begin(), list.end());
}

TEST(pathInView, copyMoveFlattenAndConversion)
{
    cdb::cellView cv;
    cdb::net* n = cv.dbCreateNet("a");
    int xs[] = {0, 100}, ys[] = {0, 0};
    path* p = cv.dbCreatePath(xs, ys, 2, 3, 10, PATH_EXTEND, 2, 4);
    p->setNet(n, true);

    auto* copy = static_cast<path*>(p->Copy(&cv, Point(0, 50), 6));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(pathPoints(*copy), (Pts{{0, 50}, {100, 50}}));
    EXPECT_EQ(copy->layer(), 6);
    EXPECT_EQ(copy->beginExt(), 2) << "the stored extensions travel";
    EXPECT_EQ(copy->getNet(), n);
    // A box shrunk to a single point works as a probe on the centre line of the copy.
    EXPECT_EQ(pathHits(cv, 6, Rect(50, 50, 50, 50)), std::vector<cdb::dbObj*>{copy});

    p->Move(&cv, Point(0, -30), true);
    EXPECT_EQ(pathHits(cv, 3, Rect(50, -30, 50, -30)), std::vector<cdb::dbObj*>{p});
    // The moved centre line is at y = -30 and half the width is 5, which makes the lower border
    // -35.
    EXPECT_EQ(cv.bBox().y1, -35);

    cdb::transform t(R90, 1.0, Point(0, 0));
    // The quarter turn takes (0, -30) to (30, 0) and (100, -30) to (30, 100). The caller owns the
    // list. The flattened path keeps the extensions but not the net.
    std::unique_ptr<dbObjList<cdb::dbObj>> flat(p->Flatten(&cv, t, false));
    ASSERT_EQ(flat->count(), 1);
    auto* f = static_cast<path*>(flat->first());
    EXPECT_EQ(pathPoints(*f), (Pts{{30, 0}, {30, 100}}));
    EXPECT_EQ(f->getNet(), nullptr);
    EXPECT_EQ(f->endExt(), 4);

    // The polygon takes the place of the path: it gets the net and is found on the layer, while
    // the path loses both. Its box shows the stored extensions, from 0 - 2 to 100 + 4.
    cdb::shape* poly = copy->shapeToPoly(&cv);
    ASSERT_NE(poly, nullptr);
    EXPECT_EQ(poly->objType(), 9);
    EXPECT_EQ(poly->bBox(), Rect(-2, 45, 104, 55));
    EXPECT_EQ(poly->getNet(), n);
    EXPECT_EQ(copy->getNet(), nullptr);
    EXPECT_EQ(pathHits(cv, 6, Rect(50, 50, 50, 50)), std::vector<cdb::dbObj*>{poly});
    delete copy; // out of the view: the caller's

    messageLog log;
    EXPECT_EQ(p->Copy(&cv, Point(0, 0), -5), nullptr);
    p->setLayer(-2);
    // A refused flatten still returns a list, which is empty, so callers need no null check here.
    // The refused copy and conversion do return null.
    std::unique_ptr<dbObjList<cdb::dbObj>> refused(p->Flatten(&cv, t, false));
    EXPECT_TRUE(refused->empty());
    EXPECT_EQ(p->shapeToPoly(&cv), nullptr);
    EXPECT_EQ(p->getNet(), n) << "a refused conversion keeps the path";
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"# ERROR: Invalid layer -5 in dbCreatePath\n",
                                                     "# ERROR: Invalid layer -2 in dbCreatePath\n",
                                                     "# ERROR: Invalid layer -2 in dbCreatePolygon\n"}));
}

} // namespace
