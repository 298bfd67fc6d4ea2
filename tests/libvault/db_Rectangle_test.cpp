/*
 * Checks the rectangle figure in two settings. The first tests use a free figure that the test
 * owns and look at its stored corners, its nearest edges and vertices, its geometry changes and
 * the bytes of its record. The later ones create it in a cell view, where moving, copying,
 * flattening or converting it must also keep the layer index, the view's box, the nets and the
 * pins in step. A recurring point is where inverted corners are kept as given and where they are
 * put in order.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>

#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "db_CellView.h"
#include "db_Group.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Polygon.h"
#include "db_Rectangle.h"
#include "db_Segment.h"
#include "db_Vertex.h"
#include "db_figtest.h"
#include "db_testlog.h"

namespace {

using cdb::Point;
using cdb::Rect;
using cdb::rectangle;

// Builds a figure outside any cell view through the plain setters, so corners passed the wrong way
// round stay that way. The caller owns it.
std::unique_ptr<rectangle> rectFig(int l, int b, int r, int t, short layer = 3)
{
    auto out = std::make_unique<rectangle>();
    out->setLeft(l);
    out->setBottom(b);
    out->setRight(r);
    out->setTop(t);
    out->setLayer(layer);
    return out;
}

// Reads the four fields directly, since bBox() would hide whether the stored corners are in order.
Rect stored(const rectangle& r)
{
    return Rect(r.left(), r.bottom(), r.right(), r.top());
}

// The 32-bit tokens and values a record is made of, in stream order.
QByteArray ints(std::initializer_list<qint32> values)
{
    // QDataStream writes each value as four bytes, high byte first by default, so the result can
    // be compared with a record byte for byte.
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    for (qint32 v : values)
        s << v;
    return out;
}


TEST(rectangle, identityAndBox)
{
    auto r = rectFig(10, 5, 0, 0);
    EXPECT_EQ(r->objType(), 5);
    EXPECT_STREQ(r->objName(), "RECTANGLE");
    EXPECT_EQ(r->layer(), 3);
    // The setters store as given; bBox() answers normalised.
    EXPECT_EQ(stored(*r), Rect(10, 5, 0, 0));
    EXPECT_EQ(r->bBox(), Rect(0, 0, 10, 5));
    // Unlike the single setters, setting the whole box puts the corners in order before storing
    // them.
    r->bBox(Rect(7, 9, 1, 2));
    EXPECT_EQ(stored(*r), Rect(1, 2, 7, 9));
    EXPECT_EQ(r->qBox(), QRect(QPoint(1, 2), QPoint(7, 9)));
    // Packs the coordinates 1, 2, 7 and 9 into one decimal number, so a single comparison checks
    // all four and their order: left, bottom, right, top.
    EXPECT_EQ(r->coord(0) * 1000 + r->coord(1) * 100 + r->coord(2) * 10 + r->coord(3), 1279);
    EXPECT_TRUE(r->manhattan());
    EXPECT_EQ(r->nPoints(), 4u);
    // The array returned by ptlist() belongs to the caller and is freed here with delete[]. The
    // points start at the lower left and run counter-clockwise.
    std::unique_ptr<Point[]> pts(r->ptlist());
    EXPECT_EQ(pts[0], Point(1, 2));
    EXPECT_EQ(pts[1], Point(7, 2));
    EXPECT_EQ(pts[2], Point(7, 9));
    EXPECT_EQ(pts[3], Point(1, 9));
}

TEST(rectangle, offGridUsesTheSignedRemainder)
{
    EXPECT_FALSE(rectFig(-10, 0, 20, 30)->offGrid(10));
    // One side off the pitch is enough: -15 % 10 is -5, which is not zero, while -10 % 10 above is
    // 0.
    EXPECT_TRUE(rectFig(-15, 0, 20, 30)->offGrid(10));
    EXPECT_TRUE(rectFig(0, 0, 20, 31)->offGrid(10));
    // The lowest int over a pitch of -1 is on the grid, not a trap.
    EXPECT_FALSE(rectFig(INT32_MIN, INT32_MIN, 0, 0)->offGrid(-1));
}

TEST(rectangle, nearestEdgeAndVertexKeepTheEarlierOnTies)
{
    auto r = rectFig(0, 0, 10, 5);
    // Edges rank bottom, right, top, left, and a later one wins only when strictly nearer.
    // Distances are cut to whole numbers before they are compared, so a tie can hide a small real
    // difference. The points a and b also fix the direction of the edge that is returned.
    struct Case {
        Point p;
        int dist;
        Point a, b;
    } cases[] = {
        {{5, 2}, 2, {0, 0}, {10, 0}},   // bottom
        {{5, 3}, 2, {10, 5}, {0, 5}},   // top, 2 < 3
        {{0, 0}, 0, {0, 0}, {10, 0}},   // bottom wins the tie with left
        {{10, 5}, 0, {10, 0}, {10, 5}}, // right wins the tie with top
        {{-1, 2}, 1, {0, 5}, {0, 0}},   // left
        {{-4, 2}, 4, {0, 0}, {10, 0}},  // truncated 4.47 ties the left edge
    };
    for (const Case& c : cases) {
        cdb::segment seg;
        // Set beforehand so that the check below proves the call resets the owner to null.
        seg.m_owner = r.get();
        EXPECT_EQ(r->getNearestEdge(c.p, seg, true, true), c.dist) << c.p.x << "," << c.p.y;
        EXPECT_EQ(seg.m_p1, c.a);
        EXPECT_EQ(seg.m_p2, c.b);
        EXPECT_EQ(seg.m_owner, nullptr);
    }
    cdb::vertex v;
    // The distance to (10,5) is the root of 16 + 1, about 4.12, cut to 4. Unlike the segment
    // above, the vertex is given the figure as its owner.
    EXPECT_EQ(r->getNearestVertex(Point(6, 4), v), 4);
    EXPECT_EQ(v.m_point, Point(10, 5));
    EXPECT_EQ(v.m_owner, r.get());
    EXPECT_EQ(r->getNearestVertex(Point(5, 2), v), 5); // (l,b) and (r,b) tie: the first
    EXPECT_EQ(v.m_point, Point(0, 0));
}

TEST(rectangle, adjacentPointsOfEdgesAndCorners)
{
    auto r = rectFig(0, 0, 10, 5);
    Point p1(-1, -1), p2(-1, -1);
    // The segment must match a whole edge, in either direction. p1 is the corner next to its first
    // end and p2 the one next to its second, so reversing the segment swaps them.
    EXPECT_TRUE(r->getSegAdjPts(cdb::segment(0, 5, 10, 5), p1, p2));
    EXPECT_EQ(p1, Point(0, 0));
    EXPECT_EQ(p2, Point(10, 0));
    EXPECT_TRUE(r->getSegAdjPts(cdb::segment(0, 5, 0, 0), p1, p2)); // left edge, downwards
    EXPECT_EQ(p1, Point(10, 5));
    EXPECT_EQ(p2, Point(10, 0));
    // Reset so that the failed call can be seen to leave the points alone.
    p1 = p2 = Point(-1, -1);
    EXPECT_FALSE(r->getSegAdjPts(cdb::segment(0, 5, 5, 5), p1, p2)); // part of an edge only
    EXPECT_EQ(p1, Point(-1, -1));

    struct Case {
        Point corner, next, prev;
    } cases[] = {{{0, 0}, {10, 0}, {0, 5}}, {{10, 0}, {10, 5}, {0, 0}},
                 {{10, 5}, {0, 5}, {10, 0}}, {{0, 5}, {0, 0}, {10, 5}}};
    for (const Case& c : cases) {
        EXPECT_TRUE(r->getVertexAdjPts(cdb::vertex(c.corner), p1, p2));
        EXPECT_EQ(p1, c.next);
        EXPECT_EQ(p2, c.prev);
    }
    // A miss behaves differently here than for segments: both points are overwritten with the
    // vertex that was asked for.
    EXPECT_FALSE(r->getVertexAdjPts(cdb::vertex(3, 3), p1, p2));
    EXPECT_EQ(p1, Point(3, 3));
    EXPECT_EQ(p2, Point(3, 3));
}

TEST(rectangle, handlesInsideABoxComeInEdgeOrderAndBelongToTheCaller)
{
    auto r = rectFig(0, 0, 10, 5);
    dbObjList<cdb::segment> segs;
    dbObjList<cdb::vertex> verts;
    // Edges must lie in the box with their full length. The right and left edges reach up to y =
    // 5, beyond the limit of 3, so they drop out, while x = 10 on the border still counts.
    r->getSegsInRect(Rect(-1, -1, 10, 3), &segs); // only the bottom edge fits
    r->getVertsInRect(Rect(-1, -1, 10, 3), &verts);
    ASSERT_EQ(segs.count(), 1);
    EXPECT_EQ(segs.first()->m_p1, Point(0, 0));
    EXPECT_EQ(segs.first()->m_p2, Point(10, 0));
    EXPECT_EQ(segs.first()->m_owner, r.get());
    ASSERT_EQ(verts.count(), 2);
    EXPECT_EQ(verts.first()->m_point, Point(0, 0));
    EXPECT_EQ(verts.next()->m_point, Point(10, 0));
    // The call appends to the list without clearing it, so the bottom edge from the first call is
    // now there twice: 1 + 4 = 5.
    r->getSegsInRect(Rect(0, 0, 10, 5), &segs); // inclusive: all four, after the first
    ASSERT_EQ(segs.count(), 5);
    std::vector<Point> starts;
    for (cdb::segment* s : segs)
        starts.push_back(s->m_p1);
    EXPECT_EQ(starts, (std::vector<Point>{{0, 0}, {0, 0}, {10, 0}, {10, 5}, {0, 5}}));
    // The handles were newly made for the caller and the list does not free them, so they are
    // deleted here.
    for (cdb::segment* s : segs)
        delete s;
    for (cdb::vertex* v : verts)
        delete v;
}

TEST(rectangle, scaleAndBias)
{
    auto r = rectFig(1, 1, 3, 3);
    // The fraction is dropped: 2.5 becomes 2 and 7.5 becomes 7. The second argument, 0, means no
    // snapping.
    r->scale(2.5, 0);
    EXPECT_EQ(stored(*r), Rect(2, 2, 7, 7));
    r = rectFig(-15, 4, 15, 6);
    // With a pitch of 10 each side goes to the nearest multiple: 4 to 0 and 6 to 10. Halves go
    // away from zero, so -15 becomes -20 and 15 becomes 20.
    r->scale(1.0, 10);
    EXPECT_EQ(stored(*r), Rect(-20, 0, 20, 10));
    r = rectFig(10, 10, -10, -10);
    r->scale(-1.0, 0); // a negative factor flips, normalising puts it right
    EXPECT_EQ(stored(*r), Rect(-10, -10, 10, 10));

    r = rectFig(0, 0, 1, 1);
    r->bias(-1, 0, 0, 0);
    EXPECT_EQ(stored(*r), Rect(1, 1, 0, 0)); // left unnormalised
    r = rectFig(0, 0, 10, 10);
    // Each side first moves out by 3. The x sides, -3 and 13, then snap to -5 and 15 on the pitch
    // of 5, while the y sides stay at -3 and 13.
    r->bias(3, 5, 0, 0);
    EXPECT_EQ(stored(*r), Rect(-5, -3, 15, 13)); // x snapped, halves away from zero
}

TEST(rectangle, transformTurnsAboutTheTranslation)
{
    auto r = rectFig(10, 0, 20, 5);
    cdb::transform t(R90, 1.0, Point(5, 5));
    r->transform(t);
    // (10,0)-(5,5) = (5,-5) -> R90 (5,5) + (5,5) = (10,10); (20,5) -> (0,15) + (5,5).
    EXPECT_EQ(stored(*r), Rect(5, 10, 10, 20));

    auto s = rectFig(10, 0, 20, 5);
    // The wide version is built from the same transform and has to give the same box.
    cdb::transform64 t64(t);
    s->transform(t64);
    EXPECT_EQ(stored(*s), Rect(5, 10, 10, 20));

    cdb::transform shift(1, 0, 0, 1, 7, -3);
    s->transform(shift); // a pure shift turns about itself: nothing moves
    EXPECT_EQ(stored(*s), Rect(5, 10, 10, 20));
}

TEST(rectangle, stretchByEdgeMovesOnlyAcrossTheEdge)
{
    // The segment names the edge by its coordinates, in either direction, and only the part of the
    // offset across that edge counts: the left edge with offset (-3,9) moves by -3 in x and
    // ignores the 9. In the last case the right side goes to 10 - 20 = -10, past the left side at
    // 0, and the stored corners are put in order.
    struct Case {
        cdb::segment seg;
        Point offset;
        Rect after;
        Point p1, p2;
    } cases[] = {
        {cdb::segment(0, 0, 0, 5), {-3, 9}, Rect(-3, 0, 10, 5), {-3, 0}, {-3, 5}},   // left edge
        {cdb::segment(10, 0, 10, 5), {4, 9}, Rect(0, 0, 14, 5), {14, 0}, {14, 5}},   // right edge
        {cdb::segment(10, 0, 0, 0), {9, 2}, Rect(0, 2, 10, 5), {10, 2}, {0, 2}},     // bottom edge
        {cdb::segment(0, 5, 10, 5), {9, 2}, Rect(0, 0, 10, 7), {0, 7}, {10, 7}},     // top edge
        {cdb::segment(10, 0, 10, 5), {-20, 0}, Rect(-10, 0, 0, 5), {-10, 0}, {-10, 5}}, // crosses: normalised
    };
    // Not const, because Stretch moves the segment along with its edge and keeps its direction.
    // Each case starts from a fresh figure.
    for (Case& c : cases) {
        auto r = rectFig(0, 0, 10, 5);
        r->Stretch(c.offset, &c.seg, false, false);
        EXPECT_EQ(stored(*r), c.after);
        EXPECT_EQ(c.seg.m_p1, c.p1);
        EXPECT_EQ(c.seg.m_p2, c.p2);
    }
    auto r = rectFig(0, 0, 10, 5);
    // A zero offset is accepted with no segment at all and changes nothing.
    r->Stretch(Point(0, 0), nullptr, false, false);
    cdb::segment top(0, 5, 10, 5);
    r->Stretch(Point(0, 0), &top, false, false);
    EXPECT_EQ(stored(*r), Rect(0, 0, 10, 5));
}

TEST(rectangle, stretchByCornerMovesThatCorner)
{
    auto r = rectFig(0, 0, 10, 5);
    cdb::vertex v(10, 5);
    r->Stretch(Point(2, 3), &v);
    EXPECT_EQ(stored(*r), Rect(0, 0, 12, 8));
    EXPECT_EQ(v.m_point, Point(12, 8));
    cdb::vertex ll(0, 0);
    // The lower left corner goes to (20,-1), beyond the right side at 12, so the box becomes
    // (12,-1) to (20,8). The vertex keeps following the moved point, although that is now the
    // lower right corner.
    r->Stretch(Point(20, -1), &ll); // past the far side: normalised
    EXPECT_EQ(stored(*r), Rect(12, -1, 20, 8));
    EXPECT_EQ(ll.m_point, Point(20, -1));
}

TEST(rectangle, measuresAvoidIntegerOverflow)
{
    auto r = rectFig(0, 0, 100000, 30000);
    // 100000 * 30000 is 3e9, above the int limit of 2147483647, so the product must not be formed
    // in 32 bits.
    EXPECT_EQ(r->area(), 3e9);
    EXPECT_EQ(r->perimeter(), 260000);
    EXPECT_EQ(r->length(), 100000);
    // A figure without height has no area, yet its perimeter is 2 * (10 + 0) = 20 and points on it
    // count as inside.
    auto thin = rectFig(-5, 2, 5, 2);
    EXPECT_EQ(thin->area(), 0.0);
    EXPECT_EQ(thin->perimeter(), 20);
    EXPECT_TRUE(thin->ptInPoly(Point(-5, 2)));
    EXPECT_TRUE(thin->ptInPoly(QPoint(5, 2)));
    EXPECT_FALSE(thin->ptInPoly(Point(0, 3)));
}

TEST(rectangle, bareRecordIsSevenIntegers)
{
    auto r = rectFig(1, -2, 300, 40);
    // The four coordinates stand between the leading 11, 1 and the closing 65. The layer, 3 from
    // rectFig, is not among the values.
    EXPECT_EQ(written(*r), ints({11, 1, 1, -2, 300, 40, 65}));
    // Stored as given, not normalised.
    auto inverted = rectFig(5, 5, 0, 0);
    EXPECT_EQ(written(*inverted), ints({11, 1, 5, 5, 0, 0, 65}));
}

TEST(rectangle, recordCarriesPropertiesAndGroupBeforeTheEnd)
{
    auto r = rectFig(0, 0, 10, 5);
    r->dbAddProp("w", 7);
    cdb::group g;
    g.setName("G1");
    g.addObject(r.get());

    QByteArray expected = ints({11, 1, 0, 0, 10, 5, 7, 8});
    // Append continues behind the integers already written. The casts fix the width of each value.
    // QDataStream writes a C string as a length, which counts the ending zero, followed by its
    // bytes, and a null pointer as length 0. The property's values come first, then the group's
    // name, and 65 closes the record.
    QDataStream s(&expected, QIODevice::Append);
    s << "w" << qint32(9) << qint32(2) << qint32(71) << qint8(1) << qint32(79) << qint8(1) << qint32(80)
      << static_cast<const char*>(nullptr) << qint32(81) << static_cast<const char*>(nullptr) << qint32(10)
      << qint32(7) << qint32(77) << "G1" << qint32(65);
    EXPECT_EQ(written(*r), expected);
}

TEST(rectangle, dbPrintWritesNoLineBreak)
{
    auto r = rectFig(1, 2, 3, 4, 12);
    EXPECT_EQ(printed(*r), "\tRECT layer 12 bBox (1 2),(3 4)");
}

// ---- in a cell view ----

std::vector<cdb::dbObj*> rectHits(cdb::cellView& cv, short layer, const Rect& box)
{
    // Returns the figures that one layer's index reports for the box, and nothing when the view
    // has no such layer. The pointers still belong to the view.
    std::vector<cdb::dbObj*> out;
    dbObjList<cdb::dbObj> list;
    if (cdb::lpp* container = cv.getLpp(layer))
        container->dbGetOverlaps(&list, box, 0);
    for (cdb::dbObj* obj : list)
        out.push_back(obj);
    return out;
}

TEST(rectangleInView, moveReindexesAndGrowsTheView)
{
    cdb::cellView cv;
    rectangle* r = cv.dbCreateRect(Rect(0, 0, 10, 10), 1, false);
    cv.update(false);
    // The index must drop the old place and learn the new one, which the two probes with boxes of
    // no size confirm. The view's box grows to take in the new place but does not shrink, so it
    // still starts at 0.
    r->Move(&cv, Point(100, 0), true);
    EXPECT_EQ(r->bBox(), Rect(100, 0, 110, 10));
    EXPECT_EQ(cv.bBox(), Rect(0, 0, 110, 10));
    EXPECT_EQ(rectHits(cv, 1, Rect(105, 5, 105, 5)), std::vector<cdb::dbObj*>{r});
    EXPECT_TRUE(rectHits(cv, 1, Rect(5, 5, 5, 5)).empty());
}

TEST(rectangleInView, copyKeepsTheNetAndTakesTheLayer)
{
    cdb::cellView cv;
    cdb::net* n = cv.dbCreateNet("a");
    rectangle* r = cv.dbCreateRect(Rect(0, 0, 10, 10), 1, false);
    r->setNet(n, true);
    // Layer -1 means keep the original's layer, while 6 replaces it. Both copies join the net,
    // which then lists three figures, and layer 1 holds the original and the first copy.
    auto* same = static_cast<rectangle*>(r->Copy(&cv, Point(20, 5), -1));
    auto* other = static_cast<rectangle*>(r->Copy(&cv, Point(0, 0), 6));
    ASSERT_TRUE(same && other);
    EXPECT_EQ(same->bBox(), Rect(20, 5, 30, 15));
    EXPECT_EQ(same->layer(), 1);
    EXPECT_EQ(other->layer(), 6);
    EXPECT_EQ(same->getNet(), n);
    EXPECT_EQ(n->shapes()->count(), 3); // each figure listed once
    EXPECT_EQ(cv.getNumShapes(1), 2);
    // Created only now, so that the single line counted below comes from the refused layer -5.
    messageLog log;
    EXPECT_EQ(r->Copy(&cv, Point(0, 0), -5), nullptr);
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST(rectangleInView, flattenPlacesWhileTransformTurnsAboutTheTranslation)
{
    cdb::cellView cv;
    rectangle* r = cv.dbCreateRect(Rect(10, 0, 20, 5), 1, false);
    cdb::transform t(R90, 1.0, Point(5, 5));
    // The caller frees the list, while the figures in it are new shapes in the view. Two calls
    // therefore bring layer 1 from one shape to three, even though the second transform is the
    // identity.
    std::unique_ptr<dbObjList<cdb::dbObj>> flat(r->Flatten(&cv, t, false));
    ASSERT_EQ(flat->count(), 1);
    // M·p + t: (10,0) -> (0,10) + (5,5); (20,5) -> (-5,20) + (5,5).
    EXPECT_EQ(flat->first()->bBox(), Rect(0, 15, 5, 25));
    r->transform(t); // M·(p - t) + t
    EXPECT_EQ(r->bBox(), Rect(5, 10, 10, 20));

    cdb::transform id;
    std::unique_ptr<dbObjList<cdb::dbObj>> same(r->Flatten(&cv, id, false));
    EXPECT_EQ(same->first()->bBox(), Rect(5, 10, 10, 20));
    EXPECT_EQ(cv.getNumShapes(1), 3);
}

TEST(rectangleInView, shapeToPolyHandsTheRectanglesPlaceToAPolygon)
{
    cdb::cellView cv;
    cdb::net* n = cv.dbCreateNet("a");
    rectangle* r = cv.dbCreateRect(Rect(0, 0, 10, 5), 3, false);
    r->setNet(n, true);
    // The polygon takes over the net and the place in the layer, so the net still lists one
    // figure. The rectangle leaves both but is not freed.
    cdb::shape* p = r->shapeToPoly(&cv);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->objType(), 9); // the box stays a polygon
    EXPECT_EQ(p->nPoints(), 4u);
    EXPECT_GT(p->area(), 0);
    EXPECT_EQ(p->getNet(), n);
    EXPECT_EQ(r->getNet(), nullptr);
    EXPECT_EQ(n->shapes()->count(), 1);
    cv.update(false);
    EXPECT_EQ(rectHits(cv, 3, Rect(5, 2, 5, 2)), std::vector<cdb::dbObj*>{p});
    delete r; // out of the view: the caller's
}

TEST(rectangleInView, recordNamesTheNetAndEachPinThatListsTheFigure)
{
    cdb::cellView cv;
    cdb::net* n = cv.dbCreateNet("vdd");
    rectangle* r = cv.dbCreateRect(Rect(0, 0, 10, 5), 3, false);
    rectangle* elsewhere = cv.dbCreateRect(Rect(0, 0, 1, 1), 3, false);
    cdb::pin* p1 = cv.dbCreatePin("P1", n, INOUT);
    cdb::pin* p2 = cv.dbCreatePin("P2", n, OUTPUT);
    cv.dbCreatePin("P3", n, INPUT); // on the net, but without this figure
    // P1 and P2 list the figure and must appear in its record. P2 also lists a second figure,
    // which must not show up there.
    cv.dbCreatePort(p1, r);
    cv.dbCreatePort(p2, r);
    cv.dbCreatePort(p2, elsewhere);

    // The net's name follows the coordinates, and then each pin with its name and a value: 2 for
    // P1, made INOUT, and 1 for P2, made OUTPUT.
    QByteArray expected = ints({11, 1, 0, 0, 10, 5, 4});
    QDataStream s(&expected, QIODevice::Append);
    // Pins in name order, whatever order the net lists them in.
    s << "vdd" << qint32(38) << "P1" << qint32(39) << qint32(2) << qint32(38) << "P2" << qint32(39) << qint32(1)
      << qint32(65);
    EXPECT_EQ(written(*r), expected);
}
} // namespace
