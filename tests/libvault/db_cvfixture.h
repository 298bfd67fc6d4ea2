/*
 * Fills a library in steps that build on each other. prepare adds the layers, the via "V12" and
 * the rule "guard", and returns the layer numbers the other functions draw with. makeLeaf then
 * makes the master that makeTop places, so it has to run before makeTop for those instances to
 * find it. Both views come from makeView and end with an update once their last object is in.
 */
#pragma once

// A library and cell views holding every kind of object the cell-view file
// stores, built through the database's own creators. Shared by the file's
// tests and by the seed program of its fuzz target; no test framework here.

#include <algorithm>
#include <vector>

#include "db_Arc.h"
#include "db_Array.h"
#include "db_Cell.h"
#include "db_CellView.h"
#include "db_Ellipse.h"
#include "db_Group.h"
#include "db_HSeg.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Label.h"
#include "db_Library.h"
#include "db_Line.h"
#include "db_Mpp.h"
#include "db_MppRule.h"
#include "db_Net.h"
#include "db_Path.h"
#include "db_Pin.h"
#include "db_Polygon.h"
#include "db_Rectangle.h"
#include "db_Registry.h"
#include "db_Techfile.h"
#include "db_VSeg.h"
#include "db_Via.h"
#include "db_ViaInst.h"
#include "db_View.h"

namespace cvfixture {

struct layers {
    short poly, m1, cut, m2;
};

// The technology, vias and multi-part-path rule both sides of a round trip
// need: a file is read into a library that has them.
inline layers prepare(cdb::library* lib)
{
    cdb::techFile* t = lib->tech();
    layers l;
    l.poly = t->createLayer("poly", "drawing", false);
    l.m1 = t->createLayer("m1", "drawing", false);
    l.cut = t->createLayer("via1", "drawing", false);
    l.m2 = t->createLayer("m2", "drawing", false);
    t->setLayerWidth(l.m1, 40);
    t->setLayerWidth(l.m2, 50);
    auto* v = new cdb::via("V12");
    // The lower pad is 100 by 40 and the upper one 40 by 100, so a quarter turn of the via changes
    // the shape on each layer.
    v->addViaLayer(l.m1, cdb::Rect(-50, -20, 50, 20));
    v->addViaLayer(l.cut, cdb::Rect(-10, -10, 10, 10));
    v->addViaLayer(l.m2, cdb::Rect(-20, -50, 20, 50));
    v->lib(lib);
    lib->addVia(v, false);
    cdb::mppLayer part;
    part.m_layer = l.m1;
    part.m_width = 60;
    lib->addMPPLayer("guard", part);
    // The same variable is reused, so a field not set again keeps its value from the first part.
    // The cuts are 20 by 20 with gaps of 40, one every 60 along the path.
    part.m_layer = l.cut;
    part.m_width = 20;
    part.m_length = 20;
    part.m_space = 40;
    lib->addMPPLayer("guard", part);
    return l;
}

inline cdb::cellView* makeView(cdb::library* lib, const char* cellName, const char* viewName = "layout")
{
    cdb::cell* c = lib->dbCreateCell(cellName);
    cdb::view* v = lib->dbCreateView(viewName, maskLayout);
    auto* cv = new cdb::cellView;
    cv->lib(lib);
    // Cell and view are set before the view is added to either, because both addCellView calls
    // check the names.
    cv->setCell(c);
    cv->setView(v);
    c->addCellView(cv);
    v->addCellView(cv);
    // Fixed dates, not the clock, keep the stored dates the same from run to run.
    static const unsigned char created[6] = {24, 3, 14, 9, 26, 53};
    static const unsigned char modified[6] = {25, 11, 2, 17, 5, 8};
    cv->createDate(created);
    cv->modDate(modified);
    return cv;
}

// A master with two pins, each with a port.
inline cdb::cellView* makeLeaf(cdb::library* lib, const layers& l)
{
    cdb::cellView* cv = makeView(lib, "leaf");
    cdb::net* a = cv->dbCreateNet("A");
    cdb::net* b = cv->dbCreateNet("B");
    cdb::rectangle* ra = cv->dbCreateRect(cdb::Rect(0, 0, 100, 40), l.m1, false);
    cdb::rectangle* rb = cv->dbCreateRect(cdb::Rect(0, 160, 100, 200), l.m1, false);
    // The pin is made on its net first, then the port ties the rectangle to the pin.
    cv->dbCreatePort(cv->dbCreatePin("A", a, db_PinDirection(1)), ra);
    cv->dbCreatePort(cv->dbCreatePin("B", b, db_PinDirection(2)), rb);
    // Reaches 10 beyond the two metal rectangles on every side, which makes the leaf's box (-10,
    // -10, 110, 210).
    cv->dbCreateRect(cdb::Rect(-10, -10, 110, 210), l.poly, false);
    cv->update(false);
    return cv;
}

// Gives an object one property of each value type; salt varies the values. With salt 1 they are
// flag false, count 18 and ratio 0.125, with salt 2 true, 19 and 0.25. Multiples of 0.125 this
// small are exact in binary, so the ratio can be compared for equality.
inline void propsOf(cdb::dbObj* obj, int salt)
{
    obj->dbAddProp("s", "text");
    obj->dbAddProp("flag", salt % 2 == 0);
    obj->dbAddProp("count", 17 + salt);
    obj->dbAddProp("ratio", 0.125 * salt);
    obj->dbAddProp("pick", "b", "a b c");
    // The three settings below go by property name, so they follow the creation of the properties.
    obj->dbSetPropVisible("count", false);
    obj->dbSetPropEditable("ratio", false);
    obj->dbSetPropCallback("s", "onChange()");
}

// Every object kind, on nets and pins, with properties and groups. Boxes
// within one layer differ, so that the index walks them in one order only.
inline cdb::cellView* makeTop(cdb::library* lib, const layers& l, bool bigPolygon = true)
{
    cdb::cellView* cv = makeView(lib, "top");
    cdb::net* n = cv->dbCreateNet("N");
    cdb::net* vdd = cv->dbCreateNet("vdd!");
    vdd->setUse(4);
    vdd->setSpecial(true);
    // Nothing below joins this net, so it covers a net without shapes or pins.
    cdb::net* unused = cv->dbCreateNet("spare");
    unused->setUse(3);

    cdb::rectangle* r = cv->dbCreateRect(cdb::Rect(0, 0, 10, 20), l.m1, false);
    r->setNet(n, true);
    cv->dbCreatePort(cv->dbCreatePin("P1", n, db_PinDirection(1)), r);
    // Both pins use the same rectangle as their port, while OUT below has no port at all.
    cv->dbCreatePort(cv->dbCreatePin("P2", n, db_PinDirection(2)), r);
    cv->dbCreatePin("OUT", vdd, db_PinDirection(2))->setSpecial(true);
    propsOf(r, 1);

    cdb::Point ell[6] = {{0, 100}, {60, 100}, {60, 130}, {30, 130}, {30, 160}, {0, 160}};
    cdb::shape* poly = cv->dbCreatePolygon(ell, 6, l.m1, true);
    if (bigPolygon) {
        // The most vertices the file holds: a staircase of 32767 points,
        // counter-clockwise from its lowest-x vertex as a reader keeps it.
        std::vector<cdb::Point> stairs;
        // Each step adds a tread of two points: i = 0 gives (1000, 2000) and (1010, 2000), i = 1
        // gives (1010, 2010) and (1020, 2010). That makes 2 * 16383 = 32766 points, and the corner
        // after the loop is the 32767th.
        for (int i = 0; i < 16383; ++i) {
            stairs.push_back(cdb::Point(1000 + 10 * i, 2000 + 10 * i));
            stairs.push_back(cdb::Point(1000 + 10 * i + 10, 2000 + 10 * i));
        }
        stairs.push_back(cdb::Point(1000 + 10 * 16383, 1000));
        // The points were laid out clockwise. Reversing all but the first turns the direction and
        // keeps the lowest-x vertex (1000, 2000) in front.
        std::reverse(stairs.begin() + 1, stairs.end());
        cv->dbCreatePolygon(stairs.data(), unsigned(stairs.size()), l.poly, true);
    }

    int px[3] = {0, 500, 500}, py[3] = {300, 300, 700};
    cdb::path* p = cv->dbCreatePath(px, py, 3, l.m2, 60, PATH_VARIABLE, 7, 11);
    p->setNet(vdd, true);
    int mx[2] = {0, 900}, my[2] = {800, 800};
    cv->dbCreateMPP("guard", mx, my, 2);
    int lx[3] = {-100, -100, -300}, ly[3] = {0, 400, 400};
    cdb::line* ln = cv->dbCreateLine(lx, ly, 3, l.poly);
    ln->width(3);

    cdb::label* lab = cv->dbCreateLabel(cdb::Point(5, 5), "N", R90, 2.5, db_TextAlign(4), l.m1);
    lab->labelType(2);
    lab->setNet(n, true);

    cdb::inst* i1 = cv->dbCreateInst(lib, "leaf", "layout", cdb::Point(2000, 0), MX, 1.0, "I1");
    i1->setPlacementStatus(3);
    // The names match the two pins of the leaf, and each goes to a different net.
    i1->dbCreateInstPin(n, "A", false);
    i1->dbCreateInstPin(vdd, "B", false);
    i1->dbAddProp("model", "nch");
    // The paired values differ (3 and 4, 300 and 500, 7 and -9), so exchanging the two of a pair
    // would change the array.
    cv->dbCreateArray(lib, "leaf", "layout", cdb::Point(4000, 0), R0, 2.0, 3, 4, 300, 500, 7, -9, "ARR");
    // No function here makes a cell "ghost", so this instance names a master the library lacks
    // unless the caller adds one.
    cv->dbCreateInst(lib, "ghost", "layout", cdb::Point(-5000, 0), R180, 1.0, "G1");

    cdb::viaInst* vi = cv->dbCreateViaInst("V12", cdb::Point(600, 600), R90);
    vi->setNet(n, true);
    cv->dbCreateViaInst("V12", cdb::Point(700, 1600), R0);

    cv->dbCreateHSeg(0, 3000, 400, 3000, l.m1, n, 80, PATH_EXTEND, true, 0, 0);
    cv->dbCreateVSeg(900, 3000, 900, 3600, l.m2, vdd, 0, PATH_FLUSH, true, 0, 0);

    cdb::ellipse* e = cv->dbCreateEllipse(cdb::Point(-700, -700), 50, 30, l.m2, 77);
    e->setNet(vdd, true);
    cv->dbCreateArc(cdb::Point(-900, -900), 40, 40, 30.0, 120.0, l.m2);

    // Groups come after the objects they collect; this one mixes a rectangle, an instance and a
    // polygon.
    cdb::group* g = cv->dbCreateGroup("grp", cdb::Point(0, 0), R270);
    g->addObject(r);
    g->addObject(i1);
    g->addObject(poly);
    g->setOrigin(cdb::Point(-3, 4));
    cdb::group* g2 = cv->dbCreateGroup("alone", cdb::Point(9, 9), R0);
    g2->addObject(ln);

    propsOf(cv, 2);
    cv->update(false);
    return cv;
}

} // namespace cvfixture
