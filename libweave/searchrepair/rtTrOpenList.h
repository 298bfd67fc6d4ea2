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
    bool empty() const { return m_packed ? m_keys.empty() : m_waves.empty(); }
    // w's values lie in the grid: indexes inside it, path cost of a simple
    // path of it, estimate and distance as the search works them.
    void push(const Wave& w)
    {
        if (!m_packed) {
            m_waves.push_back(w);
            std::push_heap(m_waves.begin(), m_waves.end(), WaveWorse{});
            return;
        }
        m_keys.push_back(Key(uint64_t(w.cost)) << m_costShift | Key(uint64_t(w.dist)) << m_distShift
                         | Key(uint64_t(m_zTop - w.z)) << m_zShift | Key(uint64_t(w.cost - w.pathCost)) << m_estShift
                         | Key(uint64_t(w.x)) << m_xShift | Key(uint64_t(w.y)) << lastBits | Key(w.lastDirs));
        std::push_heap(m_keys.begin(), m_keys.end(), KeyWorse{m_order});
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
        std::pop_heap(m_keys.begin(), m_keys.end(), KeyWorse{m_order});
        const Key k = m_keys.back();
        m_keys.pop_back();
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
    struct KeyWorse {
        Key order;
        bool operator()(Key a, Key b) const { return (a & order) > (b & order); }
    };

    std::vector<Wave>& m_waves;
    std::vector<Key>& m_keys;
    bool m_packed = false;
    Key m_order = 0;
    int m_zTop = 0;
    int m_xShift = 0, m_estShift = 0, m_zShift = 0, m_distShift = 0, m_costShift = 0;
    uint64_t m_yMask = 0, m_xMask = 0, m_estMask = 0, m_zMask = 0, m_distMask = 0;
};
