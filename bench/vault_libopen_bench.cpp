// Opening a library of many empty cell folders: what the opening costs for
// its folders alone, with no view to read. Libraries of 1e4 and 1e5 empty
// cells are opened again and again in one process, as a host that reopens
// its libraries does (range(1) 0), and opened for the first time in the
// process (range(1) 1: the folder takes a new name before each opening),
// when temporary files left by dead saves are looked for in every cell
// folder. Each should grow at most 11x per tenfold. The folders an opening
// lists are counted with strace around this program (the opens of one cell
// folder against those of the library file). All cases are wall-time
// medians of five repetitions.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QString>

#include <unistd.h>

#include <map>
#include <string>

#include "bench_Measure.h"
#include "db_Library.h"
#include "db_Registry.h"

namespace {

void quiet(const char*) {}

void setUp()
{
    static db* registry = nullptr;
    if (registry)
        return;
    registry = new db;
    db::setLog(&quiet);
    db::setLogNoPrompt(&quiet);
}

// A saved library with n empty cell folders beside its library file.
std::string emptyCells(int n)
{
    static std::map<int, std::string> s_dirs;
    std::string& dir = s_dirs[n];
    if (!dir.empty())
        return dir;
    dir = "/tmp/torvo_libopenbench_" + std::to_string(::getpid()) + "_" + std::to_string(n);
    auto* lib = new cdb::library("empty");
    lib->dbSaveLib(dir.c_str(), false, false);
    db::deleteLib(lib);
    QDir root(QString::fromStdString(dir));
    for (int k = 0; k < n; ++k)
        root.mkdir(QStringLiteral("c%1").arg(k));
    return dir;
}

void BM_OpenEmptyCells(benchmark::State& state)
{
    setUp();
    std::string dir = emptyCells(int(state.range(0)));
    const bool firstOpening = state.range(1) != 0;
    static int renamed = 0; // a name is never used twice in the process
    for (auto _ : state) {
        if (firstOpening) {
            state.PauseTiming();
            const std::string fresh = emptyCells(int(state.range(0))) + "_" + std::to_string(++renamed);
            if (!QDir().rename(QString::fromStdString(dir), QString::fromStdString(fresh)))
                state.SkipWithError("the library folder was not renamed");
            dir = fresh;
            state.ResumeTiming();
        }
        auto* lib = new cdb::library("opener");
        if (!lib->dbOpenLib(dir.c_str(), false, false))
            state.SkipWithError("the library did not open");
        state.PauseTiming();
        db::deleteLib(lib);
        state.ResumeTiming();
    }
    QDir().rename(QString::fromStdString(dir), QString::fromStdString(emptyCells(int(state.range(0)))));
    state.counters["cells"] = double(state.range(0));
}

} // namespace

int main(int argc, char** argv)
{
    if (int rc = benchMeasure::childMain(argc, argv); rc >= 0)
        return rc;
    BENCH_PAIRED(benchmark::RegisterBenchmark("BM_OpenEmptyCells", BM_OpenEmptyCells)
                     ->ArgsProduct({{10000, 100000}, {0, 1}})
                     ->Unit(benchmark::kMillisecond));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (int n : {10000, 100000})
        QDir(QString::fromStdString("/tmp/torvo_libopenbench_" + std::to_string(::getpid()) + "_" + std::to_string(n)))
            .removeRecursively();
    return 0;
}
