/*
 * Decides whether a design can be routed at all, by two tests in order: the union of the layer
 * boxes against the coordinate limit, then the pins of routed nets against the boundary box grown
 * by its own size. The first failure returns at once, so the pins are looked at only in a design
 * whose extent has passed.
 */
#include "rtFlowBounds.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "db_CellView.h"
#include "db_Lpp.h"
#include "db_NameTable.h"
#include "db_Net.h"
#include "db_Registry.h"
#include "rtFlowPins.h"
#include "rtFlowSupport.h"
#include "rtUtils.h"

namespace {

bool pastLimit(long long v)
{
    return v > rtFlowCoordLimit || v < -rtFlowCoordLimit;
}

} // namespace

bool flowDesignBounds(cdb::cellView* view, bool routeSpecialNets)
{
    if (!view)
        return true;
    // Every container's box holds all it was ever given, instances
    // included: a bound that is never too small.
    bool any = false;
    cdb::Rect extent;
    for (const auto& entry : view->lpps()) {
        const cdb::lpp* layer = entry.first;
        // A layer without objects is skipped, as its box may still hold what was once on it.
        if (!layer || layer->m_count <= 0)
            continue;
        const cdb::Rect& b = layer->m_bBox;
        // The first counted box replaces the default extent, which would otherwise join the union
        // with its own coordinates.
        if (!any)
            extent = b;
        extent = cdb::Rect(std::min(extent.x1, b.x1), std::min(extent.y1, b.y1), std::max(extent.x2, b.x2),
                           std::max(extent.y2, b.y2));
        any = true;
    }
    if (any && (pastLimit(extent.x1) || pastLimit(extent.y1) || pastLimit(extent.x2) || pastLimit(extent.y2))) {
        db::error("Route: the design reaches %d,%d %d,%d, past the router's range of %lld database units from the "
                  "origin - not routed\n",
                  extent.x1, extent.y1, extent.x2, extent.y2, rtFlowCoordLimit);
        return false;
    }

    const cdb::lpp* boundary = view->getLpp(cdb::cellView::boundaryLayer);
    if (!boundary || boundary->m_count <= 0)
        return true;
    // Pins a little outside the die (a turned or magnified cell at its edge)
    // route as any other; a pin farther away than the die is large is no
    // slip of placement.
    const cdb::Rect& inner = boundary->m_bBox;
    // Two coordinates within the limit can still lie 2^31 apart, more than 32 bits hold, hence the
    // 64-bit differences.
    const int64_t w = int64_t(inner.x2) - inner.x1, h = int64_t(inner.y2) - inner.y1;
    // A die of 0,0 1000,500 gives -1000,-500 2000,1000. A pin box that only touches this edge
    // passes: one starting at x 2000 is accepted, one at 2001 is not.
    const cdb::Rect die = rtClampRect(inner.x1 - w, inner.y1 - h, inner.x2 + w, inner.y2 + h);
    size_t outside = 0;
    std::string names;
    std::vector<rtFlowPin> pins;
    cdb::dbNameForEach(view->netTable(), [&](cdb::net* net) {
        if (!flowRoutedNet(net, routeSpecialNets))
            return;
        flowNetPins(net, pins);
        for (const rtFlowPin& p : pins) {
            const cdb::Rect& b = p.box;
            if (b.x2 >= die.x1 && b.x1 <= die.x2 && b.y2 >= die.y1 && b.y1 <= die.y2)
                continue;
            // Counting goes on past the tenth pin, so the message gives the full total even though
            // its list of names stops.
            if (++outside <= 10)
                flowAppend(names, "%s%s at %d,%d", outside > 1 ? ", " : "", p.name.c_str(), b.x1, b.y1);
        }
    });
    if (outside == 0)
        return true;
    db::error("Route: %zu pins farther from the die %d,%d %d,%d than its own size: %s%s - not routed\n", outside,
              inner.x1, inner.y1, inner.x2, inner.y2, names.c_str(), outside > 10 ? ", ..." : "");
    return false;
}
