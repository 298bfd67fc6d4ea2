/*
 * Finds the figures a bipolar device connects to and measures its ring. The terminal and bulk
 * searches warn and mark the search box on an unexpected count but still go on, and their result
 * may be null, which callers must check. Each figure tested refills m_x and m_y, so the ring's
 * points must be held elsewhere.
 */
#include "extractBjtBase.h"

#include "db_CellView.h"
#include "db_Registry.h"
#include "db_Shape.h"
#include "extractGeom.h"
#include "extractedDevice.h"

cdb::dbObj* extractBjtBase::findTerminal(const bjtRing& r, short layer, bool onlyNone, const char* format,
                                         const char* reason)
{
    dbObjList<cdb::dbObj> found;
    const int count = searchLayer(found, r.boxes.search, layer);
    // The count is taken before the touch test. With two figures in the box, onlyNone false warns
    // and onlyNone true stays quiet; the loop below runs either way.
    if (onlyNone ? count < 1 : count != 1) {
        const cdb::Rect& b = r.boxes.search;
        db::warn(format, m_devName, count, b.x1, b.y1, b.x2, b.y2);
        marker(b, reason);
    }
    for (cdb::dbObj* figure : found) {
        const unsigned fn = fillBuf(static_cast<const cdb::shape*>(figure));
        if (polyOverlap(m_x, m_y, fn, r.x, r.y, r.n) && figure->getNet())
            return figure;
    }
    return nullptr;
}

void extractBjtBase::setAreaPerimeter(const bjtRing& r) const
{
    double area = 0, perimeter = 0;
    getAreaPerimeter(r.x, r.y, r.n, area, perimeter);
    const double m = dbuPerMetre();
    r.device->param("area", area / (m * m));
    r.device->param("pj", perimeter / m);
}

cdb::net* extractBjtBase::findBulk(const bjtRing& r, short layer, bool byOutline)
{
    const cdb::Rect& b = r.boxes.search;
    int count = 0;
    cdb::net* net = bulkTerminal(b, layer, "Object type %s not yet handled in extractBjt!\n", count, byOutline);
    if (count != 1) {
        db::warn("BJT %s has %d bulk terminal shapes, 1 expected at (%d %d) (%d %d)!\n", m_devName, count, b.x1, b.y1,
                 b.x2, b.y2);
        marker(b, "BJT device does not have exactly 1 bulk terminal");
    }
    return net;
}
