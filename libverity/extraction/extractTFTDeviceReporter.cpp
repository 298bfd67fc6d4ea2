/*
 * Builds a list-driven transistor from a channel ring: the hole check, the master and the device
 * come first, recogniseChannel adds the pins, w and l, and the optional measurements, the creation
 * and the counter follow. Record 0 supplies the gate layer and names, record 1 those of source and
 * drain, so the array needs at least these two.
 */
#include "extractTFTDeviceReporter.h"

#include <string>
#include <vector>

#include "db_Registry.h"
#include "deviceMeasures.h"
#include "extractGeom.h"
#include "extractedDevice.h"
#include "geom_EdgeLayer.h"

int extractTFTDeviceReporter::m_count = 0;

namespace {

constexpr const char* s_source = "extractTFTDeviceReporter";

} // namespace

// A null recognition is accepted and leaves m_recLayer at -1.
extractTFTDeviceReporter::extractTFTDeviceReporter(cdb::cellView* view, geom_EdgeLayer* recognition,
                                                   termLayers* terms, int nTerms, const char* deviceName)
    : extractTFTBase(view, deviceName), m_recLayer(recognition ? recognition->layer : short(-1)), m_terms(terms),
      m_nTerms(nTerms)
{
}

void extractTFTDeviceReporter::operator()(const int* x, const int* y, const int*, unsigned n, bool isHole,
                                          geom_Net*)
{
    if (isHole) {
        // The error gives the first vertex, or (0 0) for an empty ring.
        db::error("TFT recognition regions should contain no holes! (1st  rec region coord = (%d %d))\n",
                  n ? x[0] : 0, n ? y[0] : 0);
        return;
    }
    const ringBoxes boxes = boxesOf(x, y, n);
    // The measurements get these copies because recogniseChannel refills the point buffers m_x and
    // m_y as it goes through the figures.
    const std::vector<int> copyX(x, x + n), copyY(y, y + n);
    const pinList pins = recordPins(m_terms, m_nTerms);
    cdb::library* lib = findOrMakeMaster(x, y, n, boxes.bounds, pins, "mos", "Failed to create master for %s\n");
    if (!lib)
        return;
    extractedDevice device = deviceFor(lib, "mos", "M" + std::to_string(m_count), x, y, n, boxes.bounds);
    const short gateLayer = termLayerNum(m_terms[0], "gateLayer != -1", s_source, __LINE__);
    const short diffLayer = termLayerNum(m_terms[1], "diffLayer != -1", s_source, __LINE__);
    recogniseChannel(device, x, y, n, boxes, gateLayer, diffLayer, &m_terms[0], &m_terms[1]);
    if (m_measures)
        extractGeom::measureDevice(device, m_view, m_measures->list, copyX.data(), copyY.data(), n, boxes.search);
    device.create();
    ++m_count;
}
