#pragma once

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "grPin.h"
#include "grSegment.h"

namespace cdb {
class net;
}
class grEdge;
class grNode;

// A net of the global router: its pins (owned), its tree as two-pin segments
// with gcell paths, and how many path steps of the net cross each edge.
//
// An edge's m_demand counts the distinct nets crossing it, however many of a
// net's segments share it: setPath, clearPath, ripup and clearTree are the only
// ways routes change, and they keep m_edgeUse and the demand in step. A net is
// changed by one thread at a time; readers may look up m_edgeUse concurrently
// while nobody changes it.
class grNet {
public:
    explicit grNet(size_t pinHint);
    ~grNet();
    grNet(const grNet&) = delete;
    grNet& operator=(const grNet&) = delete;

    // Takes ownership.
    void addPin(grPin* pin);
    // Valid until the next addSegment or clearTree.
    grSegment* addSegment(grPin* a, grPin* b);

    void addEdge(grEdge* edge);
    void removeEdge(grEdge* edge);

    // Releases the old path's edges, then counts the new path's.
    void setPath(grSegment& segment, const std::vector<grNode*>& nodes);
    void clearPath(grSegment& segment);
    void ripup();
    // Back to the real pins: no segments, no Steiner points.
    void clearTree();

    // The edges the net crosses, in the table's order.
    std::vector<grEdge*> edges() const;
    // Bounding box of the pins in gcells; returns width + height.
    double hpwl(double& width, double& height) const;

    std::vector<grPin*> m_pins;
    std::vector<grSegment> m_segments;
    std::unordered_map<grEdge*, int> m_edgeUse; // edge -> path steps over it, >= 1
    cdb::net* m_net = nullptr;
    bool m_local = false; // all pins in one gcell
};
