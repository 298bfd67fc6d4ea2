// extractDevice: devices of any kind from a recognition layer, terminal
// layer records and measurement lists.

#include <QCoreApplication>

#include <memory>

#include "db_CellView.h"
#include "db_Registry.h"
#include "deviceMeasures.h"
#include "drcApi.h"
#include "drcApiDevices.h"
#include "drcApiResult.h"
#include "drcApiSupport.h"
#include "extractDeviceReporter.h"
#include "geom_Boolean.h"
#include "geom_EdgeLayer.h"

namespace {

constexpr const char* s_deviceOp = "extractDevice";

// Runs the cheap argument checks first, so a bad call returns before a layer is loaded or the
// extracted view is opened.
void extractDeviceRun(const char* deviceName, drcEdgeFile* recognition, termLayers* terms, int nTerms,
                      measureParam* params, int nParams, measureParam* instParams, int nInstParams)
{
    if (!recognition) {
        db::error("%s: a layer it needs is missing (did an earlier operation fail?)\n", s_deviceOp);
        return;
    }
    // A count without an array is reported as layer 1 missing; the loop below would otherwise read
    // through the null pointer.
    if (nTerms > 0 && !terms) {
        db::error("%s: terminal layer %d is missing (did an earlier operation fail?)\n", s_deviceOp, 1);
        return;
    }
    for (int i = 0; i < nTerms; ++i) {
        if (!terms[i].layer) {
            db::error("%s: terminal layer %d is missing (did an earlier operation fail?)\n", s_deviceOp, i + 1);
            return;
        }
    }
    // Declared before the recogniser, which is given a pointer into this list, and so destroyed
    // after it. The list must not grow once that pointer is taken.
    deviceMeasures measures;
    if (!checkMeasures(s_deviceOp, params, nParams, instParams, nInstParams, measures))
        return;
    if (!drcSessionOpen())
        return;
    QCoreApplication::processEvents();
    geom_EdgeLayer layer(-1, 4096, nullptr);
    if (!drcLoadInput(recognition, layer, s_deviceOp))
        return;
    cdb::cellView* view = extractRecogniser::openExtractedView(s_deviceOp);
    // The measurement layers are loaded only when the view could be opened.
    if (!view || !loadMeasures(s_deviceOp, measures))
        return;
    // A null device name is passed on as an empty string.
    extractDeviceReporter recogniser(view, &layer, terms, nTerms, deviceName ? deviceName : "",
                                     measures.list.data(), int(measures.list.size()));
    // Feeds the recognition polygons to the recogniser, which does the work on the view; the
    // update has to wait until this is done.
    g_workspace->FeedThru(&layer, &recogniser, true);
    view->update(true);
}

} // namespace

void extractDevice(const char* deviceName, drcEdgeFile* recognition, termLayers* terms, int nTerms,
                   measureParam* params, int nParams, measureParam* instParams, int nInstParams)
{
    drcOperation op(s_deviceOp);
    DRC_GUARDED(0, [&]() {
        extractDeviceRun(deviceName, recognition, terms, nTerms, params, nParams, instParams, nInstParams);
        return 0;
    });
}
