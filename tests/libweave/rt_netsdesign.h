#pragma once

// Routed nets written by hand into a small design with a route database:
// one-wire pieces, router net states for named nets, and what the design
// and the database hold, for the put-back and clip-finish tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <set>
#include <tuple>
#include <vector>

#include "db_ObjList.h"
#include "rtDetailRouter.h"
#include "rt_designobjects.h"
#include "rt_routedb.h"
#include "rt_routedesign.h"

// A piece of one wire on router layer z from a to b, with a via up at b
// when via.
inline rtDetailRouter::Piece rtWirePiece(int z, cdb::Point a, cdb::Point b, bool via = false)
{
    rtDetailRouter::Piece p;
    p.path.wires.push_back({z, {a, b}, 0, 0});
    p.path.wireLength = std::abs(b.x - a.x) + std::abs(b.y - a.y);
    p.path.points3 = {{a.x, a.y, z}, {b.x, b.y, z}};
    if (via) {
        p.path.vias.push_back({z, b, 0});
        p.path.points3.push_back({b.x, b.y, z + 1});
    }
    return p;
}

// The design fixture with a 20000 square die, the router's technology and
// the nets the derived fixture names (each with a route-database entry).
class rtNetsDesign : public rtRoutedDesignFixture {
protected:
    void setUpNets(std::initializer_list<const char*> names)
    {
        rtRoutedDesignFixture::SetUp();
        cv->dbCreateRect(cdb::Rect(0, 0, 20000, 20000), 4079, false);
        buildTech();
        for (const char* name : names) {
            nets.push_back(cv->dbCreateNet(name));
            db.addNet(name);
        }
    }

    // The router's state of net k, appended (tests hold references to
    // earlier states: room for eight is kept).
    rtDetailRouter::NetState& addState(rtDetailRouter& router, size_t k)
    {
        router.m_nets.reserve(8);
        router.m_nets.emplace_back();
        rtDetailRouter::NetState& ns = router.m_nets.back();
        ns.net = nets[k];
        ns.dbIndex = int(k);
        router.m_netIndex[nets[k]] = k;
        return ns;
    }

    // Every netted object of the design.
    std::set<const cdb::dbObj*> objects() const
    {
        dbObjList<cdb::dbObj> found;
        cv->dbGetOverlaps(found, cdb::Rect(-100000, -100000, 100000, 100000), 0, true, false, true);
        std::set<const cdb::dbObj*> out;
        for (cdb::dbObj* o = found.first(); o; o = found.next())
            if (o->getNet())
                out.insert(o);
        return out;
    }

    // Every netted object of the design as the design lists it: net, kind
    // and box, sorted.
    std::vector<rtNettedObject> design() const
    {
        return rtNettedObjects(cv, cdb::Rect(-100000, -100000, 100000, 100000));
    }

    // The lattice points of every detail gnode of every net, in order.
    std::vector<std::vector<rtPoint3>> chains() const { return rtRouteChains(db.db); }

    rtRouteDBSetup db;
    std::vector<cdb::net*> nets;
};
