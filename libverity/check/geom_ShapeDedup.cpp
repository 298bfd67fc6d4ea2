#include "geom_ShapeDedup.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "drcApi.h"
#include "geom_EdgeLayer.h"
#include "geom_Parallel.h"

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

bool geom_ShapeDedup::heldAt(unsigned first, const int* xs, const int* ys, unsigned n) const
{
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

bool geom_ShapeDedup::seen(uint64_t h, const int* xs, const int* ys, unsigned n)
{
    auto [stored, added] = m_first[shardOf(h)].tryEmplace(h, m_layer->numEdges);
    return !added && heldAt(*stored, xs, ys, n);
}

void geom_ShapeDedup::expect(std::size_t more, int threads)
{
    // The hashes' top bits share the sequences out evenly; a little over
    // the even share keeps a shard that gets more from growing. The shards
    // are made on the threads, as seenBatch fills them.
    const std::size_t share = more / kShards + more / (8 * kShards) + 16;
    prism_detail::parallelFor(kShards, threads, [&](std::size_t s) { m_first[s].reserve(m_first[s].size() + share); }, 1);
}

void geom_ShapeDedup::seenBatch(const uint64_t* hashes, const int* xs, const int* ys, const std::size_t* at,
                                const unsigned* counts, std::size_t count, unsigned char* dup, int threads)
{
    // Per shard: the rings that are the batch's first of their hash (they
    // are remembered once their start is known) and the duplicates found,
    // both in ring order. Nothing is written to the shared maps or to dup
    // while the shards run.
    std::array<std::vector<std::pair<uint64_t, std::size_t>>, kShards> firsts;
    std::array<std::vector<std::size_t>, kShards> dups;
    prism_detail::parallelFor(kShards, threads, [&](std::size_t s) {
        geom_FlatMap<uint64_t, std::size_t> batchFirst;
        for (std::size_t k = 0; k < count; ++k) {
            const uint64_t h = hashes[k];
            if (shardOf(h) != s)
                continue;
            const int* kx = xs + at[k];
            const int* ky = ys + at[k];
            const unsigned n = counts[k];
            if (const unsigned* stored = m_first[s].find(h)) {
                if (heldAt(*stored, kx, ky, n))
                    dups[s].push_back(k);
                continue;
            }
            auto [first, added] = batchFirst.tryEmplace(h, k);
            if (added) {
                firsts[s].emplace_back(h, k);
                continue;
            }
            // The first ring of the hash is added, so the layer would hold
            // it as this ring's sequence exactly when the points agree.
            const std::size_t f = *first;
            if (counts[f] == n && std::equal(kx, kx + n, xs + at[f]) && std::equal(ky, ky + n, ys + at[f]))
                dups[s].push_back(k);
        }
    }, 1);
    std::fill(dup, dup + count, 0);
    for (const auto& d : dups)
        for (std::size_t k : d)
            dup[k] = 1;
    // Where each ring not marked will start.
    std::vector<unsigned> start(count);
    unsigned edge = m_layer->numEdges;
    for (std::size_t k = 0; k < count; ++k) {
        start[k] = edge;
        if (!dup[k] && counts[k] >= 2) // a layer keeps no ring of one point
            edge += counts[k];
    }
    prism_detail::parallelFor(kShards, threads, [&](std::size_t s) {
        m_first[s].reserve(m_first[s].size() + firsts[s].size());
        for (const auto& [h, k] : firsts[s])
            m_first[s].tryEmplace(h, start[k]);
    }, 1);
}

geom_ShapeDedupScope::geom_ShapeDedupScope(geom_EdgeLayer* layer) : m_filter(layer), m_previous(g_dedup)
{
    g_dedup = &m_filter;
}

geom_ShapeDedupScope::~geom_ShapeDedupScope()
{
    g_dedup = m_previous;
}
