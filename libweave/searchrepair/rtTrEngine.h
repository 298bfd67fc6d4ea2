#pragma once

// The search-and-repair engine's hook for a host: called with the routed
// cell view on the clip-pass test path, just before the process ends. Null
// unless the host sets it.

namespace cdb {
class cellView;
}

extern void (*rtTrPassDoneHook)(cdb::cellView*);

// Builds every layer's index of the view's objects in full. The clips'
// commits leave their new objects queued in the index, where every window
// query tests them one by one until the queue outgrows a sixteenth of the
// layer: on a large design each query of the next clips and checks would
// walk thousands of them. Owner thread, no searches running.
void trIndexView(cdb::cellView* view);
