#pragma once

// A layer's index from a part id to the position of its first part: an open
// table (linear probing, at most half full) of packed id and position, so
// that adding a polygon allocates nothing of its own and a lookup touches
// one cache line. Any int is an id; positions are below UINT32_MAX.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

class geom_PartIndex {
public:
    // Whether id is there, and then its position.
    bool find(int id, unsigned& position) const
    {
        if (m_count == 0)
            return false;
        for (std::size_t i = slotOf(id);; i = (i + 1) & m_mask) {
            const uint64_t slot = m_slots[i];
            if (slot == 0)
                return false;
            if (keyOf(slot) == uint32_t(id)) {
                position = valueOf(slot);
                return true;
            }
        }
    }
    bool contains(int id) const
    {
        unsigned position;
        return find(id, position);
    }

    // Stores position for id unless id is there already.
    void tryEmplace(int id, unsigned position)
    {
        if (position == UINT32_MAX)
            throw std::length_error("geom_PartIndex: too many parts");
        if (2 * (m_count + 1) > m_slots.size())
            rehash(m_slots.empty() ? 16 : 2 * m_slots.size());
        for (std::size_t i = slotOf(id);; i = (i + 1) & m_mask) {
            const uint64_t slot = m_slots[i];
            if (slot == 0) {
                m_slots[i] = pack(id, position);
                ++m_count;
                return;
            }
            if (keyOf(slot) == uint32_t(id))
                return;
        }
    }

    // Room for n ids without growing.
    void reserve(std::size_t n)
    {
        std::size_t size = 16;
        while (size < 2 * n)
            size *= 2;
        if (size > m_slots.size())
            rehash(size);
    }

    // Empties the index and gives its memory back.
    void clear()
    {
        std::vector<uint64_t>().swap(m_slots);
        m_mask = 0;
        m_shift = 63;
        m_count = 0;
    }

    std::size_t size() const { return m_count; }

private:
    // A slot holds the id in its high half and position + 1 in its low half,
    // so 0 marks a free slot.
    static uint64_t pack(int id, unsigned position) { return uint64_t(uint32_t(id)) << 32 | (uint64_t(position) + 1); }
    static uint32_t keyOf(uint64_t slot) { return uint32_t(slot >> 32); }
    static unsigned valueOf(uint64_t slot) { return unsigned(uint32_t(slot) - 1); }
    std::size_t slotOf(int id) const
    {
        // Fibonacci hashing: the product's top bits.
        return std::size_t((uint64_t(uint32_t(id)) * 0x9E3779B97F4A7C15ull) >> m_shift) & m_mask;
    }

    void rehash(std::size_t size)
    {
        std::vector<uint64_t> old(size, 0);
        old.swap(m_slots);
        m_mask = size - 1;
        m_shift = 64;
        for (std::size_t s = size; s > 1; s /= 2)
            --m_shift;
        for (uint64_t slot : old)
            if (slot != 0) {
                std::size_t i = slotOf(int(keyOf(slot)));
                while (m_slots[i] != 0)
                    i = (i + 1) & m_mask;
                m_slots[i] = slot;
            }
    }

    std::vector<uint64_t> m_slots;
    std::size_t m_mask = 0;
    unsigned m_shift = 63;
    std::size_t m_count = 0;
};
