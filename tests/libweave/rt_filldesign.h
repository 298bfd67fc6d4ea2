#pragma once

#include <string>

#include "rtDetailRouter.h"
#include "rt_routedb.h"
#include "rt_routedesign.h"

// The design of the per-net fill tests: the route design with a die box,
// its router technology, the net N being filled and another net O.
class rtFillDesign : public rtRouteDesign {
protected:
    void SetUp() override
    {
        rtRouteDesign::SetUp();
        cv->dbCreateRect(cdb::Rect(-20000, -20000, 20000, 20000), 4079, false);
        buildTech();
        net = cv->dbCreateNet("N");
        other = cv->dbCreateNet("O");
        ns.net = net;
    }

    // A fresh top cell of its own (die box, nets N and O) with its router
    // technology, for a test that builds many layouts.
    struct Layout {
        cdb::cellView* top = nullptr;
        cdb::net* net = nullptr;
        cdb::net* other = nullptr;
        rtTech tech;
    };
    void freshLayout(const std::string& name, Layout& out)
    {
        out.top = master(name.c_str());
        out.top->dbCreateRect(cdb::Rect(-20000, -20000, 20000, 20000), 4079, false);
        out.net = out.top->dbCreateNet("N");
        out.other = out.top->dbCreateNet("O");
        out.top->update(false);
        ASSERT_TRUE(out.tech.build(out.top, true));
    }

    cdb::net* net = nullptr;
    cdb::net* other = nullptr;
    rtDetailRouter::NetState ns;
    rtRouteDBSetup db;
};
