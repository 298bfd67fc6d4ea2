/*
 * Supplies the MOS capacitor's names, pins and messages to the shared area-device recogniser,
 * which does the actual work. The fixed-layer class stores its layer numbers at construction and
 * passes them on for each ring, together with its own instance counter.
 */
#include "extractMosCapDeviceReporter.h"

#include "geom_EdgeLayer.h"

int extractMosCapReporter::m_count = 0;

namespace {

// Pins and assertion texts stand in the order gate, source/drain, bulk, the same order in which
// operator() fills terms.fixed; reordering one means reordering the others.
const extractAreaFamily s_mosCap = {
    "MosCap",
    "cap",
    "C",
    {"G", "S", "B"},
    {"gateLayer != -1", "diffLayer != -1", "bulkLayer != -1"},
    "MOS capacitor %s has %d gate shapes, 1 expected at (%d %d) (%d %d)!\n",
    "MOScap device should have 1 gate terminal",
    "Found %d gate terminal shapes, only %d terms specified.\n",
    "MOScap %s has %d S/D shapes, 1 expected at (%d %d) (%d %d)!\n",
    "MOScap device should have 1 S/D terminal",
    "Found %d S/D terminal shapes, only %d terms specified.\n",
    "Object type %s not yet handled in extractMosCap!\n",
    "MosCap %s has %d bulk terminal shapes, 1 expected at (%d %d) (%d %d)!\n",
    "MosCap device does not have exactly 1 bulk terminal",
    false,
};

} // namespace

extractMosCapBase::extractMosCapBase(cdb::cellView* view, const char* devName)
    : extractAreaDeviceBase(view, devName, s_mosCap)
{
}

// gate and diffusion are dereferenced and must not be null; the recognition layer is not used
// here.
extractMosCapReporter::extractMosCapReporter(cdb::cellView* view, geom_EdgeLayer*, geom_EdgeLayer* gate,
                                             geom_EdgeLayer* diffusion, geom_EdgeLayer* bulk, const char* deviceName)
    : extractMosCapBase(view, deviceName), m_gateLayer(gate->layer), m_diffLayer(diffusion->layer),
      m_bulkLayer(bulk ? bulk->layer : short(-1))
{
}

void extractMosCapReporter::operator()(const int* x, const int* y, const int*, unsigned n, bool isHole, geom_Net*)
{
    terminalSource terms;
    terms.fixed = {m_gateLayer, m_diffLayer, m_bulkLayer};
    recognise(x, y, n, isHole, terms, m_count, nullptr);
}
