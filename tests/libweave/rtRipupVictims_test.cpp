// The rip-up pass's choices on a routed generated design: the victims in a
// failing net's failure boxes (at most victimMax, each once, none ripped up
// victimMin times, never the net itself or an unrouted net) and the
// failure-history order.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "rt_batchrig.h"
#include "../libvault/db_testlog.h"

using Router = rtDetailRouter;

TEST(rtRipupVictims, victimsAreCappedDistinctAndBelowTheLimit)
{
    messageLog log;
    BatchRig rig(80, 6, 2, true);
    rig.run();
    Router& r = *rig.r;
    Router::NetState failing = r.m_nets[0];
    const cdb::Rect all = rig.d.top->bBox();
    // The whole design twice: a net met in both boxes counts once.
    failing.failBoxes = {all, all};
    std::vector<size_t> v;
    r.findVictims(failing, v);
    ASSERT_EQ(v.size(), 8u);
    std::vector<size_t> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (size_t i : v)
        EXPECT_NE(r.m_nets[i].net, failing.net);

    // A net at the limit is never chosen again; below it, it is.
    for (int ripUps : {3, 2}) {
        r.m_nets[v[0]].ripUps = ripUps;
        std::vector<size_t> again;
        r.findVictims(failing, again);
        EXPECT_EQ(std::count(again.begin(), again.end(), v[0]), ripUps >= 3 ? 0 : 1) << ripUps;
        EXPECT_EQ(again.size(), 8u);
    }
    r.m_options.victimMax = 3;
    r.findVictims(failing, v);
    EXPECT_EQ(v.size(), 3u);
    // No box, no victims; an unrouted net is none either.
    failing.failBoxes.clear();
    r.findVictims(failing, v);
    EXPECT_TRUE(v.empty());
    failing.failBoxes = {all};
    r.m_options.victimMax = 1000;
    std::vector<size_t> many;
    r.findVictims(failing, many);
    for (size_t i : many) {
        const auto& ps = r.m_nets[i].pieces;
        EXPECT_TRUE(std::any_of(ps.begin(), ps.end(), [](const Router::Piece& p) { return !p.objects.empty(); }));
    }
    EXPECT_GT(many.size(), 8u);
    std::sort(many.begin(), many.end());
    EXPECT_EQ(std::unique(many.begin(), many.end()), many.end());
}

TEST(rtRipupVictims, historyOrderPutsFrequentFailuresFirstStably)
{
    messageLog log;
    BatchRig rig(8, 2, 1, true);
    Router& r = *rig.r;
    ASSERT_GE(r.m_nets.size(), 6u);
    const int runs[] = {0, 2, 1, 2, 0, 5};
    for (size_t i = 0; i < 6; ++i)
        r.m_nets[i].failedRuns = runs[i];
    std::vector<size_t> list = {0, 1, 2, 3, 4, 5};
    r.byHistory(list);
    EXPECT_EQ(list, (std::vector<size_t>{5, 1, 3, 2, 0, 4}));
    r.m_options.orderByHistory = false;
    list = {0, 1, 2, 3, 4, 5};
    r.byHistory(list);
    EXPECT_EQ(list, (std::vector<size_t>{0, 1, 2, 3, 4, 5}));
}
