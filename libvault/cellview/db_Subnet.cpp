/*
 * Builds and tears down the named parts of a net and the parasitic elements they list. Deleting a
 * subnet frees its name and two vectors but not the elements in them, since an element between two
 * subnets is listed by both. destroySubnets therefore deals with a whole set of subnets at once.
 */
#include "db_Subnet.h"

#include <algorithm>

#include "kiv_strings.h"

namespace cdb {

subnet::subnet(const net* owner, const char* name, int x, int y)
    : m_name(kivStrdup(name)), m_net(owner), m_x(x), m_y(y)
{
}

subnet::~subnet()
{
    delete[] m_name;
    delete m_resistors;
    delete m_capacitors;
}

void subnet::setResistorsUnvisited()
{
    if (!m_resistors)
        return;
    for (resistor* r : *m_resistors)
        r->m_visited = false;
}

void destroySubnets(const std::vector<subnet*>& subnets)
{
    std::vector<resistor*> resistors;
    std::vector<capacitor*> capacitors;
    for (subnet* s : subnets) {
        if (!s)
            continue;
        if (s->m_resistors)
            resistors.insert(resistors.end(), s->m_resistors->begin(), s->m_resistors->end());
        if (s->m_capacitors)
            capacitors.insert(capacitors.end(), s->m_capacitors->begin(), s->m_capacitors->end());
    }
    // Sorting puts equal pointers side by side so that unique can drop the repeats: lists {a, b}
    // and {b, c} leave a, b, c, and b is deleted once.
    std::sort(resistors.begin(), resistors.end());
    resistors.erase(std::unique(resistors.begin(), resistors.end()), resistors.end());
    std::sort(capacitors.begin(), capacitors.end());
    capacitors.erase(std::unique(capacitors.begin(), capacitors.end()), capacitors.end());
    for (subnet* s : subnets)
        delete s;
    for (resistor* r : resistors)
        delete r;
    for (capacitor* c : capacitors)
        delete c;
}

} // namespace cdb
