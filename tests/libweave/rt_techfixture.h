#pragma once

#include <gtest/gtest.h>

#include "db_Cell.h"
#include "db_CellView.h"
#include "db_Library.h"
#include "db_Registry.h"
#include "db_Techfile.h"
#include "db_Via.h"
#include "db_View.h"
#include "../libvault/db_testlog.h"
#include "../libvault/db_testutil.h"

// A library with routing layers M1 (horizontal), M2 (vertical) and M3
// (horizontal) of purpose "net", cut layers V1 and V2 between them, and a
// cell view "top layout". Tests add vias and properties as they need;
// messages are collected (a test may open its own log to read them).
class rtTechFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int s_count = 0;
        std::string name = "rtTechLib" + std::to_string(++s_count);
        lib = new cdb::library(name.c_str());
        tech = lib->tech();
        m1 = routing("M1", HORIZONTAL, 200, 60, 70);
        v1 = cut("V1", 80);
        m2 = routing("M2", VERTICAL, 220, 70, 80);
        v2 = cut("V2", 90);
        m3 = routing("M3", HORIZONTAL, 400, 100, 100);
        cdb::cell* c = lib->dbCreateCell("top");
        cv = new cdb::cellView;
        cv->lib(lib);
        cv->setCell(c);
        c->addCellView(cv);
    }
    void TearDown() override { db::deleteLib(lib); }

    short routing(const char* name, db_RouteDir dir, int pitch, int width, int spacing)
    {
        short n = tech->createLayer(name, "net", false);
        tech->setLayerType(n, ROUTING);
        tech->setLayerDir(n, dir);
        tech->setLayerPitch(n, pitch);
        tech->setLayerWidth(n, width);
        tech->setLayerSpacing(n, spacing);
        return n;
    }
    short cut(const char* name, int spacing)
    {
        short n = tech->createLayer(name, "drawing", false);
        tech->setLayerType(n, CUT);
        tech->setLayerSpacing(n, spacing);
        return n;
    }
    // A via on (low, cut, high) with the given pad and cut rectangles.
    cdb::via* addVia(const char* name, short low, cdb::Rect lowPad, short cutLayer, cdb::Rect cutRect, short high,
                     cdb::Rect highPad, bool isDefault = true)
    {
        auto* v = new cdb::via(name);
        v->addViaLayer(low, lowPad);
        v->addViaLayer(cutLayer, cutRect);
        v->addViaLayer(high, highPad);
        v->setViaDefault(isDefault);
        lib->addVia(v, true);
        return v;
    }

    // A new cell with a layout view, to be placed as a master; in the
    // fixture's library unless another is given.
    cdb::cellView* master(const char* name, cdb::library* in = nullptr)
    {
        if (!in)
            in = lib;
        cdb::cell* c = in->dbCreateCell(name);
        cdb::view* v = in->dbCreateView("layout", maskLayout);
        auto* m = new cdb::cellView;
        m->lib(in);
        m->setCell(c);
        m->setView(v);
        c->addCellView(m);
        v->addCellView(m);
        return m;
    }

    messageLog messages;
    cdb::library* lib = nullptr;
    cdb::techFile* tech = nullptr;
    cdb::cellView* cv = nullptr;
    short m1 = -1, v1 = -1, m2 = -1, v2 = -1, m3 = -1;
};
