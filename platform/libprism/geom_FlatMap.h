#pragma once

// An integer-keyed map in one array (open addressing, linear probing) for
// the engine's per-shape look-ups: layer input adds a key per shape, and a
// node-based map then costs an allocation per key and a walk of every node
// to free them. Insert and find only; a first value for a key stays.
// Reading is safe from many threads while nobody inserts.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

template <typename Key, typename Value>
class geom_FlatMap {
public:
    // Adds key with value when absent; the stored value and whether it was
    // added.
    std::pair<Value*, bool> tryEmplace(Key key, Value value)
    {
        if ((m_size + 1) * 4 > m_slots.size() * 3)
            grow();
        std::size_t i = slotOf(key);
        while (m_slots[i].used) {
            if (m_slots[i].key == key)
                return {&m_slots[i].value, false};
            i = (i + 1) & (m_slots.size() - 1);
        }
        m_slots[i] = Slot{key, value, true};
        ++m_size;
        return {&m_slots[i].value, true};
    }

    const Value* find(Key key) const
    {
        if (m_slots.empty())
            return nullptr;
        for (std::size_t i = slotOf(key);; i = (i + 1) & (m_slots.size() - 1)) {
            if (!m_slots[i].used)
                return nullptr;
            if (m_slots[i].key == key)
                return &m_slots[i].value;
        }
    }

    bool contains(Key key) const { return find(key) != nullptr; }

    // Asks for the line where a look-up of key starts: a caller that knows
    // its keys ahead overlaps the misses of a map larger than the cache.
    void prefetch(Key key) const
    {
        if (!m_slots.empty())
            __builtin_prefetch(&m_slots[slotOf(key)]);
    }

    // Room for n keys without growing.
    void reserve(std::size_t n)
    {
        std::size_t capacity = 16;
        while (capacity * 3 < n * 4)
            capacity *= 2;
        if (capacity > m_slots.size())
            rehash(capacity);
    }

    std::size_t size() const { return m_size; }

    void clear()
    {
        m_slots.clear();
        m_slots.shrink_to_fit();
        m_size = 0;
    }

private:
    struct Slot {
        Key key{};
        Value value{};
        bool used = false;
    };

    std::size_t slotOf(Key key) const
    {
        // Fibonacci hashing: the high bits of the product spread keys that
        // differ only in their low bits (consecutive ids, hashes alike).
        const uint64_t h = uint64_t(key) * 0x9e3779b97f4a7c15ull;
        return std::size_t(h >> m_shift);
    }

    void grow() { rehash(m_slots.empty() ? 16 : m_slots.size() * 2); }

    void rehash(std::size_t capacity)
    {
        std::vector<Slot> old;
        old.swap(m_slots);
        m_slots.assign(capacity, Slot{});
        m_shift = 64;
        for (std::size_t c = capacity; c > 1; c >>= 1)
            --m_shift;
        for (const Slot& s : old) {
            if (!s.used)
                continue;
            std::size_t i = slotOf(s.key);
            while (m_slots[i].used)
                i = (i + 1) & (capacity - 1);
            m_slots[i] = s;
        }
    }

    std::vector<Slot> m_slots;
    std::size_t m_size = 0;
    unsigned m_shift = 64;
};
