#pragma once

#include <random>
#include <string>
#include <vector>

#include "db_Inst.h"
#include "db_Net.h"
#include "db_Path.h"
#include "db_PathStyle.h"
#include "db_Pin.h"
#include "db_Rectangle.h"
#include "db_View.h"
#include "db_ViaInst.h"
#include "rtTech.h"
#include "rt_techfixture.h"

// The technology fixture with pin and boundary layers for M1..M3, the
// router's vias VA (M1-M2) and VB (M2-M3), a die box and helpers that make
// masters, netted rectangles, paths and via instances.
class rtRoutedDesignFixture : public rtTechFixture {
protected:
    void SetUp() override
    {
        rtTechFixture::SetUp();
        for (short* n : {&pin1, &pin2, &pin3})
            *n = tech->createLayer(n == &pin1 ? "M1" : n == &pin2 ? "M2" : "M3", "pin", false);
        blk1 = tech->createLayer("M1", "boundary", false);
        blk2 = tech->createLayer("M2", "boundary", false);
        addVia("VA", m1, cdb::Rect(-50, -30, 50, 30), v1, cdb::Rect(-20, -20, 20, 20), m2, cdb::Rect(-30, -50, 30, 50));
        addVia("VB", m2, cdb::Rect(-30, -50, 30, 50), v2, cdb::Rect(-25, -25, 25, 25), m3, cdb::Rect(-60, -40, 60, 40));
    }

    static cdb::rectangle* rect(cdb::cellView* in, const cdb::Rect& r, short layer, cdb::net* n)
    {
        cdb::rectangle* s = in->dbCreateRect(r, layer, false);
        if (n)
            s->setNet(n, false);
        return s;
    }
    static cdb::path* wire(cdb::cellView* in, cdb::Point a, cdb::Point b, short layer, int width, cdb::net* n)
    {
        cdb::Point pts[2] = {a, b};
        cdb::path* p = in->dbCreatePath(pts, 2, layer, width, PATH_FLUSH, 0, 0);
        if (p && n)
            p->setNet(n, false);
        return p;
    }
    static cdb::viaInst* via(cdb::cellView* in, const char* name, cdb::Point at, orient_t o, cdb::net* n)
    {
        cdb::viaInst* v = in->dbCreateViaInst(name, at, o);
        if (v && n)
            v->setNet(n, false);
        return v;
    }
    // The router's technology of the design (built once the die box is there).
    void buildTech()
    {
        cv->update(false);
        ASSERT_TRUE(rt.build(cv, true));
        ASSERT_EQ(rt.m_layers.size(), 3u);
        ASSERT_EQ(rt.m_cuts.size(), 2u);
    }

    rtTech rt;
    short pin1 = -1, pin2 = -1, pin3 = -1, blk1 = -1, blk2 = -1;
};
