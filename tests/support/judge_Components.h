#pragma once

// The Boost Graph Library's connected components as a judge of
// connectivity bookkeeping. Compiled once, like judge_Graph.

#include <utility>
#include <vector>

namespace judge {

// The component of every node of an undirected graph over nodes numbered 0
// to nodes - 1; components are numbered 0 upward.
std::vector<int> components(int nodes, const std::vector<std::pair<int, int>>& edges);

} // namespace judge
