#include "db_Subnet.h"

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

} // namespace cdb
