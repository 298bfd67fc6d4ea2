#pragma once

#include <atomic>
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

    // The demand as searches on other threads read it while the calling
    // thread commits paths (rip-up and reroute checks afterwards whether
    // such a read met a commit): both sides go through these.
    int demandShared() const
    {
        return std::atomic_ref<int>(const_cast<int&>(m_demand)).load(std::memory_order_relaxed);
    }
    void setDemandShared(int demand) { std::atomic_ref<int>(m_demand).store(demand, std::memory_order_relaxed); }

private:
    std::unique_ptr<int[]> m_layerStore;
};
