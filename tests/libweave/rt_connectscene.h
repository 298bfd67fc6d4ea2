#pragma once

// The connection search's test scene: net N with two M1 pins on a three-layer
// design, optionally fenced in by another net's metal, and a router over it
// without set-up; with the thread-locals a connection reads put back.

#include <memory>
#include <vector>

#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rt_routedb.h"
#include "rt_routedesign.h"

// Puts the thread-locals a connection reads back to their defaults.
inline void clearConnectThread()
{
    t_Stats = nullptr;
    t_RegionSlot = nullptr;
    t_ClipJob = false;
    t_ClipLocal = false;
    t_ClipProbe = false;
    t_ClipReach = cdb::Rect();
    t_ClipPitch = 0;
    t_ClipNeed = cdb::Rect();
    t_ClipHasNeed = false;
    t_ClipRedo = false;
    t_TrJob = 0;
    t_Wide = false;
    t_Other = nullptr;
    t_Ignore = nullptr;
    t_SoftCosts = nullptr;
    t_FailSoft = false;
    t_Workspace = nullptr;
    t_FailFirst = t_FailLast = 0;
}

// A terminal of a router net at (x, y) on a router layer.
inline rtDetailRouter::Terminal terminalAt(int x, int y, int layer, int index)
{
    rtDetailRouter::Terminal t;
    t.point = cdb::Point(x, y);
    t.layer = layer;
    t.index = index;
    return t;
}

// A small design: net N with two M1 pin rectangles, optionally fenced in by
// another net's metal, and a router over it without set-up.
class rtConnectScene : public rtRoutedDesignFixture {
protected:
    using Point = cdb::Point;
    using Rect = cdb::Rect;
    using Router = rtDetailRouter;

    void SetUp() override
    {
        rtRoutedDesignFixture::SetUp();
        cv->dbCreateRect(Rect(0, 0, 20000, 20000), 4079, false);
        buildTech();
        net = cv->dbCreateNet("N");
        other = cv->dbCreateNet("O");
        dbIndex = db.addNet("N");
        clearConnectThread();
    }
    void TearDown() override
    {
        clearConnectThread();
        rtRoutedDesignFixture::TearDown();
    }

    // A pin of N: a small M1 rectangle around (x, y).
    void pinAt(int x, int y) { rect(cv, Rect(x - 100, y - 30, x + 100, y + 30), m1, net); }
    // Another net's metal fencing (x, y) in on every layer.
    void fence(int x, int y, int r)
    {
        for (short l : {m1, m2, m3}) {
            rect(cv, Rect(x - r, y - r, x + r, y - r + 120), l, other);
            rect(cv, Rect(x - r, y + r - 120, x + r, y + r), l, other);
            rect(cv, Rect(x - r, y - r, x - r + 120, y + r), l, other);
            rect(cv, Rect(x + r - 120, y - r, x + r, y + r), l, other);
        }
    }
    std::unique_ptr<Router> router()
    {
        auto r = std::make_unique<Router>(cv, rt, &db.db);
        r->m_options.profile = false;
        r->m_options.usePinAccess = false;
        return r;
    }
    Router::NetState state()
    {
        Router::NetState ns;
        ns.net = net;
        ns.dbIndex = int(dbIndex);
        ns.terminals = {terminalAt(2000, 2000, 0, 0), terminalAt(8000, 6000, 0, 1)};
        return ns;
    }
    int designObjects() const { return cv->getNumShapes(m1) + cv->getNumShapes(m2) + cv->getNumViaInsts(); }
    // A clip region over the whole design whose base grid leaves N out,
    // holding router net 0 when withNet.
    void regionOver(Router& r, bool withNet)
    {
        r.m_region = std::make_unique<Router::Region>();
        Router::Region& R = *r.m_region;
        R.box = R.zone = Rect(0, 0, 20000, 20000);
        rtRoute3D::Options bo;
        bo.leftNets = {net};
        R.baseGrid = rtRoute3D::buildGrid(cv, rt, R.box, 0, 2, {}, r.m_options.costs, bo);
        R.baseVersion = 1;
        if (withNet)
            R.nets.push_back(0);
    }

    rtRouteDBSetup db;
    cdb::net* net = nullptr;
    cdb::net* other = nullptr;
    size_t dbIndex = 0;
};

