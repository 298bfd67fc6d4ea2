// The connection search: the destination and the failure record, the
// attempts and their reason codes, the search options, the commit of a found
// path, the diagnostics' switches and counters, and connections on generated
// designs read back from the design, one thread against eight.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "db_ObjList.h"
#include "rtConnectCall.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtFixedShapes.h"
#include "rtNetGeometry.h"
#include "rt_child.h"
#include "rt_connectscene.h"
#include "rt_connectivity.h"
#include "rt_detaildesign.h"
#include "rt_routedb.h"
#include "rt_routedesign.h"
#include "test_Name.h"

namespace {

using cdb::Point;
using cdb::Rect;
using Router = rtDetailRouter;
using Terminal = rtDetailRouter::Terminal;

// A library name not used before in the process.
std::string connectLibName(const char* prefix)
{
    static std::atomic<int> s_count{0};
    return testName(prefix, ++s_count);
}

} // namespace

// Guides a guide file gave hold a connection more firmly than the global
// route's own. Two pins 2000 apart up one column, their guides a U that
// leaves the column's middle 1000 out: straight up costs 2000 plus the
// outside stretch at the outside-guide cost, round the U 2000 more but all
// inside. At the plain cost straight up is cheaper and lay beside the file's
// guides; a file's net goes round. The global route's guides keep the plain
// cost.
TEST_F(rtConnectScene, aGuideFileHoldsTheSearchInside)
{
    pinAt(2000, 2000);
    pinAt(2000, 4000);
    rtRouteDB& rdb = db.db;
    rdb.m_originX = rdb.m_originY = 0;
    rdb.m_gcellW = rdb.m_gcellH = 500;
    rdb.m_cols = rdb.m_rows = 40;
    rdb.m_links.assign(size_t(rdb.m_cols) * size_t(rdb.m_rows), {});
    const std::string path = testing::TempDir() + connectLibName("connectFileGuides") + ".guides";
    {
        std::ofstream out(path);
        out << "N\n(\n";
        for (const Rect& b : {Rect(1500, 1500, 3500, 2500), Rect(3000, 1500, 3500, 4500), Rect(1500, 3500, 3500, 4500)})
            for (int z = 0; z < 3; ++z)
                out << b.x1 << ' ' << b.y1 << ' ' << b.x2 << ' ' << b.y2 << ' ' << db.tech.m_layers[size_t(z)].m_name
                    << "\n";
        out << ")\n";
    }
    std::string summary;
    ASSERT_TRUE(rdb.loadGuides(path.c_str(), summary)) << summary;
    std::remove(path.c_str());
    // The column's stretch between the U's arms, which the guides leave out.
    const Rect gap(1500, 2501, 2999, 3499);
    auto crossesGap = [&](const Router::NetState& ns) {
        for (const Router::Piece& p : ns.pieces)
            for (const rtRoutedPath::Wire& w : p.path.wires)
                for (size_t i = 1; i < w.points.size(); ++i) {
                    const Point a = w.points[i - 1], b = w.points[i];
                    if (std::max(a.x, b.x) >= gap.x1 && std::min(a.x, b.x) <= gap.x2 && std::max(a.y, b.y) >= gap.y1
                        && std::min(a.y, b.y) <= gap.y2)
                        return true;
                }
        return false;
    };
    for (const bool file : {true, false}) {
        SCOPED_TRACE(file ? "from the file" : "the global route's");
        rdb.m_nets[dbIndex].fromFile = file;
        auto r = router();
        // Nothing written to the design: each case searches the same scene.
        r->m_batchMode = true;
        Router::NetState ns = state();
        ns.terminals = {terminalAt(2000, 2000, 0, 0), terminalAt(2000, 4000, 0, 1)};
        rdb.guides(dbIndex, ns.guides, false);
        ASSERT_FALSE(ns.guides.empty());
        std::vector<rtTarget> targets = {{0, Rect(1900, 3970, 2100, 4030), false, 1, -1}};
        ASSERT_TRUE(r->connect(ns, ns.terminals[0], targets, {}));
        ASSERT_EQ(ns.pieces.size(), 1u);
        EXPECT_EQ(crossesGap(ns), !file);
    }
}

// The destination: the nearest tree terminal (the first of equals), a target
// only when strictly nearer, a target's spine point clamped half its short
// side inside its ends, and nothing at all.
TEST(rtConnectDestination, nearestTerminalOrTarget)
{
    const Terminal from = terminalAt(1000, 1000, 0, 3);
    const std::vector<Terminal> tree = {terminalAt(1500, 1000, 1, 0), terminalAt(1000, 1500, 2, 1),
                                        terminalAt(5000, 5000, 0, 2)};
    struct Case {
        const char* what;
        std::vector<Terminal> tree;
        std::vector<rtTarget> targets;
        bool any;
        Point point;
        int layer, toPin, toPiece;
        bool toIsTerminal;
    };
    const std::vector<Case> cases = {
        {"ties: the earlier terminal", tree, {}, true, Point(1500, 1000), 1, 0, -1, true},
        {"a target as near does not replace",
         tree,
         {{2, Rect(1400, 900, 1600, 1100), false, 4, 5}},
         true,
         Point(1500, 1000),
         1,
         0,
         -1,
         true},
        {"a strictly nearer target does",
         tree,
         {{2, Rect(1100, 900, 1300, 1100), true, 4, 5}},
         true,
         Point(1200, 1000),
         2,
         4,
         5,
         true},
        // Wider than high: on the centre line, clamped h/2 inside the ends.
        {"wide box, clamped at its low end", {}, {{1, Rect(2000, 0, 3000, 101), false, -1, 2}}, true,
         Point(2050, 50), 1, -1, 2, false},
        {"wide box, from above its middle", {}, {{1, Rect(0, 2000, 3000, 2100), false, -1, 2}}, true,
         Point(1000, 2050), 1, -1, 2, false},
        {"tall box, clamped at its high end", {}, {{0, Rect(0, -3000, 60, 500), false, 1, -1}}, true,
         Point(30, 470), 0, 1, -1, false},
        {"square box: its centre", {}, {{0, Rect(4000, 4000, 4200, 4200), false, -1, -1}}, true,
         Point(4100, 4100), 0, -1, -1, false},
        {"nothing", {}, {}, false, Point(0, 0), 0, -1, -1, false},
    };
    for (const Case& c : cases) {
        Router::Destination d;
        EXPECT_EQ(Router::destination(from, c.targets, c.tree, d), c.any) << c.what;
        EXPECT_EQ(d.to.point, c.point) << c.what;
        EXPECT_EQ(d.to.layer, c.layer) << c.what;
        EXPECT_EQ(d.toPin, c.toPin) << c.what;
        EXPECT_EQ(d.toPiece, c.toPiece) << c.what;
        EXPECT_EQ(d.toIsTerminal, c.toIsTerminal) << c.what;
    }
}


// With no tree terminal and no target there is nothing to reach: no search
// runs, nothing is written, and only the start is recorded as failed (the
// search used to aim at the origin and wire the net to it).
TEST_F(rtConnectScene, noDestinationRecordsOnlyTheStart)
{
    pinAt(2000, 2000);
    auto r = router();
    Router::NetState ns = state();
    ns.failBoxes = {Rect(1, 2, 3, 4)};
    const int before = designObjects();
    std::vector<rtTarget> targets;
    EXPECT_FALSE(r->connect(ns, ns.terminals[0], targets, {}));
    EXPECT_TRUE(ns.pieces.empty());
    EXPECT_EQ(designObjects(), before);
    EXPECT_EQ(r->m_stats.searchNodes, 0);
    int searches = 0;
    for (int c : r->m_stats.spanCounts)
        searches += c;
    EXPECT_EQ(searches, 0);
    const int P = 400;
    ASSERT_EQ(ns.failBoxes.size(), 2u);
    EXPECT_EQ(ns.failBoxes[0], Rect(2000 - 3 * P, 2000 - 3 * P, 2000 + 3 * P, 2000 + 3 * P));
    EXPECT_EQ(ns.failBoxes[1], Rect(1, 2, 3, 4));
    ASSERT_EQ(ns.failedTerminals.size(), 1u);
    EXPECT_EQ(ns.failedTerminals[0].point, Point(2000, 2000));
    EXPECT_EQ(t_FailStop, Point(0, 0));
    EXPECT_EQ(t_FailStopZ, 0);
}

// A failed connection between two terminals: the 3P boxes of start and
// destination before the older boxes, the 2P box of the pair at the end,
// both terminals listed; towards a target only the start's box and the start.
TEST_F(rtConnectScene, failureRecordOfTerminalsAndTargets)
{
    pinAt(2000, 2000);
    pinAt(8000, 6000);
    fence(2000, 2000, 800);
    auto r = router();
    const int P = 400;
    {
        Router::NetState ns = state();
        ns.failBoxes = {Rect(1, 2, 3, 4)};
        std::vector<rtTarget> targets;
        EXPECT_FALSE(r->connect(ns, ns.terminals[0], targets, {ns.terminals[1]}));
        EXPECT_TRUE(ns.pieces.empty());
        const std::vector<Rect> want = {Rect(2000 - 3 * P, 2000 - 3 * P, 2000 + 3 * P, 2000 + 3 * P),
                                        Rect(8000 - 3 * P, 6000 - 3 * P, 8000 + 3 * P, 6000 + 3 * P), Rect(1, 2, 3, 4),
                                        Rect(2000 - 2 * P, 2000 - 2 * P, 8000 + 2 * P, 6000 + 2 * P)};
        EXPECT_EQ(ns.failBoxes, want);
        ASSERT_EQ(ns.failedTerminals.size(), 2u);
        EXPECT_EQ(ns.failedTerminals[0].point, Point(2000, 2000));
        EXPECT_EQ(ns.failedTerminals[1].point, Point(8000, 6000));
        // Both attempts searched.
        EXPECT_EQ(r->m_stats.spanCounts[0] + r->m_stats.spanCounts[1] + r->m_stats.spanCounts[2], 2);
    }
    {
        Router::NetState ns = state();
        std::vector<rtTarget> targets = {{0, Rect(7900, 5970, 8100, 6030), false, -1, 0}};
        EXPECT_FALSE(r->connect(ns, ns.terminals[0], targets, {}));
        const std::vector<Rect> want = {Rect(2000 - 3 * P, 2000 - 3 * P, 2000 + 3 * P, 2000 + 3 * P),
                                        Rect(2000 - 2 * P, 2000 - 2 * P, 7930 + 2 * P, 6000 + 2 * P)};
        // The target's spine point is (7930, 6000): half its height inside.
        EXPECT_EQ(ns.failBoxes, want);
        ASSERT_EQ(ns.failedTerminals.size(), 1u);
    }
}

// A found path becomes piece 0: written with its detail outside batch mode,
// left pending with nothing written in batch mode; either way its vias and
// length are counted, its links come from the first target holding the end
// that names a terminal or piece, and its shapes are appended as targets in
// the order start, end, wire segments, via pads (lower, upper).
TEST_F(rtConnectScene, commitOfAFoundPath)
{
    pinAt(2000, 2000);
    pinAt(8000, 6000);
    // Batch mode first: the direct commit's wires would be start shapes.
    for (bool batch : {true, false}) {
        SCOPED_TRACE(batch ? "batch" : "direct");
        auto r = router();
        r->m_batchMode = batch;
        Router::NetState ns = state();
        const int before = designObjects();
        const size_t detailBefore = db.db.numDetail(dbIndex);
        const Rect end(7900, 5970, 8100, 6030);
        std::vector<rtTarget> targets = {{0, end, false, -1, -1}, {0, end, false, 2, 3}, {0, end, false, 5, 7}};
        ASSERT_TRUE(r->connect(ns, ns.terminals[0], targets, {}));
        ASSERT_EQ(ns.pieces.size(), 1u);
        const Router::Piece& p = ns.pieces[0];
        EXPECT_EQ(p.links.fromPin, 0);
        EXPECT_EQ(p.links.fromPiece, -1);
        EXPECT_EQ(p.links.toPin, 2);
        EXPECT_EQ(p.links.toPiece, 3);
        EXPECT_EQ(ns.viaCount, int(p.path.vias.size()));
        EXPECT_EQ(ns.wireLength, p.path.wireLength);
        EXPECT_GT(p.path.wireLength, 0);
        EXPECT_EQ(p.commitPending, batch);
        if (batch) {
            EXPECT_TRUE(p.objects.empty());
            EXPECT_EQ(designObjects(), before);
            EXPECT_EQ(db.db.numDetail(dbIndex), detailBefore);
        } else {
            EXPECT_EQ(int(p.objects.size()), designObjects() - before);
            EXPECT_GT(p.objects.size(), 0u);
            EXPECT_EQ(db.db.numDetail(dbIndex), detailBefore + 1);
        }

        // Targets: the three given, the start's shapes (its pin rectangle),
        // then the end's (the given box again, not added twice), segments,
        // pads.
        size_t k = 3;
        ASSERT_GT(targets.size(), k);
        EXPECT_EQ(targets[k].layer, 0);
        EXPECT_EQ(targets[k].box, Rect(1900, 1970, 2100, 2030));
        EXPECT_TRUE(targets[k].flag);
        EXPECT_EQ(targets[k].pin, 0);
        EXPECT_EQ(targets[k].piece, -1);
        ++k;
        for (const rtRoutedPath::Wire& w : p.path.wires)
            for (size_t i = 1; i < w.points.size(); ++i, ++k) {
                ASSERT_LT(k, targets.size());
                EXPECT_EQ(targets[k].layer, w.layer);
                EXPECT_EQ(targets[k].box, wireRect(w, i, rt.m_layers[size_t(w.layer)].m_width / 2));
                EXPECT_FALSE(targets[k].flag);
                EXPECT_EQ(targets[k].pin, -1);
                EXPECT_EQ(targets[k].piece, 0);
            }
        for (const rtRoutedPath::Via& v : p.path.vias)
            for (int side = 0; side < 2; ++side, ++k) {
                ASSERT_LT(k, targets.size());
                EXPECT_EQ(targets[k].layer, v.layer + side);
                EXPECT_TRUE(targets[k].box.x1 < v.at.x && v.at.x < targets[k].box.x2);
                EXPECT_EQ(targets[k].piece, 0);
            }
        EXPECT_EQ(k, targets.size());
        EXPECT_GT(p.path.vias.size(), 0u);
    }
}

// The pads of a committed via come from its choice when the cut lists it,
// else from the cut's chosen via: a choice past the cut's list used to be
// read outside it.
TEST_F(rtConnectScene, viaPadsOfAnUnlistedChoice)
{
    pinAt(2000, 2000);
    auto r = router();
    r->m_batchMode = true;
    Router::NetState ns = state();
    std::vector<rtTarget> targets;
    Router::ConnectCall c(ns, ns.terminals[0], targets);
    c.dest.to = ns.terminals[0];
    rtRoute3D::Options o;
    rtRoute3D search(cv, rt, "N", Point(2000, 2000), 0, Point(3000, 2000), 0, r->m_options.costs, o);
    rtRoutedPath path;
    for (int v : {-1, 0, 1, 3, 1000})
        path.vias.push_back({0, Point(2000 + 100 * (v < 0 ? 0 : v % 7), 2000), v});
    r->connectCommit(c, search, path);
    const size_t first = targets.size() - 2 * path.vias.size();
    for (size_t i = 0; i < path.vias.size(); ++i) {
        const Point at = path.vias[i].at;
        EXPECT_EQ(targets[first + 2 * i].box, Rect(at.x - 50, at.y - 30, at.x + 50, at.y + 30)) << i;
        EXPECT_EQ(targets[first + 2 * i + 1].box, Rect(at.x - 30, at.y - 50, at.x + 30, at.y + 50)) << i;
        EXPECT_EQ(targets[first + 2 * i + 1].layer, 1);
    }
}

namespace {

// Connects each terminal of the first nets of a generated design in turn to
// the growing tree; after every success the net's shapes read back from the
// design must join the start to the tree. Returns the successes and counts
// the tries.
int walkNets(Router& r, cdb::cellView* top, const rtTech& tech, size_t nets, int& tries)
{
    int ok = 0;
    for (size_t k = 0; k < r.m_nets.size() && k < nets; ++k) {
        Router::NetState& ns = r.m_nets[k];
        std::vector<Terminal> tree = {ns.terminals[0]};
        std::vector<rtTarget> targets;
        for (size_t i = 1; i < ns.terminals.size(); ++i) {
            const Terminal& from = ns.terminals[i];
            ++tries;
            if (!r.connect(ns, from, targets, tree))
                continue;
            ++ok;
            rtNetConnectivity conn(top, tech, ns.net);
            EXPECT_TRUE(conn.joined(from.layer, from.point, tree[0].layer, tree[0].point))
                << ns.net->name() << " terminal " << i << " at " << from.point.x << "," << from.point.y << " z"
                << from.layer;
            tree.push_back(from);
        }
    }
    return ok;
}

} // namespace

// On generated designs (turned and magnified cells, top pins) every found
// connection joins its start to the net's tree in the design, and the grid
// check finds the search again on its grid the same. Without guide margins
// the grid built leaving the net out and the grid with other nets added back
// also equal the search's (with them the search leaves out obstacles beyond
// its guide regions, which the window build keeps).
TEST(rtConnectDesign, connectionsJoinTheTreeAndGridsAgree)
{
    for (const auto& [seed, guides] : {std::pair<unsigned, bool>{1u, true}, {7u, false}}) {
        SCOPED_TRACE(seed);
        rtDetailDesign d;
        rtDetailDesignSpec spec;
        spec.nets = 30;
        spec.seed = seed;
        messageLog quiet;
        rtMakeDetailDesign(d, connectLibName("rtConnectWalk").c_str(), spec);
        Router r(d.top, d.tech, &d.routeDb);
        r.m_options.profile = false;
        r.m_options.searchDiagnostics = true;
        if (!guides)
            r.m_options.guidePitches = -1;
        r.setup();
        ASSERT_GT(r.m_nets.size(), 10u);
        int tries = 0;
        std::string log;
        t_Log = &log;
        const int ok = walkNets(r, d.top, d.tech, 20, tries);
        t_Log = nullptr;
        EXPECT_GT(tries, 20);
        EXPECT_GE(ok * 10, tries * 9) << ok << " of " << tries;
        EXPECT_EQ(r.m_stats.gridChecks, r.m_stats.spanCounts[0] + r.m_stats.spanCounts[1] + r.m_stats.spanCounts[2]
                      + r.m_stats.spanCounts[3] + r.m_stats.spanCounts[4] + r.m_stats.spanCounts[5]);
        EXPECT_GT(r.m_stats.gridRebuilds, 0);
        EXPECT_GT(r.m_stats.gridNetsAddedBack, 0);
        EXPECT_EQ(r.m_stats.gridCheckDiffs, 0) << log;
        // Hard pin-access reservations: no routed metal of a net overlaps a
        // pad reserved for another net's access point.
        std::vector<rtPinAccess::OwnedPad> pads;
        r.m_pinAccess.reservedNets(Rect(-1000000, -1000000, 1000000, 1000000), pads);
        EXPECT_GT(pads.size(), 0u);
        int checked = 0;
        for (const Router::NetState& ns : r.m_nets)
            for (const Router::Piece& p : ns.pieces) {
                rtGridShapes shapes;
                rtPathShapes(d.tech, p.path, nullptr, shapes);
                for (const rtGridShapes::Metal& m : shapes.metal)
                    for (const rtPinAccess::OwnedPad& pad : pads) {
                        ++checked;
                        if (pad.net == ns.net || pad.layer != m.layer)
                            continue;
                        EXPECT_FALSE(m.box.x1 < pad.box.x2 && pad.box.x1 < m.box.x2 && m.box.y1 < pad.box.y2
                                     && pad.box.y1 < m.box.y2)
                            << ns.net->name() << " over a pad of " << pad.net->name();
                    }
            }
        EXPECT_GT(checked, 0);
        if (!guides) {
            EXPECT_EQ(r.m_stats.gridBuildDiffs, 0) << log;
            EXPECT_EQ(r.m_stats.gridAddBackDiffs, 0) << log;
        }
    }
}

namespace {

// One net's connections in batch mode, each terminal to the growing tree,
// counting into stats.
void connectNetBatch(Router& r, Router::NetState& ns, std::vector<rtTarget>& targets, rtDetailStats& stats)
{
    t_Stats = &stats;
    t_Wide = true;
    std::vector<Terminal> tree = {ns.terminals[0]};
    for (size_t i = 1; i < ns.terminals.size(); ++i)
        if (r.connect(ns, ns.terminals[i], targets, tree))
            tree.push_back(ns.terminals[i]);
    t_Stats = nullptr;
    t_Wide = false;
}

} // namespace

// In batch mode, after the design is prepared for searches from many
// threads, connections of different nets on eight threads at once give the
// paths, targets, failure records and counts they give one by one.
TEST(rtConnectDesign, eightThreadsGiveTheResultsOfOne)
{
    rtDetailDesign d;
    rtDetailDesignSpec spec;
    spec.nets = 40;
    spec.seed = 3;
    messageLog quiet;
    rtMakeDetailDesign(d, connectLibName("rtConnectThreads").c_str(), spec);
    Router r(d.top, d.tech, &d.routeDb);
    r.m_options.profile = false;
    r.m_batchMode = true;
    r.setup();
    d.top->dbPrepareSearch();
    const size_t nets = std::min<size_t>(r.m_nets.size(), 32);
    ASSERT_GE(nets, 16u);
    const std::vector<Router::NetState> fresh(r.m_nets.begin(), r.m_nets.begin() + long(nets));

    std::vector<Router::NetState> one = fresh, many = fresh;
    std::vector<std::vector<rtTarget>> oneTargets(nets), manyTargets(nets);
    std::vector<rtDetailStats> oneStats(nets), manyStats(nets);
    for (size_t k = 0; k < nets; ++k)
        connectNetBatch(r, one[k], oneTargets[k], oneStats[k]);
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t)
        workers.emplace_back([&] {
            for (size_t k; (k = next.fetch_add(1)) < nets;)
                connectNetBatch(r, many[k], manyTargets[k], manyStats[k]);
        });
    for (std::thread& w : workers)
        w.join();

    int pieces = 0;
    for (size_t k = 0; k < nets; ++k) {
        SCOPED_TRACE(one[k].net->name());
        ASSERT_EQ(one[k].pieces.size(), many[k].pieces.size());
        pieces += int(one[k].pieces.size());
        for (size_t p = 0; p < one[k].pieces.size(); ++p) {
            EXPECT_TRUE(samePath(one[k].pieces[p].path, many[k].pieces[p].path)) << p;
            EXPECT_TRUE(many[k].pieces[p].commitPending);
            EXPECT_TRUE(many[k].pieces[p].objects.empty());
        }
        EXPECT_EQ(one[k].failBoxes, many[k].failBoxes);
        EXPECT_EQ(one[k].viaCount, many[k].viaCount);
        EXPECT_EQ(one[k].wireLength, many[k].wireLength);
        ASSERT_EQ(oneTargets[k].size(), manyTargets[k].size());
        for (size_t i = 0; i < oneTargets[k].size(); ++i) {
            EXPECT_EQ(oneTargets[k][i].box, manyTargets[k][i].box);
            EXPECT_EQ(oneTargets[k][i].piece, manyTargets[k][i].piece);
        }
        EXPECT_EQ(oneStats[k].searchNodes, manyStats[k].searchNodes);
        EXPECT_EQ(oneStats[k].retries, manyStats[k].retries);
        EXPECT_EQ(oneStats[k].searchLimits, manyStats[k].searchLimits);
        for (int c = 0; c < 6; ++c)
            EXPECT_EQ(oneStats[k].spanCounts[c], manyStats[k].spanCounts[c]);
    }
    EXPECT_GT(pieces, int(nets));
    // Nothing was written.
    for (const Router::NetState& ns : r.m_nets)
        EXPECT_EQ(d.routeDb.numDetail(size_t(std::max(ns.dbIndex, 0))), 0u);
}

namespace {

// The inputs of one connection of the attempt table and what it must give.
struct AttemptCase {
    const char* what;
    // Scene: 0 start fenced in, 1 open, 2 a wall the normal window cannot
    // pass, 3 fenced in by a region net's pending routing.
    int scene = 0;
    bool inRegion = false;
    bool clip = false;
    bool local = false;
    bool reach = true;
    bool probe = false;
    bool worker = false;
    bool wide = false;
    bool heldCuts = false;
    int clipPass = -1;
    int retryPolicy = 0;
    int64_t nodeLimit = 0;
    double softCost = 0.0;
    // Results.
    int searches = 0;
    int gridAgain = 0;
    bool record = false;
    bool stopRun = false;
    int first = 0;
    int last = 0;
    bool found = false;
};

} // namespace

// Which searches a connection runs and what it leaves behind, over the
// inputs of the attempt rules: clip jobs, regions, workers and their wide
// flag, the grid-again policy; every reason code from 1 to 10.
TEST_F(rtConnectScene, attemptsAndReasonCodes)
{
    pinAt(2000, 2000);
    pinAt(8000, 6000);
    auto r0 = router();
    // The search effort of the open connection, for the limit cases.
    int64_t openNodes = 0;
    {
        Router::NetState ns = state();
        std::vector<rtTarget> targets;
        ASSERT_TRUE(r0->connect(ns, ns.terminals[0], targets, {ns.terminals[1]}));
        openNodes = r0->m_stats.searchNodes;
        ASSERT_GT(openNodes, 16);
    }
    const std::vector<AttemptCase> cases = {
        {"plain", 0, false, false, false, true, false, false, false, false, -1, 0, 0, 0.0, 2, 0, true, false, 0, 0},
        {"worker without the wide flag", 0, false, false, false, true, false, true, false, false, -1, 0, 0, 0.0, 1, 0,
         false, true, 0, 0},
        {"worker with it", 0, false, false, false, true, false, true, true, false, -1, 0, 0, 0.0, 2, 0, true, false, 0,
         0},
        {"region, no clip job", 0, true, false, false, true, false, false, false, false, -1, 0, 0, 0.0, 2, 0, true,
         false, 0, 0},
        {"clip, region, policy 0", 0, true, true, false, true, false, false, false, false, 0, 0, 0, 0.0, 2, 0, true,
         false, 3, 5},
        {"clip, region, held cuts: grid again, no wide", 0, true, true, false, true, false, false, false, true, 0, 0, 0,
         0.0, 2, 1, true, false, 3, 3},
        {"clip, region, policy 1: grid again, then wide", 0, true, true, false, true, false, false, false, false, -1, 1,
         0, 0.0, 3, 1, true, false, 3, 5},
        // The wide attempt of a clip-local job gets no list of the other nets.
        {"clip-local, outside the region", 0, false, true, true, true, false, false, false, false, 0, 0, 0, 0.0, 1, 0,
         false, false, 5, 1},
        {"clip, beyond the reach", 0, false, true, false, false, false, false, false, false, 0, 0, 0, 0.0, 0, 0, false,
         false, 7, 7},
        {"clip, region, limits", 1, true, true, false, true, false, false, false, false, 0, 0, 4, 0.0, 2, 0, true,
         false, 2, 4},
        {"probe: eight times the limits", 1, false, true, false, true, true, false, false, false, 0, 0, 0, 0.0, 2, 0,
         true, false, 4, 10},
        {"probe: boxed in by the clip's new routing", 3, false, true, false, true, true, false, false, false, 0, 0, 0,
         0.0, 2, 0, true, false, 5, 8},
        {"probe: a wider window", 2, false, true, false, true, true, false, false, false, 0, 0, 0, 1.0, 2, 0, true,
         false, 5, 9},
        {"probe: nothing routes", 0, false, true, false, true, true, false, false, false, 0, 0, 0, 0.0, 2, 0, true,
         false, 5, 5},
    };
    // Scenes: the fence, the wall and the region net's pending fence.
    auto fenceAround = [&](int x, int y, int rad, cdb::net* n, std::vector<cdb::dbObj*>* made) {
        for (short l : {m1, m2, m3})
            for (const Rect& b : {Rect(x - rad, y - rad, x + rad, y - rad + 120), Rect(x - rad, y + rad - 120, x + rad, y + rad),
                                  Rect(x - rad, y - rad, x - rad + 120, y + rad), Rect(x + rad - 120, y - rad, x + rad, y + rad)}) {
                cdb::dbObj* o = rect(cv, b, l, n);
                if (made)
                    made->push_back(o);
            }
    };
    for (const AttemptCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<cdb::dbObj*> made;
        if (c.scene == 0)
            fenceAround(2000, 2000, 800, other, &made);
        if (c.scene == 2)
            for (short l : {m1, m2, m3})
                made.push_back(rect(cv, Rect(4800, 0, 5200, 7000), l, other));
        auto r = router();
        r->m_clipPass[0] = c.clipPass;
        r->m_options.retryPolicy = c.retryPolicy;
        r->m_options.heldCuts = c.heldCuts;
        r->m_options.softCost = c.softCost;
        r->m_options.nodeLimit = c.scene == 1 && !c.nodeLimit ? openNodes / 2 : c.nodeLimit;
        if (c.scene == 2)
            r->m_options.halo = 1;
        r->m_nets.push_back(state());
        if (c.inRegion || c.scene == 3) {
            regionOver(*r, c.inRegion);
            Router::Region& R = *r->m_region;
            if (c.scene == 3) {
                // Another net of the region whose new routing fences the start.
                Router::NetState o;
                o.net = other;
                for (const Rect& b : {Rect(1200, 1200, 2800, 1320), Rect(1200, 2680, 2800, 2800),
                                      Rect(1200, 1200, 1320, 2800), Rect(2680, 1200, 2800, 2800)})
                    for (int z = 0; z < 3; ++z) {
                        Router::Piece p;
                        const bool h = b.x2 - b.x1 > b.y2 - b.y1;
                        const int cx = (b.x1 + b.x2) / 2, cy = (b.y1 + b.y2) / 2;
                        p.path.wires.push_back({z, h ? std::vector<Point>{Point(b.x1, cy), Point(b.x2, cy)}
                                                     : std::vector<Point>{Point(cx, b.y1), Point(cx, b.y2)},
                                                1, 1});
                        p.commitPending = true;
                        o.pieces.push_back(p);
                    }
                r->m_nets.push_back(o);
                R.nets.push_back(1);
            }
            R.baseShapes.resize(R.nets.size());
            R.countedShapes.resize(R.nets.size());
        }
        Router::NetState& mine = r->m_nets[0];
        clearConnectThread();
        t_ClipJob = c.clip;
        t_ClipLocal = c.local;
        t_ClipProbe = c.probe;
        t_ClipReach = c.reach ? Rect(0, 0, 20000, 20000) : Rect(0, 0, 3000, 3000);
        rtDetailStats mineStats;
        if (c.worker)
            t_Stats = &mineStats;
        t_Wide = c.wide;
        std::vector<rtTarget> targets;
        const bool found = r->connect(mine, mine.terminals[0], targets, {mine.terminals[1]});
        const rtDetailStats& S = c.worker ? mineStats : r->m_stats;
        int searches = 0;
        for (int k = 0; k < 6; ++k)
            searches += S.spanCounts[k];
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(searches, c.searches);
        EXPECT_EQ(S.clipCounters.gridAgainSearches, c.gridAgain);
        EXPECT_EQ(!mine.failBoxes.empty(), c.record);
        EXPECT_EQ(mine.stopRun, c.stopRun);
        EXPECT_EQ(t_FailFirst, c.first);
        EXPECT_EQ(t_FailLast, c.last);
        if (c.first == 7) {
            EXPECT_TRUE(t_ClipRedo);
            EXPECT_TRUE(t_ClipHasNeed);
            EXPECT_EQ(t_ClipNeed, Rect(2000, 2000, 8000, 6000));
        }
        if (c.inRegion) {
            EXPECT_GE(S.clipCounters.searchesOnRegionGrid, 1);
        }
        clearConnectThread();
        for (cdb::dbObj* o : made)
            cv->dbDeleteObj(o, true, true);
    }
}

// A path through another net's paths, which the soft weight lets it cross
// (straight across a fence wire on the start's layer): with attemptFactor 0
// the normal attempt takes it; above 0 the normal attempt refuses it as
// crossed and the wide attempt routes, while a path outside the fence is
// taken at once. Batch mode writes nothing, so each case starts from the
// pins alone.
TEST_F(rtConnectScene, crossingPathsAndAttemptFactor)
{
    pinAt(2000, 2000);
    pinAt(8000, 6000);
    pinAt(8000, 3000);
    // A fence of the other net's paths: only paths are crossed softly.
    std::vector<cdb::dbObj*> fenceObjects;
    for (short l : {m1, m2, m3})
        for (const auto& [a, b] : {std::pair<Point, Point>{Point(1200, 1260), Point(2800, 1260)},
                                   {Point(1200, 2740), Point(2800, 2740)}, {Point(1260, 1200), Point(1260, 2800)},
                                   {Point(2740, 1200), Point(2740, 2800)}})
            fenceObjects.push_back(wire(cv, a, b, l, 120, other));
    struct Case {
        double factor;
        bool inFence;
        int64_t refused, retries;
        int first;
    };
    for (const Case& c : {Case{0.0, true, 0, 0, 0}, Case{1.0, true, 1, 1, 6}, Case{1.0, false, 0, 0, 0}}) {
        SCOPED_TRACE(c.factor);
        SCOPED_TRACE(c.inFence);
        auto r = router();
        r->m_batchMode = true;
        // Soft crossings are worked out with the fixed-shape index.
        r->m_fixed = std::make_unique<rtFixedShapes>(cv, rt);
        r->m_softWeight = 8.0;
        r->m_options.attemptFactor = c.factor;
        r->m_clipPass[0] = 0;
        for (cdb::dbObj* o : fenceObjects)
            r->m_placeholders.insert(o);
        r->m_nets.push_back(state());
        Router::NetState& ns = r->m_nets[0];
        t_ClipJob = true;
        t_ClipReach = Rect(0, 0, 20000, 20000);
        std::vector<rtTarget> targets;
        const Terminal from = c.inFence ? ns.terminals[0] : ns.terminals[1];
        EXPECT_TRUE(r->connect(ns, from, targets, {c.inFence ? ns.terminals[1] : terminalAt(8000, 3000, 0, 2)}));
        EXPECT_EQ(r->m_stats.clipFirstCounters.crossedRefused, c.refused);
        EXPECT_EQ(r->m_stats.retries, c.retries);
        EXPECT_EQ(t_FailFirst, c.first);
        ASSERT_EQ(ns.pieces.size(), 1u);
        EXPECT_TRUE(ns.pieces[0].commitPending);
        clearConnectThread();
    }
}

// The options of one attempt: limits scaled by the span and capped, the clip
// jobs' node limit, track-assignment end boxes of other unfinished nets that
// overlap the reservation box, guides dropped in rip-up mode, and the
// grid-again repeat's limits and cleared guide boxes.
TEST_F(rtConnectScene, searchOptionsOfAnAttempt)
{
    auto r = router();
    r->m_nets.push_back(state());
    r->m_nets.push_back(state());
    r->m_nets.push_back(state());
    r->m_nets[1].taFinished = false;
    r->m_nets[2].taFinished = true;
    Router::NetState& ns = r->m_nets[0];
    ns.guides = {rtGuide{Rect(0, 0, 5000, 5000), 0, 2}};
    std::vector<rtTarget> targets;
    auto build = [&](const Point& to, int attempt, bool clip, bool gridAgain, int ri) {
        Router::ConnectCall c(ns, ns.terminals[0], targets);
        c.dest.to = ns.terminals[0];
        c.dest.to.point = to;
        c.attempt = attempt;
        c.onClip = clip;
        c.gridAgain = gridAgain;
        c.ri = ri;
        rtRoute3D::Options o;
        r->connectOptions(c, o);
        return o;
    };
    const Point near(2100, 2000);
    // Span scaling: the layer-0 pitch is 200.
    struct Scale {
        int divisor;
        Point to;
        uint64_t nodes;
        double seconds;
    };
    r->m_options.nodeLimit = 1000;
    r->m_options.secondsLimit = 2.0;
    for (const Scale& s : {Scale{0, Point(20000, 2000), 1000, 2.0}, Scale{10, near, 1000, 2.0},
                           Scale{10, Point(2000 + 2000 * 5 / 2, 2000), 2500, 5.0},
                           Scale{10, Point(2000, 2000 + 2000 * 100), 16000, 32.0}}) {
        r->m_options.spanDivisor = s.divisor;
        const rtRoute3D::Options o = build(s.to, 0, false, false, -1);
        EXPECT_EQ(o.maxExpansions, s.nodes) << s.divisor << " " << s.to.x << "," << s.to.y;
        EXPECT_DOUBLE_EQ(o.timeLimit, s.seconds);
    }
    r->m_options.spanDivisor = 0;
    r->m_options.secondsLimit = 0.0;
    // Clip jobs' node limit.
    for (const auto& [limit, limit2, clip, want] :
         std::vector<std::tuple<int64_t, int64_t, bool, uint64_t>>{
             {0, 5000, true, 5000}, {3000, 5000, true, 3000}, {8000, 5000, true, 5000}, {0, 5000, false, 0}}) {
        r->m_options.nodeLimit = limit;
        r->m_options.nodeLimit2 = limit2;
        EXPECT_EQ(build(near, 0, clip, false, -1).maxExpansions, want) << limit << " " << limit2 << " " << clip;
    }
    r->m_options.nodeLimit = r->m_options.nodeLimit2 = 0;

    // End boxes, sorted by low x: the net's own, a finished net's, one
    // touching the reservation box along an edge, one overlapping it. The
    // box: (2000,2000)-(2100,2000) grown by 400 x (10 + 3).
    r->m_firstPass = true;
    const int g = 400 * 13;
    r->m_taEnds = {{0, Rect(2000, 2000, 2100, 2100), 0}, {1, Rect(2000, 2000, 2100, 2100), 2},
                   {1, Rect(2100 + g, 2000, 2300 + g, 2100), 1}, {2, Rect(2100 + g - 10, 2000, 2300 + g, 2100), 1}};
    r->m_taEndMaxWidth = 200;
    r->m_options.usePinAccess = false;
    {
        const rtRoute3D::Options o = build(near, 0, false, false, -1);
        ASSERT_EQ(o.pinAreaList.size(), 1u);
        EXPECT_EQ(o.pinAreaList[0].first, 2);
        EXPECT_TRUE(o.pinAreas);
        EXPECT_TRUE(o.pinAreasHard);
    }
    r->m_firstPass = false;
    r->m_taEnds.clear();

    // Rip-up mode drops the guides on every attempt.
    for (int attempt : {0, 1}) {
        EXPECT_EQ(build(near, attempt, false, false, -1).guides.size(), 1u);
        r->m_ripMode = true;
        const rtRoute3D::Options o = build(near, attempt, false, false, -1);
        EXPECT_TRUE(o.guides.empty());
        EXPECT_EQ(o.layersAbove, 3);
        EXPECT_EQ(o.halo, r->m_options.wideHalo);
        r->m_ripMode = false;
    }

    // A short connection gets its guide box; the grid-again repeat of a
    // region connection clears it and searches the zone with its own limit.
    r->m_options.shortSpan = 2;
    r->m_region = std::make_unique<Router::Region>();
    r->m_region->zone = Rect(100, 200, 9000, 9100);
    r->m_region->nets = {0};
    r->m_clipPass[0] = -1;
    EXPECT_EQ(build(near, 0, true, false, 0).guideRects.size(), 1u);
    const rtRoute3D::Options again = build(near, 0, true, true, 0);
    EXPECT_TRUE(again.guideRects.empty());
    EXPECT_EQ(again.guideMargin, -1);
    EXPECT_EQ(again.maxExpansions, 60000u);
    EXPECT_EQ(again.area, Rect(100, 200, 9000, 9100));
    EXPECT_FALSE(again.useArea);
    EXPECT_EQ(again.layersAbove, 3);
    EXPECT_EQ(r->m_stats.clipCounters.gridAgainSearches, 1);
}

// While the clip first pass lists its boundary points, another net's point
// near the connection keeps its track clear as a hard reservation; the net's
// own points (also through a private copy of its state) and every point
// outside the pass add nothing.
TEST_F(rtConnectScene, boundaryPointsOfOtherNetsReserved)
{
    auto r = router();
    r->m_nets.push_back(state());
    Router::NetState& otherState = r->m_nets.emplace_back();
    otherState.net = other;
    for (int a = 0; a < 2; ++a)
        for (int i = 0; i <= 10; ++i)
            r->m_gcellEdges[a].push_back(2000 * i);
    r->m_options.clipSize = 1;
    auto point = [](size_t net, int y) {
        Router::BoundaryPoint p;
        p.net = net;
        p.layer = 0;
        p.vertical = 1;
        p.edge = 2;
        p.gcell = y / 2000;
        p.x = 4000;
        p.y = y;
        p.onTrack = 1;
        return p;
    };
    // Near the connection, and one far outside its reservation box.
    r->m_boundaryPoints.points = {point(0, 3000), point(1, 3400), point(1, 19000)};
    Router::NetState copy = r->m_nets[0];
    std::vector<rtTarget> targets;
    auto build = [&]() {
        Router::ConnectCall c(copy, copy.terminals[0], targets);
        c.dest.to = copy.terminals[1];
        rtRoute3D::Options o;
        r->connectOptions(c, o);
        return o;
    };
    const rtRoute3D::Options outside = build();
    EXPECT_TRUE(outside.pinAreaList.empty());
    EXPECT_FALSE(outside.pinAreas);

    r->registerClipPoints(10, 10);
    const rtRoute3D::Options o = build();
    const int pitch = rt.m_layers[0].m_pitch, half = rt.m_layers[0].m_width / 2;
    EXPECT_EQ(o.pinAreaList,
              (std::vector<std::pair<int, Rect>>{{0, Rect(4000 - pitch, 3400 - half, 4000 + pitch, 3400 + half)}}));
    EXPECT_TRUE(o.pinAreas);
    EXPECT_TRUE(o.pinAreasHard);
}

// Runs as a child process with the switches in its environment: a first-pass
// connection that is found, then five clip connections whose grid-again
// searches fail; writes the JOGSTATS count to RT_TEST_OUT.
TEST_F(rtConnectScene, childSwitches)
{
    const char* out = std::getenv("RT_TEST_OUT");
    if (!out)
        GTEST_SKIP() << "runs as a child of rtConnectScene.environmentSwitches";
    pinAt(2000, 2000);
    pinAt(8000, 6000);
    {
        auto r = router();
        r->m_firstPass = true;
        Router::NetState ns = state();
        std::vector<rtTarget> targets;
        EXPECT_TRUE(r->connect(ns, ns.terminals[0], targets, {ns.terminals[1]}));
    }
    for (short l : {m1, m2, m3})
        for (const Rect& b : {Rect(1200, 1200, 2800, 1320), Rect(1200, 2680, 2800, 2800), Rect(1200, 1200, 1320, 2800),
                              Rect(2680, 1200, 2800, 2800)})
            rect(cv, b, l, other);
    for (int k = 0; k < 5; ++k) {
        auto r = router();
        r->m_clipPass[0] = 0;
        r->m_options.heldCuts = true;
        r->m_nets.push_back(state());
        regionOver(*r, true);
        t_ClipJob = true;
        t_ClipReach = Rect(0, 0, 20000, 20000);
        std::vector<rtTarget> targets;
        Router::NetState& ns = r->m_nets[0];
        EXPECT_FALSE(r->connect(ns, ns.terminals[0], targets, {ns.terminals[1]}));
        EXPECT_EQ(r->m_stats.clipCounters.gridAgainSearches, 1);
        clearConnectThread();
    }
    std::ofstream(out) << s_JogStats[0].load() << "\n";
}

// Switches read once per process: JOGSTATS needs all five numbers and
// counts a found first-pass search starting in its box; RETRYWHY prints at
// most its number of lines, none when unset or 0.
TEST(rtConnectSwitches, environmentSwitches)
{
    const std::string out = ::testing::TempDir() + "rtConnectSwitches.out";
    const std::string err = ::testing::TempDir() + "rtConnectSwitches.err";
    struct Case {
        const char* env;
        int jog;
        int retryLines;
    };
    for (const Case& c : {Case{"ZEVOZEDAR_DR_JOGSTATS=0,0,20000,20000", 0, 0},
                          Case{"ZEVOZEDAR_DR_JOGSTATS=0,0,20000,20000,0 ZEVOZEDAR_DR_RETRYWHY=0", 1, 0},
                          Case{"ZEVOZEDAR_DR_JOGSTATS=0,0,1000,1000,0 ZEVOZEDAR_DR_RETRYWHY=3", 0, 3},
                          Case{"ZEVOZEDAR_DR_JOGSTATS=x ZEVOZEDAR_DR_RETRYWHY=9", 0, 5}}) {
        std::remove(out.c_str());
        ASSERT_EQ(runChild(std::string(c.env) + " RT_TEST_OUT='" + out + "'", "rtConnectScene.childSwitches", err),
                  0)
            << c.env;
        std::ifstream in(out);
        int jog = -1;
        in >> jog;
        EXPECT_EQ(jog, c.jog) << c.env;
        std::ifstream e(err);
        int lines = 0;
        for (std::string l; std::getline(e, l);)
            lines += l.rfind("RETRYWHY net N 2000,2000 z0 to 8000,6000 z0 (0 targets), clip 0,0 20000,20000: ", 0) == 0;
        EXPECT_EQ(lines, c.retryLines) << c.env;
    }
    // Parsing: the switches that do not parse stay off.
    EXPECT_FALSE(rtParseConnectSwitches("1,2,3,4", nullptr, nullptr, nullptr, nullptr).jog);
    EXPECT_FALSE(rtParseConnectSwitches("1,2,3,4,5,6", nullptr, nullptr, nullptr, nullptr).jog);
    EXPECT_TRUE(rtParseConnectSwitches("1,2,3,4,-5", nullptr, nullptr, nullptr, nullptr).jog);
    EXPECT_FALSE(rtParseConnectSwitches(nullptr, "7", nullptr, nullptr, nullptr).clipDebug);
    const rtConnectSwitches row = rtParseConnectSwitches(nullptr, nullptr, "n1,10,20,30,2", nullptr, nullptr);
    EXPECT_TRUE(row.rowDump);
    EXPECT_EQ(row.rowNet, "n1");
    EXPECT_EQ(row.rowZ, 2);
    EXPECT_FALSE(rtParseConnectSwitches(nullptr, nullptr, ",10,20,30,2", nullptr, nullptr).rowDump);
    EXPECT_EQ(rtParseConnectSwitches(nullptr, nullptr, nullptr, nullptr, "abc").retryWhy, 0);
    EXPECT_TRUE(rtParseConnectSwitches(nullptr, nullptr, nullptr, "", nullptr).wrongWay);
}

// Wrong-way runs: only segments across their layer's direction of 2000
// units or more count; span classes change at 15, 30, 60, 120 and 240
// pitches of the second layer (220 here).
TEST_F(rtConnectScene, wrongWayRunsAndSpanClasses)
{
    auto r = router();
    rtRoutedPath path;
    path.wires.push_back({0, {Point(0, 0), Point(0, 1999), Point(100, 1999), Point(100, 3999)}, 0, 0});
    path.wires.push_back({1, {Point(0, 0), Point(2000, 0), Point(2000, 50)}, 0, 0});
    r->addWrongWayRuns(path, 2);
    EXPECT_EQ(r->m_wrongWayRuns[2][0].load(), 2000);
    EXPECT_EQ(r->m_wrongWayRuns[2][1].load(), 2000);
    EXPECT_EQ(r->m_wrongWayRuns[0][0].load(), 0);

    pinAt(2000, 2000);
    const int p = 220;
    for (const auto& [d, cls] : std::vector<std::pair<int, int>>{{15 * p - 1, 0}, {15 * p, 1}, {30 * p - 1, 1},
                                                                  {30 * p, 2}, {60 * p, 3}, {120 * p - 1, 3},
                                                                  {120 * p, 4}, {240 * p, 5}}) {
        auto s = router();
        Router::NetState ns = state();
        std::vector<rtTarget> targets = {{0, Rect(2000 + d, 2000, 2000 + d, 2000), false, -1, -1}};
        s->m_options.nodeLimit = 1;
        s->connect(ns, ns.terminals[0], targets, {});
        for (int c = 0; c < 6; ++c)
            EXPECT_EQ(s->m_stats.spanCounts[c], c == cls ? 2 : 0) << d << " class " << c;
    }
}
