/*
 * Builds one MOS device for each ring from layers fixed at construction, with the pins G, S, D
 * and, where their layers are given, B and ISO. The base class measures the channel and finds the
 * two diffusion figures; this class then decides which is the source, from the device name's first
 * letter and the two net names. Pins and properties follow that choice, the well terminals come
 * next, and create() ends the run.
 */
#include "extractMOSReporter.h"

#include <string>
#include <vector>

#include "db_Net.h"
#include "db_Registry.h"
#include "db_Shape.h"
#include "extractedDevice.h"
#include "geom_EdgeLayer.h"

int extractMOSReporter::m_count = 0;

// The gate and diffusion layers are read at once and must not be null. A null bulk or isolation
// layer becomes -1, which leaves out both its pin on the master and its terminal step.
extractMOSReporter::extractMOSReporter(cdb::cellView* view, geom_EdgeLayer*, geom_EdgeLayer* gate,
                                       geom_EdgeLayer* diffusion, geom_EdgeLayer* bulk, geom_EdgeLayer* iso,
                                       const char* deviceName)
    : extractMOSBase(view, deviceName), m_gateLayer(gate->layer), m_diffLayer(diffusion->layer),
      m_bulkLayer(bulk ? bulk->layer : short(-1)), m_isoLayer(iso ? iso->layer : short(-1))
{
}

// "nch" gives N and "PMOS" gives P. A null or empty name gives U, for which the nets are not
// consulted and the first figure found stays the source.
char extractMOSReporter::typeOf(const char* deviceName)
{
    const char first = deviceName ? deviceName[0] : 0;
    if (first == 'N' || first == 'n')
        return 'N';
    if (first == 'P' || first == 'p')
        return 'P';
    return 'U';
}

void extractMOSReporter::operator()(const int* x, const int* y, const int*, unsigned n, bool isHole, geom_Net*)
{
    if (refuseHole(isHole, "MOS", x, y, n))
        return;
    const ringBoxes boxes = boxesOf(x, y, n);
    pinList pins = {{"G", INPUT}, {"S", INOUT}, {"D", INOUT}};
    if (m_bulkLayer != -1)
        pins.emplace_back("B", INPUT);
    if (m_isoLayer != -1)
        pins.emplace_back("ISO", INPUT);
    cdb::library* lib = findOrMakeMaster(x, y, n, boxes.bounds, pins, "mos", "Failed to create master for PCell %s\n");
    if (!lib)
        return;
    // Appended: GCC 12 at -O2 and above takes "text" + std::string for an
    // overlapping copy (-Wrestrict).
    const std::string instName = std::string("M").append(std::to_string(m_count));
    extractedDevice device = deviceFor(lib, "mos", instName, x, y, n, boxes.bounds);
    const gateRegion r{x, y, n, boxes, &device, instName};
    const char type = typeOf(m_devName);

    const int width = gateStep(r, m_gateLayer, nullptr);

    const sourceDrain sd = findSourceDrain(r, m_diffLayer, m_gateLayer);
    if (sd.second) {
        cdb::net* n1 = sd.first->getNet();
        cdb::net* n2 = sd.second->getNet();
        auto supply = [](const cdb::net* n) { return n && isSupplyName(n->name()); };
        auto ground = [](const cdb::net* n) { return n && isGroundName(n->name()); };
        // The figures swap only when the second net alone names the right rail. For type P with
        // nets OUT and VDD the second is the source; with VDD on both, or on neither, the first
        // keeps the role.
        const bool secondIsSource =
            (type == 'P' && !supply(n1) && supply(n2)) || (type == 'N' && !ground(n1) && ground(n2));
        cdb::shape* source = secondIsSource ? sd.second : sd.first;
        cdb::shape* drain = secondIsSource ? sd.first : sd.second;
        device.pin(source->getNet(), "S");
        device.pin(drain->getNet(), "D");
        setSourceDrainProps(r, source, true, sd.adjacentGates, width);
        setSourceDrainProps(r, drain, false, sd.adjacentGates, width);
    } else {
        onlyOneTerminal(r);
        // One figure serves as both source and drain. With none, S and D stay unconnected, and the
        // device is created all the same.
        if (sd.first) {
            device.pin(sd.first->getNet(), "S");
            device.pin(sd.first->getNet(), "D");
        }
    }
    if (m_bulkLayer != -1)
        wellTerminal(r, m_bulkLayer, "bulk", "MOS device does not have exactly 1 bulk terminal", "B", m_bulkMeasure,
                     m_bulkMeasure, true);
    // Stores "sc" under the same name as the bulk step, so the order of the two calls decides
    // which distance is written last.
    if (m_isoLayer != -1)
        wellTerminal(r, m_isoLayer, "iso", "MOS device does not have exactly 1 iso terminal", "ISO", nullptr,
                     m_isoMeasure, true);
    device.create();
    ++m_count;
}
