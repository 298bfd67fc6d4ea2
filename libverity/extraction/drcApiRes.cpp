// extractRes and extractResDevice: resistors from body polygons.

#include "drcApiDevices.h"
#include "extractEntry.h"
#include "extractResDeviceReporter.h"

namespace {

constexpr const char* s_res = "extractRes";
constexpr const char* s_resDevice = "extractResDevice";

const extractListFamily s_resFamily = {s_resDevice, s_res, "RES device must have 1 or 2 terminal layers, %d given!\n",
                                       1, 2, 1};

void extractResRun(const char* deviceName, drcEdgeFile* recognition, drcEdgeFile* terminals, drcEdgeFile* bulk)
{
    if (!recognition || !terminals) {
        extractMissingLayer(s_res);
        return;
    }
    extractFixedEntry entry;
    if (!entry.start(s_res, s_res, {recognition, terminals, bulk}))
        return;
    extractResReporter recogniser(entry.view(), entry.layer(0), entry.layer(1), bulk ? entry.layer(2) : nullptr,
                                  deviceName ? deviceName : "");
    entry.run(recogniser);
}

} // namespace

void extractRes(const char* deviceName, drcEdgeFile* recognition, drcEdgeFile* terminals, drcEdgeFile* bulk)
{
    drcOperation op(s_res);
    DRC_GUARDED(0, [&]() {
        extractResRun(deviceName, recognition, terminals, bulk);
        return 0;
    });
}

void extractResDevice(const char* deviceName, drcEdgeFile* recognition, termLayers* terms, int nTerms,
                      measureParam* params, int nParams, measureParam* params2, int nParams2)
{
    drcOperation op(s_resDevice);
    DRC_GUARDED(0, [&]() {
        extractRunListEntry<extractResDeviceReporter>(s_resFamily, deviceName, recognition, terms, nTerms, params,
                                                      nParams, params2, nParams2);
        return 0;
    });
}
