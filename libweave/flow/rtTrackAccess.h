#pragma once

#include <vector>

#include "rtPoint3.h"

class rtTech;

// A terminal's access points narrowed to those on routing tracks, for the
// single-clip test: with two or more points and ZEVOZEDAR_TRGRID_APTRACK on
// (the default), the points on the preferred tracks of both their own layer
// and the adjacent one (above, below for the top layer) when there are any,
// else those on the tracks of either, else all of them; order kept.
// Otherwise the points unchanged.
std::vector<rtPoint3> rtTrackAccess(const rtTech& tech, const std::vector<rtPoint3>& points);
