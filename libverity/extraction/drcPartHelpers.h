#pragma once

// Helpers of the checks on connected layers: the part numbers of a layer,
// the area of every part, and a marker over a part's outline.

#include <map>
#include <set>
#include <string>

class geom_EdgeLayer;
namespace cdb {
class cellView;
}

// The part number of every ring of the layer.
std::set<unsigned> partitionsOf(const geom_EdgeLayer* layer);
// Per part, |sum of its rings' signed areas| in square database units:
// holes, running the other way, reduce it.
std::map<unsigned, double> shapeAreas(const geom_EdgeLayer* layer);
// Some part of the layer carries a net with a name.
bool hasNamedNet(const geom_EdgeLayer& layer);
// A polygon of the part's outer ring on the marker layer 4082 of view, with
// "drcWhy" = rule + ": " + message (the message alone without a rule).
// False when the part has no ring of 3 points or more.
bool markPartOutline(cdb::cellView* view, const geom_EdgeLayer* layer, unsigned part, const char* rule,
                     const std::string& message);
