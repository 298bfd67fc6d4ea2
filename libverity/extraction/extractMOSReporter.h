#pragma once

// MOS transistors from fixed layers: every gate region of the recognition
// layer becomes one instance "M<n>" with pins "G", "S", "D" and, when those
// layers are given, "B" and "ISO". The first letter of the device name gives
// the type (N or P, any case; else U), which decides the source: a P device
// takes a supply net, an N device a ground net as its source when only the
// second source/drain net is one. Instance numbers count on across calls
// and sessions (m_count, never reset).

#include "extractMOSBase.h"

class geom_EdgeLayer;

class extractMOSReporter : public extractMOSBase {
public:
    // bulk and iso may be null (their layers are then -1).
    extractMOSReporter(cdb::cellView* view, geom_EdgeLayer* recognition, geom_EdgeLayer* gate,
                       geom_EdgeLayer* diffusion, geom_EdgeLayer* bulk, geom_EdgeLayer* iso,
                       const char* deviceName);

    void operator()(const int* x, const int* y, const int* partitions, unsigned n, bool isHole,
                    geom_Net* net) override;

    // "N", "P" or "U" from the device name.
    static char typeOf(const char* deviceName);

    short m_gateLayer;
    short m_diffLayer;
    short m_bulkLayer;
    short m_isoLayer;

    static int m_count;
};
