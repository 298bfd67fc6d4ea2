// Library and cell-view files on disk. The library file of technologies of
// 1e2, 1e3 and 4e3 user layers is written and read in memory against a bare
// QDataStream moving the same number of 32-bit tokens. Saving a library whose
// one view holds 1e4, 1e5 or 1e6 mixed figures (rectangles, polygons, paths,
// labels) is timed against a bare QDataStream writing as many tokens as the
// saved view file holds; opening it against making the same figures through
// the creators plus update. Counters give bytes per second.
//
// Growth and the peer: opening and saving views of 1e4, 1e5 and 1e6 figures
// and of as many instances of one master (each should grow at most 11x per
// tenfold); the klayout program reading and writing the same figures as an
// OASIS file that libtessera's writer made from them (wall time of its read
// or write alone, timed inside it; its write also with the file synced, as a
// save does). Readers that once looked names up in lists: each case at 1e4
// and 1e5 items (the 1e5 time should be within 2x of ten times the 1e4 one):
// a library file of that many stipples, line styles, parts of one
// multi-part-path rule or connections; a view of that many groups each with a
// member, one rectangle with that many properties, or one net with that many
// pins. One group of 1e4, 1e5 and 1e6 members is opened and freed (each at
// most 11x per tenfold, the free no slower than the opening). All cases are
// wall-time medians of five repetitions.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QByteArray>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_Measure.h"
#include "db_CellView.h"
#include "db_Group.h"
#include "db_LibFile.h"
#include "db_Library.h"
#include "db_MppRule.h"
#include "db_Net.h"
#include "db_Rectangle.h"
#include "db_Registry.h"
#include "db_Techfile.h"
#include "oaWrite.h"
#include "peer_Run.h"
#include "test_Name.h"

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
// polygons, two-point paths (20 wide, flush ends) and labels ("net"), on ten
// layers.
struct figure {
    int kind; // 0 rectangle, 1 polygon, 2 path, 3 label
    short layer;
    int x, y, w, h;
};

std::vector<figure> figuresFor(int figures)
{
    std::mt19937 rng(figures);
    std::uniform_int_distribution<int> pos(0, 1000000), size(10, 400);
    std::vector<figure> out;
    out.reserve(size_t(figures));
    for (int k = 0; k < figures; ++k) {
        const int x = pos(rng), y = pos(rng), w = size(rng), h = size(rng);
        out.push_back({k % 4, short(1 + k % 10), x, y, w, h});
    }
    return out;
}

void makeFigures(cdb::cellView* cv, int figures)
{
    for (const figure& f : figuresFor(figures)) {
        switch (f.kind) {
        case 0: cv->dbCreateRect(cdb::Rect(f.x, f.y, f.x + f.w, f.y + f.h), f.layer, false); break;
        case 1: {
            int xs[4] = {f.x, f.x + f.w, f.x + f.w / 2, f.x};
            int ys[4] = {f.y, f.y, f.y + f.h, f.y + f.h / 2};
            cv->dbCreatePolygon(xs, ys, 4, f.layer, true);
            break;
        }
        case 2: {
            int xs[2] = {f.x, f.x + f.w};
            int ys[2] = {f.y, f.y};
            cv->dbCreatePath(xs, ys, 2, f.layer, 20, db_PathStyle(0), 0, 0);
            break;
        }
        default: cv->dbCreateLabel(cdb::Point(f.x, f.y), "net", R0, 1.0, db_TextAlign(0), f.layer); break;
        }
    }
    cv->update(false);
}

// The same figures as one OASIS cell "top" through libtessera's writer,
// every record whole (absolute positions, no modal values left out).
void writeOasis(const std::string& file, int figures)
{
    oaWrite w;
    w.m_tableOffsetsInEnd = true;
    w.oaOpenFile(file.c_str());
    w.oaWriteHeader();
    w.oaWriteStartRecord(0.001);
    w.oaWriteCellRecord(0);
    for (const figure& f : figuresFor(figures)) {
        const unsigned layer = unsigned(f.layer);
        switch (f.kind) {
        case 0: w.oaWriteRectangleRecord(0x7b, layer, 0, f.x, f.y, unsigned(f.w), unsigned(f.h)); break;
        case 1: {
            int xs[4] = {f.x, f.x + f.w, f.x + f.w / 2, f.x};
            int ys[4] = {f.y, f.y, f.y + f.h, f.y + f.h / 2};
            w.oaWritePolygonRecord(0x3b, layer, 0, 4, xs, ys);
            break;
        }
        case 2: {
            int xs[2] = {f.x, f.x + f.w};
            int ys[2] = {f.y, f.y};
            w.oaWritePathRecord(0xfb, layer, 0, 10, 0, 0, 2, xs, ys);
            break;
        }
        default: w.oaWriteTextRecord(0x7b, 0, layer, 0, f.x, f.y); break;
        }
    }
    w.oaWriteCellRefRecord("top", 0);
    w.oaWriteTextRefRecord("net", 0);
    w.oaWriteEndRecord();
    w.oaCloseFile();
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

int tenTo(int exponent)
{
    int n = 1;
    for (int i = 0; i < exponent; ++i)
        n *= 10;
    return n;
}

// A library whose view "top" places n instances of one small master.
std::string savedInstances(int exponent)
{
    static std::map<int, std::string> s_dirs;
    std::string& dir = s_dirs[exponent];
    if (!dir.empty())
        return dir;
    dir = "/tmp/torvo_persistbench_" + std::to_string(::getpid()) + "_i" + std::to_string(exponent);
    auto* lib = new cdb::library(("inst" + std::to_string(exponent)).c_str());
    cdb::cellView* leaf = lib->dbOpenCellView("leaf", "layout", 'w');
    leaf->dbCreateRect(cdb::Rect(0, 0, 100, 60), 1, false);
    leaf->update(false);
    cdb::cellView* top = lib->dbOpenCellView("top", "layout", 'w');
    std::mt19937 rng(exponent);
    std::uniform_int_distribution<int> pos(0, 10000000);
    const int n = tenTo(exponent);
    for (int k = 0; k < n; ++k)
        top->dbCreateInst(lib, "leaf", "layout", cdb::Point(pos(rng), pos(rng)), R0, 1.0,
                          testName("I", k).c_str());
    top->update(false);
    lib->dbSaveLib(dir.c_str(), false, true);
    db::deleteLib(lib);
    return dir;
}

void openAndTime(benchmark::State& state, const std::string& from, const char* viewFile)
{
    const qint64 bytes = QFileInfo(QString::fromStdString(from + viewFile)).size();
    for (auto _ : state) {
        auto* lib = new cdb::library("opener");
        if (!lib->dbOpenLib(from.c_str(), false, false))
            state.SkipWithError("the library did not open");
        state.PauseTiming();
        db::deleteLib(lib);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

void saveAndTime(benchmark::State& state, const std::string& from, const char* viewFile)
{
    auto* lib = new cdb::library("saver");
    lib->dbOpenLib(from.c_str(), false, false);
    const std::string to = from + "_copy";
    qint64 bytes = 0;
    for (auto _ : state) {
        if (!lib->dbSaveLib(to.c_str(), false, true))
            state.SkipWithError("the library was not saved");
        bytes = QFileInfo(QString::fromStdString(to + viewFile)).size();
    }
    db::deleteLib(lib);
    QDir(QString::fromStdString(to)).removeRecursively();
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

void BM_InstOpen(benchmark::State& state)
{
    setUp();
    openAndTime(state, savedInstances(int(state.range(0))), "/top/layout");
}

void BM_InstSave(benchmark::State& state)
{
    setUp();
    saveAndTime(state, savedInstances(int(state.range(0))), "/top/layout");
}

// ---- the peer: the same figures as an OASIS file, read and written by klayout

std::string oasisOf(int exponent)
{
    static std::map<int, std::string> s_files;
    std::string& file = s_files[exponent];
    if (file.empty()) {
        file = "/tmp/torvo_persistbench_" + std::to_string(::getpid()) + "_e" + std::to_string(exponent) + ".oas";
        writeOasis(file, tenTo(exponent));
    }
    return file;
}

// Reads the file into a fresh layout (or, with write set, reads it untimed
// and writes it as OASIS, with sync set also syncing the file to the disk);
// prints the seconds of the timed step and the shapes it holds.
const char* kPeerScript = R"(
import os, time
ly = pya.Layout()
if write == "0":
    t = time.time()
    ly.read(infile)
    took = time.time() - t
else:
    ly.read(infile)
    opt = pya.SaveLayoutOptions()
    opt.format = "OASIS"
    opt.oasis_compression_level = 0
    t = time.time()
    ly.write(outfile, opt)
    if sync == "1":
        fd = os.open(outfile, os.O_RDONLY)
        os.fsync(fd)
        os.close(fd)
    took = time.time() - t
shapes = 0
for c in ly.each_cell():
    for li in ly.layer_indexes():
        shapes += c.shapes(li).size()
print("%.6f %d" % (took, shapes), file=open(timefile, "w"))
)";

// range(0) the exponent; range(1) 0 read, 1 write, 2 write and sync.
void BM_PeerOasis(benchmark::State& state)
{
    const std::string peer = peerFindOnPath("klayout");
    if (peer.empty()) {
        state.SkipWithError("klayout is not installed");
        return;
    }
    const std::string infile = oasisOf(int(state.range(0)));
    const std::string base = "/tmp/torvo_persistbench_" + std::to_string(::getpid()) + "_peer";
    const std::string script = base + ".py", timeFile = base + "_time.txt", outfile = base + "_out.oas";
    std::ofstream(script) << kPeerScript;
    const std::string write = state.range(1) ? "1" : "0", sync = state.range(1) == 2 ? "1" : "0";
    long long shapes = 0;
    for (auto _ : state) {
        if (peerRun({peer, "-b", "-r", script, "-rd", "infile=" + infile, "-rd", "outfile=" + outfile, "-rd",
                     "timefile=" + timeFile, "-rd", "write=" + write, "-rd", "sync=" + sync},
                    true) != 0) {
            state.SkipWithError("klayout failed");
            break;
        }
        double seconds = 0;
        std::ifstream(timeFile) >> seconds >> shapes;
        state.SetIterationTime(seconds);
    }
    if (shapes != tenTo(int(state.range(0))))
        state.SkipWithError("klayout did not hold every figure");
    state.counters["shapes"] = double(shapes);
    state.counters["file_MB"] = double(std::filesystem::file_size(infile)) / 1e6;
    for (const std::string& f : {script, timeFile, outfile})
        std::remove(f.c_str());
}

// ---- readers that once looked names up in lists

enum libCase { stipples, lineStyles, mppParts, connections };

QByteArray libFileFor(libCase what, int n)
{
    static std::map<std::pair<int, int>, QByteArray> s_files;
    QByteArray& bytes = s_files[{int(what), n}];
    if (!bytes.isEmpty())
        return bytes;
    cdb::library lib("quad");
    cdb::techFile& t = *lib.tech();
    unsigned char bits[32];
    for (int k = 0; k < n; ++k) {
        const std::string name = testName("n", k);
        switch (what) {
        case stipples:
            for (int b = 0; b < 32; ++b)
                bits[b] = uint8_t(k + b);
            t.addStipple(name.c_str(), STIPPLE, bits, false, 16, 16);
            break;
        case lineStyles: t.addLine(name.c_str(), 1 + k % 5, Qt::DashLine, false, {}); break;
        case mppParts: {
            cdb::mppLayer part;
            part.m_layer = short(k % 4000);
            part.m_width = 100 + k % 1000;
            lib.addMPPLayer("guard", part);
            break;
        }
        case connections: {
            cdb::connectLayer c{short(k % 4000), short(k / 4000), short(1 + k % 7)};
            t.addConnLayer(c);
            break;
        }
        }
    }
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    cdb::libFile::write(buf, lib);
    return bytes;
}

void BM_ReadLibFileOf(benchmark::State& state)
{
    setUp();
    const QByteArray file = libFileFor(libCase(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        auto* lib = new cdb::library("readBack");
        QByteArray copy = file;
        QBuffer buf(&copy);
        buf.open(QIODevice::ReadOnly);
        if (!cdb::libFile::read(buf, *lib, false, "bench"))
            state.SkipWithError("the library file was not read");
        state.PauseTiming();
        db::deleteLib(lib);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * file.size());
}

enum viewCase { groups, properties, pinsOnOneNet, oneGroup };

std::string savedViewOf(viewCase what, int n)
{
    static std::map<std::pair<int, int>, std::string> s_dirs;
    std::string& dir = s_dirs[{int(what), n}];
    if (!dir.empty())
        return dir;
    dir = "/tmp/torvo_persistbench_" + std::to_string(::getpid()) + "_v" + std::to_string(int(what)) + "_" +
          std::to_string(n);
    auto* lib = new cdb::library("quadview");
    cdb::cellView* cv = lib->dbOpenCellView("top", "layout", 'w');
    switch (what) {
    case groups:
        for (int k = 0; k < n; ++k) {
            cdb::group* g = cv->dbCreateGroup(testName("g", k).c_str(), cdb::Point(0, 0), R0);
            g->addObject(cv->dbCreateRect(cdb::Rect(10 * k, 0, 10 * k + 5, 5), 1, false));
        }
        break;
    case oneGroup: {
        cdb::group* g = cv->dbCreateGroup("g", cdb::Point(0, 0), R0);
        for (int k = 0; k < n; ++k)
            g->addObject(cv->dbCreateRect(cdb::Rect(10 * k, 0, 10 * k + 5, 5), 1, false));
        break;
    }
    case properties: {
        cdb::rectangle* r = cv->dbCreateRect(cdb::Rect(0, 0, 10, 10), 1, false);
        for (int k = 0; k < n; ++k)
            r->dbAddProp(testName("p", k).c_str(), k);
        break;
    }
    case pinsOnOneNet: {
        cdb::net* net = cv->dbCreateNet("n");
        for (int k = 0; k < n; ++k)
            cv->dbCreatePin(testName("p", k).c_str(), net, db_PinDirection(1));
        break;
    }
    }
    cv->update(false);
    lib->dbSaveLib(dir.c_str(), false, true);
    db::deleteLib(lib);
    return dir;
}

void BM_OpenViewOf(benchmark::State& state)
{
    setUp();
    openAndTime(state, savedViewOf(viewCase(state.range(0)), int(state.range(1))), "/top/layout");
}

// Freeing what BM_OpenViewOf opened: the library with its one view.
void BM_FreeViewOf(benchmark::State& state)
{
    setUp();
    const std::string dir = savedViewOf(viewCase(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        state.PauseTiming();
        auto* lib = new cdb::library("opener");
        if (!lib->dbOpenLib(dir.c_str(), false, false))
            state.SkipWithError("the library did not open");
        state.ResumeTiming();
        db::deleteLib(lib);
    }
}

} // namespace

BENCHMARK(BM_LibFileWrite)->Arg(100)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibFileRead)->Arg(100)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
// Token counts of the three library files above (bytes / 4), roughly.
BENCHMARK(BM_BareTokensWrite)->Arg(30000)->Arg(300000)->Arg(1200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareTokensRead)->Arg(30000)->Arg(300000)->Arg(1200000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (int rc = benchMeasure::childMain(argc, argv); rc >= 0)
        return rc;
    using benchmark::kMillisecond;
    using benchmark::RegisterBenchmark;
    // Wall time decides: a save waits for the disk, an opening for the index
    // builders on the pool.
    BENCH_PAIRED(RegisterBenchmark("BM_ViewSave", BM_ViewSave)->DenseRange(4, 6)->Unit(kMillisecond));
    BENCH_PAIRED(RegisterBenchmark("BM_ViewSaveBareStream", BM_ViewSaveBareStream)
                     ->ArgsProduct({{4, 5, 6}, {0, 1}})
                     ->Unit(kMillisecond));
    BENCH_PAIRED(RegisterBenchmark("BM_ViewOpen", BM_ViewOpen)->DenseRange(4, 6)->Unit(kMillisecond));
    BENCH_PAIRED(RegisterBenchmark("BM_ViewOpenCreators", BM_ViewOpenCreators)->DenseRange(4, 6)->Unit(kMillisecond));
    BENCH_PAIRED(RegisterBenchmark("BM_InstOpen", BM_InstOpen)->DenseRange(4, 6)->Unit(kMillisecond));
    BENCH_PAIRED(RegisterBenchmark("BM_InstSave", BM_InstSave)->DenseRange(4, 6)->Unit(kMillisecond));
    // The peer's time is its own step alone, as it measures it: range(1) 0
    // reads, 1 writes, 2 writes and syncs.
    // One launch an iteration: a launch costs far more than a read of 1e4
    // figures, and the minimum time would start the peer hundreds of times.
    RegisterBenchmark("BM_PeerOasis", BM_PeerOasis)
        ->ArgsProduct({{4, 5, 6}, {0, 1, 2}})
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true)
        ->Unit(kMillisecond);
    // range(0): 0 stipples, 1 line styles, 2 parts of one rule, 3 connections.
    BENCH_PAIRED(RegisterBenchmark("BM_ReadLibFileOf", BM_ReadLibFileOf)
                     ->ArgsProduct({{0, 1, 2, 3}, {10000, 100000}})
                     ->Unit(kMillisecond));
    // range(0): 0 groups, 1 properties of one rectangle, 2 pins of one net,
    // 3 one group of range(1) members.
    BENCH_PAIRED(RegisterBenchmark("BM_OpenViewOf", BM_OpenViewOf)
                     ->ArgsProduct({{0, 1, 2}, {10000, 100000}})
                     ->ArgsProduct({{oneGroup}, {10000, 100000, 1000000}})
                     ->Unit(kMillisecond));
    BENCH_PAIRED(RegisterBenchmark("BM_FreeViewOf", BM_FreeViewOf)
                     ->ArgsProduct({{groups, oneGroup}, {10000, 100000, 1000000}})
                     ->Unit(kMillisecond));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
