#pragma once

#include <utility>
#include <vector>

#include "db_Rect.h"
#include "rtGridShapes.h"

// Groups metal rectangles that touch: on one layer edges included, across
// adjacent layers through a cut that overlaps both with a positive area,
// and, with keys, every rectangle with the rectangle that first had its key
// (keys below 0 join nothing). out gets each rectangle's group root. Pure.
void touchParts(const std::vector<rtGridShapes::Metal>& metal, const std::vector<std::pair<int, cdb::Rect>>& cuts,
                const std::vector<int>* keys, std::vector<int>& out);
