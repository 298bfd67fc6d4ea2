// Boundary points' reservations near a box: which points' reserved
// rectangles a box overlaps, and how far a point reserves along its track.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "db_CellView.h"
#include "rtClipFirstPassRecords.h"
#include "rtDetailRouter.h"
#include "rtMessages.h"
#include "rt_routedesign.h"
#include "rt_tascene.h"

namespace {

using cdb::Rect;
using Router = rtDetailRouter;
using Visits = std::vector<std::pair<int, Rect>>;

class rtDetailRouterBoundaryPoints : public rtRoutedDesignFixture {
protected:
    void SetUp() override
    {
        rtRoutedDesignFixture::SetUp();
        cv->dbCreateRect(Rect(0, 0, 20000, 20000), 4079, false);
        buildTech();
        for (size_t l = 0; l < rt.m_layers.size(); ++l) {
            rt.m_layers[l].m_pitch = 20 + 10 * int(l);
            rt.m_layers[l].m_width = 10 + 2 * int(l);
        }
    }

    // A router with gcells of 100 on both axes, 12 by 12, and clips of 3.
    std::unique_ptr<Router> router()
    {
        auto r = std::make_unique<Router>(cv, rt, nullptr);
        for (int a = 0; a < 2; ++a)
            for (int i = 0; i <= 12; ++i)
                r->m_gcellEdges[a].push_back(100 * i);
        r->m_options.clipSize = 3;
        return r;
    }

    static Router::BoundaryPoint point(uint8_t vertical, int edge, int gcell, int layer, int along, uint8_t straight)
    {
        Router::BoundaryPoint p;
        p.vertical = vertical;
        p.edge = edge;
        p.gcell = gcell;
        p.layer = layer;
        p.x = vertical ? 100 * edge : along;
        p.y = vertical ? along : 100 * edge;
        p.onTrack = 1;
        p.straight = straight;
        return p;
    }

    static Visits visits(const Router& r, const Rect& box)
    {
        Visits out;
        r.bpReserved(box, [&](const Router::BoundaryPoint& p, const Rect& rr) {
            out.emplace_back(int(&p - r.m_boundaryPoints.points.data()), rr);
        });
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return out;
    }
};

} // namespace

// Reach along the track: pitches of the layer (at least one), a whole clip
// for a straight point in mode 1 or in mode 2's first sweep; across, half
// the width; touching is no overlap. Outside the pass nothing is visited.
TEST_F(rtDetailRouterBoundaryPoints, reservedRectangles)
{
    auto r = router();
    r->m_boundaryPoints.points = {point(1, 3, 1, 0, 150, 1), point(0, 6, 4, 1, 450, 0)};
    const Rect nearFirst(339, 100, 400, 200);
    EXPECT_TRUE(visits(*r, nearFirst).empty()) << "outside the pass";

    r->registerClipPoints(4, 4);
    r->m_options.bpParams[0] = 2;
    EXPECT_EQ(visits(*r, nearFirst), (Visits{{0, Rect(260, 145, 340, 155)}}));
    EXPECT_TRUE(visits(*r, Rect(340, 100, 400, 200)).empty()) << "touching only";
    EXPECT_TRUE(visits(*r, Rect(200, 155, 400, 200)).empty()) << "touching only";
    r->m_options.bpParams[0] = 0;
    EXPECT_EQ(visits(*r, nearFirst), Visits{}) << "one pitch: 280..320";
    EXPECT_EQ(visits(*r, Rect(300, 150, 301, 151)), (Visits{{0, Rect(280, 145, 320, 155)}}));

    struct Case {
        int mode, sweep;
        bool clipLong;
    } const cases[] = {{0, 0, false}, {1, 1, true}, {2, 0, true}, {2, 1, false}, {3, 0, false}};
    for (const Case& c : cases) {
        r->m_options.bpReserveParam = c.mode;
        r->m_clipPoints.sweep = c.sweep;
        const Visits v = visits(*r, Rect(0, 0, 1200, 1200));
        ASSERT_EQ(v.size(), 2u) << c.mode << " " << c.sweep;
        EXPECT_EQ(v[0].second, c.clipLong ? Rect(0, 145, 600, 155) : Rect(280, 145, 320, 155)) << c.mode;
        // The second point is not straight: its reach never grows.
        EXPECT_EQ(v[1].second, Rect(444, 570, 456, 630)) << c.mode;
    }
}

// Random points and boxes: the clips scanned around the box miss no point
// whose reserved rectangle overlaps it, in every mode and sweep.
TEST_F(rtDetailRouterBoundaryPoints, scanFindsEveryOverlap)
{
    std::mt19937 rng(101);
    for (int round = 0; round < 40; ++round) {
        auto r = router();
        for (int i = 0; i < 60; ++i) {
            const uint8_t vertical = uint8_t(rng() % 2);
            const int edge = 3 * (1 + int(rng() % 3));
            const int gcell = int(rng() % 12);
            r->m_boundaryPoints.points.push_back(point(vertical, edge, gcell, int(rng() % 3),
                                                       100 * gcell + int(rng() % 101), uint8_t(rng() % 2)));
        }
        r->m_options.bpReserveParam = int(rng() % 3);
        r->m_options.bpParams[0] = int(rng() % 4);
        r->registerClipPoints(4, 4);
        r->m_clipPoints.sweep = int(rng() % 2);
        for (int b = 0; b < 30; ++b) {
            const int x = int(rng() % 1200), y = int(rng() % 1200);
            const Rect box(x, y, std::min(1200, x + 1 + int(rng() % 300)), std::min(1200, y + 1 + int(rng() % 300)));
            // Every point's rectangle, wherever it is listed, by the widest
            // scan: a box over the whole grid.
            std::set<int> expect;
            for (const auto& [i, rr] : visits(*r, Rect(-10, -10, 1300, 1300)))
                if (rr.x1 < box.x2 && rr.x2 > box.x1 && rr.y1 < box.y2 && rr.y2 > box.y1)
                    expect.insert(i);
            std::set<int> got;
            for (const auto& v : visits(*r, box))
                got.insert(v.first);
            EXPECT_EQ(got, expect) << "round " << round;
        }
    }
}

namespace {

class rtBoundaryPointsScene : public rtTaScene {
protected:
    using Point = Router::BoundaryPoint;
    std::vector<std::pair<int, int>> positions() const
    {
        std::vector<std::pair<int, int>> out;
        for (const Point& p : router->m_boundaryPoints.points)
            out.emplace_back(p.x, p.y);
        return out;
    }
};

} // namespace

// A route inside one clip makes no points; a link crossing two clip edges on
// one row is one run whose two points share the track nearest the gcell's
// middle (the lower of two equally near) and is counted.
TEST_F(rtBoundaryPointsScene, oneClipAndOneRunOnOneTrack)
{
    const size_t inside = addNet();
    addLink(inside, 0, 1, 2, 1, 0);
    const size_t across = addNet();
    addLink(across, 1, 1, 7, 1, 0);
    router->boundaryPoints(3, 0);
    const auto& bc = router->m_stats.bpCounters;
    ASSERT_EQ(router->m_boundaryPoints.points.size(), 2u);
    EXPECT_EQ(positions(), (std::vector<std::pair<int, int>>{{6000, 2900}, {12000, 2900}}));
    for (const Point& p : router->m_boundaryPoints.points) {
        EXPECT_EQ(p.net, across);
        EXPECT_EQ(p.vertical, 1);
        EXPECT_EQ(p.gcell, 1);
        EXPECT_EQ(p.straight, 1);
        EXPECT_EQ(p.onTrack, 1);
        EXPECT_EQ(p.layer, 0);
    }
    EXPECT_EQ(router->m_boundaryPoints.points[0].edge, 3);
    EXPECT_EQ(router->m_boundaryPoints.points[1].edge, 6);
    EXPECT_EQ(bc.bpCrossings, 2);
    EXPECT_EQ(bc.bpRunsOneTrack, 1);
    EXPECT_EQ(bc.bpMultiRuns, 1);
    EXPECT_EQ(bc.bpOnTracks, 2);
    EXPECT_EQ(bc.bpNoViaRoom, 0);
    EXPECT_EQ(router->m_boundaryPoints.pointTouches, (std::vector<int>{0, 0}));
}

// Two runs wanting one track: the longer gets it, on equal lengths the
// earlier; the other takes the nearest free track.
TEST_F(rtBoundaryPointsScene, longerRunFirstThenEarlier)
{
    struct Case {
        int firstFrom, secondFrom;
        int firstY, secondY;
    } const cases[] = {{2, 1, 3100, 2900}, {2, 2, 2900, 3100}, {1, 2, 2900, 3100}};
    for (const Case& c : cases) {
        fresh();
        const size_t a = addNet();
        addLink(a, c.firstFrom, 1, 4, 1, 0);
        const size_t b = addNet();
        addLink(b, c.secondFrom, 1, 4, 1, 0);
        router->boundaryPoints(3, 0);
        ASSERT_EQ(router->m_boundaryPoints.points.size(), 2u);
        EXPECT_EQ(router->m_boundaryPoints.points[0].net, a);
        EXPECT_EQ(router->m_boundaryPoints.points[0].y, c.firstY) << c.firstFrom << " " << c.secondFrom;
        EXPECT_EQ(router->m_boundaryPoints.points[1].y, c.secondY) << c.firstFrom << " " << c.secondFrom;
        EXPECT_EQ(router->m_boundaryPoints.points[0].straight, 0);
    }
}

// A crossing covered by the net's own track-assignment segment makes no
// run point; with points from segments on, the segment gives one where its
// wire really crosses the line, none where it only ends on it.
TEST_F(rtBoundaryPointsScene, segmentsCoverCrossingsAndGivePoints)
{
    for (bool fromTa : {false, true}) {
        fresh();
        const size_t k = addNet();
        addLink(k, 1, 1, 7, 1, 0);
        Router::TaSegment s;
        s.net = k;
        s.layer = 0;
        s.horizontal = true;
        s.line = 1;
        s.firstGcell = 1;
        s.lastGcell = 7;
        s.start = 6000;
        s.end = 15000;
        s.slot = 0;
        s.track = 3100;
        router->m_taSegments.push_back(s);
        router->m_options.clipFirstFlagC = fromTa;
        router->boundaryPoints(3, 0);
        const auto& bc = router->m_stats.bpCounters;
        EXPECT_EQ(bc.bpCrossings, 2);
        EXPECT_EQ(bc.bpOnTaSegments, 2);
        EXPECT_EQ(bc.bpOnTracks, 0);
        if (!fromTa) {
            EXPECT_TRUE(router->m_boundaryPoints.points.empty());
            continue;
        }
        ASSERT_EQ(router->m_boundaryPoints.points.size(), 1u);
        const Point& p = router->m_boundaryPoints.points[0];
        EXPECT_EQ(std::make_pair(p.x, p.y), std::make_pair(12000, 3100));
        EXPECT_EQ(p.edge, 6);
        EXPECT_EQ(p.slot, -1);
        EXPECT_EQ(p.straight, 1);
        EXPECT_EQ(bc.bpFromTaPoints, 1);
    }
}

// The listing and the summary read exactly: a point on a track, one with no
// track free on any layer of its direction, and one whose run has no layer.
TEST_F(rtBoundaryPointsScene, listingAndSummaryLines)
{
    if (!rtVerbose())
        GTEST_SKIP() << "notes print only in verbose mode (TORVO_ROUTE_VERBOSE)";
    setTracks(0, 100, 200, 5); // M1 only in row 0
    setTracks(2, 200, 400, 2); // M3 likewise
    fresh();
    router->m_options.bpDebug = true;
    const size_t placed = addNet();
    addLink(placed, 2, 0, 4, 0, 0);
    const size_t none = addNet();
    addLink(none, 2, 1, 4, 1, 0);
    messages.clear();
    router->boundaryPoints(3, 0);
    const auto& pts = router->m_boundaryPoints.points;
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_EQ(pts[1].onTrack, 0);
    EXPECT_EQ(pts[1].slot, 1);
    std::string all = messages.all();
    for (size_t at; (at = all.find("\n    ")) != std::string::npos;)
        all.replace(at, 5, " ");
    const std::string n0 = router->m_nets[placed].net->name(), n1 = router->m_nets[none].net->name();
    for (const std::string& want :
         {"BP " + n0 + " M1 6000 900\n",
          "BPNONE " + n1 + " M1 x edge 3 gcell 1: 0 tracks, 0 blocked, 0 other nets' metal, 0 other points; 1 runs cross\n",
          std::string("Boundary points (clips of 3x3 gcells, offset 0): 2 crossings of clip edges, 0 crossed by track "
                      "assignment segments, 1 points on tracks (0 on another layer, 0 with no room for a via), 1 with "
                      "no track free, 0 with no layer; 0 of 0 runs crossing two edges or more on one track; 3 edge "
                      "slots; 0 points on segments' crossings (bpFromTa);")})
        EXPECT_NE(all.find(want), std::string::npos) << want << "\n" << all;

    setTracks(0, 100, 200, 0);
    setTracks(2, 200, 400, 0);
    fresh();
    router->m_options.bpDebug = true;
    const size_t noLayer = addNet();
    addLink(noLayer, 2, 1, 4, 1, 0);
    messages.clear();
    router->boundaryPoints(3, 0);
    ASSERT_EQ(router->m_boundaryPoints.points.size(), 1u);
    EXPECT_EQ(router->m_boundaryPoints.points[0].layer, -1);
    EXPECT_EQ(router->m_stats.bpCounters.bpNoLayer, 1);
    const std::string want = "BPNONE " + std::string(router->m_nets[noLayer].net->name()) + " - x edge 3 gcell 1: no layer\n";
    EXPECT_NE(messages.all().find(want), std::string::npos) << messages.all();
}

namespace {

// A run of a new net along row 1 from column 2 to 4 on layer z: it crosses
// the clip-edge line x = 6000 once and wants y = 3000.
class rtBoundaryPointsObstacles : public rtBoundaryPointsScene {
protected:
    size_t crossingNet(int z)
    {
        const size_t k = addNet();
        addLink(k, 2, 1, 4, 1, z);
        return k;
    }
    const Point& only()
    {
        EXPECT_EQ(router->m_boundaryPoints.points.size(), 1u);
        return router->m_boundaryPoints.points.at(0);
    }
};

} // namespace

// Metal on the wanted track (2900) near the line: net-less metal blocks it,
// the net's own metal or its own track-assignment placeholder leaves it
// free, another net's metal or placeholder takes it; two owners block it.
TEST_F(rtBoundaryPointsObstacles, obstacleOwners)
{
    enum Owner { None, Own, OwnPlaceholder, Other, OtherPlaceholder, OtherAndOwnPlaceholder };
    struct Case {
        Owner owner;
        int y;
    } const cases[] = {{None, 3100}, {Own, 2900}, {OwnPlaceholder, 2900},
                       {Other, 3100}, {OtherPlaceholder, 3100}, {OtherAndOwnPlaceholder, 3100}};
    for (const Case& c : cases) {
        fresh();
        const size_t other = addNet();
        const size_t k = crossingNet(0);
        const cdb::Rect box(5900, 2870, 6100, 2930);
        auto placeholder = [&](size_t of) {
            router->m_nets[of].pieces.emplace_back().trackAssigned = true;
            router->m_nets[of].pieces.back().objects.push_back(rect(cv, box, m1, nullptr));
        };
        std::vector<cdb::dbObj*> made;
        switch (c.owner) {
        case None: made.push_back(rect(cv, box, m1, nullptr)); break;
        case Own: made.push_back(rect(cv, box, m1, router->m_nets[k].net)); break;
        case OwnPlaceholder: placeholder(k); break;
        case Other: made.push_back(rect(cv, box, m1, router->m_nets[other].net)); break;
        case OtherPlaceholder: placeholder(other); break;
        case OtherAndOwnPlaceholder:
            made.push_back(rect(cv, box, m1, router->m_nets[other].net));
            placeholder(k);
            break;
        }
        router->boundaryPoints(3, 0);
        EXPECT_EQ(only().y, c.y) << int(c.owner);
        EXPECT_EQ(only().layer, 0);
        for (size_t n : {other, k})
            for (const Router::Piece& pc : router->m_nets[n].pieces)
                made.insert(made.end(), pc.objects.begin(), pc.objects.end());
        for (cdb::dbObj* o : made)
            cv->dbDeleteObj(o, true, true);
    }
}

// The obstacle window along the run is two pitches either side of the line;
// with the wide window it reaches the neighbouring clip-edge lines, so metal
// at x = 9000..9500 on the wanted track blocks it only then.
TEST_F(rtBoundaryPointsObstacles, wideWindowReachesNeighbouringLines)
{
    cdb::dbObj* far = rect(cv, cdb::Rect(9000, 2870, 9500, 2930), m1, nullptr);
    for (bool wide : {false, true}) {
        fresh();
        crossingNet(0);
        router->m_options.bpWideWindow = wide;
        router->boundaryPoints(3, 0);
        EXPECT_EQ(only().y, wide ? 3100 : 2900) << wide;
    }
    cv->dbDeleteObj(far, true, true);
}

// A crossing whose own layer has no free track tries the other layers of
// its direction, the one below before the one above at each distance, in a
// slot filled with that layer's obstacles; the run's point moves there.
TEST_F(rtBoundaryPointsObstacles, otherLayersBelowBeforeAbove)
{
    rt.m_layers[1].m_horizontal = true;
    setTracks(1, 100, 200, 200);
    // Every M2 track of row 1 near the line is taken.
    cdb::dbObj* fullM2 = rect(cv, cdb::Rect(5800, 1900, 6200, 4100), m2, nullptr);
    struct Case {
        bool blockM1;
        int layer, y;
    } const cases[] = {{false, 0, 2900}, {true, 2, 3000}};
    for (const Case& c : cases) {
        cdb::dbObj* fullM1 = c.blockM1 ? rect(cv, cdb::Rect(5800, 1900, 6200, 4100), m1, nullptr) : nullptr;
        fresh();
        crossingNet(1);
        router->boundaryPoints(3, 0);
        const Point& p = only();
        EXPECT_EQ(p.onTrack, 1);
        EXPECT_EQ(p.layer, c.layer) << c.blockM1;
        EXPECT_EQ(std::make_pair(p.x, p.y), std::make_pair(6000, c.y)) << c.blockM1;
        // The first slot is the run's own on M2; the point names the new one.
        EXPECT_GE(p.slot, 1);
        EXPECT_EQ(router->m_stats.bpCounters.bpOtherLayer, 1);
        EXPECT_EQ(router->m_stats.bpCounters.bpNoTrack, 0);
        if (fullM1)
            cv->dbDeleteObj(fullM1, true, true);
    }
    cv->dbDeleteObj(fullM2, true, true);
}

// With room kept for via pads, a track that only a pad would crowd is left
// by the first placements and taken by the third (no room for a via); a
// track the wire itself conflicts with stays free of points. Without the
// pad rule the first placement takes the pad-crowded track.
TEST_F(rtBoundaryPointsObstacles, viaRoomThirdPlacement)
{
    // One M1 track in the row, no other layer of the direction; the wire
    // (half width 10) is narrower than the M1 pad of the via above (30).
    setTracks(0, 2900, 200, 1);
    setTracks(2, 200, 400, 0);
    rt.m_layers[0].m_width = 20;
    struct Case {
        int obstacleLow;
        bool viaRoom;
        uint8_t onTrack;
        int noViaRoom, noTrack;
    } const cases[] = {
        // Pad gap 2990 - 2930 = 60 below the spacing 70, wire gap 80.
        {2990, true, 1, 1, 0},
        {2990, false, 1, 0, 0},
        // Wire gap 2960 - 2910 = 50: the wire conflicts too.
        {2960, true, 0, 0, 1},
    };
    for (const Case& c : cases) {
        cdb::dbObj* near = rect(cv, cdb::Rect(5800, c.obstacleLow, 6200, 3100), m1, nullptr);
        fresh();
        crossingNet(0);
        router->m_options.bpFlag = c.viaRoom;
        router->boundaryPoints(3, 0);
        const Point& p = only();
        const auto& bc = router->m_stats.bpCounters;
        EXPECT_EQ(p.onTrack, c.onTrack) << c.obstacleLow << " " << c.viaRoom;
        if (c.onTrack) {
            EXPECT_EQ(std::make_pair(p.x, p.y), std::make_pair(6000, 2900));
        }
        EXPECT_EQ(bc.bpNoViaRoom, c.noViaRoom) << c.obstacleLow << " " << c.viaRoom;
        EXPECT_EQ(bc.bpNoTrack, c.noTrack) << c.obstacleLow << " " << c.viaRoom;
        EXPECT_EQ(bc.bpOtherLayer, 0);
        cv->dbDeleteObj(near, true, true);
    }
}
