// Reconnecting nets cut at a clip on generated routed designs: nets left
// without failed pins are joined in the design, every failed search leaves
// one failure record in the report's form, a late success sweeps again only
// when asked, and a group goes on past a member that fails.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "../libvault/db_testlog.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtRoute3D.h"
#include "rtSplitPath.h"
#include "rt_connectivity.h"
#include "rt_detaildesign.h"
#include "rt_firstconnections.h"
#include "test_Name.h"

namespace {

using cdb::Point;
using cdb::Rect;
using Router = rtDetailRouter;

std::string reconnectLibName(const char* prefix)
{
    static std::atomic<int> s_count{0};
    return testName(prefix, ++s_count);
}

void reconnectClearThread()
{
    t_Stats = nullptr;
    t_RegionSlot = nullptr;
    t_ClipJob = false;
    t_Cut = nullptr;
    t_TrJob = 0;
    t_Wide = false;
}

// A routed generated design: every net's terminals joined one by one.
struct ReconnectDesign {
    rtDetailDesign d;
    std::unique_ptr<Router> r;
    Rect clip;

    ReconnectDesign(unsigned seed, int nets)
    {
        rtDetailDesignSpec spec;
        spec.nets = nets;
        spec.seed = seed;
        messageLog quiet;
        rtMakeDetailDesign(d, reconnectLibName("rtReconnect").c_str(), spec);
        r = std::make_unique<Router>(d.top, d.tech, &d.routeDb);
        r->m_options.profile = false;
        r->setup();
        rtConnectFromFirstTerminals(*r, true);
        const Rect die = d.top->bBox();
        const int w = die.x2 - die.x1, h = die.y2 - die.y1;
        clip = Rect(die.x1 + w / 3, die.y1 + h / 3, die.x2 - w / 3, die.y2 - h / 3);
    }
    ~ReconnectDesign() { reconnectClearThread(); }

    // A region of the one net i at the clip, current on this thread.
    Router::Region& regionOf(size_t i)
    {
        r->m_region = std::make_unique<Router::Region>();
        Router::Region& R = *r->m_region;
        R.box = clip;
        R.zone = clip;
        R.nets = {i};
        R.held = {0};
        R.failRecords.resize(1);
        R.cutGroups.resize(1);
        return R;
    }
    // Nets with routing in the clip.
    std::vector<size_t> crossing() const
    {
        std::vector<size_t> out;
        std::vector<rtPathPart> parts;
        for (size_t i = 0; i < r->m_nets.size(); ++i)
            for (const Router::Piece& p : r->m_nets[i].pieces) {
                rtSplitPath(p.path.points3, clip, parts, false);
                if (!(parts.size() == 1 && !parts[0].startsAtCut && !parts[0].endsAtCut)) {
                    out.push_back(i);
                    break;
                }
            }
        return out;
    }
};

// Whether the two cut ends lie on the old piece's points path.
bool samePathEnd(const Router::Piece& old, const Router::Junction& x, const Router::Junction& y)
{
    auto on = [&](const rtPoint3& p) {
        const auto& pts = old.path.points3;
        for (size_t k = 1; k < pts.size(); ++k) {
            const rtPoint3& u = pts[k - 1];
            const rtPoint3& v = pts[k];
            if (u.z == v.z && u.z == p.z && std::min(u.x, v.x) <= p.x && p.x <= std::max(u.x, v.x)
                && std::min(u.y, v.y) <= p.y && p.y <= std::max(u.y, v.y))
                return true;
        }
        return false;
    };
    return on(x.point) && on(y.point);
}

} // namespace

// Cut and reconnected on the owner thread: a net without failed pins has
// every pin joined to its first one by its shapes in the design.
TEST(rtDetailRouterReconnect, joinedInTheDesign)
{
    ReconnectDesign g(4, 30);
    const std::vector<size_t> nets = g.crossing();
    ASSERT_GT(nets.size(), 5u);
    int whole = 0;
    for (size_t i : nets) {
        Router::NetState& ns = g.r->m_nets[i];
        g.regionOf(i);
        std::vector<Router::Junction> ends;
        g.r->splitNet(ns, g.clip, ends, false);
        g.r->regionReconnect(ns, ends);
        if (ns.failedPins > 0) {
            EXPECT_EQ(ns.failBoxes.size() >= size_t(ns.failedPins), true);
            continue;
        }
        ++whole;
        rtNetConnectivity conn(g.d.top, g.d.tech, ns.net);
        for (size_t t = 1; t < ns.terminals.size(); ++t)
            EXPECT_TRUE(conn.joined(ns.terminals[0].layer, ns.terminals[0].point, ns.terminals[t].layer,
                                    ns.terminals[t].point))
                << ns.net->name() << " pin " << t;
        for (const Router::Piece& p : ns.pieces)
            EXPECT_FALSE(p.commitPending);
    }
    EXPECT_GE(whole * 10, int(nets.size()) * 7) << whole << " of " << nets.size();
}

// On a clip-job thread with every search failing: one record per start
// outside the main part, in the report's form and length.
TEST(rtDetailRouterReconnect, failureRecords)
{
    ReconnectDesign g(5, 30);
    const std::vector<size_t> nets = g.crossing();
    ASSERT_GT(nets.size(), 3u);
    g.r->cancelled = true;
    int records = 0, exact = 0;
    for (size_t i : nets) {
        Router::NetState& ns = g.r->m_nets[i];
        Router::Region& R = g.regionOf(i);
        std::unordered_set<const cdb::dbObj*> cut;
        rtDetailStats mine;
        t_ClipJob = true;
        t_Cut = &cut;
        t_Stats = &mine;
        std::vector<Router::Junction> ends;
        g.r->splitNet(ns, g.clip, ends, false);
        std::vector<int> tp, pp;
        const int main = g.r->netParts(ns, tp, pp);
        size_t apart = 0;
        for (const Router::Junction& j : ends)
            apart += pp[size_t(j.piece)] != main;
        for (int p : tp)
            apart += p != main;
        const size_t piecesBefore = ns.pieces.size();
        g.r->regionReconnect(ns, ends);
        reconnectClearThread();
        if (ns.terminals.size() <= 1)
            continue;
        // A start already on a target needs no search; otherwise every
        // start apart fails and leaves its record.
        const size_t added = ns.pieces.size() - piecesBefore;
        if (added == 0) {
            ASSERT_EQ(R.failRecords[0].size(), apart) << ns.net->name();
            ++exact;
        } else {
            ASSERT_LE(R.failRecords[0].size() + added, apart) << ns.net->name();
        }
        for (const Router::Region::FailRec& rec : R.failRecords[0]) {
            ++records;
            EXPECT_LE(rec.text.size(), 255u);
            EXPECT_LE(rec.firstWhy, 11);
            EXPECT_LE(rec.lastWhy, 11);
            char first[64] = {};
            int x, y, z, tx, ty, tz;
            size_t pins = 0;
            const std::string cutHead = std::string(ns.net->name()) + " from a cut end ";
            const std::string pinHead = std::string(ns.net->name()) + " from a pin ";
            const bool fromCut = rec.text.compare(0, cutHead.size(), cutHead) == 0;
            ASSERT_TRUE(fromCut || rec.text.compare(0, pinHead.size(), pinHead) == 0) << rec.text;
            EXPECT_EQ(std::sscanf(rec.text.c_str() + (fromCut ? cutHead : pinHead).size(),
                                  "%d,%d z%d to %d,%d z%d, %zu pins: first %63[^,]", &x, &y, &z, &tx, &ty, &tz, &pins,
                                  first),
                      8)
                << rec.text;
            EXPECT_EQ(pins, ns.terminals.size());
            EXPECT_NE(rec.text.find(", last "), std::string::npos);
        }
        for (cdb::dbObj* o : ns.deferredDeletes)
            g.r->deleteObject(o);
    }
    EXPECT_GT(records, 3);
    EXPECT_GT(exact, 1);
}

namespace {

// A net with a piece passing through the clip, cut there on the owner
// thread; a and b name the cut ends where that piece now stops either side.
size_t reconnectThrough(ReconnectDesign& g, std::vector<Router::Junction>& ends, size_t& a, size_t& b)
{
    for (size_t i : g.crossing()) {
        Router::NetState& ns = g.r->m_nets[i];
        if (ns.terminals.size() < 2)
            continue;
        std::vector<rtPathPart> parts;
        int through = -1;
        for (size_t k = 0; k < ns.pieces.size() && through < 0; ++k) {
            rtSplitPath(ns.pieces[k].path.points3, g.clip, parts, false);
            if (parts.size() == 2 && parts[0].endsAtCut && parts[1].startsAtCut && !parts[0].startsAtCut
                && !parts[1].endsAtCut)
                through = int(k);
        }
        if (through < 0)
            continue;
        // The piece's parts follow the pieces kept or cut before it.
        std::vector<Router::Piece> old = ns.pieces;
        g.r->splitNet(ns, g.clip, ends, false);
        for (size_t k = 0; k + 1 < ends.size(); ++k)
            if (ends[k + 1].piece == ends[k].piece + 1 && samePathEnd(old[size_t(through)], ends[k], ends[k + 1])) {
                a = k;
                b = k + 1;
                return i;
            }
        return SIZE_MAX;
    }
    return SIZE_MAX;
}

} // namespace

// A sweep in which a start fails and a later one succeeds counts a late
// success; only with clipReconnectAgain it sweeps again, and the start that
// failed, joined meanwhile, is then skipped: the last sweep's records are
// one without and none with it.
TEST(rtDetailRouterReconnect, sweepAgain)
{
    for (int again : {0, 1}) {
        ReconnectDesign g(6, 40);
        g.r->m_options.reconnectParam = again;
        std::vector<Router::Junction> ends;
        size_t a = 0, b = 0;
        const size_t i = reconnectThrough(g, ends, a, b);
        ASSERT_NE(i, SIZE_MAX);
        Router::NetState& ns = g.r->m_nets[i];
        std::vector<int> tp, pp;
        const int main = g.r->netParts(ns, tp, pp);
        const size_t apart = pp[size_t(ends[a].piece)] != main ? a : b;
        ASSERT_NE(pp[size_t(ends[apart].piece)], main);
        // A lone piece beyond the clip's reach, linked to the part apart,
        // with its cut end first in line: its search fails at once.
        const Rect die = g.d.top->bBox();
        const rtPoint3 far{die.x2 + 100000, die.y2 + 100000, 0};
        Router::Piece lone;
        pathFromPart(rtRoutedPath(), rtPathPart{{far, {far.x + 200, far.y, 0}}, false, false}, lone.path);
        lone.links.toPiece = ends[apart].piece;
        ns.pieces.push_back(lone);
        ends.insert(ends.begin(), Router::Junction{int(ns.pieces.size()) - 1, far});
        Router::Region& R = g.regionOf(i);
        // A region box that no search touches keeps the searches off the
        // region's grid: they run on the design within the reach.
        R.box = Rect(die.x2 + 10, die.y2 + 10, die.x2 + 20, die.y2 + 20);
        std::unordered_set<const cdb::dbObj*> cut;
        t_ClipJob = true;
        t_Cut = &cut;
        t_ClipReach = die;
        const int late = g.r->m_stats.clipCounters.clipReconnectsAgain;
        g.r->regionReconnect(ns, ends);
        reconnectClearThread();
        t_ClipReach = Rect();
        t_ClipRedo = t_ClipHasNeed = false;
        EXPECT_EQ(g.r->m_stats.clipCounters.clipReconnectsAgain, late + 1) << again;
        ASSERT_EQ(R.failRecords[0].size(), again ? 0u : 1u);
        if (!again) {
            EXPECT_NE(R.failRecords[0][0].text.find(" from a cut end " + std::to_string(far.x)), std::string::npos);
        }
    }
}

// Group style: in the group [cut end, a member beyond reach, cut end] the
// third member is still searched, towards the first member's targets.
TEST(rtDetailRouterReconnect, groupGoesOnPastAFailure)
{
    ReconnectDesign g(6, 40);
    std::vector<Router::Junction> ends;
    size_t a = 0, b = 0;
    const size_t i = reconnectThrough(g, ends, a, b);
    ASSERT_NE(i, SIZE_MAX);
    Router::NetState& ns = g.r->m_nets[i];
    const Rect die = g.d.top->bBox();
    const rtPoint3 far{die.x2 + 100000, die.y2 + 100000, 0};
    Router::Piece lone;
    pathFromPart(rtRoutedPath(), rtPathPart{{far, {far.x + 200, far.y, 0}}, false, false}, lone.path);
    ns.pieces.push_back(lone);
    ends.push_back(Router::Junction{int(ns.pieces.size()) - 1, far});
    Router::Region& R = g.regionOf(i);
    R.cutGroups[0] = {{int(a), int(ends.size()) - 1, int(b)}};
    g.r->m_clipPass[0] = 0;
    g.r->m_options.heldCuts = true;
    // The first member's targets: its piece's metal in the zone, clamped,
    // and its point; where the third and the second member would head.
    std::vector<rtTarget> all, targets;
    g.r->pieceTargets(ns, ends[a].piece, all);
    for (rtTarget t : all)
        if (t.box.x1 < R.zone.x2 && R.zone.x1 < t.box.x2 && t.box.y1 < R.zone.y2 && R.zone.y1 < t.box.y2) {
            t.box = Rect(std::max(t.box.x1, R.zone.x1), std::max(t.box.y1, R.zone.y1), std::min(t.box.x2, R.zone.x2),
                         std::min(t.box.y2, R.zone.y2));
            targets.push_back(t);
        }
    const rtPoint3& pa = ends[a].point;
    targets.push_back(rtTarget{pa.z, Rect(pa.x, pa.y, pa.x, pa.y), false, -1, ends[a].piece});
    auto headFor = [&](const rtPoint3& p) {
        Router::Terminal from;
        from.point = Point(p.x, p.y);
        from.layer = p.z;
        Router::Destination d;
        Router::destination(from, targets, {}, d);
        return std::make_pair(d.to.point, d.to.layer);
    };
    const auto third = headFor(ends[b].point), second = headFor(far);
    ASSERT_NE(third, second);
    std::unordered_set<const cdb::dbObj*> cut;
    t_ClipJob = true;
    t_Cut = &cut;
    EXPECT_TRUE(g.r->trReconnect(ns, ends));
    const auto last = std::make_pair(t_FailStop, t_FailStopZ);
    const bool redo = t_ClipRedo;
    reconnectClearThread();
    t_ClipRedo = t_ClipHasNeed = false;
    EXPECT_TRUE(redo);
    EXPECT_EQ(last, third);
}
