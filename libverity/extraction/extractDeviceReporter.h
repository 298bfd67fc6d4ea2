#pragma once

// The generic recogniser: every polygon of the recognition layer is one
// device of the kind its name's first letter gives (C cap, D dio, J fet,
// L ind, M mos, Q bjt, R res, else dev), named that letter and a running
// number. Terminal shapes take the pin names of their record in order; the
// caller's measurement list gives the parameters. Instance numbers count on
// across calls and sessions (m_count, never reset).

#include <vector>

#include "extractRecogniser.h"
#include "measureParam.h"

class extractedDevice;
class geom_EdgeLayer;

class extractDeviceReporter : public extractRecogniser {
public:
    extractDeviceReporter(cdb::cellView* view, geom_EdgeLayer* recognition, termLayers* terms, int nTerms,
                          const char* deviceName, const measureParam* list, int n);

    void operator()(const int* x, const int* y, const int* partitions, unsigned n, bool isHole,
                    geom_Net* net) override;

    void measure(extractedDevice& device, const int* x, const int* y, unsigned n, const cdb::Rect& box);

    // For each edge of A on one line with an edge of B, the length they share
    // is added to length; separation becomes the distance from the first
    // coincidence to the next one (0 until then).
    static void getCoincidentEdges(const int* ax, const int* ay, unsigned an, const int* bx, const int* by,
                                   unsigned bn, int& length, int& separation);

    // The kind text of a device name.
    static const char* kindOf(const char* deviceName);

    static int m_count;

private:
    short m_recLayer;
    termLayers* m_terms;
    int m_nTerms;
    std::vector<measureParam> m_list;
};
