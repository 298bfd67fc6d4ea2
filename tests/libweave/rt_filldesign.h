#pragma once

#include <string>
#include <vector>

#include "db_Pin.h"
#include "rtDetailRouter.h"
#include "rt_routedb.h"
#include "rt_routedesign.h"

// The design of the per-net fill tests: the route design with a die box,
// its router technology, the net N being filled and another net O.
class rtFillDesign : public rtRoutedDesignFixture {
protected:
    void SetUp() override
    {
        rtRoutedDesignFixture::SetUp();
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

    // One case's objects: another net's rectangles on M1 and pins of the
    // net with one shape each on M1's pin layer. dropCase deletes them.
    void makeCase(const std::vector<cdb::Rect>& others, const std::vector<cdb::Rect>& pins)
    {
        for (const cdb::Rect& o : others)
            m_caseShapes.push_back(rect(cv, o, m1, other));
        for (const cdb::Rect& p : pins) {
            cdb::pin* pin = cv->dbCreatePin(("T" + std::to_string(m_casePins.size())).c_str(), net, INOUT);
            cdb::rectangle* shape = cv->dbCreateRect(p, pin1, false);
            cv->dbCreatePort(pin, shape);
            m_caseShapes.push_back(shape);
            m_casePins.push_back(pin);
        }
        cv->update(false);
    }
    void dropCase()
    {
        for (cdb::dbObj* s : m_caseShapes)
            cv->dbDeleteObj(s, true, true);
        for (cdb::pin* p : m_casePins)
            cv->dbDeleteObj(p, true);
        m_caseShapes.clear();
        m_casePins.clear();
        cv->update(false);
    }

    cdb::net* net = nullptr;
    cdb::net* other = nullptr;
    rtDetailRouter::NetState ns;
    std::vector<cdb::dbObj*> m_caseShapes;
    std::vector<cdb::pin*> m_casePins;
    rtRouteDBSetup db;
};
