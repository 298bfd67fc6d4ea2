// Shared by the checkpoint fuzz target and its seed program: the small
// hand-made checkpoint design with four nets and no pieces.

#pragma once

#include "techFuzzSupport.h"
#include "../tests/libweave/rt_checkpointdesign.h"

namespace rtCheckpointFuzz {

struct design : rtCheckpointDesign {
    design() : rtCheckpointDesign((techFuzz::init(), "rtCheckpointFuzz"), 4, 0) {}
};

} // namespace rtCheckpointFuzz
