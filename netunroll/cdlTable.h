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

// Storage: a subcircuit holds three tables, and a library of one-line cells
// holds a million subcircuits, so a small table must cost next to nothing.
// The first two entries lie in the table itself, which is three words; the
// count of a table that has no more is told by its null entries. The third
// entry brings a small record of six more entries, the count and the key
// (a table under another key than the process's has it from the start);
// only a table that grows past the eight entries that a look-up scans gets
// the rest (the index, the later entries in blocks, the growths of the
// chained table), which one-line cells never need.
template <class T>
class cdlTable : public kivObjectAlloc {
public:
    // The key must outlive the table.
    explicit cdlTable(const cdlHashKey& key = cdlProcessHashKey())
    {
        if (&key != &cdlProcessHashKey())
            m_more = new more(key);
    }
    ~cdlTable() { delete m_more; }
    cdlTable(const cdlTable&) = delete;
    cdlTable& operator=(const cdlTable&) = delete;

    // The probe of a name (null as the empty name) of length bytes.
    cdlNameProbe probe(const char* name, size_t length) const
    {
        const cdlHashKey& k = key();
        return name ? cdlNameProbe{name, unsigned(cdlHashBytes(name, length, k)), &k} : probe("");
    }
    cdlNameProbe probe(const char* name) const { return probe(name, name ? std::strlen(name) : 0); }

    // The record of that name, or null.
    T* find(const char* name) const { return indexed() ? find(probe(name)) : scan(name ? name : ""); }
    T* find(const cdlNameProbe& name) const
    {
        if (!indexed())
            return scan(name.name);
        const grown& g = *m_more->big;
        const unsigned hash = hashFor(name);
        for (size_t s = g.home(hash);; s = g.following(s)) {
            const slot& at = g.index[s];
            if (at.entry == 0)
                return nullptr;
            if (at.hash == hash) {
                T* value = entry(at.entry - 1);
                if (kivStrcmp(nameOf(value), name.name) == 0)
                    return value;
            }
        }
    }

    // Starts loading the index slot where a look-up of name begins, so that
    // several look-ups can wait for memory at once.
    void prefetch(const cdlNameProbe& name) const
    {
        if (indexed())
            __builtin_prefetch(&m_more->big->index[m_more->big->home(hashFor(name))]);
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
        const size_t n = count();
        if (n >= kMaxEntries)
            throw std::length_error("cdlTable: too many names in one table");
        if (n < kInline) {
            m_first[n] = value;
            if (m_more)
                m_more->count = n + 1;
            return;
        }
        if (!m_more) {
            m_more = new more(cdlProcessHashKey());
            m_more->count = n;
        }
        if (n < kScanned) {
            m_more->entries[n - kInline] = value;
            m_more->count = n + 1;
            return;
        }
        if (!m_more->big)
            m_more->big = new grown;
        grown& g = *m_more->big;
        // The insertion that finds the chained table at its threshold grows
        // it first, which reverses its one chain. Its first threshold lies
        // past the scanned entries, so that a table without the rest has
        // never grown.
        if (n >= g.threshold && g.threshold > g.chainSize) {
            g.chainSize = g.threshold;
            g.threshold = kivNextHashSize(g.chainSize + 1);
            g.turns.push_back(unsigned(n));
        }
        if ((n + 1) * 5 > g.capacity * 4)
            growIndex(n + 1);
        const place at = locate(n);
        if (at.block == g.blocks.size()) {
            g.blocks.reserve(g.blocks.size() + 1);
            g.blocks.push_back(new T*[kScanned << at.block]);
        }
        g.blocks[at.block][at.offset] = value;
        m_more->count = n + 1;
        g.enter({hashFor(name), unsigned(n + 1)});
    }

    unsigned count() const
    {
        if (m_more)
            return unsigned(m_more->count);
        return m_first[0] ? (m_first[1] ? 2u : 1u) : 0u;
    }

    // The k-th record in the order of insertion, k < count().
    T* entry(size_t k) const
    {
        if (k < kInline)
            return m_first[k];
        if (k < kScanned)
            return m_more->entries[k - kInline];
        const place at = locate(k);
        return m_more->big->blocks[at.block][at.offset];
    }

    // The records in walking order, one at a time; the table must not gain
    // entries while a cursor is in use.
    class cursor {
    public:
        explicit cursor(const cdlTable& table) : m_table(&table), m_runs(table.turnCount() + 1) {}
        // The next record, or null after the last.
        T* next()
        {
            while (m_offset == m_length) {
                if (m_step == m_runs)
                    return nullptr;
                size_t run = 0;
                m_table->runOfStep(m_step++, run, m_backwards);
                m_begin = m_table->runBegin(run);
                m_length = m_table->runEnd(run) - m_begin;
                m_offset = 0;
            }
            const size_t k = m_backwards ? m_begin + m_length - 1 - m_offset : m_begin + m_offset;
            ++m_offset;
            return m_table->entry(k);
        }

    private:
        const cdlTable* m_table;
        size_t m_runs;
        size_t m_step = 0;
        // The run being walked.
        size_t m_begin = 0;
        size_t m_length = 0;
        size_t m_offset = 0;
        bool m_backwards = false;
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
        unsigned entry; // 1 + the index in insertion order; 0 marks a free slot
    };
    // Keeps the index within 2^31 slots, which the 32-bit hash can address.
    static constexpr size_t kMaxEntries = size_t(3) << 29;
    static constexpr size_t kFirstCapacity = 8;
    static constexpr size_t kMaxCapacity = size_t(1) << 31;
    // Entries in the table itself.
    static constexpr size_t kInline = 2;
    // Up to this many entries a look-up compares the names one by one and
    // there is no index: most subcircuits are small cells, and an index was
    // a fifth of what a one-line subcircuit cost. Entries from here on lie in
    // blocks of 8, 16, 32, ...: growing never copies an entry, and at most
    // half of the last block is unused, which a large block leaves untouched.
    static constexpr unsigned kScannedBits = 3;
    static constexpr size_t kScanned = size_t(1) << kScannedBits;

    // What a table of more than a few entries needs, and the index, blocks
    // and growths of one that outgrew the scan.
    struct grown : public kivObjectAlloc {
        grown() = default;
        ~grown()
        {
            for (T** block : blocks)
                delete[] block;
            cdlReleaseSlots(index, capacity * sizeof(slot));
        }
        grown(const grown&) = delete;
        grown& operator=(const grown&) = delete;

        // The hash scrambled by a Fibonacci multiplier and scaled to the
        // capacity: the top bits decide, so that names that differ only in
        // their last characters spread over the whole index, and the
        // capacity need not be a power of two.
        size_t home(unsigned hash) const
        {
            return size_t((std::uint64_t(hash * 2654435769u) * std::uint64_t(capacity)) >> 32);
        }
        size_t following(size_t s) const { return s + 1 == capacity ? 0 : s + 1; }
        void enter(slot entry)
        {
            size_t s = home(entry.hash);
            while (index[s].entry != 0)
                s = following(s);
            index[s] = entry;
        }

        // Entries kScanned, ...: block b holds [kScanned 2^b, kScanned 2^(b+1)).
        std::vector<T**> blocks;
        // The index: capacity slots, at most four fifths in use.
        slot* index = nullptr;
        size_t capacity = 0;
        // The chained table being followed: its bucket count and threshold,
        // and the insertion numbers at which it grew.
        unsigned chainSize = kivNextHashSize(0);
        unsigned threshold = kivNextHashSize(kivNextHashSize(0) + 1);
        std::vector<unsigned> turns;
    };
    struct more : public kivObjectAlloc {
        explicit more(const cdlHashKey& k) : key(&k) {}
        ~more() { delete big; }
        more(const more&) = delete;
        more& operator=(const more&) = delete;

        size_t count = 0;
        T* entries[kScanned - kInline] = {};
        const cdlHashKey* key;
        grown* big = nullptr;
    };

    struct place {
        size_t block;
        size_t offset;
    };
    static place locate(size_t k)
    {
        const unsigned top = 63u - unsigned(__builtin_clzll(k));
        return {top - kScannedBits, k - (size_t(1) << top)};
    }

    const cdlHashKey& key() const { return m_more ? *m_more->key : cdlProcessHashKey(); }
    bool indexed() const { return m_more && m_more->big && m_more->big->index; }

    T* scan(const char* name) const
    {
        const size_t n = count();
        for (size_t k = 0; k < n; ++k) {
            T* value = entry(k);
            if (kivStrcmp(nameOf(value), name) == 0)
                return value;
        }
        return nullptr;
    }

    static const char* nameOf(const T* value) { return value->m_name ? value->m_name : ""; }
    unsigned hashFor(const cdlNameProbe& name) const
    {
        const cdlHashKey& k = key();
        return name.key == &k ? name.hash : unsigned(cdlHashBytes(name.name, std::strlen(name.name), k));
    }

    // Makes room in the index for `entries` entries. Grows by half, not
    // double: between 53 and 80 percent of the slots are in use, a dozen
    // bytes an entry.
    void growIndex(size_t entries)
    {
        grown& g = *m_more->big;
        slot* old = g.index;
        const size_t oldCapacity = g.capacity;
        size_t capacity = oldCapacity;
        do
            capacity = capacity ? std::min(capacity + capacity / 2, kMaxCapacity) : kFirstCapacity;
        while (entries * 5 > capacity * 4 && capacity < kMaxCapacity);
        g.index = static_cast<slot*>(cdlZeroedSlots(capacity * sizeof(slot)));
        g.capacity = capacity;
        if (!old) {
            // The first index takes in the entries that were scanned so far.
            for (size_t k = 0; k < entries - 1; ++k) {
                const char* name = nameOf(entry(k));
                g.enter({unsigned(cdlHashBytes(name, std::strlen(name), key())), unsigned(k + 1)});
            }
        }
        for (size_t s = 0; s < oldCapacity; ++s) {
            if (old[s].entry != 0)
                g.enter(old[s]);
        }
        cdlReleaseSlots(old, oldCapacity * sizeof(slot));
    }

    // Insertions between two growths of the chained table form one run. The
    // runs with the parity of the last one were pushed on the chain's walking
    // front, newest first, and come first, the newest run first; the others
    // follow, oldest run first, each in insertion order.
    size_t turnCount() const { return m_more && m_more->big ? m_more->big->turns.size() : 0; }
    void runOfStep(size_t step, size_t& run, bool& backwards) const
    {
        const size_t last = turnCount();
        const size_t leading = last / 2 + 1;
        if (step < leading) {
            run = last - 2 * step;
            backwards = true;
        } else {
            run = (last % 2 == 0 ? 1 : 0) + 2 * (step - leading);
            backwards = false;
        }
    }
    size_t runBegin(size_t run) const { return run == 0 ? 0 : m_more->big->turns[run - 1]; }
    size_t runEnd(size_t run) const { return run == turnCount() ? count() : m_more->big->turns[run]; }

    // Entries 0 and 1; null where there is none.
    T* m_first[kInline] = {};
    // Null while the table has at most kInline entries under the process key.
    more* m_more = nullptr;
};
