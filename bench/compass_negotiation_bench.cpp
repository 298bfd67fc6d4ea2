// Global router negotiation on generated designs of 5,000 and 50,000 nets, on
// grids too tight for pattern routing alone: overflow after pattern routing
// and after rip-up and reroute, the 2D wire length against the nets' summed
// Steiner lengths, and the time, on 1 and 8 threads. Also computeCapacity on
// 10^4 .. 10^6 obstacles (time; peak memory from the process's maximum
// resident size).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <random>
#include <vector>

#include "db_Cell.h"
#include "db_CellView.h"
#include "db_Library.h"
#include "db_Registry.h"
#include "db_Techfile.h"
#include "grGraph.h"
#include "grRoute.h"
#include "grSteiner.h"

namespace {

void quiet(const char*) {}

// nets nets of 2 to 6 pins within 12 gcells of a centre, on a square grid
// whose side grows with the net count, capacity 7 per edge.
struct design {
    grRoute gr{nullptr};
    long long steinerSum = 0;

    design(int nets, int threads)
    {
        const int side = nets >= 50000 ? 500 : 160;
        const int capacity = 7;
        gr.m_graph = new grGraph(unsigned(side), unsigned(side), 1);
        gr.m_graph->setHorizontalCapacity(0, capacity);
        gr.m_graph->setVerticalCapacity(0, capacity);
        gr.m_options.m_threads = threads;
        std::mt19937 rng(5);
        for (int i = 0; i < nets; ++i) {
            const int pins = 2 + int(rng() % 5);
            const int cx = int(rng() % unsigned(side)), cy = int(rng() % unsigned(side));
            grNet* n = gr.m_graph->createNet(nullptr, size_t(pins));
            std::vector<grPoint> distinct;
            for (int k = 0; k < pins; ++k) {
                const grPoint p{std::clamp(cx + int(rng() % 25) - 12, 0, side - 1),
                                std::clamp(cy + int(rng() % 25) - 12, 0, side - 1)};
                gr.m_graph->createPin(0, n, p.x, p.y);
                if (std::find(distinct.begin(), distinct.end(), p) == distinct.end())
                    distinct.push_back(p);
            }
            if (distinct.size() >= 2)
                steinerSum += grSteiner(distinct, 1).length();
        }
    }
    // Gcell steps of every net, each edge a net crosses counted once.
    long long wireLength() const
    {
        long long sum = 0;
        for (const grNet* n : gr.m_graph->m_nets)
            sum += (long long)n->m_edgeUse.size();
        return sum;
    }
};

void BM_Negotiation(benchmark::State& state)
{
    const int nets = int(state.range(0));
    const int threads = int(state.range(1));
    int afterPattern = 0, afterReroute = 0;
    long long length = 0, steiner = 0;
    for (auto _ : state) {
        state.PauseTiming();
        design d(nets, threads);
        d.gr.createSegments();
        d.gr.initialRoute();
        int e = 0, p = 0;
        d.gr.measure(e, afterPattern, p);
        state.ResumeTiming();
        d.gr.reroute();
        state.PauseTiming();
        d.gr.measure(e, afterReroute, p);
        length = d.wireLength();
        steiner = d.steinerSum;
        state.ResumeTiming();
    }
    state.counters["overflow_pattern"] = afterPattern;
    state.counters["overflow_rrr"] = afterReroute;
    state.counters["length_over_steiner"] = steiner ? double(length) / double(steiner) : 0.0;
}
BENCHMARK(BM_Negotiation)
    ->ArgsProduct({{5000, 50000}, {1, 8}})
    ->ArgNames({"nets", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

void BM_ComputeCapacity(benchmark::State& state)
{
    const int obstacles = int(state.range(0));
    auto* lib = new cdb::library("benchlib");
    cdb::techFile* t = lib->tech();
    const struct {
        short number;
        const char* name;
        db_RouteDir dir;
    } layers[] = {{3, "M1", HORIZONTAL}, {5, "M2", VERTICAL}, {7, "M3", HORIZONTAL}, {9, "M4", VERTICAL}};
    for (const auto& l : layers) {
        t->setLayerName(l.number, l.name);
        t->setLayerPurpose(l.number, "net");
        t->layerTable(l.number).m_defined = true;
        t->setLayerType(l.number, ROUTING);
        t->setLayerDir(l.number, l.dir);
        t->setLayerPitch(l.number, 100);
        t->setLayerWidth(l.number, 40);
        t->setLayerSpacing(l.number, 60);
    }
    cdb::cell* c = lib->dbCreateCell("top");
    auto* cv = new cdb::cellView;
    cv->lib(lib);
    cv->setCell(c);
    c->addCellView(cv);
    cv->dbCreateRect(cdb::Rect(0, 0, 1000000, 1000000), cdb::cellView::boundaryLayer, false);
    cv->update(false);
    grRoute gr(cv);
    std::mt19937 rng(3);
    for (int i = 0; i < obstacles; ++i) {
        const int x = int(rng() % 1000000), y = int(rng() % 1000000);
        gr.m_options.m_obstacles.push_back({int(rng() % 4), cdb::Rect(x, y, x + 300, y + 150)});
    }
    gr.getLayerInfo();
    gr.m_tracksPerGcellX = gr.m_tracksPerGcellY = 15;
    gr.setCellSize();
    for (auto _ : state) {
        state.PauseTiming();
        gr.createGraph();
        state.ResumeTiming();
        gr.computeCapacity();
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    state.counters["maxrss_mb"] = double(ru.ru_maxrss) / 1024.0;
    db::deleteLib(lib);
}
BENCHMARK(BM_ComputeCapacity)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->ArgName("obstacles")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    db registry;
    db::setLog(&quiet);
    db::setLogNoPrompt(&quiet);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
