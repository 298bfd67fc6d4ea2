#pragma once

#include <string>
#include <vector>

#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Label.h"
#include "rtPinAccess.h"
#include "rt_routedesign.h"

// The routing design fixture with a die box and hand-set tracks: M1 rows at
// y = 0, 200, ...; M2 columns at x = 0, 220, ...; M3 rows at y = 0, 400, ...
// (no cross tracks). Helpers make master pins with port rectangles, place
// instances and connect them.
class rtPinAccessDesign : public rtRoutedDesignFixture {
protected:
    void SetUp() override
    {
        rtRoutedDesignFixture::SetUp();
        cv->dbCreateRect(cdb::Rect(0, 0, 40000, 40000), 4079, false);
    }

    // Builds the router technology and sets the tracks.
    void prepare()
    {
        cv->update(false);
        buildTech();
        rt.m_layers[0].m_tracks[0] = rtTracks{0, 200, 200, false};
        rt.m_layers[1].m_tracks[0] = rtTracks{0, 220, 180, false};
        rt.m_layers[2].m_tracks[0] = rtTracks{0, 400, 100, false};
        for (rtLayer& l : rt.m_layers)
            l.m_tracks[1] = rtTracks();
    }

    // A pin of the master (made on first use, net of the same name) with one
    // more port rectangle.
    static cdb::pin* port(cdb::cellView* m, const char* name, short layer, const cdb::Rect& box)
    {
        cdb::net* n = m->dbFindNetByName(name);
        if (!n)
            n = m->dbCreateNet(name);
        cdb::pin* p = m->dbFindPinByName(name);
        if (!p)
            p = m->dbCreatePin(name, n, INPUT);
        cdb::rectangle* r = rect(m, box, layer, n);
        m->dbCreatePort(p, r);
        return p;
    }

    cdb::inst* place(const char* master, cdb::Point at, orient_t o = R0, double mag = 1.0, const char* name = nullptr)
    {
        std::string n = name ? name : "I" + std::to_string(++m_placed);
        return cv->dbCreateInst(lib, master, "layout", at, o, mag, n.c_str());
    }

    // The top net of that name (made on first use) with an instance pin.
    cdb::instPin* connect(const char* net, cdb::inst* i, const char* pin)
    {
        cdb::net* n = cv->dbFindNetByName(net);
        if (!n)
            n = cv->dbCreateNet(net);
        return n->dbCreateInstPin(i, pin);
    }

    // A master "cell" whose pin A has one port, placed at the origin, with
    // the technology prepared.
    cdb::inst* onePin(short layer, const cdb::Rect& box, cdb::pin*& pin)
    {
        cdb::cellView* cell = master("cell");
        pin = port(cell, "A", layer, box);
        cell->update(false);
        cdb::inst* i = place("cell", cdb::Point(0, 0));
        prepare();
        return i;
    }

    int m_placed = 0;
};
