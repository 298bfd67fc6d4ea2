#pragma once

// A net of the engine: an id, a name and the parts that belong to it.
//
// The name is a NUL-terminated string the net owns: read it, and change it
// only through setName. A short name is held in the net itself, a longer
// one in a block of its own. Nets come from slabs of the class's own (a
// layout makes and collects hundreds of thousands at a time, and freeing
// them one by one to the general allocator costs more than making them);
// collect() gives the slabs back once no net is alive. Layers map parts to
// nets through counted references (geom_NetTable); collect() deletes every
// net that no table refers to any more. Nets are made with new; a net is
// listed process-wide while it may be unreferenced (from its making, and
// again whenever its count falls to zero), so that collect() looks at those
// nets only, not at every net alive. collect() must not run while another
// thread changes net tables.

#include <atomic>
#include <cstddef>
#include <vector>

// A net's parts in the order added, in one run of memory: the first few in
// the list itself (most nets have few parts), the rest in a block of their
// own.
class geom_NetParts {
public:
    void push_back(int part)
    {
        if (m_far.empty()) {
            if (m_size < kNear) {
                m_near[m_size++] = part;
                return;
            }
            m_far.reserve(2 * kNear);
            m_far.assign(m_near, m_near + kNear);
        }
        m_far.push_back(part);
    }
    std::size_t size() const { return m_far.empty() ? m_size : m_far.size(); }
    bool empty() const { return size() == 0; }
    const int* begin() const { return m_far.empty() ? m_near : m_far.data(); }
    const int* end() const { return begin() + size(); }
    int operator[](std::size_t i) const { return begin()[i]; }

private:
    static constexpr unsigned kNear = 4;
    int m_near[kNear];
    unsigned m_size = 0;
    std::vector<int> m_far;
};

class geom_Net {
public:
    explicit geom_Net(int id = 0);
    ~geom_Net();
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;
    geom_Net(const geom_Net&) = delete;
    geom_Net& operator=(const geom_Net&) = delete;

    int id;
    char* name = nullptr;
    geom_NetParts parts;

    // Replaces the name by a copy of text (null clears it); text may be the
    // net's own name.
    void setName(const char* text);
    void addPart(int part) { parts.push_back(part); }
    int count() const { return int(parts.size()); }

    // How many net tables refer to this net.
    int references() const { return m_refs.load(); }

    // Deletes every net that no table refers to; returns how many.
    static std::size_t collect();
    // Nets alive in the process (for tests and leak checks).
    static std::size_t live();

private:
    friend class geom_NetTable;
    void retain() { ++m_refs; }
    // Drops n references; a net left with none is listed for collect().
    void release(int n = 1)
    {
        if (m_refs.fetch_sub(n) <= n)
            listUnused();
    }
    void listUnused();
    // Takes the net off the list; the list's lock is held.
    void unlist();

    // Room for names of up to 15 characters: generated names and most
    // labels.
    static constexpr std::size_t kShortName = 16;

    std::atomic<int> m_refs{0};
    bool m_listed = false; // on the list; guarded by the list's lock
    geom_Net* m_prev = nullptr;
    geom_Net* m_next = nullptr;
    char m_short[kShortName];
};
