#include "db_Mst.h"

#include "db_testutil.h"

#include <gtest/gtest.h>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/kruskal_min_spanning_tree.hpp>

#include <cstdlib>
#include <numeric>
#include <random>
#include <set>

using cdb::Point;
// One edge of the spanning tree, as the tree hands it out.
using TreeEdge = std::pair<Point, Point>;

namespace {

int64_t manhattan(const Point& p, const Point& q)
{
    return std::llabs(int64_t(p.x) - q.x) + std::llabs(int64_t(p.y) - q.y);
}

// Weight of the minimum spanning tree by Boost.Graph's Kruskal over the
// complete graph.
int64_t boostTreeWeight(const std::vector<Point>& pts)
{
    using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS, boost::no_property,
                                        boost::property<boost::edge_weight_t, int64_t>>;
    Graph g(pts.size());
    for (size_t i = 0; i < pts.size(); ++i)
        for (size_t j = i + 1; j < pts.size(); ++j)
            boost::add_edge(i, j, manhattan(pts[i], pts[j]), g);
    std::vector<boost::graph_traits<Graph>::edge_descriptor> tree;
    boost::kruskal_minimum_spanning_tree(g, std::back_inserter(tree));
    const auto weight = boost::get(boost::edge_weight, g);
    int64_t sum = 0;
    for (const auto& e : tree)
        sum += weight[e];
    return sum;
}

std::vector<TreeEdge> edgesOf(std::vector<Point> pts)
{
    db_mst mst;
    mst.pts = pts;
    mst.npts = int32_t(pts.size());
    return mst.getEdges();
}

} // namespace

TEST(db_mst, PrimFromPointZero)
{
    EXPECT_EQ(edgesOf({{0, 0}, {10, 0}, {10, 5}}),
              (std::vector<TreeEdge>{{}, {{10, 0}, {0, 0}}, {{10, 5}, {10, 0}}}));
    // Equal keys: the lower index joins first; a tie keeps the earlier parent.
    EXPECT_EQ(edgesOf({{0, 0}, {5, 5}, {10, 0}}),
              (std::vector<TreeEdge>{{}, {{5, 5}, {0, 0}}, {{10, 0}, {0, 0}}}));

    // One point or none: nothing is computed, the edges stay as they were.
    db_mst mst;
    mst.treeEdges = {{{1, 2}, {3, 4}}};
    for (int32_t n : {0, 1}) {
        mst.pts = {{7, 7}};
        mst.npts = n;
        EXPECT_EQ(mst.getEdges(), (std::vector<TreeEdge>{{{1, 2}, {3, 4}}}));
    }

    // npts may use fewer points than pts holds; entry 0 is never written.
    mst.pts = {{0, 0}, {0, 3}, {100, 100}};
    mst.npts = 2;
    EXPECT_EQ(mst.getEdges(), (std::vector<TreeEdge>{{{1, 2}, {3, 4}}, {{0, 3}, {0, 0}}}));
    mst.npts = 3;
    EXPECT_EQ(mst.getEdges().size(), 3u);
}

TEST(db_mst, RepeatedPointOrTooFewPointsFailTheAssertion)
{
    const std::string text = thrownText([] { edgesOf({{0, 0}, {3, 4}, {3, 4}}); });
    EXPECT_EQ(text, "Assertion failed: closest_point != -1\n [file db_Mst line 97]\n");

    // npts beyond the points held is refused instead of read past their end.
    db_mst mst;
    mst.pts = {{0, 0}, {1, 1}};
    mst.npts = 3;
    EXPECT_EQ(thrownText([&] { mst.getEdges(); }).rfind("Assertion failed: npts <= pts.size()\n", 0), 0u);
}

TEST(db_mst, WeightMatchesBoostKruskal)
{
    std::mt19937 rng(17);
    for (int round = 0; round < 30; ++round) {
        const int n = 2 + int(rng() % 60);
        std::uniform_int_distribution<int32_t> coord(round % 2 ? -1000000 : 0, round % 3 ? 1000000 : 50);
        std::set<std::pair<int32_t, int32_t>> seen;
        std::vector<Point> pts;
        while (int(pts.size()) < n) {
            const Point p(coord(rng), coord(rng));
            if (seen.insert({p.x, p.y}).second)
                pts.push_back(p);
        }
        const auto edges = edgesOf(pts);
        ASSERT_EQ(int(edges.size()), n);
        int64_t weight = 0;
        std::set<std::pair<int32_t, int32_t>> joined{{pts[0].x, pts[0].y}};
        for (int i = 1; i < n; ++i) {
            weight += manhattan(edges[size_t(i)].first, edges[size_t(i)].second);
            // Each edge joins a new point to one already in the tree.
            EXPECT_TRUE(joined.count({edges[size_t(i)].second.x, edges[size_t(i)].second.y}));
            EXPECT_TRUE(joined.insert({edges[size_t(i)].first.x, edges[size_t(i)].first.y}).second);
        }
        EXPECT_EQ(weight, boostTreeWeight(pts)) << "round " << round;
    }
}
