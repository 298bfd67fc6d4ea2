// extractMosCap and extractMosCapDevice: MOS capacitors from capacitor regions: gate, source/drain and optional bulk layers.

#include "drcApiDevices.h"
#include "extractMosCapDeviceReporter.h"
#include "extractEntry.h"

namespace {

constexpr const char* s_op = "extractMosCap";
constexpr const char* s_opDevice = "extractMosCapDevice";

const extractListFamily s_family = {s_opDevice, s_op, "MosCap device must have 2 or 3 terminal layers, %d given!\n", 2, 3, 2};

void extractMosCapRun(const char* deviceName, drcEdgeFile* recognition, drcEdgeFile* gate, drcEdgeFile* diffusion,
                  drcEdgeFile* bulk)
{
    if (!recognition || !gate || !diffusion) {
        extractMissingLayer(s_op);
        return;
    }
    extractFixedEntry entry;
    if (!entry.start(s_op, s_op, {recognition, gate, diffusion, bulk}))
        return;
    extractMosCapReporter recogniser(entry.view(), entry.layer(0), entry.layer(1), entry.layer(2),
                                 bulk ? entry.layer(3) : nullptr, deviceName ? deviceName : "");
    entry.run(recogniser);
}

} // namespace

void extractMosCap(const char* deviceName, drcEdgeFile* recognition, drcEdgeFile* gate, drcEdgeFile* diffusion,
                drcEdgeFile* bulk)
{
    drcOperation op(s_op);
    DRC_GUARDED(0, [&]() {
        extractMosCapRun(deviceName, recognition, gate, diffusion, bulk);
        return 0;
    });
}

void extractMosCapDevice(const char* deviceName, drcEdgeFile* recognition, termLayers* terms, int nTerms,
                      measureParam* params, int nParams, measureParam* params2, int nParams2)
{
    drcOperation op(s_opDevice);
    DRC_GUARDED(0, [&]() {
        extractRunListEntry<extractMosCapDeviceReporter>(s_family, deviceName, recognition, terms, nTerms, params,
                                                        nParams, params2, nParams2);
        return 0;
    });
}
