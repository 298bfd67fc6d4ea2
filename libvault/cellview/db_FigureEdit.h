#pragma once

// Steps that the figures' Move, Copy, scale and shapeToPoly share.

#include <algorithm>
#include <cstdint>

namespace cdb {

class cellView;
class shape;

// After a figure moved: with reindex its layer's index is rebuilt; the
// view's box grows by the figure's new box.
void afterMove(cellView* cv, shape* moved, bool reindex);
// The copy joins the original's net, if it has one.
void shareNet(shape* original, shape* copy);
// The nearest multiple of grid (not 0), halves away from zero.
int snapToGrid(int v, int grid);
// trunc(v · factor), then snapped to grid unless grid is 0.
int scaledCoord(int v, double factor, int grid);
// A coordinate computed in 64 bits, held to the 32-bit range.
inline int32_t clampCoord(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

} // namespace cdb
