#pragma once

#include <cstdint>
#include <vector>

#include "db_Rect.h"
#include "rtMarker.h"
#include "rtRoutedPath.h"

// Wire and vias of a clip job's nets inside its zone, for the job's debug
// lines on standard error. A run is the part of one straight wire segment
// inside the zone (edges included); a via counts when its point lies in the
// zone. Plain functions of paths, so that they hold no router state.
struct rtZoneRun {
    const char* net = "-";
    int layer = 0;
    cdb::Point from;
    cdb::Point to;
    int64_t length = 0;
};

// Appends the runs of the path's wires inside zone, in path order. Only
// horizontal and vertical segments have runs: the router draws no others.
void rtZoneRuns(const rtRoutedPath& path, const cdb::Rect& zone, const char* net, std::vector<rtZoneRun>& out);

// The path's vias whose point lies in the zone.
int64_t rtZoneVias(const rtRoutedPath& path, const cdb::Rect& zone);

// Marker counts in the order short, spacing, min area, end of line, table
// (marker kinds 3, 4, 0, 1, 2); other kinds are not counted.
void rtMarkerKinds(const std::vector<rtMarker>& markers, int out[5]);
