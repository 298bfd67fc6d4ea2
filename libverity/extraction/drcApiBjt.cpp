// extractBjt and extractBjtDevice: bipolar transistors from recognition
// polygons.

#include "drcApiDevices.h"
#include "extractBjtDeviceReporter.h"
#include "extractBjtReporter.h"
#include "extractEntry.h"

namespace {

constexpr const char* s_op = "extractBjt";

const extractListFamily s_family = {"extractBjtDevice", s_op,
                                    "BJT device must have 3 or 4 terminal layers, %d given!\n", 3, 4, 3};

} // namespace

void extractBjt(const char* deviceName, drcEdgeFile* recognition, drcEdgeFile* emitter, drcEdgeFile* base,
                drcEdgeFile* collector, drcEdgeFile* bulk)
{
    drcOperation op(s_op);
    DRC_GUARDED(0, [&]() {
        extractRunFixedEntry<extractBjtReporter>(s_op, 4, deviceName, recognition, emitter, base, collector, bulk);
        return 0;
    });
}

void extractBjtDevice(const char* deviceName, drcEdgeFile* recognition, termLayers* terms, int nTerms,
                      measureParam* params, int nParams, measureParam* instParams, int nInstParams)
{
    drcOperation op(s_family.op);
    DRC_GUARDED(0, [&]() {
        extractRunListEntry<extractBjtDeviceReporter>(s_family, deviceName, recognition, terms, nTerms, params,
                                                      nParams, instParams, nInstParams);
        return 0;
    });
}
