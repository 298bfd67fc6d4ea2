/*
 * Makes one DMOS instance per gate region, taking each terminal from a layer number fixed at
 * construction. The call operator finds or makes a master, measures the gate, passes that width to
 * the source and drain steps, and connects the bulk if there is one. Only then is the instance
 * created and the counter moved on.
 */
#include "extractDMOSReporter.h"

#include <string>

#include "db_Registry.h"
#include "extractedDevice.h"
#include "geom_EdgeLayer.h"

int extractDMOSReporter::m_count = 0;

extractDMOSReporter::extractDMOSReporter(cdb::cellView* view, geom_EdgeLayer*, geom_EdgeLayer* gate,
                                         geom_EdgeLayer* source, geom_EdgeLayer* drain, geom_EdgeLayer* bulk,
                                         const char* deviceName)
    : extractDMOSBase(view, deviceName), m_gateLayer(gate->layer), m_sourceLayer(source->layer),
      m_drainLayer(drain->layer), m_bulkLayer(bulk ? bulk->layer : short(-1))
{
}

void extractDMOSReporter::operator()(const int* x, const int* y, const int*, unsigned n, bool isHole, geom_Net*)
{
    if (refuseHole(isHole, "DMOS", x, y, n))
        return;
    const ringBoxes boxes = boxesOf(x, y, n);
    // The list names "B" even when no bulk layer was given, so the master's pins do not depend on
    // m_bulkLayer.
    const pinList pins = {{"G", INPUT}, {"S", INOUT}, {"D", INOUT}, {"B", INPUT}};
    cdb::library* lib = findOrMakeMaster(x, y, n, boxes.bounds, pins, "mos", "Failed to create master for PCell %s\n");
    if (!lib)
        return;
    // Appended: GCC 12 at -O2 and above takes "text" + std::string for an
    // overlapping copy (-Wrestrict).
    const std::string instName = std::string("M").append(std::to_string(m_count));
    extractedDevice device = deviceFor(lib, "mos", instName, x, y, n, boxes.bounds);
    const gateRegion r{x, y, n, boxes, &device, instName};

    const int width = gateStep(r, m_gateLayer, nullptr);
    // The returned count is not looked at, so a region without source or drain figures still goes
    // on to create().
    terminalStep(r, m_sourceLayer, m_gateLayer, true, nullptr, width);
    terminalStep(r, m_drainLayer, m_gateLayer, false, nullptr, width);
    if (m_bulkLayer != -1)
        wellTerminal(r, m_bulkLayer, "bulk", "MOS device does not have exactly 1 bulk terminal", "B", nullptr, nullptr,
                     false, "DMOS");
    device.create();
    ++m_count;
}
