#pragma once

// DMOS transistors from fixed layers: every gate region of the recognition
// layer becomes one instance "M<n>" with pins "G", "S", "D" and, with a bulk
// layer, "B". Instance numbers come from this class's own counter, apart
// from the MOS recognisers' (both may name an instance "M0").

#include "extractDMOSBase.h"

class geom_EdgeLayer;

class extractDMOSReporter : public extractDMOSBase {
public:
    // gate, source and drain are required; bulk may be null (its layer is
    // then -1).
    extractDMOSReporter(cdb::cellView* view, geom_EdgeLayer* recognition, geom_EdgeLayer* gate,
                        geom_EdgeLayer* source, geom_EdgeLayer* drain, geom_EdgeLayer* bulk, const char* deviceName);

    void operator()(const int* x, const int* y, const int* partitions, unsigned n, bool isHole,
                    geom_Net* net) override;

    short m_gateLayer;
    short m_sourceLayer;
    short m_drainLayer;
    short m_bulkLayer;

    static int m_count;
};
