#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "cdlHash.h"
#include "kiv_hash.h"
#include "kiv_objectalloc.h"
#include "kiv_strings.h"

// A table of netlist records by name, walked in a fixed order.
//
// The flattener never fills the base library's hash data, so in the tables
// it grew up with every name hashed to 0 and sat in one chain: a new entry
// went to the front, and each growth of the table re-linked the chain
// reversed. That chain order decides the order of the flat netlist, so every
// walk here follows it: the order of one kivHashTable chain with the same
// growth thresholds. It follows from the order of insertion and the places
// where the table grew, which is all that is kept of it.
//
// Look-ups go through an open-addressed index of (hash, entry) pairs: a
// probe compares stored hashes in one or two cache lines and reads a name
// only when its hash matches, and growing the index moves pairs without
// touching a record. On a netlist of a million devices the chained table
// spent most of its time on cache misses along its chains. The hash is keyed
// (cdlHash.h), so that no input can pile its names onto one probe sequence;
// the walk never depends on it.
//
// The key of a record is its own name pointer, T::m_name (a null name is the
// empty name); a record's name must not change while it is in the table.
// Names compare exactly (case-sensitively). The table does not own its
// records.

// Zeroed storage for an index of that many bytes, and its release. A large
// index is probed at random, one cache miss a look-up: it lies on huge pages
// where the system grants them, so that those misses do not also miss the
// address translation cache.
void* cdlZeroedSlots(size_t bytes);
void cdlReleaseSlots(void* index, size_t bytes);

// A name with its hash under one key, made once and offered to every table
// that the name is looked up in: tables of the same key (all the netlist's
// have the process key) take the hash as it is, others hash the name again.
struct cdlNameProbe {
    const char* name;
    unsigned hash;
    const cdlHashKey* key;
};

// Record pointers in insertion order, in blocks of growing size (4, 8, 16,
// ... entries): the first block is part of the list, so that nothing is
// allocated for the first four entries (a netlist of a million one-line
// subcircuits has three small tables each), growing never copies an entry,
// and at most half of the last block is unused, which a large block leaves
// untouched.
template <class P>
class cdlEntryList {
public:
    cdlEntryList() = default;
    ~cdlEntryList()
    {
        for (P* block : m_blocks)
            delete[] block;
    }
    cdlEntryList(const cdlEntryList&) = delete;
    cdlEntryList& operator=(const cdlEntryList&) = delete;

    size_t size() const { return m_size; }
    void push_back(P value)
    {
        if (m_size < kFirstBlock) {
            m_first[m_size++] = value;
            return;
        }
        const place at = locate(m_size);
        if (at.block > m_blocks.size()) {
            m_blocks.reserve(m_blocks.size() + 1);
            m_blocks.push_back(new P[kFirstBlock << at.block]);
        }
        m_blocks[at.block - 1][at.offset] = value;
        ++m_size;
    }
    P operator[](size_t k) const
    {
        if (k < kFirstBlock)
            return m_first[k];
        const place at = locate(k);
        return m_blocks[at.block - 1][at.offset];
    }

private:
    static constexpr unsigned kFirstBits = 2;
    static constexpr size_t kFirstBlock = size_t(1) << kFirstBits;
    struct place {
        size_t block;
        size_t offset;
    };
    // Block b holds entries [4 (2^b - 1), 4 (2^(b+1) - 1)).
    static place locate(size_t k)
    {
        const size_t v = k + kFirstBlock;
        const unsigned top = 63u - unsigned(__builtin_clzll(v));
        return {top - kFirstBits, v - (size_t(1) << top)};
    }

    P m_first[kFirstBlock];
    // Blocks 1, 2, ...
    std::vector<P*> m_blocks;
    size_t m_size = 0;
};

template <class T>
class cdlTable : public kivObjectAlloc {
public:
    // The key must outlive the table.
    explicit cdlTable(const cdlHashKey& key = cdlProcessHashKey()) : m_key(&key) {}
    ~cdlTable() { cdlReleaseSlots(m_slots, m_capacity * sizeof(slot)); }
    cdlTable(const cdlTable&) = delete;
    cdlTable& operator=(const cdlTable&) = delete;

    // The probe of a name (null as the empty name) of length bytes.
    cdlNameProbe probe(const char* name, size_t length) const
    {
        return name ? cdlNameProbe{name, unsigned(cdlHashBytes(name, length, *m_key)), m_key} : probe("");
    }
    cdlNameProbe probe(const char* name) const { return probe(name, name ? std::strlen(name) : 0); }

    // The record of that name, or null.
    T* find(const char* name) const { return m_slots ? find(probe(name)) : scan(name ? name : ""); }
    T* find(const cdlNameProbe& name) const
    {
        if (!m_slots)
            return scan(name.name);
        const unsigned hash = hashFor(name);
        for (size_t s = home(hash);; s = following(s)) {
            const slot& at = m_slots[s];
            if (at.entry == 0)
                return nullptr;
            if (at.hash == hash) {
                T* value = m_entries[at.entry - 1];
                if (kivStrcmp(nameOf(value), name.name) == 0)
                    return value;
            }
        }
    }

    // Starts loading the index slot where a look-up of name begins, so that
    // several look-ups can wait for memory at once.
    void prefetch(const cdlNameProbe& name) const
    {
        if (m_slots)
            __builtin_prefetch(&m_slots[home(hashFor(name))]);
    }

    // Enters value under its name at the front of the walk; false, and
    // nothing changes, when the name is present.
    bool insert(T* value)
    {
        if (find(nameOf(value)))
            return false;
        insertAbsent(value);
        return true;
    }

    // insert() of a record whose name the caller has just failed to find:
    // the index is not searched a second time.
    void insertAbsent(T* value) { insertAbsent(value, probe(nameOf(value))); }
    // The same with the probe of the record's name.
    void insertAbsent(T* value, const cdlNameProbe& name)
    {
        if (m_entries.size() >= kMaxEntries)
            throw std::length_error("cdlTable: too many names in one table");
        // The insertion that finds the chained table at its threshold grows
        // it first, which reverses its one chain.
        if (m_entries.size() >= m_threshold && m_threshold > m_chainSize) {
            m_chainSize = m_threshold;
            m_threshold = kivNextHashSize(m_chainSize + 1);
            m_turns.push_back(unsigned(m_entries.size()));
        }
        const bool indexed = m_slots || m_entries.size() >= kScanned;
        if (indexed && (m_entries.size() + 1) * 5 > m_capacity * 4)
            growIndex();
        m_entries.push_back(value);
        if (indexed)
            place({hashFor(name), unsigned(m_entries.size())});
    }

    unsigned count() const { return unsigned(m_entries.size()); }

    // The records in walking order, one at a time; the table must not gain
    // entries while a cursor is in use.
    class cursor {
    public:
        explicit cursor(const cdlTable& table) : m_table(&table) {}
        // The next record, or null after the last.
        T* next()
        {
            const size_t runs = m_table->m_turns.size() + 1;
            while (m_step < runs) {
                size_t run = 0;
                bool backwards = false;
                m_table->runOfStep(m_step, run, backwards);
                const size_t begin = m_table->runBegin(run);
                const size_t end = m_table->runEnd(run);
                if (m_offset < end - begin) {
                    const size_t k = backwards ? end - 1 - m_offset : begin + m_offset;
                    ++m_offset;
                    return m_table->m_entries[k];
                }
                ++m_step;
                m_offset = 0;
            }
            return nullptr;
        }

    private:
        const cdlTable* m_table;
        size_t m_step = 0;
        size_t m_offset = 0;
    };

    // Calls f(T*) for every record in walking order.
    template <class F>
    void walk(F&& f) const
    {
        cursor c(*this);
        while (T* value = c.next())
            f(value);
    }

private:
    struct slot {
        unsigned hash;
        unsigned entry; // 1 + the index in m_entries; 0 marks a free slot
    };
    // Keeps the index within 2^31 slots, which the 32-bit hash can address.
    static constexpr size_t kMaxEntries = size_t(3) << 29;
    static constexpr size_t kFirstCapacity = 8;
    static constexpr size_t kMaxCapacity = size_t(1) << 31;
    // Up to this many entries a look-up compares the names one by one and
    // there is no index: most subcircuits are small cells, and an index was
    // a fifth of what a one-line subcircuit cost.
    static constexpr size_t kScanned = 8;

    T* scan(const char* name) const
    {
        for (size_t k = 0; k < m_entries.size(); ++k) {
            T* value = m_entries[k];
            if (kivStrcmp(nameOf(value), name) == 0)
                return value;
        }
        return nullptr;
    }

    static const char* nameOf(const T* value) { return value->m_name ? value->m_name : ""; }
    unsigned hashFor(const cdlNameProbe& name) const
    {
        return name.key == m_key ? name.hash : unsigned(cdlHashBytes(name.name, std::strlen(name.name), *m_key));
    }

    // The hash scrambled by a Fibonacci multiplier and scaled to the
    // capacity: the top bits decide, so that names that differ only in
    // their last characters spread over the whole index, and the capacity
    // need not be a power of two.
    size_t home(unsigned hash) const
    {
        return size_t((std::uint64_t(hash * 2654435769u) * std::uint64_t(m_capacity)) >> 32);
    }
    size_t following(size_t s) const { return s + 1 == m_capacity ? 0 : s + 1; }

    void place(slot entry)
    {
        size_t s = home(entry.hash);
        while (m_slots[s].entry != 0)
            s = following(s);
        m_slots[s] = entry;
    }

    // Grows by half, not double: between 53 and 80 percent of the slots are
    // in use, a dozen bytes an entry.
    void growIndex()
    {
        slot* old = m_slots;
        const size_t oldCapacity = m_capacity;
        size_t capacity = oldCapacity;
        do
            capacity = capacity ? std::min(capacity + capacity / 2, kMaxCapacity) : kFirstCapacity;
        while ((m_entries.size() + 1) * 5 > capacity * 4 && capacity < kMaxCapacity);
        slot* grown = static_cast<slot*>(cdlZeroedSlots(capacity * sizeof(slot)));
        m_slots = grown;
        m_capacity = capacity;
        if (!old) {
            // The first index takes in the entries that were scanned so far.
            for (size_t k = 0; k < m_entries.size(); ++k) {
                const char* name = nameOf(m_entries[k]);
                place({unsigned(cdlHashBytes(name, std::strlen(name), *m_key)), unsigned(k + 1)});
            }
        }
        for (size_t s = 0; s < oldCapacity; ++s) {
            if (old[s].entry != 0)
                place(old[s]);
        }
        cdlReleaseSlots(old, oldCapacity * sizeof(slot));
    }

    // Insertions between two growths of the chained table form one run. The
    // runs with the parity of the last one were pushed on the chain's walking
    // front, newest first, and come first, the newest run first; the others
    // follow, oldest run first, each in insertion order.
    void runOfStep(size_t step, size_t& run, bool& backwards) const
    {
        const size_t last = m_turns.size();
        const size_t leading = last / 2 + 1;
        if (step < leading) {
            run = last - 2 * step;
            backwards = true;
        } else {
            run = (last % 2 == 0 ? 1 : 0) + 2 * (step - leading);
            backwards = false;
        }
    }
    size_t runBegin(size_t run) const { return run == 0 ? 0 : m_turns[run - 1]; }
    size_t runEnd(size_t run) const { return run == m_turns.size() ? m_entries.size() : m_turns[run]; }

    // Insertion order.
    cdlEntryList<T*> m_entries;
    // The index: m_capacity slots, at most four fifths in use.
    slot* m_slots = nullptr;
    size_t m_capacity = 0;
    // The chained table being followed: its bucket count and threshold, and
    // the insertion numbers at which it grew.
    unsigned m_chainSize = kivNextHashSize(0);
    unsigned m_threshold = kivNextHashSize(kivNextHashSize(0) + 1);
    std::vector<unsigned> m_turns;
    const cdlHashKey* m_key;
};
