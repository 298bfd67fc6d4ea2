// extractTFT and extractTFTDevice: thin-film transistors from channel
// polygons.

#include "drcApiDevices.h"
#include "extractEntry.h"
#include "extractTFTDeviceReporter.h"
#include "extractTFTReporter.h"

namespace {

constexpr const char* s_op = "extractTFT";

const extractListFamily s_family = {"extractTFTDevice", s_op, "TFT device must have 2 terminal layers, %d given!\n",
                                    2, 2, -1};

} // namespace

void extractTFT(const char* deviceName, drcEdgeFile* recognition, drcEdgeFile* gate, drcEdgeFile* sourceDrain)
{
    drcOperation op(s_op);
    DRC_GUARDED(0, [&]() {
        extractRunFixedEntry<extractTFTReporter>(s_op, 3, deviceName, recognition, gate, sourceDrain);
        return 0;
    });
}

void extractTFTDevice(const char* deviceName, drcEdgeFile* recognition, termLayers* terms, int nTerms,
                      measureParam* params, int nParams, measureParam* instParams, int nInstParams)
{
    drcOperation op(s_family.op);
    DRC_GUARDED(0, [&]() {
        extractRunListEntry<extractTFTDeviceReporter>(s_family, deviceName, recognition, terms, nTerms, params,
                                                      nParams, instParams, nInstParams);
        return 0;
    });
}
