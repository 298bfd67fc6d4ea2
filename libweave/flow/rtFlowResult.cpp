/*
 * Turns the record of a finished routing request into message lines. The global route's outcome
 * comes first, then the detail route's totals, rule violations, wire per layer, failed nets and
 * times. It only reads the record, so whatever adjusts the counts, such as flowUnroutable, has to
 * run before it.
 */
#include "rtFlowResult.h"

#include <string>

#include "rtFlowSupport.h"
#include "rtMessages.h"

const char* rtViolationKindName(int type)
{
    // The order is the numbering of rtMarker::type and the index into markersByKind, so entry 3
    // must stay the short that flowUnroutable counts.
    static const char* const s_names[5] = {"minimum area", "end of line", "spacing table", "short", "spacing"};
    return type >= 0 && type < 5 ? s_names[type] : nullptr;
}

void rtReportFlow(const rtFlowResult& result, int dbuPerMicron)
{
    const grRouteStats& g = result.globalStats;
    const rtDetailStats& d = result.detailStats;
    // With 2000 units a micron, a wire length of 5000 prints as 2.5; a zero or negative value
    // falls back to 1, which also keeps the divisions defined.
    const double scale = dbuPerMicron > 0 ? double(dbuPerMicron) : 1.0;

    if (g.m_cancelled)
        rtMsg("Global route cancelled\n");
    if (result.existingGlobal)
        rtMsg("Global route: using the existing global route (%d nets, overflow %d)\n", g.m_netsRouted,
              g.m_totalOverflow);
    else if (result.globalRouted)
        rtMsg("Global route: %d nets, 2D overflow %d (%d edges), layer overflow %d tracks, %d iterations, %.2f s\n",
              g.m_netsRouted, g.m_totalOverflow, g.m_overflowedEdges, g.m_layerOverflow, g.m_ripupIterations,
              g.m_seconds);
    // Without a detail route the report ends here, so neither failed nets nor the total time is
    // printed.
    if (!result.detailRouted)
        return;

    rtMsg("Detail route%s: %d of %d nets routed, %d of %d connections failed\n", d.runCancelled ? " (cancelled)" : "",
          d.netsRouted, d.nets, d.connectionsFailed, d.connections);
    rtMsg("  %d vias, wire length %.1f um; %d retries, %d rip-ups in %d passes; %.2f s\n", d.vias,
          double(d.wireLength) / scale, d.retries, d.ripUps, d.passes, d.seconds);
    if (d.minAreaPatched != 0 || d.minAreaLeft != 0)
        rtMsg("  minimum area: %d pieces patched, %d still too small\n", d.minAreaPatched, d.minAreaLeft);
    // Also entered with no violations once design rule passes have run, so that a clean outcome is
    // reported as 0.
    if (d.markerTotal != 0 || d.drPasses != 0) {
        std::string kinds;
        for (int k = 0; k < 5; ++k) {
            // The spacing table kind is named only when it has violations, the other four even at
            // zero: counts 1, 0, 0, 2, 0 give "1 minimum area, 0 end of line, 2 short, 0 spacing".
            if (k == 2 && d.markersByKind[k] == 0)
                continue;
            flowAppend(kinds, "%s%d %s", kinds.empty() ? "" : ", ", d.markersByKind[k], rtViolationKindName(k));
        }
        std::string passes;
        if (d.drPasses != 0)
            flowAppend(passes, " after %d design rule pass%s", d.drPasses, d.drPasses == 1 ? "" : "es");
        rtMsg("  design rules: %d violations (%s)%s; checks %.2f s\n", d.markerTotal, kinds.c_str(), passes.c_str(),
              d.checkSeconds);
    }
    // Summed before printing because each layer's line shows its share of the whole; a total of
    // zero prints 0.0% instead of dividing by it.
    double total = 0.0;
    for (const rtDetailStats::LayerUse& u : d.layerUse)
        total += double(u.wireLength);
    for (const rtDetailStats::LayerUse& u : d.layerUse)
        rtMsg("  %-8s %s wire length %10.1f um (%5.1f%%), %d wires\n", u.name.c_str(), u.direction ? "H" : "V",
              double(u.wireLength) / scale, total > 0.0 ? 100.0 * double(u.wireLength) / total : 0.0, u.wireCount);
    if (!result.failedNets.empty()) {
        rtMsg("  %d failed nets:\n", int(result.failedNets.size()));
        for (const rtFlowResult::FailedNet& f : result.failedNets)
            rtMsg("    %s: %d pin%s unconnected\n", f.net.c_str(), f.pins, f.pins == 1 ? "" : "s");
    }
    if (result.unroutedPinsMarked > 0)
        rtMsg("Route: %d unrouted pins marked on the marker layer (the DRC marker browser steps through them)\n",
              result.unroutedPinsMarked);
    if (result.globalRouted)
        rtMsg("Route: %.1f s in all (global route %.1f s, detail route %.1f s)\n", result.totalSeconds, g.m_seconds,
              d.seconds);
    else
        rtMsg("Route: %.1f s in all (detail route %.1f s)\n", result.totalSeconds, d.seconds);
}
