// The first pass in batches through the router on generated designs: the
// choice of way, the footprint growths, the narrow and wide rounds (same
// design on one thread and on eight, nets put back for a wider search leave
// nothing behind when the pass stops), and the clip-by-clip first pass.

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "rtDetailRouter.h"
#include "rtFixedShapes.h"
#include "rtNetGeometry.h"
#include "rtTech.h"
#include "rt_batchrig.h"
#include "rt_failalloc.h"
#include "test_Name.h"
#include "../libvault/db_testlog.h"

namespace {

using Router = rtDetailRouter;

// Pieces as in the design: no piece waits to be written.
void expectWritten(const Router::NetState& ns)
{
    for (const Router::Piece& p : ns.pieces) {
        EXPECT_FALSE(p.commitPending);
        EXPECT_FALSE(p.taPendingNet);
    }
}

} // namespace

// The two rounds route every net, write it, and give the same routing on
// one thread and on eight; the batch mode and the round are cleared after.
TEST(rtFirstBatches, roundsRouteAllNetsTheSameOnOneAndEightThreads)
{
    messageLog log;
    BatchRig one(160, 5, 1, false);
    BatchRig eight(160, 5, 8, false);
    one.run();
    eight.run();
    ASSERT_EQ(one.r->m_nets.size(), eight.r->m_nets.size());
    int routed = 0;
    for (size_t i = 0; i < one.r->m_nets.size(); ++i) {
        const Router::NetState &a = one.r->m_nets[i], &b = eight.r->m_nets[i];
        SCOPED_TRACE(a.net->name());
        EXPECT_EQ(bool(one.done[i]), !a.terminals.empty());
        EXPECT_EQ(one.done[i], eight.done[i]);
        expectWritten(a);
        EXPECT_EQ(a.failedPins, b.failedPins);
        ASSERT_EQ(a.pieces.size(), b.pieces.size());
        for (size_t k = 0; k < a.pieces.size(); ++k)
            EXPECT_TRUE(samePath(a.pieces[k].path, b.pieces[k].path)) << k;
        routed += a.terminals.size() > 1 && a.failedPins == 0;
    }
    EXPECT_GT(routed, 100);
    EXPECT_EQ(one.r->m_stats.netsPutBack, eight.r->m_stats.netsPutBack);
    EXPECT_FALSE(one.r->m_batchMode);
    EXPECT_EQ(one.r->m_round, 0);
    EXPECT_GT(one.r->m_stats.jobBatches[0], 0);
}

// A pass stopped by its progress function: the nets not finished, those
// put back for a wider search among them, keep their state from before the
// attempt (track-assigned pieces only, every connection failed) and are
// not done; the wide round never runs.
TEST(rtFirstBatches, stopLeavesUnfinishedNetsAsBefore)
{
    messageLog log;
    BatchRig rig(200, 11, 4, false);
    std::vector<Router::NetState> before = rig.r->m_nets;
    int heard = 0;
    rig.run([&](size_t) { return ++heard < 120; });
    // The batch that was running is still committed whole.
    EXPECT_GE(heard, 120);
    EXPECT_GT(rig.r->m_stats.netsPutBack, 0);
    int unfinished = 0;
    for (size_t i = 0; i < rig.r->m_nets.size(); ++i) {
        const Router::NetState& ns = rig.r->m_nets[i];
        if (rig.done[i] || ns.terminals.empty())
            continue;
        ++unfinished;
        SCOPED_TRACE(ns.net->name());
        EXPECT_EQ(ns.failedPins, before[i].failedPins);
        ASSERT_EQ(ns.pieces.size(), before[i].pieces.size());
        for (size_t k = 0; k < ns.pieces.size(); ++k)
            EXPECT_TRUE(samePath(ns.pieces[k].path, before[i].pieces[k].path));
        EXPECT_FALSE(ns.stopRun);
        expectWritten(ns);
    }
    EXPECT_GT(unfinished, 0);
    EXPECT_EQ(rig.r->m_stats.jobBatches[1], 0);
    EXPECT_FALSE(rig.r->m_batchMode);
}

// The footprint growths as the profile line gives them, per setting of the
// narrow growth, the batch and wide growths and the growth layers.
TEST(rtFirstBatches, footprintGrowthsFollowTheSettings)
{
    messageLog log;
    int pitch = 0, reach = 0, p1 = 0, p2 = 0;
    {
        BatchRig rig(6, 3, 1, true);
        rig.r->reachOf(pitch, reach);
        p1 = rig.r->layerPitch(1);
        p2 = rig.r->layerPitch(2);
    }
    struct Case {
        int narrow, batch, wide, growthLayer, narrowLayer;
        int expectNarrow, expectWide;
    } cases[] = {
        {4, 10, 30, -1, -1, reach + pitch * 6, reach + pitch * 32},
        {-1, 10, 30, -1, -1, reach + pitch * 12, reach + pitch * 32},
        {4, 10, 5, -1, -1, reach + pitch * 6, reach + pitch * 12},
        {4, 10, 30, -1, 2, reach + p2 * 6, reach + pitch * 32},
        {4, 10, 30, 1, 2, reach + p1 * 6, reach + p1 * 32},
        {4, 10, 30, 99, -5, reach + pitch * 6, reach + pitch * 32},
    };
    for (const Case& c : cases) {
        BatchRig rig(6, 3, 1, true);
        Router::Options& o = rig.r->m_options;
        o.guidePitches = c.narrow;
        o.halo = c.batch;
        o.wideHalo = c.wide;
        o.batchLayerA = c.growthLayer;
        o.pitchLayer = c.narrowLayer;
        o.profile = true;
        std::vector<unsigned char> done(rig.r->m_nets.size(), 0);
        log.clear();
        rig.r->routeBatches(done, [](size_t) { return true; });
        std::string text;
        for (char ch : log.all())
            if (!(std::isspace(static_cast<unsigned char>(ch)) && !text.empty() && text.back() == ' '))
                text += std::isspace(static_cast<unsigned char>(ch)) ? ' ' : ch;
        const std::string want = "footprints grown " + std::to_string(c.expectNarrow) + " dbu (narrow), "
            + std::to_string(c.expectWide) + " dbu (wide)";
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
        // Every net done now: nothing more is printed.
        log.clear();
        rig.r->routeBatches(done, [](size_t) { return true; });
        EXPECT_EQ(log.all(), "");
    }
}

// Clip by clip: nets well inside a clip are routed there (asked first, one
// terminal never), a clip with fewer nets than the minimum is left, and no
// region stays installed.
TEST(rtFirstBatches, clipsRouteTheNetsInsideThem)
{
    messageLog log;
    for (int minNets : {0, 2, 1000000}) {
        SCOPED_TRACE(minNets);
        BatchRig rig(120, 7, 1, true);
        rig.r->m_options.clipRoutes = 4;
        rig.r->m_options.clipRoutesParam = minNets;
        std::vector<size_t> asked;
        rig.r->routeClips(rig.done, [&](size_t i) {
            asked.push_back(i);
            return true;
        });
        EXPECT_EQ(rig.r->m_region, nullptr);
        int doneCount = 0;
        for (size_t i : asked) {
            EXPECT_GT(rig.r->m_nets[i].terminals.size(), 1u);
            EXPECT_TRUE(rig.done[i]);
        }
        for (unsigned char v : rig.done)
            doneCount += v;
        EXPECT_EQ(size_t(doneCount), asked.size());
        EXPECT_EQ(rig.r->m_stats.clipRouteCounters.clipRouteNets, doneCount);
        if (minNets == 1000000) {
            EXPECT_EQ(doneCount, 0);
        } else {
            EXPECT_GT(doneCount, 0);
        }
        // The rest goes to the batches.
        rig.r->routeBatches(rig.done, [](size_t) { return true; });
        for (size_t i = 0; i < rig.r->m_nets.size(); ++i)
            EXPECT_EQ(bool(rig.done[i]), !rig.r->m_nets[i].terminals.empty());
    }
}

// The way is chosen by the options: ordered connection jobs by default,
// step-wise jobs with the queue and steps on and ordering off, else the
// rounds of whole nets.
TEST(rtFirstBatches, optionsChooseTheWay)
{
    messageLog log;
    struct Case {
        bool ordered, queue, steps;
        const char* expect;
    } cases[] = {
        {true, true, true, "[profile] ordered connection jobs"},
        {false, true, true, "[profile] connection job footprints"},
        {false, false, true, nullptr},
        {false, true, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ordered) + std::to_string(c.queue) + std::to_string(c.steps));
        BatchRig rig(20, 4, 2, c.ordered);
        rig.r->m_options.jobQueue = c.queue;
        rig.r->m_options.stepJobs = c.steps;
        rig.r->m_options.profile = true;
        log.clear();
        rig.run();
        const std::string text = log.all();
        for (const char* way : {"[profile] ordered connection jobs", "[profile] connection job footprints"})
            EXPECT_EQ(text.find(way) != std::string::npos, c.expect && std::string(c.expect) == way) << way;
        if (!c.expect) {
            EXPECT_GT(rig.r->m_stats.jobBatches[0], 0);
        }
        for (size_t i = 0; i < rig.r->m_nets.size(); ++i)
            EXPECT_EQ(bool(rig.done[i]), !rig.r->m_nets[i].terminals.empty());
    }
}

// A worker that runs out of memory, inside a job's guard or outside it,
// stops the pass: the failure reaches the caller once the threads are
// joined, and the nets not finished keep their state from before.
TEST(rtFirstBatches, memoryFailureOnAWorkerStopsThePass)
{
    messageLog log;
    for (const bool ordered : {true, false})
        for (const long count : {1L, 7L, 60L, 500L, 4000L}) {
            SCOPED_TRACE(std::string(ordered ? "ordered " : "steps ") + std::to_string(count));
            BatchRig rig(40, 3, 4, ordered);
            rig.r->m_options.jobQueue = true;
            rig.r->m_options.stepJobs = true;
            const std::vector<Router::NetState> before = rig.r->m_nets;
            bool threw = false;
            rtFailAllocation(count, true);
            try {
                rig.run();
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            rtFailAllocation(0, true);
            for (size_t i = 0; i < rig.r->m_nets.size(); ++i) {
                const Router::NetState& ns = rig.r->m_nets[i];
                SCOPED_TRACE(ns.net->name());
                expectWritten(ns);
                if (rig.done[i] || ns.terminals.empty())
                    continue;
                EXPECT_TRUE(threw);
                ASSERT_EQ(ns.pieces.size(), before[i].pieces.size());
                for (size_t k = 0; k < ns.pieces.size(); ++k)
                    EXPECT_TRUE(samePath(ns.pieces[k].path, before[i].pieces[k].path));
            }
            EXPECT_FALSE(rig.r->m_batchMode);
        }
}
