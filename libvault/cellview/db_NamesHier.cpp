/*
 * Shifts a text box to suit its instance's orientation, counts the shapes below a cell view, and
 * orders hierarchical search hits. The count goes down through instance masters, taking an array
 * as that many full copies. The ordering maps both hits into the searched view and compares their
 * boxes, falling back on via index or layer when these are equal.
 */
#include <cmath>
#include <tuple>

#include "db_CellView.h"
#include "db_Inst.h"
#include "db_Names.h"
#include "db_ViaInst.h"

// The name-table helpers that look into cell views, instances and via
// instances.

void translateOrientation(cdb::inst* instance, db_TextAlign align, int& angle, QRect& box,
                          unsigned& flags)
{
    if (!instance)
        return;
    // QRect edges are inclusive, so a box from 0 to 9 is 10 wide.
    const int w = box.right() - box.left() + 1;
    const int h = box.bottom() - box.top() + 1;
    const unsigned a = unsigned(align);
    int dx = 0, dy = 0;
    switch (instance->orient()) {
    case R90:
    case MXR90: {
        angle = -90;
        static const int xs[] = {-2, -2, -2, -1, -1, -1, 0, 0, 0}; // in halves of h
        static const int ys[] = {-2, -1, 0, -2, -1, 0, -2, -1, 0};
        // An align value of 9 or more gets no shift. With h 20, align 4 moves the box by -10 both
        // ways.
        if (a < 9) {
            dx = xs[a] == -2 ? -h : xs[a] == -1 ? -(h / 2) : 0;
            dy = ys[a] == -2 ? -h : ys[a] == -1 ? -(h / 2) : 0;
        }
        break;
    }
    case R270:
    case MYR90: {
        // Both shift the box alike; only R270 right-aligns the text.
        angle = -90;
        if (instance->orient() == R270)
            flags = Qt::AlignRight | Qt::AlignTop;
        if (a < 9) {
            // Values run column by column, three rows to each: align 7 is column 2, row 1, so w 30
            // and h 20 give dx 10 and dy -10.
            const int column = int(a) / 3;
            dx = column == 0 ? -(w + h) : column == 2 ? w - h : 0;
            const int row = int(a) % 3;
            dy = row == 0 ? -h : row == 1 ? -(h / 2) : 0;
        }
        break;
    }
    case R180:
    case MY:
        flags = Qt::AlignRight | Qt::AlignTop;
        if (a < 3)
            dx = -w;
        else if (a >= 6 && a < 9)
            dx = w;
        break;
    case MX:
        flags = Qt::AlignLeft | Qt::AlignBottom;
        break;
    default:
        break;
    }
    box.setCoords(box.left() + dx, box.top() + dy, box.right() + dx, box.bottom() + dy);
}

unsigned numShapesInCellView(cdb::cellView* cv)
{
    unsigned count = 0;
    if (!cv)
        return count;
    for (const auto& [container, layer] : cv->lpps()) {
        // Layers above 4054 other than the instance layer add nothing, so a multi-part path on
        // layer 4078 is not counted.
        if (layer <= 4054) {
            count += unsigned(container->m_count);
        } else if (layer == cdb::cellView::instLayer) {
            cdb::kdtree::iterator it(container->m_tree);
            while (cdb::dbObj* obj = it.next()) {
                auto* instance = dynamic_cast<cdb::inst*>(obj);
                // A 2 by 3 array of a master with 5 shapes adds 30. The recursion relies on no
                // master containing itself, directly or deeper.
                if (instance && instance->master())
                    count += unsigned(instance->numRows()) * unsigned(instance->numCols()) *
                             numShapesInCellView(instance->master());
            }
        }
    }
    return count;
}

namespace {

// The hit's box in the searched view's coordinates, corners mapped with
// truncation and put back in order.
cdb::Rect hierPlacedBox(const cdb::dbHierObj* hit)
{
    cdb::Rect r = hit->m_obj->bBox();
    if (hit->m_transform.identity)
        return r;
    cdb::PointF lo = hit->m_transform.map(r.x1, r.y1);
    cdb::PointF hi = hit->m_transform.map(r.x2, r.y2);
    int x1 = int(std::trunc(lo.x)), y1 = int(std::trunc(lo.y));
    int x2 = int(std::trunc(hi.x)), y2 = int(std::trunc(hi.y));
    return cdb::Rect(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
}

bool liveViaInst(const cdb::dbObj* obj)
{
    return obj->objType() == 10 && !obj->isDead();
}

} // namespace

bool dbHierObjFunctor::operator()(cdb::dbHierObj* a, cdb::dbHierObj* b) const
{
    cdb::Rect ra = hierPlacedBox(a), rb = hierPlacedBox(b);
    auto ka = std::make_tuple(ra.x1, ra.y1, ra.x2, ra.y2);
    auto kb = std::make_tuple(rb.x1, rb.y1, rb.x2, rb.y2);
    if (ka != kb)
        return ka < kb;
    // Via indexes decide only when both hits are live via instances, which is also what the casts
    // rely on; otherwise the layer decides.
    if (liveViaInst(a->m_obj) && liveViaInst(b->m_obj))
        return static_cast<cdb::viaInst*>(a->m_obj)->viaIndex() <
               static_cast<cdb::viaInst*>(b->m_obj)->viaIndex();
    return a->m_obj->layer() < b->m_obj->layer();
}
