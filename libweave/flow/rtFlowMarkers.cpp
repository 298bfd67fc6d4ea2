/*
 * Turns what the detail router could not finish into shapes on the marker layer and entries in the
 * flow result. Markers of an earlier run are cleared first, then unrouted pins and violations are
 * drawn, each with a drcWhy text starting with "Route:". That prefix ties the steps together: it
 * is how the next run recognises the markers it may delete, so a new kind of marker needs it too.
 */
#include "rtFlowMarkers.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "db_CellView.h"
#include "db_KdTree.h"
#include "db_Lpp.h"
#include "db_Net.h"
#include "db_Rectangle.h"
#include "rtDetailRouter.h"
#include "rtFlowOptions.h"
#include "rtFlowResult.h"
#include "rtFlowSupport.h"
#include "rtMessages.h"
#include "rtTech.h"
#include "rtUtils.h"

namespace {

void removeRouterMarkers(cdb::cellView* view)
{
    cdb::lpp* layer = view->getLpp(rtMarkerLayer);
    if (!layer || !layer->m_tree)
        return;
    std::vector<cdb::dbObj*> old;
    cdb::kdtree::iterator it(layer->m_tree);
    for (cdb::dbObj* obj; (obj = it.next()) != nullptr;) {
        const char* why = obj->dbGetStringProp("drcWhy", true);
        // The six characters of the prefix decide, so markers on the same layer with another
        // reason, or none, stay.
        if (why && std::strncmp(why, "Route:", 6) == 0)
            old.push_back(obj);
    }
    // Deleted only now: the index must not change while it is walked.
    for (cdb::dbObj* obj : old)
        view->dbDeleteObj(obj, true, true);
}

int markUnroutedPins(cdb::cellView* view, const rtDetailRouter& router)
{
    std::vector<rtDetailRouter::FailedPin> pins;
    router.failedPins(pins);
    const rtTech& tech = *router.m_tech;
    // An empty layer list must return here, since the clamp below would get an upper bound of -1,
    // under its lower one.
    if (pins.empty() || tech.m_layers.empty())
        return 0;
    if (!view->getLpp(rtMarkerLayer))
        view->dbCreateLpp(rtMarkerLayer);
    int marked = 0;
    for (const rtDetailRouter::FailedPin& pin : pins) {
        // A pin with a layer outside the table still gets a marker, sized by the nearest valid
        // layer: -1 uses layer 0.
        const int layer = std::clamp(pin.layer, 0, int(tech.m_layers.size()) - 1);
        // Two pitches to each side: at pitch 400 a pin at 1000,1000 is marked by 200,200
        // 1800,1800.
        const int64_t grow = 2 * int64_t(tech.m_layers[size_t(layer)].m_pitch);
        const cdb::Rect box = rtClampRect(pin.point.x - grow, pin.point.y - grow, pin.point.x + grow, pin.point.y + grow);
        cdb::rectangle* marker = view->dbCreateRect(box, rtMarkerLayer, false);
        if (!marker)
            continue;
        marker->dbAddProp("drcWhy", pin.allListed ? "Route: unrouted pin (route cancelled)" : "Route: unrouted pin",
                          true);
        marker->dbAddProp("net", pin.net && pin.net->name() ? pin.net->name() : "", true);
        ++marked;
    }
    return marked;
}

int markViolations(cdb::cellView* view, const rtDetailRouter& router)
{
    const rtTech& tech = *router.m_tech;
    if (!view->getLpp(rtMarkerLayer))
        view->dbCreateLpp(rtMarkerLayer);
    int marked = 0;
    for (const rtMarker& m : router.m_markers) {
        const char* kind = rtViolationKindName(m.type);
        // Violations of a kind without a name and boxes with swapped corners are left out, and so
        // are not in the returned count.
        if (!kind || m.box.x1 > m.box.x2 || m.box.y1 > m.box.y2)
            continue;
        // A box without width or height gets one unit on both sides, so it has an area to show: x
        // from 500 to 500 becomes 499 to 501. The two directions are widened independently.
        const int64_t wideX = m.box.x1 == m.box.x2 ? 1 : 0;
        const int64_t wideY = m.box.y1 == m.box.y2 ? 1 : 0;
        const cdb::Rect box = rtClampRect(m.box.x1 - wideX, m.box.y1 - wideY, m.box.x2 + wideX, m.box.y2 + wideY);
        cdb::rectangle* marker = view->dbCreateRect(box, rtMarkerLayer, false);
        if (!marker)
            continue;
        std::string why;
        flowAppend(why, "Route: %s", kind);
        // With a layer outside the table the text just ends after the kind.
        if (m.layer >= 0 && size_t(m.layer) < tech.m_layers.size())
            flowAppend(why, " on %s", tech.m_layers[size_t(m.layer)].m_name.c_str());
        marker->dbAddProp("drcWhy", why.c_str(), true);
        std::string nets;
        for (const cdb::net* n : m.nets) {
            if (!n)
                continue;
            if (!nets.empty())
                nets += ' ';
            nets += n->name() ? n->name() : "";
        }
        if (!nets.empty())
            marker->dbAddProp("net", nets.c_str(), true);
        ++marked;
    }
    return marked;
}

} // namespace

void flowMarkers(cdb::cellView* view, const rtDetailRouter& router, const rtFlowOptions& options,
                 rtFlowResult& result)
{
    // Clearing happens once, ahead of both passes; done inside the second it would delete the pin
    // markers just drawn. It also runs when nothing failed this time, so old markers do not
    // linger.
    if (view && (options.markUnroutedPins || options.markViolations))
        removeRouterMarkers(view);
    if (view && options.markUnroutedPins)
        result.unroutedPinsMarked += markUnroutedPins(view, router);
    // The test for an empty list keeps a run without violations from creating the marker layer.
    if (view && options.markViolations && !router.m_markers.empty())
        result.violationsMarked += markViolations(view, router);
    // Needs no view, so failed nets are listed even when nothing can be drawn.
    if (options.listFailedNets) {
        std::vector<cdb::net*> nets;
        std::vector<int> counts;
        router.failedNets(nets, &counts);
        for (size_t i = 0; i < nets.size(); ++i) {
            rtFlowResult::FailedNet f;
            f.net = nets[i] && nets[i]->name() ? nets[i]->name() : "";
            // A net without a matching count is reported with 0 pins.
            f.pins = i < counts.size() ? counts[i] : 0;
            result.failedNets.push_back(std::move(f));
        }
        // Sorts the whole list, including entries the result held before this call; nets without a
        // name come first.
        std::sort(result.failedNets.begin(), result.failedNets.end(),
                  [](const rtFlowResult::FailedNet& a, const rtFlowResult::FailedNet& b) { return a.net < b.net; });
    }
}

void flowSayMarked(const rtFlowOptions& options, const rtFlowResult& result)
{
    // Reads the count flowMarkers stored, so it must be called after it.
    if (options.markViolations && result.violationsMarked > 0)
        rtMsg("Route: %d design rule violations marked on the marker layer (\"Route: ...\" in the DRC marker "
              "browser)\n",
              result.violationsMarked);
}
