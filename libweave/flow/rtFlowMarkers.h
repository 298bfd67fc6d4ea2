#pragma once

namespace cdb {
class cellView;
}
class rtDetailRouter;
struct rtFlowOptions;
struct rtFlowResult;

// The marker layer's number, shared with the rule checker's markers.
constexpr short rtMarkerLayer = 4082;

// After a detail route: with either mark switch on, the router's old markers
// ("drcWhy" beginning "Route:") leave the marker layer; then one rectangle
// per unrouted pin and one per violation of the router's store are written
// with their reason and nets, and the failed nets listed, sorted by name, as
// the options ask. Counts and the list go into result.
void flowMarkers(cdb::cellView* view, const rtDetailRouter& router, const rtFlowOptions& options,
                 rtFlowResult& result);

// Says how many violations the marker layer holds. Called once every writer
// of violation markers (flowMarkers, then flowUnroutable's shorts at pins of
// two nets) has run, so that the number said is the number the layer holds.
void flowSayMarked(const rtFlowOptions& options, const rtFlowResult& result);
