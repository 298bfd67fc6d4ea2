// OASIS write and read throughput: MB/s of file and shapes per second (wall
// time on both sides, medians of five repetitions) on generated layouts of
// growing size, plain and in compressed blocks, with the klayout program's
// own writer and reader timed on the same layout as the peer. Both sides
// write as a host does (layer by layer, modal values left out), so their file
// sizes compare too.
#include "db_CellView.h"
#include "db_PathStyle.h"
#include "db_Registry.h"
#include "oaRead.h"
#include "bench_Measure.h"
#include "oaWrite.h"
#include "peer_Run.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Our side: wall-time medians of repetitions.
void paired(benchmark::internal::Benchmark* b)
{
    BENCH_PAIRED(b);
}

// The peer: the seconds it prints for the timed part alone, as medians of as
// many repetitions as our side's.
void peerPaired(benchmark::internal::Benchmark* b)
{
    b->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true);
}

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

// Written as a host writes its database: each cell's shapes layer by layer,
// positions relative to the previous shape, and every value equal to its
// modal variable left out (layer, datatype, width, height, half-width,
// extensions), so the file sizes compare with the peer's.
class hostWriter {
public:
    explicit hostWriter(oaWrite& w) : m_w(w) {}

    // A CELL record leaves every modal variable undefined and the positions
    // absolute: the host switches them to relative.
    void beginCell()
    {
        m_w.oaWriteXYMode(true);
        m_any = false;
        m_x = m_y = 0;
        m_hasW = m_hasH = m_hasHalfWidth = m_hasExt = false;
    }

    void shape(const Layout::Shape& s)
    {
        unsigned char info = 0;
        if (!m_any || s.layer != m_layer)
            info |= 0x01;
        if (!m_any)
            info |= 0x02;
        m_any = true;
        m_layer = s.layer;
        const int dx = int(unsigned(s.x[0]) - unsigned(m_x)), dy = int(unsigned(s.y[0]) - unsigned(m_y));
        if (dx != 0)
            info |= 0x10;
        if (dy != 0)
            info |= 0x08;
        m_x = s.x[0];
        m_y = s.y[0];
        switch (s.kind) {
        case 0:
            if (!m_hasW || s.w != m_w_)
                info |= 0x40;
            if (!m_hasH || s.h != m_h)
                info |= 0x20;
            m_hasW = m_hasH = true;
            m_w_ = s.w;
            m_h = s.h;
            m_w.oaWriteRectangleRecord(info, s.layer, 0, dx, dy, s.w, s.h);
            break;
        case 1:
            shifted(s, dx, dy);
            m_w.oaWritePolygonRecord(info | 0x20, s.layer, 0, unsigned(s.x.size()), m_xs.data(), m_ys.data());
            break;
        default:
            if (!m_hasHalfWidth || m_halfWidth != 20)
                info |= 0x40;
            if (!m_hasExt)
                info |= 0x80;
            m_hasHalfWidth = m_hasExt = true;
            m_halfWidth = 20;
            shifted(s, dx, dy);
            m_w.oaWritePathRecord(info | 0x20, s.layer, 0, 20, 20, 0, unsigned(s.x.size()), m_xs.data(),
                                  m_ys.data());
            break;
        }
    }

private:
    // The point list is made of differences, so only the first point moves.
    void shifted(const Layout::Shape& s, int dx, int dy)
    {
        m_xs.assign(s.x.begin(), s.x.end());
        m_ys.assign(s.y.begin(), s.y.end());
        const int sx = int(unsigned(s.x[0]) - unsigned(dx)), sy = int(unsigned(s.y[0]) - unsigned(dy));
        for (size_t k = 0; k < m_xs.size(); ++k) {
            m_xs[k] = int(unsigned(m_xs[k]) - unsigned(sx));
            m_ys[k] = int(unsigned(m_ys[k]) - unsigned(sy));
        }
    }

    oaWrite& m_w;
    bool m_any = false;
    unsigned m_layer = 0;
    int m_x = 0, m_y = 0;
    bool m_hasW = false, m_hasH = false, m_hasHalfWidth = false, m_hasExt = false;
    unsigned m_w_ = 0, m_h = 0, m_halfWidth = 0;
    std::vector<int> m_xs, m_ys;
};

// Each cell's shapes in layer order, as a host walks its layers.
const std::vector<size_t>& layerOrder(const Layout& l)
{
    static std::map<const Layout*, std::vector<size_t>> s_orders;
    std::vector<size_t>& order = s_orders[&l];
    if (order.size() == l.shapes.size())
        return order;
    order.resize(l.shapes.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    for (size_t c = 0; c * kShapesPerCell < order.size(); ++c) {
        auto first = order.begin() + ptrdiff_t(c * kShapesPerCell);
        auto last = order.begin() + ptrdiff_t(std::min(order.size(), (c + 1) * kShapesPerCell));
        std::stable_sort(first, last, [&l](size_t a, size_t b) { return l.shapes[a].layer < l.shapes[b].layer; });
    }
    return order;
}

void writeOurs(const std::string& file, const Layout& l, bool blocks)
{
    const std::vector<size_t>& order = layerOrder(l);
    oaWrite w;
    // The cell names follow the cells, so readers that resolve references
    // as they go find them through the table offsets in END.
    w.m_tableOffsetsInEnd = true;
    w.oaOpenFile(file.c_str());
    w.oaWriteHeader();
    w.oaWriteStartRecord(0.001);
    hostWriter host(w);
    const size_t cells = (l.shapes.size() + kShapesPerCell - 1) / kShapesPerCell;
    for (size_t c = 0; c < cells; ++c) {
        w.oaWriteCellRecord(unsigned(c));
        if (blocks)
            w.oaStartCBlock();
        host.beginCell();
        const size_t end = std::min(l.shapes.size(), (c + 1) * kShapesPerCell);
        for (size_t i = c * kShapesPerCell; i < end; ++i)
            host.shape(l.shapes[order[i]]);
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
times = []
for i in range(int(repeats)):
    t = time.time()
    ly.write(outfile, opt)
    times.append(time.time() - t)
print(" ".join("%.6f" % s for s in times), file=open(timefile, "w"))
)";

// Runs the peer on the layout's shapes, writing the layout `repeats` times
// in the one process; returns the seconds of each write (empty on failure)
// and the file's size.
std::vector<double> runPeerWrite(const Layout& l, bool blocks, int repeats, uint64_t& bytes)
{
    const std::string peer = peerFindOnPath("klayout");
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
                      a4 = std::string("blocks=") + (blocks ? "1" : "0"), a5 = "repeats=" + std::to_string(repeats);
    std::vector<double> times;
    if (peerRun({peer, "-b", "-r", script, "-rd", a1, "-rd", a2, "-rd", a3, "-rd", a4, "-rd", a5}) == 0) {
        std::ifstream in(timeFile);
        double t;
        while (in >> t)
            times.push_back(t);
        bytes = std::filesystem::file_size(out);
    }
    for (const auto& f : {shapes, script, out, timeFile})
        std::remove(f.c_str());
    return times;
}

// The peer builds the same shapes in memory and its writer is timed alone.
// Started afresh for every write: each iteration is one process's first write.
void BM_PeerWrite(benchmark::State& state, bool blocks)
{
    if (peerFindOnPath("klayout").empty()) {
        state.SkipWithError("klayout is not installed");
        return;
    }
    const Layout& l = layoutOf(size_t(state.range(0)));
    uint64_t bytes = 0;
    for (auto _ : state) {
        const std::vector<double> t = runPeerWrite(l, blocks, 1, bytes);
        if (t.size() != 1) {
            state.SkipWithError("klayout failed");
            break;
        }
        state.SetIterationTime(t[0]);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
    state.counters["file_MB"] = double(bytes) / 1e6;
}

// The peer's repeated writes in one process, as a host that saves again and
// again: the iterations are the writes after the first, timed inside it.
constexpr int kPeerRepeats = 5;

void BM_PeerWriteRepeated(benchmark::State& state, bool blocks)
{
    if (peerFindOnPath("klayout").empty()) {
        state.SkipWithError("klayout is not installed");
        return;
    }
    const Layout& l = layoutOf(size_t(state.range(0)));
    uint64_t bytes = 0;
    const std::vector<double> t = runPeerWrite(l, blocks, kPeerRepeats + 1, bytes);
    if (t.size() != size_t(kPeerRepeats + 1)) {
        state.SkipWithError("klayout failed");
        return;
    }
    size_t i = 1;
    for (auto _ : state)
        state.SetIterationTime(t[i++]);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
    state.counters["file_MB"] = double(bytes) / 1e6;
}

} // namespace

BENCHMARK_CAPTURE(BM_Write, plain, false)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Apply(paired);
BENCHMARK_CAPTURE(BM_Write, cblocks, true)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Apply(paired);
BENCHMARK_CAPTURE(BM_PeerWrite, plain, false)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->Apply(peerPaired);
BENCHMARK_CAPTURE(BM_PeerWrite, cblocks, true)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->Apply(peerPaired);
BENCHMARK_CAPTURE(BM_PeerWriteRepeated, plain, false)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Iterations(kPeerRepeats)
    ->Unit(benchmark::kMillisecond)
    ->Apply(peerPaired);
BENCHMARK_CAPTURE(BM_PeerWriteRepeated, cblocks, true)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Iterations(kPeerRepeats)
    ->Unit(benchmark::kMillisecond)
    ->Apply(peerPaired);

// Reading: the file our writer made, read back through a reader that only
// counts the shapes it is handed (the reader's own cost), and through one that
// builds a cell view per cell with the database's creators, the same job as
// the peer's reading into its layout.
namespace {

class countingReader : public oaRead {
public:
    uint64_t shapes = 0;
    void oaRectangle(unsigned, unsigned, int, int, unsigned, unsigned) override { ++shapes; }
    void oaPolygon(unsigned, unsigned, unsigned, int*, int*) override { ++shapes; }
    void oaPath(unsigned, unsigned, unsigned, int, int, unsigned, int*, int*) override { ++shapes; }
};

class cellViewReader : public oaRead {
public:
    explicit cellViewReader(std::vector<std::unique_ptr<cdb::cellView>>& views) : m_views(views) {}
    uint64_t shapes = 0;
    void oaBeginCell(const char*) override
    {
        m_views.push_back(std::make_unique<cdb::cellView>());
        m_cv = m_views.back().get();
    }
    void oaRectangle(unsigned layer, unsigned, int x, int y, unsigned w, unsigned h) override
    {
        shapes += m_cv->dbCreateRect(cdb::Rect(x, y, int(unsigned(x) + w), int(unsigned(y) + h)), short(layer),
                                     false) != nullptr;
    }
    void oaPolygon(unsigned layer, unsigned, unsigned n, int* x, int* y) override
    {
        shapes += m_cv->dbCreatePolygon(x, y, n, short(layer), false) != nullptr;
    }
    void oaPath(unsigned layer, unsigned, unsigned halfWidth, int startExt, int endExt, unsigned n, int* x,
                int* y) override
    {
        shapes += m_cv->dbCreatePath(x, y, n, short(layer), int(2 * halfWidth), PATH_VARIABLE, startExt, endExt) !=
                  nullptr;
    }

private:
    std::vector<std::unique_ptr<cdb::cellView>>& m_views;
    cdb::cellView* m_cv = nullptr;
};

void BM_ReadIntoCellViews(benchmark::State& state, bool blocks)
{
    const Layout& l = layoutOf(size_t(state.range(0)));
    const std::string file = tempPath(blocks ? "read_cv_blocks.oas" : "read_cv_plain.oas");
    writeOurs(file, l, blocks);
    uint64_t shapes = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<cdb::cellView>> views;
        cellViewReader r(views);
        r.oaOpenFile(file.c_str());
        try {
            r.oaRun();
        } catch (const std::string& e) {
            state.SkipWithError(e.c_str());
            break;
        }
        r.oaCloseFile();
        shapes = r.shapes;
        // The peer's timing ends when its layout is built, before teardown.
        state.PauseTiming();
        views.clear();
        state.ResumeTiming();
    }
    const auto bytes = std::filesystem::file_size(file);
    std::remove(file.c_str());
    if (shapes != l.shapes.size())
        state.SkipWithError("the reader did not create every shape");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
    state.counters["file_MB"] = double(bytes) / 1e6;
}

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
    const std::string peer = peerFindOnPath("klayout");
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
    for (auto _ : state) {
        if (peerRun({peer, "-b", "-r", script, "-rd", a1, "-rd", a2}) != 0) {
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

BENCHMARK_CAPTURE(BM_Read, plain, false)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Apply(paired);
BENCHMARK_CAPTURE(BM_Read, cblocks, true)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Apply(paired);
BENCHMARK_CAPTURE(BM_ReadIntoCellViews, plain, false)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Apply(paired);
BENCHMARK_CAPTURE(BM_ReadIntoCellViews, cblocks, true)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Apply(paired);
BENCHMARK_CAPTURE(BM_PeerRead, plain, false)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->Apply(peerPaired);
BENCHMARK_CAPTURE(BM_PeerRead, cblocks, true)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->Apply(peerPaired);

int main(int argc, char** argv)
{
    db registry;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
