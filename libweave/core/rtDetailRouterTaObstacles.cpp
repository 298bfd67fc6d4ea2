// The routing layer of a global-route link and the obstacles of a routing
// layer, as track assignment and the clip repair see them.

#include <algorithm>
#include <vector>

#include "db_CellView.h"
#include "db_Net.h"
#include "db_ObjList.h"
#include "db_Obj.h"
#include "rtDetailRouter.h"
#include "rtFixedShapes.h"
#include "rtNetGeometry.h"
#include "rtTech.h"
#include "rtUtils.h"

namespace {

// The layer of via instances in a cell view.
constexpr short s_taViaInstLayer = 4093;

bool taHasTracks(const rtLayer& l)
{
    return l.m_tracks[0].step > 0 && l.m_tracks[0].count > 0;
}

} // namespace

// The gnode's own layers are tried first, from zhi down to zlo; failing that, the search moves
// outwards one layer at a time, above before below. With zlo 2 and zhi 3 the outward order is 4,
// 1, 5, 0. A result of -1 means that no layer in the link's guide has the direction and a track
// pattern, or that the net or gnode index is out of range.
int rtDetailRouter::runLayer(const NetState& net, size_t gnode, bool horizontal) const
{
    if (!m_routeDb || !m_tech || net.dbIndex < 0 || size_t(net.dbIndex) >= m_routeDb->m_nets.size())
        return -1;
    const rtNetRoute& route = m_routeDb->m_nets[size_t(net.dbIndex)];
    if (gnode >= route.gnodes.size())
        return -1;
    const rtGnode& g = route.gnodes[gnode];
    const rtGuide guide = m_routeDb->linkGuide(size_t(net.dbIndex), gnode, true);
    const int layers = int(m_tech->m_layers.size());
    // The guide's range is cut to the layers of the tech, so any z that passes the range test in
    // qualifies is a valid index into m_layers.
    const int lo = std::max(0, guide.zlo);
    const int hi = std::min(guide.zhi, layers - 1);
    auto qualifies = [&](int z) {
        if (z < lo || z > hi)
            return false;
        const rtLayer& l = m_tech->m_layers[size_t(z)];
        return l.m_horizontal == horizontal && taHasTracks(l);
    };
    for (int z = int(g.zhi); z >= int(g.zlo); --z)
        if (qualifies(z))
            return z;
    if (layers < 2)
        return -1;
    // The steps may run past the lowest and highest layer, because qualifies refuses such a z
    // before it indexes anything.
    for (int step = 1; step < layers; ++step) {
        if (qualifies(int(g.zhi) + step))
            return int(g.zhi) + step;
        if (qualifies(int(g.zlo) - step))
            return int(g.zlo) - step;
    }
    return -1;
}

// The visitor gets a rectangle, its net or null, and its database object or null.
// TaPass::buildPanel calls this from parallel workers, so the working lists are locals and no
// member is changed.
void rtDetailRouter::trackObstacles(int layer, const cdb::Rect& box, const ObstacleFn& visit) const
{
    if (!m_tech || layer < 0 || size_t(layer) >= m_tech->m_layers.size())
        return;
    const rtLayer& l = m_tech->m_layers[size_t(layer)];
    std::vector<cdb::Rect> rects;
    if (m_view) {
        // Design objects on the layer and its pin and boundary companions.
        for (short number : {l.m_num, l.m_pinNum, l.m_boundaryNum}) {
            // A negative number stands for a companion the layer does not have.
            if (number < 0)
                continue;
            dbObjList<cdb::dbObj> found;
            m_view->dbGetOverlaps(found, box, number, false, false, false);
            for (cdb::dbObj* obj : found) {
                if (!obj)
                    continue;
                rtShapeRects(obj, cdb::transform(), rects);
                for (const cdb::Rect& r : rects)
                    visit(r, obj->getNet(), obj);
            }
        }
        // Via instances, their shapes turned and moved as the instance places them.
        dbObjList<cdb::dbObj> vias;
        m_view->dbGetOverlaps(vias, box, s_taViaInstLayer, false, false, true);
        for (cdb::dbObj* obj : vias) {
            if (!obj || obj->objType() != 10)
                continue;
            objRects(obj, cdb::transform(), *m_tech, layer, rects);
            for (const cdb::Rect& r : rects)
                visit(r, obj->getNet(), obj);
        }
    }
    if (m_fixed) {
        const rtFixedShapes& fixed = *m_fixed;
        // The fixed shapes can hold fewer layers than the tech, hence a bound check of their own.
        // They carry no net, so a caller that compares owners sees them as foreign to every net.
        if (size_t(layer) < fixed.m_layers.size())
            fixed.visit(fixed.m_layers[size_t(layer)], box, [&](const rtFixedShapes::Shape& s) {
                for (uint32_t k = 0; k < s.numParts; ++k)
                    visit(fixed.m_parts[s.firstPart + k].rect, nullptr, nullptr);
            });
        // Fixed vias are kept in one list for all layers, so the layer is compared part by part.
        fixed.visit(fixed.m_vias, box, [&](const rtFixedShapes::Shape& s) {
            for (uint32_t k = 0; k < s.numParts; ++k) {
                const rtFixedShapes::Part& part = fixed.m_parts[s.firstPart + k];
                if (part.layer == layer)
                    visit(part.rect, nullptr, nullptr);
            }
        });
    }
    // Reserved pads are reported with their net, which lets that net's own runs cross them while
    // they block other nets.
    if (m_options.usePinAccess && m_pinAccessBuilt) {
        std::vector<rtPinAccess::OwnedPad> pads;
        m_pinAccess.reservedNets(box, pads);
        for (const rtPinAccess::OwnedPad& pad : pads)
            if (pad.layer == layer)
                visit(pad.box, pad.net, nullptr);
    }
}
