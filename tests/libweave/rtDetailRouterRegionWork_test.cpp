// Clip jobs worked and finished: the zone and its inset, the job's nets and
// their cap, holding the other nets, clips rerouted serially on generated
// routed designs (put back, kept by the rule, joined, checked against the
// brute-force rules), a job on a worker (design and router states left
// alone, the result in its private states, its patches held back), a job
// that needs more room than its reach, the search budget, and the queue's
// requeue rules, order and soft boxes, and the debug lines of a debug clip.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "../libvault/db_testlog.h"
#include "db_Net.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtRectPredicates.h"
#include "rtRegionWork.h"
#include "rtSplitPath.h"
#include "rtTech.h"
#include "rt_checkbrute.h"
#include "rt_child.h"
#include "rt_connectivity.h"
#include "rt_detaildesign.h"
#include "rt_detailroute.h"
#include "rt_gridtech.h"

namespace {

using cdb::Point;
using cdb::Rect;
using Router = rtDetailRouter;

void workClearThread()
{
    t_Stats = nullptr;
    t_RegionSlot = nullptr;
    t_ClipJob = false;
    t_ClipPrivate = false;
    t_Cut = nullptr;
    t_TrJob = 0;
    t_Wide = false;
    t_ClipLocal = false;
    t_ClipRedo = false;
    t_ClipHasNeed = false;
    t_ClipProbe = false;
}

bool workEmpty(const Rect& r)
{
    return r.x1 >= r.x2 || r.y1 >= r.y2;
}

using ShapeKey = std::tuple<int, int, int, int, int>;

// A generated design routed connection by connection, with minimum areas of
// four pitch squares so that rule markers appear; shorts and spacing are
// checked as the fast flow checks them.
struct WorkDesign {
    rtDetailDesign d;
    std::unique_ptr<Router> r;

    WorkDesign(unsigned seed, int nets)
    {
        workClearThread();
        rtDetailDesignSpec spec;
        spec.nets = nets;
        spec.seed = seed;
        messageLog quiet;
        rtMakeDetailDesign(d, rtRoutedLibName("rtRegionWork").c_str(), spec);
        r = std::make_unique<Router>(d.top, d.tech, &d.routeDb);
        r->m_options.profile = false;
        r->m_options.checkShortsAndSpacing = true;
        rtRouteAllNets(*r, d.tech, 4.0);
        for (Router::NetState& ns : r->m_nets)
            r->netFailures(ns);
        r->gcellEdges();
    }
    ~WorkDesign() { workClearThread(); }

    // Every k-th net with two pieces or more loses its last piece: its pins
    // beyond fail.
    void breakEvery(size_t k)
    {
        for (size_t i = 0; i < r->m_nets.size(); i += k) {
            Router::NetState& ns = r->m_nets[i];
            if (ns.pieces.size() >= 2)
                r->ripupPieces(ns, {int(ns.pieces.size()) - 1});
        }
    }

    // The middle third of the die on both axes.
    Rect middleThird() const
    {
        const Rect die = d.top->bBox();
        const int w = die.x2 - die.x1, h = die.y2 - die.y1;
        return Rect(die.x1 + w / 3, die.y1 + h / 3, die.x2 - w / 3, die.y2 - h / 3);
    }

    Rect clipAround(const Point& p, int size) const
    {
        int c = 0, row = 0;
        r->clipOf(p, size, 0, c, row);
        return r->clipBox(c, row, size, 0);
    }

    // Clips of three gcells around the store's markers (with rules) and
    // around failed pins, each with its nets, one per box.
    std::vector<std::pair<Rect, std::vector<size_t>>> clips(bool markers, size_t most, bool failed = true) const
    {
        std::vector<std::pair<Rect, std::vector<size_t>>> out;
        auto add = [&](const Rect& box, size_t net) {
            for (auto& [b, nets] : out)
                if (b == box) {
                    if (std::find(nets.begin(), nets.end(), net) == nets.end())
                        nets.push_back(net);
                    return;
                }
            if (out.size() < most)
                out.push_back({box, {net}});
        };
        if (markers)
            for (const rtMarker& m : r->m_markers)
                for (const cdb::net* n : m.nets) {
                    const auto it = r->m_netIndex.find(n);
                    if (n && it != r->m_netIndex.end())
                        add(clipAround(Point((m.box.x1 + m.box.x2) / 2, (m.box.y1 + m.box.y2) / 2), 3), it->second);
                }
        for (size_t i = 0; i < r->m_nets.size() && failed; ++i)
            for (const Router::Terminal& t : r->m_nets[i].failedTerminals)
                add(clipAround(t.point, 3), i);
        return out;
    }

    // Each net's routing as the design holds it, sorted.
    std::map<const cdb::net*, std::vector<ShapeKey>> shapes() const
    {
        std::vector<cdb::net*> nets;
        for (const Router::NetState& ns : r->m_nets)
            nets.push_back(ns.net);
        std::map<const cdb::net*, std::vector<ShapeKey>> out;
        for (const rtBruteShape& s : rtBruteShapes(d.tech, nets))
            out[s.net].emplace_back(s.layer, s.box.x1, s.box.y1, s.box.x2, s.box.y2);
        for (auto& [n, v] : out)
            std::sort(v.begin(), v.end());
        return out;
    }

    // Whether the net's routing in the design joins all its pins.
    bool joined(const Router::NetState& ns) const
    {
        rtNetConnectivity conn(d.top, d.tech, ns.net);
        for (const Router::Terminal& t : ns.terminals)
            if (!conn.joined(ns.terminals[0].layer, ns.terminals[0].point, t.layer, t.point))
                return false;
        return true;
    }

    // The checker's shorts and spacing between two nets' routing against
    // the brute-force rules (which leave pins out).
    void expectBruteCounts() const
    {
        messageLog quiet;
        r->runChecks(false);
        auto keys = [](const std::vector<rtMarker>& v) {
            std::vector<std::tuple<int, int, int, int, int, int>> out;
            for (const rtMarker& m : v)
                out.emplace_back(m.type, m.layer, m.box.x1, m.box.y1, m.box.x2, m.box.y2);
            std::sort(out.begin(), out.end());
            out.erase(std::unique(out.begin(), out.end()), out.end());
            return out;
        };
        std::vector<rtMarker> twoNets;
        for (const rtMarker& m : rtBruteOfTypes(r->m_markers, {3, 4}))
            if (m.nets.size() == 2 && m.nets[0] && m.nets[1])
                twoNets.push_back(m);
        std::vector<cdb::net*> nets;
        for (const Router::NetState& ns : r->m_nets)
            nets.push_back(ns.net);
        EXPECT_EQ(keys(twoNets), keys(rtBruteShortsAndSpacing(d.tech, rtBruteShapes(d.tech, nets))));
    }
};

std::vector<std::vector<rtPoint3>> workPoints(const Router::NetState& ns)
{
    std::vector<std::vector<rtPoint3>> out;
    for (const Router::Piece& p : ns.pieces)
        out.push_back(p.path.points3);
    return out;
}

// A worker's thread-locals for one job, cleared again at the end.
struct WorkerScope {
    Router::ObjSet cut;
    WorkerScope()
    {
        t_ClipJob = true;
        t_ClipPrivate = true;
        t_Cut = &cut;
        t_ClipLocal = false;
        t_ClipRedo = false;
        t_ClipHasNeed = false;
    }
    ~WorkerScope() { workClearThread(); }
    WorkerScope(const WorkerScope&) = delete;
    WorkerScope& operator=(const WorkerScope&) = delete;
};

} // namespace

// The zone: the box shrunk by the margin; a margin of half the smaller side
// or more leaves nothing (no swapped sides); the grid's outer lines keep the
// box's side with zoneAtGridEdge; zoneSnap moves an edge only to a strictly
// larger track clearance, and only during a clip pass. A job whose zone is
// empty is skipped and finishes as skipped, touching nothing.
TEST(rtDetailRouterRegionWork, zoneInsetsAndSnap)
{
    rtGridTech t(4000);
    // Cross tracks of the horizontal layers at x = 0, 200, 400, ...
    for (rtLayer& l : t.tech.m_layers)
        if (l.m_horizontal)
            l.m_tracks[1] = rtTracks{0, 200, 20, false};
    Router r(nullptr, t.tech, nullptr);
    const Rect box(1000, 2000, 1800, 2600);
    struct Case {
        int margin;
        bool snap;
        int pass;
        bool empty;
        Rect zone;
    };
    const Case cases[] = {
        {0, false, -1, false, box},
        {100, false, -1, false, Rect(1100, 2100, 1700, 2500)},
        {300, false, -1, true, Rect()},
        // Above half the smaller side: still nothing, not a zone 2 x 320 - 600 wide.
        {320, false, -1, true, Rect()},
        {1000, false, -1, true, Rect()},
        // x edges at 1200 and 1600 lie on tracks; the first strictly better
        // place is 100 away (1300 before 1100 would only tie). y: no vertical
        // layer has cross tracks, so nothing moves.
        {200, true, 0, false, Rect(1300, 2200, 1700, 2400)},
        {200, true, -1, false, Rect(1200, 2200, 1600, 2400)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "margin " << c.margin << " snap " << c.snap << " pass " << c.pass);
        r.m_options.clipZoneFlag = c.snap;
        r.m_clipPass[0] = c.pass;
        const Rect z = r.clipZone(box, c.margin);
        EXPECT_EQ(workEmpty(z), c.empty);
        if (!c.empty) {
            EXPECT_EQ(z, c.zone);
        }
        Router::ClipJob job;
        job.box = box;
        job.zoneMargin = c.margin;
        if (c.empty) {
            r.regionWork(job, true);
            EXPECT_TRUE(job.skipped);
            EXPECT_FALSE(job.started);
            EXPECT_TRUE(job.saved.empty());
            EXPECT_EQ(r.regionFinish(job, true), Router::Skipped);
        }
    }
    r.m_options.clipZoneFlag = false;
    r.m_clipPass[0] = -1;

    // With zoneAtGridEdge the sides on the grid's first and last lines stay.
    WorkDesign g(3, 12);
    g.r->m_options.zoneFlag = true;
    const std::vector<int>& xs = g.r->m_gcellEdges[0];
    const std::vector<int>& ys = g.r->m_gcellEdges[1];
    ASSERT_GE(xs.size(), 4u);
    Router::ClipJob job;
    job.box = Rect(xs[0], ys[0], xs[2], ys[2]);
    job.zoneMargin = 100;
    g.r->regionWork(job, false);
    ASSERT_TRUE(job.started);
    EXPECT_EQ(job.zone, Rect(xs[0], ys[0], xs[2] - 100, ys[2] - 100));
}

// The probe flag lives for the job only: a probe job leaves its thread
// unflagged, also one that found no nets to work on.
TEST(rtDetailRouterRegionWork, probeFlagEndsWithTheJob)
{
    WorkDesign g(3, 12);
    Router& r = *g.r;
    r.m_options.profile = true;
    r.m_options.clipParamL = 1; // probeEvery: every job probes
    const Rect die = g.d.top->bBox();
    WorkerScope worker;
    Router::ClipJob job;
    job.box = Rect(die.x2 + 20000, die.y2 + 20000, die.x2 + 24000, die.y2 + 24000);
    job.zoneMargin = 0;
    r.regionWork(job, true);
    ASSERT_TRUE(job.started);
    EXPECT_TRUE(job.nets.empty());
    EXPECT_TRUE(job.probe);
    EXPECT_FALSE(t_ClipProbe);
}

// A net asked twice is worked once, and the finish counts the same asked
// nets as the work: every other net of a kept job is counted as kept as
// another net, none of them taken for an asked one.
TEST(rtDetailRouterRegionWork, netAskedTwiceIsOneAskedNet)
{
    WorkDesign g(31, 30);
    Router& r = *g.r;
    const Rect clip = g.middleThird();
    std::vector<size_t> inClip;
    r.regionNets(r.clipZone(clip, 2 * r.maxPitch()), {}, inClip);
    ASSERT_GE(inClip.size(), 4u);
    Router::ClipJob job;
    job.box = clip;
    job.askedNets = {inClip[0], inClip[0], inClip[1]};
    r.regionWork(job, false);
    ASSERT_TRUE(job.started);
    ASSERT_GE(job.nets.size(), 3u);
    EXPECT_EQ(job.nets[0], inClip[0]);
    EXPECT_EQ(job.nets[1], inClip[1]);
    EXPECT_EQ(std::count(job.nets.begin(), job.nets.end(), inClip[0]), 1);
    EXPECT_EQ(job.askedNets, (std::vector<size_t>{inClip[0], inClip[1]}));
    job.decisionGiven = true;
    job.givenKeep = true;
    r.regionApply(job);
    EXPECT_EQ(r.regionDecide(job, false), Router::Kept);
    EXPECT_EQ(r.m_keptAsOther, int(job.nets.size()) - 2);
}

// A worker finds its job's nets in the design only under the shared side
// of the design lock: while the finishing thread holds the exclusive side
// (it writes the design and nets' pieces), the worker waits.
TEST(rtDetailRouterRegionWork, jobNetsReadUnderTheDesignLock)
{
    WorkDesign g(7, 40);
    Router& r = *g.r;
    const Rect die = g.d.top->bBox();
    std::shared_mutex design;
    std::atomic<bool> found{false};
    std::vector<size_t> nets;
    design.lock();
    std::thread worker([&] {
        t_DbLock = &design;
        r.regionNets(die, {}, nets);
        found = true;
        t_DbLock = nullptr;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(found.load()) << "the nets were read while the design was being written";
    design.unlock();
    worker.join();
    EXPECT_TRUE(found.load());
    EXPECT_FALSE(nets.empty());
}

// The job's nets: the asked nets whole, then nets whose pieces own objects
// in the area, while fewer than the cap (the pass cap during a clip pass).
TEST(rtDetailRouterRegionWork, jobNetsAndTheirCap)
{
    WorkDesign g(7, 40);
    Router& r = *g.r;
    r.m_options.regionNetsLimit = 1000;
    const Rect die = g.d.top->bBox();
    const Rect area(die.x1, die.y1, (die.x1 + die.x2) / 2, (die.y1 + die.y2) / 2);
    std::vector<size_t> all;
    r.regionNets(area, {}, all);
    ASSERT_GE(all.size(), 8u);
    const std::vector<size_t> asked{all[5], all[2], all[7]};

    struct Case {
        int cap;
        int passCap;
        int pass;
        size_t expected;
    };
    const Case cases[] = {{2, 0, -1, 3}, {5, 0, -1, 5}, {5, 6, -1, 5}, {5, 6, 0, 6}, {1000, 0, -1, all.size()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cap " << c.cap << " pass cap " << c.passCap << " pass " << c.pass);
        r.m_options.regionNetsLimit = c.cap;
        r.m_options.regionNetsParam = c.passCap;
        r.m_clipPass[0] = c.pass;
        std::vector<size_t> out;
        r.regionNets(area, asked, out);
        ASSERT_EQ(out.size(), c.expected);
        EXPECT_TRUE(std::equal(asked.begin(), asked.end(), out.begin()));
        EXPECT_EQ(std::set<size_t>(out.begin(), out.end()).size(), out.size());
    }
    r.m_clipPass[0] = -1;

    // A net whose pieces own no objects yet is not taken.
    r.m_options.regionNetsLimit = 1000;
    const size_t quiet = all[3];
    std::vector<std::vector<cdb::dbObj*>> objects;
    for (Router::Piece& p : r.m_nets[quiet].pieces)
        objects.push_back(std::exchange(p.objects, {}));
    std::vector<size_t> out;
    r.regionNets(area, {}, out);
    EXPECT_EQ(std::count(out.begin(), out.end(), quiet), 0);
    EXPECT_EQ(out.size(), all.size() - 1);
    for (size_t k = 0; k < objects.size(); ++k)
        r.m_nets[quiet].pieces[k].objects = objects[k];
}

// Hold: with rules and holdOthers outside a clip pass, the other nets are
// held when every asked net the zone does not cut has a joined pin in the
// box; held nets are not changed.
TEST(rtDetailRouterRegionWork, holdingTheOtherNets)
{
    WorkDesign g(9, 40);
    Router& r = *g.r;
    // A net routed wholly inside a box, and one far from it.
    auto pinsBox = [&](const Router::NetState& ns) {
        Rect b(ns.terminals[0].point.x, ns.terminals[0].point.y, ns.terminals[0].point.x, ns.terminals[0].point.y);
        for (const Router::Terminal& t : ns.terminals)
            b = Rect(std::min(b.x1, t.point.x), std::min(b.y1, t.point.y), std::max(b.x2, t.point.x),
                     std::max(b.y2, t.point.y));
        return b;
    };
    size_t inside = r.m_nets.size(), outside = r.m_nets.size();
    Rect box;
    const int grow = 8 * r.maxPitch();
    for (size_t i = 0; i < r.m_nets.size() && inside == r.m_nets.size(); ++i) {
        const Router::NetState& ns = r.m_nets[i];
        if (ns.terminals.size() < 2 || ns.failedPins || ns.pieces.empty())
            continue;
        const Rect b = pinsBox(ns);
        const Rect cand(b.x1 - 3 * grow, b.y1 - 3 * grow, b.x2 + 3 * grow, b.y2 + 3 * grow);
        bool crosses = false;
        std::vector<rtPathPart> parts;
        for (const Router::Piece& p : ns.pieces) {
            rtSplitPath(p.path.points3, r.clipZone(cand, 2 * r.maxPitch()), parts, false);
            for (const rtPathPart& part : parts)
                crosses = crosses || part.startsAtCut || part.endsAtCut;
        }
        if (crosses)
            continue;
        for (size_t j = 0; j < r.m_nets.size(); ++j) {
            const Rect o = pinsBox(r.m_nets[j]);
            if (r.m_nets[j].terminals.size() >= 2 && !r.m_nets[j].pieces.empty()
                && (o.x1 > cand.x2 + grow || o.x2 < cand.x1 - grow || o.y1 > cand.y2 + grow || o.y2 < cand.y1 - grow)) {
                inside = i;
                outside = j;
                box = cand;
                break;
            }
        }
    }
    ASSERT_LT(inside, r.m_nets.size());

    struct Case {
        const char* name;
        std::vector<size_t> asked;
        bool holdOthers;
        bool hold;
    };
    const Case cases[] = {
        {"no asked nets", {}, true, true},
        {"uncut, a pin in the box", {inside}, true, true},
        {"uncut, no pin in the box", {outside}, true, false},
        {"holdOthers off", {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkDesign h(9, 40);
        Router& q = *h.r;
        q.m_options.clipFlagA = c.holdOthers;
        const auto before = h.shapes();
        Router::ClipJob job;
        job.box = box;
        job.askedNets = c.asked;
        q.regionWork(job, true);
        ASSERT_TRUE(job.started);
        EXPECT_EQ(job.hold, c.hold);
        ASSERT_EQ(job.heldCut.size(), job.nets.size());
        const auto after = h.shapes();
        for (size_t i = 0; i < job.nets.size(); ++i) {
            EXPECT_EQ(job.heldCut[i], i >= c.asked.size() && c.hold ? 1 : 0) << i;
            if (job.heldCut[i]) {
                const cdb::net* n = q.m_nets[job.nets[i]].net;
                EXPECT_EQ(after.count(n) ? after.at(n) : std::vector<ShapeKey>(),
                          before.count(n) ? before.at(n) : std::vector<ShapeKey>());
                EXPECT_EQ(workPoints(q.m_nets[job.nets[i]]), workPoints(job.saved[i].second));
            }
        }
        q.regionFinish(job, true);
    }
}

// A held net that must be ripped is cut at the zone then: its junctions are
// the cut's, none of those that only marked where the cut would fall.
TEST(rtDetailRouterRegionWork, heldNetCutWhenRipped)
{
    WorkDesign g(31, 30);
    Router& r = *g.r;
    const Rect clip = g.middleThird();
    const Rect zone = r.clipZone(clip, 2 * r.maxPitch());
    std::vector<rtPathPart> parts;
    for (size_t i = 0; i < r.m_nets.size(); ++i) {
        std::vector<Router::Junction> marks;
        for (const Router::Piece& p : r.m_nets[i].pieces) {
            rtSplitPath(p.path.points3, zone, parts, false);
            for (const rtPathPart& part : parts) {
                if (part.startsAtCut)
                    marks.push_back({-1, part.points.front()});
                if (part.endsAtCut)
                    marks.push_back({-1, part.points.back()});
            }
        }
        if (marks.empty())
            continue;
        r.m_region = std::make_unique<Router::Region>();
        Router::Region& R = *r.m_region;
        R.box = clip;
        R.zone = zone;
        R.nets = {i};
        R.held = {1};
        R.cutFlag = true;
        R.junctions = {marks};
        r.regionSnapshot();
        r.regionRipNew(0);
        EXPECT_EQ(R.held[0], 0);
        ASSERT_FALSE(R.junctions[0].empty());
        for (const Router::Junction& j : R.junctions[0])
            EXPECT_GE(j.piece, 0);
        r.m_region.reset();
        return;
    }
    FAIL() << "no net crosses the zone";
}

// Clips around markers and failed pins rerouted serially, with and without
// rules: a put-back leaves the job nets' routing as it was, held nets are
// never changed, a kept job obeys the rule, a net left without failed pins
// is joined by its routing in the design, and afterwards the checker's
// shorts and spacing equal the brute-force rules.
TEST(rtDetailRouterRegionWork, rerouteMarkerAndFailedPinClips)
{
    struct Case {
        const char* name;
        bool rules;
        bool retries;
    };
    const Case cases[] = {
        {"failed pins only", false, false}, {"rules", true, false}, {"rules, retries and neighbour rounds", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool rules = c.rules;
        WorkDesign g(rules ? 13 : 17, 40);
        Router& r = *g.r;
        if (c.retries) {
            // No soft rounds, so that failed nets are retried and their
            // neighbours ripped instead.
            r.m_clipPass[1] = 0;
            r.m_options.clipParamF = 2;
            r.m_options.clipParamG = 2;
        }
        g.breakEvery(4);
        {
            messageLog quiet;
            r.runChecks(false);
        }
        const auto clips = g.clips(rules, 10);
        ASSERT_GE(clips.size(), 3u);
        int results[3] = {};
        for (const auto& [box, asked] : clips) {
            const auto before = g.shapes();
            Router::ClipJob job;
            job.box = box;
            job.askedNets = asked;
            r.regionWork(job, rules);
            const int result = r.regionFinish(job, rules);
            ASSERT_GE(result, 0);
            ASSERT_LE(result, 2);
            ++results[result];
            EXPECT_EQ(result == 2, job.skipped);
            if (result == 2)
                continue;
            if (!rules) {
                EXPECT_EQ(job.markersBefore, 0);
                EXPECT_EQ(job.markersAfter, 0);
                EXPECT_EQ(job.workerMarkers, -1);
            }
            const auto after = g.shapes();
            auto shapesOf = [](const std::map<const cdb::net*, std::vector<ShapeKey>>& m, const cdb::net* n) {
                return m.count(n) ? m.at(n) : std::vector<ShapeKey>();
            };
            int failedAfter = 0;
            int64_t wireAfter = 0;
            for (size_t i = 0; i < job.nets.size(); ++i) {
                const Router::NetState& ns = r.m_nets[job.nets[i]];
                failedAfter += ns.failedPins;
                wireAfter += ns.wireLength;
                if (result == 1 || job.heldCut[i]) {
                    EXPECT_EQ(shapesOf(after, ns.net), shapesOf(before, ns.net)) << ns.net->name();
                    EXPECT_EQ(workPoints(ns), workPoints(job.saved[i].second)) << ns.net->name();
                }
                if (ns.failedPins == 0 && ns.terminals.size() >= 2) {
                    EXPECT_TRUE(g.joined(ns)) << ns.net->name();
                }
            }
            if (result == 0) {
                if (rules)
                    EXPECT_TRUE(failedAfter < job.failedBefore
                                || (failedAfter == job.failedBefore && job.markersAfter < job.markersBefore));
                else
                    EXPECT_TRUE(failedAfter < job.failedBefore
                                || (failedAfter == job.failedBefore && wireAfter < job.wireBefore));
            }
            // Nets outside the job are untouched.
            for (const Router::NetState& ns : r.m_nets) {
                if (std::find(job.nets.begin(), job.nets.end(), r.m_netIndex.at(ns.net)) == job.nets.end()) {
                    EXPECT_EQ(shapesOf(after, ns.net), shapesOf(before, ns.net)) << ns.net->name();
                }
            }
        }
        EXPECT_GT(results[0] + results[1], 0);
        EXPECT_LE(r.m_retryTallies[Router::clipRetryStillFailing], r.m_retryTallies[Router::clipRetryNets]);
        EXPECT_LE(r.m_retryTallies[Router::clipNeighbourNets], r.m_retryTallies[Router::clipNeighbourRipups]);
        g.expectBruteCounts();
        // regionReroute is the same work and finish.
        const auto& [box, asked] = clips.front();
        const int again = r.regionReroute(box, asked, rules);
        EXPECT_TRUE(again == 0 || again == 1);
    }
}

// On a worker the job changes neither the design nor the router's net
// states: its result lives in the private states, with cut and patched
// objects held back and new pieces pending; the finisher then writes it.
TEST(rtDetailRouterRegionWork, workerKeepsItsResultPrivate)
{
    WorkDesign g(19, 40);
    Router& r = *g.r;
    {
        messageLog quiet;
        r.runChecks(false);
    }
    auto clips = g.clips(true, 6, false);
    ASSERT_FALSE(clips.empty());
    // A net asked twice is one job net.
    clips.front().second.push_back(clips.front().second.front());
    int worked = 0;
    for (const auto& [box, asked] : clips) {
        std::vector<Router::NetState> states = r.m_nets;
        const auto before = g.shapes();
        std::set<const cdb::dbObj*> objects;
        for (const Router::NetState& ns : r.m_nets)
            for (cdb::dbObj* o : *ns.net->shapes())
                objects.insert(o);
        Router::ClipJob job;
        job.box = box;
        job.askedNets = asked;
        job.reachBox = g.d.top->bBox();
        {
            WorkerScope worker;
            r.regionWork(job, true);
            for (size_t i = 0; i < states.size(); ++i)
                EXPECT_TRUE(r.sameNetState(states[i], r.m_nets[i])) << i;
            std::set<const cdb::dbObj*> now;
            for (const Router::NetState& ns : r.m_nets)
                for (cdb::dbObj* o : *ns.net->shapes())
                    now.insert(o);
            EXPECT_TRUE(now == objects) << now.size() << " objects, were " << objects.size();
            const auto after = g.shapes();
            for (const auto& [n, v] : before) {
                const auto it = after.find(n);
                EXPECT_TRUE(it != after.end() && it->second == v) << n->name();
            }
            EXPECT_EQ(after.size(), before.size());
        }
        if (job.skipped)
            continue;
        EXPECT_EQ(std::set<size_t>(job.nets.begin(), job.nets.end()).size(), job.nets.size());
        if (job.redo)
            continue;
        ++worked;
        ASSERT_EQ(job.privateStates.size(), job.nets.size());
        // A piece still in the design is one the job began with, path and
        // all; a patched or cut one was held back with its objects.
        for (size_t i = 0; i < job.nets.size(); ++i) {
            const Router::NetState& mine = job.privateStates[i];
            const Router::NetState& old = job.saved[i].second;
            std::set<const cdb::dbObj*> oldObjects;
            for (const Router::Piece& q : old.pieces)
                oldObjects.insert(q.objects.begin(), q.objects.end());
            const std::set<const cdb::dbObj*> held(mine.deferredDeletes.begin(), mine.deferredDeletes.end());
            for (const cdb::dbObj* o : held)
                EXPECT_EQ(oldObjects.count(o), 1u);
            for (const Router::Piece& p : mine.pieces) {
                if (p.commitPending) {
                    EXPECT_TRUE(p.objects.empty());
                    continue;
                }
                if (p.objects.empty()) {
                    // Only a piece with nothing to draw has no objects.
                    EXPECT_TRUE(p.path.wires.empty() && p.path.vias.empty());
                    continue;
                }
                const auto same = std::find_if(old.pieces.begin(), old.pieces.end(), [&](const Router::Piece& q) {
                    return !q.objects.empty() && q.objects.front() == p.objects.front();
                });
                ASSERT_NE(same, old.pieces.end());
                EXPECT_EQ(same->path.points3, p.path.points3);
                EXPECT_EQ(same->path.patched, p.path.patched);
                for (const cdb::dbObj* o : p.objects)
                    EXPECT_EQ(held.count(o), 0u);
            }
        }
        // The finisher takes the private states over and writes them.
        for (size_t i = 0; i < job.nets.size(); ++i)
            r.m_nets[job.nets[i]] = job.privateStates[i];
        const int result = r.regionFinish(job, true);
        EXPECT_TRUE(result == 0 || result == 1);
        for (const Router::NetState& ns : r.m_nets)
            for (const Router::Piece& p : ns.pieces)
                EXPECT_FALSE(p.commitPending);
        if (result == 1) {
            for (size_t i = 0; i < job.nets.size(); ++i)
                EXPECT_EQ(workPoints(r.m_nets[job.nets[i]]), workPoints(job.saved[i].second));
        }
    }
    EXPECT_GT(worked, 0);
    g.expectBruteCounts();
}

// A search that needs room past the job's reach marks the job for a redo
// with the room it needed, and every routing loop stops at its next test.
TEST(rtDetailRouterRegionWork, roomPastTheReachEndsEveryLoop)
{
    WorkDesign g(23, 40);
    Router& r = *g.r;
    // A net stripped of its routing, in a clip holding its first pin only.
    size_t net = r.m_nets.size();
    Rect box;
    for (size_t i = 0; i < r.m_nets.size() && net == r.m_nets.size(); ++i) {
        Router::NetState& ns = r.m_nets[i];
        if (ns.terminals.size() < 2 || ns.pieces.empty())
            continue;
        const Rect b = g.clipAround(ns.terminals[0].point, 2);
        const Point far = ns.terminals[1].point;
        if (!rtHolds(b, far.x, far.y)) {
            net = i;
            box = b;
        }
    }
    ASSERT_LT(net, r.m_nets.size());
    std::vector<int> all;
    for (size_t k = 0; k < r.m_nets[net].pieces.size(); ++k)
        all.push_back(int(k));
    r.ripupPieces(r.m_nets[net], all);
    ASSERT_GT(r.m_nets[net].failedPins, 0);

    const int64_t repairs = r.m_queueTallies[Router::clipRepairJobs];
    Router::ClipJob job;
    job.box = box;
    job.askedNets = {net};
    job.reachBox = box;
    {
        WorkerScope worker;
        r.regionWork(job, true);
    }
    EXPECT_TRUE(job.redo);
    ASSERT_TRUE(job.hasNeededBox);
    const Point far = r.m_nets[net].terminals[1].point;
    EXPECT_TRUE(rtHolds(job.neededBox, far.x, far.y));
    EXPECT_EQ(job.firstRoutes, 1);
    EXPECT_EQ(job.reroutes, 0);
    EXPECT_EQ(job.phaseConnections[1] + job.phaseConnections[2] + job.phaseConnections[3], 0);
    EXPECT_EQ(r.m_queueTallies[Router::clipRepairJobs], repairs);
}

// The search budget of a worker's job: once its steps exceed it the job is
// over budget (counted once), no later round runs and no check and repair.
TEST(rtDetailRouterRegionWork, searchBudget)
{
    for (int64_t budget : {int64_t(1), int64_t(1000000000)}) {
        SCOPED_TRACE(budget);
        WorkDesign g(29, 40);
        Router& r = *g.r;
        {
            messageLog quiet;
            r.runChecks(false);
        }
        r.m_options.clipNodeBudget = budget;
        const auto clips = g.clips(true, 8, false);
        ASSERT_FALSE(clips.empty());
        bool tested = false;
        for (const auto& [box, asked] : clips) {
            const int64_t stops = r.m_clipTallies.counts[Router::clipBudgetStops];
            const int64_t repairs = r.m_queueTallies[Router::clipRepairJobs];
            Router::ClipJob job;
            job.box = box;
            job.askedNets = asked;
            job.reachBox = g.d.top->bBox();
            {
                WorkerScope worker;
                r.regionWork(job, true);
            }
            if (job.skipped || job.redo || job.phaseSearchSteps[0] <= 1)
                continue;
            tested = true;
            const bool over = budget == 1;
            EXPECT_EQ(job.overBudget, over);
            EXPECT_EQ(r.m_clipTallies.counts[Router::clipBudgetStops] - stops, over ? 1 : 0);
            EXPECT_EQ(r.m_queueTallies[Router::clipRepairJobs] - repairs, over ? 0 : 1);
            if (over) {
                EXPECT_EQ(job.phaseConnections[1] + job.phaseConnections[2] + job.phaseConnections[3], 0);
                EXPECT_EQ(job.workerMarkers, -1);
            } else {
                EXPECT_GE(job.workerMarkers, 0);
            }
            break;
        }
        EXPECT_TRUE(tested);
    }
}

// A job worked again (its runner gives it more room after a redo) starts
// afresh: the first try's budget stop, counts and connections do not carry
// over, so the second try is what a fresh job with the same nets gets.
TEST(rtDetailRouterRegionWork, jobWorkedAgainStartsAfresh)
{
    WorkDesign g(29, 40);
    Router& r = *g.r;
    {
        messageLog quiet;
        r.runChecks(false);
    }
    const auto clips = g.clips(true, 8, false);
    ASSERT_FALSE(clips.empty());
    bool tested = false;
    for (const auto& [box, asked] : clips) {
        Router::ClipJob job;
        job.box = box;
        job.askedNets = asked;
        job.reachBox = g.d.top->bBox();
        r.m_options.clipNodeBudget = 1;
        {
            WorkerScope worker;
            r.regionWork(job, true);
        }
        if (job.skipped || job.redo || !job.overBudget)
            continue;
        tested = true;
        r.m_options.clipNodeBudget = 1000000000;
        {
            WorkerScope worker;
            r.regionWork(job, true);
        }
        Router::ClipJob fresh;
        fresh.box = box;
        fresh.askedNets = asked;
        fresh.reachBox = job.reachBox;
        {
            WorkerScope worker;
            r.regionWork(fresh, true);
        }
        ASSERT_FALSE(fresh.redo);
        EXPECT_FALSE(job.overBudget);
        EXPECT_EQ(job.nets, fresh.nets);
        EXPECT_EQ(job.firstRoutes, fresh.firstRoutes);
        EXPECT_EQ(job.reroutes, fresh.reroutes);
        EXPECT_EQ(job.workerMarkers, fresh.workerMarkers);
        for (int p = 0; p < 4; ++p)
            EXPECT_EQ(job.phaseConnections[p], fresh.phaseConnections[p]) << p;
        break;
    }
    EXPECT_TRUE(tested);
}

// The route-and-check queue on a worker, plain and in search-and-repair
// style with rechecks of the other nets: it ends, no net is routed more than
// R times, every route is checked, and the one check after it is the
// worker's count.
TEST(rtDetailRouterRegionWork, queueOnAWorker)
{
    struct Case {
        const char* name;
        bool tr;
        int routes;
    };
    const Case cases[] = {{"plain, 2 routes", false, 2}, {"search-and-repair style, recheck others", true, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkDesign g(37, 40);
        Router& r = *g.r;
        {
            messageLog quiet;
            r.runChecks(false);
        }
        rtDetailRouterOptions& o = r.m_options;
        o.clipParamA = c.routes;
        o.clipFlagI = true;
        if (c.tr) {
            o.heldCuts = true;
            o.clipFlagO = true;
            o.clipFlagN = true;
            r.m_clipPass[0] = 4;
        }
        int queued = 0;
        for (const auto& [box, asked] : g.clips(true, 6, false)) {
            const int64_t routes = r.m_clipTallies.counts[Router::clipQueueRoutes];
            const int64_t checks = r.m_clipTallies.counts[Router::clipQueueChecks];
            const int64_t checkOnly = r.m_clipTallies.counts[Router::clipQueueCheckOnly];
            Router::ClipJob job;
            job.box = box;
            job.askedNets = asked;
            job.reachBox = g.d.top->bBox();
            {
                WorkerScope worker;
                r.regionWork(job, true);
            }
            if (job.skipped || job.redo)
                continue;
            ++queued;
            const int64_t made = r.m_clipTallies.counts[Router::clipQueueRoutes] - routes;
            EXPECT_EQ(made, job.firstRoutes + job.reroutes);
            EXPECT_LE(made, int64_t(c.routes) * int64_t(job.nets.size()));
            EXPECT_EQ(r.m_clipTallies.counts[Router::clipQueueChecks] - checks,
                      made + r.m_clipTallies.counts[Router::clipQueueCheckOnly] - checkOnly);
            EXPECT_GE(job.workerMarkers, 0);
            EXPECT_EQ(job.phaseConnections[3], 0);
        }
        EXPECT_GT(queued, 0);
    }
}

// The queue's requeue after a check of net n (job nets 0..3, R = 2): one
// table over the plain rule, queueOwnFirst, tr, and tr with trRecheckOthers,
// which lists a marker's other nets (less those with a flagged old shape
// there) and gives the rest check-only entries; a check-only entry may send
// nets to be routed again but never to another check.
TEST(rtDetailRouterRegionWork, queueRequeueRules)
{
    struct Case {
        const char* name;
        size_t n;
        bool tr, recheck, ownFirst, checkOnly;
        std::vector<int> routes;
        std::vector<uint8_t> held;
        std::vector<rtRequeueMarker> markers;
        std::vector<size_t> again, checks;
    };
    const std::vector<rtRequeueMarker> m01{{{0, 1}, {0, 0}}};
    const std::vector<rtRequeueMarker> m1203{{{1, 2}, {0, 0}}, {{0, 3}, {0, 0}}};
    const Case cases[] = {
        {"plain: each marker net below R", 0, false, false, false, false, {1, 0, 0, 0}, {0, 0, 0, 0}, m01, {0, 1}, {}},
        {"plain: held nets too", 0, false, false, false, false, {1, 0, 0, 0}, {0, 1, 0, 0}, m01, {0, 1}, {}},
        {"plain: out of routes", 0, false, false, false, false, {2, 0, 0, 0}, {0, 0, 0, 0}, m01, {1}, {}},
        {"own first: n first", 0, false, false, true, false, {1, 0, 0, 0}, {0, 0, 0, 0}, m01, {0}, {}},
        {"own first: others once n is done", 0, false, false, true, false, {2, 0, 0, 0}, {0, 0, 0, 0}, m01, {1}, {}},
        {"tr: own first", 0, true, false, false, false, {1, 0, 0, 0}, {0, 0, 0, 0}, m1203, {0}, {}},
        {"tr recheck: the other nets", 0, true, true, false, false, {1, 0, 0, 0}, {0, 0, 0, 0}, m01, {1}, {0}},
        {"tr recheck: flagged other, n instead", 0, true, true, false, false, {1, 0, 0, 0}, {0, 0, 0, 0},
         {{{0, 1}, {0, 1}}}, {0}, {1}},
        {"tr recheck: only n's net", 2, true, true, false, false, {0, 0, 1, 0}, {0, 0, 0, 0}, {{{2}, {0}}}, {2}, {}},
        {"tr recheck: held and spent nets checked", 0, true, true, false, false, {1, 2, 0, 0}, {0, 0, 1, 0},
         {{{0, 1, 2, 3}, {0, 0, 0, 0}}}, {3}, {0, 1, 2}},
        {"tr recheck: everyone out of routes", 0, true, true, false, false, {2, 2, 0, 0}, {0, 0, 0, 0}, m01, {},
         {0, 1}},
        {"tr recheck, a check: routes but no checks", 0, true, true, false, true, {2, 1, 0, 0}, {0, 0, 0, 0}, m01,
         {1}, {}},
        {"tr recheck, a check of two spent nets: nothing", 0, true, true, false, true, {2, 2, 0, 0}, {0, 0, 0, 0},
         m01, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rtRequeueRules rules;
        rules.n = c.n;
        rules.routes = 2;
        rules.tr = c.tr;
        rules.recheckOthers = c.recheck;
        rules.ownFirst = c.ownFirst;
        rules.checkOnly = c.checkOnly;
        std::vector<size_t> again{9}, checks{9};
        rtQueueRequeue(rules, c.routes, c.held, c.markers, again, checks);
        EXPECT_EQ(again, c.again);
        EXPECT_EQ(checks, c.checks);
    }

    // Order by crowding: fewer pool points in a net's box first, then the
    // smaller box, then the net index; a net without points at the end.
    const std::vector<std::vector<Point>> points{
        {Point(0, 0), Point(100, 100)}, {}, {Point(0, 0), Point(10, 10)}, {Point(500, 500), Point(520, 600)},
        {Point(500, 500), Point(510, 510)}};
    EXPECT_EQ(rtQueueCrowdingOrder({0, 1, 2, 3, 4}, points, {40, 41, 42, 43, 44}),
              (std::vector<size_t>{2, 4, 3, 0, 1}));
    EXPECT_EQ(rtQueueCrowdingOrder({0, 2}, points, {40, 41, 42, 43, 44}), (std::vector<size_t>{2, 0}));
}

// Soft boxes lose a fifth of their weight per queue route; with a floor
// (search-and-repair style: 2 % of the starting weight) those below it go
// and the rest keep their order.
TEST(rtDetailRouterRegionWork, softBoxesDecayAndPrune)
{
    rtGridTech t(3000);
    Router r(nullptr, t.tech, nullptr);
    Router::Region R;
    Router::ClipJob job;
    rtRegionWork w(r, job, R);
    const double start = 10.0, floor = 0.02 * start;
    R.softBoxes = {{0, Rect(0, 0, 1, 1), start, false},
                   {1, Rect(0, 0, 2, 2), 0.25, false},
                   {2, Rect(0, 0, 3, 3), 0.2, false},
                   {0, Rect(0, 0, 4, 4), 1.0, false}};
    w.decaySoftBoxes(0.0);
    ASSERT_EQ(R.softBoxes.size(), 4u);
    EXPECT_DOUBLE_EQ(R.softBoxes[0].weight, 8.0);
    EXPECT_DOUBLE_EQ(R.softBoxes[2].weight, 0.16);
    w.decaySoftBoxes(floor);
    ASSERT_EQ(R.softBoxes.size(), 2u);
    EXPECT_EQ(R.softBoxes[0].box, Rect(0, 0, 1, 1));
    EXPECT_EQ(R.softBoxes[1].box, Rect(0, 0, 4, 4));
    EXPECT_DOUBLE_EQ(R.softBoxes[1].weight, 0.64);
}

// The clip with markers that the debug test works: the first of the
// generated design's marker clips, on a worker with a route-and-check queue
// of two routes per net.
namespace {

struct DebugClip {
    WorkDesign g{37, 40};
    Rect box;
    std::vector<size_t> asked;

    DebugClip()
    {
        messageLog quiet;
        g.r->runChecks(false);
        const auto clips = g.clips(true, 1, false);
        if (!clips.empty()) {
            box = clips.front().first;
            asked = clips.front().second;
        }
        g.r->m_options.clipParamA = 2;
        g.r->m_options.clipFlagI = true;
    }
};

// Whether text from ti has the shape p from pi: '#' an integer (kept in
// nums), '@' a word without spaces, '%' a list " a + b + c" of integers,
// '~' the rest of the line, "{a|b|}" one of the alternatives (the last one
// here empty); other characters stand for themselves.
bool debugShape(const std::string& p, size_t pi, const std::string& t, size_t ti, std::vector<long long>& nums)
{
    const size_t mark = nums.size();
    auto fail = [&] {
        nums.resize(mark);
        return false;
    };
    // An integer at i: i moves past it and v gets it; false (i kept) when
    // there is none.
    auto integer = [&](size_t& i, long long& v) {
        size_t j = i + (i < t.size() && t[i] == '-' ? 1 : 0);
        const size_t d = j;
        while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j])))
            ++j;
        if (j == d)
            return false;
        v = std::stoll(t.substr(i, j - i));
        i = j;
        return true;
    };
    if (pi == p.size())
        return ti == t.size();
    const char c = p[pi];
    if (c == '~')
        return true;
    if (c == '{') {
        const size_t close = p.find('}', pi);
        const std::string rest = p.substr(close + 1);
        size_t from = pi + 1;
        for (;;) {
            const size_t bar = std::min(p.find('|', from), close);
            if (debugShape(p.substr(from, bar - from) + rest, 0, t, ti, nums))
                return true;
            nums.resize(mark);
            if (bar == close)
                return false;
            from = bar + 1;
        }
    }
    if (c == '#') {
        size_t i = ti;
        long long v = 0;
        if (!integer(i, v))
            return fail();
        nums.push_back(v);
        return debugShape(p, pi + 1, t, i, nums) || fail();
    }
    if (c == '@') {
        size_t end = ti;
        while (end < t.size() && t[end] != ' ')
            ++end;
        for (size_t e = end; e > ti; --e)
            if (debugShape(p, pi + 1, t, e, nums))
                return true;
        return fail();
    }
    if (c == '%') {
        size_t i = ti;
        for (bool first = true;; first = false) {
            const std::string sep = first ? " " : " + ";
            if (t.compare(i, sep.size(), sep) != 0)
                break;
            size_t j = i + sep.size();
            long long v = 0;
            if (t.compare(i, sep.size(), sep) != 0 || j >= t.size() || t[j] == '-' || !integer(j, v))
                break;
            i = j;
        }
        return i > ti && debugShape(p, pi + 1, t, i, nums);
    }
    return ti < t.size() && t[ti] == c && debugShape(p, pi + 1, t, ti + 1, nums);
}

} // namespace

TEST(rtDetailRouterRegionWorkChild, debugLines)
{
    if (!std::getenv("RT_REGIONDEBUG_CHILD"))
        GTEST_SKIP() << "runs as a child of rtDetailRouterRegionWork.debugLines";
    DebugClip c;
    ASSERT_FALSE(c.asked.empty());
    Router::ClipJob job;
    job.box = c.box;
    job.askedNets = c.asked;
    job.reachBox = c.g.d.top->bBox();
    WorkerScope worker;
    c.g.r->regionWork(job, true);
    // The job may end needing more room than the die gives its searches;
    // its lines are printed all the same.
    EXPECT_FALSE(job.skipped);
    EXPECT_GT(job.firstRoutes, 0);
}

// A job whose box holds the debug point prints its groups of lines in
// order, each in its own shape, with totals that agree between the groups;
// without the switch it prints nothing.
TEST(rtDetailRouterRegionWork, debugLines)
{
    DebugClip c;
    ASSERT_FALSE(c.asked.empty());
    const std::string point
        = std::to_string((c.box.x1 + c.box.x2) / 2) + "," + std::to_string((c.box.y1 + c.box.y2) / 2);
    const std::string out = testing::TempDir() + "/rtRegionWorkDebug.txt";
    int rc = 0;
    const std::string quiet
        = runChildOutput("RT_REGIONDEBUG_CHILD=1", "rtDetailRouterRegionWorkChild.debugLines", out, rc);
    EXPECT_EQ(rc, 0) << quiet;
    EXPECT_EQ(quiet.find("CLIPDEBUG"), std::string::npos) << quiet;
    const std::string text = runChildOutput("RT_REGIONDEBUG_CHILD=1 ZEVOZEDAR_DR_CLIPDEBUG=" + point,
                                            "rtDetailRouterRegionWorkChild.debugLines", out, rc);
    ASSERT_EQ(rc, 0) << text;
    std::vector<std::string> lines;
    {
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("CLIPDEBUG", 0) == 0)
                lines.push_back(line);
    }
    const std::string marker = "marker type # z# #,# #,# @ @";
    // Each group: its lines' shapes, the first opening the group.
    struct Group {
        const char* name;
        std::vector<std::string> shapes;
    };
    const std::vector<Group> groups = {
        {"before",
         {"CLIPDEBUG before pass # clip #,#: start count # (short/spacing/area/eol/table #/#/#/#/#), the worker's "
          "check of it unchanged # (#/#/#/#/#)"}},
        {"pass", {"CLIPDEBUG pass # clip #,# #,# zone #,# #,#: # nets (# failed or in markers), hold #"}},
        {"first pass's own wire",
         {"CLIPDEBUG first pass's own wire on z# in the zone: # runs, the longest:", "CLIPDEBUG   @ #,# -> #,# (#)"}},
        {"zone wire at the start",
         {"CLIPDEBUG zone wire at the start (um, by layer): track assignment's segments% = #; the rest% = #; # vias, "
          "# nets"}},
        {"nets, markers, pieces",
         {"CLIPDEBUG   nets: ~", "CLIPDEBUG   " + marker,
          "CLIPDEBUG   net @ ({marker/failed|other}{, held|}) piece #{ (segment)|} z# #,# .. #,#"}},
        {"route",
         {"CLIPDEBUG route #: net @ (route #), # markers; its new wires:", "CLIPDEBUG     z# #,# -> #,#",
          "CLIPDEBUG     " + marker + "{ (outside the zone)|}"}},
        {"queue", {"CLIPDEBUG queue pass # clip #,#: ~"}},
        {"vias by net",
         {"CLIPDEBUG vias by net: # more on nets that gained, # on nets that lost",
          "CLIPDEBUG   net @: vias # -> #, wire # -> # um, pins #, cut ends #", "CLIPDEBUG     cut end #,# z#",
          "CLIPDEBUG     {before|after} z# #,# -> #,#"}},
        {"zone wire before and after",
         {"CLIPDEBUG zone wire (um, by layer) before:% = #, # vias, # nets; after:% = #, # vias, # nets"}},
    };
    // Every line belongs to the group in force or opens a later one; the
    // route group opens again for each route shown.
    std::vector<std::vector<long long>> opener(groups.size());
    std::vector<int> opened(groups.size(), 0);
    size_t at = 0;
    int64_t gained = 0, lost = 0;
    for (const std::string& line : lines) {
        bool placed = false;
        for (size_t g = at; g < groups.size() && !placed; ++g)
            for (size_t s = 0; s < groups[g].shapes.size() && !placed; ++s) {
                std::vector<long long> nums;
                if ((g > at && s > 0) || !debugShape(groups[g].shapes[s], 0, line, 0, nums))
                    continue;
                placed = true;
                at = g;
                if (s == 0) {
                    ++opened[g];
                    opener[g] = nums;
                }
                if (g == 7 && s == 1) {
                    gained += std::max<long long>(0, nums[1] - nums[0]);
                    lost += std::max<long long>(0, nums[0] - nums[1]);
                }
            }
        EXPECT_TRUE(placed) << "out of place or misshapen: " << line;
    }
    for (size_t g = 0; g < groups.size(); ++g)
        EXPECT_GE(opened[g], 1) << groups[g].name << "\n" << text;
    if (std::any_of(opened.begin(), opened.end(), [](int k) { return k == 0; }))
        return;
    EXPECT_LE(opened[5], 4);

    // The nets listed are the pass line's count; the zone at the start and
    // before agree on vias and nets; the vias gained and lost are the
    // per-net changes summed.
    size_t count = 0;
    for (const std::string& line : lines)
        if (line.rfind("CLIPDEBUG   nets: ", 0) == 0) {
            std::istringstream names(line.substr(17));
            for (std::string n; names >> n;)
                ++count;
        }
    EXPECT_EQ((long long)count, opener[1][9]);
    EXPECT_EQ(opener[3][2], opener[8][1]);
    EXPECT_EQ(opener[3][3], opener[8][2]);
    EXPECT_EQ(opener[7][0], gained);
    EXPECT_EQ(opener[7][1], lost);
}
