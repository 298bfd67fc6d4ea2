// extractBjt and extractBjtDevice: bipolar transistors from recognition
// polygons.

#include "drcApiDevices.h"
#include "extractBjtDeviceReporter.h"
#include "extractBjtReporter.h"
#include "extractEntry.h"

namespace {

// Shared by the operation scope, the entry call and the family record, so they all use the same
// name.
constexpr const char* s_bjtOp = "extractBjt";

// The message spells out the bounds 3 and 4 that follow it, so a change to the accepted number of
// terminals must be made in both places.
const extractListFamily s_bjtFamily = {"extractBjtDevice", s_bjtOp,
                                    "BJT device must have 3 or 4 terminal layers, %d given!\n", 3, 4, 3};

} // namespace

void extractBjt(const char* deviceName, drcEdgeFile* recognition, drcEdgeFile* emitter, drcEdgeFile* base,
                drcEdgeFile* collector, drcEdgeFile* bulk)
{
    drcOperation op(s_bjtOp);
    DRC_GUARDED(0, [&]() {
        // The 4 is the number of terminal files after the recognition layer; their order, emitter,
        // base, collector, bulk, tells the reporter which is which.
        extractRunFixedEntry<extractBjtReporter>(s_bjtOp, 4, deviceName, recognition, emitter, base, collector, bulk);
        return 0;
    });
}

void extractBjtDevice(const char* deviceName, drcEdgeFile* recognition, termLayers* terms, int nTerms,
                      measureParam* params, int nParams, measureParam* instParams, int nInstParams)
{
    drcOperation op(s_bjtFamily.op);
    DRC_GUARDED(0, [&]() {
        extractRunListEntry<extractBjtDeviceReporter>(s_bjtFamily, deviceName, recognition, terms, nTerms, params,
                                                      nParams, instParams, nInstParams);
        return 0;
    });
}
