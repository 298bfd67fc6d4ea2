#pragma once

// A small scene for track assignment and the per-net run: the route design
// fixture (M1 horizontal, M2 vertical, M3 horizontal, vias VA and VB) on a
// 40 x 40 um die, tracks set by hand (M1 every 200 from 100, M2 every 220
// from 110, M3 every 400 from 200), a route database of 20 x 20 gcells of
// 2000 from the origin built gnode by gnode, and a router over both whose
// nets the test adds.

#include <memory>
#include <string>
#include <vector>

#include "db_Net.h"
#include "rtDetailRouter.h"
#include "rtRouteDB.h"
#include "rt_routedesign.h"

class rtTaScene : public rtRoutedDesignFixture {
protected:
    using Router = rtDetailRouter;

    void SetUp() override
    {
        rtRoutedDesignFixture::SetUp();
        cv->dbCreateRect(cdb::Rect(0, 0, 40000, 40000), 4079, false);
        buildTech();
        setTracks(0, 100, 200, 200);
        setTracks(1, 110, 220, 181);
        setTracks(2, 200, 400, 100);
        for (rtLayer& l : rt.m_layers) {
            l.m_eolSpace = l.m_eolWidth = l.m_eolWithin = 0;
            l.m_tableWidths.clear();
            l.m_tableLengths.clear();
            l.m_tableSpacings.clear();
        }
        fresh();
    }

    void setTracks(int z, int start, int step, int count)
    {
        rt.m_layers[size_t(z)].m_tracks[0] = rtTracks{start, step, count, false};
    }

    // A new route database and router; the design keeps what it holds.
    void fresh()
    {
        routeDb = std::make_unique<rtRouteDB>();
        routeDb->m_tech = &rt;
        routeDb->m_cols = routeDb->m_rows = 20;
        routeDb->m_gcellW = routeDb->m_gcellH = 2000;
        routeDb->m_links.assign(400, {});
        router = std::make_unique<Router>(cv, rt, routeDb.get());
        router->m_options.profile = false;
        router->m_options.threads = 1;
        router->m_nets.reserve(256);
    }

    // A net of the design with a state and a route-database entry.
    size_t addNet()
    {
        static int s_count = 0;
        const size_t k = router->m_nets.size();
        Router::NetState& ns = router->m_nets.emplace_back();
        ns.net = cv->dbCreateNet(("TA" + std::to_string(++s_count)).c_str());
        rtNetRoute route;
        route.net = ns.net;
        routeDb->m_nets.push_back(route);
        ns.dbIndex = int(routeDb->m_nets.size()) - 1;
        router->m_netIndex[ns.net] = k;
        return k;
    }

    // The gnode of net k at (col, row), made (as a root when it is the first)
    // when missing.
    int gnodeAt(size_t k, int col, int row, int z)
    {
        std::vector<rtGnode>& g = routeDb->m_nets[size_t(router->m_nets[k].dbIndex)].gnodes;
        for (size_t i = 0; i < g.size(); ++i)
            if (g[i].col == col && g[i].row == row)
                return int(i);
        rtGnode n;
        n.col = uint16_t(col);
        n.row = uint16_t(row);
        n.zlo = n.zhi = uint8_t(z);
        g.push_back(n);
        return int(g.size()) - 1;
    }

    // A global-route link of net k from (c1, r1) to its parent (c0, r0) on
    // router layer z.
    void addLink(size_t k, int c0, int r0, int c1, int r1, int z)
    {
        const int parent = gnodeAt(k, c0, r0, z);
        std::vector<rtGnode>& g = routeDb->m_nets[size_t(router->m_nets[k].dbIndex)].gnodes;
        rtGnode n;
        n.col = uint16_t(c1);
        n.row = uint16_t(r1);
        n.zlo = n.zhi = uint8_t(z);
        n.parent = parent;
        g.push_back(n);
    }

    void addPin(size_t k, cdb::Point at, int z = 0)
    {
        Router::Terminal& t = router->m_nets[k].terminals.emplace_back();
        t.point = at;
        t.layer = z;
        t.index = int(router->m_nets[k].terminals.size()) - 1;
    }

    // The gcell centre coordinate along a line.
    static int centre(int gcell) { return gcell * 2000 + 1000; }

    std::unique_ptr<rtRouteDB> routeDb;
    std::unique_ptr<Router> router;
};
