#pragma once

#include <QString>
#include <QStringList>

#include <utility>

namespace cdb {

struct pListItem;

// One default value of a parameterised cell's function, with the fields of a
// property item (no link). Strings are array allocations owned by the record.
struct prop {
    char* m_name = nullptr;
    char* m_callback = nullptr;
    char* m_choices = nullptr;
    union {
        char* s;
        bool b;
        int i;
        double d;
    } m_value{};
    int m_type = 0;
    bool m_visible = true;
    bool m_editable = true;
};

} // namespace cdb

// Parameterised cells (PCells) are drawn by Python: the PCell N is the module
// N (N.py on the interpreter's search path) with a callable N whose first
// argument receives the cell view and whose further arguments are parameters
// with defaults, passed by keyword. The interpreter belongs to the host,
// which starts it, sets db::pyGlobals and publishes its bindings (see
// db_PyBindings.h); everything here runs on the thread that holds the
// interpreter lock and neither takes nor releases it. Python failures print
// the traceback to the interpreter's error stream and report through
// db::error.

// The parameter names of the function N of module N (at most 256; the module
// is read afresh) and their defaults, in an array of 256 records kept by this
// function and overwritten by its next call; the array is null when the
// signature could not be read.
std::pair<QStringList, cdb::prop*> getPCellArgs(QString& name);

// The name of the variant of a PCell with these parameter values: the super
// master's name, "$$" and the hash of "name=value$" for every parameter in
// list order (doubles to 3 significant digits).
QString makePCellName(const char* superMasterName, cdb::pListItem* params);

// The value of one Python expression as text, evaluated in db::pyGlobals and
// db::pyLocals (made on first use) with the current cell view db::m_CellView
// bound as pyCellView: True or False, an integer in full, a float in its
// shortest form, a string or bytes as its text. Anything that is not one
// expression, raises, or gives another type gives "pyEvalString failed"; the
// expression's text can only be evaluated, never run as statements.
QString pyEvalString(const char* expression);
