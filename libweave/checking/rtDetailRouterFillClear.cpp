// The two clearance tests of the per-net fills: other metal near a box, and
// whether a fill merged into the net's metal makes wide metal or line ends
// that other metal would violate.

#include <algorithm>
#include <cstdint>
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

bool fcOverlaps(const cdb::Rect& a, const cdb::Rect& b)
{
    return a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2;
}

cdb::Rect fcNormal(int64_t x1, int64_t y1, int64_t x2, int64_t y2)
{
    auto clamp = [](int64_t v) { return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    return cdb::Rect(clamp(std::min(x1, x2)), clamp(std::min(y1, y2)), clamp(std::max(x1, x2)),
                     clamp(std::max(y1, y2)));
}

bool fcOwn(const std::vector<rtRoute3D::OwnPin>& own, const cdb::cellView* master, const cdb::transform& xf,
           const cdb::net* net)
{
    rtRoute3D::OwnPin probe;
    probe.master = master;
    probe.placement = xf;
    probe.net = net;
    return std::find(own.begin(), own.end(), probe) != own.end();
}

// The other metal of the layer overlapping q, as otherMetalNear finds it:
// the design's shapes of other nets, then the shapes inside instances that
// are not the net's own terminals.
void fcOtherRects(const rtDetailRouter& r, const rtDetailRouter::NetState& state, int layer, const cdb::Rect& q,
                  std::vector<cdb::Rect>& out)
{
    out.clear();
    const rtTech& tech = *r.m_tech;
    const rtLayer& l = tech.m_layers[size_t(layer)];
    std::vector<cdb::Rect> rects;
    const short numbers[4] = {l.m_num, l.m_pinNum, l.m_boundaryNum, s_fcViaInstLayer};
    for (int k = 0; k < 4 && r.m_view; ++k) {
        const short number = numbers[k];
        if (number < 0)
            continue;
        const bool vias = k == 0 || k == 3 || (k == 2 && number == l.m_num);
        dbObjList<cdb::dbObj> found;
        r.m_view->dbGetOverlaps(found, q, number, false, false, vias);
        for (cdb::dbObj* obj : found) {
            if (!obj || (state.net && obj->getNet() == state.net))
                continue;
            const int type = obj->objType();
            if (type == 8 || type == 10) {
                objRects(obj, cdb::transform(), tech, layer, rects);
                for (const cdb::Rect& b : rects)
                    if (fcOverlaps(b, q))
                        out.push_back(b);
            } else if (fcOverlaps(obj->bBox(), q)) {
                out.push_back(obj->bBox());
            }
        }
    }
    std::vector<rtRoute3D::OwnPin> own;
    if (state.net)
        rtRoute3D::netPins(state.net, own);
    if (!r.m_fixed) {
        for (int k = 0; k < 4 && r.m_view; ++k) {
            const short number = numbers[k];
            if (number < 0)
                continue;
            rtHierObjs hits;
            r.m_view->dbGetHierOverlaps(hits, q, number, false, 99, 0);
            for (cdb::dbHierObj* h = hits.first(); h; h = hits.next()) {
                if (h->m_cellView == r.m_view || !h->m_obj)
                    continue;
                const cdb::net* net = h->m_obj->getNet();
                if ((state.net && net == state.net) || fcOwn(own, h->m_cellView, h->m_transform, net))
                    continue;
                objRects(h->m_obj, h->m_transform, tech, layer, rects);
                for (const cdb::Rect& b : rects)
                    if (fcOverlaps(b, q))
                        out.push_back(b);
            }
        }
        return;
    }
    const rtFixedShapes& fixed = *r.m_fixed;
    auto visitShape = [&](const rtFixedShapes::Shape& s) {
        if ((state.net && s.net == state.net) || fcOwn(own, s.master, s.xform, s.net))
            return;
        for (uint32_t k = 0; k < s.numParts; ++k) {
            const rtFixedShapes::Part& part = fixed.m_parts[s.firstPart + k];
            if (part.cut < 0 && part.layer == layer && fcOverlaps(part.rect, q))
                out.push_back(part.rect);
        }
    };
    if (size_t(layer) < fixed.m_layers.size())
        fixed.visit(fixed.m_layers[size_t(layer)], q, visitShape);
    fixed.visit(fixed.m_vias, q, visitShape);
}

} // namespace

bool rtDetailRouter::fillDesignHit(const NetState& state, int layer, const cdb::Rect& q, bool viaLayer) const
{
    if (!m_view || !m_tech || layer < 0 || size_t(layer) >= m_tech->m_layers.size())
        return false;
    const rtLayer& l = m_tech->m_layers[size_t(layer)];
    std::vector<cdb::Rect> rects;
    auto counts = [&](const cdb::dbObj* obj) {
        if (!obj || (state.net && obj->getNet() == state.net))
            return false;
        const int type = obj->objType();
        if (type == 8 || type == 10) {
            // Paths by their segments; via instances by their via's shapes
            // on this layer, turned and moved as the instance places them.
            objRects(obj, cdb::transform(), *m_tech, layer, rects);
            for (const cdb::Rect& r : rects)
                if (fcOverlaps(r, q))
                    return true;
            return false;
        }
        return fcOverlaps(obj->bBox(), q);
    };
    const short numbers[4] = {l.m_num, l.m_pinNum, l.m_boundaryNum, s_fcViaInstLayer};
    for (int k = 0; k < (viaLayer ? 4 : 3); ++k) {
        const short number = numbers[k];
        if (number < 0)
            continue;
        const bool vias = k == 0 || k == 3 || (k == 2 && number == l.m_num);
        dbObjList<cdb::dbObj> found;
        m_view->dbGetOverlaps(found, q, number, false, false, vias);
        for (cdb::dbObj* obj : found)
            if (counts(obj))
                return true;
    }
    return false;
}

bool rtDetailRouter::fillHierHit(const NetState& state, int layer, const cdb::Rect& q, bool viaLayer) const
{
    if (!m_view || !m_tech || layer < 0 || size_t(layer) >= m_tech->m_layers.size())
        return false;
    const rtLayer& l = m_tech->m_layers[size_t(layer)];
    // The net's own instance terminals, placed as the hierarchical search
    // places them (magnification included).
    std::vector<rtRoute3D::OwnPin> own;
    if (state.net)
        rtRoute3D::netPins(state.net, own);
    std::vector<cdb::Rect> rects;
    const short numbers[4] = {l.m_num, l.m_pinNum, l.m_boundaryNum, s_fcViaInstLayer};
    for (int k = 0; k < (viaLayer ? 4 : 3); ++k) {
        const short number = numbers[k];
        if (number < 0)
            continue;
        rtHierObjs hits;
        m_view->dbGetHierOverlaps(hits, q, number, false, 99, 0);
        for (cdb::dbHierObj* h = hits.first(); h; h = hits.next()) {
            if (h->m_cellView == m_view || !h->m_obj)
                continue;
            const cdb::net* net = h->m_obj->getNet();
            if ((state.net && net == state.net) || fcOwn(own, h->m_cellView, h->m_transform, net))
                continue;
            objRects(h->m_obj, h->m_transform, *m_tech, layer, rects);
            for (const cdb::Rect& r : rects)
                if (fcOverlaps(r, q))
                    return true;
        }
    }
    return false;
}

bool rtDetailRouter::otherMetalNear(const NetState& state, int layer, const cdb::Rect& box, int margin) const
{
    if (!m_tech || layer < 0 || size_t(layer) >= m_tech->m_layers.size())
        return false;
    const cdb::Rect q = fcNormal(int64_t(box.x1) - margin, int64_t(box.y1) - margin, int64_t(box.x2) + margin,
                                 int64_t(box.y2) + margin);
    if (fillDesignHit(state, layer, q, true))
        return true;
    if (!m_fixed)
        // Without the index the shapes inside instances come from the hierarchy.
        return fillHierHit(state, layer, q, true);

    // The net's own instance terminals, placed as the fixed shapes place
    // them (magnification included).
    std::vector<rtRoute3D::OwnPin> own;
    if (state.net)
        rtRoute3D::netPins(state.net, own);
    const rtFixedShapes& fixed = *m_fixed;
    bool hit = false;
    auto visitShape = [&](const rtFixedShapes::Shape& s) {
        if (hit || (state.net && s.net == state.net) || fcOwn(own, s.master, s.xform, s.net))
            return;
        for (uint32_t k = 0; k < s.numParts && !hit; ++k) {
            const rtFixedShapes::Part& part = fixed.m_parts[s.firstPart + k];
            // A cut part carries layer -1; only metal of this layer counts.
            if (part.cut < 0 && part.layer == layer && fcOverlaps(part.rect, q))
                hit = true;
        }
    };
    if (size_t(layer) < fixed.m_layers.size())
        fixed.visit(fixed.m_layers[size_t(layer)], q, visitShape);
    if (!hit)
        fixed.visit(fixed.m_vias, q, visitShape);
    return hit;
}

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

    const int64_t grow = 20 * int64_t(std::max(l.m_pitch, 1));
    const cdb::Rect window = fcNormal(fill.x1 - grow, fill.y1 - grow, fill.x2 + grow, fill.y2 + grow);
    std::vector<cdb::Rect> items{fill};
    for (const cdb::Rect& r : rects) {
        const cdb::Rect c(std::max(r.x1, window.x1), std::max(r.y1, window.y1), std::min(r.x2, window.x2),
                          std::min(r.y2, window.y2));
        if (c.x1 < c.x2 && c.y1 < c.y2)
            items.push_back(c);
    }
    std::vector<int> xs, ys;
    rtFillEdges(items, xs, ys);
    auto covered = [&](int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
        return rtFillCovered(fcNormal(x1, y1, x2, y2), items);
    };

    // Grows B outward edge by edge while the strip up to the next edge
    // value is covered by the items.
    auto stepX = [&](cdb::Rect& b) {
        for (;;) {
            auto it = std::lower_bound(xs.begin(), xs.end(), b.x1);
            if (it == xs.begin() || !covered(*(it - 1), b.y1, b.x1, b.y2))
                break;
            b.x1 = *(it - 1);
        }
        for (;;) {
            auto it = std::upper_bound(xs.begin(), xs.end(), b.x2);
            if (it == xs.end() || !covered(b.x2, b.y1, *it, b.y2))
                break;
            b.x2 = *it;
        }
    };
    auto stepY = [&](cdb::Rect& b) {
        for (;;) {
            auto it = std::lower_bound(ys.begin(), ys.end(), b.y1);
            if (it == ys.begin() || !covered(b.x1, *(it - 1), b.x2, b.y1))
                break;
            b.y1 = *(it - 1);
        }
        for (;;) {
            auto it = std::upper_bound(ys.begin(), ys.end(), b.y2);
            if (it == ys.end() || !covered(b.x1, b.y2, b.x2, *it))
                break;
            b.y2 = *it;
        }
    };
    std::vector<cdb::Rect> others;
    auto wideFails = [&](const cdb::Rect& p) {
        const int w = p.x2 - p.x1, h = p.y2 - p.y1;
        const int sp = l.spacingFor(std::min(w, h), std::max(w, h));
        const int base = l.spacingFor(l.m_width, std::max(w, h));
        if (!(base < sp) || !otherMetalNear(state, layer, p, sp))
            return false;
        // The table's value for the wide metal holds over the run it shares
        // with the other metal, not over its own length: metal beside a
        // short stretch of it keeps the narrow spacing (a fill refused for
        // less leaves a same-net gap and the line ends beside it).
        fcOtherRects(*this, state, layer, fcNormal(int64_t(p.x1) - sp, int64_t(p.y1) - sp, int64_t(p.x2) + sp,
                                                   int64_t(p.y2) + sp),
                     others);
        for (const cdb::Rect& o : others) {
            const int64_t dx = std::max(int64_t(o.x1) - p.x2, int64_t(p.x1) - o.x2);
            const int64_t dy = std::max(int64_t(o.y1) - p.y2, int64_t(p.y1) - o.y2);
            if (dx < 0 && dy < 0)
                return true;
            // Corner to corner the run is 0 and the distance the diagonal.
            const int64_t run = dy < 0 ? std::min(p.y2, o.y2) - std::max(p.y1, o.y1)
                : dx < 0               ? std::min(p.x2, o.x2) - std::max(p.x1, o.x1)
                                       : 0;
            const int64_t need = l.spacingFor(std::min(w, h), int(run));
            const bool close = dy < 0 ? dx < need : dx < 0 ? dy < need : dx * dx + dy * dy < need * need;
            if (close)
                return true;
        }
        return false;
    };
    const int64_t S = l.m_eolSpace, W = l.m_eolWidth, V = l.m_eolWithin;
    for (int round = 0; round < 2; ++round) {
        cdb::Rect b = fill;
        for (int step = 0; step < 4; ++step) {
            if ((step % 2 == 0) == (round == 0))
                stepX(b);
            else
                stepY(b);
        }
        const int64_t w = int64_t(b.x2) - b.x1, h = int64_t(b.y2) - b.y1;
        if (wide && wideFails(b))
            return false;
        if (!eol)
            continue;
        auto zoneHits = [&](int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
            return otherMetalNear(state, layer, fcNormal(x1, y1, x2, y2), 0);
        };
        if (h < W && b.x1 == fill.x1 && !covered(int64_t(b.x1) - 1, b.y1, b.x1, b.y2)
            && zoneHits(b.x1 - S, b.y1 - V, b.x1, b.y2 + V))
            return false;
        if (h < W && b.x2 == fill.x2 && !covered(b.x2, b.y1, int64_t(b.x2) + 1, b.y2)
            && zoneHits(b.x2, b.y1 - V, b.x2 + S, b.y2 + V))
            return false;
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
    for (const cdb::Rect& w : wireBoxes)
        if (!fillWideClear(state, layer, items, w))
            return false;
    return true;
}
