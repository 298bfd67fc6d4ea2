// One clip job's region work: the zone it reroutes, the nets it takes, what
// it keeps to put back, the cut, the private grid and the choice of how the
// nets are routed again; the routing steps themselves are in
// rtDetailRouterRegionRoute.cpp.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <memory>
#include <unordered_set>
#include <vector>

#include "db_CellView.h"
#include "db_ObjList.h"
#include "rtDbRead.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtJoinedPins.h"
#include "rtRectPredicates.h"
#include "rtRegionSlotScope.h"
#include "rtRegionWork.h"
#include "rtSplitPath.h"
#include "rtTech.h"
#include "rtUtils.h"

namespace {

double rwSecondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool rwEmpty(const cdb::Rect& r)
{
    return r.x1 >= r.x2 || r.y1 >= r.y2;
}

cdb::Rect rwNormalised(const cdb::Rect& r)
{
    return cdb::Rect(std::min(r.x1, r.x2), std::min(r.y1, r.y2), std::max(r.x1, r.x2), std::max(r.y1, r.y2));
}

// The clip the debug lines are for, read once: a point as "%d,%d".
bool rwDebugPoint(int& x, int& y)
{
    static const struct Point {
        bool set = false;
        int x = 0;
        int y = 0;
        Point()
        {
            const char* v = std::getenv("ZEVOZEDAR_DR_CLIPDEBUG");
            set = v && std::sscanf(v, "%d,%d", &x, &y) == 2;
        }
    } s_point;
    x = s_point.x;
    y = s_point.y;
    return s_point.set;
}

// How far v lies from the nearest line of the pattern, less half the width.
int64_t rwTrackClearance(const rtLayer& l, const rtTracks& t, int64_t v)
{
    const int64_t last = int64_t(t.start) + int64_t(t.step) * (t.count - 1);
    int64_t k = (v - t.start) / t.step;
    int64_t best = std::numeric_limits<int64_t>::max();
    for (int64_t c : {k - 1, k, k + 1}) {
        const int64_t line = std::clamp<int64_t>(int64_t(t.start) + c * t.step, t.start, last);
        best = std::min(best, v > line ? v - line : line - v);
    }
    return best - l.m_width / 2;
}

// A job's results of a previous work on it (a runner works a job again
// when it needed more room) go before the job is worked again: a budget
// stop, a worker's check or counts of the earlier try must not carry over.
void rwClearResults(rtDetailRouter::ClipJob& job)
{
    job.redo = false;
    job.overBudget = false;
    job.hasNeededBox = false;
    job.hold = false;
    job.workerMarkers = -1;
    job.workerMarkersValid = false;
    job.markerListBefore.clear();
    job.markerListAfter.clear();
    job.storeNets.clear();
    job.conflictsLeft = -1;
    job.probe = false;
    std::fill(&job.failCounts[0][0], &job.failCounts[0][0] + 12 * 12, 0);
    std::fill(std::begin(job.worseNets), std::end(job.worseNets), 0);
    job.failTexts.clear();
    job.conflictNets.clear();
    std::fill(std::begin(job.phaseConnections), std::end(job.phaseConnections), 0);
    std::fill(std::begin(job.phaseSearchSteps), std::end(job.phaseSearchSteps), int64_t(0));
    job.firstRoutes = 0;
    job.softRipups = 0;
    job.finalConflicts = 0;
    job.reroutes = 0;
}

// The probe flag belongs to one job: it is down again when the work ends,
// by a throw too, and also for a job that found no nets to report on.
struct ClipProbeScope {
    ClipProbeScope() = default;
    ~ClipProbeScope() { t_ClipProbe = false; }
    ClipProbeScope(const ClipProbeScope&) = delete;
    ClipProbeScope& operator=(const ClipProbeScope&) = delete;
};

} // namespace

int64_t rtDetailRouter::tallyAdd(int64_t& slot, int64_t v)
{
    return std::atomic_ref<int64_t>(slot).fetch_add(v) + v;
}

int rtDetailRouter::tallyAdd(int& slot, int v)
{
    return std::atomic_ref<int>(slot).fetch_add(v) + v;
}

cdb::Rect rtDetailRouter::clipZone(const cdb::Rect& box, int margin) const
{
    // A margin that does not fit leaves nothing to work in: the shrunk
    // sides would cross into a zone nobody asked for.
    const cdb::Rect b = rwNormalised(box);
    const int64_t m = margin;
    int64_t x1 = b.x1 + m, x2 = b.x2 - m, y1 = b.y1 + m, y2 = b.y2 - m;
    if (x1 > x2)
        x1 = x2 = (int64_t(b.x1) + b.x2) / 2;
    if (y1 > y2)
        y1 = y2 = (int64_t(b.y1) + b.y2) / 2;
    cdb::Rect zone = rtClampRect(x1, y1, x2, y2);
    if (!m_options.clipZoneFlag || m_clipPass[0] < 0 || rwEmpty(zone))
        return zone;

    int64_t D = 0;
    for (const rtLayer& l : m_tech->m_layers) {
        const rtTracks& t = l.m_tracks[1];
        if (t.step > 0 && t.count > 0)
            D = std::max(D, std::min<int64_t>(2 * int64_t(l.m_pitch), t.step));
    }
    const int64_t e = std::min<int64_t>(m / 2, D);
    if (e < 10)
        return zone;
    // Axis 0 (the x edges) is measured on the horizontal layers' cross
    // tracks, which run at x positions; axis 1 on the vertical layers'.
    auto score = [&](int axis, int64_t v) {
        int64_t s = std::numeric_limits<int64_t>::max();
        for (const rtLayer& l : m_tech->m_layers) {
            const rtTracks& t = l.m_tracks[1];
            if ((l.m_horizontal ? 0 : 1) != axis || t.step <= 0 || t.count <= 0)
                continue;
            s = std::min(s, rwTrackClearance(l, t, v));
        }
        return s;
    };
    auto snap = [&](int axis, int64_t v) {
        int64_t best = v;
        int64_t bestScore = score(axis, v);
        for (int64_t d = 10; d <= e; d += 10)
            for (int64_t c : {v + d, v - d}) {
                const int64_t sc = score(axis, c);
                if (sc > bestScore) {
                    best = c;
                    bestScore = sc;
                }
            }
        return best;
    };
    return rwNormalised(rtClampRect(snap(0, zone.x1), snap(1, zone.y1), snap(0, zone.x2), snap(1, zone.y2)));
}

void rtDetailRouter::regionNets(const cdb::Rect& area, const std::vector<size_t>& asked,
                                std::vector<size_t>& out) const
{
    const bool inPass = m_clipPass[0] >= 0;
    size_t cap = size_t(std::max(0, m_options.regionNetsLimit));
    if (trStyleNow())
        cap = inPass ? std::numeric_limits<size_t>::max() : cap;
    else if (inPass && m_options.regionNetsParam > 0)
        cap = size_t(m_options.regionNetsParam);
    out = asked;
    std::unordered_set<size_t> seen(asked.begin(), asked.end());
    if (!m_view)
        return;
    // A worker looks into the design and at other nets' pieces while the
    // finishing thread may be writing them: only under the shared lock.
    DbRead read;
    std::vector<short> numbers;
    for (const rtLayer& l : m_tech->m_layers)
        numbers.push_back(l.m_num);
    numbers.push_back(cdb::cellView::viaInstLayer);
    dbObjList<cdb::dbObj> found;
    for (short number : numbers) {
        if (out.size() >= cap)
            break;
        if (number < 0)
            continue;
        found.clear();
        m_view->dbGetOverlaps(found, area, number, false, false, false);
        for (cdb::dbObj* obj = found.first(); obj && out.size() < cap; obj = found.next()) {
            const cdb::net* n = obj->getNet();
            if (!n)
                continue;
            const auto it = m_netIndex.find(n);
            if (it == m_netIndex.end() || it->second >= m_nets.size() || seen.count(it->second))
                continue;
            const NetState& ns = m_nets[it->second];
            const bool owns = std::any_of(ns.pieces.begin(), ns.pieces.end(),
                                          [](const Piece& p) { return !p.objects.empty(); });
            if (!owns)
                continue;
            seen.insert(it->second);
            out.push_back(it->second);
        }
    }
}

void rtDetailRouter::regionWork(ClipJob& job, bool rules)
{
    const int pass = m_clipPass[0];
    const int P = maxPitch();

    // A. The zone.
    const int margin = job.zoneMargin >= 0 ? job.zoneMargin : 2 * P;
    cdb::Rect zone = clipZone(job.box, margin);
    if (rwEmpty(zone)) {
        job.skipped = true;
        return;
    }
    const std::vector<int>& xs = m_gcellEdges[0];
    const std::vector<int>& ys = m_gcellEdges[1];
    if (m_options.zoneFlag && xs.size() >= 2 && ys.size() >= 2) {
        if (job.box.x1 <= xs.front())
            zone.x1 = job.box.x1;
        if (job.box.y1 <= ys.front())
            zone.y1 = job.box.y1;
        if (job.box.x2 >= xs.back())
            zone.x2 = job.box.x2;
        if (job.box.y2 >= ys.back())
            zone.y2 = job.box.y2;
        zone = rwNormalised(zone);
    }
    if (rwEmpty(zone)) {
        job.skipped = true;
        return;
    }
    job.started = true;

    // B. The job's nets.
    if (job.nets.empty())
        regionNets(trStyleNow() ? job.box : zone, job.askedNets, job.nets);
    // Nets without a state are passed over and a net named twice is taken
    // once (two region nets on one state would cut and restore it twice);
    // the asked ones stay first.
    size_t prefix = 0;
    while (prefix < job.askedNets.size() && prefix < job.nets.size() && job.askedNets[prefix] == job.nets[prefix])
        ++prefix;
    std::vector<size_t> nets;
    std::unordered_set<size_t> taken;
    size_t asked = 0;
    for (size_t k = 0; k < job.nets.size(); ++k) {
        const size_t i = job.nets[k];
        if (i >= m_nets.size() || !taken.insert(i).second)
            continue;
        nets.push_back(i);
        asked += k < prefix;
    }
    job.nets = nets;
    // The finish reads the asked nets as the first positions: they must be
    // the ones taken here, each once.
    job.askedNets.assign(nets.begin(), nets.begin() + std::ptrdiff_t(asked));
    const size_t n = nets.size();

    rwClearResults(job);

    // C. The state before.
    const bool trCount = trStyleNow() && t_ClipJob;
    job.saved.clear();
    job.failedBefore = 0;
    job.wireBefore = 0;
    for (size_t i : nets) {
        NetState& ns = m_nets[i];
        job.failedBefore += trCount ? trFailedPins(ns, false) : ns.failedPins;
        job.wireBefore += ns.wireLength;
        job.saved.emplace_back(i, ns);
    }

    bool debug = false;
    {
        int dx = 0, dy = 0;
        debug = rwDebugPoint(dx, dy) && rtHolds(job.box, dx, dy);
    }

    // D. The markers before. A debug clip keeps its list of them for its
    // lines even without profile, where the job does not keep it.
    std::vector<rtMarker> debugBefore;
    std::vector<rtMarker>* listBefore = m_options.profile ? &job.markerListBefore : debug ? &debugBefore : nullptr;
    {
        const auto t0 = std::chrono::steady_clock::now();
        job.passMarkersCompared = -1;
        const bool fresh = !rules || !job.fromPass || (job.passCountWeak && m_options.clipParamM < 2)
            || m_options.clipFlagB;
        if (fresh) {
            if (rules) {
                DbRead lock;
                job.markersBefore = clipMarkers(job.box, nets, listBefore);
                if (job.fromPass && (!job.passCountWeak || m_options.clipFlagB))
                    job.passMarkersCompared = job.passMarkers;
            } else {
                job.markersBefore = 0;
            }
        } else {
            job.markersBefore = job.passMarkers;
            if (listBefore) {
                listBefore->clear();
                for (uint32_t k : job.passMarkerIndexes)
                    if (k < m_markers.size())
                        listBefore->push_back(m_markers[k]);
            }
        }
        st().regionWork.markerSeconds += rwSecondsSince(t0);
    }
    const std::vector<rtMarker>& markersBefore = m_options.profile ? job.markerListBefore : debugBefore;
    if (debug && rules && t_ClipJob)
        rtRegionDebugBefore(*this, job, markersBefore);

    // E. The region.
    rtRegionSlotScope slot;
    const ClipProbeScope probeScope;
    Region& R = *slot.region;
    R.box = job.box;
    R.zone = zone;
    R.nets = nets;
    job.privateStates.clear();
    if (t_ClipPrivate) {
        job.privateStates.reserve(n);
        for (size_t i : nets)
            job.privateStates.push_back(m_nets[i]);
        R.privateStates = &job.privateStates;
    }
    R.cutFlag = rules;
    R.junctions.assign(n, {});
    R.held.assign(n, 0);
    R.cutGroups.assign(n, {});
    if (rules && m_options.profile && t_ClipJob) {
        R.failRecords.assign(n, {});
        if (m_options.clipParamL >= 1) {
            job.probe = tallyAdd(m_clipTallies.counts[clipProbeCounter], 1) % m_options.clipParamL == 0;
            t_ClipProbe = job.probe;
        }
    }
    rtRegionWork w(*this, job, R);
    w.rules = rules;
    w.count = n;
    w.asked = asked;
    w.routeCount.assign(n, 0);
    w.debug = debug;

    // F. The cut.
    rtDetailStats& stats = st();
    auto cut = [&](size_t i) {
        const auto t0 = std::chrono::steady_clock::now();
        splitNet(w.state(i), zone, R.junctions[i], rules);
        stats.regionWork.cutSeconds += rwSecondsSince(t0);
        ++stats.regionWork.netsCut;
    };
    for (size_t i = 0; i < asked; ++i)
        cut(i);
    const int earlyLimit = m_options.heldCuts ? m_options.clipParamO : m_options.clipParamC;
    job.hold = false;
    if (m_options.clipFlagA && rules && (pass < 0 || (!t_TrJob && pass >= earlyLimit))) {
        job.hold = true;
        for (size_t i = 0; i < asked && job.hold; ++i) {
            if (!R.junctions[i].empty())
                continue;
            const NetState& ns = w.state(i);
            std::vector<rtPieceLink> links;
            for (const Piece& p : ns.pieces)
                links.push_back(p.links);
            std::vector<uint8_t> joined;
            rtJoinedPins(int(ns.terminals.size()), links, {}, joined);
            bool inBox = false;
            for (size_t t = 0; t < ns.terminals.size() && !inBox; ++t)
                inBox = t < joined.size() && joined[t]
                    && rtHolds(job.box, ns.terminals[t].point.x, ns.terminals[t].point.y);
            job.hold = inBox;
        }
        if (job.hold)
            ++stats.regionWork.heldJobs;
    }
    const bool grow = trStyleNow();
    std::vector<rtPathPart> parts;
    for (size_t i = asked; i < n; ++i) {
        if (!job.hold) {
            cut(i);
            continue;
        }
        R.held[i] = 1;
        for (const Piece& p : w.state(i).pieces) {
            if (p.path.points3.empty() || !(rules || (p.path.patched <= 0 && p.path.fillCount <= 0)))
                continue;
            rtSplitPath(p.path.points3, zone, parts, grow);
            for (const rtPathPart& part : parts) {
                if (part.startsAtCut)
                    R.junctions[i].push_back(Junction{-1, part.points.front()});
                if (part.endsAtCut)
                    R.junctions[i].push_back(Junction{-1, part.points.back()});
            }
        }
    }

    // G. The private grid.
    {
        DbRead lock;
        stats.regionWork.snapshotSeconds += regionSnapshot();
    }
    if (trCount)
        for (size_t i = 0; i < n; ++i)
            if (!w.held(i))
                trGroupsOf(job.saved[i].second, w.state(i), R.junctions[i], zone, R.cutGroups[i]);

    // H. How the nets are routed.
    w.tr = trStyleNow() && rules;
    w.early = pass < earlyLimit;
    w.late = rules && m_options.clipParamD >= 1 && pass + 1 >= m_options.clipParamD;
    if (rules && t_ClipPrivate && t_Cut)
        w.routes = w.tr ? ((t_TrJob || w.early) ? 3 : 8) : w.late ? m_options.clipParamE : m_options.clipParamA;
    const bool limit = m_options.clipFlags[0];
    if (w.routes > 0) {
        w.softRounds = 0;
        R.soft = m_options.clipFlagP;
        w.queueRuns = (w.late || m_options.clipFlagI || w.tr) && !t_ClipRedo;
    } else {
        w.routes = 0;
        w.softRounds = m_clipPass[1] >= 0 ? m_clipPass[1] : m_options.clipParamQ;
        R.soft = w.softRounds > 0;
    }
    R.softWeight = m_options.clipCostB * (limit ? m_historyWeight : 1.0) * (w.routes > 0 ? m_clipWeight : 1.0);
    if (w.tr) {
        R.softWeight = m_options.regionCost;
        R.soft = false;
    }
    w.budgetOn = m_options.clipNodeBudget >= 1 && rules && t_ClipPrivate && t_ClipJob && !w.tr;
    w.budget = m_options.clipNodeBudget;
    w.stepsBase = stats.searchNodes;
    w.phaseSteps0 = stats.searchNodes;
    w.phase = 0;
    if (w.debug && rules)
        std::fprintf(stderr, "CLIPDEBUG pass %d clip %d,%d %d,%d zone %d,%d %d,%d: %zu nets (%zu failed or in markers), hold %d\n",
                     pass + 1, job.box.x1, job.box.y1, job.box.x2, job.box.y2, zone.x1, zone.y1, zone.x2, zone.y2, n,
                     asked, int(job.hold));
    if (w.debug)
        rtRegionDebugStart(w, markersBefore);

    // I to N. The routing.
    if (w.routes > 0 && w.queueRuns)
        rtRegionQueue(w);
    else
        rtRegionFirstRouting(w);
    rtRegionRetries(w);
    rtRegionNeighbours(w);
    w.enterPhase(1);
    rtRegionSoftRounds(w);
    w.enterPhase(2);
    rtRegionFinalClashes(w);
    w.enterPhase(3);
    rtRegionRepair(w);
    w.enterPhase(3);

    // O. Wrap-up.
    if (w.debug)
        rtRegionDebugEnd(w);
    job.heldCut = R.held;
    job.zone = zone;
    job.firstNewPiece = R.firstPiece;
    job.firstNewPiece.resize(n, 0);
    if (!R.failRecords.empty()) {
        std::vector<size_t> clashing;
        regionConflicts(clashing, nullptr);
        job.conflictNets.clear();
        for (size_t i : clashing)
            job.conflictNets.push_back(nets[i]);
        for (size_t i = 0; i < n; ++i) {
            if (w.state(i).failedPins <= job.saved[i].second.failedPins)
                continue;
            ++job.worseNets[i < asked ? 0 : job.hold ? 1 : 2];
            const std::vector<Region::FailRec>& recs = R.failRecords[i];
            for (const Region::FailRec& f : recs) {
                ++job.failCounts[std::min<int>(f.firstWhy, 11)][std::min<int>(f.lastWhy, 11)];
                if (!f.text.empty())
                    job.failTexts.push_back(f.text);
            }
            if (recs.empty())
                ++job.failCounts[11][11];
        }
        t_ClipProbe = false;
    }
    ++stats.regionWork.jobs;
    stats.regionWork.jobNets += int(n);
    job.redo = t_ClipRedo;
    if (t_ClipHasNeed) {
        job.neededBox = t_ClipNeed;
        job.hasNeededBox = true;
    }
}
