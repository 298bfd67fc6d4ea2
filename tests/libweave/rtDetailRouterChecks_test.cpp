// The design check pass: full, changed-net and worker-list modes on a routed
// generated design, the mode choice's edge cases, the outside minimum-area
// hook, a failed check and the summary texts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "db_Net.h"
#include "rtCheckPass.h"
#include "rtCheckRules.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtMessages.h"
#include "rtNetGeometry.h"
#include "rt_child.h"
#include "rt_detailroute.h"

namespace {

using cdb::Rect;
using Router = rtDetailRouter;
using Key = std::tuple<int, int, int, int, int, int>;

std::multiset<Key> keysOf(const std::vector<rtMarker>& ms, bool sameSideKinds)
{
    std::multiset<Key> k;
    for (const rtMarker& m : ms)
        if (!sameSideKinds || m.type == 0 || m.type == 3 || m.type == 4)
            k.insert({m.type, m.layer, m.box.x1, m.box.y1, m.box.x2, m.box.y2});
    return k;
}

// A routed generated design with minimum areas, shorts and spacing checked.
struct CheckedDesign {
    rtDetailDesign d;
    std::unique_ptr<Router> r;
    messageLog quiet;

    explicit CheckedDesign(unsigned seed, int nets = 24)
    {
        rtDetailDesignSpec spec;
        spec.nets = nets;
        spec.seed = seed;
        rtMakeDetailDesign(d, rtRoutedLibName("rtChecks").c_str(), spec);
        r = std::make_unique<Router>(d.top, d.tech, &d.routeDb);
        r->m_options.profile = false;
        r->m_options.threads = 2;
        r->m_options.checkShortsAndSpacing = true;
        rtRouteAllNets(*r, d.tech, 3.0);
    }

    std::vector<rtMarker> fullCheck() const
    {
        std::vector<rtMarker> out;
        const Router::Options& o = r->m_options;
        rtCheckRules(d.top, d.tech, true, true, o.spacingTables && o.checkTables, out, o.routeSpecialNets, nullptr,
                     nullptr, 2, o.checkWideMetal, o.checkShortsAndSpacing, o.checkOwnEnds ? 2 : 0);
        return out;
    }

    // The box of the net's committed routing, grown by g.
    Rect routedBox(const Router::NetState& ns, int g) const
    {
        rtGridShapes s;
        for (const Router::Piece& p : ns.pieces)
            rtPathShapes(d.tech, p.path, nullptr, s);
        Rect b(0, 0, -1, -1);
        bool any = false;
        for (const rtGridShapes::Metal& m : s.metal) {
            if (!any)
                b = m.box;
            b.x1 = std::min(b.x1, m.box.x1), b.y1 = std::min(b.y1, m.box.y1);
            b.x2 = std::max(b.x2, m.box.x2), b.y2 = std::max(b.y2, m.box.y2);
            any = true;
        }
        return any ? Rect(b.x1 - g, b.y1 - g, b.x2 + g, b.y2 + g) : Rect(0, 0, -1, -1);
    }
};

} // namespace

// After random nets are ripped up or rerouted, the changed-net mode and the
// worker-list mode (lists from area checks of the changed nets' boxes) give
// the minimum-area, short and spacing markers of a full check.
TEST(rtDesignChecks, incrementalModesMatchAFullCheck)
{
    for (unsigned seed : {2u, 5u}) {
        SCOPED_TRACE(seed);
        CheckedDesign c(seed);
        Router& r = *c.r;
        r.runChecks(false);
        ASSERT_TRUE(r.m_passState.storeCurrent);
        EXPECT_EQ(keysOf(r.m_markers, false), keysOf(c.fullCheck(), false));
        EXPECT_GT(r.m_stats.markersByKind[0], 0);
        const std::vector<rtMarker> before = r.m_markers;

        std::mt19937 rng(seed);
        std::vector<size_t> changed;
        std::vector<Rect> boxes;
        const int margin = 6 * r.maxPitch();
        for (size_t i = 0; i < r.m_nets.size(); ++i) {
            Router::NetState& ns = r.m_nets[i];
            if (ns.pieces.empty() || rng() % 4 != 0)
                continue;
            const Rect old = c.routedBox(ns, margin);
            r.ripup(ns);
            if (rng() % 2)
                rtRouteNetTerminals(r, ns);
            changed.push_back(i);
            boxes.push_back(old);
            if (!ns.pieces.empty())
                boxes.push_back(c.routedBox(ns, margin));
        }
        ASSERT_GE(changed.size(), 3u);
        const std::vector<rtMarker> full = c.fullCheck();

        // Changed-net mode.
        r.m_options.incrementalCheck = true;
        r.m_changedNets.insert(changed.begin(), changed.end());
        r.runChecks(true);
        EXPECT_TRUE(r.m_changedNets.empty());
        EXPECT_EQ(keysOf(r.m_markers, true), keysOf(full, true));

        // Worker-list mode from the store before the changes.
        r.m_markers = before;
        r.m_options.snapshotChecks = true;
        std::vector<const cdb::net*> all;
        for (const Router::NetState& ns : r.m_nets)
            all.push_back(ns.net);
        for (const Rect& b : boxes) {
            Router::StoreUpdate u;
            u.box = b;
            u.nets = all;
            const Router::Options& o = r.m_options;
            rtCheckRules(c.d.top, c.d.tech, true, true, o.spacingTables && o.checkTables, u.markers,
                         o.routeSpecialNets, nullptr, &b, 2, o.checkWideMetal, o.checkShortsAndSpacing, 2);
            r.m_storeUpdates.push_back(std::move(u));
        }
        r.m_recheckNets.insert(changed.front());
        r.runChecks(true);
        EXPECT_TRUE(r.m_storeUpdates.empty());
        EXPECT_TRUE(r.m_recheckNets.empty());
        EXPECT_EQ(keysOf(r.m_markers, true), keysOf(full, true));

        // Lists of boxes and nets only: their markers are found by area
        // checks of the boxes.
        r.m_markers = before;
        r.m_options.storeCheckMode = 2;
        for (const Rect& b : boxes) {
            Router::StoreUpdate u;
            u.box = b;
            for (size_t i : changed)
                u.nets.push_back(r.m_nets[i].net);
            r.m_storeUpdates.push_back(std::move(u));
        }
        r.runChecks(true);
        EXPECT_TRUE(r.m_storeUpdates.empty());
        EXPECT_EQ(keysOf(r.m_markers, true), keysOf(full, true));
        r.m_options.storeCheckMode = 0;
    }
}

// The mode choice and the kept markers, one case each.
TEST(rtDesignChecks, modeEdgeCases)
{
    CheckedDesign c(3, 16);
    Router& r = *c.r;
    r.runChecks(false);
    const std::vector<rtMarker> full = r.m_markers;
    ASSERT_FALSE(full.empty());
    size_t netA = 0, netB = 1;
    // A marker no check makes: it survives only where the store is kept.
    auto phantom = [&](std::vector<cdb::net*> nets) {
        rtMarker m;
        m.type = 4;
        m.layer = 1;
        m.box = Rect(-7, -7, -3, -3);
        m.nets = std::move(nets);
        return m;
    };
    auto hasPhantom = [&]() {
        return std::any_of(r.m_markers.begin(), r.m_markers.end(), [](const rtMarker& m) { return m.box.x1 == -7; });
    };
    struct Case {
        const char* what;
        bool incremental, changedOpt, snapshotOpt, current;
        int threads;
        std::vector<cdb::net*> phantomNets;
        std::vector<size_t> changed;
        bool kept;
    };
    cdb::net* A = r.m_nets[netA].net;
    cdb::net* B = r.m_nets[netB].net;
    const std::vector<Case> cases = {
        {"incremental with the store not current", true, true, true, false, 2, {A}, {}, false},
        {"incremental with threads 0", true, true, true, true, 0, {A}, {}, false},
        {"not incremental", false, true, true, true, 2, {A}, {}, false},
        {"changed-net mode, nothing changed", true, true, false, true, 2, {A}, {}, true},
        {"worker-list mode, no lists", true, false, true, true, 2, {A}, {}, true},
        {"marker of a changed and an unchanged net", true, true, false, true, 2, {A, B}, {netB}, false},
        {"marker without nets", true, true, false, true, 2, {}, {netA, netB}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        r.m_markers = full;
        r.m_markers.push_back(phantom(k.phantomNets));
        r.m_options.incrementalCheck = k.changedOpt;
        r.m_options.snapshotChecks = k.snapshotOpt;
        r.m_options.threads = k.threads;
        r.m_passState.storeCurrent = k.current;
        r.m_changedNets = std::unordered_set<size_t>(k.changed.begin(), k.changed.end());
        r.runChecks(k.incremental);
        EXPECT_EQ(hasPhantom(), k.kept);
        EXPECT_TRUE(r.m_passState.storeCurrent);
        EXPECT_TRUE(r.m_changedNets.empty());
        std::vector<rtMarker> rest;
        for (const rtMarker& m : r.m_markers)
            if (m.box.x1 != -7)
                rest.push_back(m);
        EXPECT_EQ(keysOf(rest, false), keysOf(full, false));
        // The per-net lists point at markers naming the net.
        for (const Router::NetState& ns : r.m_nets)
            for (size_t id : ns.markerIds) {
                ASSERT_LT(id, r.m_markers.size());
                const auto& nets = r.m_markers[id].nets;
                EXPECT_NE(std::find(nets.begin(), nets.end(), ns.net), nets.end());
            }
    }
}

// With threads 0 a set hook alone gives the minimum-area markers; a marker
// without nets gets the nets whose metal on its layer its box overlaps, or
// is dropped. A check that throws leaves the store marked stale, so the next
// incremental check is a full one.
TEST(rtDesignChecks, hookMarkersAndAFailedCheck)
{
    CheckedDesign c(4, 16);
    Router& r = *c.r;
    const Router::NetState* routed = nullptr;
    for (const Router::NetState& ns : r.m_nets)
        if (!ns.pieces.empty() && !ns.pieces[0].path.wires.empty() && ns.pieces[0].path.wires[0].points.size() >= 2) {
            routed = &ns;
            break;
        }
    ASSERT_NE(routed, nullptr);
    const rtRoutedPath::Wire& w = routed->pieces[0].path.wires[0];
    const cdb::Point p = w.points[0];
    std::vector<rtMarker> given(4);
    given[0].layer = 2;
    given[0].box = Rect(1, 1, 2, 2);
    given[0].nets = {routed->net};
    given[1].layer = w.layer;
    given[1].box = Rect(p.x - 1, p.y - 1, p.x + 1, p.y + 1);
    given[2].layer = 0;
    given[2].box = Rect(-900, -900, -800, -800);
    given[3].layer = 99;
    given[3].box = given[1].box;
    bool fail = false;
    r.m_options.threads = 0;
    r.m_options.checkHook = [&](cdb::cellView* v, const rtTech& t, std::vector<rtMarker>& out) {
        EXPECT_EQ(v, c.d.top);
        EXPECT_EQ(&t, &c.d.tech);
        EXPECT_TRUE(out.empty());
        if (fail)
            throw std::runtime_error("hook failed");
        out = given;
    };
    r.runChecks(false);
    std::vector<rtMarker> areas;
    for (const rtMarker& m : r.m_markers)
        if (m.type == 0)
            areas.push_back(m);
    ASSERT_EQ(areas.size(), 2u);
    EXPECT_EQ(areas[0].box, given[0].box);
    EXPECT_EQ(areas[0].nets, given[0].nets);
    EXPECT_EQ(areas[1].box, given[1].box);
    ASSERT_FALSE(areas[1].nets.empty());
    EXPECT_NE(std::find(areas[1].nets.begin(), areas[1].nets.end(), routed->net), areas[1].nets.end());
    // The hook's markers come first, before the checker's.
    EXPECT_EQ(r.m_markers[0].box, given[0].box);

    ASSERT_TRUE(r.m_passState.storeCurrent);
    fail = true;
    EXPECT_THROW(r.runChecks(true), std::runtime_error);
    EXPECT_FALSE(r.m_passState.storeCurrent);
    // The next incremental check, with threads again, checks in full.
    fail = false;
    r.m_options.checkHook = nullptr;
    r.m_options.threads = 2;
    r.m_options.incrementalCheck = true;
    r.runChecks(true);
    EXPECT_EQ(keysOf(r.m_markers, false), keysOf(c.fullCheck(), false));
}

// The summary texts by the rule kinds in force and the options.
TEST(rtDesignChecks, markerSummaryTexts)
{
    rtTech tech;
    Router r(nullptr, tech, nullptr);
    r.m_stats.markerTotal = 21;
    const int kinds[5] = {1, 2, 3, 4, 11};
    std::copy(kinds, kinds + 5, r.m_stats.markersByKind);
    const std::string six = "; 21 violations (1 minimum area, 2 end of line, 3 spacing table, 4 shorts, 11 spacing)";
    EXPECT_EQ(r.markerSummary(), "");
    r.m_options.checkShortsAndSpacing = true;
    EXPECT_EQ(r.markerSummary(), six);
    tech.m_layers.resize(1);
    tech.m_layers[0].m_eolSpace = 5;
    EXPECT_EQ(r.markerSummary(), six);
    r.m_options.checkShortsAndSpacing = false;
    EXPECT_EQ(r.markerSummary(), "; 21 violations (1 minimum area, 2 end of line, 3 spacing table)");
    r.m_options.checkTables = false;
    EXPECT_EQ(r.markerSummary(), "; 21 violations (1 minimum area, 2 end of line)");
}

namespace {

std::string checksPrinted(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string checksPrinted(const char* fmt, ...)
{
    char text[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return rtWrap(text, 80, 0);
}

std::string checksNames(const rtMarker& m)
{
    std::string s;
    for (const cdb::net* n : m.nets)
        s += std::string(" ") + n->name();
    return s;
}

} // namespace

// The notes and debug lines, in a verbose child (the switches other than
// verbose are read at every call).
TEST(rtDesignChecks, childLines)
{
    if (!std::getenv("RT_CHECKS_CHILD"))
        GTEST_SKIP() << "runs as a child of rtDesignChecks.lines";
    ASSERT_TRUE(rtVerbose());
    CheckedDesign c(6, 16);
    Router& r = *c.r;
    r.runChecks(false);
    const Router::Options& o = r.m_options;
    const bool tables = o.spacingTables && o.checkTables;

    // The comparison after a changed-net check.
    size_t net = 0;
    while (net < r.m_nets.size() && r.m_nets[net].markerIds.empty())
        ++net;
    ASSERT_LT(net, r.m_nets.size());
    std::vector<cdb::net*> V = {r.m_nets[net].net};
    std::vector<rtMarker> found;
    checkRules(c.d.top, c.d.tech, true, true, tables, found, o.routeSpecialNets, V, &V, nullptr, 2, o.checkWideMetal,
               o.checkShortsAndSpacing, 2, nullptr);
    size_t kept = 0;
    for (const rtMarker& m : r.m_markers)
        kept += std::find(m.nets.begin(), m.nets.end(), V[0]) == m.nets.end() ? 1 : 0;
    const std::vector<rtMarker> full = c.fullCheck();
    std::vector<rtMarker> expectStore;
    {
        messageLog log;
        setenv("ZEVOZEDAR_DR_MARKERCOMPARE", "1", 1);
        r.m_options.incrementalCheck = true;
        r.m_changedNets = {net};
        r.runChecks(true);
        unsetenv("ZEVOZEDAR_DR_MARKERCOMPARE");
        const std::multiset<Key> a = keysOf(r.m_markers, false), b = keysOf(full, false);
        std::vector<Key> onlyA, onlyB;
        std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(onlyA));
        std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(onlyB));
        ASSERT_FALSE(log.lines().empty());
        EXPECT_EQ(log.lines()[0],
                  checksPrinted("MARKERCOMPARE: 1 nets checked again, %zu found, %zu kept; store %zu, full %zu; only "
                                "in the store %zu, only in the full check %zu\n",
                                found.size(), kept, found.size() + kept, full.size(), onlyA.size(), onlyB.size()));
        EXPECT_EQ(log.lines().size(), 1 + std::min<size_t>(onlyA.size(), 5) + std::min<size_t>(onlyB.size(), 5));
    }

    // The area-check report and the profile line of the worker-list mode.
    {
        messageLog log;
        r.m_options.snapshotChecks = true;
        r.m_options.threadsReport = true;
        r.m_options.profile = true;
        Router::PassState& ps = r.m_passState;
        ps.areaChecks = 4;
        ps.areaNets = 10;
        ps.areaHalfPerimeters = 6000;
        for (int k = 0; k < 9; ++k)
            ps.areaSeconds[k] = k + 0.25;
        r.runChecks(true);
        const int side = r.storeCell();
        const std::vector<std::string> expected = {
            checksPrinted("  [threads] area checks: boxes 1500 dbu a side (clips %d)\n", side),
            checksPrinted("  [threads] area checks: 4, 2.5 nets each, s cpu: in all 0.2, finding the nets 1.2, the "
                          "shapes near 2.2 (the design's queries 3.2, objects made 5.2, lists freed 6.2, outlines 7.2, "
                          "pins 8.2), each net's metal 4.2\n"),
            checksPrinted("  [profile] marker store from the workers: 0 clips' lists, 0 markers more, 0 nets checked "
                          "again\n"),
        };
        EXPECT_EQ(log.lines(), expected);
        EXPECT_EQ(ps.areaChecks, 0);
        EXPECT_EQ(ps.areaNets, 0);
        EXPECT_EQ(ps.areaSeconds[8], 0.0);
        r.m_options.profile = false;
        r.m_options.snapshotChecks = false;
    }

    // The store dumps: the first minimum-area marker's lines.
    {
        r.runChecks(false);
        const rtMarker* first = nullptr;
        for (const rtMarker& m : r.m_markers)
            if (m.type == 0) {
                first = &m;
                break;
            }
        ASSERT_NE(first, nullptr);
        const int z = first->layer;
        const rtLayer& l = c.d.tech.m_layers[size_t(z)];
        int onLayer = 0;
        for (const rtMarker& m : r.m_markers)
            onLayer += m.type == 0 && m.layer == z ? 1 : 0;
        messageLog log;
        setenv("ZEVOZEDAR_DR_SHOWSHORTS", "x", 1);
        setenv("ZEVOZEDAR_DR_AREADUMP", std::to_string(z).c_str(), 1);
        const rtMarker kept = *first;
        first = &kept;
        r.runChecks(false);
        unsetenv("ZEVOZEDAR_DR_SHOWSHORTS");
        unsetenv("ZEVOZEDAR_DR_AREADUMP");
        const std::vector<std::string>& lines = log.lines();
        const Rect& b = first->box;
        const std::string mark = checksPrinted("AREAMARK z%d %d,%d %d,%d (%d x %d) nets%s\n", z, b.x1, b.y1, b.x2,
                                               b.y2, b.x2 - b.x1, b.y2 - b.y1, checksNames(*first).c_str());
        const std::string stat =
            checksPrinted("AREASTAT %s (%s): %d minimum area\n", l.m_name.c_str(), l.m_horizontal ? "H" : "V", onLayer);
        const std::string dump =
            checksPrinted("AREADUMP z%d %d,%d %d,%d nets%s\n", z, b.x1, b.y1, b.x2, b.y2, checksNames(*first).c_str());
        EXPECT_NE(std::find(lines.begin(), lines.end(), mark), lines.end()) << mark;
        EXPECT_NE(std::find(lines.begin(), lines.end(), stat), lines.end()) << stat;
        const auto at = std::find(lines.begin(), lines.end(), dump);
        ASSERT_NE(at, lines.end()) << dump;
        // The marker's own net is among the objects near it.
        ASSERT_NE(at + 1, lines.end());
        EXPECT_EQ(at[1].rfind("  OBJ ", 0), 0u) << at[1];
    }
}

TEST(rtDesignChecks, lines)
{
    int rc = 0;
    const std::string err = runChildOutput("TORVO_ROUTE_VERBOSE=1 RT_CHECKS_CHILD=1", "rtDesignChecks.childLines",
                                           testing::TempDir() + "/rtChecksChild.txt", rc);
    EXPECT_EQ(rc, 0) << err;
}
