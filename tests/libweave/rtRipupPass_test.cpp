// The rip-up and reroute pass on a routed generated design: groups ripped up
// and routed again, victims at their limit left alone, the stop rules, the
// late pass's keep-or-put-back rule, and the parallel batches (the same on
// one thread and on eight; a group that needs a wider search leaves no
// trace).

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "db_Net.h"
#include "rtNetGeometry.h"
#include "rt_passrig.h"
#include "../libvault/db_testlog.h"

namespace {

using Router = rtDetailRouter;

int ripupLines(const char* text)
{
    int n = 0;
    for (const std::string& l : messageLog::lines())
        n += l.find(text) != std::string::npos;
    return n;
}

// The same routing and records, the design objects included.
void ripupSameState(const Router::NetState& a, const Router::NetState& b)
{
    EXPECT_EQ(a.failedPins, b.failedPins);
    EXPECT_EQ(a.ripUps, b.ripUps);
    EXPECT_EQ(a.viaCount, b.viaCount);
    EXPECT_EQ(a.wireLength, b.wireLength);
    EXPECT_EQ(a.failBoxes.size(), b.failBoxes.size());
    EXPECT_EQ(a.failedTerminals.size(), b.failedTerminals.size());
    EXPECT_EQ(a.deferredDeletes, b.deferredDeletes);
    EXPECT_EQ(a.deferredPending, b.deferredPending);
    ASSERT_EQ(a.pieces.size(), b.pieces.size());
    for (size_t k = 0; k < a.pieces.size(); ++k) {
        EXPECT_TRUE(samePath(a.pieces[k].path, b.pieces[k].path)) << k;
        EXPECT_EQ(a.pieces[k].objects, b.pieces[k].objects) << k;
    }
}

// Every net's pieces are in the design and nothing waits to be written.
void ripupWritten(PassRig& p)
{
    for (const Router::NetState& ns : p.r().m_nets) {
        EXPECT_TRUE(ns.deferredDeletes.empty());
        EXPECT_FALSE(ns.deferredPending);
        for (const Router::Piece& piece : ns.pieces)
            EXPECT_FALSE(piece.commitPending);
    }
}

size_t ripupPieceObjects(const Router& r)
{
    size_t n = 0;
    for (const Router::NetState& ns : r.m_nets)
        for (const Router::Piece& piece : ns.pieces)
            n += piece.objects.size();
    return n;
}

// The design by net name, for designs of two routers.
std::vector<std::tuple<std::string, int, int, int, int, int>> ripupByName(const std::vector<rtNettedObject>& d)
{
    std::vector<std::tuple<std::string, int, int, int, int, int>> out;
    for (const auto& [net, kind, x1, y1, x2, y2] : d)
        out.emplace_back(net->name(), kind, x1, y1, x2, y2);
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

// Failing nets are ripped up with the routed nets in their failure boxes and
// routed again, the failing net first; each victim's rip-ups and the run's
// grow by one per rip-up; a net at the rip-up limit keeps its routing; the
// design holds exactly the nets' pieces afterwards.
TEST(rtRipupPass, groupsAreRippedUpAndRoutedAgain)
{
    messageLog log;
    PassRig p(120, 7, 1);
    Router& r = p.r();
    const int pitch = r.maxPitch();
    r.m_options.passParam = 1;
    p.clearFailures();
    const std::vector<size_t> failing = {p.routedNets(11)[1], p.routedNets(11)[4], p.routedNets(11)[7]};
    for (size_t i : failing)
        p.fail(i, 4 * pitch);
    std::vector<size_t> first;
    r.findVictims(r.m_nets[failing[0]], first);
    ASSERT_GE(first.size(), 2u);
    const size_t limited = first[0];
    r.m_nets[limited].ripUps = r.m_options.victimMin;
    const Router::NetState limitedBefore = r.m_nets[limited];
    std::vector<int> ripUpsBefore;
    for (const Router::NetState& ns : r.m_nets)
        ripUpsBefore.push_back(ns.ripUps);
    const size_t designBefore = p.design().size();
    const size_t piecesBefore = ripupPieceObjects(r);

    std::vector<size_t> kept;
    r.ripupPass(p.progress, 1, false, &kept);

    EXPECT_EQ(ripupLines("Rip-up and reroute pass 1: "), 1);
    for (size_t i : failing)
        EXPECT_EQ(r.m_nets[i].failedPins, 0) << r.m_nets[i].net->name();
    ripupSameState(r.m_nets[limited], limitedBefore);
    // The kept groups: each failing net, then its victims; every victim's
    // count grew by one per rip-up, and so did the run's.
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept[0], failing[0]);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), limited), 0);
    int grown = 0;
    for (size_t i = 0; i < r.m_nets.size(); ++i)
        grown += r.m_nets[i].ripUps - ripUpsBefore[i];
    EXPECT_EQ(r.m_stats.ripUps, grown);
    EXPECT_EQ(size_t(grown), kept.size() - failing.size());
    EXPECT_GT(grown, 0);
    ripupWritten(p);
    EXPECT_EQ(p.design().size() - designBefore, ripupPieceObjects(r) - piecesBefore);
}

// When the pass runs at all: passes, failing nets, the cancel and the repair
// time limit (which a late pass ignores); and when the passes stop early:
// two in a row that free no failing connection (searches starved of nodes
// here, as on a design where no rip-up frees the pins).
TEST(rtRipupPass, stopRules)
{
    messageLog log;
    PassRig p(80, 3, 1);
    Router& r = p.r();
    p.clearFailures();
    const size_t net = p.routedNets(5)[2];
    const int64_t nodeLimit = r.m_options.nodeLimit;
    struct Case {
        const char* name;
        int passes;
        bool failing;
        bool cancelled;
        bool pastEnd;
        bool late;
        int lines;
        bool starved = false;
        bool stopped = false;
        bool lateRepair = false;
        bool allPutBack = false;
    };
    const Case cases[] = {
        {"no passes", 0, true, false, false, false, 0},
        {"no failing net", 5, false, false, false, false, 0},
        {"cancelled", 5, true, true, false, false, 0},
        {"past the repair time", 5, true, false, true, false, 0},
        {"late, past the repair time", 1, true, false, true, true, 1},
        {"one pass", 1, true, false, false, false, 1},
        {"no gain in two passes", 5, true, false, false, false, 2, true, true},
        {"late, no gain in two passes", 5, true, false, false, true, 2, true, true},
        {"two passes planned, no gain", 2, true, false, false, false, 2, true, false},
        // A late pass that puts every group back ends the late passes at once.
        {"late repair, every group put back", 5, true, false, false, true, 1, true, false, true, true},
        {"late repair, one pass planned", 1, true, false, false, true, 1, true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r.m_options.passParam = c.passes;
        r.m_options.nodeLimit = c.starved ? 1 : nodeLimit;
        if (c.failing)
            p.fail(net);
        else
            p.clearFailures();
        r.m_stats.runCancelled = c.cancelled;
        r.m_repairEnd = c.pastEnd ? 1e-9 : 0.0;
        r.m_options.clipFlags[3] = c.lateRepair;
        messageLog::lines().clear();
        r.ripupPass(p.progress, 1, c.late);
        EXPECT_EQ(ripupLines("Rip-up and reroute pass "), c.lines);
        EXPECT_EQ(ripupLines("Rip-up and reroute passes stopped: 2 in a row"), c.stopped ? 1 : 0);
        EXPECT_EQ(ripupLines("Rip-up and reroute passes stopped: pass 1 put all"), c.allPutBack ? 1 : 0);
        if (!c.starved) {
            EXPECT_EQ(r.m_nets[net].failedPins > 0, c.failing && c.lines == 0);
        }
    }
    r.m_options.nodeLimit = nodeLimit;
    r.m_options.clipFlags[3] = false;
}

// A late pass with the late repair option keeps a group that fails fewer
// connections than before and appends it to the list; a group that fails as
// many or more is put back exactly as it was (the victims keep their raised
// rip-up counts, and their raised failure counts when their reroutes failed,
// even where the failing net's own reroute already decided the put back)
// and counted, not listed. Searches that cannot succeed fix the count
// after; the failing net's count before is set around it.
TEST(rtRipupPass, lateGroupKeptOrPutBack)
{
    struct Late {
        std::unique_ptr<PassRig> p;
        size_t net = 0;
        std::vector<size_t> victims;
    };
    const auto make = [](bool starved, int before) {
        Late l;
        l.p = std::make_unique<PassRig>(80, 4, 1);
        Router& r = l.p->r();
        r.m_options.passParam = 1;
        r.m_options.clipFlags[3] = true;
        l.p->clearFailures();
        l.net = l.p->routedNets(5)[3];
        l.p->fail(l.net, 4 * r.maxPitch());
        if (before >= 0)
            r.m_nets[l.net].failedPins = before;
        r.findVictims(r.m_nets[l.net], l.victims);
        if (starved)
            r.m_options.nodeLimit = 1;
        return l;
    };
    messageLog log;
    // The group's failed connections after a starved reroute.
    int after = 0;
    {
        Late l = make(true, 1000);
        std::vector<size_t> kept;
        l.p->r().ripupPass(l.p->progress, 1, true, &kept);
        ASSERT_FALSE(kept.empty());
        for (size_t i : kept)
            after += l.p->r().m_nets[i].failedPins;
        ASSERT_GT(after, 0);
    }
    struct Case {
        const char* name;
        bool starved;
        // The failing net's failed connections before (-1: all of them).
        int before;
        bool kept;
    };
    const Case cases[] = {
        {"fewer after, routed", false, -1, true},
        {"one fewer after", true, after + 1, true},
        {"as many after", true, after, false},
        {"more after", true, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messageLog::lines().clear();
        Late l = make(c.starved, c.before);
        PassRig& p = *l.p;
        Router& r = p.r();
        ASSERT_FALSE(l.victims.empty());
        const std::vector<Router::NetState> before = r.m_nets;
        const auto designBefore = p.design();
        const auto chainsBefore = p.chains();

        std::vector<size_t> kept;
        r.ripupPass(p.progress, 7, true, &kept);

        EXPECT_EQ(ripupLines("Rip-up and reroute pass 7: "), 1);
        EXPECT_EQ(r.m_stats.clipCounters.lateGroupsPutBack, c.kept ? 0 : 1);
        if (c.kept) {
            ASSERT_EQ(kept.size(), 1 + l.victims.size());
            EXPECT_EQ(kept[0], l.net);
            EXPECT_TRUE(std::equal(l.victims.begin(), l.victims.end(), kept.begin() + 1));
            continue;
        }
        EXPECT_TRUE(kept.empty());
        EXPECT_EQ(p.design(), designBefore);
        EXPECT_EQ(p.chains(), chainsBefore);
        for (size_t i = 0; i < r.m_nets.size(); ++i) {
            SCOPED_TRACE(i);
            // Pieces come back with new objects: compare the paths.
            const Router::NetState& now = r.m_nets[i];
            EXPECT_EQ(now.failedPins, before[i].failedPins);
            const int victim = int(std::count(l.victims.begin(), l.victims.end(), i));
            EXPECT_EQ(now.ripUps, before[i].ripUps + victim);
            // Starved, every search of the group fails.
            EXPECT_EQ(now.failedRuns, before[i].failedRuns + (c.starved && (i == l.net || victim) ? 1 : 0));
            ASSERT_EQ(now.pieces.size(), before[i].pieces.size());
            for (size_t k = 0; k < now.pieces.size(); ++k)
                EXPECT_TRUE(samePath(now.pieces[k].path, before[i].pieces[k].path));
        }
    }
}

// The batches route the same groups the same way on one thread and on
// eight; each committed job is heard once.
TEST(rtRipupBatches, sameOnOneAndEightThreads)
{
    messageLog log;
    PassRig one(160, 6, 1);
    PassRig eight(160, 6, 8);
    std::vector<size_t> failing = one.routedNets(7);
    for (PassRig* p : {&one, &eight})
        for (size_t i : failing)
            p->fail(i, 2 * p->r().maxPitch());
    std::vector<size_t> heard[2];
    std::vector<size_t> wider[2];
    int k = 0;
    for (PassRig* p : {&one, &eight}) {
        std::vector<size_t>& h = heard[k];
        wider[k] = p->r().ripupBatches(failing, [&h](size_t j) {
            h.push_back(j);
            return true;
        });
        ++k;
    }
    EXPECT_EQ(wider[0], wider[1]);
    EXPECT_EQ(heard[0], heard[1]);
    EXPECT_EQ(heard[0].size() + wider[0].size(), failing.size());
    EXPECT_EQ(one.r().m_stats.ripUps, eight.r().m_stats.ripUps);
    EXPECT_GT(one.r().m_stats.ripUps, 0);
    int routed = 0;
    for (size_t i = 0; i < one.r().m_nets.size(); ++i) {
        const Router::NetState &a = one.r().m_nets[i], &b = eight.r().m_nets[i];
        SCOPED_TRACE(a.net->name());
        EXPECT_EQ(a.failedPins, b.failedPins);
        EXPECT_EQ(a.ripUps, b.ripUps);
        ASSERT_EQ(a.pieces.size(), b.pieces.size());
        for (size_t n = 0; n < a.pieces.size(); ++n)
            EXPECT_TRUE(samePath(a.pieces[n].path, b.pieces[n].path)) << n;
        routed += std::count(failing.begin(), failing.end(), i) && a.failedPins == 0;
    }
    EXPECT_GT(routed, int(failing.size()) / 2);
    EXPECT_FALSE(one.r().m_batchMode);
    ripupWritten(one);
    ripupWritten(eight);
    EXPECT_EQ(ripupByName(one.design()), ripupByName(eight.design()));
}

// A group whose search needs more room than its batch footprint is put back
// as it was, nothing of the attempt left in the design, the route database
// or the records, and comes back in commit order; it is not heard.
TEST(rtRipupBatches, widerSearchLeavesNoTrace)
{
    messageLog log;
    PassRig p(80, 8, 4);
    Router& r = p.r();
    p.clearFailures();
    const std::vector<size_t> failing = p.routedNets(9);
    for (size_t i : failing)
        p.fail(i, 2 * r.maxPitch());
    const std::vector<Router::NetState> before = r.m_nets;
    const auto designBefore = p.design();
    const auto chainsBefore = p.chains();
    r.m_options.nodeLimit = 1;
    int heard = 0;
    const std::vector<size_t> wider = r.ripupBatches(failing, [&](size_t) {
        ++heard;
        return true;
    });
    EXPECT_EQ(wider, failing);
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(r.m_stats.ripUps, 0);
    EXPECT_EQ(p.design(), designBefore);
    EXPECT_EQ(p.chains(), chainsBefore);
    for (size_t i = 0; i < r.m_nets.size(); ++i) {
        SCOPED_TRACE(i);
        ripupSameState(r.m_nets[i], before[i]);
    }
}

// Without threads the pass takes the groups one at a time even with the
// batches asked for; with threads the batches run first and the jobs they
// put back are counted as done again.
TEST(rtRipupPass, batchesOnlyWithThreads)
{
    messageLog log;
    for (const int threads : {0, 2}) {
        SCOPED_TRACE(threads);
        PassRig p(80, 5, threads);
        Router& r = p.r();
        r.m_options.flowFlagH = true;
        r.m_options.passParam = 1;
        p.clearFailures();
        const std::vector<size_t> failing = p.routedNets(8);
        for (size_t i : failing)
            p.fail(i, 2 * r.maxPitch());
        r.m_options.nodeLimit = threads ? 1 : 0;
        r.ripupPass(p.progress, 1, false);
        EXPECT_EQ(r.m_stats.clipCounters.jobsRedone, threads ? int(failing.size()) : 0);
        messageLog::lines().clear();
    }
}
