// extractDio and extractDioDevice: diodes from junction regions: anode, cathode and optional bulk layers.

#include "drcApiDevices.h"
#include "extractDioDeviceReporter.h"
#include "extractEntry.h"

namespace {

constexpr const char* s_op = "extractDio";
constexpr const char* s_opDevice = "extractDioDevice";

const extractListFamily s_family = {s_opDevice, s_op, "DIO device must have 2 or 3 terminal layers, %d given!\n", 2, 3, 2};

void extractDioRun(const char* deviceName, drcEdgeFile* recognition, drcEdgeFile* anode, drcEdgeFile* cathode,
                  drcEdgeFile* bulk)
{
    if (!recognition || !anode || !cathode) {
        extractMissingLayer(s_op);
        return;
    }
    extractFixedEntry entry;
    if (!entry.start(s_op, s_op, {recognition, anode, cathode, bulk}))
        return;
    extractDioReporter recogniser(entry.view(), entry.layer(0), entry.layer(1), entry.layer(2),
                                 bulk ? entry.layer(3) : nullptr, deviceName ? deviceName : "");
    entry.run(recogniser);
}

} // namespace

void extractDio(const char* deviceName, drcEdgeFile* recognition, drcEdgeFile* anode, drcEdgeFile* cathode,
                drcEdgeFile* bulk)
{
    drcOperation op(s_op);
    DRC_GUARDED(0, [&]() {
        extractDioRun(deviceName, recognition, anode, cathode, bulk);
        return 0;
    });
}

void extractDioDevice(const char* deviceName, drcEdgeFile* recognition, termLayers* terms, int nTerms,
                      measureParam* params, int nParams, measureParam* params2, int nParams2)
{
    drcOperation op(s_opDevice);
    DRC_GUARDED(0, [&]() {
        extractRunListEntry<extractDioDeviceReporter>(s_family, deviceName, recognition, terms, nTerms, params,
                                                        nParams, params2, nParams2);
        return 0;
    });
}
