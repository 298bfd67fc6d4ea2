// Detail router set-up: setup() on generated designs of 1e3, 1e4 and 1e5
// nets (the global router's example design with turned and magnified cells,
// top pins and special nets; no global route, so no guides), pin access
// built inside it. Reported: time per net, the share of it that building the
// pin access takes, and the bytes one net state holds (record and vectors).
// The goal is a flat time per net: 1e5 within 1.5x of 1e3.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "db_Registry.h"
#include "rtDetailRouter.h"
#include "rtUtils.h"
#include "../tests/libweave/rt_detaildesign.h"

namespace {

void quiet(const char*) {}

// The designs die before the registry that owns their libraries.
std::map<int, std::unique_ptr<rtDetailDesign>>& designs()
{
    static std::map<int, std::unique_ptr<rtDetailDesign>> s_designs;
    return s_designs;
}

rtDetailDesign& designOf(int nets)
{
    std::unique_ptr<rtDetailDesign>& slot = designs()[nets];
    if (!slot) {
        slot = std::make_unique<rtDetailDesign>();
        rtDetailDesignSpec spec;
        spec.nets = nets;
        spec.route = false;
        rtMakeDetailDesign(*slot, ("weaveCoreBench" + std::to_string(nets)).c_str(), spec);
    }
    return *slot;
}

size_t netStateBytes(const rtDetailRouter::NetState& ns)
{
    size_t bytes = sizeof ns + ns.terminals.capacity() * sizeof(rtDetailRouter::Terminal)
                 + (ns.guides.capacity() + ns.exactGuides.capacity()) * sizeof(rtGuide);
    for (const rtDetailRouter::Terminal& t : ns.terminals)
        bytes += t.access.capacity() * sizeof(rtPoint3);
    return bytes;
}

void BM_Setup(benchmark::State& state)
{
    rtDetailDesign& d = designOf(int(state.range(0)));
    double pinAccess = 0.0, total = 0.0, cpu = 0.0;
    size_t nets = 0, bytes = 0;
    for (auto _ : state) {
        rtDetailRouter router(d.top, d.tech, nullptr);
        router.m_options.profile = false;
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = rtThreadCpuSeconds();
        router.setup();
        cpu += rtThreadCpuSeconds() - cpuStart;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
        pinAccess += router.m_pinAccess.m_seconds;
        nets = router.m_nets.size();
        bytes = 0;
        for (const rtDetailRouter::NetState& ns : router.m_nets)
            bytes += netStateBytes(ns);
    }
    state.counters["nets"] = double(nets);
    state.counters["usPerNet"] = nets ? total / double(state.iterations()) / double(nets) * 1e6 : 0.0;
    // The machine is shared: the thread's own CPU time shows growth that the
    // wall time hides under other jobs' load.
    state.counters["cpuUsPerNet"] = nets ? cpu / double(state.iterations()) / double(nets) * 1e6 : 0.0;
    state.counters["pinAccessShare"] = total > 0 ? pinAccess / total : 0.0;
    state.counters["bytesPerNetState"] = nets ? double(bytes) / double(nets) : 0.0;
}
BENCHMARK(BM_Setup)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    db registry;
    db::setLog(&quiet);
    db::setLogNoPrompt(&quiet);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    designs().clear();
    return 0;
}
