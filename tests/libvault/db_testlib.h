#pragma once

#include "db_Cell.h"
#include "db_CellView.h"
#include "db_Library.h"
#include "db_Registry.h"
#include "db_View.h"
#include "db_testshape.h"

// A cell view of cellName/viewName in lib, linked as the library links its
// cell views; the cell owns it.
inline cdb::cellView* makeLibCellView(cdb::library* lib, const char* cellName,
                                      const char* viewName = "layout")
{
    cdb::cell* c = lib->dbCreateCell(cellName);
    cdb::view* v = lib->dbCreateView(viewName, maskLayout);
    auto* cv = new cdb::cellView;
    cv->lib(lib);
    cv->setCell(c);
    cv->setView(v);
    c->addCellView(cv);
    v->addCellView(cv);
    return cv;
}

// A 10 x 10 test figure on the layer, in its container.
inline testShape* addTestShape(cdb::cellView* cv, short layer)
{
    auto* s = new testShape(cdb::Rect(0, 0, 10, 10), layer);
    cv->lppFor(layer)->insertObj(s, s->m_box);
    return s;
}

// A library owned by one test and deleted through the registry at its end.
struct libHolder {
    explicit libHolder(const char* name) : lib(new cdb::library(name)) {}
    ~libHolder() { db::deleteLib(lib); }
    libHolder(const libHolder&) = delete;
    libHolder& operator=(const libHolder&) = delete;
    cdb::library* lib;
};
