#include "db_ObjTail.h"

#include <QDataStream>

#include "db_Group.h"
#include "db_Obj.h"
#include "db_Properties.h"

namespace cdb {

namespace {

constexpr qint32 tokGroup = 77;
constexpr qint32 tokEnd = 65;

} // namespace

void writeObjectTail(QDataStream& out, dbObj* obj)
{
    writePropRecord(out, obj->dbGetPropList());
    if (group* g = obj->group())
        out << tokGroup << g->name();
    out << tokEnd;
}

} // namespace cdb
