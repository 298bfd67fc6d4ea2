// The host's entry points of the router: the placement check on 1e4, 1e5
// and 1e6 placed core cells (rows, die, about one overlapping pair in
// twenty cells) against sorting the same boxes by low x, its n log n floor;
// and one interactive route across 1,000 pitches in each axis with 20 % of
// the lattice points blocked, set-up and search together and the search
// alone; and the peak memory of a search that covers the largest window the
// router takes (2,048 x 2,048 lattice points) to a walled-in target, in a
// process of its own, with the bytes per location the search reached.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_CellView.h"
#include "bench_Measure.h"
#include "db_Cell.h"
#include "db_CellView.h"
#include "db_Inst.h"
#include "db_Library.h"
#include "db_Rectangle.h"
#include "db_Registry.h"
#include "db_Techfile.h"
#include "db_View.h"
#include "rtInteractiveRoute.h"
#include "rtPlacementCheck.h"

namespace {

using cdb::Point;
using cdb::Rect;

constexpr short s_boundary = 4079;
constexpr short s_row = 4081;
constexpr int s_site = 200;
constexpr int s_cellWidth = 1000;
constexpr int s_rowHeight = 2000;

using bench::newCellView;

std::string numbered(const char* prefix, size_t n)
{
    std::string out(prefix);
    out += std::to_string(n);
    return out;
}

// n core cells in rows of 1,000 sites, one cell per five sites, every
// twentieth moved half a cell right onto its neighbour.
struct placedDesign {
    cdb::library* lib = nullptr;
    cdb::cellView* top = nullptr;
    std::vector<Rect> boxes;

    explicit placedDesign(size_t n)
    {
        lib = new cdb::library(numbered("hostBenchPlaced", n).c_str());
        cdb::cellView* core = newCellView(lib, "core");
        core->dbCreateRect(Rect(0, 0, s_cellWidth, s_rowHeight), s_boundary, false);
        core->dbAddProp("class", "CORE");
        core->update(false);
        top = newCellView(lib, "top");
        const size_t perRow = 200;
        const size_t rows = (n + perRow - 1) / perRow;
        const int rowWidth = int(perRow) * 5 * s_site;
        top->dbCreateRect(Rect(0, 0, rowWidth, int(rows) * s_rowHeight), s_boundary, false);
        for (size_t r = 0; r < rows; ++r) {
            cdb::rectangle* row = top->dbCreateRect(Rect(0, int(r) * s_rowHeight, rowWidth, int(r + 1) * s_rowHeight),
                                                    s_row, false);
            row->dbAddProp("sitewidth", s_site);
        }
        top->instSizeHint(unsigned(n));
        std::mt19937 rng(6108);
        for (size_t k = 0; k < n; ++k) {
            int x = int(k % perRow) * 5 * s_site;
            if (rng() % 20 == 0)
                x += s_cellWidth / 2;
            const int y = int(k / perRow) * s_rowHeight;
            cdb::inst* i = top->dbCreateInst(lib, "core", "layout", Point(x, y), R0, 1.0, numbered("I", k).c_str());
            i->setPlacementStatus(2);
            boxes.push_back(Rect(x, y, x + s_cellWidth, y + s_rowHeight));
        }
        top->update(false);
    }
    ~placedDesign() { db::deleteLib(lib); }
};

placedDesign& placed(size_t n)
{
    static std::map<size_t, std::unique_ptr<placedDesign>> designs;
    auto& d = designs[n];
    if (!d)
        d = std::make_unique<placedDesign>(n);
    return *d;
}

void BM_PlacementCheck(benchmark::State& state)
{
    placedDesign& d = placed(size_t(state.range(0)));
    rtPlacementCheck result;
    for (auto _ : state) {
        rtCheckPlacement(d.top, result, 100);
        benchmark::DoNotOptimize(result.overlaps);
    }
    state.counters["overlaps"] = result.overlaps;
    state.counters["offSite"] = result.offSiteGrid;
    state.SetComplexityN(state.range(0));
}

// The floor: the boxes sorted by low x, as the overlap sweep must.
void BM_SortBoxes(benchmark::State& state)
{
    placedDesign& d = placed(size_t(state.range(0)));
    std::vector<Rect> boxes;
    for (auto _ : state) {
        boxes = d.boxes;
        std::stable_sort(boxes.begin(), boxes.end(), [](const Rect& a, const Rect& b) { return a.x1 < b.x1; });
        benchmark::DoNotOptimize(boxes.data());
    }
    state.SetComplexityN(state.range(0));
}

// A layer of pitch 100 over 1,001 x 1,001 lattice points, a fifth of them
// covered by a small rectangle each (start and target kept free).
struct routeDesign {
    cdb::library* lib = nullptr;
    cdb::cellView* top = nullptr;
    short m1 = -1;
    static constexpr int pitch = 100;
    static constexpr int span = 1000;

    routeDesign()
    {
        lib = new cdb::library("hostBenchRoute");
        m1 = lib->tech()->createLayer("M1", "net", false);
        lib->tech()->setLayerType(m1, ROUTING);
        lib->tech()->setLayerPitch(m1, pitch);
        // The purposes the router also reads; a missing one would be
        // reported through a message callback this program does not have.
        lib->tech()->createLayer("M1", "pin", false);
        lib->tech()->createLayer("M1", "boundary", false);
        top = newCellView(lib, "top");
        std::mt19937 rng(6109);
        for (int i = 0; i <= span; ++i)
            for (int j = 0; j <= span; ++j) {
                if ((i == 0 && j == 0) || (i == span && j == span) || rng() % 5 != 0)
                    continue;
                top->dbCreateRect(Rect(i * pitch - 10, j * pitch - 10, i * pitch + 10, j * pitch + 10), m1, false);
            }
        top->update(false);
    }
    ~routeDesign() { db::deleteLib(lib); }
};

routeDesign& routed()
{
    static routeDesign d;
    return d;
}

void BM_InteractiveRoute(benchmark::State& state)
{
    routeDesign& d = routed();
    const rtInteractiveRoute::Costs costs{2.0, 10.0, 1.0};
    size_t points = 0, blocked = 0;
    for (auto _ : state) {
        rtInteractiveRoute route(d.top, d.m1, Point(0, 0), Point(routeDesign::span * routeDesign::pitch,
                                                                  routeDesign::span * routeDesign::pitch),
                                 "N", false, 0, 0, costs);
        const std::vector<Point> path = route.findPath(nullptr);
        points = path.size();
        blocked = route.grid->obstacles.size();
        benchmark::DoNotOptimize(path.data());
    }
    state.counters["pathPoints"] = double(points);
    state.counters["blocked"] = double(blocked);
}

// The search alone on the lattice the set-up above builds.
void BM_InteractiveRouteSearch(benchmark::State& state)
{
    routeDesign& d = routed();
    const rtInteractiveRoute::Costs costs{2.0, 10.0, 1.0};
    const int far = routeDesign::span * routeDesign::pitch;
    rtInteractiveRoute route(d.top, d.m1, Point(0, 0), Point(far, far), "N", false, 0, 0, costs);
    std::vector<std::pair<Point, double>> reached;
    for (auto _ : state) {
        const std::vector<Point> path = route.findPath(&reached);
        benchmark::DoNotOptimize(path.data());
    }
    state.counters["reached"] = double(reached.size());
}

// An empty layer of pitch 100 but for a ring around the target, with the
// ends as far apart as the router's window bound allows.
constexpr int s_walledSpan = 2039;

// Child job: args[0] "search" or "setup" (the design and the route object
// only), args[1] a file that gets the number of locations reached.
void walledInJob(const std::vector<std::string>& args)
{
    cdb::library* lib = new cdb::library("hostBenchWalled");
    const short m1 = lib->tech()->createLayer("M1", "net", false);
    lib->tech()->setLayerType(m1, ROUTING);
    lib->tech()->setLayerPitch(m1, 100);
    lib->tech()->createLayer("M1", "pin", false);
    lib->tech()->createLayer("M1", "boundary", false);
    cdb::cellView* top = newCellView(lib, "top");
    const int far = s_walledSpan * 100;
    // Each side of the ring covers a lattice line.
    for (const Rect& r : {Rect(far - 250, far - 250, far + 250, far - 150), Rect(far - 250, far + 150, far + 250, far + 250),
                          Rect(far - 250, far - 250, far - 150, far + 250), Rect(far + 150, far - 250, far + 250, far + 250)})
        top->dbCreateRect(r, m1, false);
    top->update(false);
    size_t reached = 0;
    {
        rtInteractiveRoute route(top, m1, Point(0, 0), Point(far, far), "N", false, 0, 0, {1.0, 1.0, 1.0});
        if (args.at(0) == "search") {
            std::vector<std::pair<Point, double>> costs;
            if (!route.findPath(&costs).empty())
                std::abort();
            reached = costs.size();
        }
    }
    std::ofstream(args.at(1)) << reached << "\n";
    db::deleteLib(lib);
}

void BM_InteractiveRouteWalledInPeak(benchmark::State& state)
{
    const std::string countFile = benchMeasure::reportPath();
    benchMeasure::childReport search, setup;
    for (auto _ : state) {
        setup = benchMeasure::runChildJob("walledIn", {"setup", countFile});
        search = benchMeasure::runChildJob("walledIn", {"search", countFile});
    }
    size_t reached = 0;
    std::ifstream(countFile) >> reached;
    std::remove(countFile.c_str());
    benchMeasure::reportCounters(state, "search_", search);
    benchMeasure::reportCounters(state, "setup_", setup);
    state.counters["reached"] = double(reached);
    if (search.ok && setup.ok && reached > 0)
        state.counters["bytes_per_reached"] = double(search.peakKb - setup.peakKb) * 1024.0 / double(reached);
}

} // namespace

BENCHMARK(BM_PlacementCheck)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Complexity(benchmark::oNLogN);
BENCHMARK(BM_SortBoxes)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Complexity(benchmark::oNLogN);
BENCHMARK(BM_InteractiveRoute)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_InteractiveRouteSearch)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_InteractiveRouteWalledInPeak)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The figures come from the database's object allocator, which the registry
// starts.
int main(int argc, char** argv)
{
    db registry;
    benchMeasure::addChildJob("walledIn", walledInJob);
    if (int rc = benchMeasure::childMain(argc, argv); rc >= 0)
        return rc;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
