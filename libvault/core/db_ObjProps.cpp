// The property functions of every database object: each reaches the object's
// list through its index into the registry's table.
#include "db_Obj.h"
#include "db_PropShare.h"
#include "db_Properties.h"
#include "db_Registry.h"

#include <unordered_set>

namespace cdb {

namespace {

properties* listOf(const dbObj* obj)
{
    return obj->m_propIndex < 0 ? nullptr : db::dbGetPropList(obj->m_propIndex);
}

// The table entries that several objects share (dbSharePropList). Entries
// are never reused while the table lives, so an index names one list.
std::unordered_set<int>& sharedLists()
{
    static std::unordered_set<int> shared;
    return shared;
}

// The object's list for a change: a list it shares is first copied into one
// of its own, so that the change stays with this object.
properties* ownList(dbObj* obj)
{
    properties* p = listOf(obj);
    if (!p || sharedLists().empty() || !sharedLists().count(obj->m_propIndex))
        return p;
    auto* own = new properties;
    own->setPropList(p->head());
    obj->m_propIndex = db::dbAddPropList(own);
    return own;
}

// The object's list, created and registered when it has none (also when its
// entry was removed from the table).
properties* ensureList(dbObj* obj)
{
    if (properties* p = ownList(obj))
        return p;
    properties* p = new properties;
    obj->m_propIndex = db::dbAddPropList(p);
    return p;
}

} // namespace

bool dbObj::dbAddProp(const char* name, const char* value, const char* choices, bool copy)
{
    return ensureList(this)->addProp(name, value, choices, copy);
}
bool dbObj::dbAddProp(const char* name, const char* value, bool copy)
{
    return ensureList(this)->addProp(name, value, copy);
}
bool dbObj::dbAddProp(const char* name, int value, bool copy)
{
    return ensureList(this)->addProp(name, value, copy);
}
bool dbObj::dbAddProp(const char* name, double value, bool copy)
{
    return ensureList(this)->addProp(name, value, copy);
}
bool dbObj::dbAddProp(const char* name, bool value, bool copy)
{
    return ensureList(this)->addProp(name, value, copy);
}

bool dbObj::dbReplaceProp(const char* name, const char* value, const char* choices)
{
    return ensureList(this)->replaceProp(name, value, choices);
}
bool dbObj::dbReplaceProp(const char* name, const char* value)
{
    return ensureList(this)->replaceProp(name, value);
}
bool dbObj::dbReplaceProp(const char* name, int value)
{
    return ensureList(this)->replaceProp(name, value);
}
bool dbObj::dbReplaceProp(const char* name, double value)
{
    return ensureList(this)->replaceProp(name, value);
}
bool dbObj::dbReplaceProp(const char* name, bool value)
{
    return ensureList(this)->replaceProp(name, value);
}

bool dbObj::dbFindProp(const char* name, bool exact) const
{
    properties* p = listOf(this);
    return p && p->findProp(name, exact);
}

int dbObj::dbFindPropType(const char* name) const
{
    properties* p = listOf(this);
    return p ? p->getPropType(name) : pListItem::NotFound;
}

void dbObj::dbSetPropVisible(const char* name, bool on)
{
    if (properties* p = ownList(this))
        p->setPropVisible(name, on);
}
bool dbObj::dbIsPropVisible(const char* name) const
{
    properties* p = listOf(this);
    return p && p->isPropVisible(name);
}
void dbObj::dbSetPropEditable(const char* name, bool on)
{
    if (properties* p = ownList(this))
        p->setPropEditable(name, on);
}
bool dbObj::dbIsPropEditable(const char* name) const
{
    properties* p = listOf(this);
    return p && p->isPropEditable(name);
}
void dbObj::dbSetPropCallback(const char* name, const char* callback)
{
    if (properties* p = ownList(this))
        p->setPropCallback(name, callback);
}
const char* dbObj::dbGetPropCallback(const char* name) const
{
    properties* p = listOf(this);
    return p ? p->propCallback(name) : nullptr;
}
void dbObj::dbSetPropChoices(const char* name, const char* choices)
{
    if (properties* p = ownList(this))
        p->setPropChoices(name, choices);
}
const char* dbObj::dbGetPropChoices(const char* name) const
{
    properties* p = listOf(this);
    return p ? p->propChoices(name) : nullptr;
}

const char* dbObj::dbGetListProp(const char* name, bool exact) const
{
    properties* p = listOf(this);
    return p && p->findProp(name, exact) ? p->getListProp(name, exact) : nullptr;
}
const char* dbObj::dbGetStringProp(const char* name, bool exact) const
{
    properties* p = listOf(this);
    return p && p->findProp(name, exact) ? p->getStringProp(name, exact) : nullptr;
}
int dbObj::dbGetIntProp(const char* name, bool exact) const
{
    properties* p = listOf(this);
    return p && p->findProp(name, exact) ? p->getIntProp(name, exact) : 0;
}
double dbObj::dbGetFloatProp(const char* name, bool exact) const
{
    properties* p = listOf(this);
    return p && p->findProp(name, exact) ? p->getFloatProp(name, exact) : 0.0;
}
bool dbObj::dbGetBoolProp(const char* name, bool exact) const
{
    properties* p = listOf(this);
    return p && p->findProp(name, exact) && p->getBoolProp(name, exact);
}

pListItem* dbObj::dbGetProp(const char* name, bool exact) const
{
    properties* p = listOf(this);
    return p ? p->findItem(name, exact) : nullptr;
}

pListItem* dbObj::dbGetPropList() const
{
    properties* p = listOf(this);
    return p ? p->head() : nullptr;
}

void dbObj::dbSetPropList(pListItem* chain)
{
    properties* p = new properties;
    p->setPropList(chain);
    m_propIndex = db::dbAddPropList(p);
}

bool dbObj::dbDeleteProp(const char* name)
{
    properties* p = ownList(this);
    return p && p->deleteProp(name);
}

int dbSharedPropIndex(const dbObj* from)
{
    if (!listOf(from))
        return INT_MIN;
    sharedLists().insert(from->m_propIndex);
    return from->m_propIndex;
}

void dbSharePropList(dbObj* to, const dbObj* from)
{
    to->m_propIndex = dbSharedPropIndex(from);
}

} // namespace cdb
