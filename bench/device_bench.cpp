// Device recognition on generated layouts of 1e3, 1e4 and 1e5 MOS
// transistors, with the engine's check threads at 1 and 8: saving the
// terminal layers (saveInterconnect, the baseline: the same shapes written
// once more), extractMOS with a bulk layer, and extractMOSDevice with a
// measurement list, each timed on its own in a fresh extracted view.
// Goals: ten times the devices in at most twelve times the time, and at
// least 1e4 devices a second for the recogniser on one core. Beside MOS, the
// resistor, MOS capacitor, MIM capacitor, diode, TFT, bipolar and DMOS
// recognisers run on the same layout (the gate regions as bodies, regions or
// channels, poly, diffusion and well as their terminals) at 1e3 and 1e4
// devices on one thread; DMOS is driven as a host drives it, having no entry.
//
// Layout: a square grid of transistors, each a gate strip across a
// diffusion cut into source and drain, the sources on one ground net, the
// drains and gates on nets of their own, all in one well.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "db_Cell.h"
#include "db_CellView.h"
#include "db_Library.h"
#include "db_Registry.h"
#include "db_Techfile.h"
#include "db_View.h"
#include "deviceMeasures.h"
#include "drcApi.h"
#include "drcApiDevices.h"
#include "drcApiExtract.h"
#include "drcApiResult.h"
#include "extractDMOSReporter.h"
#include "geom_Boolean.h"
#include "geom_EdgeLayer.h"
#include "geom_Net.h"

namespace {

QTemporaryDir& spillDir()
{
    static QTemporaryDir dir;
    return dir;
}

void quiet(const char*) {}

struct namedBox {
    int x1, y1, x2, y2;
    std::string net;
};

// poly, diffusion pieces, well, recognition (gate regions).
struct layout {
    std::vector<namedBox> layers[4];
};

layout makeLayout(long devices)
{
    const int side = int(std::ceil(std::sqrt(double(devices))));
    layout l;
    long k = 0;
    for (int j = 0; j < side && k < devices; ++j)
        for (int i = 0; i < side && k < devices; ++i, ++k) {
            const int x = 1000 * i, y = 1000 * j;
            const std::string tag = std::to_string(k);
            l.layers[0].push_back({x + 200, y - 100, x + 300, y + 500, "g" + tag});
            l.layers[1].push_back({x, y, x + 200, y + 400, "gnd"});
            l.layers[1].push_back({x + 300, y, x + 500, y + 400, "d" + tag});
            l.layers[3].push_back({x + 200, y, x + 300, y + 400, ""});
        }
    l.layers[2].push_back({-1000, -1000, 1000 * side + 1000, 1000 * side + 1000, "sub"});
    return l;
}

struct session {
    explicit session(const layout& l)
    {
        lib = new cdb::library("devicelib");
        cdb::cell* c = lib->dbCreateCell("top");
        cdb::view* v = lib->dbCreateView("layout", maskLayout);
        cv = new cdb::cellView;
        cv->lib(lib);
        cv->setCell(c);
        cv->setView(v);
        c->addCellView(cv);
        v->addCellView(cv);
        const char* names[3] = {"poly", "diff", "well"};
        for (int k = 0; k < 3; ++k)
            layerNums[k] = lib->tech()->createLayer(names[k], "drawing", false);
        layerNums[3] = -1;
        geomBegin(cv);
        for (int k = 0; k < 4; ++k) {
            files[k] = new drcEdgeFile(uniqueName(), efPolygons);
            g_edgeFiles.push_back(files[k]);
            auto* layer = new geom_EdgeLayer(layerNums[k], 4096, nullptr);
            std::map<std::string, geom_Net*> nets;
            int part = 0;
            for (const namedBox& b : l.layers[k]) {
                layer->AddRect(b.x1, b.y1, b.x2, b.y2, part);
                if (!b.net.empty()) {
                    geom_Net*& net = nets[b.net];
                    if (!net) {
                        net = new geom_Net(int(nets.size()));
                        net->setName(b.net.c_str());
                    }
                    layer->addPartToNet(part, net);
                    net->addPart(part);
                }
                ++part;
            }
            files[k]->store(layer);
        }
    }
    ~session()
    {
        setExtViewName("extracted");
        geomEnd();
        db::deleteLib(lib);
    }
    // A fresh extracted view holding the terminal layers. The previous one
    // goes first, so that every iteration starts from the same heap and the
    // large sizes do not pay for the views of earlier iterations.
    void freshView()
    {
        if (run > 0)
            lib->dbDeleteCellView("top", ("ext" + std::to_string(run - 1)).c_str(), false, true);
        const std::string view = "ext" + std::to_string(run++);
        setExtViewName(view.c_str());
        saveLayers records[3] = {{files[0], nullptr, nullptr}, {files[1], nullptr, nullptr},
                                 {files[2], nullptr, nullptr}};
        saveInterconnect(records, 3);
    }
    cdb::library* lib;
    cdb::cellView* cv;
    short layerNums[4];
    drcEdgeFile* files[4];
    int run = 0;
};

void BM_SaveTerminals(benchmark::State& state)
{
    const layout l = makeLayout(state.range(0));
    session s(l);
    geom_Boolean::setCheckThreads(int(state.range(1)));
    for (auto _ : state)
        s.freshView();
    geom_Boolean::setCheckThreads(1);
    state.counters["devices_per_s"] =
        benchmark::Counter(double(state.range(0)) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ExtractMOS(benchmark::State& state)
{
    const layout l = makeLayout(state.range(0));
    session s(l);
    geom_Boolean::setCheckThreads(int(state.range(1)));
    for (auto _ : state) {
        state.PauseTiming();
        s.freshView();
        state.ResumeTiming();
        extractMOS("nch", s.files[3], s.files[0], s.files[1], s.files[2], nullptr);
    }
    geom_Boolean::setCheckThreads(1);
    state.counters["devices_per_s"] =
        benchmark::Counter(double(state.range(0)) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ExtractMOSDevice(benchmark::State& state)
{
    const layout l = makeLayout(state.range(0));
    session s(l);
    geom_Boolean::setCheckThreads(int(state.range(1)));
    char g[] = "G", src[] = "S", drn[] = "D", b[] = "B";
    char* gateNames[] = {g};
    char* sdNames[] = {src, drn};
    char* bulkNames[] = {b};
    termLayers terms[] = {{s.files[0], gateNames, 1}, {s.files[1], sdNames, 2}, {s.files[2], bulkNames, 1}};
    measureParam params[] = {{"area", "area", nullptr, 0, false, nullptr},
                             {"bends", "bends", nullptr, 0, false, nullptr}};
    measureParam props[] = {{"sdcount", "count", s.files[1], 0, true, nullptr},
                            {"gateedge", "coincident", s.files[0], 0, true, nullptr}};
    for (auto _ : state) {
        state.PauseTiming();
        s.freshView();
        state.ResumeTiming();
        extractMOSDevice("nch", s.files[3], terms, 3, params, 2, props, 2);
    }
    geom_Boolean::setCheckThreads(1);
    state.counters["devices_per_s"] =
        benchmark::Counter(double(state.range(0)) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// One family's fixed-layer entry over the layout, in a fresh view each time.
void BM_ExtractFamily(benchmark::State& state, void (*recognise)(const session&))
{
    const layout l = makeLayout(state.range(0));
    session s(l);
    for (auto _ : state) {
        state.PauseTiming();
        s.freshView();
        state.ResumeTiming();
        recognise(s);
    }
    state.counters["devices_per_s"] =
        benchmark::Counter(double(state.range(0)) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void resistors(const session& s)
{
    extractRes("rpoly", s.files[3], s.files[1], s.files[2]);
}
void mosCapacitors(const session& s)
{
    extractMosCap("ncap", s.files[3], s.files[0], s.files[1], s.files[2]);
}
void mimCapacitors(const session& s)
{
    extractMimCap("cmim", s.files[3], s.files[0], s.files[1]);
}
void diodes(const session& s)
{
    extractDio("dpw", s.files[3], s.files[0], s.files[1], s.files[2]);
}
void thinFilmTransistors(const session& s)
{
    extractTFT("tft", s.files[3], s.files[0], s.files[1]);
}
void bipolars(const session& s)
{
    extractBjt("npn", s.files[3], s.files[0], s.files[1], s.files[1], s.files[2]);
}
// What a host does for DMOS, source and drain both on the diffusion.
void dmos(const session& s)
{
    geom_EdgeLayer layers[4] = {{-1, 4096, nullptr}, {-1, 4096, nullptr}, {-1, 4096, nullptr}, {-1, 4096, nullptr}};
    for (int k = 0; k < 4; ++k)
        if (!drcLoadInput(s.files[k], layers[k], "dmos"))
            return;
    cdb::cellView* view = extractRecogniser::openExtractedView("dmos");
    std::unique_ptr<measureLayer> recMeasure = loadMeasureLayer(s.files[3], "dmos");
    if (!view || !recMeasure)
        return;
    extractDMOSReporter recogniser(view, &layers[3], &layers[0], &layers[1], &layers[1], &layers[2], "ndmos");
    recogniser.m_recMeasure = recMeasure.get();
    g_workspace->FeedThru(&layers[3], &recogniser, true);
    view->update(true);
}

void familySizes(benchmark::internal::Benchmark* b)
{
    for (long devices : {1000L, 10000L})
        b->Args({devices});
}

void sizes(benchmark::internal::Benchmark* b)
{
    for (long devices : {1000L, 10000L, 100000L})
        for (int threads : {1, 8})
            b->Args({devices, threads});
}

} // namespace

BENCHMARK(BM_SaveTerminals)->Apply(sizes)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_ExtractMOS)->Apply(sizes)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_ExtractMOSDevice)->Apply(sizes)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    db registry;
    db::setLog(&quiet);
    db::setLogNoPrompt(&quiet);
    qputenv("TORVO_DRC_WORK_DIR", QFile::encodeName(spillDir().path()));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
BENCHMARK_CAPTURE(BM_ExtractFamily, res, resistors)->Apply(familySizes)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_ExtractFamily, moscap, mosCapacitors)
    ->Apply(familySizes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_ExtractFamily, mimcap, mimCapacitors)
    ->Apply(familySizes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_ExtractFamily, dio, diodes)->Apply(familySizes)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_ExtractFamily, tft, thinFilmTransistors)
    ->Apply(familySizes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_ExtractFamily, bjt, bipolars)->Apply(familySizes)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_ExtractFamily, dmos, dmos)->Apply(familySizes)->Unit(benchmark::kMillisecond)->Iterations(2);
