// Adopted routing as the first pass: every net's captured wires and vias
// become a graph on lattice points, the net's terminals are joined through
// it one at a time (nearest first, breadth-first) and each join becomes one
// committed piece. What joins no terminal is dropped; terminals the routing
// does not reach are left to the later passes as failed pins.

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <unordered_map>

#include "db_CellView.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Net.h"
#include "db_ObjList.h"
#include "db_Pin.h"
#include "db_Shape.h"
#include "db_Via.h"
#include "rtAdoptGraph.h"
#include "rtAdoptedRouting.h"
#include "rtDetailRouter.h"
#include "rtMessages.h"
#include "rtMicrons.h"
#include "rtPinAccess.h"
#include "rtSplitPath.h"
#include "rtTech.h"
#include "rtUtils.h"

namespace {

// The summary's tallies over one call.
struct adoptTallies {
    long long nets = 0;
    long long pieces = 0;
    long long noMatch = 0;
    long long unreached = 0;
    long long onTree = 0;
    long long badWires = 0;
    long long noCut = 0;
    long long foreignVias = 0;
    long long keptLength = 0;
    long long capturedLength = 0;
};

// The debug switches, read once for the life of the process.
struct adoptSwitches {
    bool debug = false;
    const char* traceNet = nullptr;
};

const adoptSwitches& adoptEnv()
{
    static const adoptSwitches s = [] {
        adoptSwitches a;
        a.debug = std::getenv("ZEVOZEDAR_DR_ADOPTDEBUG") != nullptr;
        a.traceNet = std::getenv("ZEVOZEDAR_DR_ADOPTNET");
        return a;
    }();
    return s;
}

using adoptShapeList = std::vector<std::pair<int, cdb::Rect>>;
using adoptViaShapes = std::vector<std::tuple<short, int, int, int, int>>;

bool adoptInside(const cdb::Rect& r, int x, int y) { return x >= r.x1 && x <= r.x2 && y >= r.y1 && y <= r.y2; }

// Whether one of the list's shapes on layer z holds (x, y), edges included.
bool adoptOnShapes(const adoptShapeList* shapes, int z, int x, int y)
{
    if (!shapes)
        return false;
    for (const auto& s : *shapes)
        if (s.first == z && adoptInside(s.second, x, y))
            return true;
    return false;
}

int64_t adoptManhattan(int64_t ax, int64_t ay, int64_t bx, int64_t by) { return std::llabs(ax - bx) + std::llabs(ay - by); }

// A via definition's layer shapes as (layer, box) sorted, for comparing
// definitions by what they draw.
adoptViaShapes adoptShapesOf(const cdb::via* v)
{
    adoptViaShapes out;
    for (const cdb::via::layerEntry* e = v ? v->layers() : nullptr; e; e = e->m_next)
        out.emplace_back(e->m_layer, e->m_rect.x1, e->m_rect.y1, e->m_rect.x2, e->m_rect.y2);
    std::sort(out.begin(), out.end());
    return out;
}

// The cut a via definition spans and its choice among the cut's vias: the
// definition itself, else the first via drawing the same shapes, else -1.
// The cut is -1 when the definition reaches no routing layer with one above.
std::pair<int, int> adoptViaIdentity(const rtTech& tech, const cdb::via* v)
{
    int low = INT_MAX;
    for (const cdb::via::layerEntry* e = v->layers(); e; e = e->m_next) {
        const int z = tech.layerIndex(e->m_layer);
        if (z >= 0 && z < int(tech.m_layers.size()))
            low = std::min(low, z);
    }
    if (low == INT_MAX || low + 1 >= int(tech.m_layers.size()) || low >= int(tech.m_cuts.size()))
        return {-1, -1};
    const rtCut& cut = tech.m_cuts[size_t(low)];
    for (size_t i = 0; i < cut.vias.size(); ++i)
        if (cut.vias[i] == v)
            return {low, int(i)};
    if (cut.vias.empty())
        return {low, -1};
    const adoptViaShapes mine = adoptShapesOf(v);
    for (size_t i = 0; i < cut.vias.size(); ++i)
        if (adoptShapesOf(cut.vias[i]) == mine)
            return {low, int(i)};
    return {low, -1};
}

// A terminal the adopted routing leaves unjoined.
void adoptFailPin(rtDetailRouter::NetState& ns, const rtDetailRouter::Terminal& t)
{
    ++ns.failedPins;
    ns.failedTerminals.push_back(t);
    ns.failBoxes.push_back(rtClampRect(int64_t(t.point.x) - 1000, int64_t(t.point.y) - 1000,
                                       int64_t(t.point.x) + 1000, int64_t(t.point.y) + 1000));
}

// Every terminal but the first fails: the net's routing reaches none of them.
void adoptFailAllButFirst(rtDetailRouter::NetState& ns, adoptTallies& tally)
{
    if (ns.terminals.size() < 2)
        return;
    for (size_t t = 1; t < ns.terminals.size(); ++t)
        adoptFailPin(ns, ns.terminals[t]);
    tally.noMatch += (long long)(ns.terminals.size() - 1);
}

// The net's pin shapes, one list per instance pin (placed by the instance's
// whole placement, magnification included, as the checker places them),
// then one per top-level pin with figures.
void adoptPinShapes(const rtTech& tech, const cdb::net* net, std::vector<adoptShapeList>& out)
{
    out.clear();
    const int layers = int(tech.m_layers.size());
    if (net->instPins())
        for (const cdb::instPin* ip : *net->instPins()) {
            if (!ip || !ip->isResolved() || !ip->getInst() || !ip->masterPin() || !ip->masterPin()->ports()
                || ip->masterPin()->ports()->empty())
                continue;
            if (net->isSpecial() && (ip->m_flags & cdb::instPin::specialBit))
                continue;
            const cdb::transform xf = rtPinAccess::placementOf(ip->getInst());
            out.emplace_back();
            for (const cdb::shape* s : *ip->masterPin()->ports()) {
                const int z = s ? tech.layerIndex(s->layer()) : -1;
                if (z >= 0 && z < layers)
                    out.back().emplace_back(z, rtPlaceRect(s->bBox(), xf));
            }
        }
    if (net->pins())
        for (const cdb::pin* p : *net->pins()) {
            if (!p || !p->ports() || p->ports()->empty())
                continue;
            out.emplace_back();
            for (const cdb::shape* s : *p->ports()) {
                const int z = s ? tech.layerIndex(s->layer()) : -1;
                if (z >= 0 && z < layers)
                    out.back().emplace_back(z, s->bBox());
            }
        }
}

// The nodes of one net by square cells of the plane, for the searches
// around a terminal: a net of many pins would otherwise compare every pin
// with every node.
class adoptNodeGrid {
public:
    explicit adoptNodeGrid(const rtAdoptGraph& g) : m_count(g.nodes.size())
    {
        for (size_t i = 0; i < g.nodes.size(); ++i)
            m_cells[key(cellOf(g.nodes[i].x), cellOf(g.nodes[i].y))].push_back(int(i));
    }
    // Appends the nodes of the cells the box touches (all nodes when that
    // is more cells than nodes); callers filter them.
    void collect(int64_t x1, int64_t y1, int64_t x2, int64_t y2, std::vector<int>& out) const
    {
        const int64_t cx1 = cellOf(x1), cx2 = cellOf(x2), cy1 = cellOf(y1), cy2 = cellOf(y2);
        if ((cx2 - cx1 + 1) * (cy2 - cy1 + 1) > int64_t(m_count)) {
            for (size_t i = 0; i < m_count; ++i)
                out.push_back(int(i));
            return;
        }
        for (int64_t cx = cx1; cx <= cx2; ++cx)
            for (int64_t cy = cy1; cy <= cy2; ++cy) {
                const auto it = m_cells.find(key(cx, cy));
                if (it != m_cells.end())
                    out.insert(out.end(), it->second.begin(), it->second.end());
            }
    }

private:
    static constexpr int64_t kCell = 4000;
    static int64_t cellOf(int64_t v) { return v >= 0 ? v / kCell : -((-v + kCell - 1) / kCell); }
    // Cells of int coordinates lie within +-536871 of 0 on either axis.
    static int64_t key(int64_t cx, int64_t cy) { return cx * 2000003 + cy; }

    size_t m_count = 0;
    std::unordered_map<int64_t, std::vector<int>> m_cells;
};

// The pin shape lists by square cells of the plane, so that finding each
// terminal's list does not compare every terminal with every pin: on a net
// of 1e5 pins that was 1e10 tests. A shape spanning many cells is kept
// aside and tried for every terminal.
class adoptPinIndex {
public:
    explicit adoptPinIndex(const std::vector<adoptShapeList>& lists) : m_lists(lists)
    {
        for (size_t i = 0; i < lists.size(); ++i)
            for (const auto& sh : lists[i]) {
                const cdb::Rect& r = sh.second;
                const int64_t cx1 = cellOf(r.x1), cx2 = cellOf(r.x2), cy1 = cellOf(r.y1), cy2 = cellOf(r.y2);
                if ((cx2 - cx1 + 1) * (cy2 - cy1 + 1) > 16) {
                    m_wide.push_back(int(i));
                    continue;
                }
                for (int64_t cx = cx1; cx <= cx2; ++cx)
                    for (int64_t cy = cy1; cy <= cy2; ++cy)
                        m_cells[key(cx, cy)].push_back(int(i));
            }
    }
    // The first list (by index) with a shape on layer z holding (x, y).
    const adoptShapeList* firstHolding(int z, int x, int y) const
    {
        int best = -1;
        auto consider = [&](int i) {
            if ((best < 0 || i < best) && adoptOnShapes(&m_lists[size_t(i)], z, x, y))
                best = i;
        };
        const auto it = m_cells.find(key(cellOf(x), cellOf(y)));
        if (it != m_cells.end())
            for (int i : it->second)
                consider(i);
        for (int i : m_wide)
            consider(i);
        return best < 0 ? nullptr : &m_lists[size_t(best)];
    }

private:
    static constexpr int64_t kCell = 2000;
    static int64_t cellOf(int64_t v) { return v >= 0 ? v / kCell : -((-v + kCell - 1) / kCell); }
    static int64_t key(int64_t cx, int64_t cy) { return cx * 4000037 + cy; }

    const std::vector<adoptShapeList>& m_lists;
    std::unordered_map<int64_t, std::vector<int>> m_cells;
    std::vector<int> m_wide;
};

// The node a terminal is matched to: three attempts, widening from its own
// layers within 4000 to every layer within 20000; a node under the
// terminal's pin shape is at distance 0 wherever the point is. Wire ends
// win over nodes inside the routing, but a node on the pin wins over every
// node off it: the terminal is joined at its matched node, and a cheaper
// wire end off the pin would leave the metal between it and the pin
// unmade while the terminal counted as joined. -1 when none qualifies.
int adoptMatch(const rtAdoptGraph& g, const adoptNodeGrid& grid, const rtDetailRouter::Terminal& t,
               const adoptShapeList* shapes, std::vector<int>& near)
{
    static const int64_t limits[3] = {4000, 4000, 20000};
    // Only nodes within the widest limit of the point or an access point, or
    // on the pin, can qualify; visited in node order, as ties go to the
    // node met first.
    near.clear();
    grid.collect(int64_t(t.point.x) - limits[2], int64_t(t.point.y) - limits[2], int64_t(t.point.x) + limits[2],
                 int64_t(t.point.y) + limits[2], near);
    for (const rtPoint3& a : t.access)
        grid.collect(int64_t(a.x) - limits[2], int64_t(a.y) - limits[2], int64_t(a.x) + limits[2],
                     int64_t(a.y) + limits[2], near);
    if (shapes)
        for (const auto& sh : *shapes)
            grid.collect(sh.second.x1, sh.second.y1, sh.second.x2, sh.second.y2, near);
    std::sort(near.begin(), near.end());
    near.erase(std::unique(near.begin(), near.end()), near.end());
    for (int attempt = 0; attempt < 3; ++attempt) {
        int best = -1;
        int64_t bestCost = 0;
        bool bestOnPin = false;
        for (int ni : near) {
            const size_t i = size_t(ni);
            const rtPoint3& n = g.nodes[i];
            if (attempt == 0 && n.z != t.layer
                && std::none_of(t.access.begin(), t.access.end(), [&](const rtPoint3& a) { return a.z == n.z; }))
                continue;
            int64_t dist = 0;
            const bool onPin = adoptOnShapes(shapes, n.z, n.x, n.y);
            if (bestOnPin && !onPin)
                continue;
            if (!onPin) {
                dist = adoptManhattan(t.point.x, t.point.y, n.x, n.y);
                for (const rtPoint3& a : t.access)
                    if (a.z == n.z)
                        dist = std::min(dist, adoptManhattan(a.x, a.y, n.x, n.y));
                if (dist > limits[attempt])
                    continue;
            }
            const int64_t cost =
                dist + 10 * std::llabs(int64_t(n.z) - t.layer) + (g.adjacency[i].size() >= 2 ? 3000 : 0);
            if (best < 0 || cost < bestCost || (onPin && !bestOnPin)) {
                best = int(i);
                bestCost = cost;
                bestOnPin = onPin;
            }
        }
        if (best >= 0)
            return best;
    }
    return -1;
}

// Breadth-first hop counts from the sources; -1 where unreachable.
void adoptDistances(const rtAdoptGraph& g, const std::vector<int>& sources, std::vector<int>& dist)
{
    dist.assign(g.nodes.size(), -1);
    std::vector<int> queue;
    for (int s : sources)
        if (dist[size_t(s)] < 0) {
            dist[size_t(s)] = 0;
            queue.push_back(s);
        }
    for (size_t head = 0; head < queue.size(); ++head) {
        const int u = queue[head];
        for (int v : g.adjacency[size_t(u)])
            if (dist[size_t(v)] < 0) {
                dist[size_t(v)] = dist[size_t(u)] + 1;
                queue.push_back(v);
            }
    }
}

// The shortest path in hops from any of the entry nodes to the first node
// reached on the tree (label other than -2), entry node first; empty when
// the tree is out of reach.
std::vector<int> adoptPathToTree(const rtAdoptGraph& g, const std::vector<int>& entries, const std::vector<int>& label,
                                 std::vector<int>& pred)
{
    // pred stays all -2 between calls: only the nodes reached are reset, so
    // a net of many pins does not pay its node count per pin.
    if (pred.size() != g.nodes.size())
        pred.assign(g.nodes.size(), -2);
    std::vector<int> queue;
    for (int e : entries)
        if (pred[size_t(e)] == -2) {
            pred[size_t(e)] = -1;
            queue.push_back(e);
        }
    int join = -1;
    for (size_t head = 0; head < queue.size() && join < 0; ++head) {
        const int u = queue[head];
        for (int v : g.adjacency[size_t(u)]) {
            if (pred[size_t(v)] != -2)
                continue;
            pred[size_t(v)] = u;
            if (label[size_t(v)] != -2) {
                join = v;
                break;
            }
            queue.push_back(v);
        }
    }
    std::vector<int> path;
    for (int n = join; n >= 0; n = pred[size_t(n)])
        path.push_back(n);
    std::reverse(path.begin(), path.end());
    for (int n : queue)
        pred[size_t(n)] = -2;
    if (join >= 0)
        pred[size_t(join)] = -2;
    return path;
}

// The join's lattice points with the inner points of straight runs dropped.
std::vector<rtPoint3> adoptPoints(const rtAdoptGraph& g, const std::vector<int>& path)
{
    std::vector<rtPoint3> out;
    for (int n : path) {
        const rtPoint3& p = g.nodes[size_t(n)];
        if (out.size() >= 2) {
            const rtPoint3& a = out[out.size() - 2];
            const rtPoint3& b = out.back();
            if (a.z == b.z && b.z == p.z && ((a.x == b.x && b.x == p.x) || (a.y == b.y && b.y == p.y))) {
                out.back() = p;
                continue;
            }
        }
        out.push_back(p);
    }
    return out;
}

// Joins the net's terminals through its graph, one committed piece per
// join: the first matched terminal is the root; the others, nearest first
// by hops, each join the growing tree by the shortest path from any node on
// their pin shape.
void adoptJoin(rtDetailRouter& router, rtDetailRouter::NetState& ns, const rtAdoptGraph& g,
               const std::vector<adoptShapeList>& pinShapes, adoptTallies& tally)
{
    using Terminal = rtDetailRouter::Terminal;
    const std::vector<Terminal>& terms = ns.terminals;
    const size_t count = terms.size();
    const adoptSwitches& env = adoptEnv();
    const char* name = ns.net ? ns.net->name() : "";

    // Each terminal's pin shape list: the first holding its point on its layer.
    std::vector<const adoptShapeList*> shapesOf(count, nullptr);
    const adoptPinIndex pinIndex(pinShapes);
    for (size_t t = 0; t < count; ++t)
        shapesOf[t] = pinIndex.firstHolding(terms[t].layer, terms[t].point.x, terms[t].point.y);

    const adoptNodeGrid grid(g);
    std::vector<int> near;
    std::vector<int> match(count, -1);
    std::vector<std::vector<int>> entries(count);
    for (size_t t = 0; t < count; ++t) {
        match[t] = adoptMatch(g, grid, terms[t], shapesOf[t], near);
        if (match[t] >= 0)
            entries[t].push_back(match[t]);
        if (shapesOf[t]) {
            near.clear();
            for (const auto& sh : *shapesOf[t])
                grid.collect(sh.second.x1, sh.second.y1, sh.second.x2, sh.second.y2, near);
            std::sort(near.begin(), near.end());
            near.erase(std::unique(near.begin(), near.end()), near.end());
            for (int i : near) {
                const rtPoint3& n = g.nodes[size_t(i)];
                if (i != match[t] && adoptOnShapes(shapesOf[t], n.z, n.x, n.y))
                    entries[t].push_back(i);
            }
        }
        if (match[t] < 0 && !entries[t].empty())
            match[t] = entries[t].front();
    }
    if (env.debug)
        for (size_t t = 0; t < count; ++t) {
            if (match[t] >= 0)
                continue;
            int near = -1;
            long long best = LLONG_MAX;
            for (size_t i = 0; i < g.nodes.size(); ++i) {
                const long long d = adoptManhattan(terms[t].point.x, terms[t].point.y, g.nodes[i].x, g.nodes[i].y);
                if (d < best) {
                    best = d;
                    near = int(i);
                }
            }
            const rtPoint3 at = near >= 0 ? g.nodes[size_t(near)] : rtPoint3{0, 0, -1};
            rtNote("ADOPTDEBUG net %s pin %d at %d,%d z%d (%zu access points): nearest routing %d,%d z%d, %lld "
                   "away; %zu nodes\n",
                   name, int(t), terms[t].point.x, terms[t].point.y, terms[t].layer, terms[t].access.size(), at.x,
                   at.y, at.z, best, g.nodes.size());
        }

    size_t root = count;
    for (size_t t = 0; t < count && root == count; ++t)
        if (match[t] >= 0)
            root = t;
    if (root == count) {
        adoptFailAllButFirst(ns, tally);
        return;
    }

    std::vector<int> dist;
    adoptDistances(g, entries[root], dist);
    std::vector<size_t> order;
    for (size_t t = 0; t < count; ++t)
        if (t != root)
            order.push_back(t);
    auto key = [&](size_t t) {
        return match[t] < 0 || dist[size_t(match[t])] < 0 ? INT_MAX : dist[size_t(match[t])];
    };
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(a) < key(b); });

    std::vector<int> label(g.nodes.size(), -2);
    for (int e : entries[root])
        label[size_t(e)] = -1;
    // The source vias by cut and position, so that a join finds its via
    // choices without scanning all the net's vias.
    std::unordered_map<int64_t, int32_t> viaChoice;
    auto viaKey = [](int cut, int x, int y) {
        return (int64_t(x) * 1000003 + int64_t(y)) * 31 + int64_t(cut);
    };
    for (const rtRoutedPath::Via& v : g.source.vias)
        viaChoice[viaKey(v.layer, v.at.x, v.at.y)] = v.variant;
    const bool trace = env.traceNet && ns.net && std::string(env.traceNet) == name;

    std::vector<int> pred;
    for (size_t t : order) {
        if (match[t] < 0) {
            adoptFailPin(ns, terms[t]);
            ++tally.noMatch;
            continue;
        }
        std::vector<int> path;
        for (int e : entries[t])
            if (label[size_t(e)] != -2) {
                path.push_back(e);
                break;
            }
        if (!path.empty()) {
            ++tally.onTree;
        } else {
            path = adoptPathToTree(g, entries[t], label, pred);
            if (path.empty()) {
                adoptFailPin(ns, terms[t]);
                ++tally.unreached;
                continue;
            }
        }
        const int join = path.back();
        const int joinLabel = label[size_t(join)];

        rtPathPart part;
        part.points = adoptPoints(g, path);
        rtRoutedPath src;
        for (size_t k = 1; k < part.points.size(); ++k) {
            const rtPoint3& a = part.points[k - 1];
            const rtPoint3& b = part.points[k];
            for (int l = std::min(a.z, b.z); l < std::max(a.z, b.z); ++l) {
                const auto it = viaChoice.find(viaKey(l, b.x, b.y));
                if (it != viaChoice.end())
                    src.vias.push_back(rtRoutedPath::Via{l, cdb::Point(b.x, b.y), it->second});
            }
        }
        rtDetailRouter::Piece piece;
        pathFromPart(src, part, piece.path);
        piece.links.fromPin = int(t);
        if (joinLabel == -1)
            piece.links.toPin = int(root);
        else if (joinLabel <= -3)
            piece.links.toPin = -3 - joinLabel;
        else if (joinLabel >= 0)
            piece.links.toPiece = joinLabel;
        if (trace) {
            std::string points;
            for (const rtPoint3& p : part.points) {
                char one[48];
                std::snprintf(one, sizeof one, " %d,%d,z%d", p.x, p.y, p.z);
                points += one;
            }
            const rtPoint3& at = g.nodes[size_t(join)];
            rtNote("ADOPTNET %s pin %d -> node %d,%d,z%d (tree %d):%s; %zu wires, %zu vias\n", name, int(t), at.x,
                   at.y, at.z, joinLabel, points.c_str(), piece.path.wires.size(), piece.path.vias.size());
        }
        const int index = int(ns.pieces.size());
        for (size_t k = 0; k + 1 < path.size(); ++k)
            if (label[size_t(path[k])] == -2)
                label[size_t(path[k])] = index;
        for (int e : entries[t])
            if (label[size_t(e)] == -2)
                label[size_t(e)] = -3 - int(t);
        router.commitPiece(ns, piece);
        tally.keptLength += piece.path.wireLength;
        ns.pieces.push_back(std::move(piece));
        ++tally.pieces;
    }
}

} // namespace

void rtDetailRouter::adoptRouting(std::vector<unsigned char>& loaded)
{
    const rtAdoptedRouting* adopted = m_options.adopted.get();
    const rtTech& tech = *m_tech;
    const int layers = int(tech.m_layers.size());
    adoptTallies tally;

    // The track-assignment pieces give way; net-less placeholders that no
    // piece lists stay in the design, and saying so keeps them from going
    // unnoticed.
    // With the spatial index built, each deletion finds its slot down the
    // tree instead of searching and shifting the queue filed since the last
    // build, which was quadratic over a design's routing.
    if (m_view)
        m_view->dbPrepareSearch();
    for (NetState& ns : m_nets)
        ripup(ns);
    if (!m_placeholders.empty())
        rtMsg("Adopted routing: %zu unjoined segment objects in no piece, left in the design\n",
              m_placeholders.size());
    m_placeholders.clear();

    m_adoptedNets.clear();
    loaded.resize(m_nets.size(), 0);
    std::unordered_map<const cdb::via*, std::pair<int, int>> viaIds;
    rtAdoptGraph g;
    std::vector<adoptShapeList> pinShapes;
    for (size_t ni = 0; ni < m_nets.size(); ++ni) {
        NetState& ns = m_nets[ni];
        loaded[ni] = 1;
        ns.failedPins = 0;
        ns.ripUps = 0;
        ns.failedRuns = 0;
        ns.repairTries = 0;
        ns.viaCount = 0;
        ns.wireLength = 0;
        ns.taPieceCount = 0;
        ns.taFinished = true;
        ns.failBoxes.clear();
        ns.failedTerminals.clear();

        const rtAdoptedRouting::Net* captured = nullptr;
        if (ns.net && adopted) {
            const auto it = adopted->nets.find(ns.net->name());
            if (it != adopted->nets.end())
                captured = &it->second;
        }
        if (!captured) {
            adoptFailAllButFirst(ns, tally);
            continue;
        }
        m_adoptedNets.push_back(ns.net);

        g.clear();
        for (const rtAdoptedRouting::Wire& w : captured->wires) {
            const int z = tech.layerIndex(w.layer);
            if (z < 0 || z >= layers) {
                ++tally.badWires;
                continue;
            }
            for (size_t k = 1; k < w.points.size(); ++k) {
                const cdb::Point& a = w.points[k - 1];
                const cdb::Point& b = w.points[k];
                if (a == b)
                    continue;
                if (a.x != b.x && a.y != b.y) {
                    ++tally.badWires;
                    continue;
                }
                g.addSegment(z, a.x, a.y, b.x, b.y);
                tally.capturedLength += adoptManhattan(a.x, a.y, b.x, b.y);
            }
        }
        for (const rtAdoptedRouting::Via& v : captured->vias) {
            if (!v.via) {
                ++tally.noCut;
                continue;
            }
            auto id = viaIds.find(v.via);
            if (id == viaIds.end())
                id = viaIds.emplace(v.via, adoptViaIdentity(tech, v.via)).first;
            if (id->second.first < 0) {
                ++tally.noCut;
                continue;
            }
            if (id->second.second < 0)
                ++tally.foreignVias;
            g.addVia(id->second.first, v.x, v.y, std::max(id->second.second, 0));
        }
        g.buildAdjacency();

        adoptPinShapes(tech, ns.net, pinShapes);
        adoptJoin(*this, ns, g, pinShapes, tally);
        ++tally.nets;
    }

    m_markers.clear();
    indexMarkers();
    m_passState.storeCurrent = false;
    m_passState.markersFromClips = false;

    rtMsg("Adopted routing: %lld nets, %lld pieces; %lld pins matched to no routing, %lld the routing doesn't "
          "reach, %lld on the tree already; %lld wires off the layers or not straight, %lld vias of no cut, %lld "
          "vias not the tech's (its default used); wire kept %lld of %lld um\n",
          tally.nets, tally.pieces, tally.noMatch, tally.unreached, tally.onTree, tally.badWires, tally.noCut,
          tally.foreignVias, (long long)rtMicrons(tally.keptLength, m_view),
          (long long)rtMicrons(tally.capturedLength, m_view));
}
