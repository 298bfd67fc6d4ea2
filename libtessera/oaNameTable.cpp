/*
 * Maps reference numbers to owned strings, using an array for indexes below dense and a map for
 * those from dense up to count. resize must raise count above an index before store accepts it;
 * store alone allocates slots, and it moves map entries into the array when that grows. Lookups
 * rely on no index below dense being left in the map.
 */
#include "oaNameTable.h"

#include <cstring>
#include <string>

namespace {
const unsigned s_maxSlots = 0x10000000u;
const unsigned s_initialSlots = 1024;

[[noreturn]] void throwBadIndex(unsigned i)
{
    throw "Invalid table index : " + std::to_string(i) + "\n";
}
}  // namespace

oaNameTable::oaNameTable() : count(s_initialSlots), names(new char*[s_initialSlots]()), dense(s_initialSlots)
{
}

oaNameTable::~oaNameTable()
{
    for (unsigned i = 0; i < dense; ++i)
        delete[] names[i];
    delete[] names;
    for (auto& [index, name] : m_sparse)
        delete[] name;
}

void oaNameTable::resize(unsigned n)
{
    if (count >= n)
        return;
    if (n > s_maxSlots)
        throw "Name table index too large : " + std::to_string(n - 1) + "\n";
    // Only the limit moves here and nothing is allocated: n = 5000 takes count from 1024 to 8192.
    unsigned grown = count;
    while (grown < n)
        grown *= 2;
    count = grown;
}

const char* oaNameTable::operator[](unsigned i) const
{
    if (i >= count)
        throwBadIndex(i);
    if (i < dense)
        return names[i];
    auto at = m_sparse.find(i);
    return at == m_sparse.end() ? nullptr : at->second;
}

bool oaNameTable::isValid(unsigned i) const
{
    if (!(*this)[i])
        throwBadIndex(i);
    return true;
}

void oaNameTable::store(unsigned i, char* name)
{
    if (i >= count) {
        // Ownership passed with the call, so the name is freed even when the index is refused.
        delete[] name;
        throwBadIndex(i);
    }
    // The dense part grows (doubling) to take i only while it stays within a
    // small multiple of the names actually stored, so its size follows the
    // input, never one claimed index.
    if (i >= dense && i < 8u * (m_stored + s_initialSlots)) {
        // With no names stored the bound is 8 * 1024 = 8192: index 5000 doubles dense from 1024 to
        // 8192, while index 9000 goes to the map.
        unsigned grown = dense;
        while (grown <= i)
            grown *= 2;
        char** fresh = new char*[grown]();
        std::memcpy(fresh, names, sizeof(char*) * dense);
        delete[] names;
        names = fresh;
        // Sparse entries the dense part now covers move into it.
        for (auto it = m_sparse.lower_bound(dense); it != m_sparse.end() && it->first < grown;)
        {
            names[it->first] = it->second;
            it = m_sparse.erase(it);
        }
        dense = grown;
    }
    char* held = nullptr;
    if (i < dense) {
        held = names[i];
        names[i] = name;
    } else {
        char*& slot = m_sparse[i];
        held = slot;
        slot = name;
    }
    // m_stored counts non-null names, so replacing one name by another leaves it unchanged.
    if (!held && name)
        ++m_stored;
    else if (held && !name)
        --m_stored;
    delete[] held;
}
