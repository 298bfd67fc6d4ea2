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
    auto [stored, added] = m_first.tryEmplace(h, m_layer->numEdges);
    if (added)
        return false;
    unsigned first = *stored;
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

geom_ShapeDedupScope::geom_ShapeDedupScope(geom_EdgeLayer* layer) : m_filter(layer), m_previous(g_dedup)
{
    g_dedup = &m_filter;
}

geom_ShapeDedupScope::~geom_ShapeDedupScope()
{
    g_dedup = m_previous;
}
