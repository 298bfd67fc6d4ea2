#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

// Whole pages of zeros straight from the system, for the per-node arrays of
// a search. A page nobody writes is never made resident, so a search over a
// large lattice holds memory for the nodes it reaches rather than for the
// lattice, and the pages go back to the system, not to one thread's heap.
namespace rtNodePages {
// A fresh zero mapping of at least bytes (whole pages; mapped gets its
// length); throws std::bad_alloc when the system refuses.
void* map(size_t bytes, size_t& mapped);
void unmap(void* start, size_t mapped);
// Zeroes [start, start + bytes) of a mapping: small ranges in place, large
// ones by handing their pages back (they read zero when next touched).
void zero(void* start, size_t bytes);
} // namespace rtNodePages

// Per-node values whose untouched value is all zero bits. Entries in
// [0, size()) read zero unless written; whoever writes puts back what it
// wrote (the search's touched lists) while the size stays, and a change of
// size zeroes everything written before. Movable, not copyable.
template <class T>
class rtNodeArray {
    static_assert(std::is_trivially_copyable_v<T>, "per-node values are plain bytes");

public:
    rtNodeArray() = default;
    rtNodeArray(const rtNodeArray&) = delete;
    rtNodeArray& operator=(const rtNodeArray&) = delete;
    rtNodeArray(rtNodeArray&& other) noexcept { swap(other); }
    rtNodeArray& operator=(rtNodeArray&& other) noexcept
    {
        if (this != &other) {
            release();
            swap(other);
        }
        return *this;
    }
    ~rtNodeArray() { release(); }

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    size_t capacity() const { return m_mapped / sizeof(T); }
    const T* data() const { return m_data; }
    T& operator[](size_t i) { return m_data[i]; }
    const T& operator[](size_t i) const { return m_data[i]; }

    // count entries, all zero. Keeps the mapping when it is large enough.
    void reset(size_t count)
    {
        rtNodePages::zero(m_data, m_dirty * sizeof(T));
        m_dirty = 0;
        m_size = 0;
        if (count > capacity()) {
            release();
            m_data = static_cast<T*>(rtNodePages::map(count * sizeof(T), m_mapped));
        }
        m_size = count;
        m_dirty = count;
    }
    // Room for count entries without a new mapping; the size stays.
    void reserve(size_t count)
    {
        if (count <= capacity())
            return;
        rtNodeArray grown;
        grown.reset(count);
        grown.m_size = 0;
        grown.m_dirty = 0;
        release();
        swap(grown);
    }
    // Size 0; what was written is zeroed by the next reset.
    void clear() { m_size = 0; }
    void release()
    {
        if (m_data)
            rtNodePages::unmap(m_data, m_mapped);
        m_data = nullptr;
        m_mapped = m_size = m_dirty = 0;
    }
    void swap(rtNodeArray& other) noexcept
    {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_mapped, other.m_mapped);
        std::swap(m_dirty, other.m_dirty);
    }

private:
    T* m_data = nullptr;
    size_t m_size = 0;
    size_t m_mapped = 0;
    // Entries [0, m_dirty) may have been written since the last zeroing.
    size_t m_dirty = 0;
};

// A search's cost of reaching a node; zero bits stand for infinity (not
// reached). Reads and writes as a double, exactly.
struct rtNodeCost {
    uint64_t bits;
    static constexpr uint64_t infinityBits = std::bit_cast<uint64_t>(std::numeric_limits<double>::infinity());
    operator double() const { return std::bit_cast<double>(bits ^ infinityBits); }
    rtNodeCost& operator=(double v)
    {
        bits = std::bit_cast<uint64_t>(v) ^ infinityBits;
        return *this;
    }
};

// The node a search reached a node from; zero bits stand for -1 (none).
// Reads and writes as an int.
struct rtNodeLink {
    uint32_t plusOne;
    operator int() const { return int(int32_t(plusOne - 1u)); }
    rtNodeLink& operator=(int v)
    {
        plusOne = uint32_t(v) + 1u;
        return *this;
    }
};
