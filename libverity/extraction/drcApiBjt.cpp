// extractBjt and extractBjtDevice: bipolar transistors from recognition
// polygons.

#include <QCoreApplication>

#include <memory>

#include "db_CellView.h"
#include "db_Registry.h"
#include "deviceMeasures.h"
#include "drcApi.h"
#include "drcApiDevices.h"
#include "drcApiResult.h"
#include "drcApiSupport.h"
#include "drcTermRecords.h"
#include "extractBjtDeviceReporter.h"
#include "extractBjtReporter.h"
#include "geom_Boolean.h"
#include "geom_EdgeLayer.h"

namespace {

constexpr const char* s_bjt = "extractBjt";
constexpr const char* s_bjtDevice = "extractBjtDevice";

void extractBjtRun(const char* deviceName, drcEdgeFile* recognition, drcEdgeFile* emitter, drcEdgeFile* base,
                   drcEdgeFile* collector, drcEdgeFile* bulk)
{
    if (!recognition || !emitter || !base || !collector) {
        db::error("%s: a layer it needs is missing (did an earlier operation fail?)\n", s_bjt);
        return;
    }
    if (!drcSessionOpen())
        return;
    QCoreApplication::processEvents();
    geom_EdgeLayer recLayer(-1, 4096, nullptr), emitLayer(-1, 4096, nullptr), baseLayer(-1, 4096, nullptr),
        collLayer(-1, 4096, nullptr), bulkLayer(-1, 4096, nullptr);
    if (!drcLoadInput(recognition, recLayer, s_bjt) || !drcLoadInput(emitter, emitLayer, s_bjt)
        || !drcLoadInput(base, baseLayer, s_bjt) || !drcLoadInput(collector, collLayer, s_bjt)
        || (bulk && !drcLoadInput(bulk, bulkLayer, s_bjt)))
        return;
    cdb::cellView* view = extractRecogniser::openExtractedView(s_bjt);
    if (!view)
        return;
    extractBjtReporter recogniser(view, &recLayer, &emitLayer, &baseLayer, &collLayer, bulk ? &bulkLayer : nullptr,
                                  deviceName ? deviceName : "");
    g_workspace->FeedThru(&recLayer, &recogniser, true);
    view->update(true);
}

bool termCountOk(int nTerms)
{
    if (nTerms == 3 || nTerms == 4)
        return true;
    db::error("BJT device must have 3 or 4 terminal layers, %d given!\n", nTerms);
    return false;
}

void extractBjtDeviceRun(const char* deviceName, drcEdgeFile* recognition, termLayers* terms, int nTerms,
                         measureParam* params, int nParams, measureParam* instParams, int nInstParams)
{
    deviceMeasures measures;
    if (!checkMeasures(s_bjtDevice, params, nParams, instParams, nInstParams, measures))
        return;
    if (!checkTermRecords(s_bjtDevice, recognition, terms, nTerms, termCountOk, 3))
        return;
    if (!drcSessionOpen())
        return;
    QCoreApplication::processEvents();
    geom_EdgeLayer recLayer(-1, 4096, nullptr);
    if (!drcLoadInput(recognition, recLayer, s_bjt))
        return;
    cdb::cellView* view = extractRecogniser::openExtractedView(s_bjtDevice);
    if (!view)
        return;
    if (!loadMeasures(s_bjtDevice, measures))
        return;
    extractBjtDeviceReporter recogniser(view, &recLayer, terms, nTerms, deviceName ? deviceName : "");
    recogniser.m_measures = measures.list.empty() ? nullptr : &measures;
    g_workspace->FeedThru(&recLayer, &recogniser, true);
    view->update(true);
}

} // namespace

void extractBjt(const char* deviceName, drcEdgeFile* recognition, drcEdgeFile* emitter, drcEdgeFile* base,
                drcEdgeFile* collector, drcEdgeFile* bulk)
{
    drcOperation op(s_bjt);
    DRC_GUARDED(0, [&]() {
        extractBjtRun(deviceName, recognition, emitter, base, collector, bulk);
        return 0;
    });
}

void extractBjtDevice(const char* deviceName, drcEdgeFile* recognition, termLayers* terms, int nTerms,
                      measureParam* params, int nParams, measureParam* instParams, int nInstParams)
{
    drcOperation op(s_bjtDevice);
    DRC_GUARDED(0, [&]() {
        extractBjtDeviceRun(deviceName, recognition, terms, nTerms, params, nParams, instParams, nInstParams);
        return 0;
    });
}
