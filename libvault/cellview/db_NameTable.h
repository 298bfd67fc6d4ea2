#pragma once

#include <QRegularExpression>
#include <QString>

#include "db_ObjList.h"
#include "kiv_hashtableimpl.h"
#include "kiv_strings.h"

namespace cdb {

// C-string equality with null as the empty string.
struct dbNameEqual {
    bool operator()(const char* a, const char* b) const { return kivStrcmp(a, b) == 0; }
};

// A cell view's table from a name to its object. The key is the object's own
// name string, not a copy: whoever renames or frees an object takes its entry
// out first. Two objects may share a name; the newer one hides the older from
// exact lookups until it leaves.
template <class T>
using dbNameTable = kivHashTable<const char*, T*, kivHasherString<const char*>, dbNameEqual>;

// Exact lookup; null for a null name or a missing table.
template <class T>
T* dbNameFind(dbNameTable<T>* table, const char* name)
{
    T* found = nullptr;
    if (name && table)
        table->Lookup(name, found);
    return found;
}

// The first object, bucket by bucket and along each chain, whose name equals
// name ignoring case.
template <class T>
T* dbNameFindNoCase(dbNameTable<T>* table, const char* name)
{
    if (!name || !table)
        return nullptr;
    struct visitor : dbNameTable<T>::HashVisitor {
        const char* wanted;
        T* found = nullptr;
        bool VisitOneItem(const char* const& key, T*& value) override
        {
            if (kivStricmp(key, wanted) != 0)
                return true;
            found = value;
            return false;
        }
    } v;
    v.wanted = name;
    table->Visit(v);
    return v.found;
}

// A new list (owned by the caller) of every object whose name holds a match
// of the Perl-style pattern anywhere; empty for an invalid pattern; null for
// a null pattern or a missing table.
template <class T>
dbObjList<T>* dbNameFindRegExp(dbNameTable<T>* table, const char* pattern)
{
    if (!pattern || !table)
        return nullptr;
    auto* list = new dbObjList<T>;
    const QRegularExpression re(QString::fromUtf8(pattern));
    if (!re.isValid())
        return list;
    struct visitor : dbNameTable<T>::HashVisitor {
        const QRegularExpression* re;
        dbObjList<T>* list;
        bool VisitOneItem(const char* const& key, T*& value) override
        {
            if (re->match(QString::fromUtf8(key ? key : "")).hasMatch())
                list->append(value);
            return true;
        }
    } v;
    v.re = &re;
    v.list = list;
    table->Visit(v);
    list->first();
    return list;
}

// Calls f on every value of the table, in table order.
template <class T, class F>
void dbNameForEach(dbNameTable<T>* table, F f)
{
    if (!table)
        return;
    struct visitor : dbNameTable<T>::HashVisitor {
        F* fn;
        bool VisitOneItem(const char* const&, T*& value) override
        {
            (*fn)(value);
            return true;
        }
    } v;
    v.fn = &f;
    table->Visit(v);
}

} // namespace cdb
