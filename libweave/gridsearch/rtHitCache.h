#pragma once

#include <deque>
#include <utility>
#include <vector>

#include "db_Obj.h"
#include "db_Rect.h"

// The hits of the design's hierarchical overlap searches, kept while one
// thread collects the shapes of several nets in the same area: each net's
// collection asks the same searches of a design that does not change
// between them, and filters the same hits in the same order. The caller
// owns it and keeps the design unchanged while it lives; one thread.
struct rtHitCache {
    struct Entry {
        cdb::Rect area;
        short layer = 0;
        std::vector<cdb::dbHierObj> hits;
    };
    // A deque: the hits handed out stay where they are as entries are added.
    std::deque<Entry> entries;

    // The hits of the search of area on layer; search(out) fills them the
    // first time.
    template <class Search>
    const std::vector<cdb::dbHierObj>& hitsOf(const cdb::Rect& area, short layer, Search&& search)
    {
        for (const Entry& e : entries)
            if (e.layer == layer && e.area == area)
                return e.hits;
        Entry e;
        e.area = area;
        e.layer = layer;
        search(e.hits);
        entries.push_back(std::move(e));
        return entries.back().hits;
    }
};
