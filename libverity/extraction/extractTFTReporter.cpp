#include "extractTFTReporter.h"

#include <string>

#include "db_Registry.h"
#include "extractedDevice.h"
#include "geom_EdgeLayer.h"

int extractTFTReporter::m_count = 0;

extractTFTReporter::extractTFTReporter(cdb::cellView* view, geom_EdgeLayer*, geom_EdgeLayer* gate,
                                       geom_EdgeLayer* sourceDrain, const char* deviceName)
    : extractTFTBase(view, deviceName), m_gateLayer(gate->layer), m_diffLayer(sourceDrain->layer)
{
}

void extractTFTReporter::operator()(const int* x, const int* y, const int*, unsigned n, bool isHole, geom_Net*)
{
    if (isHole) {
        db::error("TFT recognition regions should contain no holes! (1st  rec region coord = (%d %d))\n",
                  n ? x[0] : 0, n ? y[0] : 0);
        return;
    }
    const ringBoxes boxes = boxesOf(x, y, n);
    const pinList pins = {{"G", INPUT}, {"S", INOUT}, {"D", INOUT}};
    cdb::library* lib = findOrMakeMaster(x, y, n, boxes.bounds, pins, "mos", "Failed to create master for %s\n");
    if (!lib)
        return;
    extractedDevice device = deviceFor(lib, "mos", "M" + std::to_string(m_count), x, y, n, boxes.bounds);
    recogniseChannel(device, x, y, n, boxes, m_gateLayer, m_diffLayer, nullptr, nullptr);
    device.create();
    ++m_count;
}
