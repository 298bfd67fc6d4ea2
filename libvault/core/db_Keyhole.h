#pragma once

// Joins the holes of a polygon to its outer ring by zero-width keyhole cuts,
// so that the polygon becomes one simple ring that a polygon figure can hold.
// From each hole's leftmost (then lowest) vertex a ray runs to the left; the
// nearest edge or vertex of the ring built so far is the bridge end, and the
// ring runs out along the cut, round the hole and back. Holes are joined from
// left to right, so a later hole's ray may end on an earlier hole.
//
// Rings are parallel x and y vectors, implicitly closed. On return x and y
// hold the joined ring, in the outer ring's own orientation. Repeated
// vertices and a closing vertex equal to the first are dropped first; the
// holes are cleaned and reoriented in place (against the outer ring) but not
// emptied. Holes of fewer than three vertices are ignored.
//
// False when the outer ring has fewer than three vertices after cleaning
// (x and y then hold the cleaned ring), or when some hole could not be joined:
// "No edge found for cutpoint at X, Y" is warned through db::warn and that
// hole is left out; the others are still joined. When joinedCount is given it
// receives the number of holes joined.
#include <utility>
#include <vector>

bool cdbKeyhole(std::vector<int>& x, std::vector<int>& y,
                std::vector<std::pair<std::vector<int>, std::vector<int>>>& holes, unsigned* joinedCount = nullptr);
