#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "gr_randomgraph.h"

namespace {

// Every L and Z shape between two gcells in the order the router tries them:
// row, column, row for each column m from sx to tx, then column, row, column
// for each row m from sy to ty. Written out step by step.
std::vector<std::vector<grNode*>> allShapes(const grGraph& g, const grNode* a, const grNode* b)
{
    std::vector<std::vector<grNode*>> shapes;
    const int sx = a->m_x, sy = a->m_y, tx = b->m_x, ty = b->m_y;
    auto walk = [&](std::vector<grNode*>& p, int x1, int y1) {
        while (p.back()->m_x != x1 || p.back()->m_y != y1) {
            const int x = p.back()->m_x, y = p.back()->m_y;
            p.push_back(g.node(x + (x1 > x) - (x1 < x), y + (y1 > y) - (y1 < y)));
        }
    };
    const int dx = tx >= sx ? 1 : -1, dy = ty >= sy ? 1 : -1;
    for (int m = sx;; m += dx) {
        std::vector<grNode*> p = {g.node(sx, sy)};
        walk(p, m, sy);
        walk(p, m, ty);
        walk(p, tx, ty);
        shapes.push_back(p);
        if (m == tx)
            break;
    }
    for (int m = sy;; m += dy) {
        std::vector<grNode*> p = {g.node(sx, sy)};
        walk(p, sx, m);
        walk(p, tx, m);
        walk(p, tx, ty);
        shapes.push_back(p);
        if (m == ty)
            break;
    }
    return shapes;
}

TEST(grGraphPattern, SmallCases)
{
    grGraph g(5, 5, 1);
    for (grNode* n : g.m_nodes)
        for (grEdge* e : {n->m_east, n->m_north})
            if (e)
                e->m_capacity = 3;
    std::vector<grNode*> out = {g.node(4, 4)};
    g.patternRoute(nullptr, g.node(2, 2), g.node(2, 2), 1.0, 0.5, out);
    EXPECT_EQ(out, std::vector<grNode*>{g.node(2, 2)});
    g.patternRoute(nullptr, g.node(3, 1), g.node(1, 1), 1.0, 0.5, out);
    EXPECT_EQ(out, (std::vector<grNode*>{g.node(3, 1), g.node(2, 1), g.node(1, 1)}));
    // A 3 x 3 box of equal costs: up column sx, then along row ty.
    g.patternRoute(nullptr, g.node(1, 1), g.node(3, 3), 1.0, 0.5, out);
    EXPECT_EQ(out, (std::vector<grNode*>{g.node(1, 1), g.node(1, 2), g.node(1, 3), g.node(2, 3), g.node(3, 3)}));
    g.patternRoute(nullptr, g.node(3, 3), g.node(1, 1), 1.0, 0.5, out);
    EXPECT_EQ(out, (std::vector<grNode*>{g.node(3, 3), g.node(3, 2), g.node(3, 1), g.node(2, 1), g.node(1, 1)}));
}

TEST(grGraphPattern, CheapestOfAllShapes)
{
    std::mt19937 rng(124);
    for (int round = 0; round < 400; ++round) {
        // Dyadic costs add exactly in any order, so the first of equal shapes
        // can be checked exactly; other rounds compare costs.
        const bool dyadic = round % 2 == 0;
        randomGraph r(9, 8, rng, dyadic);
        const double p = dyadic ? 1.5 : 1.0 + double(rng() % 100) / 37.0;
        const double bend = dyadic ? 0.5 * double(rng() % 4) : double(rng() % 100) / 51.0;
        grNode* a = r.g.node(int(rng() % 9), int(rng() % 8));
        grNode* b = r.g.node(int(rng() % 9), int(rng() % 8));
        // A third of the rounds price without the net, and the net's edges
        // are a few or more than the tables hold.
        const grNet* net = round % 3 == 0 ? nullptr : r.net;
        std::vector<grNode*> out;
        r.g.patternRoute(net, a, b, p, bend, out);
        const std::vector<std::vector<grNode*>> shapes = allShapes(r.g, a, b);
        double best = std::numeric_limits<double>::infinity();
        size_t first = 0;
        for (size_t i = 0; i < shapes.size(); ++i) {
            const double c = r.g.pathCost(net, shapes[i], p, bend);
            if (c < best) {
                best = c;
                first = i;
            }
        }
        const double got = r.g.pathCost(net, out, p, bend);
        if (dyadic && !net) {
            ASSERT_EQ(out, shapes[first]) << "round " << round;
        } else {
            ASSERT_NEAR(got, best, 1e-9 * best) << "round " << round;
        }
        ASSERT_EQ(out.front(), a);
        ASSERT_EQ(out.back(), b);
    }
}

TEST(grGraphPattern, ManyThreadsGiveTheSamePaths)
{
    std::mt19937 rng(5);
    randomGraph r(40, 40, rng);
    struct Job {
        grNode* a;
        grNode* b;
    };
    std::vector<Job> jobs;
    for (int i = 0; i < 200; ++i)
        jobs.push_back({r.g.node(int(rng() % 40), int(rng() % 40)), r.g.node(int(rng() % 40), int(rng() % 40))});
    std::vector<std::vector<grNode*>> serial(jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i)
        r.g.patternRoute(r.net, jobs[i].a, jobs[i].b, 1.5, 0.5, serial[i]);
    std::vector<std::vector<std::vector<grNode*>>> parallel(8, std::vector<std::vector<grNode*>>(jobs.size()));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (size_t k = 0; k < jobs.size(); ++k) {
                const size_t i = (k + size_t(t) * 25) % jobs.size(); // each thread its own order
                r.g.patternRoute(r.net, jobs[i].a, jobs[i].b, 1.5, 0.5, parallel[size_t(t)][i]);
            }
        });
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < 8; ++t)
        for (size_t i = 0; i < jobs.size(); ++i)
            ASSERT_EQ(parallel[size_t(t)][i], serial[i]) << "thread " << t << " job " << i;
}

} // namespace
