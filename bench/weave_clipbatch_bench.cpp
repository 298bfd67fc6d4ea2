// One design-rule pass's clip jobs on generated routed designs of 1000 and
// 10000 nets (100000 as well with CLIPBATCH_BIG set), run by the clip batches
// (the default), the hybrid runner (hybridJobs) and the clip queue
// (jobQueue) on 1, 2, 4 and 8 threads. The designs are routed by the
// first-pass connection jobs with minimum areas of four pitch squares and
// checked with shorts and spacing; every clip of 3 gcells that holds a
// marker is one job asking for the markers' nets.
//
// Each case runs in a process of its own (peak RSS is the whole process's),
// builds its design there and times clipBatches alone in wall time. Figures:
// jobs/s, s/job, the weighted markers of the store before the pass and after
// a full check, kept, put back, skipped, redone (sent back in any round) and
// done alone, wire length and vias of all nets, the queue's worker idle time
// and finisher lock wait (from its profile line; the other runners have
// none), peak RSS, and a digest of every net's routing and of the markers
// after: the same digest across runners' thread counts shows identical
// results. The digest before the pass shows that every case starts alike.
//
// Goals: batches at least 4x faster on 8 threads than on 1 from 1e4 nets;
// identical results on every thread count; s/job at 1e4 near that at 1e3.
// CLIPBATCH_REPS sets the repetitions of the 1e3 cases (3 by default; the
// median is reported), larger designs run once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "bench_Measure.h"
#include "bench_RoutedDesign.h"
#include "db_Net.h"
#include "db_Registry.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "../tests/libvault/db_testlog.h"
#include "../tests/libweave/rt_detaildesign.h"

namespace {

using Router = rtDetailRouter;

const char* const s_runnerNames[3] = {"batches", "hybrid", "queue"};

// FNV-1a, 64 bits.
struct CbDigest {
    uint64_t h = 1469598103934665603ull;
    void add(const void* data, size_t n)
    {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < n; ++i) {
            h ^= p[i];
            h *= 1099511628211ull;
        }
    }
    void add(int64_t v) { add(&v, sizeof v); }
    void add(const std::string& s)
    {
        add(int64_t(s.size()));
        add(s.data(), s.size());
    }
};

// Every net's pieces (paths, design objects by kind and box), failed pins,
// vias and wire length.
uint64_t cbRoutingDigest(const Router& r)
{
    CbDigest d;
    for (const Router::NetState& ns : r.m_nets) {
        d.add(std::string(ns.net ? ns.net->name() : "-"));
        d.add(int64_t(ns.failedPins));
        d.add(int64_t(ns.viaCount));
        d.add(ns.wireLength);
        for (const Router::Piece& p : ns.pieces) {
            d.add(int64_t(-1));
            for (const rtPoint3& q : p.path.points3) {
                d.add(int64_t(q.x));
                d.add(int64_t(q.y));
                d.add(int64_t(q.z));
            }
            std::vector<std::tuple<int, int, int, int, int>> objs;
            for (const cdb::dbObj* o : p.objects) {
                const cdb::Rect b = const_cast<cdb::dbObj*>(o)->bBox();
                objs.emplace_back(o->objType(), b.x1, b.y1, b.x2, b.y2);
            }
            std::sort(objs.begin(), objs.end());
            for (const auto& [t, x1, y1, x2, y2] : objs)
                for (int v : {t, x1, y1, x2, y2})
                    d.add(int64_t(v));
            d.add(int64_t(p.commitPending ? 1 : 0));
        }
        d.add(int64_t(ns.deferredDeletes.size()));
    }
    return d.h;
}

uint64_t cbMarkerDigest(const Router& r)
{
    std::vector<std::tuple<int, int, int, int, int, int>> keys;
    for (const rtMarker& m : r.m_markers)
        keys.emplace_back(m.type, m.layer, m.box.x1, m.box.y1, m.box.x2, m.box.y2);
    std::sort(keys.begin(), keys.end());
    CbDigest d;
    for (const auto& [t, l, x1, y1, x2, y2] : keys)
        for (int v : {t, l, x1, y1, x2, y2})
            d.add(int64_t(v));
    return d.h;
}

int64_t cbWeighted(const Router& r)
{
    int64_t w = 0;
    for (const rtMarker& m : r.m_markers)
        w += r.markerWeight(m);
    return w;
}

struct CbTotals {
    int64_t wire = 0, vias = 0;
};
CbTotals cbTotals(const Router& r)
{
    CbTotals t;
    for (const Router::NetState& ns : r.m_nets) {
        t.wire += ns.wireLength;
        t.vias += ns.viaCount;
    }
    return t;
}

// The numbers after each `key` in the text summed (a runner profiles each
// of its rounds), or -1 when the key is absent.
double cbSumAfter(const std::string& text, const std::string& key)
{
    double sum = -1;
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + key.size()))
        sum = std::max(sum, 0.0) + std::strtod(text.c_str() + at + key.size(), nullptr);
    return sum;
}

// One case, in the child: builds and routes the design, runs the pass, and
// writes its figures as "name value" lines to the file.
void cbRunCase(int nets, int runner, int threads, const std::string& out)
{
    db registry;
    messageLog log;
    rtDetailDesign d;
    rtDetailDesignSpec spec;
    spec.nets = nets;
    rtMakeDetailDesign(d, ("clipBatchBench" + std::to_string(nets)).c_str(), spec);
    for (rtLayer& l : d.tech.m_layers)
        l.m_minArea = int64_t(l.m_width) * l.m_pitch * 4;
    Router r(d.top, d.tech, &d.routeDb);
    // The starting routing is the same whatever the case's thread count.
    benchFirstPass(r, 4);
    r.runChecks(false);
    d.top->dbPrepareSearch();

    std::map<std::pair<int, int>, std::set<size_t>> clips;
    for (const rtMarker& m : r.m_markers) {
        int col = 0, row = 0;
        r.clipOf(cdb::Point((m.box.x1 + m.box.x2) / 2, (m.box.y1 + m.box.y2) / 2), 3, 0, col, row);
        std::set<size_t>& asked = clips[{col, row}];
        for (cdb::net* n : m.nets) {
            const auto it = r.m_netIndex.find(n);
            if (n && it != r.m_netIndex.end())
                asked.insert(it->second);
        }
    }
    std::vector<Router::ClipJob> jobs;
    for (const auto& [clip, asked] : clips) {
        Router::ClipJob j;
        j.box = r.clipBox(clip.first, clip.second, 3, 0);
        j.askedNets.assign(asked.begin(), asked.end());
        jobs.push_back(std::move(j));
    }

    const uint64_t digestBefore = cbRoutingDigest(r);
    const int64_t markersBefore = cbWeighted(r);
    const size_t markerCount = r.m_markers.size();
    const CbTotals before = cbTotals(r);

    r.m_options.threads = threads;
    r.m_options.hybridJobs = runner == 1;
    r.m_options.jobQueue = runner == 2;
    // The queue tells its idle and lock-wait times only in its profile line;
    // every runner profiles alike so that their times compare.
    r.m_options.profile = true;
    log.clear();
    const rtDetailStats st0 = r.m_stats;
    int kept = 0, putBack = 0, skipped = 0;
    const auto t0 = std::chrono::steady_clock::now();
    r.clipBatches(jobs, [](size_t) { return true; }, kept, putBack, skipped);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::string profile = log.all();
    const rtDetailStats& st = r.m_stats;
    int batches = 0, batchJobs = 0;
    double batchWall = 0, jobSeconds = 0, slowest = 0;
    for (int k = 0; k < 2; ++k) {
        batches += st.jobBatches[k] - st0.jobBatches[k];
        batchJobs += st.batchJobs[k] - st0.batchJobs[k];
        batchWall += st.batchSeconds[k] - st0.batchSeconds[k];
        jobSeconds += st.batchJobSeconds[k] - st0.batchJobSeconds[k];
        slowest += st.slowestJobSeconds[k] - st0.slowestJobSeconds[k];
    }
    if (const char* path = std::getenv("CLIPBATCH_PROFILE"))
        if (*path)
            std::ofstream(path, std::ios::app) << "== " << nets << " nets, runner " << runner << ", " << threads
                                               << " threads\n"
                                               << profile;
    r.m_options.profile = false;

    r.runChecks(false);
    const int64_t markersAfter = cbWeighted(r);
    const CbTotals after = cbTotals(r);
    const rtDetailStats::ClipCounters& cc = r.m_stats.clipCounters;
    const int redone = cc.clipsDroppedByRound[0] + cc.clipsDroppedByRound[1] + cc.clipsDroppedByRound[2];

    std::ofstream f(out);
    char line[64];
    f << "seconds " << seconds << "\n"
      << "jobs " << jobs.size() << "\n"
      << "markers " << markerCount << "\n"
      << "markersBefore " << markersBefore << "\n"
      << "markersAfter " << markersAfter << "\n"
      << "kept " << kept << "\n"
      << "putBack " << putBack << "\n"
      << "skipped " << skipped << "\n"
      << "redone " << redone << "\n"
      << "alone " << cc.clipsDoneAlone << "\n"
      << "wireBefore " << before.wire << "\n"
      << "wireAfter " << after.wire << "\n"
      << "viasBefore " << before.vias << "\n"
      << "viasAfter " << after.vias << "\n"
      << "batches " << batches << "\n"
      << "batchJobs " << batchJobs << "\n"
      << "batchWall " << batchWall << "\n"
      << "jobSeconds " << jobSeconds << "\n"
      << "slowest " << slowest << "\n"
      << "finishes " << cbSumAfter(profile, " finishes ") << "\n"
      << "idle " << cbSumAfter(profile, "workers idle ") << "\n"
      << "lockWait " << cbSumAfter(profile, "(waiting for the lock ") << "\n";
    std::snprintf(line, sizeof line, "%016llx", static_cast<unsigned long long>(digestBefore));
    f << "digestBefore " << line << "\n";
    std::snprintf(line, sizeof line, "%016llx", static_cast<unsigned long long>(cbRoutingDigest(r)));
    f << "digestAfter " << line << "\n";
    std::snprintf(line, sizeof line, "%016llx", static_cast<unsigned long long>(cbMarkerDigest(r)));
    f << "digestMarkers " << line << "\n";
    if (!f.flush())
        throw std::runtime_error("cannot write " + out);
}

void BM_ClipPass(benchmark::State& state)
{
    const int nets = int(state.range(0)), runner = int(state.range(1)), threads = int(state.range(2));
    benchMeasure::childReport rep;
    std::map<std::string, std::string> fig = benchMeasure::timedChildFigures(
        state, "clipbatch_bench", "clipPass", {std::to_string(nets), std::to_string(runner), std::to_string(threads)}, &rep);
    if (fig.empty())
        return;
    auto num = [&](const char* k) { return fig.count(k) ? std::stod(fig[k]) : -1.0; };
    const double seconds = num("seconds"), jobs = num("jobs");
    state.counters["jobs"] = jobs;
    state.counters["jobs/s"] = seconds > 0 ? jobs / seconds : 0;
    state.counters["ms/job"] = jobs > 0 ? 1e3 * seconds / jobs : 0;
    state.counters["wmk before"] = num("markersBefore");
    state.counters["wmk after"] = num("markersAfter");
    state.counters["kept"] = num("kept");
    state.counters["put back"] = num("putBack");
    state.counters["skipped"] = num("skipped");
    state.counters["redone"] = num("redone");
    state.counters["alone"] = num("alone");
    state.counters["wire before"] = num("wireBefore");
    state.counters["wire after"] = num("wireAfter");
    state.counters["vias before"] = num("viasBefore");
    state.counters["vias after"] = num("viasAfter");
    if (runner == 0) {
        // Where the time goes: the batches' parallel wall time, the jobs'
        // own seconds summed (one thread's worth), the slowest job of each
        // batch summed (the floor of the parallel part); the rest is the
        // owner's finishing.
        state.counters["batches"] = num("batches");
        state.counters["jobs/batch"] = num("batches") > 0 ? num("batchJobs") / num("batches") : 0;
        state.counters["par s"] = num("batchWall");
        state.counters["job s"] = num("jobSeconds");
        state.counters["slowest s"] = num("slowest");
    } else {
        // The hybrid runner's and the queue's profile lines.
        state.counters["finish s"] = num("finishes");
        state.counters["idle s"] = num("idle");
        if (runner == 2)
            state.counters["lock s"] = num("lockWait");
    }
    state.counters["peak MB"] = double(rep.peakKb) / 1024.0;
    state.SetLabel(std::string(s_runnerNames[runner]) + " start " + fig["digestBefore"] + " routing " +
                   fig["digestAfter"] + " markers " + fig["digestMarkers"]);
    std::printf("clipPass %s %d nets %d threads: %.3f s, %.0f jobs, digest start %s routing %s markers %s\n",
                s_runnerNames[runner], nets, threads, seconds, jobs, fig["digestBefore"].c_str(),
                fig["digestAfter"].c_str(), fig["digestMarkers"].c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    // Child jobs are known before a child looks for its own.
    benchMeasure::addChildJob("clipPass", [](const std::vector<std::string>& args) {
        cbRunCase(std::stoi(args.at(0)), std::stoi(args.at(1)), std::stoi(args.at(2)), args.at(3));
    });
    if (int rc = benchMeasure::childMain(argc, argv); rc >= 0)
        return rc;
    std::vector<int> sizes = {1000, 10000};
    if (std::getenv("CLIPBATCH_BIG"))
        sizes.push_back(100000);
    int reps = 3;
    if (const char* s = std::getenv("CLIPBATCH_REPS"))
        reps = std::clamp(std::atoi(s), 1, 100);
    for (int nets : sizes)
        for (int runner = 0; runner < 3; ++runner)
            for (int threads : {1, 2, 4, 8}) {
                const int n = nets <= 1000 ? reps : 1;
                benchmark::RegisterBenchmark(
                    (std::string("clipPass/") + s_runnerNames[runner]).c_str(), BM_ClipPass)
                    ->Args({nets, runner, threads})
                    ->ArgNames({"nets", "runner", "threads"})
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
