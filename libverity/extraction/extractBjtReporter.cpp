/*
 * Builds one bipolar instance per recognition polygon from layer numbers fixed at construction,
 * with fixed pin names. The master gets its full pin list before any terminal is searched, and
 * each terminal found then connects its pin. A missing terminal leaves that pin unconnected but
 * does not stop the instance from being created.
 */
#include "extractBjtReporter.h"

#include <string>

#include "db_Registry.h"
#include "extractedDevice.h"
#include "geom_EdgeLayer.h"

int extractBjtReporter::m_count = 0;

// Layer numbers are copied out here, so the layer objects are not needed afterwards. Emitter, base
// and collector are dereferenced unchecked and must not be null.
extractBjtReporter::extractBjtReporter(cdb::cellView* view, geom_EdgeLayer*, geom_EdgeLayer* emitter,
                                       geom_EdgeLayer* base, geom_EdgeLayer* collector, geom_EdgeLayer* bulk,
                                       const char* deviceName)
    : extractBjtBase(view, deviceName), m_emitLayer(emitter->layer), m_baseLayer(base->layer),
      m_collLayer(collector->layer), m_bulkLayer(bulk ? bulk->layer : short(-1))
{
}

void extractBjtReporter::operator()(const int* x, const int* y, const int*, unsigned n, bool isHole, geom_Net*)
{
    if (refuseHole(isHole, "BJT", x, y, n))
        return;
    const ringBoxes boxes = boxesOf(x, y, n);
    pinList pins = {{"E", INOUT}, {"B", INPUT}, {"C", INOUT}};
    // The same -1 test guards the bulk search below, so "S" is connected only when the master was
    // asked for it.
    if (m_bulkLayer != -1)
        pins.emplace_back("S", INOUT);
    cdb::library* lib = findOrMakeMaster(x, y, n, boxes.bounds, pins, "bjt", "Failed to create master for %s\n");
    if (!lib)
        return;
    // Appended: GCC 12 at -O2 and above takes "text" + std::string for an
    // overlapping copy (-Wrestrict).
    extractedDevice device =
        deviceFor(lib, "bjt", std::string("Q").append(std::to_string(m_count)), x, y, n, boxes.bounds);
    const bjtRing r{x, y, n, boxes, &device};

    // Area and perimeter depend on the emitter: without a reaching emitter figure that has a net,
    // the device carries neither "area" nor "pj".
    if (cdb::dbObj* emitter = findTerminal(r, m_emitLayer, false,
                                           "BJT %s has %d emitter terminal shapes, 1 expected at (%d %d) (%d %d)!\n",
                                           "BJT device should have 1 emitter terminal")) {
        device.pin(emitter->getNet(), "E");
        setAreaPerimeter(r);
    }
    if (cdb::dbObj* base = findTerminal(r, m_baseLayer, true,
                                        "BJT %s has %d base terminal shapes, 1 expected at (%d %d) (%d %d)!\n",
                                        "BJT device should have 1 base terminal"))
        device.pin(base->getNet(), "B");
    if (cdb::dbObj* collector = findTerminal(r, m_collLayer, true,
                                             "BJT %s has %d collector terminal shapes, 1 expected at (%d %d) (%d %d)!\n",
                                             "BJT device should have 1 collector terminal"))
        device.pin(collector->getNet(), "C");
    if (m_bulkLayer != -1)
        if (cdb::net* bulk = findBulk(r, m_bulkLayer, false))
            device.pin(bulk, "S");
    device.create();
    // The number moves on only after create(), so polygons given up earlier leave no gap: the
    // first instance made is Q0 and the next Q1.
    ++m_count;
}
