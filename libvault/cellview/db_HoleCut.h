#pragma once

// One hole cut into a figure's outline by a keyhole: a zero-width bridge runs
// from the hole's first vertex B to a foot F on the outline, and the outline
// goes out along the bridge, round the hole and back.
//
// The foot is searched three ways, the first that finds one deciding:
//   vertex: outline vertices on B's horizontal line, left of B, reached
//           before an outline edge ending on that line touches it;
//   edge:   the nearest vertical edge left of the hole's box whose height
//           holds B, else the nearest horizontal edge below the box whose
//           width holds B (the foot is B projected onto it);
//   ray:    the nearest crossing of a ray from B to the left or downwards
//           with any edge (the foot rounded to the unit).
// Within a search candidates are taken nearest first, and a candidate whose
// bridge would cross the outline is passed over.

#include <vector>

#include "db_Point.h"

namespace cdb {

// outer: the outline O[0..m-1], counter-clockwise. hole: the hole's ring,
// clockwise, starting at B. On success out holds m + n + 3 points, B, O[k]
// or F repeated where the bridge leaves and returns (the caller compacts
// them); false when no foot was found.
bool keyholeCut(const std::vector<Point>& outer, const std::vector<Point>& hole, std::vector<Point>& out);

} // namespace cdb
