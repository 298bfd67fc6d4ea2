// Library and cell-view files on disk. The library file of technologies of
// 1e2, 1e3 and 4e3 user layers is written and read in memory against a bare
// QDataStream moving the same number of 32-bit tokens. Saving a library whose
// one view holds 1e4, 1e5 or 1e6 mixed figures (rectangles, polygons, paths,
// labels) is timed against a bare QDataStream writing as many tokens as the
// saved view file holds; opening it against making the same figures through
// the creators plus update. Counters give bytes per second.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QByteArray>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <map>
#include <random>
#include <string>

#include "db_CellView.h"
#include "db_LibFile.h"
#include "db_Library.h"
#include "db_Registry.h"
#include "db_Techfile.h"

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

cdb::library* techLibrary(int layers)
{
    static std::map<int, cdb::library*> s_libs;
    cdb::library*& lib = s_libs[layers];
    if (lib)
        return lib;
    lib = new cdb::library(("tech" + std::to_string(layers)).c_str());
    cdb::techFile& t = *lib->tech();
    for (int i = 0; i < layers; ++i) {
        const short n = t.createLayer(("lay" + std::to_string(i)).c_str(), "drawing", false);
        t.setLayerWidth(n, 100 + i);
        t.setLayerSpacing(n, 120 + i);
        if (i > 0)
            t.set2LayerSpacing(n, short(n - 1), 50, false);
    }
    return lib;
}

QByteArray libFileOf(int layers)
{
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    cdb::libFile::write(buf, *techLibrary(layers));
    return bytes;
}

void BM_LibFileWrite(benchmark::State& state)
{
    setUp();
    cdb::library* lib = techLibrary(int(state.range(0)));
    qint64 size = 0;
    for (auto _ : state) {
        QByteArray bytes;
        QBuffer buf(&bytes);
        buf.open(QIODevice::WriteOnly);
        cdb::libFile::write(buf, *lib);
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

void BM_LibFileRead(benchmark::State& state)
{
    setUp();
    const QByteArray file = libFileOf(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto* lib = new cdb::library("readBack");
        state.ResumeTiming();
        QByteArray copy = file;
        QBuffer buf(&copy);
        buf.open(QIODevice::ReadOnly);
        benchmark::DoNotOptimize(cdb::libFile::read(buf, *lib, false, "bench"));
        state.PauseTiming();
        db::deleteLib(lib);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * file.size());
}

// The peer: as many tokens as the file has bytes / 4, written and read
// through a bare QDataStream.
void BM_BareTokensWrite(benchmark::State& state)
{
    const qint64 tokens = state.range(0);
    for (auto _ : state) {
        QByteArray bytes;
        QBuffer buf(&bytes);
        buf.open(QIODevice::WriteOnly);
        QDataStream s(&buf);
        for (qint64 i = 0; i < tokens; ++i)
            s << qint32(i);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * tokens * 4);
}

void BM_BareTokensRead(benchmark::State& state)
{
    const qint64 tokens = state.range(0);
    QByteArray bytes;
    {
        QDataStream s(&bytes, QIODevice::WriteOnly);
        for (qint64 i = 0; i < tokens; ++i)
            s << qint32(i);
    }
    for (auto _ : state) {
        QDataStream s(bytes);
        qint32 v = 0, sum = 0;
        for (qint64 i = 0; i < tokens; ++i) {
            s >> v;
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * tokens * 4);
}

// Figures of one flat view: a quarter each of rectangles, four-point
// polygons, two-point paths and labels, on ten layers.
void makeFigures(cdb::cellView* cv, int figures)
{
    std::mt19937 rng(figures);
    std::uniform_int_distribution<int> pos(0, 1000000), size(10, 400);
    for (int k = 0; k < figures; ++k) {
        const int x = pos(rng), y = pos(rng), w = size(rng), h = size(rng);
        const short layer = short(1 + k % 10);
        switch (k % 4) {
        case 0: cv->dbCreateRect(cdb::Rect(x, y, x + w, y + h), layer, false); break;
        case 1: {
            int xs[4] = {x, x + w, x + w / 2, x};
            int ys[4] = {y, y, y + h, y + h / 2};
            cv->dbCreatePolygon(xs, ys, 4, layer, true);
            break;
        }
        case 2: {
            int xs[2] = {x, x + w};
            int ys[2] = {y, y};
            cv->dbCreatePath(xs, ys, 2, layer, 20, db_PathStyle(0), 0, 0);
            break;
        }
        default: cv->dbCreateLabel(cdb::Point(x, y), "net", R0, 1.0, db_TextAlign(0), layer); break;
        }
    }
    cv->update(false);
}

std::string savedLibrary(int exponent)
{
    static std::map<int, std::string> s_dirs;
    std::string& dir = s_dirs[exponent];
    if (!dir.empty())
        return dir;
    dir = "/tmp/torvo_persistbench_" + std::to_string(::getpid()) + "_e" + std::to_string(exponent);
    auto* lib = new cdb::library(("src" + std::to_string(exponent)).c_str());
    int figures = 1;
    for (int i = 0; i < exponent; ++i)
        figures *= 10;
    makeFigures(lib->dbOpenCellView("top", "layout", 'w'), figures);
    lib->dbSaveLib(dir.c_str(), false, true);
    db::deleteLib(lib);
    return dir;
}

int figuresOf(const benchmark::State& state)
{
    int figures = 1;
    for (int i = 0; i < state.range(0); ++i)
        figures *= 10;
    return figures;
}

void BM_ViewSave(benchmark::State& state)
{
    setUp();
    const std::string from = savedLibrary(int(state.range(0)));
    auto* lib = new cdb::library("saver");
    lib->dbOpenLib(from.c_str(), false, false);
    const std::string to = from + "_copy";
    qint64 bytes = 0;
    for (auto _ : state) {
        lib->dbSaveLib(to.c_str(), false, true);
        bytes = QFileInfo(QString::fromStdString(to + "/top/layout")).size();
    }
    db::deleteLib(lib);
    QDir(QString::fromStdString(to)).removeRecursively();
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

// The peer of a save: as many tokens as the saved view file holds, through
// a bare QDataStream into a file. range(1) 1 syncs the file to the disk
// before closing it, as a save does, so that both sides wait for the disk.
void BM_ViewSaveBareStream(benchmark::State& state)
{
    const std::string from = savedLibrary(int(state.range(0)));
    const qint64 tokens = QFileInfo(QString::fromStdString(from + "/top/layout")).size() / 4;
    const QString path = QString::fromStdString(from + "_bare");
    const bool synced = state.range(1) != 0;
    for (auto _ : state) {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        QDataStream s(&f);
        for (qint64 i = 0; i < tokens; ++i)
            s << qint32(i);
        if (synced) {
            f.flush();
            ::fsync(f.handle());
        }
        f.close();
    }
    QFile::remove(path);
    state.SetBytesProcessed(int64_t(state.iterations()) * tokens * 4);
}

void BM_ViewOpen(benchmark::State& state)
{
    setUp();
    const std::string from = savedLibrary(int(state.range(0)));
    const qint64 bytes = QFileInfo(QString::fromStdString(from + "/top/layout")).size();
    for (auto _ : state) {
        auto* lib = new cdb::library("opener");
        benchmark::DoNotOptimize(lib->dbOpenLib(from.c_str(), false, false));
        state.PauseTiming();
        db::deleteLib(lib);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

void BM_ViewOpenCreators(benchmark::State& state)
{
    setUp();
    const std::string from = savedLibrary(int(state.range(0)));
    const qint64 bytes = QFileInfo(QString::fromStdString(from + "/top/layout")).size();
    const int figures = figuresOf(state);
    for (auto _ : state) {
        auto* lib = new cdb::library("creator");
        makeFigures(lib->dbOpenCellView("top", "layout", 'w'), figures);
        state.PauseTiming();
        db::deleteLib(lib);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

} // namespace

BENCHMARK(BM_LibFileWrite)->Arg(100)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibFileRead)->Arg(100)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
// Token counts of the three library files above (bytes / 4), roughly.
BENCHMARK(BM_BareTokensWrite)->Arg(30000)->Arg(300000)->Arg(1200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareTokensRead)->Arg(30000)->Arg(300000)->Arg(1200000)->Unit(benchmark::kMillisecond);
// Wall time decides: a save waits for the disk, an opening for the index
// builders on the pool.
BENCHMARK(BM_ViewSave)->DenseRange(4, 6)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_ViewSaveBareStream)
    ->ArgsProduct({{4, 5, 6}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK(BM_ViewOpen)->DenseRange(4, 6)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_ViewOpenCreators)->DenseRange(4, 6)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();

BENCHMARK_MAIN();
