#pragma once

namespace cdb {
class cellView;
}
class grRoute;
struct rtFlowOptions;
struct rtFlowResult;

// Routes the whole cell view: the router's technology, optionally the
// existing routing taken as the first pass or deleted, the global route (or
// the caller's existing one, checked against the design), feedback passes,
// the route database from the global routes or a guide file, the detail
// router's run, then either a second pass from a new global route with whole
// nets rerouted or the markers and the failed nets. result is reset and
// filled. keep, when given, receives the global router this call created
// and routed (the caller then owns it), else null; existing is never
// deleted. True when the detail route ran and was not cancelled (for a
// global-only request: when a global route is available). A design out of
// the router's coordinate range or with pins outside its die is refused
// before any work (flowDesignBounds). Failures are reported and give false;
// callees' exceptions pass through, and whatever the call owns is freed
// (captured routing put back) on the way out. On every way out no net-less
// metal of the detail router is left in the view; deleteExisting also
// deletes such metal left by earlier runs, never the user's own net-less
// shapes. Not twice at once on one view.
bool rtRouteDesign(cdb::cellView* view, const rtFlowOptions& options, rtFlowResult& result, grRoute** keep = nullptr,
                   grRoute* existing = nullptr);
