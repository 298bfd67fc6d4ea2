#pragma once

// Shared pieces of the measurement tests: rings as point lists, handed to a
// measurement layer as the engine would, and split into coordinate arrays.

#include <utility>
#include <vector>

#include "measureLayer.h"

using pts = std::vector<std::pair<int, int>>;

inline pts boxPts(int x1, int y1, int x2, int y2) { return {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}}; }

inline std::vector<int> xsOf(const pts& p)
{
    std::vector<int> v;
    for (auto q : p)
        v.push_back(q.first);
    return v;
}
inline std::vector<int> ysOf(const pts& p)
{
    std::vector<int> v;
    for (auto q : p)
        v.push_back(q.second);
    return v;
}

// The ring as one engine callback.
inline void report(measureLayer& layer, const pts& ring, bool hole = false)
{
    const std::vector<int> x = xsOf(ring), y = ysOf(ring);
    layer(x.data(), y.data(), nullptr, unsigned(x.size()), hole, nullptr);
}
