/*
 * Supplies the diode's texts, pin names and layer numbers to the shared area-device recogniser,
 * which does the work in recognise(). The fixed-layer class only gathers its three layers and
 * passes them on with its own counter.
 */
#include "extractDioDeviceReporter.h"

#include "geom_EdgeLayer.h"

int extractDioReporter::m_count = 0;

namespace {

// The values are matched to the fields of extractAreaFamily by position, so their order must
// follow that struct.
const extractAreaFamily s_dio = {
    "Diode",
    "dio",
    "D",
    {"A", "C", "B"},
    {"anodeLayer != -1", "cathodeLayer != -1", "bulkLayer != -1"},
    "Diode %s has %d anode shapes, 1 expected at (%d %d) (%d %d)!\n",
    "DIO device should have 1 anode terminal",
    "Found %d anode terminal shapes, only %d terms specified.\n",
    "Diode %s has %d cathode shapes, 1 expected at (%d %d) (%d %d)!\n",
    "DIO device should have 1 cathode terminal",
    "Found %d cathode terminal shapes, only %d terms specified.\n",
    "Object type %s not yet handled in extractDio!\n",
    "Diode %s has %d bulk terminal shapes, 1 expected at (%d %d) (%d %d)!\n",
    "Diode device does not have exactly 1 bulk terminal",
    true,
};

} // namespace

extractDioBase::extractDioBase(cdb::cellView* view, const char* devName)
    : extractAreaDeviceBase(view, devName, s_dio)
{
}

// The anode and cathode layers are dereferenced at once and must not be null.
extractDioReporter::extractDioReporter(cdb::cellView* view, geom_EdgeLayer*, geom_EdgeLayer* anode,
                                             geom_EdgeLayer* cathode, geom_EdgeLayer* bulk, const char* deviceName)
    : extractDioBase(view, deviceName), m_anodeLayer(anode->layer), m_cathodeLayer(cathode->layer),
      m_bulkLayer(bulk ? bulk->layer : short(-1))
{
}

void extractDioReporter::operator()(const int* x, const int* y, const int*, unsigned n, bool isHole, geom_Net*)
{
    terminalSource terms;
    // The order anode, cathode, bulk must match the pin names "A", "C", "B" in s_dio.
    terms.fixed = {m_anodeLayer, m_cathodeLayer, m_bulkLayer};
    recognise(x, y, n, isHole, terms, m_count, nullptr);
}
