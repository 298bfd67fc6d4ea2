#pragma once

#include <memory>

class grNode;

// The boundary between two neighbouring gcells with its capacity, demand and
// history. The per-layer arrays are allocated once, at construction:
// m_layerCap has 2L entries (usable capacity per layer, then the tracks that
// derating took away per layer) and m_layerDemand L entries.
class grEdge {
public:
    explicit grEdge(unsigned numLayers);
    grEdge(const grEdge&) = delete;
    grEdge& operator=(const grEdge&) = delete;

    // The fields every search step reads come first, so that one cache line
    // holds them.
    int m_capacity = 0;     // tracks, the sum of the usable per-layer capacities
    int m_demand = 0;       // distinct nets whose paths cross the edge, plus local usage
    double m_history = 0.0;
    int m_netMark = 0;      // stamp of the maze search's own-net marking
    int m_vertical = 0;     // 0 between two gcells of a row, 1 between two of a column
    grNode* m_lo = nullptr; // west or south node
    grNode* m_hi = nullptr; // east or north node
    int m_feedbackCut = 0;  // capacity that layer feedback took away
    int m_fullCapacity = 0; // layer capacity after the reserve, before derating
    unsigned m_numLayers;
    int* m_layerCap;        // [2L]
    int* m_layerDemand;     // [L], written by layer assignment

private:
    std::unique_ptr<int[]> m_layerStore;
};
