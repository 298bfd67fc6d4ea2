#pragma once

// The search-and-repair engine's hook for a host: called with the routed
// cell view on the clip-pass test path, just before the process ends. Null
// unless the host sets it.

namespace cdb {
class cellView;
}

extern void (*rtTrPassDoneHook)(cdb::cellView*);

