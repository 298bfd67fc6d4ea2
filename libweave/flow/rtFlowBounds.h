#pragma once

namespace cdb {
class cellView;
}

// The routing request's check of the design's extent, made before any work:
// false, with the reason through db::error, for a design that reaches past
// rtFlowCoordLimit database units from the origin (the passes take sums
// and midpoints of two coordinates in 32 bits), or one with pins of routed
// nets farther from the die (the box of the boundary layer) than the die's
// own width or height: a connection's search grid spans its net, so one
// far pin makes it as large as the distance. The message names the pins,
// ten at most. Without a boundary only the extent is checked.
bool flowDesignBounds(cdb::cellView* view, bool routeSpecialNets);

constexpr long long rtFlowCoordLimit = 1LL << 30;
