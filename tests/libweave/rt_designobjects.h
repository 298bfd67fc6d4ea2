// What a routing step leaves behind, for before-and-after comparisons: the
// design's netted objects and the route database's chains.
#pragma once

#include <algorithm>
#include <tuple>
#include <vector>

#include "db_CellView.h"
#include "db_ObjList.h"
#include "rtRouteDB.h"

using rtNettedObject = std::tuple<const cdb::net*, int, int, int, int, int>;

// Every netted top-level object of the view overlapping box: net, kind and
// box, sorted.
inline std::vector<rtNettedObject> rtNettedObjects(cdb::cellView* view, const cdb::Rect& box)
{
    dbObjList<cdb::dbObj> found;
    view->dbGetOverlaps(found, box, 0, true, false, true);
    std::vector<rtNettedObject> out;
    for (cdb::dbObj* o = found.first(); o; o = found.next()) {
        if (!o->getNet())
            continue;
        const cdb::Rect b = o->bBox();
        out.emplace_back(o->getNet(), o->objType(), b.x1, b.y1, b.x2, b.y2);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The lattice points of every gnode's chain of every net, in order.
inline std::vector<std::vector<rtPoint3>> rtRouteChains(const rtRouteDB& db)
{
    std::vector<std::vector<rtPoint3>> out;
    for (size_t n = 0; n < db.m_nets.size(); ++n)
        for (size_t g = 0; g < db.m_nets[n].gnodes.size(); ++g) {
            out.emplace_back();
            db.chain(n, g, out.back());
        }
    return out;
}
