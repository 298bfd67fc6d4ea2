// The connection search: destination, attempts, grid choice, acceptance,
// failure classification and the failure record of one connection.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <shared_mutex>

#include "db_Net.h"
#include "rtConnectCall.h"
#include "rtDbRead.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtGrid3D.h"
#include "rtRoute3D.h"
#include "rtRunIndex.h"
#include "rtTech.h"

namespace {

// Connects one terminal to the nearest part of its net. The destination is chosen from the net's
// tree terminals and target shapes, then a loop searches first on the region's grid where one
// applies, possibly once more on that grid with other settings, and last on a grid of the search's
// own. A found path goes to connectCommit, while a failure usually leaves terminals and boxes in
// the net's record. Thread-local variables carry the grid settings into the grid builder and the
// failure codes out to the caller, and the design's read lock may be released while the search
// runs.
double connectNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Manhattan distance, widened to 64 bits before subtracting because the difference of two int
// coordinates can overflow an int.
int64_t connectSpan(const cdb::Point& a, const cdb::Point& b)
{
    return std::llabs(int64_t(a.x) - b.x) + std::llabs(int64_t(a.y) - b.y);
}

// Square of half-width g around the point, clamped to the int range so that a point near the
// coordinate limits cannot wrap round.
cdb::Rect connectGrown(const cdb::Point& p, int64_t g)
{
    auto c = [](int64_t v) {
        return int(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    };
    return cdb::Rect(c(p.x - g), c(p.y - g), c(p.x + g), c(p.y + g));
}

// How much dearer leaving a net's guides is when a guide file gave them.
// The file's guides are the route the design is held to, where the global
// route's own are a hint. At the plain cost a wire outside paid twice its
// length, and where the way inside needed a jog past another net's wire the
// search took a parallel track a gcell or two away: 0.7 % of the wire of a
// 1,000-net design routed from a guide file lay outside it. Three times the
// cost brought that under 0.4 % for about 0.5 % more vias.
constexpr double kFileGuideWeight = 3.0;

} // namespace

int rtDetailRouter::maxPitch() const
{
    int p = 0;
    for (const rtLayer& l : m_tech->m_layers)
        p = std::max(p, l.m_pitch);
    return p;
}

// A layer number outside the technology falls back to the largest pitch, the cautious choice for
// spacing-like distances.
int rtDetailRouter::layerPitch(int layer) const
{
    if (layer < 0 || size_t(layer) >= m_tech->m_layers.size())
        return maxPitch();
    return m_tech->m_layers[size_t(layer)].m_pitch;
}

// Nearest point to p on the box's centre line, kept half the short side away from both ends. For a
// box from (0,0) to (100,20) and p at (150,5), x is limited to the range 10 to 90, giving (90,10).
// A square box gives its centre.
cdb::Point rtDetailRouter::spinePoint(const cdb::Rect& b, const cdb::Point& p)
{
    const int64_t w = int64_t(b.x2) - b.x1, h = int64_t(b.y2) - b.y1;
    if (w > h) {
        int64_t x = std::max<int64_t>(p.x, b.x1 + h / 2);
        x = std::min<int64_t>(x, b.x2 - h / 2);
        return cdb::Point(int(x), int(b.y1 + h / 2));
    }
    if (h > w) {
        int64_t y = std::max<int64_t>(p.y, b.y1 + w / 2);
        y = std::min<int64_t>(y, b.y2 - w / 2);
        return cdb::Point(int(b.x1 + w / 2), int(y));
    }
    return cdb::Point(int(b.x1 + w / 2), int(b.y1 + h / 2));
}

// Linear scan over both lists by Manhattan distance. The comparison is strict and the tree comes
// first, so on a tie a tree terminal beats a target and an earlier entry beats a later one. With
// both lists empty the result is false and the destination is only a placeholder.
bool rtDetailRouter::destination(const Terminal& from, const std::vector<rtTarget>& targets,
                                 const std::vector<Terminal>& tree, Destination& out)
{
    out = Destination();
    out.to.point = cdb::Point(0, 0);
    out.to.layer = 0;
    uint64_t best = std::numeric_limits<uint64_t>::max();
    bool any = false;
    for (const Terminal& t : tree) {
        const uint64_t d = uint64_t(connectSpan(from.point, t.point));
        if (d < best) {
            best = d;
            out.to = t;
            out.toPin = t.index;
            out.toPiece = -1;
            out.toIsTerminal = true;
            any = true;
        }
    }
    for (const rtTarget& t : targets) {
        const cdb::Point p = spinePoint(t.box, from.point);
        const uint64_t d = uint64_t(connectSpan(from.point, p));
        if (d < best) {
            best = d;
            out.to = Terminal();
            out.to.point = p;
            out.to.layer = t.layer;
            out.toPin = t.pin;
            out.toPiece = t.piece;
            out.toIsTerminal = t.flag;
            any = true;
        }
    }
    return any;
}

// Same result structure as the scan, but the run's index names the nearest entry. The position k
// counts in the tree or in the targets depending on inTree, so both lists must be the ones the
// index was synchronised with.
bool rtDetailRouter::destination(const Terminal& from, const rtRunIndex& index, const std::vector<rtTarget>& targets,
                                 const std::vector<Terminal>& tree, Destination& out)
{
    out = Destination();
    out.to.point = cdb::Point(0, 0);
    out.to.layer = 0;
    bool inTree = false;
    size_t k = 0;
    if (!index.nearest(from.point, inTree, k))
        return false;
    if (inTree) {
        const Terminal& t = tree[k];
        out.to = t;
        out.toPin = t.index;
        out.toPiece = -1;
        out.toIsTerminal = true;
        return true;
    }
    const rtTarget& t = targets[k];
    out.to = Terminal();
    out.to.point = spinePoint(t.box, from.point);
    out.to.layer = t.layer;
    out.toPin = t.pin;
    out.toPiece = t.piece;
    out.toIsTerminal = t.flag;
    return true;
}

// Puts the box around the start at the front of failBoxes, followed by the destination's box if
// that is a terminal, while the box spanning both ends goes to the back. Without a destination
// only the start is recorded.
void rtDetailRouter::failureRecord(NetState& net, const Terminal& from, const Destination& d, bool withTo) const
{
    const int64_t P = maxPitch();
    if (withTo) {
        const cdb::Point& a = from.point;
        const cdb::Point& b = d.to.point;
        const cdb::Rect box(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y));
        const cdb::Rect lo = connectGrown(cdb::Point(box.x1, box.y1), 2 * P);
        const cdb::Rect hi = connectGrown(cdb::Point(box.x2, box.y2), 2 * P);
        net.failBoxes.push_back(cdb::Rect(lo.x1, lo.y1, hi.x2, hi.y2));
    }
    net.failedTerminals.push_back(from);
    if (withTo && d.toIsTerminal)
        net.failedTerminals.push_back(d.to);
    net.failBoxes.insert(net.failBoxes.begin(), connectGrown(from.point, 3 * P));
    // Inserting at the second position is valid because the line above has just put the start's
    // box first.
    if (withTo && d.toIsTerminal)
        net.failBoxes.insert(net.failBoxes.begin() + 1, connectGrown(d.to.point, 3 * P));
}

// Returns true once a path is found and handed to connectCommit. False does not always mean a
// recorded failure: a worker that wants a wide job, or a clip job out of reach, returns without
// adding to the failure record.
bool rtDetailRouter::connect(NetState& net, const Terminal& from, std::vector<rtTarget>& targets,
                             const std::vector<Terminal>& tree)
{
    DbRead read;
    ConnectCall c(net, from, targets);
    // The run's index answers for its tree and targets when the call is on
    // the run's own lists.
    if (t_Run && t_Run->index && &t_Run->targets == &targets && &t_Run->tree == &tree
        && t_Run->index->sync(tree, targets))
        c.index = t_Run->index.get();
    const bool any = c.index ? destination(from, *c.index, targets, tree, c.dest)
                             : destination(from, targets, tree, c.dest);
    const Terminal& to = c.dest.to;
    // Reset before the first possible return, so these values describe this connection and not the
    // previous one on the thread.
    t_FailLast = 0;
    t_FailFirst = 0;
    t_FailStop = to.point;
    t_FailStopZ = to.layer;
    // With nothing to reach there is no destination: searching towards the
    // origin would wire the net to it.
    if (!any) {
        failureRecord(net, from, c.dest, false);
        return false;
    }
    c.onClip = t_ClipJob;
    const Options& opt = m_options;
    const int n = int(m_tech->m_layers.size());
    const int64_t span = connectSpan(from.point, to.point);
    // Pitch of the second layer, or of the first if there is only one. It is the unit for judging
    // how long a connection is.
    const int pitch01 = n > 0 ? layerPitch(std::min(n, 2) - 1) : 1;
    const int clipPass = m_clipPass[0];
    const bool fileGuides = m_routeDb && net.dbIndex >= 0 && size_t(net.dbIndex) < m_routeDb->m_nets.size()
        && m_routeDb->m_nets[size_t(net.dbIndex)].fromFile;

    for (;;) {
        if (c.attempt == 1) {
            const Region* R = rg();
            // Three cases give up before the second attempt. The first two are overridden by
            // blockedNoRetry, which lets the wider search run when the first one met blocked table
            // entries; the third applies to clip jobs whose ends lie in a region.
            const bool end = (from.piece >= 0 && opt.searchFlagB && !c.blockedNoRetry && (!R || R->states.empty()))
                || (m_keepTa && m_softWeight > 0 && !c.blockedNoRetry)
                || (c.onClip && (opt.heldCuts || t_TrJob) && clipPass >= 0 && R
                    && regionIndex(net, from.point, to.point) >= 0);
            if (end) {
                failureRecord(net, from, c.dest, true);
                return false;
            }
            if (t_Stats && !t_Wide) {
                // The caller queues the connection again as a wide job.
                net.stopRun = true;
                return false;
            }
        }
        // Only the first attempt looks for a region; the second has -1 here and so builds its own
        // grid.
        c.ri = c.attempt == 0 ? regionIndex(net, from.point, to.point) : -1;
        c.fallback = false;
        c.regionGridKind = 0;
        rtRoute3D::Options o;
        connectOptions(c, o);

        // Outside the clip's reach without a list of the other nets' new
        // routing the search cannot be trusted: the clip repair decides.
        if (c.onClip && c.ri < 0 && !c.othersBuilt) {
            const int code = t_ClipLocal ? 1 : 7;
            if (c.attempt == 0)
                t_FailFirst = code;
            t_FailLast = code;
            if (!t_ClipLocal) {
                // The first request starts the box at a single point, so nothing from an earlier
                // use leaks in. Later requests only enlarge it until it covers both ends of each
                // such connection.
                if (!t_ClipHasNeed)
                    t_ClipNeed = cdb::Rect(from.point.x, from.point.y, from.point.x, from.point.y);
                cdb::Rect& need = t_ClipNeed;
                for (const cdb::Point& p : {from.point, to.point}) {
                    need.x1 = std::min(need.x1, p.x);
                    need.y1 = std::min(need.y1, p.y);
                    need.x2 = std::max(need.x2, p.x);
                    need.y2 = std::max(need.y2, p.y);
                }
                t_ClipHasNeed = true;
                t_ClipRedo = true;
            }
            return false;
        }

        // The grid.
        std::unique_ptr<rtGrid3D> copy;
        const rtGrid3D* regionGridUsed = nullptr;
        if (c.attempt == 0 && c.ri >= 0) {
            Region& R = *rg();
            // The window limits the grid to the search area, and only on the first try; a repeat
            // asks for the grid without it.
            const cdb::Rect* window = opt.windowedGrid && !c.gridAgain && opt.windowFlag ? &o.area : nullptr;
            if (!c.gridAgain) {
                // These two flags are read through thread-local state, so they are set just before
                // the regionGrid call and cleared right after it, which keeps them from affecting
                // other grid requests.
                t_GridSoft = t_FailSoft;
                t_GridSoftFixed = t_FailSoft && opt.softFailFlag;
            } else {
                const bool cj = (t_TrJob || opt.heldCuts) && clipPass >= 0;
                t_GridSoft = (opt.retryPolicy >= 2 || t_FailSoft) ? true : cj;
                t_GridSoftFixed = opt.retryPolicy > 2 ? true : ((t_FailSoft && opt.softFailFlag) ? true : cj);
            }
            copy = regionGrid(c.ri, o.ownAreas, o.costBoxes, window);
            t_GridSoft = false;
            t_GridSoftFixed = false;
            // A returned copy belongs to this call; a null copy means the region's shared grid is
            // searched instead.
            regionGridUsed = copy ? copy.get() : R.searchGrid;
            c.regionGridKind = copy ? 2 : 1;
            o.softField = R.sharedWeight > 0 ? &R.useCounts : nullptr;
            o.softFieldWeight = R.sharedWeight;
            o.markHolder = &R.workspace;
            st().clipCounters.searchesOnRegionGrid += 1;
        } else if (c.attempt == 1 && rg() && regionIndex(net, from.point, to.point) >= 0) {
            // The ends do lie in a region, but the search there has failed, so this attempt is
            // counted as a fallback.
            c.fallback = true;
            st().clipCounters.regionFallbacks += 1;
        }
        if (!o.markHolder)
            o.markHolder = t_Workspace;
        // A region connection whose shared grid is missing searches on a
        // grid of its own.
        if (c.regionGridKind == 1 && !regionGridUsed)
            c.regionGridKind = 0;

        // The search.
        const double t0 = connectNow();
        // A copy, so the changes below hold for this search alone and do not build up over
        // attempts.
        rtRoute3D::Costs costs = opt.costs;
        if (fileGuides)
            costs.outsideGuide *= kFileGuideWeight;
        // Long connections get a stronger heuristic. With a pitch of 200 and searchParamA of 1 the
        // limit is 3000; the larger of the two weights is kept, so a higher configured one is not
        // lowered.
        if (opt.longHeuristic > 1.0 && double(span) >= 15.0 * pitch01 * opt.searchParamA)
            costs.heuristicWeight = std::max(costs.heuristicWeight, opt.longHeuristic);
        if (regionGridUsed) {
            const Region* R = rg();
            o.findTerminals = opt.searchModeA >= 2 || (opt.searchModeA == 1 && R && !R->states.empty());
        } else if (c.pinBoxKept) {
            // Without a region grid, the reserved pin pads near the kept pin box are put ahead of
            // the areas already in the list.
            std::vector<std::pair<int, cdb::Rect>> pads;
            m_pinAccess.reserved(c.pinBox, net.net, pads);
            o.pinAreaList.insert(o.pinAreaList.begin(), pads.begin(), pads.end());
        }
        const char* name = net.net ? net.net->name() : "";
        std::unique_ptr<rtRoute3D> search;
        if (regionGridUsed)
            search = std::make_unique<rtRoute3D>(m_view, *m_tech, *regionGridUsed, name, from.point, from.layer,
                                                 to.point, to.layer, costs, o);
        else
            search = std::make_unique<rtRoute3D>(m_view, *m_tech, name, from.point, from.layer, to.point, to.layer,
                                                 costs, o);
        const double t1 = connectNow();
        rtRoutedPath path;
        bool found;
        // The search object is built while the lock is held; only the route call runs without it.
        if (read.locked && opt.unlockSearch) {
            read.lock->unlock_shared();
            t_DbHeld = false;
            // Taken again also when the search throws: the reader's guard
            // releases the lock on the way out.
            struct Retake {
                std::shared_mutex* lock;
                ~Retake()
                {
                    lock->lock_shared();
                    t_DbHeld = true;
                }
            } retake{read.lock};
            found = search->route(path);
        } else {
            found = search->route(path);
        }
        // The retaking guard has already run at the end of its block, so any wait for the lock is
        // part of this measured time.
        const double t2 = connectNow();
        rtDetailStats& S = st();
        S.searchBlockedEdges[0] += search->m_stackStats[0];
        S.searchBlockedEdges[1] += search->m_stackStats[1];
        const bool limited = search->m_searchFlag != 0;
        if (limited)
            S.searchLimits += 1;

        // Acceptance.
        c.crossed = false;
        // On the first attempt a path can be refused although one was found. It then counts as a
        // failure and the loop goes on to its next try.
        if (found && c.attempt == 0 && search->m_searchDone && opt.attemptFactor > 0) {
            S.clipFirstCounters.crossedRefused += 1;
            found = false;
            c.crossed = true;
        }

        // Failure classification.
        int code = 0;
        if (c.onClip && !found)
            code = c.crossed ? 6 : limited ? (c.ri < 0 ? 4 : 2) : (c.ri < 0 ? 5 : 3);
        if (search->m_blockWanted) {
            S.clipCounters.tableBlockedSearches += 1;
            // Set anew by each search that reports blocked entries. It holds only if the search
            // failed without having retried by itself, and it is what keeps the second attempt
            // open above.
            c.blockedNoRetry = !found && !search->m_retrying;
        }
        if (search->m_retrying)
            S.clipCounters.tableUnblockedRetries += 1;
        connectDiagnose(c, *search, o, found, path, code, t2 - t1);
        if (c.onClip && !found) {
            if (c.attempt == 0)
                t_FailFirst = code;
            t_FailLast = code;
        }

        // Statistics of every search.
        const double t3 = connectNow();
        // The run time starts when the search object is ready and so includes the diagnosis call
        // as well as the search.
        const double setup = t1 - t0, run = t3 - t1;
        const int64_t nodes = int64_t(search->m_expansions);
        S.searchSeconds += setup;
        S.searchRunSeconds += run;
        S.searchNodes += nodes;
        const double p = pitch01;
        const double d = double(span);
        // Length classes double from 15 to 240 pitches. With a pitch of 200, a span of 5000 is 25
        // pitches and falls in class 1.
        const int cls = d < 15 * p ? 0 : d < 30 * p ? 1 : d < 60 * p ? 2 : d < 120 * p ? 3 : d < 240 * p ? 4 : 5;
        S.spanCounts[cls] += 1;
        S.spanSetupSeconds[cls] += setup;
        S.spanSearchSeconds[cls] += run;
        if (regionGridUsed) {
            S.clipCounters.regionSetupSeconds += setup;
            S.clipCounters.regionSearchSeconds += run;
            S.clipCounters.regionNodes += nodes;
            S.clipCounters.regionCostBoxes += int64_t(o.costBoxes.size());
        }
        if (c.fallback)
            S.clipCounters.fallbackSeconds += t3 - t0;

        if (found) {
            if (c.gridAgain)
                S.clipCounters.gridAgainFound += 1;
            if (c.attempt == 1)
                S.retries += 1;
            // Must come before the search is destroyed, because the commit reads the end shapes
            // and the grid from it.
            connectCommit(c, *search, path);
            search.reset();
            // The search was built on this grid, so it is destroyed first and only then does the
            // grid pass to the thread's cache for reuse.
            if (copy)
                t_GridCache.grid = std::move(copy);
            return true;
        }
        if (c.gridAgain) {
            if (nodes < 1000)
                S.clipCounters.gridAgainSmall += 1;
            S.clipCounters.gridAgainNodes += nodes;
        }
        search.reset();
        // The cache keeps the copy; its key stays valid only for the grid it
        // was made for.
        if (copy)
            t_GridCache.grid = std::move(copy);

        // The next attempt.
        const bool wasAgain = c.gridAgain;
        // Decides between repeating on the region grid and going wide. A retryPolicy of 1 or more
        // allows one repeat. Below 1 a repeat needs heldCuts or t_TrJob together with a clip pass
        // of 0 or more; otherwise the wide attempt follows at once.
        if (c.attempt == 0 && c.ri >= 0 && c.onClip) {
            const bool jobs = opt.heldCuts || t_TrJob;
            bool wide;
            if (opt.retryPolicy < 1 && !jobs)
                wide = true;
            else if (opt.retryPolicy < 1 && (clipPass < 0 || c.triedAgain))
                wide = true;
            else if (opt.retryPolicy >= 1 && c.triedAgain)
                wide = true;
            else
                wide = false;
            if (!wide) {
                // Remembering the repeat is what ends the loop: a second failure on the region
                // grid finds triedAgain set and moves on to attempt 1, whose failure returns.
                c.triedAgain = true;
                c.gridAgain = true;
                continue;
            }
            c.attempt = 1;
        } else if (c.attempt == 0) {
            // Outside a clip job's region there is no repeat; the first failure leads straight to
            // the second attempt.
            c.attempt = 1;
        } else {
            failureRecord(net, from, c.dest, true);
            return false;
        }
        // The wide attempt must not count as a repeat, or its result would go into the gridAgain
        // counters.
        if (wasAgain)
            c.gridAgain = false;
    }
}
