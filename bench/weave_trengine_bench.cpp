// The search-and-repair engine on generated designs.
//
// Designs of 1e3 and 1e4 nets (1e5 as well with TRBENCH_BIG set; the list
// can be given as TRBENCH_SIZES=1000,10000,...), routed by the core's first
// pass (the connection jobs on 8 threads, as the flow runs them), then the
// engine's passes from iteration 1 (the first two rip up every clip) on 1
// and 8 threads: wall time of the passes, violations and open nets before
// and after, wire length, vias, passes and seconds per pass as counters, and
// a line per run with every pass's violations, open nets and seconds as the
// engine reported them. The two thread counts must give the same counters
// and the same digest of the markers and the routing; the goal is at least
// 4x from 1e4 nets. Cases of 1e3 nets are medians of three runs, larger
// ones one run each (the first pass alone takes minutes there).
//
// With TRBENCH_PEAK set, every case runs once more in a process of its own
// afterwards: its peak memory and wall time, and its own pass lines.
//
// Design check: one whole check against an incremental one over 16 changed
// clip boxes of the same design (1e3 nets).
//
// The flow's own clip passes on the same design: not available.
//
// TRBENCH_PASSES (default 4) sets the passes run; TRBENCH_LOG keeps the
// router's lines (with ZEVOZEDAR_TRPASS_LOG, the passes' timing lines).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_Measure.h"
#include "bench_RoutedDesign.h"
#include "db_CellView.h"
#include "db_Registry.h"
#include "rtDetailRouter.h"
#include "../tests/libvault/db_testlog.h"
#include "../tests/libweave/rt_detaildesign.h"

namespace {

// The router's lines of the run in progress (the engine's pass lines are
// read back from them), echoed with TRBENCH_LOG.
std::string& trbText()
{
    static std::string text;
    return text;
}

bool trbEcho() { return std::getenv("TRBENCH_LOG") != nullptr; }

void trbLog(const char* text)
{
    trbText() += text;
    if (trbEcho())
        std::fputs(text, stdout);
}

double trbSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct TrbPass {
    size_t violations = 0, opens = 0;
    double seconds = 0;
};

struct TrbRun {
    double seconds = 0, setup = 0;
    size_t before = 0, after = 0, opensBefore = 0, opensAfter = 0;
    int passes = 0;
    int vias = 0, viasBefore = 0;
    int64_t wire = 0;
    uint64_t digest = 0;
    std::vector<TrbPass> perPass;
};

// The engine's "Detail route pass N...: V violations (...), O open nets;
// S s" lines, the wrapped continuation lines joined.
std::vector<TrbPass> trbPassLines(const std::string& text)
{
    std::string joined;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && text.compare(i + 1, 4, "    ") == 0) {
            joined += ' ';
            i += 4;
            continue;
        }
        joined += text[i];
    }
    std::vector<TrbPass> out;
    size_t at = 0;
    while (at < joined.size()) {
        size_t end = joined.find('\n', at);
        if (end == std::string::npos)
            end = joined.size();
        const std::string line = joined.substr(at, end - at);
        at = end + 1;
        if (line.rfind("Detail route pass ", 0) != 0)
            continue;
        const size_t colon = line.find(": "), opens = line.find(" open nets; ");
        if (colon == std::string::npos || opens == std::string::npos || line.find(" violations (", colon) == std::string::npos)
            continue;
        TrbPass p;
        p.violations = std::strtoull(line.c_str() + colon + 2, nullptr, 10);
        const size_t comma = line.rfind(", ", opens);
        p.opens = comma == std::string::npos ? 0 : std::strtoull(line.c_str() + comma + 2, nullptr, 10);
        p.seconds = std::strtod(line.c_str() + opens + std::strlen(" open nets; "), nullptr);
        out.push_back(p);
    }
    return out;
}

uint64_t trbDigest(const rtDetailRouter& r)
{
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](int64_t v) { h = (h ^ uint64_t(v)) * 1099511628211ull; };
    for (const rtMarker& m : r.m_markers) {
        mix(m.type);
        mix(m.layer);
        mix(m.box.x1), mix(m.box.y1), mix(m.box.x2), mix(m.box.y2);
    }
    for (const rtDetailRouter::NetState& ns : r.m_nets) {
        mix(ns.viaCount);
        mix(ns.wireLength);
        mix(ns.failedPins);
    }
    return h;
}

struct TrbDesign {
    rtDetailDesign d;
    std::unique_ptr<rtDetailRouter> r;
};

// A generated design after the core's first pass (always on 8 threads, so
// that both thread counts of the engine start from the same routing).
void trbFirstPass(TrbDesign& t, int nets)
{
    static int serial = 0;
    rtDetailDesignSpec spec;
    spec.nets = nets;
    spec.seed = 7;
    rtMakeDetailDesign(t.d, ("trBench" + std::to_string(++serial)).c_str(), spec);
    t.r = std::make_unique<rtDetailRouter>(t.d.top, t.d.tech, &t.d.routeDb);
    benchFirstPass(*t.r, 8);
}

TrbRun trbPass(int nets, int threads)
{
    TrbRun run;
    TrbDesign t;
    const auto s0 = std::chrono::steady_clock::now();
    trbFirstPass(t, nets);
    run.setup = trbSince(s0);
    rtDetailRouter& r = *t.r;
    r.m_options.threads = threads;
    r.m_options.useTrEngine = true;
    run.before = r.trDesignCheck("start", nullptr, nullptr);
    run.opensBefore = r.m_trNets.size();
    for (const rtDetailRouter::NetState& ns : r.m_nets)
        run.viasBefore += ns.viaCount;
    const char* passes = std::getenv("TRBENCH_PASSES");
    setenv("ZEVOZEDAR_TRPASS_PASSES", passes ? passes : "4", 1);
    setenv("ZEVOZEDAR_TRPASS_FIRSTITER", "1", 1);
    trbText().clear();
    const auto t0 = std::chrono::steady_clock::now();
    r.trEnginePass();
    run.seconds = trbSince(t0);
    run.perPass = trbPassLines(trbText());
    r.trFinish();
    run.after = r.m_markers.size();
    run.opensAfter = r.m_trNets.size();
    run.passes = r.m_trCounts[2];
    run.vias = r.m_stats.vias;
    run.wire = r.m_stats.wireLength;
    run.digest = trbDigest(r);
    return run;
}

void trbPrintRun(const char* where, int nets, int threads, const TrbRun& run)
{
    std::string passes;
    for (size_t i = 0; i < run.perPass.size(); ++i) {
        char item[96];
        std::snprintf(item, sizeof item, "%s%zu/%zu/%.1fs", i ? " " : "", run.perPass[i].violations,
                      run.perPass[i].opens, run.perPass[i].seconds);
        passes += item;
    }
    std::printf("%s %d nets, %d threads: first pass %.1f s; violations %zu -> %zu, opens %zu -> %zu, vias %d -> %d, "
                "wire %lld; passes (violations/opens/seconds) %s; engine %.1f s; digest %016llx\n",
                where, nets, threads, run.setup, run.before, run.after, run.opensBefore, run.opensAfter,
                run.viasBefore, run.vias, (long long)run.wire, passes.c_str(), run.seconds,
                (unsigned long long)run.digest);
    std::fflush(stdout);
}

void BM_trEnginePass(benchmark::State& state)
{
    const int nets = int(state.range(0)), threads = int(state.range(1));
    TrbRun run;
    for (auto _ : state) {
        // Only the engine is timed (manual time): the design and its first
        // pass are set-up.
        run = trbPass(nets, threads);
        state.SetIterationTime(run.seconds);
        trbPrintRun("run", nets, threads, run);
    }
    state.counters["violationsBefore"] = double(run.before);
    state.counters["violationsAfter"] = double(run.after);
    state.counters["opensBefore"] = double(run.opensBefore);
    state.counters["opensAfter"] = double(run.opensAfter);
    state.counters["passes"] = run.passes;
    state.counters["secondsPerPass"] = run.passes ? run.seconds / run.passes : 0.0;
    state.counters["vias"] = run.vias;
    state.counters["viasBefore"] = run.viasBefore;
    state.counters["wire"] = double(run.wire);
    state.counters["digest"] = double(run.digest % 1000000007ull);
}

void BM_trDesignCheck(benchmark::State& state)
{
    const bool incremental = state.range(1) != 0;
    TrbDesign t;
    trbFirstPass(t, int(state.range(0)));
    rtDetailRouter& r = *t.r;
    r.trDesignCheck("start", nullptr, nullptr);
    const cdb::Rect die = t.d.top->bBox();
    std::vector<cdb::Rect> areas;
    std::unordered_set<const cdb::net*> changed;
    for (int i = 0; i < 16; ++i) {
        const int x = die.x1 + int(int64_t(die.x2 - die.x1) * i / 16), y = die.y1 + (die.y2 - die.y1) / 2;
        areas.emplace_back(x, y, x + 6000, y + 6000);
    }
    for (size_t i = 0; i < r.m_nets.size(); i += 8)
        changed.insert(r.m_nets[i].net);
    size_t markers = 0;
    for (auto _ : state)
        markers = incremental ? r.trDesignCheck("pass", &areas, &changed) : r.trDesignCheck("whole", nullptr, nullptr);
    state.counters["markers"] = double(markers);
}

std::vector<int> trbSizes()
{
    std::vector<int> sizes = {1000, 10000};
    if (std::getenv("TRBENCH_BIG"))
        sizes.push_back(100000);
    if (const char* list = std::getenv("TRBENCH_SIZES")) {
        sizes.clear();
        for (const char* p = list; *p;) {
            char* end = nullptr;
            const long n = std::strtol(p, &end, 10);
            if (end == p)
                break;
            if (n >= 1 && n <= 1000000)
                sizes.push_back(int(n));
            p = *end == ',' ? end + 1 : end;
        }
    }
    return sizes;
}

} // namespace

int main(int argc, char** argv)
{
    // Child jobs are known before a child looks for its own.
    benchMeasure::addChildJob("trEnginePass", [](const std::vector<std::string>& args) {
        db registry;
        db::setLog(&trbLog);
        db::setLogNoPrompt(&trbLog);
        const int nets = std::stoi(args.at(0)), threads = std::stoi(args.at(1));
        trbPrintRun("child", nets, threads, trbPass(nets, threads));
    });
    if (int rc = benchMeasure::childMain(argc, argv); rc >= 0)
        return rc;
    db registry;
    db::setLog(&trbLog);
    db::setLogNoPrompt(&trbLog);
    const std::vector<int> sizes = trbSizes();
    for (int nets : sizes)
        for (int threads : {1, 8})
            benchmark::RegisterBenchmark("trEnginePass", BM_trEnginePass)
                ->Args({nets, threads})
                ->UseManualTime()
                ->Iterations(1)
                ->Repetitions(nets <= 1000 ? 3 : 1)
                ->ReportAggregatesOnly(nets <= 1000)
                ->Unit(benchmark::kSecond);
    for (int inc : {0, 1})
        BENCH_PAIRED(benchmark::RegisterBenchmark("trDesignCheck", BM_trDesignCheck)
                         ->Args({1000, inc})
                         ->Unit(benchmark::kMillisecond));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("trEnginePass against the flow's own clip passes: not available\n");
    if (std::getenv("TRBENCH_PEAK"))
        for (int nets : sizes)
            for (int threads : {1, 8}) {
                const benchMeasure::childReport rep =
                    benchMeasure::runChildJob("trEnginePass", {std::to_string(nets), std::to_string(threads)});
                std::printf("trEnginePass %d nets, %d threads, own process: %s peak %ld kB, wall %.1f s\n", nets,
                            threads, rep.ok ? "" : "FAILED,", rep.peakKb, rep.wall);
            }
    return 0;
}
