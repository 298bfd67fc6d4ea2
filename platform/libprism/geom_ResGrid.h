#pragma once

// The finite-volume grid behind relax and elementField (engine-internal).
//
// Grid lines run through every vertex of the rings and every terminal
// coordinate, and are subdivided so that no step exceeds the one asked for;
// a cell belongs to the conductor when its centre lies inside the rings
// (even-odd). Edge terminals on grid lines contact the faces of the cells
// beside them; other terminals fix the potential of the cells they cover.

#include "geom_Res.h"

namespace geom {
namespace res {
namespace detail {

struct gridTerm {
    int kind; // 0 edge, 1 point, 2 area
    double x0, y0, x1, y1;
    int32_t id;
};

// The conductance matrix between the terminals of ids (see relax). False when
// the grid would exceed maxCells or the input is unusable.
bool solveGrid(const std::vector<std::vector<dpoint>>& rings, const std::vector<gridTerm>& terms,
               const std::vector<int32_t>& ids, double step, int64_t maxCells, int threads,
               std::vector<std::vector<double>>& matrix, int64_t* cells);

} // namespace detail
} // namespace res
} // namespace geom
