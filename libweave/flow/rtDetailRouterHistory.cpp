// The repair history: cost boxes over the areas of past markers that decay
// from update to update while the markers there persist.

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "rtDetailRouter.h"
#include "rtTech.h"
#include "rtUtils.h"

namespace {

// A box's layer and rectangle, for the equal-box look-up.
struct HistoryKey {
    int layer;
    cdb::Rect box;
    bool operator==(const HistoryKey& o) const { return layer == o.layer && box == o.box; }
};

struct HistoryKeyHash {
    size_t operator()(const HistoryKey& k) const
    {
        uint64_t h = uint64_t(uint32_t(k.layer)) * 0x9e3779b97f4a7c15ULL;
        for (int32_t v : {k.box.x1, k.box.y1, k.box.x2, k.box.y2})
            h = (h ^ uint32_t(v)) * 0x100000001b3ULL + (h >> 29);
        return size_t(h);
    }
};

} // namespace

void rtDetailRouter::updateHistory()
{
    const double decay = m_options.historyDecay;
    size_t keep = 0;
    for (rtRoute3D::CostBox& b : m_history) {
        b.weight *= decay;
        if (b.weight >= 0.1)
            m_history[keep++] = b;
    }
    m_history.resize(keep);

    // The first box of each layer and rectangle, by position in m_history.
    std::unordered_map<HistoryKey, size_t, HistoryKeyHash> first;
    first.reserve(m_history.size() + 2 * m_markers.size());
    for (size_t i = 0; i < m_history.size(); ++i)
        first.emplace(HistoryKey{m_history[i].layer, m_history[i].box}, i);
    auto append = [&](int layer, const cdb::Rect& box, double weight) {
        m_history.push_back(rtRoute3D::CostBox{layer, box, weight, false});
        first.emplace(HistoryKey{layer, box}, m_history.size() - 1);
    };

    const cdb::Rect noEnd(0, 0, 1, 1);
    for (const rtMarker& m : m_markers) {
        const double w = m.type == 3 || m.type == 4 ? m_options.historyCost : 1.0;
        auto it = first.find(HistoryKey{m.layer, m.box});
        if (it != first.end())
            m_history[it->second].weight += w;
        else
            append(m.layer, m.box, w);
        // Only an end-of-line marker at the net's own wire end has a second
        // box; every other marker carries the no-end value.
        if (m_options.historyFlag && m.end != noEnd && m.end.x1 <= m.end.x2)
            append(m.layer, m.end, 1.0);
        if (m.type != 0 || m.layer < 0 || size_t(m.layer) >= m_tech->m_layers.size())
            continue;
        // Room for the whole minimum area along the layer, and its spacing.
        const rtLayer& l = m_tech->m_layers[size_t(m.layer)];
        const int64_t along = l.m_horizontal ? int64_t(m.box.x2) - m.box.x1 : int64_t(m.box.y2) - m.box.y1;
        const int64_t needed = l.m_minArea / std::max(l.m_width, 1);
        const int64_t grow = std::max<int64_t>(needed - along, 0) / 2 + l.m_spacing;
        const cdb::Rect grown = l.m_horizontal
                                    ? rtClampRect(m.box.x1 - grow, m.box.y1, m.box.x2 + grow, m.box.y2)
                                    : rtClampRect(m.box.x1, m.box.y1 - grow, m.box.x2, m.box.y2 + grow);
        append(m.layer, grown, 1.0);
    }
}
