// extractTFT and extractTFTDevice: thin-film transistors from channel
// polygons.

#include <QCoreApplication>

#include "db_CellView.h"
#include "db_Registry.h"
#include "deviceMeasures.h"
#include "drcApi.h"
#include "drcApiDevices.h"
#include "drcApiResult.h"
#include "drcApiSupport.h"
#include "drcTermRecords.h"
#include "extractTFTDeviceReporter.h"
#include "extractTFTReporter.h"
#include "geom_Boolean.h"
#include "geom_EdgeLayer.h"

namespace {

constexpr const char* s_tft = "extractTFT";
constexpr const char* s_tftDevice = "extractTFTDevice";

void extractTFTRun(const char* deviceName, drcEdgeFile* recognition, drcEdgeFile* gate, drcEdgeFile* sourceDrain)
{
    if (!recognition || !gate || !sourceDrain) {
        db::error("%s: a layer it needs is missing (did an earlier operation fail?)\n", s_tft);
        return;
    }
    if (!drcSessionOpen())
        return;
    QCoreApplication::processEvents();
    geom_EdgeLayer recLayer(-1, 4096, nullptr), gateLayer(-1, 4096, nullptr), diffLayer(-1, 4096, nullptr);
    if (!drcLoadInput(recognition, recLayer, s_tft) || !drcLoadInput(gate, gateLayer, s_tft)
        || !drcLoadInput(sourceDrain, diffLayer, s_tft))
        return;
    cdb::cellView* view = extractRecogniser::openExtractedView(s_tft);
    if (!view)
        return;
    extractTFTReporter recogniser(view, &recLayer, &gateLayer, &diffLayer, deviceName ? deviceName : "");
    g_workspace->FeedThru(&recLayer, &recogniser, true);
    view->update(true);
}

bool termCountOk(int nTerms)
{
    if (nTerms == 2)
        return true;
    db::error("TFT device must have 2 terminal layers, %d given!\n", nTerms);
    return false;
}

void extractTFTDeviceRun(const char* deviceName, drcEdgeFile* recognition, termLayers* terms, int nTerms,
                         measureParam* params, int nParams, measureParam* instParams, int nInstParams)
{
    deviceMeasures measures;
    if (!checkMeasures(s_tftDevice, params, nParams, instParams, nInstParams, measures))
        return;
    if (!checkTermRecords(s_tftDevice, recognition, terms, nTerms, termCountOk, -1))
        return;
    if (!drcSessionOpen())
        return;
    QCoreApplication::processEvents();
    geom_EdgeLayer recLayer(-1, 4096, nullptr);
    if (!drcLoadInput(recognition, recLayer, s_tft))
        return;
    cdb::cellView* view = extractRecogniser::openExtractedView(s_tftDevice);
    if (!view)
        return;
    if (!loadMeasures(s_tftDevice, measures))
        return;
    extractTFTDeviceReporter recogniser(view, &recLayer, terms, nTerms, deviceName ? deviceName : "");
    recogniser.m_measures = measures.list.empty() ? nullptr : &measures;
    g_workspace->FeedThru(&recLayer, &recogniser, true);
    view->update(true);
}

} // namespace

void extractTFT(const char* deviceName, drcEdgeFile* recognition, drcEdgeFile* gate, drcEdgeFile* sourceDrain)
{
    drcOperation op(s_tft);
    DRC_GUARDED(0, [&]() {
        extractTFTRun(deviceName, recognition, gate, sourceDrain);
        return 0;
    });
}

void extractTFTDevice(const char* deviceName, drcEdgeFile* recognition, termLayers* terms, int nTerms,
                      measureParam* params, int nParams, measureParam* instParams, int nInstParams)
{
    drcOperation op(s_tftDevice);
    DRC_GUARDED(0, [&]() {
        extractTFTDeviceRun(deviceName, recognition, terms, nTerms, params, nParams, instParams, nInstParams);
        return 0;
    });
}
