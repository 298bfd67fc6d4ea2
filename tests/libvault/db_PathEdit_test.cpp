/*
 * Exercises the operations that edit a path in a cell view: changing its points, cutting a segment
 * out, stretching, reshaping and chopping. The tests build a path from a short point list, run one
 * operation and compare the resulting points with hand-worked ones. Handles passed to an edit are
 * checked as well, because a stretch also updates the segment or vertex that selected the part to
 * move. The closing test replaces hand-worked answers with random staircases and boxes measured by
 * Boost.Geometry.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "db_CellView.h"
#include "db_Net.h"
#include "db_Path.h"
#include "db_Segment.h"
#include "db_Vertex.h"
#include "judge_Geometry.h"
#include "db_testlog.h"
#include "db_testutil.h"

namespace {

using cdb::path;
using cdb::Point;
using cdb::Rect;
using Pts = std::vector<Point>;

// A path of the view on layer 3: width 10, extended ends.
path* wire(cdb::cellView& cv, Pts pts, int style = PATH_EXTEND)
{
    return cv.dbCreatePath(pts.data(), unsigned(pts.size()), 3, 10, db_PathStyle(style), 0, 0);
}

// Copies the points out, so a result can still be compared after the path's own array has been
// edited or replaced.
Pts points(const path& p)
{
    return Pts(p.points(), p.points() + p.nPoints());
}

// Takes over the list: it is deleted here and must not be used afterwards, so look at the pieces
// themselves before calling this. The cast is unchecked, which means that the list may hold
// nothing but paths.
std::vector<Pts> pieces(dbObjList<cdb::dbObj>* list)
{
    std::vector<Pts> out;
    for (cdb::dbObj* obj : *list)
        out.push_back(points(*static_cast<path*>(obj)));
    delete list;
    return out;
}

TEST(pathEdit, addAndDeletePoints)
{
    cdb::cellView cv;
    path* p = wire(cv, {{0, 0}, {100, 0}});
    Point next(100, 50);
    EXPECT_TRUE(p->addPoint(&next));
    EXPECT_EQ(points(*p), (Pts{{0, 0}, {100, 0}, {100, 50}}));
    // The removed point is returned, and the points after it move down by one index.
    EXPECT_EQ(p->deletePoint(1), Point(100, 0));
    EXPECT_EQ(points(*p), (Pts{{0, 0}, {100, 50}}));
    // Searching with rfind from position 0 matches only at the start of the text, so whatever
    // follows the first line of the message is left open.
    EXPECT_EQ(thrownText([&] { p->deletePoint(2); }).rfind("Assertion failed: (int32_t) nPoint < m_nPoints\n", 0), 0u);
    // Read as a signed 32-bit number this index is -1, which a plain signed comparison with the
    // count would accept. It has to fail like any index past the end.
    EXPECT_EQ(thrownText([&] { p->deletePoint(0xffffffffu); }).rfind("Assertion failed: (int32_t) nPoint < m_nPoints\n", 0), 0u);
    // Index 0 is deleted twice because the second point has become the first by then. A path may
    // be emptied this way, but addPoint refuses to start it again and leaves the count at 0.
    p->deletePoint(0);
    p->deletePoint(0);
    EXPECT_EQ(p->nPoints(), 0u);
    EXPECT_EQ(thrownText([&] { p->addPoint(&next); }).rfind("Assertion failed: m_nPoints > 0\n", 0), 0u);
    EXPECT_EQ(p->nPoints(), 0u);
}

TEST(pathEdit, addVertexInsertsTheUnclampedFoot)
{
    cdb::cellView cv;
    path* p = wire(cv, {{0, 0}, {100, 0}, {100, 100}});
    Point at(50, 10);
    // The returned vertex belongs to the caller, hence the unique_ptr. It carries the inserted
    // point rather than the one asked for: (50, 10) is dropped straight down onto the first
    // segment at (50, 0).
    std::unique_ptr<cdb::vertex> v(p->addVertex(at));
    EXPECT_EQ(v->m_point, Point(50, 0));
    EXPECT_EQ(v->m_owner, p);
    EXPECT_EQ(points(*p), (Pts{{0, 0}, {50, 0}, {100, 0}, {100, 100}}));
    // The nearest segment is the upright one from (100, 0) to (100, 100). The foot (100, 150) is
    // still inserted between its two ends, so the path runs up to 150 and comes back to 100.
    Point beyond(110, 150);
    v.reset(p->addVertex(beyond));
    EXPECT_EQ(v->m_point, Point(100, 150)) << "the foot lies beyond the segment's end";
    EXPECT_EQ(points(*p), (Pts{{0, 0}, {50, 0}, {100, 0}, {100, 150}, {100, 100}}));

    // One point makes no segment to project onto, so there is no vertex and the path stays as it
    // was.
    path* single = wire(cv, {{5, 5}});
    EXPECT_EQ(single->addVertex(at), nullptr);
    EXPECT_EQ(points(*single), (Pts{{5, 5}}));
}

// A point goes when it repeats its neighbour or lies on a straight run that continues in the same
// direction. In the second case (100, 0) is in line with its neighbours but is a turning point, so
// it stays. A path of just two equal points is left alone. In the last case one product of
// coordinate steps is 2000000000 * 2000000000 = 4e18, which needs 64-bit arithmetic.
TEST(pathEdit, compressDropsRepeatsAndStraightRuns)
{
    const struct {
        Pts in, out;
        bool changed;
    } cases[] = {
        {{{0, 0}, {50, 0}, {100, 0}, {100, 0}, {100, 50}}, {{0, 0}, {100, 0}, {100, 50}}, true},
        {{{0, 0}, {100, 0}, {50, 0}}, {{0, 0}, {100, 0}, {50, 0}}, false},
        {{{0, 0}, {0, 0}}, {{0, 0}, {0, 0}}, false},
        {{{0, 0}, {10, 10}, {20, 20}, {20, 20}, {30, 30}, {30, 40}}, {{0, 0}, {30, 30}, {30, 40}}, true},
        // Coordinates near both ends of the range.
        {{{-2000000000, 2000000000}, {0, 0}, {2000000000, -2000000000}},
         {{-2000000000, 2000000000}, {2000000000, -2000000000}}, true},
    };
    cdb::cellView cv;
    for (const auto& c : cases) {
        path* p = wire(cv, c.in);
        // The return value tells whether any point was dropped, so an untouched path must report
        // false.
        EXPECT_EQ(p->compressPoints(), c.changed);
        EXPECT_EQ(points(*p), c.out);
    }
}

TEST(pathEdit, deleteSegmentShortensOrSplits)
{
    cdb::cellView cv;
    cdb::net* n = cv.dbCreateNet("a");
    path* p = wire(cv, {{0, 0}, {100, 0}, {100, 100}, {200, 100}});
    p->setNet(n, true);
    // The ends are given against the direction of the path, which runs from (100, 0) to (100,
    // 100): a segment matches either way round.
    cdb::segment middle(Point(100, 100), Point(100, 0));
    // Removing an inner segment leaves two parts. The path itself keeps the points up to the cut,
    // and the rest comes back as a new path on the same layer, without the net.
    path* rest = p->deleteSeg(&cv, &middle);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(points(*p), (Pts{{0, 0}, {100, 0}}));
    EXPECT_EQ(points(*rest), (Pts{{100, 100}, {200, 100}}));
    EXPECT_EQ(rest->layer(), 3);
    EXPECT_EQ(rest->beginExt(), 5) << "the point form gives extended ends half the width";
    EXPECT_EQ(rest->getNet(), nullptr);

    // Removing the first or the last segment only drops an end point, so no second path arises and
    // the result is null. A segment that matches nothing gives null too, so the caller can't tell
    // these apart by the return value.
    path* q = wire(cv, {{0, 0}, {10, 0}, {10, 10}, {20, 10}});
    cdb::segment first(Point(0, 0), Point(10, 0)), last(Point(20, 10), Point(10, 10)), none(Point(1, 1), Point(2, 2));
    EXPECT_EQ(q->deleteSeg(&cv, &first), nullptr);
    EXPECT_EQ(points(*q), (Pts{{10, 0}, {10, 10}, {20, 10}}));
    EXPECT_EQ(q->deleteSeg(&cv, &last), nullptr);
    EXPECT_EQ(points(*q), (Pts{{10, 0}, {10, 10}}));
    EXPECT_EQ(q->deleteSeg(&cv, &none), nullptr);
    EXPECT_EQ(q->nPoints(), 2u);

    // A view that refuses the split-off part: nothing is lost.
    messageLog log;
    // The bad layer makes dbCreatePath refuse the second part. All four points must still be there
    // afterwards, so the path may not end up shortened unless the new part exists.
    path* r = wire(cv, {{0, 0}, {10, 0}, {10, 10}, {20, 10}});
    r->setLayer(-7);
    cdb::segment mid(Point(10, 0), Point(10, 10));
    EXPECT_EQ(r->deleteSeg(&cv, &mid), nullptr);
    EXPECT_EQ(r->nPoints(), 4u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"# ERROR: Invalid layer -7 in dbCreatePath\n"});
    // The path was created on layer 3 and gets that layer back before the view goes out of scope.
    r->setLayer(3);
}

TEST(pathEdit, stretchSegmentAndVertex)
{
    cdb::cellView cv;
    path* p = wire(cv, {{0, 0}, {100, 0}, {100, 100}, {200, 100}});
    cdb::segment s(Point(100, 0), Point(100, 100));
    // Only the two ends of the segment move. The outer points stay, so the horizontal neighbours
    // grow or shrink: the first now ends at 120 instead of 100.
    p->Stretch(Point(20, 0), &s, false, false);
    EXPECT_EQ(points(*p), (Pts{{0, 0}, {120, 0}, {120, 100}, {200, 100}}));
    EXPECT_EQ(s.m_p1, Point(120, 0)) << "the handle follows the segment";
    EXPECT_EQ(s.m_p2, Point(120, 100));

    path* one = wire(cv, {{0, 0}, {100, 0}});
    cdb::segment only(Point(0, 0), Point(100, 0));
    // With the last flag set, an end that has no neighbour leaves a copy of itself behind. Both
    // ends are free here, so two points become four and the moved edge stays joined to the old
    // positions.
    one->Stretch(Point(0, 30), &only, false, true);
    EXPECT_EQ(points(*one), (Pts{{0, 0}, {0, 30}, {100, 30}, {100, 0}}));

    // keepDiagonals: the ends of a vertical segment slide along 45-degree
    // neighbours.
    path* d = wire(cv, {{0, 0}, {10, 10}, {10, 30}, {20, 40}});
    // The lower end must stay on the line y = x and the upper one on y = x + 20. Moving x from 10
    // to 15 therefore lifts them to (15, 15) and (15, 35), although the delta has no y part.
    cdb::segment upright(Point(10, 10), Point(10, 30));
    d->Stretch(Point(5, 0), &upright, true, false);
    EXPECT_EQ(points(*d), (Pts{{0, 0}, {15, 15}, {15, 35}, {20, 40}}));

    path* unchanged = wire(cv, {{0, 0}, {100, 0}});
    // A zero delta and a missing segment are both accepted and change nothing.
    unchanged->Stretch(Point(0, 0), &only, false, false);
    unchanged->Stretch(Point(5, 5), nullptr, false, false);
    EXPECT_EQ(points(*unchanged), (Pts{{0, 0}, {100, 0}}));

    // A moved vertex that lines up with its neighbours is compacted away.
    path* v = wire(cv, {{0, 0}, {50, 10}, {100, 0}});
    // The handle ends at (50, 0) even though that point is then removed from the path as part of a
    // straight run. A handle that matches no vertex, such as (7, 7) below, is not moved.
    cdb::vertex handle(Point(50, 10));
    v->Stretch(Point(0, -10), &handle);
    EXPECT_EQ(handle.m_point, Point(50, 0));
    EXPECT_EQ(points(*v), (Pts{{0, 0}, {100, 0}}));
    cdb::vertex stray(Point(7, 7));
    v->Stretch(Point(1, 1), &stray);
    EXPECT_EQ(stray.m_point, Point(7, 7));
}

// A segment of no length (a repeated point) has no direction: it moves
// across by the filled-in delta, and with addEnds it stops after the copy of
// the end it leaves behind instead of matching that copy again.
TEST(pathEdit, stretchingASegmentOfNoLength)
{
    cdb::cellView cv;
    path* p = wire(cv, {{0, 0}, {10, 0}, {10, 0}});
    cdb::segment s(Point(10, 0), Point(10, 0));
    // The missing x component is filled in as -5, which turns the delta (0, 5) into (-5, 5) and
    // takes both copies of (10, 0) to (5, 5).
    p->Stretch(Point(0, 5), &s, false, false);
    EXPECT_EQ(points(*p), (Pts{{0, 0}, {5, 5}, {5, 5}}));
    EXPECT_EQ(s.m_p1, Point(5, 5));

    path* q = wire(cv, {{0, 0}, {10, 0}, {10, 0}});
    cdb::segment t(Point(10, 0), Point(10, 0));
    q->Stretch(Point(0, 5), &t, true, true);
    EXPECT_EQ(points(*q), (Pts{{0, 0}, {5, 5}, {5, 5}, {10, 0}}));
}

// The drawn line is joined where its ends meet points of the path. If both ends do, it replaces
// the stretch between them and the path keeps its direction, however the line was drawn. If one
// end does, the line extends the path there, and either of the two may be reversed to fit: drawing
// away from the first point yields (100, 0), (0, 0), (0, -30).
TEST(pathEdit, reshapeSplicesTheDrawnPolyline)
{
    const struct {
        const char* what;
        Pts drawn, out;
    } cases[] = {
        {"over a segment", {{0, 0}, {50, 50}, {100, 0}}, {{0, 0}, {50, 50}, {100, 0}}},
        {"over a segment, drawn backwards", {{100, 0}, {50, 50}, {0, 0}}, {{0, 0}, {50, 50}, {100, 0}}},
        {"from the last point", {{100, 0}, {100, 100}}, {{0, 0}, {100, 0}, {100, 100}}},
        {"to the first point", {{0, 100}, {0, 0}}, {{0, 100}, {0, 0}, {100, 0}}},
        {"from the first point", {{0, 0}, {0, -30}}, {{100, 0}, {0, 0}, {0, -30}}},
        {"to the last point", {{100, 70}, {100, 0}}, {{0, 0}, {100, 0}, {100, 70}}},
        {"straight on: compacted", {{100, 0}, {200, 0}}, {{0, 0}, {200, 0}}},
        {"touching nothing", {{5, 5}, {6, 6}}, {{0, 0}, {100, 0}}},
    };
    cdb::cellView cv;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        path* p = wire(cv, {{0, 0}, {100, 0}});
        std::vector<int> xs, ys;
        for (const Point& q : c.drawn) {
            xs.push_back(q.x);
            ys.push_back(q.y);
        }
        p->reshape(xs.data(), ys.data(), int(xs.size()));
        EXPECT_EQ(points(*p), c.out);
    }
}

// The expected pieces follow the direction of the path and end exactly on the border of the box.
// Running along a side counts as being cut. An empty list has two meanings: the path lies wholly
// inside, or it misses the box and there is nothing to chop.
TEST(pathEdit, chopKeepsThePiecesOutsideTheBox)
{
    const struct {
        const char* what;
        Pts pts;
        Rect box;
        std::vector<Pts> out;
    } cases[] = {
        {"through", {{0, 0}, {100, 0}}, Rect(40, -10, 60, 10), {{{0, 0}, {40, 0}}, {{60, 0}, {100, 0}}}},
        {"starting inside", {{50, 0}, {100, 0}, {100, 50}}, Rect(40, -10, 60, 10), {{{60, 0}, {100, 0}, {100, 50}}}},
        {"ending inside", {{100, 50}, {100, 0}, {50, 0}}, Rect(40, -10, 60, 10), {{{100, 50}, {100, 0}, {60, 0}}}},
        {"in and out again over inner points", {{0, 0}, {45, 0}, {55, 5}, {100, 5}}, Rect(40, -10, 60, 10),
         {{{0, 0}, {40, 0}}, {{60, 5}, {100, 5}}}},
        {"along a side", {{0, 10}, {100, 10}}, Rect(40, -10, 60, 10), {{{0, 10}, {40, 10}}, {{60, 10}, {100, 10}}}},
        // Up and to the right through the left and top sides: the piece
        // before ends where the line enters, not where it leaves.
        {"diagonal", {{0, 0}, {100, 100}}, Rect(20, -10, 80, 50), {{{0, 0}, {20, 20}}, {{50, 50}, {100, 100}}}},
        {"diagonal downward", {{100, 100}, {0, 0}}, Rect(20, -10, 80, 50), {{{100, 100}, {50, 50}}, {{20, 20}, {0, 0}}}},
        {"through two corners", {{0, 0}, {40, 40}, {100, 40}}, Rect(20, 20, 30, 30),
         {{{0, 0}, {20, 20}}, {{30, 30}, {40, 40}, {100, 40}}}},
        {"wholly inside", {{45, 0}, {55, 0}}, Rect(40, -10, 60, 10), {}},
        {"missing the box", {{0, 50}, {100, 50}}, Rect(40, -10, 60, 10), {}},
    };
    cdb::cellView cv;
    cdb::net* n = cv.dbCreateNet("a");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        path* p = wire(cv, c.pts);
        p->setNet(n, true);
        Rect box = c.box;
        dbObjList<cdb::dbObj>* list = p->chop(&cv, box);
        // Unlike the part split off by deleteSeg, the pieces keep the net. This loop has to come
        // before the call of pieces, which deletes the list.
        for (cdb::dbObj* piece : *list) {
            EXPECT_EQ(piece->getNet(), n);
            EXPECT_EQ(static_cast<path*>(piece)->width(), 10);
        }
        EXPECT_EQ(pieces(list), c.out);
        EXPECT_EQ(points(*p), c.pts) << "the chopped path is unchanged";
    }
}

// The result counts the points reported: 0 for none, 1 for a crossing or a touch, 2 for the ends
// of a shared stretch. The edges 0 to 10 and 5 to 20 on one line share 5 to 10, but 0 to 10 and 10
// to 20 share only the point 10. An edge of no length acts as a point. Outputs that are not needed
// keep their default value.
TEST(pathEdit, edgeIntersections)
{
    const struct {
        Point a1, a2, b1, b2;
        int result;
        Point out1, out2;
    } cases[] = {
        {{0, 0}, {10, 0}, {5, -5}, {5, 5}, 1, {5, 0}, {}},
        {{0, 0}, {10, 0}, {5, 0}, {20, 0}, 2, {5, 0}, {10, 0}},
        {{0, 0}, {10, 0}, {10, 0}, {20, 0}, 1, {10, 0}, {}},
        {{0, 0}, {10, 0}, {11, 0}, {20, 0}, 0, {}, {}},
        {{0, 0}, {10, 0}, {0, 1}, {10, 1}, 0, {}, {}},
        {{0, 0}, {10, 0}, {20, -5}, {20, 5}, 0, {}, {}},
        {{0, 0}, {10, 10}, {0, 10}, {10, 0}, 1, {5, 5}, {}},
        {{3, 0}, {3, 0}, {0, 0}, {10, 0}, 1, {3, 0}, {}},
        {{0, 0}, {10, 0}, {4, 0}, {4, 0}, 1, {4, 0}, {}},
        {{2, 2}, {2, 2}, {2, 2}, {2, 2}, 1, {2, 2}, {}},
        {{2, 2}, {2, 2}, {2, 3}, {2, 3}, 0, {}, {}},
    };
    for (const auto& c : cases) {
        Point o1, o2;
        EXPECT_EQ(path::edges_intersect(c.a1, c.a2, c.b1, c.b2, o1, o2), c.result);
        EXPECT_EQ(o1, c.out1);
        EXPECT_EQ(o2, c.out2);
    }
    // Only one coordinate is compared, so the answer means something only for a point already
    // known to lie on the segment's line. The last check passes with y = 99 because x = 10 is
    // within 0 to 10.
    EXPECT_TRUE(path::inSegment(Point(99, 5), Point(0, 0), Point(0, 10))) << "only y is tested on a vertical";
    EXPECT_FALSE(path::inSegment(Point(0, 11), Point(0, 0), Point(0, 10)));
    EXPECT_TRUE(path::inSegment(Point(10, 99), Point(10, 0), Point(0, 5)));
}

} // namespace

namespace {

// Random staircases chopped by random boxes: every piece stays outside the
// box but for its end points, and the pieces add up to the length that
// Boost.Geometry finds outside the box.
TEST(pathEdit, chopAgreesWithBoostGeometry)
{
    // The fixed seed gives the same sequence on every run, so the round number in the trace is
    // enough to repeat a failure.
    std::mt19937 rng(11);
    cdb::cellView cv;
    for (int round = 0; round < 200; ++round) {
        Pts pts{{int(rng() % 50), int(rng() % 50)}};
        const int steps = 1 + int(rng() % 6);
        for (int s = 0; s < steps; ++s) {
            const Point& last = pts.back();
            // The length runs from -40 to 39, so the staircases also double back, cross themselves
            // and contain steps of no length.
            const int len = int(rng() % 80) - 40;
            pts.push_back((s + round) % 2 ? Point(last.x + len, last.y) : Point(last.x, last.y + len));
        }
        const int x = int(rng() % 100) - 20, y = int(rng() % 100) - 20;
        // Adding 1 keeps the box at least one unit wide and high.
        Rect box(x, y, x + 1 + int(rng() % 50), y + 1 + int(rng() % 50));
        SCOPED_TRACE(testing::Message() << "round " << round);

        path* p = wire(cv, pts);
        const std::vector<Pts> got = pieces(p->chop(&cv, box));
        double ours = 0;
        for (const Pts& piece : got)
            for (size_t i = 1; i < piece.size(); ++i) {
                ours += std::hypot(double(piece[i].x) - piece[i - 1].x, double(piece[i].y) - piece[i - 1].y);
                // The middle of each part is tested with strict comparisons, so a part that runs
                // along the border is allowed while one through the interior is not.
                const Point mid((piece[i].x + piece[i - 1].x) / 2, (piece[i].y + piece[i - 1].y) / 2);
                const bool strictlyInside = mid.x > box.x1 && mid.x < box.x2 && mid.y > box.y1 && mid.y < box.y2;
                EXPECT_FALSE(strictlyInside && piece[i] != piece[i - 1]);
            }

        const judge::Line line = judge::ringOf(pts);
        const judge::Box bbox{double(box.x1), double(box.y1), double(box.x2), double(box.y2)};
        // A path that misses the box yields no pieces at all, so the expected length is then 0 and
        // not the full length of the line.
        EXPECT_NEAR(ours, judge::intersects(line, bbox) ? judge::lengthOutside(line, bbox) : 0.0, 1e-6);
    }
}

} // namespace
