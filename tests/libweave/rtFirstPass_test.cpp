// The router's first pass on generated designs: track assignment, its
// placeholder pieces, then every net's connections as ordered or step-wise
// jobs on worker threads; read back from the design, each net joined as far
// as its failed pins allow, no shorts, and the same design on one thread and
// on eight. Cancels, keepGoing answers and throws.

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kiv_exception.h"
#include "rtDetailRouter.h"
#include "rtFixedShapes.h"
#include "rtNetGeometry.h"
#include "rtRunIndex.h"
#include "rt_checkbrute.h"
#include "rt_child.h"
#include "rt_connectivity.h"
#include "rt_detaildesign.h"
#include "test_Name.h"
#include "../libvault/db_testlog.h"

namespace {

using Router = rtDetailRouter;

std::string firstPassLib(const char* prefix)
{
    static std::atomic<int> s_count{0};
    return testName(prefix, ++s_count);
}

// A routed design and its router, set up as the routing flow does before
// its first pass.
struct FirstPassRig {
    rtDetailDesign d;
    std::unique_ptr<Router> r;
    std::vector<size_t> nets;
    std::vector<unsigned char> done;

    // topPitch: how many times its own pitch the top layer takes.
    FirstPassRig(int netCount, unsigned seed, int threads, const char* prefix, int clockPins = 0, int topPitch = 1)
    {
        rtDetailDesignSpec spec;
        spec.nets = netCount;
        spec.seed = seed;
        spec.clockPins = clockPins;
        rtMakeDetailDesign(d, firstPassLib(prefix).c_str(), spec);
        d.tech.m_layers.back().m_pitch *= topPitch;
        r = std::make_unique<Router>(d.top, d.tech, &d.routeDb);
        r->m_options.profile = false;
        r->m_options.threads = threads;
        r->setup();
        r->m_fixed = std::make_unique<rtFixedShapes>(d.top, d.tech);
        r->m_firstPass = true;
        r->trackAssign();
        r->taCommit();
        for (size_t i = 0; i < r->m_nets.size(); ++i)
            if (!r->m_nets[i].terminals.empty())
                nets.push_back(i);
        done.assign(r->m_nets.size(), 0);
        d.top->dbPrepareSearch();
    }
    bool ordered(const std::function<bool(size_t)>& keepGoing = {})
    {
        r->m_batchMode = true;
        const bool ok = r->routeConnOrdered(nets, done, keepGoing ? keepGoing : [](size_t) { return true; });
        r->m_batchMode = false;
        return ok;
    }
};

// The terminals of a net that its routing, read back from the design, does
// not join to its largest group.
int apart(FirstPassRig& rig, const Router::NetState& ns)
{
    rtNetConnectivity conn(rig.d.top, rig.d.tech, ns.net);
    std::vector<int> groups;
    for (const Router::Terminal& t : ns.terminals)
        groups.push_back(conn.groupAt(t.layer, t.point));
    int best = 0;
    for (int g : groups) {
        if (g < 0)
            continue;
        best = std::max(best, int(std::count(groups.begin(), groups.end(), g)));
    }
    return int(ns.terminals.size()) - std::max(best, 1);
}

int shorts(FirstPassRig& rig)
{
    std::vector<cdb::net*> nets;
    for (const Router::NetState& ns : rig.r->m_nets)
        nets.push_back(ns.net);
    const auto markers = rtBruteShortsAndSpacing(rig.d.tech, rtBruteShapes(rig.d.tech, nets));
    return int(std::count_if(markers.begin(), markers.end(), [](const rtMarker& m) { return m.type == 3; }));
}

// Every written net joins all but its failed pins; none is left pending.
void expectJoined(FirstPassRig& rig, int& routed)
{
    for (size_t i : rig.nets) {
        const Router::NetState& ns = rig.r->m_nets[i];
        if (!rig.done[i])
            continue;
        SCOPED_TRACE(ns.net->name());
        for (const Router::Piece& p : ns.pieces) {
            EXPECT_FALSE(p.commitPending);
            EXPECT_FALSE(p.taPendingNet);
        }
        if (ns.terminals.size() < 2)
            continue;
        ++routed;
        EXPECT_LE(apart(rig, ns), ns.failedPins);
    }
}

// The two routers' nets hold the same pieces and figures.
void expectSameRoutes(FirstPassRig& one, FirstPassRig& other)
{
    ASSERT_EQ(one.r->m_nets.size(), other.r->m_nets.size());
    for (size_t i = 0; i < one.r->m_nets.size(); ++i) {
        const Router::NetState &a = one.r->m_nets[i], &b = other.r->m_nets[i];
        SCOPED_TRACE(a.net->name());
        EXPECT_EQ(a.failedPins, b.failedPins);
        ASSERT_EQ(a.pieces.size(), b.pieces.size());
        for (size_t k = 0; k < a.pieces.size(); ++k)
            EXPECT_TRUE(samePath(a.pieces[k].path, b.pieces[k].path)) << k;
        EXPECT_EQ(a.wireLength, b.wireLength);
        EXPECT_EQ(a.viaCount, b.viaCount);
    }
}

} // namespace

// Ordered jobs: each written net is joined but for its failed pins, nothing
// shorts, no footprint or held shape leaves its bound (the summary line only
// shows up when one does), and one thread gives the design eight give. A
// clock net of many pins among them runs its steps from its grids.
TEST(rtFirstPass, orderedJobsJoinNetsAndAgreeOnOneAndEightThreads)
{
    messageLog log;
    FirstPassRig one(160, 5, 1, "rtFirstPassOne", 48);
    FirstPassRig eight(160, 5, 8, "rtFirstPassEight", 48);
    ASSERT_EQ(one.r->m_nets.size(), eight.r->m_nets.size());
    size_t clockPins = 0;
    for (const Router::NetState& ns : one.r->m_nets)
        if (ns.net && std::string(ns.net->name()) == "clk")
            clockPins = ns.terminals.size();
    ASSERT_GE(clockPins, rtRunIndex::minTerminals);
    ASSERT_GT(one.r->m_taSegments.size(), 10u);
    log.clear();
    EXPECT_TRUE(one.ordered());
    EXPECT_TRUE(eight.ordered());
    EXPECT_EQ(log.all().find("ordered connection jobs:"), std::string::npos) << log.all();

    int routed = 0, failed = 0;
    expectJoined(one, routed);
    for (size_t i : one.nets) {
        EXPECT_TRUE(one.done[i]);
        failed += one.r->m_nets[i].failedPins;
    }
    EXPECT_GT(routed, 100);
    EXPECT_LT(failed * 20, routed) << failed;
    EXPECT_EQ(shorts(one), 0);
    EXPECT_EQ(shorts(eight), 0);
    EXPECT_GT(one.r->m_stats.taPiecesUsed, 0);
    expectSameRoutes(one, eight);
}

// A narrow job's box is grown by the largest pitch of the layers its search
// may use, and it waits only for earlier jobs whose boxes meet it. With the
// top layer's pitch four times the others', eight threads so route as one
// thread whose jobs take the box of the largest pitch, whole cells and every
// held shape in them: a box short of what a search reads would lose shapes
// that one sees.
TEST(rtFirstPass, orderedJobsInSearchBoxesRouteAsInWholeCells)
{
    messageLog log;
    FirstPassRig narrow(160, 7, 8, "rtFirstPassNarrow", 0, 4);
    FirstPassRig whole(160, 7, 1, "rtFirstPassWhole", 0, 4);
    whole.r->m_options.heldInBox = false;
    EXPECT_TRUE(narrow.ordered());
    EXPECT_TRUE(whole.ordered());
    EXPECT_EQ(log.all().find("ordered connection jobs:"), std::string::npos) << log.all();
    int routed = 0;
    expectJoined(narrow, routed);
    EXPECT_GT(routed, 100);
    expectSameRoutes(narrow, whole);
}

// Step-wise jobs pass the same checks; their outcome may follow timing.
TEST(rtFirstPass, stepJobsJoinNets)
{
    messageLog log;
    FirstPassRig rig(120, 9, 8, "rtFirstPassSteps");
    rig.r->m_options.queueCommitBatch = 7;
    rig.r->m_options.profile = true;
    rig.r->m_batchMode = true;
    size_t heard = 0;
    EXPECT_TRUE(rig.r->routeSteps(rig.nets, rig.done, [&](size_t) {
        ++heard;
        return true;
    }));
    rig.r->m_batchMode = false;
    EXPECT_EQ(heard, rig.nets.size());
    int routed = 0;
    expectJoined(rig, routed);
    for (size_t i : rig.nets)
        EXPECT_TRUE(rig.done[i]);
    EXPECT_GT(routed, 60);
    EXPECT_EQ(shorts(rig), 0);
    EXPECT_GT(rig.r->m_stats.batchesRun, 1);
    EXPECT_NE(log.all().find("[profile] connection job footprints:"), std::string::npos) << log.all();
}

// keepGoing answering false for the third written net: every finished net
// is still written and marked done, keepGoing heard three, the call fails.
TEST(rtFirstPass, keepGoingFalseStillWritesEveryFinishedNet)
{
    messageLog log;
    FirstPassRig rig(40, 3, 4, "rtFirstPassKeep");
    rig.r->m_options.profile = true;
    int calls = 0;
    EXPECT_FALSE(rig.ordered([&](size_t) { return ++calls < 3; }));
    EXPECT_EQ(calls, 3);
    EXPECT_NE(log.all().find("wall time by threads running:"), std::string::npos) << log.all();
    int routed = 0;
    expectJoined(rig, routed);
    for (size_t i : rig.nets)
        EXPECT_TRUE(rig.done[i]);
}

// A cancel from the flow's hook: the call fails, the finished nets are
// written, the others keep no piece of this pass and count every
// connection failed. A throw from the hook ends the same way and then
// reaches the caller.
TEST(rtFirstPass, cancelAndThrowLeaveUnfinishedNetsClean)
{
    messageLog log;
    for (bool toThrow : {false, true}) {
        SCOPED_TRACE(toThrow);
        FirstPassRig rig(200, 11, 2, "rtFirstPassCancel");
        rig.r->m_owner = std::this_thread::get_id();
        std::atomic<int> hooks{0};
        rig.r->m_flowHook = [&](size_t) {
            ++hooks;
            if (toThrow)
                throw new kivException("stop here", nullptr, 0);
            rig.r->cancelled = true;
        };
        bool result = true, thrown = false;
        try {
            result = rig.ordered();
        } catch (kivException* e) {
            thrown = true;
            delete e;
        }
        ASSERT_GT(hooks.load(), 0) << "the pass ended before the hook ran";
        EXPECT_EQ(thrown, toThrow);
        if (!toThrow) {
            EXPECT_FALSE(result);
        }
        int routed = 0, unfinished = 0;
        expectJoined(rig, routed);
        for (size_t i : rig.nets) {
            const Router::NetState& ns = rig.r->m_nets[i];
            if (rig.done[i])
                continue;
            ++unfinished;
            EXPECT_EQ(ns.failedPins, int(ns.terminals.size()) - 1);
            for (const Router::Piece& p : ns.pieces) {
                EXPECT_TRUE(p.trackAssigned);
                EXPECT_FALSE(p.commitPending);
                EXPECT_FALSE(p.taPendingNet);
            }
        }
        EXPECT_GT(unfinished, 0);
    }
}

// Step-wise jobs stopped by a cancel, by keepGoing answering false, or by a
// throw from keepGoing, all at the third written net: no job starts after,
// the nets finished by then are still written and marked done, the others
// keep no piece of this pass and count every connection failed; the call
// fails, or the exception reaches the caller once every thread is joined.
TEST(rtFirstPass, stepJobsStopCleanlyOnCancelFalseOrThrow)
{
    messageLog log;
    enum Way { Cancel, KeepGoingFalse, Throw };
    for (Way way : {Cancel, KeepGoingFalse, Throw}) {
        SCOPED_TRACE(int(way));
        FirstPassRig rig(200, 11, 2, "rtFirstPassStepStop");
        rig.r->m_options.queueCommitBatch = 2;
        rig.r->m_batchMode = true;
        int heard = 0;
        bool result = true, thrown = false;
        try {
            result = rig.r->routeSteps(rig.nets, rig.done, [&](size_t) {
                if (++heard < 3)
                    return true;
                if (way == Throw)
                    throw new kivException("stop here", nullptr, 0);
                if (way == Cancel)
                    rig.r->cancelled = true;
                return way != KeepGoingFalse;
            });
        } catch (kivException* e) {
            thrown = true;
            delete e;
        }
        rig.r->m_batchMode = false;
        EXPECT_EQ(thrown, way == Throw);
        if (way != Throw) {
            EXPECT_FALSE(result);
        }
        EXPECT_GE(heard, 3);
        int routed = 0, unfinished = 0, written = 0;
        expectJoined(rig, routed);
        for (size_t i : rig.nets) {
            const Router::NetState& ns = rig.r->m_nets[i];
            if (rig.done[i]) {
                ++written;
                continue;
            }
            ++unfinished;
            SCOPED_TRACE(ns.net->name());
            EXPECT_EQ(ns.failedPins, std::max(0, int(ns.terminals.size()) - 1));
            for (const Router::Piece& p : ns.pieces) {
                EXPECT_TRUE(p.trackAssigned);
                EXPECT_FALSE(p.commitPending);
                EXPECT_FALSE(p.taPendingNet);
            }
        }
        EXPECT_GE(written, 3);
        EXPECT_GT(unfinished, 0) << "the stop left nets unrouted";
        EXPECT_EQ(shorts(rig), 0);
    }
}

// Nothing to do: an empty list, and nets without any footprint.
TEST(rtFirstPass, emptyListsReturnAtOnce)
{
    messageLog log;
    FirstPassRig rig(10, 2, 4, "rtFirstPassEmpty");
    std::vector<size_t> none;
    rig.r->m_batchMode = true;
    EXPECT_TRUE(rig.r->routeConnOrdered(none, rig.done, [](size_t) { return true; }));
    EXPECT_TRUE(rig.r->routeSteps(none, rig.done, [](size_t) { return true; }));
    for (unsigned char v : rig.done)
        EXPECT_EQ(v, 0);
}

// Threads the system refuses part way through starting them (each asks for
// a large stack in a small address space): the pass goes on with the
// threads it has and finishes every net, where the started ones used to be
// left joinable and the process ended. Run in a child, which the limits
// would starve for anything else.
TEST(rtFirstPass, refusedThreadsLeaveThePassToThoseStarted)
{
    for (bool steps : {false, true}) {
        SCOPED_TRACE(steps ? "step jobs" : "ordered jobs");
        messageLog log;
        FirstPassRig rig(40, 7, 8, "rtFirstPassRefused");
        const pid_t child = forkChild();
        ASSERT_GE(child, 0);
        if (child == 0) {
            pthread_attr_t attr;
            ::pthread_attr_init(&attr);
            ::pthread_attr_setstacksize(&attr, size_t(256) << 20);
            ::pthread_setattr_default_np(&attr);
            // Room for three such stacks and the pass's own memory.
            limitAddressSpace(900);
            try {
                rig.r->m_batchMode = true;
                const bool ok = steps ? rig.r->routeSteps(rig.nets, rig.done, [](size_t) { return true; })
                                      : rig.r->routeConnOrdered(rig.nets, rig.done, [](size_t) { return true; });
                bool all = true;
                for (size_t i : rig.nets)
                    all = all && rig.done[i];
                ::_exit(ok && all ? 0 : 1);
            } catch (...) {
                ::_exit(2);
            }
        }
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
}
