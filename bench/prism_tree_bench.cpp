// The geometry engine's and / not on a regular placement tree read flat,
// against klayout doing the same on the same hierarchy, flat and deep.
//
// The tree: a leaf cell; level l places level l - 1 twice, once at the
// origin in orientation l mod 8 and once at (1000 l, 700 l) in orientation
// 3l mod 8 (orientations 0-3 turn by 90 degrees, 4-7 mirror at the x axis
// first). At 16 levels that is 65,536 leaves at some 53,000 distinct places
// in a square of about 125,000 units: neighbouring leaves overlap, and leaves
// at the same place lie on top of one another.
//
// The leaf: on layer a two rectangles, a wire 8000 x 200 and a post 200 x
// 6000 crossing at its start; on layer b a via 100 x 80 on the wire and a
// 45-degree parallelogram (100 wide, 200 high) across the wire's lower edge
// further on; the box variant puts the parallelogram's box in its place.
// The wires are long beside the leaves' spacing (some 500 units at 16
// levels), so layer a of the whole tree merges into one mesh of wires
// crossing wires; layer b stays small pieces apart from each other. So
// a and b gives a small polygon per via and per parallelogram on a wire,
// tens of thousands of separate polygons (some 40,000 at 15 levels), each
// overlapped by the wires of dozens of leaves and by the copies lying on
// it; a not b gives the mesh with those pieces cut out: a few large
// polygons with tens of thousands of holes, and from 14 levels on some
// hundreds of small ones cut off.
//
// The machine may be shared: wall times then run well above the CPU times
// (the second column, ours on one thread); compare growth per level.
//
// Our side: the flat layers are built outside the timing; the operation
// and the delivery of its polygons are timed (wall time, medians of
// repetitions). klayout: the hierarchy is built in its script outside the
// timing; the operation on flat regions (or on deep regions) and counting
// its polygons are timed, medians of repetitions of the whole script.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "geom_Boolean.h"
#include "geom_Reporter.h"
#include "bench_Measure.h"
#include "peer_Run.h"

namespace {

enum Op { intersect = 0, subtract = 1 };
const char* const kOpNames[] = {"and", "not"};
enum Leaf { slanted = 0, boxed = 1 };

struct Place {
    int m[4];
    int tx, ty;
};

// Orientation k: a turn by k * 90 degrees (k < 4), or the mirror at the x
// axis and then that turn.
std::array<int, 4> orientation(int k)
{
    static const int turn[4][4] = {{1, 0, 0, 1}, {0, -1, 1, 0}, {-1, 0, 0, -1}, {0, 1, -1, 0}};
    const int* t = turn[k % 4];
    if (k < 4)
        return {t[0], t[1], t[2], t[3]};
    return {t[0], -t[1], t[2], -t[3]};
}

std::vector<Place> leafPlaces(int levels)
{
    std::vector<Place> places{{{1, 0, 0, 1}, 0, 0}};
    for (int l = 1; l <= levels; ++l) {
        std::vector<Place> next;
        next.reserve(places.size() * 2);
        for (auto [code, dx, dy] : {std::array<int, 3>{l % 8, 0, 0}, {3 * l % 8, 1000 * l, 700 * l}}) {
            const auto o = orientation(code);
            for (const Place& p : places) {
                Place q;
                q.m[0] = o[0] * p.m[0] + o[1] * p.m[2];
                q.m[1] = o[0] * p.m[1] + o[1] * p.m[3];
                q.m[2] = o[2] * p.m[0] + o[3] * p.m[2];
                q.m[3] = o[2] * p.m[1] + o[3] * p.m[3];
                q.tx = o[0] * p.tx + o[1] * p.ty + dx;
                q.ty = o[2] * p.tx + o[3] * p.ty + dy;
                next.push_back(q);
            }
        }
        places = std::move(next);
    }
    return places;
}

using Shape = std::vector<std::pair<int, int>>;

Shape box(int x1, int y1, int x2, int y2)
{
    return {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
}

// The leaf's shapes on a, then on b.
std::array<std::vector<Shape>, 2> leafShapes(Leaf leaf)
{
    std::vector<Shape> a = {box(0, 0, 8000, 200), box(0, 0, 200, 6000)};
    std::vector<Shape> b = {box(800, 40, 900, 120)};
    if (leaf == slanted)
        b.push_back({{1200, -100}, {1300, -100}, {1500, 100}, {1400, 100}});
    else
        b.push_back(box(1200, -100, 1500, 100));
    return {a, b};
}

struct Tree {
    geom_EdgeLayer a, b;
};

const Tree& treeOf(Leaf leaf, int levels)
{
    static std::map<std::pair<int, int>, Tree> cache;
    auto [it, added] = cache.try_emplace({leaf, levels});
    if (!added)
        return it->second;
    const auto shapes = leafShapes(leaf);
    int id = 0;
    for (const Place& p : leafPlaces(levels))
        for (int layer = 0; layer < 2; ++layer)
            for (const Shape& s : shapes[layer]) {
                geom_EdgeLayer& target = layer ? it->second.b : it->second.a;
                target.StartPoly(id++);
                for (auto [x, y] : s)
                    target.AddPoint(p.m[0] * x + p.m[1] * y + p.tx, p.m[2] * x + p.m[3] * y + p.ty);
            }
    return it->second;
}

// Counts the polygons and points, and hashes every ring in order (its
// points, part id, hole flag and whether it has a net), so that two builds
// are told to give the same output from the json counters alone.
struct Counter : geom_PartitionReporter {
    std::size_t polygons = 0, points = 0;
    std::uint64_t hash = 14695981039346656037ull;
    void mix(long long v)
    {
        for (int k = 0; k < 8; ++k, v >>= 8) {
            hash ^= std::uint64_t(v & 0xff);
            hash *= 1099511628211ull;
        }
    }
    void operator()(const int* x, const int* y, const int* parts, unsigned n, bool isHole, geom_Net* net) override
    {
        points += n;
        polygons += !isHole;
        mix(n);
        mix(n ? ~parts[0] : 0);
        mix(isHole);
        mix(net != nullptr);
        for (unsigned i = 0; i < n; ++i) {
            mix(x[i]);
            mix(y[i]);
        }
    }
};

Counter runOurs(const Tree& t, Op op)
{
    geom_Boolean engine;
    Counter c;
    if (op == intersect)
        engine.IntersectStrips(&t.a, &t.b, &c);
    else
        engine.Subtract(&t.a, &t.b, &c, true, false);
    return c;
}

void BM_OursTree(benchmark::State& state, Leaf leaf, Op op)
{
    const Tree& t = treeOf(leaf, int(state.range(0)));
    Counter c;
    for (auto _ : state)
        c = runOurs(t, op);
    state.counters["polygons"] = double(c.polygons);
    state.counters["points"] = double(c.points);
    // 48 bits: a double holds them exactly.
    state.counters["hash"] = double(c.hash >> 16);
    state.counters["leaves"] = double(1 << state.range(0));
}

// The same tree in klayout's own cells and instances: the leaf is cell 0,
// level l is cell l with its two instances of cell l - 1.
const char* kPeerScript = R"(
import time
ly = pya.Layout()
la, lb = ly.layer(1, 0), ly.layer(2, 0)
leaf = ly.create_cell("L0")
leaf.shapes(la).insert(pya.Box(0, 0, 8000, 200))
leaf.shapes(la).insert(pya.Box(0, 0, 200, 6000))
leaf.shapes(lb).insert(pya.Box(800, 40, 900, 120))
if variant == "box":
    leaf.shapes(lb).insert(pya.Box(1200, -100, 1500, 100))
else:
    leaf.shapes(lb).insert(pya.Polygon([pya.Point(1200, -100), pya.Point(1300, -100), pya.Point(1500, 100), pya.Point(1400, 100)]))
prev = leaf
for l in range(1, int(levels) + 1):
    c = ly.create_cell("L%d" % l)
    c.insert(pya.CellInstArray(prev.cell_index(), pya.Trans(l % 8, False, 0, 0) if l % 8 < 4 else pya.Trans(l % 8 - 4, True, 0, 0)))
    k = 3 * l % 8
    c.insert(pya.CellInstArray(prev.cell_index(), pya.Trans(k % 4, k >= 4, 1000 * l, 700 * l)))
    prev = c
top = prev
t = time.time()
if mode == "deep":
    dss = pya.DeepShapeStore()
    a = pya.Region(top.begin_shapes_rec(la), dss)
    b = pya.Region(top.begin_shapes_rec(lb), dss)
else:
    a = pya.Region(top.begin_shapes_rec(la))
    b = pya.Region(top.begin_shapes_rec(lb))
r = a & b if op == "and" else a - b
if mode == "deep":
    r = r.flatten()
n = sum(1 for p in r.each())
print("%.6f %d" % (time.time() - t, n), file=open(timefile, "w"))
)";

std::string tempPath(const std::string& name)
{
    return (std::filesystem::temp_directory_path() / ("prism_tree_bench_" + std::to_string(getpid()) + "_" + name))
        .string();
}

void BM_PeerTree(benchmark::State& state, Leaf leaf, Op op, bool deep)
{
    const std::string peer = peerFindOnPath("klayout");
    if (peer.empty()) {
        state.SkipWithError("klayout is not installed");
        return;
    }
    const std::string script = tempPath("peer.py"), timeFile = tempPath("time.txt");
    std::ofstream(script) << kPeerScript;
    const std::vector<std::string> args = {peer,
                                           "-b",
                                           "-r",
                                           script,
                                           "-rd",
                                           "levels=" + std::to_string(state.range(0)),
                                           "-rd",
                                           std::string("variant=") + (leaf == boxed ? "box" : "slanted"),
                                           "-rd",
                                           std::string("op=") + kOpNames[op],
                                           "-rd",
                                           std::string("mode=") + (deep ? "deep" : "flat"),
                                           "-rd",
                                           "timefile=" + timeFile};
    double polygons = 0;
    for (auto _ : state) {
        if (peerRun(args) != 0) {
            state.SkipWithError("klayout failed");
            break;
        }
        double seconds = 0;
        std::ifstream(timeFile) >> seconds >> polygons;
        state.SetIterationTime(seconds);
    }
    for (const auto& f : {script, timeFile})
        std::remove(f.c_str());
    state.counters["polygons"] = polygons;
    state.counters["leaves"] = double(1 << state.range(0));
}

// Ours to 17 levels (under a gigabyte): the growth from one level to the
// next, about twice the figures, is what is read.
void ourLevels(benchmark::internal::Benchmark* b)
{
    BENCH_PAIRED(b->DenseRange(12, 17)->Unit(benchmark::kMillisecond));
}

// klayout to 14 levels only: there one flat run already takes over a
// minute, and each level on doubles what it holds.
void peerLevels(benchmark::internal::Benchmark* b)
{
    b->DenseRange(12, 14)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
}

} // namespace

#define TREE_BENCH(leaf, op)                                                                                           \
    BENCHMARK_CAPTURE(BM_OursTree, leaf##_##op, leaf, op)->Apply(ourLevels);                                           \
    BENCHMARK_CAPTURE(BM_PeerTree, leaf##_##op##_flat, leaf, op, false)->Apply(peerLevels);                            \
    BENCHMARK_CAPTURE(BM_PeerTree, leaf##_##op##_deep, leaf, op, true)->Apply(peerLevels);

TREE_BENCH(slanted, intersect)
TREE_BENCH(slanted, subtract)
TREE_BENCH(boxed, intersect)
TREE_BENCH(boxed, subtract)

BENCHMARK_MAIN();
