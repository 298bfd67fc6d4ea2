// Overlap searches of a cell view: flat over its own containers, and
// hierarchical through its instances and arrays into their masters.
#include <algorithm>
#include <cmath>
#include <vector>

#include "db_CellView.h"
#include "db_Inst.h"
#include "db_Via.h"
#include "db_ViaInst.h"

namespace cdb {

namespace {

constexpr int instType = 4;
constexpr int arrayType = 7;

// Searches with minimum size 0: a box must be wider or taller than 0.
constexpr int searchMinSize = 0;

bool holdsFigures(short layer)
{
    return layer != cellView::viaInstLayer && layer != cellView::instLayer;
}

double scaleOf(const cdb::transform& t)
{
    return std::sqrt(std::fabs(t.m0 * t.m3 - t.m2 * t.m1));
}

// A transform that maps integer points to integer points exactly: unit
// orientation coefficients and a whole translation.
bool integral(const cdb::transform& t)
{
    auto unit = [](double m) { return m == 0 || m == 1 || m == -1; };
    return t.identity || (unit(t.m0) && unit(t.m1) && unit(t.m2) && unit(t.m3) && t.tx == std::trunc(t.tx) &&
                          t.ty == std::trunc(t.ty));
}

// Saturated at the 32-bit limits, 0 for a NaN (a placement of infinite
// magnification gives one).
int32_t clampWide(double v)
{
    return detail::saturate(v);
}

// The area in the coordinates of the view that t places: the corners mapped
// back through t's inverse and truncated. Under a magnified or fractional
// placement the box is rounded outward and widened by one unit of the top
// view, so that every object whose truncated placed box touches the area
// is found (a few on the border may be found besides). A singular placement
// (magnification 0) sees nothing.
Rect localBox(const Rect& area, const cdb::transform& t)
{
    if (t.identity)
        return area;
    const double det = t.m0 * t.m3 - t.m2 * t.m1;
    if (det == 0 || !std::isfinite(det))
        return Rect::emptyBox();
    auto back = [&](double x, double y, double& ox, double& oy) {
        ox = (t.m3 * (x - t.tx) - t.m2 * (y - t.ty)) / det;
        oy = (t.m0 * (y - t.ty) - t.m1 * (x - t.tx)) / det;
    };
    double ax, ay, bx, by;
    back(area.x1, area.y1, ax, ay);
    back(area.x2, area.y2, bx, by);
    double lx = std::min(ax, bx), hx = std::max(ax, bx), ly = std::min(ay, by), hy = std::max(ay, by);
    if (integral(t))
        return Rect(clampWide(std::trunc(lx)), clampWide(std::trunc(ly)), clampWide(std::trunc(hx)),
                    clampWide(std::trunc(hy)));
    const double unitBack = 1.0 / std::sqrt(std::fabs(det));
    return Rect(clampWide(std::floor(lx - unitBack)), clampWide(std::floor(ly - unitBack)),
                clampWide(std::ceil(hx + unitBack)), clampWide(std::ceil(hy + unitBack)));
}

bool touches(const Rect& a, const Rect& b)
{
    return a.x1 <= b.x2 && b.x1 <= a.x2 && a.y1 <= b.y2 && b.y1 <= a.y2;
}

Rect widened(const Rect& r, int by)
{
    auto add = [](int32_t v, int64_t d) { return int32_t(std::clamp<int64_t>(v + d, INT32_MIN, INT32_MAX)); };
    return Rect(add(r.x1, -by), add(r.y1, -by), add(r.x2, by), add(r.y2, by));
}

// A master box placed by t: corners truncated, normalised.
Rect placedBox(const Rect& box, const cdb::transform& t)
{
    if (t.identity)
        return box;
    const PointF lo = t.map(box.x1, box.y1);
    const PointF hi = t.map(box.x2, box.y2);
    const int32_t x1 = clampWide(std::trunc(lo.x)), y1 = clampWide(std::trunc(lo.y));
    const int32_t x2 = clampWide(std::trunc(hi.x)), y2 = clampWide(std::trunc(hi.y));
    return Rect(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
}

// The range lo..hi of integers k with a ≤ k·step + base ≤ b (step ≠ 0),
// widened by one at each end against rounding.
void stepRange(double a, double b, double base, double step, double& lo, double& hi)
{
    double u = (a - base) / step, v = (b - base) / step;
    if (u > v)
        std::swap(u, v);
    lo = std::floor(u) - 1;
    hi = std::ceil(v) + 1;
}

struct hierWalk {
    dbObjList<dbHierObj>* list; // null when only counting
    Rect area;
    short layer;
    bool allLayers;
    int startLevel;
    int maxLevel;
    unsigned& count;
    // The masters from the searched view down to the current one: a master
    // already on it places itself and is not entered again. The thread's
    // own vector, so that a search allocates nothing for it.
    std::vector<const cellView*>& path;

    void visit(cellView* cv, const cdb::transform& T, int depth);
    void figures(lpp* container, cellView* cv, const cdb::transform& T, const Rect& box);
    void vias(cellView* cv, const cdb::transform& T, const Rect& box);
    void descend(cellView* cv, const cdb::transform& T, const Rect& box, int depth);
    bool enters(const cellView* master) const;
    void element(inst* a, cellView* master, const cdb::transform& T, const Point& offset, const Rect& slackArea,
                 int depth);
};

void hierWalk::figures(lpp* container, cellView* cv, const cdb::transform& T, const Rect& box)
{
    if (!container)
        return;
    (void)cv;
    if (list) {
        count += container->dbGetOverlaps(list, T, box, searchMinSize);
    } else {
        dbObjList<dbObj> hits;
        count += container->dbGetOverlaps(&hits, box, searchMinSize);
    }
}

void hierWalk::vias(cellView* cv, const cdb::transform& T, const Rect& box)
{
    lpp* container = cv->containerOf(cellView::viaInstLayer);
    if (!container || container->m_count == 0)
        return;
    dbObjList<dbObj> hits;
    container->dbGetOverlaps(&hits, box, searchMinSize);
    for (dbObj* obj : hits) {
        const via* v = static_cast<viaInst*>(obj)->getVia();
        if (!v)
            continue;
        bool onLayer = false;
        for (const via::layerEntry* e = v->layers(); e && !onLayer; e = e->m_next)
            onLayer = e->m_layer == layer;
        if (!onLayer)
            continue;
        if (list) {
            auto* hit = new dbHierObj;
            hit->m_obj = obj;
            hit->m_cellView = cv;
            hit->m_transform = T;
            list->append(hit);
        }
        ++count;
    }
}

// A master is entered when it can hold hits: figures of the layer (or of
// any layer), via instances, or instances of its own.
bool hierWalk::enters(const cellView* master) const
{
    if (std::find(path.begin(), path.end(), master) != path.end())
        return false;
    if (layer == -1 || allLayers)
        return true;
    if (master->instTable() && master->instTable()->Count() > 0)
        return true;
    const lpp* own = master->containerOf(layer);
    const lpp* viaInsts = master->containerOf(cellView::viaInstLayer);
    return (own && own->m_count > 0) || (viaInsts && viaInsts->m_count > 0);
}

void hierWalk::visit(cellView* cv, const cdb::transform& T, int depth)
{
    const Rect box = localBox(area, T);
    if (startLevel <= depth) {
        if (allLayers) {
            for (const auto& [container, number] : cv->lpps())
                if (holdsFigures(number))
                    figures(container, cv, T, box);
            for (lpp* kept : cv->refusedLpps())
                if (holdsFigures(kept->m_layer))
                    figures(kept, cv, T, box);
        } else {
            figures(cv->containerOf(layer), cv, T, box);
        }
    }
    vias(cv, T, box);
    if (depth + 1 < maxLevel && cv->instTable() && cv->instTable()->Count() > 0)
        descend(cv, T, box, depth);
}

// Placements are pruned by their boxes. The truncated boxes of masters with
// magnified placements below may fall short of what they hold by up to a
// unit per level: the pruning looks a few units further (entering a
// placement decides no hit; the figures' own test does).
void hierWalk::descend(cellView* cv, const cdb::transform& T, const Rect& box, int depth)
{
    lpp* container = cv->containerOf(cellView::instLayer);
    if (!container || container->m_count == 0)
        return;
    const bool exact = integral(T);
    const int localSlack = exact ? 2 : 8;
    dbObjList<dbObj> found;
    container->dbGetOverlaps(&found, widened(box, localSlack), searchMinSize);
    path.push_back(cv);
    for (dbObj* obj : found) {
        auto* placed = static_cast<inst*>(obj);
        cellView* master = placed->master();
        if (!master || !enters(master))
            continue;
        if (obj->objType() == instType) {
            const cdb::transform I = placed->placement();
            visit(master, I.identity ? T : T.compose(I), depth + 1);
            continue;
        }
        if (obj->objType() != arrayType || placed->numRows() == 0 || placed->numCols() == 0)
            continue;
        const cdb::transform I = placed->placement();
        const cdb::transform C = I.identity ? T : T.compose(I);
        const bool exactBelow = exact && integral(C);
        // Bounded before it becomes an int: a magnification may be huge.
        const int slack = exactBelow ? 2 : 2 + int(std::min(1e9, 8 * std::max(1.0, scaleOf(C))));
        const Rect slackArea = widened(area, slack);
        // Element (r, c) lies near element (0, 0) shifted by r·R + c·C' in
        // the top view's coordinates: only the rows and columns near the area
        // are tried, each with the exact test.
        const Rect e0 = placedBox(master->bBox(), C);
        const int rowX = placed->rowXSpacing(), rowY = placed->rowYSpacing();
        const int colX = placed->colXSpacing(), colY = placed->colYSpacing();
        const double rvx = T.m0 * rowX + T.m2 * rowY, rvy = T.m1 * rowX + T.m3 * rowY;
        const double cvx = T.m0 * colX + T.m2 * colY, cvy = T.m1 * colX + T.m3 * colY;
        const double xa = double(slackArea.x1) - e0.x2 - 2, xb = double(slackArea.x2) - e0.x1 + 2;
        const double ya = double(slackArea.y1) - e0.y2 - 2, yb = double(slackArea.y2) - e0.y1 + 2;
        const int rows = placed->numRows(), cols = placed->numCols();
        double rLo = 0, rHi = rows - 1;
        const double det = rvx * cvy - cvx * rvy;
        if (det != 0) {
            // r = (cvy·X − cvx·Y) / det over the box of displacements.
            double lo = INFINITY, hi = -INFINITY;
            for (double X : {xa, xb})
                for (double Y : {ya, yb}) {
                    const double r = (cvy * X - cvx * Y) / det;
                    lo = std::min(lo, r);
                    hi = std::max(hi, r);
                }
            rLo = std::max(rLo, std::floor(lo) - 1);
            rHi = std::min(rHi, std::ceil(hi) + 1);
        } else if (cvx == 0 && cvy == 0) {
            double lo, hi;
            if (rvx != 0) {
                stepRange(xa, xb, 0, rvx, lo, hi);
                rLo = std::max(rLo, lo);
                rHi = std::min(rHi, hi);
            }
            if (rvy != 0) {
                stepRange(ya, yb, 0, rvy, lo, hi);
                rLo = std::max(rLo, lo);
                rHi = std::min(rHi, hi);
            }
        }
        // Compared as doubles first: a far window gives bounds past any int.
        if (!(rLo <= rHi))
            continue;
        for (int r = int(rLo); r <= int(rHi); ++r) {
            double cLo = 0, cHi = cols - 1, lo, hi;
            bool none = false;
            if (cvx != 0) {
                stepRange(xa, xb, r * rvx, cvx, lo, hi);
                cLo = std::max(cLo, lo);
                cHi = std::min(cHi, hi);
            } else {
                none = none || r * rvx < xa || r * rvx > xb;
            }
            if (cvy != 0) {
                stepRange(ya, yb, r * rvy, cvy, lo, hi);
                cLo = std::max(cLo, lo);
                cHi = std::min(cHi, hi);
            } else {
                none = none || r * rvy < ya || r * rvy > yb;
            }
            if (none || !(cLo <= cHi))
                continue;
            for (int c = int(cLo); c <= int(cHi); ++c)
                element(placed, master, T,
                        Point(int32_t(int64_t(r) * rowX + int64_t(c) * colX),
                              int32_t(int64_t(r) * rowY + int64_t(c) * colY)),
                        slackArea, depth);
        }
    }
    path.pop_back();
}

void hierWalk::element(inst* a, cellView* master, const cdb::transform& T, const Point& offset,
                       const Rect& slackArea, int depth)
{
    cdb::transform I = a->placement();
    I.tx += offset.x;
    I.ty += offset.y;
    I.updateIdentity();
    const cdb::transform E = I.identity ? T : T.compose(I);
    if (touches(placedBox(master->bBox(), E), slackArea))
        visit(master, E, depth + 1);
}

} // namespace

int cellView::dbGetOverlaps(dbObjList<dbObj>& list, const Rect& area, short layer, bool allLayers,
                            bool withInstances, bool withVias)
{
    unsigned found = 0;
    for (const auto& [container, number] : m_lppMap)
        if ((allLayers || number == layer) && holdsFigures(number))
            found += container->dbGetOverlaps(&list, area, searchMinSize);
    for (lpp* kept : m_refusedLpps)
        if ((allLayers || kept->m_layer == layer) && holdsFigures(kept->m_layer))
            found += kept->dbGetOverlaps(&list, area, searchMinSize);
    if (withInstances || layer == instLayer)
        if (lpp* container = containerOf(instLayer))
            found += container->dbGetOverlaps(&list, area, searchMinSize);
    if (withVias || layer == viaInstLayer)
        if (lpp* container = containerOf(viaInstLayer))
            found += container->dbGetOverlaps(&list, area, searchMinSize);
    return int(found);
}

dbObjList<dbObj>* cellView::dbGetOverlaps(const Rect& area, short layer, bool allLayers, bool withInstances,
                                          bool withVias)
{
    auto* list = new dbObjList<dbObj>;
    dbGetOverlaps(*list, area, layer, allLayers, withInstances, withVias);
    return list;
}

void cellView::getHierOverlaps(dbObjList<dbHierObj>* list, cellView* cv, const Rect& area, short layer,
                               bool allLayers, cdb::transform T, int depth, int startLevel, int maxLevel,
                               unsigned& count)
{
    if (!cv)
        return;
    thread_local std::vector<const cellView*> t_path;
    // A walk started inside another (none does today) keeps the outer path.
    const size_t outer = t_path.size();
    hierWalk walk{list, area, layer, allLayers, startLevel, maxLevel, count, t_path};
    walk.visit(cv, T, depth);
    t_path.resize(outer);
}

void cellView::findHierOverlaps(cellView* cv, const Rect& area, short layer, bool allLayers, cdb::transform T,
                                int depth, int startLevel, int maxLevel, unsigned& count)
{
    getHierOverlaps(nullptr, cv, area, layer, allLayers, T, depth, startLevel, maxLevel, count);
}

int cellView::dbGetHierOverlaps(dbObjList<dbHierObj>& list, const Rect& area, short layer, bool allLayers,
                                int maxLevel, int startLevel)
{
    unsigned count = 0;
    getHierOverlaps(&list, this, area, layer, allLayers, cdb::transform(), 0, startLevel, maxLevel, count);
    return list.count();
}

dbObjList<dbHierObj>* cellView::dbGetHierOverlaps(const Rect& area, short layer, bool allLayers, int maxLevel,
                                                  int startLevel)
{
    auto* list = new dbObjList<dbHierObj>;
    dbGetHierOverlaps(*list, area, layer, allLayers, maxLevel, startLevel);
    return list;
}

unsigned cellView::dbFindHierOverlaps(const Rect& area, short layer, bool allLayers, int maxLevel, int startLevel)
{
    unsigned count = 0;
    findHierOverlaps(this, area, layer, allLayers, cdb::transform(), 0, startLevel, maxLevel, count);
    return count;
}

// The masters waiting are kept in a list of our own, not on the call stack:
// a hierarchy may be far deeper than the stack allows.
void prepareSearch(cellView* cv, std::set<const cellView*>& visited)
{
    std::vector<cellView*> waiting{cv};
    while (!waiting.empty()) {
        cellView* next = waiting.back();
        waiting.pop_back();
        if (!next || !visited.insert(next).second)
            continue;
        for (const auto& entry : next->lpps())
            entry.first->prepareSearch();
        for (lpp* kept : next->refusedLpps())
            kept->prepareSearch();
        dbNameForEach(next->instTable(), [&](inst* i) {
            if (cellView* master = i->master(); master && !visited.count(master))
                waiting.push_back(master);
        });
    }
}

void cellView::dbPrepareSearch()
{
    std::set<const cellView*> visited;
    prepareSearch(this, visited);
}

} // namespace cdb
