// OASIS write and read throughput: MB/s of file and shapes per second on
// generated layouts of growing size, plain and in compressed blocks, with the
// klayout program's own writer and reader timed on the same layout as the peer.
#include "oaRead.h"
#include "oaWrite.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int kShapesPerCell = 10000;

// A generated layout: rectangles, rectilinear and free polygons and paths,
// in cells of kShapesPerCell shapes.
struct Layout {
    struct Shape {
        int kind; // 0 rectangle, 1 polygon, 2 path
        unsigned layer;
        std::vector<int> x, y;
        unsigned w = 0, h = 0;
    };
    std::vector<Shape> shapes;

    explicit Layout(size_t count)
    {
        std::mt19937 rng(42);
        shapes.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            Shape s;
            s.layer = rng() % 16;
            const int x = int(rng() % 2000000), y = int(rng() % 2000000);
            const unsigned r = rng() % 10;
            if (r < 6) {
                s.kind = 0;
                s.x = {x};
                s.y = {y};
                s.w = 50 + rng() % 2000;
                s.h = 50 + rng() % 2000;
            } else if (r < 8) {
                s.kind = 1;
                const int a = 100 + int(rng() % 1000), b = 100 + int(rng() % 1000);
                if (r == 6) {
                    s.x = {x, x + 2 * a, x + 2 * a, x + a, x + a, x};
                    s.y = {y, y, y + b, y + b, y + 2 * b, y + 2 * b};
                } else {
                    s.x = {x, x + a, x + a + b / 3, x + b};
                    s.y = {y, y + 7, y + b, y + a / 2};
                }
            } else {
                s.kind = 2;
                s.x = {x, x + int(rng() % 5000), x + int(rng() % 5000)};
                s.y = {y, y, y + int(rng() % 5000)};
                s.x[2] = s.x[1];
            }
            shapes.push_back(std::move(s));
        }
    }
};

const Layout& layoutOf(size_t count)
{
    static std::vector<std::unique_ptr<Layout>> made;
    for (const auto& l : made)
        if (l->shapes.size() == count)
            return *l;
    made.push_back(std::make_unique<Layout>(count));
    return *made.back();
}

std::string tempPath(const char* what)
{
    return (std::filesystem::temp_directory_path() /
            ("tessera_bench_" + std::to_string(getpid()) + "_" + what))
        .string();
}

void writeOurs(const std::string& file, const Layout& l, bool blocks)
{
    oaWrite w;
    // The cell names follow the cells, so readers that resolve references
    // as they go find them through the table offsets in END.
    w.m_tableOffsetsInEnd = true;
    w.oaOpenFile(file.c_str());
    w.oaWriteHeader();
    w.oaWriteStartRecord(0.001);
    const size_t cells = (l.shapes.size() + kShapesPerCell - 1) / kShapesPerCell;
    for (size_t c = 0; c < cells; ++c) {
        w.oaWriteCellRecord(unsigned(c));
        if (blocks)
            w.oaStartCBlock();
        const size_t end = std::min(l.shapes.size(), (c + 1) * kShapesPerCell);
        for (size_t i = c * kShapesPerCell; i < end; ++i) {
            auto& s = const_cast<Layout::Shape&>(l.shapes[i]);
            switch (s.kind) {
            case 0: w.oaWriteRectangleRecord(0x7b, s.layer, 0, s.x[0], s.y[0], s.w, s.h); break;
            case 1: w.oaWritePolygonRecord(0x3b, s.layer, 0, unsigned(s.x.size()), s.x.data(), s.y.data()); break;
            default:
                w.oaWritePathRecord(0xfb, s.layer, 0, 20, 20, 0, unsigned(s.x.size()), s.x.data(), s.y.data());
                break;
            }
        }
        if (blocks)
            w.oaEndCBlock();
    }
    for (size_t c = 0; c < cells; ++c)
        w.oaWriteCellRefRecord(("cell" + std::to_string(c)).c_str(), unsigned(c));
    w.oaWriteEndRecord();
    w.oaCloseFile();
}

void BM_Write(benchmark::State& state, bool blocks)
{
    const Layout& l = layoutOf(size_t(state.range(0)));
    const std::string file = tempPath(blocks ? "blocks.oas" : "plain.oas");
    for (auto _ : state)
        writeOurs(file, l, blocks);
    const auto bytes = std::filesystem::file_size(file);
    std::remove(file.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
    state.counters["file_MB"] = double(bytes) / 1e6;
}

// The peer builds the same shapes in memory, then its writer is timed alone
// (the seconds it prints are the manual time of the iteration).
const char* kPeerScript = R"(
import time
ly = pya.Layout()
ly.dbu = 0.001
data = open(shapes).read().split("\n")
cells = []
for line in data:
    if not line:
        continue
    f = line.split(" ")
    c = int(f[0])
    while len(cells) <= c:
        cells.append(ly.create_cell("cell%d" % len(cells)))
    li = ly.layer(int(f[2]), 0)
    v = [int(t) for t in f[3:]]
    if f[1] == "0":
        cells[c].shapes(li).insert(pya.Box(v[0], v[1], v[0] + v[2], v[1] + v[3]))
    elif f[1] == "1":
        cells[c].shapes(li).insert(pya.Polygon([pya.Point(v[i], v[i + 1]) for i in range(0, len(v), 2)]))
    else:
        cells[c].shapes(li).insert(pya.Path([pya.Point(v[i], v[i + 1]) for i in range(0, len(v), 2)], 40, 20, 0))
opt = pya.SaveLayoutOptions()
opt.format = "OASIS"
opt.oasis_write_cblocks = blocks == "1"
opt.oasis_compression_level = 0
t = time.time()
ly.write(outfile, opt)
print("%.6f" % (time.time() - t), file=open(timefile, "w"))
)";

std::string findPeer()
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const auto candidate = std::filesystem::path(dir) / "klayout";
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return {};
}

void BM_PeerWrite(benchmark::State& state, bool blocks)
{
    const std::string peer = findPeer();
    if (peer.empty()) {
        state.SkipWithError("klayout is not installed");
        return;
    }
    const Layout& l = layoutOf(size_t(state.range(0)));
    const std::string shapes = tempPath("peer_shapes.txt"), script = tempPath("peer.py"),
                      out = tempPath("peer.oas"), timeFile = tempPath("peer_time.txt");
    {
        std::ofstream s(shapes);
        for (size_t i = 0; i < l.shapes.size(); ++i) {
            const auto& sh = l.shapes[i];
            s << i / kShapesPerCell << " " << sh.kind << " " << sh.layer;
            if (sh.kind == 0)
                s << " " << sh.x[0] << " " << sh.y[0] << " " << sh.w << " " << sh.h;
            else
                for (size_t k = 0; k < sh.x.size(); ++k)
                    s << " " << sh.x[k] << " " << sh.y[k];
            s << "\n";
        }
        std::ofstream(script) << kPeerScript;
    }
    const std::string a1 = "shapes=" + shapes, a2 = "outfile=" + out, a3 = "timefile=" + timeFile,
                      a4 = std::string("blocks=") + (blocks ? "1" : "0");
    std::vector<const char*> argv = {peer.c_str(), "-b",        "-r", script.c_str(), "-rd", a1.c_str(), "-rd",
                                     a2.c_str(),   "-rd",       a3.c_str(), "-rd", a4.c_str(), nullptr};
    uint64_t bytes = 0;
    for (auto _ : state) {
        pid_t pid;
        int status = 0;
        if (posix_spawn(&pid, peer.c_str(), nullptr, nullptr, const_cast<char**>(argv.data()), environ) != 0 ||
            waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("klayout failed");
            break;
        }
        double seconds = 0;
        std::ifstream(timeFile) >> seconds;
        state.SetIterationTime(seconds);
        bytes = std::filesystem::file_size(out);
    }
    for (const auto& f : {shapes, script, out, timeFile})
        std::remove(f.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
    state.counters["file_MB"] = double(bytes) / 1e6;
}

} // namespace

BENCHMARK_CAPTURE(BM_Write, plain, false)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write, cblocks, true)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeerWrite, plain, false)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeerWrite, cblocks, true)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

// Reading: the file our writer made, read back through a reader that only
// counts the shapes it is handed.
namespace {

class countingReader : public oaRead {
public:
    uint64_t shapes = 0;
    void oaRectangle(unsigned, unsigned, int, int, unsigned, unsigned) override { ++shapes; }
    void oaPolygon(unsigned, unsigned, unsigned, int*, int*) override { ++shapes; }
    void oaPath(unsigned, unsigned, unsigned, int, int, unsigned, int*, int*) override { ++shapes; }
};

void BM_Read(benchmark::State& state, bool blocks)
{
    const Layout& l = layoutOf(size_t(state.range(0)));
    const std::string file = tempPath(blocks ? "read_blocks.oas" : "read_plain.oas");
    writeOurs(file, l, blocks);
    uint64_t shapes = 0;
    for (auto _ : state) {
        countingReader r;
        r.oaOpenFile(file.c_str());
        try {
            r.oaRun();
        } catch (const std::string& e) {
            state.SkipWithError(e.c_str());
            break;
        }
        r.oaCloseFile();
        shapes = r.shapes;
    }
    const auto bytes = std::filesystem::file_size(file);
    std::remove(file.c_str());
    if (shapes != l.shapes.size())
        state.SkipWithError("the reader did not see every shape");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
    state.counters["file_MB"] = double(bytes) / 1e6;
}

// The peer reads the same file; only its reading is timed.
const char* kPeerReadScript = R"(
import time
ly = pya.Layout()
t = time.time()
ly.read(infile)
print("%.6f" % (time.time() - t), file=open(timefile, "w"))
)";

void BM_PeerRead(benchmark::State& state, bool blocks)
{
    const std::string peer = findPeer();
    if (peer.empty()) {
        state.SkipWithError("klayout is not installed");
        return;
    }
    const Layout& l = layoutOf(size_t(state.range(0)));
    const std::string file = tempPath("peer_read.oas"), script = tempPath("peer_read.py"),
                      timeFile = tempPath("peer_read_time.txt");
    writeOurs(file, l, blocks);
    std::ofstream(script) << kPeerReadScript;
    const std::string a1 = "infile=" + file, a2 = "timefile=" + timeFile;
    std::vector<const char*> argv = {peer.c_str(), "-b", "-r", script.c_str(), "-rd", a1.c_str(),
                                     "-rd",        a2.c_str(), nullptr};
    for (auto _ : state) {
        pid_t pid;
        int status = 0;
        if (posix_spawn(&pid, peer.c_str(), nullptr, nullptr, const_cast<char**>(argv.data()), environ) != 0 ||
            waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("klayout failed");
            break;
        }
        double seconds = 0;
        std::ifstream(timeFile) >> seconds;
        state.SetIterationTime(seconds);
    }
    const auto bytes = std::filesystem::file_size(file);
    for (const auto& f : {file, script, timeFile})
        std::remove(f.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
    state.counters["file_MB"] = double(bytes) / 1e6;
}

} // namespace

BENCHMARK_CAPTURE(BM_Read, plain, false)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, cblocks, true)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeerRead, plain, false)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeerRead, cblocks, true)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
