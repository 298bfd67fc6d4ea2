#pragma once

// Inside the engine: region operations on parts whose edges all run at
// multiples of 45 degrees, through Boost.Polygon's 45-degree set, for the
// groups where that set's region is provably the one the general set gives.
//
// The 45-degree set works on exact counts and never moves an edge. The
// general set rounds every crossing down to a lattice point and bends an
// edge passing through the unit cell above and right of a crossing or vertex
// through that point; edges at 0, 45 and 90 degrees are moved that way only
// by a crossing off the lattice (a rising and a falling diagonal meeting
// between lattice points) or by a point a diagonal step below and left of a
// falling diagonal. Where the 45-degree set meets a crossing off the lattice
// it doubles the coordinates and adds or takes away unit squares at the odd
// vertices, a region neither exact nor the general set's. Groups with either
// are refused, and so are parts whose rings cross or touch themselves (the
// general set fills those by non-zero winding): the caller takes the general
// set. Otherwise both sets give the exact region, and their formations split
// it into the same polygons, where it touches itself at a point too.

#include "geom_Attribution.h"
#include "geom_EdgeLayer.h"
#include "geom_Shapes.h"

namespace prism_detail {

enum class SetOp { unite, intersect, subtract, exclusive };

// Whether every edge of the parts runs at a multiple of 45 degrees.
bool partsOctilinear(const Parts& parts);

// The region of a op b, a and b each the union of its side's parts,
// canonical and ordered, ids 0 and no nets, appended to out; false, with out
// unchanged, when the group is refused (see above). Every part's edges must
// run at multiples of 45 degrees.
bool octilinearCombine(const Parts& a, const Parts& b, SetOp op, Region& out);

} // namespace prism_detail
