// Search-and-repair design check: opens against an independent union-find of
// the design's metal, incremental checks against whole ones after changes,
// the open gaps' order, the summary line, and instance pins placed with
// their whole placement.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>

#include "db_CellView.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Shape.h"
#include "rtPinAccess.h"
#include "rtTrClip.h"
#include "rtTrDesignCheck.h"
#include "rtUtils.h"
#include "rt_connectivity.h"
#include "rt_trdesign.h"

namespace {

std::vector<std::string> openNames(const rtDetailRouter& r)
{
    std::vector<std::string> out;
    for (const cdb::net* n : r.m_trNets)
        out.emplace_back(n->name());
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::tuple<int, int, int, int, int, int, std::vector<std::string>>> markerKeys(
    const std::vector<rtMarker>& v)
{
    std::vector<std::tuple<int, int, int, int, int, int, std::vector<std::string>>> out;
    for (const rtMarker& m : v) {
        std::vector<std::string> nets;
        for (const cdb::net* n : m.nets)
            nets.emplace_back(n ? n->name() : "-");
        out.emplace_back(m.type, m.layer, m.box.x1, m.box.y1, m.box.x2, m.box.y2, nets);
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

// On generated designs with nets left unfinished, the open nets are exactly
// those whose pins a union-find over the design's routing and pin shapes
// (touching shapes per layer, via instances joining layers) leaves apart;
// every open net has a gap, the gaps come sorted by name, and a net with
// fewer than two pins is never open.
TEST(rtTrDesignCheck, opensEqualAUnionFindOfTheMetal)
{
    for (unsigned seed : {2u, 5u}) {
        SCOPED_TRACE(seed);
        rtTrRouted t;
        rtTrRoute(t, "trCheckOpens", 40, seed, 4);
        rtDetailRouter& r = *t.r;
        r.trDesignCheck("before", nullptr, nullptr);
        std::vector<std::string> expected;
        for (const rtDetailRouter::NetState& ns : r.m_nets)
            if (ns.net && rtTrOpenByUnionFind(t.d.top, t.d.tech, ns.net))
                expected.emplace_back(ns.net->name());
        std::sort(expected.begin(), expected.end());
        EXPECT_GT(expected.size(), 2u);
        EXPECT_EQ(openNames(r), expected);
        const auto& gaps = r.m_trLists.openGaps;
        EXPECT_EQ(gaps.size(), expected.size());
        for (size_t i = 1; i < gaps.size(); ++i)
            EXPECT_LE(std::strcmp(gaps[i - 1].first->name(), gaps[i].first->name()), 0);
        for (const rtDetailRouter::NetState& ns : r.m_nets) {
            const bool open = r.m_trNets.count(ns.net) > 0;
            EXPECT_EQ(ns.failedPins > 0, open) << ns.net->name();
            EXPECT_LE(ns.failedTerminals.size(), ns.terminals.size());
        }
        EXPECT_EQ(r.m_trCounts[0], 0);
        ASSERT_EQ(r.m_trLists.layerWire.size(), t.d.tech.m_layers.size());
        int64_t wire = 0;
        for (int64_t w : r.m_trLists.layerWire)
            wire += w;
        int64_t netWire = 0;
        for (const rtDetailRouter::NetState& ns : r.m_nets)
            netWire += ns.wireLength;
        EXPECT_EQ(wire, netWire);
        EXPECT_GT(wire, 0);
    }
}

// After random changes (routing objects of some nets deleted, rectangles
// added) an incremental check over the changed areas and nets finds the
// markers, opens and counts a whole check finds.
TEST(rtTrDesignCheck, incrementalEqualsWholeAfterChanges)
{
    rtTrRouted t;
    rtTrRoute(t, "trCheckInc", 40, 3, 5);
    rtDetailRouter& r = *t.r;
    r.m_options.checkShortsAndSpacing = true;
    r.trDesignCheck("before", nullptr, nullptr);
    std::mt19937 rng(11);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::vector<cdb::Rect> areas;
        std::unordered_set<const cdb::net*> nets;
        for (int change = 0; change < 4; ++change) {
            rtDetailRouter::NetState& ns = r.m_nets[rng() % r.m_nets.size()];
            if (!ns.net->shapes())
                continue;
            std::vector<cdb::dbObj*> objs;
            for (cdb::dbObj* o : *ns.net->shapes())
                if (trRoutingObject(o, ns.net))
                    objs.push_back(o);
            if (objs.empty())
                continue;
            cdb::dbObj* victim = objs[rng() % objs.size()];
            const cdb::Rect b = victim->bBox();
            areas.push_back(b);
            nets.insert(ns.net);
            if (change % 2 == 0) {
                t.d.top->dbDeleteObj(victim, true, true);
            } else {
                // A square of another net over it: a short.
                rtDetailRouter::NetState& other = r.m_nets[(size_t(&ns - &r.m_nets[0]) + 1) % r.m_nets.size()];
                const cdb::Rect sq(b.x1, b.y1, b.x1 + 150, b.y1 + 150);
                cdb::rectangle* made = t.d.top->dbCreateRect(sq, victim->layer() == 4093 ? t.d.tech.m_layers[1].m_num
                                                                                           : victim->layer(),
                                                             true);
                ASSERT_NE(made, nullptr);
                made->setNet(other.net, false);
                nets.insert(other.net);
                areas.back().unionWith(sq);
            }
        }
        r.trDesignCheck("pass", &areas, &nets);
        EXPECT_EQ(r.m_trCounts[0], 1);
        const auto incMarkers = markerKeys(r.m_trMarkers);
        const auto incOpens = openNames(r);
        const auto incGaps = r.m_trLists.openGaps;
        std::vector<int64_t> incWire;
        for (const auto& ns : r.m_nets)
            incWire.push_back(ns.wireLength);
        r.trDesignCheck("whole", nullptr, nullptr);
        EXPECT_EQ(incMarkers, markerKeys(r.m_trMarkers));
        EXPECT_EQ(incOpens, openNames(r));
        EXPECT_EQ(incGaps, r.m_trLists.openGaps);
        std::vector<int64_t> wholeWire;
        for (const auto& ns : r.m_nets)
            wholeWire.push_back(ns.wireLength);
        EXPECT_EQ(incWire, wholeWire);
        EXPECT_EQ(r.m_trList.size(), r.m_trMarkers.size());
        EXPECT_FALSE(r.m_trMarkers.empty());
    }
    // An empty change list keeps every marker and every open net.
    const auto before = markerKeys(r.m_trMarkers);
    const auto opens = openNames(r);
    const std::vector<cdb::Rect> none;
    const std::unordered_set<const cdb::net*> noNets;
    r.trDesignCheck("pass", &none, &noNets);
    EXPECT_EQ(markerKeys(r.m_trMarkers), before);
    EXPECT_EQ(openNames(r), opens);
}

// The summary line, with the open nets named in order, and the incremental
// form counting the open set.
TEST(rtTrDesignCheck, summaryLine)
{
    rtTrRouted t;
    rtTrRoute(t, "trCheckLine", 20, 4, 3);
    rtDetailRouter& r = *t.r;
    r.m_options.profile = true;
    messageLog log;
    const size_t n = r.trDesignCheck("before", nullptr, nullptr);
    std::string names;
    for (const std::string& s : openNames(r))
        if (names.size() < 1000)
            names += " " + s;
    std::vector<std::string> sorted = openNames(r);
    if (sorted.size() > 10)
        sorted.resize(10);
    std::string list;
    for (const std::string& s : sorted)
        list += " " + s;
    int by[5] = {};
    for (const rtMarker& m : r.m_trMarkers)
        ++by[m.type];
    int64_t vias = 0, wire = 0;
    for (const auto& ns : r.m_nets) {
        vias += ns.viaCount;
        wire += ns.wireLength;
    }
    char head[512];
    std::snprintf(head, sizeof head,
                  "Detail route check (before): %zu markers: short %d spacing %d table %d eol %d area %d; %zu open (%s )"
                  "; vias %lld, wire %lld; checked in ",
                  n, by[3], by[4], by[2], by[1], by[0], r.m_trNets.size(), list.c_str(), (long long)vias,
                  (long long)wire);
    ASSERT_FALSE(r.m_trNets.empty());
    // Long lines reach the log wrapped: put them together again.
    std::string text = log.all();
    for (size_t at; (at = text.find("\n    ")) != std::string::npos;)
        text.replace(at, 5, " ");
    EXPECT_NE(text.find(head), std::string::npos) << text << "\nwanted: " << head;
    const size_t at = text.find(head);
    ASSERT_NE(at, std::string::npos);
    double seconds = -1;
    char tail[8] = {};
    EXPECT_EQ(std::sscanf(text.c_str() + at + std::strlen(head), "%lf %2s", &seconds, tail), 2);
    EXPECT_STREQ(tail, "s");
    log.clear();
    const std::vector<cdb::Rect> none;
    const std::unordered_set<const cdb::net*> noNets;
    r.trDesignCheck("pass 1", &none, &noNets);
    char inc[128];
    std::snprintf(inc, sizeof inc, "; %zu open; vias ", r.m_trNets.size());
    text = log.all();
    for (size_t at; (at = text.find("\n    ")) != std::string::npos;)
        text.replace(at, 5, " ");
    EXPECT_NE(text.find(inc), std::string::npos) << text;
    EXPECT_NE(text.find("checked (where changed) in "), std::string::npos) << text;
}

// Instance pins of magnified and turned instances are placed with the
// instance's whole placement, as the checker and the pin access place them:
// placing them by origin and orientation alone would put a magnified pin
// elsewhere.
TEST(rtTrDesignCheck, instancePinsPlacedWithTheirWholePlacement)
{
    rtTrRouted t;
    rtTrRoute(t, "trCheckMag", 30, 1, 0);
    int magnifiedPins = 0;
    for (const rtDetailRouter::NetState& ns : t.r->m_nets) {
        std::vector<rtTrElem> elems;
        int groups = 0;
        trNetPinElems(t.d.tech, ns.net, elems, groups);
        std::vector<rtTrElem> expected;
        int g = 0;
        if (ns.net->instPins())
            for (const cdb::instPin* ip : *ns.net->instPins()) {
                if (!ip->masterPin() || !ip->masterPin()->ports())
                    continue;
                if ((ip->m_flags & cdb::instPin::specialBit) && ns.net->isSpecial())
                    continue;
                const cdb::inst* in = ip->getInst();
                const cdb::transform whole = rtPinAccess::placementOf(in);
                const cdb::transform plain(in->orient(), 1.0, in->origin());
                bool any = false;
                for (const cdb::shape* s : *ip->masterPin()->ports()) {
                    const int z = t.d.tech.layerIndex(s->layer());
                    if (z < 0)
                        continue;
                    expected.push_back({z, rtPlaceRect(s->bBox(), whole), g});
                    if (!(rtPlaceRect(s->bBox(), plain) == expected.back().box))
                        ++magnifiedPins;
                    any = true;
                }
                g += any;
            }
        ASSERT_GE(elems.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(elems[i].box, expected[i].box) << ns.net->name() << " " << i;
            EXPECT_EQ(elems[i].layer, expected[i].layer);
            EXPECT_EQ(elems[i].group, expected[i].group);
        }
    }
    EXPECT_GT(magnifiedPins, 0);
}

// The open test of one net's metal: shapes sharing only an edge or a corner
// join; shapes on different layers join only through a via's group; the
// main part is the one of the most pins; a terminal off every pin shape is
// not listed.
TEST(rtTrDesignCheck, openTestOfOneNet)
{
    using R = cdb::Rect;
    // Pins 0, 1, 2; routing element 3 meets pin 0 at the corner (10, 10) and
    // pin 1 at the corner (100, 10); pin 2 lies over pin 1 on another layer
    // and stays apart.
    std::vector<rtTrElem> elems = {{0, R(0, 0, 10, 10), 0},   {0, R(100, 0, 110, 10), 1}, {1, R(100, 0, 110, 10), 2},
                                   {0, R(10, 10, 100, 20), 3}, {0, R(100, 20, 110, 30), 4}};
    const std::vector<std::pair<int, cdb::Point>> terms = {{0, {5, 5}}, {0, {105, 5}}, {1, {105, 5}}, {3, {0, 0}}};
    rtTrOpenResult res = trOpenCheck(elems, 3, 5, terms);
    EXPECT_TRUE(res.open);
    EXPECT_EQ(res.failedPins, 1);
    EXPECT_EQ(res.failedTerminals, std::vector<size_t>{2});
    EXPECT_TRUE(res.hasGap);
    // A via's two pads in one group join the layers.
    std::vector<rtTrElem> joined = elems;
    joined.push_back({0, R(100, 0, 110, 10), 5});
    joined.push_back({1, R(100, 0, 110, 10), 5});
    EXPECT_FALSE(trOpenCheck(joined, 3, 6, terms).open);
    // One pin: never open.
    std::vector<rtTrElem> single = {{0, R(0, 0, 10, 10), 0}, {1, R(50, 50, 60, 60), 1}};
    EXPECT_FALSE(trOpenCheck(single, 1, 2, terms).open);
}
