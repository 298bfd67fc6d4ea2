#include "db_ObjTail.h"

#include <QDataStream>

#include <algorithm>
#include <vector>

#include "db_Group.h"
#include "db_Net.h"
#include "db_Obj.h"
#include "db_Pin.h"
#include "db_Properties.h"
#include "db_Shape.h"
#include "kiv_strings.h"

namespace cdb {

namespace {

constexpr qint32 tokNet = 4;
constexpr qint32 tokPin = 38;
constexpr qint32 tokPinDir = 39;
constexpr qint32 tokGroup = 77;
constexpr qint32 tokEnd = 65;

} // namespace

void writeObjectTail(QDataStream& out, dbObj* obj)
{
    if (net* n = obj->getNet()) {
        out << tokNet << n->name();
        // Every pin of the net, once for each time it lists the figure
        // among its ports, in name order: the net's list is in the order
        // the pins were made, which a reader does not reproduce.
        std::vector<pin*> ports;
        if (dbObjList<pin>* pins = n->pins())
            for (pin* p : *pins)
                if (dbObjList<shape>* list = p->ports())
                    for (shape* port : *list)
                        if (static_cast<dbObj*>(port) == obj)
                            ports.push_back(p);
        std::stable_sort(ports.begin(), ports.end(),
                         [](const pin* a, const pin* b) { return kivStrcmp(a->name(), b->name()) < 0; });
        for (pin* p : ports)
            out << tokPin << p->name() << tokPinDir << qint32(p->direction());
    }
    writePropRecord(out, obj->dbGetPropList());
    if (group* g = obj->group())
        out << tokGroup << g->name();
    out << tokEnd;
}

} // namespace cdb
