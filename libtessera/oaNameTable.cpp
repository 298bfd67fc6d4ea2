#include "oaNameTable.h"

#include <cstring>
#include <string>

namespace {
const unsigned s_maxSlots = 0x10000000u;

[[noreturn]] void throwBadIndex(unsigned i)
{
    throw "Invalid table index : " + std::to_string(i) + "\n";
}
}  // namespace

oaNameTable::oaNameTable() : count(1024), names(new char*[1024]())
{
}

oaNameTable::~oaNameTable()
{
    for (unsigned i = 0; i < count; ++i)
        delete[] names[i];
    delete[] names;
}

void oaNameTable::resize(unsigned n)
{
    if (count >= n)
        return;
    if (n > s_maxSlots)
        throw "Name table index too large : " + std::to_string(n - 1) + "\n";
    unsigned grown = count;
    while (grown < n)
        grown *= 2;
    char** fresh = new char*[grown]();
    std::memcpy(fresh, names, sizeof(char*) * count);
    delete[] names;
    names = fresh;
    count = grown;
}

char*& oaNameTable::operator[](unsigned i)
{
    if (i >= count)
        throwBadIndex(i);
    return names[i];
}

bool oaNameTable::isValid(unsigned i) const
{
    if (i >= count || !names[i])
        throwBadIndex(i);
    return true;
}

void oaNameTable::store(unsigned i, char* name)
{
    char*& slot = (*this)[i];
    delete[] slot;
    slot = name;
}
