// A net of many pins runs its first-pass steps from grids: every choice must
// be the one the plain scans make, ties included. Random nets on a coarse
// lattice (many equal distances) are grown step by step, and each step's
// choice, the nearest tree stop, the destination, the target lookups and the
// near lists are compared with scans of the whole lists.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "rtBoxGrid.h"
#include "rtDetailRouter.h"
#include "rtNetGeometry.h"
#include "rt_gridtech.h"
#include "rtRunIndex.h"

namespace {

using Router = rtDetailRouter;

int64_t manhattan(const cdb::Point& a, const cdb::Point& b)
{
    return std::abs(int64_t(a.x) - b.x) + std::abs(int64_t(a.y) - b.y);
}

// What the plain scans choose: the unconnected terminal nearest to the tree
// (lowest of equals), and the track piece strictly nearer (lowest of equals)
// with the tree box it is nearest to.
void scanPick(const Router& r, const Router::NetState& net, const Router::NetRun& run, size_t& candidate,
              size_t& chosen, cdb::Rect& near)
{
    int64_t best = std::numeric_limits<int64_t>::max();
    candidate = chosen = SIZE_MAX;
    for (size_t i = 0; i < net.terminals.size(); ++i) {
        if (run.connected[i])
            continue;
        const cdb::Point& p = net.terminals[i].point;
        int64_t d = std::numeric_limits<int64_t>::max();
        for (const Router::Terminal& t : run.tree)
            d = std::min(d, manhattan(p, t.point));
        for (const rtTarget& t : run.targets)
            d = std::min(d, manhattan(p, Router::spinePoint(t.box, p)));
        if (d < best) {
            best = d;
            candidate = i;
        }
    }
    for (size_t e = 0; e < run.taPieces.size(); ++e) {
        if (run.taUsed[e])
            continue;
        const cdb::Rect box = r.segRectOf(net, run.taPieces[e]);
        for (const Router::Terminal& t : run.tree) {
            const cdb::Rect at(t.point.x, t.point.y, t.point.x, t.point.y);
            if (rtBoxGap(box, at) < best) {
                best = rtBoxGap(box, at);
                chosen = e;
                near = at;
            }
        }
        for (const rtTarget& t : run.targets)
            if (rtBoxGap(box, t.box) < best) {
                best = rtBoxGap(box, t.box);
                chosen = e;
                near = t.box;
            }
    }
}

struct Case {
    int terminals;
    int pieces;
    int span;
    unsigned seed;
    // The longest track piece and wire box; longer than four cells of the
    // index's grid, an element is searched from in parts.
    int length = 500;
};

class RunIndexTest : public ::testing::TestWithParam<Case> {};

TEST_P(RunIndexTest, ChoosesAsThePlainScans)
{
    const Case k = GetParam();
    rtGridTech g(k.span);
    Router router(nullptr, g.tech, nullptr);
    std::mt19937 rng(k.seed);
    auto coord = [&] { return int(rng() % unsigned(k.span / 100 + 1)) * 100; };
    Router::NetState net;
    for (int i = 0; i < k.terminals; ++i) {
        Router::Terminal t;
        t.point = cdb::Point(coord(), coord());
        t.index = i;
        net.terminals.push_back(t);
    }
    Router::NetRun run;
    for (int e = 0; e < k.pieces; ++e) {
        Router::Piece pc;
        pc.trackAssigned = true;
        rtRoutedPath::Wire w;
        const cdb::Point a(coord(), coord());
        const bool across = rng() % 2;
        w.layer = across ? 0 : 1;
        const int len = k.length == 500 ? 500 : 100 * int(rng() % unsigned(k.length / 100 + 1));
        w.points = {a, across ? cdb::Point(a.x + len, a.y) : cdb::Point(a.x, a.y + len)};
        pc.path.wires.push_back(w);
        net.pieces.push_back(pc);
        run.taPieces.push_back(e);
    }
    run.terminalCount = net.terminals.size();
    run.tree.assign(1, net.terminals[0]);
    run.connected.assign(run.terminalCount, 0);
    run.connected[0] = 1;
    run.taUsed.assign(run.taPieces.size(), 0);
    ASSERT_GE(run.terminalCount, rtRunIndex::minTerminals);

    for (int step = 0; step < k.terminals + k.pieces + 2; ++step) {
        size_t want = SIZE_MAX, wantPiece = SIZE_MAX, got = SIZE_MAX, gotPiece = SIZE_MAX;
        cdb::Rect wantNear, gotNear;
        int64_t dist = 0;
        scanPick(router, net, run, want, wantPiece, wantNear);
        router.runPick(net, run, got, dist, gotPiece, gotNear);
        ASSERT_EQ(got, want) << "step " << step;
        ASSERT_EQ(gotPiece, wantPiece) << "step " << step;
        if (wantPiece != SIZE_MAX) {
            ASSERT_EQ(gotNear, wantNear) << "step " << step;
        }

        // The tree stop and the destination of a probe anywhere.
        rtRunIndex& index = *run.index;
        ASSERT_TRUE(index.sync(run.tree, run.targets));
        const Router::Terminal probe = net.terminals[rng() % net.terminals.size()];
        const cdb::Point stop = router.treeStop(probe.point, run);
        EXPECT_EQ(stop, router.treeStop(probe.point, run.targets, run.tree));
        Router::Destination a, b;
        Router::destination(probe, index, run.targets, run.tree, a);
        Router::destination(probe, run.targets, run.tree, b);
        EXPECT_EQ(a.to.point, b.to.point);
        EXPECT_EQ(a.toPin, b.toPin);
        EXPECT_EQ(a.toPiece, b.toPiece);
        EXPECT_EQ(a.toIsTerminal, b.toIsTerminal);

        // Lookups: the first target holding a point, listed boxes, and the
        // near list holding every target meeting a window and every
        // terminal target in its columns or rows, in list order.
        const int layer = int(rng() % 2);
        int first = -1;
        for (size_t t = 0; t < run.targets.size() && first < 0; ++t) {
            const rtTarget& x = run.targets[t];
            if (x.layer == layer && (x.pin >= 0 || x.piece >= 0) && x.box.x1 <= probe.point.x
                && probe.point.x <= x.box.x2 && x.box.y1 <= probe.point.y && probe.point.y <= x.box.y2)
                first = int(t);
        }
        EXPECT_EQ(index.firstHolding(probe.point, layer), first);
        if (!run.targets.empty()) {
            const rtTarget& x = run.targets[rng() % run.targets.size()];
            EXPECT_TRUE(index.listed(x.layer, x.box));
            EXPECT_FALSE(index.listed(x.layer, cdb::Rect(x.box.x1, x.box.y1, x.box.x2 + 1, x.box.y2)));
        }
        const cdb::Rect w(probe.point.x - 300, probe.point.y - 200, probe.point.x + 200, probe.point.y + 300);
        std::vector<uint32_t> ids;
        index.targetsFor(w, ids);
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        for (size_t t = 0; t < run.targets.size(); ++t) {
            const cdb::Rect& x = run.targets[t].box;
            const bool xs = x.x1 <= w.x2 && w.x1 <= x.x2, ys = x.y1 <= w.y2 && w.y1 <= x.y2;
            if ((xs && ys) || (run.targets[t].flag && (xs || ys))) {
                EXPECT_TRUE(std::binary_search(ids.begin(), ids.end(), uint32_t(t))) << "target " << t;
            }
        }

        // The track pieces near the window: every one with a wire
        // rectangle meeting it, in piece order, none that is not on tracks.
        index.syncPieces(net);
        std::vector<int> close;
        index.trackPiecesNear(w, close);
        EXPECT_TRUE(std::is_sorted(close.begin(), close.end()));
        for (int c : close)
            EXPECT_TRUE(net.pieces[size_t(c)].trackAssigned) << "piece " << c;
        for (size_t e = 0; e < net.pieces.size(); ++e) {
            bool meets = false;
            for (const rtRoutedPath::Wire& wire : net.pieces[e].path.wires) {
                const int half = g.tech.m_layers[size_t(wire.layer)].m_width / 2;
                for (size_t i = 1; i < wire.points.size(); ++i) {
                    const cdb::Rect x = wireRect(wire, i, half);
                    meets = meets || (x.x1 <= w.x2 && w.x1 <= x.x2 && x.y1 <= w.y2 && w.y1 <= x.y2);
                }
            }
            if (meets && net.pieces[e].trackAssigned) {
                EXPECT_TRUE(std::binary_search(close.begin(), close.end(), int(e))) << "piece " << e;
            }
        }

        if (want == SIZE_MAX && wantPiece == SIZE_MAX)
            break;
        // The step as the run takes it, then a connection's new parts: the
        // terminal joins the tree with a few wire and pad boxes near it; a
        // track piece becomes a target.
        ASSERT_TRUE(router.runNext(net, run));
        if (run.kind == 1) {
            run.targets.push_back(rtTarget{run.from.layer, router.segRectOf(net, run.from.piece), false, -1,
                                           run.from.piece});
            continue;
        }
        const cdb::Point p = net.terminals[run.fromIndex].point;
        run.tree.push_back(net.terminals[run.fromIndex]);
        run.targets.push_back(rtTarget{0, cdb::Rect(p.x - 20, p.y - 20, p.x + 20, p.y + 20), true,
                                       int(run.fromIndex), -1});
        // The connection's piece, and now and then a track piece the run
        // does not choose from: the index takes both as they come.
        Router::Piece made;
        made.trackAssigned = rng() % 3 == 0;
        rtRoutedPath::Wire mw;
        mw.layer = int(rng() % 2);
        mw.points = {p, mw.layer == 0 ? cdb::Point(p.x + 300, p.y) : cdb::Point(p.x, p.y + 300)};
        made.path.wires.push_back(mw);
        net.pieces.push_back(made);
        const int extra = int(rng() % 4);
        for (int m = 0; m < extra; ++m) {
            const int len = int(rng() % unsigned(k.length / 100 + 1)) * 100;
            const cdb::Rect box = rng() % 2 ? cdb::Rect(p.x - len, p.y - 20, p.x + 20, p.y + 20)
                                              : cdb::Rect(p.x - 20, p.y, p.x + 20, p.y + len + 20);
            run.targets.push_back(rtTarget{int(rng() % 2), box, false, -1, int(net.pieces.size())});
        }
    }
}

// Dense nets (many ties), sparse ones (long ring walks), with and without
// track pieces, and pieces and wires across much of the net.
INSTANTIATE_TEST_SUITE_P(Nets, RunIndexTest,
                         ::testing::Values(Case{40, 0, 1500, 1}, Case{60, 8, 2000, 2}, Case{120, 20, 3000, 3},
                                           Case{200, 30, 60000, 4}, Case{300, 0, 800, 5},
                                           Case{300, 40, 4000, 6, 3000}, Case{200, 30, 60000, 7, 40000}));

// The grid under the index against a scan of every box: after inserts and
// erasures, an overlap query finds every live box meeting the query and no
// erased one, and a ring walk reaches every live box, none later than its
// ring's bound allows. Grids of more than 64 cells a side cross the words of
// the cells' occupancy bits.
struct GridCase {
    int columns;
    int rows;
    int boxes;
    int longest;
    unsigned seed;
};

class BoxGridTest : public ::testing::TestWithParam<GridCase> {};

TEST_P(BoxGridTest, FindsAsAScan)
{
    const GridCase k = GetParam();
    const int side = 100;
    const cdb::Rect bounds(0, 0, k.columns * side - 1, k.rows * side - 1);
    std::mt19937 rng(k.seed);
    // Boxes may reach beyond the bounds, and go to the list every query reads.
    auto box = [&] {
        const int x = int(rng() % unsigned(k.columns * side + 400)) - 200;
        const int y = int(rng() % unsigned(k.rows * side + 400)) - 200;
        const int w = int(rng() % unsigned(k.longest + 1)), h = int(rng() % unsigned(k.longest / 4 + 1));
        return rng() % 2 ? cdb::Rect(x, y, x + w, y + h) : cdb::Rect(x, y, x + h, y + w);
    };
    rtBoxGrid grid;
    grid.reset(bounds, side);
    std::vector<cdb::Rect> boxes;
    std::vector<char> live;
    for (int round = 0; round < 6; ++round) {
        for (int i = 0; i < k.boxes; ++i) {
            boxes.push_back(box());
            live.push_back(1);
            grid.insert(uint32_t(boxes.size() - 1), boxes.back());
        }
        for (size_t i = 0; i < boxes.size(); ++i)
            if (live[i] && rng() % 3 == 0) {
                grid.erase(uint32_t(i), boxes[i]);
                live[i] = 0;
            }
        for (int probe = 0; probe < 20; ++probe) {
            const cdb::Rect q = box();
            std::vector<char> seen(boxes.size(), 0);
            grid.overlapping(q, [&](uint32_t id) {
                ASSERT_LT(id, boxes.size());
                EXPECT_TRUE(live[id]) << "erased box " << id;
                seen[id] = 1;
            });
            for (size_t i = 0; i < boxes.size(); ++i) {
                const cdb::Rect& b = boxes[i];
                if (live[i] && b.x1 <= q.x2 && q.x1 <= b.x2 && b.y1 <= q.y2 && q.y1 <= b.y2) {
                    EXPECT_TRUE(seen[i]) << "round " << round << " box " << i;
                }
            }
            std::fill(seen.begin(), seen.end(), 0);
            grid.rings(
                q,
                [&](uint32_t id) {
                    ASSERT_LT(id, boxes.size());
                    EXPECT_TRUE(live[id]) << "erased box " << id;
                    seen[id] = 1;
                },
                [&](int64_t ring, int64_t bound) {
                    for (size_t i = 0; i < boxes.size(); ++i)
                        if (live[i] && !seen[i]) {
                            EXPECT_GT(rtBoxGap(boxes[i], q), bound) << "ring " << ring << " box " << i;
                        }
                    return false;
                });
            for (size_t i = 0; i < boxes.size(); ++i)
                if (live[i]) {
                    EXPECT_TRUE(seen[i]) << "round " << round << " box " << i << " never walked";
                }
        }
    }
}

// Small and square, wider and taller than a word of cells, one row, and
// long boxes across many cells.
INSTANTIATE_TEST_SUITE_P(Grids, BoxGridTest,
                         ::testing::Values(GridCase{8, 8, 20, 150, 1}, GridCase{130, 3, 60, 300, 2},
                                           GridCase{3, 140, 60, 300, 3}, GridCase{200, 1, 40, 2000, 4},
                                           GridCase{70, 70, 200, 6000, 5}));

} // namespace
