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
    if (count++ == 0)
        edge->setDemandShared(edge->m_demand + 1);
}

void grNet::removeEdge(grEdge* edge)
{
    auto it = m_edgeUse.find(edge);
    if (it == m_edgeUse.end())
        return;
    if (--it->second == 0) {
        edge->setDemandShared(std::max(edge->m_demand - 1, 0));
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
    clearPath(segment);
    segment.m_path = nodes;
    for (size_t i = 1; i < nodes.size(); ++i)
        if (grEdge* e = grGraph::joiningEdge(nodes[i - 1], nodes[i]))
            addEdge(e);
}

void grNet::setPathShared(grSegment& segment, const std::vector<grNode*>& nodes,
                          std::vector<const grEdge*>& changed)
{
    if (&nodes == &segment.m_path) {
        const std::vector<grNode*> copy(nodes);
        setPathShared(segment, copy, changed);
        return;
    }
    // The table changes as clearPath and setPath change it, in the same
    // order; only the demand waits. An edge's use reaches 0 at most once
    // while the old path is released and leaves 0 at most once while the
    // new one is counted.
    // Kept per thread between calls: a rip-up and reroute pass makes a
    // million of them.
    thread_local std::vector<grEdge*> t_released, t_counted;
    std::vector<grEdge*>& released = t_released;
    std::vector<grEdge*>& counted = t_counted;
    released.clear();
    counted.clear();
    const std::vector<grNode*>& old = segment.m_path;
    // What may run out of memory is made room for before the table changes,
    // but the table's own insertions: when one fails, the demands are
    // settled for what was done, so that they match the tables still.
    released.reserve(old.size());
    counted.reserve(nodes.size());
    const size_t room = changed.size() + old.size() + nodes.size();
    if (changed.capacity() < room)
        changed.reserve(std::max(room, 2 * changed.capacity()));
    segment.m_path.reserve(nodes.size());
    for (size_t i = 1; i < old.size(); ++i)
        if (grEdge* e = grGraph::joiningEdge(old[i - 1], old[i])) {
            auto it = m_edgeUse.find(e);
            if (it != m_edgeUse.end() && --it->second == 0) {
                m_edgeUse.erase(it);
                released.push_back(e);
            }
        }
    segment.m_layers.clear();
    segment.m_path = nodes;
    try {
        for (size_t i = 1; i < nodes.size(); ++i)
            if (grEdge* e = grGraph::joiningEdge(nodes[i - 1], nodes[i]))
                if (m_edgeUse[e]++ == 0)
                    counted.push_back(e);
    } catch (...) {
        settleDemands(released, counted, changed);
        throw;
    }
    settleDemands(released, counted, changed);
}

void grNet::settleDemands(std::vector<grEdge*>& released, std::vector<grEdge*>& counted,
                          std::vector<const grEdge*>& changed)
{
    std::sort(released.begin(), released.end());
    std::sort(counted.begin(), counted.end());
    // The value removeEdge and addEdge would leave, one after the other.
    const auto settle = [&](grEdge* e, bool release, bool count) {
        const int before = e->m_demand;
        const int after = (release ? std::max(before - 1, 0) : before) + (count ? 1 : 0);
        if (after != before) {
            e->setDemandShared(after);
            changed.push_back(e);
        }
    };
    size_t r = 0, c = 0;
    while (r < released.size() || c < counted.size()) {
        if (c == counted.size() || (r < released.size() && released[r] < counted[c]))
            settle(released[r++], true, false);
        else if (r == released.size() || counted[c] < released[r])
            settle(counted[c++], false, true);
        else {
            settle(released[r++], true, true);
            ++c;
        }
    }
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
    ripup();
    m_segments.clear();
    size_t kept = 0;
    for (grPin* p : m_pins) {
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
    width = double(xhi) - xlo;
    height = double(yhi) - ylo;
    return width + height;
}
