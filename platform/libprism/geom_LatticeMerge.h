#pragma once

// Inside the engine: the merge of a small group of parts whose edges all run
// at multiples of 45 degrees, worked out exactly in horizontal slabs, for
// the groups where that exact region is provably what the polygon sets give.
//
// The axis-parallel set is exact. The general set rounds each crossing down
// to a lattice point and bends every edge that passes through the unit cell
// above and right of a crossing or vertex through that point; edges at 0, 45
// and 90 degrees are moved that way only by a crossing off the lattice (a
// rising and a falling diagonal meeting between lattice points) or by a
// point just below and left of a falling diagonal. Groups with either are
// formed from their bent segments directly where those meet only end to end;
// the rest of them, parts with holes or self-touching rings, and regions
// touching themselves at a point are refused (the caller merges them with
// the sets); so are groups too wide for the general set's first,
// floating-point crossing to be exact.

#include "geom_EdgeLayer.h"
#include "geom_Shapes.h"

#include <vector>

namespace prism_detail {

// Reusable working space of one thread's merges.
struct LatticeScratch;

// One scratch per calling thread, kept between calls.
LatticeScratch& latticeScratch();
// Frees the calling thread's scratch when a huge group grew it: the pool's
// threads live as long as the process.
void trimLatticeScratch();

// The merged region of the given parts (storage positions in `layer`), each
// polygon canonical, with ids and nets as attributeByParts gives them when
// `ids`, appended to `out`; false, with `out` unchanged, when the group is
// refused.
bool latticeMerge(const geom_EdgeLayer& layer, const std::vector<unsigned>& group, bool manhattan, bool ids,
                  LatticeScratch& scratch, Region& out);

} // namespace prism_detail
