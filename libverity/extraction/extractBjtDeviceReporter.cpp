/*
 * Builds one bipolar instance per recognition polygon, taking layers and pin names from terminal
 * records. The master is settled first from all the records; then emitter, base and collector go
 * through one table-driven loop, followed by the optional bulk and the measurements. A terminal
 * that is not found or has no name leaves its pin unconnected, and the instance is still created.
 */
#include "extractBjtDeviceReporter.h"

#include <string>
#include <vector>

#include "db_Registry.h"
#include "deviceMeasures.h"
#include "extractGeom.h"
#include "extractedDevice.h"

int extractBjtDeviceReporter::m_count = 0;

namespace {

constexpr const char* s_bjtSource = "extractBjtDeviceReporter";

} // namespace

// Only the pointer to the records is kept, so the array must outlive the recogniser. It must hold
// at least three records, since the terminal loop reads the first three whatever nTerms says.
extractBjtDeviceReporter::extractBjtDeviceReporter(cdb::cellView* view, geom_EdgeLayer*, termLayers* terms,
                                                   int nTerms, const char* deviceName)
    : extractBjtBase(view, deviceName), m_terms(terms), m_nTerms(nTerms)
{
}

void extractBjtDeviceReporter::operator()(const int* x, const int* y, const int*, unsigned n, bool isHole,
                                          geom_Net*)
{
    if (refuseHole(isHole, "BJT", x, y, n))
        return;
    const ringBoxes boxes = boxesOf(x, y, n);
    const std::vector<int> copyX(x, x + n), copyY(y, y + n);
    const pinList pins = recordPins(m_terms, m_nTerms);
    cdb::library* lib = findOrMakeMaster(x, y, n, boxes.bounds, pins, "bjt", "Failed to create master for %s\n");
    if (!lib)
        return;
    // Appended: GCC 12 at -O2 and above takes "text" + std::string for an
    // overlapping copy (-Wrestrict).
    extractedDevice device =
        deviceFor(lib, "bjt", std::string("Q").append(std::to_string(m_count)), x, y, n, boxes.bounds);
    // The ring carries a pointer to the local device, so setAreaPerimeter() writes its parameters
    // straight into the instance being built.
    const bjtRing r{x, y, n, boxes, &device};

    // Emitter, base and collector: the first reaching figure with a net
    // takes the record's first name; a record without names only warns.
    struct terminal {
        const char* assertion;
        const char* word;
        const char* shortfall;
        const char* reason;
    };
    const terminal terminals[3] = {
        {"emitLayer != -1", "emitter", "BJT %s has %d emitter terminal shapes, 1 expected at (%d %d) (%d %d)!\n",
         "BJT device should have 1 emitter terminal"},
        {"baseLayer != -1", "base", "BJT %s has %d base terminal shapes, 1 expected at (%d %d) (%d %d)!\n",
         "BJT device should have 1 base terminal"},
        {"collLayer != -1", "collector",
         "BJT %s has %d collector terminal shapes, at least 1 expected at (%d %d) (%d %d)!\n",
         "BJT device should have at least 1 collector terminal"},
    };
    for (int t = 0; t < 3; ++t) {
        const termLayers& record = m_terms[t];
        const short layer = termLayerNum(record, terminals[t].assertion, s_bjtSource, __LINE__);
        // Passing t > 0 makes the emitter strict and the others lenient: two emitter figures in
        // the search box warn, while two base or collector figures do not.
        if (cdb::dbObj* figure = findTerminal(r, layer, t > 0, terminals[t].shortfall, terminals[t].reason)) {
            if (const char* name = pinName(record, 0)) {
                device.pin(figure->getNet(), name);
                if (t == 0)
                    setAreaPerimeter(r);
            } else {
                // Only the terminal's word is spliced in here; both %d stay in the text for
                // db::warn to fill. A base record with no names reads "Found 0 base terminal
                // shapes, only 0 terms specified."
                const std::string text =
                    std::string("Found %d ") + terminals[t].word + " terminal shapes, only %d terms specified.\n";
                db::warn(text.c_str(), 0, record.nPins);
            }
        }
    }
    if (m_nTerms > 3) {
        const short layer = termLayerNum(m_terms[3], "bulkLayer != -1", s_bjtSource, __LINE__);
        const char* name = pinName(m_terms[3], 0);
        // The search runs even when the record has no name, so a wrong bulk count is still
        // reported.
        if (cdb::net* bulk = findBulk(r, layer, true); bulk && name)
            device.pin(bulk, name);
    }
    if (m_measures)
        extractGeom::measureDevice(device, m_view, m_measures->list, copyX.data(), copyY.data(), n, boxes.search);
    device.create();
    ++m_count;
}
