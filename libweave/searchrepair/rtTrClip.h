#pragma once

// Definitions the search-and-repair passes share: the half-open clip rule,
// the layer list their design queries run over, and the metal and cut of
// one routing object.

#include <utility>
#include <vector>

#include "db_Rect.h"
#include "rtTrGrid.h"

namespace cdb {
class cellView;
class dbObj;
class net;
} // namespace cdb
class rtTech;

// Clip boxes are half open (a point on a clip's right or top border line
// belongs to the next clip) when ZEVOZEDAR_TRPASS_HALFOPEN is a non-zero
// number; read once per process.
bool trHalfOpen();

// The via-instance layer, then every routing layer's drawing number, lowest
// first: the order of the passes' design queries.
std::vector<short> trLayerList(const rtTech& tech);

// A net's routing object: a path, a via instance, a routed segment or a
// rectangle that is not a pin's port shape; any net when net is null.
bool trRoutingObject(const cdb::dbObj* obj, const cdb::net* net);

// Room in list for more objects, taken before they are made: a list that
// fails to grow after an object is made would leave it made and unlisted.
// Grows as push_back does, so that many small calls stay linear.
void trRoomFor(std::vector<cdb::dbObj*>& list, size_t more);

// Replaces out with one object's metal as (routing layer, rectangle): a via
// instance's pads on routing layers, turned by its orientation about its
// origin; any other object's shape on its own layer when that is a routing
// layer.
void objMetal(const cdb::dbObj* obj, const rtTech& tech, std::vector<std::pair<int, cdb::Rect>>& out);

// Whether obj reaches into box: a rectangle by its patch reference point, a
// via instance by its origin, a path or routed segment by its pieces, which
// are cut at the box (the layer's half width as the cut ends' extension);
// the pieces outside go to outside, those inside to inside when given. A
// path with a slanted segment, other objects and objects off the routing
// layers give false and nothing.
bool cutObject(cdb::cellView* cv, const cdb::dbObj* obj, const rtTech& tech, const cdb::Rect& box,
               std::vector<rtTrGrid::Seg>& outside, std::vector<rtTrGrid::Seg>* inside, bool halfOpen);

// Makes one grid route in the design on net: its wires (an end flush where
// the recorded extension is 0) and vias (the pair's candidate via matching
// the grid's) through rtCommitPath, its patches as rectangles on their
// layers. The objects made are appended to objects when given.
void trCommitRoute(cdb::cellView* cv, const rtTech& tech, const std::vector<rtTrGrid::Seg>& segs,
                   const std::vector<rtTrGrid::Via>& vias, const std::vector<rtTrGrid::Patch>& patches,
                   cdb::net* net, std::vector<cdb::dbObj*>* objects);
