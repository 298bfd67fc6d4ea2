// Global router negotiation on generated designs of 5,000 and 50,000 nets, on
// grids too tight for pattern routing alone: overflow after pattern routing
// and after rip-up and reroute, the 2D wire length against the nets' summed
// Steiner lengths, and the time, on 1 and 8 threads. Also computeCapacity on
// 10^4 .. 10^6 obstacles (time; peak memory of the case run once more in a
// process of its own). And the whole flow, grRoute::route, on generated cell
// views of 10^3 .. 10^5 nets at one density plus a congested 10^4 (nets
// reaching twice as far, the default layer reserves and via pads): the time
// of each stage (from the run's summary), process CPU, peak memory (the
// design built and routed once more in a process of its own: this process
// holds every design built so far), overflow, 2D wire length against the
// summed Steiner lengths and vias per net, on 1 and 8 threads.
// One run alone, for profiling: --bench-child routeFlow FILE NETS THREADS
// CONGESTED [CAPACITY_SCALE]; with TORVO_BENCH_ECHO set the router's
// messages (stage times, iterations) and the results' digest go to stderr.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../examples/compass_design.h"
#include "bench_Measure.h"

#include "db_Cell.h"
#include "db_CellView.h"
#include "db_Library.h"
#include "db_Registry.h"
#include "db_Techfile.h"
#include "grGraph.h"
#include "grLayer.h"
#include "grRoute.h"
#include "grNetResult.h"
#include "grSteiner.h"

namespace {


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

// Layer assignment of one net with a pin on every gcell of a side by side
// square (16,384 and 262,144 pins), its segments joining each pin to its
// east neighbour and each row's first pin to the next row's, on four layers
// at one thread: the time and the longest wait between two questions to
// the progress callback, which answers at once.
void BM_AssignOneLargeNet(benchmark::State& state)
{
    const int side = int(state.range(0));
    double longest = 0;
    long asks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        grRoute gr{nullptr};
        const unsigned layers = 4;
        gr.m_numLayers = layers;
        gr.m_layerTable = new grLayer[layers];
        gr.m_layerInfo.resize(layers);
        for (unsigned l = 0; l < layers; ++l) {
            gr.m_layerTable[l].m_vertical = int(l % 2);
            gr.m_layerInfo[l].m_name = "M";
            gr.m_layerInfo[l].m_name += std::to_string(l + 1);
        }
        gr.m_graph = new grGraph(unsigned(side), unsigned(side), layers);
        for (unsigned l = 0; l < layers; ++l) {
            if (l % 2)
                gr.m_graph->setVerticalCapacity(l, 4);
            else
                gr.m_graph->setHorizontalCapacity(l, 4);
        }
        gr.m_options.m_threads = 1;
        grNet* n = gr.m_graph->createNet(nullptr, size_t(side) * size_t(side));
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                gr.m_graph->createPin(0, n, x, y);
        for (grPin* p : n->m_pins)
            p->m_kind = 2; // Steiner points: no pin layers to look up
        auto pin = [&](int x, int y) { return n->m_pins[size_t(y) * size_t(side) + size_t(x)]; };
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const int tx = x + 1 < side ? x + 1 : x, ty = x + 1 < side ? y : y + 1;
                if (ty >= side)
                    continue;
                n->setPath(*n->addSegment(pin(x, y), pin(tx, ty)),
                           {gr.m_graph->node(unsigned(x), unsigned(y)), gr.m_graph->node(unsigned(tx), unsigned(ty))});
            }
        auto last = std::chrono::steady_clock::now();
        longest = 0;
        asks = 0;
        gr.m_options.m_progress = [&](const char*, int, int) {
            const auto now = std::chrono::steady_clock::now();
            longest = std::max(longest, std::chrono::duration<double>(now - last).count());
            last = now;
            ++asks;
            return true;
        };
        state.ResumeTiming();
        last = std::chrono::steady_clock::now();
        gr.assignLayers();
        state.PauseTiming();
        longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - last).count());
        state.ResumeTiming();
    }
    state.counters["pins"] = double(side) * double(side);
    state.counters["longest_gap_s"] = longest;
    state.counters["asks"] = double(asks);
}
BENCHMARK(BM_AssignOneLargeNet)
    ->Arg(128)
    ->Arg(512)
    ->ArgNames({"side"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// A child job's figures, measured once per job and arguments however often
// the case repeats.
const benchMeasure::childReport& childOnce(const std::string& job, const std::vector<std::string>& args)
{
    static std::map<std::vector<std::string>, benchMeasure::childReport> done;
    std::vector<std::string> key{job};
    key.insert(key.end(), args.begin(), args.end());
    auto it = done.find(key);
    if (it == done.end())
        it = done.emplace(key, benchMeasure::runChildJob(job, args)).first;
    return it->second;
}

// A library with four routing layers and a 10^6 square top cell.
cdb::cellView* capacityDesign(cdb::library* lib)
{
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
    return cv;
}

// Random obstacles, layers, grid cells of 15 tracks.
void capacitySetUp(grRoute& gr, int obstacles)
{
    std::mt19937 rng(3);
    for (int i = 0; i < obstacles; ++i) {
        const int x = int(rng() % 1000000), y = int(rng() % 1000000);
        gr.m_options.m_obstacles.push_back({int(rng() % 4), cdb::Rect(x, y, x + 300, y + 150)});
    }
    gr.getLayerInfo();
    gr.m_tracksPerGcellX = gr.m_tracksPerGcellY = 15;
    gr.setCellSize();
}

// The case once, in a child: its peak is its own.
void computeCapacityJob(const std::vector<std::string>& args)
{
    auto* lib = new cdb::library("benchlib");
    grRoute gr(capacityDesign(lib));
    capacitySetUp(gr, std::atoi(args.at(0).c_str()));
    gr.createGraph();
    gr.computeCapacity();
    db::deleteLib(lib);
}

void BM_ComputeCapacity(benchmark::State& state)
{
    const int obstacles = int(state.range(0));
    auto* lib = new cdb::library("benchlib");
    {
        grRoute gr(capacityDesign(lib));
        capacitySetUp(gr, obstacles);
        for (auto _ : state) {
            state.PauseTiming();
            gr.createGraph();
            state.ResumeTiming();
            gr.computeCapacity();
        }
    }
    db::deleteLib(lib);
    const benchMeasure::childReport& r = childOnce("computeCapacity", {std::to_string(obstacles)});
    benchMeasure::reportCounters(state, "child_", r);
    state.counters["idle_child_peak_MB"] = double(benchMeasure::idlePeakKb()) / 1024.0;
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

// The summary line of the last run ("... time ... (stage t s, ...)").
std::string g_summary;
void keepSummary(const char* text)
{
    if (std::strstr(text, " time ") && std::strstr(text, " s ("))
        g_summary = text;
    // A run profiled alone may show its messages (iterations, stage times).
    static const bool echo = std::getenv("TORVO_BENCH_ECHO") != nullptr;
    if (echo)
        std::fputs(text, stderr);
}

double processCpu()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// One generated design per (nets, congested), built once.
cdb::cellView* flowDesign(int nets, bool congested)
{
    static std::map<std::pair<int, bool>, cdb::cellView*> designs;
    cdb::cellView*& cv = designs[{nets, congested}];
    if (!cv) {
        std::string name = compassExample::numbered("flow", nets);
        if (congested)
            name += 'c';
        cv = compassExample::buildDesign(new cdb::library(name.c_str()), nets, 11, congested ? 6 : 3);
    }
    return cv;
}

// A router on the design with the runs' options.
grRoute* flowRouter(cdb::cellView* cv, int threads, bool congested)
{
    auto* gr = new grRoute(cv);
    gr->m_tracksPerGcellX = gr->m_tracksPerGcellY = 10;
    gr->m_options.m_threads = threads;
    gr->m_options.m_layerFeedbackRounds = 1;
    gr->m_options.m_wholeNetRounds = 1;
    // As the example: half of M1 and M2 kept for the cells, via pads not
    // counted. The congested design keeps the router's defaults (90 and
    // 80 per cent kept, a through pad per via on every layer crossed).
    if (!congested) {
        gr->m_options.m_layerReserve = {0.5, 0.5};
        gr->m_options.m_viaPadScale = 0.0;
    }
    return gr;
}

uint64_t resultDigest(const grRoute& gr);

// One design built and routed, in a child (nets, threads, congested[,
// capacity scale]).
void routeFlowJob(const std::vector<std::string>& args)
{
    cdb::cellView* cv = flowDesign(std::atoi(args.at(0).c_str()), args.at(2) == "1");
    grRoute* gr = flowRouter(cv, std::atoi(args.at(1).c_str()), args.at(2) == "1");
    // A capacity scale, when given (for profiling a run alone).
    if (args.size() > 3)
        gr->m_options.m_capacityScale = std::atof(args[3].c_str());
    if (!gr->route())
        std::exit(1);
    // With the messages shown, the results' digest too: runs on different
    // thread counts must agree.
    if (std::getenv("TORVO_BENCH_ECHO"))
        std::fprintf(stderr, "results digest %016llx\n", (unsigned long long)resultDigest(*gr));
    delete gr;
}

void BM_RouteFlow(benchmark::State& state)
{
    const int nets = int(state.range(0));
    const int threads = int(state.range(1));
    const bool congested = state.range(2) != 0;
    cdb::cellView* cv = flowDesign(nets, congested);
    std::map<std::string, double> stages;
    double cpu = 0, lengthRatio = 0, viasPerNet = 0;
    int overflow = 0, layerOverflow = 0, afterPattern = 0;
    for (auto _ : state) {
        state.PauseTiming();
        grRoute* gr = flowRouter(cv, threads, congested);
        g_summary.clear();
        const double cpu0 = processCpu();
        state.ResumeTiming();
        const bool ok = gr->route();
        state.PauseTiming();
        cpu = processCpu() - cpu0;
        if (!ok)
            state.SkipWithError("route failed");
        overflow = gr->m_totalOverflow;
        layerOverflow = gr->m_layerOverflow;
        afterPattern = gr->m_overflowAfterPattern;
        viasPerNet = gr->m_netsRouted ? double(gr->m_viaCount) / gr->m_netsRouted : 0.0;
        long long length = 0, steiner = 0;
        for (const grNet* n : gr->m_graph->m_nets) {
            length += (long long)n->m_edgeUse.size();
            std::vector<grPoint> distinct;
            for (const grPin* p : n->m_pins)
                if (p->m_kind != 2 && std::find(distinct.begin(), distinct.end(), grPoint{p->m_x, p->m_y}) ==
                                          distinct.end())
                    distinct.push_back({p->m_x, p->m_y});
            if (distinct.size() >= 2)
                steiner += grSteiner(distinct, 1).length();
        }
        lengthRatio = steiner ? double(length) / double(steiner) : 0.0;
        // "(setup 0.010 s, capacity 0.003 s, ...)"
        const size_t open = g_summary.find('(');
        std::string list = open == std::string::npos ? "" : g_summary.substr(open + 1);
        size_t at = 0;
        while (at < list.size()) {
            size_t end = list.find(", ", at);
            if (end == std::string::npos)
                end = list.find(')', at);
            if (end == std::string::npos)
                break;
            const std::string item = list.substr(at, end - at);
            const size_t s = item.rfind(" s");
            const size_t v = item.rfind(' ', s - 1);
            if (s != std::string::npos && v != std::string::npos)
                stages[item.substr(0, v)] = std::atof(item.c_str() + v + 1);
            at = end + 2;
        }
        delete gr;
        state.ResumeTiming();
    }
    for (const auto& [name, seconds] : stages) {
        std::string key("s_");
        key += name;
        for (char& c : key)
            if (c == ' ' || c == '-')
                c = '_';
        state.counters[key] = seconds;
    }
    state.counters["cpu_s"] = cpu;
    // The design built and routed once in a fresh process: this process
    // holds every design built so far.
    const benchMeasure::childReport& r =
        childOnce("routeFlow", {std::to_string(nets), std::to_string(threads), congested ? "1" : "0"});
    benchMeasure::reportCounters(state, "child_", r);
    state.counters["overflow_2d"] = overflow;
    state.counters["overflow_pattern"] = afterPattern;
    state.counters["overflow_layers"] = layerOverflow;
    state.counters["length_over_steiner"] = lengthRatio;
    state.counters["vias_per_net"] = viasPerNet;
}
BENCHMARK(BM_RouteFlow)
    ->Args({1000, 1, 0})
    ->Args({1000, 8, 0})
    ->Args({10000, 1, 0})
    ->Args({10000, 8, 0})
    ->Args({10000, 1, 1})
    ->Args({10000, 8, 1})
    ->Args({100000, 1, 0})
    ->Args({100000, 8, 0})
    ->ArgNames({"nets", "threads", "congested"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);


// Digest of a run's results: every segment's gcell path and step layers.
uint64_t resultDigest(const grRoute& gr)
{
    std::vector<grNetResult> res;
    gr.results(res);
    uint64_t h = 1469598103934665603ull;
    const auto mix = [&h](long long v) { h = (h ^ uint64_t(v)) * 1099511628211ull; };
    for (const grNetResult& r : res) {
        mix(-1);
        for (const grNetResult::Segment& s : r.m_segments) {
            mix(-2);
            for (const grPoint& p : s.m_path) {
                mix(p.x);
                mix(p.y);
            }
            for (int l : s.m_layers)
                mix(l);
        }
    }
    return h;
}

// The same run on 1 and on 8 threads, side by side: each repetition routes
// the design on both, in alternating order, so that the machine's load falls
// on both alike; the counters' medians are the seconds of each and their
// ratio. A run whose results differ between the two is an error. The
// congested designs reach twice as far and keep the router's defaults; one
// of 3,000 nets keeps 35 per cent of the capacity besides (nothing left on
// M1 and M2: every iteration reroutes nearly every segment, in long chains).
void BM_ThreadsPay(benchmark::State& state)
{
    const int nets = int(state.range(0));
    const bool congested = state.range(1) != 0;
    cdb::cellView* cv = flowDesign(nets, congested);
    double seconds[2] = {0, 0};
    int overflow = 0;
    int repetition = 0;
    for (auto _ : state) {
        uint64_t digest[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            const int side = (k + repetition) % 2;
            grRoute* gr = flowRouter(cv, side == 0 ? 1 : 8, congested);
            gr->m_options.m_capacityScale = double(state.range(2)) / 100.0;
            const double t0 = benchMeasure::wallNow();
            const bool ok = gr->route();
            seconds[side] = benchMeasure::wallNow() - t0;
            if (!ok)
                state.SkipWithError("route failed");
            digest[side] = resultDigest(*gr);
            overflow = gr->m_totalOverflow;
            delete gr;
        }
        ++repetition;
        if (digest[0] != digest[1])
            state.SkipWithError("results differ between 1 and 8 threads");
    }
    state.counters["s_1_thread"] = seconds[0];
    state.counters["s_8_threads"] = seconds[1];
    state.counters["one_over_eight"] = seconds[1] > 0 ? seconds[0] / seconds[1] : 0.0;
    state.counters["overflow_2d"] = overflow;
}
BENCHMARK(BM_ThreadsPay)
    ->Args({3000, 0, 100})
    ->Args({3000, 1, 100})
    ->Args({3000, 1, 35})
    ->Args({30000, 0, 100})
    ->Args({30000, 1, 100})
    ->ArgNames({"nets", "congested", "capacity_pct"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
// A pair of 3e5-net runs takes minutes: three pairs.
BENCHMARK(BM_ThreadsPay)
    ->Args({300000, 0, 100})
    ->Args({300000, 1, 100})
    ->ArgNames({"nets", "congested", "capacity_pct"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    // The flow's summary (with the stage times) is a verbose message.
    setenv("TORVO_ROUTE_VERBOSE", "1", 1);
    db registry;
    db::setLog(&keepSummary);
    db::setLogNoPrompt(&keepSummary);
    benchMeasure::addChildJob("computeCapacity", computeCapacityJob);
    benchMeasure::addChildJob("routeFlow", routeFlowJob);
    if (int rc = benchMeasure::childMain(argc, argv); rc >= 0)
        return rc;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
