#pragma once

#include <memory>

namespace cdb {
class cellView;
}
class grRoute;
class rtPinAccess;
class rtTech;
struct grRouteOptions;
struct rtFlowOptions;

// A global router for the view with the request's tracks per gcell (the y
// count below 1 means the x count) and gcell-grid switch, default options.
std::unique_ptr<grRoute> flowNewGlobalRouter(cdb::cellView* view, const rtFlowOptions& options);

// Appends every reserved pad of the store that lies on a routing layer as a
// capacity obstacle; the count-once switch follows countedOnce when there is
// any obstacle.
void flowPadObstacles(const rtPinAccess& store, const rtTech& tech, bool countedOnce, grRouteOptions& into);

// The global router of a request's first route, with the host's global
// options plus what the detail side knows: maximum layers, the layer target,
// threads, via-pad counting, die-edge zones, the pin-access pads (built into
// store, then padsCounted is set), via-pad tracks per layer, track
// assignment's spacing per layer, pass 1. Notes go through rtNote.
std::unique_ptr<grRoute> flowGlobalSetup(cdb::cellView* view, const rtFlowOptions& options, const rtTech& tech,
                                         rtPinAccess& store, bool& padsCounted);
