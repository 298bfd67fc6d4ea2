#pragma once

// A layer's part-to-net table. Every entry holds a counted reference to its
// net, so geom_Net::collect() knows which nets are still in use; entries are
// changed only through set, erase and clear, never through a mutable
// reference. Reading is plain map reading.

#include <unordered_map>

class geom_Net;

class geom_NetTable {
public:
    using map_type = std::unordered_map<int, geom_Net*>;
    using const_iterator = map_type::const_iterator;

    geom_NetTable() = default;
    geom_NetTable(const geom_NetTable& other);
    geom_NetTable& operator=(const geom_NetTable& other);
    ~geom_NetTable();

    // Maps part to net (null removes the entry).
    void set(int part, geom_Net* net);
    void erase(int part);
    // Drops every entry; the nets stay alive until collected.
    void clear();
    // Room for n entries without rehashing.
    void reserve(std::size_t n) { m_map.reserve(n); }

    geom_Net* get(int part) const
    {
        auto it = m_map.find(part);
        return it == m_map.end() ? nullptr : it->second;
    }
    const_iterator find(int part) const { return m_map.find(part); }
    const_iterator begin() const { return m_map.begin(); }
    const_iterator end() const { return m_map.end(); }
    std::size_t size() const { return m_map.size(); }
    std::size_t count(int part) const { return m_map.count(part); }
    bool empty() const { return m_map.empty(); }

private:
    map_type m_map;
};
