#pragma once

#include <deque>

#include "kiv_hash.h"
#include "kiv_hashtableimpl.h"
#include "kiv_objectalloc.h"
#include "kiv_strings.h"

// A table of netlist records by name, walked in a fixed order.
//
// The flattener never fills the base library's hash data, so in the tables
// it grew up with every name hashed to 0 and sat in one chain: a new entry
// went to the front, and each growth of the table re-linked the chain
// reversed. That chain order decides the order of the flat netlist, so every
// walk here follows it: the order of one kivHashTable chain with the same
// growth thresholds. Look-ups go through a kivHashTable keyed by a real
// string hash, so neither a look-up nor an insertion costs time in
// proportion to the table's size.
//
// Keys are the records' own name pointers and must outlive their entries.
// Names compare exactly (case-sensitively); a null name is the empty name.

struct cdlNameHasher {
    unsigned operator()(const char* const& key) const
    {
        const char* s = key ? key : "";
        return kivMultHashString(s);
    }
};

struct cdlNameEqual {
    bool operator()(const char* const& a, const char* const& b) const { return kivStrcmp(a, b) == 0; }
};

template <class T>
class cdlTable : public kivObjectAlloc {
public:
    cdlTable() = default;
    cdlTable(const cdlTable&) = delete;
    cdlTable& operator=(const cdlTable&) = delete;

    // The record of that name, or null.
    T* find(const char* name) const
    {
        T* value = nullptr;
        m_index.Lookup(name, value);
        return value;
    }

    // Enters value under name at the front of the walk; false, and nothing
    // changes, when the name is present.
    bool insert(const char* name, T* value)
    {
        unsigned grown = m_index.GrowCount();
        if (!m_index.InsertIfAbsent(name, value))
            return false;
        placeInWalk(value, grown);
        return true;
    }

    // insert() of a name the caller has just failed to find: the chain is
    // not searched a second time.
    void insertAbsent(const char* name, T* value)
    {
        unsigned grown = m_index.GrowCount();
        m_index.InsertShadowing(name, value);
        placeInWalk(value, grown);
    }

    unsigned count() const { return m_index.Count(); }

    // Calls f(T*) for every record in walking order.
    template <class F>
    void walk(F&& f) const
    {
        if (m_reversed) {
            for (auto it = m_order.rbegin(); it != m_order.rend(); ++it)
                f(*it);
        } else {
            for (T* value : m_order)
                f(value);
        }
    }

private:
    void placeInWalk(T* value, unsigned grown)
    {
        // The insertion that finds the table at its threshold grows it first,
        // which reverses the one chain; then the entry goes to the front.
        if (m_index.GrowCount() != grown)
            m_reversed = !m_reversed;
        if (m_reversed)
            m_order.push_back(value);
        else
            m_order.push_front(value);
    }

    kivHashTable<const char*, T*, cdlNameHasher, cdlNameEqual> m_index;
    // The walking order, read back to front while m_reversed is set.
    std::deque<T*> m_order;
    bool m_reversed = false;
};
