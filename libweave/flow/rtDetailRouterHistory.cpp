// The repair history: cost boxes over the areas of past markers that decay
// from update to update while the markers there persist.

#include <algorithm>
#include <cstdint>

#include "rtDetailRouter.h"
#include "rtTech.h"
#include "rtUtils.h"

namespace {

uint64_t historyHash(int layer, const cdb::Rect& box)
{
    uint64_t h = uint64_t(uint32_t(layer)) * 0x9e3779b97f4a7c15ULL;
    for (int32_t v : {box.x1, box.y1, box.x2, box.y2}) {
        h ^= uint32_t(v);
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 32;
    }
    return h;
}

// The first history box of each layer and rectangle, found by an open
// addressing table of positions in the history (0 an empty slot, else the
// position + 1): one flat array, no allocation per box.
class HistoryIndex {
public:
    HistoryIndex(const std::vector<rtRoute3D::CostBox>& boxes, size_t most) : m_boxes(boxes)
    {
        size_t capacity = 16;
        while (capacity < 2 * most)
            capacity *= 2;
        m_slots.assign(capacity, 0);
        m_mask = capacity - 1;
    }

    // The position of the first box equal to (layer, box), or SIZE_MAX; its
    // slot is remembered for an add() that follows.
    size_t find(int layer, const cdb::Rect& box)
    {
        for (size_t s = historyHash(layer, box) & m_mask;; s = (s + 1) & m_mask) {
            m_slot = s;
            const uint32_t v = m_slots[s];
            if (v == 0)
                return SIZE_MAX;
            const rtRoute3D::CostBox& b = m_boxes[v - 1];
            if (b.layer == layer && b.box == box)
                return v - 1;
        }
    }

    // Records position i as the first box of its kind unless one is there.
    void add(size_t i)
    {
        if (find(m_boxes[i].layer, m_boxes[i].box) == SIZE_MAX)
            m_slots[m_slot] = uint32_t(i + 1);
    }

private:
    const std::vector<rtRoute3D::CostBox>& m_boxes;
    std::vector<uint32_t> m_slots;
    size_t m_mask = 0;
    size_t m_slot = 0;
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

    // A marker adds its own box, a second box and a room box at most.
    const cdb::Rect noEnd(0, 0, 1, 1);
    auto hasSecond = [&](const rtMarker& m) {
        return m_options.historyFlag && m.end != noEnd && m.end.x1 <= m.end.x2;
    };
    size_t most = m_history.size();
    for (const rtMarker& m : m_markers)
        most += 1 + (hasSecond(m) ? 1 : 0) + (m.type == 0 ? 1 : 0);
    m_history.reserve(most);
    HistoryIndex first(m_history, most);
    for (size_t i = 0; i < m_history.size(); ++i)
        first.add(i);
    auto append = [&](int layer, const cdb::Rect& box, double weight) {
        m_history.push_back(rtRoute3D::CostBox{layer, box, weight, false});
        first.add(m_history.size() - 1);
    };

    for (const rtMarker& m : m_markers) {
        const double w = m.type == 3 || m.type == 4 ? m_options.historyCost : 1.0;
        const size_t same = first.find(m.layer, m.box);
        if (same != SIZE_MAX)
            m_history[same].weight += w;
        else
            append(m.layer, m.box, w);
        // Only an end-of-line marker at the net's own wire end has a second
        // box; every other marker carries the no-end value.
        if (hasSecond(m))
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
