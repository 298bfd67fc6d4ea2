/*
 * Checks the grid path search against an independent Dijkstra run over the same edges, then pins
 * down small cases with exact numbers. trRandomGrid fills the node words with random edges and
 * cost bits, and TrWeigher decodes those words itself instead of calling the grid's cost method,
 * so an error there is not repeated in the judge. The mark arrays must be prepared after the grid
 * is laid out and before each search. Bends cost one each and are left out of the judge's weights.
 */
#include <gtest/gtest.h>

#include <random>

#include "judge_Graph.h"
#include "rt_trgrid.h"

namespace {

using Grid = rtTrGrid;
using Idx3 = Grid::Idx3;

// Lattice technology with pitches whose via lengths (4 x pitch) are
// multiples of 640, like every planar line gap below: all step costs but
// the bends are multiples of 640, more than any path's step count.
rtGridTech trSearchTech()
{
    rtGridTech t;
    // 4 x 160 = 640 and 4 x 320 = 1280. The largest random grid has 7 x 7 x 3 = 147 nodes, so the
    // bends of a path add up to less than 640 and cannot make a dearer path win.
    t.tech.m_layers[0].m_pitch = 160;
    t.tech.m_layers[1].m_pitch = 320;
    t.tech.m_layers[2].m_pitch = 160;
    return t;
}

// Takes the array size from g.nodes, so the grid has to be laid out first. It also wipes
// guideMark; a caller that uses guides must put the marks back.
void trPrepareMarks(Grid& g)
{
    const size_t n = g.nodes.size();
    for (auto* v : {&g.backDir, &g.srcMark, &g.dstMark, &g.guideMark})
        v->assign(n, 0);
}

// The step weight read straight from the node words, bends left out.
struct TrWeigher {
    const Grid& g;
    // The neighbour is not checked here, so call edge first. Example: a step of 640 with its grid
    // cost bit set and a drc count at factor 4 weighs 640 + 1280 + 2560 = 4480.
    int64_t weight(int x, int y, int z, int axis, bool up) const
    {
        const int nx = x + (axis == 0 ? (up ? 1 : -1) : 0), ny = y + (axis == 1 ? (up ? 1 : -1) : 0),
                  nz = z + (axis == 2 ? (up ? 1 : -1) : 0);
        // The bits of an edge are kept in the node at its lower end, so a downward step reads them
        // from the neighbour.
        const uint64_t lower = up ? g.nodes[g.nodeNum(x, y, z)] : g.nodes[g.nodeNum(nx, ny, nz)];
        const uint64_t far = g.nodes[g.nodeNum(nx, ny, nz)];
        // Planar counts come from the node being entered, so a step may weigh differently in the
        // two directions. Via counts come from the lower node and are the same both ways.
        const uint64_t counted = axis == 2 ? lower : far;
        const int64_t t = axis == 0 ? std::abs(g.xs[nx] - g.xs[x])
                        : axis == 1 ? std::abs(g.ys[ny] - g.ys[y])
                                    : std::abs(g.zs[nz] - g.zs[z]);
        int64_t c = t;
        if (lower & (uint64_t(1) << (12 + axis)))
            c += 2 * t;
        // Only whether the counter is nonzero matters; a count of 3 weighs as much as 1.
        if ((counted >> (axis == 2 ? 24 : 16)) & 0xFF)
            c += t * g.drcCostFactor;
        if ((counted >> (axis == 2 ? 40 : 32)) & 0xFF)
            c += t * g.markerCostFactor;
        // Bit 11 of the node lifts the charge for the via byte at 48; the planar byte at 56 has no
        // such exception.
        if (axis == 2 ? (((counted >> 48) & 0xFF) && !(counted & (1u << 11))) : ((counted >> 56) & 0xFF) != 0)
            c += 8 * t;
        if (g.useGuides && g.guideMark[g.nodeNum(nx, ny, nz)] != 1)
            c += t;
        // The width is that of the layer the step leaves, also for a via step downwards.
        if (lower & (uint64_t(1) << (3 + axis)))
            c += 640 * g.layerRules[z].width;
        return c;
    }
    bool edge(int x, int y, int z, int axis, bool up) const
    {
        const int nx = x + (axis == 0 ? (up ? 1 : -1) : 0), ny = y + (axis == 1 ? (up ? 1 : -1) : 0),
                  nz = z + (axis == 2 ? (up ? 1 : -1) : 0);
        // Has to come before the lookup, which would otherwise read a node outside the grid.
        if (!g.inGrid(nx, ny, nz))
            return false;
        const uint64_t lower = up ? g.nodes[g.nodeNum(x, y, z)] : g.nodes[g.nodeNum(nx, ny, nz)];
        return lower & (uint64_t(1) << axis);
    }
};

void trRandomGrid(Grid& g, std::mt19937& rng, int n)
{
    std::vector<int> xs{0}, ys{0};
    for (int i = 1; i < n; ++i) {
        // Gaps are 640, 1280 or 1920, which keeps the planar lengths multiples of 640.
        xs.push_back(xs.back() + 640 * int(1 + rng() % 3));
        ys.push_back(ys.back() + 640 * int(1 + rng() % 3));
    }
    rtTrLayOut(g, xs, ys);
    g.drcCostFactor = int(1 + rng() % 8);
    g.markerCostFactor = int(1 + rng() % 8);
    for (int z = 0; z < g.nz(); ++z)
        for (int y = 0; y < g.ny(); ++y)
            for (int x = 0; x < g.nx(); ++x) {
                for (int d = 0; d < 3; ++d)
                    if (rng() % 100 < 80)
                        g.addEdge(x, y, z, d);
                uint64_t& w = g.nodes[g.nodeNum(x, y, z)];
                w |= (uint64_t(rng() % 8) << 3) & (rng() % 4 == 0 ? ~0ull : 0ull);
                w |= (uint64_t(rng() % 8) << 12) & (rng() % 3 == 0 ? ~0ull : 0ull);
                // Each of the six counter bytes is nonzero at about one node in six, with a value
                // from 1 to 3.
                for (int shift : {16, 24, 32, 40, 48, 56})
                    if (rng() % 6 == 0)
                        w |= uint64_t(1 + rng() % 3) << shift;
                if (rng() % 5 == 0)
                    w |= Grid::apViaMark;
            }
    trPrepareMarks(g);
}

TEST(rtTrGridSearch, CostMatchesDijkstraAndRunsRepeat)
{
    const rtGridTech t = trSearchTech();
    int found = 0, unreachable = 0;
    for (unsigned seed = 1; seed <= 120; ++seed) {
        std::mt19937 rng(seed);
        Grid g(t.tech);
        trRandomGrid(g, rng, 5 + int(seed % 3));
        const bool guides = seed % 3 == 0;
        g.useGuides = guides;
        // Every third seed uses guides, and seeds divisible by 6 make them hard.
        g.hardGuides = guides && seed % 2 == 0;
        if (guides)
            for (auto& m : g.guideMark)
                m = uint8_t(rng() % 5 == 0 ? 0 : rng() % 4 == 0 ? 2 : 1);
        const Idx3 src{int(rng() % g.nx()), int(rng() % g.ny()), int(rng() % 3)};
        Idx3 dst{int(rng() % g.nx()), int(rng() % g.ny()), int(rng() % 3)};
        if (dst == src)
            dst[0] = (dst[0] + 1) % g.nx();
        // Under hard guides a node marked 0 cannot be entered, so both ends are put inside the
        // guides.
        if (g.hardGuides) {
            g.guideMark[g.nodeNum(src[0], src[1], src[2])] = 1;
            g.guideMark[g.nodeNum(dst[0], dst[1], dst[2])] = 1;
        }
        // The judge: Dijkstra over the same edges and step weights.
        TrWeigher wg{g};
        std::vector<judge::Arc> arcs;
        for (int z = 0; z < g.nz(); ++z)
            for (int y = 0; y < g.ny(); ++y)
                for (int x = 0; x < g.nx(); ++x)
                    for (int axis = 0; axis < 3; ++axis)
                        for (bool up : {true, false}) {
                            if (!wg.edge(x, y, z, axis, up))
                                continue;
                            const int nx = x + (axis == 0 ? (up ? 1 : -1) : 0),
                                      ny = y + (axis == 1 ? (up ? 1 : -1) : 0),
                                      nz = z + (axis == 2 ? (up ? 1 : -1) : 0);
                            // Just the node being entered is tested, as the source needs no
                            // entering.
                            if (g.hardGuides && g.guideMark[g.nodeNum(nx, ny, nz)] == 0)
                                continue;
                            arcs.push_back({int(g.nodeNum(x, y, z)), int(g.nodeNum(nx, ny, nz)),
                                            double(wg.weight(x, y, z, axis, up))});
                        }
        const double best = judge::shortestPath(int(g.nodes.size()), arcs, int(g.nodeNum(src[0], src[1], src[2])),
                                                int(g.nodeNum(dst[0], dst[1], dst[2])));

        std::vector<Idx3> firstPath;
        // Saved because trPrepareMarks clears guideMark before each run.
        const std::vector<uint8_t> marks = g.guideMark;
        for (int run = 0; run < 2; ++run) {
            trPrepareMarks(g);
            g.guideMark = marks;
            g.srcMark[g.nodeNum(src[0], src[1], src[2])] = 1;
            g.dstMark[g.nodeNum(dst[0], dst[1], dst[2])] = 1;
            std::vector<Idx3> connected{src}, path;
            Idx3 lo = src, hi = src;
            int64_t pops = 0;
            const bool ok = g.search(connected, {dst}, path, lo, hi, cdb::Point(0, 0), pops);
            ASSERT_EQ(ok, best >= 0) << "seed " << seed;
            if (!ok) {
                ++unreachable;
                // A failed search must leave connected and path as they were.
                EXPECT_EQ(connected.size(), 1u);
                EXPECT_TRUE(path.empty());
                break;
            }
            ASSERT_GE(path.size(), 2u);
            EXPECT_EQ(path.front(), dst);
            EXPECT_EQ(path.back(), src);
            // Walk the corners step by step, summing the judge's weights.
            int64_t cost = 0;
            // The path is listed from target to source, so each leg is walked from path[k + 1] to
            // path[k], the direction of the search. The other way would charge planar counts at
            // the wrong nodes.
            for (size_t k = 0; k + 1 < path.size(); ++k) {
                Idx3 a = path[k + 1];
                const Idx3 b = path[k];
                int differ = 0, axis = 0;
                for (int i = 0; i < 3; ++i)
                    if (a[i] != b[i])
                        ++differ, axis = i;
                ASSERT_EQ(differ, 1) << "corners differ in one index";
                const bool up = b[axis] > a[axis];
                while (a != b) {
                    ASSERT_TRUE(wg.edge(a[0], a[1], a[2], axis, up));
                    cost += wg.weight(a[0], a[1], a[2], axis, up);
                    a[axis] += up ? 1 : -1;
                }
                if (k > 0) {
                    const Idx3& c = path[k - 1];
                    int axis2 = 0;
                    for (int i = 0; i < 3; ++i)
                        if (c[i] != b[i])
                            axis2 = i;
                    // Two legs in the same direction should have been merged into one, so the node
                    // between them would not be a corner.
                    EXPECT_TRUE(axis2 != axis || (c[axis] > b[axis]) != up) << "a corner turns";
                }
            }
            // Equality of doubles works here because the weights are whole numbers far below 2^53.
            EXPECT_EQ(double(cost), best) << "seed " << seed;
            EXPECT_GT(pops, 0);
            for (int i = 0; i < 3; ++i)
                EXPECT_LE(lo[i], hi[i]);
            if (run == 0)
                firstPath = path;
            else
                EXPECT_EQ(path, firstPath) << "ties resolve alike on every run";
            if (run == 1)
                ++found;
        }
    }
    // These two bounds make sure the seeds produced both outcomes, so neither branch above went
    // untested.
    EXPECT_GT(found, 40);
    EXPECT_GT(unreachable, 0);
}

TEST(rtTrGridSearch, SmallCases)
{
    const rtGridTech t = trSearchTech();
    Grid g(t.tech);
    rtTrLayOut(g, rtTrLines(0, 6400, 640), {0, 640});
    // One row of edges on layer 0 leaves a single way from x index 0 to 10, across the edge that
    // is blocked below.
    for (int x = 0; x + 1 < g.nx(); ++x)
        g.addEdge(x, 0, 0, Grid::E);
    trPrepareMarks(g);
    // A straight run: its two end nodes only; a blocked edge costs 640 x 40.
    g.setBlocked(4, 0, 0, Grid::E);
    Grid::Wave w;
    w.x = 4;
    EXPECT_EQ(g.nextPathCost(w, Grid::East), 640 + 640 * 40);
    w.lastDirs = Grid::North;
    // Going west from index 4 uses the edge stored at index 3, which is not blocked, so 640 and
    // the bend remain.
    EXPECT_EQ(g.nextPathCost(w, Grid::West), 640 + 1) << "a bend costs one";
    g.srcMark[0] = 1;
    g.dstMark[g.nodeNum(10, 0, 0)] = 1;
    std::vector<Idx3> connected{{0, 0, 0}}, path;
    Idx3 lo{0, 0, 0}, hi{0, 0, 0};
    int64_t pops = 0;
    g.popLog = 3;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(g.search(connected, {{10, 0, 0}}, path, lo, hi, cdb::Point(0, 0), pops));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(path, (std::vector<Idx3>{{10, 0, 0}, {0, 0, 0}}));
    // The source plus the ten nodes at x index 1 to 10.
    EXPECT_EQ(connected.size(), 11u) << "every path node but the source is appended";
    EXPECT_EQ(hi, (Idx3{10, 0, 0}));
    // The total stays at 6400 while the path grows by 640 a step, since the distance left shrinks
    // by as much. The log stops after three pops, before the blocked edge, and popLog is back at
    // 0.
    EXPECT_EQ(log, "ENGPOP 0,0,z0 cost 6400 path 0 dist 0\n"
                   "ENGPOP 640,0,z0 cost 6400 path 640 dist 640\n"
                   "ENGPOP 1280,0,z0 cost 6400 path 1280 dist 1280\n"
                   "ENGPOP end\n");
    EXPECT_EQ(g.popLog, 0);

    // A source that is a target: itself alone, nothing popped.
    std::vector<Idx3> c2{{10, 0, 0}}, p2;
    int64_t pops2 = 0;
    EXPECT_TRUE(g.search(c2, {{10, 0, 0}}, p2, lo, hi, cdb::Point(0, 0), pops2));
    EXPECT_EQ(p2, (std::vector<Idx3>{{10, 0, 0}}));
    EXPECT_EQ(pops2, 0);
    std::vector<Idx3> none, p3;
    EXPECT_FALSE(g.search(none, {{10, 0, 0}}, p3, lo, hi, cdb::Point(0, 0), pops2));

    Idx3 out;
    EXPECT_TRUE(g.mazeIdx({640, 640, 2}, out));
    EXPECT_EQ(out, (Idx3{1, 1, 2}));
    EXPECT_FALSE(g.mazeIdx({641, 640, 0}, out));
    EXPECT_FALSE(g.mazeIdx({640, 640, 3}, out));

    std::vector<uint8_t> bytes(4, 7);
    std::vector<uint64_t> touched{1, 3};
    // With the size unchanged just the touched indices are zeroed, so 7 stays at 0 and 2. The
    // later call with size 6 has nothing touched, yet resizes and clears the whole array.
    Grid::clearSet(bytes, touched, 4);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{7, 0, 7, 0}));
    EXPECT_TRUE(touched.empty());
    Grid::clearSet(bytes, touched, 6);
    EXPECT_EQ(bytes, std::vector<uint8_t>(6, 0));
}

} // namespace
