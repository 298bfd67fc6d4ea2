#pragma once

#include <vector>

#include "db_CellView.h"
#include "db_Net.h"

// The nets of a cell view in its table's order (empty without a table).
inline std::vector<cdb::net*> grNetsOf(const cdb::cellView* cv)
{
    std::vector<cdb::net*> nets;
    cdb::dbNameTable<cdb::net>* table = cv ? cv->netTable() : nullptr;
    if (!table)
        return nets;
    struct visitor : cdb::dbNameTable<cdb::net>::HashVisitor {
        std::vector<cdb::net*>* out;
        bool VisitOneItem(const char* const&, cdb::net*& value) override
        {
            out->push_back(value);
            return true;
        }
    } v;
    v.out = &nets;
    table->Visit(v);
    return nets;
}

// A GROUND (3) or POWER (4) use.
inline bool grSupplyUse(int use)
{
    return use == 3 || use == 4;
}

namespace cdb {
class inst;
}
// The instance is bound to a master whose "class" property begins with prefix.
bool grRouteMasterClassBegins(const cdb::inst* i, const char* prefix);
