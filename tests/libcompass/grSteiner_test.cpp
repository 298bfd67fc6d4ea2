#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "db_Mst.h"
#include "grSteiner.h"
#include "grRectMst.h"
#include "gr_treedigest.h"

namespace {

long long dist(const grPoint& a, const grPoint& b)
{
    return std::llabs((long long)a.x - b.x) + std::llabs((long long)a.y - b.y);
}

long long treeLength(const std::vector<GeomTreeEdge>& edges)
{
    long long s = 0;
    for (const GeomTreeEdge& e : edges)
        s += dist(e.a, e.b);
    return s;
}

// Prim over the given points: the length of their minimum spanning tree.
long long primLength(const std::vector<grPoint>& p)
{
    if (p.size() < 2)
        return 0;
    std::vector<long long> key(p.size(), LLONG_MAX);
    std::vector<bool> in(p.size(), false);
    key[0] = 0;
    long long total = 0;
    for (size_t step = 0; step < p.size(); ++step) {
        size_t best = p.size();
        for (size_t i = 0; i < p.size(); ++i)
            if (!in[i] && (best == p.size() || key[i] < key[best]))
                best = i;
        in[best] = true;
        total += key[best];
        for (size_t i = 0; i < p.size(); ++i)
            if (!in[i])
                key[i] = std::min<long long>(key[i], dist(p[best], p[i]));
    }
    return total;
}

// The spanning tree of our database's own MST, as an independent reference.
long long dbMstLength(const std::vector<grPoint>& p)
{
    db_mst mst;
    for (const grPoint& q : p)
        mst.pts.push_back(cdb::Point(q.x, q.y));
    mst.npts = int32_t(p.size());
    long long s = 0;
    auto& edges = mst.getEdges();
    for (size_t i = 1; i < p.size(); ++i)
        s += std::abs(edges[i].first.x - edges[i].second.x) + std::abs(edges[i].first.y - edges[i].second.y);
    return s;
}

std::vector<grPoint> hananPoints(const std::vector<grPoint>& pins)
{
    std::set<std::pair<int, int>> taken;
    for (const grPoint& p : pins)
        taken.insert({p.x, p.y});
    std::vector<grPoint> out;
    for (const grPoint& a : pins)
        for (const grPoint& b : pins)
            if (taken.insert({a.x, b.y}).second)
                out.push_back({a.x, b.y});
    return out;
}

// The exhaustive rectilinear Steiner minimum tree: the best spanning tree over
// the pins plus any at most n - 2 Hanan points.
long long exhaustiveSteiner(const std::vector<grPoint>& pins)
{
    const std::vector<grPoint> hanan = hananPoints(pins);
    long long best = primLength(pins);
    std::vector<grPoint> work = pins;
    auto recurse = [&](auto&& self, size_t from, size_t left) -> void {
        best = std::min(best, primLength(work));
        if (left == 0)
            return;
        for (size_t i = from; i < hanan.size(); ++i) {
            work.push_back(hanan[i]);
            self(self, i + 1, left - 1);
            work.pop_back();
        }
    };
    recurse(recurse, 0, pins.size() >= 2 ? pins.size() - 2 : 0);
    return best;
}

// Dreyfus-Wagner over the Hanan grid, where grid distance is Manhattan
// distance: the exact Steiner minimum tree, fast enough for six pins.
long long dreyfusWagner(const std::vector<grPoint>& pins)
{
    std::vector<grPoint> v = pins;
    for (const grPoint& h : hananPoints(pins))
        v.push_back(h);
    const size_t k = pins.size(), nv = v.size(), full = (size_t(1) << k) - 1;
    std::vector<std::vector<long long>> dp(full + 1, std::vector<long long>(nv, LLONG_MAX / 4));
    for (size_t t = 0; t < k; ++t)
        for (size_t u = 0; u < nv; ++u)
            dp[size_t(1) << t][u] = dist(pins[t], v[u]);
    for (size_t s = 1; s <= full; ++s) {
        if ((s & (s - 1)) == 0)
            continue;
        for (size_t u = 0; u < nv; ++u)
            for (size_t a = (s - 1) & s; a > 0; a = (a - 1) & s)
                dp[s][u] = std::min(dp[s][u], dp[a][u] + dp[s ^ a][u]);
        std::vector<long long> relaxed = dp[s];
        for (size_t u = 0; u < nv; ++u)
            for (size_t w = 0; w < nv; ++w)
                relaxed[u] = std::min(relaxed[u], dp[s][w] + dist(v[w], v[u]));
        dp[s] = relaxed;
    }
    return *std::min_element(dp[full].begin(), dp[full].end());
}

std::vector<grPoint> randomPins(std::mt19937& rng, size_t n, int field)
{
    std::set<std::pair<int, int>> seen;
    std::vector<grPoint> out;
    while (out.size() < n) {
        const int x = int(rng() % unsigned(field)), y = int(rng() % unsigned(field));
        if (seen.insert({x, y}).second)
            out.push_back({x, y});
    }
    return out;
}

// The edges form one tree (no cycle, connected) over every input point, and
// the extra points are Hanan points of the input.
void expectTreeOverAll(const std::vector<grPoint>& pins, const grSteiner& s)
{
    std::vector<std::pair<int, int>> nodes;
    auto id = [&](const grPoint& p) {
        auto it = std::find(nodes.begin(), nodes.end(), std::make_pair(p.x, p.y));
        if (it != nodes.end())
            return int(it - nodes.begin());
        nodes.push_back({p.x, p.y});
        return int(nodes.size()) - 1;
    };
    for (const grPoint& p : pins)
        id(p);
    std::vector<std::pair<int, int>> links;
    for (const GeomTreeEdge& e : s.edges())
        links.push_back({id(e.a), id(e.b)});
    std::vector<int> root(nodes.size());
    std::iota(root.begin(), root.end(), 0);
    auto find = [&](int a) {
        while (root[size_t(a)] != a)
            a = root[size_t(a)] = root[size_t(root[size_t(a)])];
        return a;
    };
    for (const auto& [a, b] : links) {
        ASSERT_NE(find(a), find(b)) << "cycle";
        root[size_t(find(a))] = find(b);
    }
    if (!pins.empty()) {
        ASSERT_EQ(links.size(), nodes.size() - 1);
    }
    for (size_t i = 0; i < nodes.size(); ++i)
        ASSERT_EQ(find(int(i)), find(0)) << "not connected";
    std::set<int> xs, ys;
    for (const grPoint& p : pins) {
        xs.insert(p.x);
        ys.insert(p.y);
    }
    for (size_t i = pins.size(); i < nodes.size(); ++i) {
        EXPECT_TRUE(xs.count(nodes[i].first) && ys.count(nodes[i].second)) << "not a Hanan point";
    }
}

std::vector<grPoint> seededPins(size_t n, unsigned seed, int field)
{
    std::mt19937 rng(seed);
    return randomPins(rng, n, field);
}

TEST(grSteiner, GeometryHelpers)
{
    const GeomTreeEdge e{{5, -2}, {1, 3}};
    EXPECT_EQ(e.getMDist(), 9);
    const grBox b = e.getBBox();
    EXPECT_EQ(b.lo, (grPoint{5, -2}));
    EXPECT_EQ(b.hi, (grPoint{1, 3}));
    EXPECT_EQ(b.centre(), (grPoint{3, 0})); // 5 + (-4) / 2, -2 + 5 / 2
    EXPECT_EQ((grBox{{0, 0}, {-3, -3}}).centre(), (grPoint{-1, -1}));
}

TEST(grSteiner, WorkedExamples)
{
    struct Case {
        const char* name;
        std::vector<grPoint> pins;
        int mst;
        int steiner;
        std::vector<grPoint> steinerPoints;
    };
    const Case cases[] = {
        {"none", {}, 0, 0, {}},
        {"one", {{4, 4}}, 0, 0, {}},
        {"two", {{0, 0}, {3, 2}}, 5, 5, {}},
        {"three", {{0, 0}, {2, 1}, {1, 2}}, 5, 4, {{1, 1}}},
        {"plus", {{1, 0}, {0, 1}, {2, 1}, {1, 2}}, 6, 4, {{1, 1}}},
        {"square", {{0, 0}, {4, 0}, {0, 4}, {4, 4}}, 12, 12, {}},
        {"line", {{0, 0}, {7, 0}, {3, 0}, {5, 0}}, 7, 7, {}},
    };
    for (const Case& c : cases) {
        for (int threads : {1, 4}) {
            grSteiner s(c.pins, threads);
            EXPECT_EQ(s.initialLength(), c.mst) << c.name;
            EXPECT_EQ(s.length(), c.steiner) << c.name;
            EXPECT_EQ(treeLength(s.edges()), c.steiner) << c.name;
            const std::vector<grPoint> all = s.treePoints();
            ASSERT_EQ(all.size(), c.pins.size() + c.steinerPoints.size()) << c.name;
            for (size_t i = 0; i < c.steinerPoints.size(); ++i)
                EXPECT_EQ(all[c.pins.size() + i], c.steinerPoints[i]) << c.name;
            expectTreeOverAll(c.pins, s);
        }
    }
    // Two points: one edge from point 1 to its parent, the root.
    grSteiner two({{0, 0}, {3, 2}}, 1);
    ASSERT_EQ(two.edges().size(), 1u);
    EXPECT_EQ(two.edges()[0].a, (grPoint{3, 2}));
    EXPECT_EQ(two.edges()[0].b, (grPoint{0, 0}));
    // Collinear: every edge joins neighbours along the line.
    grSteiner line({{0, 0}, {7, 0}, {3, 0}, {5, 0}}, 1);
    for (const GeomTreeEdge& e : line.edges()) {
        const int lo = std::min(e.a.x, e.b.x), hi = std::max(e.a.x, e.b.x);
        for (int x : {0, 3, 5, 7})
            EXPECT_FALSE(x > lo && x < hi) << lo << ".." << hi << " skips " << x;
    }
}

TEST(grSteiner, RepeatedPointsStillGiveATree)
{
    // Callers pass distinct points; a repeat must still give a tree over all
    // of them, with a zero-length edge, rather than fail.
    const std::vector<grPoint> pins = {{0, 0}, {5, 5}, {0, 0}, {5, 0}, {5, 5}};
    grSteiner s(pins, 2);
    EXPECT_EQ(s.edges().size(), s.treePoints().size() - 1);
    EXPECT_EQ(treeLength(s.edges()), 10);
    // So must a large net.
    std::vector<grPoint> many = seededPins(400, 3, 200);
    const long long mst = primLength(many);
    many.push_back(many[17]);
    many.push_back(many[0]);
    grSteiner large(many, 1);
    EXPECT_EQ(large.edges().size(), large.treePoints().size() - 1);
    EXPECT_EQ(treeLength(large.edges()), large.length());
    EXPECT_LE(large.length(), mst);
}

TEST(grSteiner, RegionNeighbours)
{
    // Point 4 at the origin; one point in each region, region 2 nearest.
    grSteiner s({{3, 1}, {-1, 4}, {-1, -1}, {2, -5}, {0, 0}}, 1);
    grSteiner::Neighbour nb[4];
    EXPECT_EQ(s.findNeighbour(4, nb), 2);
    EXPECT_EQ(nb[0].index, 2);
    EXPECT_EQ(nb[0].distance, 2);
    EXPECT_EQ(nb[2].index, 0); // swapped out of slot 0
    EXPECT_EQ(nb[1].index, 1);
    EXPECT_EQ(nb[3].index, 3);
    // No point below index 0.
    EXPECT_EQ(s.findNeighbour(0, nb), 0);
    EXPECT_EQ(nb[0].index, -1);
    EXPECT_EQ(nb[0].distance, INT_MAX);
}

TEST(grSteiner, NeverAboveTheSpanningTree)
{
    std::mt19937 rng(1221);
    for (int round = 0; round < 150; ++round) {
        const size_t n = 2 + rng() % 40;
        const std::vector<grPoint> pins = randomPins(rng, n, round % 2 ? 30 : 1000);
        grSteiner s(pins, 1);
        expectTreeOverAll(pins, s);
        const long long mst = dbMstLength(pins);
        EXPECT_EQ(s.initialLength(), mst) << "round " << round;
        EXPECT_EQ(treeLength(s.edges()), s.length());
        EXPECT_LE(treeLength(s.edges()), mst) << "round " << round;
    }
}

TEST(grSteiner, AgainstTheSteinerMinimum)
{
    std::mt19937 rng(7);
    // Three and four pins: exactly the optimum. The Dreyfus-Wagner judge
    // agrees with the exhaustive search there.
    for (size_t n : {3u, 4u}) {
        for (int round = 0; round < 300; ++round) {
            const std::vector<grPoint> pins = randomPins(rng, n, 12);
            const long long best = exhaustiveSteiner(pins);
            ASSERT_EQ(dreyfusWagner(pins), best);
            grSteiner s(pins, 1);
            ASSERT_EQ(treeLength(s.edges()), best) << n << " pins, round " << round;
        }
    }
    // Five and six pins: a heuristic, never below the optimum and close to
    // it on average.
    for (size_t n : {5u, 6u}) {
        double excess = 0;
        const int rounds = 300;
        for (int round = 0; round < rounds; ++round) {
            const std::vector<grPoint> pins = randomPins(rng, n, 20);
            const long long best = dreyfusWagner(pins);
            if (round < 20 && n == 5) {
                ASSERT_EQ(exhaustiveSteiner(pins), best);
            }
            grSteiner s(pins, 1);
            const long long got = treeLength(s.edges());
            ASSERT_GE(got, best);
            excess += double(got - best) / double(best);
        }
        EXPECT_LT(excess / rounds, 0.01) << n << " pins";
        RecordProperty(n == 5 ? "excess5" : "excess6", std::to_string(excess / rounds));
    }
}

// Nets up to the large-net bound keep exactly the trees of the candidate
// search (digests of trees it built before large nets went another way).
TEST(grSteiner, TreesUpToTheBoundAreKept)
{
    struct Case {
        size_t pins;
        uint64_t digest;
        int length;
    };
    for (const Case& c : {Case{3, 0xba1f34e54cda65d9ull, 30}, Case{7, 0xf6503e1718ff1c75ull, 77},
                          Case{30, 0xed08d03ffa22fb5full, 174}, Case{100, 0xab848e23e4c35243ull, 7204}}) {
        const std::vector<grPoint> pins = seededPins(c.pins, 77 + unsigned(c.pins), c.pins < 100 ? 40 : 1000);
        for (int threads : {1, 3}) {
            grSteiner s(pins, threads);
            EXPECT_EQ(s.length(), c.length) << c.pins;
            EXPECT_EQ(grTreeDigest(s), c.digest) << c.pins;
        }
    }
}

// Above the bound: a tree over every pin through Hanan points, never longer
// than the spanning tree and clearly shorter on random pins, the same on any
// thread count; on shapes where the spanning tree is already the optimum,
// exactly as long.
TEST(grSteiner, LargeNets)
{
    std::vector<grPoint> lattice, line, stairs;
    for (int x = 0; x < 20; ++x)
        for (int y = 0; y < 20; ++y)
            lattice.push_back({3 * x, 3 * y});
    for (int i = 0; i < 300; ++i)
        line.push_back({(i * 37) % 300, 5});
    for (int i = 0; i < 400; ++i)
        stairs.push_back({i, i + (i % 2)});
    struct Case {
        const char* name;
        std::vector<grPoint> pins;
        double mostOfMst; // the tree at most this share of the spanning tree
    };
    const Case cases[] = {
        {"random", seededPins(1200, 5, 1000), 0.95},
        {"dense", seededPins(900, 6, 40), 1.0},
        {"lattice", lattice, 1.0},
        {"line", line, 1.0},
        {"stairs", stairs, 1.0},
    };
    for (const Case& c : cases) {
        ASSERT_GT(c.pins.size(), grSteiner::kLargeNet) << c.name;
        grSteiner s(c.pins, 1);
        expectTreeOverAll(c.pins, s);
        const long long mst = primLength(c.pins);
        EXPECT_EQ(s.initialLength(), mst) << c.name;
        EXPECT_EQ(treeLength(s.edges()), s.length()) << c.name;
        EXPECT_LE(double(s.length()), c.mostOfMst * double(mst)) << c.name;
        grSteiner eight(c.pins, 8);
        EXPECT_EQ(grTreeDigest(eight), grTreeDigest(s)) << c.name;
    }
    // Spanning tree already optimal: a lattice of unit steps, a line.
    EXPECT_EQ(grSteiner(lattice, 1).length(), 399 * 3);
    EXPECT_EQ(grSteiner(line, 1).length(), 299);
}

// The large nets' spanning tree on inputs that stretch its sweep: more rows
// than two levels of its rank index hold, sums of coordinates wider than 32
// bits, repeated points and one crowded row. It must be a spanning tree as
// short as Prim's.
TEST(grSteiner, RectilinearMstAwkwardInputs)
{
    std::mt19937 rng(31);
    std::vector<grPoint> rows, wide, repeats, oneRow;
    for (int i = 0; i < 5000; ++i)
        rows.push_back({int(rng() % 100u), (i * 7919) % 5003});
    for (int i = 0; i < 600; ++i)
        wide.push_back({int(int64_t(rng() % 3000000001u) - 1500000000), int(int64_t(rng() % 3000000001u) - 1500000000)});
    for (int i = 0; i < 300; ++i)
        repeats.push_back({int(rng() % 5u), int(rng() % 5u)});
    for (int i = 0; i < 700; ++i)
        oneRow.push_back({int(rng() % 2000u) - 1000, -4});
    const std::pair<const char*, const std::vector<grPoint>*> cases[] = {
        {"rows", &rows}, {"wide", &wide}, {"repeats", &repeats}, {"one row", &oneRow}};
    for (const auto& [name, pins] : cases) {
        const std::vector<std::pair<int, int>> tree = grRectilinearMst(*pins);
        ASSERT_EQ(tree.size() + 1, pins->size()) << name;
        std::vector<int> parent(pins->size());
        std::iota(parent.begin(), parent.end(), 0);
        const auto root = [&parent](int i) {
            while (parent[size_t(i)] != i)
                i = parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
            return i;
        };
        long long length = 0;
        for (const auto& [a, b] : tree) {
            ASSERT_NE(root(a), root(b)) << name << ": a cycle";
            parent[size_t(root(a))] = root(b);
            length += dist((*pins)[size_t(a)], (*pins)[size_t(b)]);
        }
        EXPECT_EQ(length, primLength(*pins)) << name;
    }
}

// The poll is asked during one tree, small or large; its first false stops
// the build with no edges, and a poll that never says stop changes nothing.
TEST(grSteiner, PollCanStopOneTree)
{
    for (size_t n : {size_t(120), size_t(3000)}) {
        const std::vector<grPoint> pins = seededPins(n, 9, 1000);
        for (int threads : {1, 4}) {
            int asked = 0;
            grSteiner kept(pins, threads, [&asked] {
                ++asked;
                return true;
            });
            EXPECT_FALSE(kept.abandoned());
            EXPECT_GE(asked, 2) << n;
            EXPECT_EQ(grTreeDigest(kept), grTreeDigest(grSteiner(pins, threads))) << n;
            asked = 0;
            grSteiner stopped(pins, threads, [&asked] { return ++asked < 2; });
            EXPECT_TRUE(stopped.abandoned()) << n;
            EXPECT_TRUE(stopped.edges().empty()) << n;
            EXPECT_EQ(asked, 2) << n;
        }
    }
}

// A progress poll may build other trees on the same thread, large and
// small, spanning trees too: the tree being built is not disturbed by them.
TEST(grSteiner, PollMayBuildOtherTrees)
{
    const std::vector<grPoint> pins = seededPins(3000, 9, 1000);
    const std::vector<grPoint> other = seededPins(5000, 4, 3000);
    const auto plain = grTreeDigest(grSteiner(pins, 1));
    const std::vector<std::pair<int, int>> plainMst = grRectilinearMst(pins);
    int nested = 0;
    const auto buildOthers = [&] {
        ++nested;
        grSteiner inner(other, 1);
        EXPECT_FALSE(inner.edges().empty());
        EXPECT_EQ(grRectilinearMst(other).size() + 1, other.size());
        return true;
    };
    grSteiner outer(pins, 1, buildOthers);
    EXPECT_GE(nested, 2);
    EXPECT_FALSE(outer.abandoned());
    EXPECT_EQ(grTreeDigest(outer), plain);
    EXPECT_EQ(grRectilinearMst(pins, buildOthers), plainMst);
}

TEST(grSteiner, SameTreeForAnyThreadCount)
{
    std::mt19937 rng(88);
    for (size_t n : {3u, 5u, 17u, 64u, 150u, 300u}) {
        const std::vector<grPoint> pins = randomPins(rng, n, 400);
        grSteiner one(pins, 1);
        grSteiner eight(pins, 8);
        ASSERT_EQ(one.edges().size(), eight.edges().size()) << n;
        for (size_t i = 0; i < one.edges().size(); ++i) {
            EXPECT_EQ(one.edges()[i].a, eight.edges()[i].a) << n << " edge " << i;
            EXPECT_EQ(one.edges()[i].b, eight.edges()[i].b) << n << " edge " << i;
        }
        expectTreeOverAll(pins, eight);
    }
}

} // namespace
