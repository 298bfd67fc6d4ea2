#pragma once

// The ring store of the polygon stages of a resistance run: one session
// layer's merged rings (measureLayer) with the net name of every ring, and
// the ring helpers the stages share.

#include <string>
#include <vector>

#include "measureLayer.h"

class drcEdgeFile;

namespace resx {

class netRings : public measureLayer {
public:
    // Records the ring's net name (empty without one) for every ring that
    // measureLayer keeps, so ringNets stays parallel to rings.
    void operator()(const int* x, const int* y, const int* partitions, unsigned n, bool isHole,
                    geom_Net* net) override;

    std::vector<std::string> ringNets;
};

// Loads the layer, merges it into rings through the session engine and
// finishes the index; false when the layer cannot be loaded.
bool loadRings(drcEdgeFile* file, netRings& rings);

// The ring without repeated and collinear points, counter-clockwise when
// ccw is set, else clockwise; false when fewer than three points remain.
bool copyRing(const measureLayer::ring& ring, bool ccw, std::vector<int>& xs, std::vector<int>& ys);

// The outer ring holding the point (even-odd, outside its holes), or -1.
int findOuter(const netRings& rings, double x, double y);

} // namespace resx
