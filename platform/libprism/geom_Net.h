#pragma once

// A net of the engine: an id, a name and the parts that belong to it.
//
// The name is a NUL-terminated string from malloc; callers may free it and
// put another malloc'd string in its place, and the destructor frees it.
// Layers map parts to nets through counted references (geom_NetTable);
// collect() deletes every net that no table refers to any more. Nets are
// made with new; a net is listed process-wide while it may be unreferenced
// (from its making, and again whenever its count falls to zero), so that
// collect() looks at those nets only, not at every net alive. collect()
// must not run while another thread changes net tables.

#include <atomic>
#include <cstddef>
#include <vector>

class geom_Net {
public:
    explicit geom_Net(int id = 0);
    ~geom_Net();
    geom_Net(const geom_Net&) = delete;
    geom_Net& operator=(const geom_Net&) = delete;

    int id;
    char* name = nullptr;
    std::vector<int> parts;

    // Replaces the name by a malloc'd copy of text (null clears it).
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

    std::atomic<int> m_refs{0};
    bool m_listed = false; // on the list; guarded by the list's lock
    geom_Net* m_prev = nullptr;
    geom_Net* m_next = nullptr;
};
