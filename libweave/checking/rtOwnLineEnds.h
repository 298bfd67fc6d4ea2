#pragma once

#include <cstddef>
#include <vector>

#include "db_Rect.h"

class rtLayer;

// One line end of a net that faces the net's own metal too closely. side is
// the way the end faces: 0 +x, 1 -x, 2 +y, 3 -y. edge is the end's edge as a
// zero-thickness box ((c, lo, c, hi) for sides 0 and 1, (lo, c, hi, c) for 2
// and 3); zone the end-of-line keep-out beyond it. endIndex names the
// rectangle the edge belongs to and facingIndex the nearest rectangle
// reaching into the zone, both as positions in the caller's list; distance
// runs from the edge's line to that rectangle, 0 when it reaches the line.
struct rtOwnEnd {
    int side = 0;
    cdb::Rect edge;
    cdb::Rect zone;
    size_t endIndex = 0;
    size_t facingIndex = 0;
    int distance = 0;
};

// Empties out, then appends the line ends of one net's metal on one layer
// (rects) whose end-of-line zone reaches into that same metal. An end is a
// stretch of the metal's outline, shorter than the layer's end-of-line width,
// whose both corners are convex; rectangles from firstNew on are new metal,
// and an end is reported only when new metal forms it or faces it. Order:
// by side, then the edge's line, then the stretch's low end. Nothing comes
// out without an end-of-line rule or with fewer than two rectangles; empty
// rectangles take no part. Reentrant across threads; scratch is per thread.
void rtOwnLineEnds(const rtLayer& layer, const std::vector<cdb::Rect>& rects, size_t firstNew,
                   std::vector<rtOwnEnd>& out);
