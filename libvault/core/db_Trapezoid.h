#pragma once

// A trapezoid with two vertical parallel sides, the form in which sloped
// geometry is cut into pieces for overlap tests. A plain record: the host
// fills the six fields. The outline is the ring (xLeft, yBottomLeft),
// (xRight, yBottomRight), (xRight, yTopRight), (xLeft, yTopLeft); a box
// (x1, y1, x2, y2) is the trapezoid (x1, y1, y1, x2, y2, y2).

#include "db_Point.h"
#include "db_Rect.h"

#include <cstdint>

namespace cdb {

struct Trapezoid {
    int32_t xLeft;
    int32_t yBottomLeft;
    int32_t yBottomRight;
    int32_t xRight;
    int32_t yTopLeft;
    int32_t yTopRight;

    // The largest vertical overlap over the common x range is >= 0 (touching
    // counts, a common x range of zero width included) or > 0.
    bool touchOrOverlaps(const Trapezoid& other) const;
    bool overlaps(const Trapezoid& other) const;
    bool touchOrOverlaps(const Rect& r) const;
    bool overlaps(const Rect& r) const;

    // Crossing parity on the outline: 1 inside, 0 outside, -1 on the boundary.
    int ptInPoly(const Point& p) const;

    // Some coordinate is not a multiple of grid. A grid of 0 has no points
    // off it.
    bool offGrid(int grid) const;
};

// The host fills and passes the six fields as one block.
static_assert(sizeof(Trapezoid) == 6 * sizeof(int32_t));

namespace trapezoid_detail {
// The largest vertical overlap of a and b over their common x range: -1 when
// they share no x range (or only a zero-width one without touch), negative
// when vertically apart, 0 when touching, positive when overlapping.
// Exposed for tests.
double sharedHeight(const Trapezoid& a, const Trapezoid& b, bool touch);
} // namespace trapezoid_detail

} // namespace cdb
