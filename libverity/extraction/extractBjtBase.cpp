#include "extractBjtBase.h"

#include <cmath>
#include <vector>

#include "db_CellView.h"
#include "db_Polygon.h"
#include "db_Registry.h"
#include "db_Shape.h"
#include "extractGeom.h"
#include "extractedDevice.h"

void extractBjtBase::getAreaPerimeter(const int* x, const int* y, unsigned n, double& area, double& perimeter)
{
    double twice = 0;
    for (unsigned i = 0; i < n; ++i) {
        const unsigned p = i == 0 ? n - 1 : i - 1;
        const double dx = double(x[i]) - double(x[p]);
        const double dy = double(y[i]) - double(y[p]);
        twice += dy * (double(x[i]) + double(x[p]));
        perimeter += std::sqrt(dx * dx + dy * dy);
    }
    // The trapezoid sum over (y(i) - y(i-1)) (x(i) + x(i-1)) is twice the
    // area, positive for counter-clockwise rings.
    area = twice / 2;
}

cdb::dbObj* extractBjtBase::findTerminal(const bjtRing& r, short layer, bool onlyNone, const char* format,
                                         const char* reason)
{
    dbObjList<cdb::dbObj> found;
    const int count = searchLayer(found, r.boxes.search, layer);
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

cdb::dbObj* extractBjtBase::findBulk(const bjtRing& r, short layer, bool byOutline)
{
    const cdb::Rect& b = r.boxes.search;
    const cdb::Point corners[4] = {cdb::Point(b.x1, b.y1), cdb::Point(b.x2, b.y1), cdb::Point(b.x2, b.y2),
                                   cdb::Point(b.x1, b.y2)};
    dbObjList<cdb::dbObj> found;
    searchLayer(found, b, layer);
    std::vector<cdb::dbObj*> kept;
    for (cdb::dbObj* figure : found) {
        bool encloses = true;
        if (figure->objType() == 5) {
            const cdb::Rect box = figure->bBox();
            encloses = box.x1 <= b.x1 && box.y1 <= b.y1 && box.x2 >= b.x2 && box.y2 >= b.y2;
        } else if (figure->objType() == 9) {
            for (const cdb::Point& p : corners)
                encloses = encloses
                           && (byOutline ? extractGeom::shapeContains(static_cast<cdb::shape*>(figure), p)
                                         : static_cast<cdb::polygon*>(figure)->ptInPoly(p));
        } else {
            db::warn("Object type %s not yet handled in extractBjt!\n", figure->objName());
        }
        if (encloses)
            kept.push_back(figure);
    }
    if (kept.size() != 1) {
        db::warn("BJT %s has %d bulk terminal shapes, 1 expected at (%d %d) (%d %d)!\n", m_devName, int(kept.size()),
                 b.x1, b.y1, b.x2, b.y2);
        marker(b, "BJT device does not have exactly 1 bulk terminal");
    }
    for (cdb::dbObj* figure : kept)
        if (figure->getNet())
            return figure;
    return nullptr;
}
