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
    // The rings grouped by shard, each group in ring order: one pass over
    // the batch, where each shard looking through all of it would read the
    // batch's hashes once per shard.
    std::array<std::size_t, kShards + 1> from{};
    for (std::size_t k = 0; k < count; ++k)
        ++from[shardOf(hashes[k]) + 1];
    for (std::size_t s = 0; s < kShards; ++s)
        from[s + 1] += from[s];
    std::vector<std::size_t> order(count);
    {
        std::array<std::size_t, kShards> next;
        std::copy(from.begin(), from.end() - 1, next.begin());
        for (std::size_t k = 0; k < count; ++k)
            order[next[shardOf(hashes[k])]++] = k;
    }
    // A shard of a large layer outgrows the cache, and each look-up would
    // wait for memory: the look-ups a few rings ahead are asked for first.
    constexpr std::size_t kAhead = 16;
    // Per shard: the rings that are the batch's first of their hash (they
    // are remembered once their start is known) and the duplicates found,
    // both in ring order. Nothing is written to the shared maps or to dup
    // while the shards run.
    std::array<std::vector<std::pair<uint64_t, std::size_t>>, kShards> firsts;
    std::array<std::vector<std::size_t>, kShards> dups;
    prism_detail::parallelFor(kShards, threads, [&](std::size_t s) {
        const std::size_t* rings = order.data() + from[s];
        const std::size_t n = from[s + 1] - from[s];
        const geom_FlatMap<uint64_t, unsigned>& held = m_first[s];
        geom_FlatMap<uint64_t, std::size_t> batchFirst;
        for (std::size_t i = 0; i < std::min(n, kAhead); ++i)
            held.prefetch(hashes[rings[i]]);
        for (std::size_t i = 0; i < n; ++i) {
            if (i + kAhead < n)
                held.prefetch(hashes[rings[i + kAhead]]);
            const std::size_t k = rings[i];
            const uint64_t h = hashes[k];
            const int* kx = xs + at[k];
            const int* ky = ys + at[k];
            const unsigned points = counts[k];
            if (const unsigned* stored = held.find(h)) {
                if (heldAt(*stored, kx, ky, points))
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
            if (counts[f] == points && std::equal(kx, kx + points, xs + at[f]) &&
                std::equal(ky, ky + points, ys + at[f]))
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
        geom_FlatMap<uint64_t, unsigned>& held = m_first[s];
        const auto& mine = firsts[s];
        held.reserve(held.size() + mine.size());
        for (std::size_t i = 0; i < std::min(mine.size(), kAhead); ++i)
            held.prefetch(mine[i].first);
        for (std::size_t i = 0; i < mine.size(); ++i) {
            if (i + kAhead < mine.size())
                held.prefetch(mine[i + kAhead].first);
            held.tryEmplace(mine[i].first, start[mine[i].second]);
        }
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
