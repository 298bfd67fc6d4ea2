/*
 * Keeps a net's pins, segments and edge use, and turns routed paths into demand on the graph's
 * edges. The count in m_edgeUse is how many path steps of the net use an edge, while the edge's
 * demand carries the net once however many share it. Setting a path adds uses step by step, and
 * clearing it walks the same stored nodes to take them back.
 */
#include "grNet.h"

#include <algorithm>

#include "grEdge.h"
#include "grGraph.h"

grNet::grNet(size_t pinHint)
{
    m_pins.reserve(pinHint);
    m_edgeUse.max_load_factor(1.0f);
}

grNet::~grNet()
{
    for (grPin* p : m_pins)
        delete p;
}

void grNet::addPin(grPin* pin)
{
    // The net now owns the pin and deletes it, so a pin must not be added twice.
    m_pins.push_back(pin);
}

grSegment* grNet::addSegment(grPin* a, grPin* b)
{
    grSegment& s = m_segments.emplace_back();
    s.m_from = a;
    s.m_to = b;
    return &s;
}

void grNet::addEdge(grEdge* edge)
{
    int& count = m_edgeUse[edge];
    // Two segments over one edge take the count from 0 to 2, but demand rises by 1.
    if (count++ == 0)
        ++edge->m_demand;
}

void grNet::removeEdge(grEdge* edge)
{
    auto it = m_edgeUse.find(edge);
    if (it == m_edgeUse.end())
        return;
    if (--it->second == 0) {
        edge->m_demand = std::max(edge->m_demand - 1, 0);
        m_edgeUse.erase(it);
    }
}

void grNet::setPath(grSegment& segment, const std::vector<grNode*>& nodes)
{
    // A caller handing the segment's own path would see it emptied before it
    // is copied back.
    if (&nodes == &segment.m_path) {
        const std::vector<grNode*> copy(nodes);
        setPath(segment, copy);
        return;
    }
    // Must run while m_path still holds the old nodes, from which the uses to release are found.
    clearPath(segment);
    segment.m_path = nodes;
    for (size_t i = 1; i < nodes.size(); ++i)
        if (grEdge* e = grGraph::joiningEdge(nodes[i - 1], nodes[i]))
            addEdge(e);
}

void grNet::clearPath(grSegment& segment)
{
    const std::vector<grNode*>& path = segment.m_path;
    for (size_t i = 1; i < path.size(); ++i)
        if (grEdge* e = grGraph::joiningEdge(path[i - 1], path[i]))
            removeEdge(e);
    segment.m_path.clear();
    segment.m_layers.clear();
}

void grNet::ripup()
{
    for (grSegment& s : m_segments)
        clearPath(s);
}

void grNet::clearTree()
{
    // Needs the segments' paths, so it comes before they are dropped.
    ripup();
    m_segments.clear();
    size_t kept = 0;
    for (grPin* p : m_pins) {
        // Pins of kind 2 go; the others close up in their old order.
        if (p->m_kind == 2)
            delete p;
        else
            m_pins[kept++] = p;
    }
    m_pins.resize(kept);
}

std::vector<grEdge*> grNet::edges() const
{
    std::vector<grEdge*> out;
    out.reserve(m_edgeUse.size());
    for (const auto& [edge, count] : m_edgeUse)
        out.push_back(edge);
    return out;
}

double grNet::hpwl(double& width, double& height) const
{
    width = 0;
    height = 0;
    if (m_pins.empty())
        return 0;
    int xlo = m_pins[0]->m_x, xhi = xlo, ylo = m_pins[0]->m_y, yhi = ylo;
    for (const grPin* p : m_pins) {
        xlo = std::min(xlo, p->m_x);
        xhi = std::max(xhi, p->m_x);
        ylo = std::min(ylo, p->m_y);
        yhi = std::max(yhi, p->m_y);
    }
    // Widened before subtracting, so that far-apart coordinates cannot overflow int.
    width = double(xhi) - xlo;
    height = double(yhi) - ylo;
    return width + height;
}
