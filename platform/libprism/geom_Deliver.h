#pragma once

// Inside the engine: hands canonical polygons to a reporter on the calling
// thread, outer ring first (partitions[0] = ~id, the other entries id),
// then its holes.

#include "geom_Reporter.h"
#include "geom_Shapes.h"

namespace prism_detail {

void deliver(const Region& region, geom_PartitionReporter& reporter, bool nets);

} // namespace prism_detail
