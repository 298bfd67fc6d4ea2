#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "grEdge.h"
#include "grNet.h"
#include "grNode.h"

namespace cdb {
class net;
}

// The global router's gcell grid: one node per gcell, one edge per boundary
// between neighbouring gcells, and the nets (owned). Every search of the
// router prices its moves with edgeCost.
//
// Threads: the cost queries, patternRoute and mazeRouteAfterClear only read
// and may run on several threads while no thread changes the graph, or while
// the threads that change it touch only other gcells' edges and other nets
// (a search reads the edges inside its box and its own net's table, nothing
// else). Changes of demand, capacity, history or nets run on one thread at a
// time, or on several when each changes only edges between gcells it alone
// claims and a net no other thread touches; mazeRoute (which writes the
// graph's search scratch and the edges' own-net marks) on one at a time.
class grGraph {
public:
    grGraph(unsigned nx, unsigned ny, unsigned numLayers);
    ~grGraph();
    grGraph(const grGraph&) = delete;
    grGraph& operator=(const grGraph&) = delete;

    grNode* node(int x, int y) const { return m_nodes[size_t(x) * m_ny + size_t(y)]; }

    // The edge joining a and b, tried in this order: a's east edge as b's west
    // edge, a's west as b's east, a's north as b's south, a's south as b's
    // north. Null when they are not neighbours. Every walk over a node path
    // finds its edges this way.
    static grEdge* joiningEdge(const grNode* a, const grNode* b)
    {
        if (a->m_east && a->m_east == b->m_west)
            return a->m_east;
        if (a->m_west && a->m_west == b->m_east)
            return a->m_west;
        if (a->m_north && a->m_north == b->m_south)
            return a->m_north;
        if (a->m_south && a->m_south == b->m_north)
            return a->m_south;
        return nullptr;
    }

    // Demand less capacity of the west (south) edge of gcell (x, y); 0 when
    // it has none.
    int horizontalCong(int x, int y) const;
    int verticalCong(int x, int y) const;
    // One more unit of demand on each existing edge of the node: a net whose
    // pins all lie in that gcell.
    void addLocalUsage(grNode* node);
    void setHorizontalCapacity(unsigned layer, int cap);
    void setVerticalCapacity(unsigned layer, int cap);

    // Deletes all nets and makes room for n.
    void setNumNets(size_t n);
    grNet* createNet(cdb::net* net, size_t pinHint);
    // A real pin (kind 1) at gcell (x, y), appended to the net.
    grPin* createPin(unsigned layer, grNet* net, int x, int y);

    // 0.2 on an edge the net already crosses; otherwise, with c the demand
    // with this net added, (1 + history) * (p * (c - cap) + 1 when c > cap,
    // else 1), plus m_costWeight * c / max(cap, 1) when the weight is above 0.
    double edgeCost(const grEdge* edge, const grNet* net, double overflowPenalty) const;
    double edgeCostUsed(const grEdge* edge, bool used, double overflowPenalty) const;
    // The same with demand in place of the edge's own.
    double edgeCostAt(const grEdge* edge, int demand, bool used, double overflowPenalty) const;
    // Sum of the edge costs plus bendCost per change of direction; +infinity
    // when two consecutive nodes are not neighbours; 0 below two nodes.
    double pathCost(const grNet* net, const std::vector<grNode*>& path, double overflowPenalty,
                    double bendCost) const;
    // Appends the nodes from (x0, y0) to (x1, y1) along a row, a column or a
    // diagonal, the first excluded and the last included.
    void straight(int x0, int y0, int x1, int y1, std::vector<grNode*>& out) const;

    // Per-layer overflow (layers 0 .. min(L, 32) - 1) over every edge, rows
    // outer; with marks, each overflowed layer sets its bit in the edge's mask
    // and adds overflow * historyIncrement to the edge's history. Returns the
    // total overflow in tracks.
    long long sweepLayerOverflow(double historyIncrement, std::unordered_map<grEdge*, uint32_t>* marks);
    // Overflow of layers first .. L - 1 of one edge: added to tracks, and the
    // edge counted, when not 0.
    void countLayerOverflow(const grEdge* edge, unsigned firstLayer, long long& tracks,
                            long long& edges) const;
    // Cuts the edge's capacity by that overflow (never below 0), then clears
    // its per-layer demand.
    void derateLayerOverflow(grEdge* edge, unsigned firstLayer);

    // The cheapest L or Z shape from `from` to `to` inside their bounding
    // box; out unchanged when no shape has a finite cost. Per-thread tables.
    void patternRoute(const grNet* net, grNode* from, grNode* to, double overflowPenalty, double bendCost,
                      std::vector<grNode*>& out) const;
    // A* search with bend cost inside the box (clamped to the grid), on the
    // graph's own scratch; false and out empty when `to` is not reached.
    bool mazeRoute(const grNet* net, grNode* from, grNode* to, int xlo, int ylo, int xhi, int yhi,
                   double overflowPenalty, double bendCost, std::vector<grNode*>& out);
    // The same search priced as if oldPath were already released, without
    // changing the graph, on a per-thread workspace. False at once for an
    // empty box or `from` outside it. With settled given, it receives one
    // byte per gcell of the clamped box (x outer, y inner), 1 where the
    // search settled a state: the search read the cost of no edge but those
    // with an end there, so a change elsewhere leaves its answer as it was.
    bool mazeRouteAfterClear(const grNet* net, const std::vector<grNode*>& oldPath, grNode* from,
                             grNode* to, int xlo, int ylo, int xhi, int yhi, double overflowPenalty,
                             double bendCost, std::vector<grNode*>& out,
                             std::vector<uint8_t>* settled = nullptr) const;

    // The search stamp of the calling thread's mazeRouteAfterClear workspace,
    // to be raised by the next search (exposed so that a wrap can be tested).
    static void setThreadMazeStamp(unsigned stamp);

    double m_costWeight = 0.0; // weight of the capacity-ratio term; off at 0 or less
    std::vector<grNode*> m_nodes; // node of (x, y) at x * m_ny + y
    unsigned m_nx;
    unsigned m_ny;
    unsigned m_numLayers;
    size_t m_numNets = 0;
    std::vector<grNet*> m_nets;

    // mazeRoute's scratch, numbered within the search box: per search state
    // (3 per gcell: start, reached along x, reached along y) a cost, a
    // parent state and a mark (twice the stamp when seen, plus 1 when
    // settled); the step costs of the box's east and north edges.
    struct MazeState {
        double cost;
        int parent;
        unsigned mark;
    };
    std::vector<MazeState> m_mazeState;
    std::vector<double> m_mazeBoxCost;
    unsigned m_mazeEpoch = 0;
    unsigned m_netEpoch = 0;
    std::vector<std::pair<double, size_t>> m_mazeHeap;

    // The cost formula with c the demand counted for the step.
    double formulaCost(const grEdge* edge, int c, double overflowPenalty) const
    {
        const int cap = edge->m_capacity;
        const double over = c - cap > 0 ? overflowPenalty * (c - cap) + 1.0 : 1.0;
        double cost = (1.0 + edge->m_history) * over;
        if (m_costWeight > 0)
            cost += m_costWeight * c / (cap < 1 ? 1 : cap);
        return cost;
    }
};
