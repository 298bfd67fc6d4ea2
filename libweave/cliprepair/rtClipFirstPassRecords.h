#pragma once

#include <utility>
#include <vector>

#include "rtDetailRouter.h"

// The clip first pass's clip grid: clips of S gcells on a side from the
// grid's low corner, coloured so that clips of one colour never touch.

// Clips along one axis for an edge list of n entries: the n - 1 gcells
// divided by S, rounded up; 0 for an empty grid or S below 1.
int rtClipCount(int edges, int size);
// Colour 0 to 3 of a clip; no two clips of one colour share a side or corner.
inline int rtClipColour(int column, int row) { return (column % 2) + 2 * (row % 2); }
// Every clip once: colours 0 to 3, inside a colour rows then columns
// ascending.
std::vector<std::pair<int, int>> rtClipOrder(int columns, int rows);
// The one clip a point is registered with: left of or below its edge line.
std::pair<int, int> rtPointClip(const rtDetailRouter::BoundaryPoint& p, int size);
