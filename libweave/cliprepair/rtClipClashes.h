#pragma once

#include <cstddef>
#include <vector>

#include "rtGridShapes.h"
#include "rtRoute3D.h"

class rtTech;

// The nets of one clip whose shapes clash: per routing layer the metal of
// different nets closer than the layer's minimum spacing on both axes, per
// cut layer the cuts closer than the cut spacing. A sweep over the shapes
// sorted by their low x. Returns the clashing net positions, ascending; with
// boxes and a weight above 0, each clashing metal shape also gives a cost
// box (the shape grown by the spacing). Pure; safe from any thread.
std::vector<size_t> rtClipClashes(const rtTech& tech, const std::vector<rtGridShapes>& perNet,
                                  std::vector<rtRoute3D::CostBox>* boxes, double weight);
