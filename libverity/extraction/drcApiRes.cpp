// extractRes and extractResDevice: resistors from body polygons.

#include "drcApiDevices.h"
#include "extractResDeviceReporter.h"
#include "extractEntry.h"

namespace {

constexpr const char* s_op = "extractRes";

const extractListFamily s_family = {"extractResDevice", s_op,
                                    "RES device must have 1 or 2 terminal layers, %d given!\n", 1, 2, 1};

} // namespace

void extractRes(const char* deviceName, drcEdgeFile* recognition, drcEdgeFile* terminals, drcEdgeFile* bulk)
{
    drcOperation op(s_op);
    DRC_GUARDED(0, [&]() {
        extractRunFixedEntry<extractResReporter>(s_op, 2, deviceName, recognition, terminals, bulk);
        return 0;
    });
}

void extractResDevice(const char* deviceName, drcEdgeFile* recognition, termLayers* terms, int nTerms,
                      measureParam* params, int nParams, measureParam* params2, int nParams2)
{
    drcOperation op(s_family.op);
    DRC_GUARDED(0, [&]() {
        extractRunListEntry<extractResDeviceReporter>(s_family, deviceName, recognition, terms, nTerms,
                                                      params, nParams, params2, nParams2);
        return 0;
    });
}
