// The connection search on generated designs of 1000 nets (and 10000 with
// WEAVE_CONNECT_BIG set): every second terminal of a net joined to its first
// one, in batch mode so that nothing is written and every repetition searches
// the same design. BM_Connect goes through rtDetailRouter::connect (grid of
// its own); BM_Direct builds the same search options and runs the same
// rtRoute3D directly (the wide attempt too when the normal one fails). Goal: connect within 1.1x of the direct search.
// Counters: connections per second, nodes per connection and the share of
// connections in each span class. Wall-clock medians of five repetitions.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_Measure.h"
#include "db_Registry.h"
#include "rtConnectCall.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "../tests/libvault/db_testlog.h"
#include "../tests/libweave/rt_detaildesign.h"

namespace {

struct ConnectBenchDesign {
    rtDetailDesign d;
    std::unique_ptr<rtDetailRouter> router;
    // (net, terminal) of each connection; the tree is the net's terminal 0.
    std::vector<std::pair<size_t, size_t>> jobs;

    explicit ConnectBenchDesign(int nets)
    {
        messageLog quiet;
        rtDetailDesignSpec spec;
        spec.nets = nets;
        rtMakeDetailDesign(d, ("connectBench" + std::to_string(nets)).c_str(), spec);
        router = std::make_unique<rtDetailRouter>(d.top, d.tech, &d.routeDb);
        router->m_options.profile = false;
        router->m_batchMode = true;
        router->setup();
        for (size_t k = 0; k < router->m_nets.size(); ++k)
            for (size_t i = 1; i < router->m_nets[k].terminals.size(); i += 2)
                jobs.emplace_back(k, i);
        if (jobs.size() > 400)
            jobs.resize(400);
    }
};

// The designs live in main's registry, so they go before it does (a static
// of this function would outlive it and be deleted into a gone registry).
std::unique_ptr<ConnectBenchDesign> g_small, g_big;

ConnectBenchDesign& design(int nets)
{
    std::unique_ptr<ConnectBenchDesign>& slot = nets > 1000 ? g_big : g_small;
    if (!slot)
        slot = std::make_unique<ConnectBenchDesign>(nets);
    return *slot;
}

void BM_Connect(benchmark::State& state)
{
    ConnectBenchDesign& b = design(int(state.range(0)));
    rtDetailRouter& r = *b.router;
    size_t done = 0;
    for (auto _ : state) {
        r.m_stats = rtDetailStats();
        for (const auto& [k, i] : b.jobs) {
            rtDetailRouter::NetState ns = r.m_nets[k];
            std::vector<rtTarget> targets;
            benchmark::DoNotOptimize(r.connect(ns, ns.terminals[i], targets, {ns.terminals[0]}));
        }
        done += b.jobs.size();
    }
    int searches = 0;
    for (int c = 0; c < 6; ++c)
        searches += r.m_stats.spanCounts[c];
    state.counters["connections/s"] = benchmark::Counter(double(done), benchmark::Counter::kIsRate);
    state.counters["nodes/search"] = searches ? double(r.m_stats.searchNodes) / searches : 0.0;
    for (int c = 0; c < 6; ++c)
        state.counters["span" + std::to_string(c)] = searches ? double(r.m_stats.spanCounts[c]) / searches : 0.0;
}

void BM_Direct(benchmark::State& state)
{
    ConnectBenchDesign& b = design(int(state.range(0)));
    rtDetailRouter& r = *b.router;
    size_t done = 0, searches = 0;
    uint64_t nodes = 0;
    for (auto _ : state) {
        for (const auto& [k, i] : b.jobs) {
            rtDetailRouter::NetState ns = r.m_nets[k];
            std::vector<rtTarget> targets;
            rtDetailRouter::ConnectCall c(ns, ns.terminals[i], targets);
            rtDetailRouter::destination(ns.terminals[i], targets, {ns.terminals[0]}, c.dest);
            // The normal attempt, and the wide one when it fails, as connect
            // runs them.
            for (c.attempt = 0; c.attempt < 2; ++c.attempt) {
                rtRoute3D::Options o;
                r.connectOptions(c, o);
                rtRoute3D search(r.m_view, *r.m_tech, ns.net->name(), ns.terminals[i].point, ns.terminals[i].layer,
                                 c.dest.to.point, c.dest.to.layer, r.m_options.costs, o);
                rtRoutedPath path;
                const bool found = search.route(path);
                nodes += search.m_expansions;
                ++searches;
                if (found)
                    break;
            }
        }
        done += b.jobs.size();
    }
    state.counters["connections/s"] = benchmark::Counter(double(done), benchmark::Counter::kIsRate);
    state.counters["nodes/search"] = searches ? double(nodes) / double(searches) : 0.0;
}

void sizes(benchmark::internal::Benchmark* b)
{
    b->Arg(1000);
    if (std::getenv("WEAVE_CONNECT_BIG"))
        b->Arg(10000);
    BENCH_PAIRED(b->Unit(benchmark::kMillisecond));
}

BENCHMARK(BM_Connect)->Apply(sizes);
BENCHMARK(BM_Direct)->Apply(sizes);

} // namespace

int main(int argc, char** argv)
{
    db registry;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    g_small.reset();
    g_big.reset();
    benchmark::Shutdown();
    return 0;
}
