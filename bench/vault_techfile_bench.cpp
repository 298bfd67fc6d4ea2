// Technology text files: techLoad and techSave of generated files of 1e3, 1e4
// and 1e5 rule statements over 100 and 2,000 layers, against a bare pass that
// reads and splits the same file in the same run (the lexer's getLine and the
// reader's word splitting, no handlers). Counters give statements per second;
// the ratio to the bare pass is their quotient. Name look-ups scan the layer
// table, so the layer count is the second axis.
#include <benchmark/benchmark.h>

#include <QList>

#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "db_Library.h"
#include "db_Registry.h"
#include "db_TechText.h"
#include "db_Techfile.h"

namespace {

void quiet(const char*) {}

// One LAYER statement per layer, then the rule statements, cycling over the
// kinds a technology file holds most and over the layers.
std::string makeFile(int statements, int layers)
{
    static std::map<std::pair<int, int>, std::string> s_files;
    std::string& path = s_files[{statements, layers}];
    if (!path.empty())
        return path;
    path = "/tmp/torvo_techbench_" + std::to_string(statements) + "_" + std::to_string(layers) +
           ".tf";
    FILE* f = std::fopen(path.c_str(), "w");
    for (int l = 0; l < layers; ++l)
        std::fprintf(f, "LAYER\tlay%d\tdrawing\t\t\t%d:0\t\t%d:0\t(%d,%d,%d,255)\t\tt\t\tt\t\tsolid"
                        "\t\tplain\t\tt\t\t0 ;\n",
                     l, l % 32767, l % 32767, l % 256, (l * 7) % 256, (l * 13) % 256);
    for (int i = 0; i < statements; ++i) {
        const int a = i % layers, b = (i * 7 + 3) % layers;
        switch (i % 10) {
        case 0:
            std::fprintf(f, "MINWIDTH\tlay%d\t\tdrawing\t\t0.%04d ;\n", a, 100 + i % 900);
            break;
        case 1:
            std::fprintf(f, "MINSPACE\tlay%d\t\tdrawing\t\t0.%04d ;\n", a, 100 + i % 900);
            break;
        case 2:
            std::fprintf(f, "MINSPACE\tlay%d\t\tdrawing\t\tlay%d\t\tdrawing\t\t0.2000 ;\n", a, b);
            break;
        case 3:
            std::fprintf(f, "MINENC\tlay%d\t\tdrawing\t\tlay%d\t\tdrawing\t\t0.0500 ;\n", a, b);
            break;
        case 4:
            std::fprintf(f, "PITCH\tlay%d\t\tdrawing\t\t0.4000 ;\n", a);
            break;
        case 5:
            std::fprintf(f, "FUNCTION lay%d\t\tdrawing\t\tROUTING ;\n", a);
            break;
        case 6:
            std::fprintf(f, "ROUTINGDIR lay%d\t\tdrawing\tVERTICAL ;\n", a);
            break;
        case 7:
            std::fprintf(f, "MINEOLSPACE\tlay%d\t\tdrawing\t\t0.1500 0.1200 0.0500 ;\n", a);
            break;
        case 8:
            std::fprintf(f, "MINAREA \tlay%d\t\tdrawing\t\t0.0100 ;\n", a);
            break;
        default:
            std::fprintf(f, "CONNECT lay%d drawing BY lay%d drawing TO lay%d drawing ;\n", a,
                         b, (a + 1) % layers);
            break;
        }
    }
    std::fclose(f);
    return path;
}

void count(benchmark::State& state, int statements)
{
    state.counters["statements/s"] =
        benchmark::Counter(double(statements), benchmark::Counter::kIsIterationInvariantRate);
}

// Reads and splits every statement, as the load does before its handlers.
void BM_BarePass(benchmark::State& state)
{
    const int n = int(state.range(0)), layers = int(state.range(1));
    const std::string path = makeFile(n, layers);
    cdb::techFile tech;
    QList<QByteArray> words;
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "r");
        long total = 0;
        while (tech.getLine(f) >= 0) {
            cdb::techText::splitStatement(tech.m_lineBuffer, words);
            total += words.size();
        }
        std::fclose(f);
        benchmark::DoNotOptimize(total);
    }
    count(state, n + layers);
}

void BM_TechLoad(benchmark::State& state)
{
    const int n = int(state.range(0)), layers = int(state.range(1));
    const std::string path = makeFile(n, layers);
    for (auto _ : state) {
        state.PauseTiming();
        auto* lib = new cdb::library("benchlib");
        state.ResumeTiming();
        if (!lib->tech()->techLoad(path.c_str(), false, false))
            state.SkipWithError("load failed");
        state.PauseTiming();
        db::deleteLib(lib);
        state.ResumeTiming();
    }
    count(state, n + layers);
}

void BM_TechSave(benchmark::State& state)
{
    const int n = int(state.range(0)), layers = int(state.range(1));
    const std::string path = makeFile(n, layers);
    auto* lib = new cdb::library("benchsave");
    lib->tech()->techLoad(path.c_str(), false, false);
    const std::string out = path + ".saved";
    for (auto _ : state)
        if (!lib->tech()->techSave(out.c_str(), false))
            state.SkipWithError("save failed");
    db::deleteLib(lib);
    count(state, n + layers);
}

void sizes(benchmark::internal::Benchmark* b)
{
    for (int layers : {100, 2000})
        for (int n : {1000, 10000, 100000})
            b->Args({n, layers});
    b->ArgNames({"statements", "layers"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_BarePass)->Apply(sizes);
BENCHMARK(BM_TechLoad)->Apply(sizes);
BENCHMARK(BM_TechSave)->Apply(sizes);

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
