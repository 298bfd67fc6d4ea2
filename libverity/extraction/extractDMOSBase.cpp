/*
 * Connects the source or drain figures of a DMOS gate region in search order, setting the
 * properties again for each touching figure, even one that gives no pin. The returned count also
 * includes figures that meet the box without touching.
 */
#include "extractDMOSBase.h"

#include "db_Net.h"
#include "db_Registry.h"
#include "db_Shape.h"
#include "extractedDevice.h"

int extractDMOSBase::terminalStep(const gateRegion& r, short layer, short gateLayer, bool source,
                                  const termLayers* record, int width)
{
    dbObjList<cdb::dbObj> found;
    const int count = searchLayer(found, r.boxes.search, layer);
    int named = 0;
    for (cdb::dbObj* figure : found) {
        const unsigned fn = fillBuf(static_cast<cdb::shape*>(figure));
        if (!polyOverlap(r.x, r.y, r.n, m_x, m_y, fn))
            continue;
        const unsigned adjacent = adjacentGates(figure->bBox(), fn, gateLayer);
        const char* name = source ? "S" : "D";
        if (record) {
            name = pinName(*record, named);
            // Figures without a net use up a name too. With two names, the third touching figure
            // warns "Found 3" and a fourth adds no further warning.
            if (named == record->nPins)
                db::warn("Found %d %s terminal shapes, only %d terms specified.\n", named + 1,
                         source ? "source" : "drain", record->nPins);
            ++named;
        }
        // A pin without a net cannot be made.
        if (cdb::net* net = figure->getNet(); net && name)
            r.device->pin(net, name);
        setSourceDrainProps(r, static_cast<cdb::shape*>(figure), source, adjacent, width);
    }
    return count;
}
