#pragma once

// Thin-film transistors from two terminal records, gate and source/drain,
// whose pin names are handed out in order; the measurement list, when
// given, adds the caller's parameters. Instance names "M<n>" from this
// class's own counter.

#include "extractTFTBase.h"

struct deviceMeasures;
class geom_EdgeLayer;

class extractTFTDeviceReporter : public extractTFTBase {
public:
    extractTFTDeviceReporter(cdb::cellView* view, geom_EdgeLayer* recognition, termLayers* terms, int nTerms,
                             const char* deviceName);

    void operator()(const int* x, const int* y, const int* partitions, unsigned n, bool isHole,
                    geom_Net* net) override;

    // The call's measurements; null when it has none.
    const deviceMeasures* m_measures = nullptr;

    static int m_count;

private:
    short m_recLayer;
    termLayers* m_terms;
    int m_nTerms;
};
