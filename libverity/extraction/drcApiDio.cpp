// extractDio and extractDioDevice: diodes from junction regions.

#include "drcApiDevices.h"
#include "extractDioDeviceReporter.h"
#include "extractEntry.h"

namespace {

// Two entry points that each open a drcOperation and run a shared template under DRC_GUARDED:
// extractDio passes four separate layers to extractDioReporter, while extractDioDevice passes a
// counted terminal list and two parameter lists to extractDioDeviceReporter.
constexpr const char* s_dioOp = "extractDio";

// The accepted terminal count runs from 2 to 3, as the message says, so the third layer may be
// left out.
const extractListFamily s_dioFamily = {"extractDioDevice", s_dioOp,
                                    "DIO device must have 2 or 3 terminal layers, %d given!\n", 2, 3, 2};

} // namespace

void extractDio(const char* deviceName, drcEdgeFile* recognition, drcEdgeFile* anode, drcEdgeFile* cathode,
                drcEdgeFile* bulk)
{
    drcOperation op(s_dioOp);
    // The 0 only gives the guard a value to yield; the caller gets nothing back.
    DRC_GUARDED(0, [&]() {
        extractRunFixedEntry<extractDioReporter>(s_dioOp, 3, deviceName, recognition, anode, cathode, bulk);
        return 0;
    });
}

void extractDioDevice(const char* deviceName, drcEdgeFile* recognition, termLayers* terms, int nTerms,
                      measureParam* params, int nParams, measureParam* params2, int nParams2)
{
    drcOperation op(s_dioFamily.op);
    DRC_GUARDED(0, [&]() {
        extractRunListEntry<extractDioDeviceReporter>(s_dioFamily, deviceName, recognition, terms, nTerms,
                                                      params, nParams, params2, nParams2);
        return 0;
    });
}
