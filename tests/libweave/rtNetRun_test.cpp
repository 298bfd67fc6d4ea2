// Track-assigned pieces (placeholders, takeover, pruning and trimming), one
// net's run (its choices, failures, root changes and retry round), the
// flush of a batch-routed net and routing one net alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "db_Net.h"
#include "rtFixedShapes.h"
#include "rtNetGeometry.h"
#include "rt_detaildesign.h"
#include "rt_tascene.h"
#include "test_Name.h"

namespace {

using Router = rtDetailRouter;
using Piece = rtDetailRouter::Piece;

// A one-wire piece on router layer z from a to b with its lattice points.
Piece wirePiece(int z, cdb::Point a, cdb::Point b, bool trackAssigned, rtPieceLink links = {})
{
    Piece p;
    p.path.wires.push_back({z, {a, b}, 0, 0});
    p.path.wireLength = std::abs(int64_t(b.x) - a.x) + std::abs(int64_t(b.y) - a.y);
    p.path.points3 = {rtPoint3{a.x, a.y, z}, rtPoint3{b.x, b.y, z}};
    p.trackAssigned = trackAssigned;
    p.links = links;
    return p;
}

rtPieceLink link(int fromPin, int toPin, int toPiece, int fromPiece)
{
    rtPieceLink l;
    l.fromPin = fromPin;
    l.toPin = toPin;
    l.toPiece = toPiece;
    l.fromPiece = fromPiece;
    return l;
}

std::set<const cdb::dbObj*> objectsOf(const Router::NetState& ns)
{
    std::set<const cdb::dbObj*> out;
    for (const Piece& p : ns.pieces)
        out.insert(p.objects.begin(), p.objects.end());
    return out;
}

} // namespace

class rtNetRun : public rtTaScene {
protected:
    // The lattice points of the net's detail in the route database, in order.
    std::vector<std::vector<rtPoint3>> detailOf(size_t k)
    {
        std::vector<std::vector<rtPoint3>> out;
        const size_t db = size_t(router->m_nets[k].dbIndex);
        const std::vector<rtGnode>& g = routeDb->m_nets[db].gnodes;
        for (size_t i = 0; i < g.size(); ++i)
            if (g[i].flags & rtGnode::detail) {
                out.emplace_back();
                routeDb->chain(db, i, out.back());
            }
        return out;
    }
    std::vector<std::vector<rtPoint3>> piecePoints(size_t k)
    {
        std::vector<std::vector<rtPoint3>> out;
        for (const Piece& p : router->m_nets[k].pieces)
            if (!p.path.points3.empty())
                out.push_back(p.path.points3);
        return out;
    }
    std::set<const cdb::dbObj*> placeholders()
    {
        return std::set<const cdb::dbObj*>(router->m_placeholders.begin(), router->m_placeholders.end());
    }
};

// After taCommit and any run of taSetNet the placeholder set holds exactly
// the objects of the pieces drawn without a net.
TEST_F(rtNetRun, placeholdersFollowThePieces)
{
    const size_t a = addNet();
    const size_t b = addNet();
    addLink(a, 2, 1, 9, 1, 0);
    addLink(b, 2, 3, 9, 3, 0);
    router->trackAssign();
    router->taCommit();
    std::set<const cdb::dbObj*> all = objectsOf(router->m_nets[a]);
    const std::set<const cdb::dbObj*> ofB = objectsOf(router->m_nets[b]);
    all.insert(ofB.begin(), ofB.end());
    EXPECT_EQ(placeholders(), all);
    for (size_t k : {a, b}) {
        const Router::NetState& ns = router->m_nets[k];
        ASSERT_EQ(ns.pieces.size(), 1u);
        EXPECT_EQ(ns.taPieceCount, 1);
        EXPECT_EQ(ns.wireLength, 14000);
        EXPECT_TRUE(ns.pieces[0].trackAssigned);
        EXPECT_EQ(ns.pieces[0].links.fromPin, -1);
        EXPECT_EQ(detailOf(k), piecePoints(k));
        for (const cdb::dbObj* o : ns.pieces[0].objects)
            EXPECT_EQ(o->getNet(), nullptr);
    }
    Router::NetState& na = router->m_nets[a];
    router->taSetNet(na, 0, false);
    router->taSetNet(na, 0, false);
    std::set<const cdb::dbObj*> now = objectsOf(na);
    now.insert(ofB.begin(), ofB.end());
    EXPECT_EQ(placeholders(), now);
    router->taSetNet(na, 0, true);
    EXPECT_EQ(placeholders(), ofB);
    for (const cdb::dbObj* o : na.pieces[0].objects)
        EXPECT_EQ(o->getNet(), na.net);
}

// Pruning: a segment used from both ends stays; a dead end goes, and what
// only joined it goes in the next rounds; a bare segment goes; a piece from
// a terminal stays however dangling; segments that join only each other or
// a loop, not two terminals, go with what joined them.
TEST_F(rtNetRun, finishPrunes)
{
    struct Case {
        const char* what;
        std::vector<std::pair<bool, rtPieceLink>> pieces;
        std::vector<size_t> kept; // old indexes of the pieces left
    };
    const std::vector<Case> cases = {
        {"used from both ends", {{true, {}}, {false, link(0, -1, 0, -1)}, {false, link(1, -1, 0, -1)}}, {0, 1, 2}},
        {"dead ends in rounds",
         {{true, {}}, {true, {}}, {false, link(0, -1, 0, -1)}, {false, link(-1, -1, 1, 0)}},
         {2}},
        {"bare segment", {{true, {}}, {false, link(0, 1, -1, -1)}}, {1}},
        {"dangling from a terminal", {{false, link(0, -1, -1, -1)}}, {0}},
        {"loose piece", {{false, link(-1, -1, -1, -1)}, {false, link(0, 1, -1, -1)}}, {1}},
        // Pieces that join two others each, but no terminal by any path.
        {"loop joining no terminal",
         {{false, link(0, 1, -1, -1)}, {true, {}}, {true, {}}, {false, link(-1, -1, 2, 1)}, {false, link(-1, -1, 1, 2)}},
         {0}},
        {"rungs hanging from the tree",
         {{true, {}},
          {false, link(0, -1, 0, -1)},
          {false, link(1, -1, 0, -1)},
          {true, {}},
          {true, {}},
          {false, link(-1, -1, 3, 0)},
          {false, link(-1, -1, 4, 3)},
          {false, link(-1, -1, 0, 4)}},
         {0, 1, 2}},
        // Two ways between the same terminals: the longer segment goes.
        {"the shorter of two ways",
         {{true, {}},
          {false, link(0, -1, 0, -1)},
          {true, {}},
          {false, link(-1, -1, 2, 0)},
          {true, {}},
          {false, link(-1, -1, 4, 2)},
          {false, link(1, -1, 4, -1)},
          {true, {}},
          {false, link(-1, -1, 7, 0)},
          {false, link(-1, -1, 4, 7)}},
         {0, 1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        const size_t k = addNet();
        Router::NetState& ns = router->m_nets[k];
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            const int y = 2100 + 400 * int(i);
            ns.pieces.push_back(wirePiece(0, cdb::Point(1000, y), cdb::Point(9000, y), c.pieces[i].first,
                                          c.pieces[i].second));
            ns.pieces.back().path.wireLength += int64_t(i);
        }
        router->taFinish(ns);
        EXPECT_TRUE(ns.taFinished);
        ASSERT_EQ(ns.pieces.size(), c.kept.size());
        for (size_t i = 0; i < c.kept.size(); ++i)
            EXPECT_EQ(ns.pieces[i].path.wireLength, 8000 + int64_t(c.kept[i]));
        EXPECT_EQ(router->m_stats.taFinishCount, int(c.pieces.size() - c.kept.size()));
    }
}

// In the clip first pass pieces meet at clip edges without links: a segment
// that only touches the pieces from two terminals joins them and stays;
// once another piece joins those terminals it goes.
TEST_F(rtNetRun, finishPrunesByTouchInClipPass)
{
    for (bool direct : {false, true}) {
        SCOPED_TRACE(direct);
        fresh();
        router->m_inClipFirstPass = true;
        const size_t k = addNet();
        Router::NetState& ns = router->m_nets[k];
        ns.pieces.push_back(wirePiece(0, cdb::Point(3000, 2100), cdb::Point(9000, 2100), true));
        ns.pieces.push_back(wirePiece(0, cdb::Point(1000, 2100), cdb::Point(3000, 2100), false, link(0, -1, -1, -1)));
        ns.pieces.push_back(wirePiece(0, cdb::Point(9000, 2100), cdb::Point(12000, 2100), false, link(1, -1, -1, -1)));
        if (direct)
            ns.pieces.push_back(wirePiece(0, cdb::Point(1000, 4100), cdb::Point(12000, 4100), false, link(0, 1, -1, -1)));
        const size_t before = ns.pieces.size();
        router->taFinish(ns);
        EXPECT_EQ(ns.pieces.size(), direct ? before - 1 : before);
        EXPECT_EQ(ns.pieces.front().trackAssigned, !direct);
    }
}

// A row of segments joined by short pieces that meet end to end: the
// pieces join each other, so the segments (rungs of a comb hanging from
// them) go and the pieces from the terminals through the row stay.
TEST_F(rtNetRun, finishPrunesACombOfSegments)
{
    const size_t k = addNet();
    Router::NetState& ns = router->m_nets[k];
    for (int x : {2000, 3000, 4000})
        ns.pieces.push_back(wirePiece(1, cdb::Point(x, 2000), cdb::Point(x, 8000), true));
    ns.pieces.push_back(wirePiece(1, cdb::Point(1000, 2000), cdb::Point(2000, 2000), false, link(0, -1, 0, -1)));
    ns.pieces.push_back(wirePiece(1, cdb::Point(3000, 2000), cdb::Point(2000, 2000), false, link(-1, -1, 0, 1)));
    ns.pieces.push_back(wirePiece(1, cdb::Point(4000, 2000), cdb::Point(3000, 2000), false, link(-1, -1, 1, 2)));
    ns.pieces.push_back(wirePiece(1, cdb::Point(5000, 2000), cdb::Point(4000, 2000), false, link(1, -1, 2, -1)));
    router->taFinish(ns);
    ASSERT_EQ(ns.pieces.size(), 4u);
    for (const Piece& p : ns.pieces)
        EXPECT_FALSE(p.trackAssigned);
    EXPECT_EQ(router->m_stats.taFinishCount, 3);
}

namespace {

// The pruning written plainly, as a reference: rounds of dropping pieces
// that join fewer than two things (touching metal counting in the clip
// pass), then, the longest first, each candidate whose taking away leaves
// every terminal still reached by a walk over the whole net from the first.
std::vector<size_t> plainPruning(const rtTech& tech, const Router::NetState& net, bool clip, bool loose)
{
    const size_t n = net.pieces.size();
    std::vector<std::vector<std::pair<int, cdb::Rect>>> metal(n);
    for (size_t k = 0; k < n; ++k) {
        rtGridShapes shapes;
        rtPathShapes(tech, net.pieces[k].path, nullptr, shapes);
        for (const rtGridShapes::Metal& m : shapes.metal)
            metal[k].emplace_back(m.layer, m.box);
    }
    auto touch = [&](size_t a, size_t b) {
        for (const auto& x : metal[a])
            for (const auto& y : metal[b])
                if (x.first == y.first && x.second.x1 <= y.second.x2 && y.second.x1 <= x.second.x2
                    && x.second.y1 <= y.second.y2 && y.second.y1 <= x.second.y2)
                    return true;
        return false;
    };
    std::vector<uint8_t> kept(n, 1);
    for (bool again = true; again;) {
        again = false;
        std::vector<std::set<int64_t>> nb(n);
        for (size_t k = 0; k < n; ++k) {
            if (!kept[k])
                continue;
            const rtPieceLink& l = net.pieces[k].links;
            for (int pin : {l.fromPin, l.toPin})
                if (pin >= 0)
                    nb[k].insert(2 * int64_t(pin));
            for (int o : {l.toPiece, l.fromPiece})
                if (o >= 0 && size_t(o) < n && size_t(o) != k && kept[size_t(o)]) {
                    nb[k].insert(2 * int64_t(o) + 1);
                    nb[size_t(o)].insert(2 * int64_t(k) + 1);
                }
        }
        if (clip)
            for (size_t k = 0; k < n; ++k)
                for (size_t o = 0; o < n; ++o)
                    if (kept[k] && o != k && kept[o] && touch(k, o))
                        nb[k].insert(2 * int64_t(o) + 1);
        for (size_t k = 0; k < n; ++k) {
            const Piece& p = net.pieces[k];
            if (kept[k] && nb[k].size() <= 1 && (p.trackAssigned || (p.links.fromPin == -1 && !(clip && loose)))) {
                kept[k] = 0;
                again = true;
            }
        }
    }
    // Nodes: pieces, then terminals as n + pin.
    int pinCount = 0;
    for (const Piece& p : net.pieces)
        pinCount = std::max({pinCount, p.links.fromPin + 1, p.links.toPin + 1});
    std::vector<std::vector<size_t>> adj(n + size_t(pinCount));
    std::vector<uint8_t> anchor(adj.size(), 0), gone(adj.size(), 1);
    for (size_t k = 0; k < n; ++k) {
        if (!kept[k])
            continue;
        gone[k] = 0;
        const Piece& p = net.pieces[k];
        anchor[k] = clip && loose && !p.trackAssigned && p.links.fromPin == -1;
        for (int pin : {p.links.fromPin, p.links.toPin})
            if (pin >= 0) {
                gone[n + size_t(pin)] = 0;
                anchor[n + size_t(pin)] = 1;
                adj[k].push_back(n + size_t(pin));
                adj[n + size_t(pin)].push_back(k);
            }
        for (int o : {p.links.toPiece, p.links.fromPiece})
            if (o >= 0 && size_t(o) < n && size_t(o) != k && kept[size_t(o)]) {
                adj[k].push_back(size_t(o));
                adj[size_t(o)].push_back(k);
            }
        for (size_t o = k + 1; o < n; ++o)
            if (kept[o] && touch(k, o)) {
                adj[k].push_back(o);
                adj[o].push_back(k);
            }
    }
    // The terminals each piece reaches, as a sorted list.
    auto reach = [&](size_t from) {
        std::vector<size_t> out, stack{from};
        std::vector<uint8_t> seen(adj.size(), 0);
        seen[from] = 1;
        while (!stack.empty()) {
            const size_t v = stack.back();
            stack.pop_back();
            if (anchor[v])
                out.push_back(v);
            for (size_t w : adj[v])
                if (!gone[w] && !seen[w]) {
                    seen[w] = 1;
                    stack.push_back(w);
                }
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    std::vector<size_t> order;
    for (size_t k = 0; k < n; ++k)
        if (kept[k] && !anchor[k] && (net.pieces[k].trackAssigned || net.pieces[k].links.fromPin == -1))
            order.push_back(k);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return net.pieces[a].path.wireLength > net.pieces[b].path.wireLength;
    });
    for (size_t v : order) {
        // The anchors v's part held must stay in one part without it.
        std::vector<size_t> before = reach(v);
        gone[v] = 1;
        if (before.size() >= 2 && reach(before.front()) != before) {
            gone[v] = 0;
            continue;
        }
        kept[v] = 0;
    }
    std::vector<size_t> out;
    for (size_t k = 0; k < n; ++k)
        if (kept[k])
            out.push_back(k);
    return out;
}

} // namespace

// Many candidates in a mesh of wires that meet at the nodes of a lattice,
// with links drawn at random and lengths that tie: the pieces kept are the
// ones the plain pruning keeps, in and out of the clip pass.
TEST_F(rtNetRun, finishKeepsWhatThePlainPruningKeeps)
{
    struct Case {
        bool clip;
        bool loose;
    };
    for (const Case& c : {Case{false, false}, Case{true, false}, Case{true, true}})
        for (unsigned seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(testing::Message() << "clip " << c.clip << " loose " << c.loose << " seed " << seed);
            fresh();
            router->m_inClipFirstPass = c.clip;
            router->m_options.keepLoosePieces = c.loose;
            std::mt19937 rng(seed);
            auto pick = [&](int n) { return int(rng() % unsigned(n)); };
            const size_t k = addNet();
            Router::NetState& ns = router->m_nets[k];
            const int side = 12, count = 260;
            for (int i = 0; i < count; ++i) {
                const int x = 2000 + 1000 * pick(side), y = 2000 + 1000 * pick(side), len = 1 + pick(3);
                const bool across = pick(2) == 0;
                const cdb::Point a(x, y), b = across ? cdb::Point(x + 1000 * len, y) : cdb::Point(x, y + 1000 * len);
                rtPieceLink l;
                const int kind = pick(10);
                if (kind < 3)
                    l.fromPin = pick(12);
                if (kind == 0)
                    l.toPin = pick(12);
                if (kind >= 6)
                    l.toPiece = pick(count);
                if (kind >= 8)
                    l.fromPiece = pick(count);
                ns.pieces.push_back(wirePiece(0, a, b, kind >= 3 && pick(2) == 0, l));
            }
            const std::vector<size_t> want = plainPruning(*router->m_tech, ns, c.clip, c.loose);
            std::vector<std::vector<rtPoint3>> wantPoints;
            for (size_t i : want)
                wantPoints.push_back(ns.pieces[i].path.points3);
            ASSERT_LT(want.size(), ns.pieces.size());
            router->taFinish(ns);
            std::vector<std::vector<rtPoint3>> got;
            for (const Piece& p : ns.pieces)
                got.push_back(p.path.points3);
            EXPECT_EQ(got, wantPoints);
        }
}

// Trimming: a segment whose attachments lie inside it is cut back to their
// span, the cut counted and taken off the wire length, and the database's
// detail is the pieces' points again; an attachment without points leaves
// the segment whole.
TEST_F(rtNetRun, finishTrims)
{
    for (bool unknown : {false, true}) {
        SCOPED_TRACE(unknown);
        fresh();
        router->m_options.taTrim = true;
        const size_t k = addNet();
        Router::NetState& ns = router->m_nets[k];
        ns.pieces.push_back(wirePiece(0, cdb::Point(1000, 2900), cdb::Point(19000, 2900), true));
        ns.pieces.push_back(wirePiece(1, cdb::Point(5000, 500), cdb::Point(5000, 2900), false, link(0, -1, 0, -1)));
        ns.pieces.push_back(wirePiece(1, cdb::Point(12000, 2900), cdb::Point(12000, 6000), false, link(-1, 1, -1, 0)));
        if (unknown)
            ns.pieces[2].path.points3.clear();
        for (Piece& p : ns.pieces)
            router->commitPiece(ns, p);
        const int64_t before = ns.wireLength;
        router->taFinish(ns);
        ASSERT_EQ(ns.pieces.size(), 3u);
        const rtRoutedPath::Wire& w = ns.pieces[0].path.wires[0];
        if (unknown) {
            EXPECT_EQ(w.points.front().x, 1000);
            EXPECT_EQ(w.points.back().x, 19000);
            EXPECT_EQ(router->m_stats.taFinishLength, 0);
            continue;
        }
        EXPECT_EQ(w.points.front(), cdb::Point(5000, 2900));
        EXPECT_EQ(w.points.back(), cdb::Point(12000, 2900));
        EXPECT_EQ(ns.pieces[0].path.wireLength, 7000);
        EXPECT_EQ(router->m_stats.taFinishLength, 18000 - 7000);
        EXPECT_EQ(ns.wireLength, before - 11000);
        EXPECT_EQ(detailOf(k), piecePoints(k));
        ASSERT_FALSE(ns.pieces[0].objects.empty());
        EXPECT_EQ(ns.pieces[0].objects[0]->getNet(), ns.net);
    }
}

// The run's choices: the nearest unconnected terminal (the lower index of
// equals); a track segment only when strictly nearer, started from its
// point nearest the tree; a failed segment connection is no pin failure.
TEST_F(rtNetRun, nextConnection)
{
    router->m_batchMode = true;
    const size_t k = addNet();
    addPin(k, cdb::Point(10000, 10000));
    addPin(k, cdb::Point(12000, 10000));
    addPin(k, cdb::Point(10000, 12000));
    Router::NetRun run;
    Router::NetState& ns = router->m_nets[k];
    ASSERT_TRUE(router->runStart(ns, run));
    ASSERT_TRUE(router->runNext(ns, run));
    EXPECT_EQ(run.kind, 2);
    EXPECT_EQ(run.fromIndex, 1u);

    // Distances past 32 bits: 4.5e9 is no nearer than 1e9.
    {
        const size_t far = addNet();
        addPin(far, cdb::Point(-1500000000, 0));
        addPin(far, cdb::Point(1500000000, 1500000000));
        addPin(far, cdb::Point(-1500000000, 1000000000));
        Router::NetRun r;
        ASSERT_TRUE(router->runStart(router->m_nets[far], r));
        ASSERT_TRUE(router->runNext(router->m_nets[far], r));
        EXPECT_EQ(r.fromIndex, 2u);
        EXPECT_EQ(router->treeStop(cdb::Point(1500000000, 1500000000), {}, r.tree), cdb::Point(-1500000000, 0));
    }

    for (int gap : {1970, 1971}) {
        SCOPED_TRACE(gap);
        fresh();
        router->m_batchMode = true;
        router->m_firstPass = true;
        const size_t n = addNet();
        Router::NetState& s = router->m_nets[n];
        addPin(n, cdb::Point(10000, 10000));
        addPin(n, cdb::Point(10000 + gap, 10000));
        // A segment whose box (grown by half of M1's 60) is 1970 above.
        s.pieces.push_back(wirePiece(0, cdb::Point(9000, 12000), cdb::Point(11000, 12000), true));
        s.taPieceCount = 1;
        Router::NetRun r;
        ASSERT_TRUE(router->runStart(s, r));
        EXPECT_EQ(r.taPieces, std::vector<int>{0});
        EXPECT_EQ(s.taPieceCount, 0);
        ASSERT_TRUE(router->runNext(s, r));
        if (gap == 1970) {
            // Exactly as near as the terminal: the terminal goes first.
            EXPECT_EQ(r.kind, 2);
            continue;
        }
        ASSERT_EQ(r.kind, 1);
        EXPECT_EQ(r.from.piece, 0);
        EXPECT_EQ(r.from.index, -1);
        EXPECT_EQ(r.from.point, cdb::Point(10000, 12000));
        // The search failed and left its record: it is undone.
        s.failBoxes.push_back(cdb::Rect(0, 0, 10, 10));
        s.failedTerminals.push_back(r.from);
        router->runApply(s, r, false);
        EXPECT_EQ(s.failedPins, 0);
        EXPECT_TRUE(s.failBoxes.empty());
        EXPECT_TRUE(s.failedTerminals.empty());
        ASSERT_TRUE(router->runNext(s, r));
        EXPECT_EQ(r.kind, 2);
        EXPECT_EQ(r.fromIndex, 1u);
    }
}

// The choices of a long run in which the tree and the targets grow between
// steps and failures move the root: each is the nearest unconnected terminal
// to everything the tree holds at that step (the lower index of equals), as
// measured from scratch here.
TEST_F(rtNetRun, nextConnectionAsTheTreeGrows)
{
    router->m_batchMode = true;
    const size_t k = addNet();
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> at(0, 40);
    for (int i = 0; i < 120; ++i)
        addPin(k, cdb::Point(10000 + 500 * at(rng), 10000 + 500 * at(rng)));
    Router::NetState& ns = router->m_nets[k];
    Router::NetRun run;
    ASSERT_TRUE(router->runStart(ns, run));
    size_t steps = 0, rootMoves = 0;
    size_t lastRoot = run.rootIndex;
    for (;;) {
        if (run.phase == 0) {
            // What the step must pick, from the whole tree and target list.
            size_t want = SIZE_MAX;
            int64_t best = INT64_MAX;
            for (size_t i = 0; i < ns.terminals.size(); ++i) {
                if (run.connected[i])
                    continue;
                const cdb::Point p = ns.terminals[i].point;
                int64_t d = INT64_MAX;
                auto near = [&](cdb::Point q) { d = std::min(d, std::abs(int64_t(p.x) - q.x) + std::abs(int64_t(p.y) - q.y)); };
                for (const Router::Terminal& t : run.tree)
                    near(t.point);
                for (const rtTarget& t : run.targets)
                    near(cdb::Point(t.box.x1, t.box.y1));
                if (want == SIZE_MAX || d < best) {
                    best = d;
                    want = i;
                }
            }
            // None left: the retry round (or the end) follows.
            if (want == SIZE_MAX) {
                if (!router->runNext(ns, run))
                    break;
                ASSERT_EQ(run.kind, 3);
                ++steps;
                router->runApply(ns, run, at(rng) % 2 == 0);
                continue;
            }
            ASSERT_TRUE(router->runNext(ns, run));
            ASSERT_EQ(run.kind, 2);
            ASSERT_EQ(run.fromIndex, want) << "step " << steps;
        } else if (!router->runNext(ns, run)) {
            break;
        }
        ++steps;
        // Early failures move the root; later, most connections are made
        // and a made one leaves a point target behind, as a path would.
        const bool ok = steps > 6 && at(rng) % 5 != 0;
        if (ok && run.kind == 2) {
            const cdb::Point p = ns.terminals[run.fromIndex].point;
            const cdb::Point q(p.x + 250 * (at(rng) - 20), p.y + 250 * (at(rng) - 20));
            run.targets.push_back(rtTarget{0, cdb::Rect(q.x, q.y, q.x, q.y), false, -1, -1});
        }
        router->runApply(ns, run, ok);
        if (run.rootIndex != lastRoot) {
            lastRoot = run.rootIndex;
            ++rootMoves;
        }
        ASSERT_LT(steps, 1000u);
    }
    EXPECT_GE(rootMoves, 1u);
    EXPECT_GT(steps, 119u);
}

// Failures at the root move it, at most twice; a tree of two or more then
// retries each failed terminal once.
TEST_F(rtNetRun, rootChangesAndRetries)
{
    router->m_batchMode = true;
    {
        const size_t k = addNet();
        for (int i = 0; i < 3; ++i)
            addPin(k, cdb::Point(10000 + 1000 * i, 10000));
        Router::NetState& ns = router->m_nets[k];
        Router::NetRun run;
        ASSERT_TRUE(router->runStart(ns, run));
        ASSERT_TRUE(router->runNext(ns, run));
        EXPECT_EQ(run.fromIndex, 1u);
        router->runApply(ns, run, false);
        EXPECT_EQ(run.rootIndex, 0u);
        ASSERT_TRUE(router->runNext(ns, run));
        EXPECT_EQ(run.fromIndex, 2u);
        router->runApply(ns, run, false);
        EXPECT_EQ(run.rootIndex, 2u) << "the second failure moves the root to the failed terminal";
        EXPECT_EQ(run.rootChanges, 1);
        EXPECT_EQ(ns.failedPins, 0);
        // From the new root terminal 1 joins, terminal 0 fails: one retry.
        ASSERT_TRUE(router->runNext(ns, run));
        EXPECT_EQ(run.fromIndex, 1u);
        router->runApply(ns, run, true);
        ASSERT_TRUE(router->runNext(ns, run));
        EXPECT_EQ(run.fromIndex, 0u);
        router->runApply(ns, run, false);
        EXPECT_EQ(ns.failedPins, 1);
        ASSERT_TRUE(router->runNext(ns, run));
        EXPECT_EQ(run.kind, 3);
        EXPECT_EQ(run.phase, 1);
        router->runApply(ns, run, true);
        EXPECT_EQ(ns.failedPins, 0);
        EXPECT_FALSE(router->runNext(ns, run));
        EXPECT_EQ(run.phase, 2);
    }
    {
        const size_t k = addNet();
        for (int i = 0; i < 6; ++i)
            addPin(k, cdb::Point(10000 + 1000 * i, 10000));
        Router::NetState& ns = router->m_nets[k];
        Router::NetRun run;
        ASSERT_TRUE(router->runStart(ns, run));
        int connections = 0;
        while (router->runNext(ns, run)) {
            ASSERT_LT(++connections, 100);
            router->runApply(ns, run, false);
            EXPECT_LE(run.rootChanges, 2);
        }
        EXPECT_EQ(run.rootChanges, 2);
        EXPECT_EQ(ns.failedPins, 5);
        EXPECT_EQ(run.tree.size(), 1u);
    }
}

// A net of one terminal is not routed; its track pieces are reconciled
// outside batch mode. A fail limit ends a run early.
TEST_F(rtNetRun, routeOneTerminalAndFailLimit)
{
    router->m_firstPass = true;
    const size_t k = addNet();
    addPin(k, cdb::Point(10000, 10000));
    Router::NetState& ns = router->m_nets[k];
    ns.pieces.push_back(wirePiece(0, cdb::Point(9000, 12000), cdb::Point(11000, 12000), true));
    router->commitPiece(ns, ns.pieces[0]);
    ns.taPieceCount = 1;
    router->route(ns);
    EXPECT_TRUE(ns.taFinished);
    EXPECT_TRUE(ns.pieces.empty());
    EXPECT_EQ(ns.failedRuns, 0);

    // Two terminals walled in on every layer: each connection fails.
    for (int limit : {-1, 0}) {
        SCOPED_TRACE(limit);
        fresh();
        router->m_failLimit = limit;
        const size_t n = addNet();
        addPin(n, cdb::Point(20000, 20000));
        for (cdb::Point p : {cdb::Point(30000, 20000), cdb::Point(20000, 30000)}) {
            addPin(n, p);
            for (short layer : {m1, m2, m3})
                rect(cv, cdb::Rect(p.x - 1500, p.y - 1500, p.x + 1500, p.y + 1500), layer, nullptr);
        }
        Router::NetState& s = router->m_nets[n];
        router->route(s);
        EXPECT_EQ(s.failedPins, limit < 0 ? 2 : 1);
        EXPECT_EQ(s.failedRuns, 1);
        EXPECT_FALSE(s.failBoxes.empty());
    }
}

// The flush: nothing for a net without pieces; held pieces are written (a
// piece without points adds no detail); a used placeholder becomes the
// net's routing and the net's segments are reconciled.
TEST_F(rtNetRun, flushNet)
{
    const size_t empty = addNet();
    router->flushNet(router->m_nets[empty]);
    EXPECT_FALSE(router->m_nets[empty].taFinished);
    EXPECT_TRUE(detailOf(empty).empty());

    const size_t k = addNet();
    addPin(k, cdb::Point(1000, 2900));
    addPin(k, cdb::Point(19000, 6000));
    addLink(k, 2, 1, 9, 1, 0);
    router->trackAssign();
    router->taCommit();
    Router::NetState& ns = router->m_nets[k];
    ASSERT_EQ(ns.pieces.size(), 1u);
    ns.pieces[0].taPendingNet = true;
    ns.pieces.push_back(wirePiece(1, cdb::Point(5000, 100), cdb::Point(5000, 2900), false, link(0, -1, 0, -1)));
    ns.pieces.push_back(wirePiece(1, cdb::Point(12000, 2900), cdb::Point(12000, 6000), false, link(1, -1, 0, -1)));
    ns.pieces[2].path.points3.clear();
    for (size_t i : {1, 2})
        ns.pieces[i].commitPending = true;
    const int used = router->m_stats.taPiecesUsed;
    router->flushNet(ns);
    EXPECT_EQ(router->m_stats.taPiecesUsed, used + 1);
    EXPECT_TRUE(ns.taFinished);
    ASSERT_EQ(ns.pieces.size(), 3u);
    for (const Piece& p : ns.pieces) {
        EXPECT_FALSE(p.commitPending);
        EXPECT_FALSE(p.taPendingNet);
        ASSERT_FALSE(p.objects.empty());
        for (const cdb::dbObj* o : p.objects)
            EXPECT_EQ(o->getNet(), ns.net);
    }
    EXPECT_TRUE(router->m_placeholders.empty());
    // The segment's detail and the first written piece's; not the third's.
    EXPECT_EQ(detailOf(k), piecePoints(k));
    EXPECT_EQ(detailOf(k).size(), 2u);
}

namespace {

std::string runDesignLib(const char* prefix)
{
    static std::atomic<int> s_count{0};
    return testName(prefix, ++s_count);
}

} // namespace

// Routing one net alone: false without a state; a fixed-shape index the
// caller made stays, one made for the call goes.
TEST(rtNetRunDesign, routeNetKeepsTheCallersIndex)
{
    messageLog quiet;
    rtDetailDesign d;
    rtDetailDesignSpec spec;
    spec.nets = 12;
    spec.seed = 4;
    rtMakeDetailDesign(d, runDesignLib("rtRouteNet").c_str(), spec);
    Router r(d.top, d.tech, &d.routeDb);
    r.m_options.profile = false;
    EXPECT_FALSE(r.routeNet(d.top->dbCreateNet("no state here")));
    size_t pick = SIZE_MAX;
    for (size_t i = 0; i < r.m_nets.size() && pick == SIZE_MAX; ++i)
        if (r.m_nets[i].terminals.size() >= 2)
            pick = i;
    ASSERT_NE(pick, SIZE_MAX);
    r.m_fixed = std::make_unique<rtFixedShapes>(d.top, d.tech);
    const rtFixedShapes* mine = r.m_fixed.get();
    EXPECT_TRUE(r.routeNet(r.m_nets[pick].net));
    EXPECT_EQ(r.m_fixed.get(), mine);
    EXPECT_GT(r.m_nets[pick].pieces.size(), 0u);
    r.m_fixed.reset();
    size_t other = SIZE_MAX;
    for (size_t i = pick + 1; i < r.m_nets.size() && other == SIZE_MAX; ++i)
        if (r.m_nets[i].terminals.size() >= 2)
            other = i;
    ASSERT_NE(other, SIZE_MAX);
    r.routeNet(r.m_nets[other].net);
    EXPECT_EQ(r.m_fixed, nullptr);
    EXPECT_GT(r.m_nets[other].pieces.size(), 0u);
}
