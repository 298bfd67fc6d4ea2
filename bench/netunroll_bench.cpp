// The netlist flattener on generated netlists of 1e3 to 1e5 leaf devices (the
// wide netlist to 1e6) and on hostile ones, with copying its flat output line by line as the
// input/output floor. Peak memory is each case's own: one flattening in a
// fresh child process (its own high-water mark), less the child's footprint
// when it flattens nothing. The same child times its one flattening: the
// repeated flattenings of the benchmark loop reuse the memory the first one
// touched, and the largest case runs only once, so only the fresh figures
// compare sizes under the same conditions.
#include <benchmark/benchmark.h>

#include <QFile>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>


#include "bench_Measure.h"
#include "kiv_alloc.h"
#include "netunroll.h"

namespace {

std::string tempPath(const std::string& name)
{
    return (std::filesystem::temp_directory_path() / ("netunroll_bench_" + std::to_string(::getpid()) + "_" + name))
        .string();
}

// Ten leaf devices of several kinds with parameters passed from above.
void writeLeafCell(std::ofstream& out)
{
    out << ".SUBCKT L0 A B Y\n"
           "MP1 Y A VDD VDD pch W=WP L=0.15u\nMP2 Y B VDD VDD pch W=WP L=0.15u\n"
           "MN1 Y A n1 VSS nch W=WN L=0.15u\nMN2 n1 B VSS VSS nch W=WN L=0.15u\n"
           "R1 Y n2 1.5k\nR2 n2 n3 rpoly w=1u l=4u\nC1 n3 VSS 2.5f\nD1 VSS A dnw\n"
           "Q1 n3 n2 VSS npn\nL1 n1 n3 0.5n\n.ENDS\n";
}

// A hierarchy of fan-out 10 (L0 .. L2) under a top cell with devices/1000
// instances of L2, chained output to input: 1e5 leaf devices are five levels
// deep, and the netlist holds exactly the devices it is named after.
std::string deepNetlist(int devices)
{
    std::string path = tempPath("deep_" + std::to_string(devices) + ".cdl");
    std::ofstream out(path);
    out << "*.SCALE METER\n.GLOBAL VDD VSS\n";
    writeLeafCell(out);
    // The last instance drives the cell's output itself.
    auto node = [](const char* prefix, int i, int last, const char* end) {
        std::string name = i == last ? end : prefix;
        if (i != last)
            name += std::to_string(i);
        return name;
    };
    for (int level = 1; level <= 2; ++level) {
        out << ".SUBCKT L" << level << " A B Y\n";
        for (int i = 0; i < 10; ++i)
            out << "X" << i << " A n" << i << " " << node("n", i + 1, 10, "Y") << " L" << level - 1
                << " WP=" << i + 1 << "u WN=1u\n";
        out << ".ENDS\n";
    }
    const int instances = devices / 1000;
    out << ".SUBCKT TOP in out\n";
    for (int i = 0; i < instances; ++i)
        out << "X" << i << " in t" << i << " " << node("t", i + 1, instances, "out") << " L2\n";
    out << ".ENDS\n";
    return path;
}

// All devices in the top cell itself: the element and net tables hold
// every name.
std::string wideNetlist(int devices)
{
    std::string path = tempPath("wide_" + std::to_string(devices) + ".cdl");
    std::ofstream out(path);
    out << ".GLOBAL VDD VSS\n.SUBCKT TOP in out\n";
    for (int i = 0; i < devices; ++i) {
        if (i % 2)
            out << "M" << i << " n" << i << " n" << i / 2 << " VSS VSS nch W=1u L=0.15u\n";
        else
            out << "R" << i << " n" << i << " n" << i + 1 << " 1.5k\n";
    }
    out << ".ENDS\n";
    return path;
}

// Hostile input: every element and net name built of two 8-byte blocks that
// the base library's linear string hash maps to one value, so that a table
// hashed with it probes all earlier names on every look-up.
std::string collidingNetlist(int devices)
{
    std::string path = tempPath("colliding_" + std::to_string(devices) + ".cdl");
    std::ofstream out(path);
    int bits = 0;
    while ((1 << bits) < devices)
        ++bits;
    out << ".SUBCKT TOP in out\n";
    for (int i = 0; i < devices; ++i) {
        std::string name;
        for (int j = 0; j < bits; ++j)
            name += (i >> j) & 1 ? "xZFjNnAn" : "toBKL4Dm";
        out << "R" << name << " " << name << " n" << i << " 1.5k\n";
    }
    out << ".ENDS\n";
    return path;
}

// Hostile input: one large global net, then a thousand copies of the top
// cell's definition (each dropped) that use it.
std::string duplicatesNetlist(int devices)
{
    std::string path = tempPath("duplicates_" + std::to_string(devices) + ".cdl");
    std::ofstream out(path);
    out << ".GLOBAL VDD\n.SUBCKT TOP a\n";
    for (int i = 0; i < devices; ++i)
        out << "R" << i << " VDD n" << i << " 1k\n";
    out << ".ENDS\n";
    for (int i = 0; i < 1000; ++i)
        out << ".SUBCKT TOP a\nR1 VDD x 1k\n.ENDS\n";
    return path;
}

// Many one-element definitions, of which the top cell uses ten: what a
// definition itself costs, as a library of small cells.
std::string definitionsNetlist(int definitions)
{
    std::string path = tempPath("definitions_" + std::to_string(definitions) + ".cdl");
    std::ofstream out(path);
    for (int i = 0; i < definitions; ++i)
        out << ".SUBCKT C" << i << " a b\nR1 a b 1k\n.ENDS\n";
    out << ".SUBCKT TOP a b\n";
    for (int i = 0; i < std::min(definitions, 10); ++i)
        out << "X" << i << " a b C" << i << "\n";
    out << ".ENDS\n";
    return path;
}

// Definitions in chains of a hundred, each using the one before it once
// beside a device of its own; the top cell uses the last of every chain.
std::string chainNetlist(int definitions)
{
    std::string path = tempPath("chain_" + std::to_string(definitions) + ".cdl");
    std::ofstream out(path);
    constexpr int kLength = 100;
    for (int i = 0; i < definitions; ++i) {
        out << ".SUBCKT C" << i << " a b\nR1 a m 1k\n";
        if (i % kLength != 0)
            out << "X1 m b C" << i - 1 << "\n";
        out << ".ENDS\n";
    }
    out << ".SUBCKT TOP a b\n";
    for (int i = kLength - 1; i < definitions; i += kLength)
        out << "X" << i << " a b C" << i << "\n";
    out << ".ENDS\n";
    return path;
}

enum netlistKind { deepKind, wideKind, collidingKind, duplicatesKind, definitionsKind, chainKind };

const std::string& netlistFor(netlistKind kind, int devices)
{
    static std::map<std::pair<netlistKind, int>, std::string> s_files;
    auto& path = s_files[{kind, devices}];
    if (path.empty()) {
        switch (kind) {
        case deepKind:
            path = deepNetlist(devices);
            break;
        case wideKind:
            path = wideNetlist(devices);
            break;
        case collidingKind:
            path = collidingNetlist(devices);
            break;
        case duplicatesKind:
            path = duplicatesNetlist(devices);
            break;
        case definitionsKind:
            path = definitionsNetlist(devices);
            break;
        case chainKind:
            path = chainNetlist(devices);
            break;
        }
    }
    return path;
}

// The flattener's progress lines go to standard output, as the
// benchmark's report does: they are sent to /dev/null while it runs.
class quietStdout {
public:
    quietStdout() : m_saved(::dup(1))
    {
        std::fflush(stdout);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::close(null);
    }
    ~quietStdout()
    {
        std::fflush(stdout);
        ::dup2(m_saved, 1);
        ::close(m_saved);
    }

private:
    int m_saved;
};

void reportFreshProcess(benchmark::State& state, const std::string& in, int devices)
{
    const std::string out = tempPath("peak.cdl");
    const benchMeasure::childReport fresh = benchMeasure::runChildJob("flatten-once", {in, out});
    const long idle = benchMeasure::idlePeakKb();
    std::filesystem::remove(out);
    if (idle < 0 || !fresh.ok) {
        state.SkipWithError("the measuring child failed");
        return;
    }
    state.counters["peak_MB"] = double(fresh.peakKb) / 1024.0;
    state.counters["bytes_per_device"] = double(fresh.peakKb - idle) * 1024.0 / double(devices);
    state.counters["fresh_ms"] = fresh.wall * 1e3;
    state.counters["fresh_cpu_ms"] = fresh.cpu * 1e3;
}

void flattenOnce(const char* in, const char* out)
{
    quietStdout quiet;
    io_NetUnroll netlist;
    netlist.read(in, "TOP");
    netlist.write(out, "TOP", "/");
}

// The devices of a flat netlist: its lines that begin with a letter (the
// others are control, comment and continuation lines).
long flatDevices(const std::string& path)
{
    std::ifstream in(path);
    long devices = 0;
    for (std::string line; std::getline(in, line);)
        devices += !line.empty() && std::isalpha(static_cast<unsigned char>(line[0]));
    return devices;
}

// The devices the flat output of a generated netlist must hold: the count a
// case is named for, but for the library of definitions, whose top cell
// uses ten of them.
long expectedFlatDevices(netlistKind kind, int devices)
{
    return kind == definitionsKind ? std::min(devices, 10) : devices;
}

void BM_Flatten(benchmark::State& state, netlistKind kind)
{
    int devices = int(state.range(0));
    const std::string& in = netlistFor(kind, devices);
    std::string out = tempPath("flat.cdl");
    for (auto _ : state)
        flattenOnce(in.c_str(), out.c_str());
    state.SetItemsProcessed(state.iterations() * devices);
    state.counters["out_MB"] = double(std::filesystem::file_size(out)) / 1e6;
    const long flat = flatDevices(out);
    std::filesystem::remove(out);
    state.counters["flat_devices"] = double(flat);
    // A case timed on more or fewer devices than it is named for would
    // compare unequal work across sizes and with the copying floor.
    if (flat != expectedFlatDevices(kind, devices)) {
        state.SkipWithError(("the flat netlist holds " + std::to_string(flat) + " devices, not " +
                             std::to_string(expectedFlatDevices(kind, devices)))
                                .c_str());
        return;
    }
    reportFreshProcess(state, in, devices);
}

// The floor: the flat output the flattener makes, read and written line by
// line.
void BM_CopyLines(benchmark::State& state, netlistKind kind)
{
    int devices = int(state.range(0));
    const std::string in = tempPath("flat_source.cdl");
    flattenOnce(netlistFor(kind, devices).c_str(), in.c_str());
    std::string out = tempPath("copy.cdl");
    for (auto _ : state) {
        QFile source(QString::fromStdString(in));
        QFile target(QString::fromStdString(out));
        source.open(QIODevice::ReadOnly | QIODevice::Text);
        target.open(QIODevice::WriteOnly | QIODevice::Text);
        while (!source.atEnd())
            target.write(source.readLine());
    }
    state.SetItemsProcessed(state.iterations() * devices);
    state.counters["out_MB"] = double(std::filesystem::file_size(in)) / 1e6;
    std::filesystem::remove(out);
    std::filesystem::remove(in);
}

BENCHMARK_CAPTURE(BM_Flatten, deep, deepKind)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CopyLines, deep, deepKind)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Flatten, wide, wideKind)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CopyLines, wide, wideKind)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
// Hostile inputs grow by powers of two: read in linear time, their cost per
// device stays flat.
BENCHMARK_CAPTURE(BM_Flatten, colliding, collidingKind)->RangeMultiplier(4)->Range(1024, 16384)->Unit(benchmark::kMillisecond)->UseRealTime();
// Each definition counts as one device: bytes_per_device is what a
// definition costs.
BENCHMARK_CAPTURE(BM_Flatten, definitions, definitionsKind)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Flatten, chain, chainKind)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Flatten, duplicates, duplicatesKind)->RangeMultiplier(4)->Range(1024, 65536)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    kivPageAlloc::Initialize();
    // The child of the peak-memory measurement flattens once.
    benchMeasure::addChildJob("flatten-once", [](const std::vector<std::string>& args) {
        flattenOnce(args.at(0).c_str(), args.at(1).c_str());
    });
    if (int rc = benchMeasure::childMain(argc, argv); rc >= 0)
        return rc;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const char* kind : {"deep", "wide", "colliding", "duplicates", "definitions", "chain"}) {
        for (int n : {1000, 1024, 4096, 10000, 16384, 65536, 100000, 1000000})
            std::filesystem::remove(tempPath(std::string(kind) + "_" + std::to_string(n) + ".cdl"));
    }
    return 0;
}
