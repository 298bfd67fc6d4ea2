#pragma once

// Parameterised-cell variants of extracted devices' masters. A variant is
// evaluated once per check session (g_builtSubMasters holds the keys
// "library/cell" of those built) and shared by every device with equal
// values; numbers compare by value, so an int 1 equals a double 1.0.
// Runs on the host's thread; evaluation calls the Python cell.

#include <string>

namespace cdb {
class cellView;
class dbObj;
class library;
struct pListItem;
} // namespace cdb

// The variant cell view `cell` (view "layout") of the parameterised cell
// pcell in lib, evaluated with params unless this session built it already
// for equal values. Null, after an error, when it cannot be evaluated, when
// the name is held by a cell view that is no variant (that view is left as
// it is), or when this session built it for other values.
cdb::dbObj* extractSubMaster(cdb::library* lib, const char* cell, const char* pcell, cdb::pListItem* params);

// Whether the cell view is a variant of pcell holding every item of params
// with an equal value (it may hold more).
bool extractVariantHolds(const cdb::cellView* cv, const char* pcell, const cdb::pListItem* params);

// The cell name for a variant of pcell with params: base, or when a variant
// made for other values holds that name, base + "$1", "$2", ... up to the
// first name that is free or holds these values.
std::string extractVariantName(cdb::library* lib, const char* base, const char* pcell,
                               const cdb::pListItem* params);
