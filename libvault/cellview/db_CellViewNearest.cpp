// Nearest-object queries of a cell view: the object, edge or vertex nearest
// to a point (flat, or through instances and arrays), and the edges and
// vertices of the figures a rectangle cuts.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "db_BoxHandles.h"
#include "db_CellView.h"
#include "db_Inst.h"
#include "db_Library.h"
#include "db_Segment.h"
#include "db_Techfile.h"
#include "db_Vertex.h"

namespace cdb {

namespace {

constexpr short deviceLayer = 4083;
constexpr short wireLayer = 4084;
// The last layer whose figures give edges and vertices to a rectangle.
constexpr short lastRectLayer = 4086;
constexpr int nearInstType = 4;
constexpr int nearArrayType = 7;
constexpr int hsegType = 16;
constexpr int vsegType = 17;
constexpr int nearMinSize = 0;

// The display flags of the querying view's technology; a view without one
// shows and picks every layer.
struct layerRules {
    techFile* tech;

    explicit layerRules(const cellView* cv) : tech(cv->lib() ? cv->lib()->tech() : nullptr) {}

    bool visible(short layer) const
    {
        return techFile::inRange(layer) && (!tech || tech->layerTable(layer).m_visible);
    }
    bool selectable(short layer) const { return visible(layer) && (!tech || tech->layerTable(layer).m_selectable); }
    // Layers whose edges the flat edge query offers.
    bool edgeLayer(short layer) const
    {
        const bool listed = layer < techFile::firstSystemLayer || layer == cellView::mppLayer ||
                            layer == cellView::boundaryLayer || layer == deviceLayer || layer == wireLayer;
        return listed && visible(layer);
    }
    // Layers whose edges and vertices the hierarchical queries offer.
    bool hierLayer(short layer) const
    {
        return (edgeLayer(layer) || layer == cellView::groupLayer) && visible(layer);
    }
};

// Every container of the view in layer order, then those the map refused.
template <class F>
void eachContainer(const cellView* cv, F&& f)
{
    for (const auto& entry : cv->lpps())
        f(entry.first);
    for (lpp* kept : cv->refusedLpps())
        f(kept);
}

int32_t nearClampWide(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The box of half-width radius around p (a negative radius gives the same
// box), clamped to the coordinate range.
Rect windowAround(const Point& p, int64_t radius)
{
    radius = radius < 0 ? -radius : radius;
    return Rect(nearClampWide(p.x - radius), nearClampWide(p.y - radius), nearClampWide(p.x + radius),
                nearClampWide(p.y + radius));
}

Rect nearWidened(const Rect& r, int64_t by)
{
    return Rect(nearClampWide(int64_t(r.x1) - by), nearClampWide(int64_t(r.y1) - by), nearClampWide(int64_t(r.x2) + by),
                nearClampWide(int64_t(r.y2) + by));
}

int nearTruncDistance(double d)
{
    d = std::fabs(d);
    return d >= double(INT_MAX) ? INT_MAX : int(d);
}

// A placement that maps integer points onto integer points exactly.
bool nearIntegral(const cdb::transform& t)
{
    auto unit = [](double m) { return m == 0 || m == 1 || m == -1; };
    return t.identity || (unit(t.m0) && unit(t.m1) && unit(t.m2) && unit(t.m3) && t.tx == std::trunc(t.tx) &&
                          t.ty == std::trunc(t.ty));
}

// p mapped back through t's inverse, truncated toward zero; false for a
// singular placement.
bool mapBack(const Point& p, const cdb::transform& t, Point& out)
{
    if (t.identity) {
        out = p;
        return true;
    }
    const double det = t.m0 * t.m3 - t.m2 * t.m1;
    if (det == 0 || !std::isfinite(det))
        return false;
    const double x = (t.m3 * (p.x - t.tx) - t.m2 * (p.y - t.ty)) / det;
    const double y = (t.m0 * (p.y - t.ty) - t.m1 * (p.x - t.tx)) / det;
    out = Point(nearClampWide(int64_t(std::clamp(std::trunc(x), -4e9, 4e9))),
                nearClampWide(int64_t(std::clamp(std::trunc(y), -4e9, 4e9))));
    return true;
}

// The search window in the coordinates of the view that t places: around
// the mapped-back point, with the radius shrunk by the placement's
// magnification and, under a fractional placement, one unit more for the
// truncated point.
bool localWindow(const Point& p, int radius, const cdb::transform& t, Rect& window)
{
    Point local;
    if (!mapBack(p, t, local))
        return false;
    int64_t r = radius < 0 ? -int64_t(radius) : int64_t(radius);
    if (!nearIntegral(t)) {
        const double scale = std::sqrt(std::fabs(t.m0 * t.m3 - t.m2 * t.m1));
        r = int64_t(std::min(std::ceil(double(r) / scale), 4e9)) + 1;
    }
    window = windowAround(local, r);
    return true;
}

// A box placed by t: corners truncated, normalised.
Rect nearPlacedBox(const Rect& box, const cdb::transform& t)
{
    const Point lo = placePoint(Point(box.x1, box.y1), t);
    const Point hi = placePoint(Point(box.x2, box.y2), t);
    return normalised(Rect(lo.x, lo.y, hi.x, hi.y));
}

// The range lo..hi of integers k with a <= k·step + base <= b (step != 0),
// one wider at each end against rounding.
void nearStepRange(double a, double b, double base, double step, double& lo, double& hi)
{
    double u = (a - base) / step, v = (b - base) / step;
    if (u > v)
        std::swap(u, v);
    lo = std::floor(u) - 1;
    hi = std::ceil(v) + 1;
}

// Calls f(offset) for each element of a placement whose placed master box
// can touch the window (both in the coordinates of the placement's own
// view): a plain instance has one element at offset (0, 0). Elements far
// from the window cannot hold an object the window meets, so only the rows
// and columns near it are tried, each with an exact box test.
template <class F>
void eachElementNear(const inst* placed, const Rect& window, F&& f)
{
    const cellView* master = placed->master();
    const cdb::transform I = placed->placement();
    const bool exact = nearIntegral(I);
    const Rect w = nearWidened(window, exact ? 2 : 2 + int64_t(std::ceil(std::fabs(double(placed->mag())))));
    const Rect e0 = nearPlacedBox(master->bBox(), I);
    // Displacements D with e0 + D touching w.
    const int64_t xa = int64_t(w.x1) - e0.x2, xb = int64_t(w.x2) - e0.x1;
    const int64_t ya = int64_t(w.y1) - e0.y2, yb = int64_t(w.y2) - e0.y1;
    if (placed->objType() != nearArrayType) {
        if (xa <= 0 && 0 <= xb && ya <= 0 && 0 <= yb)
            f(Point(0, 0));
        return;
    }
    const int rows = placed->numRows(), cols = placed->numCols();
    if (rows == 0 || cols == 0)
        return;
    const double rx = placed->rowXSpacing(), ry = placed->rowYSpacing();
    const double cx = placed->colXSpacing(), cy = placed->colYSpacing();
    double rLo = 0, rHi = rows - 1;
    const double det = rx * cy - cx * ry;
    if (det != 0) {
        // r = (cy·X − cx·Y) / det over the box of displacements.
        double lo = INFINITY, hi = -INFINITY;
        for (double X : {double(xa), double(xb)})
            for (double Y : {double(ya), double(yb)}) {
                const double r = (cy * X - cx * Y) / det;
                lo = std::min(lo, r);
                hi = std::max(hi, r);
            }
        rLo = std::max(rLo, std::floor(lo) - 1);
        rHi = std::min(rHi, std::ceil(hi) + 1);
    } else if (cx == 0 && cy == 0) {
        double lo, hi;
        if (rx != 0) {
            nearStepRange(double(xa), double(xb), 0, rx, lo, hi);
            rLo = std::max(rLo, lo);
            rHi = std::min(rHi, hi);
        }
        if (ry != 0) {
            nearStepRange(double(ya), double(yb), 0, ry, lo, hi);
            rLo = std::max(rLo, lo);
            rHi = std::min(rHi, hi);
        }
    }
    for (int r = int(rLo); r <= int(rHi); ++r) {
        double cLo = 0, cHi = cols - 1, lo, hi;
        if (cx != 0) {
            nearStepRange(double(xa), double(xb), r * rx, cx, lo, hi);
            cLo = std::max(cLo, lo);
            cHi = std::min(cHi, hi);
        }
        if (cy != 0) {
            nearStepRange(double(ya), double(yb), r * ry, cy, lo, hi);
            cLo = std::max(cLo, lo);
            cHi = std::min(cHi, hi);
        }
        for (int c = int(cLo); c <= int(cHi); ++c) {
            const int64_t dx = int64_t(r) * placed->rowXSpacing() + int64_t(c) * placed->colXSpacing();
            const int64_t dy = int64_t(r) * placed->rowYSpacing() + int64_t(c) * placed->colYSpacing();
            if (xa <= dx && dx <= xb && ya <= dy && dy <= yb)
                f(Point(nearClampWide(dx), nearClampWide(dy)));
        }
    }
}

// What a hierarchical query asks of each object, and how its answer is
// carried into the querying view's coordinates.
struct edgeProbe {
    using handle = segment;
    bool centre, outline;

    int measure(const dbObj* obj, const Point& p, segment& scratch) const
    {
        return obj->getNearestEdge(p, scratch, centre, outline);
    }
    static void place(segment& h, const cdb::transform& t)
    {
        h.m_p1 = placePoint(h.m_p1, t);
        h.m_p2 = placePoint(h.m_p2, t);
        h.m_box = Rect(0, 0, 0, 0);
    }
    static int distance(const segment& h, const Point& p) { return nearTruncDistance(h.DistanceToPoint(p)); }
    static void take(segment& out, const segment& from)
    {
        out.m_p1 = from.m_p1;
        out.m_p2 = from.m_p2;
        out.m_box = from.m_box;
        out.m_owner = from.m_owner;
    }
};

struct vertexProbe {
    using handle = vertex;

    int measure(const dbObj* obj, const Point& p, vertex& scratch) const
    {
        return obj->getNearestVertex(p, scratch);
    }
    static void place(vertex& h, const cdb::transform& t)
    {
        h.m_point = placePoint(h.m_point, t);
        h.m_box = Rect(0, 0, 0, 0);
    }
    static int distance(const vertex& h, const Point& p)
    {
        const double dx = double(p.x) - h.m_point.x, dy = double(p.y) - h.m_point.y;
        return nearTruncDistance(std::sqrt(dx * dx + dy * dy));
    }
    static void take(vertex& out, const vertex& from)
    {
        out.m_point = from.m_point;
        out.m_box = from.m_box;
        out.m_owner = from.m_owner;
    }
};

// The hierarchical walk of one query. Every distance is measured in the
// querying view's units: a master's answer is mapped into them before it
// competes, so a magnified placement neither hides nor favours its figures.
template <class Probe>
struct nearestWalk {
    using handle = typename Probe::handle;

    const layerRules& rules;
    Probe probe;
    Point p;
    int radius;
    int levels;
    // The masters from the querying view down to the current one: a master
    // already on it places itself and is not entered again.
    std::vector<const cellView*> path;

    int visit(cellView* cv, const cdb::transform& T, handle& out, int best, int depth);
    void compete(lpp* container, const Rect& window, const Point& local, const cdb::transform& T, handle& out,
                 int& best);
};

template <class Probe>
void nearestWalk<Probe>::compete(lpp* container, const Rect& window, const Point& local, const cdb::transform& T,
                                 handle& out, int& best)
{
    dbObjList<dbObj> hits;
    container->dbGetOverlaps(&hits, window, nearMinSize);
    handle scratch;
    for (dbObj* obj : hits) {
        if (obj->isDead())
            continue;
        int d = probe.measure(obj, local, scratch);
        if (d == INT_MAX)
            continue;
        if (!T.identity) {
            Probe::place(scratch, T);
            d = Probe::distance(scratch, p);
        }
        if (d < best) {
            scratch.m_owner = obj;
            Probe::take(out, scratch);
            best = d;
        }
    }
}

template <class Probe>
int nearestWalk<Probe>::visit(cellView* cv, const cdb::transform& T, handle& out, int best, int depth)
{
    Rect window;
    if (!localWindow(p, radius, T, window))
        return best;
    Point local;
    mapBack(p, T, local);
    eachContainer(cv, [&](lpp* container) {
        if (container->m_count > 0 && rules.hierLayer(container->m_layer))
            compete(container, window, local, T, out, best);
    });
    if (lpp* vias = cv->containerOf(cellView::viaInstLayer); vias && vias->m_count > 0)
        compete(vias, window, local, T, out, best);
    if (depth + 1 >= levels)
        return best;
    lpp* insts = cv->containerOf(cellView::instLayer);
    if (!insts || insts->m_count == 0)
        return best;
    dbObjList<dbObj> found;
    insts->dbGetOverlaps(&found, window, nearMinSize);
    path.push_back(cv);
    for (dbObj* obj : found) {
        if (obj->isDead() || (obj->objType() != nearInstType && obj->objType() != nearArrayType))
            continue;
        auto* placed = static_cast<inst*>(obj);
        cellView* master = placed->master();
        if (!master || std::find(path.begin(), path.end(), master) != path.end())
            continue;
        eachElementNear(placed, window, [&](const Point& offset) {
            cdb::transform I = placed->placement();
            I.tx += offset.x;
            I.ty += offset.y;
            I.updateIdentity();
            const cdb::transform E = I.identity ? T : T.compose(I);
            handle scratch;
            const int d = visit(master, E, scratch, best, depth + 1);
            if (d < best) {
                best = d;
                Probe::take(out, scratch);
            }
        });
    }
    path.pop_back();
    return best;
}

int levelLimit(unsigned levels)
{
    return int(std::min<unsigned>(levels, INT_MAX));
}

bool centreBit(uint8_t flags)
{
    return flags & cellView::flagNearestFirst;
}

bool outlineBit(uint8_t flags)
{
    return flags & cellView::flagNearestSecond;
}

} // namespace

namespace {

// The flat walk shared by the nearest object and the nearest edge: every
// live object of the eligible layers in the window competes by its nearest
// edge; better(obj, d, edge) is called each time the best improves.
template <class Eligible, class Better>
int flatNearest(cellView* cv, const Point& p, int radius, Eligible&& eligible, Better&& better)
{
    const Rect window = windowAround(p, radius);
    int best = INT_MAX;
    segment scratch;
    eachContainer(cv, [&](lpp* container) {
        if (container->m_count == 0 || !eligible(container->m_layer))
            return;
        dbObjList<dbObj> hits;
        container->dbGetOverlaps(&hits, window, nearMinSize);
        for (dbObj* obj : hits) {
            if (obj->isDead())
                continue;
            const int d = obj->getNearestEdge(p, scratch, centreBit(cv->m_flags), outlineBit(cv->m_flags));
            if (d < best) {
                best = d;
                better(obj, scratch);
            }
        }
    });
    return best;
}

} // namespace

dbObj* cellView::getNearestObj(const Point& p, int& radius)
{
    const layerRules rules(this);
    dbObj* nearest = nullptr;
    radius = flatNearest(
        this, p, radius, [&](short layer) { return rules.selectable(layer); },
        [&](dbObj* obj, const segment&) { nearest = obj; });
    return nearest;
}

int cellView::getNearestEdge(const Point& p, segment& seg, int radius)
{
    const layerRules rules(this);
    dbObj* nearest = nullptr;
    const int best = flatNearest(
        this, p, radius, [&](short layer) { return rules.edgeLayer(layer); },
        [&](dbObj* obj, const segment& edge) {
            nearest = obj;
            seg.m_p1 = edge.m_p1;
            seg.m_p2 = edge.m_p2;
            seg.m_box = edge.m_box;
        });
    seg.m_owner = nearest;
    return best;
}

int cellView::findNearestHierSeg(cellView* cv, const Point& p, cdb::transform& T, segment& out, int& radius,
                                 int best, int depth, int levels)
{
    if (!cv)
        return best;
    const layerRules rules(this);
    nearestWalk<edgeProbe> walk{rules, edgeProbe{centreBit(m_flags), outlineBit(m_flags)}, p, radius, levels, {}};
    return walk.visit(cv, T, out, best, depth);
}

int cellView::findNearestHierVertex(cellView* cv, const Point& p, cdb::transform& T, vertex& out, int& radius,
                                    int best, int depth, int levels)
{
    if (!cv)
        return best;
    const layerRules rules(this);
    nearestWalk<vertexProbe> walk{rules, vertexProbe{}, p, radius, levels, {}};
    return walk.visit(cv, T, out, best, depth);
}

segment cellView::getNearestSeg(const Point& p, int& radius, unsigned levels)
{
    segment out;
    cdb::transform T;
    radius = findNearestHierSeg(this, p, T, out, radius, INT_MAX, -1, levelLimit(levels));
    if (radius == INT_MAX)
        out.m_owner = nullptr;
    return out;
}

vertex cellView::getNearestVertex(const Point& p, int& radius, unsigned levels)
{
    vertex out;
    cdb::transform T;
    radius = findNearestHierVertex(this, p, T, out, radius, INT_MAX, -1, levelLimit(levels));
    if (radius == INT_MAX)
        out.m_owner = nullptr;
    return out;
}

namespace {

// The objects of the visible layers up to 4086 that a rectangle can cut:
// those wholly inside it give nothing, and routed segments are edited as
// wires, not by their outline.
template <class F>
void eachCutCandidate(const cellView* cv, const Rect& r, F&& f)
{
    const layerRules rules(cv);
    eachContainer(cv, [&](lpp* container) {
        if (container->m_count == 0 || container->m_layer > lastRectLayer || !rules.visible(container->m_layer))
            return;
        kdtree::iterator it(container->m_tree);
        while (dbObj* obj = it.next()) {
            if (obj->isDead() || obj->objType() == hsegType || obj->objType() == vsegType)
                continue;
            const Rect b = obj->bBox();
            if (b.x1 >= r.x1 && b.y1 >= r.y1 && b.x2 <= r.x2 && b.y2 <= r.y2)
                continue;
            f(obj);
        }
    });
}

} // namespace

void cellView::getSegsInRect(const Rect& r, dbObjList<segment>* list) const
{
    if (!list)
        return;
    eachCutCandidate(this, r, [&](dbObj* obj) { obj->getSegsInRect(r, list); });
}

void cellView::getVertsInRect(const Rect& r, dbObjList<vertex>* list) const
{
    if (!list)
        return;
    eachCutCandidate(this, r, [&](dbObj* obj) { obj->getVertsInRect(r, list); });
}

} // namespace cdb
