// The property functions of every database object: each reaches the object's
// list through its index into the registry's table.
#include "db_Obj.h"
#include "db_PropShare.h"
#include "db_Properties.h"
#include "db_Registry.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_set>

namespace cdb {

namespace {

properties* listOf(const dbObj* obj)
{
    return obj->m_propIndex < 0 ? nullptr : db::dbGetPropList(obj->m_propIndex);
}

// The table entries that several objects share (dbSharePropList). Entries
// are never reused while the table lives, so an index names one list. Requests
// on several threads share and change lists at once: the set has a lock, and
// a flag spares the lock while no list is shared.
std::mutex s_sharedMutex;
std::atomic<bool> s_anyShared{false};

std::unordered_set<int>& sharedLists()
{
    static std::unordered_set<int> shared;
    return shared;
}

bool isShared(int index)
{
    if (!s_anyShared.load(std::memory_order_acquire))
        return false;
    std::lock_guard<std::mutex> lock(s_sharedMutex);
    return sharedLists().count(index) != 0;
}

// Registers a list the caller made; when the table refuses it for want of
// memory, the list is freed and the object keeps its index.
void registerOwnList(dbObj* obj, std::unique_ptr<properties> list)
{
    obj->m_propIndex = db::dbAddPropList(list.get());
    list.release();
}

// The object's list for a change: a list it shares is first copied into one
// of its own, so that the change stays with this object.
properties* ownList(dbObj* obj)
{
    properties* p = listOf(obj);
    if (!p || !isShared(obj->m_propIndex))
        return p;
    auto own = std::make_unique<properties>();
    own->setPropList(p->head());
    properties* made = own.get();
    registerOwnList(obj, std::move(own));
    return made;
}

// The object's list, created and registered when it has none (also when its
// entry was removed from the table).
properties* ensureList(dbObj* obj)
{
    if (properties* p = ownList(obj))
        return p;
    auto fresh = std::make_unique<properties>();
    properties* made = fresh.get();
    registerOwnList(obj, std::move(fresh));
    return made;
}

// Adds or replaces through the object's own list. When that fails, an object
// that had to be given a list (or a copy of a shared one) for the change
// keeps the one it had, and the new entry is dropped from the table.
template <class F>
bool changeOwnList(dbObj* obj, F change)
{
    const int before = obj->m_propIndex;
    properties* p = ensureList(obj);
    try {
        return change(p);
    } catch (...) {
        if (obj->m_propIndex != before) {
            db::dbRemovePropList(obj->m_propIndex);
            obj->m_propIndex = before;
        }
        throw;
    }
}

} // namespace

bool dbObj::dbAddProp(const char* name, const char* value, const char* choices, bool copy)
{
    return changeOwnList(this, [&](properties* p) { return p->addProp(name, value, choices, copy); });
}
bool dbObj::dbAddProp(const char* name, const char* value, bool copy)
{
    return changeOwnList(this, [&](properties* p) { return p->addProp(name, value, copy); });
}
bool dbObj::dbAddProp(const char* name, int value, bool copy)
{
    return changeOwnList(this, [&](properties* p) { return p->addProp(name, value, copy); });
}
bool dbObj::dbAddProp(const char* name, double value, bool copy)
{
    return changeOwnList(this, [&](properties* p) { return p->addProp(name, value, copy); });
}
bool dbObj::dbAddProp(const char* name, bool value, bool copy)
{
    return changeOwnList(this, [&](properties* p) { return p->addProp(name, value, copy); });
}

bool dbObj::dbReplaceProp(const char* name, const char* value, const char* choices)
{
    return changeOwnList(this, [&](properties* p) { return p->replaceProp(name, value, choices); });
}
bool dbObj::dbReplaceProp(const char* name, const char* value)
{
    return changeOwnList(this, [&](properties* p) { return p->replaceProp(name, value); });
}
bool dbObj::dbReplaceProp(const char* name, int value)
{
    return changeOwnList(this, [&](properties* p) { return p->replaceProp(name, value); });
}
bool dbObj::dbReplaceProp(const char* name, double value)
{
    return changeOwnList(this, [&](properties* p) { return p->replaceProp(name, value); });
}
bool dbObj::dbReplaceProp(const char* name, bool value)
{
    return changeOwnList(this, [&](properties* p) { return p->replaceProp(name, value); });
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
    auto p = std::make_unique<properties>();
    p->setPropList(chain);
    registerOwnList(this, std::move(p));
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
    std::lock_guard<std::mutex> lock(s_sharedMutex);
    sharedLists().insert(from->m_propIndex);
    s_anyShared.store(true, std::memory_order_release);
    return from->m_propIndex;
}

void dbSharePropList(dbObj* to, const dbObj* from)
{
    to->m_propIndex = dbSharedPropIndex(from);
}

} // namespace cdb
