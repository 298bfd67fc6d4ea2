// extractMOS and extractMOSDevice: MOS transistors from gate regions.

#include <QCoreApplication>

#include <memory>

#include "db_CellView.h"
#include "db_Registry.h"
#include "deviceMeasures.h"
#include "drcApi.h"
#include "drcApiDevices.h"
#include "drcApiResult.h"
#include "drcApiSupport.h"
#include "extractEntry.h"
#include "extractMOSDeviceReporter.h"
#include "extractMOSReporter.h"
#include "geom_Boolean.h"
#include "geom_EdgeLayer.h"

namespace {

// Both entry points load the recognition layer, open the extracted view, build merged measure
// layers and feed the recognition layer through a recogniser that writes to that view. extractMOS
// takes its gate, diffusion, bulk and iso layers as fixed arguments, and extractMOSDevice takes a
// terminal list plus measure parameters. Input is checked and loaded before the view is opened,
// and the recogniser must have its measure pointers set before FeedThru starts. The view is
// updated once, after the feed.
constexpr const char* s_mos = "extractMOS";
constexpr const char* s_mosDevice = "extractMOSDevice";

std::unique_ptr<geom_EdgeLayer> newMosLayer()
{
    return std::make_unique<geom_EdgeLayer>(-1, 4096, nullptr);
}

// Recognition, gate and diffusion are required; bulk and iso may be null, and each then keeps an
// empty layer and a null measure pointer.
void extractMOSRun(const char* deviceName, drcEdgeFile* recognition, drcEdgeFile* gate, drcEdgeFile* diffusion,
                   drcEdgeFile* bulk, drcEdgeFile* iso)
{
    if (!recognition || !gate || !diffusion) {
        db::error("%s: a layer it needs is missing (did an earlier operation fail?)\n", s_mos);
        return;
    }
    if (!drcSessionOpen())
        return;
    QCoreApplication::processEvents();
    // Edge layers stand also for the optional slots not given: their numbers
    // stay -1.
    auto recLayer = newMosLayer(), gateLayer = newMosLayer(), diffLayer = newMosLayer(), bulkLayer = newMosLayer(),
         isoLayer = newMosLayer();
    // The chain stops at the first layer that fails to load, and an optional layer is read only
    // when it was given. A failure here returns before the extracted view is opened.
    if (!drcLoadInput(recognition, *recLayer, s_mos) || !drcLoadInput(gate, *gateLayer, s_mos)
        || !drcLoadInput(diffusion, *diffLayer, s_mos) || (bulk && !drcLoadInput(bulk, *bulkLayer, s_mos))
        || (iso && !drcLoadInput(iso, *isoLayer, s_mos)))
        return;
    cdb::cellView* view = extractRecogniser::openExtractedView(s_mos);
    if (!view)
        return;
    // The measured layers are merged from the layers just loaded: their
    // files are not read again.
    std::unique_ptr<measureLayer> recMeasure = mergedMeasureLayer(*recLayer);
    extractMOSReporter recogniser(view, recLayer.get(), gateLayer.get(), diffLayer.get(), bulkLayer.get(),
                                  isoLayer.get(), deviceName ? deviceName : "");
    // Declared outside the ifs because the recogniser gets only raw pointers: the measure layers
    // must still exist while FeedThru runs.
    std::unique_ptr<measureLayer> bulkMeasure, isoMeasure;
    if (bulk)
        bulkMeasure = mergedMeasureLayer(*bulkLayer);
    if (iso)
        isoMeasure = mergedMeasureLayer(*isoLayer);
    recogniser.m_recMeasure = recMeasure.get();
    recogniser.m_bulkMeasure = bulkMeasure.get();
    recogniser.m_isoMeasure = isoMeasure.get();
    g_workspace->FeedThru(recLayer.get(), &recogniser, true);
    view->update(true);
}

// Accepts 2 or 3 terminal layers; when there is a third, extractMOSDeviceRun uses terms[2] as the
// bulk.
const extractListFamily s_mosFamily = {s_mosDevice, s_mos, "MOS device must have 2 or 3 terminal layers, %d given!\n",
                                       2, 3, 2};

// The parameter lists and then the layer records are checked first, so bad arguments end the run
// before the session is looked at or a layer is read.
void extractMOSDeviceRun(const char* deviceName, drcEdgeFile* recognition, termLayers* terms, int nTerms,
                         measureParam* params, int nParams, measureParam* instParams, int nInstParams)
{
    deviceMeasures measures;
    if (!checkMeasures(s_mosDevice, params, nParams, instParams, nInstParams, measures))
        return;
    if (!extractCheckRecords(s_mosFamily, recognition, terms, nTerms))
        return;
    if (!drcSessionOpen())
        return;
    QCoreApplication::processEvents();
    geom_EdgeLayer recLayer(-1, 4096, nullptr);
    if (!drcLoadInput(recognition, recLayer, s_mos))
        return;
    cdb::cellView* view = extractRecogniser::openExtractedView(s_mosDevice);
    if (!view)
        return;
    std::unique_ptr<measureLayer> recMeasure = mergedMeasureLayer(recLayer);
    // Fills the measures that checkMeasures accepted above; on failure the run ends before a
    // recogniser exists, so no device is extracted.
    if (!loadMeasures(s_mosDevice, measures))
        return;
    extractMOSDeviceReporter recogniser(view, &recLayer, terms, nTerms, deviceName ? deviceName : "");
    // A null pointer tells the recogniser that no measures were asked for.
    recogniser.m_measures = measures.list.empty() ? nullptr : &measures;
    recogniser.m_recMeasure = recMeasure.get();
    std::unique_ptr<measureLayer> bulkMeasure;
    // With two terminals the bulk pointer is left unset. With three, a bulk layer that cannot be
    // loaded ends the run before the feed, rather than extracting devices without it.
    if (nTerms == 3) {
        bulkMeasure = loadMeasureLayer(terms[2].layer, s_mosDevice);
        if (!bulkMeasure)
            return;
        recogniser.m_bulkMeasure = bulkMeasure.get();
    }
    g_workspace->FeedThru(&recLayer, &recogniser, true);
    view->update(true);
}

} // namespace

void extractMOS(const char* deviceName, drcEdgeFile* recognition, drcEdgeFile* gate, drcEdgeFile* diffusion,
                drcEdgeFile* bulk, drcEdgeFile* iso)
{
    drcOperation op(s_mos);
    DRC_GUARDED(0, [&]() {
        extractMOSRun(deviceName, recognition, gate, diffusion, bulk, iso);
        return 0;
    });
}

void extractMOSDevice(const char* deviceName, drcEdgeFile* recognition, termLayers* terms, int nTerms,
                      measureParam* params, int nParams, measureParam* instParams, int nInstParams)
{
    drcOperation op(s_mosDevice);
    DRC_GUARDED(0, [&]() {
        extractMOSDeviceRun(deviceName, recognition, terms, nTerms, params, nParams, instParams, nInstParams);
        return 0;
    });
}
