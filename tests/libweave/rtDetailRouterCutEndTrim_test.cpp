// Cutting back the wire a clip cut left hanging: on a hand-made net, where
// the wire from a cut end is cut to and what it keeps joined; on generated
// routed designs cut at a clip and reconnected, that no cut end of the
// net's main part is left with free wire, the nets stay joined in the
// design, the net's wire length follows its pieces, and a clip-job thread
// only marks the work for its finisher.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "../libvault/db_testlog.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtSplitPath.h"
#include "rtTech.h"
#include "rt_connectivity.h"
#include "rt_detaildesign.h"
#include "rt_firstconnections.h"
#include "test_Name.h"

namespace {

using cdb::Rect;
using Router = rtDetailRouter;

void trimClearThread()
{
    t_Stats = nullptr;
    t_RegionSlot = nullptr;
    t_ClipJob = false;
    t_Cut = nullptr;
    t_TrJob = 0;
}

// A generated design with every net routed terminal by terminal, and a clip
// over its middle third.
struct TrimDesign {
    rtDetailDesign d;
    std::unique_ptr<Router> r;
    Rect clip;

    TrimDesign(unsigned seed, int nets)
    {
        static std::atomic<int> s_count{0};
        rtDetailDesignSpec spec;
        spec.nets = nets;
        spec.seed = seed;
        messageLog quiet;
        rtMakeDetailDesign(d, testName("rtCutEndTrim", ++s_count).c_str(), spec);
        r = std::make_unique<Router>(d.top, d.tech, &d.routeDb);
        r->m_options.profile = false;
        r->setup();
        rtConnectFromFirstTerminals(*r, true);
        const Rect die = d.top->bBox();
        const int w = die.x2 - die.x1, h = die.y2 - die.y1;
        clip = Rect(die.x1 + w / 3, die.y1 + h / 3, die.x2 - w / 3, die.y2 - h / 3);
    }
    ~TrimDesign() { trimClearThread(); }

    void regionOf(size_t i)
    {
        r->m_region = std::make_unique<Router::Region>();
        Router::Region& R = *r->m_region;
        R.box = clip;
        R.zone = clip;
        R.nets = {i};
        R.held = {0};
        R.failRecords.resize(1);
        R.cutGroups.resize(1);
    }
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

// How far the wire runs from cut end j along its piece's first stretch
// before other metal of the net (its pins, its other pieces, half a width
// beyond their ends included) or the piece's own via holds it; 0 when j is
// not at an end of its piece.
int64_t trimFreeRun(const Router& r, const Router::NetState& ns, const Router::Junction& j)
{
    if (j.piece < 0 || size_t(j.piece) >= ns.pieces.size())
        return 0;
    std::vector<rtPoint3> pts = ns.pieces[size_t(j.piece)].path.points3;
    if (pts.size() < 2)
        return 0;
    if (pts.back() == j.point)
        std::reverse(pts.begin(), pts.end());
    if (!(pts.front() == j.point) || pts[1].z != pts[0].z)
        return 0;
    const rtPoint3 a = pts[0], b = pts[1];
    const int64_t len = std::llabs(int64_t(b.x) - a.x) + std::llabs(int64_t(b.y) - a.y);
    std::vector<Router::NetMetal> metal;
    r.netMetal(ns, metal, true);
    const int64_t half = r.m_tech->m_layers[size_t(a.z)].m_width / 2;
    const Rect seg(std::min(a.x, b.x) - int(half), std::min(a.y, b.y) - int(half), std::max(a.x, b.x) + int(half),
                   std::max(a.y, b.y) + int(half));
    int64_t run = len;
    for (const Router::NetMetal& m : metal) {
        if (m.layer != a.z || m.piece == j.piece || m.box.x1 > seg.x2 || m.box.x2 < seg.x1 || m.box.y1 > seg.y2
            || m.box.y2 < seg.y1)
            continue;
        // The distance from a to the nearest point of the box on the line.
        const int64_t dx = a.x < m.box.x1 ? m.box.x1 - a.x : a.x > m.box.x2 ? a.x - m.box.x2 : 0;
        const int64_t dy = a.y < m.box.y1 ? m.box.y1 - a.y : a.y > m.box.y2 ? a.y - m.box.y2 : 0;
        run = std::min(run, a.y == b.y ? dx : dy);
    }
    return run;
}

// The wire the layer's minimum area may keep at a via, plus a width.
int64_t trimAllowed(const Router& r, int z)
{
    const rtLayer& l = r.m_tech->m_layers[size_t(z)];
    const int64_t w = std::max(1, l.m_width);
    const int64_t grid = std::max(1, r.m_tech->m_grid);
    return (l.m_minArea > w * w ? (l.m_minArea - w * w) / w : 0) + grid + w;
}

int64_t trimPiecesLength(const Router::NetState& ns)
{
    int64_t sum = 0;
    for (const Router::Piece& p : ns.pieces)
        sum += p.path.wireLength;
    return sum;
}

// One net by hand on the generated design's layers: piece 0 comes from pin 0
// up z1 to its via at (10u, 0) and runs on z2 to the cut end at (0, 0), the
// way a first-pass wire is left when the reroute joins it from the side.
// Attacher k is a piece from pin k + 1 coming down on z2 to end on that wire
// at x = attach[k].
struct TrimHandNet {
    Router::NetState ns;
    std::vector<Router::Junction> ends;
    int u = 0, z1 = 1, z2 = 2;

    TrimHandNet(const rtTech& tech, const std::vector<int>& attachAt, bool cutAtBack, bool apart)
    {
        const int grid = std::max(1, tech.m_grid);
        u = (10 * tech.m_layers[size_t(z2)].m_width + grid - 1) / grid * grid;
        auto piece = [&](std::vector<rtPoint3> pts) {
            Router::Piece p;
            rtPathPart part;
            part.points = std::move(pts);
            pathFromPart(rtRoutedPath(), part, p.path);
            ns.wireLength += p.path.wireLength;
            ns.viaCount += int(p.path.vias.size());
            return p;
        };
        std::vector<rtPoint3> first{{0, 0, z2}, {10 * u, 0, z2}, {10 * u, 0, z1}, {10 * u, -5 * u, z1}};
        if (cutAtBack)
            std::reverse(first.begin(), first.end());
        ns.pieces.push_back(piece(first));
        ns.pieces[0].links.fromPin = 0;
        ns.terminals.resize(attachAt.size() + 1);
        for (size_t k = 0; k < attachAt.size(); ++k) {
            ns.pieces.push_back(piece({{attachAt[k], 5 * u, z2}, {attachAt[k], 0, z2}}));
            ns.pieces.back().links.fromPin = int(k) + 1;
            ns.pieces.back().links.toPiece = 0;
        }
        if (apart) {
            // Pins 1 and 2 joined away from piece 0: the main part is theirs.
            ns.terminals.resize(3);
            ns.pieces.push_back(piece({{-5 * u, 8 * u, z2}, {5 * u, 8 * u, z2}}));
            ns.pieces.back().links.fromPin = 1;
            ns.pieces.back().links.toPin = 2;
        }
        ends.push_back(Router::Junction{0, cutAtBack ? first.back() : first.front()});
    }
};

// Whether pieces a and b of the net have metal that meets.
bool trimPiecesMeet(const Router& r, const Router::NetState& ns, int a, int b)
{
    std::vector<Router::NetMetal> metal;
    r.netMetal(ns, metal, true);
    for (const Router::NetMetal& m : metal)
        for (const Router::NetMetal& n : metal)
            if (m.piece == a && n.piece == b && m.layer == n.layer && m.box.x1 <= n.box.x2 && n.box.x1 <= m.box.x2
                && m.box.y1 <= n.box.y2 && n.box.y1 <= m.box.y2)
                return true;
    return false;
}

} // namespace

// On the owner thread and on a clip-job thread: the cut ends of the main
// part that the reconnection left with free wire are cut back, but for
// pieces that are stubs from end to end, and the net's wire length follows
// its pieces; on the owner thread every pin joined in
// the design before the cut-back is joined after it; a job leaves the design
// alone, holding the old metal for its finisher.
TEST(rtDetailRouterCutEndTrim, hangingCutEndsCutBack)
{
    // Counted over both threads: the owner's reconnection comes back to
    // more of its cut ends.
    int hangingBefore = 0, hangingAfter = 0, trimmedPieces = 0;
    for (const bool onJob : {false, true}) {
        SCOPED_TRACE(onJob ? "clip-job thread" : "owner thread");
        TrimDesign g(4, 40);
        const std::vector<size_t> nets = g.crossing();
        ASSERT_GT(nets.size(), 5u);
        auto designObjects = [&] { return int64_t(g.d.top->getNumShapes()) + g.d.top->getNumViaInsts(); };
        for (size_t i : nets) {
            Router::NetState& ns = g.r->m_nets[i];
            g.regionOf(i);
            std::unordered_set<const cdb::dbObj*> cut;
            rtDetailStats mine;
            if (onJob) {
                t_ClipJob = true;
                t_Cut = &cut;
                t_Stats = &mine;
            }
            std::vector<Router::Junction> ends;
            g.r->splitNet(ns, g.clip, ends, false);
            g.r->regionReconnect(ns, ends);
            std::vector<int> tp, pp;
            const int main = g.r->netParts(ns, tp, pp);
            for (const Router::Junction& j : ends)
                if (j.piece >= 0 && pp[size_t(j.piece)] == main
                    && trimFreeRun(*g.r, ns, j) > trimAllowed(*g.r, j.point.z))
                    ++hangingBefore;
            auto joined = [&] {
                std::vector<bool> out(ns.terminals.size(), false);
                rtNetConnectivity conn(g.d.top, g.d.tech, ns.net);
                for (size_t t = 1; t < ns.terminals.size(); ++t)
                    out[t] = conn.joined(ns.terminals[0].layer, ns.terminals[0].point, ns.terminals[t].layer,
                                         ns.terminals[t].point);
                return out;
            };
            const std::vector<bool> joinedBefore = onJob ? std::vector<bool>() : joined();
            const int64_t wireBefore = ns.wireLength - trimPiecesLength(ns);
            const size_t deferredBefore = ns.deferredDeletes.size();
            const int64_t objectsBefore = designObjects();
            const std::vector<Router::Piece> piecesBefore = ns.pieces;
            const int n = g.r->trimCutEnds(ns, ends);
            trimmedPieces += n;
            EXPECT_EQ(ns.wireLength - trimPiecesLength(ns), wireBefore) << ns.net->name();
            // An end left hanging is on a piece the cut-back left as it was:
            // held only at its far end, all of it is the stub.
            for (const Router::Junction& j : ends)
                if (j.piece >= 0 && pp[size_t(j.piece)] == main
                    && trimFreeRun(*g.r, ns, j) > trimAllowed(*g.r, j.point.z)) {
                    ++hangingAfter;
                    EXPECT_TRUE(ns.pieces[size_t(j.piece)].path.points3 == piecesBefore[size_t(j.piece)].path.points3)
                        << ns.net->name() << " cut end at " << j.point.x << "," << j.point.y << " z" << j.point.z;
                }
            if (onJob) {
                EXPECT_EQ(designObjects(), objectsBefore) << ns.net->name();
                EXPECT_GE(ns.deferredDeletes.size(), deferredBefore);
                for (cdb::dbObj* o : ns.deferredDeletes)
                    EXPECT_EQ(cut.count(o), 1u);
                trimClearThread();
                continue;
            }
            const std::vector<bool> joinedAfter = joined();
            for (size_t t = 1; t < ns.terminals.size(); ++t)
                EXPECT_TRUE(joinedAfter[t] || !joinedBefore[t]) << ns.net->name() << " pin " << t;
        }
    }
    // The design shows the fault this mends.
    EXPECT_GT(hangingBefore, 0);
    EXPECT_LT(hangingAfter, hangingBefore);
    EXPECT_GE(trimmedPieces, hangingBefore - hangingAfter);
}

// The wire from the cut end goes back to the nearest attachment on it, or
// to the piece's own via keeping the wire's minimum area; it stays where
// the reroute came back to the cut end or where the piece is apart from the
// pins' main part. Every attacher still meets it.
TEST(rtDetailRouterCutEndTrim, handMadeNetCutBackToItsHold)
{
    rtDetailDesign d;
    rtDetailDesignSpec spec;
    spec.nets = 2;
    spec.route = false;
    rtMakeDetailDesign(d, testName("rtCutEndTrimHand", 0).c_str(), spec);
    Router r(d.top, d.tech, nullptr);
    const rtTech& tech = d.tech;
    ASSERT_GE(tech.m_layers.size(), 3u);
    const int w = tech.m_layers[2].m_width;
    const int grid = std::max(1, tech.m_grid);
    const int u = (10 * w + grid - 1) / grid * grid;
    // Expected new x of the cut end on z2; -1: at the own via, minimum
    // area kept; -2: not moved.
    struct Case {
        const char* name;
        std::vector<int> attach;
        bool atBack, apart;
        int newX;
    } cases[] = {
        {"one attacher mid-wire", {4 * u}, false, false, 4 * u},
        {"the nearest of two", {7 * u, 3 * u}, false, false, 3 * u},
        {"cut end at the piece's back", {4 * u}, true, false, 4 * u},
        {"nothing on the wire before its via", {}, false, false, -1},
        {"the reroute came back to the cut end", {0}, false, false, -2},
        {"piece apart from the main part", {}, false, true, -2},
    };
    t_ClipJob = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrimHandNet net(tech, c.attach, c.atBack, c.apart);
        Router::NetState& ns = net.ns;
        const std::vector<rtPoint3> before = ns.pieces[0].path.points3;
        const int n = r.trimCutEnds(ns, net.ends);
        const std::vector<rtPoint3>& pts = ns.pieces[0].path.points3;
        const rtPoint3 end = c.atBack ? pts.back() : pts.front();
        EXPECT_TRUE(net.ends[0].point == end);
        EXPECT_EQ(ns.wireLength, trimPiecesLength(ns));
        if (c.newX == -2) {
            EXPECT_EQ(n, 0);
            EXPECT_TRUE(pts == before);
            continue;
        }
        ASSERT_EQ(n, 1);
        EXPECT_TRUE(ns.pieces[0].commitPending);
        EXPECT_EQ(end.z, 2);
        EXPECT_EQ(end.y, 0);
        if (c.newX >= 0) {
            EXPECT_EQ(end.x, c.newX);
        } else {
            // The wire left alone on z2, its extensions included, holds the
            // layer's minimum area, and not a grid step more than that.
            const int64_t left = 10 * int64_t(u) - end.x;
            EXPECT_GE((left + w) * w, tech.m_layers[2].m_minArea);
            EXPECT_LT((left - grid + w) * w, std::max<int64_t>(tech.m_layers[2].m_minArea, int64_t(w) * w));
        }
        for (size_t k = 1; k < ns.pieces.size(); ++k)
            EXPECT_TRUE(trimPiecesMeet(r, ns, 0, int(k))) << "attacher " << k;
    }
    trimClearThread();
}

// A wire cut back to where another piece only lands a via on it keeps, from
// its new end to its own via, the wire the layer's minimum area asks for:
// the pads alone do not make the area up. Held by a crossing wire, the cut
// goes to the wire as before.
TEST(rtDetailRouterCutEndTrim, heldOnlyByAViaKeepsMinimumArea)
{
    rtDetailDesign d;
    rtDetailDesignSpec spec;
    spec.nets = 2;
    spec.route = false;
    rtMakeDetailDesign(d, testName("rtCutEndTrimVia", 0).c_str(), spec);
    ASSERT_GE(d.tech.m_layers.size(), 4u);
    const int w = d.tech.m_layers[2].m_width;
    const int64_t grid = std::max(1, d.tech.m_grid);
    d.tech.m_layers[2].m_minArea = 30 * int64_t(w) * w;
    Router r(d.top, d.tech, nullptr);
    t_ClipJob = true;
    for (const bool viaOnly : {true, false}) {
        SCOPED_TRACE(viaOnly ? "held by a via pad" : "held by a wire");
        TrimHandNet net(d.tech, {}, false, false);
        Router::NetState& ns = net.ns;
        const int u = net.u;
        // A piece from pin 1 coming down on z3 to a via onto the wire at 9u.
        rtPathPart part;
        part.points = viaOnly ? std::vector<rtPoint3>{{9 * u, 5 * u, 3}, {9 * u, 0, 3}, {9 * u, 0, 2}}
                              : std::vector<rtPoint3>{{9 * u, 5 * u, 2}, {9 * u, 0, 2}};
        Router::Piece p;
        pathFromPart(rtRoutedPath(), part, p.path);
        p.links.fromPin = 1;
        p.links.toPiece = 0;
        ns.wireLength += p.path.wireLength;
        ns.viaCount += int(p.path.vias.size());
        ns.pieces.push_back(p);
        ns.terminals.resize(2);
        ASSERT_EQ(r.trimCutEnds(ns, net.ends), 1);
        const rtPoint3 end = ns.pieces[0].path.points3.front();
        EXPECT_TRUE(net.ends[0].point == end);
        EXPECT_EQ(end.y, 0);
        EXPECT_EQ(end.z, 2);
        EXPECT_EQ(end.x % grid, 0);
        if (viaOnly) {
            const int64_t left = 10 * int64_t(u) - end.x;
            EXPECT_GE((left + w) * w, d.tech.m_layers[2].m_minArea) << "new end at " << end.x;
            EXPECT_LE(end.x, 9 * u);
        } else {
            EXPECT_EQ(end.x, 9 * u);
        }
        EXPECT_TRUE(trimPiecesMeet(r, ns, 0, 1));
    }
    trimClearThread();
}
