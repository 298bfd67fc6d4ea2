// The first detail-routing pass done clip by clip: nets inside one clip in a
// first sweep, nets spanning clips in a second, each over the four clip
// colours; a colour's clips are routed (on threads when asked) in private
// regions and committed one at a time on the calling thread, so the clip on
// the other side of an edge starts from the boundary points its neighbour
// really reached.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "db_CellView.h"
#include "db_Library.h"
#include "db_Net.h"
#include "rtClipFirstPassRecords.h"
#include "rtCommitPath.h"
#include "rtDetailRouter.h"
#include "rtGrid3D.h"
#include "rtMessages.h"
#include "rtRoute3D.h"
#include "rtRouteDB.h"
#include "rtTech.h"
#include "rtUtils.h"

namespace {

// Seconds on the steady clock, which does not jump when the system time is changed; its zero point
// is arbitrary, so the callers below use differences between two readings.
double firstPassNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A numeric switch: unset gives fallback; set, on when it reads as a
// non-zero number (text that does not parse is off).
bool firstPassSwitch(const char* name, bool fallback)
{
    // Reads base 10 and accepts trailing text: "2x" gives 2 and is on, "0x1" stops after the 0 and
    // is off, and a variable set to an empty string parses nothing and is off too, whatever the
    // fallback.
    const char* v = std::getenv(name);
    if (!v)
        return fallback;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    return end != v && n != 0;
}

// a / b rounded down, for b > 0.
int64_t firstPassFloorDiv(int64_t a, int64_t b)
{
    // C++ division truncates toward zero, which is one too high for a negative a that b does not
    // divide. With a = -1 and b = 10, q is 0 and 0 * 10 > -1, so the result is -1; with a = -10, q
    // is -1 and stays.
    const int64_t q = a / b;
    return q * b > a ? q - 1 : q;
}

} // namespace

// Puts back what the pass changes in the router whatever way it ends, a
// throw included: the tick, the grid search's spare keeping, the routing and
// finish flags, and the per-clip point lists with the current sweep.
struct rtDetailRouter::FirstPassRestore {
    // Held by reference, so the guard must not outlive the router it was built on.
    rtDetailRouter& r;
    std::function<void()> tick;
    bool batchMode;
    bool finishFlag;
    bool sparesKept;
    // Copies the state as it stands at construction, so the guard has to be built before the pass
    // changes any of it, the spare keeping included.
    explicit FirstPassRestore(rtDetailRouter& router)
        : r(router), tick(router.m_tick), batchMode(router.m_batchMode), finishFlag(router.m_inClipFirstPass),
          sparesKept(rtGrid3D::sparesKept())
    {
    }
    // Runs on the early return and during unwinding as well as at the normal end. The tick matters
    // most: the one the pass installs refers to local variables of clipFirstPass, so it must not
    // stay in the router.
    ~FirstPassRestore()
    {
        r.m_tick = std::move(tick);
        r.m_batchMode = batchMode;
        r.m_inClipFirstPass = finishFlag;
        r.m_clipPoints.perClip.clear();
        r.m_clipPoints.columns = r.m_clipPoints.rows = 0;
        r.m_clipPoints.sweep = -1;
        rtGrid3D::keepSpares(sparesKept);
        // When the caller was not keeping spares, those gathered during the pass are let go as
        // well; otherwise they would stay allocated after it.
        if (!sparesKept) {
            rtGrid3D::dropSpares();
            rtRoute3D::Workspace::dropSpare();
        }
    }
    FirstPassRestore(const FirstPassRestore&) = delete;
    FirstPassRestore& operator=(const FirstPassRestore&) = delete;
};

// A net with a non-zero entry in routed is left out of the pass. The in-pass nets get 1 at the
// end, but only if the pass was not stopped. Progress is called on the calling thread once for a
// net, when the last clip holding it comes up for commit; returning false stops the pass before
// that clip is committed. Clips not yet committed have no effect on the net states, which is what
// lets a colour be routed on threads.
void rtDetailRouter::clipFirstPass(std::vector<unsigned char>& routed, const std::function<bool(size_t)>& progress)
{
    // 1. Start.
    const double start = firstPassNow();
    // Must come before keepSpares(true), or the guard would record the changed setting as the one
    // to restore. It also covers the early return a few lines down.
    FirstPassRestore restore(*this);
    rtGrid3D::keepSpares(true);
    const Options& opt = m_options;
    const int S = opt.clipSize;
    // Called for its effect: the edge lists it prepares are read on the next lines to get the
    // numbers of clip columns and rows.
    gcellEdges();
    const int C = rtClipCount(int(m_gcellEdges[0].size()), S);
    const int R = rtClipCount(int(m_gcellEdges[1].size()), S);
    // With no clips or no technology the pass ends here, before routed is resized or any net is
    // touched.
    if (C < 1 || R < 1 || !m_tech)
        return;
    ClipPassTables T;
    T.clipSize = S;
    T.columns = C;
    T.rows = R;
    for (const rtLayer& l : m_tech->m_layers)
        T.maxPitch = std::max(T.maxPitch, l.m_pitch);
    const size_t nets = m_nets.size();
    // Grows the vector when it is shorter than the net list but never shrinks it; the flags
    // already there keep their values and new ones start at 0.
    routed.resize(std::max(routed.size(), nets), 0);

    // 2. In-pass nets; their track-assigned pieces are deleted (their
    // crossings are boundary points) or become their routing.
    const bool fromTa = opt.clipFirstFlagC;
    std::vector<uint8_t> inPass(nets, 0);
    for (size_t n = 0; n < nets; ++n) {
        NetState& ns = m_nets[n];
        // Left out are nets already routed, nets without an index into the global route, and nets
        // with fewer than two terminals, which have nothing to connect. Later steps rely on
        // dbIndex being non-negative for a net that is in the pass.
        if (routed[n] || ns.dbIndex < 0 || ns.terminals.size() < 2)
            continue;
        inPass[n] = 1;
        // With the flag on, the track-assigned pieces go and the others are kept in their order,
        // so piece indexes of this net taken earlier no longer hold. With it off, the pieces stay
        // and are handed to taSetNet one by one, and step 14 finishes them.
        if (fromTa) {
            std::vector<Piece> kept;
            for (Piece& pc : ns.pieces) {
                if (!pc.trackAssigned) {
                    kept.push_back(std::move(pc));
                    continue;
                }
                for (cdb::dbObj* obj : pc.objects) {
                    // The placeholder entry is taken out while the pointer is still valid; after
                    // the delete the container would hold the address of an object that is gone.
                    m_placeholders.erase(obj);
                    m_view->dbDeleteObj(obj, true, true);
                }
                // Keeps the net's total equal to what its remaining pieces add up to.
                ns.wireLength -= pc.path.wireLength;
            }
            ns.pieces = std::move(kept);
            ns.taPieceCount = 0;
        } else {
            for (size_t p = 0; p < ns.pieces.size(); ++p)
                if (ns.pieces[p].trackAssigned)
                    taSetNet(ns, int(p), true);
        }
    }

    // 3. Terminal clips: the clip of the terminal's point, or of the nearest
    // pin gnode of the global route (the first of equals in gnode order).
    // The pin gnodes are taken one per gcell, and a terminal inside a pin
    // gcell finds it among the nine around its point, so that a net of many
    // pins is not terminals x gnodes; only a terminal outside every pin
    // gcell scans them.
    T.terminalClips.assign(nets, {});
    // The pin gcells without repeats, in gnode order. pinRank maps a gcell to its index here, so a
    // lower rank means an earlier gnode.
    std::vector<std::pair<int, int>> pinCells;
    std::unordered_map<uint64_t, size_t> pinRank;
    // Packs column and row into one 64-bit key. The casts through uint32_t stop a negative value
    // from sign-extending into the other half: column 2 and row 3 give 0x0000000200000003.
    auto cellKey = [](int col, int row) { return (uint64_t(uint32_t(col)) << 32) | uint32_t(row); };
    // Manhattan distance from a point to a box, 0 inside it or on its edge. For a box of 0..10
    // both ways and the point (13, -2), dx is 3 and dy is 2, giving 5. The 64-bit terms keep the
    // subtractions from overflowing.
    auto boxDistance = [](const cdb::Rect& b, const cdb::Point& p) {
        const int64_t dx = std::max<int64_t>({int64_t(b.x1) - p.x, int64_t(p.x) - b.x2, 0});
        const int64_t dy = std::max<int64_t>({int64_t(b.y1) - p.y, int64_t(p.y) - b.y2, 0});
        return dx + dy;
    };
    for (size_t n = 0; n < nets; ++n) {
        if (!inPass[n])
            continue;
        const NetState& ns = m_nets[n];
        // Null without a global route or when the net's index lies past its end; pinCells then
        // stays empty and the terminals keep the clip of their own point.
        const std::vector<rtGnode>* gnodes = m_routeDb && size_t(ns.dbIndex) < m_routeDb->m_nets.size()
                                                 ? &m_routeDb->m_nets[size_t(ns.dbIndex)].gnodes
                                                 : nullptr;
        pinCells.clear();
        pinRank.clear();
        // emplace refuses a gcell that is already in the map, so the first gnode of a gcell sets
        // its rank and later ones add nothing. Gnodes marked detail are not taken as pins.
        if (gnodes)
            for (const rtGnode& g : *gnodes)
                if ((g.flags & rtGnode::pin) && !(g.flags & rtGnode::detail)
                    && pinRank.emplace(cellKey(g.col, g.row), pinCells.size()).second)
                    pinCells.emplace_back(g.col, g.row);
        const int64_t w = m_routeDb ? m_routeDb->m_gcellW : 0, h = m_routeDb ? m_routeDb->m_gcellH : 0;
        for (const Terminal& t : ns.terminals) {
            std::pair<int, int> clip;
            clipOf(t.point, S, 0, clip.first, clip.second);
            // The list's size stands for "not found", and it is also larger than any real rank, so
            // the comparison below needs no special case for the first hit.
            size_t found = pinCells.size();
            if (!pinCells.empty() && w > 0 && h > 0) {
                // The last column and row may run past their nominal ends.
                const int64_t c0 = std::min<int64_t>(firstPassFloorDiv(int64_t(t.point.x) - m_routeDb->m_originX, w),
                                                     m_routeDb->m_cols - 1);
                const int64_t r0 = std::min<int64_t>(firstPassFloorDiv(int64_t(t.point.y) - m_routeDb->m_originY, h),
                                                     m_routeDb->m_rows - 1);
                // A point on a shared edge is at distance 0 from more than one gcell, so the
                // neighbours are tried too. The lowest rank wins, which is the one the full scan
                // below would pick, since that keeps the first gnode at distance 0.
                for (int64_t r = r0 - 1; r <= r0 + 1; ++r)
                    for (int64_t c = c0 - 1; c <= c0 + 1; ++c) {
                        // Tested in 64 bits before the casts to int, which could otherwise wrap a
                        // far-off index onto a real gcell.
                        if (c < INT32_MIN || c > INT32_MAX || r < INT32_MIN || r > INT32_MAX)
                            continue;
                        const auto it = pinRank.find(cellKey(int(c), int(r)));
                        if (it != pinRank.end() && it->second < found
                            && boxDistance(m_routeDb->gcellBox(int(c), int(r)), t.point) == 0)
                            found = it->second;
                    }
            }
            // Reached by a terminal outside the nearby pin gcells, or when the gcell size is not
            // known. The strict comparison keeps the first of equally near gcells, and with an
            // empty list found stays at the size.
            if (found == pinCells.size()) {
                int64_t best = std::numeric_limits<int64_t>::max();
                for (size_t k = 0; k < pinCells.size(); ++k) {
                    const int64_t d = boxDistance(m_routeDb->gcellBox(pinCells[k].first, pinCells[k].second), t.point);
                    if (d < best) {
                        best = d;
                        found = k;
                    }
                }
            }
            // Integer division turns a gcell index into a clip index: with clips of 8 gcells,
            // column 17 lies in clip column 2. This replaces the clip taken from the terminal's
            // point.
            if (found < pinCells.size())
                clip = {pinCells[found].first / S, pinCells[found].second / S};
            // One entry is added per terminal in the terminals' order, so an index into one list
            // fits the other.
            T.terminalClips[n].push_back(clip);
        }
    }

    // 4. Clip nets: the clips of each net's terminals, of both sides of its
    // points and under its track-assigned pieces.
    const auto& points = m_boundaryPoints.points;
    // One net list per clip, stored row by row: clip (c, r) is at r * C + c, the index that
    // clipIndex computes later.
    T.clipNets.assign(size_t(C) * size_t(R), {});
    T.netPoints.assign(nets, {});
    for (size_t i = 0; i < points.size(); ++i)
        if (points[i].onTrack && points[i].net < nets && inPass[points[i].net])
            T.netPoints[points[i].net].push_back(int(i));
    // Clips off the grid are dropped here, so callers may pass a neighbour that does not exist,
    // such as column -1. Nets are added in rising order, so looking at the last entry is enough to
    // spot a repeat.
    auto addTo = [&](int c, int r, size_t n) {
        if (c < 0 || r < 0 || c >= C || r >= R)
            return;
        std::vector<size_t>& list = T.clipNets[size_t(r) * size_t(C) + size_t(c)];
        if (list.empty() || list.back() != n)
            list.push_back(n);
    };
    for (size_t n = 0; n < nets; ++n) {
        if (!inPass[n])
            continue;
        for (const auto& [c, r] : T.terminalClips[n])
            addTo(c, r, n);
        for (int i : T.netPoints[n]) {
            const BoundaryPoint& p = points[size_t(i)];
            // The edge is a gcell boundary, and the clips before and after it both get the net.
            // With clips of 8 gcells, a vertical edge at 16 and gcell 5 gives clip columns 1 and 2
            // in row 0. A horizontal edge swaps the roles of the two coordinates.
            if (p.vertical) {
                addTo(p.edge / S - 1, p.gcell / S, n);
                addTo(p.edge / S, p.gcell / S, n);
            } else {
                addTo(p.gcell / S, p.edge / S - 1, n);
                addTo(p.gcell / S, p.edge / S, n);
            }
        }
        // A kept track-assigned piece lists its net in every clip between the ends of its first
        // wire, so clips it merely passes through know about it. When those pieces were deleted in
        // step 2, this loop adds nothing.
        for (const Piece& pc : m_nets[n].pieces) {
            if (!pc.trackAssigned || pc.path.wires.empty() || pc.path.wires[0].points.empty())
                continue;
            int c0, r0, c1, r1;
            clipOf(pc.path.wires[0].points.front(), S, 0, c0, r0);
            clipOf(pc.path.wires[0].points.back(), S, 0, c1, r1);
            for (int r = std::min(r0, r1); r <= std::max(r0, r1); ++r)
                for (int c = std::min(c0, c1); c <= std::max(c0, c1); ++c)
                    addTo(c, r, n);
        }
    }
    // How many clips list the net. This decides its sweep, a count of 1 meaning the first, and the
    // share of a net that one routed clip is worth in the progress units.
    T.clipCount.assign(nets, 0);
    for (std::vector<size_t>& list : T.clipNets) {
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
        for (size_t n : list)
            ++T.clipCount[n];
    }
    // A copy to count down at commit, because clipCount itself must stay unchanged: the choice of
    // sweep reads it throughout.
    std::vector<int> remaining = T.clipCount;

    // 5. Point tables.
    registerClipPoints(C, R);
    // Index by boundary point, -1 until a commit fills it in; clipCommit is given this table for
    // every net it commits.
    T.pointPiece.assign(points.size(), -1);
    m_boundaryPoints.pointTouches.assign(points.size(), 0);

    // 6. Mode.
    const bool parallel = opt.clipFirstFlagF && !opt.clipConnectFlag && !opt.clipFirstFlagE && opt.threads >= 2;
    const bool checks = opt.storeCheckMode >= 1 && opt.snapshotChecks;
    // The store starts empty, so that it will hold only what the clips' own checks find, and the
    // index is rebuilt to match the cleared list.
    if (checks) {
        m_markers.clear();
        indexMarkers();
    }
    // In this mode a colour's checks wait in pending and run beside the routing of the next
    // colour, against a design that already holds the whole committed colour.
    const bool deferred = checks && opt.storeCheckMode == 2;

    // 7. Progress tick: the units of the clips routed so far, in nets.
    std::atomic<int64_t> units{0};
    size_t finished = 0;
    // Units are millionths of a net, rounded to whole nets, less the nets already reported through
    // progress and never below 0. A net in three clips gains 333333 for each: one clip rounds to
    // 0, two to 1, and all three, 999999, still to 1. The lambda captures locals by reference and
    // may be called while threads add to units, hence the atomic.
    if (m_flowHook) {
        m_tick = [this, &units, &finished]() {
            const int64_t done = (units.load() + 500000) / 1000000 - int64_t(finished);
            m_flowHook(size_t(std::max<int64_t>(0, done)));
        };
    }

    // The nets of a clip's list that the sweep routes: those in one clip
    // first, then those spanning clips.
    auto routedHere = [&](size_t n, int sweep) { return (T.clipCount[n] == 1) == (sweep == 0); };
    auto clipIndex = [&](const ClipRun& run) { return size_t(run.row) * size_t(C) + size_t(run.col); };
    // The max guards the division; a net that appears in a clip's list has a count of at least 1.
    // Summed over its clips, a net gives about a million units.
    auto clipUnits = [&](const ClipRun& run, int sweep) {
        int64_t u = 0;
        for (size_t n : T.clipNets[clipIndex(run)])
            if (routedHere(n, sweep))
                u += 1000000 / std::max(T.clipCount[n], 1);
        return u;
    };
    auto clipWeight = [&](const ClipRun& run, int sweep) {
        size_t w = 0;
        for (size_t n : T.clipNets[clipIndex(run)])
            w += routedHere(n, sweep) ? 1 : 0;
        return w;
    };

    // 12. A pending run's check in the committed design, and the updates.
    std::vector<double> checkSeconds, checkCpu;
    // The slot is the run's place in pending, and its times go to that element alone, so checks on
    // different threads do not write to the same place. checkSeconds and checkCpu must already
    // have pending's size when this is called.
    auto checkRun = [&](ClipRun& run, size_t slot) {
        if (!run.needsCheck)
            return;
        const double t0 = firstPassNow();
        const double c0 = opt.profile ? rtThreadCpuSeconds() : 0.0;
        std::vector<cdb::net*> checked;
        clipAreaMarkers(run.checkBox, run.checkNets, run.markers, &checked);
        run.checkedNets.assign(checked.begin(), checked.end());
        const double s = firstPassNow() - t0;
        checkSeconds[slot] = s;
        if (opt.profile) {
            checkCpu[slot] = rtThreadCpuSeconds() - c0;
            if (s >= 2.0)
                std::fprintf(stderr, "  [profile] clip first pass: clip %d,%d checked in %.2f s, %zu nets, %zu markers\n",
                             run.col, run.row, s, run.checkNets.size(), run.markers.size());
        }
    };
    // Gathers the updates first and hands them to the store in one call. The list of runs is
    // emptied in any case, so whoever needs its size must read it beforehand.
    auto applyUpdates = [&](std::vector<ClipRun>& runs) {
        std::vector<StoreUpdate> updates;
        for (ClipRun& run : runs)
            if (run.needsCheck)
                updates.push_back(run.takeUpdate());
        runs.clear();
        if (!updates.empty())
            storeReplace(m_markers, updates, storeCell());
    };

    // 8. Sweeps and colours.
    const std::vector<std::pair<int, int>> order = rtClipOrder(C, R);
    std::vector<ClipRun> pending;
    bool stopped = false;
    bool progressOk = true;
    int clipsCommitted = 0;
    size_t netsCommitted = 0;
    int failedPins = 0, failedPointPins = 0, patchedNets = 0;
    double gridSeconds = 0.0, routeSeconds = 0.0, commitSeconds = 0.0;
    // Both switches are read once per process, so changing the environment between two passes has
    // no effect. The first is on when the variable merely exists, even as 0; the second reads its
    // value and is on by default.
    static const bool s_rate = std::getenv("ZEVOZEDAR_DR_FIRSTRATE") != nullptr;
    static const bool s_early = firstPassSwitch("ZEVOZEDAR_DR_FIRSTEARLY", true);
    for (int sweep = 0; sweep < 2 && !stopped; ++sweep) {
        size_t i = 0;
        while (i < order.size() && !stopped) {
            const int colour = rtClipColour(order[i].first, order[i].second);
            // A batch is a single clip on one thread, and on threads the run of clips of the same
            // colour that follow one another in the order. One thread thus sees each clip's
            // commits before it routes the next.
            size_t j = i + 1;
            if (parallel)
                while (j < order.size() && rtClipColour(order[j].first, order[j].second) == colour)
                    ++j;

            // 8.1
            m_clipPoints.sweep = sweep;
            std::vector<ClipRun> runs(j - i);
            for (size_t k = 0; k < runs.size(); ++k) {
                runs[k].col = order[i + k].first;
                runs[k].row = order[i + k].second;
            }
            // Stays on while the clips are routed and checked and goes off before the commits. The
            // guard puts back the caller's value afterwards.
            m_batchMode = true;
            const double routeStart = firstPassNow();
            // 8.2
            prepareViewSearch();
            // 8.3
            checkSeconds.assign(pending.size(), 0.0);
            checkCpu.assign(pending.size(), 0.0);
            if (parallel) {
                std::vector<size_t> byWeight(runs.size()), byChecks(pending.size());
                std::iota(byWeight.begin(), byWeight.end(), 0);
                std::iota(byChecks.begin(), byChecks.end(), 0);
                std::vector<size_t> weight(runs.size());
                for (size_t k = 0; k < runs.size(); ++k)
                    weight[k] = clipWeight(runs[k], sweep);
                // The heaviest clips start first, so that a long one is not left running alone at
                // the end. Equal weights keep the clip order. Only the order of starting changes;
                // runs itself is not reordered, and the commits follow it.
                std::stable_sort(byWeight.begin(), byWeight.end(),
                                 [&](size_t a, size_t b) { return weight[a] > weight[b]; });
                std::stable_sort(byChecks.begin(), byChecks.end(), [&](size_t a, size_t b) {
                    return pending[a].checkNets.size() > pending[b].checkNets.size();
                });
                // Items number the pending checks first and then the clips: with 3 checks and 5
                // clips, item 4 is the second heaviest clip. The old colour's checks and the new
                // colour's routing can overlap because nothing is committed until all of them are
                // done.
                parallelRegions(pending.size() + runs.size(), [&](size_t item) {
                    if (item < byChecks.size()) {
                        checkRun(pending[byChecks[item]], byChecks[item]);
                        return;
                    }
                    ClipRun& run = runs[byWeight[item - byChecks.size()]];
                    clipRoute(run, sweep, T);
                    units.fetch_add(clipUnits(run, sweep));
                    if (opt.profile && run.gridSeconds + run.routeSeconds >= 2.0) {
                        size_t terminals = 0;
                        for (const ClipNet& cn : run.nets)
                            terminals += cn.state.terminals.size();
                        std::fprintf(stderr,
                                     "  [profile] clip first pass: clip %d,%d routed in %.2f s (grid %.2f s; thread "
                                     "CPU %.2f s), %zu nets, %zu pins and points\n",
                                     run.col, run.row, run.gridSeconds + run.routeSeconds, run.gridSeconds,
                                     run.cpuSeconds, run.nets.size(), terminals);
                    }
                });
            } else {
                for (size_t k = 0; k < pending.size(); ++k)
                    checkRun(pending[k], k);
                for (ClipRun& run : runs) {
                    clipRoute(run, sweep, T);
                    units.fetch_add(clipUnits(run, sweep));
                }
            }
            // 8.4
            m_batchMode = false;
            const double routeWall = firstPassNow() - routeStart;
            // Taken now for the profile line, since applyUpdates empties the list.
            const size_t checked = pending.size();
            // 8.5
            applyUpdates(pending);
            // 8.6 Commits in clip order.
            const double commitStart = firstPassNow();
            std::vector<StoreUpdate> updates;
            // A clip of the colour checked on the threads did not see the
            // routing of the colour's clips before it, which one thread
            // commits first: where one of them reaches its check (its box,
            // or a net it checked), its check is done again here, against
            // the design as committed so far, as one thread does it.
            const bool recheck = parallel && opt.storeCheckMode == 1;
            std::vector<cdb::Rect> doneBoxes;
            std::unordered_set<const cdb::net*> doneNets;
            // The boxes count as meeting even when they only share an edge. The nets are compared
            // as well, because a net checked here may have been changed by a clip whose box lies
            // elsewhere.
            auto sawEarlier = [&](const ClipRun& run) {
                for (const cdb::Rect& b : doneBoxes)
                    if (b.x1 <= run.checkBox.x2 && run.checkBox.x1 <= b.x2 && b.y1 <= run.checkBox.y2
                        && run.checkBox.y1 <= b.y2)
                        return true;
                return std::any_of(run.checkedNets.begin(), run.checkedNets.end(),
                                   [&](const cdb::net* n) { return doneNets.count(n) > 0; });
            };
            for (ClipRun& run : runs) {
                if (recheck && run.needsCheck && !run.nets.empty()) {
                    if (sawEarlier(run))
                        clipRunCheck(run);
                    // Recorded after the run's own test, otherwise each run would find its own box
                    // and be checked again every time.
                    doneBoxes.push_back(run.checkBox);
                    for (const ClipNet& cn : run.nets)
                        doneNets.insert(cn.state.net);
                }
                // A net is finished when its last clip comes up: one in three clips counts 3, 2,
                // 1, 0. The decrement stands before the test of progressOk, so the count goes down
                // even after a refusal, while progress is not called again.
                for (size_t n : T.clipNets[clipIndex(run)]) {
                    if (!routedHere(n, sweep) || --remaining[n] != 0 || !progressOk)
                        continue;
                    ++finished;
                    if (!progress(n))
                        progressOk = false;
                }
                // Leaves before this clip's nets are committed. Updates collected from the clips
                // before it are still applied below.
                if (!progressOk) {
                    stopped = true;
                    break;
                }
                if (!run.nets.empty()) {
                    const double t0 = firstPassNow();
                    failedPins += run.failedPins;
                    failedPointPins += run.failedPointPins;
                    patchedNets += run.patchedNets;
                    gridSeconds += run.gridSeconds;
                    routeSeconds += run.routeSeconds;
                    for (ClipNet& cn : run.nets)
                        clipCommit(cn, T.pointPiece);
                    ++clipsCommitted;
                    netsCommitted += run.nets.size();
                    commitSeconds += firstPassNow() - t0;
                }
                // Taken after the commit, and after any repeated check above, so the store
                // receives the final result for this clip.
                if (opt.storeCheckMode == 1 && run.needsCheck)
                    updates.push_back(run.takeUpdate());
            }
            const double commitWall = firstPassNow() - commitStart;
            // 8.7
            if (deferred) {
                // The runs move whole to the next round; from here on they are read through
                // pending, as the profile block does.
                pending = std::move(runs);
            } else if (!updates.empty()) {
                storeReplace(m_markers, updates, storeCell());
            }
            // 8.8 The end of a colour.
            if (!stopped && (j == order.size() || rtClipColour(order[j].first, order[j].second) != colour)) {
                if (s_rate)
                    rtMsg("FIRSTRATE sweep %d colour %d: %zu nets committed, %zu markers, %.4f a net\n", sweep,
                          colour, finished, m_markers.size(),
                          finished ? double(m_markers.size()) / double(finished) : 0.0);
                // With a limit of 0.5 and 1000 nets the pass stops at 501 markers, not at 500.
                // When checks are deferred, the runs still in pending are not in the count yet, so
                // the decision trails the routing by one batch.
                if (s_early && opt.firstPassMarkerLimit > 0 && checks && nets > 0 &&
                    double(m_markers.size()) > opt.firstPassMarkerLimit * double(nets)) {
                    rtMsg("Clip first pass: %zu markers for %zu nets after sweep %d colour %d, over the first "
                          "pass's limit: stopped there\n",
                          m_markers.size(), nets, sweep, colour);
                    m_passState.firstPassStopped = true;
                    // Ends both loops and also keeps the later steps from marking nets as routed
                    // or the marker store as current.
                    stopped = true;
                }
            }
            // 8.9
            if (opt.profile && parallel) {
                // The four step slots are, in order, grids, searches, patches and the rest, as the
                // message below prints them.
                double wall[4] = {}, cpu[4] = {}, clipSec = 0.0, clipCpu = 0.0, slowClip = 0.0;
                const std::vector<ClipRun>& done = deferred ? pending : runs;
                for (const ClipRun& run : done) {
                    for (int s = 0; s < 4; ++s) {
                        wall[s] += run.stepWall[s];
                        cpu[s] += run.stepCpu[s];
                    }
                    clipSec += run.gridSeconds + run.routeSeconds;
                    clipCpu += run.cpuSeconds;
                    slowClip = std::max(slowClip, run.gridSeconds + run.routeSeconds);
                }
                double checkSec = 0.0, checkCpuSum = 0.0, slowCheck = 0.0;
                for (size_t k = 0; k < checkSeconds.size(); ++k) {
                    checkSec += checkSeconds[k];
                    checkCpuSum += checkCpu[k];
                    slowCheck = std::max(slowCheck, checkSeconds[k]);
                }
                rtMsg("  [profile] clip first pass sweep %d colour %d steps (thread-s, CPU): grids %.1f, %.1f; "
                      "searches %.1f, %.1f; patches %.1f, %.1f; the rest %.1f, %.1f\n",
                      sweep, colour, wall[0], cpu[0], wall[1], cpu[1], wall[2], cpu[2], wall[3], cpu[3]);
                // Divided by the wall time this gives the mean number of busy threads: 30
                // thread-seconds in 10 seconds is 3.0.
                const double threadSec = clipSec + checkSec;
                rtMsg("  [profile] clip first pass sweep %d colour %d: %zu clips routed and %zu checked %.2f s (%.1f + "
                      "%.1f thread-s, %.1f threads; thread CPU %.1f + %.1f s, %.0f%% of it; slowest %.2f and %.2f s), "
                      "committed %.2f s\n",
                      sweep, colour, done.size(), checked, routeWall, clipSec, checkSec,
                      routeWall > 0 ? threadSec / routeWall : 0.0, clipCpu, checkCpuSum,
                      threadSec > 0 ? 100.0 * (clipCpu + checkCpuSum) / threadSec : 0.0, slowClip, slowCheck,
                      commitWall);
            }
            // 8.10
            i = j;
        }
    }

    // 9. The last colour's checks.
    if (!pending.empty()) {
        // The last batch has no following colour to run beside, so its deferred checks are done
        // here, after the view search is prepared again for the commits made since.
        const double t0 = firstPassNow();
        prepareViewSearch();
        checkSeconds.assign(pending.size(), 0.0);
        checkCpu.assign(pending.size(), 0.0);
        if (parallel)
            parallelFor(pending.size(), [&](size_t k) { checkRun(pending[k], k); });
        else
            for (size_t k = 0; k < pending.size(); ++k)
                checkRun(pending[k], k);
        const size_t count = pending.size();
        applyUpdates(pending);
        if (opt.profile)
            rtMsg("  [profile] clip first pass, the last colour's %zu clips checked %.2f s\n", count,
                  firstPassNow() - t0);
    }
    profileMark("clip first pass, the clips routed and committed");

    // 10. Boundary-point counts; the per-clip lists go.
    int bothSides = 0, oneSide = 0, noSide = 0;
    // Moved into a local because the debug dumps further down still need the counts after the
    // member has been emptied.
    std::vector<int> touches = std::move(m_boundaryPoints.pointTouches);
    m_boundaryPoints.pointTouches.clear();
    for (size_t k = 0; k < points.size() && k < touches.size(); ++k) {
        if (!points[k].onTrack)
            continue;
        (touches[k] >= 2 ? bothSides : touches[k] == 1 ? oneSide : noSide) += 1;
    }
    m_clipPoints.perClip.clear();
    m_clipPoints.sweep = -1;
    m_stats.bpCounters.bpReachedBoth = bothSides;
    m_stats.bpCounters.bpReachedOne = oneSide;
    m_stats.bpCounters.bpReachedNone = noSide;

    // 13. Pieces of other nets that soft joins crossed.
    if (!softVictims.empty()) {
        // A set makes the test for each object quick. It is only compared by address, and
        // softVictims is emptied so that the same objects are not handled twice.
        std::unordered_set<const cdb::dbObj*> victims(softVictims.begin(), softVictims.end());
        softVictims.clear();
        // The indexes are collected for a whole net before ripupPieces is called, since removing
        // pieces during the scan would shift them. The break lists a piece once, however many of
        // its objects were crossed.
        for (NetState& ns : m_nets) {
            std::vector<int> hit;
            for (size_t p = 0; p < ns.pieces.size(); ++p)
                for (const cdb::dbObj* obj : ns.pieces[p].objects)
                    if (victims.count(obj)) {
                        hit.push_back(int(p));
                        break;
                    }
            if (hit.empty())
                continue;
            m_stats.clipFirstCounters.othersRippedUp += int(hit.size());
            ripupPieces(ns, hit);
        }
    }
    profileMark("clip first pass, boundary point counts and soft victims");

    // 14. Each in-pass net finished once.
    const bool debug = std::getenv("ZEVOZEDAR_DR_CLIPDEBUG") != nullptr;
    const bool merge = opt.clipFirstFlagA;
    // One join can make another possible, so it repeats until a round joins nothing, four rounds
    // at most. With merging off the loop does not run and the result is 0. The changed list is
    // passed only by the threaded path, which must redo those pieces' design objects later.
    auto mergeNet = [&](NetState& ns, std::vector<unsigned char>* changed) {
        int joins = 0;
        for (int k = 0; k < 4 && merge; ++k) {
            const int j = mergeJoints(ns, changed);
            joins += j;
            if (j == 0)
                break;
        }
        return joins;
    };
    const char* finishLabel = nullptr;
    // The threaded way is open only when step 2 deleted the track-assigned pieces, as it has no
    // taFinish step. Debugging forces the other way, where the dumps come out in net order.
    if (fromTa && opt.threads >= 2 && !debug) {
        std::vector<size_t> list;
        for (size_t n = 0; n < nets; ++n)
            if (inPass[n])
                list.push_back(n);
        // One slot per net, so each worker writes only its own results and no lock is needed for
        // them.
        std::vector<std::vector<unsigned char>> changed(list.size());
        std::vector<int> joins(list.size(), 0);
        parallelFor(list.size(), [&](size_t k) {
            NetState& ns = m_nets[list[k]];
            ns.taPieceCount = 0;
            joinTouching(ns);
            joins[k] = mergeNet(ns, &changed[k]);
            netFailures(ns);
        });
        profileMark("clip first pass, each net finished on the threads");
        // The design and the shared counters are changed here on one thread, after the workers
        // have finished. For a changed piece the old objects are deleted and the list cleared
        // before rtCommitPath fills it with the new ones.
        for (size_t k = 0; k < list.size(); ++k) {
            NetState& ns = m_nets[list[k]];
            m_stats.clipFirstCounters.endToEndJoins += joins[k];
            for (size_t p = 0; p < ns.pieces.size() && p < changed[k].size(); ++p) {
                if (!changed[k][p])
                    continue;
                Piece& pc = ns.pieces[p];
                for (cdb::dbObj* obj : pc.objects)
                    m_view->dbDeleteObj(obj, true, true);
                pc.objects.clear();
                rtCommitPath(m_view, *m_tech, pc.path, ns.net, &pc.objects);
            }
            // After a stop the flags keep their old values, so the caller does not take an
            // incomplete net for a routed one.
            if (!stopped)
                routed[list[k]] = 1;
        }
        finishLabel = "clip first pass, merged pieces committed (one thread)";
    } else {
        int dumped = 0;
        for (size_t n = 0; n < nets; ++n) {
            if (!inPass[n])
                continue;
            NetState& ns = m_nets[n];
            ns.taPieceCount = 0;
            if (std::any_of(ns.pieces.begin(), ns.pieces.end(), [](const Piece& pc) { return pc.trackAssigned; })) {
                // Raised just around taFinish, which works on the track-assigned pieces kept in
                // step 2; should it throw, the guard puts the flag back.
                m_inClipFirstPass = true;
                taFinish(ns);
                m_inClipFirstPass = false;
            }
            joinTouching(ns);
            m_stats.clipFirstCounters.endToEndJoins += mergeNet(ns, nullptr);
            netFailures(ns);
            if (debug)
                clipDebugNet(ns, touches, dumped);
            if (!stopped)
                routed[n] = 1;
        }
        finishLabel = "clip first pass, each net finished (one thread)";
    }

    // 15. Debug dumps.
    if (debug)
        clipDebugTotals(inPass);
    if (std::getenv("ZEVOZEDAR_DR_CLIPFAILS"))
        clipFailStats(inPass, touches);
    profileMark(finishLabel);

    // 16. Store finish.
    if (checks && !stopped) {
        // The markers were replaced clip by clip, so the index is rebuilt before the store is
        // declared current. A stopped pass skips this, because its markers do not cover all the
        // clips.
        indexMarkers();
        m_passState.storeCurrent = m_passState.markersFromClips = true;
        rtNote("  the clips' workers' checks (clipFirstCheck): %zu markers\n", m_markers.size());
        if (std::getenv("ZEVOZEDAR_DR_MARKERCOMPARE"))
            firstPassCompare(inPass);
    }

    // 17. Summary.
    int failedNets = 0, failedNetPins = 0;
    // Counted from the finished nets, after joining and merging, so it can differ from failedPins,
    // which adds up what the clips reported while routing.
    for (size_t n = 0; n < nets; ++n)
        if (inPass[n] && m_nets[n].failedPins > 0) {
            ++failedNets;
            failedNetPins += m_nets[n].failedPins;
        }
    const auto& cf = m_stats.clipFirstCounters;
    // The fifth tally is a time in microseconds, the others are counts: 2500000 is printed as 2.5
    // s.
    if (opt.clipFirstFlagE)
        rtNote("  negotiation in the clips: %d rounds, %d nets routed again in them, %d after them blocking, %d still "
               "clashing; finding the clashes %.1f s\n",
               int(m_clipClashTallies[0]), int(m_clipClashTallies[1]), int(m_clipClashTallies[2]),
               int(m_clipClashTallies[3]), double(m_clipClashTallies[4]) * 1e-6);
    if (merge)
        rtNote("  pieces' wires joined into one end to end (bpMerge): %d\n", cf.endToEndJoins);
    if (opt.clipFirstFlagD)
        rtNote("  minimum area patched in the clips' workers (clipFirstPatch): %d of %zu nets' views\n", patchedNets,
               netsCommitted);
    // The grid and routing times are sums over the clips, so with threads they can exceed the
    // total at the end of the line, which is wall time.
    rtNote("Clip first pass (clips of %dx%d gcells): %d clips, %zu nets routed in them, %d pins failed in them (%d of "
           "them boundary points), %d segments not joined (%d other clips' pieces, %d of them joined after from "
           "pins), %d soft joins (%d pieces of others ripped up), %d parts joined where they touch; boundary points "
           "reached from both sides %d, one %d, none %d; then %d nets with %d pins failed; grids and shapes %.1f s, "
           "routing %.1f s, commit %.1f s; %.1f s\n",
           S, S, clipsCommitted, netsCommitted, failedPins, failedPointPins, cf.segmentsNotJoined, cf.stubsNotJoined,
           cf.stubsJoinedFromPins, cf.softJoins, cf.othersRippedUp, cf.touchJoins, bothSides, oneSide, noSide,
           failedNets, failedNetPins, gridSeconds, routeSeconds, commitSeconds, firstPassNow() - start);

    // 18. Clip-edge markers.
    if (const char* v = std::getenv("ZEVOZEDAR_DR_CLIPSHORTS"))
        clipEdgeReport(std::atoi(v), inPass, routed);
    // 19. The guard puts the tick, the flags, the lists and the spare keeping
    // back.
}
