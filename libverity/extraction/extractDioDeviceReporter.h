#pragma once

// Diodes: every junction region of the recognition layer becomes one
// instance "D<n>" of kind "dio" with pins "A" (anode layer), "C" (cathode
// layer) and, when a bulk layer is given, "B"; the region's area and
// perimeter are "area" and "pj". A terminal shape counts when a region
// vertex lies in it or one of its own vertices lies in the region. The
// list-driven class takes its layers and pin names from records 0 (anode),
// 1 (cathode) and 2 (bulk, optional). Each class counts its instances on its
// own, across calls and sessions.

#include "extractAreaDeviceBase.h"

class geom_EdgeLayer;

class extractDioReporter : public extractAreaDeviceBase {
public:
    // bulk may be null (its layer is then -1).
    extractDioReporter(cdb::cellView* view, geom_EdgeLayer* recognition, geom_EdgeLayer* anode, geom_EdgeLayer* cathode, geom_EdgeLayer* bulk,
                       const char* deviceName);

    void operator()(const int* x, const int* y, const int* partitions, unsigned n, bool isHole,
                    geom_Net* net) override;

    short m_anodeLayer;
    short m_cathodeLayer;
    short m_bulkLayer;

    static int m_count;
};

class extractDioDeviceReporter : public extractAreaDeviceBase {
public:
    extractDioDeviceReporter(cdb::cellView* view, geom_EdgeLayer* recognition, termLayers* terms, int nTerms,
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
