/*
 * Keeps named, typed values as a singly linked chain in order of creation and can write such a
 * chain to a stream. Adding a property first looks its name up and changes the item found; an
 * unknown name gets a new item, built whole and then appended. Once an append makes the chain long
 * enough, a hash index from each name to its first item is kept beside it and serves the exact
 * lookups. Deleting an item or replacing the list drops that index, and a later append rebuilds
 * it. The free functions at the end work on bare chains and do not touch an index.
 */
#include "db_Properties.h"

#include <QDataStream>

#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <type_traits>

#include "kiv_strings.h"

namespace cdb {

namespace {

// Cell-view file tokens of the property record.
enum : qint32 {
    // These numbers go into the stream as they stand, so changing one changes the file format.
    tokProperties = 7,
    tokName = 8,
    tokType = 9,
    tokValue = 10,
    tokVisible = 71,
    tokEditable = 79,
    tokCallback = 80,
    tokChoices = 81,
};

// A std::string cannot be built from a null pointer, so a null name is turned into "" and shares
// its key.
const char* propKey(const char* name)
{
    return name ? name : "";
}

bool sameName(const char* a, const char* b, bool exact)
{
    return (exact ? kivStrcmp(a, b) : kivStricmp(a, b)) == 0;
}

void freeValue(pListItem* item)
{
    // The type tells whether the union holds a pointer, so it must still be the one the value was
    // stored under. With an Int in the union, delete[] would take the number for an address.
    if (item->hasStringValue())
        delete[] item->m_value.s;
    item->m_value.s = nullptr;
}

void freeItem(pListItem* item)
{
    freeValue(item);
    delete[] item->m_name;
    delete[] item->m_callback;
    delete[] item->m_choices;
    delete item;
}

// Replaces a string the item owns; the new text is copied before the old one
// goes, so a caller may pass the item's own string back.
void replacePropString(char*& slot, const char* text)
{
    char* copy = kivStrdup(text);
    delete[] slot;
    slot = copy;
}

void setStringValue(pListItem* item, const char* value, int type)
{
    // The copy is made before the old value is freed, so value may be the item's own string, and a
    // failed allocation leaves the item as it was. The type changes last because freeValue still
    // needs the old one.
    char* copy = kivStrdup(value);
    freeValue(item);
    item->m_value.s = copy;
    item->m_type = type;
}

template <class V>
void setScalarValue(pListItem* item, V value, int type)
{
    // This has to come before the union is written: afterwards the pointer to an old string would
    // be overwritten and its storage lost.
    freeValue(item);
    if constexpr (std::is_same_v<V, bool>)
        item->m_value.b = value;
    else if constexpr (std::is_same_v<V, int>)
        item->m_value.i = value;
    else
        item->m_value.d = value;
    item->m_type = type;
}

// An item not yet in a list, freed with its strings unless released.
using heldItem = std::unique_ptr<pListItem, void (*)(pListItem*)>;

// Makes an independent item with strings of its own and a null m_next, so the caller does the
// linking. The holder frees the partly filled item if a later string copy throws.
pListItem* copyItem(const pListItem* from)
{
    heldItem item(new pListItem, freeItem);
    item->m_name = kivStrdup(from->m_name);
    item->m_callback = kivStrdup(from->m_callback);
    item->m_choices = kivStrdup(from->m_choices);
    item->m_type = from->m_type;
    item->m_visible = from->m_visible;
    item->m_editable = from->m_editable;
    // Strings are duplicated because both items will free their own. Bool, Int and Double (types 1
    // to 3) can be copied as a whole union; for another type the value stays zeroed.
    if (from->hasStringValue())
        item->m_value.s = kivStrdup(from->m_value.s);
    else if (from->m_type >= pListItem::Bool && from->m_type <= pListItem::Double)
        item->m_value = from->m_value;
    return item.release();
}

// With copy false the caller hands over its strings; when an existing item
// takes a copy of the value instead, the handed-over strings are released.
void releaseAdopted(const char* name, const char* value, const char* choices)
{
    // The strings must come from new[]. Callers pass null for the arguments they do not have,
    // which delete[] ignores.
    delete[] name;
    delete[] value;
    delete[] choices;
}

// Items are made whole before they are appended, so that a failure part-way
// leaves the list as it was.
heldItem newItem(const char* name, bool copy)
{
    heldItem item(new pListItem, freeItem);
    item->m_name = copy ? kivStrdup(name) : const_cast<char*>(name);
    return item;
}

} // namespace

// A list that grew past this many items through append gets its index.
constexpr size_t propIndexFrom = 32;

// The first item of each name (a null name is the empty one) and the last
// item of a long list. Items are added only through append and unlinked only
// by deleteProp, which drops the index; names never change in place.
struct propIndex {
    // The keys are copies of the names, but the item pointers are borrowed from the chain, so the
    // index must not outlive an unlinked item.
    std::unordered_map<std::string, pListItem*> first;
    pListItem* last = nullptr;
};

// The constructor and destructor are defined here because propIndex is complete only in this file,
// and the unique_ptr member needs the complete type to delete it.
properties::properties() = default;

properties::~properties()
{
    clear();
}

void properties::clear()
{
    deletePropList(m_head);
    m_head = nullptr;
    m_index.reset();
}

// Links item at the end of the chain. If building or filling the index throws, the item is still
// unlinked and still the caller's, which is why the callers release their holder only after this
// returns.
pListItem* properties::append(pListItem* item)
{
    // The index is filled before the item is linked: when that runs out of
    // memory, the list and its index are as they were.
    if (m_index) {
        m_index->first.emplace(propKey(item->m_name), item);
        m_index->last->m_next = item;
        m_index->last = item;
        return item;
    }
    // Counting starts at 1 for the new item: with 31 items in the chain the count reaches 32 and
    // the index is built, with 30 it stays at 31 and the next append walks the chain again.
    size_t count = 1;
    pListItem** link = &m_head;
    for (; *link; ++count)
        link = &(*link)->m_next;
    std::unique_ptr<propIndex> index;
    if (count >= propIndexFrom) {
        index = std::make_unique<propIndex>();
        index->first.reserve(count * 2);
        // emplace does not overwrite an existing key, so among items of equal name the earliest
        // stays, the same one a scan of the chain would meet first.
        for (pListItem* p = m_head; p; p = p->m_next)
            index->first.emplace(propKey(p->m_name), p);
        index->first.emplace(propKey(item->m_name), item);
        index->last = item;
    }
    *link = item;
    if (index)
        m_index = std::move(index);
    return item;
}

pListItem* properties::findItem(const char* name, bool exact) const
{
    // The index keys are case-sensitive, so a lookup that ignores case has to scan the chain even
    // when an index exists.
    if (m_index && exact) {
        auto it = m_index->first.find(propKey(name));
        return it == m_index->first.end() ? nullptr : it->second;
    }
    for (pListItem* p = m_head; p; p = p->m_next)
        if (sameName(p->m_name, name, exact))
            return p;
    return nullptr;
}

// Differs from findItem when a name occurs more than once, as it can after setPropList copies a
// chain with duplicates. With a String "w" followed by an Int "w", asking for Int passes over the
// first and finds the second.
pListItem* properties::findTyped(const char* name, bool exact, int type) const
{
    // Items before the first of the name cannot match.
    pListItem* from = m_head;
    if (m_index && exact) {
        auto it = m_index->first.find(propKey(name));
        from = it == m_index->first.end() ? nullptr : it->second;
    }
    for (pListItem* p = from; p; p = p->m_next)
        if (p->m_type == type && sameName(p->m_name, name, exact))
            return p;
    return nullptr;
}

bool properties::addProp(const char* name, const char* value, const char* choices, bool copy)
{
    if (pListItem* p = findItem(name, true)) {
        setStringValue(p, value, pListItem::List);
        // Null choices leave the item's present choices in place rather than clearing them.
        if (choices)
            replacePropString(p->m_choices, choices);
        // The item has taken copies by now, so the caller's strings can go. This must stay after
        // the copying, which still reads them.
        if (!copy)
            releaseAdopted(name, value, choices);
        return true;
    }
    heldItem item = newItem(name, copy);
    // The type is set before the value so that, should a later step throw, the holder frees the
    // value as a string.
    item->m_type = pListItem::List;
    item->m_value.s = copy ? kivStrdup(value) : const_cast<char*>(value);
    item->m_choices = copy ? kivStrdup(choices) : const_cast<char*>(choices);
    append(item.get());
    item.release();
    return true;
}

bool properties::addProp(const char* name, const char* value, bool copy)
{
    if (pListItem* p = findItem(name, true)) {
        setStringValue(p, value, pListItem::String);
        if (!copy)
            releaseAdopted(name, value, nullptr);
        return true;
    }
    heldItem item = newItem(name, copy);
    // No type is set because a fresh item already starts as String.
    item->m_value.s = copy ? kivStrdup(value) : const_cast<char*>(value);
    append(item.get());
    item.release();
    return true;
}

bool properties::addProp(const char* name, int value, bool copy)
{
    if (pListItem* p = findItem(name, true)) {
        // The name was needed for the lookup alone, and the number is held by value, so the
        // release can come first here.
        if (!copy)
            releaseAdopted(name, nullptr, nullptr);
        setScalarValue(p, value, pListItem::Int);
        return true;
    }
    heldItem item = newItem(name, copy);
    setScalarValue(item.get(), value, pListItem::Int);
    append(item.get());
    item.release();
    return true;
}

bool properties::addProp(const char* name, double value, bool copy)
{
    if (pListItem* p = findItem(name, true)) {
        if (!copy)
            releaseAdopted(name, nullptr, nullptr);
        setScalarValue(p, value, pListItem::Double);
        return true;
    }
    heldItem item = newItem(name, copy);
    setScalarValue(item.get(), value, pListItem::Double);
    append(item.get());
    item.release();
    return true;
}

bool properties::addProp(const char* name, bool value, bool copy)
{
    if (pListItem* p = findItem(name, true)) {
        if (!copy)
            releaseAdopted(name, nullptr, nullptr);
        setScalarValue(p, value, pListItem::Bool);
        return true;
    }
    heldItem item = newItem(name, copy);
    setScalarValue(item.get(), value, pListItem::Bool);
    append(item.get());
    item.release();
    return true;
}

bool properties::replaceProp(const char* name, const char* value, const char* choices)
{
    pListItem* p = findItem(name, true);
    if (!p)
        return false;
    setStringValue(p, value, pListItem::List);
    if (choices)
        replacePropString(p->m_choices, choices);
    return true;
}

bool properties::replaceProp(const char* name, const char* value)
{
    pListItem* p = findItem(name, true);
    if (!p)
        return false;
    setStringValue(p, value, pListItem::String);
    return true;
}

bool properties::replaceProp(const char* name, int value)
{
    pListItem* p = findItem(name, true);
    if (p)
        setScalarValue(p, value, pListItem::Int);
    return p;
}

bool properties::replaceProp(const char* name, double value)
{
    pListItem* p = findItem(name, true);
    if (p)
        setScalarValue(p, value, pListItem::Double);
    return p;
}

bool properties::replaceProp(const char* name, bool value)
{
    pListItem* p = findItem(name, true);
    if (p)
        setScalarValue(p, value, pListItem::Bool);
    return p;
}

bool properties::findProp(const char* name, bool exact) const
{
    return findItem(name, exact);
}

int properties::getPropType(const char* name) const
{
    pListItem* p = findItem(name, true);
    // NotFound is a result code and not a type that the add and replace methods store.
    return p ? p->m_type : pListItem::NotFound;
}

bool properties::setPropVisible(const char* name, bool on)
{
    pListItem* p = findItem(name, true);
    if (p)
        p->m_visible = on;
    return p;
}

bool properties::isPropVisible(const char* name) const
{
    pListItem* p = findItem(name, true);
    return p && p->m_visible;
}

bool properties::setPropEditable(const char* name, bool on)
{
    pListItem* p = findItem(name, true);
    if (p)
        p->m_editable = on;
    return p;
}

bool properties::isPropEditable(const char* name) const
{
    pListItem* p = findItem(name, true);
    return p && p->m_editable;
}

void properties::setPropCallback(const char* name, const char* callback)
{
    if (pListItem* p = findItem(name, true))
        replacePropString(p->m_callback, callback);
}

const char* properties::propCallback(const char* name) const
{
    pListItem* p = findItem(name, true);
    return p ? p->m_callback : nullptr;
}

void properties::setPropChoices(const char* name, const char* choices)
{
    if (pListItem* p = findItem(name, true))
        replacePropString(p->m_choices, choices);
}

const char* properties::propChoices(const char* name) const
{
    pListItem* p = findItem(name, true);
    return p ? p->m_choices : nullptr;
}

// Removes the first item of that name; a later duplicate stays and becomes the one lookups find.
// Walking by the address of the link makes unlinking the head the same step as unlinking any other
// item.
bool properties::deleteProp(const char* name)
{
    for (pListItem** link = &m_head; *link; link = &(*link)->m_next) {
        if (kivStrcmp((*link)->m_name, name) == 0) {
            pListItem* gone = *link;
            *link = gone->m_next;
            freeItem(gone);
            // The index may hold the freed item as a first or as the last one. Exact lookups scan
            // the chain until an append finds it long enough and builds a new index.
            m_index.reset();
            return true;
        }
    }
    return false;
}

const char* properties::getListProp(const char* name, bool exact) const
{
    pListItem* p = findTyped(name, exact, pListItem::List);
    return p ? p->m_value.s : nullptr;
}

const char* properties::getStringProp(const char* name, bool exact) const
{
    pListItem* p = findTyped(name, exact, pListItem::String);
    return p ? p->m_value.s : nullptr;
}

int properties::getIntProp(const char* name, bool exact) const
{
    pListItem* p = findTyped(name, exact, pListItem::Int);
    // Values are not converted between types: a property stored as Double 2.5 gives 0 here, as if
    // it were absent.
    return p ? p->m_value.i : 0;
}

double properties::getFloatProp(const char* name, bool exact) const
{
    pListItem* p = findTyped(name, exact, pListItem::Double);
    return p ? p->m_value.d : 0.0;
}

bool properties::getBoolProp(const char* name, bool exact) const
{
    pListItem* p = findTyped(name, exact, pListItem::Bool);
    return p && p->m_value.b;
}

void properties::setPropList(const pListItem* chain)
{
    // Copying before clearing lets chain be this list's own head, and keeps the old list if the
    // copy throws. The new chain starts without an index, however long it is.
    pListItem* copy = copyPropList(chain);
    clear();
    m_head = copy;
}

pListItem* copyPropList(const pListItem* chain)
{
    pListItem* head = nullptr;
    // link points at the null end of the copy, so the part built so far is a properly ended chain
    // that the handler can free.
    pListItem** link = &head;
    try {
        for (const pListItem* p = chain; p; p = p->m_next) {
            *link = copyItem(p);
            link = &(*link)->m_next;
        }
    } catch (...) {
        deletePropList(head);
        throw;
    }
    return head;
}

void deletePropList(pListItem* chain)
{
    while (chain) {
        pListItem* next = chain->m_next;
        freeItem(chain);
        chain = next;
    }
}

bool deleteProp(const char* name, pListItem* chain)
{
    // Unlike the method of the same name, this removes later duplicates too. Deleting "A" from A,
    // B, A, A, C leaves A, B, C: the leading A has no kept item before it and stays, but the
    // result is still true.
    bool matched = false;
    pListItem* kept = nullptr;
    pListItem* p = chain;
    while (p) {
        pListItem* next = p->m_next;
        if (kivStrcmp(p->m_name, name) != 0) {
            kept = p;
        } else {
            matched = true;
            if (kept) {
                kept->m_next = next;
                freeItem(p);
            }
        }
        p = next;
    }
    return matched;
}

void writePropRecord(QDataStream& out, const pListItem* chain)
{
    if (!chain)
        return;
    // The list token comes once. No item count or end mark follows the items, and each item starts
    // with its own name token.
    out << qint32(tokProperties);
    for (const pListItem* p = chain; p; p = p->m_next) {
        out << qint32(tokName) << p->m_name;
        out << qint32(tokType) << qint32(p->m_type);
        out << qint32(tokVisible) << qint8(p->m_visible ? 1 : 0);
        out << qint32(tokEditable) << qint8(p->m_editable ? 1 : 0);
        out << qint32(tokCallback) << p->m_callback;
        out << qint32(tokChoices) << p->m_choices;
        // The value comes last, after the type that tells its form: a Bool is one byte, an Int
        // four, and String and List are written as text.
        out << qint32(tokValue);
        switch (p->m_type) {
        case pListItem::String:
        case pListItem::List: out << p->m_value.s; break;
        case pListItem::Bool: out << qint8(p->m_value.b ? 1 : 0); break;
        case pListItem::Int: out << qint32(p->m_value.i); break;
        case pListItem::Double: out << p->m_value.d; break;
        default: break;
        }
    }
}

} // namespace cdb
