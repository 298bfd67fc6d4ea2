// The search-and-repair engine's driver: the scheduled passes over the
// design (clips in four batches of clips that never touch, worked in
// parallel and committed in batch order), the checks between them, gap
// clips for open nets, area patches and the stop rules; and the hand-over of
// its result to the router.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <unordered_set>

#include "db_CellView.h"
#include "db_Net.h"
#include "rtCheckPass.h"
#include "rtDetailRouter.h"
#include "rtFixedShapes.h"
#include "rtMessages.h"
#include "rtTech.h"
#include "rtTrClip.h"
#include "rtTrClipPins.h"
#include "rtTrEngine.h"
#include "rtTrGridEnv.h"
#include "rtTrSchedule.h"
#include "rtUtils.h"

void (*rtTrPassDoneHook)(cdb::cellView*) = nullptr;

namespace {

double enSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The comparisons are strict, so boxes that only share an edge do not overlap: x ranges 0 to 10
// and 10 to 20 give 10 < 10, which is false. A box of no width or height overlaps nothing.
bool enOverlap(const cdb::Rect& a, const cdb::Rect& b)
{
    return std::max(a.x1, b.x1) < std::min(a.x2, b.x2) && std::max(a.y1, b.y1) < std::min(a.y2, b.y2);
}

struct EnSettings {
    // Passes without a new lowest count before the run stops; zero or less turns the rule off. It
    // is asked only while no net is open.
    int stopFlat = 32;
    // The same limit for the minimum area stage.
    int areaStageFlat = 8;
    // Off, the run stops as soon as minimum area markers are the only violations left and no net
    // is open.
    bool areaStageOn = false;
    // How often a marker must have come back unsolved to count as stuck. Below 1 the whole-pass
    // skip is off.
    int stuckAt = 2;
    bool stuckSkip = true;
    // How many of a pass's slowest clips are printed; 0 prints no clip timings at all.
    int slowClips = 0;
    bool detailLog = false;
    // The most changed areas an incremental check may cover: with 64, a pass that changed 65 clips
    // gets a whole check. 0 makes each check whole; a negative value leaves only checks with no
    // changed area incremental.
    int incCheck = 64;
    // Follows each incremental check by a whole one and goes on with the whole one's count.
    bool verify = false;
    bool gapClips = true;
    // On, gap clips that lie close together are put in different batches, so a later one is worked
    // after the earlier one is committed.
    bool gapBatch = false;
};

// The environment is read once, at the first call, and kept in a function static; the language
// makes that first call safe against concurrent callers. Changing a variable later in the process
// has no effect.
const EnSettings& enSettings()
{
    static const EnSettings s = [] {
        EnSettings v;
        v.stopFlat = int(rtTrEnvLong("ZEVOZEDAR_TRPASS_STOPFLAT", 32));
        // At least 1: the stage starts with bestPass equal to k, so a limit of 0 would end it in
        // the same pass, before any clip was worked.
        v.areaStageFlat = int(std::max<long>(1, rtTrEnvLong("ZEVOZEDAR_TRPASS_AREAFLAT", 8)));
        v.areaStageOn = rtTrEnvLong("ZEVOZEDAR_TRPASS_AREASTAGE", 0) != 0;
        v.stuckAt = int(rtTrEnvLong("ZEVOZEDAR_TRPASS_STUCK", 2));
        v.stuckSkip = rtTrEnvLong("ZEVOZEDAR_TRPASS_STUCKSKIP", 1) != 0;
        v.slowClips = int(rtTrEnvLong("ZEVOZEDAR_TRPASS_SLOWCLIPS", 0));
        // Presence alone switches this on, whatever the value, so setting it to 0 still turns the
        // log on. The verify setting below works the same way.
        v.detailLog = std::getenv("ZEVOZEDAR_TRPASS_LOG") != nullptr;
        v.incCheck = int(rtTrEnvLong("ZEVOZEDAR_TRPASS_INCCHECK", 64));
        v.verify = std::getenv("ZEVOZEDAR_TRPASS_INCVERIFY") != nullptr;
        v.gapClips = rtTrEnvLong("ZEVOZEDAR_TRPASS_GAPCLIPS", 1) != 0;
        v.gapBatch = rtTrEnvLong("ZEVOZEDAR_TRPASS_GAPBATCH", 0) != 0;
        return v;
    }();
    return s;
}

// One worked clip's record for the slow-clip lines.
struct EnSlow {
    double seconds = 0, grid = 0, routing = 0, checks = 0;
    cdb::Rect box;
    size_t batch = 0;
    int before = 0, after = 0, routes = 0, checksRun = 0, searches = 0;
    int64_t nodes = 0, maxNodes = 0;
    bool putBack = false, bestKept = false, dense = false;
};

} // namespace

// Each turn of the loop tests the stop rules against the newest check, cuts the gcell grid into
// clips, works and commits them batch by batch, and checks again. Gap clips and area patches may
// follow, each with its own check. `violations` holds the count of the latest check throughout,
// and the next turn's stop rules read it together with m_trMarkers and m_trNets.
void rtDetailRouter::trEnginePass()
{
    const EnSettings& S = enSettings();
    const rtTech& tech = *m_tech;
    const bool detail = m_options.profile || S.detailLog;
    const std::vector<int>& xe = m_gcellEdges[0];
    const std::vector<int>& ye = m_gcellEdges[1];
    const int w = rtTrGcellWidth(xe);
    // The base clip size is taken from the second layer's pitch, or the first's if there is only
    // one. A technology without layers falls back to pitch 1.
    const size_t pitchLayer = tech.m_layers.size() >= 2 ? 1 : 0;
    const int pitch = tech.m_layers.empty() ? 1 : tech.m_layers[pitchLayer].m_pitch;
    const int base = rtTrBaseSize(pitch, w);
    cdb::Rect areaFilter;
    const char* areaText = std::getenv("ZEVOZEDAR_TRPASS_AREA");
    // The filter holds only when the variable is set and parses; clips that do not overlap the box
    // are then left out of the passes. Gap clips are not filtered.
    const bool useArea = areaText && rtTrParseBox(areaText, areaFilter);

    const auto start = std::chrono::steady_clock::now();
    // Starts the list of objects this run makes. trPiecesFromView later takes a listed address as
    // the engine's own, so entries of an earlier run must not remain.
    m_trMade.clear();
    size_t violations = trDesignCheck("before", nullptr, nullptr);
    rtMsg("Detail route: search & repair starts from %zu violations, %zu open nets\n", violations, m_trNets.size());
    const int first = rtTrFirstIteration(rtTrEnvLong("ZEVOZEDAR_ADOPTROUTING", 0) != 0,
                                         rtTrEnvValue("ZEVOZEDAR_TRPASS_FIRSTITER"));
    const int passes = rtTrPassCount(first, m_options.useTrEngine, rtTrEnvValue("ZEVOZEDAR_TRPASS_PASSES"));
    // The edge lists hold both outer borders, so n edges bound n - 1 gcells.
    const int columns = int(xe.size()) - 1, rows = int(ye.size()) - 1;
    const int gapMargin = 2 * w;
    // The lowest count so far and the number of passes done when it was reached, so k - bestPass
    // is the number of passes since. If the pass with k = 4 sets a new best, bestPass is 5, and a
    // limit of 32 stops the run at k = 37, after the passes with k = 5 to 36 brought nothing
    // better.
    size_t best = violations;
    int bestPass = 0;
    bool areaStage = false;
    rtTrPassParams prev;
    int passesRun = 0;

    // Chooses between an incremental check of the given areas and nets and a check of the whole
    // design. The caller says whether the change was local enough; the number of areas must also
    // stay within the incCheck setting.
    auto passCheck = [&](const std::string& label, bool incremental, const std::vector<cdb::Rect>& areas,
                         const std::unordered_set<const cdb::net*>& nets) -> size_t {
        if (S.incCheck != 0 && incremental && areas.size() <= size_t(std::max(S.incCheck, 0))) {
            size_t n = trDesignCheck(label.c_str(), &areas, &nets);
            if (S.verify)
                n = trDesignCheck((label + "-whole").c_str(), nullptr, nullptr);
            return n;
        }
        return trDesignCheck(label.c_str(), nullptr, nullptr);
    };
    // Counts the newest check's markers of one type. The pass message below names the types: 0
    // minimum area, 1 end of line, 2 spacing table, 3 shorts, 4 spacing.
    auto markersOfKind = [&](int kind) {
        return size_t(std::count_if(m_trMarkers.begin(), m_trMarkers.end(),
                                    [&](const rtMarker& m) { return m.type == kind; }));
    };
    // Brings the shared search state up to date with the last commits, then works the clips in
    // parallel. Nothing is committed here: the callers do that one clip after another once it has
    // returned, so the state prepared here must be made anew for the next batch.
    auto workBatch = [&](std::vector<TrClip>& clips) {
        // The commits leave their new objects queued in the layers'
        // indexes, where every window query tests them one by one until
        // the queue outgrows a sixteenth of the layer: on a large design
        // each query of the next clips would walk thousands of them.
        rtBuildViewIndexes(m_view, m_options.threads);
        prepareViewSearch();
        // The open nets as the last check left them, copied once per batch. The reach list below
        // pairs each such net's index in m_nets with its pin reach, so it has to be rebuilt from
        // the same m_trNets.
        m_trOpenSet = std::set<const cdb::net*>(m_trNets.begin(), m_trNets.end());
        m_trOpenReach.clear();
        for (size_t i = 0; i < m_nets.size(); ++i)
            if (m_nets[i].net && m_trNets.count(m_nets[i].net))
                m_trOpenReach.emplace_back(
                    i, rtTrPinReach(tech, m_options.usePinAccess ? &m_pinAccess : nullptr, m_nets[i].net));
        // The reach list holds for this batch only, however it ends.
        struct ReachInUse {
            bool& made;
            explicit ReachInUse(bool& m) : made(m) { made = true; }
            ~ReachInUse() { made = false; }
        } inUse(m_trOpenReachMade);
        // The former value is put back rather than false, so a caller that had already set the
        // flag still finds it set.
        const bool was = inParallelWork;
        inParallelWork = true;
        parallelFor(clips.size(), [&](size_t i) { trClipWork(clips[i]); });
        inParallelWork = was;
    };

    for (int k = 0; k < passes; ++k) {
        // Each pass asks the host first: a cancel runs no pass more.
        if (!askProgress(true))
            break;
        // The schedule is read at first + k, so a run can enter it part way through, while k still
        // counts this run's own passes.
        const int iteration = first + k;
        const rtTrPassParams p = rtTrScheduleAt(iteration);
        int size = 0, offset = 0;
        rtTrPassGeometry(p, base, rtTrEnvValue("ZEVOZEDAR_TRPASS_SIZE"), rtTrEnvValue("ZEVOZEDAR_TRPASS_OFFSET"), size,
                         offset);
        // Stop rules.
        if (!p.ripAll && violations == 0) {
            rtMsg("Detail route: no violations left, search & repair stopped after pass %d\n", k);
            break;
        }
        // Open nets keep the engine going: neither the minimum area rules nor the flat-count rule
        // is asked while one remains. The first pass also runs whatever the counts are.
        if (k > 0 && violations > 0 && m_trNets.empty()) {
            const size_t areaOnly = markersOfKind(0);
            if (areaOnly == violations && !areaStage) {
                if (!S.areaStageOn) {
                    rtMsg("Detail route: only minimum area violations left (%zu), search & repair stopped after pass "
                          "%d\n",
                          violations, k);
                    break;
                }
                // Counts gathered before the stage say nothing about clips that are now routed
                // with other rules, so stuck markers get a fresh start.
                m_trHistory.clear();
                rtMsg("Detail route: only minimum area violations left (%zu) after pass %d: their clips rerouted with "
                      "the small pins' own area counted\n",
                      violations, k);
                // The flat count starts again here, so the stage gets its full number of passes
                // however long the count had stood still before. The flag stays set for the rest
                // of the run.
                best = violations;
                bestPass = k;
                areaStage = true;
            }
            if (areaStage && k - bestPass >= S.areaStageFlat) {
                rtMsg("Detail route: no fewer than %zu violations in %d passes of the minimum area stage, search & "
                      "repair stopped after pass %d\n",
                      best, S.areaStageFlat, k);
                break;
            }
            // Applies in the minimum area stage as well, so the smaller of the two limits ends the
            // stage.
            if (S.stopFlat > 0 && k - bestPass >= S.stopFlat) {
                rtMsg("Detail route: no fewer than %zu violations in %d passes, search & repair stopped after pass %d\n",
                      best, S.stopFlat, k);
                break;
            }
        }
        m_trCounts[1] = S.stuckAt;
        if (k == 0 || !rtTrSameKind(p, prev))
            m_trHistory.clear();
        // Set before the skip below can leave the turn, so the next pass is compared with this one
        // even if this one is not run.
        prev = p;
        // Whole-pass skip.
        if (k > 0 && iteration >= 3 && !p.ripAll && !areaStage && S.stuckSkip && m_trCounts[1] >= 1 && violations > 0
            && m_trNets.empty()) {
            // A single marker that is not stuck makes the pass run. Markers are looked up by layer
            // and exact box, so one that moved or changed size is new and has no count; with a
            // threshold of 2, a count of 1 is not enough either.
            bool allStuck = true;
            for (const rtMarker& m : m_trMarkers) {
                auto it = m_trHistory.find({m.layer, m.box.x1, m.box.y1, m.box.x2, m.box.y2});
                if (it == m_trHistory.end() || it->second < m_trCounts[1]) {
                    allStuck = false;
                    break;
                }
            }
            if (allStuck) {
                rtMsg("Detail route pass %d: %zu violations, every one stuck: not run\n", k + 1, violations);
                // A skipped pass leaves the markers and the best count alone and is missing from
                // passesRun, but k still moves on. The flat-count rules therefore see it as a pass
                // without gain.
                continue;
            }
        }

        const auto passStart = std::chrono::steady_clock::now();
        std::vector<TrClip> batches[4];
        // The products are formed in 64 bits, so the step past the last column or row cannot
        // overflow when the clip size is large.
        for (int i = 0; int64_t(i) * size + offset < columns; ++i)
            for (int j = 0; offset + int64_t(j) * size < rows; ++j) {
                const cdb::Rect box = clipBox(i, j, size, offset);
                if (box.x2 <= box.x1 || box.y2 <= box.y1 || (useArea && !enOverlap(box, areaFilter)))
                    continue;
                TrClip c;
                c.box = box;
                c.iteration = iteration;
                // In the minimum area stage clips are worked by their markers even where the
                // schedule asks for a rip-up of all, as the stage would otherwise lose the routing
                // it is meant to mend.
                c.ripAll = p.ripAll && !areaStage;
                c.rounds = p.rounds;
                c.guided = p.guided;
                c.drcCost = p.drcCost;
                c.markerCost = p.markerCost;
                c.areaStage = areaStage;
                c.early = k < 2;
                // The batch comes from the parity of row and column: clips (0,0), (0,2) and (2,0)
                // go to batch 0, (0,1) to 1, (1,0) to 2 and (1,1) to 3. Two clips of one batch
                // thus have at least one whole clip between them.
                batches[(j % 2) + 2 * (i % 2)].push_back(std::move(c));
            }
        // Writes the pass's clips, each with its batch number, to a side file. The first pass
        // starts the file anew and later ones append to it.
        if (const char* prefix = std::getenv("ZEVOZEDAR_TRPASS_MARKERS"))
            if (FILE* f = std::fopen((std::string(prefix) + ".clips").c_str(), k == 0 ? "w" : "a")) {
                for (size_t b = 0; b < 4; ++b)
                    for (const TrClip& c : batches[b])
                        std::fprintf(f, "%zu %d %d %d %d\n", b, c.box.x1, c.box.y1, c.box.x2, c.box.y2);
                std::fclose(f);
            }
        // Below 4 the later batches are neither worked nor committed in this pass; 0 or less works
        // none.
        const long batchLimit = rtTrEnvLong("ZEVOZEDAR_TRPASS_BATCHES", 4);
        std::vector<cdb::Rect> changedAreas;
        std::unordered_set<const cdb::net*> changedNets;
        // Marker keys of the clips put back and of the others, gathered over all batches. As sets
        // they hold a key once even if several clips name it.
        std::set<rtTrMarkerKey> putBackKeys, writtenKeys;
        int clips = 0, skippedQuiet = 0, skippedStuck = 0, putBack = 0, givenUp = 0, bestKept = 0, dense = 0;
        double workSeconds = 0, commitSeconds = 0, gridSeconds = 0, slowest = 0;
        rtTrGrid::QueueStats totals;
        std::vector<EnSlow> slow;
        for (size_t b = 0; b < 4 && long(b) < batchLimit; ++b) {
            std::vector<TrClip>& batch = batches[b];
            const auto w0 = std::chrono::steady_clock::now();
            workBatch(batch);
            const double wall = enSince(w0);
            workSeconds += wall;
            // Taken before the commit loop, while the batch still holds its clips; skipped clips
            // are left out of the count and the sums.
            if (S.slowClips > 0) {
                int worked = 0;
                double sum = 0, most = 0;
                for (const TrClip& c : batch) {
                    if (c.skipped)
                        continue;
                    ++worked;
                    sum += c.seconds;
                    most = std::max(most, c.seconds);
                    EnSlow r;
                    r.seconds = c.seconds;
                    r.grid = c.gridSeconds;
                    r.routing = c.stats.routeSeconds;
                    r.checks = c.stats.checkSeconds;
                    r.box = c.box;
                    r.batch = b;
                    r.before = c.markersBefore;
                    r.after = c.markersAfter;
                    r.routes = c.stats.routes;
                    r.checksRun = c.stats.checks;
                    r.searches = c.stats.searches;
                    r.nodes = c.stats.nodes;
                    r.maxNodes = c.stats.maxNodes;
                    r.putBack = c.putBack;
                    r.bestKept = c.bestKept;
                    r.dense = c.dense;
                    slow.push_back(r);
                }
                std::printf("SLOWCLIPS pass %d batch %zu: %zu clips, %d routed, wall %.1f s, clip time %.1f s, slowest "
                            "%.2f s\n",
                            k + 1, b, batch.size(), worked, wall, sum, most);
            }
            const auto c0 = std::chrono::steady_clock::now();
            // Commits run one at a time in the order of the clip list, so the order in which the
            // workers finished does not matter.
            for (TrClip& c : batch) {
                trClipCommit(c);
                m_trList.insert(m_trList.end(), c.markerAreas.begin(), c.markerAreas.end());
                // Only clips that wrote routes changed the design. Their boxes and nets are what
                // the incremental check looks at, so a written clip missing here would leave its
                // new violations uncounted until a whole check.
                if (!c.putBack && !c.skipped && !c.routes.empty()) {
                    changedAreas.push_back(c.box);
                    for (const TrClip::NetRoute& r : c.routes)
                        changedNets.insert(r.net);
                }
                // A clip left alone because all its markers are stuck tried nothing, so its keys
                // go to neither set.
                if (!c.allStuck)
                    for (const TrClip::MarkerKey& key : c.markerKeys)
                        (c.putBack ? putBackKeys : writtenKeys).insert(key);
                ++clips;
                // The flags are added as 0 or 1. A clip skipped for stuck markers is counted in
                // skippedStuck and kept out of this number.
                skippedQuiet += c.skipped && !c.allStuck;
                skippedStuck += c.allStuck;
                putBack += c.putBack;
                givenUp += c.putBack && c.givenUp;
                bestKept += c.bestKept;
                dense += c.dense;
                gridSeconds += c.gridSeconds;
                slowest = std::max(slowest, c.seconds);
                totals.routes += c.stats.routes;
                totals.checks += c.stats.checks;
                totals.searches += c.stats.searches;
                totals.blockedPaths += c.stats.blockedPaths;
                totals.blockedAtPin += c.stats.blockedAtPin;
                totals.nodes += c.stats.nodes;
                totals.blockedNodes += c.stats.blockedNodes;
                totals.guideNodes += c.stats.guideNodes;
                totals.routeSeconds += c.stats.routeSeconds;
                totals.checkSeconds += c.stats.checkSeconds;
            }
            commitSeconds += enSince(c0);
            batch.clear();
        }
        if (S.slowClips > 0) {
            // Longest first; clips of equal time keep their batch order.
            std::stable_sort(slow.begin(), slow.end(), [](const EnSlow& a, const EnSlow& b) { return a.seconds > b.seconds; });
            for (size_t i = 0; i < slow.size() && i < size_t(S.slowClips); ++i) {
                const EnSlow& r = slow[i];
                std::printf("SLOWCLIPS pass %d clip %d,%d (batch %zu): %.2f s (grid %.2f, routing %.2f, checks %.2f), "
                            "markers %d -> %d%s%s, %d routes, %d checks, %d searches, %.0f nodes a search, most in a "
                            "route %lld\n",
                            k + 1, r.box.x1, r.box.y1, r.batch, r.seconds, r.grid, r.routing, r.checks, r.before,
                            r.after, r.putBack ? " (put back)" : r.bestKept ? " (best kept)" : "",
                            r.dense ? " (dense)" : "", r.routes, r.checksRun, r.searches,
                            r.searches ? double(r.nodes) / r.searches : 0.0, (long long)r.maxNodes);
            }
        }
        if (detail)
            rtMsg("Detail route pass %d (iteration %d): clip %d gcells offset %d, %s, %d rounds, costs %d %d; %d clips, "
                  "%d skipped, %d put back (%d given up), %d best kept, %d dense; %.1f s, work %.1f s (grid %.1f, "
                  "routing %.1f, checks %.1f, slowest %.1f), commit %.1f s; %d routes, %d checks, %d searches, %.0f "
                  "nodes a search, %.0f guide nodes a route\n",
                  k + 1, iteration, size, offset, p.ripAll && !areaStage ? "rip-up all" : "by markers", p.rounds,
                  p.drcCost, p.markerCost, clips, skippedQuiet, putBack, givenUp, bestKept, dense, enSince(passStart),
                  workSeconds, gridSeconds, totals.routeSeconds, totals.checkSeconds, slowest, commitSeconds,
                  totals.routes, totals.checks, totals.searches,
                  totals.searches ? double(totals.nodes) / totals.searches : 0.0,
                  totals.routes ? double(totals.guideNodes) / totals.routes : 0.0);
        // Done once all batches are committed and before the next turn's whole-pass skip reads the
        // history.
        rtTrUpdateStuck(m_trHistory, putBackKeys, writtenKeys);
        if (skippedStuck > 0 && detail)
            rtMsg("Detail route pass %d: %d clips not routed, all their markers stuck\n", k + 1, skippedStuck);
        const std::string label = rtTrPassLabel(k, passes);
        if (detail)
            rtMsg("Detail route pass %d blocked: %d searches crossing a blocked edge (%d at the target's end), %lld of "
                  "%lld nodes\n",
                  k + 1, totals.blockedPaths, totals.blockedAtPin, (long long)totals.blockedNodes,
                  (long long)totals.nodes);
        // The first pass and rip-up-all passes may change metal nearly everywhere, so they get a
        // whole check. The others may be checked around their written clips only.
        violations = passCheck(label, k != 0 && !p.ripAll, changedAreas, changedNets);

        // Gap clips for the open nets.
        if (S.gapClips && !m_trLists.openGaps.empty()) {
            const auto g0 = std::chrono::steady_clock::now();
            std::vector<std::vector<TrClip>> gapBatches;
            for (const auto& [net, gapBox] : m_trLists.openGaps) {
                TrClip c;
                // The gap's edges may come in either order, so they are sorted first: the growth
                // below works outwards only on a box with x1 <= x2 and y1 <= y2.
                c.box = cdb::Rect(std::min(gapBox.x1, gapBox.x2), std::min(gapBox.y1, gapBox.y2),
                                  std::max(gapBox.x1, gapBox.x2), std::max(gapBox.y1, gapBox.y2));
                // Grown by two gcell widths a side for room to route around the gap. The sums are
                // made in 64 bits and handed to rtClampRect, so a box near the end of the
                // coordinate range does not wrap.
                c.box = rtClampRect(int64_t(c.box.x1) - gapMargin, int64_t(c.box.y1) - gapMargin,
                                    int64_t(c.box.x2) + gapMargin, int64_t(c.box.y2) + gapMargin);
                // A fixed iteration, whatever the pass's own; the rounds and costs are still the
                // pass's.
                c.iteration = 1;
                c.gapNet = const_cast<cdb::net*>(net);
                c.rounds = p.rounds;
                c.drcCost = p.drcCost;
                c.markerCost = p.markerCost;
                c.guided = true;
                size_t b = 0;
                if (S.gapBatch) {
                    // Both boxes are grown by 5000 a side, so two clips clash when they lie less
                    // than 10000 apart in x and in y. At 8000 apart in x, with overlapping y
                    // ranges, they go to different batches; at exactly 10000 the grown boxes only
                    // touch and they may share one.
                    const cdb::Rect mine = rtClampRect(int64_t(c.box.x1) - 5000, int64_t(c.box.y1) - 5000,
                                                       int64_t(c.box.x2) + 5000, int64_t(c.box.y2) + 5000);
                    for (b = 0; b < gapBatches.size(); ++b) {
                        bool clash = false;
                        for (const TrClip& o : gapBatches[b])
                            if (enOverlap(mine, rtClampRect(int64_t(o.box.x1) - 5000, int64_t(o.box.y1) - 5000,
                                                            int64_t(o.box.x2) + 5000, int64_t(o.box.y2) + 5000))) {
                                clash = true;
                                break;
                            }
                        // Stops at the first batch without a clash. If each one clashes, b ends at
                        // the number of batches and a new one is opened below, as it is for the
                        // very first clip.
                        if (!clash)
                            break;
                    }
                }
                if (b >= gapBatches.size())
                    gapBatches.emplace_back();
                gapBatches[b].push_back(std::move(c));
            }
            std::vector<cdb::Rect> gapAreas;
            std::unordered_set<const cdb::net*> gapNets;
            size_t count = 0;
            int notWritten = 0;
            for (std::vector<TrClip>& batch : gapBatches) {
                count += batch.size();
                // Largest area first, which is also the order of the commits below. The product is
                // made in 64 bits, as the area of a clip can exceed an int.
                std::stable_sort(batch.begin(), batch.end(), [](const TrClip& a, const TrClip& b) {
                    return int64_t(a.box.x2 - a.box.x1) * (a.box.y2 - a.box.y1)
                           > int64_t(b.box.x2 - b.box.x1) * (b.box.y2 - b.box.y1);
                });
                workBatch(batch);
                for (TrClip& c : batch) {
                    trClipCommit(c);
                    if (!c.putBack && !c.skipped && !c.routes.empty()) {
                        gapAreas.push_back(c.box);
                        for (const TrClip::NetRoute& r : c.routes)
                            gapNets.insert(r.net);
                    }
                    notWritten += c.putBack;
                    if (detail)
                        rtMsg("Detail route gap clip %s %d,%d %d,%d (%d by %d): %d routes, %d searches, %.0f nodes a "
                              "search, %.1f s (grid %.1f s, %d nodes)\n",
                              c.gapNet ? c.gapNet->name() : "-", c.box.x1, c.box.y1, c.box.x2, c.box.y2,
                              c.box.x2 - c.box.x1, c.box.y2 - c.box.y1, c.stats.routes, c.stats.searches,
                              c.stats.searches ? double(c.stats.nodes) / c.stats.searches : 0.0, c.seconds,
                              c.gridSeconds, c.gridNodes);
                }
            }
            if (detail)
                rtMsg("Detail route pass %d: %zu gap clips for the opens (%zu batches, %d not written back) in %.1f s\n",
                      k + 1, count, gapBatches.size(), notWritten, enSince(g0));
            // Replaces the count of the check before the gap clips, so the patches, the best count
            // and the next turn's stop rules see the design with them in it.
            violations = passCheck(label + "-gaps", true, gapAreas, gapNets);
        }
        // Area patches.
        if (m_options.useTrEngine
            && std::any_of(m_trMarkers.begin(), m_trMarkers.end(),
                           [](const rtMarker& m) { return m.type == 0 || (m.type == 1 && m.sameNet); })) {
            std::vector<cdb::Rect> areas;
            std::unordered_set<const cdb::net*> nets;
            // Without a patch the design is unchanged, and the last check's count still holds.
            if (trPatchArea(&areas, &nets) >= 1)
                violations = passCheck(label + "-patched", true, areas, nets);
        }
        // Compared only after gap clips and patches, so a pass is judged by what it finally
        // leaves. An equal count is no gain and does not restart the flat count.
        if (violations < best) {
            best = violations;
            bestPass = k + 1;
        }
        rtMsg("Detail route pass %d%s: %zu violations (%d shorts, %d spacing, %d spacing table, %d end of line, %d "
              "minimum area), %zu open nets; %.1f s\n",
              k + 1, p.ripAll && !areaStage ? " (rip-up all)" : "", violations, int(markersOfKind(3)),
              int(markersOfKind(4)), int(markersOfKind(2)), int(markersOfKind(1)), int(markersOfKind(0)),
              m_trNets.size(), enSince(passStart));
        ++passesRun;
    }
    // trFinish hands on the markers and layer use as the last checks left them; a cancelled run
    // goes without this closing check.
    if (m_trCounts[0] > 0 && !cancelled.load())
        trDesignCheck("whole", nullptr, nullptr);
    rtMsg("Detail route: search & repair, %d passes in %.1f s\n", passesRun, enSince(start));
    m_trCounts[2] = passesRun;
    if (const char* boxes = std::getenv("ZEVOZEDAR_TRPASS_BOX"))
        trDescribeBoxes(boxes);
}

// A debugging print: for each box in the text, first the fixed shapes on the two lowest layers,
// told apart as pin or blockage, then the routing objects the view finds there. It changes nothing
// in the design.
void rtDetailRouter::trDescribeBoxes(const char* text) const
{
    const rtTech& tech = *m_tech;
    std::vector<std::pair<int, cdb::Rect>> metal;
    for (const cdb::Rect& b : rtTrParseBoxes(text)) {
        std::printf("Box %d,%d %d,%d:\n", b.x1, b.y1, b.x2, b.y2);
        for (int z = 0; z < 2 && m_fixed && size_t(z) < m_fixed->m_layers.size(); ++z)
            m_fixed->visit(m_fixed->m_layers[size_t(z)], b, [&](const rtFixedShapes::Shape& s) {
                // A shape's parts lie one after another in m_parts and may be on several layers,
                // so those of other layers than z are passed over.
                for (uint32_t k = 0; k < s.numParts; ++k) {
                    const rtFixedShapes::Part& p = m_fixed->m_parts[s.firstPart + k];
                    if (p.layer == z)
                        std::printf("Box cell %s %s z%d %d,%d %d,%d\n", s.net ? "pin" : "blockage",
                                    s.net ? s.net->name() : "-", z, p.rect.x1, p.rect.y1, p.rect.x2, p.rect.y2);
                }
            });
        for (short num : trLayerList(tech)) {
            dbObjList<cdb::dbObj> found;
            m_view->dbGetOverlaps(found, b, num, false, false, false);
            for (cdb::dbObj* obj : found) {
                if (!trRoutingObject(obj, nullptr))
                    continue;
                objMetal(obj, tech, metal);
                // An object can be found by its overall extent while some of its metal lies
                // elsewhere; only the rectangles that overlap the box are printed.
                for (const auto& [z, r] : metal)
                    if (enOverlap(r, b))
                        std::printf("Box %s type %d z%d %d,%d %d,%d\n", obj->getNet()->name(), obj->objType(), z, r.x1,
                                    r.y1, r.x2, r.y2);
            }
            found.clear();
        }
    }
}

// Makes each net's pieces agree with the shapes the view holds now. Objects gone from the view or
// held twice are dropped, and what the engine made and no piece holds becomes one new piece. With
// pieces {a, b} and {b, c}, a view of a, b and d, and d made by the engine, the result is {a, b},
// {} and {d}: an emptied piece stays in the list.
void rtDetailRouter::trPiecesFromView()
{
    // Compared by address only: some of them the engine deleted again.
    const std::unordered_set<const cdb::dbObj*> made(m_trMade.begin(), m_trMade.end());
    // `routing` is what the view holds of the net, `held` what its pieces have kept so far.
    // Inserting into `held` while filtering makes the first holder of an object keep it. Old
    // pointers in the pieces are only looked up by address, as their objects may be gone.
    std::unordered_set<const cdb::dbObj*> routing, held;
    for (NetState& ns : m_nets) {
        if (!ns.net)
            continue;
        routing.clear();
        held.clear();
        if (ns.net->shapes())
            for (const cdb::dbObj* obj : *ns.net->shapes())
                if (trRoutingObject(obj, ns.net))
                    routing.insert(obj);
        // Track assignment's placeholders have no net until their net is
        // flushed; the engine never takes them.
        for (Piece& p : ns.pieces)
            if (!p.taPendingNet)
                std::erase_if(p.objects,
                              [&](const cdb::dbObj* obj) { return !routing.count(obj) || !held.insert(obj).second; });
        Piece written;
        // Walks the view's shapes and not the made list, so each object stored here still exists.
        // The made list only answers whether an address is the engine's.
        if (ns.net->shapes())
            for (cdb::dbObj* obj : *ns.net->shapes())
                if (made.count(obj) && routing.count(obj) && !held.count(obj))
                    written.objects.push_back(obj);
        if (!written.objects.empty())
            ns.pieces.push_back(std::move(written));
    }
    // Kept to here: should the sets want memory that is not there, the
    // engine's guard still has the list.
    m_trMade.clear();
}

// When still armed, brings the pieces in line with the view on the way out, also when an exception
// is passing through. Nothing may leave a destructor, as that would end the program, so a failure
// of the first way is caught and the second one works without the sets.
rtTrEnginePieces::~rtTrEnginePieces()
{
    if (!m_armed)
        return;
    rtDetailRouter& r = m_router;
    try {
        r.trPiecesFromView();
        return;
    } catch (...) {
        // Only memory for the sets fails there; what it did stays, as the
        // same again changes nothing.
    }
    // The same by walks of each net's own shapes, which need no memory: a
    // rare way out, so a net's shapes are walked once for each of its
    // pieces' objects. Dropping a duplicate keeps one rip-up from deleting
    // an object twice.
    std::sort(r.m_trMade.begin(), r.m_trMade.end());
    for (rtDetailRouter::NetState& ns : r.m_nets) {
        if (!ns.net)
            continue;
        const cdb::net* net = ns.net;
        // Compares addresses first and asks trRoutingObject about the shape found in the view, so
        // a pointer to a deleted object is never followed.
        auto inView = [net](const cdb::dbObj* obj) {
            if (net->shapes())
                for (const cdb::dbObj* s : *net->shapes())
                    if (s == obj)
                        return trRoutingObject(s, net);
            return false;
        };
        // Among the objects kept so far: the pieces before piece k whole,
        // piece k's first `kept`.
        auto heldBefore = [&ns](size_t k, size_t kept, const cdb::dbObj* obj) {
            // The bound on q lets a caller pass the number of pieces as k, with kept 0, to ask
            // about all pieces in full.
            for (size_t q = 0; q <= k && q < ns.pieces.size(); ++q) {
                const rtDetailRouter::Piece& p = ns.pieces[q];
                // Pieces still waiting for their net are neither filtered nor searched, as in
                // trPiecesFromView.
                if (p.taPendingNet)
                    continue;
                const auto end = q < k ? p.objects.end() : p.objects.begin() + std::ptrdiff_t(kept);
                if (std::find(p.objects.begin(), end, obj) != end)
                    return true;
            }
            return false;
        };
        for (size_t k = 0; k < ns.pieces.size(); ++k) {
            rtDetailRouter::Piece& p = ns.pieces[k];
            if (p.taPendingNet)
                continue;
            // Packs the kept objects to the front in place. The write position never passes the
            // read position, so no unread entry is lost: {a, x, b} with x gone becomes {a, b, b}
            // and is cut to 2. The slots before `kept` are what heldBefore searches for duplicates
            // in this piece.
            size_t kept = 0;
            for (size_t j = 0; j < p.objects.size(); ++j) {
                cdb::dbObj* obj = p.objects[j];
                if (inView(obj) && !heldBefore(k, kept, obj))
                    p.objects[kept++] = obj;
            }
            // Only ever shrinks, so it asks for no memory.
            p.objects.resize(kept);
        }
        // The engine's objects that no piece holds after the filtering above. The binary search
        // relies on m_trMade having been sorted before this loop.
        auto written = [&](const cdb::dbObj* obj) {
            return trRoutingObject(obj, net) && std::binary_search(r.m_trMade.begin(), r.m_trMade.end(), obj)
                && !heldBefore(ns.pieces.size(), 0, obj);
        };
        // Counted first, so the piece can reserve its exact size and the filling loop does not
        // grow it. The new piece joins the net only after that loop, so both walks find the same
        // objects.
        size_t count = 0;
        if (net->shapes())
            for (const cdb::dbObj* obj : *net->shapes())
                count += written(obj);
        // A net without such objects gets no empty piece.
        if (count == 0)
            continue;
        try {
            rtDetailRouter::Piece piece;
            piece.objects.reserve(count);
            for (cdb::dbObj* obj : *net->shapes())
                if (written(obj))
                    piece.objects.push_back(obj);
            ns.pieces.push_back(std::move(piece));
        } catch (...) {
            // No memory for this piece: the objects stay in the view, with
            // their net, held by none of its pieces.
        }
    }
    // Emptied only after the last net, as `written` searches the list for each of them.
    r.m_trMade.clear();
}

// Hands the engine's result to the router's own state. The pieces come first, then the markers and
// their index, then the summary and the marker statistics.
void rtDetailRouter::trFinish()
{
    // A net ripped up or routed again after the engine deletes what the
    // view holds of it: the engine's own wires, never one it deleted.
    trPiecesFromView();
    // The engine's markers replace the router's, so the index has to be built again right after.
    m_markers = m_trMarkers;
    indexMarkers();
    // The nets' counts as summarise makes them, from the failed-pin
    // counts: a terminal off every pin shape is never listed, and an open
    // net lists none of its terminals.
    summarise();
    rtDetailStats& s = m_stats;
    m_passState.storeCurrent = true;
    s.markerTotal = int(m_markers.size());
    // Zeroed first because the loop below adds to the counts. A marker of a type outside 0 to 4 is
    // in markerTotal but in none of these.
    for (int& c : s.markersByKind)
        c = 0;
    for (const rtMarker& m : m_markers)
        if (m.type >= 0 && m.type <= 4)
            ++s.markersByKind[m.type];
    s.minAreaLeft = s.markersByKind[0];
    // The layers' use as the last whole design check measured it.
    for (size_t z = 0; z < s.layerUse.size(); ++z) {
        // A layer the check's lists do not reach gets 0, so no older figure stays behind.
        rtDetailStats::LayerUse& use = s.layerUse[z];
        use.wireLength = z < m_trLists.layerWire.size() ? m_trLists.layerWire[z] : 0;
        // The casts keep the low 32 bits of the segment count: 4294967301 would be stored as 5.
        use.wireCount = z < m_trLists.layerSegments.size() ? int(uint32_t(uint64_t(m_trLists.layerSegments[z]))) : 0;
    }
}
