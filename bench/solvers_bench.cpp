// The parasitic solvers: the field-solver program "fastcap" on spheres and on
// a generated layout of ten wires, 1e2 to 1e5 panels, 1 and 8 threads, with
// each run's wall time, peak memory (the program's own high-water mark,
// measured under an idle launcher) and, for the sphere, its error against
// 4 pi eps0 R; the program on buses of 2, 5 and 20 conductors at 1e3 to 1e5
// panels on one thread (and a peer's program on the same files); the
// solver's dense and accelerated paths in process; and the engine's grid
// resistance solver (relax) from 2e3 to 2e5 cells. All times are wall time.
#include "bench_Measure.h"

#include <benchmark/benchmark.h>

#include "fs_MatrixFree.h"
#include "fs_Problem.h"
#include "fs_support.h"
#include "geom_Res.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using fs_test::addBox;
using fs_test::addSphere;
using fs_test::busPanels;
using fs_test::eps0;
using fs_test::pi;

std::filesystem::path workDir()
{
    auto dir = std::filesystem::temp_directory_path() / ("solvers_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

// Writes one panel file per conductor and the list.
void writeProblem(const std::filesystem::path& dir, const std::vector<fs_Panel>& panels, int conductors)
{
    std::ofstream list(dir / "input.lst");
    list << "* CellView bench\n";
    for (int c = 0; c < conductors; ++c) {
        std::vector<fs_Panel> mine;
        for (auto& p : panels)
            if (p.conductor == c)
                mine.push_back(p);
        std::ofstream(dir / ("file" + std::to_string(c) + ".dat")) << fs_writePanels("0 net " + std::to_string(c), mine);
        list << "C file" << c << ".dat 1.0 0.0 0.0 0.0\n";
    }
}

struct childRun {
    double seconds;
    long peakKb;
    std::string out;
};

// The solver program to time: ours beside this benchmark, another build of
// ours named by TORVO_BENCH_FASTCAP, or a peer program named by
// TORVO_BENCH_PEER_FASTCAP (given no thread count), on the same files.
std::string solverProgram()
{
    for (const char* name : {"TORVO_BENCH_PEER_FASTCAP", "TORVO_BENCH_FASTCAP"})
        if (const char* other = std::getenv(name); other && *other)
            return other;
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "fastcap").string();
}

// Runs the program in dir in a process of its own under the idle launcher:
// wall time and its own peak memory; seconds -1 when it failed.
childRun runSolver(const std::filesystem::path& dir, int threads)
{
    const char* peer = std::getenv("TORVO_BENCH_PEER_FASTCAP");
    std::string j = peer && *peer ? "" : " -j" + std::to_string(threads);
    std::string command = "cd '" + dir.string() + "' && exec '" + solverProgram() + "'" + j +
                          " -linput.lst >out.txt";
    benchMeasure::childReport r = benchMeasure::runProgram({"/bin/sh", "-c", command});
    std::ifstream in(dir / "out.txt");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return {r.ok ? r.wall : -1, r.peakKb, text};
}

// Times the program in dir once an iteration; the last run's figures.
childRun timeSolver(benchmark::State& state, const std::filesystem::path& dir, int threads)
{
    childRun r{};
    for (auto _ : state) {
        r = runSolver(dir, threads);
        if (r.seconds < 0) {
            state.SkipWithError("fastcap failed");
            break;
        }
        state.SetIterationTime(r.seconds);
    }
    return r;
}

// The first diagonal entry of the printed matrix, in farads.
double firstEntry(const std::string& out)
{
    static const std::pair<const char*, double> units[] = {
        {"attofarads", 1e-18}, {"femtofarads", 1e-15}, {"picofarads", 1e-12}, {"nanofarads", 1e-9},
        {"microfarads", 1e-6}, {"millifarads", 1e-3},  {"farads", 1}};
    double factor = 0;
    for (auto& u : units)
        if (out.find(std::string(", ") + u.first + "\n") != std::string::npos) {
            factor = u.second;
            break;
        }
    size_t row = out.find("GROUP1 1 ");
    if (row == std::string::npos)
        return 0;
    return std::strtod(out.c_str() + row + 9, nullptr) * factor;
}

// Sphere cut n by n per cube face: 12 n^2 panels.
void BM_fastcapSphere(benchmark::State& state)
{
    int n = int(state.range(0)), threads = int(state.range(1));
    std::vector<fs_Panel> panels;
    addSphere(panels, 0, {0, 0, 0}, 1, n);
    auto dir = workDir();
    writeProblem(dir, panels, 1);
    childRun r = timeSolver(state, dir, threads);
    state.counters["panels"] = double(panels.size());
    state.counters["peakMB"] = double(r.peakKb) / 1024;
    state.counters["errorPct"] = 100 * (firstEntry(r.out) / (4 * pi * eps0) - 1);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_fastcapSphere)
    ->ArgsProduct({{3, 9, 29, 91}, {1, 8}})
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMillisecond);

// Ten wires over a ground plane (conductor 0), panels about size s.
void BM_fastcapLayout(benchmark::State& state)
{
    double s = 1.0 / double(state.range(0));
    int threads = int(state.range(1));
    std::vector<fs_Panel> panels;
    addBox(panels, 0, {-2, -2, -0.2}, {12, 12, 0}, 4 * s);
    for (int w = 1; w < 10; ++w)
        addBox(panels, w, {1.0 * w, 0, 0.5}, {1.0 * w + 0.5, 10, 1.0}, s);
    auto dir = workDir();
    writeProblem(dir, panels, 10);
    childRun r = timeSolver(state, dir, threads);
    state.counters["panels"] = double(panels.size());
    state.counters["peakMB"] = double(r.peakKb) / 1024;
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_fastcapLayout)
    ->ArgsProduct({{1, 4, 14}, {1, 8}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The program on the bus at one thread: wall time (median of three runs)
// and its own peak memory (solverProgram says how to time another program
// on the same files).
void BM_fastcapBus(benchmark::State& state)
{
    int conductors = int(state.range(0));
    std::vector<fs_Panel> panels = busPanels(conductors, double(state.range(1)));
    auto dir = workDir();
    writeProblem(dir, panels, conductors);
    childRun r = timeSolver(state, dir, 1);
    state.counters["panels"] = double(panels.size());
    state.counters["peakMB"] = double(r.peakKb) / 1024;
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_fastcapBus)
    ->ArgsProduct({{2, 5, 20}, {1000, 10000, 100000}})
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMillisecond);

// The same in process: which method was chosen and how many iterations.
void BM_solveBus(benchmark::State& state)
{
    int conductors = int(state.range(0));
    fs_Problem p;
    for (int c = 0; c < conductors; ++c) {
        // Appended: GCC 12 at -O3 takes an inlined "c" + std::to_string(c)
        // for an overlapping copy (-Wrestrict).
        std::string name = "c";
        name += std::to_string(c);
        p.conductors.push_back({name, "", 1});
    }
    p.panels = busPanels(conductors, double(state.range(1)));
    fs_Options o;
    fs_Result r;
    for (auto _ : state)
        r = fs_solve(p, o);
    state.counters["panels"] = double(p.panels.size());
    state.counters["dense"] = r.dense;
    state.counters["iterations"] = r.iterations;
}
BENCHMARK(BM_solveBus)->ArgsProduct({{2, 5, 20}, {1000, 10000}})->Apply([](benchmark::internal::Benchmark* b) {
    b->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
});

// The shapes the method choice is timed on, cut into about `target` panels:
// 0 a bus of parallel bars 1 x 1 x 10, 1 apart; 1 two layers of such bars
// crossing, half the conductors each; 2 a stack of plates 10 x 10 x 0.2,
// 1 apart.
std::vector<fs_Panel> shapePanels(int shape, int conductors, double target)
{
    std::vector<std::pair<fs_Vec, fs_Vec>> boxes;
    const int half = conductors / 2;
    for (int c = 0; c < conductors; ++c) {
        const double a = 2.0 * c;
        if (shape == 0)
            boxes.push_back({{a, 0, 0}, {a + 1, 10, 1}});
        else if (shape == 1 && c < half)
            boxes.push_back({{a, -1, 0}, {a + 1, 2.0 * half, 1}});
        else if (shape == 1)
            boxes.push_back({{-1, 2.0 * (c - half), 2}, {2.0 * (conductors - half), 2.0 * (c - half) + 1, 3}});
        else
            boxes.push_back({{0, 0, 1.2 * c}, {10, 10, 1.2 * c + 0.2}});
    }
    double area = 0;
    for (auto& [lo, hi] : boxes) {
        double a = hi.x - lo.x, b = hi.y - lo.y, c = hi.z - lo.z;
        area += 2 * (a * b + b * c + c * a);
    }
    const double cell = std::sqrt(area / target);
    std::vector<fs_Panel> panels;
    for (size_t k = 0; k < boxes.size(); ++k)
        addBox(panels, int(k), boxes[k].first, boxes[k].second, cell);
    return panels;
}

// The methods over the whole matrix on one thread, shape by shape (see
// shapePanels), 2 to 50 conductors, about 300 to 3,000 panels (more where
// the conductors are many): method 0 the one chosen, 1 the LU, 2 the
// iterations (over the entries computed in each product where the mesh
// allows, else over the stored matrix). Wall time, medians (on a shared
// machine compare the CPU column); the counters say which method the
// choice took.
void BM_solveMethod(benchmark::State& state)
{
    const int shape = int(state.range(0)), conductors = int(state.range(1)), which = int(state.range(3));
    fs_Problem p;
    for (int c = 0; c < conductors; ++c) {
        std::string name = "c";
        name += std::to_string(c);
        p.conductors.push_back({name, "", 1});
    }
    p.panels = shapePanels(shape, conductors, double(state.range(2)));
    fs_Options o;
    if (which == 1)
        o.method = fs_Method::dense;
    else if (which == 2)
        o.method = fs_MatrixFree::blocksAreCompact(p.panels) ? fs_Method::matrixFree : fs_Method::denseIterative;
    fs_Result r;
    for (auto _ : state)
        r = fs_solve(p, o);
    state.counters["panels"] = double(p.panels.size());
    state.counters["dense"] = r.dense;
    state.counters["lu"] = r.dense && r.iterations == 0;
    state.counters["iterations"] = r.iterations;
}
BENCHMARK(BM_solveMethod)
    ->ArgsProduct({{0, 1, 2}, {2, 5, 20, 50}, {300, 1000, 3000}, {0, 1, 2}})
    ->Apply([](benchmark::internal::Benchmark* b) {
        b->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
    });

// Dense LU against the accelerated product on the same sphere, in process.
void BM_solveSphere(benchmark::State& state)
{
    int n = int(state.range(0));
    bool dense = state.range(1) != 0;
    fs_Problem p;
    p.conductors.push_back({"s", "", 1});
    addSphere(p.panels, 0, {0, 0, 0}, 1, n);
    fs_Options o;
    o.threads = 8;
    o.method = dense ? fs_Method::dense : fs_Method::accelerated;
    double c = 0;
    for (auto _ : state)
        c = fs_solve(p, o).matrix[0][0];
    state.counters["panels"] = double(p.panels.size());
    state.counters["errorPct"] = 100 * (c / (4 * pi * eps0) - 1);
}
// Eight threads: wall time, which the calling thread's CPU clock would miss.
BENCHMARK(BM_solveSphere)->ArgsProduct({{3, 9, 18}, {1, 0}})->Apply([](benchmark::internal::Benchmark* b) {
    BENCH_PAIRED(b)->Unit(benchmark::kMillisecond);
});

// relax on an L of width w cells with eight area terminals and the two ends.
void BM_relax(benchmark::State& state)
{
    int cells = int(state.range(0));
    int threads = int(state.range(1));
    // Bounding box 4w by 4w with arms w wide: 7 w^2 cells in the L.
    double w = std::sqrt(double(cells) / 16);
    double step = 1.0;
    int64_t W = int64_t(std::llround(w)), L = 4 * W;
    std::vector<std::vector<double>> g;
    int64_t used = 0;
    for (auto _ : state) {
        geom::res::relax r;
        r.setBoundary({{0, 0}, {L, 0}, {L, W}, {W, W}, {W, L}, {0, L}});
        r.addEdgeTerminal({L, 0}, {L, W}, 0);
        r.addEdgeTerminal({0, L}, {W, L}, 1);
        for (int k = 0; k < 8; ++k)
            r.addAreaTerminal(double(W + k * (L - W) / 8), 0, double(W + k * (L - W) / 8 + W / 4), double(W / 4), 2 + k);
        r.setThreads(threads);
        if (!r.conductances({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, step, 1000000, g)) {
            state.SkipWithError("relax declined");
            break;
        }
        used = r.cells();
    }
    state.counters["cells"] = double(used);
}
// One thread against eight: wall time, medians.
BENCHMARK(BM_relax)->ArgsProduct({{2000, 20000, 200000}, {1, 8}})->Apply([](benchmark::internal::Benchmark* b) {
    BENCH_PAIRED(b)->Unit(benchmark::kMillisecond);
});

} // namespace

int main(int argc, char** argv)
{
    if (int rc = benchMeasure::childMain(argc, argv); rc >= 0)
        return rc;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
