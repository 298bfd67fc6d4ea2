#pragma once

// The duplicate filter of layer input: remembers, per 64-bit hash of a point
// sequence, where in the layer the first polygon with that hash starts, and
// answers whether an identical sequence was added already. Only identical
// sequences count (compression makes equal polygons start alike). One thread.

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

    static uint64_t hash(const int* xs, const int* ys, unsigned n);

private:
    geom_EdgeLayer* m_layer;
    geom_FlatMap<uint64_t, unsigned> m_first;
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
