/*
 * Gathers the pins of one net into flat records, with boxes in top-cell coordinates whichever kind
 * of pin they come from. The net filter is separate: flowNetPins does not call flowRoutedNet, so a
 * caller wanting only routed nets tests that first. Both kinds of pin pass through firstPortOf,
 * which supplies the box and layer, and portLayersOf, which adds the other layers.
 */
#include "rtFlowPins.h"

#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Shape.h"
#include "grRoute.h"
#include "rtPinAccess.h"
#include "rtUtils.h"

namespace {

cdb::shape* firstPortOf(const cdb::pin* pin)
{
    if (!pin || !pin->ports() || pin->ports()->empty())
        return nullptr;
    return *pin->ports()->begin();
}

// Dereferences the port list unchecked, so call it only after firstPortOf has returned a port for
// the same pin.
std::vector<short> portLayersOf(const cdb::pin* pin)
{
    std::vector<short> layers;
    for (const cdb::shape* s : *pin->ports())
        if (s)
            layers.push_back(s->layer());
    return layers;
}

} // namespace

bool flowRoutedNet(cdb::net* net, bool routeSpecialNets)
{
    return net && (!net->isSpecial() || (routeSpecialNets && !grRoute::isSupplyNet(net)));
}

void flowNetPins(cdb::net* net, std::vector<rtFlowPin>& out)
{
    out.clear();
    if (!net)
        return;
    if (net->instPins())
        for (cdb::instPin* ip : *net->instPins()) {
            // The special bit matters only on a special net; an ordinary net keeps such a pin.
            if (!ip || (net->isSpecial() && (ip->m_flags & cdb::instPin::specialBit)))
                continue;
            cdb::shape* port = firstPortOf(ip->masterPin());
            cdb::inst* inst = ip->getInst();
            if (!port || !inst)
                continue;
            rtFlowPin p;
            p.name = std::string(inst->name() ? inst->name() : "") + "/" + (ip->name() ? ip->name() : "");
            // The master's port box is in the master's own coordinates, hence the instance's
            // placement; a top pin's box below needs none.
            p.box = rtPlaceRect(port->bBox(), rtPinAccess::placementOf(inst));
            p.layer = port->layer();
            p.portLayers = portLayersOf(ip->masterPin());
            p.instance = true;
            p.instPin = ip;
            out.push_back(std::move(p));
        }
    if (net->pins())
        for (cdb::pin* pin : *net->pins()) {
            cdb::shape* port = firstPortOf(pin);
            if (!port)
                continue;
            rtFlowPin p;
            p.name = pin->name() ? pin->name() : "";
            p.box = port->bBox();
            p.layer = port->layer();
            p.portLayers = portLayersOf(pin);
            out.push_back(std::move(p));
        }
}
