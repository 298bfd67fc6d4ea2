#pragma once

#include <QList>

#include <cstdint>
#include <string>
#include <unordered_map>

#include "db_Layer.h"

namespace cdb {

// A named fill pattern of the technology: the pattern expanded into the
// 32 x 32 stipple store (128 bytes, owned), its fill type and the size it was
// given in. Entries form a singly linked list owned by the technology.
struct stipple {
    unsigned char* pattern = nullptr;
    char* name = nullptr;
    lyrFillType fill = HOLLOW;
    stipple* next = nullptr;
    bool builtIn = false;
    uint8_t xbits = 0;
    uint8_t ybits = 0;
};

// A named outline style: a Qt pen style (6 is a custom dash pattern), a width
// and the dash pattern. Entries form a singly linked list owned by the
// technology.
struct lineStyle {
    int32_t style = 1;
    char* name = nullptr;
    int32_t width = 0;
    lineStyle* next = nullptr;
    bool builtIn = false;
    QList<double> dashes;
};

// A named display packet: stipple and two colour names. The strings belong to
// whoever made the packet.
struct skillpacket {
    const char* name = nullptr;
    const char* stipple = nullptr;
    const char* colour1 = nullptr;
    const char* colour2 = nullptr;
};

// Names of a style list to its first entry of each name (a null name is the
// empty one), beside the list, which keeps its order. It follows the list
// while entries are only added at its ends through the technology: a list
// replaced or released is forgotten, and one changed behind the index (its
// head, its last entry or the technology's count no longer those seen) is
// indexed again on the next look-up.
template <class Entry>
class styleIndex {
public:
    void forget() { m_valid = false; }

    // The first entry of the list named name, or null.
    Entry* find(Entry* head, int count, const char* name)
    {
        refresh(head, count);
        auto it = m_byName.find(name ? name : "");
        if (it == m_byName.end())
            return nullptr;
        Entry* e = it->second;
        const char* have = e->name ? e->name : "";
        if (std::string(have) == (name ? name : ""))
            return e;
        // Renamed behind the index.
        m_valid = false;
        refresh(head, count);
        it = m_byName.find(name ? name : "");
        return it == m_byName.end() ? nullptr : it->second;
    }

    // The last entry of the list, or null.
    Entry* last(Entry* head, int count)
    {
        refresh(head, count);
        return m_last;
    }

    // After e was linked in at the end (or the head) and the count raised.
    void added(Entry* e, Entry* head, int count)
    {
        if (!m_valid)
            return;
        if (e == head)
            m_byName.insert_or_assign(e->name ? e->name : "", e);
        else
            m_byName.emplace(e->name ? e->name : "", e);
        if (!e->next)
            m_last = e;
        m_head = head;
        m_count = count;
    }

private:
    void refresh(Entry* head, int count)
    {
        if (m_valid && m_head == head && m_count == count && (!m_last || !m_last->next))
            return;
        m_byName.clear();
        m_last = nullptr;
        for (Entry* e = head; e; e = e->next) {
            m_byName.emplace(e->name ? e->name : "", e);
            m_last = e;
        }
        m_head = head;
        m_count = count;
        m_valid = true;
    }

    std::unordered_map<std::string, Entry*> m_byName;
    Entry* m_head = nullptr;
    Entry* m_last = nullptr;
    int m_count = 0;
    bool m_valid = false;
};

} // namespace cdb
