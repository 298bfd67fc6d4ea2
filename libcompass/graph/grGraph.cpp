/*
 * Builds the gcell grid, owns its nodes, edges and nets, and keeps the books on capacity, demand
 * and cost. Each edge is one object reachable from both of its end nodes, so a change made from
 * one side shows on the other. Capacity is held as a total and per layer: the setters change both,
 * while layer feedback lowers the total alone. Layer overflow is read from the per-layer demand,
 * which derateLayerOverflow clears, so any counting has to come before it.
 */
#include "grGraph.h"

#include <algorithm>
#include <limits>

grGraph::grGraph(unsigned nx, unsigned ny, unsigned numLayers) : m_nx(nx), m_ny(ny), m_numLayers(numLayers)
{
    m_nodes.resize(size_t(nx) * ny);
    for (unsigned x = 0; x < nx; ++x)
        for (unsigned y = 0; y < ny; ++y)
            m_nodes[size_t(x) * ny + y] = new grNode(int(x), int(y));
    // Edges need a second pass because each one links to an east or north neighbour that must
    // already exist. A grid of 3 by 2 gcells gets 4 horizontal and 3 vertical edges.
    for (unsigned x = 0; x < nx; ++x) {
        for (unsigned y = 0; y < ny; ++y) {
            grNode* n = node(int(x), int(y));
            if (x + 1 < nx) {
                grNode* e = node(int(x + 1), int(y));
                grEdge* edge = new grEdge(numLayers);
                edge->m_lo = n;
                edge->m_hi = e;
                edge->m_vertical = 0;
                n->m_east = edge;
                e->m_west = edge;
            }
            if (y + 1 < ny) {
                grNode* north = node(int(x), int(y + 1));
                grEdge* edge = new grEdge(numLayers);
                edge->m_lo = n;
                edge->m_hi = north;
                edge->m_vertical = 1;
                n->m_north = edge;
                north->m_south = edge;
            }
        }
    }
}

grGraph::~grGraph()
{
    // Each node deletes only its east and north edges; its west and south edges are the same
    // objects as a neighbour's east and north, and would be deleted twice.
    for (grNode* n : m_nodes) {
        delete n->m_east;
        delete n->m_north;
        delete n;
    }
    for (size_t i = 0; i < m_numNets; ++i)
        delete m_nets[i];
}

// Above 0 the edge is overfull, below 0 it has tracks to spare: demand 7 on capacity 5 gives 2.
// The coordinates must lie on the grid, as node() does not check them.
int grGraph::horizontalCong(int x, int y) const
{
    const grEdge* e = node(x, y)->m_west;
    return e ? e->m_demand - e->m_capacity : 0;
}

int grGraph::verticalCong(int x, int y) const
{
    const grEdge* e = node(x, y)->m_south;
    return e ? e->m_demand - e->m_capacity : 0;
}

void grGraph::addLocalUsage(grNode* n)
{
    for (grEdge* e : {n->m_east, n->m_west, n->m_north, n->m_south})
        if (e)
            ++e->m_demand;
}

namespace {

// Visits the edges of one direction (vertical 0 or 1) column by column.
template <class Visit>
void forEachEdgeOfDirection(const grGraph& g, int vertical, Visit visit)
{
    for (grNode* n : g.m_nodes) {
        grEdge* e = vertical ? n->m_north : n->m_east;
        if (e)
            visit(e);
    }
}

// Visits every edge, rows outer and columns inner, each node's east edge
// before its north edge: the order in which the overflow sweeps count.
template <class Visit>
void forEachEdgeRowsOuter(const grGraph& g, Visit visit)
{
    for (unsigned y = 0; y < g.m_ny; ++y) {
        for (unsigned x = 0; x < g.m_nx; ++x) {
            grNode* n = g.node(int(x), int(y));
            if (n->m_east)
                visit(n->m_east);
            if (n->m_north)
                visit(n->m_north);
        }
    }
}

} // namespace

// Moves the total by the difference, which leaves the other layers' shares alone: with a total of
// 10, raising this layer from 4 to 6 gives 12. The layer must be below the edge's layer count.
void grGraph::setHorizontalCapacity(unsigned layer, int cap)
{
    forEachEdgeOfDirection(*this, 0, [&](grEdge* e) {
        e->m_capacity += cap - e->m_layerCap[layer];
        e->m_layerCap[layer] = cap;
    });
}

void grGraph::setVerticalCapacity(unsigned layer, int cap)
{
    forEachEdgeOfDirection(*this, 1, [&](grEdge* e) {
        e->m_capacity += cap - e->m_layerCap[layer];
        e->m_layerCap[layer] = cap;
    });
}

// The argument only reserves room; the count restarts at 0 and createNet raises it. Pointers to
// earlier nets are invalid afterwards.
void grGraph::setNumNets(size_t n)
{
    for (size_t i = 0; i < m_numNets; ++i)
        delete m_nets[i];
    m_nets.clear();
    m_nets.shrink_to_fit();
    m_numNets = 0;
    m_nets.reserve(n);
}

grNet* grGraph::createNet(cdb::net* net, size_t pinHint)
{
    grNet* n = new grNet(pinHint);
    n->m_net = net;
    m_nets.push_back(n);
    ++m_numNets;
    return n;
}

grPin* grGraph::createPin(unsigned layer, grNet* net, int x, int y)
{
    grPin* p = new grPin;
    p->m_x = x;
    p->m_y = y;
    p->m_kind = 1;
    p->m_layer = layer;
    net->addPin(p);
    return p;
}

double grGraph::edgeCost(const grEdge* edge, const grNet* net, double overflowPenalty) const
{
    // A net that already crosses the edge pays a small flat price, which draws its other segments
    // onto the same edges. A null net counts as not crossing. Otherwise, with capacity 5, penalty
    // 2, no history and no cost weight, demand 4 costs 1 and demand 5 costs 3.
    if (net && net->m_edgeUse.count(const_cast<grEdge*>(edge)))
        return 0.2;
    return formulaCost(edge, edge->m_demand + 1, overflowPenalty);
}

double grGraph::edgeCostUsed(const grEdge* edge, bool used, double overflowPenalty) const
{
    return used ? 0.2 : formulaCost(edge, edge->m_demand + 1, overflowPenalty);
}

double grGraph::edgeCostAt(const grEdge* edge, int demand, bool used, double overflowPenalty) const
{
    return used ? 0.2 : formulaCost(edge, demand + 1, overflowPenalty);
}

double grGraph::pathCost(const grNet* net, const std::vector<grNode*>& path, double overflowPenalty,
                         double bendCost) const
{
    double cost = 0;
    // Starting at -1 keeps the first step from counting as a bend. Three steps of cost 1 with one
    // turn and a bendCost of 0.5 add up to 3.5.
    int previous = -1; // 0 horizontal, 1 vertical
    for (size_t i = 1; i < path.size(); ++i) {
        const grEdge* e = joiningEdge(path[i - 1], path[i]);
        if (!e)
            return std::numeric_limits<double>::infinity();
        cost += edgeCost(e, net, overflowPenalty);
        const int direction = path[i - 1]->m_y == path[i]->m_y ? 0 : 1;
        if (previous >= 0 && direction != previous)
            cost += bendCost;
        previous = direction;
    }
    return cost;
}

void grGraph::straight(int x0, int y0, int x1, int y1, std::vector<grNode*>& out) const
{
    // Each coordinate stops at its target, so a pair off the row, column and
    // diagonal still ends at (x1, y1) instead of running off the grid.
    int x = x0, y = y0;
    while (x != x1 || y != y1) {
        // Each difference of comparisons is the sign of the remaining distance. From (0, 0) to (3,
        // 1) this appends (1, 1), (2, 1) and (3, 1); equal ends append nothing.
        x += (x1 > x) - (x1 < x);
        y += (y1 > y) - (y1 < y);
        out.push_back(node(x, y));
    }
}

long long grGraph::sweepLayerOverflow(double historyIncrement, std::unordered_map<grEdge*, uint32_t>* marks)
{
    long long total = 0;
    // The mask has 32 bits, and a shift by 32 or more would be undefined.
    const unsigned layers = std::min(m_numLayers, 32u);
    forEachEdgeRowsOuter(*this, [&](grEdge* e) {
        for (unsigned k = 0; k < layers && k < e->m_numLayers; ++k) {
            const long long over = (long long)e->m_layerDemand[k] - e->m_layerCap[k];
            if (over <= 0)
                continue;
            total += over;
            // Without marks the sweep only counts and history stays as it is. Bits are added to
            // whatever the map already holds. Demand 7 on capacity 5 in layer 2 sets bit value 4
            // and adds twice the increment.
            if (marks) {
                (*marks)[e] |= uint32_t(1) << k;
                e->m_history += double(over) * historyIncrement;
            }
        }
    });
    return total;
}

namespace {

long long layerOverflowFrom(const grEdge* e, unsigned first, unsigned layers)
{
    long long s = 0;
    // Each layer is floored at 0, so spare tracks on one layer cannot hide overflow on another: 3
    // over and 4 spare still give 3.
    for (unsigned k = first; k < layers && k < e->m_numLayers; ++k)
        s += std::max<long long>((long long)e->m_layerDemand[k] - e->m_layerCap[k], 0);
    return s;
}

} // namespace

void grGraph::countLayerOverflow(const grEdge* edge, unsigned firstLayer, long long& tracks,
                                 long long& edges) const
{
    const long long s = layerOverflowFrom(edge, firstLayer, m_numLayers);
    if (s != 0) {
        tracks += s;
        ++edges;
    }
}

void grGraph::derateLayerOverflow(grEdge* edge, unsigned firstLayer)
{
    const long long s = layerOverflowFrom(edge, firstLayer, m_numLayers);
    if (s != 0) {
        // The cut stops at the capacity left: with 4 tracks and an overflow of 6 it is 4, and a
        // capacity already below 0 is not cut. m_layerCap is untouched, so from here on the total
        // can be less than the sum of its layers.
        const int cut = int(std::min<long long>(std::max(edge->m_capacity, 0), s));
        edge->m_capacity -= cut;
        edge->m_feedbackCut += cut;
    }
    // Clears the layers below firstLayer too, and does so even without overflow, so that the next
    // layer assignment counts from zero.
    for (unsigned k = 0; k < m_numLayers && k < edge->m_numLayers; ++k)
        edge->m_layerDemand[k] = 0;
}
