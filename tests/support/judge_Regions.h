#pragma once

// Boost.Geometry and Boost.Polygon as judges of region results: set
// operations on multi-polygons, the DE-9IM relation of two regions, and the
// connected groups of touching polygons. Compiled once, like judge_Geometry.
//
// Rings are open and may run either way; each function corrects its own
// copy. A part given as rings is its first ring minus the others.

#include "judge_Geometry.h"

#include <array>
#include <string>
#include <vector>

namespace judge {

// The union of every polygon.
MultiPolygon unionOf(const std::vector<Polygon>& polygons);
MultiPolygon unite(const MultiPolygon& a, const MultiPolygon& b);
MultiPolygon intersection(const MultiPolygon& a, const MultiPolygon& b);
MultiPolygon difference(const MultiPolygon& a, const MultiPolygon& b);
MultiPolygon symDifference(const MultiPolygon& a, const MultiPolygon& b);
double area(const MultiPolygon& m);

// The nine-character DE-9IM matrix of a against b (interior, boundary,
// exterior of a by rows; each F, 0, 1 or 2).
std::string relation(const MultiPolygon& a, const MultiPolygon& b);

// Boost.Polygon's connectivity extraction over integer polygons (no holes):
// for each polygon the indices of the others it touches or overlaps.
std::vector<std::vector<int>> connectivity(const std::vector<Ring>& polygons);

// Boost.Polygon's union of integer rectangles (x0, y0, x1, y1): the bounding
// box of each hole of the union, in Boost's order.
std::vector<std::array<int, 4>> unionHoleBoxes(const std::vector<std::array<int, 4>>& rects);

} // namespace judge
