// The repair passes after the first pass on a routed generated design: when
// the soft repair passes run and the cost each one routes with, the region
// passes' moving clip grid, the pin-clearing and design rule passes keeping
// what got better and putting back what did not, their stop rules, and all
// of them leaving the same design on one thread and on eight.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "db_Net.h"
#include "rtNetGeometry.h"
#include "rt_passrig.h"
#include "../libvault/db_testlog.h"

namespace {

using Router = rtDetailRouter;

// The messages holding text, each unwrapped onto one line.
std::vector<std::string> repairLines(const char* text)
{
    std::vector<std::string> out;
    for (const std::string& l : messageLog::lines()) {
        // A newline and the indentation after it become one space.
        std::string one;
        for (size_t k = 0; k < l.size(); ++k) {
            if (l[k] != '\n') {
                one += l[k];
                continue;
            }
            while (!one.empty() && one.back() == ' ')
                one.pop_back();
            while (k + 1 < l.size() && l[k + 1] == ' ')
                ++k;
            one += ' ';
        }
        if (one.find(text) != std::string::npos)
            out.push_back(one);
    }
    return out;
}

// The nets' routing and failures, by net order.
void repairSameRouting(const Router& a, const Router& b)
{
    ASSERT_EQ(a.m_nets.size(), b.m_nets.size());
    for (size_t i = 0; i < a.m_nets.size(); ++i) {
        const Router::NetState &x = a.m_nets[i], &y = b.m_nets[i];
        SCOPED_TRACE(x.net->name());
        EXPECT_EQ(x.failedPins, y.failedPins);
        EXPECT_EQ(x.ripUps, y.ripUps);
        EXPECT_EQ(x.repairTries, y.repairTries);
        ASSERT_EQ(x.pieces.size(), y.pieces.size());
        for (size_t k = 0; k < x.pieces.size(); ++k)
            EXPECT_TRUE(samePath(x.pieces[k].path, y.pieces[k].path)) << k;
    }
}

// Two routed nets of the design, the second given a copy of the first's
// metal.
std::pair<size_t, size_t> repairShorted(PassRig& p)
{
    const std::vector<size_t> routed = p.routedNets(13);
    p.clash(routed[1], routed[2]);
    p.r().summarise();
    return {routed[1], routed[2]};
}

// A routed net of two terminals, and a routed net of more given a copy of
// all of its metal: a short on the first net's pins that no route of it
// avoids, held by a net the passes leave alone under a pin limit of two.
std::pair<size_t, size_t> repairLastingShort(PassRig& p)
{
    Router& r = p.r();
    size_t two = r.m_nets.size(), many = r.m_nets.size();
    for (size_t i : p.routedNets(1)) {
        const size_t n = r.m_nets[i].terminals.size();
        if (n == 2 && two == r.m_nets.size())
            two = i;
        if (n > 2 && many == r.m_nets.size())
            many = i;
    }
    EXPECT_LT(two, r.m_nets.size());
    EXPECT_LT(many, r.m_nets.size());
    if (two == r.m_nets.size() || many == r.m_nets.size())
        return {two, many};
    for (const Router::Piece& from : r.m_nets[two].pieces) {
        Router::Piece piece;
        piece.path = from.path;
        r.commitPiece(r.m_nets[many], piece);
        r.m_nets[many].pieces.push_back(std::move(piece));
    }
    r.summarise();
    return {two, many};
}

// A routed net other than skip whose pins have other nets' metal within far
// pitches and, with near above 0, none within near; SIZE_MAX when none has.
size_t repairMetalNear(PassRig& p, int near, int far, size_t skip = SIZE_MAX)
{
    Router& r = p.r();
    std::vector<size_t> victims;
    for (size_t i : p.routedNets(1)) {
        if (i == skip)
            continue;
        Router::NetState probe = r.m_nets[i];
        probe.failedTerminals = probe.terminals;
        if (near > 0) {
            r.findPinVictims(probe, near, 100, victims);
            if (!victims.empty())
                continue;
        }
        r.findPinVictims(probe, far, 100, victims);
        if (!victims.empty())
            return i;
    }
    return SIZE_MAX;
}

} // namespace

// The soft repair passes run only with a soft cost, clash repair, threads,
// and (with the clip passes' soft scale) in the queue mode keeping segments;
// the cost grows before the first pass and the last pass blocks; a net with
// more pins than the limit is left alone. The modes are cleared after.
TEST(rtRepairPasses, softPassesWhenAndAtWhatCost)
{
    struct Case {
        const char* name;
        double weight;
        int passes;
        bool clashRepair;
        int threads;
        bool scaleInClipPasses;
        bool queueKeep;
        int pinLimit;
        // The passes' lines as they begin, and the weight the nets of the
        // first pass were routed with.
        std::vector<const char*> lines;
        double firstWeight;
        // The short outlasts every pass (repairLastingShort).
        bool lasting = false;
    };
    const Case cases[] = {
        {"no soft cost", 0.0, 4, true, 2, false, false, 50, {}, 0},
        {"no clash repair", 3.0, 4, false, 2, false, false, 50, {}, 0},
        {"no threads", 3.0, 4, true, 0, false, false, 50, {}, 0},
        {"soft scale in clip passes, no queue", 3.0, 4, true, 2, true, false, 50, {}, 0},
        {"grown before the pass, none once the clash is gone",
         3.0,
         3,
         true,
         2,
         false,
         false,
         50,
         {"Soft repair pass 1 (6 pitches a node): 2 nets in shorts or spacing clashes routed again;"},
         6},
        {"grown before each pass while the short lasts",
         3.0,
         3,
         true,
         2,
         false,
         false,
         2,
         {"Soft repair pass 1 (6 pitches a node): 1 nets in shorts or spacing clashes routed again;",
          "Soft repair pass 2 (12 pitches a node): 1 nets in shorts or spacing clashes routed again;",
          "Soft repair pass 3 (blocking): 1 nets"},
         6,
         true},
        {"the only pass blocks", 3.0, 1, true, 2, false, false, 50, {"Soft repair pass 1 (blocking): 2 nets"}, 0},
        {"queue mode keeping segments", 0.0, 1, true, 2, true, true, 0, {"Soft repair pass 1 (blocking): 2 nets"}, 0},
        {"queue mode keeping segments, not blocking",
         0.0,
         3,
         true,
         2,
         true,
         true,
         0,
         {"Soft repair pass 1 (32 pitches a node): 2 nets"},
         32},
        {"nets over the pin limit", 3.0, 3, true, 2, false, false, 1, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messageLog log;
        PassRig p(80, 9, c.threads);
        Router& r = p.r();
        const auto [a, b] = c.lasting ? repairLastingShort(p) : repairShorted(p);
        Router::Options& o = r.m_options;
        o.passSoftWeight = c.weight;
        o.softCost = c.queueKeep ? 256.0 : 0.0;
        o.flowFlagJ = c.queueKeep;
        o.jobQueue = o.stepJobs = c.queueKeep;
        o.flowParamE = c.passes;
        o.checkShortsAndSpacing = c.clashRepair;
        o.flowFlagI = c.scaleInClipPasses;
        o.clashPinLimit = c.pinLimit;
        std::map<int, std::set<double>> seen;
        std::tuple<int, int, int> last{-1, -1, -1};
        o.progress = [&](int pass, int done, int total) {
            // The stages around the passes ask again with the last report
            // unchanged (before any, nothing of nothing); only new reports
            // come from within a pass.
            if (std::tie(pass, done, total) == last || total == 0)
                return true;
            last = std::make_tuple(pass, done, total);
            seen[pass].insert(r.m_softWeight);
            EXPECT_TRUE(r.m_useHistory);
            EXPECT_EQ(r.m_keepTa, c.queueKeep);
            return true;
        };
        r.runSoftPasses(p.progress);
        const std::vector<std::string> lines = repairLines("Soft repair pass");
        EXPECT_FALSE(r.m_useHistory || r.m_keepTa || r.m_softWeight != 0.0);
        ASSERT_GE(lines.size(), c.lines.size());
        if (!c.queueKeep) {
            EXPECT_EQ(lines.size(), c.lines.size());
        }
        if (c.lines.empty()) {
            EXPECT_TRUE(lines.empty());
            EXPECT_TRUE(seen.empty());
            continue;
        }
        for (size_t k = 0; k < c.lines.size(); ++k)
            EXPECT_EQ(lines[k].rfind(c.lines[k], 0), 0u) << lines[k];
        EXPECT_EQ(seen[o.passParam + 1], std::set<double>{c.firstWeight});
        if (c.lasting) {
            EXPECT_EQ(seen[o.passParam + 2], std::set<double>{2 * c.firstWeight});
            EXPECT_EQ(seen[o.passParam + 3], std::set<double>{0.0});
            continue;
        }
        // The queue finishes jobs as they end, so its routing may follow
        // timing; the batches' does not.
        if (!c.queueKeep) {
            EXPECT_EQ(r.m_nets[a].failedPins + r.m_nets[b].failedPins, 0);
        }
    }
}

// The region passes' clip grid grows to its largest size and moves two
// gcells a pass; a pass whose failing nets list no failed terminal ends the
// passes without a line.
TEST(rtRepairPasses, regionPassesMoveTheClipGrid)
{
    messageLog log;
    PassRig p(80, 5, 1);
    Router& r = p.r();
    r.m_options.ripupParamD = 5;
    r.m_options.flowParamM = 3;
    r.m_options.flowParamN = 2;
    r.m_options.flowParamO = 7;
    ASSERT_GT(r.m_stats.netsFailed, 0);
    // Searches that cannot succeed keep the failures from pass to pass.
    r.m_options.nodeLimit = r.m_options.nodeLimit2 = r.m_options.nodeLimitClip = 1;
    r.runRegionPasses(p.progress);
    const std::vector<std::string> lines = repairLines("Region pass ");
    const char* expected[] = {"Region pass 1 (3x3 gcells, offset 0):", "Region pass 2 (5x5 gcells, offset -2):",
                              "Region pass 3 (7x7 gcells, offset -4):", "Region pass 4 (7x7 gcells, offset -6):",
                              "Region pass 5 (7x7 gcells, offset -1):"};
    ASSERT_EQ(lines.size(), 5u);
    for (size_t k = 0; k < 5; ++k)
        EXPECT_EQ(lines[k].rfind(expected[k], 0), 0u) << lines[k];
    EXPECT_EQ(r.m_stats.clipCounters.regionPass, 5);

    messageLog::lines().clear();
    for (Router::NetState& ns : r.m_nets)
        ns.failedTerminals.clear();
    r.runRegionPasses(p.progress);
    EXPECT_TRUE(repairLines("Region pass ").empty());
}

// A pin-clearing reroute that fixes the failing net is kept and counted;
// one that leaves more nets failing is put back exactly, except that every
// net of the group whose reroute failed (the failing net and, with starved
// searches, each victim) keeps its raised failure count: the victims are
// routed again even when the failing net's own reroute already decides the
// put back. Without failing nets the passes end without a line.
TEST(rtRepairPasses, pinClearingKeepsOrPutsBack)
{
    for (const bool starved : {false, true}) {
        SCOPED_TRACE(starved ? "searches starved" : "searches free");
        messageLog log;
        PassRig p(80, 4, 1);
        Router& r = p.r();
        r.m_options.ripupPasses = 1;
        p.clearFailures();
        const size_t net = p.routedNets(6)[3];
        p.fail(net);
        std::vector<size_t> victims;
        r.findPinVictims(r.m_nets[net], r.m_options.ripupParamA, r.m_options.ripupParamB, victims);
        ASSERT_FALSE(victims.empty());
        const auto designBefore = p.design();
        const auto chainsBefore = p.chains();
        const std::vector<Router::NetState> before = r.m_nets;
        if (starved)
            r.m_options.nodeLimit = 1;
        r.runPinClearPasses(p.progress);
        const std::vector<std::string> lines = repairLines("Pin-clearing pass 1: ");
        ASSERT_EQ(lines.size(), 1u);
        if (!starved) {
            EXPECT_NE(lines[0].find("1 of 1 failed nets improved"), std::string::npos) << lines[0];
            EXPECT_EQ(r.m_nets[net].failedPins, 0);
            for (size_t v : victims)
                EXPECT_EQ(r.m_nets[v].ripUps, before[v].ripUps + 1);
            continue;
        }
        EXPECT_NE(lines[0].find("0 of 1 failed nets improved (0 nets ripped up), 1 put back"), std::string::npos)
            << lines[0];
        EXPECT_EQ(p.design(), designBefore);
        EXPECT_EQ(p.chains(), chainsBefore);
        for (size_t i = 0; i < r.m_nets.size(); ++i) {
            const bool rerouted = i == net || std::count(victims.begin(), victims.end(), i) > 0;
            EXPECT_EQ(r.m_nets[i].failedPins, before[i].failedPins) << i;
            EXPECT_EQ(r.m_nets[i].ripUps, before[i].ripUps) << i;
            EXPECT_EQ(r.m_nets[i].failedRuns, before[i].failedRuns + (rerouted ? 1 : 0)) << i;
        }
    }
    messageLog log;
    PassRig p(40, 4, 1);
    p.clearFailures();
    p.r().runPinClearPasses(p.progress);
    EXPECT_TRUE(repairLines("Pin-clearing").empty());
}

// A pin-clearing pass that put every group it tried back ends the passes,
// with the failures left named: the next would try the same nets for
// nothing where no reroute frees the pins (searches starved here). A pass
// that passed a net over for want of metal near its pins (the next reaches
// further) is followed by the next; so is none after the last planned pass
// or once the repair time is up.
TEST(rtRepairPasses, pinClearingStopsAfterAPassThatImprovedNone)
{
    struct Case {
        const char* name;
        int passes;
        bool untried;   // a second failing net with metal near its pins only in pass 2
        bool timeUp;    // the repair time runs out in pass 1
        int stopAfter;  // 0: no stop line
    };
    const Case cases[] = {
        {"every group put back", 3, false, false, 1},
        {"one pass planned", 1, false, false, 0},
        {"a net passed over for want of victims", 3, true, false, 0},
        {"repair time up", 3, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messageLog log;
        PassRig p(80, 4, 1);
        Router& r = p.r();
        r.m_options.ripupPasses = c.passes;
        if (c.untried)
            r.m_options.ripupParamA = 1; // pass 1 reaches one pitch, pass 2 two
        const int64_t free = r.m_options.nodeLimit;
        const int firstPass = r.m_options.passParam + 1;
        p.clearFailures();
        std::vector<size_t> victims;
        size_t other = SIZE_MAX;
        if (c.untried) {
            // Other nets' metal within two pitches of its pins, none within one.
            other = repairMetalNear(p, 1, 2);
            ASSERT_NE(other, SIZE_MAX);
            p.fail(other);
        }
        // The starved net: metal within one pitch of its pins.
        const size_t net = repairMetalNear(p, 0, 1, other == SIZE_MAX ? p.routedNets(6)[3] : other);
        ASSERT_NE(net, SIZE_MAX);
        p.fail(net);
        if (c.untried) {
            Router::NetState probe = r.m_nets[other];
            r.findPinVictims(probe, 1, 100, victims);
            ASSERT_TRUE(victims.empty());
            r.findPinVictims(probe, 2, 100, victims);
            ASSERT_FALSE(victims.empty());
        }
        // The other net is listed first. Searches starve in pass 1 and run
        // free after.
        if (other != SIZE_MAX)
            r.m_nets[other].failedRuns = r.m_nets[net].failedRuns + 1;
        r.m_options.progress = [&](int pass, int, int) {
            r.m_options.nodeLimit = pass == firstPass ? 1 : free;
            if (c.timeUp && pass == firstPass)
                r.m_repairEnd = 1e-9;
            return true;
        };
        r.runPinClearPasses(p.progress);
        r.m_options.progress = nullptr;
        const std::vector<std::string> first = repairLines("Pin-clearing pass 1: ");
        ASSERT_EQ(first.size(), 1u);
        if (!c.untried) {
            EXPECT_NE(first[0].find("0 of 1 failed nets improved"), std::string::npos) << first[0];
            EXPECT_NE(first[0].find(", 1 put back"), std::string::npos) << first[0];
        }
        // Pass 2, where it runs, may stop the passes by itself.
        const std::vector<std::string> stop = repairLines("Pin-clearing passes stopped: pass 1 ");
        std::string all;
        for (const std::string& l : repairLines("Pin-clearing"))
            all += l + "\n";
        EXPECT_EQ(repairLines("Pin-clearing pass 2: ").size(), c.passes > 1 && !c.stopAfter && !c.timeUp ? 1u : 0u)
            << all;
        if (!c.stopAfter) {
            EXPECT_EQ(stop.size(), 0u);
            continue;
        }
        ASSERT_EQ(stop.size(), 1u);
        EXPECT_NE(stop[0].find("pass 1 improved none of 1 failed nets"), std::string::npos) << stop[0];
        EXPECT_TRUE(repairLines("Pin-clearing pass 2: ").empty());
    }
}

// Each pin-clearing pass reaches further from the failed pins than the one
// before: a pass that finds no other net's metal near enough to rip up, and
// so improves nothing, is followed by one that finds it and tries.
TEST(rtRepairPasses, pinClearingPassReachesFurtherThanTheLast)
{
    messageLog log;
    PassRig p(80, 4, 1);
    Router& r = p.r();
    r.m_options.ripupPasses = 2;
    r.m_options.ripupParamA = 1; // pass 1 reaches one pitch, pass 2 two
    p.clearFailures();
    // A net whose pins have other nets' metal within two pitches, none
    // within one.
    const size_t net = repairMetalNear(p, 1, 2);
    ASSERT_NE(net, SIZE_MAX);
    p.fail(net);
    r.runPinClearPasses(p.progress);
    const std::vector<std::string> first = repairLines("Pin-clearing pass 1: ");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NE(first[0].find("0 of 1 failed nets improved (0 nets ripped up), 0 put back"), std::string::npos)
        << first[0];
    const std::vector<std::string> second = repairLines("Pin-clearing pass 2: ");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_TRUE(second[0].find("1 of 1 failed nets improved") != std::string::npos ||
                second[0].find(", 1 put back") != std::string::npos)
        << second[0];
}

// A design rule group that clears its markers is kept; one that fails more
// connections is put back exactly; a group already clean is left alone; an
// empty marker store means one check and no pass.
TEST(rtRepairPasses, designRuleGroupsKeptOrPutBack)
{
    {
        messageLog log;
        PassRig p(40, 4, 1);
        p.clearFailures();
        p.r().m_options.flowParamQ = 2;
        p.r().runDesignRulePasses(p.progress);
        EXPECT_TRUE(repairLines("Design rule pass").empty());
        EXPECT_EQ(p.r().m_stats.drPasses, 0);
    }
    for (const bool starved : {false, true}) {
        SCOPED_TRACE(starved ? "searches starved" : "searches free");
        messageLog log;
        PassRig p(80, 9, 1);
        Router& r = p.r();
        r.m_options.flowParamQ = 1;
        r.m_options.checkShortsAndSpacing = true;
        const auto [a, b] = repairShorted(p);
        const auto designBefore = p.design();
        const std::vector<Router::NetState> before = r.m_nets;
        if (starved)
            r.m_options.nodeLimit = 1;
        r.runDesignRulePasses(p.progress);
        EXPECT_FALSE(r.m_useHistory);
        EXPECT_EQ(r.m_stats.drPasses, 1);
        const std::vector<std::string> lines = repairLines("Design rule pass 1: ");
        ASSERT_EQ(lines.size(), 1u);
        // Both nets of the short are candidates; the first one's group takes
        // the other along, whose own group then finds nothing to mend.
        EXPECT_GE(r.m_nets[a].failedRuns, before[a].failedRuns + 1);
        if (!starved) {
            EXPECT_EQ(lines[0].rfind("Design rule pass 1: 1 of 2 nets with violations improved, 0 put back;", 0), 0u)
                << lines[0];
            EXPECT_EQ(r.m_stats.markersByKind[3], 0);
            continue;
        }
        EXPECT_EQ(lines[0].rfind("Design rule pass 1: 0 of 2 nets with violations improved, ", 0), 0u) << lines[0];
        EXPECT_EQ(p.design(), designBefore);
        EXPECT_GT(r.m_stats.markersByKind[3], 0);
        for (size_t i = 0; i < r.m_nets.size(); ++i)
            EXPECT_EQ(r.m_nets[i].failedPins, before[i].failedPins) << i;
    }
}

// The repair passes in the driver's order leave the same routing, the same
// records and the same markers on one thread and on eight.
TEST(rtRepairPasses, sameOnOneAndEightThreads)
{
    messageLog log;
    PassRig one(120, 11, 1);
    PassRig eight(120, 11, 8);
    for (PassRig* p : {&one, &eight}) {
        Router::Options& o = p->r().m_options;
        o.passSoftWeight = 2.0;
        o.checkShortsAndSpacing = true;
        o.flowFlagI = false;
        o.ripupParamD = 2;
        o.flowParamQ = 2;
        repairShorted(*p);
        const std::vector<size_t> routed = p->routedNets(17);
        p->fail(routed[3], 2 * p->r().maxPitch());
        p->fail(routed[5], 2 * p->r().maxPitch());
        p->r().runSoftPasses(p->progress);
        p->r().ripupPass(p->progress, 1, false);
        p->r().runRegionPasses(p->progress);
        p->r().runPinClearPasses(p->progress);
        p->r().runDesignRulePasses(p->progress);
    }
    repairSameRouting(one.r(), eight.r());
    ASSERT_EQ(one.r().m_markers.size(), eight.r().m_markers.size());
    for (size_t k = 0; k < one.r().m_markers.size(); ++k) {
        const rtMarker &x = one.r().m_markers[k], &y = eight.r().m_markers[k];
        EXPECT_EQ(std::tie(x.type, x.layer, x.box), std::tie(y.type, y.layer, y.box)) << k;
    }
    EXPECT_GT(one.r().m_stats.ripUps, 0);
}
