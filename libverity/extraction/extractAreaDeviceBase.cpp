/*
 * Turns one recognition ring into a device instance: a hole is refused, the master found or made,
 * up to three terminals connected, measurements applied and the instance created last, once its
 * pins and parameters are gathered. A wrong count of terminal shapes only warns and marks the box,
 * so a device can be created with fewer pins than its master. The terminal searches refill the
 * shared buffers m_x and m_y, so the ring's points must not live there.
 */
#include "extractAreaDeviceBase.h"

#include <string>

#include "db_Registry.h"
#include "db_Shape.h"
#include "deviceMeasures.h"
#include "extractGeom.h"
#include "extractedDevice.h"

cdb::dbObj* extractAreaDeviceBase::firstTouching(dbObjList<cdb::dbObj>& found, const int* x, const int* y,
                                                 unsigned n)
{
    for (cdb::dbObj* figure : found) {
        const unsigned fn = fillBuf(static_cast<const cdb::shape*>(figure));
        // The first test looks for ring vertices in the figure. A contact at 10..20 inside a ring
        // at 0..100 holds none of them, so only the reverse test, run for twoWay families, finds
        // it.
        const bool touching =
            polyOverlap(x, y, n, m_x, m_y, fn) || (m_family.twoWay && polyOverlap(m_x, m_y, fn, x, y, n));
        // A touching figure without a net is passed over, so a later one can still give the pin.
        if (touching && figure->getNet())
            return figure;
    }
    return nullptr;
}

void extractAreaDeviceBase::recognise(const int* x, const int* y, unsigned n, bool isHole,
                                      const terminalSource& terms, int& counter, const deviceMeasures* measures)
{
    const extractAreaFamily& family = m_family;
    if (refuseHole(isHole, family.hole, x, y, n))
        return;
    const ringBoxes boxes = boxesOf(x, y, n);
    const cdb::Rect& box = boxes.search;
    pinList pins;
    if (terms.listDriven()) {
        pins = recordPins(terms.terms, terms.nTerms);
    } else {
        pins = {{family.fixedPins[0], INPUT}, {family.fixedPins[1], INPUT}};
        if (terms.present(2))
            pins.emplace_back(family.fixedPins[2], INPUT);
    }
    cdb::library* lib = findOrMakeMaster(x, y, n, boxes.bounds, pins, family.kind, "Failed to create master for %s\n");
    if (!lib)
        return;
    const std::string instName = family.prefix + std::to_string(counter);
    extractedDevice device = deviceFor(lib, family.kind, instName, x, y, n, boxes.bounds);

    const short firstLayer = terms.layer(0, family.layerAsserts[0], __LINE__);
    dbObjList<cdb::dbObj> firsts;
    const int firstCount = searchLayer(firsts, box, firstLayer);
    // This counts figures meeting the search box, not those touching the ring: two found with one
    // touching warns, yet that one can still give the pin.
    if (firstCount != 1) {
        db::warn(family.firstCount, m_devName, firstCount, box.x1, box.y1, box.x2, box.y2);
        marker(box, family.firstReason);
    }
    if (cdb::dbObj* first = firstTouching(firsts, x, y, n)) {
        if (const char* name = terms.pin(0, 0, family.fixedPins[0])) {
            device.pin(first->getNet(), name);
            double area = 0, perimeter = 0;
            getAreaPerimeter(x, y, n, area, perimeter);
            // With 1e9 units per metre, a 2000 by 1000 ring gives 2e6 / 1e18 = 2e-12 for "area"
            // and 6000 / 1e9 = 6e-6 for "pj".
            device.param("area", area / (dbuPerMetre() * dbuPerMetre()));
            device.param("pj", perimeter / dbuPerMetre());
        } else {
            db::warn(family.firstNames, 0, terms.nPins(0));
        }
    }

    const short secondLayer = terms.layer(1, family.layerAsserts[1], __LINE__);
    dbObjList<cdb::dbObj> seconds;
    const int secondCount = searchLayer(seconds, box, secondLayer);
    // Several shapes are accepted without a warning; only an empty search is reported.
    if (secondCount < 1) {
        db::warn(family.secondCount, m_devName, secondCount, box.x1, box.y1, box.x2, box.y2);
        marker(box, family.secondReason);
    }
    if (cdb::dbObj* second = firstTouching(seconds, x, y, n)) {
        if (const char* name = terms.pin(1, 0, family.fixedPins[1]))
            device.pin(second->getNet(), name);
        else
            db::warn(family.secondNames, 0, terms.nPins(1));
    }

    if (terms.present(2)) {
        const short bulkLayer = terms.layer(2, family.layerAsserts[2], __LINE__);
        int bulkCount = 0;
        cdb::net* bulk = bulkTerminal(box, bulkLayer, family.bulkNotHandled, bulkCount);
        if (bulkCount != 1) {
            db::warn(family.bulkCount, m_devName, bulkCount, box.x1, box.y1, box.x2, box.y2);
            marker(box, family.bulkReason);
        }
        if (bulk)
            if (const char* name = terms.pin(2, 0, family.fixedPins[2]))
                device.pin(bulk, name);
    }
    if (measures)
        extractGeom::measureDevice(device, m_view, measures->list, x, y, n, box);
    device.create();
    // Reached only after create(), so a refused hole or a failed master uses up no number.
    ++counter;
}
