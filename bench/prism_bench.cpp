// The geometry engine: merge, booleans and sizing on random rectangles
// (1e4 to 1e6) and slanted quadrilaterals (1e5), against Boost.Polygon doing
// the same set operation alone (the engine's own core; the difference is
// the layer conversion, canonical form and id carrying) and against
// Debian's klayout in batch mode, timed inside its own script on the same
// shapes. The space and width checks on the rectangles with 1, 2, 4 and 8
// check threads, against klayout's isolated and width checks in its DRC
// language, flat, timed inside the deck on a file our OASIS writer makes.
// Every side is timed in wall time as the median of repetitions; each case's
// peak memory is measured once in a process of its own (ours: the layout
// built and the operation run in a child; klayout: its whole run).
#include <benchmark/benchmark.h>

#include <boost/polygon/polygon.hpp>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "geom_Boolean.h"
#include "geom_Net.h"
#include "geom_Reporter.h"
#include "oaWrite.h"
#include "bench_Measure.h"
#include "peer_Run.h"

namespace {

namespace bp = boost::polygon;
using namespace bp::operators;

enum Shape { rectangles = 0, slanted = 1 };
enum Op { merge = 0, unite = 1, intersect = 2, subtract = 3, grow = 4 };
const char* const kOpNames[] = {"merge", "or", "and", "not", "size"};

struct Layouts {
    geom_EdgeLayer a, b;
    std::vector<std::vector<bp::point_data<int>>> pa, pb;
};

// n shapes per layer in a square where they overlap now and then: boxes of
// 100 to 1500 units, or the same boxes turned by a random angle.
const Layouts& layoutsOf(Shape shape, std::size_t n)
{
    static std::map<std::pair<int, std::size_t>, Layouts> cache;
    auto [it, added] = cache.try_emplace({shape, n});
    Layouts& l = it->second;
    if (!added)
        return l;
    std::mt19937 rng(unsigned(n) * 3 + shape);
    const int side = int(std::sqrt(double(n)) * 1000);
    std::uniform_int_distribution<int> pos(0, side), size(100, 1500);
    std::uniform_real_distribution<double> turn(0, M_PI);
    for (int layer = 0; layer < 2; ++layer)
        for (std::size_t i = 0; i < n; ++i) {
            int x = pos(rng), y = pos(rng), w = size(rng), h = size(rng);
            std::vector<bp::point_data<int>> pts;
            if (shape == rectangles) {
                pts = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
            } else {
                double a = turn(rng), c = std::cos(a), s = std::sin(a);
                for (auto [u, v] : {std::pair{0, 0}, {w, 0}, {w, h}, {0, h}})
                    pts.emplace_back(x + int(std::lround(u * c - v * s)), y + int(std::lround(u * s + v * c)));
            }
            geom_EdgeLayer& target = layer ? l.b : l.a;
            target.StartPoly(int(i));
            for (const auto& p : pts)
                target.AddPoint(p.x(), p.y());
            (layer ? l.pb : l.pa).push_back(std::move(pts));
        }
    return l;
}

// Rings as reported, and the polygons they make: the outer rings, each
// followed by its holes. The peers count polygons with their holes, so
// polygons is the count that must agree on all sides.
struct Counter : geom_PartitionReporter {
    std::size_t rings = 0, points = 0, polygons = 0;
    void operator()(const int*, const int*, const int*, unsigned n, bool isHole, geom_Net*) override
    {
        ++rings;
        points += n;
        polygons += !isHole;
    }
};

Counter runOurs(const Layouts& l, Op op)
{
    geom_Boolean engine;
    Counter c;
    switch (op) {
    case merge:
        engine.Merge(&l.a, &c, true);
        break;
    case unite:
        engine.UnionStrips(&l.a, &l.b, &c);
        break;
    case intersect:
        engine.IntersectStrips(&l.a, &l.b, &c);
        break;
    case subtract:
        engine.Subtract(&l.a, &l.b, &c, true, false);
        break;
    case grow:
        engine.Sizing(&l.a, 50, &c, 0, false, true);
        break;
    }
    return c;
}

// A case's peak memory, measured once: the same job in a fresh process.
const benchMeasure::childReport& peakOf(const std::string& job, const std::vector<std::string>& args)
{
    static std::map<std::vector<std::string>, benchMeasure::childReport> done;
    std::vector<std::string> key = args;
    key.insert(key.begin(), job);
    auto [it, added] = done.try_emplace(key);
    if (added)
        it->second = benchMeasure::runChildJob(job, args);
    return it->second;
}

// Our polygon count of a case, from its timed run or, for a peer's case run
// without ours, from one run outside the timing.
std::size_t& ourPolygons(Shape shape, Op op, std::size_t n, bool run = true)
{
    static std::map<std::tuple<int, int, std::size_t>, std::size_t> counts;
    auto [it, added] = counts.try_emplace({shape, op, n}, 0);
    if (added && run)
        it->second = runOurs(layoutsOf(shape, n), op).polygons;
    return it->second;
}

// The sides' times compare only when they made the same polygons: a peer's
// case whose count differs from ours stops with an error naming both. Where
// slanted edges cross, each engine snaps the crossing to the integer grid
// in its own way, and a few polygons that touch at a snapped point are
// joined on one side and apart on the other: `slack` is the share of the
// count by which such a peer may differ.
bool samePolygonsAsOurs(benchmark::State& state, Shape shape, Op op, std::size_t polygons, double slack = 0)
{
    const std::size_t ours = ourPolygons(shape, op, std::size_t(state.range(0)));
    const double apart = polygons > ours ? double(polygons - ours) : double(ours - polygons);
    if (apart <= slack * double(ours))
        return true;
    state.SkipWithError(
        ("the peer made " + std::to_string(polygons) + " polygons, our engine " + std::to_string(ours)).c_str());
    return false;
}

void BM_Ours(benchmark::State& state, Shape shape, Op op)
{
    const Layouts& l = layoutsOf(shape, std::size_t(state.range(0)));
    Counter c;
    for (auto _ : state)
        c = runOurs(l, op);
    ourPolygons(shape, op, std::size_t(state.range(0)), false) = c.polygons;
    state.counters["rings"] = double(c.rings);
    state.counters["polygons"] = double(c.polygons);
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
    benchMeasure::reportCounters(
        state, "own_", peakOf("ours", {std::to_string(int(shape)), std::to_string(int(op)), std::to_string(state.range(0))}));
}

template <class Set>
void insertAll(Set& set, const std::vector<std::vector<bp::point_data<int>>>& polys)
{
    for (const auto& p : polys) {
        if constexpr (std::is_same_v<Set, bp::polygon_90_set_data<int>>) {
            // The rectangles as rectangles: the axis-parallel set's own input.
            set.insert(bp::rectangle_data<int>(p[0].x(), p[0].y(), p[2].x(), p[2].y()));
        } else {
            bp::polygon_data<int> poly;
            poly.set(p.begin(), p.end());
            set.insert(poly);
        }
    }
}

template <class Set>
std::size_t boostRun(const Layouts& l, Op op)
{
    Set a, b;
    insertAll(a, l.pa);
    if (op != merge && op != grow)
        insertAll(b, l.pb);
    switch (op) {
    case merge:
        break;
    case unite:
        a |= b;
        break;
    case intersect:
        a &= b;
        break;
    case subtract:
        a -= b;
        break;
    case grow:
        if constexpr (std::is_same_v<Set, bp::polygon_90_set_data<int>>)
            a.bloat2(50, 50, 50, 50);
        else
            a.resize(50);
        break;
    }
    std::vector<bp::polygon_with_holes_data<int>> out;
    a.get(out);
    return out.size();
}

void BM_BoostPolygon(benchmark::State& state, Shape shape, Op op)
{
    const Layouts& l = layoutsOf(shape, std::size_t(state.range(0)));
    std::size_t polygons = 0;
    for (auto _ : state)
        polygons = shape == rectangles ? boostRun<bp::polygon_90_set_data<int>>(l, op)
                                       : boostRun<bp::polygon_set_data<int>>(l, op);
    state.counters["polygons"] = double(polygons);
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
    if (!samePolygonsAsOurs(state, shape, op, polygons))
        return;
    benchMeasure::reportCounters(
        state, "own_", peakOf("boost", {std::to_string(int(shape)), std::to_string(int(op)), std::to_string(state.range(0))}));
}

// klayout: the shapes are read into two regions outside the timing; the
// operation and turning its result into polygons are timed.
const char* kPeerScript = R"(
import time
def load(path):
    r = pya.Region()
    for line in open(path):
        v = [int(s) for s in line.split()]
        r.insert(pya.Polygon([pya.Point(v[i], v[i + 1]) for i in range(0, len(v), 2)]))
    return r
a = load(fa)
b = load(fb) if op not in ("merge", "size") else None
t = time.time()
if op == "merge":
    r = a.merged()
elif op == "or":
    r = a + b
    r.merge()
elif op == "and":
    r = a & b
elif op == "not":
    r = a - b
else:
    # Sized polygons may overlap their neighbours: merged, as the other
    # sides give them.
    r = a.sized(50)
    r.merge()
n = sum(1 for p in r.each())
print("%.6f %d" % (time.time() - t, n), file=open(timefile, "w"))
)";

std::string tempPath(const std::string& name)
{
    return (std::filesystem::temp_directory_path() / ("prism_bench_" + std::to_string(getpid()) + "_" + name))
        .string();
}

void BM_Peer(benchmark::State& state, Shape shape, Op op)
{
    const std::string peer = peerFindOnPath("klayout");
    if (peer.empty()) {
        state.SkipWithError("klayout is not installed");
        return;
    }
    const Layouts& l = layoutsOf(shape, std::size_t(state.range(0)));
    const std::string fa = tempPath("a.txt"), fb = tempPath("b.txt"), script = tempPath("peer.py"),
                      timeFile = tempPath("time.txt");
    for (auto [path, polys] : {std::pair{&fa, &l.pa}, {&fb, &l.pb}}) {
        std::ofstream out(*path);
        for (const auto& p : *polys) {
            for (const auto& q : p)
                out << q.x() << ' ' << q.y() << ' ';
            out << '\n';
        }
    }
    std::ofstream(script) << kPeerScript;
    const std::string a1 = "fa=" + fa, a2 = "fb=" + fb, a3 = "timefile=" + timeFile,
                      a4 = std::string("op=") + kOpNames[op];
    const std::vector<std::string> args = {peer, "-b", "-r", script, "-rd", a1, "-rd", a2, "-rd", a3, "-rd", a4};
    std::size_t polygons = 0;
    for (auto _ : state) {
        if (peerRun(args) != 0) {
            state.SkipWithError("klayout failed");
            break;
        }
        double seconds = 0;
        std::ifstream(timeFile) >> seconds >> polygons;
        state.SetIterationTime(seconds);
    }
    // klayout snaps slanted crossings in its own way (see above), and joins
    // polygons that meet only at a corner, which our engine and Boost.Polygon
    // keep apart (rectangles: 51,727 polygons against 51,729 at 1e6).
    if (!state.error_occurred() && samePolygonsAsOurs(state, shape, op, polygons, 0.005)) {
        static std::map<std::vector<std::string>, benchMeasure::childReport> peaks;
        auto [it, added] = peaks.try_emplace({std::to_string(int(shape)), kOpNames[op], std::to_string(state.range(0))});
        if (added)
            it->second = benchMeasure::runProgram(args);
        benchMeasure::reportCounters(state, "own_", it->second);
    }
    for (const auto& f : {fa, fb, script, timeFile})
        std::remove(f.c_str());
    state.counters["polygons"] = double(polygons);
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

enum Check { space = 0, width = 1 };
const char* const kCheckNames[] = {"isolated", "width"};
constexpr int kSpace = 200, kWidth = 300;

struct PairCounter : geom_CheckReporter {
    std::size_t pairs = 0;
    void operator()(int, int, int, int, int, int, int, int, int) override { ++pairs; }
};

void BM_OursCheck(benchmark::State& state, Check check)
{
    const Layouts& l = layoutsOf(rectangles, std::size_t(state.range(0)));
    geom_Boolean engine;
    geom_Boolean::setCheckThreads(int(state.range(1)));
    std::size_t pairs = 0;
    for (auto _ : state) {
        PairCounter c;
        if (check == space)
            engine.Space(&l.a, kSpace, 0, nullptr, &c);
        else
            engine.Width(&l.a, kWidth, 0, nullptr, &c);
        pairs = c.pairs;
    }
    geom_Boolean::setCheckThreads(1);
    state.counters["pairs"] = double(pairs);
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
    benchMeasure::reportCounters(state, "own_",
                                 peakOf("check", {std::to_string(int(check)), std::to_string(state.range(0)),
                                                  std::to_string(state.range(1))}));
}

// The layer in the DRC language: read outside the timing, the check and the
// count of its pairs timed.
const char* kPeerDeck = R"(
source($infile)
if $tiled == "1"
  tiles(200.0)
  threads($threads.to_i)
end
a = input(1, 0)
a.data
t = Time.now
r = $check == "isolated" ? a.isolated($dist.to_i.dbu) : a.width($dist.to_i.dbu)
n = r.data.size
File.open($timefile, "w") { |f| f.puts("%.6f %d" % [Time.now - t, n]) }
)";

const std::string& oasisOf(std::size_t n)
{
    static std::map<std::size_t, std::string> files;
    auto [it, added] = files.try_emplace(n);
    if (!added)
        return it->second;
    it->second = tempPath("layout_" + std::to_string(n) + ".oas");
    const Layouts& l = layoutsOf(rectangles, n);
    oaWrite w;
    w.oaOpenFile(it->second.c_str());
    w.oaWriteHeader();
    w.oaWriteStartRecord(0.001);
    w.oaWriteCellRefRecord("top", 0);
    w.oaWriteCellRecord(0);
    w.oaWriteXYMode(false);
    for (const auto& p : l.pa)
        w.oaWriteRectangleRecord(0x7b, 1, 0, p[0].x(), p[0].y(), unsigned(p[2].x() - p[0].x()),
                                 unsigned(p[2].y() - p[0].y()));
    w.oaWriteEndRecord();
    w.oaCloseFile();
    return it->second;
}

void BM_PeerCheck(benchmark::State& state, Check check, bool tiled)
{
    const std::string peer = peerFindOnPath("klayout");
    if (peer.empty()) {
        state.SkipWithError("klayout is not installed");
        return;
    }
    const std::string& file = oasisOf(std::size_t(state.range(0)));
    const std::string script = tempPath("deck.drc"), timeFile = tempPath("check_time.txt");
    std::ofstream(script) << kPeerDeck;
    const std::string a1 = "infile=" + file, a2 = "timefile=" + timeFile, a3 = std::string("check=") + kCheckNames[check],
                      a4 = "dist=" + std::to_string(check == space ? kSpace : kWidth),
                      a5 = std::string("tiled=") + (tiled ? "1" : "0"), a6 = "threads=" + std::to_string(state.range(1));
    const std::vector<std::string> args = {peer, "-b", "-r", script, "-rd", a1, "-rd", a2,
                                           "-rd", a3, "-rd", a4, "-rd", a5, "-rd", a6};
    double pairs = 0;
    for (auto _ : state) {
        if (peerRun(args) != 0) {
            state.SkipWithError("klayout failed");
            break;
        }
        double seconds = 0;
        std::ifstream(timeFile) >> seconds >> pairs;
        state.SetIterationTime(seconds);
    }
    if (!state.error_occurred()) {
        static std::map<std::vector<std::string>, benchMeasure::childReport> peaks;
        auto [it, added] = peaks.try_emplace({kCheckNames[check], std::to_string(state.range(0)), a5, a6});
        if (added)
            it->second = benchMeasure::runProgram(args);
        benchMeasure::reportCounters(state, "own_", it->second);
    }
    for (const auto& f : {script, timeFile})
        std::remove(f.c_str());
    state.counters["pairs"] = pairs;
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

// Our side: wall time, medians of repetitions.
void checkSizes(benchmark::internal::Benchmark* b)
{
    for (int n : {10000, 100000, 1000000})
        for (int threads : {1, 2, 4, 8})
            b->Args({n, threads});
    BENCH_PAIRED(b->Unit(benchmark::kMillisecond));
}

// klayout's side: the wall time its script measures around the same work,
// one run per repetition, medians of as many repetitions as BENCH_PAIRED
// (which sets real time, and a case takes one kind of time only).
void peerPaired(benchmark::internal::Benchmark* b)
{
    b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
}

void peerFlatSizes(benchmark::internal::Benchmark* b)
{
    for (int n : {10000, 100000, 1000000})
        b->Args({n, 1});
    peerPaired(b);
}

void rectangleSizes(benchmark::internal::Benchmark* b)
{
    BENCH_PAIRED(b->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond));
}

void slantedSizes(benchmark::internal::Benchmark* b)
{
    BENCH_PAIRED(b->Arg(100000)->Unit(benchmark::kMillisecond));
}

void peerRectangleSizes(benchmark::internal::Benchmark* b)
{
    peerPaired(b->RangeMultiplier(10)->Range(10000, 1000000));
}

void peerSlantedSizes(benchmark::internal::Benchmark* b)
{
    peerPaired(b->Arg(100000));
}

// The child jobs that measure one case's peak: build its layout, run it once.
void registerChildJobs()
{
    benchMeasure::addChildJob("ours", [](const std::vector<std::string>& a) {
        runOurs(layoutsOf(Shape(std::stoi(a.at(0))), std::stoul(a.at(2))), Op(std::stoi(a.at(1))));
    });
    benchMeasure::addChildJob("boost", [](const std::vector<std::string>& a) {
        const Layouts& l = layoutsOf(Shape(std::stoi(a.at(0))), std::stoul(a.at(2)));
        if (Shape(std::stoi(a.at(0))) == rectangles)
            boostRun<bp::polygon_90_set_data<int>>(l, Op(std::stoi(a.at(1))));
        else
            boostRun<bp::polygon_set_data<int>>(l, Op(std::stoi(a.at(1))));
    });
    benchMeasure::addChildJob("check", [](const std::vector<std::string>& a) {
        const Layouts& l = layoutsOf(rectangles, std::stoul(a.at(1)));
        geom_Boolean engine;
        geom_Boolean::setCheckThreads(std::stoi(a.at(2)));
        PairCounter c;
        if (Check(std::stoi(a.at(0))) == space)
            engine.Space(&l.a, kSpace, 0, nullptr, &c);
        else
            engine.Width(&l.a, kWidth, 0, nullptr, &c);
    });
}

} // namespace

#define PRISM_BENCH(op)                                                                                                \
    BENCHMARK_CAPTURE(BM_Ours, rect_##op, rectangles, op)->Apply(rectangleSizes);                                      \
    BENCHMARK_CAPTURE(BM_BoostPolygon, rect_##op, rectangles, op)->Apply(rectangleSizes);                              \
    BENCHMARK_CAPTURE(BM_Peer, rect_##op, rectangles, op)->Apply(peerRectangleSizes);                                  \
    BENCHMARK_CAPTURE(BM_Ours, slanted_##op, slanted, op)->Apply(slantedSizes);                                        \
    BENCHMARK_CAPTURE(BM_BoostPolygon, slanted_##op, slanted, op)->Apply(slantedSizes);                                \
    BENCHMARK_CAPTURE(BM_Peer, slanted_##op, slanted, op)->Apply(peerSlantedSizes);

PRISM_BENCH(merge)
PRISM_BENCH(unite)
PRISM_BENCH(intersect)
PRISM_BENCH(subtract)
PRISM_BENCH(grow)

BENCHMARK_CAPTURE(BM_OursCheck, space, space)->Apply(checkSizes);
BENCHMARK_CAPTURE(BM_OursCheck, width, width)->Apply(checkSizes);
BENCHMARK_CAPTURE(BM_PeerCheck, space_flat, space, false)->Apply(peerFlatSizes);
BENCHMARK_CAPTURE(BM_PeerCheck, width_flat, width, false)->Apply(peerFlatSizes);
// klayout's tiled mode (the deck's tiles and threads, when tiled=1) is not
// registered: with tiles of 200 um it grew past 14 GB on the 1e4 layout.

int main(int argc, char** argv)
{
    registerChildJobs();
    if (int rc = benchMeasure::childMain(argc, argv); rc >= 0)
        return rc;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
