#pragma once

#include <QRect>

#include <climits>
#include <cstdio>

#include "db_ObjList.h"
#include "db_Point.h"
#include "db_Rect.h"
#include "db_Transform.h"
#include "db_Transform64.h"
#include "kiv_objectalloc.h"

class QDataStream;

namespace cdb {

class cellView;
class group;
class net;
class segment;
class vertex;
struct pListItem;

// Base of every database object. It fixes the table of virtual operations
// that the database and its clients call on any object (with harmless
// defaults) and carries the two indices through which an object reaches its
// property list and its group in the registry's tables. Objects come from the
// calling thread's free lists; a destroyed object keeps the dead marker
// (m_propIndex INT_MAX, m_groupIndex 0) until its block is reused.
class dbObj : public kivObjectAlloc {
public:
    dbObj() = default;
    virtual ~dbObj();

    virtual int objType() const;
    virtual const char* objName() const;
    virtual bool offGrid(int grid) const;
    virtual Rect bBox() const;
    virtual void bBox(const Rect& box);
    virtual QRect qBox() const;
    virtual int left() const;
    virtual int right() const;
    virtual int bottom() const;
    virtual int top() const;
    virtual int coord(int index);
    virtual void setLeft(int v);
    virtual void setRight(int v);
    virtual void setBottom(int v);
    virtual void setTop(int v);
    virtual bool getSegAdjPts(const segment& seg, Point& before, Point& after) const;
    virtual bool getVertexAdjPts(const vertex& vtx, Point& before, Point& after) const;
    virtual void getSegsInRect(const Rect& r, dbObjList<segment>* list) const;
    virtual void getVertsInRect(const Rect& r, dbObjList<vertex>* list) const;
    virtual int getNearestEdge(const Point& p, segment& seg, bool, bool) const;
    virtual int getNearestVertex(const Point& p, vertex& vtx) const;
    virtual void scale(double factor, int grid);
    virtual void Move(cellView* cv, Point offset, bool reindex);
    virtual dbObj* Copy(cellView* cv, Point offset, short layer);
    virtual dbObjList<dbObj>* Flatten(cellView* cv, cdb::transform& t, bool);
    virtual void Stretch(Point p, segment* seg, bool, bool);
    virtual void Stretch(Point p, vertex* vtx);
    virtual void transform(cdb::transform& t);
    virtual void transform(cdb::transform64& t);
    virtual void setNet(net* n, bool check);
    virtual net* getNet() const;
    virtual const char* getNetName();
    virtual short layer() const;
    virtual void setSpecial(bool on);
    virtual bool isSpecial() const;
    virtual void write(QDataStream& out);
    virtual void dbPrint(FILE* f);
    virtual unsigned nPoints() const;
    // A new array that the caller frees with delete[], or null.
    virtual Point* ptlist() const;

    bool isDead() const { return m_propIndex == INT_MAX; }

    // Properties (a list is created and registered on the first add or
    // replace). Names compare case-sensitively unless exact is false.
    bool dbAddProp(const char* name, const char* value, const char* choices, bool copy = true);
    bool dbAddProp(const char* name, const char* value, bool copy = true);
    bool dbAddProp(const char* name, int value, bool copy = true);
    bool dbAddProp(const char* name, double value, bool copy = true);
    bool dbAddProp(const char* name, bool value, bool copy = true);
    bool dbReplaceProp(const char* name, const char* value, const char* choices);
    bool dbReplaceProp(const char* name, const char* value);
    bool dbReplaceProp(const char* name, int value);
    bool dbReplaceProp(const char* name, double value);
    bool dbReplaceProp(const char* name, bool value);
    bool dbFindProp(const char* name, bool exact = true) const;
    int dbFindPropType(const char* name) const;
    void dbSetPropVisible(const char* name, bool on);
    bool dbIsPropVisible(const char* name) const;
    void dbSetPropEditable(const char* name, bool on);
    bool dbIsPropEditable(const char* name) const;
    void dbSetPropCallback(const char* name, const char* callback);
    const char* dbGetPropCallback(const char* name) const;
    void dbSetPropChoices(const char* name, const char* choices);
    const char* dbGetPropChoices(const char* name) const;
    const char* dbGetListProp(const char* name, bool exact = true) const;
    const char* dbGetStringProp(const char* name, bool exact = true) const;
    int dbGetIntProp(const char* name, bool exact = true) const;
    double dbGetFloatProp(const char* name, bool exact = true) const;
    bool dbGetBoolProp(const char* name, bool exact = true) const;
    pListItem* dbGetProp(const char* name, bool exact = true) const;
    pListItem* dbGetPropList() const;
    void dbSetPropList(pListItem* chain);
    bool dbDeleteProp(const char* name);

    // Group membership: every setGroup registers a new table entry.
    void setGroup(cdb::group* g);
    cdb::group* group() const;

    int m_propIndex = INT_MIN;
    int m_groupIndex = INT_MIN;
};

// One hit of a hierarchical overlap search: the object, the cell view whose
// index held it and the transform that places that cell view. The receiver of
// a list of hits owns the records.
struct dbHierObj : public kivObjectAlloc {
    dbObj* m_obj = nullptr;
    cellView* m_cellView = nullptr;
    cdb::transform m_transform;
};

} // namespace cdb
