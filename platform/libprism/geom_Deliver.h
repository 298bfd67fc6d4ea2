#pragma once

// Inside the engine: hands canonical polygons to a reporter on the calling
// thread, outer ring first (partitions[0] = ~id, the other entries id),
// then its holes.

#include "geom_Reporter.h"
#include "geom_Shapes.h"

#include <cstddef>

namespace prism_detail {

// Rings handed to a reporter in one call at most.
constexpr std::size_t kDeliveryBlock = std::size_t(1) << 16;

void deliver(const Region& region, geom_PartitionReporter& reporter, bool nets);

} // namespace prism_detail
