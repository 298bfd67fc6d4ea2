/*
 * Copies the routed graph into plain records, one per graph net in the same order, turning node
 * pointers into gcell coordinates.
 */
#include <cstddef>

#include "grGraph.h"
#include "grRoute.h"

void grRoute::results(std::vector<grNetResult>& out) const
{
    out.clear();
    if (!m_graph)
        return;
    out.reserve(m_graph->m_nets.size());
    for (const grNet* n : m_graph->m_nets) {
        // Added before the null check, so a null net leaves an empty record and indices still
        // match m_nets.
        grNetResult& r = out.emplace_back();
        if (!n)
            continue;
        r.m_net = n->m_net;
        r.m_segments.reserve(n->m_segments.size());
        for (const grSegment& s : n->m_segments) {
            grNetResult::Segment& rs = r.m_segments.emplace_back();
            rs.m_path.reserve(s.m_path.size());
            for (const grNode* node : s.m_path)
                rs.m_path.push_back({node->m_x, node->m_y});
            rs.m_layers = s.m_layers;
            rs.m_fromLayer = pinLayerIndex(s.m_from);
            rs.m_toLayer = pinLayerIndex(s.m_to);
        }
        // A local net is reported by its first pin's gcell.
        if (n->m_local && !n->m_pins.empty())
            r.m_points.push_back({n->m_pins[0]->m_x, n->m_pins[0]->m_y});
    }
}
