#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "grGraph.h"
#include "grRoute.h"

namespace {

constexpr int32_t kNoRef = INT32_MIN;
constexpr int kDx[4] = {1, -1, 0, 0};
constexpr int kDy[4] = {0, 0, 1, -1};

grEdge* edgeToward(const grNode* n, int d)
{
    switch (d) {
    case 0:
        return n->m_east;
    case 1:
        return n->m_west;
    case 2:
        return n->m_north;
    default:
        return n->m_south;
    }
}

int manhattan(int ax, int ay, int bx, int by)
{
    return std::abs(ax - bx) + std::abs(ay - by);
}

// Splits the first segment that passes through n (not at an end) into two
// that meet at n, which becomes the end reference r of both.
void splitAt(std::vector<grRoute::NetPlan::Seg>& segs, const grNode* n, int32_t r)
{
    for (grRoute::NetPlan::Seg& s : segs) {
        std::vector<grNode*>& sp = s.path;
        if (sp.size() < 3)
            continue;
        const auto it = std::find(sp.begin() + 1, sp.end() - 1, n);
        if (it == sp.end() - 1)
            continue;
        grRoute::NetPlan::Seg tail;
        tail.a = r;
        tail.b = s.b;
        tail.path.assign(it, sp.end());
        sp.erase(it + 1, sp.end());
        s.b = r;
        segs.push_back(std::move(tail));
        return;
    }
}

// A thread's planning arrays, kept between nets: a rebuild is short, and
// fresh arrays for each made it wait on the allocator and on page faults,
// most of all with several threads planning at once.
struct PlanScratch {
    std::vector<unsigned char> inTree;
    std::vector<int32_t> ref;
    std::vector<grNode*> treePoints;
    std::vector<unsigned char> connected;
    std::vector<int> nearest;
    std::vector<double> cost;
    std::vector<int64_t> parent;
    std::vector<size_t> touched;
    std::unordered_set<const grEdge*> used;
    std::vector<std::pair<double, int64_t>> heap;
    std::vector<grNode*> path;
    bool dirty = false; // a call began and did not end
};

thread_local PlanScratch t_planScratch;
// States (gcells x 5) of the largest box whose arrays a thread keeps.
constexpr size_t kKeptPlanStates = size_t(1) << 18;

} // namespace

void grRoute::planNet(grNet* net, int margin, double penalty, NetPlan& plan) const
{
    plan.ok = false;
    plan.pins.clear();
    plan.steinerPoints.clear();
    plan.segs.clear();
    if (!m_graph || !net)
        return;
    const grGraph& g = *m_graph;
    for (grPin* p : net->m_pins) {
        if (p->m_kind == 2)
            continue;
        bool seen = false;
        for (const grPin* q : plan.pins)
            if (q->m_x == p->m_x && q->m_y == p->m_y) {
                seen = true;
                break;
            }
        if (!seen)
            plan.pins.push_back(p);
    }
    if (plan.pins.size() < 2)
        return;
    plan.ok = true;

    // A negative margin would leave pins outside the box.
    const int64_t m = std::max(margin, 0);
    int minX = INT_MAX, minY = INT_MAX, maxX = INT_MIN, maxY = INT_MIN;
    for (const grPin* p : plan.pins) {
        minX = std::min(minX, p->m_x);
        minY = std::min(minY, p->m_y);
        maxX = std::max(maxX, p->m_x);
        maxY = std::max(maxY, p->m_y);
    }
    const int x0 = int(std::max<int64_t>(minX - m, 0));
    const int y0 = int(std::max<int64_t>(minY - m, 0));
    const int x1 = int(std::min<int64_t>(maxX + m, int64_t(g.m_nx) - 1));
    const int y1 = int(std::min<int64_t>(maxY + m, int64_t(g.m_ny) - 1));
    const size_t H = size_t(y1 - y0 + 1);
    const size_t cells = size_t(x1 - x0 + 1) * H;
    const auto inBox = [&](int x, int y) { return x >= x0 && x <= x1 && y >= y0 && y <= y1; };
    const auto cellOf = [&](int x, int y) { return size_t(x - x0) * H + size_t(y - y0); };

    // The arrays hold their blank values between calls (only what a call
    // wrote is put back), so a call pays for what it touches, not for its
    // box; a call that did not end (an exception) leaves them to be blanked.
    PlanScratch& scratch = t_planScratch;
    if (scratch.dirty) {
        scratch.inTree.assign(scratch.inTree.size(), 0);
        scratch.ref.assign(scratch.ref.size(), kNoRef);
        scratch.cost.assign(scratch.cost.size(), std::numeric_limits<double>::infinity());
        scratch.parent.assign(scratch.parent.size(), -1);
    }
    scratch.dirty = true;
    std::vector<unsigned char>& inTree = scratch.inTree;
    if (inTree.size() < cells)
        inTree.resize(cells, 0);
    std::vector<int32_t>& ref = scratch.ref;
    if (ref.size() < cells)
        ref.resize(cells, kNoRef);
    std::vector<grNode*>& treePoints = scratch.treePoints;
    treePoints.clear();
    const size_t P = plan.pins.size();
    std::vector<unsigned char>& connected = scratch.connected;
    connected.assign(P, 0);
    // Distance of every pin to the nearest tree point, kept up to date as
    // points join.
    std::vector<int>& nearest = scratch.nearest;
    nearest.assign(P, INT_MAX);
    std::vector<double>& cost = scratch.cost;
    if (cost.size() < cells * 5)
        cost.resize(cells * 5, std::numeric_limits<double>::infinity());
    std::vector<int64_t>& parent = scratch.parent;
    if (parent.size() < cells * 5)
        parent.resize(cells * 5, -1);
    std::vector<size_t>& touched = scratch.touched;
    touched.clear();
    std::unordered_set<const grEdge*>& used = scratch.used;
    used.clear();

    const auto joinTree = [&](grNode* n) {
        const size_t c = cellOf(n->m_x, n->m_y);
        inTree[c] = 1;
        treePoints.push_back(n);
        for (size_t k = 0; k < P; ++k)
            nearest[k] = std::min(nearest[k], manhattan(plan.pins[k]->m_x, plan.pins[k]->m_y, n->m_x, n->m_y));
    };
    grNode* first = g.node(plan.pins[0]->m_x, plan.pins[0]->m_y);
    joinTree(first);
    ref[cellOf(first->m_x, first->m_y)] = 0;
    connected[0] = 1;

    // A heap of (cost, state), least first, as std::priority_queue keeps it.
    using Entry = std::pair<double, int64_t>;
    std::vector<Entry>& heap = scratch.heap;
    const auto push = [&heap](double c, int64_t st) {
        heap.emplace_back(c, st);
        std::push_heap(heap.begin(), heap.end(), std::greater<Entry>());
    };
    std::vector<grNode*>& path = scratch.path;
    for (size_t round = 1; round < P; ++round) {
        size_t pick = P;
        for (size_t k = 0; k < P; ++k)
            if (!connected[k] && (pick == P || nearest[k] < nearest[pick]))
                pick = k;
        connected[pick] = 1;
        const grPin* pin = plan.pins[pick];
        const size_t pinCell = cellOf(pin->m_x, pin->m_y);
        if (inTree[pinCell]) {
            // The pin lies on an earlier path: it needs no path of its own,
            // but it becomes an end of that path's segments, so that
            // rerouting a segment between its ends cannot leave it behind.
            if (ref[pinCell] == kNoRef) {
                ref[pinCell] = int32_t(pick);
                splitAt(plan.segs, g.node(pin->m_x, pin->m_y), int32_t(pick));
            }
            continue;
        }

        for (size_t s : touched) {
            cost[s] = std::numeric_limits<double>::infinity();
            parent[s] = -1;
        }
        touched.clear();
        heap.clear();
        const int64_t start = int64_t(pinCell) * 5 + 4;
        cost[size_t(start)] = 0.0;
        touched.push_back(size_t(start));
        push(0.0, start);
        int64_t reached = -1;
        while (!heap.empty()) {
            std::pop_heap(heap.begin(), heap.end(), std::greater<Entry>());
            const auto [c, s] = heap.back();
            heap.pop_back();
            if (c > cost[size_t(s)])
                continue;
            const size_t cell = size_t(s / 5);
            const int dir = int(s % 5);
            if (s != start && inTree[cell]) {
                reached = s;
                break;
            }
            const int x = x0 + int(cell / H), y = y0 + int(cell % H);
            const grNode* n = g.node(x, y);
            for (int d = 0; d < 4; ++d) {
                const int nx = x + kDx[d], ny = y + kDy[d];
                const grEdge* e = edgeToward(n, d);
                if (!inBox(nx, ny) || !e)
                    continue;
                double next = c + (used.count(e) ? 0.2 : g.edgeCost(e, net, penalty));
                if (dir != 4 && dir != d)
                    next += m_options.m_bendCost;
                const int64_t ns = int64_t(cellOf(nx, ny)) * 5 + d;
                if (next < cost[size_t(ns)]) {
                    if (cost[size_t(ns)] == std::numeric_limits<double>::infinity())
                        touched.push_back(size_t(ns));
                    cost[size_t(ns)] = next;
                    parent[size_t(ns)] = s;
                    push(next, ns);
                }
            }
        }

        path.clear();
        grNode* pinNode = g.node(pin->m_x, pin->m_y);
        if (reached >= 0) {
            for (int64_t s = reached; s >= 0; s = s == start ? -1 : parent[size_t(s)]) {
                const size_t cell = size_t(s / 5);
                path.push_back(g.node(x0 + int(cell / H), y0 + int(cell % H)));
            }
            std::reverse(path.begin(), path.end());
        } else {
            grNode* target = treePoints.front();
            int best = INT_MAX;
            for (grNode* t : treePoints) {
                const int d = manhattan(pin->m_x, pin->m_y, t->m_x, t->m_y);
                if (d < best) {
                    best = d;
                    target = t;
                }
            }
            g.patternRoute(net, pinNode, target, penalty, m_options.m_bendCost, path);
            if (path.empty()) {
                // No shape priced finitely: the L along the row first.
                path.push_back(pinNode);
                g.straight(pinNode->m_x, pinNode->m_y, target->m_x, pinNode->m_y, path);
                g.straight(target->m_x, pinNode->m_y, target->m_x, target->m_y, path);
            }
        }

        grNode* junction = path.back();
        const size_t jCell = cellOf(junction->m_x, junction->m_y);
        int32_t jRef = ref[jCell];
        if (jRef == kNoRef) {
            const int32_t index = int32_t(plan.steinerPoints.size());
            plan.steinerPoints.push_back({junction->m_x, junction->m_y});
            jRef = ~index;
            ref[jCell] = jRef;
            splitAt(plan.segs, junction, jRef);
        }
        NetPlan::Seg seg;
        seg.a = int32_t(pick);
        seg.b = jRef;
        seg.path = path;
        for (size_t k = 0; k + 1 < path.size(); ++k)
            if (const grEdge* e = grGraph::joiningEdge(path[k], path[k + 1]))
                used.insert(e);
        plan.segs.push_back(std::move(seg));
        ref[pinCell] = int32_t(pick);
        for (grNode* n : path)
            if (inBox(n->m_x, n->m_y) && !inTree[cellOf(n->m_x, n->m_y)])
                joinTree(n);
    }
    // Blank again: the search states touched last, and the tree's gcells
    // (every reference was written at a tree gcell).
    for (size_t st : touched) {
        cost[st] = std::numeric_limits<double>::infinity();
        parent[st] = -1;
    }
    touched.clear();
    for (const grNode* n : treePoints) {
        const size_t c = cellOf(n->m_x, n->m_y);
        inTree[c] = 0;
        ref[c] = kNoRef;
    }
    scratch.dirty = false;
    // The box of a net that spans much of the grid is not kept for the
    // thread's life.
    if (cost.size() > kKeptPlanStates)
        scratch = PlanScratch();
}

void grRoute::commitNet(grNet* net, const NetPlan& plan)
{
    if (!net)
        return;
    std::vector<grPin*> steiner;
    steiner.reserve(plan.steinerPoints.size());
    for (const grPoint& p : plan.steinerPoints) {
        auto* pin = new grPin;
        pin->m_x = p.x;
        pin->m_y = p.y;
        pin->m_kind = 2;
        pin->m_layer = 0;
        net->addPin(pin);
        steiner.push_back(pin);
    }
    const auto resolve = [&](int32_t r) -> grPin* {
        if (r >= 0)
            return size_t(r) < plan.pins.size() ? plan.pins[size_t(r)] : nullptr;
        const size_t i = size_t(~r);
        return i < steiner.size() ? steiner[i] : nullptr;
    };
    for (const NetPlan::Seg& s : plan.segs) {
        grPin* a = resolve(s.a);
        grPin* b = resolve(s.b);
        if (!a || !b)
            continue;
        net->setPath(*net->addSegment(a, b), s.path);
    }
}

bool grRoute::rebuildNet(grNet* net, int margin, double penalty)
{
    if (!net)
        return false;
    net->clearTree();
    NetPlan plan;
    planNet(net, margin, penalty, plan);
    commitNet(net, plan);
    return plan.ok;
}
