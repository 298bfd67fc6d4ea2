#pragma once

// Inside the engine: whether the edges a general set holds after an
// operation are already what its clean pass would give, so that reading
// its polygons may skip that pass.
//
// The pass is a union of the edges with themselves: it finds every crossing
// (rounded down to a lattice point), breaks each edge at every end or
// crossing whose unit cell above and right the edge runs through, and
// sweeps. Edges that meet only at their ends, none running through another's
// end nor along another, and none entering the open unit cell of an end it
// does not hold, come back from it as they went in: the pass finds nothing
// to round, bend or merge. That holds for the edges of an operation's
// result, which bound a region covered once; edges as inserted may cover
// some places twice or not close at all, and the pass then drops edges the
// check cannot see. An edge at some other angle than 0, 45 or 90
// degrees is held off the closed cell too, so that a touch on the cell's
// border, which the sets may count either way, never decides.

#include <cstddef>
#include <vector>

namespace prism_detail {

struct SettledSegment {
    long long x1, y1, x2, y2;
};

// True when the pass would give the edges back unchanged; false when it
// might not, or when the search passes its budget (crafted sets whose edges
// all overlap in x): the caller then lets the set clean itself. Reorders
// `segments`.
bool edgesSettled(std::vector<SettledSegment>& segments);

} // namespace prism_detail
