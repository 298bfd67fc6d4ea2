#pragma once

#include <cstdint>

#include "db_Rect.h"

// Overlap and containment tests of rectangles and points, as the router uses
// them everywhere: corners are read as given (low x1, y1; high x2, y2), no
// rectangle is ordered or checked for emptiness first, so an empty rectangle
// (x1 > x2 or y1 > y2) gives whatever the comparisons give. Pure functions,
// safe from any thread.

// The two share interior: an overlap of positive area. Boxes that only touch
// along an edge or at a corner do not overlap.
inline bool rtOverlapsOpen(const cdb::Rect& a, const cdb::Rect& b)
{
    return a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2;
}

// The two meet, edges included: touching along an edge or at a corner counts.
inline bool rtTouches(const cdb::Rect& a, const cdb::Rect& b)
{
    return a.x1 <= b.x2 && b.x1 <= a.x2 && a.y1 <= b.y2 && b.y1 <= a.y2;
}

// inner lies wholly in outer, edges included (a box contains itself).
inline bool rtContains(const cdb::Rect& outer, const cdb::Rect& inner)
{
    return outer.x1 <= inner.x1 && inner.x2 <= outer.x2 && outer.y1 <= inner.y1 && inner.y2 <= outer.y2;
}

// (x, y) lies in r, edges included; 64-bit so that a point one step beyond
// the coordinate range is answered, not wrapped.
inline bool rtHolds(const cdb::Rect& r, int64_t x, int64_t y)
{
    return r.x1 <= x && x <= r.x2 && r.y1 <= y && y <= r.y2;
}
