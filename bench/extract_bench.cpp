// Connectivity extraction: geomConnect on generated two-metal layouts of
// 1e4, 1e5 and 1e6 parts with a thread budget of 1 and 8, the graph build
// and the naming walk timed apart (from the operation's own report),
// against Boost.Polygon's connectivity extraction of the same boxes (the
// same job: metal1 with the cuts, metal2 with the cuts, then the
// components). saveInterconnect of the connected layers in shapes per
// second.
//
// Layout: a square grid of cells; metal1 bars span two cells of a row,
// metal2 bars two cells of a column, and half the cells, at random, hold a
// cut where the bars cross. About 1.5 parts a cell.
//
// The whole extraction of 1e4 and 1e5 MOS transistors on 1 and 8
// threads, from the first layer read to the extracted devices and nets,
// against klayout's netlist extraction of the same OASIS file (the same
// job: the file read, gate = poly AND diffusion, source/drain = diffusion
// NOT poly, three-terminal MOS devices, nets through contact, metal1, via1
// and metal2), timed inside its script. Ours reads the file into a cell
// view, takes its layers, connects them, saves the interconnect and
// recognises the devices. Both rows fail unless every transistor was found;
// the nets each side made are reported, ours with a digest of what the
// extracted view shows of them and with the process's CPU time (pool
// threads included) and page faults over the timed region.
//
// MOS layout: transistors on a square grid of pitch 1000, each a poly gate
// across a diffusion with a poly pad above it; the sources reach their
// row's metal1 rail, the gates of a column join on a metal2 column through
// contact, metal1 and via1, each drain has a metal1 and metal2 pad of its
// own. Nets: rows + columns + transistors.
#include <benchmark/benchmark.h>

#include <boost/polygon/polygon.hpp>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench_CellView.h"
#include "bench_CheckMain.h"
#include "bench_Measure.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_KdTree.h"
#include "db_Lpp.h"
#include "db_NameTable.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "drcApi.h"
#include "drcApiDevices.h"
#include "drcApiExtract.h"
#include "geom_EdgeLayer.h"
#include "oaRead.h"
#include "oaWrite.h"
#include "peer_Run.h"

namespace {

struct box {
    int x1, y1, x2, y2;
};

// The log: the last build and walk times geomConnect reported.
double s_build = 0, s_walk = 0;
void capture(const char* text)
{
    std::sscanf(text, "# INFO: Build connectivity took %lf", &s_build);
    std::sscanf(text, "# INFO: Graph search took %lf", &s_walk);
}

struct layout {
    std::vector<box> layers[3]; // metal1, cut, metal2
};

layout makeLayout(long parts)
{
    const int side = int(std::ceil(std::sqrt(parts / 1.5)));
    std::mt19937 rng(7);
    std::bernoulli_distribution cut(0.5);
    layout l;
    for (int j = 0; j < side; ++j)
        for (int i = (j % 2); i + 1 < side; i += 2)
            l.layers[0].push_back({100 * i + 10, 100 * j + 30, 100 * (i + 1) + 90, 100 * j + 70});
    for (int i = 0; i < side; ++i)
        for (int j = (i % 2); j + 1 < side; j += 2)
            l.layers[2].push_back({100 * i + 30, 100 * j + 10, 100 * i + 70, 100 * (j + 1) + 90});
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i)
            if (cut(rng))
                l.layers[1].push_back({100 * i + 40, 100 * j + 40, 100 * i + 60, 100 * j + 60});
    return l;
}

struct session {
    explicit session(const layout& l) : top("benchlib", {"metal1", "via1", "metal2"})
    {
        geomBegin(top.cv);
        for (int k = 0; k < 3; ++k)
            files[k] = bench::newSpillFile();
        restore(l);
    }
    ~session() { geomEnd(); }
    // Unnamed layers again, as geomGetShapes would give them.
    void restore(const layout& l)
    {
        for (int k = 0; k < 3; ++k) {
            auto* layer = new geom_EdgeLayer(top.layers[k], 4096, nullptr);
            int part = 0;
            for (const box& b : l.layers[k])
                layer->AddRect(b.x1, b.y1, b.x2, b.y2, part++);
            files[k]->store(layer);
        }
        g_netId = 0;
    }
    bench::topCell top;
    drcEdgeFile* files[3];
};

void BM_Connect(benchmark::State& state)
{
    const layout l = makeLayout(state.range(0));
    session s(l);
    const std::string budget = std::to_string(state.range(1));
    qputenv("TORVO_THREADED_EXTRACTION", budget.c_str());
    const int threads = g_numThreads;
    g_numThreads = 8;
    double build = 0, walk = 0;
    for (auto _ : state) {
        state.PauseTiming();
        s.restore(l);
        state.ResumeTiming();
        connectLayers group{s.files, 3};
        geomConnect(&group, 1);
        build += s_build;
        walk += s_walk;
    }
    g_numThreads = threads;
    qunsetenv("TORVO_THREADED_EXTRACTION");
    state.counters["build_s"] = benchmark::Counter(build, benchmark::Counter::kAvgIterations);
    state.counters["walk_s"] = benchmark::Counter(walk, benchmark::Counter::kAvgIterations);
    state.counters["nets"] = g_netId;
}

// The same components by Boost.Polygon, from the boxes in memory.
void BM_ConnectPeer(benchmark::State& state)
{
    namespace gtl = boost::polygon;
    const layout l = makeLayout(state.range(0));
    const std::size_t n1 = l.layers[0].size(), nv = l.layers[1].size(), n2 = l.layers[2].size();
    std::size_t components = 0;
    for (auto _ : state) {
        std::vector<std::size_t> parent(n1 + nv + n2);
        std::iota(parent.begin(), parent.end(), 0);
        auto find = [&](std::size_t i) {
            while (parent[i] != i)
                i = parent[i] = parent[parent[i]];
            return i;
        };
        for (int metal : {0, 2}) {
            gtl::connectivity_extraction_90<int> ce;
            std::vector<std::size_t> index;
            for (int k : {metal, 1}) {
                const std::size_t offset = k == 0 ? 0 : k == 1 ? n1 : n1 + nv;
                for (std::size_t i = 0; i < l.layers[k].size(); ++i) {
                    const box& b = l.layers[k][i];
                    ce.insert(gtl::rectangle_data<int>(b.x1, b.y1, b.x2, b.y2));
                    index.push_back(offset + i);
                }
            }
            std::vector<std::set<int>> graph(index.size());
            ce.extract(graph);
            for (std::size_t i = 0; i < graph.size(); ++i)
                for (int j : graph[i])
                    parent[find(index[i])] = find(index[std::size_t(j)]);
        }
        components = 0;
        for (std::size_t i = 0; i < parent.size(); ++i)
            components += find(i) == i;
        benchmark::DoNotOptimize(components);
    }
    state.counters["components"] = double(components);
}

void BM_SaveInterconnect(benchmark::State& state)
{
    const layout l = makeLayout(state.range(0));
    session s(l);
    connectLayers group{s.files, 3};
    geomConnect(&group, 1);
    int run = 0;
    long shapes = 0;
    for (auto _ : state) {
        const std::string view = "ext" + std::to_string(run++);
        setExtViewName(view.c_str());
        saveLayers records[3] = {{s.files[0], nullptr, nullptr}, {s.files[1], nullptr, nullptr},
                                 {s.files[2], nullptr, nullptr}};
        saveInterconnect(records, 3);
        for (int k = 0; k < 3; ++k)
            shapes += long(l.layers[k].size());
    }
    setExtViewName("extracted");
    state.counters["shapes_per_s"] = benchmark::Counter(double(shapes), benchmark::Counter::kIsRate);
}

// The MOS layout's layers, in the order of their OASIS layer numbers.
const std::vector<const char*> kMosLayers = {"poly", "diff", "contact", "metal1", "via1", "metal2"};
enum mosLayer { kPoly, kDiff, kContact, kMetal1, kVia1, kMetal2 };

// The MOS layout written as OASIS (one flat cell "top", datatype 0); built
// once per size.
const std::string& mosFile(long devices)
{
    static std::map<long, std::string> files;
    std::string& file = files[devices];
    if (!file.empty())
        return file;
    file = (std::filesystem::path(bench::spillDir().path().toStdString()) /
            ("mos" + std::to_string(devices) + ".oas"))
               .string();
    oaWrite w;
    w.oaOpenFile(file.c_str());
    w.oaWriteHeader();
    w.oaWriteStartRecord(0.001);
    w.oaWriteCellRefRecord("top", 0);
    w.oaWriteCellRecord(0);
    w.oaWriteXYMode(false);
    auto rect = [&](int layer, int x1, int y1, int x2, int y2) {
        w.oaWriteRectangleRecord(0x7b, unsigned(layer), 0, x1, y1, unsigned(x2 - x1), unsigned(y2 - y1));
    };
    const int side = int(std::ceil(std::sqrt(double(devices))));
    long k = 0;
    for (int j = 0; j < side && k < devices; ++j)
        for (int i = 0; i < side && k < devices; ++i, ++k) {
            const int x = 1000 * i, y = 1000 * j;
            rect(kDiff, x + 100, y + 100, x + 900, y + 400);
            rect(kPoly, x + 450, y + 50, x + 550, y + 600);
            rect(kPoly, x + 400, y + 600, x + 600, y + 750);
            rect(kContact, x + 150, y + 200, x + 250, y + 300);
            rect(kContact, x + 750, y + 200, x + 850, y + 300);
            rect(kContact, x + 450, y + 625, x + 550, y + 725);
            rect(kMetal1, x, y + 850, x + 1000, y + 950);
            rect(kMetal1, x + 125, y + 175, x + 275, y + 950);
            rect(kMetal1, x + 425, y + 600, x + 575, y + 750);
            rect(kMetal1, x + 725, y + 175, x + 875, y + 325);
            rect(kVia1, x + 475, y + 650, x + 525, y + 700);
            rect(kVia1, x + 775, y + 225, x + 825, y + 275);
            rect(kMetal2, x + 450, y, x + 550, y + 1000);
            rect(kMetal2, x + 750, y + 200, x + 850, y + 300);
        }
    w.oaWriteEndRecord();
    w.oaCloseFile();
    return file;
}

// Reads an OASIS file's rectangles into the library's cell views, on the
// technology layers of the same numbers.
class mosReader : public oaRead {
public:
    explicit mosReader(cdb::library* lib) : m_lib(lib) {}
    void oaBeginCell(const char* name) override
    {
        oaEnd();
        m_cv = bench::newCellView(m_lib, name);
    }
    void oaEnd() override
    {
        if (m_cv)
            m_cv->update(false);
        m_cv = nullptr;
    }
    void oaRectangle(unsigned layer, unsigned, int x, int y, unsigned w, unsigned h) override
    {
        m_cv->dbCreateRect(cdb::Rect(x, y, int(unsigned(x) + w), int(unsigned(y) + h)), short(layer), false);
    }

private:
    cdb::library* m_lib;
    cdb::cellView* m_cv = nullptr;
};

// What a user of the extracted view sees of its nets, as one number: each
// net by name, with its figures in the order its list gives them (layer and
// box) and its instance pins (instance and pin name). Builds that extract
// alike give the same number.
struct netlistDigest {
    uint64_t h = 1469598103934665603ull;
    void add(const void* data, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i)
            h = (h ^ static_cast<const unsigned char*>(data)[i]) * 1099511628211ull;
    }
    void add(const char* text) { add(text ? text : "", std::strlen(text ? text : "") + 1); }
    void add(long v) { add(&v, sizeof v); }
};

double digestOf(cdb::cellView* view)
{
    std::vector<cdb::net*> nets;
    cdb::dbNameForEach(view->netTable(), [&](cdb::net* n) { nets.push_back(n); });
    std::sort(nets.begin(), nets.end(),
              [](cdb::net* a, cdb::net* b) { return std::strcmp(a->name(), b->name()) < 0; });
    netlistDigest d;
    for (cdb::net* n : nets) {
        d.add(n->name());
        if (const dbObjList<cdb::dbObj>* shapes = n->shapes())
            for (cdb::dbObj* s : *shapes) {
                const cdb::Rect r = s->bBox();
                d.add(long(s->layer()));
                for (long v : {long(r.x1), long(r.y1), long(r.x2), long(r.y2)})
                    d.add(v);
            }
        d.add("|");
        if (const dbObjList<cdb::instPin>* pins = n->instPins())
            for (cdb::instPin* p : *pins) {
                d.add(p->getInst() ? p->getInst()->name() : "");
                d.add(p->name());
            }
        d.add("|");
    }
    // A double holds the low 48 bits exactly.
    return double(d.h & ((uint64_t(1) << 48) - 1));
}

// The "nch" instances with all three pins in the extracted view, the view's
// nets and their digest.
struct extraction {
    long devices = 0, nets = 0;
    double digest = 0;
};

extraction extracted(cdb::library* lib)
{
    cdb::cellView* view = lib->dbFindCellViewByName("top", "extracted");
    cdb::lpp* container = view ? view->getLpp(cdb::cellView::instLayer) : nullptr;
    if (!container)
        return {};
    extraction e;
    cdb::kdtree::iterator it(container->m_tree);
    while (cdb::dbObj* obj = it.next()) {
        auto* inst = static_cast<cdb::inst*>(obj);
        const dbObjList<cdb::instPin>* pins = inst->instPins();
        e.devices += inst->cellName() && std::string(inst->cellName()) == "nch" && pins && pins->count() >= 3;
    }
    if (view->netTable()) {
        e.nets = long(view->netTable()->Count());
        e.digest = digestOf(view);
    }
    return e;
}

void checkFound(benchmark::State& state, long devices)
{
    if (devices != state.range(0))
        state.SkipWithError(
            ("found " + std::to_string(devices) + " of " + std::to_string(state.range(0)) + " devices").c_str());
}

// The process's page faults so far: each is a page mapped afresh (and
// zeroed), which costs more than the writes that fill it, and their count
// hardly moves with the machine's load, where times do.
long pageFaults()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// Ours, from reading the file to the recognised devices; the library and
// its views go outside the timing.
//
// This case moves with the machine more than any other here: at 1e5 the run
// holds about a gigabyte and most of its time waits on memory (hash chains,
// the spatial index, the connectivity walk, the allocator's free lists), so
// other programs' memory traffic slows it by a third or more, on all its
// phases alike, while 1e4, mostly in cache, hardly moves; the growth per
// tenfold swings with it. It is not the disk: the spill files are written
// without a sync and the run blocks almost never. Compare builds pinned to
// one core of a quiet machine, interleaved. The database balances large
// spatial indexes on the global thread pool whatever the thread budget, so a
// one-thread run not pinned to one core uses more cores than it says.
// Page faults weigh too: on a virtual machine the first touch of a small
// page costs tens of microseconds of processor time (a large page a few
// milliseconds), and at 1e5 the run takes over a hundred thousand. Their
// count (page_faults) and callgrind's instruction count of the timed calls
// repeat from run to run where the times do not.
void BM_ExtractRun(benchmark::State& state)
{
    const std::string& file = mosFile(state.range(0));
    const int threads = int(state.range(1));
    const int savedThreads = g_numThreads;
    double read = 0, connect = 0, save = 0, cpu = 0, faults = 0;
    extraction result;
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto* lib = new cdb::library(("moslib" + std::to_string(run++)).c_str());
        // The reader puts a shape on the technology layer of its OASIS number.
        bool numbered = true;
        for (size_t k = 0; k < kMosLayers.size(); ++k)
            numbered = lib->tech()->createLayer(kMosLayers[k], "drawing", false) == short(k) && numbered;
        if (!numbered) {
            db::deleteLib(lib);
            state.SkipWithError("the technology numbers its layers otherwise");
            break;
        }
        cdb::cellView* nch = bench::newCellView(lib, "nch");
        nch->dbCreatePin("G", nch->dbCreateNet("G"), INPUT);
        for (const char* terminal : {"S", "D"})
            nch->dbCreatePin(terminal, nch->dbCreateNet(terminal), INOUT);
        nch->update(false);
        // Generated net names count from 0 in every run, whatever ran before.
        g_netId = 0;
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        const double cpu0 = benchMeasure::cpuNow();
        const long faults0 = pageFaults();
        mosReader reader(lib);
        reader.oaOpenFile(file.c_str());
        reader.oaRun();
        reader.oaCloseFile();
        geomBegin(lib->dbFindCellViewByName("top", "layout"));
        geomSetThreads(threads);
        g_numThreads = threads;
        drcEdgeFile* l[6];
        for (int k = 0; k < 6; ++k)
            l[k] = geomGetShapes(kMosLayers[k], "drawing", false, false);
        const auto t1 = std::chrono::steady_clock::now();
        drcEdgeFile* channel = geomAnd(l[kPoly], l[kDiff]);
        drcEdgeFile* sourceDrain = geomAndNot(l[kDiff], l[kPoly]);
        drcEdgeFile* front[] = {l[kContact], l[kMetal1], sourceDrain, l[kPoly]};
        drcEdgeFile* back[] = {l[kVia1], l[kMetal1], l[kMetal2]};
        connectLayers groups[] = {{front, 4}, {back, 3}};
        geomConnect(groups, 2);
        const auto t2 = std::chrono::steady_clock::now();
        saveLayers records[] = {{l[kMetal1], "metal1", "drawing"},   {l[kPoly], "poly", "drawing"},
                                {sourceDrain, "diff", "drawing"},    {l[kContact], "contact", "drawing"},
                                {l[kVia1], "via1", "drawing"},       {l[kMetal2], "metal2", "drawing"}};
        saveInterconnect(records, 6);
        extractMOS("nch", channel, l[kPoly], sourceDrain, nullptr, nullptr);
        const auto t3 = std::chrono::steady_clock::now();
        cpu += benchMeasure::cpuNow() - cpu0;
        faults += double(pageFaults() - faults0);
        read += std::chrono::duration<double>(t1 - t0).count();
        connect += std::chrono::duration<double>(t2 - t1).count();
        save += std::chrono::duration<double>(t3 - t2).count();
        state.PauseTiming();
        geomEnd();
        g_numThreads = savedThreads;
        geomSetThreads(1);
        result = extracted(lib);
        db::deleteLib(lib);
        state.ResumeTiming();
    }
    const double n = double(std::max<int64_t>(1, state.iterations()));
    state.counters["read_s"] = read / n;
    state.counters["connect_s"] = connect / n;
    state.counters["save_devices_s"] = save / n;
    state.counters["process_cpu_s"] = cpu / n;
    state.counters["page_faults"] = faults / n;
    state.counters["devices"] = double(result.devices);
    state.counters["nets"] = double(result.nets);
    state.counters["digest"] = result.digest;
    checkFound(state, result.devices);
}

const char* kPeerExtract = R"(
t0 = Time.now
ly = RBA::Layout.new
ly.read($infile)
top = ly.top_cell
l2n = RBA::LayoutToNetlist.new(RBA::RecursiveShapeIterator.new(ly, top, []))
l2n.threads = $threads.to_i
poly = l2n.make_polygon_layer(ly.layer(0, 0), "poly")
diff = l2n.make_polygon_layer(ly.layer(1, 0), "diff")
contact = l2n.make_polygon_layer(ly.layer(2, 0), "contact")
metal1 = l2n.make_polygon_layer(ly.layer(3, 0), "metal1")
via1 = l2n.make_polygon_layer(ly.layer(4, 0), "via1")
metal2 = l2n.make_polygon_layer(ly.layer(5, 0), "metal2")
t1 = Time.now
gate = poly & diff
sd = diff - poly
l2n.register(gate, "gate")
l2n.register(sd, "sd")
l2n.extract_devices(RBA::DeviceExtractorMOS3Transistor.new("NCH"), { "SD" => sd, "G" => gate, "P" => poly })
[poly, sd, contact, metal1, via1, metal2].each { |l| l2n.connect(l) }
l2n.connect(contact, metal1)
l2n.connect(contact, sd)
l2n.connect(contact, poly)
l2n.connect(via1, metal1)
l2n.connect(via1, metal2)
l2n.extract_netlist
t2 = Time.now
top_circuit = l2n.netlist.circuit_by_name(top.name)
devices = top_circuit.each_device.count { |d| d.net_for_terminal(0) && d.net_for_terminal(1) && d.net_for_terminal(2) }
nets = top_circuit.each_net.count
File.write($timefile, "%.6f %.6f %d %d\n" % [t1 - t0, t2 - t1, devices, nets])
)";

// klayout's netlist extraction of the same file; its own clock from the
// first layer read to the extracted netlist.
void BM_ExtractRunPeer(benchmark::State& state)
{
    const std::string peer = peerFindOnPath("klayout");
    if (peer.empty()) {
        state.SkipWithError("klayout is not installed");
        return;
    }
    const std::string& file = mosFile(state.range(0));
    const std::string dir = bench::spillDir().path().toStdString();
    const std::string script = dir + "/extract.rb", timeFile = dir + "/extract_time.txt";
    std::ofstream(script) << kPeerExtract;
    const std::string a1 = "infile=" + file, a2 = "timefile=" + timeFile,
                      a3 = "threads=" + std::to_string(state.range(1));
    double read = 0, rest = 0;
    long devices = 0, nets = 0;
    for (auto _ : state) {
        if (peerRun({peer, "-b", "-r", script, "-rd", a1, "-rd", a2, "-rd", a3}) != 0) {
            state.SkipWithError("klayout failed");
            return;
        }
        double r = 0, c = 0;
        std::ifstream(timeFile) >> r >> c >> devices >> nets;
        read += r;
        rest += c;
        state.SetIterationTime(r + c);
    }
    const double n = double(std::max<int64_t>(1, state.iterations()));
    state.counters["read_s"] = read / n;
    state.counters["extract_s"] = rest / n;
    state.counters["devices"] = double(devices);
    state.counters["nets"] = double(nets);
    checkFound(state, devices);
}

// 1e6 transistors (14e6 shapes) is left out: one run takes minutes and
// gigabytes on each side.
void runSizes(benchmark::internal::Benchmark* b)
{
    for (long devices : {10000L, 100000L})
        for (int threads : {1, 8})
            b->Args({devices, threads});
}

void sizes(benchmark::internal::Benchmark* b)
{
    for (long parts : {10000L, 100000L, 1000000L})
        for (int budget : {1, 8})
            b->Args({parts, budget});
}

} // namespace

BENCHMARK(BM_Connect)->Apply(sizes)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true)
    ->UseRealTime();
BENCHMARK(BM_ConnectPeer)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond)
    ->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_SaveInterconnect)->RangeMultiplier(10)->Range(10000, 100000)->Unit(benchmark::kMillisecond)
    ->Iterations(2)->UseRealTime();

// TORVO_BENCH_ONCE set: one run of each case, as under callgrind, whose
// instruction counts do not vary between runs.
BENCHMARK(BM_ExtractRun)->Apply(runSizes)->Unit(benchmark::kMillisecond)->Apply([](auto* b) {
    BENCH_PAIRED(b);
    if (std::getenv("TORVO_BENCH_ONCE"))
        b->Repetitions(1)->Iterations(1);
});
BENCHMARK(BM_ExtractRunPeer)->Apply(runSizes)->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true)->UseManualTime();

int main(int argc, char** argv)
{
    return bench::runCheckBenchmarks(argc, argv, capture);
}
