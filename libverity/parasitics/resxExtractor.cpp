/*
 * Keeps the setup of resistance extraction in one process-wide extractor and offers it through
 * plain functions that forward to it. Conductors have to be declared first, because vias and
 * devices are checked against the conductors already in the list. Values the caller leaves
 * negative are looked up in the technology of the open session. The specs point to edge files
 * owned by the session, so they are dropped when it ends, while the extracted results stay for
 * later queries.
 */
#include "resxExtractor.h"

#include <cstring>

#include "db_CellView.h"
#include "db_Library.h"
#include "db_Registry.h"
#include "db_Techfile.h"
#include "drcApi.h"
#include "kiv_exception.h"
#include "resApi.h"

namespace resx {

namespace {

// Not owned: set() just stores the pointer, so whoever sets a hook must replace it or set null
// before destroying it.
progressHook* g_progressHook = nullptr;

// False once the extractor of get() has been destroyed at exit.
bool s_alive = false;

// The destructor clears the flag and deliberately leaves the extractor undeleted.
struct holder {
    extractor* e;
    ~holder() { s_alive = false; }
};

enum class layerValue { resistance, areaCap, edgeCap };

double valueOf(const cdb::techFile* tech, short layer, layerValue which)
{
    switch (which) {
    case layerValue::resistance:
        return tech->getLayerResistance(layer);
    case layerValue::areaCap:
        return tech->getLayerAreaCap(layer);
    case layerValue::edgeCap:
        return tech->getLayerEdgeCap(layer);
    }
    return 0.0;
}

// A defined layer slot's name, or empty.
std::string techName(cdb::techFile* tech, short layer)
{
    // The range is tested first, since the number is then used to index the layer table.
    if (!cdb::techFile::inRange(layer) || !tech->layerTable(layer).m_defined)
        return std::string();
    const char* name = tech->getLayerName(layer, false);
    if (!name || !*name)
        return std::string();
    return name;
}

// The technology's value of a layer: its own when above 0, else that of the
// same-named drawing, net or pin layer. A slot without a name answers with
// its own stored value. Numbers beyond the table give 0 and no name.
double techLookup(cdb::techFile* tech, short layer, layerValue which, std::string* name)
{
    // Cleared before any return, so an empty name reliably tells the caller to make up its own.
    if (name)
        name->clear();
    if (!tech || layer < 0 || layer > 4095)
        return 0.0;
    std::string own = techName(tech, layer);
    if (own.empty())
        return valueOf(tech, layer, which);
    if (name)
        *name = own;
    // A value of 0 or less counts as not set. If a "net" layer stores 0 and the "drawing" layer of
    // the same name stores 0.07, the result is 0.07; drawing is asked before net, and net before
    // pin.
    double v = valueOf(tech, layer, which);
    if (v > 0.0)
        return v;
    for (const char* purpose : {"drawing", "net", "pin"}) {
        short other = tech->getLayerNum(own.c_str(), purpose, false);
        if (other < 0)
            continue;
        double w = valueOf(tech, other, which);
        if (w > 0.0)
            return w;
    }
    return 0.0;
}

// The session is open while it has its engine: the cell view pointer
// outlives geomEnd.
bool sessionOpen()
{
    return g_cv && g_workspace;
}

cdb::techFile* sessionTech()
{
    if (!sessionOpen() || !g_cv->lib())
        return nullptr;
    return g_cv->lib()->tech();
}

} // namespace

progressHook::~progressHook() = default;

void progressHook::set(progressHook* hook)
{
    g_progressHook = hook;
}

progressHook* progressHook::get()
{
    return g_progressHook;
}

extractor& extractor::get()
{
    // The initializer runs on the first call only, and that is also where s_alive becomes true.
    // Until then forgetSessionLayers() has nothing to clear.
    static holder h{[] {
        s_alive = true;
        return new extractor;
    }()};
    // The object itself is kept alive to the very end: edge files may be
    // released by other statics' destructors after this holder's.
    return *h.e;
}

// Goes back to the initial state, results and field-solver settings included, so resFieldSolve()
// values have to be given again afterwards.
void extractor::reset()
{
    conductors.clear();
    vias.clear();
    devices.clear();
    instPins.clear();
    unroutedPins.clear();
    polygons.clear();
    subnodes.clear();
    nets.clear();
    extracted = false;
    netFilter.clear();
    fieldCells = 200000;
    fieldResolution = 8.0;
}

// Clears just the four lists that hold edge file pointers. Polygons, nets and the extracted flag
// stay, which lets queries go on after the session; a new extraction needs its layers declared
// again.
void extractor::dropSpecs()
{
    conductors.clear();
    vias.clear();
    devices.clear();
    instPins.clear();
}

// Compares pointers, not layer numbers: two edge files of the same layer are different conductors.
// Gives the index in conductors, or -1.
int extractor::conductorOf(const drcEdgeFile* layer) const
{
    for (size_t i = 0; i < conductors.size(); ++i)
        if (conductors[i].layer == layer)
            return int(i);
    return -1;
}

bool extractor::addConductor(drcEdgeFile* layer, double sheetOhms, const char* textLayer, const char* textPurpose,
                             double areaCap, double edgeCap)
{
    if (!layer) {
        db::error("resConductor: the layer is missing (did an earlier operation fail?)\n");
        return false;
    }
    // The first declaration stays as it was; conductorOf() could never reach a second entry for
    // the same layer.
    if (conductorOf(layer) >= 0) {
        db::warnNoPrompt("resConductor: layer given twice, ignored\n");
        return false;
    }
    conductorSpec spec;
    spec.layer = layer;
    const bool session = sessionOpen();
    cdb::techFile* tech = sessionTech();
    std::string techLayerName;
    short num = session ? layer->layerNum() : short(-1);
    // Looked up even when the caller gives a resistance, because the same call supplies the
    // layer's name.
    double looked = session ? techLookup(tech, num, layerValue::resistance, &techLayerName) : 0.0;
    // A negative argument asks for the technology's value, while an explicit 0 is kept: -1 with
    // 0.07 in the tech file gives 0.07, and 0 stays 0 and draws the warning below.
    spec.sheetRes = sheetOhms >= 0.0 ? sheetOhms : looked;
    // The number is the position the spec is about to take, so an unnamed first conductor is
    // "conductor0".
    spec.name = techLayerName.empty() ? "conductor" + std::to_string(conductors.size()) : techLayerName;
    // Only a warning: the conductor is still added. The negated test also catches a value that is
    // not a number.
    if (!(spec.sheetRes > 0.0))
        db::warnNoPrompt("resConductor: no sheet resistance for %s; give one, or set it in the tech file\n",
                         spec.name.c_str());
    if (textLayer && *textLayer) {
        spec.textLayer = textLayer;
        spec.textPurpose = textPurpose && *textPurpose ? textPurpose : "drawing";
    }
    if (session) {
        spec.areaCap = areaCap >= 0.0 ? areaCap : techLookup(tech, num, layerValue::areaCap, nullptr);
        spec.edgeCap = edgeCap >= 0.0 ? edgeCap : techLookup(tech, num, layerValue::edgeCap, nullptr);
    }
    conductors.push_back(std::move(spec));
    return true;
}

bool extractor::addVia(drcEdgeFile* cuts, drcEdgeFile* layerA, drcEdgeFile* layerB, double ohmsPerCut)
{
    if (!cuts || !layerA || !layerB) {
        db::error("resVia: a layer it needs is missing (did an earlier operation fail?)\n");
        return false;
    }
    // One of the two layers is enough, so cuts may also lead to a layer that is not extracted.
    if (conductorOf(layerA) < 0 && conductorOf(layerB) < 0) {
        db::error("resVia: neither layer the cuts join is a resConductor\n");
        return false;
    }
    viaSpec spec;
    spec.cut = cuts;
    spec.layerA = layerA;
    spec.layerB = layerB;
    std::string techLayerName;
    double looked = 0.0;
    if (sessionOpen())
        looked = techLookup(sessionTech(), cuts->layerNum(), layerValue::resistance, &techLayerName);
    // Same rule as for the sheet resistance: negative means the technology's value, and 0 is kept
    // but warned about.
    spec.ohmsPerCut = ohmsPerCut >= 0.0 ? ohmsPerCut : looked;
    spec.name = techLayerName.empty() ? "via" + std::to_string(vias.size()) : techLayerName;
    if (!(spec.ohmsPerCut > 0.0))
        db::warnNoPrompt("resVia: no resistance per cut for %s; give one, or set it in the tech file\n",
                         spec.name.c_str());
    vias.push_back(std::move(spec));
    return true;
}

bool extractor::addDevice(drcEdgeFile* conductor, drcEdgeFile* deviceLayer)
{
    if (!conductor || !deviceLayer) {
        db::error("resDevice: a layer it needs is missing (did an earlier operation fail?)\n");
        return false;
    }
    // Only the conductor has to be declared; the device layer is taken as given.
    if (conductorOf(conductor) < 0) {
        db::error("resDevice: the first layer is not a resConductor\n");
        return false;
    }
    devices.push_back({conductor, deviceLayer});
    return true;
}

bool extractor::addInstPins(drcEdgeFile* layer, const char* purpose)
{
    if (!layer) {
        db::error("resInstPins: the layer is missing (did an earlier operation fail?)\n");
        return false;
    }
    // The layer is not compared with the declared conductors here. A null or empty purpose becomes
    // "pin".
    instPins.push_back({layer, purpose && *purpose ? purpose : "pin"});
    return true;
}

// Reuses the drawing layer of this name and creates it in the technology only when the lookup
// fails.
short extractor::outputLayer(cdb::techFile* tech, const char* name)
{
    short layer = tech->getLayerNum(name, "drawing", false);
    if (layer < 0)
        layer = tech->createLayer(name, "drawing", false);
    return layer;
}

void forgetSessionLayers()
{
    // Without this test a call before first use would build an extractor just to empty it, and a
    // call during exit would reach for the holder after its destruction.
    if (s_alive)
        extractor::get().dropSpecs();
}

} // namespace resx

void resReset()
{
    resx::extractor::get().reset();
}

bool resConductor(drcEdgeFile* layer, double sheetOhms, const char* textLayer, const char* textPurpose,
                  double areaCap, double edgeCap)
{
    return resx::extractor::get().addConductor(layer, sheetOhms, textLayer, textPurpose, areaCap, edgeCap);
}

bool resVia(drcEdgeFile* cuts, drcEdgeFile* layerA, drcEdgeFile* layerB, double ohmsPerCut)
{
    return resx::extractor::get().addVia(cuts, layerA, layerB, ohmsPerCut);
}

void resDevice(drcEdgeFile* conductor, drcEdgeFile* deviceLayer)
{
    // The result is dropped, so a refused device shows only in the error message.
    resx::extractor::get().addDevice(conductor, deviceLayer);
}

bool resInstPins(drcEdgeFile* conductor, const char* purpose)
{
    return resx::extractor::get().addInstPins(conductor, purpose);
}

void resFieldSolve(int cells, double resolution)
{
    resx::extractor& e = resx::extractor::get();
    e.fieldCells = cells;
    e.fieldResolution = resolution;
}

// Turns exceptions into an error message and -1, so that neither kind handled here reaches the
// rule deck.
int resExtract(const char* net, bool write, bool reduce, bool verbose)
{
    try {
        // kivException is thrown as a pointer, so its handler must delete it, and only after
        // what() has been printed.
        return resx::extractor::get().run(g_cv, net, write, reduce, verbose);
    } catch (kivException* e) {
        db::error("%s", e->what());
        delete e;
    } catch (const std::exception& e) {
        db::error("resExtract: system exception: %s\n", e.what());
    }
    return -1;
}

double resPinResistance(const char* net, const char* pinA, const char* pinB)
{
    return resx::extractor::get().pinResistance(net, pinA, pinB);
}

double resPointResistance(const char* net, double x1, double y1, double x2, double y2)
{
    // User units become database units: with 1000 units per user unit, 2.5 is passed on as 2500.
    // Without an open session the scale stays 1 and the coordinates go through unchanged.
    double scale = 1.0;
    if (g_cv && g_workspace && g_cv->lib())
        scale = g_cv->lib()->m_dbuPerUU;
    return resx::extractor::get().pointResistance(net, x1 * scale, y1 * scale, x2 * scale, y2 * scale);
}

double resNetCapacitance(const char* net)
{
    return resx::extractor::get().netCapacitance(net);
}
