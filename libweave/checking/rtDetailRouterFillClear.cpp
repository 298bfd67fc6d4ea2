// The two clearance tests of the per-net fills: other metal near a box, and
// whether a fill merged into the net's metal makes wide metal or line ends
// that other metal would violate.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "db_CellView.h"
#include "db_Net.h"
#include "db_ObjList.h"
#include "db_Obj.h"
#include "rtDetailRouter.h"
#include "rtFillRules.h"
#include "rtFixedShapes.h"
#include "rtHierObjs.h"
#include "rtNetGeometry.h"
#include "rtRoute3D.h"
#include "rtTech.h"
#include "rtWideRects.h"

namespace {

// The layer of via instances in a cell view.
constexpr short s_fcViaInstLayer = 4093;

// Strict comparisons, so boxes that only share an edge or corner do not overlap: one ending at x
// 10 and one starting at x 10 give false. The margin searches below rely on this to accept metal
// at exactly the required distance.
bool fcOverlaps(const cdb::Rect& a, const cdb::Rect& b)
{
    return a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2;
}

// Takes 64-bit corners so that callers can add margins to int coordinates without overflow. The
// corners may come in either order, and results outside the int range are pinned to its ends.
cdb::Rect fcNormal(int64_t x1, int64_t y1, int64_t x2, int64_t y2)
{
    auto clamp = [](int64_t v) { return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    return cdb::Rect(clamp(std::min(x1, x2)), clamp(std::min(y1, y2)), clamp(std::max(x1, x2)),
                     clamp(std::max(y1, y2)));
}

// Two placements of one master share the same net pointer, so a shape counts as the net's own only
// when master, placement and net all match one entry of own.
bool fcOwn(const std::vector<rtRoute3D::OwnPin>& own, const cdb::cellView* master, const cdb::transform& xf,
           const cdb::net* net)
{
    rtRoute3D::OwnPin probe;
    probe.master = master;
    probe.placement = xf;
    probe.net = net;
    return std::find(own.begin(), own.end(), probe) != own.end();
}

using fcHit = std::function<bool(const cdb::Rect&)>;

// Visits other nets' metal of the cell view itself overlapping q on layer
// until hit returns true; returns whether it did.
bool fcDesignVisit(cdb::cellView* view, const rtTech* tech, const cdb::net* own, int layer, const cdb::Rect& q,
                   bool viaLayer, const fcHit& hit)
{
    // An unusable layer or a null pointer reports no hit, which callers read as clear.
    if (!view || !tech || layer < 0 || size_t(layer) >= tech->m_layers.size())
        return false;
    const rtLayer& l = tech->m_layers[size_t(layer)];
    std::vector<cdb::Rect> rects;
    auto counts = [&](const cdb::dbObj* obj) {
        // A null own skips nothing, and with own set an object without a net still counts as other
        // metal.
        if (!obj || (own && obj->getNet() == own))
            return false;
        const int type = obj->objType();
        if (type == 8 || type == 10) {
            // Paths by their segments; via instances by their via's shapes
            // on this layer, turned and moved as the instance places them.
            objRects(obj, cdb::transform(), *tech, layer, rects);
            for (const cdb::Rect& r : rects)
                if (fcOverlaps(r, q) && hit(r))
                    return true;
            return false;
        }
        return fcOverlaps(obj->bBox(), q) && hit(obj->bBox());
    };
    // The via instance layer stands last so that the loop bound can leave it out when viaLayer is
    // false.
    const short numbers[4] = {l.m_num, l.m_pinNum, l.m_boundaryNum, s_fcViaInstLayer};
    for (int k = 0; k < (viaLayer ? 4 : 3); ++k) {
        const short number = numbers[k];
        // A negative number means there is nothing to search under that entry.
        if (number < 0)
            continue;
        const bool vias = k == 0 || k == 3 || (k == 2 && number == l.m_num);
        dbObjList<cdb::dbObj> found;
        view->dbGetOverlaps(found, q, number, false, false, vias);
        // A hit that returns false does not end the search, so a callback can also collect every
        // overlap by never accepting one.
        for (cdb::dbObj* obj : found)
            if (counts(obj))
                return true;
    }
    return false;
}

// The same for the shapes inside instances, from the hierarchy; the net's
// own instance terminals never count.
bool fcHierVisit(cdb::cellView* view, const rtTech* tech, cdb::net* ownNet, int layer, const cdb::Rect& q,
                 bool viaLayer, const fcHit& hit)
{
    if (!view || !tech || layer < 0 || size_t(layer) >= tech->m_layers.size())
        return false;
    const rtLayer& l = tech->m_layers[size_t(layer)];
    // The net's own instance terminals, placed as the hierarchical search
    // places them (magnification included).
    std::vector<rtRoute3D::OwnPin> own;
    if (ownNet)
        rtRoute3D::netPins(ownNet, own);
    std::vector<cdb::Rect> rects;
    const short numbers[4] = {l.m_num, l.m_pinNum, l.m_boundaryNum, s_fcViaInstLayer};
    for (int k = 0; k < (viaLayer ? 4 : 3); ++k) {
        const short number = numbers[k];
        if (number < 0)
            continue;
        rtHierObjs hits;
        view->dbGetHierOverlaps(hits, q, number, false, 99, 0);
        for (cdb::dbHierObj* h = hits.first(); h; h = hits.next()) {
            // Objects of the cell view itself are left to fcDesignVisit, which fcOtherVisit runs
            // first; without this skip they would be visited twice.
            if (h->m_cellView == view || !h->m_obj)
                continue;
            const cdb::net* net = h->m_obj->getNet();
            // The pointer test alone would miss shapes inside the net's instance terminals, which
            // carry the master's net rather than this one.
            if ((ownNet && net == ownNet) || fcOwn(own, h->m_cellView, h->m_transform, net))
                continue;
            // The hit's transform brings the shapes into the coordinates of q before they are
            // compared.
            objRects(h->m_obj, h->m_transform, *tech, layer, rects);
            for (const cdb::Rect& r : rects)
                if (fcOverlaps(r, q) && hit(r))
                    return true;
        }
    }
    return false;
}

// Visits other nets' metal within margin of box on layer (the cell view's
// objects, then the fixed shapes, or without their index the hierarchy)
// until hit returns true; returns whether it did.
bool fcOtherVisit(cdb::cellView* view, const rtTech* tech, const rtFixedShapes* fixedShapes, cdb::net* ownNet,
                  int layer, const cdb::Rect& box, int margin, const fcHit& hit)
{
    if (!tech || layer < 0 || size_t(layer) >= tech->m_layers.size())
        return false;
    // Metal exactly margin away passes: box 0..10 with margin 5 searches -5..15, and a shape
    // starting at 15 does not overlap. The window is square, so a corner neighbour starting at
    // 14,14 counts although its diagonal distance is about 5.7.
    const cdb::Rect q = fcNormal(int64_t(box.x1) - margin, int64_t(box.y1) - margin, int64_t(box.x2) + margin,
                                 int64_t(box.y2) + margin);
    if (fcDesignVisit(view, tech, ownNet, layer, q, true, hit))
        return true;
    if (!fixedShapes)
        // Without the index the shapes inside instances come from the hierarchy.
        return fcHierVisit(view, tech, ownNet, layer, q, true, hit);

    // The net's own instance terminals, placed as the fixed shapes place
    // them (magnification included).
    std::vector<rtRoute3D::OwnPin> own;
    if (ownNet)
        rtRoute3D::netPins(ownNet, own);
    const rtFixedShapes& fixed = *fixedShapes;
    bool stop = false;
    // The callback returns nothing and so cannot end the visit itself; once stop is set, the
    // remaining calls return at once.
    auto visitShape = [&](const rtFixedShapes::Shape& s) {
        if (stop || (ownNet && s.net == ownNet) || fcOwn(own, s.master, s.xform, s.net))
            return;
        for (uint32_t k = 0; k < s.numParts && !stop; ++k) {
            const rtFixedShapes::Part& part = fixed.m_parts[s.firstPart + k];
            // A cut part carries layer -1; only metal of this layer counts.
            if (part.cut < 0 && part.layer == layer && fcOverlaps(part.rect, q) && hit(part.rect))
                stop = true;
        }
    };
    if (size_t(layer) < fixed.m_layers.size())
        fixed.visit(fixed.m_layers[size_t(layer)], q, visitShape);
    // Vias are kept in one list for all layers, and the part.layer test in visitShape picks out
    // their metal on this one.
    if (!stop)
        fixed.visit(fixed.m_vias, q, visitShape);
    return stop;
}

} // namespace

// Accepts the first overlap found, so the search ends there. The box is used as given, and any
// margin must already be in q.
bool rtDetailRouter::fillDesignHit(const NetState& state, int layer, const cdb::Rect& q, bool viaLayer) const
{
    return fcDesignVisit(m_view, m_tech, state.net, layer, q, viaLayer, [](const cdb::Rect&) { return true; });
}

bool rtDetailRouter::fillHierHit(const NetState& state, int layer, const cdb::Rect& q, bool viaLayer) const
{
    return fcHierVisit(m_view, m_tech, state.net, layer, q, viaLayer, [](const cdb::Rect&) { return true; });
}

// Combines the cell view's own objects with the shapes inside instances. A margin of 0 asks for
// real overlap with box, which suits zones that are already grown.
bool rtDetailRouter::otherMetalNear(const NetState& state, int layer, const cdb::Rect& box, int margin) const
{
    return fcOtherVisit(m_view, m_tech, m_fixed.get(), state.net, layer, box, margin,
                        [](const cdb::Rect&) { return true; });
}

// Joins the fill with the net's nearby metal, then tests the resulting blocks against the
// wide-metal spacing and the line-end zones, and last the wide parts that only the joining
// creates. Returns true when there is nothing to test.
bool rtDetailRouter::fillWideClear(const NetState& state, int layer, const std::vector<cdb::Rect>& rects,
                                   const cdb::Rect& fill) const
{
    if (!m_options.fillRuleCheck || !m_tech || layer < 0 || size_t(layer) >= m_tech->m_layers.size())
        return true;
    const rtLayer& l = m_tech->m_layers[size_t(layer)];
    const bool wide = m_options.spacingTables && !l.m_tableWidths.empty();
    const bool eol = m_options.eolKeepouts && l.m_eolSpace > 0 && l.m_eolWidth > 0;
    if ((!wide && !eol) || fill.x2 <= fill.x1 || fill.y2 <= fill.y1)
        return true;

    // Only metal within 20 pitches of the fill is considered, for example 2000 units at pitch 100.
    // Longer shapes are cut at the window, which also caps the run length used for the table
    // lookup.
    const int64_t grow = 20 * int64_t(std::max(l.m_pitch, 1));
    const cdb::Rect window = fcNormal(fill.x1 - grow, fill.y1 - grow, fill.x2 + grow, fill.y2 + grow);
    // The fill goes in first, so the tests see it as metal even when the caller's rects lack it.
    std::vector<cdb::Rect> items{fill};
    for (const cdb::Rect& r : rects) {
        const cdb::Rect c(std::max(r.x1, window.x1), std::max(r.y1, window.y1), std::min(r.x2, window.x2),
                          std::min(r.y2, window.y2));
        if (c.x1 < c.x2 && c.y1 < c.y2)
            items.push_back(c);
    }
    auto covered = [&](int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
        return rtFillCovered(fcNormal(x1, y1, x2, y2), items);
    };
    std::vector<cdb::Rect> around;
    auto wideFails = [&](const cdb::Rect& p) {
        const int w = p.x2 - p.x1, h = p.y2 - p.y1;
        const int sp = l.spacingFor(std::min(w, h), std::max(w, h));
        const int base = l.spacingFor(l.m_width, std::max(w, h));
        // Extra width matters only if it asks for more than a wire of the layer's normal width
        // does at the same length. With 50 for both there is nothing to add; with 80 against 50
        // the surroundings are examined.
        if (base >= sp)
            return false;
        around.clear();
        // The callback never accepts, so the visit runs to its end and around receives each shape
        // within sp; its return value carries no information here.
        fcOtherVisit(m_view, m_tech, m_fixed.get(), state.net, layer, p, sp, [&](const cdb::Rect& r) {
            around.push_back(r);
            return false;
        });
        return rtFillWideClash(l, p, around);
    };
    // Held in 64 bits so that the zone corners below cannot overflow before fcNormal clamps them.
    const int64_t S = l.m_eolSpace, W = l.m_eolWidth, V = l.m_eolWithin;
    // The block is derived with the flag set and then cleared, and both results must pass.
    for (int round = 0; round < 2; ++round) {
        const cdb::Rect b = rtFillBlock(fill, items, round == 0);
        const int64_t w = int64_t(b.x2) - b.x1, h = int64_t(b.y2) - b.y1;
        if (wide && wideFails(b))
            return false;
        if (!eol)
            continue;
        auto zoneHits = [&](int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
            return otherMetalNear(state, layer, fcNormal(x1, y1, x2, y2), 0);
        };
        // A left end counts if the block is lower than W, its edge is the fill's own, and the
        // one-unit strip beyond is not fully covered by the net's metal. With S 70, V 25, W 80 and
        // a block 100,0 to 300,60, other metal may not enter 30,-25 to 100,85.
        if (h < W && b.x1 == fill.x1 && !covered(int64_t(b.x1) - 1, b.y1, b.x1, b.y2)
            && zoneHits(b.x1 - S, b.y1 - V, b.x1, b.y2 + V))
            return false;
        if (h < W && b.x2 == fill.x2 && !covered(b.x2, b.y1, int64_t(b.x2) + 1, b.y2)
            && zoneHits(b.x2, b.y1 - V, b.x2 + S, b.y2 + V))
            return false;
        // For the bottom and top edges the width decides whether there is a line end, and S and V
        // swap axes.
        if (w < W && b.y1 == fill.y1 && !covered(b.x1, int64_t(b.y1) - 1, b.x2, b.y1)
            && zoneHits(b.x1 - V, b.y1 - S, b.x2 + V, b.y1))
            return false;
        if (w < W && b.y2 == fill.y2 && !covered(b.x1, b.y2, b.x2, int64_t(b.y2) + 1)
            && zoneHits(b.x1 - V, b.y2, b.x2 + V, b.y2 + S))
            return false;
    }
    if (wide) {
        std::vector<cdb::Rect> parts;
        rtWideRects(l, items, fill, parts);
        for (const cdb::Rect& p : parts) {
            bool inside = false;
            // A part lying within a single item was not formed by the joining, so only parts that
            // span several items are tested.
            for (const cdb::Rect& r : items)
                if (r.x1 <= p.x1 && r.y1 <= p.y1 && p.x2 <= r.x2 && p.y2 <= r.y2) {
                    inside = true;
                    break;
                }
            if (!inside && wideFails(p))
                return false;
        }
    }
    return true;
}

// Tests the plain spacing first, sp around the fill and wireSp around each wire, then the merged
// shapes. The callers pass wire boxes only when the wires may stick out of the metal and the fill;
// otherwise the list is empty and the fill stands for them.
bool rtDetailRouter::fillStackClear(const NetState& state, int layer, const cdb::Rect& fill, int sp,
                                    const std::vector<cdb::Rect>& wireBoxes, int wireSp,
                                    const std::vector<cdb::Rect>& items) const
{
    if (otherMetalNear(state, layer, fill, sp))
        return false;
    for (const cdb::Rect& w : wireBoxes)
        if (otherMetalNear(state, layer, w, wireSp))
            return false;
    if (!m_options.fillRuleCheck)
        return true;
    if (!fillWideClear(state, layer, items, fill))
        return false;
    // A wire reaching past the fill can form wide metal or line ends of its own, so each one takes
    // the fill's place in the same test.
    for (const cdb::Rect& w : wireBoxes)
        if (!fillWideClear(state, layer, items, w))
            return false;
    return true;
}
