// Device recognition on generated layouts of 1e3, 1e4 and 1e5 MOS
// transistors, with the engine's check threads at 1 and 8: saving the
// terminal layers (saveInterconnect, the baseline: the same shapes written
// once more), extractMOS with a bulk layer, and extractMOSDevice with a
// measurement list, each timed on its own in a fresh extracted view.
// Goals: ten times the devices in at most twelve times the time, and at
// least 1e4 devices a second for the recogniser on one core. Beside MOS, the
// other families at 1e3 and 1e4 devices on one thread: the resistor, MOS
// capacitor, MIM capacitor, diode and TFT recognisers on the MOS layout
// (the gate regions as bodies, regions or channels, poly, diffusion and
// well as their terminals), the bipolar recogniser on a layout of its own
// and DMOS, which has no entry function, both its classes driven as a host
// drives them on the MOS layout with the drains on a layer of their own.
// Every recognition row fails unless its last run wrote one instance with
// all its pins per generated device.
//
// MOS layout: a square grid of transistors, each a gate strip across a
// diffusion cut into source and drain, the sources on one ground net, the
// drains and gates on nets of their own, all in one well.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_CellView.h"
#include "bench_CheckMain.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Lpp.h"
#include "deviceMeasures.h"
#include "drcApi.h"
#include "drcApiDevices.h"
#include "drcApiExtract.h"
#include "drcApiResult.h"
#include "drcApiSupport.h"
#include "extractDMOSDeviceReporter.h"
#include "extractDMOSReporter.h"
#include "geom_Boolean.h"
#include "geom_EdgeLayer.h"
#include "geom_Net.h"
#include "kiv_exception.h"

namespace {

struct namedBox {
    int x1, y1, x2, y2;
    std::string net;
};

// Terminal layers by technology layer name, and the recognition layer (no
// technology layer, no nets).
struct layout {
    std::vector<const char*> names;
    std::vector<std::vector<namedBox>> terminals;
    std::vector<namedBox> recognition;
};

// devices cells of pitch 1000 on a square grid, each drawn by cell(l, x, y,
// its number), all in one well: the last terminal layer.
template <class Cell>
layout gridLayout(long devices, std::vector<const char*> names, Cell cell)
{
    const int side = int(std::ceil(std::sqrt(double(devices))));
    layout l;
    l.names = std::move(names);
    l.terminals.resize(l.names.size());
    long k = 0;
    for (int j = 0; j < side && k < devices; ++j)
        for (int i = 0; i < side && k < devices; ++i, ++k)
            cell(l, 1000 * i, 1000 * j, std::to_string(k));
    l.terminals.back().push_back({-1000, -1000, 1000 * side + 1000, 1000 * side + 1000, "sub"});
    return l;
}

// A gate strip across a diffusion cut into source and drain, the source on
// the ground net, gate and drain (on terminal layer drain) on nets of their
// own.
void transistor(layout& l, int x, int y, const std::string& tag, size_t drain)
{
    l.terminals[0].push_back({x + 200, y - 100, x + 300, y + 500, "g" + tag});
    l.terminals[1].push_back({x, y, x + 200, y + 400, "gnd"});
    l.terminals[drain].push_back({x + 300, y, x + 500, y + 400, "d" + tag});
    l.recognition.push_back({x + 200, y, x + 300, y + 400, ""});
}

layout mosLayout(long devices)
{
    return gridLayout(devices, {"poly", "diff", "well"},
                      [](layout& l, int x, int y, const std::string& tag) { transistor(l, x, y, tag, 1); });
}

// The MOS layout with the drains on metal1.
layout dmosLayout(long devices)
{
    return gridLayout(devices, {"poly", "diff", "metal1", "well"},
                      [](layout& l, int x, int y, const std::string& tag) { transistor(l, x, y, tag, 2); });
}

// Each transistor an 800 x 800 region holding an emitter square inside a
// base, and a collector bar beside the base; every terminal has corners in
// the region.
layout bipolarLayout(long devices)
{
    return gridLayout(devices, {"emitter", "base", "collector", "well"},
                      [](layout& l, int x, int y, const std::string& tag) {
                          l.terminals[0].push_back({x + 300, y + 300, x + 500, y + 500, "e" + tag});
                          l.terminals[1].push_back({x + 100, y + 100, x + 600, y + 700, "b" + tag});
                          l.terminals[2].push_back({x + 650, y + 100, x + 750, y + 700, "c" + tag});
                          l.recognition.push_back({x, y, x + 800, y + 800, ""});
                      });
}

geom_EdgeLayer* edgeLayer(short layerNum, const std::vector<namedBox>& boxes)
{
    auto* layer = new geom_EdgeLayer(layerNum, 4096, nullptr);
    std::map<std::string, geom_Net*> nets;
    int part = 0;
    for (const namedBox& b : boxes) {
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
    return layer;
}

struct session {
    explicit session(const layout& l) : top("devicelib", l.names)
    {
        geomBegin(top.cv);
        for (size_t k = 0; k < top.layers.size(); ++k)
            files.push_back(newFile(top.layers[k], l.terminals[k]));
        recognition = newFile(-1, l.recognition);
    }
    ~session()
    {
        setExtViewName("extracted");
        geomEnd();
    }
    static drcEdgeFile* newFile(short layerNum, const std::vector<namedBox>& boxes)
    {
        drcEdgeFile* file = bench::newSpillFile();
        file->store(edgeLayer(layerNum, boxes));
        return file;
    }
    // A fresh extracted view holding the terminal layers. The previous one
    // goes first, so that every iteration starts from the same heap and the
    // large sizes do not pay for the views of earlier iterations.
    void freshView()
    {
        if (run > 0)
            top.lib->dbDeleteCellView("top", ("ext" + std::to_string(run - 1)).c_str(), false, true);
        const std::string view = "ext" + std::to_string(run++);
        setExtViewName(view.c_str());
        std::vector<saveLayers> records;
        for (drcEdgeFile* file : files)
            records.push_back({file, nullptr, nullptr});
        saveInterconnect(records.data(), int(records.size()));
    }
    // The instances of master in the last extracted view that have at least
    // pins pins.
    long devices(const char* master, size_t pins) const
    {
        cdb::cellView* view = top.lib->dbFindCellViewByName("top", ("ext" + std::to_string(run - 1)).c_str());
        cdb::lpp* container = view ? view->getLpp(cdb::cellView::instLayer) : nullptr;
        if (!container)
            return 0;
        long n = 0;
        cdb::kdtree::iterator it(container->m_tree);
        while (cdb::dbObj* obj = it.next()) {
            auto* i = static_cast<cdb::inst*>(obj);
            const dbObjList<cdb::instPin>* found = i->instPins();
            if (i->cellName() && std::string(i->cellName()) == master && found && size_t(found->count()) >= pins)
                ++n;
        }
        return n;
    }
    bench::topCell top;
    // Terminal layers in the layout's order.
    std::vector<drcEdgeFile*> files;
    drcEdgeFile* recognition;
    int run = 0;
};

void reportRate(benchmark::State& state)
{
    state.counters["devices_per_s"] =
        benchmark::Counter(double(state.range(0)) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Fails the row unless the last run wrote one complete device per generated
// one.
void checkDevices(benchmark::State& state, const session& s, const char* master, size_t pins)
{
    const long found = s.devices(master, pins);
    if (found != state.range(0))
        state.SkipWithError(("found " + std::to_string(found) + " of " + std::to_string(state.range(0)) + " "
                             + master + " devices with " + std::to_string(pins) + " pins")
                                .c_str());
}

void BM_SaveTerminals(benchmark::State& state)
{
    const layout l = mosLayout(state.range(0));
    session s(l);
    geom_Boolean::setCheckThreads(int(state.range(1)));
    for (auto _ : state)
        s.freshView();
    geom_Boolean::setCheckThreads(1);
    reportRate(state);
}

void BM_ExtractMOS(benchmark::State& state)
{
    const layout l = mosLayout(state.range(0));
    session s(l);
    geom_Boolean::setCheckThreads(int(state.range(1)));
    for (auto _ : state) {
        state.PauseTiming();
        s.freshView();
        state.ResumeTiming();
        extractMOS("nch", s.recognition, s.files[0], s.files[1], s.files[2], nullptr);
    }
    geom_Boolean::setCheckThreads(1);
    reportRate(state);
    checkDevices(state, s, "nch", 4);
}

void BM_ExtractMOSDevice(benchmark::State& state)
{
    const layout l = mosLayout(state.range(0));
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
        extractMOSDevice("nch", s.recognition, terms, 3, params, 2, props, 2);
    }
    geom_Boolean::setCheckThreads(1);
    reportRate(state);
    checkDevices(state, s, "nch", 4);
}

// One recognition family: its layout, how it is run, the master it writes
// and the pins each of its devices gets on that layout.
struct family {
    layout (*make)(long devices);
    void (*recognise)(const session&);
    const char* master;
    size_t pins;
};

void BM_ExtractFamily(benchmark::State& state, family f)
{
    const layout l = f.make(state.range(0));
    session s(l);
    for (auto _ : state) {
        state.PauseTiming();
        s.freshView();
        state.ResumeTiming();
        f.recognise(s);
    }
    reportRate(state);
    checkDevices(state, s, f.master, f.pins);
}

void resistors(const session& s)
{
    extractRes("rpoly", s.recognition, s.files[1], s.files[2]);
}
void mosCapacitors(const session& s)
{
    extractMosCap("ncap", s.recognition, s.files[0], s.files[1], s.files[2]);
}
void mimCapacitors(const session& s)
{
    extractMimCap("cmim", s.recognition, s.files[0], s.files[1]);
}
void diodes(const session& s)
{
    extractDio("dpw", s.recognition, s.files[0], s.files[1], s.files[2]);
}
void thinFilmTransistors(const session& s)
{
    extractTFT("ntft", s.recognition, s.files[0], s.files[1]);
}
void bipolarTransistors(const session& s)
{
    extractBjt("npn", s.recognition, s.files[0], s.files[1], s.files[2], s.files[3]);
}

// What a host does for DMOS, as the MOS entries do for their recognisers:
// load the recognition layer and the given terminal layers, open the
// extracted view, let make(view, layers) build the recogniser, give it the
// recognition layer as its measurement reference, run the engine over the
// recognition layer and update the view. A failure leaves devices missing,
// which the row reports.
template <class Make>
void hostDMOS(const session& s, std::vector<drcEdgeFile*> terminals, Make make)
{
    constexpr const char* op = "dmosHost";
    if (!drcSessionOpen())
        return;
    QCoreApplication::processEvents();
    terminals.insert(terminals.begin(), s.recognition);
    std::vector<std::unique_ptr<geom_EdgeLayer>> layers;
    for (drcEdgeFile* file : terminals) {
        layers.push_back(std::make_unique<geom_EdgeLayer>(-1, 4096, nullptr));
        if (!drcLoadInput(file, *layers.back(), op))
            return;
    }
    cdb::cellView* view = extractRecogniser::openExtractedView(op);
    std::unique_ptr<measureLayer> recMeasure = view ? loadMeasureLayer(s.recognition, op) : nullptr;
    if (!recMeasure)
        return;
    try {
        auto recogniser = make(view, layers);
        recogniser->m_recMeasure = recMeasure.get();
        g_workspace->FeedThru(layers[0].get(), recogniser.get(), true);
    } catch (kivException* e) {
        delete e;
        return;
    }
    view->update(true);
}

using edgeLayers = std::vector<std::unique_ptr<geom_EdgeLayer>>;

void dmosTransistors(const session& s)
{
    hostDMOS(s, {s.files[0], s.files[1], s.files[2], s.files[3]}, [](cdb::cellView* view, const edgeLayers& l) {
        return std::make_unique<extractDMOSReporter>(view, l[0].get(), l[1].get(), l[2].get(), l[3].get(),
                                                     l[4].get(), "ndmos");
    });
}

// The list-driven class finds its terminals by layer number in the view.
void listedDMOSTransistors(const session& s)
{
    char g[] = "G", src[] = "S", drn[] = "D", b[] = "B";
    char* names[] = {g, src, drn, b};
    termLayers terms[4];
    for (int k = 0; k < 4; ++k)
        terms[k] = {s.files[size_t(k)], &names[k], 1};
    hostDMOS(s, {}, [&](cdb::cellView* view, const edgeLayers& l) {
        return std::make_unique<extractDMOSDeviceReporter>(view, l[0].get(), terms, 4, "ldmos");
    });
}

const family s_resistors{mosLayout, resistors, "rpoly", 3};
const family s_mosCapacitors{mosLayout, mosCapacitors, "ncap", 3};
const family s_mimCapacitors{mosLayout, mimCapacitors, "cmim", 2};
const family s_diodes{mosLayout, diodes, "dpw", 3};
const family s_tfts{mosLayout, thinFilmTransistors, "ntft", 3};
const family s_bipolars{bipolarLayout, bipolarTransistors, "npn", 4};
const family s_dmos{dmosLayout, dmosTransistors, "ndmos", 4};
const family s_listedDMOS{dmosLayout, listedDMOSTransistors, "ldmos", 4};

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
BENCHMARK_CAPTURE(BM_ExtractFamily, res, s_resistors)->Apply(familySizes)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_ExtractFamily, moscap, s_mosCapacitors)
    ->Apply(familySizes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_ExtractFamily, mimcap, s_mimCapacitors)
    ->Apply(familySizes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_ExtractFamily, dio, s_diodes)->Apply(familySizes)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_ExtractFamily, tft, s_tfts)->Apply(familySizes)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_ExtractFamily, bjt, s_bipolars)
    ->Apply(familySizes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_ExtractFamily, dmos, s_dmos)->Apply(familySizes)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_ExtractFamily, dmoslist, s_listedDMOS)
    ->Apply(familySizes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

int main(int argc, char** argv)
{
    return bench::runCheckBenchmarks(argc, argv);
}
