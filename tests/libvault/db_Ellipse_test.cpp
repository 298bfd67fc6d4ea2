/*
 * Checks ellipses and arcs, both given by a centre, two radii and, for arcs, a start and a sweep
 * in degrees. The view creates them, and they produce their points and boxes from those few
 * numbers on request, so most expectations can be recomputed by hand or by sampling the curve. An
 * arc has two boxes that must be kept apart: bBox() covers only the swept part, whereas the cached
 * box covers the whole ellipse. Later tests cover transforms, scaling, copying, flattening,
 * conversion to a polygon and the written records.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>

#include "db_Arc.h"
#include "db_CellView.h"
#include "db_Ellipse.h"
#include "db_Names.h"
#include "db_Net.h"
#include "db_figtest.h"
#include "db_testlog.h"
#include "db_testutil.h"

namespace {

using cdb::arc;
using cdb::ellipse;
using cdb::Point;
using cdb::Rect;

ellipse* circle(cdb::cellView& cv, Point c, int r, unsigned chords)
{
    return cv.dbCreateCircle(c, r, 1, chords);
}

// The box of the arc's points sampled densely, from the exact angles.
Rect sampledBox(Point c, int rx, int ry, double start, double sweep)
{
    // The limits start at the opposite infinities, so the first sample sets all four.
    double lo[2] = {HUGE_VAL, HUGE_VAL}, hi[2] = {-HUGE_VAL, -HUGE_VAL};
    // With both ends included, a full turn is sampled every 0.018 degrees. Even at radius 100000
    // the samples miss an extreme by only about 0.001 units, far less than the tolerance the
    // callers use.
    const int samples = 20000;
    for (int i = 0; i <= samples; ++i) {
        // The sign of the sweep is kept, so a negative sweep is walked clockwise from the start.
        const double a = (start + sweep * i / samples) * std::numbers::pi / 180;
        const double p[2] = {c.x + std::cos(a) * rx, c.y + std::sin(a) * ry};
        for (int k = 0; k < 2; ++k) {
            lo[k] = std::min(lo[k], p[k]);
            hi[k] = std::max(hi[k], p[k]);
        }
    }
    return Rect(int(std::lround(lo[0])), int(std::lround(lo[1])), int(std::lround(hi[0])), int(std::lround(hi[1])));
}

// Each side is compared by itself, so a failure tells which side is off, and what names the case.
void expectNear(const Rect& got, const Rect& want, int tolerance, const std::string& what)
{
    EXPECT_NEAR(got.x1, want.x1, tolerance) << what;
    EXPECT_NEAR(got.y1, want.y1, tolerance) << what;
    EXPECT_NEAR(got.x2, want.x2, tolerance) << what;
    EXPECT_NEAR(got.y2, want.y2, tolerance) << what;
}

TEST(ellipse, pointsFollowTheShortenedPi)
{
    cdb::cellView cv;
    ellipse* c = circle(cv, Point(0, 0), 1000, 8);
    EXPECT_EQ((*c)[0], Point(1000, 0));
    // 1000 * cos(45°) is 707.1, and the fraction is dropped.
    EXPECT_EQ((*c)[1], Point(707, 707));
    // The shortened pi leaves x a small positive residual, truncated to 0.
    EXPECT_EQ((*c)[2], Point(0, 1000));
    // Index n is allowed and closes the outline on point 0, so the valid range is 0 to n
    // inclusive, and 9 is the first index past the end for 8 chords.
    EXPECT_EQ((*c)[8], (*c)[0]);
    EXPECT_EQ(thrownText([&] { (*c)[-1]; }).rfind("Index out of range: Ellipse index out of range\n", 0), 0u);
    EXPECT_EQ(thrownText([&] { (*c)[9]; }).rfind("Index out of range: Ellipse index out of range\n", 0), 0u);

    // The polygon, the point list and indexing agree, and each point lies at
    // angle 2·pi·i/n on the ellipse.
    ellipse* e = cv.dbCreateEllipse(Point(-300, 450), 700, 200, 1, 37);
    // ptlist() allocates the array and the caller owns it, hence the array form of unique_ptr.
    std::unique_ptr<Point[]> pts(e->ptlist());
    ASSERT_EQ(e->nPoints(), 37u);
    std::vector<Point> filled(37);
    unsigned n = 37;
    e->createPolygon(filled.data(), n);
    for (unsigned i = 0; i < 37; ++i) {
        EXPECT_EQ(pts[i], filled[i]) << i;
        EXPECT_EQ(pts[i], (*e)[int(i)]) << i;
        const double a = 2 * std::numbers::pi * i / 37;
        // Truncating the coordinates can move a point by almost a full unit, which is why the
        // tolerance is 1.
        EXPECT_NEAR(pts[i].x, -300 + 700 * std::cos(a), 1.0) << i;
        EXPECT_NEAR(pts[i].y, 450 + 200 * std::sin(a), 1.0) << i;
    }
}

TEST(ellipse, fewerThanTwoPointsWriteNoMoreThanAsked)
{
    cdb::cellView cv;
    ellipse* e = cv.dbCreateEllipse(Point(5, 5), 10, 20, 1, 0);
    // A marker value that reveals any write beyond the requested number of points.
    const Point unset(-1, -1);
    Point pts[2] = {unset, unset};
    unsigned n = 0;
    e->createPolygon(pts, n);
    EXPECT_EQ(pts[0], unset);
    n = 1;
    e->createPolygon(pts, n);
    EXPECT_EQ(pts[0], Point(15, 5));
    EXPECT_EQ(pts[1], unset);
    EXPECT_EQ(e->ptlist(), nullptr);
    // Index 0 stays valid with no chords, since the range includes n = 0. It gives the point at
    // angle 0: 5 + 10 = 15.
    EXPECT_EQ((*e)[0], Point(15, 5));

    // With a single point there is no step to divide the sweep into, so the arc gives its start:
    // 90 degrees at radius 100 is (0, 100).
    arc* a = cv.dbCreateArc(Point(0, 0), 100, 100, 90, 60, 1);
    Point one[2] = {unset, unset};
    n = 0;
    a->createPolygon(one, n);
    EXPECT_EQ(one[0], unset);
    n = 1;
    a->createPolygon(one, n);
    EXPECT_EQ(one[0], Point(0, 100));
    EXPECT_EQ(one[1], unset);
}

TEST(arc, polygonRunsOverTheSweepInItsDirection)
{
    cdb::cellView cv;
    arc* a = cv.dbCreateArc(Point(10, 0), 100, 100, 0, -90, 1);
    // Three points split the sweep into two steps of -45 degrees, with both ends included. The
    // middle one is (10 + 70.7, -70.7), cut toward zero to (80, -70).
    Point pts[3];
    unsigned n = 3;
    a->createPolygon(pts, n);
    EXPECT_EQ(pts[0], Point(110, 0));
    EXPECT_EQ(pts[1], Point(80, -70));
    EXPECT_EQ(pts[2], Point(10, -100));
    // The same part of the ellipse as the box.
    for (const Point& p : pts)
        EXPECT_TRUE(p.x >= a->bBox().x1 && p.x <= a->bBox().x2 && p.y >= a->bBox().y1 && p.y <= a->bBox().y2);
}

TEST(arc, boxesOfTheQuarterWalk)
{
    cdb::cellView cv;
    EXPECT_EQ(cv.dbCreateArc(Point(0, 0), 100, 100, 0, 90, 1)->bBox(), Rect(0, 0, 100, 100));
    EXPECT_EQ(cv.dbCreateArc(Point(0, 0), 100, 100, 0, -90, 1)->bBox(), Rect(0, -100, 100, 0));
    // 300 to 400 is taken as -60 to 40: the arc passes angle 0.
    arc* wrapped = cv.dbCreateArc(Point(0, 0), 100, 100, 300, 100, 1);
    // The left side comes from cos(300°) = 0.5, the bottom from sin(300°) = -0.866, cut to -86,
    // and the top from sin(40°) = 0.643. The right side is the full radius because the arc passes
    // angle 0.
    EXPECT_EQ(wrapped->bBox(), Rect(50, -86, 100, 64));
    // A full turn is the ellipse's box; the cached box is always that.
    arc* full = cv.dbCreateArc(Point(7, 7), 30, 20, 45, 360, 1);
    EXPECT_EQ(full->bBox(), Rect(-23, -13, 37, 27));
    // left() and qBox() read the cached box of the whole ellipse, although the arc itself starts
    // only at x = 50.
    EXPECT_EQ(wrapped->left(), -100);
    EXPECT_EQ(wrapped->qBox(), QRect(QPoint(-100, -100), QPoint(100, 100)));
}

TEST(arc, anglesAreNormalisedAtCreation)
{
    cdb::cellView cv;
    // Whole turns are dropped and the sign is kept: 5000 - 13 * 360 = 320 and -800 + 2 * 360 =
    // -80. A sweep of 720 stays a full turn of 360 instead of shrinking to 0, and values that are
    // not finite become 0. A start just under 360 is stored as a small negative angle, while
    // -359.9995 is left as it is.
    struct Case {
        double start, sweep, storedStart, storedSweep;
    } cases[] = {
        {359.9995, 10, -0.0005, 10}, {360, 45, 0, 45},      {10, 450, 10, 90},      {10, 360, 10, 360},
        {10, 720, 10, 360},          {10, 800, 10, 80},     {10, -800, 10, -80},    {5000, 30, 320, 30},
        {-5000, 30, -320, 30},       {NAN, INFINITY, 0, 0}, {-359.9995, 5, -359.9995, 5},
    };
    for (const Case& c : cases) {
        arc* a = cv.dbCreateArc(Point(0, 0), 10, 10, c.start, c.sweep, 1);
        EXPECT_NEAR(a->startAngle(), c.storedStart, 1e-9) << c.start << " " << c.sweep;
        EXPECT_NEAR(a->sweepAngle(), c.storedSweep, 1e-9) << c.start << " " << c.sweep;
        // Arcs take no chord count at creation; they report 128 points.
        EXPECT_EQ(a->nPoints(), 128u);
    }
}

// Any start and sweep gives a box, and the box holds the arc: its sides lie
// within one unit of the extremes of the arc sampled densely.
TEST(arc, boxAgreesWithTheSampledArc)
{
    cdb::cellView cv;
    // The fixed seed repeats the same arcs on each run, so a failure can be reproduced.
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> coord(-100000, 100000), radius(1, 100000);
    std::uniform_real_distribution<double> angle(-720, 720);
    for (int k = 0; k < 300; ++k) {
        const Point c(coord(rng), coord(rng));
        const int rx = radius(rng), ry = radius(rng);
        const double start = angle(rng), sweep = angle(rng);
        arc* a = cv.dbCreateArc(c, rx, ry, start, sweep, 1);
        EXPECT_LE(std::fabs(a->sweepAngle()), 360.0);
        EXPECT_LE(std::fabs(a->startAngle()), 360.0);
        // The stored angle may differ from the given one by whole turns. std::remainder measures
        // the distance to the nearest multiple of 360, so such turns count as 0.
        EXPECT_NEAR(std::remainder(a->startAngle() - start, 360.0), 0.0, 1e-9);
        EXPECT_NEAR(std::remainder(a->sweepAngle() - sweep, 360.0), 0.0, 1e-9);
        // The box drops fractions where the sampled one rounds them, so -86.6 is -86 in one and
        // -87 in the other. One unit of tolerance covers this.
        expectNear(a->bBox(), sampledBox(c, rx, ry, a->startAngle(), a->sweepAngle()), 1,
                   "start " + std::to_string(start) + " sweep " + std::to_string(sweep));
    }
}

// Each orientation about the translation (10, 20): the centre turns, a quarter
// turn swaps the radii, and an arc's angles follow so that its new box is its
// old box turned.
TEST(ellipse, transformsInEveryOrientation)
{
    // Quarter turns add to the start angle, as 30 + 90 = 120 for R90. Mirrored orientations
    // reverse the sweep and reflect the start: MX gives -30 and MY gives 180 - 30 = 150.
    struct Case {
        orient_t o;
        Point centre;
        bool swapped;
        double start, sweep;
    } cases[] = {
        {R0, Point(100, 50), false, 30, 45},     {R90, Point(-20, 90), true, 120, 45},
        {R180, Point(-60, -30), false, 210, 45}, {R270, Point(60, -70), true, 300, 45},
        {MX, Point(100, -30), false, -30, -45},  {MXR90, Point(60, 90), true, 60, -45},
        {MY, Point(-60, 50), false, 150, -45},   {MYR90, Point(-20, -70), true, 240, -45},
    };
    cdb::cellView cv;
    for (const Case& c : cases) {
        // The point (20, 10) stays fixed and the figure turns about it, so R0 changes nothing. For
        // R90 the centre's offset (80, 40) becomes (-40, 80), which puts it at (-20, 90).
        cdb::transform t(c.o, 1.0, Point(20, 10));
        ellipse* e = cv.dbCreateEllipse(Point(100, 50), 30, 10, 1, 16);
        e->transform(t);
        EXPECT_EQ(e->centre(), c.centre) << getOrient(c.o);
        EXPECT_EQ(e->xRadius(), c.swapped ? 10 : 30) << getOrient(c.o);
        EXPECT_EQ(e->bBox(), Rect(c.centre.x - e->xRadius(), c.centre.y - e->yRadius(), c.centre.x + e->xRadius(),
                                  c.centre.y + e->yRadius()));

        arc* a = cv.dbCreateArc(Point(100, 50), 3000, 1000, 30, 45, 1);
        const Rect box = a->bBox();
        // The old box is taken relative to its centre, turned about the origin and set on the new
        // centre. The expected box thus depends on the orientation alone, not on the arc's new
        // angles.
        Rect offsets(box.x1 - 100, box.y1 - 50, box.x2 - 100, box.y2 - 50);
        offsets.transform(c.o, Point(0, 0));
        // The ellipse above goes through the overload for transform, the arc through the one for
        // transform64.
        cdb::transform64 t64(t);
        a->transform(t64);
        EXPECT_EQ(a->centre(), c.centre) << getOrient(c.o);
        EXPECT_DOUBLE_EQ(a->startAngle(), c.start) << getOrient(c.o);
        EXPECT_DOUBLE_EQ(a->sweepAngle(), c.sweep) << getOrient(c.o);
        expectNear(a->bBox(),
                   Rect(offsets.x1 + c.centre.x, offsets.y1 + c.centre.y, offsets.x2 + c.centre.x,
                        offsets.y2 + c.centre.y),
                   1, getOrient(c.o));
    }
    // A start beyond a turn after the transform loses one.
    arc* a = cv.dbCreateArc(Point(0, 0), 10, 10, 300, 10, 1);
    cdb::transform r90(R90, 1.0, Point(0, 0));
    a->transform(r90);
    EXPECT_DOUBLE_EQ(a->startAngle(), 30);
}

TEST(ellipse, scaleBiasGridAndMeasures)
{
    cdb::cellView cv;
    // Radii are scaled by 2.5 and snapped to multiples of 10: 33 gives 82.5 and then 80, while 30
    // gives 75, a half step, which moves away from zero to 80. The centre follows the same rule,
    // 7.5 to 10 and -7.5 to -10.
    struct Case {
        int radius, scaled;
    } cases[] = {{33, 80}, {-33, -80}, {30, 80}, {4, 10}, {0, 0}};
    for (const Case& c : cases) {
        ellipse* e = cv.dbCreateEllipse(Point(3, -3), c.radius, c.radius, 1, 128);
        e->scale(2.5, 10);
        EXPECT_EQ(e->xRadius(), c.scaled) << c.radius;
        EXPECT_EQ(e->yRadius(), c.scaled) << c.radius;
        EXPECT_EQ(e->centre(), Point(10, -10));
    }
    ellipse* e = cv.dbCreateEllipse(Point(0, 0), 33, 21, 1, 128);
    // Both radii grow by 5, but 33 + 5 = 38 goes on to 40 while 21 + 5 = 26 stays, so the two axes
    // are snapped separately.
    e->bias(5, 10, 0, 1);
    EXPECT_EQ(e->xRadius(), 40);
    EXPECT_EQ(e->yRadius(), 26);
    EXPECT_EQ(e->bBox(), Rect(-40, -26, 40, 26));

    // Only the radii are tested: 12 leaves a remainder over 5 and 10 does not, although the centre
    // (3, 3) is off that grid in both cases. A grid of 0 answers false instead of dividing by it.
    EXPECT_TRUE(circle(cv, Point(3, 3), 12, 8)->offGrid(5));
    EXPECT_FALSE(circle(cv, Point(3, 3), 10, 8)->offGrid(5));
    EXPECT_FALSE(circle(cv, Point(3, 3), 12, 8)->offGrid(0));
    // The lowest radius over a grid of -1 has a remainder of 0, not a trap.
    EXPECT_FALSE(cv.dbCreateEllipse(Point(0, 0), INT_MIN, INT_MIN, 1, 8)->offGrid(-1));

    ellipse* m = cv.dbCreateEllipse(Point(0, 0), 30, 10, 1, 128);
    EXPECT_NEAR(m->area(), 30 * 10 * 3.1415926535, 1e-9);
    // The true value is about 133.6; the fraction is dropped.
    EXPECT_EQ(m->perimeter(), 133);
    EXPECT_TRUE(m->manhattan());
    // (30, 10) is the corner of the bounding box and lies well outside the curve, so the hit test
    // works on the box.
    EXPECT_TRUE(m->ptInPoly(Point(30, 10)));
    EXPECT_FALSE(m->ptInPoly(QPoint(31, 0)));
    arc* a = cv.dbCreateArc(Point(0, 0), 30, 10, 0, 90, 1);
    // An arc reports neither area nor perimeter, even with valid radii and a real sweep.
    EXPECT_EQ(a->area(), 0.0);
    EXPECT_EQ(a->perimeter(), 0);

    // A negative radius keeps the box ordered through the setters.
    ellipse* neg = cv.dbCreateEllipse(Point(0, 0), -5, 7, 1, 128);
    EXPECT_EQ(neg->bBox(), Rect(-5, -7, 5, 7));
}

TEST(ellipse, creationMoveCopyFlattenAndPolygonForm)
{
    cdb::cellView cv;
    {
        // The log lives only in this block, so it holds the three refusals and nothing from the
        // rest of the test.
        messageLog log;
        EXPECT_EQ(cv.dbCreateEllipse(Point(0, 0), 1, 1, -1, 8), nullptr);
        EXPECT_EQ(cv.dbCreateCircle(Point(0, 0), 1, -2, 8), nullptr);
        EXPECT_EQ(cv.dbCreateArc(Point(0, 0), 1, 1, 0, 90, -3), nullptr);
        EXPECT_EQ(log.all(), "# ERROR: Invalid layer -1 in dbCreateEllipse\n"
                             "# ERROR: Invalid layer -2 in dbCreateCircle\n"
                             "# ERROR: Invalid layer -3 in dbCreateArc\n");
    }
    arc* a = cv.dbCreateArc(Point(1000, 1000), 100, 100, 0, 90, 2);
    EXPECT_EQ(cv.bBox(), Rect(1000, 1000, 1100, 1100)); // the arc's own box
    EXPECT_EQ(a->objType(), 19);
    EXPECT_STREQ(a->objName(), "ARC");

    ellipse* e = cv.dbCreateEllipse(Point(100, 50), 30, 10, 1, 16);
    EXPECT_EQ(e->objType(), 18);
    EXPECT_STREQ(e->objName(), "ELLIPSE");
    cdb::net* n = cv.dbCreateNet("a");
    e->setNet(n, true);

    // A layer of -1 keeps the source's layer, and the chord count and net go along with the copy.
    // Flattening below gives a figure without a net.
    auto* copy = static_cast<ellipse*>(e->Copy(&cv, Point(5, 0), -1));
    EXPECT_EQ(copy->centre(), Point(105, 50));
    EXPECT_EQ(copy->nPoints(), 16u);
    EXPECT_EQ(copy->getNet(), n);
    auto* arcCopy = static_cast<arc*>(a->Copy(&cv, Point(0, -10), 3));
    EXPECT_EQ(arcCopy->layer(), 3);
    EXPECT_EQ(arcCopy->bBox(), Rect(1000, 990, 1100, 1090));

    // Flatten scales, turns and then adds the point as an offset: (100, 50) becomes (200, 100),
    // then (-100, 200), then (900, 200). This differs from transform() above, which turns about
    // the point. The radii double and swap, from 30 and 10 to 20 and 60.
    cdb::transform place(R90, 2.0, Point(1000, 0));
    std::unique_ptr<dbObjList<cdb::dbObj>> flat(e->Flatten(&cv, place, false));
    ASSERT_EQ(flat->count(), 1);
    auto* f = static_cast<ellipse*>(*flat->begin());
    EXPECT_EQ(f->centre(), Point(900, 200));
    EXPECT_EQ(f->xRadius(), 20);
    EXPECT_EQ(f->yRadius(), 60);
    EXPECT_EQ(f->nPoints(), 16u);
    EXPECT_EQ(f->getNet(), nullptr);
    std::unique_ptr<dbObjList<cdb::dbObj>> flatArc(a->Flatten(&cv, place, false));
    ASSERT_EQ(flatArc->count(), 1);
    EXPECT_DOUBLE_EQ(static_cast<arc*>(*flatArc->begin())->startAngle(), 90);

    e->Move(&cv, Point(0, 100), true);
    EXPECT_EQ(e->bBox(), Rect(70, 140, 130, 160));
    EXPECT_EQ(thrownText([&] { e->bBox(Rect()); }).rfind("Hit unreachable code! ", 0), 0u);
    // The cast selects the overload that takes a vertex, which a bare nullptr would not name.
    EXPECT_EQ(thrownText([&] { e->Stretch(Point(1, 1), static_cast<cdb::vertex*>(nullptr)); })
                  .rfind("Hit unreachable code! ", 0),
              0u);
    // An arc has no polygon form and throws, while the ellipse below returns one.
    EXPECT_EQ(thrownText([&] { a->shapeToPoly(&cv); }).rfind("Hit unreachable code! ", 0), 0u);

    // The polygon form takes the ellipse's place in the view and on its net.
    const int before = cv.getNumShapes(1);
    cdb::shape* poly = e->shapeToPoly(&cv);
    ASSERT_NE(poly, nullptr);
    EXPECT_EQ(poly->objType(), 9);
    EXPECT_EQ(poly->nPoints(), 16u);
    EXPECT_EQ(poly->getNet(), n);
    EXPECT_EQ(e->getNet(), nullptr);
    EXPECT_EQ(cv.getNumShapes(1), before);
    cv.update(false);
    delete e; // out of the view: the caller's
}

TEST(ellipse, recordsAndPrint)
{
    cdb::cellView cv;
    ellipse* e = cv.dbCreateEllipse(Point(1, 2), 3, 4, 5, 64);
    arc* a = cv.dbCreateArc(Point(1, 2), 3, 4, 10.5, -20, 5);
    QByteArray ellipseRecord, arcRecord;
    {
        QDataStream s(&ellipseRecord, QIODevice::WriteOnly);
        // The expected bytes are built by hand, so any change in field order or width fails the
        // comparison. Of the last two numbers here, 64 is the chord count given at creation; the
        // arc record has no chord count and carries its two angles as doubles instead. Neither
        // record contains the layer.
        s << qint32(61) << qint32(0) << qint32(1) << qint32(2) << qint32(62) << qint32(3) << qint32(62) << qint32(4)
          << qint32(62) << qint32(64) << qint32(65);
        QDataStream t(&arcRecord, QIODevice::WriteOnly);
        t << qint32(64) << qint32(0) << qint32(1) << qint32(2) << qint32(62) << qint32(3) << qint32(62) << qint32(4)
          << qint32(63) << 10.5 << qint32(63) << -20.0 << qint32(65);
    }
    EXPECT_EQ(written(*e), ellipseRecord);
    EXPECT_EQ(written(*a), arcRecord);
    EXPECT_EQ(printed(*e), "\tELLIPSE centre (1 2) xRadius 3 yRadius 4 layer 5 bBox (-2 -2),(4 6)");
    // The arc sweeps only 20 degrees, but the printed box is that of the whole ellipse: 1 - 3 = -2
    // to 1 + 3 = 4 in x, and 2 - 4 = -2 to 2 + 4 = 6 in y.
    EXPECT_EQ(printed(*a), "\tARC centre (1 2) xRadius 3 yRadius 4 layer 5 bBox (-2 -2),(4 6)");
}

} // namespace
