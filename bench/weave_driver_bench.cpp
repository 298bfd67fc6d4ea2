// The detail router's checkpoint file at 1e4 and 1e5 nets (two pieces of two
// wires and a via each, as the hand-made checkpoint design makes them).
//
// save: saveCheckpoint against kivSaveFile of the same bytes (the writer's
// own floor: the file goes beside the target, synced and renamed in both).
// load: loadCheckpoint (read, check, delete the routing held, commit the
// pieces again) against fread of the same bytes, and against the design
// work alone (the same deletions and rtCommitPath calls), so that the
// reading part shows as load minus commit. Paired, wall-clock medians; the
// counters give MB/s of the file. Goal: save and the reading part of load
// within twice their floor.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_Measure.h"
#include "db_CellView.h"
#include "db_Registry.h"
#include "kiv_savefile.h"
#include "rtCommitPath.h"
#include "rtDetailRouter.h"
#include "../tests/libweave/rt_checkpointdesign.h"

namespace {

void quiet(const char*) {}

// prefix and number, appended (GCC 12 misreads a literal + string at -O3).
std::string sceneName(const char* prefix, int n)
{
    std::string s(prefix);
    s += std::to_string(n);
    return s;
}

struct Scene {
    rtCheckpointDesign d;
    std::string path;
    std::string bytes;

    explicit Scene(int nets) : d(sceneName("drvBench", nets).c_str(), size_t(nets), 2)
    {
        path = sceneName("/tmp/weave_driver_bench_", int(getpid()));
        path += sceneName("_", nets);
        path += ".ckpt";
        std::vector<unsigned char> loaded(d.router->m_nets.size(), 0);
        // Commit the pieces once, so that every load replaces real objects.
        d.router->saveCheckpoint(path);
        d.router->loadCheckpoint(path, loaded);
        d.router->saveCheckpoint(path);
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ~Scene() { std::remove(path.c_str()); }
};

std::map<int, std::unique_ptr<Scene>>& scenes()
{
    static std::map<int, std::unique_ptr<Scene>> s_scenes;
    return s_scenes;
}

Scene& scene(int nets)
{
    auto& s = scenes()[nets];
    if (!s)
        s = std::make_unique<Scene>(nets);
    return *s;
}

void megabytes(benchmark::State& state, const Scene& s)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes.size()));
    state.counters["fileMB"] = double(s.bytes.size()) / 1e6;
}

void BM_SaveCheckpoint(benchmark::State& state)
{
    Scene& s = scene(int(state.range(0)));
    for (auto _ : state)
        if (!s.d.router->saveCheckpoint(s.path))
            state.SkipWithError("not written");
    megabytes(state, s);
}

void BM_SaveFloor_kivSaveFile(benchmark::State& state)
{
    Scene& s = scene(int(state.range(0)));
    for (auto _ : state)
        if (kivSaveFile(s.path.c_str(), s.bytes) != 0)
            state.SkipWithError("not written");
    megabytes(state, s);
}

void BM_LoadCheckpoint(benchmark::State& state)
{
    Scene& s = scene(int(state.range(0)));
    std::vector<unsigned char> loaded(s.d.router->m_nets.size(), 0);
    for (auto _ : state)
        if (!s.d.router->loadCheckpoint(s.path, loaded))
            state.SkipWithError("not read");
    megabytes(state, s);
}

void BM_LoadFloor_fread(benchmark::State& state)
{
    Scene& s = scene(int(state.range(0)));
    std::string buffer(s.bytes.size(), '\0');
    for (auto _ : state) {
        std::FILE* f = std::fopen(s.path.c_str(), "rb");
        const size_t got = f ? std::fread(buffer.data(), 1, buffer.size(), f) : 0;
        if (f)
            std::fclose(f);
        if (got != buffer.size())
            state.SkipWithError("short read");
        benchmark::DoNotOptimize(buffer.data());
    }
    megabytes(state, s);
}

// The design work of a load alone: delete every piece's objects, commit the
// piece again.
void BM_LoadDesignWork(benchmark::State& state)
{
    Scene& s = scene(int(state.range(0)));
    rtDetailRouter& r = *s.d.router;
    for (auto _ : state) {
        // Deleted newest first from a built index, as the load does.
        s.d.cv->dbPrepareSearch();
        for (auto nit = r.m_nets.rbegin(); nit != r.m_nets.rend(); ++nit)
            for (auto pit = nit->pieces.rbegin(); pit != nit->pieces.rend(); ++pit) {
                for (auto oit = pit->objects.rbegin(); oit != pit->objects.rend(); ++oit)
                    s.d.cv->dbDeleteObj(*oit, true, true);
                pit->objects.clear();
            }
        for (rtDetailRouter::NetState& ns : r.m_nets)
            for (rtDetailRouter::Piece& p : ns.pieces)
                rtCommitPath(s.d.cv, s.d.tech, p.path, ns.net, &p.objects);
    }
    megabytes(state, s);
}

void registerAll()
{
    using benchmark::RegisterBenchmark;
    const auto ms = benchmark::kMillisecond;
    BENCH_PAIRED(RegisterBenchmark("BM_SaveCheckpoint", BM_SaveCheckpoint)->Arg(10000)->Arg(100000)->Unit(ms));
    BENCH_PAIRED(RegisterBenchmark("BM_SaveFloor_kivSaveFile", BM_SaveFloor_kivSaveFile)->Arg(10000)->Arg(100000)->Unit(ms));
    BENCH_PAIRED(RegisterBenchmark("BM_LoadCheckpoint", BM_LoadCheckpoint)->Arg(10000)->Arg(100000)->Unit(ms));
    BENCH_PAIRED(RegisterBenchmark("BM_LoadFloor_fread", BM_LoadFloor_fread)->Arg(10000)->Arg(100000)->Unit(ms));
    BENCH_PAIRED(RegisterBenchmark("BM_LoadDesignWork", BM_LoadDesignWork)->Arg(10000)->Arg(100000)->Unit(ms));
}

} // namespace

int main(int argc, char** argv)
{
    if (int rc = benchMeasure::childMain(argc, argv); rc >= 0)
        return rc;
    db registry;
    db::setLog(&quiet);
    db::setLogNoPrompt(&quiet);
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    scenes().clear();
    return 0;
}
