// Search-and-repair clip work and passes: the dense and put-back rules,
// quiet clips skipped, gap clips written back, the finish's counts from the
// failed-pin counts, and whole passes on generated designs: the same result
// on one and on eight threads, final shorts and spacing as the brute-force
// check finds them, and every net not open joined.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "db_CellView.h"
#include "db_Net.h"
#include "rtDetailRouter.h"
#include "rtTrClip.h"
#include "rtTrClipPins.h"
#include "rtTrClipWork.h"
#include "rtTrEngine.h"
#include "rt_checkbrute.h"
#include "rt_trdesign.h"

namespace {

using cdb::Rect;
using Router = rtDetailRouter;

Router::TrClip trClipAt(const Rect& box, int iteration, bool ripAll, bool early)
{
    Router::TrClip c;
    c.box = box;
    c.iteration = iteration;
    c.ripAll = ripAll;
    c.early = early;
    c.rounds = 8;
    c.drcCost = 16;
    c.markerCost = 32;
    return c;
}

// Everything a pass leaves that must not depend on the threads.
struct EngineResult {
    std::vector<std::tuple<std::string, int, int, int, int, int, int>> objects;
    std::vector<std::tuple<int, int, int, int, int, int>> markers;
    std::vector<std::string> opens;
    int vias = 0;
    int64_t wire = 0;
    int netsFailed = 0;
    int connectionsFailed = 0;
    int passes = 0;
    size_t startOpens = 0;

    bool operator==(const EngineResult& o) const
    {
        return objects == o.objects && markers == o.markers && opens == o.opens && vias == o.vias && wire == o.wire
               && netsFailed == o.netsFailed && connectionsFailed == o.connectionsFailed && passes == o.passes;
    }
};

EngineResult runEngine(int threads, rtTrRouted& t)
{
    rtTrRoute(t, "trEngine", 30, 6, 4, threads);
    Router& r = *t.r;
    r.m_options.checkShortsAndSpacing = true;
    r.m_options.useTrEngine = true;
    messageLog quiet;
    EngineResult e;
    r.trDesignCheck("start", nullptr, nullptr);
    e.startOpens = r.m_trNets.size();
    r.trEnginePass();
    r.trPatchArea(nullptr, nullptr);
    r.trFinish();
    for (const Router::NetState& ns : r.m_nets)
        if (ns.net->shapes())
            for (const cdb::dbObj* o : *ns.net->shapes()) {
                const Rect b = o->bBox();
                e.objects.emplace_back(ns.net->name(), o->objType(), o->layer(), b.x1, b.y1, b.x2, b.y2);
            }
    std::sort(e.objects.begin(), e.objects.end());
    for (const rtMarker& m : r.m_markers)
        e.markers.emplace_back(m.type, m.layer, m.box.x1, m.box.y1, m.box.x2, m.box.y2);
    std::sort(e.markers.begin(), e.markers.end());
    for (const cdb::net* n : r.m_trNets)
        e.opens.emplace_back(n->name());
    std::sort(e.opens.begin(), e.opens.end());
    e.vias = r.m_stats.vias;
    e.wire = r.m_stats.wireLength;
    e.netsFailed = r.m_stats.netsFailed;
    e.connectionsFailed = r.m_stats.connectionsFailed;
    e.passes = r.m_trCounts[2];
    return e;
}

} // namespace

// The put-back rule with the default factor 5: a rip-up-all clip of
// iteration 1 with no marker before keeps up to 5; with 3 before it is put
// back only above 15; a by-markers clip keeps an equal count and is put back
// with one more; a dense clip keeps only what does not grow; a gap clip is
// never put back.
TEST(rtTrClipWork, putBackTable)
{
    const rtTrWorkSettings s;
    struct Case {
        int iteration;
        bool ripAll, dense, gap;
        int before, after;
        bool putBack;
    };
    static cdb::net* const someNet = reinterpret_cast<cdb::net*>(uintptr_t(64));
    for (const Case& k : {Case{1, true, false, false, 0, 5, false}, Case{1, true, false, false, 0, 6, true},
                          Case{3, true, false, false, 3, 15, false}, Case{3, true, false, false, 3, 16, true},
                          Case{3, true, false, false, 0, 1, true}, Case{3, false, false, false, 4, 4, false},
                          Case{3, false, false, false, 4, 5, true}, Case{3, true, true, false, 4, 4, false},
                          Case{3, true, true, false, 4, 5, true}, Case{1, false, false, true, 0, 9, false}}) {
        Router::TrClip c = trClipAt(Rect(0, 0, 10, 10), k.iteration, k.ripAll, false);
        c.dense = k.dense;
        c.gapNet = k.gap ? someNet : nullptr;
        c.markersBefore = k.before;
        c.markersAfter = k.after;
        EXPECT_EQ(trPutBack(c, s), k.putBack) << k.iteration << " " << k.ripAll << " " << k.before << "->" << k.after;
        c.gapNet = nullptr;
    }
}

// Twenty repair areas in the check box make an early by-markers clip dense
// (rip-up all, rounds 3, costs 8 and 8, guided) and a rip-up-all clip a
// by-markers one; nineteen, iteration 2 or a later pass's by-markers clip
// leave the clip alone.
TEST(rtTrClipWork, denseRule)
{
    const rtTrWorkSettings s;
    const Rect box(1000, 1000, 2000, 2000);
    std::vector<Rect> areas;
    for (int i = 0; i < 20; ++i)
        areas.push_back(Rect(600 + 10 * i, 600, 620 + 10 * i, 620));
    Router::TrClip early = trClipAt(box, 3, false, true);
    EXPECT_TRUE(trDenseRule(early, areas, s));
    EXPECT_TRUE(early.dense && early.ripAll && early.guided);
    EXPECT_EQ(std::make_tuple(early.rounds, early.drcCost, early.markerCost), std::make_tuple(3, 8, 8));
    Router::TrClip all = trClipAt(box, 17, true, false);
    EXPECT_TRUE(trDenseRule(all, areas, s));
    EXPECT_FALSE(all.ripAll || all.dense);
    const std::vector<Rect> nineteen(areas.begin(), areas.end() - 1);
    using Row = std::tuple<int, bool, bool, const std::vector<Rect>*>;
    for (auto [iteration, ripAll, isEarly, list] :
         {Row(3, false, true, &nineteen), Row(2, false, true, &areas), Row(5, false, false, &areas)}) {
        Router::TrClip c = trClipAt(box, iteration, ripAll, isEarly);
        EXPECT_FALSE(trDenseRule(c, *list, s)) << iteration;
        EXPECT_FALSE(c.dense);
        EXPECT_EQ(c.rounds, 8);
    }
}

// From iteration 2 a clip with no repair area near it is skipped, also in a
// rip-up-all pass; a clip of iteration 1 is worked; a gap clip counts no
// markers and is written back; the clip work leaves the design as it was.
TEST(rtTrClipWork, quietClipsSkippedAndGapClipsWritten)
{
    rtTrRouted t;
    rtTrRoute(t, "trClipWork", 20, 3, 3);
    Router& r = *t.r;
    messageLog quiet;
    r.trDesignCheck("before", nullptr, nullptr);
    r.m_trList.clear();
    const Rect die = t.d.top->bBox();
    const Rect box(die.x1, die.y1, die.x1 + (die.x2 - die.x1) / 3, die.y1 + (die.y2 - die.y1) / 3);
    auto count = [&] {
        size_t n = 0;
        for (const Router::NetState& ns : r.m_nets)
            if (ns.net->shapes())
                for (const cdb::dbObj* o : *ns.net->shapes())
                    n += o != nullptr;
        return n;
    };
    const size_t objects = count();
    for (bool ripAll : {false, true}) {
        Router::TrClip c = trClipAt(box, 2, ripAll, true);
        r.trClipWork(c);
        EXPECT_TRUE(c.skipped);
        EXPECT_TRUE(c.routes.empty());
    }
    Router::TrClip first = trClipAt(box, 1, true, true);
    r.trClipWork(first);
    EXPECT_FALSE(first.skipped);
    EXPECT_GT(first.gridNodes, 0);
    ASSERT_FALSE(r.m_trLists.openGaps.empty());
    const auto& [net, gapBox] = r.m_trLists.openGaps[0];
    Router::TrClip gap = trClipAt(Rect(gapBox.x1 - 400, gapBox.y1 - 400, gapBox.x2 + 400, gapBox.y2 + 400), 1, false,
                                  false);
    gap.gapNet = const_cast<cdb::net*>(net);
    gap.guided = true;
    r.trClipWork(gap);
    EXPECT_FALSE(gap.skipped);
    EXPECT_EQ(gap.markersBefore, 0);
    EXPECT_EQ(gap.markersAfter, 0);
    EXPECT_FALSE(gap.putBack);
    EXPECT_EQ(count(), objects);
}

// In a batch a clip walks only the open nets whose pins or access points
// come near it (their reach boxes made once): every clip of a grid over a
// design with open nets works out exactly as when it walks every open net.
TEST(rtTrClipWork, openNetReachChangesNoClip)
{
    rtTrRouted t;
    rtTrRoute(t, "trClipReach", 24, 5, 3);
    Router& r = *t.r;
    messageLog quiet;
    r.trDesignCheck("before", nullptr, nullptr);
    ASSERT_GE(r.m_trNets.size(), 3u);
    r.m_trOpenSet = std::set<const cdb::net*>(r.m_trNets.begin(), r.m_trNets.end());
    r.m_trOpenReach.clear();
    for (size_t i = 0; i < r.m_nets.size(); ++i)
        if (r.m_trNets.count(r.m_nets[i].net))
            r.m_trOpenReach.emplace_back(i, rtTrPinReach(*r.m_tech, &r.m_pinAccess, r.m_nets[i].net));
    using Digest = std::vector<std::tuple<std::string, int, int, int, int, int, int>>;
    auto digest = [&](const Router::TrClip& c) {
        Digest d;
        d.emplace_back("counts", c.markersBefore, c.markersAfter, c.gridNodes, int(c.stubs.size()), c.putBack,
                       c.skipped);
        for (const Router::TrClip::NetRoute& n : c.routes) {
            for (const rtTrGrid::Seg& s : n.segs)
                d.emplace_back(n.net->name(), s.z, s.x1, s.y1, s.x2, s.y2, s.halfWidth);
            for (const rtTrGrid::Via& v : n.vias)
                d.emplace_back(n.net->name(), v.z, v.x, v.y, -1, -1, -1);
            for (const auto& [z, b] : n.patches)
                d.emplace_back(n.net->name(), z, b.x1, b.y1, b.x2, b.y2, -2);
        }
        return d;
    };
    const Rect die = t.d.top->bBox();
    const int cw = (die.x2 - die.x1) / 4, ch = (die.y2 - die.y1) / 4;
    int skippedNets = 0, withOpenPins = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            const Rect box(die.x1 + i * cw, die.y1 + j * ch, die.x1 + (i + 1) * cw, die.y1 + (j + 1) * ch);
            Router::TrClip whole = trClipAt(box, 1, true, true);
            r.m_trOpenReachMade = false;
            r.trClipWork(whole);
            Router::TrClip near = trClipAt(box, 1, true, true);
            r.m_trOpenReachMade = true;
            r.trClipWork(near);
            r.m_trOpenReachMade = false;
            EXPECT_EQ(digest(whole), digest(near)) << "clip " << i << "," << j;
            const Rect halo(box.x1 - 2000, box.y1 - 2000, box.x2 + 2000, box.y2 + 2000);
            for (const auto& [k, reach] : r.m_trOpenReach) {
                const bool touches = reach.x1 <= halo.x2 && halo.x1 <= reach.x2 && reach.y1 <= halo.y2
                                     && halo.y1 <= reach.y2;
                skippedNets += !touches;
                withOpenPins += touches;
            }
        }
    // Both kinds of open net were met: the filter left some out and kept
    // others.
    EXPECT_GT(skippedNets, 0);
    EXPECT_GT(withOpenPins, 0);
}

// The finish counts failed nets and terminals from the failed-pin counts:
// an open net whose failed terminals are not listed still counts as failed.
TEST(rtTrEngine, finishCountsFromFailedPins)
{
    rtTrRouted t;
    rtTrRoute(t, "trFinish", 12, 2, 0);
    Router& r = *t.r;
    messageLog quiet;
    r.trDesignCheck("before", nullptr, nullptr);
    for (Router::NetState& ns : r.m_nets) {
        ns.failedPins = 0;
        ns.failedTerminals.clear();
    }
    r.m_nets[1].failedPins = 2;
    r.m_nets[3].failedPins = 1;
    r.m_nets[3].failedTerminals.push_back(r.m_nets[3].terminals[0]);
    r.trFinish();
    EXPECT_EQ(r.m_stats.netsFailed, 2);
    EXPECT_EQ(r.m_stats.connectionsFailed, 3);
    EXPECT_EQ(r.m_stats.netsRouted, int(r.m_nets.size()) - 2);
    EXPECT_EQ(r.m_stats.markerTotal, int(r.m_trMarkers.size()));
    EXPECT_TRUE(r.m_passState.storeCurrent);
    ASSERT_EQ(r.m_stats.layerUse.size(), t.d.tech.m_layers.size());
    for (size_t z = 0; z < t.d.tech.m_layers.size(); ++z)
        EXPECT_EQ(r.m_stats.layerUse[z].wireLength, r.m_trLists.layerWire[z]);
    EXPECT_EQ(rtTrPassDoneHook, nullptr);
}

// Two passes on a generated design with open nets give the same design,
// markers, open nets and statistics on one thread and on eight; the final
// shorts and spacing are the brute-force check's, and every net the check
// does not find open has its pins joined in the design.
TEST(rtTrEngine, passesAreThreadIndependentAndSound)
{
    // From iteration 1: a rip-up-all pass runs even without violations.
    setenv("ZEVOZEDAR_TRPASS_PASSES", "2", 1);
    setenv("ZEVOZEDAR_TRPASS_FIRSTITER", "1", 1);
    rtTrRouted one, many;
    const EngineResult a = runEngine(1, one);
    const EngineResult b = runEngine(8, many);
    unsetenv("ZEVOZEDAR_TRPASS_PASSES");
    unsetenv("ZEVOZEDAR_TRPASS_FIRSTITER");
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.objects.size(), b.objects.size());
    EXPECT_EQ(a.markers, b.markers);
    EXPECT_EQ(a.opens, b.opens);
    EXPECT_GE(a.passes, 1);
    EXPECT_GT(a.startOpens, 0u);
    EXPECT_LT(a.opens.size(), a.startOpens) << "gap clips joined open nets";
    Router& r = *one.r;
    std::vector<cdb::net*> nets;
    for (const Router::NetState& ns : r.m_nets)
        nets.push_back(ns.net);
    r.trDesignCheck("final", nullptr, nullptr);
    auto keys = [](const std::vector<rtMarker>& v) {
        std::vector<std::tuple<int, int, int, int, int, int, std::vector<cdb::net*>>> out;
        for (const rtMarker& m : v)
            out.emplace_back(m.type, m.layer, m.box.x1, m.box.y1, m.box.x2, m.box.y2, m.nets);
        return out;
    };
    // Between two nets' routing (the brute force leaves pins out).
    std::vector<rtMarker> twoNets;
    for (const rtMarker& m : rtBruteOfTypes(r.m_trMarkers, {3, 4}))
        if (m.nets.size() == 2 && m.nets[0] && m.nets[1])
            twoNets.push_back(m);
    EXPECT_EQ(keys(twoNets),
              keys(rtBruteShortsAndSpacing(one.d.tech, rtBruteShapes(one.d.tech, nets))));
    for (const Router::NetState& ns : r.m_nets) {
        if (!r.m_trNets.count(ns.net)) {
            EXPECT_FALSE(rtTrOpenByUnionFind(one.d.top, one.d.tech, ns.net)) << ns.net->name();
        }
    }
}
