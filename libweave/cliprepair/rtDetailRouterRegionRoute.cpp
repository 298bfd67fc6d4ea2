// The routing steps of a clip job's region work: the first routing (plain,
// or the route-and-check queue with its soft boxes and requeue rules), the
// failed-net retries, the neighbour rounds, the soft clash rounds, the final
// clash pass and the worker's own check and repair loop.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <limits>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "rtCheckSnapshot.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtGrid3D.h"
#include "rtRectPredicates.h"
#include "rtRegionWork.h"
#include "rtTech.h"
#include "rtUtils.h"

namespace {

using Router = rtDetailRouter;

// Routes the nets of one clip job in steps that share one rtRegionWork, which carries the job, the
// region, the route counts and the search budget. The steps rip up what listed nets gained,
// reconnect them and look again for clashes or markers; several feed their findings back as soft
// boxes that weigh on later searches. Which steps do anything depends on their opening tests: the
// retries and neighbour rounds, for example, leave at once when a route limit or soft rounds are
// set. The round loops stop between rounds once the budget is spent or a redo is flagged.
cdb::Rect rrGrown(const cdb::Rect& r, int64_t d)
{
    return rtClampRect(int64_t(r.x1) - d, int64_t(r.y1) - d, int64_t(r.x2) + d, int64_t(r.y2) + d);
}

int64_t rrMicrosSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
}

// Guards a marker's layer before it is used as an index. The sign is tested first, because a
// negative layer would turn into a huge size_t.
bool rrValidLayer(const Router& r, int layer)
{
    return layer >= 0 && size_t(layer) < r.m_tech->m_layers.size();
}

// The weight of a marker's cost box: the option over the soft-pad cost.
double rrBoxWeight(const Router& r, double option)
{
    const double pad = r.m_options.costs.softPad;
    // A weight of 0 turns marker boxes off, since callers add them only for weights above 0. An
    // option of 300 over a pad of 100 gives 3.
    return pad > 0 ? option / pad : 0.0;
}

// Rips up every listed job net, then reconnects them in order.
void rrRipAndReconnect(rtRegionWork& w, const std::vector<size_t>& list)
{
    // All listed nets come out before the first goes back in, so an early one need not avoid metal
    // that is about to vanish. The list's order is the routing order, so earlier nets get first
    // choice of the room.
    for (size_t i : list)
        w.r.regionRipNew(i);
    for (size_t i : list)
        w.reconnect(i);
}

// Positions come out ascending, and a held net is left out even when it has failed pins.
std::vector<size_t> rrFailedNets(rtRegionWork& w)
{
    std::vector<size_t> out;
    for (size_t i = 0; i < w.count; ++i)
        if (!w.held(i) && w.state(i).failedPins > 0)
            out.push_back(i);
    return out;
}

// Whether job net j has a flagged old shape on the layer overlapping the box.
bool rrFlaggedOld(const Router::Region& R, size_t j, int layer, const cdb::Rect& box)
{
    if (j >= R.baseShapes.size())
        return false;
    for (const rtGridShapes::Metal& m : R.baseShapes[j].metal)
        if (m.flag && m.layer == layer && rtOverlapsOpen(m.box, box))
            return true;
    return false;
}

// The queue's order: the nets not held, in job order, or sorted by how
// crowded their points are.
std::vector<size_t> rrQueueOrder(rtRegionWork& w)
{
    std::vector<size_t> order;
    for (size_t i = 0; i < w.count; ++i)
        if (!w.held(i))
            order.push_back(i);
    const Router& r = w.r;
    if (!(w.tr && r.m_options.clipFlagD && (t_TrJob || w.early)))
        return order;
    std::vector<std::vector<cdb::Point>> points(w.count);
    for (size_t i : order) {
        const Router::NetState& ns = w.state(i);
        for (const Router::Terminal& t : ns.terminals) {
            // The first access point stands for the terminal, or the terminal's own point when it
            // has none. Terminal points outside the zone are dropped, while junctions are taken as
            // they are.
            const cdb::Point p = t.access.empty() ? t.point : cdb::Point(t.access[0].x, t.access[0].y);
            if (rtHolds(w.R.zone, p.x, p.y))
                points[i].push_back(p);
        }
        for (const Router::Junction& j : w.R.junctions[i])
            points[i].emplace_back(j.point.x, j.point.y);
    }
    // Ties in the ordering are broken by net index, so each job position is mapped to the index it
    // stands for.
    std::vector<size_t> index;
    for (size_t i = 0; i < w.count; ++i)
        index.push_back(w.job.nets[i]);
    return rtQueueCrowdingOrder(order, points, index);
}

} // namespace

// Callers ask between routes or rounds, so the count may already be well past the budget when it
// is noticed. Once overBudget is set it stays set, which also keeps the stop from being tallied
// twice. With a base of 1000 and a budget of 500, a step count of 1500 still passes and 1501
// stops.
bool rtRegionWork::budgetOk()
{
    if (!budgetOn)
        return !job.overBudget;
    if (!job.overBudget && r.st().searchNodes - stepsBase > budget) {
        job.overBudget = true;
        Router::tallyAdd(r.m_clipTallies.counts[Router::clipBudgetStops], 1);
    }
    return !job.overBudget;
}

// Counts the connection under the current phase, then routes and trims. Trimming takes the same
// junctions and has to come second, as it works on the reconnected state.
void rtRegionWork::reconnect(size_t i)
{
    ++job.phaseConnections[phase];
    r.regionReconnect(state(i), R.junctions[i]);
    r.trimCutEnds(state(i), R.junctions[i]);
}

// Search steps are booked to a phase when it is left: entering at 1000 and leaving at 1600 adds
// 600 to the old phase, and 1600 becomes the start of the next. Steps after the last call stay
// unbooked until another call.
void rtRegionWork::enterPhase(int p)
{
    const int64_t now = r.st().searchNodes;
    job.phaseSearchSteps[phase] += now - phaseSteps0;
    phaseSteps0 = now;
    phase = p;
}

// Scales the soft boxes by one ratio and, with a floor above 0, drops those that fell below it. At
// ratio 0.5 and a floor of 0.02 of the starting weight, a box survives five calls (0.031) and goes
// at the sixth (0.016).
void rtRegionWork::decaySoftBoxes(double floor)
{
    const double decay = r.m_options.clipRatio;
    for (rtRoute3D::CostBox& b : R.softBoxes)
        b.weight *= decay;
    if (floor > 0)
        R.softBoxes.erase(std::remove_if(R.softBoxes.begin(), R.softBoxes.end(),
                                         [&](const rtRoute3D::CostBox& b) { return b.weight < floor; }),
                          R.softBoxes.end());
}

// Puts the least crowded nets first. Crowding is the number of pooled points, the net's own among
// them, that lie in the box around its points; ties go to the smaller box, then the lower net
// index, then the lower position. Both points and netIndex are read by job position, not by place
// in the positions list.
std::vector<size_t> rtQueueCrowdingOrder(const std::vector<size_t>& positions,
                                         const std::vector<std::vector<cdb::Point>>& points,
                                         const std::vector<size_t>& netIndex)
{
    std::vector<cdb::Point> pool;
    for (size_t i : positions)
        pool.insert(pool.end(), points[i].begin(), points[i].end());
    std::vector<std::tuple<int64_t, int64_t, size_t, size_t>> keys;
    for (size_t i : positions) {
        // A net without points keeps 99999 and so sorts behind nets with fewer points than that in
        // their boxes.
        int64_t crowding = 99999, spread = 0;
        if (!points[i].empty()) {
            cdb::Rect b(points[i][0].x, points[i][0].y, points[i][0].x, points[i][0].y);
            for (const cdb::Point& p : points[i])
                b = cdb::Rect(std::min(b.x1, p.x), std::min(b.y1, p.y), std::max(b.x2, p.x), std::max(b.y2, p.y));
            crowding = 0;
            for (const cdb::Point& p : pool)
                crowding += rtHolds(b, p.x, p.y);
            // Taken in 64 bits, since the product of two int sides can exceed int.
            spread = (int64_t(b.x2) - b.x1) * (int64_t(b.y2) - b.y1);
        }
        keys.emplace_back(crowding, spread, netIndex[i], i);
    }
    std::sort(keys.begin(), keys.end());
    std::vector<size_t> order;
    for (const auto& k : keys)
        order.push_back(std::get<3>(k));
    return order;
}

// Splits the job nets of the markers into those to route again and those only to check, each list
// free of duplicates. A net whose count has reached the route limit is never added to again, which
// is what lets the queue run dry.
void rtQueueRequeue(const rtRequeueRules& rules, const std::vector<int>& routeCount, const std::vector<uint8_t>& held,
                    const std::vector<rtRequeueMarker>& markers, std::vector<size_t>& again,
                    std::vector<size_t>& checks)
{
    again.clear();
    checks.clear();
    auto add = [](std::vector<size_t>& v, size_t i) {
        if (std::find(v.begin(), v.end(), i) == v.end())
            v.push_back(i);
    };
    const size_t n = rules.n;
    const int R = rules.routes;
    auto below = [&](size_t j) { return routeCount[j] < R; };
    std::vector<size_t> unlisted;
    for (const rtRequeueMarker& m : markers) {
        if (!rules.tr || !rules.recheckOthers) {
            // With ownFirst or tr, n alone goes again for as long as it has routes left, and the
            // marker's other nets follow only once n has used up its own. With neither, the
            // marker's job nets that have routes left all go.
            for (size_t j : m.jobNets)
                if (below(j) && (j == n || !(rules.ownFirst || rules.tr) || !below(n)))
                    add(again, j);
            continue;
        }
        const bool others = std::any_of(m.jobNets.begin(), m.jobNets.end(), [&](size_t j) { return j != n; });
        auto candidate = [&](size_t k) {
            const size_t j = m.jobNets[k];
            // The flags run parallel to jobNets, so they are read by k and not by net. A flag
            // rules out another net but not n itself.
            return !held[j] && below(j) && (j == n || !m.flagged[k]);
        };
        std::vector<size_t> listed;
        // Nets other than n are preferred. With n = 2 and marker nets 2 and 5, net 5 goes again
        // and 2 is checked. If 5 is held, flagged or out of routes, the fallback below picks 2,
        // provided it is free to go, and 5 is checked.
        for (size_t k = 0; k < m.jobNets.size(); ++k)
            if (candidate(k) && (others ? m.jobNets[k] != n : m.jobNets[k] == n))
                listed.push_back(m.jobNets[k]);
        if (listed.empty())
            for (size_t k = 0; k < m.jobNets.size(); ++k)
                if (candidate(k))
                    listed.push_back(m.jobNets[k]);
        for (size_t j : listed)
            add(again, j);
        for (size_t j : m.jobNets)
            if (std::find(listed.begin(), listed.end(), j) == listed.end())
                add(unlisted, j);
    }
    // A check may send nets to be routed again but never to another check:
    // two nets out of routes would check each other for ever.
    if (rules.checkOnly)
        return;
    // A net passed over for one marker may be listed for another. Routing it again brings its own
    // check, so the separate one is dropped.
    for (size_t j : unlisted)
        if (std::find(again.begin(), again.end(), j) == again.end())
            checks.push_back(j);
}

// Returns job positions, not m_nets indices, each once and in the order the marker names its nets.
// Nets outside the job are dropped, so a marker between foreign nets gives an empty list.
std::vector<size_t> rtMarkerJobNets(const Router& r, const Router::ClipJob& job, const rtMarker& m)
{
    std::vector<size_t> out;
    for (const cdb::net* net : m.nets) {
        if (!net)
            continue;
        for (size_t i = 0; i < job.nets.size(); ++i)
            if (job.nets[i] < r.m_nets.size() && r.m_nets[job.nets[i]].net == net
                && std::find(out.begin(), out.end(), i) == out.end())
                out.push_back(i);
    }
    return out;
}

void rtRegionFirstRouting(rtRegionWork& w)
{
    // One pass in job order, with no check in between; a redo request takes effect before the next
    // net.
    for (size_t i = 0; i < w.count && !t_ClipRedo; ++i) {
        if (w.held(i))
            continue;
        ++w.job.firstRoutes;
        w.reconnect(i);
    }
}

void rtRegionQueue(rtRegionWork& w)
{
    Router& r = w.r;
    Router::ClipJob& job = w.job;
    Router::Region& R = w.R;
    const rtDetailRouterOptions& o = r.m_options;
    const int Rr = w.routes;
    w.queueRan = true;

    // 1. The snapshot every check starts from.
    rtCheckSnapshot snapshot;
    {
        const auto t0 = std::chrono::steady_clock::now();
        r.clipNetSnapshot(job, snapshot);
        Router::tallyAdd(r.m_clipTallies.counts[Router::clipQueueCheckMicros], rrMicrosSince(t0));
    }

    // 2. and 3. The entries: (job net, route number; -1 checks only).
    std::deque<std::pair<size_t, int>> entries;
    // The number must equal the net's routeCount when its turn comes, or the entry is dropped.
    for (size_t i : rrQueueOrder(w))
        entries.emplace_back(i, 0);
    std::vector<uint8_t> routedBefore(w.count, 0), ownerRemoved(w.count, 0);

    // 4. The marker boxes' weight.
    const double w0 = rrBoxWeight(r, w.tr ? ((t_TrJob || w.early) ? o.regionCost : o.regionCostB) : o.clipCostA);
    // In tr mode a box that has decayed below 2% of the starting weight is removed; otherwise the
    // floor of 0 keeps them all.
    const double floor = w.tr && w0 > 0 ? 0.02 * w0 : 0.0;
    int64_t maxSpacing = 0;
    for (const rtLayer& l : r.m_tech->m_layers)
        maxSpacing = std::max<int64_t>(maxSpacing, l.maxSpacing());
    const cdb::Rect near = rrGrown(R.zone, maxSpacing);
    const bool early = t_TrJob || w.early;
    int64_t routesDone = 0, markersSeen = 0, firstMarkers = 0, requeued = 0;

    // 5. The entries in order.
    std::vector<rtMarker> markers;
    while (!entries.empty() && !t_ClipRedo && w.budgetOk()) {
        const auto [n, k] = entries.front();
        entries.pop_front();
        const bool checkOnly = k < 0;
        if (checkOnly) {
            Router::tallyAdd(r.m_clipTallies.counts[Router::clipQueueCheckOnly], 1);
        } else {
            // Two checks can queue the same net under the same number. The first entry to run
            // raises routeCount, say from 1 to 2, and the second, still carrying 1, is dropped.
            // The limit holds each net to Rr routes and so keeps the queue finite.
            if (k != w.routeCount[n] || w.routeCount[n] >= Rr)
                continue;
            // On a first turn there are no gained pieces to rip. A held net goes through
            // regionRipNew all the same, because that is where regionCutHeld is called for it.
            if (routedBefore[n] || w.held(n))
                r.regionRipNew(n);
            // Done at most once per net. The owner id is computed from the job position, so
            // position 2 removes owner 196606.
            if (w.tr && o.clipFlagL && early && !ownerRemoved[n] && R.baseGrid) {
                R.baseGrid->removeOwner(int(n) * 65536 + 65534);
                ownerRemoved[n] = 1;
            }
            if (w.routeCount[n] == 0)
                ++job.firstRoutes;
            else
                ++job.reroutes;
            w.reconnect(n);
            ++w.routeCount[n];
            routedBefore[n] = 1;
            ++routesDone;
            Router::tallyAdd(r.m_clipTallies.counts[Router::clipQueueRoutes], 1);
            // Older boxes fade once per route, not per check, and before this route's markers are
            // added, so new boxes start at the full w0.
            w.decaySoftBoxes(floor);
        }

        // The check of this net's routing.
        {
            const auto t0 = std::chrono::steady_clock::now();
            // Each check works on its own copy, so whatever it does to the snapshot cannot reach
            // the next check, and the snapshot is built only once.
            rtCheckSnapshot copy = snapshot;
            static const Router::ObjSet s_none;
            r.clipSnapMarkers(job, t_Cut ? *t_Cut : s_none, copy, job.box, int(n), &markers);
            if (w.tr) {
                // Markers beyond the zone plus the widest spacing of any layer are dropped before
                // they can add soft boxes or requeue nets.
                markers.erase(std::remove_if(markers.begin(), markers.end(),
                                             [&](const rtMarker& m) { return !rtOverlapsOpen(m.box, near); }),
                              markers.end());
                if (o.clipFlagN) {
                    const size_t before = markers.size();
                    // Keeps a marker only if a job net it names has a new shape on the same layer
                    // within that layer's widest spacing. A marker away from everything those nets
                    // gained then adds no box and sends nobody back to the queue.
                    auto touches = [&](const rtMarker& m) {
                        if (!rrValidLayer(r, m.layer))
                            return false;
                        const cdb::Rect b = rrGrown(m.box, r.m_tech->m_layers[size_t(m.layer)].maxSpacing());
                        for (size_t j : rtMarkerJobNets(r, job, m))
                            if (j < R.countedShapes.size())
                                for (const rtGridShapes::Metal& s : R.countedShapes[j].metal)
                                    if (s.layer == m.layer && rtOverlapsOpen(s.box, b))
                                        return true;
                        return false;
                    };
                    markers.erase(std::remove_if(markers.begin(), markers.end(),
                                                 [&](const rtMarker& m) { return !touches(m); }),
                                  markers.end());
                    Router::tallyAdd(r.m_clipTallies.counts[Router::clipQueueMarkersDropped],
                                     int64_t(before - markers.size()));
                }
            }
            Router::tallyAdd(r.m_clipTallies.counts[Router::clipQueueCheckMicros], rrMicrosSince(t0));
            Router::tallyAdd(r.m_clipTallies.counts[Router::clipQueueChecks], 1);
        }
        if (w.debug && !checkOnly)
            rtRegionDebugRoute(w, routesDone, n, markers);
        markersSeen += int64_t(markers.size());
        if (!checkOnly && w.routeCount[n] == 1)
            firstMarkers += int64_t(markers.size());
        // The box is the marker grown by the layer's spacing. It weighs on the routes still to
        // come, this net's own next one included.
        for (const rtMarker& m : markers)
            if (rrValidLayer(r, m.layer) && w0 > 0)
                R.softBoxes.push_back(
                    {m.layer, rrGrown(m.box, r.m_tech->m_layers[size_t(m.layer)].m_spacing), w0, false});

        // The requeue.
        std::vector<rtRequeueMarker> requeue;
        for (const rtMarker& m : markers) {
            rtRequeueMarker q;
            q.jobNets = rtMarkerJobNets(r, job, m);
            // Growing by 1 lets old shapes that only touch the marker's edge count in the open
            // overlap test.
            for (size_t j : q.jobNets)
                q.flagged.push_back(rrFlaggedOld(R, j, m.layer, rrGrown(m.box, 1)));
            requeue.push_back(std::move(q));
        }
        rtRequeueRules rules;
        rules.n = n;
        rules.routes = Rr;
        rules.tr = w.tr;
        rules.recheckOthers = o.clipFlagO;
        rules.ownFirst = o.clipFlagM;
        rules.checkOnly = checkOnly;
        std::vector<size_t> again, checks;
        rtQueueRequeue(rules, w.routeCount, w.R.held, requeue, again, checks);
        // The current count becomes the route number, so the entry stays good only until some
        // other entry routes the net first.
        for (size_t j : again)
            entries.emplace_back(j, w.routeCount[j]);
        for (size_t j : checks)
            entries.emplace_back(j, -1);
        requeued += int64_t(again.size());
    }

    // 6. The debug line.
    if (w.debug) {
        int64_t failed = 0;
        for (size_t i = 0; i < w.count; ++i)
            failed += w.state(i).failedPins;
        std::fprintf(stderr,
                     "CLIPDEBUG queue pass %d clip %d,%d: %zu nets, up to %d routes each: %lld routes, their checks "
                     "%lld markers (%lld on first routes), %lld queued again, failed pins after their routes %lld\n",
                     r.m_clipPass[0] + 1, job.box.x1, job.box.y1, w.count, Rr, (long long)routesDone,
                     (long long)markersSeen, (long long)firstMarkers, (long long)requeued, (long long)failed);
    }
}

// Gives each failed net a soft search, then reroutes the nets it now clashes with. If A failed and
// its new route clashes with B, A keeps the route and B is ripped; should B then fail, the next
// round starts from B. The rounds end when nothing fails or no net outside the list clashes.
void rtRegionRetries(rtRegionWork& w)
{
    Router& r = w.r;
    const int rounds = r.m_options.clipParamF;
    if (!w.rules || w.routes != 0 || w.softRounds != 0 || rounds < 1 || w.R.soft)
        return;
    std::vector<uint8_t> retried(w.count, 0);
    for (int round = 0; round < rounds && !t_ClipRedo && w.budgetOk(); ++round) {
        const std::vector<size_t> list = rrFailedNets(w);
        if (list.empty())
            break;
        Router::tallyAdd(r.m_retryTallies[Router::clipRetryNets], int(list.size()));
        {
            // Soft only for the retried nets' own searches, also when one throws.
            struct FailSoft {
                FailSoft() { t_FailSoft = true; }
                ~FailSoft() { t_FailSoft = false; }
            } soft;
            for (size_t i : list) {
                r.regionRipNew(i);
                w.reconnect(i);
                retried[i] = 1;
            }
        }
        std::vector<size_t> clashing, victims;
        r.regionConflicts(clashing, nullptr);
        // Retried nets are kept out of the victims, so the routes they just won are not ripped
        // again in this round. The victims reconnect after the soft scope has ended.
        for (size_t i : clashing)
            if (std::find(list.begin(), list.end(), i) == list.end())
                victims.push_back(i);
        if (victims.empty())
            break;
        Router::tallyAdd(r.m_retryTallies[Router::clipRetryVictims], int(victims.size()));
        rrRipAndReconnect(w, victims);
    }
    // Counts only nets retried here, so a victim that now fails is left out unless a later round
    // retried it.
    int still = 0;
    for (size_t i = 0; i < w.count; ++i)
        still += retried[i] && w.state(i).failedPins > 0;
    Router::tallyAdd(r.m_retryTallies[Router::clipRetryStillFailing], still);
}

void rtRegionNeighbours(rtRegionWork& w)
{
    Router& r = w.r;
    const int rounds = r.m_options.clipParamG;
    if (!w.rules || w.routes != 0 || w.softRounds != 0 || rounds < 1 || w.R.soft)
        return;
    // Neighbours are sought within three times the largest pitch around the failure: a pitch of
    // 200 gives 600.
    const int64_t reach = 3 * int64_t(r.maxPitch());
    const cdb::Rect& box = w.job.box;
    std::vector<uint8_t> taken(w.count, 0);
    for (int round = 0; round < rounds && !t_ClipRedo && w.budgetOk(); ++round) {
        const std::vector<size_t> list = rrFailedNets(w);
        if (list.empty())
            break;
        // The failing nets are marked before any is worked on, so none is ripped as another's
        // neighbour. The marks last over the rounds, so a net is ripped as a neighbour at most
        // once per call.
        for (size_t f : list)
            taken[f] = 1;
        for (size_t f : list) {
            bool any = false;
            cdb::Rect b;
            auto take = [&](int x, int y) {
                if (!rtHolds(box, x, y))
                    return;
                // The first point starts the box, since extending a default one would drag in its
                // corners.
                b = any ? cdb::Rect(std::min(b.x1, x), std::min(b.y1, y), std::max(b.x2, x), std::max(b.y2, y))
                        : cdb::Rect(x, y, x, y);
                any = true;
            };
            for (const Router::Junction& j : w.R.junctions[f])
                take(j.point.x, j.point.y);
            for (const Router::Terminal& t : w.state(f).failedTerminals)
                take(t.point.x, t.point.y);
            // Without a junction or failed terminal inside the clip there is no place to look for
            // neighbours.
            if (!any)
                continue;
            const cdb::Rect grown = rrGrown(b, reach);
            std::vector<size_t> near;
            for (size_t j = 0; j < w.count; ++j) {
                if (taken[j] || j >= w.R.countedShapes.size())
                    continue;
                const rtGridShapes& s = w.R.countedShapes[j];
                // Only new shapes are tested, because ripping a neighbour does not remove its old
                // ones. The layer is ignored.
                const bool hit = std::any_of(s.metal.begin(), s.metal.end(),
                                             [&](const rtGridShapes::Metal& m) { return rtOverlapsOpen(m.box, grown); })
                    || std::any_of(s.cuts.begin(), s.cuts.end(),
                                   [&](const std::pair<int, cdb::Rect>& c) { return rtOverlapsOpen(c.second, grown); });
                if (hit) {
                    taken[j] = 1;
                    near.push_back(j);
                }
            }
            if (near.empty())
                continue;
            Router::tallyAdd(r.m_retryTallies[Router::clipNeighbourNets], 1);
            Router::tallyAdd(r.m_retryTallies[Router::clipNeighbourRipups], int(near.size()));
            // The failed net goes in front so that it reconnects first, into the room just freed.
            // The tally above comes before this and so counts neighbours only.
            near.insert(near.begin(), f);
            rrRipAndReconnect(w, near);
        }
    }
    Router::tallyAdd(r.m_retryTallies[Router::clipNeighbourStillFailing], int(rrFailedNets(w).size()));
}

void rtRegionSoftRounds(rtRegionWork& w)
{
    Router& r = w.r;
    Router::Region& R = w.R;
    if (!R.soft)
        return;
    // The largest size_t lets the first round pass the progress test. With clipFlagQ set, clash
    // counts of 6, 4 and 4 reroute twice and stop in the third round.
    size_t previous = std::numeric_limits<size_t>::max();
    std::vector<size_t> clashing;
    for (int round = 1; round <= w.softRounds && !t_ClipRedo && w.budgetOk() && R.soft; ++round) {
        // Boxes for the current clashes are added to the earlier ones, so a spot that clashes in
        // several rounds gathers several boxes.
        r.regionConflicts(clashing, &R.softBoxes);
        if (clashing.empty() || (r.m_options.clipFlagQ && clashing.size() >= previous))
            break;
        previous = clashing.size();
        ++r.st().clipCounters.softRounds;
        // Doubled before the reroute, so the third round runs at eight times the starting weight.
        R.softWeight *= 2;
        w.job.softRipups += int(clashing.size());
        rrRipAndReconnect(w, clashing);
    }
    // This count is for the report only: no boxes are added and nothing is ripped.
    if (R.soft && r.m_options.profile && w.rules && r.m_options.clipFlags[0] && !t_ClipRedo) {
        r.regionConflicts(clashing, nullptr);
        w.job.conflictsLeft = int(clashing.size());
    }
}

void rtRegionFinalClashes(rtRegionWork& w)
{
    Router& r = w.r;
    Router::Region& R = w.R;
    const rtDetailRouterOptions& o = r.m_options;
    const bool limit = o.clipFlags[0];
    if (w.routes != 0 || w.softRounds <= 0 || !R.soft || t_ClipRedo || !w.budgetOk()
        || !(!limit || (w.rules && o.clipModeA >= 1)))
        return;
    std::vector<size_t> clashing;
    r.regionConflicts(clashing, nullptr);
    // Soft is switched off after the clashes are collected and before the reroute, so the listed
    // nets reconnect without it.
    R.soft = false;
    ++r.st().clipCounters.finalClashes;
    r.st().clipCounters.finalConflicts += int(clashing.size());
    w.job.finalConflicts += int(clashing.size());
    struct Copy {
        size_t i;
        Router::NetState state;
        std::vector<Router::Region::FailRec> records;
    };
    std::vector<Copy> copies;
    // State and failure records are copied together, because the reroute may connect fewer pins
    // than before and both then have to go back as a pair.
    if (limit && o.clipModeA >= 2)
        for (size_t i : clashing)
            if (!w.held(i))
                copies.push_back({i, w.state(i), i < R.failRecords.size() ? R.failRecords[i]
                                                                          : std::vector<Router::Region::FailRec>()});
    rrRipAndReconnect(w, clashing);
    for (Copy& c : copies) {
        Router::NetState& s = w.state(c.i);
        // The new routing stays unless it fails more pins than the old. Going back brings the old
        // clash back too, so here a connected pin outweighs a clash.
        if (s.failedPins <= c.state.failedPins)
            continue;
        if (t_ClipJob) {
            // Nothing new is in the design yet: the copy's pieces are the
            // routing; what was held back for deletion stays held back.
            std::vector<cdb::dbObj*> held = std::move(s.deferredDeletes);
            // Read before s is overwritten; deletions pending in either state are enough to keep
            // the flag.
            const bool pending = s.deferredPending || c.state.deferredPending;
            s = std::move(c.state);
            s.deferredDeletes = std::move(held);
            s.deferredPending = pending;
        } else {
            // The new routing is in the design: take it out and write the
            // copy's gains again.
            const size_t first = c.i < R.firstPiece.size() ? R.firstPiece[c.i] : 0;
            r.regionRipNew(c.i);
            // With first = 2 and a copy of four pieces, ripping leaves pieces 0 and 1, which only
            // get their links back, while 2 and 3 are appended and committed again.
            for (size_t k = 0; k < first && k < s.pieces.size() && k < c.state.pieces.size(); ++k)
                s.pieces[k].links = c.state.pieces[k].links;
            for (size_t k = first; k < c.state.pieces.size(); ++k) {
                s.pieces.push_back(c.state.pieces[k]);
                r.commitPiece(s, s.pieces.back());
            }
            s.failedPins = c.state.failedPins;
            s.failBoxes = c.state.failBoxes;
            s.failedTerminals = c.state.failedTerminals;
            s.failedRuns = c.state.failedRuns;
        }
        if (c.i < R.failRecords.size())
            R.failRecords[c.i] = std::move(c.records);
        // Comes last so that the region is updated from the restored state and not from the
        // rejected routing.
        r.regionUpdate(s);
    }
}

void rtRegionRepair(rtRegionWork& w)
{
    Router& r = w.r;
    Router::ClipJob& job = w.job;
    Router::Region& R = w.R;
    const rtDetailRouterOptions& o = r.m_options;
    const int Rr = w.routes;
    if (!w.rules || !(o.clipParamK >= 1 || Rr > 0) || !t_ClipPrivate || t_ClipRedo || !t_Cut || job.overBudget)
        return;
    Router::tallyAdd(r.m_queueTallies[Router::clipRepairJobs], 1);
    // How many reroutes may follow the first check. After the queue has run, the limit is 0: the
    // loop patches, checks and records once.
    const int limit = Rr == 0 ? o.clipParamK : (!w.queueRan ? Rr : 0);
    const double w1 = rrBoxWeight(r, o.clipCostA);
    bool recorded = false;
    int bestFailed = 0, bestCount = 0;
    std::vector<Router::NetState> bestStates;
    std::vector<rtMarker> bestList;
    std::vector<rtMarker> list;
    std::vector<const cdb::net*> checked;
    int done = 0;
    // The order is patch, check, record, reroute, so the last reroute is checked as well and a
    // limit of 2 means up to three checks. A reroute whose check is cut off by the budget or a
    // redo is never recorded, and the best earlier states replace it.
    while (!t_ClipRedo && w.budgetOk()) {
        if (o.patchMinArea)
            r.workerPatch(job);
        const int count = r.clipWorkerMarkers(job, *t_Cut, &list, o.snapshotChecks ? &checked : nullptr);
        int failed = 0;
        for (const Router::NetState& s : job.privateStates)
            failed += s.failedPins;
        // Failed pins weigh first and markers only break ties, so 0 failed with 5 markers beats 1
        // failed with none. An equal result keeps the earlier states.
        const bool better = recorded && (failed < bestFailed || (failed == bestFailed && count < bestCount));
        if (!recorded || better) {
            if (better)
                Router::tallyAdd(r.m_queueTallies[Router::clipRepairBetter], 1);
            recorded = true;
            bestFailed = failed;
            bestCount = count;
            // The states, the marker list and storeNets must come from the same round, because the
            // job ends up holding them together.
            bestStates = job.privateStates;
            if (o.snapshotChecks) {
                bestList = list;
                job.storeNets = checked;
            }
        }
        if (count == 0 || done >= limit)
            break;
        Router::tallyAdd(r.m_queueTallies[Router::clipRepairRounds], 1);
        // Fades the older boxes before this round's are added; the floor of 0 removes none.
        if (Rr > 0)
            w.decaySoftBoxes(0.0);
        if (list.empty())
            break;
        std::vector<size_t> taken;
        auto take = [&](size_t j) {
            if (std::find(taken.begin(), taken.end(), j) != taken.end())
                return;
            // With a route limit, the routes left decide and being held does not. Without one,
            // held nets stay out.
            if (Rr > 0 ? w.routeCount[j] < Rr : !w.held(j))
                taken.push_back(j);
        };
        for (const rtMarker& m : list) {
            const bool valid = rrValidLayer(r, m.layer);
            // A marker of type 0 gets the larger box from areaRoom, which covers the lengthened
            // metal and its spacing; others get the marker grown by the spacing alone.
            const bool room = o.areaRoomBoxes && m.type == 0 && valid;
            const cdb::Rect area
                = room ? r.areaRoom(m) : rrGrown(m.box, valid ? r.m_tech->m_layers[size_t(m.layer)].m_spacing : 0);
            if (w1 > 0 && valid)
                R.softBoxes.push_back({m.layer, area, w1, false});
            for (size_t j : rtMarkerJobNets(r, job, m))
                take(j);
            // Nets the marker does not name are rerouted too when their metal lies in that room,
            // since they can be what leaves the patch no place.
            if (room)
                for (size_t j = 0; j < w.count; ++j)
                    if (r.netMetalIn(w.state(j), m.layer, area))
                        take(j);
        }
        // With nobody left to reroute, another turn would only check the same routing again.
        if (taken.empty())
            break;
        job.reroutes += int(taken.size());
        for (size_t j : taken)
            ++w.routeCount[j];
        rrRipAndReconnect(w, taken);
        ++done;
    }
    // If the loop ended before its first check nothing was recorded, and the states stay as they
    // are. Otherwise the best round replaces the last one, which may have been worse.
    if (recorded) {
        job.privateStates = std::move(bestStates);
        job.workerMarkers = bestCount;
        if (o.snapshotChecks) {
            job.markerListAfter = std::move(bestList);
            job.workerMarkersValid = true;
        } else if (o.profile) {
            job.markerListAfter.clear();
        }
    }
}
