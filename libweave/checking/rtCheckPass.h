#pragma once

#include <vector>

#include "rtDetailRouterOptions.h"

namespace cdb {
class cellView;
}
class rtDetailRouter;
class rtTech;

// Pieces of the router's design check pass shared by its drivers.

// The rule kinds in force: minimum area when a layer has one, end of line
// when a layer has an end-of-line space, the spacing table when both table
// options are on and a layer has a table.
void rtCheckKinds(const rtTech& tech, const rtDetailRouterOptions& o, bool& minArea, bool& endOfLine,
                  bool& spacingTable);

// Builds the spatial index of every layer container of view that is not up
// to date, so that its searches stop scanning the objects added since its
// last build one by one, on up to threads threads (called by the owner
// thread; nothing else may use view meanwhile).
void rtBuildViewIndexes(cdb::cellView* view, int threads);

// Debug notes on the router's store: per-layer counts and the first
// minimum-area markers, then short and spacing markers with the objects in
// their boxes (at most max(3, most) a layer).
void rtCheckShowShorts(const rtDetailRouter& r, int most);
// The minimum-area markers of router layer z and the objects near each.
void rtCheckAreaDump(const rtDetailRouter& r, int z);
