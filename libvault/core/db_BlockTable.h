#pragma once

#include <atomic>
#include <bit>
#include <climits>
#include <cstddef>
#include <mutex>
#include <stdexcept>

// A process-wide table of pointers that objects reach by index for life:
// entries are only ever added, and an index names its entry until the
// table is cleared. Routing requests and readers on several threads add
// entries while others look theirs up, and lookups are far more frequent:
// the entries live in blocks that never move (block k holds firstSize << k
// of them), so that a lookup takes no lock and an addition takes one. The
// table owns nothing but its blocks, which only clear gives back: without a
// destructor of its own, a table stays usable while the process's other
// statics are destroyed, and objects dying then still look it up.
template <class T>
class dbBlockTable {
public:
    using entry = std::atomic<T*>;

    constexpr dbBlockTable() = default;
    dbBlockTable(const dbBlockTable&) = delete;
    dbBlockTable& operator=(const dbBlockTable&) = delete;

    // Entries added so far; every one below it is in place.
    size_t size() const { return m_size.load(std::memory_order_acquire); }
    bool empty() const { return size() == 0; }

    // The entry of an index below size(), unchecked.
    entry& operator[](size_t index)
    {
        const Place where = place(index);
        return m_blocks[where.block].load(std::memory_order_acquire)[where.offset];
    }

    // Throws std::out_of_range past the entries added.
    entry& at(size_t index)
    {
        if (index >= size())
            throw std::out_of_range("db: no table entry at this index");
        return (*this)[index];
    }

    // The new entry's index. Nothing changes when it throws.
    int add(T* p)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const size_t index = m_size.load(std::memory_order_relaxed);
        if (index >= size_t(INT_MAX))
            throw std::length_error("db: the table is full");
        const Place where = place(index);
        entry* block = m_blocks[where.block].load(std::memory_order_relaxed);
        if (!block) {
            block = new entry[firstSize << where.block]();
            m_blocks[where.block].store(block, std::memory_order_release);
        }
        block[where.offset].store(p, std::memory_order_relaxed);
        m_size.store(index + 1, std::memory_order_release);
        return int(index);
    }

    // Hands every entry to drop, then empties the table; only when no
    // other thread is left.
    template <class Drop>
    void clear(Drop&& drop)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const size_t n = m_size.load(std::memory_order_relaxed);
        for (size_t i = 0; i < n; ++i) {
            const Place where = place(i);
            drop(m_blocks[where.block].load(std::memory_order_relaxed)[where.offset].load(std::memory_order_relaxed));
        }
        freeBlocks();
        m_size.store(0, std::memory_order_release);
    }

private:
    static constexpr unsigned firstBits = 10;
    static constexpr size_t firstSize = size_t(1) << firstBits;
    // Enough blocks for every index an int holds.
    static constexpr unsigned blockCount = 22;
    static_assert((firstSize << blockCount) - firstSize > size_t(INT_MAX));

    struct Place {
        unsigned block;
        size_t offset;
    };
    static Place place(size_t index)
    {
        const size_t shifted = index + firstSize;
        const unsigned block = unsigned(std::bit_width(shifted)) - 1 - firstBits;
        return {block, shifted - (firstSize << block)};
    }

    void freeBlocks()
    {
        for (std::atomic<entry*>& b : m_blocks)
            delete[] b.exchange(nullptr, std::memory_order_relaxed);
    }

    std::mutex m_mutex;
    std::atomic<entry*> m_blocks[blockCount] = {};
    std::atomic<size_t> m_size{0};
};
