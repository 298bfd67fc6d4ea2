#pragma once

// A layer's part-to-net table. Every entry holds a counted reference to its
// net, so geom_Net::collect() knows which nets are still in use; entries are
// changed only through set, erase and clear, never through a mutable
// reference. Reading is safe from many threads while nobody changes it.
//
// Part ids are mostly small and dense (a layer numbers its parts from 0), so
// they index one array: no node per entry, and a layer's parts meet their
// nets in memory order. An id far beyond the entries held (a sparse or very
// large id) goes to a map instead, so a few huge ids cost no huge array.

#include <cstddef>
#include <unordered_map>
#include <vector>

class geom_Net;

class geom_NetTable {
public:
    geom_NetTable() = default;
    geom_NetTable(const geom_NetTable& other);
    geom_NetTable& operator=(const geom_NetTable& other);
    ~geom_NetTable();

    // Maps part to net (null removes the entry).
    void set(int part, geom_Net* net);
    void erase(int part);
    // Drops every entry; the nets stay alive until collected.
    void clear();
    // Room for parts 0 .. n - 1 without growing; those ids then go to the
    // array whatever order they come in.
    void reserve(std::size_t n);

    geom_Net* get(int part) const
    {
        if (part >= 0 && std::size_t(part) < m_dense.size())
            return m_dense[std::size_t(part)];
        if (m_sparse.empty())
            return nullptr;
        auto it = m_sparse.find(part);
        return it == m_sparse.end() ? nullptr : it->second;
    }
    std::size_t size() const { return m_count; }
    std::size_t count(int part) const { return get(part) ? 1 : 0; }
    bool empty() const { return m_count == 0; }

private:
    // Whether part should be held in the array, growing it when needed.
    bool denseSlot(int part);

    std::vector<geom_Net*> m_dense;
    std::unordered_map<int, geom_Net*> m_sparse;
    std::size_t m_count = 0;
};
