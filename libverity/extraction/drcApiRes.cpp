// extractRes and extractResDevice: resistors from body polygons.

#include "drcApiDevices.h"
#include "extractResDeviceReporter.h"
#include "extractEntry.h"

namespace {

// Two entry points run the shared extraction templates under DRC_GUARDED: extractRes takes one
// layer for the terminals and one for the bulk, and extractResDevice takes a terminal list with
// two parameter lists.
constexpr const char* s_resOp = "extractRes";

// The range starts at 1, not 2 as for the diode and the capacitors, because a single layer holds
// the resistor's terminals.
const extractListFamily s_resFamily = {"extractResDevice", s_resOp,
                                    "RES device must have 1 or 2 terminal layers, %d given!\n", 1, 2, 1};

} // namespace

void extractRes(const char* deviceName, drcEdgeFile* recognition, drcEdgeFile* terminals, drcEdgeFile* bulk)
{
    drcOperation op(s_resOp);
    DRC_GUARDED(0, [&]() {
        extractRunFixedEntry<extractResReporter>(s_resOp, 2, deviceName, recognition, terminals, bulk);
        return 0;
    });
}

void extractResDevice(const char* deviceName, drcEdgeFile* recognition, termLayers* terms, int nTerms,
                      measureParam* params, int nParams, measureParam* params2, int nParams2)
{
    drcOperation op(s_resFamily.op);
    DRC_GUARDED(0, [&]() {
        extractRunListEntry<extractResDeviceReporter>(s_resFamily, deviceName, recognition, terms, nTerms,
                                                      params, nParams, params2, nParams2);
        return 0;
    });
}
