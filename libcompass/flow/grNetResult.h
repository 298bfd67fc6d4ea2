#pragma once

#include <vector>

#include "grPoint.h"

namespace cdb {
class net;
}

// The global route of one net as the detail router reads it: per two-pin
// segment of the net's tree its gcell path and the router layer of each step,
// and for a net whose pins all lie in one gcell that gcell.
struct grNetResult {
    struct Segment {
        // Gcells from the first pin's to the second's, each step to a
        // neighbouring gcell.
        std::vector<grPoint> m_path;
        // Router layer of the step from m_path[j] to m_path[j + 1]; may be
        // shorter than the steps, and an index outside the router's layers
        // means no layer.
        std::vector<int> m_layers;
        // Router layer of the first and second pin; -1 for a Steiner point or
        // a pin on no router layer.
        int m_fromLayer = -1;
        int m_toLayer = -1;
    };

    cdb::net* m_net = nullptr; // not owned
    std::vector<Segment> m_segments;
    std::vector<grPoint> m_points; // the one gcell of a local net, else empty
};
