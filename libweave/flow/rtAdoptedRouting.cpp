/*
 * Removes a view's existing routing, or copies it into a record keyed by net name. Both walk the
 * net table and sort objects by type and by the special flags of net and object. Deletion first
 * gathers its victims under the switches and then removes them, telling pin rectangles from
 * routing rectangles by a port set built for each net. Capture only reads the view, so it has to
 * run before a deletion if the routing is to be kept.
 */
#include "rtAdoptedRouting.h"

#include <unordered_set>

#include "db_CellView.h"
#include "db_HSeg.h"
#include "db_NameTable.h"
#include "db_Net.h"
#include "db_ObjType.h"
#include "db_Path.h"
#include "db_Pin.h"
#include "db_Shape.h"
#include "db_VSeg.h"
#include "db_ViaInst.h"
#include "grRoute.h"

namespace {

// A rectangle counts as a port when the database flags it so or one of the
// net's pins lists it: either way it is pin geometry, never routing.
bool capturePortFigure(const cdb::dbObj* obj, const std::unordered_set<const cdb::dbObj*>& ports)
{
    // The cast relies on the caller having seen a rectangle type first.
    return static_cast<const cdb::shape*>(obj)->isPort() || ports.count(obj) > 0;
}

std::unordered_set<const cdb::dbObj*> capturePortsOf(const cdb::net* net)
{
    std::unordered_set<const cdb::dbObj*> out;
    if (net->pins())
        for (cdb::pin* p : *net->pins())
            if (p && p->ports())
                for (cdb::shape* s : *p->ports())
                    out.insert(s);
    return out;
}

bool captureRoutingObject(const cdb::dbObj* obj, const std::unordered_set<const cdb::dbObj*>& ports)
{
    switch (obj->objType()) {
    case cdb::typePath:
    case cdb::typeViaInst:
    case cdb::typeHSeg:
    case cdb::typeVSeg:
        return true;
    case cdb::typeRectangle:
        return !capturePortFigure(obj, ports);
    default:
        return false;
    }
}

} // namespace

int rtDeleteRouting(cdb::cellView* view, bool allObjects, bool specialSignal, bool supply, bool specialSignalAll)
{
    if (!view)
        return 0;
    std::vector<cdb::dbObj*> doomed;
    cdb::dbNameForEach(view->netTable(), [&](cdb::net* net) {
        if (!net || !net->shapes() || net->shapes()->count() == 0)
            return;
        const bool special = net->isSpecial();
        // Supply use is asked only of special nets; a net that is not special counts as an
        // ordinary signal net whatever its use.
        const bool isSupply = special && grRoute::isSupplyNet(net);
        const bool signalSpecial = special && !isSupply;
        // For example, supply alone visits every net, while specialSignalAll alone adds just the
        // special nets that are not supply nets.
        const bool visit = !special || allObjects || supply || (specialSignalAll && signalSpecial) ||
                           (specialSignal && !isSupply);
        if (!visit)
            return;
        // Visiting a net does not by itself release its special objects: with supply and
        // specialSignalAll both set, a supply net is visited but keeps them, while a special
        // signal net loses them.
        const bool takeSpecial = allObjects || (specialSignalAll && signalSpecial);
        const std::unordered_set<const cdb::dbObj*> ports = capturePortsOf(net);
        // Objects are only noted here, so the shape list is not changed while it is being walked.
        for (cdb::dbObj* obj : *net->shapes())
            if (obj && captureRoutingObject(obj, ports) && (takeSpecial || !obj->isSpecial()))
                doomed.push_back(obj);
    });
    // Built first, the spatial index finds each doomed object down the tree
    // instead of in the queue filed since the last build.
    if (!doomed.empty())
        view->dbPrepareSearch();
    for (cdb::dbObj* obj : doomed)
        view->dbDeleteObj(obj, true, true);
    // The pointers are stale by now; only their number is still used.
    return int(doomed.size());
}

void rtCaptureRouting(cdb::cellView* view, rtAdoptedRouting& out)
{
    if (!view)
        return;
    cdb::dbNameForEach(view->netTable(), [&](cdb::net* net) {
        if (!net || net->isSpecial() || !net->shapes() || net->shapes()->count() == 0)
            return;
        rtAdoptedRouting::Net* entry = nullptr;
        // The entry is made on first use, so a net holding nothing but skipped objects leaves no
        // empty record. The pointer stays good because unordered_map never moves its elements,
        // even on a rehash.
        auto slot = [&]() -> rtAdoptedRouting::Net& {
            if (!entry)
                entry = &out.nets[net->name() ? net->name() : ""];
            return *entry;
        };
        auto wire = [&](short layer, std::vector<cdb::Point> points) {
            slot().wires.push_back(rtAdoptedRouting::Wire{int16_t(layer), std::move(points)});
        };
        for (cdb::dbObj* obj : *net->shapes()) {
            if (!obj || obj->isSpecial())
                continue;
            switch (obj->objType()) {
            case cdb::typePath: {
                const auto* p = static_cast<const cdb::path*>(obj);
                const cdb::Point* pts = p->points();
                // A path without a point array still becomes a wire, with no points, so readers of
                // the record must not assume at least two.
                wire(p->layer(), pts ? std::vector<cdb::Point>(pts, pts + p->nPoints()) : std::vector<cdb::Point>());
                break;
            }
            case cdb::typeHSeg:
            case cdb::typeVSeg: {
                const bool h = obj->objType() == cdb::typeHSeg;
                const cdb::Point a = h ? static_cast<const cdb::HSeg*>(obj)->start()
                                       : static_cast<const cdb::VSeg*>(obj)->start();
                const cdb::Point z = h ? static_cast<const cdb::HSeg*>(obj)->end()
                                       : static_cast<const cdb::VSeg*>(obj)->end();
                wire(obj->layer(), {a, z});
                break;
            }
            case cdb::typeViaInst: {
                const auto* v = static_cast<const cdb::viaInst*>(obj);
                // Only the pointer to the via definition is kept, so that definition must outlive
                // the record.
                slot().vias.push_back(rtAdoptedRouting::Via{v->getVia(), v->origin().x, v->origin().y});
                break;
            }
            default:
                // Rectangles end up here as well, pin geometry or not, so those rtDeleteRouting
                // would remove are counted but not recorded.
                ++out.skipped;
            }
        }
    });
}
