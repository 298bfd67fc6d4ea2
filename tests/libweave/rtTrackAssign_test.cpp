// Track assignment: segments from straight global-route links on a small
// scene case by case, and on generated designs judged by brute force (on the
// layer's pattern inside its gcell line, clear of every other-net or
// net-less obstacle, spaced from the other segments of its track, no end
// room taken from neighbour tracks); parallel panels on 2 and 8 threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "db_ObjList.h"
#include "rtFixedShapes.h"
#include "rtNetGeometry.h"
#include "rtUtils.h"
#include "rt_child.h"
#include "rt_detaildesign.h"
#include "rt_tascene.h"
#include "test_Name.h"

namespace {

using Segment = rtDetailRouter::TaSegment;

// The segments of net k.
std::vector<Segment> segmentsOf(const rtDetailRouter& r, size_t k)
{
    std::vector<Segment> out;
    for (const Segment& s : r.m_taSegments)
        if (s.net == k)
            out.push_back(s);
    return out;
}

} // namespace

class rtTrackAssign : public rtTaScene {};

// Stretch length against taMinRun: exactly taMinRun steps is kept, one
// fewer is dropped, and 0 or 1 keep a single step. The steps are gcells of
// the grid the route was made on: guides read on a grid three times finer
// keep a stretch of 12 of its gcells and drop one of 11.
TEST_F(rtTrackAssign, minimumRun)
{
    struct Case {
        int minRun, steps;
        bool kept;
        int routeGcells;
    };
    for (const Case& c : {Case{4, 4, true, 1}, Case{4, 3, false, 1}, Case{0, 1, true, 1}, Case{1, 1, true, 1},
                          Case{2, 1, false, 1}, Case{4, 12, true, 3}, Case{4, 11, false, 3}}) {
        SCOPED_TRACE(testing::Message() << c.minRun << " " << c.steps << " " << c.routeGcells);
        fresh();
        routeDb->m_routeGcells = c.routeGcells;
        router->m_options.taMinRun = c.minRun;
        const size_t k = addNet();
        addLink(k, 2, 1, 2 + c.steps, 1, 0);
        router->trackAssign();
        ASSERT_EQ(router->m_taSegments.size(), c.kept ? 1u : 0u);
        EXPECT_EQ(router->m_stats.taCounters.taStraightLinks, 1);
        if (c.kept) {
            const Segment& s = router->m_taSegments[0];
            EXPECT_TRUE(s.horizontal);
            EXPECT_EQ(s.line, 1);
            EXPECT_EQ(s.start, centre(2));
            EXPECT_EQ(s.end, centre(2 + c.steps));
        }
    }
}

// Touching links of one net on one line become one segment; a link inside
// one gcell (between layers) is no straight link; vertical links go to the
// vertical layer. The summary line reads exactly.
TEST_F(rtTrackAssign, touchingLinksMergeAndSummary)
{
    const size_t k = addNet();
    addLink(k, 2, 1, 5, 1, 0);
    addLink(k, 5, 1, 9, 1, 0);
    addLink(k, 9, 1, 9, 1, 1);
    const size_t v = addNet();
    addLink(v, 3, 2, 3, 8, 1);
    messages.clear();
    router->trackAssign();
    ASSERT_EQ(router->m_taSegments.size(), 2u);
    const Segment& s = router->m_taSegments[0];
    EXPECT_EQ(s.firstGcell, 2);
    EXPECT_EQ(s.lastGcell, 9);
    EXPECT_EQ(s.layer, 0);
    const Segment& t = router->m_taSegments[1];
    EXPECT_FALSE(t.horizontal);
    EXPECT_EQ(t.layer, 1);
    EXPECT_EQ(t.line, 3);
    EXPECT_EQ(t.start, centre(2));
    // M2's tracks from 110 every 220 in column 3 (6000..8000) begin at
    // 6050; the gcell centre (7000) prefers 6930.
    EXPECT_EQ(t.track, 6930);
    const std::string want = "Track assignment: 3 straight links, 2 segments of 4 gcells or more, 2 on tracks, 0 with "
                             "no track free; 0.0 mm on tracks; by layer (on tracks/segments): M1 1/1 M2 1/1; 0.0 s\n";
    std::string all = messages.all();
    // Long lines come wrapped.
    for (size_t at; (at = all.find("\n    ")) != std::string::npos;)
        all.replace(at, 5, " ");
    EXPECT_NE(all.find(want), std::string::npos) << all;
    EXPECT_EQ(router->m_stats.taCounters.taTrackLength, int64_t(14000 + 12000));
}

// Only links on a path between two pins of the tree become segments: a
// branch that leads to no pin (a tree spanned over the whole of a guide
// wider than one gcell hangs many) carries no wire a pin needs. A tree
// without two pins keeps every link.
TEST_F(rtTrackAssign, linksBetweenPinsOnly)
{
    struct Case {
        const char* what;
        std::vector<int> pins; // gnodes flagged: 0 (2,1), 1 (5,1), 2 (9,1), 3 (5,8)
        // (horizontal, first gcell, last gcell) of each segment
        std::vector<std::tuple<bool, int, int>> segments;
    };
    const Case cases[] = {
        {"pins at the row's ends", {0, 2}, {{true, 2, 9}}},
        {"pins at a row's end and the branch's", {0, 3}, {{true, 2, 5}, {false, 1, 8}}},
        {"no pins", {}, {{true, 2, 9}, {false, 1, 8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        router->m_options.taMinRun = 1;
        const size_t k = addNet();
        addLink(k, 2, 1, 5, 1, 0);
        addLink(k, 5, 1, 9, 1, 0);
        addLink(k, 5, 1, 5, 8, 1);
        for (int p : c.pins)
            routeDb->m_nets[size_t(router->m_nets[k].dbIndex)].gnodes[size_t(p)].flags = rtGnode::pin;
        router->trackAssign();
        std::vector<std::tuple<bool, int, int>> got;
        for (const Segment& s : segmentsOf(*router, k))
            got.emplace_back(s.horizontal, s.firstGcell, s.lastGcell);
        std::sort(got.begin(), got.end(), std::greater<>());
        EXPECT_EQ(got, c.segments);
        EXPECT_EQ(router->m_stats.taCounters.taStraightLinks, 3);
    }
}

// The net's own shape on the preferred track does not block it; a shape
// without a net does, and then the two tracks at equal distance go to the
// lower one. A via instance turned a quarter blocks by its turned pad.
TEST_F(rtTrackAssign, obstaclesOwnersTiesAndTurnedVias)
{
    struct Case {
        const char* what;
        int owner; // 0 none, 1 own net, 2 another net
        bool via;
        orient_t orient;
        int track;
    };
    const std::vector<Case> cases = {
        {"own shape", 1, false, R0, 2900},
        {"shape without a net, tie to the lower", 0, false, R0, 2700},
        {"another net's shape", 2, false, R0, 2700},
        // VA's M1 pad is 100 x 60 at y 2760: unturned it blocks 2700 only,
        // turned it stands 100 high and blocks 2900 too.
        {"via unturned", 2, true, R0, 2900},
        {"via turned", 2, true, R90, 3100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        const size_t k = addNet();
        const size_t o = addNet();
        addLink(k, 2, 1, 9, 1, 0);
        addPin(k, cdb::Point(centre(2), 2900));
        addPin(k, cdb::Point(centre(9), 2900));
        cdb::net* owner = c.owner == 1 ? router->m_nets[k].net : c.owner == 2 ? router->m_nets[o].net : nullptr;
        std::vector<cdb::dbObj*> made;
        if (c.via) {
            made.push_back(via(cv, "VA", cdb::Point(10000, 2900 - 140), c.orient, owner));
        } else {
            made.push_back(rect(cv, cdb::Rect(8000, 2870, 9000, 2930), m1, owner));
        }
        router->trackAssign();
        ASSERT_EQ(router->m_taSegments.size(), 1u);
        EXPECT_EQ(router->m_taSegments[0].preferred, 2900);
        EXPECT_EQ(router->m_taSegments[0].track, c.track);
        for (cdb::dbObj* obj : made)
            cv->dbDeleteObj(obj, true, true);
    }
}

// Via pads under a spacing table block tracks in groups: with taGroupTracks
// 4 and three pad tracks, track numbers whose remainder by 7 is 4 or more
// are never used; with -1 such a layer gets no segment at all.
TEST_F(rtTrackAssign, groupTracks)
{
    for (int group : {4, -1}) {
        SCOPED_TRACE(group);
        fresh();
        rtLayer& l = rt.m_layers[0];
        l.m_tableWidths = {0};
        l.m_tableLengths = {0};
        l.m_tableSpacings = {150};
        router->m_options.taGroupTracks = group;
        router->m_options.taEndRoom = false;
        for (int i = 0; i < 10; ++i) {
            const size_t k = addNet();
            addLink(k, 2, 1, 9, 1, 0);
        }
        router->trackAssign();
        l.m_tableWidths.clear();
        l.m_tableLengths.clear();
        l.m_tableSpacings.clear();
        if (group < 0) {
            EXPECT_TRUE(router->m_taSegments.empty());
            continue;
        }
        ASSERT_EQ(router->m_taSegments.size(), 10u);
        int placed = 0;
        for (const Segment& s : router->m_taSegments) {
            if (s.slot < 0)
                continue;
            ++placed;
            EXPECT_LT(((s.track - 100) / 200) % 7, 4) << s.track;
        }
        // Row 1 holds track numbers 10..19; 10 and 14..17 are open.
        EXPECT_EQ(placed, 5);
    }
}

// A gcell line without a track leaves its segments unplaced and counted;
// a full panel leaves the last segment out unless overlaps are allowed,
// which then puts it on the least-overlapping track and notes it.
TEST_F(rtTrackAssign, noTracksAndOverlapPlacement)
{
    setTracks(0, 100, 200, 10);
    const size_t a = addNet();
    addLink(a, 2, 1, 9, 1, 0);
    router->trackAssign();
    EXPECT_EQ(router->m_taSegments[0].slot, -1);
    EXPECT_EQ(router->m_stats.taCounters.taNoTrack, 1);
    EXPECT_EQ(router->m_stats.taCounters.taOnTracks, 0);
    setTracks(0, 100, 200, 200);

    for (double cost : {0.0, 1.0}) {
        SCOPED_TRACE(cost);
        fresh();
        router->m_options.taOverlapCost = cost;
        router->m_options.taRounds = 0;
        for (int i = 0; i < 11; ++i) {
            const size_t k = addNet();
            addLink(k, 2, 1, 9, 1, 0);
        }
        router->trackAssign();
        const rtDetailStats& st = router->m_stats;
        EXPECT_EQ(st.taCounters.taOnTracks, cost > 0 ? 11 : 10);
        EXPECT_EQ(st.taCounters.taNoTrack, cost > 0 ? 0 : 1);
        EXPECT_EQ(st.taData.taOverlaps, cost > 0 ? 1 : 0);
        EXPECT_EQ(st.taData.taLayerOverlaps[0], cost > 0 ? 1 : 0);
        EXPECT_EQ(router->m_taSegments.back().overlaps, cost > 0);
    }
}

// A stretch that finds no track is split: stubs start one gcell in from its
// end, halve while they do not fit, and the next starts where one ended.
TEST_F(rtTrackAssign, splitIntoStubs)
{
    router->m_options.taSplitRun = 2;
    const size_t k = addNet();
    addLink(k, 0, 1, 10, 1, 0);
    rect(cv, cdb::Rect(19000, 2000, 21000, 4000), m1, nullptr);
    router->trackAssign();
    const std::vector<Segment> s = segmentsOf(*router, k);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].slot, -1);
    EXPECT_TRUE(s[0].split);
    EXPECT_TRUE(s[1].stub);
    EXPECT_EQ(s[1].firstGcell, 1);
    EXPECT_EQ(s[1].lastGcell, 5);
    EXPECT_TRUE(s[2].stub);
    EXPECT_EQ(s[2].firstGcell, 5);
    EXPECT_EQ(s[2].lastGcell, 7);
    EXPECT_NE(s[1].track, s[2].track) << "the stubs' ends keep their spacing";
    const rtDetailStats& st = router->m_stats;
    EXPECT_EQ(st.taRuns.taStubPieces, 2);
    EXPECT_EQ(st.taRuns.taStubGcells, 6);
    EXPECT_EQ(st.taRuns.taSplitGcells, 10);
    EXPECT_EQ(st.taCounters.taOnTracks, 2);
}

// End boxes: each placed segment's ends get the via pads of the layer,
// moved there; the list is sorted by low x and the widest box is known.
TEST_F(rtTrackAssign, endBoxes)
{
    router->m_options.taPadMinSpacing = true;
    // M1: a 60 high pad, width 60, spacing 70 on a 100 pitch needs room.
    setTracks(0, 100, 100, 400);
    const size_t a = addNet();
    const size_t b = addNet();
    addLink(a, 6, 1, 10, 1, 0);
    addLink(b, 2, 1, 6, 1, 0);
    router->trackAssign();
    ASSERT_EQ(router->m_taEnds.size(), 4u);
    for (size_t i = 1; i < router->m_taEnds.size(); ++i)
        EXPECT_LE(router->m_taEnds[i - 1].box.x1, router->m_taEnds[i].box.x1);
    EXPECT_EQ(router->m_taEndMaxWidth, 100);
    for (const rtDetailRouter::TaEnd& e : router->m_taEnds) {
        const Segment s = segmentsOf(*router, size_t(e.net))[0];
        EXPECT_EQ(e.box.y1, s.track - 30);
        EXPECT_TRUE(e.box.x1 + 50 == s.start || e.box.x1 + 50 == s.end);
    }
    // End room: the two segments meet at gcell 6, so they cannot share a
    // track or sit on neighbours (R = 50 + 70, one track each way).
    const Segment sa = segmentsOf(*router, a)[0];
    const Segment sb = segmentsOf(*router, b)[0];
    EXPECT_GE(std::abs(sa.track - sb.track), 200);
}

// The environment's dump of unplaced stretches: at most its count of dumps
// in the whole process; a value that is not two integers dumps nothing.
TEST_F(rtTrackAssign, whyDumpChild)
{
    const char* expect = std::getenv("TA_WHY_EXPECT");
    if (!expect)
        GTEST_SKIP() << "run by whyDumps";
    for (int round = 0; round < 2; ++round) {
        fresh();
        rect(cv, cdb::Rect(0, 2000, 40000, 4000), m1, nullptr);
        for (int i = 0; i < 2; ++i) {
            const size_t k = addNet();
            addLink(k, 2, 1, 9, 1, 0);
        }
        router->trackAssign();
    }
    int dumps = 0, trackLines = 0;
    for (const std::string& line : messageLog::lines()) {
        dumps += line.find("TAWHY ") != std::string::npos && line.find("TAWHY   ") == std::string::npos;
        trackLines += line.find("TAWHY   track 2100: shape - ") != std::string::npos;
    }
    EXPECT_EQ(dumps, std::atoi(expect));
    EXPECT_EQ(trackLines, dumps);
}

TEST_F(rtTrackAssign, whyDumps)
{
    for (const auto& [value, expect] : std::vector<std::pair<std::string, int>>{{"0,3", 3}, {"0,9", 4}, {"1,3", 0}, {"x", 0}, {"0", 0}}) {
        SCOPED_TRACE(value);
        const std::string out = testing::TempDir() + "rtTaWhy.txt";
        const int rc = runChild("TORVO_ROUTE_VERBOSE=1 ZEVOZEDAR_TAWHY=" + value + " TA_WHY_EXPECT=" + std::to_string(expect),
                                "rtTrackAssign.whyDumpChild", out, true);
        std::ifstream in(out);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(rc, 0) << text.str();
    }
}

namespace {

std::string taDesignLib(const char* prefix)
{
    static std::atomic<int> s_count{0};
    return testName(prefix, ++s_count);
}

// An obstacle rectangle on a router layer and its net.
struct TaObstacle {
    cdb::Rect box;
    const cdb::net* net = nullptr;
};

// Every obstacle of layer z in the design, found without the router: the
// design's figures and via instances, every fixed shape and the reserved
// pin-access pads.
std::vector<TaObstacle> taAllObstacles(const rtDetailDesign& d, const rtDetailRouter& r, int z)
{
    std::vector<TaObstacle> out;
    const rtLayer& l = d.tech.m_layers[size_t(z)];
    const cdb::Rect all(-10000000, -10000000, 10000000, 10000000);
    std::vector<cdb::Rect> rects;
    for (short number : {l.m_num, l.m_pinNum, l.m_boundaryNum}) {
        if (number < 0)
            continue;
        dbObjList<cdb::dbObj> found;
        d.top->dbGetOverlaps(found, all, number, false, false, false);
        for (cdb::dbObj* obj : found) {
            rtShapeRects(obj, cdb::transform(), rects);
            for (const cdb::Rect& b : rects)
                out.push_back({b, obj->getNet()});
        }
    }
    dbObjList<cdb::dbObj> vias;
    d.top->dbGetOverlaps(vias, all, 4093, false, false, true);
    for (cdb::dbObj* obj : vias) {
        objRects(obj, cdb::transform(), d.tech, z, rects);
        for (const cdb::Rect& b : rects)
            out.push_back({b, obj->getNet()});
    }
    const rtFixedShapes& f = *r.m_fixed;
    for (const rtFixedShapes::Shape& s : f.m_layers[size_t(z)].shapes)
        for (uint32_t k = 0; k < s.numParts; ++k)
            out.push_back({f.m_parts[s.firstPart + k].rect, nullptr});
    for (const rtFixedShapes::Shape& s : f.m_vias.shapes)
        for (uint32_t k = 0; k < s.numParts; ++k)
            if (f.m_parts[s.firstPart + k].layer == z)
                out.push_back({f.m_parts[s.firstPart + k].rect, nullptr});
    std::vector<rtPinAccess::OwnedPad> pads;
    r.m_pinAccess.reservedNets(all, pads);
    for (const rtPinAccess::OwnedPad& p : pads)
        if (p.layer == z)
            out.push_back({p.box, p.net});
    return out;
}

struct TaDesign {
    rtDetailDesign d;
    std::unique_ptr<rtDetailRouter> r;
    TaDesign(int nets, unsigned seed, const char* prefix, int threads, bool parallel)
    {
        rtDetailDesignSpec spec;
        spec.nets = nets;
        spec.seed = seed;
        rtMakeDetailDesign(d, taDesignLib(prefix).c_str(), spec);
        r = std::make_unique<rtDetailRouter>(d.top, d.tech, &d.routeDb);
        r->m_options.profile = false;
        r->m_options.threads = threads;
        r->m_options.taParallel = parallel;
        r->m_options.taPadMinSpacing = true;
        r->m_options.taMinRun = 2;
        r->setup();
        r->m_fixed = std::make_unique<rtFixedShapes>(d.top, d.tech);
        r->trackAssign();
    }
};

} // namespace

// On generated designs with a real global route, by brute force over every
// obstacle and every pair of segments.
TEST(rtTrackAssignDesign, segmentsKeepClearOfEverything)
{
    messageLog quiet;
    for (unsigned seed : {2u, 6u}) {
        SCOPED_TRACE(seed);
        TaDesign t(150, seed, "rtTaDesign", 1, false);
        const rtDetailDesign& d = t.d;
        const rtDetailRouter& r = *t.r;
        int placed = 0;
        std::vector<std::vector<TaObstacle>> obstacles(d.tech.m_layers.size());
        for (size_t z = 0; z < obstacles.size(); ++z)
            obstacles[z] = taAllObstacles(d, r, int(z));
        for (size_t i = 0; i < r.m_taSegments.size(); ++i) {
            const Segment& s = r.m_taSegments[i];
            if (s.slot < 0)
                continue;
            ++placed;
            const rtLayer& l = d.tech.m_layers[size_t(s.layer)];
            const rtTracks& p = l.m_tracks[0];
            EXPECT_EQ((s.track - p.start) % p.step, 0);
            const cdb::Rect g = s.horizontal ? d.routeDb.gcellBox(0, s.line) : d.routeDb.gcellBox(s.line, 0);
            const int lo = s.horizontal ? g.y1 : g.x1, hi = s.horizontal ? g.y2 : g.x2;
            EXPECT_TRUE(lo <= s.track && s.track < hi) << s.track;
            const int64_t w = l.m_width, c = l.maxSpacing();
            const int64_t a0 = s.start - w / 2, a1 = s.end + w / 2;
            const cdb::net* own = r.m_nets[size_t(s.net)].net;
            for (const TaObstacle& o : obstacles[size_t(s.layer)]) {
                if (o.net && o.net == own)
                    continue;
                const int64_t cl = s.horizontal ? o.box.y1 : o.box.x1, ch = s.horizontal ? o.box.y2 : o.box.x2;
                const int64_t al = s.horizontal ? o.box.x1 : o.box.y1, ah = s.horizontal ? o.box.x2 : o.box.y2;
                const bool across = cl - w / 2 - c < s.track && s.track < ch + c + w / 2;
                const bool along = al - c <= a1 && ah + c > a0;
                EXPECT_FALSE(across && along) << "segment " << i << " on " << s.track << " near " << o.box.x1 << ","
                                              << o.box.y1 << " " << o.box.x2 << "," << o.box.y2;
            }
            // Spacing along the track and end room across tracks (the pad
            // room of the plain minimum spacing rule, computed here again).
            const int64_t sp = std::max(l.m_spacing, l.m_eolSpace);
            int64_t R = 0, reach = 0;
            for (int cut : {s.layer - 1, s.layer}) {
                if (cut < 0 || size_t(cut) >= d.tech.m_cuts.size() || !d.tech.m_cuts[size_t(cut)].via)
                    continue;
                if (cut == s.layer && size_t(s.layer) + 1 >= d.tech.m_layers.size())
                    continue;
                for (const cdb::via::layerEntry* e = d.tech.m_cuts[size_t(cut)].via->layers(); e; e = e->m_next) {
                    if (e->m_layer != l.m_num)
                        continue;
                    const int64_t wd = std::abs(e->m_rect.x2 - e->m_rect.x1), ht = std::abs(e->m_rect.y2 - e->m_rect.y1);
                    const int64_t along = l.m_horizontal ? wd : ht, acr = l.m_horizontal ? ht : wd;
                    const int64_t need = l.m_spacing + w / 2 + acr / 2;
                    if (p.step < need) {
                        reach = std::max(reach, (need + p.step - 1) / p.step - 1);
                        R = std::max(R, along / 2 + l.m_spacing);
                    }
                }
            }
            for (size_t j = 0; j < r.m_taSegments.size(); ++j) {
                const Segment& o = r.m_taSegments[j];
                if (j == i || o.slot < 0 || o.layer != s.layer)
                    continue;
                if (o.track == s.track) {
                    EXPECT_FALSE(int64_t(o.start) - w / 2 < a1 + sp && int64_t(o.end) + w / 2 > a0 - sp) << i << " " << j;
                }
                if (o.net == s.net || R == 0 || std::abs(o.track - s.track) > reach * p.step)
                    continue;
                auto open = [](int64_t x0, int64_t x1, int64_t y0, int64_t y1) { return x0 < y1 && x1 > y0; };
                const int64_t jl = int64_t(o.start) - w / 2, jh = int64_t(o.end) + w / 2;
                EXPECT_FALSE(open(jl, jh, s.start - R, s.start + R)) << i << " " << j;
                EXPECT_FALSE(open(jl, jh, s.end - R, s.end + R)) << i << " " << j;
                for (int64_t at : {int64_t(o.start), int64_t(o.end)})
                    EXPECT_FALSE(at - R < s.end + w / 2 && at + R > s.start - w / 2) << i << " " << j;
            }
        }
        EXPECT_GT(placed, 5);
    }
}

// Panels on worker threads: 2 and 8 threads place the same segments.
TEST(rtTrackAssignDesign, parallelPanelsAgree)
{
    messageLog quiet;
    TaDesign two(150, 4, "rtTaTwo", 2, true);
    TaDesign eight(150, 4, "rtTaEight", 8, true);
    ASSERT_EQ(two.r->m_taSegments.size(), eight.r->m_taSegments.size());
    ASSERT_GT(two.r->m_taSegments.size(), 5u);
    for (size_t i = 0; i < two.r->m_taSegments.size(); ++i) {
        const Segment &a = two.r->m_taSegments[i], &b = eight.r->m_taSegments[i];
        EXPECT_EQ(a.slot, b.slot) << i;
        EXPECT_EQ(a.track, b.track) << i;
        EXPECT_EQ(a.net, b.net) << i;
    }
    ASSERT_EQ(two.r->m_taEnds.size(), eight.r->m_taEnds.size());
}
