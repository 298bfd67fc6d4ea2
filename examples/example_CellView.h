#pragma once

// A layout cell view made in memory in a library, for the example programs
// (no file, no lock).

#include "db_Cell.h"
#include "db_CellView.h"
#include "db_Library.h"
#include "db_View.h"

namespace example {

inline cdb::cellView* newCellView(cdb::library* lib, const char* name)
{
    cdb::cell* c = lib->dbCreateCell(name);
    cdb::view* v = lib->dbCreateView("layout", maskLayout);
    auto* cv = new cdb::cellView;
    cv->lib(lib);
    cv->setCell(c);
    cv->setView(v);
    c->addCellView(cv);
    v->addCellView(cv);
    return cv;
}

} // namespace example
