/*
 * Improves the global route before the detail route by trying it out. Each pass builds a throwaway
 * route database and detail router, asks which runs find no free track, and turns those places
 * into costs for the next global route. The options in work gather these costs from pass to pass,
 * while m_created holds the route currently accepted. Pin access moves into the trial and back
 * out, so it is built once and serves the detail router later. The loop ends when a trial finds
 * nothing, a pass fails or is worse, or the passes are used up.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "grRoute.h"
#include "rtAdoptedRouting.h"
#include "rtDetailRouter.h"
#include "rtFlowGlobalSetup.h"
#include "rtFlowOptions.h"
#include "rtFlowResult.h"
#include "rtFlowSupport.h"
#include "rtMessages.h"
#include "rtRouteDB.h"
#include "rtRouteDesign.h"
#include "rtRouteRequest.h"
#include "rtRunProgress.h"

namespace {

// Whether a feedback pass that keeps only better passes lets the global
// router give up early: on unless ZEVOZEDAR_TAGIVEUP says 0. Read once.
bool feedbackGiveUp()
{
    // Any text that atoi reads as 0, such as an empty value or a word, switches it off too.
    static const bool s_giveUp = [] {
        const char* v = std::getenv("ZEVOZEDAR_TAGIVEUP");
        return !v || std::atoi(v) != 0;
    }();
    return s_giveUp;
}

// The unplaced runs' lengths in gcells per layer, in four classes.
std::string runLengthHistogram(const std::vector<rtDetailRouter::Unplaced>& unplaced, const rtRouteDB& db,
                               const rtTech& tech)
{
    // The first gcell stands for all of them. The floor of 1 keeps the divisions below from
    // dividing by zero.
    const cdb::Rect g = db.gcellBox(0, 0);
    const int64_t gw = std::max<int64_t>(1, int64_t(g.x2) - g.x1);
    const int64_t gh = std::max<int64_t>(1, int64_t(g.y2) - g.y1);
    std::map<int, std::array<int, 4>> byLayer;
    for (const rtDetailRouter::Unplaced& u : unplaced) {
        // Measured along the run's direction, rounded down. With gcells 3000 wide, a row run from
        // 0 to 96000 is 32 gcells long and falls in the third class; one of 95999 is 31 and falls
        // in the second.
        const int64_t length = u.row ? (int64_t(u.box.x2) - u.box.x1) / gw : (int64_t(u.box.y2) - u.box.y1) / gh;
        const int k = length < 8 ? 0 : length < 32 ? 1 : length < 128 ? 2 : 3;
        ++byLayer[u.layer][size_t(k)];
    }
    std::string text;
    for (const auto& [layer, counts] : byLayer) {
        const bool known = layer >= 0 && size_t(layer) < tech.m_layers.size();
        flowAppend(text, " %s %d/%d/%d/%d", known ? tech.m_layers[size_t(layer)].m_name.c_str() : "?", counts[0],
                   counts[1], counts[2], counts[3]);
    }
    return text;
}

} // namespace

// Returns a meaningful value only with ended set: false for a cancelled trial, or a nested
// request's answer. Otherwise the caller goes on with m_created and the flags in m_result.
bool rtRouteRequest::feedbackPasses(bool& ended)
{
    grRouteOptions work = m_created->m_options;
    // A guide file rules out all passes. With feedbackPasses at 2 the loop can add global passes 2
    // and 3.
    for (int p = 1; m_options.guideFile.empty() && p <= m_options.feedbackPasses; ++p) {
        rtRouteDB trialDb;
        trialDb.m_pinStacks = m_options.guidesToPinLayers;
        if (!trialDb.build(*m_created, m_tech))
            break;

        // Crowded gcells are asked for only when both settings are on; otherwise the trial gets a
        // null list and crowded stays empty.
        const bool crowding = m_options.viaCrowding > 0.0 && work.m_viaPadScale > 0.0;
        std::vector<rtDetailRouter::Unplaced> unplaced;
        std::vector<cdb::Rect> crowded;
        int runs = 0;
        bool cancelled = false;
        {
            // The trial asks the request's host as the detail route would.
            rtDetailRouter trial(m_view, m_tech, &trialDb);
            trial.m_options = m_options.detailOptions;
            rtRunProgress progress(trial);
            progress.start();
            if (m_padsCounted) {
                trial.m_pinAccess = std::move(m_pinAccess);
                trial.m_pinAccessBuilt = true;
            }
            trial.taUnplaced(unplaced, crowding ? &crowded : nullptr, &work.m_viaPadTracks, m_options.viaCrowding);
            runs = trial.m_stats.taCounters.taSegmentCount;
            // Asked at least once, however quick the trial.
            cancelled = !progress.report(0, 0, 0);
            // Pin access built once (here or before) serves the later passes
            // and the detail router; a store the trial did not build stays.
            if (trial.m_pinAccessBuilt) {
                m_pinAccess = std::move(trial.m_pinAccess);
                trial.m_pinAccessBuilt = false;
                m_padsCounted = true;
            }
        }

        if (cancelled) {
            // Nothing of the trial is in the design: the request ends
            // cancelled, with no detail route and no global router handed out.
            rtMsg("Global route feedback pass %d cancelled\n", p);
            m_result.detailStats.runCancelled = true;
            ended = true;
            return false;
        }

        // Done once: the obstacles stay in work, so later passes find them there.
        if (m_options.padsInCapacity && m_padsCounted && work.m_obstacles.empty()) {
            flowPadObstacles(m_pinAccess, m_tech, m_options.padsCountedOnce, work);
            rtNote("Global route: %zu pin access via pads counted in the capacity%s\n", work.m_obstacles.size(),
                   work.m_padsOnce ? " (not again in layer assignment's via stacks)" : "");
        }
        work.m_pass = p + 1;
        // A pass that overflows more than the accepted route would be thrown away below, so that
        // route's total is the cap at which it may stop early.
        work.m_overflowCap = feedbackGiveUp() && m_options.keepBetterPass && work.m_wholeNetRounds == 0
                               ? m_created->m_totalOverflow
                               : -1;
        rtMsg("Global route feedback pass %d: trial track assignment found no free track for %zu of %d runs (%.0f%%); "
              "their gcells made costlier for global route pass %d\n",
              p, unplaced.size(), runs, runs > 0 ? 100.0 * double(unplaced.size()) / double(runs) : 0.0, p + 1);
        rtNote("    by layer, runs of under 8 / 8-31 / 32-127 / 128+ gcells:%s\n",
               runLengthHistogram(unplaced, trialDb, m_tech).c_str());
        if (crowding) {
            for (const cdb::Rect& c : crowded) {
                grRouteOptions::PadBox zone;
                // The upper edges are drawn in by 1: a gcell from 0 to 3000 becomes 0 to 2999 and
                // shares no coordinate with the next one, which begins at 3000.
                zone.m_box = cdb::Rect(c.x1, c.y1, c.x2 - 1, c.y2 - 1);
                work.m_padBoxes.push_back(zone);
            }
            rtNote("  %zu gcells where runs' end vias crowd a layer (%zu so far)\n", crowded.size(),
                   work.m_padBoxes.size());
        }
        for (const rtDetailRouter::Unplaced& u : unplaced) {
            grRouteOptions::Derate d;
            d.m_horizontal = u.row;
            d.m_area = cdb::Rect(u.box.x1, u.box.y1, u.box.x2 - 1, u.box.y2 - 1);
            d.m_factor = m_options.derateFactor;
            // With -1 the cost is not tied to the layer on which the run failed.
            d.m_layer = m_options.derateByLayer ? u.layer : -1;
            work.m_derates.push_back(d);
        }
        // The trial found nothing to make costlier, so the accepted route stands, even if pads
        // were counted just now.
        if (unplaced.empty() && crowded.empty())
            break;

        const std::string phase = "Global routing pass " + std::to_string(p + 1);
        m_phases.announcePhase(phase.c_str());
        if (m_options.feedbackRouteAgain) {
            // Routes within the same router; no comparison with the earlier pass is made here.
            if (!m_created->routeAgain(work)) {
                if (m_created->m_cancelled) {
                    m_result.globalStats = *m_created;
                    // Makes run skip the detail route, hand out no global router and return false.
                    m_result.globalRouted = false;
                }
                break;
            }
            m_result.globalStats = *m_created;
        } else {
            // A second router beside the accepted one, which is replaced only once the new route
            // is known to be no worse. A failure that is not a cancel leaves the accepted route
            // and its statistics as they were.
            std::unique_ptr<grRoute> next = flowNewGlobalRouter(m_view, m_options);
            next->m_options = work;
            if (!next->route()) {
                if (next->m_cancelled) {
                    m_result.globalStats = *next;
                    m_result.globalRouted = false;
                }
                break;
            }
            // Equal totals favour the new pass: 120 against 120 is taken, 121 against 120 is not.
            if (m_options.keepBetterPass && next->m_totalOverflow > m_created->m_totalOverflow) {
                rtMsg("Global route pass %d overflows %d edges (total %d) against pass %d's %d: pass %d's route kept, "
                      "no more feedback passes\n",
                      p + 1, next->m_overflowedEdges, next->m_totalOverflow, p, m_created->m_totalOverflow, p);
                next.reset();
                // Starting over is left out when whole nets were already rerouted in this plan or
                // when adopted routing is to serve as the first pass.
                if (m_options.restartOnWorse && m_options.wholeNetRounds > 0
                    && m_options.detailOptions.firstPassMarkerLimit > 0.0 && work.m_wholeNetRounds == 0
                    && !m_adopted) {
                    // Freed before the nested request plans its own, so that the two global
                    // routers are not held at once.
                    m_created.reset();
                    rtMsg("Route: the design routed from a global route with %d rounds of whole nets rerouted, with "
                          "no first pass on this one\n",
                          m_options.wholeNetRounds);
                    ended = true;
                    return rtRouteDesign(m_view, nestedOptions(m_options, m_options.wholeNetRounds), m_result, m_keep,
                                         nullptr);
                }
                break;
            }
            m_created = std::move(next);
            m_result.globalStats = *m_created;
        }
        if (!m_result.globalRouted)
            break;
    }
    return false;
}
