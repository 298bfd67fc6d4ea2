#pragma once

// The open list of the clip grid's search: a binary heap of entries taken
// in the search's order (least cost, then least distance to the centre,
// then higher layer, then larger path cost).
//
// Where the grid's extent lets every entry's values fit, an entry is kept
// as one 128-bit key whose upper bits compare exactly as that order and
// whose lower bits hold the rest. The heap then makes exactly the moves a
// heap of whole entries makes, ties included, so the search pops the same
// entries in the same order, while each move copies 16 bytes instead of 40
// and each comparison is one branch-free compare. Elsewhere the list keeps
// whole entries.
//
// Threads: one list per search; its storage is the calling thread's and is
// reused by that thread's next list.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "db_Point.h"
#include "rtTrGrid.h"

class rtTrOpenList {
public:
    using Wave = rtTrGrid::Wave;

    // An empty list for entries of grid g with distances to centre.
    rtTrOpenList(const rtTrGrid& g, const cdb::Point& centre);
    rtTrOpenList(const rtTrOpenList&) = delete;
    rtTrOpenList& operator=(const rtTrOpenList&) = delete;

    // Whether entries are kept as keys.
    bool packed() const { return m_packed; }
    bool empty() const { return m_packed ? m_count == 0 : m_waves.empty(); }
    // w's values lie in the grid: indexes inside it, path cost of a simple
    // path of it, estimate and distance as the search works them.
    void push(const Wave& w)
    {
        if (!m_packed) {
            m_waves.push_back(w);
            std::push_heap(m_waves.begin(), m_waves.end(), WaveWorse{});
            return;
        }
        const Key v = Key(uint64_t(w.cost)) << m_costShift | Key(uint64_t(w.dist)) << m_distShift
            | Key(uint64_t(m_zTop - w.z)) << m_zShift | Key(uint64_t(w.cost - w.pathCost)) << m_estShift
            | Key(uint64_t(w.x)) << m_xShift | Key(uint64_t(w.y)) << lastBits | Key(w.lastDirs);
        if (m_count == m_room)
            grow();
        siftUp(ptrdiff_t(m_count++), v);
    }
    // Takes the first entry; the list must not be empty.
    Wave pop()
    {
        if (!m_packed) {
            std::pop_heap(m_waves.begin(), m_waves.end(), WaveWorse{});
            const Wave w = m_waves.back();
            m_waves.pop_back();
            return w;
        }
        Key* const a = m_at;
        const Key k = a[0];
        // The standard heap's pop: the hole goes from the top to a leaf
        // along the first of the larger children, then the last entry rises
        // from there. The line of the hole's great-grandchildren is fetched
        // two levels ahead.
        const ptrdiff_t len = ptrdiff_t(--m_count);
        if (len > 0) {
            ptrdiff_t hole = 0, child = 0;
            while (child < (len - 1) / 2) {
                if (8 * hole + 14 < len) {
                    __builtin_prefetch(a + 8 * hole + 7);
                    __builtin_prefetch(a + 8 * hole + 11);
                }
                child = 2 * (child + 1);
                if (worse(a[child], a[child - 1]))
                    --child;
                a[hole] = a[child];
                hole = child;
            }
            if ((len & 1) == 0 && child == (len - 2) / 2) {
                child = 2 * (child + 1);
                a[hole] = a[child - 1];
                hole = child - 1;
            }
            siftUp(hole, a[len]);
        }
        Wave w;
        const uint64_t low = uint64_t(k);
        w.lastDirs = uint8_t(low & ((1u << lastBits) - 1));
        w.y = int((low >> lastBits) & m_yMask);
        w.x = int((low >> m_xShift) & m_xMask);
        w.z = m_zTop - int(uint64_t(k >> m_zShift) & m_zMask);
        w.dist = int(uint64_t(k >> m_distShift) & m_distMask);
        w.cost = int64_t(k >> m_costShift);
        w.pathCost = w.cost - int64_t(uint64_t(k >> m_estShift) & m_estMask);
        return w;
    }

private:
    __extension__ typedef unsigned __int128 Key;
    static constexpr int lastBits = 6;
    // Heap order: the entry to take next compares greater. Types of their
    // own, so that the heap operations inline them.
    struct WaveWorse {
        bool operator()(const Wave& a, const Wave& b) const
        {
            if (a.cost != b.cost)
                return a.cost > b.cost;
            if (a.dist != b.dist)
                return a.dist > b.dist;
            if (a.z != b.z)
                return a.z < b.z;
            return a.pathCost < b.pathCost;
        }
    };
    bool worse(Key a, Key b) const { return (a & m_order) > (b & m_order); }
    // The standard heap's push from index hole.
    void siftUp(ptrdiff_t hole, Key v)
    {
        Key* const a = m_at;
        ptrdiff_t parent = (hole - 1) / 2;
        while (hole > 0 && worse(a[parent], v)) {
            a[hole] = a[parent];
            hole = parent;
            parent = (hole - 1) / 2;
        }
        a[hole] = v;
    }
    // Room for more keys; place() puts key 0 where the children of two
    // siblings share one cache line.
    void grow();
    void place();

    std::vector<Wave>& m_waves;
    // The keys' storage; key i at m_at[i], m_room keys from m_at.
    std::vector<Key>& m_keys;
    Key* m_at = nullptr;
    size_t m_count = 0, m_room = 0;
    bool m_packed = false;
    Key m_order = 0;
    int m_zTop = 0;
    int m_xShift = 0, m_estShift = 0, m_zShift = 0, m_distShift = 0, m_costShift = 0;
    uint64_t m_yMask = 0, m_xMask = 0, m_estMask = 0, m_zMask = 0, m_distMask = 0;
};
