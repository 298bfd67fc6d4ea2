#pragma once

#include <cstddef>
#include <vector>

// Nets of one wave touch disjoint parts of the grid and can be worked on by
// many threads at once; waves run one after another. Given each item's wave
// (1 .. waves), returns the items ordered by wave, keeping their order within
// a wave, and sets start so that wave w holds positions start[w] up to
// start[w + 1].
inline std::vector<size_t> grOrderByWave(const std::vector<int>& waveOf, int waves, std::vector<size_t>& start)
{
    start.assign(size_t(waves) + 2, 0);
    for (int w : waveOf)
        ++start[size_t(w) + 1];
    for (size_t w = 1; w < start.size(); ++w)
        start[w] += start[w - 1];
    std::vector<size_t> order(waveOf.size());
    std::vector<size_t> fill = start;
    for (size_t i = 0; i < waveOf.size(); ++i)
        order[fill[size_t(waveOf[i])]++] = i;
    return order;
}
