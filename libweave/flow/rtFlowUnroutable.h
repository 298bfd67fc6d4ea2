#pragma once

namespace cdb {
class cellView;
}
class rtDetailRouter;
struct rtFlowOptions;
struct rtFlowResult;

// What no detail route can do, said, counted and marked after the router's
// run, so that nothing is passed over in silence. Runs after flowMarkers
// (which clears the old markers) while the router still exists.
// - A net the router routes by its kind but has no state for, although it
//   has two pins or more and some of them on no routing layer: it counts as
//   a failed net in result.detailStats (a net, a failed net, its
//   connections failed), is warned about, its pins are marked as unrouted
//   with markUnroutedPins and it is listed with listFailedNets.
// - A net the router routed among the pins it reaches while others lie on
//   no routing layer: each of those is a failed connection and the net a
//   failed one (if the router had not failed it already), warned about with
//   their count, those pins marked, the net listed with them added to its
//   failed pins.
// - Pins of two nets at one point of one routing layer: a short that no
//   routing avoids. Warned about; unless the router's own markers already
//   hold it, counted as a short in result.detailStats (violations and
//   shorts), and with markViolations marked as a short naming both nets.
void flowUnroutable(cdb::cellView* view, const rtDetailRouter& router, const rtFlowOptions& options,
                    rtFlowResult& result);
