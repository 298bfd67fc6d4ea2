#include "geom_ShapeDedup.h"

#include <algorithm>

#include "drcApi.h"
#include "geom_EdgeLayer.h"

geom_ShapeDedup* g_dedup = nullptr;

uint64_t geom_ShapeDedup::hash(const int* xs, const int* ys, unsigned n)
{
    uint64_t h = 0x14650fb0739d0383ull;
    for (unsigned i = 0; i < n; ++i) {
        h = (h ^ uint32_t(xs[i])) * 0x100000001b3ull;
        h = (h ^ uint32_t(ys[i])) * 0x100000001b3ull;
    }
    return h;
}

bool geom_ShapeDedup::seen(uint64_t h, const int* xs, const int* ys, unsigned n)
{
    if (2 * (m_used + 1) > m_slots.size())
        grow();
    const std::size_t mask = m_slots.size() - 1;
    std::size_t i = std::size_t(h ^ (h >> 29)) & mask;
    while (m_slots[i].used && m_slots[i].hash != h)
        i = (i + 1) & mask;
    if (!m_slots[i].used) {
        m_slots[i] = slot{h, m_layer->numEdges, true};
        ++m_used;
        return false;
    }
    unsigned first = m_slots[i].first;
    if (first >= m_layer->numEdges)
        return false;
    const auto& rings = m_layer->rings();
    auto ring = std::lower_bound(rings.begin(), rings.end(), first,
                                 [](const geom_EdgeLayer::Ring& r, unsigned e) { return r.first < e; });
    if (ring == rings.end() || ring->first != first)
        return false;
    unsigned last = ring->last;
    if (last - first + 1 != n)
        return false;
    for (unsigned i = 0; i < n; ++i)
        if (m_layer->x[first + i] != xs[i] || m_layer->y[first + i] != ys[i])
            return false;
    return true;
}

void geom_ShapeDedup::grow()
{
    std::vector<slot> old(m_slots.empty() ? 1024 : 2 * m_slots.size());
    old.swap(m_slots);
    const std::size_t mask = m_slots.size() - 1;
    for (const slot& s : old)
        if (s.used) {
            std::size_t i = std::size_t(s.hash ^ (s.hash >> 29)) & mask;
            while (m_slots[i].used)
                i = (i + 1) & mask;
            m_slots[i] = s;
        }
}

geom_ShapeDedupScope::geom_ShapeDedupScope(geom_EdgeLayer* layer) : m_filter(layer), m_previous(g_dedup)
{
    g_dedup = &m_filter;
}

geom_ShapeDedupScope::~geom_ShapeDedupScope()
{
    g_dedup = m_previous;
}
