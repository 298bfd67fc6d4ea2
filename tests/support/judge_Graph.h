#pragma once

// The Boost Graph Library as a judge of path searches: Dijkstra's shortest
// path over a directed graph with non-negative weights. Compiled once, like
// judge_Geometry.

#include <vector>

namespace judge {

struct Arc {
    int from = 0;
    int to = 0;
    double weight = 0;
};

// The length of a shortest path from source to target over nodes numbered 0
// to nodes - 1; negative when target cannot be reached.
double shortestPath(int nodes, const std::vector<Arc>& arcs, int source, int target);

} // namespace judge
