// extractTFT and extractTFTDevice: thin-film transistors from channel
// polygons.

#include "drcApiDevices.h"
#include "extractEntry.h"
#include "extractTFTDeviceReporter.h"
#include "extractTFTReporter.h"

namespace {

// Two entries for extracting thin-film transistors share one pattern: each opens a drcOperation,
// then does its work inside DRC_GUARDED. The fixed entry passes three named layers to its runner,
// while the list entry passes the caller's terminal records and parameter arrays. Each picks its
// own reporter type as the template argument.
constexpr const char* s_tftOp = "extractTFT";

// The list entry takes exactly two terminal records, and passing any other number is an error.
const extractListFamily s_tftFamily = {"extractTFTDevice", s_tftOp, "TFT device must have 2 terminal layers, %d given!\n",
                                    2, 2, -1};

} // namespace

void extractTFT(const char* deviceName, drcEdgeFile* recognition, drcEdgeFile* gate, drcEdgeFile* sourceDrain)
{
    drcOperation op(s_tftOp);
    DRC_GUARDED(0, [&]() {
        extractRunFixedEntry<extractTFTReporter>(s_tftOp, 3, deviceName, recognition, gate, sourceDrain);
        return 0;
    });
}

void extractTFTDevice(const char* deviceName, drcEdgeFile* recognition, termLayers* terms, int nTerms,
                      measureParam* params, int nParams, measureParam* instParams, int nInstParams)
{
    drcOperation op(s_tftFamily.op);
    DRC_GUARDED(0, [&]() {
        extractRunListEntry<extractTFTDeviceReporter>(s_tftFamily, deviceName, recognition, terms, nTerms, params,
                                                      nParams, instParams, nInstParams);
        return 0;
    });
}
