#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "grRouteOptions.h"
#include "rtDetailRouterOptions.h"

struct rtAdoptedRouting;

// The settings of one routing request: the global router's and the detail
// router's whole option records, which the flow copies into every router it
// makes, and the few switches of the flow itself. A plain record filled by
// the host; every member of the flow's own is value-initialised (zero, false,
// empty), while the two embedded records keep their own defaults. Copies
// share adopted and own everything else.
struct rtFlowOptions {
    // Tracks per gcell of every global router the flow makes; the y count
    // below 1 means the x count. The x count also sizes the die-edge zones.
    int gcellTracksX{};
    int gcellTracksY{};
    // The global router takes its gcell grid from the view's grid properties.
    bool useGcellGrid{};
    grRouteOptions globalOptions;
    // Routing layers used, bottom-up; 0 or less: all.
    int maxLayers{};
    // Pin-access via pads count as obstacles in the global route's capacity.
    bool padsInCapacity{};
    // Counted pads are not counted again in layer assignment's via stacks.
    bool padsCountedOnce{};
    // Pin access is worked out before the first global route.
    bool pinAccessFirst{};
    // A feedback derate applies to the unplaced run's layer only.
    bool derateByLayer{};
    // The route database widens guides at segment ends to the pins' layers.
    bool guidesToPinLayers{};
    bool detailRoute{};
    bool deleteExisting{};
    rtDetailRouterOptions detailOptions;
    // The largest number of feedback passes; 0 or less: none.
    int feedbackPasses{};
    // A route guide file read instead of the built guides.
    std::string guideFile;
    // Capture the existing routing as the detail router's first pass when
    // adopted is empty.
    bool captureExisting{};
    std::shared_ptr<const rtAdoptedRouting> adopted;
    // Capacity factor of every feedback derate.
    double derateFactor{};
    // A feedback pass routes the same global router again; off: a new one.
    bool feedbackRouteAgain{};
    // A feedback pass with more total overflow than the one before is
    // dropped (and the passes end); lets a pass give up early.
    bool keepBetterPass{};
    // A dropped feedback pass restarts the request with whole nets rerouted.
    bool restartOnWorse{};
    // Track assignment's largest table spacing given to the global router.
    bool taSpacingCapacity{};
    // Via crowding per gcell track; above 0 it turns via-pad counting on.
    double viaCrowding{};
    // Width in gcells of the die-edge zones where via pads count.
    int padMargin{};
    bool listFailedNets{};
    // Whole-net reroute rounds for the second pass, mode 2 and the restart.
    int wholeNetRounds{};
    // 0 adaptive; 2 whole nets rerouted from the first global route; other
    // values: no early stop of the first pass and no second pass.
    int mode{};
    bool markUnroutedPins{};
    bool markViolations{};
};
