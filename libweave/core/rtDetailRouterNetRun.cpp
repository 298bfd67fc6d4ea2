// One net's run: a tree grown from a root terminal, one connection at a time
// to the nearest unconnected terminal or unused track segment; the flush of a
// net routed in batch mode; routing one net alone.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "db_Net.h"
#include "rtCommitPath.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtFixedShapes.h"
#include "rtNetGeometry.h"
#include "rtRunIndex.h"
#include "rtTech.h"

namespace {

int64_t runManhattan(const cdb::Point& a, const cdb::Point& b)
{
    // Widened to 64 bits before subtracting, so coordinates far apart cannot overflow int.
    return std::abs(int64_t(a.x) - b.x) + std::abs(int64_t(a.y) - b.y);
}

int64_t runClamp(int64_t v, int64_t lo, int64_t hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// The point of a target box nearest along its centre line, half its short
// side in from the ends.
cdb::Point runAxisPoint(const cdb::Rect& b, const cdb::Point& p)
{
    const int64_t x0 = b.x1, y0 = b.y1, x1 = b.x2, y1 = b.y2;
    const int64_t hh = (y1 - y0) / 2, hw = (x1 - x0) / 2;
    // For a box 0,0 100,20 and p at 95,50, hh is 10, x is held to 10..90 and the result is 90,10.
    // The long side exceeds the short one, so the range cannot turn inside out.
    if (x1 - x0 > y1 - y0)
        return cdb::Point(int(runClamp(p.x, x0 + hh, x1 - hh)), int(y0 + hh));
    if (y1 - y0 > x1 - x0)
        return cdb::Point(int(x0 + hw), int(runClamp(p.y, y0 + hw, y1 - hw)));
    return cdb::Point(int(x0 + hw), int(y0 + hh));
}

// The gap between two boxes along x plus the gap along y, each at least 0.
int64_t runGap(const cdb::Rect& a, const cdb::Rect& b)
{
    // Boxes spanning x 0..10 and 25..30 are 15 apart; touching or overlapping spans give 0.
    const int64_t gx = std::max<int64_t>({0, int64_t(a.x1) - b.x2, int64_t(b.x1) - a.x2});
    const int64_t gy = std::max<int64_t>({0, int64_t(a.y1) - b.y2, int64_t(b.y1) - a.y2});
    return gx + gy;
}

// Times one net's run and adds its figures to the net's round totals.
class RunProfile {
public:
    // A null router switches profiling off. The counters are noted here so that the destructor can
    // add only what this run spent.
    RunProfile(rtDetailRouter* r, rtDetailRouter::NetState& ns)
        : m_r(r), m_ns(ns), m_start(std::chrono::steady_clock::now())
    {
        if (m_r) {
            m_nodes = m_r->st().searchNodes;
            m_retries = m_r->st().retries;
        }
    }
    ~RunProfile()
    {
        if (!m_r)
            return;
        const double seconds =
            double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - m_start)
                       .count())
            / 1e9;
        // Rounds past 2 share the last slot and negative ones the first, which keeps the index
        // inside the round arrays.
        const int round = std::clamp(m_r->m_round, 0, 2);
        const int64_t nodes = m_r->st().searchNodes - m_nodes;
        const int retries = m_r->st().retries - m_retries;
        m_ns.roundSeconds[round] += seconds;
        m_ns.roundNodes[round] += nodes;
        m_ns.roundRetries[round] += retries;
        m_ns.roundRuns[round] += 1;
        if (seconds >= 10.0)
            m_r->say("  [profile] net %s (%d pins, half perimeter %lld) took %.1f s to route (%s): %lld nodes, %d "
                     "retries, %d pins failed\n",
                     m_ns.net ? m_ns.net->name() : "", int(m_ns.terminals.size()), (long long)m_ns.halfPerimeter,
                     seconds, m_r->m_round == 0 ? "first pass" : m_r->m_round == 1 ? "wide round" : "later pass",
                     (long long)nodes, retries, m_ns.failedPins);
    }
    // A copy would add the same run to the totals a second time when destroyed.
    RunProfile(const RunProfile&) = delete;
    RunProfile& operator=(const RunProfile&) = delete;

private:
    rtDetailRouter* m_r;
    rtDetailRouter::NetState& m_ns;
    std::chrono::steady_clock::time_point m_start;
    int64_t m_nodes = 0;
    int m_retries = 0;
};

} // namespace

void rtDetailRouter::route(NetState& net)
{
    // Declared first so that it is destroyed last: the time covers the closing taFinish and the
    // early return too.
    RunProfile profile(m_options.profile ? this : nullptr, net);
    NetRun run;
    run.from.index = -1;
    run.from.piece = -1;
    if (!runStart(net, run))
        return;
    while (runNext(net, run)) {
        // The segment takes the net before connect runs, and runApply takes it back if the
        // connection fails. In batch mode this is left to flushNet.
        if (run.kind == 1 && !m_batchMode)
            taSetNet(net, run.from.piece, true);
        bool ok = false;
        {
            // Puts the thread's earlier t_Run back on leaving the block, even by an exception, so
            // the pointer never outlives the local run.
            struct RunScope {
                rtDetailRouter::NetRun* before;
                ~RunScope() { t_Run = before; }
            } scope{t_Run};
            t_Run = &run;
            ok = connect(net, run.from, run.targets, run.tree);
        }
        runApply(net, run, ok);
        // A negative limit means no limit. With a limit of 0 the first failed pin ends the run,
        // before the retry phase.
        if (m_failLimit >= 0 && net.failedPins > m_failLimit)
            break;
    }
    // Counted once per run, after the retries have had their chance to lower failedPins.
    if (net.failedPins > 0)
        ++net.failedRuns;
    if (!run.taPieces.empty() && !m_batchMode)
        taFinish(net);
}

// Prepares the net and the run, and returns false when there are fewer than two terminals and so
// nothing to connect.
bool rtDetailRouter::runStart(NetState& net, NetRun& run)
{
    if ((m_firstPass || m_keepTa) && net.taPieceCount > 0) {
        run.taPieces.clear();
        for (size_t k = 0; k < net.pieces.size(); ++k)
            if (net.pieces[k].trackAssigned)
                run.taPieces.push_back(int(k));
        // The pieces now belong to this run. Unless the count is raised again, the next runStart
        // does not pick them up as track segments.
        net.taPieceCount = 0;
    } else if (!(m_batchMode && net.pieces.empty())) {
        ripup(net);
    }
    net.failedPins = 0;
    net.failBoxes.clear();
    net.failedTerminals.clear();
    run.terminalCount = net.terminals.size();
    if (run.terminalCount >= 2) {
        run.rootTried.assign(run.terminalCount, 0);
        run.rootIndex = 0;
        run.rootChanges = 0;
        run.phase = 0;
        runRoot(net, run);
    } else if (!run.taPieces.empty() && !m_batchMode) {
        // The caller stops when this method returns false and never reaches its own taFinish, so
        // the assigned pieces are finished here.
        taFinish(net);
    }
    return run.terminalCount >= 2;
}

// Starts the tree over from rootIndex. rootTried and rootChanges survive on purpose: they are what
// keeps runApply from changing roots without end.
void rtDetailRouter::runRoot(NetState& net, NetRun& run)
{
    run.rootTried[run.rootIndex] = 1;
    net.failedPins = 0;
    net.failBoxes.clear();
    net.failedTerminals.clear();
    run.retryList.clear();
    run.tree.assign(1, net.terminals[run.rootIndex]);
    run.targets.clear();
    run.connected.assign(run.terminalCount, 0);
    run.connected[run.rootIndex] = 1;
    run.taUsed.assign(run.taPieces.size(), 0);
    run.rootFailures = 0;
    // A new tree: every distance is measured again.
    run.nearDist.clear();
    run.nearTree = 0;
    run.nearTargets = 0;
    run.index.reset();
}

// Phase 2 ends the run. A tree that is still only its root offers a retry nothing that the first
// attempt did not have.
void rtDetailRouter::runRetryPhase(NetState& net, NetRun& run)
{
    if (run.retryList.empty() || run.tree.size() < 2) {
        run.phase = 2;
        return;
    }
    net.failBoxes.clear();
    net.failedTerminals.clear();
    run.phase = 1;
    run.retryIndex = 0;
}

// Only chooses: runNext marks what is taken. SIZE_MAX in candidate or chosen means none, and
// chosen is set only for a segment strictly nearer than the candidate terminal.
void rtDetailRouter::runPick(NetState& net, NetRun& run, size_t& candidate, int64_t& bestDist, size_t& chosen,
                            cdb::Rect& near)
{
    const int64_t none = std::numeric_limits<int64_t>::max();
    bestDist = none;
    candidate = SIZE_MAX;
    chosen = SIZE_MAX;
    const size_t count = std::min(run.terminalCount, net.terminals.size());
    if (count >= rtRunIndex::minTerminals) {
        // The same choices from the grids: each step reads only what lies
        // near the tree's new parts.
        if (!run.index || !run.index->sync(run.tree, run.targets)) {
            // An absent index, or one that cannot follow the tree and targets, is built anew and
            // synced before it is asked.
            run.index = std::make_shared<rtRunIndex>(*this, net, run, count);
            run.index->sync(run.tree, run.targets);
        }
        candidate = run.index->nextTerminal(run, bestDist);
        if (candidate == SIZE_MAX)
            bestDist = none;
        if (!run.taPieces.empty())
            chosen = run.index->nextTaPiece(run, candidate == SIZE_MAX ? none : bestDist, near);
        return;
    }
    // The unconnected terminal nearest to the tree; the lowest of equals.
    if (run.nearDist.size() != count || run.nearTree > run.tree.size() || run.nearTargets > run.targets.size()) {
        // nearTree and nearTargets count the entries already measured into nearDist, so each pick
        // measures only those appended since: when the tree grows from 4 to 5, only entry 4 is
        // read. This needs lists that grow at the end; if one has shrunk, everything is measured
        // again.
        run.nearDist.assign(count, none);
        run.nearTree = 0;
        run.nearTargets = 0;
    }
    for (size_t i = 0; i < count; ++i) {
        int64_t& d = run.nearDist[i];
        if (run.connected[i])
            continue;
        const cdb::Point& p = net.terminals[i].point;
        for (size_t k = run.nearTree; k < run.tree.size(); ++k)
            d = std::min(d, runManhattan(p, run.tree[k].point));
        for (size_t k = run.nearTargets; k < run.targets.size(); ++k)
            d = std::min(d, runManhattan(p, runAxisPoint(run.targets[k].box, p)));
        // The strict comparison keeps the lowest index: distances 40, 25, 25 for terminals 1, 2, 3
        // pick terminal 2.
        if (candidate == SIZE_MAX || d < bestDist) {
            bestDist = d;
            candidate = i;
        }
    }
    // A connected terminal never becomes a candidate again (until the
    // root moves, which starts the distances afresh), so skipping its
    // update above loses nothing.
    run.nearTree = run.tree.size();
    run.nearTargets = run.targets.size();
    // A track segment strictly nearer to the tree goes first.
    if (run.taPieces.empty())
        return;
    // With no terminal left, the nearest unused segment wins at any distance. near keeps the tree
    // part it was measured to, from which runNext places the start point.
    int64_t best = candidate == SIZE_MAX ? none : bestDist;
    for (size_t e = 0; e < run.taPieces.size(); ++e) {
        if (run.taUsed[e])
            continue;
        const cdb::Rect box = segRectOf(net, run.taPieces[e]);
        for (const Terminal& t : run.tree) {
            const cdb::Rect at(t.point.x, t.point.y, t.point.x, t.point.y);
            const int64_t g = runGap(box, at);
            if (g < best) {
                best = g;
                chosen = e;
                near = at;
            }
        }
        for (const rtTarget& t : run.targets) {
            const int64_t g = runGap(box, t.box);
            if (g < best) {
                best = g;
                chosen = e;
                near = t.box;
            }
        }
    }
}

// Phase 0 grows the tree, phase 1 retries failed terminals and phase 2 is the end. The choice is
// left in run.kind (1 a track segment, 2 a terminal, 3 a retry), and each true return must be
// followed by one connection attempt and one runApply.
bool rtDetailRouter::runNext(NetState& net, NetRun& run)
{
    if (run.phase == 0) {
        size_t candidate = SIZE_MAX, chosen = SIZE_MAX;
        int64_t bestDist = 0;
        cdb::Rect near;
        runPick(net, run, candidate, bestDist, chosen, near);
        // A track segment strictly nearer to the tree goes first.
        if (chosen != SIZE_MAX) {
            // Marked before the attempt, so a segment that fails is not chosen again while this
            // tree lasts.
            run.taUsed[chosen] = 1;
            if (run.index)
                run.index->pieceTaken(chosen);
            run.kind = 1;
            run.taPos = chosen;
            const int k = run.taPieces[chosen];
            const Piece& pc = net.pieces[size_t(k)];
            const rtRoutedPath::Wire& w = pc.path.wires.front();
            const cdb::Point a = w.points.front(), b = w.points.back();
            Terminal from;
            from.index = -1;
            from.piece = k;
            from.layer = w.layer;
            if (a.y == b.y) {
                // Starts at the point of the segment closest to the middle of the near tree part:
                // for near x 100..140 the middle is 120, and a segment over x 0..110 holds it to
                // 110.
                const int64_t mid = (int64_t(near.x1) + near.x2) / 2;
                const int64_t x = runClamp(runClamp(mid, near.x1, near.x2), std::min(a.x, b.x), std::max(a.x, b.x));
                from.point = cdb::Point(int(x), a.y);
            } else {
                const int64_t mid = (int64_t(near.y1) + near.y2) / 2;
                const int64_t y = runClamp(runClamp(mid, near.y1, near.y2), std::min(a.y, b.y), std::max(a.y, b.y));
                from.point = cdb::Point(a.x, int(y));
            }
            run.from = from;
            // Saved because a failed segment join must not count as a pin failure; runApply puts
            // both lists back in that case.
            run.savedFailBoxes = net.failBoxes;
            run.savedFailedTerminals = net.failedTerminals;
            return true;
        }
        // stopRun ends the picking of further terminals, but nearer segments are still taken above
        // and earlier failures are still retried below.
        if (candidate != SIZE_MAX && !net.stopRun) {
            run.connected[candidate] = 1;
            if (run.index)
                run.index->taken(candidate);
            run.kind = 2;
            run.fromIndex = candidate;
            run.from = net.terminals[candidate];
            return true;
        }
        if (run.retryList.empty() || run.tree.size() < 2) {
            run.phase = 2;
            return false;
        }
        // The lists are cleared for the retries to fill again, while failedPins stays, since
        // runApply takes one off for each retry that succeeds.
        net.failBoxes.clear();
        net.failedTerminals.clear();
        run.phase = 1;
        run.retryIndex = 0;
    }
    if (run.phase == 1) {
        // Each failed terminal gets one retry, in the order of failure, against the tree as it has
        // grown since.
        if (run.retryIndex >= run.retryList.size()) {
            run.phase = 2;
            return false;
        }
        run.kind = 3;
        run.fromIndex = run.retryList[run.retryIndex];
        run.from = net.terminals[run.fromIndex];
        return true;
    }
    return false;
}

// One step of the run for a caller that does its own looping: runStart, then runNext, this and
// runApply until runNext returns false, then runEnd. Unlike route, it does not set t_Run.
bool rtDetailRouter::runConnect(NetState& net, NetRun& run)
{
    if (run.kind == 1 && !m_batchMode)
        taSetNet(net, run.from.piece, true);
    return connect(net, run.from, run.targets, run.tree);
}

// Records the outcome of the choice runNext left in run. Call it once per choice, as it moves
// retryIndex on and changes the failure counts.
void rtDetailRouter::runApply(NetState& net, NetRun& run, bool connected)
{
    if (run.kind == 3) {
        // A retry that fails changes no count, because its pin was already counted when it first
        // failed.
        if (connected) {
            run.tree.push_back(net.terminals[run.fromIndex]);
            --net.failedPins;
        }
        ++run.retryIndex;
        return;
    }
    if (run.kind == 1) {
        const int k = run.from.piece;
        if (connected) {
            // The joined segment becomes a target, so later connections may end along it and not
            // only at terminals.
            const cdb::Rect box = segRectOf(net, k);
            if (!run.index || !run.index->sync(run.tree, run.targets)) {
                addTarget(run.targets, run.from.layer, box, false, -1, k);
            } else if (!run.index->listed(run.from.layer, box)) {
                // Appended directly once the index reports the box as not listed on that layer;
                // catchUp then brings the index level with the targets.
                run.targets.push_back(rtTarget{run.from.layer, box, false, -1, k});
                run.index->catchUp();
            }
            net.pieces[size_t(k)].taPendingNet = true;
            // In batch mode flushNet sees taPendingNet and does the counting, so a piece is
            // counted in one place only.
            if (!m_batchMode)
                ++st().taPiecesUsed;
        } else {
            // Takes back the net that was given to the segment before the attempt.
            if (!m_batchMode)
                taSetNet(net, k, false);
            // A segment that could not be joined is no pin failure.
            net.failBoxes = run.savedFailBoxes;
            net.failedTerminals = run.savedFailedTerminals;
        }
        return;
    }
    if (connected) {
        run.tree.push_back(net.terminals[run.fromIndex]);
        return;
    }
    ++net.failedPins;
    run.retryList.push_back(run.fromIndex);
    // A root change is considered only while nothing has joined the root, so no connected part of
    // the tree is thrown away.
    if (run.tree.size() != 1 || !run.targets.empty())
        return;
    ++run.rootFailures;
    // It takes two failures at this root and at least three terminals, and allows at most two root
    // changes in a run.
    if (run.rootFailures < 2 || run.rootChanges > 1 || run.terminalCount <= 2)
        return;
    // The root itself may be the trouble: start again from another terminal.
    size_t root = run.fromIndex;
    // The terminal that has just failed is the first choice: if root 0 fails with terminals 3 and
    // then 5, terminal 5 becomes the root. If it was a root before, the lowest untried terminal is
    // used.
    if (run.rootTried[root]) {
        root = SIZE_MAX;
        for (size_t i = 0; i < run.terminalCount; ++i)
            if (!run.rootTried[i]) {
                root = i;
                break;
            }
    }
    if (root == SIZE_MAX) {
        runRetryPhase(net, run);
        return;
    }
    ++run.rootChanges;
    run.rootIndex = root;
    // This also clears the retry list and the connected marks, so the terminals that failed get a
    // fresh attempt from the new root.
    runRoot(net, run);
}

// The same closing steps as at the end of route, for callers that loop over the steps themselves.
void rtDetailRouter::runEnd(NetState& net, NetRun& run)
{
    if (net.failedPins > 0)
        ++net.failedRuns;
    if (!run.taPieces.empty() && !m_batchMode)
        taFinish(net);
}

// Finds the nearest tree point by a full scan. Terminals are read before targets and only a
// smaller distance replaces the best, so ties go to the earlier one; with both lists empty p
// itself comes back.
cdb::Point rtDetailRouter::treeStop(const cdb::Point& p, const std::vector<rtTarget>& targets,
                                    const std::vector<Terminal>& tree) const
{
    cdb::Point best = p;
    int64_t bestDist = -1;
    for (const Terminal& t : tree) {
        const int64_t d = runManhattan(p, t.point);
        if (bestDist < 0 || d < bestDist) {
            bestDist = d;
            best = t.point;
        }
    }
    for (const rtTarget& t : targets) {
        const cdb::Point a = runAxisPoint(t.box, p);
        const int64_t d = runManhattan(p, a);
        if (bestDist < 0 || d < bestDist) {
            bestDist = d;
            best = a;
        }
    }
    return best;
}

cdb::Point rtDetailRouter::treeStop(const cdb::Point& p, NetRun& run) const
{
    // The full scan stands in whenever the index is absent or cannot be brought up to date.
    if (!run.index || !run.index->sync(run.tree, run.targets))
        return treeStop(p, run.targets, run.tree);
    bool tree = false;
    size_t k = 0;
    if (!run.index->nearest(p, tree, k))
        return p;
    return tree ? run.tree[k].point : runAxisPoint(run.targets[k].box, p);
}

// Needs a piece whose path has a wire with points; only the first wire's two ends are read. They
// may come in either order, hence the min and max.
cdb::Rect rtDetailRouter::segRectOf(const NetState& net, int piece) const
{
    const Piece& pc = net.pieces[size_t(piece)];
    const rtRoutedPath::Wire& w = pc.path.wires.front();
    const cdb::Point a = w.points.front(), b = w.points.back();
    // A layer outside the technology gets no width, so the box is the bare centre line. With width
    // 100, a wire from 0,0 to 400,0 gives -50,-50 450,50: the ends are extended too.
    const int half =
        w.layer >= 0 && size_t(w.layer) < m_tech->m_layers.size() ? m_tech->m_layers[size_t(w.layer)].m_width / 2 : 0;
    return cdb::Rect(std::min(a.x, b.x) - half, std::min(a.y, b.y) - half, std::max(a.x, b.x) + half,
                     std::max(a.y, b.y) + half);
}

// Carries out what batch mode put off: giving joined track segments their net and committing
// pending paths to the design.
void rtDetailRouter::flushNet(NetState& ns)
{
    if (ns.pieces.empty())
        return;
    bool hadTa = false;
    for (size_t k = 0; k < ns.pieces.size(); ++k) {
        if (ns.pieces[k].trackAssigned) {
            hadTa = true;
            if (ns.pieces[k].taPendingNet) {
                taSetNet(ns, int(k), true);
                ++m_stats.taPiecesUsed;
            }
            ns.pieces[k].taPendingNet = false;
        }
        Piece& p = ns.pieces[k];
        if (p.commitPending) {
            // The flag is cleared so that a second flush does not commit the path again, and the
            // object list is emptied before the commit is handed it.
            p.commitPending = false;
            p.objects.clear();
            rtCommitPath(m_view, *m_tech, p.path, ns.net, &p.objects);
            if (m_routeDb && ns.dbIndex >= 0 && !p.path.points3.empty())
                m_routeDb->addDetail(size_t(ns.dbIndex), p.path.points3);
        }
    }
    // Comes after the loop, when every joined segment already has its net.
    if (hadTa)
        taFinish(ns);
}

// Returns true when the run leaves no failed pins, and false for a net the router does not know.
bool rtDetailRouter::routeNet(cdb::net* net)
{
    setup();
    const auto it = m_netIndex.find(net);
    if (it == m_netIndex.end())
        return false;
    // An index the caller made stays theirs.
    bool builtHere = false;
    if (m_options.fixedShapes && !m_fixed && m_view && m_tech) {
        m_fixed = std::make_unique<rtFixedShapes>(m_view, *m_tech);
        builtHere = true;
    }
    NetState& ns = m_nets[it->second];
    route(ns);
    // An index built above serves this one call only, so it is dropped as soon as the route is
    // done.
    if (builtHere)
        m_fixed.reset();
    summarise();
    return ns.failedPins == 0;
}
