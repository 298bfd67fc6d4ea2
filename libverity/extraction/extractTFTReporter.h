#pragma once

// Thin-film transistors from fixed layers: every channel polygon becomes one
// instance "M<n>" of kind "mos" with pins "G", "S", "D". Instance numbers
// count on across calls (m_count, never reset), apart from the MOS
// families' counters.

#include "extractTFTBase.h"

class geom_EdgeLayer;

class extractTFTReporter : public extractTFTBase {
public:
    extractTFTReporter(cdb::cellView* view, geom_EdgeLayer* recognition, geom_EdgeLayer* gate,
                       geom_EdgeLayer* sourceDrain, const char* deviceName);

    void operator()(const int* x, const int* y, const int* partitions, unsigned n, bool isHole,
                    geom_Net* net) override;

    short m_gateLayer;
    short m_diffLayer;

    static int m_count;
};
