#pragma once

#include <vector>

#include "db_Rect.h"
#include "rtPoint3.h"
#include "rtRoutedPath.h"

// One outside part of a routed point path cut at a box: its points in path
// order (always two or more), and whether its first or last point was made
// by the cut rather than being the path's own end.
struct rtPathPart {
    std::vector<rtPoint3> points;
    bool startsAtCut = false;
    bool endsAtCut = false;
};

// Replaces out with the parts of path outside box, in path order. Without
// grow the box's edges count as outside, with grow as inside; crossings are
// clipped to the box itself. Parts of fewer than two points are dropped.
// Pure; safe from any thread.
void rtSplitPath(const std::vector<rtPoint3>& path, const cdb::Rect& box, std::vector<rtPathPart>& out, bool grow);

// Replaces out with the routed path one part describes: a wire per run of
// one layer, the vias between runs, the wire length; via variants and the
// flush flags of the path's own ends come from src. Pure.
void pathFromPart(const rtRoutedPath& src, const rtPathPart& part, rtRoutedPath& out);
