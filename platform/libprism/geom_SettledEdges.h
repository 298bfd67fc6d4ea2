#pragma once

// Inside the engine: whether the edges a general set holds after an
// operation are already what its clean pass would give, so that reading
// its polygons may skip that pass.
//
// The pass is a union of the edges with themselves: it finds every crossing
// (rounded down to a lattice point), breaks each edge at every end or
// crossing its own test says the edge runs by (setBreaksEdgeAt), and sweeps.
// Edges that meet only at their ends, none running through another's end
// nor along another, and none broken by that test at an end it does not
// hold, come back from it as they went in: the pass finds nothing to round,
// bend or merge. That holds for the edges of an operation's result, which
// bound a region covered once; edges as inserted may cover some places
// twice or not close at all, and the pass then drops edges the check cannot
// see. The test is the sets' own rather than the unit cell: an edge at some
// other angle than 0, 45 or 90 degrees only touching a cell's border is
// left alone by the pass, and a result beside rounded crossings has many.

#include <cstddef>
#include <vector>

namespace prism_detail {

struct SettledSegment {
    long long x1, y1, x2, y2;
};

// Whether the pass breaks the segment at the point (an end of another
// segment, or a vertex the segment's own side holds): the sets' own test,
// asked directly, which lives beside the sets' coordinate type
// (geom_Shapes.cpp). It takes in a point on the segment, and a segment
// running through the point's unit cell above and right, but not one only
// touching the cell's far corner, nor one touching only one of its two side
// corners each; a horizontal or vertical segment only at points on it.
bool setBreaksEdgeAt(const SettledSegment& s, long long px, long long py);

// True when the pass would give the edges back unchanged; false when it
// might not, or when the search passes its budget (crafted sets whose edges
// all overlap in x): the caller then lets the set clean itself. Reorders
// `segments`.
bool edgesSettled(std::vector<SettledSegment>& segments);

} // namespace prism_detail
