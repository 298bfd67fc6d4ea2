// The cell view's creators of paths, lines and multi-part paths.
#include "db_CellView.h"
#include "db_Library.h"
#include "db_Line.h"
#include "db_Mpp.h"
#include "db_Path.h"
#include "db_Registry.h"

#include <memory>

namespace cdb {

namespace {

// Extensions as the array form of dbCreatePath keeps them.
void givenExtensions(path* p, int style, int beginExt, int endExt)
{
    if (style == 1 || style == 2 || style == 4 || style == 8) {
        p->beginExt(beginExt);
        p->endExt(endExt);
    }
}

// Extensions as the point form gives them.
void pointFormExtensions(path* p, int style, int width, int beginExt, int endExt)
{
    if (style == 1 || style == 2 || style == 8) {
        p->beginExt(width / 2);
        p->endExt(width / 2);
    } else if (style == 4) {
        p->beginExt(beginExt);
        p->endExt(endExt);
    }
}

// Each object is held until it is filed: a failure before that (no memory
// for its points or for the tree) frees it, and the view is as it was.
template <class F>
path* makePath(cellView* cv, short layer, int width, db_PathStyle style, F setPointsAndEnds)
{
    if (layer < 0) {
        db::error("Invalid layer %d in dbCreatePath\n", layer);
        return nullptr;
    }
    auto p = std::make_unique<path>();
    p->setLayer(layer);
    p->width(width);
    p->setStyle(int(style) & 15);
    setPointsAndEnds(p.get());
    const Rect box = p->bBox();
    cv->lppFor(layer)->insertObj(p.get(), box);
    cv->bBox(box);
    return p.release();
}

template <class F>
line* makeLine(cellView* cv, short layer, F setPoints)
{
    if (layer < 0) {
        db::error("Invalid layer %d in dbCreateLine\n", layer);
        return nullptr;
    }
    auto l = std::make_unique<line>();
    setPoints(l.get());
    l->setFlags(uint16_t(layer));
    const Rect box = l->bBox();
    cv->lppFor(layer)->insertObj(l.get(), box);
    cv->bBox(box);
    return l.release();
}

// A multi-part path with the rule's parts, then the points; no layer check.
template <class F>
mpp* makeMpp(cellView* cv, mppRule* rule, F setPoints)
{
    auto m = std::make_unique<mpp>();
    m->setMppRule(rule);
    setPoints(m.get());
    const Rect box = m->bBox();
    cv->lppFor(cellView::mppLayer)->insertObj(m.get(), box);
    cv->bBox(box);
    return m.release();
}

mppRule* ruleOf(cellView* cv, const char* name)
{
    return cv->lib() ? cv->lib()->getMPPRule(name) : nullptr;
}

} // namespace

mpp* cellView::dbCreateMPP(int* xs, int* ys, unsigned n)
{
    return dbCreateMPP(static_cast<mppRule*>(nullptr), xs, ys, n);
}

mpp* cellView::dbCreateMPP(Point* pts, unsigned n)
{
    return dbCreateMPP(static_cast<mppRule*>(nullptr), pts, n);
}

mpp* cellView::dbCreateMPP(const char* rule, int* xs, int* ys, unsigned n)
{
    return dbCreateMPP(ruleOf(this, rule), xs, ys, n);
}

mpp* cellView::dbCreateMPP(mppRule* rule, int* xs, int* ys, unsigned n)
{
    return makeMpp(this, rule, [&](mpp* m) { m->ptlist(xs, ys, n); });
}

mpp* cellView::dbCreateMPP(const char* rule, Point* pts, unsigned n)
{
    return dbCreateMPP(ruleOf(this, rule), pts, n);
}

mpp* cellView::dbCreateMPP(mppRule* rule, Point* pts, unsigned n)
{
    return makeMpp(this, rule, [&](mpp* m) { m->ptlist(pts, n); });
}

path* cellView::dbCreatePath(int* xs, int* ys, unsigned n, short layer, int width, db_PathStyle style, int beginExt,
                             int endExt)
{
    return makePath(this, layer, width, style, [&](path* p) {
        givenExtensions(p, int(style), beginExt, endExt);
        p->ptlist(xs, ys, n, true);
    });
}

path* cellView::dbCreatePath(Point* pts, unsigned n, short layer, int width, db_PathStyle style, int beginExt,
                             int endExt)
{
    return makePath(this, layer, width, style, [&](path* p) {
        pointFormExtensions(p, int(style), width, beginExt, endExt);
        p->ptlist(pts, n, true);
    });
}

line* cellView::dbCreateLine(const Point& a, const Point& b, short layer)
{
    // Equal points keep the second argument first.
    const bool aFirst = a.x < b.x || (a.x == b.x && a.y < b.y);
    Point pts[2] = {aFirst ? a : b, aFirst ? b : a};
    return dbCreateLine(pts, 2, layer);
}

line* cellView::dbCreateLine(int* xs, int* ys, unsigned n, short layer)
{
    return makeLine(this, layer, [&](line* l) { l->ptlist(xs, ys, n, true); });
}

line* cellView::dbCreateLine(Point* pts, unsigned n, short layer)
{
    return makeLine(this, layer, [&](line* l) { l->ptlist(pts, n, true); });
}

} // namespace cdb
