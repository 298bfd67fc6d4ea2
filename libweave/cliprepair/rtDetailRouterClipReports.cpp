// What the clip passes report about their jobs: per-job outcome tallies fed
// by the keep-or-put-back decision, the pass reports built from them, and
// three small geometric queries the passes use to set clips up.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_set>

#include "db_CellView.h"
#include "db_Net.h"
#include "db_Path.h"
#include "db_ViaInst.h"
#include "rtDetailRouter.h"
#include "rtMessages.h"
#include "rtTech.h"

namespace {

// The index is the marker type, 0 to 4. Both this table and whyFive depend on that numbering, so a
// type added or moved has to change in both.
const char* const s_whyKindNames[5] = {"min area", "end of line", "spacing table", "short", "spacing"};

// Names the rows and columns of the 12 by 12 reasons tally. The position is the reason's code, so
// the order here must stay in step with the codes counted in failCounts.
const char* const s_whyReasons[12] = {"none",        "beyond reach",     "grid limit", "grid no route",
                                      "outside limit", "outside no route", "crossed",    "redo",
                                      "boxed in",    "wider window",     "8x limits",  "no try"};

// Five counts indexed by marker type, in the reports' order short / spacing /
// min area / end of line / spacing table.
std::string whyFive(const int (&byType)[5])
{
    // Five ints of at most 11 characters, four slashes and the end mark need 60 bytes, so 96 holds
    // the widest counts.
    char text[96];
    // The order printed differs from the order stored: counts {1, 2, 0, 4, 5} come out as
    // "4/5/1/2/0".
    std::snprintf(text, sizeof text, "%d/%d/%d/%d/%d", byType[3], byType[4], byType[0], byType[1], byType[2]);
    return text;
}

// Adds to byType without clearing it, so the caller must pass zeroed counts. Types outside 0 to 4
// are skipped, as they would index past the array.
void whyCount(const std::vector<rtMarker>& markers, int (&byType)[5])
{
    for (const rtMarker& m : markers)
        if (m.type >= 0 && m.type < 5)
            ++byType[m.type];
}

// Same kind, same layer, boxes overlapping or touching.
bool whyMatches(const rtMarker& a, const rtMarker& b)
{
    // The comparisons include equality, so a box ending at x 100 matches one starting at x 100.
    // Both boxes need their low corner first, or an overlap is missed.
    return a.type == b.type && a.layer == b.layer && a.box.x1 <= b.box.x2 && b.box.x1 <= a.box.x2
        && a.box.y1 <= b.box.y2 && b.box.y1 <= a.box.y2;
}

int64_t whyLargestPitch(const rtTech& tech)
{
    // Starting from zero means a technology without layers gives 0.
    int64_t p = 0;
    for (const rtLayer& l : tech.m_layers)
        p = std::max<int64_t>(p, l.m_pitch);
    return p;
}

const char* whyOnOff(int v)
{
    // Negative settings read as off, the same as zero.
    return v > 0 ? "on" : "off";
}

} // namespace

// Adds one finished job to m_clipWhy, which gathers until clipWhyReport prints and clears it. It
// should run once per decision, with kept being that decision; a second call for the same job
// would count everything twice.
void rtDetailRouter::clipWhyNote(const ClipJob& job, bool kept, int failedAfter)
{
    ClipWhyTallies& t = m_clipWhy;
    ++t.noted;
    // First index of the split tallies: 0 for kept jobs, 1 for those put back. clipWhyReport reads
    // them back in the same order.
    const int outcome = kept ? 0 : 1;
    int before[5] = {}, after[5] = {};
    whyCount(job.markerListBefore, before);
    whyCount(job.markerListAfter, after);
    for (int k = 0; k < 5; ++k) {
        t.before[outcome][k] += before[k];
        t.after[outcome][k] += after[k];
    }
    if (kept) {
        ++t.kept;
        t.keptSeconds += job.workerSeconds;
    } else {
        ++t.putBack;
        t.putBackSeconds += job.workerSeconds;
    }

    // Jobs put back are split by cause. More failed pins than before lands here; an equal or lower
    // count means the markers decided, and the branch below takes it.
    if (!kept && failedAfter > job.failedBefore) {
        // n is the count before this job, so the test n < 5 below lets the first five through,
        // numbered 0 to 4, while the tally itself goes on rising.
        const int n = t.failingMore++;
        // The first index is the reason at the first try and the second the reason at the last
        // one, as clipWhyReport labels its row and column sums.
        for (int a = 0; a < 12; ++a)
            for (int b = 0; b < 12; ++b)
                t.reasons[a][b] += job.failCounts[a][b];
        for (int k = 0; k < 3; ++k)
            t.netsFailingMore[k] += job.worseNets[k];
        t.probed += job.probe ? 1 : 0;
        if (job.probe || n < 5) {
            rtNote("  [clipwhy] probed clip %d,%d %d,%d put back, failed pins %d -> %d:\n", job.box.x1, job.box.y1,
                   job.box.x2, job.box.y2, job.failedBefore, failedAfter);
            // At most eight texts are printed, so one bad clip can't flood the log.
            for (size_t i = 0; i < job.failTexts.size() && i < 8; ++i)
                rtNote("      %s\n", job.failTexts[i].c_str());
        }
    } else if (!kept) {
        ++t.moreMarkers;
        // Finds the kind that rose most, with shorts and spacing weighing ten times as much as the
        // rest. Five more min area markers and one more short give r0 = 5 and r3 = 10, so the
        // short wins. Holding r0 at zero or above means another kind has to have really risen to
        // beat it.
        const int r0 = std::max(0, after[0] - before[0]);
        const int r1 = after[1] - before[1];
        const int r2 = after[2] - before[2];
        const int r3 = 10 * (after[3] - before[3]);
        const int r4 = 10 * (after[4] - before[4]);
        int kind = -1;
        // The strict comparisons run from kind 4 down, so a tie goes to the lower kind: r3 = 10
        // and r4 = 10 give kind 3.
        if (r4 > std::max(std::max(r0, r1), std::max(r2, r3)))
            kind = 4;
        else if (r3 > std::max(std::max(r0, r1), r2))
            kind = 3;
        else if (r2 > std::max(r0, r1))
            kind = 2;
        else if (r1 > r0)
            kind = 1;
        else if (after[0] - before[0] >= 1)
            kind = 0;
        // When no kind rose, kind stays -1 and the job is left out of risingKind, whose sum can
        // therefore be lower than moreMarkers.
        if (kind >= 0)
            ++t.risingKind[kind];
    }

    if (job.conflictsLeft > 0) {
        // Slot 0 holds the total, slot 1 the kept jobs and slot 2 those put back.
        ++t.softConflicts[0];
        ++t.softConflicts[1 + outcome];
    }

    // The markers the job made.
    const int64_t d = 2 * (m_tech ? whyLargestPitch(*m_tech) : 0);
    // Markers name their nets by pointer while the job lists indices into m_nets, so the indices
    // are turned into pointer sets once, before the marker loop. Indices past the end are dropped.
    std::unordered_set<const cdb::net*> askedNets, jobNets, conflictNets;
    for (size_t i : job.askedNets)
        if (i < m_nets.size())
            askedNets.insert(m_nets[i].net);
    for (size_t i : job.nets)
        if (i < m_nets.size())
            jobNets.insert(m_nets[i].net);
    for (size_t i : job.conflictNets)
        if (i < m_nets.size())
            conflictNets.insert(m_nets[i].net);
    // Holds pointers into job.markerListAfter, which stays unchanged during this call, so no
    // marker is copied.
    std::vector<const rtMarker*> made;
    for (const rtMarker& m : job.markerListAfter) {
        bool old = false;
        // A marker counts as made by the job when nothing before it matches. One earlier marker
        // can account for several later ones, so the number made may differ from the plain rise in
        // count.
        for (const rtMarker& b : job.markerListBefore)
            if (whyMatches(m, b)) {
                old = true;
                break;
            }
        if (old)
            continue;
        made.push_back(&m);
        if (m.type >= 0 && m.type < 5)
            ++t.newByKind[m.type];
        const cdb::Rect& b = job.box;
        // Near the edge means within two of the largest pitches, or beyond the box. With pitch 100
        // and a box from x 0 to 1000, a marker reaching below 200 or above 800 counts.
        if (m.box.x1 < b.x1 + d || m.box.x2 > b.x2 - d || m.box.y1 < b.y1 + d || m.box.y2 > b.y2 - d)
            ++t.newAtEdge;
        bool onAsked = false;
        for (const cdb::net* n : m.nets)
            onAsked = onAsked || (n && askedNets.count(n));
        // One asked net is enough for the first tally. A marker naming no net falls into the
        // second.
        ++(onAsked ? t.newOnMarkerNets : t.newOnlyOnOthers);
        // The split by nets below is kept for end of line (1) and spacing (4) only; other kinds
        // are done here.
        if (m.type != 1 && m.type != 4)
            continue;
        // A set, so a net named twice by the marker can't pass for two different nets of the job.
        std::unordered_set<const cdb::net*> inJob;
        int named = 0;
        bool seen = false;
        for (const cdb::net* n : m.nets) {
            if (!n)
                continue;
            ++named;
            if (jobNets.count(n))
                inJob.insert(n);
            // One named net in the job's conflict list is enough to count the marker as seen by
            // that check.
            seen = seen || conflictNets.count(n);
        }
        // Two different nets of the job make it a clash between its own nets, slot 0. Only there
        // is an end of line marker further split by whether the conflict check saw it.
        if (inJob.size() >= 2) {
            ++t.newEolSpacing[outcome][0];
            if (m.type == 1)
                ++(seen ? t.newEolSeen[outcome] : t.newEolNotSeen[outcome]);
        } else if (named == 1) {
            ++t.newEolSpacing[outcome][2];
        } else {
            ++t.newEolSpacing[outcome][1];
        }
    }

    // Prints one clip in every clipParamL: with 10, the 10th, 20th and so on since the last
    // report, which restarts the count. Testing for more than zero first also keeps the remainder
    // from dividing by zero.
    if (m_options.clipParamL > 0 && t.noted % m_options.clipParamL == 0) {
        rtNote("  [clipwhy] clip %d,%d %d,%d: %zu nets (%zu from markers), %.2f s, %s; failed pins %d -> %d; "
               "markers (short/spacing/min area/eol/table) %s -> %s, weighted %d -> %d; soft conflicts left %d\n",
               job.box.x1, job.box.y1, job.box.x2, job.box.y2, job.nets.size(), job.askedNets.size(),
               job.workerSeconds, kept ? "kept" : "put back", job.failedBefore, failedAfter, whyFive(before).c_str(),
               whyFive(after).c_str(), job.markersBefore, job.markersAfter, job.conflictsLeft);
        for (size_t i = 0; i < made.size() && i < 5; ++i) {
            const rtMarker& m = *made[i];
            std::string names;
            for (const cdb::net* n : m.nets)
                names += std::string(" ") + (n ? n->name() : "-");
            rtNote("      new %s z%d %d,%d %d,%d nets%s\n", m.type >= 0 && m.type < 5 ? s_whyKindNames[m.type] : "?",
                   m.layer, m.box.x1, m.box.y1, m.box.x2, m.box.y2, names.c_str());
        }
    }
}

// Prints the tallies gathered since the last call, then clears them, so each report covers its own
// stretch of jobs. Calling it in the middle of a pass would split that pass's figures.
void rtDetailRouter::clipWhyReport()
{
    ClipWhyTallies& t = m_clipWhy;
    if (t.noted == 0) {
        t = ClipWhyTallies();
        return;
    }
    rtMsg("  [profile] clip outcomes: %d kept, %d put back (%d failing more pins, %d with more markers; the type "
          "rising most (short/spacing/min area/eol/table) %s)\n",
          t.kept, t.putBack, t.failingMore, t.moreMarkers, whyFive(t.risingKind).c_str());
    rtMsg("  [profile] clip markers (short/spacing/min area/eol/table): kept clips %s -> %s, put back %s -> %s "
          "(before putting back)\n",
          whyFive(t.before[0]).c_str(), whyFive(t.after[0]).c_str(), whyFive(t.before[1]).c_str(),
          whyFive(t.after[1]).c_str());
    rtMsg("  [profile] clip new markers: %s; %d at a clip edge, %d on the clip's marker nets, %d only on others; "
          "clips with soft conflicts left %d (%d kept, %d put back)\n",
          whyFive(t.newByKind).c_str(), t.newAtEdge, t.newOnMarkerNets, t.newOnlyOnOthers, t.softConflicts[0],
          t.softConflicts[1], t.softConflicts[2]);
    rtMsg("  [profile] clip new end of line and spacing: kept clips %d between its nets, %d with a net not in it, "
          "%d one net's; put back %d, %d, %d; end of line between its nets, seen by its conflict check at the end "
          "/ not: kept %d / %d, put back %d / %d\n",
          t.newEolSpacing[0][0], t.newEolSpacing[0][1], t.newEolSpacing[0][2], t.newEolSpacing[1][0],
          t.newEolSpacing[1][1], t.newEolSpacing[1][2], t.newEolSeen[0], t.newEolNotSeen[0], t.newEolSeen[1],
          t.newEolNotSeen[1]);
    // The same weights as in clipWhyNote's choice of the rising kind; change both together. Counts
    // {3, 0, 1, 2, 0} weigh 4 + 20 = 24.
    auto weighted = [](const int (&k)[5]) { return k[0] + k[1] + k[2] + 10 * (k[3] + k[4]); };
    // Only kept clips change the design's markers, so those put back add nothing here. The result
    // is negative when kept clips ended with more weighted markers.
    const int fixed = weighted(t.before[0]) - weighted(t.after[0]);
    // The time of clips put back is charged to the fixes as well. From 24 down to 4 with 30 s kept
    // and 10 s put back gives 40 / 20 = 2.00 s each; with nothing fixed it prints 0 instead of
    // dividing by zero.
    const double each = fixed < 1 ? 0.0 : (t.keptSeconds + t.putBackSeconds) / fixed;
    rtMsg("  [profile] clip work: kept clips %.1f s, put back %.1f s; kept clips fixed %d weighted markers, %.2f s "
          "each (of all clips' time)\n",
          t.keptSeconds, t.putBackSeconds, fixed, each);
    if (t.failingMore > 0) {
        // Summed in 64 bits, since 144 int tallies added together could pass the int range.
        int64_t sum = 0, rows[12] = {}, cols[12] = {};
        for (int a = 0; a < 12; ++a)
            for (int b = 0; b < 12; ++b) {
                sum += t.reasons[a][b];
                rows[a] += t.reasons[a][b];
                cols[b] += t.reasons[a][b];
            }
        // Reasons with a zero sum are left out, so the list is empty when none was counted.
        auto listOf = [](const int64_t(&sums)[12]) {
            std::string s;
            for (int k = 0; k < 12; ++k)
                if (sums[k] > 0)
                    s += (s.empty() ? "" : ", ") + std::string(s_whyReasons[k]) + " " + std::to_string(sums[k]);
            return s;
        };
        std::string common;
        for (int a = 0; a < 12; ++a)
            for (int b = 0; b < 12; ++b)
                if (t.reasons[a][b] > 0 && int64_t(t.reasons[a][b]) * 20 >= sum)
                    common += (common.empty() ? "" : ", ") + std::string(s_whyReasons[a]) + "/" + s_whyReasons[b]
                            + " " + std::to_string(t.reasons[a][b]);
        rtMsg("  [profile] clip pins failed: %d clips put back failing more, nets failing more %d (marker nets %d, "
              "held then cut %d, cut %d); their failed connections %lld, last try: %s; first try: %s; common "
              "(first/last): %s; %d clips probed\n",
              t.failingMore, t.netsFailingMore[0] + t.netsFailingMore[1] + t.netsFailingMore[2],
              t.netsFailingMore[0], t.netsFailingMore[1], t.netsFailingMore[2], (long long)sum, listOf(cols).c_str(),
              listOf(rows).c_str(), common.c_str(), t.probed);
    }
    // These counters belong to m_stats and aren't cleared with the tallies, which is why the lines
    // below say "so far".
    const rtDetailStats::ClipCounters& c = m_stats.clipCounters;
    rtMsg("  [profile] clip links to pieces cut, lost so far: %d, of them %d on a part's metal; %d cut ends made "
          "where a piece cut away joined another (clipNearLinks %s)\n",
          c.clipLinksLost, c.clipLinksNear, c.clipJoinCutEnds, whyOnOff(m_options.splitParam));
    rtMsg("  [profile] clip reconnects swept again so far: %d (clipReconnectAgain %s); nets with a line end facing "
          "metal not the clip's so far %d (clipEolOutside %s); conflict checks %.1f s\n",
          c.clipReconnectsAgain, whyOnOff(m_options.reconnectParam), c.clipEolOutsideNets,
          whyOnOff(m_options.clipParamN), c.conflictCheckSeconds);
    t = ClipWhyTallies();
}

// Reports how the markers taken from the pass's check compared with freshly checked ones, then
// clears the counts. Nothing is printed when no clip was counted.
void rtDetailRouter::passMarkersReport()
{
    PassCounts& p = m_passMarkers;
    if (p.passCountNotCompared + p.passCountWeakJobs + p.passCountCompared == 0) {
        p = PassCounts();
        return;
    }
    char part[512];
    std::snprintf(part, sizeof part,
                  "  markers before from the pass's check: %d clips, %d checked again (a clip kept nearby earlier)",
                  p.passCountNotCompared, p.passCountWeakJobs);
    std::string line = part;
    // The comparison is added only if some clip was compared, so a pass without comparisons prints
    // just the first part. The buffer is reused, its text having already been copied into line.
    if (p.passCountCompared > 0) {
        std::snprintf(part, sizeof part,
                      "; compared %d: the same %d, more from the pass %d, fewer %d (sums %lld and %lld checked); "
                      "decisions differing %d (kept rather than put back), %d (put back rather than kept)",
                      p.passCountCompared, p.passCountSame, p.passCountHigher, p.passCountLower,
                      (long long)p.passCountSumPass, (long long)p.passCountSumFresh, p.passCountWouldKeep,
                      p.passCountWouldPutBack);
        line += part;
    }
    if (p.passCountWeakCompared > 0) {
        std::snprintf(part, sizeof part, "; of those, %d checked again: the same %d, decisions differing %d",
                      p.passCountWeakCompared, p.passCountWeakSame, p.passCountWeakDiffer);
        line += part;
    }
    line += "\n";
    // The text goes through "%s" so that nothing in it is taken as a format.
    rtNote("%s", line.c_str());
    p = PassCounts();
}

// Gives twice the largest pitch among the layers from the bottom up to the highest one with net
// metal or a net's via in the box. With pitches 100, 100 and 200, routing up to layer 1 gives 200
// and up to layer 2 gives 400.
int rtDetailRouter::clipInsetFor(const cdb::Rect& box) const
{
    if (!m_tech || m_tech->m_layers.empty())
        return 0;
    const int top = int(m_tech->m_layers.size()) - 1;
    // Without a view, or with nothing found, the bottom layer's pitch alone sets the inset.
    int e = 0;
    if (m_view) {
        dbObjList<cdb::dbObj> found;
        m_view->dbGetOverlaps(found, box, cdb::viaInst::viaInstLayer, false, false, false);
        // Object type 10 is the one cast to viaInst. Vias are read first because their upper layer
        // can raise e and so save layer queries below.
        for (cdb::dbObj* obj = found.first(); obj; obj = found.next())
            if (obj->getNet() && obj->objType() == 10)
                e = std::max(e, m_tech->layerIndex(static_cast<cdb::viaInst*>(obj)->getUpperLayer()));
        // Searches from the top and stops at the first layer with a net's object, as lower ones
        // can't raise e any more. Objects without a net don't count as routing.
        for (int i = top; i > e; --i) {
            found.clear();
            m_view->dbGetOverlaps(found, box, m_tech->m_layers[size_t(i)].m_num, false, false, false);
            bool routed = false;
            for (cdb::dbObj* obj = found.first(); obj && !routed; obj = found.next())
                routed = obj->getNet() != nullptr;
            if (routed) {
                e = i;
                break;
            }
        }
    }
    int64_t p = 0;
    // Limiting to top keeps the index inside m_layers whatever layer the vias gave.
    for (int i = 0; i <= std::min(e, top); ++i)
        p = std::max<int64_t>(p, m_tech->m_layers[size_t(i)].m_pitch);
    return int(2 * p);
}

// Fills out with indices into m_nets, each once, in the order found. It is cleared first, so an
// unusable marker layer or a missing view leaves it empty.
void rtDetailRouter::areaNeighbours(const rtMarker& marker, std::vector<size_t>& out) const
{
    out.clear();
    if (!m_tech || !m_view || marker.layer < 0 || size_t(marker.layer) >= m_tech->m_layers.size())
        return;
    const rtLayer& l = m_tech->m_layers[size_t(marker.layer)];
    // The nets whose metal stands in the room the patch needs, along the
    // layer and across it, are asked too: held, they would keep the piece
    // boxed in whatever the clip does.
    rtMarker sorted = marker;
    // The corners are put in order before areaRoom works from the box.
    sorted.box = cdb::Rect(std::min(marker.box.x1, marker.box.x2), std::min(marker.box.y1, marker.box.y2),
                           std::max(marker.box.x1, marker.box.x2), std::max(marker.box.y1, marker.box.y2));
    const cdb::Rect room = areaRoom(sorted);
    // The marker's own nets are left out of the answer.
    std::unordered_set<const cdb::net*> own(marker.nets.begin(), marker.nets.end());
    dbObjList<cdb::dbObj> found;
    for (short number : {l.m_num, short(cdb::viaInst::viaInstLayer)}) {
        if (number < 0)
            continue;
        found.clear();
        m_view->dbGetOverlaps(found, room, number, false, false, false);
        for (cdb::dbObj* obj = found.first(); obj; obj = found.next()) {
            const cdb::net* n = obj->getNet();
            if (!n || own.count(n))
                continue;
            auto it = m_netIndex.find(n);
            if (it == m_netIndex.end() || it->second >= m_nets.size())
                continue;
            const NetState& ns = m_nets[it->second];
            // A net none of whose pieces holds design objects has no routing to give way, so it is
            // passed over.
            if (std::none_of(ns.pieces.begin(), ns.pieces.end(), [](const Piece& p) { return !p.objects.empty(); }))
                continue;
            // Comes before the shape tests only to save work: a net rejected for one object isn't
            // in out yet and can still be taken for another.
            if (std::find(out.begin(), out.end(), it->second) != out.end())
                continue;
            // The via query covers all layers' vias, so those that neither start nor end on the
            // marker's layer are dropped.
            if (obj->objType() == 10) {
                const auto* v = static_cast<const cdb::viaInst*>(obj);
                if (v->getLowerLayer() != l.m_num && v->getUpperLayer() != l.m_num)
                    continue;
            } else if (obj->objType() == 8) {
                auto* path = static_cast<cdb::path*>(obj);
                bool hit = false;
                // A bent path's bounding box may cover the room while its metal goes round it, so
                // each segment is tested, and mere touching doesn't count. Writing k + 1 <
                // nPoints() keeps an empty path from wrapping the unsigned count.
                for (unsigned k = 0; k + 1 < path->nPoints() && !hit; ++k)
                    hit = path->rectXLo(k) < room.x2 && room.x1 < path->rectXHi(k) && path->rectYLo(k) < room.y2
                       && room.y1 < path->rectYHi(k);
                if (!hit)
                    continue;
            }
            out.push_back(it->second);
        }
    }
}

// Grows the job's box on all sides by the longest min area patch, the largest spacing, three
// pitches and the zone margin.
cdb::Rect rtDetailRouter::clipStoreBox(const ClipJob& job) const
{
    int64_t a = 0, s = 0, p = 0;
    if (m_tech)
        for (const rtLayer& l : m_tech->m_layers) {
            // Length a wire of the layer's width needs to reach its minimum area: 20000 at width
            // 100 gives 200. Widths below 2 count as 1, which also avoids dividing by zero.
            a = std::max<int64_t>(a, std::max<int64_t>(0, l.m_minArea / (l.m_width < 2 ? 1 : l.m_width)));
            s = std::max<int64_t>(s, l.maxSpacing());
            p = std::max<int64_t>(p, l.m_pitch);
        }
    // A negative zoneMargin means none was set, and two pitches stand in; zero is a real value and
    // is kept.
    const int64_t margin = job.zoneMargin >= 0 ? job.zoneMargin : 2 * p;
    // With a = 200, s = 100, p = 100 and no margin set, g is 200 + 100 + 300 + 200 = 800.
    const int64_t g = a + s + 3 * p + margin;
    auto clampInt = [](int64_t v) { return int(std::min<int64_t>(INT32_MAX, std::max<int64_t>(INT32_MIN, v))); };
    // Worked in 64 bits and clamped afterwards, so a box near the end of the int range stops there
    // instead of wrapping round.
    const int64_t x1 = int64_t(job.box.x1) - g, x2 = int64_t(job.box.x2) + g;
    const int64_t y1 = int64_t(job.box.y1) - g, y2 = int64_t(job.box.y2) + g;
    return cdb::Rect(clampInt(std::min(x1, x2)), clampInt(std::min(y1, y2)), clampInt(std::max(x1, x2)),
                     clampInt(std::max(y1, y2)));
}
