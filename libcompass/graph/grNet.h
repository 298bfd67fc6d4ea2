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
    // As setPath, for edges that searches on other threads read meanwhile:
    // each edge's demand is written at most once, with its value after the
    // change, so that a reader sees it before or after, never between the
    // release of the old path and the count of the new. The edges whose
    // demand changed are appended to changed. When memory runs out the
    // demands still match the edge tables, as after setPath.
    void setPathShared(grSegment& segment, const std::vector<grNode*>& nodes, std::vector<const grEdge*>& changed);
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

private:
    // Writes once the demand of each edge whose use left 0 (released) or
    // reached it (counted), and appends it to changed when its demand moved.
    static void settleDemands(std::vector<grEdge*>& released, std::vector<grEdge*>& counted,
                              std::vector<const grEdge*>& changed);
};
