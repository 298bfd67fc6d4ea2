// Minimum-area patching: wire pieces grown at their ends (or beside them by
// a fat patch of two wires), via stacks grown by a wire through their point
// (or a fat patch) or joined to metal of their net close beside them, pieces
// that cannot reach the area counted as unpatched, growth kept inside the
// window and clear of other nets' metal, and the trace capped at 20 reports.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "judge_Regions.h"
#include "rtGrid3D.h"
#include "rtRoute3D.h"
#include "rt_child.h"
#include "rt_gridtech.h"
#include "rt_searchscene.h"

using cdb::Point;
using cdb::Rect;

namespace {

rtRoute3D::Options patchOptions(bool stacks)
{
    rtRoute3D::Options o;
    o.findTerminals = false;
    o.patchStacks = stacks;
    return o;
}

std::vector<Point> pts(std::initializer_list<Point> l) { return l; }

// The centre-line length of a point list.
int64_t lengthOf(const std::vector<Point>& points)
{
    int64_t n = 0;
    for (size_t i = 1; i < points.size(); ++i)
        n += std::abs(int64_t(points[i].x) - points[i - 1].x) + std::abs(int64_t(points[i].y) - points[i - 1].y);
    return n;
}

// A via stack through M2 at this point with no wire on M2: its two pads cover 50 x 70.
const Point stackAt(1500, 1500);

rtRoutedPath stackPath()
{
    rtRoutedPath path;
    path.vias = {{0, stackAt, 0}, {1, stackAt, 0}};
    return path;
}

} // namespace

// Wire pieces on M1 (horizontal): one end grown, the other when the first is
// blocked, both ends together, and pieces that stay short. A clear growth
// that still leaves the piece below the area is kept but counted unpatched.
TEST(rtRoute3DPatch, wirePieces)
{
    const struct {
        const char* name;
        int width;
        int64_t minArea;
        std::vector<Rect> obstacles, own;
        std::vector<Point> points;
        int patched, unpatched;
        std::vector<Point> want;
    } cases[] = {
        {"area already met", 40, 12000, {}, {}, pts({{1000, 500}, {1400, 500}}), 0, 0, pts({{1000, 500}, {1400, 500}})},
        {"last end grows", 40, 12000, {}, {}, pts({{1000, 500}, {1100, 500}}), 1, 0, pts({{1000, 500}, {1260, 500}})},
        {"last end blocked, first grows",
         40,
         12000,
         {Rect(1200, 480, 1300, 520)},
         {},
         pts({{1000, 500}, {1100, 500}}),
         1,
         0,
         pts({{840, 500}, {1100, 500}})},
        // Width 41 draws 40 of metal: the longest single growth falls short.
        {"both ends together", 41, 12300, {}, {}, pts({{1000, 500}, {1005, 500}}), 1, 0, pts({{996, 500}, {1264, 500}})},
        {"short growth kept, unpatched",
         41,
         12300,
         {},
         {Rect(999, 499, 1001, 501)},
         pts({{1000, 500}, {1005, 500}}),
         0,
         1,
         pts({{1000, 500}, {1264, 500}})},
        {"both ends in own shapes",
         40,
         12000,
         {},
         {Rect(990, 490, 1010, 510), Rect(1090, 490, 1110, 510)},
         pts({{1000, 500}, {1100, 500}}),
         0,
         1,
         pts({{1000, 500}, {1100, 500}})},
    };
    for (const auto& c : cases) {
        rtGridTech t;
        t.tech.m_layers[0].m_width = c.width;
        t.tech.m_layers[0].m_minArea = c.minArea;
        rtGrid3D grid(t.tech, Rect(0, 0, 3000, 3000), 0, 2, {}, 0, false, nullptr);
        for (const Rect& o : c.obstacles)
            grid.addMetalObstacle(0, o, false);
        rtRoute3D route(nullptr, t.tech, grid, "N", Point(0, 0), 0, Point(0, 0), 0, rtRoute3D::Costs(),
                        patchOptions(false));
        route.m_layerRects[0] = c.own;
        rtRoutedPath path;
        path.wires.push_back({0, c.points, 0, 0});
        path.wireLength = lengthOf(c.points);
        route.patchMinArea(path);
        EXPECT_EQ(path.patched, c.patched) << c.name;
        EXPECT_EQ(path.unpatched, c.unpatched) << c.name;
        ASSERT_EQ(path.wires.size(), 1u) << c.name;
        EXPECT_EQ(path.wires[0].points, c.want) << c.name;
        // A grown end lengthens the path.
        EXPECT_EQ(path.wireLength, lengthOf(c.want)) << c.name;
        EXPECT_TRUE(path.vias.empty() && path.points3.empty()) << c.name;
    }
}

// Via stacks on M2 (vertical, width 50, area 15000 = 300 lengths): a wire
// along the preferred direction, across it when that is blocked, a fat patch
// of two wires when only that fits, and nothing when boxed in.
TEST(rtRoute3DPatch, viaStacks)
{
    const std::vector<Rect> fatRoom{Rect(1200, 1630, 1800, 1680), Rect(1200, 1320, 1800, 1370),
                                    Rect(1320, 1200, 1370, 1800), Rect(1630, 1200, 1680, 1800)};
    const std::vector<Rect> boxedIn{Rect(1300, 1580, 1700, 1630), Rect(1300, 1370, 1700, 1420),
                                    Rect(1570, 1300, 1620, 1700), Rect(1380, 1300, 1430, 1700)};
    const struct {
        const char* name;
        std::vector<Rect> obstacles;
        bool stacks;
        int patched, unpatched;
        std::vector<std::vector<Point>> added;
    } cases[] = {
        {"free", {}, false, 1, 0, {pts({{1500, 1375}, {1500, 1625}})}},
        {"preferred direction blocked",
         {Rect(1300, 1600, 1700, 1650), Rect(1300, 1350, 1700, 1400)},
         false,
         1,
         0,
         // The pads stick out 10 above and below the wire: 230 long is enough.
         {pts({{1385, 1500}, {1615, 1500}})}},
        {"fat patch", fatRoom, true, 1, 0, {pts({{1500, 1448}, {1500, 1552}}), pts({{1548, 1448}, {1548, 1552}})}},
        {"fat patch not allowed", fatRoom, false, 0, 1, {}},
        {"boxed in", boxedIn, true, 0, 1, {}},
    };
    for (const auto& c : cases) {
        rtGridTech t;
        t.tech.m_layers[1].m_minArea = 15000;
        rtGrid3D grid(t.tech, Rect(0, 0, 3000, 3000), 0, 2, {}, 0, false, nullptr);
        for (const Rect& o : c.obstacles)
            grid.addMetalObstacle(1, o, false);
        rtRoute3D route(nullptr, t.tech, grid, "N", Point(0, 0), 0, Point(0, 0), 0, rtRoute3D::Costs(),
                        patchOptions(c.stacks));
        rtRoutedPath path = stackPath();
        route.patchMinArea(path);
        EXPECT_EQ(path.patched, c.patched) << c.name;
        EXPECT_EQ(path.unpatched, c.unpatched) << c.name;
        ASSERT_EQ(path.wires.size(), c.added.size()) << c.name;
        int64_t added = 0;
        for (size_t k = 0; k < c.added.size(); ++k) {
            EXPECT_EQ(path.wires[k].layer, 1) << c.name;
            EXPECT_EQ(path.wires[k].points, c.added[k]) << c.name;
            EXPECT_FALSE(path.wires[k].flushFirst || path.wires[k].flushLast) << c.name;
            added += lengthOf(c.added[k]);
        }
        // Patch wires count in the path's length.
        EXPECT_EQ(path.wireLength, added) << c.name;
    }
}

// A via stack on M2 (spacing 45; 60 for metal 100 wide over a run under
// 300) 20 from metal of its own net: a patch grown along that gap leaves a
// notch that the fill pass closes with a block as wide as both sides. A
// stack beside a wire of the net is joined to it across the gap over the
// run of its pads. Beside the end of such a wire, with another net's wire
// 50 from it (clear of the narrow wire, too near the 120 x 105 block that
// would close the gap of a patch grown past it), it grows away from it.
TEST(rtRoute3DPatch, stackBesideOwnMetal)
{
    const struct {
        const char* name;
        std::vector<Rect> own, obstacles;
        std::vector<Point> added;
    } cases[] = {
        {"wire alongside", {Rect(1405, 1000, 1455, 2000)}, {}, pts({{1467, 1490}, {1467, 1510}})},
        {"wire ahead on one side",
         {Rect(1405, 1540, 1455, 2000)},
         {Rect(1300, 1500, 1355, 2000)},
         pts({{1500, 1260}, {1500, 1500}})},
    };
    for (const auto& c : cases) {
        rtGridTech t;
        t.tech.m_layers[1].m_minArea = 15000;
        rtGrid3D grid(t.tech, Rect(0, 0, 3000, 3000), 0, 2, {}, 0, false, nullptr);
        grid.m_tables = true;
        for (const Rect& o : c.obstacles)
            grid.addMetalObstacle(1, o, false);
        rtRoute3D route(nullptr, t.tech, grid, "N", Point(0, 0), 0, Point(0, 0), 0, rtRoute3D::Costs(),
                        patchOptions(false));
        route.m_layerRects[1] = c.own;
        rtRoutedPath path = stackPath();
        route.patchMinArea(path);
        EXPECT_EQ(path.patched, 1) << c.name;
        EXPECT_EQ(path.unpatched, 0) << c.name;
        ASSERT_EQ(path.wires.size(), 1u) << c.name;
        EXPECT_EQ(path.wires[0].points, c.added) << c.name;
    }
}

// A short M1 wire with other nets' metal just past both ends: no growth
// along it fits, but two wires side by side beside it bring the piece to the
// area, clear of the obstacles; without the wide patch it stays short.
TEST(rtRoute3DPatch, wireBoxedInAtBothEndsTakesAFatPatch)
{
    const std::vector<Rect> obstacles{Rect(840, 440, 880, 560), Rect(1160, 440, 1200, 560)};
    for (const bool stacks : {true, false}) {
        rtGridTech t;
        t.tech.m_layers[0].m_minArea = 12000;
        rtGrid3D grid(t.tech, Rect(0, 0, 3000, 3000), 0, 2, {}, 0, false, nullptr);
        for (const Rect& o : obstacles)
            grid.addMetalObstacle(0, o, false);
        rtRoute3D route(nullptr, t.tech, grid, "N", Point(0, 0), 0, Point(0, 0), 0, rtRoute3D::Costs(),
                        patchOptions(stacks));
        rtRoutedPath path;
        path.wires.push_back({0, pts({{1000, 500}, {1100, 500}}), 0, 0});
        route.patchMinArea(path);
        EXPECT_EQ(path.patched, stacks ? 1 : 0) << stacks;
        EXPECT_EQ(path.unpatched, stacks ? 0 : 1) << stacks;
        ASSERT_EQ(path.wires.size(), stacks ? 3u : 1u) << stacks;
        std::vector<Rect> metal;
        for (const rtRoutedPath::Wire& w : path.wires) {
            ASSERT_EQ(w.points.size(), 2u);
            const Rect q = wireRect(t.tech.m_layers[0], w.points[0], w.points[1], false, false);
            metal.push_back(q);
            for (const Rect& o : obstacles)
                EXPECT_TRUE(q.x2 + 40 <= o.x1 || o.x2 + 40 <= q.x1 || q.y2 + 40 <= o.y1 || o.y2 + 40 <= q.y1)
                    << stacks << " wire " << q.x1 << "," << q.y1 << " " << q.x2 << "," << q.y2;
        }
        EXPECT_EQ(rtGrid3D::unionArea(metal) >= 12000, stacks);
    }
}

// Paths of random connections with minimum areas on every layer: after
// patching, every piece of connected metal reaches its layer's area or is
// counted unpatched, and every wire (grown or added) lies in the window and
// keeps the minimum spacing to every foreign obstacle, by brute force.
TEST(rtRoute3DPatch, routedPathsReachAreaOrCountUnpatched)
{
    int grown = 0, routed = 0;
    for (unsigned seed : {4u, 5u, 6u}) {
        Scene s(seed, 16);
        const int64_t lengths = 300;
        for (rtLayer& l : s.t.tech.m_layers)
            l.m_minArea = l.m_width * lengths;
        for (const Connection& c : s.connections) {
            rtRoutedPath before, path;
            {
                rtRoute3D::Options o = patchOptions(true);
                o.patchArea = false;
                rtRoute3D r(nullptr, s.t.tech, s.grid, "N", c.from, c.fromLayer, c.to, c.toLayer,
                            rtRoute3D::Costs(), o);
                if (!r.route(before))
                    continue;
            }
            rtRoute3D r(nullptr, s.t.tech, s.grid, "N", c.from, c.fromLayer, c.to, c.toLayer, rtRoute3D::Costs(),
                        patchOptions(true));
            ASSERT_TRUE(r.route(path));
            ++routed;
            grown += path.patched;
            // Every growth: a moved wire end or an added wire.
            ASSERT_GE(path.wires.size(), before.wires.size());
            auto growth = [&](int z, const Point& a, const Point& b) {
                if (a == b)
                    return;
                const int h = s.t.tech.m_layers[size_t(z)].m_width / 2;
                const Rect q(std::min(a.x, b.x) - h, std::min(a.y, b.y) - h, std::max(a.x, b.x) + h,
                             std::max(a.y, b.y) + h);
                const Rect& win = s.grid.m_window;
                EXPECT_TRUE(q.x1 >= win.x1 && q.x2 <= win.x2 && q.y1 >= win.y1 && q.y2 <= win.y2);
                EXPECT_FALSE(s.clashes(z, q)) << "growth on L" << z << " at " << q.x1 << "," << q.y1;
            };
            for (size_t k = 0; k < path.wires.size(); ++k) {
                const rtRoutedPath::Wire& w = path.wires[k];
                if (k < before.wires.size()) {
                    const rtRoutedPath::Wire& o = before.wires[k];
                    ASSERT_EQ(w.points.size(), o.points.size());
                    growth(w.layer, o.points.front(), w.points.front());
                    growth(w.layer, o.points.back(), w.points.back());
                } else {
                    growth(w.layer, w.points.front(), w.points.back());
                }
            }
            // Connected metal per layer, as an independent geometry library unites it.
            for (int z = 0; z <= 2; ++z) {
                const rtLayer& l = s.t.tech.m_layers[size_t(z)];
                std::vector<judge::Polygon> metal;
                auto add = [&](const Rect& q) {
                    metal.push_back({{{double(q.x1), double(q.y1)}, {double(q.x2), double(q.y1)},
                                      {double(q.x2), double(q.y2)}, {double(q.x1), double(q.y2)}},
                                     {}});
                };
                for (const rtRoutedPath::Wire& w : path.wires) {
                    if (w.layer != z)
                        continue;
                    for (size_t i = 0; i + 1 < w.points.size(); ++i) {
                        const Rect q = wireRect(l, w.points[i], w.points[i + 1], i == 0 && w.flushFirst,
                                                i + 2 == w.points.size() && w.flushLast);
                        add(q);
                    }
                }
                for (const rtRoutedPath::Via& v : path.vias) {
                    if (v.layer == z)
                        add(padAt(s.grid.m_viaBottoms[size_t(z)][size_t(v.variant)], v.at));
                    if (v.layer + 1 == z)
                        add(padAt(s.grid.m_viaTops[size_t(v.layer)][size_t(v.variant)], v.at));
                }
                int shortPieces = 0;
                for (const judge::Polygon& p : judge::unionOf(metal))
                    if (judge::area(p) < double(l.m_minArea))
                        ++shortPieces;
                EXPECT_LE(shortPieces, path.unpatched) << "L" << z;
            }
        }
    }
    EXPECT_GT(routed, 30);
    EXPECT_GT(grown, 10);
}

// Reports of unpatched via stacks from eight threads at once; runs only as
// a child with ZEVOZEDAR_DR_PATCHDEBUG set.
TEST(rtRoute3DPatchChild, trace)
{
    if (!std::getenv("ZEVOZEDAR_DR_PATCHDEBUG"))
        GTEST_SKIP() << "runs as a child of rtRoute3DPatch.traceCappedAtTwenty";
    rtGridTech t;
    t.tech.m_layers[1].m_minArea = 15000;
    rtGrid3D grid(t.tech, Rect(0, 0, 3000, 3000), 0, 2, {}, 0, false, nullptr);
    for (const Rect& o : {Rect(1300, 1580, 1700, 1630), Rect(1300, 1370, 1700, 1420), Rect(1570, 1300, 1620, 1700),
                          Rect(1380, 1300, 1430, 1700)})
        grid.addMetalObstacle(1, o, false);
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w)
        workers.emplace_back([&] {
            rtRoute3D route(nullptr, t.tech, grid, "N", Point(0, 0), 0, Point(0, 0), 0, rtRoute3D::Costs(),
                            patchOptions(false));
            for (int k = 0; k < 5; ++k) {
                rtRoutedPath path = stackPath();
                route.patchMinArea(path);
                EXPECT_EQ(path.unpatched, 1);
            }
        });
    for (std::thread& th : workers)
        th.join();
}

// With ZEVOZEDAR_DR_PATCHDEBUG an unpatched via stack is reported with its
// piece, vias, tries and nearby obstacles; 40 failures give 20 reports.
TEST(rtRoute3DPatch, traceCappedAtTwenty)
{
    char dir[] = "/tmp/rtPatchTraceXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string err = std::string(dir) + "/err.txt";
    ASSERT_EQ(runChild("ZEVOZEDAR_DR_PATCHDEBUG=1", "rtRoute3DPatchChild.trace", err), 0);
    std::ifstream in(err);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    size_t reports = 0;
    for (size_t at = s.find("  PATCHFAIL "); at != std::string::npos; at = s.find("  PATCHFAIL ", at + 1))
        ++reports;
    EXPECT_EQ(reports, 20u) << s.substr(0, 2000);
    const std::string head = "  PATCHFAIL N z1 at 1500,1500, piece 1480,1470 1520,1530 1475,1465 1525,1535 (area 3500 "
                             "of 15000), window 0,0 3000,3000\n    vias here: cut0/v0 cut1/v0; \n      try ";
    EXPECT_NE(s.find(head), std::string::npos) << s.substr(0, 2000);
    EXPECT_NE(s.find(": too close to an obstacle\n"), std::string::npos);
    EXPECT_NE(s.find("    near (relative to it):\n        obstacle "), std::string::npos);
    EXPECT_NE(s.find("        obstacle 70,-200 120,200\n"), std::string::npos);
    std::remove(err.c_str());
    rmdir(dir);
}

// A minimum area far beyond what the window holds: no growth can reach it,
// so the pieces stay as they are and count unpatched. The areas are chosen
// so that a growth of the full reach, taken modulo 2^32, would land back
// inside the window (an end pulled backwards, a stray wire).
TEST(rtRoute3DPatch, areaBeyondTheWindowLeavesPiecesAlone)
{
    const int64_t wrap = int64_t(1) << 32;
    rtGridTech t;
    // M1, width 40: reach 2^32 - 600 from x 1100 would wrap to x 500.
    t.tech.m_layers[0].m_width = 40;
    t.tech.m_layers[0].m_minArea = 40 * (wrap - 560);
    // M2, width 50: reach 2^32 - 1000 from y 1500 would wrap to y 500.
    t.tech.m_layers[1].m_minArea = 50 * (wrap - 950);
    rtGrid3D grid(t.tech, Rect(0, 0, 3000, 3000), 0, 2, {}, 0, false, nullptr);
    rtRoute3D route(nullptr, t.tech, grid, "N", Point(0, 0), 0, Point(0, 0), 0, rtRoute3D::Costs(),
                    patchOptions(false));
    rtRoutedPath path = stackPath();
    path.wires.push_back({0, pts({{1000, 500}, {1100, 500}}), 0, 0});
    route.patchMinArea(path);
    EXPECT_EQ(path.patched, 0);
    // The wire and the stack on M1, the stack on M2.
    EXPECT_EQ(path.unpatched, 3);
    ASSERT_EQ(path.wires.size(), 1u);
    EXPECT_EQ(path.wires[0].points, pts({{1000, 500}, {1100, 500}}));
}
