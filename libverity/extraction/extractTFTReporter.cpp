/*
 * Passes its fixed gate and source/drain layers to the shared channel recognition, without
 * measurements, and numbers the devices from its own counter.
 */
#include "extractTFTReporter.h"

#include "geom_EdgeLayer.h"

int extractTFTReporter::m_count = 0;

// Neither gate nor sourceDrain may be null, as both are dereferenced.
extractTFTReporter::extractTFTReporter(cdb::cellView* view, geom_EdgeLayer*, geom_EdgeLayer* gate,
                                       geom_EdgeLayer* sourceDrain, const char* deviceName)
    : extractTFTBase(view, deviceName), m_gateLayer(gate->layer), m_diffLayer(sourceDrain->layer)
{
}

void extractTFTReporter::operator()(const int* x, const int* y, const int*, unsigned n, bool isHole, geom_Net*)
{
    terminalSource terms;
    terms.fixed = {m_gateLayer, m_diffLayer, -1};
    recognise(x, y, n, isHole, terms, m_count, nullptr);
}
