// The first pass over the nets not yet routed: ordered connection jobs,
// step-wise connection jobs, or whole nets in a narrow round of
// footprint-disjoint batches followed by a wide round for the nets that
// needed a wider search. And the clip-by-clip first pass that may run before.

#include <algorithm>
#include <memory>
#include <optional>

#include "db_CellView.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtGridShapes.h"
#include "rtMessages.h"
#include "rtSearchLog.h"
#include "rtTech.h"
#include "rtUtils.h"

namespace {

// The box shrunk by margin on every side, each axis's ends taken as the
// smaller and the larger of the two shrunk values.
cdb::Rect batchShrunk(const cdb::Rect& box, int margin)
{
    const int x1 = box.x1 + margin, x2 = box.x2 - margin;
    const int y1 = box.y1 + margin, y2 = box.y2 - margin;
    return cdb::Rect(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
}

// All four edges count as inside, so a point exactly on the border of the shrunk box passes.
bool batchInside(const cdb::Rect& r, const cdb::Point& p)
{
    return p.x >= r.x1 && p.x <= r.x2 && p.y >= r.y1 && p.y <= r.y2;
}

} // namespace

// A zero entry in done asks for its net to be routed, and the commit of that net sets it to 1. The
// jobs work on positions in a list of such nets, so the lambdas turn position j into a net index
// before they touch m_nets or done.
void rtDetailRouter::routeBatches(std::vector<unsigned char>& done, const std::function<bool(size_t)>& progress)
{
    int maxPitch = 0, reach = 0;
    reachOf(maxPitch, reach);
    std::vector<size_t> list;
    // Nets past the end of done, nets already done and nets without terminals stay out of the
    // list, and their entries are left as they are.
    for (size_t i = 0; i < m_nets.size(); ++i)
        if (i < done.size() && !done[i] && !m_nets[i].terminals.empty())
            list.push_back(i);
    // This return comes before the batch mode is switched on, so there is nothing to undo.
    if (list.empty())
        return;
    const Options& o = m_options;
    profileMark("first pass, its nets");
    m_view->dbPrepareSearch();
    profileMark("first pass, the design's search trees made ready");
    m_batchMode = true;
    m_stats.jobBatches[0] = 0;
    m_stats.jobBatches[1] = 0;

    const int layers = m_tech ? int(m_tech->m_layers.size()) : 0;
    // A layer option below 0 or past the layer table counts as not set, and the pitch then falls
    // back to the next choice, in the end the largest pitch.
    const bool growthValid = o.batchLayerA >= 0 && o.batchLayerA < layers;
    const bool narrowValid = o.pitchLayer >= 0 && o.pitchLayer < layers;
    const int64_t widePitch = growthValid ? layerPitch(o.batchLayerA) : maxPitch;
    // The narrow round prefers batchLayerA, then pitchLayer, then maxPitch. The wide round above
    // has no pitchLayer step.
    const int64_t narrowPitch =
        growthValid ? layerPitch(o.batchLayerA) : narrowValid ? layerPitch(o.pitchLayer) : maxPitch;
    const bool narrowDetailed = o.guidePitches >= 0;
    const bool wideDetailed = narrowDetailed && o.wideGuides;
    // With reach 100, a pitch of 200 and guidePitches 3, the growth is 100 + 200 * 5 = 1100 dbu. A
    // negative guidePitches selects the halo form with the wide pitch. The sums are made in 64
    // bits and clamped to int afterwards, so large options cannot wrap.
    const int64_t narrowGrowth64 = o.guidePitches >= 0 ? reach + narrowPitch * (int64_t(o.guidePitches) + 2)
                                                       : reach + widePitch * (int64_t(o.halo) + 2);
    // A wideHalo smaller than halo has no effect, because the larger of the two counts.
    const int64_t wideGrowth64 = reach + widePitch * (int64_t(std::max(o.halo, o.wideHalo)) + 2);
    const int narrowGrowth = int(std::clamp<int64_t>(narrowGrowth64, 0, INT32_MAX));
    const int wideGrowth = int(std::clamp<int64_t>(wideGrowth64, 0, INT32_MAX));
    if (o.profile)
        rtMsg("  [profile] first pass batches: footprints grown %d dbu (narrow), %d dbu (wide)\n", narrowGrowth,
              wideGrowth);
    rtSearchLogNote("first pass");

    // Clears the batch mode however the rounds end.
    struct BatchModeEnd {
        rtDetailRouter& r;
        // This runs on the two early returns below as well as after the rounds, and it also takes
        // m_round back from the 1 that the wide round sets.
        ~BatchModeEnd()
        {
            r.m_round = 0;
            r.m_batchMode = false;
        }
    } modeEnd{*this};

    // Ordered jobs win over step jobs when both are asked for. Either way the called method takes
    // over the whole list, and the narrow and wide rounds are not run.
    if (o.orderedJobs) {
        routeConnOrdered(list, done, progress);
        return;
    }
    if (o.jobQueue && o.stepJobs) {
        routeSteps(list, done, progress);
        return;
    }

    // Narrow round: a net that would need a wider search is put back as it
    // was (nothing of the attempt reached the design) and waits for the
    // wide round.
    std::vector<std::optional<NetState>> saved(list.size());
    // Holds net indices, while saved is addressed by position in list.
    std::vector<size_t> wider;
    const FootprintFn narrowFoot = [&](size_t j, std::vector<cdb::Rect>& out) {
        netFootprint(list[j], narrowDetailed, out);
    };
    // The copy is taken just before the routing, since it is what the commit puts back. A job
    // writes only its own slot and its own net, and saved has its full size beforehand, so no slot
    // moves while jobs run.
    const JobFn narrowWork = [&](size_t j) {
        NetState& ns = m_nets[list[j]];
        saved[j] = ns;
        route(ns);
    };
    const CommitFn narrowCommit = [&](size_t j, const std::string& log) {
        const size_t i = list[j];
        NetState& ns = m_nets[i];
        // The log of the abandoned attempt is dropped, done stays 0 and progress is not told: the
        // net is reported once, when the wide round commits it. Moving the whole copy back also
        // returns stopRun to its earlier value.
        if (ns.stopRun) {
            ns = std::move(*saved[j]);
            saved[j].reset();
            wider.push_back(i);
            return true;
        }
        // The copy is no longer needed once the net stays, so its memory is freed here and not at
        // the end of the round.
        saved[j].reset();
        if (!log.empty())
            rtNote("%s", log.c_str());
        flushNet(ns);
        done[i] = 1;
        return progress(i);
    };
    // A stopped net hands out no shapes, because its pieces are about to be thrown away by the
    // commit.
    const SnapshotFn narrowShapes = [&](size_t j, rtGridShapes& out) {
        const NetState& ns = m_nets[list[j]];
        if (!ns.stopRun)
            pieceShapes(ns, out);
    };
    // When this comes back false the wide round is skipped, and nets waiting in wider keep their
    // zero in done.
    const bool narrowOn = runJobs(list.size(), narrowGrowth, narrowFoot, narrowWork, narrowCommit, false,
                                  m_stats.batchRouteSeconds, nullptr, nullptr, &narrowShapes);
    m_stats.netsPutBack = int(wider.size());
    // The largest half perimeter goes first. The sort is stable, so nets of equal size stay in the
    // order in which they were put back.
    std::stable_sort(wider.begin(), wider.end(),
                     [&](size_t a, size_t b) { return m_nets[a].halfPerimeter > m_nets[b].halfPerimeter; });

    m_round = 1;
    if (narrowOn) {
        const FootprintFn wideFoot = [&](size_t j, std::vector<cdb::Rect>& out) {
            netFootprint(wider[j], wideDetailed, out);
        };
        const JobFn wideWork = [&](size_t j) { route(m_nets[wider[j]]); };
        // There is no further round to wait for, so nothing is put back here: the net is flushed
        // and marked done with whatever routing it got.
        const CommitFn wideCommit = [&](size_t j, const std::string& log) {
            const size_t i = wider[j];
            if (!log.empty())
                rtNote("%s", log.c_str());
            flushNet(m_nets[i]);
            done[i] = 1;
            return progress(i);
        };
        const SnapshotFn wideShapes = [&](size_t j, rtGridShapes& out) { pieceShapes(m_nets[wider[j]], out); };
        runJobs(wider.size(), wideGrowth, wideFoot, wideWork, wideCommit, true, m_stats.wideBatchRouteSeconds,
                nullptr, nullptr, &wideShapes);
    }
}

// The nets are first sorted into clips, then the clips are routed one after another, net by net,
// with a Region in place that describes the current clip. A net that fits no clip, or whose clip
// holds too few nets, is not touched and keeps its entry in done.
void rtDetailRouter::routeClips(std::vector<unsigned char>& done, const std::function<bool(size_t)>& progress)
{
    gcellEdges();
    const std::vector<int>& xs = m_gcellEdges[0];
    const std::vector<int>& ys = m_gcellEdges[1];
    const int size = m_options.clipRoutes;
    // Two edges make one gcell, so an axis with fewer has no clip to offer.
    if (size <= 0 || xs.size() < 2 || ys.size() < 2)
        return;
    int maxPitch = 0, reach = 0;
    reachOf(maxPitch, reach);
    // A largest pitch of 200 gives a margin of 400. The product is made in 64 bits and capped
    // before it goes back to int.
    const int margin = int(std::min<int64_t>(2 * int64_t(maxPitch), INT32_MAX / 4));

    // Nets whose terminals and access points all lie inside the shrunk clip
    // of their first terminal, by (column, row), each in index order.
    std::map<std::pair<int, int>, std::vector<size_t>> clips;
    for (size_t i = 0; i < m_nets.size(); ++i) {
        const NetState& ns = m_nets[i];
        if (ns.terminals.size() < 2 || i >= done.size())
            continue;
        int column = 0, row = 0;
        // The first terminal alone picks the clip. A net whose other terminals or access points
        // lie across the clip's border fails the test below and joins no clip at all.
        clipOf(ns.terminals[0].point, size, 0, column, row);
        const cdb::Rect inner = batchShrunk(clipBox(column, row, size, 0), margin);
        if (inner.x2 <= inner.x1 || inner.y2 <= inner.y1)
            continue;
        bool inside = true;
        for (const Terminal& t : ns.terminals) {
            inside = inside && batchInside(inner, t.point);
            for (const rtPoint3& a : t.access)
                inside = inside && batchInside(inner, cdb::Point(a.x, a.y));
            if (!inside)
                break;
        }
        if (inside)
            clips[{column, row}].push_back(i);
    }

    // The thread's own slot is used only if it already holds a region, and that region is
    // remembered so that it can be put back after each clip.
    Region** slot = t_RegionSlot ? &t_RegionSlot : nullptr;
    Region* const slotBefore = slot ? *slot : nullptr;
    // A clipRoutesParam of 0 or less counts as 1, which lets a clip with a single net through.
    const size_t least = size_t(std::max(1, m_options.clipRoutesParam));
    for (const auto& [key, nets] : clips) {
        if (nets.size() < least)
            continue;
        const cdb::Rect box = clipBox(key.first, key.second, size, 0);
        auto region = std::make_unique<Region>();
        region->box = box;
        region->zone = batchShrunk(box, margin);
        region->nets = nets;
        // junctions and held run parallel to nets, one entry for each net at the same position.
        region->junctions.assign(nets.size(), {});
        region->held.assign(nets.size(), 0);
        // The region lives for this clip only, in whichever slot the
        // searches read.
        struct RegionEnd {
            rtDetailRouter& r;
            Region** slot;
            Region* before;
            // end is declared after region and so is destroyed first: the slot stops pointing at
            // the region before the unique_ptr frees it. Without a slot the region belongs to
            // m_region, and the reset frees it.
            ~RegionEnd()
            {
                if (slot)
                    *slot = before;
                else
                    r.m_region.reset();
            }
        } end{*this, slot, slotBefore};
        if (slot)
            *slot = region.get();
        else
            m_region = std::move(region);
        m_stats.clipRouteCounters.clipRouteSeconds += regionSnapshot();
        m_stats.clipRouteCounters.clipRouteClips += 1;
        for (size_t i : nets) {
            // Progress is asked before the net is routed. A refusal ends the whole pass, and
            // RegionEnd still clears the region on the way out.
            if (!progress(i))
                return;
            route(m_nets[i]);
            done[i] = 1;
            m_stats.clipRouteCounters.clipRouteNets += 1;
        }
    }
}
