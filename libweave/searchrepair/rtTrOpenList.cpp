#include "rtTrOpenList.h"

#include <cstdlib>

namespace {

template <class T>
std::vector<T>& trSpareList()
{
    static thread_local std::vector<T> list;
    return list;
}

// Bits that hold the values 0..v.
int trBitsFor(uint64_t v) { return v == 0 ? 0 : 64 - __builtin_clzll(v); }

} // namespace

rtTrOpenList::rtTrOpenList(const rtTrGrid& g, const cdb::Point& centre)
    : m_waves(trSpareList<Wave>()), m_keys(trSpareList<Key>())
{
    m_waves.clear();
    if (g.xs.empty() || g.ys.empty() || g.zs.empty())
        return;
    // Every path the search extends is a simple path of the grid: a step
    // never enters a settled or a source node, and the node two steps back
    // is settled before a step is taken. A path cost is therefore at most
    // the node count times the largest step cost, which needs factors and
    // widths of at least 0.
    if (g.drcCostFactor < 0 || g.markerCostFactor < 0
        || std::any_of(g.layerRules.begin(), g.layerRules.end(),
                       [](const rtTrGrid::LayerRules& r) { return r.width < 0; }))
        return;
    int64_t gap = 0, width = 0;
    auto span = [&gap](const std::vector<int>& v) {
        for (size_t i = 1; i < v.size(); ++i)
            gap = std::max<int64_t>(gap, std::abs(int64_t(v[i]) - v[i - 1]));
        const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        return int64_t(*hi) - *lo;
    };
    const int64_t est = span(g.xs) + span(g.ys) + span(g.zs) + 3;
    // Steps are worked in int; a gap beyond it is left to whole entries.
    if (gap > INT32_MAX)
        return;
    for (const rtTrGrid::LayerRules& r : g.layerRules)
        width = std::max<int64_t>(width, r.width);
    // Length, grid cost, rule, marker, shape and guide terms, blocked edge,
    // bend.
    const int64_t step = gap * (1 + 2 + int64_t(g.drcCostFactor) + g.markerCostFactor + 8 + 1) + 640 * width + 1;
    const Key costMax = Key(uint64_t(g.nodes.size())) * uint64_t(step) + uint64_t(est);
    if (costMax >> 63)
        return;
    auto far = [](const std::vector<int>& v, int c) {
        const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        return std::max(std::abs(int64_t(*lo) - c), std::abs(int64_t(*hi) - c));
    };
    const int64_t dist = std::min<int64_t>(far(g.xs, centre.x) + far(g.ys, centre.y), INT32_MAX);
    const int xb = trBitsFor(uint64_t(g.nx() - 1)), yb = trBitsFor(uint64_t(g.ny() - 1));
    const int zb = trBitsFor(uint64_t(g.nz() - 1)), eb = trBitsFor(uint64_t(est));
    const int db = trBitsFor(uint64_t(dist)), cb = trBitsFor(uint64_t(costMax));
    m_xShift = lastBits + yb;
    m_estShift = m_xShift + xb;
    m_zShift = m_estShift + eb;
    m_distShift = m_zShift + zb;
    m_costShift = m_distShift + db;
    if (m_costShift + cb > 128 || m_estShift > 64)
        return;
    m_zTop = g.nz() - 1;
    m_yMask = (uint64_t(1) << yb) - 1;
    m_xMask = (uint64_t(1) << xb) - 1;
    m_estMask = (uint64_t(1) << eb) - 1;
    m_zMask = (uint64_t(1) << zb) - 1;
    m_distMask = (uint64_t(1) << db) - 1;
    m_order = ~((Key(1) << m_estShift) - 1);
    m_packed = true;
    place();
}

void rtTrOpenList::place()
{
    // Key 0 at byte 16 of a 64-byte line, so that keys 4k + 3 to 4k + 6,
    // the children of keys 2k + 1 and 2k + 2 that a pop reads level by
    // level, fill one line.
    m_at = nullptr;
    m_room = 0;
    if (m_keys.size() < 4)
        return;
    const size_t line = 64 / sizeof(Key);
    const size_t at = size_t(reinterpret_cast<uintptr_t>(m_keys.data()) / sizeof(Key));
    const size_t offset = (line + 1 - at % line) % line;
    m_at = m_keys.data() + offset;
    m_room = m_keys.size() - offset;
}

void rtTrOpenList::grow()
{
    std::vector<Key> bigger(std::max<size_t>(2 * m_room, 1024) + 4);
    const Key* from = m_at;
    m_keys.swap(bigger);
    const size_t count = m_count;
    place();
    std::copy(from, from + count, m_at);
}
