// The cell view's hole cutting: finding the figure that receives a hole,
// turning it into its polygon form, and cutting one hole or many.
#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <unordered_map>
#include <utility>

#include "db_CellView.h"
#include "db_Group.h"
#include "db_HoleCut.h"
#include "db_Keyhole.h"
#include "db_Pin.h"
#include "db_Registry.h"
#include "db_Shape.h"
#include "db_Utils.h"
#include "kiv_exception.h"

namespace cdb {

namespace {

const char* orUnknown(const char* s) { return s ? s : "unknown"; }

constexpr int holesLabelType = 6;
constexpr int ellipseType = 18;
constexpr int arcType = 19;

// Every hole point lies in the figure. An ellipse's own hit test takes its
// box; a hole must lie in the polygon the ellipse becomes.
bool holdsAll(shape* s, const int* x, const int* y, unsigned n)
{
    if (s->objType() == ellipseType) {
        const unsigned m = s->nPoints();
        std::unique_ptr<Point[]> ring(s->ptlist());
        for (unsigned i = 0; i < n; ++i)
            if (!ring || ptInPoly(ring.get(), m, Point(x[i], y[i])) == 0)
                return false;
        return true;
    }
    for (unsigned i = 0; i < n; ++i)
        if (!s->ptInPoly(Point(x[i], y[i])))
            return false;
    return true;
}

// The figure that receives the hole: the target when it holds every hole
// point, else the largest figure of the layer's index that does. Null, with
// a message, when none does.
shape* holeReceiver(cellView* cv, const int* x, const int* y, unsigned n, short layer, shape* target)
{
    Rect box;
    for (unsigned i = 0; i < n; ++i) {
        box.x1 = std::min(box.x1, x[i]);
        box.y1 = std::min(box.y1, y[i]);
        box.x2 = std::max(box.x2, x[i]);
        box.y2 = std::max(box.y2, y[i]);
    }
    if (target && holdsAll(target, x, y, n))
        return target;
    // A negative layer has no container and gets none.
    lpp* container = layer < 0 ? cv->getLpp(layer) : cv->lppFor(layer);
    const char* name = container ? orUnknown(container->m_layerName) : "unknown";
    const char* purpose = container ? orUnknown(container->m_purpose) : "unknown";
    dbObjList<dbObj> found;
    if (!container || container->dbGetOverlaps(&found, box, 0) == 0) {
        db::error("No shape found for hole on layer %s %s with bbox (%d %d) (%d %d)\n", name, purpose, box.x1,
                  box.y1, box.x2, box.y2);
        return nullptr;
    }
    // The first of equal areas wins; a figure of no area never does. A
    // polygon stored clockwise has a negative area: its size counts.
    shape* best = nullptr;
    double bestArea = 0;
    for (dbObj* obj : found) {
        auto* s = dynamic_cast<shape*>(obj);
        if (!s || !holdsAll(s, x, y, n))
            continue;
        const double a = std::fabs(s->area());
        if (a > bestArea) {
            best = s;
            bestArea = a;
        }
    }
    if (!best)
        db::error("No valid shape found for hole on layer %s %s with bbox (%d %d) (%d %d)\n", name, purpose,
                  box.x1, box.y1, box.x2, box.y2);
    return best;
}

// The replacement takes over what the view and its pins know of the figure
// besides its net (which shapeToPoly moved): properties, group and the pins
// that list it as a port.
void takeOver(cellView* cv, shape* old, shape* replacement)
{
    if (old->m_propIndex >= 0 && !old->isDead()) {
        replacement->m_propIndex = old->m_propIndex;
        old->m_propIndex = INT_MIN;
    }
    if (cdb::group* g = old->group())
        g->addObject(replacement);
    if (old->isPort()) {
        dbNameForEach(cv->pinTable(), [&](pin* p) {
            if (p->deletePort(old)) {
                p->addPort(replacement);
                replacement->setPort(true);
            }
        });
    }
}

// The figure in polygon form. A figure that shapeToPoly replaces (a
// rectangle, an ellipse, a path) is freed once its replacement holds its
// place.
shape* polygonForm(cellView* cv, shape* figure)
{
    // Labels and arcs refuse a polygon form: they receive no hole.
    if (figure->objType() == holesLabelType || figure->objType() == arcType)
        return nullptr;
    shape* poly = figure->shapeToPoly(cv);
    if (poly && poly != figure) {
        // shapeToPoly took the figure out of the view (dbDeleteObj without
        // freeing); once the polygon holds its place it is ours to free.
        takeOver(cv, figure, poly);
        delete figure;
    }
    return poly;
}

// The figure's outline, counter-clockwise (against the clockwise hole).
std::vector<Point> outlineOf(const shape* s)
{
    const unsigned n = s->nPoints();
    std::unique_ptr<Point[]> pts(s->ptlist());
    if (!pts)
        return {};
    std::vector<Point> ring(pts.get(), pts.get() + n);
    if (areaPolygon(ring.data(), unsigned(ring.size())) < 0)
        std::reverse(ring.begin(), ring.end());
    return ring;
}

} // namespace

shape* cellView::dbCreateHole(int* x, int* y, unsigned n, short layer, shape* target)
{
    shape* figure = holeReceiver(this, x, y, n, layer, target);
    if (!figure)
        return nullptr;

    std::vector<Point> hole(n);
    for (unsigned i = 0; i < n; ++i)
        hole[i] = Point(x[i], y[i]);
    unsigned count = n;
    compressPoints(hole.data(), count, false);
    hole.resize(count < 3 ? 0 : count);

    shape* poly = polygonForm(this, figure);
    if (!poly || hole.empty())
        return poly;
    std::vector<Point> cut;
    if (!keyholeCut(outlineOf(poly), hole, cut)) {
        db::warn("No edge found for cutpoint at %d, %d\n", hole[0].x, hole[0].y);
        return poly;
    }
    poly->ptlist(cut.data(), unsigned(cut.size()), true);
    return poly;
}

shape* cellView::dbCreateHole(Point* points, unsigned n, short layer, shape* target)
{
    std::vector<int> x(n), y(n);
    for (unsigned i = 0; i < n; ++i) {
        x[i] = points[i].x;
        y[i] = points[i].y;
    }
    return dbCreateHole(x.data(), y.data(), n, layer, target);
}

shape* cellView::dbCreateHole(shape* hole, shape* target)
{
    if (!hole || !target)
        kivThrowComposed("NULL Pointer: ", "shape pointer", "db_CellView", __LINE__);
    const unsigned n = hole->nPoints();
    std::unique_ptr<Point[]> pts(hole->ptlist());
    if (n == 0 || !pts)
        return nullptr;
    return dbCreateHole(pts.get(), n, target->layer(), target);
}

int cellView::dbCreateHoles(std::vector<holeSpec>& holes, short layer)
{
    // Receivers in the order of their first hole, each with its holes in
    // the given order; all are found before any figure changes.
    std::vector<std::pair<shape*, std::vector<holeSpec*>>> receivers;
    std::unordered_map<shape*, size_t> slot;
    for (holeSpec& spec : holes) {
        if (spec.x.size() < 3 || spec.y.size() != spec.x.size())
            continue;
        shape* figure =
            holeReceiver(this, spec.x.data(), spec.y.data(), unsigned(spec.x.size()), layer, spec.target);
        if (!figure)
            continue;
        auto [it, fresh] = slot.emplace(figure, receivers.size());
        if (fresh)
            receivers.push_back({figure, {}});
        receivers[it->second].second.push_back(&spec);
    }

    int joinedTotal = 0;
    for (auto& [figure, specs] : receivers) {
        shape* poly = polygonForm(this, figure);
        if (!poly)
            continue;
        std::vector<int> x, y;
        for (const Point& p : outlineOf(poly)) {
            x.push_back(p.x);
            y.push_back(p.y);
        }
        std::vector<std::pair<std::vector<int>, std::vector<int>>> rings;
        rings.reserve(specs.size());
        for (const holeSpec* spec : specs)
            rings.emplace_back(spec->x, spec->y);
        unsigned joined = 0;
        cdbKeyhole(x, y, rings, &joined);
        poly->ptlist(x.data(), y.data(), unsigned(x.size()), true);
        joinedTotal += int(joined);
    }
    return joinedTotal;
}

} // namespace cdb
