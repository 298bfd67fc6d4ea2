#pragma once

// Bipolar transistors from terminal records: record 0 emitter, 1 base,
// 2 collector, 3 bulk (optional); each terminal takes the first pin name of
// its record. The measurement list, when given, adds the caller's
// parameters. Instance names "Q<n>" from this class's own counter.

#include "extractBjtBase.h"

struct deviceMeasures;
class geom_EdgeLayer;

class extractBjtDeviceReporter : public extractBjtBase {
public:
    extractBjtDeviceReporter(cdb::cellView* view, geom_EdgeLayer* recognition, termLayers* terms, int nTerms,
                             const char* deviceName);

    void operator()(const int* x, const int* y, const int* partitions, unsigned n, bool isHole,
                    geom_Net* net) override;

    // The call's measurements; null when it has none.
    const deviceMeasures* m_measures = nullptr;

    static int m_count;

private:
    termLayers* m_terms;
    int m_nTerms;
};
