#include "geom_Boolean.h"
#include "geom_CheckEdges.h"
#include "geom_Parallel.h"
#include "geom_PolygonReporter.h"
#include "geom_Attribution.h"
#include "geom_Deliver.h"
#include "geom_TiledGroup.h"
#include "geom_Octilinear.h"
#include "prism_checkSupport.h"
#include "prism_support.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

using namespace prism_test;

namespace {

double perimeter(const judge::MultiPolygon& m)
{
    double s = 0;
    for (const auto& p : m) {
        s += judge::perimeter(p);
    }
    return s;
}

double areaOf(const std::vector<Poly>& polys)
{
    return judge::area(toJudge(polys));
}

struct Operation {
    const char* name;
    std::function<void(geom_Boolean&, const geom_EdgeLayer&, const geom_EdgeLayer&, Capture&)> run;
    std::function<judge::MultiPolygon(const judge::MultiPolygon&, const judge::MultiPolygon&)> expect;
};

const std::vector<Operation>& operations()
{
    static const std::vector<Operation> ops = {
        {"Merge", [](geom_Boolean& e, const geom_EdgeLayer& a, const geom_EdgeLayer&, Capture& c) { e.Merge(&a, &c, true); },
         [](const judge::MultiPolygon& a, const judge::MultiPolygon&) { return a; }},
        {"UnionStrips", [](geom_Boolean& e, const geom_EdgeLayer& a, const geom_EdgeLayer& b, Capture& c) { e.UnionStrips(&a, &b, &c); },
         judge::unite},
        {"IntersectStrips", [](geom_Boolean& e, const geom_EdgeLayer& a, const geom_EdgeLayer& b, Capture& c) { e.IntersectStrips(&a, &b, &c); },
         judge::intersection},
        {"Subtract", [](geom_Boolean& e, const geom_EdgeLayer& a, const geom_EdgeLayer& b, Capture& c) { e.Subtract(&a, &b, &c, true, false); },
         judge::difference},
        {"Xor", [](geom_Boolean& e, const geom_EdgeLayer& a, const geom_EdgeLayer& b, Capture& c) { e.Xor(&a, &b, &c, true); },
         judge::symDifference},
        {"Intersect(a, b)", [](geom_Boolean& e, const geom_EdgeLayer& a, const geom_EdgeLayer& b, Capture& c) { e.Intersect(&a, &b, &c); },
         judge::intersection},
    };
    return ops;
}

} // namespace

// Areas of every result against Boost.Geometry on random layouts with holes:
// exact for axis-parallel and 45-degree layouts, within a unit band along
// the perimeter for any angle (the engine works on the integer lattice).
TEST(geom_Boolean, RandomLayoutsMatchBoostGeometry)
{
    geom_Boolean::setCheckThreads(1);
    for (Kind kind : {Kind::manhattan, Kind::diagonal, Kind::any}) {
        for (int seed = 0; seed < 1000; ++seed) {
            std::mt19937 rng(seed * 7 + int(kind));
            geom_EdgeLayer a, b;
            randomLayout(a, rng, kind, 6, 120, 0);
            randomLayout(b, rng, kind, 5, 120, 100);
            judge::MultiPolygon ja = regionOf(a), jb = regionOf(b);
            geom_Boolean engine;
            for (const auto& op : operations()) {
                Capture got;
                op.run(engine, a, b, got);
                judge::MultiPolygon want = op.expect(ja, jb);
                double tolerance = kind == Kind::any ? perimeter(want) + perimeter(toJudge(got.polys)) + 1 : 1e-6;
                ASSERT_NEAR(areaOf(got.polys), judge::area(want), tolerance)
                    << op.name << " kind " << int(kind) << " seed " << seed;
                ASSERT_EQ(canonicalFault(got.polys), "") << op.name << " kind " << int(kind) << " seed " << seed;
            }
        }
    }
}

namespace {

constexpr int kGrid = 26;

std::vector<Poly> run(const std::function<void(geom_Boolean&, Capture&)>& op)
{
    geom_Boolean engine;
    Capture c;
    op(engine, c);
    EXPECT_EQ(canonicalFault(c.polys), "");
    return c.polys;
}

// Cells each part covers, per part, for the expected ids.
std::vector<Raster> partRasters(const geom_EdgeLayer& layer, int offset)
{
    std::vector<Raster> out;
    for (const auto& p : partsOf(layer))
        out.push_back(rasterOf({p}, kGrid + 2 * offset, offset));
    return out;
}

Raster combineCells(const Raster& a, const Raster& b, char (*f)(char, char))
{
    Raster r(a.n);
    for (std::size_t i = 0; i < r.cells.size(); ++i)
        r.cells[i] = f(a.cells[i], b.cells[i]);
    return r;
}

// Grows (d > 0) or shrinks cells by a box of half-sizes dx, dy.
Raster sized(const Raster& in, int dx, int dy, bool grow)
{
    Raster out(in.n);
    for (int y = 0; y < in.n; ++y)
        for (int x = 0; x < in.n; ++x) {
            bool any = false, all = true;
            for (int v = -dy; v <= dy; ++v)
                for (int u = -dx; u <= dx; ++u) {
                    int px = x + u, py = y + v;
                    bool c = px >= 0 && py >= 0 && px < in.n && py < in.n && in.at(px, py);
                    any |= c;
                    all &= c;
                }
            out.at(x, y) = grow ? any : all;
        }
    return out;
}

// The polygon carries the smallest id among its contributors and that
// part's net, else the first named one's.
void expectChosen(const Poly& poly, const std::map<int, geom_Net*>& contributors)
{
    ASSERT_FALSE(contributors.empty());
    EXPECT_EQ(poly.id, contributors.begin()->first);
    geom_Net* want = contributors.begin()->second;
    for (auto it = contributors.begin(); !want && it != contributors.end(); ++it)
        want = it->second;
    EXPECT_EQ(poly.net, want) << "polygon id " << poly.id;
}

// Ids and nets: the parts with a cell in a result polygon contribute; the
// polygon carries the smallest id and its net, else the first named one.
void expectIdsByCells(const std::vector<Poly>& result, const geom_EdgeLayer& from, int n, int margin)
{
    std::vector<Poly> parts = partsOf(from);
    std::vector<Raster> pr;
    for (const auto& p : parts)
        pr.push_back(rasterOf({p}, n, margin));
    for (const auto& poly : result) {
        Raster pc = rasterOf({poly}, n, margin);
        std::map<int, geom_Net*> contributors;
        for (std::size_t k = 0; k < parts.size(); ++k)
            for (std::size_t i = 0; i < pc.cells.size(); ++i)
                if (pc.cells[i] && pr[k].cells[i]) {
                    contributors.emplace(parts[k].id, parts[k].net);
                    break;
                }
        expectChosen(poly, contributors);
    }
}

} // namespace

// On a small lattice every axis-parallel result equals a brute force over
// unit cells, and every polygon carries the smallest id among the parts
// with a cell in it, and that part's net or else the first named one's.
TEST(geom_Boolean, AxisParallelResultsEqualRasterBruteForce)
{
    const int margin = 4, n = kGrid + 2 * margin;
    for (int seed = 0; seed < 300; ++seed) {
        std::mt19937 rng(seed);
        geom_EdgeLayer a, b;
        randomLayout(a, rng, Kind::manhattan, 5, kGrid, 0);
        randomLayout(b, rng, Kind::manhattan, 4, kGrid, 10);
        std::vector<geom_Net*> nets;
        for (const auto& part : a.parts())
            if (part.id % 2 == 1) {
                nets.push_back(new geom_Net(part.id));
                nets.back()->setName(("n" + std::to_string(part.id)).c_str());
                a.addPartToNet(part.id, nets.back());
            }
        Raster ra = rasterOf(partsOf(a), n, margin), rb = rasterOf(partsOf(b), n, margin);
        auto cells = [&](const std::vector<Poly>& polys) { return rasterOf(polys, n, margin); };
        SCOPED_TRACE("seed " + std::to_string(seed));

        auto merged = run([&](geom_Boolean& e, Capture& c) { e.Merge(&a, &c, true); });
        EXPECT_TRUE(cells(merged) == ra);
        EXPECT_TRUE(cells(run([&](geom_Boolean& e, Capture& c) { e.UnionStrips(&a, &b, &c); })) ==
                    combineCells(ra, rb, [](char p, char q) -> char { return p || q; }));
        EXPECT_TRUE(cells(run([&](geom_Boolean& e, Capture& c) { e.IntersectStrips(&a, &b, &c); })) ==
                    combineCells(ra, rb, [](char p, char q) -> char { return p && q; }));
        auto diff = run([&](geom_Boolean& e, Capture& c) { e.Subtract(&a, &b, &c, true, false); });
        EXPECT_TRUE(cells(diff) == combineCells(ra, rb, [](char p, char q) -> char { return p && !q; }));
        EXPECT_TRUE(cells(run([&](geom_Boolean& e, Capture& c) { e.Xor(&a, &b, &c, true); })) ==
                    combineCells(ra, rb, [](char p, char q) -> char { return p != q; }));

        // Where two parts of a overlap.
        std::vector<Raster> pa = partRasters(a, margin);
        Raster twice(n);
        for (std::size_t i = 0; i < twice.cells.size(); ++i) {
            int k = 0;
            for (const auto& r : pa)
                k += r.cells[i];
            twice.cells[i] = k >= 2;
        }
        EXPECT_TRUE(cells(run([&](geom_Boolean& e, Capture& c) { e.Intersect(&a, &c, true); })) == twice);

        for (int d : {1, 2, 3}) {
            for (long long mods : {0LL, 0x8LL, 0x4LL}) {
                int dx = mods == 0x4 ? 0 : d, dy = mods == 0x8 ? 0 : d;
                EXPECT_TRUE(cells(run([&](geom_Boolean& e, Capture& c) { e.Sizing(&a, d, &c, mods, false, true); })) ==
                            sized(ra, dx, dy, true))
                    << "grow " << d << " mods " << mods;
                EXPECT_TRUE(cells(run([&](geom_Boolean& e, Capture& c) { e.Sizing(&a, -d, &c, mods, false, true); })) ==
                            sized(ra, dx, dy, false))
                    << "shrink " << d << " mods " << mods;
            }
        }

        expectIdsByCells(merged, a, n, margin);
        expectIdsByCells(diff, a, n, margin);
        a.nets.clear();
        geom_Net::collect();
    }
}

// Rings as rule decks and spill files hand them over: self-crossing rings
// fill by non-zero winding, repeated points and zero-length edges change
// nothing, degenerate rings cover nothing.
TEST(geom_Boolean, SelfCrossingAndDegenerateRings)
{
    struct Case {
        const char* name;
        std::vector<Ring> rings; // one part each
        double area;
        std::size_t polygons;
    };
    const std::vector<Case> cases = {
        {"bow-tie, both lobes", {{{0, 0}, {40, 40}, {0, 40}, {40, 0}}}, 800, 2},
        {"slanted bow-tie", {{{0, 0}, {10, 0}, {0, 10}, {10, 10}}}, 50, 2},
        {"axis-parallel figure eight",
         {{{0, 0}, {20, 0}, {20, 20}, {10, 20}, {10, 10}, {30, 10}, {30, 30}, {0, 30}}},
         // winding 1 on 20x20 + 20x20 - overlap counted once... every covered cell once
         0, 0},
        {"repeated points and a zero-length edge", {{{0, 0}, {0, 0}, {10, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}}, 100, 1},
        {"clockwise square", {{{0, 0}, {0, 10}, {10, 10}, {10, 0}}}, 100, 1},
        {"collinear ring", {{{0, 0}, {5, 0}, {10, 0}}}, 0, 0},
        {"two-point ring", {{{0, 0}, {5, 5}}}, 0, 0},
        {"spike", {{{0, 0}, {10, 0}, {10, 10}, {10, 20}, {10, 10}, {0, 10}}}, 100, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        geom_EdgeLayer layer;
        for (std::size_t i = 0; i < c.rings.size(); ++i)
            addPart(layer, int(i), c.rings[i], {});
        Capture got;
        geom_Boolean().Merge(&layer, &got, true);
        EXPECT_EQ(canonicalFault(got.polys), "");
        if (std::strcmp(c.name, "axis-parallel figure eight") == 0) {
            // Judge by raster: every cell with a non-zero winding number.
            Raster want(40);
            for (int y = 0; y < 40; ++y)
                for (int x = 0; x < 40; ++x)
                    want.at(x, y) = winding(c.rings[0], x + 0.5, y + 0.5) != 0;
            EXPECT_TRUE(rasterOf(got.polys, 40) == want);
            continue;
        }
        EXPECT_DOUBLE_EQ(areaOf(got.polys), c.area);
        EXPECT_EQ(got.polys.size(), c.polygons);
    }
}

// Parts whose area falls apart (a hole cutting across, a ring through one
// vertex twice) give area and their id to every piece; holes outside their
// ring or over each other take nothing from other parts.
TEST(geom_Boolean, PartsInPiecesAndStrayHoles)
{
    struct PartSpec {
        int id;
        Ring outer;
        std::vector<Ring> holes;
    };
    struct Case {
        const char* name;
        std::vector<PartSpec> parts;
    };
    const std::vector<Case> cases = {
        {"hole cuts the part in two",
         {{7, {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{{4, 0}, {6, 0}, {6, 10}, {4, 10}}}},
          {9, {{8, 2}, {14, 2}, {14, 6}, {8, 6}}, {}}}},
        {"ring through one vertex twice",
         {{5, {{0, 0}, {10, 0}, {10, 10}, {20, 10}, {20, 20}, {10, 20}, {10, 10}, {0, 10}}, {}},
          {6, {{15, 15}, {25, 15}, {25, 25}, {15, 25}}, {}}}},
        {"hole outside its ring",
         {{1, {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{{20, 0}, {30, 0}, {30, 10}, {20, 10}}}},
          {2, {{20, 0}, {30, 0}, {30, 10}, {20, 10}}, {}}}},
        {"holes over each other with an island",
         {{1, {{0, 0}, {30, 0}, {30, 30}, {0, 30}}, {{{3, 3}, {15, 3}, {15, 15}, {3, 15}}, {{9, 9}, {21, 9}, {21, 21}, {9, 21}}}},
          {2, {{10, 10}, {14, 10}, {14, 14}, {10, 14}}, {}}}},
        {"slanted part with a hole outside it",
         {{1, {{0, 0}, {20, 0}, {0, 20}}, {{{24, 0}, {34, 0}, {34, 10}, {24, 10}}}},
          {2, {{24, 0}, {34, 0}, {34, 10}, {24, 10}}, {}}}},
    };
    const int margin = 4, n = 40 + 2 * margin;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        geom_EdgeLayer a, none;
        for (const auto& p : c.parts)
            addPart(a, p.id, p.outer, p.holes);
        Raster want = rasterOf(partsOf(a), n, margin);
        auto merged = run([&](geom_Boolean& e, Capture& got) { e.Merge(&a, &got, true); });
        EXPECT_TRUE(rasterOf(merged, n, margin) == want);
        expectIdsByCells(merged, a, n, margin);
        auto united = run([&](geom_Boolean& e, Capture& got) { e.UnionStrips(&a, &none, &got); });
        EXPECT_TRUE(rasterOf(united, n, margin) == want);
        expectIdsByCells(united, a, n, margin);
        auto grown = run([&](geom_Boolean& e, Capture& got) { e.Sizing(&a, 1, &got, 0, false, true); });
        expectIdsByCells(grown, a, n, margin);
        // Each trapezoid (slab order) takes the id of the merged polygon it lies in.
        Capture traps;
        geom_Boolean().Traplize(&a, &traps, true);
        for (const auto& t : traps.polys) {
            Raster tc = rasterOf({t}, n, margin);
            for (const auto& m : merged) {
                Raster mc = rasterOf({m}, n, margin);
                for (std::size_t i = 0; i < tc.cells.size(); ++i)
                    if (tc.cells[i] && mc.cells[i]) {
                        EXPECT_EQ(t.id, m.id);
                        break;
                    }
            }
        }
    }
}

// Axis-parallel results find the parts they hold by one sweep, slanted ones
// by a ray per part: a far slanted decoy sends the same layout down the
// other path, and every polygon must keep its id and net. Layouts hold
// holes, parts inside holes, parts touching at corners and along edges, and
// parts whose inner point lies on an edge's x.
TEST(geom_Boolean, SweepAndRayFindTheSameParts)
{
    for (int seed = 0; seed < 200; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        geom_EdgeLayer a;
        randomLayout(a, rng, Kind::manhattan, 10, 80, 0);
        std::uniform_int_distribution<int> coord(0, 40), size(1, 12);
        int id = 100;
        for (const auto& part : partsOf(a))
            for (const auto& h : part.holes) {
                // An island inside the hole, touching it or not.
                int x1 = std::min(h[0].x, h[2].x), y1 = std::min(h[0].y, h[2].y);
                int x2 = std::max(h[0].x, h[2].x), y2 = std::max(h[0].y, h[2].y);
                int gap = int(rng() % 2);
                if (x2 - x1 > 2 * gap + 1 && y2 - y1 > 2 * gap + 1)
                    a.AddRect(x1 + gap, y1 + gap, x2 - gap, y1 + gap + 1 + int(rng() % (y2 - y1 - 2 * gap - 1 + 1)), id++);
            }
        for (int k = 0; k < 6; ++k) {
            // Corner and edge contacts: a box and its neighbour.
            int x = coord(rng), y = coord(rng), w = size(rng), h = size(rng);
            a.AddRect(x, y, x + w, y + h, id++);
            if (rng() % 2)
                a.AddRect(x + w, y + h, x + w + size(rng), y + h + size(rng), id++);
            else
                a.AddRect(x + w, y, x + w + size(rng), y + h, id++);
        }
        geom_Net* net = new geom_Net(1);
        net->setName("n");
        a.addPartToNet(a.parts()[seed % a.parts().size()].id, net);
        Capture sweep;
        geom_Boolean().Merge(&a, &sweep, true);
        addPart(a, 1000000, {{5000, 5000}, {5010, 5000}, {5000, 5007}}, {});
        Capture ray;
        geom_Boolean().Merge(&a, &ray, true);
        ASSERT_EQ(ray.polys.size(), sweep.polys.size() + 1);
        for (std::size_t i = 0; i < sweep.polys.size(); ++i) {
            EXPECT_TRUE(std::equal(sweep.polys[i].outer.begin(), sweep.polys[i].outer.end(), ray.polys[i].outer.begin(),
                                   ray.polys[i].outer.end(),
                                   [](const geom_Point& p, const geom_Point& q) { return p.x == q.x && p.y == q.y; }));
            EXPECT_EQ(sweep.polys[i].id, ray.polys[i].id) << "polygon " << i;
            EXPECT_EQ(sweep.polys[i].net, ray.polys[i].net) << "polygon " << i;
        }
        expectIdsByCells(sweep.polys, a, 100, 0);
        a.nets.clear();
        geom_Net::collect();
    }
}

// Trapezoids rebuild the merged input exactly, overlap nowhere, have 3 or 4
// points with two sides parallel to the axis asked for, come in slab order,
// and carry the id of the merged polygon they lie in.
TEST(geom_Boolean, TrapezoidsRebuildTheInput)
{
    for (Kind kind : {Kind::manhattan, Kind::diagonal, Kind::any})
        for (int seed = 0; seed < 200; ++seed)
            for (bool horizontal : {true, false}) {
                SCOPED_TRACE("kind " + std::to_string(int(kind)) + " seed " + std::to_string(seed) +
                             (horizontal ? " horizontal" : " vertical"));
                std::mt19937 rng(seed);
                geom_EdgeLayer a;
                randomLayout(a, rng, kind, 6, 100, 0);
                geom_Boolean engine;
                Capture merged, traps;
                engine.Merge(&a, &merged, true);
                engine.Traplize(&a, &traps, horizontal);
                double sum = 0;
                int lastSlab = INT_MIN;
                for (const auto& t : traps.polys) {
                    ASSERT_TRUE(t.holes.empty());
                    ASSERT_TRUE(t.outer.size() == 3 || t.outer.size() == 4);
                    int parallel = 0, slab = INT_MAX;
                    for (std::size_t i = 0; i < t.outer.size(); ++i) {
                        const auto& p = t.outer[i];
                        const auto& q = t.outer[(i + 1) % t.outer.size()];
                        parallel += horizontal ? p.y == q.y : p.x == q.x;
                        slab = std::min(slab, horizontal ? p.y : p.x);
                    }
                    EXPECT_GE(parallel, t.outer.size() == 4 ? 2 : 1);
                    EXPECT_GE(slab, lastSlab);
                    lastSlab = slab;
                    sum += areaOf({t});
                    // The id of the merged polygon holding the trapezoid.
                    double qx = 0, qy = 0;
                    for (const auto& p : t.outer)
                        qx += p.x, qy += p.y;
                    qx /= t.outer.size(), qy /= t.outer.size();
                    for (const auto& m : merged.polys) {
                        if (covers(m, qx, qy)) {
                            EXPECT_EQ(t.id, m.id);
                        }
                    }
                }
                double want = areaOf(merged.polys);
                double tolerance = kind == Kind::any ? perimeter(toJudge(merged.polys)) + 1 : 1e-6;
                EXPECT_NEAR(sum, want, tolerance);
                EXPECT_NEAR(judge::area(judge::unionOf(toJudge(traps.polys))), sum, tolerance);
            }
}

namespace {

struct Log : geom_PartitionReporter, geom_SelectionReporter {
    std::ostringstream text;
    void operator()(const int* x, const int* y, const int* parts, unsigned n, bool hole, geom_Net* net) override
    {
        text << "R" << parts[0] << (hole ? "h" : "o") << (net ? net->name : "-");
        for (unsigned i = 0; i < n; ++i)
            text << ' ' << x[i] << ',' << y[i];
        text << '\n';
    }
    void operator()(unsigned a, unsigned b) override { text << "P" << a << ',' << b << '\n'; }
};

std::string logAll(const geom_EdgeLayer& a, const geom_EdgeLayer& b)
{
    geom_Boolean engine;
    Log log;
    engine.Merge(&a, &log, true);
    engine.UnionStrips(&a, &b, &log);
    engine.Subtract(&a, &b, &log, true, false);
    engine.Intersect(&a, &log, true);
    engine.Sizing(&a, -3, &log, 0, false, true);
    engine.Traplize(&a, &log, true);
    engine.SelectAndMark(&a, &b, static_cast<geom_SelectionReporter*>(&log), 0x5f);
    engine.SelectAndUnion(&a, &b, &log);
    return log.text.str();
}

} // namespace

TEST(geom_Boolean, CallbacksAreTheSameForOneAndEightThreads)
{
    std::mt19937 rng(5);
    geom_EdgeLayer a, b;
    randomLayout(a, rng, Kind::diagonal, 150, 1000, 0);
    randomLayout(b, rng, Kind::manhattan, 120, 1000, 1000);
    geom_Net* net = new geom_Net(1);
    net->setName("VDD");
    a.addPartToNet(a.parts()[3].id, net);
    geom_Boolean::setCheckThreads(1);
    std::string one = logAll(a, b);
    geom_Boolean::setCheckThreads(8);
    std::string eight = logAll(a, b);
    geom_Boolean::setCheckThreads(1);
    EXPECT_GT(one.size(), 1000u);
    EXPECT_EQ(one, eight);
    a.nets.clear();
    geom_Net::collect();
}

// Layers large enough that every step runs on the threads (grouping the
// parts, making the polygons of a region-form layer, the edges and boxes of
// a check, gathering the pairs): 3 and 8 threads give what 1 gives. A check
// layer kept between two checks of one content gives the pairs a fresh one
// gives; a region-form layer out of order only across a stretch of the
// order test is still put in order.
TEST(geom_Boolean, LargeLayersGiveTheSameOnAnyThreadCount)
{
    for (Kind kind : {Kind::manhattan, Kind::diagonal}) {
        SCOPED_TRACE(int(kind));
        std::mt19937 rng(23 + int(kind));
        // 1000 tiles of 10 random parts each, side by side (parts meet
        // across tiles too).
        geom_EdgeLayer raw;
        for (int t = 0; t < 1000; ++t) {
            geom_EdgeLayer tile;
            randomLayout(tile, rng, kind, 10, 600, t * 10);
            const int dx = (t % 50) * 600, dy = (t / 50) * 600;
            for (const auto& r : tile.rings()) {
                raw.StartPoly(r.part);
                for (unsigned i = r.first; i <= r.last; ++i)
                    raw.AddPoint(tile.x[i] + dx, tile.y[i] + dy);
            }
        }
        geom_Boolean engine;
        geom_Boolean::setCheckThreads(1);
        geom_PolygonReporter collector(-1, true, 0, false);
        engine.Merge(&raw, &collector, true);
        std::unique_ptr<geom_EdgeLayer> merged(collector.getBaseLayer());
        ASSERT_GT(merged->parts().size(), 5000u);
        auto checks = [&](geom_EdgeLayer& layer, unsigned long long tag) {
            layer.contentTag = tag;
            PairLog pairs;
            engine.Space(&layer, 16, 0, nullptr, &pairs);
            engine.Width(&layer, 10, 0, nullptr, &pairs);
            engine.Notch(&layer, 10, 0, &pairs);
            engine.Space(&layer, 16, 0x8, nullptr, &pairs); // horizontal edges only
            geom_Boolean::dropKeptCheckLayer();
            return pairs.text();
        };
        auto run = [&] {
            Log log;
            engine.Merge(&raw, &log, true);
            merged->regionForm = true;
            engine.Merge(merged.get(), &log, true);
            return log.text.str() + checks(*merged, 0) + checks(*merged, 77) + checks(raw, 0);
        };
        const std::string one = run();
        EXPECT_GT(one.size(), 100000u);
        for (int threads : {3, 8}) {
            if (kind == Kind::diagonal && threads == 3)
                continue;
            geom_Boolean::setCheckThreads(threads);
            EXPECT_EQ(run(), one) << threads << " threads";
        }
        // Kept and fresh check layers give the same pairs.
        const std::string fresh = checks(*merged, 0);
        EXPECT_EQ(checks(*merged, 78), fresh);
        // Two parts swapped at the boundary of the order test's stretches.
        geom_EdgeLayer swapped;
        const auto& parts = merged->parts();
        ASSERT_GT(parts.size(), 4200u);
        std::vector<std::size_t> order(parts.size());
        std::iota(order.begin(), order.end(), std::size_t(0));
        std::swap(order[4095], order[4096]);
        for (std::size_t k : order)
            for (unsigned ri = parts[k].firstRing; ri <= parts[k].lastRing; ++ri) {
                const auto& r = merged->rings()[ri];
                swapped.StartPoly(parts[k].id);
                for (unsigned i = r.first; i <= r.last; ++i)
                    swapped.AddPoint(merged->x[i], merged->y[i]);
            }
        swapped.regionForm = true;
        Log inOrder, fromSwapped;
        engine.Merge(merged.get(), &inOrder, true);
        engine.Merge(&swapped, &fromSwapped, true);
        EXPECT_EQ(fromSwapped.text.str(), inOrder.text.str());
        geom_Boolean::setCheckThreads(1);
    }
}

// A point added to a layer's open ring after a check changes its content: the
// next check must not take the edges kept for the content before.
TEST(geom_Boolean, PointsAddedAfterACheckAreSeen)
{
    auto build = [](geom_EdgeLayer& layer, bool closed) {
        layer.AddRect(0, 0, 100, 100, 0);
        layer.StartPoly(1);
        layer.AddPoint(150, 0);
        layer.AddPoint(250, 0);
        layer.AddPoint(250, 100);
        if (closed)
            layer.AddPoint(150, 100);
    };
    geom_Boolean engine;
    auto spaces = [&](const geom_EdgeLayer& layer) {
        PairLog pairs;
        engine.Space(&layer, 60, 0, nullptr, &pairs);
        return pairs.text();
    };
    geom_EdgeLayer grown, whole;
    build(grown, false);
    grown.contentTag = 91; // as a load from a stored file gives it
    const std::string before = spaces(grown);
    grown.AddPoint(150, 100);
    build(whole, true);
    const std::string expected = spaces(whole);
    ASSERT_NE(expected, before);
    EXPECT_EQ(spaces(grown), expected);
    geom_Boolean::dropKeptCheckLayer();
}

// A stand-in is checked through the kept edges of its content only: a check
// that needs more than those, or comes after they were dropped, fails
// instead of finding no pairs.
TEST(geom_Boolean, StandInsAreCheckedThroughTheKeptEdgesOnly)
{
    geom_Boolean engine;
    geom_EdgeLayer layer;
    layer.AddRect(0, 0, 100, 100, 0);
    layer.AddRect(150, 0, 250, 100, 1);
    EXPECT_FALSE(geom_Boolean::keepCheckLayer(&layer)); // no content tag
    layer.contentTag = 93;
    PairLog fresh, kept, more;
    engine.Space(&layer, 60, 0, nullptr, &fresh);
    ASSERT_EQ(fresh.pairs.size(), 1u);
    geom_Boolean::dropKeptCheckLayer();
    ASSERT_TRUE(geom_Boolean::keepCheckLayer(&layer));
    layer.standIn(93, false);
    EXPECT_TRUE(geom_Boolean::keepsCheckLayerOf(93, false));
    EXPECT_FALSE(geom_Boolean::keepsCheckLayerOf(93, true));
    engine.Space(&layer, 60, 0, nullptr, &kept);
    EXPECT_EQ(kept.text(), fresh.text());
    EXPECT_THROW(engine.Space(&layer, 60, 0x4, nullptr, &more), std::logic_error); // vertical edges only
    geom_Boolean::dropKeptCheckLayer();
    EXPECT_THROW(engine.Width(&layer, 60, 0, nullptr, &more), std::logic_error);
}

// The checks of two layers read both through kept edges, each kept beside
// the other: on two stand-ins they find what fresh layers give, on 1 and 8
// threads; building a third layer's edges drops both, and a check with
// modifiers still needs the layers themselves.
TEST(geom_Boolean, TwoLayerChecksReadKeptEdgesOfBothLayers)
{
    geom_Boolean engine;
    for (Kind kind : {Kind::manhattan, Kind::diagonal})
        for (int threads : {1, 8}) {
            SCOPED_TRACE("kind " + std::to_string(int(kind)) + " threads " + std::to_string(threads));
            geom_Boolean::setCheckThreads(threads);
            std::mt19937 rng(7 + int(kind));
            auto fill = [&](geom_EdgeLayer& a, geom_EdgeLayer& b) {
                std::mt19937 same = rng;
                randomLayout(a, same, kind, 60, 600, 0);
                randomLayout(b, same, kind, 50, 600, 100);
            };
            geom_EdgeLayer a, b, third;
            fill(a, b);
            third.AddRect(0, 0, 10, 10, 0);
            auto checks = [&](const geom_EdgeLayer& x, const geom_EdgeLayer& y) {
                PairLog space, overlap, enclose;
                engine.Space2(&x, &y, 25, 0, nullptr, nullptr, &space);
                engine.Overlap(&x, &y, 25, 0, &overlap);
                engine.Enclose(&y, &x, 25, 0, nullptr, nullptr, &enclose);
                return space.text() + "|" + overlap.text() + "|" + enclose.text();
            };
            geom_Boolean::dropKeptCheckLayer();
            const std::string fresh = checks(a, b);
            ASSERT_GT(fresh.size(), 10u);
            a.contentTag = 201, b.contentTag = 202, third.contentTag = 203;
            ASSERT_TRUE(geom_Boolean::keepCheckLayer(&a, b.contentTag));
            ASSERT_TRUE(geom_Boolean::keepCheckLayer(&b, a.contentTag));
            a.standIn(201, false);
            b.standIn(202, false);
            EXPECT_EQ(checks(a, b), fresh);
            PairLog withFlags;
            EXPECT_THROW(engine.Space2(&a, &b, 25, 0x4, nullptr, nullptr, &withFlags), std::logic_error);
            ASSERT_TRUE(geom_Boolean::keepCheckLayer(&third));
            EXPECT_FALSE(geom_Boolean::keepsCheckLayerOf(201, false));
            EXPECT_FALSE(geom_Boolean::keepsCheckLayerOf(202, false));
            EXPECT_THROW(checks(a, b), std::logic_error);
            geom_EdgeLayer a2, b2;
            fill(a2, b2);
            EXPECT_EQ(checks(a2, b2), fresh);
            geom_Boolean::dropKeptCheckLayer();
        }
    geom_Boolean::setCheckThreads(1);
}

// A two-layer check with more pairs than one delivered piece lets the kept
// edges of both layers go before the pairs go over, and finds what it finds
// on layers that are not kept; with few pairs both stay kept.
TEST(geom_Boolean, TwoLayerChecksWithManyPairsLetTheKeptEdgesGo)
{
    geom_Boolean engine;
    geom_EdgeLayer a, b;
    // Squares of a with a square of b 10 units to either side: two pairs
    // a square, 288,000 pairs in all.
    for (int i = 0; i < 380; ++i)
        for (int j = 0; j < 380; ++j) {
            a.AddRect(40 * i, 40 * j, 40 * i + 10, 40 * j + 10, 380 * i + j);
            b.AddRect(40 * i + 20, 40 * j, 40 * i + 30, 40 * j + 10, 380 * i + j);
        }
    geom_Boolean::dropKeptCheckLayer();
    PairLog fresh, tagged;
    engine.Space2(&a, &b, 15, 0, nullptr, nullptr, &fresh);
    ASSERT_GT(fresh.pairs.size(), prism_detail::kDeliveredPiece);
    a.contentTag = 301, b.contentTag = 302;
    engine.Space2(&a, &b, 15, 0, nullptr, nullptr, &tagged);
    EXPECT_FALSE(geom_Boolean::keepsCheckLayerOf(301, false));
    EXPECT_FALSE(geom_Boolean::keepsCheckLayerOf(302, false));
    EXPECT_EQ(tagged.text(), fresh.text());
    PairLog few;
    engine.Space2(&a, &b, 5, 0, nullptr, nullptr, &few);
    EXPECT_TRUE(few.pairs.empty());
    EXPECT_TRUE(geom_Boolean::keepsCheckLayerOf(301, false));
    EXPECT_TRUE(geom_Boolean::keepsCheckLayerOf(302, false));
    geom_Boolean::dropKeptCheckLayer();
}

// A layer is merged group by group (parts whose boxes touch) and lone simple
// rings are taken as they are; the region must be the one a single set of
// all parts gives, for every kind of edge, with self-crossing rings, holes,
// slivers, boxes that only touch, crossings off the lattice, and on 8
// threads.
TEST(geom_Boolean, GroupedMergeIsTheWholeSetsMerge)
{
    using namespace prism_detail;
    for (Kind kind : {Kind::manhattan, Kind::diagonal, Kind::any})
        for (int seed = 0; seed < 24; ++seed) {
            SCOPED_TRACE("kind " + std::to_string(int(kind)) + " seed " + std::to_string(seed));
            std::mt19937 rng(seed);
            geom_EdgeLayer layer;
            randomLayout(layer, rng, kind, 40 + seed * 10, 300 + seed * 100, 0);
            // Boxes meeting only at a corner and along a side, and a bow-tie.
            addPart(layer, 900, chamfered(4000, 4000, 4010, 4010, 0), {});
            addPart(layer, 901, chamfered(4010, 4010, 4020, 4020, 0), {});
            addPart(layer, 902, chamfered(4020, 4000, 4030, 4010, 0), {});
            if (kind != Kind::manhattan)
                addPart(layer, 903, {{5000, 5000}, {5010, 5010}, {5010, 5000}, {5000, 5010}}, {});
            // Cut corners on odd coordinates: 45-degree edges crossing
            // between lattice points.
            std::uniform_int_distribution<int> at(0, 300), side(7, 60);
            for (int i = 0; kind == Kind::diagonal && i < 40; ++i) {
                const int x = 6000 + at(rng), y = at(rng), w = side(rng), h = side(rng);
                addPart(layer, 1000 + i, chamfered(x, y, x + w, y + h, std::min(w, h) / 3), {});
            }
            // A frame of four boxes round a hole holding a fifth box; a box
            // inside a box with a higher id and the only net; a box meeting
            // another's side in its middle.
            addPart(layer, 1200, chamfered(8000, 8000, 8100, 8020, 0), {});
            addPart(layer, 1201, chamfered(8000, 8080, 8100, 8100, 0), {});
            addPart(layer, 1202, chamfered(8000, 8020, 8020, 8080, 0), {});
            addPart(layer, 1203, chamfered(8080, 8020, 8100, 8080, 0), {});
            addPart(layer, 1204, chamfered(8040, 8040, 8060, 8060, 0), {});
            addPart(layer, 1211, chamfered(8200, 8000, 8300, 8100, 0), {});
            addPart(layer, 1210, chamfered(8220, 8020, 8240, 8040, 0), {});
            addPart(layer, 1212, chamfered(8300, 8040, 8340, 8060, 0), {});
            if (kind != Kind::manhattan) {
                // Vertices a diagonal step below and left of a falling edge
                // (the general set bends the edge through them), above and
                // right of it, and below and right of a rising edge.
                addPart(layer, 1300, {{9000, 9000}, {9010, 9000}, {9000, 9010}}, {});
                addPart(layer, 1301, chamfered(9002, 9003, 9004, 9005, 0), {});
                addPart(layer, 1302, {{9100, 9000}, {9110, 9000}, {9100, 9010}}, {});
                addPart(layer, 1303, chamfered(9106, 9005, 9110, 9009, 0), {});
                addPart(layer, 1304, {{9200, 9000}, {9210, 9010}, {9200, 9010}}, {});
                addPart(layer, 1305, chamfered(9204, 9001, 9208, 9003, 0), {});
                // Points touching a side: a triangle's apex under a box, a
                // turned triangle's apex on one.
                addPart(layer, 1306, {{9300, 9000}, {9310, 9000}, {9305, 9005}}, {});
                addPart(layer, 1307, chamfered(9300, 9005, 9310, 9010, 0), {});
                addPart(layer, 1308, {{9305, 9010}, {9310, 9015}, {9300, 9015}}, {});
                // Cut boxes packed as in a random layout, on odd and even
                // coordinates: some groups cross between lattice points.
                std::uniform_int_distribution<int> near(0, 400), size(30, 120);
                for (int i = 0; i < 30; ++i) {
                    const int x = 10000 + near(rng), y = near(rng), w = size(rng), h = size(rng);
                    addPart(layer, 1400 + i, chamfered(x, y, x + w, y + h, std::min(w, h) / 4), {});
                }
            }
            // A rail of abutting boxes with a branch on each: one axis-parallel
            // group of more edges than a slanted group may have.
            for (int i = 0; kind == Kind::manhattan && seed < 4 && i < 600; ++i) {
                const int x = 20000 + 20 * i;
                addPart(layer, 3000 + 2 * i, chamfered(x, 20000, x + 20, 20010, 0), {});
                addPart(layer, 3001 + 2 * i, chamfered(x + 5, 20010 - seed, x + 12, 20050, 0), {});
            }
            // Copies of one box, and copies of a second box touching it:
            // they are searched for once and belong to one group.
            for (int i = 0; i < 4; ++i)
                addPart(layer, 1100 + i, chamfered(7000, 7000, 7040, 7040, kind == Kind::manhattan ? 0 : 8), {});
            for (int i = 0; i < 3; ++i)
                addPart(layer, 1110 + i, chamfered(7040, 7010, 7080, 7030, 0), {});
            geom_Net* net = new geom_Net(1);
            net->setName("VDD");
            layer.addPartToNet(layer.parts()[1].id, net);
            layer.addPartToNet(902, net);
            layer.addPartToNet(1111, net);
            layer.addPartToNet(1211, net);
            const bool manhattan = isManhattan(layer);
            Shapes all(manhattan);
            all.addLayer(layer);
            Region whole = all.region();
            Parts parts = partsOf(layer, 0);
            attributeByParts(whole, {&parts}, 1);
            const std::string want = regionText(whole);
            EXPECT_EQ(regionText(mergedParts(layer, manhattan, true, 1)), want);
            EXPECT_EQ(regionText(mergedParts(layer, manhattan, true, 8)), want);
            layer.nets.clear();
            geom_Net::collect();
        }
}

namespace {

// What one sweep of the sets over both whole layers gives, ids and nets
// attributed, as delivered; regionSize is the count of its polygons.
std::string wholeSetsBoolean(const geom_EdgeLayer& a, const geom_EdgeLayer& b, prism_detail::SetOp op,
                             bool manhattan, std::size_t& regionSize)
{
    using namespace prism_detail;
    const Parts pa = partsOf(a, 0), pb = partsOf(b, 1);
    Shapes sa(manhattan), sb(manhattan);
    sa.addLayer(a);
    sb.addLayer(b);
    op == SetOp::unite       ? sa.unite(sb)
    : op == SetOp::intersect ? sa.intersect(sb)
    : op == SetOp::subtract  ? sa.subtract(sb)
                             : sa.exclusive(sb);
    Region whole = sa.region();
    if (op == SetOp::unite)
        attributeByParts(whole, {&pa, &pb}, 1);
    else
        attributeByOverlap(whole, op == SetOp::subtract ? std::vector<const Parts*>{&pa}
                                                        : std::vector<const Parts*>{&pa, &pb}, 1);
    Log want;
    deliver(whole, want, true);
    regionSize = whole.size();
    return want.text.str();
}

// Tiles of four random parts a layer, 20 to a row 300 units apart; the
// second layer's ids are partly the first's, partly its own.
void addTiles(geom_EdgeLayer& a, geom_EdgeLayer& b, std::mt19937& rng, int tiles,
              const std::function<Kind(int)>& kindOf)
{
    for (int t = 0; t < tiles; ++t) {
        geom_EdgeLayer ta, tb;
        randomLayout(ta, rng, kindOf(t), 4, 300, t * 10);
        randomLayout(tb, rng, kindOf(t), 4, 300, t * 10 + 2);
        const int dx = (t % 20) * 300, dy = (t / 20) * 300;
        for (auto [from, to] : {std::pair{&ta, &a}, std::pair{&tb, &b}})
            for (const auto& r : from->rings()) {
                to->StartPoly(r.part);
                for (unsigned i = r.first; i <= r.last; ++i)
                    to->AddPoint(from->x[i] + dx, from->y[i] + dy);
            }
    }
}

// The four booleans of the engine on 1 and 8 threads against the sets'
// sweep over the whole layers.
void expectWholeSetsBooleans(const geom_EdgeLayer& a, const geom_EdgeLayer& b, bool manhattan,
                             std::size_t leastPolygons)
{
    using prism_detail::SetOp;
    struct Case {
        const char* name;
        SetOp op;
        std::function<void(geom_Boolean&, Log&)> run;
    };
    const Case cases[] = {
        {"unite", SetOp::unite, [&](geom_Boolean& e, Log& log) { e.UnionStrips(&a, &b, &log); }},
        {"intersect", SetOp::intersect, [&](geom_Boolean& e, Log& log) { e.IntersectStrips(&a, &b, &log); }},
        {"subtract", SetOp::subtract, [&](geom_Boolean& e, Log& log) { e.Subtract(&a, &b, &log, true, false); }},
        {"exclusive", SetOp::exclusive, [&](geom_Boolean& e, Log& log) { e.Xor(&a, &b, &log, true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t polygons = 0;
        const std::string want = wholeSetsBoolean(a, b, c.op, manhattan, polygons);
        ASSERT_GT(polygons, leastPolygons);
        geom_Boolean engine;
        for (int threads : {1, 8}) {
            geom_Boolean::setCheckThreads(threads);
            Log got;
            c.run(engine, got);
            EXPECT_EQ(got.text.str(), want) << threads << " threads";
        }
        geom_Boolean::setCheckThreads(1);
    }
}

} // namespace

// Booleans of axis-parallel layers run group by group: each must give what
// one sweep over both whole layers gives, with the same ids and nets (the
// first layer's parts before the second's, ids shared across the layers),
// on 1 and 8 threads. Tiles of random parts, some meeting across tiles,
// and pairs of parts across the layers at a corner, a unit apart, two units
// apart, and a box of the second layer inside a hole of the first.
TEST(geom_Boolean, GroupedBooleansAreTheWholeSetsBooleans)
{
    using namespace prism_detail;
    std::mt19937 rng(31);
    geom_EdgeLayer a, b;
    addTiles(a, b, rng, 400, [](int) { return Kind::manhattan; });
    const int y = 10000;
    addPart(a, 9000, chamfered(0, y, 10, y + 10, 0), {});
    addPart(b, 9001, chamfered(10, y + 10, 20, y + 20, 0), {}); // corner to corner
    addPart(a, 9002, chamfered(100, y, 110, y + 10, 0), {});
    addPart(b, 9003, chamfered(111, y, 120, y + 10, 0), {}); // a unit apart
    addPart(a, 9004, chamfered(200, y, 210, y + 10, 0), {});
    addPart(b, 9005, chamfered(212, y, 220, y + 10, 0), {}); // two units apart
    addPart(a, 9006, chamfered(300, y, 400, y + 100, 0), {chamfered(310, y + 10, 390, y + 90, 0)});
    addPart(b, 9007, chamfered(340, y + 40, 360, y + 60, 0), {}); // in the hole
    addPart(b, 9006, chamfered(380, y + 80, 420, y + 120, 0), {}); // the same id
    geom_Net* vdd = new geom_Net(1);
    vdd->setName("VDD");
    geom_Net* vss = new geom_Net(2);
    vss->setName("VSS");
    a.addPartToNet(a.parts()[5].id, vdd);
    b.addPartToNet(9007, vss);
    b.addPartToNet(b.parts()[7].id, vss);
    expectWholeSetsBooleans(a, b, true, 100);
    a.nets.clear();
    b.nets.clear();
    geom_Net::collect();
}

// Parts piled on one another near the other layer's small parts: copies of
// a wire over a via with ids below and above a box over it, a box without a
// net holding a part with one, a copy of the box of a smaller id, a
// 45-degree part, a part of any angle and a part with a hole inside the
// box, parts meeting the box at an edge and at a corner, and a box over
// several copies of the via on the other layer. The booleans give the whole
// sets' polygons, ids and nets.
TEST(geom_Boolean, PiledPartsGiveTheWholeSetsBooleans)
{
    using namespace prism_detail;
    geom_Net* n1 = new geom_Net(1);
    n1->setName("N1");
    geom_Net* n2 = new geom_Net(2);
    n2->setName("N2");
    geom_EdgeLayer a, b;
    for (int k = 0; k < 12; ++k) {
        const int x = k * 1000;
        addPart(a, 5000 + k, chamfered(x + 100, 100, x + 140, 140, 0), {});
        addPart(a, 50 + k, chamfered(x + 100, 100, x + 140, 140, 0), {});
        addPart(a, 5100 + k, chamfered(x + 105, 105, x + 135, 135, 0), {});
        if (k % 2)
            addPart(a, 5200 + k, chamfered(x + 80, 80, x + 160, 160, 0), {});
        addPart(b, 2000 + k, chamfered(x + 90, 90, x + 150, 150, 0), {});
        for (int c = 0; c < 3; ++c) {
            addPart(b, 1000 + 10 * k + c, chamfered(x, 115, x + 400, 125, 0), {});
            addPart(b, 3000 + 10 * k + c, chamfered(x, 115, x + 400, 125, 0), {});
        }
        addPart(b, 3500 + k, chamfered(x + 115, 0, x + 125, 400, 0), {});
        addPart(b, 4000 + k, {{x + 95, 95}, {x + 105, 95}, {x + 95, 105}}, {});
        addPart(b, 4400 + k, {{x + 94, 138}, {x + 108, 141}, {x + 99, 146}}, {});
        addPart(b, 4100 + k, chamfered(x + 92, 130, x + 148, 148, 0), {chamfered(x + 100, 135, x + 110, 140, 0)});
        addPart(b, 4200 + k, chamfered(x + 150, 100, x + 200, 140, 0), {});
        addPart(b, 4300 + k, chamfered(x + 150, 150, x + 170, 170, 0), {});
        if (k % 3 == 0)
            addPart(b, 100 + k, chamfered(x + 90, 90, x + 150, 150, 0), {});
        if (k % 2)
            b.addPartToNet(2000 + k, n1);
        b.addPartToNet(3000 + 10 * k + 1, n2);
        b.addPartToNet(4100 + k, n2);
        if (k % 4 == 0)
            b.addPartToNet(100 + k, n2);
        if (k % 4 == 1)
            a.addPartToNet(5100 + k, n1);
    }
    expectWholeSetsBooleans(a, b, false, 5);
    a.nets.clear();
    b.nets.clear();
    geom_Net::collect();
}

// Layers whose edges all run at multiples of 45 degrees take the 45-degree
// set group by group where its region is the general set's. A table of small
// cases, each op: crossings between lattice points and points a diagonal
// step below and left of a falling edge (which the general set bends) are
// refused; the rest is taken and gives the general set's polygons, also
// where the result touches itself at a point (corners, an apex on a side, a
// hole meeting its ring, the pieces of an exclusive or at the crossings) and
// at 45-degree acute corners. Then random small cases on a few units, where
// both kinds of refusal, touching and acute corners are common.
TEST(geom_Boolean, FortyFiveDegreeSetGivesTheGeneralSetsRegion)
{
    using namespace prism_detail;
    using Rings = std::vector<Ring>; // a part: outer ring, then holes
    const SetOp ops[] = {SetOp::unite, SetOp::intersect, SetOp::subtract, SetOp::exclusive};
    // Whether the 45-degree set takes the case; when it does, its region
    // must be the general set's.
    auto check = [&](const std::vector<Rings>& a, const std::vector<Rings>& b, SetOp op) {
        Parts pa, pb;
        for (const Rings& rings : a)
            pa.push_back(PartInfo{int(pa.size()), nullptr, 0, unsigned(pa.size()), rings, {}});
        for (const Rings& rings : b)
            pb.push_back(PartInfo{int(pb.size()), nullptr, 1, unsigned(pb.size()), rings, {}});
        Region got{Polygon{}}; // left as it is when refused
        if (!octilinearCombine(pa, pb, op, got)) {
            EXPECT_EQ(got.size(), 1u);
            return false;
        }
        got.erase(got.begin());
        Shapes sa(false), sb(false);
        for (const PartInfo& p : pa)
            sa.addPart(p.rings);
        for (const PartInfo& p : pb)
            sb.addPart(p.rings);
        op == SetOp::unite       ? sa.unite(sb)
        : op == SetOp::intersect ? sa.intersect(sb)
        : op == SetOp::subtract  ? sa.subtract(sb)
                                 : sa.exclusive(sb);
        EXPECT_EQ(regionText(got), regionText(sa.region()));
        return true;
    };
    struct Case {
        const char* name;
        std::vector<Rings> a, b;
        bool taken;
    };
    const Ring tri{{0, 0}, {10, 0}, {0, 10}};
    const Case cases[] = {
        {"octagons overlapping", {{chamfered(0, 0, 40, 40, 8)}}, {{chamfered(20, 10, 60, 50, 8)}}, true},
        {"diagonals crossing between lattice points", {{chamfered(0, 0, 40, 40, 8)}},
         {{{{36, 1}, {46, 1}, {36, 11}}}}, false},
        {"diamonds on odd coordinates", {{{{5, 0}, {10, 5}, {5, 10}, {0, 5}}}},
         {{{{9, 1}, {14, 6}, {9, 11}, {4, 6}}}}, false},
        {"a vertex below and left of a falling edge", {{tri}}, {{chamfered(2, 3, 4, 5, 0)}}, false},
        {"a crossing below and left of a falling edge", {{tri}, {chamfered(1, 5, 6, 7, 0)}},
         {{chamfered(4, 2, 8, 8, 0)}}, false},
        {"a vertex above and right of a falling edge", {{tri}}, {{chamfered(6, 5, 10, 9, 0)}}, true},
        {"a vertex below and right of a rising edge", {{{{0, 0}, {10, 10}, {0, 10}}}}, {{chamfered(4, 1, 8, 3, 0)}},
         true},
        {"acute corners crossing", {{{{0, 0}, {20, 0}, {20, 20}}}}, {{{{4, 0}, {24, 0}, {4, 20}}}}, true},
        {"an acute corner through a box", {{{{0, 0}, {30, 0}, {30, 30}}}}, {{chamfered(10, -6, 20, 40, 0)}}, true},
        {"acute corners sharing an edge", {{{{0, 0}, {20, 0}, {20, 20}}}}, {{{{0, 0}, {20, 20}, {0, 20}}}}, true},
        {"corners touching", {{chamfered(0, 0, 10, 10, 0)}}, {{{{10, 10}, {15, 5}, {20, 10}, {15, 15}}}}, true},
        {"an apex on a side", {{{{0, 0}, {10, 0}, {5, 5}}}}, {{chamfered(0, 5, 10, 10, 0)}}, true},
        {"an octagon in a hole", {{chamfered(0, 0, 100, 100, 20), chamfered(30, 30, 70, 70, 8)}},
         {{chamfered(40, 40, 60, 60, 4)}}, true},
        {"a hole touching its ring", {{chamfered(0, 0, 40, 40, 0), {{10, 0}, {20, 10}, {10, 20}, {0, 10}}}},
         {{chamfered(30, 30, 50, 50, 6)}}, true},
    };
    for (const Case& c : cases)
        for (SetOp op : ops) {
            SCOPED_TRACE(std::string(c.name) + ", op " + std::to_string(int(op)));
            EXPECT_EQ(check(c.a, c.b, op), c.taken);
        }
    // A long diagonal wire among many small boxes, crossed far along by a
    // diamond's edges between lattice points (odd sums) or on them (even):
    // the search for crossings must meet the long edge beside the small
    // ones wherever it files it.
    for (int odd : {1, 0}) {
        std::vector<Rings> a{{Ring{{0, 0}, {4, 0}, {2004, 2000}, {2000, 2000}}}};
        for (int i = 0; i < 200; ++i)
            a.push_back({chamfered(10 * i, -100 - 10 * (i % 7), 10 * i + 3, -97 - 10 * (i % 7), 0)});
        const int x = 1500 + odd;
        const std::vector<Rings> b{{Ring{{x, 1490}, {x + 10, 1500}, {x, 1510}, {x - 10, 1500}}}};
        for (SetOp op : ops) {
            SCOPED_TRACE(std::string("a long wire and a diamond on ") + (odd ? "odd" : "even") + " sums, op " +
                         std::to_string(int(op)));
            if (odd)
                EXPECT_FALSE(check(a, b, op));
            else
                check(a, b, op);
        }
    }
    // Boxes, cut boxes, right triangles of four turns and diamonds on a
    // 22-unit square, a box with a hole now and then.
    std::mt19937 rng(45);
    auto shape = [&]() -> Ring {
        std::uniform_int_distribution<int> at(0, 14), side(1, 8);
        const int x = at(rng), y = at(rng), w = side(rng), h = side(rng), cut = std::min(w, h) / 2;
        switch (rng() % 7) {
        case 0:
            return chamfered(x, y, x + w, y + h, 0);
        case 1:
            return chamfered(x, y, x + w, y + h, cut > 0 && 2 * cut < std::min(w, h) ? cut : 0);
        case 2:
            return {{x, y}, {x + w, y}, {x, y + w}};
        case 3:
            return {{x, y}, {x + w, y}, {x + w, y + w}};
        case 4:
            return {{x, y}, {x + w, y + w}, {x, y + w}};
        case 5:
            return {{x + w, y}, {x + w, y + w}, {x, y + w}};
        default:
            return {{x + w, y}, {x + 2 * w, y + w}, {x + w, y + 2 * w}, {x, y + w}};
        }
    };
    int taken = 0, refused = 0;
    for (int round = 0; round < 1500; ++round) {
        std::vector<Rings> a, b;
        for (int i = 1 + int(rng() % 3); i > 0; --i)
            a.push_back({shape()});
        for (int i = 1 + int(rng() % 3); i > 0; --i)
            b.push_back({shape()});
        if (rng() % 4 == 0) {
            const int x = int(rng() % 6), y = int(rng() % 6);
            a.push_back({chamfered(x, y, x + 8, y + 8, 0),
                         rng() % 2 ? Ring{{x + 4, y + 2}, {x + 6, y + 4}, {x + 4, y + 6}, {x + 2, y + 4}}
                                   : chamfered(x + 2, y + 2, x + 6, y + 6, 0)});
        }
        for (SetOp op : ops) {
            SCOPED_TRACE("round " + std::to_string(round) + ", op " + std::to_string(int(op)));
            (check(a, b, op) ? taken : refused) += 1;
        }
    }
    EXPECT_GT(taken, 2000);
    EXPECT_GT(refused, 1000);
}

// A result polygon takes the id of the first part sharing area with it,
// as the set judges sharing: parts touching it along edges, at corners, at
// a vertex on its side, around it in a hole, slanted and bent within a unit
// of its corners, take nothing; parts overlapping it by a sliver, along a
// chord or around a hole smaller than it take it. Each first part before an
// overlapping second one. Large polygons (judged piece by piece): a ring
// through a box's corners crossing itself at the middle of a thin polygon
// shares only slivers the set drops; a box over it, a box in its hole and a
// box around its hole; parts a unit inside its hole, between its teeth
// (outside it, inside its box), and inside it: thin, crossed or slanted.
TEST(geom_Boolean, OverlapAttributionTakesTheFirstPartSharingArea)
{
    using namespace prism_detail;
    struct Case {
        const char* name;
        Ring poly;
        std::vector<Ring> first; // outer ring, then holes
        std::vector<Ring> holes = {};
    };
    const Ring box = chamfered(0, 0, 10, 10, 0);
    // A bar along x over [0, 2000] x [y1, y2], forty teeth under it.
    auto comb = [](int y1, int y2) {
        Ring r{{0, y1}};
        for (int k = 0; k < 40; ++k)
            for (Ring::value_type q : Ring{{20 * k + 5, y1}, {20 * k + 5, y1 - 98}, {20 * k + 15, y1 - 98}, {20 * k + 15, y1}})
                r.push_back(q);
        for (Ring::value_type q : Ring{{2000, y1}, {2000, y2}, {0, y2}})
            r.push_back(q);
        return r;
    };
    const Ring thin = comb(4998, 5002), wide = comb(4900, 5100);
    const Ring hole = chamfered(990, 4990, 1014, 5010, 0);
    const Ring cutOuter{{0, 0}, {20, 0}, {22, 10}, {20, 20}, {0, 20}, {-2, 10}};
    const Ring cutHole{{-2, 10}, {10, 12}, {22, 10}, {10, 8}};
    const Ring box30 = chamfered(0, 0, 30, 30, 0);
    const Ring diamond{{15, 0}, {30, 15}, {15, 30}, {0, 15}};
    const Case cases[] = {
        {"an edge shared", box, {chamfered(10, 0, 20, 10, 0)}},
        {"along part of an edge", box, {chamfered(10, 3, 20, 7, 0)}},
        {"a corner", box, {chamfered(10, 10, 20, 20, 0)}},
        {"a vertex on a side", box, {{{10, 5}, {20, 0}, {20, 10}}}},
        {"a unit over", box, {chamfered(9, 0, 20, 10, 0)}},
        {"a chord", {{0, 0}, {20, 0}, {10, 10}}, {chamfered(0, 0, 10, 10, 0)}},
        {"filling a hole", box, {chamfered(-10, -10, 20, 20, 0), box}},
        {"over a smaller hole", box, {chamfered(-10, -10, 20, 20, 0), chamfered(1, 1, 9, 9, 0)}},
        {"a diagonal shared", {{0, 0}, {10, 0}, {10, 10}}, {{{0, 0}, {10, 10}, {0, 10}}}},
        {"a diagonal a unit off a corner", box, {{{11, 0}, {21, 10}, {11, 10}, {11, 1}}}},
        {"a diagonal through a unit cell", box, {{{10, 11}, {20, 1}, {20, 11}}}},
        {"a bent edge along a side", {{0, 0}, {10, 0}, {11, 7}, {10, 10}, {0, 10}}, {{{10, 0}, {20, 0}, {20, 10}, {10, 10}, {11, 7}}}},
        {"a bent edge into the polygon", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{{10, 0}, {20, 0}, {20, 10}, {10, 10}, {9, 3}}}},
        {"a ring crossing itself", box, {{{10, 0}, {20, 10}, {20, 0}, {10, 10}}}},
        {"a ring around it", box, {chamfered(-10, -10, 20, 20, 0)}},
        {"a crossed box across a thin large polygon", thin, {{{1000, 0}, {1004, 10000}, {1000, 10000}, {1004, 0}}}},
        {"a box across a thin large polygon", thin, {chamfered(1000, 4000, 1004, 6000, 0)}},
        {"a box in a large polygon's hole", wide, {chamfered(996, 4994, 1008, 5006, 0)}, {hole}},
        {"a box around a large polygon's hole", wide, {chamfered(980, 4980, 1024, 5020, 0)}, {hole}},
        {"a box in a large polygon's hole a unit from its sides", wide, {chamfered(991, 4991, 1013, 5009, 0)}, {hole}},
        {"a box between a large polygon's teeth", wide, {chamfered(17, 4810, 23, 4890, 0)}, {hole}},
        {"a thin box inside a large polygon", wide, {chamfered(500, 4950, 502, 4960, 0)}, {hole}},
        {"a crossed box inside a large polygon", wide, {{{500, 4950}, {520, 4970}, {500, 4970}, {520, 4950}}}, {hole}},
        {"a slanted part inside a large polygon", wide, {{{500, 4950}, {510, 4950}, {520, 4960}, {510, 4960}}}, {hole}},
        // A hole from one vertex of the outer ring to another, or with its
        // vertices on the outer ring's sides, cuts the polygon in pieces: a
        // part that is one piece shares area, wherever the polygon's own
        // interior point lies.
        {"the lower piece of a polygon its hole cuts", cutOuter, {{{0, 0}, {20, 0}, {22, 10}, {10, 8}, {-2, 10}}}, {cutHole}},
        {"the upper piece of a polygon its hole cuts", cutOuter, {{{-2, 10}, {10, 12}, {22, 10}, {20, 20}, {0, 20}}}, {cutHole}},
        {"a corner piece beside a hole on the sides", box30, {{{0, 0}, {15, 0}, {0, 15}}}, {diamond}},
        {"another corner piece beside a hole on the sides", box30, {{{30, 30}, {15, 30}, {30, 15}}}, {diamond}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parts first{PartInfo{1, nullptr, 0, 0, c.first, {}}};
        Parts second{PartInfo{2, nullptr, 1, 0, {c.poly}, {}}};
        for (Parts* parts : {&first, &second}) {
            PartInfo& p = parts->front();
            p.box = {INT_MAX, INT_MAX, INT_MIN, INT_MIN};
            for (const geom_Point& q : p.rings[0])
                p.box = {std::min(p.box.x1, q.x), std::min(p.box.y1, q.y), std::max(p.box.x2, q.x),
                         std::max(p.box.y2, q.y)};
        }
        Shapes sp(false), sq(false);
        sp.addPart(c.first);
        sq.addRing(c.poly.data(), c.poly.size(), false);
        for (const Ring& h : c.holes)
            sq.addRing(h.data(), h.size(), true);
        sp.intersect(sq);
        Region region{Polygon{c.poly, c.holes, 0, nullptr}};
        canonicalPolygon(region[0]);
        attributeByOverlap(region, {&first, &second}, 1);
        EXPECT_EQ(region[0].id, sp.empty() ? 2 : 1);
    }
    // Random piles over large polygons with holes, some chamfered: boxes of
    // every size from flat up, the same boxes' corners taken crosswise,
    // chamfered boxes and boxes with a hole, in shuffled id order, a few
    // named. Each polygon takes the id of the first part the set finds
    // sharing area with it and the net of that part or else of the first
    // named one, on 1 and 8 threads.
    std::mt19937 rng(96);
    std::uniform_int_distribution<int> at(-20, 640), side(0, 40), pick(0, 9);
    geom_Net* named[] = {new geom_Net(1), new geom_Net(2)};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("random pile " + std::to_string(round));
        Shapes big(false);
        for (int k = 0; k < 2; ++k) {
            const int x0 = 700 * k;
            std::vector<Ring> rings{chamfered(x0, 0, x0 + 600, 600, 0)};
            for (int i = 0; i < 25; ++i) {
                const int hx = x0 + 20 + 115 * (i % 5), hy = 20 + 115 * (i / 5);
                rings.push_back(chamfered(hx, hy, hx + 20 + side(rng), hy + 20 + side(rng), pick(rng) < 3 ? 5 : 0));
            }
            big.addPart(rings);
        }
        Region region = big.region();
        Parts parts;
        std::vector<int> ids(300);
        std::iota(ids.begin(), ids.end(), 1);
        std::shuffle(ids.begin(), ids.end(), rng);
        for (int id : ids) {
            const int x1 = at(rng) + (pick(rng) < 5 ? 700 : 0), y1 = at(rng), x2 = x1 + side(rng) / (1 + pick(rng)),
                      y2 = y1 + side(rng) / (1 + pick(rng));
            std::vector<Ring> rings{chamfered(x1, y1, x2, y2, 0)};
            const int kind = pick(rng);
            if (kind == 0)
                rings[0] = {{x1, y1}, {x2, y2}, {x1, y2}, {x2, y1}};
            else if (kind == 1 && x2 - x1 > 6 && y2 - y1 > 6)
                rings[0] = chamfered(x1, y1, x2, y2, 2);
            else if (kind == 2 && x2 - x1 > 6 && y2 - y1 > 6)
                rings.push_back(chamfered(x1 + 2, y1 + 2, x2 - 2, y2 - 2, 0));
            PartInfo p{id, pick(rng) == 0 ? named[id % 2] : nullptr, 0, unsigned(parts.size()), rings, {}};
            p.box = {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
            parts.push_back(p);
        }
        std::vector<const PartInfo*> order;
        for (const PartInfo& p : parts)
            order.push_back(&p);
        std::sort(order.begin(), order.end(), [](const PartInfo* p, const PartInfo* q) { return p->id < q->id; });
        std::vector<std::pair<int, geom_Net*>> want;
        for (std::size_t i = 0; i < region.size(); ++i) {
            int id = 0;
            geom_Net *net = nullptr, *firstNamed = nullptr;
            for (const PartInfo* p : order) {
                Shapes sp(false), sq(false);
                sp.addPart(p->rings);
                sq.addPolygon(region[i]);
                sp.intersect(sq);
                if (sp.empty())
                    continue;
                if (!id)
                    id = p->id, net = p->net;
                if (!firstNamed)
                    firstNamed = p->net;
            }
            want.emplace_back(id, net ? net : firstNamed);
        }
        for (int threads : {1, 8}) {
            Region got = region;
            attributeByOverlap(got, {&parts}, threads);
            for (std::size_t i = 0; i < region.size(); ++i) {
                EXPECT_EQ(got[i].id, want[i].first) << "polygon " << i << ", " << threads << " threads";
                EXPECT_EQ(got[i].net, want[i].second) << "polygon " << i << ", " << threads << " threads";
            }
        }
    }
    geom_Net::collect();
}

// Pieces of the exclusive-or of two layers of octagons on any coordinates,
// each layer merged first: the merge rounds crossings between lattice
// points, so the pieces' bent edges run a unit from the other layer's
// vertices all along, where a proof of apartness that misjudged the set's
// bending would name the wrong part. Each piece takes the id of the first
// part the set finds sharing area with it, the first layer's parts first.
TEST(geom_Boolean, ExclusivePiecesOfRoundedLayersTakeTheFirstPartSharingArea)
{
    using namespace prism_detail;
    std::mt19937 rng(45);
    std::uniform_int_distribution<int> at(0, 200), size(8, 60);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Shapes layers[2] = {Shapes(false), Shapes(false)};
        Parts parts[2];
        for (int l = 0; l < 2; ++l) {
            Shapes merged(false);
            for (int i = 0; i < 12; ++i) {
                const int x = at(rng), y = at(rng), w = size(rng), h = size(rng);
                merged.addPart(std::vector<Ring>{chamfered(x, y, x + w, y + h, std::min(w, h) / 4)});
            }
            for (const Polygon& poly : merged.region()) {
                std::vector<Ring> rings{poly.outer};
                rings.insert(rings.end(), poly.holes.begin(), poly.holes.end());
                layers[l].addPart(rings);
                parts[l].push_back(PartInfo{int(100 * l + parts[l].size() + 1), nullptr, l,
                                            unsigned(parts[l].size()), rings, boxOf(poly)});
            }
        }
        layers[0].exclusive(layers[1]);
        const Region pieces = layers[0].region();
        Region got = pieces;
        attributeByOverlap(got, {&parts[0], &parts[1]}, 1);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            int want = 0;
            for (int l = 0; l < 2 && !want; ++l)
                for (const PartInfo& p : parts[l]) {
                    Shapes sp(false), sq(false);
                    sp.addPart(p.rings);
                    sq.addPolygon(pieces[i]);
                    sp.intersect(sq);
                    if (!sp.empty()) {
                        want = p.id;
                        break;
                    }
                }
            EXPECT_EQ(got[i].id, want) << "piece " << i;
        }
    }
}

// Small polygons with holes, some holes touching the outer ring or each
// other (the polygon's interior then in pieces, or the set joining them),
// some chamfered on odd sizes (rounded crossings), and parts in, across,
// around and filling the holes, a unit off their sides, crossed boxes too:
// a part takes the polygon exactly when the set finds them sharing area.
TEST(geom_Boolean, OverlapAttributionOfSmallPolygonsWithHoles)
{
    using namespace prism_detail;
    std::mt19937 rng(9602);
    auto any = [&](int lo, int hi) { return lo + int(rng() % unsigned(hi - lo + 1)); };
    int withHoles = 0, shared = 0, apart = 0;
    for (int round = 0; round < 150; ++round) {
        const int w = any(40, 80), h = any(40, 80);
        std::vector<Ring> rings{chamfered(0, 0, w, h, any(0, 1) * any(1, 9))};
        std::vector<Ring> holes;
        for (int k = any(1, 3); k > 0; --k) {
            const int x = any(0, w - 8), y = any(0, h - 8), hw = any(4, 20), hh = any(4, 20);
            holes.push_back(chamfered(x, y, std::min(w, x + hw), std::min(h, y + hh),
                                      any(0, 2) == 0 ? 0 : any(1, std::min(hw, hh) / 2)));
            rings.push_back(holes.back());
        }
        Shapes whole(false);
        whole.addPart(rings);
        for (const Polygon& poly : whole.region()) {
            withHoles += !poly.holes.empty();
            std::vector<Ring> candidates = holes;
            for (const Ring& hole : holes) {
                int x1 = INT_MAX, y1 = INT_MAX, x2 = INT_MIN, y2 = INT_MIN;
                for (const geom_Point& q : hole)
                    x1 = std::min(x1, q.x), y1 = std::min(y1, q.y), x2 = std::max(x2, q.x), y2 = std::max(y2, q.y);
                candidates.push_back(chamfered(x1 - 1, y1 - 1, x2 + 1, y2 + 1, 0));
                candidates.push_back(chamfered(x1 + 1, y1 + 1, std::max(x1 + 2, x2 - 1), std::max(y1 + 2, y2 - 1), 0));
            }
            for (int k = 0; k < 12; ++k) {
                const int x = any(-6, w + 2), y = any(-6, h + 2), cw = any(1, 25), ch = any(1, 25);
                if (k % 4 == 3)
                    candidates.push_back({{x, y}, {x + cw, y + ch}, {x, y + ch}, {x + cw, y}});
                else
                    candidates.push_back(chamfered(x, y, x + cw, y + ch, any(0, 1) * any(0, std::min(cw, ch) / 2)));
            }
            for (const Ring& candidate : candidates) {
                PartInfo part{1, nullptr, 0, 0, {candidate}, {INT_MAX, INT_MAX, INT_MIN, INT_MIN}};
                for (const geom_Point& q : candidate)
                    part.box = {std::min(part.box.x1, q.x), std::min(part.box.y1, q.y), std::max(part.box.x2, q.x),
                                std::max(part.box.y2, q.y)};
                std::vector<Ring> own{poly.outer};
                own.insert(own.end(), poly.holes.begin(), poly.holes.end());
                Parts first{part};
                Parts second{PartInfo{2, nullptr, 1, 0, own, boxOf(poly)}};
                Shapes sp(false), sq(false);
                sp.addPart(part.rings);
                sq.addPolygon(poly);
                sp.intersect(sq);
                const bool shares = !sp.empty();
                (shares ? shared : apart)++;
                Region got{poly};
                attributeByOverlap(got, {&first, &second}, 1);
                ASSERT_EQ(got[0].id, shares ? 1 : 2) << "round " << round;
            }
        }
    }
    EXPECT_GT(withHoles, 50);
    EXPECT_GT(shared, 500);
    EXPECT_GT(apart, 500);
}

// Wires lying over a via, the via's layer cut into groups (a second via far
// off): the and takes the id of the first wire sharing area with the via,
// and the net of the first named one, however many wires lie on one another
// or inside a wider one. A wire inside a netless wider one read before it
// still names the net; a ring of four axis-parallel edges running out and
// back along its box's sides covers nothing, and hides no wire inside its box.
TEST(geom_Boolean, WiresOverAViaNameItAsTheFirstSharingWire)
{
    struct Wire {
        int id;
        Ring ring;
        int net; // 0: none
    };
    struct Case {
        const char* name;
        std::vector<Wire> wires;
        int id, net; // the via's polygon; id 0: no polygon
    };
    const Ring wide = chamfered(-100, -20, 100, 30, 0), narrow = chamfered(-50, -5, 50, 15, 0);
    const Ring spike = {{-100, -20}, {100, -20}, {100, 30}, {100, -20}};
    const Case cases[] = {
        {"copies of a wire", {{5, wide, 0}, {3, wide, 0}, {4, wide, 0}}, 3, 0},
        {"a narrow wire read first", {{7, wide, 0}, {2, narrow, 0}}, 2, 0},
        {"a named wire inside a netless one", {{1, wide, 0}, {4, narrow, 1}, {6, narrow, 2}}, 1, 1},
        {"a wire inside a named one", {{1, wide, 2}, {4, narrow, 1}}, 1, 2},
        {"a spike around a wire", {{1, spike, 0}, {6, narrow, 0}}, 6, 0},
        {"a spike around nothing", {{1, spike, 0}}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        geom_EdgeLayer a, b;
        geom_Net* nets[] = {nullptr, new geom_Net(1), new geom_Net(2)};
        for (const Wire& w : c.wires) {
            addPart(a, w.id, w.ring, {});
            if (w.net)
                a.addPartToNet(w.id, nets[w.net]);
        }
        addPart(a, 100, chamfered(900, 900, 1100, 1100, 0), {});
        addPart(b, 200, chamfered(0, 0, 10, 10, 0), {});
        addPart(b, 201, chamfered(1000, 1000, 1010, 1010, 0), {});
        Capture got;
        geom_Boolean().IntersectStrips(&a, &b, &got);
        ASSERT_EQ(got.polys.size(), c.id ? 2u : 1u);
        if (c.id) {
            EXPECT_EQ(got.polys[0].outer.size(), 4u);
            EXPECT_DOUBLE_EQ(areaOf({got.polys[0]}), 100);
            EXPECT_EQ(got.polys[0].id, c.id);
            EXPECT_EQ(got.polys[0].net, nets[c.net]);
        }
        EXPECT_EQ(got.polys.back().id, 100);
        a.nets.clear();
        geom_Net::collect();
    }
}

// The engine's booleans of slanted layers, run group by group on the
// threads, give what one sweep of the general set over both whole layers
// gives, with the same ids and nets, on 1 and 8 threads: random chamfered
// boxes on even coordinates (the 45-degree set takes their groups), cut
// boxes packed on odd coordinates (some groups cross between lattice
// points and go to the general set), parts of any angle, and pairs a unit
// apart, at a corner and in a hole.
TEST(geom_Boolean, SlantedLayersGiveTheWholeSetsBooleans)
{
    using namespace prism_detail;
    std::mt19937 rng(45);
    geom_EdgeLayer a, b;
    // The last rows of any angle: their groups take the general set.
    addTiles(a, b, rng, 240, [](int t) { return t < 200 ? Kind::diagonal : Kind::any; });
    std::uniform_int_distribution<int> near(0, 400), size(30, 120);
    for (int i = 0; i < 60; ++i) {
        const int x = 10000 + near(rng), y = near(rng), w = size(rng), h = size(rng);
        addPart(i % 2 ? b : a, 5000 + i, chamfered(x, y, x + w, y + h, std::min(w, h) / 4), {});
    }
    const int y = 12000;
    addPart(a, 9000, chamfered(0, y, 10, y + 10, 2), {});
    addPart(b, 9001, chamfered(10, y + 10, 20, y + 20, 0), {}); // corner to corner
    addPart(a, 9010, chamfered(50, y, 60, y + 10, 0), {});
    addPart(a, 9011, chamfered(50, y + 20, 60, y + 30, 0), {});
    addPart(b, 9012, chamfered(60, y + 10, 70, y + 20, 0), {}); // boxes corner to corner
    addPart(a, 9002, {{100, y}, {110, y}, {100, y + 10}}, {});
    addPart(b, 9003, chamfered(102, y + 3, 104, y + 5, 0), {}); // bent by the general set
    addPart(a, 9004, chamfered(300, y, 400, y + 100, 10), {chamfered(320, y + 20, 380, y + 80, 6)});
    addPart(b, 9005, chamfered(340, y + 40, 360, y + 60, 4), {}); // in the hole
    addPart(b, 9004, chamfered(380, y + 80, 420, y + 120, 8), {}); // the same id
    geom_Net* vdd = new geom_Net(1);
    vdd->setName("VDD");
    a.addPartToNet(a.parts()[5].id, vdd);
    b.addPartToNet(9005, vdd);
    expectWholeSetsBooleans(a, b, false, 50);
    a.nets.clear();
    b.nets.clear();
    geom_Net::collect();
}

namespace {

struct SizingCase {
    int amount;
    long long modifiers;
};
constexpr long long kSizeVertical = 0x4, kSizeHorizontal = 0x8;

// Each sizing of the engine on 1 and 8 threads against sizing the whole
// merged layer in one set, ids and nets attributed.
void expectWholeLayersSizing(const geom_EdgeLayer& a, bool manhattan, std::initializer_list<SizingCase> cases)
{
    using namespace prism_detail;
    const Parts parts = partsOf(a, 0);
    geom_Boolean engine;
    for (const SizingCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.amount) + " " + std::to_string(c.modifiers));
        Shapes whole(manhattan);
        whole.addLayer(a);
        whole.size(c.modifiers == kSizeVertical ? 0 : c.amount, c.modifiers == kSizeHorizontal ? 0 : c.amount);
        Region sized = whole.region();
        if (c.amount >= 0)
            attributeByParts(sized, {&parts}, 1);
        else
            attributeByOverlap(sized, {&parts}, 1);
        Log want;
        deliver(sized, want, true);
        ASSERT_GT(sized.size(), 100u);
        for (int threads : {1, 8}) {
            geom_Boolean::setCheckThreads(threads);
            Log got;
            engine.Sizing(&a, c.amount, &got, c.modifiers, false, true);
            EXPECT_EQ(got.text.str(), want.text.str()) << threads << " threads";
        }
        geom_Boolean::setCheckThreads(1);
    }
}

} // namespace

// Sizing an axis-parallel layer runs group by group, parts whose boxes
// grown by the amounts meet in one group: each amount must give what sizing
// the whole merged layer gives, with the same ids and nets, on 1 and 8
// threads. Tiles of random parts, and pairs of boxes exactly twice the
// amount apart (grown, they touch and merge), one unit more apart, and apart
// across y only (grown along x alone, they stay two).
TEST(geom_Boolean, GroupedSizingIsTheWholeLayersSizing)
{
    using namespace prism_detail;
    std::mt19937 rng(37);
    geom_EdgeLayer a;
    for (int t = 0; t < 400; ++t) {
        geom_EdgeLayer ta;
        randomLayout(ta, rng, Kind::manhattan, 4, 300, t * 10);
        const int dx = (t % 20) * 340, dy = (t / 20) * 340;
        for (const auto& r : ta.rings()) {
            a.StartPoly(r.part);
            for (unsigned i = r.first; i <= r.last; ++i)
                a.AddPoint(ta.x[i] + dx, ta.y[i] + dy);
        }
    }
    const int y = 10000, d = 7;
    addPart(a, 9000, chamfered(0, y, 10, y + 10, 0), {});
    addPart(a, 9001, chamfered(10 + 2 * d, y, 30, y + 10, 0), {}); // grown, they touch
    addPart(a, 9002, chamfered(100, y, 110, y + 10, 0), {});
    addPart(a, 9003, chamfered(111 + 2 * d, y, 130, y + 10, 0), {}); // a unit more
    addPart(a, 9004, chamfered(200, y, 210, y + 10, 0), {});
    addPart(a, 9005, chamfered(200, y + 10 + 2 * d, 210, y + 30, 0), {}); // apart along y
    geom_Net* vdd = new geom_Net(1);
    vdd->setName("VDD");
    a.addPartToNet(a.parts()[5].id, vdd);
    a.addPartToNet(9003, vdd);
    expectWholeLayersSizing(a, true,
                            {{d, 0}, {d, kSizeHorizontal}, {d, kSizeVertical}, {-d, 0}, {-d, kSizeHorizontal},
                             {-2, kSizeVertical}});
    a.nets.clear();
    geom_Net::collect();
}

// A slanted layer in region form (a merge's polygons) is sized group by
// group too. Grown evenly, the general set mitres each corner, and a sharp
// corner reaches well past its box grown by the amount: a 45-degree corner
// (1 + sqrt 2) times the amount, a corner of any angle further. Merged
// tiles of 45-degree parts on odd coordinates (bent edges where diagonals
// cross between lattice points) and of any angle, and pairs whose grown
// boxes stay apart while a grown corner reaches the other part: a
// 45-degree corner three amounts from a box, and a 30-degree one.
TEST(geom_Boolean, GroupedSlantedSizingIsTheWholeLayersSizing)
{
    using namespace prism_detail;
    std::mt19937 rng(41);
    geom_EdgeLayer raw;
    for (int t = 0; t < 100; ++t) {
        geom_EdgeLayer tile;
        randomLayout(tile, rng, t < 80 ? Kind::diagonal : Kind::any, 5, 300, t * 10);
        const int dx = (t % 20) * 340 + 1, dy = (t / 20) * 340 + t % 2;
        for (const auto& r : tile.rings()) {
            raw.StartPoly(r.part);
            for (unsigned i = r.first; i <= r.last; ++i)
                raw.AddPoint(tile.x[i] + dx, tile.y[i] + dy);
        }
        // A unit off the tile's lattice: its diagonals cross the others'
        // between lattice points.
        addPart(raw, 5000 + t, chamfered(dx + 51, dy + 50, dx + 131, dy + 120, 12), {});
    }
    const int y = 10000, d = 10;
    addPart(raw, 9000, {{3 * d, y}, {3 * d + 40, y}, {3 * d + 40, y + 40}}, {}); // 45 degrees at (3d, y)
    addPart(raw, 9001, chamfered(-20, y - 10, 0, y + 10, 0), {});
    addPart(raw, 9002, {{200, y}, {300, y}, {200 + 87, y + 50}}, {}); // about 30 degrees at (200, y)
    addPart(raw, 9003, chamfered(200 - 4 * d, y - 10, 200 - 2 * d - 4, y + 10, 0), {});
    geom_EdgeLayer a;
    for (const Polygon& poly : mergedParts(raw, false, true, 1))
        addPart(a, poly.id, poly.outer, poly.holes);
    a.regionForm = true;
    geom_Net* vdd = new geom_Net(1);
    vdd->setName("VDD");
    for (geom_EdgeLayer* layer : {&raw, &a}) {
        layer->addPartToNet(raw.parts()[5].id, vdd);
        layer->addPartToNet(9003, vdd);
    }
    ASSERT_FALSE(isManhattan(a));
    expectWholeLayersSizing(a, false, {{d, 0}, {3, 0}, {d, kSizeHorizontal}, {d, kSizeVertical}, {-3, 0}});
    a.nets.clear();
    raw.nets.clear();
    geom_Net::collect();
}

// A region's order by its polygons' first vertex, then the whole polygons:
// first vertices on either side of zero and at the ends of the int range,
// many shared, empty outer rings, and polygons equal but for their ids.
// Large enough to sort on the threads.
TEST(geom_Boolean, RegionOrderIsThePolygonOrder)
{
    using namespace prism_detail;
    std::mt19937 rng(3);
    const int corners[] = {INT_MIN, -5, -1, 0, 1, 7, INT_MAX - 20};
    std::uniform_int_distribution<int> pick(0, 6), step(1, 3);
    Region region;
    for (int i = 0; i < 60000; ++i) {
        Polygon p;
        p.id = i;
        if (i % 997 != 0) {
            const int x = corners[pick(rng)], y = corners[pick(rng)];
            p.outer = {{x, y}, {x + step(rng), y}, {x + step(rng), y + step(rng)}};
            if (i % 5 == 0)
                p.holes.push_back({{x + 1, y + 1}, {x + 2, y + 1}, {x + 2, y + 2}});
        }
        region.push_back(std::move(p));
    }
    Region want = region;
    std::stable_sort(want.begin(), want.end(), polygonLess);
    auto text = [](const Region& r) {
        std::ostringstream out;
        for (const auto& p : r) {
            out << p.id << ':';
            for (const auto& q : p.outer)
                out << ' ' << q.x << ',' << q.y;
            out << (p.holes.empty() ? "\n" : " |\n");
        }
        return out.str();
    };
    for (int threads : {1, 8}) {
        Region got = region;
        sortRegion(got, threads);
        EXPECT_EQ(text(got), text(want)) << threads << " threads";
        // The flat store finds the same order, in one piece or joined from
        // several.
        std::vector<RegionStore> pieces(3);
        for (std::size_t i = 0; i < region.size(); i += 20000) {
            Region part(region.begin() + std::ptrdiff_t(i), region.begin() + std::ptrdiff_t(i + 20000));
            pieces[i / 20000].take(part);
        }
        RegionStore flat = RegionStore::joined(pieces, threads);
        flat.sort(threads);
        EXPECT_EQ(text(flat.region()), text(want)) << threads << " threads, flat";
        // Made polygon by polygon, the threads taking runs as they come and
        // each keeping one store for all of its runs: ties still in item
        // order.
        RegionStore made = storeOfItems(region.size(), threads, [&](std::size_t i, Region& into) {
            into.push_back(region[i]);
        });
        // (Compared whole: a diff of two such texts takes gigabytes.)
        EXPECT_TRUE(text(made.region()) == text(want)) << threads << " threads, made";
    }
}

// A flat region hands its reporter what the same polygons would: ids in the
// partitions, holes after their polygon, nets only when asked.
TEST(geom_Boolean, FlatRegionDeliversAsItsPolygons)
{
    using namespace prism_detail;
    geom_Net a(3), b(9);
    Region region = {
        {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{{2, 2}, {2, 4}, {4, 4}, {4, 2}}, {{6, 6}, {6, 8}, {8, 8}, {8, 6}}}, 3, &a},
        {{{20, 0}, {30, 0}, {25, 5}}, {}, 9, &b},
        {{{-5, -5}, {-1, -5}, {-1, -1}, {-5, -1}}, {{{-4, -4}, {-4, -2}, {-2, -2}, {-2, -4}}}, 0, nullptr},
    };
    for (bool nets : {false, true}) {
        Capture want, got;
        deliver(region, want, nets);
        Region copy = region;
        RegionStore flat;
        flat.take(copy);
        EXPECT_TRUE(copy.empty());
        deliver(flat, got, nets);
        EXPECT_EQ(got.calls, want.calls);
        EXPECT_EQ(got.partitions, want.partitions);
        auto text = [](const std::vector<Poly>& polys) {
            std::ostringstream out;
            for (const Poly& p : polys) {
                out << p.id << ' ' << p.net << ':';
                for (const auto& q : p.outer)
                    out << ' ' << q.x << ',' << q.y;
                for (const auto& h : p.holes) {
                    out << " |";
                    for (const auto& q : h)
                        out << ' ' << q.x << ',' << q.y;
                }
                out << '\n';
            }
            return out.str();
        };
        EXPECT_EQ(text(got.polys), text(want.polys));
    }
}

// Simplicity of a ring: short rings are judged pair by pair, long ones by a
// sweep; the same ring with every point given twice (the repeats dropped)
// takes the sweep and must be judged alike.
TEST(geom_Boolean, ShortAndLongRingsAgreeOnSimplicity)
{
    using namespace prism_detail;
    struct Case {
        Ring ring;
        bool simple;
    };
    const std::vector<Case> known = {
        {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true},
        {{{0, 0}, {10, 10}, {10, 0}, {0, 10}}, false},                   // bow-tie
        {{{0, 0}, {10, 0}, {5, 0}, {5, 5}}, false},                      // folds back
        {{{0, 0}, {10, 0}, {10, 10}, {5, 0}, {0, 10}}, false},           // touches its own edge
        {{{0, 0}, {4, 0}, {8, 0}, {8, 8}, {0, 8}}, true},                // collinear point
        {{{0, 0}, {0, 0}, {8, 0}, {8, 8}, {0, 8}, {0, 0}}, true},        // repeats
        {{{0, 0}, {10, 0}, {0, 0}}, false},                              // two edges
        {{{0, 0}, {4, 0}, {4, 4}, {2, 2}, {0, 4}}, true},
        {{{0, 0}, {4, 4}, {8, 0}, {8, 8}, {4, 4}, {0, 8}}, false},       // vertex twice
        // An edge from negative x crosses a short one that an edge further
        // right leaves behind: the sweep must take edges by signed x.
        {{{-5, 5}, {3, 5}, {6, 0}, {6, 10}, {1, 10}, {2, 0}}, false},
        // Turning the same way at every vertex: once round is simple, a
        // star going round twice is not.
        {{{2, 0}, {6, 0}, {8, 2}, {8, 6}, {6, 8}, {2, 8}, {0, 6}, {0, 2}}, true},
        {{{0, 10}, {6, -8}, {-9, 3}, {9, 3}, {-6, -8}}, false},
        {{{0, 0}, {8, 0}, {8, 8}, {0, 8}, {1, 1}, {7, 1}, {7, 7}, {1, 7}}, false},
    };
    auto twice = [](const Ring& r) {
        Ring out;
        for (const auto& p : r)
            out.push_back(p), out.push_back(p);
        while (out.size() < 40)
            out.push_back(out.back());
        return out;
    };
    for (std::size_t i = 0; i < known.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ringIsSimple(known[i].ring.data(), known[i].ring.size()), known[i].simple);
        const Ring t = twice(known[i].ring);
        EXPECT_EQ(ringIsSimple(t.data(), t.size()), known[i].simple);
    }
    // Random rings on a small grid: crossings, touchings, folds and repeats,
    // judged against every pair of edges by plain point tests (edges of
    // boxes that only touch meet on that side or corner).
    auto slowlySimple = [](const Ring& ring) {
        Ring r;
        for (const auto& p : ring)
            if (r.empty() || r.back().x != p.x || r.back().y != p.y)
                r.push_back(p);
        while (r.size() > 1 && r.front().x == r.back().x && r.front().y == r.back().y)
            r.pop_back();
        const std::size_t m = r.size();
        if (m < 3)
            return false;
        auto turn = [](geom_Point a, geom_Point b, geom_Point c) {
            const long long v = (long long)(b.x - a.x) * (c.y - a.y) - (long long)(b.y - a.y) * (c.x - a.x);
            return v > 0 ? 1 : v < 0 ? -1 : 0;
        };
        auto on = [&](geom_Point a, geom_Point b, geom_Point p) {
            return turn(a, b, p) == 0 && std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) &&
                   std::min(a.y, b.y) <= p.y && p.y <= std::max(a.y, b.y);
        };
        for (std::size_t e = 0; e < m; ++e)
            for (std::size_t f = e + 1; f < m; ++f) {
                const geom_Point a = r[e], b = r[(e + 1) % m], c = r[f], d = r[(f + 1) % m];
                if ((e + 1) % m == f || (f + 1) % m == e) {
                    // Neighbours: only a fold back over the shared vertex.
                    const geom_Point p0 = (e + 1) % m == f ? a : c, p1 = (e + 1) % m == f ? b : d,
                                     p2 = (e + 1) % m == f ? d : b;
                    if (turn(p0, p1, p2) == 0 &&
                        (long long)(p1.x - p0.x) * (p2.x - p1.x) + (long long)(p1.y - p0.y) * (p2.y - p1.y) < 0)
                        return false;
                    continue;
                }
                const bool cross = turn(a, b, c) * turn(a, b, d) < 0 && turn(c, d, a) * turn(c, d, b) < 0;
                if (cross || on(a, b, c) || on(a, b, d) || on(c, d, a) || on(c, d, b))
                    return false;
            }
        return true;
    };
    for (std::size_t i = 0; i < known.size(); ++i)
        EXPECT_EQ(slowlySimple(known[i].ring), known[i].simple) << i;
    std::mt19937 rng(3);
    int simple = 0;
    for (int round = 0; round < 4000; ++round) {
        Ring r(3 + rng() % 14);
        for (auto& p : r)
            p = {int(rng() % 5), int(rng() % 5)};
        const Ring t = twice(r);
        const bool got = ringIsSimple(r.data(), r.size());
        ASSERT_EQ(got, slowlySimple(r)) << round;
        ASSERT_EQ(got, ringIsSimple(t.data(), t.size())) << round;
        simple += got;
    }
    EXPECT_GT(simple, 20);
    // Rings turning one way, round once or twice, at any size: points at
    // rising angles, some on one line or bent back a little.
    for (int round = 0; round < 2000; ++round) {
        const int n = 3 + int(rng() % 24), turns = 1 + int(rng() % 2);
        const double radius = round % 2 ? 12 : 1e6;
        std::vector<double> angles(static_cast<std::size_t>(n));
        for (double& a : angles)
            a = double(rng() % 100000) / 100000.0 * 2 * M_PI * turns;
        std::sort(angles.begin(), angles.end());
        Ring r;
        for (double a : angles)
            r.push_back({int(std::lround(radius * std::cos(a))), int(std::lround(radius * std::sin(a)))});
        if (round % 3 == 0)
            std::reverse(r.begin(), r.end());
        const Ring t = twice(r);
        const bool got = ringIsSimple(r.data(), r.size());
        ASSERT_EQ(got, slowlySimple(r)) << round;
        ASSERT_EQ(got, ringIsSimple(t.data(), t.size())) << round;
    }
}

// Lone rings whose edges span more than the int range, and parts at the
// ends of the coordinate range: the grouped merge must give what the whole
// set gives, its own arithmetic wide enough for any edge.
TEST(geom_Boolean, GroupedMergeOfRingsAcrossTheWholeCoordinateRange)
{
    using namespace prism_detail;
    const std::vector<Ring> cases = {
        {{-2000000000, 0}, {2000000000, 1000}, {0, 400}},
        {{-2000000000, -2000000000}, {2000000000, -2000000000}, {0, 2000000000}},
        {{2147483547, 2147483547}, {2147483647, 2147483547}, {2147483647, 2147483647}, {2147483547, 2147483647}},
        {{-2147483647 - 1, -2147483647 - 1}, {-2147483548, -2147483647 - 1}, {-2147483548, -2147483548},
         {-2147483647 - 1, -2147483548}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        geom_EdgeLayer layer;
        addPart(layer, 1, cases[i], {});
        const bool manhattan = isManhattan(layer);
        Shapes all(manhattan);
        all.addLayer(layer);
        auto text = [](const Region& region) {
            std::ostringstream out;
            for (const auto& poly : region) {
                for (const auto& p : poly.outer)
                    out << p.x << ',' << p.y << ' ';
                out << "| " << poly.holes.size() << '\n';
            }
            return out.str();
        };
        EXPECT_EQ(text(mergedParts(layer, manhattan, false, 1)), text(all.region()));
    }
}

// Boxes piled on each other (each meets hundreds) are grouped without a
// list of every meeting pair: the pile is one polygon, the boxes apart stay
// apart, on 1 and 8 threads. The pile is the first group and costs more than
// all the others, which the threads share as they come free: the region and
// the store hold the same polygons in the same order on any thread count.
TEST(geom_Boolean, PiledBoxesMergeIntoOne)
{
    using namespace prism_detail;
    geom_EdgeLayer layer;
    for (int i = 0; i < 600; ++i)
        layer.AddRect(i, i, 10000 + i, 10000 + 2 * i, i);
    for (int i = 0; i < 9000; ++i)
        layer.AddRect(20000 + (i % 100) * 50, (i / 100) * 50, 20000 + (i % 100) * 50 + 20, (i / 100) * 50 + 20,
                      1000 + i);
    const Region one = mergedParts(layer, true, true, 1);
    ASSERT_EQ(one.size(), 9001u);
    for (const Region& many : {mergedParts(layer, true, true, 8), mergedStore(layer, true, 8).region(),
                                mergedStore(layer, true, 3).region()}) {
        ASSERT_EQ(many.size(), one.size());
        for (std::size_t k = 0; k < one.size(); ++k) {
            ASSERT_EQ(many[k].outer.size(), one[k].outer.size());
            for (std::size_t i = 0; i < one[k].outer.size(); ++i)
                EXPECT_TRUE(many[k].outer[i].x == one[k].outer[i].x && many[k].outer[i].y == one[k].outer[i].y);
            EXPECT_EQ(many[k].id, one[k].id);
        }
    }
    EXPECT_EQ(one[0].id, 0);
}

// A layer in region form (a merge's result as its reporter wrote it) goes
// into every operation as it is; each result must be the one the layer gives
// when it is merged again: rings, ids, nets and edge pairs. Slanted at any
// angle, merging again would round the rounded vertices once more: there a
// merge of the layer must give back the layer itself. 8 threads give what 1
// gives.
TEST(geom_Boolean, RegionFormLayersGiveTheMergedResults)
{
    for (Kind kind : {Kind::manhattan, Kind::diagonal, Kind::any}) {
        SCOPED_TRACE(int(kind));
        std::mt19937 rng(11 + int(kind));
        geom_EdgeLayer raw, other;
        randomLayout(raw, rng, kind, 160, 1200, 0);
        randomLayout(other, rng, Kind::manhattan, 60, 1200, 500);
        geom_Net* net = new geom_Net(1);
        net->setName("VDD");
        raw.addPartToNet(raw.parts()[5].id, net);
        geom_Boolean engine;
        geom_PolygonReporter collector(-1, true, 0, false);
        engine.Merge(&raw, &collector, true);
        std::unique_ptr<geom_EdgeLayer> merged(collector.getBaseLayer());
        ASSERT_FALSE(merged->regionForm);
        auto run = [&](bool regionForm) {
            merged->regionForm = regionForm;
            Log log;
            PairLog pairs;
            engine.Merge(merged.get(), &log, true);
            engine.UnionStrips(merged.get(), &other, &log);
            engine.Subtract(merged.get(), &other, &log, true, false);
            engine.Sizing(merged.get(), 5, &log, 0, false, true);
            engine.AreaCheck(merged.get(), 20000.0, 1e12, &log);
            engine.Width(merged.get(), 30, 0, nullptr, &pairs);
            engine.Width(merged.get(), 30, 0x2, nullptr, &pairs); // different nets only
            engine.Space(merged.get(), 25, 0, nullptr, &pairs);
            engine.Notch(merged.get(), 25, 0, &pairs);
            engine.Enclose(&other, merged.get(), 10, 0, nullptr, nullptr, &pairs);
            return log.text.str() + pairs.text();
        };
        std::string asItIs = run(true);
        if (kind != Kind::any) {
            std::string again = run(false);
            EXPECT_GT(again.size(), 2000u);
            EXPECT_EQ(again, asItIs);
        }
        geom_Boolean::setCheckThreads(8);
        EXPECT_EQ(run(true), asItIs);
        geom_Boolean::setCheckThreads(1);
        merged->regionForm = true;
        RingLog given;
        engine.Merge(merged.get(), &given, true);
        ASSERT_EQ(given.rings.size(), merged->rings().size());
        for (std::size_t k = 0; k < given.rings.size(); ++k) {
            const auto& r = merged->rings()[k];
            EXPECT_EQ(given.rings[k].x, std::vector<int>(merged->x.begin() + r.first, merged->x.begin() + r.last + 1));
            EXPECT_EQ(given.rings[k].y, std::vector<int>(merged->y.begin() + r.first, merged->y.begin() + r.last + 1));
            EXPECT_EQ(given.rings[k].part, r.part);
            EXPECT_EQ(given.rings[k].net, merged->netOf(r.part));
        }
        // Any ring started afterwards clears the form.
        merged->regionForm = true;
        merged->AddRect(0, 0, 10, 10, 9999);
        EXPECT_FALSE(merged->regionForm);
        merged->nets.clear();
        raw.nets.clear();
        geom_Net::collect();
    }
}

// A layer in region form of several blocks of parts is checked from its
// parts as they stand, or through the sorted region where one is out of
// place (inside a block or across two), and from its parts made canonical
// where they are stored otherwise: the pairs are always those of the layer
// merged again, on 1 and 8 threads.
TEST(geom_Boolean, RegionFormChecksInAnyPartOrder)
{
    std::mt19937 rng(17);
    geom_EdgeLayer raw;
    for (int i = 0; i < 10000; ++i) {
        const int x = (i % 100) * 50 + int(rng() % 6), y = (i / 100) * 50 + int(rng() % 6);
        const int w = 20 + 2 * int(rng() % 8), h = 20 + 2 * int(rng() % 8);
        const Ring r = chamfered(x, y, x + w, y + h, 4);
        raw.AddPolygon(r.data(), unsigned(r.size()), i);
    }
    geom_Boolean engine;
    geom_PolygonReporter collector(-1, true, 0, false);
    engine.Merge(&raw, &collector, true);
    std::unique_ptr<geom_EdgeLayer> merged(collector.getBaseLayer());
    ASSERT_EQ(merged->parts().size(), 10000u);
    auto pairsOf = [&](geom_EdgeLayer& layer) {
        PairLog pairs;
        engine.Space(&layer, 25, 0, nullptr, &pairs);
        engine.Width(&layer, 30, 0, nullptr, &pairs);
        return pairs.text();
    };
    const std::string want = pairsOf(*merged);
    EXPECT_GT(want.size(), 100000u);
    // The parts in the given order, as a layer in region form; each ring
    // stored as `stored` leaves it (part k's).
    auto reordered = [&](const std::vector<std::size_t>& order, auto stored) {
        auto out = std::make_unique<geom_EdgeLayer>();
        for (std::size_t k : order) {
            const geom_EdgeLayer::Part& part = merged->parts()[k];
            for (unsigned ri = part.firstRing; ri <= part.lastRing; ++ri) {
                const auto& r = merged->rings()[ri];
                Ring ring;
                for (unsigned i = r.first; i <= r.last; ++i)
                    ring.push_back({merged->x[i], merged->y[i]});
                stored(k, ring);
                out->AddPolygon(ring.data(), unsigned(ring.size()), part.id);
            }
        }
        out->regionForm = true;
        return out;
    };
    auto asMerged = [](std::size_t, Ring&) {};
    std::vector<std::size_t> inOrder(10000);
    std::iota(inOrder.begin(), inOrder.end(), 0);
    std::vector<std::size_t> firstLast = inOrder, acrossBlocks = inOrder;
    std::rotate(firstLast.begin(), firstLast.begin() + 1, firstLast.end());
    std::swap(acrossBlocks[4095], acrossBlocks[4096]);
    for (const auto& order : {inOrder, firstLast, acrossBlocks}) {
        std::unique_ptr<geom_EdgeLayer> layer = reordered(order, asMerged);
        for (int threads : {1, 8}) {
            geom_Boolean::setCheckThreads(threads);
            EXPECT_EQ(pairsOf(*layer), want) << threads << " threads";
        }
    }
    // Parts in order whose rings are stored other than in canonical form
    // (every third part, so that such parts neighbour parts that are):
    // each is checked as its canonical polygon, in its place.
    const std::pair<const char*, std::function<void(Ring&)>> stores[] = {
        {"from another vertex", [](Ring& r) { std::rotate(r.begin(), r.begin() + 1, r.end()); }},
        {"clockwise", [](Ring& r) { std::reverse(r.begin() + 1, r.end()); }},
        {"a point repeated", [](Ring& r) { r.insert(r.begin() + 1, r[0]); }},
        {"a point on an edge", [](Ring& r) {
             for (std::size_t i = 0; i < r.size(); ++i) {
                 const geom_Point a = r[i], b = r[(i + 1) % r.size()];
                 if ((a.x - b.x) % 2 == 0 && (a.y - b.y) % 2 == 0) {
                     r.insert(r.begin() + std::ptrdiff_t(i + 1), geom_Point{(a.x + b.x) / 2, (a.y + b.y) / 2});
                     return;
                 }
             }
         }},
    };
    for (const auto& [name, store] : stores) {
        std::unique_ptr<geom_EdgeLayer> layer = reordered(inOrder, [&](std::size_t k, Ring& r) {
            if (k % 3 == 0)
                store(r);
        });
        for (int threads : {1, 8}) {
            geom_Boolean::setCheckThreads(threads);
            EXPECT_EQ(pairsOf(*layer), want) << name << ", " << threads << " threads";
        }
    }
    // The coordinates are read in stretches on the threads: a point beyond
    // the range in the last stretch (past 2^18 points) of parts in order
    // (checked as they stand) is refused, one at the range's end is not.
    for (const int last : {1 << 30, (1 << 30) + 1}) {
        geom_EdgeLayer wide;
        for (int i = 0; i < 70000; ++i)
            wide.AddRect((i / 300) * 40, (i % 300) * 40, (i / 300) * 40 + 20, (i % 300) * 40 + 20, i);
        wide.AddRect(last - 20, 0, last, 20, 70000);
        wide.regionForm = true;
        for (int threads : {1, 8}) {
            geom_Boolean::setCheckThreads(threads);
            PairLog pairs;
            if (last > 1 << 30)
                EXPECT_THROW(engine.Space(&wide, 25, 0, nullptr, &pairs), std::range_error) << threads << " threads";
            else
                EXPECT_NO_THROW(engine.Space(&wide, 25, 0, nullptr, &pairs)) << threads << " threads";
        }
    }
    geom_Boolean::setCheckThreads(1);
}

// Sizing never computes beyond the engine's range: shapes near +-2^30,
// amounts near 2^30 and mitres of sharp corners (which reach far from a
// small input) either give a result inside the range or are refused.
TEST(geom_Boolean, SizingNearTheCoordinateLimit)
{
    const int big = (1 << 30) - 1;
    struct Case {
        const char* name;
        Ring ring;
        int amount;
        long long modifiers;
        bool refused;
    };
    const Ring slantedHigh{{big - 10, big - 10}, {big - 1, big - 10}, {big - 5, big - 2}};
    const Ring slantedLow{{-big + 1, -big + 1}, {-big + 10, -big + 1}, {-big + 5, -big + 9}};
    const Ring spike{{0, 0}, {1000000, 0}, {0, 2}};
    const std::vector<Case> cases = {
        {"slanted near the top, grown by 2^30", slantedHigh, big, 0, true},
        {"slanted near the top, grown in x", slantedHigh, big, 0x8, true},
        {"slanted near the bottom, shrunk in x", slantedLow, -big, 0x8, false},
        {"slanted near the bottom, shrunk in y", slantedLow, -(1 << 29), 0x4, false},
        {"slanted near the bottom, shrunk", slantedLow, -big, 0, false},
        {"box near the top, grown", {{big - 10, big - 10}, {big - 1, big - 10}, {big - 1, big - 1}, {big - 10, big - 1}}, big, 0, true},
        {"box near the bottom, shrunk", {{-big + 1, -big + 1}, {-big + 10, -big + 1}, {-big + 10, -big + 10}, {-big + 1, -big + 10}}, -big, 0, false},
        {"small box, shrunk by 2^30", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, -big, 0, false},
        {"sharp spike, mitre beyond the range", spike, 2000, 0, true},
        {"sharp spike, shrunk", spike, -1000, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        geom_EdgeLayer a;
        addPart(a, 1, c.ring, {});
        Capture got;
        if (c.refused) {
            EXPECT_THROW(geom_Boolean().Sizing(&a, c.amount, &got, c.modifiers, false, true), std::range_error);
            continue;
        }
        geom_Boolean().Sizing(&a, c.amount, &got, c.modifiers, false, true);
        EXPECT_TRUE(got.polys.empty());
    }
    // A modest mitre of the spike stays inside the range.
    geom_EdgeLayer a;
    addPart(a, 1, spike, {});
    Capture got;
    geom_Boolean().Sizing(&a, 1, &got, 0, false, true);
    ASSERT_EQ(got.polys.size(), 1u);
    EXPECT_GT(areaOf(got.polys), 1000000.0);
}

TEST(geom_Boolean, RefusalsAndInputsLeftAlone)
{
    geom_Boolean engine;
    geom_EdgeLayer a, far, edge;
    a.AddRect(0, 0, 10, 10, 0);
    far.AddRect(0, 0, (1 << 30) + 1, 10, 0);
    // The range includes its ends.
    edge.AddRect(-(1 << 30), 0, 1 << 30, 10, 0);
    Capture c;
    EXPECT_NO_THROW(engine.Merge(&edge, &c, true));
    ASSERT_EQ(c.polys.size(), 1u);
    EXPECT_EQ(c.polys[0].outer.front().x, -(1 << 30));
    c = Capture();
    EXPECT_THROW(engine.Merge(nullptr, &c, true), std::invalid_argument);
    EXPECT_THROW(engine.Merge(&a, nullptr, true), std::invalid_argument);
    EXPECT_THROW(engine.UnionStrips(&a, nullptr, &c), std::invalid_argument);
    EXPECT_THROW(engine.Merge(&far, &c, true), std::range_error);
    EXPECT_THROW(engine.Sizing(&a, 1 << 30, &c, 0, false, true), std::range_error);
    EXPECT_THROW(engine.Space(&a, 5, 0, nullptr, nullptr), std::logic_error);
    const auto before = a.x;
    engine.Sizing(&a, 3, &c, 0, false, true);
    EXPECT_EQ(a.x, before);
    EXPECT_EQ(a.numPolys, 1u);
}

// Any thread count a caller asks for is served by a bounded number of
// threads, every index once.
TEST(geom_Boolean, WorkerCountIsBounded)
{
    const std::size_t n = 100000;
    std::vector<std::thread::id> who(n);
    std::vector<int> visits(n, 0);
    prism_detail::parallelFor(n, INT_MAX, [&](std::size_t i) {
        who[i] = std::this_thread::get_id();
        ++visits[i];
    }, 1);
    EXPECT_EQ(std::count(visits.begin(), visits.end(), 1), std::ptrdiff_t(n));
    std::sort(who.begin(), who.end());
    EXPECT_LE(std::size_t(std::unique(who.begin(), who.end()) - who.begin()), prism_detail::kMaxWorkers);
}

// Slanted, self-crossing parts with vertices far apart (found by fuzzing the
// spill-file loader): crossings computed in long double landed away from
// their edges and Boost's polygon formation leaked or read through a null
// pointer. Each layer must merge into a canonical region that keeps every
// part's area: the parts merged alone, their union taken by Boost.Geometry.
TEST(geom_Boolean, FarSlantedSelfCrossingRingsMerge)
{
    struct Case {
        const char* name;
        std::vector<std::vector<Ring>> parts; // each its outer ring, then holes
    };
    const std::vector<Case> cases = {
        {"null access",
         {{{{1, 0}, {1124, 0}, {100, 100}, {25600, 0}},
           {{186, 10}, {10, 0}, {196608, 655360}, {-84148224, 262144}},
           {{6553600, 6553600}, {60, 60}, {0, 63095}, {721420032, 167772160}, {-134217729, -67108865},
            {805308928, 0}, {0, 3954244}, {60, 1310720}, {1310720, 1310720}, {78592, 655360}}},
          {{{1024, 0}, {167772160, 100}, {100, 0}, {3932160, 3932160}, {0, -159962369}, {-14024704, 2560},
            {0, 50331648}, {167772410, -67108864}, {67108864, 2560}, {0, 6553600}}}}},
        {"leak",
         {{{{0, 0}, {100, 0}, {100, 100}, {25600, 0}},
           {{10, 10}, {10, 0}, {196608, 655360}, {-84148224, 262144}},
           {{6553600, 6553600}, {60, 60}, {0, 63095}, {721420032, 167772160}, {-134217729, -67108865},
            {2560, 0}, {0, 3954244}, {196, -1310721}, {-1835008, 1310720}, {79360, 655360}}},
          {{{1024, 167772160}, {768, 2560}, {16448512, 0}, {-84147200, 0}, {167772160, 100}, {100, 0},
            {3932160, 3932160}, {0, -159962369}, {-16774656, 63487}, {-1025, -65536}}}}},
        {"three parts leak",
         {{{{0, 0}, {100, 0}, {100, 100}, {25600, 0}}, {{10, 10}, {10, 0}, {196608, 655360}, {-84148224, 262144}}},
          {{{6553600, 6553600}, {60, 60}, {0, 63095}, {721420032, 167772160}, {-134217729, 285212671}, {-1, 0},
            {872415232, 3954244}, {60, 1310720}, {1310720, 1310720}, {79104, 655360}}},
          {{{1024, 0}, {167772160, 100}, {100, 0}, {3932160, 3932160}, {0, -159962369}, {-16774656, 2304},
            {1023, -33619968}, {167772160, 0}, {60, 60}, {1310720, 0}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        geom_EdgeLayer layer;
        std::vector<Poly> alone;
        for (std::size_t i = 0; i < c.parts.size(); ++i) {
            const std::vector<Ring> holes(c.parts[i].begin() + 1, c.parts[i].end());
            addPart(layer, int(i), c.parts[i][0], holes);
            geom_EdgeLayer one;
            addPart(one, int(i), c.parts[i][0], holes);
            Capture part;
            geom_Boolean().Merge(&one, &part, true);
            alone.insert(alone.end(), part.polys.begin(), part.polys.end());
        }
        Capture got;
        geom_Boolean().Merge(&layer, &got, true);
        EXPECT_EQ(canonicalFault(got.polys), "");
        // Crossings snap to the lattice: within a unit band along the boundary.
        const judge::MultiPolygon want = judge::unionOf(toJudge(alone));
        EXPECT_NEAR(areaOf(got.polys), judge::area(want), perimeter(want) + perimeter(toJudge(got.polys)));
    }
}

namespace {

// A binary tree of placements `levels` deep, read flat: level l places level
// l - 1 at the origin in orientation l mod 8 and at (1000 l, 700 l) in
// orientation 3l mod 8 (4 to 7 mirror at the x axis, then turn). A leaf
// holds on a a long wire and a post, on b a via on the wire and a 45-degree
// parallelogram (or its box) across the wire's edge. The wires of the
// leaves merge into one mesh on a, the pieces of b stay apart: a and b is
// many small polygons, each under the wires of many leaves and under copies
// lying on each other; a not b is the mesh with holes.
void placementTree(int levels, bool slanted, geom_EdgeLayer& a, geom_EdgeLayer& b)
{
    struct Place {
        int m[4];
        int tx, ty;
    };
    static const int turn[4][4] = {{1, 0, 0, 1}, {0, -1, 1, 0}, {-1, 0, 0, -1}, {0, 1, -1, 0}};
    auto orient = [](int k) {
        const int* t = turn[k % 4];
        return k < 4 ? std::array<int, 4>{t[0], t[1], t[2], t[3]} : std::array<int, 4>{t[0], -t[1], t[2], -t[3]};
    };
    std::vector<Place> places{{{1, 0, 0, 1}, 0, 0}};
    for (int l = 1; l <= levels; ++l) {
        std::vector<Place> next;
        for (auto [code, dx, dy] : {std::array<int, 3>{l % 8, 0, 0}, {3 * l % 8, 1000 * l, 700 * l}}) {
            const auto o = orient(code);
            for (const Place& p : places)
                next.push_back({{o[0] * p.m[0] + o[1] * p.m[2], o[0] * p.m[1] + o[1] * p.m[3],
                                 o[2] * p.m[0] + o[3] * p.m[2], o[2] * p.m[1] + o[3] * p.m[3]},
                                o[0] * p.tx + o[1] * p.ty + dx,
                                o[2] * p.tx + o[3] * p.ty + dy});
        }
        places = std::move(next);
    }
    using Shape = std::vector<std::pair<int, int>>;
    auto box = [](int x1, int y1, int x2, int y2) { return Shape{{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}}; };
    const std::vector<Shape> onA = {box(0, 0, 8000, 200), box(0, 0, 200, 6000)};
    const std::vector<Shape> onB = {box(800, 40, 900, 120),
                                    slanted ? Shape{{1200, -100}, {1300, -100}, {1500, 100}, {1400, 100}}
                                            : box(1200, -100, 1500, 100)};
    int id = 0;
    for (const Place& p : places)
        for (auto [layer, shapes] : {std::pair{&a, &onA}, {&b, &onB}})
            for (const Shape& s : *shapes) {
                layer->StartPoly(id++);
                for (auto [x, y] : s)
                    layer->AddPoint(p.m[0] * x + p.m[1] * y + p.tx, p.m[2] * x + p.m[3] * y + p.ty);
            }
}

// The tree's results as flat numbers: each polygon's id and net, then
// each ring's size and points, in the order they came.
std::vector<long long> flatResult(const Capture& c)
{
    std::vector<long long> out;
    for (const Poly& p : c.polys) {
        out.push_back(p.id);
        out.push_back(p.net ? p.net->id : -1);
        out.push_back((long long)p.outer.size());
        for (const auto& h : p.holes)
            out.push_back(-(long long)h.size());
        for (const auto& pt : p.outer)
            out.push_back(pt.x), out.push_back(pt.y);
        for (const auto& h : p.holes)
            for (const auto& pt : h)
                out.push_back(pt.x), out.push_back(pt.y);
    }
    return out;
}

// Groups of more than `from` parts tiled, `perTile` parts to a tile, while
// alive.
struct SmallTiles {
    prism_detail::GroupTiling saved = prism_detail::groupTiling();
    SmallTiles(std::size_t from, std::size_t perTile) { prism_detail::groupTiling() = {from, perTile}; }
    ~SmallTiles() { prism_detail::groupTiling() = saved; }
};

// A hole of 2 by 2 at (x, y) on b: a box, or a 45-degree diamond.
void smallHole(geom_EdgeLayer& b, int id, int x, int y, bool slanted)
{
    b.StartPoly(id);
    if (slanted)
        for (auto [dx, dy] : {std::pair{0, 1}, {1, 0}, {2, 1}, {1, 2}})
            b.AddPoint(x + dx, y + dy);
    else
        for (auto [dx, dy] : {std::pair{0, 0}, {2, 0}, {2, 2}, {0, 2}})
            b.AddPoint(x + dx, y + dy);
}

// a less b on `threads` threads, groups of more than `from` parts tiled
// `perTile` parts to a tile.
Capture subtractInTiles(const geom_EdgeLayer& a, const geom_EdgeLayer& b, int threads, std::size_t from,
                        std::size_t perTile)
{
    SmallTiles tiles(from, perTile);
    geom_Boolean::setCheckThreads(threads);
    Capture got;
    geom_Boolean().Subtract(&a, &b, &got, true, false);
    geom_Boolean::setCheckThreads(1);
    return got;
}

} // namespace

// And and not of the tree, with and without the slanted shape, on one and
// on four threads, against the judge computing the same flat: the area and
// the number of polygons agree exactly (every edge runs at a multiple of 45
// degrees), and each result polygon takes the id of the first part, first
// input first, that shares area with it. The polygons of the and lie under
// wires that join the whole layer into one, so each is worked out beside
// only the wires near it: a wire missed, cut short or left whole where it
// should not be shows here. With small tiles every group of the and is cut
// into tiles whose slanted pieces are joined again across the cuts: a piece
// clipped or joined wrong, or a tile's wires merged wrong, shows too.
TEST(geom_Boolean, BooleansOfARegularPlacementTree)
{
    for (bool slanted : {false, true}) {
        geom_EdgeLayer a, b;
        placementTree(7, slanted, a, b);
        const judge::MultiPolygon ja = regionOf(a), jb = regionOf(b);
        std::vector<Poly> partsA = partsOf(a), partsB = partsOf(b);
        for (int op : {0, 1})
            for (auto [threads, tiled] : {std::pair{1, false}, {4, false}, {1, true}, {4, true}}) {
                SCOPED_TRACE(std::string(slanted ? "slanted " : "boxed ") + (op ? "not" : "and") + " on " +
                             std::to_string(threads) + (tiled ? " in small tiles" : ""));
                std::optional<SmallTiles> small;
                if (tiled)
                    small.emplace(1, 4);
                geom_Boolean::setCheckThreads(threads);
                geom_Boolean engine;
                Capture got;
                if (op == 0)
                    engine.IntersectStrips(&a, &b, &got);
                else
                    engine.Subtract(&a, &b, &got, true, false);
                geom_Boolean::setCheckThreads(1);
                const judge::MultiPolygon want = op == 0 ? judge::intersection(ja, jb) : judge::difference(ja, jb);
                ASSERT_GT(want.size(), op == 0 ? 100u : 0u) << "the tree should make many separate polygons";
                EXPECT_EQ(got.polys.size(), want.size());
                EXPECT_DOUBLE_EQ(areaOf(got.polys), judge::area(want));
                // Ids: the judge overlaps the parts whose boxes meet the
                // polygon's, in the order that decides.
                std::vector<const Poly*> parts;
                for (const auto* layer : {&partsA, &partsB})
                    for (const Poly& p : *layer)
                        if (op == 0 || layer == &partsA)
                            parts.push_back(&p);
                for (const auto& poly : got.polys) {
                    const judge::MultiPolygon mp = toJudge(std::vector<Poly>{poly});
                    const judge::Box pb = judge::envelope(mp[0]);
                    int expected = -1;
                    for (const Poly* part : parts) {
                        const judge::MultiPolygon jp = toJudge(std::vector<Poly>{*part});
                        const judge::Box qb = judge::envelope(jp[0]);
                        if (qb.x2 <= pb.x1 || pb.x2 <= qb.x1 || qb.y2 <= pb.y1 || pb.y2 <= qb.y1)
                            continue;
                        if (judge::area(judge::intersection(jp, mp)) > 0) {
                            expected = part->id;
                            break;
                        }
                    }
                    EXPECT_EQ(poly.id, expected);
                }
            }
    }
}

// The pieces of b of the large tree chain into one group spanning the
// layout, which is cut into tiles and joined again along the cuts; for the
// difference, a's mesh of wires is that group. At 11 levels b's pieces lie
// in groups of several; with tiles of a part each, every such group takes
// that path, and the and and the not are the untiled ones polygon for
// polygon, with ids, nets and order, on one thread and on four: a piece
// clipped wrong, a join missed, a joined polygon attributed among too few
// parts, or a piece reaching a cut with nothing across it attributed among
// another tile's parts or not at all shows as a difference. Some parts of
// both layers are on nets (a few of them on the same net), so that the net
// a polygon takes is read from the part that decides it.
TEST(geom_Boolean, TiledGroupsOfARegularPlacementTreeAreTheUntiledResult)
{
    for (bool slanted : {false, true}) {
        geom_EdgeLayer a, b;
        placementTree(11, slanted, a, b);
        std::vector<geom_Net*> nets;
        for (int n = 0; n < 3; ++n)
            nets.push_back(new geom_Net(n + 1));
        for (geom_EdgeLayer* layer : {&a, &b})
            for (const auto& part : layer->parts())
                if (part.id % 7 == 3 || part.id % 11 == 5)
                    layer->addPartToNet(part.id, nets[std::size_t(part.id % 3)]);
        for (int op : {0, 1})
            for (int threads : {1, 4}) {
                SCOPED_TRACE(std::string(slanted ? "slanted " : "boxed ") + (op ? "not" : "and") + " on " +
                             std::to_string(threads));
                auto run = [&] {
                    geom_Boolean::setCheckThreads(threads);
                    Capture got;
                    if (op == 0)
                        geom_Boolean().IntersectStrips(&a, &b, &got);
                    else
                        geom_Boolean().Subtract(&a, &b, &got, true, false);
                    geom_Boolean::setCheckThreads(1);
                    return flatResult(got);
                };
                std::optional<SmallTiles> tiles;
                tiles.emplace(SIZE_MAX, SIZE_MAX);
                const std::vector<long long> untiled = run();
                tiles.emplace(1, 1);
                EXPECT_EQ(run(), untiled);
            }
    }
    geom_Net::collect();
    // A falling edge passing a unit from where a cut would clip the boxes
    // under it: the whole group is exact in the 45-degree set, but a tile
    // would gain a corner beside the edge and bend it there.
    geom_EdgeLayer a, b;
    const auto poly = [](geom_EdgeLayer& l, int id, std::initializer_list<std::pair<int, int>> pts) {
        l.StartPoly(id);
        for (const auto& [x, y] : pts)
            l.AddPoint(x, y);
    };
    poly(b, 10, {{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    poly(b, 11, {{10, 0}, {20, 0}, {20, 10}, {10, 10}});
    poly(b, 12, {{20, 0}, {30, 0}, {30, 10}, {20, 10}});
    poly(b, 13, {{100, 100}, {110, 100}, {110, 110}, {100, 110}});
    poly(a, 1, {{10, 6}, {20, -4}, {20, 6}});
    poly(a, 2, {{100, 100}, {105, 100}, {105, 105}, {100, 105}});
    Capture whole;
    geom_Boolean().IntersectStrips(&a, &b, &whole);
    SmallTiles small(1, 1);
    Capture tiled;
    geom_Boolean().IntersectStrips(&a, &b, &tiled);
    EXPECT_EQ(flatResult(tiled), flatResult(whole));
}

// A tiled difference takes its ids and nets from the first layer alone:
// a mesh of wires whose smallest id is an L along two sides, stored last
// (first in the box of every polygon but owning only those it touches),
// wires numbered down as they are stored, and cut by the second layer's boxes and
// diamonds, which carry nets and the smallest ids of all, some of them
// lying along a wire's side so that the result touches them along an edge.
// In tiles of a part or a few, on one thread and on four, the result is the
// untiled one, and each polygon carries the smallest id among the first
// layer's parts sharing area with it, and that part's net, else the first
// named one's.
TEST(geom_Boolean, TiledDifferenceTakesItsIdsFromTheFirstLayerAlone)
{
    geom_EdgeLayer a, b;
    std::vector<geom_Net*> nets;
    for (int n = 0; n < 4; ++n)
        nets.push_back(new geom_Net(n + 1));
    int id = 400;
    for (int k = 0; k < 10; ++k) {
        a.AddRect(0, 20 * k + 10, 202, 20 * k + 16, id);
        if (k % 3 == 1)
            a.addPartToNet(id, nets[0]);
        --id;
        a.AddRect(20 * k + 10, 0, 20 * k + 16, 202, id--);
    }
    a.StartPoly(0); // stored last
    for (auto [x, y] : {std::pair{0, 0}, {202, 0}, {202, 4}, {4, 4}, {4, 202}, {0, 202}})
        a.AddPoint(x, y);
    id = 0;
    for (int k = 0; k < 10; ++k) {
        // Two boxes across wire k between two crossing wires leave a piece
        // of it apart, and a third lies along the piece's top side.
        const int y = 20 * k + 10, gap = 20 * (k % 9) + 16, other = 20 * ((k + 4) % 9) + 16;
        for (int x : {gap + 1, gap + 9}) {
            b.AddRect(x, y - 2, x + 2, y + 8, ++id);
            b.addPartToNet(id, nets[1 + id % 3]);
        }
        b.AddRect(gap + 3, y + 6, gap + 9, y + 9, ++id);
        b.addPartToNet(id, nets[1 + id % 3]);
        b.StartPoly(++id); // a diamond across the bottom side of another stretch
        for (auto [dx, dy] : {std::pair{0, -2}, {2, 0}, {0, 2}, {-2, 0}})
            b.AddPoint(other + 7 + dx, y + dy);
    }
    const std::vector<Poly> partsA = partsOf(a);
    for (int threads : {1, 4}) {
        const Capture whole = subtractInTiles(a, b, threads, SIZE_MAX, SIZE_MAX);
        ASSERT_GT(whole.polys.size(), 10u);
        for (auto [from, perTile] : {std::pair<std::size_t, std::size_t>{1, 1}, {3, 4}})
            EXPECT_EQ(flatResult(subtractInTiles(a, b, threads, from, perTile)), flatResult(whole))
                << "on " << threads << " in tiles of " << perTile;
        for (const Poly& poly : whole.polys) {
            const judge::MultiPolygon mp = toJudge(std::vector<Poly>{poly});
            std::map<int, geom_Net*> contributors;
            for (const Poly& part : partsA)
                if (judge::area(judge::intersection(toJudge(std::vector<Poly>{part}), mp)) > 0)
                    contributors.emplace(part.id, part.net);
            expectChosen(poly, contributors);
        }
    }
    a.nets.clear();
    b.nets.clear();
    geom_Net::collect();
}

// A square of rows with a ragged right edge, less a frame: an outer polygon
// whose hole holds an island, both cut by the tiles, with small holes
// (boxes, or 45-degree diamonds) in both at every height of a row, some away
// from every cut and some across one. Holes away from the cuts are set
// aside while the pieces are joined and go back into the polygon holding
// their piece: one put into the outer polygon instead of the island (the
// island's box lies inside the outer's), or lost, shows against the
// untiled result, on one thread and on four.
TEST(geom_Boolean, TiledDifferenceKeepsTheHolesAwayFromTheCutsInTheirPolygons)
{
    for (bool slanted : {false, true}) {
        SCOPED_TRACE(slanted ? "diamond holes" : "box holes");
        geom_EdgeLayer a, b;
        int id = 0;
        for (int row = 0; row < 10; ++row)
            a.AddRect(0, 10 * row, 100 + row % 2 * 10, 10 * row + 10, id++);
        for (auto [x1, y1, x2, y2] : {std::array{20, 20, 80, 30}, {20, 70, 80, 80}, {20, 30, 30, 70}, {70, 30, 80, 70}})
            b.AddRect(x1, y1, x2, y2, id++);
        for (int x : {4, 12, 36, 46, 58, 88})
            for (int y = 2; y < 96; y += 3) {
                if (x > 16 && x < 84 && y > 16 && y < 84 && (x < 30 || x > 66 || y < 30 || y > 66))
                    continue; // in the frame
                smallHole(b, id++, x, y, slanted);
            }
        for (int threads : {1, 4}) {
            const Capture whole = subtractInTiles(a, b, threads, SIZE_MAX, SIZE_MAX);
            ASSERT_EQ(whole.polys.size(), 2u);
            EXPECT_EQ(flatResult(subtractInTiles(a, b, threads, 1, 1)), flatResult(whole)) << "on " << threads;
        }
    }
}

// Frames nested three deep under a square of rows: the outer polygon, an
// island in its hole and a second island in the island's hole, beside two
// dozen small islands in the first, all cut by the tiles' horizontal cuts and joined in
// one cluster. Small holes (boxes, or 45-degree diamonds) lie in every row
// away from the cuts and are set aside during the join: the box of a piece
// of the inner island lies in the boxes of both polygons around it, so only
// the point test finds its holder, and the small islands make the join many
// polygons, asked through a grid of their boxes. A hole put back into the
// wrong polygon, or lost, shows against the untiled result, on one thread
// and on four.
TEST(geom_Boolean, TiledDifferencePutsHolesBackIntoNestedIslands)
{
    for (bool slanted : {false, true}) {
        SCOPED_TRACE(slanted ? "diamond holes" : "box holes");
        geom_EdgeLayer a, b;
        int id = 0;
        // Rows of ragged ends: each is a rectangle of the union of its own,
        // so the tiles cut between the rows.
        for (int row = 0; row < 12; ++row)
            a.AddRect(0, 10 * row, 120 + row % 2 * 10, 10 * row + 10, id++);
        std::vector<std::array<int, 4>> frames;
        auto frame = [&](int x1, int y1, int x2, int y2, int w) {
            for (auto r : {std::array{x1, y1, x2, y1 + w}, {x1, y2 - w, x2, y2}, {x1, y1 + w, x1 + w, y2 - w},
                           {x2 - w, y1 + w, x2, y2 - w}}) {
                b.AddRect(r[0], r[1], r[2], r[3], id++);
                frames.push_back(r);
            }
        };
        // Thin bars below a cut: the piece of the polygon around an island,
        // in the tile over the bar, reaches round the island's piece there.
        frame(20, 17, 100, 103, 2); // the first island: (22, 19)-(98, 101)
        frame(45, 47, 75, 73, 2);   // the inner island: (47, 49)-(73, 71)
        for (int x = 24; x < 90; x += 10)
            for (int y : {21, 31, 81, 91})
                frame(x, y, x + 8, y + 8, 2); // small islands across the cuts, in the first island
        for (int x = 3; x < 118; x += 6)
            for (int y = 7; y < 120; y += 10) {
                bool clear = true;
                for (const auto& f : frames)
                    clear = clear && (x + 3 < f[0] || f[2] < x - 1 || y + 3 < f[1] || f[3] < y - 1);
                if (!clear)
                    continue;
                smallHole(b, id++, x, y, slanted);
            }
        for (int threads : {1, 4}) {
            const Capture whole = subtractInTiles(a, b, threads, SIZE_MAX, SIZE_MAX);
            ASSERT_EQ(whole.polys.size(), 31u);
            EXPECT_DOUBLE_EQ(areaOf(whole.polys), judge::area(judge::difference(regionOf(a), regionOf(b))));
            EXPECT_EQ(flatResult(subtractInTiles(a, b, threads, 1, 1)), flatResult(whole)) << "on " << threads;
        }
    }
}

// The join itself, without the untiled fallback of the operations above
// to hide a join that finds no polygon for a piece's set-aside holes:
// frames nested three deep, three dozen small islands in the outer hole
// (a join of many polygons), a U-shaped island round a tongue of the outer
// frame, small holes in every frame away from the cuts, all cut into
// strips. The tiles must join, and join to the union.
TEST(geom_Boolean, TiledJoinPutsSetAsideHolesBackWithoutGivingUp)
{
    using namespace prism_detail;
    auto box = [](int x1, int y1, int x2, int y2) { return Ring{{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}}; };
    Parts parts;
    auto part = [&](std::vector<Ring> rings) {
        PartInfo p{};
        p.id = int(parts.size());
        p.rings = std::move(rings);
        p.box = boxOf(Polygon{p.rings[0], {}, 0, nullptr});
        parts.push_back(std::move(p));
    };
    // Frames (outer, hole) with small holes in their left and right sides.
    for (auto [x1, x2, h1, h2] : {std::array{0, 120, 10, 110}, {30, 90, 40, 80}}) {
        std::vector<Ring> rings{box(x1, x1, x2, x2), box(h1, h1, h2, h2)};
        for (int y = x1 + 2; y + 3 < x2; y += 7)
            for (int x : {x1 + 2, h2 + 2})
                rings.push_back(box(x, y, x + 2, y + 2));
        part(std::move(rings));
    }
    std::vector<Ring> inner{box(50, 50, 70, 70)};
    for (int y = 51; y + 3 < 70; y += 7)
        inner.push_back(box(58, y, 60, y + 2));
    part(std::move(inner));
    for (int x = 12; x + 4 <= 108; x += 6)
        for (int y : {12, 102})
            part({box(x, y, x + 4, y + 4)});
    // A tongue of the outer frame, with small holes, up the bay of a
    // U-shaped island: its pieces lie in the island's box, and their holder
    // is the polygon of the largest box.
    part({box(8, 30, 23, 33)});
    std::vector<Ring> tongue{box(20, 30, 23, 70)};
    for (int y = 37; y < 70; y += 7)
        tongue.push_back(box(21, y, 22, y + 1));
    part(std::move(tongue));
    part({{{14, 40}, {18, 40}, {18, 72}, {25, 72}, {25, 40}, {29, 40}, {29, 75}, {14, 75}}});
    // Strips of 7 cut every polygon, the small islands too.
    std::vector<GroupTile> tiles;
    for (int y = 0; y < 120; y += 7) {
        GroupTile t{{0, y, 120, std::min(y + 7, 120)}, {}, {}};
        for (unsigned k = 0; k < parts.size(); ++k)
            if (parts[k].box.y1 <= t.box.y2 && t.box.y1 <= parts[k].box.y2)
                t.own.push_back(k);
        tiles.push_back(std::move(t));
    }
    auto unite = [](const Parts& own, Region& out) {
        Shapes set(true);
        for (const PartInfo& p : own)
            set.addPart(p.rings);
        for (Polygon& poly : set.region())
            out.push_back(std::move(poly));
    };
    const TiledCombine how{[](unsigned) { return PartInfo{}; }, [](const geom_Rect&, std::vector<unsigned>&) {},
                           [&](Parts& own, Parts&, Region& out) {
                               unite(own, out);
                               return true;
                           },
                           [](const Parts&, Parts&) {}, [](Region&, const Parts&, const Parts&, int) {}, false};
    Region whole;
    unite(parts, whole);
    sortRegion(whole);
    ASSERT_EQ(whole.size(), 36u);
    for (int threads : {1, 4}) {
        Region tiled;
        ASSERT_TRUE(combineTiles(parts, {}, parts, tiles, how, threads, tiled)) << "on " << threads;
        sortRegion(tiled);
        EXPECT_EQ(regionText(tiled), regionText(whole)) << "on " << threads;
    }
}

// A tiled group's area is merged in runs on the threads and the runs then
// united: more axis-parallel parts than one run takes give the same
// rectangles on one thread and on four, a slanted part stays as it is, and
// the rectangles cover the parts' union (a run left out of the union shows).
TEST(geom_Boolean, TiledGroupPiecesAreTheSameOnAnyThreadCount)
{
    std::mt19937 rng(7);
    prism_detail::Parts own;
    for (unsigned k = 0; k < 20000; ++k) {
        const int x = int(rng() % 300), y = int(rng() % 300), w = 1 + int(rng() % 6), h = 1 + int(rng() % 6);
        prism_detail::PartInfo part{};
        part.id = int(k);
        part.storage = k;
        part.rings.push_back({{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}});
        part.box = {x, y, x + w, y + h};
        own.push_back(std::move(part));
    }
    prism_detail::PartInfo slanted{};
    slanted.id = 20000;
    slanted.rings.push_back({{400, 400}, {410, 410}, {400, 420}});
    slanted.box = {400, 400, 410, 420};
    own.push_back(slanted);
    auto flat = [](const prism_detail::Parts& pieces) {
        std::vector<long long> out;
        for (const auto& piece : pieces)
            for (const auto& ring : piece.rings) {
                out.push_back(-(long long)ring.size());
                for (const auto& p : ring)
                    out.push_back(p.x), out.push_back(p.y);
            }
        return out;
    };
    const prism_detail::Parts one = prism_detail::groupPieces(own, 1);
    EXPECT_EQ(flat(prism_detail::groupPieces(own, 4)), flat(one));
    // Every cell of the field is covered by a part exactly when by a piece.
    std::vector<char> byParts(306 * 306, 0), byPieces(byParts.size(), 0);
    auto paint = [](std::vector<char>& cells, const geom_Rect& b) {
        for (int x = b.x1; x < b.x2; ++x)
            for (int y = b.y1; y < b.y2; ++y)
                cells[std::size_t(x) * 306 + std::size_t(y)] = 1;
    };
    std::size_t slantedKept = 0;
    for (const auto& part : own)
        if (part.id != 20000)
            paint(byParts, part.box);
    for (const auto& piece : one) {
        if (piece.id == 20000) {
            ++slantedKept;
            continue;
        }
        ASSERT_EQ(piece.rings.size(), 1u);
        paint(byPieces, piece.box);
    }
    EXPECT_EQ(slantedKept, 1u);
    EXPECT_TRUE(byPieces == byParts);
}
