// The clip markers: weights by kind, the strict overlap with the clip box,
// the net choice and ignored objects of a worker's snapshot check, the
// pending pieces of the first pass against the same pieces committed, the
// neighbour search and the store's cell size.

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "rtCheckSnapshot.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rt_routedesign.h"

namespace {

using cdb::Point;
using cdb::Rect;
using Router = rtDetailRouter;

class rtDetailRouterClipMarkers : public rtRoutedDesignFixture {
protected:
    void SetUp() override
    {
        rtRoutedDesignFixture::SetUp();
        cv->dbCreateRect(Rect(0, 0, 20000, 20000), 4079, false);
        buildTech();
        // Small metal on M1 is a minimum-area fault; the long wires are not.
        rt.m_layers[0].m_minArea = 50000;
        r = std::make_unique<Router>(cv, rt, nullptr);
        r->m_options.checkShortsAndSpacing = true;
        r->m_options.shortWeight = 7;
        for (const char* name : {"A", "B", "C", "D"}) {
            Router::NetState ns;
            ns.net = cv->dbCreateNet(name);
            r->m_netIndex[ns.net] = r->m_nets.size();
            r->m_nets.push_back(ns);
        }
        // A and B run 30 apart (spacing); A and C overlap (short); A's third
        // piece is too small (minimum area); D has routing but no state.
        add(0, 1000, 1000, 3000);
        add(1, 1000, 1090, 3000);
        add(0, 5000, 1000, 6000);
        add(2, 5500, 1000, 6500);
        add(0, 8000, 1000, 8100);
        r->m_netIndex.erase(r->m_nets[3].net);
        add(3, 1000, 3000, 3000);
    }

    static Router::Piece piece(int x1, int y, int x2)
    {
        Router::Piece p;
        p.path.wires.push_back({0, {Point(x1, y), Point(x2, y)}, 0, 0});
        p.path.wireLength = x2 - x1;
        p.path.points3 = {{x1, y, 0}, {x2, y, 0}};
        return p;
    }
    void add(size_t net, int x1, int y, int x2)
    {
        Router::NetState& ns = r->m_nets[net];
        ns.pieces.push_back(piece(x1, y, x2));
        r->commitPiece(ns, ns.pieces.back());
    }
    static std::vector<std::tuple<int, int, int, int, int, int>> keys(const std::vector<rtMarker>& ms)
    {
        std::vector<std::tuple<int, int, int, int, int, int>> k;
        for (const rtMarker& m : ms)
            k.emplace_back(m.type, m.layer, m.box.x1, m.box.y1, m.box.x2, m.box.y2);
        std::sort(k.begin(), k.end());
        return k;
    }
    Router::ClipJob job(const Rect& box) const
    {
        Router::ClipJob j;
        j.box = box;
        j.nets = {0, 1, 2};
        return j;
    }

    std::unique_ptr<Router> r;
};

} // namespace

TEST_F(rtDetailRouterClipMarkers, newJobAndStoreCell)
{
    Router::ClipJob j;
    EXPECT_EQ(j.zoneMargin, -1);
    EXPECT_EQ(j.workerMarkers, -1);
    EXPECT_EQ(j.conflictsLeft, -1);
    EXPECT_EQ(j.passMarkersCompared, -1);
    EXPECT_EQ(j.box, Rect(0, 0, 0, 0));
    EXPECT_EQ(j.markersBefore, 0);
    EXPECT_EQ(j.failCounts[11][11], 0);
    Router::ClipJob moved(std::move(j));
    EXPECT_EQ(moved.zoneMargin, -1);

    // No gcell columns: 15 pitches of the lowest layer, 7 of them.
    EXPECT_EQ(r->storeCell(), 21000);
    r->m_options.storeCellGcells = 1;
    EXPECT_EQ(r->storeCell(), 3000);
    r->m_gcellEdges[0] = {100, 1100, 2100};
    r->m_options.storeCellGcells = 3;
    EXPECT_EQ(r->storeCell(), 3000);
}

// Short shortWeight, spacing 10, minimum area 1; a marker whose box only
// touches the clip box counts nothing, one overlapping it counts.
TEST_F(rtDetailRouterClipMarkers, weightsAndTouching)
{
    const Rect all(0, 0, 10000, 10000);
    std::vector<rtMarker> ms;
    EXPECT_EQ(r->clipMarkers(all, {0, 1, 2}, &ms), 7 + 10 + 1);
    ASSERT_EQ(ms.size(), 3u);
    for (const rtMarker& m : ms) {
        const Rect& b = m.box;
        const int w = m.type == 3 ? 7 : m.type == 4 ? 10 : m.type == 0 ? 1 : -1;
        ASSERT_GT(w, 0) << m.type;
        struct Case {
            Rect box;
            int expect;
        } cases[] = {
            {Rect(b.x2, b.y1, b.x2 + 50, b.y2), 0},      // touches the right edge
            {Rect(b.x1 - 50, b.y2, b.x2, b.y2 + 50), 0}, // touches the top
            {Rect(b.x2 - 1, b.y1, b.x2 + 50, b.y2), w},  // one unit inside
        };
        for (const Case& c : cases) {
            std::vector<rtMarker> got;
            EXPECT_EQ(r->clipMarkers(c.box, {0, 1, 2}, &got), c.expect) << m.type;
            EXPECT_EQ(got.size(), c.expect ? 1u : 0u);
        }
    }

    // Nothing selected: no minimum area, no shorts and spacing.
    rt.m_layers[0].m_minArea = 0;
    r->m_options.checkShortsAndSpacing = false;
    EXPECT_EQ(r->clipMarkers(all, {0, 1, 2}, &ms), 0);
    EXPECT_TRUE(ms.empty());
}

// A net choice checks that net only; objects the job ripped up, and those
// waiting in a job net's deletion list, are invisible to the worker.
TEST_F(rtDetailRouterClipMarkers, workerChoiceAndIgnored)
{
    const Router::ClipJob j = job(Rect(0, 0, 10000, 10000));
    const Router::ObjSet none;
    std::vector<rtMarker> ms, design;
    EXPECT_EQ(r->clipWorkerMarkers(j, none, &ms), 18);
    r->clipMarkers(j.box, j.nets, &design);
    EXPECT_EQ(keys(ms), keys(design));

    struct Case {
        int choice;
        int count;
        std::vector<int> types;
    } cases[] = {{0, 18, {0, 3, 4}}, {1, 10, {4}}, {2, 7, {3}}};
    for (const Case& c : cases) {
        rtCheckSnapshot snap;
        r->clipNetSnapshot(j, snap);
        EXPECT_EQ(r->clipSnapMarkers(j, none, snap, j.box, c.choice, &ms), c.count) << c.choice;
        std::vector<int> types;
        for (const rtMarker& m : ms)
            types.push_back(m.type);
        std::sort(types.begin(), types.end());
        EXPECT_EQ(types, c.types) << c.choice;
    }

    // A's overlapping piece ripped up: the short is gone, the design unchanged.
    const Router::Piece& shorted = r->m_nets[0].pieces[1];
    Router::ObjSet gone(shorted.objects.begin(), shorted.objects.end());
    EXPECT_EQ(r->clipWorkerMarkers(j, gone, &ms), 11);
    // The same through the net's deletion list.
    r->m_nets[0].deferredDeletes = shorted.objects;
    EXPECT_EQ(r->clipWorkerMarkers(j, none, &ms), 11);
    EXPECT_EQ(r->clipMarkers(j.box, j.nets), 18);
}

// A first-pass net's pending piece is checked as if it were in the design:
// the same markers as after it is committed.
TEST_F(rtDetailRouterClipMarkers, pendingPiecesAsCommitted)
{
    Router::NetState& b = r->m_nets[1];
    // B gains a piece crossing C's wire and another 30 from A's second one.
    for (Router::Piece p : {piece(6000, 1000, 7000), piece(5000, 1090, 5400)}) {
        p.commitPending = true;
        b.pieces.push_back(p);
    }
    const Rect area(4000, 0, 9000, 3000);
    std::vector<rtMarker> view, committed;
    std::vector<cdb::net*> viewNets, areaNets;
    r->clipViewMarkers({&b}, {1}, area, view, &viewNets);
    for (size_t k = 1; k < b.pieces.size(); ++k) {
        b.pieces[k].commitPending = false;
        r->commitPiece(b, b.pieces[k]);
    }
    r->m_options.threadsReport = true;
    r->clipAreaMarkers(area, {b.net}, committed, &areaNets);
    EXPECT_EQ(keys(view), keys(committed));
    EXPECT_EQ(viewNets, areaNets);
    bool bShort = false;
    for (const rtMarker& m : committed)
        bShort = bShort || (m.type == 3 && std::count(m.nets.begin(), m.nets.end(), b.net));
    EXPECT_TRUE(bShort);
    EXPECT_EQ(r->m_passState.areaChecks, 1);
    EXPECT_EQ(r->m_passState.areaNets, int64_t(areaNets.size()));
    EXPECT_DOUBLE_EQ(r->m_passState.areaHalfPerimeters, 4000.0);
}

// Neighbours: never a given net, never one without a state, each once.
TEST_F(rtDetailRouterClipMarkers, netsWithMetalIn)
{
    std::vector<cdb::net*> out;
    r->netsWithMetalIn(Rect(0, 0, 10000, 10000), {r->m_nets[0].net}, out);
    EXPECT_EQ(out, (std::vector<cdb::net*>{r->m_nets[1].net, r->m_nets[2].net}));
    out.clear();
    r->netsWithMetalIn(Rect(5800, 900, 5900, 1100), {}, out);
    EXPECT_EQ(out, (std::vector<cdb::net*>{r->m_nets[0].net, r->m_nets[2].net}));
}
