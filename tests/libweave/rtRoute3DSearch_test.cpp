// The path search: optimality against an independent shortest-path search,
// open-list order, failure texts, expansion limits, cancelling and the retry
// without blocking.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "rtGrid3D.h"
#include "rtRoute3D.h"
#include "rtRouteSearch.h"
#include "rt_child.h"
#include "rt_gridtech.h"
#include "rt_searchscene.h"

using cdb::Point;
using cdb::Rect;

namespace {

// The lattice technology with every layer on one 100 pitch, so that every
// lattice line is a track of every layer, and no line-end rules.
struct PlainTech : rtGridTech {
    explicit PlainTech(int span) : rtGridTech(span)
    {
        for (rtLayer& l : tech.m_layers) {
            l.m_pitch = 100;
            l.m_tracks[0] = rtTracks{0, 100, span / 100 + 1, false};
            l.m_eolSpace = 0;
            l.m_tableLengths.clear();
            l.m_tableWidths.clear();
            l.m_tableSpacings.clear();
        }
    }
};

rtRoute3D::Options plainOptions()
{
    rtRoute3D::Options o;
    o.findTerminals = false;
    o.patchArea = false;
    return o;
}

// Shortest path cost over the lattice's usable nodes with the plain move
// costs: along the preferred direction the length, across it wrongWay times
// the length, a via viaCost times the lower layer's pitch.
double dijkstra(const rtGrid3D& g, const rtTech& tech, const rtRoute3D::Costs& c, size_t from, size_t to)
{
    using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS, boost::no_property,
                                        boost::property<boost::edge_weight_t, double>>;
    const size_t n = size_t(g.nodeCount());
    Graph graph(n);
    auto usable = [&](size_t m) { return (g.m_flags[m] & rtGrid3D::Usable) != 0; };
    for (int z = g.m_zlo; z <= g.m_zhi; ++z) {
        const rtLayer& l = tech.m_layers[size_t(z)];
        for (int j = 0; j < int(g.ny()); ++j)
            for (int i = 0; i < int(g.nx()); ++i) {
                const size_t a = g.node(i, j, z);
                if (!usable(a))
                    continue;
                if (i + 1 < int(g.nx()) && usable(g.node(i + 1, j, z)))
                    boost::add_edge(a, g.node(i + 1, j, z),
                                    (l.m_horizontal ? 1.0 : c.wrongWay) * (g.m_xs[size_t(i + 1)] - g.m_xs[size_t(i)]),
                                    graph);
                if (j + 1 < int(g.ny()) && usable(g.node(i, j + 1, z)))
                    boost::add_edge(a, g.node(i, j + 1, z),
                                    (l.m_horizontal ? c.wrongWay : 1.0) * (g.m_ys[size_t(j + 1)] - g.m_ys[size_t(j)]),
                                    graph);
                if (z < g.m_zhi && usable(g.node(i, j, z + 1)))
                    boost::add_edge(a, g.node(i, j, z + 1), l.m_pitch * c.viaCost, graph);
            }
    }
    std::vector<double> dist(n);
    boost::dijkstra_shortest_paths(graph, from, boost::distance_map(dist.data()));
    return dist[to];
}

} // namespace

// Under the plain cost model every found path costs what Dijkstra finds, and
// there is no path exactly when Dijkstra finds none.
TEST(rtRoute3DSearch, optimalOnRandomLattices)
{
    PlainTech t(2000);
    std::mt19937 rng(27);
    rtRoute3D::Costs costs;
    int found = 0, none = 0;
    for (int round = 0; round < 60; ++round) {
        rtGrid3D grid(t.tech, Rect(0, 0, 1500, 1200), 0, 2, {}, 0, false, nullptr);
        const double share = 0.10 + 0.20 * (round % 5) / 4.0;
        std::uniform_real_distribution<double> u(0.0, 1.0);
        for (uint8_t& f : grid.m_flags)
            if (u(rng) < share)
                f = 0;
        std::uniform_int_distribution<int> ix(0, int(grid.nx()) - 1), iy(0, int(grid.ny()) - 1), iz(0, 2);
        const int fi = ix(rng), fj = iy(rng), fz = iz(rng);
        int ti = ix(rng), tj = iy(rng), tz = iz(rng);
        if (ti == fi && tj == fj && tz == fz)
            ti = (ti + 1) % int(grid.nx());
        const size_t from = grid.node(fi, fj, fz), to = grid.node(ti, tj, tz);
        grid.m_flags[from] = grid.m_flags[to] = rtGrid3D::Usable;
        // Every seventh stop is walled in on all six sides.
        if (round % 7 == 6)
            for (int d : {-1, 1}) {
                if (ti + d >= 0 && ti + d < int(grid.nx()) && grid.node(ti + d, tj, tz) != from)
                    grid.m_flags[grid.node(ti + d, tj, tz)] = 0;
                if (tj + d >= 0 && tj + d < int(grid.ny()) && grid.node(ti, tj + d, tz) != from)
                    grid.m_flags[grid.node(ti, tj + d, tz)] = 0;
                if (tz + d >= 0 && tz + d <= 2 && grid.node(ti, tj, tz + d) != from)
                    grid.m_flags[grid.node(ti, tj, tz + d)] = 0;
            }
        rtRoute3D route(nullptr, t.tech, grid, "N", Point(grid.m_xs[size_t(fi)], grid.m_ys[size_t(fj)]), fz,
                        Point(grid.m_xs[size_t(ti)], grid.m_ys[size_t(tj)]), tz, costs, plainOptions());
        rtRoutedPath path;
        const bool ok = route.route(path);
        const double want = dijkstra(grid, t.tech, costs, from, to);
        if (want == std::numeric_limits<double>::max() || std::isinf(want)) {
            ++none;
            EXPECT_FALSE(ok) << "round " << round;
            EXPECT_EQ(route.m_failure.rfind("no route found (", 0), 0u) << route.m_failure;
        } else {
            ++found;
            ASSERT_TRUE(ok) << "round " << round << ": " << route.m_failure;
            EXPECT_EQ(route.m_stats[11], want) << "round " << round;
            EXPECT_EQ(route.m_failure, "");
            // The path joins the two terminal points.
            ASSERT_FALSE(path.wires.empty());
            EXPECT_EQ(path.points3.front(), (rtPoint3{grid.m_xs[size_t(fi)], grid.m_ys[size_t(fj)], fz}));
            EXPECT_EQ(path.points3.back(), (rtPoint3{grid.m_xs[size_t(ti)], grid.m_ys[size_t(tj)], tz}));
        }
    }
    EXPECT_GT(found, 10);
    EXPECT_GT(none, 0);
}

// Entries leave the open list by f, then (with the tie switch) the larger g,
// then the smaller node index; doubles compare exactly.
TEST(rtRoute3DSearch, popOrder)
{
    using E = rtRouteSearch::Entry;
    const std::vector<E> entries{{5.0, 1.0, 2}, {5.0, 3.0, 9}, {4.0, 0.0, 20}, {5.0, 3.0, 7}, {5.0 + 1e-12, 9.0, 1}};
    const struct {
        bool tie;
        std::vector<size_t> order;
    } cases[] = {{false, {20, 2, 7, 9, 1}}, {true, {20, 7, 9, 2, 1}}};
    for (const auto& c : cases) {
        rtRouteSearch::OpenList open(c.tie, {});
        for (const E& e : entries)
            open.push(e);
        std::vector<size_t> got;
        while (!open.empty()) {
            got.push_back(open.top().node);
            open.pop();
        }
        EXPECT_EQ(got, c.order) << "tie " << c.tie;
    }
    rtRouteSearch::OpenList byIndex(false, {});
    rtRouteSearch::OpenList byG(true, {});
    for (rtRouteSearch::OpenList* o : {&byIndex, &byG}) {
        o->push({5.0, 1.0, 3});
        o->push({5.0, 2.0, 8});
    }
    EXPECT_EQ(byIndex.top().node, 3u);
    EXPECT_EQ(byG.top().node, 8u);

    // Thousands of entries with many ties, built from a filled store, then
    // pushed and popped in turns: every pop is an entry that comes after
    // none of those still waiting.
    std::mt19937 rng(4);
    std::uniform_int_distribution<int> small(0, 20);
    for (bool tie : {false, true}) {
        const rtRouteSearch::Later later{tie};
        std::vector<E> store;
        for (int k = 0; k < 500; ++k)
            store.push_back({double(small(rng)), double(small(rng)), size_t(k)});
        std::vector<E> waiting = store;
        rtRouteSearch::OpenList open(tie, std::move(store));
        int wrong = 0;
        auto popOne = [&] {
            const E top = open.top();
            open.pop();
            for (const E& w : waiting)
                wrong += later(top, w) ? 1 : 0;
            waiting.erase(std::find_if(waiting.begin(), waiting.end(), [&](const E& w) { return w.node == top.node; }));
        };
        for (int k = 500; k < 3000; ++k) {
            const E e{double(small(rng)), double(small(rng)), size_t(k)};
            open.push(e);
            waiting.push_back(e);
            if (k % 3 == 0)
                popOne();
        }
        while (!open.empty())
            popOne();
        EXPECT_EQ(wrong, 0) << "tie " << tie;
        EXPECT_TRUE(waiting.empty());
    }
}

// The open list keeps f as an integer key: on keys of either sign, both
// zeros, infinities and values a unit apart, with ties in f, g and node,
// interleaved pushes and pops give the nodes, f and g that a plain heap
// under Later gives.
TEST(rtRoute3DSearch, popOrderOnSignedKeys)
{
    using E = rtRouteSearch::Entry;
    const double inf = std::numeric_limits<double>::infinity();
    const double fs[] = {-inf, -1e300, -2.5, -1.0, -std::numeric_limits<double>::denorm_min(), -0.0, 0.0,
                         std::numeric_limits<double>::denorm_min(), 1.0, std::nextafter(1.0, 2.0), 2.5, 1e300, inf};
    for (double f : fs)
        EXPECT_EQ(rtRouteSearch::OpenList::valueOf(rtRouteSearch::OpenList::keyOf(f)), f + 0.0) << f;
    std::mt19937 rng(7);
    std::uniform_int_distribution<size_t> pickF(0, std::size(fs) - 1), pickG(0, 3), pickNode(0, 40), turn(0, 2);
    for (bool tie : {false, true}) {
        const rtRouteSearch::Later later{tie};
        std::vector<E> reference;
        rtRouteSearch::OpenList open(tie, {});
        int differ = 0, pops = 0;
        auto popBoth = [&] {
            std::pop_heap(reference.begin(), reference.end(), later);
            const E want = reference.back();
            reference.pop_back();
            const E got = open.top();
            const size_t node = open.pop();
            // Entries that Later cannot tell apart may leave in either order.
            const bool same = got.node == want.node && node == want.node && (got.f == want.f)
                && (!tie || got.g == want.g);
            differ += same ? 0 : 1;
            ++pops;
        };
        for (int k = 0; k < 20000; ++k) {
            const E e{fs[pickF(rng)], double(pickG(rng)), pickNode(rng)};
            open.push(e);
            reference.push_back(e);
            std::push_heap(reference.begin(), reference.end(), later);
            if (turn(rng) == 0)
                popBoth();
        }
        while (!reference.empty())
            popBoth();
        EXPECT_TRUE(open.empty());
        EXPECT_EQ(differ, 0) << "tie " << tie << " of " << pops;
    }
}

// The failure texts of a search that cannot start, and the true result with
// an empty path when the start already touches the stop.
TEST(rtRoute3DSearch, failureTexts)
{
    PlainTech t(2000);
    rtRoute3D::Costs costs;
    rtGrid3D grid(t.tech, Rect(0, 0, 1000, 1000), 0, 2, {}, 0, false, nullptr);
    rtRoutedPath path;
    {
        rtRoute3D r(nullptr, t.tech, grid, "N", Point(300, 400), 5, Point(600, 400), 0, costs, plainOptions());
        EXPECT_FALSE(r.route(path));
        EXPECT_EQ(r.m_failure, "a terminal's layer is outside the grid");
    }
    {
        rtRoute3D r(nullptr, t.tech, grid, "N", Point(300, 400), 1, Point(300, 400), 1, costs, plainOptions());
        r.m_stats[0] = 7;
        const auto before = r.m_stats;
        EXPECT_TRUE(r.route(path));
        EXPECT_EQ(r.m_failure, "start touches the net at 300,400 L1");
        EXPECT_TRUE(path.wires.empty() && path.vias.empty() && path.points3.empty());
        EXPECT_EQ(r.m_stats, before);
    }
    {
        rtGrid3D empty(t.tech, Rect(10, 10, 50, 50), 0, 2, {}, 0, false, nullptr);
        ASSERT_EQ(empty.nx(), 0u);
        rtRoute3D r(nullptr, t.tech, empty, "N", Point(20, 20), 0, Point(40, 40), 0, costs, plainOptions());
        EXPECT_FALSE(r.route(path));
        EXPECT_EQ(r.m_failure, "no tracks in the routing window");
    }
    // No usable node and no preferred track on layer 0: no terminal node there.
    rtGrid3D bare(grid);
    for (size_t j = 0; j < bare.ny(); ++j)
        for (size_t i = 0; i < bare.nx(); ++i)
            bare.m_flags[bare.node(int(i), int(j), 0)] = 0;
    std::fill(bare.m_yOnTrack[0].begin(), bare.m_yOnTrack[0].end(), 0);
    const struct {
        int fromLayer, toLayer;
        const char* text;
    } cases[] = {{1, 0, "no track at the stop"}, {0, 1, "no track at the start"}, {0, 0, "no track at the start"}};
    for (const auto& c : cases) {
        rtRoute3D r(nullptr, t.tech, bare, "N", Point(300, 400), c.fromLayer, Point(600, 400), c.toLayer, costs,
                    plainOptions());
        EXPECT_FALSE(r.route(path));
        EXPECT_EQ(r.m_failure, c.text) << c.fromLayer << " " << c.toLayer;
    }
    // A stop walled in on every side: the counts of the text.
    rtGrid3D walled(t.tech, Rect(0, 0, 1000, 1000), 0, 0, {}, 0, false, nullptr);
    for (int di = -1; di <= 1; ++di)
        for (int dj = -1; dj <= 1; ++dj)
            if (di || dj)
                walled.m_flags[walled.node(6 + di, 4 + dj, 0)] = 0;
    rtRoute3D r(nullptr, t.tech, walled, "N", Point(100, 100), 0, Point(600, 400), 0, costs, plainOptions());
    EXPECT_FALSE(r.route(path));
    EXPECT_EQ(r.m_failure, "no route found (" + std::to_string(r.m_expansions)
                               + " nodes searched; 1 start nodes, 1 target nodes with 0 open nodes next to them)");
    EXPECT_EQ(r.m_expansions, 121u - 9u);
    EXPECT_FALSE(r.m_searchFlag);
}

// A search that expands every node it can reach counts each blocked planar
// move and each refused via once per expansion, also where the far node is
// already closed.
TEST(rtRoute3DSearch, dropsCountedTowardsClosedNodes)
{
    PlainTech t(2000);
    rtRoute3D::Costs costs;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int round = 0; round < 4; ++round) {
        rtGrid3D grid(t.tech, Rect(0, 0, 1000, 1000), 0, 1, {}, 0, false, nullptr);
        const int nx = int(grid.nx()), ny = int(grid.ny());
        // The stop at (6, 4) on layer 0, walled in on both layers.
        for (int z = 0; z <= 1; ++z)
            for (int di = -1; di <= 1; ++di)
                for (int dj = -1; dj <= 1; ++dj)
                    if (di || dj || z == 1)
                        grid.m_flags[grid.node(6 + di, 4 + dj, z)] = 0;
        // Blocked along-edges (x on layer 0, y on layer 1) and blocked cuts.
        const bool horizontal0 = t.tech.m_layers[0].m_horizontal;
        ASSERT_NE(horizontal0, t.tech.m_layers[1].m_horizontal);
        for (int z = 0; z <= 1; ++z) {
            const bool alongX = (z == 0) == horizontal0;
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i) {
                    uint8_t& f = grid.m_flags[grid.node(i, j, z)];
                    if (!f)
                        continue;
                    if ((alongX ? i + 1 < nx : j + 1 < ny) && u(rng) < 0.25)
                        f |= alongX ? rtGrid3D::EdgeX : rtGrid3D::EdgeY;
                    if (z == 0 && u(rng) < 0.25)
                        f |= rtGrid3D::ViaUp;
                }
        }
        // The nodes the search can reach from (1, 1, 0), and the drops their
        // expansions count.
        const size_t start = grid.node(1, 1, 0);
        std::vector<uint8_t> seen(size_t(grid.nodeCount()), 0);
        std::vector<size_t> todo{start};
        seen[start] = 1;
        double edgeDrops = 0, cutDrops = 0;
        uint64_t reached = 0;
        auto usable = [&](size_t m) { return (grid.m_flags[m] & rtGrid3D::Usable) != 0; };
        while (!todo.empty()) {
            const size_t n = todo.back();
            todo.pop_back();
            ++reached;
            int i, j, z;
            grid.decode(n, i, j, z);
            const bool alongX = (z == 0) == horizontal0;
            const uint8_t bit = alongX ? rtGrid3D::EdgeX : rtGrid3D::EdgeY;
            std::vector<size_t> next;
            for (int d : {-1, 1}) {
                const int ai = alongX ? i + d : i, aj = alongX ? j : j + d;
                if (ai >= 0 && ai < nx && aj >= 0 && aj < ny) {
                    const size_t m = grid.node(ai, aj, z);
                    if (grid.m_flags[std::min(n, m)] & bit)
                        edgeDrops += 1;
                    else
                        next.push_back(m);
                }
                const int ci = alongX ? i : i + d, cj = alongX ? j + d : j;
                if (ci >= 0 && ci < nx && cj >= 0 && cj < ny)
                    next.push_back(grid.node(ci, cj, z));
            }
            const size_t other = grid.node(i, j, 1 - z);
            if (grid.m_flags[grid.node(i, j, 0)] & rtGrid3D::ViaUp)
                cutDrops += 1;
            else
                next.push_back(other);
            for (size_t m : next)
                if (usable(m) && !seen[m]) {
                    seen[m] = 1;
                    todo.push_back(m);
                }
        }
        rtRoute3D r(nullptr, t.tech, grid, "N", Point(grid.m_xs[1], grid.m_ys[1]), 0, Point(grid.m_xs[6], grid.m_ys[4]),
                    0, costs, plainOptions());
        rtRoutedPath path;
        ASSERT_FALSE(r.route(path)) << "round " << round;
        EXPECT_EQ(r.m_expansions, reached) << "round " << round;
        EXPECT_EQ(r.m_stats[4], edgeDrops) << "round " << round;
        EXPECT_EQ(r.m_stats[6], cutDrops) << "round " << round;
    }
}

// maxExpansions 1 expands one node and flags the stop; 0 sets no limit. A
// cancel byte set before or during the search stops it at a multiple of
// 65,536 expansions.
TEST(rtRoute3DSearch, limitsAndCancel)
{
    PlainTech t(2000);
    rtRoute3D::Costs costs;
    rtGrid3D grid(t.tech, Rect(0, 0, 1000, 1000), 0, 2, {}, 0, false, nullptr);
    rtRoutedPath path;
    for (uint64_t limit : {uint64_t(1), uint64_t(0)}) {
        rtRoute3D::Options o = plainOptions();
        o.maxExpansions = limit;
        rtRoute3D r(nullptr, t.tech, grid, "N", Point(100, 100), 0, Point(900, 800), 2, costs, o);
        const bool ok = r.route(path);
        EXPECT_EQ(ok, limit == 0);
        EXPECT_EQ(bool(r.m_searchFlag), limit == 1);
        if (limit == 1) {
            EXPECT_EQ(r.m_expansions, 1u);
            EXPECT_EQ(r.m_failure.rfind("no route found (1 nodes searched; 1 start nodes, 1 target nodes", 0), 0u)
                << r.m_failure;
        }
    }

    // A large lattice whose stop cannot be reached: the search would expand
    // every node.
    PlainTech big(80000);
    rtGrid3D wide(big.tech, Rect(0, 0, 80000, 50000), 0, 2, {}, 0, false, nullptr);
    const int si = 700, sj = 400;
    for (int di = -1; di <= 1; ++di)
        for (int dj = -1; dj <= 1; ++dj)
            for (int z = 0; z <= 1; ++z)
                if (di || dj || z == 1)
                    wide.m_flags[wide.node(si + di, sj + dj, z)] = 0;
    std::atomic<bool> cancel{true};
    rtRoute3D::Options o = plainOptions();
    o.cancel = &cancel;
    {
        rtRoute3D r(nullptr, big.tech, wide, "N", Point(0, 0), 0, Point(si * 100, sj * 100), 0, costs, o);
        EXPECT_FALSE(r.route(path));
        EXPECT_TRUE(r.m_searchFlag);
        EXPECT_EQ(r.m_expansions, 0u);
    }
    cancel = false;
    rtRoute3D r(nullptr, big.tech, wide, "N", Point(0, 0), 0, Point(si * 100, sj * 100), 0, costs, o);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        cancel = true;
    });
    EXPECT_FALSE(r.route(path));
    stopper.join();
    EXPECT_TRUE(r.m_searchFlag);
    EXPECT_EQ(r.m_expansions % 65536, 0u);
    EXPECT_LT(r.m_expansions, wide.nodeCount() - 9 - 9);
}

namespace {

// The share of the pages under [start, start + bytes) that are resident.
double residentShare(const void* start, size_t bytes)
{
    const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t from = uintptr_t(start) & ~(page - 1), to = uintptr_t(start) + bytes;
    std::vector<unsigned char> in((to - from + page - 1) / page);
    if (in.empty() || ::mincore(reinterpret_cast<void*>(from), to - from, in.data()) != 0)
        return -1.0;
    size_t resident = 0;
    for (unsigned char c : in)
        resident += c & 1;
    return double(resident) / double(in.size());
}

} // namespace

// A short search on a large lattice (a wide retry whose path stays near its
// ends) holds memory for the nodes it reaches, not for the lattice; and the
// thread's spare workspace, once a search on another lattice has used it,
// keeps none of the pages an earlier search wrote.
TEST(rtRoute3DSearch, workspaceHoldsWhatTheSearchReaches)
{
    rtRoute3D::Workspace::dropSpare();
    rtRoute3D::Costs costs;
    PlainTech big(200000);
    rtGrid3D wide(big.tech, Rect(0, 0, 200000, 100000), 0, 2, {}, 0, false, nullptr);
    ASSERT_GT(wide.nodeCount(), 5000000u);
    {
        rtRoute3D r(nullptr, big.tech, wide, "N", Point(100000, 50000), 0, Point(101500, 50300), 1, costs,
                    plainOptions());
        rtRoutedPath path;
        ASSERT_TRUE(r.route(path)) << r.m_failure;
        EXPECT_LT(r.m_expansions, 2000u);
    }
    size_t capacity = 0;
    {
        rtRoute3D::Workspace ws; // the search's, from the thread's spare
        ASSERT_EQ(ws.m_cost.size(), wide.nodeCount());
        capacity = ws.m_cost.capacity();
        EXPECT_LT(residentShare(ws.m_cost.data(), ws.m_cost.size() * sizeof(ws.m_cost[0])), 0.05);
        EXPECT_LT(residentShare(ws.m_predecessor.data(), ws.m_predecessor.size() * sizeof(ws.m_predecessor[0])),
                  0.05);
        // As if a long search had reached every node and put each back.
        for (size_t n = 0; n < ws.m_cost.size(); ++n)
            ws.m_cost[n] = std::numeric_limits<double>::infinity();
    }

    PlainTech t(2000);
    rtGrid3D small(t.tech, Rect(0, 0, 1000, 1000), 0, 2, {}, 0, false, nullptr);
    {
        rtRoute3D r(nullptr, t.tech, small, "N", Point(100, 100), 0, Point(900, 800), 2, costs, plainOptions());
        rtRoutedPath path;
        ASSERT_TRUE(r.route(path)) << r.m_failure;
    }
    rtRoute3D::Workspace ws;
    ASSERT_EQ(ws.m_cost.size(), small.nodeCount());
    ASSERT_EQ(ws.m_cost.capacity(), capacity);
    EXPECT_LT(residentShare(ws.m_cost.data(), capacity * sizeof(ws.m_cost[0])), 0.05);
}

// Searches on lattices of other sizes, one after another on the thread's
// workspace, find what each finds on a workspace of its own: every search
// puts back the entries it wrote, and a change of size zeroes the arrays.
TEST(rtRoute3DSearch, workspaceReusedAcrossLatticeSizes)
{
    rtRoute3D::Costs costs;
    PlainTech t(6000);
    struct Case {
        Rect area;
        Point from;
        int fromZ;
        Point to;
        int toZ;
    };
    const Case cases[] = {
        {Rect(0, 0, 1000, 1000), Point(100, 100), 0, Point(900, 800), 2},
        {Rect(0, 0, 3000, 2000), Point(200, 1900), 1, Point(2800, 100), 0},
        {Rect(0, 0, 1500, 4000), Point(1400, 200), 2, Point(100, 3900), 1},
    };
    struct Found {
        size_t expansions;
        int64_t length;
        size_t vias;
        bool operator==(const Found&) const = default;
    };
    auto search = [&](const Case& c) {
        rtGrid3D g(t.tech, c.area, 0, 2, {}, 0, false, nullptr);
        rtRoute3D r(nullptr, t.tech, g, "N", c.from, c.fromZ, c.to, c.toZ, costs, plainOptions());
        rtRoutedPath path;
        EXPECT_TRUE(r.route(path)) << r.m_failure;
        return Found{size_t(r.m_expansions), path.wireLength, path.vias.size()};
    };
    std::vector<Found> alone;
    for (const Case& c : cases) {
        rtRoute3D::Workspace::dropSpare();
        alone.push_back(search(c));
    }
    rtRoute3D::Workspace::dropSpare();
    for (int round = 0; round < 2; ++round)
        for (size_t k : {2u, 0u, 1u, 0u, 2u})
            EXPECT_TRUE(search(cases[k]) == alone[k]) << "case " << k << ", round " << round;
}

// Steps driven by hand on one lattice leave nothing behind for a search on
// a lattice of another size that takes over the thread's workspace: the
// hand search's current node, here the later search's stop, would otherwise
// keep its cost of 0 and never be entered.
TEST(rtRoute3DSearch, handStepsLeaveNothingForTheNextLattice)
{
    rtRoute3D::Costs costs;
    PlainTech t(6000);
    rtGrid3D small(t.tech, Rect(0, 0, 1000, 1000), 0, 2, {}, 0, false, nullptr);
    auto search = [&] {
        rtRoute3D r(nullptr, t.tech, small, "N", Point(100, 100), 0, Point(900, 800), 2, costs, plainOptions());
        rtRoutedPath path;
        const bool found = r.route(path);
        return std::make_tuple(found, uint64_t(r.m_expansions), path.wireLength, path.vias.size());
    };
    rtRoute3D::Workspace::dropSpare();
    const auto alone = search();
    ASSERT_TRUE(std::get<0>(alone));
    {
        rtGrid3D big(t.tech, Rect(0, 0, 3000, 2000), 0, 2, {}, 0, false, nullptr);
        ASSERT_NE(big.nodeCount(), small.nodeCount());
        rtRoute3D route(nullptr, t.tech, big, "N", Point(0, 0), 0, Point(0, 0), 0, costs, plainOptions());
        HandSearch h(route, big);
        const size_t stop = small.node(small.nearestX(900), small.nearestY(800), 2);
        h.expandAt(big, stop);
        int i, j, z;
        big.decode(stop, i, j, z);
        h.s.pushNode(big.node(i + 1, j, z), 100, 0, 0);
        ASSERT_EQ(h.open.size(), 1u);
    }
    EXPECT_EQ(search(), alone);
}

// A change of lattice size makes the workspace whole: arrays of different
// sizes (a mapping that failed part-way) are all sized for the lattice, and
// entries still listed as touched are wiped, not taken as put back.
TEST(rtRoute3DSearch, changeOfSizeMakesTheWorkspaceWhole)
{
    rtRoute3D::Costs costs;
    PlainTech t(6000);
    rtGrid3D small(t.tech, Rect(0, 0, 1000, 1000), 0, 2, {}, 0, false, nullptr);
    rtGrid3D big(t.tech, Rect(0, 0, 3000, 2000), 0, 2, {}, 0, false, nullptr);
    ASSERT_NE(big.nodeCount(), small.nodeCount());
    auto search = [&](rtRoute3D::Workspace& ws) {
        rtRoute3D::Options o = plainOptions();
        o.markHolder = &ws;
        rtRoute3D route(nullptr, t.tech, small, "N", Point(100, 100), 0, Point(900, 800), 2, costs, o);
        rtRoutedPath path;
        const bool found = route.route(path);
        return std::make_tuple(found, path.wireLength, path.vias.size());
    };
    std::tuple<bool, int64_t, size_t> alone;
    {
        HandWorkspace ws(small);
        alone = search(ws);
        ASSERT_TRUE(std::get<0>(alone));
    }
    {
        HandWorkspace ws(small);
        ws.m_predecessor.reset(0);
        ws.m_variant.reset(0);
        EXPECT_EQ(search(ws), alone);
    }
    {
        HandWorkspace ws(big);
        const size_t stop = small.node(small.nearestX(900), small.nearestY(800), 2);
        ws.m_cost[stop] = 0.0;
        ws.m_touched.push_back(stop);
        EXPECT_EQ(search(ws), alone);
    }
}

// A search that fails under wide-metal blocking is searched again without
// it; m_expansions then holds both searches.
TEST(rtRoute3DSearch, retryWithoutBlockingSumsExpansions)
{
    PlainTech t(2000);
    rtRoute3D::Costs costs;
    rtGrid3D grid(t.tech, Rect(0, 0, 1000, 1000), 0, 1, {}, 0, false, nullptr);
    grid.m_tables = true;
    grid.m_wideFlags.assign(grid.m_flags.size(), 0);
    for (int z = 0; z <= 1; ++z)
        for (int j = 0; j < int(grid.ny()); ++j)
            grid.m_wideFlags[grid.node(5, j, z)] = rtGrid3D::Blocked;
    auto run = [&](bool wideBlock, bool retry, uint64_t& expansions, uint8_t& retrying) {
        rtRoute3D::Options o = plainOptions();
        o.tableMode = true;
        o.wideBlock = wideBlock;
        o.retryUnblocked = retry;
        rtRoute3D r(nullptr, t.tech, grid, "N", Point(100, 300), 0, Point(900, 300), 0, costs, o);
        rtRoutedPath path;
        const bool ok = r.route(path);
        expansions = r.m_expansions;
        retrying = r.m_retrying;
        return ok;
    };
    uint64_t blocked = 0, free = 0, both = 0;
    uint8_t retrying = 0;
    EXPECT_FALSE(run(true, false, blocked, retrying));
    EXPECT_TRUE(run(false, false, free, retrying));
    EXPECT_TRUE(run(true, true, both, retrying));
    EXPECT_TRUE(retrying);
    EXPECT_GT(blocked, 0u);
    EXPECT_EQ(both, blocked + free);
}

// The own-metal proximity query: gaps below spacing to own metal (2),
// ignored along the wire's own axis by mode, filled gaps, own metal that the
// rectangle sticks out of (1), and far or diagonal-enough metal (0).
TEST(rtRoute3DSearch, ownProximity)
{
    rtGridTech t; // M1: width 40, spacing 40
    rtGrid3D grid(t.tech, Rect(0, 0, 1000, 1000), 0, 2, {}, 0, false, nullptr);
    rtRoute3D::Options o;
    o.findTerminals = false;
    rtRoute3D route(nullptr, t.tech, grid, "N", Point(0, 0), 0, Point(0, 0), 0, rtRoute3D::Costs(), o);
    rtRoute3D::Workspace ws;
    rtRouteSearch::Lists lists;
    rtRouteSearch s(route, ws, lists);
    const Rect wire(0, 0, 200, 40);
    const struct {
        std::vector<Rect> own;
        int mode, want;
    } cases[] = {
        {{Rect(0, 60, 200, 100)}, 0, 2},
        {{Rect(0, 60, 200, 100)}, 1, 0},
        {{Rect(220, 0, 400, 40)}, 0, 0},
        {{Rect(220, 0, 400, 40)}, 1, 2},
        {{Rect(220, 0, 400, 40)}, -1, 2},
        {{Rect(0, 60, 200, 100), Rect(0, 0, 200, 70)}, 0, 0},
        {{Rect(0, -50, 300, 20)}, 0, 1},
        {{Rect(0, -50, 300, 20), Rect(220, 60, 300, 100)}, 0, 2},
        {{Rect(0, 100, 200, 140)}, 0, 0},
        {{Rect(220, 60, 300, 100)}, 0, 2},
        {{Rect(230, 70, 300, 100)}, 0, 0},
        {{Rect(-500, -500, -400, -400)}, -1, 0},
    };
    for (const auto& c : cases) {
        rtRouteSearch::OwnSet set;
        s.resetOwnBuckets(set, 0);
        set[0].rects = c.own;
        s.fillOwnBuckets(set);
        EXPECT_EQ(s.ownProximity(0, wire, set, c.mode), c.want)
            << "own " << c.own.size() << " first (" << c.own[0].x1 << "," << c.own[0].y1 << ") mode " << c.mode;
    }
}

// A via within cut spacing of the path's own earlier cut of the same cut
// layer costs the cut-spacing term once; the walk looks at most 8 links
// back.
TEST(rtRoute3DSearch, viaCutSpacingLooksEightLinksBack)
{
    PlainTech t(2000); // cut 0 is 20 wide; its spacing made 400
    t.tech.m_cuts[0].spacing = 400;
    rtGrid3D grid(t.tech, Rect(0, 0, 1000, 1000), 0, 2, {}, 0, false, nullptr);
    rtRoute3D::Options o;
    o.findTerminals = false;
    o.viaSpacing = true;
    o.eolKeepouts = false;
    rtRoute3D::Costs costs;
    rtRoute3D route(nullptr, t.tech, grid, "N", Point(0, 0), 0, Point(0, 0), 0, costs, o);
    auto at = [&](int x, int y, int z) { return grid.node(grid.nearestX(x), grid.nearestY(y), z); };
    // Planar layer-0 nodes around (500, 500), in chain order back from it.
    const std::vector<Point> walk{Point(400, 500), Point(400, 400), Point(500, 400), Point(600, 400),
                                  Point(600, 500), Point(600, 600), Point(500, 600), Point(400, 600)};
    const double base = 100 * costs.viaCost, penalty = costs.viaCutSpacing * 100;
    const struct {
        size_t planar; // planar links before the earlier via
        int vias;      // earlier cut-0 vias in the chain
        double want;
    } cases[] = {{1, 1, base + penalty}, {1, 2, base + penalty}, {7, 1, base + penalty}, {8, 1, base}, {3, 0, base}};
    for (const auto& c : cases) {
        HandWorkspace ws(grid);
        rtRouteSearch::Lists lists;
        rtRouteSearch s(route, ws, lists);
        rtRouteSearch::OpenList open(false, {});
        s.open = &open;
        const size_t cur = at(500, 500, 0);
        size_t prev = cur;
        for (size_t k = 0; k < c.planar; ++k) {
            const size_t n = at(walk[k].x, walk[k].y, 0);
            ws.m_predecessor[prev] = int(n);
            prev = n;
        }
        // Earlier vias: down from layer 1 at the chain's end, and a second
        // one further back at another close point.
        if (c.vias >= 1) {
            const Point p = walk[c.planar - 1];
            const size_t up = at(p.x, p.y, 1);
            ws.m_predecessor[prev] = int(up);
            prev = up;
            if (c.vias >= 2) {
                const size_t back = at(600, 600, 1), below = at(600, 600, 0);
                ws.m_predecessor[prev] = int(back);
                ws.m_predecessor[back] = int(below);
            }
        }
        ws.m_cost[cur] = 0.0;
        s.cur = cur;
        grid.decode(cur, s.cx, s.cy, s.cz);
        s.cp = Point(500, 500);
        const size_t above = at(500, 500, 1);
        s.tryVia(0, cur, above, above);
        ASSERT_EQ(open.size(), 1u) << c.planar << " " << c.vias;
        EXPECT_EQ(open.top().g, c.want) << c.planar << " " << c.vias;
        EXPECT_EQ(open.top().node, above);
    }
}

// Cost terms of a push on one horizontal layer from (100,100) to (500,100):
// over a pin (not when own or a stop), outside soft guides, and hard regions
// that leave only the two end points.
TEST(rtRoute3DSearch, pushCosts)
{
    PlainTech t(2000);
    rtGrid3D grid(t.tech, Rect(0, 0, 1000, 1000), 0, 0, {}, 0, false, nullptr);
    auto at = [&](int x, int y) { return grid.node(grid.nearestX(x), grid.nearestY(y), 0); };
    const struct {
        const char* name;
        Point pin;     // node flagged over a pin, or (-1,-1)
        bool ownPin;   // that node is the net's own
        std::vector<rtGuide> guides;
        int margin;
        bool found;
        double cost;
    } cases[] = {
        {"plain", Point(-1, -1), false, {}, -1, true, 400},
        {"over a pin", Point(300, 100), false, {}, -1, true, 800},
        {"own pin", Point(300, 100), true, {}, -1, true, 400},
        {"pin at the stop", Point(500, 100), false, {}, -1, true, 400},
        {"outside soft guide", Point(-1, -1), false, {{Rect(0, 0, 300, 200), 0, 0}}, -1, true, 600},
        {"inside hard region", Point(-1, -1), false, {{Rect(0, 0, 1000, 100), 0, 0}}, 0, true, 400},
        {"outside hard region", Point(-1, -1), false, {{Rect(0, 300, 1000, 400), 0, 0}}, 0, false, 0},
    };
    for (const auto& c : cases) {
        rtGrid3D g(grid);
        if (c.pin.x >= 0)
            g.m_flags[at(c.pin.x, c.pin.y)] |= rtGrid3D::Costed;
        rtRoute3D::Options o = plainOptions();
        o.guides = c.guides;
        o.guideMargin = c.margin;
        rtRoute3D::Costs costs;
        costs.outsideGuide = c.margin >= 0 ? 0.0 : 1.0;
        rtRoute3D r(nullptr, t.tech, g, "N", Point(100, 100), 0, Point(500, 100), 0, costs, o);
        if (c.ownPin)
            r.m_ownMarks[at(c.pin.x, c.pin.y)] = 1;
        rtRoutedPath path;
        EXPECT_EQ(r.route(path), c.found) << c.name << ": " << r.m_failure;
        if (c.found)
            EXPECT_EQ(r.m_stats[11], c.cost) << c.name;
        else
            EXPECT_GT(r.m_stats[3], 0.0) << c.name;
    }
}

// A node's guide class is the union of the kinds of every guide box that
// holds it, edges included, on its layer: checked node by node against the
// box list for a few guides and for more than one word of them (soft guides
// on their own layers, hard regions on all).
TEST(rtRoute3DSearch, guideClassOfEveryNode)
{
    PlainTech t(2000);
    rtGrid3D grid(t.tech, Rect(0, 0, 3000, 3000), 0, 2, {}, 0, false, nullptr);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pos(-200, 3000), len(0, 900), lz(0, 2);
    for (int count : {1, 3, 64, 65, 150}) {
        rtRoute3D::Options o = plainOptions();
        for (int k = 0; k < count; ++k) {
            const int x = pos(rng), y = pos(rng), z0 = lz(rng);
            // Edges on lattice lines half of the time.
            const int snap = k % 2 ? 100 : 1;
            const int x0 = x / snap * snap, y0 = y / snap * snap;
            o.guides.push_back({Rect(x0, y0, x0 + len(rng) / snap * snap, y0 + len(rng) / snap * snap), z0,
                                std::min(2, z0 + lz(rng) % 2)});
        }
        o.guideMargin = 50;
        rtRoute3D::Costs costs;
        rtRoute3D route(nullptr, t.tech, grid, "N", Point(0, 0), 0, Point(0, 0), 0, costs, o);
        HandSearch h(route, grid);
        h.s.buildGuides();
        ASSERT_FALSE(h.s.guides.empty()) << count;
        int kinds[4] = {0, 0, 0, 0};
        for (size_t n = 0; n < grid.nodeCount(); ++n) {
            int i, j, z;
            grid.decode(n, i, j, z);
            const int x = grid.m_xs[size_t(i)], y = grid.m_ys[size_t(j)];
            uint8_t want = 0x80;
            for (const rtRouteSearch::GuideBox& b : h.s.guides)
                if (x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1 && z >= b.zlo && z <= b.zhi)
                    want |= b.kind;
            ASSERT_EQ(h.s.guideClass(n), want) << count << " guides, node " << x << "," << y << " z" << z;
            ASSERT_EQ(h.s.guideClass(n), want) << "again, " << count << " guides";
            kinds[want & 3] += 1;
        }
        // A hard region holds its guide: no node is inside a soft guide alone.
        EXPECT_EQ(kinds[1], 0) << count;
        if (count >= 64) {
            for (int k : {0, 2, 3})
                EXPECT_GT(kinds[k], 0) << count << " guides, kind " << k;
        }
        h.ws.m_guideClass.reset(0);
        h.ws.m_guideTouched.clear();
    }
}

// The guide words of a column or row are made for the lines a search
// reaches, not for every line of the lattice: a search that touches a few
// nodes of a wide lattice under many guides holds a few lines' words.
TEST(rtRoute3DSearch, guideWordsOnlyForReachedLines)
{
    PlainTech t(100000);
    rtGrid3D grid(t.tech, Rect(0, 0, 100000, 100000), 0, 2, {}, 0, false, nullptr);
    ASSERT_GT(grid.nx(), 1000u);
    rtRoute3D::Options o = plainOptions();
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> pos(0, 99000), len(0, 5000);
    for (int k = 0; k < 500; ++k) {
        const int x = pos(rng), y = pos(rng);
        o.guides.push_back({Rect(x, y, x + len(rng), y + len(rng)), k % 3, 2});
    }
    o.guideMargin = 0;
    rtRoute3D::Costs costs;
    costs.outsideGuide = 1.0;
    rtRoute3D route(nullptr, t.tech, grid, "N", Point(0, 0), 0, Point(0, 0), 0, costs, o);
    HandSearch h(route, grid);
    h.s.buildGuides();
    ASSERT_GT(h.s.guideWords, 10u);
    std::uniform_int_distribution<size_t> node(0, grid.nodeCount() - 1);
    std::set<int> cols, rows;
    for (int k = 0; k < 40; ++k) {
        const size_t n = node(rng);
        int i, j, z;
        grid.decode(n, i, j, z);
        cols.insert(i);
        rows.insert(j);
        const int x = grid.m_xs[size_t(i)], y = grid.m_ys[size_t(j)];
        uint8_t want = 0x80;
        for (const rtRouteSearch::GuideBox& b : h.s.guides)
            if (x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1 && z >= b.zlo && z <= b.zhi)
                want |= b.kind;
        ASSERT_EQ(h.s.guideClass(n), want) << "node " << x << "," << y << " z" << z;
    }
    EXPECT_EQ(h.s.guideColBits.size(), cols.size() * h.s.guideWords);
    EXPECT_EQ(h.s.guideRowBits.size(), rows.size() * h.s.guideWords);
}

// A first-choice via refused by a near obstacle is placed through a smaller
// variant only at own metal and with ownVariants; a free first choice is
// taken as variant 0 without trying others.
TEST(rtRoute3DSearch, viaVariantsOnlyAtOwnMetal)
{
    rtGridTech t; // V1 lower pad 30 half-wide, its variant V1S 25; M1 spacing 40
    const struct {
        const char* name;
        bool obstacle, ownLower, ownVariants;
        int variant; // -1: not pushed
    } cases[] = {
        {"free first choice", false, true, true, 0},
        {"blocked, foreign", true, false, true, -1},
        {"blocked, own, no variants", true, true, false, -1},
        {"blocked, own, variants", true, true, true, 1},
    };
    for (const auto& c : cases) {
        rtGrid3D grid(t.tech, Rect(0, 0, 1000, 1000), 0, 2, {}, 0, false, nullptr);
        const size_t cur = grid.node(grid.nearestX(240), grid.nearestY(200), 0);
        const size_t above = grid.node(grid.nearestX(240), grid.nearestY(200), 1);
        if (c.obstacle) {
            // 38 from the first choice's pad, 43 from the variant's.
            grid.addMetalObstacle(0, Rect(308, 180, 400, 220), false);
            grid.m_flags[cur] |= rtGrid3D::ViaUp;
        }
        rtRoute3D::Options o;
        o.findTerminals = false;
        o.eolKeepouts = false;
        o.ownVariants = c.ownVariants;
        rtRoute3D route(nullptr, t.tech, grid, "N", Point(0, 0), 0, Point(0, 0), 0, rtRoute3D::Costs(), o);
        if (c.ownLower)
            route.m_ownMarks[cur] = 1;
        HandWorkspace ws(grid);
        ws.m_cost[cur] = 0.0;
        rtRouteSearch::Lists lists;
        rtRouteSearch s(route, ws, lists);
        rtRouteSearch::OpenList open(false, {});
        s.open = &open;
        s.cur = cur;
        grid.decode(cur, s.cx, s.cy, s.cz);
        s.cp = Point(240, 200);
        s.tryVia(0, cur, above, above);
        if (c.variant < 0) {
            EXPECT_TRUE(open.empty()) << c.name;
        } else {
            ASSERT_EQ(open.size(), 1u) << c.name;
            EXPECT_EQ(open.top().g, 100 * 4.0) << c.name;
            EXPECT_EQ(ws.m_variant[above], c.variant) << c.name;
        }
        EXPECT_EQ(route.m_stats[6], c.obstacle ? 1.0 : 0.0) << c.name;
    }
}

// A via from a node entered by a via stacks on it: the stack test is counted
// for the via back down to the closed predecessor as for the one up.
TEST(rtRoute3DSearch, stackCountedTowardsClosedPredecessor)
{
    rtGridTech t;
    t.tech.m_layers[1].m_minArea = 1000000;
    rtGrid3D grid(t.tech, Rect(0, 0, 1000, 1000), 0, 2, {}, 0, false, nullptr);
    const int i = grid.nearestX(240), j = grid.nearestY(200);
    const size_t below = grid.node(i, j, 0), cur = grid.node(i, j, 1), above = grid.node(i, j, 2);
    rtRoute3D::Options o;
    o.findTerminals = false;
    o.eolKeepouts = false;
    o.stackWeight = 1.0;
    rtRoute3D route(nullptr, t.tech, grid, "N", Point(0, 0), 0, Point(0, 0), 0, rtRoute3D::Costs(), o);
    HandSearch h(route, grid);
    h.expandAt(grid, cur);
    h.ws.m_state[below] = 2;
    h.ws.m_predecessor[cur] = int(below);
    h.s.tryVia(0, below, cur, below);
    EXPECT_TRUE(h.open.empty());
    EXPECT_EQ(route.m_stackStats[0], 1u);
    h.s.tryVia(1, cur, above, above);
    EXPECT_EQ(route.m_stackStats[0], 2u);
}

// The search whose via evaluations the trace test watches; runs only as a
// child with RT_VIADEBUG set.
TEST(rtRoute3DSearchChild, viaTrace)
{
    if (!std::getenv("RT_VIADEBUG"))
        GTEST_SKIP() << "runs as a child of rtRoute3DSearch.viaTraceSwitch";
    rtGridTech t;
    rtGrid3D grid(t.tech, Rect(0, 0, 1000, 1000), 0, 2, {}, 0, false, nullptr);
    rtRoute3D::Options o = plainOptions();
    rtRoute3D r(nullptr, t.tech, grid, "N", Point(240, 200), 0, Point(240, 500), 1, rtRoute3D::Costs(), o);
    rtRoutedPath path;
    EXPECT_TRUE(r.route(path));
}

// RT_VIADEBUG "x,y" traces every via evaluation at that point; anything
// but exactly two integers switches the trace off.
TEST(rtRoute3DSearch, viaTraceSwitch)
{
    char dir[] = "/tmp/rtViaTraceXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string err = std::string(dir) + "/err.txt";
    const struct {
        const char* value;
        bool traced;
    } cases[] = {{"240,200", true}, {"240,200x", false}, {"abc", false}, {"0,0", false}};
    for (const auto& c : cases) {
        ASSERT_EQ(runChild(std::string("RT_VIADEBUG='") + c.value + "'", "rtRoute3DSearchChild.viaTrace", err), 0);
        std::ifstream in(err);
        std::stringstream text;
        text << in.rdbuf();
        const std::string s = text.str();
        EXPECT_EQ(s.find("VIADEBUG") != std::string::npos, c.traced) << c.value << ": " << s;
        if (!c.traced)
            continue;
        // The first evaluation is the start node's via up.
        EXPECT_EQ(s.substr(s.find("VIADEBUG")).rfind("VIADEBUG cut 0 at 240,200: up 1 atOwn 0 (lower 0 upper 0) anyEol 1 checkEnds 0 variants 2 "
                          "viaOk 1 -> best ",
                          0),
                  0u)
            << s;
        EXPECT_NE(s.find("VIADEBUG   v1 below 215,180 265,220 above 220,175 260,225: endsOk 1"), std::string::npos)
            << s;
    }
}
