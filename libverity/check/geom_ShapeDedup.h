#pragma once

// The duplicate filter of layer input: remembers, per 64-bit hash of a point
// sequence, where in the layer the first polygon with that hash starts, and
// answers whether an identical sequence was added already. Only identical
// sequences count (compression makes equal polygons start alike).
//
// seen() is for one thread. seenBatch() answers for a run of rings at once
// on several threads: the hashes are kept in shards by their top bits, each
// shard taking its rings in order on one thread, so the answers are those of
// seen() in order whatever the thread count.

#include <array>
#include <cstddef>
#include <cstdint>
#include "geom_FlatMap.h"

class geom_EdgeLayer;

class geom_ShapeDedup {
public:
    explicit geom_ShapeDedup(geom_EdgeLayer* layer) : m_layer(layer) {}

    // True when the layer already holds this sequence; otherwise the
    // sequence is remembered as starting at the layer's current edge count.
    bool seen(const int* xs, const int* ys, unsigned n) { return seen(hash(xs, ys, n), xs, ys, n); }
    // The same with the sequence's hash already known.
    bool seen(uint64_t h, const int* xs, const int* ys, unsigned n);

    // seen() for count rings (ring k of counts[k] points at xs + at[k] and
    // ys + at[k], hash hashes[k]), in order, as if each ring it answers
    // false for were added right after its call: dup[k] is set to 1 where
    // seen() would answer true, else to 0. The caller then adds the rings not
    // marked, in order, and nothing in between. Runs on up to `threads`
    // threads.
    void seenBatch(const uint64_t* hashes, const int* xs, const int* ys, const std::size_t* at,
                   const unsigned* counts, std::size_t count, unsigned char* dup, int threads);

    // Room for that many more sequences without growing, made on up to
    // `threads` threads: a map grown by doubling moves every key again and
    // writes fresh pages at each step.
    void expect(std::size_t more, int threads);

    static uint64_t hash(const int* xs, const int* ys, unsigned n);

private:
    static constexpr unsigned kShardBits = 4;
    static constexpr std::size_t kShards = std::size_t(1) << kShardBits;
    static std::size_t shardOf(uint64_t h) { return std::size_t(h >> (64 - kShardBits)); }
    // Whether the layer holds the sequence as the ring starting at edge first.
    bool heldAt(unsigned first, const int* xs, const int* ys, unsigned n) const;

    geom_EdgeLayer* m_layer;
    std::array<geom_FlatMap<uint64_t, unsigned>, kShards> m_first;
};

// Installs a filter as the active one (g_dedup) and puts the previous one
// back, freeing this one's map, when it ends.
class geom_ShapeDedupScope {
public:
    explicit geom_ShapeDedupScope(geom_EdgeLayer* layer);
    ~geom_ShapeDedupScope();
    geom_ShapeDedupScope(const geom_ShapeDedupScope&) = delete;
    geom_ShapeDedupScope& operator=(const geom_ShapeDedupScope&) = delete;

private:
    geom_ShapeDedup m_filter;
    geom_ShapeDedup* m_previous;
};
