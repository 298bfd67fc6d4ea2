// The first pass done clip by clip on generated designs after track
// assignment: 1 and 8 threads agree, a stopped pass leaves the nets' routed
// entries alone and commits nothing after the stop, the marker limit stops
// it after a colour, the router's state comes back whatever way the pass
// ends, and with the net-by-net pass after it every net without failed
// pins is joined and no two nets short.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "../libvault/db_testlog.h"
#include "db_Net.h"
#include "rtMessages.h"
#include "rtClipFirstPassRecords.h"
#include "rtDetailRouter.h"
#include "rtFixedShapes.h"
#include "rtGrid3D.h"
#include "rt_checkbrute.h"
#include "rt_connectivity.h"
#include "rt_child.h"
#include "rt_detailroute.h"

namespace {

using Router = rtDetailRouter;

struct ClipFirstScene {
    rtDetailDesign d;
    std::unique_ptr<Router> r;
    int clipSize;

    // A design of `nets` nets, track-assigned, with boundary points of
    // clips of `size` gcells; options sets what the pass reads.
    // areaPitches > 0: minimum areas of width x that many pitches, so that
    // the checks find markers.
    ClipFirstScene(unsigned seed, int nets, int size, const std::function<void(Router::Options&)>& options,
                   double areaPitches = 0.0)
        : clipSize(size)
    {
        messageLog quiet;
        rtDetailDesignSpec spec;
        spec.nets = nets;
        spec.seed = seed;
        rtMakeDetailDesign(d, rtRoutedLibName("rtClipFirst").c_str(), spec);
        if (areaPitches > 0)
            for (rtLayer& l : d.tech.m_layers)
                l.m_minArea = int64_t(double(l.m_width) * l.m_pitch * areaPitches);
        r = std::make_unique<Router>(d.top, d.tech, &d.routeDb);
        Router::Options& o = r->m_options;
        o.profile = false;
        o.threads = 1;
        o.clipSize = size;
        options(o);
        r->setup();
        r->m_fixed = std::make_unique<rtFixedShapes>(d.top, d.tech);
        r->m_firstPass = true;
        r->trackAssign();
        r->boundaryPoints(size, 0);
    }

    std::vector<unsigned char> pass(const std::function<bool(size_t)>& progress = [](size_t) { return true; })
    {
        messageLog quiet;
        std::vector<unsigned char> routed(r->m_nets.size(), 0);
        r->clipFirstPass(routed, progress);
        return routed;
    }

    // Each net's committed routing: its pieces' wires and vias, in order.
    std::vector<std::string> digest() const
    {
        std::vector<std::string> out;
        for (const Router::NetState& ns : r->m_nets) {
            std::string s = std::to_string(ns.failedPins) + ":";
            for (const Router::Piece& pc : ns.pieces) {
                s += "|" + std::to_string(pc.objects.size());
                for (const rtRoutedPath::Wire& w : pc.path.wires) {
                    s += " w" + std::to_string(w.layer);
                    for (const cdb::Point& p : w.points)
                        s += "," + std::to_string(p.x) + "," + std::to_string(p.y);
                }
                for (const rtRoutedPath::Via& v : pc.path.vias)
                    s += " v" + std::to_string(v.layer) + "," + std::to_string(v.at.x) + "," + std::to_string(v.at.y);
            }
            out.push_back(s);
        }
        return out;
    }

    std::vector<std::tuple<int, int, int, int, int, int>> points() const
    {
        std::vector<std::tuple<int, int, int, int, int, int>> out;
        for (const Router::BoundaryPoint& p : r->m_boundaryPoints.points)
            out.emplace_back(p.x, p.y, p.layer, p.fixed, p.lost, p.onTrack);
        return out;
    }

    std::vector<std::tuple<int, int, int, int, int, int, size_t>> store() const
    {
        std::vector<std::tuple<int, int, int, int, int, int, size_t>> out;
        for (const rtMarker& m : r->m_markers)
            out.emplace_back(m.type, m.layer, m.box.x1, m.box.y1, m.box.x2, m.box.y2, m.nets.size());
        std::sort(out.begin(), out.end());
        return out;
    }

    // The colour of the clip holding the net's first terminal.
    int colourOf(size_t net) const
    {
        int c = 0, row = 0;
        r->clipOf(r->m_nets[net].terminals[0].point, clipSize, 0, c, row);
        return rtClipColour(c, row);
    }

    size_t designObjects() const
    {
        size_t n = 0;
        for (const Router::NetState& ns : r->m_nets)
            for (const Router::Piece& pc : ns.pieces)
                n += pc.objects.size();
        return n;
    }
};

} // namespace

// Clips on threads: 1 and 8 threads give the same routing, routed entries
// and boundary points; with each clip checking its own routing, the same
// marker store too.
TEST(rtClipFirstPass, oneAndEightThreadsAgree)
{
    for (int mode : {0, 1}) {
        std::vector<std::string> digests[2];
        std::vector<unsigned char> routed[2];
        std::vector<std::tuple<int, int, int, int, int, int>> points[2];
        std::vector<std::tuple<int, int, int, int, int, int, size_t>> stores[2];
        for (int t = 0; t < 2; ++t) {
            ClipFirstScene s(3, 60, 3, [&](Router::Options& o) {
                o.clipFirstFlagF = true;
                o.threads = t == 0 ? 1 : 8;
                o.storeCheckMode = mode;
                o.snapshotChecks = mode > 0;
            }, 30.0);
            routed[t] = s.pass();
            digests[t] = s.digest();
            points[t] = s.points();
            stores[t] = s.store();
        }
        EXPECT_EQ(digests[0], digests[1]) << "mode " << mode;
        EXPECT_EQ(routed[0], routed[1]) << "mode " << mode;
        EXPECT_EQ(points[0], points[1]) << "mode " << mode;
        EXPECT_GT(std::count(routed[0].begin(), routed[0].end(), 1), 0);
        if (mode == 1) {
            EXPECT_FALSE(stores[0].empty()) << "a store to compare";
        }
    }
}

// Each clip checking its own routing on its worker: 1 and 8 threads build
// the same marker store, also where a clip's check box meets one of the same
// colour's routing (on threads the clips of a colour are checked before any
// of them is committed; one thread commits each before checking the next).
TEST(rtClipFirstPass, clipChecksSameStoreOnOneAndEightThreads)
{
    std::vector<std::tuple<int, int, int, int, int, int, size_t>> stores[2];
    for (int t = 0; t < 2; ++t) {
        ClipFirstScene s(3, 60, 3, [&](Router::Options& o) {
            o.clipFirstFlagF = true;
            o.threads = t == 0 ? 1 : 8;
            o.storeCheckMode = 1;
            o.snapshotChecks = true;
        }, 30.0);
        s.pass();
        stores[t] = s.store();
    }
    EXPECT_FALSE(stores[0].empty());
    EXPECT_EQ(stores[0], stores[1]);
}

// With the net-by-net pass after it: every net without failed pins has its
// terminals joined by its committed shapes, and no two nets short.
TEST(rtClipFirstPass, thenNetByNetJoinedAndNoShorts)
{
    for (const auto& [seed, size, fromTa] : {std::make_tuple(4u, 3, false), std::make_tuple(5u, 2, true)}) {
        ClipFirstScene s(seed, 40, size, [&](Router::Options& o) { o.clipFirstFlagC = fromTa; });
        std::vector<unsigned char> routed = s.pass();
        {
            messageLog quiet;
            s.r->routeBatches(routed, [](size_t) { return true; });
        }
        std::vector<cdb::net*> nets;
        int judged = 0;
        for (const Router::NetState& ns : s.r->m_nets) {
            nets.push_back(ns.net);
            if (ns.failedPins > 0 || ns.terminals.size() < 2)
                continue;
            ++judged;
            rtNetConnectivity conn(s.d.top, s.d.tech, ns.net);
            for (size_t k = 1; k < ns.terminals.size(); ++k)
                EXPECT_TRUE(conn.joined(ns.terminals[0].layer, ns.terminals[0].point, ns.terminals[k].layer,
                                        ns.terminals[k].point))
                    << ns.net->name() << " terminal " << k << " seed " << seed;
        }
        EXPECT_GT(judged, 10);
        const std::vector<rtMarker> shorts =
            rtBruteOfTypes(rtBruteShortsAndSpacing(s.d.tech, rtBruteShapes(s.d.tech, nets)), {3});
        EXPECT_TRUE(shorts.empty()) << shorts.size() << " shorts, seed " << seed;
        if (fromTa) {
            for (size_t n = 0; n < s.r->m_nets.size(); ++n)
                for (const Router::Piece& pc : s.r->m_nets[n].pieces)
                    EXPECT_FALSE(pc.trackAssigned) << n;
        }
    }
}

// A clip as large as the grid: no boundary point, every net routed in the
// first sweep, each heard once.
TEST(rtClipFirstPass, oneClip)
{
    ClipFirstScene s(6, 30, 1000, [](Router::Options&) {});
    EXPECT_TRUE(s.r->m_boundaryPoints.points.empty());
    std::map<size_t, int> heard;
    std::set<int> sweeps;
    const std::vector<unsigned char> routed = s.pass([&](size_t n) {
        ++heard[n];
        sweeps.insert(s.r->m_clipPoints.sweep);
        return true;
    });
    EXPECT_EQ(sweeps, std::set<int>{0});
    for (size_t n = 0; n < s.r->m_nets.size(); ++n) {
        const Router::NetState& ns = s.r->m_nets[n];
        const bool inPass = ns.dbIndex >= 0 && ns.terminals.size() >= 2;
        EXPECT_EQ(routed[n], inPass ? 1 : 0) << n;
        EXPECT_EQ(heard.count(n) ? heard[n] : 0, inPass ? 1 : 0) << n;
    }
}

// A false answer at the first net of colour 1: that clip and every later
// one stay uncommitted (the design holds what it held at the answer), no
// net is heard after it, and no routed entry changes.
TEST(rtClipFirstPass, falseProgressStopsBeforeTheClip)
{
    ClipFirstScene s(7, 40, 3, [](Router::Options& o) { o.clipFirstFlagC = true; });
    std::vector<unsigned char> routed(s.r->m_nets.size(), 0);
    routed[0] = 1;
    size_t objectsAtStop = 0;
    int calls = 0, after = 0;
    bool stopped = false;
    {
        messageLog quiet;
        s.r->clipFirstPass(routed, [&](size_t n) {
            ++calls;
            if (stopped) {
                ++after;
                return false;
            }
            if (s.colourOf(n) == 0)
                return true;
            stopped = true;
            objectsAtStop = s.designObjects();
            return false;
        });
    }
    ASSERT_TRUE(stopped);
    EXPECT_GT(calls, 1) << "colour 0 committed nets first";
    EXPECT_EQ(after, 0);
    EXPECT_EQ(s.designObjects(), objectsAtStop);
    std::vector<unsigned char> want(s.r->m_nets.size(), 0);
    want[0] = 1;
    EXPECT_EQ(routed, want);
    EXPECT_FALSE(s.r->m_passState.firstPassStopped) << "a cancel is not the marker limit";
}

// Over the marker limit after colour 0 of the first sweep: the pass stops
// there (no net of the second sweep is heard), the routed entries stay and
// the store is not taken as current.
TEST(rtClipFirstPass, markerLimitAfterColourZero)
{
    ClipFirstScene s(8, 60, 2, [](Router::Options& o) {
        o.storeCheckMode = 1;
        o.snapshotChecks = true;
        o.firstPassMarkerLimit = 1e-9;
    }, 30.0);
    const std::vector<unsigned char> routed = s.pass([&](size_t) {
        EXPECT_EQ(s.r->m_clipPoints.sweep, 0);
        return true;
    });
    ASSERT_FALSE(s.r->m_markers.empty()) << "colour 0 must leave markers for the limit";
    EXPECT_TRUE(s.r->m_passState.firstPassStopped);
    EXPECT_EQ(std::count(routed.begin(), routed.end(), 1), 0);
    EXPECT_FALSE(s.r->m_passState.storeCurrent);
    EXPECT_FALSE(s.r->m_passState.markersFromClips);
}

// Whatever way the pass ends (a throw from the progress call included) the
// tick, the spare keeping, the routing and finish flags, the sweep and the
// per-clip lists are as before.
TEST(rtClipFirstPass, routerStateRestoredOnEveryExit)
{
    for (bool fail : {false, true}) {
        ClipFirstScene s(9, 30, 3, [](Router::Options& o) { o.clipFirstFlagC = true; });
        int ticks = 0;
        s.r->m_tick = [&ticks] { ++ticks; };
        s.r->m_flowHook = [](size_t) {};
        std::vector<unsigned char> routed(s.r->m_nets.size(), 0);
        bool threw = false;
        bool sawSweep = false;
        {
            messageLog quiet;
            try {
                s.r->clipFirstPass(routed, [&](size_t) {
                    sawSweep = s.r->m_clipPoints.sweep >= 0 && !s.r->m_clipPoints.perClip.empty();
                    if (fail)
                        throw std::runtime_error("stop");
                    return true;
                });
            } catch (const std::runtime_error&) {
                threw = true;
            }
        }
        EXPECT_EQ(threw, fail);
        EXPECT_TRUE(sawSweep);
        ASSERT_TRUE(s.r->m_tick);
        const int before = ticks;
        s.r->m_tick();
        EXPECT_EQ(ticks, before + 1) << "the tick is the caller's again";
        EXPECT_FALSE(rtGrid3D::sparesKept());
        EXPECT_FALSE(s.r->m_batchMode);
        EXPECT_FALSE(s.r->m_inClipFirstPass);
        EXPECT_EQ(s.r->m_clipPoints.sweep, -1);
        EXPECT_TRUE(s.r->m_clipPoints.perClip.empty());
        // Outside the pass no point reserves anything.
        int visited = 0;
        s.r->bpReserved(cdb::Rect(-1000000, -1000000, 1000000, 1000000),
                        [&](const Router::BoundaryPoint&, const cdb::Rect&) { ++visited; });
        EXPECT_EQ(visited, 0) << fail;
    }
}

// The comparison with a full check at the end of the pass leaves the store
// exactly as the clips' checks built it.
TEST(rtClipFirstPass, compareLeavesTheClipsStore)
{
    std::vector<std::tuple<int, int, int, int, int, int, size_t>> stores[2];
    for (int compare = 0; compare < 2; ++compare) {
        ClipFirstScene s(10, 40, 3, [](Router::Options& o) {
            o.storeCheckMode = 1;
            o.snapshotChecks = true;
        }, 30.0);
        if (compare)
            setenv("ZEVOZEDAR_DR_MARKERCOMPARE", "1", 1);
        s.pass();
        unsetenv("ZEVOZEDAR_DR_MARKERCOMPARE");
        EXPECT_TRUE(s.r->m_passState.storeCurrent);
        EXPECT_TRUE(s.r->m_passState.markersFromClips);
        stores[compare] = s.store();
        // The index names each marker under its nets.
        for (size_t i = 0; i < s.r->m_markers.size(); ++i)
            for (const cdb::net* n : s.r->m_markers[i].nets) {
                const auto& ids = s.r->m_nets[s.r->m_netIndex.at(n)].markerIds;
                EXPECT_NE(std::find(ids.begin(), ids.end(), i), ids.end());
            }
    }
    EXPECT_FALSE(stores[0].empty());
    EXPECT_EQ(stores[0], stores[1]);
}

// In a verbose child: with checks in the design after each colour, the last
// colour's clips are checked after the sweeps and their markers reach the
// store.
TEST(rtClipFirstPass, childCheckModeTwoLastColour)
{
    if (!std::getenv("RT_CLIPFIRST_CHILD"))
        GTEST_SKIP() << "runs as a child of rtClipFirstPass.checkModeTwoLastColour";
    ASSERT_TRUE(rtVerbose());
    ClipFirstScene s(11, 40, 2, [](Router::Options& o) {
        o.clipFirstFlagF = true;
        o.threads = 2;
        o.storeCheckMode = 2;
        o.snapshotChecks = true;
    }, 30.0);
    s.r->m_options.profile = true;
    messageLog log;
    std::vector<unsigned char> routed(s.r->m_nets.size(), 0);
    s.r->clipFirstPass(routed, [](size_t) { return true; });
    const int C = rtClipCount(int(s.r->m_gcellEdges[0].size()), 2), R = rtClipCount(int(s.r->m_gcellEdges[1].size()), 2);
    const std::string want = "the last colour's " + std::to_string((C / 2) * (R / 2)) + " clips checked";
    EXPECT_NE(log.all().find(want), std::string::npos) << want << "\n" << log.all();
    EXPECT_TRUE(s.r->m_passState.storeCurrent);
    // A marker inside one of the last colour's clips came from its check.
    bool inLast = false;
    for (const rtMarker& m : s.r->m_markers) {
        int c = 0, row = 0;
        s.r->clipOf(cdb::Point((m.box.x1 + m.box.x2) / 2, (m.box.y1 + m.box.y2) / 2), 2, 0, c, row);
        inLast = inLast || rtClipColour(c, row) == 3;
    }
    EXPECT_TRUE(inLast);
}

TEST(rtClipFirstPass, checkModeTwoLastColour)
{
    int rc = 0;
    const std::string out = runChildOutput("TORVO_ROUTE_VERBOSE=1 RT_CLIPFIRST_CHILD=1",
                                           "rtClipFirstPass.childCheckModeTwoLastColour",
                                           testing::TempDir() + "/rtClipFirstModeTwo.txt", rc);
    EXPECT_EQ(rc, 0) << out;
}
