#pragma once

// DMOS transistors from terminal records: 0 gate, 1 source, 2 drain,
// 3 bulk (optional). Gate, source and drain figures take their record's
// names in order, the bulk figure its record's first name. A region with no
// source or drain figure in reach is written with what it has, after an
// error. Instance names "M<n>" from this class's own counter.

#include "extractDMOSBase.h"

class geom_EdgeLayer;

class extractDMOSDeviceReporter : public extractDMOSBase {
public:
    // Throws, naming the problem, when there are not three or four records
    // or the bulk record has no pin name.
    extractDMOSDeviceReporter(cdb::cellView* view, geom_EdgeLayer* recognition, termLayers* terms, int nTerms,
                              const char* deviceName);

    void operator()(const int* x, const int* y, const int* partitions, unsigned n, bool isHole,
                    geom_Net* net) override;

    static int m_count;

private:
    short m_recLayer;
    termLayers* m_terms;
    int m_nTerms;
};
