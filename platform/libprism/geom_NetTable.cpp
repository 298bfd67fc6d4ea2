#include "geom_NetTable.h"

#include "geom_Net.h"

geom_NetTable::geom_NetTable(const geom_NetTable& other) : m_map(other.m_map)
{
    for (auto& [part, net] : m_map)
        ++net->m_refs;
}

geom_NetTable& geom_NetTable::operator=(const geom_NetTable& other)
{
    if (this != &other) {
        geom_NetTable copy(other);
        clear();
        m_map.swap(copy.m_map);
    }
    return *this;
}

geom_NetTable::~geom_NetTable()
{
    clear();
}

void geom_NetTable::set(int part, geom_Net* net)
{
    if (!net) {
        erase(part);
        return;
    }
    auto [it, added] = m_map.try_emplace(part, net);
    if (!added) {
        if (it->second == net)
            return;
        --it->second->m_refs;
        it->second = net;
    }
    ++net->m_refs;
}

void geom_NetTable::erase(int part)
{
    auto it = m_map.find(part);
    if (it == m_map.end())
        return;
    --it->second->m_refs;
    m_map.erase(it);
}

void geom_NetTable::clear()
{
    for (auto& [part, net] : m_map)
        --net->m_refs;
    m_map.clear();
}
