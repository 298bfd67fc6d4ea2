#pragma once

// Picking the indices a test keeps, in order, on the threads.

#include "geom_Parallel.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace prism_detail {

// The indices i of [0, n) that keep(i) holds, in order, given to put(j, i)
// with j the rank of i among them, on the threads: a count of each stretch
// (64 at most, of minStretch indices at least), then room for all
// (made(total)), then each stretch written from its first rank. The writes
// then fault their pages on the threads, not on the calling thread alone.
template <class Keep, class Made, class Put>
std::size_t compactInOrder(std::size_t n, int threads, Keep keep, Made made, Put put, std::size_t minStretch = 4096)
{
    constexpr std::size_t kStretches = 64;
    const std::size_t stretches =
        std::max<std::size_t>(1, std::min(kStretches, n / std::max<std::size_t>(1, minStretch)));
    auto bound = [&](std::size_t s) { return n * s / stretches; };
    std::vector<std::size_t> start(stretches + 1, 0);
    parallelFor(stretches, threads, [&](std::size_t s) {
        std::size_t kept = 0;
        for (std::size_t i = bound(s); i < bound(s + 1); ++i)
            kept += keep(i) ? 1 : 0;
        start[s + 1] = kept;
    }, 1);
    for (std::size_t s = 0; s < stretches; ++s)
        start[s + 1] += start[s];
    made(start[stretches]);
    parallelFor(stretches, threads, [&](std::size_t s) {
        std::size_t j = start[s];
        for (std::size_t i = bound(s); i < bound(s + 1); ++i)
            if (keep(i))
                put(j++, i);
    }, 1);
    return start[stretches];
}

} // namespace prism_detail
