// Ripping a net up down to its track segments, and putting saved nets back
// in the design, the route database and the nets' records.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "db_ObjList.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rt_netsdesign.h"

namespace {

using cdb::Point;
using cdb::Rect;
using Router = rtDetailRouter;

class rtDetailRouterPutBack : public rtNetsDesign {
protected:
    void SetUp() override { setUpNets({"A", "B"}); }
};

} // namespace

// Two nets whose saved routings lie where the other's current routing is:
// after the put-back the design holds exactly the saved routing, each object
// once, with the route database's detail as saved; the failure lists and
// pieces come back, vias and length are rebuilt, the rest of the live
// record stays.
TEST_F(rtDetailRouterPutBack, restoreCrossingNets)
{
    Router router(cv, rt, &db.db);
    Router::NetState& a = addState(router, 0);
    Router::NetState& b = addState(router, 1);
    a.pieces = {rtWirePiece(0, Point(1000, 5000), Point(9000, 5000), true), rtWirePiece(1, Point(9000, 5000), Point(9000, 8000))};
    b.pieces = {rtWirePiece(1, Point(5000, 1000), Point(5000, 9000))};
    for (Router::NetState* ns : {&a, &b})
        for (Router::Piece& p : ns->pieces)
            router.commitPiece(*ns, p);
    a.failedPins = 1;
    a.failBoxes = {Rect(1, 2, 3, 4)};
    a.failedTerminals.resize(1);
    const auto savedDesign = design();
    const auto savedChains = chains();
    std::vector<std::pair<size_t, Router::NetState>> saved = {{0, a}, {1, b}};

    // The attempt: each net takes the other's place, A now without failures.
    for (Router::NetState* ns : {&a, &b})
        router.ripup(*ns);
    a.pieces = {rtWirePiece(1, Point(5000, 1000), Point(5000, 9000))};
    b.pieces = {rtWirePiece(0, Point(1000, 5000), Point(9000, 5000), true), rtWirePiece(0, Point(0, 100), Point(500, 100))};
    for (Router::NetState* ns : {&a, &b})
        for (Router::Piece& p : ns->pieces)
            router.commitPiece(*ns, p);
    a.failedPins = 0;
    a.failBoxes.clear();
    a.failedTerminals.clear();
    a.ripUps = 2;
    a.markerIds = {7};
    b.taPieceCount = 3;
    ASSERT_NE(design(), savedDesign);

    router.restore(saved);
    EXPECT_EQ(design(), savedDesign);
    EXPECT_EQ(chains(), savedChains);
    EXPECT_EQ(a.failedPins, 1);
    EXPECT_EQ(a.failBoxes, (std::vector<Rect>{Rect(1, 2, 3, 4)}));
    EXPECT_EQ(a.failedTerminals.size(), 1u);
    EXPECT_EQ(a.viaCount, 1);
    EXPECT_EQ(a.wireLength, 11000);
    EXPECT_EQ(b.viaCount, 0);
    EXPECT_EQ(b.wireLength, 8000);
    EXPECT_EQ(a.ripUps, 2);
    EXPECT_EQ(a.markerIds, (std::vector<size_t>{7}));
    EXPECT_EQ(b.taPieceCount, 3);
    // The object lists name the new objects: ripping both up empties the
    // design (a stale list would delete freed objects).
    for (Router::NetState* ns : {&a, &b})
        router.ripup(*ns);
    EXPECT_TRUE(design().empty());

    // An empty list changes nothing; a saved net without pieces ends with
    // none and its saved failure lists.
    router.commitPiece(a, a.pieces.emplace_back(rtWirePiece(0, Point(0, 0), Point(100, 0))));
    const auto before = design();
    router.restore({});
    EXPECT_EQ(design(), before);
    Router::NetState bare;
    bare.failedPins = 2;
    bare.failBoxes = {Rect(0, 0, 5, 5)};
    router.restore({{0, bare}});
    EXPECT_TRUE(design().empty());
    EXPECT_TRUE(a.pieces.empty());
    EXPECT_EQ(a.failedPins, 2);
    EXPECT_EQ(a.failBoxes, bare.failBoxes);
    EXPECT_EQ(a.viaCount, 0);
    EXPECT_EQ(a.wireLength, 0);
}

namespace {

// Pieces of one net: a track segment, an ordinary piece, a split-run stub
// and a track piece without wires, all committed; the net's marker is set
// by the caller.
struct KeepSetup {
    Router::NetState* ns = nullptr;

    void build(Router& router, Router::NetState& state)
    {
        ns = &state;
        auto track = [](Router::Piece p, bool stub) {
            p.trackAssigned = true;
            p.taStub = stub;
            p.taPendingNet = true;
            p.links = {0, 1, 2, 3};
            return p;
        };
        Router::Piece empty;
        empty.trackAssigned = true;
        state.pieces = {
            track(rtWirePiece(0, Point(1000, 1000), Point(3000, 1000), true), false),
            rtWirePiece(1, Point(3000, 1000), Point(3000, 4000), false),
            track(rtWirePiece(0, Point(1000, 6000), Point(3000, 6000), false), true),
            empty,
        };
        for (Router::Piece& p : state.pieces)
            router.commitPiece(state, p);
    }

};

} // namespace

// The track segments stay committed, unlinked and no longer pending as the
// net's; the other pieces go with their objects (also out of the
// placeholders); the detail is redone from the kept segments. A split run
// stays without the marker check and goes with it.
TEST_F(rtDetailRouterPutBack, keepSegments)
{
    for (bool check : {false, true}) {
        Router router(cv, rt, &db.db);
        Router::NetState& ns = addState(router, 0);
        KeepSetup s;
        s.build(router, ns);
        for (const Router::Piece& p : ns.pieces)
            router.m_placeholders.insert(p.objects.begin(), p.objects.end());
        const cdb::dbObj* ordinary = ns.pieces[1].objects.at(0);
        router.ripupKeepSegments(ns, check);
        const size_t kept = check ? 1 : 2;
        ASSERT_EQ(ns.pieces.size(), kept) << check;
        EXPECT_EQ(ns.taPieceCount, int(kept));
        EXPECT_EQ(ns.viaCount, 1);
        EXPECT_EQ(ns.wireLength, check ? 2000 : 4000);
        EXPECT_EQ(router.m_placeholders.count(ordinary), 0u);
        size_t objects = 0;
        for (const Router::Piece& p : ns.pieces) {
            EXPECT_TRUE(p.trackAssigned);
            EXPECT_FALSE(p.taPendingNet);
            EXPECT_EQ(std::tie(p.links.fromPin, p.links.toPin, p.links.toPiece, p.links.fromPiece),
                      std::make_tuple(-1, -1, -1, -1));
            objects += p.objects.size();
        }
        EXPECT_EQ(design().size(), objects);
        EXPECT_EQ(db.db.numDetail(0), kept);
        router.ripup(ns);
    }
}

// With the check a short or spacing marker of the net on the segment's layer
// that touches the segment box (the first wire grown by half its width)
// removes the segment; one unit short, another layer or another kind does
// not.
TEST_F(rtDetailRouterPutBack, keepSegmentsMarkerCheck)
{
    // Segment box of the M1 wire (1000,1000)-(3000,1000), width 60.
    struct Case {
        const char* what;
        int type, layer;
        Rect box;
        bool removed;
    };
    const Case cases[] = {
        {"short touching the end", 3, 0, Rect(3030, 900, 3100, 1100), true},
        {"short one unit off", 3, 0, Rect(3031, 900, 3100, 1100), false},
        {"spacing touching the top", 4, 0, Rect(1500, 1030, 1600, 1100), true},
        {"spacing one unit above", 4, 0, Rect(1500, 1031, 1600, 1100), false},
        {"spacing over the middle", 4, 0, Rect(1500, 990, 1600, 1010), true},
        {"short on another layer", 3, 1, Rect(1500, 990, 1600, 1010), false},
        {"minimum area over it", 0, 0, Rect(1500, 990, 1600, 1010), false},
        {"end of line over it", 1, 0, Rect(1500, 990, 1600, 1010), false},
    };
    for (const Case& c : cases) {
        Router router(cv, rt, &db.db);
        Router::NetState& ns = addState(router, 0);
        KeepSetup s;
        s.build(router, ns);
        // The stub and the others go anyway; only the segment is in doubt.
        router.m_markers.push_back(rtMarker{c.type, c.layer, c.box, Rect(0, 0, 1, 1), false, {nets[0]}});
        router.m_markers.push_back(rtMarker{3, 0, Rect(3030, 900, 3100, 1100), Rect(0, 0, 1, 1), false, {nets[1]}});
        ns.markerIds = {0};
        router.ripupKeepSegments(ns, true);
        EXPECT_EQ(ns.pieces.size(), c.removed ? 0u : 1u) << c.what;
        EXPECT_EQ(design().size(), c.removed ? 0u : 2u) << c.what;
        router.ripup(ns);
    }
}

// On a worker, and on a clip-job thread, nothing of the design or the route
// database changes: the removed objects wait in deferredDeletes (and the
// job's held set) for the finishing thread.
TEST_F(rtDetailRouterPutBack, keepSegmentsOnWorkers)
{
    for (bool clipJob : {false, true}) {
        Router router(cv, rt, &db.db);
        Router::NetState& ns = addState(router, 0);
        KeepSetup s;
        s.build(router, ns);
        std::vector<cdb::dbObj*> removed;
        for (size_t k = 1; k < ns.pieces.size(); ++k)
            removed.insert(removed.end(), ns.pieces[k].objects.begin(), ns.pieces[k].objects.end());
        const auto before = design();
        std::unordered_set<const cdb::dbObj*> cut;
        std::thread worker([&] {
            rtDetailStats mine;
            if (clipJob) {
                t_ClipJob = true;
                t_Cut = &cut;
            } else {
                t_Stats = &mine;
            }
            router.ripupKeepSegments(ns, true);
            t_ClipJob = false;
            t_Cut = nullptr;
            t_Stats = nullptr;
        });
        worker.join();
        EXPECT_EQ(design(), before);
        EXPECT_EQ(db.db.numDetail(0), 3u);
        EXPECT_EQ(ns.pieces.size(), 1u);
        EXPECT_EQ(ns.deferredDeletes, removed);
        EXPECT_TRUE(ns.deferredPending);
        EXPECT_EQ(cut.size(), clipJob ? removed.size() : 0u);
        for (cdb::dbObj* o : ns.deferredDeletes)
            router.deleteObject(o);
        ns.deferredDeletes.clear();
        router.ripup(ns);
    }
}
