// extractMimCap and extractMimCapDevice: MIM capacitors from capacitor regions.

#include "drcApiDevices.h"
#include "extractEntry.h"
#include "extractMimCapDeviceReporter.h"

namespace {

constexpr const char* s_op = "extractMimCap";
constexpr const char* s_opDevice = "extractMimCapDevice";

const extractListFamily s_family = {s_opDevice, s_op, "MimCap device must have 2 terminal layers, %d given!\n", 2, 2,
                                    -1};

void extractMimCapRun(const char* deviceName, drcEdgeFile* recognition, drcEdgeFile* plus, drcEdgeFile* minus)
{
    if (!recognition || !plus || !minus) {
        extractMissingLayer(s_op);
        return;
    }
    extractFixedEntry entry;
    if (!entry.start(s_op, s_op, {recognition, plus, minus}))
        return;
    extractMimCapReporter recogniser(entry.view(), entry.layer(0), entry.layer(1), entry.layer(2),
                                     deviceName ? deviceName : "");
    entry.run(recogniser);
}

} // namespace

void extractMimCap(const char* deviceName, drcEdgeFile* recognition, drcEdgeFile* plus, drcEdgeFile* minus)
{
    drcOperation op(s_op);
    DRC_GUARDED(0, [&]() {
        extractMimCapRun(deviceName, recognition, plus, minus);
        return 0;
    });
}

void extractMimCapDevice(const char* deviceName, drcEdgeFile* recognition, termLayers* terms, int nTerms,
                         measureParam* params, int nParams, measureParam* params2, int nParams2)
{
    drcOperation op(s_opDevice);
    DRC_GUARDED(0, [&]() {
        extractRunListEntry<extractMimCapDeviceReporter>(s_family, deviceName, recognition, terms, nTerms, params,
                                                         nParams, params2, nParams2);
        return 0;
    });
}
