/*
 * Turns routed paths and design objects into plain rectangles per router layer. rtPathShapes takes
 * a whole path, using wireRect for each wire segment and rtPathVia to find the via whose layer
 * shapes it places; objRects does the same job for a single design object. addTarget and samePath
 * are small helpers for target lists and for comparing two paths. Indices into the layer and cut
 * tables are checked before use, and bad ones give an empty or null result or are skipped.
 */
#include "rtNetGeometry.h"

#include <algorithm>
#include <cstdint>

#include "db_Obj.h"
#include "db_Via.h"
#include "db_ViaInst.h"
#include "rtTech.h"
#include "rtUtils.h"

namespace {

// Strict comparisons: boxes that only touch, such as x 0 to 10 and x 10 to 20, do not overlap.
bool geomOverlaps(const cdb::Rect& a, const cdb::Rect& b)
{
    return a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2;
}

} // namespace

cdb::Rect wireRect(const rtRoutedPath::Wire& wire, size_t i, int half)
{
    const std::vector<cdb::Point>& pts = wire.points;
    if (i < 1 || i >= pts.size())
        return cdb::Rect();
    const cdb::Point& a = pts[i - 1];
    const cdb::Point& b = pts[i];
    // Summed in 64 bits so that growing a coordinate near the int limit cannot overflow. From (0,
    // 0) to (100, 0) with half 5 the box is (-5, -5, 105, 5); a flush first point moves x1 to 0.
    int64_t x1 = std::min(a.x, b.x) - int64_t(half), x2 = std::max(a.x, b.x) + int64_t(half);
    int64_t y1 = std::min(a.y, b.y) - int64_t(half), y2 = std::max(a.y, b.y) + int64_t(half);
    // A flush end stops the metal at the point along the segment; a segment
    // of no length has no direction to stop along.
    auto flushAt = [&](const cdb::Point& end, const cdb::Point& other) {
        if (end.y == other.y && end.x != other.x) {
            (end.x < other.x ? x1 : x2) = end.x;
        } else if (end.x == other.x && end.y != other.y) {
            (end.y < other.y ? y1 : y2) = end.y;
        }
    };
    if (i == 1 && wire.flushFirst)
        flushAt(a, b);
    // Not an else: the only segment of a two-point wire is both first and last, and both ends may
    // be flush.
    if (i + 1 == pts.size() && wire.flushLast)
        flushAt(b, a);
    return rtClampRect(x1, y1, x2, y2);
}

cdb::via* rtPathVia(const rtTech& tech, const rtRoutedPath::Via& via)
{
    if (via.layer < 0 || size_t(via.layer) >= tech.m_cuts.size())
        return nullptr;
    return tech.m_cuts[size_t(via.layer)].variant(via.variant);
}

void rtPathShapes(const rtTech& tech, const rtRoutedPath& path, const cdb::Rect* box, rtGridShapes& out)
{
    const size_t layers = tech.m_layers.size();
    for (const rtRoutedPath::Wire& w : path.wires) {
        if (w.points.size() < 2 || w.layer < 0 || size_t(w.layer) >= layers)
            continue;
        const int half = tech.m_layers[size_t(w.layer)].m_width / 2;
        for (size_t i = 1; i < w.points.size(); ++i) {
            const cdb::Rect r = wireRect(w, i, half);
            if (!box || geomOverlaps(r, *box))
                out.metal.push_back(rtGridShapes::Metal{w.layer, r, 0, 0});
        }
    }
    for (const rtRoutedPath::Via& v : path.vias) {
        const cdb::via* via = rtPathVia(tech, v);
        if (!via)
            continue;
        for (const cdb::via::layerEntry* e = via->layers(); e; e = e->m_next) {
            const cdb::Rect r = rtClampRect(int64_t(e->m_rect.x1) + v.at.x, int64_t(e->m_rect.y1) + v.at.y,
                                            int64_t(e->m_rect.x2) + v.at.x, int64_t(e->m_rect.y2) + v.at.y);
            if (box && !geomOverlaps(r, *box))
                continue;
            // A routing layer gives metal. Otherwise the shape counts only if it is on the path
            // via's own cut layer; that index is valid here because rtPathVia returned a via.
            const int z = tech.layerIndex(e->m_layer);
            if (z >= 0) {
                out.metal.push_back(rtGridShapes::Metal{z, r, 0, 0});
            } else if (tech.m_cuts[size_t(v.layer)].layer == e->m_layer) {
                out.cuts.emplace_back(v.layer, r);
            }
        }
    }
}

void objRects(const cdb::dbObj* obj, const cdb::transform& xf, const rtTech& tech, int layer,
              std::vector<cdb::Rect>& out)
{
    // Cleared before the checks, so an early return leaves an empty list and not the previous
    // object's rectangles.
    out.clear();
    if (!obj || layer < 0 || size_t(layer) >= tech.m_layers.size())
        return;
    // The type check must come first, as the cast to a via instance relies on it. The instance's
    // shapes lie on several layers, so they are filtered one by one.
    if (obj->objType() == 10) {
        viaInstRects(static_cast<const cdb::viaInst*>(obj), xf,
                     [&](short number) { return tech.layerIndex(number) == layer; }, out);
        return;
    }
    const rtLayer& l = tech.m_layers[size_t(layer)];
    const short number = obj->layer();
    // Drawn, pin and boundary numbers all count as this router layer.
    if (number < 0 || (number != l.m_num && number != l.m_pinNum && number != l.m_boundaryNum))
        return;
    // A path of one point draws no segment.
    if (obj->objType() == 8 && obj->nPoints() < 2)
        return;
    rtShapeRects(obj, xf, out);
}

void addTarget(std::vector<rtTarget>& list, int layer, const cdb::Rect& box, bool flag, int pin, int piece)
{
    for (const rtTarget& t : list)
        if (t.layer == layer && t.box == box)
            return;
    list.push_back(rtTarget{layer, box, flag, pin, piece});
}

bool samePath(const rtRoutedPath& a, const rtRoutedPath& b)
{
    // Equal sizes are also what lets the loops below index b by the positions of a.
    if (a.wires.size() != b.wires.size() || a.vias.size() != b.vias.size() || a.points3 != b.points3
        || a.wireLength != b.wireLength)
        return false;
    for (size_t i = 0; i < a.wires.size(); ++i) {
        const rtRoutedPath::Wire& u = a.wires[i];
        const rtRoutedPath::Wire& v = b.wires[i];
        // Flush marks are compared as true or false, so two different non-zero values are equal.
        if (u.layer != v.layer || u.points != v.points || bool(u.flushFirst) != bool(v.flushFirst)
            || bool(u.flushLast) != bool(v.flushLast))
            return false;
    }
    for (size_t i = 0; i < a.vias.size(); ++i) {
        const rtRoutedPath::Via& u = a.vias[i];
        const rtRoutedPath::Via& v = b.vias[i];
        if (u.layer != v.layer || u.at != v.at || u.variant != v.variant)
            return false;
    }
    return true;
}
