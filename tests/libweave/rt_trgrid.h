#pragma once

#include <vector>

#include "rtTrGrid.h"
#include "rt_gridtech.h"

// A clip grid laid out by hand over the in-memory lattice technology: the
// given lines, route box over the lines' span unless given, zero words.
inline void rtTrLayOut(rtTrGrid& g, std::vector<int> xs, std::vector<int> ys, cdb::Rect routeBox = cdb::Rect())
{
    g.xs = std::move(xs);
    g.ys = std::move(ys);
    g.routeBox = routeBox.isEmpty() ? cdb::Rect(g.xs.front(), g.ys.front(), g.xs.back(), g.ys.back()) : routeBox;
    g.extBox = g.routeBox;
    g.initNodes();
}

// Lines from lo to hi every step.
inline std::vector<int> rtTrLines(int lo, int hi, int step)
{
    std::vector<int> out;
    for (int v = lo; v <= hi; v += step)
        out.push_back(v);
    return out;
}
