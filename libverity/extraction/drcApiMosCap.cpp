// extractMosCap and extractMosCapDevice: MOS capacitors from capacitor regions.

#include "drcApiDevices.h"
#include "extractMosCapDeviceReporter.h"
#include "extractEntry.h"

namespace {

// Two entry points run the shared extraction templates under DRC_GUARDED, each with its own
// reporter class: extractMosCap names its gate, diffusion and bulk layers as arguments, and
// extractMosCapDevice takes them as a counted list along with two parameter lists.
constexpr const char* s_mosCapOp = "extractMosCap";

// Two or three terminal layers are accepted, matching the message text; change the limits and the
// message together.
const extractListFamily s_mosCapFamily = {"extractMosCapDevice", s_mosCapOp,
                                    "MosCap device must have 2 or 3 terminal layers, %d given!\n", 2, 3, 2};

} // namespace

void extractMosCap(const char* deviceName, drcEdgeFile* recognition, drcEdgeFile* gate, drcEdgeFile* diffusion,
                   drcEdgeFile* bulk)
{
    drcOperation op(s_mosCapOp);
    DRC_GUARDED(0, [&]() {
        extractRunFixedEntry<extractMosCapReporter>(s_mosCapOp, 3, deviceName, recognition, gate, diffusion, bulk);
        return 0;
    });
}

void extractMosCapDevice(const char* deviceName, drcEdgeFile* recognition, termLayers* terms, int nTerms,
                         measureParam* params, int nParams, measureParam* params2, int nParams2)
{
    // Constructed outside the guard, so the operation spans the whole guarded run.
    drcOperation op(s_mosCapFamily.op);
    DRC_GUARDED(0, [&]() {
        extractRunListEntry<extractMosCapDeviceReporter>(s_mosCapFamily, deviceName, recognition, terms, nTerms,
                                                         params, nParams, params2, nParams2);
        return 0;
    });
}
