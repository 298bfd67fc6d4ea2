// extractMimCap and extractMimCapDevice: MIM capacitors from capacitor regions.

#include "drcApiDevices.h"
#include "extractMimCapDeviceReporter.h"
#include "extractEntry.h"

namespace {

// Two entry points wrap the shared extraction templates in a drcOperation and DRC_GUARDED:
// extractMimCap hands over the recognition, plus and minus layers one by one, and
// extractMimCapDevice hands over a terminal list with two parameter lists.
constexpr const char* s_mimCapOp = "extractMimCap";

// Both ends of the accepted range are 2, so the list form takes exactly two terminal layers; like
// the fixed form, it has no place for a bulk layer.
const extractListFamily s_mimCapFamily = {"extractMimCapDevice", s_mimCapOp,
                                    "MimCap device must have 2 terminal layers, %d given!\n", 2, 2, -1};

} // namespace

void extractMimCap(const char* deviceName, drcEdgeFile* recognition, drcEdgeFile* plus, drcEdgeFile* minus)
{
    drcOperation op(s_mimCapOp);
    DRC_GUARDED(0, [&]() {
        extractRunFixedEntry<extractMimCapReporter>(s_mimCapOp, 3, deviceName, recognition, plus, minus);
        return 0;
    });
}

void extractMimCapDevice(const char* deviceName, drcEdgeFile* recognition, termLayers* terms, int nTerms,
                         measureParam* params, int nParams, measureParam* params2, int nParams2)
{
    drcOperation op(s_mimCapFamily.op);
    DRC_GUARDED(0, [&]() {
        extractRunListEntry<extractMimCapDeviceReporter>(s_mimCapFamily, deviceName, recognition, terms, nTerms,
                                                         params, nParams, params2, nParams2);
        return 0;
    });
}
