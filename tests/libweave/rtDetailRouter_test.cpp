#include <gtest/gtest.h>

#include <thread>
#include <type_traits>
#include <vector>

#include "db_Net.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtTech.h"

namespace {

using Router = rtDetailRouter;

TEST(rtDetailRouter, constructionValues)
{
    rtTech tech;
    rtRouteDB routeDb;
    auto* view = reinterpret_cast<cdb::cellView*>(&routeDb); // never read
    Router r(view, tech, &routeDb);
    EXPECT_EQ(r.m_view, view);
    EXPECT_EQ(r.m_tech, &tech);
    EXPECT_EQ(r.m_routeDb, &routeDb);
    EXPECT_EQ(r.m_lastCpu, -1.0);
    EXPECT_EQ(r.m_clipWeight, 1.0);
    EXPECT_EQ(r.m_historyWeight, 1.0);
    EXPECT_EQ(r.m_clipPass[0], -1);
    EXPECT_EQ(r.m_clipPass[1], -1);
    EXPECT_EQ(r.m_failLimit, -1);
    EXPECT_EQ(r.m_boundaryPoints.clipSize, -1);
    EXPECT_EQ(r.m_softWeight, 0.0);
    EXPECT_EQ(r.m_repairEnd, 0.0);
    EXPECT_FALSE(r.pastRepairEnd());
    EXPECT_EQ(r.m_lastMark, 0);
    EXPECT_EQ(r.m_round, 0);
    EXPECT_EQ(r.m_owner, std::thread::id());
    EXPECT_FALSE(r.cancelled.load());
    EXPECT_FALSE(r.m_setupDone);
    EXPECT_FALSE(r.m_pinAccessBuilt);
    EXPECT_TRUE(r.m_nets.empty());
    EXPECT_TRUE(r.m_netIndex.empty());
    EXPECT_TRUE(r.m_markers.empty());
    EXPECT_FALSE(r.m_region);
    EXPECT_FALSE(r.m_fixed);
    EXPECT_TRUE(r.m_pinAccess.m_classes.empty());
    EXPECT_FALSE(r.m_passState.storeCurrent || r.m_passState.markersFromClips || r.m_passState.firstPassStopped);
    EXPECT_EQ(r.m_passState.areaChecks, 0);
    for (auto& kind : r.m_wrongWayRuns)
        for (auto& v : kind)
            EXPECT_EQ(v.load(), 0);
    for (const auto* set : {&r.m_changedNets, &r.m_recheckNets})
        EXPECT_EQ(set->max_load_factor(), 1.0f);
    EXPECT_EQ(r.m_netIndex.max_load_factor(), 1.0f);
    EXPECT_EQ(r.m_placeholders.max_load_factor(), 1.0f);
    EXPECT_EQ(r.m_trNets.max_load_factor(), 1.0f);
    EXPECT_EQ(r.m_options.halo, 10);
    EXPECT_EQ(r.m_stats.nets, 0);
    EXPECT_EQ(r.m_stats.searchNodes, 0);

    // The search's cancel pointer reads the router's flag.
    rtRoute3D::Options so;
    so.cancel = &r.cancelled;
    r.cancelled = true;
    EXPECT_TRUE(so.cancel->load());
}

// st() and rg() follow the thread's slots and fall back to the router's own,
// which may be empty.
TEST(rtDetailRouter, threadSlots)
{
    rtTech tech;
    Router r(nullptr, tech, nullptr);
    EXPECT_EQ(r.rg(), nullptr);
    EXPECT_EQ(&r.st(), &r.m_stats);
    EXPECT_EQ(r.trJobNow(), 0);
    r.m_region = std::make_unique<Router::Region>();
    EXPECT_EQ(r.rg(), r.m_region.get());

    rtDetailStats mine;
    Router::Region slot;
    std::thread worker([&] {
        t_Stats = &mine;
        t_RegionSlot = &slot;
        t_TrJob = 3;
        r.st().retries += 2;
        EXPECT_EQ(r.rg(), &slot);
        EXPECT_EQ(r.trJobNow(), 3);
    });
    worker.join();
    // The owner thread's slots are untouched by the worker's.
    EXPECT_EQ(&r.st(), &r.m_stats);
    EXPECT_EQ(r.rg(), r.m_region.get());
    EXPECT_EQ(r.trJobNow(), 0);
    EXPECT_EQ(mine.retries, 2);
    EXPECT_EQ(r.m_stats.retries, 0);
    r.mergeStats(mine);
    EXPECT_EQ(r.m_stats.retries, 2);
}

// Set-up without a design builds nothing, once.
TEST(rtDetailRouter, setupWithoutDesign)
{
    rtTech tech;
    Router r(nullptr, tech, nullptr);
    r.m_options.profile = false;
    r.setup();
    EXPECT_TRUE(r.m_setupDone);
    EXPECT_TRUE(r.m_nets.empty());
    EXPECT_FALSE(r.m_pinAccessBuilt);
}

// Saved copies are deep: changing the copy leaves the original, and the
// pieces' object lists come along unchanged.
TEST(rtDetailRouter, netStateCopies)
{
    cdb::net n;
    Router::NetState a;
    a.net = &n;
    a.terminals.resize(2);
    a.terminals[1].access.push_back(rtPoint3{1, 2, 3});
    Router::Piece piece;
    piece.path.wires.push_back({1, {cdb::Point(0, 0), cdb::Point(10, 0)}, 0, 1});
    piece.objects.push_back(reinterpret_cast<cdb::dbObj*>(&n));
    a.pieces.push_back(piece);
    a.roundSeconds[2] = 1.5;
    Router::NetState saved = a;
    a.pieces[0].path.wires[0].points[1].x = 99;
    a.terminals[1].access.clear();
    a.roundSeconds[2] = 0;
    EXPECT_EQ(saved.pieces[0].path.wires[0].points[1].x, 10);
    EXPECT_EQ(saved.terminals[1].access.size(), 1u);
    EXPECT_EQ(saved.pieces[0].objects, a.pieces[0].objects);
    EXPECT_EQ(saved.roundSeconds[2], 1.5);
    a = std::move(saved);
    EXPECT_EQ(a.pieces[0].path.wires[0].points[1].x, 10);

    // Links, terminals and markers start at none.
    const rtPieceLink link;
    EXPECT_EQ(link.fromPin, -1);
    EXPECT_EQ(link.toPin, -1);
    EXPECT_EQ(link.toPiece, -1);
    EXPECT_EQ(link.fromPiece, -1);
    const rtMarker m;
    EXPECT_EQ(m.end, cdb::Rect(0, 0, 1, 1));
    EXPECT_FALSE(m.sameNet);
    const Router::StoreUpdate u;
    static_assert(std::is_same_v<decltype(u.nets), std::vector<const cdb::net*>>);
    EXPECT_TRUE(u.markers.empty());
}

} // namespace
