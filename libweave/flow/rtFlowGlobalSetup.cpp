/*
 * Prepares the global router for a request's first route. The host's global options are copied,
 * adjusted step by step from the detail options and the technology, and handed to the router only
 * at the end. Some steps depend on earlier ones: via-pad counting must be settled before the
 * die-edge zones are considered, and the pin-access store must be built before its pads can become
 * obstacles.
 */
#include "rtFlowGlobalSetup.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "db_CellView.h"
#include "db_Lpp.h"
#include "grRoute.h"
#include "rtFlowOptions.h"
#include "rtFlowSupport.h"
#include "rtMessages.h"
#include "rtPinAccess.h"
#include "rtTech.h"

namespace {

// The four bands of the die box margin wide along its edges (top, bottom,
// left, right), each cut to the die box: a margin past the die's size makes
// a band of the whole die rather than wrapping around.
void dieEdgeZones(const cdb::Rect& die, int64_t margin, std::vector<grRouteOptions::PadBox>& out)
{
    // Clamping in 64 bits before narrowing keeps each band edge on the die. With y from 0 to 1000,
    // a margin of 300 puts top at 700 and bottom at 300; a margin of 1500 puts them at 0 and 1000,
    // so both bands cover the die.
    const auto within = [](int64_t v, int32_t lo, int32_t hi) { return int32_t(std::clamp<int64_t>(v, lo, hi)); };
    const int32_t top = within(int64_t(die.y2) - margin, die.y1, die.y2);
    const int32_t bottom = within(int64_t(die.y1) + margin, die.y1, die.y2);
    const int32_t left = within(int64_t(die.x1) + margin, die.x1, die.x2);
    const int32_t right = within(int64_t(die.x2) - margin, die.x1, die.x2);
    // The bands overlap at the corners, so a corner lies in two zones.
    for (const cdb::Rect& r : {cdb::Rect(die.x1, top, die.x2, die.y2), cdb::Rect(die.x1, die.y1, die.x2, bottom),
                               cdb::Rect(die.x1, die.y1, left, die.y2), cdb::Rect(right, die.y1, die.x2, die.y2)}) {
        grRouteOptions::PadBox zone;
        zone.m_box = r;
        out.push_back(zone);
    }
}

} // namespace

std::unique_ptr<grRoute> flowNewGlobalRouter(cdb::cellView* view, const rtFlowOptions& options)
{
    auto gr = std::make_unique<grRoute>(view);
    gr->m_tracksPerGcellX = options.gcellTracksX;
    gr->m_tracksPerGcellY = options.gcellTracksY > 0 ? options.gcellTracksY : options.gcellTracksX;
    gr->m_useDefGcellGrid = options.useGcellGrid;
    return gr;
}

void flowPadObstacles(const rtPinAccess& store, const rtTech& tech, bool countedOnce, grRouteOptions& into)
{
    std::vector<rtPinAccess::OwnedPad> pads;
    store.pads(pads);
    for (const rtPinAccess::OwnedPad& pad : pads) {
        if (pad.layer < 0 || size_t(pad.layer) >= tech.m_layers.size())
            continue;
        grRouteOptions::Obstacle o;
        o.m_layer = pad.layer;
        o.m_box = pad.box;
        into.m_obstacles.push_back(o);
    }
    // The test looks at the whole list, so obstacles the caller had already put in count as well
    // as the pads added here.
    into.m_padsOnce = !into.m_obstacles.empty() && countedOnce;
}

std::unique_ptr<grRoute> flowGlobalSetup(cdb::cellView* view, const rtFlowOptions& options, const rtTech& tech,
                                         rtPinAccess& store, bool& padsCounted)
{
    std::unique_ptr<grRoute> gr = flowNewGlobalRouter(view, options);
    const rtDetailRouterOptions& detail = options.detailOptions;
    // A copy, since the request's options stay as the host gave them.
    grRouteOptions o = options.globalOptions;
    o.m_maxLayers = options.maxLayers;
    // The variable's presence alone, whatever its value, keeps the host's layer target and
    // congestion weight. Otherwise a weight the host set above zero survives and only a missing
    // one becomes 2.
    if (options.detailRoute && detail.fastFlow && !std::getenv("ZEVOZEDAR_GR_LAYERTARGET")) {
        o.m_layerTargetOn = true;
        if (o.m_congestionRatioWeight <= 0.0)
            o.m_congestionRatioWeight = 2.0;
    }
    o.m_threads = detail.threads >= 2 ? detail.threads : 1;
    // Only ever switches counting on; a host that already asked for it keeps it with viaCrowding
    // at zero. It has to come before the zone test below, which reads the switch.
    if (options.viaCrowding > 0.0)
        o.m_countViaPads = true;

    // The layer count is checked because the margin uses the pitch of the second layer, index 1.
    // With 15 tracks per gcell, a padMargin of 2 and a pitch of 400 the margin is 12000.
    if (o.m_countViaPads && o.m_viaPadScale > 0.0 && options.padMargin > 0 && tech.m_layers.size() >= 2) {
        const cdb::lpp* boundary = view->getLpp(cdb::cellView::boundaryLayer);
        if (boundary && boundary->m_count > 0) {
            // Tracks times gcells times pitch: past 32 bits for large enough settings.
            const int64_t margin = int64_t(options.gcellTracksX) * options.padMargin * tech.m_layers[1].m_pitch;
            dieEdgeZones(boundary->m_bBox, margin, o.m_padBoxes);
            rtNote("Global route: via pads counted within %lld dbu of the die's edges\n", (long long)margin);
        }
    }

    // The flags are set on the store before build. If this step is skipped, padsCounted is left
    // untouched, so the caller must give it a starting value.
    if (options.pinAccessFirst && options.padsInCapacity && options.detailRoute && detail.usePinAccess) {
        store.m_areaPads = detail.accessFlags[0];
        store.m_patterns = detail.accessFlags[1];
        store.m_edgePins = detail.accessFlags[2];
        store.m_onePerLayer = detail.accessFlags[3];
        store.build(view, tech, detail.accessParam, detail.spacingTables, detail.accessFlagB, detail.accessFlagC);
        store.report();
        flowPadObstacles(store, tech, options.padsCountedOnce, o);
        rtNote("Global route: %zu pin access via pads counted in the first route's capacity%s\n",
               o.m_obstacles.size(), o.m_padsOnce ? " (not again in layer assignment's via stacks)" : "");
        padsCounted = true;
    }

    // A track table supplied by the host is kept; it is filled from the technology only when
    // empty.
    if (o.m_viaPadScale > 0.0 && o.m_viaPadTracks.empty()) {
        // The request's technology view was built with the same layer cap
        // and via switch; building another would say its warnings twice.
        viaPadTracks(tech, o.m_viaPadTracks);
        std::string list;
        for (const auto& [name, tracks] : o.m_viaPadTracks)
            flowAppend(list, " %s %d", name.c_str(), tracks);
        rtNote("Global route: via pads take tracks besides their own (scale %g):%s\n", o.m_viaPadScale, list.c_str());
    }

    if (options.taSpacingCapacity && !detail.exactObstacleSpacing) {
        std::string list;
        for (const rtLayer& layer : tech.m_layers) {
            // Only layers whose widest spacing exceeds their plain one get an entry: 100 with a
            // maximum of 150 is entered as 150, while 100 with a maximum of 100 adds nothing.
            const int widest = layer.maxSpacing();
            if (widest <= layer.m_spacing)
                continue;
            o.m_trackSpacing[layer.m_name] = widest;
            flowAppend(list, " %s %d", layer.m_name.c_str(), widest);
        }
        rtNote("Global route: capacity by track assignment's spacing:%s\n", list.c_str());
    }

    // The router receives the finished copy here, so a change to o after the assignment would not
    // reach it.
    o.m_pass = 1;
    gr->m_options = o;
    return gr;
}
