#pragma once

// An index from int ids to unsigned values for ids that are mostly dense, as
// a layer's part ids are (numbered in the order made, from 0 or from where
// the session's count stood): such ids index one array that starts near the
// first id, so ids made in order are entered and found in memory order;
// negative ids and ids far from the entries held go to a geom_FlatMap, so a
// few huge ids cost no huge array. Insert and find only;
// a first value for an id stays. Values must be below UINT_MAX (the array's
// mark for an empty slot). Reading is safe from many threads while nobody
// inserts.

#include <algorithm>
#include <climits>
#include <cstddef>
#include <utility>
#include <vector>

#include "geom_FlatMap.h"

class geom_IdIndex {
public:
    // Adds id with value when absent; whether it was added.
    bool tryEmplace(int id, unsigned value)
    {
        if (find(id))
            return false;
        if (arraySlot(id))
            m_array[std::size_t(id) - m_base] = value;
        else
            m_far.tryEmplace(id, value);
        ++m_size;
        return true;
    }

    const unsigned* find(int id) const
    {
        // An id below the array's start wraps past its end.
        const std::size_t slot = std::size_t(id) - m_base;
        if (id >= 0 && slot < m_array.size() && m_array[slot] != kEmpty)
            return &m_array[slot];
        return m_far.size() ? m_far.find(id) : nullptr;
    }

    bool contains(int id) const { return find(id) != nullptr; }

    // Room for n ids in a row without growing.
    void reserve(std::size_t n) { m_array.reserve(n); }

    std::size_t size() const { return m_size; }

    void clear()
    {
        std::vector<unsigned>().swap(m_array);
        m_far.clear();
        m_size = 0;
        m_base = 0;
    }

private:
    static constexpr unsigned kEmpty = UINT_MAX;
    // An id joins the array while it lies within this many slots an entry
    // (and a fixed start); the array at least doubles when it grows.
    static constexpr std::size_t kSlotsPerEntry = 4;
    static constexpr std::size_t kFirstSlots = 1024;

    // Whether id goes to the array, growing it when needed: the array may
    // span at most kSlotsPerEntry slots an entry (or kFirstSlots), and at
    // least doubles when it grows either way. An empty array starts at the
    // id, so ids counted on from a session's earlier layers stay dense. An
    // id held in the map before the array grew over it stays there: find
    // looks in both.
    bool arraySlot(int id)
    {
        if (id < 0)
            return false;
        const std::size_t at = std::size_t(id);
        if (m_array.empty())
            m_base = at;
        const std::size_t budget = std::max(kFirstSlots, (m_size + 1) * kSlotsPerEntry);
        if (at < m_base) {
            const std::size_t need = m_array.size() + (m_base - at);
            if (need > budget)
                return false;
            // Room below as the array grows above: at least doubled, as far
            // as id 0 allows, so ids arriving in falling order do not move
            // the whole array each time.
            const std::size_t below = std::min(m_base, std::max(m_base - at, m_array.size()));
            m_array.insert(m_array.begin(), below, kEmpty);
            m_base -= below;
            return true;
        }
        const std::size_t slot = at - m_base;
        if (slot < m_array.size())
            return true;
        if (slot >= budget)
            return false;
        m_array.resize(std::max({slot + 1, m_array.size() * 2, m_array.capacity()}), kEmpty);
        return true;
    }

    std::vector<unsigned> m_array;
    geom_FlatMap<int, unsigned> m_far;
    std::size_t m_size = 0;
    // The id of the array's first slot.
    std::size_t m_base = 0;
};
