#pragma once

// A digest of a Steiner tree (its edges in order and its length), to compare
// trees against ones recorded earlier; shared by the tests and benchmarks.
#include <cstdint>

#include "grSteiner.h"

inline uint64_t grTreeDigest(const grSteiner& s)
{
    uint64_t h = 1469598103934665603ull;
    const auto mix = [&h](int64_t v) {
        h ^= uint64_t(v);
        h *= 1099511628211ull;
    };
    for (const GeomTreeEdge& e : s.edges()) {
        mix(e.a.x);
        mix(e.a.y);
        mix(e.b.x);
        mix(e.b.y);
    }
    mix(s.length());
    return h;
}
