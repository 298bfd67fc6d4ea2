// Committing pieces, ripping them up on the owner thread and on workers,
// piece removal with its renumbering and failure bookkeeping, the failed-net
// queries and the statistics recount.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <thread>
#include <unordered_set>
#include <vector>

#include "db_ObjList.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rt_routedb.h"
#include "rt_routedesign.h"
#include "test_Name.h"

namespace {

using cdb::Point;
using cdb::Rect;
using Router = rtDetailRouter;

class rtDetailRouterCommit : public rtRoutedDesignFixture {
protected:
    void SetUp() override
    {
        rtRoutedDesignFixture::SetUp();
        cv->dbCreateRect(Rect(0, 0, 20000, 20000), 4079, false);
        buildTech();
        net = cv->dbCreateNet("N");
        dbIndex = db.addNet("N");
    }

    // A piece of one M1 wire from (x, y) 1000 long with a via up at its end.
    static Router::Piece piece(int x, int y)
    {
        Router::Piece p;
        p.path.wires.push_back({0, {Point(x, y), Point(x + 1000, y)}, 0, 0});
        p.path.vias.push_back({0, Point(x + 1000, y), 0});
        p.path.wireLength = 1000;
        p.path.points3 = {{x, y, 0}, {x + 1000, y, 0}, {x + 1000, y, 1}};
        return p;
    }

    // A net state of n committed pieces, one per row.
    Router::NetState committed(Router& router, int n)
    {
        Router::NetState ns;
        ns.net = net;
        ns.dbIndex = int(dbIndex);
        for (int k = 0; k < n; ++k) {
            ns.pieces.push_back(piece(1000, 1000 + 1000 * k));
            router.commitPiece(ns, ns.pieces.back());
        }
        return ns;
    }

    int designObjects() const { return cv->getNumShapes(m1) + cv->getNumViaInsts(); }

    rtRouteDBSetup db;
    cdb::net* net = nullptr;
    size_t dbIndex = 0;
};

} // namespace

// Committing lists the objects made and counts vias, length and detail; the
// owner thread's rip-up deletes them and clears the detail; a worker's
// rip-up leaves design and route database alone and defers the objects.
TEST_F(rtDetailRouterCommit, commitAndRipup)
{
    Router router(cv, rt, &db.db);
    Router::NetState ns = committed(router, 3);
    EXPECT_EQ(designObjects(), 6);
    EXPECT_EQ(ns.viaCount, 3);
    EXPECT_EQ(ns.wireLength, 3000);
    EXPECT_EQ(db.db.numDetail(dbIndex), 3u);
    ASSERT_EQ(ns.pieces[1].objects.size(), 2u);
    EXPECT_EQ(ns.pieces[1].objects[0]->getNet(), net);

    std::vector<cdb::dbObj*> all;
    for (const Router::Piece& p : ns.pieces)
        all.insert(all.end(), p.objects.begin(), p.objects.end());
    std::thread worker([&] {
        rtDetailStats mine;
        t_Stats = &mine;
        router.ripup(ns);
        t_Stats = nullptr;
    });
    worker.join();
    EXPECT_EQ(designObjects(), 6);
    EXPECT_EQ(db.db.numDetail(dbIndex), 3u);
    EXPECT_TRUE(ns.pieces.empty());
    EXPECT_EQ(ns.deferredDeletes, all);
    EXPECT_TRUE(ns.deferredPending);
    EXPECT_EQ(ns.viaCount, 0);
    EXPECT_EQ(ns.wireLength, 0);
    for (cdb::dbObj* o : ns.deferredDeletes)
        router.deleteObject(o);
    ns.deferredDeletes.clear();

    Router::NetState again = committed(router, 2);
    router.ripup(again);
    EXPECT_EQ(designObjects(), 0);
    EXPECT_EQ(db.db.numDetail(dbIndex), 0u);
    EXPECT_TRUE(again.pieces.empty());
    EXPECT_FALSE(again.deferredPending);
    EXPECT_EQ(again.viaCount, 0);
    EXPECT_EQ(again.wireLength, 0);

    // ripupAll empties every net and recounts.
    router.m_nets.push_back(committed(router, 2));
    router.m_nets.push_back(committed(router, 1));
    router.ripupAll();
    EXPECT_EQ(designObjects(), 0);
    EXPECT_EQ(router.m_stats.nets, 2);
    EXPECT_EQ(router.m_stats.vias, 0);
}

// A saved copy shares its original's objects: once the original is ripped
// up, the copy is put back by committing its pieces again, which replaces
// the stale object lists; ripping it up then deletes each object once
// (AddressSanitizer would report a second delete).
TEST_F(rtDetailRouterCommit, copyPutBackDeletesNothingTwice)
{
    Router router(cv, rt, &db.db);
    Router::NetState ns = committed(router, 3);
    const Router::NetState saved = ns;
    router.ripup(ns);
    EXPECT_EQ(designObjects(), 0);
    ns = saved;
    ns.viaCount = 0;
    ns.wireLength = 0;
    for (Router::Piece& p : ns.pieces)
        router.commitPiece(ns, p);
    EXPECT_EQ(designObjects(), 6);
    for (const Router::Piece& p : ns.pieces)
        EXPECT_EQ(p.objects.size(), 2u);
    router.ripup(ns);
    EXPECT_EQ(designObjects(), 0);
}

// Deleted objects leave the placeholder set, so that a later object made
// at the same address is not taken for a placeholder; a kept piece's
// placeholders stay.
TEST_F(rtDetailRouterCommit, deletedObjectsLeaveThePlaceholders)
{
    Router router(cv, rt, &db.db);
    Router::NetState ns = committed(router, 3);
    for (const Router::Piece& p : ns.pieces)
        router.m_placeholders.insert(p.objects.begin(), p.objects.end());
    const std::vector<cdb::dbObj*> kept = ns.pieces[0].objects;
    router.ripupPieces(ns, {1, 2});
    EXPECT_EQ(router.m_placeholders, (std::unordered_set<const cdb::dbObj*>(kept.begin(), kept.end())));
    router.ripup(ns);
    EXPECT_TRUE(router.m_placeholders.empty());
}

// Piece removal on the owner thread: invalid and repeated indexes are
// ignored, the rest keep their order, piece links are renumbered (links to
// removed pieces or past the old count become -1), the detail is remade
// from the remaining pieces, and terminals cut off by the removal are
// recorded with a box of 3 pitches around them, those cut off before are
// only counted.
TEST_F(rtDetailRouterCommit, ripupPiecesRenumbersAndRecordsFailures)
{
    Router router(cv, rt, &db.db);
    Router::NetState ns = committed(router, 4);
    ns.terminals.resize(4);
    for (int k = 0; k < 4; ++k)
        ns.terminals[size_t(k)].point = Point(100 * k, 7);
    ns.pieces[0].links = {0, 1, 3, 9};
    ns.pieces[1].links = {1, 2, -1, -1};
    ns.pieces[2].links = {-1, -1, 1, 4};
    ns.pieces[3].links = {-1, -1, 2, -7};
    ns.failBoxes = {Rect(1, 1, 2, 2)};
    router.ripupPieces(ns, {1, -1, 4, 1});
    ASSERT_EQ(ns.pieces.size(), 3u);
    EXPECT_EQ(ns.pieces[0].links.toPiece, 2);
    EXPECT_EQ(ns.pieces[0].links.fromPiece, -1);
    EXPECT_EQ(ns.pieces[1].links.toPiece, -1);
    EXPECT_EQ(ns.pieces[1].links.fromPiece, -1);
    EXPECT_EQ(ns.pieces[2].links.toPiece, 1);
    EXPECT_EQ(ns.pieces[2].links.fromPiece, -7);
    EXPECT_EQ(ns.pieces[1].path.wires[0].points[0], Point(1000, 3000));
    EXPECT_EQ(designObjects(), 6);
    EXPECT_EQ(ns.viaCount, 3);
    EXPECT_EQ(ns.wireLength, 3000);
    EXPECT_EQ(db.db.numDetail(dbIndex), 3u);
    // Pin 2 was joined through the removed piece; pin 3 never was.
    EXPECT_EQ(ns.failedPins, 2);
    ASSERT_EQ(ns.failedTerminals.size(), 1u);
    EXPECT_EQ(ns.failedTerminals[0].point, Point(200, 7));
    ASSERT_EQ(ns.failBoxes.size(), 2u);
    EXPECT_EQ(ns.failBoxes[1], Rect(200 - 1200, 7 - 1200, 200 + 1200, 7 + 1200));
}

// On a clip-job thread piece removal changes neither the design nor the
// route database: the objects go to deferredDeletes and the job's held set,
// and the net is marked for the finishing thread.
TEST_F(rtDetailRouterCommit, ripupPiecesOnClipJobHoldsBack)
{
    Router router(cv, rt, &db.db);
    Router::NetState ns = committed(router, 3);
    const std::vector<cdb::dbObj*> gone = ns.pieces[1].objects;
    std::unordered_set<const cdb::dbObj*> held;
    std::thread worker([&] {
        t_ClipJob = true;
        t_Cut = &held;
        router.ripupPieces(ns, {1});
        t_ClipJob = false;
        t_Cut = nullptr;
    });
    worker.join();
    EXPECT_EQ(designObjects(), 6);
    EXPECT_EQ(db.db.numDetail(dbIndex), 3u);
    EXPECT_EQ(ns.deferredDeletes, gone);
    EXPECT_EQ(held, (std::unordered_set<const cdb::dbObj*>(gone.begin(), gone.end())));
    EXPECT_TRUE(ns.deferredPending);
    EXPECT_EQ(ns.pieces.size(), 2u);
    EXPECT_EQ(ns.viaCount, 2);
    EXPECT_EQ(ns.wireLength, 2000);
    for (cdb::dbObj* o : ns.deferredDeletes)
        router.deleteObject(o);
}

// Failed nets and pins in net order; a net without a list of failed
// terminals reports all of them as listed wholesale; piece links by net.
TEST_F(rtDetailRouterCommit, failedNetsPinsAndNetPieces)
{
    Router router(cv, rt, nullptr);
    cdb::net* other = cv->dbCreateNet("O");
    cdb::net* fine = cv->dbCreateNet("F");
    router.m_nets.resize(3);
    router.m_nets[0].net = other;
    router.m_nets[0].failedPins = 2;
    router.m_nets[0].terminals.resize(3);
    router.m_nets[0].terminals[1].point = Point(5, 6);
    router.m_nets[0].terminals[1].layer = 2;
    router.m_nets[1].net = fine;
    router.m_nets[2].net = net;
    router.m_nets[2].failedPins = 1;
    router.m_nets[2].failedTerminals.resize(1);
    router.m_nets[2].failedTerminals[0].point = Point(9, 9);
    router.m_nets[2].pieces.resize(2);
    router.m_nets[2].pieces[1].links = {1, 2, 0, -1};
    for (size_t k = 0; k < 3; ++k)
        router.m_netIndex[router.m_nets[k].net] = k;

    std::vector<cdb::net*> nets{fine};
    std::vector<int> counts{7};
    router.failedNets(nets, &counts);
    EXPECT_EQ(nets, (std::vector<cdb::net*>{other, net}));
    EXPECT_EQ(counts, (std::vector<int>{2, 1}));
    router.failedNets(nets, nullptr);
    EXPECT_EQ(nets.size(), 2u);

    std::vector<Router::FailedPin> pins(1);
    router.failedPins(pins);
    ASSERT_EQ(pins.size(), 4u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(pins[k].net, other);
        EXPECT_TRUE(pins[k].allListed);
    }
    EXPECT_EQ(pins[1].point, Point(5, 6));
    EXPECT_EQ(pins[1].layer, 2);
    EXPECT_EQ(pins[3].net, net);
    EXPECT_EQ(pins[3].point, Point(9, 9));
    EXPECT_FALSE(pins[3].allListed);

    std::vector<rtPieceLink> links(5);
    EXPECT_TRUE(router.netPieces(net, links));
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[1].toPin, 2);
    EXPECT_EQ(links[1].toPiece, 0);
    EXPECT_FALSE(router.netPieces(cv->dbCreateNet("X"), links));
    EXPECT_TRUE(links.empty());
}

// The recount: per-layer wire lengths and segment counts equal the paths
// read back from the design; nets, connections, vias, lengths and the path
// counters are summed from the net states.
TEST_F(rtDetailRouterCommit, summariseMatchesTheDesign)
{
    Router router(cv, rt, &db.db);
    router.m_stats.retries = 11;
    std::mt19937 rng(12);
    std::uniform_int_distribution<int> coord(1000, 18000), len(-900, 900);
    for (int n = 0; n < 4; ++n) {
        Router::NetState ns;
        ns.net = cv->dbCreateNet(testName("S", n).c_str());
        ns.terminals.resize(size_t(n));
        ns.failedPins = n == 2 ? 1 : 0;
        for (int k = 0; k < 5; ++k) {
            Router::Piece p;
            const int z = int(rng() % 3);
            Point at(coord(rng), coord(rng));
            p.path.wires.push_back({z, {at}, 0, 0});
            for (int s = 0; s < 3; ++s) {
                (s % 2 ? at.x : at.y) += len(rng) | 1;
                p.path.wires.back().points.push_back(at);
            }
            p.path.wires.push_back({z, {at}, 0, 0}); // one point: no length
            p.path.wires.push_back({9, {at, Point(at.x + 50, at.y)}, 0, 0}); // no such layer
            p.path.patched = k % 2;
            p.path.unpatched = k % 3 == 0;
            p.path.fillCount = 2;
            p.path.wireLength = 17;
            ns.pieces.push_back(p);
            router.commitPiece(ns, ns.pieces.back());
        }
        router.m_nets.push_back(ns);
    }
    router.summarise();
    const rtDetailStats& s = router.m_stats;

    cv->update(false);
    std::map<int, int64_t> length;
    std::map<int, int> segments;
    const short numbers[3] = {m1, m2, m3};
    for (int z = 0; z < 3; ++z) {
        dbObjList<cdb::dbObj> list;
        cv->dbGetOverlaps(list, Rect(-100000, -100000, 100000, 100000), numbers[z], false, false, false);
        for (cdb::dbObj* o : list) {
            if (o->objType() != 8)
                continue;
            const cdb::Point* pts = static_cast<const cdb::path*>(o)->points();
            for (unsigned i = 1; i < o->nPoints(); ++i) {
                length[z] += std::llabs(int64_t(pts[i].x) - pts[i - 1].x) + std::llabs(int64_t(pts[i].y) - pts[i - 1].y);
                ++segments[z];
            }
        }
    }
    ASSERT_EQ(s.layerUse.size(), 3u);
    for (int z = 0; z < 3; ++z) {
        EXPECT_EQ(s.layerUse[size_t(z)].name, rt.m_layers[size_t(z)].m_name);
        EXPECT_EQ(s.layerUse[size_t(z)].direction, rt.m_layers[size_t(z)].m_horizontal ? 1 : 0);
        EXPECT_EQ(s.layerUse[size_t(z)].wireLength, length[z]) << "layer " << z;
        EXPECT_EQ(s.layerUse[size_t(z)].wireCount, segments[z]) << "layer " << z;
    }
    EXPECT_EQ(s.nets, 4);
    EXPECT_EQ(s.netsFailed, 1);
    EXPECT_EQ(s.netsRouted, 3);
    EXPECT_EQ(s.connections, 0 + 0 + 1 + 2);
    EXPECT_EQ(s.connectionsFailed, 1);
    EXPECT_EQ(s.vias, 0);
    EXPECT_EQ(s.wireLength, 4 * 5 * 17);
    EXPECT_EQ(s.minAreaPatched, 4 * 2);
    EXPECT_EQ(s.minAreaLeft, 4 * 2);
    EXPECT_EQ(s.pathTally, 4 * 5 * 2);
    EXPECT_EQ(s.retries, 11);
}
