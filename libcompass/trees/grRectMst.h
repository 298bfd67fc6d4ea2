#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "grPoint.h"

// A rectilinear minimum spanning tree of the points, as index pairs, in about
// n log n: each point is joined only to its nearest neighbour in each of the
// eight octants around it (one sweep per pair of octants), and Kruskal picks
// the tree from those at most 4n candidates, shorter first, equal lengths in
// the order the sweeps found them, so the result depends on the input alone.
// Equal points are joined by edges of length 0. A poll, when given, is asked
// between the sweeps; its false stops the work with no edges.
std::vector<std::pair<int, int>> grRectilinearMst(const std::vector<grPoint>& points,
                                                  const std::function<bool()>& poll = nullptr);
// The same into tree (cleared first), whose memory a caller that builds many
// trees keeps from one to the next.
void grRectilinearMst(const std::vector<grPoint>& points, std::vector<std::pair<int, int>>& tree,
                      const std::function<bool()>& poll = nullptr);
