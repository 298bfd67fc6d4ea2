// Cutting back the wire a clip cut left hanging, on generated routed
// designs cut at a clip and reconnected: no cut end of the net's main part
// is left with free wire, the nets stay joined in the design, the net's
// wire length follows its pieces, a clip-job thread only marks the work for
// its finisher, and pieces outside the main part keep their cut ends.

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
        for (Router::NetState& ns : r->m_nets) {
            if (ns.terminals.empty())
                continue;
            std::vector<Router::Terminal> tree{ns.terminals[0]};
            std::vector<rtTarget> targets;
            for (size_t i = 1; i < ns.terminals.size(); ++i)
                if (r->connect(ns, ns.terminals[i], targets, tree))
                    tree.push_back(ns.terminals[i]);
            ns.failBoxes.clear();
            ns.failedTerminals.clear();
        }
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
int64_t ctFreeRun(const Router& r, const Router::NetState& ns, const Router::Junction& j)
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
int64_t ctAllowed(const Router& r, int z)
{
    const rtLayer& l = r.m_tech->m_layers[size_t(z)];
    const int64_t w = std::max(1, l.m_width);
    const int64_t grid = std::max(1, r.m_tech->m_grid);
    return (l.m_minArea > w * w ? (l.m_minArea - w * w) / w : 0) + grid + w;
}

int64_t ctPiecesLength(const Router::NetState& ns)
{
    int64_t sum = 0;
    for (const Router::Piece& p : ns.pieces)
        sum += p.path.wireLength;
    return sum;
}

} // namespace

// On the owner thread and on a clip-job thread: every cut end of the main
// part that the reconnection left with free wire is cut back, the nets
// without failed pins stay joined (on the owner thread in the design), the
// net's wire length follows its pieces, and a job leaves the design alone.
TEST(rtDetailRouterCutEndTrim, hangingCutEndsCutBack)
{
    for (const bool onJob : {false, true}) {
        SCOPED_TRACE(onJob ? "clip-job thread" : "owner thread");
        TrimDesign g(4, 40);
        const std::vector<size_t> nets = g.crossing();
        ASSERT_GT(nets.size(), 5u);
        int hangingBefore = 0, trimmedPieces = 0;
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
            const int failed = ns.failedPins;
            std::vector<int> tp, pp;
            const int main = g.r->netParts(ns, tp, pp);
            for (const Router::Junction& j : ends)
                if (j.piece >= 0 && pp[size_t(j.piece)] == main && ctFreeRun(*g.r, ns, j) > ctAllowed(*g.r, j.point.z))
                    ++hangingBefore;
            const int64_t wireBefore = ns.wireLength - ctPiecesLength(ns);
            const size_t deferredBefore = ns.deferredDeletes.size();
            const int n = g.r->trimCutEnds(ns, ends);
            trimmedPieces += n;
            EXPECT_EQ(ns.wireLength - ctPiecesLength(ns), wireBefore) << ns.net->name();
            std::vector<int> tp2, pp2;
            EXPECT_EQ(g.r->netParts(ns, tp2, pp2), main);
            EXPECT_EQ(tp2, tp) << ns.net->name();
            for (const Router::Junction& j : ends) {
                if (j.piece >= 0 && pp[size_t(j.piece)] == main) {
                    EXPECT_LE(ctFreeRun(*g.r, ns, j), ctAllowed(*g.r, j.point.z))
                        << ns.net->name() << " cut end at " << j.point.x << "," << j.point.y << " z" << j.point.z;
                }
            }
            if (onJob) {
                // Old metal waits for the finisher; the new waits to be written.
                EXPECT_GE(ns.deferredDeletes.size(), deferredBefore);
                for (cdb::dbObj* o : ns.deferredDeletes)
                    EXPECT_EQ(cut.count(o), 1u);
                trimClearThread();
                for (cdb::dbObj* o : ns.deferredDeletes)
                    g.r->deleteObject(o);
                ns.deferredDeletes.clear();
                for (Router::Piece& p : ns.pieces)
                    if (p.commitPending) {
                        p.commitPending = false;
                        g.r->commitPiece(ns, p);
                        ns.viaCount -= int(p.path.vias.size());
                        ns.wireLength -= p.path.wireLength;
                    }
            }
            for (const Router::Piece& p : ns.pieces)
                EXPECT_FALSE(p.commitPending);
            if (failed > 0)
                continue;
            rtNetConnectivity conn(g.d.top, g.d.tech, ns.net);
            for (size_t t = 1; t < ns.terminals.size(); ++t)
                EXPECT_TRUE(conn.joined(ns.terminals[0].layer, ns.terminals[0].point, ns.terminals[t].layer,
                                        ns.terminals[t].point))
                    << ns.net->name() << " pin " << t;
        }
        // The design shows the fault this mends.
        EXPECT_GT(hangingBefore, 0);
        EXPECT_GE(trimmedPieces, hangingBefore);
    }
}

// With every search failing, a cut end whose piece lies outside the main
// part is where a later reconnection starts: its piece and point stay.
TEST(rtDetailRouterCutEndTrim, apartPiecesKeepTheirCutEnds)
{
    TrimDesign g(5, 30);
    const std::vector<size_t> nets = g.crossing();
    ASSERT_GT(nets.size(), 3u);
    g.r->cancelled = true;
    int apart = 0;
    for (size_t i : nets) {
        Router::NetState& ns = g.r->m_nets[i];
        g.regionOf(i);
        std::vector<Router::Junction> ends;
        g.r->splitNet(ns, g.clip, ends, false);
        g.r->regionReconnect(ns, ends);
        std::vector<int> tp, pp;
        const int main = g.r->netParts(ns, tp, pp);
        const std::vector<Router::Junction> before = ends;
        const std::vector<Router::Piece> pieces = ns.pieces;
        g.r->trimCutEnds(ns, ends);
        ASSERT_EQ(ends.size(), before.size());
        for (size_t k = 0; k < ends.size(); ++k) {
            const int p = before[k].piece;
            if (p < 0 || pp[size_t(p)] == main)
                continue;
            ++apart;
            EXPECT_TRUE(ends[k].point == before[k].point);
            EXPECT_TRUE(ns.pieces[size_t(p)].path.points3 == pieces[size_t(p)].path.points3);
        }
    }
    EXPECT_GT(apart, 0);
}
