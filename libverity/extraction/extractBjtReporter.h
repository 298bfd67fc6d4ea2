#pragma once

// Bipolar transistors from fixed layers: every polygon of the recognition
// layer becomes one instance "Q<n>" of kind "bjt" with pins "E", "B", "C"
// and, when a bulk layer is given, "S". Instance numbers count on across
// calls and sessions (m_count, never reset).

#include "extractBjtBase.h"

class geom_EdgeLayer;

class extractBjtReporter : public extractBjtBase {
public:
    // bulk may be null (its layer is then -1).
    extractBjtReporter(cdb::cellView* view, geom_EdgeLayer* recognition, geom_EdgeLayer* emitter,
                       geom_EdgeLayer* base, geom_EdgeLayer* collector, geom_EdgeLayer* bulk,
                       const char* deviceName);

    void operator()(const int* x, const int* y, const int* partitions, unsigned n, bool isHole,
                    geom_Net* net) override;

    short m_emitLayer;
    short m_baseLayer;
    short m_collLayer;
    short m_bulkLayer;

    static int m_count;
};
