/*
 * Supplies the neutral behaviour that a database object has until its class overrides it, and ties
 * the object to its group. The link is an index into db::m_GroupTable, not a pointer: setGroup
 * stores it, group resolves it, and the destructor uses it to leave the group.
 */
#include "db_Obj.h"

#include "db_Group.h"
#include "db_Registry.h"

namespace cdb {

dbObj::~dbObj()
{
    // A dying member leaves its group, which would otherwise keep a dead
    // pointer among its members.
    if (m_groupIndex >= 0 && size_t(m_groupIndex) < db::m_GroupTable.size())
        if (cdb::group* g = db::m_GroupTable[size_t(m_groupIndex)])
            g->forgetMember(this);
    // The marker is written last because leaving the group needs the real index. Index 0 does not
    // read as "no group", so isDead() has to be asked before group().
    m_propIndex = INT_MAX;
    m_groupIndex = 0;
}

int dbObj::objType() const { return 0; }
const char* dbObj::objName() const { return "dbObj"; }
bool dbObj::offGrid(int) const { return false; }

Rect dbObj::bBox() const
{
    return Rect(0, 0, 0, 0);
}

void dbObj::bBox(const Rect&) {}
QRect dbObj::qBox() const { return QRect(); }
int dbObj::left() const { return 0; }
int dbObj::right() const { return 0; }
int dbObj::bottom() const { return 0; }
int dbObj::top() const { return 0; }
int dbObj::coord(int) { return 0; }
void dbObj::setLeft(int) {}
void dbObj::setRight(int) {}
void dbObj::setBottom(int) {}
void dbObj::setTop(int) {}
bool dbObj::getSegAdjPts(const segment&, Point&, Point&) const { return false; }
bool dbObj::getVertexAdjPts(const vertex&, Point&, Point&) const { return false; }
void dbObj::getSegsInRect(const Rect&, dbObjList<segment>*) const {}
void dbObj::getVertsInRect(const Rect&, dbObjList<vertex>*) const {}
// INT_MAX signals that nothing was found; the output segment is left unwritten, as is the vertex
// below.
int dbObj::getNearestEdge(const Point&, segment&, bool, bool) const { return INT_MAX; }
int dbObj::getNearestVertex(const Point&, vertex&) const { return INT_MAX; }
void dbObj::scale(double, int) {}
void dbObj::Move(cellView*, Point, bool) {}
dbObj* dbObj::Copy(cellView*, Point, short) { return nullptr; }
// The result is null, not an empty list, so callers have to test it before use.
dbObjList<dbObj>* dbObj::Flatten(cellView*, cdb::transform&, bool) { return nullptr; }
void dbObj::Stretch(Point, segment*, bool, bool) {}
void dbObj::Stretch(Point, vertex*) {}
void dbObj::transform(cdb::transform&) {}
void dbObj::transform(cdb::transform64&) {}
void dbObj::setNet(net*, bool) {}
net* dbObj::getNet() const { return nullptr; }
const char* dbObj::getNetName() { return nullptr; }
short dbObj::layer() const { return -1; }
void dbObj::setSpecial(bool) {}
bool dbObj::isSpecial() const { return false; }
void dbObj::write(QDataStream&) {}
void dbObj::dbPrint(FILE*) {}
unsigned dbObj::nPoints() const { return 0; }
Point* dbObj::ptlist() const { return nullptr; }

void dbObj::setGroup(cdb::group* g)
{
    // Only this object's index changes: dbAddGroup receives the group alone, so the call does not
    // enter the object among the group's members or remove it from an earlier group.
    m_groupIndex = db::dbAddGroup(g);
}

cdb::group* dbObj::group() const
{
    // Any negative index means no group, including the initial INT_MIN.
    return m_groupIndex < 0 ? nullptr : db::dbGetGroup(m_groupIndex);
}

} // namespace cdb
