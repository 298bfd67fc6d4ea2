// The detail router's passes on generated designs of 1e3 and 1e4 nets: each
// first-pass mode (the batches, the clips then the batches, the nets one by
// one on the calling thread), the design rule clip passes and the repair
// passes after the first pass (rip-up and reroute one group at a time and
// in batches, soft, region, pin-clearing and design rule passes, two of
// each kind that defaults to none), on 1 and 8 threads.
//
// Each case runs in a process of its own, builds its design there and times
// the pass alone in wall time. The first-pass cases start after track
// assignment and route every net (the batches leave their put-back nets to
// the one-by-one round, as the driver does); the clip-pass cases start from
// the same first pass made on 4 threads, minimum areas raised to four pitch
// squares so that markers remain, and run the planned two passes with clip
// size 7 as the driver's first call does; the repair-pass cases start alike. Figures: seconds, failed nets and
// connections and the markers after the pass (for the clip passes also per
// pass, from the pass lines), and digests of the routing and the markers:
// the same digests on 1 and 8 threads show identical results.
//
// Goals: at least 4x faster on 8 threads than on 1 with the same digests.
// PASSES_REPS sets the repetitions of the 1e3 cases (3 by default; medians
// reported); 1e4 cases run once. PASSES_SMALL leaves the 1e4 cases out.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_Measure.h"
#include "bench_RoutedDesign.h"
#include "db_Registry.h"
#include "rtDetailRouter.h"
#include "rtFixedShapes.h"
#include "rtRunProgress.h"
#include "../tests/libvault/db_testlog.h"
#include "../tests/libweave/rt_detaildesign.h"
#include "../tests/libweave/rt_routerdigest.h"

namespace {

using Router = rtDetailRouter;

// 0 batches, 1 clips then batches, 2 one by one, 3 the clip passes, then the
// repair passes: 4 rip-up one group at a time, 5 rip-up in batches, 6 soft,
// 7 region, 8 pin-clearing, 9 design rule.
constexpr int s_modes = 10;
const char* const s_modeNames[s_modes] = {"batches", "clips",  "oneByOne",  "clipPasses", "ripup",
                                          "ripupBatches", "soft", "region", "pinClear", "designRule"};

// FNV-1a over the texts.
std::string wpDigest(const std::vector<std::string>& texts)
{
    uint64_t h = 1469598103934665603ull;
    for (const std::string& s : texts)
        for (char c : s + "\n") {
            h ^= static_cast<unsigned char>(c);
            h *= 1099511628211ull;
        }
    char out[20];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

std::vector<std::string> wpMarkerTexts(const Router& r)
{
    std::vector<std::string> texts;
    for (const auto& [t, l, x1, y1, x2, y2] : rtRouterMarkerKeys(r))
        texts.push_back(std::to_string(t).append(" ").append(std::to_string(l)).append(" ").append(
            std::to_string(x1)).append(" ").append(std::to_string(y1)).append(" ").append(std::to_string(x2)).append(
            " ").append(std::to_string(y2)));
    return texts;
}

// Each verbose clip pass line as "pass:markers m/failed nets f", comma
// separated.
std::string wpPassFigures(const std::string& log)
{
    std::string out;
    const std::string key = "Design rule clip pass ", routed = "nets routed, ", violations = " violations (";
    for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + key.size())) {
        const size_t f = log.find(routed, at), v = log.find(violations, at);
        const size_t next = log.find(key, at + key.size());
        if (f == std::string::npos || v == std::string::npos || (next != std::string::npos && v > next))
            continue;
        size_t m = v;
        while (m > at && log[m - 1] >= '0' && log[m - 1] <= '9')
            --m;
        if (!out.empty())
            out.append(",");
        out.append(std::to_string(std::atoi(log.c_str() + at + key.size())))
            .append(":")
            .append(std::to_string(std::atoi(log.c_str() + m)))
            .append("m/")
            .append(std::to_string(std::atoi(log.c_str() + f + routed.size())))
            .append("f");
    }
    return out;
}

// One case, in the child: writes "name value" lines to out.
void wpRunCase(int nets, int mode, int threads, const std::string& out)
{
    // The verbose pass lines carry each pass's failed nets.
    if (mode >= 3)
        setenv("TORVO_ROUTE_VERBOSE", "1", 1);
    db registry;
    messageLog log;
    rtDetailDesign d;
    rtDetailDesignSpec spec;
    spec.nets = nets;
    rtMakeDetailDesign(d, ("passesBench" + std::to_string(nets)).c_str(), spec);
    Router r(d.top, d.tech, &d.routeDb);
    std::string perPass;
    double seconds = 0;
    if (mode >= 3) {
        for (rtLayer& l : d.tech.m_layers)
            l.m_minArea = int64_t(l.m_width) * l.m_pitch * 4;
        benchFirstPass(r, 4);
        r.summarise();
        r.runChecks(false);
        d.top->dbPrepareSearch();
        r.m_options.threads = threads;
        // Two passes of each repair kind; the rip-up pass alone or in batches.
        r.m_options.flowFlagH = mode == 5;
        r.m_options.ripupParamD = 2;
        r.m_options.flowParamQ = 2;
        rtRunProgress progress(r);
        progress.start();
        int size = 7;
        log.clear();
        const auto t0 = std::chrono::steady_clock::now();
        switch (mode) {
        case 3:
            r.runClipPasses(1, 2, size, [](int, size_t, size_t) { return true; }, t0);
            break;
        case 4:
        case 5:
            r.ripupPass(progress, 1, false);
            break;
        case 6:
            r.runSoftPasses(progress);
            break;
        case 7:
            r.runRegionPasses(progress);
            break;
        case 8:
            r.runPinClearPasses(progress);
            break;
        default:
            r.runDesignRulePasses(progress);
            break;
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        progress.finish();
        if (mode != 3)
            r.runChecks(false);
        perPass = wpPassFigures(log.all());
    } else {
        r.m_options.profile = false;
        r.m_options.threads = mode == 2 ? 0 : threads;
        if (mode == 1)
            r.m_options.clipRoutes = 7;
        r.setup();
        r.m_fixed = std::make_unique<rtFixedShapes>(d.top, d.tech);
        r.m_firstPass = true;
        r.trackAssign();
        r.taCommit();
        d.top->dbPrepareSearch();
        std::vector<unsigned char> done(r.m_nets.size(), 0);
        const auto keepGoing = [](size_t) { return true; };
        const auto t0 = std::chrono::steady_clock::now();
        if (mode == 1)
            r.routeClips(done, keepGoing);
        if (mode != 2)
            r.routeBatches(done, keepGoing);
        for (size_t i = 0; i < r.m_nets.size(); ++i)
            if (!done[i] && !r.m_nets[i].terminals.empty())
                r.route(r.m_nets[i]);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        r.m_firstPass = false;
        r.m_options.checkShortsAndSpacing = true;
        r.summarise();
        r.runChecks(false);
    }
    r.summarise();
    std::ofstream f(out);
    f << "seconds " << seconds << "\n"
      << "failedNets " << r.m_stats.netsFailed << "\n"
      << "failedConnections " << r.m_stats.connectionsFailed << "\n"
      << "markers " << r.m_markers.size() << "\n"
      << "routing " << wpDigest(rtRouterDigest(r)) << "\n"
      << "markerDigest " << wpDigest(wpMarkerTexts(r)) << "\n"
      << "perPass " << (perPass.empty() ? "-" : perPass) << "\n";
    if (!f.flush())
        throw std::runtime_error("cannot write " + out);
}

void BM_Pass(benchmark::State& state)
{
    const int nets = int(state.range(0)), mode = int(state.range(1)), threads = int(state.range(2));
    benchMeasure::childReport rep;
    std::map<std::string, std::string> fig = benchMeasure::timedChildFigures(
        state, "passes_bench", "pass", {std::to_string(nets), std::to_string(mode), std::to_string(threads)}, &rep);
    if (fig.empty())
        return;
    auto num = [&](const char* k) { return fig.count(k) ? std::stod(fig[k]) : -1.0; };
    state.counters["failed nets"] = num("failedNets");
    state.counters["failed conns"] = num("failedConnections");
    state.counters["markers"] = num("markers");
    state.counters["peak MB"] = double(rep.peakKb) / 1024.0;
    state.SetLabel(std::string(s_modeNames[mode]) + " routing " + fig["routing"] + " markers " +
                   fig["markerDigest"] + " per pass " + fig["perPass"]);
    std::printf("%s %d nets %d threads: %.3f s, %s failed nets, %s markers, per pass %s, digest routing %s markers "
                "%s\n",
                s_modeNames[mode], nets, threads, num("seconds"), fig["failedNets"].c_str(), fig["markers"].c_str(),
                fig["perPass"].c_str(), fig["routing"].c_str(), fig["markerDigest"].c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    benchMeasure::addChildJob("pass", [](const std::vector<std::string>& args) {
        wpRunCase(std::stoi(args.at(0)), std::stoi(args.at(1)), std::stoi(args.at(2)), args.at(3));
    });
    if (int rc = benchMeasure::childMain(argc, argv); rc >= 0)
        return rc;
    std::vector<int> sizes = {1000};
    if (!std::getenv("PASSES_SMALL"))
        sizes.push_back(10000);
    int reps = 3;
    if (const char* s = std::getenv("PASSES_REPS"))
        reps = std::clamp(std::atoi(s), 1, 100);
    for (int nets : sizes)
        for (int mode = 0; mode < s_modes; ++mode)
            for (int threads : {1, 8}) {
                // The one-by-one pass runs on the calling thread only.
                if (mode == 2 && threads != 1)
                    continue;
                const int n = nets <= 1000 ? reps : 1;
                benchmark::RegisterBenchmark((std::string("passes/") + s_modeNames[mode]).c_str(), BM_Pass)
                    ->Args({nets, mode, threads})
                    ->ArgNames({"nets", "mode", "threads"})
                    ->UseManualTime()
                    ->Iterations(1)
                    ->Repetitions(n)
                    ->ReportAggregatesOnly(n > 1)
                    ->Unit(benchmark::kMillisecond);
            }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
