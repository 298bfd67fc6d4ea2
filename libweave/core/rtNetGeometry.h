#pragma once

#include <cstddef>
#include <vector>

#include "db_Rect.h"
#include "db_Transform.h"
#include "db_Via.h"
#include "db_ViaInst.h"
#include "rtGridShapes.h"
#include "rtRoutedPath.h"
#include "rtTarget.h"
#include "rtUtils.h"

namespace cdb {
class dbObj;
class via;
} // namespace cdb
class rtTech;

// Geometry of routed paths and design objects as the router's searches,
// checks and fills see it. Pure functions of their arguments, safe from any
// thread; their working lists are the calling thread's own.

// The metal box of segment i of a wire (point i - 1 to point i, i >= 1),
// grown by half on all sides except along the wire at a flush first or last
// point, where it ends exactly at that point. A zero-length segment keeps
// the box grown on all sides. Callers pass half the layer's width, rounded
// toward zero. Outside 1..points-1 the empty box.
cdb::Rect wireRect(const rtRoutedPath::Wire& wire, size_t i, int half);

// The via a routed via makes: its cut's via of that variant, the cut's
// chosen via for a variant out of range; null for a cut index out of range
// or a cut without vias.
cdb::via* rtPathVia(const rtTech& tech, const rtRoutedPath::Via& via);

// Appends the shapes of one routed path: per wire of two or more points one
// metal box per segment (half the layer's width, flag 0), then per via the
// shapes of its via placed at the via point, metal on routing layers and a
// cut on the cut's own layer; other via layers are left out. With a box,
// only shapes that overlap it with a positive area.
void rtPathShapes(const rtTech& tech, const rtRoutedPath& path, const cdb::Rect* box, rtGridShapes& out);

// Appends the rectangles of a via instance's layers whose number keep
// accepts: each turned by the instance's orientation about its origin, as
// its own box is, then placed by xf. An instance whose via is gone gives
// nothing.
template <class Keep>
void viaInstRects(const cdb::viaInst* vi, const cdb::transform& xf, Keep keep, std::vector<cdb::Rect>& out)
{
    const cdb::via* via = vi->getVia();
    if (!via)
        return;
    const cdb::transform place(vi->orient(), 1.0, vi->origin());
    for (const cdb::via::layerEntry* e = via->layers(); e; e = e->m_next)
        if (keep(e->m_layer))
            out.push_back(rtPlaceRect(rtPlaceRect(e->m_rect, place), xf));
}

// Replaces out with the rectangles of a design object on router layer
// layer: a via instance's shapes on that layer, placed by its orientation
// and origin; a path's segments; the box of a rectangle, polygon, route
// segment or multi-part path on one of the layer's numbers. Other objects
// give nothing. A transform other than the identity then places each box
// (corners truncated toward zero, normalised).
void objRects(const cdb::dbObj* obj, const cdb::transform& xf, const rtTech& tech, int layer,
              std::vector<cdb::Rect>& out);

// Appends a target unless one with the same layer and box is listed; a
// listed one keeps its flag, pin and piece.
void addTarget(std::vector<rtTarget>& list, int layer, const cdb::Rect& box, bool flag, int pin, int piece);

// The same wires (layer, points, flush ends), the same vias in the same
// order (cut, point, variant), the same lattice points and wire length.
bool samePath(const rtRoutedPath& a, const rtRoutedPath& b);
