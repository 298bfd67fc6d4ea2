/*
 * Turns each ring of the recognition layer into one DMOS instance whose terminals are described by
 * a list of records. The constructor checks that list once, so the call operator can index records
 * 0 to 2 without testing again. For each ring it finds or makes a master, fills a device from the
 * gate, source, drain and optional bulk, and then creates the instance. The gate step comes first
 * because its width is handed to the source and drain steps.
 */
#include "extractDMOSDeviceReporter.h"

#include <string>

#include "db_Registry.h"
#include "extractedDevice.h"
#include "geom_EdgeLayer.h"
#include "kiv_exception.h"

int extractDMOSDeviceReporter::m_count = 0;

namespace {

constexpr const char* s_dmosSource = "extractDMOSDeviceReporter";

// The records are read by position, and the bulk pin takes record 3's first
// name: without them the recogniser would read past the list.
termLayers* checkedTerms(termLayers* terms, int nTerms)
{
    // A null list is reported as 0 given, whatever nTerms says, so the message never shows a count
    // for records that do not exist.
    if (!terms || nTerms < 3 || nTerms > 4) {
        const std::string text =
            "DMOS device must have 3 or 4 terminal layers, " + std::to_string(terms ? nTerms : 0) + " given!\n";
        kivThrow(text.c_str(), s_dmosSource, __LINE__);
    }
    if (nTerms == 4 && !extractRecogniser::pinName(terms[3], 0))
        kivThrow("extractDMOSDeviceReporter: terminal layer 4 (bulk) has no pin name\n", s_dmosSource, __LINE__);
    // Handing the pointer back lets the check run inside the member initialiser, before m_terms is
    // set. The records are not copied, so the caller must keep them alive as long as the
    // recogniser is used.
    return terms;
}

} // namespace

extractDMOSDeviceReporter::extractDMOSDeviceReporter(cdb::cellView* view, geom_EdgeLayer* recognition,
                                                     termLayers* terms, int nTerms, const char* deviceName)
    : extractDMOSBase(view, deviceName), m_recLayer(recognition ? recognition->layer : short(-1)),
      m_terms(checkedTerms(terms, nTerms)), m_nTerms(nTerms)
{
}

void extractDMOSDeviceReporter::operator()(const int* x, const int* y, const int*, unsigned n, bool isHole,
                                           geom_Net*)
{
    if (refuseHole(isHole, "DMOS", x, y, n))
        return;
    const ringBoxes boxes = boxesOf(x, y, n);
    cdb::library* lib = findOrMakeMaster(x, y, n, boxes.bounds, recordPins(m_terms, m_nTerms), "mos",
                                         "Failed to create master for %s\n");
    // Leaving here skips the increment at the end, so a ring without a master uses up no instance
    // number.
    if (!lib)
        return;
    // Appended: GCC 12 at -O2 and above takes "text" + std::string for an
    // overlapping copy (-Wrestrict).
    const std::string instName = std::string("M").append(std::to_string(m_count));
    extractedDevice device = deviceFor(lib, "mos", instName, x, y, n, boxes.bounds);
    // The region carries the address of device, so the steps below work on the same object that
    // create() finishes.
    const gateRegion r{x, y, n, boxes, &device, instName};

    const short gateLayer = termLayerNum(m_terms[0], "gateLayer != -1", s_dmosSource, __LINE__);
    const int width = gateStep(r, gateLayer, &m_terms[0], "DMOS");
    const short sourceLayer = termLayerNum(m_terms[1], "sourceLayer != -1", s_dmosSource, __LINE__);
    bool complete = terminalStep(r, sourceLayer, gateLayer, true, &m_terms[1], width) > 0;
    if (!complete)
        db::error("No source terminal shapes overlap recognition region!\n");
    // A missing source skips both drain and bulk, and a missing drain skips the bulk, but control
    // still reaches create().
    if (complete) {
        const short drainLayer = termLayerNum(m_terms[2], "drainLayer != -1", s_dmosSource, __LINE__);
        complete = terminalStep(r, drainLayer, gateLayer, false, &m_terms[2], width) > 0;
        if (!complete)
            db::error("No drain terminal shapes overlap recognition region!\n");
    }
    if (complete && m_nTerms > 3) {
        const short bulkLayer = termLayerNum(m_terms[3], "bulkLayer != -1", s_dmosSource, __LINE__);
        wellTerminal(r, bulkLayer, "bulk", "MOS device does not have exactly 1 bulk terminal", pinName(m_terms[3], 0),
                     nullptr, nullptr, false);
    }
    device.create();
    ++m_count;
}
