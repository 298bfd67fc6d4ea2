#include <algorithm>
#include <climits>
#include <cstdlib>

#include "grGraph.h"
#include "grMessages.h"
#include "grRoute.h"

int grRoute::edgeOverflow(const grEdge* edge) const
{
    long long over = (long long)edge->m_demand - edge->m_capacity;
    if (m_options.m_countDerated)
        for (unsigned l = 0; l < edge->m_numLayers; ++l)
            over -= edge->m_layerCap[edge->m_numLayers + l];
    return int(std::clamp<long long>(over, INT_MIN, INT_MAX));
}

void grRoute::measure(int& edges, int& total, int& peak) const
{
    edges = 0;
    total = 0;
    peak = 0;
    if (!m_graph)
        return;
    long long sum = 0;
    for (unsigned y = 0; y < m_graph->m_ny; ++y)
        for (unsigned x = 0; x < m_graph->m_nx; ++x) {
            const grNode* node = m_graph->node(int(x), int(y));
            for (const grEdge* e : {node->m_east, node->m_north}) {
                if (!e)
                    continue;
                const int over = edgeOverflow(e);
                if (over <= 0)
                    continue;
                ++edges;
                sum += over;
                peak = std::max(peak, over);
            }
        }
    total = int(std::min<long long>(sum, INT_MAX));
}

void grRoute::initialRoute()
{
    grInfo("initialRoute\n");
    if (!m_graph)
        return;
    struct Item {
        grNet* net;
        size_t segment;
        int length;
    };
    std::vector<Item> items;
    for (grNet* net : m_graph->m_nets)
        for (size_t s = 0; s < net->m_segments.size(); ++s) {
            const grSegment& seg = net->m_segments[s];
            items.push_back({net, s, std::abs(seg.m_to->m_x - seg.m_from->m_x) + std::abs(seg.m_to->m_y - seg.m_from->m_y)});
        }
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.length < b.length; });
    const size_t total = std::min<size_t>(items.size(), INT_MAX);
    const char* stage = "Pattern routing";
    if (!items.empty()) {
        if (m_cancelled)
            return;
        if (m_options.m_progress) {
            m_lastTick = std::chrono::steady_clock::now();
            if (!report(stage, 0, total))
                return;
        }
    }
    std::vector<grNode*> path;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i >= 1 && m_cancelled)
            return;
        if (i % 64 == 0 && m_options.m_progress) {
            const auto now = std::chrono::steady_clock::now();
            if (now - m_lastTick > std::chrono::nanoseconds(99999999)) {
                m_lastTick = now;
                if (!report(stage, std::min(i, total), total))
                    return;
            }
        }
        grSegment& seg = items[i].net->m_segments[items[i].segment];
        // patternRoute leaves the output alone when no shape has a finite
        // cost: an empty start keeps the previous segment's path out.
        path.clear();
        m_graph->patternRoute(items[i].net, m_graph->node(seg.m_from->m_x, seg.m_from->m_y),
                              m_graph->node(seg.m_to->m_x, seg.m_to->m_y), 1.0, m_options.m_bendCost, path);
        items[i].net->setPath(seg, path);
    }
    if (!m_cancelled && m_options.m_progress) {
        m_lastTick = std::chrono::steady_clock::now();
        report(stage, total, total);
    }
}
