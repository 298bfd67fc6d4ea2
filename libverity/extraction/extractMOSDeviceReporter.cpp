/*
 * Builds one MOS device for each ring it is called with, taking layers and pin names from the
 * caller's terminal records. The master is found or made first, with the pins of the records; then
 * the gate, source/drain, bulk and isolation steps of the base class fill in a local device, the
 * measurement list is evaluated, and create() ends the run. Records 0 and 1 are read without a
 * look at their number, so the caller must supply at least two.
 */
#include "extractMOSDeviceReporter.h"

#include <string>
#include <vector>

#include "db_Net.h"
#include "db_Registry.h"
#include "db_Shape.h"
#include "deviceMeasures.h"
#include "extractGeom.h"
#include "extractedDevice.h"
#include "geom_EdgeLayer.h"

// Shared by all objects of the class and raised only after create(), so a refused hole or a
// missing master uses up no instance number.
int extractMOSDeviceReporter::m_count = 0;

namespace {

constexpr const char* s_mosSource = "extractMOSDeviceReporter";

} // namespace

// Only the pointer to the records is kept, so they must outlive this object.
extractMOSDeviceReporter::extractMOSDeviceReporter(cdb::cellView* view, geom_EdgeLayer* recognition,
                                                   termLayers* terms, int nTerms, const char* deviceName)
    : extractMOSBase(view, deviceName), m_recLayer(recognition ? recognition->layer : short(-1)), m_terms(terms),
      m_nTerms(nTerms)
{
}

void extractMOSDeviceReporter::operator()(const int* x, const int* y, const int*, unsigned n, bool isHole,
                                          geom_Net*)
{
    if (refuseHole(isHole, "MOS", x, y, n))
        return;
    const ringBoxes boxes = boxesOf(x, y, n);
    // Copied before any step runs, so the measurement at the end works on the ring as it was
    // handed in.
    const std::vector<int> copyX(x, x + n), copyY(y, y + n);
    const pinList pins = recordPins(m_terms, m_nTerms);
    cdb::library* lib = findOrMakeMaster(x, y, n, boxes.bounds, pins, "mos", "Failed to create master for %s\n");
    if (!lib)
        return;
    // Appended: GCC 12 at -O2 and above takes "text" + std::string for an
    // overlapping copy (-Wrestrict).
    const std::string instName = std::string("M").append(std::to_string(m_count));
    extractedDevice device = deviceFor(lib, "mos", instName, x, y, n, boxes.bounds);
    const gateRegion r{x, y, n, boxes, &device, instName};

    const termLayers& gateRecord = m_terms[0];
    const short gateLayer = termLayerNum(gateRecord, "gateLayer != -1", s_mosSource, __LINE__);
    const int width = gateStep(r, gateLayer, &gateRecord);

    const termLayers& sdRecord = m_terms[1];
    const short diffLayer = termLayerNum(sdRecord, "diffLayer != -1", s_mosSource, __LINE__);
    const sourceDrain sd = findSourceDrain(r, diffLayer, gateLayer);
    const char* firstName = pinName(sdRecord, 0);
    const char* secondName = pinName(sdRecord, 1);
    if (sd.second) {
        // With two figures but fewer than two names, neither figure gets a pin or its area and
        // perimeter properties; the device is still created.
        if (sdRecord.nPins < 2) {
            db::warn("Found %d S/D terminal shapes, only %d terms specified.\n", 2, sdRecord.nPins);
        } else {
            if (firstName)
                device.pin(sd.first->getNet(), firstName);
            if (secondName)
                device.pin(sd.second->getNet(), secondName);
            setSourceDrainProps(r, sd.first, true, sd.adjacentGates, width);
            setSourceDrainProps(r, sd.second, false, sd.adjacentGates, width);
        }
    } else {
        onlyOneTerminal(r);
        // A single figure takes both names, putting source and drain on one net. No source/drain
        // properties are set in this case.
        if (sd.first && firstName)
            device.pin(sd.first->getNet(), firstName);
        if (sd.first && secondName)
            device.pin(sd.first->getNet(), secondName);
    }
    if (m_nTerms >= 3) {
        const short bulkLayer = termLayerNum(m_terms[2], "bulkLayer != -1", s_mosSource, __LINE__);
        wellTerminal(r, bulkLayer, "bulk", "MOS device does not have exactly 1 bulk terminal", pinName(m_terms[2], 0),
                     m_bulkMeasure, m_bulkMeasure, true);
    }
    // Records count by position, so an isolation layer can only be given after a bulk record. The
    // distance is switched off here, which leaves "sc" to the bulk step.
    if (m_nTerms >= 4) {
        const short isoLayer = termLayerNum(m_terms[3], "isoLayer != -1", s_mosSource, __LINE__);
        wellTerminal(r, isoLayer, "iso", "MOS device does not have exactly 1 iso terminal", pinName(m_terms[3], 0),
                     nullptr, nullptr, false);
    }
    if (m_measures)
        extractGeom::measureDevice(device, m_view, m_measures->list, copyX.data(), copyY.data(), n, boxes.search);
    device.create();
    ++m_count;
}
