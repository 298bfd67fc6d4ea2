#pragma once

// MOS transistors from terminal records: record 0 the gate layer, record 1
// the source/drain layer, record 2 (optional) the bulk layer, each with the
// pin names its touching shapes take in order. No type rule: the first
// source/drain figure takes the first name. The call's measurement list, when
// it has entries, is evaluated on every device. Instance numbers count on
// across calls and sessions (m_count, never reset, apart from
// extractMOSReporter's).

#include "extractMOSBase.h"

class geom_EdgeLayer;
struct deviceMeasures;

class extractMOSDeviceReporter : public extractMOSBase {
public:
    extractMOSDeviceReporter(cdb::cellView* view, geom_EdgeLayer* recognition, termLayers* terms, int nTerms,
                             const char* deviceName);

    void operator()(const int* x, const int* y, const int* partitions, unsigned n, bool isHole,
                    geom_Net* net) override;

    // The call's measurement lists; null when they are empty.
    const deviceMeasures* m_measures = nullptr;

    static int m_count;

private:
    short m_recLayer;
    termLayers* m_terms;
    int m_nTerms;
};
