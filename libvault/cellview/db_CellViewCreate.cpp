// The cell view's creators of rectangles, polygons and groups, and the entry
// of figures built elsewhere.
#include <algorithm>
#include <memory>

#include "db_CellView.h"
#include "db_FigureBatch.h"
#include "db_Group.h"
#include "db_Label.h"
#include "db_Polygon.h"
#include "db_Rectangle.h"
#include "db_Registry.h"
#include "kiv_exception.h"
#include "kiv_strings.h"

namespace cdb {

namespace {

constexpr int createLabelType = 6;
constexpr int createViaInstType = 10;
constexpr int createMppType = 20;

// The polygon is held until it is filed: a failure before that (no memory
// for its points or for the tree) frees it, and the view is as it was.
template <class F>
polygon* filedPolygon(cellView* cv, short layer, F setPoints)
{
    auto p = std::make_unique<polygon>();
    p->setLayer(layer);
    setPoints(p.get());
    const Rect box = p->bBox();
    cv->lppFor(layer)->insertObj(p.get(), box);
    cv->bBox(box);
    return p.release();
}

} // namespace

rectangle* cellView::dbCreateRect(const Rect& box, short layer, bool)
{
    if (layer < 0) {
        db::error("Invalid layer %d in dbCreateRect\n", layer);
        return nullptr;
    }
    auto r = std::make_unique<rectangle>();
    r->bBox(box);
    r->setLayer(layer);
    // The view and the container grow by the normalised box: a box given
    // high corner first would otherwise turn their boxes inside out. The view
    // grows only once the figure is filed, so a failure to file it leaves the
    // view as it was.
    const Rect grown = r->bBox();
    lppFor(layer)->insertObj(r.get(), grown);
    bBox(grown);
    return r.release();
}

rectangle* cellView::dbCreateRect(int* xs, int* ys, short layer, bool keep)
{
    return dbCreateRect(Rect(std::min(xs[0], xs[2]), std::min(ys[0], ys[2]), std::max(xs[0], xs[2]),
                             std::max(ys[0], ys[2])),
                        layer, keep);
}

shape* cellView::dbCreatePolygon(int* xs, int* ys, unsigned n, short layer, bool keepPolygon)
{
    if (layer < 0) {
        db::error("Invalid layer %d in dbCreatePolygon\n", layer);
        return nullptr;
    }
    if (n == 4 && !keepPolygon && outlinesBox([xs](int i) { return xs[i]; }, [ys](int i) { return ys[i]; }))
        return dbCreateRect(Rect(xs[0], ys[0], xs[2], ys[2]), layer, true);
    return filedPolygon(this, layer, [&](polygon* p) { p->ptlist(xs, ys, n, false); });
}

shape* cellView::dbCreatePolygon(Point* pts, unsigned n, short layer, bool keepPolygon)
{
    if (layer < 0) {
        db::error("Invalid layer %d in dbCreatePolygon\n", layer);
        return nullptr;
    }
    if (n == 4 && !keepPolygon
        && outlinesBox([pts](int i) { return pts[i].x; }, [pts](int i) { return pts[i].y; }))
        return dbCreateRect(Rect(pts[0].x, pts[0].y, pts[2].x, pts[2].y), layer, true);
    return filedPolygon(this, layer, [&](polygon* p) { p->ptlist(pts, n, false); });
}

cdb::group* cellView::dbCreateGroup(const char* name, const Point& origin, orient_t orient)
{
    auto* g = new cdb::group;
    g->setName(name);
    g->setOrigin(origin);
    g->setOrient(orient);
    lppFor(groupLayer)->insertObj(g, Rect());
    return g;
}

cdb::group* cellView::dbFindGroupByName(const char* name) const
{
    lpp* groups = getLpp(groupLayer);
    if (!groups || !groups->m_tree)
        return nullptr;
    kdtree::iterator it(groups->m_tree);
    while (dbObj* obj = it.next())
        if (!obj->isDead() && obj->objType() == 23 && kivStrcmp(static_cast<cdb::group*>(obj)->name(), name) == 0)
            return static_cast<cdb::group*>(obj);
    return nullptr;
}

void cellView::addShape(shape* s)
{
    if (!s)
        kivThrowComposed("NULL Pointer: ", "shape pointer", "db_CellView", __LINE__);
    short layer = s->layer();
    if (s->objType() == createLabelType)
        static_cast<label*>(s)->setCellView(this); // measured in this view's units from now on
    if (s->objType() == createViaInstType)
        layer = viaInstLayer;
    else if (s->objType() == createMppType)
        layer = mppLayer;
    lppFor(layer)->insertObj(s, Rect());
}

} // namespace cdb
