// Routing one clip of the clip first pass: the nets' working states (pins,
// boundary points as terminals with their floating alternatives, stubs at
// points the other side fixed), the clash sweep against an all-pairs check,
// and the same clips routed on one thread and on eight.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "rtClipClashes.h"
#include "rtDetailRouter.h"
#include "rt_clipnets.h"
#include "rt_connectscene.h"

namespace {

// Gcells of 2000 on a 8000 square; clips of 2 gcells: 2 x 2 clips. Net N
// has pins at (1000, 1000) and (1000, 3000) in clip (0, 0) and a boundary
// point on the vertical edge line x = 4000 in gcell row 0.
class rtDetailRouterClipRun : public rtConnectScene {
protected:
    void SetUp() override
    {
        rtConnectScene::SetUp();
        const int starts[3] = {100, 110, 200};
        for (size_t z = 0; z < rt.m_layers.size(); ++z)
            rt.m_layers[z].m_tracks[0] = rtTracks{starts[z], rt.m_layers[z].m_pitch, 90, false};
        pinAt(1000, 1000);
        pinAt(1000, 3000);
        // No route database: the gcells are the edge lists below.
        r = std::make_unique<Router>(cv, rt, nullptr);
        r->m_options.profile = false;
        r->m_options.usePinAccess = false;
        r->m_gcellEdges[0] = r->m_gcellEdges[1] = {0, 2000, 4000, 6000, 8000};
        Router::NetState ns;
        ns.net = net;
        ns.terminals = {terminalAt(1000, 1000, 0, 0), terminalAt(1000, 3000, 0, 1)};
        r->m_nets.push_back(ns);
        r->m_netIndex[net] = 0;
        Router::BoundaryPoint p;
        p.net = 0;
        p.layer = 0;
        p.vertical = 1;
        p.edge = 2;
        p.gcell = 0;
        p.x = 4000;
        p.y = 900;
        p.onTrack = 1;
        r->m_boundaryPoints.points = {p};
        r->m_boundaryPoints.pointTouches = {0};
        tables.clipSize = 2;
        tables.columns = tables.rows = 2;
        tables.clipNets = {{0}, {}, {}, {}};
        tables.clipCount = {1};
        tables.terminalClips = {{{0, 0}, {0, 0}}};
        tables.netPoints = {{0}};
        tables.pointPiece = {-1};
        tables.maxPitch = 400;
        r->m_batchMode = true;
    }
    Router::BoundaryPoint& point() { return r->m_boundaryPoints.points[0]; }
    std::unique_ptr<Router> r;
    Router::ClipPassTables tables;
};

} // namespace

// A floating point offers at most 1 + 2 x slide tracks per layer, inside its
// gcell's span, never itself; fixed and straight points offer none.
TEST_F(rtDetailRouterClipRun, floatingCandidates)
{
    struct Case {
        const char* what;
        int slide;
        int otherLayers;
        bool fixed, straight, slideStraight;
        int y;
    } cases[] = {
        {"on a track", 3, 0, false, false, false, 900},
        {"off the tracks", 3, 0, false, false, false, 950},
        {"near the gcell's low end", 3, 0, false, false, false, 300},
        {"two other layers", 2, 2, false, false, false, 900},
        {"fixed", 3, 1, true, false, false, 900},
        {"straight", 3, 1, false, true, false, 900},
        {"straight, sliding", 3, 1, false, true, true, 900},
        {"no sliding", 0, 1, false, false, false, 900},
    };
    for (const Case& c : cases) {
        r->m_options.clipFirstParam = c.slide;
        r->m_options.bpOtherLayers = c.otherLayers;
        r->m_options.bpFlagB = c.slideStraight;
        Router::BoundaryPoint p = point();
        p.y = c.y;
        p.fixed = c.fixed;
        p.straight = c.straight;
        std::vector<rtPoint3> out;
        r->clipSlideCandidates(p, out);
        const bool none = c.fixed || c.slide == 0 || (c.straight && !c.slideStraight);
        if (none) {
            EXPECT_TRUE(out.empty()) << c.what;
            continue;
        }
        EXPECT_FALSE(out.empty()) << c.what;
        std::map<int, int> perLayer;
        for (const rtPoint3& a : out) {
            EXPECT_FALSE(a.z == p.layer && a.y == p.y) << c.what;
            EXPECT_EQ(a.x, 4000) << c.what;
            EXPECT_GE(a.y, 0) << c.what;
            EXPECT_LT(a.y, 2000) << c.what;
            const rtTracks& t = rt.m_layers[size_t(a.z)].m_tracks[0];
            EXPECT_EQ((a.y - t.start) % t.step, 0) << c.what;
            EXPECT_TRUE(rt.m_layers[size_t(a.z)].m_horizontal) << c.what;
            ++perLayer[a.z];
        }
        for (const auto& [z, n] : perLayer)
            EXPECT_LE(n, 1 + 2 * c.slide) << c.what << " layer " << z;
        EXPECT_LE(perLayer.size(), size_t(1 + c.otherLayers)) << c.what;
        if (c.y == 900 && c.slide == 3 && c.otherLayers == 0) {
            // Track 900 is the point: its six neighbours remain.
            EXPECT_EQ(out.size(), 6u) << c.what;
        }
    }
}

// The point is a terminal of the clip while free, a stub of the other side
// once fixed with a recorded piece, and a terminal without alternatives
// when fixed without one; a clip with only one thing to join routes nothing.
TEST_F(rtDetailRouterClipRun, workingStates)
{
    struct Case {
        const char* what;
        bool fixed;
        int recorded;
        int terminals, given;
    } cases[] = {
        {"free point", false, -1, 3, 0},
        {"fixed, recorded", true, 0, 2, 1},
        {"fixed, not recorded", true, -1, 3, 0},
    };
    r->m_nets[0].pieces = {rtPieceThrough({{4000, 900, 0}, {4500, 900, 0}})};
    for (const Case& c : cases) {
        point().fixed = c.fixed;
        tables.pointPiece = {c.recorded};
        Router::ClipRun run;
        r->clipRoute(run, 0, tables);
        ASSERT_EQ(run.nets.size(), 1u) << c.what;
        const Router::ClipNet& cn = run.nets[0];
        EXPECT_EQ(cn.state.terminals.size(), size_t(c.terminals)) << c.what;
        EXPECT_EQ(cn.givenPieces, size_t(c.given)) << c.what;
        EXPECT_EQ(cn.pinOf[0], 0);
        EXPECT_EQ(cn.pinOf[1], 1);
        if (c.given) {
            EXPECT_EQ(cn.stubPointOf[0], 0) << c.what;
            EXPECT_EQ(cn.pieceOf[0], 0) << c.what;
            EXPECT_EQ(cn.state.pieces[0].path.points3.size(), 1u) << c.what;
        } else {
            EXPECT_EQ(cn.pointOf[2], 0) << c.what;
            // Pinned where the routing reached it, on the edge line.
            const Router::Terminal& t = cn.state.terminals[2];
            ASSERT_EQ(t.access.size(), 1u) << c.what;
            EXPECT_EQ(t.point.x, 4000) << c.what;
            EXPECT_EQ((t.point.y - 100) % 200, 0) << c.what;
            EXPECT_TRUE(t.point.y >= 0 && t.point.y < 2000) << c.what;
        }
        EXPECT_EQ(run.failedPins, 0) << c.what;
        EXPECT_GE(cn.state.pieces.size(), cn.givenPieces + 2) << c.what;
        // Nothing of the clip's routing is in the design yet.
        for (size_t k = cn.givenPieces; k < cn.state.pieces.size(); ++k)
            EXPECT_TRUE(cn.state.pieces[k].commitPending) << c.what;
    }
    // Sweep 1 routes only nets of several clips.
    Router::ClipRun other;
    r->clipRoute(other, 1, tables);
    EXPECT_TRUE(other.nets.empty());
    // One pin and nothing else in the clip: no working state.
    tables.terminalClips = {{{0, 0}, {1, 1}}};
    point().lost = 1;
    Router::ClipRun lone;
    r->clipRoute(lone, 0, tables);
    EXPECT_TRUE(lone.nets.empty());
}

// The clash sweep marks exactly the nets an all-pairs check marks.
TEST(rtClipClashes, sweepEqualsAllPairs)
{
    rtTech tech;
    tech.m_layers.resize(2);
    tech.m_layers[0].m_spacing = 50;
    tech.m_layers[1].m_spacing = 80;
    tech.m_cuts.resize(1);
    tech.m_cuts[0].spacing = 70;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pos(0, 3000), size(10, 400), pick(0, 2);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<rtGridShapes> nets(5);
        for (rtGridShapes& n : nets)
            for (int k = 0; k < 3; ++k) {
                const int x = pos(rng), y = pos(rng);
                const cdb::Rect b(x, y, x + size(rng), y + size(rng));
                const int kind = pick(rng);
                if (kind == 2)
                    n.cuts.emplace_back(0, b);
                else
                    n.metal.push_back(rtGridShapes::Metal{kind, b, 0, 0});
            }
        std::vector<uint8_t> brute(nets.size(), 0);
        auto close = [](const cdb::Rect& a, const cdb::Rect& b, int s) {
            return a.x1 - s < b.x2 && b.x1 < a.x2 + s && a.y1 - s < b.y2 && b.y1 < a.y2 + s;
        };
        for (size_t i = 0; i < nets.size(); ++i)
            for (size_t j = i + 1; j < nets.size(); ++j) {
                for (const auto& a : nets[i].metal)
                    for (const auto& b : nets[j].metal)
                        if (a.layer == b.layer && close(a.box, b.box, tech.m_layers[size_t(a.layer)].m_spacing))
                            brute[i] = brute[j] = 1;
                for (const auto& a : nets[i].cuts)
                    for (const auto& b : nets[j].cuts)
                        if (close(a.second, b.second, 70))
                            brute[i] = brute[j] = 1;
            }
        std::vector<size_t> want;
        for (size_t i = 0; i < brute.size(); ++i)
            if (brute[i])
                want.push_back(i);
        std::vector<rtRoute3D::CostBox> boxes;
        EXPECT_EQ(rtClipClashes(tech, nets, &boxes, 0.5), want) << trial;
        if (want.empty()) {
            EXPECT_TRUE(boxes.empty()) << trial;
        }
    }
}

// The clips of a pass routed on one thread and on eight give the same
// working states, piece by piece.
TEST_F(rtDetailRouterClipRun, sameOnOneAndEightThreads)
{
    // One more net per clip, with two pins inside it.
    tables.clipNets = {{0}, {1}, {2}, {3}};
    tables.clipCount = {1, 1, 1, 1};
    tables.netPoints = {{0}, {}, {}, {}};
    tables.pointPiece = {-1};
    for (int k = 1; k < 4; ++k) {
        const int cx = (k % 2) * 4000, cy = (k / 2) * 4000;
        cdb::net* n = cv->dbCreateNet(("C" + std::to_string(k)).c_str());
        for (const Point& p : {Point(cx + 900, cy + 700), Point(cx + 3100, cy + 3300)})
            rect(cv, Rect(p.x - 100, p.y - 30, p.x + 100, p.y + 30), m1, n);
        Router::NetState ns;
        ns.net = n;
        ns.terminals = {terminalAt(cx + 900, cy + 700, 0, 0), terminalAt(cx + 3100, cy + 3300, 0, 1)};
        r->m_nets.push_back(ns);
        r->m_netIndex[n] = size_t(k);
        tables.terminalClips.push_back({{k % 2, k / 2}, {k % 2, k / 2}});
    }
    std::vector<std::vector<std::vector<rtPoint3>>> results;
    for (int threads : {1, 8}) {
        r->m_options.threads = threads;
        std::vector<Router::ClipRun> runs(4);
        for (int k = 0; k < 4; ++k) {
            runs[size_t(k)].col = k % 2;
            runs[size_t(k)].row = k / 2;
        }
        r->parallelFor(runs.size(), [&](size_t i) { r->clipRoute(runs[i], 0, tables); });
        std::vector<std::vector<rtPoint3>> got;
        for (const Router::ClipRun& run : runs) {
            ASSERT_EQ(run.nets.size(), 1u);
            EXPECT_EQ(run.failedPins, 0);
            for (const Router::Piece& p : run.nets[0].state.pieces)
                got.push_back(p.path.points3);
        }
        results.push_back(got);
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_GE(results[0].size(), 5u);
}
